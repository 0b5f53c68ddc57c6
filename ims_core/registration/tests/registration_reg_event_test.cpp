// The reg event's verdicts on the line's registrations: what the network's
// word on the own contact means (as a table), and what each reginfo
// document does to registered identities through the NOTIFY processing,
// against the fake register client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_reg_client.h"
#include "qor_reg_event.h"
#include "reginfo_docs.h"
#include "registration_world.h"
#include "wait_until.h"

namespace {

using controller_test::PuidListEntry;
using registration_test::Entry;
using registration_test::ProviderWorld;
using reginfo_docs::Doc;
using reginfo_docs::Reg;

// Checks the classification of a reginfo entry by itself, then feeds whole documents to the
// provider and looks at the registrations, the fake clients and the subscribers' notices. The
// fixture registers identities through the provider, answers each on its fake client and only then
// turns the reg event on. Notify hands a document in under the provider's mutex and returns its
// status. The tests check that status beside the registration state, because a document can be
// refused, or answered with nothing changed yet. New registrations may follow on the timer worker,
// so they are waited for.
TEST(RegInfoVerdict, EntryContactAndEventDecide) {
  // State numbers for the entry and its contact; the table uses kInit for entries only.
  enum { kActive = 0, kTerminated = 1, kInit = 2 };
  using C = e_Qor_RegInfoCase;
  struct Row {
    T_Qor_Int32 entry, contact, event;
    T_Qor_UInt32 retryAfter;
    T_Qor_Int32 verdict;
  };
  // An absent retry-after is not the same as 0: probation with 0 means registering again later,
  // without delay.
  const T_Qor_UInt32 none = kQorRegInfoAbsent;
  // An entry in init is kept whatever else is said. Otherwise, a terminated entry or contact lets
  // the event decide: deactivated registers now, probation registers later up to 30 seconds and
  // deregisters from 31, and the other events listed deregister. With both active, only shortened
  // has an effect, so an active contact with event deactivated is kept.
  const Row rows[] = {
      {kTerminated, kActive, e_Qor_RegInfoEvent_Registered, none, C::e_Qor_RegInfoCase_Deregistered},
      {kTerminated, kTerminated, e_Qor_RegInfoEvent_Expired, none,
       C::e_Qor_RegInfoCase_Deregistered},
      {kActive, kTerminated, e_Qor_RegInfoEvent_Unregistered, none,
       C::e_Qor_RegInfoCase_Deregistered},
      {kActive, kTerminated, e_Qor_RegInfoEvent_Rejected, none, C::e_Qor_RegInfoCase_Deregistered},
      {kActive, kTerminated, e_Qor_RegInfoEvent_Shortened, 0, C::e_Qor_RegInfoCase_Deregistered},
      {kActive, kTerminated, e_Qor_RegInfoEvent_Deactivated, none,
       C::e_Qor_RegInfoCase_RegisterNow},
      {kTerminated, kActive, e_Qor_RegInfoEvent_Deactivated, none,
       C::e_Qor_RegInfoCase_RegisterNow},
      {kActive, kTerminated, e_Qor_RegInfoEvent_Probation, 30, C::e_Qor_RegInfoCase_RegisterLater},
      {kActive, kTerminated, e_Qor_RegInfoEvent_Probation, 31, C::e_Qor_RegInfoCase_Deregistered},
      {kTerminated, kTerminated, e_Qor_RegInfoEvent_Probation, 0,
       C::e_Qor_RegInfoCase_RegisterLater},
      {kActive, kActive, e_Qor_RegInfoEvent_Shortened, 0, C::e_Qor_RegInfoCase_Shortened},
      {kActive, kActive, e_Qor_RegInfoEvent_Registered, none, C::e_Qor_RegInfoCase_Keep},
      {kActive, kActive, e_Qor_RegInfoEvent_Created, none, C::e_Qor_RegInfoCase_Keep},
      {kActive, kActive, e_Qor_RegInfoEvent_Deactivated, none, C::e_Qor_RegInfoCase_Keep},
      {kInit, kTerminated, e_Qor_RegInfoEvent_Expired, none, C::e_Qor_RegInfoCase_Keep},
      {kInit, kActive, e_Qor_RegInfoEvent_Shortened, 0, C::e_Qor_RegInfoCase_Keep},
  };
  for (const Row& row : rows)
    EXPECT_EQ(Qor_RegProviderClassifyRegInfo(row.entry, row.contact, row.event, row.retryAfter),
              row.verdict)
        << "entry " << row.entry << " contact " << row.contact << " event " << row.event
        << " retry-after " << row.retryAfter;
}

const std::vector<std::string> kPuids = {"sip:alice@ims.example.net", "sip:bob@ims.example.net",
                                         "sip:carol@ims.example.net"};

// The own contact as the fake register client names it.
std::string Own(const std::string& id, const std::string& state, const std::string& event,
                const std::string& extra = "") {
  // The extra text goes in as further attributes and therefore begins with a space, as in '
  // expires="300"'.
  return reginfo_docs::Contact(id, state, event, "sip:127.0.0.1:5060", extra);
}

// Both OnLost and OnDeregistered write to lost, so a test that uses either must know which calls
// it has made.
struct Heard {
  std::vector<std::pair<std::string, T_Qor_Status>> lost;
  std::vector<std::string> registered;
};

// Results of registering are ignored here; the tests look at the registration state and the fake
// clients.
void OnResult(T_Qor_UserData, T_Qor_HString, T_Qor_HString, T_Qor_Status) {}
// Two statuses arrive, and only the last one is recorded.
void OnLost(T_Qor_UserData user, T_Qor_HString hPuid, T_Qor_Status, T_Qor_Status status) {
  static_cast<Heard*>(user)->lost.emplace_back(AsciiOf(hPuid), status);
}
void OnServiceRegistered(T_Qor_UserData user, T_Qor_HString hPuid) {
  static_cast<Heard*>(user)->registered.push_back(AsciiOf(hPuid));
}

class RegEvent : public ::testing::Test {
 protected:
  RegEvent()
      : world(PuidListEntry(kPuids) + Entry("HomeDomainName", "sip:ims.example.net") +
              Entry("RegTimerValue", "3600") + Entry("AuthenticationType", "DIGEST") +
              Entry("ServerRel5Compliant", "YES")) {
    // The tests index the fake clients from 0, so none may be left from an earlier test.
    fake_reg::Reset();
    T_Qor_ServiceManager hManager = nullptr;
    Qor_ServiceManagerGetHandle(&hManager);
    // The address of an int serves as a non-null adapter handle; nothing may use it as a real
    // adapter.
    Qor_ServiceManagerSetSipAdapter(hManager, &adapterStandIn);
  }
  ~RegEvent() override {
    // Destroyed here, in the destructor's body, while heard and the other members still exist for
    // any callback.
    Qor_RegProviderDestroy(&world.provider);
    fake_reg::Reset();
  }
  // The returned status only says that the request was accepted. It is 10 for a queued request
  // too; the network's answer comes through fake_reg::Respond.
  T_Qor_Status Register(size_t index) {
    CoreText puid(kPuids[index].c_str());
    return Qor_RegProviderRegisterPUID(world.provider, puid, nullptr, OnResult, nullptr);
  }
  // Registers the identities in order, each answered 2xx; the first is the
  // primary. From then on the line follows the reg event.
  void RegisterLine(size_t count) {
    // Each identity is answered before the next one asks, so Last() is the client just made for
    // it.
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(Register(i), 10u);
      fake_reg::Respond(fake_reg::Last(), 10, 200, {kPuids[i]});
    }
    // Set after the loop because, once the line awaits its first document, further registrations
    // are queued and no client is made for them.
    world.provider->pSettings->bRegEventEnabled = 1;
    world.provider->pSettings->bAwaitingRegInfo = 1;
  }
  // Gives null when nothing matches. The 0 leaves implicit identities out, so an identity served
  // only by the primary is not found here.
  T_Qor_Registration* Find(size_t index) {
    CoreText puid(kPuids[index].c_str());
    T_Qor_Registration* p = nullptr;
    Qor_RegProviderFindRegistration(world.provider, puid, 0, &p);
    return p;
  }
  T_Qor_Registration* Primary() { return world.provider->pSettings->pPrimary; }
  T_Qor_Int32 Notify(const std::string& document) {
    // The timer worker also works on the provider under this mutex.
    Qor_MutexGuard guard(world.provider->hMutex);
    // Starts as success, which is what comes back if the processing leaves it untouched.
    T_Qor_Int32 result = e_Qor_Status_Success;
    // Each document is handed in for the primary registration, so RegisterLine has to run first.
    // The text goes with its length and not as a terminated string.
    Qor_RegProviderTakeRegInfo(world.provider, Primary(), document.data(),
                               static_cast<T_Qor_UInt32>(document.size()), &result);
    return result;
  }
  // Call it after RegisterLine: subscribing is refused for an identity that is not registered yet.
  void WatchLoss(size_t index) {
    CoreText puid(kPuids[index].c_str());
    T_Qor_UInt16 id = 0;
    ASSERT_EQ(Qor_RegProviderSubcribePUIDAndServiceDeregistrationEvent(world.provider, puid, 0,
                                                                       OnLost, &heard, &id),
              10u);
  }

