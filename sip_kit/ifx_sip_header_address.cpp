// Name-addr and addr-spec on osip's parser, the display name kept as written.
#include <cstring>
#include <new>

#include "ifx_sip_message_private.h"

// An address parsed out of its text, held as an osip From record that this struct owns.
// IFX_SIP_AddressParse makes it and IFX_SIP_AddressRelease frees it; the texts the accessors
// return point into the record and end with it.
struct x_IFX_SIP_Address {
  osip_from_t* pFrom;
  bool bAngle;  // written as name-addr
};

namespace {

int NthParam(const osip_list_t* pList, uint32_t uiIndex, const char** ppcName,
             const char** ppcValue) {
  // The index is 1-based, and on failure the outputs are left untouched. A parameter without a
  // value, such as lr, succeeds with a null value.
  if (uiIndex == 0 || ppcName == nullptr || ppcValue == nullptr) return -1;
  auto* pParam =
      static_cast<osip_uri_param_t*>(osip_list_get(pList, static_cast<int>(uiIndex) - 1));
  if (pParam == nullptr) return -1;
  *ppcName = pParam->gname;
  *ppcValue = pParam->gvalue;
  return 0;
}

const osip_uri_t* UriOf(const x_IFX_SIP_Address* pAddr) {
  return pAddr == nullptr ? nullptr : pAddr->pFrom->url;
}

}  // namespace

int IFX_SIP_AddressParse(const char* pcText, x_IFX_SIP_Address** ppAddr) {
  if (pcText == nullptr || ppAddr == nullptr || strpbrk(pcText, "\r\n") != nullptr) return -1;
  if (ifx_sip::CarriesEscapedNul(pcText)) return -1;
  // osip's parser needs its set-up before the first parse, so this comes ahead of every osip call
  // here.
  ifx_sip::EnsureParserReady();
  std::string sText;
  ifx_sip::SchemeMasks masks;
  ifx_sip::AppendSchemesMasked(pcText, 0, true, &sText, &masks);
  // Taken from the caller's text, since the parsed record does not tell the two forms apart:
  // sip:a@b gives false, <sip:a@b> true. IFX_SIP_AddressText writes the same form back.
  auto* pAddr = new (std::nothrow) x_IFX_SIP_Address{nullptr, strchr(pcText, '<') != nullptr};
  if (pAddr == nullptr) return -1;
  // The order matters: parsing needs the initialised record, and url is read only after a
  // successful parse. On failure the release frees whatever was built.
  if (osip_from_init(&pAddr->pFrom) != 0 || osip_from_parse(pAddr->pFrom, sText.c_str()) != 0 ||
      pAddr->pFrom->url == nullptr) {
    IFX_SIP_AddressRelease(&pAddr);
    return -1;
  }
  ifx_sip::RestoreScheme(pAddr->pFrom->url, masks);
  char* pcBack = nullptr;
  // RestoreScheme repairs only the URI's scheme. When anything was masked, the whole address is
  // written out and searched, and a mask left elsewhere fails the parse instead of showing up in a
  // returned text.
  bool bAllBack = masks.empty() || (osip_from_to_str(pAddr->pFrom, &pcBack) == 0 &&
                                    pcBack != nullptr && !ifx_sip::MasksLeft(pcBack, masks));
  osip_free(pcBack);
  if (!bAllBack) {
    IFX_SIP_AddressRelease(&pAddr);
    return -1;
  }
  *ppAddr = pAddr;
  return 0;
}

void IFX_SIP_AddressRelease(x_IFX_SIP_Address** ppAddr) {
  // The caller's pointer is nulled at the end, so a second release through it does nothing.
  if (ppAddr == nullptr || *ppAddr == nullptr) return;
  osip_from_free((*ppAddr)->pFrom);
  delete *ppAddr;
  *ppAddr = nullptr;
}

int IFX_SIP_HdrGetAddress(const x_IFX_SIP_Header* pHdr, x_IFX_SIP_Address** ppAddr) {
  std::string sText;
  if (!ifx_sip::HeaderTextOf(pHdr, &sText)) return -1;
  // Only the main part of the value is parsed. It is copied into a string because the parser needs
  // a NUL-terminated text.
  std::string sMain(ifx_sip::SplitValue(sText).main);
  return IFX_SIP_AddressParse(sMain.c_str(), ppAddr);
}

