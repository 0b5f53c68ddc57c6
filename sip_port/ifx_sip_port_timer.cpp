// The kit's timer table: slots on one-shot core timers. A core timer
// expires on the timer worker; the table only posts the expiry to the SIP
// thread through the loopback socket, where the kit's callback then runs.
// The posted reference is the slot index with the slot's generation, never
// a pointer, so a message that arrives after its slot was reused is dropped.
#include "ifx_sip_port.h"

#include <cstring>

#include "qor_mutex.h"
#include "qor_timer.h"

namespace {

enum e_Family { e_NonSubsc, e_Subsc, e_Dns };

struct Slot {
  char status;      // 'y' free, 'n' taken
  T_Qor_UInt16 id;  // 0: no live timer
  IFX_SIP_TimerCallback callback;
  void* pParameter;
  T_Qor_UInt8 data[kIfxSipSubscDataSize];
  T_Qor_Timer hTimer;
  T_Qor_UInt32 posted;
  T_Qor_UInt32 generation;  // grows each time the slot is taken
};

struct Table {
  Qor_StaticMutex lock;
  bool initialised = false;
  T_Qor_UInt32 uiFree = kIfxSipTimerSlots;
  Slot slots[kIfxSipTimerSlots];
  T_Qor_UInt16 nextNonSubsc = 10000;
  T_Qor_UInt16 subscCounter = 1;
  T_Qor_UInt16 nextDns = 1;
};

Table g_table;

constexpr T_Qor_UInt32 kIndexBits = 13;
static_assert(kIfxSipTimerSlots <= (1u << kIndexBits), "a slot reference must hold every index");

T_Qor_UInt32 SlotRef(T_Qor_UInt32 index) {
  return (g_table.slots[index].generation << kIndexBits) | index;
}

bool IdInUse(T_Qor_UInt16 id) {
  for (const Slot& slot : g_table.slots)
    if (slot.status == 'n' && slot.id == id) return true;
  return false;
}

// The next id of a family that no live timer of any family carries, so that
// a stop by id never reaches another timer; no family ever hands out 0.
// With fewer slots than ids, a free one is always found.
T_Qor_UInt16 NextId(e_Family eFamily) {
  T_Qor_UInt16 id = 0;
  while (id == 0 || IdInUse(id)) {
    switch (eFamily) {
      case e_NonSubsc:
        id = g_table.nextNonSubsc++;
        if (g_table.nextNonSubsc == 0) g_table.nextNonSubsc = 10000;  // stays in its range
        break;
      case e_Subsc: id = static_cast<T_Qor_UInt16>(++g_table.subscCounter % 10000); break;
      case e_Dns: id = g_table.nextDns++; break;
    }
  }
  return id;
}

void FreeSlot(Slot& slot) {
  if (slot.status == 'n') ++g_table.uiFree;
  slot.status = 'y';
  slot.id = 0;
  slot.posted = 0;
  slot.callback = nullptr;
  slot.pParameter = nullptr;
}

// On the timer worker: hands the expiry to the SIP thread unless the slot
// was stopped or reused meanwhile. No lock is held while posting. The post
// queues in memory and fails only when the loopback socket is gone, that is
// when the stack stops and frees every slot anyway.
void OnCoreTimer(T_Qor_UserData user, T_Qor_Status) {
  T_Qor_UInt32 uiRef = static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(user));
  T_Qor_UInt32 index = uiRef & ((1u << kIndexBits) - 1);
  if (index >= kIfxSipTimerSlots) return;
  T_Qor_UInt16 id = 0;
  {
    Qor_MutexGuard guard(g_table.lock.Get());
    Slot& slot = g_table.slots[index];
    if (slot.status != 'n' || slot.id == 0 || SlotRef(index) != uiRef) return;
    slot.posted = 1;
    id = slot.id;
  }
  IFX_SIP_LOG(4, "TimerID %u", id);
  if (IFX_SIP_SendToInternalSocket(e_IFX_SIP_LoopTimer, &uiRef, sizeof uiRef) != 0)
    IFX_SIP_LOG(1, "posting the expiry of timer %u failed", id);
}

