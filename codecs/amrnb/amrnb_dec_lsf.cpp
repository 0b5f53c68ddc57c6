// AMR-NB decoder: LSF decoding with bad-frame concealment, the random
// parameters of lost frames and the LSF running mean.
#include "amrnb_dec_internal.h"

namespace {

constexpr int16_t kMinLsfDistance = 205;
constexpr int16_t kPredictionFactor122 = 21299;  // 0.65

// Residual rows of the three-split quantiser of the mode.
void ThreeSplitResidual(const AmrNbTables* tables, int mode, const int16_t* indices, int16_t* r) {
  const bool lowRate = mode == kAmrNbMode475 || mode == kAmrNbMode515;
  const int16_t* first = mode == kAmrNbMode795 ? tables->lsf3SplitCodebook1Mode795[indices[0] & 511]
                                               : tables->lsf3SplitCodebook1[indices[0] & 255];
  // The two lowest modes send a shorter second index that reaches only the even rows: index 100
  // selects row 200.
  const int16_t* second = tables->lsf3SplitCodebook2[(lowRate ? 2 * indices[1] : indices[1]) & 511];
  const int16_t* third = lowRate ? tables->lsf3SplitCodebook3Mode515[indices[2] & 127]
                                 : tables->lsf3SplitCodebook3[indices[2] & 511];
  AmrNbCopy(first, &r[0], 3);
  AmrNbCopy(second, &r[3], 3);
  AmrNbCopy(third, &r[6], 4);
}

// Copies a row's pair for the middle vector and the pair for the end vector,
// negated when the sign bit of a signed split is set.
void FiveSplitPair(const int16_t* row, bool negate, int i, int16_t* r1, int16_t* r2) {
  for (int k = 0; k < 2; k++) {
    r1[i + k] = negate ? AmrNbSub16(0, row[k]) : row[k];
    r2[i + k] = negate ? AmrNbSub16(0, row[2 + k]) : row[2 + k];
  }
}

}  // namespace

void AmrNbDecodeLsf3(AmrNbDecoderState* st, const AmrNbTables* tables, int mode, bool bfi,
                     const int16_t* indices, int16_t* lspNew) {
  const int16_t* mean = tables->lsf3Mean;
  const int16_t* pred = tables->lsf3PredictionFactor;
  const bool sid = mode == kAmrNbModeSid;
  int16_t lsf[kAmrNbOrder];
  if (bfi) {
    for (int i = 0; i < kAmrNbOrder; i++) {
      // Concealment keeps 0.9 of the previous vector and adds 0.1 of the mean, so repeated losses
      // drift towards the mean. A previous value of 1000 with a mean of 2000 gives about 1100.
      lsf[i] = AmrNbAdd16(AmrNbMult16(st->lsfPrevQ[i], 29491), AmrNbMult16(mean[i], 3277));
      int16_t past = sid ? st->lsfResidualPrev[i] : AmrNbMult16(st->lsfResidualPrev[i], pred[i]);
      // Works out the residual that would have produced the concealed vector, so that prediction
      // in the next good frame starts from matching history. The old residual must be read into
      // past before it is overwritten.
      st->lsfResidualPrev[i] = AmrNbSub16(lsf[i], AmrNbAdd16(mean[i], past));
    }
  } else {
    int16_t r[kAmrNbOrder];
    ThreeSplitResidual(tables, mode, indices, r);
    for (int i = 0; i < kAmrNbOrder; i++) {
      // SID frames predict from the whole previous residual, while speech modes scale it by a
      // factor per coefficient.
      int16_t past = sid ? st->lsfResidualPrev[i] : AmrNbMult16(st->lsfResidualPrev[i], pred[i]);
      lsf[i] = AmrNbAdd16(r[i], AmrNbAdd16(mean[i], past));
      st->lsfResidualPrev[i] = r[i];
    }
  }
  // Reordering comes before the copy to lsfPrevQ, so the history and the LSP conversion both see
  // the spaced vector. The stored residual is the one from before reordering.
  AmrNbReorderLsf(lsf, kMinLsfDistance, kAmrNbOrder);
  AmrNbCopy(lsf, st->lsfPrevQ, kAmrNbOrder);
  AmrNbLsfToLsp(lsf, lspNew, kAmrNbOrder);
}

