// GSM frame-wide stages: input pre-processing, LPC analysis down to the coded
// log-area ratios, the short-term lattice filters with the LAR interpolation
// they share, and the decoder's post-processing.
#include <cstring>

#include "gsm_private.h"

namespace {

// Quantiser of the log-area ratios: scale, offset, code range, inverse scale.
constexpr int16_t kLarA[8] = {20480, 20480, 20480, 20480, 13964, 15360, 8534, 9036};
// An offset of 512 moves a code by one, so 2048 shifts the third code by 4. DecodeLars subtracts
// the offset doubled because it counts 1024 to a code.
constexpr int16_t kLarB[8] = {0, 0, 2048, -2560, 94, -1792, -341, -1144};
constexpr int16_t kLarMic[8] = {-32, -32, -16, -16, -8, -8, -4, -4};
constexpr int16_t kLarMac[8] = {31, 31, 15, 15, 7, 7, 3, 3};
constexpr int16_t kLarInvA[8] = {13107, 13107, 13107, 13107, 19223, 17476, 31454, 29708};

int16_t WithSignOf(int16_t magnitude, int16_t reference) {
  return reference < 0 ? static_cast<int16_t>(-magnitude) : magnitude;
}

// Undoes GsmQuantiseLars up to rounding. For i = 0, code 33 becomes 1, then 1024, then about 410
// after the inverse scale, and 820 when doubled.
void DecodeLars(const int16_t LARc[8], int16_t lar[8]) {
  for (int i = 0; i < 8; ++i) {
    // For codes the quantiser can produce the sum is at most -32..31, so the product stays within
    // -32768..31744 and the cast loses nothing.
    int16_t t = static_cast<int16_t>(GsmSatAdd(LARc[i], kLarMic[i]) * 1024);
    t = GsmSatSub(t, static_cast<int16_t>(kLarB[i] * 2));
    t = GsmMulQ15Round(kLarInvA[i], t);
    lar[i] = GsmSatAdd(t, t);
  }
}

// Three parts prev to one part cur. Shifting each term before adding keeps the sum within 16 bits
// but drops low bits: 7 and 7 give 1 + 1 + 3 = 5.
int16_t InterpolateStart(int16_t prev, int16_t cur) {
  return GsmSatAdd(static_cast<int16_t>((prev >> 2) + (cur >> 2)), static_cast<int16_t>(prev >> 1));
}
int16_t InterpolateMiddle(int16_t prev, int16_t cur) {
  return static_cast<int16_t>((prev >> 1) + (cur >> 1));
}
int16_t InterpolateEnd(int16_t prev, int16_t cur) {
  return GsmSatAdd(static_cast<int16_t>((prev >> 2) + (cur >> 2)), static_cast<int16_t>(cur >> 1));
}
int16_t Current(int16_t, int16_t cur) { return cur; }

// Inverts the three-piece curve of GsmReflectionToLar on the magnitude, then restores the sign.
// The pieces join without a jump: 20069 gives 31128, and 20070 gives 5017 + 26112 = 31129. The
// last piece needs saturation, since a LAR of 32767 would reach 34303.
int16_t LarToReflection(int16_t lar) {
  int16_t t = GsmSatAbs(lar);
  if (t < 11059)
    t = static_cast<int16_t>(t << 1);
  else if (t < 20070)
    t = static_cast<int16_t>(t + 11059);
  else
    t = GsmSatAdd(static_cast<int16_t>(t >> 2), 26112);
  return WithSignOf(t, lar);
}

// The frame falls into four segments over which the LARs move from the
// previous frame's set to this frame's, so the filter changes smoothly.
struct LarSegment {
  int begin;
  int end;
  int16_t (*interpolate)(int16_t prev, int16_t cur);
};
constexpr LarSegment kSegments[4] = {{0, 13, InterpolateStart},
                                     {13, 27, InterpolateMiddle},
                                     {27, 40, InterpolateEnd},
                                     {40, 160, Current}};

// Decodes LARc into the next LAR set and hands each segment's reflection
// coefficients to filter(rp, begin, end).
template <typename Filter>
void ForEachSegment(GsmState* state, const int16_t LARc[8], Filter filter) {
  // The two LAR slots swap roles on each call: slot j is overwritten now and serves as prev next
  // time. Analysis and synthesis both advance this index, so a state must serve one direction only
  // and pass here once per frame.
  int j = state->currentLarSet;
  state->currentLarSet = static_cast<int16_t>(j ^ 1);
  int16_t* cur = state->decodedLars[j];
  const int16_t* prev = state->decodedLars[j ^ 1];
  DecodeLars(LARc, cur);
  for (const LarSegment& seg : kSegments) {
    int16_t rp[8];
    for (int i = 0; i < 8; ++i) rp[i] = LarToReflection(seg.interpolate(prev[i], cur[i]));
    filter(rp, seg.begin, seg.end);
  }
}

}  // namespace

