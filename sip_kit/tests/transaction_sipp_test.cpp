// The transactions against sipp on loopback: retransmissions at T1 and 2xT1
// reach a server that answers late, a client's retransmissions are absorbed,
// an INVITE failure is acknowledged inside the transaction in both directions,
// requests the layer cannot take are answered, and an unanswered request
// times out after 64xT1.
#include <gtest/gtest.h>

#include "transaction_udp_peer.h"

#include <memory>

namespace {

const char* const kSipp = "/usr/bin/sipp";

const char* const kRetransmittingClient = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="retransmitting client">
  <send retrans="100"><![CDATA[
MESSAGE sip:me@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]c[call_number]
To: <sip:me@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 MESSAGE
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="200"/>
</scenario>
)";

const char* const kInvitingClient = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="client acknowledging a failure">
  <send retrans="100"><![CDATA[
INVITE sip:me@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]i[call_number]
To: <sip:me@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:sipp@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="100" optional="true"/>
  <recv response="486"/>
  <send><![CDATA[
ACK sip:me@[remote_ip]:[remote_port] SIP/2.0
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
</scenario>
)";

// The retransmitting client's request in another SIP version, which the
// layer cannot take and answers all the same.
std::string RefusedClient() {
  std::string sScenario = kRetransmittingClient;
  sScenario.replace(sScenario.find(" SIP/2.0\n"), 8, " SIP/3.0");
  return sScenario.replace(sScenario.find("response=\"200\""), 14, "response=\"505\"");
}

// The retransmitting client's request made malformed by one line, whose
// answer must be 400 with the reason phrase given (checked by sipp, which
// pairs the answer with its request by the Call-ID and CSeq echoed).
std::string MalformedClient(const std::string& sLine, const std::string& sWith,
                            const std::string& sReason) {
  std::string sScenario = kRetransmittingClient;
  sScenario.replace(sScenario.find(sLine), sLine.size(), sWith);
  return sScenario.replace(sScenario.find("<recv response=\"200\"/>"), 23,
                           "<recv response=\"400\"><action><ereg regexp=\"SIP/2.0 400 " + sReason +
                               "\" search_in=\"msg\" check_it=\"true\" "
                               "assign_to=\"reason\"/></action></recv>\n"
                               "  <Reference variables=\"reason\"/>");
}

class SippScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kSipp, X_OK) != 0) GTEST_SKIP() << "sipp is not installed";
  }

  // sipp as server on its own port, or as client aimed at our socket.
  std::unique_ptr<Child> Sipp(const std::string& sScenario, uint16_t usSippPort,
                              uint16_t usTarget = 0) {
    std::vector<std::string> args = {kSipp,
                                     "-sf",
                                     m_dir.File("scenario.xml", sScenario),
                                     "-i",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(usSippPort),
                                     "-m",
                                     "1",
                                     "-nostdin",
                                     "-timeout",
                                     "15s",
                                     "-timeout_error"};
    if (usTarget != 0) args.push_back("127.0.0.1:" + std::to_string(usTarget));
    auto child = std::make_unique<Child>(args, m_dir.File("sipp.log"));
    EXPECT_TRUE(child->Started());
    usleep(200000);  // let sipp bind before the first datagram
    return child;
  }

  IFX_SIP_Txn* SendTo(FakeNet& net, const std::string& sMethod, uint16_t usPort) {
    const std::string sUri = "sip:peer@127.0.0.1:" + std::to_string(usPort);
    const std::string sText =
        sMethod + " " + sUri + " SIP/2.0\r\nFrom: <sip:me@127.0.0.1>;tag=m1\r\n" + "To: <" + sUri +
        ">\r\nCall-ID: sipp-" + sMethod + "\r\nCSeq: 1 " + sMethod +
        "\r\nContact: <sip:me@127.0.0.1>\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    IFX_SIP_Txn* pTxn = nullptr;
    IFX_SIP_TxnCreate(net.pLayer, nullptr, &pTxn);
    x_IFX_SIP_Message* pRequest = FakeNet::Message(sText);
    EXPECT_EQ(0, IFX_SIP_TxnSendRequest(pTxn, pRequest));
    return pTxn;
  }

  ScratchDir m_dir;
};

TEST_F(SippScenario, RetransmissionsAtT1And2T1ReachALateServer) {
  FakeNet net(100);
  TxnUdpPeer peer(net);
  const uint16_t usSipp = TxnUdpPeer::FreePort();
  auto sipp = Sipp(SippServer("MESSAGE", 350, "200 OK"), usSipp);
  IFX_SIP_Txn* pTxn = SendTo(net, "MESSAGE", usSipp);
  ASSERT_TRUE(peer.RunUntil([&] { return !net.EventsOf("response").empty(); }, 5000));
  EXPECT_EQ(200, net.EventsOf("response")[0]->iValue);
  ASSERT_GE(net.sent.size(), 3u);
  EXPECT_EQ(100u, net.sent[1].uiAt - net.sent[0].uiAt);
  EXPECT_EQ(200u, net.sent[2].uiAt - net.sent[1].uiAt);
  EXPECT_EQ(IFX_SIP_TXN_COMPLETED, IFX_SIP_TxnGetState(pTxn));
  EXPECT_TRUE(peer.RunUntil([&] { return sipp->Exited(); }, 5000));
  EXPECT_EQ(0, sipp->Status());
  IFX_SIP_TxnRelease(&pTxn);
}

