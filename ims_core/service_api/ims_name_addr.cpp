// A party as applications see it: "display"<uri>, or the URI alone. The
// display text comes from the caller's own headers, so it is put in a form
// no reader can take for the address: no angle brackets (a reader that
// looks for the first "<" would take a URI written into the name), no
// control characters or bytes outside well-formed UTF-8, and its quotes
// and backslashes as quoted pairs.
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

// The length of the well-formed UTF-8 sequence at i, 0 when none starts there.
size_t SequenceAt(const std::string& text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  if (n > 1) {  // no overlong forms, surrogates or code points past U+10FFFF
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if ((lead == 0xE0 && next < 0xA0) || (lead == 0xED && next > 0x9F) ||
        (lead == 0xF0 && next < 0x90) || (lead == 0xF4 && next > 0x8F)) {
      return 0;
    }
  }
  return n;
}

}  // namespace

std::string SafeDisplay(std::string_view display) {
  const std::string text = Unquoted(display);
  std::string safe;
  for (size_t i = 0; i < text.size();) {
    const size_t n = SequenceAt(text, i);
    const char c = text[i];
    if (n == 0) {  // a stray byte would end the text where a reader takes it
      i++;
      continue;
    }
    if (n == 1 && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '<' || c == '>')) {
      i++;
      continue;
    }
    if (c == '"' || c == '\\') safe += '\\';
    safe.append(text, i, n);
    i += n;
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
