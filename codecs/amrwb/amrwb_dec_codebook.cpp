// AMR-WB algebraic codebook decoding: signed unit pulses on four interleaved
// tracks of 16 positions, from the pulse indexing of each mode.
#include <algorithm>

#include "amrwb_dec_internal.h"

namespace {

// Rebuilds the pulse vector of a subframe from its transmitted indices. AmrWbCodeDecode forms one
// index per track, and the decoder for that pulse count splits it into smaller problems, often on
// half a track, until Decode1 and Decode2 yield positions and signs. AddPulses then places these
// in the interleaved vector. The smallest codebook has its own direct routine, and the last two
// functions filter a finished vector in place.
constexpr int kTrackPositions = 16;
constexpr int kTracks = 4;
constexpr int kN = 4;  // bits of a position within a track

int32_t Mask(int bits) { return (int32_t{1} << bits) - 1; }
int16_t Pulse(int32_t position) { return static_cast<int16_t>(position); }

// Each decoder writes its pulses to pos[]: bits 3..0 the position within the
// track, bit 4 the sign (set = negative).
void Decode1(int32_t index, int n, int offset, int16_t* pos) {
  // The index holds n position bits with the sign above them. With n = 4 and offset 0, 0x13 gives
  // 3 + 16 = 19: position 3, negative.
  int32_t p = offset + (index & Mask(n));
  if (((index >> n) & 1) != 0) p += kTrackPositions;
  pos[0] = Pulse(p);
}

void Decode2(int32_t index, int n, int offset, int16_t* pos) {
  int32_t p1 = offset + ((index >> n) & Mask(n));
  int32_t p2 = offset + (index & Mask(n));
  const bool sign = ((index >> (2 * n)) & 1) != 0;
  // One sign bit serves two pulses, and the order of the positions tells whether the signs differ.
  // With n = 4, 0x52 gives p1 = 5 and p2 = 2: the signs differ, p1 is positive and p2 negative.
  // Equal positions share a sign, so the pulses add up.
  if (p2 < p1) {
    if (sign)
      p1 += kTrackPositions;
    else
      p2 += kTrackPositions;
  } else if (sign) {
    p1 += kTrackPositions;
    p2 += kTrackPositions;
  }
  pos[0] = Pulse(p1);
  pos[1] = Pulse(p2);
}

void Decode3(int32_t index, int n, int offset, int16_t* pos) {
  // Two pulses share one half of the range, chosen by bit 2n - 1, and the third may lie anywhere.
  // This takes 3n + 1 bits, 13 for n = 4.
  const int o = ((index >> (2 * n - 1)) & 1) != 0 ? offset + (1 << (n - 1)) : offset;
  Decode2(index & Mask(2 * n - 1), n - 1, o, pos);
  Decode1((index >> (2 * n)) & Mask(n + 1), n, offset, pos + 2);
}

void Decode4Split(int32_t index, int n, int offset, int16_t* pos) {
  const int o = ((index >> (2 * n - 1)) & 1) != 0 ? offset + (1 << (n - 1)) : offset;
  Decode2(index & Mask(2 * n - 1), n - 1, o, pos);
  Decode2((index >> (2 * n)) & Mask(2 * n + 1), n, offset, pos + 2);
}

void Decode4(int32_t index, int n, int offset, int16_t* pos) {
  const int m = n - 1;
  const int j = offset + (1 << m);
  // The top two bits give the number of pulses in the lower half; 0 means that all four share one
  // half, picked by the next bit down. The shifted indices keep surplus high bits, which the
  // smaller decoders mask off.
  switch ((index >> (4 * n - 2)) & 3) {
    case 0: Decode4Split(index, m, ((index >> (4 * m + 1)) & 1) != 0 ? j : offset, pos); break;
    case 1:
      Decode1(index >> (3 * m + 1), m, offset, pos);
      Decode3(index, m, j, pos + 1);
      break;
    case 2:
      Decode2(index >> (2 * m + 1), m, offset, pos);
      Decode2(index, m, j, pos + 2);
      break;
    default:
      Decode3(index >> (m + 1), m, offset, pos);
      Decode1(index, m, j, pos + 3);
      break;
  }
}

void Decode5(int32_t index, int n, int offset, int16_t* pos) {
  const int m = n - 1;
  const int j = offset + (1 << m);
  // For n = 4, bit 19 picks the half for three pulses, bits 18..9 code them, and bits 8..0 code
  // two pulses anywhere on the track.
  Decode3(index >> (2 * n + 1), m, ((index >> (5 * n - 1)) & 1) != 0 ? j : offset, pos);
  Decode2(index, n, offset, pos + 3);
}

void Decode6(int32_t index, int n, int offset, int16_t* pos) {
  const int m = n - 1;
  const int j = offset + (1 << m);
  // Tells which half holds the larger group. The 3 + 3 split below needs no such choice and uses
  // this bit as part of its index, so it must keep the fixed offsets.
  const bool swap = ((index >> (6 * n - 5)) & 1) != 0;
  const int offA = swap ? j : offset;
  const int offB = swap ? offset : j;
  switch ((index >> (6 * n - 4)) & 3) {
    case 0:
      Decode5(index >> n, m, offA, pos);
      Decode1(index, m, offA, pos + 5);
      break;
    case 1:
      Decode5(index >> n, m, offA, pos);
      Decode1(index, m, offB, pos + 5);
      break;
    case 2:
      Decode4(index >> (2 * m + 1), m, offA, pos);
      Decode2(index, m, offB, pos + 4);
      break;
    default:
      Decode3(index >> (3 * m + 1), m, offset, pos);
      Decode3(index, m, j, pos + 3);
      break;
  }
}

void AddPulses(const int16_t* pos, int count, int track, int16_t* code) {
  for (int k = 0; k < count; ++k) {
    // A value of 19 on track 2 lands at 3 * 4 + 2 = 14 and is negative. Pulses at the same place
    // accumulate.
    const int i = (pos[k] & (kTrackPositions - 1)) * kTracks + track;
    code[i] = (pos[k] & kTrackPositions) == 0 ? AmrWbAdd16(code[i], 512) : AmrWbSub16(code[i], 512);
  }
}

// Pulses per track and the bits of the low part of a split index, by
// codebook size; tracks 0-1 and 2-3 may differ.
struct TrackCoding {
  int pulses[2];
  int lowBits[2];  // 0: the index is one parameter
};

TrackCoding CodingOf(int bits) {
  // Sizes not listed fall through to six pulses per track.
  switch (bits) {
    case 20: return {{1, 1}, {0, 0}};
    case 36: return {{2, 2}, {0, 0}};
    case 44: return {{3, 2}, {0, 0}};
    case 52: return {{3, 3}, {0, 0}};
    case 64: return {{4, 4}, {14, 14}};
    case 72: return {{5, 4}, {10, 14}};
    default: return {{6, 6}, {11, 11}};
  }
}

}  // namespace

