// Header instances of a kit message: found by kit header id or by name and
// 1-based occurrence, added, replaced and removed on osip's lists.
#include <strings.h>
#include <cstring>

#include "ifx_sip_message_private.h"

using ifx_sip::HeaderRow;
using ifx_sip::OsipSlot;

namespace {

// A slot names a header's member by its byte offset inside osip_message_t. At that offset stands a
// list for repeatable headers and a bare pointer for single ones, so bSingle has to be tested
// before choosing between this and SingleOf.
osip_list_t* ListOf(osip_message_t* pOsip, const OsipSlot& slot) {
  return reinterpret_cast<osip_list_t*>(reinterpret_cast<char*>(pOsip) + slot.uiOffset);
}
// Gives the address of the pointer member, not its value, so callers can empty or refill the slot.
// A null there means the header is absent.
void** SingleOf(osip_message_t* pOsip, const OsipSlot& slot) {
  return reinterpret_cast<void**>(reinterpret_cast<char*>(pOsip) + slot.uiOffset);
}

// A header line must stay one line: no CR, LF or NUL may reach the wire.
bool IsOneLine(const char* pcText) {
  return pcText != nullptr && strpbrk(pcText, "\r\n") == nullptr;
}

// Walks the generic headers whose name is pcName; uiOccurrence 0 counts them.
osip_header_t* FindGeneric(osip_message_t* pOsip, const char* pcName, uint32_t uiOccurrence,
                           uint32_t* puiCount, int* piPos) {
  // The counter goes up before it is compared, so occurrence 0 never matches and the walk reaches
  // the end. With X-A, X-B, x-a in the list, occurrence 2 of X-A is the third entry and *piPos
  // becomes 2, a position among all generic headers.
  uint32_t uiSeen = 0;
  osip_list_iterator_t it;  // one walk; a get by index starts from the head each time
  int i = 0;
  for (auto* pHeader = static_cast<osip_header_t*>(osip_list_get_first(&pOsip->headers, &it));
       osip_list_iterator_has_elem(it);
       pHeader = static_cast<osip_header_t*>(osip_list_get_next(&it)), ++i) {
    if (pHeader->hname == nullptr || strcasecmp(pHeader->hname, pcName) != 0) continue;
    if (++uiSeen == uiOccurrence) {
      if (piPos != nullptr) *piPos = i;
      return pHeader;
    }
  }
  // The count is written only when the walk ends without a hit; a caller that wants the total
  // passes occurrence 0.
  if (puiCount != nullptr) *puiCount = uiSeen;
  return nullptr;
}

void* FindInSlot(osip_message_t* pOsip, const OsipSlot& slot, uint32_t uiOccurrence) {
  if (slot.bSingle) return uiOccurrence == 1 ? *SingleOf(pOsip, slot) : nullptr;
  // Occurrences are 1-based and osip's list is 0-based; occurrence 0 is refused by
  // IFX_SIP_GetHeader before it gets here.
  return osip_list_get(ListOf(pOsip, slot), static_cast<int>(uiOccurrence) - 1);
}

int PositionInList(osip_list_t* pList, const void* pItem) {
  // Compares addresses, not text, so two headers with equal values stay distinct and -1 means the
  // record is not in this list.
  for (int i = 0; !osip_list_eol(pList, i); ++i) {
    if (osip_list_get(pList, i) == pItem) return i;
  }
  return -1;
}

// osip parses the value into its own record for the headers it structures.
void* AddToSlot(osip_message_t* pOsip, const HeaderRow& row, const char* pcValue) {
  const OsipSlot& slot = *row.pSlot;
  // An occupied single slot is refused rather than overwritten, which is why ReplaceInSlot empties
  // it first.
  if (slot.bSingle && *SingleOf(pOsip, slot) != nullptr) return nullptr;
  osip_list_t* pList = slot.bSingle ? nullptr : ListOf(pOsip, slot);
  int iBefore = slot.bSingle ? 0 : osip_list_size(pList);
  if (slot.fnAdd(pOsip, pcValue) != 0) return nullptr;
  if (slot.bSingle) return *SingleOf(pOsip, slot);
  // A 0 from fnAdd is not enough: the list must have grown by exactly one. Going from 2 records to
  // 3, the new one is at index 2, the old size.
  return osip_list_size(pList) == iBefore + 1 ? osip_list_get(pList, iBefore) : nullptr;
}

// A new record in place of the old one, at the old one's position.
void* ReplaceInSlot(osip_message_t* pOsip, const HeaderRow& row, void* pOld, const char* pcValue) {
  const OsipSlot& slot = *row.pSlot;
  // The slot is emptied before the add because AddToSlot fails on an occupied one; pOld keeps the
  // old record alive meanwhile.
  if (slot.bSingle) {
    *SingleOf(pOsip, slot) = nullptr;
    void* pNew = AddToSlot(pOsip, row, pcValue);
    if (pNew == nullptr) {
      // Whatever the failed add left in the slot is released before the old record goes back, so
      // the message keeps its former header.
      slot.fnFree(*SingleOf(pOsip, slot));
      *SingleOf(pOsip, slot) = pOld;
      return nullptr;
    }
    slot.fnFree(pOld);
    return pNew;
  }
  osip_list_t* pList = ListOf(pOsip, slot);
  // The position is looked up before anything is added, so a record that is not in the list fails
  // with the message unchanged.
  int iPos = PositionInList(pList, pOld);
  if (iPos < 0) return nullptr;
  void* pNew = AddToSlot(pOsip, row, pcValue);
  if (pNew == nullptr) return nullptr;
  // The new record was appended at the tail. Taking it off first leaves iPos valid: replacing b in
  // a,b,c goes a,b,c,n, then a,b,c, then a,c, then a,n,c. osip_list_remove only unlinks, so the
  // records survive these steps.
  osip_list_remove(pList, osip_list_size(pList) - 1);
  osip_list_remove(pList, iPos);
  osip_list_add(pList, pNew, iPos);
  slot.fnFree(pOld);
  return pNew;
}

// An instance of a list header holds one element: a comma outside quotes
// and brackets would make osip keep the first element and drop the rest,
// or the next reader count two where the kit counted one.
bool IsOneElement(const HeaderRow& row, const char* pcValue) {
  // Headers kept as generic text are checked too when their row says bList. Two addresses parted
  // by a bare comma are refused, while a comma inside a quoted display name passes.
  bool bList = row.bList || (row.pSlot != nullptr && !row.pSlot->bSingle);
  return !bList || ifx_sip::CutOutside(pcValue, ',').size() == 1;
}

}  // namespace

