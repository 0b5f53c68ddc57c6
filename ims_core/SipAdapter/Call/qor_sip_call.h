// SIP calls: one INVITE dialog of the kit's call control as the session
// manager sees it. The owner fills the call's outgoing message, asks it to
// send a request or a response of a kind, and hears everything that happens
// in the dialog through an observer table of eight slots. Calls live in the
// adapter's registry (list 5) from creation to destruction; every operation
// takes the ServiceManager mutex, then the call's own recursive lock.
// Operations answer status words; 24 means the call was destroyed by an
// observer meanwhile.
#ifndef QOR_SIP_CALL_H
#define QOR_SIP_CALL_H

#include "qor_sip_adapter.h"
#include "qor_sip_message.h"
#include "qor_sip_uri.h"
#include "qor_types.h"

typedef struct T_Qor_SipCall* T_Qor_HSipCall;

enum e_Qor_SipCallState : T_Qor_Int32 {
  e_Qor_SipCallState_Idle = 0,
  e_Qor_SipCallState_Calling = 1,
  e_Qor_SipCallState_Early = 2,
  e_Qor_SipCallState_Cancelling = 3,
  e_Qor_SipCallState_Offered = 4,
  e_Qor_SipCallState_Answered = 5,
  e_Qor_SipCallState_CancelReceived = 6,
  e_Qor_SipCallState_Established = 7,
  e_Qor_SipCallState_Closing = 8,
  e_Qor_SipCallState_Closed = 9,
  e_Qor_SipCallState_Updating = 10,
  e_Qor_SipCallState_Terminated = 11,
};

// Kinds of requests and responses, both directions.
enum e_Qor_SipCallRequest : T_Qor_Int32 {
  e_Qor_SipCallRequest_Invite = 0,
  e_Qor_SipCallRequest_Prack = 1,
  e_Qor_SipCallRequest_Update = 2,
  e_Qor_SipCallRequest_Options = 3,
  e_Qor_SipCallRequest_Message = 4,
  e_Qor_SipCallRequest_Ack = 5,
  e_Qor_SipCallRequest_Cancel = 6,
  e_Qor_SipCallRequest_Bye = 7,
};

enum e_Qor_SipCallError : T_Qor_Int32 {
  e_Qor_SipCallError_NetworkError = 0,
  e_Qor_SipCallError_TransTimeout = 1,
  e_Qor_SipCallError_ProvisonalTimeout = 2,
  e_Qor_SipCallError_2xxAckTimeout = 3,
  e_Qor_SipCallError_DnsError = 4,
  e_Qor_SipCallError_Unknown = 5,
};

// The observer table; a null slot is skipped. Messages are valid during the call only.
struct T_Qor_SipCallObserver {
  T_Qor_Status (*m_fpStateChanged)(T_Qor_UserData, T_Qor_HSipCall, T_Qor_Int32 iPrevious,
                                   T_Qor_Int32 iState);
  T_Qor_Status (*m_fpProvisionalReceived)(T_Qor_UserData, T_Qor_HSipCall, T_Qor_HSipMessage);
  T_Qor_Status (*m_fpReliableProvisionalReceived)(T_Qor_UserData, T_Qor_HSipCall,
                                                  T_Qor_HSipMessage);
  T_Qor_Status (*m_fpResponseReceived)(T_Qor_UserData, T_Qor_HSipCall, T_Qor_Int32 iKind,
                                       T_Qor_HSipMessage);
  T_Qor_Status (*m_fpRequestReceived)(T_Qor_UserData, T_Qor_HSipCall, T_Qor_Int32 iKind,
                                      T_Qor_HSipMessage);
  T_Qor_Status (*m_fpRefreshDue)(T_Qor_UserData, T_Qor_HSipCall);
  T_Qor_Status (*m_fpSessionExpired)(T_Qor_UserData, T_Qor_HSipCall);
  T_Qor_Status (*m_fpFailure)(T_Qor_UserData, T_Qor_HSipCall, T_Qor_Int32 iError, T_Qor_Int32 iKind,
                              T_Qor_UInt8 bRequest);
};

