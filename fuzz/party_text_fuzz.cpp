// The party texts applications get, on any display text a caller can put
// in its headers: the URI the desktop reads back out of the text is the
// party's own, the display text reads back as one quoted string holding no
// angle brackets, and that quoted string, coming in again as a caller's,
// gives the same text.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bare_sip_uri.h"
#include "ims_name_addr.h"
#include "qor_string.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

// A URI of the input's tail, of characters a parsed SIP URI holds.
std::string UriOf(std::string_view tail) {
  std::string user;
  for (char c : tail)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') user += c;
  return user.empty() ? "" : "sip:" + user + "@ostrel.test";
}

std::string Text(const std::string& display, const std::string& uri) {
  T_Qor_HString hUri = nullptr;
  std::string text;
  Check(Qor_StringCreateFromUtf8(uri.c_str(), &hUri) == e_Qor_Status_Success);
  const T_Qor_Status status = ims_api::NameAddrText(display, hUri, &text);
  Qor_StringDestroy(&hUri);
  Check(status == e_Qor_Status_Success);
  return text;
}

// The display text as a quote-aware reader takes it: the quoted string at
// the start with its quoted pairs undone, and where the address begins.
std::string ReadDisplay(const std::string& text, size_t* pAddress) {
  *pAddress = 0;
  if (text.empty() || text[0] != '"') return "";
  std::string display;
  size_t i = 1;
  for (; i < text.size() && text[i] != '"'; i++) {
    if (text[i] == '\\') i++;
    Check(i < text.size());
    display += text[i];
  }
  Check(i < text.size());
  *pAddress = i + 1;
  return display;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  const std::string display(input.substr(0, cut));
  const std::string uri = UriOf(cut == std::string_view::npos ? "" : input.substr(cut + 1));
  if (uri.empty()) return 0;
  const std::string text = Text(display, uri);
  Check(BareSipUri(text) == uri);
  size_t address = 0;
  const std::string read = ReadDisplay(text, &address);
  Check(text.substr(address) == "<" + uri + ">" || (address == 0 && text == uri));
  Check(read.find_first_of("<>") == std::string::npos);
  // The quoted display text, arriving again as a caller's, gives the same text.
  Check(address == 0 ? text == uri : Text(text.substr(0, address), uri) == text);
  return 0;
}
