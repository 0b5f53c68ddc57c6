// What a failed REGISTER leads to: a final status, a retry after the
// registrar's Retry-After, a fresh start, a REGISTER with Min-Expires, or
// the end of the line's registrations. One table serves the first REGISTER
// and the refreshes.
#include <array>
#include <cstdlib>

#include "qor_reg_provider_private.h"

namespace {

constexpr T_Qor_UInt32 kMaxRetries = 4;
constexpr T_Qor_UInt32 kMaxRetryAfter = 30;

// Codes retried after their Retry-After, with their final status.
// clang-format off
constexpr std::array<std::pair<T_Qor_UInt16, T_Qor_Status>, 8> kRetryAfterCodes = {{
    {404, 114}, {413, 120}, {480, 118}, {486, 119},
    {500, 115}, {503, 124}, {600, 116}, {603, 116}}};
// clang-format on
// Codes started afresh at once (500 only without Retry-After).
constexpr std::array<std::pair<T_Qor_UInt16, T_Qor_Status>, 3> kRestartCodes = {
    {{408, 122}, {504, 123}, {500, 115}}};

// The Retry-After seconds: digits up to a comment or parameter; -1 when
// the text holds no number.
T_Qor_Int64 RetryAfterSeconds(const char* pcText) {
  T_Qor_Int64 value = -1;
  for (const char* p = pcText; *p == ' ' || (*p >= '0' && *p <= '9'); ++p) {
    if (*p == ' ') {
      if (value >= 0) break;
      continue;
    }
    value = (value < 0 ? 0 : value) * 10 + (*p - '0');
    if (value > 0xFFFFFFFFll) return -1;
  }
  return value;
}

T_Qor_RegDecision Fail(T_Qor_Status status) { return {e_Qor_RegOutcome_Fail, status, 0}; }

}  // namespace

T_Qor_RegDecision Qor_RegProviderDecideFailure(T_Qor_UInt16 usCode, const char* pcRetryAfter,
                                               T_Qor_UInt32 uiRetryCount, bool bRetryArmed) {
  const bool retriesLeft = uiRetryCount < kMaxRetries;
  for (const auto& [code, final] : kRetryAfterCodes) {
    if (code != usCode || (pcRetryAfter == nullptr && code != 503)) continue;
    if (bRetryArmed) return {e_Qor_RegOutcome_Nothing, 0, 0};
    if (pcRetryAfter == nullptr) return Fail(final);
    const T_Qor_Int64 seconds = RetryAfterSeconds(pcRetryAfter);
    if (seconds < 1 || seconds > kMaxRetryAfter) return Fail(final);
    if (!retriesLeft) return Fail(code == 503 ? final : T_Qor_Status{e_Qor_Status_UnknownFailure});
    return {e_Qor_RegOutcome_ArmRetry, 0, static_cast<T_Qor_UInt32>(seconds) * 1000};
  }
  for (const auto& [code, final] : kRestartCodes)
    if (code == usCode)
      return retriesLeft ? T_Qor_RegDecision{e_Qor_RegOutcome_Restart, 0, 0} : Fail(final);
  switch (usCode) {
    case 423: return retriesLeft ? T_Qor_RegDecision{e_Qor_RegOutcome_MinExpires, 0, 0} : Fail(121);
    case 305: return {e_Qor_RegOutcome_EndLine, e_Qor_Status_IpcanFailure, 0};
    case 403: return Fail(e_Qor_Status_UserForbidden);
    case 0: return Fail(113);
    // A user name or password the registrar or the proxy refused.
    case 401:
    case 407: return Fail(125);
    default: break;
  }
  for (const auto& [code, final] : kRetryAfterCodes)
    if (code == usCode) return Fail(final);
  return Fail(e_Qor_Status_UnknownFailure);
}
