// The Replaces reader, the option-tag comparisons and the Warning texts.
#include "qor_session_text.h"

#include <array>
#include <cctype>

#include "qor_memory.h"
#include "qor_sip_message.h"

namespace {

// Reads SIP Replaces values, picks out option tags this side does not know and turns warning codes
// into phrases. A value held as a core string first becomes UTF-8 text and then takes the same
// path as raw bytes. The parser cuts that text into trimmed views and copies the ones it wants
// into new strings, which the caller later releases with Qor_SessionManagerFreeReplaces. The
// tables are constant, so the functions share no changing state.
constexpr std::array<const char*, 5> kSupportedTags = {"precondition", "100rel", "timer",
                                                       "replaces", "sec-agree"};

struct WarningRow {
  T_Qor_UInt16 usCode;
  const char* pText;
};
constexpr std::array<WarningRow, 11> kWarnings = {{
    {300, "Incompatible network protocol"},
    {301, "Incompatible network address formats"},
    {302, "Incompatible transport protocol"},
    {303, "Incompatible bandwidth units"},
    {304, "Media type not available"},
    {305, "Incompatible media format"},
    {306, "Attribute not understood"},
    {307, " Session description parameter not understood"},
    {330, "Multicast not available"},
    {331, "Unicast not available"},
    {370, "Insufficient bandwidth"},
}};

// The result points into the caller's bytes and lives no longer than they do. The casts are needed
// because isspace is undefined for negative char values.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

T_Qor_Status Keep(std::string_view text, T_Qor_HString* phOut) {
  // Releasing the old string first lets a repeated parameter replace the earlier one:
  // "to-tag=a;to-tag=b" leaves b.
  Qor_StringDestroy(phOut);
  return Qor_StringCreateFromUtf8Bytes(text.data(), static_cast<T_Qor_UInt32>(text.size()), phOut);
}

}  // namespace

bool QorSessionEqualNoCase(std::string_view one, std::string_view other) {
  // Equal lengths let the loop index both texts with one i.
  if (one.size() != other.size()) return false;
  for (size_t i = 0; i < one.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(one[i])) !=
        std::tolower(static_cast<unsigned char>(other[i])))
      return false;
  return true;
}

// Appends without clearing, so text already in *psOut gets a separator too. "100rel, foo, Bar"
// adds "foo, Bar", in the sender's spelling.
void QorSessionCollectUnsupported(std::string_view value, std::string* psOut) {
  QorSessionForEachOptionTag(value, [psOut](std::string_view tag) {
    // The return leaves only this tag's call of the lambda; the walk goes on with the next tag.
    for (const char* pKnown : kSupportedTags)
      if (QorSessionEqualNoCase(tag, pKnown)) return;
    if (!psOut->empty()) psOut->append(", ");
    psOut->append(tag);
  });
}

// Call-ID up to the first ";", then parameters: to-tag and from-tag with
// their values, the flag early-only; any other parameter is skipped.
T_Qor_Status Qor_SessionManagerParseReplaces(const char* pText, size_t uiLength,
                                             T_Qor_ReplacesValue* pValue) {
  // The value is overwritten below without being released, so strings from an earlier parse must
  // be freed before it is reused.
  if (pText == nullptr || pValue == nullptr) return e_Qor_Status_InvalidHandle;
  *pValue = T_Qor_ReplacesValue{};
  std::string_view rest(pText, uiLength);
  // Call-IDs and tags are words of printable ASCII (RFC 3261 25.1): any
  // other byte makes the value unusable.
  for (const char c : rest)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      return e_Qor_Status_IllegalArgument;
  const size_t semicolon = rest.find(';');
  const std::string_view callId = Trim(rest.substr(0, semicolon));
  if (callId.empty()) return e_Qor_Status_IllegalArgument;
  T_Qor_Status status = Keep(callId, &pValue->hCallId);
  rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
  while (Qor_IsSuccess(status) && !rest.empty()) {
    const size_t end = rest.find(';');
    const std::string_view param = rest.substr(0, end);
    // npos + 1 wraps to 0, so without this check the last parameter would be read again forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t equals = param.find('=');
    const std::string_view name = Trim(param.substr(0, equals));
    // The flag counts only without "=", and a bare to-tag is skipped, leaving its handle null.
    if (equals == std::string_view::npos) {
      if (QorSessionEqualNoCase(name, "early-only")) pValue->bEarlyOnly = 1;
      continue;
    }
    const std::string_view text = Trim(param.substr(equals + 1));
    if (QorSessionEqualNoCase(name, "to-tag")) status = Keep(text, &pValue->hToTag);
    if (QorSessionEqualNoCase(name, "from-tag")) status = Keep(text, &pValue->hFromTag);
  }
  if (Qor_IsFailure(status)) Qor_SessionManagerFreeReplaces(pValue);
  return status;
}

// A null string reads as empty text and so fails as an illegal argument, not as an invalid handle.
T_Qor_Status Qor_SessionManagerParseReplacesString(T_Qor_HString hValue,
                                                   T_Qor_ReplacesValue* pValue) {
  const std::string text = QorSessionText(hValue);
  return Qor_SessionManagerParseReplaces(text.data(), text.size(), pValue);
}

void Qor_SessionManagerFreeReplaces(T_Qor_ReplacesValue* pValue) {
  if (pValue == nullptr) return;
  Qor_StringDestroy(&pValue->hCallId);
  Qor_StringDestroy(&pValue->hToTag);
  Qor_StringDestroy(&pValue->hFromTag);
  pValue->bEarlyOnly = 0;
}

// The phrases are literals that the caller must not free. A code outside the table, such as 399,
// gets the general phrase.
const char* Qor_SessionManagerWarningText(T_Qor_UInt16 usWarnCode) {
  for (const WarningRow& row : kWarnings)
    if (row.usCode == usWarnCode) return row.pText;
  return "Miscellaneous warning";
}

std::string QorSessionText(T_Qor_HString hText) {
  if (hText == nullptr) return std::string();
  char* pcUtf8 = nullptr;
  std::string text;
  // A failed conversion gives the same empty result as an empty text.
  if (Qor_IsSuccess(Qor_SipStringToUtf8(hText, &pcUtf8)) && pcUtf8 != nullptr) text = pcUtf8;
  Qor_Free(&pcUtf8);
  return text;
}
