// The video rows' handlers: H.263 (RFC 4629), MPEG-4 visual (RFC 6416) and
// H.264 (RFC 6184). Each writes a video record as a payload format, reads a
// received format back into a record, limits it to what the received level
// allows, and settles an answer's format against the peer's.
#include <algorithm>

#include "qor_sdp_provider_private.h"
#include "qor_trace.h"

namespace {

using Video = T_Qor_AvmVideoCodecParams;

using namespace qor_sdp_video;
// The starting mask for every received format. No level row in the tables clears either bit, so
// both survive ApplyLevel.
constexpr T_Qor_UInt32 kAlwaysReceived = kQcif | kSqcif;

// Folds a failed read and an absent parameter into -1, which callers recognise by a negative
// value.
T_Qor_Int32 GetParam(T_Qor_HSdpFormat hFormat, e_Qor_SdpFormatParam kind) {
  T_Qor_Int32 value = -1;
  if (Qor_IsFailure(Qor_SdpFormatGetParam(hFormat, kind, &value))) return -1;
  return value;
}

// The b=AS value in kbit/s, or 0 when it can't be read. Callers test for a value above 0 to learn
// whether the line carries a usable bandwidth.
T_Qor_Int32 MediaAs(T_Qor_HSdpMedia hMedia) {
  T_Qor_Int32 as = 0;
  if (Qor_IsFailure(Qor_SdpMediaGetBandwidth(hMedia, e_Qor_SdpBandwidthModifier_AS, &as))) return 0;
  return as;
}

// ---- Writing a record ----------------------------------------------------------------------
T_Qor_Status AddRtpmap(T_Qor_HSdpFormat hFormat, const char* pName, const Video* p) {
  SdpText name(pName);
  SDP_TRY(Qor_SdpFormatSetEncodingName(hFormat, name));
  return Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_ClockRate,
                               static_cast<T_Qor_Int32>(p->uiClockRate));
}

// Frame size, payload type, bandwidth and the line's packet times, after
// the codec's own parameters.
T_Qor_Status AddCommon(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia, T_Qor_HSdpFormat hFormat,
                       T_Qor_UInt8 payloadType, const Video* p, T_Qor_UInt32* puiKbps) {
  T_Qor_Int32 width = 0, height = 0;
  // A record with no known size bit writes no frame size at all, and that is not an error.
  if (SdpLargestPictureSize(p->uiPictureSizes, &width, &height))
    SDP_TRY(Qor_SdpFormatSetFrameSize(hFormat, width, height));
  SDP_TRY(Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_PayloadType,
                                SdpNextPayloadType(hContext, payloadType)));
  T_Qor_UInt32 kbps = 0;
  SDP_TRY(Qor_SdpProvider_ComputeBandwidth(p->ucPtime, &kbps, p->uiMaxBitRate));
  // The computed bandwidth is an optional output: pass null when it isn't wanted.
  if (puiKbps != nullptr) *puiKbps = kbps;
  // "Absent" (-1) is larger than any value: the line ends with its codecs' smallest.
  T_Qor_Int32 ptime = -1, maxptime = -1;
  SDP_TRY(Qor_SdpMediaGetPacketTimes(hMedia, &ptime, &maxptime));
  // The comparison is unsigned, which turns -1 into 4294967295. Adding codecs of 30 ms and then 20
  // ms to a line without a packet time sets it to 30, then lowers it to 20.
  ptime = static_cast<T_Qor_Int32>(std::min<T_Qor_UInt32>(ptime, p->ucPtime));
  maxptime = static_cast<T_Qor_Int32>(std::min<T_Qor_UInt32>(maxptime, p->ucMaxPtime));
  return Qor_SdpMediaSetPacketTimes(hMedia, ptime, maxptime);
}

// ---- Reading a received format ------------------------------------------------------------------
void StartFromLocal(T_Qor_SdpContext hContext, T_Qor_UInt8 type, Video* pOut) {
  *pOut = Video{};
  // The lookup succeeds without writing when there is no local codec of this type, so the record
  // has to be reset first. The type is then set by hand, as nothing else would fill it in that
  // case.
  Qor_SdpProvider_FindVideoCodecParams(hContext, type, pOut);
  pOut->ucCodecType = type;
}

