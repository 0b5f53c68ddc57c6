// PoC alerts (kind 3): a short note carried in an "application/vnd.poc.alert+xml"
// body, its table of kind operations, and its body record in the store.
#include <memory>

#include "qor_im_message_private.h"
#include "qor_memory.h"

namespace {

// Gives an alert message its note, kept in kind data beside the common message record, and fills
// the table of calls that work on it. Qor_ImAlertMessageCreate makes both halves; Link ties them
// to each other and installs the table. A text enters through SetNote, whether a caller sets it,
// XML is parsed, a stored body is read or a message is cloned. Operations on kind data open an
// AlertOp, which holds the message's mutex until they return. Some call SetNote meanwhile, which
// locks again, so that mutex must be recursive.
enum Function : T_Qor_UInt16 {
  // These numbers run from 160 to 170, clear of the 1 to 11 that the data stream reports under the
  // same kImModule.
  fnCreate = 160,
  fnMethods,
  fnDestroy,
  fnClone,
  fnHasRecipient,
  fnSerialize,
  fnDeserialize,
  fnRelease,
  fnNote,
  fnBodyText,
  fnParse,
};

constexpr const char* kContentType = "application/vnd.poc.alert+xml";
// The document around the note: 53 and 16 characters.
constexpr const char* kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<alert>\n<note>";
constexpr const char* kTail = "</note>\n</alert>";
// First byte of a stored body. DeserializeBody refuses any other value, so a changed layout needs
// a new number and a branch that still reads the old one.
constexpr T_Qor_UInt8 kBodyVersion = 0;

T_Qor_ImAlertData* DataOf(T_Qor_ImKindData h) { return static_cast<T_Qor_ImAlertData*>(h); }

// The checks and lock of the kind operations that take kind data.
struct AlertOp {
  // The mutex belongs to the message, so both handles are checked before there is anything to
  // lock; on failure guard stays null. Callers must test status before they touch pData, which may
  // be null.
  AlertOp(T_Qor_ImKindData hData, T_Qor_UInt16 function) : pData(DataOf(hData)) {
    if (pData == nullptr || pData->m_hMessage == nullptr) {
      status = QOR_CATCH(kImModule, function, e_Qor_Status_InvalidHandle);
      return;
    }
    guard = std::make_unique<Qor_MutexGuard>(pData->m_hMessage->m_hMutex);
    status = guard->Status();
  }
  T_Qor_ImAlertData* pData;
  T_Qor_Status status = e_Qor_Status_Success;
  std::unique_ptr<Qor_MutexGuard> guard;
};

// Destroys the message record together with the kind data, so after Link one call takes down the
// whole message. The record's pointer lives in the kind data, which is therefore freed last.
void DataDestroy(T_Qor_ImAlertData** ppData) {
  if (*ppData == nullptr) return;
  Qor_StringDestroy(&(*ppData)->m_hNote);
  Qor_ImMessageDestroyRecord(&(*ppData)->m_hMessage);
  Qor_Free(ppData);
}

// Keeps a text of its own: DeserializeBody and ParseBody destroy theirs after the call. A null
// handle is refused, so a note is emptied with a null string. The body counts as changed only once
// the text is kept.
T_Qor_Status SetNote(T_Qor_ImKindData hData, T_Qor_HString hNote) {
  AlertOp op(hData, fnNote);
  if (Qor_IsFailure(op.status)) return op.status;
  if (hNote == nullptr) return QOR_CATCH(kImModule, fnNote, e_Qor_Status_InvalidHandle);
  QOR_IM_TRY(QorImKeepText(&op.pData->m_hNote, hNote), fnNote);
  op.pData->m_hMessage->m_bBodyChanged = 1;
  return e_Qor_Status_Success;
}

// The caller gets a copy to destroy. After ReleaseBody the note is gone, and the answer is a null
// string with success, not a failure.
T_Qor_Status GetNote(T_Qor_ImKindData hData, T_Qor_HString* phNote) {
  if (phNote == nullptr) return QOR_FAIL(kImModule, fnNote, e_Qor_Status_NullPointer);
  *phNote = nullptr;
  AlertOp op(hData, fnNote);
  if (Qor_IsFailure(op.status)) return op.status;
  return op.pData->m_hNote != nullptr ? Qor_StringCreateCopy(op.pData->m_hNote, phNote)
                                      : Qor_StringCreateNullString(phNote);
}

T_Qor_Status MessageDestroy(T_Qor_ImMessage* phMessage) {
  return QorImKindMessageDestroy<T_Qor_ImAlertData>(phMessage, DataDestroy);
}

// Leaves *ppData untouched on failure. The message link is not set here, so until Link has run an
// AlertOp on this data ends in InvalidHandle.
T_Qor_Status NewData(T_Qor_ImAlertData** ppData) {
  T_Qor_ImAlertData* pData = nullptr;
  QOR_IM_TRY(Qor_AllocT(sizeof(*pData), &pData), fnCreate);
  const T_Qor_Status status = Qor_StringCreateNullString(&pData->m_hNote);
  if (Qor_IsFailure(status)) {
    Qor_Free(&pData);
    return QOR_FAIL(kImModule, fnCreate, status);
  }
  *ppData = pData;
  return e_Qor_Status_Success;
}

// Declared early because the calls form a ring: the table names MessageClone, which calls Link,
// which installs the table.
T_Qor_Status GetMethods(T_Qor_ImMessage hMessage);

void Link(T_Qor_ImAlertData* pData, T_Qor_ImMessage hMessage) {
  pData->m_hMessage = hMessage;
  hMessage->m_pKindData = pData;
  GetMethods(hMessage);
}

// The source stays locked throughout, so its note cannot change between the copy of the record and
// the copy of the note.
T_Qor_Status MessageClone(T_Qor_ImMessage hMessage, T_Qor_ImMessage* phCopy) {
  if (phCopy == nullptr) return QOR_FAIL(kImModule, fnClone, e_Qor_Status_NullPointer);
  *phCopy = nullptr;
  QorImMessageLock lock(hMessage, fnClone);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  const T_Qor_ImAlertData* pSource = DataOf(hMessage->m_pKindData);
  if (pSource == nullptr) return QOR_CATCH(kImModule, fnClone, e_Qor_Status_InvalidHandle);
  T_Qor_ImAlertData* pData = nullptr;
  QOR_IM_TRY(NewData(&pData), fnClone);
  T_Qor_ImMessage hCopy = nullptr;
  T_Qor_Status status = Qor_ImMessageClone(hMessage, &hCopy);
  if (Qor_IsSuccess(status)) {
    Link(pData, hCopy);
    if (pSource->m_hNote != nullptr) status = SetNote(pData, pSource->m_hNote);
  }
  // Once Link has run, the kind data holds hCopy, and DataDestroy takes the copied record down
  // too. Before that there is no copy to undo, and *phCopy stays null either way.
  if (Qor_IsFailure(status)) {
    DataDestroy(&pData);
    return QOR_FAIL(kImModule, fnClone, status);
  }
  *phCopy = hCopy;
  return e_Qor_Status_Success;
}

T_Qor_Status HasRecipient(T_Qor_ImKindData hData, T_Qor_Bool* pbHas) {
  if (pbHas == nullptr) return QOR_FAIL(kImModule, fnHasRecipient, e_Qor_Status_NullPointer);
  *pbHas = 0;
  AlertOp op(hData, fnHasRecipient);
  if (Qor_IsFailure(op.status)) return op.status;
  *pbHas = op.pData->m_hMessage->m_hRemoteContact != nullptr ? 1 : 0;
  return e_Qor_Status_Success;
}

// Writes the version byte and then the note with its length. The note "Hi" becomes 00, 02 00 00
// 00, 48 69; a missing note is written as length 0.
T_Qor_Status SerializeBody(T_Qor_ImKindData hData, T_Qor_DataStream hWriter) {
  AlertOp op(hData, fnSerialize);
  if (Qor_IsFailure(op.status)) return op.status;
  if (hWriter == nullptr) return QOR_CATCH(kImModule, fnSerialize, e_Qor_Status_InvalidHandle);
  QOR_IM_TRY(Qor_DataStreamWriteUInt8(hWriter, kBodyVersion), fnSerialize);
  QOR_IM_TRY(Qor_DataStreamWriteString(hWriter, op.pData->m_hNote), fnSerialize);
  return e_Qor_Status_Success;
}

// Reads what SerializeBody wrote, in the same order. pbRewrite may be null; otherwise it is
// answered with 0, as there is a single layout.
T_Qor_Status DeserializeBody(T_Qor_ImKindData hData, T_Qor_DataStream hReader,
                             T_Qor_Bool* pbRewrite) {
  if (pbRewrite != nullptr) *pbRewrite = 0;
  AlertOp op(hData, fnDeserialize);
  if (Qor_IsFailure(op.status)) return op.status;
  if (hReader == nullptr) return QOR_CATCH(kImModule, fnDeserialize, e_Qor_Status_InvalidHandle);
  T_Qor_UInt8 version = 0;
  QOR_IM_TRY(Qor_DataStreamReadUInt8(hReader, &version), fnDeserialize);
  if (version != kBodyVersion)
    return QOR_FAIL(kImModule, fnDeserialize, e_Qor_Status_InvalidParameter);
  T_Qor_HString hNote = nullptr;
  QOR_IM_TRY(Qor_DataStreamReadString(hReader, &hNote), fnDeserialize);
  const T_Qor_Status status = SetNote(hData, hNote);
  Qor_StringDestroy(&hNote);
  op.pData->m_hMessage->m_bBodyLoaded = 1;
  return status;
}

// Drops the note from memory. A body that is changed, not loaded or in store state 1 is kept, and
// the result is success all the same, so the status does not tell whether anything was dropped.
T_Qor_Status ReleaseBody(T_Qor_ImKindData hData) {
  AlertOp op(hData, fnRelease);
  if (Qor_IsFailure(op.status)) return op.status;
  const T_Qor_ImMessage h = op.pData->m_hMessage;
  if (h->m_bBodyChanged != 0 || h->m_bBodyLoaded == 0 || h->m_eStoreState == 1)
    return e_Qor_Status_Success;
  Qor_StringDestroy(&op.pData->m_hNote);
  h->m_bBodyLoaded = 0;
  return e_Qor_Status_Success;
}

// The note is escaped on its way in, so a "<" or "&" typed by the user cannot break the document
// around it.
T_Qor_Status GetBodyText(T_Qor_ImKindData hData, T_Qor_HString* phText) {
  if (phText == nullptr) return QOR_FAIL(kImModule, fnBodyText, e_Qor_Status_NullPointer);
  *phText = nullptr;
  AlertOp op(hData, fnBodyText);
  if (Qor_IsFailure(op.status)) return op.status;
  T_Qor_HString hText = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(kHead, &hText);
  if (Qor_IsSuccess(status)) status = QorImAppendEscaped(hText, op.pData->m_hNote);
  if (Qor_IsSuccess(status)) status = Qor_StringAppendAscii(hText, kTail);
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(&hText);
    return QOR_FAIL(kImModule, fnBodyText, status);
  }
  *phText = hText;
  return e_Qor_Status_Success;
}

