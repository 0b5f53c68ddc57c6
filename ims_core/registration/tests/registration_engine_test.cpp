// Registering, refreshing and deregistering the line's identities against
// a fake register client: the outcome table, the queue, retries, and one
// result for every accepted request.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "fake_reg_client.h"
#include "registration_world.h"
#include "wait_until.h"

namespace {

using controller_test::PuidListEntry;
using registration_test::Entry;
using registration_test::ProviderWorld;

// Feeds the decision function one failed REGISTER per row and checks what it chooses, with no
// provider or client involved. The tests below drive the same choices through the engine, so a
// changed row usually means a changed engine test as well.
TEST(RegisterOutcomeTable, ResponseRetryAfterAndRetriesDecide) {
  struct Row {
    T_Qor_UInt16 code;
    const char* retryAfter;
    // How many retries have been spent already. In the rows that would retry, 3 still allows
    // another attempt and 4 ends in failure.
    T_Qor_UInt32 retries;
    // A retry is already pending. The answer is then Nothing, even for a 503 without Retry-After
    // that would otherwise fail, so one registration doesn't get two outcomes.
    bool armed;
    T_Qor_Int32 outcome;
    // Compared for Fail rows only. The 57 of the 305 row is seen in the engine test that ends the
    // whole line.
    T_Qor_Status status;
    // Compared for every row, so the zeros are expectations too: only ArmRetry carries a delay, in
    // milliseconds.
    T_Qor_UInt32 delayMs;
  };
  using O = e_Qor_RegOutcome;
  // Neighbouring rows mark the edges. For 404 a Retry-After of "30" gives 30000 ms, while "31",
  // "0" and none fail with 114. The leading number counts, so "2 (busy)" gives 2000 ms, and "abc"
  // is treated like no header. Spent retries change the 404 status from 114 to 11, but a 503 keeps
  // 124. A 403 fails with 80 whatever its Retry-After says.
  const Row rows[] = {
      {404, "30", 0, false, O::e_Qor_RegOutcome_ArmRetry, 0, 30000},
      {404, "31", 0, false, O::e_Qor_RegOutcome_Fail, 114, 0},
      {404, "0", 0, false, O::e_Qor_RegOutcome_Fail, 114, 0},
      {404, nullptr, 0, false, O::e_Qor_RegOutcome_Fail, 114, 0},
      {404, "5", 4, false, O::e_Qor_RegOutcome_Fail, 11, 0},
      {404, "5", 0, true, O::e_Qor_RegOutcome_Nothing, 0, 0},
      {413, "2 (busy)", 1, false, O::e_Qor_RegOutcome_ArmRetry, 0, 2000},
      {480, nullptr, 0, false, O::e_Qor_RegOutcome_Fail, 118, 0},
      {486, "40", 0, false, O::e_Qor_RegOutcome_Fail, 119, 0},
      {500, "3", 0, false, O::e_Qor_RegOutcome_ArmRetry, 0, 3000},
      {500, nullptr, 3, false, O::e_Qor_RegOutcome_Restart, 0, 0},
      {500, nullptr, 4, false, O::e_Qor_RegOutcome_Fail, 115, 0},
      {503, "5", 0, false, O::e_Qor_RegOutcome_ArmRetry, 0, 5000},
      {503, "5", 4, false, O::e_Qor_RegOutcome_Fail, 124, 0},
      {503, nullptr, 0, false, O::e_Qor_RegOutcome_Fail, 124, 0},
      {503, nullptr, 0, true, O::e_Qor_RegOutcome_Nothing, 0, 0},
      {503, "abc", 0, false, O::e_Qor_RegOutcome_Fail, 124, 0},
      {600, nullptr, 0, false, O::e_Qor_RegOutcome_Fail, 116, 0},
      {603, "9", 0, false, O::e_Qor_RegOutcome_ArmRetry, 0, 9000},
      {408, nullptr, 3, false, O::e_Qor_RegOutcome_Restart, 0, 0},
      {408, nullptr, 4, false, O::e_Qor_RegOutcome_Fail, 122, 0},
      {504, nullptr, 4, false, O::e_Qor_RegOutcome_Fail, 123, 0},
      {423, nullptr, 0, false, O::e_Qor_RegOutcome_MinExpires, 0, 0},
      {423, nullptr, 4, false, O::e_Qor_RegOutcome_Fail, 121, 0},
      {305, nullptr, 0, false, O::e_Qor_RegOutcome_EndLine, 57, 0},
      {403, "5", 0, false, O::e_Qor_RegOutcome_Fail, 80, 0},
      {401, nullptr, 0, false, O::e_Qor_RegOutcome_Fail, 125, 0},
      {0, nullptr, 0, false, O::e_Qor_RegOutcome_Fail, 113, 0},
      {488, nullptr, 0, false, O::e_Qor_RegOutcome_Fail, 11, 0},
  };
  for (const Row& row : rows) {
    const T_Qor_RegDecision d =
        Qor_RegProviderDecideFailure(row.code, row.retryAfter, row.retries, row.armed);
    // Names the failing row, for example "404 RA 5 retries 4", since all rows share the same
    // expectations.
    const std::string where = std::to_string(row.code) + " RA " +
                              (row.retryAfter == nullptr ? "-" : row.retryAfter) + " retries " +
                              std::to_string(row.retries) + (row.armed ? " armed" : "");
    EXPECT_EQ(d.eOutcome, row.outcome) << where;
    if (row.outcome == O::e_Qor_RegOutcome_Fail) {
      EXPECT_EQ(d.status, row.status) << where;
    }
    EXPECT_EQ(d.uiDelayMs, row.delayMs) << where;
  }
}

// What the callers heard, in order.
struct Results {
  // Guards both lists, because some results come from a timer while the test thread polls.
  std::mutex mutex;
  // Identity and status of each result. The identity is the one the callback reports, which can
  // differ from the one requested when the network replaces it.
  std::vector<std::pair<std::string, T_Qor_Status>> heard;
  // Filled by OnRegistered only. An index matches the one in heard just as long as no
  // deregistration result came before it.
  std::vector<std::string> tags;
  // Stores the identity as its own string, so nothing here depends on the handle after the
  // callback returns.
  void Add(T_Qor_HString hPuid, T_Qor_Status status) {
    std::lock_guard<std::mutex> lock(mutex);
    heard.emplace_back(AsciiOf(hPuid), status);
  }
  // The way to poll from WaitUntil. Tests index heard directly only once the results they expect
  // have arrived.
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return heard.size();
  }
};

