// The body of an incoming message put together from its chunks. RFC 4975
// §7.3.1 lets chunks arrive out of order or again; the owner gets the body
// only as a run of bytes that has no hole, so a piece behind a gap waits
// (bounded) and a message that ends with a gap is not taken for complete.
#include <algorithm>
#include <map>
#include <string>

#include "qor_msrp_private.h"

using namespace qor_msrp;

struct T_Qor_MsrpAssembly {
  // Contiguous, not handed on yet: its block goes to the owner as it is,
  // not copied, and the next begins as large as the last one taken.
  T_Qor_MsrpContent ready = {};
  T_Qor_UInt32 lastTaken = 0;
  T_Qor_UInt64 next = 1;       // byte position after the contiguous run
  std::map<T_Qor_UInt64, std::string> waiting;  // pieces behind a gap, by start
  T_Qor_UInt64 waitingBytes = 0;

  ~T_Qor_MsrpAssembly() { FreeContentData(&ready); }
  T_Qor_Status Append(T_Qor_UInt64 start, std::string_view bytes) {
    if (start + bytes.size() <= next) return e_Qor_Status_Success;  // had it already
    bytes.remove_prefix(static_cast<size_t>(next - start));
    constexpr T_Qor_UInt32 kMostFirstRoom = 256 * 1024;  // a whole message taken at once is no guide
    if (ready.pData == nullptr) QOR_MSRP_TRY(GrowContent(&ready, std::min(lastTaken, kMostFirstRoom)), fnAssembly);
    QOR_MSRP_TRY(AppendContent(&ready, bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()), 0xFFFFFFFFu),
                 fnAssembly);
    next += bytes.size();
    return e_Qor_Status_Success;
  }
  // Pieces the run has now reached join it.
  T_Qor_Status Drain() {
    while (!waiting.empty() && waiting.begin()->first <= next) {
      auto first = waiting.begin();
      waitingBytes -= first->second.size();
      QOR_MSRP_TRY(Append(first->first, first->second), fnAssembly);
      waiting.erase(first);
    }
    return e_Qor_Status_Success;
  }
};

T_Qor_Status Qor_MsrpAssemblyCreate(T_Qor_MsrpAssembly** ppAssembly) {
  return CreateObject(ppAssembly, fnAssembly);
}

T_Qor_Status Qor_MsrpAssemblyDestroy(T_Qor_MsrpAssembly** ppAssembly) {
  return DestroyObject(ppAssembly, fnAssembly);
}

T_Qor_Status Qor_MsrpAssemblyPut(T_Qor_MsrpAssembly* pAssembly, T_Qor_UInt64 uiStart, const void* pBytes,
                                 T_Qor_UInt32 uiLength) {
  if (pAssembly == nullptr) return QOR_MSRP_FAIL(fnAssembly, e_Qor_Status_InvalidHandle);
  if (pBytes == nullptr && uiLength != 0) return QOR_MSRP_FAIL(fnAssembly, e_Qor_Status_NullPointer);
  if (uiStart == 0 || uiStart > UINT64_MAX - uiLength) return QOR_MSRP_FAIL(fnAssembly, e_Qor_Status_IllegalArgument);
  const std::string_view bytes(static_cast<const char*>(pBytes), uiLength);
  if (uiLength == 0) return e_Qor_Status_Success;
  if (uiStart <= pAssembly->next) {
    QOR_MSRP_TRY(pAssembly->Append(uiStart, bytes), fnAssembly);
    return pAssembly->Drain();
  }
  std::string& slot = pAssembly->waiting[uiStart];
  if (slot.size() >= bytes.size()) return e_Qor_Status_Success;  // the same piece again
  if (pAssembly->waitingBytes - slot.size() + bytes.size() > kQorMsrpMaxWaiting) {
    if (slot.empty()) pAssembly->waiting.erase(uiStart);
    return QOR_MSRP_FAIL(fnAssembly, e_Qor_Status_SizeLimitation);
  }
  pAssembly->waitingBytes += bytes.size() - slot.size();
  slot.assign(bytes);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpAssemblyTake(T_Qor_MsrpAssembly* pAssembly, T_Qor_MsrpContent* pContent) {
  if (pAssembly == nullptr || pContent == nullptr) return QOR_MSRP_FAIL(fnAssembly, e_Qor_Status_InvalidHandle);
  FreeContentData(pContent);
  T_Qor_MsrpContent& ready = pAssembly->ready;
  pContent->pData = ready.pData;
  pContent->uiLength = ready.uiLength;
  pContent->uiCapacity = ready.uiCapacity;
  if (ready.uiLength != 0) pAssembly->lastTaken = ready.uiLength;
  ready.pData = nullptr;
  ready.uiLength = 0;
  ready.uiCapacity = 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpAssemblyGetState(const T_Qor_MsrpAssembly* pAssembly, T_Qor_UInt64* puiReady,
                                      T_Qor_Bool* pbGap) {
  if (pAssembly == nullptr) return QOR_MSRP_FAIL(fnAssembly, e_Qor_Status_InvalidHandle);
  if (puiReady == nullptr || pbGap == nullptr) return QOR_MSRP_FAIL(fnAssembly, e_Qor_Status_NullPointer);
  *puiReady = pAssembly->ready.uiLength;
  *pbGap = pAssembly->waiting.empty() ? 0 : 1;
  return e_Qor_Status_Success;
}
