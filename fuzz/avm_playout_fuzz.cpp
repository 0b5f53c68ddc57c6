// The playout buffer on arbitrary packet sequences: each 6-byte step puts a
// packet (sequence number, timestamp step, arrival step, source) or asks for
// one. Never out of bounds, no buffer handed out twice, and every buffer is
// back in the pool once the playout buffer is gone.
#include <cstdlib>
#include <set>

#include "qor_avm_playout.h"

namespace {

T_Qor_AvmBufferPool g_hPool = nullptr;

void Release(T_Qor_UInt32, T_Qor_AvmMediaBuffer* pBuffer) {
  if (Qor_AvmBufferPoolRelease(g_hPool, pBuffer) != 10u) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static T_Qor_Mutex hLock = [] {
    T_Qor_Mutex h = nullptr;
    if (Qor_AvmBufferPoolCreate(&g_hPool) != 10u || Qor_MutexCreate(&h) != 10u) abort();
    return h;
  }();
  T_Qor_AvmCodecParams codec{};
  codec.ucCodecType = 1;
  codec.usClockRate = size > 0 && (data[0] & 1) ? 16000 : 8000;
  codec.usPtime = 20;
  codec.usMaxPtime = size > 0 ? data[0] : 0;
  T_Qor_AvmPlayoutBuffer hPlayout = nullptr;
  if (Qor_AvmPlayoutBufferCreate(hLock, e_Qor_AvmKind_Audio, &hPlayout) != 10u) abort();
  T_Qor_UInt16 id = 0;
  Qor_AvmPlayoutBufferRegister(hPlayout, Release, 0x10000, &id);
  T_Qor_UInt32 now = 0xFFFF0000u, ts = 0;
  for (size_t i = 1; i + 6 <= size; i += 6) {
    const uint8_t* s = data + i;
    now += s[4];
    if (s[0] & 0x80) {
      T_Qor_AvmMediaBuffer* b = nullptr;
      T_Qor_UInt32 when = now == 0 ? 1 : now;
      Qor_AvmPlayoutBufferGet(hPlayout, &when, &b);
      if (b == nullptr) continue;
      // The playout buffer's own reference, and only it: never handed out twice.
      if (b->m_ucRefCount != 1 || Qor_AvmBufferPoolRelease(g_hPool, b) != 10u) abort();
      continue;
    }
    T_Qor_AvmMediaBuffer* b = nullptr;
    if (Qor_AvmBufferPoolGet(g_hPool, 0, &b) != 10u) break;  // the pool is the limit
    ts += static_cast<T_Qor_UInt32>(static_cast<int8_t>(s[3])) * 80u;
    b->m_ucKind = (s[0] & 0x40) ? e_Qor_AvmKind_Video : e_Qor_AvmKind_Audio;
    b->m_pAudioParams = &codec;
    b->m_pVideoParams = nullptr;
    b->m_usSequence = static_cast<T_Qor_UInt16>(s[1] << 8 | s[2]);
    b->m_uiTimestamp = ts;
    b->m_uiSsrc = s[5] >> 6;
    Qor_AvmBufferPoolAddRef(g_hPool, b);
    if (Qor_AvmPlayoutBufferPutAt(hPlayout, b, now) != 10u) Qor_AvmBufferPoolRelease(g_hPool, b);
    Qor_AvmBufferPoolRelease(g_hPool, b);
    if (s[0] & 0x20) Qor_AvmPlayoutBufferSetSyncReference(hPlayout, now);
    if ((s[0] & 0x1F) == 0x1F) Qor_AvmPlayoutBufferFlush(hPlayout);
  }
  Qor_AvmPlayoutBufferDestroy(&hPlayout);
  if (Qor_AvmBufferPoolInUse(g_hPool, 1) != 0) abort();
  return 0;
}
