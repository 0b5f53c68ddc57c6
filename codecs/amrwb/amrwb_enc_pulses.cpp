// AMR-WB algebraic codebook index coding: the pulses of one track (position
// 0..15 plus 16 for a negative sign) packed into one integer, recursively
// split into the lower and upper halves of the track so that the decoder can
// invert it exactly.
#include "amrwb_enc_internal.h"

namespace {

// The sign stays at bit 4 however small n gets, while positions are masked to their low n bits, so
// the recursion can pass whole pulse values down without rebasing them.
constexpr int32_t kNegative = 16;

// Pulses split by their half bit, each list in input order.
struct Halves {
  // Only the first countA and countB entries are set. Six slots each let all pulses of a track
  // fall into one half.
  int32_t a[6], b[6];
  int countA = 0, countB = 0;
};
Halves Split(const int32_t* p, int count, int n) {
  Halves halves;
  const int32_t half = 1 << (n - 1);
  for (int i = 0; i < count; ++i) {
    if (p[i] & half)
      halves.b[halves.countB++] = p[i];
    else
      halves.a[halves.countA++] = p[i];
  }
  return halves;
}

// The first pair among p1..p3 that shares the half bit, and the leftover.
void SameHalfPair(int32_t p1, int32_t p2, int32_t p3, int n, int32_t* a, int32_t* b, int32_t* c) {
  // With only two halves, two of three pulses must share one. If p1 matches neither p2 nor p3,
  // those two match each other, so the last branch needs no test.
  const int32_t half = 1 << (n - 1);
  if (((p1 ^ p2) & half) == 0) {
    *a = p1, *b = p2, *c = p3;
  } else if (((p1 ^ p3) & half) == 0) {
    *a = p1, *b = p3, *c = p2;
  } else {
    *a = p2, *b = p3, *c = p1;
  }
}

}  // namespace

// Uses n + 1 bits, with the sign at bit n. Position 5, negative (p = 21), with n = 3 gives 5 + 8 =
// 13.
int32_t AmrWbCode1Pulse(int32_t p, int n) {
  const int32_t mask = (1 << n) - 1;
  return (p & mask) + ((p & kNegative) ? (1 << n) : 0);
}

// Uses 2n + 1 bits with one sign bit; the order of the two position fields tells whether the signs
// agree. With n = 4, positive pulses at 3 and 9 give 3 * 16 + 9 = 57, while a negative pulse at 9
// gives 9 * 16 + 3 + 256 = 403.
int32_t AmrWbCode2Pulses(int32_t p1, int32_t p2, int n) {
  const int32_t mask = (1 << n) - 1;
  int32_t index;
  int32_t signOf;
  if (((p1 ^ p2) & kNegative) == 0) {
    // Unmasked values can be compared because the signs are equal and the callers here pass pulses
    // that agree in any position bits above n.
    index = p1 <= p2 ? ((p1 & mask) << n) + (p2 & mask) : ((p2 & mask) << n) + (p1 & mask);
    signOf = p1;
  } else if ((p1 & mask) <= (p2 & mask)) {
    index = ((p2 & mask) << n) + (p1 & mask);
    signOf = p2;
  } else {
    index = ((p1 & mask) << n) + (p2 & mask);
    signOf = p1;
  }
  return index + ((signOf & kNegative) ? (1 << (2 * n)) : 0);
}

int32_t AmrWbCode3Pulses(int32_t p1, int32_t p2, int32_t p3, int n) {
  int32_t a, b, c;
  SameHalfPair(p1, p2, p3, n, &a, &b, &c);
  const int32_t half = 1 << (n - 1);
  // Uses 3n + 1 bits: the pair in the low 2n - 1, its shared half bit at 2n - 1, and the third
  // pulse from bit 2n.
  return AmrWbCode2Pulses(a, b, n - 1) + ((a & half) << n) + (AmrWbCode1Pulse(c, n) << (2 * n));
}

int32_t AmrWbCode4PulsesN1(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int n) {
  int32_t a, b, c;
  SameHalfPair(p1, p2, p3, n, &a, &b, &c);
  const int32_t half = 1 << (n - 1);
  return AmrWbCode2Pulses(a, b, n - 1) + ((a & half) << n) +
         (AmrWbCode2Pulses(c, p4, n) << (2 * n));
}

// Uses 4n bits. The top two hold countA & 3, which is 0 for both 0 and 4 pulses in the lower half;
// bit 4n - 3 tells those two cases apart.
int32_t AmrWbCode4Pulses(const int32_t* p, int n) {
  const Halves h = Split(p, 4, n);
  const int m = n - 1;
  int32_t index = 0;
  switch (h.countA) {
    case 0:
      index = (1 << (4 * n - 3)) + AmrWbCode4PulsesN1(h.b[0], h.b[1], h.b[2], h.b[3], m);
      break;
    case 1:
      index =
          (AmrWbCode1Pulse(h.a[0], m) << (3 * m + 1)) + AmrWbCode3Pulses(h.b[0], h.b[1], h.b[2], m);
      break;
    case 2:
      index = (AmrWbCode2Pulses(h.a[0], h.a[1], m) << (2 * m + 1)) +
              AmrWbCode2Pulses(h.b[0], h.b[1], m);
      break;
    case 3:
      index = (AmrWbCode3Pulses(h.a[0], h.a[1], h.a[2], m) << n) + AmrWbCode1Pulse(h.b[0], m);
      break;
    default: index = AmrWbCode4PulsesN1(h.a[0], h.a[1], h.a[2], h.a[3], m); break;
  }
  return index + ((h.countA & 3) << (4 * n - 2));
}

