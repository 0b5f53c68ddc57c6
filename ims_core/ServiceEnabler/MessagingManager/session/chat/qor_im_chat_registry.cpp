// The registry of live sessions and their listeners. A record is reached
// by its number or its state machine, under the ServiceManager mutex; a
// number whose record is gone finds nothing, so late MSRP events and
// timers simply fall away.
#include <map>
#include <mutex>

#include "qor_deferred.h"
#include "qor_im_chat_private.h"

namespace qor_im_chat {
namespace {

// Keeps the number-to-record map and carries session events out to listeners, then answers
// handle-based queries from the same map. Events leave by two routes: Tell calls the listeners
// directly, while Post, TellState and TellEnd hand a deferred call over and return. A posted
// parcel comes back in Run, which looks its record up again by number, except for the end, which
// brings its own listener container. The map and the number counter have no lock of their own, so
// callers of Enter, Leave and the lookups must hold the ServiceManager mutex. The function-local
// static builds the map on first use.
std::map<T_Qor_UInt32, Record*>& Records() {
  static std::map<T_Qor_UInt32, Record*> records;
  return records;
}
// Raised before it is used, so the first session entered gets 1.
T_Qor_UInt32 g_uiLastId = 0;

struct Delivery {
  T_Qor_ImSession hMachine;
  const SlotCall* pCall;
};

// Runs once per listener; pRecord is the listener's callback table here, not a session Record.
// Callbacks a listener left null are skipped, so it may fill in just those it wants.
void Dispatch(void* pArgument, void* pRecord, T_Qor_UserData user) {
  const auto* d = static_cast<const Delivery*>(pArgument);
  const auto* l = static_cast<const T_Qor_ImSessionListener*>(pRecord);
  const SlotCall& c = *d->pCall;
  // The slot decides which SlotCall fields mean anything and what pData points to; a sender that
  // pairs a slot with the wrong pData type is not caught by the casts below.
  switch (c.eSlot) {
    case kSlotContent:
      if (l->m_fpContent != nullptr)
        l->m_fpContent(user, d->hMachine, c.hText, static_cast<const T_Qor_MsrpContentInfo*>(c.pData));
      break;
    case kSlotResult:
      if (l->m_fpResult != nullptr) l->m_fpResult(user, d->hMachine, c.hText, c.iA, c.iB);
      break;
    case kSlotConnection:
      if (l->m_fpConnection != nullptr) l->m_fpConnection(user, d->hMachine, c.iA);
      break;
    case kSlotSent:
      if (l->m_fpSent != nullptr) l->m_fpSent(user, d->hMachine, c.iA, c.hText);
      break;
    case kSlotComposing:
      if (l->m_fpComposing != nullptr)
        l->m_fpComposing(user, d->hMachine, c.iA, static_cast<const T_Qor_ImComposingInfo*>(c.pData));
      break;
    case kSlotJoined:
      if (l->m_fpJoined != nullptr)
        l->m_fpJoined(user, d->hMachine, static_cast<const T_Qor_UriList*>(c.pData));
      break;
    case kSlotLeft:
      if (l->m_fpLeft != nullptr)
        l->m_fpLeft(user, d->hMachine, static_cast<const T_Qor_UriList*>(c.pData));
      break;
    case kSlotComposingTick:
      if (l->m_fpComposingTick != nullptr) l->m_fpComposingTick(user, d->hMachine);
      break;
    case kSlotFinalReport:
      if (l->m_fpFinalReport != nullptr) {
        const auto* r = static_cast<const T_Qor_ImFinalReport*>(c.pData);
        // The two lists are passed as addresses inside the report, so they last no longer than the
        // report itself.
        l->m_fpFinalReport(user, d->hMachine, r->m_hMessageId, &r->m_stDelivered, &r->m_stFailed);
      }
      break;
    case kSlotConferenceFocus:
      if (l->m_fpConferenceFocus != nullptr) l->m_fpConferenceFocus(user, d->hMachine);
      break;
    case kSlotReceipt:
      if (l->m_fpReceipt != nullptr) l->m_fpReceipt(user, d->hMachine, c.hText, c.iA, c.iB);
      break;
    // Slots with no callback in this switch are dropped silently; kSlotEnd is one, since Run sends
    // it through DispatchState.
    default: break;
  }
}

// The end travels by value: it outlives the record.
struct StateEvent {
  // The handle is only passed on to the callback and never dereferenced here, so it may name a
  // session that is already gone.
  T_Qor_ImSession hMachine;
  T_Qor_Int32 eState, iReason;
};

void DispatchState(void* pArgument, void* pRecord, T_Qor_UserData user) {
  const auto* e = static_cast<const StateEvent*>(pArgument);
  const auto* l = static_cast<const T_Qor_ImSessionListener*>(pRecord);
  if (l->m_fpState != nullptr) l->m_fpState(user, e->hMachine, e->eState, e->iReason);
}

// Needed because a deferred call arrives without the lock. Run already holds it when it notifies,
// and so uses DispatchState directly.
void DispatchStateLocked(void* pArgument, void* pRecord, T_Qor_UserData user) {
  Scope scope;
  DispatchState(pArgument, pRecord, user);
}

// Frees everything a parcel owns. A parcel passes through here once: after Run has delivered it,
// or in Post when it could not be posted.
void Release(Parcel* pParcel) {
  Qor_StringDestroy(&pParcel->hText);
  if (pParcel->pContent != nullptr) Qor_MsrpContentInfoDestroy(&pParcel->pContent);
  if (pParcel->hListeners != nullptr) Qor_EventContainerDestroy(&pParcel->hListeners);
  // Qor_UriListFree is given the list's contents to free; the list object itself came from new and
  // goes with the delete below.
  if (pParcel->pUris != nullptr) Qor_UriListFree(pParcel->pUris);
  delete pParcel->pUris;
  pParcel->pUris = nullptr;
}

void Run(void* pArgument, void*, T_Qor_UserData) {
  auto* pParcel = static_cast<Parcel*>(pArgument);
  {
    Scope scope;
    // The end must not depend on Find, as the record may have left the registry by now. For it iA
    // holds the state and iB the reason.
    if (pParcel->eSlot == kSlotEnd) {
      StateEvent e{pParcel->hMachine, pParcel->iA, pParcel->iB};
      Qor_EventContainerNotify(pParcel->hListeners, DispatchState, &e);
    } else {
      // Without the lock the map must not be read, so a failed lock is treated like a vanished
      // record: nothing is delivered, but the parcel is still released.
      Record* p = Qor_IsSuccess(scope.status) ? Find(pParcel->uiId) : nullptr;
      if (p != nullptr) DeliverParcel(p, pParcel);
    }
  }
  // Done after the inner block, so the mutex is no longer held by this scope while the parcel's
  // contents are destroyed.
  Release(pParcel);
}

}  // namespace

T_Qor_EventContainer Courier() { return Qor_MessagingUtilCourier(); }

T_Qor_Status Lock() { return Qor_MSManagerLock(); }
void Unlock() { Qor_MSManagerUnlock(); }

T_Qor_Status Enter(Record* pRecord) {
  pRecord->uiId = ++g_uiLastId;
  Records()[pRecord->uiId] = pRecord;
  return e_Qor_Status_Success;
}

// Removes the entry only; the record itself stays the caller's to free.
void Leave(Record* pRecord) { Records().erase(pRecord->uiId); }

Record* Find(T_Qor_UInt32 uiId) {
  const auto it = Records().find(uiId);
  return it != Records().end() ? it->second : nullptr;
}

Record* FindByMachine(T_Qor_ImSession hMachine) {
  // Without this check a null handle would match any record whose hMachine is null.
  if (hMachine == nullptr) return nullptr;
  for (const auto& entry : Records())
    if (entry.second->hMachine == hMachine) return entry.second;
  return nullptr;
}

// Our own share counts as soon as it is entered, even while Idle; an incoming one counts in every
// state but Idle, until Leave removes it.
bool ImageShareOpen() {
  for (const auto& entry : Records()) {
    const Record* p = entry.second;
    // A peer's offer counts once connected: one withdrawn before that (its
    // INVITE cancelled, or never cancelled by a peer that gave up early)
    // holds nothing the user has seen.
    if (p->eKind == e_Qor_ImSessionKind_ImageShare &&
        (p->bIncoming == 0 || p->eState != e_Qor_ImSessionState_Idle))
      return true;
  }
  return false;
}

// The call is passed by address from this stack frame, so it suits immediate delivery only. A
// failure is reported but not returned to the caller.
void Tell(Record* pRecord, const SlotCall& call) {
  Delivery d{pRecord->hMachine, &call};
  const T_Qor_Status status = Qor_EventContainerNotify(pRecord->hListeners, Dispatch, &d);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnDeliver, status);
}

