// Every test program runs in a network namespace of its own, entered by the
// test main before any thread exists: the loopback, its ports and a capture
// on "lo" belong to the test program and the peers it starts alone. No other
// program on the machine can hold a port a test hands to its peer, and no
// traffic but the test's own reaches its captures.
#ifndef OSTREL_TEST_OWN_NETWORK_H
#define OSTREL_TEST_OWN_NETWORK_H

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// Empty once the program is in a namespace of its own, else why not.
inline std::string& OwnNetworkRefusal() {
  static std::string refusal = "not entered";
  return refusal;
}

// A fresh namespace comes with its loopback down.
inline bool BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool bUp = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  bUp = bUp && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (fd >= 0) close(fd);
  return bUp;
}

// Only the calling thread moves: call it while the program has no other.
inline void EnterOwnNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    OwnNetworkRefusal() = std::string("no network namespace: ") + std::strerror(errno);
  } else if (!BringLoopbackUp()) {
    OwnNetworkRefusal() = std::string("loopback stays down: ") + std::strerror(errno);
  } else {
    OwnNetworkRefusal().clear();
  }
}

#endif
