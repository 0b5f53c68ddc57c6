// Kind data of pager, system, IMDN report and end-user confirmation
// messages: the body parts, the IMDN report record and the end-user
// confirmation record, the pager table of kind operations, and the body
// record of the message store.
#include "qor_im_message_private.h"
#include <string>
#include <vector>

#include "qor_im_session.h"
#include "qor_memory.h"

namespace {

// Ids for failure reports, counted on from 60. Clearing the parts reports under fnSetParts, and
// creating or cloning a part under fnPart.
enum Function : T_Qor_UInt16 {
  fnCreate = 60,
  fnMethods,
  fnDestroy,
  fnClone,
  fnHasRecipient,
  fnSerialize,
  fnDeserialize,
  fnReleaseBody,
  fnAddPart,
  fnSetParts,
  fnReadBodies,
  fnPart,
};

// First byte of a body record. SerializeBody writes it and DeserializeBody refuses any other
// value, so a change of the layout needs a new number and a reader for the old one.
constexpr T_Qor_UInt8 kBodyVersion = 0;

// A plain cast without a check of the kind. Code that starts from a message of unknown kind has to
// go through QorImPagerDataOf.
T_Qor_ImPagerData* DataOf(T_Qor_ImKindData h) { return static_cast<T_Qor_ImPagerData*>(h); }

T_Qor_ImPart* PartAt(T_Qor_Vector hParts, T_Qor_UInt32 i) {
  T_Qor_VectorItem item = nullptr;
  Qor_VectorGetItemAt(hParts, i, &item);
  return static_cast<T_Qor_ImPart*>(item);
}

// A vector that was never created counts as empty, which lets DataDestroy run on data that is only
// half built.
T_Qor_UInt32 CountOf(T_Qor_Vector hVector) {
  T_Qor_UInt32 count = 0;
  if (hVector != nullptr) Qor_VectorGetSize(hVector, &count);
  return count;
}

// Takes over the part in either case: the vector holds it on success, and it is destroyed on
// failure. The caller must not use or free it afterwards.
T_Qor_Status AppendPart(T_Qor_ImPagerData* pData, T_Qor_ImPart* pPart) {
  const T_Qor_Status status = Qor_VectorAddItem(pData->m_hParts, pPart);
  if (Qor_IsFailure(status)) Qor_ImPartDestroy(&pPart);
  return status;
}

// Also ends the linked message record, so after Link this one call frees both halves.
void DataDestroy(T_Qor_ImPagerData** ppData) {
  T_Qor_ImPagerData* pData = *ppData;
  if (pData == nullptr) return;
  // The vector holds bare pointers, so the parts are freed before it is.
  QorImPagerReleaseParts(pData);
  Qor_VectorDestroy(&pData->m_hParts);
  QorImImdnReportDestroy(&pData->m_pImdnReport);
  QorImEucrDestroy(&pData->m_pEndUserConfirmation);
  // Frees the record directly. Qor_ImMessageDestroy would come back here through the method table.
  Qor_ImMessageDestroyRecord(&pData->m_hMessage);
  Qor_Free(ppData);
}

T_Qor_Status DataCreate(T_Qor_ImPagerData** ppData) {
  T_Qor_ImPagerData* pData = nullptr;
  QOR_IM_TRY(Qor_AllocT(sizeof(*pData), &pData), fnCreate);
  T_Qor_Status status = Qor_VectorCreate(&pData->m_hParts);
  if (Qor_IsSuccess(status))
    status = Qor_AllocT(sizeof(T_Qor_ImEndUserConfirmation), &pData->m_pEndUserConfirmation);
  // DataDestroy looks at all fields, including those not filled yet, so this path needs Qor_AllocT
  // to hand out zeroed memory.
  if (Qor_IsFailure(status)) {
    DataDestroy(&pData);
    return QOR_FAIL(kImModule, fnCreate, status);
  }
  *ppData = pData;
  return e_Qor_Status_Success;
}

// Ties the two halves together in both directions and gives the message the pager table. From here
// on the data owns the message record; before it, each half has to be freed on its own.
void Link(T_Qor_ImPagerData* pData, T_Qor_ImMessage hMessage) {
  pData->m_hMessage = hMessage;
  hMessage->m_pKindData = pData;
  Qor_ImPagerGetMethods(hMessage);
}

T_Qor_Status MessageDestroy(T_Qor_ImMessage* phMessage) {
  return QorImKindMessageDestroy<T_Qor_ImPagerData>(phMessage, DataDestroy);
}

T_Qor_Status MessageClone(T_Qor_ImMessage hMessage, T_Qor_ImMessage* phCopy) {
  if (phCopy == nullptr) return QOR_FAIL(kImModule, fnClone, e_Qor_Status_NullPointer);
  *phCopy = nullptr;
  QorImMessageLock lock(hMessage, fnClone);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  T_Qor_ImPagerData* pSource = DataOf(hMessage->m_pKindData);
  if (pSource == nullptr) return QOR_CATCH(kImModule, fnClone, e_Qor_Status_InvalidHandle);
  T_Qor_ImPagerData* pData = nullptr;
  QOR_IM_TRY(DataCreate(&pData), fnClone);
  T_Qor_ImMessage hCopy = nullptr;
  T_Qor_Status status = Qor_ImMessageClone(hMessage, &hCopy);
  if (Qor_IsSuccess(status)) {
    // Linked before the parts are copied, because Qor_ImPagerSetParts refuses data without a
    // message and because DataDestroy below then frees the copied record as well. Setting the
    // parts marks the copy's body as changed, so a save of the copy writes it.
    Link(pData, hCopy);
    status = Qor_ImPagerSetParts(pData, pSource->m_hParts);
  }
  if (Qor_IsFailure(status)) {
    DataDestroy(&pData);
    return QOR_FAIL(kImModule, fnClone, status);
  }
  *phCopy = hCopy;
  return e_Qor_Status_Success;
}

// A recipient list or a single remote contact is enough.
T_Qor_Status HasRecipient(T_Qor_ImKindData hData, T_Qor_Bool* pbHas) {
  T_Qor_ImPagerData* pData = DataOf(hData);
  if (pData == nullptr || pData->m_hMessage == nullptr)
    return QOR_CATCH(kImModule, fnHasRecipient, e_Qor_Status_InvalidHandle);
  if (pbHas == nullptr) return QOR_FAIL(kImModule, fnHasRecipient, e_Qor_Status_NullPointer);
  const T_Qor_ImMessage h = pData->m_hMessage;
  *pbHas = h->m_hRecipients != nullptr || h->m_hRemoteContact != nullptr ? 1 : 0;
  return e_Qor_Status_Success;
}

// Record layout: one version byte, a 16-bit count, then content type and content of each part.
// DeserializeBody must read the same order. A message without parts gives the version and a count
// of 0.
T_Qor_Status SerializeBody(T_Qor_ImKindData hData, T_Qor_DataStream hWriter) {
  T_Qor_ImPagerData* pData = DataOf(hData);
  if (pData == nullptr || pData->m_hMessage == nullptr || hWriter == nullptr)
    return QOR_CATCH(kImModule, fnSerialize, e_Qor_Status_InvalidHandle);
  // Qor_ImMessageSave already holds the message when it calls this, so the mutex is taken a second
  // time by the same thread.
  Qor_MutexGuard guard(pData->m_hMessage->m_hMutex);
  QOR_IM_TRY(guard.Status(), fnSerialize);
  const T_Qor_UInt32 count = CountOf(pData->m_hParts);
  // The count is written in 16 bits; without this test 65537 parts would be recorded as 1.
  if (count > 0xFFFF) return QOR_FAIL(kImModule, fnSerialize, e_Qor_Status_OutOfBounds);
  QOR_IM_TRY(Qor_DataStreamWriteUInt8(hWriter, kBodyVersion), fnSerialize);
  QOR_IM_TRY(Qor_DataStreamWriteUInt16(hWriter, static_cast<T_Qor_UInt16>(count)), fnSerialize);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    const T_Qor_ImPart* pPart = PartAt(pData->m_hParts, i);
    QOR_IM_TRY(Qor_DataStreamWriteString(hWriter, pPart->m_hContentType), fnSerialize);
    QOR_IM_TRY(Qor_DataStreamWriteString(hWriter, pPart->m_hContent), fnSerialize);
  }
  return e_Qor_Status_Success;
}

