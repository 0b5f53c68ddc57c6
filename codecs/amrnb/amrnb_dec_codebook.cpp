// AMR-NB decoder: pitch lags, fixed codebook vectors and the gains of one
// sub-frame.
#include "amrnb_dec_internal.h"

namespace {

// Read in pairs, eight entries for each value of index bit 6 and two for each sub-frame, so
// subframeNumber must be 0 to 3.
const int16_t kStartPositions[16] = {0, 2, 0, 3, 0, 2, 0, 3, 1, 3, 2, 4, 1, 4, 1, 4};
const int16_t kGrayDecode[8] = {0, 1, 3, 2, 5, 6, 4, 7};

// Stores +8191 or -8192 at each pulse position, bit k of signs giving pulse k.
void AmrNbPlacePulses(int count, int16_t signs, int16_t* code, const int* positions) {
  // Assigns and does not add. At 5.90 kbit/s both pulses can fall on the same place of track 1,
  // and then the second sign replaces the first.
  for (int k = 0; k < count; k++) {
    code[positions[k]] = ((signs >> k) & 1) != 0 ? 8191 : -8192;
  }
}

// Two pulses: 9-bit positions at 4.75 and 5.15 kbit/s (start positions by
// sub-frame), 11-bit positions at 5.90 kbit/s.
void AmrNbDecode2Pulses(int mode, int subframeNumber, int16_t signs, int16_t index, int16_t* code) {
  int positions[2];
  if (mode == kAmrNbMode590) {
    // The first pulse lies on track 1 or 3, the second on track 0, 1, 2 or 4, with the code 3
    // standing for track 4. Index 51 gives positions 8 and 4.
    int track = (index >> 4) & 3;
    positions[0] = 5 * ((index >> 1) & 7) + 2 * (index & 1) + 1;
    positions[1] = 5 * ((index >> 6) & 7) + (track == 3 ? 4 : track);
  } else {
    // Bit 6 set in sub-frame 2 gives j = 12, so the pulses start at 1 and 4 and move in steps of
    // 5.
    int j = 8 * ((index >> 6) & 1) + 2 * subframeNumber;
    positions[0] = kStartPositions[j] + 5 * (index & 7);
    positions[1] = kStartPositions[j + 1] + 5 * ((index >> 3) & 7);
  }
  AmrNbPlacePulses(2, signs, code, positions);
}

void AmrNbDecode3Pulses(int16_t signs, int16_t index, int16_t* code) {
  // The first pulse is on track 0, the second on 1 or 3 and the third on 2 or 4, so no two pulses
  // can meet.
  int positions[3] = {5 * (index & 7), 5 * ((index >> 4) & 7) + 2 * ((index >> 3) & 1) + 1,
                      5 * ((index >> 8) & 7) + 2 * ((index >> 7) & 1) + 2};
  AmrNbPlacePulses(3, signs, code, positions);
}

void AmrNbDecode4Pulses(int16_t signs, int16_t index, int16_t* code) {
  // Each three-bit field passes through the Gray table before it is scaled to a step of 5. Bit 9
  // moves the last pulse from track 3 to track 4.
  int positions[4] = {5 * kGrayDecode[index & 7], 5 * kGrayDecode[(index >> 3) & 7] + 1,
                      5 * kGrayDecode[(index >> 6) & 7] + 2,
                      5 * kGrayDecode[(index >> 10) & 7] + ((index >> 9) & 1) + 3};
  AmrNbPlacePulses(4, signs, code, positions);
}

// Three position slots (a, b, c) from a 10-bit index of the 10.2 kbit/s codebook.
void AmrNbDecompressPositions(int16_t value, int16_t* slotA, int16_t* slotB, int16_t* slotC) {
  // The upper bits hold m = 25 * ia + 5 * ib + ic, three base-5 digits, so 124 is the largest
  // valid value and the clamp keeps each slot within 0 to 9.
  int m = value >> 3;
  if (m > 124) {
    m = 124;
  }
  int low = value & 7;
  // Multiplying by 1311 / 32768 and 6554 / 32768 gives the exact quotients by 25 and 5 over this
  // range. Value 300 has m = 37 and low = 4, so ia, ib, ic are 1, 2, 2 and the slots are 4, 4, 3.
  int ia = (m * 1311) >> 15;
  int r = m - 25 * ia;
  int ib = (r * 6554) >> 15;
  int ic = r - 5 * ib;
  *slotA = static_cast<int16_t>(2 * ic + (low & 1));
  *slotB = static_cast<int16_t>(2 * ib + ((low >> 1) & 1));
  *slotC = static_cast<int16_t>(2 * ia + (low >> 2));
}

void AmrNbDecode8Pulses(const int16_t* params, int16_t* code) {
  int16_t slot[8];
  // Slots t and t + 4 belong to the same track t, which is why the outputs are passed in this
  // uneven order.
  AmrNbDecompressPositions(params[4], &slot[0], &slot[4], &slot[1]);
  AmrNbDecompressPositions(params[5], &slot[2], &slot[6], &slot[5]);
  int16_t v = params[6];
  // Maps the five bits 0 to 31 onto 0 to 24 and splits the result into two base-5 digits. The
  // second digit runs backwards when ia is odd: v = 40 gives m = 8, ia = 1, and ib turns from 3
  // into 1.
  int m = (25 * (v >> 2) + 12) >> 5;
  int ia = (m * 6554) >> 15;
  int ib = m - 5 * ia;
  if ((ia & 1) != 0) {
    ib = 4 - ib;
  }
  slot[3] = static_cast<int16_t>(2 * ib + (v & 1));
  slot[7] = static_cast<int16_t>(2 * ia + ((v >> 1) & 1));
  for (int t = 0; t < 4; t++) {
    int pos1 = 4 * slot[t] + t;
    int pos2 = 4 * slot[t + 4] + t;
    int16_t sign = params[t] == 0 ? 8191 : -8191;
    code[pos1] = sign;
    // One sign bit serves two pulses, and their order carries the second sign: positions 20 then 8
    // get opposite signs, 8 then 20 equal ones.
    if (pos2 < pos1) {
      sign = static_cast<int16_t>(-sign);
    }
    // Adds because both pulses may share a position, where they make one pulse of double height.
    code[pos2] = AmrNbAdd16(code[pos2], sign);
  }
}

void AmrNbDecode10Pulses(const int16_t* params, int16_t* code) {
  for (int j = 0; j < 5; j++) {
    // Parameters j and j + 5 describe the two pulses of track j. Bit 3 of the first holds the
    // sign, and the order of the positions gives the second sign as in the eight-pulse case.
    int pos1 = 5 * kGrayDecode[params[j] & 7] + j;
    int16_t sign = ((params[j] >> 3) & 1) != 0 ? -4096 : 4096;
    code[pos1] = sign;
    int pos2 = 5 * kGrayDecode[params[j + 5] & 7] + j;
    if (pos2 < pos1) {
      sign = static_cast<int16_t>(-sign);
    }
    code[pos2] = AmrNbAdd16(code[pos2], sign);
  }
}

}  // namespace

