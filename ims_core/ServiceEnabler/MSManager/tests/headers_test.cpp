// A session's header values: how services' values join, what the peer's
// kept headers give, which headers go on the request, and refused texts.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "captured_log_test.h"
#include "core_text.h"
#include "qor_ms_headers_private.h"

namespace {

// Drives the session header functions on one zeroed T_Qor_MSSessionHeaders. Set and Receive fill
// it from the local side and from the peer, Get reads one attribute back as text, and Sent
// collects what would go on a message. The block lasts for the whole test, so a later step sees
// what earlier ones stored. TearDown frees it before the base class finishes.
class HeadersTest : public CapturedLogTest {
 protected:
  void TearDown() override {
    Qor_MSHeadersFree(&m_headers);
    CapturedLogTest::TearDown();
  }
  T_Qor_Status Set(T_Qor_UInt32 eAttribute, const std::string& text) {
    Text value(text);
    return Qor_MSHeadersSet(&m_headers, eAttribute, value.h);
  }
  std::string Get(T_Qor_UInt32 eAttribute) {
    // Starts with text of its own, so a getter that wrote nothing would show up as "stale" where
    // an empty value is expected, as for attribute 99.
    Text out("stale");
    EXPECT_EQ(Qor_MSHeadersGet(&m_headers, eAttribute, out.h), e_Qor_Status_Success);
    return AsciiOf(out.h);
  }
  T_Qor_Status Receive(const std::vector<std::pair<std::string, std::string>>& headers) {
    // A deque does not move its elements when it grows at the end, so the handles taken from
    // back() below stay good until the call. A vector would relocate the Text objects.
    std::deque<Text> names;
    std::deque<Text> values;
    std::vector<T_Qor_HString> hNames;
    std::vector<T_Qor_HString> hValues;
    for (const auto& [name, value] : headers) {
      names.emplace_back(name);
      values.emplace_back(value);
      hNames.push_back(names.back().h);
      hValues.push_back(values.back().h);
    }
    // The two arrays run in parallel: name i belongs to value i, and one count covers both.
    return Qor_MSHeadersCopyReceived(&m_headers, hNames.data(), hValues.data(),
                                     static_cast<T_Qor_UInt32>(headers.size()));
  }
  // "Name: value" lines that AddLocal hands over, with the flag as "*".
  std::string Sent(T_Qor_Bool bIncoming) {
    std::string lines;
    // A lambda without captures converts to a plain function pointer, so the string to append to
    // travels through the user pointer instead.
    EXPECT_EQ(Qor_MSHeadersAddLocal(
                  &m_headers, bIncoming,
                  [](void* pUser, T_Qor_HString hName, T_Qor_HString hValue, T_Qor_Bool bEvery) {
                    *static_cast<std::string*>(pUser) +=
                        AsciiOf(hName) + ": " + AsciiOf(hValue) + (bEvery ? " *" : "") + "\n";
                    // Naming the type fixes the lambda's deduced return type to the callback's,
                    // whatever type the constant has.
                    return T_Qor_Status{e_Qor_Status_Success};
                  },
                  &lines),
              e_Qor_Status_Success);
    return lines;
  }

