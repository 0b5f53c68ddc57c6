// The security provider: installs the IPsec associations and policies that
// the registration provider collected for IMS security agreement. Each
// install writes the association list, the policy list and one key file per
// association (mode 0600, in a private temporary directory removed
// afterwards) and programs the kernel with `ip xfrm` from them: the
// previous associations and policies of the provider are deleted, then the
// whole current list is added. Keys never reach a trace.
//
// Records are allocated with Qor_Alloc by the caller; the entry owns every
// pair in its list and releases it. Failures of an install are written as
// warnings with the word "Failure"; creation failures under module 190.
#ifndef QOR_SECURITY_PROVIDER_H
#define QOR_SECURITY_PROVIDER_H

#include "qor_string.h"
#include "qor_types.h"
#include "qor_vector.h"

enum { QOR_SECURITY_KEY_SIZE = 16 };

// The status of a failed install: a list file could not be written or a
// kernel update was refused.
constexpr T_Qor_Status kQorSecurityFailure = 88;
// The success value of an install (below 11, as every success).
constexpr T_Qor_Status kQorSecurityInstalled = 0;

// One security association (the SA).
typedef struct {
  T_Qor_UInt32 uiSpi;
  T_Qor_HString hDestAddress;    // numeric IPv4 or IPv6 address
  T_Qor_Int32 iKeyFill;          // 0: four zero bytes extend the key to 160 bits
  T_Qor_UInt32 uiLifetime;       // kept for the caller, not installed
  T_Qor_UInt32 uiEncryption;     // caller's code, not installed: the lists carry no cipher
  T_Qor_UInt8* pEncryptionName;  // Qor_Alloc'd UTF-8 text or null, released with the record
  T_Qor_UInt32 uiIntegrity;      // 0 "HMAC-MD5-96", otherwise "HMAC-SHA1"
  T_Qor_UInt8* pIntegrityName;   // Qor_Alloc'd UTF-8 text or null, released with the record
  T_Qor_UInt8 aucKey[QOR_SECURITY_KEY_SIZE];  // the integrity key; wiped on release
  T_Qor_UInt32 uiDirection;                   // 0 inbound, otherwise outbound
} T_Qor_SecurityAssociation;

// The policy (the SP): the traffic from its local to its remote end that the
// association protects; the association's destination is the remote end.
typedef struct {
  T_Qor_HString hLocalAddress;   // the sending end
  T_Qor_Int32 iLocalMask;        // -1: the single address
  T_Qor_HString hRemoteAddress;  // the receiving end
  T_Qor_Int32 iRemoteMask;       // -1: the single address
  T_Qor_UInt8 ucProtocol;        // 0 ICMP, 1 TCP, any other UDP
  T_Qor_UInt16 usLocalPort;
  T_Qor_UInt16 usRemotePort;
} T_Qor_SecurityPolicy;

// One association with its policy; both owned by the pair.
typedef struct {
  T_Qor_SecurityAssociation* pAssociation;
  T_Qor_SecurityPolicy* pPolicy;
} T_Qor_SecurityPair;

// The entry: a list of T_Qor_SecurityPair* that the caller appends to, and
// copies of the two key texts given at creation (IK, CK).
typedef struct {
  T_Qor_Vector hPairs;
  T_Qor_HString hFirst;
  T_Qor_HString hSecond;
} T_Qor_SecurityEntry;

// Called by nobody: Reinstall takes one for its callers' convenience.
typedef void (*T_Qor_SecurityInstallDone)(T_Qor_UserData pUserData, T_Qor_Status status);

// 10 with an entry whose list is empty; allocation failures passed up.
T_Qor_Status Qor_SecurityProviderCreateEntry(T_Qor_HString hFirst, T_Qor_HString hSecond,
                                             T_Qor_SecurityEntry** ppEntry);
// Releases every pair (last first) with its records, the list, both texts
// and the entry; clears the handle.
void Qor_SecurityProviderDestroyEntry(T_Qor_SecurityEntry** ppEntry);
// Replaces the provider's associations and policies in the kernel by the
// entry's: 0 when every kernel update succeeded (an empty list removes them
// all), 88 when a file or an update failed (then none of ours is left), 29
// for an address that is empty or holds characters no address has, 12 for a
// null entry or a pair without its records.
T_Qor_Status Qor_SecurityProviderInstall(T_Qor_SecurityEntry* pEntry);
// The same install; answers 10 on success, the install's failure otherwise.
// fnDone is not called.
T_Qor_Status Qor_SecurityProviderReinstall(T_Qor_SecurityEntry* pEntry,
                                           T_Qor_SecurityInstallDone fnDone);
// 10 with the width (20) of the range from which an SPI offset is drawn.
T_Qor_Status Qor_SecurityProviderGetRandomSpan(T_Qor_UInt32* puiSpan, T_Qor_UInt32 uiIgnored);

#endif
