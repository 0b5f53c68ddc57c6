// iLBC speech codec (RFC 3951) in its 20 ms mode, in float32: 160 samples
// of 8 kHz audio <-> one 38-byte payload (15.2 kbit/s). Every frame is coded
// without reference to the previous frame's excitation, so a lost frame
// costs only itself; the decoder conceals it from the frame before.
#pragma once
#include <cstddef>
#include <cstdint>

enum {
  ILBC_FRAME_SAMPLES = 160,
  ILBC_PAYLOAD_BYTES = 38,
  ILBC_ORDER = 10,
};

// Results of IlbcDecodeFrame.
enum {
  ILBC_DECODED = 0,
  ILBC_CONCEALED = 1,  // payload of another length, a bad start position or the empty-frame flag
};

// The payload's bit allocation, one row per parameter kind (private).
struct IlbcBitAllocationRow;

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
  int32_t lastPitchLag;        // from the enhancer, for the next concealment
  int32_t concealLag;          // lag of the last concealed frame
  int32_t lossRun;             // concealed frames in a row
  int32_t prevLost;            // the previous frame was concealed (concealment's view)
  int32_t enhancerAfterLoss;   // the previous frame was concealed (enhancer's view)
  float concealLpc[ILBC_ORDER + 1];
  float concealResidual[240];  // excitation of the previous frame (first 160)
  float concealPeriodicity;
  uint32_t noiseSeed;
  float prevSynthesisCoefs[6 * (ILBC_ORDER + 1)];
  float outputHpMemory[4];
  int32_t enhancerOn;
  float enhancerBuffer[640];   // excitation history, eight blocks of 80
  float enhancerPeriods[8];    // pitch period of each block
};

// Allocates a state with its initial values; null when memory runs out.
IlbcEncoderState* IlbcEncoderCreate();
IlbcDecoderState* IlbcDecoderCreate();
// Release a state (null is ignored).
void IlbcEncoderDestroy(IlbcEncoderState* state);
void IlbcDecoderDestroy(IlbcDecoderState* state);

// Encodes 160 samples (on the scale of 16-bit PCM) into 38 bytes.
void IlbcEncodeFrame(IlbcEncoderState* state, const float samples[ILBC_FRAME_SAMPLES],
                     uint8_t payload[ILBC_PAYLOAD_BYTES]);
// Decodes a received payload of its real length into 160 samples, always
// written: a 38-byte payload that passes its checks is decoded, anything
// else is concealed. Nothing past the payload is read.
int IlbcDecodeFrame(IlbcDecoderState* state, float output[ILBC_FRAME_SAMPLES], const uint8_t* payload,
                    size_t length);

// Float samples to 16-bit PCM: saturated at both ends, truncated toward
// zero, NaN gives 0.
void IlbcToPcm(const float* samples, size_t count, int16_t* pcm);
