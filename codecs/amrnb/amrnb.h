// AMR-NB narrowband speech codec: frame interface, octet-aligned payload and
// decoder. One frame is 160 samples (20 ms at 8 kHz) of 16-bit linear PCM.
// The arithmetic and the shared signal functions are in amrnb_math.h, the
// constant tables in amrnb_tables.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "amrnb_dec_state.h"
#include "amrnb_math.h"
#include "amrnb_tables.h"

constexpr int kAmrNbMaxParams = 57;           // parameters of the largest mode (12.2 kbit/s)
constexpr int kAmrNbMaxBits = 244;            // speech bits of the largest mode
constexpr int kAmrNbPackedBytes = 34;         // bytes AmrNbPackPayload clears
constexpr int kAmrNbSidBits = 35;             // comfort-noise parameter bits of a SID frame
constexpr int kAmrNbNoData = 15;              // frame type: no data
constexpr int kAmrNbBitAllocationSize = 464;  // 8 rows of 58: count, then widths

// Receive types of a frame handed to the decoder.
enum AmrNbReceiveType : int16_t {
  kAmrNbRxSpeechGood = 0,
  kAmrNbRxSpeechDegraded = 1,
  kAmrNbRxOnset = 2,
  kAmrNbRxSpeechBad = 3,
  kAmrNbRxSidFirst = 4,
  kAmrNbRxSidUpdate = 5,
  kAmrNbRxSidBad = 6,
  kAmrNbRxNoData = 7,
};

// One frame between the caller and the codec: mode (or frame type), transmit
// or receive type, and the parameters (zero beyond the mode's count).
struct AmrNbCodecFrameRecord {
  int16_t mode;
  int16_t type;
  int16_t params[kAmrNbMaxParams];
};

// Results of AmrNbDecodePayload.
enum AmrNbPayloadStatus : int {
  kAmrNbPayloadDecoded = 0,   // 160 samples written
  kAmrNbPayloadTooLong = -1,  // refused: longer than its frame type allows; nothing written
};

// ---- Frame format -------------------------------------------------------------

int AmrNbParamCount(int mode);             // parameters of mode 0..8
int AmrNbParamWidth(int mode, int index);  // bits of parameter index of mode 0..8
int AmrNbFrameBits(int frameType);         // bits that unpacking reads for frame type 0..15
int AmrNbPayloadSize(int frameType);       // header byte plus the bits rounded up to bytes
void AMRNB_BitAllocation_Initialize(int16_t* table);  // fills the 464-entry bit allocation copy
void AmrNbParamsToBits(const int16_t* params, int16_t* bits,
                       int mode);  // parameters to a 244-entry bit array
void AmrNbSortBits(const int16_t* bits, int16_t* sortedBits,
                   int mode);  // parameter order to transmit order
void AmrNbPackPayload(const int16_t* sortedBits, uint8_t* payload,
                      int mode);  // header byte and packed bits
// Reads the frame type from the header and unpacks its bits, one per entry
// (for a SID frame 35 bits, the STI bit and the 3-bit mode indication).
// Returns the frame type, or -1 when length is too short for it (nothing is
// read past payload + length).
int AmrNbUnpackPayload(const uint8_t* payload, size_t length, int16_t* bits);
void AmrNbUnsortBits(const int16_t* sortedBits, int16_t* bits,
                     int mode);  // transmit order to parameter order
void AmrNbBitsToParams(const int16_t* bits, int16_t* params, int mode);  // bit array to parameters
bool AmrNbIsEncoderHomingFrame(const int16_t* speech);                   // 160 samples of 0x0008
// Parameters equal the decoder homing frame of the mode (only up to the end
// of the first sub-frame when firstSubframeOnly).
bool AmrNbIsDecoderHomingFrame(const int16_t* params, int mode, bool firstSubframeOnly);

// ---- Decoder ------------------------------------------------------------------

void AmrNbDecoderInit(AmrNbDecoderState* st, const AmrNbTables* tables);  // stores tables, resets
void AmrNbDecoderReset(AmrNbDecoderState* st);  // every field to its initial value
// Decodes one frame record (mode 0..7; for SID receive types the mode the SID
// announced) into 160 samples, with the homing rules. A speech frame with a
// mode outside 0..7 is concealed as a lost frame of the last mode.
void AmrNbDecodeFrame(const AmrNbCodecFrameRecord* frame, int16_t* speech, AmrNbDecoderState* st,
                      int mode);
// Decodes one octet-aligned payload of its real length into 160 samples. A
// payload shorter than its frame type needs, frame types 9 to 15 and an empty
// payload are concealed as lost frames; a clear quality bit marks the frame bad.
AmrNbPayloadStatus AmrNbDecodePayload(AmrNbDecoderState* st, const uint8_t* payload, size_t length,
                                      int16_t* speech);
