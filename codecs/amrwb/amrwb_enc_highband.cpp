// AMR-WB high-band gain of the 23.85 kbit/s mode: the energy of the real
// 6-7 kHz band of the input against the noise the decoder will regenerate,
// blended with the decoder's own tilt-based estimate while speech fades.
#include <algorithm>
#include <cmath>

#include "amrwb_enc_internal.h"
#include "amrwb_enc_state.h"

namespace {

// Each call synthesises the subframe's low band to read its spectral tilt, regenerates seeded
// noise and shapes it with the weighted filter, then passes that noise and the real 16 kHz input
// through the same band-pass. The energy ratio of the two bands and the tilt estimate are mixed by
// the smoothing factor, and the nearest table gain gives the index. The noise seed, filter
// memories and smoothing factor in the encoder state advance with each call, so subframes must be
// processed once and in time order.
constexpr float kHighBandGains[16] = {0.2212f, 0.2852f, 0.3416f, 0.3954f, 0.4532f, 0.5114f,
                                      0.5691f, 0.6265f, 0.6842f, 0.745f,  0.8173f, 0.906f,
                                      1.0236f, 1.1996f, 1.4825f, 1.9976f};
// Taps 0..15 of the symmetric 31-tap 6-7 kHz band-pass.
constexpr float kBandPassHalf[16] = {
    -0.001005f, 0.001428f,  0.000965f, -0.000863f, -0.011296f, 0.034231f, -0.043397f, 0.0f,
    0.115906f,  -0.271028f, 0.376868f, -0.335243f, 0.108276f,  0.237003f, -0.549363f, 0.675f};
constexpr int kHf = 80;  // 16 kHz samples per subframe

// The last argument is an end index, not a count: Energy(s, 1, 64) sums the 63 samples s[1] to
// s[63].
float Energy(const float* x, int first, int n) {
  double s = 0.0;
  for (int i = first; i < n; ++i) s += x[i] * x[i];
  return static_cast<float>(s);
}

}  // namespace

void AmrWbEncHighPass400(float* x, int n, float* memory) {
  float y1 = memory[0], y2 = memory[1], x1 = memory[2], x2 = memory[3];
  for (int i = 0; i < n; ++i) {
    const float x0 = x[i];
    const float y0 =
        0.8935546875f * (x0 + x2) - 1.787109375f * x1 + 1.787109375f * y1 - 0.8642578125f * y2;
    x[i] = y0;
    // The older values must move first; setting y1 before y2 would lose y[n-1].
    y2 = y1, y1 = y0, x2 = x1, x1 = x0;
  }
  memory[0] = y1, memory[1] = y2, memory[2] = x1, memory[3] = x2;
}

void AmrWbEncBandPass6k7k(float* x, int n, float* memory) {
  constexpr int kMemory = 30;
  float e[kMemory + kHf];
  n = std::min(n, kHf);
  std::copy_n(memory, kMemory, e);
  std::copy_n(x, n, e + kMemory);
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    // Symmetry supplies the upper taps: k = 20 reads tap 10. The centre tap is k = 15, so the
    // output lags the input by 15 samples.
    for (int k = 0; k <= kMemory; ++k) s += kBandPassHalf[k <= 15 ? k : kMemory - k] * e[i + k];
    x[i] = static_cast<float>(0.25 * s);
  }
  std::copy_n(e + n, kMemory, memory);
}

int16_t AmrWbHighBandGain(const float* aq, const float* exc2, const float* input16k,
                          AmrWbEncoderState* st) {
  float s[kAmrWbSubframe];
  AmrWbSynthesisFilter(aq, exc2, s, kAmrWbSubframe, st->hfSynthesisMemory, true);
  AmrWbDeEmphasis(s, kAmrWbPreEmphasisFactor, kAmrWbSubframe, &st->hfDeEmphasisMemory);
  AmrWbHighPass50(s, kAmrWbSubframe, st->hfHighPassMemory);

  float noise[kHf];
  for (float& w : noise) w = AmrWbRandom(&st->hfNoiseSeed);
  // This gives the 80 noise samples the same total energy as the 64 excitation samples; the 0.01
  // terms keep the ratio finite in silence.
  const float scale =
      std::sqrt((0.01f + Energy(exc2, 0, kAmrWbSubframe)) / (0.01f + Energy(noise, 0, kHf)));
  for (float& w : noise) w *= scale;

  AmrWbEncHighPass400(s, kAmrWbSubframe, st->hf400HighPassMemory);
  double r1 = 0.001;
  for (int n = 1; n < kAmrWbSubframe; ++n) r1 += s[n] * s[n - 1];
  // Strong correlation between neighbouring samples pushes fac towards 0, while a flat or rising
  // spectrum pushes it towards 1 or above. The energy starts at sample 1 to match the 63 products
  // in r1.
  float fac = 1.0f - static_cast<float>(r1) / (0.001f + Energy(s, 1, kAmrWbSubframe));
  if (st->inactiveFlag) fac *= 1.25f;
  fac = std::fmin(std::fmax(fac, 0.1f), 1.0f);

  float ap[17];
  AmrWbWeightLpc(aq, ap, 0.6f);
  AmrWbSynthesisFilter(ap, noise, noise, kHf, st->hfNoiseSynthesisMemory, true);
  AmrWbEncBandPass6k7k(noise, kHf, st->noiseBandMemory);
  float speech[kHf];
  std::copy_n(input16k, kHf, speech);
  AmrWbEncBandPass6k7k(speech, kHf, st->speechBandMemory);
  // Both signals went through the same band-pass, so its gain cancels in this ratio.
  const float g1 = std::sqrt((0.001f + Energy(speech, 0, kHf)) / (0.001f + Energy(noise, 0, kHf)));

  const int hangover = st->dtxState->hangoverLeft;
  st->hfGainSmoothing *= static_cast<float>(hangover / 7);
  if (hangover > 6) st->hfGainSmoothing = 1.0f;
  const float g = (1.0f - st->hfGainSmoothing) * fac + st->hfGainSmoothing * g1;

  int16_t index = 0;
  float best = 100000.0f;
  // The comparison is strict, so a tie keeps the lower index. A gain of 0.3 is nearest to 0.2852
  // and gives index 1.
  for (int i = 0; i < 16; ++i) {
    const float d = (g - kHighBandGains[i]) * (g - kHighBandGains[i]);
    if (d < best) {
      best = d;
      index = static_cast<int16_t>(i);
    }
  }
  return index;
}
