// Base64 of RFC 4648 for AKA nonces and AUTS: strict, padding required.
#include "qor_sip_auth_private.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool QorBase64Decode(std::string_view text, std::vector<T_Qor_UInt8>* pOut) {
  pOut->clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool bLast = i + 4 == text.size();
    const int iPad = bLast ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    T_Qor_UInt32 uiGroup = 0;
    for (size_t j = 0; j < 4; ++j) {
      const int v = j >= 4 - static_cast<size_t>(iPad) ? 0 : ValueOf(text[i + j]);
      if (v < 0) return false;
      uiGroup = uiGroup << 6 | static_cast<T_Qor_UInt32>(v);
    }
    for (int k = 0; k < 3 - iPad; ++k)
      pOut->push_back(static_cast<T_Qor_UInt8>(uiGroup >> (16 - 8 * k)));
  }
  return true;
}

std::string QorBase64Encode(const T_Qor_UInt8* pucBytes, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; i += 3) {
    const size_t n = length - i < 3 ? length - i : 3;
    T_Qor_UInt32 uiGroup = 0;
    for (size_t k = 0; k < 3; ++k) uiGroup = uiGroup << 8 | (k < n ? pucBytes[i + k] : 0);
    for (size_t k = 0; k < 4; ++k)
      out.push_back(k <= n ? kAlphabet[(uiGroup >> (18 - 6 * k)) & 63] : '=');
  }
  return out;
}
