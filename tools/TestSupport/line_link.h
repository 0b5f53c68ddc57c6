// A line's link for tests in a network namespace of their own: the veth
// pair oskl0 (the line, 10.7.0.1) and oskl1. The registrar's address
// (10.7.0.2) sits on the line's own interface too, so the link monitor sees
// one interface with an address, the line's, and a registrar started on the
// second address answers it. Both ends keep the kernel's fe80:: addresses
// beside the IPv4 ones, as every interface of a user's machine does; with
// bDuplicateCheck the kernel checks them first, as a user's machine does,
// and the link is ready once they are usable.
#ifndef OSTREL_TEST_LINE_LINK_H
#define OSTREL_TEST_LINE_LINK_H

#include <fstream>

#include "ip_tool.h"
#include "wait_until.h"

class LineLink {
 public:
  explicit LineLink(bool bDuplicateCheck = false) {
    m_ok = Ip({"link", "set", "lo", "up"}) &&
           Ip({"link", "add", "oskl0", "type", "veth", "peer", "name", "oskl1"});
    m_ok = m_ok && IpKernelLinkLocal("oskl0", bDuplicateCheck) &&
           IpKernelLinkLocal("oskl1", bDuplicateCheck);
    // The registrar's address sits on the line's own interface, so that the
    // link monitor sees one interface with an address: the line's.
    m_ok = m_ok && Ip({"addr", "add", "10.7.0.1/24", "dev", "oskl0"}) &&
           Ip({"addr", "add", "10.7.0.2/24", "dev", "oskl0"});
    Set(true);
    // The carrier follows a moment later: a line started before it would
    // wait out a whole activation retry.
    // The kernel adds the fe80:: address once the carrier is on.
    m_ok = m_ok && WaitUntil([] { return Carrier(); }) &&
           WaitUntil([] { return LinkLocalReady(); });
  }
  ~LineLink() { Ip({"link", "del", "oskl0"}); }
  LineLink(const LineLink&) = delete;
  LineLink& operator=(const LineLink&) = delete;
  bool Ok() const { return m_ok; }
  static void Set(bool up) {
    Ip({"link", "set", "oskl1", up ? "up" : "down"});
    Ip({"link", "set", "oskl0", up ? "up" : "down"});
  }
  // Whether the line's interface holds its usable fe80:: address.
  static bool LinkLocalReady() { return IpLinkLocalReady("oskl0"); }
  static bool Carrier() {
    std::ifstream carrier("/sys/class/net/oskl0/carrier");
    int value = 0;
    return static_cast<bool>(carrier >> value) && value == 1;
  }

 private:
  bool m_ok = false;
};

#endif
