// Kit messages on libosip2: life cycle, wire parsing and writing, the start
// line and the raw body.
#include <cctype>
#include <cstring>
#include <new>
#include <strings.h>

#include "ifx_sip_message_private.h"

using ifx_sip::CopyOut;

namespace {

constexpr std::string_view kCrlf = "\r\n";

// Header lines hold no control characters but HTAB, and end in CRLF or LF.
bool IsHeaderText(std::string_view block) {
  for (size_t i = 0; i < block.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(block[i]);
    if (c == '\r' && (i + 1 >= block.size() || block[i + 1] != '\n')) return false;
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f) return false;
  }
  return true;
}

bool IsFoldedLine(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// Cuts the next line, with its line end, off the header block.
std::string_view NextLine(std::string_view* pBlock) {
  size_t end = pBlock->find('\n');
  std::string_view line = pBlock->substr(0, end == std::string_view::npos ? pBlock->size() : end + 1);
  pBlock->remove_prefix(line.size());
  return line;
}

// Header lines the kit takes out before osip sees the block: those the kit
// keeps by name (see the header table).
struct SetAside {
  int32_t iId;
  std::string sValue;
};

int32_t SetAsideId(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return -1;
  int32_t iId = ifx_sip::HeaderIdOf(ifx_sip::Trim(line.substr(0, colon)));
  const ifx_sip::HeaderRow* pRow = ifx_sip::HeaderRowOf(iId);
  return pRow != nullptr && pRow->pSlot == nullptr ? iId : -1;
}

void TakeOutLines(std::string_view block, std::string* psHeaders, std::vector<SetAside>* pAside) {
  bool bInAside = false;
  while (!block.empty()) {
    std::string_view line = NextLine(&block);
    if (bInAside && IsFoldedLine(line)) {
      pAside->back().sValue.append(" ").append(ifx_sip::Trim(ifx_sip::TrimLineEnd(line)));
      continue;
    }
    int32_t iId = SetAsideId(line);
    bInAside = iId >= 0;
    if (!bInAside) {
      psHeaders->append(line);
      continue;
    }
    std::string_view value = ifx_sip::TrimLineEnd(line.substr(line.find(':') + 1));
    pAside->push_back({iId, std::string(ifx_sip::Trim(value))});
  }
}

bool PutBack(osip_message_t* pOsip, const std::vector<SetAside>& aside) {
  for (const SetAside& item : aside) {
    if (ifx_sip::AddGenericHeader(pOsip, IFX_SIP_HeaderName(item.iId), item.sValue.c_str()) == nullptr) return false;
  }
  return true;
}

// At most one Content-Type, naming a type and a subtype.
bool ContentTypeIsSound(const x_IFX_SIP_Message* pMsg) {
  uint32_t uiCount = IFX_SIP_HeaderCount(pMsg, IFX_SIP_HDR_CONTENT_TYPE);
  if (uiCount == 0) return true;
  x_IFX_SIP_Header hdr;
  char acType[128], acSubtype[128];
  return uiCount == 1 && IFX_SIP_GetHeader(pMsg, IFX_SIP_HDR_CONTENT_TYPE, 1, &hdr) == 0 &&
         IFX_SIP_HdrGetMediaType(&hdr, acType, sizeof acType, acSubtype, sizeof acSubtype) == 0 &&
         ifx_sip::IsToken(acType) && ifx_sip::IsToken(acSubtype);
}

// Header names the kit knows go by their canonical spelling (compact forms
// included), and list headers hold one element an instance; other names
// stay as they came, and a name that is no token refuses the message.
bool NormaliseGenericHeaders(osip_message_t* pOsip) {
  for (int i = 0; !osip_list_eol(&pOsip->headers, i); ++i) {
    auto* pHeader = static_cast<osip_header_t*>(osip_list_get(&pOsip->headers, i));
    if (!ifx_sip::IsToken(pHeader->hname)) return false;  // osip takes any text before ":"
    const ifx_sip::HeaderRow* pRow = ifx_sip::HeaderRowOf(IFX_SIP_HeaderIdByName(pHeader->hname));
    if (pRow == nullptr) continue;
    char* pcCopy = osip_strdup(pRow->pcName);
    if (pcCopy == nullptr) return false;
    osip_free(pHeader->hname);
    pHeader->hname = pcCopy;
    if (!pRow->bList || pHeader->hvalue == nullptr) continue;
    std::vector<std::string_view> elements = ifx_sip::CutOutside(pHeader->hvalue, ',');
    if (elements.size() < 2) continue;
    std::vector<std::string> values(elements.begin(), elements.end());
    for (size_t k = 0; k < values.size(); ++k) {
      std::string value(ifx_sip::Trim(values[k]));
      osip_header_t* pPart = k == 0 ? pHeader : nullptr;
      if (pPart == nullptr && (osip_header_init(&pPart) != 0 || (pPart->hname = osip_strdup(pRow->pcName)) == nullptr ||
                               osip_list_add(&pOsip->headers, pPart, i + static_cast<int>(k)) < 0)) {
        osip_header_free(pPart);
        return false;
      }
      osip_free(pPart->hvalue);
      pPart->hvalue = osip_strdup(value.c_str());
      if (pPart->hvalue == nullptr) return false;
    }
    i += static_cast<int>(values.size()) - 1;
  }
  return true;
}

bool IsHostText(const char* pcHost) {
  if (pcHost == nullptr || *pcHost == '\0') return false;
  for (const char* p = pcHost; *p != '\0'; ++p) {
    if (!isalnum(static_cast<unsigned char>(*p)) && strchr(".-:[]_", *p) == nullptr) return false;
  }
  return true;
}

std::string UriText(const osip_uri_t* pUri) {
  char* pcText = nullptr;
  if (osip_uri_to_str(pUri, &pcText) != 0 || pcText == nullptr) return std::string();
  std::string sText(pcText);
  osip_free(pcText);
  return sText;
}

// osip takes some URIs loosely (control characters, empty hosts) and then
// writes a text it cannot read again; the kit only takes a URI whose
// written form reads back to itself.
bool UriWritesBack(const osip_uri_t* pUri) {
  std::string sWritten = UriText(pUri);
  osip_uri_t* pAgain = nullptr;
  if (sWritten.empty() || osip_uri_init(&pAgain) != 0) return false;
  bool bSame = osip_uri_parse(pAgain, sWritten.c_str()) == 0 && UriText(pAgain) == sWritten;
  osip_uri_free(pAgain);
  return bSame;
}

// The same for whole records: osip has been seen to grow a parameter list
// at every round, and to keep Via parameters it cannot read again.
template <typename T, int (*Init)(T**), int (*Parse)(T*, const char*), int (*ToStr)(const T*, char**),
          void (*Free)(T*)>
bool RecordWritesBack(const T* pRecord) {
  char* pcFirst = nullptr;
  if (ToStr(pRecord, &pcFirst) != 0 || pcFirst == nullptr) return false;
  T* pAgain = nullptr;
  char* pcSecond = nullptr;
  bool bSame = Init(&pAgain) == 0 && Parse(pAgain, pcFirst) == 0 && ToStr(pAgain, &pcSecond) == 0 &&
               pcSecond != nullptr && strcmp(pcFirst, pcSecond) == 0;
  osip_free(pcFirst);
  osip_free(pcSecond);
  if (pAgain != nullptr) Free(pAgain);
  return bSame;
}

// The header lines of one kit id as they came, folded lines joined, the
// start line skipped.
std::vector<std::string> RawValuesOf(std::string_view block, int32_t iId) {
  std::vector<std::string> values;
  bool bInside = false, bStartLine = true;
  while (!block.empty()) {
    std::string_view line = NextLine(&block);
    std::string_view text = ifx_sip::TrimLineEnd(line);
    if (bInside && IsFoldedLine(line)) {
      values.back().append(" ").append(ifx_sip::Trim(text));
      continue;
    }
    size_t colon = text.find(':');
    bInside = !bStartLine && colon != std::string_view::npos &&
              ifx_sip::HeaderIdOf(ifx_sip::Trim(text.substr(0, colon))) == iId;
    bStartLine = false;
    if (bInside) values.emplace_back(text.substr(colon + 1));
  }
  return values;
}

// Cuts the next "/"-ended part off a sent-protocol; the slash may have
// white space around it.
bool TakeProtocolPart(std::string_view* pText, std::string* psPart) {
  size_t uiSlash = pText->find('/');
  if (uiSlash == std::string_view::npos) return false;
  psPart->assign(ifx_sip::Trim(pText->substr(0, uiSlash)));
  *pText = ifx_sip::Trim(pText->substr(uiSlash + 1));
  return ifx_sip::IsToken(psPart->c_str());
}

// sent-by as osip holds it, the way it stands on the wire.
std::string SentByText(const osip_via_t* pVia) {
  std::string sHost(pVia->host == nullptr ? "" : pVia->host);
  if (sHost.find(':') != std::string::npos) sHost = "[" + sHost + "]";
  return pVia->port == nullptr ? sHost : sHost + ":" + pVia->port;
}

// name/version/transport, three tokens, then white space and the sent-by,
// which osip must have read whole. osip keeps no protocol name and takes
// almost anything before the version, then writes its own "SIP/"; it
// also skips text after the host unread: what it read loosely would not
// read back.
bool ViaElementIsSound(std::string_view element, const osip_via_t* pVia) {
  std::string sPart;
  element = ifx_sip::Trim(element);
  if (!TakeProtocolPart(&element, &sPart) || !TakeProtocolPart(&element, &sPart)) return false;
  size_t uiGap = element.find_first_of(" \t");
  if (uiGap == std::string_view::npos) return false;
  sPart.assign(element.substr(0, uiGap));
  if (!ifx_sip::IsToken(sPart.c_str())) return false;
  std::string_view sentBy = element.substr(uiGap, element.find_first_of(";(") - uiGap);
  std::string sSentBy;
  for (char c : sentBy) {
    if (c != ' ' && c != '\t') sSentBy.push_back(c);
  }
  return !sSentBy.empty() && sSentBy == SentByText(pVia);
}

// Every Via element osip was given reads into one osip record, in order:
// where osip cut the list elsewhere, what it holds is not what came.
bool RawViasAreSound(std::string_view block, const osip_message_t* pOsip) {
  std::vector<std::string_view> elements;
  std::vector<std::string> values = RawValuesOf(block, IFX_SIP_HDR_VIA);
  for (const std::string& sValue : values) {
    for (std::string_view element : ifx_sip::CutOutside(sValue, ',')) elements.push_back(element);
  }
  if (static_cast<int>(elements.size()) != osip_list_size(&pOsip->vias)) return false;
  for (size_t i = 0; i < elements.size(); ++i) {
    auto* pVia = static_cast<const osip_via_t*>(osip_list_get(&pOsip->vias, static_cast<int>(i)));
    if (!ViaElementIsSound(elements[i], pVia)) return false;
  }
  return true;
}

// osip takes a Via it cannot cut into protocol, transport and sent-by, or
// whose parameters it cannot read again, and then writes something it
// cannot read back; such a message is refused.
bool ViasAreSound(const osip_message_t* pOsip) {
  for (int i = 0; !osip_list_eol(&pOsip->vias, i); ++i) {
    auto* pVia = static_cast<const osip_via_t*>(osip_list_get(&pOsip->vias, i));
    uint32_t uiPort = 0;
    if (!ifx_sip::IsToken(pVia->version) || !ifx_sip::IsToken(pVia->protocol) || !IsHostText(pVia->host)) return false;
    if (pVia->port != nullptr && (!ifx_sip::ParseDecimal(pVia->port, &uiPort) || uiPort > 65535)) return false;
    if (!RecordWritesBack<osip_via_t, osip_via_init, osip_via_parse, osip_via_to_str, osip_via_free>(pVia)) return false;
  }
  return true;
}

bool AddressWritesBack(const osip_from_t* pAddr) {
  return pAddr->url != nullptr && UriWritesBack(pAddr->url) &&
         RecordWritesBack<osip_from_t, osip_from_init, osip_from_parse, osip_from_to_str, osip_from_free>(pAddr);
}

bool AddressesWriteBack(const osip_list_t* pList) {
  for (int i = 0; !osip_list_eol(pList, i); ++i) {
    auto* pAddr = static_cast<const osip_from_t*>(osip_list_get(pList, i));
    if (pAddr->displayname == nullptr && pAddr->url == nullptr) continue;  // Contact "*"
    if (!AddressWritesBack(pAddr)) return false;
  }
  return true;
}

bool UrisAreSound(const osip_message_t* pOsip) {
  if (pOsip->req_uri != nullptr && !UriWritesBack(pOsip->req_uri)) return false;
  for (const osip_from_t* pAddr : {pOsip->from, pOsip->to}) {
    if (pAddr != nullptr && !AddressWritesBack(pAddr)) return false;
  }
  return AddressesWriteBack(&pOsip->contacts) && AddressesWriteBack(&pOsip->routes) &&
         AddressesWriteBack(&pOsip->record_routes);
}

bool BodyLength(const osip_message_t* pOsip, size_t uiAvailable, size_t* puiLen) {
  if (pOsip->content_length == nullptr || pOsip->content_length->value == nullptr) {
    *puiLen = uiAvailable;
    return true;
  }
  uint32_t uiDeclared = 0;
  if (!ifx_sip::ParseDecimal(ifx_sip::Trim(pOsip->content_length->value), &uiDeclared)) return false;
  *puiLen = uiDeclared;
  return uiDeclared <= uiAvailable;  // a cut message is refused, not filled up
}

// The kit speaks SIP/2.0 only. osip takes any text there (even "SIP/")
// and writes it back as it came, which it may then refuse; the version is
// case-insensitive on the wire and written in capitals.
bool VersionIsSound(osip_message_t* pOsip) {
  constexpr const char* kVersion = "SIP/2.0";
  if (pOsip->sip_version == nullptr || strcasecmp(pOsip->sip_version, kVersion) != 0) return false;
  memcpy(pOsip->sip_version, kVersion, strlen(kVersion));
  return true;
}

int DecodeInto(x_IFX_SIP_Message* pMsg, std::string_view wire) {
  size_t uiBlank = wire.find("\r\n\r\n");
  size_t uiBodyAt = uiBlank == std::string_view::npos ? uiBlank : uiBlank + 4;
  if (uiBlank == std::string_view::npos) {
    uiBlank = wire.find("\n\n");
    uiBodyAt = uiBlank == std::string_view::npos ? uiBlank : uiBlank + 2;
  }
  if (uiBlank == std::string_view::npos) return -1;
  std::string_view block = wire.substr(0, uiBlank + (wire[uiBlank] == '\r' ? 2 : 1));
  if (!IsHeaderText(block)) return -1;

  std::string sHeaders;
  std::vector<SetAside> aside;
  TakeOutLines(block, &sHeaders, &aside);
  sHeaders.append(kCrlf);
  if (osip_message_parse(pMsg->pOsip, sHeaders.data(), sHeaders.size()) != 0) return -1;
  if (pMsg->pOsip->sip_method == nullptr && pMsg->pOsip->status_code == 0) return -1;
  if (pMsg->pOsip->sip_method != nullptr && !ifx_sip::IsToken(pMsg->pOsip->sip_method)) return -1;
  if (!VersionIsSound(pMsg->pOsip)) return -1;
  if (!RawViasAreSound(sHeaders, pMsg->pOsip) || !ViasAreSound(pMsg->pOsip) || !UrisAreSound(pMsg->pOsip)) return -1;
  if (!PutBack(pMsg->pOsip, aside) || !NormaliseGenericHeaders(pMsg->pOsip)) return -1;
  if (!ContentTypeIsSound(pMsg)) return -1;

  size_t uiBodyLen = 0;
  if (!BodyLength(pMsg->pOsip, wire.size() - uiBodyAt, &uiBodyLen)) return -1;
  pMsg->sBody.assign(wire.substr(uiBodyAt, uiBodyLen));
  pMsg->bHasBody = uiBodyLen > 0;
  return 0;
}

// osip ends the header block with its own "Content-Length: 0" (the kit
// keeps no osip bodies); the kit writes the real, unpadded length instead.
void DropOsipLengthLine(std::string* psText) {
  constexpr std::string_view kTail = "\r\nContent-Length: 0\r\n\r\n";
  if (psText->size() >= kTail.size() &&
      std::string_view(*psText).substr(psText->size() - kTail.size()) == kTail) {
    psText->resize(psText->size() - kTail.size() + 2);
  } else if (psText->size() >= 2 && std::string_view(*psText).substr(psText->size() - 2) == kCrlf) {
    psText->resize(psText->size() - 2);  // the blank line; headers end in CRLF
  }
}

// The start line and the headers osip structures, written by osip. The
// headers kept by name are the kit's: osip's writer would alter their names
// and has been seen to cut long values.
bool WriteStructured(osip_message_t* pOsip, std::string* psWire) {
  osip_list_t generic = pOsip->headers;
  osip_list_init(&pOsip->headers);
  osip_message_force_update(pOsip);
  char* pcText = nullptr;
  size_t uiTextLen = 0;
  int iResult = osip_message_to_str(pOsip, &pcText, &uiTextLen);
  pOsip->headers = generic;
  osip_message_force_update(pOsip);
  if (iResult != 0 || pcText == nullptr) return false;
  psWire->assign(pcText, uiTextLen);
  osip_free(pcText);
  DropOsipLengthLine(psWire);
  return true;
}

void AppendGenericHeaders(const osip_message_t* pOsip, std::string* psWire) {
  for (int i = 0; !osip_list_eol(&pOsip->headers, i); ++i) {
    auto* pHeader = static_cast<const osip_header_t*>(osip_list_get(&pOsip->headers, i));
    psWire->append(pHeader->hname).append(": ");
    if (pHeader->hvalue != nullptr) psWire->append(pHeader->hvalue);
    psWire->append(kCrlf);
  }
}

bool ReplaceText(char** ppcField, const char* pcText) {
  char* pcCopy = osip_strdup(pcText);
  if (pcCopy == nullptr) return false;
  osip_free(*ppcField);
  *ppcField = pcCopy;
  return true;
}

bool EnsureVersion(osip_message_t* pOsip) {
  return pOsip->sip_version != nullptr || ReplaceText(&pOsip->sip_version, "SIP/2.0");
}

}  // namespace

