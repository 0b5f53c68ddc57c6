// AMR-WB frame interface: parameter widths, packing and unpacking of the
// frame by the bit-order tables, the homing procedures, the transmit-type
// scheduler and the per-stream decode entry points.
#include <algorithm>
#include <new>

#include "amrwb.h"
#include "amrwb_math.h"
#include "amrwb_tables.h"

namespace {

constexpr int kModes = 9;
constexpr int kSidParams = 7;
constexpr int16_t kHomingSample = 0x0008;
// Counts the header and first subframe, such as 8 + 7 = 15 for mode 2. Mode 8 has 20 such
// parameters but stops at 19, before the high-band gain.
constexpr int kHomingFirstSubframe[kModes] = {9, 14, 15, 15, 15, 19, 19, 19, 19};
constexpr int kHighBandGainParams[4] = {19, 31, 43, 55};

// Bits without any header. The SID entries are 35 parameter bits, one update flag and four mode
// bits.
constexpr int kFrameBits[16] = {132, 177, 253, 285, 317, 365, 397, 461, 477, 40, 40};
// Frame bits plus the 5-bit header, rounded up to bytes: mode 2 needs (253 + 5) / 8, so 33.
constexpr int kFrameBytes[16] = {18, 23, 33, 37, 41, 47, 51, 59, 61, 6, 6, 0, 0, 0, 1, 1};
constexpr int kParamCounts[kModes] = {18, 32, 36, 36, 36, 52, 52, 52, 56};
constexpr int16_t kSidWidths[kSidParams] = {6, 6, 6, 5, 5, 6, 1};

const int16_t* const kBitOrders[kModes] = {
    kAmrWbBitOrderMode0, kAmrWbBitOrderMode1, kAmrWbBitOrderMode2,
    kAmrWbBitOrderMode3, kAmrWbBitOrderMode4, kAmrWbBitOrderMode5,
    kAmrWbBitOrderMode6, kAmrWbBitOrderMode7, kAmrWbBitOrderMode8,
};
const int16_t* const kHomingFrames[kModes] = {
    kAmrWbHomingFrameMode0, kAmrWbHomingFrameMode1, kAmrWbHomingFrameMode2,
    kAmrWbHomingFrameMode3, kAmrWbHomingFrameMode4, kAmrWbHomingFrameMode5,
    kAmrWbHomingFrameMode6, kAmrWbHomingFrameMode7, kAmrWbHomingFrameMode8,
};

// Codebook index widths of one subframe per mode (0 ends the list).
constexpr int16_t kCodeWidths[kModes][9] = {
    {12},
    {5, 5, 5, 5},
    {9, 9, 9, 9},
    {13, 13, 9, 9},
    {13, 13, 13, 13},
    {2, 2, 2, 2, 14, 14, 14, 14},
    {10, 10, 2, 2, 10, 10, 14, 14},
    {11, 11, 11, 11, 11, 11, 11, 11},
    {11, 11, 11, 11, 11, 11, 11, 11},
};

// The index must be valid for the mode, as AmrWbParamWidth ensures. Each of the four subframes
// lists the pitch lag, the filter flag from mode 2 up, the codebook indices, the gain and, in mode
// 8, the high-band gain.
int SpeechParamWidth(int mode, int index) {
  constexpr int16_t kIsf36[6] = {1, 8, 8, 7, 7, 6};
  constexpr int16_t kIsf46[8] = {1, 8, 8, 6, 7, 7, 5, 5};
  const int header = mode == 0 ? 6 : 8;
  if (index < header) return mode == 0 ? kIsf36[index] : kIsf46[index];
  const int perSubframe = (kParamCounts[mode] - header) / 4;
  const int subframe = (index - header) / perSubframe;
  int field = (index - header) % perSubframe;
  // These subframes carry the wider lag field; the others use three bits less. In mode 0 that is
  // subframe 0 alone.
  const bool absolute = subframe == 0 || (mode > 0 && subframe == 2);
  if (field == 0) return mode <= 1 ? (absolute ? 8 : 5) : (absolute ? 9 : 6);
  // The decrement also happens when the test fails, which takes the flag out of the numbering so
  // that field - 1 indexes the codes. In mode 2, index 10 is field 2, becomes 1 and reads the
  // first width, 9.
  if (mode >= 2 && field-- == 1) return 1;  // LTP filter flag
  int codes = 0;
  while (codes < 8 && kCodeWidths[mode][codes] != 0) ++codes;
  if (field - 1 < codes) return kCodeWidths[mode][field - 1];
  return field - 1 == codes ? (mode <= 1 ? 6 : 7) : 4;  // gain, then the high-band gain
}

// Reads frame bits most significant first from a byte string of known length.
struct BitReader {
  // Next and Read don't check the length, so the caller must make sure that enough bits are there.
  const uint8_t* bytes;
  size_t bitPosition;
  int Next() { return (bytes[bitPosition / 8] >> (7 - bitPosition % 8)) & 1; }
  int Read(int bits) {
    int value = 0;
    for (int i = 0; i < bits; ++i, ++bitPosition) value = (value << 1) | Next();
    return value;
  }
};

// Only sets bits, so the buffer must be zeroed beforehand.
void WriteBit(uint8_t* frame, int position, int bit) {
  if (bit != 0) frame[position / 8] |= static_cast<uint8_t>(0x80 >> (position % 8));
}

void WriteBits(uint8_t* frame, int* position, int value, int bits) {
  for (int i = bits - 1; i >= 0; --i) WriteBit(frame, (*position)++, (value >> i) & 1);
}

// Unpacks the frame bits that start at bit firstBit of bytes, for a frame
// type and quality already read from the header. Returns the mode.
int UnpackBits(const uint8_t* bytes, size_t length, size_t firstBit, int frameType, int quality,
               int16_t* params, int16_t* receiveType, int16_t* sidMode) {
  // Speech parameters are built by adding bit weights, so they must start at zero. They also stay
  // zero if the frame is cut short or has no bits.
  std::fill_n(params, kAmrWbMaxParams, 0);
  *sidMode = 0;
  const bool sid = frameType == kAmrWbFrameTypeSid || frameType == kAmrWbModeSid;
  const size_t bitsNeeded = firstBit + static_cast<size_t>(kFrameBits[frameType]);
  // Nothing is read unless the whole frame is present; a short speech frame becomes lost and a
  // short SID bad.
  const bool complete = length * 8 >= bitsNeeded;
  BitReader reader{bytes, firstBit};
  int mode = frameType;
  if (frameType < kModes && complete) {
    // The table holds pairs of parameter index and bit weight, in transmission order.
    const int16_t* order = kBitOrders[frameType];
    for (int k = 0; k < kFrameBits[frameType]; ++k)
      if (reader.Read(1) != 0)
        params[order[2 * k]] = static_cast<int16_t>(params[order[2 * k]] + order[2 * k + 1]);
    *receiveType = kAmrWbRxSpeechGood;
  } else if (sid && complete) {
    for (int i = 0; i < kSidParams; ++i)
      params[i] = static_cast<int16_t>(reader.Read(kSidWidths[i]));
    *receiveType = reader.Read(1) != 0 ? kAmrWbRxSidUpdate : kAmrWbRxSidFirst;
    *sidMode = static_cast<int16_t>(reader.Read(4));
    mode = kAmrWbModeSid;
  } else if (sid) {
    *receiveType = kAmrWbRxSidBad;
    mode = kAmrWbModeSid;
  } else if (frameType == kAmrWbNoData) {
    *receiveType = kAmrWbRxNoData;
  } else {
    // Lost, reserved, or a speech frame cut short by its payload.
    *receiveType = kAmrWbRxSpeechLost;
  }
  // A clear quality bit downgrades only frames that were read in full; lost and no-data frames
  // keep their type.
  if (quality == 0 && *receiveType == kAmrWbRxSpeechGood) *receiveType = kAmrWbRxSpeechBad;
  if (quality == 0 && (*receiveType == kAmrWbRxSidFirst || *receiveType == kAmrWbRxSidUpdate))
    *receiveType = kAmrWbRxSidBad;
  return mode;
}

// Mode 8 has high-band gains at indices 19, 31, 43 and 55; only the full homing test skips them.
bool SameParams(const int16_t* params, const int16_t* homing, int count, bool skipHighBandGains) {
  for (int i = 0; i < count; ++i) {
    if (skipHighBandGains && std::count(kHighBandGainParams, kHighBandGainParams + 4, i) != 0)
      continue;
    if (params[i] != homing[i]) return false;
  }
  return true;
}

void DecodeParams(AmrWbDecoder* decoder, int mode, const int16_t* params, int16_t receiveType,
                  int16_t* pcm) {
  AmrWbRxHomingState& homing = decoder->homing;
  // Frames without speech bits go on in the mode in use. So does a SID:
  // its mode indication names the far end's next speech mode, and the
  // reference decoders shape comfort noise in the current one (an
  // indication of 9 to 15 would have no per-mode tables at all).
  const bool noSpeech = receiveType == kAmrWbRxNoData || receiveType == kAmrWbRxSpeechLost;
  if (noSpeech || mode == kAmrWbModeSid) mode = homing.prevMode;
  bool isHoming = false;
  // Right after a homing frame, the header and first subframe are enough to recognise another one,
  // and the homing samples are written without running the decoder.
  if (homing.prevWasHoming != 0) isHoming = AmrWbDecoderHomingTestFirst(params, mode);
  if (isHoming)
    std::fill_n(pcm, kAmrWbFrame16k, kHomingSample);
  else
    AmrWbDecodeFrame(mode, params, pcm, decoder->state, receiveType);
  // Clears the two low bits, leaving 14-bit samples. The homing sample 8 passes unchanged.
  for (int i = 0; i < kAmrWbFrame16k; ++i) pcm[i] = static_cast<int16_t>(pcm[i] & ~3);
  // The first homing frame after other frames is still decoded normally; the full test then leads
  // to the reset below, so the next frame starts from the homed state.
  if (homing.prevWasHoming == 0) isHoming = AmrWbDecoderHomingTest(params, mode);
  if (isHoming) AmrWbDecoderReset(decoder->state, true);
  // Stores the mode after the substitution above, so a run of lost or SID frames keeps the last
  // speech mode.
  homing.prevMode = static_cast<int16_t>(mode);
  homing.prevWasHoming = isHoming ? 1 : 0;
}

}  // namespace

