// The video codec table: one row per video codec the provider can offer or
// accept, the lookups by name and type, and the values video lines are
// written and read with (picture sizes, the H.264 and MPEG-4 visual level
// tables, the hexadecimal decoder configuration). The media manager
// configures no video codec, so the handlers run on received formats and
// on records other callers supply.
#include <strings.h>

#include "qor_sdp_provider_private.h"

namespace {

using namespace qor_sdp_video;

// Ties one bit of a record's uiPictureSizes mask to its size in pixels. Both lookups below walk
// the same rows, so a bit without a row here has no dimensions and can't be written to a line.
struct PictureSize {
  T_Qor_UInt32 bit;
  T_Qor_Int32 width, height;
};
// Largest first: the first one present is the line's frame size.
constexpr PictureSize kSizes[] = {{k16Cif, 1408, 1152}, {k4Cif, 704, 576}, {kVga, 640, 480},
                                  {kCif, 352, 288},     {kQvga, 320, 240}, {kQcif, 176, 144},
                                  {kQqvga, 160, 120},   {kSqcif, 128, 96}};

// cleared lists the sizes a level takes away, not those it allows, so 0 removes nothing. rate is a
// ceiling in bit/s, the unit of uiMaxBitRate.
struct LevelRow {
  T_Qor_UInt8 level;
  T_Qor_UInt32 rate, cleared;
};
constexpr T_Qor_UInt32 kAboveQcif = kCif | kQvga | k4Cif | k16Cif | kVga;
constexpr T_Qor_UInt32 kAboveCif = k4Cif | k16Cif | kVga;
// Level numbers are ten times the H.264 level, so 31 is level 3.1. At 21 CIF is the largest size
// left, at 22 4CIF and VGA stay too, and at 40 nothing is cleared. A level without a row is
// refused rather than rounded to a neighbour.
constexpr LevelRow kH264Levels[] = {
    {10, 64000, kAboveQcif}, {11, 192000, kAboveQcif}, {12, 384000, kAboveCif},
    {13, 768000, kAboveCif}, {20, 2000000, kAboveCif}, {21, 4000000, kAboveCif},
    {22, 4000000, k16Cif},   {30, 10000000, k16Cif},   {31, 14000000, k16Cif},
    {32, 20000000, k16Cif},  {40, 20000000, 0},
};

// profile and level are the two parts SdpMpeg4Level splits a profile-level-id into: id 8 is the
// row {1, 0}, id 243 the row {30, 3}.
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

// Takes either letter case. -1 marks a character that is no hexadecimal digit, so callers must
// test the sign before shifting the result.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The names are those of the RTP payload formats: RFC 4629 (H.263),
// RFC 6416 (MPEG-4 visual), RFC 6184 (H.264).
const SdpVideoCodecInfo gSdpVideoCodecTable[] = {
    {e_Qor_VideoCodec_None, "None", nullptr},
    {e_Qor_VideoCodec_H263_1998, "H263-1998", &gSdpH263Handlers},
    {e_Qor_VideoCodec_H263_2000, "H263-2000", &gSdpH263Handlers},
    {e_Qor_VideoCodec_Mpeg4Visual, "MP4V-ES", &gSdpMpeg4Handlers},
    {e_Qor_VideoCodec_H264, "H264", &gSdpH264Handlers},
};

// An unknown type yields row 0, the same as the "None" row, which therefore has to stay first in
// the table. A caller that must tell the two apart compares the type as well.
T_Qor_UInt8 RowOf(T_Qor_UInt8 ucType) {
  for (T_Qor_UInt8 i = 0; i < sizeof gSdpVideoCodecTable / sizeof gSdpVideoCodecTable[0]; ++i)
    if (gSdpVideoCodecTable[i].m_ucCodecType == ucType) return i;
  return 0;
}

}  // namespace

// Gives a valid row for an unknown type too, namely the "None" row. Its handlers pointer is null,
// so test that before calling through it.
const SdpVideoCodecInfo& SdpVideoRow(T_Qor_UInt8 ucType) {
  return gSdpVideoCodecTable[RowOf(ucType)];
}

