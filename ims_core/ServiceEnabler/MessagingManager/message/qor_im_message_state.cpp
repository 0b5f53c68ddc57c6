// Delivery states of a message and what moves them, the getters the service
// API reads a message with, the composing setters, and destruction deferred
// while listener callbacks hold the message.
#include "qor_im_message_private.h"
#include "qor_status.h"

namespace {

// Ids that the failure reports of these functions carry, counted on from 40: fnGetState is 41 and
// fnRequestResult 54. A name put in the middle shifts the ids after it. Enter and leave share
// fnCallback.
enum Function : T_Qor_UInt16 {
  fnGetType = 40,
  fnGetState,
  fnIsOutgoing,
  fnSetState,
  fnMarkReceived,
  fnRemoteUri,
  fnFromUri,
  fnGetParts,
  fnLocalIdentity,
  fnAnonymous,
  fnMessageType,
  fnDestroy,
  fnRelease,
  fnCallback,
  fnRequestResult,
};

// Indexed by the kind value in Qor_ImMessageGetKindName, so the names must stay in the order of
// the kinds.
const char* const kKindNames[] = {"ImMessagePager", "ImSystemMessage", "ImImdnreport",
                                  "ImMessageIpa",   "ImMessageGroupAd", "ImMessageSms",
                                  "ImMessageEndUserConfirmation"};

// kAllowed[from] has bit "to" set for each transition the table allows.
constexpr T_Qor_UInt8 Bit(T_Qor_Int32 state) { return static_cast<T_Qor_UInt8>(1u << state); }
// Rows stand in the order of the state values, because Qor_ImMessageSetState indexes the table
// with the current state; a new state needs a row here and a bit that fits in eight. A failed
// message may go back to Queued or Sending, so it can be sent again, while Delivered and Received
// allow no further change. No row holds the Received bit: that state is entered through
// Qor_ImMessageMarkReceived.
const T_Qor_UInt8 kAllowed[] = {
    Bit(e_Qor_ImMessageState_Queued) | Bit(e_Qor_ImMessageState_Sending) |
        Bit(e_Qor_ImMessageState_Failed),                                          // New
    Bit(e_Qor_ImMessageState_Sending) | Bit(e_Qor_ImMessageState_Failed),         // Queued
    Bit(e_Qor_ImMessageState_Sent) | Bit(e_Qor_ImMessageState_Delivered) |
        Bit(e_Qor_ImMessageState_Failed),                                          // Sending
    Bit(e_Qor_ImMessageState_Delivered),                                          // Sent
    0,                                                                            // Delivered
    Bit(e_Qor_ImMessageState_Queued) | Bit(e_Qor_ImMessageState_Sending),         // Failed
    0,                                                                            // Received
};

// Has to pass before a state is used as a shift in Bit or as an index into kAllowed. It relies on
// New being the lowest state value and Received the highest.
bool IsState(T_Qor_Int32 state) {
  return state >= e_Qor_ImMessageState_New && state <= e_Qor_ImMessageState_Received;
}

T_Qor_ImControllerHooks g_hooks;

void Notify(T_Qor_ImController hController, T_Qor_ImMessage hMessage) {
  if (g_hooks.m_fpNotifyMessageStatus != nullptr) g_hooks.m_fpNotifyMessageStatus(hController, hMessage);
}

}  // namespace

const T_Qor_ImControllerHooks& QorImHooks() { return g_hooks; }

// The hooks are copied, so the caller's struct need not outlive the call. Null puts an empty set
// back, after which Notify does nothing and sent messages are no longer unstored.
void Qor_ImMessageSetControllerHooks(const T_Qor_ImControllerHooks* pHooks) {
  g_hooks = pHooks != nullptr ? *pHooks : T_Qor_ImControllerHooks{};
}

const char* Qor_ImMessageGetKindName(T_Qor_Int32 eKind) {
  return eKind >= 0 && eKind <= e_Qor_ImMessageKind_EndUserConfirmation ? kKindNames[eKind]
                                                                        : "UNKNOWN";
}

