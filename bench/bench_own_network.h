// A benchmark whose peers take loopback ports handed out from the free
// range runs in a network namespace of its own, entered before main and so
// before any thread exists: no other program on the machine can hold a
// port it hands to a peer. Included once, by the program's main source.
// Without the privilege it runs on the shared loopback, where the ports
// are reserved only among our own programs, and says so.
#ifndef OSTREL_BENCH_OWN_NETWORK_H
#define OSTREL_BENCH_OWN_NETWORK_H

#include <cstdio>

#include "own_network.h"

namespace {

[[maybe_unused]] const bool g_bBenchOwnNetwork = [] {
  EnterOwnNetwork();
  if (!OwnNetworkRefusal().empty())
    std::fprintf(stderr, "on the shared loopback (%s)\n", OwnNetworkRefusal().c_str());
  return OwnNetworkRefusal().empty();
}();

}  // namespace

#endif
