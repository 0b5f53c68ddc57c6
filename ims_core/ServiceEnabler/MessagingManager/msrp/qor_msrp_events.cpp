// The events of an MSRP session to its owner: one listener slot in an
// event container, immediate events on the raising thread, deferred ones
// on the timer worker.
#include <atomic>
#include <cstring>
#include <string>

#include "qor_deferred.h"
#include "qor_memory.h"
#include "qor_msrp_private.h"

using namespace qor_msrp;

struct T_Qor_MsrpEvents {
  T_Qor_EventContainer hContainer = nullptr;
  T_Qor_UInt16 usListenerId = 0;  // 0 while no owner listens
  // Raised by every replacement or detach of the record: a batch of events
  // being raised sees it and takes the listener afresh.
  std::atomic<unsigned> generation{0};
  // The record has a m_fpContentTaken slot: a session that receives message
  // after message asks the registry only then.
  std::atomic<bool> bContentCheck{false};
  // The record has a m_fpMessageSent slot: a session that writes message
  // after message gathers a sent event for each only then.
  std::atomic<bool> bSentHeard{false};
};

namespace {

using Callbacks = T_Qor_MsrpSessionCallbacks;

// ---- Immediate events: the values travel in a record on the raiser's stack.

struct ImmediateEvent {
  T_Qor_HString hMessageId;  // the copy handed to the slot
  T_Qor_Int32 iStatus;
  T_Qor_Int32 iKind;  // or the direction of an abort
  T_Qor_MsrpContentInfo* pContentInfo;
  bool taken;  // a slot took the content over
};

void DispatchContent(void* pArgument, void* pRecord, T_Qor_UserData) {
  auto* e = static_cast<ImmediateEvent*>(pArgument);
  const auto* c = static_cast<const Callbacks*>(pRecord);
  if (c->m_fpContentReceived == nullptr || e->taken) return;
  T_Qor_UInt8 result = 0;
  e->taken = true;
  c->m_fpContentReceived(e->pContentInfo, c->pUserData, &result);
}

struct ContentCheck {
  T_Qor_HString hContentType;
  const T_Qor_UInt8* pBytes;
  T_Qor_UInt32 uiLength;
  bool taken;
};

void DispatchContentCheck(void* pArgument, void* pRecord, T_Qor_UserData) {
  auto* e = static_cast<ContentCheck*>(pArgument);
  const auto* c = static_cast<const Callbacks*>(pRecord);
  if (c->m_fpContentTaken != nullptr && c->m_fpContentTaken(e->hContentType, e->pBytes, e->uiLength, c->pUserData) == 0)
    e->taken = false;
}

void DispatchResult(void* pArgument, void* pRecord, T_Qor_UserData) {
  auto* e = static_cast<ImmediateEvent*>(pArgument);
  const auto* c = static_cast<const Callbacks*>(pRecord);
  if (c->m_fpResultReceived != nullptr) c->m_fpResultReceived(e->hMessageId, e->iStatus, e->iKind, c->pUserData);
}

void DispatchSent(void* pArgument, void* pRecord, T_Qor_UserData) {
  auto* e = static_cast<ImmediateEvent*>(pArgument);
  const auto* c = static_cast<const Callbacks*>(pRecord);
  if (c->m_fpMessageSent != nullptr) c->m_fpMessageSent(e->iStatus, e->hMessageId, c->pUserData);
}

void DispatchAborted(void* pArgument, void* pRecord, T_Qor_UserData) {
  auto* e = static_cast<ImmediateEvent*>(pArgument);
  const auto* c = static_cast<const Callbacks*>(pRecord);
  if (c->m_fpTransferAborted == nullptr || e->taken) return;
  T_Qor_UInt8 result = 0;
  e->taken = e->pContentInfo != nullptr;
  c->m_fpTransferAborted(e->hMessageId, nullptr, e->iKind, e->pContentInfo, c->pUserData, &result);
}

// Raises an event at once with a handle of its own on the Message-ID; content no
// slot took over is freed here, so nothing is lost to a missing slot.
void NotifyNow(T_Qor_MsrpEvents* pEvents, T_Qor_EventDispatch dispatch, ImmediateEvent* e,
               T_Qor_HString hMessageId) {
  if (pEvents == nullptr) return;
  T_Qor_Status status = e_Qor_Status_Success;
  if (hMessageId != nullptr) status = CopyText(hMessageId, &e->hMessageId);  // shares the text until either changes
  if (Qor_IsSuccess(status)) status = Qor_EventContainerNotify(pEvents->hContainer, dispatch, e);
  if (Qor_IsFailure(status)) QOR_MSRP_FAIL(fnEvents, status);
  if (e->hMessageId != nullptr) Qor_StringDestroy(&e->hMessageId);
  if (!e->taken && e->pContentInfo != nullptr) Qor_MsrpContentInfoDestroy(&e->pContentInfo);
}

// ---- Deferred events: the values are copied as bytes, the Message-ID
// among them, so an event dropped for want of a listener leaves nothing behind.

struct DeferredEvent {
  T_Qor_Int32 iStatus;
  T_Qor_UInt32 uiSent;
  T_Qor_UInt32 uiTotal;
  T_Qor_UInt32 uiIdLength;
  char id[1];  // uiIdLength bytes
};

void DispatchConnection(void* pArgument, void* pRecord, T_Qor_UserData) {
  const auto* e = static_cast<const DeferredEvent*>(pArgument);
  const auto* c = static_cast<const Callbacks*>(pRecord);
  if (c->m_fpConnectionStatus != nullptr) c->m_fpConnectionStatus(e->iStatus, c->pUserData);
}

void DispatchProgress(void* pArgument, void* pRecord, T_Qor_UserData) {
  const auto* e = static_cast<const DeferredEvent*>(pArgument);
  const auto* c = static_cast<const Callbacks*>(pRecord);
  if (c->m_fpSendProgress == nullptr) return;
  T_Qor_HString hMessageId = nullptr;
  if (Qor_IsFailure(SetText(std::string_view(e->id, e->uiIdLength), &hMessageId))) return;
  c->m_fpSendProgress(hMessageId, 1, e->uiSent, e->uiTotal, c->pUserData);
  Qor_StringDestroy(&hMessageId);
}

void NotifyLater(T_Qor_MsrpEvents* pEvents, T_Qor_EventDispatch dispatch, DeferredEvent head,
                 const std::string& id) {
  if (pEvents == nullptr) return;
  std::string bytes(offsetof(DeferredEvent, id) + id.size() + 1, '\0');
  head.uiIdLength = static_cast<T_Qor_UInt32>(id.size());
  std::memcpy(bytes.data(), &head, offsetof(DeferredEvent, id));
  std::memcpy(bytes.data() + offsetof(DeferredEvent, id), id.data(), id.size());
  const T_Qor_Status status = Qor_DeferredCallPost(pEvents->hContainer, dispatch, bytes.data(),
                                                   static_cast<T_Qor_UInt32>(bytes.size()));
  if (Qor_IsFailure(status)) QOR_MSRP_FAIL(fnEvents, status);
}

}  // namespace