// Parts are appended as they are read, so a count in a broken record asks
// for no memory the bytes do not back.
T_Qor_Status DeserializeBody(T_Qor_ImKindData hData, T_Qor_DataStream hReader,
                             T_Qor_Bool* pbRewrite) {
  if (pbRewrite != nullptr) *pbRewrite = 0;
  T_Qor_ImPagerData* pData = DataOf(hData);
  if (pData == nullptr || pData->m_hMessage == nullptr || hReader == nullptr)
    return QOR_CATCH(kImModule, fnDeserialize, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(pData->m_hMessage->m_hMutex);
  QOR_IM_TRY(guard.Status(), fnDeserialize);
  T_Qor_UInt8 version = 0;
  T_Qor_UInt16 count = 0;
  QOR_IM_TRY(Qor_DataStreamReadUInt8(hReader, &version), fnDeserialize);
  if (version != kBodyVersion)
    return QOR_FAIL(kImModule, fnDeserialize, e_Qor_Status_InvalidParameter);
  QOR_IM_TRY(Qor_DataStreamReadUInt16(hReader, &count), fnDeserialize);
  for (T_Qor_UInt16 i = 0; i < count; ++i) {
    T_Qor_HString hType = nullptr;
    T_Qor_HString hContent = nullptr;
    T_Qor_ImPart* pPart = nullptr;
    T_Qor_Status status = Qor_DataStreamReadString(hReader, &hType);
    if (Qor_IsSuccess(status)) status = Qor_DataStreamReadString(hReader, &hContent);
    if (Qor_IsSuccess(status)) status = Qor_ImPartCreate(hType, hContent, &pPart);
    // The part holds its own copies, so both strings are freed here on success and on failure
    // alike. The status is tested only after that, since the macro returns from the function.
    Qor_StringDestroy(&hType);
    Qor_StringDestroy(&hContent);
    if (Qor_IsSuccess(status)) status = AppendPart(pData, pPart);
    // Parts read before a failure stay in the vector; QorImMessageLoadBody removes them.
    QOR_IM_TRY(status, fnDeserialize);
  }
  pData->m_hMessage->m_bBodyLoaded = 1;
  return e_Qor_Status_Success;
}

// Frees the parts held in memory and leaves the records on disk alone.
T_Qor_Status ReleaseBody(T_Qor_ImKindData hData) {
  T_Qor_ImPagerData* pData = DataOf(hData);
  if (pData == nullptr || pData->m_hMessage == nullptr)
    return QOR_CATCH(kImModule, fnReleaseBody, e_Qor_Status_InvalidHandle);
  const T_Qor_ImMessage h = pData->m_hMessage;
  Qor_MutexGuard guard(h->m_hMutex);
  QOR_IM_TRY(guard.Status(), fnReleaseBody);
  // Changed parts are not on disk yet and would be lost, and a message in store state 1 has no
  // record to read them back from. Both keep their parts, and the call still succeeds.
  if (h->m_bBodyChanged != 0 || h->m_bBodyLoaded == 0 || h->m_eStoreState == 1)
    return e_Qor_Status_Success;
  QorImPagerReleaseParts(pData);
  // Lets QorImMessageLoadBody read the parts again when they are next needed.
  h->m_bBodyLoaded = 0;
  return e_Qor_Status_Success;
}

// One table for the four pager kinds. Its address also serves as a mark: QorImPagerDataOf compares
// it to tell whether a message really carries pager data.
T_Qor_ImMessageMethods* g_pPagerMethods = nullptr;

// The received body's bytes, NUL-terminated, and its Content-Type.
struct ReceivedBody {
  std::string bytes;
  T_Qor_HString hType = nullptr;
  std::string type;  // hType's text
  ~ReceivedBody() { Qor_StringDestroy(&hType); }
  // Length up to the first NUL: seven bytes "abc", NUL, "def" give 3. The cast loses nothing,
  // since TakeBody gets the body length in 16 bits.
  T_Qor_UInt16 TextLength() const {
    return static_cast<T_Qor_UInt16>(std::string(bytes.c_str()).size());
  }
};

T_Qor_Status TakeBody(T_Qor_HSipBody hBody, ReceivedBody* pBody) {
  T_Qor_UInt16 length = 0;
  QOR_IM_TRY(Qor_SipBodyGetHeader(hBody, e_Qor_SipHeader_ContentType, &pBody->hType), fnReadBodies);
  // A body without a Content-Type is refused, because ReadBody chooses its path by the type.
  if (pBody->hType == nullptr) return QOR_FAIL(kImModule, fnReadBodies, e_Qor_Status_InvalidHandle);
  QOR_IM_TRY(Qor_StringConvertStringToUtf8Text(pBody->hType, &pBody->type), fnReadBodies);
  QOR_IM_TRY(Qor_SipBodyGetLength(hBody, &length), fnReadBodies);
  pBody->bytes.assign(length, '\0');
  T_Qor_UInt16 copied = 0;
  if (length > 0)
    QOR_IM_TRY(Qor_SipBodyCopyData(hBody, length, pBody->bytes.data(), &copied), fnReadBodies);
  // Cut to what was really copied, so no filler zeros are taken for content. An empty body skips
  // the copy and goes on with no bytes.
  pBody->bytes.resize(copied);
  return e_Qor_Status_Success;
}

T_Qor_Status ReadBody(T_Qor_ImMessage hMessage, T_Qor_ImPagerData* pData, const ReceivedBody& b) {
  // The compare gives 0 for equal. Starting from 1 means that a compare which sets nothing counts
  // as a different type.
  T_Qor_Int8 list = 1;
  Qor_StringCompareAsciiNoCase(b.hType, "application/resource-list+xml", &list);
  // Tested before the kind: a recipient list fills the message's recipients and does not become a
  // part. A confirmation body below is parsed without becoming a part either.
  if (list == 0) return Qor_ImMessageReadRecipientList(hMessage, b.bytes.c_str(), b.TextLength());
  if (hMessage->m_eKind == e_Qor_ImMessageKind_EndUserConfirmation)
    return Qor_EucrParseXml(hMessage, b.bytes.c_str(), b.TextLength());
  // A notification in a CPIM envelope is read once it is out of it.
  T_Qor_Int8 cpim = 1;
  Qor_StringCompareAsciiNoCase(b.hType, "message/cpim", &cpim);
  // Parsing does not end the work here: a report body is also kept as a part further down. One in
  // a CPIM envelope is only kept.
  if (hMessage->m_eKind == e_Qor_ImMessageKind_ImdnReport && cpim != 0)
    QOR_IM_TRY(Qor_ImdnParseXml(hMessage, b.bytes.data(), static_cast<T_Qor_UInt16>(b.bytes.size())),
               fnReadBodies);
  // A text holds the characters the peer sent, in whatever charset it
  // declared; a charset we cannot read is refused (46) rather than cut.
  std::string text(b.bytes.c_str(), b.TextLength());
  if (Qor_ImMediaType(b.type) == "text/plain")
    QOR_IM_TRY(Qor_ImTextToUtf8(b.type, b.bytes.data(),
                                static_cast<T_Qor_UInt32>(b.bytes.size()), &text),
               fnReadBodies);
  T_Qor_HString hContent = nullptr;
  QOR_IM_TRY(Qor_StringCreateFromUtf8Bytes(text.data(), static_cast<T_Qor_UInt32>(text.size()),
                                           &hContent),
             fnReadBodies);
  // The part copies both strings, so the content is freed here while the type stays with
  // ReceivedBody.
  const T_Qor_Status status = Qor_ImPagerAddPart(pData, b.hType, hContent);
  Qor_StringDestroy(&hContent);
  return status;
}

}  // namespace

