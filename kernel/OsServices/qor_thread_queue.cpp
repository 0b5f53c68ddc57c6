/*
 * Moves messages from senders to a receiver through rings guarded by one mutex and a semaphore
 * that counts them. A sender stores its message under the mutex and releases the count; a take
 * waits on the count first and pops under the mutex afterwards. A sender that wants the hand-over
 * confirmed also leaves a reply semaphore and a pointer to its own result in the slot, then sleeps
 * until a take or the freeing of the queue answers it. No semaphore is waited on while the mutex
 * is held.
 */
#include "qor_thread_queue.h"

#include <array>
#include <new>
#include <vector>

#include "qor_memory.h"
#include "qor_mutex.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Thread;
// Distinct from the numbers the thread calls use, so a failed allocation passes through QOR_FAIL
// with 156 here and with 161 in the caller.
enum : T_Qor_UInt16 {
  fnRingPush = 153,
  fnQueueDestroy = 155,
  fnQueueCreate = 156,
  fnEnqueue = 157
};

constexpr T_Qor_UInt32 kRingCapacity = 256;  // a power of two: slot = counter & (capacity - 1)
constexpr T_Qor_UInt32 kPriorities = 3;
// 3 * 256 = 768, the count when all rings are full.
constexpr T_Qor_Int32 kQueueCapacity = kPriorities * kRingCapacity;
constexpr T_Qor_UInt32 kSenderDrainMs = 1000;

struct Slot {
  Qor_ThreadMessage message;
  T_Qor_Semaphore hReply;   // null for a posted message
  // Points into the stack of the blocked sender, so it is valid only until hReply is released.
  T_Qor_Status* pDelivery;  // the waiting sender's answer
};

// Counters run up for ever; their difference is the fill.
struct Ring {
  std::array<Slot, kRingCapacity> slots;
  T_Qor_UInt32 read;
  T_Qor_UInt32 write;

  // Unsigned subtraction survives the wrap: with read at 4294967295 and write at 0 the fill is 1.
  bool IsFull() const { return write - read == kRingCapacity; }
  bool IsEmpty() const { return write == read; }
  // Does not check for room; Enqueue does. Counter 300 lands in slot 300 & 255 = 44.
  void Push(const Slot& slot) { slots[write++ & (kRingCapacity - 1)] = slot; }
  Slot Pop() { return slots[read++ & (kRingCapacity - 1)]; }
};

// Hands a taken (or abandoned) message's sender its answer.
void Answer(Slot& slot, T_Qor_Status delivery) {
  if (slot.hReply == nullptr) return;
  *slot.pDelivery = delivery;
  // Released last, because the sender may return at once and its result variable is then gone.
  Qor_SemaphoreRelease(&slot.hReply);
}

}  // namespace

// The mutex guards the rings, the spare replies and both counters. The count semaphore is used
// without it by waiting takes and by the wake.
struct Qor_ThreadQueue {
  std::array<Ring, kPriorities> rings;
  T_Qor_Mutex hMutex;
  std::vector<T_Qor_Semaphore> spareReplies;
  T_Qor_UInt32 repliesMade;
  T_Qor_Semaphore hCount;  // one per queued message
  // Senders that have queued a message and not yet given their reply back; the queue must not be
  // deleted while this is above 0.
  T_Qor_UInt32 sendersWaiting;
};

namespace {

// The caller holds the queue mutex.
T_Qor_Status Enqueue(Qor_ThreadQueue* pQueue, const Slot& slot) {
  // A priority outside 0..2 would be lost while the sender heard success.
  if (slot.message.priority >= kPriorities)
    return QOR_FAIL(kModule, fnEnqueue, e_Qor_Status_IllegalArgument);
  Ring& ring = pQueue->rings[slot.message.priority];
  if (ring.IsFull()) return QOR_FAIL(kModule, fnRingPush, e_Qor_Status_SizeLimitation);
  ring.Push(slot);
  T_Qor_Status status = Qor_SemaphoreRelease(&pQueue->hCount);
  if (Qor_IsFailure(status)) {
    // The mutex is still held, so no take has seen the slot, and stepping the counter back removes
    // it.
    --ring.write;
    return QOR_FAIL(kModule, fnEnqueue, status);
  }
  return e_Qor_Status_Success;
}

// Searches from priority 0 upwards each time, so a message of priority 2 waits while either other
// ring holds one. The caller holds the mutex.
bool PopFirst(Qor_ThreadQueue* pQueue, Slot* pSlot) {
  for (Ring& ring : pQueue->rings) {
    if (ring.IsEmpty()) continue;
    *pSlot = ring.Pop();
    return true;
  }
  return false;
}

// A reply semaphore from the spare list, or a new one; the caller holds the mutex.
T_Qor_Status TakeReply(Qor_ThreadQueue* pQueue, T_Qor_Semaphore* phReply) {
  if (!pQueue->spareReplies.empty()) {
    *phReply = pQueue->spareReplies.back();
    pQueue->spareReplies.pop_back();
    return e_Qor_Status_Success;
  }
  try {
    // Room for every reply ever made, so giving one back never allocates.
    pQueue->spareReplies.reserve(pQueue->repliesMade + 1);
  } catch (const std::bad_alloc&) {
    return e_Qor_Status_InsufficientMemory;
  }
  T_Qor_Status status = Qor_SemaphoreCreate(1, 0, nullptr, phReply);
  if (Qor_IsSuccess(status)) ++pQueue->repliesMade;
  return status;
}

T_Qor_UInt32 SendersWaiting(Qor_ThreadQueue* pQueue) {
  Qor_MutexGuard guard(pQueue->hMutex);
  return pQueue->sendersWaiting;
}

// Also clears up a half-built queue, whose count semaphore may be null. Only spare replies are
// destroyed, so no sender may still hold one.
void ReleaseParts(Qor_ThreadQueue* pQueue) {
  for (T_Qor_Semaphore& hReply : pQueue->spareReplies) Qor_SemaphoreDestroy(&hReply);
  if (pQueue->hCount != nullptr) Qor_SemaphoreDestroy(&pQueue->hCount);
  Qor_MutexDestroy(&pQueue->hMutex);
  delete pQueue;
}

}  // namespace

