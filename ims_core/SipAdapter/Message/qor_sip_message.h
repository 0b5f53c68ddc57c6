// SIP messages as the core sees them. One constant table of 73 header rows
// ties wire names, the kit's header type numbers and the core's header ids
// together. Header values travel as core strings; list headers are one text
// whose elements are separated by commas outside double quotes. A message is
// either unbound (built locally, headers kept as text) or bound to a kit
// message (read on demand, every change refused with 14). Every operation
// answers a status word; a null handle or required argument gives 12.
// Strings handed out are new references the caller destroys.
#ifndef QOR_SIP_MESSAGE_H
#define QOR_SIP_MESSAGE_H

#include "qor_string.h"
#include "qor_types.h"
#include "qor_vector.h"

typedef struct T_Qor_SipAdapter* T_Qor_HSipAdapter;
typedef struct x_IFX_SIP_Message x_IFX_SIP_Message;  // a message of the SIP stack kit

// ---- Core header ids -----------------------------------------------------------------
enum e_Qor_SipHeader : T_Qor_Int32 {
  e_Qor_SipHeader_None = -1,
  e_Qor_SipHeader_Expires = 0,
  e_Qor_SipHeader_Date = 1,
  e_Qor_SipHeader_To = 2,
  e_Qor_SipHeader_From = 3,
  e_Qor_SipHeader_Event = 4,
  e_Qor_SipHeader_Accept = 5,
  e_Qor_SipHeader_AcceptEncoding = 6,
  e_Qor_SipHeader_AcceptLanguage = 7,
  e_Qor_SipHeader_Allow = 8,
  e_Qor_SipHeader_UserAgent = 9,
  e_Qor_SipHeader_Server = 10,
  e_Qor_SipHeader_AcceptContact = 11,
  e_Qor_SipHeader_Require = 12,
  e_Qor_SipHeader_PAnswerState = 13,
  e_Qor_SipHeader_Privacy = 14,
  e_Qor_SipHeader_PAssertedIdentity = 15,
  e_Qor_SipHeader_SipETag = 16,
  e_Qor_SipHeader_SipIfMatch = 17,
  e_Qor_SipHeader_ContentType = 18,
  e_Qor_SipHeader_ContentDisposition = 19,
  e_Qor_SipHeader_PPreferredIdentity = 20,
  e_Qor_SipHeader_Supported = 21,
  e_Qor_SipHeader_PMediaAuthorization = 22,
  e_Qor_SipHeader_SecurityServer = 23,
  e_Qor_SipHeader_RetryAfter = 24,
};

enum e_Qor_SipMethod : T_Qor_Int32 {
  e_Qor_SipMethod_None = -1,
  e_Qor_SipMethod_Invite = 0,
  e_Qor_SipMethod_Ack = 1,
  e_Qor_SipMethod_Bye = 2,
  e_Qor_SipMethod_Register = 3,
  e_Qor_SipMethod_Refer = 4,
  e_Qor_SipMethod_Notify = 5,
  e_Qor_SipMethod_Cancel = 6,
  e_Qor_SipMethod_Subscribe = 7,
  e_Qor_SipMethod_Publish = 8,
  e_Qor_SipMethod_Message = 9,
  e_Qor_SipMethod_Options = 10,
  e_Qor_SipMethod_Update = 11,
  e_Qor_SipMethod_Prack = 12,
};

// ---- Header table ----------------------------------------------------------------------
constexpr T_Qor_UInt16 kQorSipHeaderRows = 73;
constexpr T_Qor_UInt16 kQorSipHeaderExtensionRow = 72;  // every header the table lacks
constexpr T_Qor_Int32 kQorSipStackHeaderGeneric = 63;   // the kit keeps it by name

