// NOTIFY bodies as the subscriber gets them: the package and body-type
// tables, the RFC 3842 message-summary grammar (a table of bodies and what
// they give or why they fail), sipfrag and external bodies, and RLMI parts.
#include <gtest/gtest.h>

#include "qor_event_manager_private.h"

namespace {

// Table order matters because a short name can be the start of a longer one: presence.winfo has to
// be tried before presence, or it would answer 5 instead of 4. Text after the name, such as
// ;call-id=a, does not change the answer.
TEST(EventPackages, LookupByLeadingNameInTableOrder) {
  // 9 is the answer when no name matches. Case counts, so Dialog gives 9, and so does re, which is
  // only the beginning of reg and refer.
  const std::pair<const char*, T_Qor_Int32> kCases[] = {
      {"reg", 0},          {"refer", 2},   {"message-summary", 3}, {"presence.winfo", 4},
      {"presence", 5},     {"ua-profile", 6}, {"conference", 7},   {"dialog", 8},
      {"dialog;call-id=a;from-tag=b", 8}, {"Dialog", 9}, {"re", 9}, {"", 9},
      {"presence;x=1", 5}, {"winfo", 9},
  };
  for (const auto& [event, id] : kCases) EXPECT_EQ(id, Qor_EventManagerPackageOf(event)) << event;
}

// The media type is compared at the start of the text and with case, so parameters after it are
// ignored and Message/Sipfrag falls through to 13. An unknown type gives 13 but an empty one 14.
// No row gives 5: the sipfrag test below gets that id from the body's first characters, not from
// the type.
TEST(EventBodyTypes, LookupByMediaTypeAtTheStart) {
  const std::pair<const char*, T_Qor_Int32> kCases[] = {
      {"application/reginfo+xml", 0},
      {"application/pidf+xml;charset=utf-8", 1},
      {"application/watcherinfo+xml", 2},
      {"application/conference-info+xml", 3},
      {"message/sipfrag;version=2.0", 4},
      {"message/external-body;access-type=URL", 6},
      {"application/xcap-diff+xml", 7},
      {"application/rlmi+xml", 8},
      {"multipart/related;type=\"application/rlmi+xml\"", 9},
      {"application/pkcs7-signature", 10},
      {"application/simple-message-summary;charset=us-ascii", 11},
      {"application/dialog-info+xml", 12},
      {"text/plain", 13},
      {"Message/Sipfrag", 13},
      {"", 14},
  };
  for (const auto& [type, id] : kCases) EXPECT_EQ(id, Qor_EventManagerBodyTypeOf(type)) << type;
}

// For a row whose status is not 10, the fields after the status are never compared; they are only
// filled to complete the row.
struct SummaryCase {
  const char* name;
  const char* body;
  T_Qor_Status status;
  T_Qor_Bool waiting;
  const char* account;  // null: none
  // The class id is not the position in the body: in the row with every class, Text is 4, Fax 1,
  // Multimedia 3 and Pager 2, while the entries keep the order of the lines.
  std::vector<std::array<T_Qor_UInt32, 5>> lines;  // class, new, old, new urgent, old urgent
};

// The codes tell the failures apart: 11 for text that does not match the grammar, 55 where a
// number is missing or does not fit, 20 where the body ends in the middle of a line.
TEST(MessageSummaryGrammar, BodiesAndWhatTheyGive) {
  // Voice-Message: 2/8 (0/2) becomes {0, 2, 8, 0, 2}. Spaces around names and values are accepted,
  // but one inside the urgent pair, as in ( 5/6), fails as a missing number. 4294967295 is the
  // largest count 32 bits hold, so one more gives 55 rather than wrapping to 0.
  const SummaryCase kCases[] = {
      {"full line with urgent pair",
       "Messages-Waiting: yes\r\nMessage-Account: sip:alice@vm.example.com\r\n"
       "Voice-Message: 2/8 (0/2)\r\n",
       10, 1, "sip:alice@vm.example.com", {{0, 2, 8, 0, 2}}},
      {"only no", "Messages-Waiting: no\r\n", 10, 0, nullptr, {}},
      {"yes without account reads no lines", "Messages-Waiting: yes\r\nVoice-Message: 1/1\r\n", 10,
       1, nullptr, {}},
      {"no pair gives urgent 0", "Messages-Waiting: yes\r\nMessage-Account: sip:a@b\r\nVoice-Message: 3/1\r\n",
       10, 1, "sip:a@b", {{0, 3, 1, 0, 0}}},
      {"space inside the urgent pair",
       "  Messages-Waiting :  yes  \r\nMessage-Account : sip:a@b  \r\nVoice-Message: 1/2\r\n"
       "Text-Message: 3/4 ( 5/6)\r\nFax-Message: 0/0\r\nMultimedia-Message: 7/8\r\nPager-Message: 9/10\r\n",
       55, 0, nullptr, {}},
      {"every class",
       "Messages-Waiting: yes\r\nMessage-Account: sip:a@b\r\nVoice-Message: 1/2\r\n"
       "Text-Message: 3/4 (5/6)\r\nFax-Message: 0/0\r\nMultimedia-Message: 7/8\r\nPager-Message: 9/10\r\n",
       10, 1, "sip:a@b",
       {{0, 1, 2, 0, 0}, {4, 3, 4, 5, 6}, {1, 0, 0, 0, 0}, {3, 7, 8, 0, 0}, {2, 9, 10, 0, 0}}},
      {"account keeps its text, drops trailing spaces",
       "Messages-Waiting: yes\r\nMessage-Account: sip:x y@z  \r\n", 10, 1, "sip:x y@z", {}},
      {"first number missing", "Messages-Waiting: yes\r\nMessage-Account: a\r\nVoice-Message: /8\r\n",
       55, 0, nullptr, {}},
      {"hyphen for slash", "Messages-Waiting: yes\r\nMessage-Account: a\r\nVoice-Message: 2-8\r\n", 11,
       0, nullptr, {}},
      {"lower-case status name", "messages-waiting: yes\r\n", 11, 0, nullptr, {}},
      {"no line end", "Messages-Waiting: yes", 11, 0, nullptr, {}},
      {"neither yes nor no", "Messages-Waiting: maybe\r\n", 11, 0, nullptr, {}},
      {"count beyond 32 bits", "Messages-Waiting: yes\r\nMessage-Account: a\r\nVoice-Message: 4294967296/0\r\n",
       55, 0, nullptr, {}},
      {"largest 32-bit count", "Messages-Waiting: yes\r\nMessage-Account: a\r\nVoice-Message: 4294967295/0\r\n",
       10, 1, "a", {{0, 4294967295u, 0, 0, 0}}},
      {"line cut by the end", "Messages-Waiting: yes\r\nMessage-Account: a\r\nVoice-Message: 2/",
       20, 0, nullptr, {}},
      {"urgent pair unclosed", "Messages-Waiting: yes\r\nMessage-Account: a\r\nVoice-Message: 2/3 (1/1\r\n",
       11, 0, nullptr, {}},
      {"empty", "", 11, 0, nullptr, {}},
  };
  for (const SummaryCase& c : kCases) {
    // A new pointer for each row, so the null check after a failure cannot be met or spoiled by an
    // earlier row's result.
    std::unique_ptr<T_Qor_MessageSummary> summary;
    const T_Qor_Status status = Qor_EventManagerReadMessageSummary(c.body, &summary);
    EXPECT_EQ(c.status, Qor_StatusCode(status)) << c.name;
    if (c.status != 10) {
      // A failed read hands out nothing, even when the lines before the bad one were valid, as in
      // the row with the count beyond 32 bits.
      EXPECT_EQ(nullptr, summary) << c.name;
      continue;
    }
    // The checks below dereference the summary, so a null one has to end the test here.
    ASSERT_NE(nullptr, summary) << c.name;
    EXPECT_EQ(c.waiting, summary->bMessagesWaiting) << c.name;
    EXPECT_EQ(c.account != nullptr, summary->account.has_value()) << c.name;
    // When presence itself differs, the line above has already reported it; this condition keeps
    // an empty optional from being dereferenced.
    if (c.account != nullptr && summary->account) {
      EXPECT_EQ(c.account, *summary->account) << c.name;
    }
    // The sizes must agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(c.lines.size(), summary->classes.size()) << c.name;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      const T_Qor_MessageClassSummary& line = summary->classes[i];
      // The five numbers are compared as one array, so a mismatch prints the whole line instead of
      // a single field.
      EXPECT_EQ((std::array<T_Qor_UInt32, 5>{static_cast<T_Qor_UInt32>(line.eClass), line.uiNew,
                                             line.uiOld, line.uiNewUrgent, line.uiOldUrgent}),
                c.lines[i])
          << c.name << " line " << i;
    }
  }
}