int AmrWbParamCount(int mode) {
  if (mode == kAmrWbModeSid) return kSidParams;
  return mode >= 0 && mode < kModes ? kParamCounts[mode] : 0;
}

int AmrWbParamWidth(int mode, int index) {
  // Also rejects unknown modes, whose count is 0, before the tables are indexed.
  if (index < 0 || index >= AmrWbParamCount(mode)) return 0;
  return mode == kAmrWbModeSid ? kSidWidths[index] : SpeechParamWidth(mode, index);
}

int AmrWbFrameBits(int frameType) {
  return frameType >= 0 && frameType < 16 ? kFrameBits[frameType] : 0;
}
int AmrWbFrameBytes(int frameType) {
  return frameType >= 0 && frameType < 16 ? kFrameBytes[frameType] : 0;
}
const int16_t* AmrWbBitOrder(int mode) {
  return mode >= 0 && mode < kModes ? kBitOrders[mode] : nullptr;
}
const int16_t* AmrWbHomingParams(int mode) {
  return mode >= 0 && mode < kModes ? kHomingFrames[mode] : nullptr;
}

void AmrWbTxTypeReset(AmrWbTxTypeState* st) {
  st->framesToSidUpdate = 3;
  st->prevTxType = kAmrWbTxSpeech;
}