// Steps every codec shares: bandwidth, payload type, the rtpmap's clock,
// packet times, sizes.
void ReadCommon(T_Qor_HSdpMedia hMedia, T_Qor_HSdpFormat hFormat, T_Qor_UInt8* pucPayloadType,
                Video* p) {
  // Without b=AS both rates keep what the record held before, which is the local codec's value or
  // the default its parser chose.
  const T_Qor_Int32 as = MediaAs(hMedia);
  if (as > 0) {
    // The limit keeps the multiplication within 32 bits: 4294967 * 1000 is 4294967000, while one
    // more kbit/s would wrap. A line with b=AS:384 gives a maximum of 384000 and a minimum of
    // 192000 bit/s.
    const T_Qor_UInt64 kbps = std::min<T_Qor_UInt64>(static_cast<T_Qor_UInt64>(as), 4294967u);
    p->uiMaxBitRate = static_cast<T_Qor_UInt32>(kbps * 1000);
    p->uiMinBitRate = static_cast<T_Qor_UInt32>(kbps * 500);
  }
  const T_Qor_Int32 pt = GetParam(hFormat, e_Qor_SdpFormatParam_PayloadType);
  // RTP payload types have seven bits. For anything else the output keeps the value the caller put
  // there, 255 in SdpReadVideoFormat.
  if (pt >= 0 && pt <= 127) *pucPayloadType = static_cast<T_Qor_UInt8>(pt);
  const T_Qor_Int32 clock = GetParam(hFormat, e_Qor_SdpFormatParam_ClockRate);
  if (clock > 0) p->uiClockRate = static_cast<T_Qor_UInt32>(clock);
  T_Qor_Int32 ptime = -1, maxptime = -1;
  // The status isn't needed: if both values stay at -1, the record gets a packet time of 20 and a
  // maximum of 0.
  Qor_SdpMediaGetPacketTimes(hMedia, &ptime, &maxptime);
  // A packet time of 0 ms says nothing: it reads as absent.
  p->ucPtime = static_cast<T_Qor_UInt8>(ptime <= 0 || ptime > 0xFF ? 20 : ptime);
  // The field is one byte wide, so a maximum of 400 can't be held and reads as 0, just like an
  // absent one.
  p->ucMaxPtime = static_cast<T_Qor_UInt8>(maxptime < 0 || maxptime > 0xFF ? 0 : maxptime);
  T_Qor_Int32 width = 0, height = 0;
  // Replaces the local codec's sizes instead of adding to them, so the mask describes what the
  // peer sent. A frame size of 352x288 adds kCif, and an unlisted one adds nothing.
  p->uiPictureSizes = kAlwaysReceived;
  if (Qor_SdpFormatGetFrameSize(hFormat, &width, &height) == e_Qor_Status_Success)
    p->uiPictureSizes |= SdpPictureSizeBit(width, height);
}

// What a level allows: the rate is lowered to the cap, larger sizes go.
void ApplyLevel(Video* p, T_Qor_UInt32 uiCap, T_Qor_UInt32 uiCleared) {
  // Can only lower the maximum, never raise it. The minimum rate isn't touched here, which is why
  // H263Parse adjusts it afterwards.
  p->uiMaxBitRate = std::min(p->uiMaxBitRate, uiCap);
  p->uiPictureSizes &= ~uiCleared;
}

// Caps the local rate by the peer's level where the line has b=AS, then
// writes the answer's bandwidth from the lower of the two rates.
void SetAnswerBandwidth(T_Qor_HSdpMedia hLocal, const Video* pLocal, const Video* pRemote,
                        T_Qor_UInt32 uiCap, bool bCap) {
  // The cap is applied before the two rates are compared. With 2000000 here, a cap of 384000 and a
  // peer at 256000, the peer is lower and the bandwidth is computed from 85 percent of its rate,
  // 217600.
  const T_Qor_UInt32 local = bCap ? std::min(pLocal->uiMaxBitRate, uiCap) : pLocal->uiMaxBitRate;
  T_Qor_UInt32 kbps = 0;
  T_Qor_Status status = Qor_SdpProvider_ComputeBandwidth(
      pLocal->ucPtime, &kbps, SdpVideoAnswerRate(local, pRemote->uiMaxBitRate));
  if (Qor_IsSuccess(status)) status = SdpSetBandwidth(hLocal, kbps);
  // A failure is reported but not returned, so the finalize handlers go on to settle the format
  // even if the bandwidth could not be set.
  if (Qor_IsFailure(status))
    Qor_ErrorReportCleanup(e_Qor_Module_SdpProvider, static_cast<T_Qor_UInt16>(__LINE__), 0,
                           status);
}

