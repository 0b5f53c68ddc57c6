// The NAT traversal service: finds the NAT type and the public (mapped)
// address of a local address by STUN, at once on the caller's thread or
// queued to the service's own thread, and calls the owners of keep-alive
// entries once every keep-alive period so that they refresh their NAT
// bindings. One service per process; module 156.
// Statuses: 10 success, 11 failure (no server, no mapped address in
// mapped-address mode, stopped before the answer), 12 service stopped or
// an argument missing, 26 no keep-alive entry with that id.
#ifndef QOR_NAT_TRAVERSAL_H
#define QOR_NAT_TRAVERSAL_H

#include "qor_string.h"
#include "qor_types.h"

enum e_Qor_NatType : T_Qor_UInt32 {
  e_Qor_NatTypeOpen = 0,
  e_Qor_NatTypeConeNat = 1,
  e_Qor_NatTypeRestrictedNat = 2,
  e_Qor_NatTypePortRestrictedNat = 3,
  e_Qor_NatTypeSymNat = 4,
  e_Qor_NatTypeBlocked = 5,
  e_Qor_NatTypeSymFirewall = 6,
  e_Qor_NatTypeUnknown = 7,
};

// eMode of a discovery: 1 the mapped address only, any other value the NAT type as well.
constexpr T_Qor_UInt32 kQorStunModeMappedAddress = 1;
constexpr T_Qor_UInt32 kQorStunModeFull = 0;
constexpr T_Qor_UInt16 kQorStunDefaultPort = 3478;
// An idle UDP binding lasts 30 s in many NATs: keep-alives come more often.
constexpr T_Qor_UInt32 kQorStunKeepAlivePeriodMs = 25000;

// The line's STUN servers; the alternate is used only when the first name resolves to nothing.
struct T_Qor_StunServers {
  T_Qor_HString hServer;
  T_Qor_UInt16 usServerPort;  // 0: 3478
  T_Qor_HString hAltServer;   // may be null
  T_Qor_UInt16 usAltServerPort;
};

// A discovery's outcome; hMappedAddress stays null when none was found.
struct T_Qor_StunResult {
  T_Qor_UInt32 eMode;
  T_Qor_UInt32 eNatType;  // e_Qor_NatType
  T_Qor_HString hLocalAddress;
  T_Qor_UInt16 usLocalPort;
  T_Qor_HString hMappedAddress;  // dotted IPv4 text
  T_Qor_UInt16 usMappedPort;
};

// The two ends of a binding an owner keeps open; handed back unchanged.
struct T_Qor_StunKeepAliveAddress {
  T_Qor_UInt16 usRemotePort;
  T_Qor_UInt16 usLocalPort;
  T_Qor_HString hRemoteAddress;
  T_Qor_HString hLocalAddress;
};

// Called on the service thread with no service lock held; the result (null
// when the service stopped first) lives only during the call.
typedef void (*T_Qor_StunResultCallback)(T_Qor_Status status, T_Qor_UserData pUserData,
                                         const T_Qor_StunResult* pResult);
// Called on the timer worker once per entry's period with no service lock held.
typedef void (*T_Qor_StunKeepAliveCallback)(T_Qor_UInt8 ucId,
                                            const T_Qor_StunKeepAliveAddress* pAddress,
                                            T_Qor_UserData pUserData);

T_Qor_Status Qor_StunStart(void);  // 11 when already running
// Stops the thread cooperatively; queued and running discoveries answer 11 without a result.
T_Qor_Status Qor_StunStop(void);
// Runs a discovery on the caller's thread (it blocks for seconds) into *pResult;
// release the result's strings with Qor_StunResultClear.
T_Qor_Status Qor_StunDiscover(const T_Qor_StunServers* pServers, T_Qor_UInt32 eMode,
                              T_Qor_HString hLocalAddress, T_Qor_UInt16 usLocalPort,
                              T_Qor_StunResult* pResult);
// Queues a discovery for the service thread; the outcome comes through fnResult.
T_Qor_Status Qor_StunDiscoverAsync(const T_Qor_StunServers* pServers, T_Qor_UInt32 eMode,
                                   T_Qor_HString hLocalAddress, T_Qor_UInt16 usLocalPort,
                                   T_Qor_UserData pUserData, T_Qor_StunResultCallback fnResult);
void Qor_StunResultClear(T_Qor_StunResult* pResult);  // destroys its strings
// Adds an entry (its address strings copied) called every kQorStunKeepAlivePeriodMs;
// ids are 1 to 255, never one in use.
T_Qor_Status Qor_StunAddKeepAlive(const T_Qor_StunKeepAliveAddress* pAddress,
                                  T_Qor_UserData pUserData, T_Qor_StunKeepAliveCallback fnKeepAlive,
                                  T_Qor_UInt8* pucId);
// The same with a period of its own (at least 100 ms; 0: the default period).
T_Qor_Status Qor_StunAddKeepAliveEvery(const T_Qor_StunKeepAliveAddress* pAddress,
                                       T_Qor_UInt32 uiPeriodMs, T_Qor_UserData pUserData,
                                       T_Qor_StunKeepAliveCallback fnKeepAlive, T_Qor_UInt8* pucId);
T_Qor_Status Qor_StunRemoveKeepAlive(T_Qor_UInt8 ucId);  // the last removal stops the period timer

#endif