  T_Qor_MSSessionHeaders m_headers = {};
};

// Attribute 12 joins with a space, 14 and 18 with a comma, and 51 keeps the last text. An
// attribute the block does not hold, 99, is accepted and reads back empty. The rows share one
// block, which works because no two use the same attribute.
TEST_F(HeadersTest, ServicesValuesJoinOrReplace) {
  const struct {
    T_Qor_UInt32 eAttribute;
    std::vector<std::string> texts;
    std::string value;
  } kCases[] = {
      {12, {"Ostrel/1", "codec/2"}, "Ostrel/1 codec/2"},
      {14, {"a", "b"}, "a,b"},
      {18, {"replaces", "100rel"}, "replaces,100rel"},
      {20, {"timer"}, "timer"},
      {24, {"c;to-tag=1;from-tag=2"}, "c;to-tag=1;from-tag=2"},
      {26, {"<sip:bob@h>"}, "<sip:bob@h>"},
      {51, {"first", "second"}, "second"},
      // One ac-value, its repeated feature tag merged (later value first).
      {16,
       {"*;+g.3gpp.icsi-ref=\"a\"", "*;+g.3gpp.icsi-ref=\"b\";explicit"},
       "*;+g.3gpp.icsi-ref=\"b,a\";explicit"},
      {99, {"ignored"}, ""},
  };
  for (const auto& c : kCases) {
    for (const std::string& text : c.texts)
      EXPECT_EQ(Set(c.eAttribute, text), e_Qor_Status_Success);
    EXPECT_EQ(Get(c.eAttribute), c.value) << c.eAttribute;
  }
  EXPECT_EQ(Set(12, "x"), e_Qor_Status_Success);
  // A null text counts as nothing to set: it succeeds and leaves "second" standing.
  EXPECT_EQ(Qor_MSHeadersSet(&m_headers, 51, nullptr), e_Qor_Status_Success);
  EXPECT_EQ(Get(51), "second");
}

TEST_F(HeadersTest, ValuesWithControlCharactersAreRefused) {
  // The text with a NUL inside needs its length given, since a string built from the bare literal
  // would end after the "a".
  const std::string kTexts[] = {
      "a\r\nContact: <sip:evil@h>", "a\nb", "a\rb", std::string("a\0b", 3), "a\x7F", "a\tb",
  };
  for (const T_Qor_UInt32 eAttribute : {12u, 14u, 16u, 18u, 20u, 24u, 26u, 51u}) {
    ASSERT_EQ(Set(eAttribute, "kept"), e_Qor_Status_Success);
    // Read back instead of assumed, so the comparison below holds in whatever form the attribute
    // stores its value. A refused text must not be joined on either: attribute 12 would otherwise
    // grow to "kept a" and more.
    const std::string before = Get(eAttribute);
    for (const std::string& text : kTexts) {
      EXPECT_EQ(Set(eAttribute, text), e_Qor_Status_InvalidParameter) << eAttribute;
      EXPECT_EQ(Get(eAttribute), before) << eAttribute;
    }
  }
}

TEST_F(HeadersTest, KeptHeadersMatchInAnyCaseAndKeepTheirOrder) {
  ASSERT_EQ(Receive({{"Server", "A"},
                     {"server", "B"},
                     {"USER-AGENT", "ua"},
                     {"Subject", "first"},
                     {"subject", "second"},
                     {"referred-by", "<sip:carol@h>"},
                     {"Replaces", "x;to-tag=1;from-tag=2"},
                     {"contact", "<sip:bob@10.0.0.1>"},
                     {"X-Other", "ignored"}}),
            e_Qor_Status_Success);
  // Repeated headers differ by kind: both Server values are joined although their names differ in
  // case, while of two Subjects the first is kept. That is the reverse of Set, where the last
  // subject wins.
  EXPECT_EQ(Get(39), "A,B");
  EXPECT_EQ(Get(37), "ua");
  EXPECT_EQ(Get(51), "first");
  EXPECT_EQ(Get(49), "<sip:carol@h>");
  EXPECT_EQ(Get(47), "x;to-tag=1;from-tag=2");
  EXPECT_EQ(Get(50), "<sip:bob@10.0.0.1>");
  // A later message's headers replace the earlier ones.
  ASSERT_EQ(Receive({{"Server", "C"}}), e_Qor_Status_Success);
  // Plain "C", not "A,B,C": joining happens within one message and not across messages.
  EXPECT_EQ(Get(39), "C");
}

TEST_F(HeadersTest, PrivacyIdMarksTheCallerOnly) {
  const struct {
    const char* value;
    T_Qor_Bool privacy;
  } kCases[] = {{"id", 1}, {"ID", 1}, {"id;user", 0}, {"none", 0}, {"header", 0}};
  for (const auto& c : kCases) {
    // Cleared for each row, so that a mark left by "id" cannot answer for the rows after it.
    m_headers.m_bPrivacy = 0;
    ASSERT_EQ(Receive({{"privacy", c.value}}), e_Qor_Status_Success);
    EXPECT_EQ(m_headers.m_bPrivacy, c.privacy) << c.value;
  }
}

TEST_F(HeadersTest, RequestsCarryTheSetValuesInOrderAnswersOnlyTwo) {
  // Set in a jumbled order on purpose: the lines expected below come in another, so the order is
  // AddLocal's own and not that of the Set calls.
  for (const auto& [eAttribute, text] : std::vector<std::pair<T_Qor_UInt32, std::string>>{
           {51, "hello"}, {26, "<sip:carol@h>"}, {14, "srv"}, {12, "ua"}, {18, "replaces"}}) {
    ASSERT_EQ(Set(eAttribute, text), e_Qor_Status_Success);
  }
  EXPECT_EQ(Sent(0),
            "User-Agent: ua *\nServer: srv *\nRequire: replaces *\nReferred-By: <sip:carol@h>\n"
            "Subject: hello\n");
  // The same block for an incoming session yields just the first two lines; the values for
  // Require, Referred-By and Subject stay behind.
  EXPECT_EQ(Sent(1), "User-Agent: ua *\nServer: srv *\n");
}

// The text splits at its first colon, so "X-Time: 12:30" keeps "12:30" whole, and blanks around
// the value are dropped. An empty value is allowed, an empty name is not. Some headers, such as
// Call-ID, are refused in any case and in their short form "i".
TEST_F(HeadersTest, ExtraHeaderIsATokenNameAndAPlainValue) {
  const struct {
    const char* text;
    const char* name;  // null: refused
    const char* value;
  } kCases[] = {
      {"X-Info: some value ", "X-Info", "some value"},
      {"P-Early-Media:supported", "P-Early-Media", "supported"},
      {"X-Time: 12:30", "X-Time", "12:30"},
      {"X-Empty:", "X-Empty", ""},
      {"no colon", nullptr, nullptr},
      {": value", nullptr, nullptr},
      {"Bad Name: v", nullptr, nullptr},
      {"X-A: v\r\nVia: SIP/2.0/UDP evil", nullptr, nullptr},
      {"Call-ID: mine", nullptr, nullptr},
      {"call-id: mine", nullptr, nullptr},
      {"Via: SIP/2.0/UDP h", nullptr, nullptr},
      {"i: short-form-call-id", nullptr, nullptr},
      {"Content-Length: 0", nullptr, nullptr},
  };
  for (const auto& c : kCases) {
    Text text(c.text);
    // Null beforehand, so the check on a refused text proves that no string was handed out; that
    // is also why the refused rows can skip the release.
    T_Qor_HString hName = nullptr;
    T_Qor_HString hValue = nullptr;
    const T_Qor_Status status = Qor_MSHeadersSplitExtra(text.h, &hName, &hValue);
    if (c.name == nullptr) {
      EXPECT_EQ(status, e_Qor_Status_InvalidParameter) << c.text;
      EXPECT_EQ(hName, nullptr) << c.text;
      continue;
    }
    ASSERT_EQ(status, e_Qor_Status_Success) << c.text;
    EXPECT_EQ(AsciiOf(hName), c.name);
    EXPECT_EQ(AsciiOf(hValue), c.value);
    // Both strings belong to the caller after a success, the empty value included.
    Qor_StringDestroy(&hName);
    Qor_StringDestroy(&hValue);
  }
}

}  // namespace
