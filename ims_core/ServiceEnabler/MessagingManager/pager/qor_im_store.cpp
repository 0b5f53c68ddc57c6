// The message store: messages kept across restarts, one pair of record
// stores per kind and store index in the data folder. The limit
// (MaxMsgStorageLimit, low 8 bits) counts the distinct messages stored; a
// queued message is kept until it is sent whatever the limit. Loading reads
// every header record, of any length; one that cannot be read is skipped
// with a trace and the others still load.
#include <cstdlib>
#include <string>
#include <vector>

#include "qor_configuration.h"
#include "qor_im_pager_private.h"
#include "qor_record_storage.h"
#include "qor_service_manager.h"

namespace {

enum Function : T_Qor_UInt16 {
  fnStore = 60,
  fnUnstore,
  fnLoad,
};

// Sizes the table in BookOf and bounds the check in Where and the loops over all stores, so these
// stay in step when it changes.
constexpr T_Qor_Int32 kKinds = 7;
constexpr T_Qor_UInt32 kDefaultLimit = 20;

// One per kind and store index. lastId is the highest id seen among the record keys and is handed
// to Qor_ImMessageSave; stored is what the limit is compared with.
struct Bookkeeping {
  T_Qor_UInt32 lastId = 0;
  T_Qor_UInt32 stored = 0;  // distinct messages with records
};

// Does no range check of its own: kind must be below kKinds and index 0 or 1, which callers ensure
// through Where or their loop bounds.
Bookkeeping& BookOf(T_Qor_Int32 kind, T_Qor_UInt8 index) {
  static Bookkeeping books[kKinds][2];
  return books[kind][index];
}

// True only when both values were read and fit the table of BookOf; on false the outputs must not
// be used as indexes.
bool Where(T_Qor_ImMessage hMessage, T_Qor_Int32* pKind, T_Qor_UInt8* pIndex) {
  return Qor_IsSuccess(Qor_ImMessageGetType(hMessage, pKind)) &&
         Qor_IsSuccess(Qor_ImMessageGetStoreIndex(hMessage, pIndex)) && *pKind >= 0 &&
         *pKind < kKinds && *pIndex <= 1;
}

// Text that is empty or has anything after the number gives the default: "12a" yields 20.
// Otherwise only the low 8 bits count, so "300" yields 44 and "256" yields 0, which leaves room
// for no new message outside mode 2.
T_Qor_UInt32 Limit() {
  const std::string text = Qor_MessagingUtilReadTextParam(e_Qor_Configuration_MaxMsgStorageLimit);
  char* pEnd = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &pEnd, 10);
  return text.empty() || *pEnd != '\0' ? kDefaultLimit : static_cast<T_Qor_UInt32>(value & 0xFF);
}

// Every header record of one store, each in a buffer of its own length.
void LoadStore(T_Qor_MessagingController h, T_Qor_Int32 kind, T_Qor_UInt8 index) {
  const std::string name = Qor_ImMessageStoreName(kind, index, true);
  T_Qor_HString hName = nullptr, hKey = nullptr;
  T_Qor_RecordStorage hStore = nullptr;
  T_Qor_RecordIterator hIterator = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(name.c_str(), &hName);
  if (Qor_IsSuccess(status)) status = Qor_RecordStorageOpen(hName, &hStore);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateNullString(&hKey);
  if (Qor_IsSuccess(status)) status = Qor_RecordStorageCreateIterator(hStore, &hIterator);
  std::vector<T_Qor_UInt8> buffer(1000);
  while (Qor_IsSuccess(status)) {
    // Set anew on each pass, because the call overwrites it with the record's length.
    T_Qor_UInt32 length = static_cast<T_Qor_UInt32>(buffer.size());
    status = Qor_RecordStorageLoadNextRecord(hStore, &length, buffer.data(), hKey, &hIterator);
    // The same record is asked for again with a larger buffer. Requiring a length beyond the
    // present size makes each retry grow the buffer, so this cannot loop without progress;
    // otherwise the status ends the loop below.
    if (Qor_StatusCode(status) == e_Qor_Status_InsufficientBuffer && length > buffer.size()) {
      buffer.resize(length);
      status = e_Qor_Status_Success;
      continue;
    }
    if (Qor_IsFailure(status)) break;
    std::string key;
    Qor_StringConvertStringToUtf8Text(hKey, &key);
    char* pEnd = nullptr;
    const unsigned long id = std::strtoul(key.c_str(), &pEnd, 10);
    // The whole key must be a decimal number from 1 to 4294967295: "17" passes, while "", "0" and
    // "17x" do not. The upper bound matters where unsigned long has 64 bits, since the id is cast
    // to 32.
    const bool bId = !key.empty() && *pEnd == '\0' && id != 0 && id <= 0xFFFFFFFFul;
    Bookkeeping& book = BookOf(kind, index);
    // Even an unreadable record keeps its id: a new message never takes it over.
    if (bId && id > book.lastId) book.lastId = static_cast<T_Qor_UInt32>(id);
    T_Qor_ImMessage hMessage = nullptr;
    T_Qor_Status loaded = !bId ? T_Qor_Status{e_Qor_Status_InvalidParameter}
                               : Qor_ImMessageLoadStored(kind, index, static_cast<T_Qor_UInt32>(id),
                                                         buffer.data(), length, &hMessage);
    if (Qor_IsSuccess(loaded)) loaded = Qor_MessagingControllerAddMessage(h, hMessage);
    // The outcome is held in loaded, not status, so one bad record does not end the loop. A
    // message that was made but not listed is destroyed here.
    if (Qor_IsFailure(loaded)) {
      QOR_FAIL(kImpModule, fnLoad, loaded);  // this record only
      Qor_ImMessageDestroy(&hMessage);
      continue;
    }
    // Has to follow the adding: QorImpSentMade finds the message by its ticket and does nothing
    // for one that is not listed.
    QorImpSentMade(hMessage);  // listed by no caller: it goes once final
    ++book.stored;
  }
  // NotFound, from whichever step, means there is nothing more to load and is not traced.
  if (Qor_IsFailure(status) && Qor_StatusCode(status) != e_Qor_Status_NotFound)
    QOR_FAIL(kImpModule, fnLoad, status);
  Qor_RecordStorageDestroyIterator(&hIterator);
  Qor_RecordStorageClose(&hStore);
  Qor_StringDestroy(&hKey);
  Qor_StringDestroy(&hName);
}

}  // namespace

