// A session watches its own identity's registration: the network taking
// that identity away (deregistered, barred, registration failed) ends the
// session with reason 9, while a session of the line's other identity goes
// on; other reports change nothing, and the watch goes with the session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_text.h"
#include "line_reg_provider.h"
#include "qor_ms_session_private.h"
#include "qor_ms_state_machine.h"
#include "session_call.h"
#include "wait_until.h"

namespace {

constexpr const char* kWatchedAlice = "sip:alice@ims.example.test";
constexpr const char* kWatchedBob = "sip:bob@ims.example.test";
constexpr const char* kWatchedAlias = "sip:+4930555@ims.example.test";

// The RegProvider's side as the network would drive it: which identities
// are watched, and a report to them.
struct WatchEntry {
  std::string identity;
  T_Qor_DeregistrationEvent fn;
  T_Qor_UserData user;
  T_Qor_UInt16 usId;
  bool bActive;
};
std::vector<WatchEntry>& Watches() {
  static std::vector<WatchEntry> watches;
  return watches;
}

// What the RegProvider answers a subscription; 10 unless a case refuses it.
T_Qor_Status& SubscribeAnswer() {
  static T_Qor_Status answer = e_Qor_Status_Success;
  return answer;
}

T_Qor_Status FakeSubscribe(T_Qor_RegProvider, T_Qor_HString hPuid, T_Qor_UInt32,
                           T_Qor_DeregistrationEvent fn, T_Qor_UserData user, T_Qor_UInt16* pusId) {
  if (SubscribeAnswer() != e_Qor_Status_Success) return SubscribeAnswer();
  *pusId = static_cast<T_Qor_UInt16>(Watches().size() + 1);
  Watches().push_back({AsciiOf(hPuid), fn, user, *pusId, true});
  return e_Qor_Status_Success;
}

T_Qor_Status FakeUnsubscribe(T_Qor_RegProvider, T_Qor_UInt16 usId) {
  for (WatchEntry& watch : Watches())
    if (watch.usId == usId) watch.bActive = false;
  return e_Qor_Status_Success;
}

// The network's default identity: the alias is registered as alice.
T_Qor_Status AliasDefault(T_Qor_RegProvider, T_Qor_HString hPuid, T_Qor_HString* phDefault) {
  const std::string text = AsciiOf(hPuid);
  return Qor_StringCreateFromAscii(text == kWatchedAlias ? kWatchedAlice : text.c_str(), phDefault);
}

T_Qor_ServiceManagerNeighbours WatchNeighbours() {
  T_Qor_ServiceManagerNeighbours n = SessionNeighbours();
  n.pfnSubscribePUIDDeregistration = FakeSubscribe;
  n.pfnUnsubscribePUIDDeregistration = FakeUnsubscribe;
  n.pfnGetDefaultPUID = AliasDefault;
  return n;
}

T_Qor_Status NoteEnd(T_Qor_MSSessionStateMachine* phMachine, T_Qor_Int32 eReason, T_Qor_Int32) {
  *static_cast<T_Qor_Int32*>((*phMachine)->m_pServiceData) = eReason;
  return Qor_MSSessionStateMachineDestroy(phMachine);
}

class RegistrationWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Watches().clear();
    SubscribeAnswer() = e_Qor_Status_Success;
    ASSERT_EQ(world_.createStatus, e_Qor_Status_Success);
    ASSERT_EQ(regProvider_.Status(), e_Qor_Status_Success);
    ASSERT_EQ(Qor_SessionManagerCreate(&layer_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_ServiceManagerGetContactProvider(world_.manager, &contacts_),
              e_Qor_Status_Success);
    ASSERT_EQ(Qor_MSManagerCreate(&manager_), e_Qor_Status_Success);
  }
  void TearDown() override {
    EXPECT_EQ(Qor_MSManagerDestroy(&manager_), e_Qor_Status_Success);
    Qor_SessionManagerDestroy(&layer_);
  }
  T_Qor_Contact Contact(const char* pUri) {
    CoreText uri(pUri);
    T_Qor_Contact hContact = nullptr;
    EXPECT_EQ(Qor_ContactProviderGetContact(contacts_, nullptr, uri, 1, nullptr, &hContact),
              e_Qor_Status_Success);
    return hContact;
  }
  // A session of ours from the identity, with one service that notes its end
  // (handed back for a session the test itself ends).
  T_Qor_MSSession Session(const char* pLocal, T_Qor_Int32* pReason,
                          T_Qor_MSSessionStateMachine* phService = nullptr) {
    T_Qor_Contact hRemote = Contact("sip:carol@example.com"), hLocal = Contact(pLocal);
    T_Qor_MSSession hSession = nullptr;
    EXPECT_EQ(Qor_MSSessionCreate(&hSession, manager_, hRemote, hLocal, e_Qor_MSCreateFlagNoReuse),
              e_Qor_Status_Success);
    Qor_ContactProviderReleaseContact(contacts_, &hRemote);
    Qor_ContactProviderReleaseContact(contacts_, &hLocal);
    T_Qor_MSSessionStateMachine hService = nullptr;
    if (hSession != nullptr && Qor_IsSuccess(Qor_MSSessionStateMachineCreate(
                                   &hService, hSession, e_Qor_MSServiceKindVoice))) {
      hService->m_pServiceData = pReason;
      hService->m_fpOnEnded = NoteEnd;
    }
    if (phService != nullptr) *phService = hService;
    return hSession;
  }
  // The network's report on the identity to every watch of it.
  void Report(const std::string& identity, T_Qor_Status status) {
    const std::vector<WatchEntry> watches = Watches();
    CoreText puid(identity.c_str());
    for (const WatchEntry& watch : watches)
      if (watch.bActive && watch.identity == identity) watch.fn(watch.user, puid, 0, status);
  }
  bool Alive(T_Qor_MSSession hSession) {
    T_Qor_Bool alive = 0;
    Qor_MSSessionIsAlive(hSession, &alive);
    return alive != 0;
  }

