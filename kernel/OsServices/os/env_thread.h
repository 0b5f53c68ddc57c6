// Threads on pthreads: start with a stack of at least 256 KiB, bounded
// join, self-exit, the calling thread's kernel id and sleeping.
#ifndef ENV_THREAD_H
#define ENV_THREAD_H

#include <cstddef>
#include <cstdint>

struct Env_Thread;
typedef uint32_t (*Env_ThreadRoutine)(void* pParameter);

constexpr size_t kEnvMinimumStack = 256 * 1024;

// Starts routine(parameter); writes the handle and the new thread's kernel id
// (puiId null: no id, and no wait for the new thread's first run).
bool Env_ThreadStart(size_t stackSize, int32_t priority, Env_ThreadRoutine routine,
                     void* pParameter, Env_Thread** ppThread, uint32_t* puiId);
bool Env_ThreadJoin(Env_Thread* pThread, uint32_t timeoutMs);  // true: ended, handle freed
void Env_ThreadDetach(Env_Thread* pThread);                    // frees the handle, thread runs on
bool Env_ThreadIsCurrent(const Env_Thread* pThread);
[[noreturn]] void Env_ThreadExitCurrent(Env_Thread* pThread,
                                        uint32_t exitCode);  // frees the handle

uint32_t Env_ThreadCurrentId();  // the kernel's id of the calling thread
// Names the calling thread for the OS (ps, top, /proc); cut to 15 bytes.
void Env_ThreadSetCurrentName(const char* pName);
void Env_Sleep(uint32_t milliseconds);

#endif
