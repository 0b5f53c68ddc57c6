// The SDP provider: writes every SDP offer and answer the core sends from
// the codec set, ports and bandwidths, negotiates what peers send (offer and
// answer), keeps QoS precondition and MSRP lines, and reports what a peer
// changed. One provider per process; one context per session holds the
// local SDP, the remote SDP and saved copies of both. Every operation
// answers a status word; a missing context or SDP is 12. Module 142.
//
// Media are addressed by their 0-based m= position; local media i and remote
// media i are the same stream. Kinds: 1 audio, 2 video, 4 application
// (talk-burst control), 8 message (MSRP). Directions: 0 not stated,
// 1 sendonly, 2 recvonly, 3 sendrecv, 4 inactive. Bandwidth modifiers:
// 1 AS, 2 RR, 3 RS.
#ifndef QOR_SDP_PROVIDER_H
#define QOR_SDP_PROVIDER_H

#include "qor_avm_codec_set.h"
#include "qor_configuration_provider.h"
#include "qor_sdp.h"
#include "qor_types.h"

typedef struct T_Qor_SdpProviderRecord* T_Qor_SdpProvider;
typedef struct T_Qor_SdpContextRecord* T_Qor_SdpContext;

enum e_Qor_SdpMediaKind : T_Qor_UInt32 {
  e_Qor_SdpMediaKind_Audio = 1,
  e_Qor_SdpMediaKind_Video = 2,
  e_Qor_SdpMediaKind_Application = 4,
  e_Qor_SdpMediaKind_Message = 8,
};

// Codecs for one RTP line, in the order the formats appear: audio records
// in m_pParams, video records in m_pVideoParams.
struct T_Qor_SdpCodecList {
  T_Qor_UInt8 m_ucCount;
  T_Qor_UInt8* m_pucCodecTypes;
  T_Qor_AvmCodecParams* m_pParams;
  T_Qor_UInt8 m_bBandwidth;  // 1 writes the line's b= lines
  T_Qor_AvmVideoCodecParams* m_pVideoParams;
};

// Talk-burst control values of an application line.
struct T_Qor_SdpTbcpParams {
  T_Qor_UInt8 eTbPriority, bTbGranted, bQueuing, bTimestamp, bSessionPriority, bLock;
};

// ---- Provider and contexts -------------------------------------------------------------
// The provider reads the codec set of hAvm and the port ranges of hConfig
// (null: the default ranges).
T_Qor_Status Qor_SdpProvider_Create(T_Qor_AvmManager hAvm, T_Qor_ConfigurationProvider hConfig,
                                    T_Qor_SdpProvider* phSdpProvider);
T_Qor_Status Qor_SdpProvider_Destroy(T_Qor_SdpProvider* phSdpProvider);
T_Qor_Status Qor_SdpProvider_CreateContext(T_Qor_SdpContext* phContext,
                                           T_Qor_SdpProvider hSdpProvider);
T_Qor_Status Qor_SdpProvider_DestroyContext(T_Qor_SdpContext* phContext);  // releases its ports
T_Qor_Status Qor_SdpProvider_SetLocalAddress(T_Qor_SdpContext hContext, T_Qor_HString hAddress,
                                             T_Qor_Bool bIpv4);
T_Qor_Status Qor_SdpProvider_SetAnswerer(T_Qor_SdpContext hContext, T_Qor_Bool bAnswerer);
T_Qor_Status Qor_SdpProvider_SetPreconditionMode(T_Qor_SdpContext hContext,
                                                 T_Qor_UInt32 eMode);      // 0 to 3
T_Qor_Status Qor_SdpProvider_InitLocalSession(T_Qor_SdpContext hContext);  // o=, s=, c=, t= lines

// ---- Local media lines -------------------------------------------------------------------
T_Qor_Status Qor_SdpProvider_AddMedia(T_Qor_SdpContext hContext, T_Qor_UInt32 eKind,
                                      const T_Qor_SdpCodecList* pCodecList,
                                      T_Qor_UInt8* pucMediaIndex);
T_Qor_Status Qor_SdpProvider_AddDefaultMedia(
    T_Qor_SdpContext hContext, T_Qor_UInt32 eKind,
    T_Qor_UInt8* pucMediaIndex);  // every codec of the context
