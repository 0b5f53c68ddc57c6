// STUN messages in the classic (RFC 3489) form that the NAT traversal
// service speaks: the in-memory record, the Binding Request it builds, the
// writer and the reader. The reader takes any bytes and never reads past
// them; the writer takes a capacity. Both write what they see into the
// trace log only when asked (the verbose flag).
#ifndef QOR_STUN_MESSAGE_H
#define QOR_STUN_MESSAGE_H

#include "qor_types.h"

constexpr T_Qor_UInt32 kQorStunHeaderSize = 20;
constexpr T_Qor_UInt32 kQorStunIdSize = 16;
constexpr T_Qor_UInt32 kQorStunStringSize = 256;  // value and its terminator
constexpr T_Qor_UInt32 kQorStunHmacSize = 20;
constexpr T_Qor_UInt32 kQorStunEncodeBuffer = 2048;
constexpr T_Qor_UInt16 kQorStunBindingRequest = 0x0001;
constexpr T_Qor_UInt16 kQorStunBindingResponse = 0x0101;
constexpr T_Qor_UInt32 kQorStunChangeIp = 4;
constexpr T_Qor_UInt32 kQorStunChangePort = 2;

struct T_Qor_StunAddress {
  T_Qor_UInt8 ucPad;
  T_Qor_UInt8 ucFamily;  // 1 IPv4
  T_Qor_UInt16 usPort;
  T_Qor_UInt32 uiAddress;  // host order
};

struct T_Qor_StunString {
  char acValue[kQorStunStringSize];
  T_Qor_UInt16 usSize;
};

struct T_Qor_StunErrorCode {
  T_Qor_UInt16 usPad;
  T_Qor_UInt8 ucClass;
  T_Qor_UInt8 ucNumber;
  char acReason[kQorStunStringSize];
  T_Qor_UInt16 usSizeReason;
};

struct T_Qor_StunUnknownAttributes {
  T_Qor_UInt16 ausTypes[4];
  T_Qor_UInt16 usCount;
};

struct T_Qor_StunMessage {
  T_Qor_UInt16 usMsgType;
  T_Qor_UInt16 usMsgLength;
  T_Qor_UInt8 aucId[kQorStunIdSize];
  T_Qor_Bool bHasMappedAddress;
  T_Qor_StunAddress MappedAddress;
  T_Qor_Bool bHasResponseAddress;
  T_Qor_StunAddress ResponseAddress;
  T_Qor_Bool bHasChangeRequest;
  T_Qor_UInt32 uiChangeRequest;
  T_Qor_Bool bHasSourceAddress;
  T_Qor_StunAddress SourceAddress;
  T_Qor_Bool bHasChangedAddress;
  T_Qor_StunAddress ChangedAddress;
  T_Qor_Bool bHasUsername;
  T_Qor_StunString Username;
  T_Qor_Bool bHasPassword;
  T_Qor_StunString Password;
  T_Qor_Bool bHasMessageIntegrity;
  T_Qor_UInt8 aucHmac[kQorStunHmacSize];
  T_Qor_Bool bHasErrorCode;
  T_Qor_StunErrorCode ErrorCode;
  T_Qor_Bool bHasUnknownAttributes;
  T_Qor_StunUnknownAttributes UnknownAttributes;
  T_Qor_Bool bHasReflectedFrom;
  T_Qor_StunAddress ReflectedFrom;
};

// A Binding Request with a fresh unguessable transaction id whose first byte
// is the test number when that is not 0; CHANGE-REQUEST when a flag is set,
// USERNAME when the username (may be null) is not empty. 11 when the system's
// random source fails.
T_Qor_Status Qor_StunBuildBindingRequest(T_Qor_StunMessage* pMsg, const T_Qor_StunString* pUsername,
                                         T_Qor_Bool bChangePort, T_Qor_Bool bChangeIp,
                                         T_Qor_UInt8 ucTestNumber);
// Writes the header and every attribute the record holds, in type order;
// answers the bytes written, 0 when they do not fit the capacity.
T_Qor_UInt32 Qor_StunEncode(const T_Qor_StunMessage* pMsg, T_Qor_UInt8* pBuffer,
                            T_Qor_UInt32 capacity, T_Qor_Bool bVerbose);
// Reads one datagram into the zeroed record; 1 when the whole datagram is a
// well-formed message, 0 otherwise (the record then holds what was read).
T_Qor_Bool Qor_StunParse(const T_Qor_UInt8* pData, T_Qor_UInt32 length, T_Qor_StunMessage* pMsg,
                         T_Qor_Bool bVerbose);

// A text of the STUN client into the trace log (module 156), only when verbose.
void Qor_StunTrace(T_Qor_Bool bVerbose, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#endif
