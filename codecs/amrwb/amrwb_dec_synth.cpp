// AMR-WB synthesis of one subframe: 32-bit LP synthesis, de-emphasis, 50 Hz
// high-pass, 12.8 to 16 kHz interpolation, and the synthetic 6-7 kHz band
// made from white noise scaled to the excitation and shaped by the LP filter.
#include <algorithm>

#include "amrwb_dec_internal.h"
#include "amrwb_tables.h"

namespace {

constexpr int kSubframe16k = 80;
constexpr int kUpsamplerTaps = 12;
constexpr int kFirTaps = 31;

void SynthesisFilter32(const int16_t* a, const int16_t* exc, int16_t q, int16_t* hi, int16_t* lo) {
  const int32_t a0 = a[0] >> (q + 4);
  // Exact 64-bit sums in any order: all but the last output's terms are
  // summed for the next sample while this one is split, so only one product
  // and one subtraction per sum wait for each output.
  int64_t f = 0, g = 0;
  auto allButLast = [&](int i) {
    f = 0;
    g = static_cast<int64_t>(a0) * exc[i];
    for (int j = 2; j <= kAmrWbOrder; ++j) {
      f -= lo[i - j] * a[j];
      g -= hi[i - j] * a[j];
    }
  };
  allButLast(0);
  for (int i = 0; i < kAmrWbSubframe; ++i) {
    f -= lo[i - 1] * a[1];
    g -= hi[i - 1] * a[1];
    const int32_t h = AmrWbShl32(AmrWbSat32((f >> 11) + 2 * g), 3);
    hi[i] = static_cast<int16_t>(h >> 16);
    lo[i] = AmrWbWrap16((h >> 4) - hi[i] * 4096);
    if (i + 1 < kAmrWbSubframe) allButLast(i + 1);
  }
}

void DeEmphasis32(const int16_t* hi, const int16_t* lo, int16_t* y, int16_t* mem) {
  constexpr int32_t kFactor = 11141;  // 0.68 / 2
  int16_t previous = *mem;
  for (int i = 0; i < kAmrWbSubframe; ++i) {
    const int64_t sum =
        (static_cast<int64_t>(hi[i]) * 4096 + lo[i] + 128) * 64 + previous * kFactor;
    y[i] = AmrWbSaturate16(sum >> 14);
    previous = y[i];
  }
  *mem = previous;
}

// Second-order high-pass in 32-bit precision; memory = y2 hi, y2 lo, y1 hi,
// y1 lo, x0, x1. b is divided by 2 for the 50 Hz filter, outShift restores it.
struct HighPass {
  int16_t a1, a2, b0, b1, b2;
  int loShift;
  int outShift;
};
constexpr HighPass kHighPass50 = {16211, -8021, 4053, -8106, 4053, 2, 1};
constexpr HighPass kHighPass400 = {29280, -14160, 915, -1830, 915, 1, 0};

void FilterHighPass(const HighPass& f, int16_t* signal, int16_t* mem) {
  int16_t y2hi = mem[0], y2lo = mem[1], y1hi = mem[2], y1lo = mem[3], x0 = mem[4], x1 = mem[5];
  const int loScale = f.loShift == 2 ? 4 : 2;
  for (int i = 0; i < kAmrWbSubframe; ++i) {
    const int16_t x2 = x1;
    x1 = x0;
    x0 = signal[i];
    const int64_t lo =
        ((static_cast<int64_t>(f.a1) * y1lo + static_cast<int64_t>(f.a2) * y2lo + 8192) >> 14) *
        loScale;
    const int64_t wide = loScale * 2 *
                             (static_cast<int64_t>(f.b0) * x0 + static_cast<int64_t>(f.b1) * x1 +
                              static_cast<int64_t>(f.b2) * x2 + static_cast<int64_t>(f.a1) * y1hi +
                              static_cast<int64_t>(f.a2) * y2hi) +
                         lo;
    const int32_t sum = AmrWbSat32(wide);
    y2hi = y1hi;
    y2lo = y1lo;
    AmrWbSplit32(sum, &y1hi, &y1lo);
    if (f.outShift == 1)
      signal[i] = AmrWbSaturate16((static_cast<int64_t>(sum) + 0x4000) >> 15);
    else
      signal[i] = AmrWbRound(sum);
  }
  mem[0] = y2hi;
  mem[1] = y2lo;
  mem[2] = y1hi;
  mem[3] = y1lo;
  mem[4] = x0;
  mem[5] = x1;
}

// The taps of one phase sum to less than 2^16 in magnitude, so 16-bit
// samples accumulate exactly in 32 bits (as in the two FIRs and the pitch
// interpolation below).
int16_t Interpolate(const int16_t* x, int phase) {
  const int16_t* taps = kAmrWbUpsampleFilter + (4 - phase);
  int32_t sum = 0;
  for (int k = 0; k < 2 * kUpsamplerTaps; ++k) sum += x[k - 11] * taps[5 * k];
  return AmrWbSaturate16((static_cast<int64_t>(sum) + 8192) >> 14);
}

void Upsample(const int16_t* in, int16_t* out, int16_t* mem) {
  int16_t buffer[2 * kUpsamplerTaps + kAmrWbSubframe];
  std::copy_n(mem, 2 * kUpsamplerTaps, buffer);
  std::copy_n(in, kAmrWbSubframe, buffer + 2 * kUpsamplerTaps);
  for (int j = 0; j < kSubframe16k; ++j) {
    const int position = j * 26216;
    const int i = position >> 15;
    out[j] = Interpolate(buffer + kUpsamplerTaps + i, 4 * j - 5 * i);
  }
  std::copy_n(buffer + kAmrWbSubframe, 2 * kUpsamplerTaps, mem);
}

void WeightLpc(const int16_t* a, int16_t* ap, int16_t gamma, int order) {
  ap[0] = a[0];
  int16_t f = gamma;
  for (int i = 1; i < order; ++i) {
    ap[i] = AmrWbRound(AmrWbMult32(a[i], f));
    f = AmrWbRound(AmrWbMult32(f, gamma));
  }
  ap[order] = AmrWbRound(AmrWbMult32(a[order], f));
}

// 16-bit synthesis filter over the 80 high-band samples, in place; mem
// holds the last `order` outputs (at most 20).
void SynthesisFilter16(const int16_t* a, int order, int16_t* x, int16_t* mem) {
  // All but the last output's terms as one fixed-length dot product over
  // the history: the coefficients reversed and padded with zeros.
  constexpr int kReach = 24;
  int16_t reversed[kReach] = {};
  for (int j = 2; j <= order; ++j) reversed[kReach + 1 - j] = a[j];
  int16_t buffer[kReach + 1 + kSubframe16k] = {};
  std::copy_n(mem, order, buffer + kReach + 1 - order);
  int16_t* y = buffer + kReach + 1;
  const int32_t a0 = a[0] >> 1;
  // The output keeps bits 12 to 27 of the sum, which wrapping 32-bit sums
  // give exactly, in any order: all but the last output's term is summed
  // for the next sample while this one is stored, so only one product and
  // one subtraction wait for each output.
  auto allButLast = [&](int i) {
    const int16_t* history = y + i - kReach - 1;
    uint32_t sum = 0;
    for (int k = 0; k < kReach; ++k) sum += static_cast<uint32_t>(reversed[k] * history[k]);
    return static_cast<uint32_t>(x[i] * a0) - sum;
  };
  uint32_t partial = allButLast(0);
  for (int i = 0; i < kSubframe16k; ++i) {
    const uint32_t sum = partial - static_cast<uint32_t>(a[1] * y[i - 1]);
    if (i + 1 < kSubframe16k) partial = allButLast(i + 1);
    y[i] = static_cast<int16_t>(static_cast<uint16_t>((sum + 2048u) >> 12));
  }
  std::copy_n(y, kSubframe16k, x);
  std::copy_n(y + kSubframe16k - order, order, mem);
}

void FilterFir(const int16_t* taps, int inputShift, int16_t* signal, int16_t* mem) {
  int16_t buffer[kFirTaps - 1 + kSubframe16k];
  std::copy_n(mem, kFirTaps - 1, buffer);
  for (int i = 0; i < kSubframe16k; ++i)
    buffer[kFirTaps - 1 + i] = static_cast<int16_t>(signal[i] >> inputShift);
  for (int i = 0; i < kSubframe16k; ++i) {
    int32_t sum = 0;
    for (int k = 0; k < kFirTaps; ++k) sum += buffer[i + k] * taps[k];
    signal[i] = AmrWbRound(AmrWbSat32(2 * static_cast<int64_t>(sum)));
  }
  std::copy_n(buffer + kSubframe16k, kFirTaps - 1, mem);
}

// Scales the noise to twice the square root of the excitation's energy
// ratio (exc is scaled down by 3 in place).
void MatchNoiseEnergy(int16_t* exc, int16_t q, int16_t* noise) {
  AmrWbScaleSignal(exc, kAmrWbSubframe, -3);
  q = static_cast<int16_t>(q - 3);
  int16_t expExc, expNoise;
  const int16_t energy =
      static_cast<int16_t>(AmrWbDotProductNorm(exc, exc, kAmrWbSubframe, &expExc) >> 16);
  expExc = static_cast<int16_t>(expExc - 2 * q);
  int16_t noiseEnergy =
      static_cast<int16_t>(AmrWbDotProductNorm(noise, noise, kSubframe16k, &expNoise) >> 16);
  if (noiseEnergy > energy) {
    noiseEnergy = static_cast<int16_t>(noiseEnergy >> 1);
    ++expNoise;
  }
  int32_t ratio = AmrWbDeposit16(AmrWbDiv16(noiseEnergy, energy));
  int16_t exp = static_cast<int16_t>(expNoise - expExc);
  AmrWbInvSqrtNorm(&ratio, &exp);
  const int16_t gain = static_cast<int16_t>(AmrWbShl32(ratio, exp + 1) >> 16);
  for (int i = 0; i < kSubframe16k; ++i) noise[i] = AmrWbMult16(noise[i], gain);
}

// Noise level from the tilt of the low band: -14 dB when voiced, 0 dB on
// noise; 1.25 times more during inactive speech.
int16_t NoiseGainFromTilt(int16_t* synth, const AmrWbDecoderState* st) {
  int32_t r0 = 1, r1 = 1;
  for (int i = 0; i < kAmrWbSubframe; ++i) r0 = AmrWbMac32(r0, synth[i], synth[i]);
  const int16_t exp = AmrWbNorm32(r0);
  for (int i = 1; i < kAmrWbSubframe; ++i) r1 = AmrWbMac32(r1, synth[i], synth[i - 1]);
  const int16_t energy = static_cast<int16_t>(AmrWbShl32(r0, exp) >> 16);
  const int16_t correlation = static_cast<int16_t>(AmrWbShl32(r1, exp) >> 16);
  const int16_t tilt = correlation > 0 ? AmrWbDiv16(correlation, energy) : 0;
  const int16_t g1 = static_cast<int16_t>(32767 - tilt);
  const int16_t g2 = AmrWbShl16(AmrWbMult16(g1, 20480), 1);
  return std::max<int16_t>(st->inactiveFrameCount > 0 ? g2 : g1, 3277);
}

}  // namespace

