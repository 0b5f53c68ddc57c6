// Dialogs of the kit: what each side keeps from the opening exchange, the
// requests it builds inside the dialog, the order of received requests, and
// finding a dialog again for a received message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ifx_sip_dialog.h"

namespace {

// Feeds literal SIP texts through the kit's decoder and checks the dialogs made from them. An
// INVITE, alone for the receiving side or with a response for the sending side, goes into a dialog
// in the fixture's set. The tests then read the dialog through its accessors, or build a request
// from it and read that request's headers. Several tests make further messages by cutting or
// replacing pieces of the same INVITE text. Decoded and built messages belong to the fixture,
// which releases them after the test and then destroys the set.
x_IFX_SIP_Message* Decode(const std::string& sText) {
  x_IFX_SIP_Message* pMsg = nullptr;
  EXPECT_EQ(IFX_SIP_MsgAlloc(&pMsg), 0);
  EXPECT_EQ(IFX_SIP_MsgDecode(pMsg, sText.data(), static_cast<uint32_t>(sText.size())), 0) << sText;
  return pMsg;
}

// Both sides' dialogs start from this text, and tests find and replace parts of it by exact
// spelling and length, such as the 14 characters of "CSeq: 7 INVITE". A changed number, tag or
// header order here must be followed there. The To has no tag, as in a request that opens a
// dialog.
const char kInvite[] =
    "INVITE sip:bob@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKa1\r\n"
    "Record-Route: <sip:p2.example.com;lr>\r\n"
    "Record-Route: <sip:p1.example.com;lr>\r\n"
    "From: \"Alice\" <sip:alice@example.com>;tag=al1\r\n"
    "To: <sip:bob@example.com>\r\n"
    "Call-ID: c1@10.0.0.1\r\n"
    "CSeq: 7 INVITE\r\n"
    "Contact: <sip:alice@10.0.0.1:5060>\r\n"
    "Max-Forwards: 70\r\n"
    "Content-Length: 0\r\n\r\n";

// Answers kInvite: Via branch, From tag, Call-ID and CSeq repeat it, so the two can be paired. An
// empty pcToTag leaves the tag parameter out altogether. pcRecordRoute is pasted in as it stands,
// so it must be empty or whole header lines with their line ends; neither pointer may be null.
std::string Response(int iCode, const char* pcToTag, const char* pcRecordRoute) {
  return std::string("SIP/2.0 ") + std::to_string(iCode) +
         " X\r\n"
         "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKa1\r\n" +
         pcRecordRoute +
         "From: \"Alice\" <sip:alice@example.com>;tag=al1\r\n"
         "To: <sip:bob@example.com>" +
         (*pcToTag != '\0' ? std::string(";tag=") + pcToTag : "") +
         "\r\n"
         "Call-ID: c1@10.0.0.1\r\n"
         "CSeq: 7 INVITE\r\n"
         "Contact: <sip:bob@10.0.0.2:5062>\r\n"
         "Content-Length: 0\r\n\r\n";
}

// The same two routes in the same order as in kInvite, so the two sides can be compared: the
// sender's first route is p1, the receiver's is p2.
const char kTwoRoutes[] =
    "Record-Route: <sip:p2.example.com;lr>\r\nRecord-Route: <sip:p1.example.com;lr>\r\n";

// Counts n from 1, unlike the dialog's route index, which starts at 0. A missing header and a
// value that cannot be read both give an empty string, so a comparison with the expected text
// fails with a readable message.
std::string HeaderOf(const x_IFX_SIP_Message* pMsg, int32_t iId, uint32_t n = 1) {
  x_IFX_SIP_Header xHeader{};
  char acValue[512] = {};
  if (IFX_SIP_GetHeader(pMsg, iId, n, &xHeader) != 0 ||
      IFX_SIP_HdrGetValue(&xHeader, acValue, sizeof acValue) != 0)
    return std::string();
  return acValue;
}

// The result code is not looked at; the zeroed buffer gives an empty string if the call writes
// nothing.
std::string RequestUri(const x_IFX_SIP_Message* pMsg) {
  char acUri[256] = {};
  IFX_SIP_MsgGetRequestUri(pMsg, acUri, sizeof acUri);
  return acUri;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(IFX_SIP_DialogSetCreate(&m_pSet), 0); }
  void TearDown() override {
    // The release gets the address of the loop's copy, so the entries in the vector keep their old
    // values and must not be used after this loop.
    for (x_IFX_SIP_Message* pMsg : m_messages) IFX_SIP_MsgRelease(&pMsg);
    IFX_SIP_DialogSetDestroy(&m_pSet);
  }
  // Takes over the message until TearDown and hands it back, so a Decode can be wrapped right
  // inside a call. Pass each message once, or it would be released twice.
  x_IFX_SIP_Message* Keep(x_IFX_SIP_Message* pMsg) {
    m_messages.push_back(pMsg);
    return pMsg;
  }
  IFX_SIP_DialogSet* m_pSet = nullptr;
  std::vector<x_IFX_SIP_Message*> m_messages;
};

