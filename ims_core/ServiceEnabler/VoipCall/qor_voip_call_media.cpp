// The call's audio media: made from the negotiated descriptions of its
// slots, opened with sending suspended, then run as the negotiated
// directions say. Every start or stop of playback and capture is one media
// operation whose completion the engine reports; the call runs one at a
// time and applies the negotiation again when it completes.
#include <cstring>

#include "qor_memory.h"
#include "qor_voip_call_private.h"

namespace qor_voip {
namespace {

constexpr T_Qor_UInt32 kPlayback = 1;

T_Qor_UInt16 RtcpPort(T_Qor_UInt16 usRtcp, T_Qor_UInt16 usRtp) {
  return usRtcp != 0 || usRtp == 0 ? usRtcp : static_cast<T_Qor_UInt16>(usRtp + 1);
}

T_Qor_AvmStreamEnds Ends(const T_Qor_MediaDescription* d) {
  return T_Qor_AvmStreamEnds{d->hLocalAddress, d->usLocalPort, d->part.rtp.hLocalRtcpAddress,
                             RtcpPort(d->part.rtp.usLocalRtcpPort, d->usLocalPort)};
}

bool SendsToPeer(const Slot& slot) {
  return slot.bSendEnabled != 0 && slot.pDesc->part.rtp.ucRemoteCount > 0;
}

// The stream of a slot, as its description tells it.
void DescribeStream(const Slot& slot, T_Qor_AvmStreamDesc* pStream) {
  const T_Qor_MediaDescription* d = slot.pDesc;
  const T_Qor_RtpMediaDescription& rtp = d->part.rtp;
  *pStream = T_Qor_AvmStreamDesc{};
  pStream->pRxCodecs = rtp.pLocalCodecs;
  pStream->pRxPayloadTypes = rtp.pLocalPayloadTypes;
  pStream->ucRxCount = rtp.ucLocalCount;
  T_Qor_AvmStreamAddress& a = pStream->address;
  a.hLocalAddress = d->hLocalAddress;
  a.usLocalPort = d->usLocalPort;
  a.hLocalRtcpAddress = rtp.hLocalRtcpAddress;
  a.usLocalRtcpPort = RtcpPort(rtp.usLocalRtcpPort, d->usLocalPort);
  a.ucRtcpEnabled = 1;
  if (SendsToPeer(slot)) {
    pStream->pTxCodecs = rtp.pRemoteCodecs;
    pStream->pTxPayloadTypes = rtp.pRemotePayloadTypes;
    pStream->ucTxCount = rtp.ucRemoteCount;
    a.hRemoteAddress = d->hRemoteAddress;
    a.usRemotePort = d->usRemotePort;
    a.hRemoteRtcpAddress =
        rtp.hRemoteRtcpAddress != nullptr ? rtp.hRemoteRtcpAddress : d->hRemoteAddress;
    a.usRemoteRtcpPort = RtcpPort(rtp.usRemoteRtcpPort, d->usRemotePort);
  }
}

bool IsAudio(const Slot& slot) {
  return slot.pDesc != nullptr && slot.pDesc->eKind == e_Qor_MediaKind_Audio;
}

// The stream records of the used audio slots, packed.
void BuildStreams(T_Qor_VoipCall hCall) {
  hCall->m_uiStreamCount = 0;
  for (T_Qor_UInt8 i = 0; i < kQorMSSlotCount; i++) {
    const Slot& slot = hCall->m_astSlots[i];
    if (!SlotUsed(hCall, i) || !IsAudio(slot)) continue;
    const T_Qor_UInt32 n = hCall->m_uiStreamCount++;
    DescribeStream(slot, &hCall->m_astStreams[n]);
    hCall->m_aucStreamSlot[n] = i;
  }
}

// The received RTP is judged by the remote payload types of the streams.
void ListPayloadTypes(T_Qor_VoipCall hCall) {
  T_Qor_UInt8 aucListed[kQorAvmMaxCodecs];
  T_Qor_UInt8 aucEvents[kQorMSSlotCount];
  T_Qor_UInt32 uiListed = 0, uiEvents = 0;
  for (T_Qor_UInt32 n = 0; n < hCall->m_uiStreamCount; n++) {
    const T_Qor_RtpMediaDescription& rtp =
        hCall->m_astSlots[hCall->m_aucStreamSlot[n]].pDesc->part.rtp;
    for (T_Qor_UInt8 c = 0; c < rtp.ucRemoteCount; c++) {
      const bool bEvent = rtp.pRemoteTypes[c] == e_Qor_AudioCodec_TelephoneEvent;
      if (bEvent && uiEvents < kQorMSSlotCount) aucEvents[uiEvents++] = rtp.pRemotePayloadTypes[c];
      if (!bEvent && uiListed < kQorAvmMaxCodecs)
        aucListed[uiListed++] = rtp.pRemotePayloadTypes[c];
    }
  }
  TapSetPayloadTypes(hCall, aucListed, uiListed, aucEvents, uiEvents);
}

bool AnyCodec(const T_Qor_VoipCall hCall) {
  for (T_Qor_UInt32 i = 0; i < hCall->m_uiStreamCount; i++) {
    if (hCall->m_astStreams[i].ucRxCount > 0 || hCall->m_astStreams[i].ucTxCount > 0) return true;
  }
  return false;
}

T_Qor_Status Cname(T_Qor_VoipCall hCall) {
  if (hCall->m_hCname != nullptr) return e_Qor_Status_Success;
  T_Qor_ContactProvider hProvider = nullptr;
  T_Qor_Status status = ContactProvider(&hProvider);
  if (Qor_IsSuccess(status)) {
    status = Qor_ContactProviderGetContactUri(hProvider, hCall->m_hLocalContact, &hCall->m_hCname);
  }
  return status;
}

// ---- Media operations and their completions
T_Qor_Status Launch(T_Qor_VoipCall hCall, MediaOp eOp) {
  hCall->m_ePendingOp = eOp;
  T_Qor_AvmMedia h = hCall->m_hMedia;
  // A device whose last operation failed is not asked again: the next
  // engine report completes the operation.
  if ((eOp == kOpStartPlayback || eOp == kOpStopPlayback) && hCall->m_ePlaybackResult != 0) {
    return e_Qor_Status_Success;
  }
  if ((eOp == kOpStartCapture || eOp == kOpStopCapture) && hCall->m_eCaptureResult != 0) {
    return e_Qor_Status_Success;
  }
  T_Qor_Status status = e_Qor_Status_Success;
  switch (eOp) {
    case kOpStartPlayback: status = Qor_AvmStartPlayback(h); break;
    case kOpStopPlayback: status = Qor_AvmStopMedia(h, 1); break;
    case kOpStartCapture: status = Qor_AvmStartCapture(h); break;
    case kOpStopCapture: status = Qor_AvmStopCapture(h); break;
    default: break;
  }
  if (Qor_IsFailure(status)) hCall->m_ePendingOp = kOpNone;
  return status;
}

void RequestAudioPath(T_Qor_VoipCall hCall) {
  if (hCall->m_bAudioPathRequested == 0 &&
      Qor_IsSuccess(Qor_AvmRequestAudioPath(hCall->m_hAvm, 1))) {
    hCall->m_bAudioPathRequested = 1;
  }
}

// The media manager's capture thread reads a stream's suspension without
// its lock: it is changed only while capture is stopped, and only when it
// changes.
void SuspendSending(T_Qor_VoipCall hCall, T_Qor_UInt8 ucSlot, T_Qor_UInt8 bSuspend) {
  Slot& slot = hCall->m_astSlots[ucSlot];
  if (slot.bSendSuspended == bSuspend) return;
  const T_Qor_AvmStreamEnds ends = Ends(slot.pDesc);
  const T_Qor_Status status = Qor_AvmSuspendStreamSend(hCall->m_hMedia, &ends, bSuspend);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnApply, status);
  slot.bSendSuspended = bSuspend;
}

void MediaCreated(T_Qor_VoipCall hCall) {
  T_Qor_Status status = Qor_AvmOpenMediaStreams(hCall->m_hMedia);
  for (T_Qor_UInt32 i = 0; i < hCall->m_uiStreamCount && Qor_IsSuccess(status); i++) {
    hCall->m_astSlots[hCall->m_aucStreamSlot[i]].bSendSuspended = 0;
    SuspendSending(hCall, hCall->m_aucStreamSlot[i], 1);
  }
  if (Qor_IsFailure(status)) {
    End(hCall, e_Qor_MSEndReasonCreateFailed);
    return;
  }
  hCall->m_ePlaybackResult = 0;
  hCall->m_eCaptureResult = 0;
  ApplyMedia(hCall);
}

// A call whose device started on the null device, where no sound card
// opened, carries silence both ways: the user hears nothing and is heard
// by nobody, and is told so once in the call.
void TellIfSilent(T_Qor_VoipCall hCall) {
  if (hCall->m_bSilenceTold != 0 || Qor_AvmSoundIsSilence() == 0) return;
  hCall->m_bSilenceTold = 1;
  ReportMediaControl(hCall, kSilence);
}

// A playback or capture operation came back: the device's flags and result.
void Finish(T_Qor_VoipCall hCall, bool bPlayback, bool bStart, bool bDone) {
  T_Qor_Bool& running = bPlayback ? hCall->m_bPlaybackRunning : hCall->m_bCaptureRunning;
  T_Qor_Bool& waiting = bPlayback ? hCall->m_bPlaybackWaiting : hCall->m_bCaptureWaiting;
  T_Qor_UInt32& result = bPlayback ? hCall->m_ePlaybackResult : hCall->m_eCaptureResult;
  const T_Qor_UInt32 eFailed = bPlayback ? kPlaybackFailed : kCaptureFailed;
  if (bStart) running = bDone ? 1 : 0;
  if (!bStart && bDone) {
    running = 0;
    waiting = 0;
  }
  result = bDone ? 0 : eFailed;
  if (!bDone) ReportMediaControl(hCall, eFailed);
  if (bStart && bDone) TellIfSilent(hCall);
}

// The outcome of the pending operation: done or failed.
void Complete(T_Qor_VoipCall hCall, bool bDone) {
  const T_Qor_UInt8 eOp = hCall->m_ePendingOp;
  hCall->m_ePendingOp = kOpNone;
  switch (eOp) {
    case kOpCreate:
      if (bDone) return MediaCreated(hCall);
      hCall->m_ePlaybackResult = kPlaybackFailed;
      hCall->m_eCaptureResult = kCaptureFailed;
      return End(hCall, e_Qor_MSEndReasonCreateFailed);
    case kOpStartPlayback: Finish(hCall, true, true, bDone); break;
    case kOpStopPlayback: Finish(hCall, true, false, bDone); break;
    case kOpStartCapture: Finish(hCall, false, true, bDone); break;
    case kOpStopCapture: Finish(hCall, false, false, bDone); break;
    case kOpFirstSendCodec:
      hCall->m_eCaptureResult = bDone ? 0 : T_Qor_UInt32{kCaptureFailed};
      if (!bDone) return End(hCall, e_Qor_MSEndReasonCreateFailed);
      break;
    default:
      // An engine report with nothing pending: a failure ends the call.
      if (!bDone) return End(hCall, e_Qor_MSEndReasonFailed);
      break;
  }
  ApplyMedia(hCall);
}

// ---- Codec lists
struct TypeList {
  T_Qor_UInt8 aucTypes[kQorAvmMaxCodecs];
  T_Qor_UInt32 uiCount = kQorAvmMaxCodecs;
  bool abKept[kQorAvmMaxCodecs] = {};
  bool Keep(T_Qor_UInt8 ucType) {
    for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
      if (aucTypes[i] == ucType) return abKept[i] = true;
    }
    return false;
  }
};