// Add takes the mutex and releases it before this function locks it again for the tag. The mutex
// isn't recursive, so calling Add with the lock held would hang or worse.
void OnRegistered(T_Qor_UserData user, T_Qor_HString hPuid, T_Qor_HString hTags,
                  T_Qor_Status status) {
  auto* pResults = static_cast<Results*>(user);
  pResults->Add(hPuid, status);
  std::lock_guard<std::mutex> lock(pResults->mutex);
  // Keeps a null tag handle apart from an empty tag text.
  pResults->tags.push_back(hTags == nullptr ? "<null>" : AsciiOf(hTags));
}

void OnDeregistered(T_Qor_UserData user, T_Qor_HString hPuid, T_Qor_Status status) {
  static_cast<Results*>(user)->Add(hPuid, status);
}

// The positions matter: the queue test needs one primary, five waiting identities and a sixth to
// refuse, hence seven. The emergency tests mostly use the last one, which keeps it apart from the
// line's ordinary registrations.
const std::vector<std::string> kPuids = {"sip:alice@ims.example.net", "sip:bob@ims.example.net",
                                         "sip:carol@ims.example.net", "sip:dave@ims.example.net",
                                         "sip:erin@ims.example.net",  "sip:frank@ims.example.net",
                                         "sip:grace@ims.example.net"};

// The tests rely on these values: the home domain turns up as the registrar and 3600 as the
// requested expiry. Only the authentication type varies, for the early IMS fixture.
std::string LineConfig(const std::string& authentication = "DIGEST") {
  return PuidListEntry(kPuids) + Entry("HomeDomainName", "sip:ims.example.net") +
         Entry("RegTimerValue", "3600") + Entry("AuthenticationType", authentication) +
         Entry("ServerRel5Compliant", "YES") + Entry("SipAudio", "YES");
}