void AmrNbDecodeLag3(int16_t index, int16_t tMin, int16_t tMax, int16_t subframe,
                     int16_t lastIntegerLag, bool flag4, int16_t* t0, int16_t* frac) {
  if (subframe == 0) {
    // The lag is coded in thirds up to index 196, then in whole samples. Index 0 is 19 + 1/3,
    // index 196 is 85 - 1/3 and index 197 is 85, so the scale has no gap.
    if (index < 197) {
      *t0 = static_cast<int16_t>((((index + 2) * 10923) >> 15) + 19);
      *frac = static_cast<int16_t>(index - 3 * *t0 + 58);
    } else {
      *t0 = static_cast<int16_t>(index - 112);
      *frac = 0;
    }
  } else if (!flag4) {
    // The multiplication by 10923 / 32768 divides by 3. Index 0 gives tMin - 1 with frac 1, index
    // 2 gives tMin with frac 0.
    int k = (((index + 2) * 10923) >> 15) - 1;
    *t0 = static_cast<int16_t>(tMin + k);
    *frac = static_cast<int16_t>(index - 2 - 3 * k);
  } else {
    // 4-bit resolution around the previous lag, kept inside the range.
    int centre = lastIntegerLag;
    // When tMax is tMin + 9, the two tests together bring any previous lag to tMin + 5.
    if (centre - tMin > 5) {
      centre = tMin + 5;
    }
    if (tMax - centre > 4) {
      centre = tMax - 4;
    }
    // Indices 0 to 3 are whole lags from centre - 5 to centre - 2, 4 to 11 are thirds from centre
    // - 5/3 to centre + 2/3, and from 12 on whole lags from centre + 1.
    if (index < 4) {
      *t0 = static_cast<int16_t>(centre - 5 + index);
      *frac = 0;
    } else if (index < 12) {
      int k = (((index - 5) * 10923) >> 15) - 1;
      *t0 = static_cast<int16_t>(centre + k);
      *frac = static_cast<int16_t>(index - 9 - 3 * k);
    } else {
      *t0 = static_cast<int16_t>(centre + index - 11);
      *frac = 0;
    }
  }
}

void AmrNbDecodeLag6(int16_t index, int16_t tMin, int16_t tMax, int16_t subframe, int16_t* t0,
                     int16_t* frac) {
  if (subframe == 0) {
    // The lag is coded in sixths up to index 462, then in whole samples: index 0 is 17 + 3/6, 462
    // is 94 + 3/6 and 463 is 95.
    if (index < 463) {
      *t0 = static_cast<int16_t>((((index + 5) * 5462) >> 15) + 17);
      *frac = static_cast<int16_t>(index - 6 * *t0 + 105);
    } else {
      *t0 = static_cast<int16_t>(index - 368);
      *frac = 0;
    }
    return;
  }
  // Here t0 is an input too: it must still hold the previous integer lag, around which a window of
  // ten lags is placed and then moved inside tMin to tMax.
  int m = *t0 - 5;
  if (m < tMin) {
    m = tMin;
  }
  if (m + 9 > tMax) {
    m = tMax - 9;
  }
  int k = ((index + 5) * 5462) >> 15;
  *t0 = static_cast<int16_t>(m + k - 1);
  *frac = static_cast<int16_t>(index - 6 * k + 3);
}

