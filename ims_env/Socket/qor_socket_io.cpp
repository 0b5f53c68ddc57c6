// Data transfer on the component's sockets, options and control commands,
// the saved errors and their portable codes, select on socket sets.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "qor_socket_private.h"

namespace {

// Moves bytes through the sockets' descriptors and turns a failing system call into a saved errno
// plus a status. Send and receive results pass through Transferred and, on failure,
// TransferFailed, while the receive-from calls share ReceiveDatagram. Qor_SocketSaveError keeps
// the errno per socket and per thread, and Qor_SocketGetLastError translates it through kErrorMap.
// Sends to a text address reuse the resolved destination kept in the socket record. Select runs on
// poll: the three sets are merged into one PollList, waited on, then rewritten in place to hold
// just the ready descriptors.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_Socket;

// The calling thread's last socket error: threads that fail at the same time
// each keep their own.
thread_local int t_lastError = 0;

struct T_ErrorRow {
  int m_error;
  T_Qor_UInt32 m_code;
};

// Searched both ways: CodeOf goes from errno to code, Qor_SocketErrorReason from code to errno.
// The first match wins, so row order matters where a code repeats: 32 is described with the text
// of ESHUTDOWN, not of EPIPE.
const T_ErrorRow kErrorMap[] = {
    {EINTR, 16},        {EACCES, 2},        {EFAULT, 12},          {EINVAL, 17},
    {EMFILE, 19},       {EWOULDBLOCK, 35},  {EAGAIN, 35},          {EINPROGRESS, 35},
    {EALREADY, 6},      {ENOTSOCK, 27},     {EDESTADDRREQ, 11},    {EMSGSIZE, 20},
    {EPROTOTYPE, 31},   {ENOPROTOOPT, 25},  {EPROTONOSUPPORT, 30}, {ESOCKTNOSUPPORT, 33},
    {EOPNOTSUPP, 28},   {EPFNOSUPPORT, 29}, {EAFNOSUPPORT, 5},     {EADDRINUSE, 3},
    {EADDRNOTAVAIL, 4}, {ENETDOWN, 21},     {ENETUNREACH, 23},     {ENETRESET, 22},
    {ECONNABORTED, 8},  {ECONNRESET, 10},   {ENOBUFS, 24},         {EISCONN, 18},
    {ENOTCONN, 26},     {ESHUTDOWN, 32},    {EPIPE, 32},           {ETIMEDOUT, 34},
    {ECONNREFUSED, 9},  {EHOSTDOWN, 13},    {EHOSTUNREACH, 14},
};

T_Qor_UInt32 CodeOf(int error) {
  for (const T_ErrorRow& row : kErrorMap) {
    if (row.m_error == error) return row.m_code;
  }
  // An errno without a row ends here, and so does 0, the thread's value before its first failure.
  return e_Qor_SocketError_Other;
}

struct T_OptionRow {
  T_Qor_UInt32 m_code;
  int m_option;
};

// Codes of level 0. Both 0 and 17 select SO_DEBUG; a code without a row, such as 1 or 6, is
// refused by SystemOption.
const T_OptionRow kOptionMap[] = {
    {0, SO_DEBUG},     {17, SO_DEBUG},    {2, SO_REUSEADDR}, {3, SO_KEEPALIVE},
    {4, SO_DONTROUTE}, {5, SO_BROADCAST}, {7, SO_LINGER},    {8, SO_OOBINLINE},
    {9, SO_SNDBUF},    {10, SO_RCVBUF},   {15, SO_ERROR},
};

// The system's level and option for a code; -1 for one we do not know.
int SystemOption(T_Qor_UInt32 level, T_Qor_UInt32 option, int* piSystemLevel) {
  *piSystemLevel = level == kQorSocketLevelTcp ? IPPROTO_TCP : SOL_SOCKET;
  if (level == kQorSocketLevelTcp) return option == e_Qor_SocketOption_TcpNoDelay ? TCP_NODELAY : -1;
  // The system level is already written by now, so callers must test the returned option before
  // they use it.
  if (level != 0) return -1;
  for (const T_OptionRow& row : kOptionMap) {
    if (row.m_code == option) return row.m_option;
  }
  return -1;
}

bool IsStreamOrDatagram(T_Qor_Socket hSocket) {
  return hSocket->m_uiType == e_Qor_SocketType_Stream ||
         hSocket->m_uiType == e_Qor_SocketType_Datagram;
}

// The common failure exit of send, receive and their datagram forms:
// would-block is the normal state of a non-blocking socket and is not
// reported as an error.
T_Qor_Status TransferFailed(T_Qor_Socket hSocket, int error, T_Qor_UInt16 function) {
  // Saved before the would-block test, so a caller that gets the bare failure status can still ask
  // for the last error and see code 35.
  Qor_SocketSaveError(hSocket, error);
  if (Qor_SocketErrorIsWouldBlock(error)) return e_Qor_Status_UnknownFailure;
  // Qor_SocketSend and Qor_SocketSendParts both pass this function number, so both leave a trace
  // with the errno; the send-to forms do not.
  if (function == e_Qor_SocketFn_Send) {
    Qor_TraceMessageValue(e_Qor_Level_Error, kModule, __LINE__, function,
                          e_Qor_SocketMsg_SendFailed, error);
  }
  return QOR_FAIL(
      kModule, function,
      error == EAFNOSUPPORT ? e_Qor_Status_TransportFailure : e_Qor_Status_UnknownFailure);
}

// The result of one send or receive call as a status and a byte count.
T_Qor_Status Transferred(T_Qor_Socket hSocket, ssize_t result, T_Qor_UInt32* puiCount,
                         T_Qor_UInt16 function) {
  // errno is read here, so nothing that could change it may come between the system call and this
  // function. On failure the caller's count stays untouched.
  if (result < 0) return TransferFailed(hSocket, errno, function);
  *puiCount = static_cast<T_Qor_UInt32>(result);
  return e_Qor_Status_Success;
}

// Keeps the destination for the text and port, resolving only when they changed.
T_Qor_Status KeepDestination(T_Qor_Socket hSocket, const char* pText, T_Qor_UInt16 port) {
  // A kept port of -1 can never equal a 16-bit port, so -1 alone is enough to make this test miss,
  // whatever text is still stored.
  if (hSocket->m_sendToPort == port && std::strcmp(hSocket->m_sendToText, pText) == 0) {
    return e_Qor_Status_Success;
  }
  // Dropped before the resolver gets m_sendTo to fill: if it fails, the old text and port must not
  // match an address that may have been overwritten.
  hSocket->m_sendToPort = -1;
  T_Qor_Status status =
      Qor_SocketResolve(hSocket, pText, port, false, &hSocket->m_sendTo, &hSocket->m_sendToLength);
  // Counts attempts, failed ones included; a hit on the kept destination adds nothing.
  ++hSocket->m_uiResolutions;
  if (Qor_IsFailure(status)) return status;
  // A text too long to keep is resolved again next time.
  if (std::strlen(pText) < sizeof(hSocket->m_sendToText)) {
    // The length test above leaves room for the terminator. When the text is too long, m_sendTo is
    // still valid for the current send; just the port stays -1, so the next call misses.
    std::strcpy(hSocket->m_sendToText, pText);
    hSocket->m_sendToPort = port;
  }
  return e_Qor_Status_Success;
}

// Common body of both send-to forms. The callers have already refused null pointers; an empty text
// or a stream socket is refused here without touching the saved error.
T_Qor_Status SendToText(T_Qor_Socket hSocket, const char* pText, T_Qor_UInt16 port,
                        const void* pBytes, T_Qor_UInt32 length, T_Qor_Int32 flags,
                        T_Qor_UInt32* puiSent) {
  if (hSocket->m_uiType != e_Qor_SocketType_Datagram || pText[0] == '\0') {
    return QOR_FAIL(kModule, e_Qor_SocketFn_SendTo, e_Qor_Status_UnknownFailure);
  }
  T_Qor_Status status = KeepDestination(hSocket, pText, port);
  if (Qor_IsSuccess(status)) {
    // The flag keeps a broken connection an error return instead of a SIGPIPE, as in the plain
    // send.
    ssize_t sent =
        sendto(hSocket->m_descriptor, pBytes, length, flags | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&hSocket->m_sendTo), hSocket->m_sendToLength);
    status = Transferred(hSocket, sent, puiSent, e_Qor_SocketFn_SendTo);
    // Every failed send goes on to the check below, would-block included, so after a full send
    // buffer the next call resolves the text again.
    if (Qor_IsSuccess(status)) return status;
  } else {
    // The resolver's own status is kept and reported under the send-to function number.
    status = QOR_FAIL(kModule, e_Qor_SocketFn_SendTo, status);
  }
  // An unreachable source address is a passing state of the link; any other
  // failure may come from the kept destination, so resolve it anew next time.
  if (__atomic_load_n(&hSocket->m_lastError, __ATOMIC_RELAXED) != EADDRNOTAVAIL) hSocket->m_sendToPort = -1;
  return status;
}

