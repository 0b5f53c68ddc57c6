// A service's state machine: its place in the session's service list, its
// queue of session events and the calls into the service. The service's
// callbacks are guarded: one that fails is reported and never stops the
// session's own step.
#include <vector>

#include "qor_memory.h"
#include "qor_ms_readers_private.h"
#include "qor_ms_session_private.h"
#include "qor_ms_state_machine_private.h"
#include "qor_msmanager_private.h"

namespace {

// Keeps one service bound to its session: the record joins the session's service list, buffers the
// session's events and hands them to the service's callbacks in batches. Events go in through
// QueueEvent and leave through DeliverEvents or DeliverEventsOf, which turn the session's media
// indexes into the service's slots. During a move the record holds two bindings, the current one
// in its main fields and the one left behind in m_stSaved, until an answered medium or the end of
// either session settles it. The functions that take the manager lock check under it that the
// handle is still listed before they read the record.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsStateMachine;
constexpr T_Qor_UInt16 kMoveDone = 200;
constexpr T_Qor_UInt16 kMoveCutShort = 487;
// These numbers tell error reports which operation failed; 10 is not used.
enum : T_Qor_UInt16 {
  fnCreate = 1,
  fnDestroy = 2,
  fnIsAlive = 3,
  fnGetSession = 4,
  fnGetKind = 5,
  fnQueue = 6,
  fnDeliver = 7,
  fnStart = 8,
  fnEnd = 9,
  fnServiceCallback = 11,
  fnAddMedia = 12,
  fnRequestMove = 13,
  fnMoveToSession = 14,
  fnWaitForRedial = 15,
};

// Turns a failed callback into a report and returns nothing, so the caller carries on as after a
// success. The line reported is the one in here, whichever callback failed.
void Guard(T_Qor_Status status) {
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnServiceCallback, status);
}

// Relies on sessions handing out service ids other than 0. This is not the same as m_bMoving,
// which stays 1 when the old session has ended first and the new one has still to answer.
bool MovePending(T_Qor_MSSessionStateMachine hThis) { return hThis->m_stSaved.uiServiceId != 0; }

// The session the service left behind lets it go: the move is final.
void LeaveSavedSession(T_Qor_MSSessionStateMachine hThis) {
  // Lets callers come here without asking first whether a move is pending.
  if (!MovePending(hThis)) return;
  const auto saved = hThis->m_stSaved;
  // Cleared before the removal, which works from the copy: should that call lead back to this
  // record, no move is pending any more and the same id is not removed twice.
  hThis->m_stSaved = {};
  // The old session may end with its last service: nothing of it is read after.
  const T_Qor_Status status = Qor_MSSessionRemoveService(saved.hSession, saved.uiServiceId, hThis);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnEnd, status);
}

// The one that asked for the move hears how it ended; no more after that.
void TellMoveOutcome(T_Qor_MSSessionStateMachine hThis, T_Qor_UInt16 usStatus,
                     T_Qor_HString hText) {
  // The flag and the callback are reset before the call and the record is not touched after it, so
  // a callback that starts another move does not have its new values wiped.
  hThis->m_bMoving = 0;
  const T_Qor_MSTransferProgressFn fpProgress = hThis->m_fpTransferProgress;
  hThis->m_fpTransferProgress = nullptr;
  if (fpProgress != nullptr) Guard(fpProgress(hThis, usStatus, hText));
}

// The new session answered the service's medium: the move is done, and the
// service hears so before the new session's media events.
void CompleteMove(T_Qor_MSSessionStateMachine hThis) {
  // Does nothing when the old session has already ended; the 200 is still reported then.
  LeaveSavedSession(hThis);
  Qor_MSOwnedText ok;
  Qor_StringCreateFromAscii("OK", &ok.h);
  TellMoveOutcome(hThis, kMoveDone, ok.h);
}

