// Records of the SDP object model and the helpers its units share: the model,
// the writer and the reader all work on these fields directly.
#ifndef QOR_SDP_INTERNAL_H
#define QOR_SDP_INTERNAL_H

#include "qor_memory.h"
#include "qor_sdp.h"
#include "qor_string.h"
#include "qor_trace.h"
#include "qor_vector.h"

#include <cstddef>
#include <string_view>

constexpr T_Qor_Status kSdpOk = e_Qor_Status_Success;
constexpr T_Qor_Int32 kSdpAbsent = -1;
constexpr T_Qor_Int32 kSdpPortNotSet = -4;
constexpr T_Qor_Int32 kSdpBandwidthDefault = 16000;
constexpr T_Qor_UInt32 kSdpRtcpPortNotSet = 2147483647u;
constexpr T_Qor_UInt8 kSdpPacketizationAbsent = 255;
constexpr T_Qor_UInt32 kSdpModeSlots = 32;
constexpr T_Qor_UInt32 kSdpMaxModes = 31;

struct T_Qor_SdpBandwidth {
  e_Qor_SdpBandwidthModifier eModifier;
  T_Qor_Int32 iValue;
};

struct T_Qor_SdpGroup {
  e_Qor_SdpGroupSemantics eSemantics;
  T_Qor_UInt8 ucCount;
  T_Qor_UInt8* pMids;  // media id - 1, one byte a member
};

struct T_Qor_SdpAttribute {
  T_Qor_HString hName;
  T_Qor_HString hValue;  // null: attribute without value
};

struct T_Qor_SdpAcceptType {
  T_Qor_HString hType;
  T_Qor_HString hSubtype;  // null for the entry "*"
};

struct T_Qor_SdpPrecondition {
  T_Qor_HString hType;  // "qos" once set
  e_Qor_SdpPreconditionStrength eStrength;
  e_Qor_SdpPreconditionStatus eStatus;
  e_Qor_SdpPreconditionDirection eDirection;
  e_Qor_SdpPreconditionLine eLine;
};

struct T_Qor_SdpConnection {
  T_Qor_HString hNetworkType;
  T_Qor_HString hAddressType;
  T_Qor_HString hAddress;
};

struct T_Qor_SdpRtcp {
  T_Qor_UInt32 uiPort;
  T_Qor_SdpConnection* pConnection;  // null: the line carries only the port
};

struct T_Qor_SdpFormat {
  T_Qor_Int32 iPayloadType;
  T_Qor_HString hEncodingName;
  T_Qor_Int32 iClockRate;
  T_Qor_Int32 iChannels;
  T_Qor_Int32 aiModes[kSdpModeSlots];
  T_Qor_UInt8 ucModeCount;
  T_Qor_Int32 iModeChangePeriod;
  T_Qor_Int32 iModeChangeNeighbor;
  T_Qor_Int32 iOctetAlign;
  T_Qor_Int32 iInterleaving;
  T_Qor_Int32 iCrc;
  T_Qor_HString hFormatName;  // textual format (TBCP) whose fmtp line this record carries
  T_Qor_Int32 iTbPriority;
  T_Qor_Int32 iTimestamp;
  T_Qor_Int32 iTbGranted;
  T_Qor_Int32 iPocSessPriority;
  T_Qor_Int32 iPocLock;
  T_Qor_Int32 iQueuing;
  T_Qor_Int32 iProfile;
  T_Qor_Int32 iLevel;
  T_Qor_Int32 iProfileLevelId;
  T_Qor_HString hConfig;
  T_Qor_Int32 iFrameWidth;
  T_Qor_Int32 iFrameHeight;
  T_Qor_Vector hFmtpTexts;  // of T_Qor_HString
  T_Qor_UInt8 ucPacketizationMode;
};

struct T_Qor_SdpMedia {
  T_Qor_HString hType;
  T_Qor_Int32 iPort;
  T_Qor_HString hProtocol;
  T_Qor_Int32 iPtime;
  T_Qor_Int32 iMaxptime;
  T_Qor_Vector hFormats;      // of T_Qor_SdpFormat*
  T_Qor_Vector hFormatNames;  // of T_Qor_HString
  e_Qor_SdpDirection eDirection;
  T_Qor_Int32 iMid;
  T_Qor_SdpBandwidth* pAs;
  T_Qor_SdpBandwidth* pRr;
  T_Qor_SdpBandwidth* pRs;
  T_Qor_Vector hPreconditions;  // of T_Qor_SdpPrecondition*
  T_Qor_SdpRtcp* pRtcp;
  T_Qor_HString hPath;
  T_Qor_Vector hAttributes;   // of T_Qor_SdpAttribute*
  T_Qor_Vector hAcceptTypes;  // of T_Qor_SdpAcceptType*
  T_Qor_SdpConnection* pConnection;
  T_Qor_UInt8 bOmitBandwidth;
};