// Picture sizes of a match: the peer's when the two share one, else ours.
void MatchSizes(const Video* pLocal, const Video* pRemote, Video* pOut) {
  *pOut = *pLocal;
  // The result starts as a full copy of the local record, and the size mask is the one field that
  // may come from the peer. Callers then overwrite what a forced match needs.
  if ((pLocal->uiPictureSizes & pRemote->uiPictureSizes) != 0)
    pOut->uiPictureSizes = pRemote->uiPictureSizes;
}

// Fills the release slot of all three handler tables. A record keeps its configuration bytes in
// its own array, so these handlers have nothing to free.
T_Qor_Status ReleaseNothing(Video*) { return e_Qor_Status_Success; }

// Expects *pbDone to be set to 1 beforehand and clears it when the format can't be fetched, so a
// finalize handler can simply pass the failure on.
T_Qor_Status LocalFormat(T_Qor_HSdpMedia hLocal, T_Qor_UInt8 ucFormat, T_Qor_HSdpFormat* phFormat,
                         T_Qor_Bool* pbDone) {
  const T_Qor_Status status = Qor_SdpMediaGetFormatAt(hLocal, ucFormat, phFormat);
  if (Qor_IsFailure(status)) *pbDone = 0;
  return status;
}

// ---- H.263 (RFC 4629) ------------------------------------------------------------------------
// Interval rules of a level: w is the interval at least 2, v at least 1.
enum Mpi : T_Qor_UInt8 { kNone, kV, kW };
// One level's limits: cap and cleared are used by ApplyLevel, the interval rules and custom by
// SetIntervals. A cif rule of kNone means the level has no CIF, and its cleared mask drops that
// size too.
struct H263Level {
  T_Qor_UInt8 level;
  T_Qor_UInt32 cap, cleared;
  Mpi small, cif;       // SQCIF and QCIF; CIF
  T_Qor_UInt32 custom;  // sizes that become the custom size, in this order
};
constexpr T_Qor_UInt32 kBeyondCif = k4Cif | k16Cif | kVga;
// Found by a linear search, so the order of rows is free, and 45 sits beside 10 because they
// differ only in rate. From level 50 QVGA is kept as a custom size, and at 70 VGA as well.
constexpr H263Level kH263Levels[] = {
    {10, 64000, kCif | kQvga | kBeyondCif, kW, kNone, 0},
    {45, 128000, kCif | kQvga | kBeyondCif, kW, kNone, 0},
    {20, 128000, kQvga | kBeyondCif, kV, kW, 0},
    {30, 384000, kQvga | kBeyondCif, kV, kV, 0},
    {40, 2048000, kQvga | kBeyondCif, kV, kV, 0},
    {50, 4096000, kBeyondCif, kV, kV, kQvga},
    {60, 8192000, kBeyondCif, kV, kV, kQvga},
    {70, 16384000, k4Cif | k16Cif, kV, kV, kQvga | kVga},
};

// Exact match only: level 25 gives null, so each caller checks the pointer before using the row.
const H263Level* FindH263Level(T_Qor_UInt8 level) {
  for (const H263Level& row : kH263Levels)
    if (row.level == level) return &row;
  return nullptr;
}

// Raises u to the rule's minimum: 0 becomes 2 under kW and 1 otherwise, while 3 stays 3. kNone
// would be treated like kV, so the caller has to filter it out first.
T_Qor_UInt8 Interval(Mpi rule, T_Qor_UInt8 u) {
  return rule == kW ? std::max<T_Qor_UInt8>(u, 2) : std::max<T_Qor_UInt8>(u, 1);
}

