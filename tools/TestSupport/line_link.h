// A line's link for tests in a network namespace of their own: the veth
// pair oskl0 (the line, 10.7.0.1) and oskl1. The registrar's address
// (10.7.0.2) sits on the line's own interface too, so the link monitor sees
// one interface with an address, the line's, and a registrar started on the
// second address answers it. The kernel's fe80:: addresses are off unless
// a test asks for them (KeepKernelLinkLocal), as every interface of a
// user's machine has one.
#ifndef OSTREL_TEST_LINE_LINK_H
#define OSTREL_TEST_LINE_LINK_H

#include <chrono>
#include <fstream>
#include <string>

#include "ip_tool.h"
#include "wait_until.h"

class LineLink {
 public:
  LineLink() {
    m_ok = Ip({"link", "set", "lo", "up"}) &&
           Ip({"link", "add", "oskl0", "type", "veth", "peer", "name", "oskl1"});
    Ip({"link", "set", "oskl0", "addrgenmode", "none"});
    Ip({"link", "set", "oskl1", "addrgenmode", "none"});
    // The registrar's address sits on the line's own interface, so that the
    // link monitor sees one interface with an address: the line's.
    m_ok = m_ok && Ip({"addr", "add", "10.7.0.1/24", "dev", "oskl0"}) &&
           Ip({"addr", "add", "10.7.0.2/24", "dev", "oskl0"});
    Set(true);
    // The carrier follows a moment later: a line started before it would
    // wait out a whole activation retry.
    m_ok = m_ok && WaitUntil([] { return Carrier(); });
  }
  ~LineLink() { Ip({"link", "del", "oskl0"}); }
  LineLink(const LineLink&) = delete;
  LineLink& operator=(const LineLink&) = delete;
  bool Ok() const { return m_ok; }
  static void Set(bool up) {
    Ip({"link", "set", "oskl1", up ? "up" : "down"});
    Ip({"link", "set", "oskl0", up ? "up" : "down"});
  }
  // The line's interface as the kernel leaves an ordinary one: an fe80::
  // address of its own beside the IPv4 ones, usable once its duplicate
  // check is over, and the carrier back.
  static bool KeepKernelLinkLocal() {
    Ip({"link", "set", "oskl0", "addrgenmode", "eui64"});
    Set(false);
    Set(true);
    return WaitUntil([] { return LinkLocalReady(); }, std::chrono::seconds(20)) &&
           WaitUntil([] { return Carrier(); });
  }
  // Whether oskl0 holds an fe80:: address no longer tentative (the kernel's
  // table of IPv6 addresses: address, index, prefix, scope, flags, name).
  static bool LinkLocalReady() {
    constexpr unsigned long kTentative = 0x40;
    std::ifstream table("/proc/net/if_inet6");
    std::string address, index, prefix, scope, flags, name;
    while (table >> address >> index >> prefix >> scope >> flags >> name)
      if (name == "oskl0" && address.compare(0, 4, "fe80") == 0 &&
          (std::stoul(flags, nullptr, 16) & kTentative) == 0)
        return true;
    return false;
  }
  static bool Carrier() {
    std::ifstream carrier("/sys/class/net/oskl0/carrier");
    int value = 0;
    return static_cast<bool>(carrier >> value) && value == 1;
  }

 private:
  bool m_ok = false;
};

#endif
