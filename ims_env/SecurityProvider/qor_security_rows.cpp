// Rows from an entry: the pairs read once, from the last to the first, into
// the form that the list files and the kernel calls share.
#include <string.h>

#include "qor_security_internal.h"

namespace {

// Longer than any IPv6 text with a zone index.
constexpr T_Qor_UInt32 kAddressMaximum = 64;

// Addresses become list-file columns and `ip` arguments: anything that is
// not a character of an address text (a blank, a line feed, a leading "-"
// that `ip` would take for an option) is refused before either is made.
bool IsAddressText(const std::string& text) {
  if (text.empty() || text.size() > kAddressMaximum) return false;
  for (const char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '.' || c == ':' || c == '%';
    if (!ok) return false;
  }
  return true;
}

T_Qor_Status ReadAddress(T_Qor_HString hAddress, std::string* pText) {
  std::string text;
  if (hAddress == nullptr || Qor_IsFailure(Qor_StringConvertStringToUtf8Text(hAddress, &text)) ||
      !IsAddressText(text))
    return e_Qor_Status_InvalidParameter;
  *pText = std::move(text);
  return e_Qor_Status_Success;
}

T_Qor_Status FillRow(const T_Qor_SecurityPair& pair, SecurityRow* pRow) {
  const T_Qor_SecurityAssociation& sa = *pair.pAssociation;
  const T_Qor_SecurityPolicy& sp = *pair.pPolicy;
  T_Qor_Status status = ReadAddress(sa.hDestAddress, &pRow->destAddress);
  if (Qor_IsSuccess(status)) status = ReadAddress(sp.hLocalAddress, &pRow->localAddress);
  if (Qor_IsSuccess(status)) status = ReadAddress(sp.hRemoteAddress, &pRow->remoteAddress);
  if (Qor_IsFailure(status)) {
    Qor_SecurityWarn(__LINE__, status, "Invalid IPSEC address.");
    return status;
  }
  pRow->uiSpi = sa.uiSpi;
  pRow->ucProtocol = sp.ucProtocol;
  pRow->usLocalPort = sp.usLocalPort;
  pRow->usRemotePort = sp.usRemotePort;
  pRow->bSha1 = sa.uiIntegrity != 0;
  pRow->bOutbound = sa.uiDirection != 0;
  // A fill flag of 0 stretches the 128-bit key to the 160 bits of HMAC-SHA1.
  pRow->keyLength = sa.iKeyFill == 0 ? kQorSecurityKeyMaximum : size_t{QOR_SECURITY_KEY_SIZE};
  memcpy(pRow->key.data(), sa.aucKey, QOR_SECURITY_KEY_SIZE);
  return e_Qor_Status_Success;
}

}  // namespace

SecurityRow::~SecurityRow() { explicit_bzero(key.data(), key.size()); }

T_Qor_Status Qor_SecurityRowsBuild(const T_Qor_SecurityEntry* pEntry, SecurityRows* pRows) {
  pRows->clear();
  T_Qor_UInt32 count = 0;
  if (Qor_IsFailure(Qor_VectorGetSize(pEntry->hPairs, &count))) return e_Qor_Status_InvalidHandle;
  for (T_Qor_UInt32 index = count; index-- > 0;) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(pEntry->hPairs, index, &item);
    const auto* pPair = static_cast<const T_Qor_SecurityPair*>(item);
    if (pPair == nullptr || pPair->pAssociation == nullptr || pPair->pPolicy == nullptr) {
      Qor_SecurityWarn(__LINE__, e_Qor_Status_InvalidHandle, "Incomplete IPSEC pair.");
      return e_Qor_Status_InvalidHandle;
    }
    auto row = std::make_unique<SecurityRow>();
    row->uiNumber = index + 2;
    const T_Qor_Status status = FillRow(*pPair, row.get());
    if (Qor_IsFailure(status)) return status;
    pRows->push_back(std::move(row));
  }
  return e_Qor_Status_Success;
}
