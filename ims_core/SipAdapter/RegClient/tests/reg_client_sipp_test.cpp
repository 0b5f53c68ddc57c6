// What kamailio does not send, played by sipp as the line's registrar: each
// answer reaches the owner exactly once with a clear status and code, and
// leaves the client in a defined state. Our binding's own expiry wins over
// the Expires header; a password refused is not sent again unless the
// challenge says stale; a de-REGISTER asked for during a refresh is sent after
// the refresh's 2xx and keeps its own completion; a registrar name that
// does not resolve gives 79.
#include <algorithm>
#include <thread>

#include "reg_client_world.h"

namespace {

using namespace reg_client_test;

struct Row {
  const char* scenario;
  T_Qor_Status status;
  T_Qor_UInt16 code;
  T_Qor_Int32 state;    // the client's state afterwards
  T_Qor_Int32 expires;  // its current expiry afterwards
};

// The first REGISTER asks for 60 s. A 2xx the client cannot use still
// bound it at the registrar: the binding is withdrawn (expiry 0).
const Row kRows[] = {
    {"uas_ok_without_expiry.xml", e_Qor_Status_UnknownFailure, 200, e_Qor_SipRegClient_EndedLocally,
     0},
    {"uas_ok_binding_and_header.xml", e_Qor_Status_Success, 200, e_Qor_SipRegClient_Registered, 7},
    {"uas_redirect.xml", e_Qor_Status_UnknownFailure, 302, e_Qor_SipRegClient_EndedLocally, 60},
    {"uas_use_proxy.xml", e_Qor_Status_UnknownFailure, 305, e_Qor_SipRegClient_EndedLocally, 60},
    {"uas_forbidden_repeated.xml", e_Qor_Status_UnknownFailure, 403,
     e_Qor_SipRegClient_EndedLocally, 60},
    {"uas_ok_malformed_expires.xml", e_Qor_Status_UnknownFailure, 200,
     e_Qor_SipRegClient_EndedLocally, 0},
    {"uas_ok_malformed_contact.xml", e_Qor_Status_UnknownFailure, 200,
     e_Qor_SipRegClient_EndedLocally, 0},
    {"uas_ok_malformed_identity.xml", e_Qor_Status_UnknownFailure, 200,
     e_Qor_SipRegClient_EndedLocally, 0},
    {"uas_interval_without_minimum.xml", e_Qor_Status_UnknownFailure, 423,
     e_Qor_SipRegClient_NotRegistered, 60},
    // An answered challenge challenged afresh: the password was refused,
    // and the same one is not sent again.
    {"uas_password_refused.xml", e_Qor_Status_UnknownFailure, 401,
     e_Qor_SipRegClient_EndedLocally, 60},
    // Challenged afresh with stale=true: only the nonce was old.
    {"uas_stale_nonce.xml", e_Qor_Status_Success, 200, e_Qor_SipRegClient_Registered, 7},
};

std::vector<std::string> SippArgs(const char* pScenario, uint16_t usPort) {
  return SippScenarioArgs(std::string(REG_CLIENT_SIPP_DIR) + "/" + pScenario, usPort);
}

class SippRegistrar : public RegClientWorld, public ::testing::WithParamInterface<Row> {
 protected:
  using RegClientWorld::RegClientWorld;
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (sip-tester) is not installed";
    RegClientWorld::SetUp();
  }
  void TearDown() override {
    if (sipp_.joinable()) sipp_.join();
    RegClientWorld::TearDown();
  }
  void StartSipp(const char* pScenario) {
    std::vector<std::string> args = SippArgs(pScenario, proxyPort_);
    sipp_ = std::thread([this, args] { sippExit_ = RunSipp(args); });
    ASSERT_TRUE(WaitUntilListening(proxyPort_, false));
  }
  int SippExit() {
    sipp_.join();
    return sippExit_;
  }
  std::thread sipp_;
  int sippExit_ = -1;
};