struct T_Qor_Sdp {
  T_Qor_UInt32 uiVersion;
  T_Qor_HString hOriginUser;
  T_Qor_HString hOriginSessionId;
  T_Qor_HString hOriginSessionVersion;
  T_Qor_HString hOriginNetworkType;
  T_Qor_HString hOriginAddressType;
  T_Qor_HString hOriginAddress;
  T_Qor_HString hSessionName;
  T_Qor_Int32 iStartTime;
  T_Qor_Int32 iStopTime;
  T_Qor_HString hConnectionNetworkType;
  T_Qor_HString hConnectionAddressType;
  T_Qor_HString hConnectionAddress;
  T_Qor_UInt8 bAutoAnswer;
  T_Qor_SdpBandwidth* pBandwidth;
  T_Qor_Vector hGroups;      // of T_Qor_SdpGroup*
  T_Qor_Vector hAttributes;  // of T_Qor_SdpAttribute*
  T_Qor_Vector hMedia;       // of T_Qor_SdpMedia*
};

// A numeric fmtp parameter of a format: its name, field, the value that
// means absent, and the conversion the writer prints it with after "=".
struct T_Qor_SdpFmtpParam {
  const char* pName;
  T_Qor_Int32 T_Qor_SdpFormat::*field;
  T_Qor_Int32 iAbsent;
  const char* pConversion;
};
// The AMR, AMR-WB and MPEG-4 parameters after the mode set, in writing order.
extern const T_Qor_SdpFmtpParam kQorSdpDecimalParams[7];
// The talk-burst control parameters of a textual format, in writing order.
extern const T_Qor_SdpFmtpParam kQorSdpTbcpParams[6];

// Function numbers of the trace records.
enum e_Qor_SdpFunction : T_Qor_UInt16 {
  fnSdpCreate = 1,
  fnSdpCopy,
  fnSdpSession,
  fnSdpAttribute,
  fnSdpGroup,
  fnSdpMediaList,
  fnSdpMediaCreate,
  fnSdpMediaCopy,
  fnSdpMedia,
  fnSdpMediaConnection,
  fnSdpMediaRtcp,
  fnSdpMediaFormats,
  fnSdpMediaPrecondition,
  fnSdpMediaAttribute,
  fnSdpMediaAcceptType,
  fnSdpFormatCreate,
  fnSdpFormatCopy,
  fnSdpFormat,
  fnSdpFormatMode,
  fnSdpFormatFmtp,
  fnSdpEncode,
  fnSdpEncodeMedia,
  fnSdpEncodeFormat,
  fnSdpDecode,
  fnSdpDecodeMedia,
  fnSdpDecodeFormat,
  fnSdpDecodeValue,
};

constexpr T_Qor_UInt16 kSdpModule = e_Qor_Module_SipAdapter;

// Null handle or argument: the "CATCH" exit trace only.
#define SDP_NULL(function) QOR_CATCH(kSdpModule, (function), e_Qor_Status_InvalidHandle)
// A failed inner call: error record and "CATCH", the callee's status handed back.
#define SDP_FAIL(function, status) QOR_FAIL(kSdpModule, (function), (status))
#define SDP_TRY(function, expression)                                     \
  do {                                                                    \
    const T_Qor_Status sdpStatus_ = (expression);                         \
    if (Qor_IsFailure(sdpStatus_)) return SDP_FAIL(function, sdpStatus_); \
  } while (0)

// An inner call that has already reported its failure: hand the status on.
#define SDP_PASS(expression)                          \
  do {                                                \
    const T_Qor_Status sdpStatus_ = (expression);     \
    if (Qor_IsFailure(sdpStatus_)) return sdpStatus_; \
  } while (0)

