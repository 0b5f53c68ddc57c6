// The message-summary subscription (RFC 3842) of an identity whose deferred
// delivery is on: how many messages wait at the deferred-messaging server.
// Each notification becomes a vector of entries, one per message-class
// line, that every listener hears on the timer worker; the vector is freed
// after the last of them. The subscription ends with its identity, so a
// notification never reaches a controller that is gone.
#include "qor_deferred.h"
#include "qor_im_controller_private.h"
#include "qor_memory.h"

namespace {

// Turns message-summary notifications into calls on the messaging listeners.
// QorImcSubscribeSummary sets up an identity's subscription with OnResult and OnNotify as
// callbacks, and QorImcUnsubscribeSummary ends it. OnNotify has ReadEntries and ReadLine build a
// vector of heap entries, then posts its handle through the courier to Run, which calls the
// listeners under the guard and frees everything. Whoever holds the vector must free it: OnNotify
// until the post succeeds, Run from then on.
enum Function : T_Qor_UInt16 {
  fnSubscribe = 60,
  fnNotify,
};

T_Qor_HEventManager EventManager() {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ComponentHandle hEvents = nullptr;
  if (Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hManager)))
    Qor_ServiceManagerGetEventManager(hManager, &hEvents);
  return static_cast<T_Qor_HEventManager>(hEvents);
}

// The vector holds plain pointers, so the entries are freed one by one before it. A partly filled
// vector from a failed ReadEntries goes the same way.
void FreeEntries(T_Qor_Vector* phEntries) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(*phEntries, &count);
  for (T_Qor_UInt32 i = 0; i < count; i++) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(*phEntries, i, &item);
    Qor_MessageSummaryEntryFree(static_cast<T_Qor_MessageSummaryEntry*>(item));
  }
  Qor_VectorDestroy(phEntries);
}

// Listeners without a summary callback are passed over. The others borrow the vector only for the
// call, since Run frees it afterwards.
void Deliver(void* pArgument, void* pRecord, T_Qor_UserData user) {
  const auto* l = static_cast<const T_Qor_MessagingListener*>(pRecord);
  if (l != nullptr && l->m_fpSummary != nullptr) l->m_fpSummary(user, *static_cast<T_Qor_Vector*>(pArgument));
}

// On the timer worker: the controller's listeners now, then the vector goes.
void Run(void* pArgument, void*, T_Qor_UserData) {
  T_Qor_Vector hEntries = *static_cast<T_Qor_Vector*>(pArgument);
  {
    // The block ends the guard's hold before the entries are freed. With no controller left nobody
    // is notified, yet the vector still goes below.
    QorImcGuard guard;
    T_Qor_EventContainer hListeners = nullptr;
    if (guard.Controller() != nullptr &&
        Qor_IsSuccess(Qor_MessagingControllerGetListeners(guard.Controller(), &hListeners)))
      Qor_EventContainerNotify(hListeners, Deliver, &hEntries);
  }
  FreeEntries(&hEntries);
}

// Fills one entry from message-class line i. The first failure skips the remaining reads, so the
// entry may come back half filled; ReadEntries then frees it.
T_Qor_Status ReadLine(T_Qor_HEventManager hEvents, const T_Qor_EventBody* pBody, T_Qor_UInt32 i,
                      T_Qor_MessageSummaryEntry* e) {
  // Zeroed because the counts are copied into the entry even after a failed read.
  T_Qor_UInt32 n[4] = {}, headers = 0;
  T_Qor_Status status = Qor_EventManagerGetMessageClass(hEvents, pBody, i, &e->m_iClass);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerGetNewMessages(hEvents, pBody, i, &n[0]);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerGetOldMessages(hEvents, pBody, i, &n[1]);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerGetNewUrgentMessages(hEvents, pBody, i, &n[2]);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerGetOldUrgentMessages(hEvents, pBody, i, &n[3]);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerGetMessageHeaderCount(hEvents, pBody, i, &headers);
  e->m_iNew = static_cast<T_Qor_Int32>(n[0]);
  e->m_iOld = static_cast<T_Qor_Int32>(n[1]);
  e->m_iUrgentNew = static_cast<T_Qor_Int32>(n[2]);
  e->m_iUrgentOld = static_cast<T_Qor_Int32>(n[3]);
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&e->m_vHeaders);
  if (Qor_IsSuccess(status)) status = Qor_VectorReserve(e->m_vHeaders, headers);
  for (T_Qor_UInt32 j = 0; j < headers && Qor_IsSuccess(status); j++) {
    T_Qor_MessageHeaders* pHeaders = nullptr;
    status = Qor_EventManagerGetMessageHeaders(hEvents, pBody, i, j, &pHeaders);
    if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(e->m_vHeaders, pHeaders);
    // Headers that did not get into the vector would be missed by Qor_MessageSummaryEntryFree,
    // which walks only the vector, so they are freed here.
    if (Qor_IsFailure(status)) Qor_EventManagerFreeMessageHeaders(&pHeaders);
  }
  return status;
}

