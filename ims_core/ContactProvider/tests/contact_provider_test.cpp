// Contacts are shared by URI and canonical identity and counted by handle:
// equal URIs meet on one record, canonical identities group records, a
// released last handle frees its record, and a stop frees what users hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core_text.h"
#include "qor_component_container.h"
#include "qor_contact_private.h"

namespace {

class ContactProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    // The container must exist before the provider starts; TearDown goes the other way round.
    ASSERT_EQ(Qor_ComponentContainerCreate(), e_Qor_Status_Success);
    ASSERT_EQ(Qor_ContactProviderStart(&provider), e_Qor_Status_Success);
  }
  void TearDown() override {
    // A test that stopped the provider itself has left this null, so it is not stopped twice.
    if (provider != nullptr) Qor_ContactProviderStop(&provider);
    T_Qor_ComponentContainer container = nullptr;
    Qor_ComponentContainerGetInstance(&container);
    Qor_ComponentContainerDestroy(&container);
  }

  // A handle on the contact of the URI, with the canonical URI or none.
  T_Qor_Contact Get(const char* uri, const char* canonical = nullptr) {
    CoreText u(uri);
    CoreText c(canonical != nullptr ? canonical : "");
    T_Qor_Contact handle = nullptr;
    // Without a canonical URI a null handle goes in, and the text built for it above stays unused.
    EXPECT_EQ(Qor_ContactProviderGetContact(provider, canonical != nullptr ? c.h : nullptr, u.h, 0,
                                            nullptr, &handle),
              e_Qor_Status_Success);
    return handle;
  }
  // The provider hands out a copy, so it is destroyed once its text has been taken over.
  std::string UriOf(T_Qor_Contact handle) {
    T_Qor_HString uri = nullptr;
    Qor_ContactProviderGetContactUri(provider, handle, &uri);
    std::string text = Utf8Of(uri);
    Qor_StringDestroy(&uri);
    return text;
  }
  std::string CanonicalOf(T_Qor_Contact handle) {
    T_Qor_HString uri = nullptr;
    Qor_ContactProviderGetContactCanonicalUri(provider, handle, &uri);
    std::string text = Utf8Of(uri);
    Qor_StringDestroy(&uri);
    return text;
  }
  // The status is kept before the release, so the result is that of the search. When nothing was
  // found the handle is still null, and releasing a null handle succeeds.
  T_Qor_Status Find(const char* uri) {
    CoreText u(uri);
    T_Qor_Contact handle = nullptr;
    const T_Qor_Status status = Qor_ContactProviderFindContact(provider, u.h, &handle);
    Qor_ContactProviderReleaseContact(provider, &handle);
    return status;
  }
  T_Qor_Bool Same(T_Qor_Contact a, T_Qor_Contact b) {
    T_Qor_Bool same = 0;
    EXPECT_EQ(Qor_ContactProviderIsSameContact(provider, a, b, &same), e_Qor_Status_Success);
    return same;
  }
  // A failed ASSERT leaves only this helper; the test that called it goes on.
  void Release(T_Qor_Contact* handle) {
    ASSERT_EQ(Qor_ContactProviderReleaseContact(provider, handle), e_Qor_Status_Success);
    EXPECT_EQ(*handle, nullptr);
  }

  T_Qor_ContactProvider provider = nullptr;
};

TEST_F(ContactProvider, EqualUrisWithAndWithoutAngleBracketsShareOneRecordUntilTheLastRelease) {
  T_Qor_Contact bracketed = Get("<sip:bob@example.net>");
  T_Qor_Contact bare = Get("sip:bob@example.net");
  // Each call gives a handle of its own, even where the record behind them is the same.
  ASSERT_NE(bracketed, bare);
  EXPECT_EQ(bracketed->record, bare->record);
  EXPECT_EQ(bare->record->handleCount, 2u);
  EXPECT_EQ(Same(bracketed, bare), 1);
  EXPECT_EQ(UriOf(bracketed), "sip:bob@example.net");
  // The count falls from 2 to 1, so the record must stay readable through the other handle and
  // findable by either spelling. The second release brings it to 0, and the search then fails.
  Release(&bracketed);
  EXPECT_EQ(UriOf(bare), "sip:bob@example.net");
  EXPECT_EQ(Find("<sip:bob@example.net>"), e_Qor_Status_Success);
  Release(&bare);
  EXPECT_EQ(Find("sip:bob@example.net"), e_Qor_Status_NotFound);
}

