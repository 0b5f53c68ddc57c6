// What the RegProvider answers about registered identities, and whom its
// notices reach.
#include <gtest/gtest.h>

#include "registration_world.h"

namespace {

using registration_test::ProviderWorld;
using registration_test::TakeList;
using Strings = std::vector<std::string>;

// Plants registrations in chosen states and checks what the provider's lookups, lists and service
// queries answer, and which subscribers its notices call. The tests read the status apart from the
// output value, because a query can succeed with the answer no. In these queries 10 means
// answered, 30 that the identity has no match, and 14 that its registration is still under way.
// One registration is often changed between questions, so the order of the steps matters.
TEST(RegProviderLife, CreatesOnTheManagerAndDestroysWithAQueuedRequest) {
  ProviderWorld world;
  ASSERT_EQ(world.createStatus, e_Qor_Status_Success);
  ASSERT_NE(world.provider, nullptr);
  T_Qor_RegSettings* pSettings = world.Settings();
  Qor_AllocT(sizeof(T_Qor_RegRequest), &pSettings->apQueue[0]);
  // The callback fails the test if it runs: destroying the provider has to drop the queued request
  // without answering it.
  pSettings->apQueue[0]->fnCallback = [](T_Qor_UserData, T_Qor_HString, T_Qor_HString,
                                         T_Qor_Status) {
    ADD_FAILURE() << "a freed request called";
  };
  // The slot counts as queued only through this number, so it is raised after the request is in
  // place.
  pSettings->uiQueueCount = 1;
  world.Add("sip:alice@example.com", e_Qor_RegState_Registered);
  Qor_RegProviderDestroy(&world.provider);
  EXPECT_EQ(world.provider, nullptr);
  // 6 names no identity state and gets the fallback text.
  EXPECT_STREQ(Qor_RegProviderPuidStateName(6), "unknown");
  EXPECT_STREQ(Qor_RegProviderGetResultText(79), "DNS Failure");
}

TEST(RegProviderLookup, FindsOwnBarredAndImplicitIdentities) {
  ProviderWorld world;
  T_Qor_Registration* pPrimary = world.Add("sip:alice@example.com", e_Qor_RegState_Registered);
  world.Settings()->pPrimary = pPrimary;
  Qor_StringCreateFromAscii("sip:old@example.com", &pPrimary->pInfo->pIms->hBarredPuid);
  ProviderWorld::AddText(pPrimary->pInfo->pIms->hImplicitPuids, "sip:alias@example.com");
  T_Qor_Registration* pFound = nullptr;
  // The angle brackets and the upper-case host differ from the stored text, so a match here shows
  // that URIs are compared and not raw bytes.
  CoreText own("<sip:alice@EXAMPLE.COM>"), barred("sip:old@example.com"),
      implicit("sip:alias@example.com"), stranger("sip:bob@example.com");
  EXPECT_EQ(Qor_RegProviderFindRegistration(world.provider, own, 0, &pFound), 10u);
  EXPECT_EQ(pFound, pPrimary);
  EXPECT_EQ(Qor_RegProviderFindRegistration(world.provider, barred, 0, &pFound), 10u);
  // The fourth argument decides whether implicit identities count: the same alias gives 30 with 0
  // and 10 with 1.
  EXPECT_EQ(Qor_RegProviderFindRegistration(world.provider, implicit, 0, &pFound), 30u);
  EXPECT_EQ(Qor_RegProviderFindRegistration(world.provider, implicit, 1, &pFound), 10u);
  EXPECT_EQ(pFound, pPrimary);
  // Even the wider search must not match an identity that appears nowhere in the registration.
  EXPECT_EQ(Qor_RegProviderFindRegistration(world.provider, stranger, 1, &pFound), 30u);
}

TEST(RegProviderQueries, AnswerByStateAndIdentity) {
  ProviderWorld world;
  T_Qor_Registration* p = world.Add("sip:alice@example.com", e_Qor_RegState_Registered, 0,
                                    "+g.poc.talkburst;+g.oma.sip-im");
  world.Settings()->pPrimary = p;
  Qor_StringCreateFromAscii("sip:default@example.com", &p->pInfo->pIms->hDefaultPuid);
  Qor_StringCreateFromAscii("sip:barred@example.com", &p->pInfo->pIms->hBarredPuid);
  ProviderWorld::AddText(p->pInfo->pIms->hImplicitPuids, "sip:one@example.com");
  ProviderWorld::AddText(p->pInfo->pIms->hImplicitPuids, "sip:two@example.com");
  world.Add("sip:pending@example.com", e_Qor_RegState_Registering);
  CoreText alice("sip:alice@example.com"), barred("sip:barred@example.com"),
      pending("sip:pending@example.com");

  T_Qor_HString hDefault = nullptr;
  EXPECT_EQ(Qor_RegProviderGetDefaultPUID(world.provider, alice, &hDefault), 10u);
  EXPECT_EQ(AsciiOf(hDefault), "sip:default@example.com");
  Qor_StringDestroy(&hDefault);
  // The barred identity does lead to a registration in a lookup, yet it gets no default identity.
  EXPECT_EQ(Qor_RegProviderGetDefaultPUID(world.provider, barred, &hDefault), 30u);
  EXPECT_EQ(Qor_RegProviderGetDefaultPUID(world.provider, pending, &hDefault), 14u);

  T_Qor_HString* phList = nullptr;
  T_Qor_UInt32 count = 0;
  ASSERT_EQ(Qor_RegProviderGetRegPUIDList(world.provider, &phList, &count), 10u);
  // The list holds the registered identity and its implicit ones. The barred, the default and the
  // still registering identities stay out.
  EXPECT_EQ(TakeList(&phList, count),
            (Strings{"sip:alice@example.com", "sip:one@example.com", "sip:two@example.com"}));
  ASSERT_EQ(Qor_RegProviderGetRegPUIDListForService(world.provider, 0, &count, &phList), 10u);
  EXPECT_EQ(TakeList(&phList, count).size(), 3u);  // the implicit ones share its binding
  // Service number 6 is refused with 29 instead of giving an empty list.
  EXPECT_EQ(Qor_RegProviderGetRegPUIDListForService(world.provider, 6, &count, &phList), 29u);

  T_Qor_Bool bRegistered = 0;
  EXPECT_EQ(Qor_RegProviderIsServiceRegistered(world.provider, alice, 4, &bRegistered), 10u);
  EXPECT_EQ(bRegistered, 1);
  // Not being registered for a service is still a successful answer: the status is 10 and the flag
  // is 0.
  EXPECT_EQ(Qor_RegProviderIsServiceRegistered(world.provider, alice, 2, &bRegistered), 10u);
  EXPECT_EQ(bRegistered, 0);

  // 77 is planted so that a write to the output can be told from no write.
  T_Qor_Int32 state = 77;
  EXPECT_EQ(Qor_RegProviderGetPUIDState(world.provider, alice, &state), 10u);
  EXPECT_EQ(state, e_Qor_RegPuidState_Active);
  p->eState = e_Qor_RegState_Initialized;
  state = 77;
  EXPECT_EQ(Qor_RegProviderGetPUIDState(world.provider, alice, &state), 10u);
  EXPECT_EQ(state, 77);  // an Initialized registration leaves the value as it was

  p->eState = e_Qor_RegState_Registered;
  ProviderWorld::AddText(p->pInfo->pIms->hAssociatedUris, "sip:default@example.com");
  // The two queries read different lists: this one the associated URIs, the next one the implicit
  // identities.
  ASSERT_EQ(Qor_RegProviderGetAssociatedUris(world.provider, alice, &phList, &count), 10u);
  EXPECT_EQ(TakeList(&phList, count), (Strings{"sip:default@example.com"}));
  ASSERT_EQ(Qor_RegProviderGetAssociatedPUIDs(world.provider, alice, &phList, &count), 10u);
  EXPECT_EQ(TakeList(&phList, count), (Strings{"sip:one@example.com", "sip:two@example.com"}));
  EXPECT_EQ(Qor_RegProviderGetAssociatedUris(world.provider, barred, &phList, &count), 30u);
  // Both lists are still filled, but a registration on its way out answers 49 and not with its
  // contents.
  p->eState = e_Qor_RegState_Deregistering;
  EXPECT_EQ(Qor_RegProviderGetAssociatedUris(world.provider, alice, &phList, &count), 49u);
  EXPECT_EQ(Qor_RegProviderGetAssociatedPUIDs(world.provider, alice, &phList, &count), 49u);
  T_Qor_UInt32 flags = 0;
  CoreText both("+g.poc.talkburst;+g.oma.sip-im");
  EXPECT_EQ(Qor_RegProviderGetServiceFlags(world.provider, both, &flags), 10u);
  // 0x11 is 0x01 | 0x10, bits 0 and 4, which match the service numbers 0 and 4 asked about above.
  EXPECT_EQ(flags, 0x11u);
}

TEST(RegProviderServices, ImageShareWidensTheMessagingServiceToMmtel) {
  // The value has more text after YES and still switches the setting on.
  ProviderWorld world(registration_test::Entry("ImageShareEnabled", "YES;other;"));
  world.Add("sip:alice@example.com", e_Qor_RegState_Registered, 0, "+g.ims.icsi.mmtel");
  world.Add("sip:bob@example.com", e_Qor_RegState_Registered, 0, "+g.oma.sip-im");
  CoreText alice("sip:alice@example.com"), bob("sip:bob@example.com");
  T_Qor_Bool bRegistered = 0;
  // With the setting on, the mmtel tag answers for service 4.
  EXPECT_EQ(Qor_RegProviderIsServiceRegistered(world.provider, alice, 4, &bRegistered), 10u);
  EXPECT_EQ(bRegistered, 1);
  // Bob's messaging tag alone no longer does, although a binding carrying it answered for service
  // 4 in the test above, where the setting is absent.
  EXPECT_EQ(Qor_RegProviderIsServiceRegistered(world.provider, bob, 4, &bRegistered), 10u);
  EXPECT_EQ(bRegistered, 0);
  // Service 5 has no tag: a binding with feature tags cannot answer for it.
  EXPECT_EQ(Qor_RegProviderIsServiceRegistered(world.provider, alice, 5, &bRegistered), 12u);
  T_Qor_HString hTags = nullptr;
  ASSERT_EQ(Qor_RegProviderGetRegisteredFeatureTags(world.provider, alice, &hTags), 10u);
  EXPECT_EQ(AsciiOf(hTags), "+g.ims.icsi.mmtel");
  Qor_StringDestroy(&hTags);
}

// Filled through the user pointer of the subscriptions, so it has to stay alive as long as they
// can be called.
struct Heard {
  std::vector<std::pair<std::string, T_Qor_Status>> deregistrations;
  std::vector<std::string> services;
};

TEST(RegProviderSubscribers, NoticesReachOnlyTheSubscribedIdentity) {
  ProviderWorld world;
  world.Add("sip:alice@example.com", e_Qor_RegState_Registered);
  world.Add("sip:carol@example.com", e_Qor_RegState_Registering);
  Heard heard;
  CoreText alice("sip:alice@example.com"), bob("sip:bob@example.com"),
      carol("sip:carol@example.com");
  T_Qor_UInt16 deregId = 0, serviceId = 0, refused = 0;
  // A lambda without captures converts to the plain function pointer the interface takes, so the
  // record travels in the user argument.
  auto onDereg = [](T_Qor_UserData user, T_Qor_HString hPuid, T_Qor_UInt32, T_Qor_Status status) {
    static_cast<Heard*>(user)->deregistrations.emplace_back(AsciiOf(hPuid), status);
  };
  auto onService = [](T_Qor_UserData user, T_Qor_HString hPuid) {
    static_cast<Heard*>(user)->services.push_back(AsciiOf(hPuid));
  };
  ASSERT_EQ(Qor_RegProviderSubcribePUIDAndServiceDeregistrationEvent(world.provider, alice, 0x10,
                                                                     onDereg, &heard, &deregId),
            10u);
  EXPECT_NE(deregId, 0);
  // Carol is still registering, so her subscription is refused with 14.
  EXPECT_EQ(Qor_RegProviderSubcribePUIDAndServiceDeregistrationEvent(world.provider, carol, 0x10,
                                                                     onDereg, &heard, &refused),
            14u);
  // This subscription names no identity; the notice itself tells which one was registered.
  ASSERT_EQ(Qor_RegProviderSubscribeIMSServiceRegistrationEvent(world.provider, 0x10, onService,
                                                                &heard, &serviceId),
            10u);
  // Bob's notice is sent first and must leave no trace: the exact comparison below would show an
  // extra entry.
  Qor_RegProviderNotifyDeregistration(world.provider, bob, 49);
  Qor_RegProviderNotifyDeregistration(world.provider, alice, 49);
  Qor_RegProviderNotifyServiceRegistration(world.provider, alice, 0);
  EXPECT_EQ(heard.deregistrations,
            (std::vector<std::pair<std::string, T_Qor_Status>>{{"sip:alice@example.com", 49}}));
  EXPECT_EQ(heard.services, (Strings{"sip:alice@example.com"}));
  EXPECT_EQ(Qor_RegProviderUnSubcribePUIDAndServiceDeregistrationEvent(world.provider, deregId),
            10u);
  EXPECT_EQ(Qor_RegProviderUnSubscribeIMSServiceRegistrationEvent(world.provider, serviceId), 10u);
  // After unsubscribing, a further notice for alice must not reach the record, so its size stays
  // at 1.
  Qor_RegProviderNotifyDeregistration(world.provider, alice, 11);
  EXPECT_EQ(heard.deregistrations.size(), 1u);
  // An id is spent after one use, and unsubscribing with it again must not report success.
  EXPECT_NE(Qor_RegProviderUnSubscribeIMSServiceRegistrationEvent(world.provider, serviceId), 10u);
}

}  // namespace