TEST_F(DialogTest, SenderKeepsTagsRouteSetInReverseAndTheRemoteTarget) {
  x_IFX_SIP_Message* pInvite = Keep(Decode(kInvite));
  IFX_SIP_Dialog* pDialog = nullptr;
  ASSERT_EQ(IFX_SIP_DialogCreateUac(m_pSet, pInvite, Keep(Decode(Response(200, "bb1", kTwoRoutes))),
                                    nullptr, &pDialog),
            0);
  EXPECT_FALSE(IFX_SIP_DialogIsEarly(pDialog));
  EXPECT_STREQ(IFX_SIP_DialogCallId(pDialog), "c1@10.0.0.1");
  EXPECT_STREQ(IFX_SIP_DialogLocalTag(pDialog), "al1");
  EXPECT_STREQ(IFX_SIP_DialogRemoteTag(pDialog), "bb1");
  EXPECT_STREQ(IFX_SIP_DialogRemoteTarget(pDialog), "sip:bob@10.0.0.2:5062");
  ASSERT_EQ(IFX_SIP_DialogRouteCount(pDialog), 2u);
  EXPECT_STREQ(IFX_SIP_DialogRoute(pDialog, 0), "<sip:p1.example.com;lr>");
  EXPECT_EQ(IFX_SIP_DialogLocalCSeq(pDialog), 7u);

  x_IFX_SIP_Message* pBye = nullptr;
  // Number 0 takes the next one of the dialog: the INVITE had 7, so the BYE gets 8 and the count
  // stays there.
  ASSERT_EQ(IFX_SIP_DialogBuildRequest(pDialog, "BYE", 0, &pBye), 0);
  Keep(pBye);
  EXPECT_EQ(RequestUri(pBye), "sip:bob@10.0.0.2:5062");
  EXPECT_EQ(HeaderOf(pBye, IFX_SIP_HDR_ROUTE, 1), "<sip:p1.example.com;lr>");
  EXPECT_EQ(HeaderOf(pBye, IFX_SIP_HDR_ROUTE, 2), "<sip:p2.example.com;lr>");
  EXPECT_EQ(HeaderOf(pBye, IFX_SIP_HDR_FROM), "\"Alice\" <sip:alice@example.com>;tag=al1");
  EXPECT_EQ(HeaderOf(pBye, IFX_SIP_HDR_TO), "<sip:bob@example.com>;tag=bb1");
  EXPECT_EQ(HeaderOf(pBye, IFX_SIP_HDR_CSEQ), "8 BYE");
  x_IFX_SIP_Message* pAck = nullptr;
  // An ACK belongs to its INVITE, so it is given that request's number, 7, instead of 0.
  ASSERT_EQ(IFX_SIP_DialogBuildRequest(pDialog, "ACK", 7, &pAck), 0);
  Keep(pAck);
  EXPECT_EQ(HeaderOf(pAck, IFX_SIP_HDR_CSEQ), "7 ACK");
  EXPECT_EQ(IFX_SIP_DialogLocalCSeq(pDialog), 8u);  // the ACK takes no number of its own
}