TEST_P(SippRegistrar, EachAnswerIsReportedOnceAndLeavesADefinedState) {
  const Row& row = GetParam();
  StartSipp(row.scenario);
  Owner& owner = NewOwner();
  T_Qor_HSipRegClient& hClient = NewClient(60);
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipRegClientSendRegister(hClient, Owner::OnDone, &owner, owner.Listener()));
  EXPECT_EQ(SippExit(), 0) << row.scenario;
  std::vector<Outcome> outcomes = owner.WaitOutcomes(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  outcomes = owner.WaitOutcomes(1);
  ASSERT_EQ(outcomes.size(), 1u) << row.scenario;
  EXPECT_EQ(outcomes[0].from, 'd') << row.scenario;
  EXPECT_EQ(outcomes[0].status, row.status) << row.scenario;
  EXPECT_EQ(outcomes[0].code, row.code) << row.scenario;
  T_Qor_Int32 iState = -1, iExpires = -1;
  Qor_SipRegClientGetState(hClient, &iState);
  Qor_SipRegClientGetExpires(hClient, &iExpires);
  EXPECT_EQ(iState, row.state) << row.scenario;
  EXPECT_EQ(iExpires, row.expires) << row.scenario;
}

INSTANTIATE_TEST_SUITE_P(Answers, SippRegistrar, ::testing::ValuesIn(kRows));

using SippRegistrarFlow = SippRegistrar;

// Without its own completion the de-REGISTER would hear the refresh's
// outcome and be reported done before it was ever sent.
TEST_F(SippRegistrarFlow, ADeregistrationAskedForDuringARefreshKeepsItsOwnCompletion) {
  StartSipp("uas_ok_then_slow_refresh.xml");
  Owner& owner = NewOwner();
  Owner& deregistration = NewOwner();
  T_Qor_HSipRegClient& hClient = NewClient(60);
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipRegClientSendRegister(hClient, Owner::OnDone, &owner, owner.Listener()));
  ASSERT_EQ(owner.WaitOutcomes(1).size(), 1u);
  // The refresh goes after 1 s; sipp holds its answer for another second.
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard<std::mutex> guard(owner.lock);
      if (owner.refreshQueries > 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipRegClientSendDeregister(hClient, Owner::OnDone, &deregistration));
  {
    std::lock_guard<std::mutex> guard(deregistration.lock);
    EXPECT_TRUE(deregistration.outcomes.empty()) << "reported before it was sent";
  }
  std::vector<Outcome> refresh = owner.WaitOutcomes(2);
  ASSERT_EQ(refresh.size(), 2u);
  EXPECT_EQ(refresh[1].from, 'l') << "the refresh's outcome goes to the listener";
  EXPECT_EQ(refresh[1].status, e_Qor_Status_Success);
  EXPECT_EQ(refresh[1].code, 202);
  std::vector<Outcome> dereg = deregistration.WaitOutcomes(1);
  EXPECT_EQ(SippExit(), 0) << "sipp saw no de-REGISTER after the refresh";
  ASSERT_EQ(dereg.size(), 1u);
  EXPECT_EQ(dereg[0].status, e_Qor_Status_Success);
  EXPECT_EQ(dereg[0].code, 200);
  EXPECT_TRUE(owner.WaitState(e_Qor_SipRegClient_Terminated));
  EXPECT_EQ(owner.WaitOutcomes(3, 1).size(), 2u) << "no further outcome for the owner";
}

TEST_F(SippRegistrarFlow, ARegistrarNameThatDoesNotResolveIsReportedAs79) {
  Text name("registrar.invalid");
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSetLineProxyAddress(world_.manager, 0, name.h));
  Owner& owner = NewOwner();
  T_Qor_HSipRegClient& hClient = NewClient(60);
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipRegClientSendRegister(hClient, Owner::OnDone, &owner, owner.Listener()));
  std::vector<Outcome> outcomes = owner.WaitOutcomes(1);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].status, e_Qor_Status_DnsFailure);
  EXPECT_EQ(outcomes[0].code, 0);
  EXPECT_TRUE(owner.WaitState(e_Qor_SipRegClient_EndedLocally));
}

}  // namespace

