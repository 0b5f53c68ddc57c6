// G.711 mu-law and A-law: the platform's own codecs for PCMU and PCMA.
#include <array>

#include "qor_codec_payload.h"

namespace {

// Adding the bias of 132 to this limit gives 32767, so the shift by 7 yields at most 255, the last
// entry of the mu-law table. A-law shifts by 8 and reaches at most 127.
constexpr T_Qor_Int32 kClip = 32635;
constexpr T_Qor_Int32 kUlawBias = 132;

// Rounds down, and gives 0 for both 0 and 1.
constexpr T_Qor_UInt8 Log2(T_Qor_UInt32 value) {
  T_Qor_UInt8 log = 0;
  while (value > 1) {
    value >>= 1;
    ++log;
  }
  return log;
}

// Segment of a biased mu-law magnitude, indexed by magnitude >> 7.
constexpr std::array<T_Qor_UInt8, 256> MakeUlawSegments() {
  // Entry 0 stays 0 and is not reached by the encoder: a biased magnitude is at least 132, which
  // gives index 1.
  std::array<T_Qor_UInt8, 256> table{};
  for (T_Qor_UInt32 i = 1; i < table.size(); ++i) table[i] = Log2(i);
  return table;
}

// Segment of an A-law magnitude from 256 on, indexed by magnitude >> 8.
constexpr std::array<T_Qor_UInt8, 128> MakeAlawSegments() {
  std::array<T_Qor_UInt8, 128> table{};
  for (T_Qor_UInt32 i = 0; i < table.size(); ++i) table[i] = i < 2 ? 1 : Log2(i) + 1;
  return table;
}

constexpr T_Qor_Int16 UlawExpand(T_Qor_UInt8 code) {
  const T_Qor_UInt8 u = static_cast<T_Qor_UInt8>(~code);
  // Four of the bias is half a step of 8, and the other 128 is the leading one that the encoder
  // dropped. Code 0xCE inverts to 0x31, segment 3 and mantissa 1: (8 + 132) << 3 is 1120, less 132
  // is 988.
  const T_Qor_Int32 magnitude = ((((u & 0x0F) << 3) + kUlawBias) << ((u & 0x70) >> 4)) - kUlawBias;
  return static_cast<T_Qor_Int16>((u & 0x80) ? -magnitude : magnitude);
}

constexpr T_Qor_Int16 AlawExpand(T_Qor_UInt8 code) {
  const T_Qor_UInt8 a = code ^ 0x55;
  const T_Qor_Int32 segment = (a & 0x70) >> 4;
  // The 8 puts the result in the middle of a step of 16. Segments from 1 on also get back their
  // leading one, 0x100, before scaling.
  T_Qor_Int32 magnitude = ((a & 0x0F) << 4) + 8;
  if (segment > 0) magnitude = (magnitude + 0x100) << (segment - 1);
  return static_cast<T_Qor_Int16>((a & 0x80) ? magnitude : -magnitude);
}

template <T_Qor_Int16 (*Expand)(T_Qor_UInt8)>
constexpr std::array<T_Qor_Int16, 256> MakeExpansion() {
  std::array<T_Qor_Int16, 256> table{};
  for (T_Qor_UInt32 code = 0; code < table.size(); ++code)
    table[code] = Expand(static_cast<T_Qor_UInt8>(code));
  return table;
}

constexpr auto kUlawSegments = MakeUlawSegments();
constexpr auto kAlawSegments = MakeAlawSegments();
constexpr auto kUlawExpansion = MakeExpansion<UlawExpand>();
constexpr auto kAlawExpansion = MakeExpansion<AlawExpand>();

// 0x7F is the negative zero, which expands to plain 0 as 0xFF does.
static_assert(kUlawExpansion[0x00] == -32124 && kUlawExpansion[0x7F] == 0 &&
              kUlawExpansion[0x80] == 32124);
static_assert(kAlawExpansion[0x55] == -8 && kAlawExpansion[0xD5] == 8 &&
              kAlawExpansion[0x80] == 5504);

// The magnitude in a width that holds 32768, limited to the clip level.
inline T_Qor_Int32 ClippedMagnitude(T_Qor_Int16 sample) {
  const T_Qor_Int32 magnitude = sample < 0 ? -static_cast<T_Qor_Int32>(sample) : sample;
  return magnitude > kClip ? kClip : magnitude;
}

inline T_Qor_UInt8 UlawCompress(T_Qor_Int16 sample) {
  const T_Qor_Int32 sign = sample < 0 ? 0x80 : 0;
  const T_Qor_Int32 magnitude = ClippedMagnitude(sample) + kUlawBias;
  const T_Qor_Int32 segment = kUlawSegments[(magnitude >> 7) & 0xFF];
  // The shift leaves the four bits below the leading one, which the mask drops. Sample 1000
  // becomes 1132, index 8, segment 3, mantissa 1, and is sent as 0xCE.
  const T_Qor_Int32 mantissa = (magnitude >> (segment + 3)) & 0x0F;
  return static_cast<T_Qor_UInt8>(~(sign | segment << 4 | mantissa));
}

inline T_Qor_UInt8 AlawCompress(T_Qor_Int16 sample) {
  // A-law sets the sign bit for samples of zero and above, the reverse of the mu-law sign before
  // its inversion.
  const T_Qor_Int32 mask = sample >= 0 ? 0x80 : 0;
  const T_Qor_Int32 magnitude = ClippedMagnitude(sample);
  // Below 256 this is already the whole code, segment 0 with steps of 16. Sample 0 goes out as
  // 0xD5 and comes back as 8, not 0.
  T_Qor_Int32 code = magnitude >> 4;
  if (magnitude >= 256) {
    const T_Qor_Int32 segment = kAlawSegments[(magnitude >> 8) & 0x7F];
    // Sample 1000 has index 3, segment 2 and mantissa 15, so 0x2F. With the sign and the 0x55
    // pattern it is 0xFA, which expands to 1008.
    code = segment << 4 | ((magnitude >> (segment + 3)) & 0x0F);
  }
  return static_cast<T_Qor_UInt8>(code ^ mask ^ 0x55);
}

template <T_Qor_UInt8 (*Compress)(T_Qor_Int16)>
T_Qor_Int32 Encode(const T_Qor_Int16* pSamples, T_Qor_UInt32 count, T_Qor_UInt8* pCodes,
                   T_Qor_UInt32* puiWritten) {
  for (T_Qor_UInt32 i = 0; i < count; ++i) pCodes[i] = Compress(pSamples[i]);
  *puiWritten = count;
  return 1;
}

T_Qor_Int32 Decode(const std::array<T_Qor_Int16, 256>& table, const T_Qor_UInt8* pCodes,
                   T_Qor_UInt32 count, T_Qor_Int16* pSamples, T_Qor_UInt32* puiWritten) {
  // A one-byte code cannot index past the 256 entries, so no range check is needed.
  for (T_Qor_UInt32 i = 0; i < count; ++i) pSamples[i] = table[pCodes[i]];
  *puiWritten = count;
  return 1;
}

}  // namespace

