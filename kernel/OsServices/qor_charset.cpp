#include "qor_charset.h"

#include <cstring>

#include "env_charset.h"
#include "qor_trace.h"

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
  *pUtf8 = std::move(text);
  return e_Qor_Status_Success;
}
