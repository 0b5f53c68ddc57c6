// AMR-WB wideband speech codec: frame interface, encoder and decoder. One frame is
// 320 samples (20 ms at 16 kHz) of 16-bit linear PCM. A frame on the wire
// is byte 0 = frame type (bits 7..4), quality bit (bit 3), then the frame
// bits most significant first; the octet-aligned payload puts the frame
// type in bits 6..3 and the quality bit in bit 2 of its header byte and
// starts the frame bits at the second byte. The arithmetic is in
// amrwb_math.h, the constant tables in amrwb_tables.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "amrwb_dec_state.h"
#include "amrwb_math.h"

constexpr int kAmrWbMaxParams = 56;      // parameters of the largest mode (23.85 kbit/s)
constexpr int kAmrWbMaxFrameBytes = 61;  // frame bytes of the largest mode
constexpr int kAmrWbModeSid = 10;        // internal mode of a comfort-noise frame
constexpr int kAmrWbFrameTypeSid = 9;    // its frame type
constexpr int kAmrWbSpeechLost = 14;     // frame type: speech lost (received only)
constexpr int kAmrWbNoData = 15;         // frame type: no data

// Transmit types of the frame-type scheduler.
enum AmrWbTxType : int16_t {
  kAmrWbTxSpeech = 0,
  kAmrWbTxSidFirst = 1,
  kAmrWbTxSidUpdate = 2,
  kAmrWbTxNoData = 3,
};

struct AmrWbTxTypeState {
  int16_t framesToSidUpdate;
  int16_t prevTxType;
};

struct AmrWbRxHomingState {
  int16_t prevWasHoming;
  int16_t prevMode;
};

// One decoding stream: the frame decoder and its homing record.
struct AmrWbDecoder {
  AmrWbDecoderState* state;
  AmrWbRxHomingState homing;
};

// One encoding stream: the frame encoder (with its VAD and DTX states) and
// its comfort-noise schedule.
struct AmrWbEncoderState;
struct AmrWbEncoder {
  AmrWbEncoderState* state;
  AmrWbTxTypeState txType;
};

// Results of AmrWbDecodePayload.
enum AmrWbPayloadStatus : int {
  kAmrWbPayloadDecoded = 0,   // 320 samples written
  kAmrWbPayloadTooLong = -1,  // refused: longer than its frame type allows; nothing written
};

// ---- Frame format -------------------------------------------------------------

int AmrWbParamCount(int mode);               // parameters of mode 0..8 and of the SID (10)
int AmrWbParamWidth(int mode, int index);    // bits of parameter index of mode 0..8 or 10
int AmrWbFrameBits(int frameType);           // frame bits of frame type 0..15 (40 for a SID)
int AmrWbFrameBytes(int frameType);          // packed frame size of frame type / mode 0..15
const int16_t* AmrWbBitOrder(int mode);      // (parameter, weight) per frame bit of mode 0..8
const int16_t* AmrWbHomingParams(int mode);  // decoder homing frame of mode 0..8

// ---- Send side ----------------------------------------------------------------

void AmrWbTxTypeReset(AmrWbTxTypeState* st);
// Turns the encoder's frame mode into a transmit type: SID first after
// speech, SID update every eighth comfort-noise frame, no data (frameMode
// becomes 15) in between. Returns the transmit type.
AmrWbTxType AmrWbTxTypeSchedule(AmrWbTxTypeState* st, int16_t* frameMode);
bool AmrWbEncoderHomingTest(const int16_t* samples);    // 320 samples of 0x0008
void AmrWbCopyHomingParams(int mode, int16_t* params);  // the mode's decoder homing frame
// Writes the frame of frameMode (0..8 speech, 10 SID, 15 no data) into at
// least 61 bytes; mode is the speech mode a SID announces. Returns its size.
int AmrWbPackFrame(int frameMode, const int16_t* params, uint8_t* frame, AmrWbTxType txType,
                   int mode);
// The same frame as an octet-aligned payload (header byte, then the frame
// bits from the second byte), in at least 61 bytes. Returns its size.
int AmrWbPackPayload(int frameMode, const int16_t* params, uint8_t* payload, AmrWbTxType txType,
                     int mode);

int AMRWB_Encoder_Initialize(AmrWbEncoder* encoder);  // 0, or -1 when memory ran out
void AMRWB_Encoder_Finalize(AmrWbEncoder* encoder);
// Encodes 320 samples at mode 0..8 (DTX when dtx is set) into an
// octet-aligned payload of at least 61 bytes; the samples are not changed.
// Returns the payload length, or -1 for a mode outside 0..8 (nothing
// changed).
int AmrWbEncodePayload(AmrWbEncoder* encoder, int mode, const int16_t* samples, uint8_t* payload,
                       bool dtx);

// ---- Receive side -------------------------------------------------------------

// Reads a frame of length bytes into 56 parameters. Returns the mode (0..8,
// 10 for a SID, else the frame type); a frame shorter than its type needs
// is a lost speech frame or a bad SID, and nothing past length is read.
int AmrWbUnpackFrame(const uint8_t* frame, size_t length, int16_t* params, int16_t* receiveType,
                     int16_t* sidMode, int16_t* quality);
bool AmrWbDecoderHomingTest(const int16_t* params,
                            int mode);  // whole frame (mode 8: not the high-band gains)
bool AmrWbDecoderHomingTestFirst(const int16_t* params,
                                 int mode);  // up to the end of the first subframe
void AmrWbRxHomingReset(AmrWbRxHomingState* st);

// ---- Decoder ------------------------------------------------------------------

int AmrWbDecoderCreate(AmrWbDecoderState** st);    // 0, or -1 with *st empty when memory ran out
void AmrWbDecoderDestroy(AmrWbDecoderState** st);  // frees the state and its DTX sub-state
void AmrWbDecoderReset(AmrWbDecoderState* st, bool full);
// Decodes one parameter vector of mode 0..8 (for comfort-noise frames the
// mode the SID announced) into 320 samples.
void AmrWbDecodeFrame(int mode, const int16_t* params, int16_t* pcm, AmrWbDecoderState* st,
                      int receiveType);

int AMRWB_Decoder_Initialize(AmrWbDecoder* decoder);  // 0, or -1 when memory ran out
void AMRWB_Decoder_Finalize(AmrWbDecoder* decoder);
// Decodes one frame of length bytes (frame format above) into 320 samples,
// with the homing rules; the frame's bytes are not changed.
void AMRWB_Decoder_Decode(AmrWbDecoder* decoder, const uint8_t* frame, size_t length, int16_t* pcm);
// Decodes one octet-aligned payload of its real length into 320 samples.
AmrWbPayloadStatus AmrWbDecodePayload(AmrWbDecoder* decoder, const uint8_t* payload, size_t length,
                                      int16_t* pcm);
