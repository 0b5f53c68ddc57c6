// The SIP adapter context, one while the line is online: its recursive
// lock, the registry of live SIP objects that the kit hands back in its
// callbacks, and the link-wait list that holds work until the access network
// is up again. Operations answer status words; failures are reported with
// module 146.
#ifndef QOR_SIP_ADAPTER_H
#define QOR_SIP_ADAPTER_H

#include "ifx_sip_kit.h"
#include "ifx_sip_message.h"
#include "qor_sip_auth.h"
#include "qor_string.h"
#include "qor_types.h"

typedef struct T_Qor_SipAdapter* T_Qor_HSipAdapter;

// ---- Start and stop ------------------------------------------------------------
// Starts the SIP stack for the line on a thread of its own. The outcome
// comes later on the timer worker: fnStarted(user, 10, adapter), or a
// failure with a null adapter. Answers at once 32 for a line behind a
// symmetric or unknown NAT, 11 while a SIP thread still runs, or the failure
// of a start step (fnStarted is then never called).
typedef void (*T_Qor_SipAdapterStarted)(T_Qor_UserData pUserData, T_Qor_Status usStatus,
                                        T_Qor_HSipAdapter hSipAdapter);
typedef void (*T_Qor_SipAdapterDone)(T_Qor_UserData pUserData);
T_Qor_Status Qor_SipAdapterStart(T_Qor_SipAdapterStarted fnStarted, T_Qor_UserData pUserData,
                                 T_Qor_UInt8 ucLineIndex);
// Takes the stack down; fnDone(user) runs once everything is released (on
// the SIP thread, or on the timer worker when *phSipAdapter is null).
void Qor_SipAdapterStop(T_Qor_HSipAdapter* phSipAdapter, T_Qor_SipAdapterDone fnDone,
                        T_Qor_UserData pUserData);
// The running adapter as the ServiceManager holds it; null without one.
T_Qor_HSipAdapter Qor_SipAdapterRunning();

// Services of neighbours built elsewhere, installed by their owners; an
// empty slot is skipped.
struct T_Qor_SipAdapterNeighbours {
  // The NAT keep-alive entries of the media manager's STUN service.
  T_Qor_Status (*pfnStunAddKeepAlive)(void* pKeepAlive, T_Qor_UserData pUserData,
                                      void (*fnCallback)(T_Qor_UInt8 ucId, void* pKeepAlive,
                                                         T_Qor_UserData pUserData),
                                      T_Qor_UInt8* pucId);
  T_Qor_Status (*pfnStunRemoveKeepAlive)(T_Qor_UInt8 ucId);
  // The event manager's clean-up once the stack has stopped.
  T_Qor_Status (*pfnEventManagerReleasePending)();
  // The SDP provider's capability body of an OPTIONS answer (a text from
  // Qor_Alloc); without it the answer has no body.
  T_Qor_Status (*pfnSdpCapabilityBody)(void* hSdpProvider, T_Qor_HString hLocalAddress,
                                       char** ppText, T_Qor_UInt16* pusLength);
  // The registration side's AKA steps and security agreement for the
  // adapter's own authentication.
  T_Qor_SipAuthAkaHooks xAuthHooks;
};
void Qor_SipAdapterSetNeighbours(
    const T_Qor_SipAdapterNeighbours* pNeighbours);  // copied; null clears
// The registration side's AKA hooks as installed, for the authentication
// contexts of IMS register clients.
void Qor_SipAdapterGetAuthHooks(T_Qor_SipAuthAkaHooks* pHooks);

// ---- Lock ----------------------------------------------------------------------
// The adapter's recursive lock; taken after the ServiceManager mutex, never before.
T_Qor_Status Qor_SipAdapterLock(T_Qor_HSipAdapter hSipAdapter);
T_Qor_Status Qor_SipAdapterUnlock(T_Qor_HSipAdapter hSipAdapter);

// ---- Settings -------------------------------------------------------------------
// A new copy of one cached setting: 0 reserved, 1 display name, 2 public
// identity for authentication, 3 private identity, 5 Contact value, 6 PoC
// switch, 7 PS switch, 8 Allow list, 11 loose router ("YES"/"NO"), 12
// Contact host, 13 Contact port; any other kind 22. The password is no
// setting: only the authentication code reads it, through its own call.
T_Qor_Status Qor_SipAdapterGetSetting(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt32 uiKind,
                                      T_Qor_HString* phValue);
