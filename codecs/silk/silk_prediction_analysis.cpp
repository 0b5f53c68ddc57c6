// SILK prediction analysis of a frame: the long-term predictor of voiced
// frames and its scaling, then the short-term predictor from a Burg
// analysis of the gain-normalised (and, when voiced, LTP-filtered) residual,
// with the choice of an interpolated first half and the NLSF quantisation,
// and finally the residual energy each subframe leaves for the gains.
#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "silk_encoder.h"
#include "silk_lpc.h"
#include "silk_math.h"
#include "silk_tables.h"

namespace {

constexpr int32_t kWhiteNoiseQ32 = 107374;  // 2.5e-5 of the zero-lag energy
// One block is a subframe preceded by the order samples of history its filter needs.
constexpr int kBlockMax = kSilkMaxOrder + kSilkMaxFrameLength / kSilkSubframes;

// Short-term residual of length samples of x through aQ12, from a zero state.
void LpcResidualFilter(const int16_t* x, const int16_t* aQ12, int16_t* out, int length, int order) {
  // Samples before x[0] count as zero, so the first order outputs rest on a partial history and
  // callers have to skip them.
  for (int i = 0; i < length; ++i) {
    int32_t pred = 0;
    for (int j = 0; j < order && j < i; ++j) pred = SilkAddWrap(pred, x[i - 1 - j] * aQ12[j]);
    const int32_t e = SilkAddSat32(SilkShlWrap(x[i], 12), -pred);
    out[i] = SilkClip16(SilkRoundShift(e, 12));
  }
}

// Energy of each of two blocks' subframes after their first `order` samples,
// from the residual of the two blocks through aQ12.
void BlockEnergies(const int16_t* x, const int16_t* aQ12, int n, int order, int32_t* energy,
                   int* shift) {
  int16_t residual[2 * kBlockMax];
  // The filter runs straight across the block boundary, but only samples from b * n + order on are
  // measured, so each of those is predicted from its own block alone.
  LpcResidualFilter(x, aQ12, residual, 2 * n, order);
  for (int b = 0; b < 2; ++b)
    SilkEnergyWithShift(residual + b * n + order, n - order, &energy[b], &shift[b]);
}

// Moves k quarters of the way from prev to nlsf: from 1000 to 1400 with k = 1 the result is 1100.
void Interpolate(const int32_t* prev, const int32_t* nlsf, int k, int order, int32_t* out) {
  for (int i = 0; i < order; ++i) out[i] = prev[i] + (((nlsf[i] - prev[i]) * k) >> 2);
}

}  // namespace

