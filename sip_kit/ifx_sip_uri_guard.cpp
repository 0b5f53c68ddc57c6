// What osip's URI parser would read wrongly, dealt with around it: NULs it
// would hold in C texts (a quoted-pair's NUL byte, an escaped NUL in a URI
// it decodes), and schemes it would refuse.
#include <algorithm>
#include <cctype>

#include "ifx_sip_message_private.h"

namespace {

bool IsSchemeChar(char c) {
  return isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// osip reads only schemes of two or more letters, but RFC 3986 allows digits,
// "+", "-" and "." after the first letter ("soap.beep:").
bool OsipReadsScheme(std::string_view scheme) {
  if (scheme.size() < 2) return false;
  for (char c : scheme) {
    if (!isalpha(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Letters only, two for each byte of the scheme.
std::string MaskScheme(std::string_view scheme) {
  std::string sMasked = "zzq";
  for (unsigned char c : scheme) {
    sMasked.push_back(static_cast<char>('a' + (c >> 4)));
    sMasked.push_back(static_cast<char>('a' + (c & 15)));
  }
  return sMasked;
}

// The URI starting at uiStart, when its scheme is one osip refuses.
bool NeedsMask(std::string_view text, size_t uiStart, size_t* puiEnd) {
  size_t uiEnd = uiStart;
  while (uiEnd < text.size() && IsSchemeChar(text[uiEnd])) ++uiEnd;
  *puiEnd = uiEnd;
  std::string_view scheme = text.substr(uiStart, uiEnd - uiStart);
  return uiEnd < text.size() && text[uiEnd] == ':' && !scheme.empty() &&
         isalpha(static_cast<unsigned char>(scheme[0])) && !OsipReadsScheme(scheme);
}

// osip holds every text as a C string: a NUL byte (legal in a quoted-pair)
// would end it, and so would an escaped NUL in a URI user, password or
// parameter, which osip decodes. osip gets them as three-character escapes
// behind "%01" instead, "%01" itself doubled so that nothing else reads the
// same; osip decodes each %xx of a URI into one byte and escapes it back
// the same, and keeps quoted strings as they are, so its writing reads back.
constexpr std::string_view kPlain[] = {"%01", "%00", std::string_view("\0", 1)};
constexpr std::string_view kCoded[] = {"%01%01", "%01%02", "%01%03"};

// Each of the three texts of from, where it stands in text, becomes its
// counterpart in to; all of them start with '%' or are a NUL. False, and
// psOut untouched, when text holds none of them.
bool Swap(std::string_view text, const std::string_view (&from)[3], const std::string_view (&to)[3],
          std::string* psOut) {
  // Both starts found by memchr: most text holds neither, or a few '%'.
  size_t uiNul = text.find('\0');
  auto nextStart = [&](size_t i) {
    if (uiNul < i) uiNul = text.find('\0', i);
    return std::min(text.find('%', i), uiNul);
  };
  size_t uiDone = 0;
  for (size_t i = nextStart(0); i != std::string_view::npos; i = nextStart(i)) {
    size_t uiCode = 0;
    while (uiCode < 3 && text.compare(i, from[uiCode].size(), from[uiCode]) != 0) ++uiCode;
    if (uiCode == 3) {
      ++i;
      continue;
    }
    if (uiDone == 0) psOut->clear();
    psOut->append(text.substr(uiDone, i - uiDone)).append(to[uiCode]);
    i += from[uiCode].size();
    uiDone = i;
  }
  if (uiDone == 0) return false;
  psOut->append(text.substr(uiDone));
  return true;
}

std::string Swapped(std::string_view text, const std::string_view (&from)[3],
                    const std::string_view (&to)[3]) {
  std::string sOut;
  return Swap(text, from, to, &sOut) ? sOut : std::string(text);
}

}  // namespace

namespace ifx_sip {

std::string ToOsipText(std::string_view text) { return Swapped(text, kPlain, kCoded); }

std::string FromOsipText(std::string_view text) { return Swapped(text, kCoded, kPlain); }

bool CodeForOsip(std::string_view text, std::string* psCoded) {
  return Swap(text, kPlain, kCoded, psCoded);
}

// An address read on its own hands out osip's parts as C texts, decoded:
// an escaped NUL in a URI user, password or parameter would silently cut
// them ("sip:a%00b@h" read as "sip:a@h"), so such text is refused there
// (a message keeps it, coded). A quote inside angle brackets belongs to the
// URI and opens no quoted string ("<sip:\"a%00b@h>" is cut all the same).
bool CarriesEscapedNul(std::string_view text) {
  if (text.find("%00") == std::string_view::npos) return false;
  bool bQuoted = false;
  bool bInBrackets = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      bQuoted = bInBrackets = false;
    } else if (bQuoted) {
      if (c == '\\') ++i;
      if (c == '"') bQuoted = false;
    } else if (c == '%' && text.substr(i, 3) == "%00") {
      return true;
    } else if (c == '<' || c == '>') {
      bInBrackets = c == '<';
    } else if (c == '"' && !bInBrackets) {
      bQuoted = true;
    }
  }
  return false;
}

// URIs start at the value and, with bBrackets, after every "<" outside quotes.
void AppendSchemesMasked(std::string_view text, size_t uiValueAt, bool bBrackets,
                         std::string* psOut, SchemeMasks* pMasks) {
  while (uiValueAt < text.size() && (text[uiValueAt] == ' ' || text[uiValueAt] == '\t'))
    ++uiValueAt;
  size_t uiDone = 0;
  auto maskAt = [&](size_t uiStart) {
    size_t uiEnd = uiStart;
    if (!NeedsMask(text, uiStart, &uiEnd)) return;
    std::string sMasked = MaskScheme(text.substr(uiStart, uiEnd - uiStart));
    psOut->append(text.substr(uiDone, uiStart - uiDone)).append(sMasked);
    pMasks->emplace_back(std::move(sMasked), std::string(text.substr(uiStart, uiEnd - uiStart)));
    uiDone = uiEnd;
  };
  maskAt(uiValueAt);
  if (bBrackets && text.find('"', uiValueAt) == std::string_view::npos) {
    // Without quotes (most address lines) every "<" starts a URI: found by memchr.
    for (size_t i = text.find('<', uiValueAt); i != std::string_view::npos; i = text.find('<', i + 1))
      maskAt(i + 1);
    bBrackets = false;
  }
  bool bQuoted = false;
  for (size_t i = uiValueAt; bBrackets && i < text.size(); ++i) {
    if (text[i] == '"') bQuoted = !bQuoted;
    if (text[i] == '\\' && bQuoted) {
      ++i;
    } else if (text[i] == '<' && !bQuoted) {
      maskAt(i + 1);
    }
  }
  psOut->append(text.substr(uiDone));
}

void RestoreScheme(osip_uri_t* pUri, const SchemeMasks& masks) {
  if (pUri == nullptr || pUri->scheme == nullptr) return;
  for (const auto& [sMasked, sScheme] : masks) {
    if (sMasked != pUri->scheme) continue;
    char* pcCopy = osip_strdup(sScheme.c_str());
    if (pcCopy == nullptr) return;
    osip_free(pUri->scheme);
    pUri->scheme = pcCopy;
    return;
  }
}

bool MasksLeft(std::string_view text, const SchemeMasks& masks) {
  for (const auto& mask : masks) {
    if (text.find(mask.first) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace ifx_sip
