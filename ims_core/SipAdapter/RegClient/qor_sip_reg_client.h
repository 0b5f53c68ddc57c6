// The SIP adapter's REGISTER client: one object per registration of a
// public identity on a line. It registers through the kit's register
// engine, answers challenges, refreshes before the registration expires,
// retries after 403, learns Service-Route and P-Associated-URI, deregisters,
// and tells its owner the outcome of every request exactly once.
// Operations answer status words: 10 success, 11 failure, 12 null handle or
// argument, 14 not allowed in the client's state, 16 link down, 20 line 255,
// 32 not on this kind of line. Clients live in the adapter's registry
// (list 0) from creation until they are freed; all of them share the
// ServiceManager mutex as their lock.
#ifndef QOR_SIP_REG_CLIENT_H
#define QOR_SIP_REG_CLIENT_H

#include "qor_sip_adapter.h"
#include "qor_sip_auth.h"
#include "qor_string.h"
#include "qor_types.h"

typedef struct T_Qor_SipRegClient* T_Qor_HSipRegClient;

// States a client passes through (what the state callback reports).
enum e_Qor_SipRegClientState : T_Qor_Int32 {
  e_Qor_SipRegClient_NotRegistered = 0,
  e_Qor_SipRegClient_Registered = 2,
  e_Qor_SipRegClient_EndedLocally = 3,  // deregistering or failed: no longer registered
  e_Qor_SipRegClient_Terminated = 4,    // the client has ended; its owner may destroy it
};

// The outcome of one request: status 10 for a 2xx (with the P-Associated-URI
// identities, which the client releases after the call), 79 when the
// registrar's name did not resolve, 11 for any other failure; usCode the
// final response code, 0 when none came. Called once per request.
typedef void (*T_Qor_SipRegClientResultFn)(T_Qor_UserData pUserData, T_Qor_Status status,
                                           T_Qor_UInt16 usCode, T_Qor_HString* ahIdentities,
                                           T_Qor_UInt32 uiCount);

// The owner's table, copied by the client; any slot may be null.
struct T_Qor_SipRegClientListener {
  // Every state change (e_Qor_SipRegClientState). Entering 4 the client has
  // given back one lock level: the owner may destroy it from here.
  void (*fnState)(T_Qor_UserData pUserData, T_Qor_Int32 iState);
  // Outcome of a request the client sent by itself (a refresh), or of a
  // request whose own result callback is already spent.
  T_Qor_SipRegClientResultFn fnResult;
  // Before each refresh, *pbRefresh holding 1: write 0 to skip it (the
  // registration then lapses when its time is up).
  void (*fnRefreshQuery)(T_Qor_UserData pUserData, T_Qor_UInt8* pbRefresh);
};
typedef T_Qor_SipRegClientListener T_Qor_SipRegClientCallbacks;

// ---- Life cycle --------------------------------------------------------------
T_Qor_Status Qor_SipRegClientCreate(T_Qor_HSipRegClient* phClient, T_Qor_HSipAdapter hSipAdapter);
T_Qor_Status Qor_SipRegClientSetLineId(T_Qor_HSipRegClient hClient, T_Qor_UInt8 ucLine);
T_Qor_Status Qor_SipRegClientGetLineId(T_Qor_HSipRegClient hClient, T_Qor_UInt8* pucLine);
// Identity texts without angle brackets; the registrar is the home domain
// ("sip:domain" or "domain"). Only while not registered (14).
T_Qor_Status Qor_SipRegClientPrepare(T_Qor_HSipRegClient hClient, T_Qor_HString hFirstIdentity,
                                     T_Qor_HString hPublicId, T_Qor_HString hRegistrar);
// Ends the client: a registered one ends locally; the record goes once the
// kit is done with it. *phClient is null afterwards.
T_Qor_Status Qor_SipRegClientDestroy(T_Qor_HSipRegClient* phClient);

// ---- Requests ------------------------------------------------------------------
// The initial REGISTER (or the one after a 423: it carries Min-Expires).
T_Qor_Status Qor_SipRegClientSendRegister(T_Qor_HSipRegClient hClient,
                                          T_Qor_SipRegClientResultFn fnDone,
                                          T_Qor_UserData pUserData,
                                          const T_Qor_SipRegClientListener* pListener);
// A REGISTER with Expires 0; asked for during a refresh it follows the
// refresh's 2xx and keeps fnDone for its own outcome.
T_Qor_Status Qor_SipRegClientSendDeregister(T_Qor_HSipRegClient hClient,
                                            T_Qor_SipRegClientResultFn fnDone,
                                            T_Qor_UserData pUserData);
