// The scanning helpers and the identifiers every MSRP message carries.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <regex>
#include <set>
#include <string>

#include "qor_msrp.h"
#include "qor_msrp_private.h"
#include "msrp_test_util.h"

namespace {

TEST(MsrpNumberTest, FormatsDigitsWithoutLeadingZeros) {
  const struct {
    T_Qor_UInt64 value;
    const char* text;
  } cases[] = {{0, "0"}, {120, "120"}, {4294967295u, "4294967295"},
               {18446744073709551615u, "18446744073709551615"}};
  for (const auto& c : cases) {
    char buffer[20];
    T_Qor_UInt32 length = 0;
    ASSERT_EQ(Qor_MsrpUtilFormatUnsigned(c.value, buffer, &length), e_Qor_Status_Success);
    EXPECT_EQ(std::string(buffer, length), c.text);
  }
}

// The numbers of Byte-Ranges, status codes and ports: digits alone, in 64 bits.
TEST(MsrpNumberTest, ReadsDigitsUpToSixtyFourBitsAndNothingElse) {
  const struct {
    const char* text;
    bool read;
    T_Qor_UInt64 value;
  } cases[] = {{"0", true, 0},
               {"007", true, 7},
               {"2048", true, 2048},
               {"18446744073709551615", true, 18446744073709551615u},
               {"18446744073709551616", false, 0},
               {"99999999999999999999", false, 0},
               {"", false, 0},
               {"12a", false, 0},
               {"-1", false, 0},
               {" 1", false, 0},
               {"1/", false, 0},
               {"*", false, 0}};
  for (const auto& c : cases) {
    T_Qor_UInt64 value = 12345;
    EXPECT_EQ(qor_msrp::ReadNumber(c.text, &value), c.read) << c.text;
    EXPECT_EQ(value, c.read ? c.value : 12345u) << c.text;
  }
}

TEST(MsrpScanTest, FindsPatternsOnlyInsideTheGivenLength) {
  const char bytes[] = {'a', '\0', '-', '-', 'x', '-', '-'};
  T_Qor_Int32 index = 0;
  Qor_MsrpUtilFindTextInBytes(bytes, "--x", &index, sizeof bytes);
  EXPECT_EQ(index, 2);  // behind a NUL
  Qor_MsrpUtilFindTextInBytes(bytes, "x--", &index, 6);
  EXPECT_EQ(index, -1);  // would end beyond the length
  Qor_MsrpUtilFindTextInBytes(bytes, "-------", &index, sizeof bytes);
  EXPECT_EQ(index, -1);
}

TEST(MsrpScanTest, CountsTabsAndLineFeedsAsWhitespaceAfterTheLeadingRun) {
  const std::string text = "  MSRP\tid SEND\nrest more";
  T_Qor_UInt32 count = 0;
  Qor_MsrpUtilCountWhitespace(text.data(), static_cast<T_Qor_UInt32>(text.size()), 0, &count);
  EXPECT_EQ(count, 4u);
  count = 0;
  Qor_MsrpUtilCountWhitespace(text.data(), static_cast<T_Qor_UInt32>(text.size()), 3, &count);
  EXPECT_EQ(count, 3u);
  count = 0;
  Qor_MsrpUtilCountWhitespace(text.data(), 4, 0, &count);  // never beyond the length
  EXPECT_EQ(count, 0u);
}

TEST(MsrpScanTest, AllDigitsHoldsForNoBytesAndFailsOnAnyOther) {
  T_Qor_Bool all = 0;
  Qor_MsrpUtilIsAllDigits("", 0, &all);
  EXPECT_EQ(all, 1);
  Qor_MsrpUtilIsAllDigits("12a4", 4, &all);
  EXPECT_EQ(all, 0);
  Qor_MsrpUtilIsAllDigits("1234", 4, &all);
  EXPECT_EQ(all, 1);
}

TEST(MsrpIdentifierTest, CarriesNinetySixRandomBitsInLowerCaseHex) {
  std::set<std::string> seen;
  std::set<std::string> tails;
  for (int i = 0; i < 200; i++) {
    T_Qor_HString h = nullptr;
    Qor_StringCreateNullString(&h);
    ASSERT_EQ(Qor_MsrpGenerateId(h), e_Qor_Status_Success);
    const std::string id = Utf8(h);
    Qor_StringDestroy(&h);
    ASSERT_GE(id.size(), 13u + 24u);  // the time in at least 13 digits, then 24
    for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    seen.insert(id);
    tails.insert(id.substr(id.size() - 24));
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(tails.size(), 200u);  // the random part alone tells them apart
}

// The UTC time in milliseconds, from the clock the id is made from: time()
// reads a coarser clock that can still show the last second for a few
// milliseconds after the id's clock turned.
int64_t UtcMs() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The id starts with the UTC time as hour, day, second, year, minute and
// month in hex, each but the hour at least two digits, then the
// milliseconds; peers never read it, but ids of one second share this head.
TEST(MsrpIdentifierTest, StartsWithTheTimeInItsFixedForm) {
  int checked = 0;
  for (int i = 0; i < 20 && checked < 3; i++) {
    const int64_t before = UtcMs();
    T_Qor_HString h = nullptr;
    ASSERT_EQ(Qor_StringCreateNullString(&h), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MsrpGenerateId(h), e_Qor_Status_Success);
    const std::string id = Utf8(h);
    Qor_StringDestroy(&h);
    const int64_t after = UtcMs();
    if (after / 1000 != before / 1000) continue;  // the second turned meanwhile
    const time_t second = static_cast<time_t>(before / 1000);
    tm t = {};
    gmtime_r(&second, &t);
    char head[64];
    const int n = snprintf(head, sizeof head, "%x%02x%02x%02x%02x%02x", t.tm_hour, t.tm_mday, t.tm_sec,
                           t.tm_year + 1900, t.tm_min, t.tm_mon + 1);
    EXPECT_EQ(id.substr(0, static_cast<size_t>(n)), head);
    // Then the milliseconds in two or three digits and the 24 random ones.
    ASSERT_GE(id.size(), static_cast<size_t>(n) + 2 + 24) << id;
    ASSERT_LE(id.size(), static_cast<size_t>(n) + 3 + 24) << id;
    const int64_t ms = std::stoll(id.substr(n, id.size() - n - 24), nullptr, 16);
    EXPECT_GE(ms, before % 1000) << id;
    EXPECT_LE(ms, after % 1000) << id;
    checked++;
  }
  EXPECT_EQ(checked, 3);
}

// RFC 4975 §9: ident = ALPHANUM 3*31ident-char. Ours are letters and
// digits only, drawn uniformly: 16 of them carry 95 random bits.
TEST(MsrpIdentifierTest, IdentsAreLettersAndDigitsOfTheLengthAskedAndNeverRepeat) {
  std::set<std::string> seen;
  std::set<char> used;
  for (int i = 0; i < 2000; i++) {
    T_Qor_HString h = nullptr;
    Qor_StringCreateNullString(&h);
    ASSERT_EQ(Qor_MsrpGenerateIdent(h, kQorMsrpIdentLength), e_Qor_Status_Success);
    const std::string id = Utf8(h);
    Qor_StringDestroy(&h);
    ASSERT_EQ(id.size(), kQorMsrpIdentLength);
    for (char c : id) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;
    used.insert(id.begin(), id.end());
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_EQ(used.size(), 62u) << "every letter and digit is drawn";
  for (T_Qor_UInt32 length : {4u, 32u}) {
    T_Qor_HString h = nullptr;
    Qor_StringCreateNullString(&h);
    EXPECT_EQ(Qor_MsrpGenerateIdent(h, length), e_Qor_Status_Success);
    EXPECT_EQ(Utf8(h).size(), length);
    Qor_StringDestroy(&h);
  }
  T_Qor_HString h = nullptr;
  Qor_StringCreateNullString(&h);
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpGenerateIdent(h, 3)), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpGenerateIdent(h, 33)), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpGenerateIdent(nullptr, 16)), e_Qor_Status_InvalidHandle);
  Qor_StringDestroy(&h);
}

