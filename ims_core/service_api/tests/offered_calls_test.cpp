// Calls offered to the application: sipp calls alice through kamailio,
// where the application's line is registered. The application hears the
// offer with both parties' name-addr texts and answers it or refuses it;
// sipp sees the answer, a withdrawn call reaches the application, and a
// call nobody registered for is refused at once.
#include <gtest/gtest.h>

#include <list>

#include "call_user.h"
#include "sipp_caller.h"

using namespace service_api_test;

namespace {

class OfferedCalls : public SignedInWorld {
 protected:
  void TearDown() override {
    Ims_VoIPRegisterCallbacks(nullptr, nullptr, nullptr);
    SignedInWorld::TearDown();
  }
  TempDir sippDir_;
  CallUser user_;
  std::list<CallUser> users_;
};

struct Done {
  std::atomic<int> status{0};
  static void On(void* u, T_Qor_Status s) { static_cast<Done*>(u)->status = s; }
};

// Each answer the application can give, and no application at all: what
// sipp hears, and what the application heard of the call.
TEST_F(OfferedCalls, TheApplicationsAnswerReachesTheCaller) {
  enum e_Answer { e_Accept, e_Busy, e_Decline, e_Nobody };
  const struct {
    const char* name;
    e_Answer eAnswer;
    const char* pszResponse;
  } kCases[] = {
      {"accepted", e_Accept, "SIP/2.0 200 "},
      {"busy", e_Busy, "SIP/2.0 486 User busy"},
      {"declined", e_Decline, "SIP/2.0 603 User rejected"},
      {"nobody registered", e_Nobody, "SIP/2.0 480 "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The user outlives the iteration: a call's last events may come later.
    CallUser& user = users_.emplace_back();
    if (c.eAnswer != e_Nobody) {
      ASSERT_EQ(user.Register(), e_Qor_Status_Success);
    }
    SippCaller caller(sippDir_.Path(), "caller.xml");
    if (c.eAnswer != e_Nobody) {
      ASSERT_TRUE(user.WaitOffers(1));
      const Offer offer = user.Offers()[0];
      EXPECT_EQ(offer.from, caller.From());
      EXPECT_EQ(offer.to.rfind("sip:alice@", 0), 0u) << offer.to;
      EXPECT_EQ(offer.info.pszText, nullptr);
      if (c.eAnswer == e_Accept) {
        Done done;
        ASSERT_EQ(Ims_VoIPAcceptCall(&offer.info, &done, Done::On), e_Qor_Status_Success);
        EXPECT_EQ(done.status, e_Qor_Status_Success);
        // sipp hangs up: the end reaches the application with its reason.
        EXPECT_TRUE(user.WaitEvent(offer.info.hService, e_Ims_ServiceEvent_Disconnected))
            << user.Names(offer.info.hService);
        EXPECT_NE(user.Reason(offer.info.hService), 0u);
      } else {
        for (T_Qor_UInt32 uiOutside : {400u, 700u, 0x10000u + 486u}) {
          EXPECT_EQ(Ims_VoIPRejectCall(&offer.info, uiOutside, "x"), e_Qor_Status_IllegalArgument)
              << uiOutside;
        }
        const bool bBusy = c.eAnswer == e_Busy;
        ASSERT_EQ(Ims_VoIPRejectCall(&offer.info, bBusy ? 486 : 603,
                                     bBusy ? "User busy" : "User rejected"),
                  e_Qor_Status_Success);
      }
    }
    EXPECT_EQ(caller.Exit(), 0) << caller.Messages();
    EXPECT_NE(caller.Messages().find(c.pszResponse), std::string::npos) << caller.Messages();
    if (c.eAnswer != e_Nobody) {
      // The call is gone: its id answers no more.
      const T_Qor_UInt32 hService = user.Offers()[0].info.hService;
      EXPECT_TRUE(WaitUntil([&] { return Ims_VoIPHoldCall(hService) == e_Qor_Status_InvalidHandle; }));
      EXPECT_EQ(Ims_VoIPRegisterCallbacks(nullptr, nullptr, nullptr), e_Qor_Status_Success);
    }
  }
}

TEST_F(OfferedCalls, AWithdrawnCallReachesTheApplication) {
  ASSERT_EQ(user_.Register(), e_Qor_Status_Success);
  SippCaller caller(sippDir_.Path(), "caller_cancels.xml");
  ASSERT_TRUE(user_.WaitOffers(1));
  EXPECT_EQ(caller.Exit(), 0) << caller.Messages();
  ASSERT_TRUE(WaitUntil([&] { return !user_.Withdrawn().empty(); }));
  const Offer withdrawn = user_.Withdrawn()[0];
  EXPECT_EQ(withdrawn.info.hService, user_.Offers()[0].info.hService);
  EXPECT_EQ(withdrawn.from, caller.From());
}

// The caller refuses the user's hold with 404, as a phone that lost the
// dialog does: the call ends with RemoteUserNotReachable, and that end
// retires the call's id as Disconnected would.
TEST_F(OfferedCalls, ACallEndedForAnyReasonGivesUpItsId) {
  ASSERT_EQ(user_.Register(), e_Qor_Status_Success);
  SippCaller caller(sippDir_.Path(), "caller_refuses_hold.xml");
  ASSERT_TRUE(user_.WaitOffers(1));
  const T_Qor_UInt32 hService = user_.Offers()[0].info.hService;
  ASSERT_EQ(Ims_VoIPAcceptCall(&user_.Offers()[0].info, nullptr, nullptr), e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return Ims_VoIPHoldCall(hService) == e_Qor_Status_Success; }));
  ASSERT_TRUE(user_.WaitEvent(hService, e_Ims_ServiceEvent_RemoteUserNotReachable))
      << user_.Names(hService);
  EXPECT_EQ(caller.Exit(), 0) << caller.Messages();
  EXPECT_TRUE(WaitUntil([&] { return Ims_VoIPHoldCall(hService) == e_Qor_Status_InvalidHandle; }))
      << Ims_VoIPHoldCall(hService);
}

// Two calls at once, both answered: each hears its own end, the second
// listener leaving the first one's in place.
TEST_F(OfferedCalls, TwoCallsAtOnceEachHearTheirOwnEnd) {
  ASSERT_EQ(user_.Register(), e_Qor_Status_Success);
  SippCaller first(sippDir_.Path(), "caller.xml");
  ASSERT_TRUE(user_.WaitOffers(1));
  SippCaller second(sippDir_.Path(), "caller.xml");
  ASSERT_TRUE(user_.WaitOffers(2));
  const std::vector<Offer> offers = user_.Offers();
  ASSERT_NE(offers[0].info.hService, offers[1].info.hService);
  for (const Offer& offer : offers) {
    ASSERT_EQ(Ims_VoIPAcceptCall(&offer.info, nullptr, nullptr), e_Qor_Status_Success);
  }
  EXPECT_EQ(first.Exit(), 0) << first.Messages();
  EXPECT_EQ(second.Exit(), 0) << second.Messages();
  for (const Offer& offer : offers) {
    EXPECT_TRUE(user_.WaitEvent(offer.info.hService, e_Ims_ServiceEvent_Disconnected))
        << user_.Names(offer.info.hService);
  }
}

}  // namespace