T_Qor_Status Qor_SdpProvider_RejectMedia(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia);  // port 0
T_Qor_Status Qor_SdpProvider_SetMediaPort(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                          T_Qor_UInt16 usPort);
T_Qor_Status Qor_SdpProvider_SetMediaDirection(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                               T_Qor_UInt32 eDirection);
T_Qor_Status Qor_SdpProvider_ReplaceAudioCodecs(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                T_Qor_UInt8 ucCount,
                                                const T_Qor_AvmCodecParams* pParams);
T_Qor_Status Qor_SdpProvider_ReplaceVideoCodecs(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                T_Qor_UInt8 ucCount,
                                                const T_Qor_AvmVideoCodecParams* pParams);

// ---- Bodies --------------------------------------------------------------------------------
// The local SDP as text; the caller frees it with Qor_Free.
T_Qor_Status Qor_SdpProvider_EncodeLocalSdp(T_Qor_SdpContext hContext,
                                            T_Qor_Bool bWithPreconditions, char** ppText,
                                            T_Qor_UInt16* pusLength);
// Parses a received body; 11 when it does not parse or its address family
// is not the local one (bAddressMismatch tells them apart).
T_Qor_Status Qor_SdpProvider_SetRemoteSdp(T_Qor_SdpContext hContext, T_Qor_UInt16 usLength,
                                          const char* pText, T_Qor_Bool* pbAddressMismatch);
// Answers the received offer or takes the received answer. Refused lines
// get port 0 and still answer 10; an answer with fewer lines is 32, with a
// line of another kind 11.
T_Qor_Status Qor_SdpProvider_Negotiate(T_Qor_SdpContext hContext);
T_Qor_Status Qor_SdpProvider_SaveState(T_Qor_SdpContext hContext);
T_Qor_Status Qor_SdpProvider_RestoreState(T_Qor_SdpContext hContext);  // 12 without a save

// The capability body of an OPTIONS answer: every codec of the set on a
// refused audio line. hLocalAddress may be null ("0.0.0.0").
T_Qor_Status Qor_SdpProvider_CapabilityBody(T_Qor_SdpProvider hSdpProvider,
                                            T_Qor_HString hLocalAddress, char** ppText,
                                            T_Qor_UInt16* pusLength);

// ---- Queries: local, and Remote twins on the received SDP --------------------------------
T_Qor_Status Qor_SdpProvider_GetMediaCount(T_Qor_SdpContext hContext, T_Qor_UInt8* pucCount);
T_Qor_Status Qor_SdpProvider_GetRemoteMediaCount(T_Qor_SdpContext hContext, T_Qor_UInt8* pucCount);
T_Qor_Status Qor_SdpProvider_GetMediaPort(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                          T_Qor_UInt16* pusPort);
T_Qor_Status Qor_SdpProvider_GetRemoteMediaPort(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                T_Qor_UInt16* pusPort);
T_Qor_Status Qor_SdpProvider_GetMediaBandwidth(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                               T_Qor_UInt32 eModifier, T_Qor_UInt32* puiValue);
T_Qor_Status Qor_SdpProvider_GetRemoteMediaBandwidth(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                     T_Qor_UInt32 eModifier,
                                                     T_Qor_UInt32* puiValue);  // from AS
T_Qor_Status Qor_SdpProvider_GetAudioFormat(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                            T_Qor_UInt8 ucFormat, T_Qor_UInt8* pucPayloadType,
                                            T_Qor_UInt8* pucCodecType,
                                            T_Qor_AvmCodecParams* pParams);
T_Qor_Status Qor_SdpProvider_GetRemoteAudioFormat(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                  T_Qor_UInt8 ucFormat, T_Qor_UInt8* pucPayloadType,
                                                  T_Qor_UInt8* pucCodecType,
                                                  T_Qor_AvmCodecParams* pParams);
// A video payload format as a video record (codec type 15: none we know).
T_Qor_Status Qor_SdpProvider_GetVideoFormat(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                            T_Qor_UInt8 ucFormat, T_Qor_UInt8* pucPayloadType,
                                            T_Qor_UInt8* pucCodecType,
                                            T_Qor_AvmVideoCodecParams* pParams);
T_Qor_Status Qor_SdpProvider_GetRemoteVideoFormat(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                  T_Qor_UInt8 ucFormat, T_Qor_UInt8* pucPayloadType,
                                                  T_Qor_UInt8* pucCodecType,
                                                  T_Qor_AvmVideoCodecParams* pParams);
