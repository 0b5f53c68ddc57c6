// LPC analysis of the high-passed input, its conversion to line spectral
// frequencies, their split vector quantisation, and the per-sub-frame
// polynomials interpolated from the previous frame's LSF. The decoder
// rebuilds the same quantised LSF and interpolates them alike.
#include <cmath>

#include "ilbc_private.h"
#include "ilbc_tables.h"

namespace {

constexpr float kTwoPi = 6.2831853f;
constexpr float kAnalysisChirp = 0.9025f;
constexpr float kWeightingChirp = 0.4222f;
// The window covers lpcHistory[60..299]; changing its length means changing that offset as well.
constexpr int kWindowLength = 240;

// w a + (1 - w) b over the ten coefficients.
void IlbcMixVectors(const float a[ILBC_ORDER], float out[ILBC_ORDER], const float b[ILBC_ORDER],
                    float w) {
  for (int i = 0; i < ILBC_ORDER; ++i) out[i] = w * a[i] + (1.0f - w) * b[i];
}

// Samples outside the block count as zero, so longer lags sum fewer products; r[0] is the energy.
void IlbcAutocorrelation(const float* x, int length, float r[ILBC_POLY]) {
  for (int k = 0; k <= ILBC_ORDER; ++k) {
    float sum = 0.0f;
    for (int n = 0; n < length - k; ++n) sum += x[n] * x[n + k];
    r[k] = sum;
  }
}

// The frame's LSF: windowed autocorrelation of the last 240 high-passed
// samples (80 of the previous frame and this frame, no look-ahead).
void IlbcLpcAnalysis(IlbcEncoderState* state, const float x[ILBC_FRAME_SAMPLES],
                     float lsf[ILBC_ORDER]) {
  // Positions 0..139 hold older samples and 140..299 take the new frame. The literal offsets
  // assume frames of 160 samples.
  float* history = state->lpcHistory;
  for (int n = 0; n < ILBC_FRAME_SAMPLES; ++n) history[140 + n] = x[n];
  float windowed[kWindowLength];
  for (int n = 0; n < kWindowLength; ++n) windowed[n] = IlbcLpcAsymWindow[n] * history[60 + n];
  float r[ILBC_POLY], a[ILBC_POLY], expanded[ILBC_POLY];
  IlbcAutocorrelation(windowed, kWindowLength, r);
  for (int k = 0; k <= ILBC_ORDER; ++k) r[k] *= IlbcLpcLagWindow[k];
  IlbcLevinsonDurbin(r, a);
  IlbcBandwidthExpand(a, expanded, kAnalysisChirp);
  IlbcLpcToLsf(expanded, lsf);
  // Keeps the newest 140 samples for the next call, so frames must be analysed once each and in
  // order.
  for (int n = 0; n < 140; ++n) history[n] = history[160 + n];
}

// Each split keeps the first codebook vector of smallest squared distance.
void IlbcLsfSplitSearch(const float lsf[ILBC_ORDER], float quantised[ILBC_ORDER], int indices[3]) {
  int first = 0;
  for (int s = 0; s < 3; ++s) {
    const int dim = IlbcLsfSplitDims[s];
    const float* codebook = IlbcLsfCodebook + IlbcLsfSplitOffsets[s];
    float best = 1e37f;
    // Stays 0 if no distance falls below the starting bound, as with NaN input, which keeps the
    // codebook read below in range.
    indices[s] = 0;
    for (int j = 0; j < IlbcLsfSplitSizes[s]; ++j) {
      float distance = 0.0f;
      for (int k = 0; k < dim; ++k) {
        const float d = lsf[first + k] - codebook[j * dim + k];
        distance += d * d;
      }
      if (distance < best) {
        best = distance;
        indices[s] = j;
      }
    }
    for (int k = 0; k < dim; ++k) quantised[first + k] = codebook[indices[s] * dim + k];
    first += dim;
  }
}

// Sub-frame i's polynomial from the LSF mixed with the previous frame's by
// the weights 0.75, 0.5, 0.25, 0: the same in encoder and decoder.
void IlbcInterpolateSynthesis(const float previous[ILBC_ORDER], const float lsf[ILBC_ORDER],
                              float synthesis[ILBC_SUBFRAMES][ILBC_POLY]) {
  float mixed[ILBC_ORDER];
  for (int i = 0; i < ILBC_SUBFRAMES; ++i) {
    // The weight belongs to the previous frame: a value going from 0.4 to 0.8 passes through 0.5,
    // 0.6, 0.7 and 0.8, so the last sub-frame uses the new LSF alone.
    IlbcMixVectors(previous, mixed, lsf, IlbcLsfWeights20[i]);
    IlbcLsfToLpc(mixed, synthesis[i]);
  }
}

void IlbcEncoderInterpolateLsf(IlbcEncoderState* state, const float lsf[ILBC_ORDER],
                               const float quantised[ILBC_ORDER],
                               float synthesis[ILBC_SUBFRAMES][ILBC_POLY],
                               float weighting[ILBC_SUBFRAMES][ILBC_POLY]) {
  float mixed[ILBC_ORDER], poly[ILBC_POLY];
  // Synthesis polynomials come from quantised LSF, which the decoder can rebuild; the weighting
  // polynomials below use the unquantised LSF, which stay in the encoder.
  IlbcInterpolateSynthesis(state->prevQuantLsf, quantised, synthesis);
  for (int i = 0; i < ILBC_SUBFRAMES; ++i) {
    IlbcMixVectors(state->prevLsf, mixed, lsf, IlbcLsfWeights20[i]);
    IlbcLsfToLpc(mixed, poly);
    IlbcBandwidthExpand(poly, weighting[i], kWeightingChirp);
  }
  // Stored after both interpolations, since they still read the previous frame's vectors.
  for (int k = 0; k < ILBC_ORDER; ++k) {
    state->prevLsf[k] = lsf[k];
    state->prevQuantLsf[k] = quantised[k];
  }
}

// The polynomial evaluated on the Chebyshev grid at normalised frequency
// omega, from its folded coefficients f[0..4].
float ChebyshevSum(const float f[5], float omega) {
  // Clenshaw's recurrence for T5(c) + f[0] T4(c) + f[1] T3(c) + f[2] T2(c) + f[3] c + f[4], which
  // needs one cosine per point.
  const float c = std::cos(kTwoPi * omega);
  const float h1 = 2.0f * c + f[0];
  const float h2 = 2.0f * c * h1 - 1.0f + f[1];
  const float h3 = 2.0f * c * h2 - h1 + f[2];
  const float h4 = 2.0f * c * h3 - h2 + f[3];
  return c * h4 - h3 + f[4];
}

}  // namespace