int IFX_SIP_MsgAlloc(x_IFX_SIP_Message** ppMsg) {
  if (ppMsg == nullptr) return -1;
  ifx_sip::EnsureParserReady();
  auto* pMsg = new (std::nothrow) x_IFX_SIP_Message{nullptr, std::string(), false};
  if (pMsg == nullptr) return -1;
  if (osip_message_init(&pMsg->pOsip) != 0) {
    delete pMsg;
    return -1;
  }
  *ppMsg = pMsg;
  return 0;
}

void IFX_SIP_MsgRelease(x_IFX_SIP_Message** ppMsg) {
  if (ppMsg == nullptr || *ppMsg == nullptr) return;
  osip_message_free((*ppMsg)->pOsip);
  delete *ppMsg;
  *ppMsg = nullptr;
}

int IFX_SIP_MsgCopy(const x_IFX_SIP_Message* pMsg, x_IFX_SIP_Message** ppCopy) {
  if (pMsg == nullptr || ppCopy == nullptr) return -1;
  auto* pCopy = new (std::nothrow) x_IFX_SIP_Message{nullptr, pMsg->sBody, pMsg->bHasBody};
  if (pCopy == nullptr) return -1;
  if (osip_message_clone(pMsg->pOsip, &pCopy->pOsip) != 0) {
    delete pCopy;
    return -1;
  }
  *ppCopy = pCopy;
  return 0;
}

