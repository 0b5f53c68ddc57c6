// The SIP adapter context, one while the line is online: its recursive
// lock, the registry of live SIP objects that the kit hands back in its
// callbacks, and the link-wait list that holds work until the access network
// is up again. Operations answer status words; failures are reported with
// module 146.
#ifndef QOR_SIP_ADAPTER_H
#define QOR_SIP_ADAPTER_H

#include "ifx_sip_message.h"
#include "qor_string.h"
#include "qor_types.h"

typedef struct T_Qor_SipAdapter* T_Qor_HSipAdapter;

// ---- Start and stop ------------------------------------------------------------
// Starts the SIP stack for the line on a thread of its own. The outcome
// comes later on the timer worker: fnStarted(user, 10, adapter), or a
// failure with a null adapter. Answers at once 32 for a line behind a
// symmetric or unknown NAT, 11 while a SIP thread still runs, or the failure
// of a start step (fnStarted is then never called).
typedef void (*T_Qor_SipAdapterStarted)(T_Qor_UserData pUserData, T_Qor_Status usStatus, T_Qor_HSipAdapter hSipAdapter);
typedef void (*T_Qor_SipAdapterDone)(T_Qor_UserData pUserData);
T_Qor_Status Qor_SipAdapterStart(T_Qor_SipAdapterStarted fnStarted, T_Qor_UserData pUserData, T_Qor_UInt8 ucLineIndex);
// Takes the stack down; fnDone(user) runs once everything is released (on
// the SIP thread, or on the timer worker when *phSipAdapter is null).
void Qor_SipAdapterStop(T_Qor_HSipAdapter* phSipAdapter, T_Qor_SipAdapterDone fnDone, T_Qor_UserData pUserData);

// Services of neighbours built elsewhere, installed by their owners; an
// empty slot is skipped.
struct T_Qor_SipAdapterNeighbours {
  // The NAT keep-alive entries of the media manager's STUN service.
  T_Qor_Status (*pfnStunAddKeepAlive)(void* pKeepAlive, T_Qor_UserData pUserData,
                                      void (*fnCallback)(T_Qor_UInt8 ucId, void* pKeepAlive, T_Qor_UserData pUserData),
                                      T_Qor_UInt8* pucId);
  T_Qor_Status (*pfnStunRemoveKeepAlive)(T_Qor_UInt8 ucId);
  // The event manager's clean-up once the stack has stopped.
  T_Qor_Status (*pfnEventManagerReleasePending)();
};
void Qor_SipAdapterSetNeighbours(const T_Qor_SipAdapterNeighbours* pNeighbours);   // copied; null clears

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
T_Qor_Status Qor_SipAdapterGetSetting(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt32 uiKind, T_Qor_HString* phValue);
T_Qor_Status Qor_SipAdapterGetPassword(T_Qor_HSipAdapter hSipAdapter, T_Qor_HString* phValue);

// ---- Decoration of outgoing kit messages (10 when there is nothing to do) ------

T_Qor_Status Qor_SipAdapterGetAuthType(T_Qor_HSipAdapter hSipAdapter, T_Qor_Int32* piAuthType);
T_Qor_Status Qor_SipAdapterSetAuthType(T_Qor_HSipAdapter hSipAdapter, T_Qor_Int32 iAuthType);
T_Qor_Status Qor_SipAdapterGetTimeoutScale(T_Qor_HSipAdapter hSipAdapter, T_Qor_Int32* piScale);
// The Contact value from the Contact host and port ("<sip:host:port[;comp=sigcomp]>").
T_Qor_Status Qor_SipAdapterBuildContactText(T_Qor_HSipAdapter hSipAdapter);
// Route to the line's outbound proxy on requests other than REGISTER that have none.
T_Qor_Status Qor_SipAdapterAddRoute(T_Qor_HSipAdapter hSipAdapter, x_IFX_SIP_Message* pStackMessage,
                                    T_Qor_UInt8 ucLineIndex);
T_Qor_Status Qor_SipAdapterAddUserAgent(T_Qor_HSipAdapter hSipAdapter, x_IFX_SIP_Message* pStackMessage);
T_Qor_Status Qor_SipAdapterAddViaCompression(T_Qor_HSipAdapter hSipAdapter, x_IFX_SIP_Message* pStackMessage);
T_Qor_Status Qor_SipAdapterAddViaRport(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex,
                                       x_IFX_SIP_Message* pStackMessage);