// On failure the vector may already exist with the entries read so far, and the caller must free
// it. A body with no message-class lines skips the loop and yields an empty vector, which is
// delivered like any other.
T_Qor_Status ReadEntries(const T_Qor_EventBody* pBody, T_Qor_Vector* phEntries) {
  T_Qor_HEventManager hEvents = EventManager();
  if (hEvents == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_UInt32 count = 0;
  T_Qor_Status status = Qor_EventManagerGetMessageClassCount(hEvents, pBody, &count);
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(phEntries);
  if (Qor_IsSuccess(status)) status = Qor_VectorReserve(*phEntries, count);
  for (T_Qor_UInt32 i = 0; i < count && Qor_IsSuccess(status); i++) {
    auto* e = new T_Qor_MessageSummaryEntry{};
    status = ReadLine(hEvents, pBody, i, e);
    if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(*phEntries, e);
    // An entry that failed to be read or added is not in the vector, so nobody else would free it.
    if (Qor_IsFailure(status)) Qor_MessageSummaryEntryFree(e);
  }
  return status;
}

// On the SIP stack's thread, without the controller's lock: the body is
// read here, the listeners hear it on the timer worker.
void OnNotify(T_Qor_HEventSubscription, const T_Qor_EventBody* pBody, T_Qor_UserData,
              T_Qor_Status*) {
  if (pBody == nullptr) return;
  T_Qor_Vector hEntries = nullptr;
  T_Qor_Status status = ReadEntries(pBody, &hEntries);
  if (Qor_IsSuccess(status)) status = Qor_DeferredCallPost(Qor_MessagingUtilCourier(), Run, &hEntries, sizeof hEntries);
  // From here the vector belongs to Run; freeing it on this thread as well would pull it from
  // under the listeners.
  if (Qor_IsSuccess(status)) return;
  if (hEntries != nullptr) FreeEntries(&hEntries);
  QOR_FAIL(kImcModule, fnNotify, status);
}

// The outcome is only traced. After a failure the identity keeps its handle until
// QorImcUnsubscribeSummary drops it.
void OnResult(T_Qor_HEventSubscription, T_Qor_UserData, T_Qor_Status status) {
  if (Qor_IsFailure(status)) QOR_FAIL(kImcModule, fnSubscribe, status);
}

T_Qor_Status SetParam(T_Qor_HEventManager hEvents, T_Qor_HEventSubscription hSubscription,
                      T_Qor_Int32 eParam, T_Qor_HString hValue) {
  return Qor_EventManagerSetSubscriptionParam(hEvents, hSubscription, eParam, nullptr, hValue);
}

T_Qor_Status SetText(T_Qor_HEventManager hEvents, T_Qor_HEventSubscription hSubscription,
                     T_Qor_Int32 eParam, const std::string& text) {
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = Qor_StringCreateFromUtf8(text.c_str(), &hValue);
  if (Qor_IsSuccess(status)) status = SetParam(hEvents, hSubscription, eParam, hValue);
  Qor_StringDestroy(&hValue);
  return status;
}

}  // namespace