int IFX_SIP_MsgDecode(x_IFX_SIP_Message* pMsg, const char* pBuf, uint32_t uiLen) {
  if (pMsg == nullptr || pBuf == nullptr || uiLen > IFX_SIP_MAX_MESSAGE) return -1;
  if (IFX_SIP_MsgGetKind(pMsg) != IFX_SIP_MSG_EMPTY) return -1;
  if (DecodeInto(pMsg, std::string_view(pBuf, uiLen)) == 0) return 0;
  // Leave the message empty again, as the caller handed it in.
  osip_message_t* pFresh = nullptr;
  if (osip_message_init(&pFresh) == 0) {
    osip_message_free(pMsg->pOsip);
    pMsg->pOsip = pFresh;
  }
  pMsg->sBody.clear();
  pMsg->bHasBody = false;
  return -1;
}

int IFX_SIP_MsgEncode(x_IFX_SIP_Message* pMsg, char* pBuf, uint32_t uiSize, uint32_t* puiLen) {
  if (pMsg == nullptr || pBuf == nullptr || puiLen == nullptr) return -1;
  std::string sWire;
  if (!WriteStructured(pMsg->pOsip, &sWire)) return -1;
  AppendGenericHeaders(pMsg->pOsip, &sWire);
  sWire.append("Content-Length: ").append(std::to_string(pMsg->sBody.size())).append("\r\n\r\n");
  sWire.append(pMsg->sBody);
  if (sWire.size() > IFX_SIP_MAX_MESSAGE || CopyOut(sWire, pBuf, uiSize) != 0) return -1;
  *puiLen = static_cast<uint32_t>(sWire.size());
  return 0;
}

