// The two fixed-point operations of the GSM codec that are too long to inline.
#include "gsm_private.h"

namespace {

// Leading zero bits of one byte value.
struct LeadingZeros {
  uint8_t bits[256];
  constexpr LeadingZeros() : bits() {
    for (int v = 0; v < 256; ++v) {
      int n = 8;
      for (int x = v; x != 0; x >>= 1) --n;
      bits[v] = static_cast<uint8_t>(n);
    }
  }
};
constexpr LeadingZeros kLeadingZeros;

}  // namespace

int16_t GsmNormShift(int32_t a) {
  if (a <= -1073741824) return 0;
  uint32_t v = static_cast<uint32_t>(a < 0 ? ~a : a);
  // Count from bit 31, then drop one: the result aims at bit 30.
  if (v & 0xFF000000u) return static_cast<int16_t>(kLeadingZeros.bits[v >> 24] - 1);
  if (v & 0x00FF0000u) return static_cast<int16_t>(kLeadingZeros.bits[v >> 16] + 7);
  if (v & 0x0000FF00u) return static_cast<int16_t>(kLeadingZeros.bits[v >> 8] + 15);
  return static_cast<int16_t>(kLeadingZeros.bits[v] + 23);
}

int16_t GsmFracDiv(int16_t num, int16_t den) {
  if (num == 0) return 0;
  int32_t rem = num;
  int16_t quotient = 0;
  for (int step = 0; step < 15; ++step) {
    quotient = static_cast<int16_t>(quotient << 1);
    rem <<= 1;
    if (rem >= den) {
      rem -= den;
      quotient = static_cast<int16_t>(quotient | 1);
    }
  }
  return quotient;
}
