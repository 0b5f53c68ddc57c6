// The reginfo reader: three handlers of the core's XML reader that take an
// RFC 3680 document into the reginfo state. It decides nothing about the
// terminal's registrations; it records what the network reports and marks
// every entry with how it was read, for the evaluation that follows.
//
// Of the contacts the network lists it keeps only the terminal's own (the
// one whose URI is our Contact); other devices' contacts are dropped as
// soon as their URI shows they are not ours.
#include <strings.h>

#include <string>
#include <string_view>
#include <vector>

#include "qor_reg_provider_private.h"
#include "qor_reginfo.h"
#include "qor_sip_uri.h"
#include "qor_xml.h"

namespace {

constexpr T_Qor_UInt16 kRegFunction = 107;

struct Attribute {
  std::string name, value;
  T_Qor_HString hValue;
};

struct Reader {
  T_Qor_RegInfoRead* pRead;
  T_Qor_HSipUri hOwn = nullptr;  // the own Contact, parsed once for every comparison
  T_Qor_UInt32 uiDepth = 0;
  // The entry of the registration element that is open and was taken; its
  // contacts are read into it and into no other.
  T_Qor_RegInfoRegistration* pCurrent = nullptr;
};

bool Is(std::string_view text, const char* pWord) {
  return text.size() == std::char_traits<char>::length(pWord) &&
         strncasecmp(text.data(), pWord, text.size()) == 0;
}

// The index of the text in a table of words (case ignored); -1 when absent.
template <size_t N>
T_Qor_Int32 IndexOf(std::string_view text, const char* const (&words)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (Is(text, words[i])) return static_cast<T_Qor_Int32>(i);
  return -1;
}

// An unsigned 32-bit decimal number of digits only.
bool ReadNumber(std::string_view text, T_Qor_UInt32* puiValue) {
  if (text.empty() || text.size() > 10) return false;
  T_Qor_UInt64 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<T_Qor_UInt64>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return false;
  *puiValue = static_cast<T_Qor_UInt32>(value);
  return true;
}

std::vector<Attribute> Attributes(T_Qor_HString* phPairs, T_Qor_UInt16 uiCount) {
  std::vector<Attribute> attributes;
  for (T_Qor_UInt16 i = 0; i < uiCount; ++i)
    attributes.push_back({QorRegText(phPairs[2 * i]), QorRegText(phPairs[2 * i + 1]),
                          phPairs[2 * i + 1]});
  return attributes;
}

T_Qor_Vector Entries(const Reader& reader) { return reader.pRead->pInfo->hRegistrations; }

T_Qor_UInt32 CountOf(T_Qor_Vector hList) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hList, &count);
  return count;
}

void ClearEntries(T_Qor_Vector hEntries) {
  T_Qor_VectorItem item = nullptr;
  while (Qor_IsSuccess(Qor_VectorGetLastItem(hEntries, &item))) {
    Qor_VectorRemoveLast(hEntries);
    auto* pEntry = static_cast<T_Qor_RegInfoRegistration*>(item);
    Qor_RegProviderFreeRegInfoRegistration(&pEntry);
  }
}

// ---- reginfo ----------------------------------------------------------------------

// The document element: in the reginfo namespace (when it names one), with
// one version and one state. A version older than the one held is refused;
// the one held again only in a full document, which replaces everything
// anyway (kamailio's reg event server numbers every document 0). A partial
// document needs entries to update. A refused document changes nothing.
bool TakeDocument(Reader& reader, const std::vector<Attribute>& attributes) {
  T_Qor_RegEventInfo* pInfo = reader.pRead->pInfo;
  const Attribute *pVersion = nullptr, *pState = nullptr;
  for (const Attribute& a : attributes) {
    if (Is(a.name, "xmlns") && !Is(a.value, "urn:ietf:params:xml:ns:reginfo")) return false;
    for (auto [pName, ppFound] : {std::pair{"version", &pVersion}, std::pair{"state", &pState}}) {
      if (!Is(a.name, pName)) continue;
      if (*ppFound != nullptr) return false;
      *ppFound = &a;
    }
  }
  T_Qor_UInt32 version = 0;
  if (pVersion == nullptr || pState == nullptr || !ReadNumber(pVersion->value, &version))
    return false;
  const bool full = Is(pState->value, "full");
  if (!full && !Is(pState->value, "partial")) return false;
  if (pInfo->uiVersion != kQorRegInfoAbsent &&
      (version < pInfo->uiVersion || (version == pInfo->uiVersion && !full)))
    return false;
  if (!full && CountOf(pInfo->hRegistrations) == 0) return false;
  if (full) ClearEntries(pInfo->hRegistrations);
  pInfo->bFull = full ? 1 : 0;
  pInfo->uiVersion = version;
  return true;
}

