// General porting functions: locks, memory, threads, time, random texts and
// the unique identifier of Call-IDs, the "SipUA" print component, and the
// socket sets the stack's select loop waits on.
#include "ifx_sip_port.h"

#include <cstdio>

#include "qor_datetime.h"
#include "qor_memory.h"
#include "qor_random.h"
#include "qor_thread.h"

namespace {

// Wrappers give the SIP stack locks, memory, threads, time and random ids on top of the core
// runtime, mostly answering 0 or a value for success and -1 for failure. Sockets are named by
// integer id here, and each call looks the id up again through IFX_SIP_FindSocket instead of
// keeping a handle. The shared socket sets are changed under their own lock by way of SetLock; the
// select loop takes a copy with IFX_SIP_CopySocketSets and waits on that. The print component's id
// is the only state held here.
T_Qor_UInt8 g_ucLogId = 0;

T_Qor_SocketSet* SetOf(IFX_SIP_SocketSets* pSets, e_IFX_SIP_SetKind eKind) {
  switch (eKind) {
    case e_IFX_SIP_SetWrite: return &pSets->write;
    case e_IFX_SIP_SetExcept: return &pSets->except;
    // A kind that is neither write nor except selects the read set, so the result is never null.
    default: return &pSets->read;
  }
}

// Holds the socket-set lock for one scope; a failed lock is logged and the
// operation goes on without it, as a set change must not be lost.
class SetLock {
 public:
  explicit SetLock(IFX_SIP_SocketSets* pSets) : m_hLock(pSets->hLock) {
    // Remembers whether the lock was really taken, so the destructor does not unlock a mutex this
    // object never held.
    m_bHeld = IFX_SIP_LockMutex(m_hLock) == 0;
  }
  ~SetLock() {
    if (m_bHeld) IFX_SIP_UnlockMutex(m_hLock);
  }
  // A copy would release the same lock a second time.
  SetLock(const SetLock&) = delete;
  SetLock& operator=(const SetLock&) = delete;

 private:
  T_Qor_Mutex m_hLock;
  bool m_bHeld;
};

// Handed to a new thread: the creator waits until the thread has read it
// and reported its id, then frees it; the thread frees its own record at
// its end, so the kit's threads leave nothing behind.
struct ThreadStart {
  IFX_SIP_ThreadRoutine routine;
  void* pParameter;
  // Filled in by the creator before the thread is started, so the thread's own copy of the record
  // already holds it.
  T_Qor_Thread hThread;
  // Written by the new thread, and read by the creator only after hStarted was released.
  T_Qor_UInt32 uiId;
  T_Qor_Semaphore hStarted;
};

// Bounds the creator's wait at 5 seconds; after that IFX_SIP_CreateThread answers -1 although the
// thread may still run.
constexpr T_Qor_UInt32 kThreadStartWaitMs = 5000;

T_Qor_UInt32 RunThread(void* pStart) {
  auto* pRecord = static_cast<ThreadStart*>(pStart);
  // Copied before the semaphore is released: from then on the creator may free the record, so the
  // routine, its parameter and the thread handle are taken from the copy.
  ThreadStart start = *pRecord;
  // Must come before the release, as the creator returns this id as soon as it wakes.
  Qor_GetCurrentThreadId(&pRecord->uiId);
  Qor_SemaphoreRelease(&pRecord->hStarted);
  start.routine(start.pParameter);
  // Runs only when the routine returns; a routine that never returns keeps its thread handle.
  Qor_ThreadDestroy(&start.hThread, 0);
  return 0;
}

}  // namespace

// ---- Locks ----------------------------------------------------------------

int IFX_SIP_CreateMutex(T_Qor_Mutex* phMutex) {
  if (phMutex != nullptr && Qor_IsSuccess(Qor_MutexCreate(phMutex))) return 0;
  IFX_SIP_LOG(1, "Creating  Mutex Fail ");
  return -1;
}

int IFX_SIP_DestroyMutex(T_Qor_Mutex* phMutex) {
  return Qor_IsSuccess(Qor_MutexDestroy(phMutex)) ? 0 : -1;
}

int IFX_SIP_LockMutex(T_Qor_Mutex hMutex) {
  if (hMutex != nullptr && Qor_IsSuccess(Qor_MutexLock(hMutex))) return 0;
  IFX_SIP_LOG(1, "acquiring  Mutex Fail ");
  return -1;
}

int IFX_SIP_UnlockMutex(T_Qor_Mutex hMutex) {
  if (hMutex != nullptr && Qor_IsSuccess(Qor_MutexUnlock(hMutex))) return 0;
  IFX_SIP_LOG(1, "Releasing Mutex Fail ");
  return -1;
}