T_Qor_Status Qor_SipAdapterGetPassword(T_Qor_HSipAdapter hSipAdapter, T_Qor_HString* phValue);

// ---- Lines and interfaces ----------------------------------------------------------
// One record per line with the line's addresses; lines on the same local
// address and port share one kit interface. Behind a NAT the proxy gets an
// OPTIONS every keep-alive period.
T_Qor_Status Qor_SipAdapterAddLine(T_Qor_HSipAdapter hSipAdapter,
                                   T_Qor_UInt8 ucLineIndex);  // 32 NAT, 37 duplicate
T_Qor_Status Qor_SipAdapterRemoveLine(T_Qor_HSipAdapter hSipAdapter,
                                      T_Qor_UInt8 ucLineIndex);  // 11 without record
T_Qor_Status Qor_SipAdapterGetLineStackInstance(T_Qor_HSipAdapter hSipAdapter,
                                                T_Qor_UInt8 ucLineIndex, T_Qor_UInt8* pucInterface,
                                                T_Qor_UInt8* pucInstance);
// The line of a request that came in on the interface from host and port; the first on the
// interface, or 0.
T_Qor_Status Qor_SipAdapterFindLineByInterface(T_Qor_HSipAdapter hSipAdapter,
                                               T_Qor_UInt8 ucInterface, T_Qor_UInt16 usPort,
                                               T_Qor_HString hHost, T_Qor_UInt8* pucLineIndex);
// The Contact the line advertises: local address and port, or behind a NAT the mapped ones.
T_Qor_Status Qor_SipAdapterGetContactAddress(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex,
                                             T_Qor_HString* phContact);
// The register client's resolved next hop: requests from that host and
// port are the line's proxy speaking (an IMS line refuses other senders).
T_Qor_Status Qor_SipAdapterSetLinePeer(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex,
                                       const char* pcHost, T_Qor_UInt16 usPort);
// A new copy of the host the line's requests come from: the resolved next
// hop once known, else the configured proxy address. 30 without the line.
T_Qor_Status Qor_SipAdapterGetLinePeer(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex,
                                       T_Qor_HString* phHost);
T_Qor_Status Qor_SipAdapterSetServiceRoute(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex,
                                           T_Qor_HString hRoute);
T_Qor_Status Qor_SipAdapterGetServiceRoute(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex,
                                           T_Qor_HString* phRoute);
// The record handed to the NAT keep-alive service, and its callback.
struct T_Qor_SipKeepAlive {
  T_Qor_UInt16 usProxyPort;
  T_Qor_UInt16 usSipPort;
  T_Qor_HString hProxyAddress;
  T_Qor_HString hLocalAddress;
  T_Qor_UInt32 uiPeriodMs;  // e_Qor_Configuration_NatKeepAliveTmr; 0: the service's period
};
void Qor_SipAdapterSendKeepAlive(T_Qor_UInt8 ucId, void* pKeepAlive, T_Qor_UserData pInterface);

// ---- Out-of-dialog requests ----------------------------------------------------
// One transaction outside any dialog, on either side: a request the core
// sends (its outcome comes once, from the final response only), or a
// received MESSAGE or OPTIONS that a listener took and answers later, from
// any thread. Requests live in registry list 3 until destroyed.
typedef struct T_Qor_SipRequest* T_Qor_HSipRequest;
typedef struct T_Qor_SipMessage* T_Qor_HSipMessage;
enum e_Qor_SipRequestState : T_Qor_Int32 {
  e_Qor_SipRequest_Idle = 0,
  e_Qor_SipRequest_Sent = 1,
  e_Qor_SipRequest_Received = 2,
  e_Qor_SipRequest_Completed = 3,
  e_Qor_SipRequest_Aborted = 4,
  e_Qor_SipRequest_Terminated = 5,
};
// usStatus 10 for a 2xx final response, 11 for any other outcome; hResponse
// (or null) is valid during the call only.
typedef void (*T_Qor_SipRequestResultFn)(T_Qor_UserData pUserData, T_Qor_Status usStatus,
                                         T_Qor_HSipMessage hResponse);
