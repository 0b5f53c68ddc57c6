/*
 * Moves the process into new network and mount namespaces and joins them to the starting process's
 * network by a veth pair. The pair is made from the new side, then the test's end is configured by
 * briefly switching back, then our own end. Success is reported once our end has carrier and its
 * link-local address.
 */
#include "second_core_network.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ip_tool.h"
#include "wait_until.h"

namespace second_core {

namespace {

// Call it directly after the failing system call, before another one overwrites errno.
std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// A veth end has carrier only while both ends are up, and reading the file fails while our end is
// down; both count as not yet.
bool CarrierOn(const char* pLink) {
  const std::string path = std::string("/sys/class/net/") + pLink + "/carrier";
  return WaitUntil([&] {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char c = '0';
    const bool on = fd >= 0 && read(fd, &c, 1) == 1 && c == '1';
    if (fd >= 0) close(fd);
    return on;
  });
}

// The test's end: up, with a host route to our address and, as every
// interface of a user's machine, the kernel's fe80:: address alone.
std::string SetUpTestEnd(int testNamespace, int ownNamespace) {
  if (setns(testNamespace, CLONE_NEWNET) != 0) return Failed("back to the test's network");
  // The result is kept rather than returned, so that the switch back below also happens after a
  // failure.
  const bool ok = IpKernelLinkLocal(kTestEnd) &&
                  Ip({"link", "set", kTestEnd, "up"}) &&
                  Ip({"route", "add", kOwnAddress, "dev", kTestEnd});
  if (setns(ownNamespace, CLONE_NEWNET) != 0) return Failed("into our own network");
  return ok ? "" : "the test's end refused its route";
}

}  // namespace

std::string EnterLinkedNetwork() {
  const std::string parent = std::to_string(getppid());
  // Opened before unshare, because afterwards this path names the new namespace.
  const int testNamespace = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (testNamespace < 0) return Failed("the test's network");
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return Failed("no namespace");
  // Private propagation keeps the new /sys mount from reaching the parent's mounts. A sysfs mount
  // shows the network namespace it was mounted from, so this follows unshare.
  if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
    return Failed("no sysfs of our own");
  const int ownNamespace = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  // A /32 brings no subnet route with it, hence the explicit route to kTestNetwork below.
  const std::string own = std::string(kOwnAddress) + "/32";
  if (!Ip({"link", "set", "lo", "up"}) ||
      !Ip({"link", "add", kOwnEnd, "type", "veth", "peer", "name", kTestEnd, "netns",
           parent.c_str()}))
    return "no veth pair into the test's network";
  std::string refusal = SetUpTestEnd(testNamespace, ownNamespace);
  close(testNamespace);
  close(ownNamespace);
  if (!refusal.empty()) return refusal;
  // Our end keeps the kernel's fe80:: address beside the IPv4 one, as
  // every interface of a user's machine does.
  const bool ok = IpKernelLinkLocal(kOwnEnd) &&
                  Ip({"addr", "add", own.c_str(), "dev", kOwnEnd}) &&
                  Ip({"link", "set", kOwnEnd, "up"}) &&
                  Ip({"route", "add", kTestNetwork, "dev", kOwnEnd});
  if (!ok) return "our end refused its address or route";
  if (!CarrierOn(kOwnEnd)) return "no carrier on our end";
  return WaitUntil([] { return IpLinkLocalReady(kOwnEnd); }) ? "" : "no fe80:: address on our end";
}

}  // namespace second_core
