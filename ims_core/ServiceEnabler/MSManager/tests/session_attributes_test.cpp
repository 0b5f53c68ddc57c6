// A session's attributes by id: when services may set them, the identities
// that are set once, and the header values that grow.
#include <gtest/gtest.h>

#include <string>

#include "core_text.h"
#include "session_fixture.h"

namespace {

// Sets and reads one session's attributes by numeric id and compares the status and the text that
// comes back. SetUp moves the fixture's record to Starting, because a new record is Idle and would
// refuse every set. Set and Get convert between plain text and the core's text type, so the tests
// deal in C strings; Get also checks that the read itself succeeds. The record has no
// session-layer session, which is why an extra header is refused here.
class SessionAttributesTest : public ms_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    session_->m_eState = e_Qor_MSSessionStateStarting;
  }
  T_Qor_Status Set(T_Qor_UInt32 id, const char* text) {
    CoreText value(text);
    return Qor_MSSessionSetAttribute(session_, id, value);
  }
  // The output starts as "left over", so a read that returned success without writing would show
  // that text. An unset attribute therefore has to clear the output to compare equal to "".
  std::string Get(T_Qor_UInt32 id) {
    CoreText out("left over");
    EXPECT_EQ(Qor_MSSessionGetAttribute(session_, id, out), e_Qor_Status_Success) << id;
    return AsciiOf(out);
  }
};

TEST_F(SessionAttributesTest, SettingOnlyWhileStartingProceedingOrConnected) {
  const struct {
    T_Qor_UInt32 state;
    T_Qor_Status status;
  } kRows[] = {
      {e_Qor_MSSessionStateIdle, e_Qor_Status_IllegalState},
      {e_Qor_MSSessionStateStarting, e_Qor_Status_Success},
      {e_Qor_MSSessionStateProceeding, e_Qor_Status_Success},
      {e_Qor_MSSessionStateConnected, e_Qor_Status_Success},
      {e_Qor_MSSessionStateTransferring, e_Qor_Status_IllegalState},
      {e_Qor_MSSessionStateTerminating, e_Qor_Status_IllegalState},
      {e_Qor_MSSessionStateTerminated, e_Qor_Status_IllegalState},
  };
  for (const auto& row : kRows) {
    session_->m_eState = row.state;
    EXPECT_EQ(Set(12, "ua"), row.status) << row.state;
  }
  // Three of the seven rows are accepted and each adds one "ua", so exactly three words show that
  // no refused set changed the value.
  EXPECT_EQ(Get(12), "ua ua ua");
}

TEST_F(SessionAttributesTest, TargetAndPreferredIdentitiesAreSetOnce) {
  for (T_Qor_UInt32 id : {2u, 10u, 11u}) {
    EXPECT_EQ(Set(id, "sip:first@example.com"), e_Qor_Status_Success) << id;
    EXPECT_EQ(Set(id, "sip:second@example.com"), e_Qor_Status_AlreadySet) << id;
    const std::string text = Get(id);
    // The search is for part of the text, which leaves open how the identity is written out around
    // it.
    EXPECT_NE(text.find("first@example.com"), std::string::npos) << id << ": " << text;
    EXPECT_EQ(text.find("second"), std::string::npos) << id << ": " << text;
  }
}

TEST_F(SessionAttributesTest, TheSessionsOwnIdentitiesAreNotTheServicesToSet) {
  for (T_Qor_UInt32 id : {8u, 22u, 33u, 35u}) {
    // Success here does not mean stored: the set is accepted and ignored, and only the empty
    // read-back shows it.
    EXPECT_EQ(Set(id, "sip:intruder@example.com"), e_Qor_Status_Success) << id;
    EXPECT_EQ(Get(id), "") << id;
  }
}

