// The multimedia-session manager on the controller's test world: its life
// with the ServiceManager, the emergency mode the line's status drives,
// which service kinds a line allows, and its session list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_world.h"
#include "core_text.h"
#include "line_reg_provider.h"
#include "qor_contact.h"
#include "qor_msmanager.h"

namespace {

using controller_test::Entry;

// Exercises the session manager on a controller_test::World, built from a configuration text and a
// table of neighbour functions. ManagerTest creates the manager once the world stands and destroys
// it while the world still lives; ForwardingTest adds a line with identities, a RegProvider and
// contacts. ServiceSwitchTest builds a world per row instead, because the configuration itself
// varies. Line status is fed in by calling Qor_MSManagerOnLineStatus directly, and the state it
// leaves carries over to the later calls of the same test.
int g_avm;  // the media manager's stand-in handle

// Starts from the fake table and, when asked, fills in a media manager that does no work: create
// hands out the address of g_avm and destroy just clears the handle, as nothing was allocated.
// Without it the two entries stay as FakeNeighbours set them.
T_Qor_ServiceManagerNeighbours WithMediaManager(bool present) {
  T_Qor_ServiceManagerNeighbours n = controller_test::FakeNeighbours();
  if (present) {
    n.pfnAvmManagerCreate = [](T_Qor_ConfigurationProvider, T_Qor_ComponentHandle* ph) {
      *ph = &g_avm;
      return T_Qor_Status{e_Qor_Status_Success};
    };
    n.pfnAvmManagerDestroy = [](T_Qor_ComponentHandle* ph) { *ph = nullptr; };
  }
  return n;
}

// The world is built in the constructor, so a derived fixture has to choose its configuration and
// neighbours there; SetUp would be too late.
class ManagerTest : public ::testing::Test {
 protected:
  // The defaults let TEST_F construct the fixture without arguments: empty configuration, media
  // manager present.
  explicit ManagerTest(const std::string& config = "", bool mediaManager = true)
      : ManagerTest(config, WithMediaManager(mediaManager)) {}
  ManagerTest(const std::string& config, const T_Qor_ServiceManagerNeighbours& neighbours)
      : world_(config, neighbours) {}
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs on half a fixture.
    ASSERT_EQ(world_.createStatus, e_Qor_Status_Success);
    ASSERT_EQ(Qor_MSManagerCreate(&manager_), e_Qor_Status_Success);
  }
  void TearDown() override {
    // gtest calls TearDown even after SetUp failed, and the manager may then never have been made.
    // Destroying a null handle would answer InvalidHandle and add a second, misleading failure.
    if (manager_ != nullptr) {
      EXPECT_EQ(Qor_MSManagerDestroy(&manager_), e_Qor_Status_Success);
    }
    // Destroy has to clear the caller's handle as well as succeed.
    EXPECT_EQ(manager_, nullptr);
  }
  T_Qor_UInt32 State() const {
    T_Qor_UInt32 state = 0;
    Qor_MSManagerGetState(manager_, &state);
    return state;
  }

  // Outlives the manager: TearDown destroys the manager, and the world goes later with the fixture
  // object.
  controller_test::World world_;
  T_Qor_MSManager manager_ = nullptr;
};

// The rows are one path and not separate cases. Status 4 enters the emergency state, 7 leaves it
// on, and 2 or 0 ends it; 3 is tried from the running state and changes nothing. Reordering the
// rows would change what they prove.
TEST_F(ManagerTest, LineStatusDrivesTheEmergencyMode) {
  // Each row: the status reported and the manager's state after it.
  const struct {
    T_Qor_Int32 status;
    T_Qor_UInt32 state;
  } kSteps[] = {
      {4, e_Qor_MSManagerStateEmergency}, {7, e_Qor_MSManagerStateEmergency},
      {2, e_Qor_MSManagerStateRunning},   {4, e_Qor_MSManagerStateEmergency},
      {0, e_Qor_MSManagerStateRunning},   {3, e_Qor_MSManagerStateRunning},
  };
  EXPECT_EQ(State(), e_Qor_MSManagerStateRunning);
  for (const auto& step : kSteps) {
    Qor_MSManagerOnLineStatus(manager_, world_.manager, 0, step.status);
    EXPECT_EQ(State(), step.state) << step.status;
  }
  Qor_MSManagerOnLineStatus(nullptr, world_.manager, 0, 4);  // no manager: nothing
}