// ---- Utilities ------------------------------------------------------------------
// "[address]" without its zone for an IPv6 literal, else a copy of the host.
T_Qor_Status Qor_SipFormatUriHost(T_Qor_HString* phText, T_Qor_HString hHost);
T_Qor_Status Qor_SipStringLength(const char* pText, T_Qor_UInt32* puiLength);
// pText with pInsert at uiPosition (at the end when beyond it) into pBuffer
// of uiCapacity bytes, zero-terminated; 27 when it does not fit.
T_Qor_Status Qor_SipStringInsert(const char* pText, const char* pInsert, T_Qor_UInt32 uiPosition, char* pBuffer,
                                 T_Qor_UInt32 uiCapacity);
T_Qor_Status Qor_SipStringEqual(const char* pText, const char* pOther, T_Qor_Bool* pbEqual);
// Host and port of the top Route's URI (30 without one) and of the top Via's sent-by (port 5060 when absent).
T_Qor_Status Qor_SipMessageGetRouteHostPort(T_Qor_HSipAdapter hSipAdapter, const x_IFX_SIP_Message* pStackMessage,
                                            T_Qor_HString* phHost, T_Qor_UInt16* pusPort);
T_Qor_Status Qor_SipMessageGetViaSentBy(T_Qor_HSipAdapter hSipAdapter, const x_IFX_SIP_Message* pStackMessage,
                                        T_Qor_HString* phHost, T_Qor_UInt16* pusPort);

// ---- Handle registry -----------------------------------------------------------
// Lists of live objects by kind; each entry carries an alive word, 1 when
// added and 0 once the owner has begun to destroy the object. The adapter is
// the one the ServiceManager holds: none answers 12.
enum e_Qor_SipRegistryList : T_Qor_UInt32 {
  e_Qor_SipRegistry_RegClients = 0, e_Qor_SipRegistry_Subscriptions = 1,
  e_Qor_SipRegistry_Requests = 3, e_Qor_SipRegistry_Calls = 5, e_Qor_SipRegistry_ListCount = 6,
};
T_Qor_Status Qor_SipRegistryAdd(T_Qor_UInt32 uiList, void* pObject);          // 11 when listed already
T_Qor_Status Qor_SipRegistryRemove(T_Qor_UInt32 uiList, void* pObject);       // 12 when not listed
T_Qor_Status Qor_SipRegistryValidate(T_Qor_UInt32 uiList, void* pObject);     // 12 when not listed
T_Qor_Status Qor_SipRegistryGetValue(T_Qor_UInt32 uiList, void* pObject, T_Qor_UInt8* pucValue);
T_Qor_Status Qor_SipRegistrySetValue(T_Qor_UInt32 uiList, void* pObject, T_Qor_Int32 iValue);
// A caller that walks a list holds the adapter lock for the whole walk.
T_Qor_Status Qor_SipRegistryGetCount(T_Qor_UInt32 uiList, T_Qor_UInt32* puiCount);
T_Qor_Status Qor_SipRegistryGetAt(T_Qor_UInt32 uiList, T_Qor_UInt32 uiIndex, void** ppObject);

// ---- Link-wait list --------------------------------------------------------------
// An entry's callback runs once: (user, 10, 0) as soon as the link is up, or
// (user, 13, 1) when its deadline passes while the link stays down.
typedef void (*T_Qor_SipLinkWaitFn)(T_Qor_UserData pUserData, T_Qor_Status usStatus, T_Qor_Bool bLinkDown);
T_Qor_Status Qor_SipTimerListAdd(T_Qor_HSipAdapter hSipAdapter, T_Qor_SipLinkWaitFn fnCallback,
                                 T_Qor_UserData pUserData, T_Qor_Int32 iFirstDelayMs, T_Qor_Int32 iDelayMs,
                                 T_Qor_UInt16* pusId);
T_Qor_Status Qor_SipTimerListRemove(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt16 usId);  // 30 when unknown
T_Qor_Status Qor_SipAdapterIsLinkDown(T_Qor_HSipAdapter hSipAdapter, T_Qor_Bool* pbDown);

#endif
