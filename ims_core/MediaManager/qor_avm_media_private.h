// The media manager's records: the manager (its codec set first, then the
// device queue), the media objects with their streams and codec lists, and
// the steps the media files share.
#ifndef QOR_AVM_MEDIA_PRIVATE_H
#define QOR_AVM_MEDIA_PRIVATE_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "qor_avm_codec_set_private.h"
#include "qor_avm_media.h"
#include "qor_avm_playout.h"
#include "qor_timer.h"

enum e_Qor_AvmRequestCode : T_Qor_UInt32 {
  e_Qor_AvmRequest_None = 0,
  e_Qor_AvmRequest_StartPlayback = 1,
  e_Qor_AvmRequest_StopPlayback = 2,
  e_Qor_AvmRequest_StartCapture = 3,
  e_Qor_AvmRequest_StopCapture = 4,
  e_Qor_AvmRequest_HandsFreeOn = 48,
  e_Qor_AvmRequest_HandsFreeOff = 49,
  e_Qor_AvmRequest_ReleaseCapture = 257,
  e_Qor_AvmRequest_ReleasePlayback = 272,
  e_Qor_AvmRequest_CreateCapture = 289,
  e_Qor_AvmRequest_CreatePlayback = 304,
};

struct T_Qor_AvmRequest {
  T_Qor_AvmMedia hMedia;  // null for the hands-free requests
  T_Qor_UInt32 eCode;
  T_Qor_UInt8 ucValue;  // hands-free: 1 when the configuration makes the path hands-free
};

struct T_Qor_AvmManagerRecord {
  T_Qor_AvmCodecSet set;  // stays the head: the codec set is the manager's first field
  std::vector<T_Qor_AvmCodecParams> codecs;
  std::vector<T_Qor_AvmCodecParams*> preferred;
  // The device queue and its arbitration, from the engine's joining on.
  T_Qor_AvmEngine m_hEngine = nullptr;
  bool m_bOwnsEngine = false;
  T_Qor_UInt16 m_usEngineListenerId = 0;
  T_Qor_Mutex m_hMutex = nullptr;
  T_Qor_Timer m_hTimer = nullptr;
  T_Qor_UInt8 m_bTimerArmed = 0;
  std::vector<T_Qor_AvmRequest> m_Requests;
  std::vector<T_Qor_AvmMedia> m_PlaybackWaiters, m_CaptureWaiters;
  T_Qor_AvmMedia m_hPlaybackOwner = nullptr, m_hCaptureOwner = nullptr;
  T_Qor_UInt8 m_bPlaybackFailed = 0, m_bCaptureFailed = 0;
  T_Qor_UInt32 m_uiLiveMedia = 0;  // created and not yet freed (a close may still be awaited)
  T_Qor_ConfigurationProvider m_hConfig = nullptr;
  T_Qor_AnnouncementProvider m_hAnnouncements = nullptr;  // told when call media runs
  T_Qor_AvmAudioPathSwitch m_fnAudioPath = nullptr;
  void* m_pAudioPathUser = nullptr;
  T_Qor_UInt8 m_bHandsFree = 0, m_ucHandsFreeCount = 0;
};

// One codec of a direction: its record, payload type and stream.
struct T_Qor_AvmCodecSlot {
  T_Qor_AvmCodecParams params;
  T_Qor_UInt8 ucPayloadType;  // 255: free
  struct T_Qor_AvmStream* pStream;
};

struct T_Qor_AvmStream {
  T_Qor_RtpSession hRtpSession;
  T_Qor_AvmStreamAddress address;  // its strings are the media's copies
  T_Qor_AvmPlayoutBuffer hPlayoutBuffer;
  T_Qor_Mutex hPlayoutLock;
  T_Qor_UInt16 usPlayoutId;
  T_Qor_UInt8 bSendSuppressed, bReceiveSuppressed;
  T_Qor_UInt8 ucCodecRefs;
  bool bOpened;  // its session was opened: a close confirmation will come
};

struct T_Qor_AvmMediaStats {
  T_Qor_UInt32 uiPackets, uiBytes;
};