typedef void (*T_Qor_SipRequestStateFn)(T_Qor_UserData pUserData, T_Qor_Int32 iState);
T_Qor_Status Qor_SipRequestCreate(T_Qor_HSipRequest* phRequest, T_Qor_HSipAdapter hSipAdapter);
// From at least 5 bytes, To at least 3 (11 otherwise); null ones take the
// identity for authentication. Only while Idle (14).
T_Qor_Status Qor_SipRequestSetAddresses(T_Qor_HSipRequest hRequest, T_Qor_HString hFrom,
                                        T_Qor_HString hTo, T_Qor_Int32 eMethod,
                                        T_Qor_HString hTarget);
// Who the request is sent as when From does not say it (an anonymous From):
// with bUse set, GetIdentity answers hIdentity, otherwise the From text.
T_Qor_Status Qor_SipRequestSetIdentity(T_Qor_HSipRequest hRequest, T_Qor_HString hIdentity,
                                       T_Qor_Bool bUse);
T_Qor_Status Qor_SipRequestGetIdentity(T_Qor_HSipRequest hRequest, T_Qor_HString* phIdentity);
// 16 while the link is down; on success the request owns hMessage.
T_Qor_Status Qor_SipRequestSend(T_Qor_HSipRequest hRequest, T_Qor_SipRequestResultFn pfnResult,
                                T_Qor_UserData pUserData, T_Qor_HSipMessage hMessage,
                                T_Qor_SipRequestStateFn* ppfnState);
// Server side, only while Received (14): a final answer from a message (200
// without one or without code) or a code with an optional reason phrase.
T_Qor_Status Qor_SipRequestRespond(T_Qor_HSipRequest hRequest, T_Qor_HSipMessage hMessage);
T_Qor_Status Qor_SipRequestRespondWithCode(T_Qor_HSipRequest hRequest, T_Qor_UInt16 usStatusCode,
                                           T_Qor_HString hReason);
T_Qor_Status Qor_SipRequestAbort(T_Qor_HSipRequest hRequest);
// The handle is null afterwards; a request still in progress is freed when its transaction ends.
T_Qor_Status Qor_SipRequestDestroy(T_Qor_HSipRequest* phRequest);
T_Qor_Status Qor_SipRequestGetState(T_Qor_HSipRequest hRequest, T_Qor_Int32* piState);
// The kit transactions the adapter keeps a record of (requests sent and
// not ended, received requests a listener took and not ended): a line at
// rest comes back to the count it had before any traffic. 12 null adapter
// or pointer.
T_Qor_Status Qor_SipAdapterCountTransactions(T_Qor_HSipAdapter hSipAdapter,
                                             T_Qor_UInt32* puiTransactions);

// ---- Listeners -------------------------------------------------------------------
// A component's offer slots. Slot 0 is offered out-of-dialog MESSAGE (mask
// bit 1) and OPTIONS (bit 2); a listener that takes the request sets
// *pbTaken and may hand out a state callback with its user data.
struct T_Qor_SipListener {
  void (*pfnRequestOffer)(T_Qor_UserData pValue, T_Qor_HSipRequest hRequest,
                          T_Qor_HSipMessage hMessage, T_Qor_SipRequestStateFn* ppfnState,
                          T_Qor_UserData* ppStateUser, T_Qor_Bool* pbTaken);
  void (*pfnNewCall)(T_Qor_UserData pValue, void* hSipCall, T_Qor_HSipMessage hMessage);
  void (*pfnNewSubscription)(T_Qor_UserData pValue, void* hSubscription,
                             T_Qor_HSipMessage hMessage);
};
enum : T_Qor_UInt32 { e_Qor_SipListenMessage = 1, e_Qor_SipListenOptions = 2 };
T_Qor_Status Qor_SipAdapterAddListener(T_Qor_HSipAdapter hSipAdapter,
                                       const T_Qor_SipListener* pListener, T_Qor_UserData pValue,
                                       T_Qor_UInt32 uiMethodMask, T_Qor_UInt16* pusId);