// What the XML callbacks share during one ParseBody. It owns its text and destroys it on every way
// out.
struct AlertReading {
  bool inNote = false;  // inside a note, no text taken from it yet
  T_Qor_HString hNote = nullptr;
  ~AlertReading() { Qor_StringDestroy(&hNote); }
};

AlertReading& StateOf(T_Qor_XmlParser hParser) {
  return *static_cast<AlertReading*>(QorImXmlReadingOf(hParser).pUser);
}

// Any other element also clears inNote, so text after a child element is not taken:
// "<note>Hi<b>x</b>y</note>" gives "Hi".
void OnStart(T_Qor_XmlParser hParser, T_Qor_HString, T_Qor_HString hName, T_Qor_HString*,
             T_Qor_UInt16) {
  AlertReading& s = StateOf(hParser);
  s.inNote = QorImEquals(hName, "note");
  // A later note starts over: an empty one must not keep an earlier text.
  if (s.inNote) {
    Qor_StringDestroy(&s.hNote);
    Qor_StringCreateNullString(&s.hNote);
  }
}

void OnEnd(T_Qor_XmlParser hParser, T_Qor_HString, T_Qor_HString hName) {
  if (QorImEquals(hName, "note")) StateOf(hParser).inNote = false;
}

// Takes the first text of a note and ignores the rest until another note starts. A failure to keep
// it is handed to the reading through QorImXmlFail.
void OnText(T_Qor_XmlParser hParser, T_Qor_HString hText) {
  AlertReading& s = StateOf(hParser);
  if (!s.inNote) return;
  s.inNote = false;
  const T_Qor_Status status = QorImKeepText(&s.hNote, hText);
  if (Qor_IsFailure(status)) QorImXmlFail(hParser, status);
}

