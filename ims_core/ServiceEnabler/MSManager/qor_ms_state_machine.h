// A service's binding to its multimedia session: the service state machine.
// Its handle is the service's public handle (a voice call's, a chat's). The
// service makes it when a session asks it to serve media, fills in the
// callbacks it wants to hear, and destroys it once it has ended. The
// session fills the binding; the service leaves it alone.
#ifndef QOR_MS_STATE_MACHINE_H
#define QOR_MS_STATE_MACHINE_H

#include "qor_contact.h"
#include "qor_event_manager.h"
#include "qor_ms_units_private.h"
#include "qor_msmanager.h"
#include "qor_session_media.h"
#include "qor_sip_message.h"
#include "qor_string.h"

// What the session tells the service; each returns a status, a failure is
// only reported.
typedef T_Qor_Status (*T_Qor_MSOnEndedFn)(T_Qor_MSSessionStateMachine* phMachine,
                                          T_Qor_Int32 eReason, T_Qor_Int32 iValue);
// A batch of session events (e_Qor_MSServiceEvent), each with the local
// slot of its medium (or the session's media index for a medium without a
// slot), the final SIP status and reason the session has, and its state.
typedef T_Qor_Status (*T_Qor_MSOnServiceEventsFn)(
    T_Qor_MSSessionStateMachine hMachine, const T_Qor_UInt8* pucIndexes,
    const T_Qor_Int32* piEvents, T_Qor_UInt32 uiCount, T_Qor_UInt16 usFinalStatus,
    T_Qor_HString hFinalReason, T_Qor_UInt32 eSessionState, T_Qor_Bool* pbHandled);
typedef T_Qor_Status (*T_Qor_MSOnMachineFn)(T_Qor_MSSessionStateMachine hMachine);
typedef T_Qor_Status (*T_Qor_MSOnForwardedFn)(T_Qor_MSSessionStateMachine hMachine,
                                              T_Qor_Contact hNewContact);
// How a transfer or a move goes: a SIP status and its text ("180 Ringing").
typedef T_Qor_Status (*T_Qor_MSTransferProgressFn)(T_Qor_MSSessionStateMachine hMachine,
                                                   T_Qor_UInt16 usStatus, T_Qor_HString hText);
// May the service move to another session: the peer referred it to
// hNewRemote (bByRefer 1), or hNewRemote asks to replace the dialog with
// hRequester (0). The service answers through pbAccept and may leave a
// progress callback in *pfpProgress, which hears how the new session went:
// "200 OK" once it answers the service's medium (the move is done, also
// when the old session ended first), or its failure when the service is
// back in its old one.
typedef T_Qor_Status (*T_Qor_MSOnMoveRequestFn)(T_Qor_MSSessionStateMachine hMachine,
                                                T_Qor_Contact hRequester, T_Qor_Contact hNewRemote,
                                                T_Qor_Bool bByRefer, T_Qor_Bool* pbAccept,
                                                T_Qor_MSTransferProgressFn* pfpProgress);

constexpr T_Qor_UInt32 kQorMSEventQueueSize = 32;