// Gives each test a fresh provider and an emptied fake client list. A test sends a request, picks
// the fake client it created, plays the network's answer with Respond and reads what the callers
// heard in results.
class Engine : public ::testing::Test {
 protected:
  explicit Engine(const std::string& config = LineConfig()) : world(config) {
    fake_reg::Reset();
    T_Qor_ServiceManager hManager = nullptr;
    Qor_ServiceManagerGetHandle(&hManager);
    // Only a non-null address is wanted here. There is no adapter behind it, so code that really
    // used it would break these tests.
    Qor_ServiceManagerSetSipAdapter(hManager, &adapterStandIn);
  }
  ~Engine() override {
    // Destroyed here, while results is still alive: members go in reverse order, so results would
    // otherwise be gone before world, and a late callback would write into freed memory. The fake
    // clients are cleared after the provider that uses them.
    Qor_RegProviderDestroy(&world.provider);
    fake_reg::Reset();
  }
  // The return value only says whether the request was accepted; the outcome comes later through
  // OnRegistered. Without tags a null handle is passed, not an empty text.
  T_Qor_Status Register(size_t index, const char* pTags = nullptr) {
    CoreText puid(kPuids[index].c_str());
    CoreText tags(pTags == nullptr ? "" : pTags);
    return Qor_RegProviderRegisterPUID(world.provider, puid, pTags == nullptr ? nullptr : tags.h,
                                       OnRegistered, &results);
  }
  // With bSend 1 a de-REGISTER goes out and its answer brings the result. With 0 nothing is sent
  // and the result follows about a second later.
  T_Qor_Status Deregister(size_t index, T_Qor_UInt8 bSend) {
    CoreText puid(kPuids[index].c_str());
    return Qor_RegProviderDeregisterPUID(world.provider, puid, OnDeregistered, &results, bSend);
  }
  // Registers the first identity and answers its REGISTER with a 2xx.
  T_Qor_SipRegClient* RegisterFirst() {
    // One tag is listed twice on purpose, to show that duplicates are dropped. EXPECT is used
    // since ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(Register(0, "+g.oma.sip-im;+g.3gpp.cs-voice;+g.oma.sip-im"), 10u);
    T_Qor_SipRegClient* pClient = fake_reg::Last();
    // The first number is the client's own status, 10 for success and 11 for failure, and the
    // second the SIP response code.
    fake_reg::Respond(pClient, 10, 200);
    return pClient;
  }
  // Null when the provider holds no such registration. An identity the network has barred still
  // leads to its registration.
  T_Qor_Registration* Find(size_t index) {
    CoreText puid(kPuids[index].c_str());
    T_Qor_Registration* p = nullptr;
    Qor_RegProviderFindRegistration(world.provider, puid, 0, &p);
    return p;
  }

  int adapterStandIn = 0;
  ProviderWorld world;
  Results results;
};

TEST_F(Engine, FirstIdentityRegistersWithItsFeatureTagsAndContactParameters) {
  T_Qor_SipRegClient* pClient = RegisterFirst();
  ASSERT_NE(pClient, nullptr);
  EXPECT_EQ(pClient->identity, kPuids[0]);
  EXPECT_EQ(pClient->registrar, "sip:ims.example.net");
  EXPECT_EQ(pClient->iExpires, 3600);
  // The repeated tag is gone and the order of first appearance is kept.
  EXPECT_EQ(pClient->contactParams, "+g.oma.sip-im;+g.3gpp.cs-voice");
  EXPECT_EQ(pClient->suffix, ";audio");
  ASSERT_EQ(results.heard.size(), 1u);
  EXPECT_EQ(results.heard[0], std::make_pair(kPuids[0], T_Qor_Status{10}));
  EXPECT_EQ(results.tags[0], "+g.oma.sip-im;+g.3gpp.cs-voice");
  T_Qor_Registration* p = Find(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->eState, e_Qor_RegState_Registered);
  EXPECT_EQ(world.provider->pSettings->pPrimary, p);
  // Digest with the factory's security agreement setting: no agreement, no refusal.
  EXPECT_EQ(world.provider->pSettings->bSecAgree, 0);
  // Starts as a non-null value, so the null below proves that the call wrote it.
  T_Qor_SecAgree hSecAgree = reinterpret_cast<T_Qor_SecAgree>(1);
  Qor_RegProviderGetSecurityAgreement(world.provider, &hSecAgree);
  EXPECT_EQ(hSecAgree, nullptr);
  // The same identity again, same expiry and tags: nothing to send.
  EXPECT_EQ(Register(0, "+g.3gpp.cs-voice;+g.oma.sip-im"), 9u);
}

// Until the primary is answered, further registrations are accepted but not sent. The refusal of
// the sixth waiting one is its return value alone, so six results are heard for seven requests.
TEST_F(Engine, FiveRequestsWaitForThePrimaryInOrderAndASixthIsRefused) {
  ASSERT_EQ(Register(0), 10u);
  T_Qor_SipRegClient* pPrimary = fake_reg::Last();
  for (size_t i = 1; i <= 5; ++i) EXPECT_EQ(Register(i), 10u) << i;
  EXPECT_EQ(Register(6), 11u);
  EXPECT_EQ(fake_reg::Clients().size(), 1u);  // nothing sent for the waiting ones
  fake_reg::Respond(pPrimary, 10, 200);
  // One answer to the primary sends all five waiting requests at once, in the order they were
  // made.
  ASSERT_EQ(fake_reg::Clients().size(), 6u);
  for (size_t i = 1; i <= 5; ++i) {
    EXPECT_EQ(fake_reg::Clients()[i]->identity, kPuids[i]);
    // The fourth identity gets a 486, which becomes 119, while the others succeed: a failure in
    // the queue stays with its own request.
    fake_reg::Respond(fake_reg::Clients()[i], i == 3 ? 11 : 10, i == 3 ? 486 : 200);
  }
  ASSERT_EQ(results.heard.size(), 6u);
  for (size_t i = 0; i <= 5; ++i)
    EXPECT_EQ(results.heard[i], std::make_pair(kPuids[i], T_Qor_Status{i == 3 ? 119u : 10u}));
}