// A Message-ID is one ident: the random part, "%" and the length, at most
// 32 characters for any length, at least 64 random bits.
TEST(MsrpIdentifierTest, MessageIdsAreIdentsOfAtMost32CharactersForEveryLength) {
  const std::regex ident("[A-Za-z0-9][A-Za-z0-9.\\-+%=]{3,31}");
  for (T_Qor_UInt64 length : {T_Qor_UInt64(0), T_Qor_UInt64(5000), T_Qor_UInt64(4294967295u), UINT64_MAX}) {
    T_Qor_HString h = nullptr;
    ASSERT_EQ(Qor_MsrpMessageIdCreate(length, &h), e_Qor_Status_Success);
    const std::string id = Utf8(h);
    Qor_StringDestroy(&h);
    EXPECT_TRUE(std::regex_match(id, ident)) << id;
    const std::string suffix = "%" + std::to_string(length);
    ASSERT_GT(id.size(), suffix.size());
    EXPECT_EQ(id.substr(id.size() - suffix.size()), suffix);
    EXPECT_GE(id.size() - suffix.size(), 11u) << "62^11 > 2^64";
  }
}

TEST(MsrpIdentifierTest, RefusesANullString) {
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpGenerateId(nullptr)), e_Qor_Status_InvalidHandle);
}

}  // namespace