// A state travels by value on the session's own listeners, as its end
// does, so one told just before the session ended (our suspend crossing the
// peer's BYE) still arrives, ahead of the end; listeners hear it under the
// lock, as every other report.
void TellState(Record* pRecord, T_Qor_Int32 eState, T_Qor_Int32 iReason) {
  if (pRecord->hListeners == nullptr) return;  // ended: the end was told
  StateEvent e{pRecord->hMachine, eState, iReason};
  const T_Qor_Status status =
      Qor_DeferredCallPost(pRecord->hListeners, DispatchStateLocked, &e, sizeof e);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnDeliver, status);
}

// Moves the listener container from the record into the parcel. Clearing the record's pointer
// keeps it from being destroyed twice and makes a later TellState return early.
void TellEnd(Record* pRecord, T_Qor_Int32 iReason) {
  Post({pRecord->uiId, kSlotEnd, e_Qor_ImSessionState_Terminated, iReason, nullptr, nullptr,
        pRecord->hListeners, pRecord->hMachine});
  pRecord->hListeners = nullptr;
}

// Takes over whatever the parcel points to, whether posting succeeds or fails, so the caller must
// not free any of it afterwards.
void Post(Parcel parcel) {
  const T_Qor_Status status = Qor_DeferredCallPost(Courier(), Run, &parcel, sizeof parcel);
  if (Qor_IsSuccess(status)) return;
  Qor_ErrorReportCleanup(kModule, __LINE__, fnDeliver, status);
  Release(&parcel);
}