// recvfrom into the buffer; the sender's address on success.
T_Qor_Status ReceiveDatagram(T_Qor_Socket hSocket, T_Qor_Int32 flags, T_Qor_UInt32 size,
                             void* pBuffer, T_Qor_UInt32* puiReceived, sockaddr_storage* pFrom,
                             socklen_t* pFromLength) {
  if (hSocket->m_uiType != e_Qor_SocketType_Datagram) {
    return QOR_FAIL(kModule, e_Qor_SocketFn_ReceiveFrom, e_Qor_Status_UnknownFailure);
  }
  *pFromLength = sizeof(*pFrom);
  // The length is in and out: the room in pFrom on entry, the size of the sender's address on
  // return. A datagram longer than size is cut, and its rest is lost.
  ssize_t received = recvfrom(hSocket->m_descriptor, pBuffer, size, flags,
                              reinterpret_cast<sockaddr*>(pFrom), pFromLength);
  if (received < 0) {
    // Unlike TransferFailed this raises no report for any errno, so an empty non-blocking socket
    // and a real fault look alike to the caller until it asks for the last error.
    Qor_SocketSaveError(hSocket, errno);
    return e_Qor_Status_UnknownFailure;
  }
  *puiReceived = static_cast<T_Qor_UInt32>(received);
  return e_Qor_Status_Success;
}

}  // namespace