// Fits one predictor to all blocks by raising the order step by step, each time with a reflection
// coefficient set from the summed forward and backward error energies. Products never cross a
// block boundary. The residual energy is energy * 2^-energyQ.
void SilkBurgAnalysis(int32_t* energy, int* energyQ, int32_t* aQ16, const int16_t* x, int n,
                      int blocks, int order) {
  int32_t c0 = 0;
  int s = 0;
  SilkEnergyWithShift(x, blocks * n, &c0, &s);
  if (s > 7) {
    c0 = SilkShlWrap(c0, s - 7);
    s = 7;
  } else {
    // Aims for three leading zeros in c0 as headroom, within -16 <= s <= 7. With c0 = 2^20 and s =
    // 0, h is -8, so c0 becomes 2^28 and s becomes -8.
    int h = 2 - (SilkLeadingZeros32(static_cast<uint32_t>(c0)) - 1);
    if (h > 0) {
      h = std::min(h, 7 - s);
      c0 >>= h;
    } else {
      h = std::max(h, -16 - s);
      c0 = SilkShlWrap(c0, -h);
    }
    s += h;
  }
  int32_t first[kSilkMaxOrder] = {}, last[kSilkMaxOrder];
  for (int b = 0; b < blocks; ++b) {
    const int16_t* xb = x + b * n;
    for (int k = 1; k <= order; ++k) {
      if (s > 0) {
        int64_t sum = 0;
        for (int i = 0; i < n - k; ++i) sum += xb[i] * xb[i + k];
        first[k - 1] = SilkAddWrap(first[k - 1], static_cast<int32_t>(sum >> s));
      } else {
        int32_t sum = 0;
        for (int i = 0; i < n - k; ++i) sum = SilkAddWrap(sum, xb[i] * xb[i + k]);
        first[k - 1] = SilkAddWrap(first[k - 1], SilkShlWrap(sum, -s));
      }
    }
  }
  // Both start from the same lag sums, then part: each order takes products at the leading edge
  // out of first and those at the trailing edge out of last.
  std::memcpy(last, first, sizeof last);
  int32_t caf[kSilkMaxOrder + 1] = {}, cab[kSilkMaxOrder + 1] = {}, af[kSilkMaxOrder] = {};
  // The noise floor and the added 1 keep the zero-lag terms above zero, so silent input starts
  // with nrg = 2 instead of 0.
  caf[0] = cab[0] = SilkAddWrap(SilkAddWrap(c0, SilkMul32Shr32(kWhiteNoiseQ32, c0)), 1);
  for (int m = 0; m < order; ++m) {
    for (int b = 0; b < blocks; ++b) {
      const int16_t* xb = x + b * n;
      if (s > -2) {
        const int32_t x1 = -SilkShlWrap(xb[m], 16 - s);
        const int32_t x2 = -SilkShlWrap(xb[n - m - 1], 16 - s);
        int32_t t1 = SilkShlWrap(xb[m], 9);
        int32_t t2 = SilkShlWrap(xb[n - m - 1], 9);
        for (int k = 0; k < m; ++k) {
          first[k] = SilkMacShr16(first[k], x1, xb[m - k - 1]);
          last[k] = SilkMacShr16(last[k], x2, xb[n - m + k]);
          t1 = SilkMacShr16(t1, af[k], xb[m - k - 1]);
          t2 = SilkMacShr16(t2, af[k], xb[n - m + k]);
        }
        // The cap of 7 on s keeps this shift from going negative.
        t1 = SilkShlWrap(SilkSubWrap(0, t1), 7 - s);
        t2 = SilkShlWrap(SilkSubWrap(0, t2), 7 - s);
        for (int k = 0; k <= m; ++k) {
          caf[k] = SilkMacShr16(caf[k], t1, xb[m - k]);
          cab[k] = SilkMacShr16(cab[k], t2, xb[n - m + k - 1]);
        }
      } else {
        // With s at -2 or less, the other branch would shift samples by 18 bits or more, so plain
        // 32-bit products are used here, with af rounded from Q25 to Q17.
        const int32_t x1 = -SilkShlWrap(xb[m], -s);
        const int32_t x2 = -SilkShlWrap(xb[n - m - 1], -s);
        int32_t t1 = SilkShlWrap(xb[m], 17);
        int32_t t2 = SilkShlWrap(xb[n - m - 1], 17);
        for (int k = 0; k < m; ++k) {
          first[k] = SilkAddWrap(first[k], SilkMulWrap(x1, xb[m - k - 1]));
          last[k] = SilkAddWrap(last[k], SilkMulWrap(x2, xb[n - m + k]));
          const int32_t q = SilkRoundShift(af[k], 8);
          t1 = SilkAddWrap(t1, SilkMulWrap(xb[m - k - 1], q));
          t2 = SilkAddWrap(t2, SilkMulWrap(xb[n - m + k], q));
        }
        t1 = SilkSubWrap(0, t1);
        t2 = SilkSubWrap(0, t2);
        for (int k = 0; k <= m; ++k) {
          caf[k] = SilkAddWrap(caf[k], SilkMul32Shr16(t1, SilkShlWrap(xb[m - k], -s - 1)));
          cab[k] = SilkAddWrap(cab[k], SilkMul32Shr16(t2, SilkShlWrap(xb[n - m + k - 1], -s - 1)));
        }
      }
    }
    int32_t t1 = first[m], t2 = last[m], num = 0;
    int32_t nrg = SilkAddWrap(cab[0], caf[0]);
    for (int k = 0; k < m; ++k) {
      const int z = std::min(7, SilkLeadingZeros32(static_cast<uint32_t>(SilkAbs(af[k]))) - 1);
      const int32_t a = SilkShlWrap(af[k], z);
      t1 = SilkAddWrap(t1, SilkShlWrap(SilkMul32Shr32(last[m - k - 1], a), 7 - z));
      t2 = SilkAddWrap(t2, SilkShlWrap(SilkMul32Shr32(first[m - k - 1], a), 7 - z));
      num = SilkAddWrap(num, SilkShlWrap(SilkMul32Shr32(cab[m - k], a), 7 - z));
      nrg = SilkAddWrap(nrg,
                        SilkShlWrap(SilkMul32Shr32(SilkAddWrap(cab[k + 1], caf[k + 1]), a), 7 - z));
    }
    caf[m + 1] = t1;
    cab[m + 1] = t2;
    num = SilkShlWrap(SilkSubWrap(0, SilkAddWrap(num, t2)), 1);
    // A ratio of 1 or more would give an unstable filter, so the order stops growing: coefficients
    // found so far stay and the rest are zero.
    if (SilkAbs(num) >= nrg) {
      std::fill(af + m, af + order, 0);
      break;
    }
    const int32_t rc = SilkDivideToQ(num, nrg, 31);
    // Coefficients change in mirrored pairs, both read before either is written. With m = 3 the
    // pairs are 0 with 2, then 1 with itself.
    for (int k = 0; k < (m + 1) / 2; ++k) {
      const int32_t u = af[k], w = af[m - k - 1];
      af[k] = SilkAddWrap(u, SilkShlWrap(SilkMul32Shr32(w, rc), 1));
      af[m - k - 1] = SilkAddWrap(w, SilkShlWrap(SilkMul32Shr32(u, rc), 1));
    }
    af[m] = rc >> 6;
    for (int k = 0; k <= m + 1; ++k) {
      const int32_t u = caf[k], w = cab[m - k + 1];
      caf[k] = SilkAddWrap(u, SilkShlWrap(SilkMul32Shr32(w, rc), 1));
      cab[m - k + 1] = SilkAddWrap(w, SilkShlWrap(SilkMul32Shr32(u, rc), 1));
    }
  }
  int32_t nrg = caf[0];
  // g gathers 1 plus the sum of squared coefficients in Q16, the gain with which the added white
  // noise entered the energy, so that its share can be taken off at the end.
  int32_t g = 65536;
  for (int k = 0; k < order; ++k) {
    const int32_t q = SilkRoundShift(af[k], 9);
    nrg = SilkAddWrap(nrg, SilkMul32Shr16(caf[k + 1], q));
    g = SilkAddWrap(g, SilkMul32Shr16(q, q));
    aQ16[k] = -q;
  }
  *energy = SilkAddWrap(nrg, SilkMul32Shr16(SilkMul32Shr32(kWhiteNoiseQ32, c0), -g));
  *energyQ = -s;
}

