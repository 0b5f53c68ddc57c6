// Typed readers and writers of the structured headers the core uses: media
// types, Via, Digest challenges and credentials, CSeq, RSeq, RAck and
// Session-Expires.
#include <cstddef>
#include <cstring>

#include "ifx_sip_message_private.h"

using ifx_sip::CopyOut;
using ifx_sip::Trim;

namespace {

// Cuts text at the first separator: the part before it, text keeps the rest.
std::string_view CutAt(std::string_view* pText, char separator) {
  // Without the separator uiAt is npos, so the head is the whole text and the rest becomes empty;
  // callers notice a missing part by finding it empty. "SIP/2.0/UDP host" cut at '/' gives "SIP"
  // and leaves "2.0/UDP host". Only the head is trimmed, not the rest.
  size_t uiAt = pText->find(separator);
  std::string_view head = pText->substr(0, uiAt);
  pText->remove_prefix(uiAt == std::string_view::npos ? pText->size() : uiAt + 1);
  return Trim(head);
}

// Leading blanks go first, or the word found would be empty. The rest keeps the blank after the
// word: "1 INVITE" gives "1" and leaves " INVITE", so callers trim the last part themselves.
std::string_view CutWord(std::string_view* pText) {
  *pText = Trim(*pText);
  size_t uiAt = pText->find_first_of(" \t");
  std::string_view head = pText->substr(0, uiAt);
  pText->remove_prefix(uiAt == std::string_view::npos ? pText->size() : uiAt);
  return head;
}

// The main part is copied into psMain because SplitValue returns views into sText, which dies on
// return. Parameters after the first outer ';' are dropped.
bool MainOf(const x_IFX_SIP_Header* pHdr, int32_t iWanted, std::string* psMain) {
  std::string sText;
  if (pHdr == nullptr || pHdr->iId != iWanted || !ifx_sip::HeaderTextOf(pHdr, &sText)) return false;
  psMain->assign(ifx_sip::SplitValue(sText).main);
  return true;
}

bool FirstMain(const x_IFX_SIP_Message* pMsg, int32_t iId, std::string* psMain,
               x_IFX_SIP_Header* pHdr) {
  return IFX_SIP_GetHeader(pMsg, iId, 1, pHdr) == 0 && MainOf(pHdr, iId, psMain);
}

bool ParsePort(std::string_view text, uint16_t* pusPort) {
  uint32_t uiPort = 0;
  // No port text is not an error: it reads as 0, the value for which IFX_SIP_HdrSetVia writes no
  // port.
  if (text.empty()) {
    *pusPort = 0;
    return true;
  }
  // The range is checked before narrowing; 65536 would otherwise turn into 0, "no port".
  if (!ifx_sip::ParseDecimal(text, &uiPort) || uiPort > 65535) return false;
  *pusPort = static_cast<uint16_t>(uiPort);
  return true;
}

// sent-by: host, [IPv6] or host:port.
bool SplitSentBy(std::string_view sentBy, std::string_view* pHost, uint16_t* pusPort) {
  size_t uiColon = sentBy.rfind(':');
  // Colons inside brackets belong to the address, so only one right after ']' starts a port. In
  // "[::1]:5060" the bracket closes at 4 and the colon is at 5: the host is "[::1]", brackets
  // kept, and the port 5060.
  if (!sentBy.empty() && sentBy.front() == '[') {
    size_t uiClose = sentBy.find(']');
    if (uiClose == std::string_view::npos) return false;
    uiColon = uiClose + 1 < sentBy.size() && sentBy[uiClose + 1] == ':' ? uiClose + 1
                                                                        : std::string_view::npos;
  }
  *pHost = Trim(sentBy.substr(0, uiColon));
  if (pHost->empty()) return false;
  return ParsePort(
      uiColon == std::string_view::npos ? std::string_view() : Trim(sentBy.substr(uiColon + 1)),
      pusPort);
}

// Ties an item's name to the byte offset of its text in x_IFX_SIP_Digest, so that one table drives
// both reading and writing. Each field listed must be a char array of IFX_SIP_DIGEST_ITEM_SIZE
// bytes, since both directions use that size for all of them.
struct DigestItem {
  const char* pcName;
  size_t uiOffset;
};
#define IFX_DIGEST_ITEM(name, field) \
  { name, offsetof(x_IFX_SIP_Digest, field) }
// Written in this order.
const DigestItem kDigestItems[] = {
    IFX_DIGEST_ITEM("username", acUsername),
    IFX_DIGEST_ITEM("realm", acRealm),
    IFX_DIGEST_ITEM("nonce", acNonce),
    IFX_DIGEST_ITEM("uri", acUri),
    IFX_DIGEST_ITEM("response", acResponse),
    IFX_DIGEST_ITEM("algorithm", acAlgorithm),
    IFX_DIGEST_ITEM("cnonce", acCnonce),
    IFX_DIGEST_ITEM("opaque", acOpaque),
    IFX_DIGEST_ITEM("qop", acQop),
    IFX_DIGEST_ITEM("nc", acNc),
    IFX_DIGEST_ITEM("domain", acDomain),
    IFX_DIGEST_ITEM("stale", acStale),
    IFX_DIGEST_ITEM("nextnonce", acNextnonce),
    IFX_DIGEST_ITEM("rspauth", acRspauth),
    IFX_DIGEST_ITEM("auts", acAuts),
};
#undef IFX_DIGEST_ITEM

// uiOffset counts bytes, so the pointer becomes a char pointer before the addition.
char* DigestField(x_IFX_SIP_Digest* pDigest, const DigestItem& item) {
  return reinterpret_cast<char*>(pDigest) + item.uiOffset;
}
const char* DigestField(const x_IFX_SIP_Digest* pDigest, const DigestItem& item) {
  return reinterpret_cast<const char*>(pDigest) + item.uiOffset;
}

bool IsDigestHeader(int32_t iId) {
  return iId == IFX_SIP_HDR_WWW_AUTHENTICATE || iId == IFX_SIP_HDR_PROXY_AUTHENTICATE ||
         iId == IFX_SIP_HDR_AUTHORIZATION || iId == IFX_SIP_HDR_PROXY_AUTHORIZATION ||
         iId == IFX_SIP_HDR_AUTHENTICATION_INFO;
}

// Cuts at the first '=' only, so a value may hold more of them. Quotes stay part of the value and
// count towards its size: realm="a=b" is stored as "a=b" with both quotes. A repeated item
// overwrites the earlier one; an item without '=' or too long for its field fails the whole
// header.
bool StoreDigestItem(x_IFX_SIP_Digest* pDigest, std::string_view item) {
  size_t uiEq = item.find('=');
  if (uiEq == std::string_view::npos) return false;
  std::string_view name = Trim(item.substr(0, uiEq));
  for (const DigestItem& known : kDigestItems) {
    if (ifx_sip::EqualNoCase(name, known.pcName)) {
      return CopyOut(Trim(item.substr(uiEq + 1)), DigestField(pDigest, known),
                     IFX_SIP_DIGEST_ITEM_SIZE) == 0;
    }
  }
  return true;  // items the kit does not keep are passed over
}

}  // namespace

