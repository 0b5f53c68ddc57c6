// Sub-band ADPCM of G.722: the quantisers and the scale-factor adaptation,
// with the predictor (g722_predictor.cpp) shared by encoder and decoder so
// that both sides track the same state, and the loops that run a frame's
// sub-band samples through them.
#include "g722_private.h"

namespace {

constexpr int32_t kIhn[3] = {0, 1, 0};  // upper-band code per level, negative difference
constexpr int32_t kIhp[3] = {0, 3, 2};  // ... non-negative difference

// Scale-factor rules of one sub-band.
struct BandRule {
  const int32_t* inverse;     // inverse quantiser output per code
  const int32_t* multiplier;  // log scale-factor multiplier
  const int32_t* multiplierIndex;
  int32_t logScaleMax;
  int32_t shiftBase;
};
constexpr BandRule kLowBand = {kG722Qm4, kG722Wl, kG722Rl42, 18432, 8};
constexpr BandRule kHighBand = {kG722Qm2, kG722Wh, kG722Rh2, 22528, 10};

// Magnitude of a prediction error, folded so that -1 and 0 share level 0.
int32_t ErrorMagnitude(int32_t e) { return e >= 0 ? e : -(e + 1); }

void AdaptScale(G722Band* band, const BandRule& rule, int32_t code) {
  int32_t log = ((band->logScale * 127) >> 7) + rule.multiplier[rule.multiplierIndex[code]];
  band->logScale = G722Clamp(log, 0, rule.logScaleMax);
  int32_t k = (band->logScale >> 6) & 31;
  int32_t e = rule.shiftBase - (band->logScale >> 11);
  band->scale = (e < 0 ? kG722Ilb[k] << -e : kG722Ilb[k] >> e) << 2;
}

// Inverse-quantises a code, adapts the band and returns the reconstructed
// sub-band sample.
int32_t AdaptBand(G722Band* band, const BandRule& rule, int32_t code) {
  int32_t d = (band->scale * rule.inverse[code]) >> 15;
  int32_t recon = G722Clamp(band->signalEstimate + d, -16384, 16383);
  AdaptScale(band, rule, code);
  G722UpdatePredictor(band, d);
  return recon;
}

// The 6-bit lower-band code of the sub-band sample xL (block QUANTL).
int32_t QuantiseLow(const G722Band* band, int32_t xL) {
  int32_t e = G722Saturate(xL - band->signalEstimate);
  int32_t m = ErrorMagnitude(e);
  // The level is the first of 1..29 whose decision level lies above m, 30
  // when none does. The levels rise, so it is one more than the count of
  // those at or below m: 29 compares independent of one another, which the
  // vectoriser does a few at a time, where a search by halving would make
  // the next sample wait for five dependent steps.
  const int32_t scale = band->scale;
  int32_t level = 1;
  for (int i = 1; i < 30; ++i) level += m >= ((kG722Q6[i] * scale) >> 12) ? 1 : 0;
  return e < 0 ? kG722Iln[level] : kG722Ilp[level];
}

// The 2-bit upper-band code of the sub-band sample xH (block QUANTH).
int32_t QuantiseHigh(const G722Band* band, int32_t xH) {
  int32_t e = G722Saturate(xH - band->signalEstimate);
  int32_t level = ErrorMagnitude(e) >= ((564 * band->scale) >> 12) ? 2 : 1;
  return e < 0 ? kIhn[level] : kIhp[level];
}

}  // namespace

void G722EncodeSubbands(G722State* state, const int32_t* low, const int32_t* high, int count,
                        uint8_t* codes) {
  G722Band* lower = &state->band[0];
  G722Band* upper = &state->band[1];
  for (int i = 0; i < count; ++i) {
    const int32_t lowCode = QuantiseLow(lower, low[i]);
    const int32_t highCode = QuantiseHigh(upper, high[i]);
    AdaptBand(lower, kLowBand, lowCode >> 2);
    AdaptBand(upper, kHighBand, highCode);
    codes[i] = static_cast<uint8_t>(((highCode << 6) | lowCode) >> 2);
  }
}

void G722DecodeSubbands(G722State* state, const uint8_t* codes, int count, int32_t* low,
                        int32_t* high) {
  G722Band* lower = &state->band[0];
  G722Band* upper = &state->band[1];
  for (int i = 0; i < count; ++i) {
    low[i] = AdaptBand(lower, kLowBand, codes[i] & 15);
    high[i] = AdaptBand(upper, kHighBand, (codes[i] >> 4) & 3);
  }
}
