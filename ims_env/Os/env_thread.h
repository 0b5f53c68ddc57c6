// Threads on pthreads: the calling thread's id and sleeping.
#ifndef ENV_THREAD_H
#define ENV_THREAD_H

#include <cstdint>

uint32_t Env_ThreadCurrentId();          // the kernel's id of the calling thread
void     Env_Sleep(uint32_t milliseconds);

#endif
