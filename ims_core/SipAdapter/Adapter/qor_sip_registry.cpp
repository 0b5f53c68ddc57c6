// The registry of live SIP objects: before any code acts on an object the
// kit handed back, or on a handle a component passed in, it checks here that
// the object is still listed and alive.
#include <algorithm>
#include <array>
#include <string>

#include "qor_service_manager.h"
#include "qor_sip_adapter_private.h"

namespace {

// Finds objects by comparing addresses in the running adapter's lists, so a stale pointer can be
// checked without being dereferenced. Each entry pairs a pointer with a number that Add sets to 1
// and an owner can set to 0 while the object waits to be freed. Add, remove, validate and the
// value calls pass through WithList, which looks the adapter up afresh and holds its lock around a
// short function; WithEntry adds the search. Owners install their release functions before stop,
// when Qor_SipRegistryDestroyObjects empties the lists and calls them.
T_Qor_Status RunningAdapter(T_Qor_HSipAdapter* phSipAdapter) {
  *phSipAdapter = Qor_SipAdapterRunning();
  return *phSipAdapter != nullptr ? e_Qor_Status_Success : e_Qor_Status_InvalidHandle;
}

// How each list's owner frees its objects (none until the owner installs it).
std::array<T_Qor_SipRegistryReleaseFn, e_Qor_SipRegistry_ListCount> g_afnRelease{};

// Add and SetRelease need more than an index below ListCount: the list must be one of these four.
bool UsedList(T_Qor_UInt32 uiList) {
  return uiList == e_Qor_SipRegistry_RegClients || uiList == e_Qor_SipRegistry_Subscriptions ||
         uiList == e_Qor_SipRegistry_Requests || uiList == e_Qor_SipRegistry_Calls;
}

// Runs fn on the list under the adapter lock; the list's checks first.
template <typename Fn>
T_Qor_Status WithList(T_Qor_UInt32 uiList, Fn fn) {
  T_Qor_HSipAdapter hSipAdapter = nullptr;
  T_Qor_Status status = RunningAdapter(&hSipAdapter);
  if (Qor_IsFailure(status)) return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Registry, status);
  // Checked before the lock and before registry is indexed, so fn can rely on a valid list.
  if (uiList >= e_Qor_SipRegistry_ListCount)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Registry, e_Qor_Status_IllegalArgument);
  Qor_SipAdapterLock(hSipAdapter);
  // fn must not keep iterators or references past this call: once the lock is released, another
  // Add may reallocate the vector.
  status = fn(hSipAdapter->registry[uiList]);
  Qor_SipAdapterUnlock(hSipAdapter);
  return status;
}

std::vector<T_Qor_SipRegistryEntry>::iterator Find(std::vector<T_Qor_SipRegistryEntry>& list,
                                                   void* pObject) {
  return std::find_if(list.begin(), list.end(),
                      [pObject](const T_Qor_SipRegistryEntry& e) { return e.pObject == pObject; });
}

// Runs fn on the object's entry; 12 when the object is not listed.
template <typename Fn>
T_Qor_Status WithEntry(T_Qor_UInt32 uiList, void* pObject, Fn fn) {
  return WithList(uiList, [&](std::vector<T_Qor_SipRegistryEntry>& list) {
    auto it = Find(list, pObject);
    if (it == list.end())
      return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Registry, e_Qor_Status_InvalidHandle);
    fn(list, it);
    return static_cast<T_Qor_Status>(e_Qor_Status_Success);
  });
}

}  // namespace

T_Qor_HSipAdapter Qor_SipAdapterRunning() {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ComponentHandle hAdapter = nullptr;
  // A failed lookup of the manager or of the adapter gives the same null result, which
  // RunningAdapter turns into InvalidHandle.
  if (Qor_IsFailure(Qor_ServiceManagerGetHandle(&hManager)) || hManager == nullptr ||
      Qor_IsFailure(Qor_ServiceManagerGetSipAdapter(hManager, &hAdapter)))
    return nullptr;
  return static_cast<T_Qor_HSipAdapter>(hAdapter);
}

T_Qor_Status Qor_SipRegistryAdd(T_Qor_UInt32 uiList, void* pObject) {
  return WithList(uiList, [&](std::vector<T_Qor_SipRegistryEntry>& list) {
    // A duplicate is refused because Remove erases a single entry; a second one would keep a freed
    // address listed.
    if (!UsedList(uiList) || pObject == nullptr || Find(list, pObject) != list.end())
      return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Registry, e_Qor_Status_UnknownFailure);
    list.push_back({pObject, 1});
    return static_cast<T_Qor_Status>(e_Qor_Status_Success);
  });
}

