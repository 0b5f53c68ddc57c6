// Fetch exchanges per second served by the SIP adapter's notifier: sipp as
// the subscriber sends SUBSCRIBEs with Expires 0 to line 0 of a running
// adapter, whose listener takes each subscription, answers 200 and sends
// the NOTIFY "terminated", and releases it once that NOTIFY is answered.
// The same sipp run against sipp as the notifier gives the yardstick; the
// program prints both rates and their ratio.
#include <cstdio>

#include "bench_own_network.h"
#include "controller_world.h"
#include "fetch_load.h"
#include "line_adapter.h"
#include "qor_sip_subscription.h"

namespace {

using namespace fetch_load;

void OnNotifyAnswered(T_Qor_UserData, T_Qor_HSipSubscription hSub, T_Qor_HSipMessage) {
  Qor_SipSubscriptionTerminate(&hSub);
}

void OnNewSubscription(T_Qor_UserData, void* hSubscription, T_Qor_HSipMessage) {
  auto hSub = static_cast<T_Qor_HSipSubscription>(hSubscription);
  T_Qor_SipSubscriptionListener listener{};
  listener.m_fpNotifyResponseReceived = OnNotifyAnswered;
  Qor_SipSubscriptionSetNotifierCallbacks(hSub, nullptr, &listener);
  Qor_SipSubscriptionSendResponse(hSub, 200);
  Qor_SipSubscriptionSendNotify(hSub, 3, 4, 0);
}

T_Qor_Bool LinkUp(T_Qor_UserData) { return 1; }

double AdapterNotifierRate() {
  const uint16_t usPort = FreeLoopbackPort();
  controller_test::World world(LineAdapterConfig(usPort, FreeLoopbackPort()));
  Qor_SipSubscriptionInstallRouting();
  LineAdapter line(world.manager);
  if (line.Get() == nullptr) return 0.0;
  Qor_SipAdapterUseLinkSource(line.Get(), LinkUp, nullptr);
  T_Qor_SipListener xListener{nullptr, nullptr, OnNewSubscription};
  T_Qor_UInt16 usListener = 0;
  Qor_SipAdapterAddListener(line.Get(), &xListener, nullptr, 0, &usListener);
  const double dRate = SubscriberRun(usPort);
  line.Stop();
  return dRate;
}

}  // namespace

int main() {
  if (access(kSippPath, X_OK) != 0) {
    std::fprintf(stderr, "sipp (package sip-tester) is not installed\n");
    return 1;
  }
  const double dOurs = AdapterNotifierRate();
  const double dSipp = SippNotifierRate();
  std::printf("adapter notifier: %8.0f fetch exchanges/s (%d, %d open)\n", dOurs, kExchanges,
              kOpen);
  std::printf("sipp notifier:    %8.0f fetch exchanges/s\n", dSipp);
  std::printf("ratio adapter/sipp: %.2f\n", dSipp > 0 ? dOurs / dSipp : 0.0);
  return dOurs > 0 && dSipp > 0 ? 0 : 1;
}
