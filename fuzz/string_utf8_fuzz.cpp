// Arbitrary bytes through the core string's UTF-8 decoder and back out.
// The decoder takes the longest well-formed prefix (up to a NUL), so the
// UTF-8 written back must be exactly that prefix of the input, and reading
// it again must give the same characters.
#include <cstdint>
#include <cstring>
#include <string>

#include "qor_string.h"
#include "qor_utf8.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

std::string Utf8Of(T_Qor_HString h) {
  T_Qor_UInt32 size = 0;
  Require(Qor_StringGetUtf8Size(h, &size) == e_Qor_Status_Success && size > 0);
  std::string out(size, '\x7F');
  Require(Qor_StringConvertStringToUtf8(h, out.data()) == e_Qor_Status_Success);
  Require(out[size - 1] == '\0' && strlen(out.c_str()) == size - 1);
  out.resize(size - 1);
  return out;
}

bool SameText(T_Qor_HString a, T_Qor_HString b) {
  T_Qor_Int8 result = 9;
  return Qor_StringCompare(a, b, &result) == e_Qor_Status_Success && result == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const T_Qor_UInt32 count = static_cast<T_Qor_UInt32>(size);
  T_Qor_HString decoded = nullptr;
  Require(Qor_StringCreateFromUtf8Bytes(data, count, &decoded) == e_Qor_Status_Success);
  const std::string out = Utf8Of(decoded);
  Require(out.size() <= size && memcmp(out.data(), data, out.size()) == 0);

  T_Qor_UInt32 characters = 0;
  T_Qor_UInt32 units = 0;
  T_Qor_Bool allAscii = 0;
  Require(Qor_Utf8CountCharacters(data, count, &characters, &allAscii) == e_Qor_Status_Success);
  Require(Qor_StringGetLength(decoded, &units) == e_Qor_Status_Success);
  Require(characters <= units && units <= 2 * characters);

  // Reading the output again, as a C text appended to a text that is
  // already there, gives the same characters.
  T_Qor_HString again = nullptr;
  Require(Qor_StringCreateFromAscii("", &again) == e_Qor_Status_Success);
  Require(Qor_StringAppendUtf8(again, out.c_str()) == e_Qor_Status_Success);
  Require(SameText(decoded, again) && Utf8Of(again) == out);

  // The ASCII form keeps one byte per unit.
  std::string ascii(units + 1, '\x7F');
  Require(Qor_IsSuccess(Qor_StringConvertStringToAsciiQuiet(decoded, ascii.data())));
  Require(strlen(ascii.c_str()) == units);

  Qor_StringDestroy(&again);
  Qor_StringDestroy(&decoded);
  return 0;
}
