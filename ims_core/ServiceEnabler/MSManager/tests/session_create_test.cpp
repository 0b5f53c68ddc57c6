// Creating an outgoing session: its parties and line, and that a failed
// create leaves nothing in the manager's list.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core_text.h"
#include "qor_line.h"
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"
#include "session_call.h"

namespace {

// Creates outgoing sessions from a remote and a local contact, on a world whose line list holds
// this one identity. SetUp builds the world, the session layer, the contact provider and the
// manager in that order, then the two contacts. The tests inspect the new session's fields, then
// either destroy it, which takes effect at once, or end it, which leaves the destroy to the timer
// thread. Tests of the second kind hold a lock while they read the session and poll the manager's
// list afterwards. TearDown checks that no session-layer session is left over.
constexpr const char* kLineIdentity = "sip:+4915112345678@ims.operator.example";

class SessionCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(world_.createStatus, e_Qor_Status_Success);
    ASSERT_EQ(Qor_SessionManagerCreate(&layer_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_ServiceManagerGetContactProvider(world_.manager, &provider_),
              e_Qor_Status_Success);
    ASSERT_EQ(Qor_MSManagerCreate(&manager_), e_Qor_Status_Success);
    remote_ = Contact("sip:bob@example.com");
    local_ = Contact(kLineIdentity);
  }
  // The order matters: the manager goes first, so that whatever its sessions held in the session
  // layer should be gone when the count is taken, and the layer goes last because it has to exist
  // to be counted. The count starts at 1, so a call that wrote nothing could not pass for zero.
  void TearDown() override {
    Qor_ContactProviderReleaseContact(provider_, &remote_);
    Qor_ContactProviderReleaseContact(provider_, &local_);
    EXPECT_EQ(Qor_MSManagerDestroy(&manager_), e_Qor_Status_Success);
    T_Qor_UInt32 left = 1;
    EXPECT_EQ(Qor_SessionManagerGetSessionCount(&left), e_Qor_Status_Success);
    EXPECT_EQ(left, 0u) << "a session-layer session outlived its multimedia session";
    Qor_SessionManagerDestroy(&layer_);
  }
  // The caller owns the returned reference and gives it back with
  // Qor_ContactProviderReleaseContact; TearDown does so for the two members, a test for the ones
  // it makes itself.
  T_Qor_Contact Contact(const char* pUri) {
    CoreText uri(pUri);
    T_Qor_Contact hContact = nullptr;
    EXPECT_EQ(Qor_ContactProviderGetContact(provider_, nullptr, uri, 1, nullptr, &hContact),
              e_Qor_Status_Success);
    return hContact;
  }
  bool AnySession() {
    T_Qor_Bool any = 1;
    EXPECT_EQ(Qor_MSManagerHasSessions(manager_, &any), e_Qor_Status_Success);
    return any != 0;
  }
  // Whether the manager still lists a session, waited for up to two seconds
  // for the timer thread to have destroyed it.
  bool StillListedAfterWaiting() {
    // The loop stops at the first empty reading, so the full 200 waits of 10 ms are spent only
    // when a session really stays.
    for (int i = 0; i < 200 && AnySession(); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return AnySession();
  }
  // The status is not checked: the callers search the result for an expected text, which an empty
  // string does not contain.
  std::string Attribute(T_Qor_MSSession hSession, T_Qor_UInt32 id) {
    CoreText out("");
    Qor_MSSessionGetAttribute(hSession, id, out);
    return AsciiOf(out);
  }

  controller_test::World world_{controller_test::PuidListEntry({kLineIdentity}),
                                SessionNeighbours()};
  T_Qor_HSessionManager layer_ = nullptr;
  T_Qor_ContactProvider provider_ = nullptr;
  T_Qor_MSManager manager_ = nullptr;
  T_Qor_Contact remote_ = nullptr;
  T_Qor_Contact local_ = nullptr;
};

TEST_F(SessionCreateTest, TakesBothPartiesAndTheLineOfTheLocalIdentity) {
  T_Qor_MSSession hSession = nullptr;
  // Two flags are joined in one argument, and each must reach its own field below without
  // disturbing the other.
  ASSERT_EQ(Qor_MSSessionCreate(&hSession, manager_, remote_, local_,
                                e_Qor_MSCreateFlagNoReuse | e_Qor_MSCreateFlagWatchBusy),
            e_Qor_Status_Success);
  EXPECT_NE(Attribute(hSession, e_Qor_MSAttributeRemoteUri).find("bob@example.com"),
            std::string::npos);
  EXPECT_NE(Attribute(hSession, e_Qor_MSAttributeLocalUri).find("+4915112345678"),
            std::string::npos);
  EXPECT_EQ(hSession->m_ucLineIndex, 0);
  EXPECT_EQ(hSession->m_bIncoming, 0);
  EXPECT_EQ(hSession->m_bNoReuse, 1);
  EXPECT_EQ(hSession->m_bWatchBusyCallee, 1);
  EXPECT_EQ(hSession->m_eState, e_Qor_MSSessionStateStarting);
  EXPECT_NE(hSession->m_hCallInfo, nullptr);
  // No request URI was set, so the create itself must have derived it from the remote contact.
  EXPECT_NE(Attribute(hSession, e_Qor_MSAttributeRequestUri).find("bob@example.com"),
            std::string::npos);
  // The peer's headers the session reads back are kept by the session layer.
  for (const char* pName : {"User-Agent", "Privacy", "Subject", "Contact"}) {
    CoreText name(pName);
    // The removal serves as the probe: its success is taken to mean that the create had registered
    // the name.
    EXPECT_EQ(Qor_SessionManagerRemoveCapturedHeaderName(hSession->m_hCallInfo, name),
              e_Qor_Status_Success)
        << pName;
  }
  // The session holds references of its own: the caller's may go first.
  Qor_ContactProviderReleaseContact(provider_, &remote_);
  EXPECT_NE(hSession->m_hRemoteContact, nullptr);
  EXPECT_TRUE(AnySession());
  // Unlike Qor_MSSessionEnd, a destroy with no lock held is complete on return, so the list can be
  // checked without waiting.
  EXPECT_EQ(Qor_MSSessionDestroy(&hSession, manager_), e_Qor_Status_Success);
  EXPECT_FALSE(AnySession());
}

TEST_F(SessionCreateTest, PrivacyIsTheSessionsFromTheStart) {
  T_Qor_MSSession hSession = nullptr;
  ASSERT_EQ(Qor_MSSessionCreate(&hSession, manager_, remote_, local_, e_Qor_MSCreateFlagPrivacy),
            e_Qor_Status_Success);
  EXPECT_EQ(hSession->m_stHeaders.m_bPrivacy, 1);
  EXPECT_EQ(hSession->m_bNoReuse, 0);
  EXPECT_EQ(Qor_MSSessionDestroy(&hSession, manager_), e_Qor_Status_Success);
}

TEST_F(SessionCreateTest, AnExtraHeaderGoesToTheSessionLayerUnlessItWouldChangeTheDialog) {
  T_Qor_MSSession hSession = nullptr;
  ASSERT_EQ(Qor_MSSessionCreate(&hSession, manager_, remote_, local_, 0), e_Qor_Status_Success);
  // The refused rows differ in kind: the first names a header that identifies the dialog, the
  // second would smuggle in another header line after its line break, and the third is not a
  // header at all.
  const struct {
    const char* text;
    T_Qor_Status status;
  } kRows[] = {
      {"X-Extra: 1", e_Qor_Status_Success},
      {"Call-ID: forged", e_Qor_Status_InvalidParameter},
      {"X-Split: a\r\nVia: forged", e_Qor_Status_InvalidParameter},
      {"no colon", e_Qor_Status_InvalidParameter},
  };
  for (const auto& row : kRows) {
    CoreText text(row.text);
    EXPECT_EQ(Qor_MSSessionSetAttribute(hSession, e_Qor_MSAttributeExtraHeader, text), row.status)
        << row.text;
  }
  EXPECT_EQ(Qor_MSSessionDestroy(&hSession, manager_), e_Qor_Status_Success);
}

TEST_F(SessionCreateTest, EndingDestroysOnTheTimerNotInsideTheCall) {
  T_Qor_MSSession hSession = nullptr;
  ASSERT_EQ(Qor_MSSessionCreate(&hSession, manager_, remote_, local_, 0), e_Qor_Status_Success);
  {
    // Held as a session-layer callback would hold it: the destroy must wait.
    ASSERT_EQ(Qor_MSSessionLock(hSession), e_Qor_Status_Success);
    EXPECT_EQ(Qor_MSSessionEnd(hSession, e_Qor_MSEndReasonOwner), e_Qor_Status_Success);
    // Ending twice is allowed: while the session is still Terminating the second call succeeds and
    // changes nothing visible.
    EXPECT_EQ(Qor_MSSessionEnd(hSession, e_Qor_MSEndReasonOwner), e_Qor_Status_Success);
    // Gives the timer thread time to reach the destroy while the lock is held. The state may be
    // read afterwards only because that lock keeps the record from being freed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(hSession->m_eState, e_Qor_MSSessionStateTerminating);
    EXPECT_TRUE(AnySession());
    // From here on the timer thread may free the record, so hSession must not be dereferenced any
    // more.
    Qor_MSSessionUnlock(hSession);
  }
  EXPECT_FALSE(StillListedAfterWaiting());
  // The pointer is stale by now, and the call has to answer InvalidHandle for a session that has
  // left the list.
  EXPECT_EQ(Qor_MSSessionEnd(hSession, e_Qor_MSEndReasonOwner), e_Qor_Status_InvalidHandle);
}

// A start left for the timer thread names its session by id: when that
// session is gone before the step runs, the sessions made next (one of
// which often takes the freed address) are not started in its place.
TEST_F(SessionCreateTest, ADeferredStartOfAGoneSessionLeavesTheNextSessionsAlone) {
  T_Qor_MSSession hGone = nullptr;
  // Each state is noted right after its create, so a start that hit the wrong session shows up as
  // a difference later.
  std::vector<std::pair<T_Qor_MSSession, T_Qor_UInt32>> next;  // with the state made in
  {
    // The step waits for the manager's lock, as it would behind a SIP callback.
    qor_msmanager::ManagerLock global;
    ASSERT_EQ(global.Status(), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MSSessionCreate(&hGone, manager_, remote_, local_, 0), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MSSessionStartLater(hGone), e_Qor_Status_Success);
    // The destroy clears the handle it is given, so it gets a copy; hGone keeps the old address
    // for the comparison at the end.
    T_Qor_MSSession hDestroyed = hGone;
    ASSERT_EQ(Qor_MSSessionDestroy(&hDestroyed, manager_), e_Qor_Status_Success);
    // Several sessions make it likelier that one of them gets the freed address. The test holds
    // either way, and the failure message tells the two cases apart.
    for (int i = 0; i < 8; i++) {
      T_Qor_MSSession hNext = nullptr;
      ASSERT_EQ(Qor_MSSessionCreate(&hNext, manager_, remote_, local_, 0), e_Qor_Status_Success);
      next.emplace_back(hNext, hNext->m_eState);
    }
    // Lets the deferred step come due while the manager's lock is still held, so that it runs only
    // after the old session has been replaced.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The lock was released at the end of the block; this wait lets the step run before the states
  // are compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (auto& [hNext, eCreated] : next) {
    EXPECT_EQ(hNext->m_eState, eCreated)
        << (hNext == hGone ? "it took the gone session's address" : "a new address");
    EXPECT_EQ(Qor_MSSessionDestroy(&hNext, manager_), e_Qor_Status_Success);
  }
}

TEST_F(SessionCreateTest, AnIncomingSessionThatFailedBeforeConnectingLetsTheLayerGo) {
  T_Qor_MSSession hSession = nullptr;
  // The record is made directly, as incoming and with no session-layer session attached, and its
  // state is set by hand.
  ASSERT_EQ(Qor_MSSessionCreateRecord(manager_, 1, &hSession), e_Qor_Status_Success);
  hSession->m_eState = e_Qor_MSSessionStateStarting;
  ASSERT_EQ(Qor_MSSessionLock(hSession), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MSSessionEnd(hSession, e_Qor_MSEndReasonFailed), e_Qor_Status_Success);
  // This session is Terminated at once, where the outgoing one above stayed Terminating. The lock
  // is still held for the read, since the timer thread may free the record after the unlock.
  EXPECT_EQ(hSession->m_eState, e_Qor_MSSessionStateTerminated);
  Qor_MSSessionUnlock(hSession);
  EXPECT_FALSE(StillListedAfterWaiting());
}

TEST_F(SessionCreateTest, AFailedCreateLeavesNothingBehind) {
  // A valid contact whose identity the world's line does not hold, so the create gets past the
  // handle check and fails at the search for a line.
  T_Qor_Contact hStranger = Contact("sip:stranger@elsewhere.example");
  const struct {
    const char* what;
    T_Qor_Contact local;
    T_Qor_UInt32 flags;
    T_Qor_Int32 lineStatus;
    T_Qor_Status status;
  } kRows[] = {
      {"local identity on no line", hStranger, 0, 0, e_Qor_Status_NotFound},
      {"CSI on a line not fully usable", local_, e_Qor_MSCreateFlagCsi, 1,
       e_Qor_Status_IllegalState},
      {"no local contact", nullptr, 0, 0, e_Qor_Status_InvalidHandle},
  };
  for (const auto& row : kRows) {
    // Set anew for every row, in the order 0, 1, 0: without it the last row would inherit the
    // unusable line and no longer test the missing contact alone.
    Qor_ServiceManagerSetLineStatusValue(world_.manager, 0, row.lineStatus);
    T_Qor_MSSession hSession = nullptr;
    EXPECT_EQ(Qor_MSSessionCreate(&hSession, manager_, remote_, row.local, row.flags), row.status)
        << row.what;
    // A failed create must neither hand out a session nor leave one listed, or TearDown's manager
    // would still hold it.
    EXPECT_EQ(hSession, nullptr) << row.what;
    EXPECT_FALSE(AnySession()) << row.what;
  }
  Qor_ContactProviderReleaseContact(provider_, &hStranger);
  EXPECT_EQ(Qor_MSSessionCreate(nullptr, manager_, remote_, local_, 0), e_Qor_Status_NullPointer);
}

}  // namespace