// Call once per encoded frame, in order. After speech, SID frames give SidFirst, two NoData and a
// SidUpdate, then an update every eighth frame. For NoData the frame mode is rewritten too, so
// that the packer sends an empty frame.
AmrWbTxType AmrWbTxTypeSchedule(AmrWbTxTypeState* st, int16_t* frameMode) {
  AmrWbTxType type = kAmrWbTxSpeech;
  if (*frameMode == kAmrWbModeSid) {
    --st->framesToSidUpdate;
    if (st->prevTxType == kAmrWbTxSpeech) {
      type = kAmrWbTxSidFirst;
      // Replaces the 8 left by speech frames, so the first update follows three frames after
      // SidFirst.
      st->framesToSidUpdate = 3;
    } else if (st->framesToSidUpdate <= 0) {
      type = kAmrWbTxSidUpdate;
      st->framesToSidUpdate = 8;
    } else {
      type = kAmrWbTxNoData;
      *frameMode = kAmrWbNoData;
    }
  } else {
    st->framesToSidUpdate = 8;
  }
  st->prevTxType = type;
  return type;
}

bool AmrWbEncoderHomingTest(const int16_t* samples) {
  return std::all_of(samples, samples + kAmrWbFrame16k,
                     [](int16_t s) { return s == kHomingSample; });
}

void AmrWbCopyHomingParams(int mode, int16_t* params) {
  std::copy_n(kHomingFrames[mode], kParamCounts[mode], params);
}

// Writes a 4-bit type, a quality bit set to 1 and then the frame bits from bit 5. Returns the byte
// count, or 0 for a frame mode it can't pack.
int AmrWbPackFrame(int frameMode, const int16_t* params, uint8_t* frame, AmrWbTxType txType,
                   int mode) {
  if (frameMode < 0 || frameMode >= 16) return 0;
  const int bytes = kFrameBytes[frameMode];
  std::fill_n(frame, bytes, 0);
  int position = 0;
  if (frameMode < kModes) {
    WriteBits(frame, &position, frameMode, 4);
    WriteBits(frame, &position, 1, 1);
    const int16_t* order = kBitOrders[frameMode];
    for (int k = 0; k < kFrameBits[frameMode]; ++k)
      WriteBit(frame, position++, (params[order[2 * k]] & order[2 * k + 1]) != 0);
    return bytes;
  }
  if (frameMode == kAmrWbModeSid) {
    WriteBits(frame, &position, kAmrWbFrameTypeSid, 4);
    WriteBits(frame, &position, 1, 1);
    for (int i = 0; i < kSidParams; ++i) WriteBits(frame, &position, params[i], kSidWidths[i]);
    WriteBits(frame, &position, txType == kAmrWbTxSidUpdate ? 1 : 0, 1);
    WriteBits(frame, &position, mode, 4);
    return bytes;
  }
  if (frameMode == kAmrWbNoData) {
    // Frame type 15 with the quality bit set, and no frame bits.
    frame[0] = 0xF8;
    return bytes;
  }
  return 0;
}