// The slots a start of the given class may not take: work a peer started
// leaves the reserve to the core's own requests.
T_Qor_UInt32 KeptFrom(bool bPeer) { return bPeer ? kIfxSipTimerReserve : 0; }

int StartInFamily(e_Family eFamily, T_Qor_UInt32 uiMs, IFX_SIP_TimerCallback fn, void* pParameter,
                  const void* pData, T_Qor_UInt32 uiLength, T_Qor_UInt16* puiId,
                  bool bPeer = false) {
  T_Qor_Timer hTimer = nullptr;
  if (puiId == nullptr || uiLength > kIfxSipSubscDataSize ||
      Qor_IsFailure(Qor_TimerCreate(&hTimer)))
    return -1;
  Qor_MutexGuard guard(g_table.lock.Get());
  T_Qor_UInt32 index = g_table.uiFree > KeptFrom(bPeer) ? 0 : kIfxSipTimerSlots;
  while (index < kIfxSipTimerSlots && g_table.slots[index].status != 'y') ++index;
  if (index == kIfxSipTimerSlots) {
    Qor_TimerDestroy(&hTimer);
    IFX_SIP_LOG(eFamily == e_Dns ? 4 : 1, "Timer List Exhausted");
    return -1;
  }
  Slot& slot = g_table.slots[index];
  slot.status = 'n';
  --g_table.uiFree;
  slot.generation = (slot.generation + 1) & 0xFFFFFFu;
  slot.callback = fn;
  slot.pParameter = pParameter;
  if (pData != nullptr) {
    std::memcpy(slot.data, pData, uiLength);
    slot.pParameter = slot.data;
  }
  slot.id = NextId(eFamily);
  slot.hTimer = hTimer;
  void* pUser = reinterpret_cast<void*>(static_cast<uintptr_t>(SlotRef(index)));
  if (Qor_IsFailure(Qor_TimerStart(hTimer, OnCoreTimer, pUser, uiMs))) {
    FreeSlot(slot);
    slot.hTimer = nullptr;
    Qor_TimerDestroy(&hTimer);
    return -1;
  }
  *puiId = slot.id;
  return 0;
}

}  // namespace

int IFX_SIP_InitTimers() {
  Qor_MutexGuard guard(g_table.lock.Get());
  if (g_table.initialised) return 0;
  for (Slot& slot : g_table.slots) {
    FreeSlot(slot);
    slot.hTimer = nullptr;
  }
  g_table.uiFree = kIfxSipTimerSlots;
  g_table.initialised = true;
  return 0;
}

int IFX_SIP_StartTimer(T_Qor_UInt32 uiMs, IFX_SIP_TimerCallback fn, void* pParameter,
                       T_Qor_UInt16* puiId) {
  int result = StartInFamily(e_NonSubsc, uiMs, fn, pParameter, nullptr, 0, puiId);
  if (result == 0) IFX_SIP_LOG(4, "NON-SUBSC start Timer Value %u", *puiId);
  return result;
}

int IFX_SIP_StartPeerTimer(T_Qor_UInt32 uiMs, IFX_SIP_TimerCallback fn, void* pParameter,
                           T_Qor_UInt16* puiId) {
  return StartInFamily(e_NonSubsc, uiMs, fn, pParameter, nullptr, 0, puiId, true);
}

int IFX_SIP_StartSubscTimer(T_Qor_UInt32 uiMs, IFX_SIP_TimerCallback fn, const void* pData,
                            T_Qor_UInt32 uiLength, T_Qor_UInt16* puiId) {
  IFX_SIP_LOG(4, "Entered IFX_SIP_StartSubscTimer");
  static const T_Qor_UInt8 kNoData[1] = {0};
  int result = StartInFamily(e_Subsc, uiMs, fn, nullptr, pData != nullptr ? pData : kNoData,
                             pData != nullptr ? uiLength : 0, puiId);
  if (result == 0) IFX_SIP_LOG(4, "Started Timer Success");
  return result;
}