// Null for a message that has no pager data, which callers use as the test for parts. Both kind
// and table must match, because casting the data of another kind would read the wrong struct. It
// takes no lock and expects a message that is not null.
T_Qor_ImPagerData* QorImPagerDataOf(T_Qor_ImMessage hMessage) {
  const T_Qor_Int32 kind = hMessage->m_eKind;
  const bool pager = kind == e_Qor_ImMessageKind_Pager || kind == e_Qor_ImMessageKind_System ||
                     kind == e_Qor_ImMessageKind_ImdnReport ||
                     kind == e_Qor_ImMessageKind_EndUserConfirmation;
  return pager && hMessage->m_pMethods == g_pPagerMethods ? DataOf(hMessage->m_pKindData) : nullptr;
}

// Empties the vector but keeps it for reuse, and leaves the message's flags alone: setting and
// clearing parts mark the body changed afterwards, while ReleaseBody must not, as the stored body
// still holds.
T_Qor_Status QorImPagerReleaseParts(T_Qor_ImPagerData* pData) {
  for (T_Qor_UInt32 i = CountOf(pData->m_hParts); i > 0; --i) {
    T_Qor_ImPart* pPart = PartAt(pData->m_hParts, i - 1);
    // Removal does not free the part, so the pointer is fetched first and destroyed once the
    // vector no longer holds it.
    Qor_VectorRemoveLast(pData->m_hParts);
    Qor_ImPartDestroy(&pPart);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImPagerGetMethods(T_Qor_ImMessage hMessage) {
  if (hMessage == nullptr) return QOR_CATCH(kImModule, fnMethods, e_Qor_Status_InvalidHandle);
  // Qor_ImMessageSave calls the serializer without testing the slot, and Qor_ImMessageDestroy
  // refuses a table that has no destroy entry, so these must be filled before a message uses the
  // table.
  QorImUseKindTable(hMessage, &g_pPagerMethods, [](T_Qor_ImMessageMethods* p) {
    p->m_fpDestroy = MessageDestroy;
    p->m_fpClone = MessageClone;
    p->m_fpHasRecipient = HasRecipient;
    p->m_fpSerializeBody = SerializeBody;
    p->m_fpDeserializeBody = DeserializeBody;
    p->m_fpReleaseBody = ReleaseBody;
  });
  return e_Qor_Status_Success;
}

// Hands out the kind data, not the message; Qor_ImKindDataGetMessage leads from one to the other.
// The caller ends both through the message.
T_Qor_Status Qor_ImPagerMessageCreate(T_Qor_ImKindData* phData) {
  if (phData == nullptr) return QOR_FAIL(kImModule, fnCreate, e_Qor_Status_NullPointer);
  *phData = nullptr;
  T_Qor_ImMessage hMessage = nullptr;
  QOR_IM_TRY(Qor_ImMessageCreate(e_Qor_ImMessageKind_Pager, &hMessage), fnCreate);
  T_Qor_ImPagerData* pData = nullptr;
  const T_Qor_Status status = DataCreate(&pData);
  if (Qor_IsFailure(status)) {
    // Not linked yet, so the record has no pager data and is freed directly.
    Qor_ImMessageDestroyRecord(&hMessage);
    return QOR_FAIL(kImModule, fnCreate, status);
  }
  Link(pData, hMessage);
  *phData = pData;
  return e_Qor_Status_Success;
}


// Both strings are copied and stay with the caller. The part goes to the end of the vector, so
// parts keep the order in which they were added.
T_Qor_Status Qor_ImPagerAddPart(T_Qor_ImKindData hData, T_Qor_HString hContentType,
                                T_Qor_HString hContent) {
  T_Qor_ImPagerData* pData = DataOf(hData);
  if (pData == nullptr) return QOR_CATCH(kImModule, fnAddPart, e_Qor_Status_InvalidHandle);
  if (hContentType == nullptr || hContent == nullptr)
    return QOR_FAIL(kImModule, fnAddPart, e_Qor_Status_NullPointer);
  T_Qor_ImPart* pPart = nullptr;
  QOR_IM_TRY(Qor_ImPartCreate(hContentType, hContent, &pPart), fnAddPart);
  QOR_IM_TRY(AppendPart(pData, pPart), fnAddPart);
  return e_Qor_Status_Success;
}

// Replaces the parts with copies of the given ones; the vector passed in stays with the caller.
T_Qor_Status Qor_ImPagerSetParts(T_Qor_ImKindData hData, T_Qor_Vector hParts) {
  T_Qor_ImPagerData* pData = DataOf(hData);
  if (pData == nullptr || pData->m_hMessage == nullptr)
    return QOR_CATCH(kImModule, fnSetParts, e_Qor_Status_InvalidHandle);
  if (hParts == nullptr) return QOR_FAIL(kImModule, fnSetParts, e_Qor_Status_NullPointer);
  // Copies first: setting a message's own parts again must not free them under us.
  const T_Qor_UInt32 count = CountOf(hParts);
  std::vector<T_Qor_ImPart*> copies(count, nullptr);
  T_Qor_Status status = e_Qor_Status_Success;
  for (T_Qor_UInt32 i = 0; i < count && Qor_IsSuccess(status); ++i)
    status = Qor_ImPartClone(PartAt(hParts, i), &copies[i]);
  if (Qor_IsFailure(status)) {
    // Entries that were never cloned are still null, and Qor_ImPartDestroy skips those. The old
    // parts have not been touched at this point.
    for (T_Qor_ImPart*& pPart : copies) Qor_ImPartDestroy(&pPart);
    return QOR_FAIL(kImModule, fnSetParts, status);
  }
  QorImPagerReleaseParts(pData);
  Qor_VectorReserve(pData->m_hParts, count);
  for (T_Qor_ImPart* pPart : copies) QOR_IM_TRY(AppendPart(pData, pPart), fnSetParts);
  pData->m_hMessage->m_bBodyChanged = 1;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImPagerClearParts(T_Qor_ImKindData hData) {
  T_Qor_ImPagerData* pData = DataOf(hData);
  if (pData == nullptr || pData->m_hMessage == nullptr)
    return QOR_CATCH(kImModule, fnSetParts, e_Qor_Status_InvalidHandle);
  // Clearing a message that has no parts does not mark the body changed, so the next save has no
  // body to write for it.
  if (CountOf(pData->m_hParts) == 0) return e_Qor_Status_Success;
  QorImPagerReleaseParts(pData);
  pData->m_hMessage->m_bBodyChanged = 1;
  return e_Qor_Status_Success;
}

// Reads the bodies in the order they have in the SIP message and stops at the first one that
// fails. Parts added from earlier bodies stay in the message.
T_Qor_Status Qor_ImPagerReadBodies(T_Qor_HSipMessage hSipMessage, T_Qor_ImMessage hMessage) {
  QorImMessageLock lock(hMessage, fnReadBodies);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  T_Qor_ImPagerData* pData = QorImPagerDataOf(hMessage);
  if (pData == nullptr) return QOR_FAIL(kImModule, fnReadBodies, e_Qor_Status_NotSupported);
  T_Qor_UInt8 count = 0;
  QOR_IM_TRY(Qor_SipMessageGetBodyCount(hSipMessage, &count), fnReadBodies);
  for (T_Qor_UInt8 i = 0; i < count; ++i) {
    T_Qor_HSipBody hBody = nullptr;
    // Declared inside the loop so that its Content-Type string is freed on each pass and on the
    // early returns of the macros below.
    ReceivedBody body;
    QOR_IM_TRY(Qor_SipMessageGetBodyAt(hSipMessage, i, &hBody), fnReadBodies);
    QOR_IM_TRY(TakeBody(hBody, &body), fnReadBodies);
    QOR_IM_TRY(ReadBody(hMessage, pData, body), fnReadBodies);
  }
  return e_Qor_Status_Success;
}

// The part owns deep copies of both strings, so the caller's may be destroyed right after the
// call.
T_Qor_Status Qor_ImPartCreate(T_Qor_HString hContentType, T_Qor_HString hContent,
                              T_Qor_ImPart** ppPart) {
  if (ppPart == nullptr) return QOR_FAIL(kImModule, fnPart, e_Qor_Status_NullPointer);
  *ppPart = nullptr;
  if (hContentType == nullptr || hContent == nullptr)
    return QOR_CATCH(kImModule, fnPart, e_Qor_Status_InvalidHandle);
  T_Qor_ImPart* pPart = nullptr;
  QOR_IM_TRY(Qor_AllocT(sizeof(*pPart), &pPart), fnPart);
  T_Qor_Status status = Qor_StringCreateCopy(hContentType, &pPart->m_hContentType);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hContent, &pPart->m_hContent);
  if (Qor_IsFailure(status)) {
    // If the first copy failed, the second field was never set; destroying the part here needs it
    // to read as null.
    Qor_ImPartDestroy(&pPart);
    return QOR_FAIL(kImModule, fnPart, status);
  }
  *ppPart = pPart;
  return e_Qor_Status_Success;
}

// A deep copy that shares no string with its source. A null ppCopy is caught by Qor_ImPartCreate.
T_Qor_Status Qor_ImPartClone(const T_Qor_ImPart* pPart, T_Qor_ImPart** ppCopy) {
  if (pPart == nullptr) return QOR_CATCH(kImModule, fnPart, e_Qor_Status_InvalidHandle);
  return Qor_ImPartCreate(pPart->m_hContentType, pPart->m_hContent, ppCopy);
}

// Accepts a null part, which the clean-up of half-filled copies in Qor_ImPagerSetParts relies on.
// The strings go first because their handles are kept in the part.
void Qor_ImPartDestroy(T_Qor_ImPart** ppPart) {
  if (ppPart == nullptr || *ppPart == nullptr) return;
  Qor_StringDestroy(&(*ppPart)->m_hContentType);
  Qor_StringDestroy(&(*ppPart)->m_hContent);
  Qor_Free(ppPart);
}