struct T_Qor_MSSessionStateMachineRecord {
  // ---- The service's
  T_Qor_UserData m_pServiceData;
  T_Qor_MSOnEndedFn m_fpOnEnded;
  T_Qor_MSOnServiceEventsFn m_fpOnServiceEvents;
  T_Qor_MSOnMachineFn m_fpOnStart;  // the session starts: build the offer
  T_Qor_MSOnForwardedFn m_fpOnForwarded;
  T_Qor_MSOnMachineFn m_fpOnRemoteRinging;
  T_Qor_MSOnMoveRequestFn m_fpOnMoveRequest;  // none: the service never moves
  // The callee was busy: success keeps the service for the session's
  // redial, when it builds its offer anew (none: the service ends).
  T_Qor_MSOnMachineFn m_fpOnWaitForRedial;
  // Set when the service made for an incoming INVITE takes it without the
  // owner (a message that needs nobody's consent): the owner never hears
  // of it and the INVITE is answered at once.
  T_Qor_Bool m_bAnswersItself;
  // ---- The binding, the session's
  T_Qor_UInt32 m_eKind;  // e_Qor_MSServiceKind
  T_Qor_UInt32 m_uiServiceId;
  T_Qor_MSSession m_hSession;
  T_Qor_UInt32 m_uiSessionId;
  T_Qor_MSSlotMap m_stSlots;
  struct {
    T_Qor_UserData pData;
    T_Qor_Int32 eEvent;
    T_Qor_UInt8 ucMediaIndex;
  } m_astEvents[kQorMSEventQueueSize];
  T_Qor_UInt32 m_uiEventCount;
  T_Qor_Bool m_bStarted;
  // While a move is pending: the binding it left, kept until the new
  // session answers the service's medium or one of the two sessions ends.
  struct {
    T_Qor_UInt32 uiServiceId;  // 0: no move pending
    T_Qor_MSSession hSession;
    T_Qor_UInt32 uiSessionId;
    T_Qor_MSSlotMap stSlots;
  } m_stSaved;
  T_Qor_MSTransferProgressFn m_fpTransferProgress;  // of a move or a transfer; null when none
  T_Qor_Bool m_bMoving;                             // moved, the new session's answer not yet told
  // The REFER of a transfer the service asked for, and the listener on it.
  T_Qor_HEventSubscription m_hTransferSubscription;
  T_Qor_UInt16 m_usTransferListenerId;
};

// Joins the session's services and takes over the media slots the session
// gathered for it. 12 no session, 18 no out pointer.
T_Qor_Status Qor_MSSessionStateMachineCreate(T_Qor_MSSessionStateMachine* phMachine,
                                             T_Qor_MSSession hSession, T_Qor_UInt32 eKind);
// Leaves the session (which ends when its last service leaves), frees the
// record and nulls the handle; 12 for one no session lists.
T_Qor_Status Qor_MSSessionStateMachineDestroy(T_Qor_MSSessionStateMachine* phMachine);
// Whether the session given (or, with none, any session of the manager) lists it.
T_Qor_Status Qor_MSSessionStateMachineIsAlive(T_Qor_MSSessionStateMachine hMachine,
                                              T_Qor_MSSession hSession, T_Qor_Bool* pbAlive);
T_Qor_Status Qor_MSSessionStateMachineGetSession(T_Qor_MSSessionStateMachine hMachine,
                                                 T_Qor_MSSession* phSession);
T_Qor_Status Qor_MSSessionStateMachineGetKind(T_Qor_MSSessionStateMachine hMachine,
                                              T_Qor_UInt32* peKind);

// ---- Operations of a service on its session
// New media in the session's next offer (their kinds and our directions by
// the descriptions), served by this service in its free local slots:
// pucSlotsOut gets each medium's slot, 255 for one that found none (it
// leaves the offer again).
T_Qor_Status Qor_MSSessionStateMachineAddMedia(T_Qor_MSSessionStateMachine hMachine,
                                               T_Qor_UInt32 uiCount,
                                               const T_Qor_MediaDescription* const* ppDescriptions,
                                               T_Qor_UInt8* pucSlotsOut);

// Bodies for the session's next request (Starting to Connected).
T_Qor_Status Qor_MSSessionStateMachineAddBodies(T_Qor_MSSessionStateMachine hMachine,
                                                T_Qor_UInt32 uiCount,
                                                const T_Qor_HSipBody* phBodies);
// The first body the peer sent with this Content-Type (the session's own,
// valid while the session lasts); none leaves it null and succeeds.
T_Qor_Status Qor_MSSessionStateMachineFindBody(T_Qor_MSSessionStateMachine hMachine,
                                               T_Qor_HString hContentType, T_Qor_HSipBody* phBody);
// The descriptions of the media in these slots, in ascending slot order;
// the caller frees each with
// Qor_SessionManagerFreeMediaDescription. 11 when a slot is not the service's.
T_Qor_Status Qor_MSSessionStateMachineGetMediaDescriptions(T_Qor_MSSessionStateMachine hMachine,
                                                           T_Qor_UInt32 uiCount,
                                                           const T_Qor_UInt8* pucSlots,
                                                           T_Qor_MediaDescription** ppDescriptions);
