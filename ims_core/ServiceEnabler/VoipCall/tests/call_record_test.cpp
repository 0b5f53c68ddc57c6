// The call record on a multimedia session of the test's own: the state each
// event leaves, the end reasons as the application reads them, the
// listeners, the codec list of an outgoing call, and that nothing reaches
// a call once it ended, even from inside its own listeners.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controller_world.h"
#include "qor_voip_call_private.h"

namespace {

// The two vectors grow together, so reasons[i] is what a listener could read while events[i] was
// being reported. Its address is handed out as user data, so it has to outlive the call it listens
// to.
struct Heard {
  std::vector<T_Qor_UInt32> events;
  std::vector<T_Qor_UInt32> reasons;  // the termination reason as each event found it
};

// Reads the reason back through the public getter from inside the event, which proves that the
// call answers its own listeners. The getter's status is ignored on purpose: a call that has not
// ended answers 11, and the 0 set beforehand stands for no reason.
void Listen(T_Qor_UserData u, T_Qor_MSSessionStateMachine hCall, T_Qor_UInt32 eEvent) {
  auto* heard = static_cast<Heard*>(u);
  heard->events.push_back(eEvent);
  T_Qor_UInt32 reason = 0;
  Qor_VoipCallGetTerminationReason(hCall, &reason);
  heard->reasons.push_back(reason);
}

// Gives each test a manager for sessions, a codec set and two contacts, on which calls are made
// without a network. A test ends its calls through SessionEnds or has the call end itself; the
// sessions under them stay in sessions_ until TearDown.
class CallRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(world_.createStatus, e_Qor_Status_Success);
    ASSERT_EQ(Qor_ServiceManagerGetContactProvider(world_.manager, &provider_),
              e_Qor_Status_Success);
    ASSERT_EQ(Qor_MSManagerCreate(&manager_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_AvmManagerCreateFromText("PCMA;PCMU;AMR;", &avm_), e_Qor_Status_Success);
    remote_ = Contact("sip:bob@example.com");
    local_ = Contact("sip:alice@example.com");
  }
  // The order matters: sessions are destroyed with the help of their manager, so they go before
  // it, and the contacts go back to the provider while world_ still lives.
  void TearDown() override {
    for (T_Qor_MSSession& session : sessions_) Qor_MSSessionDestroy(&session, manager_);
    Qor_ContactProviderReleaseContact(provider_, &remote_);
    Qor_ContactProviderReleaseContact(provider_, &local_);
    EXPECT_EQ(Qor_MSManagerDestroy(&manager_), e_Qor_Status_Success);
    Qor_AvmManagerDestroy(&avm_);
  }
  // The caller owns the contact and gives it back with Qor_ContactProviderReleaseContact; the
  // string is needed only for the lookup. The check is an EXPECT because gtest's ASSERT macros
  // work only in functions that return void.
  T_Qor_Contact Contact(const char* pUri) {
    T_Qor_HString uri = nullptr;
    Qor_StringCreateFromAscii(pUri, &uri);
    T_Qor_Contact hContact = nullptr;
    EXPECT_EQ(Qor_ContactProviderGetContact(provider_, nullptr, uri, 1, nullptr, &hContact),
              e_Qor_Status_Success);
    Qor_StringDestroy(&uri);
    return hContact;
  }
  // A fresh session for each call, noted in sessions_ so that TearDown destroys it. This covers
  // calls that are refused too: their session was made before the call was tried.
  T_Qor_MSSession Session() {
    T_Qor_MSSession hSession = nullptr;
    EXPECT_EQ(Qor_MSSessionCreateRecord(manager_, 0, &hSession), e_Qor_Status_Success);
    sessions_.push_back(hSession);
    return hSession;
  }
  // Hands back the status instead of checking it, since several tests want the refusal.
  T_Qor_Status Outgoing(const T_Qor_VoipCallParams& params, T_Qor_MSSessionStateMachine* phCall) {
    return Qor_VoipCallCreateOutgoing(avm_, Session(), remote_, local_, &params, phCall);
  }
  T_Qor_MSSessionStateMachine Incoming() {
    T_Qor_MSSessionStateMachine hCall = nullptr;
    EXPECT_EQ(Qor_VoipCallCreateIncoming(avm_, Session(), remote_, local_, &hCall),
              e_Qor_Status_Success);
    return hCall;
  }
  // The outgoing call's codec list as it stands in the record.
  std::vector<int> Codecs(T_Qor_MSSessionStateMachine hCall) {
    // The list is copied out while the scope is open, so the vector stays good after the call and
    // its record are gone. A handle without a call gives an empty list.
    qor_voip::CallScope scope(hCall);
    T_Qor_VoipCall hThis = scope.Call();
    return hThis == nullptr
               ? std::vector<int>{}
               : std::vector<int>(hThis->m_aucCodecs, hThis->m_aucCodecs + hThis->m_ucCodecCount);
  }
  static T_Qor_UInt32 State(T_Qor_MSSessionStateMachine hCall) {
    // No test here expects a state 99, so a getter that failed without writing shows up as a
    // mismatch.
    T_Qor_UInt32 state = 99;
    Qor_VoipCallGetState(hCall, &state);
    return state;
  }
  // The session ends its service, as the session layer's end makes it.
  static void SessionEnds(T_Qor_MSSessionStateMachine hCall, T_Qor_Int32 eReason) {
    EXPECT_EQ(Qor_MSSessionStateMachineEnd(&hCall, hCall->m_hSession, eReason, 0, nullptr),
              e_Qor_Status_Success);
  }

