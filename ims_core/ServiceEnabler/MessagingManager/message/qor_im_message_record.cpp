// The message record shared by all kinds: creation, the base table, copy,
// destruction, the stored header record, and the setters the controller
// uses before sending.
#include <mutex>

#include "qor_im_message_private.h"
#include "qor_memory.h"

namespace {

// Each value goes with kImModule into QOR_FAIL, QOR_CATCH and QOR_IM_TRY to tell which operation
// failed. Only the first has a number and the rest count up from it, so fnBaseMethods is 21 and
// fnKindData is 31. A name put in the middle renumbers those behind it; a new one at the end does
// not.
enum Function : T_Qor_UInt16 {
  fnCreate = 20,
  fnBaseMethods,
  fnDestroyRecord,
  fnClone,
  fnWriteHeader,
  fnReadHeader,
  fnSetParts,
  fnSetRemote,
  fnSetRecipients,
  fnHasRecipient,
  fnGetNote,
  fnKindData,
};

// The first byte of a stored header. ReadHeaderFields refuses a record with another value here, so
// a change to the order or width of the stored fields needs a new number, and records written
// under the old one are then no longer read.
constexpr T_Qor_UInt8 kHeaderVersion = 3;

// The table a message has until its kind gives it one. Only m_fpDestroy is filled in, so callers
// test the other entries for null before they call through them.
T_Qor_ImMessageMethods g_baseMethods;
std::once_flag g_baseOnce;

// Takes the entries off from the back, for three entries 2, 1, 0, and removes each from the list
// before freeing it, so the list does not hold a pointer to a freed entry. The emptied list itself
// stays for the caller to destroy.
void DestroyRecipients(T_Qor_Vector hRecipients) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hRecipients, &count);
  for (T_Qor_UInt32 i = count; i > 0; --i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hRecipients, i - 1, &item);
    Qor_VectorRemoveLast(hRecipients);
    auto* pRecipient = static_cast<T_Qor_ImRecipient*>(item);
    Qor_ImRecipientDestroy(&pRecipient);
  }
}

// Copies of the given entries appended to a message's (emptied) list.
T_Qor_Status AppendRecipientCopies(T_Qor_Vector hTarget, T_Qor_Vector hSource) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hSource, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    T_Qor_ImRecipient* pCopy = nullptr;
    T_Qor_Status status = Qor_VectorGetItemAt(hSource, i, &item);
    if (Qor_IsSuccess(status))
      status = Qor_ImRecipientClone(static_cast<T_Qor_ImRecipient*>(item), &pCopy);
    if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(hTarget, pCopy);
    // The copy that failed is not in the target, so it is freed here. The copies added before it
    // stay in the target, and the caller has to free them with the list.
    if (Qor_IsFailure(status)) {
      Qor_ImRecipientDestroy(&pCopy);
      return status;
    }
  }
  return e_Qor_Status_Success;
}

// Writes the count, then one kind byte and one contact for each entry. A count of 0 or 1 stands
// alone with nothing behind it; with a count of 3, three pairs follow. ReadRecipients draws the
// line at the same 2, so the two must change together.
T_Qor_Status WriteRecipients(T_Qor_ImMessage h, T_Qor_DataStream hWriter) {
  QOR_IM_TRY(Qor_DataStreamWriteUInt32(hWriter, h->m_uiRecipientCount), fnWriteHeader);
  if (h->m_uiRecipientCount < 2) return e_Qor_Status_Success;
  T_Qor_UInt32 entries = 0;
  if (h->m_hRecipients != nullptr) Qor_VectorGetSize(h->m_hRecipients, &entries);
  // The reader takes the count as the number of entries behind it.
  if (entries != h->m_uiRecipientCount)
    return QOR_FAIL(kImModule, fnWriteHeader, e_Qor_Status_IllegalState);
  for (T_Qor_UInt32 i = 0; i < entries; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(h->m_hRecipients, i, &item);
    const auto* pRecipient = static_cast<const T_Qor_ImRecipient*>(item);
    QOR_IM_TRY(Qor_DataStreamWriteUInt8(hWriter, static_cast<T_Qor_UInt8>(pRecipient->m_eKind)),
               fnWriteHeader);
    QOR_IM_TRY(Qor_DataStreamWriteContact(hWriter, pRecipient->m_hContact), fnWriteHeader);
  }
  return e_Qor_Status_Success;
}

