// SILK fixed-point routines: normalisation, energies, divisions and the
// exp2 and square-root approximations, bandwidth expansion and the MA filter.
#include "silk_math.h"

// Only the low 16 bits count. Zero must return early, as the loop would never find a set bit.
int SilkLeadingZeros16(int32_t x) {
  uint32_t v = static_cast<uint32_t>(x) & 0xFFFF;
  if (v == 0) return 16;
  int zeros = 0;
  while ((v & 0x8000) == 0) {
    v <<= 1;
    ++zeros;
  }
  return zeros;
}

int SilkLeadingZeros32(uint32_t x) {
  if ((x & 0xFFFF0000u) != 0) return SilkLeadingZeros16(static_cast<int32_t>(x >> 16));
  return 16 + SilkLeadingZeros16(static_cast<int32_t>(x));
}

namespace {

uint32_t Square(int16_t x) { return static_cast<uint32_t>(x * x); }

// Adds an unsigned part to the sum and scales down by 4 whenever the sum
// leaves the 31-bit range.
void AddScaled(uint32_t part, uint32_t* sum, int* shift) {
  *sum += part >> *shift;
  if (static_cast<int32_t>(*sum) < 0) {
    *sum >>= 2;
    *shift += 2;
  }
}

}  // namespace

// Two samples of -32768 sum to 2^31, which AddScaled turns into 2^29 with a shift of 2.
void SilkEnergyWithShift(const int16_t* x, int length, int32_t* energy, int* shift) {
  uint32_t sum = 0;
  int s = 0;
  int i = 0;
  for (; i + 1 < length; i += 2) AddScaled(Square(x[i]) + Square(x[i + 1]), &sum, &s);
  if (i < length) sum += Square(x[i]) >> s;
  if ((sum & 0xC0000000u) != 0) {
    sum >>= 2;
    s += 2;
  }
  *energy = static_cast<int32_t>(sum);
  *shift = s;
}

namespace {

// The final scaling of the division approximations: left with saturation,
// right, or to zero.
int32_t ScaleResult(int32_t r, int shift) {
  if (shift <= 0) return SilkShlSat32(r, -shift);
  if (shift < 32) return r >> shift;
  return 0;
}

}  // namespace

// b must not be zero. A 16-bit inverse of the normalised b gives a first quotient, then the
// remainder corrects it; 1 / 2 in Q16 comes out as 32767.
int32_t SilkDivideToQ(int32_t a, int32_t b, int q) {
  const int ha = SilkLeadingZeros32(static_cast<uint32_t>(SilkAbs(a))) - 1;
  const int hb = SilkLeadingZeros32(static_cast<uint32_t>(SilkAbs(b))) - 1;
  int32_t an = SilkShlWrap(a, ha);
  const int32_t bn = SilkShlWrap(b, hb);
  const int32_t inv = static_cast<int16_t>(((1 << 29) - 1) / (bn >> 16));
  int32_t r = SilkMulShr16(an, inv);
  an = SilkSubWrap(an, SilkShlWrap(SilkMul32Shr32(bn, r), 3));
  r = SilkMacShr16(r, an, inv);
  // r is close to 2^29 * an / bn, so it carries 29 + ha - hb fraction bits and has to drop to q.
  return ScaleResult(r, 29 + ha - hb - q);
}

int32_t SilkReciprocalToQ(int32_t b, int q) {
  const int hb = SilkLeadingZeros32(static_cast<uint32_t>(SilkAbs(b))) - 1;
  const int32_t bn = SilkShlWrap(b, hb);
  const int32_t inv = static_cast<int16_t>(((1 << 29) - 1) / (bn >> 16));
  int32_t r = SilkShlWrap(inv, 16);
  // bn * inv >> 16 lies near 2^29; times 8 it nears 2^32 and wraps, leaving just the small error.
  const int32_t err = SilkShlWrap(SilkSubWrap(0, SilkMulShr16(bn, inv)), 3);
  r = SilkAddWrap(r, SilkMul32Shr16(err, inv));
  return ScaleResult(r, 61 - hb - q);
}

int32_t SilkExp2Approx(int32_t logQ7) {
  if (logQ7 < 0) return 0;
  const int32_t p = 1 << (logQ7 >> 7);
  const int32_t f = logQ7 & 127;
  // The parabola corrects straight-line interpolation between powers of two: for 960 (7.5 in Q7),
  // p is 128, f is 64, t is 53 and the result 181.
  const int32_t t = f + SilkMulShr16(f * (128 - f), -174);
  // From 2048 up p is at least 2^16, so dividing it by 128 first loses no bits and avoids
  // overflow.
  if (logQ7 < 2048) return p + ((p * t) >> 7);
  return SilkAddWrap(p, SilkMulWrap(p >> 7, t));
}

int32_t SilkSquareRoot(int32_t x) {
  if (x <= 0) return 0;
  const int lz = SilkLeadingZeros32(static_cast<uint32_t>(x));
  // Rotation moves the leading one to bit 7, so the seven bits below it become f: 10000 has lz 18
  // and f 28, and gives 98.
  const int rot = 24 - lz;
  const uint32_t u = static_cast<uint32_t>(x);
  uint32_t rotated = u;
  if (rot > 0) rotated = (u >> rot) | (u << (32 - rot));
  if (rot < 0) rotated = (u << -rot) | (u >> (32 + rot));
  const int32_t f = static_cast<int32_t>(rotated & 127);
  int32_t y = (lz & 1) ? 32768 : 46214;
  y >>= lz >> 1;
  return y + SilkMulShr16(y, 213 * f);
}

void SilkBandwidthExpand(int16_t* a, int order, int32_t chirpQ16) {
  int32_t c = chirpQ16;
  // With a chirp near 65536, c * step fits 32 bits where c * chirpQ16 would not.
  const int32_t step = chirpQ16 - 65536;
  for (int i = 0; i < order - 1; ++i) {
    a[i] = static_cast<int16_t>(SilkRoundShift(SilkMulWrap(c, a[i]), 16));
    c += SilkRoundShift(SilkMulWrap(c, step), 16);
  }
  a[order - 1] = static_cast<int16_t>(SilkRoundShift(SilkMulWrap(c, a[order - 1]), 16));
}

void SilkBandwidthExpand32(int32_t* a, int order, int32_t chirpQ16) {
  int32_t c = chirpQ16;
  for (int i = 0; i < order - 1; ++i) {
    a[i] = SilkMul32Shr16(a[i], c);
    c = SilkMul32Shr16(chirpQ16, c);
  }
  a[order - 1] = SilkMul32Shr16(a[order - 1], c);
}

void SilkSortAll(int32_t* v, int n) {
  for (int i = 1; i < n; ++i) {
    const int32_t value = v[i];
    int j = i - 1;
    for (; j >= 0 && value < v[j]; --j) v[j + 1] = v[j];
    v[j + 1] = value;
  }
}

void SilkResidualFilter32(const int16_t* in, const int16_t* aQ12, int32_t* state, int16_t* out,
                          int length, int order) {
  for (int k = 0; k < length; ++k) {
    const int32_t x = in[k];
    out[k] = SilkClip16(SilkRoundShift(SilkSubWrap(SilkShlWrap(x, 12), state[0]), 12));
    // state[0] held the prediction for this sample. Going upwards, each slot reads its neighbour
    // before that one is overwritten.
    for (int d = 0; d < order - 1; ++d)
      state[d] = SilkAddWrap(state[d + 1], SilkMulWrap(x, aQ12[d]));
    state[order - 1] = SilkMulWrap(x, aQ12[order - 1]);
  }
}
