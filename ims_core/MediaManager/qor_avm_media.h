// Audio media objects: the media of one call. A media holds the call's RTP
// streams (at most 4), the codecs negotiated for each direction, a playout
// buffer per receiving stream and two engine channels (playback and
// capture). Its state follows the manager's operations and the engine's
// events; every start, stop and release of a channel goes through the
// manager's one device queue, so that one media plays and one captures at a
// time and a device taken from a media is handed back when it is free.
#ifndef QOR_AVM_MEDIA_H
#define QOR_AVM_MEDIA_H

#include "qor_announcement.h"
#include "qor_avm_codec_set.h"
#include "qor_avm_engine.h"
#include "qor_rtp_adapter.h"

typedef struct T_Qor_AvmMediaRecord* T_Qor_AvmMedia;

enum e_Qor_AvmMediaState : T_Qor_UInt32 {
  e_Qor_AvmMediaStateInvalid = 0,
  e_Qor_AvmMediaStateCreated_Pending = 1,
  e_Qor_AvmMediaStateCreated = 2,
  e_Qor_AvmMediaStateOpen_Pending = 3,
  e_Qor_AvmMediaStateStop_Pending = 4,
  e_Qor_AvmMediaStateOpened = 5,
  e_Qor_AvmMediaStateResume_Pending = 6,
  e_Qor_AvmMediaStateActive_Pending = 7,
  e_Qor_AvmMediaStateActive = 8,
  e_Qor_AvmMediaStatePause_Pending = 9,
  e_Qor_AvmMediaStatePaused = 10,
  e_Qor_AvmMediaStateDestroyPending = 11,
  e_Qor_AvmMediaStateEarlyMedia = 12,
  e_Qor_AvmMediaStateInactive = 13,
};

constexpr T_Qor_UInt32 kQorAvmMaxStreams = 4;
constexpr T_Qor_UInt32 kQorAvmMaxCodecs = 32;

// Where a stream lives; the strings are copied. RTCP enabled (1) gives the
// session the RTCP bandwidth 3000.
struct T_Qor_AvmStreamAddress {
  T_Qor_HString hLocalAddress;
  T_Qor_UInt16 usLocalPort;
  T_Qor_HString hLocalRtcpAddress;  // null: the local address
  T_Qor_UInt16 usLocalRtcpPort;
  T_Qor_HString hRemoteAddress;  // null while the peer is not known
  T_Qor_UInt16 usRemotePort;
  T_Qor_HString hRemoteRtcpAddress;
  T_Qor_UInt16 usRemoteRtcpPort;
  T_Qor_UInt16 usSessionTag;
  T_Qor_UInt8 ucRtcpEnabled;
};

struct T_Qor_AvmStreamDesc {
  const T_Qor_AvmCodecParams* pRxCodecs;
  const T_Qor_UInt8* pRxPayloadTypes;
  T_Qor_UInt8 ucRxCount;
  const T_Qor_AvmCodecParams* pTxCodecs;
  const T_Qor_UInt8* pTxPayloadTypes;
  T_Qor_UInt8 ucTxCount;
  T_Qor_AvmStreamAddress address;
};

struct T_Qor_AvmCreateParams {
  T_Qor_HString hCname;
  T_Qor_UInt8 ucKind;  // 1 audio
  const T_Qor_AvmStreamDesc* pStreams;
  T_Qor_UInt32 uiStreamCount;  // at most 4, else 20
};

// The media user's callbacks, called with pUserData first: engine events
// (the event numbers of the engine adapter), each received RTP packet (11
// or more drops it), RTCP records.
struct T_Qor_AvmMediaCallbacks {
  void (*fnEvent)(void* pUserData, T_Qor_UInt32 uiEvent);
  T_Qor_Status (*fnRtpReceived)(void* pUserData, const T_Qor_RtpPacketParams* pParams);
  void (*fnSrReceived)(void* pUserData, const T_Qor_RtcpSenderInfo* pInfo);
  void (*fnRrReceived)(void* pUserData, T_Qor_UInt32 uiSenderSsrc,
                       const T_Qor_RtcpReportBlock* pBlock);
  void (*fnAppReceived)(void* pUserData, const T_Qor_RtcpApp* pApp);
  void (*fnUnused)(void* pUserData);
  void* pUserData;
};

// (pUser, 1, device 1 playback / 2 capture, available 0 taken / 1 free again)
typedef void (*T_Qor_AvmDeviceEvent)(void* pUser, T_Qor_UInt32 uiKind, T_Qor_UInt32 uiDevice,
                                     T_Qor_UInt32 bAvailable);

// (pUser, 1, codec type): adaptation chose a codec the media's send list lacks.
typedef void (*T_Qor_AvmCodecChange)(void* pUser, T_Qor_UInt32 uiKind, T_Qor_UInt8 ucCodecType);

