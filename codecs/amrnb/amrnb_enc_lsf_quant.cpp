// LSF quantisation: moving-average prediction and weighted split vector
// quantisation (split matrix of two vectors at 12.2 kbit/s, three splits
// otherwise, and the SID form with its search over fixed predictor states).
#include "amrnb_enc_internal.h"

namespace amrnb_enc {

namespace {

// Subtracts a predicted LSF vector from the input, matches the remainder against codebooks piece
// by piece and rebuilds the quantised vector from the chosen entries. The search helpers overwrite
// the residual with the winning entry, so the callers only add the prediction back, restore the
// spacing and convert to LSPs. Both entry points read lsfResidualPrev and leave the new quantised
// residual there, so calls must follow frame order; a second call for the same frame would start
// from a different prediction.
constexpr int16_t kMinLsfDistance = 205;   // about 50 Hz
constexpr int16_t kPredFactor122 = 21299;  // 0.65

// Weighted squared error of one component.
inline int32_t WeightedError(int16_t w, int16_t r, int16_t q) {
  int16_t e = static_cast<int16_t>((w * (r - q)) >> 15);
  return Mul2(e, e);
}

// Weights that favour LSFs with close neighbours (Q13).
void LsfWeights(const int16_t lsf[10], int16_t w[10]) {
  int16_t d[10];
  // The end components have one neighbour only, so the band edges 0 and 16384 stand in for the
  // other.
  d[0] = lsf[1];
  for (int i = 1; i < 9; i++) d[i] = static_cast<int16_t>(lsf[i + 1] - lsf[i - 1]);
  d[9] = static_cast<int16_t>(16384 - lsf[8]);
  for (int i = 0; i < 10; i++) {
    // Two straight lines that meet near a gap of 1843: a gap of 0 gives 3427, 1842 gives 1845 and
    // 1843 gives 1843, after which the weight falls more slowly.
    int32_t v = d[i] < 1843 ? 3427 - ((d[i] * 28160) >> 15) : 1843 - (((d[i] - 1843) * 6242) >> 15);
    w[i] = static_cast<int16_t>(8 * v);
  }
}

// Pair of pairs (middle and end vector of 12.2 kbit/s); signed codebooks try +entry then -entry.
// Every candidate's error is taken first (a loop the vectoriser takes), then
// the first smallest is found in the order the entries are tried.
int16_t SearchLsfPair(int16_t* r1, int16_t* r2, const int16_t* codebook, const int16_t* w1,
                      const int16_t* w2, int size, bool isSigned) {
  // Bounds the stack array, so size must not exceed it; the largest split passed in has 256
  // entries.
  constexpr int kLargestCodebook = 256;
  int32_t dist[2][kLargestCodebook];
  const int signs = isSigned ? 2 : 1;
  for (int s = 0; s < signs; s++) {
    const int k = s ? -1 : 1;
    for (int i = 0; i < size; i++) {
      const int16_t* q = codebook + 4 * i;
      int32_t d = WeightedError(w1[0], r1[0], static_cast<int16_t>(k * q[0]));
      d = WAdd(d, WeightedError(w1[1], r1[1], static_cast<int16_t>(k * q[1])));
      d = WAdd(d, WeightedError(w2[0], r2[0], static_cast<int16_t>(k * q[2])));
      dist[s][i] = WAdd(d, WeightedError(w2[1], r2[1], static_cast<int16_t>(k * q[3])));
    }
  }
  int32_t best = INT32_MAX;
  int index = 0;
  int sign = 0;
  // Entries form the outer loop and signs the inner one, so +entry i is compared before -entry i
  // and both before entry i + 1. With the strict comparison this order decides which index wins a
  // tie.
  for (int i = 0; i < size; i++) {
    for (int s = 0; s < signs; s++) {
      if (dist[s][i] < best) {
        best = dist[s][i];
        index = i;
        sign = s;
      }
    }
  }
  const int16_t* q = codebook + 4 * index;
  int k = sign ? -1 : 1;
  // The residuals become the quantised values, negated if the sign won; the caller adds its
  // prediction to them.
  r1[0] = static_cast<int16_t>(k * q[0]);
  r1[1] = static_cast<int16_t>(k * q[1]);
  r2[0] = static_cast<int16_t>(k * q[2]);
  r2[1] = static_cast<int16_t>(k * q[3]);
  // The sign takes the lowest bit: entry 5 used negated gives 11, and 256 signed entries need 9
  // bits.
  return static_cast<int16_t>(isSigned ? 2 * index + sign : index);
}

// One sub-vector of dim 3 or 4; with useHalf only every other entry is a candidate.
int16_t SearchLsfSplit(int16_t* r, const int16_t* codebook, const int16_t* w, int dim, int size,
                       bool useHalf) {
  int step = useHalf ? 2 : 1;
  int32_t best = INT32_MAX;
  int index = 0;
  for (int i = 0; i < size; i += step) {
    const int16_t* q = codebook + dim * i;
    int32_t dist = 0;
    for (int k = 0; k < dim; k++) dist = WAdd(dist, WeightedError(w[k], r[k], q[k]));
    if (dist < best) {
      best = dist;
      index = i;
    }
  }
  AmrNbCopy(codebook + dim * index, r, dim);
  // With half the entries the index is renumbered without gaps: entry 300 is sent as 150, so 512
  // entries need 8 bits instead of 9.
  return static_cast<int16_t>(index / step);
}

}  // namespace

// Quantises two LSF vectors of one frame jointly. Both use the same prediction, and each of the
// five splits covers two neighbouring components of both vectors.
void AmrNbQuantizeLsf122(AmrNbEncoderState* st, const int16_t lspMid[10], const int16_t lspNew[10],
                         int16_t lspMidQ[10], int16_t lspNewQ[10], int16_t indices[5]) {
  const AmrNbTables* t = st->tables;
  int16_t lsf1[10], lsf2[10], w1[10], w2[10], p[10], r1[10], r2[10];
  AmrNbLspToLsf(lspMid, lsf1, 10);
  AmrNbLspToLsf(lspNew, lsf2, 10);
  LsfWeights(lsf1, w1);
  LsfWeights(lsf2, w2);
  for (int i = 0; i < 10; i++) {
    // Mean plus 0.65 of the previous frame's quantised second residual; a stored residual of 1000
    // adds 649.
    p[i] = static_cast<int16_t>(t->lsf5Mean[i] + ((st->lsfResidualPrev[i] * kPredFactor122) >> 15));
    r1[i] = static_cast<int16_t>(lsf1[i] - p[i]);
    r2[i] = static_cast<int16_t>(lsf2[i] - p[i]);
  }
  struct Split {
    const int16_t* codebook;
    int size;
  };
  const Split splits[5] = {{t->lsf122SplitCodebook1[0], 128},
                           {t->lsf122SplitCodebook2[0], 256},
                           {t->lsf122SplitCodebook3[0], 256},
                           {t->lsf122SplitCodebook4[0], 256},
                           {t->lsf122SplitCodebook5[0], 64}};
  for (int s = 0; s < 5; s++) {
    int o = 2 * s;
    // Only the third split is searched with signs, so its index alone carries a sign bit.
    indices[s] =
        SearchLsfPair(r1 + o, r2 + o, splits[s].codebook, w1 + o, w2 + o, splits[s].size, s == 2);
  }
  for (int i = 0; i < 10; i++) {
    lsf1[i] = static_cast<int16_t>(p[i] + r1[i]);
    lsf2[i] = static_cast<int16_t>(p[i] + r2[i]);
    // Keeps the codebook values, taken before reordering, so the next prediction depends on the
    // transmitted indices and not on the spacing correction.
    st->lsfResidualPrev[i] = r2[i];
  }
  AmrNbReorderLsf(lsf1, kMinLsfDistance, 10);
  AmrNbReorderLsf(lsf2, kMinLsfDistance, 10);
  AmrNbLsfToLsp(lsf1, lspMidQ, 10);
  AmrNbLsfToLsp(lsf2, lspNewQ, 10);
}

namespace {

// SID frames: the best of the eight fixed predictor states replaces the running prediction.
int16_t ChooseSidPredictor(AmrNbEncoderState* st, const int16_t lsf[10], int16_t p[10],
                           int16_t r[10]) {
  const AmrNbTables* t = st->tables;
  int32_t best = INT32_MAX;
  int16_t initIndex = 0;
  for (int j = 0; j < 8; j++) {
    const int16_t* state = t->sidPredictorStates[j];
    int16_t pj[10], rj[10];
    int32_t e = 0;
    for (int i = 0; i < 10; i++) {
      pj[i] = static_cast<int16_t>(t->lsf3Mean[i] + state[i]);
      rj[i] = static_cast<int16_t>(lsf[i] - pj[i]);
      e = WAdd(e, Mul2(rj[i], rj[i]));
    }
    // The strict comparison keeps the lowest j on a tie; p and r are copied together so that they
    // stay a matching pair.
    if (e < best) {
      best = e;
      AmrNbCopy(pj, p, 10);
      AmrNbCopy(rj, r, 10);
      initIndex = static_cast<int16_t>(j);
    }
  }
  return initIndex;
}

}  // namespace

// Quantises one LSF vector in splits of 3, 3 and 4 components. initIndex is written only on the
// SID path, which a negative mode or a clear low bit of frameClass selects.
void AmrNbQuantizeLsf(AmrNbEncoderState* st, int16_t mode, const int16_t lsp[10], int16_t lspQ[10],
                      int16_t indices[3], int16_t* initIndex) {
  const AmrNbTables* t = st->tables;
  int16_t lsf[10], w[10], p[10], r[10];
  AmrNbLspToLsf(lsp, lsf, 10);
  LsfWeights(lsf, w);
  bool sid = mode < 0 || (st->frameClass & 1) == 0;
  if (sid) {
    *initIndex = ChooseSidPredictor(st, lsf, p, r);
  } else {
    for (int i = 0; i < 10; i++) {
      // Unlike the 12.2 kbit/s form, each component has its own prediction factor.
      p[i] = static_cast<int16_t>(t->lsf3Mean[i] +
                                  ((st->lsfResidualPrev[i] * t->lsf3PredictionFactor[i]) >> 15));
      r[i] = static_cast<int16_t>(lsf[i] - p[i]);
    }
  }
  if (!sid && (mode == kMode475 || mode == kMode515)) {
    indices[0] = SearchLsfSplit(r, t->lsf3SplitCodebook1[0], w, 3, 256, false);
    // Shares the second codebook with the other modes but tries every other entry, which saves one
    // bit.
    indices[1] = SearchLsfSplit(r + 3, t->lsf3SplitCodebook2[0], w + 3, 3, 512, true);
    indices[2] = SearchLsfSplit(r + 6, t->lsf3SplitCodebook3Mode515[0], w + 6, 4, 128, false);
  } else if (!sid && mode == kMode795) {
    indices[0] = SearchLsfSplit(r, t->lsf3SplitCodebook1Mode795[0], w, 3, 512, false);
    indices[1] = SearchLsfSplit(r + 3, t->lsf3SplitCodebook2[0], w + 3, 3, 512, false);
    indices[2] = SearchLsfSplit(r + 6, t->lsf3SplitCodebook3[0], w + 6, 4, 512, false);
  } else {
    // SID frames land here whatever the mode, because both branches above require !sid; the sizes
    // 256, 512 and 512 give indices of 8, 9 and 9 bits.
    indices[0] = SearchLsfSplit(r, t->lsf3SplitCodebook1[0], w, 3, 256, false);
    indices[1] = SearchLsfSplit(r + 3, t->lsf3SplitCodebook2[0], w + 3, 3, 512, false);
    indices[2] = SearchLsfSplit(r + 6, t->lsf3SplitCodebook3[0], w + 6, 4, 512, false);
  }
  for (int i = 0; i < 10; i++) {
    lsf[i] = static_cast<int16_t>(r[i] + p[i]);
    // Runs for SID frames too, so the next speech frame predicts from the SID residual.
    st->lsfResidualPrev[i] = r[i];
  }
  AmrNbReorderLsf(lsf, kMinLsfDistance, 10);
  AmrNbLsfToLsp(lsf, lspQ, 10);
}

}  // namespace amrnb_enc
