// The 38-byte payload: the bit writer and reader, the three protection
// classes, the index compaction of the first coded sub-block, and the
// states' creation with their initial values.
#include <algorithm>
#include <new>

#include "ilbc_private.h"
#include "ilbc_tables.h"

namespace {

// The payload's parameter kinds in writing order, with their widths.
enum ParamKind {
  // The enumerator values are the row numbers of IlbcBitAllocation20, so a kind moved here needs
  // its row moved too. VisitParameters adds the stage number to a group's first kind, so the three
  // stages of a group must stay adjacent.
  kLsf1,
  kLsf2,
  kLsf3,
  kPosition,
  kSide,
  kScale,
  kSample,
  kExtCb1,
  kExtCb2,
  kExtCb3,
  kExtGain1,
  kExtGain2,
  kExtGain3,
  kSub1Cb1,
  kSub1Cb2,
  kSub1Cb3,
  kSub2Cb,
  kSub1Gain1,
  kSub1Gain2,
  kSub1Gain3,
  kSub2Gain1,
  kSub2Gain2,
  kSub2Gain3,
  kParamKinds
};

}  // namespace

// One row per kind (RFC 3951's 20 ms allocation; class totals 48, 64 and
// 191 bits, then the empty-frame flag).
const IlbcBitAllocationRow IlbcBitAllocation20[kParamKinds] = {
    {{6, 0, 0, 0, 0}}, {{7, 0, 0, 0, 0}}, {{7, 0, 0, 0, 0}}, {{2, 0, 0, 0, 0}}, {{1, 0, 0, 0, 0}},
    {{6, 0, 0, 0, 0}}, {{0, 1, 2, 0, 0}}, {{6, 0, 1, 0, 0}}, {{0, 0, 7, 0, 0}}, {{0, 0, 7, 0, 0}},
    {{2, 0, 3, 0, 0}}, {{1, 1, 2, 0, 0}}, {{0, 0, 3, 0, 0}}, {{7, 0, 1, 0, 0}}, {{0, 0, 7, 0, 0}},
    {{0, 0, 7, 0, 0}}, {{0, 0, 8, 0, 0}}, {{1, 2, 2, 0, 0}}, {{1, 1, 2, 0, 0}}, {{0, 0, 3, 0, 0}},
    {{1, 1, 3, 0, 0}}, {{0, 2, 2, 0, 0}}, {{0, 0, 3, 0, 0}},
};

// The value must have no bits above bitCount, or they would be ORed over bits already written.
// With 6 bits used in the byte, the 7-bit value 100 (1100100) puts 11 in the last two places and
// 00100 at the top of the next byte, which becomes 32 with position 5.
void IlbcBitWrite(uint32_t value, int bitCount, IlbcBitCursor* cursor) {
  if (cursor->position == 0) *cursor->byte = 0;
  while (bitCount > 0) {
    // A full byte is left at position 8 and the cursor moves on when more bits come, so filling
    // the last payload byte touches nothing beyond it.
    if (cursor->position == 8) {
      ++cursor->byte;
      *cursor->byte = 0;
      cursor->position = 0;
    }
    const int room = 8 - cursor->position;
    if (bitCount <= room) {
      *cursor->byte = static_cast<uint8_t>(*cursor->byte | (value << (room - bitCount)));
      cursor->position += bitCount;
      return;
    }
    *cursor->byte = static_cast<uint8_t>(*cursor->byte | (value >> (bitCount - room)));
    cursor->position = 8;
    bitCount -= room;
    value &= (1u << bitCount) - 1;
  }
}

uint32_t IlbcBitRead(int bitCount, IlbcBitReader* cursor) {
  uint32_t value = 0;
  while (bitCount > 0) {
    if (cursor->position == 8) {
      ++cursor->byte;
      cursor->position = 0;
    }
    const int room = 8 - cursor->position;
    const uint32_t bits = static_cast<uint32_t>((*cursor->byte << cursor->position) & 0xFF);
    if (bitCount <= room) {
      value += bits >> (8 - bitCount);
      cursor->position += bitCount;
      return value;
    }
    // The byte's bits are placed at their weight in the whole value. Reading 100 back at position
    // 6 gives 192 >> 1 = 96 here, then 32 >> 3 = 4 from the next byte.
    value += bitCount < 8 ? bits >> (8 - bitCount) : bits << (bitCount - 8);
    cursor->position = 8;
    bitCount -= room;
  }
  return value;
}

// Maps 108..171 to 44..107 and 236..255 to 108..127, so these indices fit in 7 bits. An index
// already in 44..107 is passed through and would come back from IlbcIndexExpand as 64 more.
int IlbcIndexCompact(int index) {
  if (index >= 108 && index < 172) return index - 64;
  if (index >= 236) return index - 128;
  return index;
}

int IlbcIndexExpand(int index) {
  if (index >= 44 && index < 108) return index + 64;
  if (index >= 108 && index < 128) return index + 128;
  return index;
}