TEST_F(Engine, AFailedPrimaryStillAnswersEveryWaitingRequest) {
  ASSERT_EQ(Register(0), 10u);
  T_Qor_SipRegClient* pPrimary = fake_reg::Last();
  ASSERT_EQ(Register(1), 10u);
  fake_reg::RefuseSends() = true;  // the queued one cannot be sent either
  fake_reg::Respond(pPrimary, 11, 403);
  // The primary's failure is reported first. The queued request is then tried, its send is
  // refused, and its 16 comes later, so the test has to wait for it.
  ASSERT_TRUE(WaitUntil([&] { return results.Count() == 2; }));
  EXPECT_EQ(results.heard[0], std::make_pair(kPuids[0], T_Qor_Status{80}));
  EXPECT_EQ(results.heard[1], std::make_pair(kPuids[1], T_Qor_Status{16}));
  EXPECT_EQ(world.provider->pSettings, nullptr);
}

// A REGISTER that can't be sent is still accepted with 10. The failure is reported from a timer,
// never from inside the call, so a caller isn't called back before its request has returned.
TEST_F(Engine, ARefusedFirstRegisterAnswers16ASecondLater) {
  fake_reg::RefuseSends() = true;
  const double start = NowMs();
  ASSERT_EQ(Register(0), 10u);
  EXPECT_EQ(results.Count(), 0u);
  ASSERT_TRUE(WaitUntil([&] { return results.Count() == 1; }));
  // Ten milliseconds of slack below the one second, for timer and clock rounding.
  EXPECT_GE(NowMs() - start, 990.0);
  EXPECT_EQ(results.heard[0], std::make_pair(kPuids[0], T_Qor_Status{16}));
  EXPECT_EQ(world.provider->pSettings, nullptr);  // the primary went with its settings
}

TEST_F(Engine, A503WithRetryAfterRegistersAgainAfterIt) {
  ASSERT_EQ(Register(0), 10u);
  T_Qor_SipRegClient* pFirst = fake_reg::Last();
  // Set before Respond, because the Retry-After is read while the failure is being handled.
  pFirst->bRetryAfter = true;
  pFirst->retryAfter = "1";
  const double start = NowMs();
  fake_reg::Respond(pFirst, 11, 503);
  EXPECT_EQ(results.Count(), 0u);
  // Waits until the second client has sent its REGISTER, not merely until it exists, so that there
  // is a request to answer.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(results.mutex);
    return fake_reg::Clients().size() == 2 && fake_reg::Clients()[1]->registers == 1;
  }));
  EXPECT_GE(NowMs() - start, 990.0);
  // Each attempt gets a new client. The fake keeps the old object readable after its destruction,
  // which lets tests look at this flag.
  EXPECT_TRUE(pFirst->bDestroyed);
  {
    T_Qor_ServiceManager hManager = nullptr;
    Qor_ServiceManagerGetHandle(&hManager);
    T_Qor_Mutex hMutex = nullptr;
    Qor_ServiceManagerGetMutex(hManager, &hMutex);
    // The retry was started from a timer, so the answer is played under the service mutex to keep
    // it from overlapping with that work. The block ends the lock before the results are read.
    Qor_MutexGuard guard(hMutex);
    fake_reg::Respond(fake_reg::Clients()[1], 10, 200);
  }
  ASSERT_EQ(results.Count(), 1u);
  EXPECT_EQ(results.heard[0], std::make_pair(kPuids[0], T_Qor_Status{10}));
}

// While one update is in flight, one more update and one deregistration may be held back, and a
// second of either is refused with 11. When the update ends, the deregistration wins: the waiting
// update is answered 11 without being sent, then the de-REGISTER goes out.
TEST_F(Engine, UpdateWaiterAndDeregistrationEachGetOneResult) {
  T_Qor_SipRegClient* pClient = RegisterFirst();
  ASSERT_EQ(Register(0, "+g.oma.sip-im"), 10u);  // new tags: an update
  EXPECT_EQ(pClient->reregisters, 1);
  EXPECT_EQ(pClient->contactParams, "+g.oma.sip-im");
  ASSERT_EQ(Register(0, "+g.3gpp.cs-video"), 10u);  // waits for the update
  EXPECT_EQ(Register(0, "+g.poc.talkburst"), 11u);  // a second waiter is refused
  ASSERT_EQ(Deregister(0, 1), 10u);                 // kept until the update ends
  EXPECT_EQ(Deregister(0, 1), 11u);
  fake_reg::Respond(pClient, 10, 200);
  EXPECT_EQ(pClient->deregisters, 1);
  fake_reg::Respond(pClient, 10, 200);
  // Registration, update, waiting update and deregistration: four accepted requests, four results.
  // The two refused calls add none.
  ASSERT_EQ(results.heard.size(), 4u);
  EXPECT_EQ(results.heard[1], std::make_pair(kPuids[0], T_Qor_Status{10}));  // the update
  EXPECT_EQ(results.heard[2], std::make_pair(kPuids[0], T_Qor_Status{11}));  // the waiter
  EXPECT_EQ(results.heard[3], std::make_pair(kPuids[0], T_Qor_Status{10}));  // the de-REGISTER
  EXPECT_EQ(Find(0), nullptr);
}

