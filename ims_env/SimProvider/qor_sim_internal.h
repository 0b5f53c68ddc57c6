// Inside the SIM provider: the parameter file's contents, the smart-card
// connection and the provider record shared by its source files.
#ifndef QOR_SIM_INTERNAL_H
#define QOR_SIM_INTERNAL_H

#include <atomic>
#include <cstddef>

#include "qor_sim_provider.h"

// Function numbers of the provider's reports (module e_Qor_Module_Sim).
enum e_Qor_SimFunction : T_Qor_UInt16 {
  e_Qor_SimFn_Create = 1,
  e_Qor_SimFn_Destroy,
  e_Qor_SimFn_GetSimType,
  e_Qor_SimFn_GetImsi,
  e_Qor_SimFn_GetImpuList,
  e_Qor_SimFn_GetImpi,
  e_Qor_SimFn_GetHomeNetwork,
  e_Qor_SimFn_GetValue,
  e_Qor_SimFn_Authenticate,
  e_Qor_SimFn_ReadParams,
  e_Qor_SimFn_OpenCard,
  e_Qor_SimFn_CloseCard,
};

// Text values of "sim_params.txt", kept as the file gave them.
enum e_Qor_SimText {
  e_Qor_SimText_SimType,
  e_Qor_SimText_Imsi,
  e_Qor_SimText_Msisdn,
  e_Qor_SimText_Impu,
  e_Qor_SimText_Impi,
  e_Qor_SimText_HomeNetwork,
  e_Qor_SimText_Tel,
  e_Qor_SimText_Count
};

// Milenage inputs: decoded as soon as they are read, their text never kept.
enum e_Qor_SimSecret { e_Qor_SimSecret_Key, e_Qor_SimSecret_Op, e_Qor_SimSecret_Count };

typedef struct {
  T_Qor_Status status;  // 30 not given, 29 malformed, 10 held
  T_Qor_UInt8 aucValue[QOR_AKA_KEY_SIZE];
} T_Qor_SimSecret;

// The SMS submit parameters, laid out like the parameter part of an EF SMSP
// record: byte 0 the indicators (a cleared bit means present), then the
// destination address, service centre address, PID, DCS and validity period.
enum { QOR_SIM_SMS_BLOCK_SIZE = 28 };

typedef struct {
  char* apcTexts[e_Qor_SimText_Count];  // owned C texts or null
  T_Qor_SimSecret aSecrets[e_Qor_SimSecret_Count];
  T_Qor_UInt8 aucSms[QOR_SIM_SMS_BLOCK_SIZE];
} T_Qor_SimParams;

// Empty parameters: no texts, no secrets, SMS block all 0xFF.
void Qor_SimParamsInit(T_Qor_SimParams* pParams);
// Wipes and frees everything and leaves the parameters as Qor_SimParamsInit does.
void Qor_SimParamsClear(T_Qor_SimParams* pParams);
// Reads the lines of a file's contents. 10; 20 at a line over 1023
// characters (what came before it is kept); 29 when a hexadecimal value was
// refused (the rest is still read); 15 when out of memory.
T_Qor_Status Qor_SimParamsParse(const char* pText, size_t length, T_Qor_SimParams* pParams);
// Reads the file at the path: the parse's result, 30 (with the SMS
// defaults) when the file is missing, the file operation's failure otherwise.
T_Qor_Status Qor_SimParamsRead(T_Qor_HString hPath, T_Qor_SimParams* pParams);

// The PC/SC connection of no-file mode.
typedef struct {
  intptr_t context;
  intptr_t card;
  T_Qor_Bool bContext;
  T_Qor_Bool bConnected;
} T_Qor_SimCard;

// Connects the first reader's card (shared, T=0); fails cleanly without a
// reader, a card or the smart-card service, leaving nothing open.
T_Qor_Status Qor_SimCardOpen(T_Qor_SimCard* pCard);
// Disconnects with a card reset and releases the context.
void Qor_SimCardClose(T_Qor_SimCard* pCard);

struct T_Qor_SimProviderRecord {
  T_Qor_UInt8 ucFileMode;  // 1 when "sim_params.txt" was found
  T_Qor_UInt32 uiSimType;  // e_Qor_SimType
  T_Qor_SimCard card;
  T_Qor_SimParams params;
  // The highest SQN accepted so far; only ever raised.
  std::atomic<T_Qor_UInt64> highestSqn{0};
};

#endif
