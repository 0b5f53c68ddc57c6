// The records of MSRP messages: creation, copies and release.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "qor_memory.h"
#include "qor_msrp_private.h"

using namespace qor_msrp;

namespace {

template <typename Record>
T_Qor_Status NewRecord(Record** ppRecord) {
  if (ppRecord == nullptr) return QOR_MSRP_FAIL(fnRecords, e_Qor_Status_NullPointer);
  *ppRecord = nullptr;
  QOR_MSRP_TRY(Qor_AllocT(sizeof(Record), ppRecord), fnRecords);
  return e_Qor_Status_Success;
}

void FreeTexts(std::initializer_list<T_Qor_HString*> texts) {
  for (T_Qor_HString* phText : texts) {
    if (*phText != nullptr) Qor_StringDestroy(phText);
  }
}

// Frees a record that owns only texts: those texts, then the record.
template <typename Record>
T_Qor_Status ReleaseTexts(Record** ppRecord, std::initializer_list<T_Qor_HString Record::*> texts) {
  if (ppRecord == nullptr) return QOR_MSRP_FAIL(fnRecords, e_Qor_Status_NullPointer);
  if (*ppRecord == nullptr) return e_Qor_Status_Success;
  for (T_Qor_HString Record::*text : texts) {
    if ((*ppRecord)->*text != nullptr) Qor_StringDestroy(&((*ppRecord)->*text));
  }
  Qor_Free(ppRecord);
  return e_Qor_Status_Success;
}

// A new record holding copies of the source's texts; nothing left on a failure.
template <typename Record>
T_Qor_Status CopyTexts(const Record* pSource, Record** ppCopy,
                       std::initializer_list<T_Qor_HString Record::*> texts) {
  if (pSource == nullptr) return QOR_MSRP_FAIL(fnRecords, e_Qor_Status_InvalidHandle);
  QOR_MSRP_TRY(NewRecord(ppCopy), fnRecords);
  T_Qor_Status status = e_Qor_Status_Success;
  for (T_Qor_HString Record::*text : texts) {
    if (Qor_IsSuccess(status)) status = CopyText(pSource->*text, &((*ppCopy)->*text));
  }
  if (Qor_IsFailure(status)) {
    ReleaseTexts(ppCopy, texts);
    return QOR_MSRP_FAIL(fnRecords, status);
  }
  return e_Qor_Status_Success;
}

// The check reports for itself; the caller only hands its status back.
#define QOR_MSRP_TRY_QUIET(expression)                 \
  do {                                                 \
    T_Qor_Status quietStatus_ = (expression);          \
    if (Qor_IsFailure(quietStatus_)) return quietStatus_; \
  } while (0)

template <typename Record>
T_Qor_Status CheckDestroy(Record** ppRecord) {
  if (ppRecord == nullptr) return QOR_MSRP_FAIL(fnRecords, e_Qor_Status_NullPointer);
  return e_Qor_Status_Success;
}

}  // namespace

// ---- Header fields, byte ranges, status ------------------------------------------

T_Qor_Status Qor_MsrpHeaderFieldCreate(T_Qor_MsrpHeaderField** ppField) { return NewRecord(ppField); }

T_Qor_Status Qor_MsrpHeaderFieldCopy(const T_Qor_MsrpHeaderField* pField, T_Qor_MsrpHeaderField** ppCopy) {
  return CopyTexts(pField, ppCopy, {&T_Qor_MsrpHeaderField::hName, &T_Qor_MsrpHeaderField::hValue});
}

T_Qor_Status Qor_MsrpHeaderFieldDestroy(T_Qor_MsrpHeaderField** ppField) {
  return ReleaseTexts(ppField, {&T_Qor_MsrpHeaderField::hName, &T_Qor_MsrpHeaderField::hValue});
}

T_Qor_Status Qor_MsrpHeaderFieldListDestroy(T_Qor_Vector* phVector) {
  return DestroyList(phVector, Qor_MsrpHeaderFieldDestroy);
}

T_Qor_Status Qor_MsrpByteRangeCreate(T_Qor_MsrpByteRange** ppRange) { return NewRecord(ppRange); }

