// The manager record: creation and destruction, the lock, the subscription
// list and its lookups, listeners, the request contexts the adapter and the
// core timers hand back by id, and the text helpers the other files share.
#include <strings.h>
#include <algorithm>
#include <map>
#include <mutex>

#include "qor_event_dialog_private.h"
#include "qor_event_manager_private.h"
#include "qor_service_manager.h"

namespace {

// Owns the managers, their subscriptions and the bookkeeping that lets late callbacks find them
// again. Timers and SIP requests carry a context id instead of a pointer; the id leads to a
// context, whose manager and serial lead to the subscription if it still exists. Ending a
// subscription drops its contexts, so a callback that arrives afterwards finds nothing. The
// manager's mutex guards the lists, and the lock here covers only the context table. Handles that
// may be stale are compared with the lists before they are followed.
std::mutex g_contextLock;  // the table below; its users hold the manager lock as well
// A map keeps its entries in place while others come and go, which the pointers returned by
// Qor_EventManagerContext depend on.
std::map<std::uintptr_t, T_Qor_EventRequestContext> g_contexts;
// Ids start at 1, so a null user pointer, which reads as id 0, matches no context.
std::uintptr_t g_uiNextContext = 1;
// A serial tells a subscription from a later one that happens to be allocated at the same address.
std::uint64_t g_ullNextSerial = 1;

void DestroyTimer(T_Qor_EventRequestContext* pContext) {
  if (pContext->hTimer != nullptr) Qor_TimerDestroy(&pContext->hTimer);
}

// Every context that matches, taken out of the table with its timer.
template <typename Match>
void DropContexts(Match match) {
  // Matches are collected first and their timers destroyed after the guard is released. The
  // table's mutex is not recursive, so anything run by the timer call that needs the table could
  // not take it while it was held here.
  std::vector<T_Qor_EventRequestContext> dropped;
  {
    std::lock_guard<std::mutex> guard(g_contextLock);
    for (auto it = g_contexts.begin(); it != g_contexts.end();) {
      if (match(it->second)) {
        dropped.push_back(it->second);
        // erase hands back the next position; the old iterator is no longer valid after it.
        it = g_contexts.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& context : dropped) DestroyTimer(&context);
}

// The managers alive (one while the line is online); subscription handles
// are looked up in their lists.
std::vector<T_Qor_HEventManager> g_managers;

void FreeAll(T_Qor_HEventManager hManager) {
  while (!hManager->subscriptions.empty()) {
    T_Qor_HEventSubscription hSubscription = hManager->subscriptions.back();
    // The subscription leaves the list before it is freed, so a lookup made during the freeing
    // cannot return it.
    hManager->subscriptions.pop_back();
    Qor_EventManagerFreeSubscription(&hSubscription);
  }
  // These subscriptions are held apart from the main list and need their own pass. Only the loop's
  // copy of each handle is set to null, hence the clear that follows.
  for (T_Qor_HEventSubscription hSubscription : hManager->ending)
    Qor_EventManagerFreeSubscription(&hSubscription);
  hManager->ending.clear();
  hManager->referHandlers.clear();
  hManager->subscribeHandlers.clear();
  hManager->listeners.clear();
  // Freeing the subscriptions dropped the contexts bearing their serials. This pass takes the
  // rest, whose ids would otherwise still lead to a deleted manager.
  DropContexts(
      [hManager](const T_Qor_EventRequestContext& c) { return c.hEventManager == hManager; });
}

void OnLaterListeners(T_Qor_UserData pId, T_Qor_Status) {
  // The manager is not known until the context has been read, so the lock comes from the service,
  // which is also where Create gets the manager's mutex.
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  T_Qor_EventRequestContext* pContext = Qor_EventManagerContext(pId);
  if (pContext == nullptr) return;
  // A copy is needed because dropping the context erases the table entry that pContext points
  // into.
  const T_Qor_EventRequestContext context = *pContext;
  Qor_EventManagerDropContext(pId);
  T_Qor_HEventSubscription hSubscription =
      Qor_EventManagerFindSerial(context.hEventManager, context.ullSerial);
  // The subscription may have ended while the timer ran; its serial is then not found and nobody
  // is told.
  if (hSubscription != nullptr)
    Qor_EventManagerNotifyListeners(
        hSubscription,
        static_cast<T_Qor_Status>(reinterpret_cast<std::uintptr_t>(context.pUserData)));
}

}  // namespace

Qor_EventLock::Qor_EventLock(T_Qor_Mutex hMutex) : m_hMutex(hMutex) {
  // A failed lock is remembered as null, so the destructor does not release a mutex this object
  // does not hold. A null mutex makes the whole object do nothing.
  if (m_hMutex != nullptr && Qor_IsFailure(Qor_MutexLock(m_hMutex))) m_hMutex = nullptr;
}
Qor_EventLock::~Qor_EventLock() {
  // Locks nest on one thread: Create still holds the mutex when its failure path calls Destroy,
  // which locks again. The mutex therefore has to admit its owner a second time.
  if (m_hMutex != nullptr) Qor_MutexUnlock(m_hMutex);
}

T_Qor_Mutex Qor_EventManagerServiceMutex() {
  T_Qor_ServiceManager hService = nullptr;
  T_Qor_Mutex hMutex = nullptr;
  // Without a service the result stays null, and a Qor_EventLock built on it locks nothing.
  if (Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hService)))
    Qor_ServiceManagerGetMutex(hService, &hMutex);
  return hMutex;
}