TEST_F(Engine, LocalDeregistrationAnswers10ASecondLater) {
  RegisterFirst();
  // Unknown identity: refused with 30 at once and without a callback, as the unchanged count below
  // confirms.
  EXPECT_EQ(Deregister(1, 0), 30u);
  ASSERT_EQ(Deregister(0, 0), 10u);
  EXPECT_EQ(results.Count(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return results.Count() == 2; }));
  EXPECT_EQ(results.heard[1], std::make_pair(kPuids[0], T_Qor_Status{10}));
  EXPECT_EQ(world.provider->pSettings, nullptr);
}

TEST_F(Engine, LostClientTellsSubscribersAndEndsTheRegistration) {
  T_Qor_SipRegClient* pClient = RegisterFirst();
  std::vector<T_Qor_Status> told;
  T_Qor_UInt16 id = 0;
  CoreText puid(kPuids[0].c_str());
  ASSERT_EQ(Qor_RegProviderSubcribePUIDAndServiceDeregistrationEvent(
                world.provider, puid, 0,
                [](T_Qor_UserData user, T_Qor_HString, T_Qor_UInt32, T_Qor_Status status) {
                  static_cast<std::vector<T_Qor_Status>*>(user)->push_back(status);
                },
                &told, &id),
            10u);
  // The loss is handled inside this call, so told can be read right after it and needs no lock.
  fake_reg::Lose(pClient);
  EXPECT_EQ(told, std::vector<T_Qor_Status>{10});
  EXPECT_EQ(world.provider->pSettings, nullptr);
}

TEST_F(Engine, FinalFailureWithBothRetryFlagsStillTellsTheCaller) {
  RegisterFirst();
  T_Qor_Registration* p = Find(0);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(Register(0, "+g.oma.sip-im"), 10u);  // an update under way
  // Both flags are set by hand, because the point is the combination: neither may make the failure
  // look like a silent retry.
  p->bUpdateRetrying = 1;
  p->bRefreshRetrying = 1;
  T_Qor_ServiceManager hManager = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  T_Qor_Mutex hMutex = nullptr;
  Qor_ServiceManagerGetMutex(hManager, &hMutex);
  // The next call goes straight to an internal function, so the test holds the service mutex
  // around it.
  Qor_MutexGuard guard(hMutex);
  Qor_RegProviderFailRegistration(p->pClientOperation, 80);
  ASSERT_EQ(results.heard.size(), 2u);
  EXPECT_EQ(results.heard[1], std::make_pair(kPuids[0], T_Qor_Status{80}));
}

TEST_F(Engine, IdentitySchemesOtherThanSipAreRefused) {
  for (const char* pOther : {"sips:alice@ims.example.net", "tel:+4915112345678"}) {
    CoreText other(pOther);
    EXPECT_EQ(Qor_RegProviderCheckSipScheme(other), 32u) << pOther;
  }
  CoreText tel("tel:+4915112345678");
  // Any status but 10 will do. What matters is that a refused identity leaves no client, no result
  // and no settings.
  EXPECT_NE(Qor_RegProviderRegisterPUID(world.provider, tel, nullptr, OnRegistered, &results), 10u);
  EXPECT_EQ(fake_reg::Clients().size(), 0u);
  EXPECT_EQ(results.Count(), 0u);
  EXPECT_EQ(world.provider->pSettings, nullptr);
}

TEST_F(Engine, A2xxWithAnEmptyAssociatedIdentityFailsTheRegistrationOnce) {
  ASSERT_EQ(Register(0), 10u);
  // One empty entry spoils the whole answer, though the requested identity is in the list too.
  fake_reg::Respond(fake_reg::Last(), 10, 200, {"sip:alice@ims.example.net", ""});
  ASSERT_EQ(results.heard.size(), 1u);
  EXPECT_EQ(results.heard[0], std::make_pair(kPuids[0], T_Qor_Status{11}));
  EXPECT_EQ(Find(0), nullptr);
}