void AmrWbSynthesis(const AmrWbSynthesisInput& in, int16_t* out, AmrWbDecoderState* st) {
  int16_t hi[kAmrWbOrder + kAmrWbSubframe], lo[kAmrWbOrder + kAmrWbSubframe];
  std::copy_n(st->synthesisMemoryHigh, kAmrWbOrder, hi);
  std::copy_n(st->synthesisMemoryLow, kAmrWbOrder, lo);
  SynthesisFilter32(in.a, in.exc, in.q, hi + kAmrWbOrder, lo + kAmrWbOrder);
  std::copy_n(hi + kAmrWbSubframe, kAmrWbOrder, st->synthesisMemoryHigh);
  std::copy_n(lo + kAmrWbSubframe, kAmrWbOrder, st->synthesisMemoryLow);
  int16_t synth[kAmrWbSubframe];
  DeEmphasis32(hi + kAmrWbOrder, lo + kAmrWbOrder, synth, &st->deEmphasisMemory);
  FilterHighPass(kHighPass50, synth, st->highPass50Memory);
  Upsample(synth, out, st->upsamplerMemory);

  int16_t noise[kSubframe16k];
  for (int16_t& n : noise) n = static_cast<int16_t>(AmrWbRandom(&st->hfNoiseSeed) >> 3);
  MatchNoiseEnergy(in.exc, in.q, noise);
  FilterHighPass(kHighPass400, synth, st->highPass400Memory);
  const int16_t tiltGain = NoiseGainFromTilt(synth, st);
  if (in.mode == 8 && !in.badFrame) {
    const int16_t gain = kAmrWbHighBandGains[in.highBandGainIndex & 15];
    for (int16_t& n : noise) n = AmrWbShl16(AmrWbMult16(n, gain), 1);
  } else {
    for (int16_t& n : noise) n = AmrWbMult16(n, tiltGain);
  }

  int16_t weighted[21];
  if (in.mode == 0 && in.frameDtxState == kAmrWbDtxSpeech) {
    int16_t hfA[21];
    AmrWbIsfExtrapolate(in.hfIsf);
    AmrWbIspToLpc(in.hfIsf, hfA, 20);
    WeightLpc(hfA, weighted, 29491, 20);
    SynthesisFilter16(weighted, 20, noise, st->hfSynthesisMemory);
  } else {
    WeightLpc(in.a, weighted, 19661, kAmrWbOrder);
    SynthesisFilter16(weighted, kAmrWbOrder, noise, st->hfSynthesisMemory + 4);
  }
  FilterFir(kAmrWbBandPass6k7kFilter, 2, noise, st->memBandPass);
  if (in.mode == 8) FilterFir(kAmrWbLowPass7kFilter, 0, noise, st->memLowPass7k);
  for (int i = 0; i < kSubframe16k; ++i) out[i] = AmrWbAdd16(out[i], noise[i]);
}