// ---- Memory -----------------------------------------------------------------

void* IFX_SIP_Malloc(T_Qor_UInt32 size) {
  void* pBlock = nullptr;
  return Qor_IsSuccess(Qor_Alloc(size, &pBlock)) ? pBlock : nullptr;
}

void* IFX_SIP_Calloc(T_Qor_UInt32 count, T_Qor_UInt32 size) {
  // The product is formed in 64 bits so that it cannot wrap: 65536 blocks of 65536 bytes make
  // 4294967296, which is refused, where 32 bits would give 0 and a far too small block.
  T_Qor_UInt64 total = static_cast<T_Qor_UInt64>(count) * size;
  if (total > 0xFFFFFFFFull) return nullptr;
  return IFX_SIP_Malloc(static_cast<T_Qor_UInt32>(total));
}

// Works on the parameter's own copy of the pointer, so the caller's variable keeps its old value
// and must not be used again.
void IFX_SIP_Free(void* pBlock) { Qor_Free(&pBlock); }

int IFX_SIP_MemCmp(const void* pFirst, const void* pSecond, T_Qor_UInt32 length) {
  T_Qor_Int8 result = 0;
  Qor_MemCompare(pFirst, pSecond, length, &result);
  return result;
}

// ---- Threads and time -------------------------------------------------------

int IFX_SIP_CreateThread(IFX_SIP_ThreadRoutine routine, void* pParameter) {
  ThreadStart* pStart = nullptr;
  // Returns the new thread's id, or -1. The start record lives on the heap because the thread may
  // read it after this call has given up waiting.
  if (routine == nullptr || Qor_IsFailure(Qor_AllocT(sizeof *pStart, &pStart))) return -1;
  *pStart = ThreadStart{routine, pParameter, nullptr, 0, nullptr};
  T_Qor_ThreadTemplate thread{0, 0, nullptr, pStart, RunThread};
  if (Qor_IsFailure(Qor_SemaphoreCreate(1, 0, nullptr, &pStart->hStarted)) ||
      Qor_IsFailure(Qor_ThreadCreateNamed("SipKitTask", thread, &pStart->hThread))) {
    Qor_SemaphoreDestroy(&pStart->hStarted);
    Qor_Free(&pStart);
    return -1;
  }
  // A thread that was not started never runs RunThread, so the creator still owns the handle, the
  // semaphore and the record and releases all three.
  if (Qor_IsFailure(Qor_ThreadStart(&pStart->hThread))) {
    Qor_ThreadDestroy(&pStart->hThread, 0);
    Qor_SemaphoreDestroy(&pStart->hStarted);
    Qor_Free(&pStart);
    return -1;
  }
  // A thread that has not reported in time may still read the record: it
  // is left to it rather than freed under it.
  if (Qor_IsFailure(Qor_SemaphoreWait(&pStart->hStarted, kThreadStartWaitMs))) return -1;
  // Read before the record is freed. The thread handle is not destroyed here, since RunThread does
  // that when the routine ends.
  int iId = static_cast<int>(pStart->uiId);
  Qor_SemaphoreDestroy(&pStart->hStarted);
  Qor_Free(&pStart);
  return iId;
}

int IFX_SIP_GetThreadId() {
  T_Qor_UInt32 uiId = 0;
  return Qor_IsSuccess(Qor_GetCurrentThreadId(&uiId)) ? static_cast<int>(uiId) : -1;
}

namespace {

// Reads the local date and time into a fresh record; null on failure.
T_Qor_Datetime LocalNow() {
  // The caller owns the record and destroys it; both users in this file do so before they look at
  // their result.
  T_Qor_Datetime hNow = nullptr;
  if (Qor_IsFailure(Qor_DatetimeCreate(&hNow))) return nullptr;
  if (Qor_IsFailure(Qor_DatetimeGetLocalTime(hNow))) Qor_DatetimeDestroy(&hNow);
  return hNow;
}

}  // namespace

int IFX_SIP_GetTimeInSeconds(T_Qor_UInt32* puiSeconds) {
  T_Qor_Datetime hNow = LocalNow();
  T_Qor_UInt32 uiSeconds = 0;
  bool ok = hNow != nullptr && Qor_IsSuccess(Qor_DatetimeToSeconds(hNow, &uiSeconds));
  Qor_DatetimeDestroy(&hNow);
  if (!ok) return -1;
  // Two ways to answer: with a null pointer the seconds are the return value, otherwise they go to
  // *puiSeconds and the return value is 0. In both, -1 means failure and leaves *puiSeconds as it
  // was.
  if (puiSeconds == nullptr) return static_cast<int>(uiSeconds);
  *puiSeconds = uiSeconds;
  return 0;
}

