// The message queue behind a thread record: three priority rings of 256
// messages under one mutex, a counting semaphore of queued messages, and
// reply semaphores kept for reuse by senders that wait for the hand-over.
#ifndef QOR_THREAD_QUEUE_H
#define QOR_THREAD_QUEUE_H

#include <atomic>
#include <cstdint>

#include "qor_types.h"

struct Qor_ThreadMessage {
  T_Qor_UInt32 priority;  // 0, 1 or 2; 0 is taken first
  T_Qor_UInt32 id;
  uintptr_t words[4];
};

struct Qor_ThreadQueue;

T_Qor_Status Qor_ThreadQueueAllocate(Qor_ThreadQueue** ppQueue);
T_Qor_Status Qor_ThreadQueueFree(Qor_ThreadQueue* pQueue);  // waiting senders answer 24
T_Qor_Status Qor_ThreadQueuePost(Qor_ThreadQueue* pQueue, const Qor_ThreadMessage& message);
T_Qor_Status Qor_ThreadQueueSend(Qor_ThreadQueue* pQueue, const Qor_ThreadMessage& message);
// Next message by priority; 13 time-out, 24 once *pStop is set, 30 woken with nothing queued.
T_Qor_Status Qor_ThreadQueueTake(Qor_ThreadQueue* pQueue, T_Qor_UInt32 timeoutMs,
                                 const std::atomic<bool>* pStop, Qor_ThreadMessage* pMessage);
void Qor_ThreadQueueWake(Qor_ThreadQueue* pQueue);  // a blocked take looks at its stop flag

#endif
