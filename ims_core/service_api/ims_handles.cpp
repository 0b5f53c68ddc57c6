// The registry of live handles at the service API's border: a core handle
// becomes a 32-bit id that an application may keep in a 32-bit field or a
// Qt signal. An id is its slot (low 16 bits) and the slot's generation
// (high 16 bits), so an id whose handle has gone never finds the handle
// that took its slot next.
#include <vector>

#include "ims_service_api_private.h"
#include "qor_mutex.h"

using namespace ims_api;

namespace {

constexpr T_Qor_UInt32 kSlots = 0xFFFF;

struct Slot {
  void* pHandle = nullptr;
  T_Qor_UInt16 usGeneration = 1;
  // A newer object took the address: the id stays the old object's until
  // removed, but the address no longer leads to it.
  bool bSuperseded = false;
};

Qor_StaticMutex g_handleLock;
std::vector<Slot> g_slots;

T_Qor_UInt32 IdOf(size_t index) {
  return (static_cast<T_Qor_UInt32>(g_slots[index].usGeneration) << 16) |
         static_cast<T_Qor_UInt32>(index + 1);
}

// The slot an id names while its handle is live, else null. A superseded
// slot is live: its id is still the old object's to remove.
Slot* LiveSlot(T_Qor_UInt32 uiId) {
  const size_t index = (uiId & 0xFFFF);
  if (index == 0 || index > g_slots.size()) return nullptr;
  Slot& slot = g_slots[index - 1];
  if (slot.pHandle == nullptr || slot.usGeneration != (uiId >> 16)) return nullptr;
  return &slot;
}

void Retire(Slot* pSlot) {
  pSlot->pHandle = nullptr;
  pSlot->bSuperseded = false;
  // Generation 0 is skipped, so that no id is ever 0 in its high half.
  if (++pSlot->usGeneration == 0) pSlot->usGeneration = 1;
}

// A free slot for the handle, under the lock; 11 when none is left.
T_Qor_Status Occupy(void* pHandle, T_Qor_UInt32* puiId) {
  size_t free = 0;
  while (free < g_slots.size() && g_slots[free].pHandle != nullptr) free++;
  if (free == g_slots.size()) {
    if (g_slots.size() >= kSlots) return Fail(fnHandles, e_Qor_Status_OutOfBounds);
    g_slots.emplace_back();
  }
  g_slots[free].pHandle = pHandle;
  *puiId = IdOf(free);
  return e_Qor_Status_Success;
}

}  // namespace

namespace ims_api {

T_Qor_Status HandleAdd(void* pHandle, T_Qor_UInt32* puiId) {
  if (pHandle == nullptr || puiId == nullptr) return Fail(fnHandles, e_Qor_Status_NullPointer);
  Qor_MutexGuard guard(g_handleLock.Get());
  for (size_t i = 0; i < g_slots.size(); i++) {
    if (g_slots[i].pHandle == pHandle && !g_slots[i].bSuperseded) {
      *puiId = IdOf(i);
      return e_Qor_Status_Success;
    }
  }
  return Occupy(pHandle, puiId);
}

T_Qor_Status HandleAddNew(void* pHandle, T_Qor_UInt32* puiId) {
  if (pHandle == nullptr || puiId == nullptr) return Fail(fnHandles, e_Qor_Status_NullPointer);
  Qor_MutexGuard guard(g_handleLock.Get());
  // A slot holding the same address is a freed object's whose end is still
  // on its way: it keeps its id until then, and the new object gets its own.
  for (Slot& slot : g_slots) {
    if (slot.pHandle == pHandle) slot.bSuperseded = true;
  }
  return Occupy(pHandle, puiId);
}

T_Qor_Status HandleFind(T_Qor_UInt32 uiId, void** ppHandle) {
  if (ppHandle == nullptr) return Fail(fnHandles, e_Qor_Status_NullPointer);
  Qor_MutexGuard guard(g_handleLock.Get());
  const Slot* pSlot = LiveSlot(uiId);
  // The address of a superseded id leads to the newer object: whatever the
  // caller meant to do to the old one must not happen to that one.
  if (pSlot != nullptr && pSlot->bSuperseded) pSlot = nullptr;
  *ppHandle = pSlot != nullptr ? pSlot->pHandle : nullptr;
  return pSlot != nullptr ? T_Qor_Status{e_Qor_Status_Success}
                          : Fail(fnHandles, e_Qor_Status_InvalidHandle);
}

bool HandleLeadsTo(T_Qor_UInt32 uiId, const void* pHandle) {
  Qor_MutexGuard guard(g_handleLock.Get());
  const Slot* pSlot = LiveSlot(uiId);
  return pSlot != nullptr && !pSlot->bSuperseded && pSlot->pHandle == pHandle;
}

void HandleRemove(T_Qor_UInt32 uiId) {
  Qor_MutexGuard guard(g_handleLock.Get());
  Slot* pSlot = LiveSlot(uiId);
  if (pSlot != nullptr) Retire(pSlot);
}

void HandleRemoveAll() {
  Qor_MutexGuard guard(g_handleLock.Get());
  for (Slot& slot : g_slots) {
    if (slot.pHandle != nullptr) Retire(&slot);
  }
}

}  // namespace ims_api