// The value forms: rows of one form share one decoder and one encoder.
enum e_Qor_SipCodec : T_Qor_UInt8 {
  e_Qor_SipCodec_Absent,
  e_Qor_SipCodec_AccessNetwork,
  e_Qor_SipCodec_Address,
  e_Qor_SipCodec_AddressList,
  e_Qor_SipCodec_AuthItems,
  e_Qor_SipCodec_ByName,
  e_Qor_SipCodec_CSeq,
  e_Qor_SipCodec_Coding,
  e_Qor_SipCodec_ContentType,
  e_Qor_SipCodec_Credentials,
  e_Qor_SipCodec_Date,
  e_Qor_SipCodec_Identity,
  e_Qor_SipCodec_Language,
  e_Qor_SipCodec_MaxForwards,
  e_Qor_SipCodec_MediaRange,
  e_Qor_SipCodec_Number,
  e_Qor_SipCodec_NumberParams,
  e_Qor_SipCodec_RetryAfter,
  e_Qor_SipCodec_RouteList,
  e_Qor_SipCodec_Text,
  e_Qor_SipCodec_Token,
  e_Qor_SipCodec_Unbuilt,
  e_Qor_SipCodec_Value,
  e_Qor_SipCodec_ValueList,
  e_Qor_SipCodec_Via,
  e_Qor_SipCodec_VisitedNetwork,
  e_Qor_SipCodec_Warning,
  e_Qor_SipCodec_Count,
};

struct T_Qor_SipHeaderInfo {
  const char* pName;      // canonical wire name
  const char* pCompact;   // one-letter compact form, or null
  T_Qor_Int32 iStackId;   // kit header type 0..70 (63: generic, by name)
  T_Qor_Int32 iCoreId;    // e_Qor_SipHeader, -1 when none
  e_Qor_SipCodec eCodec;  // value form: picks the row's decoder and encoder
};

const T_Qor_SipHeaderInfo* Qor_SipHeaderGetInfo(T_Qor_UInt16 usRow);  // row, null past 72
T_Qor_UInt16 Qor_SipHeaderLookupById(T_Qor_Int32 eHeader);    // first row of the id, else 72
T_Qor_UInt16 Qor_SipHeaderLookupByName(T_Qor_HString hName);  // name or compact, no case; else 72

// ---- Shared pieces ------------------------------------------------------------------------
struct T_Qor_SipHeaderPair {  // a header given by name; the pair owns both strings
  T_Qor_HString hName;
  T_Qor_HString hValue;
};
typedef void (*T_Qor_SipFreeFn)(void* ppItem);  // frees *ppItem and clears it

T_Qor_Status Qor_SipHeaderPairCreate(T_Qor_SipHeaderPair** ppPair, T_Qor_HString hName,
                                     T_Qor_HString hValue);   // copies; either may be null
void Qor_SipHeaderPairDestroy(T_Qor_SipHeaderPair** ppPair);  // null-safe
T_Qor_Status Qor_SipStringToUtf8(T_Qor_HString hText,
                                 char** ppUtf8);  // NUL-terminated, Qor_Free it
void Qor_SipVectorClear(T_Qor_Vector* phItems, T_Qor_SipFreeFn fnFree,
                        T_Qor_Bool bKeepVector);  // frees items last to first

// ---- Splitting and parameters ----------------------------------------------------------
enum e_Qor_SipParam : T_Qor_UInt32 {
  e_Qor_SipParam_Cnonce = 0,
  e_Qor_SipParam_Nc = 1,
  e_Qor_SipParam_Transport = 2,
  e_Qor_SipParam_User = 3,
  e_Qor_SipParam_Method = 4,
  e_Qor_SipParam_Ttl = 5,
  e_Qor_SipParam_Maddr = 6,
  e_Qor_SipParam_Lr = 7,
  e_Qor_SipParam_Username = 8,
  e_Qor_SipParam_Realm = 9,
  e_Qor_SipParam_Nonce = 10,
  e_Qor_SipParam_Uri = 11,
  e_Qor_SipParam_Response = 12,
  e_Qor_SipParam_Algorithm = 13,
  e_Qor_SipParam_Opaque = 14,
  e_Qor_SipParam_Qop = 15,
  e_Qor_SipParam_Nextnonce = 16,
  e_Qor_SipParam_Rspauth = 17,
  e_Qor_SipParam_Purpose = 18,
  e_Qor_SipParam_Q = 19,
  e_Qor_SipParam_Expires = 20,
  e_Qor_SipParam_Handling = 21,
  e_Qor_SipParam_Tag = 22,
  e_Qor_SipParam_Cgi3gpp = 23,
  e_Qor_SipParam_UtranCellId3gpp = 24,
  e_Qor_SipParam_DAlg = 25,
  e_Qor_SipParam_DQop = 26,
  e_Qor_SipParam_DVer = 27,
  e_Qor_SipParam_Unknown = 28,
};
struct T_Qor_SipParamPair {  // one ";" item: name, and value (null without "=")
  char* pName;
  char* pValue;
};

