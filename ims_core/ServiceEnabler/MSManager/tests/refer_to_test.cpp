// The Refer-To of a received REFER: the target we send the new INVITE to and
// the Replaces and Require it carries, read from the URI once; refused
// values answer the REFER 400 and start nothing.
#include <gtest/gtest.h>

#include <string>

#include "captured_log_test.h"
#include "qor_ms_readers_private.h"

namespace {

struct ReferToCase {
  std::string value;
  bool read;
  std::string displayName, uri, replaces, require;
};

class ReferToTest : public CapturedLogTest {};

TEST_F(ReferToTest, TargetAndItsHeadersAreReadOnce) {
  const ReferToCase kCases[] = {
      {"<sip:carol@example.com>", true, "", "sip:carol@example.com", "", ""},
      {"sip:carol@example.com", true, "", "sip:carol@example.com", "", ""},
      {"sip:carol@example.com;method=INVITE", true, "", "sip:carol@example.com", "", ""},
      {"  \"Carol <C>\" <sips:carol@example.com> ;x=1 ", true, "Carol <C>",
       "sips:carol@example.com", "", ""},
      {"Carol Smith <tel:+4930123>", true, "Carol Smith", "tel:+4930123", "", ""},
      {"\"Ca\\\"rol\" <sip:c@h>", true, "Ca\"rol", "sip:c@h", "", ""},
      {"<SIP:carol@example.com;transport=tcp>", true, "", "SIP:carol@example.com;transport=tcp", "",
       ""},
      // Replaces escaped in the URI: "@", ";" and "=" come back, no bracket sticks.
      {"<sip:carol@h?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2>", true, "", "sip:carol@h",
       "abc@h;to-tag=1;from-tag=2", ""},
      {"<sip:carol@h?Replaces=a%3Bto-tag%3D1%3Bfrom-tag%3D2&Require=replaces>", true, "",
       "sip:carol@h", "a;to-tag=1;from-tag=2", "replaces"},
      {"<sip:carol@h?require=replaces&replaces=x%3Bto-tag%3D1%3Bfrom-tag%3D2>", true, "",
       "sip:carol@h", "x;to-tag=1;from-tag=2", "replaces"},
      // Decoded once: an escaped percent stays an escape in the value.
      {"<sip:c@h?Replaces=a%2541%3Bto-tag%3D1>", true, "", "sip:c@h", "a%41;to-tag=1", ""},
      // Other headers are not carried into our request.
      {"<sip:c@h?Subject=hi&Replaces=a>", true, "", "sip:c@h", "a", ""},
      {"<http://example.com/>", false, "", "", "", ""},
      {"<mailto:c@h>", false, "", "", "", ""},
      {"<sip:>", false, "", "", "", ""},
      {"<>", false, "", "", "", ""},
      {"", false, "", "", "", ""},
      {"<sip:c@h", false, "", "", "", ""},
      {"\"Carol <sip:c@h>", false, "", "", "", ""},
      {"<sip:c@h> junk", false, "", "", "", ""},
      {"sip:c@h?Replaces=a", false, "", "", "", ""},  // headers need the name-addr form
      {"<sip:c d@h>", false, "", "", "", ""},
      {"<sip:c@h?Replaces=a%0D%0AContact:%20x>", false, "", "", "", ""},  // header injection
      {"<sip:c@h?Replaces=a%0>", false, "", "", "", ""},
      {"<sip:c@h?Replaces=a&Replaces=b>", false, "", "", "", ""},
      {"<sip:c@h?Replaces>", false, "", "", "", ""},
      {"<sip:c@h?Replaces=>", false, "", "", "", ""},
      {"<sip:c@h>\r\nContact: x", false, "", "", "", ""},
  };
  for (const ReferToCase& c : kCases) {
    T_Qor_MSReferTarget target;
    target.uri = "unchanged";
    const T_Qor_Status status =
        Qor_MSReferToRead(c.value.data(), static_cast<T_Qor_UInt32>(c.value.size()), &target);
    if (!c.read) {
      EXPECT_EQ(status, e_Qor_Status_InvalidParameter) << c.value;
      EXPECT_EQ(target.uri, "unchanged") << c.value;
      continue;
    }
    ASSERT_EQ(status, e_Qor_Status_Success) << c.value;
    EXPECT_EQ(target.displayName, c.displayName) << c.value;
    EXPECT_EQ(target.uri, c.uri) << c.value;
    EXPECT_EQ(target.replaces, c.replaces) << c.value;
    EXPECT_EQ(target.require, c.require) << c.value;
  }
}

}  // namespace