T_Qor_Status Qor_EventManagerCreate(T_Qor_HEventManager* phEventManager) {
  if (phEventManager == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_NullPointer);
  *phEventManager = nullptr;
  T_Qor_ServiceManager hService = nullptr;
  T_Qor_ComponentHandle hAdapter = nullptr;
  T_Qor_Mutex hMutex = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerGetHandle(&hService)) ||
      Qor_IsFailure(Qor_ServiceManagerGetMutex(hService, &hMutex)) || hMutex == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  Qor_EventLock lock(hMutex);
  Qor_ServiceManagerGetSipAdapter(hService, &hAdapter);
  if (hAdapter == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  auto hManager = new T_Qor_EventManager{};
  hManager->hMutex = hMutex;
  hManager->hSipAdapter = static_cast<T_Qor_HSipAdapter>(hAdapter);
  T_Qor_SipListener listener{};
  listener.pfnNewSubscription = Qor_EventManagerOnIncoming;
  // The adapter gets the manager as the listener's user data, so the manager has to outlive this
  // registration; Destroy removes the listener before the delete.
  const T_Qor_Status status = Qor_SipAdapterAddListener(hManager->hSipAdapter, &listener, hManager,
                                                        0, &hManager->usSipListenerId);
  if (Qor_IsFailure(status)) {
    // Nothing refers to the manager yet, so a plain delete is enough here. Once it is listed,
    // undoing takes the full Destroy.
    delete hManager;
    return QOR_EVENT_FAIL(status);
  }
  // The manager is listed before the package is created, because FindSerial and OwnerOf see only
  // managers in this list.
  g_managers.push_back(hManager);
  // The dialog event package lives and dies with the manager.
  const T_Qor_Status dialogStatus = Qor_DialogEventPackageCreate(hManager, &hManager->pDialogPackage);
  if (Qor_IsFailure(dialogStatus)) {
    // This clears the local handle only. The caller's was set to null at the start and stays so.
    Qor_EventManagerDestroy(&hManager);
    return QOR_EVENT_FAIL(dialogStatus);
  }
  *phEventManager = hManager;
  return e_Qor_Status_Success;
}

void Qor_EventManagerDestroy(T_Qor_HEventManager* phEventManager) {
  if (phEventManager == nullptr) {
    QOR_EVENT_FAIL(e_Qor_Status_NullPointer);
    return;
  }
  T_Qor_HEventManager hManager = *phEventManager;
  if (hManager == nullptr) return;
  // The lock keeps its own copy of the mutex handle, so its release at the end of the function
  // does not read the manager deleted before that.
  Qor_EventLock lock(hManager->hMutex);
  // The package goes first: it sends its watchers a last NOTIFY, and FreeAll would already have
  // terminated and freed the subscriptions.
  Qor_DialogEventPackageDestroy(&hManager->pDialogPackage);
  FreeAll(hManager);
  Qor_SipAdapterRemoveListener(hManager->hSipAdapter, hManager->usSipListenerId);
  // From here a callback that still holds this manager's address gets null from FindSerial instead
  // of following it.
  g_managers.erase(std::remove(g_managers.begin(), g_managers.end(), hManager), g_managers.end());
  delete hManager;
  *phEventManager = nullptr;
}

