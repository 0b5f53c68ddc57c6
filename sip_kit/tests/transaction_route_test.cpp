// Where transactions send: the next-hop override, located addresses with
// failover, the switch to TCP for long requests, the encode hook's veto, and
// the Via stamps that route responses back to the sender.
#include <gtest/gtest.h>

#include "transaction_fake_net.h"

namespace {

// The request has no Via, because the layer stamps its own when it sends and the tests look for
// that one. sExtra must be whole header lines ending in CRLF, or it would run into Content-Length.
std::string Request(const std::string& sUri, const std::string& sExtra = "") {
  return "MESSAGE " + sUri +
         " SIP/2.0\r\nFrom: <sip:alice@example.org>;tag=a1\r\nTo: <sip:bob@example.org>\r\n" +
         "Call-ID: call-2\r\nCSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\n" + sExtra +
         "Content-Length: 0\r\n\r\n";
}

// Hands the transaction back even when the send fails, so the caller releases it either way; a
// refusal shows in piResult.
IFX_SIP_Txn* Send(FakeNet& net, const std::string& sText, int* piResult = nullptr,
                  const x_IFX_SIP_Peer* pNextHop = nullptr, uint16_t usLocalPort = 0) {
  IFX_SIP_Txn* pTxn = nullptr;
  IFX_SIP_TxnCreate(net.pLayer, nullptr, &pTxn);
  // The override has to be in place before the send, since sending is what picks the target.
  if (pNextHop != nullptr)
    IFX_SIP_TxnSetNextHop(pTxn, pNextHop->acAddress, usLocalPort, pNextHop->usPort,
                          pNextHop->ucTransport);
  x_IFX_SIP_Message* pRequest = FakeNet::Message(sText);
  const int iResult = IFX_SIP_TxnSendRequest(pTxn, pRequest);
  // A refused request still belongs to the caller and is released here. One that was taken now
  // belongs to the transaction, so releasing it as well would free it twice.
  if (iResult != 0) IFX_SIP_MsgRelease(&pRequest);
  if (piResult != nullptr) *piResult = iResult;
  return pTxn;
}

TEST(NextHop, OverrideWinsOverRouteAndRequestUri) {
  FakeNet net;
  const x_IFX_SIP_Peer proxy = FakeNet::Addr("10.1.2.3", 5090);
  IFX_SIP_Txn* pTxn = Send(net, Request("sip:bob@127.0.0.9", "Route: <sip:10.9.9.9;lr>\r\n"),
                           nullptr, &proxy, 5071);
  ASSERT_EQ(1u, net.sent.size());
  EXPECT_STREQ("10.1.2.3", net.sent[0].to.acAddress);
  EXPECT_EQ(5090, net.sent[0].to.usPort);
  EXPECT_EQ(5071, net.sent[0].usLocalPort);
  ASSERT_EQ(1u, net.EventsOf("nexthop").size());
  EXPECT_EQ("10.1.2.3", net.EventsOf("nexthop")[0]->sText);
  IFX_SIP_TxnRelease(&pTxn);
}

TEST(NextHop, BindingChoosesTheInterfaceThatSends) {
  FakeNet net;
  IFX_SIP_Txn* pTxn = nullptr;
  IFX_SIP_TxnCreate(net.pLayer, nullptr, &pTxn);
  // The three values differ, so two of them swapped in the setter or getter would show below.
  IFX_SIP_TxnBind(pTxn, 1, 3, 0x10);
  int iInstance = 0, iInterface = 0;
  uint32_t uiFlags = 0;
  IFX_SIP_TxnGetBinding(pTxn, &iInstance, &iInterface, &uiFlags);
  EXPECT_EQ(1, iInstance);
  EXPECT_EQ(3, iInterface);
  EXPECT_EQ(0x10u, uiFlags);
  x_IFX_SIP_Message* pRequest = FakeNet::Message(Request("sip:bob@127.0.0.9"));
  ASSERT_EQ(0, IFX_SIP_TxnSendRequest(pTxn, pRequest));
  ASSERT_EQ(1u, net.sent.size());
  EXPECT_EQ(3, net.sent[0].iInterface);
  IFX_SIP_TxnRelease(&pTxn);
}

TEST(NextHop, WithoutOverrideTheFirstRouteThenTheRequestUriIsTheTarget) {
  struct Case {
    std::string sRequest;
    const char* pHost;
    uint16_t usPort;
    uint8_t ucTransport;
  };
  const Case cases[] = {
      {Request("sip:bob@127.0.0.9"), "127.0.0.9", 5060, IFX_SIP_UDP},
      {Request("sip:bob@127.0.0.9:5099;transport=tcp"), "127.0.0.9", 5099, IFX_SIP_TCP},
      {Request("sip:bob@127.0.0.9", "Route: <sip:127.0.0.7:5077;lr>\r\n"), "127.0.0.7", 5077,
       IFX_SIP_UDP},
  };
  for (const Case& c : cases) {
    FakeNet net;
    IFX_SIP_Txn* pTxn = Send(net, c.sRequest);
    ASSERT_EQ(1u, net.sent.size()) << c.sRequest;
    EXPECT_STREQ(c.pHost, net.sent[0].to.acAddress) << c.sRequest;
    EXPECT_EQ(c.usPort, net.sent[0].to.usPort) << c.sRequest;
    EXPECT_EQ(c.ucTransport, net.sent[0].to.ucTransport) << c.sRequest;
    IFX_SIP_TxnRelease(&pTxn);
  }
}

TEST(NextHop, TimeOutOffersTheNextAddressUnderANewBranch) {
  FakeNet net;
  net.resolved = {FakeNet::Addr("10.0.0.1", 5060), FakeNet::Addr("10.0.0.2", 5062)};
  // With this set, the first address error leads on to the second address; the next test leaves it
  // unset and stays at the first.
  net.bFailOverOnAddressError = true;
  IFX_SIP_Txn* pTxn = Send(net, Request("sip:bob@example.org"));
  // 32000 ms is 64 x T1 at T1 = 500 ms, when an unanswered request gives up.
  net.Advance(32000);
  ASSERT_EQ(1u, net.EventsOf("error").size());
  EXPECT_EQ(IFX_SIP_TXN_ERR_ADDRESS, net.EventsOf("error")[0]->iValue);
  // This refers into net.sent, so it is read before the clock moves on and more sends are added.
  const FakeNet::Sent& moved = net.sent.back();
  EXPECT_STREQ("10.0.0.2", moved.to.acAddress);
  EXPECT_EQ(32000u, moved.uiAt);
  // Forty characters take in the fixed branch=z9hG4bK, 14 long, and 26 of the part that varies.
  // With an unchanged branch, a late response from the first address would match the request sent
  // to the second.
  EXPECT_NE(net.sent[0].sData.substr(net.sent[0].sData.find("branch=")).substr(0, 40),
            moved.sData.substr(moved.sData.find("branch=")).substr(0, 40));
  EXPECT_EQ(IFX_SIP_TXN_TRYING, IFX_SIP_TxnGetState(pTxn));
  net.Advance(32000);  // the last address times out for good
  // The second address had 64 x T1 of its own, from 32000 to 64000. With no address left, the
  // error is now a timeout.
  ASSERT_EQ(2u, net.EventsOf("error").size());
  EXPECT_EQ(IFX_SIP_TXN_ERR_TIMEOUT, net.EventsOf("error")[1]->iValue);
  EXPECT_EQ(IFX_SIP_TXN_TERMINATED, IFX_SIP_TxnGetState(pTxn));
  IFX_SIP_TxnRelease(&pTxn);
}

TEST(NextHop, TimeOutWithoutFailoverEndsTheTransaction) {
  FakeNet net;
  net.resolved = {FakeNet::Addr("10.0.0.1", 5060), FakeNet::Addr("10.0.0.2", 5062)};
  IFX_SIP_Txn* pTxn = Send(net, Request("sip:bob@example.org"));
  net.Advance(40000);
  EXPECT_EQ(IFX_SIP_TXN_TERMINATED, IFX_SIP_TxnGetState(pTxn));
  for (const FakeNet::Sent& s : net.sent) EXPECT_STREQ("10.0.0.1", s.to.acAddress);
  IFX_SIP_TxnRelease(&pTxn);
}

TEST(NextHop, TransportFailureMovesToTheNextAddressAtOnce) {
  FakeNet net;
  net.resolved = {FakeNet::Addr("10.0.0.1", 5060), FakeNet::Addr("10.0.0.2", 5060)};
  net.unreachable = {"10.0.0.1"};
  IFX_SIP_Txn* pTxn = Send(net, Request("sip:bob@example.org"));
  // A failed attempt leaves no entry in sent but does raise a nexthop event, hence one send and
  // two hops. The clock has not moved, so the change of address waits for no timer.
  ASSERT_EQ(1u, net.sent.size());
  EXPECT_STREQ("10.0.0.2", net.sent[0].to.acAddress);
  EXPECT_EQ(2u, net.EventsOf("nexthop").size());
  IFX_SIP_TxnRelease(&pTxn);
}

TEST(NextHop, FailuresOfLocationAreReportedAndEndTheTransaction) {
  struct Case {
    std::vector<x_IFX_SIP_Peer> resolved;
    std::set<std::string> unreachable;
    int iError;
  };
  // An empty lookup is an address error. A single address that cannot be reached is a transport
  // error, as there is no second one to try.
  const Case cases[] = {
      {{}, {}, IFX_SIP_TXN_ERR_ADDRESS},
      {{FakeNet::Addr("10.0.0.1", 5060)}, {"10.0.0.1"}, IFX_SIP_TXN_ERR_TRANSPORT},
  };
  for (const Case& c : cases) {
    FakeNet net;
    // Holding the lookup result back until Deliver makes the failure come after the send has
    // returned 0, so the owner learns of it from the error event.
    net.bResolveLater = true;
    net.resolved = c.resolved;
    net.unreachable = c.unreachable;
    int iResult = -1;
    IFX_SIP_Txn* pTxn = Send(net, Request("sip:bob@example.org"), &iResult);
    EXPECT_EQ(0, iResult);  // the lookup runs on
    net.Deliver();
    ASSERT_EQ(1u, net.EventsOf("error").size());
    EXPECT_EQ(c.iError, net.EventsOf("error")[0]->iValue);
    EXPECT_EQ(IFX_SIP_TXN_TERMINATED, IFX_SIP_TxnGetState(pTxn));
    IFX_SIP_TxnRelease(&pTxn);
  }
}

TEST(NextHop, ReleaseDuringLookupDropsTheLateResult) {
  FakeNet net;
  net.bResolveLater = true;
  net.resolved = {FakeNet::Addr("10.0.0.1", 5060)};
  IFX_SIP_Txn* pTxn = Send(net, Request("sip:bob@example.org"));
  // The lookup is still open here, so Deliver brings a result for a transaction its owner has
  // already let go of.
  IFX_SIP_TxnRelease(&pTxn);
  net.Deliver();
  EXPECT_TRUE(net.sent.empty());
}

TEST(Sending, EncodeHookVetoLeavesTheRequestUnsentAndUnchanged) {
  FakeNet net;
  net.iEncodeAnswer = -1;
  IFX_SIP_Txn* pTxn = nullptr;
  IFX_SIP_TxnCreate(net.pLayer, nullptr, &pTxn);
  // Built here and not through Send, which releases a refused request, because the message is
  // still read after the refusal.
  x_IFX_SIP_Message* pRequest = FakeNet::Message(Request("sip:bob@127.0.0.9"));
  EXPECT_EQ(-1, IFX_SIP_TxnSendRequest(pTxn, pRequest));
  EXPECT_TRUE(net.sent.empty());
  // The Via must not stay on a vetoed request, or a second attempt at sending it would carry two.
  EXPECT_EQ(0u, IFX_SIP_HeaderCount(pRequest, IFX_SIP_HDR_VIA));
  IFX_SIP_MsgRelease(&pRequest);
  IFX_SIP_TxnRelease(&pTxn);
}

TEST(Sending, RequestLongerThanTheUdpLimitGoesOverTcp) {
  // The second argument is the UDP limit in bytes. The request is 173 bytes long and its Subject
  // line adds 311, so at 484 it exceeds 400 even before the Via is added.
  FakeNet net(500, 400);
  IFX_SIP_Txn* pTxn =
      Send(net, Request("sip:bob@127.0.0.9", "Subject: " + std::string(300, 'x') + "\r\n"));
  ASSERT_EQ(1u, net.sent.size());
  EXPECT_EQ(IFX_SIP_TCP, net.sent[0].to.ucTransport);
  // The URI asks for no transport, so TCP is the layer's choice, and the Via has to name it too
  // because responses are routed by the Via.
  EXPECT_NE(std::string::npos,
            net.sent[0].sData.find("Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK"));
  net.Advance(10000);
  EXPECT_EQ(1u, net.sent.size());  // nothing is retransmitted over TCP
  IFX_SIP_TxnRelease(&pTxn);
}

TEST(Sending, AckOfASuccessGoesOnceAndEndsAtOnce) {
  FakeNet net;
  const std::string sAck =
      "ACK sip:bob@127.0.0.9 SIP/2.0\r\nFrom: <sip:alice@example.org>;tag=a1\r\n"
      "To: <sip:bob@example.org>;tag=b2\r\nCall-ID: call-2\r\nCSeq: 1 ACK\r\n\r\n";
  IFX_SIP_Txn* pTxn = Send(net, sAck);
  // An ACK gets no response, so there is nothing to wait for and the transaction is over before
  // the clock moves.
  EXPECT_EQ(IFX_SIP_TXN_TERMINATED, IFX_SIP_TxnGetState(pTxn));
  net.Advance(40000);
  EXPECT_EQ(1u, net.sent.size());
  EXPECT_TRUE(net.EventsOf("error").empty());
  IFX_SIP_TxnRelease(&pTxn);
}

TEST(Sending, OurViaCarriesAFreshBranchAndAsksForRport) {
  FakeNet net;
  IFX_SIP_Txn* pTxn = Send(net, Request("sip:bob@127.0.0.9"));
  const std::string& sWire = net.sent[0].sData;
  const size_t uiVia = sWire.find("Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK");
  ASSERT_NE(std::string::npos, uiVia);
  EXPECT_NE(std::string::npos, sWire.find(";rport", uiVia));
  IFX_SIP_TxnRelease(&pTxn);
}

// A request's responses go to where it came from: the source address, and the
// source port when the sender asked for rport, else the port in its Via.
TEST(ViaStamps, ResponsesFollowReceivedAndRport) {
  struct Case {
    const char* pVia;
    uint16_t usExpectedPort;
    const char* pStamp;
  };
  const Case cases[] = {
      {"SIP/2.0/UDP 192.168.1.5:5062;branch=z9hG4bKn1;rport", 40000,
       ";rport=40000;received=127.0.0.1"},
      {"SIP/2.0/UDP 192.168.1.5:5062;branch=z9hG4bKn2", 5062, ";received=127.0.0.1"},
      {"SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKn3", 5060, "branch=z9hG4bKn3\r\n"},
  };
  for (const Case& c : cases) {
    FakeNet net;
    // Answering inside the callback puts the response in sent by the time Receive returns.
    net.bRespondInCallback = true;
    net.iRespondCode = 200;
    const std::string sRequest =
        std::string("OPTIONS sip:me@127.0.0.1:5070 SIP/2.0\r\nVia: ") + c.pVia +
        "\r\nFrom: <sip:b@x>;tag=1\r\nTo: <sip:me@y>\r\nCall-ID: v1\r\nCSeq: 1 OPTIONS\r\n"
        "Content-Length: 0\r\n\r\n";
    ASSERT_EQ(0, net.Receive(sRequest, "127.0.0.1", 40000));
    ASSERT_EQ(1u, net.sent.size()) << c.pVia;
    EXPECT_STREQ("127.0.0.1", net.sent[0].to.acAddress) << c.pVia;
    EXPECT_EQ(c.usExpectedPort, net.sent[0].to.usPort) << c.pVia;
    EXPECT_NE(std::string::npos, net.sent[0].sData.find(c.pStamp)) << net.sent[0].sData;
    IFX_SIP_Txn* pTxn = net.EventsOf("request")[0]->pTxn;
    IFX_SIP_TxnRelease(&pTxn);
  }
}

TEST(Receiving, MalformedBytesAreRefusedAndStartNothing) {
  // The last string is built with its length, because the NUL after Via would otherwise end it
  // there.
  const std::string inputs[] = {
      "garbage",
      "OPTIONS sip:me@127.0.0.1 SIP/2.0\r\nContent-Length: 0\r\n\r\n",  // no Via, CSeq, Call-ID
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 1.2.3.4\r\nContent-Length: 0\r\n\r\n",
      std::string("OPTIONS sip:me@127.0.0.1 SIP/2.0\r\nVia: \0\r\n\r\n", 45),
  };
  for (const std::string& sInput : inputs) {
    FakeNet net;
    // The refusal is silent: without a readable Via an answer has no route, and a response is not
    // answered at all.
    EXPECT_EQ(-1, net.Receive(sInput)) << sInput;
    EXPECT_TRUE(net.events.empty());
    EXPECT_TRUE(net.sent.empty());
  }
}

TEST(Receiving, AMessageTheTransportDecodedIsTakenLikeBytes) {
  FakeNet net;
  const std::string sGood =
      "OPTIONS sip:me@127.0.0.1:5070 SIP/2.0\r\nVia: SIP/2.0/UDP "
      "127.0.0.1:5080;branch=z9hG4bKd1\r\n"
      "From: <sip:b@x>;tag=1\r\nTo: <sip:me@y>\r\nCall-ID: d1\r\nCSeq: 1 OPTIONS\r\n\r\n";
  const x_IFX_SIP_Peer from = FakeNet::Addr("127.0.0.1", 5080);
  // This request lacks its Via and other mandatory headers, so the checks made on bytes have to
  // cover a message that arrives already decoded.
  EXPECT_EQ(
      -1, IFX_SIP_TxnLayerReceiveMessage(
              net.pLayer, 0, &from, FakeNet::Message("OPTIONS sip:me@127.0.0.1 SIP/2.0\r\n\r\n")));
  EXPECT_TRUE(net.events.empty());
  ASSERT_EQ(0, IFX_SIP_TxnLayerReceiveMessage(net.pLayer, 0, &from, FakeNet::Message(sGood)));
  ASSERT_EQ(1u, net.EventsOf("request").size());
  IFX_SIP_Txn* pTxn = net.EventsOf("request")[0]->pTxn;
  IFX_SIP_TxnRelease(&pTxn);
}

TEST(Receiving, RequestsCarryTheDialogTheOwnerKnowsThemBy) {
  FakeNet net;
  // The address serves as the dialog handle, and static storage lets the lambda use it without a
  // capture.
  static int s_iDialog = 0;
  net.findDialog = [](const x_IFX_SIP_Message* pRequest) -> void* {
    return IFX_SIP_MsgGetMethodNumber(pRequest) == IFX_SIP_BYE ? &s_iDialog : nullptr;
  };
  for (const char* pMethod : {"BYE", "OPTIONS"}) {
    // The branches end in BYE and OPTIONS, so the second request is not taken for a copy of the
    // first. Both have a To tag, so the null dialog of the OPTIONS comes from the lookup alone.
    const std::string sText =
        std::string(pMethod) +
        " sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK" + pMethod +
        "\r\nFrom: <sip:b@x>;tag=1\r\nTo: <sip:me@y>;tag=2\r\nCall-ID: dl\r\nCSeq: 2 " + pMethod +
        "\r\n\r\n";
    ASSERT_EQ(0, net.Receive(sText));
  }
  ASSERT_EQ(2u, net.EventsOf("request").size());
  EXPECT_EQ(&s_iDialog, net.EventsOf("request")[0]->pDialog);
  EXPECT_EQ(nullptr, net.EventsOf("request")[1]->pDialog);
  for (const FakeNet::Event* pEvent : net.EventsOf("request")) {
    IFX_SIP_Txn* pTxn = pEvent->pTxn;
    IFX_SIP_TxnRelease(&pTxn);
  }
}

}  // namespace