// Entries are appended one by one as they are read, so a count in a broken
// record cannot ask for memory that the bytes do not back.
T_Qor_Status ReadRecipients(T_Qor_ImMessage h, T_Qor_DataStream hReader) {
  QOR_IM_TRY(Qor_DataStreamReadUInt32(hReader, &h->m_uiRecipientCount), fnReadHeader);
  if (h->m_uiRecipientCount < 2) return e_Qor_Status_Success;
  if (h->m_hRecipients == nullptr) QOR_IM_TRY(Qor_VectorCreate(&h->m_hRecipients), fnReadHeader);
  for (T_Qor_UInt32 i = 0; i < h->m_uiRecipientCount; ++i) {
    T_Qor_UInt8 kind = 0;
    T_Qor_Contact hContact = nullptr;
    T_Qor_ImRecipient* pRecipient = nullptr;
    T_Qor_Status status = Qor_DataStreamReadUInt8(hReader, &kind);
    if (Qor_IsSuccess(status)) status = Qor_DataStreamReadContact(hReader, &hContact);
    if (Qor_IsSuccess(status)) status = Qor_ImRecipientCreate(kind, &hContact, &pRecipient);
    // Runs before the status is looked at, so the contact read from the stream is let go on
    // success and on failure alike.
    QorImRelease(&hContact);
    if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(h->m_hRecipients, pRecipient);
    // An entry that did not get into the list is freed here. Those already added belong to the
    // message and go when its record is destroyed.
    if (Qor_IsFailure(status)) {
      Qor_ImRecipientDestroy(&pRecipient);
      return QOR_FAIL(kImModule, fnReadHeader, status);
    }
  }
  return e_Qor_Status_Success;
}

// Reads the fields in the order in which Qor_ImMessageWriteHeader puts them; the stream is read by
// position alone, so a step moved on one side only makes later fields come out wrong. A failure
// midway undoes nothing: fields already read keep their new values.
T_Qor_Status ReadHeaderFields(T_Qor_ImMessage h, T_Qor_DataStream r) {
  T_Qor_UInt8 value = 0;
  QOR_IM_TRY(Qor_DataStreamReadUInt8(r, &value), fnReadHeader);
  // Checked before the message is touched, so a record of another version leaves it as it was.
  if (value != kHeaderVersion) return QOR_FAIL(kImModule, fnReadHeader, e_Qor_Status_InvalidParameter);
  QOR_IM_TRY(Qor_DataStreamReadUInt8(r, &value), fnReadHeader);
  h->m_eState = value;
  QOR_IM_TRY(Qor_DataStreamReadUInt8(r, &value), fnReadHeader);
  h->m_eKind = value;
  // The old string is freed before its handle is overwritten, or it would leak when a header is
  // read into a message that already has one. The contacts and times below are let go for the same
  // reason.
  Qor_StringDestroy(&h->m_hContentType);
  QOR_IM_TRY(Qor_DataStreamReadString(r, &h->m_hContentType), fnReadHeader);
  QOR_IM_TRY(Qor_DataStreamReadUInt8(r, &h->m_ucReserved), fnReadHeader);
  QOR_IM_TRY(Qor_DataStreamReadUInt8(r, &value), fnReadHeader);
  h->m_eStoreState = value;
  QOR_IM_TRY(Qor_DataStreamReadBool(r, &h->m_bRemoveWhenSent), fnReadHeader);
  QorImRelease(&h->m_hLocalContact);
  QOR_IM_TRY(Qor_DataStreamReadOptionalContact(r, &h->m_hLocalContact), fnReadHeader);
  Qor_DatetimeDestroy(&h->m_hSendTime);
  QOR_IM_TRY(Qor_DataStreamReadOptionalDatetime(r, &h->m_hSendTime), fnReadHeader);
  Qor_DatetimeDestroy(&h->m_hReceiveTime);
  QOR_IM_TRY(Qor_DataStreamReadOptionalDatetime(r, &h->m_hReceiveTime), fnReadHeader);
  QOR_IM_TRY(Qor_DataStreamReadBool(r, &h->m_bPartsSet), fnReadHeader);
  QorImRelease(&h->m_hRemoteContact);
  QOR_IM_TRY(Qor_DataStreamReadOptionalContact(r, &h->m_hRemoteContact), fnReadHeader);
  return ReadRecipients(h, r);
}

}  // namespace

