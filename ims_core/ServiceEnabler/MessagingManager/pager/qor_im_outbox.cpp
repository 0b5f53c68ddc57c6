// The controller's page-mode messages, one list per kind and store index,
// the MESSAGE requests in progress, and the listeners' events of each
// message's changes. All of it lives under the ServiceManager mutex. Each
// listed message has a serial, never used again, by which events and the
// application name it: an event reaches a listener only while the very
// message it was posted about is listed, never one that took a deleted
// message's address since.
//
// A message the controller keeps only for its own work leaves the list
// once that work is done, so that a stranger sending message after message
// costs bounded memory: a received one once its listeners had it and it
// owes no display notification (at most kMostDisplaysOwed do, the oldest
// forgotten first); a notification we sent about a received message once
// its request ended and its listeners heard its last state; one the user
// sent once it is final (qor_im_sent.cpp). A stored message stays for its
// store, one a caller made itself for the caller.
#include <algorithm>
#include <deque>
#include <unordered_map>
#include <vector>

#include "qor_deferred.h"
#include "qor_im_pager_private.h"
#include "qor_service_manager.h"

namespace {

enum Function : T_Qor_UInt16 {
  fnAdd = 20,
  fnDelete,
  fnList,
  fnNotify,
};

constexpr T_Qor_Int32 kKinds = 7;
// Received messages kept for a display notification the user has yet to
// cause: enough for the lines a person has on screen, never without bound.
constexpr size_t kMostDisplaysOwed = 256;

struct Pending {
  T_Qor_HSipRequest hRequest;
  void (*freeContext)(void*);
  void* pContext;
  T_Qor_ImMessage hMessage;  // the message a sent request carries, null for a received one
};

struct Tracked {
  T_Qor_UInt64 uiSerial = 0;
  T_Qor_UInt32 uiEventsPending = 0;  // posted, not yet told to every listener
  bool bDisplayOwed = false;
};

struct Outbox {
  std::vector<T_Qor_ImMessage> lists[kKinds][2];
  std::vector<Pending> requests;
  std::unordered_map<T_Qor_ImMessage, Tracked> tracked;  // every listed message
  std::deque<std::pair<T_Qor_UInt64, T_Qor_ImMessage>> displaysOwed;  // oldest first
  T_Qor_UInt64 uiLastSerial = 0;
  size_t mostDisplaysOwed = kMostDisplaysOwed;
};

Outbox& TheOutbox() {
  static Outbox outbox;
  return outbox;
}

std::vector<T_Qor_ImMessage>* ListOf(T_Qor_ImMessage hMessage) {
  T_Qor_Int32 kind = -1;
  T_Qor_UInt8 index = 0;
  if (Qor_IsFailure(Qor_ImMessageGetType(hMessage, &kind)) ||
      Qor_IsFailure(Qor_ImMessageGetStoreIndex(hMessage, &index)) || kind < 0 || kind >= kKinds ||
      index > 1)
    return nullptr;
  return &TheOutbox().lists[kind][index];
}

Tracked* TrackedAs(T_Qor_ImMessage hMessage, T_Qor_UInt64 uiSerial) {
  const auto found = TheOutbox().tracked.find(hMessage);
  return found != TheOutbox().tracked.end() && found->second.uiSerial == uiSerial ? &found->second
                                                                                 : nullptr;
}

void Unlist(T_Qor_ImMessage hMessage) {
  std::vector<T_Qor_ImMessage>* pList = ListOf(hMessage);
  if (pList != nullptr) pList->erase(std::remove(pList->begin(), pList->end(), hMessage), pList->end());
  const auto found = TheOutbox().tracked.find(hMessage);
  if (found != TheOutbox().tracked.end()) QorImpSentForget(found->second.uiSerial);
  TheOutbox().tracked.erase(hMessage);
  auto& owed = TheOutbox().displaysOwed;
  owed.erase(std::remove_if(owed.begin(), owed.end(),
                            [&](const auto& entry) { return entry.second == hMessage; }),
             owed.end());
}

bool RequestPending(T_Qor_ImMessage hMessage) {
  const auto& requests = TheOutbox().requests;
  return std::any_of(requests.begin(), requests.end(),
                     [&](const Pending& p) { return p.hMessage == hMessage; });
}

// Whether the controller's work on a message is done: received and told,
// a notification of ours whose request is over, or a message of the
// user's that is final. None is while a request of it is under way.
bool WorkDone(T_Qor_ImMessage hMessage, T_Qor_UInt64 uiSerial) {
  T_Qor_Int32 state = e_Qor_ImMessageState_New;
  T_Qor_Bool bStored = 0;
  Qor_ImMessageGetState(hMessage, &state);
  if (Qor_IsFailure(Qor_ImMessageIsStored(hMessage, &bStored)) || bStored != 0) return false;
  if (state == e_Qor_ImMessageState_Received) return true;
  if (state == e_Qor_ImMessageState_Sending || RequestPending(hMessage)) return false;
  if (!Qor_ImMessageIsReport(hMessage)) return QorImpSentOver(hMessage, uiSerial);
  return state == e_Qor_ImMessageState_Sent || state == e_Qor_ImMessageState_Delivered ||
         state == e_Qor_ImMessageState_Failed;
}

// Deciding may retire other messages (the oldest beyond a bound): nothing
// of the map is held across it.
void RetireIfDone(T_Qor_ImMessage hMessage) {
  const auto found = TheOutbox().tracked.find(hMessage);
  if (found == TheOutbox().tracked.end() || found->second.uiEventsPending > 0 ||
      found->second.bDisplayOwed)
    return;
  const T_Qor_UInt64 uiSerial = found->second.uiSerial;
  if (!WorkDone(hMessage, uiSerial) || TrackedAs(hMessage, uiSerial) == nullptr) return;
  Unlist(hMessage);
  Qor_ImMessageDestroy(&hMessage);
}

// The oldest owed display notifications beyond the bound are forgotten.
void KeepDisplaysOwedBounded() {
  auto& owed = TheOutbox().displaysOwed;
  while (owed.size() > TheOutbox().mostDisplaysOwed) {
    const auto [uiSerial, hMessage] = owed.front();
    owed.pop_front();
    if (Tracked* pTracked = TrackedAs(hMessage, uiSerial)) pTracked->bDisplayOwed = false;
    RetireIfDone(hMessage);
  }
}

using StatusSlot = void (*)(T_Qor_UserData, T_Qor_ImMessage, T_Qor_Int32);
using MessageSlot = void (*)(T_Qor_UserData, T_Qor_ImMessage);

// Slot 4 for the user's kept messages, else by kind (none above 4).
StatusSlot StatusSlotOf(const T_Qor_MessagingListener& l, T_Qor_ImMessage hMessage) {
  T_Qor_Int32 kind = -1;
  T_Qor_UInt8 index = 0;
  Qor_ImMessageGetType(hMessage, &kind);
  Qor_ImMessageGetStoreIndex(hMessage, &index);
  if (index != 0) return l.m_fpStoredStatus;
  switch (kind) {
    case e_Qor_ImMessageKind_Pager:
    case e_Qor_ImMessageKind_System:
    case e_Qor_ImMessageKind_ImdnReport: return l.m_fpMessageStatus;
    case e_Qor_ImMessageKind_Alert: return l.m_fpAlertStatus;
    case e_Qor_ImMessageKind_GroupAd: return l.m_fpGroupAdStatus;
    default: return nullptr;
  }
}

void DeliverStatus(void* pArgument, void* pRecord, T_Qor_UserData user) {
  const auto* pEvent = static_cast<const T_Qor_ImpMessageEvent*>(pArgument);
  const auto* pListener = static_cast<const T_Qor_MessagingListener*>(pRecord);
  if (pEvent == nullptr || pListener == nullptr) return;
  QorImpWithListedMessage(*pEvent, [&] {
    const StatusSlot slot = StatusSlotOf(*pListener, pEvent->hMessage);
    if (slot != nullptr) slot(user, pEvent->hMessage, pEvent->eState);
  });
}

void DeliverStoreFull(void* pArgument, void* pRecord, T_Qor_UserData user) {
  const auto* pEvent = static_cast<const T_Qor_ImpMessageEvent*>(pArgument);
  const auto* pListener = static_cast<const T_Qor_MessagingListener*>(pRecord);
  if (pEvent == nullptr || pListener == nullptr || pListener->m_fpStoreFull == nullptr) return;
  QorImpWithListedMessage(*pEvent, [&] { pListener->m_fpStoreFull(user, pEvent->hMessage); });
}

// Every listener has had the event: one less holds the message.
void EventTold(void* pArgument) {
  const auto* pEvent = static_cast<const T_Qor_ImpMessageEvent*>(pArgument);
  Qor_MutexGuard guard(QorImpMutex());
  Tracked* pTracked = pEvent != nullptr ? TrackedAs(pEvent->hMessage, pEvent->uiSerial) : nullptr;
  if (pTracked == nullptr) return;
  --pTracked->uiEventsPending;
  RetireIfDone(pEvent->hMessage);
}

}  // namespace