  // Declared before world, so it is destroyed after it and the handle given to the manager stays
  // valid that long.
  int adapterStandIn = 0;
  ProviderWorld world;
  Heard heard;
};

TEST_F(RegEvent, AnotherIdentityTerminatedByTheNetworkGoes) {
  RegisterLine(2);
  WatchLoss(1);
  const std::string doc =
      Doc("0", "full",
          Reg("alice", "r1", "active", Own("c1", "active", "registered")) +
              Reg("bob", "r2", "terminated", Own("c2", "terminated", "unregistered")));
  // The document as a whole succeeds; bob's loss is told to his subscriber, with status 35.
  EXPECT_EQ(Notify(doc), 10);
  EXPECT_EQ(Find(1), nullptr);
  ASSERT_EQ(heard.lost.size(), 1u);
  EXPECT_EQ(heard.lost[0], std::make_pair(kPuids[1], T_Qor_Status{35}));
  EXPECT_EQ(Primary()->eState, e_Qor_RegState_Registered);
  // The first document taken ends the wait that holds back queued registrations.
  EXPECT_EQ(world.provider->pSettings->bAwaitingRegInfo, 0);
}

TEST_F(RegEvent, TheLineOnlyRegistrationIsLeftToTheSubscriptionsEnd) {
  RegisterLine(1);
  // Deregistered, or to be made again: the NOTIFY answers it, nothing changes yet.
  EXPECT_EQ(Notify(Doc("0", "full", Reg("alice", "r1", "terminated",
                                          Own("c1", "terminated", "expired")))),
            35);
  EXPECT_EQ(Primary()->eState, e_Qor_RegState_Registered);
  // 99 is planted to show that deactivated, which brings no delay, resets the value to 0.
  Primary()->pEventState->uiNetworkRetryAfter = 99;
  EXPECT_EQ(Notify(Doc("1", "full", Reg("alice", "r1", "active",
                                          Own("c1", "terminated", "deactivated")))),
            56);
  EXPECT_EQ(Primary()->eState, e_Qor_RegState_Registered);
  EXPECT_EQ(Primary()->pEventState->uiNetworkRetryAfter, 0u);
  // The versions rise from 0 to 2 because an older one would be refused. Probation now stores its
  // 20 seconds.
  EXPECT_EQ(Notify(Doc("2", "full", Reg("alice", "r1", "active",
                                          Own("c1", "terminated", "probation",
                                              " retry-after=\"20\"")))),
            56);
  EXPECT_EQ(Primary()->pEventState->uiNetworkRetryAfter, 20u);
  // Still the one client: no new registration was started by any of the three documents.
  EXPECT_EQ(fake_reg::Clients().size(), 1u);
}