T_Qor_Status Qor_MsrpEventsCreate(T_Qor_MsrpEvents** ppEvents) {
  QOR_MSRP_TRY(CreateObject(ppEvents, fnEvents), fnEvents);
  T_Qor_Status status = Qor_EventContainerCreate(&(*ppEvents)->hContainer);
  if (Qor_IsFailure(status)) {
    DestroyObject(ppEvents, fnEvents);
    return QOR_MSRP_FAIL(fnEvents, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpEventsDestroy(T_Qor_MsrpEvents** ppEvents) {
  if (ppEvents == nullptr) return QOR_MSRP_FAIL(fnEvents, e_Qor_Status_NullPointer);
  if (*ppEvents == nullptr) return e_Qor_Status_Success;
  Qor_MsrpEventsDetach(*ppEvents);
  // A deferred event still queued frees the container after it (it finds no listener).
  Qor_EventContainerDestroy(&(*ppEvents)->hContainer);
  return DestroyObject(ppEvents, fnEvents);
}

T_Qor_Status Qor_MsrpEventsSetCallbacks(T_Qor_MsrpEvents* pEvents,
                                        const T_Qor_MsrpSessionCallbacks* pCallbacks) {
  if (pEvents == nullptr || pCallbacks == nullptr) return QOR_MSRP_FAIL(fnEvents, e_Qor_Status_InvalidHandle);
  QOR_MSRP_TRY(Qor_EventContainerAddListener(pEvents->hContainer, pCallbacks, sizeof *pCallbacks,
                                             pCallbacks->pUserData, &pEvents->usListenerId),
               fnEvents);
  pEvents->bContentCheck = pCallbacks->m_fpContentTaken != nullptr;
  pEvents->bSentHeard = pCallbacks->m_fpMessageSent != nullptr;
  ++pEvents->generation;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpEventsDetach(T_Qor_MsrpEvents* pEvents) {
  if (pEvents == nullptr) return QOR_MSRP_FAIL(fnEvents, e_Qor_Status_InvalidHandle);
  if (pEvents->usListenerId == 0) return e_Qor_Status_Success;
  T_Qor_Status status = Qor_EventContainerRemoveListener(pEvents->hContainer, pEvents->usListenerId);
  pEvents->usListenerId = 0;
  pEvents->bContentCheck = false;
  pEvents->bSentHeard = false;
  ++pEvents->generation;
  if (Qor_IsFailure(status)) return QOR_MSRP_FAIL(fnEvents, status);
  return e_Qor_Status_Success;
}

void Qor_MsrpEventsNotifyContent(T_Qor_MsrpEvents* pEvents, T_Qor_MsrpContentInfo* pContentInfo) {
  ImmediateEvent e = {nullptr, 0, 0, pContentInfo, false};
  NotifyNow(pEvents, DispatchContent, &e, nullptr);
}

bool Qor_MsrpEventsContentTaken(T_Qor_MsrpEvents* pEvents, T_Qor_HString hContentType,
                                const T_Qor_UInt8* pBytes, T_Qor_UInt32 uiLength) {
  ContentCheck e = {hContentType, pBytes, uiLength, true};
  if (pEvents != nullptr && pEvents->bContentCheck) Qor_EventContainerNotify(pEvents->hContainer, DispatchContentCheck, &e);
  return e.taken;
}

void Qor_MsrpEventsNotifyResult(T_Qor_MsrpEvents* pEvents, T_Qor_HString hMessageId,
                                T_Qor_Int32 iStatus, T_Qor_Int32 iKind) {
  ImmediateEvent e = {nullptr, iStatus, iKind, nullptr, false};
  NotifyNow(pEvents, DispatchResult, &e, hMessageId);
}

void Qor_MsrpEventsNotifySent(T_Qor_MsrpEvents* pEvents, T_Qor_HString hMessageId, T_Qor_Int32 iStatus) {
  ImmediateEvent e = {nullptr, iStatus, 0, nullptr, false};
  NotifyNow(pEvents, DispatchSent, &e, hMessageId);
}

void Qor_MsrpEventsNotifyAborted(T_Qor_MsrpEvents* pEvents, T_Qor_HString hMessageId,
                                 T_Qor_Int32 iDirection, T_Qor_MsrpContentInfo* pContentInfo) {
  ImmediateEvent e = {nullptr, 0, iDirection, pContentInfo, false};
  NotifyNow(pEvents, DispatchAborted, &e, hMessageId);
}

void Qor_MsrpEventsNotifyConnection(T_Qor_MsrpEvents* pEvents, T_Qor_Int32 iStatus) {
  NotifyLater(pEvents, DispatchConnection, DeferredEvent{iStatus, 0, 0, 0, {0}}, std::string());
}

void Qor_MsrpEventsNotifyProgress(T_Qor_MsrpEvents* pEvents, T_Qor_HString hMessageId,
                                  T_Qor_UInt32 uiSent, T_Qor_UInt32 uiTotal) {
  NotifyLater(pEvents, DispatchProgress, DeferredEvent{0, uiSent, uiTotal, 0, {0}}, TextOf(hMessageId));
}

bool qor_msrp::SentHeard(const T_Qor_MsrpEvents* pEvents) { return pEvents != nullptr && pEvents->bSentHeard; }

// ---- Events gathered under a session's lock, raised together

void EventBatch::Add(Kind eKind, T_Qor_HString hMessageId, T_Qor_Int32 iStatus, T_Qor_Int32 iKind,
                     T_Qor_MsrpContentInfo* pInfo) {
  Event e = {eKind, iStatus, iKind, nullptr, pInfo};
  if (hMessageId != nullptr && Qor_IsFailure(CopyText(hMessageId, &e.hId))) {
    QOR_MSRP_FAIL(fnEvents, e_Qor_Status_InsufficientMemory);
    if (pInfo != nullptr) Qor_MsrpContentInfoDestroy(&pInfo);
    return;
  }
  m_events.push_back(e);
}

void EventBatch::Content(T_Qor_MsrpContentInfo* pInfo) { Add(kContent, nullptr, 0, 0, pInfo); }

void EventBatch::Result(T_Qor_HString hMessageId, T_Qor_Int32 iStatus, T_Qor_Int32 iKind) {
  Add(kResult, hMessageId, iStatus, iKind, nullptr);
}

void EventBatch::Sent(T_Qor_HString hMessageId) { Add(kSent, hMessageId, e_Qor_Status_Success, 0, nullptr); }

void EventBatch::Aborted(T_Qor_HString hMessageId, T_Qor_Int32 iDirection, T_Qor_MsrpContentInfo* pInfo) {
  Add(kAborted, hMessageId, iDirection, 0, pInfo);
}

void EventBatch::Connection(T_Qor_Int32 iStatus) { Add(kConnection, nullptr, iStatus, 0, nullptr); }

void EventBatch::Take(EventBatch& other) {
  if (m_events.empty()) {
    m_events.swap(other.m_events);
    return;
  }
  m_events.insert(m_events.end(), other.m_events.begin(), other.m_events.end());
  other.m_events.clear();
}

void EventBatch::Drop(size_t from) {
  for (size_t i = 0; i < m_events.size(); i++) {
    Event& e = m_events[i];
    if (e.hId != nullptr) Qor_StringDestroy(&e.hId);
    if (i >= from && e.pInfo != nullptr) Qor_MsrpContentInfoDestroy(&e.pInfo);
  }
  m_events.clear();
}

// One notification's walk over the batch, from `next` on, for as long as
// the record it was handed is the owner's.
struct EventBatch::Dispatch {
  EventBatch* pBatch;
  T_Qor_MsrpEvents* pEvents;
  size_t next;
  bool bHeard;  // a listener was called

  static void Walk(void* pArgument, void* pRecord, T_Qor_UserData) {
    auto* d = static_cast<Dispatch*>(pArgument);
    const auto* c = static_cast<const Callbacks*>(pRecord);
    const unsigned generation = d->pEvents->generation.load();
    d->bHeard = true;
    std::vector<Event>& events = d->pBatch->m_events;
    while (d->next < events.size() && d->pEvents->generation.load() == generation) {
      Event& e = events[d->next++];
      T_Qor_UInt8 result = 0;
      switch (e.eKind) {
        case kContent:
          if (c->m_fpContentReceived == nullptr) break;
          c->m_fpContentReceived(e.pInfo, c->pUserData, &result);
          e.pInfo = nullptr;
          break;
        case kResult:
          if (c->m_fpResultReceived != nullptr) c->m_fpResultReceived(e.hId, e.iStatus, e.iKind, c->pUserData);
          break;
        case kSent:
          if (c->m_fpMessageSent != nullptr) c->m_fpMessageSent(e.iStatus, e.hId, c->pUserData);
          break;
        case kAborted:
          if (c->m_fpTransferAborted == nullptr) break;
          c->m_fpTransferAborted(e.hId, nullptr, e.iStatus, e.pInfo, c->pUserData, &result);
          e.pInfo = nullptr;
          break;
        case kConnection:
          Qor_MsrpEventsNotifyConnection(d->pEvents, e.iStatus);
          break;
      }
    }
  }
};

void EventBatch::Raise(T_Qor_MsrpEvents* pEvents) {
  Dispatch d = {this, pEvents, 0, true};
  while (pEvents != nullptr && d.next < m_events.size() && d.bHeard) {
    d.bHeard = false;
    const T_Qor_Status status = Qor_EventContainerNotify(pEvents->hContainer, Dispatch::Walk, &d);
    if (Qor_IsFailure(status)) QOR_MSRP_FAIL(fnEvents, status);
  }
  // What no slot took over goes with the ids.
  Drop(0);
}