// ---- Small helpers over the core's vectors and strings -----------------------------
// The entry of a value in a table of texts, or null when the value lies outside it.
template <size_t N>
const char* Qor_SdpWordOf(const char* const (&table)[N], T_Qor_UInt32 value) {
  return value < N ? table[value] : nullptr;
}
T_Qor_UInt32 Qor_SdpCount(T_Qor_Vector hVector);  // 0 for a null vector
template <typename T>
T* Qor_SdpItem(T_Qor_Vector hVector, T_Qor_UInt32 uiIndex) {
  T_Qor_VectorItem item = nullptr;
  Qor_VectorGetItemAt(hVector, uiIndex, &item);
  return static_cast<T*>(item);
}
// The item at uiIndex, or the vector's status (20 past the end) with a report.
T_Qor_Status Qor_SdpItemAt(T_Qor_Vector hVector, T_Qor_UInt32 uiIndex, T_Qor_UInt16 function,
                           void** ppItem);
bool Qor_SdpIsEmpty(T_Qor_HString hText);  // null or empty text
// The connection address of a section on hold (RFC 3264).
constexpr std::string_view kSdpHoldAddress = "0.0.0.0";
bool Qor_SdpEqualsAscii(T_Qor_HString hText, const char* pText);     // exact, case counting
bool Qor_SdpEqualsView(T_Qor_HString hText, std::string_view text);  // exact, case counting
T_Qor_Status Qor_SdpCreateStrings(T_Qor_HString* const* pphTexts,
                                  T_Qor_UInt32 uiCount);  // new empty texts
void Qor_SdpDestroyStrings(T_Qor_HString* const* pphTexts, T_Qor_UInt32 uiCount);
T_Qor_Status Qor_SdpCopyText(T_Qor_HString hSource,
                             T_Qor_HString* phCopy);  // a new handle; null stays null
// The same for a text that goes into one SDP line: one holding CR, LF or NUL
// is refused with 29, so that no caller's text can add lines of its own.
T_Qor_Status Qor_SdpCopyLineText(T_Qor_HString hSource, T_Qor_HString* phCopy);
T_Qor_Status Qor_SdpGetText(T_Qor_HString hField,
                            T_Qor_HString* phOut);  // nulls *phOut, then copies
T_Qor_Status Qor_SdpShareText(T_Qor_HString hField,
                              T_Qor_HString hText);   // field takes the caller's text (29 as above)
void Qor_SdpDestroyStringList(T_Qor_Vector* phList);  // each string, then the vector

// The accessors of a record's text and number fields, null record refused.
template <typename R>
T_Qor_Status Qor_SdpGetTextField(const R* pRecord, T_Qor_HString R::*field, T_Qor_HString* phOut,
                                 T_Qor_UInt16 fn) {
  if (pRecord == nullptr) return SDP_NULL(fn);
  return Qor_SdpGetText(pRecord->*field, phOut);
}
template <typename R>
T_Qor_Status Qor_SdpSetTextField(R* pRecord, T_Qor_HString R::*field, T_Qor_HString hText,
                                 T_Qor_UInt16 fn) {
  if (pRecord == nullptr) return SDP_NULL(fn);
  return Qor_SdpShareText(pRecord->*field, hText);
}
template <typename R, typename T>
T_Qor_Status Qor_SdpSetField(R* pRecord, T R::*field, T value, T_Qor_UInt16 fn) {
  if (pRecord == nullptr) return SDP_NULL(fn);
  pRecord->*field = value;
  return e_Qor_Status_Success;
}
template <typename R, typename T>
T_Qor_Status Qor_SdpGetField(const R* pRecord, T R::*field, T* pValue, T_Qor_UInt16 fn) {
  if (pRecord == nullptr || pValue == nullptr) return SDP_NULL(fn);
  *pValue = pRecord->*field;
  return e_Qor_Status_Success;
}

// The ten text fields of a session: origin (six), session name, connection (three).
constexpr T_Qor_UInt32 kSdpSessionTextCount = 10;
T_Qor_HString* const* Qor_SdpSessionTexts(T_Qor_Sdp* pSdp,
                                          T_Qor_HString* (&texts)[kSdpSessionTextCount]);

// Records with their own strings, shared by the model, writer and reader.
T_Qor_Status Qor_SdpAttributeCreate(T_Qor_HString hName, T_Qor_HString hValue,
                                    T_Qor_SdpAttribute** ppAttribute);
void Qor_SdpAttributeFree(T_Qor_SdpAttribute** ppAttribute);
T_Qor_Status Qor_SdpConnectionCreate(T_Qor_SdpConnection** ppConnection);  // three empty texts
T_Qor_Status Qor_SdpConnectionCopy(const T_Qor_SdpConnection* pSource,
                                   T_Qor_SdpConnection** ppCopy);
