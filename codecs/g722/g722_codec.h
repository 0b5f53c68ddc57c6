// G.722 wideband codec in its 48 kbit/s mode: 320 samples of 16 kHz 16-bit
// PCM <-> 120 bytes, four 6-bit codes per three bytes, least significant bit
// first. Not the 64 kbit/s RTP "G722" payload: offer it under its own name.
#pragma once
#include <cstddef>
#include <cstdint>

enum {
  G722_FRAME_SAMPLES = 320,
  G722_PAYLOAD_BYTES = 120,
  G722_DECODE_REFUSED = -1,  // payload too long: silence, state untouched
};

// ADPCM state of one sub-band.
struct G722Band {
  int32_t signalEstimate;
  int32_t poleEstimate;
  int32_t zeroEstimate;
  int32_t reconHistory[3];
  int32_t poleCoefs[3];
  int32_t poleCoefsNext[3];
  int32_t partialRecon[3];
  int32_t diffHistory[7];
  int32_t zeroCoefs[7];
  int32_t zeroCoefsNext[7];
  int32_t signs[7];
  int32_t logScale;
  int32_t scale;
};

// One direction's stream state; payloads form one continuous stream.
struct G722State {
  int32_t packedCodes;
  int32_t bitsPerCode;
  int32_t qmfHistory[24];
  G722Band band[2];  // lower, upper
  uint32_t rxBitReservoir;
  int32_t rxBitCount;
  uint32_t txBitReservoir;
  int32_t txBitCount;
};

// Allocate a fresh encoder or decoder state; null when memory runs out.
G722State* G722EncoderCreate();
G722State* G722DecoderCreate();
// Releases a state from either create (null is ignored).
void G722Destroy(G722State* state);
// Encodes 320 samples; writes and returns 120 bytes.
int G722Encode(G722State* state, uint8_t payload[G722_PAYLOAD_BYTES],
               const int16_t pcm[G722_FRAME_SAMPLES]);
// Decodes a payload of payloadLen bytes into pcm (room for 320); returns the
// samples written: 318 on the first frame, 320 after (output runs one code
// behind), 320 of silence for a short payload, or G722_DECODE_REFUSED.
int G722Decode(G722State* state, int16_t pcm[G722_FRAME_SAMPLES], const uint8_t* payload,
               size_t payloadLen);
