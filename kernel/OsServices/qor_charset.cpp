#include "qor_charset.h"

#include <cstring>

#include "env_charset.h"
#include "qor_trace.h"
#include "qor_utf8_codec.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_String;
constexpr T_Qor_UInt16 fnToUtf8 = 120;
constexpr size_t kLongestName = 40;  // RFC 2978 registers none longer

// Only the characters charset names are made of: a name from a peer must
// not reach the converter as a path or with its "//" options.
bool IsCharsetName(const char* pszName) {
  const size_t length = std::strlen(pszName);
  if (length == 0 || length > kLongestName) return false;
  for (size_t i = 0; i < length; ++i) {
    const char c = pszName[i];
    const bool bAlnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!bAlnum && std::strchr("-_.:+", c) == nullptr) return false;
  }
  return true;
}

// The converter's output with every ill-formed sequence made U+FFFD: the
// system's converter passes "UTF-8" through unchecked, sequences above
// U+10FFFF and encoded surrogates included, which the core's decoder would
// stop at and so cut the text.
std::string WellFormed(const std::string& converted) {
  constexpr char kReplacement[] = "\xEF\xBF\xBD";
  const auto* pBytes = reinterpret_cast<const T_Qor_UInt8*>(converted.data());
  const auto length = static_cast<T_Qor_UInt32>(converted.size());
  std::string text;
  text.reserve(converted.size());
  for (T_Qor_UInt32 at = 0; at < length;) {
    const qor_utf8::Decoded one = qor_utf8::DecodeOne(pBytes + at, length - at);
    if (one.size != 0 || pBytes[at] == 0) {
      const T_Qor_UInt32 size = one.size != 0 ? one.size : 1;
      text.append(converted, at, size);
      at += size;
    } else {
      text += kReplacement;
      ++at;
    }
  }
  return text;
}

}  // namespace

T_Qor_Status Qor_CharsetToUtf8(const char* pszCharset, const void* pBytes, T_Qor_UInt32 uiLength,
                               std::string* pUtf8) {
  if (pUtf8 == nullptr || (pBytes == nullptr && uiLength != 0))
    return QOR_CATCH(kModule, fnToUtf8, e_Qor_Status_NullPointer);
  const char* pszName = pszCharset != nullptr && *pszCharset != '\0' ? pszCharset : "UTF-8";
  if (!IsCharsetName(pszName)) return QOR_FAIL(kModule, fnToUtf8, e_Qor_Status_NotSupported);
  std::string text;
  if (!Env_CharsetToUtf8(pszName, uiLength != 0 ? pBytes : "", uiLength, &text))
    return QOR_FAIL(kModule, fnToUtf8, e_Qor_Status_NotSupported);
  *pUtf8 = WellFormed(text);
  return e_Qor_Status_Success;
}
