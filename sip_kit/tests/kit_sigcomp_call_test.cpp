// A whole call between two kit instances with signalling compression: this
// process dials a second kit (a child process, as the kit runs one instance
// per process) whose address and Contact ask for comp=sigcomp, over UDP and
// over TCP. INVITE, 100, 180, 200, ACK, BYE and its 200 all go compressed
// both ways; tshark, capturing loopback, sees only SigComp on the wire and
// decompresses what its own machine can.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "cc_test_core.h"
#include "peer_process.h"

namespace {

std::function<bool(const CcReport&)> Response(const char* pcMethod, int iStatus) {
  return [=](const CcReport& r) {
    return r.kind == "response" && r.method == pcMethod && r.status == iStatus;
  };
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The other kit, started on a free port; ready once it says so.
class KitPeer {
 public:
  KitPeer(const TempDir& dir, const char* pcTransport, uint16_t usPort)
      : m_usPort(usPort),
        m_log(dir.File("peer.log")),
        m_process({KIT_CALL_PEER_PATH, std::to_string(m_usPort), pcTransport}, m_log) {
    for (int i = 0; i < 200 && m_process.Started() && !Said("ready\n"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  bool Ready() const { return Said("ready\n"); }
  bool Said(const std::string& line) const {
    return ReadFile(m_log).find(line) != std::string::npos;
  }
  uint16_t Port() const { return m_usPort; }

 private:
  uint16_t m_usPort;
  std::string m_log;
  PeerProcess m_process;
};

// tshark capturing loopback into a file. It counts as capturing once a
// probe datagram it was sent shows among the packets it lists, so that
// nothing of the call is missed; reading the file afterwards applies the
// decode-as rules.
class CallCapture {
 public:
  CallCapture(const TempDir& dir, const std::string& filter)
      : m_file(dir.File("call.pcapng")),
        m_log(dir.File("tshark.log")),
        m_probe(socket(AF_INET, SOCK_DGRAM, 0)),
        m_usProbe(BoundPort(m_probe)),
        m_process({kTsharkPath, "-i", "lo", "-P", "-f",
                   filter + " or udp port " + std::to_string(m_usProbe), "-w", m_file},
                  m_log) {
    const sockaddr_in to = LoopbackAddress(m_usProbe);
    const std::string seen = " " + std::to_string(m_usProbe) + " ";
    for (int i = 0; i < 400 && m_process.Started() && !m_bCapturing; ++i) {
      sendto(m_probe, "probe", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      m_bCapturing = ReadFile(m_log).find(seen) != std::string::npos;
    }
  }
  ~CallCapture() { close(m_probe); }
  bool Capturing() const { return m_bCapturing; }
  // Stops the capture; the fields of the packets the display filter keeps, one line each.
  std::vector<std::string> Fields(const std::vector<std::string>& options,
                                  const std::string& filter,
                                  const std::vector<std::string>& fields) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m_process.Stop(SIGINT);
    std::string command = std::string(kTsharkPath) + " -r " + m_file;
    for (const std::string& option : options) command += " " + option;
    command += " -Y '" + filter + "' -T fields";
    for (const std::string& field : fields) command += " -e " + field;
    std::vector<std::string> lines;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return lines;
    char line[2048];
    while (fgets(line, sizeof line, pipe) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      lines.push_back(text);
    }
    pclose(pipe);
    return lines;
  }

 private:
  static uint16_t BoundPort(int iSocket) {
    sockaddr_in addr = LoopbackAddress(0);
    bind(iSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(iSocket, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }

  std::string m_file;
  std::string m_log;
  int m_probe;
  uint16_t m_usProbe;
  PeerProcess m_process;
  bool m_bCapturing = false;
};

struct Transport {
  const char* name;   // for the peer program
  uint8_t kit;        // e_IFX_SIP_Transport
  const char* uri;    // URI parameter naming it
  const char* proto;  // capture filter and decode-as table
};

class KitSigCompCall : public ::testing::TestWithParam<Transport> {
 protected:
  static void SetUpTestSuite() { KitUa::EnsureSockets(); }
  void SetUp() override {
    m_ua.ServeCalls(CcCore::Callbacks(), 0);
    m_ua.CompressSignalling();
    ASSERT_TRUE(m_ua.Start(FreeLoopbackPort()));
  }
  void TearDown() override { m_ua.Stop(); }

  // Dials the peer: its address and our Contact ask for compression.
  x_IFX_SIP_CallId Dial(uint16_t usPeer) {
    const Transport& t = GetParam();
    x_IFX_SIP_CallId uiCall = 0;
    EXPECT_EQ(IFX_SIP_CC_CallCreate(m_ua.Instance(), nullptr, &uiCall), 0);
    EXPECT_EQ(IFX_SIP_CC_SetAppData(uiCall, reinterpret_cast<void*>(uintptr_t{uiCall})), 0);
    EXPECT_EQ(IFX_SIP_CC_SetNextHop(uiCall, "127.0.0.1", 0, usPeer, t.kit), 0);
    x_IFX_SIP_Message* pMsg = nullptr;
    x_IFX_SIP_Header xHeader{};
    EXPECT_EQ(IFX_SIP_MsgAlloc(&pMsg), 0);
    const std::string contact = "<sip:kit@127.0.0.1:" + std::to_string(m_ua.Port()) + t.uri +
                                ";comp=sigcomp>";
    IFX_SIP_AddHeader(pMsg, IFX_SIP_HDR_CONTACT, contact.c_str(), &xHeader);
    const std::string to =
        "<sip:peer@127.0.0.1:" + std::to_string(usPeer) + t.uri + ";comp=sigcomp>";
    EXPECT_EQ(IFX_SIP_CC_Dial(uiCall, pMsg, "<sip:kit@127.0.0.1>", to.c_str(), 0), 0);
    IFX_SIP_MsgRelease(&pMsg);
    return uiCall;
  }

  KitUa m_ua;
  CcCore m_core;
};

TEST_P(KitSigCompCall, ACallBetweenTwoKitsGoesCompressedBothWays) {
  if (access(kTsharkPath, X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
  const Transport& t = GetParam();
  TempDir dir;
  const uint16_t usPeer = FreeLoopbackPort();
  const std::string ports = std::string(t.proto) + " port " + std::to_string(m_ua.Port()) +
                            " or " + t.proto + " port " + std::to_string(usPeer);
  CallCapture capture(dir, ports);
  ASSERT_TRUE(capture.Capturing()) << ReadFile(dir.File("tshark.log"));
  KitPeer peer(dir, t.name, usPeer);
  ASSERT_TRUE(peer.Ready()) << ReadFile(dir.File("peer.log"));

  const x_IFX_SIP_CallId uiCall = Dial(peer.Port());
  ASSERT_TRUE(m_core.WaitFor(Response("INVITE", 200)));  // our ACK goes from its report
  EXPECT_EQ(m_core.CountNow(Response("INVITE", 180)), 1u);
  ASSERT_EQ(IFX_SIP_CC_EndCall(uiCall, nullptr), 0);
  ASSERT_TRUE(m_core.WaitFor(Response("BYE", 200)));
  EXPECT_TRUE(peer.Said("request INVITE\n"));
  EXPECT_TRUE(peer.Said("request BYE\n"));
  EXPECT_EQ(IFX_SIP_CC_ReleaseCall(uiCall), 0);

  const std::vector<std::string> options = {
      "-d", std::string(t.proto) + ".port==" + std::to_string(m_ua.Port()) + ",sigcomp",
      "-d", std::string(t.proto) + ".port==" + std::to_string(peer.Port()) + ",sigcomp",
      "-o", "sigcomp.decomp.msg:TRUE"};
  // Every SIP message of the call, as tshark decompressed it, in order;
  // none went plain.
  const std::vector<std::string> lines =
      capture.Fields(options, "sigcomp || sip", {"sigcomp", "sip.Method", "sip.Status-Code"});
  std::vector<std::string> messages;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("sigcomp\t", 0), 0u) << "plain on the wire: " << line;
    messages.push_back(line.substr(line.find('\t') + 1));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"INVITE\t", "\t100", "\t180", "\t200", "ACK\t",
                                                "BYE\t", "\t200"}));
}

INSTANTIATE_TEST_SUITE_P(Transports, KitSigCompCall,
                         ::testing::Values(Transport{"udp", IFX_SIP_UDP, "", "udp"},
                                           Transport{"tcp", IFX_SIP_TCP, ";transport=tcp", "tcp"}),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