  // A member, so it outlives TearDown, which still needs the provider that came from its manager.
  controller_test::World world_{""};
  T_Qor_ContactProvider provider_ = nullptr;
  T_Qor_MSManager manager_ = nullptr;
  T_Qor_AvmManager avm_ = nullptr;
  T_Qor_Contact remote_ = nullptr;
  T_Qor_Contact local_ = nullptr;
  std::vector<T_Qor_MSSession> sessions_;
};

TEST(CallEvents, EachEventLeavesTheStateItNames) {
  // Stands for the state saved before a transfer; only the TransferFailed row is expected to
  // return it.
  constexpr T_Qor_UInt32 kSaved = 16;
  constexpr T_Qor_UInt32 kSame = 1000;  // the event leaves the state as it was
  const struct {
    T_Qor_UInt32 eEvent;
    T_Qor_UInt32 eState;
  } kCases[] = {
      {e_Ims_ServiceEvent_Created, 1},
      {e_Ims_ServiceEvent_Redialing, 1},
      {e_Ims_ServiceEvent_Connected, 2},
      {e_Ims_ServiceEvent_Resumed, 2},
      {e_Ims_ServiceEvent_Destroyed, 14},
      {e_Ims_ServiceEvent_LocalHold, 15},
      {e_Ims_ServiceEvent_RemoteHold, 16},
      {e_Ims_ServiceEvent_Transferring, 20},
      {e_Ims_ServiceEvent_TransferFailed, kSaved},
      {e_Ims_ServiceEvent_WaitingForRedial, 23},
      {e_Ims_ServiceEvent_Suspended, 27},
      {e_Ims_ServiceEvent_RemoteRinging, 28},
      {e_Ims_ServiceEvent_ResumeFailed, kSame},
      {e_Ims_ServiceEvent_Forwarded, kSame},
      {e_Ims_ServiceEvent_HoldFailed, kSame},
      {e_Ims_ServiceEvent_Invalid, kSame},
      {29, kSame},
      {e_Ims_ServiceEvent_Transferred, 3},
      {e_Ims_ServiceEvent_RedialFailed, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Qor_VoipCallEventName(c.eEvent));
    // Set beforehand to a value that is no state, so a row with kSame passes only when StateAfter
    // leaves the output alone.
    T_Qor_UInt32 next = kSame;
    qor_voip::StateAfter(c.eEvent, kSaved, &next);
    EXPECT_EQ(next, c.eState);
  }
  // Relies on the end events having consecutive numbers. Each must lead to state 3 and also return
  // true; the output starts at 0 here, so an event that left it alone would fail.
  for (T_Qor_UInt32 e = e_Ims_ServiceEvent_Disconnected; e <= e_Ims_ServiceEvent_UserDeRegistered;
       e++) {
    T_Qor_UInt32 next = 0;
    EXPECT_TRUE(qor_voip::StateAfter(e, kSaved, &next));
    EXPECT_EQ(next, 3u) << Qor_VoipCallEventName(e);
  }
  // The exact texts are pinned, with the space in the first and none in the second; 29 has no name
  // of its own and reads as "Invalid".
  EXPECT_STREQ(Qor_VoipCallEventName(9), "Service Forbidden");
  EXPECT_STREQ(Qor_VoipCallEventName(28), "RemoteRinging");
  EXPECT_STREQ(Qor_VoipCallEventName(29), "Invalid");
}

