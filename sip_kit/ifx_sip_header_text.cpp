// Header values as text: the main part and its ";" parameters, cut outside
// double quotes and angle brackets, and the small text helpers the readers share.
#include <strings.h>
#include <algorithm>
#include <cstring>

#include "ifx_sip_message_private.h"

namespace ifx_sip {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

namespace {

// Where a value (its front blanks gone) ends once its last blanks go, where
// its last quoted-pair ends, and whether its last byte is a backslash
// inside a quoted string: a quoted-pair whose second half was cut off.
struct ValueTail {
  size_t uiEnd;
  size_t uiPairEnd;
  bool bCutPair;
};

ValueTail ScanValueTail(std::string_view text) {
  ValueTail tail{0, 0, false};
  bool bQuoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (bQuoted && c == '\\') {
      tail.bCutPair = i + 1 == text.size();
      tail.uiEnd = tail.uiPairEnd = std::min(text.size(), i + 2);  // an escaped blank stays
      ++i;
      continue;
    }
    if (c == '"') bQuoted = !bQuoted;
    if (c != ' ' && c != '\t') tail.uiEnd = i + 1;
  }
  return tail;
}

std::string_view TrimFront(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

}  // namespace

// Blanks at the value's end go, except one that a backslash escapes inside
// a quoted string: cut off, it would leave the backslash escaping the line
// end, which no reader (ours neither) takes.
std::string_view TrimValue(std::string_view text) {
  text = TrimFront(text);
  if (text.empty() || (text.back() != ' ' && text.back() != '\t')) return text;
  return text.substr(0, ScanValueTail(text).uiEnd);
}

bool EndsInEscapedBlank(std::string_view text) {
  text = TrimValue(text);
  if (text.empty()) return false;
  const ValueTail tail = ScanValueTail(text);
  return tail.bCutPair ||
         (tail.uiPairEnd == text.size() && (text.back() == ' ' || text.back() == '\t'));
}

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

// RFC 3261's token bytes: printable ASCII but the separators. Every header
// name and method of a message is checked, a byte at a time.
struct TokenByteTable {
  bool abToken[256] = {};
  constexpr TokenByteTable() {
    constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
    for (unsigned c = 0x21; c < 0x7f; ++c)
      abToken[c] = kSeparators.find(static_cast<char>(c)) == std::string_view::npos;
  }
};
constexpr TokenByteTable kTokenByteTable;

}  // namespace

bool IsToken(const char* pcText) {
  if (pcText == nullptr || *pcText == '\0') return false;
  for (const char* p = pcText; *p != '\0'; ++p) {
    if (!kTokenByteTable.abToken[static_cast<unsigned char>(*p)]) return false;
  }
  return true;
}

bool ParseDecimal(std::string_view text, uint32_t* puiValue) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t uiValue = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uiValue = uiValue * 10 + static_cast<uint64_t>(c - '0');
  }
  if (uiValue > UINT32_MAX) return false;
  *puiValue = static_cast<uint32_t>(uiValue);
  return true;
}

int CopyOut(std::string_view text, char* pcBuf, uint32_t uiSize) {
  if (pcBuf == nullptr || text.size() >= uiSize) return -1;
  if (!text.empty()) memcpy(pcBuf, text.data(), text.size());
  pcBuf[text.size()] = '\0';
  return 0;
}

