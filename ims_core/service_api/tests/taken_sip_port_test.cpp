// The line's SIP port while another program on this host holds it: the
// line signs in from the first free port above it (its REGISTER's Via and
// Contact name the port it got) and takes calls there; two programs on one
// host take calls at the same time, each on a SIP port and an RTP pair of
// its own; and when no port near it is free, the sign-in ends Offline with
// the status that says so, which the application hears with the state.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "plain_account.h"
#include "qor_status.h"
#include "second_core.h"

using namespace service_api_test;

namespace {

constexpr uint16_t kSipPort = 5060;  // the account's, as shipped

// Another program on this host: UDP sockets holding ports of the line's address.
class OtherProgram {
 public:
  OtherProgram(uint16_t first, uint16_t last) {
    for (uint32_t port = first; port <= last; ++port) {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET, kLineAddress, &address.sin_addr);
      m_bOk = m_bOk && fd >= 0 &&
              bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      if (fd >= 0) m_fds.push_back(fd);
    }
  }
  ~OtherProgram() {
    for (int fd : m_fds) close(fd);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;
  bool Ok() const { return m_bOk; }

 private:
  bool m_bOk = true;
  std::vector<int> m_fds;
};

class TakenSipPort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    line_ = std::make_unique<SignedInLine>(PlainAccount());
    const std::string why = line_->StartOffline();
    ASSERT_TRUE(why.empty()) << why;
  }
  void TearDown() override {
    Ims_VoIPRegisterCallbacks(nullptr, nullptr, nullptr);
    line_.reset();
  }
  std::unique_ptr<SignedInLine> line_;
  TempDir sipDir_, mediaDir_;
  CallUser user_;
};

TEST_F(TakenSipPort, TheLineSignsInFromTheNextFreePortAndTakesCalls) {
  OtherProgram other(kSipPort, kSipPort);
  ASSERT_TRUE(other.Ok());
  LoopbackCapture sip(sipDir_.Path(), "udp port " + std::to_string(kSipPort));
  ASSERT_TRUE(sip.Capturing());
  ASSERT_EQ(line_->SignIn(), "");
  ASSERT_EQ(user_.Register(), e_Qor_Status_Success);
  const uint16_t usMedia = FreeLoopbackPorts(4);
  LoopbackCapture media(mediaDir_.Path(), "udp port " + std::to_string(usMedia));
  ASSERT_TRUE(media.Capturing());
  // kamailio finds the line where its REGISTER's Contact says.
  SippCaller caller(sipDir_.Path(), "plain_caller.xml", usMedia);
  TakeTheCall(user_, caller);
  ExpectVoiceBothWays(WaysOf(UdpPorts(media), usMedia));
  const std::vector<std::string> registers =
      sip.Fields("sip.Method == \"REGISTER\"", {"sip.Via", "sip.Contact"});
  ASSERT_FALSE(registers.empty());
  const std::string bound = std::string(kLineAddress) + ":" + std::to_string(kSipPort + 1);
  for (const std::string& line : registers) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    EXPECT_NE(line.substr(0, tab).find(bound), std::string::npos) << "Via: " << line;
    EXPECT_NE(line.substr(tab).find(bound), std::string::npos) << "Contact: " << line;
  }
}

TEST_F(TakenSipPort, TwoProgramsOnOneHostTakeCallsAtOnce) {
  ASSERT_EQ(line_->SignIn(), "");
  ASSERT_EQ(user_.Register(), e_Qor_Status_Success);
  // bob's program on the same host, its account on the same SIP port.
  SecondCore bob("bob", {"SipPort=" + std::to_string(kSipPort)}, SecondCore::Network::Shared);
  ASSERT_EQ("", bob.Ready());
  ASSERT_EQ(10, bob.Do("online")) << bob.Joined();
  ASSERT_TRUE(bob.Heard("online 10")) << bob.Joined();
  const uint16_t usAlice = FreeLoopbackPorts(4), usBob = FreeLoopbackPorts(4);
  LoopbackCapture media(mediaDir_.Path(), "udp port " + std::to_string(usAlice) +
                                              " or udp port " + std::to_string(usBob));
  ASSERT_TRUE(media.Capturing());
  // Both ring at once; bob's program answers every offer, alice's user hers.
  SippCaller toAlice(sipDir_.Path(), "plain_caller.xml", usAlice);
  SippCaller toBob(sipDir_.Path(), "plain_caller.xml", usBob, "bob");
  TakeTheCall(user_, toAlice);
  EXPECT_EQ(toBob.Exit(), 0) << toBob.Messages();
  EXPECT_FALSE(bob.Find("call sip:carol@").empty()) << bob.Joined();
  const std::vector<std::string> ports = UdpPorts(media);
  const MediaWays alices = WaysOf(ports, usAlice), bobs = WaysOf(ports, usBob);
  ExpectVoiceBothWays(alices);
  ExpectVoiceBothWays(bobs);
  EXPECT_NE(alices.ourPorts, bobs.ourPorts);
}

// Every port that could stand in is taken too: nothing is sent, and the
// application hears Offline with the transport cause and the status that
// names the port's trouble (the desktop's words for it).
TEST_F(TakenSipPort, NoFreePortNearItEndsTheSignInWithWhy) {
  OtherProgram other(kSipPort, kSipPort + 20);
  ASSERT_TRUE(other.Ok());
  App& app = line_->app;
  ASSERT_EQ(Ims_SwitchToOnline(App::OnDone, &app), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitFor("done")) << app.Count("line");
  EXPECT_EQ(app.Of("done")[0].a, e_Qor_Status_SipPortUnavailable);
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<Heard> lines = app.Of("line");
    return !lines.empty() && lines.back().a == e_Qor_LineState_Offline &&
           lines.back().b == e_Qor_LineCause_TransportFailure &&
           lines.back().c == e_Qor_Status_SipPortUnavailable;
  }));
  EXPECT_STREQ(Qor_StatusGetText(e_Qor_Status_SipPortUnavailable),
               "Transport failure: SIP port in use");
}

}  // namespace
