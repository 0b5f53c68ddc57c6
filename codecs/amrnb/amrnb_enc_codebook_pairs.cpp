// The 8-pulse (10.2 kbit/s) and 10-pulse (12.2 kbit/s) codebooks: two pulses
// per track, signs fixed beforehand, pulse pairs added level by level.
#include "amrnb_enc_internal.h"

namespace amrnb_enc {

namespace {

// Finds the fixed-codebook pulses of one 40-sample sub-frame and leaves the pulse vector in c, its
// filtered form in y2 and the parameters at the cursor. Signs are settled before the search and
// folded into d, so the search only adds correlations from d and energies from phi. Two pulses are
// taken from the strongest positions, the rest are added in pairs, and several track rotations
// compete for the final set. The build step then turns positions into codes whose order within a
// track carries the second sign. Both rates share the sign and search stages.
const int16_t kGray[8] = {0, 1, 3, 2, 6, 4, 5, 7};

using Phi = int16_t[40][40];

// Track t holds positions t, t + tracks, t + 2 * tracks and so on below 40. The search relies on
// pulses being twice tracks, because ipos lists every track exactly twice.
struct TrackLayout {
  int pulses;
  int tracks;  // also the step between positions of a track
};

// Pulse signs from a mix of the normalised backward-filtered target and LTP
// residual; the strongest position of every track, and the start tracks.
void SetSignsTracks(int16_t* d, const int16_t* r2, int16_t* s, int16_t* best, int16_t* ipos,
                    int tracks) {
  // Each signal is weighted by the inverse root of its own energy, so the louder one does not
  // decide the signs merely by its level.
  int32_t e1 = MacDot(r2, r2, kSubframe, 256);
  int32_t e2 = MacDot(d, d, kSubframe, 256);
  int32_t inv1 = AmrNbInvSqrt(e1);
  int32_t inv2 = AmrNbInvSqrt(e2);
  // The limit is where the shift leaves the 16-bit range: (1 << 26) >> 11 is 32768, one more than
  // int16_t holds.
  int16_t k1 = inv1 >= (1 << 26) ? 32767 : static_cast<int16_t>(inv1 >> 11);
  int16_t k2 = inv2 >= (1 << 26) ? 32767 : static_cast<int16_t>(inv2 >> 11);
  int16_t en[kSubframe];
  for (int i = 0; i < kSubframe; i++) {
    // The added 16 becomes 0x8000 after the shift by 11, so taking the high word rounds instead of
    // truncating.
    int16_t v = static_cast<int16_t>(WShl(WAdd(WAdd(k1 * r2[i], k2 * d[i]), 16), 11) >> 16);
    if (v < 0) {
      s[i] = -32767;
      v = static_cast<int16_t>(-v);
      // d is flipped together with the sign, so the search can sum d directly. An entry can still
      // be negative where the mix and d disagree in sign.
      d[i] = static_cast<int16_t>(-d[i]);
    } else {
      s[i] = 32767;
    }
    en[i] = v;
  }
  int16_t bestAll = -1;
  ipos[0] = 0;  // every track's maximum may stay below -1 (a saturated -32768)
  for (int t = 0; t < tracks; t++) {
    int16_t m = -1;
    for (int j = t; j < kSubframe; j += tracks) {
      // The strict comparison keeps the earliest position when several in a track are equally
      // strong.
      if (en[j] > m) {
        m = en[j];
        best[t] = static_cast<int16_t>(j);
      }
    }
    if (m > bestAll) {
      bestAll = m;
      ipos[0] = static_cast<int16_t>(t);
    }
  }
  // The track order starts at the strongest track, runs cyclically and is then repeated. With 4
  // tracks and a start of 2, ipos becomes 2, 3, 0, 1, 2, 3, 0, 1.
  ipos[tracks] = ipos[0];
  for (int i = 1; i < tracks; i++)
    ipos[i] = ipos[i + tracks] = static_cast<int16_t>((ipos[i - 1] + 1) % tracks);
}

// b is twice a and g is twice e because a cross term counts twice in the energy of a pulse sum.
// The rows keep step with the shrinking scale of alp0: at level 1 the energy is scaled by 4096,
// RoundHi leaves 1/16 of it, and the shift by 15 makes that 2048, which is twice e of the second
// row.
struct LevelWeights {
  int16_t a, b;     // rrv weights
  int16_t e, g, f;  // energy weights of the pair
};
const LevelWeights kLevels[4] = {
    {4096, 8192, 2048, 4096, 16384},
    {4096, 8192, 1024, 2048, 8192},
    {2048, 4096, 512, 1024, 8192},
    {2048, 4096, 256, 512, 4096},
};

void SearchPulsePairs(const TrackLayout& lay, const int16_t* d, const Phi& phi, int16_t* ipos,
                      const int16_t* best, int16_t* positions) {
  int step = lay.tracks;
  int16_t i0 = best[ipos[0]];
  // The fallback if no rotation is accepted: positions 0, 1, 2 and so on still put two pulses in
  // every track.
  for (int k = 0; k < lay.pulses; k++) positions[k] = static_cast<int16_t>(k);
  int16_t bestSq = -1;
  int16_t bestAlp = 1;
  // The first pulse stays at i0 in every rotation, while the second moves through the maxima of
  // the other tracks.
  for (int rot = 1; rot < lay.tracks; rot++) {
    int16_t pos[10];
    pos[0] = i0;
    pos[1] = best[ipos[1]];
    int16_t ps0 = static_cast<int16_t>(d[pos[0]] + d[pos[1]]);
    int32_t alp0 = WShl(phi[pos[0]][pos[0]] + phi[pos[1]][pos[1]] + 2 * phi[pos[0]][pos[1]], 12);
    int16_t sq = -1;
    int16_t alp = 1;
    for (int level = 1; 2 * level < lay.pulses; level++) {
      const LevelWeights& w = kLevels[level - 1];
      int placed = 2 * level;
      int trackM = ipos[placed];
      int trackN = ipos[placed + 1];
      int16_t rrv[kSubframe];
      // rrv gathers the energy a pulse at j would add by itself and against the pulses already
      // placed. It does not depend on the other new pulse, so it is computed once per level.
      for (int j = trackN; j < kSubframe; j += step) {
        int32_t acc = Mul2(w.a, phi[j][j]);
        for (int k = 0; k < placed; k++) acc = WAdd(acc, Mul2(w.b, phi[j][pos[k]]));
        rrv[j] = RoundHi(acc);
      }
      sq = -1;
      alp = 1;
      int16_t ps = 0;
      // These positions stand if no candidate of the level is accepted.
      int16_t bestM = static_cast<int16_t>(trackM);
      int16_t bestN = static_cast<int16_t>(trackN);
      // What the second track's candidates bring whatever the first pulse:
      // gathered once, so the loop below reads them in a row.
      const int candidates = (kSubframe - trackN + step - 1) / step;
      int16_t dN[kSubframe / 4];
      int32_t rrvN[kSubframe / 4];
      for (int k = 0; k < candidates; k++) {
        dN[k] = d[trackN + k * step];
        rrvN[k] = Mul2(w.f, rrv[trackN + k * step]);
      }
      for (int m = trackM; m < kSubframe; m += step) {
        int32_t r = WAdd(alp0, Mul2(w.e, phi[m][m]));
        for (int k = 0; k < placed; k++) r = WAdd(r, Mul2(w.g, phi[m][pos[k]]));
        int16_t ps1 = static_cast<int16_t>(ps0 + d[m]);
        // The track's candidates are scored together (the loop the vectoriser
        // takes), then compared one by one in order, as the search requires.
        // phi is symmetric: row m holds the pairs' correlations.
        const int16_t* phiM = phi[m];
        int16_t ps2[kSubframe / 4], alp2[kSubframe / 4], sq2[kSubframe / 4];
        for (int k = 0; k < candidates; k++) {
          ps2[k] = static_cast<int16_t>(ps1 + dN[k]);
          alp2[k] = RoundHi(WAdd(r, WAdd(Mul2(w.g, phiM[trackN + k * step]), rrvN[k])));
          sq2[k] = static_cast<int16_t>((ps2[k] * ps2[k]) >> 15);
        }
        for (int k = 0; k < candidates; k++) {
          if (AmrNbBetterCandidate(sq2[k], alp2[k], sq, alp)) {
            sq = sq2[k];
            alp = alp2[k];
            ps = ps2[k];
            bestM = static_cast<int16_t>(m);
            bestN = static_cast<int16_t>(trackN + k * step);
          }
        }
      }
      pos[placed] = bestM;
      pos[placed + 1] = bestN;
      ps0 = ps;
      // Brings the rounded energy back to 32 bits at the scale the next row of kLevels expects.
      alp0 = WShl(alp, 15);
    }
    if (AmrNbBetterCandidate(sq, alp, bestSq, bestAlp)) {
      bestSq = sq;
      bestAlp = alp;
      for (int k = 0; k < lay.pulses; k++) positions[k] = pos[k];
    }
    // Rotates every entry but the first. The list remains a permutation, so each track still
    // receives two pulses: 2, 3, 0, 1, 2, 3, 0, 1 becomes 2, 0, 1, 2, 3, 0, 1, 3.
    int16_t first = ipos[1];
    for (int k = 1; k < lay.pulses - 1; k++) ipos[k] = ipos[k + 1];
    ipos[lay.pulses - 1] = first;
  }
}

// Places a pulse's code in the first or second slot of its track so that the
// decoder can infer the second pulse's sign from the order of the pair.
// signBit(v) extracts the sign, order(v) the value compared for opposite signs.
template <typename SignOf, typename OrderOf>
void PlacePulse(int16_t* slots, int track, int tracks, int16_t v, SignOf signOf, OrderOf orderOf) {
  int16_t stored = slots[track];
  // A negative slot means empty, which works because pulse codes are never negative.
  if (stored < 0) {
    slots[track] = v;
    return;
  }
  // Equal signs end up in ascending order, opposite signs with the smaller position second. With
  // the 10-pulse codes, 3 and 9 (position 1, negative) are stored as 3, 9, while 3 and 1 are
  // stored as 1, 3.
  bool newSecond = signOf(v) == signOf(stored) ? v >= stored : orderOf(v) < orderOf(stored);
  if (newSecond) {
    slots[track + tracks] = v;
  } else {
    slots[track + tracks] = stored;
    slots[track] = v;
  }
}

void FilterPulses(const int16_t* h, const int16_t* positions, const int16_t* sign, int n,
                  int16_t* y2, bool saturate) {
  for (int i = 0; i < kSubframe; i++) {
    int32_t acc = 0;
    for (int k = 0; k < n; k++) {
      // The index goes down to -39, so h needs readable samples before its start, and they must be
      // zero for a pulse to have no effect ahead of its position.
      acc = saturate ? AmrNbMac32(acc, h[i - positions[k]], sign[k])
                     : WAdd(acc, Mul2(h[i - positions[k]], sign[k]));
    }
    y2[i] = saturate ? static_cast<int16_t>(AmrNbAdd32(acc, 0x8000) >> 16) : RoundHi(acc);
  }
}

// 10.2 kbit/s: the sign bit is folded into the code as bit 8 (above any position code) for the
// ordering rule.
void BuildCode8(const int16_t* positions, const int16_t* s, int16_t* c, const int16_t* h,
                int16_t* y2, int16_t signBits[4], int16_t codes[8]) {
  int16_t slots[8];
  for (int k = 0; k < 8; k++) slots[k] = -1;
  int16_t sign[8];
  for (int k = 0; k < 8; k++) {
    int p = positions[k];
    int bit = s[p] >= 1 ? 0 : 1;
    // Adds to c without clearing it, so two pulses on one position give 16382 and the caller has
    // to supply a zeroed vector.
    c[p] = static_cast<int16_t>(c[p] + (bit ? -8191 : 8191));
    sign[k] = static_cast<int16_t>(bit ? -32768 : 32767);
    // Position 14 lies in track 2 with code 3; with a negative sign the value is 256 + 3 = 259.
    int16_t v = static_cast<int16_t>((bit << 8) | (p >> 2));
    PlacePulse(
        slots, p & 3, 4, v, [](int16_t x) { return x >> 8; }, [](int16_t x) { return x & 0xFF; });
  }
  for (int t = 0; t < 4; t++) signBits[t] = static_cast<int16_t>(slots[t] >> 8);
  for (int k = 0; k < 8; k++) codes[k] = static_cast<int16_t>(slots[k] & 0xFF);
  FilterPulses(h, positions, sign, 8, y2, true);
}

// Codes run from 0 to 9, so their halves are base-5 digits and the low bits go below them. For 7,
// 4 and 9 the digits give 3 + 10 + 100 = 113, and the result is 904 + 5 = 909; the maximum is 999,
// which fits 10 bits.
int16_t JoinCodes(int16_t u, int16_t v, int16_t w) {
  return static_cast<int16_t>(8 * ((u >> 1) + 5 * (v >> 1) + 25 * (w >> 1)) + (u & 1) +
                              2 * (v & 1) + 4 * (w & 1));
}

void CompressCode8(const int16_t signBits[4], const int16_t q[8], int16_t** cursor) {
  for (int t = 0; t < 4; t++) *(*cursor)++ = signBits[t];
  *(*cursor)++ = JoinCodes(q[0], q[4], q[1]);
  *(*cursor)++ = JoinCodes(q[2], q[6], q[5]);
  int a = q[3] >> 1;
  // Every other row of the 5 by 5 grid runs backwards, so neighbouring values stay neighbours
  // across a row change.
  if ((q[7] >> 1) & 1) a = 4 - a;
  // Spreads 25 values over 0 to 31; multiplying by 1311 and shifting by 15 divides by about 25.
  // For q[3] = 6 and q[7] = 3, a turns from 3 to 1, w is 6 * 32 + 12 = 204, the quotient is 8 and
  // the output is 34.
  int w = ((a + 5 * (q[7] >> 1)) << 5) + 12;
  *(*cursor)++ = static_cast<int16_t>(4 * ((w * 1311) >> 15) + 2 * (q[7] & 1) + (q[3] & 1));
}

void BuildCode10(const int16_t* positions, const int16_t* s, int16_t* c, const int16_t* h,
                 int16_t* y2, int16_t indices[10]) {
  for (int k = 0; k < 10; k++) indices[k] = -1;
  int16_t sign[10];
  for (int k = 0; k < 10; k++) {
    int p = positions[k];
    // Division by 5 without a divide, exact for 0 to 39: 39 * 6554 >> 15 is 7, leaving track 4.
    int q = (p * 6554) >> 15;
    int track = p - 5 * q;
    bool positive = s[p] >= 1;
    c[p] = static_cast<int16_t>(c[p] + (positive ? 4096 : -4096));
    sign[k] = static_cast<int16_t>(positive ? 8192 : -8192);
    // Bit 3 holds the sign, above the position code of 0 to 7.
    int16_t v = static_cast<int16_t>(positive ? q : q + 8);
    PlacePulse(
        indices, track, 5, v, [](int16_t x) { return x & 8; }, [](int16_t x) { return x & 7; });
  }
  FilterPulses(h, positions, sign, 10, y2, false);
}

void PrepareSearch(const int16_t* x2, const int16_t* h, const int16_t* r2, int tracks, int16_t* d,
                   int16_t* s, int16_t* best, int16_t* ipos, Phi& phi) {
  // The order matters: the signs need d, and the correlation matrix needs the signs.
  AmrNbTargetCorrelation(h, x2, d, 2, tracks, tracks);
  SetSignsTracks(d, r2, s, best, ipos, tracks);
  AmrNbImpulseCorrelation(h, s, phi);
}

}  // namespace

void AmrNbFixedCodebook8(const int16_t* x2, const int16_t* h, const int16_t* r2, int16_t* c,
                         int16_t* y2, int16_t** cursor) {
  int16_t d[kSubframe], s[kSubframe], best[4], ipos[8], positions[8], signBits[4], codes[8];
  Phi phi;
  PrepareSearch(x2, h, r2, 4, d, s, best, ipos, phi);
  SearchPulsePairs({8, 4}, d, phi, ipos, best, positions);
  BuildCode8(positions, s, c, h, y2, signBits, codes);
  CompressCode8(signBits, codes, cursor);
}

void AmrNbFixedCodebook10(const int16_t* x2, const int16_t* h, const int16_t* r2, int16_t* c,
                          int16_t* y2, int16_t** cursor) {
  int16_t d[kSubframe], s[kSubframe], best[5], ipos[10], positions[10], indices[10];
  Phi phi;
  PrepareSearch(x2, h, r2, 5, d, s, best, ipos, phi);
  SearchPulsePairs({10, 5}, d, phi, ipos, best, positions);
  BuildCode10(positions, s, c, h, y2, indices);
  // The first five values carry their track's sign in bit 3, outside the Gray mapping. The other
  // five omit it, since the order set by PlacePulse implies it.
  for (int k = 0; k < 10; k++) {
    int16_t v = indices[k];
    *(*cursor)++ = static_cast<int16_t>(k < 5 ? ((v & 8) | kGray[v & 7]) : kGray[v & 7]);
  }
}

}  // namespace amrnb_enc