TEST_F(ContactProvider, CanonicalIdentitiesGroupRecordsOfOneUriApart) {
  T_Qor_Contact first = Get("sip:bob@example.net", "sip:bob@home.example");
  T_Qor_Contact second = Get("sip:bob@example.net", "sip:robert@work.example");
  // The URI alone does not pick the record: with another canonical identity the same URI gets a
  // second record and a second shared record.
  EXPECT_NE(first->record, second->record);
  EXPECT_NE(first->shared, second->shared);
  EXPECT_EQ(Same(first, second), 1);  // the contact URIs are equal
  T_Qor_Contact third = Get("sip:bob@example.net", "sip:bob@home.example");
  EXPECT_EQ(third->record, first->record);
  T_Qor_Contact phone = Get("tel:+4930123", "sip:bob@home.example");  // joins the known identity
  // The phone has a contact record of its own, as its URI differs, but hangs on the same shared
  // record as first and third. The handle second is not counted there, since its identity is
  // another one.
  EXPECT_EQ(phone->shared, first->shared);
  EXPECT_EQ(CanonicalOf(phone), "sip:bob@home.example");
  EXPECT_EQ(Same(first, phone), 0);
  // Three handles and the provider's own reference.
  EXPECT_EQ(first->shared->referenceCount, 4u);
  for (T_Qor_Contact* handle : {&first, &second, &third, &phone}) Release(handle);
}

TEST_F(ContactProvider, ASharedReferenceAloneLeavesNoContactRecord) {
  CoreText uri("sip:carol@example.net"), canonical("sip:carol@home.example");
  T_Qor_Contact shared = nullptr;
  // Only the place for a shared reference is given and the one for a contact is null, so no
  // contact record is made.
  ASSERT_EQ(Qor_ContactProviderGetContact(provider, canonical.h, uri.h, 2, &shared, nullptr),
            e_Qor_Status_Success);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->record, nullptr);
  EXPECT_EQ(shared->shared->referenceCount, 2u);  // the caller's and the provider's own
  // The search goes by contact records, so the URI is not found although the shared record of its
  // identity exists.
  EXPECT_EQ(Find("sip:carol@example.net"), e_Qor_Status_NotFound);
  T_Qor_Contact copy = nullptr;
  // With no contact record to count on, the copy is counted on the shared record, which goes from
  // 2 to 3.
  ASSERT_EQ(Qor_ContactProviderDuplicateContact(provider, shared, &copy), e_Qor_Status_Success);
  EXPECT_EQ(shared->shared->referenceCount, 3u);
  Release(&copy);
  Release(&shared);
}

TEST_F(ContactProvider, ACanonicalChangeMovesTheHandleAndFreesAnEmptiedRecord) {
  T_Qor_Contact known = Get("sip:dave@home.example", "sip:dave@home.example");
  // Without a canonical URI this contact starts on a shared record of its own, apart from that of
  // known.
  T_Qor_Contact moving = Get("sip:dave@example.net");
  T_Qor_ContactSharedRecord* before = moving->shared;
  // A value unlike the 3 of the known identity, so the check after the move shows which of the two
  // attributes was kept.
  before->attribute = 7;
  CoreText canonical("sip:dave@home.example");
  ASSERT_EQ(Qor_ContactProviderSetContactCanonicalUri(provider, moving, canonical.h),
            e_Qor_Status_Success);
  EXPECT_EQ(moving->shared, known->shared);
  EXPECT_EQ(known->shared->attribute, 3u);  // joining a known identity keeps its attribute
  // The old record went with its only handle, and its shared record with it.
  EXPECT_EQ(std::count(provider->shared.begin(), provider->shared.end(), before), 0);
  EXPECT_EQ(UriOf(moving), "sip:dave@example.net");
  // No record has this identity yet, so moving leaves the shared record it had joined, while known
  // stays on it.
  CoreText fresh("sip:dave@new.example");
  ASSERT_EQ(Qor_ContactProviderSetContactCanonicalUri(provider, moving, fresh.h),
            e_Qor_Status_Success);
  EXPECT_EQ(CanonicalOf(moving), "sip:dave@new.example");
  EXPECT_EQ(moving->shared->attribute, 3u);
  // A null canonical URI takes the identity away again. The contact URI has its record still, now
  // with this one handle.
  ASSERT_EQ(Qor_ContactProviderSetContactCanonicalUri(provider, moving, nullptr),
            e_Qor_Status_Success);
  EXPECT_EQ(CanonicalOf(moving), "<null>");
  EXPECT_EQ(moving->record->handleCount, 1u);
  Release(&moving);
  Release(&known);
}