// Removes the constant offset with a recursive high-pass, then applies pre-emphasis. Both filters
// carry their memory across frames in the state, so frames must come in order.
void GsmPreFilter(GsmState* state, const int16_t in[160], int16_t out[160]) {
  int16_t z1 = state->offsetPrevInput;
  int32_t lz2 = state->offsetFilterState;
  int16_t mp = GsmWrap16(state->preemphasisPrev);
  for (int k = 0; k < 160; ++k) {
    // Drops the three lowest bits and halves the scale, so 15 becomes 4. The halved range also
    // lets the difference of two samples fit in 16 bits.
    int16_t so = static_cast<int16_t>((in[k] >> 3) * 4);
    int16_t s1 = static_cast<int16_t>(so - z1);
    z1 = so;
    int32_t ls2 = int32_t{s1} * 32768;
    // The 32-bit filter state is multiplied by 32735/32768 in two parts, the high part exactly and
    // the low 15 bits with rounding, because the full product would not fit in 32 bits.
    int32_t msp = lz2 >> 15;
    int16_t lsp = static_cast<int16_t>(lz2 - msp * 32768);
    ls2 = GsmWrapAdd32(ls2, GsmMulQ15Round(lsp, 32735));
    lz2 = GsmSatAdd32(msp * 32735, ls2);
    int32_t lt = GsmSatAdd32(lz2, 16384);
    // Uses the previous sample's mp, so it must run before mp is replaced.
    int16_t t = GsmMulQ15Round(mp, -28180);
    // The preemphasis memory is one 16-bit word: a rounded value beyond it wraps.
    mp = GsmWrap16(lt >> 15);
    out[k] = GsmSatAdd(mp, t);
  }
  state->offsetPrevInput = z1;
  state->offsetFilterState = lz2;
  state->preemphasisPrev = mp;
}

// Scales s down so the sums fit in 32 bits, and scales it back afterwards. The caller therefore
// gets s back with its low bits rounded: with scal 4, 1001 becomes 63 and returns as 1008.
void GsmComputeAcf(int16_t s[160], int32_t acf[9]) {
  int16_t smax = 0;
  for (int k = 0; k < 160; ++k) {
    int16_t a = GsmSatAbs(s[k]);
    if (a > smax) smax = a;
  }
  int scal = smax == 0 ? 0 : 4 - GsmNormShift(int32_t{smax} << 16);
  if (scal >= 1 && scal <= 4) {
    // The factor is 2 to the power 15 - scal, a division by 2^scal in Q15. With scal 4 a peak of
    // 32767 becomes 2048, and 160 squares of that, doubled, make 1342177280, which still fits.
    int16_t factor = static_cast<int16_t>(16384 >> (scal - 1));
    for (int k = 0; k < 160; ++k) s[k] = GsmMulQ15Round(s[k], factor);
  }
  for (int lag = 0; lag < 9; ++lag) {
    int32_t sum = 0;
    for (int i = lag; i < 160; ++i) sum = GsmWrapAdd32(sum, int32_t{s[i]} * s[i - lag]);
    acf[lag] = GsmShiftLeft32(sum, 1);
  }
  if (scal > 0) {
    for (int k = 0; k < 160; ++k) s[k] = GsmWrap16(GsmShiftLeft32(s[k], scal));
  }
}

void GsmSchurReflection(const int32_t acf[9], int16_t r[8]) {
  for (int i = 0; i < 8; ++i) r[i] = 0;
  // A silent frame has nothing to normalise and would divide by zero below; its coefficients stay
  // zero.
  if (acf[0] == 0) return;
  int n = GsmNormShift(acf[0]);
  int16_t p[9];
  int16_t k[9];
  // One shift, taken from acf[0], serves all lags so that their ratios survive the cut to 16 bits.
  for (int i = 0; i < 9; ++i) p[i] = static_cast<int16_t>(GsmShiftLeft32(acf[i], n) >> 16);
  for (int i = 1; i < 8; ++i) k[i] = p[i];
  for (int m = 1; m <= 8; ++m) {
    int16_t absP1 = GsmSatAbs(p[1]);
    if (p[0] < absP1) return;  // the remaining coefficients stay zero
    int16_t rm = GsmFracDiv(absP1, p[0]);
    if (p[1] > 0) rm = static_cast<int16_t>(-rm);
    r[m - 1] = rm;
    if (m == 8) return;
    p[0] = GsmSatAdd(p[0], GsmMulQ15Round(p[1], rm));
    for (int q = 1; q <= 8 - m; ++q) {
      // Both updates need the old p[q + 1], and p[q] needs k[q] before it changes, so this order
      // matters. Each result moves down one place, which puts the next numerator in p[1].
      int16_t next = p[q + 1];
      p[q] = GsmSatAdd(next, GsmMulQ15Round(k[q], rm));
      k[q] = GsmSatAdd(k[q], GsmMulQ15Round(next, rm));
    }
  }
}

