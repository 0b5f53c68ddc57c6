// Texts the session manager reads from SIP headers and writes into them:
// the Replaces value, option-tag lists, the P-Forward-History loop check,
// the Warning texts. Readers take bytes with a length and never read past it.
#ifndef QOR_SESSION_TEXT_H
#define QOR_SESSION_TEXT_H

#include <string>
#include <string_view>

#include "qor_string.h"
#include "qor_types.h"

// A Replaces header value split into its dialog identifiers (new strings).
struct T_Qor_ReplacesValue {
  T_Qor_HString hCallId;
  T_Qor_HString hToTag;
  T_Qor_HString hFromTag;
  T_Qor_Bool bEarlyOnly;  // the "early-only" parameter
};
// 10, or 22 for a value without Call-ID or with a byte that is no printable
// ASCII; on failure nothing is kept.
T_Qor_Status Qor_SessionManagerParseReplaces(const char* pText, size_t uiLength,
                                             T_Qor_ReplacesValue* pValue);
T_Qor_Status Qor_SessionManagerParseReplacesString(T_Qor_HString hValue,
                                                   T_Qor_ReplacesValue* pValue);
void Qor_SessionManagerFreeReplaces(T_Qor_ReplacesValue* pValue);

// Calls fn for every option tag of a Supported/Require value: split at
// commas, blanks trimmed, empty items skipped.
template <typename Fn>
void QorSessionForEachOptionTag(std::string_view value, Fn fn) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) fn(item);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}
// The tags a Require value lists that this side does not support, joined
// with ", " onto *psOut (case-insensitive comparison).
void QorSessionCollectUnsupported(std::string_view value, std::string* psOut);
bool QorSessionEqualNoCase(std::string_view one, std::string_view other);

// The entries of a P-Forward-History value (split at ",", ";" outside
// brackets and quotes ends an entry's URI part).
template <typename Fn>
void QorSessionForEachHistoryEntry(std::string_view value, Fn fn) {
  size_t start = 0;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i <= value.size(); ++i) {
    const char c = i < value.size() ? value[i] : ',';
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '<') ++depth;
    if (c == '>' && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      std::string_view item = value.substr(start, i - start);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      if (!item.empty()) fn(item);
      start = i + 1;
    }
  }
}

const char* Qor_SessionManagerWarningText(T_Qor_UInt16 usWarnCode);
// The text of a core string as UTF-8 (empty for null).
std::string QorSessionText(T_Qor_HString hText);

#endif
