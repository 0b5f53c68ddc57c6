// Arbitrary bytes through the core string's UTF-8 decoder and back out.
// The decoder takes the longest well-formed prefix (up to a NUL), so the
// UTF-8 written back must be exactly that prefix of the input, and reading
// it again must give the same characters. The same bytes declared in a
// charset come out as UTF-8 the decoder takes whole; declared Latin-1 they
// come out one character a byte, which written back gives the bytes again.
#include <cstdint>
#include <cstring>
#include <string>

#include "qor_charset.h"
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

// Latin-1 as UTF-8 written back as Latin-1: each character below U+0100
// in one or two bytes.
std::string Latin1Of(const std::string& utf8) {
  std::string bytes;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      bytes += static_cast<char>(lead);
      continue;
    }
    Require((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size());
    bytes += static_cast<char>(((lead & 0x03) << 6) | (utf8[++i] & 0x3F));
  }
  return bytes;
}

void Charsets(const uint8_t* data, T_Qor_UInt32 count) {
  std::string utf8;
  Require(Qor_CharsetToUtf8("ISO-8859-1", data, count, &utf8) == e_Qor_Status_Success);
  Require(Latin1Of(utf8) == std::string(reinterpret_cast<const char*>(data), count));
  for (const char* set : {"UTF-8", "utf-16", "windows-1252", "Shift_JIS", "ISO-2022-JP"}) {
    if (Qor_IsFailure(Qor_CharsetToUtf8(set, data, count, &utf8))) continue;
    const std::string text = utf8.substr(0, utf8.find('\0'));
    T_Qor_HString decoded = nullptr;
    Require(Qor_StringCreateFromUtf8Bytes(text.data(), static_cast<T_Qor_UInt32>(text.size()),
                                          &decoded) == e_Qor_Status_Success);
    Require(Utf8Of(decoded) == text);
    Qor_StringDestroy(&decoded);
  }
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
  Charsets(data, count);
  return 0;
}