void SetIntervals(const H263Level& row, Video* p) {
  // Whole steps of 33 ms, rounded down: 20 ms gives 0, which the rules raise to their minimum, and
  // 100 ms gives 3.
  const T_Qor_UInt8 u = static_cast<T_Qor_UInt8>(p->ucPtime / 33);
  const T_Qor_UInt32 sizes = p->uiPictureSizes;  // as received, before the level clears any
  // An interval whose size isn't in the mask is left alone and keeps the value that came with the
  // local record.
  if ((sizes & kSqcif) != 0) p->ucSqcifMpi = Interval(row.small, u);
  if ((sizes & kQcif) != 0) p->ucQcifMpi = Interval(row.small, u);
  // Levels 10 and 45 have no CIF rule, so a received CIF frame size sets no interval there.
  if (row.cif != kNone && (sizes & kCif) != 0) p->ucCifMpi = Interval(row.cif, u);
  struct Custom {
    T_Qor_UInt32 bit;
    T_Qor_UInt16 width, height;
  };
  // There is one set of custom fields, so the order decides: if a mask held both sizes at level
  // 70, VGA would overwrite QVGA. At level 50 VGA is skipped because the row's custom mask lacks
  // it.
  for (const Custom& c : {Custom{kQvga, 320, 240}, Custom{kVga, 640, 480}}) {
    if ((row.custom & c.bit) == 0 || (sizes & c.bit) == 0) continue;
    p->usCustomWidth = c.width;
    p->usCustomHeight = c.height;
    p->usCustomMpi = Interval(kV, u);
  }
}

T_Qor_Status H263Add(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia, T_Qor_HSdpFormat hFormat,
                     T_Qor_UInt8 payloadType, Video* p, T_Qor_UInt32* puiKbps) {
  // Either H.263 type goes out under the 2000 name, which carries profile and level.
  SDP_TRY(AddRtpmap(hFormat, "H263-2000", p));
  SDP_TRY(Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_Level, p->ucLevel));
  SDP_TRY(Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_Profile, p->ucProfile));
  return AddCommon(hContext, hMedia, hFormat, payloadType, p, puiKbps);
}

T_Qor_Status H263Parse(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia, T_Qor_HSdpFormat hFormat,
                       T_Qor_UInt8* pucPayloadType, T_Qor_UInt8* pucCodecType, Video* pOut) {
  // The incoming type is H263-1998 or H263-2000, and the local record of that same type supplies
  // the values the format leaves out, including profile and level.
  StartFromLocal(hContext, *pucCodecType, pOut);
  ReadCommon(hMedia, hFormat, pucPayloadType, pOut);
  const T_Qor_Int32 profile = GetParam(hFormat, e_Qor_SdpFormatParam_Profile);
  const T_Qor_Int32 level = GetParam(hFormat, e_Qor_SdpFormatParam_Level);
  // Clamping before the cast stops large numbers from wrapping into valid ones: a profile of 256
  // would become 0 and a level of 266 would become 10.
  if (profile >= 0) pOut->ucProfile = static_cast<T_Qor_UInt8>(std::min(profile, 255));
  if (level >= 0) pOut->ucLevel = static_cast<T_Qor_UInt8>(std::min(level, 255));
  // Only the baseline profile is decoded here.
  if (pOut->ucProfile != 0 || profile > 255) return e_Qor_Status_NotSupported;
  // A level that was clamped is refused here explicitly, and a level still missing after the local
  // defaults fails the same way unless it has a row.
  const H263Level* pRow = level > 255 ? nullptr : FindH263Level(pOut->ucLevel);
  if (pRow == nullptr) return e_Qor_Status_NotSupported;
  SetIntervals(*pRow, pOut);
  ApplyLevel(pOut, pRow->cap, pRow->cleared);
  // Keeps the minimum from exceeding the lowered maximum. With b=AS:1000 at level 30 the maximum
  // drops from 1000000 to 384000, and the minimum of 500000 has to follow.
  pOut->uiMinBitRate = std::min(pOut->uiMinBitRate, pOut->uiMaxBitRate);
  return e_Qor_Status_Success;
}

// Reports the 2000 type even for a 1998 record, in line with the name H263Add writes. The
// ucCodecType inside the copied record isn't changed.
T_Qor_Status H263Copy(const Video* p, T_Qor_UInt8* pucCodecType, Video* pOut) {
  *pOut = *p;
  *pucCodecType = e_Qor_VideoCodec_H263_2000;
  return e_Qor_Status_Success;
}

