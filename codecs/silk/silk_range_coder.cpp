// SILK range coder: symbol encoding with carry propagation, decoding with a
// table search from a start index, renormalisation byte by byte, stream
// termination and the decoder's end check.
#include "silk_range_coder.h"

#include <cstring>

#include "silk_math.h"

namespace {

// Adds one to the bytes already written, rippling through 0xFF bytes; a
// carry with no byte before it has nowhere to go and is dropped.
void PropagateCarry(SilkRangeCoderState* state) {
  for (int32_t i = state->position - 1; i >= 0; --i) {
    // A byte that wraps to 0 passes the carry on: 12 FF FF in hex becomes 13 00 00.
    if (++state->buffer[i] != 0) return;
  }
}

}  // namespace

void SilkRangeEncoderStart(SilkRangeCoderState* state) {
  state->length = kSilkMaxPayloadBytes;
  state->position = 0;
  state->base = 0;
  // The range stays within 16 bits, so its product with a 16-bit table entry fits 32 bits.
  state->range = 0xFFFF;
  state->error = 0;
}

// Narrows the interval to the symbol's share of the table, then sends out the top bytes of base
// until range is back in 16-bit form. Does nothing once an error is set.
void SilkRangeEncodeSymbol(SilkRangeCoderState* state, int symbol, const uint16_t* cdf) {
  if (state->error != 0) return;
  const uint32_t low = cdf[symbol];
  const uint32_t high = cdf[symbol + 1];
  uint32_t base = state->base + state->range * low;
  const uint32_t width = state->range * (high - low);
  // An unsigned sum smaller than before has wrapped, so the lost bit belongs to the bytes already
  // written.
  if (base < state->base) PropagateCarry(state);
  int bytes = 0;
  uint32_t range = width;
  // The width decides how many bytes leave: 0x123456 is below 2^24, so one byte goes out and range
  // becomes 0x1234.
  if (width >= (1u << 24)) {
    range = width >> 16;
  } else if (width >= (1u << 16)) {
    range = width >> 8;
    bytes = 1;
  } else {
    bytes = 2;
  }
  int32_t position = state->position;
  for (int i = 0; i < bytes; ++i) {
    // On a full buffer base, range and position keep their old values; only complete symbols are
    // committed below.
    if (position >= state->length) {
      state->error = kSilkRangeEncoderFull;
      return;
    }
    state->buffer[position++] = static_cast<uint8_t>(base >> 24);
    base <<= 8;
  }
  state->base = base;
  state->range = range;
  state->position = position;
}

int32_t SilkRangeCoderGetLength(const SilkRangeCoderState* state, int32_t* bits) {
  // The narrower the range, the more bits of base are needed. The start state, position 0 and
  // range 0xFFFF, counts 2 bits and so one byte.
  const int32_t nBits = 8 * state->position + SilkLeadingZeros32(state->range - 1) - 14;
  if (bits != nullptr) *bits = nBits;
  return (nBits + 7) >> 3;
}

void SilkRangeEncoderWrapUp(SilkRangeCoderState* state) {
  // Keeping 24 bits in a 32-bit word leaves bit 24 free to show a carry from the rounding below.
  uint32_t b24 = state->base >> 8;
  int32_t nBits = 0;
  const int32_t nBytes = SilkRangeCoderGetLength(state, &nBits);
  const int32_t bitsToStore = nBits - 8 * state->position;
  // Adds one unit of the last kept bit, then clears everything under it, to reach a short value
  // inside the interval. With 2 bits, 0x123456 becomes 0x523456 and then 0x400000.
  b24 += (1u << 23) >> (bitsToStore - 1);
  b24 &= 0xFFFFFFFFu << (24 - bitsToStore);
  if ((b24 & (1u << 24)) != 0) PropagateCarry(state);
  if (state->position < state->length) {
    state->buffer[state->position++] = static_cast<uint8_t>(b24 >> 16);
    if (bitsToStore > 8 && state->position < state->length)
      state->buffer[state->position++] = static_cast<uint8_t>(b24 >> 8);
  }
  // Unused low bits of the last byte are set to ones, the pattern SilkRangeDecoderCheckEnd tests
  // for.
  if ((nBits & 7) != 0 && nBytes - 1 < state->length)
    state->buffer[nBytes - 1] |= static_cast<uint8_t>(0xFF >> (nBits & 7));
}