TEST_F(RegEvent, DeactivatedRegistersAgainAtOnceAndProbationAfterItsRetryAfter) {
  RegisterLine(3);
  WatchLoss(1);
  WatchLoss(2);
  const std::string doc =
      Doc("0", "full",
          Reg("alice", "r1", "active", Own("c1", "active", "registered")) +
              Reg("bob", "r2", "active", Own("c2", "terminated", "deactivated")) +
              Reg("carol", "r3", "active",
                  Own("c3", "terminated", "probation", " retry-after=\"1\"")));
  // Taken before the document goes in, so the second measured below cannot come out short because
  // of the time Notify takes.
  const auto notified = std::chrono::steady_clock::now();
  EXPECT_EQ(Notify(doc), 10);
  {
    // The restarts may run meanwhile on the timer worker, under this lock.
    Qor_MutexGuard guard(world.provider->hMutex);
    EXPECT_EQ(Find(1)->eState, e_Qor_RegState_Registering);
    // Carol is already registering although her request is still up to a second away.
    EXPECT_EQ(Find(2)->eState, e_Qor_RegState_Registering);
  }
  ASSERT_EQ(heard.lost.size(), 2u);
  // 56 tells the subscriber that the identity is being registered again, where a final loss gives
  // 35.
  EXPECT_EQ(heard.lost[0], std::make_pair(kPuids[1], T_Qor_Status{56}));
  EXPECT_EQ(heard.lost[1], std::make_pair(kPuids[2], T_Qor_Status{56}));
  // Bob registers afresh right away, carol no sooner than a second later
  // (the timer worker makes their clients under the ServiceManager's mutex).
  const auto madeAfterThree = [&] {
    Qor_MutexGuard guard(world.provider->hMutex);
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> made;
    // Clients 0 to 2 belong to RegisterLine, so new ones begin at index 3.
    for (size_t i = 3; i < fake_reg::Clients().size(); ++i)
      made.emplace_back(fake_reg::Clients()[i]->identity, fake_reg::Clients()[i]->made);
    return made;
  };
  // Two or more end the wait, and the exact check after it catches a surplus client made by then.
  ASSERT_TRUE(WaitUntil([&] { return madeAfterThree().size() >= 2; }));
  const auto made = madeAfterThree();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].first, kPuids[1]);
  EXPECT_EQ(made[1].first, kPuids[2]);
  // Only a lower bound is checked, since a busy machine can delay the timer worker.
  EXPECT_GE(made[1].second - notified, std::chrono::seconds(1));
}

