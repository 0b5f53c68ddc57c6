// The assembled line against kamailio that goes silent (its processes
// stopped, its port still bound) and comes back: a sign-in that failed for
// want of an answer, the user's own or a refresh while Online, is tried
// again by itself and the line is Online once kamailio answers, without a
// further request; the user's sign-out from a silent registrar ends within
// seconds, not after the de-REGISTER's whole transaction time; a sign-out
// while a try waits stops the tries until the user signs in again.
#include <gtest/gtest.h>

#include "kamailio_line_fixture.h"

using namespace kamailio_line;

namespace {

constexpr T_Qor_UInt16 kNoResponse = 113;
// Well above a try's wait at the time-out scale of the tests (a REGISTER's
// 16 s transaction, then 7.5 to 15 s before the next try), far below the
// minutes a line that never tries again would take.
constexpr std::chrono::seconds kBackWithin(75);

class SignInAgain : public KamailioLineFixture {
 protected:
  void Start(const std::string& autoLogin, const std::string& extra = "") {
    world_ = std::make_unique<World>(LineConfig(autoLogin, extra), AssembledNeighbours());
    h = world_->manager;
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(e_Qor_Status_Success, heard_.Listen(h));
  }
  // A request and its completion's status (0 when none came in time).
  T_Qor_Status Complete(T_Qor_Status (*request)(T_Qor_ServiceManager, T_Qor_RequestCompletion,
                                                T_Qor_UserData),
                        std::chrono::seconds limit = std::chrono::seconds(60)) {
    Request done;
    const T_Qor_Status status = request(h, Request::On, &done);
    if (Qor_IsFailure(status)) return status;
    WaitUntil([&] { return done.calls.load() != 0; }, limit);
    return done.status.load();
  }
  T_Qor_LineSignIn SignIn() const {
    T_Qor_LineSignIn signIn{};
    EXPECT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetSignIn(h, &signIn));
    return signIn;
  }
  bool Bound() const { return registrar_->Bindings().find("alice") != std::string::npos; }
  // Online by itself: the listener hears it with the cause of an automatic
  // sign-in, and kamailio holds the binding.
  void ExpectOnlineByItself() {
    EXPECT_TRUE(
        WaitUntil([&] { return heard_.state.load() == e_Qor_LineState_Online; }, kBackWithin))
        << registrar_->Log();
    EXPECT_EQ(e_Qor_LineCause_AutoLogin, heard_.cause.load());
    EXPECT_TRUE(WaitUntil([&] { return Bound(); })) << registrar_->Bindings();
  }
  // The user's sign-in fails against the silent registrar: the request
  // ends with "no response" and the line waits for its next try.
  void ExpectSignInFailsAndWaits() {
    EXPECT_EQ(kNoResponse, Qor_StatusCode(Complete(Qor_ServiceManagerSwitchToOnline)));
    ASSERT_TRUE(WaitUntil([&] { return SignIn().phase == e_Qor_LineSignIn_Waiting; }));
    EXPECT_EQ(kNoResponse, Qor_StatusCode(SignIn().lastStatus));
    EXPECT_EQ(e_Qor_LineState_Offline, State(h));
  }

  LineHeard heard_;
};

// Automatic sign-in is off ("NEVER", as a fresh configuration has it): the
// user's own sign-in is what is tried again.
TEST_F(SignInAgain, TheUsersFailedSignInIsTriedAgainOnceTheRegistrarAnswers) {
  Start("NEVER");
  ASSERT_TRUE(registrar_->Pause());
  ExpectSignInFailsAndWaits();
  ASSERT_TRUE(registrar_->Resume());
  ExpectOnlineByItself();
}

// A sign-out turns the automatic sign-in off; the user's sign-in after it
// turns it on again, retries included.
TEST_F(SignInAgain, ASignInAfterTheUsersSignOutIsTriedAgainToo) {
  Start("ALWAYS");
  ASSERT_TRUE(WaitUntil([&] { return heard_.state.load() == e_Qor_LineState_Online; }));
  ASSERT_EQ(e_Qor_Status_Success, Complete(Qor_ServiceManagerSwitchToOffline));
  EXPECT_EQ(e_Qor_LineSignIn_Stopped, SignIn().phase);
  ASSERT_TRUE(registrar_->Pause());
  ExpectSignInFailsAndWaits();
  ASSERT_TRUE(registrar_->Resume());
  ExpectOnlineByItself();
}

