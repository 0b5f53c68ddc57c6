// The socket component: the core's only door to the system's sockets.
// Handles instead of descriptors, addresses as text instead of address
// structures, core statuses instead of system errors, and one saved system
// error per socket that callers turn into a portable socket error code.
// Statuses: 10 success, 11 failure, 12 null handle, 76 an address of the
// wrong family. Would-block conditions answer 11 without an error record;
// non-blocking callers then find code 35 through Qor_SocketGetLastError.
// Failures are reported under module 169.
#ifndef QOR_SOCKET_H
#define QOR_SOCKET_H

#include "qor_string.h"
#include "qor_trace.h"
#include "qor_vector.h"

typedef struct T_Qor_SocketComponentRecord* T_Qor_SocketComponent;
typedef struct T_Qor_SocketRecord* T_Qor_Socket;

enum e_Qor_SocketFamily : T_Qor_UInt32 {
  e_Qor_SocketFamily_None = 0,  // a text that is no numeric address
  e_Qor_SocketFamily_Ipv4 = 1,
  e_Qor_SocketFamily_Ipv6 = 2,
};

enum e_Qor_SocketType : T_Qor_UInt32 {
  e_Qor_SocketType_Stream = 1,    // TCP
  e_Qor_SocketType_Datagram = 2,  // UDP
  e_Qor_SocketType_Raw = 3,
};

// Option codes at level 0 (the socket level), and at level
// kQorSocketLevelTcp e_Qor_SocketOption_TcpNoDelay alone; any other level
// or code answers 11.
constexpr T_Qor_UInt32 kQorSocketLevelTcp = 6;
enum e_Qor_SocketOption : T_Qor_UInt32 {
  e_Qor_SocketOption_TcpNoDelay = 1,  // at kQorSocketLevelTcp: small writes go out at once
  e_Qor_SocketOption_Debug = 0,
  e_Qor_SocketOption_ReuseAddr = 2,
  e_Qor_SocketOption_KeepAlive = 3,
  e_Qor_SocketOption_DontRoute = 4,
  e_Qor_SocketOption_Broadcast = 5,
  e_Qor_SocketOption_Linger = 7,
  e_Qor_SocketOption_OobInline = 8,
  e_Qor_SocketOption_SendBuffer = 9,
  e_Qor_SocketOption_RecvBuffer = 10,
  e_Qor_SocketOption_Error = 15,
  e_Qor_SocketOption_Debug2 = 17,
};

// Control commands; other values pass to the system unchanged.
enum e_Qor_SocketIoctl : T_Qor_UInt32 {
  e_Qor_SocketIoctl_BytesWaiting = 1,
  e_Qor_SocketIoctl_NonBlocking = 2,
  e_Qor_SocketIoctl_AtMark = 3,
};

// Portable socket error codes answered by Qor_SocketGetLastError (1: none or unmapped).
enum e_Qor_SocketError : T_Qor_UInt32 {
  e_Qor_SocketError_Other = 1,
  e_Qor_SocketError_Access = 2,
  e_Qor_SocketError_AddrInUse = 3,
  e_Qor_SocketError_AddrNotAvail = 4,
  e_Qor_SocketError_AfNoSupport = 5,
  e_Qor_SocketError_Already = 6,
  e_Qor_SocketError_ConnAborted = 8,
  e_Qor_SocketError_ConnRefused = 9,
  e_Qor_SocketError_ConnReset = 10,
  e_Qor_SocketError_DestAddrReq = 11,
  e_Qor_SocketError_Fault = 12,
  e_Qor_SocketError_HostDown = 13,
  e_Qor_SocketError_HostUnreach = 14,
  e_Qor_SocketError_InProgress = 15,
  e_Qor_SocketError_Interrupted = 16,
  e_Qor_SocketError_Invalid = 17,
  e_Qor_SocketError_IsConnected = 18,
  e_Qor_SocketError_TooManyFiles = 19,
  e_Qor_SocketError_MsgSize = 20,
  e_Qor_SocketError_NetDown = 21,
  e_Qor_SocketError_NetReset = 22,
  e_Qor_SocketError_NetUnreach = 23,
  e_Qor_SocketError_NoBuffers = 24,
  e_Qor_SocketError_NoProtoOpt = 25,
  e_Qor_SocketError_NotConnected = 26,
  e_Qor_SocketError_NotSocket = 27,
  e_Qor_SocketError_OpNotSupp = 28,
  e_Qor_SocketError_PfNoSupport = 29,
  e_Qor_SocketError_ProtoNoSupport = 30,
  e_Qor_SocketError_ProtoType = 31,
  e_Qor_SocketError_Shutdown = 32,
  e_Qor_SocketError_SockTNoSupport = 33,
  e_Qor_SocketError_TimedOut = 34,
  e_Qor_SocketError_WouldBlock = 35,
};

