// Resonance detector and pitch-gain clipping: a sharp LPC resonance together
// with high pitch gains can make the far-end synthesis unstable after errors.
#include "amrnb_enc_internal.h"

namespace amrnb_enc {

namespace {

constexpr int16_t kGainClipLimit = 15565;  // 0.95 in Q14
constexpr int16_t kResonanceFrames = 12;

// Smallest distance between neighbouring LSPs first..last (each distance saturated to 16 bits).
int16_t MinLspDistance(const int16_t* lsp, int first, int last) {
  int16_t m = 32767;
  for (int i = first; i <= last; i++) {
    int16_t d = AmrNbSat16(lsp[i] - lsp[i + 1]);
    if (d < m) m = d;
  }
  return m;
}

}  // namespace

int16_t AmrNbCheckResonance(AmrNbEncoderState* st, const int16_t lsp[10]) {
  int16_t d1 = MinLspDistance(lsp, 3, 7);
  int16_t d2 = MinLspDistance(lsp, 1, 2);
  int16_t th = lsp[1] > 32000 ? 600 : (lsp[1] > 30500 ? 800 : 1100);
  if (d1 < 1500 || d2 < th) {
    st->resonanceCount++;
  } else {
    st->resonanceCount = 0;
  }
  if (st->resonanceCount < kResonanceFrames) return 0;
  st->resonanceCount = kResonanceFrames;
  return 1;
}

int16_t AmrNbCheckGainClipping(const AmrNbEncoderState* st, int16_t gp) {
  int32_t s = gp >> 3;
  for (int16_t g : st->pitchGainHistory) s += g;
  return AmrNbSat16(s) > kGainClipLimit ? 1 : 0;
}

void AmrNbUpdateGainHistory(AmrNbEncoderState* st, int16_t gp) {
  for (int i = 0; i < 6; i++) st->pitchGainHistory[i] = st->pitchGainHistory[i + 1];
  st->pitchGainHistory[6] = static_cast<int16_t>(gp >> 3);
}

}  // namespace amrnb_enc