// A connection's receive and send threads fail on the same socket at the
// same time; each reads its own error as the calling thread's, and the
// socket's copy is kept without a data race.
void Qor_SocketSaveError(T_Qor_Socket hSocket, int error) {
  // Relaxed order is enough because the number stands alone; no other data is published with it.
  // With a null socket just the thread's copy changes, which suits failures that belong to no
  // single socket, as in select.
  if (hSocket != nullptr) __atomic_store_n(&hSocket->m_lastError, error, __ATOMIC_RELAXED);
  t_lastError = error;
}

// These are the three errnos that kErrorMap gives code 35. EINPROGRESS is the answer of a
// non-blocking connect that is still under way.
bool Qor_SocketErrorIsWouldBlock(int error) {
  return error == EWOULDBLOCK || error == EAGAIN || error == EINPROGRESS;
}

// A null handle is valid and asks for the calling thread's last error, whichever socket it came
// from. Reading does not clear the value, and the transfer calls here do not reset it on success,
// so it means something only right after a failure.
T_Qor_Status Qor_SocketGetLastError(T_Qor_Socket hSocket, T_Qor_UInt32* puiCode) {
  if (puiCode == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_GetLastError, e_Qor_Status_NullPointer);
  *puiCode = CodeOf(hSocket != nullptr ? __atomic_load_n(&hSocket->m_lastError, __ATOMIC_RELAXED) : t_lastError);
  return e_Qor_Status_Success;
}

const char* Qor_SocketErrorReason(T_Qor_UInt32 code) {
  for (const T_ErrorRow& row : kErrorMap) {
    // The text is a constant of the C library, so the caller must not free it.
    if (row.m_code == code) return strerrordesc_np(row.m_error);
  }
  return "Unknown error";
}