TEST_F(Engine, A2xxWithoutTheRegisteredIdentityBarsIt) {
  ASSERT_EQ(Register(0), 10u);
  const std::string alias = "sip:alias@ims.example.net";
  fake_reg::Respond(fake_reg::Last(), 10, 200, {alias, kPuids[2]});
  ASSERT_EQ(results.heard.size(), 1u);
  // The result names the first identity the network returned, not the one requested.
  EXPECT_EQ(results.heard[0], std::make_pair(alias, T_Qor_Status{10}));
  T_Qor_Registration* p = Find(0);  // found through its barred identity
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(AsciiOf(p->hPuid), alias);
  EXPECT_EQ(AsciiOf(p->pInfo->pIms->hBarredPuid), kPuids[0]);
  EXPECT_EQ(AsciiOf(p->pInfo->pIms->hDefaultPuid), alias);
  // The line lists the registered identity in place of the barred one.
  T_Qor_ServiceManager hManager = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  CoreText hAlias(alias.c_str());
  T_Qor_UInt8 line = 255;
  EXPECT_EQ(Qor_ServiceManagerFindLineByPuid(hManager, &line, hAlias), 10u);
  CoreText barred(kPuids[0].c_str());
  T_Qor_HString hDefault = nullptr;
  // The barred identity still finds its registration internally, but this public query answers 30
  // for it.
  EXPECT_EQ(Qor_RegProviderGetDefaultPUID(world.provider, barred, &hDefault), 30u);
}

// Also covers the edges: a release with nothing registered answers 10, and a second request while
// the first is pending is refused with 14.
TEST_F(Engine, EmergencyRegistrationLapsesWithoutCallsAndGivesWayToTheLine) {
  CoreText sos(kPuids[6].c_str());
  EXPECT_EQ(Qor_RegProviderReleaseEmergencyRegistration(world.provider, 0), 10u);
  ASSERT_EQ(
      Qor_RegProviderRegisterEmergencyPUID(world.provider, sos, nullptr, OnRegistered, &results),
      10u);
  T_Qor_SipRegClient* pClient = fake_reg::Last();
  EXPECT_EQ(
      Qor_RegProviderRegisterEmergencyPUID(world.provider, sos, nullptr, OnRegistered, &results),
      14u);
  fake_reg::Respond(pClient, 10, 200);
  ASSERT_EQ(results.heard.size(), 1u);
  EXPECT_EQ(results.heard[0], std::make_pair(kPuids[6], T_Qor_Status{10}));
  // Starts at 1, so that the 0 below must come from the listener. The client asks this before it
  // refreshes.
  T_Qor_UInt8 bRefresh = 1;
  pClient->listener.fnRefreshQuery(pClient->pListenerData, &bRefresh);
  EXPECT_EQ(bRefresh, 0);  // no call on the line: no refresh
  std::vector<T_Qor_Status> told;
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(Qor_RegProviderSubcribePUIDAndServiceDeregistrationEvent(
                world.provider, sos, 0,
                [](T_Qor_UserData user, T_Qor_HString, T_Qor_UInt32, T_Qor_Status status) {
                  static_cast<std::vector<T_Qor_Status>*>(user)->push_back(status);
                },
                &told, &id),
            10u);
  // A registration of the line ends the emergency registration first.
  ASSERT_EQ(Register(0), 10u);
  EXPECT_TRUE(pClient->bDestroyed);
  // The subscriber hears 11 when the line takes over, unlike the 10 it would hear for a lost
  // client.
  EXPECT_EQ(told, std::vector<T_Qor_Status>{11});
  EXPECT_EQ(world.provider->pSettings->pEmergency, nullptr);
}

TEST_F(Engine, AFailedEmergencyRegistrationAnswers49AndLeavesNothing) {
  CoreText sos(kPuids[6].c_str());
  ASSERT_EQ(
      Qor_RegProviderRegisterEmergencyPUID(world.provider, sos, nullptr, OnRegistered, &results),
      10u);
  // A 480 gives 118 in the outcome table, but an emergency caller hears 49.
  fake_reg::Respond(fake_reg::Last(), 11, 480);
  ASSERT_EQ(results.heard.size(), 1u);
  EXPECT_EQ(results.heard[0], std::make_pair(kPuids[6], T_Qor_Status{49}));
  EXPECT_EQ(world.provider->pSettings, nullptr);
}

TEST_F(Engine, A2xxThatMakesAnIdentityRegisteredTwiceAnswers11AndDeregisters) {
  RegisterFirst();
  ASSERT_EQ(Register(1), 10u);
  T_Qor_SipRegClient* pSecond = fake_reg::Last();
  // The network registered alice again in place of bob.
  fake_reg::Respond(pSecond, 10, 200, {kPuids[0]});
  ASSERT_EQ(results.heard.size(), 2u);
  EXPECT_EQ(results.heard[1], std::make_pair(kPuids[0], T_Qor_Status{11}));
  // The second client takes back its own registration, and the first one stays as it was.
  EXPECT_EQ(pSecond->deregisters, 1);
  fake_reg::Respond(pSecond, 10, 200);
  EXPECT_EQ(results.heard.size(), 2u);  // that de-REGISTER had no caller
  EXPECT_EQ(Find(1), nullptr);
  ASSERT_NE(Find(0), nullptr);
  EXPECT_EQ(Find(0)->eState, e_Qor_RegState_Registered);
}