void SilkRangeDecoderInit(SilkRangeCoderState* state, const uint8_t* payload, size_t length) {
  if (length > static_cast<size_t>(kSilkMaxPayloadBytes)) {
    state->error = kSilkRangePayloadTooLarge;
    return;
  }
  // Clears what an earlier payload left, so reads past a shorter one find zeros.
  std::memset(state->buffer, 0, sizeof state->buffer);
  if (length > 0) std::memcpy(state->buffer, payload, length);
  state->length = static_cast<int32_t>(length);
  state->position = 0;
  // Four bytes are loaded up front, so position starts at 0 and counts only bytes shifted in
  // later, in step with the encoder's count of bytes written.
  state->base = (static_cast<uint32_t>(state->buffer[0]) << 24) | (state->buffer[1] << 16) |
                (state->buffer[2] << 8) | state->buffer[3];
  state->range = 0xFFFF;
  state->error = 0;
}

namespace {

// Shifts in the next payload byte, or zero bits once the payload is used up.
uint32_t ShiftIn(SilkRangeCoderState* state, uint32_t base) {
  base <<= 8;
  // For a payload of 1024 the highest index is 1027, the last byte of the buffer; position never
  // passes length.
  if (state->position < state->length) base |= state->buffer[4 + state->position++];
  return base;
}

}  // namespace

// Looks for k with range * cdf[k] <= base < range * cdf[k + 1], going down or up from startIndex.
// The start only affects speed, so it should sit near the likely symbols.
int SilkRangeDecodeSymbol(SilkRangeCoderState* state, const uint16_t* cdf, int startIndex) {
  if (state->error != 0) return 0;
  const uint32_t range = state->range;
  uint32_t base = state->base;
  int k = startIndex;
  uint32_t high = cdf[k];
  uint32_t low = 0;
  if (range * high > base) {
    for (;;) {
      low = cdf[--k];
      if (range * low <= base) break;
      high = low;
      if (high == 0) {
        state->error = kSilkRangeCdfOutOfRange;
        return 0;
      }
    }
  } else {
    for (;;) {
      low = high;
      high = cdf[++k];
      if (range * high > base) {
        // k has already moved to the upper bound, while the symbol is the index of the lower one.
        --k;
        break;
      }
      // 0xFFFF closes the table, so the search must stop before reading beyond it.
      if (high == 0xFFFF) {
        state->error = kSilkRangeCdfOutOfRange;
        return 0;
      }
    }
  }
  base -= range * low;
  const uint32_t width = range * (high - low);
  uint32_t newRange = width;
  const int32_t position = state->position;
  if (width >= (1u << 24)) {
    newRange = width >> 16;
  } else if (width >= (1u << 16)) {
    newRange = width >> 8;
    if ((base >> 24) != 0) {
      state->error = kSilkRangeBaseOverflow;
      return 0;
    }
    base = ShiftIn(state, base);
  } else {
    if ((base >> 16) != 0) {
      state->error = kSilkRangeBaseOverflow;
      return 0;
    }
    base = ShiftIn(state, base);
    base = ShiftIn(state, base);
  }
  if (newRange == 0) {
    // Gives back the bytes taken by ShiftIn; base and range have not been stored yet.
    state->position = position;
    state->error = kSilkRangeZeroWidth;
    return 0;
  }
  state->base = base;
  state->range = newRange;
  return k;
}

void SilkRangeDecoderCheckEnd(SilkRangeCoderState* state) {
  int32_t nBits = 0;
  const int32_t nBytes = SilkRangeCoderGetLength(state, &nBits);
  // The symbols took more bytes than the payload had, so zeros past the end were decoded.
  if (nBytes - 1 >= state->length) {
    state->error = kSilkRangeEndCheck;
  } else if ((nBits & 7) != 0) {
    // Covers the padding bits: 13 bits used leave 3 in the second byte, mask 0x07. A full last
    // byte has no padding to test.
    const uint8_t mask = static_cast<uint8_t>(0xFF >> (nBits & 7));
    if ((state->buffer[nBytes - 1] & mask) != mask) state->error = kSilkRangeEndCheck;
  }
}