// Every party of every message or call asks for its contact and lets go
// of it: whether it came with a canonical identity or none (a stranger),
// as a handle or a shared reference, nothing of it stays once released.
TEST_F(ContactProvider, ContactsLetGoOfLeaveNoSharedRecordBehind) {
  // Measured rather than taken as zero, so the test does not depend on what the provider holds
  // after its start.
  const size_t uiAtStart = provider->shared.size();
  T_Qor_Contact kept = Get("sip:erin@example.net", "sip:erin@home.example");
  // Each round takes a contact without identity, one with an identity of its own, one more handle
  // on the contact that is kept, and a bare shared reference. Three rounds make a leftover add up:
  // one shared record lost per round would give uiAtStart + 4 below.
  for (int i = 0; i < 3; ++i) {
    const std::string uri = "sip:stranger" + std::to_string(i) + "@example.net";
    const std::string canonical = "sip:party" + std::to_string(i) + "@home.example";
    T_Qor_Contact plain = Get(uri.c_str());
    T_Qor_Contact asserted = Get(uri.c_str(), canonical.c_str());
    T_Qor_Contact again = Get("sip:erin@example.net", "sip:erin@home.example");
    CoreText u(uri.c_str()), c(canonical.c_str());
    T_Qor_Contact reference = nullptr;
    ASSERT_EQ(Qor_ContactProviderGetContact(provider, c.h, u.h, 2, &reference, nullptr),
              e_Qor_Status_Success);
    // The bare reference goes last, so it is what holds the shared record of its party after the
    // asserted handle has gone.
    for (T_Qor_Contact* handle : {&plain, &asserted, &again, &reference}) Release(handle);
  }
  EXPECT_EQ(provider->shared.size(), uiAtStart + 1) << "only the contact still held";
  EXPECT_EQ(CanonicalOf(kept), "sip:erin@home.example");
  Release(&kept);
  EXPECT_EQ(provider->shared.size(), uiAtStart);
}

