// Datagram ports held for this program's calls: bound here from the moment
// the media port chooser hands a port out until our own media binds it, so
// that another program on the host, which probes ports as we do, never
// takes the pair a ringing call named in its SDP. A bind of ours to a held
// port lets go of the hold first (Qor_SocketBind binds through
// Qor_SocketBindTakingHold).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "qor_memory.h"
#include "qor_mutex.h"
#include "qor_socket_private.h"

namespace {

constexpr int kHeldRetries = 20;
constexpr T_Qor_UInt32 kHeldRetryMs = 5;

struct HeldPort {
  T_Qor_UInt16 usPort;
  int iDescriptor;
};

Qor_StaticMutex g_heldLock;
// Lives as long as the process: a thread may still bind on its way out.
std::vector<HeldPort>& g_held = *new std::vector<HeldPort>;

// A datagram socket bound to the address (any address when the text is
// none) and port, or -1. Close-on-exec: a held port that lived on in a
// program we start could never be bound by us again.
int BindHeld(const char* pAddress, T_Qor_UInt16 usPort) {
  sockaddr_in6 v6{};
  sockaddr_in v4{};
  const bool bIpv6 = pAddress != nullptr && inet_pton(AF_INET6, pAddress, &v6.sin6_addr) == 1;
  const int fd = socket(bIpv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int result = 0;
  if (bIpv6) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(usPort);
    result = bind(fd, reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
  } else {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(usPort);
    if (pAddress == nullptr || inet_pton(AF_INET, pAddress, &v4.sin_addr) != 1)
      v4.sin_addr.s_addr = htonl(INADDR_ANY);
    result = bind(fd, reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
  }
  if (result == 0) return fd;
  close(fd);
  return -1;
}

// Under the lock; whether the port was held.
bool LetGoLocked(T_Qor_UInt16 usPort) {
  const auto it = std::find_if(g_held.begin(), g_held.end(),
                               [&](const HeldPort& held) { return held.usPort == usPort; });
  if (it == g_held.end()) return false;
  close(it->iDescriptor);
  g_held.erase(it);
  return true;
}

}  // namespace

T_Qor_Status Qor_SocketsHoldDatagramPorts(const char* pAddress, T_Qor_UInt16 usPort,
                                          T_Qor_UInt16 usCount) {
  if (usPort == 0 || usCount == 0 || usPort + usCount - 1 > 65535)
    return e_Qor_Status_IllegalArgument;
  Qor_MutexGuard guard(g_heldLock.Get());
  std::vector<HeldPort> bound;
  for (T_Qor_UInt32 i = 0; i < usCount; i++) {
    const auto port = static_cast<T_Qor_UInt16>(usPort + i);
    const int fd = BindHeld(pAddress, port);
    if (fd < 0) break;
    bound.push_back({port, fd});
  }
  if (bound.size() == usCount) {
    g_held.insert(g_held.end(), bound.begin(), bound.end());
    return e_Qor_Status_Success;
  }
  for (const HeldPort& held : bound) close(held.iDescriptor);
  return e_Qor_Status_UnknownFailure;
}

void Qor_SocketsLetGoOfDatagramPort(T_Qor_UInt16 usPort) {
  Qor_MutexGuard guard(g_heldLock.Get());
  LetGoLocked(usPort);
}

int Qor_SocketBindTakingHold(T_Qor_Socket hSocket, const sockaddr* pAddress, socklen_t length,
                             T_Qor_UInt16 usPort) {
  bool bHeld = false;
  if (hSocket->m_uiType == e_Qor_SocketType_Datagram && usPort != 0) {
    Qor_MutexGuard guard(g_heldLock.Get());
    bHeld = LetGoLocked(usPort);
  }
  int result = bind(hSocket->m_descriptor, pAddress, length);
  // A program another thread started just now keeps its copy of the held
  // socket until its exec closes it (close-on-exec): a moment covers that.
  for (int i = 0; bHeld && result != 0 && errno == EADDRINUSE && i < kHeldRetries; i++) {
    Qor_Sleep(kHeldRetryMs);
    result = bind(hSocket->m_descriptor, pAddress, length);
  }
  return result;
}
