// Algebraic (fixed) codebook search shared by every mode, and the 2-, 3- and
// 4-pulse codebooks of 4.75 to 7.95 kbit/s.
#include <algorithm>

#include "amrnb_enc_internal.h"

namespace amrnb_enc {

namespace {

constexpr int kStep = 5;
constexpr int kTracks = 5;

// Start tracks of the 2-pulse 9-bit codebook, by sub-frame and track pair.
const int8_t kStartPos9[16] = {0, 2, 0, 3, 0, 2, 0, 3, 1, 3, 2, 4, 1, 4, 1, 4};
// Track offsets (0, 1 or none) that shift the first pulse's code at 9 bits, one row per sub-frame.
const int8_t kTrackTable9[4][5] = {
    {0, 1, 0, 1, -1}, {0, -1, 1, 0, 1}, {0, 1, 0, -1, 1}, {0, 1, -1, 0, 1}};
const int8_t kStartPos11First[2] = {1, 3};
const int8_t kStartPos11Second[4] = {0, 1, 2, 4};
const int16_t kGray[8] = {0, 1, 3, 2, 6, 4, 5, 7};

using Phi = int16_t[40][40];

// Pitch sharpening of a vector: v[i] += v[i - T0] * b for a lag shorter than the sub-frame.
void Sharpen(int16_t* v, int16_t t0, int16_t b) {
  for (int i = t0; i < kSubframe; i++) v[i] = static_cast<int16_t>(v[i] + ((v[i - t0] * b) >> 15));
}

// Sign of d per position, and the pre-selection: the n strongest |d| of each track stay >= 0.
void SetSigns(int16_t* d, int16_t* s, int16_t* p, int n) {
  for (int i = 0; i < kSubframe; i++) {
    if (d[i] >= 0) {
      s[i] = 32767;
    } else {
      s[i] = -32767;
      d[i] = static_cast<int16_t>(-d[i]);
    }
    p[i] = d[i];
  }
  for (int t = 0; t < kTracks; t++) {
    for (int k = 0; k < 8 - n; k++) {
      int16_t min = 32767;
      int pos = t;
      for (int j = t; j < kSubframe; j += kStep) {
        if (p[j] >= 0 && p[j] < min) {
          min = p[j];
          pos = j;
        }
      }
      p[pos] = -1;
    }
  }
}

// The running best of a search: sq = ps^2 and the energy alp of the candidate.
struct Best {
  int16_t sq = -1;
  int16_t alp = 1;
  int16_t ps = 0;
  int16_t pos = 0;
  bool Offer(int16_t ps1, int16_t alp1, int16_t pos1) {
    int16_t sq1 = static_cast<int16_t>((ps1 * ps1) >> 15);
    if (!AmrNbBetterCandidate(sq1, alp1, sq, alp)) return false;
    sq = sq1;
    alp = alp1;
    ps = ps1;
    pos = pos1;
    return true;
  }
};

inline int16_t Alp2(const Phi& phi, int i0, int i1) {
  return static_cast<int16_t>(((phi[i0][i0] + phi[i1][i1] + 2 * phi[i0][i1] + 2) * 16384) >> 16);
}

// Best second pulse on the track starting at b for a first pulse at i0.
Best BestSecondPulse(const int16_t* d, const Phi& phi, int i0, int b, bool saturate) {
  Best best;
  best.pos = static_cast<int16_t>(b);
  for (int i1 = b; i1 < kSubframe; i1 += kStep) {
    int32_t ps = d[i0] + d[i1];
    best.Offer(saturate ? AmrNbSat16(ps) : static_cast<int16_t>(ps), Alp2(phi, i0, i1),
               static_cast<int16_t>(i1));
  }
  return best;
}

void SearchTwoPulses(const int16_t* d, const Phi& phi, int a, int b, bool saturate, Best* overall,
                     int16_t pos[]) {
  for (int i0 = a; i0 < kSubframe; i0 += kStep) {
    Best second = BestSecondPulse(d, phi, i0, b, saturate);
    if (AmrNbBetterCandidate(second.sq, second.alp, overall->sq, overall->alp)) {
      overall->sq = second.sq;
      overall->alp = second.alp;
      pos[0] = static_cast<int16_t>(i0);
      pos[1] = second.pos;
    }
  }
}

void Search2Pulses9(int16_t subNr, const int16_t* d, const Phi& phi, int16_t pos[]) {
  Best overall;
  for (int k = 0; k < 2; k++) {
    SearchTwoPulses(d, phi, kStartPos9[2 * subNr + 8 * k], kStartPos9[2 * subNr + 1 + 8 * k], false,
                    &overall, pos);
  }
}

void Search2Pulses11(const int16_t* d, const Phi& phi, int16_t pos[]) {
  Best overall;
  for (int a : kStartPos11First) {
    for (int b : kStartPos11Second) SearchTwoPulses(d, phi, a, b, true, &overall, pos);
  }
}

// Depth-first search of 3 or 4 pulses over the track orders given by rotating `tracks`.
void SearchPulses(const int16_t* d, const int16_t* p, const Phi& phi, int16_t tracks[4], int n,
                  Best* overall, int16_t pos[]) {
  for (int rot = 0; rot < n; rot++) {
    for (int i0 = tracks[0]; i0 < kSubframe; i0 += kStep) {
      if (p[i0] < 0) continue;
      Best b1 = BestSecondPulse(d, phi, i0, tracks[1], false);
      int i1 = b1.pos;
      Best b2;
      b2.pos = tracks[2];
      for (int i2 = tracks[2]; i2 < kSubframe; i2 += kStep) {
        int32_t a = b1.alp * 16384 + 4096 * phi[i2][i2] + 8192 * (phi[i0][i2] + phi[i1][i2]);
        b2.Offer(static_cast<int16_t>(b1.ps + d[i2]), RoundHi(a), static_cast<int16_t>(i2));
      }
      Best last = b2;
      int i2 = b2.pos;
      if (n == 4) {
        Best b3;
        b3.pos = tracks[3];
        for (int i3 = tracks[3]; i3 < kSubframe; i3 += kStep) {
          int32_t a = WAdd(WShl(b2.alp, 16),
                           4096 * phi[i3][i3] + 8192 * (phi[i0][i3] + phi[i1][i3] + phi[i2][i3]));
          b3.Offer(static_cast<int16_t>(b2.ps + d[i3]), RoundHi(a), static_cast<int16_t>(i3));
        }
        last = b3;
      }
      if (AmrNbBetterCandidate(last.sq, last.alp, overall->sq, overall->alp)) {
        overall->sq = last.sq;
        overall->alp = last.alp;
        pos[0] = static_cast<int16_t>(i0);
        pos[1] = static_cast<int16_t>(i1);
        pos[2] = static_cast<int16_t>(i2);
        if (n == 4) pos[3] = last.pos;
      }
    }
    int16_t lastTrack = tracks[n - 1];
    for (int k = n - 1; k > 0; k--) tracks[k] = tracks[k - 1];
    tracks[0] = lastTrack;
  }
}

void Search3Pulses(const int16_t* d, const int16_t* p, const Phi& phi, int16_t pos[]) {
  Best overall;
  for (int16_t t1 = 1; t1 < 4; t1 += 2) {
    for (int16_t t2 = 2; t2 < 5; t2 += 2) {
      int16_t tracks[4] = {0, t1, t2, 0};
      SearchPulses(d, p, phi, tracks, 3, &overall, pos);
    }
  }
}

void Search4Pulses(const int16_t* d, const int16_t* p, const Phi& phi, int16_t pos[]) {
  Best overall;
  for (int16_t t = 3; t < 5; t++) {
    int16_t tracks[4] = {0, 1, 2, t};
    SearchPulses(d, p, phi, tracks, 4, &overall, pos);
  }
}

// Position code and sign bit of pulse k at position pos, by mode.
void PulseCode(int16_t mode, int16_t subNr, int k, int16_t pos, int* code, int* bit) {
  int q = (pos * 6554) >> 15;
  int track = pos - 5 * q;
  switch (mode) {
    case kMode475:
    case kMode515:
      *code = k == 0 ? (kTrackTable9[subNr][track] == 0 ? q : q + 64) : 8 * q;
      *bit = k;
      break;
    case kMode59: {
      // First pulse on track 1 or 3 (4 bits), second on track 0, 1, 2 or 4 (5 bits).
      static const int kSecondTrackCode[5] = {0, 16, 32, 0, 48};
      *code = k == 0 ? 2 * q + (track == 3 ? 1 : 0) : 64 * q + kSecondTrackCode[track];
      *bit = k;
      break;
    }
    case kMode67: {
      static const int kShift[5] = {0, 4, 8, 4, 8};
      static const int kOffset[5] = {0, 0, 0, 8, 128};
      static const int kBit[5] = {0, 1, 2, 1, 2};
      *code = (q << kShift[track]) + kOffset[track];
      *bit = kBit[track];
      break;
    }
    default: {
      static const int kShift[5] = {0, 3, 6, 10, 10};
      static const int kOffset[5] = {0, 0, 0, 0, 512};
      static const int kBit[5] = {0, 1, 2, 3, 3};
      *code = (kGray[q] << kShift[track]) + kOffset[track];
      *bit = kBit[track];
      break;
    }
  }
}

// Code vector, its filtered version and the position and sign indices of the pulses.
int16_t BuildCodeLow(int16_t mode, int16_t subNr, const int16_t* pos, int nPulses, const int16_t* s,
                     const int16_t* h, int16_t* c, int16_t* y2, int16_t* signIndex) {
  int16_t sign[4];
  int index = 0;
  int signs = 0;
  for (int k = 0; k < nPulses; k++) {
    int code, bit;
    PulseCode(mode, subNr, k, pos[k], &code, &bit);
    index += code;
    if (s[pos[k]] >= 1) {
      c[pos[k]] = 8191;
      sign[k] = 32767;
      signs += 1 << bit;
    } else {
      c[pos[k]] = -8192;
      sign[k] = -32768;
    }
  }
  for (int i = 0; i < kSubframe; i++) {
    int32_t acc = 0;
    for (int k = 0; k < nPulses; k++) acc = WAdd(acc, Mul2(sign[k], h[i - pos[k]]));
    y2[i] = RoundHi(acc);
  }
  *signIndex = static_cast<int16_t>(signs);
  return static_cast<int16_t>(index);
}

int16_t FixedCodebookLow(int16_t subNr, const int16_t* x2, int16_t* h, int16_t t0,
                         int16_t sharpening, int16_t* c, int16_t* y2, int16_t* signIndex,
                         int16_t mode, int preselect) {
  int16_t b = static_cast<int16_t>(2 * sharpening);
  if (t0 < kSubframe) Sharpen(h, t0, b);
  int16_t d[kSubframe], s[kSubframe], p[kSubframe];
  Phi phi;
  AmrNbTargetCorrelation(h, x2, d, 1, kTracks, kStep);
  SetSigns(d, s, p, preselect);
  AmrNbImpulseCorrelation(h, s, phi);
  int16_t pos[4] = {0, 1, 2, 3};
  int nPulses;
  if (mode == kMode475 || mode == kMode515) {
    Search2Pulses9(subNr, d, phi, pos);
    nPulses = 2;
  } else if (mode == kMode59) {
    Search2Pulses11(d, phi, pos);
    nPulses = 2;
  } else if (mode == kMode67) {
    Search3Pulses(d, p, phi, pos);
    nPulses = 3;
  } else {
    Search4Pulses(d, p, phi, pos);
    nPulses = 4;
  }
  int16_t index = BuildCodeLow(mode, subNr, pos, nPulses, s, h, c, y2, signIndex);
  if (t0 < kSubframe) Sharpen(c, t0, b);
  return index;
}

// The saturating sums of h2[k] * h2[k + offset] over every prefix. While no
// prefix leaves 32 bits the plain 64-bit sums are those same values, without
// a clamp in the chain; from the first that does, the sums saturate as the
// standard's operators do.
void PrefixCorrelations(const int16_t* h2, int offset, int32_t sums[kSubframe]) {
  const int n = kSubframe - offset;
  int64_t wide = 0;
  int k = 0;
  for (; k < n; k++) {
    wide += AmrNbMult32(h2[k], h2[k + offset]);
    if (wide > INT32_MAX || wide < INT32_MIN) break;
    sums[k] = static_cast<int32_t>(wide);
  }
  if (k == n) return;
  int32_t acc = wide > INT32_MAX ? INT32_MAX : INT32_MIN;
  sums[k] = acc;
  for (k++; k < n; k++) {
    acc = AmrNbMac32(acc, h2[k], h2[k + offset]);
    sums[k] = acc;
  }
}

// phi[j][i] below the diagonal: the rounded sum with the two pulses' signs.
inline int16_t SignedCorrelation(int32_t sum, int16_t si, int16_t sj) {
  return static_cast<int16_t>((AmrNbRound(sum) * ((si * sj) >> 15)) >> 15);
}

// The lower triangle when no sum can leave 32 bits. Every diagonal's prefix
// sums grow together, one response sample per row from the bottom up, with
// the sum of the diagonal at distance o kept in byOffset[40 - o]: a row is
// then one pass along it and the reversed response, which the vectoriser takes.
void PlainCorrelations(const int16_t* h2, const int16_t* s, int16_t phi[40][40]) {
  int16_t reversed[kSubframe];
  for (int m = 0; m < kSubframe; m++) reversed[m] = h2[kSubframe - 1 - m];
  int32_t byOffset[kSubframe] = {};
  for (int j = kSubframe - 1; j > 0; j--) {
    const int32_t hk = 2 * h2[kSubframe - 1 - j];
    const int shift = kSubframe - j;
    for (int r = shift; r < kSubframe; r++) byOffset[r] += hk * reversed[r - shift];
    // The saturating rounding as a clamp below the first sum it would take
    // past the range, so the row stays one vector pass.
    const int32_t sj = s[j];
    for (int i = 0; i < j; i++) {
      const int32_t rounded = (std::min(byOffset[i + shift], 0x7FFF7FFF) + 0x8000) >> 16;
      phi[j][i] = static_cast<int16_t>((rounded * ((s[i] * sj) >> 15)) >> 15);
    }
  }
}

// The lower triangle when the sums saturate: diagonal by diagonal.
void SaturatedCorrelations(const int16_t* h2, const int16_t* s, int16_t phi[40][40]) {
  for (int offset = 1; offset < kSubframe; offset++) {
    int32_t sums[kSubframe];
    PrefixCorrelations(h2, offset, sums);
    for (int k = 0; k < kSubframe - offset; k++) {
      const int j = kSubframe - 1 - k;
      phi[j][j - offset] = SignedCorrelation(sums[k], s[j - offset], s[j]);
    }
  }
}

}  // namespace

void AmrNbTargetCorrelation(const int16_t* h, const int16_t* x, int16_t* d, int16_t sf, int tracks,
                            int step) {
  int32_t y[kSubframe];
  int32_t tot = 5;
  for (int t = 0; t < tracks; t++) {
    int32_t max = 0;
    for (int i = t; i < kSubframe; i += step) {
      y[i] = Dot2(x + i, h, kSubframe - i);
      int32_t a = Abs32(y[i]);
      if (a > max) max = a;
    }
    tot = AmrNbAdd32(tot, max >> 1);
  }
  int16_t e = static_cast<int16_t>(AmrNbNorm32(tot) - sf);
  for (int i = 0; i < kSubframe; i++) d[i] = RoundHi(AmrNbShl32(y[i], e));
}

void AmrNbImpulseCorrelation(const int16_t* h, const int16_t* s, int16_t phi[40][40]) {
  // A sharpened response can carry more energy than 32 bits hold: the
  // partial sums saturate, so that the full-scale case below is recognised.
  int32_t even = 2;
  int32_t odd = 0;
  for (int i = 0; i < kSubframe; i += 2) {
    even = AmrNbMac32(even, h[i], h[i]);
    odd = AmrNbMac32(odd, h[i + 1], h[i + 1]);
  }
  int32_t e = AmrNbAdd32(even, odd);
  int16_t h2[kSubframe];
  if (e >= 0x7FFF0000) {
    for (int i = 0; i < kSubframe; i++) h2[i] = static_cast<int16_t>(h[i] >> 1);
  } else {
    int16_t k =
        static_cast<int16_t>((static_cast<int16_t>(AmrNbInvSqrt(e >> 1) >> 9) * 4055) >> 12);
    for (int i = 0; i < kSubframe; i++) h2[i] = static_cast<int16_t>((h[i] * k + 32) >> 6);
  }
  // Halved, a full-scale response still overflows these sums: they saturate.
  int32_t acc = 0;
  int64_t energy = 0;
  for (int k = 0; k < kSubframe; k++) {
    acc = AmrNbMac32(acc, h2[k], h2[k]);
    energy += 2 * static_cast<int64_t>(h2[k]) * h2[k];  // exact, unlike a saturated product
    phi[39 - k][39 - k] = AmrNbRound(acc);
  }
  // |2ab| <= a^2 + b^2: no prefix of any other diagonal holds more than this
  // energy, so when it fits 32 bits none of them can leave it.
  if (energy <= INT32_MAX) {
    PlainCorrelations(h2, s, phi);
  } else {
    SaturatedCorrelations(h2, s, phi);
  }
  for (int j = 1; j < kSubframe; j++) {
    for (int i = 0; i < j; i++) phi[i][j] = phi[j][i];
  }
}

void AmrNbCodebookSearch(AmrNbEncoderState* st, int16_t mode, AmrNbSubframe* sf, int16_t** cursor) {
  AmrNbSetZero(sf->c, kSubframe);
  if (mode <= kMode795) {
    static const int kPreselect[6] = {8, 8, 8, 6, 4, 4};
    int16_t signIndex;
    int16_t index = FixedCodebookLow(sf->index, sf->x2, sf->h, sf->t0, st->pitchSharpening, sf->c,
                                     sf->y2, &signIndex, mode, kPreselect[mode]);
    *(*cursor)++ = index;
    *(*cursor)++ = signIndex;
    return;
  }
  int16_t b =
      mode == kMode102 ? static_cast<int16_t>(2 * st->pitchSharpening) : AmrNbShl16(sf->gp, 1);
  if (sf->t0 < kSubframe) Sharpen(sf->h, sf->t0, b);
  if (mode == kMode102) {
    AmrNbFixedCodebook8(sf->x2, sf->h, sf->r2, sf->c, sf->y2, cursor);
  } else {
    AmrNbFixedCodebook10(sf->x2, sf->h, sf->r2, sf->c, sf->y2, cursor);
  }
  if (sf->t0 < kSubframe) Sharpen(sf->c, sf->t0, b);
}

}  // namespace amrnb_enc