const char* IFX_SIP_AddressDisplayName(const x_IFX_SIP_Address* pAddr) {
  return pAddr == nullptr ? nullptr : pAddr->pFrom->displayname;
}
const char* IFX_SIP_AddressScheme(const x_IFX_SIP_Address* pAddr) {
  return UriOf(pAddr) == nullptr ? nullptr : UriOf(pAddr)->scheme;
}
const char* IFX_SIP_AddressUser(const x_IFX_SIP_Address* pAddr) {
  return UriOf(pAddr) == nullptr ? nullptr : UriOf(pAddr)->username;
}
const char* IFX_SIP_AddressPassword(const x_IFX_SIP_Address* pAddr) {
  return UriOf(pAddr) == nullptr ? nullptr : UriOf(pAddr)->password;
}
const char* IFX_SIP_AddressHost(const x_IFX_SIP_Address* pAddr) {
  return UriOf(pAddr) == nullptr ? nullptr : UriOf(pAddr)->host;
}

uint16_t IFX_SIP_AddressPort(const x_IFX_SIP_Address* pAddr) {
  uint32_t uiPort = 0;
  const osip_uri_t* pUri = UriOf(pAddr);
  // 0 stands for no port, one that is not a decimal number, and one out of range: "5060" gives
  // 5060, "70000" gives 0. No default port is filled in.
  if (pUri == nullptr || pUri->port == nullptr || !ifx_sip::ParseDecimal(pUri->port, &uiPort) ||
      uiPort > 65535) {
    return 0;
  }
  return static_cast<uint16_t>(uiPort);
}

int IFX_SIP_AddressUriParam(const x_IFX_SIP_Address* pAddr, uint32_t uiIndex, const char** ppcName,
                            const char** ppcValue) {
  return UriOf(pAddr) == nullptr ? -1
                                 : NthParam(&UriOf(pAddr)->url_params, uiIndex, ppcName, ppcValue);
}

int IFX_SIP_AddressUriHeader(const x_IFX_SIP_Address* pAddr, uint32_t uiIndex, const char** ppcName,
                             const char** ppcValue) {
  return UriOf(pAddr) == nullptr ? -1
                                 : NthParam(&UriOf(pAddr)->url_headers, uiIndex, ppcName, ppcValue);
}

int IFX_SIP_AddressUri(const x_IFX_SIP_Address* pAddr, char* pcBuf, uint32_t uiSize) {
  std::string sUri;
  return ifx_sip::UriText(UriOf(pAddr), &sUri) ? ifx_sip::CopyOut(sUri, pcBuf, uiSize) : -1;
}

uint32_t IFX_SIP_AddressUriSize(const x_IFX_SIP_Address* pAddr) {
  std::string sUri;
  // Counts the closing NUL, so the result is the buffer size for IFX_SIP_AddressUri; 0 means there
  // is no URI text.
  return ifx_sip::UriText(UriOf(pAddr), &sUri) ? static_cast<uint32_t>(sUri.size() + 1) : 0;
}

int IFX_SIP_AddressText(const x_IFX_SIP_Address* pAddr, char* pcBuf, uint32_t uiSize) {
  char* pcUri = nullptr;
  // Built from the URI alone rather than the whole From record, so parameters that follow the
  // address are left out.
  if (UriOf(pAddr) == nullptr || osip_uri_to_str(UriOf(pAddr), &pcUri) != 0) return -1;
  std::string sText;
  if (pAddr->bAngle) {
    // Nothing is put between the name and the bracket: a stored "Bob" with its quotes comes out as
    // "Bob"<sip:bob@host>.
    if (pAddr->pFrom->displayname != nullptr) sText.append(pAddr->pFrom->displayname);
    sText.append("<").append(pcUri).append(">");
  } else {
    sText.append(pcUri);
  }
  osip_free(pcUri);
  return ifx_sip::CopyOut(sText, pcBuf, uiSize);
}
