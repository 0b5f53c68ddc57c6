// Sorting incoming offers to the services registered for them: masks,
// service names and texts, the unnamed fallback, the party texts the
// services see, and the answer due when nobody takes the offer. The
// offers are built from real contacts of a running framework; the
// registrations are test services.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core_text.h"
#include "framework_world.h"
#include "ims_service_api_private.h"

using namespace service_api_test;

namespace {

// Every offer call in the order they came: the service's name ("-" when
// unnamed) and whether the call carried a service text.
std::vector<std::pair<std::string, bool>> g_calls;

// A registered test service: what it answers and what it was offered.
struct TestService {
  TestService(std::string n, T_Qor_UInt32 m, T_Qor_Status a)
      : name(std::move(n)), mask(m), answer(a) {}
  std::string name;
  T_Qor_UInt32 mask;
  T_Qor_Status answer;
  struct Offer {
    std::string local, remote, serviceText;
    std::vector<T_Qor_UInt32> flags;
  };
  std::vector<Offer> offers;     // offered to it
  std::vector<Offer> withdrawn;  // withdrawn from it
  T_Qor_UInt16 id = 0;

  static Offer Heard(const char* pszLocal, const char* pszRemote,
                     const T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount,
                     const char* pszServiceText) {
    Offer offer{pszLocal, pszRemote, pszServiceText != nullptr ? pszServiceText : "<none>", {}};
    for (T_Qor_UInt32 i = 0; i < uiCount; i++) offer.flags.push_back(pEntries[i].uiServiceFlag);
    return offer;
  }
  static T_Qor_Status OnNotify(void* pUser, const char* pszLocal, const char* pszRemote,
                               T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount,
                               const char* pszServiceText, uintptr_t) {
    auto* self = static_cast<TestService*>(pUser);
    self->offers.push_back(Heard(pszLocal, pszRemote, pEntries, uiCount, pszServiceText));
    g_calls.emplace_back(self->name.empty() ? "-" : self->name, pszServiceText != nullptr);
    return self->answer;
  }
  static T_Qor_Status OnCancel(void* pUser, const char* pszLocal, const char* pszRemote,
                               T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount,
                               const char* pszServiceText, uintptr_t) {
    auto* self = static_cast<TestService*>(pUser);
    self->withdrawn.push_back(Heard(pszLocal, pszRemote, pEntries, uiCount, pszServiceText));
    return self->answer;
  }
  T_Qor_Status Register() {
    return Ims_MSRegisterIncomingService(OnNotify, OnCancel, this, mask,
                                         name.empty() ? nullptr : name.c_str(), &id);
  }
  void Unregister() { Ims_MSRegisterIncomingService(nullptr, nullptr, nullptr, 0, nullptr, &id); }
};

class IncomingDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_app.Create(), e_Qor_Status_Success);
    ASSERT_TRUE(m_app.WaitFor("create"));
    ASSERT_EQ(Qor_ServiceManagerGetHandle(&m_hManager), e_Qor_Status_Success);
    ASSERT_EQ(Qor_ServiceManagerGetContactProvider(m_hManager, &m_hContacts), e_Qor_Status_Success);
    CoreText display("Alice"), alice("sip:alice@ostrel.test"), bob("sip:bob@ostrel.test");
    ASSERT_EQ(Qor_ContactProviderGetContact(m_hContacts, display, alice, 0, nullptr, &m_hLocal),
              e_Qor_Status_Success);
    ASSERT_EQ(Qor_ContactProviderGetContact(m_hContacts, nullptr, bob, 0, nullptr, &m_hRemote),
              e_Qor_Status_Success);
  }
  void TearDown() override {
    Qor_ContactProviderReleaseContact(m_hContacts, &m_hLocal);
    Qor_ContactProviderReleaseContact(m_hContacts, &m_hRemote);
    App last;
    if (Ims_Destroy(0, App::OnDestroy, &last) == e_Qor_Status_Success) last.WaitFor("destroy");
  }
  // The offer of media of those kinds, or its withdrawal, as the session
  // manager reports it.
  T_Qor_Status MakeOffer(const std::vector<T_Qor_UInt32>& kinds, ims_api::IncomingOffer* pOffer,
                         bool bCancel = false) {
    std::vector<T_Qor_MSIncomingService> media;
    for (size_t i = 0; i < kinds.size(); i++) {
      media.push_back({kinds[i], reinterpret_cast<T_Qor_MSSessionStateMachine>(0x1000 + i), 0, 1});
    }
    return ims_api::MakeOffer(m_hManager, m_hRemote, m_hLocal, media.data(),
                              static_cast<T_Qor_UInt32>(media.size()), bCancel, pOffer);
  }

  Folders m_folders{OfflineLineConfig()};
  App m_app;
  T_Qor_ServiceManager m_hManager = nullptr;
  T_Qor_ContactProvider m_hContacts = nullptr;
  T_Qor_Contact m_hLocal = nullptr, m_hRemote = nullptr;
};