// The message's note is replaced only after the whole document was read, so a broken body leaves
// the old one in place. A document without a note sets a null string.
T_Qor_Status ParseBody(T_Qor_ImKindData hData, const void* pBytes, T_Qor_UInt32 uiLength) {
  if (pBytes == nullptr) return QOR_CATCH(kImModule, fnParse, e_Qor_Status_InvalidHandle);
  AlertOp op(hData, fnParse);
  if (Qor_IsFailure(op.status)) return op.status;
  AlertReading state;
  QorImXmlReading reading(&state, OnStart, OnEnd, OnText);
  QOR_IM_TRY(QorImXmlRead(&reading, pBytes, uiLength), fnParse);
  if (state.hNote == nullptr) QOR_IM_TRY(Qor_StringCreateNullString(&state.hNote), fnParse);
  return SetNote(hData, state.hNote);
}

T_Qor_ImMessageMethods* g_pAlertMethods = nullptr;

T_Qor_Status GetMethods(T_Qor_ImMessage hMessage) {
  QorImUseKindTable(hMessage, &g_pAlertMethods, [](T_Qor_ImMessageMethods* p) {
    p->m_fpDestroy = MessageDestroy;
    p->m_fpClone = MessageClone;
    p->m_fpHasRecipient = HasRecipient;
    p->m_fpSerializeBody = SerializeBody;
    p->m_fpDeserializeBody = DeserializeBody;
    p->m_fpReleaseBody = ReleaseBody;
    p->m_fpSetNote = SetNote;
    p->m_fpGetNote = GetNote;
    p->m_fpGetBodyText = GetBodyText;
    p->m_fpParseBody = ParseBody;
  });
  return e_Qor_Status_Success;
}

}  // namespace

// Hands out the kind data, not the message record; the record is reached through its m_hMessage.
T_Qor_Status Qor_ImAlertMessageCreate(T_Qor_ImKindData* phData) {
  if (phData == nullptr) return QOR_FAIL(kImModule, fnCreate, e_Qor_Status_NullPointer);
  *phData = nullptr;
  T_Qor_ImMessage hMessage = nullptr;
  QOR_IM_TRY(Qor_ImMessageCreate(e_Qor_ImMessageKind_Alert, &hMessage), fnCreate);
  T_Qor_ImAlertData* pData = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(kContentType, &hMessage->m_hContentType);
  if (Qor_IsSuccess(status)) status = NewData(&pData);
  // The kind data is made last, so on failure it does not exist and only the record has to go.
  // Nothing after this point can fail.
  if (Qor_IsFailure(status)) {
    Qor_ImMessageDestroyRecord(&hMessage);
    return QOR_FAIL(kImModule, fnCreate, status);
  }
  Link(pData, hMessage);
  *phData = pData;
  return e_Qor_Status_Success;
}