T_Qor_Status Qor_SipAdapterRemoveListener(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt16 usId);

// ---- Credentials and security agreement --------------------------------------------
// The Authorization or Proxy-Authorization of one outgoing request (a
// response gets nothing), computed by hAuth for the next hop "host:port";
// with an IMS AKA agreement also its security headers. 12 null adapter or
// context, 22 null message.
T_Qor_Status Qor_SipAdapterAddCredentials(T_Qor_HSipAdapter hSipAdapter, void* hOwner,
                                          x_IFX_SIP_Message* pStackMessage,
                                          T_Qor_SipAuthContext hAuthContext, const char* pcNextHop);
// The adapter's own authentication context (the line's identity), for
// requests whose identity no REGISTER client serves; null before the
// stack runs. 12 null adapter or out-pointer.
T_Qor_Status Qor_SipAdapterGetAuthContext(T_Qor_HSipAdapter hSipAdapter,
                                          T_Qor_SipAuthContext* phAuthContext);
// The two protected ports to announce in Security-Client (client port,
// server port): distinct from each other and from the SIP port, opened as
// interfaces of the line's address; the same two until the adapter stops.
T_Qor_Status Qor_SipAdapterGetSecurityPorts(T_Qor_HSipAdapter hSipAdapter,
                                            T_Qor_UInt16 ausPorts[2]);
// Puts the agreement in force with the proxy's ports (client, server) from
// its Security-Server: later requests go from our client port to the
// proxy's server port and the Contact names our server port. 14 before the
// ports were opened, 22 for a zero port.
T_Qor_Status Qor_SipAdapterUpdateSecurity(T_Qor_HSipAdapter hSipAdapter,
                                          const T_Qor_UInt16 ausProxyPorts[2]);

// Where the line's requests leave while an agreement is in force: our
// protected client interface and port and the proxy's protected server
// port; 30 while none is in force for the line.
T_Qor_Status Qor_SipAdapterGetProtectedHop(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex,
                                           T_Qor_UInt8* pucInterface, T_Qor_UInt16* pusLocalPort,
                                           T_Qor_UInt16* pusProxyPort);

// ---- Decoration of outgoing kit messages (10 when there is nothing to do) ------

T_Qor_Status Qor_SipAdapterGetAuthType(T_Qor_HSipAdapter hSipAdapter, T_Qor_Int32* piAuthType);
T_Qor_Status Qor_SipAdapterSetAuthType(T_Qor_HSipAdapter hSipAdapter, T_Qor_Int32 iAuthType);
T_Qor_Status Qor_SipAdapterGetTimeoutScale(T_Qor_HSipAdapter hSipAdapter, T_Qor_Int32* piScale);
// The Contact value from the Contact host and port ("<sip:host:port[;comp=sigcomp]>").
T_Qor_Status Qor_SipAdapterBuildContactText(T_Qor_HSipAdapter hSipAdapter);
// Route to the line's outbound proxy on requests other than REGISTER that have none.
T_Qor_Status Qor_SipAdapterAddRoute(T_Qor_HSipAdapter hSipAdapter, x_IFX_SIP_Message* pStackMessage,
                                    T_Qor_UInt8 ucLineIndex);
// P-Access-Network-Info, only while a security agreement protects it and the
// access network names its cell.
T_Qor_Status Qor_SipAdapterAddAccessNetworkInfo(T_Qor_HSipAdapter hSipAdapter,
                                                x_IFX_SIP_Message* pStackMessage);
T_Qor_Status Qor_SipAdapterAddUserAgent(T_Qor_HSipAdapter hSipAdapter,
                                        x_IFX_SIP_Message* pStackMessage);
T_Qor_Status Qor_SipAdapterAddViaCompression(T_Qor_HSipAdapter hSipAdapter,
                                             x_IFX_SIP_Message* pStackMessage);
T_Qor_Status Qor_SipAdapterAddViaRport(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex,
                                       x_IFX_SIP_Message* pStackMessage);