uint8_t IFX_SIP_MsgGetKind(const x_IFX_SIP_Message* pMsg) {
  if (pMsg == nullptr) return IFX_SIP_MSG_EMPTY;
  if (pMsg->pOsip->sip_method != nullptr) return IFX_SIP_MSG_REQUEST;
  return pMsg->pOsip->status_code != 0 ? IFX_SIP_MSG_RESPONSE : IFX_SIP_MSG_EMPTY;
}

const char* IFX_SIP_MsgGetMethod(const x_IFX_SIP_Message* pMsg) {
  return pMsg == nullptr ? nullptr : pMsg->pOsip->sip_method;
}

uint8_t IFX_SIP_MsgGetMethodNumber(const x_IFX_SIP_Message* pMsg) {
  return IFX_SIP_MethodNumber(IFX_SIP_MsgGetMethod(pMsg));
}

int IFX_SIP_MsgGetStatusCode(const x_IFX_SIP_Message* pMsg) {
  return pMsg == nullptr ? 0 : pMsg->pOsip->status_code;
}

const char* IFX_SIP_MsgGetReasonPhrase(const x_IFX_SIP_Message* pMsg) {
  return pMsg == nullptr ? nullptr : pMsg->pOsip->reason_phrase;
}

int IFX_SIP_MsgGetRequestUri(const x_IFX_SIP_Message* pMsg, char* pcBuf, uint32_t uiSize) {
  if (pMsg == nullptr || pMsg->pOsip->req_uri == nullptr) return -1;
  char* pcUri = nullptr;
  if (osip_uri_to_str(pMsg->pOsip->req_uri, &pcUri) != 0) return -1;
  int iResult = CopyOut(pcUri, pcBuf, uiSize);
  osip_free(pcUri);
  return iResult;
}