int IFX_SIP_HdrGetMediaType(const x_IFX_SIP_Header* pHdr, char* pcType, uint32_t uiTypeSize,
                            char* pcSubtype, uint32_t uiSubtypeSize) {
  std::string sMain;
  if (pHdr == nullptr || (pHdr->iId != IFX_SIP_HDR_ACCEPT && pHdr->iId != IFX_SIP_HDR_CONTENT_TYPE))
    return -1;
  // Passing the header's own id makes MainOf's id check hold for either of the two kinds accepted
  // above.
  if (!MainOf(pHdr, pHdr->iId, &sMain)) return -1;
  std::string_view rest = sMain;
  std::string_view type = CutAt(&rest, '/');
  rest = Trim(rest);
  if (type.empty() || rest.empty()) return -1;
  // The type is already in pcType if the subtype then does not fit, so the buffers count only when
  // 0 is returned.
  return CopyOut(type, pcType, uiTypeSize) == 0 ? CopyOut(rest, pcSubtype, uiSubtypeSize) : -1;
}

int IFX_SIP_HdrGetVia(const x_IFX_SIP_Header* pHdr, x_IFX_SIP_Via* pVia) {
  std::string sMain;
  if (pVia == nullptr || !MainOf(pHdr, IFX_SIP_HDR_VIA, &sMain)) return -1;
  std::string_view rest = sMain;
  // The main part is taken from left to right: "SIP/2.0/UDP host:5060" gives "SIP", "2.0", "UDP",
  // and leaves the sent-by for SplitSentBy.
  std::string_view protocol = CutAt(&rest, '/');
  std::string_view version = CutAt(&rest, '/');
  std::string_view transport = CutWord(&rest);
  std::string_view host;
  if (protocol.empty() || version.empty() || transport.empty()) return -1;
  // The port goes straight into pVia, before the texts are copied, so a refused header can leave
  // pVia partly changed.
  if (!SplitSentBy(Trim(rest), &host, &pVia->usPort)) return -1;
  if (CopyOut(protocol, pVia->acProtocol, sizeof pVia->acProtocol) != 0 ||
      CopyOut(version, pVia->acVersion, sizeof pVia->acVersion) != 0 ||
      CopyOut(transport, pVia->acTransport, sizeof pVia->acTransport) != 0) {
    return -1;
  }
  return CopyOut(host, pVia->acHost, sizeof pVia->acHost);
}

