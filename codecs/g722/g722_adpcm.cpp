// Sub-band ADPCM of G.722: the quantisers, the scale-factor adaptation and
// the pole-zero predictor, shared by encoder and decoder so that both sides
// track the same state.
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

int32_t Clamp(int32_t x, int32_t low, int32_t high) {
  return x < low ? low : (x > high ? high : x);
}

// Magnitude of a prediction error, folded so that -1 and 0 share level 0.
int32_t ErrorMagnitude(int32_t e) { return e >= 0 ? e : -(e + 1); }

void AdaptScale(G722Band* band, const BandRule& rule, int32_t code) {
  int32_t log = ((band->logScale * 127) >> 7) + rule.multiplier[rule.multiplierIndex[code]];
  band->logScale = Clamp(log, 0, rule.logScaleMax);
  int32_t k = (band->logScale >> 6) & 31;
  int32_t e = rule.shiftBase - (band->logScale >> 11);
  band->scale = (e < 0 ? kG722Ilb[k] << -e : kG722Ilb[k] >> e) << 2;
}

int32_t AdaptBand(G722Band* band, const BandRule& rule, int32_t code) {
  int32_t d = (band->scale * rule.inverse[code]) >> 15;
  int32_t recon = Clamp(band->signalEstimate + d, -16384, 16383);
  AdaptScale(band, rule, code);
  G722UpdatePredictor(band, d);
  return recon;
}

// Adaptation of the second pole coefficient (block UPPOL2).
void UpdateSecondPole(G722Band* b) {
  for (int i = 0; i < 3; ++i) b->signs[i] = b->partialRecon[i] >> 15;
  int32_t w1 = G722Saturate(b->poleCoefs[1] * 4);
  int32_t w2 = (b->signs[0] == b->signs[1]) ? -w1 : w1;
  if (w2 > 32767) w2 = 32767;
  int32_t w3 =
      ((b->signs[0] == b->signs[2]) ? 128 : -128) + (w2 >> 7) + ((b->poleCoefs[2] * 32512) >> 15);
  b->poleCoefsNext[2] = Clamp(w3, -12288, 12288);
}

// Adaptation of the first pole coefficient, bounded by the second (UPPOL1).
void UpdateFirstPole(G722Band* b) {
  b->signs[0] = b->partialRecon[0] >> 15;
  b->signs[1] = b->partialRecon[1] >> 15;
  int32_t next =
      G722Saturate(((b->signs[0] == b->signs[1]) ? 192 : -192) + ((b->poleCoefs[1] * 32640) >> 15));
  int32_t lim = G722Saturate(15360 - b->poleCoefsNext[2]);
  b->poleCoefsNext[1] = Clamp(next, -lim, lim);
}

// Adaptation of the six zero coefficients (UPZERO), taken on at once with
// the difference history moved one step (DELAYA) and summed into the next
// zero-section estimate (FILTEZ): one pass over the six taps.
void UpdateZerosAndEstimate(G722Band* b, int32_t d) {
  const int32_t g = d == 0 ? 0 : 128;
  b->signs[0] = d >> 15;
  int32_t zero = 0;
  for (int i = 6; i > 0; --i) {
    b->signs[i] = b->diffHistory[i] >> 15;
    const int32_t step = (b->signs[i] == b->signs[0]) ? g : -g;
    const int32_t next = G722Saturate(step + ((b->zeroCoefs[i] * 32640) >> 15));
    b->zeroCoefsNext[i] = next;
    b->zeroCoefs[i] = next;
    b->diffHistory[i] = b->diffHistory[i - 1];
    zero += (next * G722Saturate(2 * b->diffHistory[i])) >> 15;
  }
  b->zeroEstimate = G722Saturate(zero);
}

// Moves the pole histories one step and takes on the adapted pole
// coefficients (DELAYA), then predicts from them (FILTEP, PREDIC).
void DelayPolesAndPredict(G722Band* b) {
  for (int i = 2; i > 0; --i) {
    b->reconHistory[i] = b->reconHistory[i - 1];
    b->partialRecon[i] = b->partialRecon[i - 1];
    b->poleCoefs[i] = b->poleCoefsNext[i];
  }
  int32_t pole = 0;
  for (int i = 1; i < 3; ++i)
    pole += (b->poleCoefs[i] * G722Saturate(2 * b->reconHistory[i])) >> 15;
  b->poleEstimate = G722Saturate(pole);
  b->signalEstimate = G722Saturate(b->poleEstimate + b->zeroEstimate);
}

}  // namespace

void G722UpdatePredictor(G722Band* band, int32_t d) {
  band->diffHistory[0] = d;
  band->reconHistory[0] = G722Saturate(band->signalEstimate + d);
  band->partialRecon[0] = G722Saturate(band->zeroEstimate + d);
  UpdateSecondPole(band);
  UpdateFirstPole(band);
  UpdateZerosAndEstimate(band, d);
  DelayPolesAndPredict(band);
}

int32_t G722QuantiseLow(const G722Band* band, int32_t xL) {
  int32_t e = G722Saturate(xL - band->signalEstimate);
  int32_t m = ErrorMagnitude(e);
  // The decision levels rise with the level, so the first one above m (or 30
  // when none is) is found by halving levels 1..29 rather than trying each.
  int32_t level = 1;
  for (int32_t count = 29; count > 0;) {
    const int32_t half = count / 2;
    if (m >= ((kG722Q6[level + half] * band->scale) >> 12)) {
      level += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return e < 0 ? kG722Iln[level] : kG722Ilp[level];
}

int32_t G722QuantiseHigh(const G722Band* band, int32_t xH) {
  int32_t e = G722Saturate(xH - band->signalEstimate);
  int32_t level = ErrorMagnitude(e) >= ((564 * band->scale) >> 12) ? 2 : 1;
  return e < 0 ? kIhn[level] : kIhp[level];
}

int32_t G722AdaptLow(G722Band* band, int32_t code4) { return AdaptBand(band, kLowBand, code4); }

int32_t G722AdaptHigh(G722Band* band, int32_t code2) { return AdaptBand(band, kHighBand, code2); }
