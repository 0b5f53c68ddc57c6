// Memory and OS primitives: heap blocks, null-refusing memory operations,
// sleep, thread ids, the fatal stop, and bounded wrappers of the C library's
// text functions. Every core allocation, and the global operator new, goes
// through Qor_Alloc.
#ifndef QOR_MEMORY_H
#define QOR_MEMORY_H

#include "qor_types.h"

T_Qor_Status Qor_Alloc(size_t size, void** ppBlock);  // zero-filled; 15 when refused
T_Qor_Status Qor_AllocAndFill(size_t size, T_Qor_UInt8 fill, void** ppBlock);
// Not cleared: only for a block whose every byte its owner writes before it
// reads one (sound buffers a device fills); 15 when refused.
T_Qor_Status Qor_AllocUncleared(size_t size, void** ppBlock);
void Qor_Free(void* ppBlock);  // takes the address of a pointer; clears it
// Hands the heap's free pages back to the system: after a burst has come
// and gone, so that what the process holds at rest is what it needs.
void Qor_GiveBackFreeMemory();

// Typed convenience over Qor_Alloc/Qor_Free for `T* p`: Qor_AllocT(n, &p).
template <typename T>
inline T_Qor_Status Qor_AllocT(size_t size, T** pp) {
  return Qor_Alloc(size, reinterpret_cast<void**>(pp));
}

T_Qor_Status Qor_MemSet(void* pDest, T_Qor_Int32 value, size_t count);
T_Qor_Status Qor_MemCopy(void* pDest, const void* pSrc, size_t count);  // refuses overlap (22)
T_Qor_Status Qor_MemCompare(const void* pFirst, const void* pSecond, size_t count,
                            T_Qor_Int8* piResult);
T_Qor_Status Qor_MemMove(void* pDest, const void* pSrc, size_t count);
T_Qor_Status Qor_MemCopyRaw(void* pDest, const void* pSrc, size_t count);  // no overlap test

T_Qor_Status Qor_Sleep(T_Qor_UInt32 milliseconds);
T_Qor_Status Qor_GetCurrentThreadId(T_Qor_UInt32* puiThreadId);
[[noreturn]] void Qor_Exit(T_Qor_Int32 exitCode);

// Text wrappers. A null text argument gives the shown neutral result.
// Copies and formats are bounded by the destination's size: text that does
// not fit is refused (null or -1 and the destination left a valid text),
// never cut silently.
char* Qor_StrNCpy(char* pDest, const char* pSrc, size_t count);
char* Qor_StrCpy(char* pDest, size_t destSize, const char* pSrc);
char* Qor_StrCat(char* pDest, size_t destSize, const char* pSrc);
char* Qor_StrNCat(char* pDest, size_t destSize, const char* pSrc, size_t count);
size_t Qor_StrLen(const char* pText);
int Qor_StrCmp(const char* pFirst, const char* pSecond);  // -1, 0 or 1
int Qor_StrNCmp(const char* pFirst, const char* pSecond, size_t count);
int Qor_StrICmp(const char* pFirst, const char* pSecond);
int Qor_StrNICmp(const char* pFirst, const char* pSecond, size_t count);
const char* Qor_StrChr(const char* pText, int character);
const char* Qor_StrStr(const char* pText, const char* pPart);
int Qor_AtoI(const char* pText);
int Qor_Sprintf(char* pBuffer, size_t bufferSize, const char* pFormat, ...)
    __attribute__((format(printf, 3, 4)));
void Qor_SRand(unsigned int seed);  // no effect: the numbers are not repeatable
int Qor_Rand();                     // 0..RAND_MAX from the kernel's random source; -1 when it fails
int Qor_IsDigit(T_Qor_Char16 c);
int Qor_IsAlpha(T_Qor_Char16 c);
int Qor_IsAlnum(T_Qor_Char16 c);
int Qor_IsXDigit(T_Qor_Char16 c);
int Qor_IsSpace(T_Qor_Char16 c);
int Qor_IsCntrl(T_Qor_Char16 c);
int Qor_IsAscii(T_Qor_Char16 c);

#endif
