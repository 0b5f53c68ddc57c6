// The media buffer pool: three classes of fixed buffers carved out of one
// allocation. Each class keeps its buffers in one array whose first entries,
// as many as are in use, are the buffers handed out.
#include "qor_avm_buffer_pool.h"

#include <array>

#include "qor_datetime.h"
#include "qor_memory.h"
#include "qor_mutex.h"
#include "qor_trace.h"

namespace {

// Hands out reference-counted media buffers from one block, which create allocates and cuts into a
// large, a small and an encoder class. Each buffer is a descriptor with its data kDescriptorRoom
// bytes behind it, so one address gives the other; the room is the descriptor size rounded up to a
// multiple of 16 (100 would become 112). Get and release move pointers across the uiInUse border
// of a class's array, while the buffers stay where they are. After creation those arrays and
// counts change only under the pool's mutex.
constexpr T_Qor_UInt32 kDescriptorRoom = (sizeof(T_Qor_AvmMediaBuffer) + 15) & ~15u;

struct BufferClass {
  T_Qor_UInt8* pFirst = nullptr;  // first descriptor
  T_Qor_UInt32 uiStride = 0;      // descriptor and data
  T_Qor_UInt32 uiCount = 0;
  T_Qor_UInt32 uiInUse = 0;
  // Entries below uiInUse are handed out, those from uiInUse up to uiCount are free. The array is
  // sized for the small class, the biggest with 128; the large class fills 2 places and the
  // encoder class 64.
  std::array<T_Qor_AvmMediaBuffer*, kQorAvmSmallBuffers> entries{};

  // Only the exact address of one of the class's descriptors belongs to it:
  // a data pointer or an address inside a buffer is foreign.
  bool Holds(const T_Qor_AvmMediaBuffer* pBuffer) const {
    const auto* p = reinterpret_cast<const T_Qor_UInt8*>(pBuffer);
    // The range test must come first: it keeps the offset below from being negative, and for a
    // class not yet carved the range is empty, so the division by a zero stride is not reached.
    if (p < pFirst || p >= pFirst + uiStride * uiCount) return false;
    // With a stride of 2160, offset 4320 is the third descriptor, while 4330 lies inside that
    // buffer and is refused.
    return (p - pFirst) % uiStride == 0;
  }
};

T_Qor_UInt64 NowMs() {
  T_Qor_UInt64 now = 0;
  Qor_DatetimeGetMonotonicMilliseconds(&now);
  return now;
}

}  // namespace

struct T_Qor_AvmBufferPoolRecord {
  BufferClass large;
  BufferClass small;
  BufferClass encoder;
  T_Qor_Mutex hMutex = nullptr;
  T_Qor_UInt8* pBlock = nullptr;
};

namespace {

// Lays out count buffers from p on and returns the address just behind the last one, where the
// next class begins.
T_Qor_UInt8* Carve(BufferClass& cls, T_Qor_UInt8* p, T_Qor_UInt32 count, T_Qor_UInt32 size) {
  cls.pFirst = p;
  cls.uiStride = kDescriptorRoom + size;
  cls.uiCount = count;
  for (T_Qor_UInt32 i = 0; i < count; ++i, p += cls.uiStride) {
    auto* pBuffer = reinterpret_cast<T_Qor_AvmMediaBuffer*>(p);
    pBuffer->m_pData = p + kDescriptorRoom;
    pBuffer->m_uiCapacity = size;
    cls.entries[i] = pBuffer;
  }
  return p;
}

// Takes the first free entry, or null when the class is exhausted. Only the fields set here are
// fresh; the marker, sequence, kind and the like must be filled in by the taker. The length starts
// as the full capacity.
T_Qor_AvmMediaBuffer* Take(BufferClass& cls) {
  if (cls.uiInUse == cls.uiCount) return nullptr;
  T_Qor_AvmMediaBuffer* pBuffer = cls.entries[cls.uiInUse++];
  pBuffer->m_uiTimestamp = 0;
  pBuffer->m_ucRefCount = 1;
  pBuffer->m_pPos = pBuffer->m_pData;
  pBuffer->m_uiLength = pBuffer->m_uiCapacity;
  return pBuffer;
}

// One reference less; the last returns the buffer to the free part.
T_Qor_Status Drop(BufferClass& cls, T_Qor_AvmMediaBuffer* pBuffer) {
  if (cls.uiInUse == 0) return e_Qor_Status_UnknownFailure;
  for (T_Qor_UInt32 i = 0; i < cls.uiInUse; ++i) {
    if (cls.entries[i] != pBuffer) continue;
    if (--pBuffer->m_ucRefCount == 0) {
      // The last used entry fills the gap and the dropped buffer becomes the first free one. With
      // A B C in use, dropping A leaves C B in use and A next to be taken, so the array does not
      // keep the order of taking.
      cls.entries[i] = cls.entries[cls.uiInUse - 1];
      cls.entries[--cls.uiInUse] = pBuffer;
    }
    break;
  }
  return e_Qor_Status_Success;
}

// The encoder class is left out on purpose of the lookup: its buffers go back through
// Qor_AvmBufferPoolReleaseEncoderBuffer, and the general release answers IllegalArgument for them.
BufferClass* ClassOf(T_Qor_AvmBufferPool hPool, const T_Qor_AvmMediaBuffer* pBuffer) {
  if (hPool->small.Holds(pBuffer)) return &hPool->small;
  if (hPool->large.Holds(pBuffer)) return &hPool->large;
  return nullptr;
}

}  // namespace

