// Video payload-format values: picture sizes, the H.264 and MPEG-4 visual
// level tables, and the hexadecimal decoder configuration. No video codec
// is configured yet, so received video lines are refused; these are the
// values a video line will be written and read with.
#include "qor_sdp_provider_private.h"

namespace {

enum : T_Qor_UInt32 {
  kCif = 0x01,
  kQvga = 0x02,
  kQcif = 0x04,
  kSqcif = 0x08,
  k4Cif = 0x10,
  k16Cif = 0x20,
  kVga = 0x40,
  kQqvga = 0x80,
};

struct PictureSize {
  T_Qor_UInt32 bit;
  T_Qor_Int32 width, height;
};
// Largest first: the first one present is the line's frame size.
constexpr PictureSize kSizes[] = {{k16Cif, 1408, 1152}, {k4Cif, 704, 576}, {kVga, 640, 480},
                                  {kCif, 352, 288},     {kQvga, 320, 240}, {kQcif, 176, 144},
                                  {kQqvga, 160, 120},   {kSqcif, 128, 96}};

struct LevelRow {
  T_Qor_UInt8 level;
  T_Qor_UInt32 rate, cleared;
};
constexpr T_Qor_UInt32 kAboveQcif = kCif | kQvga | k4Cif | k16Cif | kVga;
constexpr T_Qor_UInt32 kAboveCif = k4Cif | k16Cif | kVga;
constexpr LevelRow kH264Levels[] = {
    {10, 64000, kAboveQcif}, {11, 192000, kAboveQcif}, {12, 384000, kAboveCif},
    {13, 768000, kAboveCif}, {20, 2000000, kAboveCif}, {21, 4000000, kAboveCif},
    {22, 4000000, k16Cif},   {30, 10000000, k16Cif},   {31, 14000000, k16Cif},
    {32, 20000000, k16Cif},  {40, 20000000, 0},
};

struct Mpeg4Row {
  T_Qor_UInt8 profile, level;
  T_Qor_UInt32 rate, cleared;
};
constexpr Mpeg4Row kMpeg4Levels[] = {
    {0, 1, 64000, kAboveQcif},        {0, 2, 128000, kAboveCif},
    {0, 3, 384000, kAboveCif},        {1, 0, 128000, kAboveCif},
    {30, 3, 768000, k4Cif | k16Cif},  {30, 4, 3000000, k4Cif | k16Cif},
    {30, 5, 8000000, k4Cif | k16Cif},
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool SdpLargestPictureSize(T_Qor_UInt32 uiPictureSizes, T_Qor_Int32* piWidth,
                           T_Qor_Int32* piHeight) {
  for (const PictureSize& size : kSizes) {
    if ((uiPictureSizes & size.bit) == 0) continue;
    *piWidth = size.width;
    *piHeight = size.height;
    return true;
  }
  return false;
}

T_Qor_UInt32 Qor_SdpProvider_H264ProfileLevelId(T_Qor_UInt8 ucProfileIdc, T_Qor_UInt8 ucConstraints,
                                                T_Qor_UInt8 ucLevelIdc) {
  return ucProfileIdc * 65536u + ucConstraints * 256u + ucLevelIdc;
}

T_Qor_Status SdpH264Level(T_Qor_UInt8 ucLevelIdc, T_Qor_UInt32* puiRateCap,
                          T_Qor_UInt32* puiSizesCleared) {
  for (const LevelRow& row : kH264Levels) {
    if (row.level != ucLevelIdc) continue;
    *puiRateCap = row.rate;
    *puiSizesCleared = row.cleared;
    return e_Qor_Status_Success;
  }
  return e_Qor_Status_NotSupported;
}

T_Qor_Status SdpMpeg4Level(T_Qor_UInt8 ucProfileLevelId, T_Qor_UInt8* pucProfile,
                           T_Qor_UInt8* pucLevel, T_Qor_UInt32* puiRateCap,
                           T_Qor_UInt32* puiSizesCleared) {
  *pucProfile = ucProfileLevelId / 8;
  *pucLevel = ucProfileLevelId % 8;
  for (const Mpeg4Row& row : kMpeg4Levels) {
    if (row.profile != *pucProfile || row.level != *pucLevel) continue;
    *puiRateCap = row.rate;
    *puiSizesCleared = row.cleared;
    return e_Qor_Status_Success;
  }
  return e_Qor_Status_NotSupported;
}

T_Qor_UInt32 SdpVideoAnswerRate(T_Qor_UInt32 uiLocalCapped, T_Qor_UInt32 uiRemote) {
  const T_Qor_UInt64 share = static_cast<T_Qor_UInt64>(uiRemote) * 17 / 20;
  return uiRemote < uiLocalCapped ? static_cast<T_Qor_UInt32>(share) : uiLocalCapped;
}

std::string Qor_SdpProvider_BytesToHex(const T_Qor_UInt8* pBytes, T_Qor_UInt32 uiLength) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (T_Qor_UInt32 i = 0; i < uiLength; ++i) {
    out += kDigits[pBytes[i] >> 4];
    out += kDigits[pBytes[i] & 0x0F];
  }
  return out;
}

bool Qor_SdpProvider_HexToBytes(const std::string& text, T_Qor_UInt8* pBytes,
                                T_Qor_UInt32 uiCapacity, T_Qor_UInt32* puiLength) {
  *puiLength = 0;
  const T_Qor_UInt32 length = static_cast<T_Qor_UInt32>((text.size() + 1) / 2);
  if (length > uiCapacity) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return false;
    T_Qor_UInt8& byte = pBytes[i / 2];
    byte =
        i % 2 == 0 ? static_cast<T_Qor_UInt8>(digit << 4) : static_cast<T_Qor_UInt8>(byte | digit);
  }
  *puiLength = length;
  return true;
}
