// GSM frame operations: the 33-byte frame layout, the order in which encoder
// and decoder run their stages, and the handling of damaged payloads.
#include <cstring>
#include <new>

#include "gsm_private.h"

namespace {

constexpr uint8_t kSignature = 0xD;
constexpr uint8_t kLarBits[8] = {6, 6, 5, 5, 4, 4, 3, 3};

// Visits every field of the frame in wire order with its width in bits, so
// that packing and unpacking share one description of the layout.
template <typename Params, typename Visit>
void ForEachField(Params& p, Visit visit) {
  for (int i = 0; i < 8; ++i) visit(p.LARc[i], kLarBits[i]);
  for (int j = 0; j < 4; ++j) {
    visit(p.Nc[j], 7);
    visit(p.bc[j], 2);
    visit(p.Mc[j], 2);
    visit(p.xmaxc[j], 6);
    for (int i = 0; i < 13; ++i) visit(p.xMc[j][i], 3);
  }
}

void PackFrame(const GsmFrameParams& params, uint8_t frame[GSM_FRAME_BYTES]) {
  uint32_t acc = kSignature;
  int held = 4;
  size_t out = 0;
  ForEachField(params, [&](int16_t value, int bits) {
    acc = (acc << bits) | (static_cast<uint32_t>(value) & ((1u << bits) - 1));
    for (held += bits; held >= 8; held -= 8) frame[out++] = static_cast<uint8_t>(acc >> (held - 8));
  });
}

void UnpackFrame(const uint8_t frame[GSM_FRAME_BYTES], GsmFrameParams* params) {
  uint32_t acc = frame[0] & 0x0F;
  int held = 4;
  size_t in = 1;
  ForEachField(*params, [&](int16_t& value, int bits) {
    for (; held < bits; held += 8) acc = (acc << 8) | frame[in++];
    held -= bits;
    value = static_cast<int16_t>((acc >> held) & ((1u << bits) - 1));
  });
}

void Silence(int16_t pcm[GSM_FRAME_SAMPLES]) {
  std::memset(pcm, 0, GSM_FRAME_SAMPLES * sizeof(int16_t));
}

}  // namespace

GsmState* GsmCreate() {
  GsmState* state = new (std::nothrow) GsmState{};
  if (state) state->synthesisLag = 40;
  return state;
}

void GsmDestroy(GsmState* state) { delete state; }

void GsmAnalyseFrame(GsmState* state, const int16_t pcm[160], GsmFrameParams* params) {
  int16_t s[160];
  GsmPreFilter(state, pcm, s);
  int32_t acf[9];
  GsmComputeAcf(s, acf);
  GsmSchurReflection(acf, params->LARc);
  GsmReflectionToLar(params->LARc);
  GsmQuantiseLars(params->LARc);
  GsmShortTermAnalysis(state, params->LARc, s);

  // The long-term residual with five zero samples on either side, which the
  // RPE weighting filter reads past the sub-frame's edges.
  int16_t ltpResidual[50] = {};
  int16_t* e = ltpResidual + 5;
  for (int j = 0; j < 4; ++j) {
    const int16_t* d = s + 40 * j;
    int16_t* dp = state->residualHistory + 120 + 40 * j;
    GsmLtpSearch(d, dp, &params->Nc[j], &params->bc[j]);
    GsmLtpFilter(params->bc[j], params->Nc[j], dp, d, dp, e);
    GsmRpeEncode(e, &params->xmaxc[j], &params->Mc[j], params->xMc[j]);
    for (int k = 0; k < 40; ++k) dp[k] = GsmSatAdd(e[k], dp[k]);
  }
  std::memmove(state->residualHistory, state->residualHistory + 160, 120 * sizeof(int16_t));
}

void GsmSynthesiseFrame(GsmState* state, const GsmFrameParams* params, int16_t pcm[160]) {
  int16_t wt[160];
  int16_t* drp = state->residualHistory + 120;
  for (int j = 0; j < 4; ++j) {
    int16_t erp[40];
    GsmRpeDecode(params->xmaxc[j], params->Mc[j], params->xMc[j], erp);
    GsmLtpSynthesis(state, params->Nc[j], params->bc[j], erp, drp);
    // The shift moved this sub-frame's samples to drp[-40..-1].
    std::memcpy(wt + 40 * j, drp - 40, 40 * sizeof(int16_t));
  }
  GsmShortTermSynthesis(state, params->LARc, wt, pcm);
  GsmPostFilter(state, pcm);
}

void GsmEncodeFrame(GsmState* state, uint8_t frame[GSM_FRAME_BYTES],
                    const int16_t pcm[GSM_FRAME_SAMPLES]) {
  GsmFrameParams params;
  GsmAnalyseFrame(state, pcm, &params);
  PackFrame(params, frame);
}

int GsmDecodeFrame(GsmState* state, int16_t pcm[GSM_FRAME_SAMPLES], const uint8_t* frame,
                   size_t frameLen) {
  // Damaged payloads play as silence rather than whatever the buffer held,
  // and leave the decoder's history as it was.
  if (frameLen > GSM_FRAME_BYTES || (frameLen > 0 && (frame[0] >> 4) != kSignature)) {
    Silence(pcm);
    return GSM_DECODE_REFUSED;
  }
  if (frameLen < GSM_FRAME_BYTES) {
    Silence(pcm);
    return GSM_DECODE_CONCEALED;
  }
  GsmFrameParams params;
  UnpackFrame(frame, &params);
  GsmSynthesiseFrame(state, &params, pcm);
  return GSM_DECODE_OK;
}
