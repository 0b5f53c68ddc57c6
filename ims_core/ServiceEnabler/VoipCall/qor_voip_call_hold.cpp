// Hold and resume: our side of every medium changes direction and the
// session sends the change as a new offer. The peer's answer comes back
// through the change handler, which runs the completion the request left;
// the events follow from the negotiated directions when the media is
// applied. A hold the call makes itself because a device was taken away
// is tried again, later each time, when the peer is busy with a change of
// its own.
#include "qor_random.h"
#include "qor_voip_call_private.h"

namespace qor_voip {
namespace {

constexpr T_Qor_UInt32 kRetryFirstMinMs = 500;
constexpr T_Qor_UInt32 kRetryFirstSpanMs = 2000;
constexpr T_Qor_UInt32 kRetryGiveUpMs = 16000;

struct Turn {
  T_Qor_UInt32 eFrom, eTo;
};
// Hold keeps what we receive from the peer; resume takes it back.
constexpr Turn kHoldTurns[] = {{e_Qor_MediaDirection_RecvOnly, e_Qor_MediaDirection_Inactive},
                               {e_Qor_MediaDirection_SendRecv, e_Qor_MediaDirection_SendOnly}};
constexpr Turn kResumeTurns[] = {{e_Qor_MediaDirection_SendOnly, e_Qor_MediaDirection_SendRecv},
                                 {e_Qor_MediaDirection_Inactive, e_Qor_MediaDirection_RecvOnly}};

template <size_t N>
bool Turned(const Turn (&turns)[N], T_Qor_UInt32* peDirection) {
  for (const Turn& turn : turns) {
    if (turn.eFrom != *peDirection) continue;
    *peDirection = turn.eTo;
    return true;
  }
  return false;
}

// The used slots' descriptions, read anew, each turned; 11 for a medium in
// a direction the request does not turn.
class TurnedMedia {
 public:
  ~TurnedMedia() {
    for (T_Qor_UInt32 i = 0; i < m_uiCount; i++)
      Qor_SessionManagerFreeMediaDescription(&m_apDescriptions[i]);
  }
  template <size_t N>
  T_Qor_Status Read(T_Qor_VoipCall hCall, const Turn (&turns)[N]) {
    for (T_Qor_UInt8 i = kQorMSSlotCount; i-- > 0;) {
      if (!SlotUsed(hCall, i)) continue;
      T_Qor_MediaDescription** ppDescription = &m_apDescriptions[m_uiCount];
      T_Qor_Status status = ReadDescription(hCall, i, ppDescription);
      if (Qor_IsFailure(status)) return status;
      m_aucSlots[m_uiCount++] = i;
      if (!Turned(turns, &(*ppDescription)->eLocalDirection)) return e_Qor_Status_UnknownFailure;
    }
    return m_uiCount > 0 ? T_Qor_Status{e_Qor_Status_Success}
                         : T_Qor_Status{e_Qor_Status_UnknownFailure};
  }
  T_Qor_Status Send(T_Qor_VoipCall hCall, SessionOpFn fnDone, SessionOpFn fnFailed) const {
    return SendChange(hCall, m_uiCount, m_apDescriptions, m_aucSlots, fnDone, fnFailed);
  }

 private:
  T_Qor_MediaDescription* m_apDescriptions[kQorMSSlotCount] = {};
  T_Qor_UInt8 m_aucSlots[kQorMSSlotCount] = {};
  T_Qor_UInt32 m_uiCount = 0;
};

// Whether every used slot's negotiated (local, remote) pair is one of these.
template <typename Fits>
bool AllFit(const T_Qor_VoipCall hCall, Fits fits) {
  for (T_Qor_UInt8 i = 0; i < kQorMSSlotCount; i++) {
    const T_Qor_MediaDescription* d = hCall->m_astSlots[i].pDesc;
    if (SlotUsed(hCall, i) && (d == nullptr || !fits(d->eLocalDirection, d->eRemoteDirection)))
      return false;
  }
  return true;
}

// An answer that does not match what we asked for leaves the two sides
// disagreeing about the call: it ends.
// A call moving to another session has left the one the answer came in
// (its hold before the move): there is nothing of it to judge.
template <typename Fits>
void Answered(T_Qor_VoipCall hCall, Fits fits) {
  if (Moving(hCall)) return;
  RereadDescriptions(hCall);
  if (!AllFit(hCall, fits)) return End(hCall, e_Qor_MSEndReasonFailed);
  ReapplyAfterChange(hCall);
}

void HoldAnswered(T_Qor_VoipCall hCall) {
  ReleaseHoldRetry(hCall);
  Answered(hCall, HoldFits);
}

void ResumeAnswered(T_Qor_VoipCall hCall) {
  hCall->m_bPlaybackWaiting = 0;
  hCall->m_bCaptureWaiting = 0;
  Answered(hCall, ResumeFits);
}

// The peer no longer knows the call: it ends. Otherwise the call stays as
// it was and the user hears of the refusal.
void Refused(T_Qor_VoipCall hCall, T_Qor_UInt32 eEvent) {
  if (hCall->m_usLastStatus == kNotReachable) return End(hCall, e_Qor_MSEndReasonKind6);
  Notify(hCall, eEvent);
  ReapplyAfterChange(hCall);
}

void RetryTick(T_Qor_UserData pUser, T_Qor_Status) {
  CallScope scope(static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(pUser)));
  T_Qor_VoipCall hCall = scope.Call();
  if (hCall == nullptr || hCall->m_bEnded != 0) return;
  hCall->m_bHoldRetryDue = 0;
  const bool bHeld = hCall->m_eState == e_Ims_ServiceEvent_LocalHold ||
                     hCall->m_eState == e_Ims_ServiceEvent_RemoteHold;
  if (bHeld || (hCall->m_bPlaybackWaiting == 0 && hCall->m_bCaptureWaiting == 0)) return;
  const T_Qor_Status status = Hold(hCall);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnHold, status);
}