// ---- Utilities ------------------------------------------------------------------
// "[address]" without its zone for an IPv6 literal, else a copy of the host.
T_Qor_Status Qor_SipFormatUriHost(T_Qor_HString* phText, T_Qor_HString hHost);
T_Qor_Status Qor_SipStringLength(const char* pText, T_Qor_UInt32* puiLength);
// pText with pInsert at uiPosition (at the end when beyond it) into pBuffer
// of uiCapacity bytes, zero-terminated; 27 when it does not fit.
T_Qor_Status Qor_SipStringInsert(const char* pText, const char* pInsert, T_Qor_UInt32 uiPosition,
                                 char* pBuffer, T_Qor_UInt32 uiCapacity);
T_Qor_Status Qor_SipStringEqual(const char* pText, const char* pOther, T_Qor_Bool* pbEqual);
// URI texts: parsed and validated (the failing step's status; 12 for a null
// text), compared as URIs (bEqual 1 when equal), and written again from the
// parsed record with its host set anew and no display name into hOut.
T_Qor_Status Qor_SipUriValidateString(T_Qor_HString hText);
T_Qor_Status Qor_SipUriCompareStrings(T_Qor_HString hText, T_Qor_HString hOther,
                                      T_Qor_Bool* pbEqual);
T_Qor_Status Qor_SipUriRewrite(T_Qor_HString hText, T_Qor_HString hOut);
// Every instance of the header in the kit message replaced by one with pcValue.
T_Qor_Status Qor_SipMessageReplaceHeader(x_IFX_SIP_Message* pStackMessage, int32_t iId,
                                         const char* pcValue);
// Host and port of the top Route's URI (30 without one) and of the top Via's sent-by (port 5060
// when absent).
T_Qor_Status Qor_SipMessageGetRouteHostPort(T_Qor_HSipAdapter hSipAdapter,
                                            const x_IFX_SIP_Message* pStackMessage,
                                            T_Qor_HString* phHost, T_Qor_UInt16* pusPort);
T_Qor_Status Qor_SipMessageGetViaSentBy(T_Qor_HSipAdapter hSipAdapter,
                                        const x_IFX_SIP_Message* pStackMessage,
                                        T_Qor_HString* phHost, T_Qor_UInt16* pusPort);

// ---- Handle registry -----------------------------------------------------------
// Lists of live objects by kind; each entry carries an alive word, 1 when
// added and 0 once the owner has begun to destroy the object. The adapter is
// the one the ServiceManager holds: none answers 12.
enum e_Qor_SipRegistryList : T_Qor_UInt32 {
  e_Qor_SipRegistry_RegClients = 0,
  e_Qor_SipRegistry_Subscriptions = 1,
  e_Qor_SipRegistry_Requests = 3,
  e_Qor_SipRegistry_Calls = 5,
  e_Qor_SipRegistry_ListCount = 6,
};
T_Qor_Status Qor_SipRegistryAdd(T_Qor_UInt32 uiList, void* pObject);       // 11 when listed already
T_Qor_Status Qor_SipRegistryRemove(T_Qor_UInt32 uiList, void* pObject);    // 12 when not listed
T_Qor_Status Qor_SipRegistryValidate(T_Qor_UInt32 uiList, void* pObject);  // 12 when not listed
T_Qor_Status Qor_SipRegistryGetValue(T_Qor_UInt32 uiList, void* pObject, T_Qor_UInt8* pucValue);
T_Qor_Status Qor_SipRegistrySetValue(T_Qor_UInt32 uiList, void* pObject, T_Qor_Int32 iValue);
// A caller that walks a list holds the adapter lock for the whole walk.
T_Qor_Status Qor_SipRegistryGetCount(T_Qor_UInt32 uiList, T_Qor_UInt32* puiCount);
T_Qor_Status Qor_SipRegistryGetAt(T_Qor_UInt32 uiList, T_Qor_UInt32 uiIndex, void** ppObject);
// The owner of a list's objects installs how one is freed; when the adapter
// stops, every object still listed (a REGISTER client whose request still
// runs, say) is freed with it. Process-wide; null uninstalls. 22 for a list
// that holds no owned objects.
typedef void (*T_Qor_SipRegistryReleaseFn)(void* pObject);
T_Qor_Status Qor_SipRegistrySetRelease(T_Qor_UInt32 uiList, T_Qor_SipRegistryReleaseFn fnRelease);

