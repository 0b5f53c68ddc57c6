// What the SIP adapter's benchmarks share: the adapter running through a
// ServiceManager whose line 0 listens on a loopback port with a chosen
// outbound proxy.
#ifndef BENCH_SIP_ADAPTER_BENCH_H
#define BENCH_SIP_ADAPTER_BENCH_H

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "controller_world.h"
#include "core_text.h"
#include "qor_line.h"
#include "qor_sip_adapter.h"
#include "sipp_run.h"

namespace bench_adapter {

inline std::atomic<T_Qor_HSipAdapter>& Started() {
  static std::atomic<T_Qor_HSipAdapter> adapter{nullptr};
  return adapter;
}
inline std::atomic<bool>& Done() {
  static std::atomic<bool> done{false};
  return done;
}

// The adapter of line 0 on usPort with its proxy on usProxyPort; null
// adapter() when it did not start.
class RunningAdapter {
 public:
  RunningAdapter(uint16_t usPort, uint16_t usProxyPort)
      : m_world(controller_test::Entry("PrivateId", "alice@ims.example.net") +
                controller_test::Entry("SipUserPassword", "pw") +
                controller_test::Entry("SipPort", std::to_string(usPort)) +
                controller_test::Entry("RegEventEnabled", "NO") +
                controller_test::Entry("AuthenticationType", "DIGEST") +
                controller_test::Entry("OutboundProxyPort", std::to_string(usProxyPort))) {
    Text address("127.0.0.1");
    Qor_ServiceManagerSetLineLocalAddress(m_world.manager, 0, address.h);
    Qor_ServiceManagerSetLineProxyAddress(m_world.manager, 0, address.h);
    Started() = nullptr;
    Qor_SipAdapterStart([](T_Qor_UserData, T_Qor_Status, T_Qor_HSipAdapter h) { Started() = h; },
                        nullptr, 0);
    for (int i = 0; i < 500 && Started() == nullptr; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_hAdapter = Started();
    if (m_hAdapter != nullptr) Qor_ServiceManagerSetSipAdapter(m_world.manager, m_hAdapter);
  }
  ~RunningAdapter() {
    if (m_hAdapter != nullptr) {
      Qor_ServiceManagerSetSipAdapter(m_world.manager, nullptr);
      Done() = false;
      Qor_SipAdapterStop(
          &m_hAdapter, [](T_Qor_UserData) { Done() = true; }, nullptr);
      for (int i = 0; i < 500 && !Done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  RunningAdapter(const RunningAdapter&) = delete;
  RunningAdapter& operator=(const RunningAdapter&) = delete;
  T_Qor_HSipAdapter adapter() const { return m_hAdapter; }

 private:
  controller_test::World m_world;
  T_Qor_HSipAdapter m_hAdapter = nullptr;
};

}  // namespace bench_adapter

#endif
