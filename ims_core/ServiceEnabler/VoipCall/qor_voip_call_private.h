// Private to the voice service: the call record, the registry through which
// every entry reaches a call, and the steps the service's files share.
#ifndef QOR_VOIP_CALL_PRIVATE_H
#define QOR_VOIP_CALL_PRIVATE_H

#include "qor_avm_media.h"
#include "qor_ms_state_machine.h"
#include "qor_timer.h"
#include "qor_trace.h"
#include "qor_voip_call.h"
#include "qor_voip_dtmf.h"

struct T_Qor_VoipCallRecord;
typedef T_Qor_VoipCallRecord* T_Qor_VoipCall;

namespace qor_voip {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_VoiceService;
enum : T_Qor_UInt16 {
  fnCreateOutgoing = 1,
  fnCreateIncoming = 2,
  fnRegister = 3,
  fnAccess = 4,
  fnNotify = 5,
  fnStart = 6,
  fnEnd = 7,
  fnRinging = 8,
  fnForwarded = 9,
  fnListener = 10,
  fnTermination = 11,
  fnAvailable = 12,
  fnEvents = 13,
  fnMedia = 14,
  fnApply = 15,
  fnTap = 16,
  fnMute = 17,
  fnDtmf = 18,
  fnHangUp = 19,
  fnHold = 20,
  fnResume = 21,
  fnCodec = 22,
  fnTransfer = 23,
  fnRedial = 24,
};

constexpr T_Qor_UInt32 kListenerCount = 4;
constexpr T_Qor_UInt8 kNone = 255;  // no payload type, no media index
// A list never repeats a type, and may grow by the two types behind the codecs.
constexpr T_Qor_UInt32 kMaxCodecs = 24;

// The media operation a call waits for; one at a time.
enum MediaOp : T_Qor_UInt8 {
  kOpNone = 0,
  kOpCreate,
  kOpStartPlayback,
  kOpStopPlayback,
  kOpStartCapture,
  kOpStopCapture,
  kOpFirstSendCodec,
};
// Media-control results.
enum : T_Qor_UInt32 { kPlaybackFailed = 1, kCaptureFailed = 2, kMediaChanged = 3, kSilence = 4 };

class MediaTap;

// How a change the call sent its peer went: run once, by the change
// handler, when the session reports the answer.
typedef void (*SessionOpFn)(T_Qor_VoipCall hCall);

// One medium the call serves: its place in the state machine's slots.
struct Slot {
  T_Qor_MediaDescription* pDesc;  // the session's, re-read at each change
  T_Qor_UInt8 ucTePacketMs;
  T_Qor_UInt8 ucLocalTePayloadType;
  T_Qor_UInt8 ucRemoteTePayloadType;
  T_Qor_Bool bReceiveEnabled;  // the medium may receive: playback may run
  T_Qor_Bool bSendEnabled;     // the medium may send: capture may run
  T_Qor_Bool bSendSuspended;   // the media's stream of the slot sends nothing
  // The send codecs the media was given for the slot, each with its payload type.
  T_Qor_UInt8 ucSentCount;
  T_Qor_AvmCodecParams astSent[kQorAvmMaxCodecs];
  T_Qor_UInt8 aucSentPayloadTypes[kQorAvmMaxCodecs];
};

}  // namespace qor_voip