void AmrNbDecodeLsf5(AmrNbDecoderState* st, const AmrNbTables* tables, bool bfi,
                     const int16_t* indices, int16_t* lspMid, int16_t* lspNew) {
  const int16_t* mean = tables->lsf5Mean;
  int16_t lsf1[kAmrNbOrder];
  int16_t lsf2[kAmrNbOrder];
  if (bfi) {
    for (int i = 0; i < kAmrNbOrder; i++) {
      // Here the weights are 0.95 and 0.05, a slower drift to the mean than in AmrNbDecodeLsf3.
      // Both vectors of the frame become the same.
      lsf1[i] = AmrNbAdd16(AmrNbMult16(st->lsfPrevQ[i], 31128), AmrNbMult16(mean[i], 1639));
      lsf2[i] = lsf1[i];
      int16_t predicted =
          AmrNbAdd16(mean[i], AmrNbMult16(st->lsfResidualPrev[i], kPredictionFactor122));
      st->lsfResidualPrev[i] = AmrNbSub16(lsf2[i], predicted);
    }
  } else {
    int16_t r1[kAmrNbOrder];
    int16_t r2[kAmrNbOrder];
    FiveSplitPair(tables->lsf122SplitCodebook1[indices[0] & 127], false, 0, r1, r2);
    FiveSplitPair(tables->lsf122SplitCodebook2[indices[1] & 255], false, 2, r1, r2);
    // The lowest bit of the third index is the sign and the bits above it are the row: 357 selects
    // row 178, negated.
    FiveSplitPair(tables->lsf122SplitCodebook3[(indices[2] >> 1) & 255], (indices[2] & 1) != 0, 4,
                  r1, r2);
    FiveSplitPair(tables->lsf122SplitCodebook4[indices[3] & 255], false, 6, r1, r2);
    FiveSplitPair(tables->lsf122SplitCodebook5[indices[4] & 63], false, 8, r1, r2);
    for (int i = 0; i < kAmrNbOrder; i++) {
      // Both vectors share one prediction, made from the previous frame's end residual. That is
      // why lsfResidualPrev is replaced only after both have been formed.
      int16_t predicted =
          AmrNbAdd16(mean[i], AmrNbMult16(st->lsfResidualPrev[i], kPredictionFactor122));
      lsf1[i] = AmrNbAdd16(r1[i], predicted);
      lsf2[i] = AmrNbAdd16(r2[i], predicted);
      st->lsfResidualPrev[i] = r2[i];
    }
  }
  AmrNbReorderLsf(lsf1, kMinLsfDistance, kAmrNbOrder);
  AmrNbReorderLsf(lsf2, kMinLsfDistance, kAmrNbOrder);
  AmrNbCopy(lsf2, st->lsfPrevQ, kAmrNbOrder);
  AmrNbLsfToLsp(lsf1, lspMid, kAmrNbOrder);
  AmrNbLsfToLsp(lsf2, lspNew, kAmrNbOrder);
}

// Steps a linear congruential generator, then uses the window table as a source of noise, starting
// at the entry given by the seed's low seven bits. From the reset seed 21845 the next seed is
// 3242, so reading starts at entry 42.
void AmrNbRandomParameters(int16_t* seed, const AmrNbTables* tables, int mode, int16_t* params) {
  *seed = AmrNbWrap16(*seed * 31821 + 13849);
  const int16_t* source = &tables->lpcWindow200_40[*seed & 0x7F];
  for (int i = 0; i < AmrNbParamCount(mode); i++) {
    // The mask cuts each value to the parameter's own width, so it stays a legal index: a 3-bit
    // parameter keeps 0 to 7. Negative table values are masked the same way.
    params[i] = static_cast<int16_t>(source[i] & ((1 << AmrNbParamWidth(mode, i)) - 1));
  }
}

void AmrNbUpdateLsfRunningMean(AmrNbDecoderState* st) {
  for (int i = 0; i < kAmrNbOrder; i++) {
    // Works in 32 bits so the small correction is not lost. 5243 is 0.16 in Q15, giving 0.84 of
    // the old mean plus 0.16 of the new vector: 1000 and 2000 give 1160.
    int32_t l = static_cast<int32_t>(st->lsfRunningMean[i]) * 65536;
    l = AmrNbMsu32(l, 5243, st->lsfRunningMean[i]);
    l = AmrNbMac32(l, 5243, st->lsfPrevQ[i]);
    st->lsfRunningMean[i] = AmrNbRound(l);
  }
}