T_Qor_Status Qor_MsrpByteRangeCopy(const T_Qor_MsrpByteRange* pRange, T_Qor_MsrpByteRange** ppCopy) {
  return CopyTexts(pRange, ppCopy, {&T_Qor_MsrpByteRange::hStart, &T_Qor_MsrpByteRange::hEnd, &T_Qor_MsrpByteRange::hTotal});
}

T_Qor_Status Qor_MsrpByteRangeDestroy(T_Qor_MsrpByteRange** ppRange) {
  return ReleaseTexts(ppRange, {&T_Qor_MsrpByteRange::hStart, &T_Qor_MsrpByteRange::hEnd, &T_Qor_MsrpByteRange::hTotal});
}

T_Qor_Status Qor_MsrpStatusCreate(T_Qor_MsrpStatus** ppStatus) { return NewRecord(ppStatus); }

T_Qor_Status Qor_MsrpStatusDestroy(T_Qor_MsrpStatus** ppStatus) {
  return ReleaseTexts(ppStatus, {&T_Qor_MsrpStatus::hText});
}

// ---- Lines ---------------------------------------------------------------------------

T_Qor_Status Qor_MsrpRequestLineCreate(T_Qor_MsrpMessage* pMessage) {
  if (pMessage == nullptr) return QOR_MSRP_FAIL(fnRecords, e_Qor_Status_NullPointer);
  Qor_MsrpRequestLineDestroy(&pMessage->pRequestLine);
  return NewRecord(&pMessage->pRequestLine);
}

T_Qor_Status Qor_MsrpRequestLineDestroy(T_Qor_MsrpRequestLine** ppLine) {
  return ReleaseTexts(ppLine, {&T_Qor_MsrpRequestLine::hTransactionId});
}

T_Qor_Status Qor_MsrpResponseLineCreate(T_Qor_MsrpResponse* pResponse) {
  if (pResponse == nullptr) return QOR_MSRP_FAIL(fnRecords, e_Qor_Status_NullPointer);
  Qor_MsrpResponseLineDestroy(&pResponse->pResponseLine);
  return NewRecord(&pResponse->pResponseLine);
}

T_Qor_Status Qor_MsrpResponseLineDestroy(T_Qor_MsrpResponseLine** ppLine) {
  return ReleaseTexts(ppLine, {&T_Qor_MsrpResponseLine::hTransactionId, &T_Qor_MsrpResponseLine::hStatusText});
}

T_Qor_Status Qor_MsrpEndLineCreate(T_Qor_MsrpEndLine** ppEndLine) { return NewRecord(ppEndLine); }

T_Qor_Status Qor_MsrpEndLineDestroy(T_Qor_MsrpEndLine** ppEndLine) {
  return ReleaseTexts(ppEndLine, {&T_Qor_MsrpEndLine::hTransactionId});
}

// ---- Headers -------------------------------------------------------------------------

T_Qor_Status Qor_MsrpHeadersCreate(T_Qor_MsrpHeaders** ppHeaders) { return NewRecord(ppHeaders); }

T_Qor_Status Qor_MsrpHeadersDestroy(T_Qor_MsrpHeaders** ppHeaders) {
  QOR_MSRP_TRY_QUIET(CheckDestroy(ppHeaders));
  T_Qor_MsrpHeaders* p = *ppHeaders;
  if (p == nullptr) return e_Qor_Status_Success;
  Qor_MsrpByteRangeDestroy(&p->pByteRange);
  Qor_MsrpPathDestroy(&p->pFromPath);
  Qor_MsrpPathDestroy(&p->pToPath);
  Qor_MsrpStatusDestroy(&p->pStatus);
  Qor_MsrpHeaderFieldListDestroy(&p->hFields);
  FreeTexts({&p->hMessageId, &p->hDispositionNotification, &p->hDateTime});
  Qor_Free(ppHeaders);
  return e_Qor_Status_Success;
}

// ---- Content -------------------------------------------------------------------------

T_Qor_Status Qor_MsrpContentInfoCreate(T_Qor_MsrpContentInfo** ppInfo) {
  QOR_MSRP_TRY(NewRecord(ppInfo), fnRecords);
  T_Qor_Status status = NewRecord(&(*ppInfo)->pContent);
  if (Qor_IsFailure(status)) Qor_Free(ppInfo);
  return status;
}