// ---- registration --------------------------------------------------------------

struct EntryUnderWay {
  T_Qor_RegInfoRegistration* pNew = nullptr;     // made for this element
  T_Qor_RegInfoRegistration* pStored = nullptr;  // or one of an earlier document
  T_Qor_Int32 eStoredState = 0;
  T_Qor_RegInfoRegistration* Entry() const { return pNew != nullptr ? pNew : pStored; }
};

const Attribute* Single(const std::vector<Attribute>& attributes, const char* pName, bool* pbTwice) {
  const Attribute* pFound = nullptr;
  for (const Attribute& a : attributes) {
    if (!Is(a.name, pName)) continue;
    if (pFound != nullptr) *pbTwice = true;
    pFound = &a;
  }
  return pFound;
}

// The entry an address of record names: a new one in a full document (or
// for an address not stored yet), else the stored one.
bool OpenEntry(Reader& reader, const Attribute& aor, EntryUnderWay* pWay) {
  T_Qor_RegEventInfo* pInfo = reader.pRead->pInfo;
  if (pInfo->bFull == 0 &&
      Qor_IsSuccess(Qor_RegProviderFindRegInfoRegistration(pInfo, aor.hValue, &pWay->pStored))) {
    pWay->eStoredState = pWay->pStored->eState;
    pWay->pStored->eMark = e_Qor_RegInfoMark_Read;
    return true;
  }
  if (Qor_IsFailure(QorRegUriValid(aor.hValue)) ||
      Qor_IsFailure(Qor_RegProviderCreateRegInfoRegistration(&pWay->pNew)))
    return false;
  if (Qor_IsFailure(Qor_StringCreateCopy(aor.hValue, &pWay->pNew->hAor))) {
    Qor_RegProviderFreeRegInfoRegistration(&pWay->pNew);
    return false;
  }
  pWay->pNew->eMark = e_Qor_RegInfoMark_Read;
  return true;
}

bool TakeId(EntryUnderWay* pWay, const Attribute& id) {
  if (pWay->pNew != nullptr)
    return !id.value.empty() && Qor_IsSuccess(Qor_StringCreateCopy(id.hValue, &pWay->pNew->hId));
  T_Qor_Int8 result = 1;
  return pWay->pStored->hId != nullptr &&
         Qor_IsSuccess(Qor_StringCompare(pWay->pStored->hId, id.hValue, &result)) && result == 0;
}

bool TakeState(EntryUnderWay* pWay, const Attribute& state) {
  static const char* const kStates[] = {"active", "terminated", "init"};
  const T_Qor_Int32 index = IndexOf(state.value, kStates);
  if (index < 0) return false;
  pWay->Entry()->eState = index;
  return true;
}

// The entry becomes the last of the list, to which the element's contacts belong.
T_Qor_RegInfoRegistration* PlaceEntry(Reader& reader, EntryUnderWay* pWay) {
  T_Qor_Vector hEntries = Entries(reader);
  if (pWay->pStored != nullptr) {
    Qor_VectorRemoveItem(hEntries, pWay->pStored);
    return Qor_IsSuccess(Qor_VectorAddItem(hEntries, pWay->pStored)) ? pWay->pStored : nullptr;
  }
  const T_Qor_UInt32 count = CountOf(hEntries);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hEntries, i, &item);
    T_Qor_Int8 result = 1;
    if (Qor_IsSuccess(Qor_StringCompare(static_cast<T_Qor_RegInfoRegistration*>(item)->hId,
                                        pWay->pNew->hId, &result)) &&
        result == 0) {
      Qor_RegProviderFreeRegInfoRegistration(&pWay->pNew);
      return nullptr;
    }
  }
  if (Qor_IsFailure(Qor_VectorAddItem(hEntries, pWay->pNew))) {
    Qor_RegProviderFreeRegInfoRegistration(&pWay->pNew);
    return nullptr;
  }
  return pWay->pNew;
}