// The end reason the session gives becomes the termination reason the
// listeners can already read with the event; a call still at "Created"
// was never there for the user and reports "Destroyed".
TEST_F(CallRecord, TheSessionsEndReasonIsWhatTheListenersHear) {
  // Several end reasons fall together: 8 and 18 both read as 4, a rejection, and 1, 2, 13 and 25
  // all read as 2, a plain disconnect.
  const struct {
    T_Qor_Int32 eReason;
    T_Qor_UInt32 uiTermination;
    T_Qor_UInt32 eEvent;
  } kCases[] = {
      {3, 1, e_Ims_ServiceEvent_RemoteCancel},
      {6, 10, e_Ims_ServiceEvent_SessionTimeOut},
      {7, 3, e_Ims_ServiceEvent_RemoteUserNotReachable},
      {8, 4, e_Ims_ServiceEvent_RemoteUserReject},
      {18, 4, e_Ims_ServiceEvent_RemoteUserReject},
      {9, 11, e_Ims_ServiceEvent_UserDeRegistered},
      {10, 8, e_Ims_ServiceEvent_ServiceCreationError},
      {11, 9, e_Ims_ServiceEvent_NetworkNotAvailable},
      {17, 5, e_Ims_ServiceEvent_RemoteUserBusy},
      {1, 2, e_Ims_ServiceEvent_Disconnected},
      {2, 2, e_Ims_ServiceEvent_Disconnected},
      {13, 2, e_Ims_ServiceEvent_Disconnected},
      {25, 2, e_Ims_ServiceEvent_Disconnected},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("end reason " + std::to_string(c.eReason));
    Heard heard;
    // A new call for each row, because an ended handle answers nothing more.
    T_Qor_MSSessionStateMachine hCall = Incoming();
    ASSERT_EQ(Qor_VoipCallAddEventListener(hCall, Listen, &heard), e_Qor_Status_Success);
    ASSERT_EQ(qor_voip::OnRemoteRinging(hCall), e_Qor_Status_Success);  // past "Created"
    SessionEnds(hCall, c.eReason);
    EXPECT_EQ(heard.events, (std::vector<T_Qor_UInt32>{28, c.eEvent}));
    // The last reason was read inside the end event, so it must be stored before the listeners are
    // told; stored afterwards, they would have recorded 0.
    EXPECT_EQ(heard.reasons.back(), c.uiTermination);
  }
  Heard heard;
  T_Qor_MSSessionStateMachine hCall = Incoming();
  ASSERT_EQ(Qor_VoipCallAddEventListener(hCall, Listen, &heard), e_Qor_Status_Success);
  // Starting reports "Created" and leaves the call in that state, unlike the ringing calls above.
  ASSERT_EQ(qor_voip::OnStart(hCall), e_Qor_Status_Success);
  SessionEnds(hCall, e_Qor_MSEndReasonDeclined);
  EXPECT_EQ(heard.events,
            (std::vector<T_Qor_UInt32>{e_Ims_ServiceEvent_Created, e_Ims_ServiceEvent_Destroyed}));
  // Only the event changes to "Destroyed"; the reason still says 4, as for a declined call.
  EXPECT_EQ(heard.reasons.back(), 4u);
}

// A failed transfer takes the call back to where it was before the first
// "Transferring", also when the transfer reported its progress again.
TEST_F(CallRecord, AFailedTransferReturnsToTheStateBeforeIt) {
  T_Qor_MSSessionStateMachine hCall = Incoming();
  ASSERT_EQ(qor_voip::OnRemoteRinging(hCall), e_Qor_Status_Success);
  {
    // The block closes the scope before the session ends the call, as a record stays for as long
    // as an entry is open on it.
    qor_voip::CallScope scope(hCall);
    qor_voip::Notify(scope.Call(), e_Ims_ServiceEvent_RemoteHold);
    qor_voip::Notify(scope.Call(), e_Ims_ServiceEvent_Transferring);
    // The first "Transferring" saved 16 and moved the call to 20. Were this one to save again, it
    // would store 20, and the failure would leave the call in a transfer that is over.
    qor_voip::Notify(scope.Call(), e_Ims_ServiceEvent_Transferring);
    qor_voip::Notify(scope.Call(), e_Ims_ServiceEvent_TransferFailed);
  }
  EXPECT_EQ(State(hCall), T_Qor_UInt32{e_Ims_ServiceEvent_RemoteHold});
  SessionEnds(hCall, e_Qor_MSEndReasonKind1);
}