// Just the status is compared here: voice may still be asked about during an emergency, while
// messaging and kind 4 are refused with IllegalState. Whether voice is then enabled depends on the
// switches, which ServiceSwitchTest covers.
TEST_F(ManagerTest, EmergencyAllowsOnlyTheVoiceCheck) {
  T_Qor_Bool enabled = 1;
  Qor_MSManagerOnLineStatus(manager_, world_.manager, 0, 4);
  EXPECT_EQ(Qor_MSManagerIsServiceEnabled(manager_, 0, e_Qor_MSServiceKindMessaging, &enabled),
            e_Qor_Status_IllegalState);
  EXPECT_EQ(Qor_MSManagerIsServiceEnabled(manager_, 0, e_Qor_MSServiceKindVoice, &enabled),
            e_Qor_Status_Success);
  EXPECT_EQ(Qor_MSManagerIsServiceEnabled(manager_, 0, 4, &enabled), e_Qor_Status_IllegalState);
}

TEST_F(ManagerTest, SessionListHandsOutIdsAndAnswersWhetherAnyIsLive) {
  // Never filled in, because only the addresses matter: the list stores and compares handles
  // without looking behind them.
  int sessions[2];
  auto hFirst = reinterpret_cast<T_Qor_MSSession>(&sessions[0]);
  auto hSecond = reinterpret_cast<T_Qor_MSSession>(&sessions[1]);
  // Set to the opposite of the expected answer, so that a call which wrote nothing would be
  // noticed.
  T_Qor_Bool any = 1;
  ASSERT_EQ(Qor_MSManagerHasSessions(manager_, &any), e_Qor_Status_Success);
  EXPECT_EQ(any, 0);
  T_Qor_UInt32 first = 0;
  T_Qor_UInt32 second = 0;
  ASSERT_EQ(Qor_MSManagerAddSession(manager_, hFirst, &first), e_Qor_Status_Success);
  ASSERT_EQ(Qor_MSManagerAddSession(manager_, hSecond, &second), e_Qor_Status_Success);
  // The ids must differ, as an id is all that RemoveSession has to pick the session by.
  EXPECT_NE(first, second);
  T_Qor_Bool found = 0;
  ASSERT_EQ(Qor_MSManagerHasSession(manager_, hSecond, &found), e_Qor_Status_Success);
  EXPECT_EQ(found, 1);
  T_Qor_MSSession hTaken = nullptr;
  ASSERT_EQ(Qor_MSManagerRemoveSession(manager_, second, &hTaken), e_Qor_Status_Success);
  EXPECT_EQ(hTaken, hSecond);
  ASSERT_EQ(Qor_MSManagerHasSession(manager_, hSecond, &found), e_Qor_Status_Success);
  EXPECT_EQ(found, 0);
  // A null handle is a valid question with the answer no, not a refused argument.
  ASSERT_EQ(Qor_MSManagerHasSession(manager_, nullptr, &found), e_Qor_Status_Success);
  EXPECT_EQ(found, 0);
  // An unknown id leaves the out value alone.
  ASSERT_EQ(Qor_MSManagerRemoveSession(manager_, second, &hTaken), e_Qor_Status_Success);
  // The handle is left from the first removal: the second call with the same id succeeds and
  // changes nothing, so success alone does not tell the caller that a session was taken.
  EXPECT_EQ(hTaken, hSecond);
  // Takes out the last entry, so none of the made-up handles is on the list when TearDown destroys
  // the manager.
  ASSERT_EQ(Qor_MSManagerRemoveSession(manager_, first, &hTaken), e_Qor_Status_Success);
  ASSERT_EQ(Qor_MSManagerHasSessions(manager_, &any), e_Qor_Status_Success);
  EXPECT_EQ(any, 0);
}