T_Qor_Int32 Qor_G711UlawEncode(const T_Qor_Int16* pSamples, T_Qor_UInt32 count, T_Qor_UInt8* pCodes,
                               T_Qor_UInt32* puiWritten) {
  return Encode<UlawCompress>(pSamples, count, pCodes, puiWritten);
}

T_Qor_Int32 Qor_G711AlawEncode(const T_Qor_Int16* pSamples, T_Qor_UInt32 count, T_Qor_UInt8* pCodes,
                               T_Qor_UInt32* puiWritten) {
  return Encode<AlawCompress>(pSamples, count, pCodes, puiWritten);
}

// The count written is in samples, not bytes: pSamples needs room for one 16-bit sample per code.
T_Qor_Int32 Qor_G711UlawDecode(const T_Qor_UInt8* pCodes, T_Qor_UInt32 count, T_Qor_Int16* pSamples,
                               T_Qor_UInt32* puiWritten) {
  return Decode(kUlawExpansion, pCodes, count, pSamples, puiWritten);
}

T_Qor_Int32 Qor_G711AlawDecode(const T_Qor_UInt8* pCodes, T_Qor_UInt32 count, T_Qor_Int16* pSamples,
                               T_Qor_UInt32* puiWritten) {
  return Decode(kAlawExpansion, pCodes, count, pSamples, puiWritten);
}
