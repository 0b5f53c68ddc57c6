/*
 * Creates, configures, starts, stops and frees thread records, and passes messages to them through
 * an optional queue. A record is created, adjusted by the setters and then started, which runs its
 * routine through ThreadMain on a new OS thread. The creator's handle and the running thread hold
 * one reference each, and whichever lets go last frees the record with its name and queue. The
 * queue must exist before a message can be delivered or received. Destroying from another thread
 * sets the stop flag, wakes the receive and joins; destroying from the thread itself frees the
 * record directly and exits.
 */
#include "qor_thread.h"

#include <atomic>
#include <new>
#include <string>

#include "env_thread.h"
#include "qor_handle_trace.h"
#include "qor_memory.h"
#include "qor_string.h"
#include "qor_thread_queue.h"

struct T_Qor_ThreadRecord {
  T_Qor_Int32 priority;
  T_Qor_UInt32 stackSize;
  // Owned by the record: a copy of the template's name, or null; FreeRecord destroys it.
  T_Qor_HString hName;
  void* parameter;
  T_Qor_UInt32 threadId;
  // Non-null from a successful start until StopAndJoin takes it, so it also tells a started record
  // from one that never ran.
  Env_Thread* pOsThread;
  T_Qor_ThreadRoutine routine;
  // Owned by the record; null until Qor_ThreadQueueCreate and again after the queue is destroyed.
  Qor_ThreadQueue* pQueue;
  // Goes from false to true once and is never reset. It is atomic because the stopping thread
  // writes it while the receiver reads it without a lock.
  std::atomic<bool> stopRequested;
  // The creator's handle and, while it runs, the thread itself: a thread
  // that outlives a bounded join frees its record when it ends.
  std::atomic<int> references;
};

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Thread;
enum : T_Qor_UInt16 {
  fnCreate = 137,
  fnDestroy = 138,
  fnSetStackSize = 140,
  fnStart = 141,
  fnSetPriority = 142,
  fnGetId = 147,
  fnPost = 159,
  fnSend = 158,
  fnReceive = 160,
  fnQueueCreate = 161,
  fnQueueDestroy = 162
};
enum : T_Qor_UInt16 {
  msgCreated = 35,
  msgDestroyed = 36,
  msgStackSize = 37,
  msgStarted = 38,
  msgPriority = 39,
  msgQueued = 42,
  msgReceived = 43,
  msgQueueCreated = 44,
  msgQueueDestroyed = 45
};

constexpr T_Qor_UInt32 kDefaultStackSize = 8192;
// Bounds only the join. Freeing the queue afterwards can add its own wait for senders that have
// not left yet.
constexpr T_Qor_UInt32 kStopJoinMs = 2000;

void Trace(T_Qor_UInt16 function, T_Qor_UInt16 message, T_Qor_Int32 value1,
           T_Qor_Int32 value2 = 0) {
  Qor_TraceMessage2Values(e_Qor_Level_Entry, kModule, static_cast<T_Qor_UInt16>(__LINE__), function,
                          message, value1, value2);
}

// Failure is reported here rather than returned, so that freeing a record always runs to its end.
void DestroyQueueOf(T_Qor_ThreadRecord* pThread) {
  if (pThread->pQueue == nullptr) return;
  T_Qor_Status status = Qor_ThreadQueueFree(pThread->pQueue);
  if (Qor_IsFailure(status))
    Qor_ErrorReportCleanup(kModule, static_cast<T_Qor_UInt16>(__LINE__), fnDestroy, status);
  // Cleared after a failed free as well: a queue that timed out is left to its senders, and the
  // record must not touch it again.
  pThread->pQueue = nullptr;
}

void FreeRecord(T_Qor_ThreadRecord* pThread) {
  DestroyQueueOf(pThread);
  if (pThread->hName != nullptr) Qor_StringDestroy(&pThread->hName);
  delete pThread;
}

// fetch_sub returns the value before the subtraction, so 1 means this was the last holder. After a
// normal stop the thread takes 2 to 1 and the destroyer 1 to 0; after a join time-out the order is
// reversed and the thread frees the record.
void ReleaseRecord(T_Qor_ThreadRecord* pThread) {
  if (pThread->references.fetch_sub(1) == 1) FreeRecord(pThread);
}

// The record's name, when it has one, goes to the OS, so that a look at the
// process (top -H, /proc/<pid>/task) tells the core's threads apart.
void NameForTheOs(const T_Qor_ThreadRecord* pThread) {
  if (pThread->hName == nullptr) return;
  std::string name;
  if (Qor_IsSuccess(Qor_StringConvertStringToUtf8Text(pThread->hName, &name)))
    Env_ThreadSetCurrentName(name.c_str());
}