T_Qor_Status ContactProvider(T_Qor_ContactProvider* phContacts) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetContactProvider(hManager, phContacts);
  return status;
}

// Null and empty strings both come back as empty text; callers that must tell them apart keep a
// flag, as the file offer does with bNamed.
std::string TextOf(T_Qor_HString hText) {
  std::string text;
  if (hText != nullptr) Qor_StringConvertStringToUtf8Text(hText, &text);
  return text;
}

}  // namespace qor_im_chat

using namespace qor_im_chat;

T_Qor_Status Qor_ImSessionAddListener(T_Qor_ImSession h, const T_Qor_ImSessionListener* pListener,
                                      T_Qor_UserData user, T_Qor_UInt16* pusId) {
  if (pusId == nullptr) return QOR_CATCH(kModule, fnListener, e_Qor_Status_NullPointer);
  Scope scope;
  Record* p = FindByMachine(h);
  if (p == nullptr || pListener == nullptr)
    return QOR_FAIL(kModule, fnListener, e_Qor_Status_InvalidHandle);
  *pusId = 0;
  return Qor_EventContainerAddListener(p->hListeners, pListener, sizeof *pListener, user, pusId);
}

T_Qor_Status Qor_ImSessionRemoveListener(T_Qor_ImSession h, T_Qor_UInt16 usId) {
  Scope scope;
  Record* p = FindByMachine(h);
  if (p == nullptr) return QOR_FAIL(kModule, fnListener, e_Qor_Status_InvalidHandle);
  // Zero stands for no registration, the value AddListener stores before it tries to add, so
  // removing it succeeds without doing anything.
  if (usId == 0) return e_Qor_Status_Success;
  return Qor_EventContainerRemoveListener(p->hListeners, usId);
}

// A dead handle is an answer here, not an error. Live means still in the registry, so a terminated
// session counts until Leave.
T_Qor_Status Qor_ImSessionIsLive(T_Qor_ImSession h, T_Qor_Bool* pbLive) {
  if (pbLive == nullptr) return QOR_CATCH(kModule, fnListener, e_Qor_Status_NullPointer);
  Scope scope;
  *pbLive = FindByMachine(h) != nullptr ? 1 : 0;
  return e_Qor_Status_Success;
}

namespace {

// Copies one plain value out under the lock and leaves *pOut untouched on failure. Callers name T
// explicitly because it cannot be deduced from a lambda.
template <typename T>
T_Qor_Status Read(T_Qor_ImSession h, T* pOut, T (*fpRead)(const Record*)) {
  if (pOut == nullptr) return QOR_CATCH(kModule, fnListener, e_Qor_Status_NullPointer);
  Scope scope;
  const Record* p = FindByMachine(h);
  if (p == nullptr) return QOR_FAIL(kModule, fnListener, e_Qor_Status_InvalidHandle);
  *pOut = fpRead(p);
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_ImSessionGetState(T_Qor_ImSession h, T_Qor_Int32* peState) {
  return Read<T_Qor_Int32>(h, peState, [](const Record* p) { return p->eState; });
}

T_Qor_Status Qor_ImSessionGetKind(T_Qor_ImSession h, T_Qor_Int32* peKind) {
  return Read<T_Qor_Int32>(h, peKind, [](const Record* p) { return p->eKind; });
}

// The number can outlast the handle: Qor_FileTransferRunSendTaskOf takes it in place of one.
T_Qor_Status Qor_ImSessionGetNumber(T_Qor_ImSession h, T_Qor_UInt32* puiNumber) {
  return Read<T_Qor_UInt32>(h, puiNumber, [](const Record* p) { return p->uiId; });
}

T_Qor_Status Qor_ImSessionGetComposingTimeout(T_Qor_ImSession h, T_Qor_UInt32* puiMs) {
  return Read<T_Qor_UInt32>(h, puiMs, [](const Record* p) { return p->uiComposingTimeoutMs; });
}

// Does not go through Read, because a string has to be duplicated while the lock still protects
// the record's own. The caller owns the copy, and gets null for an unknown handle.
T_Qor_Status Qor_ImSessionGetSubject(T_Qor_ImSession h, T_Qor_HString* phSubject) {
  if (phSubject == nullptr) return QOR_CATCH(kModule, fnListener, e_Qor_Status_NullPointer);
  *phSubject = nullptr;
  Scope scope;
  const Record* p = FindByMachine(h);
  if (p == nullptr) return QOR_FAIL(kModule, fnListener, e_Qor_Status_InvalidHandle);
  return Qor_StringCreateCopy(p->hSubject, phSubject);
}