T_Qor_Status Qor_EventManagerReleasePending() {
  T_Qor_ServiceManager hService = nullptr;
  T_Qor_ComponentHandle hManager = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerGetHandle(&hService)))
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  Qor_ServiceManagerGetEventManager(hService, &hManager);
  // With no manager the handle is null and DiscardNewest returns at once, so having nothing to
  // release still counts as success.
  Qor_EventManagerDiscardNewest(static_cast<T_Qor_HEventManager>(hManager));
  return e_Qor_Status_Success;
}

void Qor_EventManagerDiscardNewest(T_Qor_HEventManager hEventManager) {
  if (hEventManager == nullptr) return;
  Qor_EventLock lock(hEventManager->hMutex);
  if (hEventManager->subscriptions.empty()) return;
  // New subscriptions are appended, so the last entry is the newest.
  T_Qor_HEventSubscription hSubscription = hEventManager->subscriptions.back();
  hEventManager->subscriptions.pop_back();
  Qor_EventManagerFreeSubscription(&hSubscription);
}

void Qor_EventManagerSetIdentityCheck(T_Qor_HEventManager hEventManager,
                                      T_Qor_EventIdentityStateFn fnState) {
  if (hEventManager == nullptr) return;
  Qor_EventLock lock(hEventManager->hMutex);
  hEventManager->fnIdentityState = fnState;
}

// ---- The list --------------------------------------------------------------------------------

bool Qor_EventManagerIsListed(T_Qor_HEventManager hManager,
                              T_Qor_HEventSubscription hSubscription) {
  if (hManager == nullptr || hSubscription == nullptr) return false;
  const auto& list = hManager->subscriptions;
  // Only the pointer values are compared. The handle is not followed, so one that has already been
  // freed can be asked about.
  return std::find(list.begin(), list.end(), hSubscription) != list.end();
}

T_Qor_HEventManager Qor_EventManagerOwnerOf(T_Qor_HEventSubscription hSubscription) {
  // Each manager's list is searched instead of reading the owner from the subscription, whose
  // memory may be gone.
  for (T_Qor_HEventManager hManager : g_managers)
    if (Qor_EventManagerIsListed(hManager, hSubscription)) return hManager;
  return nullptr;
}

bool Qor_EventManagerIsAlive(T_Qor_HEventSubscription hSubscription, std::uint64_t ullSerial) {
  // The order matters: the serial may be read only after the handle was found in a list. The
  // serial then rules out a newer subscription at the same address.
  return Qor_EventManagerOwnerOf(hSubscription) != nullptr && hSubscription->ullSerial == ullSerial;
}

T_Qor_HEventSubscription Qor_EventManagerFindSerial(T_Qor_HEventManager hManager,
                                                    std::uint64_t ullSerial) {
  // A listener may have destroyed the manager itself (the line went offline
  // on what it was told): a manager no longer listed has nothing to find.
  if (hManager == nullptr ||
      std::find(g_managers.begin(), g_managers.end(), hManager) == g_managers.end())
    return nullptr;
  for (T_Qor_HEventSubscription hSubscription : hManager->subscriptions)
    if (hSubscription->ullSerial == ullSerial) return hSubscription;
  return nullptr;
}

T_Qor_HEventSubscription Qor_EventManagerNewSubscription(T_Qor_HEventManager hManager) {
  auto hSubscription = new T_Qor_EventSubscription{};
  // Neither the counter nor the list is locked here, so the caller must hold the manager's lock,
  // as CreateSubscription does.
  hSubscription->ullSerial = g_ullNextSerial++;
  hSubscription->hEventManager = hManager;
  hManager->subscriptions.push_back(hSubscription);
  return hSubscription;
}