void RejectEntry(EntryUnderWay* pWay) {
  Qor_RegProviderFreeRegInfoRegistration(&pWay->pNew);
  if (pWay->pStored == nullptr) return;
  pWay->pStored->eState = pWay->eStoredState;
  pWay->pStored->eMark = e_Qor_RegInfoMark_Done;
}

void ReadRegistration(Reader& reader, const std::vector<Attribute>& attributes) {
  bool bTwice = false;
  const Attribute* pAor = Single(attributes, "aor", &bTwice);
  const Attribute* pId = Single(attributes, "id", &bTwice);
  const Attribute* pState = Single(attributes, "state", &bTwice);
  EntryUnderWay way;
  if (pAor == nullptr || !OpenEntry(reader, *pAor, &way)) return;
  if (bTwice || pId == nullptr || pState == nullptr || !TakeId(&way, *pId) ||
      !TakeState(&way, *pState)) {
    RejectEntry(&way);
    return;
  }
  reader.pCurrent = PlaceEntry(reader, &way);
}

// ---- contact ---------------------------------------------------------------------

// One attribute of a contact; false drops the contact.
bool TakeContactAttribute(T_Qor_RegInfoContact* p, const Attribute& a, unsigned* pSeen) {
  static const char* const kStates[] = {"active", "terminated"};
  static const char* const kEvents[] = {"registered",   "created",   "refreshed",
                                        "expired",      "rejected",  "unregistered",
                                        "probation",    "deactivated", "shortened"};
  static const char* const kNumbers[] = {"expires", "retry-after", "duration-registered", "cseq"};
  T_Qor_UInt32* const apNumbers[] = {&p->uiExpires, &p->uiRetryAfter, &p->uiDurationRegistered,
                                     &p->uiCseq};
  enum : unsigned { kState = 1, kEvent = 2, kId = 4 };
  if (Is(a.name, "state")) {
    if ((*pSeen & kState) != 0 || (p->eState = IndexOf(a.value, kStates)) < 0) return false;
    *pSeen |= kState;
  } else if (Is(a.name, "event")) {
    if ((*pSeen & kEvent) != 0 || (p->eEvent = IndexOf(a.value, kEvents)) < 0) return false;
    *pSeen |= kEvent;
  } else if (Is(a.name, "id")) {
    if ((*pSeen & kId) != 0 || a.value.empty()) return false;
    *pSeen |= kId;
    return Qor_IsSuccess(Qor_StringCreateCopy(a.hValue, &p->hId));
  } else if (const T_Qor_Int32 number = IndexOf(a.name, kNumbers); number >= 0) {
    return ReadNumber(a.value, apNumbers[number]);
  } else if (Is(a.name, "callid") || Is(a.name, "q")) {
    T_Qor_HString* phText = Is(a.name, "q") ? &p->hQ : &p->hCallId;
    Qor_StringDestroy(phText);
    return Qor_IsSuccess(Qor_StringCreateCopy(a.hValue, phText));
  }
  return true;
}

bool ContactIsComplete(const T_Qor_RegInfoContact* p, unsigned seen) {
  if (seen != 7) return false;
  if (p->eEvent == e_Qor_RegInfoEvent_Shortened && p->uiExpires == kQorRegInfoAbsent) return false;
  return p->eEvent != e_Qor_RegInfoEvent_Probation || p->uiRetryAfter != kQorRegInfoAbsent;
}

void ReadContact(Reader& reader, const std::vector<Attribute>& attributes) {
  T_Qor_RegInfoRegistration* pEntry = reader.pCurrent;
  if (pEntry == nullptr || pEntry->eMark != e_Qor_RegInfoMark_Read) return;
  pEntry->eMark = e_Qor_RegInfoMark_ContactOpen;
  T_Qor_RegInfoContact* pContact = nullptr;
  bool bTaken = Qor_IsSuccess(Qor_RegProviderCreateRegInfoContact(&pContact));
  unsigned seen = 0;
  for (size_t i = 0; bTaken && i < attributes.size(); ++i)
    bTaken = TakeContactAttribute(pContact, attributes[i], &seen);
  bTaken = bTaken && ContactIsComplete(pContact, seen) &&
           Qor_IsSuccess(Qor_VectorAddItem(pEntry->hContacts, pContact));
  if (bTaken) return;
  Qor_RegProviderFreeRegInfoContact(&pContact);
  pEntry->eMark = e_Qor_RegInfoMark_Dropped;
}

