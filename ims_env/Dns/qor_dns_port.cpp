// The resolver's door to the system: its sockets are the socket
// component's, and its server list comes from the component's DNS servers.
#include <netinet/in.h>
#include <sys/uio.h>

#include <cerrno>
#include <string>
#include <vector>

#include "qor_dns_private.h"

namespace {

// Lets c-ares do its network work through the socket component: a table of callbacks opens,
// connects, reads, writes and closes component sockets, and a helper turns the component's server
// vector into the list c-ares reads. The component travels as the callbacks' user data. AresSocket
// hands out a plain descriptor, and the later callbacks find the handle again from it, so no table
// of open sockets is kept here.
constexpr T_Qor_UInt32 kResolverProtocol = 2;  // the protocol code of resolver sockets; stored only

T_Qor_SocketComponent ComponentOf(void* pData) { return static_cast<T_Qor_SocketComponent>(pData); }

// The status of the search is dropped: the handle starts as null, and callers take null as a
// descriptor the component does not know.
T_Qor_Socket SocketOf(ares_socket_t descriptor, void* pData) {
  T_Qor_Socket hSocket = nullptr;
  Qor_SocketsFindById(ComponentOf(pData), descriptor, &hSocket);
  return hSocket;
}

// The resolver tells would-block from real failures by errno alone.
int FailWithErrno(T_Qor_Socket hSocket) {
  // Preset so that errno becomes EIO if the component reports no code of its own.
  T_Qor_UInt32 code = e_Qor_SocketError_Other;
  Qor_SocketGetLastError(hSocket, &code);
  errno = code == e_Qor_SocketError_WouldBlock    ? EAGAIN
          : code == e_Qor_SocketError_ConnRefused ? ECONNREFUSED
                                                  : EIO;
  return -1;
}

ares_socket_t AresSocket(int family, int type, int /*protocol*/, void* pData) {
  T_Qor_Socket hSocket = nullptr;
  T_Qor_UInt32 nonBlocking = 1;
  // Two-way choices: a family other than AF_INET is opened as IPv6, and a type other than
  // SOCK_STREAM as datagram.
  if (Qor_IsFailure(Qor_SocketCreate(
          ComponentOf(pData), family == AF_INET ? e_Qor_SocketFamily_Ipv4 : e_Qor_SocketFamily_Ipv6,
          type == SOCK_STREAM ? e_Qor_SocketType_Stream : e_Qor_SocketType_Datagram,
          kResolverProtocol, &hSocket))) {
    FailWithErrno(nullptr);
    return ARES_SOCKET_BAD;
  }
  // The resolver configures nothing on sockets it did not open itself.
  if (Qor_IsFailure(Qor_SocketIoctl(hSocket, e_Qor_SocketIoctl_NonBlocking, &nonBlocking))) {
    // The resolver never learns of this socket, so nobody else would close it. errno is set after
    // the close, which might change it.
    Qor_SocketClose(ComponentOf(pData), hSocket);
    errno = EIO;
    return ARES_SOCKET_BAD;
  }
  return Qor_SocketGetDescriptor(hSocket);
}

int AresClose(ares_socket_t descriptor, void* pData) {
  T_Qor_Socket hSocket = SocketOf(descriptor, pData);
  if (hSocket == nullptr) return -1;
  return Qor_IsSuccess(Qor_SocketClose(ComponentOf(pData), hSocket)) ? 0 : -1;
}

int AresConnect(ares_socket_t descriptor, const sockaddr* pAddress, ares_socklen_t /*length*/,
                void* pData) {
  T_Qor_Socket hSocket = SocketOf(descriptor, pData);
  if (hSocket == nullptr) {
    errno = EBADF;
    return -1;
  }
  T_Qor_HString hText = nullptr;
  T_Qor_UInt16 port = 0;
  // The component connects to an address given as text, so the binary one is converted first. Each
  // step runs only if the one before succeeded; the string is destroyed on both outcomes.
  T_Qor_Status status = Qor_StringCreateNullString(&hText);
  if (pAddress->sa_family == AF_INET) {
    const sockaddr_in* p4 = reinterpret_cast<const sockaddr_in*>(pAddress);
    port = ntohs(p4->sin_port);
    if (Qor_IsSuccess(status)) {
      status = Qor_SocketAddressToText(
          e_Qor_SocketFamily_Ipv4, reinterpret_cast<const T_Qor_UInt8*>(&p4->sin_addr), 0, hText);
    }
  } else {
    const sockaddr_in6* p6 = reinterpret_cast<const sockaddr_in6*>(pAddress);
    port = ntohs(p6->sin6_port);
    if (Qor_IsSuccess(status)) {
      status = Qor_SocketAddressToText(
          e_Qor_SocketFamily_Ipv6, reinterpret_cast<const T_Qor_UInt8*>(&p6->sin6_addr), 0, hText);
    }
  }
  if (Qor_IsSuccess(status)) status = Qor_SocketConnect(hSocket, hText, port);
  Qor_StringDestroy(&hText);
  // A would-block code gives EAGAIN, which c-ares takes as a connect still under way, not as a
  // failed server.
  return Qor_IsSuccess(status) ? 0 : FailWithErrno(hSocket);
}

// The sender of a datagram as an address structure, which the resolver
// compares with the server it asked.
bool SenderAddress(const char* pText, T_Qor_UInt16 port, sockaddr* pFrom, ares_socklen_t* pLength) {
  T_Qor_UInt32 family = e_Qor_SocketFamily_None;
  Qor_SocketGetFamilyOfAscii(pText, &family);
  // Goes in as the room at pFrom and comes back as the size used. The caller's length is written
  // only on success.
  T_Qor_UInt32 length = *pLength;
  if (family == e_Qor_SocketFamily_None ||
      Qor_IsFailure(Qor_SocketTextToAddress(family, pText, pFrom, &length))) {
    return false;
  }
  if (family == e_Qor_SocketFamily_Ipv4) {
    reinterpret_cast<sockaddr_in*>(pFrom)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(pFrom)->sin6_port = htons(port);
  }
  *pLength = length;
  return true;
}

ares_ssize_t AresRecvFrom(ares_socket_t descriptor, void* pBuffer, size_t size, int flags,
                          sockaddr* pFrom, ares_socklen_t* pFromLength, void* pData) {
  T_Qor_Socket hSocket = SocketOf(descriptor, pData);
  if (hSocket == nullptr) {
    errno = EBADF;
    return -1;
  }
  T_Qor_UInt32 received = 0;
  // The component counts in 32 bits; a larger buffer is merely offered in part.
  T_Qor_UInt32 capacity = size > UINT32_MAX ? UINT32_MAX : static_cast<T_Qor_UInt32>(size);
  if (pFrom == nullptr || pFromLength == nullptr) {
    if (Qor_IsFailure(Qor_SocketReceive(hSocket, flags, capacity, pBuffer, &received))) {
      return FailWithErrno(hSocket);
    }
    return static_cast<ares_ssize_t>(received);
  }
  char sender[kQorSocketAddressTextSize] = {};
  T_Qor_UInt16 port = 0;
  if (Qor_IsFailure(Qor_SocketReceiveFromAscii(hSocket, flags, capacity, pBuffer, &received, sender,
                                               &port))) {
    return FailWithErrno(hSocket);
  }
  // The bytes are delivered even when the sender cannot be expressed; length 0 then marks the
  // address as absent.
  if (!SenderAddress(sender, port, pFrom, pFromLength)) *pFromLength = 0;
  return static_cast<ares_ssize_t>(received);
}

ares_ssize_t AresSendV(ares_socket_t descriptor, const iovec* pVector, int count, void* pData) {
  T_Qor_Socket hSocket = SocketOf(descriptor, pData);
  if (hSocket == nullptr) {
    errno = EBADF;
    return -1;
  }
  // The pieces are joined so that a datagram leaves in one send: pieces of 2 and 30 bytes go out
  // as 32, where a send for each would make two datagrams.
  std::vector<T_Qor_UInt8> bytes;
  for (int i = 0; i < count; ++i) {
    const T_Qor_UInt8* pBase = static_cast<const T_Qor_UInt8*>(pVector[i].iov_base);
    bytes.insert(bytes.end(), pBase, pBase + pVector[i].iov_len);
  }
  T_Qor_UInt32 sent = 0;
  if (Qor_IsFailure(Qor_SocketSend(hSocket, bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()),
                                   0, &sent))) {
    return FailWithErrno(hSocket);
  }
  return static_cast<ares_ssize_t>(sent);
}

const ares_socket_functions kSocketFunctions = {AresSocket, AresClose, AresConnect, AresRecvFrom,
                                                AresSendV};

}  // namespace

const ares_socket_functions* Qor_AresSocketFunctions() { return &kSocketFunctions; }

std::string Qor_DnsServersText(T_Qor_Vector* phServers) {
  std::string list;
  T_Qor_UInt32 count = 0;
  if (phServers != nullptr && *phServers != nullptr) Qor_VectorGetSize(*phServers, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(*phServers, i, &item);
    T_Qor_HString hText = static_cast<T_Qor_HString>(item);
    T_Qor_UInt32 size = 0;
    Qor_StringGetAsciiSize(hText, &size);
    // Skipped because size - 1 below would wrap around.
    if (size == 0) continue;
    std::string text(size, '\0');
    Qor_StringConvertStringToAsciiQuiet(hText, &text[0]);
    // The size includes the terminating zero: "a:53" reports 5, is converted into 5 bytes and cut
    // back to 4. Joined after "b" it gives "b,a:53".
    text.resize(size - 1);
    list += (list.empty() ? "" : ",") + text;
  }
  Qor_SocketsFreeTexts(phServers);
  return list;
}