// ---- Life ---------------------------------------------------------------------------------
T_Qor_Status Qor_SipCallCreate(T_Qor_HSipAdapter hSipAdapter, T_Qor_HSipCall* phCall);
// Ends the call (deferred to the end of a notification running on it) and clears the handle.
void Qor_SipCallDestroy(T_Qor_HSipCall* phCall);

// ---- Observers -------------------------------------------------------------------------------
// A non-zero *pusId replaces that entry; otherwise the new id is written there.
T_Qor_Status Qor_SipCallAddObserver(T_Qor_HSipCall hCall, T_Qor_UserData hUserData,
                                    const T_Qor_SipCallObserver* pTable, T_Qor_UInt16* pusId);
T_Qor_Status Qor_SipCallRemoveObserver(T_Qor_HSipCall hCall, T_Qor_UInt16 usId);

// ---- Settings and reading ------------------------------------------------------------------
T_Qor_Status Qor_SipCallGetOutgoingMessage(T_Qor_HSipCall hCall, T_Qor_HSipMessage* phMessage);
// Encodes hMessage into the message the next send goes out with.
T_Qor_Status Qor_SipCallBindMessage(T_Qor_HSipCall hCall, T_Qor_Int32 iKind,
                                    T_Qor_UInt16 usStatusCode, T_Qor_HSipMessage hMessage);
T_Qor_Status Qor_SipCallGetState(T_Qor_HSipCall hCall, T_Qor_Int32* piState);
T_Qor_Status Qor_SipCallSetLocalPort(T_Qor_HSipCall hCall, T_Qor_UInt16 usPort);
T_Qor_Status Qor_SipCallSetLineId(T_Qor_HSipCall hCall, T_Qor_UInt8 ucLine);
T_Qor_Status Qor_SipCallGetLineId(T_Qor_HSipCall hCall, T_Qor_UInt8* pucLine);
T_Qor_Status Qor_SipCallSetContact(T_Qor_HSipCall hCall, T_Qor_HString hContact);
T_Qor_Status Qor_SipCallGetIdentityUri(T_Qor_HSipCall hCall, T_Qor_HSipUri* phUri);  // caller owns
// Session-Expires and Min-SE (seconds) of the call's INVITE and answers.
T_Qor_Status Qor_SipCallSetSessionTimer(T_Qor_HSipCall hCall, T_Qor_UInt32 uiInterval,
                                        T_Qor_UInt32 uiMinInterval);
// The live call of a kit dialog (null when none); the caller holds the ServiceManager mutex.
T_Qor_Status Qor_SipCallFindByDialog(T_Qor_UInt32 uiKitDialog, T_Qor_HSipCall* phCall);
// The kit's dialog of the call (a REFER goes in it); 30 before there is one.
T_Qor_Status Qor_SipCallGetDialog(T_Qor_HSipCall hCall, T_Qor_UInt32* puiKitDialog);
// Tags and Call-ID of the dialog, owned by the call; 30 before there is a dialog.
T_Qor_Status Qor_SipCallGetDialogIds(T_Qor_HSipCall hCall, T_Qor_HString* phLocalTag,
                                     T_Qor_HString* phRemoteTag, T_Qor_HString* phCallId);

// ---- Sending ------------------------------------------------------------------------------
T_Qor_Status Qor_SipCallSendRequest(T_Qor_HSipCall hCall, T_Qor_Int32 iKind);
T_Qor_Status Qor_SipCallSendResponse(T_Qor_HSipCall hCall, T_Qor_Int32 iKind,
                                     T_Qor_UInt16 usStatusCode, T_Qor_UInt8 bReliable);

// ---- The kit's call-control callbacks ---------------------------------------------------------
// Hands the adapter the set that routes the kit's call events to calls;
// the adapter registers it with the kit when it starts.
void Qor_SipCallInstallRouting();

#endif