TEST_F(SippScenario, RetransmissionsOfAClientAreAbsorbedUntilWeAnswer) {
  FakeNet net(100);
  TxnUdpPeer peer(net);
  auto sipp = Sipp(kRetransmittingClient, TxnUdpPeer::FreePort(), peer.Port());
  ASSERT_TRUE(peer.RunUntil([&] { return peer.Received() >= 3; }, 5000));
  ASSERT_EQ(1u, net.EventsOf("request").size());
  EXPECT_TRUE(net.sent.empty());
  IFX_SIP_Txn* pTxn = net.EventsOf("request")[0]->pTxn;
  ASSERT_EQ(0, IFX_SIP_TxnRespondWithCode(pTxn, 200));
  EXPECT_TRUE(peer.RunUntil([&] { return sipp->Exited(); }, 5000));
  EXPECT_EQ(0, sipp->Status());
  EXPECT_EQ(1u, net.EventsOf("request").size());
  IFX_SIP_TxnRelease(&pTxn);
}

TEST_F(SippScenario, InviteFailureIsAcknowledgedToTheServer) {
  FakeNet net(100);
  TxnUdpPeer peer(net);
  const uint16_t usSipp = TxnUdpPeer::FreePort();
  auto sipp = Sipp(SippServer("INVITE", 0, "486 Busy Here", "ACK"), usSipp);
  IFX_SIP_Txn* pTxn = SendTo(net, "INVITE", usSipp);
  ASSERT_TRUE(peer.RunUntil([&] { return sipp->Exited(); }, 5000));
  EXPECT_EQ(0, sipp->Status());  // sipp got its ACK
  ASSERT_EQ(1u, net.EventsOf("response").size());
  EXPECT_EQ(486, net.EventsOf("response")[0]->iValue);
  EXPECT_EQ(IFX_SIP_TXN_COMPLETED, IFX_SIP_TxnGetState(pTxn));
  IFX_SIP_TxnRelease(&pTxn);
}

TEST_F(SippScenario, InviteFailureWeSendIsAcknowledgedByTheClient) {
  FakeNet net(100);
  TxnUdpPeer peer(net);
  net.bRespondInCallback = true;
  net.iRespondCode = 486;
  auto sipp = Sipp(kInvitingClient, TxnUdpPeer::FreePort(), peer.Port());
  ASSERT_TRUE(peer.RunUntil([&] { return sipp->Exited(); }, 5000));
  EXPECT_EQ(0, sipp->Status());
  ASSERT_TRUE(peer.RunUntil(
      [&] {
        return IFX_SIP_TxnGetState(net.EventsOf("request")[0]->pTxn) == IFX_SIP_TXN_CONFIRMED;
      },
      2000));
  EXPECT_EQ(1u, net.EventsOf("request").size());  // neither the copies nor the ACK are offered
  IFX_SIP_Txn* pTxn = net.EventsOf("request")[0]->pTxn;
  IFX_SIP_TxnRelease(&pTxn);
}

TEST_F(SippScenario, ARequestOfAnotherVersionIsAnswered505AndNeverOffered) {
  FakeNet net(100);
  TxnUdpPeer peer(net);
  auto sipp = Sipp(RefusedClient(), TxnUdpPeer::FreePort(), peer.Port());
  ASSERT_TRUE(peer.RunUntil([&] { return sipp->Exited(); }, 5000));
  EXPECT_EQ(0, sipp->Status());  // sipp got its 505
  EXPECT_TRUE(net.EventsOf("request").empty());
}

// Malformed the ways peers and attackers send, outside the headers an
// answer echoes (sipp pairs an answer only by all of them; the layer's own
// tests cover the rest): each answered 400 over UDP with a reason phrase
// naming the fault, and never offered.
TEST_F(SippScenario, AMalformedRequestIsAnswered400NamingItsFault) {
  const struct {
    const char* pLine;
    const char* pWith;
    const char* pReason;
  } cases[] = {
      {"Max-Forwards: 70", "Max-Forwards: seventy", "Bad Max-Forwards Header Field"},
      {"Max-Forwards: 70", "Max-Forwards: 70\nX-Soak a header without its colon",
       "Malformed Header Line"},
      {"Max-Forwards: 70", "Max-Forwards: 70\nExpires: soon", "Bad Expires Header Field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pReason);
    FakeNet net(100);
    TxnUdpPeer peer(net);
    auto sipp =
        Sipp(MalformedClient(c.pLine, c.pWith, c.pReason), TxnUdpPeer::FreePort(), peer.Port());
    ASSERT_TRUE(peer.RunUntil([&] { return sipp->Exited(); }, 5000));
    std::ifstream log(m_dir.File("sipp.log"));
    EXPECT_EQ(0, sipp->Status()) << "sipp got no 400 " << c.pReason << ":\n" << log.rdbuf();
    EXPECT_TRUE(net.EventsOf("request").empty());
  }
}

TEST_F(SippScenario, UnansweredRequestTimesOutAfter64T1) {
  FakeNet net(50);
  TxnUdpPeer peer(net);
  const uint16_t usSipp = TxnUdpPeer::FreePort();
  auto sipp = Sipp(SippServer("MESSAGE", 8000, ""), usSipp);
  IFX_SIP_Txn* pTxn = SendTo(net, "MESSAGE", usSipp);
  ASSERT_TRUE(peer.RunUntil([&] { return !net.EventsOf("error").empty(); }, 8000));
  EXPECT_EQ(IFX_SIP_TXN_ERR_TIMEOUT, net.EventsOf("error")[0]->iValue);
  EXPECT_GE(peer.ElapsedMs(), 64u * 50u);
  EXPECT_EQ(IFX_SIP_TXN_TERMINATED, IFX_SIP_TxnGetState(pTxn));
  sipp->Stop();
  IFX_SIP_TxnRelease(&pTxn);
}

}  // namespace
