// State tables of the four transaction kinds on a fake clock (T1 = 500 ms):
// when requests and responses are (re)sent, when each kind ends, what its owner
// hears, and that a response completes only the transaction whose request it answers.
#include <gtest/gtest.h>

#include "transaction_fake_net.h"

#include <osipparser2/osip_parser.h>
#include <algorithm>
#include <sstream>

namespace {

// osip's own osip_to_get_tag passes its "tag" literal as char*, which C++ refuses.
int ToTag(osip_to_t* pTo, osip_generic_param_t** ppTag) {
  // A writable array supplies the char*. The result is 0 when the tag is there, and the tag found
  // still belongs to pTo, so its value must be copied or read before the message is freed.
  char name[] = "tag";
  return osip_generic_param_get_byname(&pTo->gen_params, name, ppTag);
}

// The caller frees the message with osip_message_free. A parse failure is recorded with EXPECT and
// not ASSERT, because ASSERT needs a function that returns void; the message is therefore returned
// even then.
osip_message_t* Parse(const std::string& sText) {
  parser_init();
  osip_message_t* pMsg = nullptr;
  osip_message_init(&pMsg);
  EXPECT_EQ(0, osip_message_parse(pMsg, sText.data(), sText.size()));
  return pMsg;
}

// A request from our side, without a Via since the layer adds it. The CSeq number 7 is also
// written into ResponseTo, so the two must change together.
std::string Request(const std::string& sMethod,
                    const std::string& sUri = "sip:bob@127.0.0.1:5080") {
  return sMethod + " " + sUri +
         " SIP/2.0\r\nFrom: <sip:alice@example.org>;tag=a1\r\nTo: <sip:bob@example.org>\r\n" +
         "Call-ID: call-1\r\nCSeq: 7 " + sMethod +
         "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

// A peer's response to a request we sent: its Via, From, Call-ID and CSeq echoed.
std::string ResponseTo(const std::string& sRequest, int iCode,
                       const std::string& sCseqMethod = "") {
  // The input must be the text taken from net.sent, not that of Request, because the Via that a
  // response is matched by exists only after the send.
  std::istringstream in(sRequest);
  std::string sLine;
  std::string sOut = "SIP/2.0 " + std::to_string(iCode) + " Reason\r\n";
  // getline removes the \n but leaves the \r, so the empty line that ends the headers reads as
  // "\r", and a copied line needs just its \n put back.
  while (std::getline(in, sLine) && sLine != "\r") {
    const std::string sName = sLine.substr(0, sLine.find(':'));
    // Via, From and Call-ID are echoed unchanged. The To loses its \r so that a tag can be
    // appended, and it gets the tag b2 for codes above 100 but none for a 100. The CSeq is echoed
    // too, unless sCseqMethod asks for another method under the same number 7.
    if (sName == "Via" || sName == "From" || sName == "Call-ID")
      sOut += sLine + "\n";
    else if (sName == "To")
      sOut += sLine.substr(0, sLine.size() - 1) + (iCode > 100 ? ";tag=b2" : "") + "\r\n";
    else if (sName == "CSeq")
      sOut += sCseqMethod.empty() ? sLine + "\n" : "CSeq: 7 " + sCseqMethod + "\r\n";
  }
  return sOut + "Content-Length: 0\r\n\r\n";
}

// A request from the peer. The default branch is the same for every method, so a second call with
// the same method is a retransmission, and an ACK or CANCEL built this way points at the INVITE
// before it. Tests that need separate transactions pass another Via.
std::string Incoming(const std::string& sMethod,
                     const std::string& sVia = "SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKpeer1") {
  return sMethod + " sip:me@127.0.0.1:5070 SIP/2.0\r\nVia: " + sVia +
         "\r\nFrom: <sip:bob@example.org>;tag=b1\r\nTo: <sip:me@example.org>\r\nCall-ID: "
         "in-1\r\nCSeq: 3 " +
         sMethod + "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

// Sends one request on construction and releases the transaction when the test ends. The FakeNet
// must be declared first, so that it is destroyed last and its layer still exists when the
// transaction is released.
struct ClientTxn {
  FakeNet& net;
  IFX_SIP_Txn* pTxn = nullptr;
  ClientTxn(FakeNet& n, const std::string& sMethod,
            const std::string& sUri = "sip:bob@127.0.0.1:5080")
      : net(n) {
    IFX_SIP_TxnCreate(net.pLayer, nullptr, &pTxn);
    x_IFX_SIP_Message* pRequest = FakeNet::Message(Request(sMethod, sUri));
    // A refused send stops nothing here; it shows in the test as a missing entry in net.sent.
    if (IFX_SIP_TxnSendRequest(pTxn, pRequest) != 0) IFX_SIP_MsgRelease(&pRequest);
  }
  ~ClientTxn() { IFX_SIP_TxnRelease(&pTxn); }
  IFX_SIP_TxnState State() const { return IFX_SIP_TxnGetState(pTxn); }
};

TEST(ClientTransaction, NonInviteRetransmitsAtT1DoublingToT2AndTimesOutAt64T1) {
  FakeNet net;
  ClientTxn txn(net, "MESSAGE");
  EXPECT_EQ(IFX_SIP_TXN_TRYING, txn.State());
  net.Advance(32000);
  // The gaps double from T1, 500, 1000, 2000, up to T2 = 4000 and stay there. The last copy goes
  // at 31500; the next would be due at 35500, after the timeout at 32000.
  const std::vector<uint64_t> expected = {0,     500,   1500,  3500,  7500, 11500,
                                          15500, 19500, 23500, 27500, 31500};
  EXPECT_EQ(expected, net.SendTimes());
  ASSERT_EQ(1u, net.EventsOf("error").size());
  EXPECT_EQ(IFX_SIP_TXN_ERR_TIMEOUT, net.EventsOf("error")[0]->iValue);
  EXPECT_EQ(IFX_SIP_TXN_TERMINATED, txn.State());
}

TEST(ClientTransaction, NonInviteProvisionalSlowsToT2ThenFinalCompletesAndEndsAfterT4) {
  FakeNet net;
  ClientTxn txn(net, "OPTIONS");
  net.Advance(600);
  // The 100 arrives at 600, after the sends at 0 and 500. The retransmission already set for 1500
  // still goes out, and from then on the gap is 4000 at once instead of 2000, which gives 5500 and
  // 9500.
  ASSERT_EQ(0, net.Receive(ResponseTo(net.sent[0].sData, 100)));
  EXPECT_EQ(IFX_SIP_TXN_PROCEEDING, txn.State());
  net.Advance(9400);  // retransmissions now every T2
  EXPECT_EQ((std::vector<uint64_t>{0, 500, 1500, 5500, 9500}), net.SendTimes());
  ASSERT_EQ(0, net.Receive(ResponseTo(net.sent[0].sData, 200)));
  EXPECT_EQ(IFX_SIP_TXN_COMPLETED, txn.State());
  net.Receive(ResponseTo(net.sent[0].sData, 200));  // absorbed
  // T4 is 5000 ms, counted from the first final response; the copy of the 200 in between neither
  // prolongs it nor reaches the owner.
  net.Advance(4999);
  EXPECT_EQ(IFX_SIP_TXN_COMPLETED, txn.State());
  net.Advance(1);
  EXPECT_EQ(IFX_SIP_TXN_TERMINATED, txn.State());
  // None of the five sends came after the final response, and the two response events are the 100
  // and the first 200.
  EXPECT_EQ(5u, net.sent.size());
  ASSERT_EQ(2u, net.EventsOf("response").size());
  EXPECT_EQ(200, net.EventsOf("response")[1]->iValue);
  EXPECT_TRUE(net.EventsOf("error").empty());
}

TEST(ClientTransaction, InviteRetransmitsWithoutCapUntilTimerB) {
  FakeNet net;
  ClientTxn txn(net, "INVITE");
  EXPECT_EQ(IFX_SIP_TXN_CALLING, txn.State());
  // Unlike other requests, an INVITE keeps doubling its gap beyond T2: the last one runs 16000 ms,
  // from 15500 to 31500. One more millisecond reaches 64 x T1 and the timeout.
  net.Advance(31999);
  EXPECT_EQ((std::vector<uint64_t>{0, 500, 1500, 3500, 7500, 15500, 31500}), net.SendTimes());
  EXPECT_TRUE(net.EventsOf("error").empty());
  net.Advance(1);
  ASSERT_EQ(1u, net.EventsOf("error").size());
  EXPECT_EQ(IFX_SIP_TXN_ERR_TIMEOUT, net.EventsOf("error")[0]->iValue);
}

// Timer B stops at the first provisional: a call that rings longer than
// 64 T1 is still answered, and the owner gets its 2xx.
TEST(ClientTransaction, ARingingInviteOutlivesTimerBAndItsLateAnswerReachesTheOwner) {
  FakeNet net;
  ClientTxn txn(net, "INVITE");
  const std::string sInvite = net.sent[0].sData;
  // The 180 comes before the first retransmission at 500. The 120000 ms that follow are far beyond
  // the 32000 at which an unanswered INVITE gives up.
  net.Advance(400);
  net.Receive(ResponseTo(sInvite, 180));
  net.Advance(120000);
  EXPECT_TRUE(net.EventsOf("error").empty());
  EXPECT_EQ(IFX_SIP_TXN_PROCEEDING, txn.State());
  net.Receive(ResponseTo(sInvite, 200));
  // A 2xx leads to ACCEPTED and not to COMPLETED, because further copies of it must still reach
  // the owner, who acknowledges them.
  EXPECT_EQ(IFX_SIP_TXN_ACCEPTED, txn.State());
  ASSERT_EQ(2u, net.EventsOf("response").size());
  EXPECT_EQ(200, net.EventsOf("response")[1]->iValue);
}

TEST(ClientTransaction, InviteFailureIsAcknowledgedInsideTheTransaction) {
  FakeNet net;
  ClientTxn txn(net, "INVITE");
  const std::string sInvite = net.sent[0].sData;
  net.Receive(ResponseTo(sInvite, 180));
  EXPECT_EQ(IFX_SIP_TXN_PROCEEDING, txn.State());
  // Without the 180, copies would have gone out at 500 and 1500 by now.
  net.Advance(2000);  // no retransmission once a provisional came
  ASSERT_EQ(1u, net.sent.size());
  net.Receive(ResponseTo(sInvite, 486));
  EXPECT_EQ(IFX_SIP_TXN_COMPLETED, txn.State());
  ASSERT_EQ(2u, net.sent.size());
  // Taken as a copy, since it is compared with a later send after net.sent has grown.
  const std::string sAck = net.sent[1].sData;
  EXPECT_EQ(0u, sAck.find("ACK sip:bob@127.0.0.1:5080 SIP/2.0"));
  osip_message_t* pAck = Parse(sAck);
  osip_message_t* pInvite = Parse(sInvite);
  osip_via_t* pAckVia = nullptr;
  osip_message_get_via(pAck, 0, &pAckVia);
  // The ACK of a failure belongs to the INVITE's transaction: it carries a single Via with the
  // INVITE's branch, and the same CSeq number under the method ACK. With another branch the server
  // could not match it and would go on repeating the failure.
  EXPECT_EQ(1, osip_list_size(&pAck->vias));
  char* pBranch = nullptr;
  osip_generic_param_t* pParam = nullptr;
  osip_via_param_get_byname(pAckVia, const_cast<char*>("branch"), &pParam);
  // The branch text belongs to pAck, so it is compared before the messages are freed.
  pBranch = pParam->gvalue;
  EXPECT_NE(std::string::npos, sInvite.find(pBranch));
  EXPECT_STREQ("ACK", pAck->cseq->method);
  EXPECT_STREQ(pInvite->cseq->number, pAck->cseq->number);
  osip_generic_param_t* pTag = nullptr;
  // The INVITE had no To tag; b2 comes from the 486, so the ACK must take its To from the response
  // and not from the request.
  ASSERT_EQ(0, ToTag(pAck->to, &pTag));
  EXPECT_STREQ("b2", pTag->gvalue);
  osip_message_free(pAck);
  osip_message_free(pInvite);
  // A retransmitted failure is acknowledged again, and not reported again.
  net.Receive(ResponseTo(sInvite, 486));
  EXPECT_EQ(3u, net.sent.size());
  EXPECT_EQ(sAck, net.sent[2].sData);
  EXPECT_EQ(2u, net.EventsOf("response").size());
  net.Advance(32000);  // timer D
  EXPECT_EQ(IFX_SIP_TXN_TERMINATED, txn.State());
}

// Every request the layer sends names the product (RFC 3261 20.41): alone,
// or after the products its owner named; the ACK of a failure too, and a
// retransmission is the same bytes.
TEST(ClientTransaction, EveryRequestNamesTheProductAfterTheOwnersOwn) {
  FakeNet net(500, 1300, "Ostrel/9.8.7 (0123abcdef)");
  ClientTxn invite(net, "INVITE");
  // The failure makes the layer send an ACK of its own, so the loop below checks the INVITE and a
  // request that no owner wrote.
  net.Receive(ResponseTo(net.sent[0].sData, 486));
  ASSERT_EQ(2u, net.sent.size());
  for (const FakeNet::Sent& sent : net.sent)
    EXPECT_NE(std::string::npos, sent.sData.find("\r\nUser-Agent: Ostrel/9.8.7 (0123abcdef)\r\n"))
        << sent.sData;
  IFX_SIP_Txn* pTxn = nullptr;
  IFX_SIP_TxnCreate(net.pLayer, nullptr, &pTxn);
  std::string sMessage = Request("MESSAGE");
  // Put in before Content-Length, this is the owner's own User-Agent; the product is expected
  // after it in the same header, not in a second one.
  sMessage.insert(sMessage.find("Content-Length"), "User-Agent: IM-client/OMA1.0\r\n");
  ASSERT_EQ(0, IFX_SIP_TxnSendRequest(pTxn, FakeNet::Message(sMessage)));
  // Only the MESSAGE is repeated, at 500, because the INVITE has its final response. That makes
  // two sends for each, four in all. If the product were added at each send, the copy would name
  // it twice and differ.
  net.Advance(600);
  ASSERT_EQ(4u, net.sent.size());
  EXPECT_NE(std::string::npos,
            net.sent[2].sData.find("\r\nUser-Agent: IM-client/OMA1.0 Ostrel/9.8.7 (0123abcdef)\r\n"))
      << net.sent[2].sData;
  EXPECT_EQ(net.sent[2].sData, net.sent[3].sData);
  IFX_SIP_TxnRelease(&pTxn);
}

TEST(ClientTransaction, WithoutAProductNoUserAgentIsAdded) {
  FakeNet net;
  ClientTxn options(net, "OPTIONS");
  ASSERT_EQ(1u, net.sent.size());
  EXPECT_EQ(std::string::npos, net.sent[0].sData.find("User-Agent"));
}

TEST(ClientTransaction, InviteSuccessIsAcceptedAndRetransmitted2xxReachTheOwner) {
  FakeNet net;
  ClientTxn txn(net, "INVITE");
  const std::string sInvite = net.sent[0].sData;
  // The first 2xx moves the transaction to ACCEPTED, where a second one is passed on as well. In
  // COMPLETED a repeated final response is absorbed, so the two states cannot be merged.
  net.Receive(ResponseTo(sInvite, 200));
  EXPECT_EQ(IFX_SIP_TXN_ACCEPTED, txn.State());
  net.Receive(ResponseTo(sInvite, 200));
  EXPECT_EQ(2u, net.EventsOf("response").size());
  EXPECT_EQ(1u, net.sent.size());  // the ACK of a 2xx is the owner's
  // The wait in ACCEPTED is 64 x T1, long enough for the server's repeated 2xx to be recognised.
  net.Advance(32000);
  EXPECT_EQ(IFX_SIP_TXN_TERMINATED, txn.State());
}

TEST(ClientTransaction, OverTcpNothingIsRetransmittedAndCompletionEndsAtOnce) {
  FakeNet net;
  ClientTxn txn(net, "MESSAGE", "sip:bob@127.0.0.1:5080;transport=tcp");
  // 20000 ms would have seen seven sends over UDP, at 0, 500, 1500, 3500, 7500, 11500 and 15500,
  // and it is still short of the timeout at 32000, so the response finds a live transaction.
  net.Advance(20000);
  EXPECT_EQ(1u, net.sent.size());
  EXPECT_NE(std::string::npos, net.sent[0].sData.find("SIP/2.0/TCP"));
  net.Receive(ResponseTo(net.sent[0].sData, 404));
  // A reliable transport brings no late copies to absorb, so the wait of T4 falls away and the
  // state is TERMINATED without the clock moving.
  EXPECT_EQ(IFX_SIP_TXN_TERMINATED, txn.State());
}

// A response counts only for the transaction that sent its request: the branch
// and the CSeq method must both match, whoever sent it.
TEST(ResponseMatching, StrayResponsesDoNotCompleteTheTransaction) {
  struct Case {
    const char* pName;
    std::string (*make)(const std::string& sRequest);
  };
  // Each case spoils one thing in an otherwise matching 200: a letter of the branch prefix, the
  // CSeq method, or the whole Via line with its newline. The lambdas capture nothing, which is
  // what lets them be stored as plain function pointers.
  const Case cases[] = {
      {"other branch",
       [](const std::string& s) {
         std::string r = ResponseTo(s, 200);
         return r.replace(r.find("z9hG4bK"), 7, "z9hG4bX");
       }},
      {"other CSeq method", [](const std::string& s) { return ResponseTo(s, 200, "BYE"); }},
      {"no Via",
       [](const std::string& s) {
         std::string r = ResponseTo(s, 200);
         const size_t uiAt = r.find("Via:");
         return r.erase(uiAt, r.find('\n', uiAt) + 1 - uiAt);
       }},
  };
  for (const Case& c : cases) {
    FakeNet net;
    ClientTxn txn(net, "MESSAGE");
    net.Receive(c.make(net.sent[0].sData), "192.0.2.66", 5060);
    EXPECT_EQ(IFX_SIP_TXN_TRYING, txn.State()) << c.pName;
    EXPECT_TRUE(net.EventsOf("response").empty()) << c.pName;
    // The sound response that follows completes the transaction, so the stray one was ignored for
    // its mismatch and did no harm to the state.
    net.Receive(ResponseTo(net.sent[0].sData, 200));
    EXPECT_EQ(IFX_SIP_TXN_COMPLETED, txn.State()) << c.pName;
  }
}

// Gives the transaction of the latest request event, or null when there is none. A request that
// the layer absorbs adds no event, so the result is then still an earlier transaction. The pointer
// is taken from the event and adds no reference, so each one is released once.
IFX_SIP_Txn* OfferedTxn(const FakeNet& net) {
  const auto requests = net.EventsOf("request");
  return requests.empty() ? nullptr : requests.back()->pTxn;
}

TEST(ServerTransaction, InviteIsAnswered100AndItsRetransmissionsGetTheLastResponse) {
  FakeNet net;
  ASSERT_EQ(0, net.Receive(Incoming("INVITE")));
  IFX_SIP_Txn* pTxn = OfferedTxn(net);
  ASSERT_NE(nullptr, pTxn);
  EXPECT_EQ(IFX_SIP_TXN_PROCEEDING, IFX_SIP_TxnGetState(pTxn));
  // The 100 goes out on arrival, before the owner has answered anything, which stops the client
  // from repeating its INVITE.
  ASSERT_EQ(1u, net.sent.size());
  EXPECT_EQ(0u, net.sent[0].sData.find("SIP/2.0 100"));
  net.Receive(Incoming("INVITE"));
  EXPECT_EQ(1u, net.EventsOf("request").size());  // the retransmission is not offered again
  ASSERT_EQ(2u, net.sent.size());
  EXPECT_EQ(net.sent[0].sData, net.sent[1].sData);
  // After this the stored response is the 180, so the next copy of the INVITE is answered with
  // that and no longer with the 100.
  ASSERT_EQ(0, IFX_SIP_TxnRespondWithCode(pTxn, 180));
  net.Receive(Incoming("INVITE"));
  EXPECT_EQ(0u, net.sent.back().sData.find("SIP/2.0 180"));
  IFX_SIP_TxnRelease(&pTxn);
}

TEST(ServerTransaction, InviteFailureIsRetransmittedUntilAckThenConfirmedForT4) {
  FakeNet net;
  net.Receive(Incoming("INVITE"));
  IFX_SIP_Txn* pTxn = OfferedTxn(net);
  // Drops the 100, so that SendTimes lists the 486 and its copies alone.
  net.sent.clear();
  ASSERT_EQ(0, IFX_SIP_TxnRespondWithCode(pTxn, 486));
  EXPECT_EQ(IFX_SIP_TXN_COMPLETED, IFX_SIP_TxnGetState(pTxn));
  net.Advance(11500);
  // The server repeats its failure at doubling gaps up to T2: 500, 1000, 2000, then 4000 twice.
  // This happens over UDP until an ACK comes, as the response may have been lost.
  EXPECT_EQ((std::vector<uint64_t>{0, 500, 1500, 3500, 7500, 11500}), net.SendTimes());
  net.Receive(Incoming("ACK"));
  EXPECT_EQ(IFX_SIP_TXN_CONFIRMED, IFX_SIP_TxnGetState(pTxn));
  EXPECT_TRUE(net.EventsOf("request").size() == 1);  // the ACK stays inside
  // CONFIRMED lasts T4 = 5000 ms from the ACK at 11500. It swallows further copies of the ACK, and
  // the count of six shows that the 486 is no longer repeated.
  net.Advance(4999);
  EXPECT_EQ(6u, net.sent.size());
  EXPECT_EQ(IFX_SIP_TXN_CONFIRMED, IFX_SIP_TxnGetState(pTxn));
  net.Advance(1);
  EXPECT_EQ(IFX_SIP_TXN_TERMINATED, IFX_SIP_TxnGetState(pTxn));
  EXPECT_TRUE(net.EventsOf("error").empty());
  IFX_SIP_TxnRelease(&pTxn);
}

TEST(ServerTransaction, InviteSuccessIsAcceptedAbsorbsCopiesAndHandsItsAckToTheOwner) {
  FakeNet net;
  net.Receive(Incoming("INVITE"));
  IFX_SIP_Txn* pTxn = OfferedTxn(net);
  ASSERT_EQ(0, IFX_SIP_TxnRespondWithCode(pTxn, 200));
  EXPECT_EQ(IFX_SIP_TXN_ACCEPTED, IFX_SIP_TxnGetState(pTxn));
  const size_t uiSent = net.sent.size();
  net.Receive(Incoming("INVITE"));
  EXPECT_EQ(uiSent, net.sent.size());  // the owner retransmits its 2xx itself
  // A second 200 is accepted in this state, since it is how the owner repeats its 2xx. A
  // transaction in COMPLETED refuses a second final answer with -1.
  ASSERT_EQ(0, IFX_SIP_TxnRespondWithCode(pTxn, 200));
  EXPECT_EQ(uiSent + 1, net.sent.size());
  net.Receive(Incoming("ACK"));
  // The ACK of a 2xx is offered like a request, so the owner sees two request events for one call;
  // the ACK of a failure stays inside the transaction.
  ASSERT_EQ(2u, net.EventsOf("request").size());
  EXPECT_EQ("ACK", net.EventsOf("request")[1]->sText);
  net.Advance(32000);  // timer L
  EXPECT_EQ(IFX_SIP_TXN_TERMINATED, IFX_SIP_TxnGetState(pTxn));
  IFX_SIP_TxnRelease(&pTxn);
}

TEST(ServerTransaction, InviteFailureWithoutAckTimesOutAt64T1) {
  FakeNet net;
  net.Receive(Incoming("INVITE"));
  IFX_SIP_Txn* pTxn = OfferedTxn(net);
  IFX_SIP_TxnRespondWithCode(pTxn, 603);
  // The owner sees no error up to 31999 ms although the 603 is being repeated all the while; the
  // missing ACK is reported at 32000.
  net.Advance(31999);
  EXPECT_TRUE(net.EventsOf("error").empty());
  net.Advance(1);
  ASSERT_EQ(1u, net.EventsOf("error").size());
  EXPECT_EQ(IFX_SIP_TXN_ERR_TIMEOUT, net.EventsOf("error")[0]->iValue);
  EXPECT_EQ(IFX_SIP_TXN_TERMINATED, IFX_SIP_TxnGetState(pTxn));
  IFX_SIP_TxnRelease(&pTxn);
}

TEST(ServerTransaction,
     NonInviteAbsorbsRetransmissionsUntilAnsweredThenRepeatsTheAnswerUntilTimerJ) {
  FakeNet net;
  net.Receive(Incoming("MESSAGE"));
  IFX_SIP_Txn* pTxn = OfferedTxn(net);
  // Unlike an INVITE, this request gets no automatic 100: it waits in TRYING, and its copies are
  // dropped silently because there is no response yet to repeat.
  EXPECT_EQ(IFX_SIP_TXN_TRYING, IFX_SIP_TxnGetState(pTxn));
  net.Receive(Incoming("MESSAGE"));
  EXPECT_TRUE(net.sent.empty());
  ASSERT_EQ(0, IFX_SIP_TxnRespondWithCode(pTxn, 200));
  EXPECT_EQ(IFX_SIP_TXN_COMPLETED, IFX_SIP_TxnGetState(pTxn));
  net.Receive(Incoming("MESSAGE"));
  ASSERT_EQ(2u, net.sent.size());
  // The copy is answered from the stored response, byte for byte, without asking the owner again.
  EXPECT_EQ(net.sent[0].sData, net.sent[1].sData);
  EXPECT_EQ(-1, IFX_SIP_TxnRespondWithCode(pTxn, 500));  // one final answer only
  net.Advance(32000);
  EXPECT_EQ(IFX_SIP_TXN_TERMINATED, IFX_SIP_TxnGetState(pTxn));
  IFX_SIP_TxnRelease(&pTxn);
}

// A busy peer's answered requests wait out timer J (64 T1) together on one
// timer: each still absorbs its copies and ends 64 T1 after its own answer,
// however many are waiting and in whatever order they were answered.
TEST(ServerTransaction, AnsweredRequestsLingerOnOneTimerAndEachEndsOnItsOwnTime) {
  FakeNet net;
  constexpr int kRequests = 300;
  // A different branch for each number makes 300 transactions; with the default Via they would all
  // be copies of one.
  auto branch = [](int n) { return "SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKflood" + std::to_string(n); };
  std::vector<IFX_SIP_Txn*> txns;
  for (int n = 0; n < kRequests; ++n) {
    net.Receive(Incoming("MESSAGE", branch(n)));
    txns.push_back(net.EventsOf("request").back()->pTxn);
  }
  // Answered newest first, 100 ms apart: the queue keeps them by due time.
  std::vector<uint64_t> answeredAt(kRequests);
  // Number 299 is answered at 0 and number 0 at 29900, so the order of answers is the reverse of
  // arrival. The clock ends at 30000, just short of the first expiry at 32000, and all 300 are
  // still waiting when the timers are counted.
  for (int n = kRequests - 1; n >= 0; --n) {
    ASSERT_EQ(0, IFX_SIP_TxnRespondWithCode(txns[n], 200));
    answeredAt[n] = net.uiNow;
    net.Advance(100);
  }
  EXPECT_LE(net.LiveTimers(), 1u) << "one timer for all that linger";
  const size_t uiSent = net.sent.size();
  net.Receive(Incoming("MESSAGE", branch(0)));
  EXPECT_EQ(uiSent + 1, net.sent.size()) << "a copy is answered again";
  EXPECT_EQ(static_cast<size_t>(kRequests), net.EventsOf("request").size()) << "and never passed up";
  // Walks in the order of the answers, so the due times rise and the subtraction cannot go below
  // zero: the first step is 32000 - 1 - 30000 = 1999, each later one 99. The copy sent to number 0
  // does not move its end, 61900.
  for (int n = kRequests - 1; n >= 0; --n) {
    const uint64_t uiDue = answeredAt[n] + 32000;
    net.Advance(uiDue - 1 - net.uiNow);
    EXPECT_EQ(IFX_SIP_TXN_COMPLETED, IFX_SIP_TxnGetState(txns[n])) << n;
    net.Advance(1);
    EXPECT_EQ(IFX_SIP_TXN_TERMINATED, IFX_SIP_TxnGetState(txns[n])) << n;
  }
  EXPECT_EQ(0u, net.LiveTimers());
  // The loop takes each handle by reference because the release wants its address. Only after that
  // is the layer's count checked.
  for (IFX_SIP_Txn*& pTxn : txns) IFX_SIP_TxnRelease(&pTxn);
  EXPECT_EQ(0u, IFX_SIP_TxnLayerCount(net.pLayer));
}

TEST(ServerTransaction, RequestNobodyTakesIsAnsweredForTheSender) {
  struct Case {
    int iAnswer;
    bool bCallbacks;
    const char* pStatus;
  };
  // With callbacks in place the owner's -1 becomes a 500; with the callbacks zeroed nobody
  // supports the method and the sender gets a 501. In both cases the layer answers by itself, so
  // there is no owner's handle to release.
  for (const Case& c : {Case{-1, true, "SIP/2.0 500"}, Case{0, false, "SIP/2.0 501"}}) {
    FakeNet net;
    net.iRequestAnswer = c.iAnswer;
    if (!c.bCallbacks) {
      IFX_SIP_MethodCallbacks none{};
      IFX_SIP_TxnLayerSetCallbacks(net.pLayer, 12, &none);
    }
    net.Receive(Incoming("MESSAGE"));
    ASSERT_EQ(1u, net.sent.size());
    EXPECT_EQ(0u, net.sent[0].sData.find(c.pStatus));
  }
}

// A flood of large requests holds bounded memory: once answered, a server
// transaction keeps of its request only what its copies and answers read,
// and still answers every copy alike until its last timer.
TEST(ServerTransaction, AnAnsweredRequestKeepsOnlyWhatItsCopiesAndAnswersRead) {
  for (const auto& [pMethod, iCode] : {std::pair{"OPTIONS", 200}, std::pair{"INVITE", 486}}) {
    SCOPED_TRACE(pMethod);
    FakeNet net;
    // The answer is given inside the callback, so the request has been cut down by the time
    // Receive returns.
    net.bRespondInCallback = true;
    net.iRespondCode = iCode;
    std::string sWire = Incoming(pMethod);
    sWire.insert(sWire.find("Content-Length"), "X-Large: " + std::string(60000, 'a') + "\r\n");
    net.Receive(sWire);
    const std::vector<const FakeNet::Event*> offered = net.EventsOf("request");
    ASSERT_EQ(1u, offered.size());
    const x_IFX_SIP_Message* pKept = IFX_SIP_TxnGetRequest(offered[0]->pTxn);
    ASSERT_NE(nullptr, pKept);
    // The size of this buffer is the check: the X-Large line alone is more than 60000 bytes, so
    // encoding into 2048 succeeds only if it is gone.
    char acKept[2048];
    uint32_t uiKept = 0;
    EXPECT_EQ(
        0, IFX_SIP_MsgEncode(const_cast<x_IFX_SIP_Message*>(pKept), acKept, sizeof acKept, &uiKept))
        << "the large header is kept";
    // Dropping too much would be as wrong as keeping too much, since later answers still have to
    // echo headers such as the Call-ID.
    EXPECT_NE(std::string::npos, std::string(acKept, uiKept).find("Call-ID: in-1"));
    const std::string sAnswer = net.sent.back().sData;
    EXPECT_EQ(0u, sAnswer.find("SIP/2.0 " + std::to_string(iCode))) << sAnswer;
    net.Receive(sWire);
    EXPECT_EQ(sAnswer, net.sent.back().sData) << "a copy gets the same answer";
    // 32000 ms ends both kinds, the OPTIONS by its wait for copies and the unacknowledged INVITE
    // by its timeout.
    net.Advance(64 * 500);
    EXPECT_EQ(0u, IFX_SIP_TxnLayerCount(net.pLayer));
  }
}

// A request turned away without a transaction (a call beyond the room) is
// remembered so that its copies are answered alike, and forgotten 32 s on
// as the transactions of its time end: a line at rest holds none of it.
TEST(ServerTransaction, ARefusalIsAnsweredAlikeThenForgottenWithTheTransactionsOfItsTime) {
  FakeNet net;
  net.iAdmitVerdict = 486;
  const std::string sInvite = Incoming("INVITE");
  net.Receive(sInvite);
  ASSERT_EQ(1u, net.sent.size());
  EXPECT_EQ(0u, net.sent[0].sData.find("SIP/2.0 486 ")) << net.sent[0].sData;
  EXPECT_NE(std::string::npos, net.sent[0].sData.find("Retry-After: 5"));
  // A fresh decision would now let the call in, so an identical 486 can only come from what was
  // remembered. Taking the copy would give the caller a refusal and a call for one INVITE.
  net.iAdmitVerdict = 0;
  net.Receive(sInvite);  // a copy, though the request would now be taken
  ASSERT_EQ(2u, net.sent.size());
  EXPECT_EQ(net.sent[0].sData, net.sent[1].sData);
  EXPECT_TRUE(net.EventsOf("request").empty());
  EXPECT_EQ(1u, IFX_SIP_TxnLayerRefusals(net.pLayer));
  EXPECT_EQ(0u, net.LiveTimers()) << "a refusal holds no timer";
  net.bRespondInCallback = true;  // an OPTIONS answered at once lingers 64 x T1
  // The other branch makes this a new transaction. A refusal has no timer of its own, so something
  // must end for it to be dropped: this OPTIONS, answered at once, ends 32000 ms later and the
  // refusal goes with it.
  net.Receive(Incoming("OPTIONS", "SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKpeer2"));
  net.Advance(32000);
  EXPECT_EQ(0u, IFX_SIP_TxnLayerRefusals(net.pLayer));
  EXPECT_EQ(0u, IFX_SIP_TxnLayerCount(net.pLayer));
  IFX_SIP_Txn* pOptions = net.EventsOf("request")[0]->pTxn;
  IFX_SIP_TxnRelease(&pOptions);
}

TEST(ServerTransaction, ResponsesCarryOneToTagAndEchoTheRequest) {
  FakeNet net;
  net.Receive(Incoming("INVITE"));
  // The sends are now 100, 180 and 486 in that order, which is how the three messages below are
  // picked.
  IFX_SIP_Txn* pTxn = OfferedTxn(net);
  IFX_SIP_TxnRespondWithCode(pTxn, 180);
  IFX_SIP_TxnRespondWithCode(pTxn, 486);
  osip_message_t* pTrying = Parse(net.sent[0].sData);
  osip_message_t* pRinging = Parse(net.sent[1].sData);
  osip_message_t* pBusy = Parse(net.sent[2].sData);
  osip_generic_param_t* pTag = nullptr;
  // The 100 has no To tag. The 180 brings the first one and the 486 must repeat it, because a
  // client would take a new tag for a different dialog.
  EXPECT_NE(0, ToTag(pTrying->to, &pTag));
  ASSERT_EQ(0, ToTag(pRinging->to, &pTag));
  // Copied into a string because pTag is pointed at the tag of another message next.
  const std::string sTag = pTag->gvalue;
  ASSERT_EQ(0, ToTag(pBusy->to, &pTag));
  EXPECT_EQ(sTag, pTag->gvalue);
  EXPECT_STREQ("in-1", pBusy->call_id->number);
  EXPECT_STREQ("INVITE", pBusy->cseq->method);
  osip_message_free(pTrying);
  osip_message_free(pRinging);
  osip_message_free(pBusy);
  IFX_SIP_TxnRelease(&pTxn);
}

// A request the kit cannot take is answered where the answer can be routed,
// never passed on and never dropped silently, with a reason phrase naming
// the fault and whichever of From, To, Call-ID and CSeq read soundly, so
// that its sender can pair it (RFC 3261 8.2.6, 21.4.1); what cannot be
// answered (no readable Via) is dropped.
TEST(ServerTransaction, RefusedRequestsAreAnsweredWhereTheAnswerCanBeRouted) {
  const std::string sGood = Incoming("MESSAGE");
  // Text that is not in the message makes find return npos, and erase then throws, so a case with
  // a typing error fails loudly instead of testing an unchanged request. The replace in the next
  // helper does the same.
  auto without = [&](const std::string& sLine) {
    std::string s = sGood;
    return s.erase(s.find(sLine), sLine.size());
  };
  auto with = [](const std::string& sFrom, const std::string& sTo,
                 std::string s = Incoming("MESSAGE")) {
    return s.replace(s.find(sFrom), sFrom.size(), sTo);
  };
  // Each case spoils one thing. The version is matched together with the following Via so that the
  // request line changes and not the Via, which also contains SIP/2.0. CSeq 4294967296 is 2 to the
  // power of 32, one more than fits in 32 bits. The null cases are those with no usable route, and
  // ACKs and responses, which are not answered in SIP.
  const struct {
    const char* pWhat;
    std::string sWire;
    const char* pStatus;  // null: dropped
  } cases[] = {
      {"no Call-ID", without("Call-ID: in-1\r\n"), "SIP/2.0 400 Missing Call-ID Header Field\r\n"},
      {"no From", without("From: <sip:bob@example.org>;tag=b1\r\n"),
       "SIP/2.0 400 Missing From Header Field\r\n"},
      {"no To", without("To: <sip:me@example.org>\r\n"), "SIP/2.0 400 Missing To Header Field\r\n"},
      {"no CSeq", without("CSeq: 3 MESSAGE\r\n"), "SIP/2.0 400 Missing CSeq Header Field\r\n"},
      {"CSeq of another method", with("CSeq: 3 MESSAGE", "CSeq: 3 INFO"),
       "SIP/2.0 400 CSeq Method Does Not Match\r\n"},
      {"version 3.0", with("SIP/2.0\r\nVia", "SIP/3.0\r\nVia"), "SIP/2.0 505 "},
      {"CSeq beyond 32 bits", with("CSeq: 3", "CSeq: 4294967296"),
       "SIP/2.0 400 Bad CSeq Header Field\r\n"},
      {"Expires no number", with("Max-Forwards: 70", "Expires: soon"),
       "SIP/2.0 400 Bad Expires Header Field\r\n"},
      {"INVITE with a bad Max-Forwards",
       with("Max-Forwards: 70", "Max-Forwards: x", Incoming("INVITE")),
       "SIP/2.0 400 Bad Max-Forwards Header Field\r\n"},
      {"CSeq without a number", with("CSeq: 3", "CSeq: one"),
       "SIP/2.0 400 Bad CSeq Header Field\r\n"},
      {"Max-Forwards without a number", with("Max-Forwards: 70", "Max-Forwards: seventy"),
       "SIP/2.0 400 Bad Max-Forwards Header Field\r\n"},
      {"a To left open", with("To: <sip:me@example.org>", "To: <sip:me@example.org"),
       "SIP/2.0 400 Bad To Header Field\r\n"},
      {"a display name left open",
       with("To: <sip:me@example.org>", "To: \"Me <sip:me@example.org>"),
       "SIP/2.0 400 Bad To Header Field\r\n"},
      {"a header without its colon", with("Max-Forwards: 70", "Max-Forwards: 70\r\nX-Soak a"),
       "SIP/2.0 400 Malformed Header Line\r\n"},
      {"a second Via without its host",
       with("Max-Forwards: 70", "Max-Forwards: 70\r\nVia: SIP/2.0/UDP"), nullptr},
      {"no Via", without("Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKpeer1\r\n"), nullptr},
      {"an ACK", with("MESSAGE sip", "ACK sip"), nullptr},
      {"a response", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKx\r\n\r\n",
       nullptr},
  };
  for (const auto& c : cases) {
    FakeNet net;
    net.Receive(c.sWire);
    EXPECT_TRUE(net.EventsOf("request").empty()) << c.pWhat;
    if (c.pStatus == nullptr) {
      EXPECT_TRUE(net.sent.empty()) << c.pWhat;
      continue;
    }
    ASSERT_FALSE(net.sent.empty()) << c.pWhat;
    const std::string sAnswer = net.sent.back().sData;
    EXPECT_EQ(0u, sAnswer.find(c.pStatus)) << c.pWhat << "\n" << sAnswer;
    EXPECT_NE(std::string::npos, sAnswer.find("branch=z9hG4bKpeer1")) << c.pWhat;
    // When the request had a From, a missing echo leaves npos and fails. When it had none, 1 is
    // added to npos, which wraps round to 0, and the check passes.
    EXPECT_NE(std::string::npos, sAnswer.find("\r\nFrom: <sip:bob@example.org>;tag=b1\r\n") +
                                     (c.sWire.find("From: ") == std::string::npos))
        << c.pWhat << ": a From that reads soundly is echoed";
    // The Via names port 5080 and asks for no rport, so that is where the answer goes.
    EXPECT_EQ(5080, net.sent.back().to.usPort) << c.pWhat;
    const size_t uiSent = net.sent.size();
    net.Receive(c.sWire);  // a retransmission gets the same answer
    ASSERT_EQ(uiSent + 1, net.sent.size()) << c.pWhat;
    EXPECT_EQ(sAnswer, net.sent.back().sData) << c.pWhat;
    net.Advance(32000);  // and the transaction nobody owns ends by itself
  }
}

// A CANCEL shares its INVITE's branch and goes where the INVITE went; the two
// transactions still take only their own responses.
TEST(Cancel, ClientCancelSharesTheInviteBranchAndEachTakesItsOwnResponse) {
  FakeNet net;
  // Lookups stay open until Deliver is called. It is called once, for the INVITE, so the CANCEL
  // can leave later only if it reuses the INVITE's address and does not look up example.org again.
  net.bResolveLater = true;
  net.resolved = {FakeNet::Addr("10.0.0.8", 5060)};
  ClientTxn invite(net, "INVITE", "sip:bob@example.org");
  net.Deliver();
  IFX_SIP_Txn* pCancel = nullptr;
  IFX_SIP_TxnCreate(net.pLayer, nullptr, &pCancel);
  // The refusal leaves pCancel usable, and the same handle succeeds once the 180 has arrived.
  EXPECT_EQ(-1, IFX_SIP_TxnSendCancel(invite.pTxn,
                                      pCancel));  // nothing heard yet: it could overtake the INVITE
  ASSERT_EQ(1u, net.sent.size());
  const std::string sInvite = net.sent[0].sData;
  net.Receive(ResponseTo(sInvite, 180));
  ASSERT_EQ(0, IFX_SIP_TxnSendCancel(invite.pTxn, pCancel));
  ASSERT_EQ(2u, net.sent.size());
  const std::string sCancel = net.sent[1].sData;
  EXPECT_STREQ("10.0.0.8", net.sent[1].to.acAddress);
  EXPECT_EQ(0u, sCancel.find("CANCEL sip:bob@example.org SIP/2.0"));
  osip_message_t* pCancelMsg = Parse(sCancel);
  osip_message_t* pInviteMsg = Parse(sInvite);
  char* pCancelVia = nullptr;
  char* pInviteVia = nullptr;
  osip_via_t* pVia = nullptr;
  osip_message_get_via(pCancelMsg, 0, &pVia);
  osip_via_to_str(pVia, &pCancelVia);
  osip_message_get_via(pInviteMsg, 0, &pVia);
  osip_via_to_str(pVia, &pInviteVia);
  // The whole Via is compared and not just the branch, because a server finds the INVITE to cancel
  // by the sender's address in it as well.
  EXPECT_STREQ(pInviteVia, pCancelVia);
  EXPECT_STREQ("CANCEL", pCancelMsg->cseq->method);
  EXPECT_STREQ(pInviteMsg->cseq->number, pCancelMsg->cseq->number);
  osip_free(pCancelVia);
  osip_free(pInviteVia);
  osip_message_free(pCancelMsg);
  osip_message_free(pInviteMsg);
  // Both transactions have this branch, so the CSeq method alone decides: CANCEL completes one and
  // leaves the INVITE in PROCEEDING.
  net.Receive(ResponseTo(sCancel, 200, "CANCEL"));
  EXPECT_EQ(IFX_SIP_TXN_COMPLETED, IFX_SIP_TxnGetState(pCancel));
  EXPECT_EQ(IFX_SIP_TXN_PROCEEDING, invite.State());
  // The CANCEL's 200 does not end the call. The INVITE still gets its own 487 and acknowledges it
  // like any other failure.
  net.Receive(ResponseTo(sInvite, 487));
  EXPECT_EQ(IFX_SIP_TXN_COMPLETED, invite.State());
  EXPECT_EQ(0u, net.sent.back().sData.find("ACK "));
  IFX_SIP_TxnRelease(&pCancel);
}

TEST(Cancel, ReceivedCancelNamesItsInviteServerTransaction) {
  FakeNet net;
  net.Receive(Incoming("INVITE"));
  IFX_SIP_Txn* pInvite = OfferedTxn(net);
  // Same branch as the INVITE but port 5099 instead of 5080. It is a transaction of its own that
  // cancels nothing, or one sender could end the call of another by reusing a branch.
  const std::string sOtherSender = "SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bKpeer1";
  for (const std::string& sVia :
       {sOtherSender, std::string("SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKpeer1")}) {
    net.Receive(Incoming("CANCEL", sVia));
    IFX_SIP_Txn* pCancel = OfferedTxn(net);
    ASSERT_NE(pInvite, pCancel);
    EXPECT_EQ(sVia == sOtherSender ? nullptr : pInvite, IFX_SIP_TxnFindCancelled(pCancel)) << sVia;
    IFX_SIP_TxnRespondWithCode(pCancel, 200);
    IFX_SIP_TxnRelease(&pCancel);
  }
  // Asking about an INVITE gives null: the lookup leads from a CANCEL to its INVITE and not back.
  EXPECT_EQ(nullptr, IFX_SIP_TxnFindCancelled(pInvite));
  IFX_SIP_TxnRelease(&pInvite);
}


// Each kind of transaction as its owner meets it over one transport; the
// owner holds every transaction it was handed and lets go of none.
struct Transport {
  uint8_t ucTransport;
  const char* pVia;        // a peer's top Via
  const char* pUriSuffix;  // what our requests' Request-URIs carry
};

// Returned as a list of one, so that a case with a CANCEL can add a second handle to it.
std::vector<IFX_SIP_Txn*> HeldClient(FakeNet& net, const Transport& t, const char* pMethod) {
  IFX_SIP_Txn* pTxn = nullptr;
  IFX_SIP_TxnCreate(net.pLayer, nullptr, &pTxn);
  x_IFX_SIP_Message* pRequest =
      FakeNet::Message(Request(pMethod, std::string("sip:bob@127.0.0.1:5080") + t.pUriSuffix));
  if (IFX_SIP_TxnSendRequest(pTxn, pRequest) != 0) IFX_SIP_MsgRelease(&pRequest);
  return {pTxn};
}

// uiSent is the index in net.sent of the request to answer. The response comes in over the
// transport under test, not over the default one.
void Answer(FakeNet& net, const Transport& t, size_t uiSent, int iCode,
            const std::string& sCseqMethod = "") {
  net.Receive(ResponseTo(net.sent[uiSent].sData, iCode, sCseqMethod), "127.0.0.1", 5080,
              t.ucTransport);
}

IFX_SIP_Txn* Offered(FakeNet& net, const Transport& t, const char* pMethod) {
  net.Receive(Incoming(pMethod, t.pVia), "127.0.0.1", 5080, t.ucTransport);
  return OfferedTxn(net);
}

// Runs one kind of transaction up to its last message without moving the clock, and returns every
// handle the owner holds. Waiting out the timers is left to the test.
struct HeldCase {
  const char* pWhat;
  std::vector<IFX_SIP_Txn*> (*pfnRun)(FakeNet&, const Transport&);
};

const HeldCase kHeldCases[] = {
    {"non-INVITE server, answered",
     [](FakeNet& net, const Transport& t) {
       IFX_SIP_Txn* pTxn = Offered(net, t, "MESSAGE");
       IFX_SIP_TxnRespondWithCode(pTxn, 200);
       return std::vector<IFX_SIP_Txn*>{pTxn};
     }},
    {"INVITE server, accepted",
     [](FakeNet& net, const Transport& t) {
       IFX_SIP_Txn* pTxn = Offered(net, t, "INVITE");
       IFX_SIP_TxnRespondWithCode(pTxn, 200);
       return std::vector<IFX_SIP_Txn*>{pTxn};
     }},
    {"INVITE server, failure acknowledged",
     [](FakeNet& net, const Transport& t) {
       IFX_SIP_Txn* pTxn = Offered(net, t, "INVITE");
       // Over UDP the ACK leads to CONFIRMED, which ends after T4. The next case leaves the ACK
       // out and so ends by the timeout at 64 x T1.
       IFX_SIP_TxnRespondWithCode(pTxn, 486);
       net.Receive(Incoming("ACK", t.pVia), "127.0.0.1", 5080, t.ucTransport);
       return std::vector<IFX_SIP_Txn*>{pTxn};
     }},
    {"INVITE server, failure never acknowledged",
     [](FakeNet& net, const Transport& t) {
       IFX_SIP_Txn* pTxn = Offered(net, t, "INVITE");
       IFX_SIP_TxnRespondWithCode(pTxn, 486);
       return std::vector<IFX_SIP_Txn*>{pTxn};
     }},
    {"INVITE server, cancelled",
     [](FakeNet& net, const Transport& t) {
       // The CANCEL has its own 200 and the INVITE its 487. The ACK that follows belongs to the
       // INVITE, though all three requests share a branch. Two handles are returned, so two
       // endings are expected.
       IFX_SIP_Txn* pInvite = Offered(net, t, "INVITE");
       IFX_SIP_Txn* pCancel = Offered(net, t, "CANCEL");
       EXPECT_EQ(pInvite, IFX_SIP_TxnFindCancelled(pCancel));
       IFX_SIP_TxnRespondWithCode(pCancel, 200);
       IFX_SIP_TxnRespondWithCode(pInvite, 487);
       net.Receive(Incoming("ACK", t.pVia), "127.0.0.1", 5080, t.ucTransport);
       return std::vector<IFX_SIP_Txn*>{pInvite, pCancel};
     }},
    {"non-INVITE client, answered",
     [](FakeNet& net, const Transport& t) {
       std::vector<IFX_SIP_Txn*> held = HeldClient(net, t, "MESSAGE");
       Answer(net, t, 0, 202);
       return held;
     }},
    {"non-INVITE client, never answered",
     [](FakeNet& net, const Transport& t) { return HeldClient(net, t, "OPTIONS"); }},
    {"INVITE client, accepted",
     [](FakeNet& net, const Transport& t) {
       std::vector<IFX_SIP_Txn*> held = HeldClient(net, t, "INVITE");
       Answer(net, t, 0, 200);
       return held;
     }},
    {"INVITE client, refused",
     [](FakeNet& net, const Transport& t) {
       std::vector<IFX_SIP_Txn*> held = HeldClient(net, t, "INVITE");
       Answer(net, t, 0, 603);
       return held;
     }},
    {"INVITE client, cancelled",
     [](FakeNet& net, const Transport& t) {
       std::vector<IFX_SIP_Txn*> held = HeldClient(net, t, "INVITE");
       Answer(net, t, 0, 180);
       IFX_SIP_Txn* pCancel = nullptr;
       IFX_SIP_TxnCreate(net.pLayer, nullptr, &pCancel);
       EXPECT_EQ(0, IFX_SIP_TxnSendCancel(held[0], pCancel));
       held.push_back(pCancel);
       // The CANCEL was the last thing sent, so its index is size - 1, while the INVITE stays at
       // 0. The 487 has to come after it, as the ACK it triggers would take the last place.
       Answer(net, t, net.sent.size() - 1, 200, "CANCEL");
       Answer(net, t, 0, 487);
       return held;
     }},
};

// RFC 3261 17: a transaction is over when its last timer (J, L, I, H, K, F,
// M, D, or none over TCP) ends. It leaves the live count then, whoever
// still holds it, and its holder hears once that it is over; once let go
// of, nothing of it is left.
TEST(TransactionEnd, EveryKindLeavesTheLiveCountWhenItsLastTimerEndsThoughItsOwnerHoldsIt) {
  const Transport kTransports[] = {
      {IFX_SIP_UDP, "SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKpeer1", ""},
      {IFX_SIP_TCP, "SIP/2.0/TCP 127.0.0.1:5080;branch=z9hG4bKpeer1", ";transport=tcp"},
  };
  for (const Transport& transport : kTransports) {
    for (const HeldCase& kind : kHeldCases) {
      SCOPED_TRACE(std::string(kind.pWhat) + (transport.ucTransport == IFX_SIP_TCP ? ", TCP" : ", UDP"));
      FakeNet net;
      std::vector<IFX_SIP_Txn*> held = kind.pfnRun(net, transport);
      for (IFX_SIP_Txn* pTxn : held) ASSERT_NE(nullptr, pTxn);
      // Over TCP some transactions have already ended here and count as held instead of live, so
      // it is the sum that must match, whichever side each one is on.
      EXPECT_EQ(held.size(), IFX_SIP_TxnLayerCount(net.pLayer) + IFX_SIP_TxnLayerHeld(net.pLayer));
      // The clock starts at 0 and ends at 64000, so a timer started during the first 32000 ms has
      // also run out.
      net.Advance(64 * 500 + 32000);  // beyond the longest timer: 64 x T1, or timer D
      EXPECT_EQ(0u, IFX_SIP_TxnLayerCount(net.pLayer));
      EXPECT_EQ(held.size(), IFX_SIP_TxnLayerHeld(net.pLayer));
      EXPECT_EQ(0u, net.LiveTimers());
      const std::vector<const FakeNet::Event*> ended = net.EventsOf("ended");
      ASSERT_EQ(held.size(), ended.size()) << "each holder hears the end once";
      // The endings may come in another order than the handles, so each handle is searched for.
      // With the equal counts checked above, that rules out one ending reported twice and another
      // missed.
      for (size_t i = 0; i < held.size(); ++i)
        EXPECT_NE(ended.end(), std::find_if(ended.begin(), ended.end(), [&](const auto* pEvent) {
                    return pEvent->pTxn == held[i];
                  }));
      // Releasing is what empties the held count; the end of the timers emptied just the live one.
      for (IFX_SIP_Txn*& pTxn : held) IFX_SIP_TxnRelease(&pTxn);
      EXPECT_EQ(0u, IFX_SIP_TxnLayerHeld(net.pLayer));
    }
  }
}

// A holder that lets go of an ended transaction while a callback further
// up still uses it (IFX_SIP_TxnDetach) leaves nothing behind either: the
// layer frees it from its own timers a moment later.
TEST(TransactionEnd, AnEndedTransactionHandedBackWithoutFreeingGoesAMomentLater) {
  FakeNet net;
  // Over TCP a final answer leaves no copies to wait for, so the transaction is over inside the
  // respond call itself, while the owner's code may still be using it.
  net.Receive(Incoming("OPTIONS", "SIP/2.0/TCP 127.0.0.1:5080;branch=z9hG4bKpeer1"), "127.0.0.1",
              5080, IFX_SIP_TCP);
  IFX_SIP_Txn* pTxn = OfferedTxn(net);
  ASSERT_EQ(0, IFX_SIP_TxnRespondWithCode(pTxn, 200));
  EXPECT_EQ(IFX_SIP_TXN_TERMINATED, IFX_SIP_TxnGetState(pTxn));
  EXPECT_TRUE(net.EventsOf("ended").empty()) << "never inside the answer that ended it";
  // Detach takes the handle by value and frees nothing yet, which is why the held count is still 1
  // right after it. The handle must not be used again once the clock has moved.
  IFX_SIP_TxnDetach(pTxn);
  EXPECT_EQ(1u, IFX_SIP_TxnLayerHeld(net.pLayer));
  // One millisecond is enough for the layer's own timer to run, outside any callback that might
  // still use the transaction.
  net.Advance(1);
  EXPECT_EQ(0u, IFX_SIP_TxnLayerHeld(net.pLayer));
  EXPECT_EQ(0u, IFX_SIP_TxnLayerCount(net.pLayer));
  EXPECT_TRUE(net.EventsOf("ended").empty()) << "a transaction handed back hears nothing";
}

}  // namespace
