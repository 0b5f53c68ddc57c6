// Records and trace numbers shared by the message component's files.
#ifndef QOR_SIP_MESSAGE_INTERNAL_H
#define QOR_SIP_MESSAGE_INTERNAL_H

#include "ifx_sip_message.h"
#include "qor_sip_message.h"
#include "qor_trace.h"

constexpr T_Qor_UInt16 kQorSipModule = e_Qor_Module_SipAdapter;
constexpr T_Qor_Status kQorSipOk = e_Qor_Status_Success;
constexpr T_Qor_UInt32 kQorSipHeaderSlots = 24;  // core ids 0..23 keep a value

struct T_Qor_SipMessage {
  T_Qor_HString ahHeaders[kQorSipHeaderSlots];
  T_Qor_Vector vExtensions;  // T_Qor_SipHeaderPair*, one name kept together
  T_Qor_HString hRequestUri;
  T_Qor_HString hReason;
  T_Qor_UInt16 usStatusCode;
  T_Qor_Int32 eMethod;
  T_Qor_Vector vBodies;  // T_Qor_SipBody*
  T_Qor_UInt8 ucBodyCount;
  x_IFX_SIP_Message* pStackMessage;  // null while unbound
  T_Qor_Bool bOwnsStackMessage;
};

struct T_Qor_SipBody {
  T_Qor_Bool bReadOnly;
  T_Qor_HString hContentType;
  T_Qor_HString hContentDisposition;
  T_Qor_Vector vHeaders;  // T_Qor_SipHeaderPair*, unique by name without case
  T_Qor_UInt8* pData;
  T_Qor_UInt16 usLength;
};

// Function numbers of the component's trace records.
enum e_Qor_SipMessageFunction : T_Qor_UInt16 {
  e_Qor_SipFn_HeaderPairCreate = 1,
  e_Qor_SipFn_StringToUtf8 = 2,
  e_Qor_SipFn_SplitValues = 3,
  e_Qor_SipFn_ParamParse = 4,
  e_Qor_SipFn_ParamGetId = 5,
  e_Qor_SipFn_ParamPairCreate = 6,
  e_Qor_SipFn_SetStatusCode = 9,
  e_Qor_SipFn_MessageCreate = 10,
  e_Qor_SipFn_MessageDestroy = 11,
  e_Qor_SipFn_SetMethod = 12,
  e_Qor_SipFn_GetMethod = 13,
  e_Qor_SipFn_GetStatusCode = 14,
  e_Qor_SipFn_SetReason = 15,
  e_Qor_SipFn_GetReason = 16,
  e_Qor_SipFn_SetHeader = 17,
  e_Qor_SipFn_GetHeaderValue = 18,
  e_Qor_SipFn_HasHeader = 19,
  e_Qor_SipFn_AddHeader = 20,
  e_Qor_SipFn_GetHeaderByName = 21,
  e_Qor_SipFn_FreeIterator = 22,
  e_Qor_SipFn_ExtensionCount = 23,
  e_Qor_SipFn_ExtensionAt = 24,
  e_Qor_SipFn_BodyCount = 25,
  e_Qor_SipFn_BodyAt = 26,
  e_Qor_SipFn_AddBody = 27,
  e_Qor_SipFn_AddBodyData = 28,
  e_Qor_SipFn_CopyBodyData = 29,
  e_Qor_SipFn_BodyContentType = 30,
  e_Qor_SipFn_BodyLength = 31,
  e_Qor_SipFn_BodyCreate = 40,
  e_Qor_SipFn_BodyDestroy = 41,
  e_Qor_SipFn_BodyCopy = 42,
  e_Qor_SipFn_BodySetHeader = 43,
  e_Qor_SipFn_BodyGetHeader = 44,
  e_Qor_SipFn_BodyAddHeader = 45,
  e_Qor_SipFn_BodyGetByName = 46,
  e_Qor_SipFn_BodySetData = 47,
  e_Qor_SipFn_BodyGetLength = 48,
  e_Qor_SipFn_BodyCopyData = 49,
  e_Qor_SipFn_Decode = 60,
  e_Qor_SipFn_DecodeExtension = 61,
  e_Qor_SipFn_Encode = 62,
  e_Qor_SipFn_EncodeExtension = 63,
  e_Qor_SipFn_CodecName = 64,
  e_Qor_SipFn_ToStack = 70,
  e_Qor_SipFn_FromStack = 71,
  e_Qor_SipFn_FromStackCopy = 72,
  e_Qor_SipFn_EncodeHeader = 73,
  e_Qor_SipFn_EncodeByName = 74,
  e_Qor_SipFn_WriteBodies = 75,
  e_Qor_SipFn_ReadBodies = 76,
  e_Qor_SipFn_UriCreate = 80,
  e_Qor_SipFn_UriDestroy = 81,
  e_Qor_SipFn_UriCopy = 82,
  e_Qor_SipFn_UriParse = 83,
  e_Qor_SipFn_UriValidate = 84,
  e_Qor_SipFn_UriCompare = 85,
  e_Qor_SipFn_UriScheme = 86,
  e_Qor_SipFn_UriToString = 87,
  e_Qor_SipFn_UriPart = 88,
  e_Qor_SipFn_UriSetPart = 89,
  e_Qor_SipFn_SetRequestUri = 90,
  e_Qor_SipFn_GetRequestUri = 91,
  e_Qor_SipFn_SetAddress = 92,
  e_Qor_SipFn_SetPreferred = 93,
  e_Qor_SipFn_GetAddress = 94,
  e_Qor_SipFn_GetAsserted = 95,
  e_Qor_SipFn_GetContact = 96,
};