void RememberSent(Slot* pSlot) {
  const T_Qor_RtpMediaDescription& rtp = pSlot->pDesc->part.rtp;
  pSlot->ucSentCount =
      rtp.ucRemoteCount < kQorAvmMaxCodecs ? rtp.ucRemoteCount : T_Qor_UInt8{kQorAvmMaxCodecs};
  for (T_Qor_UInt8 c = 0; c < pSlot->ucSentCount; c++) {
    pSlot->astSent[c] = rtp.pRemoteCodecs[c];
    pSlot->aucSentPayloadTypes[c] = rtp.pRemotePayloadTypes[c];
  }
}

bool AlreadySent(const Slot& slot, const T_Qor_AvmCodecParams& codec, T_Qor_UInt8 ucPt) {
  for (T_Qor_UInt8 c = 0; c < slot.ucSentCount; c++) {
    if (slot.aucSentPayloadTypes[c] == ucPt &&
        std::memcmp(&slot.astSent[c], &codec, sizeof codec) == 0) {
      return true;
    }
  }
  return false;
}

bool Sends(T_Qor_UInt32 eDirection) {
  return eDirection >= e_Qor_MediaDirection_SendOnly && eDirection <= e_Qor_MediaDirection_SendRecv;
}

// The receive side takes every local codec the media lacks; telephone
// events are never decoded.
bool UpdateReceiveCodecs(T_Qor_VoipCall hCall, const T_Qor_AvmStreamDesc& stream,
                         const T_Qor_RtpMediaDescription& rtp, TypeList* pList) {
  bool bChanged = false;
  for (T_Qor_UInt8 c = rtp.ucLocalCount; c-- > 0;) {
    const T_Qor_UInt8 ucType = rtp.pLocalTypes[c];
    // Telephone events stay where the media took them, and are never added to decode.
    if (pList->Keep(ucType) || ucType == e_Qor_AudioCodec_TelephoneEvent) continue;
    const T_Qor_Status status =
        Qor_AvmAddReceiveCodec(hCall->m_hMedia, &rtp.pLocalCodecs[c], &stream.address,
                               rtp.pLocalPayloadTypes[c], hCall->m_hCname);
    if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnApply, status);
    bChanged = true;
  }
  return bChanged;
}

