// Base types of the IMS core and the status word that every core
// operation returns.
#ifndef QOR_TYPES_H
#define QOR_TYPES_H

#include <cstddef>
#include <cstdint>

typedef uint8_t T_Qor_UInt8;
typedef int8_t T_Qor_Int8;
typedef uint16_t T_Qor_UInt16;
typedef int16_t T_Qor_Int16;
typedef uint32_t T_Qor_UInt32;
typedef int32_t T_Qor_Int32;
typedef uint64_t T_Qor_UInt64;
typedef int64_t T_Qor_Int64;
typedef uint8_t T_Qor_Bool;
typedef uint16_t T_Qor_Char16;  // one UCS-2 code unit
typedef void* T_Qor_UserData;   // handed back unchanged in every callback

// Low 16 bits: the status code (below 11 is success, 10 plain success).
// High 16 bits: a secondary value carried up unchanged from the callee.
typedef uint32_t T_Qor_Status;

enum e_Qor_StatusCode : T_Qor_UInt16 {
  e_Qor_Status_AtMaximum = 4,
  e_Qor_Status_AtMinimum = 5,
  e_Qor_Status_DnNotChanged = 6,
  e_Qor_Status_NonAscii = 7,
  e_Qor_Status_NotANumber = 8,
  e_Qor_Status_AlreadySet = 9,
  e_Qor_Status_Success = 10,
  e_Qor_Status_UnknownFailure = 11,
  e_Qor_Status_InvalidHandle = 12,
  e_Qor_Status_Timeout = 13,
  e_Qor_Status_IllegalState = 14,
  e_Qor_Status_InsufficientMemory = 15,
  e_Qor_Status_NetworkError = 16,
  e_Qor_Status_AssertError = 17,
  e_Qor_Status_NullPointer = 18,
  e_Qor_Status_ConfigurationError = 19,
  e_Qor_Status_OutOfBounds = 20,
  e_Qor_Status_MathError = 21,
  e_Qor_Status_IllegalArgument = 22,
  e_Qor_Status_NotInitialized = 23,
  e_Qor_Status_EndedLifetime = 24,
  e_Qor_Status_NotImplemented = 25,
  e_Qor_Status_NotSubscribed = 26,
  e_Qor_Status_InsufficientBuffer = 27,
  e_Qor_Status_AccessRightViolation = 28,
  e_Qor_Status_InvalidParameter = 29,
  e_Qor_Status_NotFound = 30,
  e_Qor_Status_InvalidXml = 31,
  e_Qor_Status_NotSupported = 32,
  e_Qor_Status_Timeout2 = 33,
  e_Qor_Status_DeploymentError = 34,
  e_Qor_Status_NetworkDeregistered = 35,
  e_Qor_Status_GprsFailure = 36,
  e_Qor_Status_DuplicatedEntry = 37,
  e_Qor_Status_StackOverflow = 38,
  e_Qor_Status_StackUnderflow = 39,
  e_Qor_Status_BadSessionType = 40,
  e_Qor_Status_IoError = 41,
  e_Qor_Status_UnknownLength = 42,
  e_Qor_Status_ZeroContentLength = 43,
  e_Qor_Status_UnknownContentType = 44,
  e_Qor_Status_SizeLimitation = 45,
  e_Qor_Status_InvalidMediaType = 46,
  e_Qor_Status_BarredPuid = 47,
  e_Qor_Status_UnknownAuthMechanism = 48,
  e_Qor_Status_RegistrationFailure = 49,
  e_Qor_Status_UnknownSimType = 50,
  e_Qor_Status_PuidImplicitlyRegistered = 51,
  e_Qor_Status_ServiceDisabled = 52,
  e_Qor_Status_ResubscribeInProgress = 53,
  e_Qor_Status_EventPackageTerminated = 54,
  e_Qor_Status_InvalidNotifyBody = 55,
  e_Qor_Status_InitialPuidDeregFailure = 56,
  e_Qor_Status_IpcanFailure = 57,
  e_Qor_Status_TcpConnectFailed = 58,
  e_Qor_Status_TcpConnectionClosed = 59,
  e_Qor_Status_MsrpHeaderParser = 60,
  e_Qor_Status_MsrpSessionDirection = 61,
  e_Qor_Status_FileTransferFailed = 62,
  e_Qor_Status_ServicesNotDisabled = 64,
  e_Qor_Status_ServicesNotEnabled = 65,
  e_Qor_Status_CsiNotEnabled = 66,
  e_Qor_Status_CsiNoTelUri = 67,
  e_Qor_Status_CsiClirColr = 68,
  e_Qor_Status_CsiPrivacy = 69,
  e_Qor_Status_CsiNonCsiService = 70,
  e_Qor_Status_InvalidSession = 71,
  e_Qor_Status_InvalidUri = 72,
  e_Qor_Status_PocParticipants = 73,
  e_Qor_Status_NotAllowedOnLine = 74,
  e_Qor_Status_AlreadyExists = 75,
  e_Qor_Status_TransportFailure = 76,
  e_Qor_Status_NoCoverage = 77,
  e_Qor_Status_AddressTypeNotAvailable = 78,
  e_Qor_Status_DnsFailure = 79,
  e_Qor_Status_UserForbidden = 80,
  e_Qor_Status_ConfigFileNotFound = 81,
  e_Qor_Status_NoNetworkResources = 82,
  e_Qor_Status_DiskSpace = 83,
  e_Qor_Status_DmrVersion = 84,
  e_Qor_Status_MutexAbandoned = 85,
  // A sign-in cannot do without these settings; each text names its key.
  e_Qor_Status_MissingIdentityList = 86,
  e_Qor_Status_MissingHomeDomain = 87,
  e_Qor_Status_MissingProxy = 88,
  e_Qor_Status_MissingPrivateId = 89,
  e_Qor_Status_MissingPassword = 90,
  // The line's SIP port and every port that could stand in for it are taken.
  e_Qor_Status_SipPortUnavailable = 91,
  // The host refused the line's local address itself (secondary value: the
  // socket error code); another port would not help.
  e_Qor_Status_LocalAddressRefused = 92,
};

// The code of a status word, without its secondary value.
inline T_Qor_UInt16 Qor_StatusCode(T_Qor_Status status) {
  return static_cast<T_Qor_UInt16>(status & 0xFFFFu);
}

// Codes below 11 are successes (4 to 9 with a remark).
inline bool Qor_IsSuccess(T_Qor_Status status) {
  return Qor_StatusCode(status) < e_Qor_Status_UnknownFailure;
}

inline bool Qor_IsFailure(T_Qor_Status status) { return !Qor_IsSuccess(status); }

// A status word with the given code and secondary value.
inline T_Qor_Status Qor_StatusMake(T_Qor_UInt16 code, T_Qor_UInt16 secondary = 0) {
  return (static_cast<T_Qor_Status>(secondary) << 16) | code;
}

#endif