// Packs into a local frame first, then moves the bits from offset 5 to the byte after the header.
// Mode 2 gives the header 2 * 8 + 4 = 0x14 and 1 + 32 = 33 bytes; the longest mode needs room for
// 61.
int AmrWbPackPayload(int frameMode, const int16_t* params, uint8_t* payload, AmrWbTxType txType,
                     int mode) {
  uint8_t frame[kAmrWbMaxFrameBytes];
  if (AmrWbPackFrame(frameMode, params, frame, txType, mode) == 0) return 0;
  const int frameType = frame[0] >> 4;
  const int bits = kFrameBits[frameType];
  const int bytes = 1 + (bits + 7) / 8;
  std::fill_n(payload, bytes, 0);
  // The type moves to bits 3 to 6 and the quality bit from bit 3 to bit 2.
  payload[0] = static_cast<uint8_t>(frameType << 3 | (frame[0] & 8) >> 1);
  BitReader reader{frame, 5};
  for (int k = 0; k < bits; ++k) WriteBit(payload + 1, k, reader.Read(1));
  return bytes;
}

int AmrWbUnpackFrame(const uint8_t* frame, size_t length, int16_t* params, int16_t* receiveType,
                     int16_t* sidMode, int16_t* quality) {
  if (length == 0) {
    *quality = 0;
    // An empty frame is handled as lost speech, without reading the header byte.
    return UnpackBits(frame, 0, 0, kAmrWbSpeechLost, 0, params, receiveType, sidMode);
  }
  const int frameType = frame[0] >> 4;
  *quality = static_cast<int16_t>(frameType >= 11 && frameType <= 13 ? 0 : (frame[0] >> 3) & 1);
  return UnpackBits(frame, length, 5, frameType, *quality, params, receiveType, sidMode);
}

bool AmrWbDecoderHomingTest(const int16_t* params, int mode) {
  if (mode < 0 || mode >= kModes) return false;
  return SameParams(params, kHomingFrames[mode], kParamCounts[mode], mode == 8);
}

bool AmrWbDecoderHomingTestFirst(const int16_t* params, int mode) {
  if (mode < 0 || mode >= kModes) return false;
  return SameParams(params, kHomingFrames[mode], kHomingFirstSubframe[mode], false);
}

// Starting as if a homing frame had just been decoded makes the first frame use the shorter homing
// test.
void AmrWbRxHomingReset(AmrWbRxHomingState* st) {
  st->prevWasHoming = 1;
  st->prevMode = 0;
}

int AMRWB_Decoder_Initialize(AmrWbDecoder* decoder) {
  if (AmrWbDecoderCreate(&decoder->state) != 0) return -1;
  AmrWbRxHomingReset(&decoder->homing);
  return 0;
}

void AMRWB_Decoder_Finalize(AmrWbDecoder* decoder) { AmrWbDecoderDestroy(&decoder->state); }

// Writes one frame of samples whatever the input: empty, short or reserved frames reach the frame
// decoder as lost or bad.
void AMRWB_Decoder_Decode(AmrWbDecoder* decoder, const uint8_t* frame, size_t length,
                          int16_t* pcm) {
  int16_t params[kAmrWbMaxParams];
  int16_t receiveType, sidMode, quality;
  const int mode = AmrWbUnpackFrame(frame, length, params, &receiveType, &sidMode, &quality);
  DecodeParams(decoder, mode, params, receiveType, pcm);
}

AmrWbPayloadStatus AmrWbDecodePayload(AmrWbDecoder* decoder, const uint8_t* payload, size_t length,
                                      int16_t* pcm) {
  int frameType = kAmrWbSpeechLost;
  int quality = 0;
  if (length > 0) {
    frameType = (payload[0] >> 3) & 15;
    quality = frameType >= 11 && frameType <= 13 ? 0 : (payload[0] >> 2) & 1;
    const size_t room = 1 + static_cast<size_t>((kFrameBits[frameType] + 7) / 8);
    // Returns before any decoding, so pcm and the decoder state stay as they were. A payload that
    // is too short goes on and is handled as lost or bad.
    if (length > room) return kAmrWbPayloadTooLong;
  }
  int16_t params[kAmrWbMaxParams];
  int16_t receiveType, sidMode;
  const int mode =
      UnpackBits(payload, length, 8, frameType, quality, params, &receiveType, &sidMode);
  DecodeParams(decoder, mode, params, receiveType, pcm);
  return kAmrWbPayloadDecoded;
}