void DropLastContact(T_Qor_RegInfoRegistration* pEntry) {
  T_Qor_VectorItem item = nullptr;
  if (Qor_IsSuccess(Qor_VectorGetLastItem(pEntry->hContacts, &item))) {
    Qor_VectorRemoveLast(pEntry->hContacts);
    auto* pContact = static_cast<T_Qor_RegInfoContact*>(item);
    Qor_RegProviderFreeRegInfoContact(&pContact);
  }
  pEntry->eMark = e_Qor_RegInfoMark_Dropped;
}

// A repeated own contact updates the one kept for its id, which keeps its URI.
void MergeInto(T_Qor_RegInfoContact* pOld, T_Qor_RegInfoContact* pNew) {
  pOld->eEvent = pNew->eEvent;
  pOld->eState = pNew->eState;
  T_Qor_UInt32* const apOld[] = {&pOld->uiCseq, &pOld->uiDurationRegistered, &pOld->uiExpires,
                                 &pOld->uiRetryAfter};
  const T_Qor_UInt32 aNew[] = {pNew->uiCseq, pNew->uiDurationRegistered, pNew->uiExpires,
                               pNew->uiRetryAfter};
  for (size_t i = 0; i < 4; ++i)
    if (aNew[i] != kQorRegInfoAbsent) *apOld[i] = aNew[i];
  for (T_Qor_HString* ph : {&pNew->hQ, &pNew->hCallId}) {
    if (*ph == nullptr) continue;
    T_Qor_HString* phOld = ph == &pNew->hQ ? &pOld->hQ : &pOld->hCallId;
    Qor_StringDestroy(phOld);
    *phOld = *ph;
    *ph = nullptr;
  }
}

// The contact just read names the terminal's own Contact.
void TakeOwnContact(T_Qor_RegInfoRegistration* pEntry, T_Qor_HString hUri) {
  pEntry->eMark = e_Qor_RegInfoMark_OwnNamed;
  T_Qor_VectorItem item = nullptr;
  if (Qor_IsFailure(Qor_VectorGetLastItem(pEntry->hContacts, &item))) return;
  auto* pNew = static_cast<T_Qor_RegInfoContact*>(item);
  T_Qor_RegInfoContact* pMatch = nullptr;
  Qor_RegProviderFindRegInfoContact(pEntry, pNew->hId, &pMatch);
  if (pMatch != pNew && pMatch != nullptr) {
    MergeInto(pMatch, pNew);
    Qor_VectorRemoveLast(pEntry->hContacts);
    Qor_RegProviderFreeRegInfoContact(&pNew);
  } else if (CountOf(pEntry->hContacts) == 1) {
    Qor_StringDestroy(&pNew->hUri);
    if (Qor_IsFailure(Qor_StringCreateCopy(hUri, &pNew->hUri))) DropLastContact(pEntry);
  } else {
    // A second own contact under a new id while the earlier one is kept.
    DropLastContact(pEntry);
  }
}

void ReadContactUri(Reader& reader, const std::string& raw) {
  T_Qor_RegInfoRegistration* pEntry = reader.pCurrent;
  if (pEntry == nullptr || pEntry->eMark != e_Qor_RegInfoMark_ContactOpen) return;
  const size_t first = raw.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return;  // whitespace between the child elements
  const std::string text = raw.substr(first, raw.find_last_not_of(" \t\r\n") - first + 1);
  T_Qor_HString hText = nullptr;
  if (Qor_IsFailure(QorRegMakeText(text, &hText))) return;
  T_Qor_Bool bOwn = 0;
  T_Qor_HSipUri hUri = nullptr;
  if (reader.hOwn != nullptr && Qor_IsSuccess(Qor_SipUriParse(&hUri, hText)) &&
      Qor_IsSuccess(Qor_SipUriValidate(hUri)))
    Qor_SipUriCompare(hUri, reader.hOwn, &bOwn);
  Qor_SipUriDestroy(&hUri);
  if (bOwn != 0)
    TakeOwnContact(pEntry, hText);
  else if (text.find("sip") != std::string::npos || text.find("tel") != std::string::npos)
    DropLastContact(pEntry);  // another device's contact
  Qor_StringDestroy(&hText);
}