// The user stops the tries (a wrong network, going away): the sign-out
// while a try waits completes at once, the listener hears Offline by the
// user's word and nothing counts down. kamailio answers again at once, yet
// past the time the next try was due (and a REGISTER's answer after it)
// the line is still Offline and unbound; the user's sign-in then signs in.
TEST_F(SignInAgain, ASignOutWhileATryWaitsStopsTheTriesUntilTheUsersNextSignIn) {
  Start("NEVER");
  ASSERT_TRUE(registrar_->Pause());
  ExpectSignInFailsAndWaits();
  const double due = NowMs() + SignIn().secondsLeft * 1000.0 + 5000.0;
  EXPECT_EQ(e_Qor_Status_Success, Complete(Qor_ServiceManagerSwitchToOffline));
  EXPECT_EQ(e_Qor_LineSignIn_Stopped, SignIn().phase);
  EXPECT_TRUE(heard_.HeardCause(e_Qor_LineCause_UserOffline));
  EXPECT_EQ(e_Qor_LineState_Offline, heard_.state.load());
  ASSERT_TRUE(registrar_->Resume());
  // A try would have signed in: the line would be Online and bound.
  bool tried = false;
  WaitUntil([&] {
    tried = heard_.state.load() != e_Qor_LineState_Offline || Bound();
    return tried || NowMs() > due;
  }, std::chrono::seconds(60));
  EXPECT_FALSE(tried) << registrar_->Log();
  EXPECT_GT(NowMs(), due);
  EXPECT_EQ(e_Qor_LineState_Offline, State(h));
  EXPECT_EQ(e_Qor_LineSignIn_Stopped, SignIn().phase);
  EXPECT_EQ(e_Qor_Status_Success, Complete(Qor_ServiceManagerSwitchToOnline));
  EXPECT_TRUE(WaitUntil([&] { return Bound(); })) << registrar_->Bindings();
}

// Bindings of 4 s: the first refresh goes 2 s after the sign-in, into the
// silence.
class RefreshAgain : public SignInAgain {
 protected:
  RefreshAgain() { role_.maxExpires = 4; }
};

TEST_F(RefreshAgain, ARefreshThatFailsWhileOnlineIsTriedAgainOnceTheRegistrarAnswers) {
  Start("NEVER");
  ASSERT_EQ(e_Qor_Status_Success, Complete(Qor_ServiceManagerSwitchToOnline));
  ASSERT_TRUE(registrar_->Pause());
  ASSERT_TRUE(WaitUntil([&] { return heard_.state.load() == e_Qor_LineState_Offline; },
                        std::chrono::seconds(60)));
  ASSERT_TRUE(WaitUntil([&] { return SignIn().phase == e_Qor_LineSignIn_Waiting; }));
  EXPECT_EQ(kNoResponse, Qor_StatusCode(SignIn().lastStatus));
  ASSERT_TRUE(registrar_->Resume());
  ExpectOnlineByItself();
}

// At the full time-out scale the de-REGISTER's transaction would wait 32 s
// for an answer that does not come; the sign-out ends long before, Offline
// and with nothing tried again.
TEST_F(SignInAgain, SignOutFromASilentRegistrarEndsWithinSeconds) {
  Start("NEVER", Entry("TimeoutScale", "100"));
  ASSERT_EQ(e_Qor_Status_Success, Complete(Qor_ServiceManagerSwitchToOnline));
  ASSERT_TRUE(registrar_->Pause());
  const double begun = NowMs();
  EXPECT_EQ(e_Qor_Status_Success,
            Complete(Qor_ServiceManagerSwitchToOffline, std::chrono::seconds(40)));
  EXPECT_LT(NowMs() - begun, 16000.0);
  EXPECT_EQ(e_Qor_LineState_Offline, State(h));
  EXPECT_EQ(e_Qor_LineSignIn_Stopped, SignIn().phase);
}

}  // namespace