// The last header ends with its own line end but no blank line follows, so a caller joining two
// blocks has to add the separator.
constexpr const char* kBlock =
    "To: <sip:alice@example.com>\r\nFrom: <sip:bob@example.com>\r\nSubject: hi\r\n"
    "Date: Sun, 13 Dec 2026 00:00:00 GMT\r\nPriority: normal\r\nMessage-ID: 1234\r\n";

TEST(MessageSummaryGrammar, HeaderBlocksInTheirFixedOrder) {
  // The extra line end closes the message counts; header blocks start after that blank line.
  const std::string head = "Messages-Waiting: yes\r\nMessage-Account: a\r\nVoice-Message: 1/0\r\n\r\n";
  std::unique_ptr<T_Qor_MessageSummary> summary;
  // The line end between the two blocks makes the blank line that separates them; the second block
  // needs none after it.
  ASSERT_EQ(10, Qor_StatusCode(Qor_EventManagerReadMessageSummary(head + kBlock + "\r\n" + kBlock, &summary)));
  ASSERT_EQ(2u, summary->headers.size());
  EXPECT_EQ("<sip:bob@example.com>", summary->headers[1].sFrom);
  EXPECT_EQ("1234", summary->headers[0].sMessageId);
  // The same headers with From before To: the order is part of the grammar, so this gives 11
  // although each line is valid alone.
  const std::string swapped = "From: <sip:bob@example.com>\r\nTo: <sip:alice@example.com>\r\n";
  EXPECT_EQ(11, Qor_StatusCode(Qor_EventManagerReadMessageSummary(head + swapped, &summary)));
}