#define QOR_SIP_FAIL(function, status) QOR_FAIL(kQorSipModule, (function), (status))
#define QOR_SIP_CATCH(function, status) QOR_CATCH(kQorSipModule, (function), (status))

inline bool Qor_SipFailed(T_Qor_Status status) { return (status & 0xFFFFu) > 10; }

// The row's decoder and encoder (the codec contract of the header table).
T_Qor_Status Qor_SipHeaderDecode(const x_IFX_SIP_Message* pStackMessage, T_Qor_HString hName,
                                 T_Qor_UInt16 usRow, T_Qor_UInt16 usOccurrence,
                                 T_Qor_HString* phValue);
T_Qor_Status Qor_SipHeaderEncode(T_Qor_HString hName, T_Qor_HString hValue, T_Qor_UInt16 usRow,
                                 x_IFX_SIP_Message* pStackMessage);
// Occurrences of the row's header in a kit message; rows kept by name count
// the given name (or the row's name) and its compact form.
T_Qor_UInt32 Qor_SipHeaderCountInStack(const x_IFX_SIP_Message* pStackMessage, T_Qor_HString hName,
                                       T_Qor_UInt16 usRow);
// The method number of a method name without regard to case, -1 when none.
T_Qor_Int32 Qor_SipMethodFromName(const char* pName);
// The wire name of a method number, null when none.
const char* Qor_SipMethodName(T_Qor_Int32 eMethod);

// Appends a body the message takes over without a copy; 20 past 255 bodies.
T_Qor_Status Qor_SipMessageAttachBody(T_Qor_HSipMessage hMessage, T_Qor_HSipBody hBody);

// Whether two header names are equal without regard to ASCII case.
bool Qor_SipNamesEqual(T_Qor_HString hFirst, T_Qor_HString hSecond);
// Frees a T_Qor_SipHeaderPair** item of a pair vector.
void Qor_SipHeaderPairFree(void* ppItem);
// Deep copy of a vector of header pairs, in order; on failure nothing is left.
T_Qor_Status Qor_SipHeaderPairsCopy(T_Qor_Vector vSource, T_Qor_Vector* pvCopy);
// Index of the first pair whose name equals hName without case, or -1.
T_Qor_Int32 Qor_SipHeaderPairsFind(T_Qor_Vector vPairs, T_Qor_HString hName, T_Qor_UInt32 uiFrom);

#endif