TEST_F(RegEvent, ALongProbationDeregisters) {
  RegisterLine(2);
  // 31 seconds is one more than the longest probation that is waited for, so bob is removed.
  EXPECT_EQ(Notify(Doc("0", "full", Reg("bob", "r2", "active",
                                          Own("c2", "terminated", "probation",
                                              " retry-after=\"31\"")))),
            10);
  EXPECT_EQ(Find(1), nullptr);
}

TEST_F(RegEvent, ShortenedMovesTheRefreshOnlyDownwards) {
  RegisterLine(1);
  T_Qor_SipRegClient* pClient = fake_reg::Clients()[0];
  EXPECT_EQ(Notify(Doc("0", "full", Reg("alice", "r1", "active",
                                          Own("c1", "active", "shortened", " expires=\"7200\"")))),
            10);
  // 7200 is more than the 3600 in force, so neither the expiry nor the refresh moves.
  EXPECT_EQ(Primary()->pInfo->uiExpires, 3600u);
  EXPECT_EQ(pClient->uiRefreshRestartedFor, 0u);
  EXPECT_EQ(Notify(Doc("1", "partial", Reg("alice", "r1", "active",
                                             Own("c1", "active", "shortened",
                                                 " expires=\"300\"")))),
            10);
  // 300 is below 3600, so the registration, its client and the refresh timer all take it.
  EXPECT_EQ(Primary()->pInfo->uiExpires, 300u);
  EXPECT_EQ(pClient->iExpires, 300);
  EXPECT_EQ(pClient->uiRefreshRestartedFor, 300u);
}