T_Qor_Status Qor_ImMessageGetBaseMethods(const T_Qor_ImMessageMethods** ppMethods) {
  if (ppMethods == nullptr) return QOR_FAIL(kImModule, fnBaseMethods, e_Qor_Status_NullPointer);
  // call_once fills the table a single time even when several threads ask first together, and none
  // of them goes on before it is filled. The table is shared, so it is handed out as const; a kind
  // that needs other entries works on its own copy (QorImUseKindTable).
  std::call_once(g_baseOnce, [] { g_baseMethods.m_fpDestroy = Qor_ImMessageDestroyRecord; });
  *ppMethods = &g_baseMethods;
  return e_Qor_Status_Success;
}

// Points the message at its kind's table, which is built on first use and then shared by later
// messages through *ppTable. It starts as a copy of the base table, so entries that fill leaves
// alone, such as m_fpDestroy, keep their base value. There is no status to return: a failure to
// get the mutex or the memory ends in Qor_Exit.
void QorImUseKindTable(T_Qor_ImMessage hMessage, T_Qor_ImMessageMethods** ppTable,
                       void (*fill)(T_Qor_ImMessageMethods* pTable)) {
  if (*ppTable == nullptr) {
    const T_Qor_ImMessageMethods* pBase = nullptr;
    T_Qor_Mutex hMutex = nullptr;
    Qor_ImMessageGetBaseMethods(&pBase);
    if (Qor_IsFailure(QorImMutex(&hMutex))) Qor_Exit(1);
    Qor_MutexGuard guard(hMutex);
    if (Qor_IsFailure(guard.Status())) Qor_Exit(1);
    // Asked again under the mutex, because another thread may have built the table while this one
    // waited; otherwise a second table would replace the first.
    if (*ppTable == nullptr) {
      T_Qor_ImMessageMethods* pTable = nullptr;
      if (Qor_IsFailure(Qor_AllocT(sizeof(*pTable), &pTable))) Qor_Exit(1);
      *pTable = *pBase;
      fill(pTable);
      *ppTable = pTable;
    }
  }
  hMessage->m_pMethods = *ppTable;
}

// Makes a bare record with the base table; the kind's own table and data are attached afterwards.
// A kind below 0 or above EndUserConfirmation is refused before anything is allocated, and
// *phMessage stays null on every failure.
T_Qor_Status Qor_ImMessageCreate(T_Qor_Int32 eKind, T_Qor_ImMessage* phMessage) {
  if (phMessage == nullptr) return QOR_FAIL(kImModule, fnCreate, e_Qor_Status_NullPointer);
  *phMessage = nullptr;
  if (eKind < 0 || eKind > e_Qor_ImMessageKind_EndUserConfirmation)
    return QOR_FAIL(kImModule, fnCreate, e_Qor_Status_IllegalArgument);
  T_Qor_Mutex hMutex = nullptr;
  QOR_IM_TRY(QorImMutex(&hMutex), fnCreate);
  Qor_MutexGuard guard(hMutex);
  QOR_IM_TRY(guard.Status(), fnCreate);
  T_Qor_ImMessage h = nullptr;
  QOR_IM_TRY(Qor_AllocT(sizeof(*h), &h), fnCreate);
  h->m_eStoreState = 1;
  // One recipient needs no list, so a new message counts 1 while m_hRecipients is not set up here.
  h->m_uiRecipientCount = 1;
  h->m_eKind = eKind;
  h->m_hMutex = hMutex;
  Qor_ImMessageGetBaseMethods(&h->m_pMethods);
  *phMessage = h;
  return e_Qor_Status_Success;
}