// On a stream the system may take fewer bytes than asked; that is still a success, and the caller
// must compare the count with length and send the rest.
T_Qor_Status Qor_SocketSend(T_Qor_Socket hSocket, const void* pBytes, T_Qor_UInt32 length,
                            T_Qor_Int32 flags, T_Qor_UInt32* puiSent) {
  if (hSocket == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_Send, e_Qor_Status_InvalidHandle);
  if (pBytes == nullptr || puiSent == nullptr) {
    return QOR_CATCH(kModule, e_Qor_SocketFn_Send, e_Qor_Status_NullPointer);
  }
  if (!IsStreamOrDatagram(hSocket))
    return QOR_FAIL(kModule, e_Qor_SocketFn_Send, e_Qor_Status_UnknownFailure);
  // A peer that closed its end must answer an error, not end the process with SIGPIPE.
  ssize_t sent = send(hSocket->m_descriptor, pBytes, length, flags | MSG_NOSIGNAL);
  return Transferred(hSocket, sent, puiSent, e_Qor_SocketFn_Send);
}

// Gathers the parts into one system call, so on a datagram socket they leave as a single datagram
// and on a stream they follow each other without a copy into a joint buffer.
T_Qor_Status Qor_SocketSendParts(T_Qor_Socket hSocket, const T_Qor_SocketPart* pParts, T_Qor_UInt32 count,
                                 T_Qor_UInt32* puiSent) {
  if (hSocket == nullptr) return QOR_CATCH(kModule, e_Qor_SocketFn_Send, e_Qor_Status_InvalidHandle);
  // A null list is allowed with a count of 0; on a datagram socket that sends an empty datagram.
  if ((pParts == nullptr && count != 0) || puiSent == nullptr) {
    return QOR_CATCH(kModule, e_Qor_SocketFn_Send, e_Qor_Status_NullPointer);
  }
  // Must come before the loop below, because the array on the stack has exactly this many entries.
  if (count > kQorSocketMostParts) return QOR_FAIL(kModule, e_Qor_SocketFn_Send, e_Qor_Status_IllegalArgument);
  if (!IsStreamOrDatagram(hSocket)) return QOR_FAIL(kModule, e_Qor_SocketFn_Send, e_Qor_Status_UnknownFailure);
  iovec runs[kQorSocketMostParts];
  T_Qor_UInt64 total = 0;  // counted in 32 bits for the caller
  for (T_Qor_UInt32 i = 0; i < count; i++) {
    // An iovec has no const form; sendmsg only reads through the pointer.
    runs[i].iov_base = const_cast<void*>(pParts[i].pBytes);
    runs[i].iov_len = pParts[i].uiLength;
    total += pParts[i].uiLength;
  }
  // Two parts of 0x80000000 bytes add up to 0x100000000, which a 32-bit sum would wrap to 0. The
  // 64-bit total shows the excess, and nothing is sent.
  if (total > 0xFFFFFFFFu) return QOR_FAIL(kModule, e_Qor_SocketFn_Send, e_Qor_Status_IllegalArgument);
  // Zeroed, so no destination is named and the bytes go to the connected peer.
  msghdr message = {};
  message.msg_iov = runs;
  message.msg_iovlen = count;
  // As Qor_SocketSend: a peer that closed its end must answer an error, not end the process.
  const ssize_t sent = sendmsg(hSocket->m_descriptor, &message, MSG_NOSIGNAL);
  return Transferred(hSocket, sent, puiSent, e_Qor_SocketFn_Send);
}

T_Qor_Status Qor_SocketReceive(T_Qor_Socket hSocket, T_Qor_Int32 flags, T_Qor_UInt32 size,
                               void* pBuffer, T_Qor_UInt32* puiReceived) {
  if (hSocket == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_Receive, e_Qor_Status_InvalidHandle);
  if (pBuffer == nullptr || puiReceived == nullptr) {
    return QOR_CATCH(kModule, e_Qor_SocketFn_Receive, e_Qor_Status_NullPointer);
  }
  if (!IsStreamOrDatagram(hSocket)) {
    return QOR_FAIL(kModule, e_Qor_SocketFn_Receive, e_Qor_Status_UnknownFailure);
  }
  // On a stream, a result of 0 for a non-zero size means the peer has finished sending. It comes
  // back as success with a count of 0, so callers must test the count as well as the status.
  ssize_t received = recv(hSocket->m_descriptor, pBuffer, size, flags);
  return Transferred(hSocket, received, puiReceived, e_Qor_SocketFn_Receive);
}