// ---- Random texts and unique ids -------------------------------------------

int IFX_SIP_GetRandomText(char* pBuffer) {
  T_Qor_UInt64 value = 0;
  // The buffer must hold kIfxSipRandomTextSize bytes; its size is not passed in and cannot be
  // checked.
  if (pBuffer == nullptr || Qor_IsFailure(Qor_RandomFill(&value, sizeof value))) {
    IFX_SIP_LOG(1, "random source failed");
    return -1;
  }
  // Leading zeros are not written, so the length varies from 1 to 16 digits: the value 0x1f gives
  // "1f".
  snprintf(pBuffer, kIfxSipRandomTextSize, "%llx", static_cast<unsigned long long>(value));
  return 0;
}

int IFX_SIP_GenerateUniqueId(T_Qor_UInt8 id[16]) {
  // 100-ns intervals between 1582-10-15 and 1970-01-01.
  constexpr T_Qor_UInt64 kGregorianOffset = 0x01B21DD213814000ull;
  T_Qor_Datetime hNow = LocalNow();
  T_Qor_UInt32 uiHigh = 0, uiLow = 0;
  // id is written only after the clock and both random draws have succeeded, so a failed call
  // leaves the caller's bytes untouched.
  bool ok = hNow != nullptr && Qor_IsSuccess(Qor_DatetimeToMilliseconds(hNow, &uiHigh, &uiLow));
  Qor_DatetimeDestroy(&hNow);
  if (!ok) return -1;
  T_Qor_UInt64 ms = (static_cast<T_Qor_UInt64>(uiHigh) << 32) | uiLow;
  // One millisecond is 10000 intervals of 100 ns. Ids made in the same millisecond share their
  // first eight bytes and differ only through the random parts that follow.
  T_Qor_UInt64 stamp = ms * 10000u + kGregorianOffset;
  T_Qor_UInt8 clock[2] = {0, 0};
  // Zeroed first, because a random text shorter than six characters would otherwise leave stray
  // bytes in the id.
  char node[kIfxSipRandomTextSize] = {0};
  if (Qor_IsFailure(Qor_RandomFill(clock, sizeof clock)) || IFX_SIP_GetRandomText(node) != 0)
    return -1;
  // The stamp is split low part first, as a version 1 UUID lays it out. For ms = 0 it is
  // 0x01B21DD213814000, giving timeLow 0x13814000, timeMid 0x1DD2 and timeHigh 0x11B2, where the
  // top digit 1 is the version.
  T_Qor_UInt32 timeLow = static_cast<T_Qor_UInt32>(stamp);
  T_Qor_UInt16 timeMid = static_cast<T_Qor_UInt16>(stamp >> 32);
  T_Qor_UInt16 timeHigh = static_cast<T_Qor_UInt16>(((stamp >> 48) & 0x0FFF) | 0x1000);
  for (int i = 0; i < 4; ++i) id[i] = static_cast<T_Qor_UInt8>(timeLow >> (24 - 8 * i));
  id[4] = static_cast<T_Qor_UInt8>(timeMid >> 8);
  id[5] = static_cast<T_Qor_UInt8>(timeMid);
  id[6] = static_cast<T_Qor_UInt8>(timeHigh >> 8);
  id[7] = static_cast<T_Qor_UInt8>(timeHigh);
  // Keeps six random bits and sets the top two to binary 10, the UUID variant: 0xFF becomes 0xBF
  // and 0x00 becomes 0x80.
  id[8] = static_cast<T_Qor_UInt8>((clock[0] & 0x3F) | 0x80);
  id[9] = clock[1];
  // Takes the character codes of the hex text, not the digits' values: "1f" fills 0x31, 0x66 and
  // then zeros.
  for (int i = 0; i < 6; ++i) id[10 + i] = static_cast<T_Qor_UInt8>(node[i]);
  return 0;
}

// ---- Log component -----------------------------------------------------------

void IFX_SIP_LogInit(T_Qor_UInt8 ucLogSwitch, T_Qor_UInt8 ucLogLevel) {
  static const char kName[] = "SipUA";
  if (g_ucLogId != 0) {
    Qor_LogUpdateComponent(kName, g_ucLogId, ucLogSwitch, static_cast<T_Qor_Int8>(ucLogLevel));
    return;
  }
  T_Qor_UInt8 ucResult = e_Qor_PrintFailed;
  T_Qor_UInt8 ucId = 0;
  Qor_LogRegisterComponent(kName, ucLogSwitch, static_cast<T_Qor_Int8>(ucLogLevel), &ucId,
                           &ucResult);
  if (ucResult == 0) g_ucLogId = ucId;
}