// One voice call. Zero-filled at creation; reached only through the
// registry (qor_voip::CallScope), freed by the last scope that leaves it
// after the call ended.
struct T_Qor_VoipCallRecord {
  T_Qor_UInt32 m_uiId;  // in the registry; the user data of its timers and its tap
  T_Qor_MSSessionStateMachine m_hCall;
  T_Qor_AvmManager m_hAvm;
  T_Qor_UInt32 m_uiScopes;  // entries running on the call
  T_Qor_Bool m_bEnded;      // out of the registry: the last scope frees it
  T_Qor_Bool m_bBuildOffer;
  T_Qor_Bool m_bRemoteTe;
  T_Qor_UInt32 m_eState;  // e_Ims_ServiceEvent of the event that put the call there
  T_Qor_UInt32 m_eSavedState;
  T_Qor_UInt32 m_uiTerminationReason;
  T_Qor_UInt16 m_usEndStatus;  // the final SIP status the call ended with (300 to 699), else 0
  T_Qor_UInt16 m_usLocalPort;  // of the offers the call builds; 0 the provider's choice
  // A moving call's media listens here (0: no media): its new offer names them.
  T_Qor_UInt16 m_usMediaPort, m_usMediaRtcpPort;
  T_Qor_UInt8 m_ucCodecCount;
  T_Qor_UInt8 m_aucCodecs[qor_voip::kMaxCodecs];
  qor_voip::Slot m_astSlots[kQorMSSlotCount];
  T_Qor_Contact m_hLocalContact;  // duplicated handles, released at the end
  T_Qor_Contact m_hRemoteContact;
  T_Qor_Contact m_hFormerRemoteContact;  // while moving: the peer to go back to
  T_Qor_Bool m_bHeldForMove;             // the move held the call: a failed one resumes it
  T_Qor_VoipCallListener m_afnListeners[qor_voip::kListenerCount];
  T_Qor_UserData m_apListenerUserData[qor_voip::kListenerCount];
  T_Qor_VoipMediaControlResult m_fnMediaControlResult;
  T_Qor_UserData m_pMediaControlUserData;
  T_Qor_VoipConsent m_fnConsent;
  T_Qor_UserData m_pConsentUserData;
  T_Qor_Bool m_bAudioPathRequested;
  T_Qor_Bool m_bChannelPromised;  // counted among the calls that hold a channel without media
  // ---- The media
  T_Qor_AvmMedia m_hMedia;
  qor_voip::MediaTap* m_pTap;  // what the media manager's threads hand the call
  T_Qor_HString m_hCname;      // the local identity, the streams' RTCP name
  T_Qor_AvmStreamDesc m_astStreams[kQorMSSlotCount];  // used slots, packed
  T_Qor_UInt32 m_uiStreamCount;
  T_Qor_UInt8 m_aucStreamSlot[kQorMSSlotCount];  // each stream's slot
  T_Qor_Bool m_bRemoteMediaSeen;
  T_Qor_Bool m_bPlaybackRunning, m_bCaptureRunning;
  T_Qor_Bool m_bPlaybackWaiting, m_bCaptureWaiting;  // the device was taken away
  T_Qor_UInt32 m_ePlaybackResult, m_eCaptureResult;  // a failed operation's result
  T_Qor_UInt8 m_ePendingOp;                          // qor_voip::MediaOp
  T_Qor_Bool m_bReapplyMedia;
  T_Qor_Bool m_bSilenceTold;  // the call's devices were found to be the null device
  // ---- The change sent to the peer (hold, resume, a codec): one at a time
  qor_voip::SessionOpFn m_fnSessionOpDone;  // both null: none pending
  qor_voip::SessionOpFn m_fnSessionOpFailed;
  T_Qor_UInt16 m_usLastStatus;    // the final SIP status of the session's last report
  T_Qor_UInt32 m_uiHoldRetryMs;   // the delay of the last hold retry; never reset
  T_Qor_Timer m_hHoldRetryTimer;  // made at the first retry
  T_Qor_Bool m_bHoldRetryDue;     // its wait runs: a device lost meanwhile waits for it too
  T_Qor_Timer m_hResumeTimer;     // a resume after the current report is out
  // ---- DTMF: on the remote side's telephone-event payload type
  T_Qor_UInt8 m_ucRemoteTePayloadType;
  T_Qor_UInt8 m_ucTePacketMs;  // the timer's period
  T_Qor_Timer m_hDtmfTimer;    // made once the remote side offers telephone-event
  T_Qor_Bool m_bDtmfTimerRunning;
  qor_voip::DtmfState m_stDtmf;
};

