// The "ipsec-3gpp" mechanism of the sec-agree headers (RFC 3329 with the
// parameters of TS 33.203): read from a header value and written back.
#include <strings.h>

#include <array>

#include "qor_reg_security_private.h"

namespace {

// Splits a header value on two levels: NextPiece cuts it at commas into mechanisms, then
// ReadMechanism cuts a mechanism at semicolons and has ReadParameters collect the values. The
// pieces are views into the caller's text, so that text must outlive the call; strings are copied
// into the record once a mechanism has passed its checks. The two lookups at the end turn
// algorithm names into the numbers of the Ipsec enums in the private header.
constexpr std::string_view kMechanism = "ipsec-3gpp";

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The next piece up to a separator outside double quotes; the rest follows it.
std::string_view NextPiece(std::string_view* pRest, char separator) {
  // An unclosed quote hides the separators after it, so the rest of the text becomes one piece.
  // The separator itself is dropped: "a;b" gives "a" and leaves "b", while "a;" leaves nothing and
  // ends a caller's loop.
  bool quoted = false;
  size_t i = 0;
  for (; i < pRest->size(); ++i) {
    const char c = (*pRest)[i];
    if (c == '"') quoted = !quoted;
    if (c == separator && !quoted) break;
  }
  const std::string_view piece = pRest->substr(0, i);
  pRest->remove_prefix(i < pRest->size() ? i + 1 : i);
  return piece;
}

// A decimal number of at most the given value; digits only.
bool ReadNumber(std::string_view text, T_Qor_UInt32 maximum, T_Qor_UInt32* pValue) {
  // Ten digits are enough for 4294967295, the largest 32-bit value, and cannot overflow the 64-bit
  // sum. "4294967296" passes this test and is refused by the comparison with maximum.
  if (text.empty() || text.size() > 10) return false;
  T_Qor_UInt64 value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<T_Qor_UInt64>(c - '0');
  }
  if (value > maximum) return false;
  *pValue = static_cast<T_Qor_UInt32>(value);
  return true;
}

enum ParamIndex { kAlg, kEalg, kSpiC, kSpiS, kPortC, kPortS, kParamCount };
constexpr std::array<std::string_view, kParamCount> kParamNames = {"alg",   "ealg",   "spi-c",
                                                                   "spi-s", "port-c", "port-s"};

// Each named parameter once (the first occurrence counts); others are skipped.
bool ReadParameters(std::string_view rest, std::array<std::string_view, kParamCount>* pValues,
                    std::array<bool, kParamCount>* pSeen) {
  while (!rest.empty()) {
    std::string_view parameter = Trim(NextPiece(&rest, ';'));
    if (parameter.empty()) continue;
    const size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = Trim(parameter.substr(0, equals));
    for (size_t i = 0; i < kParamCount; ++i) {
      // A parameter counts as seen even when its value is empty: "alg=;alg=x" keeps the empty
      // first value, which ReadMechanism then refuses.
      if (!EqualNoCase(name, kParamNames[i]) || (*pSeen)[i]) continue;
      (*pSeen)[i] = true;
      (*pValues)[i] = Trim(parameter.substr(equals + 1));
    }
  }
  for (const bool seen : *pSeen)
    if (!seen) return false;
  return true;
}

bool ReadMechanism(std::string_view mechanism, QorSecParams* pParams) {
  std::string_view rest = mechanism;
  if (!EqualNoCase(Trim(NextPiece(&rest, ';')), kMechanism)) return false;
  std::array<std::string_view, kParamCount> values{};
  std::array<bool, kParamCount> seen{};
  if (!ReadParameters(rest, &values, &seen)) return false;
  T_Qor_UInt32 spiC = 0, spiS = 0, portC = 0, portS = 0;
  // Ports must lie in 1 to 65535, so the casts to 16 bits below lose nothing. The record is filled
  // after the last check, never in part.
  if (values[kAlg].empty() || values[kEalg].empty() ||
      !ReadNumber(values[kSpiC], 0xFFFFFFFFu, &spiC) ||
      !ReadNumber(values[kSpiS], 0xFFFFFFFFu, &spiS) ||
      !ReadNumber(values[kPortC], 65535, &portC) || !ReadNumber(values[kPortS], 65535, &portS) ||
      portC == 0 || portS == 0)
    return false;
  pParams->alg.assign(values[kAlg]);
  pParams->ealg.assign(values[kEalg]);
  pParams->uiSpiC = spiC;
  pParams->uiSpiS = spiS;
  pParams->usPortC = static_cast<T_Qor_UInt16>(portC);
  pParams->usPortS = static_cast<T_Qor_UInt16>(portS);
  return true;
}

}  // namespace

T_Qor_Status QorRegReadSecurityParams(std::string_view value, QorSecParams* pParams) {
  std::string_view rest = value;
  while (!rest.empty()) {
    QorSecParams params;
    // A mechanism with another name or a bad parameter is passed over, so the first complete one
    // wins, whatever preference value it carries. *pParams stays untouched on failure.
    if (ReadMechanism(NextPiece(&rest, ','), &params)) {
      *pParams = std::move(params);
      return e_Qor_Status_Success;
    }
  }
  return e_Qor_Status_UnknownFailure;
}

std::string QorRegWriteSecurityParams(const QorSecParams& params) {
  return std::string(kMechanism) + ";alg=" + params.alg + ";ealg=" + params.ealg +
         ";port-c=" + std::to_string(params.usPortC) + ";port-s=" + std::to_string(params.usPortS) +
         ";spi-s=" + std::to_string(params.uiSpiS) + ";spi-c=" + std::to_string(params.uiSpiC) +
         ";";
}

T_Qor_Int32 QorRegEncryptionCode(const std::string& name) {
  // The position is the code and must follow e_Qor_IpsecEncryption: "aes-cbc" at index 2 is
  // e_Qor_IpsecEncryption_AesCbc.
  static constexpr std::array<std::string_view, 3> kNames = {"null", "des-ede3-cbc", "aes-cbc"};
  for (size_t i = 0; i < kNames.size(); ++i)
    if (EqualNoCase(name, kNames[i])) return static_cast<T_Qor_Int32>(i);
  return -1;
}

T_Qor_Int32 QorRegIntegrityCode(const std::string& name) {
  // Same rule with e_Qor_IpsecIntegrity: "hmac-sha-1-96" at index 1 is
  // e_Qor_IpsecIntegrity_HmacSha1.
  static constexpr std::array<std::string_view, 2> kNames = {"hmac-md5-96", "hmac-sha-1-96"};
  for (size_t i = 0; i < kNames.size(); ++i)
    if (EqualNoCase(name, kNames[i])) return static_cast<T_Qor_Int32>(i);
  return -1;
}
