// The RegProvider's side of the IMS AKA security agreement (RFC 3329,
// mechanism "ipsec-3gpp", 3GPP TS 33.203): the terminal's Security-Client
// offer, the network's Security-Server parameters, the AKA run on the SIM
// and the six IPsec associations installed through the security provider.
// The SIP adapter calls these from its request decoration and response
// handling; it tells the agreement its protected ports and addresses
// through T_Qor_RegSecurityPeer. Keys and AKA values are never traced.
#ifndef QOR_REG_SECURITY_H
#define QOR_REG_SECURITY_H

#include "qor_service_manager.h"
#include "qor_sip_auth.h"
#include "qor_string.h"
#include "qor_types.h"

typedef struct T_Qor_SecAgreeRecord* T_Qor_SecAgree;

// What the SIP adapter tells the agreement; every slot gets the adapter handle.
struct T_Qor_RegSecurityPeer {
  // Whether the adapter's REGISTER requests already carry credentials.
  T_Qor_Status (*pfnCredentialsInUse)(void* hSipAdapter, T_Qor_Bool* pbInUse);
  // The adapter's two protected ports (client, server).
  T_Qor_Status (*pfnGetProtectedPorts)(void* hSipAdapter, T_Qor_UInt16* pusPortC,
                                       T_Qor_UInt16* pusPortS);
  // New copies of the P-CSCF address and the local address.
  T_Qor_Status (*pfnGetSecurityAddresses)(void* hSipAdapter, T_Qor_HString* phPeer,
                                          T_Qor_HString* phLocal);
};
// Installs the peer for the process (copied); null clears it.
void Qor_RegProviderSetSecurityPeer(const T_Qor_RegSecurityPeer* pPeer);
// The peer that the running SIP adapter is.
void Qor_RegProviderFillSecurityPeer(T_Qor_RegSecurityPeer* pPeer);

// An AKA challenge as the adapter received it, and what it sends back.
struct T_Qor_RegAkaChallenge {
  const char* pcNonce;           // base64 of RAND || AUTN
  const char* pcSecurityServer;  // the Security-Server value, null when absent
};
struct T_Qor_RegAkaAnswer {
  T_Qor_UInt8 aucRes[16];
  T_Qor_UInt32 uiResLength;  // 0 after a synchronisation failure
  char acAuts[32];           // base64 AUTS after a synchronisation failure, else ""
};

// The hooks through which the SIP adapter's IMS AKA authentication reaches
// the agreement (pOwner is the provider; a null provider stands for the one
// the ServiceManager holds at each call; the adapter is the ServiceManager's).
void Qor_RegProviderFillAkaHooks(T_Qor_RegProvider hRegProvider, T_Qor_SipAuthAkaHooks* pHooks);

// The agreement record of the provider, null when security agreement is off.
T_Qor_Status Qor_RegProviderGetSecurityAgreement(T_Qor_RegProvider hRegProvider,
                                                 T_Qor_SecAgree* phSecAgree);
// The Security-Client value (the record's own text, not a copy); 10 with
// *phValue untouched when there is no agreement record.
T_Qor_Status Qor_RegProviderBuildSecurityClient(T_Qor_RegProvider hRegProvider, void* hSipAdapter,
                                                T_Qor_HString* phValue);
// On an AKAv1-MD5 challenge: RES or AUTS from the SIM, the Security-Server
// parameters read and the associations installed. 11: refused challenge.
T_Qor_Status Qor_RegProviderSetupSecurityAgreement(T_Qor_RegProvider hRegProvider,
                                                   void* hSipAdapter,
                                                   const T_Qor_RegAkaChallenge* pChallenge,
                                                   T_Qor_RegAkaAnswer* pAnswer);
// After an Authentication-Info with a next nonce: AKA again and the
// associations renewed with the new keys.
T_Qor_Status Qor_RegProviderRefreshSecurityAgreement(T_Qor_RegProvider hRegProvider,
                                                     void* hSipAdapter,
                                                     const T_Qor_RegAkaChallenge* pChallenge,
                                                     T_Qor_RegAkaAnswer* pAnswer);
// Forgets the network's parameters (before a REGISTER retried after a 403).
T_Qor_Status Qor_RegProviderClearSecurityServer(T_Qor_SecAgree hSecAgree);
// The header texts in force (null when absent; the record's own strings).
T_Qor_Status Qor_RegProviderGetSecurityTexts(T_Qor_SecAgree hSecAgree, T_Qor_HString* phClient,
                                             T_Qor_HString* phVerify);
// The offer's protected ports; 0 for a null record.
T_Qor_Status Qor_RegProviderGetProtectedServerPort(T_Qor_SecAgree hSecAgree, T_Qor_UInt16* pusPort);
T_Qor_Status Qor_RegProviderGetProtectedClientPort(T_Qor_SecAgree hSecAgree, T_Qor_UInt16* pusPort);
// One more session over the agreement: 10 (also for a null record), 12
// when disabled or nothing is installed, 11 without header texts.
T_Qor_Status Qor_RegProviderIncrementSaUseCount(T_Qor_Bool bEnabled, T_Qor_SecAgree hSecAgree);

#endif
