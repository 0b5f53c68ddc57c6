// Line 0 signing in through the assembled components, in a network
// namespace of the test's own: the real SIP adapter starts on the veth
// link's address, the NAT traversal service asks coturn there and its
// verdict lands in the line through the recode table, and the RegProvider
// registers with kamailio.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "kamailio_line_world.h"
#include "qor_line.h"

extern char** environ;

using namespace kamailio_line;

namespace {

// coturn in STUN-only mode on the link's two addresses, stopped by its pid.
class Coturn {
 public:
  Coturn() {
    std::vector<std::string> args = {"turnserver",
                                     "-n",
                                     "--stun-only",
                                     "--no-auth",
                                     "--no-tls",
                                     "--no-dtls",
                                     "--no-cli",
                                     "-L",
                                     "10.7.0.1",
                                     "-L",
                                     "10.7.0.3",
                                     "--listening-port",
                                     "3478",
                                     "--alt-listening-port",
                                     "3479",
                                     "--log-file",
                                     "stdout",
                                     "--pidfile",
                                     m_dir.Path() + "/turn.pid"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, "/usr/bin/turnserver", nullptr, nullptr, argv.data(), environ) != 0)
      m_pid = 0;
  }
  ~Coturn() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
  // Listening once the namespace's UDP table holds port 3478 (0D96).
  bool WaitReady() const {
    return m_pid > 0 && WaitUntil([] {
             std::ifstream udp("/proc/net/udp");
             std::stringstream text;
             text << udp.rdbuf();
             return text.str().find(":0D96") != std::string::npos;
           });
  }

 private:
  TempDir m_dir;
  pid_t m_pid = 0;
};

// Sends an OPTIONS to alice through kamailio, from coturn's second
// address on a port the kernel hands out, and returns the answer ("" when
// none comes within 3 s).
std::string AnswerToOptions() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  inet_pton(AF_INET, "10.7.0.3", &self.sin_addr);
  socklen_t size = sizeof self;
  if (bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size) != 0) {
    close(fd);
    return "";
  }
  sockaddr_in proxy{};
  proxy.sin_family = AF_INET;
  proxy.sin_port = htons(5060);
  inet_pton(AF_INET, kRegistrarAddress, &proxy.sin_addr);
  const std::string request =
      "OPTIONS sip:alice@ostrel.test SIP/2.0\r\nVia: SIP/2.0/UDP 10.7.0.3:" +
      std::to_string(ntohs(self.sin_port)) +
      ";branch=z9hG4bK-opt1;rport"
      "\r\nFrom: <sip:bob@ostrel.test>;tag=p1\r\nTo: <sip:alice@ostrel.test>\r\n"
      "Call-ID: options-1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&proxy),
         sizeof proxy);
  timeval timeout{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char buffer[4096];
  const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  close(fd);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(AssembledLine, SignsInOverTheRealSipAdapterWithTheNatVerdictOfCoturn) {
  if (!NetworkRefusal().empty()) {
    GTEST_SKIP() << "no network namespace here (" << NetworkRefusal() << ")";
  }
  if (access("/usr/bin/turnserver", X_OK) != 0) GTEST_SKIP() << "coturn is not installed";
  if (!PeersInstalled()) GTEST_SKIP() << "kamailio is not installed";
  Link link;
  ASSERT_TRUE(link.Ok());
  // coturn's second address, for its answers from elsewhere.
  ASSERT_TRUE(Ip({"addr", "add", "10.7.0.3/24", "dev", "oskl0"}));
  Coturn coturn;
  ASSERT_TRUE(coturn.WaitReady());
  Registrar registrar;
  ASSERT_TRUE(registrar.Listening());
  {
    World world(LineConfig("ALWAYS", Entry("ImsStunServer", "10.7.0.1")), AssembledNeighbours());
    T_Qor_ServiceManager h = world.manager;
    ASSERT_NE(nullptr, h);
    // Every built component started; the bearer manager found the link
    // monitor, which the start-up put in the container first.
    EXPECT_EQ(e_Qor_Status_Success, world.createStatus);
    T_Qor_ComponentHandle hBearer = nullptr;
    Qor_ServiceManagerGetBearerManager(h, &hBearer);
    EXPECT_NE(nullptr, hBearer);
    T_Qor_LinkMonitor hMonitor = nullptr;
    Qor_ServiceManagerGetLinkMonitor(h, &hMonitor);
    EXPECT_NE(nullptr, hMonitor);
    ASSERT_TRUE(WaitUntil([&] {
      T_Qor_Int32 state = 0;
      Qor_ServiceManagerGetState(h, &state);
      return state == e_Qor_LineState_Online;
    }));
    // Challenged, then authorised: the binding is in kamailio's table.
    EXPECT_GE(registrar.Registers().size(), 2u) << registrar.Log();
    EXPECT_NE(std::string::npos, registrar.Bindings().find("alice")) << registrar.Bindings();
    T_Qor_ComponentHandle hSip = nullptr;
    Qor_ServiceManagerGetSipAdapter(h, &hSip);
    EXPECT_NE(nullptr, hSip);
    // The online procedure made the session manager once the adapter ran.
    T_Qor_ComponentHandle hSessions = nullptr;
    Qor_ServiceManagerGetSessionManager(h, &hSessions);
    EXPECT_NE(nullptr, hSessions);
    // No NAT between the line and coturn: "Open", which the recode table
    // turns into "use no mapped address".
    T_Qor_Int32 nat = -1;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLineNatType(h, 0, &nat));
    EXPECT_EQ(Qor_ServiceManagerRecodeNatType(0), nat);
    T_Qor_HString hMapped = nullptr;
    Qor_ServiceManagerGetLineMappedAddress(h, 0, &hMapped);
    EXPECT_EQ("10.7.0.1", Take(&hMapped));
    T_Qor_HString hLocal = nullptr;
    Qor_ServiceManagerGetLineLocalAddress(h, 0, &hLocal);
    EXPECT_EQ("10.7.0.1", Take(&hLocal));

    // An OPTIONS through the proxy is answered with our capabilities.
    const std::string answer = AnswerToOptions();
    EXPECT_NE(std::string::npos, answer.find("SIP/2.0 200")) << answer;
    EXPECT_NE(std::string::npos, answer.find("application/sdp")) << answer;
    EXPECT_NE(std::string::npos, answer.find("m=audio 0 RTP/AVP")) << answer;

    Request offline;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline));
    ASSERT_TRUE(WaitUntil([&] { return offline.calls.load() == 1; }));
    EXPECT_EQ(e_Qor_Status_Success, offline.status.load());
    const std::vector<std::string> registers = registrar.Registers();
    ASSERT_FALSE(registers.empty());
    EXPECT_TRUE(Ends(registers.back())) << registers.back();
    EXPECT_EQ(std::string::npos, registrar.Bindings().find("alice")) << registrar.Bindings();
    Qor_ServiceManagerGetSipAdapter(h, &hSip);
    EXPECT_EQ(nullptr, hSip);
    Qor_ServiceManagerGetSessionManager(h, &hSessions);
    EXPECT_EQ(nullptr, hSessions);
    EXPECT_EQ(e_Qor_Status_Success, world.Destroy());
  }
}

}  // namespace
