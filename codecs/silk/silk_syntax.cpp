// The order of the coded elements of a SILK frame and the table each one is
// coded with; one table list serves both directions.
#include "silk_syntax.h"

#include "silk_pulses.h"

// Fixes the stream order of a frame's elements and picks the probability table for each from those
// already coded. SilkEncodeParameters and SilkDecodeFrameIndices share the CodeGainsToScaling
// walk, which keeps both directions in step, while type, seed, pulses and flags are coded around
// it. Later tables depend on earlier values, so no element can be moved without breaking decoding.
// The rate is sent on a packet's first frame and must be remembered by the caller for the rest.
int SilkRateKhz(int rateIndex) {
  static const int kRates[4] = {8, 12, 16, 24};
  return kRates[rateIndex];
}

const SilkNlsfCodebook& SilkNlsfCodebookFor(int rateKhz, int signalType) {
  return rateKhz == 8 ? kSilkNlsfCodebooks10[signalType] : kSilkNlsfCodebooks16[signalType];
}

namespace {

// The mask keeps the previous symbol within the table's four rows.
const uint16_t* TypeCdf(bool firstFrame, int32_t prevTypeSymbol) {
  return firstFrame ? kSilkTypeCdfFirst : kSilkTypeCdf[prevTypeSymbol & 3];
}

const uint16_t* ContourCdf(int rateKhz, int* start) {
  *start = rateKhz == 8 ? kSilkContourStart8 : kSilkContourStart;
  return rateKhz == 8 ? kSilkContourCdf8 : kSilkContourCdf;
}

// The walk over the elements after the type symbol and before the pulses,
// the same in both directions: code(value, cdf, start) writes or reads one.
template <typename Code>
void CodeGainsToScaling(SilkFrameIndices* f, bool firstFrame, int rateKhz, Code code) {
  // The type symbol must already be in f, as it selects the gain and NLSF tables here.
  const int signalType = SilkSignalType(*f);
  if (firstFrame) {
    code(&f->gainIndex[0], kSilkGainCdf[signalType], kSilkGainStart);
  } else {
    code(&f->gainIndex[0], kSilkDeltaGainCdf, kSilkDeltaGainStart);
  }
  for (int k = 1; k < kSilkSubframes; ++k)
    code(&f->gainIndex[k], kSilkDeltaGainCdf, kSilkDeltaGainStart);
  const SilkNlsfCodebook& book = SilkNlsfCodebookFor(rateKhz, signalType);
  for (int s = 0; s < book.stages; ++s) code(&f->nlsfIndex[s], book.cdf[s], book.startIndex[s]);
  code(&f->nlsfInterp, kSilkInterpCdf, kSilkInterpStart);
  // An unvoiced frame ends the walk here, so decoding leaves the lag, contour and LTP fields of f
  // as they were.
  if (signalType != 0) return;
  const SilkPitchLagTable lag = SilkPitchLagTableFor(rateKhz);
  code(&f->lagIndex, lag.cdf, lag.startIndex);
  int contourStart = 0;
  const uint16_t* contour = ContourCdf(rateKhz, &contourStart);
  code(&f->contourIndex, contour, contourStart);
  code(&f->periodicityIndex, kSilkPeriodicityCdf, kSilkPeriodicityStart);
  // When decoding, periodicityIndex was filled in just above, so this lookup cannot move any
  // earlier.
  const SilkLtpCodebook& ltp = kSilkLtpCodebooks[f->periodicityIndex];
  for (int k = 0; k < kSilkSubframes; ++k) code(&f->ltpIndex[k], ltp.cdf, ltp.startIndex);
  code(&f->ltpScaleIndex, kSilkLtpScaleCdf, kSilkLtpScaleStart);
}

}  // namespace

void SilkEncodeParameters(SilkRangeCoderState* rc, const SilkFrameIndices& f, const int8_t* pulses,
                          bool firstFrame, int32_t* prevTypeSymbol) {
  // rateIndex must be valid on later frames too: it is not written then, but still selects tables
  // and the pulse count, 320 at 16 kHz.
  const int rateKhz = SilkRateKhz(f.rateIndex & 3);
  if (firstFrame) SilkRangeEncodeSymbol(rc, f.rateIndex & 3, kSilkRateCdf);
  SilkRangeEncodeSymbol(rc, f.typeSymbol, TypeCdf(firstFrame, *prevTypeSymbol));
  *prevTypeSymbol = f.typeSymbol;
  // The shared walk takes mutable pointers, so it is given a copy; the encoding callback reads the
  // values and ignores the start index.
  SilkFrameIndices copy = f;
  CodeGainsToScaling(&copy, firstFrame, rateKhz, [rc](int32_t* value, const uint16_t* cdf, int) {
    SilkRangeEncodeSymbol(rc, *value, cdf);
  });
  SilkRangeEncodeSymbol(rc, f.seed, kSilkSeedCdf);
  SilkEncodePulses(rc, SilkSignalType(f), SilkQuantOffsetType(f), pulses, 20 * rateKhz);
  SilkRangeEncodeSymbol(rc, f.vadFlag, kSilkVadCdf);
}

void SilkEncodeTermination(SilkRangeCoderState* rc, int termination) {
  SilkRangeEncodeSymbol(rc, termination, kSilkTerminationCdf);
}

int SilkDecodeRateIndex(SilkRangeCoderState* rc) {
  const int index = SilkRangeDecodeSymbol(rc, kSilkRateCdf, kSilkRateStart);
  // Callers must check for -1 before passing the result to SilkRateKhz, which does not check its
  // index.
  if (index > 3) {
    rc->error = kSilkRangeBadRate;
    return -1;
  }
  return index;
}

// Unlike the encoder, this takes the previous type by value, so the caller carries f->typeSymbol
// to the next frame. f->rateIndex is not set here.
int SilkDecodeFrameIndices(SilkRangeCoderState* rc, SilkFrameIndices* f, int32_t* pulses,
                           bool firstFrame, int32_t prevTypeSymbol, int rateKhz) {
  f->typeSymbol = SilkRangeDecodeSymbol(rc, TypeCdf(firstFrame, prevTypeSymbol), kSilkTypeStart);
  CodeGainsToScaling(f, firstFrame, rateKhz, [rc](int32_t* value, const uint16_t* cdf, int start) {
    *value = SilkRangeDecodeSymbol(rc, cdf, start);
  });
  f->seed = SilkRangeDecodeSymbol(rc, kSilkSeedCdf, kSilkSeedStart);
  const int rateLevel =
      SilkDecodePulses(rc, SilkSignalType(*f), SilkQuantOffsetType(*f), pulses, 20 * rateKhz);
  f->vadFlag = SilkRangeDecodeSymbol(rc, kSilkVadCdf, kSilkVadStart);
  f->termination = SilkRangeDecodeSymbol(rc, kSilkTerminationCdf, kSilkTerminationStart);
  return rateLevel;
}
