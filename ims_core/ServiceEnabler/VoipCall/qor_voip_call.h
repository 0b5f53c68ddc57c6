// The voice service: one voice call per multimedia session, carried as the
// session's service of kind 2. The call's public handle is its service
// state machine (hCall). The service API registers the service with the
// multimedia-session manager (Qor_VoipCallRegister), adds its listeners to
// each call and drives it; the session drives the call through the handlers
// the call installs in its state machine. No lock of its own: every entry
// takes the ServiceManager mutex and checks that hCall still lives (24 when
// not). Module 132.
#ifndef QOR_VOIP_CALL_H
#define QOR_VOIP_CALL_H

#include "qor_avm_codec_set.h"
#include "qor_contact.h"
#include "qor_msmanager.h"
#include "qor_string.h"
#include "qor_types.h"

// The call events, in code order; each names the state it leaves the call in
// (see Qor_VoipCallNotify).
enum e_Ims_ServiceEvent : T_Qor_UInt32 {
  e_Ims_ServiceEvent_Invalid = 0,
  e_Ims_ServiceEvent_Created = 1,
  e_Ims_ServiceEvent_Connected = 2,
  e_Ims_ServiceEvent_Disconnected = 3,
  e_Ims_ServiceEvent_RemoteCancel = 4,
  e_Ims_ServiceEvent_RemoteUserNotReachable = 5,
  e_Ims_ServiceEvent_RemoteUserReject = 6,
  e_Ims_ServiceEvent_RemoteUserBusy = 7,
  e_Ims_ServiceEvent_RemoteServiceNotAvailableNow = 8,
  e_Ims_ServiceEvent_ServiceForbidden = 9,
  e_Ims_ServiceEvent_ServiceCreationError = 10,
  e_Ims_ServiceEvent_NetworkNotAvailable = 11,
  e_Ims_ServiceEvent_SessionTimeOut = 12,
  e_Ims_ServiceEvent_UserDeRegistered = 13,
  e_Ims_ServiceEvent_Destroyed = 14,
  e_Ims_ServiceEvent_LocalHold = 15,
  e_Ims_ServiceEvent_RemoteHold = 16,
  e_Ims_ServiceEvent_Resumed = 17,
  e_Ims_ServiceEvent_HoldFailed = 18,
  e_Ims_ServiceEvent_ResumeFailed = 19,
  e_Ims_ServiceEvent_Transferring = 20,
  e_Ims_ServiceEvent_Transferred = 21,
  e_Ims_ServiceEvent_TransferFailed = 22,
  e_Ims_ServiceEvent_WaitingForRedial = 23,
  e_Ims_ServiceEvent_Redialing = 24,
  e_Ims_ServiceEvent_RedialFailed = 25,
  e_Ims_ServiceEvent_Forwarded = 26,
  e_Ims_ServiceEvent_Suspended = 27,
  e_Ims_ServiceEvent_RemoteRinging = 28,
};
// The event's name as the service API shows it ("Invalid" for an unknown code).
const char* Qor_VoipCallEventName(T_Qor_UInt32 eEvent);

// Listener of call events: fn(pUserData, hCall, eEvent), on the reporting
// thread, under the ServiceManager mutex where the reporter holds it.
typedef void (*T_Qor_VoipCallListener)(T_Qor_UserData pUserData, T_Qor_MSSessionStateMachine hCall,
                                       T_Qor_UInt32 eEvent);
// Media-control results: 1 a playback operation failed, 2 a capture
// operation failed, 3 the media changed, 4 the call's sound devices are
// the null device where no sound card opened, so the call carries silence
// both ways (once a call, as its first device starts).
typedef void (*T_Qor_VoipMediaControlResult)(T_Qor_UserData pUserData,
                                             T_Qor_MSSessionStateMachine hCall,
                                             T_Qor_UInt32 eResult);
