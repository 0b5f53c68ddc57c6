// Trace records carry a handle as the low 32 bits of its address.
#ifndef QOR_HANDLE_TRACE_H
#define QOR_HANDLE_TRACE_H

#include <cstdint>

#include "qor_types.h"

inline T_Qor_Int32 Qor_TraceHandleValue(const void* pHandle) {
  return static_cast<T_Qor_Int32>(static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(pHandle)));
}

#endif
