// The SDP provider's records and the operations its files share.
#ifndef QOR_SDP_PROVIDER_PRIVATE_H
#define QOR_SDP_PROVIDER_PRIVATE_H

#include <mutex>
#include <string>
#include <vector>

#include "qor_sdp_provider.h"

struct T_Qor_SdpProviderRecord {
  T_Qor_UInt32 m_uiState;
  std::mutex m_portMutex;  // guards the port registry only
  std::vector<T_Qor_UInt32> m_portsInUse;
  T_Qor_AvmManager m_hAvm;
  T_Qor_ConfigurationProvider m_hConfig;
};

struct T_Qor_SdpContextRecord {
  T_Qor_HSdp m_hLocalSdp;
  T_Qor_HSdp m_hRemoteSdp;
  T_Qor_HSdp m_hSavedLocalSdp;
  T_Qor_HSdp m_hSavedRemoteSdp;
  T_Qor_UInt8 m_bAnswerer;
  T_Qor_UInt8 m_ucLastPayloadType;  // 96 in a fresh context
  T_Qor_UInt32 m_ePreconditionMode;
  std::vector<T_Qor_AvmCodecParams> m_audioCodecs;  // preference order, telephone-event last
  std::vector<T_Qor_AvmVideoCodecParams> m_videoCodecs;  // preference order
  std::string m_localAddress;
  T_Qor_UInt8 m_bIpv4;
  T_Qor_SdpProvider m_hProvider;
};

// A core string that releases itself.
class SdpText {
 public:
  SdpText() = default;
  explicit SdpText(const char* pText) { Qor_StringCreateFromAscii(pText, &h); }
  explicit SdpText(const std::string& text) : SdpText(text.c_str()) {}
  ~SdpText() { Qor_StringDestroy(&h); }
  SdpText(const SdpText&) = delete;
  SdpText& operator=(const SdpText&) = delete;
  T_Qor_HString* operator&() { return &h; }
  operator T_Qor_HString() const { return h; }
  std::string Text() const {
    std::string out;
    if (h != nullptr) Qor_StringConvertStringToUtf8Text(h, &out);
    return out;
  }
  T_Qor_HString h = nullptr;
};

#define SDP_TRY(expr)                                 \
  do {                                                \
    const T_Qor_Status sdpStatus_ = (expr);           \
    if (Qor_IsFailure(sdpStatus_)) return sdpStatus_; \
  } while (0)

// ---- Audio codec table -----------------------------------------------------------------
struct SdpAudioHandlers {
  T_Qor_Status (*add)(T_Qor_SdpContext, T_Qor_HSdpMedia, T_Qor_HSdpFormat, T_Qor_UInt8 payloadType,
                      const T_Qor_AvmCodecParams*, T_Qor_UInt32* puiKbps);
  T_Qor_Status (*parse)(T_Qor_SdpContext, T_Qor_HSdpMedia, T_Qor_HSdpFormat,
                        T_Qor_UInt8* pucPayloadType, T_Qor_UInt8* pucCodecType,
                        T_Qor_AvmCodecParams* pOut);
  T_Qor_Status (*copy)(const T_Qor_AvmCodecParams*, T_Qor_UInt8* pucCodecType,
                       T_Qor_AvmCodecParams* pOut);
  T_Qor_Status (*match)(T_Qor_HSdpFormat hRemote, const T_Qor_AvmCodecParams* pLocal,
                        const T_Qor_AvmCodecParams* pRemote, T_Qor_Bool bAcceptLocal,
                        T_Qor_UInt8* pucCodecType, T_Qor_AvmCodecParams* pOut,
                        T_Qor_Bool* pbMatched);
  T_Qor_Status (*release)(T_Qor_AvmCodecParams*);
  T_Qor_Status (*finalize)(T_Qor_HSdpMedia hLocal, T_Qor_HSdpMedia hRemote, T_Qor_UInt8 ucFormat,
                           T_Qor_UInt8 ucRemoteFormat, const T_Qor_AvmCodecParams* pLocal,
                           const T_Qor_AvmCodecParams* pRemote, T_Qor_Bool* pbDone);
};
struct SdpAudioCodecInfo {
  T_Qor_UInt8 m_ucCodecType;
  T_Qor_UInt32 m_uiClockRate;
  const char* m_pcEncodingName;
  const SdpAudioHandlers* m_pHandlers;  // null for the "None" row
};
const SdpAudioCodecInfo& SdpAudioRow(T_Qor_UInt8 ucIndex);
T_Qor_UInt8 SdpNextPayloadType(T_Qor_SdpContext hContext, T_Qor_UInt8 ucRequested);

