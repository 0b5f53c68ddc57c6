// A party as applications see it: "display"<uri>, or the URI alone. The
// display text comes from the caller's own headers, so it is put in a form
// no reader can take for the address: no angle brackets (a reader that
// looks for the first "<" would take a URI written into the name), no
// control characters, and its quotes and backslashes as quoted pairs.
#include "ims_name_addr.h"

#include "qor_string.h"

namespace ims_api {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

// The display text without one pair of enclosing quotes and with its quoted pairs undone.
std::string Unquoted(std::string_view display) {
  while (!display.empty() && Blank(display.front())) display.remove_prefix(1);
  while (!display.empty() && Blank(display.back())) display.remove_suffix(1);
  if (display.size() < 2 || display.front() != '"' || display.back() != '"') {
    return std::string(display);
  }
  display = display.substr(1, display.size() - 2);
  std::string text;
  for (size_t i = 0; i < display.size(); i++) {
    if (display[i] == '\\' && i + 1 < display.size()) i++;
    text += display[i];
  }
  return text;
}

}  // namespace

std::string SafeDisplay(std::string_view display) {
  std::string safe;
  for (char c : Unquoted(display)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '<' || c == '>') continue;
    if (c == '"' || c == '\\') safe += '\\';
    safe += c;
  }
  const size_t first = safe.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = safe.find_last_not_of(" \t");
  return safe.substr(first, last - first + 1);
}

T_Qor_Status NameAddrText(const std::string& display, T_Qor_HString hUri, std::string* pText) {
  const std::string safe = SafeDisplay(display);
  T_Qor_HString hDisplay = nullptr, hText = nullptr;
  T_Qor_Status status = e_Qor_Status_Success;
  // Enclosed here, so that the joiner adds no quotes of its own.
  if (!safe.empty()) status = Qor_StringCreateFromUtf8(("\"" + safe + "\"").c_str(), &hDisplay);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateNullString(&hText);
  if (Qor_IsSuccess(status)) status = Qor_StringUnquote(hText, hDisplay, hUri);
  if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8Text(hText, pText);
  Qor_StringDestroy(&hDisplay);
  Qor_StringDestroy(&hText);
  return status;
}

}  // namespace ims_api