struct T_Qor_AvmMediaRecord {
  T_Qor_AvmManager hAvm;
  T_Qor_UInt8 ucKind;
  // Changed under the manager's lock; the RTP and device threads look at it without.
  std::atomic<T_Qor_UInt32> m_MediaState;
  T_Qor_UInt32 m_uiPendingCount;
  T_Qor_AvmEngineChannel hPlaybackChannel, hCaptureChannel;
  T_Qor_UInt8 m_bPlaybackRunning, m_bCaptureRunning;
  T_Qor_AvmMediaCallbacks callbacks;
  T_Qor_AvmDeviceEvent fnDeviceEvent;
  void* pDeviceEventUser;
  T_Qor_UInt32 m_uiLastEvent;
  T_Qor_UInt8 m_bInCallback, m_bDestroyRequested, m_bDestroyed;
  T_Qor_UInt8 m_bRetired;  // its call ended: its channels are no longer the call's
  T_Qor_UInt8 m_bNotify;
  T_Qor_UInt32 m_eRequestCode;
  T_Qor_UInt32 m_uiRtpAwaited;  // opened sessions whose close the kit has not confirmed
  T_Qor_AvmCodecSlot rx[kQorAvmMaxCodecs], tx[kQorAvmMaxCodecs];
  T_Qor_UInt8 ucRxCount, ucRxActive, ucTxCount, ucTxActive;
  T_Qor_AvmStream streams[kQorAvmMaxStreams];
  T_Qor_UInt8 ucStreamCount;
  T_Qor_AvmMediaStats rxStats, txStats;
  T_Qor_UInt8 ucLastModeRequest;                // 255: none yet
  T_Qor_UInt8 ucCachePayloadType, ucCacheSlot;  // 255: empty
  // Rate adaptation: the loss the peer reports, looked at every 3000 ms.
  T_Qor_Timer hAdaptTimer;
  T_Qor_UInt32 uiReportSsrc;
  T_Qor_UInt8 ucLossAvg, ucHighLossCount, ucHighLossThreshold, ucHighLossLimit;
  T_Qor_AvmCodecChange fnCodecChange;
  void* pCodecChangeUser;
  // The data path's lock: the RTP and device threads take it for what they
  // share with the calls of the media's user (codec lists and the receive
  // cache, the streams' sessions, send flags and playout buffers, the channel
  // handles, the running flags, the counts and the user's callbacks), whose
  // writers hold the manager's lock too. Below it only the RTP kit, the
  // playout buffers and the pool are called; never the user.
  std::mutex m_PathLock;
  std::condition_variable m_UserCallsDone;
  T_Qor_UInt32 m_uiUserCalls;  // the user's callbacks running on the RTP threads
};

// The device queue (one poster for every code) and the engine-event bookkeeping.
T_Qor_Status Qor_AvmPostRequest(T_Qor_AvmManager hAvm, T_Qor_AvmMedia hMedia, T_Qor_UInt32 eCode,
                                T_Qor_UInt8 ucValue = 0);
// Tells the tone player whether call audio plays (tones give way to it).
void Qor_AvmTellTones(T_Qor_AvmManager hAvm, T_Qor_UInt8 bCallPlays);
// Whether the configuration makes the path hands-free for good. It takes
// the core's global lock: never read under the manager's own.
T_Qor_Bool Qor_AvmHandsFreeConfigured(T_Qor_AvmManager hAvm);
// Serves a hands-free request: 1 on, 0 off, with the configuration's word
// read before. 32 when the configuration makes the path hands-free or the
// switch fails, 9 for off while it is off.
T_Qor_Status Qor_AvmSetHandsFree(T_Qor_AvmManager hAvm, T_Qor_UInt8 bOn, T_Qor_Bool bConfigured);
// Answers the media's requests still in progress, or -1 when the event did
// not fit the request in progress.
T_Qor_Int32 Qor_AvmHandleEngineEvent(T_Qor_AvmManager hAvm, T_Qor_AvmMedia hMedia,
                                     T_Qor_UInt32 uiEvent);