T_Qor_Status Qor_SocketSendTo(T_Qor_Socket hSocket, T_Qor_HString hAddress, T_Qor_UInt16 port,
                              const void* pBytes, T_Qor_UInt32 length, T_Qor_Int32 flags,
                              T_Qor_UInt32* puiSent) {
  if (hSocket == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_SendTo, e_Qor_Status_InvalidHandle);
  // Needs to live only for this call: KeepDestination copies the text it keeps.
  std::string text;
  if (!Qor_SocketTextOf(hAddress, text) || pBytes == nullptr || puiSent == nullptr) {
    return QOR_CATCH(kModule, e_Qor_SocketFn_SendTo, e_Qor_Status_NullPointer);
  }
  return SendToText(hSocket, text.c_str(), port, pBytes, length, flags, puiSent);
}

T_Qor_Status Qor_SocketSendToAscii(T_Qor_Socket hSocket, const char* pAddress, T_Qor_UInt16 port,
                                   const void* pBytes, T_Qor_UInt32 length, T_Qor_Int32 flags,
                                   T_Qor_UInt32* puiSent) {
  if (hSocket == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_SendTo, e_Qor_Status_InvalidHandle);
  if (pAddress == nullptr || pBytes == nullptr || puiSent == nullptr) {
    return QOR_CATCH(kModule, e_Qor_SocketFn_SendTo, e_Qor_Status_NullPointer);
  }
  return SendToText(hSocket, pAddress, port, pBytes, length, flags, puiSent);
}

// Makes a new string for each datagram and neither uses nor updates the remembered sender of the
// 8-bit form.
T_Qor_Status Qor_SocketReceiveFrom(T_Qor_Socket hSocket, T_Qor_Int32 flags, T_Qor_UInt32 size,
                                   void* pBuffer, T_Qor_UInt32* puiReceived,
                                   T_Qor_HString* phSender, T_Qor_UInt16* puiSenderPort) {
  if (hSocket == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_ReceiveFrom, e_Qor_Status_InvalidHandle);
  if (pBuffer == nullptr || puiReceived == nullptr || phSender == nullptr ||
      puiSenderPort == nullptr) {
    return QOR_CATCH(kModule, e_Qor_SocketFn_ReceiveFrom, e_Qor_Status_NullPointer);
  }
  sockaddr_storage from{};
  socklen_t fromLength = 0;
  T_Qor_Status status =
      ReceiveDatagram(hSocket, flags, size, pBuffer, puiReceived, &from, &fromLength);
  if (Qor_IsFailure(status)) return status;
  // Zeroed, so the text is terminated even if the conversion writes nothing; its result is not
  // looked at.
  char text[kQorSocketAddressTextSize] = {};
  Qor_SocketNumericHost(reinterpret_cast<sockaddr*>(&from), fromLength, text, sizeof(text),
                        puiSenderPort);
  // The datagram has already left the queue, so when making the string fails, the buffer and count
  // are filled although the call reports a failure.
  return Qor_StringCreateFromAscii(text, phSender);
}

