// The socket component and the lifecycle of its sockets: creation, the
// list of open sockets, connect, bind, listen, accept and close.
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>

#include "qor_memory.h"
#include "qor_socket_private.h"

namespace {

// Passed to the reports and traces below, so that they name the socket component as their source.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_Socket;

// Holds the address of a handle variable, not the handle, so Qor_SocketsGetInstance reads whatever
// that variable contains at the time of the call. Null means that no slot is registered.
std::atomic<const T_Qor_SocketComponent*> g_instanceSlot{nullptr};

// Answers -1 for a family it does not know, which CreateSocket tests for before it asks the
// system.
int SystemFamily(T_Qor_UInt32 family) {
  switch (family) {
    case e_Qor_SocketFamily_Ipv4: return AF_INET;
    case e_Qor_SocketFamily_Ipv6: return AF_INET6;
    default: return -1;
  }
}

// Used for creating sockets and again in Qor_SocketResolve for the address hints, so both agree on
// the type. -1 marks an unknown type.
int SystemType(T_Qor_UInt32 type) {
  switch (type) {
    case e_Qor_SocketType_Stream: return SOCK_STREAM;
    case e_Qor_SocketType_Datagram: return SOCK_DGRAM;
    case e_Qor_SocketType_Raw: return SOCK_RAW;
    default: return -1;
  }
}

// Makes a record around an open descriptor. On failure the descriptor still belongs to the caller,
// who must close it.
T_Qor_Status NewRecord(int descriptor, T_Qor_Socket* phSocket) {
  T_Qor_Socket hSocket = nullptr;
  if (Qor_IsFailure(
          Qor_AllocAndFill(sizeof(T_Qor_SocketRecord), 0, reinterpret_cast<void**>(&hSocket)))) {
    return e_Qor_Status_InsufficientMemory;
  }
  hSocket->m_descriptor = descriptor;
  // Zero filling suits the other fields, for instance not connected and no address, but this one
  // has to start at -1.
  hSocket->m_sendToPort = -1;
  *phSocket = hSocket;
  return e_Qor_Status_Success;
}

// On failure the socket is not in the list and the caller still owns it; both callers then close
// and free it.
T_Qor_Status AddToList(T_Qor_SocketComponent hComponent, T_Qor_Socket hSocket) {
  Qor_MutexGuard guard(hComponent->m_hLock);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  return Qor_VectorAddItem(hComponent->m_hSockets, hSocket);
}

// The first socket of the list that matches, removed from it when asked; null when none.
template <typename F>
T_Qor_Socket FindInList(T_Qor_SocketComponent hComponent, F matches, bool bRemove) {
  // The guard spans search and removal, so the index found still names the same socket when it is
  // removed.
  Qor_MutexGuard guard(hComponent->m_hLock);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hComponent->m_hSockets, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hComponent->m_hSockets, i, &item);
    T_Qor_Socket hSocket = static_cast<T_Qor_Socket>(item);
    if (!matches(hSocket)) continue;
    // A socket that could not be removed is answered as not found, so the caller does not free a
    // record the list still refers to.
    if (bRemove && Qor_IsFailure(Qor_VectorRemoveItemAt(hComponent->m_hSockets, i))) return nullptr;
    return hSocket;
  }
  return nullptr;
}

// Removes the record from the list; false when it was not there.
bool TakeFromList(T_Qor_SocketComponent hComponent, T_Qor_Socket hSocket) {
  // Compares handles only. True means the record has left the list and now belongs to the caller,
  // who has to free it.
  return FindInList(
             hComponent, [hSocket](T_Qor_Socket h) { return h == hSocket; }, true) != nullptr;
}

// Closes the descriptor and frees the record.
bool CloseAndFree(T_Qor_Socket hSocket) {
  // The record is freed whether or not close succeeds, so the socket must not be used after either
  // answer. The error is saved first, while the record still exists.
  bool closed = close(hSocket->m_descriptor) == 0;
  if (!closed) Qor_SocketSaveError(hSocket, errno);
  Qor_Free(&hSocket);
  return closed;
}

