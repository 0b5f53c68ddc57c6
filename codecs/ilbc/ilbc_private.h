// The codec's internal operations, shared between its files and its tests.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ilbc_codec.h"

enum {
  ILBC_POLY = ILBC_ORDER + 1,  // an LPC polynomial: 1, a1 .. a10
  ILBC_SUBFRAMES = 4,
  ILBC_SUBFRAME = 40,
  ILBC_STATE_SAMPLES = 57,  // the scalar-coded start state
  ILBC_EXTENSION = 23,      // the rest of the two start sub-frames
  ILBC_CB_MEMORY = 147,
  ILBC_STAGES = 3,
};

// Bits of one parameter kind in each protection class.
struct IlbcBitAllocationRow {
  int8_t classBits[5];  // classes 1, 2, 3 and two zero columns
};

// The constants of the 20 ms mode, carried by both states.
struct IlbcModeFields {
  int32_t frameMs;
  int32_t frameSamples;
  int32_t subframeCount;
  int32_t codedSubblockCount;
  int32_t payloadBytes;
  int32_t payloadWords;
  int32_t lsfSetCount;
  int32_t startStateSamples;
  const IlbcBitAllocationRow* bitAllocation;
};

// The encoder's history; created by IlbcEncoderCreate with the initial values.
struct IlbcEncoderState {
  IlbcModeFields mode;
  float analysisMemory[ILBC_ORDER];  // last 10 high-passed samples (LPC inverse filter)
  float prevLsf[ILBC_ORDER];         // unquantised LSF of the previous frame
  float prevQuantLsf[ILBC_ORDER];    // quantised LSF of the previous frame
  float lpcHistory[300];             // 60 samples of look-back and 240 samples
  float inputHpMemory[4];
};

// The decoder's history; created by IlbcDecoderCreate with the initial values.
struct IlbcDecoderState {
  IlbcModeFields mode;
  float synthesisMemory[ILBC_ORDER];
  float prevQuantLsf[ILBC_ORDER];
  int32_t lastPitchLag;       // from the enhancer, for the next concealment
  int32_t concealLag;         // lag of the last concealed frame
  int32_t lossRun;            // concealed frames in a row
  int32_t prevLost;           // the previous frame was concealed (concealment's view)
  int32_t enhancerAfterLoss;  // the previous frame was concealed (enhancer's view)
  float concealLpc[ILBC_ORDER + 1];
  float concealResidual[240];  // excitation of the previous frame (first 160)
  float concealPeriodicity;
  uint32_t noiseSeed;
  float prevSynthesisCoefs[6 * (ILBC_ORDER + 1)];
  float outputHpMemory[4];
  int32_t enhancerOn;
  float enhancerBuffer[640];  // excitation history, eight blocks of 80
  float enhancerPeriods[8];   // pitch period of each block
};

// Every coded value of one frame.
struct IlbcFrameIndices {
  int lsf[3];
  int position;  // 1..3: the start state lies in sub-frames position-1 and position
  int side;      // 1: the 57 samples start at the region's first sample
  int scale;
  int samples[ILBC_STATE_SAMPLES];
  int extensionCb[ILBC_STAGES];
  int extensionGain[ILBC_STAGES];
  int subblockCb[2][ILBC_STAGES];  // by coding position
  int subblockGain[2][ILBC_STAGES];
  int emptyFlag;  // the last payload bit
};

// ---- Frame format (ilbc_frame.cpp) ----
struct IlbcBitCursor {
  uint8_t* byte;
  int position;  // 0..8 in the current byte
};
struct IlbcBitReader {
  const uint8_t* byte;
  int position;
};
void IlbcBitWrite(uint32_t value, int bitCount, IlbcBitCursor* cursor);
uint32_t IlbcBitRead(int bitCount, IlbcBitReader* cursor);
void IlbcPackFrame(const IlbcFrameIndices& indices, uint8_t payload[ILBC_PAYLOAD_BYTES]);
void IlbcUnpackFrame(const uint8_t payload[ILBC_PAYLOAD_BYTES], IlbcFrameIndices* indices);
int IlbcIndexCompact(int index);
int IlbcIndexExpand(int index);
extern const IlbcBitAllocationRow IlbcBitAllocation20[];

// ---- Filters and primitives (ilbc_filters.cpp) ----
void IlbcHighpassInput(const float* in, int count, float* out, float memory[4]);
void IlbcHighpassOutput(const float* in, int count, float* out, float memory[4]);
void IlbcAnalysisFilter(float residual[ILBC_SUBFRAME], const float a[ILBC_POLY],
                        const float in[ILBC_SUBFRAME], float memory[ILBC_ORDER]);
void IlbcSynthesisFilter(const float a[ILBC_POLY], float signal[ILBC_SUBFRAME],
                         float memory[ILBC_ORDER]);
// Both read the 10 samples before their buffer.
void IlbcZeroFilter(float* out, const float a[ILBC_POLY], const float* in, int count);
void IlbcPoleFilter(float* signal, int count, const float a[ILBC_POLY]);
void IlbcPoleZeroFilter(const float* in, const float zeros[ILBC_POLY], const float poles[ILBC_POLY],
                        int count, float* out);