// Joins the manager to the media engine context (its registration) once
// both exist.
T_Qor_Status Qor_AvmManagerSetEngine(T_Qor_AvmManager hAvm, T_Qor_AvmEngine hEngine);
// The same with an engine context of its own, destroyed with the manager
// (the controller's start-up creates the two together).
T_Qor_Status Qor_AvmManagerCreateEngine(T_Qor_AvmManager hAvm);
T_Qor_AvmEngine Qor_AvmManagerGetEngine(T_Qor_AvmManager hAvm);
// Media created and not yet freed: a destroyed media stays until the kit
// has confirmed the close of its RTP sessions. The manager goes after them.
T_Qor_UInt32 Qor_AvmManagerCountMedia(T_Qor_AvmManager hAvm);
// The calls whose audio a media engine carries at once (its channels of a
// kind), and how many more media the process's engines have room for now:
// the media of calls that ended count no more among the calls', only among
// those winding down beside them. Both read without a lock from any
// thread, so that a call beyond them can be turned away as it arrives.
T_Qor_UInt32 Qor_AvmMostAudioCalls();
T_Qor_UInt32 Qor_AvmRoomForAudioMedia();
// 1 when the sound device opened last is the null one, which stands in
// where no sound card opens: a call on it carries silence both ways. The
// device queue gives one call the devices at a time, so a call whose
// playback or capture has just started asks about its own.
T_Qor_Bool Qor_AvmSoundIsSilence();
// The tone player told 1 when a call's playback is asked for and 0 when
// the device queue is empty and no call plays, so that tones give way.
T_Qor_Status Qor_AvmManagerSetAnnouncements(T_Qor_AvmManager hAvm,
                                            T_Qor_AnnouncementProvider hProvider);

// Hands-free: requests on (bOpen 1) and off (any other) queue behind the
// device requests; the path is switched on by the first and back by the
// last. The audio device's switch (1 hands-free, 0 back) is given by the
// assembly; without one a switch answers 32 and the path stays as it is.
typedef T_Qor_Status (*T_Qor_AvmAudioPathSwitch)(void* pUser, T_Qor_UInt8 bHandsFree);
T_Qor_Status Qor_AvmManagerSetAudioPathSwitch(T_Qor_AvmManager hAvm, T_Qor_AvmAudioPathSwitch fn,
                                              void* pUser);
T_Qor_Status Qor_AvmRequestAudioPath(T_Qor_AvmManager hAvm, T_Qor_UInt8 bOpen);

T_Qor_Status Qor_AvmCreateAudioMedia(T_Qor_AvmManager hAvm, T_Qor_AvmMedia* phMedia,
                                     const T_Qor_AvmCreateParams* pParams,
                                     const T_Qor_AvmMediaCallbacks* pCallbacks);
T_Qor_Status Qor_AvmSetMediaCallbacks(T_Qor_AvmMedia hMedia,
                                      const T_Qor_AvmMediaCallbacks* pCallbacks);
T_Qor_Status Qor_AvmSetMediaEventCallback(T_Qor_AvmMedia hMedia, T_Qor_AvmDeviceEvent fnDeviceEvent,
                                          void* pUser);
T_Qor_Status Qor_AvmSetCodecChangeCallback(T_Qor_AvmMedia hMedia,
                                           T_Qor_AvmCodecChange fnCodecChange, void* pUser);
// Makes the send codec of that type the active one (30 when the media has none).
T_Qor_Status Qor_AvmSwitchCodec(T_Qor_AvmMedia hMedia, T_Qor_UInt8 ucCodecType);
T_Qor_Status Qor_AvmGetMediaState(T_Qor_AvmMedia hMedia, T_Qor_UInt32* puiState);
T_Qor_Status Qor_AvmOpenMediaStreams(T_Qor_AvmMedia hMedia);
T_Qor_Status Qor_AvmStartPlayback(T_Qor_AvmMedia hMedia);
T_Qor_Status Qor_AvmStartCapture(T_Qor_AvmMedia hMedia);
T_Qor_Status Qor_AvmStopMedia(T_Qor_AvmMedia hMedia, T_Qor_UInt8 bFlushPlayout);
T_Qor_Status Qor_AvmStopCapture(T_Qor_AvmMedia hMedia);
T_Qor_Status Qor_AvmStopAllStreams(T_Qor_AvmMedia hMedia);
T_Qor_Status Qor_AvmCloseMediaStreams(T_Qor_AvmMedia hMedia);
// The media's call ended (a destroy says so too): its channels are free
// for the next call at once, while its devices stop and the engine
// releases them in turn. The media's device requests go on as before.
T_Qor_Status Qor_AvmRetireMedia(T_Qor_AvmMedia hMedia);
// Clears the handle at once; the record goes when the engine has released
// both channels and the kit has let go of every RTP session.
T_Qor_Status Qor_AvmDestroyAudioMedia(T_Qor_AvmMedia* phMedia);
// ---- Call-time operations --------------------------------------------------------
// A stream is named by its local RTP and RTCP endpoints (a null RTCP address:
// the local address).
struct T_Qor_AvmStreamEnds {
  T_Qor_HString hLocalAddress;
  T_Qor_UInt16 usLocalPort;
  T_Qor_HString hLocalRtcpAddress;
  T_Qor_UInt16 usLocalRtcpPort;
};
// Statistics of one direction: packets, payload bytes, then (receive only)
// the loss average in 256ths (low byte of word 3), jitter and delay (ms).
struct T_Qor_AvmStatistics {
  T_Qor_UInt32 auiWords[8];
};