T_Qor_Status Qor_ImMessageGetType(T_Qor_ImMessage hMessage, T_Qor_Int32* peKind) {
  if (peKind == nullptr) return QOR_FAIL(kImModule, fnGetType, e_Qor_Status_NullPointer);
  *peKind = 7;
  QorImMessageLock lock(hMessage, fnGetType);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  *peKind = hMessage->m_eKind;
  return e_Qor_Status_Success;
}

// The out value is New before the lock is tried, so a call that fails on the lock also leaves New
// there; the returned status tells the two cases apart.
T_Qor_Status Qor_ImMessageGetState(T_Qor_ImMessage hMessage, T_Qor_Int32* peState) {
  if (peState == nullptr) return QOR_FAIL(kImModule, fnGetState, e_Qor_Status_NullPointer);
  *peState = e_Qor_ImMessageState_New;
  QorImMessageLock lock(hMessage, fnGetState);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  *peState = hMessage->m_eState;
  return e_Qor_Status_Success;
}

// Direction is derived from the state: each valid state but Received counts as outgoing. An
// incoming message therefore reads as outgoing until Qor_ImMessageMarkReceived has run on it.
T_Qor_Status Qor_ImMessageIsOutgoing(T_Qor_ImMessage hMessage, T_Qor_Bool* pbOutgoing) {
  if (pbOutgoing == nullptr) return QOR_FAIL(kImModule, fnIsOutgoing, e_Qor_Status_NullPointer);
  *pbOutgoing = 0;
  QorImMessageLock lock(hMessage, fnIsOutgoing);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  // Without this test a state value outside the enum would pass the comparison below and be
  // reported as outgoing.
  if (!IsState(hMessage->m_eState))
    return QOR_FAIL(kImModule, fnIsOutgoing, e_Qor_Status_UnknownFailure);
  *pbOutgoing = hMessage->m_eState != e_Qor_ImMessageState_Received ? 1 : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImMessageSetState(T_Qor_ImMessage hMessage, T_Qor_ImController hController,
                                   T_Qor_Int32 eState) {
  QorImMessageLock lock(hMessage, fnSetState);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  if (hController == nullptr) return QOR_CATCH(kImModule, fnSetState, e_Qor_Status_InvalidHandle);
  if (!IsState(eState)) return QOR_FAIL(kImModule, fnSetState, e_Qor_Status_InvalidParameter);
  // Setting the current state again succeeds without marking the message changed and without a
  // second notification.
  if (eState == hMessage->m_eState) return e_Qor_Status_Success;
  // The current state is checked first because it is the index. From Sending to Delivered the bit
  // is found and the change goes on; from Sent to Failed the row holds the Delivered bit alone, so
  // the call is refused and the message stays Sent.
  if (!IsState(hMessage->m_eState) || (kAllowed[hMessage->m_eState] & Bit(eState)) == 0)
    return QOR_FAIL(kImModule, fnSetState, e_Qor_Status_InvalidParameter);
  hMessage->m_eState = eState;
  hMessage->m_bChanged = 1;
  // Failed is not announced from here. Qor_ImMessageApplyRequestResult does it after this call
  // returns, so a notification here would reach the controller twice; a direct call that sets
  // Failed notifies nobody.
  if (eState != e_Qor_ImMessageState_Failed) Notify(hController, hMessage);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImMessageMarkReceived(T_Qor_ImMessage hMessage) {
  QorImMessageLock lock(hMessage, fnMarkReceived);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  // Only a fresh message can become a received one. A second call fails with IllegalState, unlike
  // Qor_ImMessageSetState, which accepts a repeated state. The controller is not notified.
  if (hMessage->m_eState != e_Qor_ImMessageState_New)
    return QOR_FAIL(kImModule, fnMarkReceived, e_Qor_Status_IllegalState);
  hMessage->m_eState = e_Qor_ImMessageState_Received;
  hMessage->m_bChanged = 1;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImMessageGetRemoteUri(T_Qor_ImMessage hMessage, T_Qor_Contact* phContact) {
  if (phContact == nullptr) return QOR_FAIL(kImModule, fnRemoteUri, e_Qor_Status_NullPointer);
  *phContact = nullptr;
  QorImMessageLock lock(hMessage, fnRemoteUri);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  // A message without a remote contact is no error here: the call succeeds and the contact stays
  // null, so callers must test both. Qor_ImMessageGetFromUri fails in the same case.
  if (hMessage->m_hRemoteContact == nullptr) return e_Qor_Status_Success;
  const bool received = hMessage->m_eState == e_Qor_ImMessageState_Received;
  QOR_IM_TRY(QorImDuplicate(received ? hMessage->m_hLocalContact : hMessage->m_hRemoteContact,
                            phContact),
             fnRemoteUri);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImMessageGetFromUri(T_Qor_ImMessage hMessage, T_Qor_Contact* phContact) {
  if (phContact == nullptr) return QOR_FAIL(kImModule, fnFromUri, e_Qor_Status_NullPointer);
  *phContact = nullptr;
  QorImMessageLock lock(hMessage, fnFromUri);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  if (hMessage->m_eState != e_Qor_ImMessageState_Received)
    return QOR_FAIL(kImModule, fnFromUri, e_Qor_Status_IllegalState);
  if (hMessage->m_hRemoteContact == nullptr)
    return QOR_FAIL(kImModule, fnFromUri, e_Qor_Status_NullPointer);
  // The caller gets a duplicate, so a later change of the message's contacts does not touch it.
  QOR_IM_TRY(QorImDuplicate(hMessage->m_hRemoteContact, phContact), fnFromUri);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImMessageGetParts(T_Qor_ImMessage hMessage, T_Qor_Vector* phParts) {
  if (phParts == nullptr) return QOR_FAIL(kImModule, fnGetParts, e_Qor_Status_NullPointer);
  *phParts = nullptr;
  QorImMessageLock lock(hMessage, fnGetParts);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  T_Qor_ImPagerData* pData = QorImPagerDataOf(hMessage);
  // IMDN reports and end-user confirmations have pager data too, so the kind is tested as well as
  // the data.
  if (hMessage->m_eKind > e_Qor_ImMessageKind_System || pData == nullptr)
    return QOR_FAIL(kImModule, fnGetParts, e_Qor_Status_NotSupported);
  // After a load from the store the parts may still be on disk; they are read in here on first
  // use. The vector handed out is the message's own, not a copy: the caller must not destroy it,
  // and setting or clearing the parts changes its contents.
  QOR_IM_TRY(QorImMessageLoadBody(hMessage), fnGetParts);
  *phParts = pData->m_hParts;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImMessageSetLocalIdentity(T_Qor_ImMessage hMessage, T_Qor_Contact hContact) {
  QorImMessageLock lock(hMessage, fnLocalIdentity);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  if (hContact == nullptr) return QOR_FAIL(kImModule, fnLocalIdentity, e_Qor_Status_NullPointer);
  // The copy is made before the old identity is released. A failed copy then leaves the old one in
  // place, and passing the message's own contact does not free it before it has been read.
  T_Qor_Contact hCopy = nullptr;
  QOR_IM_TRY(QorImDuplicate(hContact, &hCopy), fnLocalIdentity);
  QorImRelease(&hMessage->m_hLocalContact);
  hMessage->m_hLocalContact = hCopy;
  hMessage->m_bChanged = 1;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImMessageSetAnonymous(T_Qor_ImMessage hMessage, T_Qor_Bool bAnonymous) {
  // The kind is tested ahead of the lock; the null test here only keeps this check from reading
  // through a null handle.
  if (hMessage != nullptr && hMessage->m_eKind != e_Qor_ImMessageKind_Pager &&
      hMessage->m_eKind != e_Qor_ImMessageKind_GroupAd)
    return QOR_FAIL(kImModule, fnAnonymous, e_Qor_Status_NotSupported);
  QorImMessageLock lock(hMessage, fnAnonymous);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  hMessage->m_bAnonymous = bAnonymous;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImMessageSetPMessageType(T_Qor_ImMessage hMessage, T_Qor_HString hText) {
  QorImMessageLock lock(hMessage, fnMessageType);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  if (hText == nullptr) return QOR_FAIL(kImModule, fnMessageType, e_Qor_Status_NullPointer);
  if (hMessage->m_eKind != e_Qor_ImMessageKind_Pager)
    return QOR_FAIL(kImModule, fnMessageType, e_Qor_Status_NotSupported);
  QOR_IM_TRY(QorImKeepText(&hMessage->m_hMessageType, hText), fnMessageType);
  return e_Qor_Status_Success;
}

// Ends the message through its kind's method table, which frees the record and the kind data
// together. The caller's handle is set to null, except when the end is deferred.
void Qor_ImMessageDestroy(T_Qor_ImMessage* phMessage) {
  if (phMessage == nullptr) {
    QOR_FAIL(kImModule, fnDestroy, e_Qor_Status_NullPointer);
    return;
  }
  T_Qor_ImMessage h = *phMessage;
  if (h == nullptr) return;
  // Copied out of the message because the guard still has to unlock it on return, when the message
  // itself is already gone.
  const T_Qor_Mutex hMutex = h->m_hMutex;
  Qor_MutexGuard guard(hMutex);
  if (Qor_IsFailure(guard.Status())) {
    QOR_FAIL(kImModule, fnDestroy, guard.Status());
    *phMessage = nullptr;
    return;
  }
  // Destroying a message that is still being sent is reported but not refused.
  if (h->m_eState == e_Qor_ImMessageState_Sending)
    Qor_ErrorReportCleanup(kImModule, __LINE__, fnDestroy, e_Qor_Status_IllegalState);
  // A listener still runs with the message: the release after it ends it.
  if (h->m_ucCallbackDepth > 0) {
    // The caller's handle is left as it is, because Qor_ImMessageReleaseAfterCallback needs it to
    // finish the job once the depth is back at 0.
    h->m_bEnded = 1;
    return;
  }
  if (h->m_pMethods == nullptr || h->m_pMethods->m_fpDestroy == nullptr) {
    QOR_FAIL(kImModule, fnDestroy,
             h->m_pMethods == nullptr ? e_Qor_Status_NullPointer : e_Qor_Status_NotSupported);
    *phMessage = nullptr;
    return;
  }
  h->m_pMethods->m_fpDestroy(phMessage);
  *phMessage = nullptr;
}

// Brackets a listener callback: enter, run the listener, Qor_ImMessageLeaveCallback, then
// Qor_ImMessageReleaseAfterCallback. Calls may nest, and the depth counts them.
T_Qor_Status Qor_ImMessageEnterCallback(T_Qor_ImMessage hMessage) {
  QorImMessageLock lock(hMessage, fnCallback);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  // The depth is kept in one byte. A 256th nested entry would wrap it to 0, and a destroy inside
  // the callback would then free the message at once.
  if (hMessage->m_ucCallbackDepth == 0xFF)
    return QOR_FAIL(kImModule, fnCallback, e_Qor_Status_StackOverflow);
  ++hMessage->m_ucCallbackDepth;
  return e_Qor_Status_Success;
}

// Counted down even on an ended message: that is how its deferred end comes.
T_Qor_Status Qor_ImMessageLeaveCallback(T_Qor_ImMessage hMessage) {
  if (hMessage == nullptr) return QOR_CATCH(kImModule, fnCallback, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(hMessage->m_hMutex);
  QOR_IM_TRY(guard.Status(), fnCallback);
  if (hMessage->m_ucCallbackDepth == 0)
    return QOR_FAIL(kImModule, fnCallback, e_Qor_Status_StackUnderflow);
  // Only counts; nothing is freed here, even when the depth reaches 0.
  // Qor_ImMessageReleaseAfterCallback carries out the deferred end.
  --hMessage->m_ucCallbackDepth;
  return e_Qor_Status_Success;
}

// A non-zero *pbLocked says that the caller holds the message's mutex; it is unlocked here and the
// flag cleared. When the guard fails, the call returns early with the caller's lock and flag
// untouched.
T_Qor_Status Qor_ImMessageReleaseAfterCallback(T_Qor_ImMessage* phMessage, T_Qor_Bool* pbLocked) {
  if (phMessage == nullptr || pbLocked == nullptr)
    return QOR_FAIL(kImModule, fnRelease, e_Qor_Status_NullPointer);
  T_Qor_ImMessage h = *phMessage;
  if (h == nullptr) return e_Qor_Status_Success;
  const T_Qor_Mutex hMutex = h->m_hMutex;
  {
    Qor_MutexGuard guard(hMutex);
    QOR_IM_TRY(guard.Status(), fnRelease);
    // With nested callbacks the inner release finds a depth above 0 and leaves the message to the
    // outer one. The depth must be 0 here, or Qor_ImMessageDestroy would merely set m_bEnded
    // again. It also takes the same mutex a second time, so the mutex must allow nesting in one
    // thread.
    if (h->m_bEnded != 0 && h->m_ucCallbackDepth == 0) {
      h->m_bEnded = 0;
      Qor_ImMessageDestroy(phMessage);
    }
  }
  // Done after the guard's scope has closed and through the copied handle, since the message may
  // be gone by now.
  if (*pbLocked != 0) {
    Qor_MutexUnlock(hMutex);
    *pbLocked = 0;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImMessageApplyRequestResult(T_Qor_ImMessage hMessage,
                                             T_Qor_ImController hController, T_Qor_Status status,
                                             T_Qor_UInt16 usCode) {
  QorImMessageLock lock(hMessage, fnRequestResult);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  // A failed request counts as code 0 whatever usCode holds, so it falls into the failure branch
  // below. The code is stored before the state moves, so the notify hook already finds it in the
  // message.
  const T_Qor_UInt16 code = Qor_IsSuccess(status) ? usCode : 0;
  hMessage->m_usFinalCode = code;
  // A request that ended without any response (transport failure, time-out)
  // failed as surely as one answered 4xx: leaving it Sending would hang it.
  if (code < 200 || code > 299) {
    if (Qor_IsFailure(status))
      Qor_TraceMessageAscii(e_Qor_Level_Info, kImModule, __LINE__, fnRequestResult, 0,
                            Qor_StatusGetText(status));
    QOR_IM_TRY(Qor_ImMessageSetState(hMessage, hController, e_Qor_ImMessageState_Failed),
               fnRequestResult);
    // Qor_ImMessageSetState stays silent on Failed, so the controller is told here. This also runs
    // when the message was Failed already.
    Notify(hController, hMessage);
    return e_Qor_Status_Success;
  }
  // A 200 means delivered, while other 2xx codes mean accepted only: 202 gives Sent, and so does
  // 204, which is traced as well. The transition table still applies, so a 200 for a message that
  // is New is refused.
  QOR_IM_TRY(Qor_ImMessageSetState(hMessage, hController,
                                   code == 200 ? e_Qor_ImMessageState_Delivered
                                               : e_Qor_ImMessageState_Sent),
             fnRequestResult);
  if (code != 200 && code != 202)
    Qor_TraceMessageValue(e_Qor_Level_Info, kImModule, __LINE__, fnRequestResult, 0, code);
  // The flag is set by Qor_ImMessageSave in mode 2. It is acted on after a 2xx code only, so a
  // failed message keeps its records.
  if (hMessage->m_bRemoveWhenSent != 0 && g_hooks.m_fpUnstoreMessage != nullptr)
    g_hooks.m_fpUnstoreMessage(hController, hMessage);
  return e_Qor_Status_Success;
}