TEST_F(IncomingDispatch, EachOfferReachesTheServicesItsFlagsAndTextChoose) {
  constexpr T_Qor_Status kTake = e_Qor_Status_Success, kDecline = e_Qor_Status_UnknownFailure;
  struct Row {
    const char* what;
    std::vector<T_Qor_UInt32> kinds;
    const char* serviceText;  // null: none
    std::vector<TestService> services;
    std::string
        offeredTo;        // the services offered it, in order ("-" unnamed, "*" the fallback call)
    T_Qor_UInt16 answer;  // 0: taken, else the SIP status it is refused with
  };
  std::vector<Row> rows = {
      {"voice goes past chat to voice",
       {2},
       nullptr,
       {{"chat", 129, kTake}, {"voice", 2, kTake}},
       "voice",
       0},
      {"voice and video fit no mask",
       {2, 4},
       nullptr,
       {{"chat", 129, kTake}, {"voice", 2, kTake}},
       "",
       480},
      {"a mask holding both takes voice and video",
       {2, 4},
       nullptr,
       {{"voice", 2, kTake}, {"video", 6, kTake}},
       "video",
       0},
      {"every service declines",
       {2},
       nullptr,
       {{"a", 2, kDecline}, {"b", 3, kDecline}},
       "a b",
       480},
      {"the first that takes ends the round",
       {2},
       nullptr,
       {{"a", 2, kTake}, {"b", 2, kTake}},
       "a",
       0},
      {"an answer below 10 also takes", {2}, nullptr, {{"a", 2, 7}}, "a", 0},
      {"the named service takes its text",
       {2},
       "+g.example.share;org.example.share",
       {{"", 2, kTake}, {"org.example.share", 2, kTake}},
       "org.example.share",
       0},
      {"a name not in the text is not offered",
       {2},
       "org.example.other",
       {{"org.example.share", 2, kTake}},
       "",
       480},
      {"the unnamed fallback follows every decline",
       {2},
       "org.example.share",
       {{"", 2, kTake}, {"org.example.share", 2, kDecline}},
       "org.example.share *",
       0},
      {"a declining fallback leaves 480",
       {2},
       "org.example.share",
       {{"", 2, kDecline}, {"org.example.share", 2, kDecline}},
       "org.example.share *",
       480},
      {"no fallback while a named service took",
       {2},
       "org.example.share",
       {{"org.example.share", 2, kTake}, {"", 2, kTake}},
       "org.example.share",
       0},
      {"an unnamed service takes an offer without text",
       {2},
       nullptr,
       {{"org.example.share", 2, kDecline}, {"", 2, kTake}},
       "org.example.share -",
       0},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    g_calls.clear();
    for (TestService& service : row.services) ASSERT_EQ(service.Register(), e_Qor_Status_Success);
    ims_api::IncomingOffer offer;
    ASSERT_EQ(MakeOffer(row.kinds, &offer), e_Qor_Status_Success);
    ASSERT_EQ(ims_api::ContactText(m_hManager, m_hLocal, &offer.localText), e_Qor_Status_Success);
    ASSERT_EQ(ims_api::ContactText(m_hManager, m_hRemote, &offer.remoteText), e_Qor_Status_Success);
    offer.bServiceText = row.serviceText != nullptr;
    offer.serviceText = row.serviceText != nullptr ? row.serviceText : "";
    EXPECT_EQ(ims_api::OfferToRegistrations(&offer), row.answer);
    ims_api::ReleaseOffer(&offer);

    // Who was offered it, in order; the fallback's call carries no text.
    std::string offeredTo;
    for (const auto& [label, bText] : g_calls) {
      const bool bFallback = row.serviceText != nullptr && !bText;
      offeredTo += std::string(offeredTo.empty() ? "" : " ") + (bFallback ? "*" : label);
    }
    for (const TestService& service : row.services) {
      for (const TestService::Offer& o : service.offers) {
        EXPECT_EQ(o.local, "\"Alice\"<sip:alice@ostrel.test>");
        EXPECT_EQ(o.remote, "sip:bob@ostrel.test");
        EXPECT_EQ(o.flags, row.kinds);
      }
    }
    EXPECT_EQ(offeredTo, row.offeredTo);
    for (TestService& service : row.services) service.Unregister();
  }
}

