// The call information of a session: the party URIs and the remote target,
// the identities the user presents and those the peer asserts, per-session
// flags, extra headers and bodies for the session's requests, the headers
// and bodies captured from what the peer sent, the final response, and the
// Replaces value naming the session's dialog. URIs handed in are copied,
// URIs handed out are new copies (Qor_SipUriDestroy). A null argument is 12.
#ifndef QOR_CALL_INFO_H
#define QOR_CALL_INFO_H

#include "qor_sip_message.h"
#include "qor_sip_uri.h"
#include "qor_string.h"
#include "qor_types.h"

typedef struct T_Qor_Session* T_Qor_HSession;
typedef struct T_Qor_CallInfo* T_Qor_HCallInfo;

// ---- Record (made and freed with its session) -------------------------------------------
T_Qor_Status Qor_SessionManagerCreateCallInfo(T_Qor_HSession hSession, T_Qor_HCallInfo* phCallInfo);
void Qor_SessionManagerDestroyCallInfo(T_Qor_HCallInfo* phCallInfo);
// The line's local address (a new string); bIpv4 0 only for a numeric IPv6
// address; pbCellular (may be null) 1 when the line prefers the cellular link.
T_Qor_Status Qor_SessionManagerGetLineAddress(T_Qor_UInt8 ucLineIndex, T_Qor_Bool* pbIpv4,
                                              T_Qor_HString* phAddress, T_Qor_Bool* pbCellular);

// ---- Parties: set on an outgoing session while Idle (40 incoming, 14 later) ---------------
T_Qor_Status Qor_SessionManagerSetLocalUri(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri hUri);
T_Qor_Status Qor_SessionManagerSetRemoteUri(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri hUri);
T_Qor_Status Qor_SessionManagerSetRemoteTarget(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri hUri);
T_Qor_Status Qor_SessionManagerGetLocalUri(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri* phUri);
T_Qor_Status Qor_SessionManagerGetRemoteUri(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri* phUri);
T_Qor_Status Qor_SessionManagerGetRemoteTarget(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri* phUri);

// ---- Identities --------------------------------------------------------------------------
// sip/sips and tel identity presented (either may be null, not both); Idle or Inviting.
T_Qor_Status Qor_SessionManagerSetCallerIdentities(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri hSipUri,
                                                   T_Qor_HSipUri hTelUri);
// The peer's asserted identities; a missing one is null; 30 when both are.
T_Qor_Status Qor_SessionManagerGetPeerIdentities(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri* phSipUri,
                                                 T_Qor_HSipUri* phTelUri);

// ---- Flags ---------------------------------------------------------------------------------
T_Qor_Status Qor_SessionManagerSetOptionFlag(T_Qor_HCallInfo hCallInfo,
                                             T_Qor_Bool bFlag);  // privacy
T_Qor_Status Qor_SessionManagerSetSessionTimer(T_Qor_HCallInfo hCallInfo, T_Qor_Bool bUse);
T_Qor_Status Qor_SessionManagerGetSessionTimer(T_Qor_HCallInfo hCallInfo, T_Qor_Bool* pbUse);
T_Qor_Status Qor_SessionManagerSetIetfMode(T_Qor_HCallInfo hCallInfo);  // no preconditions

// ---- Extra request content (Idle, Ringing, Inviting or Connected) --------------------------
T_Qor_Status Qor_SessionManagerAddHeader(T_Qor_HCallInfo hCallInfo, T_Qor_HString hName,
                                         T_Qor_HString hValue, T_Qor_Bool bEveryRequest);
T_Qor_Status Qor_SessionManagerAddBody(T_Qor_HCallInfo hCallInfo, T_Qor_HSipBody hBody);

// ---- Captured content ----------------------------------------------------------------------
T_Qor_Status Qor_SessionManagerAddCapturedHeaderName(T_Qor_HCallInfo hCallInfo,
                                                     T_Qor_HString hName);  // 37 twice
T_Qor_Status Qor_SessionManagerRemoveCapturedHeaderName(T_Qor_HCallInfo hCallInfo,
                                                        T_Qor_HString hName);  // 26 absent
T_Qor_Status Qor_SessionManagerGetCapturedHeaderCount(T_Qor_HCallInfo hCallInfo,
                                                      T_Qor_UInt8* pucCount);
// New copies of name and value; 20 beyond the list.
T_Qor_Status Qor_SessionManagerGetCapturedHeaderAt(T_Qor_HCallInfo hCallInfo, T_Qor_UInt8 ucIndex,
                                                   T_Qor_HString* phName, T_Qor_HString* phValue);
T_Qor_Status Qor_SessionManagerGetCapturedBodyCount(T_Qor_HCallInfo hCallInfo,
                                                    T_Qor_UInt8* pucCount);
// The list's own body, valid until the session empties the list.
T_Qor_Status Qor_SessionManagerGetCapturedBodyAt(T_Qor_HCallInfo hCallInfo, T_Qor_UInt8 ucIndex,
                                                 T_Qor_HSipBody* phBody);

// ---- Location (outgoing session while Idle; 40 incoming, 14 later) -------------------------
// The Geolocation of the INVITE: a reference "<uri>" and/or a position in
// decimal degrees; a null text clears its field; 29 for a reference that is
// no bracketed URI or a coordinate out of range.
T_Qor_Status Qor_SessionManagerSetLocation(T_Qor_HCallInfo hCallInfo, T_Qor_HString hReference,
                                           T_Qor_HString hLatitude, T_Qor_HString hLongitude);

// ---- Results -------------------------------------------------------------------------------
// Without a reason phrase *phReason stays as it was.
T_Qor_Status Qor_SessionManagerGetFinalResponse(T_Qor_HCallInfo hCallInfo,
                                                T_Qor_UInt16* pusStatusCode,
                                                T_Qor_HString* phReason);
// The Contact the session's SIP call uses; 12 before there is a call.
T_Qor_Status Qor_SessionManagerSetContact(T_Qor_HCallInfo hCallInfo, T_Qor_HString hContact);
// "callid;to-tag=remote;from-tag=local", or escaped as the remote target
// with "?Replaces=..." for a Refer-To; 11 without a complete dialog.
T_Qor_Status Qor_SessionManagerGetReplacesValue(T_Qor_HCallInfo hCallInfo, T_Qor_Bool bEscaped,
                                                T_Qor_HString* phValue);

#endif
