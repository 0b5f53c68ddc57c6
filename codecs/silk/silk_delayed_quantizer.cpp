// SILK delayed-decision quantiser: several candidate paths through the
// frame, each with its own dither and filter states; every sample each path
// offers its two best levels, the worst path may give way to the best second
// choice, and decisions leave with a delay from the path best at that time.
// Prediction and scaling are the one-path quantiser's, so the local decode
// is still exactly the decoder's.
#include <algorithm>
#include <cstring>

#include "silk_encoder.h"
#include "silk_math.h"

namespace {

constexpr int kMaxPaths = 4;
// A power of two, so that & (kRing - 1) wraps a ring position.
constexpr int kRing = 32;
constexpr int kLpcHistory = 32;
constexpr int32_t kUnityQ16 = 65536;
constexpr int32_t kMaxCost = 2147483647 >> 4;

// One candidate history of the frame. The rings hold recent decisions, the newest at Search::ring
// and older ones at rising positions; randState works as a fingerprint of the decisions made.
// lpcStateQ14 is linear instead: 32 past outputs, then the current subframe's.
struct Path {
  int32_t randState[kRing];
  int32_t pulseQ10[kRing];
  int32_t outQ10[kRing];
  int32_t ltpExcQ16[kRing];
  int32_t shapeQ10[kRing];
  int32_t gainQ16[kRing];
  int32_t arStateQ14[kSilkMaxOrder];
  int32_t lpcStateQ14[kLpcHistory + kSilkMaxFrameLength / kSilkSubframes];
  int32_t lfArQ12;
  int32_t seed;
  int32_t seedInit;
  int32_t rdQ10;
};

struct Choice {
  int32_t rdQ10;
  int32_t pulseQ10;
  int32_t outQ14;
  int32_t lfArQ12;
  int32_t ltpExcQ16;
  int32_t shapeQ10;
};

// Everything of a frame's search: the paths, the ring and where released
// decisions go.
struct Search {
  Path paths[kMaxPaths];
  int count;
  int ring;
  int delay;
  int8_t* pulses;  // of the current subframe
  int16_t* out;    // of the current subframe
  int32_t* ltpScaledQ16;
};

// Runs before sample i is stored, so the LPC outputs still needed are entries i to i + 31: for i =
// 5, entries 5 to 36, with 37 written next. gainQ16 is left out because every path stores the same
// gains.
void CopyPath(Path* to, const Path& from, int i) {
  std::memcpy(to->randState, from.randState, sizeof to->randState);
  std::memcpy(to->pulseQ10, from.pulseQ10, sizeof to->pulseQ10);
  std::memcpy(to->outQ10, from.outQ10, sizeof to->outQ10);
  std::memcpy(to->ltpExcQ16, from.ltpExcQ16, sizeof to->ltpExcQ16);
  std::memcpy(to->shapeQ10, from.shapeQ10, sizeof to->shapeQ10);
  std::memcpy(to->arStateQ14, from.arStateQ14, sizeof to->arStateQ14);
  std::memcpy(&to->lpcStateQ14[i], &from.lpcStateQ14[i], kLpcHistory * sizeof(int32_t));
  to->lfArQ12 = from.lfArQ12;
  to->seed = from.seed;
  to->seedInit = from.seedInit;
  to->rdQ10 = from.rdQ10;
}

int CheapestPath(const Search& x) {
  int best = 0;
  for (int p = 1; p < x.count; ++p)
    if (x.paths[p].rdQ10 < x.paths[best].rdQ10) best = p;
  return best;
}

// Releases the winner's pending decisions, oldest first, ending just before
// the current position of the subframe.
void Flush(Search* x, SilkQuantizerState* q, int winner) {
  const Path& w = x->paths[winner];
  const int d = x->delay;
  // The ring runs downwards, so older entries lie above ring: with ring 10 and a delay of 32, i =
  // 0 reads (10 + 31) & 31 = 9, the oldest, and i = 31 reads 10, the newest.
  for (int i = 0; i < d; ++i) {
    const int j = (x->ring + d - 1 - i) & (kRing - 1);
    x->pulses[i - d] = static_cast<int8_t>(w.pulseQ10[j] >> 10);
    // The gain stored with the sample is used, as the current subframe may have another. An outQ10
    // of 2048 with a gain of 131072 gives 4096 in Q10, so 4.
    x->out[i - d] = SilkClip16(SilkRoundShift(SilkMul32Shr16(w.outQ10[j], w.gainQ16[j]), 10));
    q->shapeHistoryQ10[q->shapeBufPos - d + i] = w.shapeQ10[j];
  }
}

// Filter states are relative to the gain and follow its changes; a factor of 32768 halves them.
// Pending outQ10 values stay, since each is released with its own stored gain. This must run
// between subframes, when the LPC history lies in the first 32 entries.
void ScalePaths(Search* x, int32_t a) {
  if (a == kUnityQ16) return;
  for (int p = 0; p < x->count; ++p) {
    Path& path = x->paths[p];
    path.lfArQ12 = SilkMul32Shr16(a, path.lfArQ12);
    for (int i = 0; i < kLpcHistory; ++i)
      path.lpcStateQ14[i] = SilkMul32Shr16(a, path.lpcStateQ14[i]);
    for (int32_t& v : path.arStateQ14) v = SilkMul32Shr16(a, v);
    for (int i = 0; i < kRing; ++i) {
      path.ltpExcQ16[i] = SilkMul32Shr16(a, path.ltpExcQ16[i]);
      path.shapeQ10[i] = SilkMul32Shr16(a, path.shapeQ10[i]);
    }
  }
}

// Products of two 16-bit factors, as the costs take them: a level far from
// zero wraps, and the search must make the same choice every encoder does.
int32_t Mul16(int32_t a, int32_t b) { return static_cast<int16_t>(a) * static_cast<int16_t>(b); }

// The two levels nearest r with their rate-distortion costs, cheaper first.
void TwoLevels(int32_t r, int32_t lambda, int32_t offset, Choice* first, Choice* second) {
  int32_t q1 = 0, q2 = 0, rd1 = 0, rd2 = 0;
  // r is in Q10, so 1024 is one pulse. Outside -1536 to 512 the rounded level competes with its
  // neighbour nearer zero; inside, the candidates are -1 and 0.
  if (r < -1536) {
    q1 = SilkShlWrap(SilkRoundShift(r, 10), 10);
    const int32_t e = r - q1;
    rd1 = (Mul16(e, e) - Mul16(q1 + offset, lambda)) >> 10;
    rd2 = rd1 + 1024 - lambda - 2 * e;
    q2 = q1 + 1024;
  } else if (r > 512) {
    q1 = SilkShlWrap(SilkRoundShift(r, 10), 10);
    const int32_t e = r - q1;
    rd1 = (Mul16(e, e) + Mul16(q1 + offset, lambda)) >> 10;
    // One level nearer zero changes the error term by 1024 + 2 * e and saves lambda. With r =
    // 1500, lambda 1000 and offset 100, q1 is 1024 and e is 476: rd1 = 1350576 >> 10 = 1318 and
    // rd2 = 1318 + 1024 - 1000 + 952 = 2294, so one pulse beats none.
    rd2 = rd1 + 1024 - lambda + 2 * e;
    q2 = q1 - 1024;
  } else {
    const int32_t m = offset * lambda;
    rd2 = (m + r * r) >> 10;
    // At -1 the magnitude is 1024 - offset instead of offset, so the rate term grows by lambda - 2
    // * m / 1024, hence the m >> 9.
    rd1 = rd2 + 1024 + lambda + 2 * r - (m >> 9);
    q1 = -1024;
    q2 = 0;
  }
  // A tie takes q2, the level nearer zero.
  const bool firstCheaper = rd1 < rd2;
  first->pulseQ10 = firstCheaper ? q1 : q2;
  first->rdQ10 = firstCheaper ? rd1 : rd2;
  second->pulseQ10 = firstCheaper ? q2 : q1;
  second->rdQ10 = firstCheaper ? rd2 : rd1;
}

void QuantizeSubframe(Search* x, SilkQuantizerState* q, const SilkEncoderState& s,
                      const SilkSubframeInput& in, const int32_t* xScaledQ10,
                      int subframesSinceFlush) {
  // Both bases are taken before the loop moves the buffer positions, and i does the stepping. With
  // ltpBufPos 320 and a lag of 80 the LTP pointer starts at 242.
  const int ltpBase = q->ltpBufPos - in.lag + 2;
  const int shapeBase = q->shapeBufPos - in.lag + 1;
  const int16_t warp = static_cast<int16_t>(in.warpQ16);
  const int order = s.shapeOrder;
  for (int i = 0; i < s.subframeLength; ++i) {
    const int32_t l =
        in.voiced ? SilkQuantizerLtpPrediction(&x->ltpScaledQ16[ltpBase + i], in.bQ14) : 0;
    const int32_t h =
        in.lag > 0 ? SilkQuantizerHarmonic(&q->shapeHistoryQ10[shapeBase + i], in.harmonicPacked)
                   : 0;
    const int32_t base = SilkSubWrap(xScaledQ10[i], SilkSubWrap(l, h) >> 4);
    Choice choices[kMaxPaths][2];
    for (int p = 0; p < x->count; ++p) {
      Path& path = x->paths[p];
      path.seed = SilkRandomNext(path.seed);
      const int32_t dither = path.seed < 0 ? -1 : 0;
      const int32_t* lpc = &path.lpcStateQ14[kLpcHistory - 1 + i];
      int32_t pred = 0;
      for (int j = 0; j < s.lpcOrder; ++j) pred = SilkMacShr16(pred, lpc[-j], in.aQ12[j]);
      int32_t* a = path.arStateQ14;
      // Warped shaping filter: a chain of all-pass sections, two per turn, so order must be even.
      // Each state is overwritten only after the next section has used its old value.
      int32_t t2 = SilkMacShr16(lpc[0], a[0], warp);
      int32_t t1 = SilkMacShr16(a[0], SilkSubWrap(a[1], t2), warp);
      a[0] = t2;
      int32_t n = SilkMulShr16(t2, in.shapeQ13[0]);
      for (int j = 2; j < order; j += 2) {
        t2 = SilkMacShr16(a[j - 1], SilkSubWrap(a[j], t1), warp);
        a[j - 1] = t1;
        n = SilkMacShr16(n, t1, in.shapeQ13[j - 1]);
        t1 = SilkMacShr16(a[j], SilkSubWrap(a[j + 1], t2), warp);
        a[j] = t2;
        n = SilkMacShr16(n, t2, in.shapeQ13[j]);
      }
      a[order - 1] = t1;
      n = SilkMacShr16(n, t1, in.shapeQ13[order - 1]);
      n = SilkAddWrap(n >> 1, SilkMulShr16(path.lfArQ12, in.tiltQ14));
      const int32_t f = SilkAddWrap(
          SilkShlWrap(SilkMulShr16(path.shapeQ10[x->ring], SilkPackedLow(in.lfPacked)), 2),
          SilkMulShr16(path.lfArQ12, SilkPackedHigh(in.lfPacked)));
      int32_t r = SilkAddWrap(SilkSubWrap(base, pred), SilkAddWrap(n, f));
      // A dither of -1 negates r and 0 leaves it; the excitation below undoes this. With an offset
      // of 100, r = 300 negated becomes -400, and a pulse of 0 then gives an excitation of -100.
      r = SilkSubWrap(r ^ dither, dither) - in.offsetQ10;
      r = std::clamp(r, -65536, 65536);
      TwoLevels(r, in.lambdaQ10, in.offsetQ10, &choices[p][0], &choices[p][1]);
      for (Choice& c : choices[p]) {
        c.rdQ10 = SilkAddWrap(path.rdQ10, c.rdQ10);
        const int32_t exc = SilkSubWrap(SilkAddWrap(c.pulseQ10, in.offsetQ10) ^ dither, dither);
        const int32_t e = SilkAddWrap(exc, SilkRoundShift(l, 4));
        const int32_t y = SilkAddWrap(e, pred);
        c.outQ14 = SilkShlWrap(y, 4);
        c.lfArQ12 = SilkShlWrap(SilkSubWrap(y, n), 2);
        c.shapeQ10 = SilkSubWrap(SilkSubWrap(y, n), f);
        c.ltpExcQ16 = SilkShlWrap(e, 6);
      }
    }
    x->ring = (x->ring - 1) & (kRing - 1);
    // With a delay of 32 this is the slot at ring itself, read below before the commit loop
    // overwrites it.
    const int last = (x->ring + x->delay) & (kRing - 1);
    int winner = 0;
    for (int p = 1; p < x->count; ++p)
      if (choices[p][0].rdQ10 < choices[winner][0].rdQ10) winner = p;
    const int32_t winnerSeed = x->paths[winner].randState[last];
    for (int p = 0; p < x->count; ++p) {
      // A path whose seed at the sample now due differs from the winner's was built on another
      // decision there. The penalty keeps it from winning and puts it first in line for
      // replacement.
      if (x->paths[p].randState[last] == winnerSeed) continue;
      choices[p][0].rdQ10 = SilkAddWrap(choices[p][0].rdQ10, kMaxCost);
      choices[p][1].rdQ10 = SilkAddWrap(choices[p][1].rdQ10, kMaxCost);
    }
    int worst = 0, bestSecond = 0;
    for (int p = 1; p < x->count; ++p) {
      if (choices[p][0].rdQ10 > choices[worst][0].rdQ10) worst = p;
      if (choices[p][1].rdQ10 < choices[bestSecond][1].rdQ10) bestSecond = p;
    }
    // At most one path gives way per sample. It takes over the other path's history and second
    // choice, which the commit loop then stores like any first choice.
    if (choices[bestSecond][1].rdQ10 < choices[worst][0].rdQ10) {
      CopyPath(&x->paths[worst], x->paths[bestSecond], i);
      choices[worst][0] = choices[bestSecond][1];
    }
    // After a flush nothing is due until delay samples are pending. In later subframes i - delay
    // can be negative and lands in the subframe before.
    if (subframesSinceFlush > 0 || i >= x->delay) {
      const Path& w = x->paths[winner];
      x->pulses[i - x->delay] = static_cast<int8_t>(w.pulseQ10[last] >> 10);
      x->out[i - x->delay] =
          SilkClip16(SilkRoundShift(SilkMul32Shr16(w.outQ10[last], w.gainQ16[last]), 10));
      q->shapeHistoryQ10[q->shapeBufPos - x->delay] = w.shapeQ10[last];
      x->ltpScaledQ16[q->ltpBufPos - x->delay] = w.ltpExcQ16[last];
    }
    ++q->shapeBufPos;
    ++q->ltpBufPos;
    for (int p = 0; p < x->count; ++p) {
      Path& path = x->paths[p];
      const Choice& c = choices[p][0];
      path.lfArQ12 = c.lfArQ12;
      path.lpcStateQ14[kLpcHistory + i] = c.outQ14;
      path.outQ10[x->ring] = c.outQ14 >> 4;
      path.pulseQ10[x->ring] = c.pulseQ10;
      path.ltpExcQ16[x->ring] = c.ltpExcQ16;
      path.shapeQ10[x->ring] = c.shapeQ10;
      path.gainQ16[x->ring] = in.gainQ16;
      // Feeding the pulse into the seed ties the later dither to this decision and lets randState
      // tell paths apart.
      path.seed = SilkAddWrap(path.seed, c.pulseQ10 >> 10);
      path.randState[x->ring] = path.seed;
      path.rdQ10 = c.rdQ10;
    }
  }
  for (int p = 0; p < x->count; ++p)
    std::memmove(x->paths[p].lpcStateQ14, &x->paths[p].lpcStateQ14[s.subframeLength],
                 kLpcHistory * sizeof(int32_t));
}

int DecisionDelay(const SilkEncoderFrameControl& c, const SilkEncoderState& s,
                  const SilkQuantizerState& q) {
  int delay = std::min(kRing, s.subframeLength);
  // The LTP pointer starts lag - 2 samples back, while the latest released sample is delay + 1
  // back, so the delay may be at most lag - 3. A lag of 20 gives 17.
  if (c.signalType == 0) {
    for (int32_t lag : c.pitchLags) delay = std::min(delay, lag - 3);
  } else if (q.lastLag > 0) {
    delay = std::min(delay, q.lastLag - 3);
  }
  return delay;
}

}  // namespace

