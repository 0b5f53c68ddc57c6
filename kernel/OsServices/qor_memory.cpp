#include "qor_memory.h"

#include <malloc.h>
#include <strings.h>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "env_thread.h"
#include "qor_random.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Memory;
enum : T_Qor_UInt16 {
  fnAlloc = 55,
  fnMemSet = 57,
  fnMemCopy = 58,
  fnMemCompare = 59,
  fnMemMove = 60,
  fnExit = 64,
  fnThreadId = 65,
  fnMemCopyRaw = 191
};
constexpr T_Qor_UInt16 kExitMessage = 66;

// Records written before a crash must not stay in stdio buffers.
void FlushAllStreams() { fflush(nullptr); }

void RegisterExitFlushOnce() {
  static std::once_flag once;
  std::call_once(once, [] { atexit(FlushAllStreams); });
}

}  // namespace

T_Qor_Status Qor_Alloc(size_t size, void** ppBlock) {
  if (ppBlock == nullptr) return QOR_FAIL(kModule, fnAlloc, e_Qor_Status_NullPointer);
  RegisterExitFlushOnce();
  // Blocks come zero-filled, so a record never starts with stale heap bytes;
  // a zero-byte request still gets a distinct block. A record-sized block
  // is taken from malloc and cleared here: the C library's calloc passes
  // its per-thread cache by and locks the arena every time, which made it
  // a quarter of an MSRP transfer's instructions.
  // (explicit_bzero: the compiler would merge a plain memset after the
  // malloc back into a calloc.)
  constexpr size_t kCachedSize = 1024;
  if (size <= kCachedSize) {
    *ppBlock = malloc(size == 0 ? 1 : size);
    if (*ppBlock != nullptr) explicit_bzero(*ppBlock, size == 0 ? 1 : size);
  } else {
    *ppBlock = calloc(size, 1);
  }
  if (*ppBlock == nullptr) return QOR_FAIL(kModule, fnAlloc, e_Qor_Status_InsufficientMemory);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AllocUncleared(size_t size, void** ppBlock) {
  if (ppBlock == nullptr) return QOR_FAIL(kModule, fnAlloc, e_Qor_Status_NullPointer);
  *ppBlock = malloc(size == 0 ? 1 : size);
  if (*ppBlock == nullptr) return QOR_FAIL(kModule, fnAlloc, e_Qor_Status_InsufficientMemory);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AllocAndFill(size_t size, T_Qor_UInt8 fill, void** ppBlock) {
  T_Qor_Status status = Qor_Alloc(size, ppBlock);
  if (Qor_IsFailure(status)) return status;
  return Qor_MemSet(*ppBlock, fill, size);
}

void Qor_Free(void* ppBlock) {
  void** pp = static_cast<void**>(ppBlock);
  if (pp == nullptr || *pp == nullptr) return;
  free(*pp);
  *pp = nullptr;
}

// The C library trims only the top of each heap as blocks are freed; the
// free pages between blocks still in use stay resident until asked for.
void Qor_GiveBackFreeMemory() { malloc_trim(0); }

T_Qor_Status Qor_MemSet(void* pDest, T_Qor_Int32 value, size_t count) {
  if (pDest == nullptr) return QOR_FAIL(kModule, fnMemSet, e_Qor_Status_NullPointer);
  memset(pDest, value & 0xFF, count);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MemCopy(void* pDest, const void* pSrc, size_t count) {
  if (pDest == nullptr || pSrc == nullptr)
    return QOR_FAIL(kModule, fnMemCopy, e_Qor_Status_NullPointer);
  // Ranges that overlap or merely touch are refused, even for 0 bytes.
  uintptr_t d = reinterpret_cast<uintptr_t>(pDest);
  uintptr_t s = reinterpret_cast<uintptr_t>(pSrc);
  bool apart = s > d ? d + count < s : s + count < d;
  if (!apart) return QOR_FAIL(kModule, fnMemCopy, e_Qor_Status_IllegalArgument);
  if (count != 0) memcpy(pDest, pSrc, count);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MemCompare(const void* pFirst, const void* pSecond, size_t count,
                            T_Qor_Int8* piResult) {
  if (pFirst == nullptr || pSecond == nullptr || piResult == nullptr)
    return QOR_FAIL(kModule, fnMemCompare, e_Qor_Status_NullPointer);
  int diff = count == 0 ? 0 : memcmp(pFirst, pSecond, count);
  *piResult = static_cast<T_Qor_Int8>((diff > 0) - (diff < 0));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MemMove(void* pDest, const void* pSrc, size_t count) {
  if (pDest == nullptr || pSrc == nullptr)
    return QOR_FAIL(kModule, fnMemMove, e_Qor_Status_NullPointer);
  if (count != 0) memmove(pDest, pSrc, count);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MemCopyRaw(void* pDest, const void* pSrc, size_t count) {
  if (pDest == nullptr || pSrc == nullptr)
    return QOR_CATCH(e_Qor_Module_RawCopy, fnMemCopyRaw, e_Qor_Status_InvalidHandle);
  if (count != 0) memcpy(pDest, pSrc, count);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_Sleep(T_Qor_UInt32 milliseconds) {
  Env_Sleep(milliseconds);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_GetCurrentThreadId(T_Qor_UInt32* puiThreadId) {
  if (puiThreadId == nullptr) return QOR_CATCH(kModule, fnThreadId, e_Qor_Status_InvalidHandle);
  *puiThreadId = Env_ThreadCurrentId();
  return e_Qor_Status_Success;
}

void Qor_Exit(T_Qor_Int32 exitCode) {
  Qor_TraceMessageValue(e_Qor_Level_Error, kModule, static_cast<T_Qor_UInt16>(__LINE__), fnExit,
                        kExitMessage, static_cast<T_Qor_Int32>(Env_ThreadCurrentId()));
  exit(exitCode);
}

// ---- text wrappers -------------------------------------------------------

char* Qor_StrNCpy(char* pDest, const char* pSrc, size_t count) {
  if (pDest == nullptr || pSrc == nullptr) return nullptr;
  return count == 0 ? pDest : strncpy(pDest, pSrc, count);
}

char* Qor_StrCpy(char* pDest, size_t destSize, const char* pSrc) {
  if (pDest == nullptr || pSrc == nullptr || destSize == 0) return nullptr;
  size_t length = strlen(pSrc);
  if (length >= destSize) return nullptr;
  memcpy(pDest, pSrc, length + 1);
  return pDest;
}

char* Qor_StrNCat(char* pDest, size_t destSize, const char* pSrc, size_t count) {
  if (pDest == nullptr || pSrc == nullptr) return nullptr;
  if (count == 0) return pDest;
  size_t used = strnlen(pDest, destSize);
  size_t add = strnlen(pSrc, count);
  if (used == destSize || used + add >= destSize) return nullptr;
  memcpy(pDest + used, pSrc, add);
  pDest[used + add] = '\0';
  return pDest;
}

char* Qor_StrCat(char* pDest, size_t destSize, const char* pSrc) {
  if (pSrc == nullptr) return nullptr;
  return Qor_StrNCat(pDest, destSize, pSrc, strlen(pSrc) + 1);
}

size_t Qor_StrLen(const char* pText) { return pText == nullptr ? 0 : strlen(pText); }

int Qor_StrCmp(const char* pFirst, const char* pSecond) {
  if (pFirst == nullptr || pSecond == nullptr) return 0;
  int diff = strcmp(pFirst, pSecond);  // strcmp compares as unsigned char
  return (diff > 0) - (diff < 0);
}

int Qor_StrNCmp(const char* pFirst, const char* pSecond, size_t count) {
  return pFirst == nullptr || pSecond == nullptr ? 0 : strncmp(pFirst, pSecond, count);
}

int Qor_StrICmp(const char* pFirst, const char* pSecond) {
  return pFirst == nullptr || pSecond == nullptr ? 0 : strcasecmp(pFirst, pSecond);
}

int Qor_StrNICmp(const char* pFirst, const char* pSecond, size_t count) {
  return pFirst == nullptr || pSecond == nullptr ? 0 : strncasecmp(pFirst, pSecond, count);
}

const char* Qor_StrChr(const char* pText, int character) {
  return pText == nullptr ? nullptr : strchr(pText, character & 0xFF);
}

const char* Qor_StrStr(const char* pText, const char* pPart) {
  return pText == nullptr || pPart == nullptr ? nullptr : strstr(pText, pPart);
}

int Qor_AtoI(const char* pText) { return pText == nullptr ? 0 : atoi(pText); }

int Qor_Sprintf(char* pBuffer, size_t bufferSize, const char* pFormat, ...) {
  if (pBuffer == nullptr || pFormat == nullptr || bufferSize == 0) return -1;
  va_list args;
  va_start(args, pFormat);
  int written = vsnprintf(pBuffer, bufferSize, pFormat, args);
  va_end(args);
  if (written < 0 || static_cast<size_t>(written) >= bufferSize) {
    pBuffer[0] = '\0';  // refused rather than cut: a cut text could change meaning
    return -1;
  }
  return written;
}

// Random numbers come from the kernel's generator, so that nothing taken
// for a nonce or an identifier can be foreseen; a seed changes nothing.
void Qor_SRand(unsigned int) {}

int Qor_Rand() {
  T_Qor_UInt32 value = 0;
  if (Qor_IsFailure(Qor_RandomFill(&value, sizeof value))) return -1;
  return static_cast<int>(value % (static_cast<T_Qor_UInt32>(RAND_MAX) + 1));
}

// The C classifiers take an unsigned char value or EOF; wider characters are
// outside every class.
static int Classify(T_Qor_Char16 c, int (*fn)(int)) { return c > 0xFF ? 0 : fn(c); }
int Qor_IsDigit(T_Qor_Char16 c) { return Classify(c, isdigit); }
int Qor_IsAlpha(T_Qor_Char16 c) { return Classify(c, isalpha); }
int Qor_IsAlnum(T_Qor_Char16 c) { return Classify(c, isalnum); }
int Qor_IsXDigit(T_Qor_Char16 c) { return Classify(c, isxdigit); }
int Qor_IsSpace(T_Qor_Char16 c) { return Classify(c, isspace); }
int Qor_IsCntrl(T_Qor_Char16 c) { return Classify(c, iscntrl); }
int Qor_IsAscii(T_Qor_Char16 c) { return c < 128 ? 1 : 0; }

// ---- the program-wide allocator ------------------------------------------
// Every C++ allocation draws from Qor_Alloc and comes back zero-filled.
// Failure throws, as the language requires; the nothrow forms answer null.

static void* AllocateZeroed(size_t size) {
  void* block = nullptr;
  if (Qor_StatusCode(Qor_Alloc(size, &block)) != e_Qor_Status_Success) return nullptr;
  return block;
}

void* operator new(size_t size) {
  void* block = AllocateZeroed(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateZeroed(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocateZeroed(size); }
void operator delete(void* block) noexcept { Qor_Free(&block); }
void operator delete[](void* block) noexcept { Qor_Free(&block); }
void operator delete(void* block, size_t) noexcept { Qor_Free(&block); }
void operator delete[](void* block, size_t) noexcept { Qor_Free(&block); }