TEST_F(DialogTest, ReceiverKeepsRouteSetInOrderAndOrdersRequestsByCSeq) {
  x_IFX_SIP_Message* pInvite = Keep(Decode(kInvite));
  IFX_SIP_Dialog* pDialog = nullptr;
  // The 0 leaves the dialog early, as the next check shows; the tag "bb1" is the receiver's own,
  // which the INVITE could not carry.
  ASSERT_EQ(IFX_SIP_DialogCreateUas(m_pSet, pInvite, "bb1", 0, nullptr, &pDialog), 0);
  EXPECT_TRUE(IFX_SIP_DialogIsEarly(pDialog));
  EXPECT_STREQ(IFX_SIP_DialogRoute(pDialog, 0), "<sip:p2.example.com;lr>");
  EXPECT_STREQ(IFX_SIP_DialogRemoteTarget(pDialog), "sip:alice@10.0.0.1:5060");
  EXPECT_EQ(IFX_SIP_DialogRemoteCSeq(pDialog), 7u);

  x_IFX_SIP_Message* pBye = nullptr;
  ASSERT_EQ(IFX_SIP_DialogBuildRequest(pDialog, "BYE", 0, &pBye), 0);
  Keep(pBye);
  // From and To change places against the INVITE, since the receiver is now the one sending.
  EXPECT_EQ(HeaderOf(pBye, IFX_SIP_HDR_FROM), "<sip:bob@example.com>;tag=bb1");
  EXPECT_EQ(HeaderOf(pBye, IFX_SIP_HDR_TO), "\"Alice\" <sip:alice@example.com>;tag=al1");
  EXPECT_EQ(RequestUri(pBye), "sip:alice@10.0.0.1:5060");

  // The peer's requests come with rising numbers; a lower one is refused,
  // ACK and CANCEL carry their INVITE's number and pass.
  struct Case {
    const char* pcCSeq;
    int iExpected;
  } cases[] = {{"8 UPDATE", 0}, {"8 INFO", -1}, {"5 BYE", -1}, {"7 ACK", 0}, {"9 BYE", 0}};
  // The cases share one dialog, so their order matters. From 7, UPDATE raises the number to 8;
  // INFO with 8 again is refused, as an equal number is not a rise; BYE with 5 is refused; ACK
  // with 7 passes although it is below 8; BYE with 9 is taken.
  for (const Case& c : cases) {
    std::string sText = std::string(kInvite);
    sText.replace(sText.find("CSeq: 7 INVITE"), 14, std::string("CSeq: ") + c.pcCSeq);
    std::string sMethod = std::string(c.pcCSeq).substr(std::string(c.pcCSeq).find(' ') + 1);
    // The first 6 characters are the request line's "INVITE"; its method has to agree with the one
    // in CSeq.
    sText.replace(0, 6, sMethod);
    EXPECT_EQ(IFX_SIP_DialogAcceptRequest(pDialog, Keep(Decode(sText))), c.iExpected) << c.pcCSeq;
  }
  EXPECT_EQ(IFX_SIP_DialogRemoteCSeq(pDialog), 9u);
}

TEST_F(DialogTest, StrictFirstRouteBecomesTheRequestUri) {
  x_IFX_SIP_Message* pInvite = Keep(Decode(kInvite));
  IFX_SIP_Dialog* pDialog = nullptr;
  // This route has no lr parameter, which marks a strict router: it expects its own address in the
  // Request-URI. The remote target then moves to the end of the Route list, or it would be lost.
  ASSERT_EQ(IFX_SIP_DialogCreateUac(
                m_pSet, pInvite,
                Keep(Decode(Response(200, "bb1", "Record-Route: <sip:old.example.com>\r\n"))),
                nullptr, &pDialog),
            0);
  x_IFX_SIP_Message* pBye = nullptr;
  ASSERT_EQ(IFX_SIP_DialogBuildRequest(pDialog, "BYE", 0, &pBye), 0);
  Keep(pBye);
  EXPECT_EQ(RequestUri(pBye), "sip:old.example.com");
  EXPECT_EQ(HeaderOf(pBye, IFX_SIP_HDR_ROUTE, 1), "<sip:bob@10.0.0.2:5062>");
  // One route came in and one goes out: the strict router's entry left the list when the target
  // joined it.
  EXPECT_EQ(IFX_SIP_HeaderCount(pBye, IFX_SIP_HDR_ROUTE), 1u);
}

TEST_F(DialogTest, EarlyDialogIsConfirmedWithTheRouteSetOfThe2xx) {
  x_IFX_SIP_Message* pInvite = Keep(Decode(kInvite));
  IFX_SIP_Dialog* pDialog = nullptr;
  ASSERT_EQ(IFX_SIP_DialogCreateUac(m_pSet, pInvite, Keep(Decode(Response(183, "bb1", ""))),
                                    nullptr, &pDialog),
            0);
  EXPECT_TRUE(IFX_SIP_DialogIsEarly(pDialog));
  EXPECT_EQ(IFX_SIP_DialogRouteCount(pDialog), 0u);
  // The 200 carries the same To tag as the 183, so it confirms this dialog. Its two routes replace
  // the empty set learned from the 183.
  ASSERT_EQ(IFX_SIP_DialogConfirm(pDialog, Keep(Decode(Response(200, "bb1", kTwoRoutes)))), 0);
  EXPECT_FALSE(IFX_SIP_DialogIsEarly(pDialog));
  EXPECT_EQ(IFX_SIP_DialogRouteCount(pDialog), 2u);
}