// Builds up in steps: descriptor, record, list entry. Each failure undoes the steps before it, and
// the output is set only at the end. The function number lets the reports name the public call
// that was made.
T_Qor_Status CreateSocket(T_Qor_SocketComponent hComponent, T_Qor_UInt32 family, T_Qor_UInt32 type,
                          T_Qor_UInt32 protocol, T_Qor_Socket* phSocket, T_Qor_UInt16 function) {
  if (hComponent == nullptr) return QOR_CATCH(kModule, function, e_Qor_Status_InvalidHandle);
  if (phSocket == nullptr) return QOR_CATCH(kModule, function, e_Qor_Status_NullPointer);
  int systemFamily = SystemFamily(family);
  int systemType = SystemType(type);
  if (systemFamily < 0 || systemType < 0) {
    // Nothing was asked of the system, so a matching errno value is supplied here, without a
    // socket as none exists yet. When family and type are both unknown, the family error is the
    // one saved.
    Qor_SocketSaveError(nullptr, systemFamily < 0 ? EAFNOSUPPORT : ESOCKTNOSUPPORT);
    return QOR_FAIL(kModule, function, e_Qor_Status_UnknownFailure);
  }
  // SOCK_CLOEXEC keeps the descriptor from passing into programs started with exec. Protocol 0
  // selects the default of the type, such as TCP for an IPv4 stream; the caller's protocol is only
  // noted in the record.
  int descriptor = socket(systemFamily, systemType | SOCK_CLOEXEC, 0);
  if (descriptor < 0) {
    Qor_SocketSaveError(nullptr, errno);
    return QOR_FAIL(kModule, function, e_Qor_Status_UnknownFailure);
  }
  T_Qor_Socket hSocket = nullptr;
  if (Qor_IsFailure(NewRecord(descriptor, &hSocket))) {
    // There is no record yet that could own the descriptor, so it is closed directly.
    close(descriptor);
    return QOR_FAIL(kModule, function, e_Qor_Status_InsufficientMemory);
  }
  // Filled in before the socket enters the list, because from then on Qor_SocketsFindById can hand
  // it to others.
  hSocket->m_uiFamily = family;
  hSocket->m_uiType = type;
  hSocket->m_uiProtocol = protocol;
  T_Qor_Status status = AddToList(hComponent, hSocket);
  if (Qor_IsFailure(status)) {
    CloseAndFree(hSocket);
    return QOR_FAIL(kModule, function, status);
  }
  *phSocket = hSocket;
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_SocketsCreate(T_Qor_SocketComponent* phComponent) {
  if (phComponent == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_Create, e_Qor_Status_NullPointer);
  T_Qor_SocketComponent hComponent = nullptr;
  T_Qor_Status status = Qor_AllocAndFill(sizeof(T_Qor_SocketComponentRecord), 0,
                                         reinterpret_cast<void**>(&hComponent));
  // Each step runs only if the one before it succeeded, so hComponent is not null when its members
  // are used.
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&hComponent->m_hSockets);
  if (Qor_IsSuccess(status)) status = Qor_MutexCreate(&hComponent->m_hLock);
  if (Qor_IsFailure(status)) {
    // The mutex comes last, so when a step has failed there is none to destroy, and only the list
    // and the record are undone.
    if (hComponent != nullptr) Qor_VectorDestroy(&hComponent->m_hSockets);
    Qor_Free(&hComponent);
    return QOR_FAIL(kModule, e_Qor_SocketFn_Create, status);
  }
  Qor_TraceText(e_Qor_Level_Object, kModule, __LINE__, e_Qor_SocketFn_Create, "Sockets created");
  *phComponent = hComponent;
  return e_Qor_Status_Success;
}

// The variable pointed to must live as long as it is registered. Passing null unregisters it,
// after which Qor_SocketsGetInstance answers not initialised.
void Qor_SocketsUseSlot(const T_Qor_SocketComponent* phComponent) {
  g_instanceSlot.store(phComponent);
}

// Success only says that a slot is registered; the handle in it may still be null, so callers have
// to check both. The output pointer itself must not be null.
T_Qor_Status Qor_SocketsGetInstance(T_Qor_SocketComponent* phComponent) {
  const T_Qor_SocketComponent* slot = g_instanceSlot.load();
  *phComponent = slot == nullptr ? nullptr : *slot;
  return slot == nullptr ? e_Qor_Status_NotInitialized : e_Qor_Status_Success;
}