// Traced: 3600 is refused with a minimum of 7200, so a new client asks for 7200 without telling
// the caller. When that is refused with 7200 again, repeating it can't help and the request fails
// with 11.
TEST_F(Engine, A423RegistersAgainWithMinExpiresUnlessItIsTheSame) {
  ASSERT_EQ(Register(0), 10u);
  T_Qor_SipRegClient* pFirst = fake_reg::Last();
  pFirst->iGranted = 7200;  // the registrar's Min-Expires
  fake_reg::Respond(pFirst, 11, 423);
  ASSERT_EQ(fake_reg::Clients().size(), 2u);
  EXPECT_EQ(fake_reg::Last()->iExpires, 7200);
  EXPECT_EQ(results.Count(), 0u);
  fake_reg::Last()->iGranted = 7200;  // the same again: nothing to gain
  fake_reg::Respond(fake_reg::Last(), 11, 423);
  ASSERT_EQ(results.heard.size(), 1u);
  EXPECT_EQ(results.heard[0], std::make_pair(kPuids[0], T_Qor_Status{11}));
}

TEST_F(Engine, A408StartsAfreshAtOnceAndTheFifthEndsWith122) {
  ASSERT_EQ(Register(0), 10u);
  // The retries spent are 0 to 3 in these four rounds, so each 408 starts a new client at once.
  // The fifth finds 4 spent and fails, as in the table's 408 rows.
  for (size_t attempt = 1; attempt <= 4; ++attempt) {
    fake_reg::Respond(fake_reg::Last(), 11, 408);
    ASSERT_EQ(fake_reg::Clients().size(), attempt + 1);
    EXPECT_EQ(results.Count(), 0u);
  }
  fake_reg::Respond(fake_reg::Last(), 11, 408);
  ASSERT_EQ(results.heard.size(), 1u);
  EXPECT_EQ(results.heard[0], std::make_pair(kPuids[0], T_Qor_Status{122}));
}

TEST_F(Engine, A305EndsEveryRegistrationOfTheLine) {
  RegisterFirst();
  ASSERT_EQ(Register(1), 10u);
  std::vector<T_Qor_Status> told;
  T_Qor_UInt16 id = 0;
  CoreText alice(kPuids[0].c_str());
  ASSERT_EQ(Qor_RegProviderSubcribePUIDAndServiceDeregistrationEvent(
                world.provider, alice, 0,
                [](T_Qor_UserData user, T_Qor_HString, T_Qor_UInt32, T_Qor_Status status) {
                  static_cast<std::vector<T_Qor_Status>*>(user)->push_back(status);
                },
                &told, &id),
            10u);
  // The 305 answers bob's request, yet alice's finished registration ends too.
  fake_reg::Respond(fake_reg::Last(), 11, 305);
  // bob's caller hears the end; alice's was answered before, her subscriber hears it.
  ASSERT_EQ(results.heard.size(), 2u);
  EXPECT_EQ(results.heard[1], std::make_pair(kPuids[1], T_Qor_Status{57}));
  EXPECT_EQ(told, std::vector<T_Qor_Status>{57});
  EXPECT_EQ(world.provider->pSettings, nullptr);
}

TEST_F(Engine, AFailedEmergencyRefreshReleasesItWithoutAnotherResult) {
  CoreText sos(kPuids[6].c_str());
  ASSERT_EQ(
      Qor_RegProviderRegisterEmergencyPUID(world.provider, sos, nullptr, OnRegistered, &results),
      10u);
  T_Qor_SipRegClient* pClient = fake_reg::Last();
  fake_reg::Respond(pClient, 10, 200);
  // No caller is waiting for this refresh, so the failure only releases the registration; the
  // original caller isn't told twice.
  fake_reg::Respond(pClient, 11, 403);  // a refresh the client sent by itself
  EXPECT_EQ(results.heard.size(), 1u);
  EXPECT_TRUE(pClient->bDestroyed);
  EXPECT_EQ(world.provider->pSettings, nullptr);
}