bool QorImpListedAs(const T_Qor_ImpMessageEvent& event) {
  return TrackedAs(event.hMessage, event.uiSerial) != nullptr;
}

T_Qor_Mutex QorImpMutex() { return Qor_ServiceManagerCurrentMutex(); }

T_Qor_Status QorImpPostEvent(T_Qor_MessagingController h, T_Qor_ImMessage hMessage,
                             T_Qor_EventDispatch fn) {
  T_Qor_EventContainer hListeners = nullptr;
  QOR_IMP_TRY(Qor_MessagingControllerGetListeners(h, &hListeners), fnNotify);
  Qor_MutexGuard guard(QorImpMutex());
  const auto found = TheOutbox().tracked.find(hMessage);
  if (hListeners == nullptr || found == TheOutbox().tracked.end())
    return QOR_CATCH(kImpModule, fnNotify, e_Qor_Status_InvalidHandle);
  T_Qor_ImpMessageEvent event{hMessage, found->second.uiSerial, e_Qor_ImMessageState_New};
  Qor_ImMessageGetState(hMessage, &event.eState);
  ++found->second.uiEventsPending;
  const T_Qor_Status status = Qor_DeferredCallPostThen(hListeners, fn, &event, sizeof event, EventTold);
  if (Qor_IsFailure(status)) --found->second.uiEventsPending;  // no end will come
  return status;
}