// The send side takes the remote codecs, telephone-event included (DTMF
// goes out on it); the first local codec is the one sent.
bool UpdateSendCodecs(T_Qor_VoipCall hCall, Slot* pSlot, const T_Qor_AvmStreamDesc& stream,
                      TypeList* pList) {
  const T_Qor_RtpMediaDescription& rtp = pSlot->pDesc->part.rtp;
  bool bChanged = false;
  for (T_Qor_UInt8 c = rtp.ucRemoteCount; c-- > 0;) {
    const T_Qor_UInt8 ucType = rtp.pRemoteTypes[c];
    const T_Qor_UInt8 ucPt = rtp.pRemotePayloadTypes[c];
    T_Qor_Status status = e_Qor_Status_Success;
    if (pList->Keep(ucType)) {
      // The encoder reads the record without the media's lock: rewritten
      // only when the peer changed it.
      if (!AlreadySent(*pSlot, rtp.pRemoteCodecs[c], ucPt)) {
        status = Qor_AvmUpdateSendCodec(hCall->m_hMedia, &rtp.pRemoteCodecs[c], ucPt);
      }
    } else {
      status = Qor_AvmAddSendCodec(hCall->m_hMedia, &rtp.pRemoteCodecs[c], &stream.address, ucPt,
                                   hCall->m_hCname);
      bChanged = true;
    }
    if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnApply, status);
  }
  T_Qor_UInt8 ucActive = 0;
  if (rtp.ucLocalCount > 0 && rtp.pLocalTypes[0] != e_Qor_AudioCodec_TelephoneEvent &&
      Qor_IsSuccess(Qor_AvmGetActiveSendCodec(hCall->m_hMedia, &ucActive)) &&
      ucActive != rtp.pLocalTypes[0] &&
      Qor_IsSuccess(Qor_AvmSwitchCodec(hCall->m_hMedia, rtp.pLocalTypes[0]))) {
    bChanged = true;
  }
  RememberSent(pSlot);
  return bChanged;
}