T_Qor_Status Qor_AvmBufferPoolCreate(T_Qor_AvmBufferPool* phPool) {
  if (phPool == nullptr) return e_Qor_Status_NullPointer;
  auto* pPool = new T_Qor_AvmBufferPoolRecord();
  // Encoder buffers have the small size, so both classes share one term. The data alone takes 2 *
  // 16384 + 192 * 2048 = 425984 bytes. The sum must match the three Carve calls below.
  const size_t total =
      (kDescriptorRoom + kQorAvmLargeSize) * kQorAvmLargeBuffers +
      (kDescriptorRoom + kQorAvmSmallSize) * (kQorAvmSmallBuffers + kQorAvmEncoderBuffers);
  T_Qor_Status status = Qor_AllocT(total, &pPool->pBlock);
  if (status == e_Qor_Status_Success) status = Qor_MutexCreate(&pPool->hMutex);
  if (status != e_Qor_Status_Success) {
    Qor_Free(&pPool->pBlock);
    delete pPool;
    return QOR_FAIL(e_Qor_Module_AvmMedia, 1, status);
  }
  T_Qor_UInt8* p = Carve(pPool->large, pPool->pBlock, kQorAvmLargeBuffers, kQorAvmLargeSize);
  p = Carve(pPool->small, p, kQorAvmSmallBuffers, kQorAvmSmallSize);
  Carve(pPool->encoder, p, kQorAvmEncoderBuffers, kQorAvmSmallSize);
  *phPool = pPool;
  return e_Qor_Status_Success;
}

