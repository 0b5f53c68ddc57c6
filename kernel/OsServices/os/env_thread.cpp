#include "env_thread.h"

#include <pthread.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "env_clock.h"

namespace {

// Set by the thread as it ends, so that a bounded join waits on a condition
// and then joins with plain pthread_join: a join through
// pthread_clockjoin_np is not seen by ThreadSanitizer, which then takes
// everything the joiner frees for a race with the ended thread. Both ends
// hold a reference.
struct ExitState {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t ended;
  bool bEnded = false;
  std::atomic<int> references{2};
  ExitState() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&ended, &attr);
    pthread_condattr_destroy(&attr);
  }
  ~ExitState() {
    pthread_cond_destroy(&ended);
    pthread_mutex_destroy(&lock);
  }
};

void ReleaseExit(ExitState* pExit) {
  if (pExit->references.fetch_sub(1) == 1) delete pExit;
}

// Marks the end on every way out of the thread, pthread_exit's unwinding too.
class EndMark {
 public:
  explicit EndMark(ExitState* pExit) : m_pExit(pExit) {}
  ~EndMark() {
    pthread_mutex_lock(&m_pExit->lock);
    m_pExit->bEnded = true;
    pthread_cond_broadcast(&m_pExit->ended);
    pthread_mutex_unlock(&m_pExit->lock);
    ReleaseExit(m_pExit);
  }
  EndMark(const EndMark&) = delete;
  EndMark& operator=(const EndMark&) = delete;

 private:
  ExitState* m_pExit;
};

}  // namespace

struct Env_Thread {
  pthread_t handle;
  ExitState* pExit;
};

namespace {

constexpr uint32_t kIdHandOverMs = 5000;
constexpr size_t kPageSize = 4096;

// What the new thread needs until it has told its creator its id. Both
// hold a reference, so a creator that gives up waiting leaves nothing that
// the new thread could still write into.
struct StartBlock {
  Env_ThreadRoutine routine;
  void* parameter;
  int32_t priority;
  ExitState* pExit;
  std::atomic<uint32_t> id{0};
  std::atomic<int> references{2};
  sem_t started;  // the id is known
  sem_t go;       // the creator has stored handle and id
};

void ReleaseBlock(StartBlock* pBlock) {
  if (pBlock->references.fetch_sub(1) != 1) return;
  sem_destroy(&pBlock->started);
  sem_destroy(&pBlock->go);
  delete pBlock;
}

// Core priorities count up from 0 (normal); nice values count down. Raising
// above normal needs a privilege the process may lack: the thread then runs
// at normal priority.
void ApplyPriority(int32_t priority) {
  if (priority == 0) return;
  int nice = std::clamp(-5 * priority, -20, 19);
  setpriority(PRIO_PROCESS, static_cast<id_t>(Env_ThreadCurrentId()), nice);
}

void* ThreadEntry(void* pArgument) {
  StartBlock* pBlock = static_cast<StartBlock*>(pArgument);
  EndMark mark(pBlock->pExit);
  Env_ThreadRoutine routine = pBlock->routine;
  void* parameter = pBlock->parameter;
  ApplyPriority(pBlock->priority);
  pBlock->id.store(Env_ThreadCurrentId());
  sem_post(&pBlock->started);
  // The routine may look at its own handle at once: it runs only after the
  // creator has stored it.
  while (sem_wait(&pBlock->go) != 0 && errno == EINTR) {
  }
  ReleaseBlock(pBlock);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(routine(parameter)));
}

size_t StackSizeFor(size_t requested) {
  size_t size = std::max(requested, kEnvMinimumStack);
  return (size + kPageSize - 1) / kPageSize * kPageSize;
}

bool CreateThread(size_t stackSize, StartBlock* pBlock, pthread_t* pHandle) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  bool ok = pthread_attr_setstacksize(&attr, StackSizeFor(stackSize)) == 0 &&
            pthread_create(pHandle, &attr, ThreadEntry, pBlock) == 0;
  pthread_attr_destroy(&attr);
  return ok;
}

}  // namespace

