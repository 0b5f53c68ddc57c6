// Internals shared by the socket component's files.
#ifndef QOR_SOCKET_PRIVATE_H
#define QOR_SOCKET_PRIVATE_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "qor_mutex.h"
#include "qor_socket.h"

// Function numbers of module 169.
enum e_Qor_SocketFunction : T_Qor_UInt16 {
  e_Qor_SocketFn_Create = 29,
  e_Qor_SocketFn_Destroy = 30,
  e_Qor_SocketFn_SocketCreate = 32,
  e_Qor_SocketFn_CreateAndReport = 33,
  e_Qor_SocketFn_Connect = 35,
  e_Qor_SocketFn_Bind = 36,
  e_Qor_SocketFn_Listen = 37,
  e_Qor_SocketFn_Accept = 38,
  e_Qor_SocketFn_Send = 39,
  e_Qor_SocketFn_SendTo = 40,
  e_Qor_SocketFn_Receive = 41,
  e_Qor_SocketFn_ReceiveFrom = 42,
  e_Qor_SocketFn_SetOption = 44,
  e_Qor_SocketFn_GetOption = 45,
  e_Qor_SocketFn_Ioctl = 46,
  e_Qor_SocketFn_GetLastError = 47,
  e_Qor_SocketFn_Select = 48,
  e_Qor_SocketFn_Close = 49,
  e_Qor_SocketFn_FindById = 50,
  e_Qor_SocketFn_SetDnsServers = 54,
  e_Qor_SocketFn_GetDnsServers = 55,
  e_Qor_SocketFn_GetAdapterDnsServers = 56,
  e_Qor_SocketFn_FormatAddress = 57,
  e_Qor_SocketFn_ReverseLookup = 58,
  e_Qor_SocketFn_ResolveNumericHost = 66,
  e_Qor_SocketFn_QueryIpSupport = 67,
  e_Qor_SocketFn_TextToAddress = 68,
  e_Qor_SocketFn_AddressToText = 69,
  e_Qor_SocketFn_Ipv4ToText = 70,
  e_Qor_SocketFn_WakeCreate = 71,
  e_Qor_SocketFn_WakeSignal = 72,
  e_Qor_SocketFn_Wait = 73,
  e_Qor_SocketFn_Shutdown = 74,
  e_Qor_SocketFn_LocalAddressToward = 75,
};

// Message numbers of the component's numeric traces.
enum e_Qor_SocketMessage : T_Qor_UInt16 {
  e_Qor_SocketMsg_BindFailed = 1,  // value: errno
  e_Qor_SocketMsg_SendFailed = 2,  // value: errno
};

struct T_Qor_SocketComponentRecord {
  T_Qor_Vector m_hSockets;
  T_Qor_Mutex m_hLock;  // DNS lookup threads open and close sockets at the same time
};

struct T_Qor_SocketRecord {
  T_Qor_Int32 m_descriptor;
  T_Qor_UInt8 m_bConnected;
  T_Qor_UInt8 m_bExtra;
  T_Qor_UInt32 m_uiFamily;
  T_Qor_UInt32 m_uiType;
  T_Qor_UInt32 m_uiProtocol;
  sockaddr_storage m_address;  // of the last bind, connect or accept
  socklen_t m_addressLength;
  T_Qor_Int32 m_lastError;  // errno of the last failing call
  // The destination of the last send-to and the text and port it was resolved for.
  sockaddr_storage m_sendTo;
  socklen_t m_sendToLength;
  char m_sendToText[kQorSocketAddressTextSize];
  T_Qor_Int32 m_sendToPort;      // -1 when none is kept
  T_Qor_UInt32 m_uiResolutions;  // name resolutions made for send-to
  // The sender of the last datagram received into an 8-bit text.
  sockaddr_in m_receivedFrom;
  T_Qor_UInt16 m_uiReceivedPort;
};

// Saves errno in the socket (when given) and as the thread's last error.
void Qor_SocketSaveError(T_Qor_Socket hSocket, int error);
bool Qor_SocketErrorIsWouldBlock(int error);
// The 8-bit text of a core string; false for a null string.
bool Qor_SocketTextOf(T_Qor_HString hString, std::string& text);
// The first address of the socket's own family that a numeric text and port
// resolve to: 76 for a text of another family, 11 when resolution fails.
T_Qor_Status Qor_SocketResolve(T_Qor_Socket hSocket, const char* pText, T_Qor_UInt16 port,
                               bool bPassive, sockaddr_storage* pAddress, socklen_t* pLength);
// The poll time-out of a select time-out word: -1 (no limit) for 0, else
// whole seconds from the bits above the low 10 and milliseconds from those.
int Qor_SocketSelectTimeoutMs(T_Qor_UInt32 timeout);
// The nameserver addresses of a resolver file's text, in order, without repeats.
std::string Qor_SocketNameserversOf(const std::string& content);
// Numeric host text and port of an address structure.
bool Qor_SocketNumericHost(const sockaddr* pAddress, socklen_t length, char* pText, size_t size,
                           T_Qor_UInt16* puiPort);

// bind() of the socket; a datagram socket binding a port this process holds
// for a call ends the hold first, so that the bind finds the port free.
int Qor_SocketBindTakingHold(T_Qor_Socket hSocket, const sockaddr* pAddress, socklen_t length,
                             T_Qor_UInt16 usPort);

#endif
