// What the desktop benchmarks beside baresip share: their own network,
// entered before any thread starts, and baresip installed.
#ifndef OSTREL_DESKTOP_BENCH_PEERS_H
#define OSTREL_DESKTOP_BENCH_PEERS_H

#include <cstdio>

#include "baresip_peer.h"
#include "private_network.h"

// Whether the benchmark can run here; when not, why, printed as a skip.
inline bool BaresipBenchRuns(PrivateNetwork* pNetwork) {
  pNetwork->SetUp();
  if (NetworkRefusal().empty() && BaresipRefusal().empty()) return true;
  std::printf("skipped: %s%s\n", NetworkRefusal().c_str(), BaresipRefusal().c_str());
  return false;
}

#endif
