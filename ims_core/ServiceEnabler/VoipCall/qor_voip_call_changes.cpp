// What the session tells the call about its media: a medium offered,
// answered, changed or removed, each reported with the call's slot of the
// medium. The call keeps per slot whether the medium may receive and send;
// losing its medium ends the call; otherwise the media is made once a
// medium is answered, and runs as the negotiation now says.
#include "qor_voip_call_private.h"

namespace qor_voip {
namespace {

void EnableSlot(Slot* pSlot, T_Qor_Bool bReceive, T_Qor_Bool bSend) {
  pSlot->bReceiveEnabled = bReceive;
  pSlot->bSendEnabled = bSend;
}

// The medium is gone: before the call connected the caller hears the
// callee cancelled, afterwards that the call was disconnected.
void EndForLostMedium(T_Qor_VoipCall hCall) {
  switch (hCall->m_eState) {
    case e_Ims_ServiceEvent_Created:
    case e_Ims_ServiceEvent_RemoteRinging: End(hCall, e_Qor_MSEndReasonKind2); break;
    case e_Ims_ServiceEvent_Connected:
    case e_Ims_ServiceEvent_LocalHold:
    case e_Ims_ServiceEvent_RemoteHold: End(hCall, e_Qor_MSEndReasonRejected); break;
    default: break;
  }
}

bool IsOwnChangeAnswer(T_Qor_Int32 eEvent) {
  return eEvent >= e_Qor_MSServiceEventOwnChangeFailed && eEvent <= e_Qor_MSServiceEventOwnChange16;
}

// While the call moves, the session it left still answers the hold the
// move made there, on a slot of the binding the move saved.
bool LeftSlotUsed(const T_Qor_VoipCall hCall, T_Qor_UInt8 ucSlot) {
  const T_Qor_MSSessionStateMachine hMachine = hCall->m_hCall;
  return Moving(hCall) && hMachine->m_stSaved.uiServiceId != 0 &&
         hMachine->m_stSaved.stSlots.aucIndex[ucSlot] != kQorMSFreeSlot;
}

T_Qor_Status ApplyEvent(T_Qor_VoipCall hCall, T_Qor_UInt8 ucSlot, T_Qor_Int32 eEvent) {
  // The session frees the slot of a removed medium before the call hears of it.
  if (ucSlot >= kQorMSSlotCount ||
      !(SlotUsed(hCall, ucSlot) || eEvent == e_Qor_MSServiceEventMediaRemoved ||
        (IsOwnChangeAnswer(eEvent) && LeftSlotUsed(hCall, ucSlot)))) {
    return e_Qor_Status_InvalidParameter;
  }
  Slot* pSlot = &hCall->m_astSlots[ucSlot];
  switch (eEvent) {
    case e_Qor_MSServiceEventMediaRemoved:
      EnableSlot(pSlot, 0, 0);
      EndForLostMedium(hCall);
      return e_Qor_Status_Success;
    case e_Qor_MSServiceEventMediaEstablished:
      EnableSlot(pSlot, 1, 1);
      // Answered both ways: the peer's media is as good as heard.
      hCall->m_bRemoteMediaSeen = 1;
      return e_Qor_Status_Success;
    case e_Qor_MSServiceEventOfferSent:
    case e_Qor_MSServiceEventProgress: pSlot->bReceiveEnabled = 1; return e_Qor_Status_Success;
    case e_Qor_MSServiceEventMediaEvent: EnableSlot(pSlot, 0, 0); return e_Qor_Status_Success;
    default:
      return eEvent >= e_Qor_MSServiceEventRemoteChange36 &&
                     eEvent <= e_Qor_MSServiceEventOwnChange16
                 ? T_Qor_Status{e_Qor_Status_Success}
                 : T_Qor_Status{e_Qor_Status_IllegalArgument};
  }
}

bool AnyAnswered(const T_Qor_VoipCall hCall) {
  for (T_Qor_UInt8 i = 0; i < kQorMSSlotCount; i++) {
    const Slot& slot = hCall->m_astSlots[i];
    if (SlotUsed(hCall, i) && slot.pDesc != nullptr && slot.bReceiveEnabled != 0 &&
        slot.bSendEnabled != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

T_Qor_Status OnServiceEvents(T_Qor_MSSessionStateMachine hMachine, const T_Qor_UInt8* pucSlots,
                             const T_Qor_Int32* piEvents, T_Qor_UInt32 uiCount,
                             T_Qor_UInt16 usFinalStatus, T_Qor_HString, T_Qor_UInt32,
                             T_Qor_Bool* pbHandled) {
  if (pbHandled == nullptr) return QOR_FAIL(kModule, fnEvents, e_Qor_Status_NullPointer);
  *pbHandled = 0;
  CallScope scope(hMachine);
  if (scope.Call() == nullptr) return QOR_FAIL(kModule, fnEvents, scope.Status());
  T_Qor_VoipCall hThis = scope.Call();
  hThis->m_usLastStatus = usFinalStatus;
  T_Qor_Status status = e_Qor_Status_Success;
  T_Qor_Int32 eOwnAnswer = e_Qor_MSServiceEventNone;
  // Oldest first, as they happened; a call that ended on one hears no more.
  // A medium without a slot of ours changes nothing and is answered 29;
  // the others still take effect.
  bool bUnknown = false;
  for (T_Qor_UInt32 i = uiCount; i-- > 0 && hThis->m_bEnded == 0 && Qor_IsSuccess(status);) {
    status = ApplyEvent(hThis, pucSlots[i], piEvents[i]);
    if (Qor_StatusCode(status) == e_Qor_Status_InvalidParameter) {
      bUnknown = true;
      status = e_Qor_Status_Success;
    } else if (Qor_IsSuccess(status) && IsOwnChangeAnswer(piEvents[i])) {
      eOwnAnswer = piEvents[i];
    }
  }
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnEvents, status);
  *pbHandled = 1;
  // The answer to our own change is the business of the change's completion.
  if (eOwnAnswer != e_Qor_MSServiceEventNone && hThis->m_bEnded == 0) {
    CompleteChange(hThis, eOwnAnswer != e_Qor_MSServiceEventOwnChangeFailed);
    if (hThis->m_hMedia != nullptr && !bUnknown) return e_Qor_Status_Success;
  }
  if (hThis->m_bEnded != 0) return e_Qor_Status_Success;
  // Its new session listens elsewhere: the media is made there anew.
  RereadFollowingPorts(hThis);
  // A medium answered while the call has media is one the call moved to:
  // its peer is another.
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
    const bool bMoved = piEvents[i] == e_Qor_MSServiceEventRemoteChange36 ||
                        piEvents[i] == e_Qor_MSServiceEventRemoteChange4 ||
                        piEvents[i] == e_Qor_MSServiceEventMediaEstablished;
    if (bMoved && pucSlots[i] < kQorMSSlotCount) SetStreamRemote(hThis, pucSlots[i]);
  }
  status = hThis->m_hMedia != nullptr ? ApplyMedia(hThis)
           : AnyAnswered(hThis)       ? CreateMedia(hThis)
                                      : T_Qor_Status{e_Qor_Status_Success};
  if (Qor_IsSuccess(status) && bUnknown) status = e_Qor_Status_InvalidParameter;
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnEvents, status);
}

}  // namespace qor_voip