// Does nothing; it exists because the callback setter wants two functions that are not null.
void Offered(T_Qor_UserData, T_Qor_Contact, T_Qor_Contact, const T_Qor_MSIncomingService*,
             T_Qor_UInt32) {}

TEST_F(ManagerTest, RefusedArguments) {
  T_Qor_Bool flag = 0;
  // Not 0, so the later check shows that AddSession clears the id even when it refuses the manager
  // handle.
  T_Qor_UInt32 id = 7;
  T_Qor_MSSession hSession = nullptr;
  EXPECT_EQ(Qor_MSManagerCreate(nullptr), e_Qor_Status_NullPointer);
  T_Qor_MSManager hNone = nullptr;
  EXPECT_EQ(Qor_MSManagerDestroy(&hNone), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_MSManagerDestroy(nullptr), e_Qor_Status_InvalidHandle);
  // The two callbacks come as a pair: one without the other is refused. The user data may be null,
  // as the accepted call further down shows.
  EXPECT_EQ(Qor_MSManagerSetIncomingServiceCallbacks(manager_, Offered, nullptr, nullptr),
            e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_MSManagerSetIncomingServiceCallbacks(nullptr, Offered, Offered, nullptr),
            e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_MSManagerSetIncomingServiceCallbacks(manager_, Offered, Offered, nullptr),
            e_Qor_Status_Success);
  EXPECT_EQ(Qor_MSManagerIsServiceEnabled(manager_, 0, e_Qor_MSServiceKindVoice, nullptr),
            e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_MSManagerAddSession(nullptr, hSession, &id), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(Qor_MSManagerRemoveSession(manager_, 1, nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_MSManagerHasSessions(nullptr, &flag), e_Qor_Status_InvalidHandle);
}

// ---- Forwarding settings. Line 0 holds bob, an alias of his and carol.
// On an IMS line the network names bob the default identity of his alias.
constexpr const char* kBob = "sip:bob@127.0.0.1";
// Has to be written in lower case, since DefaultOfAlias lowers the identity it is asked about
// before comparing.
constexpr const char* kAlias = "sip:bob.alias@127.0.0.1";
constexpr const char* kCarol = "sip:carol@127.0.0.1";

// Plays the network's answer: the alias gets bob as its default identity, and any other identity
// gets itself. Both branches create a new string for the caller. Settings made under the alias and
// under bob's own URI therefore meet at one identity.
T_Qor_Status DefaultOfAlias(T_Qor_RegProvider, T_Qor_HString hPuid, T_Qor_HString* phDefault) {
  const bool alias = controller_test::Lower(controller_test::Str(hPuid)) == kAlias;
  return alias ? Qor_StringCreateFromAscii(kBob, phDefault) : Qor_StringCreateCopy(hPuid, phDefault);
}

// The media manager is present as in the base fixture; the one difference is who answers for the
// default identity.
T_Qor_ServiceManagerNeighbours ForwardingNeighbours() {
  T_Qor_ServiceManagerNeighbours n = WithMediaManager(true);
  n.pfnGetDefaultPUID = DefaultOfAlias;
  return n;
}

std::string ForwardingLine() { return controller_test::PuidListEntry({kBob, kAlias, kCarol}); }

// Adds to ManagerTest a line holding three identities and the means to make and read contacts. The
// LineRegProvider is a member of this class, so it is built after the base's world and destroyed
// before it, which its destructor needs in order to detach from world_.manager.
class ForwardingTest : public ManagerTest {
 protected:
  ForwardingTest() : ManagerTest(ForwardingLine(), ForwardingNeighbours()) {}
  void SetUp() override {
    // The base goes first: the contact provider below is taken from its world, and must not be
    // asked for if that world did not start.
    ManagerTest::SetUp();
    // The provider is attached in a constructor, which cannot fail a test, so its outcome is
    // checked here.
    ASSERT_EQ(network_.Status(), e_Qor_Status_Success);
    ASSERT_EQ(Qor_ServiceManagerGetContactProvider(world_.manager, &contacts_), e_Qor_Status_Success);
  }
  void TearDown() override {
    // The block holds contact references of its own, apart from those in held_. Both sets are let
    // go before the base destroys the manager and, later, the world.
    Qor_MSManagerReleaseForwarding(&got_);
    for (T_Qor_Contact& h : held_) Qor_ContactProviderReleaseContact(contacts_, &h);
    ManagerTest::TearDown();
  }
  // Each contact made is noted in held_ and released in TearDown, which is why the tests can
  // create one inside an argument list without keeping it.
  T_Qor_Contact Contact(const char* pcUri) {
    T_Qor_Contact h = nullptr;
    CoreText uri(pcUri);
    Qor_ContactProviderGetContact(contacts_, nullptr, uri.h, 1, nullptr, &h);
    held_.push_back(h);
    return h;
  }
  // A missing contact and one whose URI cannot be read both give "none", so a comparison prints
  // something readable instead of using a null handle.
  std::string UriOf(T_Qor_Contact h) {
    CoreText uri;
    if (h == nullptr || Qor_IsFailure(Qor_ContactProviderGetContactUri(contacts_, h, &uri.h)))
      return "none";
    return Utf8Of(uri.h);
  }
  // The result lands in got_, which is reused from call to call; read it after a success and
  // before the next Get.
  T_Qor_Status Get(const char* pcIdentity, T_Qor_UInt8 ucLine = 0,
                   T_Qor_UInt32 eKind = e_Qor_MSServiceKindVoice) {
    return Qor_MSManagerGetForwarding(manager_, Contact(pcIdentity), ucLine, eKind, &got_);
  }

  // The network's answers come through the line's RegProvider.
  ms_test::LineRegProvider network_{world_.manager};
  T_Qor_ContactProvider contacts_ = nullptr;
  std::vector<T_Qor_Contact> held_;
  T_Qor_MSForwarding got_{};
};

// Settings are kept per identity and line, read back as new references, and
// found for the identity's URI in any case and, on an IMS line, for every
// alias of the same default identity; an identity the line does not hold
// has none (22).
TEST_F(ForwardingTest, SettingsPerIdentityAndLine) {
  // Kept in a variable so the test can later compare handles, not just URIs.
  const T_Qor_Contact hDave = Contact("sip:dave@127.0.0.1");
  T_Qor_MSForwarding set{};
  // The busy flag is set but the busy contact is still null, and for that the whole block is
  // refused.
  set.m_ucFlags = e_Qor_MSForwardBusy;
  EXPECT_EQ(Qor_MSManagerSetForwarding(manager_, Contact(kBob), 0, &set), e_Qor_Status_IllegalArgument);
  set.m_ucFlags = e_Qor_MSForwardAlways | e_Qor_MSForwardNoReply;
  set.m_hAlwaysContact = set.m_hNoReplyContact = hDave;
  set.m_ucNoReplySeconds = 20;
  // Set through the alias: the settings are bob's.
  ASSERT_EQ(Qor_MSManagerSetForwarding(manager_, Contact(kAlias), 0, &set), e_Qor_Status_Success);
  // The settings were stored through the alias, yet they are found under bob's URI in either case.
  // Carol is on the line with nothing set and gets NotFound, while an identity the line does not
  // hold gets IllegalArgument, so callers can tell the two apart. Messaging is refused even for
  // bob.
  const struct {
    const char* name;
    const char* identity;
    T_Qor_UInt8 ucLine;
    T_Qor_UInt32 eKind;
    T_Qor_Status status;
  } kLookups[] = {
      {"bob's voice calls", kBob, 0, e_Qor_MSServiceKindVoice, e_Qor_Status_Success},
      {"bob in capitals", "SIP:BOB@127.0.0.1", 0, e_Qor_MSServiceKindVoice, e_Qor_Status_Success},
      {"a call to bob's alias", kAlias, 0, e_Qor_MSServiceKindVoice, e_Qor_Status_Success},
      {"carol, nothing set", kCarol, 0, e_Qor_MSServiceKindVoice, e_Qor_Status_NotFound},
      {"bob on a line that is not his", kBob, 1, e_Qor_MSServiceKindVoice,
       e_Qor_Status_IllegalArgument},
      {"dave, on no line", "sip:dave@127.0.0.1", 0, e_Qor_MSServiceKindVoice,
       e_Qor_Status_IllegalArgument},
      {"bob's chats", kBob, 0, e_Qor_MSServiceKindMessaging, e_Qor_Status_NotSupported},
  };
  for (const auto& l : kLookups) {
    SCOPED_TRACE(l.name);
    // A block that still holds targets lets them go first.
    EXPECT_EQ(Get(l.identity, l.ucLine, l.eKind), l.status);
    // The contents of the block are compared for successful lookups alone.
    if (l.status != e_Qor_Status_Success) continue;
    EXPECT_EQ(got_.m_ucFlags, e_Qor_MSForwardAlways | e_Qor_MSForwardNoReply);
    EXPECT_EQ(UriOf(got_.m_hAlwaysContact), "sip:dave@127.0.0.1");
    EXPECT_EQ(UriOf(got_.m_hNoReplyContact), "sip:dave@127.0.0.1");
    EXPECT_NE(got_.m_hAlwaysContact, hDave);  // a reference of the block's own
    EXPECT_EQ(got_.m_ucNoReplySeconds, 20);
  }
  EXPECT_EQ(Qor_MSManagerSetForwarding(manager_, Contact(kCarol), 1, &set), e_Qor_Status_IllegalArgument);
  // In emergency mode nothing is forwarded.
  Qor_MSManagerOnLineStatus(manager_, world_.manager, 0, 4);
  EXPECT_EQ(Get(kBob), e_Qor_Status_IllegalState);
  // Returns the line to usable, so the steps that follow meet a running manager again.
  Qor_MSManagerOnLineStatus(manager_, world_.manager, 0, 0);
  // Setting a block with no flags is how settings are taken back. It is set under bob's URI and
  // looked up under the alias, showing once more that both share one entry.
  const T_Qor_MSForwarding none{};
  ASSERT_EQ(Qor_MSManagerSetForwarding(manager_, Contact(kBob), 0, &none), e_Qor_Status_Success);
  EXPECT_EQ(Get(kAlias), e_Qor_Status_NotFound);
  EXPECT_EQ(Qor_MSManagerSetForwarding(manager_, nullptr, 0, &none), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_MSManagerSetForwarding(manager_, Contact(kBob), 0, nullptr), e_Qor_Status_NullPointer);
  // Settings left behind go with the manager.
  ASSERT_EQ(Qor_MSManagerSetForwarding(manager_, Contact(kCarol), 0, &set), e_Qor_Status_Success);
}

// A call goes only where a call can go: a target that is neither a SIP URI
// nor a telephone number is left out with its flag, and a busy, no-reply
// or always target left out answers 11 with the rest filled in.
TEST_F(ForwardingTest, OnlyTargetsACallCanReachAreHandedOut) {
  constexpr const char* kTel = "tel:+4930123456";
  constexpr const char* kSip = "sip:dave@127.0.0.1";
  constexpr const char* kMail = "mailto:dave@example.com";
  // Each row gives the flags and targets set, then the status and flags read back. In the second
  // row "always" has a mail address, so its flag is dropped and the answer is UnknownFailure, but
  // busy still comes back with its number. A divert target is treated more mildly: a mail address
  // drops the flag and the lookup still succeeds, and the flag with no target at all is kept.
  const struct {
    const char* name;
    T_Qor_UInt8 ucFlags;
    const char* always;
    const char* busy;
    const char* noReply;
    const char* divert;
    T_Qor_Status status;
    T_Qor_UInt8 ucFlagsGot;
  } kRows[] = {
      {"a telephone number and a SIP URI", e_Qor_MSForwardBusy | e_Qor_MSForwardNoReply, nullptr,
       kTel, kSip, nullptr, e_Qor_Status_Success, e_Qor_MSForwardBusy | e_Qor_MSForwardNoReply},
      {"always to a mail address", e_Qor_MSForwardAlways | e_Qor_MSForwardBusy, kMail, kTel,
       nullptr, nullptr, e_Qor_Status_UnknownFailure, e_Qor_MSForwardBusy},
      {"no reply to a mail address", e_Qor_MSForwardNoReply, nullptr, nullptr, kMail, nullptr,
       e_Qor_Status_UnknownFailure, 0},
      {"all diverted to a mail address", e_Qor_MSForwardDivertAll, nullptr, nullptr, nullptr,
       kMail, e_Qor_Status_Success, 0},
      {"all diverted to a number", e_Qor_MSForwardDivertAll, nullptr, nullptr, nullptr, kTel,
       e_Qor_Status_Success, e_Qor_MSForwardDivertAll},
      {"all diverted to nobody", e_Qor_MSForwardDivertAll, nullptr, nullptr, nullptr, nullptr,
       e_Qor_Status_Success, e_Qor_MSForwardDivertAll},
  };
  // A target the row leaves out stays a null handle; no contact is made for it.
  const auto target = [&](const char* pcUri) { return pcUri != nullptr ? Contact(pcUri) : nullptr; };
  const auto uriOr = [&](T_Qor_Contact h) { return h != nullptr ? UriOf(h) : std::string("none"); };
  // What should come back for a target: the URI unchanged, or "none" if it was not given or is the
  // mail address.
  const auto expected = [](const char* pcUri) {
    return pcUri != nullptr && std::string(pcUri) != kMail ? std::string(pcUri) : "none";
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.name);
    // A fresh block per row, so no target of the row before slips in.
    T_Qor_MSForwarding set{};
    set.m_ucFlags = r.ucFlags;
    set.m_hAlwaysContact = target(r.always);
    set.m_hBusyContact = target(r.busy);
    set.m_hNoReplyContact = target(r.noReply);
    set.m_hDivertContact = target(r.divert);
    set.m_ucNoReplySeconds = 15;
    // Replaces what the previous row stored for bob; the rows need no clearing step between them.
    ASSERT_EQ(Qor_MSManagerSetForwarding(manager_, Contact(kBob), 0, &set), e_Qor_Status_Success);
    EXPECT_EQ(Get(kBob), r.status);
    EXPECT_EQ(got_.m_ucFlags, r.ucFlagsGot);
    EXPECT_EQ(uriOr(got_.m_hAlwaysContact), expected(r.always));
    EXPECT_EQ(uriOr(got_.m_hBusyContact), expected(r.busy));
    EXPECT_EQ(uriOr(got_.m_hNoReplyContact), expected(r.noReply));
    EXPECT_EQ(uriOr(got_.m_hDivertContact), expected(r.divert));
    // The seconds follow the flag that survived, not the value set. All rows set 15: the first
    // keeps its no-reply flag and reads 15, while the row with no reply to a mail address loses
    // the flag and reads 0.
    EXPECT_EQ(got_.m_ucNoReplySeconds, (r.ucFlagsGot & e_Qor_MSForwardNoReply) != 0 ? 15 : 0);
  }
}

// Which kinds a line allows, by the switches in the configuration: voice
// by either voice switch, the IMS one or the plain SIP (IETF) one.
struct SwitchCase {
  // The switches are held as the text that goes into the configuration entries, closing semicolon
  // included.
  const char* imsVoip;
  const char* ietfVoip;
  const char* imService;
  bool mediaManager;
  T_Qor_Bool voice;
};

// Not derived from ManagerTest, whose world is built before a row could shape it.
class ServiceSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(ServiceSwitchTest, VoiceFollowsItsSwitchAndTheMediaManager) {
  const SwitchCase& c = GetParam();
  // Declared before the manager and gone at the end of the test, after the manager has been
  // destroyed by hand.
  controller_test::World world(
      Entry("ImsVoipEnabled", c.imsVoip) + Entry("IetfVoipEnabled", c.ietfVoip) +
          Entry("ImServiceEnabled", c.imService),
      WithMediaManager(c.mediaManager));
  ASSERT_EQ(world.createStatus, e_Qor_Status_Success);
  T_Qor_MSManager manager = nullptr;
  ASSERT_EQ(Qor_MSManagerCreate(&manager), e_Qor_Status_Success);
  // 7 is neither yes nor no, so an answer that was never written cannot pass for one.
  T_Qor_Bool voice = 7;
  T_Qor_Bool chat = 7;
  EXPECT_EQ(Qor_MSManagerIsServiceEnabled(manager, 0, e_Qor_MSServiceKindVoice, &voice),
            e_Qor_Status_Success);
  EXPECT_EQ(voice, c.voice);
  // Chat waits for the messaging provider, which this world does not run.
  EXPECT_EQ(Qor_MSManagerIsServiceEnabled(manager, 0, e_Qor_MSServiceKindMessaging, &chat),
            e_Qor_Status_Success);
  EXPECT_EQ(chat, 0);
  EXPECT_EQ(Qor_MSManagerDestroy(&manager), e_Qor_Status_Success);
}

// Either voice switch is enough, and the messaging switch makes no difference to voice. The last
// row turns everything on but takes the media manager away, and voice is then off all the same.
INSTANTIATE_TEST_SUITE_P(Switches, ServiceSwitchTest,
                         ::testing::Values(SwitchCase{"YES;", "NO;", "YES;", true, 1},
                                           SwitchCase{"YES;", "NO;", "NO;", true, 1},
                                           SwitchCase{"NO;", "YES;", "YES;", true, 1},
                                           SwitchCase{"NO;", "NO;", "YES;", true, 0},
                                           SwitchCase{"YES;", "YES;", "YES;", false, 0}));

}  // namespace

