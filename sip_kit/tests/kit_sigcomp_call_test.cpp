// A whole call between two kit instances with signalling compression: this
// process dials a second kit (a child process, as the kit runs one instance
// per process) whose address and Contact ask for comp=sigcomp, over UDP and
// over TCP. INVITE, 100, 180, 200, ACK, BYE and its 200 all go compressed
// both ways; tshark, capturing loopback, sees only SigComp on the wire and
// decompresses what its own machine can.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "cc_test_core.h"
#include "peer_process.h"
#include "udp_peer.h"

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

// Waits until the capture has taken a probe datagram sent to a port its
// filter keeps (nothing else is sent to its ports before the call): from
// then on nothing of the call is missed.
bool CapturesProbes(const LoopbackCapture& capture, const UdpPeer& probe) {
  for (int i = 0; i < 400 && capture.Capturing(); ++i) {
    probe.SendText(probe.Port(), "probe");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (capture.Taken() > 0) return true;
  }
  return false;
}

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
  UdpPeer probe;
  LoopbackCapture capture(dir.Path(), ports + " or udp port " + std::to_string(probe.Port()));
  ASSERT_TRUE(CapturesProbes(capture, probe)) << capture.Log();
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
  // none went plain. A segment the kernel sent again (a loaded loopback
  // retransmits now and then) carries no message of its own.
  const std::vector<std::string> lines = capture.Fields(
      "(sigcomp || sip) && !tcp.analysis.retransmission && !tcp.analysis.spurious_retransmission",
      {"sigcomp", "sip.Method", "sip.Status-Code", "sip.CSeq.method"}, options);
  // The callee sends its 200 again, over TCP too, until our ACK reaches it,
  // and we ACK each copy: when the ACK comes late (a loaded machine) the
  // copies and their ACKs are on the wire as well, one ACK for each. Over
  // UDP a request goes again until its first answer comes, and each copy
  // that arrives is answered again: the order is that of first copies.
  const std::string answer = "\t200\tINVITE", ack = "ACK\t\tACK";
  std::vector<std::string> messages;
  size_t answers = 0, acks = 0;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("sigcomp\t", 0), 0u) << "plain on the wire: " << line;
    const std::string message = line.substr(line.find('\t') + 1);
    answers += message == answer;
    acks += message == ack;
    if (std::find(messages.begin(), messages.end(), message) == messages.end()) messages.push_back(message);
  }
  EXPECT_EQ(answers, acks) << "a copy of the callee's 200 went without its ACK";
  EXPECT_EQ(messages, (std::vector<std::string>{"INVITE\t\tINVITE", "\t100\tINVITE",
                                                "\t180\tINVITE", answer, ack, "BYE\t\tBYE",
                                                "\t200\tBYE"}));
}

INSTANTIATE_TEST_SUITE_P(Transports, KitSigCompCall,
                         ::testing::Values(Transport{"udp", IFX_SIP_UDP, "", "udp"},
                                           Transport{"tcp", IFX_SIP_TCP, ";transport=tcp", "tcp"}),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
