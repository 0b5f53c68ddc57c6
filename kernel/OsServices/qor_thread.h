// Threads of the core and their message queues. A thread record is made
// from a template, configured and started; its queue (three priority rings
// of 256 messages, priority 0 served first) lets any thread post (return at
// once) or send (return when the receiver has taken the message). Stopping
// is cooperative: destroying another thread's record asks it to stop, wakes
// its receive, and joins it for a bounded time; a thread that destroys its
// own record ends there.
#ifndef QOR_THREAD_H
#define QOR_THREAD_H

#include "qor_trace.h"  // T_Qor_HString
#include "qor_types.h"

typedef struct T_Qor_ThreadRecord* T_Qor_Thread;
typedef T_Qor_UInt32 (*T_Qor_ThreadRoutine)(void* pParameter);

// Filled by the creator (usually on its stack) and copied by Qor_ThreadCreate.
struct T_Qor_ThreadTemplate {
  T_Qor_Int32 priority;    // 0 normal, positive above
  T_Qor_UInt32 stackSize;  // bytes; 0 means the default
  T_Qor_HString name;      // for traces, or null
  void* parameter;         // handed to the routine
  T_Qor_ThreadRoutine routine;
};

// Asks the receiving loop to call the function in w0 with w1, w2 and w3.
constexpr T_Qor_UInt32 kQorThreadMessageInvoke = 288;
typedef void (*T_Qor_ThreadInvokeFunction)(uintptr_t w1, uintptr_t w2, uintptr_t w3);

T_Qor_Status Qor_ThreadCreate(const T_Qor_ThreadTemplate* pTemplate,
                              T_Qor_Thread* phThread);  // null template: all 0
// The same with the template's name given as text (at most 15 bytes reach the OS).
T_Qor_Status Qor_ThreadCreateNamed(const char* pName, T_Qor_ThreadTemplate xTemplate,
                                   T_Qor_Thread* phThread);
T_Qor_Status Qor_ThreadSetStackSize(T_Qor_Thread* phThread, T_Qor_UInt32 bytes);
T_Qor_Status Qor_ThreadSetPriority(T_Qor_Thread* phThread, T_Qor_Int32 priority);
T_Qor_Status Qor_ThreadSetParameter(T_Qor_Thread* phThread, void* pParameter);
T_Qor_Status Qor_ThreadSetRoutine(T_Qor_Thread* phThread, T_Qor_ThreadRoutine routine);
T_Qor_Status Qor_ThreadStart(T_Qor_Thread* phThread);  // stack at least 256 KiB
T_Qor_Status Qor_ThreadGetId(T_Qor_Thread hThread, T_Qor_UInt32* puiId);
T_Qor_Status Qor_ThreadIsStopRequested(T_Qor_Thread hThread,
                                       T_Qor_Bool* pbStop);  // the loop's exit test
// Another thread's record: stop, bounded join; 13 when it does not stop in
// time (it then frees its record itself when it ends). Its own record: ends
// the calling thread with the exit code.
T_Qor_Status Qor_ThreadDestroy(T_Qor_Thread* phThread, T_Qor_Int32 exitCode);

T_Qor_Status Qor_ThreadQueueCreate(T_Qor_Thread hThread);
T_Qor_Status Qor_ThreadQueueDestroy(T_Qor_Thread hThread);  // releases waiting senders
T_Qor_Status Qor_ThreadPostMessage(T_Qor_Thread hThread, T_Qor_UInt32 priority, T_Qor_UInt32 id,
                                   uintptr_t w0, uintptr_t w1, uintptr_t w2,
                                   uintptr_t w3);  // 45 when the ring is full
T_Qor_Status Qor_ThreadSendMessage(T_Qor_Thread hThread, T_Qor_UInt32 priority, T_Qor_UInt32 id,
                                   uintptr_t w0, uintptr_t w1, uintptr_t w2,
                                   uintptr_t w3);  // returns once taken
T_Qor_Status Qor_ThreadReceiveMessage(T_Qor_Thread hThread, T_Qor_UInt32 timeoutMs,
                                      T_Qor_UInt32* puiId, uintptr_t* pW0, uintptr_t* pW1,
                                      uintptr_t* pW2, uintptr_t* pW3);  // 13 time-out, 24 stopping

#endif