// The new session ended first: the service is back in its old session,
// and the one that asked for the move hears how the new session ended. One
// that ended after its 2xx, before it answered the service's medium, did
// not take the service: that is no success but a move cut short (487).
void RollBackMove(T_Qor_MSSessionStateMachine hThis, T_Qor_Int32 iValue, T_Qor_HString hText) {
  // Must come while m_hSession and m_uiServiceId still name the new session, as the lines below
  // overwrite them. A failure is only reported, and the return to the old session goes on.
  const T_Qor_Status status =
      Qor_MSSessionRemoveService(hThis->m_hSession, hThis->m_uiServiceId, hThis);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnEnd, status);
  hThis->m_uiServiceId = hThis->m_stSaved.uiServiceId;
  hThis->m_hSession = hThis->m_stSaved.hSession;
  hThis->m_uiSessionId = hThis->m_stSaved.uiSessionId;
  // The saved map may have changed since the move began: DeliverEventsOf frees slots in it for
  // media the old session removed meanwhile.
  hThis->m_stSlots = hThis->m_stSaved.stSlots;
  // Emptied directly and not through LeaveSavedSession, which would take the service out of the
  // session it has just returned to.
  hThis->m_stSaved = {};
  // An end value of 200, 180 or 0 lies below 300 and is told as 487; a 486 is passed on with the
  // session's own text.
  if (iValue < 300) {
    Qor_MSOwnedText cut;
    Qor_StringCreateFromAscii("Request Terminated", &cut.h);
    TellMoveOutcome(hThis, kMoveCutShort, cut.h);
    return;
  }
  TellMoveOutcome(hThis, static_cast<T_Qor_UInt16>(iValue), hText);
}

}  // namespace

T_Qor_Status Qor_MSSessionStateMachineCreate(T_Qor_MSSessionStateMachine* phMachine,
                                             T_Qor_MSSession hSession, T_Qor_UInt32 eKind) {
  if (phMachine == nullptr) return QOR_FAIL(kModule, fnCreate, e_Qor_Status_NullPointer);
  *phMachine = nullptr;
  if (hSession == nullptr) return QOR_FAIL(kModule, fnCreate, e_Qor_Status_InvalidHandle);
  T_Qor_MSSessionStateMachine hThis = nullptr;
  // The callbacks, the event count and the saved binding are not set in this function, so the
  // record has to come zeroed from the allocation.
  T_Qor_Status status = Qor_AllocT(sizeof(*hThis), &hThis);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnCreate, status);
  hThis->m_eKind = eKind;
  hThis->m_hSession = hSession;
  status = Qor_MSSessionGetUniqueId(hSession, &hThis->m_uiSessionId);
  if (Qor_IsSuccess(status)) status = Qor_MSSessionMoveSlots(hSession, &hThis->m_stSlots);
  // Joining comes last because it makes the record reachable from the session. When an earlier
  // step fails, the record can be freed without taking it off a list.
  if (Qor_IsSuccess(status))
    status = Qor_MSSessionAddService(hSession, hThis, &hThis->m_uiServiceId);
  if (Qor_IsFailure(status)) {
    Qor_Free(&hThis);
    return QOR_FAIL(kModule, fnCreate, status);
  }
  *phMachine = hThis;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionStateMachineDestroy(T_Qor_MSSessionStateMachine* phMachine) {
  if (phMachine == nullptr) return QOR_FAIL(kModule, fnDestroy, e_Qor_Status_NullPointer);
  // Held from the listing check until the record is freed, so that no other holder of the lock can
  // destroy it in between.
  qor_msmanager::ManagerLock global;
  if (!Qor_MSSessionStateMachineListed(*phMachine))
    return QOR_FAIL(kModule, fnDestroy, e_Qor_Status_InvalidHandle);
  T_Qor_MSSessionStateMachine hThis = *phMachine;
  // Done while the service is still bound to its sessions; both bindings are given up below.
  Qor_MSSessionStateMachineReleaseTransfer(hThis);
  LeaveSavedSession(hThis);
  // The session may end with its last service: nothing of it is read after.
  const T_Qor_Status status =
      Qor_MSSessionRemoveService(hThis->m_hSession, hThis->m_uiServiceId, hThis);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnDestroy, status);
  // Reached even when leaving the session failed: that is reported, and the caller still gets
  // success.
  Qor_Free(phMachine);
  return e_Qor_Status_Success;
}

// A null handle, a failed lookup and an unlisted machine all give false. No session is named, so
// the whole current manager is asked.
bool Qor_MSSessionStateMachineListed(T_Qor_MSSessionStateMachine hMachine) {
  T_Qor_Bool alive = 0;
  return Qor_IsSuccess(Qor_MSSessionStateMachineIsAlive(hMachine, nullptr, &alive)) && alive != 0;
}