int AmrNbDecodeFixedCodebook(int mode, int subframeNumber, const int16_t* params, int16_t* code) {
  // The decoders below write or add just their pulses, so the vector has to be cleared first. The
  // return value is the number of parameters the mode uses.
  AmrNbSetZero(code, kAmrNbSubframe);
  switch (mode) {
    case kAmrNbMode475:
    case kAmrNbMode515:
    case kAmrNbMode590:
      AmrNbDecode2Pulses(mode, subframeNumber, params[1], params[0], code);
      return 2;
    case kAmrNbMode670: AmrNbDecode3Pulses(params[1], params[0], code); return 2;
    case kAmrNbMode740:
    case kAmrNbMode795: AmrNbDecode4Pulses(params[1], params[0], code); return 2;
    case kAmrNbMode102: AmrNbDecode8Pulses(params, code); return 7;
    default: AmrNbDecode10Pulses(params, code); return 10;
  }
}

int16_t AmrNbDecodePitchGain(const AmrNbTables* tables, int mode, int16_t index) {
  int16_t gain = tables->pitchGainTable[index & 15];
  return mode == kAmrNbMode122 ? static_cast<int16_t>(gain & ~3) : gain;
}

void AmrNbDecodeJointGain(AmrNbGainPredictorState* predictor, const AmrNbTables* tables, int mode,
                          int16_t index, const int16_t* code, bool evenSubframe, int16_t* pitchGain,
                          int16_t* codeGain) {
  int16_t g;
  int16_t energy12;
  int16_t energy;
  if (mode == kAmrNbMode475) {
    // One 4.75 kbit/s entry serves two sub-frames: the even one reads its first pair and the odd
    // one its second, so both calls need the same index.
    const int16_t* row = &tables->gainTable475[index & 255][evenSubframe ? 0 : 2];
    *pitchGain = row[0];
    g = row[1];
    // log2 and 20*log10 of g, not stored in the 4.75 kbit/s table.
    int16_t e;
    int16_t f;
    AmrNbLog2(g, &e, &f);
    // Subtracting 12 makes g = 4096 count as 1.0.
    e = static_cast<int16_t>(e - 12);
    energy12 = AmrNbAdd16(static_cast<int16_t>(AmrNbShr32Round(f, 5)), AmrNbShl16(e, 10));
    int32_t t = AmrNbMpy32By16(e, f, 24660);
    energy = AmrNbRound(AmrNbShl32(t, 13));
  } else {
    const int16_t* row = mode == kAmrNbMode515 || mode == kAmrNbMode590
                             ? tables->jointGainTableLowRates[index & 63]
                             : tables->jointGainTableHighRates[index & 127];
    *pitchGain = row[0];
    g = row[1];
    energy12 = row[2];
    energy = row[3];
  }
  int16_t exp;
  int16_t frac;
  // Prediction comes before the update at the end, because it must rest on earlier sub-frames and
  // not on the energies just decoded.
  AmrNbGainPredict(predictor, mode, code, &exp, &frac, nullptr, nullptr);
  // Exponent 14 makes a full-precision 16-bit mantissa out of the fraction alone; the integer part
  // exp comes in through the later shift, which is zero for exp = 10.
  int16_t g0 = AmrNbWrap16(AmrNbPow2(14, frac));
  *codeGain =
      static_cast<int16_t>(AmrNbShr32(AmrNbMult32(g, g0), static_cast<int16_t>(10 - exp)) >> 16);
  AmrNbGainPredictUpdate(predictor, energy12, energy);
}

void AmrNbDecodeCodeGain(AmrNbGainPredictorState* predictor, const AmrNbTables* tables, int mode,
                         int16_t index, const int16_t* code, int16_t* codeGain) {
  int16_t exp;
  int16_t frac;
  AmrNbGainPredict(predictor, mode, code, &exp, &frac, nullptr, nullptr);
  const int16_t* row = tables->codeGainTable[index & 31];
  // At 12.2 kbit/s the whole predicted gain is formed first and scaled up with saturating shifts,
  // so large gains stop at 32767.
  if (mode == kAmrNbMode122) {
    int16_t g0 = AmrNbShl16(AmrNbWrap16(AmrNbPow2(exp, frac)), 4);
    *codeGain = AmrNbShl16(AmrNbMult16(g0, row[0]), 1);
  } else {
    // The shift is 9 - exp where the joint gain uses 10 - exp, so the same table number stands for
    // twice the gain here.
    int16_t g0 = AmrNbWrap16(AmrNbPow2(14, frac));
    *codeGain = static_cast<int16_t>(
        AmrNbShr32(AmrNbMult32(row[0], g0), static_cast<int16_t>(9 - exp)) >> 16);
  }
  AmrNbGainPredictUpdate(predictor, row[1], row[2]);
}
