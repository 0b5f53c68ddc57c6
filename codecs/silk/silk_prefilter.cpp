// SILK noise-shaping prefilter: the analysis half of the noise shaping,
// applied to the frame before quantisation. With the quantiser's synthesis
// half it puts the coding noise under the spectral envelope of the signal
// instead of leaving it white.
#include "silk_encoder.h"
#include "silk_math.h"

void SilkWarpedAnalysisFilter(int32_t* s, int16_t* out, const int16_t* a, const int16_t* in, int32_t warpQ16,
                              int length, int order) {
  const int16_t warp = static_cast<int16_t>(warpQ16);
  for (int n = 0; n < length; ++n) {
    int32_t t2 = SilkMacShr16(s[0], s[1], warp);
    s[0] = SilkShlWrap(in[n], 14);
    int32_t t1 = SilkMacShr16(s[1], SilkSubWrap(s[2], t2), warp);
    s[1] = t2;
    int32_t acc = SilkMulShr16(t2, a[0]);
    for (int i = 2; i < order; i += 2) {
      t2 = SilkMacShr16(s[i], SilkSubWrap(s[i + 1], t1), warp);
      s[i] = t1;
      acc = SilkMacShr16(acc, t1, a[i - 1]);
      t1 = SilkMacShr16(s[i + 1], SilkSubWrap(s[i + 2], t2), warp);
      s[i + 1] = t2;
      acc = SilkMacShr16(acc, t2, a[i]);
    }
    s[order] = t1;
    acc = SilkMacShr16(acc, t1, a[order - 1]);
    out[n] = SilkClip16(in[n] - SilkRoundShift(acc, 11));
  }
}