// ---- Shared media operations -------------------------------------------------------------
T_Qor_Status SdpMediaAt(T_Qor_HSdp hSdp, T_Qor_UInt8 ucMedia, T_Qor_HSdpMedia* phMedia);
// Media ucMedia of the context's local or remote SDP.
T_Qor_Status SdpContextMedia(T_Qor_SdpContext hContext, bool remote, T_Qor_UInt8 ucMedia,
                             T_Qor_HSdpMedia* phMedia);
T_Qor_Status SdpMediaKind(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* peKind);
T_Qor_Status SdpMediaPort(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* puiPort);
T_Qor_Status SdpFormatCount(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* puiCount);
T_Qor_Status SdpPreconditionCount(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* puiCount);
// A payload format read as codec parameters; bRemote names 0 and 8 PCMU and PCMA first.
T_Qor_Status SdpReadAudioFormat(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia,
                                T_Qor_UInt32 uiFormat, T_Qor_Bool bRemote,
                                T_Qor_UInt8* pucPayloadType, T_Qor_UInt8* pucCodecType,
                                T_Qor_AvmCodecParams* pParams);
T_Qor_Status SdpSetBandwidth(T_Qor_HSdpMedia hMedia,
                             T_Qor_UInt32 uiKbps);  // AS, RR = 38x, RS = 13x
T_Qor_Status SdpRefuseMedia(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia);
T_Qor_Status SdpMediaDirectionAnswer(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hRemote,
                                     T_Qor_UInt8 ucMedia);
T_Qor_Status SdpNegotiateMsrp(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia, T_Qor_Bool* pbOk);
T_Qor_Status SdpTbcpGet(T_Qor_HSdpMedia hMedia, T_Qor_SdpTbcpParams* pParams);
T_Qor_Status SdpTbcpSet(T_Qor_HSdpMedia hMedia, const T_Qor_SdpTbcpParams* pParams);
// Media-line builders and names.
T_Qor_Status Qor_SdpProvider_BuildAudioMedia(T_Qor_HSdpMedia hMedia, T_Qor_SdpContext hContext,
                                             const T_Qor_SdpCodecList* pList, T_Qor_UInt32 uiPort,
                                             T_Qor_Bool bNewMedia,
                                             const T_Qor_UInt8* pPayloadTypes);
T_Qor_Status Qor_SdpProvider_BuildVideoMedia(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia,
                                             const T_Qor_SdpCodecList* pList, T_Qor_UInt32 uiPort,
                                             T_Qor_Bool bNewMedia,
                                             const T_Qor_UInt8* pPayloadTypes);
T_Qor_Status Qor_SdpProvider_BuildTbcpMedia(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiPort);
T_Qor_Status Qor_SdpProvider_BuildMsrpMedia(T_Qor_HSdpMedia hMedia);
T_Qor_Status Qor_SdpProvider_AddAcceptTypes(const char* pList, T_Qor_HSdpMedia hMedia);
T_Qor_Status Qor_SdpProvider_ResetMedia(T_Qor_HSdpMedia hMedia);
// Ports: a range text "first,last", or "first" meaning first to 65534.
void SdpParsePortRange(const std::string& text, T_Qor_UInt32* puiFirst, T_Qor_UInt32* puiLast);
T_Qor_Status Qor_SdpProvider_ChooseMediaPort(T_Qor_SdpContext hContext, T_Qor_UInt32 eKind,
                                             T_Qor_Bool* pbEnabled, T_Qor_UInt32* puiPort);