T_Qor_Status Qor_MSSessionStateMachineIsAlive(T_Qor_MSSessionStateMachine hMachine,
                                              T_Qor_MSSession hSession, T_Qor_Bool* pbAlive) {
  if (pbAlive == nullptr) return QOR_FAIL(kModule, fnIsAlive, e_Qor_Status_NullPointer);
  *pbAlive = 0;
  if (hMachine == nullptr) return QOR_CATCH(kModule, fnIsAlive, e_Qor_Status_InvalidHandle);
  // Only lists are asked, by address: the record may be gone.
  if (hSession != nullptr) return Qor_MSSessionHasService(hSession, hMachine, pbAlive);
  return Qor_MSManagerHasService(qor_msmanager::Current(), hMachine, pbAlive);
}

// While a move is pending this already gives the new session, because MoveToSession switches
// m_hSession at once.
T_Qor_Status Qor_MSSessionStateMachineGetSession(T_Qor_MSSessionStateMachine hMachine,
                                                 T_Qor_MSSession* phSession) {
  if (phSession == nullptr) return QOR_FAIL(kModule, fnGetSession, e_Qor_Status_NullPointer);
  *phSession = nullptr;
  qor_msmanager::ManagerLock global;
  if (!Qor_MSSessionStateMachineListed(hMachine))
    return QOR_FAIL(kModule, fnGetSession, e_Qor_Status_InvalidHandle);
  *phSession = hMachine->m_hSession;
  return e_Qor_Status_Success;
}