// A hold the call needs while a device is gone waits out the peer's own
// change (491) or its moment of unavailability (480), up to a limit.
bool RetryHold(T_Qor_VoipCall hCall) {
  const bool bWaiting = hCall->m_bPlaybackWaiting != 0 || hCall->m_bCaptureWaiting != 0;
  if (!bWaiting || (hCall->m_usLastStatus != 491 && hCall->m_usLastStatus != 480)) return false;
  hCall->m_uiHoldRetryMs = NextRetryMs(hCall->m_uiHoldRetryMs);
  T_Qor_Status status = e_Qor_Status_UnknownFailure;
  if (hCall->m_uiHoldRetryMs < kRetryGiveUpMs) {
    status = hCall->m_hHoldRetryTimer != nullptr ? T_Qor_Status{e_Qor_Status_Success}
                                                 : Qor_TimerCreate(&hCall->m_hHoldRetryTimer);
    if (Qor_IsSuccess(status)) {
      status = Qor_TimerStart(hCall->m_hHoldRetryTimer, RetryTick, TapUser(hCall),
                              hCall->m_uiHoldRetryMs);
    }
    hCall->m_bHoldRetryDue = Qor_IsSuccess(status) ? 1 : 0;
  }
  if (Qor_IsFailure(status)) End(hCall, e_Qor_MSEndReasonKind6);
  return true;
}

void HoldRefused(T_Qor_VoipCall hCall) {
  if (hCall->m_usLastStatus != kNotReachable && RetryHold(hCall)) return;
  Refused(hCall, e_Ims_ServiceEvent_HoldFailed);
}

void ResumeRefused(T_Qor_VoipCall hCall) { Refused(hCall, e_Ims_ServiceEvent_ResumeFailed); }

template <size_t N>
T_Qor_Status SendTurned(T_Qor_VoipCall hCall, const Turn (&turns)[N], SessionOpFn fnDone,
                        SessionOpFn fnFailed) {
  if (ChangePending(hCall)) return e_Qor_Status_UnknownFailure;
  TurnedMedia media;
  T_Qor_Status status = media.Read(hCall, turns);
  if (Qor_IsSuccess(status)) status = media.Send(hCall, fnDone, fnFailed);
  return status;
}

}  // namespace

bool HoldFits(T_Qor_UInt32 eLocal, T_Qor_UInt32 eRemote) {
  const auto is = [&](T_Qor_UInt32 l, T_Qor_UInt32 r) { return eLocal == l && eRemote == r; };
  return is(e_Qor_MediaDirection_SendOnly, e_Qor_MediaDirection_Inactive) ||
         is(e_Qor_MediaDirection_SendOnly, e_Qor_MediaDirection_RecvOnly) ||
         is(e_Qor_MediaDirection_RecvOnly, e_Qor_MediaDirection_SendOnly) ||
         is(e_Qor_MediaDirection_Inactive, e_Qor_MediaDirection_Inactive);
}

bool ResumeFits(T_Qor_UInt32 eLocal, T_Qor_UInt32 eRemote) {
  return eRemote == e_Qor_MediaDirection_SendRecv ||
         (eRemote == e_Qor_MediaDirection_SendOnly && eLocal == e_Qor_MediaDirection_RecvOnly) ||
         (eRemote == e_Qor_MediaDirection_RecvOnly && eLocal == e_Qor_MediaDirection_SendOnly);
}

T_Qor_UInt32 NextRetryMs(T_Qor_UInt32 uiLastMs) {
  if (uiLastMs != 0) return uiLastMs * 2;
  T_Qor_UInt32 uiRandom = 0;
  if (Qor_IsFailure(Qor_RandomFill(&uiRandom, sizeof(uiRandom)))) uiRandom = 0;
  return kRetryFirstMinMs + uiRandom % kRetryFirstSpanMs;
}

