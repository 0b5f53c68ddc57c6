// The RTP thread's loopback socket and the RTP timer table. Other threads
// reach the RTP thread only by a datagram to the loopback socket; a timer
// expires on the core's timer worker and is posted there as the slot index
// with the slot's generation, never a pointer, so a message that arrives
// after its slot was stopped or taken again is dropped.
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "ifx_rtp_port.h"
#include "qor_memory.h"
#include "qor_timer.h"

namespace {

// ---- Loopback socket ----------------------------------------------------------

struct Loopback {
  std::mutex lock;  // guards the socket handle against open and close
  T_Qor_Socket hSocket = nullptr;
  T_Qor_UInt16 usPort = 0;
  char acAddress[kQorSocketAddressTextSize] = {0};
  IFX_RTP_Source xSender{};  // only the RTP thread receives
};

Loopback g_loop;

constexpr T_Qor_UInt32 kLoopSize = 3 * sizeof(T_Qor_UInt32);
// Ports below lie in the range that the SIP loopback socket and the
// system's ephemeral ports take from the top; 1024 is the floor.
constexpr T_Qor_UInt32 kLoopHighestPort = 65534;

// ---- Timer table --------------------------------------------------------------------

struct Slot {
  char status = 'y';  // 'y' free, 'n' taken
  T_Qor_UInt16 id = 0;
  IFX_RTP_TimerCallback callback = nullptr;
  void* pParameter = nullptr;
  T_Qor_Timer hTimer = nullptr;  // created once by IFX_RTP_InitTimers
  T_Qor_UInt32 generation = 0;   // grows each time the slot is taken
};

// The table grows with the sessions (each keeps its RTCP timer running):
// a fixed table silenced the RTCP of every session beyond it. A deque keeps
// the slots in place as it grows.
struct Table {
  std::mutex lock;
  std::deque<Slot> slots;
};

Table g_table;

constexpr T_Qor_UInt32 kIndexBits = 12;
static_assert(kIfxRtpTimerSlotLimit <= (1u << kIndexBits), "a slot reference holds the index");

T_Qor_UInt32 SlotRef(T_Qor_UInt32 index) {
  return (g_table.slots[index].generation << kIndexBits) | index;
}

void FreeSlot(Slot& slot) {
  slot.status = 'y';
  slot.id = 0;
  slot.callback = nullptr;
  slot.pParameter = nullptr;
}

T_Qor_UInt32 IndexOf(const Slot& slot) {
  T_Qor_UInt32 index = 0;
  while (&g_table.slots[index] != &slot) ++index;
  return index;
}

// A free slot with its core timer, the table grown by one when all are
// taken; null at the limit or when no core timer can be made. Called with
// the table lock held.
Slot* FreeSlotOrGrow() {
  for (Slot& slot : g_table.slots)
    if (slot.status == 'y' && slot.hTimer != nullptr) return &slot;
  if (g_table.slots.size() >= kIfxRtpTimerSlotLimit) return nullptr;
  T_Qor_Timer hTimer = nullptr;
  if (Qor_IsFailure(Qor_TimerCreate(&hTimer))) return nullptr;
  g_table.slots.emplace_back();
  g_table.slots.back().hTimer = hTimer;
  return &g_table.slots.back();
}

// The slot that the reference still names, or null once it was stopped or
// taken again. Called with the table lock held.
Slot* SlotOf(T_Qor_UInt32 uiRef) {
  T_Qor_UInt32 index = uiRef & ((1u << kIndexBits) - 1);
  if (index >= g_table.slots.size() || SlotRef(index) != uiRef || g_table.slots[index].status != 'n')
    return nullptr;
  return &g_table.slots[index];
}

// On the timer worker: only posts the expiry. A post that fails drops the
// expiry: running the callback here would race the RTP thread.
void OnCoreTimer(T_Qor_UserData user, T_Qor_Status) {
  T_Qor_UInt32 uiRef = static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(user));
  if (IFX_RTP_LoopbackPost(e_IFX_RTP_LoopTimer, 0, uiRef) == 0) return;
  std::lock_guard<std::mutex> guard(g_table.lock);
  Slot* pSlot = SlotOf(uiRef);
  if (pSlot == nullptr) return;
  IFX_RTP_LOG(1, "expiry of timer %u lost: the RTP thread cannot be woken", pSlot->id);
  FreeSlot(*pSlot);
}

}  // namespace

// ---- Loopback socket ------------------------------------------------------------------

int IFX_RTP_LoopbackOpen(T_Qor_SocketSet* pReadSet) {
  std::lock_guard<std::mutex> guard(g_loop.lock);
  if (g_loop.hSocket != nullptr) return -1;
  Qor_StrCpy(g_loop.acAddress, sizeof g_loop.acAddress, IFX_RTP_GetLoopbackAddress());
  for (T_Qor_UInt32 uiPort = kLoopHighestPort; uiPort >= 1024; --uiPort) {
    if (IFX_RTP_OpenSocket(&g_loop.hSocket, g_loop.acAddress, static_cast<T_Qor_UInt16>(uiPort),
                           1) != 0)
      continue;
    g_loop.usPort = static_cast<T_Qor_UInt16>(uiPort);
    g_loop.xSender = IFX_RTP_Source{};
    IFX_RTP_AddToSocketSet(g_loop.hSocket, pReadSet);
    IFX_RTP_LOG(2, "RTP stack using internal port : %u", uiPort);
    return 0;
  }
  g_loop.hSocket = nullptr;
  return -1;
}

