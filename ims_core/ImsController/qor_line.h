// Lines of the ServiceManager: one account on one access network with its
// public identities, credentials, ports, STUN servers, feature tags and
// per-service settings. The system has one line, line 0, built at start-up
// from the profile "default". Per-line accessors answer 11 for a missing
// line and 74 for a removed one; texts are new copies the caller destroys.
#ifndef QOR_LINE_H
#define QOR_LINE_H

#include "qor_service_manager.h"

// Line status values.
enum e_Qor_LineStatus : T_Qor_Int32 {
  e_Qor_LineStatus_Registered = 0,
  e_Qor_LineStatus_NotRegistered = 1,
  e_Qor_LineStatus_Registering = 2,
  e_Qor_LineStatus_Removed = 3,
  e_Qor_LineStatus_Emergency = 4,
};

// One public identity of a line.
struct T_Qor_PuidEntry {
  T_Qor_HString hPuid;
  T_Qor_Int32 expiry;   // seconds; -1 when unknown
  T_Qor_Int32 state;    // 1 not registered, 0 registered, 2 initial deregistration failed
  T_Qor_UInt16 subsId;  // deregistration-event subscription at the RegProvider
};
// The identity's one deregistration-event subscription: made anew (the old
// one ended first), and ended with the identity's registration.
void Qor_ServiceManagerWatchPuid(T_Qor_ServiceManager hThis, T_Qor_PuidEntry* pEntry);
void Qor_ServiceManagerUnwatchPuid(T_Qor_ServiceManager hThis, T_Qor_PuidEntry* pEntry);

void Qor_ServiceManagerFreeStunServers(T_Qor_LineStunServers** ppServers);  // texts and record

// ---- Creation and identities --------------------------------------------------
T_Qor_Status Qor_ServiceManagerCreateLine(T_Qor_ServiceManager hManager);  // line 0 from "default"
T_Qor_Status Qor_ServiceManagerReadLineConfiguration(T_Qor_ServiceManager hManager,
                                                     T_Qor_Line* phLine);
T_Qor_Status Qor_ServiceManagerSetLineDefaultPuid(T_Qor_ServiceManager hManager, T_Qor_UInt8 line);
// A line that is down takes the account as the configuration now holds it
// (identities, home domain, credentials, ports, feature tags), read as the
// start-up read it; its services stay.
T_Qor_Status Qor_ServiceManagerReloadLine(T_Qor_ServiceManager hManager, T_Qor_UInt8 line);
T_Qor_Status Qor_ServiceManagerAddPuidList(T_Qor_HString hList, T_Qor_Int32 expiry,
                                           T_Qor_Vector hPuids);  // comma list; "NONE" is empty
T_Qor_Status Qor_ServiceManagerFindLinePuid(T_Qor_ServiceManager hManager, T_Qor_HString hPuid,
                                            T_Qor_UInt8* pLine, T_Qor_Int32* pIndex,
                                            T_Qor_Int32* pState);  // index -1: the default identity
T_Qor_Status Qor_ServiceManagerSetPuidRegData(T_Qor_ServiceManager hManager, T_Qor_HString hPuid,
                                              T_Qor_Int32 expiry);
T_Qor_Status Qor_ServiceManagerGetPuidRegData(T_Qor_ServiceManager hManager, T_Qor_HString hPuid,
                                              T_Qor_Int32* pExpiry);
T_Qor_Status Qor_ServiceManagerReplaceLinePuid(T_Qor_ServiceManager hManager, T_Qor_UInt8 line,
                                               T_Qor_HString hOld, T_Qor_HString hNew);
T_Qor_Status Qor_ServiceManagerReplaceLineDefaultPuid(T_Qor_ServiceManager hManager,
                                                      T_Qor_UInt8 line, T_Qor_HString hOld,
                                                      T_Qor_HString hNew);
// The emergency registration registers the line's default identity: the
// identity the network registered in its place becomes that identity (the
// old one is not looked at).
T_Qor_Status Qor_ServiceManagerReplaceEmergencyPuid(T_Qor_ServiceManager hManager,
                                                    T_Qor_UInt8 line, T_Qor_HString hOld,
                                                    T_Qor_HString hNew);
T_Qor_Status Qor_ServiceManagerFindLineByPuid(T_Qor_ServiceManager hManager, T_Qor_UInt8* pLine,
                                              T_Qor_HString hPuid);  // 30 and 255 when on no line
T_Qor_Status Qor_ServiceManagerGetLine(T_Qor_ServiceManager hManager, T_Qor_UInt8 line,
                                       T_Qor_Line* phLine);  // 11 missing; the record itself

