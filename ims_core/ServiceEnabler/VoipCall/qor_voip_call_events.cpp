// Call events: the report to the listeners with the state change each
// event makes, and the service API's listener and callback operations.
#include "qor_voip_call_private.h"

namespace qor_voip {
namespace {

// Drives the call's state from its events. Notify tells the listeners, traces the event's name,
// then lets StateAfter look up the next state and stores it. Names and effects are two tables
// indexed by the event code, and the states are codes from the same numbering, so a state can be
// compared with an event directly. The functions below Notify fill the listener and callback
// places that the call uses, and read back its state and how it ended.
constexpr const char* kEventNames[] = {"Invalid",
                                       "Created",
                                       "Connected",
                                       "Disconnected",
                                       "RemoteCancel",
                                       "RemoteUserNotReachable",
                                       "RemoteUserReject",
                                       "RemoteUserBusy",
                                       "RemoteServiceNotAvailableNow",
                                       "Service Forbidden",
                                       "Service Creation Error",
                                       "NetworkNotAvailable",
                                       "SessionTimeOut",
                                       "UserDeRegistered",
                                       "Destroyed",
                                       "LocalHold",
                                       "RemoteHold",
                                       "Resumed",
                                       "HoldFailed",
                                       "ResumeFailed",
                                       "Transferring",
                                       "Transferred",
                                       "TransferFailed",
                                       "WaitingForRedial",
                                       "Redialing",
                                       "RedialFailed",
                                       "Forwarded",
                                       "Suspended",
                                       "RemoteRinging"};
constexpr T_Qor_UInt32 kEventCount = sizeof(kEventNames) / sizeof(kEventNames[0]);

// What an event does to the state.
enum Effect : T_Qor_UInt8 {
  kKeep,     // unchanged
  kOwn,      // the event's own code
  kCreated,  // 1
  kLive,     // 2
  kEnded,    // 3
  kSave,     // the state is saved, then the event's code
  kRestore,  // back to the saved state
};
// One entry for each name above, in the same order: entry 17, "Resumed", is kLive and entry 22,
// "TransferFailed", is kRestore. A new event needs its place in both tables. An entry forgotten at
// the end would still compile and become kKeep, the enumerator with value 0.
constexpr Effect kEffects[kEventCount] = {
    kKeep,  kCreated, kLive,    kEnded, kEnded,   kEnded, kEnded, kEnded, kEnded, kEnded,
    kEnded, kEnded,   kEnded,   kEnded, kOwn,     kOwn,   kOwn,   kLive,  kKeep,  kKeep,
    kSave,  kEnded,   kRestore, kOwn,   kCreated, kEnded, kKeep,  kOwn,   kOwn};

}  // namespace

// Computes the next state without touching the call. False means that there is none, either
// because the event keeps the state or because its code is out of range, and *peNext is then left
// alone. "RemoteUserBusy" and "Transferred" both give Disconnected, so the state alone does not
// tell why a call ended.
bool StateAfter(T_Qor_UInt32 eEvent, T_Qor_UInt32 eSavedState, T_Qor_UInt32* peNext) {
  if (eEvent >= kEventCount) return false;
  switch (kEffects[eEvent]) {
    case kOwn:
    case kSave: *peNext = eEvent; return true;
    case kCreated: *peNext = e_Ims_ServiceEvent_Created; return true;
    case kLive: *peNext = e_Ims_ServiceEvent_Connected; return true;
    case kEnded: *peNext = e_Ims_ServiceEvent_Disconnected; return true;
    case kRestore: *peNext = eSavedState; return true;
    case kKeep: break;
  }
  return false;
}

// Listeners run in slot order and before the state changes, so m_eState still holds the previous
// state while they are called. They also hear events that change nothing.
T_Qor_Status Notify(T_Qor_VoipCall hCall, T_Qor_UInt32 eEvent) {
  for (T_Qor_UInt32 i = 0; i < kListenerCount; i++) {
    if (hCall->m_afnListeners[i] != nullptr) {
      hCall->m_afnListeners[i](hCall->m_apListenerUserData[i], hCall->m_hCall, eEvent);
    }
  }
  Qor_TraceMessageAscii(4, kModule, __LINE__, fnNotify, 1, Qor_VoipCallEventName(eEvent));
  T_Qor_UInt32 eNext = 0;
  if (!StateAfter(eEvent, hCall->m_eSavedState, &eNext)) {
    // "HoldFailed" and the like leave the state; an unknown code is refused.
    const bool known = eEvent != e_Ims_ServiceEvent_Invalid && eEvent < kEventCount &&
                       eEvent != e_Ims_ServiceEvent_HoldFailed;
    return known ? T_Qor_Status{e_Qor_Status_Success}
                 : QOR_FAIL(kModule, fnNotify, e_Qor_Status_UnknownFailure);
  }
  // A transfer reported again (its progress) keeps the state from before the first.
  if (kEffects[eEvent] == kSave && hCall->m_eState != e_Ims_ServiceEvent_Transferring) {
    hCall->m_eSavedState = hCall->m_eState;
  }
  hCall->m_eState = eNext;
  return e_Qor_Status_Success;
}

}  // namespace qor_voip

