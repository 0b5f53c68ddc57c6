// AMR-WB gain quantisation: the pitch gain and the code-gain correction
// factor searched jointly in float against the weighted error, with the code
// gain predicted from the last four subframes in the decoder's fixed point,
// so that the chosen gains are the ones the decoder will rebuild.
#include <cmath>

#include "amrwb_dec_internal.h"
#include "amrwb_enc_internal.h"
#include "amrwb_enc_tables.h"
#include "amrwb_tables.h"

namespace {

// The first entry of the 7-bit search window: the number of the 64
// candidates from entry 32 on whose pitch gain lies below gp.
int WindowStart7(float gp, bool clip) {
  const int limit = clip ? 37 : 64;
  int count = 0;
  for (int k = 0; k < limit; ++k)
    if (gp > kAmrWbGainCodebook7bFloat[2 * (32 + k)]) ++count;
  return count;
}

}  // namespace

void AmrWbCodeGainCorrelations(const float* xn, const float* y1, const float* y2, float* c) {
  double yy = 0.0, xy = 0.0, y12 = 0.0;
  for (int n = 0; n < kAmrWbSubframe; ++n) {
    yy += y2[n] * y2[n];
    xy += xn[n] * y2[n];
    y12 += y1[n] * y2[n];
  }
  c[2] = static_cast<float>(0.01 + yy);
  c[3] = static_cast<float>(-2.0 * (0.01 + xy));
  c[4] = static_cast<float>(2.0 * (0.01 + y12));
}

int16_t AmrWbGainQuantize(const int16_t* code16, int bits, float gp, const float* c, bool clip,
                          int16_t* memory, int16_t* gpQ, int32_t* codeGainLong) {
  const bool six = bits == 6;
  const float* codebook = six ? kAmrWbGainCodebook6bFloat : kAmrWbGainCodebook7bFloat;
  const int start = six ? 0 : WindowStart7(gp, clip);
  const int size = six && clip ? 48 : 64;

  int16_t exp;
  const int32_t energy = AmrWbDotProductNorm(code16, code16, kAmrWbSubframe, &exp);
  const double codeEnergyDb =
      10.0 * std::log10(std::ldexp(static_cast<double>(energy), exp - 49) / 64.0);
  const int16_t innovation = AmrWbInnovationGain(code16);
  const int16_t predictedEnergy = AmrWbPredictedEnergy(memory);
  int16_t gainExponent;
  const int16_t predictedGain = AmrWbPredictedGain(predictedEnergy, &gainExponent);
  const float predicted =
      static_cast<float>(std::pow(10.0, (predictedEnergy / 256.0 - codeEnergyDb) * 0.05));

  float best = 3.402823466e38f;
  int chosen = 0;
  for (int i = 0; i < size; ++i) {
    const float gpi = codebook[2 * (start + i)];
    const float gci = predicted * codebook[2 * (start + i) + 1];
    const float err = gci * (gci * c[2] + gpi * c[4] + c[3]) + gpi * (gpi * c[0] + c[1]);
    if (err < best) {
      best = err;
      chosen = i;
    }
  }
  const int index = start + chosen;
  // The 16-bit codebook holds exactly the rounded float entries.
  const int16_t* pair = (six ? kAmrWbGainCodebook6b : kAmrWbGainCodebook7b) + 2 * index;
  *gpQ = pair[0];
  *codeGainLong = AmrWbShl32(
      AmrWbMult32x16(AmrWbCodeGain(pair[1], predictedGain, gainExponent), innovation), 3);
  AmrWbPushGainEnergy(memory, pair[1]);
  return static_cast<int16_t>(index);
}
