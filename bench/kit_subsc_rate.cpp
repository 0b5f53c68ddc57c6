// Fetch exchanges per second served by the kit's notifier: sipp as the
// subscriber sends kExchanges SUBSCRIBEs with Expires 0 (at most kOpen at a
// time) to a kit user agent whose core takes each, answers 200, sends the
// NOTIFY "terminated" and removes the subscription once that NOTIFY is
// answered. The same sipp run against sipp as the notifier gives the
// yardstick; the program prints both rates and their ratio.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_own_network.h"
#include "ifx_sip_subsc.h"
#include "fetch_load.h"
#include "kit_test_ua.h"

namespace {

using namespace fetch_load;

x_IFX_SIP_SubscId IdOf(void* pValue) {
  return static_cast<x_IFX_SIP_SubscId>(reinterpret_cast<uintptr_t>(pValue));
}

int OnRequest(void*, void* pArg2, void* pArg3) {
  *static_cast<void**>(pArg3) = pArg2;
  IFX_SIP_SubscRespond(IdOf(pArg2), 200, nullptr, nullptr);
  IFX_SIP_SubscNotify(IdOf(pArg2), nullptr, IFX_SIP_SUBSC_TERMINATED, IFX_SIP_SUBSC_TIMEOUT, 0);
  return 0;
}

int OnNotifyResponse(void*, void* pArg2, void*) {
  IFX_SIP_SubscRemove(IdOf(pArg2));
  return 0;
}

double KitNotifierRate() {
  KitUa ua;
  if (!ua.Start(FreeLoopbackPort())) return 0.0;
  x_IFX_SIP_SubscCallbacks xSet{};
  xSet.apfn[0] = OnRequest;
  xSet.apfn[5] = OnNotifyResponse;
  for (uint8_t ucPackage = 0; ucPackage <= IFX_SIP_PKG_OTHER; ++ucPackage)
    IFX_SIP_RegisterSubscCallbacks(ua.Instance(), ucPackage, &xSet);
  const double dRate = SubscriberRun(ua.Port());
  ua.Stop();
  return dRate;
}

}  // namespace

int main() {
  if (access(kSippPath, X_OK) != 0) {
    std::fprintf(stderr, "sipp (package sip-tester) is not installed\n");
    return 1;
  }
  KitUa::EnsureSockets();
  const double dKit = KitNotifierRate();
  const double dSipp = SippNotifierRate();
  std::printf("kit notifier:  %8.0f fetch exchanges/s (%d, %d open)\n", dKit, kExchanges, kOpen);
  std::printf("sipp notifier: %8.0f fetch exchanges/s\n", dSipp);
  std::printf("ratio kit/sipp: %.2f\n", dSipp > 0 ? dKit / dSipp : 0.0);
  return dKit > 0 && dSipp > 0 ? 0 : 1;
}