// Send codecs no slot kept any more leave the media, the last first.
bool RemoveUnkept(T_Qor_AvmMedia hMedia, const TypeList& list,
                  T_Qor_Status (*fnRemove)(T_Qor_AvmMedia, T_Qor_UInt8)) {
  bool bChanged = false;
  for (T_Qor_UInt32 i = list.uiCount; i-- > 0;) {
    if (list.abKept[i]) continue;
    fnRemove(hMedia, list.aucTypes[i]);
    bChanged = true;
  }
  return bChanged;
}

// The media's codec lists brought in line with the descriptions; true
// when they changed.
bool UpdateCodecs(T_Qor_VoipCall hCall) {
  TypeList rx, tx;
  if (Qor_IsFailure(Qor_AvmGetReceiveCodecTypes(hCall->m_hMedia, rx.aucTypes, &rx.uiCount)))
    rx.uiCount = 0;
  if (Qor_IsFailure(Qor_AvmGetSendCodecTypes(hCall->m_hMedia, tx.aucTypes, &tx.uiCount)))
    tx.uiCount = 0;
  bool bChanged = false, bSending = false;
  for (T_Qor_UInt32 n = hCall->m_uiStreamCount; n-- > 0;) {
    Slot& slot = hCall->m_astSlots[hCall->m_aucStreamSlot[n]];
    if (slot.bReceiveEnabled == 0) continue;
    const T_Qor_RtpMediaDescription& rtp = slot.pDesc->part.rtp;
    if (Sends(slot.pDesc->eLocalDirection)) {
      bChanged |= UpdateReceiveCodecs(hCall, hCall->m_astStreams[n], rtp, &rx);
    }
    if (slot.bSendEnabled != 0 && Sends(slot.pDesc->eRemoteDirection) && rtp.ucRemoteCount > 0) {
      bSending = true;
      bChanged |= UpdateSendCodecs(hCall, &slot, hCall->m_astStreams[n], &tx);
    }
  }
  // A decoder once added stays: packets of an earlier answer may still come,
  // and the RTP thread reads the receive list without the media's lock.
  if (bSending) bChanged |= RemoveUnkept(hCall->m_hMedia, tx, Qor_AvmRemoveSendCodec);
  return bChanged;
}

// ---- Directions
T_Qor_UInt32 DirectionOf(const T_Qor_VoipCall hCall, const Slot& slot) {
  const T_Qor_MediaDescription* d = slot.pDesc;
  if (d->usRemotePort != 0) return d->eRemoteDirection;
  return hCall->m_bRemoteMediaSeen != 0 ? d->eLocalDirection
                                        : T_Qor_UInt32{e_Qor_MediaDirection_Disabled};
}