// Reads the record without the lock or a listing check, so the caller must hold a live handle.
T_Qor_Status Qor_MSSessionStateMachineGetKind(T_Qor_MSSessionStateMachine hMachine,
                                              T_Qor_UInt32* peKind) {
  if (peKind == nullptr) return QOR_FAIL(kModule, fnGetKind, e_Qor_Status_NullPointer);
  if (hMachine == nullptr) return QOR_FAIL(kModule, fnGetKind, e_Qor_Status_InvalidHandle);
  *peKind = hMachine->m_eKind;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionStateMachineQueueEvent(T_Qor_MSSessionStateMachine hMachine,
                                                 T_Qor_UserData pData, T_Qor_Int32 eEvent,
                                                 T_Qor_UInt8 ucMediaIndex) {
  if (hMachine == nullptr) return QOR_FAIL(kModule, fnQueue, e_Qor_Status_InvalidHandle);
  // The queue holds 32 events. A 33rd is refused and empties the queue as well, so the next event
  // accepted starts a new batch at entry 0.
  if (hMachine->m_uiEventCount == kQorMSEventQueueSize) {
    // Half a batch would tell the service of a state that never was.
    Qor_MSSessionStateMachineDiscardEvents(hMachine);
    return QOR_FAIL(kModule, fnQueue, e_Qor_Status_OutOfBounds);
  }
  auto& event = hMachine->m_astEvents[hMachine->m_uiEventCount++];
  event.pData = pData;
  event.eEvent = eEvent;
  event.ucMediaIndex = ucMediaIndex;
  return e_Qor_Status_Success;
}

// Only the count is reset; the pData of the dropped events is not released here.
void Qor_MSSessionStateMachineDiscardEvents(T_Qor_MSSessionStateMachine hMachine) {
  hMachine->m_uiEventCount = 0;
}

namespace {

// The queued events to the service, turned into slots by the map given.
// Only events of the session the service is bound to may complete its move.
void Deliver(T_Qor_MSSessionStateMachine hMachine, T_Qor_MSSlotMap* pSlots, bool bBound,
             T_Qor_UInt16 usFinalStatus, T_Qor_HString hFinalReason, T_Qor_UInt32 eSessionState,
             T_Qor_UserData* ppDataOut, T_Qor_UInt32* puiCount, T_Qor_Bool* pbHandled) {
  // Sized like the queue, so a full batch of 32 fits. A caller that passes ppDataOut needs room
  // for as many entries.
  T_Qor_UInt8 aucIndexes[kQorMSEventQueueSize];
  T_Qor_Int32 aiEvents[kQorMSEventQueueSize];
  const T_Qor_UInt32 count = hMachine->m_uiEventCount;
  // With A, B and C queued, entry 0 becomes C (3 - 1 - 0 = 2) and entry 2 becomes A.
  // Qor_MSSlotsEventsToLocal searches from the last entry and so meets the oldest event of a
  // medium first; changing the order here would break that.
  for (T_Qor_UInt32 i = 0; i < count; i++) {  // newest first
    const auto& event = hMachine->m_astEvents[count - 1 - i];
    aucIndexes[i] = event.ucMediaIndex;
    aiEvents[i] = event.eEvent;
    if (ppDataOut != nullptr) ppDataOut[i] = event.pData;
  }
  // Emptied before any callback runs, so an event queued from within one belongs to the next batch
  // and is not lost or delivered twice.
  hMachine->m_uiEventCount = 0;
  if (puiCount != nullptr) *puiCount = count;
  T_Qor_Bool answered = 0;
  // This also updates the map: a slot matched by a removal becomes free, while the service still
  // gets that slot's number in this batch.
  Qor_MSSlotsEventsToLocal(pSlots, aucIndexes, aiEvents, count, &answered);
  // The new session answered the service's medium: the old one is let go.
  if (bBound && answered != 0 && hMachine->m_bMoving != 0) {
    CompleteMove(hMachine);
  } else if (bBound && answered != 0) {
    // Ordinary answers outside a move come this way too; with no binding saved the call returns at
    // once.
    LeaveSavedSession(hMachine);
  }
  // A service without this callback still has its queue emptied and its slots kept up to date
  // above.
  if (hMachine->m_fpOnServiceEvents != nullptr) {
    Guard(hMachine->m_fpOnServiceEvents(hMachine, aucIndexes, aiEvents, count, usFinalStatus,
                                        hFinalReason, eSessionState, pbHandled));
  }
}

}  // namespace

// Treats the whole queue as coming from the session the service is bound to now, so an answered
// medium in it can complete a move. DeliverEventsOf is for callers that must name the session.
T_Qor_Status Qor_MSSessionStateMachineDeliverEvents(T_Qor_MSSessionStateMachine hMachine,
                                                    T_Qor_UInt16 usFinalStatus,
                                                    T_Qor_HString hFinalReason,
                                                    T_Qor_UInt32 eSessionState,
                                                    T_Qor_UserData* ppDataOut,
                                                    T_Qor_UInt32* puiCount, T_Qor_Bool* pbHandled) {
  if (hMachine == nullptr) return QOR_FAIL(kModule, fnDeliver, e_Qor_Status_InvalidHandle);
  Deliver(hMachine, &hMachine->m_stSlots, true, usFinalStatus, hFinalReason, eSessionState,
          ppDataOut, puiCount, pbHandled);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionStateMachineDeliverEventsOf(
    T_Qor_MSSessionStateMachine hMachine, T_Qor_MSSession hSession, T_Qor_UInt16 usFinalStatus,
    T_Qor_HString hFinalReason, T_Qor_UInt32 eSessionState, T_Qor_Bool* pbHandled) {
  if (hMachine == nullptr) return QOR_FAIL(kModule, fnDeliver, e_Qor_Status_InvalidHandle);
  // Queued events do not record their session, so the batch must come from hSession alone. Media
  // index 0 may be one medium in the old session and another in the new, and the wrong map would
  // give the wrong slot.
  const bool bLeft = MovePending(hMachine) && hSession == hMachine->m_stSaved.hSession;
  Deliver(hMachine, bLeft ? &hMachine->m_stSaved.stSlots : &hMachine->m_stSlots, !bLeft,
          usFinalStatus, hFinalReason, eSessionState, nullptr, nullptr, pbHandled);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionStateMachineStart(T_Qor_MSSessionStateMachine hMachine) {
  if (hMachine == nullptr) return QOR_FAIL(kModule, fnStart, e_Qor_Status_InvalidHandle);
  // A repeated start succeeds without calling the service again, until WaitForRedial or
  // MoveToSession resets the flag.
  if (hMachine->m_bStarted != 0) return e_Qor_Status_Success;
  // Set before the callback, so a start from within it returns at once. A failing callback does
  // not clear it.
  hMachine->m_bStarted = 1;
  if (hMachine->m_fpOnStart != nullptr) Guard(hMachine->m_fpOnStart(hMachine));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionStateMachineWaitForRedial(T_Qor_MSSessionStateMachine hMachine) {
  if (hMachine == nullptr) return QOR_FAIL(kModule, fnWaitForRedial, e_Qor_Status_InvalidHandle);
  // Returned without an error report: a service that has no such callback does not wait for a
  // redial.
  if (hMachine->m_fpOnWaitForRedial == nullptr) return e_Qor_Status_NotSupported;
  const T_Qor_Status status = hMachine->m_fpOnWaitForRedial(hMachine);
  // Not passed to Guard like other callback results, because the caller has to learn whether the
  // service stays. On failure the slots, the queue and the started flag are left as they were.
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnWaitForRedial, status);
  // The media of the refused INVITE are gone with it; the redial offers anew.
  hMachine->m_bStarted = 0;
  Qor_MSSlotsClear(&hMachine->m_stSlots);
  // These events carry media indexes of the refused attempt, which no longer match a slot.
  Qor_MSSessionStateMachineDiscardEvents(hMachine);
  return status;
}

// A null handle or a missing callback is accepted quietly, and a failing callback is only
// reported, so the result is always success. NotifyForwarded works the same way.
T_Qor_Status Qor_MSSessionStateMachineNotifyRemoteRinging(T_Qor_MSSessionStateMachine hMachine) {
  if (hMachine != nullptr && hMachine->m_fpOnRemoteRinging != nullptr) {
    Guard(hMachine->m_fpOnRemoteRinging(hMachine));
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionStateMachineNotifyForwarded(T_Qor_MSSessionStateMachine hMachine,
                                                      T_Qor_Contact hNewContact) {
  if (hMachine != nullptr && hMachine->m_fpOnForwarded != nullptr) {
    Guard(hMachine->m_fpOnForwarded(hMachine, hNewContact));
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionStateMachineEnd(T_Qor_MSSessionStateMachine* phMachine,
                                          T_Qor_MSSession hSession, T_Qor_Int32 eReason,
                                          T_Qor_Int32 iValue, T_Qor_HString hText) {
  if (phMachine == nullptr || *phMachine == nullptr) {
    return QOR_FAIL(kModule, fnEnd, e_Qor_Status_InvalidHandle);
  }
  // A machine that is already gone counts as ended, so ending it again is no error.
  if (!Qor_MSSessionStateMachineListed(*phMachine)) return e_Qor_Status_Success;
  T_Qor_MSSessionStateMachine hThis = *phMachine;
  if (MovePending(hThis)) {
    // The old session went first: the move waits on for the new one's answer.
    if (hSession == hThis->m_stSaved.hSession) {
      // m_bMoving stays 1, so the new session's later answer still runs CompleteMove and is told
      // as a 200.
      LeaveSavedSession(hThis);
    } else if (hSession == hThis->m_hSession) {
      RollBackMove(hThis, iValue, hText);
    }
    // The service stays alive in either case, so m_fpOnEnded is not called. An end from a session
    // that is neither of the two changes nothing.
    return e_Qor_Status_Success;
  }
  if (hThis->m_fpOnEnded == nullptr) return e_Qor_Status_Success;
  // Cleared before the callback, so the service finds no slot held when it hears of its end.
  Qor_MSSlotsClear(&hThis->m_stSlots);
  hThis->m_fpTransferProgress = nullptr;
  hThis->m_bMoving = 0;
  // The callback gets the caller's handle pointer and may destroy the machine through it, so hThis
  // must not be read afterwards.
  Guard(hThis->m_fpOnEnded(phMachine, eReason, iValue));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionStateMachineRequestMove(T_Qor_MSSessionStateMachine hMachine,
                                                  T_Qor_Contact hRequester,
                                                  T_Qor_Contact hNewRemote, T_Qor_Bool bByRefer,
                                                  T_Qor_Bool* pbAccept) {
  if (pbAccept == nullptr) return QOR_FAIL(kModule, fnRequestMove, e_Qor_Status_NullPointer);
  *pbAccept = 0;
  if (hMachine == nullptr) return QOR_FAIL(kModule, fnRequestMove, e_Qor_Status_InvalidHandle);
  // A service without this callback refuses each move: the status is a failure and *pbAccept stays
  // 0.
  if (hMachine->m_fpOnMoveRequest == nullptr) return e_Qor_Status_UnknownFailure;
  // The service writes its progress callback straight into the record, where TellMoveOutcome later
  // finds it.
  const T_Qor_Status status = hMachine->m_fpOnMoveRequest(
      hMachine, hRequester, hNewRemote, bByRefer, pbAccept, &hMachine->m_fpTransferProgress);
  // A failed callback counts as a refusal even if it had already set *pbAccept to 1; the request
  // itself still succeeds.
  if (Qor_IsFailure(status)) {
    *pbAccept = 0;
    Guard(status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionStateMachineMoveToSession(T_Qor_MSSessionStateMachine hMachine,
                                                    T_Qor_MSSession hNewSession,
                                                    T_Qor_UInt8 ucMediaIndex) {
  qor_msmanager::ManagerLock global;
  if (!Qor_MSSessionStateMachineListed(hMachine))
    return QOR_FAIL(kModule, fnMoveToSession, e_Qor_Status_InvalidHandle);
  T_Qor_MSSessionStateMachine hThis = hMachine;
  // Only one binding can be saved. If a service moving from A to B is sent on to C, it leaves A
  // here, and B becomes the binding it can fall back to.
  LeaveSavedSession(hThis);
  T_Qor_UInt32 uiSessionId = 0;
  T_Qor_UInt32 uiServiceId = 0;
  // Both calls that can fail come before the current binding is changed, so after a failure the
  // service is still bound to the session it was in.
  T_Qor_Status status = Qor_MSSessionGetUniqueId(hNewSession, &uiSessionId);
  if (Qor_IsSuccess(status)) status = Qor_MSSessionAddService(hNewSession, hThis, &uiServiceId);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnMoveToSession, status);
  // The service is not removed from the old session here. It stays listed in both until the move
  // is settled, which is what makes RollBackMove possible.
  hThis->m_stSaved = {hThis->m_uiServiceId, hThis->m_hSession, hThis->m_uiSessionId,
                      hThis->m_stSlots};
  hThis->m_uiServiceId = uiServiceId;
  hThis->m_hSession = hNewSession;
  hThis->m_uiSessionId = uiSessionId;
  // Media indexes of the old session mean nothing in the new one; the old map lives on in
  // m_stSaved.
  Qor_MSSlotsClear(&hThis->m_stSlots);
  hThis->m_bMoving = 1;
  hThis->m_bStarted = 0;  // it builds its offer anew in the new session
  // The free-slot mark as media index means there is no medium to take over, so the service starts
  // with all slots free.
  if (ucMediaIndex == kQorMSFreeSlot) return e_Qor_Status_Success;
  // The medium goes into the highest slot the service held before, so it keeps a slot number the
  // service knows. With slots 2 and 3 held, it takes slot 3 and slot 2 stays free.
  for (T_Qor_UInt32 slot = kQorMSSlotCount; slot-- > 0;) {
    if (hThis->m_stSaved.stSlots.aucIndex[slot] == kQorMSFreeSlot) continue;
    hThis->m_stSlots.aucIndex[slot] = ucMediaIndex;
    return Qor_MSSessionServeMedium(hNewSession, ucMediaIndex, hThis);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionStateMachineAddMedia(T_Qor_MSSessionStateMachine hMachine,
                                               T_Qor_UInt32 uiCount,
                                               const T_Qor_MediaDescription* const* ppDescriptions,
                                               T_Qor_UInt8* pucSlotsOut) {
  if (pucSlotsOut == nullptr || ppDescriptions == nullptr) {
    return QOR_FAIL(kModule, fnAddMedia, e_Qor_Status_NullPointer);
  }
  // Filled before the checks that follow, so the caller finds no stale slot numbers when one of
  // them fails.
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) pucSlotsOut[i] = kQorMSFreeSlot;
  qor_msmanager::ManagerLock global;
  if (!Qor_MSSessionStateMachineListed(hMachine))
    return QOR_FAIL(kModule, fnAddMedia, e_Qor_Status_InvalidHandle);
  // The free mark lets the loop below tell the media the session gave an index from those it did
  // not.
  std::vector<T_Qor_UInt8> indexes(uiCount, kQorMSFreeSlot);
  T_Qor_Status status =
      Qor_MSSessionAddMedia(hMachine->m_hSession, uiCount, ppDescriptions, indexes.data());
  if (Qor_IsSuccess(status)) {
    // Slots are filled from the highest free one down, last medium first. With slot 3 taken, two
    // media get slots 1 and 2 in their order; with a single free slot, only the last medium is
    // placed.
    status = Qor_MSSlotsPlace(&hMachine->m_stSlots, indexes.data(), uiCount, pucSlotsOut);
  }
  // Runs after a failure as well, so that media which already got an index are released from the
  // offer.
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
    if (indexes[i] == kQorMSFreeSlot) continue;
    // A medium without a slot (or after a failure) is nobody's: it leaves the offer.
    const bool placed = Qor_IsSuccess(status) && pucSlotsOut[i] != kQorMSFreeSlot;
    Qor_MSSessionServeMedium(hMachine->m_hSession, indexes[i], placed ? hMachine : nullptr);
    if (!placed) pucSlotsOut[i] = kQorMSFreeSlot;
  }
  // Success does not mean that each medium found a slot; the caller has to check pucSlotsOut for
  // 255.
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnAddMedia, status);
}