void Qor_SdpConnectionFree(T_Qor_SdpConnection** ppConnection);
T_Qor_Status Qor_SdpConnectionShare(T_Qor_SdpConnection* pConnection, T_Qor_HString hNetworkType,
                                    T_Qor_HString hAddressType, T_Qor_HString hAddress);
T_Qor_Status Qor_SdpBandwidthCreate(T_Qor_SdpBandwidth** ppBandwidth);  // modifier 0, value 16000
T_Qor_Status Qor_SdpPreconditionCreate(
    T_Qor_SdpPrecondition** ppPrecondition);  // all zero, empty type
void Qor_SdpPreconditionFree(T_Qor_SdpPrecondition** ppPrecondition);
void Qor_SdpRtcpFree(T_Qor_SdpRtcp** ppRtcp);
void Qor_SdpAcceptTypeFree(T_Qor_SdpAcceptType** ppAcceptType);
// New handles to the three texts; on failure none is handed out.
T_Qor_Status Qor_SdpGetConnectionTexts(const T_Qor_SdpConnection* pConnection,
                                       T_Qor_HString* phAddress, T_Qor_HString* phAddressType,
                                       T_Qor_HString* phNetworkType);
// Copies formats, preconditions, format names, attributes and accept-types in order.
T_Qor_Status Qor_SdpMediaCopyLists(T_Qor_SdpMedia* pSource, T_Qor_SdpMedia* pCopy);
// Frees every owned record of a list with fnFree, then the list itself.
template <typename T>
void Qor_SdpFreeList(T_Qor_Vector* phList, void (*fnFree)(T**)) {
  for (T_Qor_UInt32 i = Qor_SdpCount(*phList); i > 0; --i) {
    T* pRecord = Qor_SdpItem<T>(*phList, i - 1);
    fnFree(&pRecord);
  }
  Qor_VectorDestroy(phList);
}
// Appends an owned record; on failure the record is freed with fnFree and the status reported.
template <typename T>
T_Qor_Status Qor_SdpAppendOwned(T_Qor_Vector hVector, T* pRecord, void (*fnFree)(T**),
                                T_Qor_UInt16 function) {
  const T_Qor_Status status = Qor_VectorAddItem(hVector, pRecord);
  if (Qor_IsSuccess(status)) return status;
  fnFree(&pRecord);
  return SDP_FAIL(function, status);
}

// A new record made by fnCreate, appended and handed out borrowed (null on failure).
template <typename T>
T_Qor_Status Qor_SdpAddNew(T_Qor_Vector hList, T_Qor_Status (*fnCreate)(T**), void (*fnFree)(T**),
                           T_Qor_UInt16 function, T** ppOut) {
  *ppOut = nullptr;
  T* pRecord = nullptr;
  SDP_PASS(fnCreate(&pRecord));
  SDP_PASS(Qor_SdpAppendOwned(hList, pRecord, fnFree, function));
  *ppOut = pRecord;
  return e_Qor_Status_Success;
}
// The record at uiIndex, borrowed; 20 past the end.
template <typename T>
T_Qor_Status Qor_SdpBorrowAt(T_Qor_Vector hList, T_Qor_UInt32 uiIndex, T_Qor_UInt16 function,
                             T** ppOut) {
  void* pItem = nullptr;
  SDP_PASS(Qor_SdpItemAt(hList, uiIndex, function, &pItem));
  *ppOut = static_cast<T*>(pItem);
  return e_Qor_Status_Success;
}
// Appends to hTo a copy (fnCopy) of every record of hFrom, in order.
template <typename T>
T_Qor_Status Qor_SdpCopyList(T_Qor_Vector hFrom, T_Qor_Vector hTo, T_Qor_Status (*fnCopy)(T*, T**),
                             void (*fnFree)(T**), T_Qor_UInt16 function) {
  for (T_Qor_UInt32 i = 0; i < Qor_SdpCount(hFrom); ++i) {
    T* pCopy = nullptr;
    SDP_TRY(function, fnCopy(Qor_SdpItem<T>(hFrom, i), &pCopy));
    SDP_PASS(Qor_SdpAppendOwned(hTo, pCopy, fnFree, function));
  }
  return e_Qor_Status_Success;
}

#endif