// Asks the user whether a transfer or replacement may go on: *pbAccept 1 yes.
typedef void (*T_Qor_VoipConsent)(T_Qor_UserData pUserData, T_Qor_MSSessionStateMachine hCall,
                                  T_Qor_Contact hRequester, T_Qor_Contact hNewRemote,
                                  T_Qor_UInt8* pbAccept);

// Codec type beyond the codec set that an outgoing list may end with when
// the codec engine's feature 1 is on.
constexpr T_Qor_UInt8 kQorVoipExtraCodecType = 17;

// What the service API hands the multimedia-session manager for an
// outgoing call (the request's data): the call copies it at creation.
struct T_Qor_VoipCallParams {
  T_Qor_UInt8 m_bCodecListSet;         // 1: m_pucCodecTypes is the caller's own list
  const T_Qor_UInt8* m_pucCodecTypes;  // e_Qor_AudioCodecType bytes
  T_Qor_UInt8 m_ucCodecCount;
  T_Qor_UInt16 m_usLocalPort;     // local RTP port of the offer; 0 the provider's choice
  T_Qor_UInt8 m_bTelephoneEvent;  // 1: offer telephone-event behind the codecs
  T_Qor_VoipCallListener m_fnEventListener;
  T_Qor_UserData m_pEventUserData;
  T_Qor_VoipMediaControlResult m_fnMediaControlResult;
  T_Qor_UserData m_pMediaControlUserData;
  T_Qor_VoipConsent m_fnConsent;
  T_Qor_UserData m_pConsentUserData;
};

// ---- The service at the multimedia-session manager
// Makes the voice service the manager's service of kind 2, with the media
// manager the calls use (null hAvm unregisters it). While registered, a new
// INVITE beyond the calls the service takes at once, whatever it offers, is
// answered 486 Busy Here with a Retry-After by the SIP adapter as it arrives, before
// anything is made for it; one that did not come through the line's proxy
// finds only the first half of those places (rounded up) open to it.
T_Qor_Status Qor_VoipCallRegister(T_Qor_MSManager hMSManager, T_Qor_AvmManager hAvm);
// The most voice calls the service takes at once, placed and offered alike:
// by default (0) as many as the media engine has channels for. An owner
// that takes one call at a time (the newest call takes the sound devices,
// the others wait on hold) says 1, and a call beyond it is turned away on
// arrival instead of being set up to be refused. Any thread.
void Qor_VoipCallSetMostCalls(T_Qor_UInt32 uiMost);

// ---- Creation, by the multimedia session through the registration
// The call of an outgoing session. 18 no out handle; 12 no manager,
// session or parameters; 75 a voice call already exists; 20 an own codec
// list longer than the codec set.
T_Qor_Status Qor_VoipCallCreateOutgoing(T_Qor_AvmManager hAvm, T_Qor_MSSession hSession,
                                        T_Qor_Contact hRemoteContact, T_Qor_Contact hLocalContact,
                                        const T_Qor_VoipCallParams* pParams,
                                        T_Qor_MSSessionStateMachine* phCall);
// The call of an incoming session, on the media the session gathered for
// it. 18 no out handle; 12 no manager or session.
T_Qor_Status Qor_VoipCallCreateIncoming(T_Qor_AvmManager hAvm, T_Qor_MSSession hSession,
                                        T_Qor_Contact hRemoteContact, T_Qor_Contact hLocalContact,
                                        T_Qor_MSSessionStateMachine* phCall);

// ---- The service API's operations on a call (12 null hCall, 24 gone)
// Up to four listeners, filled from the first free slot; 45 when full.
T_Qor_Status Qor_VoipCallAddEventListener(T_Qor_MSSessionStateMachine hCall,
                                          T_Qor_VoipCallListener fnListener,
                                          T_Qor_UserData pUserData);
T_Qor_Status Qor_VoipCallSetMediaControlCallback(T_Qor_MSSessionStateMachine hCall,
                                                 T_Qor_VoipMediaControlResult fnResult,
                                                 T_Qor_UserData pUserData);