T_Qor_Status Qor_SipHeaderSplitValues(T_Qor_HString hValue, T_Qor_Vector* pvElements,
                                      T_Qor_UInt8* pucCount);  // commas outside quotes
T_Qor_Status Qor_SipParamParse(const char* pText, T_Qor_Vector* pvPairs,
                               T_Qor_UInt16* pusCount);  // ";" items, quote/bracket aware
T_Qor_Status Qor_SipParamGetId(const char* pName, T_Qor_UInt32* puiId);  // exact name, 28 unknown
T_Qor_Status Qor_SipParamPairCreate(T_Qor_SipParamPair** ppPair);        // null name and value
void Qor_SipParamPairFree(void* ppPair);  // T_Qor_SipParamPair**, null-safe
void Qor_SipTextFree(void* ppText);       // char**, for element vectors

// ---- Messages ------------------------------------------------------------------------------
typedef struct T_Qor_SipMessage* T_Qor_HSipMessage;
typedef struct T_Qor_SipBody* T_Qor_HSipBody;

T_Qor_Status Qor_SipMessageCreate(T_Qor_HSipAdapter hSipAdapter,
                                  T_Qor_HSipMessage* phMessage);  // unbound, empty
void Qor_SipMessageDestroy(T_Qor_HSipMessage* phMessage);
T_Qor_Status Qor_SipMessageSetMethod(T_Qor_HSipMessage hMessage, T_Qor_Int32 eMethod);
T_Qor_Status Qor_SipMessageGetMethod(T_Qor_HSipMessage hMessage, T_Qor_Int32* piMethod);
T_Qor_Status Qor_SipMessageGetStatusCode(T_Qor_HSipMessage hMessage, T_Qor_UInt16* pusCode);
// The code a response built unbound will carry (100 to 699; 29 otherwise).
T_Qor_Status Qor_SipMessageSetStatusCode(T_Qor_HSipMessage hMessage, T_Qor_UInt16 usCode);
T_Qor_Status Qor_SipMessageSetReasonPhrase(T_Qor_HSipMessage hMessage, T_Qor_HString hReason);
T_Qor_Status Qor_SipMessageGetReasonPhrase(T_Qor_HSipMessage hMessage, T_Qor_HString* phReason);

T_Qor_Status Qor_SipMessageSetHeader(T_Qor_HSipMessage hMessage, T_Qor_Int32 eHeader,
                                     T_Qor_HString hValue);  // one value per core id
T_Qor_Status Qor_SipMessageGetHeaderValue(T_Qor_HSipMessage hMessage, T_Qor_UInt8 ucOccurrence,
                                          T_Qor_Int32 eHeader, T_Qor_HString* phValue);
T_Qor_Status Qor_SipMessageHasHeader(T_Qor_HSipMessage hMessage, T_Qor_Int32 eHeader,
                                     T_Qor_UInt8* pucCount);  // occurrences, 0 absent

T_Qor_Status Qor_SipMessageAddHeader(T_Qor_HSipMessage hMessage, T_Qor_HString hName,
                                     T_Qor_HString hValue,
                                     T_Qor_Bool bFirst);  // keeps names together
T_Qor_Status Qor_SipMessageGetHeaderByName(T_Qor_HSipMessage hMessage, T_Qor_HString hName,
                                           T_Qor_Int32 iMode, T_Qor_UInt16** ppIterator,
                                           T_Qor_HString* phValue);  // 0 first 1 next 2 prev 3 last
void Qor_SipMessageFreeHeaderIterator(T_Qor_UInt16** ppIterator);
T_Qor_Status Qor_SipMessageGetExtensionHeaderCount(T_Qor_HSipMessage hMessage,
                                                   T_Qor_UInt32* puiCount);
T_Qor_Status Qor_SipMessageGetExtensionHeaderAt(T_Qor_HSipMessage hMessage, T_Qor_UInt32 uiIndex,
                                                T_Qor_SipHeaderPair** ppPair);  // lent