// Answer of Qor_SocketQueryIpSupport.
enum e_Qor_IpSupport : T_Qor_UInt32 {
  e_Qor_IpSupport_Ipv4Only = 0,
  e_Qor_IpSupport_Ipv6Only = 1,
  e_Qor_IpSupport_Both = 2,
};

// A socket set: a count and room for 64 descriptors, waited with poll().
constexpr T_Qor_UInt32 kQorSocketSetSize = 64;
struct T_Qor_SocketSet {
  T_Qor_UInt32 m_uiCount;
  T_Qor_Int32 m_descriptors[kQorSocketSetSize];
};

// Room for a numeric host text with its terminator.
constexpr T_Qor_UInt32 kQorSocketAddressTextSize = 64;
constexpr T_Qor_UInt32 kQorSocketIpv4TextSize = 16;

// ---- Component and sockets ----
T_Qor_Status Qor_SocketsCreate(T_Qor_SocketComponent* phComponent);
T_Qor_Status Qor_SocketsDestroy(
    T_Qor_SocketComponent* phComponent);  // closes what is still open; sets null
// The process's socket component, read through the address given to UseSlot
// (the component container gives its field); 23 without one.
void Qor_SocketsUseSlot(const T_Qor_SocketComponent* phComponent);
T_Qor_Status Qor_SocketsGetInstance(T_Qor_SocketComponent* phComponent);
T_Qor_Status Qor_SocketCreate(T_Qor_SocketComponent hComponent, T_Qor_UInt32 family,
                              T_Qor_UInt32 type, T_Qor_UInt32 protocol, T_Qor_Socket* phSocket);
T_Qor_Status Qor_SocketCreateAndReport(T_Qor_SocketComponent hComponent, T_Qor_UInt32 family,
                                       T_Qor_UInt32 type, T_Qor_UInt32 protocol,
                                       T_Qor_Socket* phSocket);  // a second error record on failure
// Closes and frees; a socket not in the list is closed but stays allocated (11).
T_Qor_Status Qor_SocketClose(T_Qor_SocketComponent hComponent, T_Qor_Socket hSocket);
// The new connected socket; peer address (may be null) gets the numeric host text.
T_Qor_Status Qor_SocketAccept(T_Qor_SocketComponent hComponent, T_Qor_Socket hListening,
                              T_Qor_HString hPeerAddress, T_Qor_UInt16* puiPeerPort,
                              T_Qor_Socket* phSocket);
T_Qor_Status Qor_SocketListen(T_Qor_Socket hSocket, T_Qor_UInt8 backlog);
T_Qor_Status Qor_SocketConnect(T_Qor_Socket hSocket, T_Qor_HString hAddress, T_Qor_UInt16 port);
T_Qor_Status Qor_SocketBind(T_Qor_Socket hSocket, T_Qor_HString hAddress, T_Qor_UInt16 port);
T_Qor_Status Qor_SocketSend(T_Qor_Socket hSocket, const void* pBytes, T_Qor_UInt32 length,
                            T_Qor_Int32 flags, T_Qor_UInt32* puiSent);
T_Qor_Status Qor_SocketReceive(T_Qor_Socket hSocket, T_Qor_Int32 flags, T_Qor_UInt32 size,
                               void* pBuffer, T_Qor_UInt32* puiReceived);
// One send of several runs of bytes in order (a gathered write), at most
// kQorSocketMostParts of them; answers as Qor_SocketSend, *puiSent counting
// across the runs. A run's bytes need not be copied together first.
constexpr T_Qor_UInt32 kQorSocketMostParts = 64;
struct T_Qor_SocketPart {
  const void* pBytes;
  T_Qor_UInt32 uiLength;
};
T_Qor_Status Qor_SocketSendParts(T_Qor_Socket hSocket, const T_Qor_SocketPart* pParts, T_Qor_UInt32 count,
                                 T_Qor_UInt32* puiSent);
// Datagram sockets; the destination resolved for an address and port is kept for the next call.
T_Qor_Status Qor_SocketSendTo(T_Qor_Socket hSocket, T_Qor_HString hAddress, T_Qor_UInt16 port,
                              const void* pBytes, T_Qor_UInt32 length, T_Qor_Int32 flags,
                              T_Qor_UInt32* puiSent);