// ---- Link-wait list --------------------------------------------------------------
// An entry's callback runs once: (user, 10, 0) as soon as the link is up, or
// (user, 13, 1) when its deadline passes while the link stays down.
typedef void (*T_Qor_SipLinkWaitFn)(T_Qor_UserData pUserData, T_Qor_Status usStatus,
                                    T_Qor_Bool bLinkDown);
T_Qor_Status Qor_SipTimerListAdd(T_Qor_HSipAdapter hSipAdapter, T_Qor_SipLinkWaitFn fnCallback,
                                 T_Qor_UserData pUserData, T_Qor_Int32 iFirstDelayMs,
                                 T_Qor_Int32 iDelayMs, T_Qor_UInt16* pusId);
T_Qor_Status Qor_SipTimerListRemove(T_Qor_HSipAdapter hSipAdapter,
                                    T_Qor_UInt16 usId);  // 30 when unknown
T_Qor_Status Qor_SipAdapterIsLinkDown(T_Qor_HSipAdapter hSipAdapter, T_Qor_Bool* pbDown);

// ---- Calls ----------------------------------------------------------------------
// The kit's call-control callback set, registered when the adapter starts;
// the calls install theirs (copied; null empties it).
void Qor_SipAdapterSetCallCallbacks(const x_IFX_SIP_CallCallbacks* pSet);
// The set of subscription callbacks registered for every event package at start.
void Qor_SipAdapterSetSubscCallbacks(const x_IFX_SIP_SubscCallbacks* pSet);
// What a call reads of its adapter.
struct T_Qor_SipAdapterCallSettings {
  T_Qor_UInt8 ucLineIndex;
  T_Qor_UInt8 ucStackInstance;
  T_Qor_UInt32 uiMinSessionInterval;  // seconds, the configured Min-SE
  T_Qor_Bool bLooseRouter;
};
T_Qor_Status Qor_SipAdapterGetCallSettings(T_Qor_HSipAdapter hSipAdapter,
                                           T_Qor_SipAdapterCallSettings* pSettings);
// Offers a new call to the new-call slot of every listener, in registration
// order, with the INVITE as a core message.
void Qor_SipAdapterOfferCall(T_Qor_HSipAdapter hSipAdapter, void* hSipCall,
                             x_IFX_SIP_Message* pInvite);
// The same for a new subscription (new-subscription slot) with its SUBSCRIBE or REFER.
void Qor_SipAdapterOfferSubscription(T_Qor_HSipAdapter hSipAdapter, void* hSubscription,
                                     x_IFX_SIP_Message* pRequest);

// Whether one more incoming call can be carried now, whatever its INVITE
// carries; bFromProxy: the INVITE came from the line's proxy (its address,
// or its connection), not from a stranger. Asked on the SIP thread of
// every INVITE that opens a call, before anything is made for it, with the
// kit's lock held: it answers at once from what it counts, taking no lock
// of the core. A call it refuses is answered 486 Busy Here with a Retry-After, and
// so is every copy of that INVITE. Process-wide; null clears it.
typedef T_Qor_Bool (*T_Qor_SipCallRoom)(T_Qor_UserData pUser, T_Qor_Bool bFromProxy);
void Qor_SipAdapterSetCallRoom(T_Qor_SipCallRoom fnRoom, T_Qor_UserData pUser);

// ---- A context without a stack (the tests of the adapter's users) -----------------
T_Qor_Status Qor_SipAdapterCreateContext(T_Qor_UInt8 ucLineIndex, T_Qor_HSipAdapter* phSipAdapter);
void Qor_SipAdapterDestroyContext(T_Qor_HSipAdapter* phSipAdapter);
// Where the link-wait list reads whether the link is up, in place of the line's link component.
typedef T_Qor_Bool (*T_Qor_SipLinkUpFn)(T_Qor_UserData pUser);
void Qor_SipAdapterUseLinkSource(T_Qor_HSipAdapter hSipAdapter, T_Qor_SipLinkUpFn fnLinkUp,
                                 T_Qor_UserData pUser);

#endif
