// An outgoing message before it is sent: the Content-Type its request
// carries, and whether its parts still fit in a MESSAGE (the limit counts
// characters; the default is 5000).
#include "message_world.h"

namespace {

using message_test::Message;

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
    m.h->m_uiRecipientCount = static_cast<T_Qor_UInt32>(c.recipients);
    EXPECT_EQ(Qor_ImMessageUpdateContentType(m.h), e_Qor_Status_Success);
    EXPECT_EQ(Utf8Of(m.h->m_hContentType), c.type) << c.parts << " " << c.recipients;
  }
  Message alert = Message::Alert();
  EXPECT_EQ(Qor_StatusCode(Qor_ImMessageUpdateContentType(alert.h)), e_Qor_Status_NotSupported);
}

TEST(OutgoingMessage, PartsExceedTheLimitOnlyPastIt) {
  const struct {
    std::vector<size_t> lengths;
    T_Qor_Bool tooLarge;
    T_Qor_UInt32 total;
  } cases[] = {
      {{3000, 2000}, 0, 5000},
      {{3000, 2001}, 1, 5001},
      {{6000, 10}, 1, 6000},  // counting stops at the part that crossed
      {{}, 0, 0},
  };
  for (const auto& c : cases) {
    T_Qor_Vector hParts = nullptr;
    Qor_VectorCreate(&hParts);
    for (size_t length : c.lengths) {
      CoreText type("text/plain"), content(std::string(length, 'z').c_str());
      T_Qor_ImPart* p = nullptr;
      Qor_ImPartCreate(type, content, &p);
      Qor_VectorAddItem(hParts, p);
    }
    T_Qor_Bool tooLarge = 2;
    T_Qor_UInt32 total = 1;
    EXPECT_EQ(Qor_ImPartsExceedPagerLimit(hParts, &tooLarge, &total), e_Qor_Status_Success);
    EXPECT_EQ(tooLarge, c.tooLarge) << c.lengths.size();
    EXPECT_EQ(total, c.total) << c.lengths.size();
    T_Qor_UInt32 count = 0;
    Qor_VectorGetSize(hParts, &count);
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
  EXPECT_EQ(Qor_StatusCode(Qor_ImPartsExceedPagerLimit(nullptr, &b, &n)),
            e_Qor_Status_InvalidHandle);
}

}  // namespace
