// Received MESSAGE requests made into messages: the kind by Accept-Contact
// feature tags (whole parameters only) and Content-Type, the IMDN request
// headers, the parties (the proxy's assertion on an IMS line), and the
// refusals that leave nothing behind.
#include "message_world.h"

namespace {

using message_test::FromWire;
using message_test::Message;

// Builds a complete request. Each header in extra must bring its own line end, as the next header
// follows directly. A plain-text Content-Type is added only when there is a body and extra names
// no type, and Content-Length counts the body's bytes.
std::string Request(const std::string& extra, const std::string& body = "hi",
                    const std::string& from = "<sip:bob@far.org>;tag=1") {
  return "MESSAGE sip:alice@127.0.0.1 SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1\r\nFrom: " +
         from + "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: c1\r\nCSeq: 1 MESSAGE\r\n" + extra +
         (body.empty() || extra.find("Content-Type") != std::string::npos
              ? ""
              : "Content-Type: text/plain\r\n") +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A tag counts when it follows a semicolon and ends at a separator or at the end of the value. A
// plain text search would find the IM tag inside the longer system-message tag and take one kind
// for another.
TEST(ReceivedMessage, FeatureTagsCountOnlyAsWholeParameters) {
  const struct {
    const char* value;
    const char* tag;
    T_Qor_Bool found;
  } cases[] = {
      {"*;+g.oma.sip-im;require;explicit", "+g.oma.sip-im", 1},
      {"*;+g.oma.sip-im.system-message", "+g.oma.sip-im", 0},
      {"*;+g.oma.sip-im.system-message", "+g.oma.sip-im.system-message", 1},
      {"+g.oma.sip-im", "+g.oma.sip-im", 0},  // never at the very start
      {"* ;+g.poc.talkburst=\"x\"", "+g.poc.talkburst", 1},
      {"*;x+g.oma.sip-im", "+g.oma.sip-im", 0},
      {"*;+g.oma.sip-im,*", "+g.oma.sip-im", 1},
  };
  for (const auto& c : cases) {
    CoreText value(c.value);
    // Starts at 2, which is neither answer, so the function must write its result also when
    // nothing is found.
    T_Qor_Bool found = 2;
    EXPECT_EQ(Qor_ImFeatureTagFind(value, c.tag, &found), e_Qor_Status_Success);
    EXPECT_EQ(found, c.found) << c.value << " / " << c.tag;
  }
}

// With several headers the last one decides, even when it is unknown: a known tag followed by
// another one is refused instead of falling back to the first. No header at all gives a system
// message, and an IM tag with an IMDN body gives a report.
TEST(ReceivedMessage, TheKindFollowsTheLastAcceptContact) {
  const struct {
    std::string headers;
    T_Qor_Status status;
    T_Qor_Int32 kind;
  } cases[] = {
      {"", e_Qor_Status_Success, e_Qor_ImMessageKind_System},
      {"Accept-Contact: *;+g.oma.sip-im\r\n", e_Qor_Status_Success, e_Qor_ImMessageKind_Pager},
      {"Accept-Contact: *;+g.oma.sip-im\r\nContent-Type: message/imdn+xml\r\n",
       e_Qor_Status_Success, e_Qor_ImMessageKind_ImdnReport},
      {"Accept-Contact: *;+g.poc.talkburst\r\n", e_Qor_Status_Success, e_Qor_ImMessageKind_Alert},
      {"Accept-Contact: *;+g.poc.groupad\r\n", e_Qor_Status_Success, e_Qor_ImMessageKind_GroupAd},
      {"Accept-Contact: *;+g.oma.sip-im.system-message\r\n", e_Qor_Status_Success,
       e_Qor_ImMessageKind_System},
      {"Accept-Contact: *;+g.oma.sip-im\r\nAccept-Contact: *;+g.poc.talkburst\r\n",
       e_Qor_Status_Success, e_Qor_ImMessageKind_Alert},
      {"Accept-Contact: *;+g.oma.sip-im\r\nAccept-Contact: *;+other\r\n", e_Qor_Status_NotSupported,
       -1},
      {"Accept-Contact: +g.oma.sip-im\r\n", e_Qor_Status_NotSupported, -1},
  };
  for (const auto& c : cases) {
    T_Qor_HSipMessage h = FromWire(Request(c.headers));
    ASSERT_NE(h, nullptr) << c.headers;
    T_Qor_Int32 kind = -1;
    EXPECT_EQ(Qor_StatusCode(Qor_ImMessageClassify(h, &kind)), c.status) << c.headers;
    // Rows with kind -1 are refusals, for which the test makes no demand on the value left in
    // kind.
    if (c.kind >= 0) {
      EXPECT_EQ(kind, c.kind) << c.headers;
    }
    Qor_SipMessageDestroy(&h);
  }
}

// Holds the status next to the message, so a test can check a refusal and still have a successful
// message destroyed when it goes out of scope.
struct Built {
  T_Qor_Status status;
  Message m;
};

// The parsed request is destroyed before the result is returned, so the message must keep
// everything the tests read later without leaning on it.
Built Build(const std::string& wire) {
  T_Qor_HSipMessage h = FromWire(wire);
  EXPECT_NE(h, nullptr) << wire;
  Built b{e_Qor_Status_Success, Message()};
  // Only the handle is filled in and the wrapper's data pointer stays null, so tests reach the
  // kind data through QorImPagerDataOf. The status is reduced to its code, which lets rows compare
  // it directly.
  b.status = Qor_StatusCode(Qor_ImMessageCreateFromRequest(h, &b.m.h));
  Qor_SipMessageDestroy(&h);
  return b;
}

const char* const kIm = "Accept-Contact: *;+g.oma.sip-im\r\nContent-Type: text/plain\r\n";
// The three headers belong together: what is asked for, the id an answer must name, and the
// namespace that gives the imdn prefix its meaning. The refusals below leave out or alter one of
// them.
const char* const kAsk =
    "imdn.Disposition-Notification: positive-delivery, negative-delivery\r\n"
    "imdn.Message-ID: 34jk324j\r\nNS: imdn <urn:ietf:params:imdn>\r\n";

// What a sender may get wrong is refused with a status that says what, and
// no message is left.
TEST(ReceivedMessage, RefusalsSayWhy) {
  // The first three rows each spoil one part of a valid request: no namespace header, no message
  // id, or a namespace that is not the IMDN one. The group advertisement is classified without
  // complaint in the test above, so its refusal comes from making the message and not from finding
  // its kind.
  const struct {
    std::string wire;
    T_Qor_Status status;
  } cases[] = {
      {Request(std::string(kIm) + "imdn.Disposition-Notification: positive-delivery\r\n"
                                  "imdn.Message-ID: 1\r\n"),
       e_Qor_Status_InvalidParameter},  // no NS
      {Request(std::string(kIm) + "imdn.Disposition-Notification: positive-delivery\r\n"
                                  "NS: imdn <urn:ietf:params:imdn>\r\n"),
       e_Qor_Status_InvalidParameter},  // no Message-ID
      {Request(std::string(kIm) + "imdn.Disposition-Notification: positive-delivery\r\n"
                                  "imdn.Message-ID: 1\r\nNS: other <urn:x>\r\n"),
       e_Qor_Status_InvalidParameter},
      {Request("Accept-Contact: *;+g.oma.sip-im\r\nContent-Type: message/imdn+xml\r\n"),
       e_Qor_Status_InvalidParameter},  // a report that names no message
      {Request("Accept-Contact: *;+g.poc.groupad\r\n"), e_Qor_Status_NotSupported},
  };
  for (const auto& c : cases) {
    Built b = Build(c.wire);
    EXPECT_EQ(b.status, c.status) << c.wire;
    EXPECT_EQ(b.m.h, nullptr) << c.wire;
  }
}

// Follows one accepted request through every field a later notification needs: the flags, the two
// parties and the id of the message to be answered for.
TEST(ReceivedMessage, AnImAskingForDeliveryKnowsWhomToTell) {
  Built b = Build(Request(std::string(kIm) + kAsk + "P-Message-Type: text\r\n", "hello"));
  ASSERT_EQ(b.status, e_Qor_Status_Success);
  T_Qor_ImMessage h = b.m.h;
  EXPECT_EQ(h->m_eState, e_Qor_ImMessageState_Received);
  EXPECT_EQ(h->m_eKind, e_Qor_ImMessageKind_Pager);
  // The header names two of the four dispositions, so exactly those flags and the general one may
  // be set. Setting display as well would promise the sender a notification it did not ask for.
  EXPECT_TRUE(h->m_bImdnRequested && h->m_bImdnPositiveDelivery && h->m_bImdnNegativeDelivery);
  EXPECT_FALSE(h->m_bImdnDisplay || h->m_bImdnProcessing);
  EXPECT_TRUE(Qor_ImMessageAsksDeliveryNotification(h));
  T_Qor_Contact hMe = nullptr, hSender = nullptr;
  // The parties are seen from the receiver: the To address becomes the one who reports and the
  // From address the one who is told. Both contacts are handed out to the caller, who releases
  // them.
  ASSERT_EQ(Qor_ImMessageGetImdnParties(h, &hMe, &hSender), e_Qor_Status_Success);
  EXPECT_EQ(message_test::UriOf(hMe), "sip:alice@127.0.0.1");
  EXPECT_EQ(message_test::UriOf(hSender), "sip:bob@far.org");
  Qor_ContactProviderReleaseContact(message_test::Contacts(), &hMe);
  Qor_ContactProviderReleaseContact(message_test::Contacts(), &hSender);
  // The id is kept in the pager data's report, the same place in which a received report keeps the
  // id it refers to.
  EXPECT_EQ(Utf8Of(QorImPagerDataOf(h)->m_pImdnReport->m_pMessageRef->m_hMessageId), "34jk324j");
  EXPECT_EQ(Utf8Of(h->m_hMessageType), "text");
  EXPECT_EQ(Utf8Of(h->m_hContentType), "text/plain");
  EXPECT_EQ(message_test::PartsOf(h),
            (std::vector<std::pair<std::string, std::string>>{{"text/plain", "hello"}}));
  EXPECT_NE(h->m_hReceiveTime, nullptr);
}

// RFC 5438 §7's message as a standard client sends it in page mode, with
// or without our feature tag: the application gets the inner text, the
// request is read from the envelope (not from SIP headers), and the
// sender stays whom the network vouches for, not the envelope's From.
TEST(ReceivedMessage, ACpimMessageIsItsInnerTextAndAsksFromItsEnvelope) {
  // Three blocks separated by blank lines: the envelope's headers, the headers of the inner part,
  // and the text. The envelope's From deliberately differs from the request's, so the test can
  // tell which of the two was used.
  const std::string envelope =
      "From: <sip:mallory@far.org>\r\nTo: <sip:alice@127.0.0.1>\r\n"
      "NS: imdn <urn:ietf:params:imdn>\r\nimdn.Message-ID: 34jk324j\r\n"
      "DateTime: 2008-04-04T12:16:49-05:00\r\n"
      "imdn.Disposition-Notification: positive-delivery, display\r\n\r\n"
      "Content-type: text/plain;charset=UTF-8\r\n\r\nHello W\xc3\xb6rld";
  // Without the tag an ordinary text would become a system message. The envelope alone must be
  // enough to make it a pager message.
  for (const char* tag : {"Accept-Contact: *;+g.oma.sip-im\r\n", ""}) {
    SCOPED_TRACE(tag);
    Built b = Build(Request(std::string(tag) + "Content-Type: message/cpim\r\n", envelope));
    ASSERT_EQ(b.status, e_Qor_Status_Success);
    T_Qor_ImMessage h = b.m.h;
    EXPECT_EQ(h->m_eKind, e_Qor_ImMessageKind_Pager);
    // The part carries the inner content type with its parameter, not message/cpim, and none of
    // the envelope's text.
    EXPECT_EQ(message_test::PartsOf(h), (std::vector<std::pair<std::string, std::string>>{
                                            {"text/plain;charset=UTF-8", "Hello W\xc3\xb6rld"}}));
    EXPECT_EQ(message_test::UriOf(h->m_hRemoteContact), "sip:bob@far.org");
    EXPECT_TRUE(Qor_ImMessageAsksDeliveryNotification(h));
    EXPECT_TRUE(Qor_ImMessageAsksDisplayNotification(h));
    EXPECT_TRUE(Qor_ImMessageUsesCpim(h));
    const T_Qor_ImImdnMessageRef* pRef = QorImPagerDataOf(h)->m_pImdnReport->m_pMessageRef;
    // The reference keeps the id and the date as they were written, including the time zone
    // offset.
    EXPECT_EQ(Utf8Of(pRef->m_hMessageId), "34jk324j");
    EXPECT_EQ(Utf8Of(pRef->m_hDateTime), "2008-04-04T12:16:49-05:00");
  }
  // An envelope that names no message asks for nothing it could be answered for.
  Built unnamed = Build(Request("Content-Type: message/cpim\r\n",
                                "From: <sip:bob@far.org>\r\nNS: imdn <urn:ietf:params:imdn>\r\n"
                                "imdn.Disposition-Notification: positive-delivery\r\n\r\n"
                                "Content-type: text/plain\r\n\r\nhi"));
  ASSERT_EQ(unnamed.status, e_Qor_Status_Success);
  // The message is still delivered and only the request for a notification is dropped. The same
  // omission in SIP headers refuses the whole message, as the refusals above show.
  EXPECT_FALSE(Qor_ImMessageAsksDeliveryNotification(unnamed.m.h));
  // What is no envelope cannot be read (answered 606).
  Built broken = Build(Request("Content-Type: message/cpim\r\n", "no envelope"));
  EXPECT_EQ(broken.status, e_Qor_Status_InvalidParameter);
  // The failed create must not leave a half-made message in the handle.
  EXPECT_EQ(broken.m.h, nullptr);
}

// An IMDN in an envelope is a notification whatever the feature tags say.
TEST(ReceivedMessage, ACpimNotificationIsAReportOfItsDocument) {
  // Two ids appear here: the envelope's own names this notification, and the one inside the
  // document names the message it reports on. They differ so that a mix-up shows.
  const std::string envelope =
      "From: <sip:bob@far.org>\r\nTo: <sip:alice@127.0.0.1>\r\n"
      "NS: imdn <urn:ietf:params:imdn>\r\nimdn.Message-ID: d834jied93rf\r\n\r\n"
      "Content-type: message/imdn+xml\r\nContent-Disposition: notification\r\n\r\n"
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><imdn xmlns=\"urn:ietf:params:xml:ns:imdn\">"
      "<message-id>34jk324j</message-id><datetime>2008-04-04T12:16:49-05:00</datetime>"
      "<recipient-uri>sip:bob@far.org</recipient-uri>"
      "<display-notification><status><displayed/></status></display-notification></imdn>";
  for (const char* tag : {"Accept-Contact: *;+g.oma.sip-im\r\n", ""}) {
    T_Qor_HSipMessage hSip = FromWire(Request(std::string(tag) + "Content-Type: message/cpim\r\n", envelope));
    T_Qor_Int32 kind = -1;
    // Classifying has to look into the envelope just as creating does. If the two disagreed, a
    // request would be announced as one kind and built as another.
    EXPECT_EQ(Qor_ImMessageClassify(hSip, &kind), e_Qor_Status_Success);
    EXPECT_EQ(kind, e_Qor_ImMessageKind_ImdnReport) << "classified as it is made";
    Qor_SipMessageDestroy(&hSip);
    Built b = Build(Request(std::string(tag) + "Content-Type: message/cpim\r\n", envelope));
    ASSERT_EQ(b.status, e_Qor_Status_Success) << tag;
    EXPECT_EQ(b.m.h->m_eKind, e_Qor_ImMessageKind_ImdnReport);
    T_Qor_Int32 disposition = 0, status = 0;
    EXPECT_EQ(Qor_ImMessageGetImdnDisposition(b.m.h, &disposition), e_Qor_Status_Success);
    EXPECT_EQ(Qor_ImMessageGetImdnStatus(b.m.h, &status), e_Qor_Status_Success);
    // The document's display-notification element becomes the disposition Read, and the displayed
    // element in its status becomes Displayed.
    EXPECT_EQ(disposition, e_Qor_ImdnDisposition_Read);
    EXPECT_EQ(status, e_Qor_ImdnStatus_Displayed);
    // The id comes from the document, not from the envelope.
    EXPECT_EQ(Utf8Of(QorImPagerDataOf(b.m.h)->m_pImdnReport->m_pMessageRef->m_hMessageId),
              "34jk324j");
  }
}

// The proxy of an IMS line vouches for the sender; a From naming someone
// else does not make the message theirs.
TEST(ReceivedMessage, OnAnImsLineTheAssertedIdentityIsTheSender) {
  // An asserted identity wins over From. With two of them the SIP address is taken even though the
  // tel number comes first, and without any the From address remains.
  const struct {
    std::string headers;
    std::string sender;
  } cases[] = {
      {"P-Asserted-Identity: <sip:carol@ims.org>\r\n", "sip:carol@ims.org"},
      {"P-Asserted-Identity: <tel:+4930123>\r\nP-Asserted-Identity: <sip:carol@ims.org>\r\n",
       "sip:carol@ims.org"},
      {"", "sip:bob@far.org"},
  };
  for (const auto& c : cases) {
    Built b = Build(Request(std::string(kIm) + c.headers));
    ASSERT_EQ(b.status, e_Qor_Status_Success) << c.headers;
    EXPECT_EQ(message_test::UriOf(b.m.h->m_hRemoteContact), c.sender) << c.headers;
  }
  // With no SIP address to be had, a tel number is accepted as the sender. Its phone-context
  // parameter is dropped, so the contact is the bare number.
  Built tel = Build(Request(kIm, "hi", "<tel:+4930555;phone-context=x>;tag=1"));
  ASSERT_EQ(tel.status, e_Qor_Status_Success);
  EXPECT_EQ(message_test::UriOf(tel.m.h->m_hRemoteContact), "tel:+4930555");
}

// A second body part is refused instead of being ignored, but a request without any body is still
// a valid alert.
TEST(ReceivedMessage, APocAlertTakesOneBodyAtMost) {
  const std::string two =
      "Accept-Contact: *;+g.poc.talkburst\r\nContent-Type: multipart/mixed;boundary=b\r\n";
  const std::string body =
      "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b\r\nContent-Type: "
      "text/plain\r\n\r\ny\r\n--b--\r\n";
  EXPECT_EQ(Build(Request(two, body)).status, e_Qor_Status_NotSupported);
  // With an empty body the helper adds no Content-Type, so this kind is found from the feature tag
  // alone.
  Built none = Build(Request("Accept-Contact: *;+g.poc.talkburst\r\n", ""));
  EXPECT_EQ(none.status, e_Qor_Status_Success);
  EXPECT_EQ(none.m.h->m_eKind, e_Qor_ImMessageKind_Alert);
}

}  // namespace