int32_t AmrWbCode5Pulses(const int32_t* p, int n) {
  const Halves h = Split(p, 5, n);
  const int m = n - 1;
  const int s = 2 * n + 1;
  // This top bit says that the three pulses coded on n - 1 bits lie in the upper half. The other
  // two keep all n position bits, so their halves need no flag. The whole index takes 5n bits.
  const int32_t upper = 1 << (5 * n - 1);
  // Three pulses of the fuller half, coded on n - 1 bits, and two more.
  if (h.countA <= 2) {
    const int32_t three = AmrWbCode3Pulses(h.b[0], h.b[1], h.b[2], m) << s;
    if (h.countA == 0) return upper + three + AmrWbCode2Pulses(h.b[3], h.b[4], n);
    if (h.countA == 1) return upper + three + AmrWbCode2Pulses(h.b[3], h.a[0], n);
    return upper + three + AmrWbCode2Pulses(h.a[0], h.a[1], n);
  }
  const int32_t three = AmrWbCode3Pulses(h.a[0], h.a[1], h.a[2], m) << s;
  if (h.countA == 3) return three + AmrWbCode2Pulses(h.b[0], h.b[1], n);
  if (h.countA == 4) return three + AmrWbCode2Pulses(h.a[3], h.b[0], n);
  return three + AmrWbCode2Pulses(h.a[3], h.a[4], n);
}

// Uses 6n - 2 bits. The top two hold the size of the smaller half, and the upper bit below them
// says which half is the fuller one.
int32_t AmrWbCode6Pulses(const int32_t* p, int n) {
  const Halves h = Split(p, 6, n);
  const int m = n - 1;
  const int32_t upper = 1 << (6 * n - 5);
  int32_t index = 0;
  int flag = 0;
  switch (h.countA) {
    case 0: index = upper + (AmrWbCode5Pulses(h.b, m) << n) + AmrWbCode1Pulse(h.b[5], m); break;
    case 1:
      index = upper + (AmrWbCode5Pulses(h.b, m) << n) + AmrWbCode1Pulse(h.a[0], m);
      flag = 1;
      break;
    case 2:
      index =
          upper + (AmrWbCode4Pulses(h.b, m) << (2 * m + 1)) + AmrWbCode2Pulses(h.a[0], h.a[1], m);
      flag = 2;
      break;
    // Both halves are equally full, so no upper bit is needed and the two 3-pulse codes use its
    // place: 20 bits for n = 4 instead of 19.
    case 3:
      index = (AmrWbCode3Pulses(h.a[0], h.a[1], h.a[2], m) << (3 * m + 1)) +
              AmrWbCode3Pulses(h.b[0], h.b[1], h.b[2], m);
      flag = 3;
      break;
    case 4:
      index = (AmrWbCode4Pulses(h.a, m) << (2 * m + 1)) + AmrWbCode2Pulses(h.b[0], h.b[1], m);
      flag = 2;
      break;
    case 5:
      index = (AmrWbCode5Pulses(h.a, m) << n) + AmrWbCode1Pulse(h.b[0], m);
      flag = 1;
      break;
    default: index = (AmrWbCode5Pulses(h.a, m) << n) + AmrWbCode1Pulse(h.a[5], m); break;
  }
  return index + ((flag & 3) << (6 * n - 4));
}

// The track widths add up to bits: 72 is 20 + 20 + 16 + 16. Indices above 13 bits are split, with
// the high part in indices[t] and the low part in indices[t + 4]; smaller sizes leave entries 4 to
// 7 untouched.
void AmrWbCodeTracks(const int32_t (*pulses)[6], int bits, int16_t* indices) {
  constexpr int kN = 4;
  for (int t = 0; t < 4; ++t) {
    const int32_t* p = pulses[t];
    const bool low = t < 2;
    switch (bits) {
      case 20: indices[t] = static_cast<int16_t>(AmrWbCode1Pulse(p[0], kN)); break;
      case 36: indices[t] = static_cast<int16_t>(AmrWbCode2Pulses(p[0], p[1], kN)); break;
      case 44:
      case 52:
        indices[t] =
            static_cast<int16_t>(bits == 44 && !low ? AmrWbCode2Pulses(p[0], p[1], kN)
                                                    : AmrWbCode3Pulses(p[0], p[1], p[2], kN));
        break;
      case 64:
      case 72:
        if (bits == 72 && low) {
          const int32_t v = AmrWbCode5Pulses(p, kN);
          indices[t] = static_cast<int16_t>((v >> 10) & 0x3FF);
          indices[t + 4] = static_cast<int16_t>(v & 0x3FF);
        } else {
          const int32_t v = AmrWbCode4Pulses(p, kN);
          indices[t] = static_cast<int16_t>((v >> 14) & 3);
          indices[t + 4] = static_cast<int16_t>(v & 0x3FFF);
        }
        break;
      default: {
        const int32_t v = AmrWbCode6Pulses(p, kN);
        indices[t] = static_cast<int16_t>((v >> 11) & 0x7FF);
        indices[t + 4] = static_cast<int16_t>(v & 0x7FF);
        break;
      }
    }
  }
}