T_Qor_UInt32 ThreadMain(void* pRecord) {
  T_Qor_ThreadRecord* pThread = static_cast<T_Qor_ThreadRecord*>(pRecord);
  // Has to run on the new thread, because the OS call names the calling thread.
  NameForTheOs(pThread);
  T_Qor_UInt32 exitCode = pThread->routine(pThread->parameter);
  // Reached only when the routine returns. A thread that destroys its own record exits inside
  // Qor_ThreadDestroy, so its reference is not released a second time here.
  ReleaseRecord(pThread);
  return exitCode;
}

// The record a setter or getter works on, or null when the handle is.
T_Qor_ThreadRecord* Target(T_Qor_Thread* phThread) {
  return phThread == nullptr ? nullptr : *phThread;
}

// Leaves the record itself alone: the caller still holds its reference and must release it
// whatever the result.
T_Qor_Status StopAndJoin(T_Qor_ThreadRecord* pThread) {
  // The flag goes up before the wake, since a woken take looks at it again; with the order
  // reversed, the take could find neither a stop nor a message.
  pThread->stopRequested.store(true);
  if (pThread->pQueue != nullptr) Qor_ThreadQueueWake(pThread->pQueue);
  Env_Thread* pOsThread = pThread->pOsThread;
  pThread->pOsThread = nullptr;
  if (Env_ThreadJoin(pOsThread, kStopJoinMs)) return e_Qor_Status_Success;
  // It did not stop in time: let it run on; it frees the record when it ends.
  Env_ThreadDetach(pOsThread);
  return e_Qor_Status_Timeout;
}

}  // namespace

T_Qor_Status Qor_ThreadCreate(const T_Qor_ThreadTemplate* pTemplate, T_Qor_Thread* phThread) {
  if (phThread == nullptr) return QOR_FAIL(kModule, fnCreate, e_Qor_Status_NullPointer);
  // The parentheses zero the record, so without a template it has no routine, name or queue, and
  // priority, stack size and stop flag are all zero.
  T_Qor_ThreadRecord* pThread = new (std::nothrow) T_Qor_ThreadRecord();
  if (pThread == nullptr) return QOR_FAIL(kModule, fnCreate, e_Qor_Status_InsufficientMemory);
  // The creator's reference, given up by Qor_ThreadDestroy.
  pThread->references.store(1);
  if (pTemplate != nullptr) {
    pThread->priority = pTemplate->priority;
    pThread->stackSize = pTemplate->stackSize;
    pThread->parameter = pTemplate->parameter;
    pThread->routine = pTemplate->routine;
    T_Qor_Status status = pTemplate->name == nullptr
                              ? T_Qor_Status{e_Qor_Status_Success}
                              : Qor_StringCreateCopy(pTemplate->name, &pThread->hName);
    if (Qor_IsFailure(status)) {
      // Nobody has seen the record yet and it has no queue or thread, so a plain delete is enough.
      delete pThread;
      return QOR_FAIL(kModule, fnCreate, status);
    }
  }
  *phThread = pThread;
  Trace(fnCreate, msgCreated, Qor_TraceHandleValue(pThread));
  return e_Qor_Status_Success;
}

// The template comes by value, so setting its name does not change the caller's. Any name already
// in it is replaced, not destroyed.
T_Qor_Status Qor_ThreadCreateNamed(const char* pName, T_Qor_ThreadTemplate xTemplate,
                                   T_Qor_Thread* phThread) {
  T_Qor_Status status = Qor_StringCreateFromAscii(pName, &xTemplate.name);
  if (Qor_IsSuccess(status)) status = Qor_ThreadCreate(&xTemplate, phThread);
  // The record keeps its own copy of the name, so this temporary string goes on success and
  // failure alike.
  Qor_StringDestroy(&xTemplate.name);
  return status;
}