void AmrWbCodeDecode2Pulses12(int16_t index, int16_t* code) {
  std::fill_n(code, kAmrWbSubframe, 0);
  // Bits 10..6 place a pulse on an even sample with its sign in bit 11; bits 4..0 and 5 do the
  // same for odd samples, so the two cannot collide. 0x843 sets code[2] to -512 and code[7] to
  // 512.
  code[2 * ((index >> 6) & 31)] = (index & 0x800) != 0 ? -512 : 512;
  code[2 * (index & 31) + 1] = (index & 0x20) != 0 ? -512 : 512;
}

void AmrWbCodeDecode(const int16_t* indices, int bits, int16_t* code) {
  std::fill_n(code, kAmrWbSubframe, 0);
  const TrackCoding coding = CodingOf(bits);
  for (int track = 0; track < kTracks; ++track) {
    const int group = track / 2;
    const int lowBits = coding.lowBits[group];
    // A split index has its high part in the first four parameters and its low part four places
    // later, so those sizes read eight parameters. The low part must stay below 1 << lowBits or it
    // would carry into the high part.
    const int32_t index =
        lowBits == 0 ? indices[track]
                     : (static_cast<int32_t>(indices[track]) << lowBits) + indices[track + 4];
    int16_t pos[6];
    const int pulses = coding.pulses[group];
    switch (pulses) {
      case 1: Decode1(index, kN, 0, pos); break;
      case 2: Decode2(index, kN, 0, pos); break;
      case 3: Decode3(index, kN, 0, pos); break;
      case 4: Decode4(index, kN, 0, pos); break;
      case 5: Decode5(index, kN, 0, pos); break;
      default: Decode6(index, kN, 0, pos); break;
    }
    AddPulses(pos, pulses, track, code);
  }
}

void AmrWbTilt16(int16_t* code, int16_t tilt) {
  // Runs backwards so that code[i - 1] is still unfiltered when it is used; a forward loop would
  // feed results back in.
  for (int i = kAmrWbSubframe - 1; i > 0; --i)
    code[i] = AmrWbRound(AmrWbMsu32(AmrWbDeposit16(code[i]), code[i - 1], tilt));
  code[0] = AmrWbRound(AmrWbDeposit16(code[0]));
}

void AmrWbSharpen16(int16_t* code, int lag) {
  // Runs forwards on purpose: code[i - lag] may already be sharpened, so a short lag repeats
  // through the subframe. lag must be positive, and one of a subframe or more changes nothing.
  for (int i = lag; i < kAmrWbSubframe; ++i)
    code[i] = AmrWbRound(AmrWbMac32(AmrWbDeposit16(code[i]), code[i - lag], 27853));
}
