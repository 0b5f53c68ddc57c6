// Peers that never have their messages confirmed: 100,000 SigComp messages
// (a cold-start INVITE that creates states) decompressed under one key, then
// each under a key of its own, none confirmed. Prints the resident memory
// before and after each flood and fails when it grew past the bound: 64
// waiting messages with their partial states, well under 16 MiB.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "sip_dialog.h"

namespace {

constexpr int kMessages = 100000;
constexpr long kBoundKiB = 16 * 1024;

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int g_decompressed = 0;
void Count(uintptr_t, int status, uint8_t*, uint32_t) {
  if (status == VORN_SIGCOMP_DECOMPRESSED) ++g_decompressed;
}

// One flood; key_of(i) names the peer of message i. True within the bound.
template <typename KeyOf>
bool Flood(const char* pName, const Bytes& wire, KeyOf key_of) {
  vorn_sigcomp_instance receiver;
  receiver.configure(65536, 16, 2, nullptr);
  receiver.init(0, nullptr);
  g_decompressed = 0;
  const long before = ResidentKiB();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kMessages; ++i) {
    receiver.decompress(key_of(i), 0, wire.data(), static_cast<uint32_t>(wire.size()), Count);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long after = ResidentKiB();
  const bool within = after - before <= kBoundKiB;
  std::printf("%-10s %d sent, %d decompressed: RSS %ld -> %ld KiB (+%ld, bound +%ld) "
              "%.2f us/message %s\n",
              pName, kMessages, g_decompressed, before, after, after - before, kBoundKiB,
              seconds * 1e6 / kMessages, within ? "ok" : "OVER");
  return within;
}

}  // namespace

int main() {
  SigcompPeer sender;
  const Bytes text = SipDialog().front().text;
  sender.system.compress(sender.compartment, 1, 0, text.data(), static_cast<uint32_t>(text.size()),
                         RecordData);
  const std::vector<Reported> sent = TakeReports();
  if (sent.size() != 1 || sent[0].data.empty()) {
    std::fprintf(stderr, "the sender compressed nothing\n");
    return 2;
  }
  const bool one = Flood("one peer", sent[0].data, [](int) { return uintptr_t{1}; });
  const bool many = Flood("many peers", sent[0].data, [](int i) { return uintptr_t(i) + 1; });
  return one && many ? 0 : 1;
}