// Only stores the value, which Qor_ThreadStart reads; a thread already running keeps its stack.
T_Qor_Status Qor_ThreadSetStackSize(T_Qor_Thread* phThread, T_Qor_UInt32 bytes) {
  T_Qor_ThreadRecord* pThread = Target(phThread);
  if (pThread == nullptr) return QOR_CATCH(kModule, fnSetStackSize, e_Qor_Status_InvalidHandle);
  pThread->stackSize = bytes;
  Trace(fnSetStackSize, msgStackSize, Qor_TraceHandleValue(pThread),
        static_cast<T_Qor_Int32>(bytes));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ThreadSetPriority(T_Qor_Thread* phThread, T_Qor_Int32 priority) {
  T_Qor_ThreadRecord* pThread = Target(phThread);
  if (pThread == nullptr) return QOR_CATCH(kModule, fnSetPriority, e_Qor_Status_InvalidHandle);
  // Handed to the OS at start only, so a later change does not reach a running thread.
  pThread->priority = priority;
  Trace(fnSetPriority, msgPriority, Qor_TraceHandleValue(pThread), priority);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ThreadSetParameter(T_Qor_Thread* phThread, void* pParameter) {
  T_Qor_ThreadRecord* pThread = Target(phThread);
  if (pThread == nullptr) return QOR_CATCH(kModule, 0, e_Qor_Status_InvalidHandle);
  // ThreadMain reads the parameter on the new thread, so it must be set before the start.
  pThread->parameter = pParameter;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ThreadSetRoutine(T_Qor_Thread* phThread, T_Qor_ThreadRoutine routine) {
  T_Qor_ThreadRecord* pThread = Target(phThread);
  if (pThread == nullptr) return QOR_CATCH(kModule, 0, e_Qor_Status_InvalidHandle);
  pThread->routine = routine;
  return e_Qor_Status_Success;
}

// A record starts at most once: the OS thread handle stays set after the routine has returned, so
// another start still answers IllegalState.
T_Qor_Status Qor_ThreadStart(T_Qor_Thread* phThread) {
  T_Qor_ThreadRecord* pThread = Target(phThread);
  if (pThread == nullptr) return QOR_CATCH(kModule, fnStart, e_Qor_Status_InvalidHandle);
  if (pThread->routine == nullptr) return QOR_FAIL(kModule, fnStart, e_Qor_Status_IllegalArgument);
  if (pThread->pOsThread != nullptr) return QOR_FAIL(kModule, fnStart, e_Qor_Status_IllegalState);
  if (pThread->stackSize == 0) pThread->stackSize = kDefaultStackSize;
  // Taken before the thread exists, because a short routine may finish and release its reference
  // before Env_ThreadStart returns.
  pThread->references.fetch_add(1);
  if (!Env_ThreadStart(pThread->stackSize, pThread->priority, ThreadMain, pThread,
                       &pThread->pOsThread, &pThread->threadId)) {
    // No ThreadMain will run to release this reference. The creator's own is still held, so the
    // count goes from 2 to 1 and nothing is freed.
    pThread->references.fetch_sub(1);
    return QOR_CATCH(kModule, fnStart, e_Qor_Status_InvalidHandle);
  }
  Trace(fnStart, msgStarted, Qor_TraceHandleValue(pThread));
  return e_Qor_Status_Success;
}

// The id is 0 until the start has filled it in.
T_Qor_Status Qor_ThreadGetId(T_Qor_Thread hThread, T_Qor_UInt32* puiId) {
  if (hThread == nullptr) return QOR_CATCH(kModule, fnGetId, e_Qor_Status_InvalidHandle);
  if (puiId == nullptr) return QOR_FAIL(kModule, fnGetId, e_Qor_Status_NullPointer);
  *puiId = hThread->threadId;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ThreadIsStopRequested(T_Qor_Thread hThread, T_Qor_Bool* pbStop) {
  if (hThread == nullptr) return QOR_CATCH(kModule, 0, e_Qor_Status_InvalidHandle);
  if (pbStop == nullptr) return QOR_FAIL(kModule, 0, e_Qor_Status_NullPointer);
  *pbStop = hThread->stopRequested.load() ? 1 : 0;
  return e_Qor_Status_Success;
}

// The handle is cleared even when the join times out, so a time-out is final and the call cannot
// be repeated for that record.
T_Qor_Status Qor_ThreadDestroy(T_Qor_Thread* phThread, T_Qor_Int32 exitCode) {
  T_Qor_ThreadRecord* pThread = Target(phThread);
  if (pThread == nullptr) return QOR_CATCH(kModule, fnDestroy, e_Qor_Status_InvalidHandle);
  Trace(fnDestroy, msgDestroyed, Qor_TraceHandleValue(pThread));
  // Copied out first, because the exit below needs it after the record has been freed.
  Env_Thread* pOsThread = pThread->pOsThread;
  if (pOsThread != nullptr && Env_ThreadIsCurrent(pOsThread)) {
    // A thread destroying its own record ends here; nobody else holds it.
    *phThread = nullptr;
    // Frees without counting down: both references are still held here, and ThreadMain will not
    // get to release the thread's one.
    FreeRecord(pThread);
    // The exit code is cut to its low 16 bits and sign-extended: 65541 becomes 5, and -1 becomes
    // 4294967295.
    Env_ThreadExitCurrent(pOsThread, static_cast<T_Qor_UInt32>(static_cast<T_Qor_Int16>(exitCode)));
  }
  // A record that was never started has nothing to join; its single reference is dropped below,
  // which frees it.
  T_Qor_Status status =
      pOsThread == nullptr ? T_Qor_Status{e_Qor_Status_Success} : StopAndJoin(pThread);
  // Cleared only now: the stopping thread may read its handle from the
  // very variable the destroyer passed.
  *phThread = nullptr;
  ReleaseRecord(pThread);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fnDestroy, status) : status;
}

// ---- Queue ------------------------------------------------------------------

T_Qor_Status Qor_ThreadQueueCreate(T_Qor_Thread hThread) {
  if (hThread == nullptr) return QOR_CATCH(kModule, fnQueueCreate, e_Qor_Status_InvalidHandle);
  // A second call keeps the existing queue and whatever is in it.
  if (hThread->pQueue != nullptr) return e_Qor_Status_AlreadySet;
  T_Qor_Status status = Qor_ThreadQueueAllocate(&hThread->pQueue);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnQueueCreate, status);
  Trace(fnQueueCreate, msgQueueCreated, Qor_TraceHandleValue(hThread));
  return e_Qor_Status_Success;
}

// The thread itself goes on. Messages still queued are dropped, and later deliveries answer
// InvalidHandle until a new queue is created.
T_Qor_Status Qor_ThreadQueueDestroy(T_Qor_Thread hThread) {
  if (hThread == nullptr) return QOR_CATCH(kModule, fnQueueDestroy, e_Qor_Status_InvalidHandle);
  Trace(fnQueueDestroy, msgQueueDestroyed, Qor_TraceHandleValue(hThread));
  DestroyQueueOf(hThread);
  return e_Qor_Status_Success;
}

// Shared by post and send, which differ only in the function number and in waiting. A thread that
// sends to its own queue waits for a take it cannot make itself.
static T_Qor_Status Deliver(T_Qor_Thread hThread, bool awaitTaken, T_Qor_UInt16 function,
                            const Qor_ThreadMessage& message) {
  if (hThread == nullptr || hThread->pQueue == nullptr)
    return QOR_CATCH(kModule, function, e_Qor_Status_InvalidHandle);
  T_Qor_Status status = awaitTaken ? Qor_ThreadQueueSend(hThread->pQueue, message)
                                   : Qor_ThreadQueuePost(hThread->pQueue, message);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, function, status);
  Trace(function, msgQueued, static_cast<T_Qor_Int32>(message.id), Qor_TraceHandleValue(hThread));
  return status;
}

T_Qor_Status Qor_ThreadPostMessage(T_Qor_Thread hThread, T_Qor_UInt32 priority, T_Qor_UInt32 id,
                                   uintptr_t w0, uintptr_t w1, uintptr_t w2, uintptr_t w3) {
  return Deliver(hThread, false, fnPost, Qor_ThreadMessage{priority, id, {w0, w1, w2, w3}});
}

T_Qor_Status Qor_ThreadSendMessage(T_Qor_Thread hThread, T_Qor_UInt32 priority, T_Qor_UInt32 id,
                                   uintptr_t w0, uintptr_t w1, uintptr_t w2, uintptr_t w3) {
  return Deliver(hThread, true, fnSend, Qor_ThreadMessage{priority, id, {w0, w1, w2, w3}});
}

// Each output pointer may be null when the caller does not need that value. On failure none of
// them is written.
T_Qor_Status Qor_ThreadReceiveMessage(T_Qor_Thread hThread, T_Qor_UInt32 timeoutMs,
                                      T_Qor_UInt32* puiId, uintptr_t* pW0, uintptr_t* pW1,
                                      uintptr_t* pW2, uintptr_t* pW3) {
  if (hThread == nullptr || hThread->pQueue == nullptr)
    return QOR_CATCH(kModule, fnReceive, e_Qor_Status_InvalidHandle);
  Qor_ThreadMessage message{};
  T_Qor_Status status =
      Qor_ThreadQueueTake(hThread->pQueue, timeoutMs, &hThread->stopRequested, &message);
  // Only a wake without a message is reported here; a time-out or a stop goes back to the loop as
  // it is.
  if (Qor_StatusCode(status) == e_Qor_Status_NotFound) return QOR_FAIL(kModule, fnReceive, status);
  if (Qor_IsFailure(status)) return status;
  uintptr_t* outputs[4] = {pW0, pW1, pW2, pW3};
  for (int i = 0; i < 4; ++i)
    if (outputs[i] != nullptr) *outputs[i] = message.words[i];
  if (puiId != nullptr) *puiId = message.id;
  Trace(fnReceive, msgReceived, static_cast<T_Qor_Int32>(message.id),
        Qor_TraceHandleValue(hThread));
  return status;
}