// pSender is input as well as output: it must hold kQorSocketAddressTextSize bytes, and either
// start with a zero byte or still carry the text of the previous call on this socket. When the
// sender is unchanged the text is left as it stands, so a different buffer with other content
// would keep that content.
T_Qor_Status Qor_SocketReceiveFromAscii(T_Qor_Socket hSocket, T_Qor_Int32 flags, T_Qor_UInt32 size,
                                        void* pBuffer, T_Qor_UInt32* puiReceived, char* pSender,
                                        T_Qor_UInt16* puiSenderPort) {
  if (hSocket == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_ReceiveFrom, e_Qor_Status_InvalidHandle);
  if (pBuffer == nullptr || puiReceived == nullptr || pSender == nullptr ||
      puiSenderPort == nullptr) {
    return QOR_CATCH(kModule, e_Qor_SocketFn_ReceiveFrom, e_Qor_Status_NullPointer);
  }
  sockaddr_storage from{};
  socklen_t fromLength = 0;
  T_Qor_Status status =
      ReceiveDatagram(hSocket, flags, size, pBuffer, puiReceived, &from, &fromLength);
  if (Qor_IsFailure(status)) return status;
  // Just a view of the same bytes; its fields count as an IPv4 address only once ss_family has
  // been tested.
  const sockaddr_in& from4 = reinterpret_cast<const sockaddr_in&>(from);
  // Datagrams mostly come from one peer: its text is made once.
  if (from.ss_family == AF_INET && pSender[0] != '\0' &&
      from4.sin_port == hSocket->m_receivedFrom.sin_port &&
      from4.sin_addr.s_addr == hSocket->m_receivedFrom.sin_addr.s_addr) {
    *puiSenderPort = hSocket->m_uiReceivedPort;
    return e_Qor_Status_Success;
  }
  // Only IPv4 senders are remembered, so an IPv6 sender is converted for each datagram.
  if (from.ss_family == AF_INET) hSocket->m_receivedFrom = from4;
  // Wipes the whole buffer, so no tail of a longer earlier address stays behind the new one.
  std::memset(pSender, 0, kQorSocketAddressTextSize);
  Qor_SocketNumericHost(reinterpret_cast<sockaddr*>(&from), fromLength, pSender,
                        kQorSocketAddressTextSize, &hSocket->m_uiReceivedPort);
  *puiSenderPort = hSocket->m_uiReceivedPort;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SocketSetOption(T_Qor_Socket hSocket, T_Qor_UInt32 level, T_Qor_UInt32 option,
                                 const void* pValue, T_Qor_UInt32 length) {
  if (hSocket == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_SetOption, e_Qor_Status_InvalidHandle);
  int systemLevel = 0;
  int systemOption = SystemOption(level, option, &systemLevel);
  // Refused before any system call, so the saved error still belongs to an earlier failure.
  if (systemOption < 0)
    return QOR_FAIL(kModule, e_Qor_SocketFn_SetOption, e_Qor_Status_UnknownFailure);
  if (setsockopt(hSocket->m_descriptor, systemLevel, systemOption, pValue, length) != 0) {
    Qor_SocketSaveError(hSocket, errno);
    return QOR_FAIL(kModule, e_Qor_SocketFn_SetOption, e_Qor_Status_UnknownFailure);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SocketGetOption(T_Qor_Socket hSocket, T_Qor_UInt32 level, T_Qor_UInt32 option,
                                 void* pValue, T_Qor_UInt32* puiLength) {
  if (hSocket == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_GetOption, e_Qor_Status_InvalidHandle);
  if (pValue == nullptr || puiLength == nullptr) {
    return QOR_CATCH(kModule, e_Qor_SocketFn_GetOption, e_Qor_Status_NullPointer);
  }
  int systemLevel = 0;
  int systemOption = SystemOption(level, option, &systemLevel);
  if (systemOption < 0)
    return QOR_FAIL(kModule, e_Qor_SocketFn_GetOption, e_Qor_Status_UnknownFailure);
  // On entry the room in pValue, on return the bytes written. The caller's length changes only on
  // success.
  socklen_t length = *puiLength;
  // For option code 15 the value is the system's own errno, not a number from kErrorMap, and
  // reading it clears the socket's pending error.
  if (getsockopt(hSocket->m_descriptor, systemLevel, systemOption, pValue, &length) != 0) {
    Qor_SocketSaveError(hSocket, errno);
    return QOR_FAIL(kModule, e_Qor_SocketFn_GetOption, e_Qor_Status_UnknownFailure);
  }
  *puiLength = length;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SocketIoctl(T_Qor_Socket hSocket, T_Qor_UInt32 command,
                             T_Qor_UInt32* puiArgument) {
  if (hSocket == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_Ioctl, e_Qor_Status_InvalidHandle);
  if (puiArgument == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_Ioctl, e_Qor_Status_NullPointer);
  // A command outside the three known ones is passed on unchanged as the system's request number.
  unsigned long request = command == e_Qor_SocketIoctl_BytesWaiting  ? FIONREAD
                          : command == e_Qor_SocketIoctl_NonBlocking ? FIONBIO
                          : command == e_Qor_SocketIoctl_AtMark      ? SIOCATMARK
                                                                     : command;
  // The system reads and writes an int through this pointer, so a passed-on request must be one
  // that works on a single int. For the non-blocking command, 0 switches the mode off and any
  // other value on.
  int argument = static_cast<int>(*puiArgument);
  if (ioctl(hSocket->m_descriptor, request, &argument) != 0) {
    Qor_SocketSaveError(hSocket, errno);
    return QOR_FAIL(kModule, e_Qor_SocketFn_Ioctl, e_Qor_Status_UnknownFailure);
  }
  *puiArgument = static_cast<T_Qor_UInt32>(argument);
  return e_Qor_Status_Success;
}

// ---- Socket sets and select ----

void Qor_SocketSetClear(T_Qor_SocketSet* pSet) {
  // Descriptors past the count are ignored, so resetting it is enough. A new set needs this, or
  // zeroing, before its first add, which reads the count.
  if (pSet != nullptr) pSet->m_uiCount = 0;
}

namespace {

// Answers kQorSocketSetSize for "not found", which no real index can be. The count is capped so
// that a set with too large a count is not read past its array.
T_Qor_UInt32 IndexIn(const T_Qor_SocketSet* pSet, T_Qor_Int32 descriptor) {
  T_Qor_UInt32 count = pSet->m_uiCount < kQorSocketSetSize ? pSet->m_uiCount : kQorSocketSetSize;
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    if (pSet->m_descriptors[i] == descriptor) return i;
  }
  return kQorSocketSetSize;
}

}  // namespace

void Qor_SocketSetAdd(T_Qor_Socket hSocket, T_Qor_SocketSet* pSet) {
  // A full set drops the socket without a report; Qor_SocketSetIsMember tells whether it got in.
  if (hSocket == nullptr || pSet == nullptr || pSet->m_uiCount >= kQorSocketSetSize) return;
  if (IndexIn(pSet, hSocket->m_descriptor) < kQorSocketSetSize) return;
  pSet->m_descriptors[pSet->m_uiCount++] = hSocket->m_descriptor;
}

void Qor_SocketSetRemove(T_Qor_Socket hSocket, T_Qor_SocketSet* pSet) {
  if (hSocket == nullptr || pSet == nullptr) return;
  T_Qor_UInt32 index = IndexIn(pSet, hSocket->m_descriptor);
  if (index >= kQorSocketSetSize) return;
  // Closes the gap and keeps the order. With 5 descriptors and index 1, the 3 behind it move down
  // one place; the ranges overlap, hence memmove.
  std::memmove(&pSet->m_descriptors[index], &pSet->m_descriptors[index + 1],
               (pSet->m_uiCount - index - 1) * sizeof(pSet->m_descriptors[0]));
  --pSet->m_uiCount;
}

// After Qor_SocketSelect this tells whether the socket was ready, since the sets then hold just
// the ready descriptors.
T_Qor_Bool Qor_SocketSetIsMember(T_Qor_Socket hSocket, const T_Qor_SocketSet* pSet) {
  if (hSocket == nullptr || pSet == nullptr) return 0;
  return IndexIn(pSet, hSocket->m_descriptor) < kQorSocketSetSize ? 1 : 0;
}

namespace {

// The poll entries of one select: one per descriptor, with the events of every set that names it.
class PollList {
 public:
  void Add(const T_Qor_SocketSet* pSet, short events) {
    if (pSet == nullptr) return;
    T_Qor_UInt32 count = pSet->m_uiCount < kQorSocketSetSize ? pSet->m_uiCount : kQorSocketSetSize;
    // A descriptor in both the read and the write set ends up as one entry that asks for POLLIN
    // and POLLOUT together.
    for (T_Qor_UInt32 i = 0; i < count; ++i) Entry(pSet->m_descriptors[i]).events |= events;
  }
  // Not repeated after a signal: EINTR comes back as -1 and makes the select fail with that error.
  int Wait(int timeoutMs) { return poll(m_entries, m_uiCount, timeoutMs); }
  // Leaves in the set the descriptors ready for its events; answers how many.
  T_Qor_UInt32 Keep(T_Qor_SocketSet* pSet, short events) {
    if (pSet == nullptr) return 0;
    T_Qor_UInt32 kept = 0;
    T_Qor_UInt32 count = pSet->m_uiCount < kQorSocketSetSize ? pSet->m_uiCount : kQorSocketSetSize;
    for (T_Qor_UInt32 i = 0; i < count; ++i) {
      // Finds the entry that Add made for the same set, so the sets must not change between Add
      // and Keep. Ready descriptors move to the front: 5, 7, 9 with 7 and 9 ready becomes 7, 9
      // with a count of 2. The write place never passes the read place.
      if ((Entry(pSet->m_descriptors[i]).revents & events) != 0) {
        pSet->m_descriptors[kept++] = pSet->m_descriptors[i];
      }
    }
    pSet->m_uiCount = kept;
    return kept;
  }

 private:
  pollfd& Entry(int descriptor) {
    for (T_Qor_UInt32 i = 0; i < m_uiCount; ++i) {
      if (m_entries[i].fd == descriptor) return m_entries[i];
    }
    // Needs no bounds test: three full sets without a common descriptor fill the array exactly.
    m_entries[m_uiCount] = pollfd{descriptor, 0, 0};
    return m_entries[m_uiCount++];
  }
  pollfd m_entries[3 * kQorSocketSetSize] = {};
  T_Qor_UInt32 m_uiCount = 0;
};

// A socket with an error or a hang-up is ready for reading and writing, as select reports it.
constexpr short kReadReady = POLLIN | POLLERR | POLLHUP;
constexpr short kWriteReady = POLLOUT | POLLERR | POLLHUP;
// Errors and hang-ups are left out, so a failed socket shows up in the read and write sets but not
// here for that reason.
constexpr short kExceptReady = POLLPRI;

}  // namespace

int Qor_SocketSelectTimeoutMs(T_Qor_UInt32 timeout) {
  if (timeout == 0) return -1;
  // For 2 s and 500 ms the word is 2 * 1024 + 500 = 2548; 2548 >> 10 gives 2, the low ten bits
  // give 500, and the result is 2500. The largest word gives 4194304023 ms, more than an int
  // holds, so it is capped.
  T_Qor_UInt64 milliseconds = static_cast<T_Qor_UInt64>(timeout >> 10) * 1000 + (timeout & 0x3FF);
  return milliseconds > INT32_MAX ? INT32_MAX
                                  : static_cast<int>(milliseconds);  // poll takes an int
}

// The sets are input and output, so a caller that loops must fill them again before each call. A
// time-out is a success with 0 ready and all given sets emptied. A socket ready in two sets counts
// twice.
T_Qor_Status Qor_SocketSelect(T_Qor_UInt32 count, T_Qor_UInt32 timeout, T_Qor_SocketSet* pRead,
                              T_Qor_SocketSet* pWrite, T_Qor_SocketSet* pExcept,
                              T_Qor_UInt32* puiReady) {
  if (puiReady == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_Select, e_Qor_Status_NullPointer);
  (void)count;  // each set carries its own count, at most 64
  PollList list;
  list.Add(pRead, POLLIN);
  list.Add(pWrite, POLLOUT);
  list.Add(pExcept, POLLPRI);
  if (list.Wait(Qor_SocketSelectTimeoutMs(timeout)) < 0) {
    // The failure belongs to no single socket, so it is read back with a null handle on this same
    // thread.
    Qor_SocketSaveError(nullptr, errno);
    return QOR_FAIL(kModule, e_Qor_SocketFn_Select, e_Qor_Status_UnknownFailure);
  }
  *puiReady = list.Keep(pRead, kReadReady) + list.Keep(pWrite, kWriteReady) +
              list.Keep(pExcept, kExceptReady);
  return e_Qor_Status_Success;
}