TEST_F(IncomingDispatch, OffersNobodyTookLeaveNoLiveHandles) {
  TestService voice{"", 2, e_Qor_Status_UnknownFailure};
  ASSERT_EQ(voice.Register(), e_Qor_Status_Success);
  ims_api::IncomingOffer offer;
  ASSERT_EQ(MakeOffer({2, 2}, &offer), e_Qor_Status_Success);
  ASSERT_EQ(offer.entries.size(), 2u);
  EXPECT_NE(offer.entries[0].hService, 0u);
  EXPECT_NE(offer.entries[0].hService, offer.entries[1].hService);
  EXPECT_EQ(offer.entries[1].aucFlags[1], 1);  // a new session
  void* pHandle = nullptr;
  EXPECT_EQ(ims_api::HandleFind(offer.entries[0].hService, &pHandle), e_Qor_Status_Success);
  EXPECT_EQ(ims_api::OfferToRegistrations(&offer), 480);
  ims_api::ReleaseOffer(&offer);
  // The application still holding the entries meets a stale handle.
  EXPECT_EQ(Ims_MSRejectSession(offer.entries.data(), 2, 486, "Busy"), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Ims_MSAcceptSession(offer.entries.data(), 1, nullptr, nullptr),
            e_Qor_Status_InvalidHandle);
  voice.Unregister();
}