T_Qor_Status Qor_MsrpContentInfoDestroy(T_Qor_MsrpContentInfo** ppInfo) {
  QOR_MSRP_TRY_QUIET(CheckDestroy(ppInfo));
  T_Qor_MsrpContentInfo* p = *ppInfo;
  if (p == nullptr) return e_Qor_Status_Success;
  FreeTexts({&p->hContentId, &p->hContentDescription, &p->hContentDisposition});
  Qor_MsrpHeaderFieldListDestroy(&p->hContentHeaders);
  if (p->pContent != nullptr) {
    FreeTexts({&p->pContent->hContentType});
    FreeContentData(p->pContent);
    Qor_Free(&p->pContent);
  }
  Qor_Free(ppInfo);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpContentSetData(T_Qor_MsrpContent* pContent, const void* pBytes,
                                    T_Qor_UInt32 uiCount) {
  if (pContent == nullptr) return QOR_MSRP_FAIL(fnRecords, e_Qor_Status_InvalidHandle);
  FreeContentData(pContent);
  pContent->uiLength = 0;
  return AppendContent(pContent, pBytes, uiCount, uiCount);
}

T_Qor_Status Qor_MsrpContentAppendData(T_Qor_MsrpContent* pContent, const void* pBytes,
                                       T_Qor_UInt32 uiCount) {
  return AppendContent(pContent, pBytes, uiCount, 0xFFFFFFFFu);
}

namespace {

// Body blocks kept for the next bodies, by size class (whole multiples of
// 2 KiB up to 64 KiB, of 64 KiB up to 1 MiB): a file's chunks are cut on
// the owner's thread and their bodies freed on the send thread once
// written, each message received gets a block its owner frees, and a file
// received comes a read's run at a time; the C library keeps such sizes out
// of its per-thread caches, sorted its free lists anew for nearly every
// one, and gave the largest back to the system to fault in again (a tenth
// of a transfer's time in all). At most kMostBytes wait here in all.
class BodyBlocks {
 public:
  static constexpr size_t kSmall = 2048, kSmallest = 64 * 1024, kLarge = 64 * 1024, kLargest = 1024 * 1024;
  // The room a block for uiRoom bytes is given: its class's, or uiRoom itself beyond the largest.
  static size_t RoomFor(size_t uiRoom) {
    const size_t step = uiRoom <= kSmallest ? kSmall : kLarge;
    return uiRoom > kLargest ? uiRoom : (uiRoom + step - 1) / step * step;
  }
  T_Qor_UInt8* Take(size_t room) {
    const size_t c = ClassOf(room);
    if (c == kNone) return nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<T_Qor_UInt8*>& blocks = classes_[c];
    if (blocks.empty()) return nullptr;
    T_Qor_UInt8* p = blocks.back();
    blocks.pop_back();
    bytes_ -= room;
    return p;
  }
  // False when it is no class's or the pool is full: the caller frees the block.
  bool Keep(T_Qor_UInt8* pBlock, size_t room) {
    const size_t c = ClassOf(room);
    if (c == kNone) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    if (bytes_ + room > kMostBytes) return false;
    classes_[c].push_back(pBlock);
    bytes_ += room;
    return true;
  }

 private:
  static constexpr size_t kMostBytes = 8 * 1024 * 1024;
  static constexpr size_t kSmallClasses = kSmallest / kSmall, kClasses = kSmallClasses + kLargest / kLarge;
  static constexpr size_t kNone = kClasses;
  static size_t ClassOf(size_t room) {
    if (room == 0 || room > kLargest) return kNone;
    if (room <= kSmallest) return room % kSmall == 0 ? room / kSmall - 1 : kNone;
    return room % kLarge == 0 ? kSmallClasses + room / kLarge - 1 : kNone;
  }
  std::mutex mutex_;
  std::array<std::vector<T_Qor_UInt8*>, kClasses> classes_;
  size_t bytes_ = 0;
};

BodyBlocks& Spare() {
  // Never destroyed, its blocks reachable to the end: a session's threads may still free as the process ends.
  static BodyBlocks* blocks = new BodyBlocks();
  return *blocks;
}

}  // namespace

namespace qor_msrp {

void FreeContentData(T_Qor_MsrpContent* pContent) {
  if (pContent->pData != nullptr && Spare().Keep(pContent->pData, pContent->uiCapacity)) pContent->pData = nullptr;
  Qor_Free(&pContent->pData);
  pContent->uiCapacity = 0;
}

T_Qor_UInt32 KeptRoomFor(T_Qor_UInt32 uiRoom) { return static_cast<T_Qor_UInt32>(BodyBlocks::RoomFor(uiRoom)); }

T_Qor_Status GrowContent(T_Qor_MsrpContent* pContent, T_Qor_UInt32 uiRoom) {
  if (uiRoom <= std::max(pContent->uiCapacity, pContent->uiLength)) return e_Qor_Status_Success;
  // Taken from malloc, not cleared as Qor_Alloc clears: every byte up to the
  // length is written at once and none past it is read, and clearing each
  // body block cost a file transfer a pass over its bytes. Qor_Free frees it.
  const size_t room = uiRoom;
  T_Qor_UInt8* pNew = Spare().Take(room);
  if (pNew == nullptr) pNew = static_cast<T_Qor_UInt8*>(std::malloc(room));
  if (pNew == nullptr) return QOR_MSRP_FAIL(fnRecords, e_Qor_Status_InsufficientMemory);
  if (pContent->uiLength != 0) std::memcpy(pNew, pContent->pData, pContent->uiLength);
  FreeContentData(pContent);
  pContent->pData = pNew;
  pContent->uiCapacity = static_cast<T_Qor_UInt32>(room);
  return e_Qor_Status_Success;
}

T_Qor_Status AppendContent(T_Qor_MsrpContent* pContent, const void* pBytes, T_Qor_UInt32 uiCount,
                           T_Qor_UInt64 uiMostRoom) {
  if (pContent == nullptr) return QOR_MSRP_FAIL(fnRecords, e_Qor_Status_InvalidHandle);
  if (uiCount == 0) return e_Qor_Status_Success;
  if (pBytes == nullptr) return QOR_MSRP_FAIL(fnRecords, e_Qor_Status_NullPointer);
  const T_Qor_UInt64 total = static_cast<T_Qor_UInt64>(pContent->uiLength) + uiCount;
  if (total > 0xFFFFFFFFu) return QOR_MSRP_FAIL(fnRecords, e_Qor_Status_SizeLimitation);
  if (total > std::max(pContent->uiCapacity, pContent->uiLength)) {
    // A body that arrives in many pieces is appended to again and again:
    // a block that doubles copies each byte a few times, not once per piece.
    // Rounded up to a kept block's size within the most room allowed.
    const T_Qor_UInt64 room = std::min<T_Qor_UInt64>(
        BodyBlocks::RoomFor(std::max(total, std::min(2 * static_cast<T_Qor_UInt64>(pContent->uiLength), uiMostRoom))),
        std::max<T_Qor_UInt64>(total, std::min<T_Qor_UInt64>(uiMostRoom, 0xFFFFFFFFu)));
    QOR_MSRP_TRY(GrowContent(pContent, static_cast<T_Qor_UInt32>(room)), fnRecords);
  }
  std::memcpy(pContent->pData + pContent->uiLength, pBytes, uiCount);
  pContent->uiLength = static_cast<T_Qor_UInt32>(total);
  return e_Qor_Status_Success;
}

}  // namespace qor_msrp

// ---- Messages, responses, chunks, reports ---------------------------------------------

T_Qor_Status Qor_MsrpMessageCreate(T_Qor_MsrpMessage** ppField) { return NewRecord(ppField); }

T_Qor_Status Qor_MsrpMessageRelease(T_Qor_MsrpMessage** ppField) {
  QOR_MSRP_TRY_QUIET(CheckDestroy(ppField));
  T_Qor_MsrpMessage* p = *ppField;
  if (p == nullptr) return e_Qor_Status_Success;
  Qor_MsrpRequestLineDestroy(&p->pRequestLine);
  Qor_MsrpEndLineDestroy(&p->pEndLine);
  // Content handed in by a sender stays the sender's.
  if (p->bHasContent == 1) Qor_MsrpContentInfoDestroy(&p->pContentInfo);
  Qor_MsrpHeadersDestroy(&p->pHeaders);
  Qor_Free(ppField);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpResponseCreate(T_Qor_MsrpResponse** ppResponse) { return NewRecord(ppResponse); }

T_Qor_Status Qor_MsrpResponseDestroy(T_Qor_MsrpResponse** ppResponse) {
  QOR_MSRP_TRY_QUIET(CheckDestroy(ppResponse));
  T_Qor_MsrpResponse* p = *ppResponse;
  if (p == nullptr) return e_Qor_Status_Success;
  Qor_MsrpResponseLineDestroy(&p->pResponseLine);
  Qor_MsrpHeadersDestroy(&p->pHeaders);
  Qor_MsrpEndLineDestroy(&p->pEndLine);
  Qor_Free(ppResponse);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpChunkCreate(T_Qor_MsrpChunk** ppChunk) {
  QOR_MSRP_TRY(NewRecord(ppChunk), fnRecords);
  (*ppChunk)->uiAnswerStatus = 200;
  (*ppChunk)->uiRangeStart = 1;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpChunkDestroy(T_Qor_MsrpChunk** ppChunk) {
  QOR_MSRP_TRY_QUIET(CheckDestroy(ppChunk));
  // Iterative, so that a long chunk list cannot exhaust the stack.
  while (*ppChunk != nullptr) {
    T_Qor_MsrpChunk* pNext = (*ppChunk)->pNext;
    Qor_MsrpMessageRelease(&(*ppChunk)->pMessage);
    Qor_MsrpResponseDestroy(&(*ppChunk)->pResponse);
    Qor_Free(ppChunk);
    *ppChunk = pNext;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpReportCreate(T_Qor_MsrpReport** ppReport) {
  QOR_MSRP_TRY(NewRecord(ppReport), fnRecords);
  T_Qor_Status status = Qor_MsrpMessageCreate(&(*ppReport)->pMessage);
  if (Qor_IsFailure(status)) Qor_Free(ppReport);
  return status;
}

T_Qor_Status Qor_MsrpReportDestroy(T_Qor_MsrpReport** ppReport) {
  QOR_MSRP_TRY_QUIET(CheckDestroy(ppReport));
  // The whole list goes: a report list is freed with its transfer, not left behind.
  while (*ppReport != nullptr) {
    T_Qor_MsrpReport* pNext = (*ppReport)->pNext;
    Qor_MsrpMessageRelease(&(*ppReport)->pMessage);
    Qor_Free(ppReport);
    *ppReport = pNext;
  }
  return e_Qor_Status_Success;
}

// ---- Transfers -----------------------------------------------------------------------

T_Qor_Status Qor_MsrpTransferCreate(T_Qor_HString hMessageId, T_Qor_MsrpTransfer** ppTransfer) {
  if (hMessageId == nullptr) return QOR_MSRP_FAIL(fnRecords, e_Qor_Status_InvalidHandle);
  QOR_MSRP_TRY(NewRecord(ppTransfer), fnRecords);
  (*ppTransfer)->iTotalSize = -1;
  (*ppTransfer)->uiLastStatus = 200;
  T_Qor_Status status = CopyText(hMessageId, &(*ppTransfer)->hMessageId);
  if (Qor_IsFailure(status)) {
    Qor_Free(ppTransfer);
    return QOR_MSRP_FAIL(fnRecords, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpTransferDestroy(T_Qor_MsrpTransfer** ppTransfer) {
  QOR_MSRP_TRY_QUIET(CheckDestroy(ppTransfer));
  while (*ppTransfer != nullptr) {
    T_Qor_MsrpTransfer* pNext = (*ppTransfer)->pNext;
    Qor_MsrpChunkDestroy(&(*ppTransfer)->pChunks);
    Qor_MsrpReportDestroy(&(*ppTransfer)->pReports);
    FreeTexts({&(*ppTransfer)->hMessageId});
    Qor_Free(ppTransfer);
    *ppTransfer = pNext;
  }
  return e_Qor_Status_Success;
}