// The body's start picks the type: SIP/ gives 4 and HTTP/ gives 5, both with case. The -1 is this
// table's own mark for a refused body.
TEST(NotifyBodies, SipfragStartsWithSipOrHttp) {
  const std::pair<const char*, T_Qor_Int32> kCases[] = {
      {"SIP/2.0 200 OK", 4}, {"HTTP/1.1 200 OK", 5}, {"sip/2.0 200 OK", -1}, {"http/1.1", -1}};
  for (const auto& [text, type] : kCases) {
    std::unique_ptr<T_Qor_EventBody> body;
    const T_Qor_Status status = Qor_EventManagerReadNotifyBody(text, "message/sipfrag", &body);
    if (type < 0) {
      EXPECT_EQ(11, Qor_StatusCode(status)) << text;
      EXPECT_EQ(nullptr, body);
    } else {
      ASSERT_NE(nullptr, body) << text;
      EXPECT_EQ(type, body->eBodyType);
      // The text is kept whole, including the start that was used to recognise it.
      EXPECT_EQ(text, *body->text);
    }
  }
}

// These types have ids of their own in the type table (9, 10 and 14), yet reading them as a single
// body gives 25.
TEST(NotifyBodies, TypesNotReadAsSingleBodiesAreRefused) {
  for (const char* type : {"multipart/related;type=\"application/rlmi+xml\"",
                           "application/pkcs7-signature", ""}) {
    std::unique_ptr<T_Qor_EventBody> body;
    EXPECT_EQ(25, Qor_StatusCode(Qor_EventManagerReadNotifyBody("x", type, &body))) << type;
  }
}