// A refresh REGISTER now with the current Contact parameters (after the
// owner changed them); during a refresh it follows the refresh's 2xx.
T_Qor_Status Qor_SipRegClientReRegister(T_Qor_HSipRegClient hClient,
                                        T_Qor_SipRegClientResultFn fnDone, T_Qor_UserData pUserData,
                                        const T_Qor_SipRegClientListener* pListener);
// Re-arms the refresh of a registered, idle client for a new expiry.
T_Qor_Status Qor_SipRegClientRestartRefresh(T_Qor_HSipRegClient hClient, T_Qor_UInt32 uiSeconds);

// ---- Settings and readings -------------------------------------------------------
T_Qor_Status Qor_SipRegClientSetExpires(T_Qor_HSipRegClient hClient, T_Qor_Int32 iSeconds);
// The current expiry: the granted one after a 2xx, Min-Expires after a 423.
T_Qor_Status Qor_SipRegClientGetExpires(T_Qor_HSipRegClient hClient, T_Qor_Int32* piSeconds);
// Feature tags for the Contact of the next REGISTER (null: none).
T_Qor_Status Qor_SipRegClientSetContactParams(T_Qor_HSipRegClient hClient, T_Qor_HString hParams);
T_Qor_Status Qor_SipRegClientGetContactParams(T_Qor_HSipRegClient hClient, T_Qor_HString* phParams);
// Text appended to the Contact value after the feature tags (null: none).
T_Qor_Status Qor_SipRegClientSetContactSuffix(T_Qor_HSipRegClient hClient, T_Qor_HString hSuffix);
// The Contact address the bindings start with ("<sip:host:port>").
T_Qor_Status Qor_SipRegClientGetContactUri(T_Qor_HSipRegClient hClient, T_Qor_HString* phUri);
// Further identities registered with this one (IMS lines only: 32 otherwise).
T_Qor_Status Qor_SipRegClientSetAssociatedUris(T_Qor_HSipRegClient hClient,
                                               const T_Qor_HString* ahUris, T_Qor_UInt32 uiCount);
T_Qor_Status Qor_SipRegClientSetPublicId(T_Qor_HSipRegClient hClient, T_Qor_HString hPublicId);
T_Qor_Status Qor_SipRegClientGetPublicId(T_Qor_HSipRegClient hClient, T_Qor_HString* phPublicId);
// 0 Digest, 3 early IMS, 4 IMS AKA.
T_Qor_Status Qor_SipRegClientSetAuthType(T_Qor_HSipRegClient hClient, T_Qor_Int32 iType);
T_Qor_Status Qor_SipRegClientGetAuthType(T_Qor_HSipRegClient hClient, T_Qor_Int32* piType);
// The Service-Route kept for the client's line (null when none).
T_Qor_Status Qor_SipRegClientGetServiceRoute(T_Qor_HSipRegClient hClient, T_Qor_HString* phRoute);
// The Retry-After text of the last response (30 when it had none).
T_Qor_Status Qor_SipRegClientGetRetryAfter(T_Qor_HSipRegClient hClient, T_Qor_HString* phValue);
T_Qor_Status Qor_SipRegClientGetState(T_Qor_HSipRegClient hClient, T_Qor_Int32* piState);

// ---- For the adapter's other requests ----------------------------------------------
T_Qor_Status Qor_SipRegClientGetAdapter(T_Qor_HSipRegClient hClient,
                                        T_Qor_HSipAdapter* phSipAdapter);
// Whether hIdentity is this client's (public or associated) identity, and
// the authentication context that serves it.
T_Qor_Status Qor_SipRegClientMatchIdentity(T_Qor_HSipRegClient hClient, T_Qor_HString hIdentity,
                                           T_Qor_SipAuthContext* phAuth, T_Qor_Bool* pbMatched);
// The Contact value for a request sent as hIdentity; null and bMatched 0
// when the identity is not this client's.
T_Qor_Status Qor_SipRegClientBuildContact(T_Qor_HSipRegClient hClient, T_Qor_HString hIdentity,
                                          T_Qor_HString* phContact, T_Qor_Bool* pbMatched);
// The adapter's queries over every live client: the authentication context
// and the Contact value for requests sent as an identity (null when no
// client serves it).
T_Qor_Status Qor_SipAdapterGetRegIdentityData(T_Qor_HSipAdapter hSipAdapter,
                                              T_Qor_HString hIdentity,
                                              T_Qor_SipAuthContext* phAuth);
T_Qor_Status Qor_SipAdapterGetRegContactParams(T_Qor_HSipAdapter hSipAdapter,
                                               T_Qor_HString hIdentity, T_Qor_HString* phContact);

#endif
