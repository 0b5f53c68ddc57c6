// Recipient entries of a message and the reader that takes a received
// resource-lists document (RFC 4826; capacity or RFC 5366 copy control
// marking to, cc and bcc) into them. Elements and attributes are matched by
// namespace, whatever prefixes the peer chose; an entry we cannot read is
// skipped and the rest read.
#include <vector>

#include "qor_im_message_private.h"
#include "qor_memory.h"

namespace {

enum Function : T_Qor_UInt16 {
  fnCreate = 80,
  fnAddUri,
  fnReadList,
  fnGetRecipients,
};

constexpr const char* kListsNs = "urn:ietf:params:xml:ns:resource-lists";
// The kind attributes: OMA's capacity, RFC 5366's copy control (its
// registered name is lower case; our own writer has always sent "copyControl").
constexpr const char* kKindAttributes[] = {
    "{urn:ietf:params:xml:ns:capacity}capacity",
    "{urn:ietf:params:xml:ns:copycontrol}copyControl",
    "{urn:ietf:params:xml:ns:copyControl}copyControl",
};

struct KindName {
  const char* text;
  T_Qor_Int32 kind;
};
constexpr KindName kKinds[] = {
    {"to", e_Qor_ImRecipientKind_To},
    {"cc", e_Qor_ImRecipientKind_Cc},
    {"bcc", e_Qor_ImRecipientKind_Bcc},
};

enum Level { kDocument, kRoot, kList, kEntry };

struct ListReading {
  T_Qor_ImMessage hMessage;
  std::vector<Level> levels{kDocument};
  T_Qor_Status skipped = e_Qor_Status_Success;  // an entry or element we could not read
};

ListReading& StateOf(T_Qor_XmlParser hParser) {
  return *static_cast<ListReading*>(QorImXmlReadingOf(hParser).pUser);
}

void SkipUnreadable(T_Qor_XmlParser hParser) {
  StateOf(hParser).skipped = e_Qor_Status_InvalidXml;
  QorImXmlSkip(hParser);
}

bool KnownAttribute(T_Qor_HString hName) {
  if (QorImEquals(hName, "uri")) return true;
  T_Qor_Char16 first = 0;
  Qor_StringGetCharAt(hName, 0, &first);
  return first == '{';  // a namespaced extension (RFC 4826 allows any)
}

// The entry's kind, or -1 when its attributes do not make a readable entry.
T_Qor_Int32 EntryKind(T_Qor_HString* phPairs, T_Qor_UInt16 uiCount) {
  for (T_Qor_UInt16 i = 0; i < uiCount; ++i)
    if (!KnownAttribute(phPairs[2 * i])) return -1;
  for (const char* pName : kKindAttributes) {
    const T_Qor_HString hValue = QorImXmlAttribute(phPairs, uiCount, pName);
    if (hValue == nullptr) continue;
    for (const KindName& k : kKinds)
      if (QorImEquals(hValue, k.text)) return k.kind;
    return -1;
  }
  return e_Qor_ImRecipientKind_To;  // a plain list entry is a "to"
}

// Whether the entry's URI names nobody: absent, empty or blanks alone (a
// parser turns line ends in an attribute into blanks), which would make a
// recipient without an address.
bool NamesNobody(T_Qor_HString hUri) {
  if (hUri == nullptr) return true;
  T_Qor_HString hCopy = nullptr;
  T_Qor_Bool empty = 1;
  if (Qor_IsSuccess(Qor_StringCreateCopy(hUri, &hCopy)) && Qor_IsSuccess(Qor_StringTrim(hCopy)))
    Qor_StringIsNull(hCopy, &empty);
  Qor_StringDestroy(&hCopy);
  return empty != 0;
}

void OnEntry(T_Qor_XmlParser hParser, T_Qor_HString* phPairs, T_Qor_UInt16 uiCount) {
  ListReading& s = StateOf(hParser);
  const T_Qor_HString hUri = QorImXmlAttribute(phPairs, uiCount, "uri");
  const T_Qor_Int32 kind = EntryKind(phPairs, uiCount);
  if (NamesNobody(hUri) || kind < 0) return SkipUnreadable(hParser);
  const T_Qor_Status status = Qor_ImMessageAddRecipientUri(s.hMessage, hUri, kind);
  if (Qor_IsFailure(status)) return QorImXmlFail(hParser, status);
  s.levels.push_back(kEntry);
}

void OnStart(T_Qor_XmlParser hParser, T_Qor_HString hNs, T_Qor_HString hName,
             T_Qor_HString* phPairs, T_Qor_UInt16 uiCount) {
  ListReading& s = StateOf(hParser);
  const Level top = s.levels.back();
  const bool ours = QorImEquals(hNs, kListsNs);
  if (top == kDocument) {
    if (!ours || !QorImEquals(hName, "resource-lists"))
      return QorImXmlFail(hParser, e_Qor_Status_InvalidXml);
    s.levels.push_back(kRoot);
  } else if (ours && QorImEquals(hName, "list") && top != kEntry) {
    s.levels.push_back(kList);
  } else if (ours && QorImEquals(hName, "entry") && top == kList) {
    OnEntry(hParser, phPairs, uiCount);
  } else if (!ours || QorImEquals(hName, "display-name")) {
    QorImXmlSkip(hParser);  // names for people and extensions: nothing to send to
  } else {
    SkipUnreadable(hParser);  // entry-ref, external: lists we cannot resolve
  }
}

void OnEnd(T_Qor_XmlParser hParser, T_Qor_HString, T_Qor_HString) {
  ListReading& s = StateOf(hParser);
  if (s.levels.size() > 1) s.levels.pop_back();
}

}  // namespace

