// The SIM provider: the subscriber identity of the IMS core and IMS AKA.
// The identity comes from "sim_params.txt" in the program's directory; AKA
// runs Milenage with the file's subscriber key and operator value. Without
// the file a PC/SC card is connected but never read, so the type stays
// "none" and creation answers 50. Failures are reported under module 172.
#ifndef QOR_SIM_PROVIDER_H
#define QOR_SIM_PROVIDER_H

#include "qor_string.h"
#include "qor_types.h"
#include "qor_vector.h"

typedef struct T_Qor_SimProviderRecord* T_Qor_SimProvider;

enum e_Qor_SimType : T_Qor_UInt32 {
  e_Qor_SimType_Sim = 0,
  e_Qor_SimType_Isim = 1,
  e_Qor_SimType_Usim = 2,
  e_Qor_SimType_None = 3,  // no file, no recognised type word
};

// Kinds of Qor_SimProviderGetValue.
enum e_Qor_SimValue : T_Qor_UInt32 {
  e_Qor_SimValue_Mcc = 0,  // IMSI digits 1-3
  e_Qor_SimValue_Mnc = 1,  // IMSI digits 4-6 (the MNC is always taken as three digits)
};

enum {
  QOR_AKA_RAND_SIZE = 16,
  QOR_AKA_AUTN_SIZE = 16,
  QOR_AKA_RES_MAX = 16,
  QOR_AKA_KEY_SIZE = 16,
  QOR_AKA_AUTS_SIZE = 14,
};

// A received challenge. AUTN = SQN xor AK (6) || AMF (2) || MAC-A (8).
typedef struct {
  T_Qor_UInt8 ucRandLength;  // 16
  T_Qor_UInt8 aucRand[QOR_AKA_RAND_SIZE];
  T_Qor_UInt8 ucAutnLength;  // 16
  T_Qor_UInt8 aucAutn[QOR_AKA_AUTN_SIZE];
} T_Qor_AkaChallenge;

enum e_Qor_AkaStatus : T_Qor_UInt32 {
  e_Qor_Aka_Success = 0,      // RES, CK, IK filled
  e_Qor_Aka_SyncFailure = 1,  // AUTS filled: the SQN was not fresh
  e_Qor_Aka_MacFailure = 2,   // the network could not be authenticated
};

// The answer to a challenge; unused fields are zero with length 0.
typedef struct {
  T_Qor_UInt8 ucResLength;
  T_Qor_UInt8 aucRes[QOR_AKA_RES_MAX];
  T_Qor_UInt8 ucCkLength;
  T_Qor_UInt8 aucCk[QOR_AKA_KEY_SIZE];
  T_Qor_UInt8 ucIkLength;
  T_Qor_UInt8 aucIk[QOR_AKA_KEY_SIZE];
  T_Qor_UInt8 ucAutsLength;
  T_Qor_UInt8 aucAuts[QOR_AKA_AUTS_SIZE];  // SQNms xor AK* (6) || MAC-S (8)
  T_Qor_UInt32 uiStatus;                   // e_Qor_AkaStatus
} T_Qor_AkaResult;

// 10 from the file; 50 without it (handle still usable); a file that could
// not be read whole answers its failure with the handle usable.
T_Qor_Status Qor_SimProviderCreate(T_Qor_SimProvider* phProvider);
// The same from a given parameter file (Create passes the program's
// directory with "sim_params.txt").
T_Qor_Status Qor_SimProviderCreateFromFile(T_Qor_HString hPath, T_Qor_SimProvider* phProvider);
// Disconnects the card, wipes and frees everything, clears the handle.
T_Qor_Status Qor_SimProviderDestroy(T_Qor_SimProvider* phProvider);
// e_Qor_SimType; a null handle answers 12 and type 3.
T_Qor_Status Qor_SimProviderGetSimType(T_Qor_SimProvider hProvider, T_Qor_UInt32* puiType);
// New string with the IMSI; 30 when there is none.
T_Qor_Status Qor_SimProviderGetImsi(T_Qor_SimProvider hProvider, T_Qor_HString* phImsi);
// New vector of new strings, one per public identity; 11 for type 3, 30 when none.
T_Qor_Status Qor_SimProviderGetImpuList(T_Qor_SimProvider hProvider, T_Qor_Vector* phList);
// New string with the private identity; 30 when none.
T_Qor_Status Qor_SimProviderGetImpi(T_Qor_SimProvider hProvider, T_Qor_HString* phImpi);
// New string with the home network domain; 30 when none.
T_Qor_Status Qor_SimProviderGetHomeNetwork(T_Qor_SimProvider hProvider, T_Qor_HString* phDomain);
// New string with the MCC or MNC; 11 unless the IMSI has 15 characters, 22 for another kind.
T_Qor_Status Qor_SimProviderGetValue(T_Qor_SimProvider hProvider, T_Qor_UInt32 kind,
                                     T_Qor_HString* phValue);
// Runs AKA on a challenge: 10 with the result's status; 30 without a subscriber
// key or operator value, 29 when either was not 32 hexadecimal digits.
T_Qor_Status Qor_SimProviderAuthenticate(T_Qor_SimProvider hProvider,
                                         const T_Qor_AkaChallenge* pChallenge,
                                         T_Qor_AkaResult* pResult);

#endif