void IlbcLevinsonDurbin(const float r[ILBC_POLY], float a[ILBC_POLY]) {
  a[0] = 1.0f;
  for (int i = 1; i <= ILBC_ORDER; ++i) a[i] = 0.0f;
  // Silence leaves the polynomial 1, 0, .., 0 and avoids dividing by zero energy.
  if (r[0] < 2.220446e-16f) return;
  float k = -r[1] / r[0];
  a[1] = k;
  // alpha is the prediction error energy left at the current order. For r = 1, 0.5, 0.25 the first
  // step gives a[1] = -0.5 and alpha = 0.75; the next sum is 0, so a[2] is 0.
  float alpha = r[0] + r[1] * k;
  for (int m = 1; m < ILBC_ORDER; ++m) {
    float sum = r[m + 1];
    for (int i = 0; i < m; ++i) sum += a[i + 1] * r[m - i];
    k = -sum / alpha;
    alpha += k * sum;
    // Updates the coefficients in mirrored pairs in place; t holds one result until its partner
    // has used the old value. For odd m the middle coefficient pairs with itself and is still
    // scaled once.
    for (int i = 0; i < (m + 1) / 2; ++i) {
      const float t = a[i + 1] + k * a[m - i];
      a[m - i] += k * a[i + 1];
      a[i + 1] = t;
    }
    a[m + 1] = k;
  }
}

// Coefficient k is scaled by factor to the power k, which moves the poles towards the origin for
// factors below 1. With 0.9025, a[2] is scaled by about 0.8145.
void IlbcBandwidthExpand(const float in[ILBC_POLY], float out[ILBC_POLY], float factor) {
  float chirp = factor;
  out[0] = in[0];
  for (int k = 1; k <= ILBC_ORDER; ++k) {
    out[k] = chirp * in[k];
    chirp *= factor;
  }
}

