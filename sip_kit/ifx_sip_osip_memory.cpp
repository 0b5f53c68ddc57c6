// Memory for osip's records. osip allocates every field of a parsed message
// apart (a few hundred pieces for a 200 with a long route set) and frees them
// all together with the message: more pieces of a size than the C library
// keeps at hand per thread, so most took its slow paths: a quarter of a parse.
// Small pieces are kept on a list of the thread that frees them and handed
// out again by the next message's parse; the lists are bounded (16 KiB of
// pieces a size, 512 KiB a thread at most), and given back when their
// thread ends.
#include <array>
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

struct OsipPieceLists {
  std::array<KeptPiece*, kPieceClasses> heads{};
  std::array<size_t, kPieceClasses> counts{};
  bool bEnded = false;  // frees after the thread's end go to the C library

  ~OsipPieceLists() {
    for (KeptPiece* pHead : heads) {
      while (pHead != nullptr) {
        KeptPiece* pNext = pHead->pNext;
        std::free(reinterpret_cast<char*>(pHead) - kPieceHeader);
        pHead = pNext;
      }
    }
    bEnded = true;
  }
};
thread_local OsipPieceLists tOsipPieces;

size_t& PieceRoom(void* pPiece) {
  return *reinterpret_cast<size_t*>(static_cast<char*>(pPiece) - kPieceHeader);
}

// The list a piece of this room belongs to; kPieceClasses when it is not kept.
size_t PieceClass(size_t uiRoom) {
  return uiRoom <= kPieceClasses * kPieceStep ? uiRoom / kPieceStep - 1 : kPieceClasses;
}

void* OsipAllocate(size_t uiSize) {
  if (uiSize > SIZE_MAX - kPieceHeader) return nullptr;
  const size_t uiRoom =
      uiSize <= kPieceClasses * kPieceStep
          ? (uiSize == 0 ? kPieceStep : (uiSize + kPieceStep - 1) / kPieceStep * kPieceStep)
          : uiSize;
  const size_t uiClass = PieceClass(uiRoom);
  if (kKeepPieces && uiClass < kPieceClasses && tOsipPieces.heads[uiClass] != nullptr &&
      !tOsipPieces.bEnded) {
    KeptPiece* pPiece = tOsipPieces.heads[uiClass];
    tOsipPieces.heads[uiClass] = pPiece->pNext;
    --tOsipPieces.counts[uiClass];
    return pPiece;
  }
  char* pRaw = static_cast<char*>(std::malloc(kPieceHeader + uiRoom));
  if (pRaw == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(pRaw) = uiRoom;
  return pRaw + kPieceHeader;
}

void OsipRelease(void* pPiece) {
  if (pPiece == nullptr) return;
  const size_t uiClass = PieceClass(PieceRoom(pPiece));
  if (kKeepPieces && uiClass < kPieceClasses &&
      (tOsipPieces.counts[uiClass] + 1) * (uiClass + 1) * kPieceStep <= kRoomKeptPerClass &&
      !tOsipPieces.bEnded) {
    auto* pKept = static_cast<KeptPiece*>(pPiece);
    pKept->pNext = tOsipPieces.heads[uiClass];
    tOsipPieces.heads[uiClass] = pKept;
    ++tOsipPieces.counts[uiClass];
    return;
  }
  std::free(static_cast<char*>(pPiece) - kPieceHeader);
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

}  // namespace ifx_sip