void IFX_RTP_LoopbackClose(T_Qor_SocketSet* pReadSet) {
  std::lock_guard<std::mutex> guard(g_loop.lock);
  IFX_RTP_CloseSocketInSet(g_loop.hSocket, pReadSet);
  g_loop.hSocket = nullptr;
  g_loop.usPort = 0;
}

T_Qor_Socket IFX_RTP_LoopbackSocket() {
  std::lock_guard<std::mutex> guard(g_loop.lock);
  return g_loop.hSocket;
}

int IFX_RTP_LoopbackPost(T_Qor_UInt32 uiType, T_Qor_UInt32 uiValue, T_Qor_UInt32 uiReference) {
  const T_Qor_UInt32 words[3] = {uiType, uiValue, uiReference};
  std::lock_guard<std::mutex> guard(g_loop.lock);
  if (g_loop.hSocket == nullptr) return -1;
  return IFX_RTP_SendTo(g_loop.hSocket, words, kLoopSize, g_loop.acAddress, g_loop.usPort);
}

int IFX_RTP_LoopbackReceive(IFX_RTP_LoopMessage* pMessage) {
  T_Qor_Socket hSocket = IFX_RTP_LoopbackSocket();
  T_Qor_UInt32 words[3] = {0, 0, 0};
  if (pMessage == nullptr ||
      IFX_RTP_RecvFrom(hSocket, words, sizeof words, &g_loop.xSender, 0) != int{kLoopSize})
    return -1;
  // Only the loopback socket itself may steer the RTP thread: a datagram
  // that another local program sends to this port is dropped unread.
  if (g_loop.xSender.usPort != g_loop.usPort ||
      Qor_StrCmp(g_loop.xSender.acAddress, g_loop.acAddress) != 0)
    return -1;
  *pMessage = IFX_RTP_LoopMessage{words[0], words[1], words[2]};
  return 0;
}

// ---- Timer table --------------------------------------------------------------------------

int IFX_RTP_InitTimers() {
  std::lock_guard<std::mutex> guard(g_table.lock);
  for (Slot& slot : g_table.slots) FreeSlot(slot);
  if (g_table.slots.size() < kIfxRtpTimerSlots) g_table.slots.resize(kIfxRtpTimerSlots);
  for (Slot& slot : g_table.slots)
    if (slot.hTimer == nullptr && Qor_IsFailure(Qor_TimerCreate(&slot.hTimer))) return -1;
  return 0;
}

void IFX_RTP_DeInitTimers() {
  std::deque<Slot> slots;
  {
    std::lock_guard<std::mutex> guard(g_table.lock);
    slots.swap(g_table.slots);
  }
  // Outside the table lock: destroying waits for a running expiry, which
  // takes it (and finds its slot gone).
  for (Slot& slot : slots) Qor_TimerDestroy(&slot.hTimer);
}

int IFX_RTP_StartTimer(T_Qor_UInt32 uiMs, IFX_RTP_TimerCallback fn, void* pParameter,
                       T_Qor_UInt16* pusId) {
  if (pusId == nullptr || *pusId == 0 || fn == nullptr) return -1;
  std::lock_guard<std::mutex> guard(g_table.lock);
  Slot* pSlot = FreeSlotOrGrow();
  if (pSlot == nullptr) {
    IFX_RTP_LOG(1, "<Timer> Timer list exhausted ");
    return -1;
  }
  Slot& slot = *pSlot;
  const T_Qor_UInt32 index = IndexOf(slot);
  slot.status = 'n';
  slot.generation = (slot.generation + 1) & 0xFFFFFFu;
  slot.id = *pusId;
  slot.callback = fn;
  slot.pParameter = pParameter;
  void* pUser = reinterpret_cast<void*>(static_cast<uintptr_t>(SlotRef(index)));
  if (Qor_IsFailure(Qor_TimerStart(slot.hTimer, OnCoreTimer, pUser, uiMs))) {
    FreeSlot(slot);
    return -1;
  }
  IFX_RTP_LOG(2, "start Timer Value %u", slot.id);
  return 0;
}

int IFX_RTP_StopTimer(T_Qor_UInt16 usId) {
  T_Qor_Timer hTimer = nullptr;
  T_Qor_UInt32 index = 0;
  {
    std::lock_guard<std::mutex> guard(g_table.lock);
    Slot* pSlot = nullptr;
    for (Slot& slot : g_table.slots)
      if (slot.status == 'n' && slot.id == usId && usId != 0) pSlot = &slot;
    if (pSlot == nullptr) return -1;
    // A new generation refuses an expiry already posted; the slot stays
    // taken until its core timer has stopped, so nobody restarts it meanwhile.
    FreeSlot(*pSlot);
    pSlot->status = 'n';
    pSlot->generation = (pSlot->generation + 1) & 0xFFFFFFu;
    hTimer = pSlot->hTimer;
    index = IndexOf(*pSlot);
  }
  // Outside the table lock: the stop waits for a running expiry handler, which may take it.
  Qor_TimerStop(hTimer);
  std::lock_guard<std::mutex> guard(g_table.lock);
  g_table.slots[index].status = 'y';
  return 0;
}

void IFX_RTP_ProcessTimerMsg(T_Qor_UInt32 uiSlotReference) {
  IFX_RTP_TimerCallback callback = nullptr;
  void* pParameter = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_table.lock);
    Slot* pSlot = SlotOf(uiSlotReference);
    if (pSlot == nullptr) return;
    callback = pSlot->callback;
    pParameter = pSlot->pParameter;
    // Free before the callback runs, so that it may start its timer again.
    FreeSlot(*pSlot);
  }
  callback(pParameter);
}