T_Qor_Status Qor_SocketSendToAscii(T_Qor_Socket hSocket, const char* pAddress, T_Qor_UInt16 port,
                                   const void* pBytes, T_Qor_UInt32 length, T_Qor_Int32 flags,
                                   T_Qor_UInt32* puiSent);
// Datagram sockets; the sender as a new core string (numeric host text) and its port.
T_Qor_Status Qor_SocketReceiveFrom(T_Qor_Socket hSocket, T_Qor_Int32 flags, T_Qor_UInt32 size,
                                   void* pBuffer, T_Qor_UInt32* puiReceived,
                                   T_Qor_HString* phSender, T_Qor_UInt16* puiSenderPort);
// The same into a caller text of kQorSocketAddressTextSize bytes, left as it is
// when the sender is the one of the previous call.
T_Qor_Status Qor_SocketReceiveFromAscii(T_Qor_Socket hSocket, T_Qor_Int32 flags, T_Qor_UInt32 size,
                                        void* pBuffer, T_Qor_UInt32* puiReceived, char* pSender,
                                        T_Qor_UInt16* puiSenderPort);
T_Qor_Status Qor_SocketSetOption(T_Qor_Socket hSocket, T_Qor_UInt32 level, T_Qor_UInt32 option,
                                 const void* pValue, T_Qor_UInt32 length);
T_Qor_Status Qor_SocketGetOption(T_Qor_Socket hSocket, T_Qor_UInt32 level, T_Qor_UInt32 option,
                                 void* pValue, T_Qor_UInt32* puiLength);
T_Qor_Status Qor_SocketIoctl(T_Qor_Socket hSocket, T_Qor_UInt32 command, T_Qor_UInt32* puiArgument);
// The socket's saved error, or for a null socket the calling thread's last one, as a code.
T_Qor_Status Qor_SocketGetLastError(T_Qor_Socket hSocket, T_Qor_UInt32* puiCode);
// The system's words for an error code of the table above ("Cannot assign requested address").
const char* Qor_SocketErrorReason(T_Qor_UInt32 code);
// Time-out: low 10 bits milliseconds, the bits above whole seconds; 0 waits without limit.
T_Qor_Status Qor_SocketSelect(T_Qor_UInt32 count, T_Qor_UInt32 timeout, T_Qor_SocketSet* pRead,
                              T_Qor_SocketSet* pWrite, T_Qor_SocketSet* pExcept,
                              T_Qor_UInt32* puiReady);
T_Qor_Status Qor_SocketsFindById(T_Qor_SocketComponent hComponent, T_Qor_Int32 descriptor,
                                 T_Qor_Socket* phSocket);   // 12 when none
T_Qor_UInt32 Qor_SocketGetFamily(T_Qor_Socket hSocket);     // 0 for null
T_Qor_Int32 Qor_SocketGetDescriptor(T_Qor_Socket hSocket);  // 0 for null
T_Qor_UInt16 Qor_SocketHtons(T_Qor_UInt16 value);
T_Qor_UInt32 Qor_SocketHtonl(T_Qor_UInt32 value);
T_Qor_UInt16 Qor_SocketNtohs(T_Qor_UInt16 value);
T_Qor_UInt32 Qor_SocketNtohl(T_Qor_UInt32 value);
T_Qor_Int32 Qor_SocketGetHostName(char* pBuffer,
                                  T_Qor_UInt32 size);  // 0, or -1 (null buffer, refused)

// ---- Waiting on one socket with a wake-up ----
// A wake-up is an eventfd that a stopping owner signals once: every thread
// waiting on it with Qor_SocketWait returns, now and later, so a stop
// never depends on a peer sending something.
typedef struct T_Qor_SocketWakeRecord* T_Qor_SocketWake;
T_Qor_Status Qor_SocketWakeCreate(T_Qor_SocketWake* phWake);   // 11 when the system refuses
T_Qor_Status Qor_SocketWakeDestroy(T_Qor_SocketWake* phWake);  // sets null; null is ignored
T_Qor_Status Qor_SocketWakeSignal(T_Qor_SocketWake hWake);     // stays signalled
enum e_Qor_SocketWaitEvent : T_Qor_UInt32 {
  e_Qor_SocketWait_Readable = 1,  // data, a connection to accept, or the peer's close
  e_Qor_SocketWait_Writable = 2,
  e_Qor_SocketWait_Woken = 4,     // the wake-up was signalled
  e_Qor_SocketWait_Failed = 8,    // an error or hang-up on the socket
};
// Waits at most iTimeoutMs (-1 without limit) for the events asked of the
// socket (null socket: the wake-up alone) or the wake-up; *puiReady gets
// the events that happened; 13 when the time ran out.
T_Qor_Status Qor_SocketWait(T_Qor_Socket hSocket, T_Qor_UInt32 uiEvents, T_Qor_SocketWake hWake,
                            T_Qor_Int32 iTimeoutMs, T_Qor_UInt32* puiReady);
