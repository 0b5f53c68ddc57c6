// SILK conversions between normalised line spectral frequencies (NLSF, Q15)
// and LPC coefficients, the NLSF spacing rule and the LPC stability test.
#pragma once

#include <cstdint>

// NLSF -> LPC (Q12); the result may still be unstable.
void SilkNlsfToLpc(int16_t* aQ12, const int32_t* nlsfQ15, int order);
// NLSF -> LPC, bandwidth-expanded until stable (all zero when it never is).
void SilkNlsfToStableLpc(const int32_t* nlsfQ15, int16_t* aQ12, int order);
// True when the filter is stable; *invGainQ30 gets its inverse prediction gain.
bool SilkLpcIsStable(const int16_t* aQ12, int order, int32_t* invGainQ30);
// Step-down recursion on Q16 coefficients (modified in place).
bool SilkLpcIsStableQ16(int32_t* aQ16, int order, int32_t* invGainQ30);
// Moves NLSFs apart to at least their minimum spacing (order + 1 values).
void SilkNlsfEnforceSpacing(int32_t* nlsfQ15, const int32_t* minSpacingQ15, int order);
// LPC (Q16, bandwidth-expanded in place when needed) -> NLSF, the encoder's
// root search.
void SilkLpcToNlsf(int32_t* nlsfQ15, int32_t* aQ16, int order);
