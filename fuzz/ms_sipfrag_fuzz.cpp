// Arbitrary NOTIFY bodies through the sipfrag status reader. A body it takes
// opens with "SIP/2.0 ", its code is 100 to 699 and opens the text, and the
// text holds no line break, and written again as a report it gives the same
// status line; a body it refuses leaves the outputs alone.
#include <cstdint>
#include <string>

#include "qor_ms_readers_private.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* pBody = reinterpret_cast<const char*>(data);
  T_Qor_UInt16 code = 1;
  std::string text = "x";
  const T_Qor_Status status =
      Qor_MSSipfragReadStatus(pBody, static_cast<T_Qor_UInt32>(size), &code, &text);
  if (status != e_Qor_Status_Success) {
    Require(code == 1 && text == "x");
    return 0;
  }
  const std::string body(pBody, size);
  Require(body.compare(3, 5, "/2.0 ") == 0);
  Require(code >= 100 && code <= 699);
  Require(text.size() >= 4 && std::to_string(code) == text.substr(0, 3) && text[3] == ' ');
  Require(text.find('\r') == std::string::npos && text.find('\n') == std::string::npos);
  Require(body.compare(8, text.size(), text) == 0);
  std::string again;
  Require(Qor_MSSipfragWriteStatus(code, text.c_str() + 4, &again) == e_Qor_Status_Success);
  if (text.size() > 4) Require(again == "SIP/2.0 " + text);
  return 0;
}
