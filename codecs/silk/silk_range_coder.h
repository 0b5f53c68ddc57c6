// SILK range coder: one symbol coder driven by 16-bit cumulative frequency
// tables (CDFs), shared by every coded element of a SILK payload.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kSilkMaxPayloadBytes = 1024;

// Error codes kept in SilkRangeCoderState::error; the first one sticks.
enum : int32_t {
  kSilkRangeEncoderFull = -1,      // a byte did not fit the buffer
  kSilkRangeCdfOutOfRange = -2,    // the search left the table
  kSilkRangeBaseOverflow = -3,     // renormalising would lose bits of base
  kSilkRangeZeroWidth = -4,        // the interval collapsed
  kSilkRangeEndCheck = -5,         // the last byte's padding is wrong
  kSilkRangePayloadTooShort = -6,  // the frames need more bytes than arrived
  kSilkRangeBadRate = -7,          // sampling-rate symbol above 3
  kSilkRangePayloadTooLarge = -8,  // payload over 1024 bytes
  kSilkRangePulseLayers = -9,      // more pulse LSB layers than a pulse can hold
};

struct SilkRangeCoderState {
  int32_t length;    // decoder: payload bytes; encoder: capacity
  int32_t position;  // encoder: bytes written; decoder: bytes read after the first four
  uint32_t base;
  uint32_t range;
  int32_t error;
  // The payload, then four zero bytes: the decoder reads up to four
  // positions past the end, and finds zeros there.
  uint8_t buffer[kSilkMaxPayloadBytes + 4];
};

void SilkRangeEncoderStart(SilkRangeCoderState* state);
void SilkRangeEncodeSymbol(SilkRangeCoderState* state, int symbol, const uint16_t* cdf);
void SilkRangeEncoderWrapUp(SilkRangeCoderState* state);

void SilkRangeDecoderInit(SilkRangeCoderState* state, const uint8_t* payload, size_t length);
// The symbol, or 0 once the state holds an error.
int SilkRangeDecodeSymbol(SilkRangeCoderState* state, const uint16_t* cdf, int startIndex);
void SilkRangeDecoderCheckEnd(SilkRangeCoderState* state);

// Bytes (and through *bits, bits) the coded symbols take so far.
int32_t SilkRangeCoderGetLength(const SilkRangeCoderState* state, int32_t* bits = nullptr);