int IFX_SIP_HdrSetVia(x_IFX_SIP_Header* pHdr, const x_IFX_SIP_Via* pVia) {
  if (pVia == nullptr || pHdr == nullptr || pHdr->iId != IFX_SIP_HDR_VIA) return -1;
  std::string sMain = std::string(pVia->acProtocol) + "/" + pVia->acVersion + "/" +
                      pVia->acTransport + " " + pVia->acHost;
  if (pVia->usPort != 0) sMain.append(":").append(std::to_string(pVia->usPort));
  // Only the main part is replaced; parameters already on the header, such as the branch, are
  // kept.
  return IFX_SIP_HdrSetMain(pHdr, sMain.c_str());
}

int IFX_SIP_HdrGetDigest(const x_IFX_SIP_Header* pHdr, x_IFX_SIP_Digest* pDigest) {
  std::string sText;
  if (pDigest == nullptr || pHdr == nullptr || !IsDigestHeader(pHdr->iId)) return -1;
  // The whole text is needed here: digest items are separated by commas, and MainOf would end the
  // value at an outer ';'.
  if (!ifx_sip::HeaderTextOf(pHdr, &sText)) return -1;
  *pDigest = x_IFX_SIP_Digest{};
  std::string_view rest = Trim(sText);
  // A first word with '=' in it is already an item, and the scheme then stays empty. Digest
  // realm="x" has the scheme "Digest"; nextnonce="x" has none.
  std::string_view firstWord = rest.substr(0, rest.find_first_of(" \t"));
  if (firstWord.find('=') == std::string_view::npos) {  // Authentication-Info has no scheme
    if (CopyOut(CutWord(&rest), pDigest->acScheme, sizeof pDigest->acScheme) != 0) return -1;
  }
  // Commas inside quotes do not separate, so qop="auth,auth-int" stays one item.
  for (std::string_view item : ifx_sip::CutOutside(rest, ',')) {
    // Doubled or trailing commas, or a scheme with nothing after it, give empty pieces;
    // StoreDigestItem would refuse them for want of '='.
    if (Trim(item).empty()) continue;
    if (!StoreDigestItem(pDigest, item)) return -1;
  }
  return 0;
}

int IFX_SIP_HdrSetDigest(x_IFX_SIP_Header* pHdr, const x_IFX_SIP_Digest* pDigest) {
  if (pDigest == nullptr || pHdr == nullptr || !IsDigestHeader(pHdr->iId)) return -1;
  std::string sText(pDigest->acScheme, strnlen(pDigest->acScheme, sizeof pDigest->acScheme));
  // A blank follows the scheme, nothing precedes the first item when there is no scheme, and ", "
  // stands between items.
  const char* pcSeparator = sText.empty() ? "" : " ";
  for (const DigestItem& item : kDigestItems) {
    const char* pcValue = DigestField(pDigest, item);
    size_t uiLen = strnlen(pcValue, IFX_SIP_DIGEST_ITEM_SIZE);
    if (uiLen == 0) continue;
    if (uiLen == IFX_SIP_DIGEST_ITEM_SIZE) return -1;  // not terminated
    // Values are written as they stand, with no quotes added, which matches IFX_SIP_HdrGetDigest
    // keeping them. A caller filling a field must include the quotes the item needs.
    sText.append(pcSeparator).append(item.pcName).append("=").append(pcValue, uiLen);
    pcSeparator = ", ";
  }
  return IFX_SIP_HdrSetValue(pHdr, sText.c_str());
}