namespace ifx_sip {

osip_header_t* AddGenericHeader(osip_message_t* pOsip, const char* pcName, std::string_view value) {
  osip_header_t* pHeader = nullptr;
  if (osip_header_init(&pHeader) != 0) return nullptr;
  pHeader->hname = osip_strdup(pcName);
  // A string_view need not end in NUL, so the value is copied by length and terminated here.
  // osip's allocator is used because osip_header_free releases the record later.
  pHeader->hvalue = static_cast<char*>(osip_malloc(value.size() + 1));
  if (pHeader->hvalue != nullptr) {
    std::memcpy(pHeader->hvalue, value.data(), value.size());
    pHeader->hvalue[value.size()] = '\0';
  }
  // One test covers both allocations and the list insertion. Until the insertion succeeds the
  // record belongs to this function; afterwards the message owns it.
  if (pHeader->hname == nullptr || pHeader->hvalue == nullptr ||
      osip_list_add(&pOsip->headers, pHeader, -1) < 0) {
    osip_header_free(pHeader);
    return nullptr;
  }
  return pHeader;
}

bool HeaderTextOf(const x_IFX_SIP_Header* pHdr, std::string* psText) {
  if (pHdr == nullptr || pHdr->pItem == nullptr) return false;
  const HeaderRow* pRow = HeaderRowOf(pHdr->iId);
  // The id decides what pItem points to: osip_header_t when there is no row or slot, otherwise the
  // slot's own osip record. A handle with the wrong id would be cast to the wrong type.
  if (pRow == nullptr || pRow->pSlot == nullptr) {
    const char* pcValue = static_cast<const osip_header_t*>(pHdr->pItem)->hvalue;
    *psText = FromOsipText(pcValue == nullptr ? "" : pcValue);
    return true;
  }
  char* pcText = nullptr;
  if (pRow->pSlot->fnToStr(pHdr->pItem, &pcText) != 0 || pcText == nullptr) return false;
  *psText = FromOsipText(pcText);
  // osip wrote the text into a buffer of its own, which must be released once copied.
  osip_free(pcText);
  return true;
}

bool UriText(const osip_uri_t* pUri, std::string* psText) {
  char* pcUri = nullptr;
  if (pUri == nullptr || osip_uri_to_str(pUri, &pcUri) != 0) return false;
  *psText = FromOsipText(pcUri);
  osip_free(pcUri);
  return true;
}

std::string HeaderText(const x_IFX_SIP_Header* pHdr) {
  std::string sText;
  // A failure and an empty value both come back as an empty string; HeaderTextOf tells them apart.
  return HeaderTextOf(pHdr, &sText) ? sText : std::string();
}

}  // namespace ifx_sip

