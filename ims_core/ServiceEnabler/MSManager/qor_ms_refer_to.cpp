// The Refer-To of a received REFER: where the peer asks us to send a new
// INVITE, and the Replaces and Require headers it wants that INVITE to carry.
#include <string_view>

#include "qor_ms_readers_private.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
constexpr T_Qor_UInt16 fnReadReferTo = 60;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One level of %XX escapes (RFC 3986 §2.1); a stray "%" or a decoded control
// character refuses the value.
bool Decode(std::string_view text, std::string* pOut) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return false;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (Qor_MSIsControl(c)) return false;
    out.push_back(c);
  }
  *pOut = std::move(out);
  return true;
}

// A quoted-string display name (RFC 3261 §25.1) from *pRest's start; *pRest
// moves behind the closing quote.
bool ReadQuoted(std::string_view* pRest, std::string* pName) {
  std::string name;
  for (size_t i = 1; i < pRest->size(); i++) {
    const char c = (*pRest)[i];
    if (c == '"') {
      *pName = std::move(name);
      pRest->remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      if (++i == pRest->size()) return false;
    }
    name.push_back((*pRest)[i]);
  }
  return false;
}

bool HasSchemeWeFollow(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon + 1 == uri.size()) return false;
  const std::string_view scheme = uri.substr(0, colon);
  return Qor_MSEqualsNoCase(scheme, "sip") || Qor_MSEqualsNoCase(scheme, "sips") ||
         Qor_MSEqualsNoCase(scheme, "tel");
}

// The URI's headers: Replaces and Require kept, each at most once; others dropped.
bool ReadHeaders(std::string_view headers, T_Qor_MSReferTarget* pTarget) {
  bool haveReplaces = false;
  bool haveRequire = false;
  while (true) {
    const size_t amp = headers.find('&');
    const std::string_view header = headers.substr(0, amp);
    const size_t equals = header.find('=');
    if (equals == std::string_view::npos) return false;
    std::string name;
    std::string value;
    if (!Decode(header.substr(0, equals), &name) || !Decode(header.substr(equals + 1), &value)) {
      return false;
    }
    bool* pSeen = Qor_MSEqualsNoCase(name, "Replaces")  ? &haveReplaces
                  : Qor_MSEqualsNoCase(name, "Require") ? &haveRequire
                                                        : nullptr;
    if (pSeen != nullptr) {
      if (*pSeen || value.empty()) return false;
      *pSeen = true;
      (pSeen == &haveReplaces ? pTarget->replaces : pTarget->require) = std::move(value);
    }
    if (amp == std::string_view::npos) return true;
    headers.remove_prefix(amp + 1);
  }
}

bool ReadUri(std::string_view uri, T_Qor_MSReferTarget* pTarget) {
  for (const char c : uri) {
    if (IsBlank(c) || c == '<' || c == '>' || c == '"') return false;
  }
  const size_t question = uri.find('?');
  const std::string_view base = uri.substr(0, question);
  if (!HasSchemeWeFollow(base)) return false;
  pTarget->uri.assign(base);
  return question == std::string_view::npos || ReadHeaders(uri.substr(question + 1), pTarget);
}

// name-addr: [display-name] "<" URI ">" *(";" param); *pRest starts at the
// display name or the "<".
bool ReadNameAddr(std::string_view rest, T_Qor_MSReferTarget* pTarget) {
  if (!rest.empty() && rest.front() == '"') {
    if (!ReadQuoted(&rest, &pTarget->displayName)) return false;
    rest = Qor_MSTrimBlanks(rest);
    if (rest.empty() || rest.front() != '<') return false;
  } else {
    const size_t lt = rest.find('<');
    const std::string_view name = Qor_MSTrimBlanks(rest.substr(0, lt));
    if (name.find('"') != std::string_view::npos) return false;
    pTarget->displayName.assign(name);
    rest.remove_prefix(lt);
  }
  const size_t gt = rest.find('>');
  if (gt == std::string_view::npos) return false;
  const std::string_view after = Qor_MSTrimBlanks(rest.substr(gt + 1));
  if (!after.empty() && after.front() != ';') return false;
  return ReadUri(rest.substr(1, gt - 1), pTarget);
}

// addr-spec: a URI with a ",", ";" or "?" must come as a name-addr (RFC 3261
// §20), so here a ";" starts the header's parameters and "?" is refused.
bool ReadAddrSpec(std::string_view rest, T_Qor_MSReferTarget* pTarget) {
  const std::string_view uri = rest.substr(0, rest.find(';'));
  if (uri.find('?') != std::string_view::npos || uri.find(',') != std::string_view::npos) {
    return false;
  }
  return ReadUri(uri, pTarget);
}

bool StartsNameAddr(std::string_view value) {
  return !value.empty() && (value.front() == '"' || value.find('<') != std::string_view::npos);
}

}  // namespace

T_Qor_Status Qor_MSReferToRead(const char* pValue, T_Qor_UInt32 length,
                               T_Qor_MSReferTarget* pTarget) {
  if (pTarget == nullptr || (pValue == nullptr && length != 0)) {
    return QOR_FAIL(kModule, fnReadReferTo, e_Qor_Status_NullPointer);
  }
  const std::string_view value = Qor_MSTrimBlanks(std::string_view(pValue, length));
  for (const char c : value) {
    if (Qor_MSIsControl(c) && c != '\t')
      return QOR_FAIL(kModule, fnReadReferTo, e_Qor_Status_InvalidParameter);
  }
  T_Qor_MSReferTarget target;
  const bool read =
      StartsNameAddr(value) ? ReadNameAddr(value, &target) : ReadAddrSpec(value, &target);
  if (!read) return QOR_FAIL(kModule, fnReadReferTo, e_Qor_Status_InvalidParameter);
  *pTarget = std::move(target);
  return e_Qor_Status_Success;
}