void Qor_MessageSummaryEntryFree(T_Qor_MessageSummaryEntry* pEntry) {
  if (pEntry == nullptr) return;
  T_Qor_UInt32 count = 0;
  // Also takes an entry that ReadLine left unfinished: without a header vector the count stays 0
  // and the loop does not run.
  if (pEntry->m_vHeaders != nullptr) Qor_VectorGetSize(pEntry->m_vHeaders, &count);
  for (T_Qor_UInt32 i = 0; i < count; i++) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(pEntry->m_vHeaders, i, &item);
    auto* pHeaders = static_cast<T_Qor_MessageHeaders*>(item);
    Qor_EventManagerFreeMessageHeaders(&pHeaders);
  }
  Qor_VectorDestroy(&pEntry->m_vHeaders);
  delete pEntry;
}

// Only "1" turns deferred delivery on; a deferred-messaging server without
// a URI leaves nobody to ask.
T_Qor_Status QorImcSubscribeSummary(T_Qor_ImIdentity p) {
  std::string enabled, server, expiry;
  QorImcReadParam(nullptr, e_Qor_Configuration_DeferredMsgDeliveryEnabled, &enabled);
  // Both cases count as success: delivery that is off needs no subscription, and an identity that
  // has one keeps it.
  if (enabled != "1" || p->m_hSummary != nullptr) return e_Qor_Status_Success;
  QorImcReadParam(nullptr, e_Qor_Configuration_DeferredFunctionalityUri, &server);
  QorImcReadParam(nullptr, e_Qor_Configuration_SubsTimerValue, &expiry);
  T_Qor_HEventManager hEvents = EventManager();
  if (hEvents == nullptr) return QOR_FAIL(kImcModule, fnSubscribe, e_Qor_Status_InvalidHandle);
  if (server.empty()) return QOR_FAIL(kImcModule, fnSubscribe, e_Qor_Status_IllegalState);
  T_Qor_HEventSubscription h = nullptr;
  T_Qor_Status status = Qor_EventManagerCreateSubscription(hEvents, &h);
  if (Qor_IsSuccess(status)) status = SetText(hEvents, h, e_Qor_EventParam_TargetUri, server);
  if (Qor_IsSuccess(status)) status = SetParam(hEvents, h, e_Qor_EventParam_LocalUri, p->m_hPuid);
  if (Qor_IsSuccess(status))
    status = SetParam(hEvents, h, e_Qor_EventParam_PreferredIdentity, p->m_hPuid);
  if (Qor_IsSuccess(status)) status = SetText(hEvents, h, e_Qor_EventParam_Event, "message-summary");
  if (Qor_IsSuccess(status))
    status = SetText(hEvents, h, e_Qor_EventParam_Accept, "application/simple-message-summary");
  if (Qor_IsSuccess(status)) status = SetText(hEvents, h, e_Qor_EventParam_Privacy, "none");
  // Without a configured value the subscription asks for 3600 seconds, one hour.
  if (Qor_IsSuccess(status))
    status = SetText(hEvents, h, e_Qor_EventParam_Expires, expiry.empty() ? "3600" : expiry);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerSubscribe(hEvents, h, nullptr, OnResult, OnNotify, nullptr);
  if (Qor_IsFailure(status)) {
    if (h != nullptr) Qor_EventManagerReleaseSubscription(hEvents, h);
    return QOR_FAIL(kImcModule, fnSubscribe, status);
  }
  // Stored only after success, so a failed attempt leaves the handle null and a later call may try
  // again.
  p->m_hSummary = h;
  return status;
}

void QorImcUnsubscribeSummary(T_Qor_ImIdentity p) {
  if (p->m_hSummary == nullptr) return;
  T_Qor_HEventManager hEvents = EventManager();
  if (hEvents != nullptr) {
    // No callbacks are passed, so nobody here hears how the unsubscribe ended.
    Qor_EventManagerUnsubscribe(hEvents, p->m_hSummary, nullptr, nullptr, nullptr);
    Qor_EventManagerReleaseSubscription(hEvents, p->m_hSummary);
  }
  // Cleared even when no event manager was found, so a repeated call does nothing.
  p->m_hSummary = nullptr;
}