T_Qor_Status Qor_ThreadQueueAllocate(Qor_ThreadQueue** ppQueue) {
  Qor_ThreadQueue* pQueue = new (std::nothrow) Qor_ThreadQueue();
  if (pQueue == nullptr) return QOR_FAIL(kModule, fnQueueCreate, e_Qor_Status_InsufficientMemory);
  T_Qor_Status status = Qor_MutexCreate(&pQueue->hMutex);
  if (Qor_IsSuccess(status))
    status = Qor_SemaphoreCreate(kQueueCapacity, 0, nullptr, &pQueue->hCount);
  if (Qor_IsFailure(status)) {
    ReleaseParts(pQueue);
    return QOR_FAIL(kModule, fnQueueCreate, status);
  }
  *ppQueue = pQueue;
  return e_Qor_Status_Success;
}

// No take may be in progress, since only senders are counted and waited for.
T_Qor_Status Qor_ThreadQueueFree(Qor_ThreadQueue* pQueue) {
  {
    Qor_MutexGuard guard(pQueue->hMutex);
    Slot slot;
    while (PopFirst(pQueue, &slot)) Answer(slot, e_Qor_Status_EndedLifetime);
  }
  // Released senders still give their reply back under the mutex; wait,
  // bounded, until they have left, or leave the queue to them.
  for (T_Qor_UInt32 waited = 0; SendersWaiting(pQueue) != 0; ++waited) {
    // Gives up after 1000 sleeps of 1 ms without deleting anything, as a sender may still need the
    // mutex.
    if (waited == kSenderDrainMs) return QOR_FAIL(kModule, fnQueueDestroy, e_Qor_Status_Timeout);
    Qor_Sleep(1);
  }
  ReleaseParts(pQueue);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ThreadQueuePost(Qor_ThreadQueue* pQueue, const Qor_ThreadMessage& message) {
  Qor_MutexGuard guard(pQueue->hMutex);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  return Enqueue(pQueue, Slot{message, nullptr, nullptr});
}

T_Qor_Status Qor_ThreadQueueSend(Qor_ThreadQueue* pQueue, const Qor_ThreadMessage& message) {
  T_Qor_Status delivery = e_Qor_Status_EndedLifetime;
  T_Qor_Semaphore hReply = nullptr;
  {
    Qor_MutexGuard guard(pQueue->hMutex);
    if (Qor_IsFailure(guard.Status())) return guard.Status();
    T_Qor_Status status = TakeReply(pQueue, &hReply);
    if (Qor_IsSuccess(status)) status = Enqueue(pQueue, Slot{message, hReply, &delivery});
    if (Qor_IsFailure(status)) {
      // The message was not queued, so nobody will release this reply and it can be reused as it
      // is.
      if (hReply != nullptr) pQueue->spareReplies.push_back(hReply);
      return status;
    }
    // Counted under the same lock as the enqueue, so a free cannot answer this message and miss
    // its sender.
    ++pQueue->sendersWaiting;
  }
  // Waits without the mutex, which the take needs to reach the message.
  T_Qor_Status status = Qor_SemaphoreWait(&hReply, kQorWaitForever);
  Qor_MutexGuard guard(pQueue->hMutex);
  pQueue->spareReplies.push_back(hReply);
  --pQueue->sendersWaiting;
  return Qor_IsFailure(status) ? status : delivery;
}

T_Qor_Status Qor_ThreadQueueTake(Qor_ThreadQueue* pQueue, T_Qor_UInt32 timeoutMs,
                                 const std::atomic<bool>* pStop, Qor_ThreadMessage* pMessage) {
  // A stop goes ahead of messages still queued; those stay in the rings until the queue is freed,
  // which answers their senders.
  if (pStop->load()) return e_Qor_Status_EndedLifetime;
  T_Qor_Status status = Qor_SemaphoreWait(&pQueue->hCount, timeoutMs);
  if (Qor_IsFailure(status)) return status;
  // The count may have come from Qor_ThreadQueueWake rather than from a message.
  if (pStop->load()) return e_Qor_Status_EndedLifetime;
  Slot slot;
  {
    Qor_MutexGuard guard(pQueue->hMutex);
    if (Qor_IsFailure(guard.Status())) return guard.Status();
    if (!PopFirst(pQueue, &slot)) return e_Qor_Status_NotFound;
  }
  *pMessage = slot.message;
  // The sender is let go once its message is copied out, before the receiver has acted on it.
  Answer(slot, e_Qor_Status_Success);
  return e_Qor_Status_Success;
}

// Adds one count with no message behind it, enough for one blocked take; set the stop flag first.
void Qor_ThreadQueueWake(Qor_ThreadQueue* pQueue) { Qor_SemaphoreRelease(&pQueue->hCount); }