// An unknown name, a null handle and a failed conversion all end in type 0 with a success status.
// Callers have to look at the type, not the status.
T_Qor_Status Qor_SdpProvider_GetVideoCodecType(T_Qor_UInt8* pucType, T_Qor_HString hName) {
  if (pucType == nullptr) return e_Qor_Status_NullPointer;
  *pucType = 0;
  std::string name;
  if (hName == nullptr || Qor_IsFailure(Qor_StringConvertStringToUtf8Text(hName, &name)))
    return e_Qor_Status_Success;
  for (const SdpVideoCodecInfo& row : gSdpVideoCodecTable) {
    // Case is ignored, as SDP encoding names require: "h264" finds the H264 row.
    if (strcasecmp(row.m_pcEncodingName, name.c_str()) != 0) continue;
    *pucType = row.m_ucCodecType;
    break;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpProvider_GetVideoCodecIndex(T_Qor_UInt8 ucType, T_Qor_UInt8* pucIndex) {
  if (pucIndex == nullptr) return e_Qor_Status_NullPointer;
  *pucIndex = RowOf(ucType);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpProvider_GetVideoCodecName(T_Qor_UInt8 ucType, T_Qor_HString* phName) {
  if (phName == nullptr) return e_Qor_Status_NullPointer;
  *phName = nullptr;
  const T_Qor_UInt8 row = RowOf(ucType);
  // Row 0 is ambiguous here. An unknown type leaves the name null and still succeeds, while the
  // real None type gets the string "None".
  if (row == 0 && ucType != e_Qor_VideoCodec_None) return e_Qor_Status_Success;
  return Qor_StringCreateFromAscii(gSdpVideoCodecTable[row].m_pcEncodingName, phName);
}

// When the context has no codec of this type, *pOut is left untouched and the status is still
// success. Callers must initialise the record first, as StartFromLocal does.
T_Qor_Status Qor_SdpProvider_FindVideoCodecParams(T_Qor_SdpContext hContext, T_Qor_UInt8 ucType,
                                                  T_Qor_AvmVideoCodecParams* pOut) {
  if (hContext == nullptr) return e_Qor_Status_InvalidHandle;
  if (pOut == nullptr) return e_Qor_Status_NullPointer;
  for (const T_Qor_AvmVideoCodecParams& local : hContext->m_videoCodecs) {
    if (local.ucCodecType != ucType) continue;
    *pOut = local;
    break;
  }
  return e_Qor_Status_Success;
}

// Fails only when the format can't be fetched. An unknown name or a format its handler refuses
// comes back as success with codec None. After a refusal the payload type and the record may
// already be partly filled, so the codec type is the output to test first.
T_Qor_Status SdpReadVideoFormat(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia,
                                T_Qor_UInt32 uiFormat, T_Qor_UInt8* pucPayloadType,
                                T_Qor_UInt8* pucCodecType, T_Qor_AvmVideoCodecParams* pParams) {
  *pucCodecType = e_Qor_VideoCodec_None;
  *pucPayloadType = 255;
  *pParams = T_Qor_AvmVideoCodecParams{};
  T_Qor_HSdpFormat hFormat = nullptr;
  SDP_TRY(Qor_SdpMediaGetFormatAt(hMedia, uiFormat, &hFormat));
  SdpText name;
  Qor_SdpFormatGetEncodingName(hFormat, &name);
  T_Qor_UInt8 type = 0;
  Qor_SdpProvider_GetVideoCodecType(&type, name);
  const SdpVideoCodecInfo& row = SdpVideoRow(type);
  if (row.m_pHandlers == nullptr) return e_Qor_Status_Success;
  // The handler works on a copy, so a refusal leaves *pucCodecType at None. The value also goes
  // in: H263Parse uses it to pick which of its two types to look up locally.
  T_Qor_UInt8 parsedType = type;
  // A format whose profile or level we cannot hold reads as no codec.
  if (Qor_IsFailure(
          row.m_pHandlers->parse(hContext, hMedia, hFormat, pucPayloadType, &parsedType, pParams)))
    return e_Qor_Status_Success;
  *pucCodecType = parsedType;
  pParams->ucCodecType = parsedType;
  return e_Qor_Status_Success;
}

// Relies on kSizes being sorted: a mask with QCIF, CIF and VGA yields 640x480. With no known bit
// it returns false and leaves both outputs as they were.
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

// Both dimensions must match exactly: 640x480 gives kVga, 640x360 gives 0. The 0 can be OR-ed into
// a mask without effect.
T_Qor_UInt32 SdpPictureSizeBit(T_Qor_Int32 iWidth, T_Qor_Int32 iHeight) {
  // QCIF, SQCIF and QQVGA are never read from a frame size: QCIF and SQCIF
  // every receiver takes anyway, QQVGA no level names.
  for (const PictureSize& size : kSizes)
    if (size.width == iWidth && size.height == iHeight &&
        (size.bit & (kQcif | kSqcif | kQqvga)) == 0)
      return size.bit;
  return 0;
}

T_Qor_UInt32 Qor_SdpProvider_H264ProfileLevelId(T_Qor_UInt8 ucProfileIdc, T_Qor_UInt8 ucConstraints,
                                                T_Qor_UInt8 ucLevelIdc) {
  // Packs three bytes, profile highest: 66, 0 and 10 give 0x42000A. H264Parse takes them apart in
  // the same order.
  return ucProfileIdc * 65536u + ucConstraints * 256u + ucLevelIdc;
}

// The two outputs are written only on success.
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

// Divides the id into its upper five and lower three bits: 243 gives profile 30, level 3, hence
// 768000 bit/s without 4CIF and 16CIF. The profile and level are written even when no row matches,
// the cap and mask are not.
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
  // Computes 85 percent of the peer's rate, in 64 bits because the product with 17 can exceed 32.
  // With 768000 here and 384000 at the peer the answer is 326400. At equal rates ours is returned
  // uncut.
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
  // Rounds up, so an odd digit count still gets a byte for its last digit: "123" decodes to 0x12,
  // 0x30. The capacity check precedes the first write. A bad digit found later returns false with
  // *puiLength at 0, though earlier bytes have been written.
  const T_Qor_UInt32 length = static_cast<T_Qor_UInt32>((text.size() + 1) / 2);
  if (length > uiCapacity) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return false;
    // The first digit of a pair overwrites the whole byte and the second is OR-ed in, so the
    // buffer needs no clearing beforehand.
    T_Qor_UInt8& byte = pBytes[i / 2];
    byte =
        i % 2 == 0 ? static_cast<T_Qor_UInt8>(digit << 4) : static_cast<T_Qor_UInt8>(byte | digit);
  }
  *puiLength = length;
  return true;
}