T_Qor_Status Qor_SipRegistryRemove(T_Qor_UInt32 uiList, void* pObject) {
  return WithEntry(uiList, pObject, [](auto& list, auto it) { list.erase(it); });
}

// Succeeds for an entry whose value is 0 as well: it proves that the object is listed, not that
// its owner still holds it. Callers who care read the value too.
T_Qor_Status Qor_SipRegistryValidate(T_Qor_UInt32 uiList, void* pObject) {
  return WithEntry(uiList, pObject, [](auto&, auto) {});
}

T_Qor_Status Qor_SipRegistryGetValue(T_Qor_UInt32 uiList, void* pObject, T_Qor_UInt8* pucValue) {
  if (pucValue == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Registry, e_Qor_Status_InvalidHandle);
  // The cast keeps the low eight bits, so stored values have to stay within 0 to 255; 256 would
  // read back as 0.
  return WithEntry(uiList, pObject,
                   [&](auto&, auto it) { *pucValue = static_cast<T_Qor_UInt8>(it->iAlive); });
}

T_Qor_Status Qor_SipRegistrySetValue(T_Qor_UInt32 uiList, void* pObject, T_Qor_Int32 iValue) {
  return WithEntry(uiList, pObject, [&](auto&, auto it) { it->iAlive = iValue; });
}

T_Qor_Status Qor_SipRegistryGetCount(T_Qor_UInt32 uiList, T_Qor_UInt32* puiCount) {
  T_Qor_HSipAdapter hSipAdapter = nullptr;
  T_Qor_Status status = RunningAdapter(&hSipAdapter);
  if (Qor_IsFailure(status) || puiCount == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Registry, e_Qor_Status_InvalidHandle);
  if (uiList >= e_Qor_SipRegistry_ListCount)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Registry, e_Qor_Status_IllegalArgument);
  *puiCount = static_cast<T_Qor_UInt32>(hSipAdapter->registry[uiList].size());
  return e_Qor_Status_Success;
}

// With three entries, index 2 is the last valid one and 3 gives OutOfBounds with *ppObject null.
// Removing an entry moves later ones down by one, so an index does not identify an object across
// removals.
T_Qor_Status Qor_SipRegistryGetAt(T_Qor_UInt32 uiList, T_Qor_UInt32 uiIndex, void** ppObject) {
  T_Qor_UInt32 uiCount = 0;
  if (ppObject == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Registry, e_Qor_Status_InvalidHandle);
  *ppObject = nullptr;
  T_Qor_Status status = Qor_SipRegistryGetCount(uiList, &uiCount);
  if (Qor_IsFailure(status)) return status;
  if (uiIndex >= uiCount)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Registry, e_Qor_Status_OutOfBounds);
  T_Qor_HSipAdapter hSipAdapter = nullptr;
  RunningAdapter(&hSipAdapter);
  *ppObject = hSipAdapter->registry[uiList][uiIndex].pObject;
  return e_Qor_Status_Success;
}

// Requests are refused because Qor_SipRegistryDestroyObjects skips that list;
// Qor_SipRequestFreeListed frees them instead. Passing null uninstalls a function.
T_Qor_Status Qor_SipRegistrySetRelease(T_Qor_UInt32 uiList, T_Qor_SipRegistryReleaseFn fnRelease) {
  if (!UsedList(uiList) || uiList == e_Qor_SipRegistry_Requests)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Registry, e_Qor_Status_IllegalArgument);
  g_afnRelease[uiList] = fnRelease;
  return e_Qor_Status_Success;
}

// The lists are emptied before any object is freed: an owner's release may
// look its object up and must find it gone.
void Qor_SipRegistryDestroyObjects(T_Qor_HSipAdapter hSipAdapter) {
  for (T_Qor_UInt32 uiList = 0; uiList < e_Qor_SipRegistry_ListCount; ++uiList) {
    if (uiList == e_Qor_SipRegistry_Requests) continue;
    Qor_SipAdapterLock(hSipAdapter);
    std::vector<T_Qor_SipRegistryEntry> left;
    // Swapping moves the entries out under the lock, so the release functions run after it is
    // dropped and may call the registry themselves.
    left.swap(hSipAdapter->registry[uiList]);
    Qor_SipAdapterUnlock(hSipAdapter);
    for (const T_Qor_SipRegistryEntry& entry : left) {
      // The value only decides whether a trace is written; entries with 0 are released too.
      if (entry.iAlive != 0) {
        const std::string text =
            "Freeing live object of list " + std::to_string(uiList) + " at stop";
        Qor_TraceText(e_Qor_Level_Cleanup, kQorSipAdapterModule, __LINE__,
                      e_Qor_SipAdapterFn_Registry, text.c_str());
      }
      if (g_afnRelease[uiList] != nullptr) g_afnRelease[uiList](entry.pObject);
    }
  }
}
