// A message's records in the message store: a header record and a body
// record under the decimal text of its id, in the record stores of its kind
// and store index ("QOR_IM_PMM_H" and "QOR_IM_PMM_B" for pager messages of
// index 0, a "T" before the last letter for index 1), in the data folder.
// Only what changed is written; a body left on disk is read back when needed.
#include <string>
#include <vector>

#include "qor_im_message_private.h"
#include "qor_record_storage.h"

namespace {

// Ids for failure reports, counted on from 280. Qor_ImMessageIsStored reports under fnUnsave.
enum Function : T_Qor_UInt16 {
  fnSave = 280,
  fnUnsave,
  fnLoad,
  fnLoadBody,
};

// Indexed by the kind value, like kKindNames. These words are part of the store names on disk, so
// changing one would leave the records already written under the old name out of reach.
constexpr const char* kKindWords[] = {"PMM", "SYSTEM", "IMDN", "IPA", "GRA", "SMS", "EUC"};

// Holds one record store open for the length of a scope. Status must be checked before Get is
// used, because the handle is null when the name or the open failed.
class Store {
 public:
  Store(T_Qor_Int32 kind, T_Qor_UInt8 index, bool bHeader) {
    const std::string name = Qor_ImMessageStoreName(kind, index, bHeader);
    T_Qor_HString hName = nullptr;
    // An empty name means that the kind or index is out of range; it becomes InvalidParameter, and
    // no store is opened.
    m_status = name.empty() ? T_Qor_Status{e_Qor_Status_InvalidParameter}
                            : Qor_StringCreateFromAscii(name.c_str(), &hName);
    if (Qor_IsSuccess(m_status)) m_status = Qor_RecordStorageOpen(hName, &m_hStore);
    Qor_StringDestroy(&hName);
  }
  ~Store() { Qor_RecordStorageClose(&m_hStore); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  T_Qor_Status Status() const { return m_status; }
  T_Qor_RecordStorage Get() const { return m_hStore; }

 private:
  T_Qor_Status m_status;
  T_Qor_RecordStorage m_hStore = nullptr;
};

// Id 42 gives the key "42". The caller destroys the string.
T_Qor_Status KeyOf(T_Qor_UInt32 id, T_Qor_HString* phKey) {
  return Qor_StringCreateFromAscii(std::to_string(id).c_str(), phKey);
}

// One record written from a writer the fill function filled.
template <typename Fill>
T_Qor_Status WriteRecord(T_Qor_ImMessage h, bool bHeader, T_Qor_HString hKey, Fill fill) {
  Store store(h->m_eKind, h->m_ucStoreIndex, bHeader);
  T_Qor_DataStream hWriter = nullptr;
  T_Qor_Status status = store.Status();
  if (Qor_IsSuccess(status)) status = Qor_DataStreamCreateWriter(0, &hWriter);
  // The record is built completely in memory before the store is touched, so a fill that fails
  // leaves the record already on disk as it was.
  if (Qor_IsSuccess(status)) status = fill(hWriter);
  T_Qor_UInt32 length = 0;
  const T_Qor_UInt8* pBytes = nullptr;
  if (Qor_IsSuccess(status)) status = Qor_DataStreamGetData(hWriter, &length, &pBytes);
  if (Qor_IsSuccess(status))
    status = Qor_RecordStorageSaveRecord(store.Get(), hKey, length, pBytes);
  // The writer goes last because pBytes was obtained from it and is read by the save above.
  Qor_DataStreamDestroy(&hWriter);
  return status;
}

// The body goes before the header. If the body cannot be deleted, the header stays and the whole
// delete can be tried again.
T_Qor_Status DeleteRecords(T_Qor_ImMessage h) {
  T_Qor_HString hKey = nullptr;
  QOR_IM_TRY(KeyOf(h->m_uiId, &hKey), fnUnsave);
  Store body(h->m_eKind, h->m_ucStoreIndex, false);
  T_Qor_Status status = body.Status();
  if (Qor_IsSuccess(status)) status = Qor_RecordStorageDeleteRecord(body.Get(), hKey);
  // A body never written is no failure: the header goes all the same.
  if (Qor_StatusCode(status) == e_Qor_Status_NotFound) status = e_Qor_Status_Success;
  if (Qor_IsSuccess(status)) {
    Store header(h->m_eKind, h->m_ucStoreIndex, true);
    status = header.Status();
    if (Qor_IsSuccess(status)) status = Qor_RecordStorageDeleteRecord(header.Get(), hKey);
  }
  Qor_StringDestroy(&hKey);
  return status;
}

}  // namespace

// The body of a system message of index 1 is kept in "QOR_IM_SYSTEM_TB". A kind or index out of
// range gives an empty name.
std::string Qor_ImMessageStoreName(T_Qor_Int32 eKind, T_Qor_UInt8 ucIndex, bool bHeader) {
  if (eKind < 0 || eKind > e_Qor_ImMessageKind_EndUserConfirmation || ucIndex > 1) return "";
  return std::string("QOR_IM_") + kKindWords[eKind] + "_" + (ucIndex != 0 ? "T" : "") +
         (bHeader ? "H" : "B");
}

T_Qor_Status Qor_ImMessageSave(T_Qor_ImMessage hMessage, T_Qor_Int32 iMode, T_Qor_UInt32* puiLastId,
                               T_Qor_Bool* pbNew) {
  if (puiLastId == nullptr || pbNew == nullptr)
    return QOR_FAIL(kImModule, fnSave, e_Qor_Status_NullPointer);
  *pbNew = 0;
  QorImMessageLock lock(hMessage, fnSave);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  T_Qor_ImMessage h = hMessage;
  // Store state 1 is a message not stored, 2 one with a header record only, 3 one with header and
  // body. The old value is kept to undo the change and to tell a first save from a later one.
  const T_Qor_Int32 previous = h->m_eStoreState;
  h->m_bRemoveWhenSent = iMode == 2 ? 1 : 0;
  const bool bBody = h->m_bBodyChanged != 0;
  // A first body moves the state to 3, so the header is written again with it. When the state is 3
  // already, a changed body is written alone.
  if (bBody && h->m_eStoreState != 3) h->m_bChanged = 1;
  const bool bHeader = h->m_eStoreState == 1 || h->m_bChanged != 0;
  if (!bHeader && !bBody) return e_Qor_Status_Success;
  // Set before the header is written, so the header writer sees the new state. A stored body is
  // never forgotten: from 3 it stays 3 even when only the header changed.
  if (bHeader) h->m_eStoreState = bBody || previous == 3 ? 3 : 2;
  if (h->m_uiId == 0) {
    // The ids are used up. Counting on would wrap to 0, which stands for a message without an id.
    if (*puiLastId == 0xFFFFFFFFu) {
      h->m_eStoreState = previous;
      return QOR_FAIL(kImModule, fnSave, e_Qor_Status_NotFound);
    }
    // With a last id of 41 the message becomes 42 and the caller's counter moves to 42. The
    // message keeps this id when the save fails, and the next try uses it again.
    h->m_uiId = ++*puiLastId;
  }
  T_Qor_HString hKey = nullptr;
  T_Qor_Status status = KeyOf(h->m_uiId, &hKey);
  bool bHeaderWritten = false;
  if (Qor_IsSuccess(status) && bHeader) {
    status = WriteRecord(h, true, hKey,
                         [&](T_Qor_DataStream w) { return Qor_ImMessageWriteHeader(h, w); });
    bHeaderWritten = Qor_IsSuccess(status);
    // Each flag is cleared after its own record is written, so a retry after a failed body write
    // still finds m_bBodyChanged set.
    if (bHeaderWritten) h->m_bChanged = 0;
  }
  if (Qor_IsSuccess(status) && bBody) {
    status = WriteRecord(h, false, hKey, [&](T_Qor_DataStream w) {
      return h->m_pMethods->m_fpSerializeBody(h->m_pKindData, w);
    });
    if (Qor_IsSuccess(status)) {
      h->m_bBodyChanged = 0;
      h->m_bBodyLoaded = 1;
    }
  }
  Qor_StringDestroy(&hKey);
  if (Qor_IsFailure(status)) {
    // The header on disk is still the old one, so the state goes back to match it.
    if (bHeader && !bHeaderWritten) h->m_eStoreState = previous;
    // A message that was not stored leaves no half of itself behind.
    if (previous == 1 && bHeaderWritten) {
      DeleteRecords(h);
      h->m_eStoreState = 1;
    }
    return QOR_FAIL(kImModule, fnSave, status);
  }
  *pbNew = previous == 1 ? 1 : 0;
  return e_Qor_Status_Success;
}

// Answers from the store state in memory and does not look on disk.
T_Qor_Status Qor_ImMessageIsStored(T_Qor_ImMessage hMessage, T_Qor_Bool* pbStored) {
  if (pbStored == nullptr) return QOR_FAIL(kImModule, fnUnsave, e_Qor_Status_NullPointer);
  *pbStored = 0;
  QorImMessageLock lock(hMessage, fnUnsave);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  *pbStored = hMessage->m_eStoreState != 1 ? 1 : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImMessageUnsave(T_Qor_ImMessage hMessage, T_Qor_Bool* pbWasStored) {
  if (pbWasStored == nullptr) return QOR_FAIL(kImModule, fnUnsave, e_Qor_Status_NullPointer);
  *pbWasStored = 0;
  QorImMessageLock lock(hMessage, fnUnsave);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  if (hMessage->m_eStoreState == 1 || hMessage->m_uiId == 0) return e_Qor_Status_Success;
  // On failure the store state is left alone, so the message still counts as stored and the call
  // can be repeated. The id is kept after success too.
  QOR_IM_TRY(DeleteRecords(hMessage), fnUnsave);
  hMessage->m_eStoreState = 1;
  hMessage->m_bRemoveWhenSent = 0;
  *pbWasStored = 1;
  return e_Qor_Status_Success;
}

// Pager kind data for the kinds that carry parts (a system message's
// record too), alert data for PoC alerts; other kinds are not kept.
T_Qor_Status Qor_ImMessageLoadStored(T_Qor_Int32 eKind, T_Qor_UInt8 ucIndex, T_Qor_UInt32 uiId,
                                     const void* pBytes, T_Qor_UInt32 uiLength,
                                     T_Qor_ImMessage* phMessage) {
  if (phMessage == nullptr || pBytes == nullptr)
    return QOR_FAIL(kImModule, fnLoad, e_Qor_Status_NullPointer);
  *phMessage = nullptr;
  T_Qor_ImKindData hData = nullptr;
  // Both kinds start out as a pager message; reading the header then has to give the message the
  // kind that was asked for, which is checked below.
  if (eKind == e_Qor_ImMessageKind_Pager || eKind == e_Qor_ImMessageKind_System) {
    QOR_IM_TRY(Qor_ImPagerMessageCreate(&hData), fnLoad);
  } else if (eKind == e_Qor_ImMessageKind_Alert) {
    QOR_IM_TRY(Qor_ImAlertMessageCreate(&hData), fnLoad);
  } else {
    return QOR_FAIL(kImModule, fnLoad, e_Qor_Status_NotSupported);
  }
  T_Qor_ImMessage h = nullptr;
  Qor_ImKindDataGetMessage(hData, &h);
  T_Qor_DataStream hReader = nullptr;
  T_Qor_Bool bAnswer = 0;
  T_Qor_Status status = Qor_DataStreamCreateReader(uiLength, pBytes, &hReader);
  if (Qor_IsSuccess(status)) status = Qor_ImMessageReadHeader(h, hReader, &bAnswer);
  Qor_DataStreamDestroy(&hReader);
  // The record names the kind it was stored as; a store holds one kind only.
  if (Qor_IsSuccess(status) && h->m_eKind != eKind) status = e_Qor_Status_InvalidParameter;
  if (Qor_IsFailure(status)) {
    // Ends the message together with the kind data created above, so hData needs no release of its
    // own.
    Qor_ImMessageDestroy(&h);
    return QOR_FAIL(kImModule, fnLoad, status);
  }
  // Index and id come from the caller. QorImMessageLoadBody needs both later, to open the right
  // store and to form the key. With the body flag at 0 the parts are read when they are first
  // asked for.
  h->m_ucStoreIndex = ucIndex;
  h->m_uiId = uiId;
  h->m_bChanged = 0;
  h->m_bBodyLoaded = 0;
  h->m_bBodyChanged = 0;
  *phMessage = h;
  return e_Qor_Status_Success;
}

// Takes no lock itself; Qor_ImMessageGetParts calls it with the message locked. A message with no
// body on disk, or with its body already in memory, is a success that changes nothing.
T_Qor_Status QorImMessageLoadBody(T_Qor_ImMessage h) {
  if (h->m_eStoreState != 3 || h->m_bBodyLoaded != 0 || h->m_uiId == 0 ||
      h->m_pMethods == nullptr || h->m_pMethods->m_fpDeserializeBody == nullptr)
    return e_Qor_Status_Success;
  T_Qor_HString hKey = nullptr;
  QOR_IM_TRY(KeyOf(h->m_uiId, &hKey), fnLoadBody);
  Store store(h->m_eKind, h->m_ucStoreIndex, false);
  T_Qor_Status status = store.Status();
  // The first load offers one byte to learn the size. For a record of 300 bytes it answers
  // InsufficientBuffer with the length 300, and the second load gets a buffer of that size.
  std::vector<T_Qor_UInt8> bytes(1);
  T_Qor_UInt32 length = 1;
  if (Qor_IsSuccess(status))
    status = Qor_RecordStorageLoadRecord(store.Get(), hKey, &length, bytes.data());
  if (Qor_StatusCode(status) == e_Qor_Status_InsufficientBuffer) {
    bytes.resize(length);  // any length: the record told its own
    status = Qor_RecordStorageLoadRecord(store.Get(), hKey, &length, bytes.data());
  }
  Qor_StringDestroy(&hKey);
  T_Qor_DataStream hReader = nullptr;
  T_Qor_Bool bRewrite = 0;
  if (Qor_IsSuccess(status)) status = Qor_DataStreamCreateReader(length, bytes.data(), &hReader);
  if (Qor_IsSuccess(status))
    status = h->m_pMethods->m_fpDeserializeBody(h->m_pKindData, hReader, &bRewrite);
  Qor_DataStreamDestroy(&hReader);
  if (Qor_IsFailure(status)) {
    T_Qor_ImPagerData* pData = QorImPagerDataOf(h);
    // The deserializer appends parts as it goes. If the third of five parts fails, the two already
    // read would stay, and the next attempt would add them a second time. m_bBodyLoaded is still
    // 0, so that attempt does take place.
    if (pData != nullptr) QorImPagerReleaseParts(pData);  // nothing of a half-read body
    return QOR_FAIL(kImModule, fnLoadBody, status);
  }
  h->m_bBodyLoaded = 1;
  return e_Qor_Status_Success;
}
