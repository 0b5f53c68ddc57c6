// DTMF of a call: digits sent in band as telephone events on the payload
// type the remote side offered, paced by the call's telephone-event timer
// at the packet time of the local telephone-event codec.
#include "qor_timer.h"
#include "qor_voip_call_private.h"

namespace qor_voip {
namespace {

constexpr T_Qor_UInt8 kDefaultTePacketMs = 50;
// The packet's buffer: RTP header room, then the 4 payload bytes.
constexpr T_Qor_UInt32 kTeBufferSize = 24;
constexpr T_Qor_UInt32 kTePayloadOffset = 20;

T_Qor_Status Send(T_Qor_VoipCall hCall, const TePackets& packets) {
  T_Qor_Status status = e_Qor_Status_Success;
  for (T_Qor_UInt32 i = 0; i < packets.uiCount && Qor_IsSuccess(status); i++) {
    T_Qor_UInt8 aucBuffer[kTeBufferSize] = {};
    DtmfPayload(packets.a[i], aucBuffer + kTePayloadOffset);
    status = Qor_AvmSendRtpPayload(hCall->m_hMedia, packets.a[i].uiTimestamp, packets.a[i].bMarker,
                                   hCall->m_ucRemoteTePayloadType, kTeBufferSize, kTePayloadOffset,
                                   aucBuffer);
  }
  return status;
}

void Tick(T_Qor_UserData pUser, T_Qor_Status);

T_Qor_Status Arm(T_Qor_VoipCall hCall) {
  if (hCall->m_bDtmfTimerRunning != 0) return e_Qor_Status_Success;
  const T_Qor_Status status =
      Qor_TimerStart(hCall->m_hDtmfTimer, Tick, TapUser(hCall), hCall->m_ucTePacketMs);
  if (Qor_IsSuccess(status)) hCall->m_bDtmfTimerRunning = 1;
  return status;
}

void Tick(T_Qor_UserData pUser, T_Qor_Status) {
  CallScope scope(static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(pUser)));
  T_Qor_VoipCall hCall = scope.Call();
  if (hCall == nullptr || hCall->m_bEnded != 0) return;
  hCall->m_bDtmfTimerRunning = 0;
  T_Qor_UInt32 uiNow = 0;
  if (hCall->m_hMedia == nullptr ||
      Qor_IsFailure(Qor_AvmGetRtpTimestamp(hCall->m_hMedia, &uiNow))) {
    return;
  }
  TePackets packets{};
  DtmfTick(&hCall->m_stDtmf, uiNow, &packets);
  const T_Qor_Status status = Send(hCall, packets);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnDtmf, status);
  // The timer rests once the digit and its ends are through; a tick that
  // found the media's clock where it was (a late frame, a loaded machine)
  // sent nothing, but the held digit goes on.
  if (DtmfTicking(&hCall->m_stDtmf)) Arm(hCall);
}

T_Qor_Status Stop(T_Qor_VoipCall hCall) {
  T_Qor_UInt32 uiNow = 0;
  T_Qor_Status status = hCall->m_hMedia != nullptr ? Qor_AvmGetRtpTimestamp(hCall->m_hMedia, &uiNow)
                                                   : T_Qor_Status{e_Qor_Status_IllegalState};
  TePackets packets{};
  const T_Qor_Status stopped =
      DtmfStop(&hCall->m_stDtmf, Qor_IsSuccess(status) ? uiNow : 0, &packets);
  if (Qor_IsFailure(stopped)) return stopped;
  if (Qor_IsSuccess(status)) status = Send(hCall, packets);
  if (Qor_IsSuccess(status)) status = Arm(hCall);
  return status;
}

}  // namespace

void TelephoneEventDetails(T_Qor_VoipCall hCall) {
  hCall->m_bRemoteTe = 0;
  hCall->m_ucRemoteTePayloadType = kNone;
  hCall->m_ucTePacketMs = kDefaultTePacketMs;
  for (T_Qor_UInt8 i = kQorMSSlotCount; i-- > 0;) {
    const Slot& slot = hCall->m_astSlots[i];
    if (!SlotUsed(hCall, i) || slot.pDesc == nullptr ||
        slot.pDesc->eKind != e_Qor_MediaKind_Audio) {
      continue;
    }
    const T_Qor_RtpMediaDescription& rtp = slot.pDesc->part.rtp;
    for (T_Qor_UInt8 c = rtp.ucLocalCount; c-- > 0;) {
      if (rtp.pLocalTypes[c] != e_Qor_AudioCodec_TelephoneEvent) continue;
      const T_Qor_UInt8 ms = static_cast<T_Qor_UInt8>(rtp.pLocalCodecs[c].usPtime & 0xFF);
      hCall->m_ucTePacketMs = ms != 0 ? ms : kDefaultTePacketMs;
      break;
    }
    for (T_Qor_UInt8 c = rtp.ucRemoteCount; c-- > 0;) {
      if (rtp.pRemoteTypes[c] != e_Qor_AudioCodec_TelephoneEvent) continue;
      hCall->m_ucRemoteTePayloadType = rtp.pRemotePayloadTypes[c];
      hCall->m_bRemoteTe = 1;
      break;
    }
    if (hCall->m_bRemoteTe != 0) break;
  }
  if (hCall->m_bRemoteTe != 0 && hCall->m_hDtmfTimer == nullptr) {
    const T_Qor_Status status = Qor_TimerCreate(&hCall->m_hDtmfTimer);
    if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnDtmf, status);
  }
}

void ReleaseDtmf(T_Qor_VoipCall hCall) {
  // A tick on its way finds the call gone; unsent end packets are dropped.
  Qor_TimerDestroy(&hCall->m_hDtmfTimer);
  hCall->m_bDtmfTimerRunning = 0;
  DtmfReset(&hCall->m_stDtmf);
}

}  // namespace qor_voip

using qor_voip::kModule;

T_Qor_Status Qor_VoipCallStartDtmf(T_Qor_MSSessionStateMachine hCall, T_Qor_UInt8 ucDigit) {
  qor_voip::CallScope scope(hCall);
  T_Qor_VoipCall hThis = scope.Call();
  if (hThis == nullptr) return QOR_FAIL(kModule, qor_voip::fnDtmf, scope.Status());
  if (hThis->m_bRemoteTe == 0 || hThis->m_hMedia == nullptr || hThis->m_hDtmfTimer == nullptr) {
    return QOR_FAIL(kModule, qor_voip::fnDtmf, e_Qor_Status_NotSupported);
  }
  // A key pressed while the last is still held lets that one go and is
  // refused, as before; one pressed while the last still lasts waits its turn.
  T_Qor_UInt32 uiNow = 0;
  T_Qor_Status status = Qor_AvmGetRtpTimestamp(hThis->m_hMedia, &uiNow);
  if (Qor_IsSuccess(status)) status = qor_voip::DtmfStart(&hThis->m_stDtmf, ucDigit, uiNow);
  if (Qor_IsSuccess(status)) status = qor_voip::Arm(hThis);
  if (Qor_IsFailure(status)) {
    qor_voip::Stop(hThis);
    return QOR_FAIL(kModule, qor_voip::fnDtmf, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_VoipCallStopDtmf(T_Qor_MSSessionStateMachine hCall) {
  qor_voip::CallScope scope(hCall);
  if (scope.Call() == nullptr) return QOR_FAIL(kModule, qor_voip::fnDtmf, scope.Status());
  const T_Qor_Status status = qor_voip::Stop(scope.Call());
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, qor_voip::fnDtmf, status);
}