// Roots of the symmetric and antisymmetric polynomials, alternately, found
// by stepping along the grid and refining each sign change three times.
void IlbcLpcToLsf(const float a[ILBC_POLY], float lsf[ILBC_ORDER]) {
  static const float kSteps[4] = {0.00635f, 0.003175f, 0.0015875f, 0.00079375f};
  float p[5], q[5], P[5], Q[5];
  for (int i = 0; i < 5; ++i) {
    p[i] = -(a[i + 1] + a[ILBC_ORDER - i]);
    q[i] = a[ILBC_ORDER - i] - a[i + 1];
  }
  // Dividing out the fixed roots at z = -1 (P) and z = 1 (Q) leaves five conjugate root pairs in
  // each polynomial.
  P[0] = -1.0f - p[0];
  Q[0] = 1.0f - q[0];
  for (int i = 1; i < 5; ++i) {
    P[i] = -P[i - 1] - p[i];
    Q[i] = Q[i - 1] - q[i];
  }
  // The middle coefficient has no mirrored partner when the polynomial is folded into cosines, so
  // it counts half; ChebyshevSum relies on this.
  P[4] /= 2.0f;
  Q[4] /= 2.0f;
  float omega = 0.0f, omegaMark = 0.0f;
  float old[2] = {1e37f, 1e37f};
  for (int j = 0; j < ILBC_ORDER; ++j) {
    const float* f = j % 2 == 0 ? P : Q;
    float& previous = old[j % 2];
    int s = 0;
    float step = kSteps[0];
    for (;;) {
      const float h5 = ChebyshevSum(f, omega);
      // The bound at 0.5 ends the walk even when no sign change turns up, so the loop finishes for
      // any input and a missing root lands near 0.5.
      if (h5 * previous <= 0.0f || omega >= 0.5f) {
        if (s == 3) {
          // Of the two points around the crossing, the one with the smaller magnitude is taken, so
          // the final grid is 0.00079375 cycles per sample.
          lsf[j] = std::fabs(h5) >= std::fabs(previous) ? omega - step : omega;
          // The polynomial has changed sign at this root, so its next search must start from the
          // opposite sign or it would find the same root again.
          previous = previous >= 0.0f ? -1e37f : 1e37f;
          // Returns to the coarse point where the crossing was first seen; the other polynomial's
          // next root is searched from there.
          omega = omegaMark;
          break;
        }
        if (s == 0) omegaMark = omega;
        ++s;
        // Steps back half the last step, to the middle of the interval that holds the root.
        omega -= kSteps[s];
        step = kSteps[s];
      } else {
        previous = h5;
        omega += step;
      }
    }
  }
  for (int j = 0; j < ILBC_ORDER; ++j) lsf[j] *= kTwoPi;
}

void IlbcLsfToLpc(const float lsf[ILBC_ORDER], float a[ILBC_POLY]) {
  float f[ILBC_ORDER];
  for (int i = 0; i < ILBC_ORDER; ++i) f[i] = lsf[i] * 0.15915494f;
  // Out-of-range frequencies are spread evenly between safe end points.
  if (f[0] <= 0.0f || f[ILBC_ORDER - 1] >= 0.5f) {
    if (f[0] <= 0.0f) f[0] = 0.022f;
    if (f[ILBC_ORDER - 1] >= 0.5f) f[ILBC_ORDER - 1] = 0.499f;
    const float d = (f[ILBC_ORDER - 1] - f[0]) / 9.0f;
    // The inner frequencies are discarded, not clipped: with end points 0.022 and 0.45 the spacing
    // becomes about 0.0476.
    for (int i = 1; i < ILBC_ORDER; ++i) f[i] = f[i - 1] + d;
  }
  float p[5], q[5];
  for (int i = 0; i < 5; ++i) {
    // Even entries belong to the symmetric polynomial and odd ones to the antisymmetric, the order
    // in which IlbcLpcToLsf finds them.
    p[i] = std::cos(kTwoPi * f[2 * i]);
    q[i] = std::cos(kTwoPi * f[2 * i + 1]);
  }
  float a1[5] = {}, a2[5] = {}, b1[5] = {}, b2[5] = {}, A[6] = {}, B[6] = {};
  // One priming pass, then one pass per coefficient.
  for (int j = -1; j < ILBC_ORDER; ++j) {
    // The two-sample inputs 0.25, 0.25 and 0.25, -0.25 put back the roots at z = -1 and z = 1. The
    // priming pass would give 2 (0.25 + 0.25) = 1, which is a[0].
    A[0] = j <= 0 ? 0.25f : 0.0f;
    B[0] = j < 0 ? 0.25f : j == 0 ? -0.25f : 0.0f;
    for (int i = 0; i < 5; ++i) {
      A[i + 1] = A[i] - 2.0f * p[i] * a1[i] + a2[i];
      B[i + 1] = B[i] - 2.0f * q[i] * b1[i] + b2[i];
      a2[i] = a1[i];
      a1[i] = A[i];
      b2[i] = b1[i];
      b1[i] = B[i];
    }
    if (j >= 0) a[j + 1] = 2.0f * (A[5] + B[5]);
  }
  a[0] = 1.0f;
}