TEST_F(DialogTest, AnswersThatCannotMakeADialogAreRefused) {
  x_IFX_SIP_Message* pInvite = Keep(Decode(kInvite));
  IFX_SIP_Dialog* pDialog = nullptr;
  std::string sOtherCall = Response(200, "bb1", "");
  sOtherCall.replace(sOtherCall.find("c1@10.0.0.1"), 11, "c2@10.0.0.1");
  // In turn: a 100 makes no dialog even with a tag, a 180 without a To tag cannot name one, a 486
  // refuses the call, and the last answers a different Call-ID.
  for (const std::string& sResponse :
       {Response(100, "bb1", ""), Response(180, "", ""), Response(486, "bb1", ""), sOtherCall}) {
    EXPECT_EQ(IFX_SIP_DialogCreateUac(m_pSet, pInvite, Keep(Decode(sResponse)), nullptr, &pDialog),
              -1);
    EXPECT_EQ(pDialog, nullptr);
  }
  EXPECT_EQ(IFX_SIP_DialogCreateUas(m_pSet, pInvite, "", 1, nullptr, &pDialog), -1);
  std::string sNoContact = kInvite;
  // Cuts from Contact up to Max-Forwards, so those two headers must stay neighbours in kInvite.
  // Without a Contact the receiver has no remote target to send to.
  sNoContact.erase(sNoContact.find("Contact:"),
                   sNoContact.find("Max-Forwards") - sNoContact.find("Contact:"));
  EXPECT_EQ(IFX_SIP_DialogCreateUas(m_pSet, Keep(Decode(sNoContact)), "t", 1, nullptr, &pDialog),
            -1);
  x_IFX_SIP_Message* pNone = nullptr;
  EXPECT_EQ(IFX_SIP_DialogBuildRequest(nullptr, "BYE", 0, &pNone), -1);
}

TEST_F(DialogTest, ReceivedMessagesFindTheirDialogByCallIdAndTags) {
  x_IFX_SIP_Message* pInvite = Keep(Decode(kInvite));
  IFX_SIP_Dialog* pUas = nullptr;
  IFX_SIP_Dialog* pUac = nullptr;
  ASSERT_EQ(IFX_SIP_DialogCreateUas(m_pSet, pInvite, "bb1", 1, nullptr, &pUas), 0);
  // Both dialogs share the Call-ID and the tag al1, so the lookup has to tell them apart by the
  // other tag and by which side is local: bb1 is local to pUas, bb2 is remote to pUac.
  ASSERT_EQ(IFX_SIP_DialogCreateUac(m_pSet, pInvite, Keep(Decode(Response(200, "bb2", ""))),
                                    nullptr, &pUac),
            0);
  // A request of the peer: our tag in To, theirs in From.
  std::string sBye = kInvite;
  sBye.replace(0, 6, "BYE");
  sBye.replace(sBye.find("To: <sip:bob@example.com>"), 25, "To: <sip:bob@example.com>;tag=bb1");
  EXPECT_EQ(IFX_SIP_DialogFind(m_pSet, Keep(Decode(sBye))), pUas);
  // A response to our request: our tag in From, theirs in To.
  EXPECT_EQ(IFX_SIP_DialogFind(m_pSet, Keep(Decode(Response(200, "bb2", "")))), pUac);
  EXPECT_EQ(IFX_SIP_DialogFind(m_pSet, Keep(Decode(Response(200, "zz", "")))), nullptr);
  EXPECT_EQ(IFX_SIP_DialogFind(m_pSet, pInvite), nullptr);  // no To tag: outside any dialog
  EXPECT_EQ(IFX_SIP_DialogFindById(m_pSet, IFX_SIP_DialogGetId(pUac)), pUac);
  // The id is read before the destroy, which sets the pointer to null; afterwards neither the id
  // nor the BYE that matched before may find the dialog.
  x_IFX_SIP_DialogId uiId = IFX_SIP_DialogGetId(pUas);
  IFX_SIP_DialogDestroy(&pUas);
  EXPECT_EQ(pUas, nullptr);
  EXPECT_EQ(IFX_SIP_DialogFindById(m_pSet, uiId), nullptr);
  EXPECT_EQ(IFX_SIP_DialogFind(m_pSet, Keep(Decode(sBye))), nullptr);
}

}  // namespace
