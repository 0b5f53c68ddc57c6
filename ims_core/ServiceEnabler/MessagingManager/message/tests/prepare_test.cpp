// An outgoing message before it is sent: the Content-Type its request
// carries, and whether its parts still fit in a MESSAGE (the limit counts
// characters; the default is 5000).
#include "message_world.h"

namespace {

using message_test::Message;

// The number of parts is looked at first: two parts give multipart/mixed for one recipient or
// three. With fewer parts, three recipients make it a resource list. One part for one recipient
// keeps its own type, and no part leaves the type unset.
TEST(OutgoingMessage, ContentTypeFollowsPartsAndRecipients) {
  const struct {
    int parts;
    int recipients;
    const char* type;
  } cases[] = {
      {1, 1, "text/plain"},      {1, 3, "application/resource-list+xml"}, {2, 1, "multipart/mixed"},
      {2, 3, "multipart/mixed"}, {0, 3, "application/resource-list+xml"}, {0, 1, "<null>"},
  };
  for (const auto& c : cases) {
    Message m = Message::Pager();
    for (int i = 0; i < c.parts; ++i) {
      CoreText type("text/plain"), content("x");
      Qor_ImPagerAddPart(m.data, type, content);
    }
    // Only the count is set and no recipient is added, so the type has to follow the count and not
    // the length of the list.
    m.h->m_uiRecipientCount = static_cast<T_Qor_UInt32>(c.recipients);
    EXPECT_EQ(Qor_ImMessageUpdateContentType(m.h), e_Qor_Status_Success);
    EXPECT_EQ(Utf8Of(m.h->m_hContentType), c.type) << c.parts << " " << c.recipients;
  }
  // An alert's content type is not derived from parts, so the update is refused for it.
  Message alert = Message::Alert();
  EXPECT_EQ(Qor_StatusCode(Qor_ImMessageUpdateContentType(alert.h)), e_Qor_Status_NotSupported);
}

// The limit itself still fits: 3000 and 2000 make 5000, and one byte more is too large. In
// two-byte characters 2500 fit, while 2501 make 5002. With four bytes each, 1251 characters
// already make 5004.
TEST(OutgoingMessage, PartsExceedTheLimitOnlyPastIt) {
  // The limit counts the bytes the MESSAGE carries: "\xc3\xa9" is one
  // character of two bytes, the emoji one of four.
  const struct {
    std::vector<size_t> lengths;
    T_Qor_Bool tooLarge;
    T_Qor_UInt32 total;
    // One byte unless a row names another character, so the lengths of the first rows are also
    // their byte counts.
    std::string character = "z";
  } cases[] = {
      {{3000, 2000}, 0, 5000},
      {{3000, 2001}, 1, 5001},
      {{6000, 10}, 1, 6000},  // counting stops at the part that crossed
      {{}, 0, 0},
      {{2500}, 0, 5000, "\xc3\xa9"},
      {{2501}, 1, 5002, "\xc3\xa9"},
      {{1251}, 1, 5004, "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    T_Qor_Vector hParts = nullptr;
    Qor_VectorCreate(&hParts);
    for (size_t length : c.lengths) {
      std::string text;
      for (size_t i = 0; i < length; i++) text += c.character;
      CoreText type("text/plain"), content(text.c_str());
      T_Qor_ImPart* p = nullptr;
      Qor_ImPartCreate(type, content, &p);
      Qor_VectorAddItem(hParts, p);
    }
    // Neither starting value is expected by a row, so both results must be written in every case,
    // also for the empty list.
    T_Qor_Bool tooLarge = 2;
    T_Qor_UInt32 total = 1;
    EXPECT_EQ(Qor_ImPartsExceedPagerLimit(hParts, &tooLarge, &total), e_Qor_Status_Success);
    EXPECT_EQ(tooLarge, c.tooLarge) << c.lengths.size();
    EXPECT_EQ(total, c.total) << c.lengths.size();
    T_Qor_UInt32 count = 0;
    Qor_VectorGetSize(hParts, &count);
    // The check leaves the parts with the caller, so each is destroyed here before the vector that
    // points to them.
    for (T_Qor_UInt32 i = 0; i < count; ++i) {
      T_Qor_VectorItem item = nullptr;
      Qor_VectorGetItemAt(hParts, i, &item);
      auto* p = static_cast<T_Qor_ImPart*>(item);
      Qor_ImPartDestroy(&p);
    }
    Qor_VectorDestroy(&hParts);
  }
  T_Qor_Bool b = 0;
  T_Qor_UInt32 n = 0;
  // A missing list is an error, while the empty list above is simply not too large.
  EXPECT_EQ(Qor_StatusCode(Qor_ImPartsExceedPagerLimit(nullptr, &b, &n)),
            e_Qor_Status_InvalidHandle);
}

// A PoC request names its kind twice: in the Accept-Contact and in the
// body's type; a kind without one has none (32), never a neighbour's.
TEST(OutgoingMessage, AcceptContactAndPocTypeFollowTheKind) {
  const struct {
    T_Qor_Int32 kind;
    const char* accept;  // null: 32
    const char* pocType;
  } cases[] = {
      {e_Qor_ImMessageKind_Pager, "*;+g.oma.sip-im;require;explicit", nullptr},
      {e_Qor_ImMessageKind_Alert, "*;+g.poc.talkburst;require;explicit",
       "application/vnd.poc.alert+xml"},
      {e_Qor_ImMessageKind_GroupAd, "*;+g.poc.groupad;require;explicit",
       "application/vnd.poc.group-advertisement+xml"},
      {e_Qor_ImMessageKind_System, nullptr, nullptr},
      {e_Qor_ImMessageKind_Sms, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    T_Qor_ImMessage h = nullptr;
    // Created without any kind data, so both texts have to come from the kind value alone.
    ASSERT_EQ(Qor_ImMessageCreate(c.kind, &h), e_Qor_Status_Success);
    // Both getters have the same signature, which gives the two pairs one type and lets a single
    // loop check them.
    for (const auto& [want, get] :
         {std::make_pair(c.accept, &Qor_ImMessageGetAcceptContact),
          std::make_pair(c.pocType, &Qor_ImMessageGetPocContentType)}) {
      T_Qor_HString hText = nullptr;
      const T_Qor_Status status = get(h, &hText);
      if (want == nullptr) {
        EXPECT_EQ(Qor_StatusCode(status), e_Qor_Status_NotSupported) << c.kind;
        // A refusal must leave the string null, so that a caller who overlooks the status does not
        // send another kind's text.
        EXPECT_EQ(hText, nullptr) << c.kind;
      } else {
        EXPECT_EQ(Utf8Of(hText), want) << c.kind;
      }
      Qor_StringDestroy(&hText);
    }
    Qor_ImMessageDestroy(&h);
  }
}

// The result must not depend on the local time zone. 1231142643 lies 374643 seconds after the
// start of 2009: four days, eight hours, four minutes and three seconds, hence 5 January at
// 08:04:03. The second row is the last second of a leap day, and the third shows that zero is a
// valid date.
TEST(OutgoingMessage, DatesAreWrittenAsSipWantsThemInUtc) {
  const struct {
    T_Qor_Int64 seconds;
    const char* text;
  } cases[] = {
      {1231142643, "Mon, 05 Jan 2009 08:04:03 GMT"},
      {1709251199, "Thu, 29 Feb 2024 23:59:59 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
  };
  for (const auto& c : cases) {
    T_Qor_HString hText = nullptr;
    EXPECT_EQ(Qor_ImDateFormatRfc1123(c.seconds, &hText), e_Qor_Status_Success);
    EXPECT_EQ(Utf8Of(hText), c.text);
    Qor_StringDestroy(&hText);
  }
  EXPECT_EQ(Qor_StatusCode(Qor_ImDateFormatRfc1123(0, nullptr)), e_Qor_Status_NullPointer);
}

}  // namespace
