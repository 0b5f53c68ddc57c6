// The page-mode benchmarks' world: the program in a network namespace of
// its own, the line signed in at kamailio with the IM service on, and bob
// a sipp UAS behind kamailio on the port chosen for it; and a wait for
// kamailio to let go of the transactions of a run before the next.
#ifndef OSTREL_BENCH_PAGE_MODE_LINE_H
#define OSTREL_BENCH_PAGE_MODE_LINE_H

#include <cstdio>
#include <memory>
#include <string>

#include "kamailio_reginfo.h"
#include "messaging_world.h"
#include "wait_until.h"

// kamailio relays MESSAGEs for alice straight to the line's address, as it
// relays bob's to his sipp: both sides then cost the proxy alike (a
// location lookup for alice alone halved the rate her MESSAGEs went
// through flat out).
inline std::string AliceAtLine() {
  return std::string("  if ($rU == \"alice\" && is_method(\"MESSAGE\")) { $du = \"sip:") +
         service_api_test::kLineAddress + ":5070\"; t_relay(); exit; }\n";
}

// The line Online and bob's port in *pusBob, kamailio's route starting with
// routeFirst; null, with the reason printed as a skip, when a peer or the
// namespace is missing. Call before any thread starts.
inline std::unique_ptr<service_api_test::SignedInLine> PageModeLine(
    uint16_t* pusBob, const std::string& routeFirst = "") {
  using namespace service_api_test;
  PrivateNetwork().SetUp();
  *pusBob = FreeLoopbackPort();
  std::string why = access(kSippPath, X_OK) != 0 ? "sipp is not installed" : "";
  auto world =
      std::make_unique<SignedInLine>(MessagingConfig(), routeFirst + BobAtSipp(*pusBob));
  if (why.empty()) why = world->Start();
  if (why.empty()) return world;
  std::printf("skipped: %s\n", why.c_str());
  return nullptr;
}

// kamailio keeps each MESSAGE's transaction in its shared memory until the
// wait timer after its answer runs out, some seconds: a run of thousands
// flat out straight after another ran the memory out and kamailio dropped
// requests (hundreds of 500 ms retransmissions at the sender). Each run
// starts once kamailio holds no transaction (tm.stats "current"); false
// when it still held some after a minute.
inline bool ProxyIdle(const service_api_test::SignedInLine& world) {
  return WaitUntil(
      [&] {
        std::string stats;
        if (!Kamcmd(world.proxyDir.Path(), {"tm.stats"}, &stats)) return false;
        const size_t at = stats.find("current:");
        return at != std::string::npos && std::atol(stats.c_str() + at + 8) == 0;
      },
      std::chrono::seconds(60));
}

#endif