void Qor_AvmManagerStopDevices(T_Qor_AvmManager hAvm);
void Qor_AvmManagerForgetMedia(T_Qor_AvmManager hAvm, T_Qor_AvmMedia hMedia);
// Frees the media once nothing can call back into it any more.
void Qor_AvmFreeMediaIfDone(T_Qor_AvmMedia hMedia);
// The media's state change on an engine event and its fnEvent.
void Qor_AvmOnEngineEvent(void* pUser, void* pOwner, T_Qor_UInt32 uiEvent);
// The same once the media has no request left in the engine, under the
// manager's lock; the media may be gone after it.
void Qor_AvmTellUser(T_Qor_AvmMedia hMedia, T_Qor_UInt32 uiEvent);
void Qor_AvmGetPlayoutFrame(void* pUser, void* pOwner, T_Qor_UInt32* puiTimeMs,
                            T_Qor_AvmMediaBuffer** ppBuffer);
void Qor_AvmOnEncodedFrame(void* pUser, void* pOwner, T_Qor_AvmMediaBuffer* pBuffer);
// The encoder's start puts it at its highest mode: a mode the peer asked
// for before is set again.
void Qor_AvmFollowModeRequestAgain(T_Qor_AvmMedia hMedia);
void Qor_AvmReleaseFrame(void* pUser, void* pOwner, T_Qor_AvmMediaBuffer* pBuffer);
// The seven RTP callbacks every stream's session opens with.
const T_Qor_RtpSessionCallbacks* Qor_AvmRtpCallbacks();
void Qor_AvmPlayoutRelease(T_Qor_UInt32 uiUser, T_Qor_AvmMediaBuffer* pBuffer);
void Qor_AvmUsePlayoutPool(T_Qor_AvmBufferPool hPool);
// A stream without codecs at the next slot, its RTP session created and,
// when the media's streams are open, opened with the clock of the codec it
// is made for (20 when the media has all its streams).
T_Qor_Status Qor_AvmAddStream(T_Qor_AvmMedia hMedia, T_Qor_HString hCname,
                              const T_Qor_AvmStreamAddress& address,
                              const T_Qor_AvmCodecParams& codec, T_Qor_UInt8 ucPayloadType,
                              T_Qor_AvmStream** ppStream);
// The capture channel with those codecs, switched to the first; the
// engine's creation event completes it.
T_Qor_Status Qor_AvmCreateCaptureChannel(T_Qor_AvmMedia hMedia, const T_Qor_AvmCodecParams* pCodecs,
                                         T_Qor_UInt8 ucCount);
// Gives a stream of the media its playout buffer when it has none yet.
T_Qor_Status Qor_AvmAttachPlayout(T_Qor_AvmMedia hMedia, T_Qor_AvmStream& s);
// The user's callbacks become these; it returns once no call of the old
// ones runs on another thread, so what they reach may go.
void Qor_AvmReplaceCallbacks(T_Qor_AvmMedia hMedia, const T_Qor_AvmMediaCallbacks& callbacks);
// Calls the user's fnEvent with the in-callback guard set.
void Qor_AvmNotifyUser(T_Qor_AvmMedia hMedia, T_Qor_UInt32 uiEvent);
// Rate adaptation: a peer's report block folded into the loss average (null
// for a sender report), and the end of the adaptation with the media's streams.
T_Qor_Status Qor_AvmOnRtcpLossReport(const T_Qor_RtcpReportBlock* pBlock, T_Qor_AvmMedia hMedia);
void Qor_AvmStopRateAdaptation(T_Qor_AvmMedia hMedia);
// The AMR (3, 4) or AMR-WB (5, 6) mode bit for the loss average, from the
// current mode bit and the allowed mode set; 0 for a bit outside the table.
T_Qor_UInt16 Qor_AvmAmrModeForLoss(T_Qor_UInt8 ucCodecType, T_Qor_UInt16 usCurrentBit,
                                   T_Qor_UInt16 usModeSet, T_Qor_UInt8 ucLossAvg);
// The codec to fall back to from a fixed-rate codec for a target bit rate.
T_Qor_UInt8 Qor_AvmFindFallbackCodec(T_Qor_AvmManager hAvm, T_Qor_UInt8 ucCurrent,
                                     T_Qor_UInt32 uiTarget);
void Qor_AvmRateAdaptationTick(T_Qor_AvmMedia hMedia);

#endif