TEST_F(RegEvent, ThePrimaryIsActedOnOncePerDocumentAndTheBarredIdentityNever) {
  RegisterLine(1);
  // With carol as an implicit identity, an entry about her acts on the primary registration.
  ProviderWorld::AddText(Primary()->pInfo->pIms->hImplicitPuids, kPuids[2].c_str());
  CoreText barred("sip:barred@ims.example.net");
  Qor_StringCreateCopy(barred, &Primary()->pInfo->pIms->hBarredPuid);
  // The order is the point. The barred entry comes first and would end the primary if it counted.
  // Carol's entry then sets the expiry to 500, and alice's 100 comes too late, because the primary
  // has already been acted on.
  const std::string doc =
      Doc("0", "full",
          "<registration aor=\"sip:barred@ims.example.net\" id=\"r0\" state=\"terminated\">" +
              Own("c0", "terminated", "expired") + "</registration>" +
              Reg("carol", "r3", "active",
                  Own("c3", "active", "shortened", " expires=\"500\"")) +
              Reg("alice", "r1", "active", Own("c1", "active", "shortened", " expires=\"100\"")));
  EXPECT_EQ(Notify(doc), 10);
  EXPECT_EQ(Primary()->eState, e_Qor_RegState_Registered);
  EXPECT_EQ(Primary()->pInfo->uiExpires, 500u);
}

TEST_F(RegEvent, ABadOrOldDocumentChangesNothingAndKeepsTheQueueWaiting) {
  RegisterLine(1);
  ASSERT_EQ(Register(1), 10u);  // waits for the first document
  EXPECT_EQ(fake_reg::Clients().size(), 1u);
  const std::string v5 =
      Doc("5", "full", Reg("alice", "r1", "active", Own("c1", "active", "registered")));
  // A second root element makes the XML malformed. The complete version 5 before it must not be
  // taken, so the stored version stays absent.
  EXPECT_EQ(Notify(v5 + "<trailing/>"), 11);
  EXPECT_EQ(Primary()->pInfo->pIms->pRegEventInfo->uiVersion, kQorRegInfoAbsent);
  // The root element is never closed, which is refused with 11 as well.
  EXPECT_EQ(Notify("<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"1\">"), 11);
  EXPECT_EQ(fake_reg::Clients().size(), 1u);
  // The first document taken releases the waiting request.
  EXPECT_EQ(Notify(v5), 10);
  // Bob's request gets its client now, without being made again.
  ASSERT_EQ(fake_reg::Clients().size(), 2u);
  EXPECT_EQ(fake_reg::Clients()[1]->identity, kPuids[1]);
  // An older version, or one that would end the primary, is not taken.
  const std::string old =
      Doc("4", "full", Reg("alice", "r1", "terminated", Own("c1", "terminated", "expired")));
  // Version 4 is below the stored 5 and is refused with 55. Had it been taken, alice would have
  // been treated as terminated.
  EXPECT_EQ(Notify(old), 55);
  EXPECT_EQ(Primary()->eState, e_Qor_RegState_Registered);
  EXPECT_EQ(Primary()->pInfo->pIms->pRegEventInfo->uiVersion, 5u);
}

TEST_F(RegEvent, AVersionGapResubscribesAndIsStillEvaluated) {
  RegisterLine(1);
  const std::string reg = Reg("alice", "r1", "active", Own("c1", "active", "registered"));
  // The first document may carry any version, as there is none to compare it with.
  EXPECT_EQ(Notify(Doc("3", "full", reg)), 10);
  EXPECT_EQ(Notify(Doc("4", "partial", reg)), 10);
  // 4 follows 3 directly, so no new subscription is needed.
  EXPECT_EQ(Primary()->pEventState->pResubscribeOperation, nullptr);
  // Version 5 was skipped, so a partial document may be lost. The provider subscribes again, and
  // still applies the 60 seconds given here.
  EXPECT_EQ(Notify(Doc("6", "partial",
                       Reg("alice", "r1", "active",
                           Own("c1", "active", "shortened", " expires=\"60\"")))),
            10);
  EXPECT_NE(Primary()->pEventState->pResubscribeOperation, nullptr);
  EXPECT_EQ(Primary()->pInfo->uiExpires, 60u);
}