// The controller stays locked from the checks to the count's update, so every return after the
// lock must unlock first.
T_Qor_Status Qor_MessagingControllerStoreMessage(T_Qor_MessagingController h,
                                                 T_Qor_ImMessage hMessage, T_Qor_Int32 iMode) {
  if (h == nullptr || hMessage == nullptr)
    return QOR_CATCH(kImpModule, fnStore, e_Qor_Status_InvalidHandle);
  Qor_MessagingControllerLock(h);
  T_Qor_Int32 kind = -1;
  T_Qor_UInt8 index = 0;
  T_Qor_Bool bAvailable = 0;
  T_Qor_Status status = Where(hMessage, &kind, &index)
                            ? Qor_MessagingControllerIsKindAvailable(h, kind, &bAvailable)
                            : T_Qor_Status{e_Qor_Status_InvalidParameter};
  if (Qor_IsSuccess(status) && bAvailable == 0) status = e_Qor_Status_IllegalState;
  if (Qor_IsSuccess(status) && kind != e_Qor_ImMessageKind_Pager &&
      kind != e_Qor_ImMessageKind_System && kind != e_Qor_ImMessageKind_Alert &&
      kind != e_Qor_ImMessageKind_GroupAd)
    status = e_Qor_Status_NotSupported;
  if (Qor_IsFailure(status)) {
    Qor_MessagingControllerUnlock(h);
    return QOR_FAIL(kImpModule, fnStore, status);
  }
  Bookkeeping& book = BookOf(kind, index);
  T_Qor_Bool bStored = 0;
  Qor_ImMessageIsStored(hMessage, &bStored);
  // With a limit of 20 and 20 stored, a new message is turned away, but one already stored may be
  // saved again as it adds nothing to the count. Mode 2 passes regardless. The caller still gets
  // Success; the refusal is told only through QorImpNotifyStoreFull.
  if (iMode != 2 && bStored == 0 && book.stored >= Limit()) {
    QorImpNotifyStoreFull(h, hMessage);
    Qor_MessagingControllerUnlock(h);
    return e_Qor_Status_Success;
  }
  T_Qor_Bool bNew = 0;
  status = Qor_ImMessageSave(hMessage, iMode, &book.lastId, &bNew);
  // Saving a stored message again leaves the count alone, which keeps it a count of distinct
  // messages.
  if (Qor_IsSuccess(status) && bNew != 0) ++book.stored;
  Qor_MessagingControllerUnlock(h);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kImpModule, fnStore, status);
}

// Also succeeds for a message that had no records, leaving the count as it is; LetGo in the sent
// list calls it without asking whether a copy was stored.
T_Qor_Status Qor_MessagingControllerUnstoreMessage(T_Qor_MessagingController h,
                                                   T_Qor_ImMessage hMessage) {
  if (h == nullptr || hMessage == nullptr)
    return QOR_CATCH(kImpModule, fnUnstore, e_Qor_Status_InvalidHandle);
  T_Qor_Int32 kind = -1;
  T_Qor_UInt8 index = 0;
  if (!Where(hMessage, &kind, &index))
    return QOR_FAIL(kImpModule, fnUnstore, e_Qor_Status_InvalidParameter);
  T_Qor_Bool bWasStored = 0;
  QOR_IMP_TRY(Qor_ImMessageUnsave(hMessage, &bWasStored), fnUnstore);
  Bookkeeping& book = BookOf(kind, index);
  // The count is unsigned: taking one from 0 would wrap to 4294967295 and make the store look
  // full.
  if (bWasStored != 0 && book.stored > 0) --book.stored;
  return e_Qor_Status_Success;
}

// Clears the last ids as well as the counts. LoadStore adds to whatever the books hold rather than
// starting from zero.
void QorImpForgetStoreCounts() {
  for (T_Qor_Int32 kind = 0; kind < kKinds; ++kind)
    for (T_Qor_UInt8 index = 0; index < 2; ++index) BookOf(kind, index) = Bookkeeping{};
}

// Returns Success even when a store or record could not be read; LoadStore only traces those
// failures.
T_Qor_Status Qor_MessagingControllerLoadMessages(T_Qor_MessagingController h) {
  if (h == nullptr) return QOR_CATCH(kImpModule, fnLoad, e_Qor_Status_InvalidHandle);
  Qor_MessagingControllerLock(h);
  for (T_Qor_Int32 kind = 0; kind < kKinds; ++kind)
    for (T_Qor_UInt8 index = 0; index < 2; ++index) LoadStore(h, kind, index);
  Qor_MessagingControllerUnlock(h);
  return e_Qor_Status_Success;
}