// Returns the first half's interpolation factor in quarters, 4 meaning none. nlsfQ15 ends up with
// the second half's NLSFs if a factor from 0 to 3 wins, otherwise with those of the whole frame.
int SilkLpcAnalysis(int32_t* nlsfQ15, const int32_t* prevNlsfQ15, bool interpolate, int order,
                    const int16_t* x, int n) {
  int factor = 4;
  int32_t a[kSilkMaxOrder];
  int32_t e = 0;
  int q = 0;
  SilkBurgAnalysis(&e, &q, a, x, n, kSilkSubframes, order);
  SilkBandwidthExpand32(a, order, 65533);
  if (interpolate) {
    int32_t a2[kSilkMaxOrder];
    int32_t e2 = 0;
    int q2 = 0;
    SilkBurgAnalysis(&e2, &q2, a2, x + 2 * n, n, 2, order);
    SilkBandwidthExpand32(a2, order, 65533);
    // Takes the second half's own energy off the total, leaving in e the most the first half may
    // cost before interpolation loses. Exponents are aligned first: with q = -3, q2 = -1 and e2 =
    // 400, 100 is subtracted.
    const int d = q2 - q;
    if (d >= 0) {
      if (d < 32) e = SilkSubWrap(e, e2 >> d);
    } else {
      e = SilkSubWrap(e >> -d, e2);
      q = q2;
    }
    SilkLpcToNlsf(nlsfQ15, a2, order);
    for (int k = 3; k >= 0; --k) {
      int32_t nlsf0[kSilkMaxOrder];
      Interpolate(prevNlsfQ15, nlsfQ15, k, order, nlsf0);
      int16_t aQ12[kSilkMaxOrder];
      SilkNlsfToStableLpc(nlsf0, aQ12, order);
      int32_t energy[2];
      int shift[2];
      BlockEnergies(x, aQ12, n, order, energy, shift);
      const int diff = shift[0] - shift[1];
      if (diff >= 0) {
        energy[1] >>= diff;
      } else {
        energy[0] >>= -diff;
      }
      const int32_t ei = SilkAddWrap(energy[0], energy[1]);
      const int qi = -std::max(shift[0], shift[1]);
      const int dq = qi - q;
      // Aligns exponents for the comparison only. With ei = 700 at qi = -1 and e = 100 at q = -4,
      // 700 >> 3 is 87, so the candidate wins. A tie keeps the earlier choice.
      const bool lower = dq >= 0 ? (ei >> std::min(dq, 31)) < e : (-dq < 32 && ei < (e >> -dq));
      if (lower) {
        e = ei;
        q = qi;
        factor = k;
      }
    }
  }
  if (factor == 4) SilkLpcToNlsf(nlsfQ15, a, order);
  return factor;
}