uint32_t IFX_SIP_HeaderCount(const x_IFX_SIP_Message* pMsg, int32_t iId) {
  const HeaderRow* pRow = ifx_sip::HeaderRowOf(iId);
  if (pMsg == nullptr || pRow == nullptr) return 0;
  if (pRow->pSlot == nullptr) {
    uint32_t uiCount = 0;
    // Occurrence 0 makes FindGeneric count instead of find.
    FindGeneric(pMsg->pOsip, pRow->pcName, 0, &uiCount, nullptr);
    return uiCount;
  }
  if (pRow->pSlot->bSingle) return *SingleOf(pMsg->pOsip, *pRow->pSlot) != nullptr ? 1 : 0;
  return static_cast<uint32_t>(osip_list_size(ListOf(pMsg->pOsip, *pRow->pSlot)));
}

int IFX_SIP_GetHeader(const x_IFX_SIP_Message* pMsg, int32_t iId, uint32_t uiOccurrence,
                      x_IFX_SIP_Header* pHdr) {
  const HeaderRow* pRow = ifx_sip::HeaderRowOf(iId);
  if (pMsg == nullptr || pRow == nullptr || pHdr == nullptr || uiOccurrence == 0) return -1;
  void* pItem = pRow->pSlot == nullptr
                    ? FindGeneric(pMsg->pOsip, pRow->pcName, uiOccurrence, nullptr, nullptr)
                    : FindInSlot(pMsg->pOsip, *pRow->pSlot, uiOccurrence);
  // The handle only borrows the record, which stays owned by the message. It also carries the
  // message pointer without const, since IFX_SIP_HdrSetValue writes through it.
  if (pItem == nullptr) return -1;
  *pHdr = {iId, pItem, const_cast<x_IFX_SIP_Message*>(pMsg)};
  return 0;
}

int IFX_SIP_AddHeader(x_IFX_SIP_Message* pMsg, int32_t iId, const char* pcValue,
                      x_IFX_SIP_Header* pHdr) {
  const HeaderRow* pRow = ifx_sip::HeaderRowOf(iId);
  // Both checks run on the caller's text before the message is touched, so a refused value changes
  // nothing.
  if (pMsg == nullptr || pRow == nullptr || !IsOneLine(pcValue) || !IsOneElement(*pRow, pcValue))
    return -1;
  const std::string sValue = ifx_sip::ToOsipText(pcValue);
  void* pItem = pRow->pSlot == nullptr
                    ? ifx_sip::AddGenericHeader(pMsg->pOsip, pRow->pcName, sValue)
                    : AddToSlot(pMsg->pOsip, *pRow, sValue.c_str());
  if (pItem == nullptr) return -1;
  // osip keeps the message's serialised text; without this mark the next write-out could send the
  // text from before the change.
  osip_message_force_update(pMsg->pOsip);
  if (pHdr != nullptr) *pHdr = {iId, pItem, pMsg};
  return 0;
}

int IFX_SIP_RemoveHeader(x_IFX_SIP_Message* pMsg, const x_IFX_SIP_Header* pHdr) {
  if (pMsg == nullptr || pHdr == nullptr || pHdr->pItem == nullptr) return -1;
  const HeaderRow* pRow = ifx_sip::HeaderRowOf(pHdr->iId);
  if (pRow != nullptr && pRow->pSlot != nullptr && pRow->pSlot->bSingle) {
    void** ppItem = SingleOf(pMsg->pOsip, *pRow->pSlot);
    // A handle whose record is no longer the one in the slot is refused before anything is freed.
    if (*ppItem != pHdr->pItem) return -1;
    *ppItem = nullptr;
  } else {
    osip_list_t* pList = pRow != nullptr && pRow->pSlot != nullptr
                             ? ListOf(pMsg->pOsip, *pRow->pSlot)
                             : &pMsg->pOsip->headers;
    int iPos = PositionInList(pList, pHdr->pItem);
    if (iPos < 0) return -1;
    // This only unlinks the record; the matching free function below releases it. The caller's
    // handle still holds the old address afterwards and must not be used again.
    osip_list_remove(pList, iPos);
  }
  if (pRow != nullptr && pRow->pSlot != nullptr) {
    pRow->pSlot->fnFree(pHdr->pItem);
  } else {
    osip_header_free(static_cast<osip_header_t*>(pHdr->pItem));
  }
  osip_message_force_update(pMsg->pOsip);
  return 0;
}

