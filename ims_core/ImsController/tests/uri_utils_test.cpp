// The URI utilities' text routines: the phone-number check and the user
// part of SIP and tel URIs, as tables of worked examples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qor_uri_utils.h"

namespace {

// Feeds fixed inputs to the phone-number check and the user-part extraction and compares the
// outputs as well as the status, for refused input too. Table rows hold an input beside its
// expected results, and a loop makes one call per row with fresh output variables. Null arguments
// and overlong parts are tested outside the tables. The last test needs a process in which no
// utilities record exists.
struct PhoneCase {
  const char* text;
  T_Qor_UInt32 length;
  T_Qor_Status status;
  T_Qor_Bool plus;
};

// Both strings are expected whatever the status: the row with a quoted Alice and only blanks after
// it is refused, yet its display name must still be Alice.
struct UserPartCase {
  const char* uri;
  T_Qor_Status status;
  const char* displayName;
  const char* userPart;
};

}  // namespace

TEST(UriPhoneNumber, DigitsWithAnOptionalLeadingPlus) {
  const PhoneCase cases[] = {
      {"+4930", 5, e_Qor_Status_Success, 1},
      {"4930", 4, e_Qor_Status_Success, 0},
      {"+", 1, e_Qor_Status_Success, 1},
      {"49a30", 5, e_Qor_Status_NotANumber, 0},
      {"+49+30", 6, e_Qor_Status_NotANumber, 1},
      {"a", 0, e_Qor_Status_NotANumber, 0},
      // Only the given length counts: the text after it is not looked at.
      {"49@host", 2, e_Qor_Status_Success, 0},
  };
  for (const PhoneCase& c : cases) {
    // 9 is neither 0 nor 1, so a call that leaves the flag unwritten fails the comparison. Refused
    // rows count too: +49+30 must still report its leading plus.
    T_Qor_Bool plus = 9;
    EXPECT_EQ(c.status, Qor_UriIsPhoneNumber(c.length, c.text, &plus)) << c.text;
    EXPECT_EQ(c.plus, plus) << c.text;
  }
}

TEST(UriUserPart, WorkedExamples) {
  // A phone number comes back bare, while alice with a host comes back as the whole URI; with
  // user=phone added, only alice is expected.
  const UserPartCase cases[] = {
      {"tel:+4930;phonecontext=+49", e_Qor_Status_Success, "", "+4930"},
      {"<sip:+4930@ims.example.net;user=phone>", e_Qor_Status_Success, "", "+4930"},
      {"\"Alice Smith\" <sip:alice@ims.example.net>", e_Qor_Status_Success, "Alice Smith",
       "sip:alice@ims.example.net"},
      {"sip:alice@ims.example.net", e_Qor_Status_Success, "", "sip:alice@ims.example.net"},
      {"sip:+4930@ims.example.net", e_Qor_Status_Success, "", "+4930"},
      {"tel:+4930", e_Qor_Status_Success, "", "+4930"},
      {"<tel:+4930>", e_Qor_Status_Success, "", "+4930"},
      {"  <sip:+4930@ims.example.net>", e_Qor_Status_Success, "", "+4930"},
      {"alice", e_Qor_Status_Success, "", "alice"},
      {"sip:alice", e_Qor_Status_Success, "", "alice"},
      {"<sip:alice@ims.example.net;user=phone>", e_Qor_Status_Success, "", "alice"},
      {"<sip:alice;user=phone>", e_Qor_Status_Success, "", ""},
      {"   ", e_Qor_Status_IllegalArgument, "", ""},
      {"\"Alice\"   ", e_Qor_Status_IllegalArgument, "Alice", ""},
      {"sip:a@b@c", e_Qor_Status_IllegalArgument, "", ""},
      {"sip:a:b@c", e_Qor_Status_IllegalArgument, "", ""},
      {"<sip:a<b>", e_Qor_Status_IllegalArgument, "", ""},
      {"<alice;x>", e_Qor_Status_InvalidHandle, "", ""},
      {"<sip:alice@host;transport=tcp>", e_Qor_Status_IllegalArgument, "", ""},
      // The parameter before the colon gives no negative span.
      {"a;phonecontext=x:b", e_Qor_Status_IllegalArgument, "", ""},
  };
  for (const UserPartCase& c : cases) {
    char display[kQorUriUserPartSize];
    char user[kQorUriUserPartSize];
    // The filler shows that an empty result was really written, in refused rows as well.
    std::memset(user, 'x', sizeof(user));
    EXPECT_EQ(c.status, Qor_UriGetUserPart(c.uri, display, user)) << c.uri;
    EXPECT_STREQ(c.displayName, display) << c.uri;
    EXPECT_STREQ(c.userPart, user) << c.uri;
  }
}

TEST(UriUserPart, NullArgumentsAndOverlongPartsAreRefused) {
  char user[kQorUriUserPartSize];
  EXPECT_EQ(e_Qor_Status_InvalidHandle, Qor_UriGetUserPart(nullptr, nullptr, user));
  EXPECT_EQ(e_Qor_Status_InvalidHandle, Qor_UriGetUserPart("sip:a@b", nullptr, nullptr));
  // A user part that does not fit the 256-byte buffer is malformed, never cut.
  const std::string longUser = "sip:" + std::string(300, '1') + "@ims.example.net";
  // The null display buffer is accepted here; the length alone causes the refusal.
  EXPECT_EQ(e_Qor_Status_IllegalArgument, Qor_UriGetUserPart(longUser.c_str(), nullptr, user));
  EXPECT_STREQ("", user);
  const std::string longName = "\"" + std::string(300, 'n') + "\" <sip:a@b>";
  char display[kQorUriUserPartSize];
  EXPECT_EQ(e_Qor_Status_IllegalArgument, Qor_UriGetUserPart(longName.c_str(), display, user));
}

TEST(UriUtilsRecord, SetIdentityNeedsTheRecord) {
  // Stops the test if a record exists, because the refusal below is expected only without one.
  ASSERT_EQ(nullptr, Qor_UriUtilsGetData());
  EXPECT_EQ(e_Qor_Status_InvalidHandle, Qor_UriUtilsSetIdentity("sip:+4930@x"));
  EXPECT_EQ(e_Qor_Status_Success, Qor_UriUtilsDestroy());
}