T_Qor_Status Qor_EventManagerCreateSubscription(T_Qor_HEventManager hEventManager,
                                                T_Qor_HEventSubscription* phSubscription) {
  if (hEventManager == nullptr || phSubscription == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  Qor_EventLock lock(hEventManager->hMutex);
  *phSubscription = Qor_EventManagerNewSubscription(hEventManager);
  return e_Qor_Status_Success;
}

void Qor_EventManagerUnlist(T_Qor_HEventSubscription hSubscription) {
  // This follows the handle, so the subscription must still exist. One that is not in the list
  // leaves the list unchanged.
  T_Qor_HEventManager hManager = hSubscription->hEventManager;
  auto& list = hManager->subscriptions;
  list.erase(std::remove(list.begin(), list.end(), hSubscription), list.end());
}

// The list is not touched here: callers take the subscription out first, or the list would keep a
// dangling handle.
void Qor_EventManagerFreeSubscription(T_Qor_HEventSubscription* phSubscription) {
  T_Qor_HEventSubscription hSubscription = *phSubscription;
  if (hSubscription == nullptr) return;
  if (hSubscription->hSipSubscription != nullptr)
    Qor_SipSubscriptionTerminate(&hSubscription->hSipSubscription);
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  // Contexts are dropped by serial, with their timers, so an answer or timer that comes later
  // finds no entry for its id.
  DropContexts(
      [ullSerial](const T_Qor_EventRequestContext& c) { return c.ullSerial == ullSerial; });
  delete hSubscription;
  *phSubscription = nullptr;
}

void Qor_EventManagerEnd(T_Qor_HEventSubscription hSubscription) {
  // The handle was passed by value, so only this copy becomes null. A caller must not use its own
  // after this returns.
  hSubscription->eState = e_Qor_EventSubscription_Ended;
  Qor_EventManagerUnlist(hSubscription);
  Qor_EventManagerFreeSubscription(&hSubscription);
}

// ---- Listeners -------------------------------------------------------------------------------

T_Qor_Status Qor_EventManagerAddSubscriptionListener(T_Qor_HEventManager hEventManager,
                                                     T_Qor_HEventSubscription hSubscription,
                                                     T_Qor_EventListenerFn fnListener,
                                                     T_Qor_UserData pUserData,
                                                     T_Qor_UInt16* pusListenerId) {
  if (hEventManager == nullptr || fnListener == nullptr || pusListenerId == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  Qor_EventLock lock(hEventManager->hMutex);
  // Membership is checked first because the state test below follows the handle.
  if (!Qor_EventManagerIsListed(hEventManager, hSubscription))
    return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
  // The test relies on the numeric order of the states: from Sent up to Established a listener may
  // join, before or after that it may not.
  if (hSubscription->eState < e_Qor_EventSubscription_Sent ||
      hSubscription->eState > e_Qor_EventSubscription_Established)
    return QOR_EVENT_FAIL(e_Qor_Status_IllegalState);
  T_Qor_UInt16 usId = hEventManager->usNextListenerId;
  auto taken = [hEventManager](T_Qor_UInt16 id) {
    // Id 0 is not given out, and ids still in use are skipped, which matters once the counter has
    // gone round.
    return id == 0 || std::any_of(hEventManager->listeners.begin(), hEventManager->listeners.end(),
                                  [id](const T_Qor_EventListenerEntry& e) { return e.usId == id; });
  };
  while (taken(usId)) ++usId;
  // After 65535 the stored counter becomes 0; the next call finds 0 taken and goes on to 1, or to
  // the first free id after it.
  hEventManager->usNextListenerId = static_cast<T_Qor_UInt16>(usId + 1);
  // The entry is tied to the subscription's serial and not to its handle, so it cannot pass to a
  // later subscription at the same address.
  hEventManager->listeners.push_back({usId, fnListener, hSubscription->ullSerial, pUserData});
  *pusListenerId = usId;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_EventManagerRemoveListener(T_Qor_HEventManager hEventManager,
                                            T_Qor_UInt16 usListenerId) {
  if (hEventManager == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  Qor_EventLock lock(hEventManager->hMutex);
  auto& list = hEventManager->listeners;
  const auto it = std::find_if(
      list.begin(), list.end(),
      [usListenerId](const T_Qor_EventListenerEntry& e) { return e.usId == usListenerId; });
  if (it == list.end()) return QOR_EVENT_FAIL(e_Qor_Status_IllegalArgument);
  list.erase(it);
  return e_Qor_Status_Success;
}

// Listeners may remove themselves or others, or end the subscription: each
// is looked up again before it is called.
void Qor_EventManagerNotifyListeners(T_Qor_HEventSubscription hSubscription, T_Qor_Status code) {
  T_Qor_HEventManager hManager = hSubscription->hEventManager;
  // Serial and ids are copied before the first call, as a listener may free the subscription or
  // change the list. A listener added during the round is not told of this code.
  const std::uint64_t ullSerial = hSubscription->ullSerial;
  std::vector<T_Qor_UInt16> ids;
  for (const auto& entry : hManager->listeners)
    if (entry.ullSerial == ullSerial) ids.push_back(entry.usId);
  for (T_Qor_UInt16 usId : ids) {
    const auto& list = hManager->listeners;
    const auto it =
        std::find_if(list.begin(), list.end(),
                     [usId](const T_Qor_EventListenerEntry& e) { return e.usId == usId; });
    if (it == list.end()) continue;
    // The entry is copied because the listener may add or remove entries, which can move or
    // destroy the one the iterator points to.
    const T_Qor_EventListenerEntry entry = *it;
    entry.fnListener(hSubscription, entry.pUserData, code);
    // FindSerial checks the manager as well, so this return also keeps the next turn from reading
    // the listeners of a deleted manager.
    if (Qor_EventManagerFindSerial(hManager, ullSerial) == nullptr) return;
  }
}

void Qor_EventManagerNotifyListenersLater(T_Qor_HEventSubscription hSubscription,
                                          T_Qor_Status code) {
  T_Qor_EventRequestContext context;
  context.hEventManager = hSubscription->hEventManager;
  context.ullSerial = hSubscription->ullSerial;
  // The status travels as a number inside the user pointer, and OnLaterListeners turns it back.
  context.pUserData = reinterpret_cast<T_Qor_UserData>(static_cast<std::uintptr_t>(code));
  // The listeners run from a timer 10 ms later, not inside the caller's own call, so the caller
  // can finish with the subscription first.
  Qor_EventManagerArmTimer(context, OnLaterListeners, 10);
}

// ---- Contexts and timers ------------------------------------------------------------------------

std::uintptr_t Qor_EventManagerAddContext(const T_Qor_EventRequestContext& context) {
  std::lock_guard<std::mutex> guard(g_contextLock);
  const std::uintptr_t uiId = g_uiNextContext++;
  g_contexts[uiId] = context;
  return uiId;
}

T_Qor_EventRequestContext* Qor_EventManagerContext(T_Qor_UserData pId) {
  std::lock_guard<std::mutex> guard(g_contextLock);
  const auto it = g_contexts.find(reinterpret_cast<std::uintptr_t>(pId));
  // The pointer outlives the guard and holds until this entry is erased, so callers hold the
  // manager's lock and copy what they need before dropping the context.
  return it == g_contexts.end() ? nullptr : &it->second;
}

void Qor_EventManagerDropContext(T_Qor_UserData pId) {
  const auto uiId = reinterpret_cast<std::uintptr_t>(pId);
  T_Qor_EventRequestContext context;
  {
    std::lock_guard<std::mutex> guard(g_contextLock);
    const auto it = g_contexts.find(uiId);
    // An id that is unknown or already dropped is ignored, so two paths may both drop the same
    // context.
    if (it == g_contexts.end()) return;
    context = it->second;
    g_contexts.erase(it);
  }
  // The timer is destroyed from the copy, after the table lock has been released.
  DestroyTimer(&context);
}

T_Qor_Status Qor_EventManagerSendWithContext(
    T_Qor_HEventSubscription hSubscription, const T_Qor_EventRequestContext& context,
    const std::function<T_Qor_Status(T_Qor_UserData pId)>& send) {
  T_Qor_EventRequestContext own = context;
  // The copy must not share the caller's timer, or dropping it would destroy a timer that belongs
  // to another context.
  own.hTimer = nullptr;
  own.hEventManager = hSubscription->hEventManager;
  own.ullSerial = hSubscription->ullSerial;
  // The context is in the table before the request goes out, so an answer that arrives while send
  // is still running finds it. After a success it stays there until it or its subscription is
  // dropped.
  auto pId = reinterpret_cast<T_Qor_UserData>(Qor_EventManagerAddContext(own));
  const T_Qor_Status status = send(pId);
  if (Qor_IsFailure(status)) {
    Qor_EventManagerDropContext(pId);
    return QOR_EVENT_FAIL(status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_EventManagerArmTimer(const T_Qor_EventRequestContext& context,
                                      T_Qor_TimerCallback fn, T_Qor_UInt32 uiMs) {
  T_Qor_EventRequestContext timed = context;
  T_Qor_Status status = Qor_TimerCreate(&timed.hTimer);
  if (Qor_IsFailure(status)) return QOR_EVENT_FAIL(status);
  // The table entry now carries the timer handle, and dropping the context is what destroys the
  // timer. It is added before the start so that the callback finds it however soon it fires.
  const std::uintptr_t uiId = Qor_EventManagerAddContext(timed);
  status = Qor_TimerStart(timed.hTimer, fn, reinterpret_cast<T_Qor_UserData>(uiId), uiMs);
  if (Qor_IsFailure(status)) {
    // This both removes the entry and destroys the timer that was created but not started.
    Qor_EventManagerDropContext(reinterpret_cast<T_Qor_UserData>(uiId));
    return QOR_EVENT_FAIL(status);
  }
  return e_Qor_Status_Success;
}

Qor_EventEntry::Qor_EventEntry(T_Qor_UserData pId) {
  const T_Qor_EventRequestContext* pContext = Qor_EventManagerContext(pId);
  if (pContext == nullptr) return;
  // The context is copied, so the caller can drop the table entry and go on using it. The
  // subscription is looked up by serial and is null when it has ended meanwhile.
  context = *pContext;
  hSubscription = Qor_EventManagerFindSerial(pContext->hEventManager, pContext->ullSerial);
}

// ---- Texts
// -----------------------------------------------------------------------------------------

T_Qor_Status Qor_EventManagerToText(T_Qor_HString hString, std::string* pText) {
  if (hString == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  return Qor_StringConvertStringToUtf8Text(hString, pText);
}

T_Qor_Status Qor_EventManagerNewString(const std::string& text, T_Qor_HString* phString) {
  // The length is passed along, so the bytes need no terminating zero.
  return Qor_StringCreateFromUtf8Bytes(text.data(), static_cast<T_Qor_UInt32>(text.size()),
                                       phString);
}

bool Qor_EventManagerEqualNoCase(std::string_view a, std::string_view b) {
  // The lengths are compared first because a string_view need not end in a zero; strncasecmp then
  // stays within both texts.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool Qor_EventManagerStartsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of a shorter text, so "dia" against "dialog" compares as unequal
  // without reading past it. An empty prefix always matches, and case counts.
  return text.substr(0, prefix.size()) == prefix;
}

// Returns nothing for a null message, a header that is not there or a value that cannot be
// converted. A header with an empty value gives an empty text, which is a different answer.
OptText Qor_EventManagerMessageHeader(T_Qor_HSipMessage hMessage, const char* pcName) {
  if (hMessage == nullptr) return std::nullopt;
  T_Qor_HString hName = nullptr, hValue = nullptr;
  T_Qor_UInt16* pIterator = nullptr;
  OptText result;
  if (Qor_IsSuccess(Qor_StringCreateFromAscii(pcName, &hName)) &&
      Qor_IsSuccess(Qor_SipMessageGetHeaderByName(hMessage, hName, 0, &pIterator, &hValue)) &&
      hValue != nullptr) {
    std::string text;
    if (Qor_IsSuccess(Qor_StringConvertStringToUtf8Text(hValue, &text))) result = text;
  }
  // The three releases run whether or not the lookup worked, and handles that were never filled
  // are passed as null. The result holds its own copy of the text, so it outlives them.
  Qor_SipMessageFreeHeaderIterator(&pIterator);
  Qor_StringDestroy(&hValue);
  Qor_StringDestroy(&hName);
  return result;
}