TEST_F(ContactProvider, UriKindsAreJudgedByTheTextAsGiven) {
  struct Case {
    const char* uri;
    T_Qor_UInt32 typeOfText;     // as given
    T_Qor_UInt32 kindOfContact;  // stored, cut to angle brackets
  } cases[] = {
      {"sip:a@x.net", 1, 1},    {"sips:a@x.net", 1, 1},  {"tel:+4930123", 2, 2},
      {"+4930123", 2, 2},       {"4930123", 2, 2},       {"SIP:a@x.net", 3, 3},
      {"mailto:a@x.net", 3, 3}, {"<sip:a@x.net>", 3, 1}, {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    CoreText uri(c.uri);
    // No kind has the value 99, so an output that was not written shows up.
    T_Qor_UInt32 kind = 99;
    ASSERT_EQ(Qor_ContactProviderGetContactUriType(provider, uri.h, &kind), e_Qor_Status_Success);
    EXPECT_EQ(kind, c.typeOfText);
    T_Qor_Contact handle = Get(c.uri);
    ASSERT_EQ(Qor_ContactProviderGetContactUriKind(provider, handle, &kind), e_Qor_Status_Success);
    EXPECT_EQ(kind, c.kindOfContact);
    Release(&handle);
  }
}

TEST_F(ContactProvider, RefusalsOfMissingProviderHandleOrStateLeaveOutputsNull) {
  CoreText uri("sip:a@x.net");
  // Just a value that is not null, so the null check further down proves that the output was
  // cleared. It is not a usable contact.
  T_Qor_Contact handle = reinterpret_cast<T_Qor_Contact>(&uri);
  EXPECT_EQ(Qor_ContactProviderGetContact(nullptr, nullptr, uri.h, 0, nullptr, &handle),
            e_Qor_Status_InvalidHandle);
  // With neither a place for the shared reference nor one for the contact there is nothing to hand
  // out, and the call is refused.
  EXPECT_EQ(Qor_ContactProviderGetContact(provider, nullptr, uri.h, 0, nullptr, nullptr),
            e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_ContactProviderGetContact(provider, nullptr, nullptr, 0, nullptr, &handle),
            e_Qor_Status_NullPointer);
  EXPECT_EQ(handle, nullptr);
  T_Qor_Contact none = nullptr;
  // Releasing a null handle succeeds, even without a provider, so cleanup code needs no check of
  // its own.
  EXPECT_EQ(Qor_ContactProviderReleaseContact(provider, &none), e_Qor_Status_Success);
  EXPECT_EQ(Qor_ContactProviderReleaseContact(nullptr, &none), e_Qor_Status_Success);
  // A provider record that was never started.
  T_Qor_ContactProviderRecord idle;
  // The idle record borrows the lock of the running provider, so the call gets as far as the check
  // of the state.
  idle.lock = provider->lock;
  EXPECT_EQ(Qor_ContactProviderGetContact(&idle, nullptr, uri.h, 0, nullptr, &handle),
            e_Qor_Status_IllegalState);
  T_Qor_UInt32 state = 99;
  // Unlike GetContact, asking for the state works on an idle provider: 0 before the start, 2 while
  // running.
  EXPECT_EQ(Qor_ContactProviderGetState(&idle, &state), e_Qor_Status_Success);
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(Qor_ContactProviderGetState(provider, &state), e_Qor_Status_Success);
  EXPECT_EQ(state, 2u);
}

TEST_F(ContactProvider, StopFreesTheHandlesUsersStillHold) {
  T_Qor_Contact kept = Get("sip:erin@example.net", "sip:erin@home.example");
  T_Qor_Contact copy = nullptr;
  ASSERT_EQ(Qor_ContactProviderDuplicateContact(provider, kept, &copy), e_Qor_Status_Success);
  EXPECT_EQ(kept->record->handleCount, 2u);
  // Neither handle was released, so the stop has to free both along with their record; kept and
  // copy must not be used after it. It also sets provider to null, which makes TearDown skip its
  // own stop.
  ASSERT_EQ(Qor_ContactProviderStop(&provider), e_Qor_Status_Success);  // leak checks see the rest
  EXPECT_EQ(provider, nullptr);
}

TEST(ContactUtils, ComparisonTreatsTwoNullsAsEqualAndOneNullAsDifferent) {
  // The strings a and b are separate but have the same text, which shows that texts and not
  // handles are compared; c differs from them only in case.
  CoreText a("sip:a@x.net"), b("sip:a@x.net"), c("sip:A@x.net");
  struct Case {
    T_Qor_HString first, second;
    T_Qor_Int32 different;
  } cases[] = {
      {nullptr, nullptr, 0}, {a.h, nullptr, 1}, {nullptr, a.h, 1}, {a.h, b.h, 0}, {a.h, c.h, 1}};
  for (const Case& k : cases) {
    // Neither 0 nor 1, so each case proves that the flag was written.
    T_Qor_Int32 different = 7;
    EXPECT_EQ(Qor_ContactUtilsCompare(k.first, k.second, &different), e_Qor_Status_Success);
    EXPECT_EQ(different, k.different);
  }
  EXPECT_EQ(Qor_ContactUtilsCompare(a.h, b.h, nullptr), e_Qor_Status_NullPointer);
}

}  // namespace