// Our side of the media in these slots changes as described; the session
// sends the change (re-INVITE) and the service hears its outcome.
T_Qor_Status Qor_MSSessionStateMachineModifyMedia(
    T_Qor_MSSessionStateMachine hMachine, T_Qor_UInt32 uiCount,
    const T_Qor_MediaDescription* const* ppDescriptions, const T_Qor_UInt8* pucSlots);
T_Qor_Status Qor_MSSessionStateMachineAddMediaGroup(T_Qor_MSSessionStateMachine hMachine,
                                                    T_Qor_UInt32 uiCount,
                                                    const T_Qor_UInt8* pucSlots,
                                                    T_Qor_UInt32 eSemantics,
                                                    T_Qor_UInt8* pucGroupId);
T_Qor_Status Qor_MSSessionStateMachineGetSessionState(T_Qor_MSSessionStateMachine hMachine,
                                                      T_Qor_UInt32* peState);
// The session's attributes by id (identities, header values, extra headers).
T_Qor_Status Qor_MSSessionStateMachineGetAttribute(T_Qor_MSSessionStateMachine hMachine,
                                                   T_Qor_UInt32 eAttribute, T_Qor_HString hOut);
T_Qor_Status Qor_MSSessionStateMachineSetAttribute(T_Qor_MSSessionStateMachine hMachine,
                                                   T_Qor_UInt32 eAttribute, T_Qor_HString hText);
// An SDP attribute of the medium in local slot uiMedia (low byte), or of
// the session for 255.
T_Qor_Status Qor_MSSessionStateMachineSetSdpAttribute(T_Qor_MSSessionStateMachine hMachine,
                                                      T_Qor_UInt32 uiMedia, T_Qor_HString hName,
                                                      T_Qor_HString hValue);

// ---- Transfers the service asks for (its session must be connected, on
// a fully usable line (14), and hold only this service (32))
// Refers the peer to the target (blind transfer). fpProgress, when given,
// hears the REFER's answer and then each status line the peer reports
// (code and "code reason"); without it the peer is asked for no reports.
T_Qor_Status Qor_MSSessionStateMachineTransfer(T_Qor_MSSessionStateMachine hMachine,
                                               T_Qor_Contact hTarget,
                                               T_Qor_MSTransferProgressFn fpProgress);
// Refers the peer to the peer of the other service's session, which the
// peer is to replace (attended transfer).
T_Qor_Status Qor_MSSessionStateMachineTransferToService(T_Qor_MSSessionStateMachine hMachine,
                                                        T_Qor_MSSessionStateMachine hOther,
                                                        T_Qor_MSTransferProgressFn fpProgress);
// Sends the service's own prepared REFER subscription inside the
// session's dialog (12 without one).
T_Qor_Status Qor_MSSessionStateMachineRefer(T_Qor_MSSessionStateMachine hMachine,
                                            T_Qor_HEventSubscription hSubscription,
                                            const T_Qor_EventRequestBody* pExtra,
                                            T_Qor_UserData pUserData, T_Qor_EventResultFn fnResult,
                                            T_Qor_EventNotifyFn fnNotify);
// The session's dialog as a Replaces value, or escaped into its peer's
// URI for a Refer-To (12 without a session-layer session).
T_Qor_Status Qor_MSSessionStateMachineGetReplacesValue(T_Qor_MSSessionStateMachine hMachine,
                                                       T_Qor_Bool bEscaped, T_Qor_HString* phValue);

// The session hSession ends the service with a reason (e_Qor_MSEndReason)
// and the final SIP status and reason it has; nothing for one no longer
// alive. While a move is pending: the old session's end makes the move
// final, the new session's end takes the service back to the old one (its
// progress callback hears the status), and the service itself never ends.
T_Qor_Status Qor_MSSessionStateMachineEnd(T_Qor_MSSessionStateMachine* phMachine,
                                          T_Qor_MSSession hSession, T_Qor_Int32 eReason,
                                          T_Qor_Int32 iValue, T_Qor_HString hText);

#endif