TEST_F(RegEvent, IdentitiesCreatedWithThePrimaryAreAnnouncedOnce) {
  RegisterLine(1);
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(Qor_RegProviderSubscribeIMSServiceRegistrationEvent(world.provider, 0,
                                                                OnServiceRegistered, &heard, &id),
            10u);
  const std::string doc =
      Doc("0", "full",
          Reg("alice", "r1", "active", Own("c1", "active", "created")) +
              Reg("bob", "r2", "active", Own("c2", "active", "created")) +
              Reg("carol", "r3", "active", Own("c3", "active", "registered")));
  EXPECT_EQ(Notify(doc), 10);
  // Alice is the primary itself and carol's event is registered, so bob alone is announced.
  EXPECT_EQ(heard.registered, std::vector<std::string>{kPuids[1]});
  // The primary's client is told of bob as well.
  EXPECT_EQ(fake_reg::Clients()[0]->associated, std::vector<std::string>{kPuids[1]});
  // The same created entry in a later document must not announce bob twice.
  EXPECT_EQ(Notify(Doc("1", "partial", Reg("bob", "r2", "active", Own("c2", "active", "created")))),
            10);
  EXPECT_EQ(heard.registered.size(), 1u);
  // Bob is now served by the primary registration.
  T_Qor_HString* phList = nullptr;
  T_Qor_UInt32 count = 0;
  EXPECT_EQ(Qor_RegProviderGetAssociatedPUIDs(world.provider, CoreText(kPuids[0].c_str()), &phList,
                                              &count),
            10u);
  EXPECT_EQ(registration_test::TakeList(&phList, count), std::vector<std::string>{kPuids[1]});
}

// Used for the answer to a deregistration the test asks for itself, unlike OnLost, which hears of
// losses as a subscriber.
void OnDeregistered(T_Qor_UserData user, T_Qor_HString hPuid, T_Qor_Status status) {
  static_cast<Heard*>(user)->lost.emplace_back(AsciiOf(hPuid), status);
}

TEST_F(RegEvent, AnImplicitIdentityAnswersWithWhatTheNetworkReportedAndDeregistersItsRegistration) {
  RegisterLine(1);
  const std::string doc =
      Doc("0", "full",
          Reg("alice", "r1", "active", Own("c1", "active", "registered", " expires=\"1800\"")) +
              Reg("bob", "r2", "active", Own("c2", "active", "created")));
  EXPECT_EQ(Notify(doc), 10);
  CoreText alice(kPuids[0].c_str()), bob(kPuids[1].c_str());
  // -1 is planted so that the active state read below must have been written by the query.
  T_Qor_Int32 state = -1;
  // Bob has no registration of his own; the answer comes from the document's entry about him.
  EXPECT_EQ(Qor_RegProviderGetPUIDState(world.provider, bob, &state), 10u);
  EXPECT_EQ(state, e_Qor_RegPuidState_Active);
  T_Qor_UInt32 expires = 0;
  EXPECT_EQ(Qor_RegProviderGetPUIDExpires(world.provider, alice, &expires), 10u);
  // The document's 1800 is answered, not the 3600 from the settings.
  EXPECT_EQ(expires, 1800u);
  // Bob goes with the registration he was registered with, named as asked.
  ASSERT_EQ(Qor_RegProviderDeregisterPUID(world.provider, bob, OnDeregistered, &heard, 1), 10u);
  // The request goes out on the primary's client, the only one there is.
  EXPECT_EQ(fake_reg::Clients()[0]->deregisters, 1);
  // The callback is checked only after this answer, which completes the deregistration.
  fake_reg::Respond(fake_reg::Clients()[0], 10, 200);
  ASSERT_EQ(heard.lost.size(), 1u);
  EXPECT_EQ(heard.lost[0], std::make_pair(kPuids[1], T_Qor_Status{10}));
}

}  // namespace