void SilkNoiseShapeQuantizeDelayed(SilkEncoderFrameControl* c, const SilkEncoderState& s,
                                   SilkQuantizerState* q, const int16_t* xfw, int8_t* pulses) {
  const int length = s.frameLength;
  const int sub = s.subframeLength;
  Search x;
  std::memset(&x, 0, sizeof x);
  x.count = std::clamp(static_cast<int>(s.delayedPaths), 1, kMaxPaths);
  for (int p = 0; p < x.count; ++p) {
    Path& path = x.paths[p];
    // With at most four paths each starts from its own seed: a seed of 2 and three paths give 2, 3
    // and 0. seedInit is kept because the winner's goes into the frame's indices.
    path.seed = path.seedInit = (p + c->indices.seed) & 3;
    path.lfArQ12 = q->lfShapeStateQ12;
    path.shapeQ10[0] = q->shapeHistoryQ10[length - 1];
    std::memcpy(path.lpcStateQ14, q->lpcStateQ14, kLpcHistory * sizeof(int32_t));
    std::memcpy(path.arStateQ14, q->shapeArStateQ14, sizeof path.arStateQ14);
  }
  x.delay = DecisionDelay(*c, s, *q);
  int lag = q->lastLag;
  const int interpolated = c->indices.nlsfInterp != 4 ? 1 : 0;
  q->ltpBufPos = q->shapeBufPos = length;
  int16_t ltpBuffer[2 * kSilkMaxFrameLength] = {};
  int32_t ltpScaledQ16[2 * kSilkMaxFrameLength] = {};
  int32_t xScaledQ10[kSilkMaxFrameLength / kSilkSubframes];
  x.ltpScaledQ16 = ltpScaledQ16;
  int sinceFlush = 0;
  for (int k = 0; k < kSilkSubframes; ++k) {
    SilkSubframeInput in = SilkQuantizerSubframeInput(*c, k, interpolated != 0);
    x.pulses = pulses + k * sub;
    x.out = &q->outHistory[length + k * sub];
    q->rewhitened = 0;
    if (in.voiced) {
      lag = c->pitchLags[k];
      // With interpolation the mask is 1 and subframes 0 and 2 rewhiten; without it the mask is 3
      // and only subframe 0 does.
      if ((k & (3 - 2 * interpolated)) == 0) {
        // The LPC filter changes here, so the first half's pending decisions are released first.
        // The other paths no longer match what went out and are penalised.
        if (k == 2) {
          const int winner = CheapestPath(x);
          for (int p = 0; p < x.count; ++p)
            if (p != winner) x.paths[p].rdQ10 = SilkAddWrap(x.paths[p].rdQ10, kMaxCost);
          Flush(&x, q, winner);
          sinceFlush = 0;
        }
        SilkQuantizerRewhiten(s, q, in.aQ12, k, lag, ltpBuffer);
      }
    }
    in.lag = lag;
    ScalePaths(&x, SilkQuantizerRescale(s, q, k, xfw + k * sub, xScaledQ10, ltpBuffer, ltpScaledQ16,
                                        *c, lag));
    QuantizeSubframe(&x, q, s, in, xScaledQ10, sinceFlush);
    ++sinceFlush;
  }
  const int winner = CheapestPath(x);
  const Path& w = x.paths[winner];
  c->indices.seed = w.seedInit;
  // Set to the end of the frame, so that the negative offsets in Flush fill its last delay
  // samples.
  x.pulses = pulses + length;
  x.out = &q->outHistory[2 * length];
  Flush(&x, q, winner);
  std::memcpy(q->lpcStateQ14, w.lpcStateQ14, kLpcHistory * sizeof(int32_t));
  std::memcpy(q->shapeArStateQ14, w.arStateQ14, sizeof q->shapeArStateQ14);
  q->lfShapeStateQ12 = w.lfArQ12;
  q->lastLag = c->pitchLags[3];
  // The finished frame moves to the first half, where the next call expects its past samples.
  std::memcpy(q->outHistory, &q->outHistory[length], length * sizeof q->outHistory[0]);
  std::memcpy(q->shapeHistoryQ10, &q->shapeHistoryQ10[length],
              length * sizeof q->shapeHistoryQ10[0]);
}
