// Memory for osip's records. osip allocates every field of a parsed message
// apart (a few hundred pieces for a 200 with a long route set) and frees them
// all together with the message: more pieces of a size than the C library
// keeps at hand per thread, so most took its slow paths: a quarter of a parse.
// Small pieces are kept on a list of the thread that frees them and handed
// out again by the next message's parse; the lists are bounded (16 KiB of
// pieces a size, 512 KiB a thread at most), and given back when their
// thread ends or goes quiet: kept after a flood, the pieces its last
// messages freed lay scattered over the whole heap the flood had grown,
// and each held its page resident long after.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ifx_sip_message_private.h"

namespace {

// Every piece starts with its room, in a header that keeps malloc's alignment.
constexpr size_t kPieceHeader = 16;
constexpr size_t kPieceStep = 16;
constexpr size_t kPieceClasses = 32;  // kept pieces: up to 512 bytes (a message record)
constexpr size_t kRoomKeptPerClass =
    16 * 1024;  // a 200 with 26 Record-Routes needs 9 KiB of 32-byte pieces
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kKeepPieces = false;  // the sanitizers must see every piece freed
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kKeepPieces = false;
#else
constexpr bool kKeepPieces = true;
#endif
#else
constexpr bool kKeepPieces = true;
#endif

struct KeptPiece {
  KeptPiece* pNext;
};

// Every piece of a parse goes through here, a few hundred a message: the
// lists are plain data, which a thread reaches without the check for first
// use that a thread-local object with a destructor costs at every access,
// and the paths of a kept piece call nothing. PieceListsOwner gives the
// pieces back when the thread ends.
enum ListsState : uint8_t { kListsUnowned, kListsReady, kListsEnded };
struct OsipPieceLists {
  KeptPiece* heads[kPieceClasses];
  size_t roomKept[kPieceClasses];  // at most kRoomKeptPerClass
  ListsState eState;               // ended: frees go to the C library
};
// The kit is linked into programs, never loaded later: the thread's lists
// sit at a fixed offset from its thread pointer, reached without the call
// (and the registers it claims) that code built for shared objects makes.
[[gnu::tls_model("initial-exec")]] thread_local OsipPieceLists tOsipPieces;

// The thread's kept pieces back to the C library; its lists stay in use.
void FreeKeptPieces() {
  for (size_t i = 0; i < kPieceClasses; ++i) {
    for (KeptPiece*& pHead = tOsipPieces.heads[i]; pHead != nullptr;) {
      KeptPiece* pNext = pHead->pNext;
      std::free(reinterpret_cast<char*>(pHead) - kPieceHeader);
      pHead = pNext;
    }
    tOsipPieces.roomKept[i] = 0;
  }
}

struct PieceListsOwner {
  ~PieceListsOwner() {
    FreeKeptPieces();
    tOsipPieces.eState = kListsEnded;
  }
};

size_t& PieceRoom(void* pPiece) {
  return *reinterpret_cast<size_t*>(static_cast<char*>(pPiece) - kPieceHeader);
}

// The list a piece of this room belongs to; kPieceClasses when it is not kept.
size_t PieceClass(size_t uiRoom) {
  return uiRoom <= kPieceClasses * kPieceStep ? uiRoom / kPieceStep - 1 : kPieceClasses;
}

[[gnu::noinline]] void* AllocateFresh(size_t uiRoom) {
  char* pRaw = static_cast<char*>(std::malloc(kPieceHeader + uiRoom));
  if (pRaw == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(pRaw) = uiRoom;
  return pRaw + kPieceHeader;
}

void* OsipAllocate(size_t uiSize) {
  if (uiSize > kPieceClasses * kPieceStep) {
    return uiSize > SIZE_MAX - kPieceHeader ? nullptr : AllocateFresh(uiSize);
  }
  const size_t uiRoom = uiSize == 0 ? kPieceStep : (uiSize + kPieceStep - 1) / kPieceStep * kPieceStep;
  const size_t uiClass = PieceClass(uiRoom);
  OsipPieceLists& lists = tOsipPieces;
  KeptPiece* pPiece = lists.heads[uiClass];
  if (!kKeepPieces || pPiece == nullptr) return AllocateFresh(uiRoom);
  lists.heads[uiClass] = pPiece->pNext;
  lists.roomKept[uiClass] -= uiRoom;
  return pPiece;
}

// A piece the thread's lists do not take now: the thread's first (its
// lists get their owner), one past a list's bound, or any after the
// thread's end.
[[gnu::noinline]] void ReleaseElsewhere(void* pPiece, size_t uiRoom, size_t uiClass) {
  OsipPieceLists& lists = tOsipPieces;
  if (kKeepPieces && uiClass < kPieceClasses && lists.eState == kListsUnowned) {
    thread_local PieceListsOwner owner;  // its destructor runs at the thread's end
    (void)owner;
    lists.eState = kListsReady;
    if (lists.roomKept[uiClass] + uiRoom <= kRoomKeptPerClass) {
      auto* pKept = static_cast<KeptPiece*>(pPiece);
      pKept->pNext = lists.heads[uiClass];
      lists.heads[uiClass] = pKept;
      lists.roomKept[uiClass] += uiRoom;
      return;
    }
  }
  std::free(static_cast<char*>(pPiece) - kPieceHeader);
}

void OsipRelease(void* pPiece) {
  if (pPiece == nullptr) return;
  const size_t uiRoom = PieceRoom(pPiece);
  const size_t uiClass = PieceClass(uiRoom);
  OsipPieceLists& lists = tOsipPieces;
  if (kKeepPieces && uiClass < kPieceClasses && lists.eState == kListsReady &&
      lists.roomKept[uiClass] + uiRoom <= kRoomKeptPerClass) {
    auto* pKept = static_cast<KeptPiece*>(pPiece);
    pKept->pNext = lists.heads[uiClass];
    lists.heads[uiClass] = pKept;
    lists.roomKept[uiClass] += uiRoom;
    return;
  }
  ReleaseElsewhere(pPiece, uiRoom, uiClass);
}

void* OsipReallocate(void* pPiece, size_t uiSize) {
  if (pPiece == nullptr) return OsipAllocate(uiSize);
  const size_t uiRoom = PieceRoom(pPiece);
  if (uiSize <= uiRoom) return pPiece;
  void* pBigger = OsipAllocate(uiSize);
  if (pBigger == nullptr) return nullptr;
  std::memcpy(pBigger, pPiece, uiRoom);
  OsipRelease(pPiece);
  return pBigger;
}

}  // namespace

namespace ifx_sip {

void UseKitMemoryForOsip() { osip_set_allocators(OsipAllocate, OsipReallocate, OsipRelease); }

void GiveBackKeptPieces() { FreeKeptPieces(); }

}  // namespace ifx_sip
