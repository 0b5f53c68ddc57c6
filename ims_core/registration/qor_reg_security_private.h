// Records of the security agreement.
#ifndef QOR_REG_SECURITY_PRIVATE_H
#define QOR_REG_SECURITY_PRIVATE_H

#include <string>
#include <string_view>

#include "qor_event_container.h"
#include "qor_reg_security.h"
#include "qor_security_provider.h"
#include "qor_sip_auth.h"
#include "qor_vector.h"

enum e_Qor_IpsecEncryption : T_Qor_UInt32 {
  e_Qor_IpsecEncryption_Null = 0,
  e_Qor_IpsecEncryption_DesEde3Cbc = 1,
  e_Qor_IpsecEncryption_AesCbc = 2,
};
enum e_Qor_IpsecIntegrity : T_Qor_UInt32 {
  e_Qor_IpsecIntegrity_HmacMd5 = 0,
  e_Qor_IpsecIntegrity_HmacSha1 = 1,
};

// The six parameters of one "ipsec-3gpp" mechanism, as the terminal offers
// them and as the network answers them.
struct QorSecParams {
  std::string alg, ealg;
  T_Qor_UInt32 uiSpiC = 0, uiSpiS = 0;
  T_Qor_UInt16 usPortC = 0, usPortS = 0;
};

// Reads a Security-Server (or Security-Client) value: the first
// "ipsec-3gpp" mechanism among the comma-separated ones, its ";"-separated
// parameters in any order and letter case. 11 without such a mechanism or
// with one of the six parameters missing or out of range.
T_Qor_Status QorRegReadSecurityParams(std::string_view value, QorSecParams* pParams);
// The mechanism written back: "ipsec-3gpp;alg=..;ealg=..;port-c=..;port-s=..;spi-s=..;spi-c=..;".
std::string QorRegWriteSecurityParams(const QorSecParams& params);
// Codes of the algorithm names (compared without regard to case); -1 unknown.
T_Qor_Int32 QorRegEncryptionCode(const std::string& name);
T_Qor_Int32 QorRegIntegrityCode(const std::string& name);

struct T_Qor_SecAgreeAssociation {
  T_Qor_UInt8 ucUseCount;
  T_Qor_SecurityPair* pPair;  // held by the record's installed entry
};

struct T_Qor_SecAgreeRecord {
  QorSecParams offer;
  bool bServer = false;  // the network's parameters were read
  QorSecParams server;
  T_Qor_HString hSecurityClient = nullptr;
  T_Qor_HString hSecurityVerify = nullptr;
  struct T_Qor_RegSecContextRecord* pKeySource = nullptr;
  T_Qor_Vector hAssociations = nullptr;   // of T_Qor_SecAgreeAssociation*
  T_Qor_SecurityEntry* pEntry = nullptr;  // the installed pairs
  // The header texts as the SIP adapter's authentication reads them.
  std::string sClient, sVerify;
  T_Qor_SipSecurityAgreement view{};
};

struct T_Qor_RegSecContextRecord {
  T_Qor_UInt8 aucIk[16];
  T_Qor_UInt8 aucCk[16];
  bool bKeys = false;
  T_Qor_SecAgree pSecAgree = nullptr;
};
typedef T_Qor_RegSecContextRecord T_Qor_RegSecContext;

T_Qor_Status Qor_RegProviderCreateSecContext(T_Qor_RegSecContext** ppContext);
T_Qor_Status Qor_RegProviderCreateSecAgree(T_Qor_SecAgree* phSecAgree);
void Qor_RegProviderFreeSecContext(T_Qor_RegSecContext** ppContext);
void Qor_RegProviderFreeSecAgree(T_Qor_SecAgree* phSecAgree);

// The AKA run on the SIM for a base64 nonce: keys into the context, RES or AUTS
// into the answer. 11 for a nonce under 32 bytes or a refused network.
T_Qor_Status Qor_RegProviderRunAka(T_Qor_RegSecContext* pContext, const char* pcNonce,
                                   T_Qor_RegAkaAnswer* pAnswer);
// Reads the network's parameters into the record (11 when unreadable);
// an unchanged value keeps the parameters.
T_Qor_Status Qor_RegProviderParseSecurityServer(T_Qor_SecAgree hSecAgree, const char* pcValue);
void Qor_RegProviderGetSecurityPeer(T_Qor_RegSecurityPeer* pPeer);
// The six associations of the agreement as a security provider entry (32
// for algorithms it cannot install).
T_Qor_Status QorRegBuildAssociations(const T_Qor_SecAgreeRecord& agree, T_Qor_HString hPeer,
                                     T_Qor_HString hLocal, T_Qor_SecurityEntry** ppEntry);
// Installs the six associations of the agreement with the context's keys.
T_Qor_Status Qor_RegProviderInstallAssociations(T_Qor_SecAgree hSecAgree, void* hSipAdapter);

#endif
