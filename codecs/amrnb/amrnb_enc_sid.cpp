// DTX history of every frame (LSPs and log energy of the last eight frames)
// and the silence descriptor parameters computed from it.
#include "amrnb_enc_internal.h"

namespace amrnb_enc {

namespace {

constexpr int kHistory = 8;
constexpr int16_t kLog2Of160 = 8521;  // Q10

}  // namespace

void AmrNbDtxBuffer(AmrNbEncoderState* st, const int16_t lspNew[10], const int16_t speech[160]) {
  AmrNbDtxEncoderState* dtx = &st->dtx;
  dtx->historyIndex = static_cast<int16_t>((dtx->historyIndex + 1) % kHistory);
  AmrNbCopy(lspNew, dtx->lspHistory[dtx->historyIndex], 10);
  int32_t e = MacDot(speech, speech, kFrame);
  int16_t ex, fr;
  AmrNbLog2(e, &ex, &fr);
  dtx->logEnergyHistory[dtx->historyIndex] =
      static_cast<int16_t>(((fr >> 5) + 1024 * ex - kLog2Of160) >> 1);
}

namespace {

// Averages the history into new SID parameters and primes the gain predictor with the noise energy.
void ComputeSid(AmrNbEncoderState* st) {
  AmrNbDtxEncoderState* dtx = &st->dtx;
  int32_t e = 0;
  for (int i = 0; i < kHistory; i++) e += dtx->logEnergyHistory[i] >> 2;
  e >>= 1;
  int16_t lsp[10];
  for (int j = 0; j < 10; j++) {
    int32_t s = 0;
    for (int i = 0; i < kHistory; i++) s += dtx->lspHistory[i][j];
    lsp[j] = static_cast<int16_t>(s >> 3);
  }
  int32_t index = (e + 2688) >> 8;
  dtx->logEnergyIndex = static_cast<int16_t>(index < 0 ? 0 : (index > 63 ? 63 : index));
  int32_t v = 256 * dtx->logEnergyIndex - 11560;
  v = v > 0 ? 0 : (v < -14436 ? -14436 : v);
  for (int i = 0; i < 4; i++) {
    st->gainPredictor.errorHistoryDb[i] = static_cast<int16_t>(v);
    st->gainPredictor.errorHistoryLog2[i] = static_cast<int16_t>((v * 5443) >> 15);
  }
  int16_t lsf[10], lspQ[10];
  AmrNbLspToLsf(lsp, lsf, 10);
  AmrNbReorderLsf(lsf, 205, 10);
  AmrNbLsfToLsp(lsf, lsp, 10);
  AmrNbQuantizeLsf(st, -1, lsp, lspQ, dtx->sidLsfIndices, &dtx->predictorStateIndex);
}

}  // namespace

void AmrNbDtxEncodeSid(AmrNbEncoderState* st, int16_t computeSid, int16_t** cursor) {
  AmrNbDtxEncoderState* dtx = &st->dtx;
  if (computeSid || dtx->logEnergyIndex == 0) ComputeSid(st);
  *(*cursor)++ = dtx->predictorStateIndex;
  for (int i = 0; i < 3; i++) *(*cursor)++ = dtx->sidLsfIndices[i];
  *(*cursor)++ = dtx->logEnergyIndex;
}

}  // namespace amrnb_enc