using qor_voip::CallScope;
using qor_voip::kModule;

// An out-of-range code yields "Invalid", so Notify can trace a code before StateAfter has checked
// it.
const char* Qor_VoipCallEventName(T_Qor_UInt32 eEvent) {
  return eEvent < qor_voip::kEventCount ? qor_voip::kEventNames[eEvent] : qor_voip::kEventNames[0];
}

// Takes the first empty slot. The same function added twice is called twice for each event, and a
// null function succeeds but leaves the slot empty. When all slots are taken the answer is
// SizeLimitation.
T_Qor_Status Qor_VoipCallAddEventListener(T_Qor_MSSessionStateMachine hCall,
                                          T_Qor_VoipCallListener fnListener,
                                          T_Qor_UserData pUserData) {
  CallScope scope(hCall);
  if (scope.Call() == nullptr) return QOR_FAIL(kModule, qor_voip::fnListener, scope.Status());
  T_Qor_VoipCall hThis = scope.Call();
  for (T_Qor_UInt32 i = 0; i < qor_voip::kListenerCount; i++) {
    if (hThis->m_afnListeners[i] != nullptr) continue;
    hThis->m_afnListeners[i] = fnListener;
    hThis->m_apListenerUserData[i] = pUserData;
    return e_Qor_Status_Success;
  }
  return QOR_FAIL(kModule, qor_voip::fnListener, e_Qor_Status_SizeLimitation);
}

T_Qor_Status Qor_VoipCallSetMediaControlCallback(T_Qor_MSSessionStateMachine hCall,
                                                 T_Qor_VoipMediaControlResult fnResult,
                                                 T_Qor_UserData pUserData) {
  CallScope scope(hCall);
  if (scope.Call() == nullptr) return QOR_FAIL(kModule, qor_voip::fnListener, scope.Status());
  // There is one place for this callback, so it replaces the one an outgoing call took from its
  // parameters.
  scope.Call()->m_fnMediaControlResult = fnResult;
  scope.Call()->m_pMediaControlUserData = pUserData;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_VoipCallSetConsentCallback(T_Qor_MSSessionStateMachine hCall,
                                            T_Qor_VoipConsent fnConsent, T_Qor_UserData pUserData) {
  CallScope scope(hCall);
  if (scope.Call() == nullptr) return QOR_FAIL(kModule, qor_voip::fnListener, scope.Status());
  scope.Call()->m_fnConsent = fnConsent;
  scope.Call()->m_pConsentUserData = pUserData;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_VoipCallGetState(T_Qor_MSSessionStateMachine hCall, T_Qor_UInt32* peState) {
  if (peState == nullptr) return QOR_FAIL(kModule, qor_voip::fnListener, e_Qor_Status_NullPointer);
  CallScope scope(hCall);
  if (scope.Call() == nullptr) return QOR_FAIL(kModule, qor_voip::fnListener, scope.Status());
  *peState = scope.Call()->m_eState;
  return e_Qor_Status_Success;
}

// OnEnded sets the reason before it notifies the listeners. A reason of 0 is still written to
// *puiReason but comes with a failure status; e_Qor_MSEndReasonOther maps to 0 as well, so the
// failure does not prove that the call is still up.
T_Qor_Status Qor_VoipCallGetTerminationReason(T_Qor_MSSessionStateMachine hCall,
                                              T_Qor_UInt32* puiReason) {
  if (puiReason == nullptr) {
    return QOR_FAIL(kModule, qor_voip::fnTermination, e_Qor_Status_NullPointer);
  }
  CallScope scope(hCall);
  if (scope.Call() == nullptr) return QOR_FAIL(kModule, qor_voip::fnTermination, scope.Status());
  *puiReason = scope.Call()->m_uiTerminationReason;
  return *puiReason != 0 ? T_Qor_Status{e_Qor_Status_Success}
                         : QOR_CATCH(kModule, qor_voip::fnTermination, e_Qor_Status_UnknownFailure);
}

// OnEnded keeps only a final status from 300 to 699: 404 is read back as 404, while 200 becomes 0.
// A call ended through End has 0 too, and unlike the termination reason 0 counts as success here.
T_Qor_Status Qor_VoipCallGetEndStatus(T_Qor_MSSessionStateMachine hCall, T_Qor_UInt16* pusStatus) {
  if (pusStatus == nullptr) {
    return QOR_FAIL(kModule, qor_voip::fnTermination, e_Qor_Status_NullPointer);
  }
  CallScope scope(hCall);
  if (scope.Call() == nullptr) return QOR_FAIL(kModule, qor_voip::fnTermination, scope.Status());
  *pusStatus = scope.Call()->m_usEndStatus;
  return e_Qor_Status_Success;
}