// Approximates the log-area curve by three straight pieces, in place. A coefficient of 30000 gives
// 18941, which LarToReflection turns back into 30000.
void GsmReflectionToLar(int16_t r[8]) {
  for (int i = 0; i < 8; ++i) {
    int16_t t = GsmSatAbs(r[i]);
    if (t < 22118)
      t = static_cast<int16_t>(t >> 1);
    else if (t < 31130)
      t = static_cast<int16_t>(t - 11059);
    else
      t = static_cast<int16_t>((t - 26112) << 2);
    r[i] = WithSignOf(t, r[i]);
  }
}

// Replaces each LAR by its non-negative code. For i = 0, 1000 scales to 625, adding half a step of
// 256 gives 881, the shift leaves 1, and removing the minimum -32 gives code 33.
void GsmQuantiseLars(int16_t lar[8]) {
  for (int i = 0; i < 8; ++i) {
    int16_t t = GsmMulQ15(kLarA[i], lar[i]);
    t = GsmSatAdd(t, kLarB[i]);
    t = GsmSatAdd(t, 256);
    t = static_cast<int16_t>(t >> 9);
    // Clamping keeps the codes within 0..63, 0..31, 0..15 and 0..7 for successive pairs, the
    // ranges DecodeLars expects.
    if (t > kLarMac[i])
      lar[i] = static_cast<int16_t>(kLarMac[i] - kLarMic[i]);
    else if (t < kLarMic[i])
      lar[i] = 0;
    else
      lar[i] = static_cast<int16_t>(t - kLarMic[i]);
  }
}

// Turns s into the short-term residual in place. The filter is built from the coded LARs rather
// than the exact ones, so it uses the same coefficients as GsmShortTermSynthesis.
void GsmShortTermAnalysis(GsmState* state, const int16_t LARc[8], int16_t s[160]) {
  int16_t u[8];
  std::memcpy(u, state->analysisLattice, sizeof u);
  ForEachSegment(state, LARc, [&](const int16_t rp[8], int begin, int end) {
    for (int k = begin; k < end; ++k) {
      int16_t di = s[k];
      int16_t sav = di;
      for (int i = 0; i < 8; ++i) {
        // Each stage needs the delayed value from the previous sample, so it is saved before being
        // overwritten; sav must also be computed before di changes.
        int16_t ui = u[i];
        u[i] = sav;
        sav = GsmSatAdd(ui, GsmMulQ15Round(rp[i], di));
        di = GsmSatAdd(di, GsmMulQ15Round(rp[i], ui));
      }
      s[k] = di;
    }
  });
  std::memcpy(state->analysisLattice, u, sizeof u);
}

void GsmShortTermSynthesis(GsmState* state, const int16_t LARc[8], const int16_t wt[160],
                           int16_t out[160]) {
  // A local copy of the lattice memory: the output may alias the state.
  int16_t v[9];
  std::memcpy(v, state->synthesisLattice, sizeof v);
  ForEachSegment(state, LARc, [&](const int16_t rp[8], int begin, int end) {
    for (int k = begin; k < end; ++k) {
      int16_t sri = wt[k];
      // The stages run in reverse to undo the analysis lattice. Going downwards, v[i] still holds
      // the previous sample's value when v[i + 1] is written; the ninth entry gives stage 7 room
      // to write.
      for (int i = 7; i >= 0; --i) {
        sri = GsmSatSub(sri, GsmMulQ15Round(rp[i], v[i]));
        v[i + 1] = GsmSatAdd(v[i], GsmMulQ15Round(rp[i], sri));
      }
      v[0] = sri;
      out[k] = sri;
    }
  });
  std::memcpy(state->synthesisLattice, v, sizeof v);
}

void GsmPostFilter(GsmState* state, int16_t s[160]) {
  int16_t msr = state->deemphasisPrev;
  for (int k = 0; k < 160; ++k) {
    msr = GsmSatAdd(s[k], GsmMulQ15Round(msr, 28180));
    // Doubling undoes the halving in GsmPreFilter, and the mask clears the three low bits: 1003
    // gives 2006, then 2000. The filter memory keeps msr from before both steps.
    s[k] = static_cast<int16_t>(GsmSatAdd(msr, msr) & 0xFFF8);
  }
  state->deemphasisPrev = msr;
}