bool PlaybackIdle(const T_Qor_VoipCall hCall) {
  return hCall->m_bPlaybackRunning == 0 && hCall->m_bPlaybackWaiting == 0;
}
bool CaptureIdle(const T_Qor_VoipCall hCall) {
  return hCall->m_bCaptureRunning == 0 && hCall->m_bCaptureWaiting == 0;
}

// At most one operation for the slot; the pending one makes the rest wait.
T_Qor_Status ApplySlot(T_Qor_VoipCall hCall, T_Qor_UInt8 ucSlot) {
  const Slot& slot = hCall->m_astSlots[ucSlot];
  const T_Qor_UInt32 eDirection = DirectionOf(hCall, slot);
  switch (eDirection) {
    case e_Qor_MediaDirection_SendOnly:  // the peer only sends: we listen
      if (hCall->m_bCaptureRunning != 0) return Launch(hCall, kOpStopCapture);
      SuspendSending(hCall, ucSlot, 1);
      if (slot.bReceiveEnabled != 0 && PlaybackIdle(hCall)) {
        RequestAudioPath(hCall);
        return Launch(hCall, kOpStartPlayback);
      }
      return e_Qor_Status_Success;
    case e_Qor_MediaDirection_RecvOnly:
    case e_Qor_MediaDirection_Inactive:
      if (hCall->m_bCaptureRunning != 0) return Launch(hCall, kOpStopCapture);
      SuspendSending(hCall, ucSlot, 1);
      if (hCall->m_bPlaybackRunning != 0) return Launch(hCall, kOpStopPlayback);
      return e_Qor_Status_Success;
    case e_Qor_MediaDirection_SendRecv:
      if (hCall->m_bCaptureRunning == 0) SuspendSending(hCall, ucSlot, 0);
      if (slot.bReceiveEnabled == 0) return e_Qor_Status_Success;
      // Capture only once playback runs: the peer is heard before it hears us.
      if (!PlaybackIdle(hCall) && slot.bSendEnabled != 0 && CaptureIdle(hCall)) {
        RequestAudioPath(hCall);
        return Launch(hCall, kOpStartCapture);
      }
      if (PlaybackIdle(hCall) && hCall->m_bRemoteMediaSeen != 0) {
        RequestAudioPath(hCall);
        return Launch(hCall, kOpStartPlayback);
      }
      return e_Qor_Status_Success;
    default: return e_Qor_Status_Success;  // not answered yet
  }
}

// Connected outweighs a local hold, which outweighs a remote one.
int Weight(T_Qor_UInt32 eEvent) {
  switch (eEvent) {
    case e_Ims_ServiceEvent_Connected: return 3;
    case e_Ims_ServiceEvent_LocalHold: return 2;
    case e_Ims_ServiceEvent_RemoteHold: return 1;
    default: return 0;
  }
}

// The call event the directions mean, reported once when it changes the state.
void ReportDirections(T_Qor_VoipCall hCall) {
  T_Qor_UInt32 eEvent = e_Ims_ServiceEvent_Invalid;
  for (T_Qor_UInt8 i = 0; i < kQorMSSlotCount; i++) {
    const Slot& slot = hCall->m_astSlots[i];
    if (!SlotUsed(hCall, i) || slot.pDesc == nullptr || slot.bSendEnabled == 0) continue;
    const T_Qor_UInt32 eMeant =
        DirectionsMean(slot.pDesc->eLocalDirection, slot.pDesc->eRemoteDirection, hCall->m_eState);
    if (Weight(eMeant) > Weight(eEvent)) eEvent = eMeant;
  }
  // A moving call's state is its move's until the move is over.
  if (eEvent != e_Ims_ServiceEvent_Invalid && eEvent != hCall->m_eState &&
      hCall->m_eState != e_Ims_ServiceEvent_Transferring) {
    Notify(hCall, eEvent);
  }
}

}  // namespace

T_Qor_UInt32 DirectionsMean(T_Qor_UInt32 eLocal, T_Qor_UInt32 eRemote, T_Qor_UInt32 eState) {
  const auto is = [&](T_Qor_UInt32 l, T_Qor_UInt32 r) { return eLocal == l && eRemote == r; };
  if (is(e_Qor_MediaDirection_SendRecv, e_Qor_MediaDirection_SendRecv))
    return e_Ims_ServiceEvent_Connected;
  if (is(e_Qor_MediaDirection_SendOnly, e_Qor_MediaDirection_RecvOnly))
    return e_Ims_ServiceEvent_LocalHold;
  if (is(e_Qor_MediaDirection_RecvOnly, e_Qor_MediaDirection_SendOnly))
    return e_Ims_ServiceEvent_RemoteHold;
  if (is(e_Qor_MediaDirection_Inactive, e_Qor_MediaDirection_Inactive)) {
    // Held from both ends: a call on hold stays as it was (each new
    // application must not turn one hold into the other), else the peer held it.
    return eState == e_Ims_ServiceEvent_LocalHold || eState == e_Ims_ServiceEvent_RemoteHold
               ? eState
               : T_Qor_UInt32{e_Ims_ServiceEvent_RemoteHold};
  }
  return e_Ims_ServiceEvent_Invalid;
}