T_Qor_Status Qor_SdpProvider_GetMediaKind(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                          T_Qor_UInt32* peKind);
T_Qor_Status Qor_SdpProvider_GetRemoteMediaKind(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                T_Qor_UInt32* peKind);
// Names of media kinds and transports in m= lines, both ways: a new string
// (none, and 10, for an id without a name); 30 for a text without an id.
T_Qor_Status Qor_SdpProvider_GetMediaKindName(T_Qor_UInt32 eKind, T_Qor_HString* phName);
T_Qor_Status Qor_SdpProvider_GetTransportName(T_Qor_HString* phName, T_Qor_UInt32 eTransport);
T_Qor_Status Qor_SdpProvider_GetMediaKindFromName(T_Qor_HString hName, T_Qor_UInt32* peKind);
T_Qor_Status Qor_SdpProvider_GetTransportFromName(T_Qor_HString hName, T_Qor_UInt32* peTransport);
// Whether one of a media's first ucCount formats is of that codec type.
T_Qor_Status Qor_SdpProvider_HasAudioFormat(T_Qor_HSdpMedia hMedia, T_Qor_Bool* pbFound,
                                            T_Qor_UInt8 ucType, T_Qor_UInt8 ucCount);
T_Qor_Status Qor_SdpProvider_HasVideoFormat(T_Qor_UInt8 ucType, T_Qor_HSdpMedia hMedia,
                                            T_Qor_UInt8 ucCount, T_Qor_Bool* pbFound);
// Removes one payload format from a media of the local SDP.
T_Qor_Status Qor_SdpProvider_RemoveLocalFormat(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                               T_Qor_UInt8 ucFormat);
// The saved remote SDP: a media's kind (30 outside the table), and the TBCP
// values of its first format (the low byte of each, 255 when absent; the
// priority written only for 0 to 3). 12 without a saved remote SDP.
T_Qor_Status Qor_SdpProvider_GetSavedRemoteMediaKind(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                     T_Qor_UInt32* peKind);
T_Qor_Status Qor_SdpProvider_ReadTbcpParams(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                            T_Qor_UInt8* peTbPriority, T_Qor_UInt8* pucTbGranted,
                                            T_Qor_UInt8* pucQueuing, T_Qor_UInt8* pucTimestamp,
                                            T_Qor_UInt8* pucSessPriority, T_Qor_UInt8* pucLock);
// Transports: 0 "RTP/AVP", 1 "udp", 2 "TCP/MSRP", 3 "TCP/TLS/MSRP"; 30 for another.
T_Qor_Status Qor_SdpProvider_GetMediaTransport(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                               T_Qor_UInt32* peTransport);
T_Qor_Status Qor_SdpProvider_GetRemoteMediaTransport(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                     T_Qor_UInt32* peTransport);
T_Qor_Status Qor_SdpProvider_GetMediaFormatCount(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                 T_Qor_UInt8* pucCount);
T_Qor_Status Qor_SdpProvider_GetRemoteMediaFormatCount(T_Qor_SdpContext hContext,
                                                       T_Qor_UInt8 ucMedia, T_Qor_UInt8* pucCount);
// The line's address (the session's when it has none); a new string.
T_Qor_Status Qor_SdpProvider_GetMediaConnection(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                T_Qor_HString* phAddress, T_Qor_Bool* pbIpv4);
T_Qor_Status Qor_SdpProvider_GetRemoteMediaConnection(T_Qor_SdpContext hContext,
                                                      T_Qor_UInt8 ucMedia, T_Qor_HString* phAddress,
                                                      T_Qor_Bool* pbIpv4);
// a=rtcp port and address, else the m= port plus 1 and no address.
T_Qor_Status Qor_SdpProvider_GetMediaRtcpPort(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                              T_Qor_HString* phAddress, T_Qor_UInt16* pusPort);
T_Qor_Status Qor_SdpProvider_GetRemoteMediaRtcpPort(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                    T_Qor_HString* phAddress,
                                                    T_Qor_UInt16* pusPort);