T_Qor_Status QorImpNotifyMessageStatus(T_Qor_MessagingController h, T_Qor_ImMessage hMessage) {
  return QorImpPostEvent(h, hMessage, DeliverStatus);
}

T_Qor_Status QorImpNotifyStoreFull(T_Qor_MessagingController h, T_Qor_ImMessage hMessage) {
  return QorImpPostEvent(h, hMessage, DeliverStoreFull);
}

T_Qor_UInt64 QorImpTicketOf(T_Qor_ImMessage hMessage) {
  Qor_MutexGuard guard(QorImpMutex());
  const auto found = TheOutbox().tracked.find(hMessage);
  return found != TheOutbox().tracked.end() ? found->second.uiSerial : 0;
}

void QorImpOweDisplay(T_Qor_ImMessage hMessage) {
  Qor_MutexGuard guard(QorImpMutex());
  const auto found = TheOutbox().tracked.find(hMessage);
  if (found == TheOutbox().tracked.end() || found->second.bDisplayOwed) return;
  found->second.bDisplayOwed = true;
  TheOutbox().displaysOwed.emplace_back(found->second.uiSerial, hMessage);
  KeepDisplaysOwedBounded();
}

T_Qor_ImMessage QorImpTakeDisplayOwed(T_Qor_UInt64 uiTicket) {
  Qor_MutexGuard guard(QorImpMutex());
  auto& owed = TheOutbox().displaysOwed;
  const auto found = std::find_if(owed.begin(), owed.end(),
                                  [&](const auto& entry) { return entry.first == uiTicket; });
  if (found == owed.end()) return nullptr;
  const T_Qor_ImMessage hMessage = found->second;
  owed.erase(found);
  if (Tracked* pTracked = TrackedAs(hMessage, uiTicket)) pTracked->bDisplayOwed = false;
  return hMessage;
}

void QorImpRetireIfDone(T_Qor_ImMessage hMessage) {
  Qor_MutexGuard guard(QorImpMutex());
  RetireIfDone(hMessage);
}

T_Qor_ImMessage QorImpListedByTicket(T_Qor_UInt64 uiTicket) {
  for (const auto& [hMessage, tracked] : TheOutbox().tracked)
    if (uiTicket != 0 && tracked.uiSerial == uiTicket) return hMessage;
  return nullptr;
}

void QorImpLimitDisplaysOwed(size_t uiMost) {
  Qor_MutexGuard guard(QorImpMutex());
  TheOutbox().mostDisplaysOwed = uiMost;
  KeepDisplaysOwedBounded();
}

void QorImpAddRequest(T_Qor_HSipRequest hRequest, void (*freeContext)(void*), void* pContext,
                      T_Qor_ImMessage hMessage) {
  Qor_MutexGuard guard(QorImpMutex());
  TheOutbox().requests.push_back({hRequest, freeContext, pContext, hMessage});
}

// A sent request's end may be the last of its message's work.
void QorImpRemoveRequest(T_Qor_HSipRequest hRequest) {
  Qor_MutexGuard guard(QorImpMutex());
  auto& requests = TheOutbox().requests;
  const auto found = std::find_if(requests.begin(), requests.end(),
                                  [&](const Pending& p) { return p.hRequest == hRequest; });
  if (found == requests.end()) return;
  const T_Qor_ImMessage hMessage = found->hMessage;
  requests.erase(found);
  if (hMessage != nullptr) RetireIfDone(hMessage);
}