// A call that ends as the next arrives leaves its voice medium's address to
// the new call while its own end is still on the way: the offer gets an id
// no earlier call had, the old id answers 12 and its late end leaves the
// new call alone.
TEST_F(IncomingDispatch, AnOfferAtTheAddressOfAnEndedCallGetsAnIdOfItsOwn) {
  TestService voice{"", 2, e_Qor_Status_Success};
  ASSERT_EQ(voice.Register(), e_Qor_Status_Success);
  T_Qor_UInt32 ended = 0;
  ASSERT_EQ(ims_api::HandleAdd(reinterpret_cast<void*>(0x1000), &ended), e_Qor_Status_Success);
  ims_api::IncomingOffer offer;
  ASSERT_EQ(MakeOffer({2}, &offer), e_Qor_Status_Success);
  const T_Qor_UInt32 fresh = offer.entries[0].hService;
  EXPECT_NE(fresh, ended);
  EXPECT_EQ(ims_api::OfferToRegistrations(&offer), 0);
  ims_api::ReleaseOffer(&offer);
  // The application's calls on the ended call's id reach nothing.
  const T_Ims_VoIPCallInfo old{ended, {0, 0}, nullptr};
  EXPECT_EQ(Ims_VoIPSetCallCallbacks(ended, nullptr, nullptr, nullptr, nullptr, nullptr),
            e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Ims_VoIPAcceptCall(&old, nullptr, nullptr), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Ims_VoIPHoldCall(ended), e_Qor_Status_InvalidHandle);
  // The ended call's end is delivered: the new call keeps its id, which its
  // withdrawal finds too.
  ims_api::HandleRemove(ended);
  void* pHandle = nullptr;
  EXPECT_EQ(ims_api::HandleFind(fresh, &pHandle), e_Qor_Status_Success);
  EXPECT_EQ(pHandle, reinterpret_cast<void*>(0x1000));
  ims_api::IncomingOffer withdrawal;
  ASSERT_EQ(MakeOffer({2}, &withdrawal, true), e_Qor_Status_Success);
  EXPECT_EQ(withdrawal.entries[0].hService, fresh);
  ims_api::ReleaseOffer(&withdrawal);
  EXPECT_EQ(ims_api::HandleFind(fresh, &pHandle), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(ims_api::HandleFind(ended, &pHandle), e_Qor_Status_InvalidHandle);
  voice.Unregister();
}

// A withdrawn offer reaches every service whose mask holds its flags,
// whatever its name, with the party texts and no service text.
TEST_F(IncomingDispatch, AWithdrawnOfferReachesEveryServiceItsFlagsFit) {
  TestService voice("", 2, e_Qor_Status_UnknownFailure), named("org.example.share", 3, 10),
      chat("", 129, e_Qor_Status_Success);
  for (TestService* s : {&voice, &named, &chat}) ASSERT_EQ(s->Register(), e_Qor_Status_Success);
  ims_api::IncomingOffer offer;
  ASSERT_EQ(MakeOffer({2}, &offer), e_Qor_Status_Success);
  offer.bCancel = true;
  ASSERT_EQ(ims_api::ContactText(m_hManager, m_hLocal, &offer.localText), e_Qor_Status_Success);
  ASSERT_EQ(ims_api::ContactText(m_hManager, m_hRemote, &offer.remoteText), e_Qor_Status_Success);
  EXPECT_TRUE(ims_api::WithdrawFromRegistrations(&offer));  // the named one answered 10
  ims_api::ReleaseOffer(&offer);
  ASSERT_EQ(voice.withdrawn.size(), 1u);
  ASSERT_EQ(named.withdrawn.size(), 1u);
  EXPECT_TRUE(chat.withdrawn.empty());
  EXPECT_EQ(voice.withdrawn[0].remote, "sip:bob@ostrel.test");
  EXPECT_EQ(voice.withdrawn[0].serviceText, "<none>");
  EXPECT_TRUE(voice.offers.empty());
  // The withdrawn offer's handles are gone with it.
  void* pHandle = nullptr;
  EXPECT_EQ(ims_api::HandleFind(offer.entries[0].hService, &pHandle), e_Qor_Status_InvalidHandle);
  // Nobody answering at or below 10 is what the caller reports.
  named.answer = e_Qor_Status_UnknownFailure;
  ims_api::IncomingOffer again;
  ASSERT_EQ(MakeOffer({2}, &again), e_Qor_Status_Success);
  again.bCancel = true;
  EXPECT_FALSE(ims_api::WithdrawFromRegistrations(&again));
  ims_api::ReleaseOffer(&again);
  for (TestService* s : {&voice, &named, &chat}) s->Unregister();
}

TEST_F(IncomingDispatch, RegistrationsAreAddedReplacedAndRemovedById) {
  TestService a{"", 2, e_Qor_Status_Success}, b{"", 1, e_Qor_Status_Success};
  ASSERT_EQ(a.Register(), e_Qor_Status_Success);
  ASSERT_NE(a.id, 0);
  // Replacing keeps the id and takes the new mask.
  b.id = a.id;
  ASSERT_EQ(b.Register(), e_Qor_Status_Success);
  EXPECT_EQ(b.id, a.id);
  ims_api::IncomingOffer offer;
  ASSERT_EQ(MakeOffer({2}, &offer), e_Qor_Status_Success);
  EXPECT_EQ(ims_api::OfferToRegistrations(&offer), 480);
  ims_api::ReleaseOffer(&offer);
  EXPECT_TRUE(a.offers.empty());
  // An id never handed out: a replacement is refused, a removal changes nothing.
  TestService stranger{"", 2, e_Qor_Status_Success};
  stranger.id = 999;
  EXPECT_EQ(stranger.Register(), e_Qor_Status_IllegalArgument);
  stranger.id = 999;
  EXPECT_EQ(Ims_MSRegisterIncomingService(nullptr, nullptr, nullptr, 0, nullptr, &stranger.id),
            e_Qor_Status_Success);
  const std::string longName(128, 'n');
  TestService named{longName, 2, e_Qor_Status_Success};
  EXPECT_EQ(named.Register(), e_Qor_Status_InvalidParameter);
  EXPECT_EQ(named.id, 0);
  EXPECT_EQ(
      Ims_MSRegisterIncomingService(TestService::OnNotify, nullptr, nullptr, 2, nullptr, nullptr),
      e_Qor_Status_NullPointer);
  b.Unregister();
}

// Before anything registered there is nothing to remove. The registry,
// once made, lives as long as the process, and the cases before this one
// in the same program register: the removal runs in a fresh run of the
// program ("threadsafe" death tests start it again rather than fork this
// process with its registry).
TEST(IncomingRegistry, RemovingBeforeAnyRegistrationAnswers12) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        T_Qor_UInt16 id = 1;
        const T_Qor_Status status =
            Ims_MSRegisterIncomingService(nullptr, nullptr, nullptr, 0, nullptr, &id);
        std::fprintf(stderr, "status %d\n", static_cast<int>(status));
        std::exit(status == e_Qor_Status_InvalidHandle ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