int IFX_SIP_GetCSeq(const x_IFX_SIP_Message* pMsg, uint32_t* puiNumber, uint8_t* pucMethod) {
  std::string sMain;
  x_IFX_SIP_Header hdr;
  if (puiNumber == nullptr || pucMethod == nullptr ||
      !FirstMain(pMsg, IFX_SIP_HDR_CSEQ, &sMain, &hdr))
    return -1;
  std::string_view rest = sMain;
  std::string_view number = CutWord(&rest);
  std::string method(Trim(rest));
  // An unknown method name is no failure: it becomes IFX_SIP_METHOD_OTHER. Only a missing method
  // or a bad number is refused, and then neither output is written.
  if (method.empty() || !ifx_sip::ParseDecimal(number, puiNumber)) return -1;
  *pucMethod = IFX_SIP_MethodNumber(method.c_str());
  return 0;
}

int IFX_SIP_GetRSeq(const x_IFX_SIP_Message* pMsg, uint32_t* puiRSeq) {
  std::string sMain;
  x_IFX_SIP_Header hdr;
  if (puiRSeq == nullptr || !FirstMain(pMsg, IFX_SIP_HDR_RSEQ, &sMain, &hdr)) return -1;
  // Zero is refused although it parses, and *puiRSeq then already holds 0.
  return ifx_sip::ParseDecimal(sMain, puiRSeq) && *puiRSeq != 0 ? 0 : -1;
}

int IFX_SIP_GetRAck(const x_IFX_SIP_Message* pMsg, uint32_t* puiRSeq, uint32_t* puiCSeq,
                    uint8_t* pucMethod) {
  std::string sMain;
  x_IFX_SIP_Header hdr;
  if (puiRSeq == nullptr || puiCSeq == nullptr || pucMethod == nullptr) return -1;
  if (!FirstMain(pMsg, IFX_SIP_HDR_RACK, &sMain, &hdr)) return -1;
  std::string_view rest = sMain;
  // The value holds two numbers and then a method: "7 12 INVITE" gives RSeq 7, CSeq 12 and INVITE.
  // If only the second number is bad, *puiRSeq has already been written.
  std::string_view rseq = CutWord(&rest);
  std::string_view cseq = CutWord(&rest);
  std::string method(Trim(rest));
  if (method.empty() || !ifx_sip::ParseDecimal(rseq, puiRSeq) ||
      !ifx_sip::ParseDecimal(cseq, puiCSeq))
    return -1;
  *pucMethod = IFX_SIP_MethodNumber(method.c_str());
  return 0;
}

int IFX_SIP_GetSessionExpires(const x_IFX_SIP_Message* pMsg, uint32_t* puiSeconds,
                              uint8_t* pucRefresher) {
  x_IFX_SIP_Header hdr;
  std::string sText;
  if (puiSeconds == nullptr || pucRefresher == nullptr) return -1;
  if (IFX_SIP_GetHeader(pMsg, IFX_SIP_HDR_SESSION_EXPIRES, 1, &hdr) != 0 ||
      !ifx_sip::HeaderTextOf(&hdr, &sText)) {
    return -1;
  }
  // MainOf would drop the parameters, and the refresher is one of them. The parts are views into
  // sText, which must stay unchanged while they are read.
  ifx_sip::ValueParts parts = ifx_sip::SplitValue(sText);
  if (!ifx_sip::ParseDecimal(parts.main, puiSeconds)) return -1;
  *pucRefresher = IFX_SIP_REFRESHER_NONE;
  for (const ifx_sip::ValueParam& param : parts.params) {
    // "1800;refresher=uas" gives 1800 and IFX_SIP_REFRESHER_UAS. Any other refresher value leaves
    // the result as it was, NONE at first, and of several valid ones the last counts.
    if (!ifx_sip::EqualNoCase(param.name, "refresher")) continue;
    if (ifx_sip::EqualNoCase(param.value, "uac")) *pucRefresher = IFX_SIP_REFRESHER_UAC;
    if (ifx_sip::EqualNoCase(param.value, "uas")) *pucRefresher = IFX_SIP_REFRESHER_UAS;
  }
  return 0;
}
