// SILK speech codec, decoding side: a decoder state that turns SILK
// payloads (one or more 20 ms frames each, range coded, internal rate 8, 12,
// 16 or 24 kHz) into 16-bit mono PCM at the caller's output rate.
#pragma once

#include <cstddef>
#include <cstdint>

struct SilkDecoderState;

// What the caller sets (outputRateHz) and what each decode call reports.
struct SilkDecControl {
  int32_t outputRateHz;    // 8000 to 48000
  int32_t frameSamples;    // output samples per 20 ms frame
  int32_t framesInPacket;  // frames of the last complete payload
  int32_t moreFrames;      // 1 while the payload in hand holds frames not yet decoded
  int32_t fecOffset;       // 0, 1 or 2: packets until a redundant copy arrives
};

// Results of SilkDecode (0 is success).
enum : int {
  kSilkErrorOutputRate = -10,       // output rate outside 8000..48000
  kSilkErrorPayloadTooLarge = -11,  // payload over 1024 bytes: the frame was concealed
  kSilkErrorPayloadCorrupt = -12,   // damaged payload: the frame was concealed
  kSilkErrorNoRoom = -13,           // the output buffer cannot take a frame: nothing written
  kSilkErrorResampler = -1,         // the output resampler could not be set up
};

SilkDecoderState* SilkDecoderCreate();  // null when memory runs out
void SilkDecoderDestroy(SilkDecoderState* state);

// Resets a decoder to its initial state.
int SilkInitDecoder(SilkDecoderState* state);

// Decodes the next frame of the payload (or of the payload begun earlier,
// while control->moreFrames is 1: then payload is not read). *sampleCount
// holds the room of samples on entry, the samples written on return (0 when
// the output rate or the room is refused: then nothing is decoded).
int SilkDecode(SilkDecoderState* state, SilkDecControl* control, const uint8_t* payload,
               size_t payloadBytes, int16_t* samples, int16_t* sampleCount);