namespace {

using namespace reg_client_test;

// With TimeoutScale 50 (T1 250 ms) a REGISTER nobody answers times out after 16 s.
class SilentRegistrar : public RegClientWorld {
 protected:
  SilentRegistrar() : RegClientWorld("YES", "DIGEST", Entry("TimeoutScale", "50")) {}
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (sip-tester) is not installed";
    RegClientWorld::SetUp();
  }
};

TEST_F(SilentRegistrar, ARegisterWithoutAnswerTimesOutAndEndsTheRegistration) {
  std::vector<std::string> args = SippArgs("uas_silent.xml", proxyPort_);
  std::replace(args.begin(), args.end(), std::string("15s"), std::string("25s"));  // outlives 16 s
  int exit = -1;
  std::thread sipp([&] { exit = RunSipp(args); });
  ASSERT_TRUE(WaitUntilListening(proxyPort_, false));
  Owner& owner = NewOwner();
  T_Qor_HSipRegClient& hClient = NewClient(60);
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipRegClientSendRegister(hClient, Owner::OnDone, &owner, owner.Listener()));
  const std::vector<Outcome> outcomes = owner.WaitOutcomes(1, 25);
  sipp.join();
  EXPECT_EQ(exit, 0);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].from, 'd');
  EXPECT_EQ(outcomes[0].status, e_Qor_Status_UnknownFailure);
  EXPECT_EQ(outcomes[0].code, 0) << "a time-out has no response code";
  EXPECT_TRUE(owner.WaitState(e_Qor_SipRegClient_EndedLocally));
  EXPECT_EQ(owner.WaitOutcomes(2, 1).size(), 1u) << "reported once";
}

class ImsAkaRegistrar : public SippRegistrar {
 protected:
  ImsAkaRegistrar() : SippRegistrar("YES", "IMS_AKA") {}
};

// The REGISTER after a 423 starts the registration over: without the
// initial Authorization an IMS registrar could not tell whom to challenge.
TEST_F(ImsAkaRegistrar, TheRegisterAfterA423CarriesTheInitialAuthorizationAgain) {
  StartSipp("uas_interval_then_initial_auth.xml");
  Owner& owner = NewOwner();
  T_Qor_HSipRegClient& hClient = NewClient(60);
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipRegClientSendRegister(hClient, Owner::OnDone, &owner, owner.Listener()));
  std::vector<Outcome> outcomes = owner.WaitOutcomes(1);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].code, 423);
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipRegClientSendRegister(hClient, Owner::OnDone, &owner, owner.Listener()));
  outcomes = owner.WaitOutcomes(2);
  EXPECT_EQ(SippExit(), 0) << "the second REGISTER lacked the initial Authorization or Min-Expires";
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1].status, e_Qor_Status_Success);
  EXPECT_EQ(outcomes[1].code, 200);
}

// The register client's next hop, once its name is resolved, is the
// line's proxy speaking: an IMS line takes requests from it.
TEST_F(SippRegistrarFlow, TheResolvedNextHopMayReachTheLine) {
  T_Qor_HSipRegClient& hClient = NewClient(60);
  const uint16_t usHop = FreeLoopbackPort();
  const auto& set = Qor_SipAdapterRegClientCallbacks();
  ASSERT_EQ(0, set.apfn[3](const_cast<char*>("127.0.0.1"),
                           reinterpret_cast<void*>(static_cast<uintptr_t>(usHop)), hClient));
  std::vector<std::string> args = SippArgs("uac_options_from_next_hop.xml", usHop);
  args.insert(args.begin(), "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(RunSipp(args), 0) << "the next hop's OPTIONS was not answered 200";
}

}  // namespace
