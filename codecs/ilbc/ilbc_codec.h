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

// One direction's history (ilbc_private.h).
struct IlbcEncoderState;
struct IlbcDecoderState;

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
int IlbcDecodeFrame(IlbcDecoderState* state, float output[ILBC_FRAME_SAMPLES],
                    const uint8_t* payload, size_t length);

// Float samples to 16-bit PCM: saturated at both ends, truncated toward
// zero, NaN gives 0.
void IlbcToPcm(const float* samples, size_t count, int16_t* pcm);