bool Env_ThreadStart(size_t stackSize, int32_t priority, Env_ThreadRoutine routine,
                     void* pParameter, Env_Thread** ppThread, uint32_t* puiId) {
  Env_Thread* pThread = new (std::nothrow) Env_Thread;
  StartBlock* pBlock = new (std::nothrow) StartBlock;
  ExitState* pExit = new (std::nothrow) ExitState;
  if (pBlock != nullptr && pExit != nullptr) {
    pBlock->pExit = pExit;
    pBlock->routine = routine;
    pBlock->parameter = pParameter;
    pBlock->priority = priority;
    sem_init(&pBlock->started, 0, 0);
    sem_init(&pBlock->go, 0, 0);
  }
  if (pThread == nullptr || pBlock == nullptr || pExit == nullptr ||
      !CreateThread(stackSize, pBlock, &pThread->handle)) {
    if (pBlock != nullptr && pExit != nullptr) {
      pBlock->references.store(1);  // no thread holds it
      ReleaseBlock(pBlock);
    } else {
      delete pBlock;
    }
    delete pExit;
    delete pThread;
    return false;
  }
  pThread->pExit = pExit;
  // Only a caller that wants the id waits for the new thread to run: on a
  // loaded machine that first run may be milliseconds away.
  if (puiId != nullptr) {
    timespec deadline = Env_ClockDeadlineAfter(kIdHandOverMs);
    while (sem_clockwait(&pBlock->started, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
    }
    *puiId = pBlock->id.load();
  }
  *ppThread = pThread;
  sem_post(&pBlock->go);
  ReleaseBlock(pBlock);
  return true;
}

bool Env_ThreadJoin(Env_Thread* pThread, uint32_t timeoutMs) {
  timespec deadline = Env_ClockDeadlineAfter(timeoutMs);
  ExitState* pExit = pThread->pExit;
  pthread_mutex_lock(&pExit->lock);
  while (!pExit->bEnded &&
         pthread_cond_timedwait(&pExit->ended, &pExit->lock, &deadline) != ETIMEDOUT) {
  }
  const bool bEnded = pExit->bEnded;
  pthread_mutex_unlock(&pExit->lock);
  if (!bEnded) return false;
  // The thread has left its routine: only its last steps remain to wait for.
  pthread_join(pThread->handle, nullptr);
  ReleaseExit(pExit);
  delete pThread;
  return true;
}

void Env_ThreadDetach(Env_Thread* pThread) {
  pthread_detach(pThread->handle);
  ReleaseExit(pThread->pExit);
  delete pThread;
}

bool Env_ThreadIsCurrent(const Env_Thread* pThread) {
  return pthread_equal(pThread->handle, pthread_self()) != 0;
}

void Env_ThreadExitCurrent(Env_Thread* pThread, uint32_t exitCode) {
  Env_ThreadDetach(pThread);
  pthread_exit(reinterpret_cast<void*>(static_cast<uintptr_t>(exitCode)));
}

// Mutexes ask for the caller's id on every lock and unlock; a system call
// each time would cost more than the lock. The id is kept per thread, and a
// forked child, whose one thread has a new id, forgets the copied value.
namespace {
thread_local uint32_t t_threadId = 0;
void ForgetThreadId() { t_threadId = 0; }
}  // namespace

uint32_t Env_ThreadCurrentId() {
  static const bool forgetOnFork = pthread_atfork(nullptr, nullptr, ForgetThreadId) == 0;
  (void)forgetOnFork;
  if (t_threadId == 0) t_threadId = static_cast<uint32_t>(syscall(SYS_gettid));
  return t_threadId;
}

void Env_Sleep(uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void Env_ThreadSetCurrentName(const char* pName) {
  // The kernel keeps 15 bytes and the terminator; a longer name is refused whole.
  char name[16] = {};
  std::strncpy(name, pName, sizeof(name) - 1);
  pthread_setname_np(pthread_self(), name);
}
