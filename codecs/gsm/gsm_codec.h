// GSM full-rate speech codec (RPE-LTP, 13 kbit/s): 160 samples of 8 kHz
// 16-bit PCM <-> one 33-byte frame (signature nibble 0xD, then 260 bits).
#pragma once
#include <cstddef>
#include <cstdint>

enum {
  GSM_FRAME_SAMPLES = 160,
  GSM_FRAME_BYTES = 33,
};

// Results of GsmDecodeFrame.
enum {
  GSM_DECODE_OK = 0,
  GSM_DECODE_CONCEALED = 1,  // payload too short: silence, state untouched
  GSM_DECODE_REFUSED = -1,   // bad signature or payload too long: silence
};

// One direction's history; an encoder and a decoder each own one.
struct GsmState {
  int16_t residualHistory[280];
  int16_t offsetPrevInput;
  int32_t offsetFilterState;
  int32_t preemphasisPrev;
  int16_t analysisLattice[8];
  int16_t decodedLars[2][8];
  int16_t currentLarSet;
  int16_t synthesisLag;
  int16_t synthesisLattice[9];
  int16_t deemphasisPrev;
};

// Allocates a zeroed state with synthesisLag 40; null when memory runs out.
GsmState* GsmCreate();
// Releases a state from GsmCreate (null is ignored).
void GsmDestroy(GsmState* state);
// Encodes 160 samples into 33 bytes.
void GsmEncodeFrame(GsmState* state, uint8_t frame[GSM_FRAME_BYTES],
                    const int16_t pcm[GSM_FRAME_SAMPLES]);
// Decodes a received payload of frameLen bytes into 160 samples (always written).
int GsmDecodeFrame(GsmState* state, int16_t pcm[GSM_FRAME_SAMPLES], const uint8_t* frame,
                   size_t frameLen);
