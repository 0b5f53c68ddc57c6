// The line an outgoing session takes: by its local identity, or the default
// line for a CSI call, which must be usable.
#include <gtest/gtest.h>

#include <string>

#include "core_text.h"
#include "qor_line.h"
#include "session_fixture.h"

namespace {

constexpr const char* kLineIdentity = "sip:+4915112345678@ims.operator.example";

class SessionLineTest : public ms_test::SessionFixture {
 protected:
  SessionLineTest() : SessionFixture(controller_test::PuidListEntry({kLineIdentity})) {}
  void LocalUri(const char* text) {
    CoreText value(text);
    ASSERT_EQ(Qor_SipUriParse(&session_->m_hLocalUri, value), e_Qor_Status_Success);
  }
};

TEST_F(SessionLineTest, TheLineIsTheOneThatHoldsTheLocalIdentity) {
  LocalUri((std::string("\"Alice\" <") + kLineIdentity + ">").c_str());
  // A wrong index to start with, so the 0 below must come from the call. The display name and
  // angle brackets above must not hinder the match.
  session_->m_ucLineIndex = 9;
  EXPECT_EQ(Qor_MSSessionTakeLine(session_, 0), e_Qor_Status_Success);
  EXPECT_EQ(session_->m_ucLineIndex, 0);
  EXPECT_EQ(session_->m_bIetfLine, 0);
}

TEST_F(SessionLineTest, AnIdentityOnNoLineFailsAndNoIdentityIsNoHandle) {
  EXPECT_EQ(Qor_MSSessionTakeLine(session_, 0), e_Qor_Status_InvalidHandle);
  LocalUri("sip:stranger@elsewhere.example");
  EXPECT_NE(Qor_MSSessionTakeLine(session_, 0), e_Qor_Status_Success);
}

TEST_F(SessionLineTest, CsiTakesTheDefaultLineOnlyWhileItIsFullyUsable) {
  const struct {
    T_Qor_Int32 lineStatus;
    T_Qor_Status status;
  } kRows[] = {
      {0, e_Qor_Status_Success}, {1, e_Qor_Status_IllegalState}, {4, e_Qor_Status_IllegalState}};
  for (const auto& row : kRows) {
    ASSERT_EQ(Qor_ServiceManagerSetLineStatusValue(world_.manager, 0, row.lineStatus),
              e_Qor_Status_Success);
    EXPECT_EQ(Qor_MSSessionTakeLine(session_, 1), row.status) << row.lineStatus;
    // The line's status is recorded even when the line is refused, as the rows with 1 and 4 show.
    EXPECT_EQ(session_->m_iLineStatus, row.lineStatus);
  }
  EXPECT_EQ(Qor_MSSessionTakeLine(nullptr, 1), e_Qor_Status_InvalidHandle);
}

}  // namespace