bool SlotUsed(const T_Qor_VoipCall hCall, T_Qor_UInt32 uiSlot) {
  return hCall->m_hCall->m_stSlots.aucIndex[uiSlot] != kQorMSFreeSlot;
}

void RereadDescriptions(T_Qor_VoipCall hCall) {
  for (T_Qor_UInt8 i = 0; i < kQorMSSlotCount; i++) {
    Slot& slot = hCall->m_astSlots[i];
    Qor_SessionManagerFreeMediaDescription(&slot.pDesc);
    if (SlotUsed(hCall, i)) ReadDescription(hCall, i, &slot.pDesc);
  }
  TelephoneEventDetails(hCall);
}

void ReportMediaControl(T_Qor_VoipCall hCall, T_Qor_UInt32 eResult) {
  if (hCall->m_fnMediaControlResult != nullptr) {
    hCall->m_fnMediaControlResult(hCall->m_pMediaControlUserData, hCall->m_hCall, eResult);
  }
}

T_Qor_Status CreateMedia(T_Qor_VoipCall hCall) {
  if (hCall->m_hMedia != nullptr) return e_Qor_Status_Success;
  BuildStreams(hCall);
  if (hCall->m_uiStreamCount == 0) return QOR_FAIL(kModule, fnMedia, e_Qor_Status_UnknownFailure);
  if (!AnyCodec(hCall)) return e_Qor_Status_Success;  // made at a later change
  T_Qor_Status status = Cname(hCall);
  if (Qor_IsSuccess(status)) status = TapOpen(hCall);
  if (Qor_IsSuccess(status)) ListPayloadTypes(hCall);
  T_Qor_AvmMediaCallbacks callbacks{};
  TapCallbacks(hCall, &callbacks);
  const T_Qor_AvmCreateParams params{hCall->m_hCname, 1, hCall->m_astStreams,
                                     hCall->m_uiStreamCount};
  hCall->m_ePendingOp = kOpCreate;
  for (T_Qor_UInt32 n = 0; n < hCall->m_uiStreamCount; n++) {
    Slot& slot = hCall->m_astSlots[hCall->m_aucStreamSlot[n]];
    if (SendsToPeer(slot)) RememberSent(&slot);
  }
  if (Qor_IsSuccess(status)) {
    status = Qor_AvmCreateAudioMedia(hCall->m_hAvm, &hCall->m_hMedia, &params, &callbacks);
  }
  // Counted among the media now: the channel is no longer only promised.
  if (Qor_IsSuccess(status)) PromiseChannel(hCall, false);
  if (Qor_IsSuccess(status)) {
    status = Qor_AvmSetMediaEventCallback(hCall->m_hMedia, TapDeviceEvent(), TapMediaUser(hCall));
  }
  if (Qor_IsSuccess(status)) {
    status = Qor_AvmSetCodecChangeCallback(hCall->m_hMedia, TapCodecChange(), TapMediaUser(hCall));
  }
  if (Qor_IsFailure(status)) {
    hCall->m_ePendingOp = kOpNone;
    End(hCall, e_Qor_MSEndReasonFailed);
    return QOR_FAIL(kModule, fnMedia, status);
  }
  // The answer is the call's connect: the user hears it now, not once the
  // media manager has made the media, which may take long enough for the
  // peer to hang up first (the user then never heard the call connect), and
  // the call's time runs from here.
  ReportDirections(hCall);
  return e_Qor_Status_Success;
}

