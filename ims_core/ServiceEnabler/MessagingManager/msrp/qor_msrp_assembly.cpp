// The body of an incoming message put together from its chunks. RFC 4975
// §7.3.1 lets chunks arrive out of order or again; the owner gets the body
// only as a run of bytes that has no hole, so a piece behind a gap waits
// (bounded) and a message that ends with a gap is not taken for complete.
// An owner that writes pieces where they belong (a file) may have the
// pieces that do not fit behind a gap handed on at their place instead:
// then no byte is handed on twice, and the message is whole once the run
// reaches its end over what went that way.
#include <algorithm>
#include <deque>
#include <map>
#include <string>

#include "qor_msrp_private.h"

using namespace qor_msrp;

struct T_Qor_MsrpAssembly {
  // Contiguous, not handed on yet: its block goes to the owner as it is,
  // not copied, and the next begins as large as the last one taken.
  T_Qor_MsrpContent ready = {};
  T_Qor_UInt32 lastTaken = 0;
  T_Qor_UInt64 readyStart = 1;  // byte position of ready's first byte
  T_Qor_UInt64 next = 1;        // byte position after the contiguous run
  std::map<T_Qor_UInt64, std::string> waiting;  // pieces behind a gap, by start
  T_Qor_UInt64 waitingBytes = 0;
  bool spill = false;
  // Beyond the run: ranges handed on at their place (start to end + 1),
  // and those pieces while the owner has not taken them.
  std::map<T_Qor_UInt64, T_Qor_UInt64> spilled;
  std::deque<std::pair<T_Qor_UInt64, std::string>> out;
  T_Qor_UInt64 outBytes = 0;

  ~T_Qor_MsrpAssembly() { FreeContentData(&ready); }

  T_Qor_Status AppendReady(std::string_view bytes) {
    // A quarter more than the last one taken, as reads differ in size: a
    // run that outgrew its block was copied whole once more. A whole message
    // taken at once is no guide: no more than a 256 KiB read's worth and a
    // chunk left from the read before.
    constexpr T_Qor_UInt64 kMostFirstRoom = 256 * 1024 + 4096;
    if (ready.uiLength == 0) readyStart = next;
    if (ready.pData == nullptr) {
      const T_Qor_UInt64 room = std::min(T_Qor_UInt64{lastTaken} * 5 / 4, kMostFirstRoom);
      QOR_MSRP_TRY(GrowContent(&ready, KeptRoomFor(static_cast<T_Qor_UInt32>(room))), fnAssembly);
    }
    QOR_MSRP_TRY(AppendContent(&ready, bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()), 0xFFFFFFFFu),
                 fnAssembly);
    next += bytes.size();
    return e_Qor_Status_Success;
  }
  // The run has reached ranges handed on already: it goes on after them,
  // and what it held so far goes out as a piece of its own.
  void JumpSpilled() {
    while (!spilled.empty() && spilled.begin()->first <= next) {
      if (ready.uiLength != 0) {
        out.emplace_back(readyStart, std::string(reinterpret_cast<const char*>(ready.pData), ready.uiLength));
        outBytes += ready.uiLength;
        ready.uiLength = 0;
      }
      next = std::max(next, spilled.begin()->second);
      spilled.erase(spilled.begin());
    }
  }
  // A piece joins the run where it reaches it; what lies beyond a gap is held.
  T_Qor_Status Place(T_Qor_UInt64 start, std::string_view bytes) {
    while (!bytes.empty()) {
      JumpSpilled();
      if (start < next) {  // had it already
        const T_Qor_UInt64 skip = std::min<T_Qor_UInt64>(next - start, bytes.size());
        bytes.remove_prefix(static_cast<size_t>(skip));
        start += skip;
        continue;
      }
      if (start > next) return Hold(start, bytes);
      const T_Qor_UInt64 room = spilled.empty() ? bytes.size() : spilled.begin()->first - next;
      const size_t count = static_cast<size_t>(std::min<T_Qor_UInt64>(room, bytes.size()));
      QOR_MSRP_TRY(AppendReady(bytes.substr(0, count)), fnAssembly);
      bytes.remove_prefix(count);
      start += count;
    }
    return e_Qor_Status_Success;
  }
  // Pieces the run has now reached join it.
  T_Qor_Status Drain() {
    while (true) {
      JumpSpilled();
      if (waiting.empty() || waiting.begin()->first > next) return e_Qor_Status_Success;
      const T_Qor_UInt64 start = waiting.begin()->first;
      const std::string piece = std::move(waiting.begin()->second);
      waitingBytes -= piece.size();
      waiting.erase(waiting.begin());
      QOR_MSRP_TRY(Place(start, piece), fnAssembly);
    }
  }
  T_Qor_Status Hold(T_Qor_UInt64 start, std::string_view bytes) {
    if (waitingBytes + bytes.size() > kQorMsrpMaxWaiting) {
      if (!spill) return QOR_MSRP_FAIL(fnAssembly, e_Qor_Status_SizeLimitation);
      for (const auto& [at, piece] : waiting) Spill(at, piece);
      waiting.clear();
      waitingBytes = 0;
      Spill(start, bytes);
      return e_Qor_Status_Success;
    }
    std::string& slot = waiting[start];
    if (slot.size() >= bytes.size()) return e_Qor_Status_Success;  // the same piece again
    waitingBytes += bytes.size() - slot.size();
    slot.assign(bytes);
    return e_Qor_Status_Success;
  }
  // The parts of a piece beyond the run that no spilled range holds go
  // out at their place, and hold their range from then on.
  void Spill(T_Qor_UInt64 start, std::string_view bytes) {
    const T_Qor_UInt64 end = start + bytes.size();
    for (T_Qor_UInt64 at = start; at < end;) {
      auto it = spilled.upper_bound(at);  // the range holding `at`, else the first after it
      if (it != spilled.begin() && std::prev(it)->second > at) --it;
      if (it != spilled.end() && it->first <= at) {  // held already
        at = it->second;
        continue;
      }
      const T_Qor_UInt64 stop = it != spilled.end() ? std::min(end, it->first) : end;
      out.emplace_back(at, std::string(bytes.substr(static_cast<size_t>(at - start), static_cast<size_t>(stop - at))));
      outBytes += stop - at;
      AddSpilled(at, stop);
      at = stop;
    }
  }
  void AddSpilled(T_Qor_UInt64 start, T_Qor_UInt64 end) {
    auto it = spilled.lower_bound(start);
    if (it != spilled.begin() && std::prev(it)->second >= start) --it;
    while (it != spilled.end() && it->first <= end) {  // overlapping or touching: one range
      start = std::min(start, it->first);
      end = std::max(end, it->second);
      it = spilled.erase(it);
    }
    spilled.emplace(start, end);
  }
};