T_Qor_Status H263Match(const Video* pLocal, const Video* pRemote, T_Qor_Bool bAcceptLocal,
                       T_Qor_UInt8* pucType, Video* pOut, T_Qor_Bool* pbMatched) {
  *pucType = e_Qor_VideoCodec_H263_2000;
  // Has to come first, since it overwrites the whole output record, including the fields set
  // below.
  MatchSizes(pLocal, pRemote, pOut);
  // A forced match falls back to profile 0 at level 10, the lowest row of the table. Otherwise the
  // profiles must be equal. Levels aren't compared, because H263Finalize settles on the lower one.
  if (bAcceptLocal != 0) {
    pOut->ucProfile = 0;
    pOut->ucLevel = 10;
  }
  *pbMatched = bAcceptLocal != 0 || pRemote->ucProfile == pLocal->ucProfile ? 1 : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status H263Finalize(T_Qor_HSdpMedia hLocal, T_Qor_UInt8 ucFormat, const Video* pLocal,
                          const Video* pRemote, T_Qor_Bool* pbDone) {
  *pbDone = 1;
  T_Qor_HSdpFormat hFormat = nullptr;
  SDP_TRY(LocalFormat(hLocal, ucFormat, &hFormat, pbDone));
  SDP_TRY(Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_Profile,
                                std::min(pLocal->ucProfile, pRemote->ucProfile)));
  // When the peer's level is at least ours, our level stands and the bandwidth already on the line
  // is kept. The steps after this deal with a weaker peer.
  if (pRemote->ucLevel >= pLocal->ucLevel)
    return Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_Level, pLocal->ucLevel);
  SDP_TRY(Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_Level, pRemote->ucLevel));
  const H263Level* pRow = FindH263Level(pRemote->ucLevel);
  // The bandwidth is rewritten only if the line already carries one and the peer's level has a row
  // to take the cap from. The level itself has been written in either case.
  if (MediaAs(hLocal) > 0 && pRow != nullptr)
    SetAnswerBandwidth(hLocal, pLocal, pRemote, pRow->cap, true);
  return e_Qor_Status_Success;
}

// ---- MPEG-4 visual (RFC 6416)
// --------------------------------------------------------------------
T_Qor_UInt8 Mpeg4ProfileLevelId(T_Qor_UInt8 ucProfile, T_Qor_UInt8 ucLevel) {
  // The inverse of the split in SdpMpeg4Level, valid for profiles below 32 and levels below 8.
  // Beyond that it wraps: profile 32 with level 1 makes 257, which as a byte is 1 and looks like
  // profile 0, level 1. That is why callers check the range of a peer's values.
  return static_cast<T_Qor_UInt8>(ucLevel % 8 + 8 * ucProfile);
}

T_Qor_Status Mpeg4Add(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia, T_Qor_HSdpFormat hFormat,
                      T_Qor_UInt8 payloadType, Video* p, T_Qor_UInt32* puiKbps) {
  SDP_TRY(AddRtpmap(hFormat, "MP4V-ES", p));
  SDP_TRY(Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_ProfileLevelId,
                                Mpeg4ProfileLevelId(p->ucProfile, p->ucLevel)));
  // A length of 0 means the record has no decoder configuration, and the format then goes out
  // without one.
  if (p->ucConfigLength != 0) {
    SdpText config(Qor_SdpProvider_BytesToHex(p->aucConfig, p->ucConfigLength));
    SDP_TRY(Qor_SdpFormatSetConfig(hFormat, config));
  }
  return AddCommon(hContext, hMedia, hFormat, payloadType, p, puiKbps);
}