T_Qor_Status Qor_SipMessageGetBodyCount(T_Qor_HSipMessage hMessage, T_Qor_UInt8* pucCount);
T_Qor_Status Qor_SipMessageGetBodyAt(T_Qor_HSipMessage hMessage, T_Qor_UInt8 ucIndex,
                                     T_Qor_HSipBody* phBody);                          // lent
T_Qor_Status Qor_SipMessageAddBody(T_Qor_HSipMessage hMessage, T_Qor_HSipBody hBody);  // deep copy
T_Qor_Status Qor_SipMessageAddBodyData(T_Qor_HSipMessage hMessage, T_Qor_UInt16 usLength,
                                       const void* pData, T_Qor_HString hContentType);
T_Qor_Status Qor_SipMessageCopyBodyData(T_Qor_HSipMessage hMessage, T_Qor_UInt8 ucIndex,
                                        T_Qor_UInt16 usBufferSize, void* pBuffer,
                                        T_Qor_UInt16* pusLength);
T_Qor_Status Qor_SipMessageGetBodyContentType(T_Qor_HSipMessage hMessage, T_Qor_UInt8 ucIndex,
                                              T_Qor_HString* phContentType);
T_Qor_Status Qor_SipMessageGetBodyLength(T_Qor_HSipMessage hMessage, T_Qor_UInt8 ucIndex,
                                         T_Qor_UInt16* pusLength);

// ---- Bodies ----------------------------------------------------------------------------------
T_Qor_Status Qor_SipBodyCreate(T_Qor_HSipBody* phBody);  // empty, writable
void Qor_SipBodyDestroy(T_Qor_HSipBody* phBody);
T_Qor_Status Qor_SipBodyCopy(T_Qor_HSipBody hBody, T_Qor_HSipBody* phCopy);  // deep
T_Qor_Status Qor_SipBodySetHeader(T_Qor_HSipBody hBody, T_Qor_Int32 eHeader,
                                  T_Qor_HString hValue);  // id 18 or 19, null clears
T_Qor_Status Qor_SipBodyGetHeader(T_Qor_HSipBody hBody, T_Qor_Int32 eHeader,
                                  T_Qor_HString* phValue);
T_Qor_Status Qor_SipBodyAddHeader(T_Qor_HSipBody hBody, T_Qor_HString hName,
                                  T_Qor_HString hValue);  // 37 for a name already there
T_Qor_Status Qor_SipBodyGetHeaderByName(T_Qor_HSipBody hBody, T_Qor_HString hName,
                                        T_Qor_HString* phValue);  // null value when absent
T_Qor_Status Qor_SipBodySetData(T_Qor_HSipBody hBody, const void* pData, T_Qor_UInt16 usLength);
T_Qor_Status Qor_SipBodyGetLength(T_Qor_HSipBody hBody, T_Qor_UInt16* pusLength);
T_Qor_Status Qor_SipBodyCopyData(T_Qor_HSipBody hBody, T_Qor_UInt16 usBufferSize, void* pBuffer,
                                 T_Qor_UInt16* pusLength);  // 27 when the buffer is short

// ---- Conversion to and from kit messages -------------------------------------------------
T_Qor_Status Qor_SipMessageToStackMessage(
    T_Qor_HSipAdapter hSipAdapter, T_Qor_HSipMessage hMessage,
    x_IFX_SIP_Message** ppStackMessage);  // adds to *pp or a new one
T_Qor_Status Qor_SipMessageCreateFromStack(
    T_Qor_HSipAdapter hSipAdapter, x_IFX_SIP_Message* pStackMessage,
    T_Qor_HSipMessage* phMessage);  // bound; kit message outlives it
T_Qor_Status Qor_SipMessageCreateFromStackCopy(T_Qor_HSipAdapter hSipAdapter,
                                               x_IFX_SIP_Message* pStackMessage, T_Qor_Bool bCopy,
                                               T_Qor_HSipMessage* phMessage);  // bCopy: owns a copy
T_Qor_Status Qor_SipMessageEncodeHeader(T_Qor_Int32 eHeader, T_Qor_HString hValue,
                                        x_IFX_SIP_Message* pStackMessage);  // through the id's row
T_Qor_Status Qor_SipMessageEncodeHeaderByName(
    T_Qor_HString hName, T_Qor_HString hValue,
    x_IFX_SIP_Message* pStackMessage);  // through the name's row

#endif
