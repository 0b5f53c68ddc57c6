// The header table's lookups, the element splitter and the parameter parser:
// the cuts every header encoder relies on.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qor_memory.h"
#include "qor_sip_message.h"
#include "sip_message_test_support.h"

namespace {

TEST(SipHeaderTable, NamesAndCompactFormsFindTheirRowWithoutRegardToCase) {
  // The numbers are row positions in a table sorted by name, so a new row shifts the expected
  // numbers of the rows behind it. Row 72 is the answer for a name without a row, which includes
  // the empty name and a mere beginning such as "Vi".
  const std::pair<const char*, T_Qor_UInt16> cases[] = {
      {"Via", 69},
      {"VIA", 69},
      {"v", 69},
      {"V", 69},
      {"Session-Expires", 59},
      {"x", 59},
      {"Content-Length", 15},
      {"l", 15},
      {"content-type", 16},
      {"C", 16},
      {"WWW-Authenticate", 71},
      {"Accept", 0},
      {"X-Test", 72},
      {"Extension", 72},
      {"", 72},
      {"Vi", 72},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Qor_SipHeaderLookupByName(CoreText(c.first)), c.second) << c.first;
}

TEST(SipHeaderTable, CoreIdsFindTheirRowAndUnknownIdsTheGenericRow) {
  // An id of -1 finds row 4 and not the generic row 72, so it cannot be used to ask for "no such
  // header".
  const std::pair<T_Qor_Int32, T_Qor_UInt16> cases[] = {{e_Qor_SipHeader_Expires, 21},
                                                        {e_Qor_SipHeader_ContentType, 16},
                                                        {e_Qor_SipHeader_RetryAfter, 52},
                                                        {e_Qor_SipHeader_AcceptContact, 1},
                                                        {25, 72},
                                                        {100, 72},
                                                        {-1, 4}};
  for (const auto& c : cases) EXPECT_EQ(Qor_SipHeaderLookupById(c.first), c.second) << c.first;
}

TEST(SipHeaderTable, EveryCoreIdHasExactlyOneRowAndRowsAreSortedByName) {
  // The round trip from id to row and back shows that the ids reach different rows. The loop takes
  // RetryAfter as the last id, so an id added behind it needs a new upper limit here.
  for (T_Qor_Int32 id = 0; id <= e_Qor_SipHeader_RetryAfter; ++id) {
    EXPECT_EQ(Qor_SipHeaderGetInfo(Qor_SipHeaderLookupById(id))->iCoreId, id);
  }
  // Each row is compared with the one before it, and the strict less-than also rules out two rows
  // with the same name. The generic row at the end stays outside the order.
  for (T_Qor_UInt16 row = 1; row < kQorSipHeaderExtensionRow; ++row) {
    EXPECT_LT(Qor_StrICmp(Qor_SipHeaderGetInfo(row - 1)->pName, Qor_SipHeaderGetInfo(row)->pName),
              0)
        << row;
    EXPECT_EQ(Qor_SipHeaderLookupByName(CoreText(Qor_SipHeaderGetInfo(row)->pName)), row);
  }
  // The row count is one past the last valid index, and such an index gives null.
  EXPECT_EQ(Qor_SipHeaderGetInfo(kQorSipHeaderRows), nullptr);
}

TEST(SipHeaderPair, NullNameOrValueStaysNull) {
  T_Qor_SipHeaderPair* pPair = nullptr;
  ASSERT_EQ(Qor_SipHeaderPairCreate(&pPair, nullptr, CoreText("v")), e_Qor_Status_Success);
  EXPECT_EQ(pPair->hName, nullptr);
  T_Qor_HString hValue = nullptr;
  // TakeUtf8 is given a copy, so the pair still holds its own value when it is destroyed below.
  Qor_StringCreateCopy(pPair->hValue, &hValue);
  EXPECT_EQ(TakeUtf8(hValue), "v");
  Qor_SipHeaderPairDestroy(&pPair);
  EXPECT_EQ(pPair, nullptr);
  Qor_SipHeaderPairDestroy(&pPair);  // null pair: nothing
}

// Returns the elements as strings and frees the vector, so a case compares plain lists. The status
// is optional, for the cases that expect a refusal.
std::vector<std::string> Split(const char* pText, T_Qor_Status* pStatus = nullptr) {
  T_Qor_Vector vElements = nullptr;
  T_Qor_UInt8 count = 0;
  T_Qor_Status status = Qor_SipHeaderSplitValues(CoreText(pText), &vElements, &count);
  if (pStatus != nullptr) *pStatus = status;
  std::vector<std::string> out;
  for (T_Qor_UInt8 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(vElements, i, &item);
    out.emplace_back(static_cast<const char*>(item));
  }
  // No elements also means no vector: for empty or refused input the handle must still be null.
  if (count == 0) {
    EXPECT_EQ(vElements, nullptr);
  }
  // The free function releases the element texts along with the vector, after they were copied
  // into the result.
  Qor_SipVectorClear(&vElements, Qor_SipTextFree, 0);
  return out;
}

TEST(SipHeaderSplit, CommasCutOutsideQuotesOnly) {
  using V = std::vector<std::string>;
  // Blanks after a comma stay in the element, and an empty element counts between commas but not
  // at the end: "a,,b" gives three elements and "a," gives one. An escaped quote does not end a
  // quoted part, and an unclosed quote reaches to the end of the text.
  const std::pair<const char*, V> cases[] = {
      {"<sip:a@x>, <sip:b@x>", V{"<sip:a@x>", " <sip:b@x>"}},
      {"a,,b", V{"a", "", "b"}},
      {"a,", V{"a"}},
      {"", V{}},
      {"\"Doe, John\" <sip:j@x>", V{"\"Doe, John\" <sip:j@x>"}},
      {"\"Doe, John\" <sip:j@x>,<sip:k@x>", V{"\"Doe, John\" <sip:j@x>", "<sip:k@x>"}},
      {"x \"a\\\",b\" y,z", V{"x \"a\\\",b\" y", "z"}},
      {"<sip:a,b@x>", V{"<sip:a", "b@x>"}},  // brackets do not protect commas here
      {"\"unclosed, quote", V{"\"unclosed, quote"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.first), c.second) << c.first;
}

TEST(SipHeaderSplit, MoreElementsThanItsCountHoldsAreRefused) {
  std::string many;
  // This makes 256 elements, since the last comma adds none, and that is one more than the 8-bit
  // count can express.
  for (int i = 0; i < 256; ++i) many += "a,";
  T_Qor_Status status = 0;
  EXPECT_TRUE(Split(many.c_str(), &status).empty());
  EXPECT_EQ(status & 0xFFFF, e_Qor_Status_OutOfBounds);
  // Dropping the final "a," leaves 510 characters and 255 elements, the largest number that is
  // accepted.
  many.resize(many.size() - 2);
  EXPECT_EQ(Split(many.c_str()).size(), 255u);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;  // "<none>" for an absent value

Pairs Parse(const char* pText) {
  T_Qor_Vector vPairs = nullptr;
  T_Qor_UInt16 count = 0;
  // Success is expected for malformed text too. An unclosed quote shows itself in a missing item
  // and not in the status.
  EXPECT_EQ(Qor_SipParamParse(pText, &vPairs, &count), e_Qor_Status_Success);
  Pairs out;
  for (T_Qor_UInt16 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(vPairs, i, &item);
    auto* pPair = static_cast<T_Qor_SipParamPair*>(item);
    // A null value and an empty one are kept apart: in "a;b=;c", b has an empty value while c has
    // none at all.
    out.emplace_back(pPair->pName, pPair->pValue != nullptr ? pPair->pValue : "<none>");
  }
  if (count == 0) {
    EXPECT_EQ(vPairs, nullptr);
  }
  Qor_SipVectorClear(&vPairs, Qor_SipParamPairFree, 0);
  return out;
}

TEST(SipParamParse, ItemsCutAtSemicolonsOutsideQuotesAndBrackets) {
  // The first equals sign separates name and value, so "a=b=c" gives "b=c" as the value. A name
  // ending in an equals sign is kept with an empty value when another item follows, but is dropped
  // at the very end, as in "a;b=". Quotes stay part of the value.
  const std::pair<const char*, Pairs> cases[] = {
      {"text/plain;charset=utf-8", Pairs{{"text/plain", "<none>"}, {"charset", "utf-8"}}},
      {"<sip:proxy;lr>;x=1", Pairs{{"<sip:proxy;lr>", "<none>"}, {"x", "1"}}},
      {"a;b=", Pairs{{"a", "<none>"}}},
      {"a;b=;c", Pairs{{"a", "<none>"}, {"b", ""}, {"c", "<none>"}}},
      {";a", Pairs{{"", "<none>"}, {"a", "<none>"}}},
      {"a;", Pairs{{"a", "<none>"}}},
      {"", Pairs{}},
      {"SIP/2.0/UDP 192.0.2.1:5060;branch=z9",
       Pairs{{"SIP/2.0/UDP 192.0.2.1:5060", "<none>"}, {"branch", "z9"}}},
      {"\"A; B\" <sip:a@x>;tag=9", Pairs{{"\"A; B\" <sip:a@x>", "<none>"}, {"tag", "9"}}},
      {"realm=\"a;b=c\"", Pairs{{"realm", "\"a;b=c\""}}},
      {"x; q=0.5", Pairs{{"x", "<none>"}, {"q", "0.5"}}},
      {"a=b=c", Pairs{{"a", "b=c"}}},
      {"a;b=\"v\\\";w\";c", Pairs{{"a", "<none>"}, {"b", "\"v\\\";w\""}, {"c", "<none>"}}},
      {"a;b=<sip:x;y>", Pairs{{"a", "<none>"}, {"b", "<sip:x;y>"}}},
      // An unclosed quote or bracket drops the pending item, keeps the rest.
      {"a;b=\"open;c", Pairs{{"a", "<none>"}}},
      {"a;<sip:open", Pairs{{"a", "<none>"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.first), c.second) << c.first;
}

TEST(SipParamParse, WellKnownNamesMatchExactly) {
  // Id 28 stands for a name that is not known. Case matters here, unlike for header names: "q" is
  // 19 and "Q" is 28. Id 0 is a real answer, for cnonce, so it must not be taken as a miss.
  const std::pair<const char*, T_Qor_UInt32> cases[] = {
      {"q", 19},     {"Q", 28},     {"cgi-3gpp", 23}, {"branch", 28},
      {"cnonce", 0}, {"d-ver", 27}, {"", 28}};
  for (const auto& c : cases) {
    // The start value 99 matches no expected id, so a lookup that reports success without writing
    // its result would fail.
    T_Qor_UInt32 id = 99;
    EXPECT_EQ(Qor_SipParamGetId(c.first, &id), e_Qor_Status_Success);
    EXPECT_EQ(id, c.second) << c.first;
  }
}

}  // namespace
