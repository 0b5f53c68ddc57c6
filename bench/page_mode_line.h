// The page-mode benchmarks' world: the program in a network namespace of
// its own, the line signed in at kamailio with the IM service on, and bob
// a sipp UAS behind kamailio on the port chosen for it.
#ifndef OSTREL_BENCH_PAGE_MODE_LINE_H
#define OSTREL_BENCH_PAGE_MODE_LINE_H

#include <cstdio>
#include <memory>
#include <string>

#include "messaging_world.h"

// The line Online and bob's port in *pusBob; null, with the reason printed
// as a skip, when a peer or the namespace is missing. Call before any
// thread starts.
inline std::unique_ptr<service_api_test::SignedInLine> PageModeLine(uint16_t* pusBob) {
  using namespace service_api_test;
  PrivateNetwork().SetUp();
  *pusBob = FreeLoopbackPort();
  std::string why = access(kSippPath, X_OK) != 0 ? "sipp is not installed" : "";
  auto world = std::make_unique<SignedInLine>(MessagingConfig(), BobAtSipp(*pusBob));
  if (why.empty()) why = world->Start();
  if (why.empty()) return world;
  std::printf("skipped: %s\n", why.c_str());
  return nullptr;
}

#endif