// Frees the block that holds every descriptor and all data, whatever is still in use, so no buffer
// pointer may be used afterwards.
T_Qor_Status Qor_AvmBufferPoolDestroy(T_Qor_AvmBufferPool* phPool) {
  if (phPool == nullptr || *phPool == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexDestroy(&(*phPool)->hMutex);
  Qor_Free(&(*phPool)->pBlock);
  delete *phPool;
  *phPool = nullptr;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmBufferPoolGet(T_Qor_AvmBufferPool hPool, T_Qor_UInt8 ucLarge,
                                  T_Qor_AvmMediaBuffer** ppBuffer) {
  if (hPool == nullptr) return e_Qor_Status_InvalidHandle;
  if (ppBuffer == nullptr) return e_Qor_Status_NullPointer;
  *ppBuffer = nullptr;
  Qor_MutexGuard guard(hPool->hMutex);
  if (guard.Status() != e_Qor_Status_Success) return guard.Status();
  // Only the value 1 selects the large class; any other value takes a small buffer. An exhausted
  // class does not fall back to the other.
  T_Qor_AvmMediaBuffer* pBuffer = Take(ucLarge == 1 ? hPool->large : hPool->small);
  if (pBuffer == nullptr) return e_Qor_Status_UnknownFailure;
  pBuffer->m_ullTakenTime = NowMs();
  *ppBuffer = pBuffer;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmBufferPoolRelease(T_Qor_AvmBufferPool hPool, T_Qor_AvmMediaBuffer* pBuffer) {
  if (hPool == nullptr || pBuffer == nullptr) return e_Qor_Status_InvalidHandle;
  // Done before locking because Holds reads only the start, stride and count, which stay fixed
  // after creation.
  BufferClass* pClass = ClassOf(hPool, pBuffer);
  if (pClass == nullptr) return e_Qor_Status_IllegalArgument;
  Qor_MutexGuard guard(hPool->hMutex);
  if (guard.Status() != e_Qor_Status_Success) return guard.Status();
  return Drop(*pClass, pBuffer);
}

T_Qor_Status Qor_AvmBufferPoolAddRef(T_Qor_AvmBufferPool hPool, T_Qor_AvmMediaBuffer* pBuffer) {
  if (hPool == nullptr) return e_Qor_Status_InvalidHandle;
  if (pBuffer == nullptr) return e_Qor_Status_Success;
  Qor_MutexGuard guard(hPool->hMutex);
  if (guard.Status() != e_Qor_Status_Success) return guard.Status();
  // The count is a byte: a 256th holder would free the buffer under the others.
  if (pBuffer->m_ucRefCount == 0xFF) return e_Qor_Status_AtMaximum;
  ++pBuffer->m_ucRefCount;
  return e_Qor_Status_Success;
}

T_Qor_AvmMediaBuffer* Qor_AvmBufferPoolFind(T_Qor_AvmBufferPool hPool, const T_Qor_UInt8* pData) {
  if (hPool == nullptr || pData == nullptr) return nullptr;
  Qor_MutexGuard guard(hPool->hMutex);
  if (guard.Status() != e_Qor_Status_Success) return nullptr;
  // Only a candidate address: it is not read through until Holds has accepted it as a descriptor.
  // This match also finds buffers that are free at the moment.
  const auto* pFront = reinterpret_cast<const T_Qor_AvmMediaBuffer*>(pData - kDescriptorRoom);
  for (BufferClass* pClass : {&hPool->large, &hPool->small, &hPool->encoder}) {
    if (pClass->Holds(pFront)) return const_cast<T_Qor_AvmMediaBuffer*>(pFront);
  }
  // Second try, for a position that has moved away from the data start. Only buffers in use count
  // here, and encoder buffers are found by their data start alone.
  for (BufferClass* pClass : {&hPool->large, &hPool->small}) {
    for (T_Qor_UInt32 i = 0; i < pClass->uiInUse; ++i) {
      if (pClass->entries[i]->m_pPos == pData) return pClass->entries[i];
    }
  }
  return nullptr;
}

// The encoder class is taken by the capture streams of every call at once,
// so it holds the pool's lock like the other two.
T_Qor_Status Qor_AvmBufferPoolGetEncoderBuffer(T_Qor_AvmBufferPool hPool,
                                               T_Qor_AvmMediaBuffer** ppBuffer) {
  if (hPool == nullptr) return e_Qor_Status_InvalidHandle;
  if (ppBuffer == nullptr) return e_Qor_Status_NullPointer;
  *ppBuffer = nullptr;
  Qor_MutexGuard guard(hPool->hMutex);
  if (guard.Status() != e_Qor_Status_Success) return guard.Status();
  *ppBuffer = Take(hPool->encoder);
  return *ppBuffer == nullptr ? e_Qor_Status_InsufficientMemory : e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmBufferPoolReleaseEncoderBuffer(T_Qor_AvmBufferPool hPool,
                                                   T_Qor_AvmMediaBuffer* pBuffer) {
  if (hPool == nullptr) return e_Qor_Status_InvalidHandle;
  if (pBuffer == nullptr || !hPool->encoder.Holds(pBuffer)) return e_Qor_Status_UnknownFailure;
  Qor_MutexGuard guard(hPool->hMutex);
  if (guard.Status() != e_Qor_Status_Success) return guard.Status();
  return Drop(hPool->encoder, pBuffer);
}

T_Qor_UInt32 Qor_AvmBufferPoolInUse(T_Qor_AvmBufferPool hPool, T_Qor_UInt8 ucClass) {
  if (hPool == nullptr) return 0;
  Qor_MutexGuard guard(hPool->hMutex);
  // The order is the class number callers pass, so it must not change.
  const BufferClass* classes[] = {&hPool->large, &hPool->small, &hPool->encoder};
  return ucClass < 3 ? classes[ucClass]->uiInUse : 0;
}
