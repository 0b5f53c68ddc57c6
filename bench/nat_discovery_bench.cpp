// Time to a NAT verdict through NATs the run builds (client, NAT box and
// coturn server namespaces, as in the NAT lab test): our full discovery and
// coturn's turnutils_natdiscovery (mapping and filtering) on the same
// topology, one after the other, each topology in a lab of its own. Prints
// milliseconds for both and the ratio (above 1: ours is faster). Needs root,
// ip, nft and coturn; without them it says so and skips.
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "nat_lab.h"

namespace {

struct Timing {
  bool ran = false;
  T_Qor_UInt32 natType = e_Qor_NatTypeUnknown;
  double oursMs = 0;
  double referenceMs = 0;
};

double MillisecondsOf(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

Timing TimeBoth(Shape shape, int index) {
  Timing timing;
  NatLab lab(shape, index);
  if (!lab.Ok()) return timing;
  timing.oursMs = MillisecondsOf([&] { timing.natType = DiscoverIn(lab.Ns("-c")); });
  timing.referenceMs = MillisecondsOf([&] { Spawn(ReferenceDiscovery(lab)); });
  timing.ran = true;
  return timing;
}

const char* NameOf(T_Qor_UInt32 natType) {
  static const char* const kNames[] = {"Open",   "ConeNat", "RestrictedNat", "PortRestrictedNat",
                                       "SymNat", "Blocked", "SymFirewall",   "Unknown"};
  return natType <= e_Qor_NatTypeUnknown ? kNames[natType] : "none";
}

}  // namespace

int main() {
  if (!NatLabPossible()) {
    std::printf("nat_discovery_bench: skipped, needs root, ip, nft and coturn\n");
    return 0;
  }
  if (!StartStunForLab()) {
    std::printf("nat_discovery_bench: skipped, the STUN service did not start\n");
    return 0;
  }
  const Shape shapes[] = {kMasquerade, kRandomMasquerade, kFirewall, kAllUdpDropped};
  const char* names[] = {"masquerade", "masquerade fully-random", "firewall, no NAT",
                         "all UDP dropped"};
  Timing timings[4];
  std::vector<std::thread> runs;
  for (int i = 0; i < 4; ++i) runs.emplace_back([&, i] { timings[i] = TimeBoth(shapes[i], i); });
  for (std::thread& t : runs) t.join();
  Qor_StunStop();

  int ran = 0;
  for (int i = 0; i < 4; ++i) {
    const Timing& t = timings[i];
    if (!t.ran) {
      std::printf("%-24s  lab not built (namespaces or coturn failed), skipped\n", names[i]);
      continue;
    }
    ++ran;
    std::printf("%-24s  %-17s  ours %8.1f ms  turnutils_natdiscovery %8.1f ms  ratio %.2f\n",
                names[i], NameOf(t.natType), t.oursMs, t.referenceMs, t.referenceMs / t.oursMs);
  }
  if (ran == 0) std::printf("nat_discovery_bench: skipped, no lab could be built\n");
  return 0;
}
