// Whether osip's writer would give back a record's text exactly as it came,
// told without running it: the reader checks every address, URI and Via it
// takes by writing it back, and osip's writer (one formatted print and one
// allocation a piece) was half of the kit's parse. The record is walked
// along the text it came from instead. Only pieces whose every byte osip
// writes as it holds it are compared; anything else (escapes, empty
// values, URI headers, comments, schemes osip keeps whole) answers "not
// known", and the caller writes the record through osip as before.
#include <array>
#include <cstring>

#include "ifx_sip_message_private.h"

namespace {

using CharSet = std::array<bool, 256>;

CharSet SetOf(const char* pcMarks, bool bAlnum, unsigned char uiFrom = 0, unsigned char uiTo = 0) {
  CharSet set{};
  for (unsigned c = uiFrom; c <= uiTo && uiTo != 0; ++c) set[c] = true;
  for (unsigned c = 0; c < 256 && bAlnum; ++c)
    set[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || set[c];
  for (const char* p = pcMarks; *p != '\0'; ++p) set[static_cast<unsigned char>(*p)] = true;
  return set;
}

// Bytes no escaping of osip's touches: RFC 3261's unreserved characters,
// and what a user or a parameter may hold unescaped beside them. '%' is not
// among them: osip decodes escapes in parameters.
const CharSet kUser = SetOf("-_.!~*'()+", true);
const CharSet kUriParam = SetOf("-_.!~*'()+:/[]", true);
const CharSet kHost = SetOf("-.", true);
const CharSet kIpv6 = SetOf(":.", true);
const CharSet kDigits = SetOf("", false, '0', '9');
const CharSet kWord = SetOf("-.", true);  // scheme, version, transport
// Parameters of an address or a Via are written as held, any printable
// byte; a name holds no blank.
const CharSet kParamName = SetOf("", false, 0x21, 0x7e);
const CharSet kParamValue = SetOf("", false, 0x20, 0x7e);

// The text still to match; every Take compares the next piece and moves on.
class Walk {
 public:
  explicit Walk(std::string_view text) : rest_(text) {}

  bool Literal(std::string_view piece) {
    if (rest_.substr(0, piece.size()) != piece) return false;
    rest_.remove_prefix(piece.size());
    return true;
  }
  // A held text that is neither absent nor empty and that osip writes as it is.
  bool Field(const char* pcText, const CharSet& set) {
    if (pcText == nullptr || *pcText == '\0') return false;
    size_t i = 0;
    for (; pcText[i] != '\0'; ++i) {
      if (i >= rest_.size() || rest_[i] != pcText[i] || !set[static_cast<unsigned char>(pcText[i])])
        return false;
    }
    rest_.remove_prefix(i);
    return true;
  }
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// ";name" or ";name=value" for each parameter of the list.
bool Params(Walk* pWalk, const osip_list_t* pList, const CharSet& names, const CharSet& values) {
  osip_list_iterator_t it;
  for (auto* pParam = static_cast<const osip_generic_param_t*>(osip_list_get_first(pList, &it));
       osip_list_iterator_has_elem(it);
       pParam = static_cast<const osip_generic_param_t*>(osip_list_get_next(&it))) {
    if (!pWalk->Literal(";") || !pWalk->Field(pParam->gname, names)) return false;
    if (pParam->gvalue != nullptr &&
        (!pWalk->Literal("=") || !pWalk->Field(pParam->gvalue, values)))
      return false;
  }
  return true;
}

// "[v6]" or a name or v4 address, then ":port".
bool HostPort(Walk* pWalk, const char* pcHost, const char* pcPort) {
  if (pcHost == nullptr) return false;
  const bool bV6 = std::strchr(pcHost, ':') != nullptr;
  if (bV6 ? !(pWalk->Literal("[") && pWalk->Field(pcHost, kIpv6) && pWalk->Literal("]"))
          : !pWalk->Field(pcHost, kHost))
    return false;
  return pcPort == nullptr || (pWalk->Literal(":") && pWalk->Field(pcPort, kDigits));
}

// scheme ":" [user [":" password] "@"] hostport *(";" param)
bool UriOnWalk(Walk* pWalk, const osip_uri_t* pUri) {
  if (pUri == nullptr || pUri->string != nullptr || !osip_list_eol(&pUri->url_headers, 0))
    return false;
  if (!pWalk->Field(pUri->scheme, kWord) || !pWalk->Literal(":")) return false;
  if (pUri->username != nullptr) {
    if (!pWalk->Field(pUri->username, kUser)) return false;
    if (pUri->password != nullptr && !(pWalk->Literal(":") && pWalk->Field(pUri->password, kUser)))
      return false;
    if (!pWalk->Literal("@")) return false;
  } else if (pUri->password != nullptr) {
    return false;
  }
  return HostPort(pWalk, pUri->host, pUri->port) &&
         Params(pWalk, &pUri->url_params, kUriParam, kUriParam);
}

}  // namespace

namespace ifx_sip {

bool UriWritesAsCame(const osip_uri_t* pUri, std::string_view text) {
  Walk walk(text);
  return UriOnWalk(&walk, pUri) && walk.AtEnd();
}

// [display-name " "] "<" uri ">" *(";" param)
bool AddressWritesAsCame(const osip_from_t* pAddr, std::string_view text) {
  Walk walk(text);
  if (pAddr->displayname != nullptr &&
      !(walk.Field(pAddr->displayname, kParamValue) && walk.Literal(" ")))
    return false;
  return walk.Literal("<") && UriOnWalk(&walk, pAddr->url) && walk.Literal(">") &&
         Params(&walk, &pAddr->gen_params, kParamName, kParamValue) && walk.AtEnd();
}

// "SIP/" version "/" transport " " hostport *(";" param)
bool ViaWritesAsCame(const osip_via_t* pVia, std::string_view text) {
  Walk walk(text);
  return pVia->comment == nullptr && walk.Literal("SIP/") && walk.Field(pVia->version, kWord) &&
         walk.Literal("/") && walk.Field(pVia->protocol, kWord) && walk.Literal(" ") &&
         HostPort(&walk, pVia->host, pVia->port) &&
         Params(&walk, &pVia->via_params, kParamName, kParamValue) && walk.AtEnd();
}

}  // namespace ifx_sip