namespace {

void QuantizeNlsfs(SilkEncoderState* s, SilkEncoderFrameControl* c, int32_t* nlsf) {
  const int order = s->lpcOrder;
  const int factor = c->indices.nlsfInterp;
  const int32_t a = s->speechActivityQ8;
  int32_t mu = 0;
  int32_t fluctuation = 0;
  // In the voiced case a = 0 gives mu 66 and fluctuation 6554, while a = 256 gives 33 and 3277.
  if (c->signalType == 0) {
    mu = 66 + ((57148 * a) >> 16) - a;
    fluctuation = 6554 + ((13120 * a) >> 16) - 13 * a;
  } else {
    mu = 164 + ((31982 * a) >> 16) - a;
    const int32_t b = static_cast<int16_t>(a + c->sparsenessQ8);
    fluctuation = 13107 + ((26240 * b) >> 16) - 26 * b;
  }
  mu = std::max(mu, 1);
  int32_t weights[kSilkMaxOrder];
  SilkNlsfWeights(weights, nlsf, order);
  const bool interpolated = s->interpolateNlsf == 1 && factor < 4;
  if (interpolated) {
    int32_t first[kSilkMaxOrder], firstWeights[kSilkMaxOrder];
    Interpolate(s->prevNlsfQ15, nlsf, factor, order, first);
    SilkNlsfWeights(firstWeights, first, order);
    // The first half counts by half the square of factor / 4, as a change in nlsf reaches it
    // scaled by factor / 4. With factor = 2 the multiplier is 8192 / 65536, or 1/8.
    for (int i = 0; i < order; ++i)
      weights[i] = (weights[i] >> 1) + SilkMulShr16(firstWeights[i], (factor * factor) << 11);
  }
  SilkNlsfQuantize(c->indices.nlsfIndex, nlsf, *s->nlsfCodebooks[c->signalType], s->prevNlsfQ15,
                   weights, mu, fluctuation, s->nlsfSurvivors, s->firstFrame == 0);
  SilkNlsfToStableLpc(nlsf, c->lpcQ12[1], order);
  if (interpolated) {
    int32_t first[kSilkMaxOrder];
    // Interpolated again because the earlier result was built before the quantiser ran.
    Interpolate(s->prevNlsfQ15, nlsf, factor, order, first);
    SilkNlsfToStableLpc(first, c->lpcQ12[0], order);
  } else {
    std::memcpy(c->lpcQ12[0], c->lpcQ12[1], sizeof c->lpcQ12[0]);
  }
}

// The energy each subframe's residual leaves with the quantised LPC, scaled
// by the square of the subframe's local gain.
void SubframeResidualEnergy(SilkEncoderFrameControl* c, const int16_t* x, const int32_t* localGain,
                            int sub, int order) {
  const int n = order + sub;
  for (int h = 0; h < 2; ++h) {
    int32_t energy[2];
    int shift[2];
    BlockEnergies(x + 2 * h * n, c->lpcQ12[h], n, order, energy, shift);
    for (int b = 0; b < 2; ++b) {
      c->residualEnergy[2 * h + b] = energy[b];
      c->residualEnergyQ[2 * h + b] = -shift[b];
    }
  }
  for (int k = 0; k < kSilkSubframes; ++k) {
    // Both inputs are normalised so the high-word products keep precision, and the exponent
    // records the shifts. Energy 2^20 at exponent 0 with gain 128 gives 2^26 at exponent -8, which
    // is 2^34, or 2^20 * 128^2.
    const int z1 = SilkLeadingZeros32(static_cast<uint32_t>(c->residualEnergy[k])) - 1;
    const int z2 = SilkLeadingZeros32(static_cast<uint32_t>(localGain[k])) - 1;
    const int32_t g = SilkShlWrap(localGain[k], z2);
    const int32_t g2 = SilkMul32Shr32(g, g);
    c->residualEnergy[k] = SilkMul32Shr32(g2, SilkShlWrap(c->residualEnergy[k], z1));
    c->residualEnergyQ[k] += z1 + 2 * z2 - 64;
  }
}

}  // namespace