namespace {

// Calls visit(value, kind) for every parameter in payload order; the
// writer and the reader walk the frame through this one list.
template <typename Indices, typename Visit>
void VisitParameters(Indices& x, Visit visit) {
  visit(x.lsf[0], kLsf1);
  visit(x.lsf[1], kLsf2);
  visit(x.lsf[2], kLsf3);
  visit(x.position, kPosition);
  visit(x.side, kSide);
  visit(x.scale, kScale);
  for (auto& sample : x.samples) visit(sample, kSample);
  for (int s = 0; s < ILBC_STAGES; ++s) visit(x.extensionCb[s], ParamKind(kExtCb1 + s));
  for (int s = 0; s < ILBC_STAGES; ++s) visit(x.extensionGain[s], ParamKind(kExtGain1 + s));
  for (int s = 0; s < ILBC_STAGES; ++s) visit(x.subblockCb[0][s], ParamKind(kSub1Cb1 + s));
  for (int s = 0; s < ILBC_STAGES; ++s) visit(x.subblockCb[1][s], kSub2Cb);
  for (int s = 0; s < ILBC_STAGES; ++s) visit(x.subblockGain[0][s], ParamKind(kSub1Gain1 + s));
  for (int s = 0; s < ILBC_STAGES; ++s) visit(x.subblockGain[1][s], ParamKind(kSub2Gain1 + s));
}

// Width of the classes from k on.
int BitsFrom(ParamKind kind, int k) {
  // For k = 2 the sum reaches classBits[4]; the two zero columns keep it inside the row.
  const int8_t* c = IlbcBitAllocation20[kind].classBits;
  return c[k] + c[k + 1] + c[k + 2];
}

}  // namespace

void IlbcPackFrame(const IlbcFrameIndices& indices, uint8_t payload[ILBC_PAYLOAD_BYTES]) {
  IlbcBitCursor cursor = {payload, 0};
  // Classes form the outer loop, so the class 1 bits of all parameters come before the first bit
  // of class 2.
  for (int k = 0; k < 3; ++k) {
    VisitParameters(indices, [&](const int& value, ParamKind kind) {
      const int bits = IlbcBitAllocation20[kind].classBits[k];
      if (bits == 0) return;
      // The remaining value's top bits are this class's share.
      const uint32_t rest = static_cast<uint32_t>(value) & ((1u << BitsFrom(kind, k)) - 1);
      // With widths 1, 2, 2 the value 22 (10110) is sent as 1, then 01, then 10.
      IlbcBitWrite(rest >> (BitsFrom(kind, k) - bits), bits, &cursor);
    });
  }
  // The classes fill 303 bits; this one completes the 304 bits of 38 bytes.
  IlbcBitWrite(static_cast<uint32_t>(indices.emptyFlag & 1), 1, &cursor);
}

void IlbcUnpackFrame(const uint8_t payload[ILBC_PAYLOAD_BYTES], IlbcFrameIndices* indices) {
  *indices = IlbcFrameIndices{};
  IlbcBitReader cursor = {payload, 0};
  for (int k = 0; k < 3; ++k) {
    VisitParameters(*indices, [&](int& value, ParamKind kind) {
      const int bits = IlbcBitAllocation20[kind].classBits[k];
      if (bits == 0) return;
      // Each class appends its bits below those already read, so the value must start at zero: 22
      // grows as 1, 5, 22.
      value = static_cast<int>((static_cast<uint32_t>(value) << bits) + IlbcBitRead(bits, &cursor));
    });
  }
  indices->emptyFlag = static_cast<int>(IlbcBitRead(1, &cursor));
}

namespace {

const IlbcModeFields kMode20 = {
    20, ILBC_FRAME_SAMPLES, ILBC_SUBFRAMES,      2, ILBC_PAYLOAD_BYTES, ILBC_PAYLOAD_BYTES / 2,
    1,  ILBC_STATE_SAMPLES, IlbcBitAllocation20,
};

}  // namespace

IlbcEncoderState* IlbcEncoderCreate() {
  // The parentheses zero all members, so only nonzero starting values are set below. A failed
  // allocation returns null.
  IlbcEncoderState* s = new (std::nothrow) IlbcEncoderState();
  if (s == nullptr) return nullptr;
  s->mode = kMode20;
  // The first frame has no predecessor, so its interpolation starts from the mean LSF.
  std::copy_n(IlbcLsfMean, ILBC_ORDER, s->prevQuantLsf);
  std::copy_n(IlbcLsfMean, ILBC_ORDER, s->prevLsf);
  return s;
}

IlbcDecoderState* IlbcDecoderCreate() {
  IlbcDecoderState* s = new (std::nothrow) IlbcDecoderState();
  if (s == nullptr) return nullptr;
  s->mode = kMode20;
  std::copy_n(IlbcLsfMean, ILBC_ORDER, s->prevQuantLsf);
  s->lastPitchLag = 20;
  s->concealLag = 120;
  s->concealLpc[0] = 1.0f;
  s->noiseSeed = 777;
  // Six polynomials of 11 coefficients lie end to end; a leading 1 followed by zeros makes each
  // one pass its signal unchanged.
  for (int k = 0; k < 6; ++k) s->prevSynthesisCoefs[k * ILBC_POLY] = 1.0f;
  s->enhancerOn = 1;
  std::fill_n(s->enhancerPeriods, 8, 40.0f);
  return s;
}

void IlbcEncoderDestroy(IlbcEncoderState* state) { delete state; }
void IlbcDecoderDestroy(IlbcDecoderState* state) { delete state; }