// Shuts both directions down: a thread blocked on the socket returns at once.
T_Qor_Status Qor_SocketShutdown(T_Qor_Socket hSocket);

// ---- Socket sets ----
void Qor_SocketSetClear(T_Qor_SocketSet* pSet);
void Qor_SocketSetAdd(T_Qor_Socket hSocket, T_Qor_SocketSet* pSet);     // no duplicate, at most 64
void Qor_SocketSetRemove(T_Qor_Socket hSocket, T_Qor_SocketSet* pSet);  // later entries move down
T_Qor_Bool Qor_SocketSetIsMember(T_Qor_Socket hSocket,
                                 const T_Qor_SocketSet* pSet);  // ready after select

// ---- Address texts ----
T_Qor_Status Qor_SocketResolveNumericHost(T_Qor_HString hAddress,
                                          T_Qor_UInt32* puiFamily);  // 0: no address
T_Qor_Status Qor_SocketGetFamilyOfAscii(const char* pAddress, T_Qor_UInt32* puiFamily);
// The address structure (sockaddr_in for code 1, sockaddr_in6 otherwise) of a numeric text.
T_Qor_Status Qor_SocketTextToAddress(T_Qor_UInt32 family, const char* pAddress, void* pSockaddr,
                                     T_Qor_UInt32* puiLength);
// Numeric host text of 16 (family 2) or 4 raw address bytes; the third argument is unused.
T_Qor_Status Qor_SocketAddressToText(T_Qor_UInt32 family, const T_Qor_UInt8* pBytes,
                                     T_Qor_UInt32 unused, T_Qor_HString hText);
// Canonical text of the first address the text resolves to in the family.
T_Qor_Status Qor_SocketFormatAddress(T_Qor_HString hAddress, T_Qor_UInt32 family,
                                     T_Qor_HString hText);
T_Qor_Status Qor_SocketReverseLookup(T_Qor_HString hAddress, T_Qor_HString hName);  // 11: no name
// Dotted decimal text of a network-order address into the caller's buffer (27 below 16 bytes).
T_Qor_Status Qor_SocketIpv4ToText(T_Qor_UInt32 address, char* pBuffer, T_Qor_UInt32 size);
// Network-order address of an inet_aton text, or 0xFFFFFFFF when it is none.
T_Qor_UInt32 Qor_SocketParseIpv4Address(const char* pText);
T_Qor_Status Qor_SocketQueryIpSupport(T_Qor_UInt32* puiSupport);
// The local address the host's routes pick to reach a numeric address (a
// connected datagram socket's own address; nothing is sent). 11 no route.
T_Qor_Status Qor_SocketLocalAddressToward(const char* pRemote, T_Qor_UInt16 port,
                                          T_Qor_HString hText);

// ---- Datagram ports held for a call ----
// Binds usCount ports from usPort on the address (any address for a text
// that is none) and holds them, so that no other program on the host takes
// them before this program's own media binds them: a datagram bind of this
// process (Qor_SocketBind) to a held port lets go of its hold first.
// 10 when all were free (all held now), 11 when one was taken (none held),
// 22 for no port or ports past 65535.
T_Qor_Status Qor_SocketsHoldDatagramPorts(const char* pAddress, T_Qor_UInt16 usPort,
                                          T_Qor_UInt16 usCount);
void Qor_SocketsLetGoOfDatagramPort(T_Qor_UInt16 usPort);  // a port not held is left as it is

// ---- DNS servers ----
// Sets the name servers the program supplies: "addr", "addr:port" or
// "[v6addr]:port" separated by "," or blanks; null or empty falls back to
// the nameserver lines of "/etc/resolv.conf".
T_Qor_Status Qor_SocketsSetDnsServers(const char* pServers);
// New vector of new core strings (the caller destroys both); 30 when none.
T_Qor_Status Qor_SocketsGetDnsServers(T_Qor_Vector* phServers);
// The same for the interface that holds the local address; 11 when no interface holds it.
T_Qor_Status Qor_SocketGetAdapterDnsServers(T_Qor_HString hLocalAddress, T_Qor_Vector* phServers);

// ---- Vectors of texts (server lists) ----
T_Qor_Status Qor_SocketsAddText(T_Qor_Vector hTexts,
                                const char* pText);  // appends a new core string
void Qor_SocketsFreeTexts(T_Qor_Vector* phTexts);    // destroys each string and the vector

#endif