T_Qor_Status ApplyMedia(T_Qor_VoipCall hCall) {
  if (hCall->m_hMedia == nullptr || hCall->m_bEnded != 0) return e_Qor_Status_Success;
  if (hCall->m_ePendingOp != kOpNone) {
    // The devices follow once the operation is back, but the user hears
    // each change of the directions now: a peer's hold and resume that
    // both came meanwhile would otherwise leave nothing to report.
    hCall->m_bReapplyMedia = 1;
    ReportDirections(hCall);
    return e_Qor_Status_Success;
  }
  hCall->m_bReapplyMedia = 0;
  hCall->m_bRemoteMediaSeen |= TapSeen(hCall) ? 1 : 0;
  BuildStreams(hCall);
  ListPayloadTypes(hCall);
  if (UpdateCodecs(hCall)) ReportMediaControl(hCall, kMediaChanged);
  T_Qor_Status status = e_Qor_Status_Success;
  for (T_Qor_UInt8 i = kQorMSSlotCount; i-- > 0 && hCall->m_ePendingOp == kOpNone;) {
    if (SlotUsed(hCall, i) && IsAudio(hCall->m_astSlots[i])) status = ApplySlot(hCall, i);
    if (Qor_IsFailure(status)) break;
  }
  ReportDirections(hCall);
  TapSetFollowing(hCall,
                  hCall->m_eState == e_Ims_ServiceEvent_Connected && hCall->m_bCaptureRunning != 0,
                  hCall->m_bPlaybackRunning != 0);
  if (Qor_IsFailure(status)) {
    Qor_ErrorReportCleanup(kModule, __LINE__, fnApply, status);
    if (hCall->m_bReapplyMedia != 0) return ApplyMedia(hCall);
  }
  return status;
}

void OnMediaState(T_Qor_VoipCall hCall, T_Qor_UInt32 uiEvent) {
  switch (uiEvent) {
    case 2:  // playback started
    case 3:  // capture started
    case 7:  // channel stopped
    case 8:  // channel created
      return Complete(hCall, true);
    case 12: return Complete(hCall, false);
    default:
      Qor_TraceMessageValue(5, kModule, __LINE__, fnMedia, 1, static_cast<T_Qor_Int32>(uiEvent));
  }
}

void OnDeviceEvent(T_Qor_VoipCall hCall, T_Qor_UInt32 uiDevice, T_Qor_UInt32 bGivenBack) {
  const bool bPlayback = uiDevice == kPlayback;
  if (bGivenBack != 0) {
    (bPlayback ? hCall->m_bPlaybackWaiting : hCall->m_bCaptureWaiting) = 0;
    return;
  }
  (bPlayback ? hCall->m_bPlaybackRunning : hCall->m_bCaptureRunning) = 0;
  (bPlayback ? hCall->m_bPlaybackWaiting : hCall->m_bCaptureWaiting) = 1;
  // Without its device the call cannot go on as it was: the peer is told.
  // A hold the peer refused for now goes again only once its wait is out:
  // sent at once it would meet the peer's own change again.
  if ((hCall->m_eState == e_Ims_ServiceEvent_Connected ||
       hCall->m_eState == e_Ims_ServiceEvent_RemoteHold) &&
      hCall->m_bHoldRetryDue == 0) {
    const T_Qor_Status status = Hold(hCall);
    if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnHold, status);
  }
}

void FollowPayloadType(T_Qor_VoipCall hCall, T_Qor_UInt8 ucPayloadType) {
  for (T_Qor_UInt8 i = kQorMSSlotCount; i-- > 0;) {
    const Slot& slot = hCall->m_astSlots[i];
    if (!SlotUsed(hCall, i) || !IsAudio(slot)) continue;
    const T_Qor_RtpMediaDescription& rtp = slot.pDesc->part.rtp;
    for (T_Qor_UInt8 c = rtp.ucRemoteCount; c-- > 0;) {
      if (rtp.pRemotePayloadTypes[c] != ucPayloadType) continue;
      if (Qor_IsSuccess(Qor_AvmSwitchCodec(hCall->m_hMedia, rtp.pRemoteTypes[c]))) {
        ReportMediaControl(hCall, kMediaChanged);
      }
      return;
    }
  }
}

void SetStreamRemote(T_Qor_VoipCall hCall, T_Qor_UInt8 ucSlot) {
  const T_Qor_MediaDescription* d = hCall->m_astSlots[ucSlot].pDesc;
  if (hCall->m_hMedia == nullptr || d == nullptr || d->eKind != e_Qor_MediaKind_Audio ||
      d->usRemotePort == 0) {
    return;
  }
  const T_Qor_AvmStreamEnds ends = Ends(d);
  const T_Qor_RtpMediaDescription& rtp = d->part.rtp;
  const T_Qor_Status status = Qor_AvmSetStreamRemoteAddress(
      hCall->m_hMedia, &ends, d->hRemoteAddress,
      rtp.hRemoteRtcpAddress != nullptr ? rtp.hRemoteRtcpAddress : d->hRemoteAddress,
      d->usRemotePort, RtcpPort(rtp.usRemoteRtcpPort, d->usRemotePort));
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnMedia, status);
}

void KeepMediaPorts(T_Qor_VoipCall hCall) {
  hCall->m_usMediaPort = hCall->m_usMediaRtcpPort = 0;
  if (hCall->m_hMedia == nullptr) return;
  for (T_Qor_UInt8 i = 0; i < kQorMSSlotCount; i++) {
    const Slot& slot = hCall->m_astSlots[i];
    if (!SlotUsed(hCall, i) || !IsAudio(slot) || slot.pDesc->usLocalPort == 0) continue;
    const T_Qor_AvmStreamEnds ends = Ends(slot.pDesc);
    hCall->m_usMediaPort = ends.usLocalPort;
    hCall->m_usMediaRtcpPort = ends.usLocalRtcpPort;
    return;
  }
}