T_Qor_Status Mpeg4Parse(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia, T_Qor_HSdpFormat hFormat,
                        T_Qor_UInt8* pucPayloadType, T_Qor_UInt8* pucCodecType, Video* pOut) {
  *pucCodecType = e_Qor_VideoCodec_Mpeg4Visual;
  StartFromLocal(hContext, *pucCodecType, pOut);
  // A starting rate for when no local codec supplies one. It must be set before ReadCommon, so
  // that b=AS can replace it, and before ApplyLevel, where a rate of 0 would stay 0.
  if (pOut->uiMaxBitRate == 0) pOut->uiMaxBitRate = 64000;
  // Drops the configuration copied from the local codec: the record may hold only what the peer
  // sent.
  pOut->ucConfigLength = 0;
  ReadCommon(hMedia, hFormat, pucPayloadType, pOut);
  const T_Qor_Int32 id = GetParam(hFormat, e_Qor_SdpFormatParam_ProfileLevelId);
  SdpText config;
  Qor_SdpFormatGetConfig(hFormat, &config);
  // Without a profile-level-id the format is refused further down anyway, so its configuration
  // isn't decoded.
  if (id >= 0 && config.h != nullptr) {
    T_Qor_UInt32 length = 0;
    // A configuration too long or not hexadecimal is not ours to decode.
    if (!Qor_SdpProvider_HexToBytes(config.Text(), pOut->aucConfig, sizeof pOut->aucConfig,
                                    &length))
      return e_Qor_Status_NotSupported;
    pOut->ucConfigLength = static_cast<T_Qor_UInt8>(length);
  }
  // Without a profile-level-id (or one beyond a byte) the pair reads as 31/7, in no row.
  T_Qor_UInt32 cap = 0, cleared = 0;
  const T_Qor_Status status = SdpMpeg4Level(static_cast<T_Qor_UInt8>(id < 0 || id > 255 ? 255 : id),
                                            &pOut->ucProfile, &pOut->ucLevel, &cap, &cleared);
  // The profile and level in the record have been overwritten by now even if the lookup failed.
  // The returned status is what makes SdpReadVideoFormat report no codec.
  if (Qor_IsFailure(status)) return status;
  // With id 3 (profile 0, level 3) and b=AS:512, the maximum goes from 512000 to 384000 and sizes
  // above CIF are cleared.
  ApplyLevel(pOut, cap, cleared);
  return e_Qor_Status_Success;
}

T_Qor_Status Mpeg4Copy(const Video* p, T_Qor_UInt8* pucCodecType, Video* pOut) {
  *pOut = *p;
  // The configuration doesn't travel with a copy. The bytes remain in the array, but with a length
  // of 0 Mpeg4Add won't write them.
  pOut->ucConfigLength = 0;
  *pucCodecType = e_Qor_VideoCodec_Mpeg4Visual;
  return e_Qor_Status_Success;
}

T_Qor_Status Mpeg4Match(const Video* pLocal, const Video* pRemote, T_Qor_Bool bAcceptLocal,
                        T_Qor_UInt8* pucType, Video* pOut, T_Qor_Bool* pbMatched) {
  *pucType = e_Qor_VideoCodec_Mpeg4Visual;
  MatchSizes(pLocal, pRemote, pOut);
  // A forced match offers the smallest row, profile 0 at level 1, without a configuration. Level 1
  // stops at QCIF, so the sizes from MatchSizes are replaced as well.
  if (bAcceptLocal != 0) {
    pOut->ucConfigLength = 0;
    pOut->ucProfile = 0;
    pOut->ucLevel = 1;
    pOut->uiPictureSizes = kAlwaysReceived;
    *pbMatched = 1;
    return e_Qor_Status_Success;
  }
  // These four only receive the lookup's outputs, since the match depends on its status alone. The
  // peer's profile needn't equal ours: it is enough that its pair has a row and lies in the range
  // the id can hold.
  T_Qor_UInt8 profile = 0, level = 0;
  T_Qor_UInt32 cap = 0, cleared = 0;
  *pbMatched = SdpMpeg4Level(Mpeg4ProfileLevelId(pRemote->ucProfile, pRemote->ucLevel), &profile,
                             &level, &cap, &cleared) == e_Qor_Status_Success &&
                       pRemote->ucProfile < 32 && pRemote->ucLevel < 8
                   ? 1
                   : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Mpeg4Finalize(T_Qor_HSdpMedia hLocal, T_Qor_UInt8 ucFormat, const Video* pLocal,
                           const Video* pRemote, T_Qor_Bool* pbDone) {
  *pbDone = 1;
  T_Qor_HSdpFormat hFormat = nullptr;
  SDP_TRY(LocalFormat(hLocal, ucFormat, &hFormat, pbDone));
  T_Qor_UInt8 profile = 0, level = 0;
  T_Qor_UInt32 cap = 0, cleared = 0;
  // The range is tested before the id is built, so a wrapped pair can't be taken for a known one.
  // On success profile and level hold the peer's values, and these go into the answer.
  const bool known = pRemote->ucProfile < 32 && pRemote->ucLevel < 8 &&
                     SdpMpeg4Level(Mpeg4ProfileLevelId(pRemote->ucProfile, pRemote->ucLevel),
                                   &profile, &level, &cap, &cleared) == e_Qor_Status_Success;
  if (known) {
    // The bandwidth is written whether or not the line has b=AS. That value decides only if the
    // peer's level caps our rate, unlike in the other two finalize handlers, which skip the whole
    // step without it.
    SetAnswerBandwidth(hLocal, pLocal, pRemote, cap, MediaAs(hLocal) > 0);
  } else {
    *pbDone = 0;
    // The failed lookup may have left the peer's pair in these variables, so both are set back to
    // ours. The format is still completed, and *pbDone at 0 tells the caller it wasn't settled.
    profile = pLocal->ucProfile;
    level = pLocal->ucLevel;
  }
  return Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_ProfileLevelId,
                               Mpeg4ProfileLevelId(profile, level));
}