// Frees the record and the contacts, times, strings and recipients it holds, but not m_pKindData,
// which the kind must have dealt with before. A null message is a success, and the caller's handle
// is set to null, so a second call through the same variable does nothing.
T_Qor_Status Qor_ImMessageDestroyRecord(T_Qor_ImMessage* phMessage) {
  if (phMessage == nullptr) return QOR_FAIL(kImModule, fnDestroyRecord, e_Qor_Status_NullPointer);
  T_Qor_ImMessage h = *phMessage;
  if (h == nullptr) return e_Qor_Status_Success;
  Qor_MutexGuard guard(h->m_hMutex);
  Qor_DatetimeDestroy(&h->m_hSendTime);
  Qor_DatetimeDestroy(&h->m_hReceiveTime);
  QorImRelease(&h->m_hRemoteContact);
  QorImRelease(&h->m_hLocalContact);
  if (h->m_hRecipients != nullptr) {
    DestroyRecipients(h->m_hRecipients);
    Qor_VectorDestroy(&h->m_hRecipients);
  }
  Qor_StringDestroy(&h->m_hContentType);
  Qor_StringDestroy(&h->m_hMessageType);
  Qor_StringDestroy(&h->m_hImdnMessageId);
  Qor_StringDestroy(&h->m_hRefusalAccept);
  Qor_Free(&h);
  *phMessage = nullptr;
  return e_Qor_Status_Success;
}

// Hands out the message's own pointer, not a copy. The lock ends with the call, so the caller must
// see to it that the message outlives its use of the data.
T_Qor_Status Qor_ImMessageGetKindData(T_Qor_ImMessage hMessage, T_Qor_ImKindData* phData) {
  if (phData == nullptr) return QOR_FAIL(kImModule, fnKindData, e_Qor_Status_NullPointer);
  *phData = nullptr;
  QorImMessageLock lock(hMessage, fnKindData);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  *phData = hMessage->m_pKindData;
  return e_Qor_Status_Success;
}

// Every kind's data starts with the word that points back to its message.
T_Qor_Status Qor_ImKindDataGetMessage(T_Qor_ImKindData hData, T_Qor_ImMessage* phMessage) {
  if (hData == nullptr) return QOR_CATCH(kImModule, fnKindData, e_Qor_Status_InvalidHandle);
  if (phMessage == nullptr) return QOR_FAIL(kImModule, fnKindData, e_Qor_Status_NullPointer);
  *phMessage = *static_cast<T_Qor_ImMessage*>(hData);
  return e_Qor_Status_Success;
}

// Copies what the record holds about kind, content type, contacts and recipients. State, times,
// message type and IMDN id are not carried over. The copy already has the kind's table but no kind
// data, so the caller has to attach that data before anything is called through the table.
T_Qor_Status Qor_ImMessageClone(T_Qor_ImMessage hMessage, T_Qor_ImMessage* phCopy) {
  if (phCopy == nullptr) return QOR_FAIL(kImModule, fnClone, e_Qor_Status_NullPointer);
  *phCopy = nullptr;
  QorImMessageLock lock(hMessage, fnClone);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  T_Qor_ImMessage hCopy = nullptr;
  QOR_IM_TRY(Qor_ImMessageCreate(hMessage->m_eKind, &hCopy), fnClone);
  hCopy->m_pMethods = hMessage->m_pMethods;
  hCopy->m_ucStoreIndex = hMessage->m_ucStoreIndex;
  hCopy->m_uiRecipientCount = hMessage->m_uiRecipientCount;
  hCopy->m_bChanged = 1;
  T_Qor_Status status = e_Qor_Status_Success;
  if (hMessage->m_hContentType != nullptr)
    status = Qor_StringCreateCopy(hMessage->m_hContentType, &hCopy->m_hContentType);
  if (Qor_IsSuccess(status)) status = QorImDuplicate(hMessage->m_hLocalContact, &hCopy->m_hLocalContact);
  if (Qor_IsSuccess(status))
    status = QorImDuplicate(hMessage->m_hRemoteContact, &hCopy->m_hRemoteContact);
  if (Qor_IsSuccess(status) && hMessage->m_hRecipients != nullptr) {
    status = Qor_VectorCreate(&hCopy->m_hRecipients);
    // If this stops halfway, the entries copied so far are in hCopy's list and are freed with the
    // record below.
    if (Qor_IsSuccess(status)) status = AppendRecipientCopies(hCopy->m_hRecipients, hMessage->m_hRecipients);
  }
  if (Qor_IsFailure(status)) {
    // The kind's table is not the copy's yet: its kind data does not exist.
    hCopy->m_pMethods = nullptr;
    Qor_ImMessageGetBaseMethods(&hCopy->m_pMethods);
    Qor_ImMessageDestroyRecord(&hCopy);
    return QOR_FAIL(kImModule, fnClone, status);
  }
  *phCopy = hCopy;
  return e_Qor_Status_Success;
}