namespace qor_voip {

// Holds the ServiceManager mutex and the call of a handle, when the registry
// knows it; a call that ends meanwhile stays readable until the outermost
// scope on it leaves. The handle itself is never read.
class CallScope {
 public:
  CallScope();  // the mutex only: the registry itself is read
  explicit CallScope(T_Qor_MSSessionStateMachine hCall);
  explicit CallScope(T_Qor_UInt32 uiId);  // timers and media callbacks
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  T_Qor_VoipCall Call() const { return m_hCall; }
  // 10 with a call; 12 a null handle, 24 a call no longer live, or the lock's failure.
  T_Qor_Status Status() const { return m_status; }

 private:
  void Enter(T_Qor_VoipCall hCall);
  T_Qor_Status m_status;
  bool m_bLocked;
  T_Qor_VoipCall m_hCall = nullptr;
};

// Registry, under the ServiceManager mutex: a new call gets its id.
T_Qor_Status Register(T_Qor_VoipCall hCall);
// Takes the call out; it is freed now, or by the last scope on it.
void Unregister(T_Qor_VoipCall hCall);
T_Qor_UInt32 CountCalls();  // any thread, without the mutex
// A live call holds a sound channel from its making to its end: while it
// has no media (not yet answered, or between media) the channel is
// promised to it, then its media hold it. Under the ServiceManager mutex.
void PromiseChannel(T_Qor_VoipCall hCall, bool bPromised);
T_Qor_UInt32 CountPromisedChannels();  // any thread, without the mutex
// Incoming calls the media cannot carry are turned away on arrival (on) or
// left to the SIP adapter (off).
void TurnAwayCallsBeyondMedia(bool bOn);

// Listeners, then the trace, then the state the event leaves (11 for an
// event that changes none, the listeners having heard it).
T_Qor_Status Notify(T_Qor_VoipCall hCall, T_Qor_UInt32 eEvent);
// The state an event leaves a call in (the state saved before a transfer
// for "TransferFailed"); false for an event that leaves the state as is.
bool StateAfter(T_Qor_UInt32 eEvent, T_Qor_UInt32 eSavedState, T_Qor_UInt32* peNext);

// The end of a call: its end handler, called by the session or by the
// service itself. Releases what the call holds, destroys the state machine.
T_Qor_Status OnEnded(T_Qor_MSSessionStateMachine* phCall, T_Qor_Int32 eReason, T_Qor_Int32 iValue);
// The service gives a call up: the end handler with a reason of its own.
void End(T_Qor_VoipCall hCall, T_Qor_Int32 eReason);
// The termination reason and the event of a session's end reason.
void MapEndReason(T_Qor_Int32 eReason, T_Qor_UInt32* puiTermination, T_Qor_UInt32* peEvent);

// ---- Changes sent to the peer
// The changed descriptions of these slots sent as a new offer, with what
// its answer runs; 11 while another change or a media operation is pending.
T_Qor_Status SendChange(T_Qor_VoipCall hCall, T_Qor_UInt32 uiCount,
                        const T_Qor_MediaDescription* const* ppDescriptions,
                        const T_Qor_UInt8* pucSlots, SessionOpFn fnDone, SessionOpFn fnFailed);
bool ChangePending(const T_Qor_VoipCall hCall);
// The session answered the pending change (bDone) or reported it failed.
void CompleteChange(T_Qor_VoipCall hCall, bool bDone);
// Puts the call on hold (the user, a device taken away, a retry).
T_Qor_Status Hold(T_Qor_VoipCall hCall);
// Takes the call off hold (the user, a failed move).
T_Qor_Status Resume(T_Qor_VoipCall hCall);
// Resumes a call that is "Connected" once the entry that asks has
// finished (the timer waits for the lock it holds).
T_Qor_Status ResumeSoon(T_Qor_VoipCall hCall);
// The hold a failed move made is still out: its answer, not the failure,
// brings the resume (a refused hold left the media as it was).
void ResumeWhenHoldAnswered(T_Qor_VoipCall hCall);
// Whether a medium's negotiated (local, remote) directions are what a hold,
// or a resume, asked for.
bool HoldFits(T_Qor_UInt32 eLocal, T_Qor_UInt32 eRemote);
bool ResumeFits(T_Qor_UInt32 eLocal, T_Qor_UInt32 eRemote);
// The wait before a hold is tried again: 500 to 2499 ms at first, then
// twice the last wait.
T_Qor_UInt32 NextRetryMs(T_Qor_UInt32 uiLastMs);
void ReleaseHoldRetry(T_Qor_VoipCall hCall);
// The media manager's rate adaptation wants another send codec (uiReason 1).
void AdaptCodec(T_Qor_VoipCall hCall, T_Qor_UInt32 uiReason, T_Qor_UInt8 ucType);
// The peer no longer knows the call: a refused change ends it.
constexpr T_Qor_UInt16 kNotReachable = 404;
// The descriptions read and the negotiation applied anew after a change.
void ReapplyAfterChange(T_Qor_VoipCall hCall);

// The handlers of the state machine.
T_Qor_Status OnStart(T_Qor_MSSessionStateMachine hCall);
T_Qor_Status OnRemoteRinging(T_Qor_MSSessionStateMachine hCall);
T_Qor_Status OnForwarded(T_Qor_MSSessionStateMachine hCall, T_Qor_Contact hNewContact);
// The callee was busy: the call waits, without media, until the session redials.
T_Qor_Status OnWaitForRedial(T_Qor_MSSessionStateMachine hCall);
// The peer refers the call elsewhere (bByRefer) or a new call replaces it:
// with the user's consent the call moves and hears how it goes.
bool Moving(const T_Qor_VoipCall hCall);  // on its way to the new session
T_Qor_Status OnMoveRequest(T_Qor_MSSessionStateMachine hCall, T_Qor_Contact hRequester,
                           T_Qor_Contact hNewRemote, T_Qor_Bool bByRefer, T_Qor_Bool* pbAccept,
                           T_Qor_MSTransferProgressFn* pfpProgress);
T_Qor_Status OnServiceEvents(T_Qor_MSSessionStateMachine hCall, const T_Qor_UInt8* pucSlots,
                             const T_Qor_Int32* piEvents, T_Qor_UInt32 uiCount,
                             T_Qor_UInt16 usFinalStatus, T_Qor_HString hFinalReason,
                             T_Qor_UInt32 eSessionState, T_Qor_Bool* pbHandled);

// The codec list of an outgoing call: the caller's (kept once per type,
// the first as given, the others known to the codec set) or the codec
// set's preference; then the extra type and telephone-event when asked.
T_Qor_Status BuildCodecList(T_Qor_VoipCall hCall, const T_Qor_VoipCallParams* pParams);

// ---- Media
// The slot's medium as the session negotiated it (11 for a slot not the call's).
T_Qor_Status ReadDescription(T_Qor_VoipCall hCall, T_Qor_UInt8 ucSlot,
                             T_Qor_MediaDescription** ppDescription);
// Every used slot's description read anew.
void RereadDescriptions(T_Qor_VoipCall hCall);
bool SlotUsed(const T_Qor_VoipCall hCall, T_Qor_UInt32 uiSlot);
// The media from the slots' descriptions, when the call has none and a
// slot has codecs; the call event their directions mean is heard at once.
T_Qor_Status CreateMedia(T_Qor_VoipCall hCall);
// Codec lists, stream directions, playback and capture as negotiated; the
// call event the directions mean.
T_Qor_Status ApplyMedia(T_Qor_VoipCall hCall);
// The call event a slot's negotiated directions (ours, the peer's) mean in
// the call's state: "Connected", "LocalHold", "RemoteHold", or 0 none.
T_Qor_UInt32 DirectionsMean(T_Qor_UInt32 eLocal, T_Qor_UInt32 eRemote, T_Qor_UInt32 eState);
// The media manager reports on the call's media (under the mutex, on the
// timer worker): an engine event, a device taken or given back.
void OnMediaState(T_Qor_VoipCall hCall, T_Qor_UInt32 uiEvent);
void OnDeviceEvent(T_Qor_VoipCall hCall, T_Qor_UInt32 uiDevice, T_Qor_UInt32 bGivenBack);
// The remote side sends another codec: the send codec follows.
void FollowPayloadType(T_Qor_VoipCall hCall, T_Qor_UInt8 ucPayloadType);
// The peer moved its end of the slot's stream: the media sends there now.
void SetStreamRemote(T_Qor_VoipCall hCall, T_Qor_UInt8 ucSlot);
// A call that moves keeps its media: the offers it builds from now on name
// the ports the media listens on, so the new session's stream is the same.
void KeepMediaPorts(T_Qor_VoipCall hCall);
// Lets the media go, the descriptions and the stream records.
void ReleaseMedia(T_Qor_VoipCall hCall);
// Every used slot's description read anew; media that listens on another
// local port than they name goes, to be made anew on theirs (a session the
// call moved into, or back from, chose ports of its own).
void RereadFollowingPorts(T_Qor_VoipCall hCall);
void ReportMediaControl(T_Qor_VoipCall hCall, T_Qor_UInt32 eResult);
T_Qor_Status SetMute(T_Qor_MSSessionStateMachine hCall, T_Qor_UInt8 bMute);
// The remote telephone-event payload type and our packet time, from the
// descriptions; the DTMF timer once the remote side offers it.
void TelephoneEventDetails(T_Qor_VoipCall hCall);
void ReleaseDtmf(T_Qor_VoipCall hCall);

// ---- The tap: callbacks of the media manager's threads. Nothing of the
// call is touched there; what they ask for is queued and run on the timer
// worker under the mutex.
T_Qor_Status TapOpen(T_Qor_VoipCall hCall);
void TapClose(T_Qor_VoipCall hCall);
// The call's media handed to its tap, which stops the devices named one at
// a time before it lets the media go; false when the call has no tap.
bool TapWindDown(T_Qor_VoipCall hCall, bool bCapture, bool bPlayback);
void TapCallbacks(const T_Qor_VoipCall hCall, T_Qor_AvmMediaCallbacks* pCallbacks);
T_Qor_AvmDeviceEvent TapDeviceEvent();
T_Qor_AvmCodecChange TapCodecChange();
// The user data of the call's timers (its id), and of its media's
// callbacks (its tap's key; 0 without a tap).
T_Qor_UserData TapUser(const T_Qor_VoipCall hCall);
T_Qor_UserData TapMediaUser(const T_Qor_VoipCall hCall);
// What the received RTP is checked against: the remote payload types of
// the codecs, and telephone-event's, which never count as media.
void TapSetPayloadTypes(T_Qor_VoipCall hCall, const T_Qor_UInt8* pucListed, T_Qor_UInt32 uiListed,
                        const T_Qor_UInt8* pucEvents, T_Qor_UInt32 uiEvents);
// Whether packets of another type may switch the send codec now, and
// whether playback runs (a first packet then asks for no application).
void TapSetFollowing(T_Qor_VoipCall hCall, bool bFollow, bool bPlaybackRunning);
bool TapSeen(const T_Qor_VoipCall hCall);

// The ContactProvider of the ServiceManager.
T_Qor_Status ContactProvider(T_Qor_ContactProvider* phProvider);
// A duplicate of the contact becomes the call's remote party; the former
// one is kept in *phFormer (released when null).
T_Qor_Status TakeRemoteContact(T_Qor_VoipCall hCall, T_Qor_Contact hContact,
                               T_Qor_Contact* phFormer);

}  // namespace qor_voip

#endif
