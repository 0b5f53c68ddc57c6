// Voice calls asked for with nothing to act on: before the framework, on
// ids of no live call, with missing records or SIP statuses outside the
// final range. Each answers its status, calls no callback and changes
// nothing: the application still hears no offer, and the framework stays.
#include <gtest/gtest.h>

#include <functional>

#include "call_user.h"
#include "framework_world.h"

using namespace service_api_test;

namespace {

class VoiceBadInput : public ::testing::Test {
 protected:
  void TearDown() override {
    App last;
    if (Ims_Destroy(0, App::OnDestroy, &last) == e_Qor_Status_Success) last.WaitFor("destroy");
  }
  Folders folders{OfflineLineConfig()};
};

struct Results {
  std::atomic<int> created{0}, done{0};
  static void OnCreated(void* u, T_Qor_UInt32, T_Qor_Status) { static_cast<Results*>(u)->created++; }
  static void OnDone(void* u, T_Qor_Status) { static_cast<Results*>(u)->done++; }
};

// Every call on a call: without a framework 23, on an id of no live call 12.
void ExpectEveryCallOperation(T_Qor_UInt32 hService, T_Qor_Status expected, Results* pResults) {
  CallUser user;
  const T_Ims_VoIPCallInfo info{hService, {0, 1}, nullptr};
  const struct {
    const char* name;
    std::function<T_Qor_Status()> call;
  } kCalls[] = {
      {"accept", [&] { return Ims_VoIPAcceptCall(&info, pResults, Results::OnDone); }},
      {"reject", [&] { return Ims_VoIPRejectCall(&info, 486, "User busy"); }},
      {"callbacks",
       [&] {
         return Ims_VoIPSetCallCallbacks(hService, CallUser::OnEvent, nullptr, nullptr, nullptr,
                                         &user);
       }},
      {"dtmf start", [&] { return Ims_VoIPStartDtmf(hService, 5); }},
      {"dtmf stop", [&] { return Ims_VoIPStopDtmf(hService); }},
      {"hold", [&] { return Ims_VoIPHoldCall(hService); }},
      {"resume", [&] { return Ims_VoIPResumeCall(hService); }},
      {"mute", [&] { return Ims_VoIPMuteCall(hService); }},
      {"unmute", [&] { return Ims_VoIPUnmuteCall(hService); }},
  };
  for (const auto& c : kCalls) EXPECT_EQ(c.call(), expected) << c.name;
  Ims_VoIPEndCall(hService);
  Ims_VoIPEndCall(0);
  EXPECT_EQ(pResults->done, 0);
}

TEST_F(VoiceBadInput, CallsThatFindNothingAnswerTheirStatusAndChangeNothing) {
  Results results;
  CallUser user;
  T_Ims_VoIPCallParams params = user.Params();
  // No framework.
  ExpectEveryCallOperation(0x00010001, e_Qor_Status_NotInitialized, &results);
  EXPECT_EQ(Ims_VoIPInitiateCall(nullptr, "sip:bob@ostrel.test", 4, &params, Results::OnCreated,
                                 &results),
            e_Qor_Status_NotInitialized);
  EXPECT_EQ(user.Register(), e_Qor_Status_NotInitialized);

  App app;
  ASSERT_EQ(app.Create(), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitFor("line"));
  // Ids of no live call, and records missing.
  ExpectEveryCallOperation(0x00010001, e_Qor_Status_InvalidHandle, &results);
  ExpectEveryCallOperation(0, e_Qor_Status_InvalidHandle, &results);
  EXPECT_EQ(Ims_VoIPAcceptCall(nullptr, &results, Results::OnDone), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Ims_VoIPRejectCall(nullptr, 486, "User busy"), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Ims_VoIPInitiateCall(nullptr, "sip:bob@ostrel.test", 4, nullptr, Results::OnCreated,
                                 &results),
            e_Qor_Status_NullPointer);
  EXPECT_EQ(results.created, 0);
  // Offline: the session cannot be made, which the result callback hears at once.
  EXPECT_NE(Ims_VoIPInitiateCall(nullptr, "sip:bob@ostrel.test", 4, &params, Results::OnCreated,
                                 &results),
            e_Qor_Status_Success);
  EXPECT_EQ(results.created, 1);
  const T_Ims_MSMedia chat{e_Qor_MSServiceKindMessaging, &params};
  EXPECT_EQ(Ims_MSCreateSession(nullptr, "sip:bob@ostrel.test", 4, &chat, Results::OnCreated,
                                &results),
            e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Ims_MSCreateSession(nullptr, "sip:bob@ostrel.test", 4, nullptr, Results::OnCreated,
                                &results),
            e_Qor_Status_InvalidHandle);
  EXPECT_EQ(results.created, 2);  // the missing medium is told, the wrong kind is not
  // SIP statuses outside the final range, also ones a 16-bit cut would bring into it.
  const T_Ims_VoIPCallInfo info{0x00010001, {0, 0}, nullptr};
  for (T_Qor_UInt32 uiStatus : {0u, 400u, 700u, 0x10000u + 486u}) {
    EXPECT_EQ(Ims_VoIPRejectCall(&info, uiStatus, "User busy"), e_Qor_Status_IllegalArgument)
        << uiStatus;
  }
  // Removing a registration that was never made changes nothing.
  EXPECT_EQ(Ims_VoIPRegisterCallbacks(nullptr, nullptr, nullptr), e_Qor_Status_Success);
  EXPECT_EQ(Ims_SwitchToOffline(App::OnDone, &app), e_Ims_Status_AlreadyOffline);
  EXPECT_TRUE(user.Offers().empty());
}

}  // namespace
