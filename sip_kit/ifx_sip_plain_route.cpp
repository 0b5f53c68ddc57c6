// Route and Record-Route entries in the plain form proxies write them,
// "<sip:host:port;transport=udp;lr;ftag=x>", read straight into the record
// osip's address reader makes of them. A 200 crossing many proxies carries
// dozens, and osip's reader took a third of such a message's parse: about
// four thousand instructions an entry where this takes a few hundred.
// Anything outside the plain form (a display name, parameters after the
// brackets, escapes, blanks, IPv6, URI headers, an empty parameter value,
// a parameter osip does not write, other schemes, a host of one byte) is
// not read here: osip reads it as before.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "ifx_sip_message_private.h"

namespace {

// The bytes each piece may hold: all of them written by osip as held and
// read by it as written (no escaping touches them, none ends a piece).
enum CharKind : uint8_t { kHostByte = 1, kUserByte = 2, kDigitByte = 4 };
constexpr std::array<uint8_t, 256> MakeKinds() {
  std::array<uint8_t, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    const bool bDigit = c >= '0' && c <= '9';
    const bool bAlnum = bDigit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool bMark = c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' ||
                       c == '\'' || c == '+';
    kinds[c] = static_cast<uint8_t>((bAlnum || c == '-' || c == '.' ? kHostByte : 0) |
                                    (bAlnum || bMark ? kUserByte : 0) | (bDigit ? kDigitByte : 0));
  }
  return kinds;
}
constexpr std::array<uint8_t, 256> kKinds = MakeKinds();

// The text still to read; each Take moves past what it took.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}
  // A run of at least one byte of the kind; *puiAll, when asked, gets the
  // kinds that every byte of it has.
  bool TakeRun(uint8_t uiKind, std::string_view* pRun, uint8_t* puiAll = nullptr) {
    const char* pStart = p_;
    uint8_t uiAll = 0xff;
    for (; p_ != end_; ++p_) {
      const uint8_t uiKinds = kKinds[static_cast<unsigned char>(*p_)];
      if ((uiKinds & uiKind) == 0) break;
      uiAll &= uiKinds;
    }
    *pRun = std::string_view(pStart, static_cast<size_t>(p_ - pStart));
    if (puiAll != nullptr) *puiAll = uiAll;
    return p_ != pStart;
  }
  bool Take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool Take(std::string_view piece) {
    if (static_cast<size_t>(end_ - p_) < piece.size() ||
        std::memcmp(p_, piece.data(), piece.size()) != 0)
      return false;
    p_ += piece.size();
    return true;
  }
  std::string_view Rest() const { return std::string_view(p_, static_cast<size_t>(end_ - p_)); }

 private:
  const char* p_;
  const char* end_;
};

// osip's writer leaves out the URI parameters it keeps for outbound
// ("x-obr", "x-obp", any case): an entry with one does not write as it
// came, and goes to osip's path with its checks.
bool IsHiddenParam(std::string_view name) {
  return name.size() == 5 && strncasecmp(name.data(), "x-ob", 4) == 0 &&
         (name[4] == 'r' || name[4] == 'R' || name[4] == 'p' || name[4] == 'P');
}

// "<" ("sip" / "sips") ":" [user "@"] host [":" 1*5DIGIT] *(";" name ["=" value]) ">"
bool CutPlain(std::string_view text, ifx_sip::PlainRouteParts* pParts) {
  Cursor at(text);
  if (!at.Take('<')) return false;
  if (at.Take("sips:")) {
    pParts->scheme = "sips";
  } else if (at.Take("sip:")) {
    pParts->scheme = "sip";
  } else {
    return false;
  }
  std::string_view first;
  uint8_t uiAll = 0;
  if (!at.TakeRun(kUserByte, &first, &uiAll)) return false;
  if (at.Take('@')) {
    pParts->user = first;
    if (!at.TakeRun(kHostByte, &pParts->host)) return false;
  } else {
    if ((uiAll & kHostByte) == 0) return false;  // a user's byte, with no "@" after it
    pParts->host = first;
  }
  // osip refuses a host of one byte in some places ("<sip:h>"): left to it.
  if (pParts->host.size() < 2) return false;
  if (at.Take(':') && (!at.TakeRun(kDigitByte, &pParts->port) || pParts->port.size() > 5))
    return false;
  const std::string_view params = at.Rest();
  while (at.Take(';')) {
    std::string_view name, value;
    if (!at.TakeRun(kUserByte, &name) || IsHiddenParam(name)) return false;
    if (at.Take('=') && !at.TakeRun(kUserByte, &value)) return false;
  }
  pParts->params = params.substr(0, params.size() - at.Rest().size());
  return at.Rest() == ">";
}

char* OsipCopy(std::string_view text) {
  char* pcCopy = static_cast<char*>(osip_malloc(text.size() + 1));
  if (pcCopy == nullptr) return nullptr;
  std::memcpy(pcCopy, text.data(), text.size());
  pcCopy[text.size()] = '\0';
  return pcCopy;
}

// A text field of the record: absent when the piece is empty.
bool SetField(char** ppcField, std::string_view piece) {
  if (piece.empty()) return true;
  *ppcField = OsipCopy(piece);
  return *ppcField != nullptr;
}

// ";name[=value]" pieces, already checked, into the URI's parameter list,
// as osip's reader puts them there (its setter would only trim blanks that
// the plain form has none of).
bool AddParams(osip_uri_t* pUri, std::string_view params) {
  while (!params.empty()) {
    params.remove_prefix(1);  // ';'
    const size_t uiEnd = std::min(params.find(';'), params.size());
    const std::string_view item = params.substr(0, uiEnd);
    params.remove_prefix(uiEnd);
    const size_t uiEq = item.find('=');
    auto* pParam = static_cast<osip_uri_param_t*>(osip_malloc(sizeof(osip_uri_param_t)));
    if (pParam == nullptr) return false;
    pParam->gname = OsipCopy(item.substr(0, uiEq));
    pParam->gvalue = uiEq == std::string_view::npos ? nullptr : OsipCopy(item.substr(uiEq + 1));
    if (pParam->gname == nullptr || (uiEq != std::string_view::npos && pParam->gvalue == nullptr) ||
        osip_list_add(&pUri->url_params, pParam, -1) < 0) {
      osip_uri_param_free(pParam);
      return false;
    }
  }
  return true;
}

}  // namespace

namespace ifx_sip {

bool CutPlainRoute(std::string_view text, PlainRouteParts* pParts) {
  *pParts = PlainRouteParts();
  return CutPlain(text, pParts);
}

osip_from_t* ReadPlainRoute(const PlainRouteParts& parts) {
  osip_from_t* pAddr = nullptr;
  osip_uri_t* pUri = nullptr;
  if (osip_from_init(&pAddr) != 0) return nullptr;
  if (osip_uri_init(&pUri) != 0) {
    osip_from_free(pAddr);
    return nullptr;
  }
  pAddr->url = pUri;
  if (!SetField(&pUri->scheme, parts.scheme) || !SetField(&pUri->username, parts.user) ||
      !SetField(&pUri->host, parts.host) || !SetField(&pUri->port, parts.port) ||
      !AddParams(pUri, parts.params)) {
    osip_from_free(pAddr);
    return nullptr;
  }
  return pAddr;
}

}  // namespace ifx_sip