// ---- Per-line accessors ---------------------------------------------------------
T_Qor_Status Qor_ServiceManagerGetDefaultLineIndex(T_Qor_ServiceManager h,
                                                   T_Qor_UInt8* p);  // always 0
T_Qor_Status Qor_ServiceManagerGetLineIsIetf(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                             T_Qor_Int32* p);
T_Qor_Status Qor_ServiceManagerGetLinePreferredIpCan(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                     T_Qor_Int32* p);
T_Qor_Status Qor_ServiceManagerGetLineStatus(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                             T_Qor_Int32* p);
T_Qor_Status Qor_ServiceManagerSetLineStatusValue(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                  T_Qor_Int32 status);  // no notification
T_Qor_Status Qor_ServiceManagerGetLinePreRel5Server(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                    T_Qor_Int32* p);
T_Qor_Status Qor_ServiceManagerGetLineDomain(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                             T_Qor_HString* p);
T_Qor_Status Qor_ServiceManagerGetLineHomeDomainName(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                     T_Qor_HString* p);
T_Qor_Status Qor_ServiceManagerSetLineHomeDomainName(
    T_Qor_ServiceManager h, T_Qor_UInt8 line,
    T_Qor_HString hDomain);  // the registered domain
T_Qor_Status Qor_ServiceManagerGetLineProxyAddress(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                   T_Qor_HString* p);
T_Qor_Status Qor_ServiceManagerSetLineProxyAddress(
    T_Qor_ServiceManager h, T_Qor_UInt8 line,
    T_Qor_HString hAddress);  // the proxy in use, kept as a copy
T_Qor_Status Qor_ServiceManagerGetLineProxyPort(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                T_Qor_UInt16* p);
// The port the line's SIP interface is bound to while it is open (another
// one stands in when the configured port is taken), else the configured one.
T_Qor_Status Qor_ServiceManagerGetLineSipPort(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                              T_Qor_UInt16* p);
T_Qor_Status Qor_ServiceManagerSetLineBoundSipPort(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                   T_Qor_UInt16 port);  // 0: none open
T_Qor_Status Qor_ServiceManagerGetLinePrivateId(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                T_Qor_HString* p);
T_Qor_Status Qor_ServiceManagerGetLinePassword(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                               T_Qor_HString* p);
T_Qor_Status Qor_ServiceManagerGetLineLocalAddress(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                   T_Qor_HString* p);
T_Qor_Status Qor_ServiceManagerSetLineLocalAddress(
    T_Qor_ServiceManager h, T_Qor_UInt8 line,
    T_Qor_HString hAddress);  // the link's address, kept as a copy
T_Qor_Status Qor_ServiceManagerGetLineFeatureTags(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                  T_Qor_HString* p);  // null when empty
T_Qor_Status Qor_ServiceManagerGetLineNatType(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                              T_Qor_Int32* p);
T_Qor_Status Qor_ServiceManagerSetLineNatType(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                              T_Qor_Int32 natType);  // the STUN classification
T_Qor_Int32 Qor_ServiceManagerRecodeNatType(T_Qor_Int32 natType);    // 5: use no mapped address
T_Qor_Status Qor_ServiceManagerSetLineMappedAddress(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                    T_Qor_HString hAddress,
                                                    T_Qor_UInt16 usPort);  // STUN's public end
T_Qor_Status Qor_ServiceManagerGetLineMappedAddress(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                    T_Qor_HString* p);
T_Qor_Status Qor_ServiceManagerGetLineMappedPort(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                 T_Qor_UInt16* p);
T_Qor_Status Qor_ServiceManagerGetLineStunServers(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                  T_Qor_LineStunServers** pp);
T_Qor_Status Qor_ServiceManagerGetLinePuidList(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                               T_Qor_Vector* p);  // shared: read under the mutex
T_Qor_Status Qor_ServiceManagerGetLineRegisteredPuidCount(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                          T_Qor_UInt16* p);
T_Qor_Status Qor_ServiceManagerGetLinePdpContextId(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                   T_Qor_Int16* p);
T_Qor_Status Qor_ServiceManagerSetLinePdpContextId(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                   T_Qor_Int16 id);

// Decodes DHCP option 120 as received (its length byte, the encoding, the
// servers) into the first server's text: a dotted name or IPv4 address.
// 11 for no data; 30 for a name past the data or over 255 characters, or an
// address option shorter than one address.
T_Qor_Status Qor_ServiceManagerDecodeDhcpSipServer(T_Qor_HString* phProxy, const T_Qor_UInt8* pData,
                                                   T_Qor_UInt32 length);

#endif