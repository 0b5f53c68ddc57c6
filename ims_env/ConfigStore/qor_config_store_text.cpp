// The text of "IMS_Config.ini": cutting a file into entries and writing the
// entries back as lines of five fields each closed by "|", in UTF-8.
#include <string>
#include <string_view>
#include <vector>

#include "qor_config_store_private.h"
#include "qor_memory.h"
#include "qor_string.h"

namespace qor_config_store {
namespace {

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Trailing spaces, tabs and line feeds are not part of the line.
std::string_view TrimEnd(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\n')) {
    line.remove_suffix(1);
  }
  return line;
}

// The fields of a line as a tokenizer sees them: a run of bars is one
// separator, so an empty field is skipped and the next moves into its place.
std::vector<std::string_view> SplitFields(std::string_view line, size_t wanted) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (fields.size() < wanted) {
    at = line.find_first_not_of('|', at);
    if (at == std::string_view::npos) break;
    size_t end = line.find('|', at);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// A field is taken only when it is UTF-8 that decodes and encodes back to
// the same bytes (a NUL never does: no set could have written it). Reading
// other bytes as one character each would change the value, and the next
// save would write it back encoded twice.
T_Qor_Status NewString(std::string_view text, T_Qor_HString* phString) {
  T_Qor_Status status = Qor_StringCreateNullString(phString);
  if (Qor_IsFailure(status) || text.empty()) return status;
  status =
      Qor_StringAssignUtf8Bytes(*phString, text.data(), static_cast<T_Qor_UInt32>(text.size()));
  std::string back;
  if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8Text(*phString, &back);
  if (Qor_IsSuccess(status) && back != text) status = e_Qor_Status_ConfigurationError;
  if (Qor_IsFailure(status)) Qor_StringDestroy(phString);
  return status;
}

T_Qor_Status AppendTexts(T_Qor_Vector hEntries, std::string_view key, std::string_view rights,
                         std::string_view value) {
  T_Qor_HString texts[3] = {};
  T_Qor_Status status = NewString(key, &texts[0]);
  if (Qor_IsSuccess(status)) status = NewString(rights, &texts[1]);
  if (Qor_IsSuccess(status)) status = NewString(value, &texts[2]);
  if (Qor_IsSuccess(status)) status = AppendEntry(hEntries, texts[0], texts[1], texts[2]);
  for (T_Qor_HString& h : texts) Qor_StringDestroy(&h);
  return status;
}

// Every line the store writes closes its last field with a bar and ends
// with a line feed. A line without its closing bar has lost its end; an
// entry that ends the file without a line end may have lost any part after
// a bar (a value may hold bars of its own): both are cut, and reading them
// would take a shortened value for the real one.
bool LooksWhole(std::string_view line, bool bEndsFile) { return !bEndsFile && line.back() == '|'; }

// One trimmed, non-comment line: R|1|key|rights|value|. The value starts
// after the bar that closes the fourth field and keeps any bars of its own.
T_Qor_Status ParseLine(std::string_view line, bool bEndsFile, T_Qor_Vector hEntries) {
  const std::vector<std::string_view> fields = SplitFields(line, 4);
  if (fields.empty() || fields[0][0] != 'R' || fields.size() < 3 || !LooksWhole(line, bEndsFile)) {
    return e_Qor_Status_ConfigurationError;
  }
  // Without a rights field only bars follow the key, so there is no value;
  // counting from the field lengths would land inside the key when a field
  // before it was empty.
  if (fields.size() < 4) return AppendTexts(hEntries, fields[2], {}, {});
  const size_t valueStart =
      fields[0].size() + fields[1].size() + fields[2].size() + fields[3].size() + 4;
  std::string_view value = valueStart < line.size() ? line.substr(valueStart) : std::string_view();
  if (!value.empty()) value.remove_suffix(1);  // the closing bar
  return AppendTexts(hEntries, fields[2], fields[3], value);
}

// A file that holds only a start of the opening line (nothing at all, too)
// was cut before its first entry.
bool IsCutOpening(std::string_view text) {
  const std::string opening = std::string(kOpeningLine) + "\n";
  return text.size() < opening.size() && opening.compare(0, text.size(), text) == 0;
}

}  // namespace

bool OpensMarked(std::string_view text) {
  const size_t end = text.find_first_of("\r\n");
  return end != std::string_view::npos && TrimEnd(text.substr(0, end)) == kOpeningLine;
}

T_Qor_Status ParseText(const char* pText, size_t length, T_Qor_Vector hEntries,
                       T_Qor_UInt32* puiLine) {
  const std::string_view text(pText, length);
  *puiLine = 1;
  if (IsCutOpening(text)) return e_Qor_Status_ConfigurationError;
  const bool bMarked = OpensMarked(text);
  bool bClosed = false;
  size_t at = 0;
  T_Qor_UInt32 uiEnds = 0;  // line ends passed, CR LF counting once, as an editor numbers lines
  while (at < text.size()) {
    *puiLine = uiEnds + 1;
    size_t end = at;
    while (end < text.size() && !IsLineEnd(text[end])) ++end;
    if (end - at > kMaxLine) return e_Qor_Status_OutOfBounds;
    const std::string_view line = TrimEnd(text.substr(at, end - at));
    if (bClosed && !line.empty()) return e_Qor_Status_ConfigurationError;
    if (bMarked && line == kClosingLine) {
      bClosed = true;
    } else if (!line.empty() && line[0] != '#') {
      T_Qor_Status status = ParseLine(line, end == text.size(), hEntries);
      if (Qor_IsFailure(status)) return status;
    }
    for (; end < text.size() && IsLineEnd(text[end]); ++end) {
      if (text[end] == '\n' || text.substr(end, 2) != "\r\n") ++uiEnds;
    }
    at = end;
  }
  // The line where the closing line should have been.
  if (bMarked && !bClosed) {
    *puiLine = uiEnds + 1;
    return e_Qor_Status_ConfigurationError;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status TextOf(T_Qor_HString hString, std::string* pText) {
  return Qor_StringConvertStringToUtf8Text(hString, pText);
}

T_Qor_Status FormatText(T_Qor_Vector hEntries, std::string* pText) {
  pText->assign(kOpeningLine).append("\n");
  std::string key, rights, value;
  T_Qor_Status status = e_Qor_Status_Success;
  EachEntry(hEntries, [&](const T_Qor_ConfigurationEntry* entry) {
    status = TextOf(entry->hKey, &key);
    if (Qor_IsSuccess(status)) status = TextOf(entry->hRights, &rights);
    if (Qor_IsSuccess(status)) status = TextOf(entry->hValue, &value);
    if (Qor_IsFailure(status)) return false;
    pText->append("R|1|").append(key).append("|").append(rights).append("|");
    pText->append(value).append("|\n");
    return true;
  });
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnSave, status);
  pText->append(kClosingLine).append("\n");
  return e_Qor_Status_Success;
}

// A key or rights letter must be a field of its own (no bar, not empty); no
// text may end the line early or lose a NUL on the way back in.
T_Qor_Status CheckLineFits(T_Qor_HString hKey, T_Qor_HString hRights, T_Qor_HString hValue) {
  std::string key, rights, value;
  T_Qor_Status status = TextOf(hKey, &key);
  if (Qor_IsSuccess(status)) status = TextOf(hRights, &rights);
  if (Qor_IsSuccess(status)) status = TextOf(hValue, &value);
  if (Qor_IsFailure(status)) return status;
  const std::string_view kLineBreakers("\r\n\0", 3);
  const bool fieldsHold = !key.empty() && !rights.empty() && key.find('|') == std::string::npos &&
                          rights.find('|') == std::string::npos;
  const bool lineHolds = (key + rights + value).find_first_of(kLineBreakers) == std::string::npos;
  const size_t lineLength = 7 + key.size() + rights.size() + value.size();
  return fieldsHold && lineHolds && lineLength <= kMaxLine
             ? T_Qor_Status{e_Qor_Status_Success}
             : T_Qor_Status{e_Qor_Status_InvalidParameter};
}

namespace {

void FreeEntry(T_Qor_ConfigurationEntry* entry) {
  Qor_StringDestroy(&entry->hKey);
  Qor_StringDestroy(&entry->hRights);
  Qor_StringDestroy(&entry->hValue);
  Qor_Free(&entry);
}

}  // namespace

T_Qor_Status AppendEntry(T_Qor_Vector hEntries, T_Qor_HString hKey, T_Qor_HString hRights,
                         T_Qor_HString hValue) {
  T_Qor_ConfigurationEntry* entry = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof *entry, &entry);
  if (Qor_IsFailure(status)) return status;
  status = Qor_StringCreateCopy(hKey, &entry->hKey);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hRights, &entry->hRights);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hValue, &entry->hValue);
  if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(hEntries, entry);
  if (Qor_IsFailure(status)) FreeEntry(entry);
  return status;
}

void FreeEntries(T_Qor_Vector hEntries) {
  EachEntry(hEntries, [](T_Qor_ConfigurationEntry* entry) {
    FreeEntry(entry);
    return true;
  });
}

T_Qor_Status CopyEntries(T_Qor_Vector hFrom, T_Qor_Vector* phTo) {
  T_Qor_Status status = Qor_VectorCreate(phTo);
  if (Qor_IsSuccess(status)) {
    EachEntry(hFrom, [&](const T_Qor_ConfigurationEntry* entry) {
      status = AppendEntry(*phTo, entry->hKey, entry->hRights, entry->hValue);
      return Qor_IsSuccess(status);
    });
  }
  if (Qor_IsFailure(status)) DestroyEntries(phTo);
  return status;
}

void DestroyEntries(T_Qor_Vector* phEntries) {
  if (*phEntries == nullptr) return;
  FreeEntries(*phEntries);
  Qor_VectorDestroy(phEntries);
}

}  // namespace qor_config_store
