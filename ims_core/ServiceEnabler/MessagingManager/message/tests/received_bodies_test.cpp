// The bodies of a received MESSAGE taken into a message: recipient lists to
// the recipients, an IMDN or end-user confirmation document to its record,
// anything else as parts, UTF-8 kept.
#include "message_world.h"

namespace {

using message_test::Message;
using message_test::PartsOf;
using message_test::RecipientsOf;

// A received request parsed by the kit from wire text with a multipart body.
T_Qor_HSipMessage Received(const std::vector<std::pair<std::string, std::string>>& bodies) {
  // The CR LF before each delimiter belongs to the delimiter, not to the part, so the expected
  // contents in the tests end without a line break. Only the last delimiter carries the trailing
  // dashes, which close the multipart.
  std::string body;
  for (const auto& [type, content] : bodies)
    body += "--b1\r\nContent-Type: " + type + "\r\n\r\n" + content + "\r\n";
  body += "--b1--\r\n";
  // Content-Length is taken from the finished body in bytes, so a two-byte character such as
  // \xC3\xA9 counts as two. The boundary named in Content-Type must stay the b1 used in the
  // delimiters above.
  const std::string text =
      "MESSAGE sip:bob@example.com SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK776\r\n"
      "Max-Forwards: 70\r\nFrom: <sip:alice@example.com>;tag=49583\r\n"
      "To: <sip:bob@example.com>\r\nCall-ID: asd88asd77a@192.0.2.1\r\nCSeq: 1 MESSAGE\r\n"
      "Content-Type: multipart/mixed;boundary=b1\r\n"
      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return message_test::FromWire(text);
}

// The entry has no capacity or copyControl attribute, so the test below also fixes the default:
// such a recipient gets kind 0, the "to" kind.
const std::string kList =
    "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\"><list>"
    "<entry uri=\"sip:carol@example.com\"/></list></resource-lists>";

TEST(ReceivedBodies, PagerTakesTextPartsInOrderAndListsAsRecipients) {
  // The list sits between two texts, so taking it out must not disturb their order. Its type is in
  // capitals because media types compare without regard to case.
  T_Qor_HSipMessage hSip = Received({{"text/plain", "h\xC3\xA9llo"},
                                     {"APPLICATION/RESOURCE-LIST+XML", kList},
                                     {"text/plain", "two"}});
  ASSERT_NE(hSip, nullptr);
  Message m = Message::Pager();
  EXPECT_EQ(Qor_ImPagerReadBodies(hSip, m.h), e_Qor_Status_Success);
  EXPECT_EQ(PartsOf(m.h), (std::vector<std::pair<std::string, std::string>>{
                              {"text/plain", "h\xC3\xA9llo"}, {"text/plain", "two"}}));
  EXPECT_EQ(RecipientsOf(m.h), (std::vector<std::pair<std::string, int>>{{"sip:carol@example.com", 0}}));
  Qor_SipMessageDestroy(&hSip);
}

// The two kinds differ in what stays behind: a report yields its disposition and still holds one
// part, while a confirmation fills its record and holds none.
TEST(ReceivedBodies, ReportKeepsItsDocumentAsAPartAndConfirmationKeepsNone) {
  const std::string imdn =
      "<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\"><message-id>x1</message-id>"
      "<display-notification><status><displayed/></status></display-notification></imdn>";
  T_Qor_HSipMessage hSip = Received({{"message/imdn+xml", imdn}});
  ASSERT_NE(hSip, nullptr);
  Message report = Message::Pager(e_Qor_ImMessageKind_ImdnReport);
  EXPECT_EQ(Qor_ImPagerReadBodies(hSip, report.h), e_Qor_Status_Success);
  T_Qor_Int32 disposition = 0;
  Qor_ImMessageGetImdnDisposition(report.h, &disposition);
  EXPECT_EQ(disposition, e_Qor_ImdnDisposition_Read);
  EXPECT_EQ(PartsOf(report.h).size(), 1u);
  Qor_SipMessageDestroy(&hSip);

  // The handle is reused, so the first request has to be destroyed before this assignment or it
  // would leak.
  hSip = Received({{"application/vnd.oma.eucr+xml",
                    "<EndUserConfirmationRequest><Subject>S</Subject><Text>T</Text>"
                    "</EndUserConfirmationRequest>"}});
  Message eucr = Message::Pager(e_Qor_ImMessageKind_EndUserConfirmation);
  EXPECT_EQ(Qor_ImPagerReadBodies(hSip, eucr.h), e_Qor_Status_Success);
  EXPECT_TRUE(PartsOf(eucr.h).empty());
  EXPECT_EQ(Utf8Of(QorImPagerDataOf(eucr.h)->m_pEndUserConfirmation->m_hText), "T");
  Qor_SipMessageDestroy(&hSip);
}

}  // namespace