T_Qor_Status Qor_SdpProvider_GetTbcpParams(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                           T_Qor_SdpTbcpParams* pParams);
T_Qor_Status Qor_SdpProvider_GetRemoteTbcpParams(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                 T_Qor_SdpTbcpParams* pParams);
T_Qor_Status Qor_SdpProvider_GetRemoteGroupCount(T_Qor_SdpContext hContext, T_Qor_UInt8* pucCount);
T_Qor_Status Qor_SdpProvider_GetRemoteGroup(
    T_Qor_SdpContext hContext, T_Qor_UInt32 uiIndex, T_Qor_UInt32* peSemantics,
    T_Qor_UInt8** ppMids,
    T_Qor_UInt8* pucCount);  // 0 LS, 1 FID, 2 SRF; Qor_Free the mids
T_Qor_Status Qor_SdpProvider_GetLocalSessionName(T_Qor_SdpContext hContext, T_Qor_HString* phName);
T_Qor_Status Qor_SdpProvider_HasMedia(T_Qor_SdpContext hContext,
                                      T_Qor_UInt8 ucMedia);  // 10 when it exists

// ---- Setters and whole-line operations on the local SDP -----------------------------------
T_Qor_Status Qor_SdpProvider_AddSessionAttribute(T_Qor_SdpContext hContext, T_Qor_HString hName,
                                                 T_Qor_HString hValue);
T_Qor_Status Qor_SdpProvider_SetMediaConnection(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                T_Qor_HString hAddress, T_Qor_Bool bIpv4);
T_Qor_Status Qor_SdpProvider_SetMediaRtcp(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                          T_Qor_HString hAddress, T_Qor_UInt16 usPort);
// puiLimits[i]: kbit/s the bearer granted media i; formats above it go.
// 20 when the count is not the media count; 11 when a line cannot fit.
T_Qor_Status Qor_SdpProvider_ApplyBandwidthLimits(T_Qor_SdpContext hContext, T_Qor_UInt8 ucCount,
                                                  const T_Qor_UInt32* puiLimits);
T_Qor_Status Qor_SdpProvider_IsNegotiationFinal(T_Qor_SdpContext hContext, T_Qor_Bool* pbFinal);
T_Qor_Status Qor_SdpProvider_SetTbcpParams(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                           const T_Qor_SdpTbcpParams* pParams);
T_Qor_Status Qor_SdpProvider_AddLocalGroup(T_Qor_SdpContext hContext, T_Qor_UInt32 eSemantics,
                                           const T_Qor_UInt8* pMediaIndices, T_Qor_UInt8 ucCount);

// ---- MSRP lines ------------------------------------------------------------------------------
T_Qor_Status Qor_SdpProvider_SetMediaAcceptTypes(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                 const char* const* ppTypes, T_Qor_UInt8 ucCount);
T_Qor_Status Qor_SdpProvider_GetMediaAcceptTypes(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                 T_Qor_HString** pphTypes, T_Qor_UInt8* pucCount);
T_Qor_Status Qor_SdpProvider_GetRemoteMediaAcceptTypes(T_Qor_SdpContext hContext,
                                                       T_Qor_UInt8 ucMedia,
                                                       T_Qor_HString** pphTypes,
                                                       T_Qor_UInt8* pucCount);
T_Qor_Status Qor_SdpProvider_SetMediaSecureTransport(T_Qor_SdpContext hContext,
                                                     T_Qor_UInt8 ucMedia);
T_Qor_Status Qor_SdpProvider_GetMediaPath(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                          T_Qor_HString* phPath);
T_Qor_Status Qor_SdpProvider_GetRemoteMediaPath(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                T_Qor_HString* phPath);
// The first attribute of that name; *phValue untouched when there is none.
T_Qor_Status Qor_SdpProvider_GetMediaAttribute(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                               T_Qor_HString hName, T_Qor_HString* phValue);
T_Qor_Status Qor_SdpProvider_GetRemoteMediaAttribute(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                     T_Qor_HString hName, T_Qor_HString* phValue);
T_Qor_Status Qor_SdpProvider_SetMediaPathAndPort(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                 T_Qor_HString hPath, T_Qor_UInt16 usPort);
T_Qor_Status Qor_SdpProvider_AddMediaAttribute(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                               T_Qor_HString hName, T_Qor_HString hValue);

// ---- Preconditions -----------------------------------------------------------------------------
T_Qor_Status Qor_SdpProvider_MergePreconditions(T_Qor_SdpContext hContext,
                                                T_Qor_HSdpMedia hLocalMedia,
                                                T_Qor_HSdpMedia hRemoteMedia);