TEST_F(SessionAttributesTest, HeaderValuesJoinBySeparatorAndTheSubjectIsReplaced) {
  ASSERT_EQ(Set(12, "Ostrel/1"), e_Qor_Status_Success);
  ASSERT_EQ(Set(12, "core/2"), e_Qor_Status_Success);
  ASSERT_EQ(Set(18, "100rel"), e_Qor_Status_Success);
  ASSERT_EQ(Set(18, "timer"), e_Qor_Status_Success);
  ASSERT_EQ(Set(51, "first"), e_Qor_Status_Success);
  ASSERT_EQ(Set(51, "second"), e_Qor_Status_Success);
  // Id 12 joins with a blank and id 18 with a comma and no blank, while id 51 keeps just the last
  // value.
  EXPECT_EQ(Get(12), "Ostrel/1 core/2");
  EXPECT_EQ(Get(18), "100rel,timer");
  EXPECT_EQ(Get(51), "second");
}

// A header value a service sets is the session's own: growing it later
// changes neither the text the service handed over nor another session of
// the same line (whose requests, like the line's REGISTER, keep theirs).
TEST_F(SessionAttributesTest, AHeaderValueBelongsToItsSessionAlone) {
  CoreText given("Ostrel/1");
  ASSERT_EQ(Qor_MSSessionSetAttribute(session_, 12, given), e_Qor_Status_Success);
  T_Qor_MSSession other = nullptr;
  ASSERT_EQ(Qor_MSSessionCreateRecord(manager_, 0, &other), e_Qor_Status_Success);
  // A new record is Idle, so without this the set below would be refused.
  other->m_eState = e_Qor_MSSessionStateStarting;
  // Both sessions are handed the same text object. If either kept it instead of a copy, growing
  // the first session's value would show up in the other one or in the caller's text.
  ASSERT_EQ(Qor_MSSessionSetAttribute(other, 12, given), e_Qor_Status_Success);
  ASSERT_EQ(Set(12, "chat/2"), e_Qor_Status_Success);
  EXPECT_EQ(Get(12), "Ostrel/1 chat/2");
  EXPECT_EQ(AsciiOf(given), "Ostrel/1");
  CoreText out("");
  EXPECT_EQ(Qor_MSSessionGetAttribute(other, 12, out), e_Qor_Status_Success);
  EXPECT_EQ(AsciiOf(out), "Ostrel/1");
  // The fixture destroys only its own session and then expects an empty list, so this one has to
  // go here.
  EXPECT_EQ(Qor_MSSessionDestroy(&other, manager_), e_Qor_Status_Success);
}

TEST_F(SessionAttributesTest, UnsetAndUnknownReadAsNoText) {
  for (T_Qor_UInt32 id : {2u, 8u, 14u, 37u, 50u, 77u}) EXPECT_EQ(Get(id), "") << id;
  EXPECT_EQ(Set(77, "anything"), e_Qor_Status_Success);
}

TEST_F(SessionAttributesTest, BadValuesAreRefusedAndChangeNothing) {
  // The refusal covers the whole value: the harmless "timer" before the line break is not kept
  // either.
  EXPECT_EQ(Set(20, "timer\r\nVia: forged"), e_Qor_Status_InvalidParameter);
  EXPECT_EQ(Get(20), "");
  EXPECT_NE(Set(2, "not a uri at all <"), e_Qor_Status_Success);
  EXPECT_EQ(Get(2), "");
  // A record with no session-layer session has nowhere to send an extra header.
  EXPECT_EQ(Set(128, "X-Extra: 1"), e_Qor_Status_IllegalState);
}

TEST_F(SessionAttributesTest, RefusedArguments) {
  EXPECT_EQ(Qor_MSSessionGetAttribute(session_, 12, nullptr), e_Qor_Status_NullPointer);
  CoreText out("");
  EXPECT_EQ(Qor_MSSessionGetAttribute(nullptr, 12, out), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_MSSessionSetAttribute(nullptr, 12, out), e_Qor_Status_InvalidHandle);
}

}  // namespace