// The contact element ends: the next one of the registration is read. A
// contact whose URI never came is nobody's: it is not kept.
void EndContact(T_Qor_RegInfoRegistration* pEntry) {
  if (pEntry == nullptr) return;
  if (pEntry->eMark == e_Qor_RegInfoMark_ContactOpen) DropLastContact(pEntry);
  if (pEntry->eMark == e_Qor_RegInfoMark_Dropped) pEntry->eMark = e_Qor_RegInfoMark_Read;
}

// The registration element ends, or another one opens inside it: its
// entry takes no further contacts.
void EndEntry(Reader& reader) {
  EndContact(reader.pCurrent);
  reader.pCurrent = nullptr;
}

// ---- handlers --------------------------------------------------------------------

Reader& ReaderOf(T_Qor_XmlParser hParser) { return *static_cast<Reader*>(hParser->m_pUserData); }

void Qor_RegProviderRegInfoStartElement(T_Qor_XmlParser hParser, T_Qor_HString hName,
                                        T_Qor_HString* phPairs, T_Qor_UInt16 uiCount) {
  Reader& reader = ReaderOf(hParser);
  const bool bRoot = reader.uiDepth++ == 0;
  if (uiCount == 0) return;
  const std::string name = QorRegText(hName);
  const std::vector<Attribute> attributes = Attributes(phPairs, uiCount);
  // Only the document element is the document: a nested one changes nothing.
  if (Is(name, "reginfo") && bRoot && reader.pRead->bAccepted == 0)
    reader.pRead->bAccepted = TakeDocument(reader, attributes) ? 1 : 0;
  else if (Is(name, "registration") && reader.pRead->bAccepted == 1) {
    EndEntry(reader);
    ReadRegistration(reader, attributes);
  }
  else if (Is(name, "contact"))
    ReadContact(reader, attributes);
}

void Qor_RegProviderRegInfoEndElement(T_Qor_XmlParser hParser, T_Qor_HString hName) {
  Reader& reader = ReaderOf(hParser);
  --reader.uiDepth;
  const std::string name = QorRegText(hName);
  if (Is(name, "registration")) {
    EndEntry(reader);
  } else if (Is(name, "contact") && reader.pRead->bAccepted != 0) {
    EndContact(reader.pCurrent);
  }
}

void Qor_RegProviderRegInfoCharacters(T_Qor_XmlParser hParser, T_Qor_HString hText) {
  ReadContactUri(ReaderOf(hParser), QorRegText(hText));
}

}  // namespace

T_Qor_Status Qor_RegProviderReadRegInfo(T_Qor_RegInfoRead* pRead, const void* pBytes,
                                        T_Qor_UInt32 uiLength) {
  if (pRead == nullptr || pRead->pInfo == nullptr || pBytes == nullptr)
    return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  T_Qor_XmlParser hParser = nullptr;
  T_Qor_Status status = Qor_XmlParserCreate(&hParser);
  if (Qor_IsFailure(status)) return QOR_REG_FAIL(status);
  Reader reader{pRead};
  if (pRead->hOwnContact != nullptr &&
      (Qor_IsFailure(Qor_SipUriParse(&reader.hOwn, pRead->hOwnContact)) ||
       Qor_IsFailure(Qor_SipUriValidate(reader.hOwn))))
    Qor_SipUriDestroy(&reader.hOwn);
  hParser->m_fpStartElement = Qor_RegProviderRegInfoStartElement;
  hParser->m_fpEndElement = Qor_RegProviderRegInfoEndElement;
  hParser->m_fpCharacterData = Qor_RegProviderRegInfoCharacters;
  hParser->m_pUserData = &reader;
  status = Qor_XmlParserParse(hParser, pBytes, uiLength);
  Qor_XmlParserDestroy(&hParser);
  Qor_SipUriDestroy(&reader.hOwn);
  return Qor_IsFailure(status) ? QOR_REG_FAIL(status) : status;
}
