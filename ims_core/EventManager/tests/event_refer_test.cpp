// REFER inside a session's dialog, with sipp as the far end of a real
// session: the REFER's checks on a bound session, a REFER answered 202
// whose sipfrag NOTIFYs (100, then 200) reach the caller, a REFER with
// Refer-Sub "false" that ends at its 202, and a REFER refused with 403
// whose refusal reaches the caller.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "event_text.h"
#include "line_adapter.h"
#include "refer_session.h"
#include "qor_call_info.h"
#include "qor_event_manager.h"
#include "qor_session_manager.h"
#include "qor_session_media.h"
#include "qor_sip_call.h"
#include "qor_sip_subscription.h"
#include "session_call.h"
#include "sipp_run.h"
#include "wait_until.h"

namespace {

T_Qor_Int32 g_identityState = 0;
T_Qor_Status IdentityState(T_Qor_HString, T_Qor_Int32* peState) {
  *peState = g_identityState;
  return e_Qor_Status_Success;
}

class ReferInASession : public ReferSession {
 protected:
  void SetUp() override {
    ReferSession::SetUp();
    g_identityState = 0;
  }
  // sipp answers our call; the REFER (Refer-To carol, Referred-By alice)
  // goes in its dialog once connected; we hang up when the scenario's
  // part of the REFER is through.
  int ReferInACall(const char* pcScenario, const std::string& awaited,
                   const char* pcReferSub = nullptr) {
    int iExit = -1;
    std::thread sipp([&] {
      iExit = RunSipp(SippScenarioArgs(std::string(EVENT_SIPP_DIR) + "/" + pcScenario, peerPort_));
    });
    EXPECT_TRUE(WaitUntilListening(peerPort_, false));
    T_Qor_HSession h = NewSession();
    {
      Qor_MutexGuard lock(hMutex_);
      EXPECT_EQ(e_Qor_Status_Success, Qor_SessionManagerStart(h));
    }
    if (heard_.Wait("connected")) {
      if (pcReferSub != nullptr) {
        EXPECT_EQ(10, Set(e_Qor_EventParam_ReferSub, pcReferSub));
      }
      ReferTo(h, "sip:carol@127.0.0.1");
      EXPECT_TRUE(heard_.Wait(awaited));
      Qor_MutexGuard lock(hMutex_);
      EXPECT_EQ(e_Qor_Status_Success, Qor_SessionManagerDisconnect(h));
    } else {
      ADD_FAILURE() << "the call was not connected";
    }
    sipp.join();
    EXPECT_TRUE(heard_.Wait("ended 3"));
    return iExit;
  }
};

// On a bound session (parties given), nothing goes out while the package,
// the Refer-To or an identity is wrong.
TEST_F(ReferInASession, ChecksItsPackageReferToAndIdentitiesFirst) {
  T_Qor_HSession h = NewSession();
  ASSERT_EQ(10, Set(e_Qor_EventParam_TargetUri, "<sip:bob@127.0.0.1>"));
  ASSERT_EQ(10, Set(e_Qor_EventParam_LocalUri, "<sip:alice@127.0.0.1>"));
  ASSERT_EQ(10, Qor_StatusCode(Qor_EventManagerSetExtraHeaders(manager_, sub_, h)));
  EXPECT_EQ(11, Refer());  // no event package outside REFER mode
  ASSERT_EQ(10, Set(e_Qor_EventParam_ModeRefer, "x"));
  EXPECT_EQ(29, Refer());  // package "refer" without Refer-To
  T_Qor_HString hEvent = nullptr;
  ASSERT_EQ(10, Qor_StatusCode(Qor_EventManagerGetSubscriptionParam(
                    manager_, sub_, e_Qor_EventParam_Event, &hEvent)));
  std::string event;
  Qor_StringConvertStringToUtf8Text(hEvent, &event);
  Qor_StringDestroy(&hEvent);
  EXPECT_EQ("refer", event);
  ASSERT_EQ(10, Set(e_Qor_EventParam_ReferTo, "<sip:carol@127.0.0.1>"));
  ASSERT_EQ(10, Set(e_Qor_EventParam_ReferredBy, "<sip:mallory@127.0.0.1>"));
  Qor_EventManagerSetIdentityCheck(manager_, IdentityState);
  g_identityState = 3;
  EXPECT_EQ(22, Refer());  // the Referred-By identity is not Active
  EXPECT_TRUE(heard_.Starting("result").empty());
  Qor_MutexGuard lock(hMutex_);
  Qor_SessionManagerDestroySession(&h);
}

TEST_F(ReferInASession, AcceptedReferBringsSipfragNotifiesToTheCaller) {
  if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  EXPECT_EQ(0, ReferInACall("uas_call_refer_accepted.xml", "notify SIP/2.0 200 OK"));
  EXPECT_EQ(std::vector<std::string>{"result 10 202 Accepted"}, heard_.Starting("result"));
  EXPECT_EQ((std::vector<std::string>{"notify SIP/2.0 100 Trying", "notify SIP/2.0 200 OK"}),
            heard_.Starting("notify"));
}

// No implicit subscription: the 202 reports 10 and ends the record at once
// (listeners hear 54); nothing else arrives.
TEST_F(ReferInASession, ReferSubFalseEndsAtItsAnswer) {
  if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  EXPECT_EQ(0, ReferInACall("uas_call_refer_no_reports.xml", "listener 54", "FALSE"));
  EXPECT_EQ(std::vector<std::string>{"result 10 202 Accepted"}, heard_.Starting("result"));
  EXPECT_EQ(std::vector<std::string>{"listener 54"}, heard_.Starting("listener"));
  EXPECT_TRUE(heard_.Starting("notify").empty());
  T_Qor_HEventSession hSession = nullptr;
  EXPECT_EQ(30, Qor_StatusCode(Qor_EventManagerGetSubscriptionSession(sub_, &hSession)));
}

TEST_F(ReferInASession, RefusedReferReachesTheCaller) {
  if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  EXPECT_EQ(0, ReferInACall("uas_call_refer_refused.xml", "result 11 403 Forbidden"));
  EXPECT_EQ(std::vector<std::string>{"result 11 403 Forbidden"}, heard_.Starting("result"));
  EXPECT_TRUE(heard_.Starting("notify").empty());
}

}  // namespace