// The order of these writes is the stored format, which ReadHeaderFields follows step by step.
// State, kind and store state are cut to one byte each, so their values must stay within 0 to 255;
// 256 would be read back as 0. A failure leaves the bytes already written in the stream.
T_Qor_Status Qor_ImMessageWriteHeader(T_Qor_ImMessage hMessage, T_Qor_DataStream w) {
  QorImMessageLock lock(hMessage, fnWriteHeader);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  if (w == nullptr) return QOR_CATCH(kImModule, fnWriteHeader, e_Qor_Status_InvalidHandle);
  T_Qor_ImMessage h = hMessage;
  QOR_IM_TRY(Qor_DataStreamWriteUInt8(w, kHeaderVersion), fnWriteHeader);
  QOR_IM_TRY(Qor_DataStreamWriteUInt8(w, static_cast<T_Qor_UInt8>(h->m_eState)), fnWriteHeader);
  QOR_IM_TRY(Qor_DataStreamWriteUInt8(w, static_cast<T_Qor_UInt8>(h->m_eKind)), fnWriteHeader);
  QOR_IM_TRY(Qor_DataStreamWriteString(w, h->m_hContentType), fnWriteHeader);
  QOR_IM_TRY(Qor_DataStreamWriteUInt8(w, h->m_ucReserved), fnWriteHeader);
  QOR_IM_TRY(Qor_DataStreamWriteUInt8(w, static_cast<T_Qor_UInt8>(h->m_eStoreState)), fnWriteHeader);
  QOR_IM_TRY(Qor_DataStreamWriteBool(w, h->m_bRemoveWhenSent), fnWriteHeader);
  QOR_IM_TRY(Qor_DataStreamWriteOptionalContact(w, h->m_hLocalContact), fnWriteHeader);
  QOR_IM_TRY(Qor_DataStreamWriteOptionalDatetime(w, h->m_hSendTime), fnWriteHeader);
  QOR_IM_TRY(Qor_DataStreamWriteOptionalDatetime(w, h->m_hReceiveTime), fnWriteHeader);
  QOR_IM_TRY(Qor_DataStreamWriteBool(w, h->m_bPartsSet), fnWriteHeader);
  QOR_IM_TRY(Qor_DataStreamWriteOptionalContact(w, h->m_hRemoteContact), fnWriteHeader);
  return WriteRecipients(h, w);
}

T_Qor_Status Qor_ImMessageReadHeader(T_Qor_ImMessage hMessage, T_Qor_DataStream hReader,
                                     T_Qor_Bool* pbAnswer) {
  // Cleared before any check, so the caller finds 0 here whatever the outcome. A null pbAnswer is
  // refused only after the reader and the message have been checked.
  if (pbAnswer != nullptr) *pbAnswer = 0;
  if (hReader == nullptr) return QOR_CATCH(kImModule, fnReadHeader, e_Qor_Status_InvalidHandle);
  QOR_IM_TRY(Qor_DataStreamCheckReader(hReader), fnReadHeader);
  QorImMessageLock lock(hMessage, fnReadHeader);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  if (pbAnswer == nullptr) return QOR_FAIL(kImModule, fnReadHeader, e_Qor_Status_NullPointer);
  return ReadHeaderFields(hMessage, hReader);
}

