// The controller's page-mode messages, one list per kind and store index,
// the MESSAGE requests in progress, and the listeners' events of each
// message's changes. All of it lives under the ServiceManager mutex; an
// event reaches a listener only while its message is still listed, so a
// message deleted meanwhile is never handed out.
#include <algorithm>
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

struct Pending {
  T_Qor_HSipRequest hRequest;
  void (*freeContext)(void*);
  void* pContext;
};

struct Outbox {
  std::vector<T_Qor_ImMessage> lists[kKinds][2];
  std::vector<Pending> requests;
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

// Searched by address alone: a deferred event may name a message deleted
// since it was posted, whose record must not be read to find its list.
bool Listed(T_Qor_ImMessage hMessage) {
  for (const auto& kind : TheOutbox().lists) {
    for (const std::vector<T_Qor_ImMessage>& list : kind) {
      if (std::find(list.begin(), list.end(), hMessage) != list.end()) return true;
    }
  }
  return false;
}

struct MessageEvent {
  T_Qor_ImMessage hMessage;
  T_Qor_Int32 eState;  // when the event was posted
};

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
  const auto* pEvent = static_cast<const MessageEvent*>(pArgument);
  const auto* pListener = static_cast<const T_Qor_MessagingListener*>(pRecord);
  if (pEvent == nullptr || pListener == nullptr) return;
  QorImpWithListedMessage(pEvent->hMessage, [&] {
    const StatusSlot slot = StatusSlotOf(*pListener, pEvent->hMessage);
    if (slot != nullptr) slot(user, pEvent->hMessage, pEvent->eState);
  });
}

void DeliverStoreFull(void* pArgument, void* pRecord, T_Qor_UserData user) {
  const auto* pEvent = static_cast<const MessageEvent*>(pArgument);
  const auto* pListener = static_cast<const T_Qor_MessagingListener*>(pRecord);
  if (pEvent == nullptr || pListener == nullptr || pListener->m_fpStoreFull == nullptr) return;
  QorImpWithListedMessage(pEvent->hMessage,
                          [&] { pListener->m_fpStoreFull(user, pEvent->hMessage); });
}

T_Qor_Status Post(T_Qor_MessagingController h, T_Qor_ImMessage hMessage, T_Qor_EventDispatch fn) {
  T_Qor_EventContainer hListeners = nullptr;
  QOR_IMP_TRY(Qor_MessagingControllerGetListeners(h, &hListeners), fnNotify);
  if (hListeners == nullptr || hMessage == nullptr)
    return QOR_CATCH(kImpModule, fnNotify, e_Qor_Status_InvalidHandle);
  MessageEvent event{hMessage, e_Qor_ImMessageState_New};
  Qor_ImMessageGetState(hMessage, &event.eState);
  return Qor_DeferredCallPost(hListeners, fn, &event, sizeof event);
}

}  // namespace

bool QorImpListed(T_Qor_ImMessage hMessage) { return Listed(hMessage); }

T_Qor_Mutex QorImpMutex() { return Qor_ServiceManagerCurrentMutex(); }

T_Qor_Status QorImpNotifyMessageStatus(T_Qor_MessagingController h, T_Qor_ImMessage hMessage) {
  return Post(h, hMessage, DeliverStatus);
}

T_Qor_Status QorImpNotifyStoreFull(T_Qor_MessagingController h, T_Qor_ImMessage hMessage) {
  return Post(h, hMessage, DeliverStoreFull);
}

void QorImpAddRequest(T_Qor_HSipRequest hRequest, void (*freeContext)(void*), void* pContext) {
  TheOutbox().requests.push_back({hRequest, freeContext, pContext});
}

void QorImpRemoveRequest(T_Qor_HSipRequest hRequest) {
  auto& requests = TheOutbox().requests;
  requests.erase(std::remove_if(requests.begin(), requests.end(),
                                [&](const Pending& p) { return p.hRequest == hRequest; }),
                 requests.end());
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
  pList->erase(at);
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
  QorImpForgetStoreCounts();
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