// Sets the remote destination of a stream (12 when no such stream).
T_Qor_Status Qor_AvmSetStreamRemoteAddress(T_Qor_AvmMedia hMedia, const T_Qor_AvmStreamEnds* pEnds,
                                           T_Qor_HString hRemoteAddress,
                                           T_Qor_HString hRemoteRtcpAddress,
                                           T_Qor_UInt16 usRemotePort,
                                           T_Qor_UInt16 usRemoteRtcpPort);
// Appends a codec on the stream of the address's local endpoints, or on a
// new stream with that address (its session's RTCP name hCname; 20 when
// the media has 4 streams). The send side also takes the address's remote
// part as the stream's destination when it differs, and a media without a
// capture channel gets one with this codec (telephone events included in
// the list, not in the encoder); 32 for a codec the set lacks or whose
// packet time exceeds the set's longest, the codec staying listed. The
// receive side wants the remote part to match as well and gives the stream
// a playout buffer. 4 when the list is full.
T_Qor_Status Qor_AvmAddSendCodec(T_Qor_AvmMedia hMedia, const T_Qor_AvmCodecParams* pCodec,
                                 const T_Qor_AvmStreamAddress* pAddress, T_Qor_UInt8 ucPayloadType,
                                 T_Qor_HString hCname);
T_Qor_Status Qor_AvmAddReceiveCodec(T_Qor_AvmMedia hMedia, const T_Qor_AvmCodecParams* pCodec,
                                    const T_Qor_AvmStreamAddress* pAddress,
                                    T_Qor_UInt8 ucPayloadType, T_Qor_HString hCname);
// Replaces the send record of the codec's type and its payload type.
T_Qor_Status Qor_AvmUpdateSendCodec(T_Qor_AvmMedia hMedia, const T_Qor_AvmCodecParams* pCodec,
                                    T_Qor_UInt8 ucPayloadType);
T_Qor_Status Qor_AvmRemoveSendCodec(T_Qor_AvmMedia hMedia, T_Qor_UInt8 ucCodecType);
T_Qor_Status Qor_AvmRemoveReceiveCodec(T_Qor_AvmMedia hMedia, T_Qor_UInt8 ucCodecType);
T_Qor_Status Qor_AvmGetSendCodecTypes(T_Qor_AvmMedia hMedia, T_Qor_UInt8* pTypes,
                                      T_Qor_UInt32* puiCount);
T_Qor_Status Qor_AvmGetReceiveCodecTypes(T_Qor_AvmMedia hMedia, T_Qor_UInt8* pTypes,
                                         T_Qor_UInt32* puiCount);
T_Qor_Status Qor_AvmGetActiveSendCodec(T_Qor_AvmMedia hMedia, T_Qor_UInt8* pucCodecType);
// Hold: no RTP from the encoder on that stream while suspended.
T_Qor_Status Qor_AvmSuspendStreamSend(T_Qor_AvmMedia hMedia, const T_Qor_AvmStreamEnds* pEnds,
                                      T_Qor_UInt8 bSuspend);
// Marks the stream's receiving suspended (1) or resumed (0); the flag is
// the stream's state for its owner, the receive path keeps playing.
T_Qor_Status Qor_AvmSuspendStreamReceive(T_Qor_AvmMedia hMedia, const T_Qor_AvmStreamEnds* pEnds,
                                         T_Qor_UInt8 bSuspend);
T_Qor_Status Qor_AvmSetStreamsSessionValue(T_Qor_AvmMedia hMedia, T_Qor_UInt8 ucLineIndex);
// The RTP timestamp now on the active send codec's stream (for DTMF).
T_Qor_Status Qor_AvmGetRtpTimestamp(T_Qor_AvmMedia hMedia, T_Qor_UInt32* puiTimestamp);
T_Qor_Status Qor_AvmGetMediaStatistics(T_Qor_AvmMedia hMedia, T_Qor_AvmStatistics* pReceive,
                                       T_Qor_AvmStatistics* pSend);
T_Qor_Status Qor_AvmSetMute(T_Qor_AvmMedia hMedia, T_Qor_UInt8 bMute);

// One RTP packet of a send codec's payload type (telephone events): the
// payload is pBuffer + uiPayloadOffset up to uiLength; never decoded here.
T_Qor_Status Qor_AvmSendRtpPayload(T_Qor_AvmMedia hMedia, T_Qor_UInt32 uiTimestamp,
                                   T_Qor_UInt8 ucMarker, T_Qor_UInt8 ucPayloadType,
                                   T_Qor_UInt32 uiLength, T_Qor_UInt32 uiPayloadOffset,
                                   T_Qor_UInt8* pBuffer);

#endif