// Reads the codebook layout used by IlbcLsfSplitSearch; each index must be below its split's size.
// The encoder stabilises its vector after the search, so this result needs IlbcLsfStabilize too
// for both sides to agree.
void IlbcLsfDequantize(const int indices[3], float lsf[ILBC_ORDER]) {
  int first = 0;
  for (int s = 0; s < 3; ++s) {
    const int dim = IlbcLsfSplitDims[s];
    const float* vector = IlbcLsfCodebook + IlbcLsfSplitOffsets[s] + indices[s] * dim;
    for (int k = 0; k < dim; ++k) lsf[first + k] = vector[k];
    first += dim;
  }
}

// Two passes pushing neighbours at least 0.039 apart and keeping each
// value inside 0.01 .. 3.14: the synthesis filter stays stable.
void IlbcLsfStabilize(float lsf[ILBC_ORDER]) {
  // Moving lsf[k] down can bring it too close to lsf[k - 1], which this pass has already handled;
  // the second pass catches that.
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < ILBC_ORDER - 1; ++k) {
      if (lsf[k + 1] - lsf[k] < 0.039f) {
        // A crossed pair 1.00, 0.90 becomes 1.00, 1.0195, and the second pass can widen it to
        // 0.9805, 1.039. A close pair 1.00, 1.01 goes straight to 0.9805, 1.0295.
        if (lsf[k + 1] < lsf[k]) {
          lsf[k + 1] = lsf[k] + 0.0195f;
          lsf[k] = lsf[k + 1] - 0.0195f;
        } else {
          lsf[k] -= 0.0195f;
          lsf[k + 1] += 0.0195f;
        }
      }
      if (lsf[k] < 0.01f) lsf[k] = 0.01f;
      if (lsf[k] > 3.14f) lsf[k] = 3.14f;
    }
  }
}

void IlbcLpcEncode(IlbcEncoderState* state, const float highpassed[ILBC_FRAME_SAMPLES],
                   int lsfIndices[3], float synthesis[ILBC_SUBFRAMES][ILBC_POLY],
                   float weighting[ILBC_SUBFRAMES][ILBC_POLY]) {
  float lsf[ILBC_ORDER], quantised[ILBC_ORDER];
  IlbcLpcAnalysis(state, highpassed, lsf);
  IlbcLsfSplitSearch(lsf, quantised, lsfIndices);
  // Must come before the interpolation, which also stores this vector as the next frame's
  // predecessor.
  IlbcLsfStabilize(quantised);
  IlbcEncoderInterpolateLsf(state, lsf, quantised, synthesis, weighting);
}

void IlbcDecoderInterpolateLsf(IlbcDecoderState* state, const float lsf[ILBC_ORDER],
                               float synthesis[ILBC_SUBFRAMES][ILBC_POLY]) {
  IlbcInterpolateSynthesis(state->prevQuantLsf, lsf, synthesis);
  // Call once per decoded frame, after the mixing above has read the old vector; a skipped or
  // repeated call would part the decoder's interpolation from the encoder's.
  for (int k = 0; k < ILBC_ORDER; ++k) state->prevQuantLsf[k] = lsf[k];
}