T_Qor_Status Qor_VoipCallSetConsentCallback(T_Qor_MSSessionStateMachine hCall,
                                            T_Qor_VoipConsent fnConsent, T_Qor_UserData pUserData);
// The call's state: the code of the event that put it there.
T_Qor_Status Qor_VoipCallGetState(T_Qor_MSSessionStateMachine hCall, T_Qor_UInt32* peState);
// 1 to 11 once the call ended (readable by the listeners of the end
// event); 11 while it runs.
T_Qor_Status Qor_VoipCallGetTerminationReason(T_Qor_MSSessionStateMachine hCall,
                                              T_Qor_UInt32* puiReason);
// The final SIP status the session ended with when the far end or the
// network refused the call (404, 480, 486, 603...), readable by the
// listeners of the end event; 0 for any other end and while it runs.
T_Qor_Status Qor_VoipCallGetEndStatus(T_Qor_MSSessionStateMachine hCall, T_Qor_UInt16* pusStatus);
// The user hangs up: the session ends with its last service; the
// listeners hear "Disconnected" (termination reason 2), or "Destroyed"
// for a call still at "Created".
T_Qor_Status Qor_VoipCallHangUp(T_Qor_MSSessionStateMachine hCall);
// A DTMF digit (its RFC 4733 event code, as given) starts and stops: 32
// when the remote side took no telephone-event, 14 when one runs (it is
// stopped) or, for the stop, none runs; the failure of the RTP clock
// before the call has sent any voice.
T_Qor_Status Qor_VoipCallStartDtmf(T_Qor_MSSessionStateMachine hCall, T_Qor_UInt8 ucDigit);
T_Qor_Status Qor_VoipCallStopDtmf(T_Qor_MSSessionStateMachine hCall);
// Hold and resume: our side of every medium turns send only or inactive
// (back to send and receive or receive only), sent to the peer; the events
// follow from its answer ("LocalHold", "Connected"; "HoldFailed" or
// "ResumeFailed" when refused, the call as it was). 11 while another
// change or a media operation is pending, or for a medium in another
// direction; the sessions' refusal of the request.
T_Qor_Status Qor_VoipCallHold(T_Qor_MSSessionStateMachine hCall);
T_Qor_Status Qor_VoipCallResume(T_Qor_MSSessionStateMachine hCall);
// Sends with that codec type (e_Qor_AudioCodecType): switched at once
// when the media has it (9 already so), otherwise offered to the peer
// first in a new offer when the codec set has it. 14 unless connected.
T_Qor_Status Qor_VoipCallChangeCodec(T_Qor_MSSessionStateMachine hCall, T_Qor_UInt8 ucCodecType);
// Transfers the peer by our REFER: to a target (blind), or to the peer of
// another call, whose dialog the target then replaces (attended). The
// peer's 202 reports "Transferring"; its success "Transferred" and the call
// ends; a failure "TransferFailed", and the call is back as it was (its
// state reported again). 14 unless connected or held; the session's
// refusal (32 for a session of more than one service).
T_Qor_Status Qor_VoipCallTransfer(T_Qor_MSSessionStateMachine hCall, T_Qor_Contact hTarget);
T_Qor_Status Qor_VoipCallTransferToCall(T_Qor_MSSessionStateMachine hCall,
                                        T_Qor_MSSessionStateMachine hOtherCall);
// The microphone off and on again (14 before the call has media).
T_Qor_Status Qor_VoipCallMute(T_Qor_MSSessionStateMachine hCall);
T_Qor_Status Qor_VoipCallUnmute(T_Qor_MSSessionStateMachine hCall);
// Whether calls may be made: the IETF switch, or the IMS switch while the
// line's voice service state is 4.
T_Qor_Status Qor_VoipIsServiceAvailable(T_Qor_UInt8* pbAvailable);

#endif