// ---- H.264 (RFC 6184) ------------------------------------------------------------------------
T_Qor_Status H264Add(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia, T_Qor_HSdpFormat hFormat,
                     T_Qor_UInt8 payloadType, Video* p, T_Qor_UInt32* puiKbps) {
  SDP_TRY(AddRtpmap(hFormat, "H264", p));
  SDP_TRY(Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_ProfileLevelId,
                                static_cast<T_Qor_Int32>(Qor_SdpProvider_H264ProfileLevelId(
                                    p->ucProfileIdc, p->ucConstraints, p->ucLevelIdc))));
  // We send single NAL units only (mode 0), whatever the record asked for.
  p->ucPacketizationMode = 0;
  // The zero is stored in the caller's record as well as in the format, so the two agree
  // afterwards.
  SDP_TRY(Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_PacketizationMode, 0));
  return AddCommon(hContext, hMedia, hFormat, payloadType, p, puiKbps);
}

T_Qor_Status H264Parse(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia, T_Qor_HSdpFormat hFormat,
                       T_Qor_UInt8* pucPayloadType, T_Qor_UInt8* pucCodecType, Video* pOut) {
  *pucCodecType = e_Qor_VideoCodec_H264;
  StartFromLocal(hContext, *pucCodecType, pOut);
  // Equals the highest cap in the level table, so with neither a local codec nor b=AS the level
  // alone decides: level 31 ends at 14000000 bit/s. It has to precede ReadCommon for b=AS to win.
  if (pOut->uiMaxBitRate == 0) pOut->uiMaxBitRate = 20000000;
  ReadCommon(hMedia, hFormat, pucPayloadType, pOut);
  // Absent (-1) reads as 0xFFFFFF: level 255, in no row.
  const T_Qor_UInt32 id =
      static_cast<T_Qor_UInt32>(GetParam(hFormat, e_Qor_SdpFormatParam_ProfileLevelId));
  // Lowest byte first: 0x42E01F gives level 31, constraints 224 and profile 66.
  pOut->ucLevelIdc = static_cast<T_Qor_UInt8>(id & 0xFF);
  pOut->ucConstraints = static_cast<T_Qor_UInt8>((id >> 8) & 0xFF);
  pOut->ucProfileIdc = static_cast<T_Qor_UInt8>((id >> 16) & 0xFF);
  const T_Qor_Int32 mode = GetParam(hFormat, e_Qor_SdpFormatParam_PacketizationMode);
  pOut->ucPacketizationMode = static_cast<T_Qor_UInt8>(mode < 0 || mode > 255 ? 255 : mode);
  T_Qor_UInt32 cap = 0, cleared = 0;
  // Rejects an id wider than three bytes. The masks above would otherwise hide the excess, and
  // 0x142000A would pass as a plain level 10.
  if (id > 0xFFFFFF) return e_Qor_Status_NotSupported;
  SDP_TRY(SdpH264Level(pOut->ucLevelIdc, &cap, &cleared));
  ApplyLevel(pOut, cap, cleared);
  return e_Qor_Status_Success;
}

