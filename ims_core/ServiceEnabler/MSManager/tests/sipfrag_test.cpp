// The status line of a transfer's sipfrag progress: what reaches the service
// that asked for the transfer, and what is refused (its NOTIFY answered 400).
#include <gtest/gtest.h>

#include <string>

#include "captured_log_test.h"
#include "qor_ms_readers_private.h"

namespace {

struct SipfragCase {
  std::string body;
  T_Qor_UInt16 code;  // 0: refused
  std::string text;
};

class SipfragTest : public CapturedLogTest {};

TEST_F(SipfragTest, StatusLineGivesCodeAndTextOrIsRefused) {
  const SipfragCase kCases[] = {
      {"SIP/2.0 180 Ringing\r\n", 180, "180 Ringing"},
      {"SIP/2.0 200 OK", 200, "200 OK"},  // no CRLF at the body's end
      {"sip/2.0 100 Trying\r\nVia: x\r\n\r\n", 100, "100 Trying"},
      {"SIP/2.0 486 \r\n", 486, "486 "},  // an empty reason phrase
      {"SIP/2.0 603 Declined\tnow\r\n", 603, "603 Declined\tnow"},
      {"SIP/2.0 699 Z", 699, "699 Z"},
      {"SIP/2.0 099 Early\r\n", 0, ""},       // below 100
      {"SIP/2.0 700 Late\r\n", 0, ""},        // above 699
      {"SIP/2.0 2OO OK\r\n", 0, ""},          // letters for digits
      {"SIP/2.0 2000 OK\r\n", 0, ""},         // four digits
      {"SIP/2.0 200\r\n", 0, ""},             // no blank after the code
      {"SIP/3.0 200 OK\r\n", 0, ""},          // another version
      {"INVITE sip:a@b SIP/2.0\r\n", 0, ""},  // a request line
      {"200 OK", 0, ""},
      {"", 0, ""},
      {"SIP/2.0 200 O\x01K\r\n", 0, ""},  // control character in the reason
      {std::string("SIP/2.0 200 O\0K", 15), 0, ""},
      {"SIP/2.0 200 OK\n", 200, "200 OK"},  // a bare LF ends the line as well
  };
  for (const SipfragCase& c : kCases) {
    T_Qor_UInt16 code = 7;
    std::string text = "before";
    const T_Qor_Status status = Qor_MSSipfragReadStatus(
        c.body.data(), static_cast<T_Qor_UInt32>(c.body.size()), &code, &text);
    if (c.code == 0) {
      EXPECT_EQ(status, e_Qor_Status_InvalidParameter) << c.body;
      EXPECT_EQ(code, 7) << c.body;
      EXPECT_EQ(text, "before") << c.body;
    } else {
      EXPECT_EQ(status, e_Qor_Status_Success) << c.body;
      EXPECT_EQ(code, c.code) << c.body;
      EXPECT_EQ(text, c.text) << c.body;
    }
  }
}

TEST_F(SipfragTest, ReportsReadBackAsTheyWereWritten) {
  const struct {
    T_Qor_UInt16 code;
    const char* reason;
    const char* body;  // null: refused
  } kCases[] = {
      {100, nullptr, "SIP/2.0 100 Trying"},
      {200, "", "SIP/2.0 200 OK"},
      {487, nullptr, "SIP/2.0 487 Request Terminated"},
      {603, nullptr, "SIP/2.0 603 Declined"},
      {486, "Busy Here", "SIP/2.0 486 Busy Here"},
      {486, "", "SIP/2.0 486 "},  // the peer's empty reason phrase stays empty
      {180, "Ringing", "SIP/2.0 180 Ringing"},
      {99, "Early", nullptr},
      {700, "Late", nullptr},
      {500, "Oops\r\nContact: x", nullptr},
  };
  for (const auto& c : kCases) {
    std::string body = "before";
    const T_Qor_Status status = Qor_MSSipfragWriteStatus(c.code, c.reason, &body);
    if (c.body == nullptr) {
      EXPECT_EQ(status, e_Qor_Status_InvalidParameter) << c.code;
      EXPECT_EQ(body, "before");
      continue;
    }
    ASSERT_EQ(status, e_Qor_Status_Success) << c.code;
    EXPECT_EQ(body, c.body);
    T_Qor_UInt16 code = 0;
    std::string text;
    ASSERT_EQ(
        Qor_MSSipfragReadStatus(body.data(), static_cast<T_Qor_UInt32>(body.size()), &code, &text),
        e_Qor_Status_Success);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ("SIP/2.0 " + text, body);
  }
}

TEST_F(SipfragTest, NullArgumentsAreRefused) {
  T_Qor_UInt16 code = 0;
  std::string text;
  EXPECT_EQ(Qor_MSSipfragReadStatus(nullptr, 3, &code, &text), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_MSSipfragReadStatus("SIP", 3, nullptr, &text), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_MSSipfragReadStatus("SIP", 3, &code, nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_MSSipfragWriteStatus(200, "OK", nullptr), e_Qor_Status_NullPointer);
}

}  // namespace