void ReleaseMedia(T_Qor_VoipCall hCall) {
  // A device that runs, or whose start or stop is on its way, is stopped
  // before the media goes. Only that device: a stop of a device the media
  // never started is dropped without a report, and the media, its engine
  // channels with it, would wait for one until the wind-down's patience ran
  // out, while the next calls found the engine's channels all taken.
  const MediaOp eOp = static_cast<MediaOp>(hCall->m_ePendingOp);
  const bool bCapture = hCall->m_bCaptureRunning != 0 || eOp == kOpStartCapture ||
                        eOp == kOpStopCapture;
  const bool bPlayback = hCall->m_bPlaybackRunning != 0 || eOp == kOpStartPlayback ||
                         eOp == kOpStopPlayback;
  if (hCall->m_hMedia != nullptr) {
    // The channel is free for the next call now, not once the engine has
    // stopped the devices and released it, which under load came 400 ms
    // later, past the next offers. A live call keeps it promised for the
    // media it makes next (first, so that no offer meanwhile takes it);
    // its end gives the promise up.
    PromiseChannel(hCall, true);
    Qor_AvmRetireMedia(hCall->m_hMedia);
  }
  if (!(bCapture || bPlayback) || !TapWindDown(hCall, bCapture, bPlayback)) TapClose(hCall);
  if (hCall->m_hMedia != nullptr) {
    const T_Qor_AvmMediaCallbacks none{};
    Qor_AvmSetMediaCallbacks(hCall->m_hMedia, &none);
    Qor_AvmSetMediaEventCallback(hCall->m_hMedia, nullptr, nullptr);
    Qor_AvmSetCodecChangeCallback(hCall->m_hMedia, nullptr, nullptr);
    Qor_AvmStopAllStreams(hCall->m_hMedia);
    Qor_AvmCloseMediaStreams(hCall->m_hMedia);
    const T_Qor_Status status = Qor_AvmDestroyAudioMedia(&hCall->m_hMedia);
    if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnMedia, status);
  }
  hCall->m_ePendingOp = kOpNone;
  // Media made anew starts with its devices idle.
  hCall->m_bPlaybackRunning = hCall->m_bCaptureRunning = 0;
  hCall->m_bPlaybackWaiting = hCall->m_bCaptureWaiting = 0;
  for (Slot& slot : hCall->m_astSlots) Qor_SessionManagerFreeMediaDescription(&slot.pDesc);
  hCall->m_uiStreamCount = 0;
  Qor_StringDestroy(&hCall->m_hCname);
}

namespace {

bool LocalPortsMoved(const T_Qor_VoipCall hCall) {
  if (hCall->m_hMedia == nullptr) return false;
  for (T_Qor_UInt32 n = 0; n < hCall->m_uiStreamCount; n++) {
    const T_Qor_UInt8 ucSlot = hCall->m_aucStreamSlot[n];
    const Slot& slot = hCall->m_astSlots[ucSlot];
    if (SlotUsed(hCall, ucSlot) && IsAudio(slot) && slot.pDesc->usLocalPort != 0 &&
        slot.pDesc->usLocalPort != hCall->m_astStreams[n].address.usLocalPort) {
      return true;
    }
  }
  return false;
}

}  // namespace

void RereadFollowingPorts(T_Qor_VoipCall hCall) {
  RereadDescriptions(hCall);
  if (!LocalPortsMoved(hCall)) return;
  ReleaseMedia(hCall);
  RereadDescriptions(hCall);
}

T_Qor_Status SetMute(T_Qor_MSSessionStateMachine hCall, T_Qor_UInt8 bMute) {
  CallScope scope(hCall);
  if (scope.Call() == nullptr) return QOR_FAIL(kModule, fnMute, scope.Status());
  if (scope.Call()->m_hMedia == nullptr)
    return QOR_FAIL(kModule, fnMute, e_Qor_Status_IllegalState);
  const T_Qor_Status status = Qor_AvmSetMute(scope.Call()->m_hMedia, bMute);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnMute, status);
}

}  // namespace qor_voip

T_Qor_Status Qor_VoipCallMute(T_Qor_MSSessionStateMachine hCall) {
  return qor_voip::SetMute(hCall, 1);
}
T_Qor_Status Qor_VoipCallUnmute(T_Qor_MSSessionStateMachine hCall) {
  return qor_voip::SetMute(hCall, 0);
}