void IlbcDecimate2(const float state[6], float* out, const float* in, int length);
float IlbcCorrCoef(int length, const float* target, const float* regressor);

// ---- LPC and LSF (ilbc_lpc.cpp) ----
void IlbcLpcEncode(IlbcEncoderState* state, const float highpassed[ILBC_FRAME_SAMPLES],
                   int lsfIndices[3], float synthesis[ILBC_SUBFRAMES][ILBC_POLY],
                   float weighting[ILBC_SUBFRAMES][ILBC_POLY]);
void IlbcLevinsonDurbin(const float r[ILBC_POLY], float a[ILBC_POLY]);
void IlbcBandwidthExpand(const float in[ILBC_POLY], float out[ILBC_POLY], float factor);
void IlbcLpcToLsf(const float a[ILBC_POLY], float lsf[ILBC_ORDER]);
void IlbcLsfToLpc(const float lsf[ILBC_ORDER], float a[ILBC_POLY]);
void IlbcLsfDequantize(const int indices[3], float lsf[ILBC_ORDER]);
void IlbcLsfStabilize(float lsf[ILBC_ORDER]);
void IlbcDecoderInterpolateLsf(IlbcDecoderState* state, const float lsf[ILBC_ORDER],
                               float synthesis[ILBC_SUBFRAMES][ILBC_POLY]);

// ---- Start state (ilbc_start_state.cpp) ----
int IlbcStateLocate(const float residual[ILBC_FRAME_SAMPLES]);
int IlbcStateSide(const float residual[ILBC_FRAME_SAMPLES], int position);
int IlbcScalarQuantize(const float* table, int size, float x);
void IlbcStateSearch(const float synthesis[ILBC_POLY], const float* residual,
                     const float weighting[][ILBC_POLY], int side, int* scaleIndex,
                     int sampleIndices[ILBC_STATE_SAMPLES]);
void IlbcStateConstruct(int scaleIndex, const float synthesis[ILBC_POLY],
                        const int sampleIndices[ILBC_STATE_SAMPLES], float out[ILBC_STATE_SAMPLES]);

// ---- Codebook (ilbc_codebook.cpp) ----
void IlbcFilteredCodebook(int length, float* filtered, const float* memory);
void IlbcAugmentedVector(int lag, const float* sequenceEnd, float vec[ILBC_SUBFRAME]);
// The vector of an index, from the memory and its filtered form.
void IlbcSelectVector(float* vec, const float* memory, const float* filtered, int index, int length,
                      int n);
void IlbcCodebookVector(float* vec, const float* memory, int index, int length, int n);
float IlbcGainQuantize(const float* levels, int count, float gain, float scale, int* index);
float IlbcGainDequantize(int index, float scale, const float* levels);
void IlbcCodebookConstruct(const int gainIndices[ILBC_STAGES], float* target,
                           const int cbIndices[ILBC_STAGES], const float* memory, int length,
                           int n);

// ---- Codebook search (ilbc_search.cpp) ----
void IlbcCodebookSearch(int cbIndices[ILBC_STAGES], int gainIndices[ILBC_STAGES],
                        const float* target, const float* memory, int length, int n,
                        const float weighting[ILBC_POLY], int block);

// ---- Excitation (ilbc_residual.cpp) ----
// What the encoder adds to the rebuild: the residual to match and the
// weighting polynomials of the sub-frames.
struct IlbcResidualSearch {
  const float* residual;                // [160]
  const float (*weighting)[ILBC_POLY];  // [4]
};
// Rebuilds the frame's excitation from the indices of position, side and
// every block. With a search, each block's indices are searched first.
void IlbcBuildResidual(const float synthesis[ILBC_SUBFRAMES][ILBC_POLY], IlbcFrameIndices* indices,
                       float excitation[ILBC_FRAME_SAMPLES], const IlbcResidualSearch* search);

// ---- Encoder (ilbc_encoder.cpp) ----
// One frame's indices (before the index compaction) and the excitation the
// decoder will rebuild from them.
void IlbcEncodeIndices(IlbcEncoderState* state, const float samples[ILBC_FRAME_SAMPLES],
                       IlbcFrameIndices* indices, float excitation[ILBC_FRAME_SAMPLES]);

// ---- Decoder (ilbc_decoder.cpp, ilbc_conceal.cpp, ilbc_enhancer.cpp) ----
void IlbcConceal(IlbcDecoderState* state, int lastLag, float residual[ILBC_FRAME_SAMPLES],
                 float lpc[ILBC_POLY]);
void IlbcConcealRecord(IlbcDecoderState* state, const float residual[ILBC_FRAME_SAMPLES],
                       const float lpc[ILBC_POLY]);
void IlbcLagCorrelation(const float* buffer, int lag, int length, float* score, float* gain,
                        float* periodicity);
int IlbcEnhancer(IlbcDecoderState* state, float enhanced[ILBC_FRAME_SAMPLES],
                 const float excitation[ILBC_FRAME_SAMPLES]);
void IlbcUpsample4(float* out, const float* sequence, int length);
void IlbcEnhancerSmooth(const float segments[7][80], float block[80]);