int IFX_SIP_StartDnsTimer(T_Qor_UInt32 uiMs, IFX_SIP_TimerCallback fn, void* pParameter,
                          T_Qor_UInt16* puiId) {
  return StartInFamily(e_Dns, uiMs, fn, pParameter, nullptr, 0, puiId);
}

int IFX_SIP_StopTimer(T_Qor_UInt16 uiId) {
  if (uiId == 0) {
    IFX_SIP_LOG(2, "Stop Timer Timer id 0");
    return -1;
  }
  T_Qor_Timer hTimer = nullptr;
  {
    Qor_MutexGuard guard(g_table.lock.Get());
    Slot* pSlot = nullptr;
    for (Slot& slot : g_table.slots)
      if (slot.status == 'n' && slot.id == uiId) {
        pSlot = &slot;
        break;
      }
    if (pSlot == nullptr) return -1;
    hTimer = pSlot->hTimer;
    pSlot->hTimer = nullptr;
    pSlot->id = 0;
    // A posted expiry keeps the slot until the SIP thread has taken it.
    if (pSlot->posted == 0) FreeSlot(*pSlot);
  }
  // A running expiry handler finds the slot stopped or reused and posts nothing.
  Qor_TimerDestroy(&hTimer);
  return 0;
}

// The loop has ended: no posted expiry will be taken any more, so posted
// slots are freed too; a stale reference still queued finds its slot's
// generation changed and is dropped.
void IFX_SIP_StopAllTimers() {
  for (Slot& slot : g_table.slots) {
    T_Qor_Timer hTimer = nullptr;
    {
      Qor_MutexGuard guard(g_table.lock.Get());
      if (slot.status != 'n') continue;
      hTimer = slot.hTimer;
      slot.hTimer = nullptr;
      FreeSlot(slot);
    }
    Qor_TimerDestroy(&hTimer);
  }
}

T_Qor_UInt32 IFX_SIP_FreeTimerSlots() {
  Qor_MutexGuard guard(g_table.lock.Get());
  return g_table.uiFree;
}

void IFX_SIP_ProcessTimerMsg(T_Qor_UInt32 uiSlotRef) {
  T_Qor_UInt32 index = uiSlotRef & ((1u << kIndexBits) - 1);
  T_Qor_Timer hTimer = nullptr;
  IFX_SIP_TimerCallback callback = nullptr;
  void* pParameter = nullptr;
  T_Qor_UInt8 data[kIfxSipSubscDataSize];
  {
    Qor_MutexGuard guard(g_table.lock.Get());
    if (index >= kIfxSipTimerSlots || SlotRef(index) != uiSlotRef ||
        g_table.slots[index].status != 'n') {
      IFX_SIP_LOG(4, "<SIP-TUTimerIface> In IFX_SIP_ProcessTimerMsg pxTimerInfo is NULL");
      return;
    }
    Slot& slot = g_table.slots[index];
    T_Qor_UInt16 id = slot.id;
    hTimer = slot.hTimer;
    slot.hTimer = nullptr;
    callback = slot.callback;
    // The slot is free before the callback runs, so the callback may start
    // timers again; a subscription callback gets a copy of the slot's data.
    pParameter = slot.pParameter == slot.data ? data : slot.pParameter;
    std::memcpy(data, slot.data, sizeof data);
    FreeSlot(slot);
    if (id == 0)
      callback = nullptr;  // stopped after its expiry was posted
    else
      IFX_SIP_LOG(4, "Process TimerID %u", id);
  }
  Qor_TimerDestroy(&hTimer);
  if (callback == nullptr) return;
  if (pParameter == nullptr)
    IFX_SIP_LOG(4, "<SIP-TUTimerIface> In ProcessTimerMsg pCallBackFnParam is NULL");
  callback(pParameter);
}
