// AMR-NB frame format: bit allocation of the eight modes and the SID frame,
// parameters to bits, ordering by subjective importance, the octet-aligned
// payload with its header byte, and the homing-frame tests.
#include "amrnb.h"

namespace {

constexpr int kModes = 9;  // modes 0..7 and the SID frame

// Parameter widths in parameter order, per mode (zero-terminated rows).
const int8_t kWidths[kModes][kAmrNbMaxParams] = {
    {8, 8, 7, 8, 7, 2, 8, 4, 7, 2, 4, 7, 2, 8, 4, 7, 2},
    {8, 8, 7, 8, 7, 2, 6, 4, 7, 2, 6, 4, 7, 2, 6, 4, 7, 2, 6},
    {8, 9, 9, 8, 9, 2, 6, 4, 9, 2, 6, 8, 9, 2, 6, 4, 9, 2, 6},
    {8, 9, 9, 8, 11, 3, 7, 4, 11, 3, 7, 8, 11, 3, 7, 4, 11, 3, 7},
    {8, 9, 9, 8, 13, 4, 7, 5, 13, 4, 7, 8, 13, 4, 7, 5, 13, 4, 7},
    {9, 9, 9, 8, 13, 4, 4, 5, 6, 13, 4, 4, 5, 8, 13, 4, 4, 5, 6, 13, 4, 4, 5},
    {8, 9, 9, 8, 1, 1, 1,  1,  10, 10, 7, 7, 5, 1, 1, 1,  1,  10, 10, 7,
     7, 8, 1, 1, 1, 1, 10, 10, 7,  7,  5, 1, 1, 1, 1, 10, 10, 7,  7},
    {7, 8, 9, 8, 6, 9, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 5, 6, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3,
     3, 5, 9, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 5, 6, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 5},
    {3, 8, 9, 9, 6},
};
const int kParamCounts[kModes] = {17, 19, 19, 19, 19, 23, 39, 57, 5};
// Bits unpacked per frame type 0..15: eight modes, the SID frame (35 bits plus
// STI plus 3 bits of mode indication), then frame types without speech bits.
const int kFrameBits[16] = {95, 103, 118, 134, 148, 159, 204, 244, 39, 35, 35, 0, 0, 0, 0, 0};
// Parameters up to the end of the first sub-frame, for the homing test of a
// decoder that is already homed.
const int kFirstSubframeParams[8] = {7, 7, 7, 7, 7, 8, 12, 18};

bool IsSpeechMode(int mode) { return mode >= 0 && mode < 8; }

}  // namespace

int AmrNbParamCount(int mode) { return mode >= 0 && mode < kModes ? kParamCounts[mode] : 0; }

int AmrNbParamWidth(int mode, int index) {
  return mode >= 0 && mode < kModes && index >= 0 && index < kAmrNbMaxParams ? kWidths[mode][index]
                                                                             : 0;
}

int AmrNbFrameBits(int frameType) {
  return frameType >= 0 && frameType < 16 ? kFrameBits[frameType] : 0;
}

int AmrNbPayloadSize(int frameType) { return 1 + (AmrNbFrameBits(frameType) + 7) / 8; }

void AMRNB_BitAllocation_Initialize(int16_t* table) {
  AmrNbSetZero(table, kAmrNbBitAllocationSize);
  for (int mode = 0; mode < 8; mode++) {
    int16_t* row = &table[mode * 58];
    row[0] = static_cast<int16_t>(kParamCounts[mode]);
    for (int p = 0; p < kParamCounts[mode]; p++) {
      row[1 + p] = kWidths[mode][p];
    }
  }
}

void AmrNbParamsToBits(const int16_t* params, int16_t* bits, int mode) {
  AmrNbSetZero(bits, kAmrNbMaxBits);
  if (mode < 0 || mode >= kModes) {
    return;
  }
  int k = 0;
  for (int p = 0; p < kParamCounts[mode]; p++) {
    for (int b = kWidths[mode][p] - 1; b >= 0; b--) {
      bits[k++] = static_cast<int16_t>((params[p] >> b) & 1);
    }
  }
}

void AmrNbSortBits(const int16_t* bits, int16_t* sortedBits, int mode) {
  if (!IsSpeechMode(mode)) {
    // The SID frame is transmitted in parameter order.
    AmrNbCopy(bits, sortedBits, mode == kAmrNbModeSid ? kAmrNbSidBits : 0);
    return;
  }
  const int16_t* order = kAmrNbTables.bitOrder[mode];
  for (int i = 0; i < kFrameBits[mode]; i++) {
    sortedBits[i] = bits[order[i]];
  }
}

void AmrNbUnsortBits(const int16_t* sortedBits, int16_t* bits, int mode) {
  if (!IsSpeechMode(mode)) {
    AmrNbCopy(sortedBits, bits, mode == kAmrNbModeSid ? kAmrNbSidBits : 0);
    return;
  }
  const int16_t* order = kAmrNbTables.bitOrder[mode];
  for (int i = 0; i < kFrameBits[mode]; i++) {
    bits[order[i]] = sortedBits[i];
  }
}

void AmrNbPackPayload(const int16_t* sortedBits, uint8_t* payload, int mode) {
  for (int i = 0; i < kAmrNbPackedBytes; i++) {
    payload[i] = 0;
  }
  int frameType = mode >= 0 && mode < 16 ? mode : kAmrNbNoData;
  payload[0] = static_cast<uint8_t>((frameType << 3) | 0x04);
  // Only the speech modes and the SID frame carry bits.
  int count = IsSpeechMode(frameType) ? kFrameBits[frameType]
                                      : (frameType == kAmrNbModeSid ? kAmrNbSidBits : 0);
  for (int i = 0; i < count; i++) {
    if (sortedBits[i] != 0) {
      payload[1 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
  }
}

int AmrNbUnpackPayload(const uint8_t* payload, size_t length, int16_t* bits) {
  if (length < 1) {
    return -1;
  }
  int frameType = (payload[0] >> 3) & 0x0F;
  int count = kFrameBits[frameType];
  if (length < static_cast<size_t>(AmrNbPayloadSize(frameType))) {
    return -1;
  }
  for (int i = 0; i < count; i++) {
    bits[i] = static_cast<int16_t>((payload[1 + i / 8] >> (7 - i % 8)) & 1);
  }
  return frameType;
}

void AmrNbBitsToParams(const int16_t* bits, int16_t* params, int mode) {
  if (mode < 0 || mode >= kModes) {
    return;
  }
  int k = 0;
  for (int p = 0; p < kParamCounts[mode]; p++) {
    int value = 0;
    for (int b = 0; b < kWidths[mode][p]; b++) {
      value = (value << 1) | (bits[k++] & 1);
    }
    params[p] = static_cast<int16_t>(value);
  }
}

bool AmrNbIsEncoderHomingFrame(const int16_t* speech) {
  for (int i = 0; i < kAmrNbFrame; i++) {
    if (speech[i] != 0x0008) {
      return false;
    }
  }
  return true;
}

bool AmrNbIsDecoderHomingFrame(const int16_t* params, int mode, bool firstSubframeOnly) {
  if (!IsSpeechMode(mode)) {
    return false;
  }
  int count = firstSubframeOnly ? kFirstSubframeParams[mode] : kParamCounts[mode];
  const int16_t* homing = kAmrNbTables.decoderHomingFrame[mode];
  for (int i = 0; i < count; i++) {
    if (params[i] != homing[i]) {
      return false;
    }
  }
  return true;
}