// The peer refers the call elsewhere: only with the user's consent, only
// from a live or held call; the new session's answer leaves the call
// connected to the new party, a failure takes it back to where it was.
TEST_F(CallRecord, AMoveNeedsConsentAndFollowsItsProgress) {
  // Without a callback the outcome is the same as a refusal: nobody was asked, so nobody agreed.
  enum Consent : T_Qor_UInt8 { kNoCallback, kRefused, kGiven };
  const struct {
    const char* name;
    // Passed to Notify as an event; for the values used here the event and the state it leaves
    // have the same number. It is therefore also the first event each row expects.
    T_Qor_UInt32 eReached;
    Consent eConsent;
    T_Qor_UInt16 usRequestStatus;
    T_Qor_Bool bAccepted;
    // SIP status codes as the new session would report them: 1xx and 202 are progress, 200 is the
    // answer, 486 is busy.
    std::vector<T_Qor_UInt16> progress;
    // A failure is heard as 22 and then as the state before the move, so the held call hears 16,
    // 20, 20, 22, 16. An answer is heard as 21 and then 2, even for a call that was on local hold
    // (15).
    std::vector<T_Qor_UInt32> events;
    T_Qor_UInt32 eLeft;  // the state the call is left in
  } kCases[] = {
      {"no consent callback", 2, kNoCallback, 10, 0, {}, {2}, 2},
      {"the user refuses", 2, kRefused, 10, 0, {}, {2}, 2},
      {"a ringing call", 28, kGiven, 14, 0, {}, {28}, 28},
      {"the target is busy", 2, kGiven, 10, 1, {100, 486}, {2, 20, 22, 2}, 2},
      {"held, accepted, then busy", 16, kGiven, 10, 1, {202, 180, 486}, {16, 20, 20, 22, 16}, 16},
      {"the target answers", 15, kGiven, 10, 1, {100, 200}, {15, 20, 21, 2}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Heard heard;
    T_Qor_MSSessionStateMachine hCall = Incoming();
    ASSERT_EQ(Qor_VoipCallAddEventListener(hCall, Listen, &heard), e_Qor_Status_Success);
    // Read through its address when the move is requested, so it has to live until then.
    T_Qor_UInt8 consent = c.eConsent == kGiven ? 1 : 0;
    if (c.eConsent != kNoCallback) {
      // Captures nothing, so that it converts to a plain function pointer; the answer reaches it
      // through the user data.
      const auto answer = [](T_Qor_UserData u, T_Qor_MSSessionStateMachine, T_Qor_Contact,
                             T_Qor_Contact,
                             T_Qor_UInt8* pbAccept) { *pbAccept = *static_cast<T_Qor_UInt8*>(u); };
      ASSERT_EQ(Qor_VoipCallSetConsentCallback(hCall, answer, &consent), e_Qor_Status_Success);
    }
    {
      qor_voip::CallScope scope(hCall);
      qor_voip::Notify(scope.Call(), c.eReached);
    }
    T_Qor_Contact target = Contact("sip:carol@example.com");
    // Neither 0 nor 1, so a refusal that forgets to write its answer is caught.
    T_Qor_Bool accepted = 9;
    T_Qor_MSTransferProgressFn progress = nullptr;
    // A user's refusal is still a request handled well: status 10 with accepted at 0. The ringing
    // call has consent, so its 14 comes from the state alone.
    EXPECT_EQ(
        Qor_StatusCode(hCall->m_fpOnMoveRequest(hCall, remote_, target, 1, &accepted, &progress)),
        c.usRequestStatus);
    // The test gives up its own hold on the target before any progress arrives, so the reports
    // below have to work without it.
    Qor_ContactProviderReleaseContact(provider_, &target);
    EXPECT_EQ(accepted, c.bAccepted);
    // The progress function is handed out exactly when the move is accepted. Rows that are refused
    // list no progress, so the null pointer is never called.
    EXPECT_EQ(progress != nullptr, c.bAccepted != 0);
    for (T_Qor_UInt16 status : c.progress) progress(hCall, status, nullptr);
    EXPECT_EQ(heard.events, c.events);
    EXPECT_EQ(State(hCall), c.eLeft);
    SessionEnds(hCall, e_Qor_MSEndReasonKind1);
  }
  EXPECT_EQ(qor_voip::CountCalls(), 0u);
}

// A listener that was told of a transfer or a redial wait is told how it came out before it hears
// of the end. TransferFailed alone would take the call back to ringing, so the event 3 after it is
// what closes the call; after RedialFailed the 3 still comes, although that event already leaves
// state 3.
TEST_F(CallRecord, AnEndDuringATransferOrARedialWaitClosesItFirst) {
  for (T_Qor_UInt32 eOpen :
       {e_Ims_ServiceEvent_Transferring, e_Ims_ServiceEvent_WaitingForRedial}) {
    SCOPED_TRACE(Qor_VoipCallEventName(eOpen));
    Heard heard;
    T_Qor_MSSessionStateMachine hCall = Incoming();
    ASSERT_EQ(Qor_VoipCallAddEventListener(hCall, Listen, &heard), e_Qor_Status_Success);
    ASSERT_EQ(qor_voip::OnRemoteRinging(hCall), e_Qor_Status_Success);
    {
      qor_voip::CallScope scope(hCall);
      qor_voip::Notify(scope.Call(), eOpen);
    }
    SessionEnds(hCall, e_Qor_MSEndReasonKind1);
    const T_Qor_UInt32 closing = eOpen == e_Ims_ServiceEvent_Transferring
                                     ? e_Ims_ServiceEvent_TransferFailed
                                     : e_Ims_ServiceEvent_RedialFailed;
    EXPECT_EQ(heard.events, (std::vector<T_Qor_UInt32>{28, eOpen, closing, 3}));
  }
}

// Once ended, the handle reaches nothing: the record is gone, and every
// operation answers 24 without reading it (ASan watches).
TEST_F(CallRecord, AnEndedCallsHandleReachesNothing) {
  T_Qor_MSSessionStateMachine hCall = Incoming();
  T_Qor_UInt32 reason = 7;
  // 11 means that the call is live but has no end reason yet, as against 24 for a call that is
  // gone.
  EXPECT_EQ(Qor_StatusCode(Qor_VoipCallGetTerminationReason(hCall, &reason)), 11);
  SessionEnds(hCall, e_Qor_MSEndReasonKind1);
  T_Qor_UInt32 state = 0;
  Heard heard;
  EXPECT_EQ(Qor_StatusCode(Qor_VoipCallGetState(hCall, &state)), 24);
  EXPECT_EQ(Qor_StatusCode(Qor_VoipCallGetTerminationReason(hCall, &reason)), 24);
  EXPECT_EQ(Qor_StatusCode(Qor_VoipCallAddEventListener(hCall, Listen, &heard)), 24);
  // The null callback makes no difference here: the dead handle decides the answer.
  EXPECT_EQ(Qor_StatusCode(Qor_VoipCallSetConsentCallback(hCall, nullptr, nullptr)), 24);
  EXPECT_EQ(Qor_StatusCode(qor_voip::OnRemoteRinging(hCall)), 24);
  EXPECT_EQ(Qor_StatusCode(qor_voip::OnStart(hCall)), 24);
  // A null handle is told apart from an ended one: 12 instead of 24.
  EXPECT_EQ(Qor_StatusCode(Qor_VoipCallGetState(nullptr, &state)), 12);
  EXPECT_EQ(qor_voip::CountCalls(), 0u);
  EXPECT_TRUE(heard.events.empty());
}

// A listener that hangs up from inside its own event: the report goes on
// on a record that stays until the outermost entry leaves it.
void HangUpOnRinging(T_Qor_UserData u, T_Qor_MSSessionStateMachine hCall, T_Qor_UInt32 eEvent) {
  Listen(u, hCall, eEvent);
  // The end below reports its own event to this same listener while the ringing is still being
  // reported. Without this check that nested event would try to end the call once more.
  if (eEvent == e_Ims_ServiceEvent_RemoteRinging) {
    EXPECT_EQ(
        Qor_MSSessionStateMachineEnd(&hCall, hCall->m_hSession, e_Qor_MSEndReasonBusy, 0, nullptr),
        e_Qor_Status_Success);
  }
}

TEST_F(CallRecord, AListenerMayEndTheCallItIsHearing) {
  Heard first, second;
  T_Qor_MSSessionStateMachine hCall = Incoming();
  ASSERT_EQ(Qor_VoipCallAddEventListener(hCall, HangUpOnRinging, &first), e_Qor_Status_Success);
  ASSERT_EQ(Qor_VoipCallAddEventListener(hCall, Listen, &second), e_Qor_Status_Success);
  // The ringing reports success although the call ended while it was being reported.
  EXPECT_EQ(qor_voip::OnRemoteRinging(hCall), e_Qor_Status_Success);
  // The end's report reached both before the ringing's got to the second.
  EXPECT_EQ(first.events, (std::vector<T_Qor_UInt32>{28, 7}));
  // The second listener hears the ringing after the end, so a listener must not take the last
  // event it heard for the call's state.
  EXPECT_EQ(second.events, (std::vector<T_Qor_UInt32>{7, 28}));
  // The record went when OnRemoteRinging, the outermost entry, returned.
  EXPECT_EQ(qor_voip::CountCalls(), 0u);
  T_Qor_UInt32 state = 0;
  EXPECT_EQ(Qor_StatusCode(Qor_VoipCallGetState(hCall, &state)), 24);
}

// The session tells the call of its media, medium by medium; a call that
// loses its only medium ends: a cancel before it connected, a hang-up after.
TEST_F(CallRecord, LosingTheMediumEndsTheCall) {
  const struct {
    const char* name;
    T_Qor_UInt32 eReached;  // the state the call is in
    // The session's own index for the medium, not the call's slot.
    T_Qor_UInt8 ucMediaIndex;
    T_Qor_UInt16 usStatus;
    std::vector<T_Qor_UInt32> events;
  } kCases[] = {
      {"removed while ringing", e_Ims_ServiceEvent_RemoteRinging, 0, 10, {28, 4}},
      {"removed once connected", e_Ims_ServiceEvent_Connected, 0, 10, {2, 3}},
      {"removed on hold", e_Ims_ServiceEvent_RemoteHold, 0, 10, {16, 3}},
      {"another medium, not the call's", e_Ims_ServiceEvent_Connected, 7, 29, {2}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Heard heard;
    T_Qor_MSSessionStateMachine hCall = Incoming();
    ASSERT_EQ(Qor_VoipCallAddEventListener(hCall, Listen, &heard), e_Qor_Status_Success);
    // Written straight into the record, so the test needs no negotiation to give the call a
    // medium.
    hCall->m_stSlots.aucIndex[3] = 0;  // the session's medium 0 in the call's slot 3
    {
      qor_voip::CallScope scope(hCall);
      qor_voip::Notify(scope.Call(), c.eReached);
    }
    // The session hands over the slot of a medium of the call, else its own index.
    const T_Qor_UInt8 aucIndexes[] = {c.ucMediaIndex == 0 ? T_Qor_UInt8{3} : c.ucMediaIndex};
    const T_Qor_Int32 aiEvents[] = {e_Qor_MSServiceEventMediaRemoved};
    T_Qor_Bool handled = 0;
    EXPECT_EQ(Qor_StatusCode(qor_voip::OnServiceEvents(hCall, aucIndexes, aiEvents, 1, 0, nullptr,
                                                       0, &handled)),
              c.usStatus);
    EXPECT_EQ(heard.events, c.events);
    // Only the row with the foreign medium leaves its call alive; the others have ended
    // themselves, and their handles must not be used again.
    if (heard.events.size() == 1) SessionEnds(hCall, e_Qor_MSEndReasonKind1);
  }
  EXPECT_EQ(qor_voip::CountCalls(), 0u);
}

TEST_F(CallRecord, FourListenersAtMost) {
  T_Qor_MSSessionStateMachine hCall = Incoming();
  // One function is registered with different user data each time, and each registration takes a
  // place of its own.
  Heard heard[5];
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(Qor_VoipCallAddEventListener(hCall, Listen, &heard[i]), e_Qor_Status_Success);
  }
  // The refusal is 45, and the start below shows that it left the four earlier listeners in place
  // and did not let the fifth in.
  EXPECT_EQ(Qor_StatusCode(Qor_VoipCallAddEventListener(hCall, Listen, &heard[4])), 45);
  ASSERT_EQ(qor_voip::OnStart(hCall), e_Qor_Status_Success);
  for (int i = 0; i < 4; i++) EXPECT_EQ(heard[i].events, std::vector<T_Qor_UInt32>{1});
  EXPECT_TRUE(heard[4].events.empty());
  SessionEnds(hCall, e_Qor_MSEndReasonKind1);
}

// One call is placed at a time; an incoming one still comes in.
TEST_F(CallRecord, ASecondOutgoingCallIsRefusedAnIncomingOneIsNot) {
  // All zero: no codec list of its own and no telephone-event.
  T_Qor_VoipCallParams params{};
  T_Qor_MSSessionStateMachine hFirst = nullptr, hSecond = nullptr;
  ASSERT_EQ(Outgoing(params, &hFirst), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StatusCode(Outgoing(params, &hSecond)), 75);
  // A refused creation leaves the caller's handle null.
  EXPECT_EQ(hSecond, nullptr);
  T_Qor_MSSessionStateMachine hIncoming = Incoming();
  EXPECT_NE(hIncoming, nullptr);
  SessionEnds(hFirst, e_Qor_MSEndReasonKind1);
  SessionEnds(hIncoming, e_Qor_MSEndReasonKind1);
  // The limit counts live calls, so a new one may be placed as soon as the first has ended.
  EXPECT_EQ(Outgoing(params, &hSecond), e_Qor_Status_Success);
  SessionEnds(hSecond, e_Qor_MSEndReasonKind1);
}

TEST_F(CallRecord, AnOutgoingCallsCodecList) {
  // The second 2 is dropped and the order kept, giving 2, 1, 3.
  const T_Qor_UInt8 kRepeated[] = {2, 1, 2, 3};
  // Neither 12 nor 11 is in the codec set. 12 stays because it comes first, 11 goes, and
  // telephone-event (16) is added last, giving 12, 1, 16.
  const T_Qor_UInt8 kUnknownFirst[] = {12, 1, 11};
  // Dropping the unknown 11 would leave four types, which would fit, yet the list is refused: the
  // length is checked as given.
  const T_Qor_UInt8 kTooLong[] = {1, 2, 3, 4, 11};  // the set holds four types
  const struct {
    const char* name;
    T_Qor_UInt8 bOwn;
    const T_Qor_UInt8* pTypes;
    T_Qor_UInt8 ucCount;
    T_Qor_UInt8 bTelephoneEvent;
    T_Qor_UInt16 usStatus;
    std::vector<int> codecs;
  } kCases[] = {
      {"the codec set's preference", 0, nullptr, 0, 0, 10, {2, 1, 3, 4}},
      {"preference and telephone-event", 0, nullptr, 0, 1, 10, {2, 1, 3, 4, 16}},
      {"a repeated type kept once", 1, kRepeated, 4, 0, 10, {2, 1, 3}},
      {"the first as given, unknown ones dropped", 1, kUnknownFirst, 3, 1, 10, {12, 1, 16}},
      {"longer than the codec set", 1, kTooLong, 5, 0, 20, {}},
      {"a count without a list", 1, nullptr, 2, 0, 18, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    T_Qor_VoipCallParams params{};
    params.m_bCodecListSet = c.bOwn;
    params.m_pucCodecTypes = c.pTypes;
    params.m_ucCodecCount = c.ucCount;
    params.m_bTelephoneEvent = c.bTelephoneEvent;
    T_Qor_MSSessionStateMachine hCall = nullptr;
    EXPECT_EQ(Qor_StatusCode(Outgoing(params, &hCall)), c.usStatus);
    // Two rows are refused, and neither may leave a record behind.
    if (hCall == nullptr) {
      EXPECT_EQ(qor_voip::CountCalls(), 0u) << "a refused call stayed";
      continue;
    }
    EXPECT_EQ(Codecs(hCall), c.codecs);
    // Needed before the next row: only one outgoing call may live at a time, and the next would be
    // refused with 75.
    SessionEnds(hCall, e_Qor_MSEndReasonKind1);
  }
}

// Each creation breaks one argument only, so the status tells which check answered: 18 for a
// missing place to put the handle, 12 for a missing codec set, session or parameters.
TEST_F(CallRecord, CreationChecksItsArguments) {
  T_Qor_VoipCallParams params{};
  T_Qor_MSSessionStateMachine hCall = nullptr;
  EXPECT_EQ(Qor_StatusCode(
                Qor_VoipCallCreateOutgoing(avm_, Session(), remote_, local_, &params, nullptr)),
            18);
  EXPECT_EQ(Qor_StatusCode(
                Qor_VoipCallCreateOutgoing(nullptr, Session(), remote_, local_, &params, &hCall)),
            12);
  EXPECT_EQ(
      Qor_StatusCode(Qor_VoipCallCreateOutgoing(avm_, nullptr, remote_, local_, &params, &hCall)),
      12);
  EXPECT_EQ(
      Qor_StatusCode(Qor_VoipCallCreateOutgoing(avm_, Session(), remote_, local_, nullptr, &hCall)),
      12);
  EXPECT_EQ(Qor_StatusCode(Qor_VoipCallCreateIncoming(avm_, nullptr, remote_, local_, &hCall)), 12);
  EXPECT_EQ(Qor_StatusCode(Qor_VoipCallCreateIncoming(avm_, Session(), remote_, local_, nullptr)),
            18);
  EXPECT_EQ(qor_voip::CountCalls(), 0u);
}

}  // namespace

namespace {

TEST(CallDirections, WhatTheNegotiatedDirectionsMean) {
  // Each side's direction is given from its own view, so a matching pair is a mirror: local
  // send-only goes with remote receive-only.
  constexpr T_Qor_UInt32 kSendOnly = 1, kRecvOnly = 2, kSendRecv = 3, kInactive = 4;
  const struct {
    // The state matters when both sides are inactive, which does not say who holds: a call on
    // local hold (15) stays so, and the connected one (2) is taken as held by the peer. Pairs that
    // do not mirror each other, or that lack a remote direction, mean nothing and give Invalid.
    T_Qor_UInt32 eLocal, eRemote, eState, eEvent;
  } kCases[] = {
      {kSendRecv, kSendRecv, 1, e_Ims_ServiceEvent_Connected},
      {kSendOnly, kRecvOnly, 2, e_Ims_ServiceEvent_LocalHold},
      {kRecvOnly, kSendOnly, 2, e_Ims_ServiceEvent_RemoteHold},
      {kInactive, kInactive, 2, e_Ims_ServiceEvent_RemoteHold},
      {kInactive, kInactive, 15, e_Ims_ServiceEvent_LocalHold},
      {kInactive, kInactive, 16, e_Ims_ServiceEvent_RemoteHold},
      {kSendRecv, kRecvOnly, 2, e_Ims_ServiceEvent_Invalid},
      {kSendRecv, 0, 1, e_Ims_ServiceEvent_Invalid},
      {kRecvOnly, kRecvOnly, 2, e_Ims_ServiceEvent_Invalid},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(qor_voip::DirectionsMean(c.eLocal, c.eRemote, c.eState), c.eEvent)
        << c.eLocal << "/" << c.eRemote << " in state " << c.eState;
  }
}

}  // namespace

namespace {

// Every (local, remote) pair of directions an answer may leave: which ones
// a hold and a resume accept (any other ends the call).
TEST(HoldAndResume, WhichAnswersFitTheRequest) {
  constexpr T_Qor_UInt32 kSendOnly = 1, kRecvOnly = 2, kSendRecv = 3, kInactive = 4;
  // Complete lists: a pair missing here must be refused. 1/2 and 2/1 are in both sets, 4/4 fits
  // only a hold, and 3/3 only a resume.
  const std::set<std::pair<T_Qor_UInt32, T_Qor_UInt32>> kHold = {
      {kSendOnly, kInactive}, {kSendOnly, kRecvOnly}, {kRecvOnly, kSendOnly}, {kInactive, kInactive}};
  const std::set<std::pair<T_Qor_UInt32, T_Qor_UInt32>> kResume = {
      {kSendOnly, kSendRecv}, {kRecvOnly, kSendRecv}, {kSendRecv, kSendRecv},
      {kInactive, kSendRecv}, {kRecvOnly, kSendOnly}, {kSendOnly, kRecvOnly}};
  // Walks all 16 pairs, so a pair wrongly accepted fails as surely as one wrongly refused.
  for (T_Qor_UInt32 local = 1; local <= 4; local++) {
    for (T_Qor_UInt32 remote = 1; remote <= 4; remote++) {
      EXPECT_EQ(qor_voip::HoldFits(local, remote), kHold.count({local, remote}) == 1)
          << "hold answered " << local << "/" << remote;
      EXPECT_EQ(qor_voip::ResumeFits(local, remote), kResume.count({local, remote}) == 1)
          << "resume answered " << local << "/" << remote;
    }
  }
}

// A hold retried while a device is missing: the first wait 500 to 2499 ms
// (random), each later one twice the last.
TEST(HoldAndResume, RetryWaitsDoubleFromAFirstRandomOne) {
  std::set<T_Qor_UInt32> firsts;
  for (int i = 0; i < 400; i++) {
    // Zero stands for no wait so far and asks for the random first one; any wait drawn is then
    // passed back in to be doubled, as 500 gives 1000 and 2499 gives 4998.
    const T_Qor_UInt32 first = qor_voip::NextRetryMs(0);
    EXPECT_GE(first, 500u);
    EXPECT_LE(first, 2499u);
    firsts.insert(first);
    EXPECT_EQ(qor_voip::NextRetryMs(first), 2 * first);
  }
  // An even draw of 400 from the 2000 possible values gives about 360 different ones, so 100
  // leaves ample room against a chance failure.
  EXPECT_GT(firsts.size(), 100u) << "the first wait is drawn, not fixed";
}

}  // namespace