// Two sources fill one result: access type, URL and size come from the Content-Type parameters,
// with quotes removed, and the content type from the header lines in the body.
TEST(NotifyBodies, ExternalBodyFromParametersAndHeaderLines) {
  std::unique_ptr<T_Qor_EventBody> body;
  ASSERT_EQ(10, Qor_StatusCode(Qor_EventManagerReadNotifyBody(
                    "Content-Type: application/pidf+xml\r\nContent-ID: <a@b>\r\n\r\n",
                    "message/external-body;access-type=\"URL\";URL=\"http://x/y\";size=42", &body)));
  ASSERT_NE(nullptr, body->external);
  EXPECT_EQ("URL", *body->external->accessType);
  EXPECT_EQ("http://x/y", *body->external->url);
  EXPECT_EQ("application/pidf+xml", *body->external->contentType);
  EXPECT_EQ(42, body->external->iSize);
  // Only the status is compared here, since body still held the first result when it was passed
  // in.
  EXPECT_EQ(31, Qor_StatusCode(Qor_EventManagerReadNotifyBody(
                    "no line end", "message/external-body;access-type=URL", &body)));
}

// The second argument is the part's position. Position 0 accepts only RLMI; later positions take
// other types too, and each accepted part is appended to the same list.
TEST(RlmiParts, FirstPartMustBeRlmiAndOthersTakeTheirCharset) {
  std::vector<T_Qor_RlmiPart> parts;
  ASSERT_EQ(10, Qor_StatusCode(Qor_EventManagerReadRlmiPartText(
                    "application/rlmi+xml;charset=UTF-8", 0, std::string("binary"),
                    std::string("<list@x>"), "<list/>", &parts)));
  // The space before charset is dropped but the quotes stay in the stored value, unlike the
  // external body's parameters, which lose theirs.
  ASSERT_EQ(10, Qor_StatusCode(Qor_EventManagerReadRlmiPartText(
                    "application/pidf+xml; charset=\"UTF-8\"", 1, std::nullopt, std::nullopt,
                    "<presence/>", &parts)));
  // An empty text is still a part, and a type without a charset parameter leaves the charset unset
  // rather than empty.
  ASSERT_EQ(10, Qor_StatusCode(Qor_EventManagerReadRlmiPartText("text/plain", 2, std::nullopt,
                                                                std::nullopt, "", &parts)));
  ASSERT_EQ(3u, parts.size());
  EXPECT_EQ(8, parts[0].eBodyType);
  EXPECT_EQ("<list@x>", *parts[0].contentId);
  EXPECT_EQ("UTF-8", *parts[0].charset);
  EXPECT_EQ(1, parts[1].eBodyType);
  EXPECT_EQ("\"UTF-8\"", *parts[1].charset);
  EXPECT_EQ(13, parts[2].eBodyType);
  EXPECT_FALSE(parts[2].charset.has_value());
  EXPECT_TRUE(parts[2].sText.empty());
  // A list of its own, so that its emptiness shows a refused part is not appended. The same type
  // was accepted above at position 1.
  std::vector<T_Qor_RlmiPart> refused;
  EXPECT_EQ(25, Qor_StatusCode(Qor_EventManagerReadRlmiPartText("application/pidf+xml", 0, std::nullopt,
                                                                std::nullopt, "<p/>", &refused)));
  EXPECT_TRUE(refused.empty());
}

}  // namespace
