// SILK speech codec: an encoder state that turns 16-bit mono PCM at the
// caller's rate into SILK payloads, and a decoder state that turns SILK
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

struct SilkEncoderState;

// The caller's encoder settings; SilkQueryEncoder reports those in force.
struct SilkEncControl {
  int32_t apiRateHz;          // rate of the caller's samples
  int32_t maxInternalRateHz;  // 8000, 12000, 16000 or 24000
  int32_t packetSamples;      // packet length at apiRateHz: 20 to 100 ms
  int32_t bitRateBps;         // target, used within 5000..100000
  int32_t lossPercent;        // expected packet loss, 0..100
  int32_t complexitySetting;  // 0..2
  int32_t inBandFec;          // 1: send redundant copies of speech frames
  int32_t dtx;                // 1: send nothing during long silence
};

// Results of SilkEncode besides 0.
enum : int {
  kSilkErrorInputLength = -1,  // not whole 10 ms blocks, or more than a packet
  kSilkErrorRate = -2,         // unsupported API or maximum internal rate
  kSilkErrorPacketSize = -3,   // packet not 20..100 ms in 20 ms steps
  kSilkErrorPayloadFull = -4,  // the packet did not fit the caller's buffer: nothing written
  kSilkErrorLoss = -5,         // loss percentage outside 0..100
  kSilkErrorComplexity = -6,   // complexity outside 0..2
  kSilkErrorFec = -7,          // in-band FEC setting outside 0..1
  kSilkErrorDtx = -8,          // DTX setting outside 0..1
  kSilkErrorRangeCoder = -9,   // the packet outgrew the range coder
};

SilkEncoderState* SilkEncoderCreate();  // reset already; null when memory runs out
void SilkEncoderDestroy(SilkEncoderState* state);

int SilkInitEncoder(SilkEncoderState* state, SilkEncControl* control);
int SilkQueryEncoder(const SilkEncoderState* state, SilkEncControl* control);

// Buffers sampleCount samples (whole 10 ms blocks, at most one packet) and
// encodes each frame they complete. *byteCount holds the payload capacity
// on entry and the payload length on return (0 while a packet is still
// open or did not fit; untouched when the settings or the input length are
// refused).
int SilkEncode(SilkEncoderState* state, const SilkEncControl* control, const int16_t* samples,
               int sampleCount, uint8_t* payload, int16_t* byteCount);