void SilkLtpScaleChoose(SilkEncoderState* s, SilkEncoderFrameControl* c) {
  static const int32_t kThresholdsQ15[11] = {31129, 26214, 16384, 13107, 9830, 6554,
                                             4915,  3276,  2621,  2458,  0};
  // Only a rise in coding gain adds to the decaying value, so prevLtpGainQ7 must be read before it
  // is replaced below. Going from 100 to 180 with an old value of 21 gives 80 + 10 + 1 = 91.
  s->hpLtpGainQ7 = std::max(c->ltpCodingGainQ7 - s->prevLtpGainQ7, 0) + (s->hpLtpGainQ7 >> 1) +
                   (s->hpLtpGainQ7 & 1);
  s->prevLtpGainQ7 = c->ltpCodingGainQ7;
  const int32_t g = ((((c->ltpCodingGainQ7 >> 1) + (s->hpLtpGainQ7 >> 1)) >> 2) + 1) >> 1;
  const int32_t limit = SilkSigmoid(g - 96);
  int index = 0;
  if (s->framesInPacket == 0) {
    // The thresholds descend, so more loss makes a higher index easier to reach. With 3 percent
    // loss and 20 ms packets n is 4: a limit above 13107 gives index 2, above 9830 index 1.
    const int n = s->lossPercent + s->packetMs / 20;
    if (limit > kThresholdsQ15[std::clamp(n - 1, 0, 10)]) {
      index = 2;
    } else if (limit > kThresholdsQ15[std::clamp(n, 0, 10)]) {
      index = 1;
    }
  }
  c->indices.ltpScaleIndex = index;
  c->ltpScaleQ14 = kSilkLtpScalesQ14[index];
}

void SilkPredictionAnalysis(SilkEncoderState* s, SilkEncoderFrameControl* c,
                            const int16_t* pitchResidual) {
  const int sub = s->subframeLength;
  const int order = s->lpcOrder;
  const int n = order + sub;
  int32_t minGain = (1 << 25) - 1;
  for (int32_t g : c->gainsQ16) minGain = std::min(minGain, g);
  int32_t invGain[kSilkSubframes], wQ15[kSilkSubframes], localGain[kSilkSubframes];
  for (int k = 0; k < kSilkSubframes; ++k) {
    // The lowest gain maps to 16384 and higher gains to less. The floor of 363 keeps the division
    // for localGain away from zero. Gains of 65536 and 131072 give invGain 16384 and 8192 and
    // localGain 4 and 8.
    invGain[k] = std::max(SilkDivideToQ(minGain, c->gainsQ16[k], 14), 363);
    wQ15[k] = SilkMulShr16(invGain[k], invGain[k]) >> 1;
    localGain[k] = 65536 / invGain[k];
  }
  int16_t buffer[kSilkSubframes * kBlockMax];
  // Starts order samples before the frame, so each block copied from here carries its own history
  // and neighbouring blocks overlap by order samples of signal.
  const int16_t* x = s->analysisBuffer + s->frameLength - order;
  if (c->signalType == 0) {
    SilkLtpWeights weights;
    c->ltpCodingGainQ7 = SilkLtpAnalysis(c->ltpTapsQ14, &weights, pitchResidual + s->frameLength,
                                         c->pitchLags, wQ15, sub);
    SilkLtpQuantize(c->ltpTapsQ14, &c->indices, weights, s->ltpRdWeightQ8, s->ltpFastQuant != 0);
    // Needs the coding gain set just above. The gain history it keeps in s moves only in voiced
    // frames.
    SilkLtpScaleChoose(s, c);
    SilkLtpResidual(buffer, x, c->ltpTapsQ14, c->pitchLags, invGain, sub, order);
  } else {
    for (int k = 0; k < kSilkSubframes; ++k)
      for (int i = 0; i < n; ++i)
        buffer[k * n + i] = static_cast<int16_t>(SilkMulShr16(invGain[k], x[k * sub + i]));
    std::fill(std::begin(c->ltpTapsQ14), std::end(c->ltpTapsQ14), int16_t{0});
    c->ltpCodingGainQ7 = 0;
  }
  int32_t nlsf[kSilkMaxOrder];
  // On the first frame there is no earlier frame's NLSF set to interpolate from.
  c->indices.nlsfInterp = SilkLpcAnalysis(
      nlsf, s->prevNlsfQ15, s->interpolateNlsf == 1 && s->firstFrame == 0, order, buffer, n);
  QuantizeNlsfs(s, c, nlsf);
  SubframeResidualEnergy(c, buffer, localGain, sub, order);
  // Must come last, since the analysis and the quantisation above still read the previous frame's
  // NLSFs.
  std::memcpy(s->prevNlsfQ15, nlsf, sizeof nlsf);
}