T_Qor_Status Qor_ImRecipientCreate(T_Qor_Int32 eKind, T_Qor_Contact* phContact,
                                   T_Qor_ImRecipient** ppRecipient) {
  if (ppRecipient != nullptr) *ppRecipient = nullptr;
  if (phContact == nullptr || ppRecipient == nullptr)
    return QOR_FAIL(kImModule, fnCreate, e_Qor_Status_NullPointer);
  T_Qor_ImRecipient* pRecipient = nullptr;
  QOR_IM_TRY(Qor_AllocT(sizeof(*pRecipient), &pRecipient), fnCreate);
  pRecipient->m_eKind = eKind;
  const T_Qor_Status status = QorImDuplicate(*phContact, &pRecipient->m_hContact);
  if (Qor_IsFailure(status)) {
    Qor_Free(&pRecipient);
    return QOR_FAIL(kImModule, fnCreate, status);
  }
  *ppRecipient = pRecipient;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImRecipientClone(const T_Qor_ImRecipient* pRecipient, T_Qor_ImRecipient** ppCopy) {
  if (pRecipient == nullptr) return QOR_CATCH(kImModule, fnCreate, e_Qor_Status_InvalidHandle);
  T_Qor_Contact hContact = pRecipient->m_hContact;
  return Qor_ImRecipientCreate(pRecipient->m_eKind, &hContact, ppCopy);
}

void Qor_ImRecipientDestroy(T_Qor_ImRecipient** ppRecipient) {
  if (ppRecipient == nullptr || *ppRecipient == nullptr) return;
  QorImRelease(&(*ppRecipient)->m_hContact);
  Qor_Free(ppRecipient);
}

T_Qor_Status Qor_ImMessageGetRecipients(T_Qor_ImMessage hMessage, T_Qor_Vector* phRecipients) {
  if (phRecipients == nullptr) return QOR_FAIL(kImModule, fnGetRecipients, e_Qor_Status_NullPointer);
  *phRecipients = nullptr;
  QorImMessageLock lock(hMessage, fnGetRecipients);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  *phRecipients = hMessage->m_hRecipients;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImMessageAddRecipientUri(T_Qor_ImMessage hMessage, T_Qor_HString hUri,
                                          T_Qor_Int32 eKind) {
  QorImMessageLock lock(hMessage, fnAddUri);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  if (hUri == nullptr) return QOR_FAIL(kImModule, fnAddUri, e_Qor_Status_NullPointer);
  T_Qor_ContactProvider hProvider = nullptr;
  T_Qor_Contact hContact = nullptr;
  T_Qor_ImRecipient* pRecipient = nullptr;
  QOR_IM_TRY(QorImContacts(&hProvider), fnAddUri);
  QOR_IM_TRY(Qor_ContactProviderGetContact(hProvider, nullptr, hUri, 0, nullptr, &hContact), fnAddUri);
  T_Qor_Status status = Qor_ImRecipientCreate(eKind, &hContact, &pRecipient);
  QorImRelease(&hContact);
  if (Qor_IsSuccess(status) && hMessage->m_hRecipients == nullptr)
    status = Qor_VectorCreate(&hMessage->m_hRecipients);
  if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(hMessage->m_hRecipients, pRecipient);
  if (Qor_IsFailure(status)) {
    Qor_ImRecipientDestroy(&pRecipient);
    return QOR_FAIL(kImModule, fnAddUri, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImMessageReadRecipientList(T_Qor_ImMessage hMessage, const void* pText,
                                            T_Qor_UInt16 usLength) {
  if (pText == nullptr) return QOR_CATCH(kImModule, fnReadList, e_Qor_Status_InvalidHandle);
  QorImMessageLock lock(hMessage, fnReadList);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  ListReading state;
  state.hMessage = hMessage;
  QorImXmlReading reading(&state, OnStart, OnEnd, nullptr);
  const T_Qor_Status status = QorImXmlRead(&reading, pText, usLength);
  if (Qor_IsFailure(status)) return status;
  return Qor_IsFailure(state.skipped) ? QOR_FAIL(kImModule, fnReadList, state.skipped) : status;
}