T_Qor_Status Qor_SdpProvider_UpdateLocalPreconditions(T_Qor_SdpContext hContext,
                                                      T_Qor_UInt8 ucMedia, T_Qor_Bool bReserved);
T_Qor_Status Qor_SdpProvider_ArePreconditionsMet(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                 T_Qor_Bool* pbMet);  // 30 (met) without lines
T_Qor_Status Qor_SdpProvider_AreRemotePreconditionsMet(T_Qor_SdpContext hContext,
                                                       T_Qor_UInt8 ucMedia, T_Qor_Bool* pbMet);
T_Qor_Status Qor_SdpProvider_GetReservationDirection(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                     T_Qor_UInt32* peDirection);
T_Qor_Status Qor_SdpProvider_GetRemoteReservationDirection(T_Qor_SdpContext hContext,
                                                           T_Qor_UInt8 ucMedia,
                                                           T_Qor_UInt32* peDirection);
T_Qor_Status Qor_SdpProvider_AddConfirmation(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia);
T_Qor_Status Qor_SdpProvider_IsDirectionMismatch(T_Qor_Bool* pbMismatch,
                                                 T_Qor_UInt32 eRemoteDirection,
                                                 T_Qor_UInt32 eLocalDirection);

// ---- Change report
// ------------------------------------------------------------------------------- Codes: 1 removed,
// 2 new or other kind, 4 port or address, 8 direction, 12 direction and address, 16 formats added
// or missing, 32 codec changed, 36 codec and address. The arrays are the caller's to Qor_Free; null
// when the count is 0.
T_Qor_Status Qor_SdpProvider_CompareRemoteMedia(T_Qor_SdpContext hContext, T_Qor_Bool* pbUnused,
                                                T_Qor_Bool* pbGroupsChanged, T_Qor_UInt8* pucCount,
                                                T_Qor_UInt8** ppucMedia, T_Qor_UInt16** ppusCodes);
T_Qor_Status Qor_SdpProvider_CompareSavedRemoteMedia(T_Qor_SdpContext hContext,
                                                     T_Qor_Bool* pbUnused,
                                                     T_Qor_Bool* pbGroupsChanged,
                                                     T_Qor_UInt8* pucCount, T_Qor_UInt8** ppucMedia,
                                                     T_Qor_UInt16** ppusCodes);

// ---- Codec table lookups
// -------------------------------------------------------------------------
T_Qor_Status Qor_SdpProvider_GetAudioCodecType(T_Qor_HString hName, T_Qor_UInt32 uiClock,
                                               T_Qor_UInt8* pucType);
T_Qor_Status Qor_SdpProvider_ComputeBandwidth(T_Qor_UInt32 uiPtimeMs, T_Qor_UInt32* puiKbps,
                                              T_Qor_UInt32 uiBitRate);
// Video rows: 0 "None" (type 15), 1 "H263-1998", 2 "H263-2000", 3 "MP4V-ES",
// 4 "H264". The type of a name (case ignored; 0 for none), the row of a
// type (0 for none), the name of a type (no string for none).
T_Qor_Status Qor_SdpProvider_GetVideoCodecType(T_Qor_UInt8* pucType, T_Qor_HString hName);
T_Qor_Status Qor_SdpProvider_GetVideoCodecIndex(T_Qor_UInt8 ucType, T_Qor_UInt8* pucIndex);
T_Qor_Status Qor_SdpProvider_GetVideoCodecName(T_Qor_UInt8 ucType, T_Qor_HString* phName);
// The context's first local video record of that type; pOut untouched when none.
T_Qor_Status Qor_SdpProvider_FindVideoCodecParams(T_Qor_SdpContext hContext, T_Qor_UInt8 ucType,
                                                  T_Qor_AvmVideoCodecParams* pOut);

// ---- Ports
// --------------------------------------------------------------------------------------- The first
// free even port from uiFirst to uiLast whose odd RTCP port is free too; 0 is never handed out; 11
// when none is free.
T_Qor_Status Qor_SdpProvider_AllocatePort(T_Qor_UInt32 uiFirst, T_Qor_SdpContext hContext,
                                          T_Qor_UInt32 uiLast, T_Qor_UInt32* puiPort);
T_Qor_Status Qor_SdpProvider_ReleasePort(T_Qor_UInt32 uiPort);  // always 10

#endif
