// SILK frame syntax: the coded elements of one frame in stream order, as
// indices, written and read through the range coder.
#pragma once

#include <cstdint>

#include "silk_range_coder.h"
#include "silk_tables.h"

constexpr int kSilkSubframes = 4;
constexpr int kSilkMaxFrameLength = 480;
constexpr int kSilkLtpTaps = 5;

// The elements of one frame. The gain indices are the absolute index of
// subframe 0 on a packet's first frame, delta symbols otherwise.
struct SilkFrameIndices {
  int32_t rateIndex;   // 0..3 for 8, 12, 16, 24 kHz; first frame of a packet only
  int32_t typeSymbol;  // 2 * signalType + quantOffsetType
  int32_t gainIndex[kSilkSubframes];
  int32_t nlsfIndex[kSilkMaxNlsfStages];
  int32_t nlsfInterp;
  int32_t lagIndex;
  int32_t contourIndex;
  int32_t periodicityIndex;
  int32_t ltpIndex[kSilkSubframes];
  int32_t ltpScaleIndex;
  int32_t seed;
  int32_t vadFlag;
  int32_t termination;  // 0 last frame, 1 more frames, 2 and 3 redundancy follows
};

inline int SilkSignalType(const SilkFrameIndices& f) { return f.typeSymbol >> 1; }
inline int SilkQuantOffsetType(const SilkFrameIndices& f) { return f.typeSymbol & 1; }
int SilkRateKhz(int rateIndex);
// The NLSF codebook of a signal type at an internal rate.
const SilkNlsfCodebook& SilkNlsfCodebookFor(int rateKhz, int signalType);

// Elements 1 to 14 (rate on the first frame, ..., pulses, VAD flag), with
// the type table chosen by *prevTypeSymbol, which is updated.
void SilkEncodeParameters(SilkRangeCoderState* rc, const SilkFrameIndices& f, const int8_t* pulses,
                          bool firstFrame, int32_t* prevTypeSymbol);
void SilkEncodeTermination(SilkRangeCoderState* rc, int termination);

// Element 1; -1 (and the range error -7) for a symbol beyond the table.
int SilkDecodeRateIndex(SilkRangeCoderState* rc);
// Elements 2 to 15 at the given internal rate; returns the pulses' rate level.
int SilkDecodeFrameIndices(SilkRangeCoderState* rc, SilkFrameIndices* f, int32_t* pulses,
                           bool firstFrame, int32_t prevTypeSymbol, int rateKhz);