void SdpProviderSetProcessWide(T_Qor_SdpProvider hProvider);
// ---- Video codec table -----------------------------------------------------------------
// The audio table's six handlers on the video record: match takes no
// format, finalize no remote media.
struct SdpVideoHandlers {
  T_Qor_Status (*add)(T_Qor_SdpContext, T_Qor_HSdpMedia, T_Qor_HSdpFormat, T_Qor_UInt8 payloadType,
                      T_Qor_AvmVideoCodecParams*, T_Qor_UInt32* puiKbps);
  T_Qor_Status (*parse)(T_Qor_SdpContext, T_Qor_HSdpMedia, T_Qor_HSdpFormat,
                        T_Qor_UInt8* pucPayloadType, T_Qor_UInt8* pucCodecType,
                        T_Qor_AvmVideoCodecParams* pOut);
  T_Qor_Status (*copy)(const T_Qor_AvmVideoCodecParams*, T_Qor_UInt8* pucCodecType,
                       T_Qor_AvmVideoCodecParams* pOut);
  T_Qor_Status (*match)(const T_Qor_AvmVideoCodecParams* pLocal,
                        const T_Qor_AvmVideoCodecParams* pRemote, T_Qor_Bool bAcceptLocal,
                        T_Qor_UInt8* pucCodecType, T_Qor_AvmVideoCodecParams* pOut,
                        T_Qor_Bool* pbMatched);
  T_Qor_Status (*release)(T_Qor_AvmVideoCodecParams*);
  T_Qor_Status (*finalize)(T_Qor_HSdpMedia hLocal, T_Qor_UInt8 ucFormat,
                           const T_Qor_AvmVideoCodecParams* pLocal,
                           const T_Qor_AvmVideoCodecParams* pRemote, T_Qor_Bool* pbDone);
};
struct SdpVideoCodecInfo {
  T_Qor_UInt8 m_ucCodecType;
  const char* m_pcEncodingName;
  const SdpVideoHandlers* m_pHandlers;  // null for the "None" row
};
const SdpVideoCodecInfo& SdpVideoRow(T_Qor_UInt8 ucType);  // the "None" row for an unknown type
extern const SdpVideoHandlers gSdpH263Handlers, gSdpMpeg4Handlers, gSdpH264Handlers;
// A payload format read as a video record: type 15 when the table has no
// handlers for its encoding name or the handler refuses its parameters.
T_Qor_Status SdpReadVideoFormat(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia,
                                T_Qor_UInt32 uiFormat, T_Qor_UInt8* pucPayloadType,
                                T_Qor_UInt8* pucCodecType, T_Qor_AvmVideoCodecParams* pParams);

// ---- Video payload-format values --------------------------------------------------------------
// Picture size bits: 0x01 CIF, 0x02 QVGA, 0x04 QCIF, 0x08 SQCIF, 0x10 4CIF,
// 0x20 16CIF, 0x40 VGA, 0x80 QQVGA.
bool SdpLargestPictureSize(T_Qor_UInt32 uiPictureSizes, T_Qor_Int32* piWidth,
                           T_Qor_Int32* piHeight);
// The size bit of a received frame size; 0 for a size no level names.
T_Qor_UInt32 SdpPictureSizeBit(T_Qor_Int32 iWidth, T_Qor_Int32 iHeight);
T_Qor_UInt32 Qor_SdpProvider_H264ProfileLevelId(T_Qor_UInt8 ucProfileIdc, T_Qor_UInt8 ucConstraints,
                                                T_Qor_UInt8 ucLevelIdc);
// The bit-rate cap and the picture sizes a level allows; 32 for a level
// outside the codec's table.
T_Qor_Status SdpH264Level(T_Qor_UInt8 ucLevelIdc, T_Qor_UInt32* puiRateCap,
                          T_Qor_UInt32* puiSizesCleared);
T_Qor_Status SdpMpeg4Level(T_Qor_UInt8 ucProfileLevelId, T_Qor_UInt8* pucProfile,
                           T_Qor_UInt8* pucLevel, T_Qor_UInt32* puiRateCap,
                           T_Qor_UInt32* puiSizesCleared);
// The rate an answer's bandwidth is computed from: 85 % of the peer's rate
// when that is below our capped one.
T_Qor_UInt32 SdpVideoAnswerRate(T_Qor_UInt32 uiLocalCapped, T_Qor_UInt32 uiRemote);
std::string Qor_SdpProvider_BytesToHex(const T_Qor_UInt8* pBytes, T_Qor_UInt32 uiLength);
// Digits of either case; an odd count fills the high half of the last byte.
// False for a character that is no hexadecimal digit or a text too long.
bool Qor_SdpProvider_HexToBytes(const std::string& text, T_Qor_UInt8* pBytes,
                                T_Qor_UInt32 uiCapacity, T_Qor_UInt32* puiLength);
// Combined desired local direction of a media's precondition lines.
T_Qor_Status SdpDesiredLocalDirection(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* peDirection);

// The picture sizes of a video record, one bit each, as the codec table
// and the video handlers read and write them.
namespace qor_sdp_video {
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
}  // namespace qor_sdp_video

#endif