T_Qor_Status Qor_ImMessageSetParts(T_Qor_ImMessage hMessage, T_Qor_Vector hParts) {
  if (hParts == nullptr) return QOR_FAIL(kImModule, fnSetParts, e_Qor_Status_NullPointer);
  QorImMessageLock lock(hMessage, fnSetParts);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  // Kind and state are checked before anything changes, so a refused call leaves the message as it
  // was. New parts are taken in the New and Failed states; a Queued message, which may still get
  // another remote contact, is refused here.
  if (hMessage->m_eKind != e_Qor_ImMessageKind_Pager)
    return QOR_FAIL(kImModule, fnSetParts, e_Qor_Status_NotSupported);
  if (hMessage->m_eState != e_Qor_ImMessageState_New &&
      hMessage->m_eState != e_Qor_ImMessageState_Failed)
    return QOR_FAIL(kImModule, fnSetParts, e_Qor_Status_IllegalState);
  hMessage->m_bPartsSet = 1;
  QOR_IM_TRY(QorImMessageLoadBody(hMessage), fnSetParts);
  return Qor_ImPagerSetParts(hMessage->m_pKindData, hParts);
}

T_Qor_Status Qor_ImMessageSetRemoteContact(T_Qor_ImMessage hMessage, T_Qor_Contact* phContact) {
  if (phContact == nullptr) return QOR_FAIL(kImModule, fnSetRemote, e_Qor_Status_NullPointer);
  QorImMessageLock lock(hMessage, fnSetRemote);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  const T_Qor_Int32 state = hMessage->m_eState;
  if (state != e_Qor_ImMessageState_New && state != e_Qor_ImMessageState_Queued &&
      state != e_Qor_ImMessageState_Failed)
    return QOR_FAIL(kImModule, fnSetRemote, e_Qor_Status_IllegalState);
  // Duplicated before the old contact is released: a failure keeps the old one, and phContact may
  // even point at the message's own contact. The caller's contact remains the caller's.
  T_Qor_Contact hCopy = nullptr;
  QOR_IM_TRY(QorImDuplicate(*phContact, &hCopy), fnSetRemote);
  QorImRelease(&hMessage->m_hRemoteContact);
  hMessage->m_hRemoteContact = hCopy;
  hMessage->m_bChanged = 1;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImMessageSetRecipients(T_Qor_ImMessage hMessage, T_Qor_Vector hRecipients) {
  if (hRecipients == nullptr) return QOR_FAIL(kImModule, fnSetRecipients, e_Qor_Status_NullPointer);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hRecipients, &count);
  if (count == 0) return QOR_FAIL(kImModule, fnSetRecipients, e_Qor_Status_IllegalArgument);
  QorImMessageLock lock(hMessage, fnSetRecipients);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  // The copies first: a failure keeps the old list, and the message's own
  // list given back to it is not freed before it is copied.
  T_Qor_Vector hCopies = nullptr;
  T_Qor_Status status = Qor_VectorCreate(&hCopies);
  if (Qor_IsSuccess(status)) status = Qor_VectorReserve(hCopies, count);
  if (Qor_IsSuccess(status)) status = AppendRecipientCopies(hCopies, hRecipients);
  if (Qor_IsFailure(status)) {
    // AppendRecipientCopies leaves the copies it made in the list, so they are freed before the
    // list itself. hCopies is null when the list could not be created.
    if (hCopies != nullptr) DestroyRecipients(hCopies);
    Qor_VectorDestroy(&hCopies);
    return QOR_FAIL(kImModule, fnSetRecipients, status);
  }
  if (hMessage->m_hRecipients != nullptr) DestroyRecipients(hMessage->m_hRecipients);
  Qor_VectorDestroy(&hMessage->m_hRecipients);
  hMessage->m_hRecipients = hCopies;
  // Set together with the list: WriteRecipients refuses a message with two or more recipients
  // whose count differs from the number of entries.
  hMessage->m_uiRecipientCount = count;
  hMessage->m_bBodyChanged = 1;
  return e_Qor_Status_Success;
}