  controller_test::World world_{
      controller_test::PuidListEntry({kWatchedAlice, kWatchedBob, kWatchedAlias}),
      WatchNeighbours()};
  ms_test::LineRegProvider regProvider_{world_.manager};
  T_Qor_HSessionManager layer_ = nullptr;
  T_Qor_ContactProvider contacts_ = nullptr;
  T_Qor_MSManager manager_ = nullptr;
};

TEST_F(RegistrationWatchTest, TheIdentityTakenAwayEndsItsSessionsOnly) {
  T_Qor_Int32 aliceReason = -1, aliasReason = -1, bobReason = -1;
  T_Qor_MSSession hAlice = Session(kWatchedAlice, &aliceReason);
  T_Qor_MSSession hAlias = Session(kWatchedAlias, &aliasReason);
  T_Qor_MSSessionStateMachine hBobService = nullptr;
  T_Qor_MSSession hBob = Session(kWatchedBob, &bobReason, &hBobService);
  ASSERT_NE(hAlice, nullptr);
  ASSERT_NE(hAlias, nullptr);
  ASSERT_NE(hBob, nullptr);
  // The alias is watched under the identity the network registered for it.
  std::vector<std::string> watched;
  for (const WatchEntry& watch : Watches()) watched.push_back(watch.identity);
  EXPECT_EQ(watched, (std::vector<std::string>{kWatchedAlice, kWatchedAlice, kWatchedBob}));

  // Reports that take nothing away (here 36, a failed access network) change nothing.
  Report(kWatchedAlice, e_Qor_Status_GprsFailure);
  Report(kWatchedBob, e_Qor_Status_Success);
  Report(kWatchedAlice, e_Qor_Status_NetworkDeregistered);
  EXPECT_TRUE(WaitUntil([&] { return !Alive(hAlice) && !Alive(hAlias); }));
  EXPECT_EQ(aliceReason, e_Qor_MSEndReasonDeregistered);
  EXPECT_EQ(aliasReason, e_Qor_MSEndReasonDeregistered);
  EXPECT_TRUE(Alive(hBob));
  EXPECT_EQ(bobReason, -1);

  // The ended sessions' watches went with them; bob's goes with his destroy.
  for (const WatchEntry& watch : Watches())
    EXPECT_EQ(watch.bActive, watch.identity == kWatchedBob) << watch.identity;
  // Our own end of a session: its service first, as a service's owner does.
  EXPECT_EQ(Qor_MSSessionStateMachineDestroy(&hBobService), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MSSessionDestroy(&hBob, manager_), e_Qor_Status_Success);
  for (const WatchEntry& watch : Watches()) EXPECT_FALSE(watch.bActive) << watch.identity;
}

TEST_F(RegistrationWatchTest, BarredOrFailedRegistrationsEndTheSessionToo) {
  for (const T_Qor_Status status : {e_Qor_Status_BarredPuid, e_Qor_Status_RegistrationFailure}) {
    SCOPED_TRACE(status);
    T_Qor_Int32 reason = -1;
    T_Qor_MSSession hSession = Session(kWatchedBob, &reason);
    ASSERT_NE(hSession, nullptr);
    Report(kWatchedBob, status);
    EXPECT_TRUE(WaitUntil([&] { return !Alive(hSession); }));
    EXPECT_EQ(reason, e_Qor_MSEndReasonDeregistered);
  }
}

// A session that cannot watch its identity would go on after the network
// took that identity away: its creation fails with the RegProvider's status.
TEST_F(RegistrationWatchTest, AWatchTheRegProviderRefusesFailsTheCreation) {
  for (const T_Qor_Status refusal : {e_Qor_Status_NotSubscribed, e_Qor_Status_InsufficientMemory}) {
    SCOPED_TRACE(refusal);
    SubscribeAnswer() = refusal;
    T_Qor_Contact hRemote = Contact("sip:carol@example.com"), hLocal = Contact(kWatchedBob);
    T_Qor_MSSession hSession = nullptr;
    const T_Qor_Status status =
        Qor_MSSessionCreate(&hSession, manager_, hRemote, hLocal, e_Qor_MSCreateFlagNoReuse);
    Qor_ContactProviderReleaseContact(contacts_, &hRemote);
    Qor_ContactProviderReleaseContact(contacts_, &hLocal);
    EXPECT_EQ(status & 0xFFFF, refusal);
    EXPECT_EQ(hSession, nullptr);
    EXPECT_TRUE(Watches().empty());
  }
}

}  // namespace
