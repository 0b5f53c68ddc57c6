// AMR and AMR-WB frame sizes and the movers between packed payload bits
// and one-byte-per-bit arrays.
#include "qor_codec_payload.h"

namespace {

// Entries the tables don't list are zero, so AMR types 9 to 15 and AMR-WB types 10 to 15 count as
// 0 bits.
constexpr T_Qor_UInt8 kFrameTypes = 16;

// Speech bits per frame type; 8 (AMR) and 9 (AMR-WB) are comfort noise.
constexpr T_Qor_UInt16 kAmrNbBits[kFrameTypes] = {95, 103, 118, 134, 148, 159, 204, 244, 35};
constexpr T_Qor_UInt16 kAmrWbBits[kFrameTypes] = {132, 177, 253, 285, 317, 365, 397, 461, 477, 40};

}  // namespace

T_Qor_UInt16 Qor_AmrGetFrameBits(T_Qor_UInt8 codecType, T_Qor_UInt8 frameType) {
  if (frameType >= kFrameTypes) return 0;
  if (codecType == 3 || codecType == 4) return kAmrNbBits[frameType];
  if (codecType == 5 || codecType == 6) return kAmrWbBits[frameType];
  return 0;
}

T_Qor_UInt8 Qor_AmrGetFrameBytes(T_Qor_UInt8 codecType, T_Qor_UInt8 frameType) {
  // Rounds up to whole bytes: 244 bits give 31, 0 bits give 0.
  return static_cast<T_Qor_UInt8>((Qor_AmrGetFrameBits(codecType, frameType) + 7) / 8);
}

void Qor_AmrPackBits(const T_Qor_UInt8* pBits, T_Qor_UInt16 count, T_Qor_UInt16* puiByte,
                     T_Qor_UInt8* puiFree, T_Qor_UInt8* pDest) {
  // Each bit enters at the bottom and is shifted up while *puiFree is not 0, so the first bit ends
  // up highest. From free 7, the bits 1, 0, 1 leave 00001010 and free 4; a partly filled byte is
  // not yet left-aligned, and the next call goes on from there.
  for (T_Qor_UInt16 i = 0; i < count; ++i) {
    T_Qor_UInt8& byte = pDest[*puiByte];
    byte = static_cast<T_Qor_UInt8>((byte & 0xFE) | (pBits[i] ? 1 : 0));
    if (*puiFree != 0) {
      byte = static_cast<T_Qor_UInt8>(byte << 1);
      --*puiFree;
    } else {
      ++*puiByte;
      *puiFree = 7;
    }
  }
}

void Qor_AmrUnpackBits(const T_Qor_UInt8* pSource, T_Qor_UInt16 count, T_Qor_UInt16* puiByte,
                       T_Qor_UInt8* puiPosition, T_Qor_UInt8* pBits) {
  // The mask mirrors *puiPosition, 7 being the top bit; both move together so that a later call
  // resumes at the next unread bit.
  T_Qor_UInt8 mask = static_cast<T_Qor_UInt8>(1u << (*puiPosition & 7));
  for (T_Qor_UInt16 i = 0; i < count; ++i) {
    pBits[i] = (pSource[*puiByte] & mask) ? 1 : 0;
    if (mask == 1) {
      ++*puiByte;
      mask = 0x80;
      *puiPosition = 7;
    } else {
      mask >>= 1;
      --*puiPosition;
    }
  }
}