// The kind gives the answer from its data, so the body is loaded first. A kind whose table has no
// m_fpHasRecipient gets NotSupported, and *pbHas is 0 on every failure, even if the kind had
// already written to it.
T_Qor_Status Qor_ImMessageHasRecipient(T_Qor_ImMessage hMessage, T_Qor_Bool* pbHas) {
  if (pbHas == nullptr) return QOR_FAIL(kImModule, fnHasRecipient, e_Qor_Status_NullPointer);
  *pbHas = 0;
  QorImMessageLock lock(hMessage, fnHasRecipient);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  QOR_IM_TRY(QorImMessageLoadBody(hMessage), fnHasRecipient);
  if (hMessage->m_pMethods == nullptr)
    return QOR_FAIL(kImModule, fnHasRecipient, e_Qor_Status_NullPointer);
  if (hMessage->m_pMethods->m_fpHasRecipient == nullptr)
    return QOR_FAIL(kImModule, fnHasRecipient, e_Qor_Status_NotSupported);
  const T_Qor_Status status = hMessage->m_pMethods->m_fpHasRecipient(hMessage->m_pKindData, pbHas);
  if (Qor_IsFailure(status)) *pbHas = 0;
  return status;
}

T_Qor_Status Qor_ImMessageGetNote(T_Qor_ImMessage hMessage, T_Qor_HString* phNote) {
  if (phNote == nullptr) return QOR_FAIL(kImModule, fnGetNote, e_Qor_Status_NullPointer);
  *phNote = nullptr;
  QorImMessageLock lock(hMessage, fnGetNote);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  if (hMessage->m_eKind != e_Qor_ImMessageKind_Alert &&
      hMessage->m_eKind != e_Qor_ImMessageKind_GroupAd)
    return QOR_FAIL(kImModule, fnGetNote, e_Qor_Status_NotSupported);
  // The start values mean "no match", so a comparison that fails without writing a result counts
  // as none.
  T_Qor_Int8 alert = 1;
  T_Qor_Int8 groupAd = 1;
  T_Qor_UInt32 mixed = kQorStringNotFound;
  Qor_StringCompareAsciiNoCase(hMessage->m_hContentType, "application/vnd.poc.alert+xml", &alert);
  Qor_StringCompareAsciiNoCase(hMessage->m_hContentType,
                               "application/vnd.poc.group-advertisement+xml", &groupAd);
  Qor_StringFindAscii(hMessage->m_hContentType, "multipart/mixed", 0, &mixed);
  // The two PoC types must match as a whole, apart from case, while multipart/mixed may stand
  // anywhere in the value. So "multipart/mixed; boundary=x" passes with mixed at 0, but
  // "application/vnd.poc.alert+xml; charset=utf-8" does not.
  if (alert != 0 && groupAd != 0 && mixed == kQorStringNotFound)
    return QOR_FAIL(kImModule, fnGetNote, e_Qor_Status_NotSupported);
  if (hMessage->m_pMethods == nullptr)
    return QOR_FAIL(kImModule, fnGetNote, e_Qor_Status_NullPointer);
  if (hMessage->m_pMethods->m_fpGetNote == nullptr)
    return QOR_FAIL(kImModule, fnGetNote, e_Qor_Status_NotSupported);
  // Loaded only after kind, content type and table have been accepted, so a message that cannot
  // have a note is refused without loading its body.
  QOR_IM_TRY(QorImMessageLoadBody(hMessage), fnGetNote);
  const T_Qor_Status status = hMessage->m_pMethods->m_fpGetNote(hMessage->m_pKindData, phNote);
  // Whatever the kind had already put into *phNote is freed, so the caller has nothing to release
  // after a failure.
  if (Qor_IsFailure(status)) Qor_StringDestroy(phNote);
  return status;
}