T_Qor_Status H264Copy(const Video* p, T_Qor_UInt8* pucCodecType, Video* pOut) {
  *pOut = *p;
  *pucCodecType = e_Qor_VideoCodec_H264;
  return e_Qor_Status_Success;
}

T_Qor_Status H264Match(const Video* pLocal, const Video* pRemote, T_Qor_Bool bAcceptLocal,
                       T_Qor_UInt8* pucType, Video* pOut, T_Qor_Bool* pbMatched) {
  *pucType = e_Qor_VideoCodec_H264;
  MatchSizes(pLocal, pRemote, pOut);
  // A forced match answers with the equivalent of id 0x42000A in packetization mode 0. Without it
  // only the profile has to be equal, and H264Finalize deals with level, constraints and mode.
  if (bAcceptLocal != 0) {
    pOut->ucLevelIdc = 10;
    pOut->ucProfileIdc = 66;  // constrained baseline
    pOut->ucConstraints = 0;
    pOut->ucPacketizationMode = 0;
  }
  *pbMatched = bAcceptLocal != 0 || pRemote->ucProfileIdc == pLocal->ucProfileIdc ? 1 : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status H264Finalize(T_Qor_HSdpMedia hLocal, T_Qor_UInt8 ucFormat, const Video* pLocal,
                          const Video* pRemote, T_Qor_Bool* pbDone) {
  *pbDone = 1;
  T_Qor_HSdpFormat hFormat = nullptr;
  SDP_TRY(LocalFormat(hLocal, ucFormat, &hFormat, pbDone));
  // Level and constraints are taken together from the side with the lower level, ours on a tie, so
  // the answer doesn't combine one side's level with the other's constraint bits.
  T_Qor_UInt8 level = pLocal->ucLevelIdc, constraints = pLocal->ucConstraints;
  if (pRemote->ucLevelIdc < pLocal->ucLevelIdc) {
    level = pRemote->ucLevelIdc;
    constraints = pRemote->ucConstraints;
    T_Qor_UInt32 cap = 0, cleared = 0;
    // A lower peer level that has no row still goes into the answer, but the bandwidth stays as it
    // was because there is no cap to apply.
    if (MediaAs(hLocal) > 0 && SdpH264Level(level, &cap, &cleared) == e_Qor_Status_Success)
      SetAnswerBandwidth(hLocal, pLocal, pRemote, cap, true);
  }
  // The profile is chosen separately, as the numerically lower one. With 66/0/31 here and
  // 66/224/30 at the peer the id becomes 0x42E01E.
  SDP_TRY(Qor_SdpFormatSetParam(
      hFormat, e_Qor_SdpFormatParam_ProfileLevelId,
      static_cast<T_Qor_Int32>(Qor_SdpProvider_H264ProfileLevelId(
          std::min(pLocal->ucProfileIdc, pRemote->ucProfileIdc), constraints, level))));
  // Differing modes don't stop the answer: our own mode is written and the status is still
  // success, so the caller learns of the mismatch only through *pbDone.
  if (pLocal->ucPacketizationMode != pRemote->ucPacketizationMode) *pbDone = 0;
  return Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_PacketizationMode,
                               pLocal->ucPacketizationMode);
}

}  // namespace

// The entries are positional: add, parse, copy, match, release, finalize. A changed order in
// SdpVideoHandlers has to be followed in all three tables. Both H.263 rows of the codec table
// share this one.
const SdpVideoHandlers gSdpH263Handlers = {H263Add,   H263Parse,      H263Copy,
                                           H263Match, ReleaseNothing, H263Finalize};
const SdpVideoHandlers gSdpMpeg4Handlers = {Mpeg4Add,   Mpeg4Parse,     Mpeg4Copy,
                                            Mpeg4Match, ReleaseNothing, Mpeg4Finalize};
const SdpVideoHandlers gSdpH264Handlers = {H264Add,   H264Parse,      H264Copy,
                                           H264Match, ReleaseNothing, H264Finalize};
