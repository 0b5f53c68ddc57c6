// Arbitrary bytes as a received Contact value, read for the "isfocus"
// parameter: the reader stays in bounds, takes the name in any case, and
// the parameter written after any value reads back as a focus, while a
// parameter of another name written after it changes nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "qor_im_session.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string contact(reinterpret_cast<const char*>(data), size);
  const bool focus = Qor_ImContactIsFocus(contact);
  Require(Qor_ImContactIsFocus(Upper(contact)) == focus);
  Require(Qor_ImContactIsFocus(contact + ";isfocus"));
  Require(Qor_ImContactIsFocus(contact + ";expires=60") == focus);
  return 0;
}
