// The bytes the program's live heap blocks hold now: from the sanitizers'
// own allocator in a sanitized build, from the C library's otherwise.
#pragma once

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREL_HEAP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OSTREL_HEAP_SANITIZED 1
#endif
#endif

#ifdef OSTREL_HEAP_SANITIZED
// Declared here: g++ installs no header of the sanitizers' interface.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
inline size_t HeapInUse() { return __sanitizer_get_current_allocated_bytes(); }
#else
inline size_t HeapInUse() { return mallinfo2().uordblks; }
#endif