T_Qor_Status Qor_MsrpAssemblyCreate(T_Qor_MsrpAssembly** ppAssembly) {
  return CreateObject(ppAssembly, fnAssembly);
}

T_Qor_Status Qor_MsrpAssemblyDestroy(T_Qor_MsrpAssembly** ppAssembly) {
  return DestroyObject(ppAssembly, fnAssembly);
}

T_Qor_Status Qor_MsrpAssemblySetSpill(T_Qor_MsrpAssembly* pAssembly, T_Qor_Bool bOn) {
  if (pAssembly == nullptr) return QOR_MSRP_FAIL(fnAssembly, e_Qor_Status_InvalidHandle);
  pAssembly->spill = bOn != 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpAssemblyPut(T_Qor_MsrpAssembly* pAssembly, T_Qor_UInt64 uiStart, const void* pBytes,
                                 T_Qor_UInt32 uiLength) {
  if (pAssembly == nullptr) return QOR_MSRP_FAIL(fnAssembly, e_Qor_Status_InvalidHandle);
  if (pBytes == nullptr && uiLength != 0) return QOR_MSRP_FAIL(fnAssembly, e_Qor_Status_NullPointer);
  if (uiStart == 0 || uiStart > UINT64_MAX - uiLength) return QOR_MSRP_FAIL(fnAssembly, e_Qor_Status_IllegalArgument);
  if (uiLength == 0) return e_Qor_Status_Success;
  QOR_MSRP_TRY(pAssembly->Place(uiStart, std::string_view(static_cast<const char*>(pBytes), uiLength)), fnAssembly);
  return pAssembly->Drain();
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

T_Qor_Status Qor_MsrpAssemblyTakePiece(T_Qor_MsrpAssembly* pAssembly, T_Qor_MsrpContent* pContent,
                                       T_Qor_UInt64* puiOffset) {
  if (pAssembly == nullptr || pContent == nullptr) return QOR_MSRP_FAIL(fnAssembly, e_Qor_Status_InvalidHandle);
  if (puiOffset == nullptr) return QOR_MSRP_FAIL(fnAssembly, e_Qor_Status_NullPointer);
  if (!pAssembly->out.empty()) {
    auto& [start, bytes] = pAssembly->out.front();
    QOR_MSRP_TRY(Qor_MsrpContentSetData(pContent, bytes.data(), static_cast<T_Qor_UInt32>(bytes.size())), fnAssembly);
    *puiOffset = start - 1;
    pAssembly->outBytes -= bytes.size();
    pAssembly->out.pop_front();
    return e_Qor_Status_Success;
  }
  if (pAssembly->ready.uiLength == 0) return e_Qor_Status_NotFound;
  *puiOffset = pAssembly->readyStart - 1;
  return Qor_MsrpAssemblyTake(pAssembly, pContent);
}

T_Qor_Status Qor_MsrpAssemblyGetState(const T_Qor_MsrpAssembly* pAssembly, T_Qor_UInt64* puiReady,
                                      T_Qor_Bool* pbGap) {
  if (pAssembly == nullptr) return QOR_MSRP_FAIL(fnAssembly, e_Qor_Status_InvalidHandle);
  if (puiReady == nullptr || pbGap == nullptr) return QOR_MSRP_FAIL(fnAssembly, e_Qor_Status_NullPointer);
  *puiReady = pAssembly->ready.uiLength + pAssembly->outBytes;
  *pbGap = pAssembly->waiting.empty() && pAssembly->spilled.empty() ? 0 : 1;
  return e_Qor_Status_Success;
}