int IFX_SIP_MsgSetMethod(x_IFX_SIP_Message* pMsg, const char* pcMethod) {
  if (pMsg == nullptr || pcMethod == nullptr || *pcMethod == '\0' || pMsg->pOsip->status_code != 0) return -1;
  if (strpbrk(pcMethod, " \t\r\n") != nullptr) return -1;
  return EnsureVersion(pMsg->pOsip) && ReplaceText(&pMsg->pOsip->sip_method, pcMethod) ? 0 : -1;
}

int IFX_SIP_MsgSetRequestUri(x_IFX_SIP_Message* pMsg, const char* pcUri) {
  if (pMsg == nullptr || pcUri == nullptr) return -1;
  osip_uri_t* pUri = nullptr;
  if (osip_uri_init(&pUri) != 0) return -1;
  if (osip_uri_parse(pUri, pcUri) != 0) {
    osip_uri_free(pUri);
    return -1;
  }
  osip_uri_free(pMsg->pOsip->req_uri);
  pMsg->pOsip->req_uri = pUri;
  return 0;
}

int IFX_SIP_MsgSetStatusCode(x_IFX_SIP_Message* pMsg, int iCode) {
  if (pMsg == nullptr || iCode < 100 || iCode > 699 || pMsg->pOsip->sip_method != nullptr) return -1;
  if (!EnsureVersion(pMsg->pOsip)) return -1;
  pMsg->pOsip->status_code = iCode;
  return 0;
}

int IFX_SIP_MsgSetReasonPhrase(x_IFX_SIP_Message* pMsg, const char* pcReason) {
  if (pMsg == nullptr || pcReason == nullptr || strpbrk(pcReason, "\r\n") != nullptr) return -1;
  return ReplaceText(&pMsg->pOsip->reason_phrase, pcReason) ? 0 : -1;
}

const char* IFX_SIP_MsgGetBody(const x_IFX_SIP_Message* pMsg, uint32_t* puiLen) {
  if (pMsg == nullptr || !pMsg->bHasBody) return nullptr;
  if (puiLen != nullptr) *puiLen = static_cast<uint32_t>(pMsg->sBody.size());
  return pMsg->sBody.c_str();
}

int IFX_SIP_MsgSetBody(x_IFX_SIP_Message* pMsg, const char* pData, uint32_t uiLen) {
  if (pMsg == nullptr || (pData == nullptr && uiLen > 0) || uiLen > IFX_SIP_MAX_MESSAGE) return -1;
  pMsg->sBody.assign(pData == nullptr ? "" : pData, uiLen);
  pMsg->bHasBody = uiLen > 0;
  return 0;
}