bool ChangePending(const T_Qor_VoipCall hCall) {
  return hCall->m_ePendingOp != kOpNone || hCall->m_fnSessionOpDone != nullptr ||
         hCall->m_fnSessionOpFailed != nullptr;
}

T_Qor_Status SendChange(T_Qor_VoipCall hCall, T_Qor_UInt32 uiCount,
                        const T_Qor_MediaDescription* const* ppDescriptions,
                        const T_Qor_UInt8* pucSlots, SessionOpFn fnDone, SessionOpFn fnFailed) {
  if (ChangePending(hCall)) return e_Qor_Status_UnknownFailure;
  // Installed first: the answer may come before the request returns.
  hCall->m_fnSessionOpDone = fnDone;
  hCall->m_fnSessionOpFailed = fnFailed;
  const T_Qor_Status status =
      Qor_MSSessionStateMachineModifyMedia(hCall->m_hCall, uiCount, ppDescriptions, pucSlots);
  if (Qor_IsFailure(status) && hCall->m_fnSessionOpDone == fnDone) {
    hCall->m_fnSessionOpDone = nullptr;
    hCall->m_fnSessionOpFailed = nullptr;
  }
  return status;
}

void CompleteChange(T_Qor_VoipCall hCall, bool bDone) {
  const SessionOpFn fn = bDone ? hCall->m_fnSessionOpDone : hCall->m_fnSessionOpFailed;
  hCall->m_fnSessionOpDone = nullptr;
  hCall->m_fnSessionOpFailed = nullptr;
  if (fn != nullptr) fn(hCall);
}

void ReapplyAfterChange(T_Qor_VoipCall hCall) {
  if (hCall->m_bEnded != 0) return;
  RereadDescriptions(hCall);
  const T_Qor_Status status = ApplyMedia(hCall);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnApply, status);
}

T_Qor_Status Hold(T_Qor_VoipCall hCall) {
  const T_Qor_Status status = SendTurned(hCall, kHoldTurns, HoldAnswered, HoldRefused);
  if (Qor_IsSuccess(status) && hCall->m_hMedia != nullptr) ReapplyAfterChange(hCall);
  return status;
}

T_Qor_Status Resume(T_Qor_VoipCall hCall) {
  return SendTurned(hCall, kResumeTurns, ResumeAnswered, ResumeRefused);
}

namespace {

void ResumeTick(T_Qor_UserData pUser, T_Qor_Status) {
  CallScope scope(static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(pUser)));
  T_Qor_VoipCall hCall = scope.Call();
  if (hCall == nullptr || hCall->m_bEnded != 0 || hCall->m_eState != e_Ims_ServiceEvent_Connected)
    return;
  const T_Qor_Status status = Resume(hCall);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnResume, status);
}

}  // namespace

T_Qor_Status ResumeSoon(T_Qor_VoipCall hCall) {
  const T_Qor_Status status = hCall->m_hResumeTimer != nullptr
                                  ? T_Qor_Status{e_Qor_Status_Success}
                                  : Qor_TimerCreate(&hCall->m_hResumeTimer);
  return Qor_IsSuccess(status)
             ? Qor_TimerStart(hCall->m_hResumeTimer, ResumeTick, TapUser(hCall), kQorTimerAsap)
             : status;
}

void ReleaseHoldRetry(T_Qor_VoipCall hCall) {
  Qor_TimerDestroy(&hCall->m_hHoldRetryTimer);
  hCall->m_bHoldRetryDue = 0;
}

namespace {

void ResumeOnceHeld(T_Qor_VoipCall hCall) {
  ReleaseHoldRetry(hCall);
  if (hCall->m_eState != e_Ims_ServiceEvent_Connected) return;
  const T_Qor_Status status = ResumeSoon(hCall);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnResume, status);
}

}  // namespace

void ResumeWhenHoldAnswered(T_Qor_VoipCall hCall) {
  hCall->m_fnSessionOpDone = ResumeOnceHeld;
  hCall->m_fnSessionOpFailed = ReapplyAfterChange;
}

}  // namespace qor_voip

T_Qor_Status Qor_VoipCallHold(T_Qor_MSSessionStateMachine hCall) {
  qor_voip::CallScope scope(hCall);
  if (scope.Call() == nullptr) return QOR_FAIL(qor_voip::kModule, qor_voip::fnHold, scope.Status());
  const T_Qor_Status status = qor_voip::Hold(scope.Call());
  return Qor_IsSuccess(status) ? status : QOR_FAIL(qor_voip::kModule, qor_voip::fnHold, status);
}

T_Qor_Status Qor_VoipCallResume(T_Qor_MSSessionStateMachine hCall) {
  qor_voip::CallScope scope(hCall);
  if (scope.Call() == nullptr) {
    return QOR_FAIL(qor_voip::kModule, qor_voip::fnResume, scope.Status());
  }
  const T_Qor_Status status = qor_voip::Resume(scope.Call());
  return Qor_IsSuccess(status) ? status : QOR_FAIL(qor_voip::kModule, qor_voip::fnResume, status);
}