// Closes and frees every socket still listed, so handles obtained earlier are dead afterwards. The
// list is emptied without taking the lock, so no other thread may be using the component by then.
T_Qor_Status Qor_SocketsDestroy(T_Qor_SocketComponent* phComponent) {
  if (phComponent == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_Destroy, e_Qor_Status_NullPointer);
  T_Qor_SocketComponent hComponent = *phComponent;
  if (hComponent == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_Destroy, e_Qor_Status_InvalidHandle);
  // Sockets still open at shut-down would otherwise keep their descriptors for
  // the rest of the process.
  T_Qor_VectorItem item = nullptr;
  // Works from the end until the list has no last item. Each entry is removed before its record is
  // freed, so the list does not refer to freed memory.
  while (Qor_IsSuccess(Qor_VectorGetLastItem(hComponent->m_hSockets, &item))) {
    Qor_VectorRemoveLast(hComponent->m_hSockets);
    CloseAndFree(static_cast<T_Qor_Socket>(item));
  }
  Qor_VectorDestroy(&hComponent->m_hSockets);
  Qor_MutexDestroy(&hComponent->m_hLock);
  Qor_Free(phComponent);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SocketCreate(T_Qor_SocketComponent hComponent, T_Qor_UInt32 family,
                              T_Qor_UInt32 type, T_Qor_UInt32 protocol, T_Qor_Socket* phSocket) {
  return CreateSocket(hComponent, family, type, protocol, phSocket, e_Qor_SocketFn_SocketCreate);
}

// A failure is reported twice: by CreateSocket under the plain creation function, then here under
// this one. The status and the socket are the same as from Qor_SocketCreate.
T_Qor_Status Qor_SocketCreateAndReport(T_Qor_SocketComponent hComponent, T_Qor_UInt32 family,
                                       T_Qor_UInt32 type, T_Qor_UInt32 protocol,
                                       T_Qor_Socket* phSocket) {
  T_Qor_Status status =
      CreateSocket(hComponent, family, type, protocol, phSocket, e_Qor_SocketFn_SocketCreate);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, e_Qor_SocketFn_CreateAndReport, status);
  return status;
}