// The requests end later, each through its own end callback; with the
// line's adapter gone they went with it, never to end: their contexts go here.
void QorImpAbortRequests(bool bAdapterGone) {
  const std::vector<Pending> requests = TheOutbox().requests;
  if (bAdapterGone) TheOutbox().requests.clear();
  for (const Pending& p : requests) {
    if (!bAdapterGone) {
      Qor_SipRequestAbort(p.hRequest);
    } else if (p.freeContext != nullptr) {
      p.freeContext(p.pContext);
    }
  }
}

T_Qor_Status Qor_MessagingControllerAddMessage(T_Qor_MessagingController h,
                                               T_Qor_ImMessage hMessage) {
  if (h == nullptr || hMessage == nullptr)
    return QOR_CATCH(kImpModule, fnAdd, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(Qor_ServiceManagerCurrentMutex());
  std::vector<T_Qor_ImMessage>* pList = ListOf(hMessage);
  if (pList == nullptr) return QOR_FAIL(kImpModule, fnAdd, e_Qor_Status_InvalidParameter);
  pList->push_back(hMessage);
  TheOutbox().tracked[hMessage] = Tracked{++TheOutbox().uiLastSerial};
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MessagingControllerDeleteMessage(T_Qor_MessagingController h,
                                                  T_Qor_ImMessage* phMessage) {
  if (h == nullptr) return QOR_CATCH(kImpModule, fnDelete, e_Qor_Status_InvalidHandle);
  if (phMessage == nullptr) return QOR_CATCH(kImpModule, fnDelete, e_Qor_Status_NullPointer);
  if (*phMessage == nullptr) return e_Qor_Status_Success;
  Qor_MutexGuard guard(Qor_ServiceManagerCurrentMutex());
  T_Qor_Int32 state = e_Qor_ImMessageState_New;
  Qor_ImMessageGetState(*phMessage, &state);
  if (state == e_Qor_ImMessageState_Sending)
    return QOR_FAIL(kImpModule, fnDelete, e_Qor_Status_IllegalState);
  std::vector<T_Qor_ImMessage>* pList = ListOf(*phMessage);
  auto at = pList != nullptr ? std::find(pList->begin(), pList->end(), *phMessage)
                             : std::vector<T_Qor_ImMessage>::iterator();
  if (pList == nullptr || at == pList->end())
    return QOR_FAIL(kImpModule, fnDelete, e_Qor_Status_NotFound);
  QOR_IMP_TRY(Qor_MessagingControllerUnstoreMessage(h, *phMessage), fnDelete);
  Unlist(*phMessage);
  Qor_ImMessageDestroy(phMessage);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MessagingControllerClearMessages(T_Qor_MessagingController h) {
  if (h == nullptr) return QOR_CATCH(kImpModule, fnList, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(Qor_ServiceManagerCurrentMutex());
  for (auto& byIndex : TheOutbox().lists)
    for (std::vector<T_Qor_ImMessage>& list : byIndex)
      while (!list.empty()) {
        T_Qor_ImMessage hMessage = list.back();
        list.pop_back();
        Qor_ImMessageDestroy(&hMessage);
      }
  TheOutbox().tracked.clear();
  TheOutbox().displaysOwed.clear();
  QorImpSentForgetAll();
  QorImpForgetRepeats();
  QorImpForgetStoreCounts();
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MessagingControllerGetRequestCount(T_Qor_MessagingController h,
                                                    T_Qor_UInt32* puiCount) {
  if (h == nullptr) return QOR_CATCH(kImpModule, fnList, e_Qor_Status_InvalidHandle);
  if (puiCount == nullptr) return QOR_CATCH(kImpModule, fnList, e_Qor_Status_NullPointer);
  Qor_MutexGuard guard(QorImpMutex());
  *puiCount = static_cast<T_Qor_UInt32>(TheOutbox().requests.size());
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MessagingControllerGetMessages(T_Qor_MessagingController h, T_Qor_Int32 eKind,
                                                T_Qor_UInt8 ucStoreIndex,
                                                const T_Qor_ImMessage** pphMessages,
                                                T_Qor_UInt32* puiCount) {
  if (h == nullptr) return QOR_CATCH(kImpModule, fnList, e_Qor_Status_InvalidHandle);
  if (pphMessages == nullptr || puiCount == nullptr)
    return QOR_CATCH(kImpModule, fnList, e_Qor_Status_NullPointer);
  if (eKind < 0 || eKind >= kKinds || ucStoreIndex > 1)
    return QOR_FAIL(kImpModule, fnList, e_Qor_Status_InvalidParameter);
  const std::vector<T_Qor_ImMessage>& list = TheOutbox().lists[eKind][ucStoreIndex];
  *pphMessages = list.data();
  *puiCount = static_cast<T_Qor_UInt32>(list.size());
  return e_Qor_Status_Success;
}