int IFX_SIP_GetHeaderByName(const x_IFX_SIP_Message* pMsg, const char* pcName,
                            uint32_t uiOccurrence, x_IFX_SIP_Header* pHdr) {
  int32_t iId = IFX_SIP_HeaderIdByName(pcName);
  // A name with a kit id must go through its row, because a header with a slot is not in the
  // generic list that FindGeneric walks.
  if (iId != IFX_SIP_HDR_GENERIC) return IFX_SIP_GetHeader(pMsg, iId, uiOccurrence, pHdr);
  if (pMsg == nullptr || pHdr == nullptr || pcName == nullptr || uiOccurrence == 0) return -1;
  osip_header_t* pHeader = FindGeneric(pMsg->pOsip, pcName, uiOccurrence, nullptr, nullptr);
  if (pHeader == nullptr) return -1;
  *pHdr = {IFX_SIP_HDR_GENERIC, pHeader, const_cast<x_IFX_SIP_Message*>(pMsg)};
  return 0;
}

int IFX_SIP_AddHeaderByName(x_IFX_SIP_Message* pMsg, const char* pcName, const char* pcValue,
                            x_IFX_SIP_Header* pHdr) {
  int32_t iId = IFX_SIP_HeaderIdByName(pcName);
  if (iId != IFX_SIP_HDR_GENERIC) return IFX_SIP_AddHeader(pMsg, iId, pcValue, pHdr);
  // An unknown name is written out as given, so it must be a token. No row says whether it is a
  // list header, so commas in the value are accepted.
  if (pMsg == nullptr || !ifx_sip::IsToken(pcName) || !IsOneLine(pcValue)) return -1;
  osip_header_t* pHeader =
      ifx_sip::AddGenericHeader(pMsg->pOsip, pcName, ifx_sip::ToOsipText(pcValue));
  if (pHeader == nullptr) return -1;
  osip_message_force_update(pMsg->pOsip);
  if (pHdr != nullptr) *pHdr = {IFX_SIP_HDR_GENERIC, pHeader, pMsg};
  return 0;
}

int IFX_SIP_HdrGetValue(const x_IFX_SIP_Header* pHdr, char* pcBuf, uint32_t uiSize) {
  std::string sText;
  return ifx_sip::HeaderTextOf(pHdr, &sText) ? ifx_sip::CopyOut(sText, pcBuf, uiSize) : -1;
}

uint32_t IFX_SIP_HdrValueSize(const x_IFX_SIP_Header* pHdr) {
  std::string sText;
  // The size includes the closing NUL: "abc" gives 4 and an empty value 1, so 0 can only mean
  // failure.
  return ifx_sip::HeaderTextOf(pHdr, &sText) ? static_cast<uint32_t>(sText.size() + 1) : 0;
}

int IFX_SIP_HdrSetValue(x_IFX_SIP_Header* pHdr, const char* pcValue) {
  if (pHdr == nullptr || pHdr->pItem == nullptr || pHdr->pMsg == nullptr || !IsOneLine(pcValue))
    return -1;
  const HeaderRow* pRow = ifx_sip::HeaderRowOf(pHdr->iId);
  if (pRow != nullptr && !IsOneElement(*pRow, pcValue)) return -1;
  const std::string sValue = ifx_sip::ToOsipText(pcValue);
  if (pRow == nullptr || pRow->pSlot == nullptr) {
    auto* pHeader = static_cast<osip_header_t*>(pHdr->pItem);
    // The copy is made before the old value is freed, so a failed allocation leaves the header
    // intact. The record itself stays, and so does the handle's pItem.
    char* pcCopy = osip_strdup(sValue.c_str());
    if (pcCopy == nullptr) return -1;
    osip_free(pHeader->hvalue);
    pHeader->hvalue = pcCopy;
  } else {
    void* pNew = ReplaceInSlot(pHdr->pMsg->pOsip, *pRow, pHdr->pItem, sValue.c_str());
    if (pNew == nullptr) return -1;
    // The old record has been freed, so this handle moves to the new one; other copies of the
    // handle still hold the old address.
    pHdr->pItem = pNew;
  }
  osip_message_force_update(pHdr->pMsg->pOsip);
  return 0;
}