// Takes the socket out of the list before closing it, so a search by descriptor can no longer find
// one that is about to be freed.
T_Qor_Status Qor_SocketClose(T_Qor_SocketComponent hComponent, T_Qor_Socket hSocket) {
  if (hComponent == nullptr || hSocket == nullptr) {
    return QOR_CATCH(kModule, e_Qor_SocketFn_Close, e_Qor_Status_InvalidHandle);
  }
  if (!TakeFromList(hComponent, hSocket)) {
    // Not ours: close the descriptor but leave the record to its owner.
    close(hSocket->m_descriptor);
    // Answers a failure for a socket that is not in this component's list, whatever the close
    // itself gave.
    return QOR_FAIL(kModule, e_Qor_SocketFn_Close, e_Qor_Status_UnknownFailure);
  }
  // The record is gone even when this reports a failure, so the call must not be repeated with the
  // same handle.
  if (!CloseAndFree(hSocket))
    return QOR_FAIL(kModule, e_Qor_SocketFn_Close, e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}

// Makes a new listed socket for the connection and leaves the listening one open. The outputs are
// written only after the socket is in the list, so a failed call leaves them as they were.
T_Qor_Status Qor_SocketAccept(T_Qor_SocketComponent hComponent, T_Qor_Socket hListening,
                              T_Qor_HString hPeerAddress, T_Qor_UInt16* puiPeerPort,
                              T_Qor_Socket* phSocket) {
  if (hComponent == nullptr || hListening == nullptr) {
    return QOR_CATCH(kModule, e_Qor_SocketFn_Accept, e_Qor_Status_InvalidHandle);
  }
  if (phSocket == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_Accept, e_Qor_Status_NullPointer);
  // Large enough for an IPv4 or an IPv6 address. The length goes in as the room available and
  // comes back as the size of the peer's address.
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  int descriptor =
      accept4(hListening->m_descriptor, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (descriptor < 0) {
    Qor_SocketSaveError(hListening, errno);
    // No waiting connection is an ordinary result on a non-blocking socket, so it is returned
    // without a report. The status equals that of a real failure; the saved error tells them
    // apart.
    if (Qor_SocketErrorIsWouldBlock(errno)) return e_Qor_Status_UnknownFailure;
    return QOR_FAIL(kModule, e_Qor_SocketFn_Accept, e_Qor_Status_UnknownFailure);
  }
  T_Qor_Socket hSocket = nullptr;
  if (Qor_IsFailure(NewRecord(descriptor, &hSocket))) {
    close(descriptor);
    return QOR_FAIL(kModule, e_Qor_SocketFn_Accept, e_Qor_Status_InsufficientMemory);
  }
  // An accepted socket is connected from the start. Family, type and protocol come from the
  // listening socket, since the record is otherwise zero and Qor_SocketResolve compares the family
  // later.
  hSocket->m_bConnected = 1;
  hSocket->m_bExtra = hListening->m_bExtra;
  hSocket->m_uiFamily = hListening->m_uiFamily;
  hSocket->m_uiType = hListening->m_uiType;
  hSocket->m_uiProtocol = hListening->m_uiProtocol;
  hSocket->m_address = peer;
  hSocket->m_addressLength = length;
  T_Qor_Status status = AddToList(hComponent, hSocket);
  if (Qor_IsFailure(status)) {
    CloseAndFree(hSocket);
    return QOR_FAIL(kModule, e_Qor_SocketFn_Accept, status);
  }
  // The port is delivered only together with the address: with a null hPeerAddress, puiPeerPort is
  // left untouched.
  if (hPeerAddress != nullptr) {
    char text[kQorSocketAddressTextSize] = {};
    T_Qor_UInt16 port = 0;
    Qor_SocketNumericHost(reinterpret_cast<sockaddr*>(&peer), length, text, sizeof(text), &port);
    Qor_StringAssignAscii(hPeerAddress, text);
    if (puiPeerPort != nullptr) *puiPeerPort = port;
  }
  *phSocket = hSocket;
  return e_Qor_Status_Success;
}

// The 8-bit backlog limits the request to 255 waiting connections. The socket has to be bound
// beforehand if it is to listen on a chosen port.
T_Qor_Status Qor_SocketListen(T_Qor_Socket hSocket, T_Qor_UInt8 backlog) {
  if (hSocket == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_Listen, e_Qor_Status_InvalidHandle);
  if (listen(hSocket->m_descriptor, backlog) != 0) {
    Qor_SocketSaveError(hSocket, errno);
    return QOR_FAIL(kModule, e_Qor_SocketFn_Listen, e_Qor_Status_UnknownFailure);
  }
  return e_Qor_Status_Success;
}

// Turns a numeric address and a port into a system address for this socket. It reports nothing
// itself; callers do that with the status returned. The outputs are written only on success, and
// hSocket must not be null.
T_Qor_Status Qor_SocketResolve(T_Qor_Socket hSocket, const char* pText, T_Qor_UInt16 port,
                               bool bPassive, sockaddr_storage* pAddress, socklen_t* pLength) {
  T_Qor_UInt32 family = e_Qor_SocketFamily_None;
  Qor_SocketGetFamilyOfAscii(pText, &family);
  // An IPv6 text on an IPv4 socket, for example, stops here with a transport failure before the
  // system is asked.
  if (family != hSocket->m_uiFamily) return e_Qor_Status_TransportFailure;
  // The longest port, "65535", needs six characters with its terminator.
  char portText[8];
  std::snprintf(portText, sizeof(portText), "%u", static_cast<unsigned>(port));
  addrinfo hints{};
  hints.ai_family = family == e_Qor_SocketFamily_Ipv4 ? AF_INET : AF_INET6;
  hints.ai_socktype = SystemType(hSocket->m_uiType);
  // Derived from the type, not from the protocol noted in the record. Naming type and protocol
  // keeps getaddrinfo from listing the same address once per socket type.
  hints.ai_protocol = hSocket->m_uiType == e_Qor_SocketType_Stream     ? IPPROTO_TCP
                      : hSocket->m_uiType == e_Qor_SocketType_Datagram ? IPPROTO_UDP
                                                                       : 0;
  // The numeric flags rule out any name lookup, so the call does not wait for a name server and a
  // host name is refused.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | (bPassive ? AI_PASSIVE : 0);
  addrinfo* pResult = nullptr;
  if (getaddrinfo(pText, portText, &hints, &pResult) != 0 || pResult == nullptr) {
    return e_Qor_Status_UnknownFailure;
  }
  // Copied before freeaddrinfo, which releases the memory ai_addr points to.
  std::memcpy(pAddress, pResult->ai_addr, pResult->ai_addrlen);
  *pLength = pResult->ai_addrlen;
  freeaddrinfo(pResult);
  return e_Qor_Status_Success;
}

namespace {

// Resolution and the connect or bind call that follows it.
T_Qor_Status ConnectOrBind(T_Qor_Socket hSocket, T_Qor_HString hAddress, T_Qor_UInt16 port,
                           bool bBind) {
  // Chosen first, so that every report below names the public call, bind or connect.
  T_Qor_UInt16 function = bBind ? e_Qor_SocketFn_Bind : e_Qor_SocketFn_Connect;
  if (hSocket == nullptr) return QOR_CATCH(kModule, function, e_Qor_Status_InvalidHandle);
  std::string text;
  if (!Qor_SocketTextOf(hAddress, text))
    return QOR_CATCH(kModule, function, e_Qor_Status_NullPointer);
  // Resolves straight into the record, so the address stays there even if the connect or bind that
  // follows fails.
  T_Qor_Status status = Qor_SocketResolve(hSocket, text.c_str(), port, bBind, &hSocket->m_address,
                                          &hSocket->m_addressLength);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, function, status);
  const sockaddr* pAddress = reinterpret_cast<const sockaddr*>(&hSocket->m_address);
  // Both branches are read the same way: 0 is success, and anything else leaves its reason in
  // errno.
  int result = bBind ? Qor_SocketBindTakingHold(hSocket, pAddress, hSocket->m_addressLength, port)
                     : connect(hSocket->m_descriptor, pAddress, hSocket->m_addressLength);
  if (result == 0) {
    if (!bBind) hSocket->m_bConnected = 1;
    return e_Qor_Status_Success;
  }
  // Copied at once, because the calls that follow may change errno.
  int error = errno;
  Qor_SocketSaveError(hSocket, error);
  // A connect that cannot finish at once on a non-blocking socket is returned without a report and
  // with m_bConnected still unset. The caller tells it from a real failure by the saved error.
  if (!bBind && Qor_SocketErrorIsWouldBlock(error)) return e_Qor_Status_UnknownFailure;
  if (bBind) {
    Qor_TraceMessageValue(e_Qor_Level_Cleanup, kModule, __LINE__, function,
                          e_Qor_SocketMsg_BindFailed, error);
  }
  return QOR_FAIL(
      kModule, function,
      error == EAFNOSUPPORT ? e_Qor_Status_TransportFailure : e_Qor_Status_UnknownFailure);
}

}  // namespace

T_Qor_Status Qor_SocketConnect(T_Qor_Socket hSocket, T_Qor_HString hAddress, T_Qor_UInt16 port) {
  return ConnectOrBind(hSocket, hAddress, port, false);
}

T_Qor_Status Qor_SocketBind(T_Qor_Socket hSocket, T_Qor_HString hAddress, T_Qor_UInt16 port) {
  return ConnectOrBind(hSocket, hAddress, port, true);
}

// Hands out the listed record itself, which stays in the list and is freed by Qor_SocketClose. The
// system reuses descriptor numbers, so a number identifies a socket only while it is open. When
// none matches, the output is left unchanged.
T_Qor_Status Qor_SocketsFindById(T_Qor_SocketComponent hComponent, T_Qor_Int32 descriptor,
                                 T_Qor_Socket* phSocket) {
  if (hComponent == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_FindById, e_Qor_Status_InvalidHandle);
  if (phSocket == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_FindById, e_Qor_Status_NullPointer);
  T_Qor_Socket hSocket = FindInList(
      hComponent, [descriptor](T_Qor_Socket h) { return h->m_descriptor == descriptor; }, false);
  if (hSocket == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_FindById, e_Qor_Status_InvalidHandle);
  *phSocket = hSocket;
  return e_Qor_Status_Success;
}

T_Qor_UInt32 Qor_SocketGetFamily(T_Qor_Socket hSocket) {
  return hSocket == nullptr ? 0 : hSocket->m_uiFamily;
}

// A null handle answers 0, not -1, so callers cannot recognise it by a negative number.
T_Qor_Int32 Qor_SocketGetDescriptor(T_Qor_Socket hSocket) {
  return hSocket == nullptr ? 0 : hSocket->m_descriptor;
}

// On a little-endian machine port 5060, 0x13C4, becomes 0xC413; on a big-endian one the value
// stays as it is.
T_Qor_UInt16 Qor_SocketHtons(T_Qor_UInt16 value) { return htons(value); }
T_Qor_UInt32 Qor_SocketHtonl(T_Qor_UInt32 value) { return htonl(value); }
T_Qor_UInt16 Qor_SocketNtohs(T_Qor_UInt16 value) { return ntohs(value); }
T_Qor_UInt32 Qor_SocketNtohl(T_Qor_UInt32 value) { return ntohl(value); }

T_Qor_Int32 Qor_SocketGetHostName(char* pBuffer, T_Qor_UInt32 size) {
  // Size 0 has to be refused here, as size - 1 below would wrap around.
  if (pBuffer == nullptr || size == 0) return -1;
  if (gethostname(pBuffer, size) != 0) return -1;
  // A name cut to fit may come back without a terminator, so the last byte is set in any case.
  pBuffer[size - 1] = '\0';
  return 0;
}
