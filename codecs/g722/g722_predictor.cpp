// The adaptive predictor of a G.722 sub-band (block 4): the pole and zero
// coefficients adapted to the quantised difference, and the next signal
// estimate. It is the bulk of both directions' work, one call per sub-band
// sample, each step waiting for the one before: built without the
// vectoriser (see CMakeLists.txt).
#include <algorithm>

#include "g722_private.h"

namespace {

// x when two sign words (x >> 15 of 16-bit values: 0 or -1) agree, -x when
// they differ. A mask rather than a choice: speech gives the processor no
// pattern to guess which way the signs fall.
int32_t SignedBy(int32_t x, int32_t signA, int32_t signB) {
  const int32_t differ = signA ^ signB;
  return (x ^ differ) - differ;
}

// Adaptation of the second pole coefficient (block UPPOL2).
void UpdateSecondPole(G722Band* b) {
  for (int i = 0; i < 3; ++i) b->signs[i] = b->partialRecon[i] >> 15;
  int32_t w1 = G722Saturate(b->poleCoefs[1] * 4);
  int32_t w2 = std::min(SignedBy(-w1, b->signs[0], b->signs[1]), 32767);
  int32_t w3 = SignedBy(128, b->signs[0], b->signs[2]) + (w2 >> 7) + ((b->poleCoefs[2] * 32512) >> 15);
  b->poleCoefsNext[2] = G722Clamp(w3, -12288, 12288);
}

// Adaptation of the first pole coefficient, bounded by the second (UPPOL1).
// The first coefficient never leaves -27648..27648 (the bound below), so the
// sum stays in 16 bits and G.722's saturation of it cannot take hold.
void UpdateFirstPole(G722Band* b) {
  b->signs[0] = b->partialRecon[0] >> 15;
  b->signs[1] = b->partialRecon[1] >> 15;
  int32_t next = SignedBy(192, b->signs[0], b->signs[1]) + ((b->poleCoefs[1] * 32640) >> 15);
  int32_t lim = 15360 - b->poleCoefsNext[2];  // 3072..27648
  b->poleCoefsNext[1] = G722Clamp(next, -lim, lim);
}

// Adaptation of the six zero coefficients (UPZERO), the difference history
// moved one step with them taken on (DELAYA), and the next zero-section
// estimate (FILTEZ). Each tap's term is formed from the values as they stand
// before the move, so that the six are independent of one another and of
// the pole section. G.722's saturations inside cannot take hold here: a
// coefficient's leak (32640/32768) leaves room for the step of 128, and a
// difference stays within +-10228 (a scale factor of at most 16384 times
// QM4's 20456, >> 15), so twice it still fits 16 bits.
void UpdateZerosAndEstimate(G722Band* b, int32_t d) {
  const int32_t g = d == 0 ? 0 : 128;
  b->signs[0] = d >> 15;
  int32_t zero = 0;
  for (int i = 1; i < 7; ++i) {
    b->signs[i] = b->diffHistory[i] >> 15;
    b->zeroCoefsNext[i] = SignedBy(g, b->signs[i], b->signs[0]) + ((b->zeroCoefs[i] * 32640) >> 15);
    zero += (b->zeroCoefsNext[i] * 2 * b->diffHistory[i - 1]) >> 15;  // tap i after the move
  }
  for (int i = 6; i > 0; --i) {
    b->diffHistory[i] = b->diffHistory[i - 1];
    b->zeroCoefs[i] = b->zeroCoefsNext[i];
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