TEST_F(Engine, EmergencyUpdatesAnswerOnceEachAndOneCallerMayWait) {
  CoreText sos(kPuids[6].c_str());
  ASSERT_EQ(
      Qor_RegProviderRegisterEmergencyPUID(world.provider, sos, nullptr, OnRegistered, &results),
      10u);
  T_Qor_SipRegClient* pClient = fake_reg::Last();
  fake_reg::Respond(pClient, 10, 200);
  // One recorder per caller, so a result that reached the wrong one would show.
  Results first, second, third, last;
  ASSERT_EQ(Qor_RegProviderUpdateEmergencyRegistration(world.provider, OnRegistered, &first), 10u);
  EXPECT_EQ(pClient->reregisters, 1);
  EXPECT_EQ(Qor_RegProviderUpdateEmergencyRegistration(world.provider, OnRegistered, &second), 10u);
  EXPECT_EQ(Qor_RegProviderUpdateEmergencyRegistration(world.provider, OnRegistered, &third), 11u);
  fake_reg::Respond(pClient, 10, 200);
  ASSERT_EQ(first.heard.size(), 1u);
  EXPECT_EQ(first.heard[0].second, 10u);
  // The waiting caller doesn't share the first one's answer: a second re-REGISTER is sent for it
  // once the first is done.
  EXPECT_EQ(pClient->reregisters, 2);  // the waiting caller's own update
  fake_reg::Respond(pClient, 10, 200);
  ASSERT_EQ(second.heard.size(), 1u);
  EXPECT_EQ(second.heard[0], std::make_pair(kPuids[6], T_Qor_Status{10}));
  // An update whose REGISTER fails is answered, and only once, however the
  // emergency registration ends.
  ASSERT_EQ(Qor_RegProviderUpdateEmergencyRegistration(world.provider, OnRegistered, &last), 10u);
  fake_reg::Respond(pClient, 11, 403);
  ASSERT_EQ(last.heard.size(), 1u);
  EXPECT_EQ(last.heard[0].second, 49u);
  // One result each for the first two and none for the refused third.
  EXPECT_EQ(first.heard.size() + second.heard.size() + third.heard.size(), 2u);
  EXPECT_EQ(results.heard.size(), 1u);
}

TEST_F(Engine, AnEmergencyIdentityTheNetworkReplacesBecomesTheLinesEmergencyIdentity) {
  CoreText sos(kPuids[0].c_str());
  ASSERT_EQ(
      Qor_RegProviderRegisterEmergencyPUID(world.provider, sos, nullptr, OnRegistered, &results),
      10u);
  const std::string alias = "sip:sos-alias@ims.example.net";
  fake_reg::Respond(fake_reg::Last(), 10, 200, {alias});
  ASSERT_EQ(results.heard.size(), 1u);
  EXPECT_EQ(results.heard[0], std::make_pair(alias, T_Qor_Status{10}));
  T_Qor_ServiceManager hManager = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  T_Qor_UInt8 line = 255;
  // The line's identity list must know the replacement, or the line couldn't be found by the
  // identity the network now uses.
  EXPECT_EQ(Qor_ServiceManagerFindLineByPuid(hManager, &line, CoreText(alias.c_str())), 10u);
  EXPECT_EQ(line, 0);
}

// Runs the engine with early IMS authentication. The configured identities aren't used here, so
// tests must ask the line for its own.
class EarlyImsEngine : public Engine {
 protected:
  EarlyImsEngine() : Engine(LineConfig("EARLY")) {}
  // Early IMS derives the line's identities from the SIM.
  std::vector<std::string> LineIdentities() {
    T_Qor_ServiceManager hManager = nullptr;
    Qor_ServiceManagerGetHandle(&hManager);
    T_Qor_Vector hList = nullptr;
    Qor_ServiceManagerGetLinePuidList(hManager, 0, &hList);
    std::vector<std::string> puids;
    T_Qor_UInt32 count = 0;
    Qor_VectorGetSize(hList, &count);
    for (T_Qor_UInt32 i = 0; i < count; ++i) {
      T_Qor_VectorItem item = nullptr;
      Qor_VectorGetItemAt(hList, i, &item);
      // Copied out as plain strings, so the result stays valid whatever happens to the list.
      puids.push_back(AsciiOf(static_cast<T_Qor_PuidEntry*>(item)->hPuid));
    }
    return puids;
  }
};

TEST_F(EarlyImsEngine, RegistersWithoutSecurityAgreement) {
  const std::vector<std::string> puids = LineIdentities();
  // Stops the test before puids[0] is read from an empty list.
  ASSERT_FALSE(puids.empty());
  CoreText first(puids[0].c_str());
  ASSERT_EQ(Qor_RegProviderRegisterPUID(world.provider, first, nullptr, OnRegistered, &results),
            10u);
  EXPECT_EQ(world.provider->pSettings->bSecAgree, 0);
  EXPECT_EQ(fake_reg::Last()->iAuthType, 3);
  // Returns the same identity, so it is neither replaced nor barred.
  fake_reg::Respond(fake_reg::Last(), 10, 200, {puids[0]});
  ASSERT_EQ(results.heard.size(), 1u);
  EXPECT_EQ(results.heard[0], std::make_pair(puids[0], T_Qor_Status{10}));
}

TEST(RegisterSettings, AuthenticationTypeComesFromTheConfiguration) {
  // The configuration refuses an unknown type on write; what it holds is read.
  T_Qor_Int32 type = 7;
  // Must exist before the type is read, since it brings the configuration the next call looks at.
  // The 7 set above shows that the call really wrote its answer.
  ProviderWorld world(LineConfig());
  EXPECT_EQ(Qor_RegProviderGetAuthType(&type), 10u);
  EXPECT_EQ(type, e_Qor_RegAuthType_Digest);
}

}  // namespace