namespace {

// The owner's answers are refused before any session is asked: a status
// that is no refusal, nothing to answer, a service that is none, and an
// accept while the line is in its emergency status.
TEST_F(ManagerTest, TheOwnersAnswersAreCheckedFirst) {
  // A well-formed entry but for its null session service handle, so a call that gets past the
  // earlier checks ends in InvalidHandle.
  T_Qor_MSIncomingService none{e_Qor_MSServiceKindVoice, nullptr, 1, 1};
  // The order of the checks shows in the reject column: 400 and 700 give IllegalArgument although
  // the service is null too, so the range 401 to 699 is tested first. With 486, inside the range,
  // the null service is what gets refused.
  const struct {
    const char* name;
    T_Qor_Status accept;  // of {none}
    T_Qor_UInt16 rejectStatus;
    T_Qor_Status reject;
  } kCases[] = {
      {"a refusal below 401", e_Qor_Status_InvalidHandle, 400, e_Qor_Status_IllegalArgument},
      {"a refusal above 699", e_Qor_Status_InvalidHandle, 700, e_Qor_Status_IllegalArgument},
      {"a service that is none", e_Qor_Status_InvalidHandle, 486, e_Qor_Status_InvalidHandle},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Qor_MSManagerAcceptMedia(manager_, &none, 1), c.accept);
    EXPECT_EQ(Qor_MSManagerRejectMedia(manager_, &none, 1, c.rejectStatus, nullptr), c.reject);
  }
  EXPECT_EQ(Qor_MSManagerAcceptMedia(manager_, nullptr, 1), e_Qor_Status_NullPointer);
  // A list with a count of 0 has a status of its own, different from that of a missing list.
  EXPECT_EQ(Qor_MSManagerAcceptMedia(manager_, &none, 0), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_MSManagerRejectMedia(manager_, nullptr, 1, 486, nullptr), e_Qor_Status_NullPointer);
  // The same accept that gave InvalidHandle above now gives IllegalState, so the emergency check
  // comes before any look at the services.
  Qor_MSManagerOnLineStatus(manager_, nullptr, 0, 4);
  EXPECT_EQ(Qor_MSManagerAcceptMedia(manager_, &none, 1), e_Qor_Status_IllegalState);
  EXPECT_EQ(Qor_MSManagerRejectMedia(manager_, &none, 1, 486, nullptr), e_Qor_Status_InvalidHandle)
      << "a reject is served in the emergency status too";
}

}  // namespace