T_Qor_UInt8 IFX_SIP_LogId() { return g_ucLogId; }

// ---- Socket sets --------------------------------------------------------------

T_Qor_SocketComponent IFX_SIP_SocketComponent() {
  T_Qor_SocketComponent hSockets = nullptr;
  Qor_SocketsGetInstance(&hSockets);
  return hSockets;
}

T_Qor_Socket IFX_SIP_FindSocket(T_Qor_Int32 iSocketId) {
  T_Qor_SocketComponent hSockets = IFX_SIP_SocketComponent();
  T_Qor_Socket hSocket = nullptr;
  // A negative id is turned away before the lookup. Unknown id and absent component both give
  // null, so callers cannot tell them apart.
  if (hSockets == nullptr || iSocketId < 0 ||
      Qor_IsFailure(Qor_SocketsFindById(hSockets, iSocketId, &hSocket)))
    return nullptr;
  return hSocket;
}

int IFX_SIP_Select(T_Qor_SocketSet* pRead, T_Qor_SocketSet* pWrite, T_Qor_SocketSet* pExcept,
                   T_Qor_UInt32 uiTimeout) {
  T_Qor_UInt32 uiReady = 0;
  if (Qor_IsFailure(Qor_SocketSelect(0x7fff, uiTimeout, pRead, pWrite, pExcept, &uiReady)))
    return -1;
  return static_cast<int>(uiReady);
}

int IFX_SIP_IsSocketInSet(T_Qor_Int32 iSocketId, const T_Qor_SocketSet* pSet) {
  T_Qor_Socket hSocket = IFX_SIP_FindSocket(iSocketId);
  // An unknown id gives -1, which is also true in a condition, so compare the result with 1. No
  // lock is taken: use this on a private copy of a set, and IFX_SIP_IsSocketInSetLocked on the
  // shared ones.
  if (hSocket == nullptr) return -1;
  return Qor_SocketSetIsMember(hSocket, pSet) ? 1 : 0;
}

int IFX_SIP_IsSocketInSetLocked(IFX_SIP_SocketSets* pSets, T_Qor_Int32 iSocketId,
                                e_IFX_SIP_SetKind eKind) {
  SetLock lock(pSets);
  return IFX_SIP_IsSocketInSet(iSocketId, SetOf(pSets, eKind));
}

void IFX_SIP_AddSocketToSet(IFX_SIP_SocketSets* pSets, T_Qor_Int32 iSocketId,
                            e_IFX_SIP_SetKind eKind) {
  SetLock lock(pSets);
  T_Qor_Socket hSocket = IFX_SIP_FindSocket(iSocketId);
  if (hSocket != nullptr) Qor_SocketSetAdd(hSocket, SetOf(pSets, eKind));
}

void IFX_SIP_RemoveSocketFromSet(IFX_SIP_SocketSets* pSets, T_Qor_Int32 iSocketId,
                                 e_IFX_SIP_SetKind eKind) {
  SetLock lock(pSets);
  T_Qor_Socket hSocket = IFX_SIP_FindSocket(iSocketId);
  // An id that no longer resolves leaves the set unchanged, so take a socket out of its sets
  // before closing it.
  if (hSocket != nullptr) Qor_SocketSetRemove(hSocket, SetOf(pSets, eKind));
}

void IFX_SIP_CopySocketSets(IFX_SIP_SocketSets* pSets, T_Qor_SocketSet* pRead,
                            T_Qor_SocketSet* pWrite, T_Qor_SocketSet* pExcept) {
  // One lock spans all three copies, so they show the sets at the same moment and the select can
  // wait without holding up threads that change them.
  SetLock lock(pSets);
  *pRead = pSets->read;
  *pWrite = pSets->write;
  *pExcept = pSets->except;
}

void IFX_SIP_ClearSocketSets(IFX_SIP_SocketSets* pSets) {
  SetLock lock(pSets);
  Qor_SocketSetClear(&pSets->read);
  Qor_SocketSetClear(&pSets->write);
  Qor_SocketSetClear(&pSets->except);
}

int IFX_SIP_CloseSocket(T_Qor_Int32 iSocketId) {
  T_Qor_Socket hSocket = IFX_SIP_FindSocket(iSocketId);
  if (hSocket == nullptr) return -1;
  // Success is 1 here, not the 0 of IFX_RTP_CloseSocket. The socket sets are not touched.
  return Qor_IsSuccess(Qor_SocketClose(IFX_SIP_SocketComponent(), hSocket)) ? 1 : -1;
}
