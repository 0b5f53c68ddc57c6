// Handlers of incoming SUBSCRIBE and REFER: their criteria, registration
// (REFER ids odd, SUBSCRIBE ids even) and removal. A handler with criteria
// goes to the end of its list, one without to the front; requests ask the
// list from the end.
#include <algorithm>

#include "qor_event_manager_private.h"

// Manages which handlers stand ready for incoming REFER and SUBSCRIBE requests. A caller builds a
// criteria record, adds header or session criteria to it and passes it to the add call, which
// checks it, copies it and files the handler in one of two lists under the manager's lock. The id
// handed back tells by its parity which list holds the handler, and removal depends on that. The
// criteria record stays with the caller, who frees it separately.
T_Qor_Status Qor_EventManagerCriteriaCreate(T_Qor_HEventCriteria* phCriteria) {
  if (phCriteria == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  *phCriteria = new T_Qor_EventCriteria{};
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_EventManagerCriteriaAddHeader(T_Qor_HEventCriteria hCriteria,
                                               T_Qor_HString hHeaderName, T_Qor_HString hValue,
                                               T_Qor_EventCompareFn fnCompare) {
  if (hCriteria == nullptr || hHeaderName == nullptr || hValue == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  T_Qor_EventCriterion criterion;
  std::string name, value;
  // Both texts are converted before anything is stored, so a failed conversion leaves the criteria
  // as they were.
  T_Qor_Status status = Qor_EventManagerToText(hHeaderName, &name);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerToText(hValue, &value);
  if (Qor_IsFailure(status)) return status;
  criterion.headerName = name;
  criterion.value = value;
  criterion.fnCompare = fnCompare;
  hCriteria->items.push_back(criterion);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_EventManagerCriteriaAddSession(T_Qor_HEventCriteria hCriteria,
                                                T_Qor_HEventSession hSession) {
  if (hCriteria == nullptr || hSession == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  T_Qor_EventCriterion criterion;
  // The header name stays unset here; the add call accepts such a criterion because its session is
  // set.
  criterion.hSession = hSession;
  hCriteria->items.push_back(criterion);
  return e_Qor_Status_Success;
}

void Qor_EventManagerCriteriaFree(T_Qor_HEventCriteria* phCriteria) {
  if (phCriteria == nullptr) return;
  delete *phCriteria;
  *phCriteria = nullptr;
}

T_Qor_Status Qor_EventManagerAddHandler(T_Qor_HEventManager hEventManager,
                                        T_Qor_EventHandlerFn fnHandler,
                                        T_Qor_HEventCriteria hCriteria, T_Qor_Int32 eKind,
                                        const T_Qor_HString* ahHeaderNames,
                                        T_Qor_UInt8 ucHeaderCount, T_Qor_UserData pUserData,
                                        T_Qor_UInt16* pusId) {
  if (hEventManager == nullptr || fnHandler == nullptr || pusId == nullptr ||
      (ucHeaderCount > 0 && ahHeaderNames == nullptr))
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  if (eKind != 0 && eKind != 1) return QOR_EVENT_FAIL(e_Qor_Status_IllegalArgument);
  auto handler = std::make_unique<T_Qor_EventHandler>();
  if (hCriteria != nullptr) {
    // A criterion must name a session or a header. One with neither makes the whole registration
    // fail before any id is used up.
    for (const T_Qor_EventCriterion& criterion : hCriteria->items)
      if (criterion.hSession == nullptr && !criterion.headerName)
        return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
    // The handler gets its own copy, so the caller may change or free the criteria afterwards
    // without touching the registered handler.
    handler->criteria = std::make_unique<T_Qor_EventCriteria>(*hCriteria);
  }
  for (T_Qor_UInt8 uc = 0; uc < ucHeaderCount; ++uc) {
    std::string name;
    const T_Qor_Status status = Qor_EventManagerToText(ahHeaderNames[uc], &name);
    if (Qor_IsFailure(status)) return status;
    handler->headerNames.push_back(name);
  }
  handler->eKind = eKind;
  handler->fnHandler = fnHandler;
  handler->pUserData = pUserData;
  // The lock is taken only once the arguments are checked and converted; from here on nothing
  // returns a failure, so an id is drawn only for a handler that gets listed.
  Qor_EventLock lock(hEventManager->hMutex);
  T_Qor_UInt16& usNext =
      eKind == 0 ? hEventManager->usNextReferId : hEventManager->usNextSubscribeId;
  handler->usId = usNext;
  // Steps of 2 keep the parity even when the 16 bits overflow: 65535 is followed by 1. RemoveById
  // would search the wrong list if the parity ever changed.
  usNext = static_cast<T_Qor_UInt16>(usNext + 2);
  *pusId = handler->usId;
  auto& list = eKind == 0 ? hEventManager->referHandlers : hEventManager->subscribeHandlers;
  // Criteria without items count as none. Adding A with criteria, B without and C with criteria
  // gives the list B, A, C, so asking from the end tries C, then A, and B last.
  const bool bCriteria = handler->criteria != nullptr && !handler->criteria->items.empty();
  list.insert(bCriteria ? list.end() : list.begin(), std::move(handler));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_EventManagerRemoveById(T_Qor_HEventManager hEventManager, T_Qor_UInt16 usId) {
  if (hEventManager == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  Qor_EventLock lock(hEventManager->hMutex);
  // Parity alone picks the list: id 7 is looked for among the REFER handlers only, id 8 among the
  // SUBSCRIBE handlers only.
  auto& list = usId % 2 == 1 ? hEventManager->referHandlers : hEventManager->subscribeHandlers;
  const auto it =
      std::find_if(list.begin(), list.end(), [usId](const auto& h) { return h->usId == usId; });
  if (it == list.end()) return QOR_EVENT_FAIL(e_Qor_Status_NotSubscribed);
  list.erase(it);
  return e_Qor_Status_Success;
}
