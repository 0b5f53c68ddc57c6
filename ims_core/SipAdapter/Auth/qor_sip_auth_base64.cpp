// The strict form of AKA nonces and AUTS: whole groups of four, alphabet
// characters only, "=" filling at most the last two places; the kernel's
// codec decodes what passes.
#include "qor_base64.h"
#include "qor_memory.h"
#include "qor_sip_auth_private.h"

namespace {

bool InAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

bool QorBase64Decode(std::string_view text, std::vector<T_Qor_UInt8>* pOut) {
  pOut->clear();
  if (text.size() % 4 != 0) return false;
  size_t uiPad = 0;
  while (uiPad < 2 && uiPad < text.size() && text[text.size() - 1 - uiPad] == '=') ++uiPad;
  for (size_t i = 0; i + uiPad < text.size(); ++i)
    if (!InAlphabet(text[i])) return false;
  T_Qor_UInt8* pBytes = nullptr;
  T_Qor_UInt32 uiLength = 0;
  if (Qor_IsFailure(Qor_Base64Decode(text.data(), static_cast<T_Qor_UInt32>(text.size()), &pBytes,
                                     &uiLength)))
    return false;
  pOut->assign(pBytes, pBytes + uiLength);
  Qor_Free(&pBytes);
  return true;
}