void AmrWbIsfExtrapolate(int16_t* h) {
  h[19] = h[15];
  int16_t d[14];
  for (int i = 0; i < 14; ++i) d[i] = AmrWbSub16(h[i + 1], h[i]);
  int32_t sum = 0;
  for (int i = 2; i < 14; ++i) sum = AmrWbMac32(sum, d[i], 2731);
  int16_t mean = AmrWbRound(sum);
  const int16_t largest = std::max<int16_t>(*std::max_element(d, d + 14), 0);
  const int16_t s = AmrWbNorm16(largest);
  for (int16_t& v : d) v = AmrWbShl16(v, s);
  mean = AmrWbShl16(mean, s);
  int32_t corr[3] = {};
  for (int lag = 2; lag <= 4; ++lag) {
    for (int i = 7; i < 14; ++i) {
      int16_t hiPart, loPart;
      AmrWbSplit32(AmrWbMult32(AmrWbSub16(d[i], mean), AmrWbSub16(d[i - lag], mean)), &hiPart,
                   &loPart);
      corr[lag - 2] = AmrWbAdd32(corr[lag - 2], AmrWbMult32x32(hiPart, loPart, hiPart, loPart));
    }
  }
  int best = corr[0] > corr[1] ? 0 : 1;
  if (corr[2] > corr[best]) best = 2;
  const int k = best + 1;
  for (int i = 15; i < 19; ++i) h[i] = AmrWbAdd16(h[i - 1], AmrWbSub16(h[i - 1 - k], h[i - 2 - k]));

  int16_t target = AmrWbAdd16(AmrWbMult16(AmrWbSub16(h[2], AmrWbAdd16(h[3], h[4])), 5461), 20390);
  target = std::min<int16_t>(target, 19456);
  int16_t a = AmrWbSub16(target, h[14]);
  int16_t b = AmrWbSub16(h[18], h[14]);
  const int16_t sb = AmrWbNorm16(b);
  const int16_t sa = static_cast<int16_t>(AmrWbNorm16(a) - 1);
  a = AmrWbShl16(a, sa);
  b = AmrWbShl16(b, sb);
  const int16_t coefficient = AmrWbDiv16(a, b);
  const int shift = sb - sa;
  int16_t q[4];
  for (int i = 0; i < 4; ++i) {
    q[i] = AmrWbShl16(AmrWbMult16(AmrWbSub16(h[15 + i], h[14 + i]), coefficient), shift);
  }
  for (int i = 1; i < 4; ++i) {
    if (AmrWbAdd16(q[i], q[i - 1]) >= 1280) continue;
    if (q[i] > q[i - 1])
      q[i - 1] = AmrWbSub16(1280, q[i]);
    else
      q[i] = AmrWbSub16(1280, q[i - 1]);
  }
  for (int i = 0; i < 4; ++i) h[15 + i] = AmrWbAdd16(h[14 + i], q[i]);
  for (int i = 0; i < 19; ++i) h[i] = AmrWbMult16(h[i], 26214);
  AmrWbIsfToIsp(h, h, 20);
}