// Positions of the separator outside quoted strings and <...>.
size_t FindOutside(std::string_view text, char separator, size_t uiFrom) {
  // Most values hold no separator at all; one sweep of memchr says so.
  if (text.find(separator, uiFrom) == std::string_view::npos) return std::string_view::npos;
  bool bQuoted = false;
  int iAngle = 0;
  for (size_t i = uiFrom; i < text.size(); ++i) {
    char c = text[i];
    if (bQuoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        bQuoted = false;
    } else if (c == '"') {
      bQuoted = true;
    } else if (c == '<') {
      ++iAngle;
    } else if (c == '>' && iAngle > 0) {
      --iAngle;
    } else if (c == separator && iAngle == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

bool HasOutside(std::string_view text, char separator) {
  return FindOutside(text, separator, 0) != std::string_view::npos;
}

std::vector<std::string_view> CutOutside(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t uiStart = 0;
  size_t uiAt = FindOutside(text, separator, 0);
  // A list is cut at once: room for a method or option list without
  // growing it element by element.
  if (uiAt != std::string_view::npos) parts.reserve(16);
  for (; uiAt != std::string_view::npos; uiAt = FindOutside(text, separator, uiStart)) {
    parts.push_back(text.substr(uiStart, uiAt - uiStart));
    uiStart = uiAt + 1;
  }
  parts.push_back(text.substr(std::min(uiStart, text.size())));
  return parts;
}

ValueParts SplitValue(std::string_view text) {
  std::vector<std::string_view> items = CutOutside(text, ';');
  ValueParts parts{Trim(items[0]), {}};
  for (size_t i = 1; i < items.size(); ++i) {
    std::string_view item = Trim(items[i]);
    if (item.empty()) continue;
    size_t uiEq = item.find('=');
    if (uiEq == std::string_view::npos) {
      parts.params.push_back({item, {}, false});
    } else {
      parts.params.push_back({Trim(item.substr(0, uiEq)), Trim(item.substr(uiEq + 1)), true});
    }
  }
  return parts;
}

std::string JoinValue(std::string_view main, const std::vector<ValueParam>& params) {
  std::string sText(main);
  for (const ValueParam& param : params) {
    sText.append(";").append(param.name);
    if (param.bHasValue) sText.append("=").append(param.value);
  }
  return sText;
}

}  // namespace ifx_sip

int IFX_SIP_HdrGetMain(const x_IFX_SIP_Header* pHdr, char* pcBuf, uint32_t uiSize) {
  std::string sText;
  if (!ifx_sip::HeaderTextOf(pHdr, &sText)) return -1;
  return ifx_sip::CopyOut(ifx_sip::SplitValue(sText).main, pcBuf, uiSize);
}

int IFX_SIP_HdrSetMain(x_IFX_SIP_Header* pHdr, const char* pcMain) {
  std::string sText;
  if (pcMain == nullptr || !ifx_sip::HeaderTextOf(pHdr, &sText)) return -1;
  std::string sNew = ifx_sip::JoinValue(pcMain, ifx_sip::SplitValue(sText).params);
  return IFX_SIP_HdrSetValue(pHdr, sNew.c_str());
}

int IFX_SIP_HdrGetParam(const x_IFX_SIP_Header* pHdr, uint32_t uiIndex, char* pcName,
                        uint32_t uiNameSize, char* pcValue, uint32_t uiValueSize) {
  std::string sText;
  if (uiIndex == 0 || !ifx_sip::HeaderTextOf(pHdr, &sText)) return -1;
  ifx_sip::ValueParts parts = ifx_sip::SplitValue(sText);
  if (uiIndex > parts.params.size()) return -1;
  const ifx_sip::ValueParam& param = parts.params[uiIndex - 1];
  if (ifx_sip::CopyOut(param.name, pcName, uiNameSize) != 0) return -1;
  return ifx_sip::CopyOut(param.value, pcValue, uiValueSize);
}

int IFX_SIP_HdrFindParam(const x_IFX_SIP_Header* pHdr, const char* pcName, char* pcValue,
                         uint32_t uiSize) {
  std::string sText;
  if (pcName == nullptr || !ifx_sip::HeaderTextOf(pHdr, &sText)) return -1;
  for (const ifx_sip::ValueParam& param : ifx_sip::SplitValue(sText).params) {
    if (ifx_sip::EqualNoCase(param.name, pcName))
      return ifx_sip::CopyOut(param.value, pcValue, uiSize);
  }
  return -1;
}

int IFX_SIP_HdrAddParam(x_IFX_SIP_Header* pHdr, const char* pcName, const char* pcValue) {
  std::string sText;
  if (pcName == nullptr || *pcName == '\0' || strpbrk(pcName, ";=,") != nullptr) return -1;
  if (pcValue != nullptr && strchr(pcValue, ';') != nullptr && *pcValue != '"') return -1;
  if (!ifx_sip::HeaderTextOf(pHdr, &sText)) return -1;
  sText.append(";").append(pcName);
  if (pcValue != nullptr) sText.append("=").append(pcValue);
  return IFX_SIP_HdrSetValue(pHdr, sText.c_str());
}
