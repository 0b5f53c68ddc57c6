// The SIP adapter of line 0 running through a test's ServiceManager (the
// controller's test world, whose start-up made the socket component and the
// link monitor): the line on 127.0.0.1, the adapter started and held by the
// manager as the line's, and stopped when the object goes. Callers link the
// SIP adapter.
#ifndef OSTREL_TEST_LINE_ADAPTER_H
#define OSTREL_TEST_LINE_ADAPTER_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "controller_world.h"
#include "core_text.h"
#include "qor_line.h"
#include "qor_sip_adapter.h"

// Line 0 listens on usPort; its outbound proxy is 127.0.0.1:usProxyPort.
inline std::string LineAdapterConfig(uint16_t usPort, uint16_t usProxyPort,
                                     const char* pAuthType = "DIGEST") {
  using controller_test::Entry;
  return Entry("PrivateId", "alice@ims.example.net") + Entry("SipUserPassword", "pw") +
         Entry("SipPort", std::to_string(usPort)) + Entry("RegEventEnabled", "NO") +
         Entry("AuthenticationType", pAuthType) +
         Entry("OutboundProxyPort", std::to_string(usProxyPort));
}

class LineAdapter {
 public:
  // The line's own address and its proxy's (the same when null).
  explicit LineAdapter(T_Qor_ServiceManager hManager, const char* pcAddress = "127.0.0.1",
                       const char* pcProxy = nullptr)
      : m_hManager(hManager) {
    Text address(pcAddress), proxy(pcProxy != nullptr ? pcProxy : pcAddress);
    Qor_ServiceManagerSetLineLocalAddress(hManager, 0, address.h);
    Qor_ServiceManagerSetLineProxyAddress(hManager, 0, proxy.h);
    if (Qor_IsFailure(Qor_SipAdapterStart(OnStarted, this, 0))) return;
    Wait([&] { return m_bStarted; });
    if (m_hAdapter != nullptr) Qor_ServiceManagerSetSipAdapter(hManager, m_hAdapter);
  }
  ~LineAdapter() { Stop(); }
  LineAdapter(const LineAdapter&) = delete;
  LineAdapter& operator=(const LineAdapter&) = delete;

  T_Qor_HSipAdapter Get() const { return m_hAdapter; }  // null when it did not start
  // Takes the adapter from the manager and stops it; true once it reported its end.
  bool Stop() {
    if (m_hAdapter == nullptr) return true;
    Qor_ServiceManagerSetSipAdapter(m_hManager, nullptr);
    T_Qor_HSipAdapter hAdapter = m_hAdapter;  // the stop leaves the caller's handle as it was
    m_hAdapter = nullptr;
    Qor_SipAdapterStop(&hAdapter, OnDone, this);
    return Wait([&] { return m_bDone; });
  }

 private:
  static void OnStarted(T_Qor_UserData user, T_Qor_Status, T_Qor_HSipAdapter hAdapter) {
    auto* self = static_cast<LineAdapter*>(user);
    std::lock_guard<std::mutex> guard(self->m_lock);
    self->m_hAdapter = hAdapter;
    self->m_bStarted = true;
    self->m_changed.notify_all();
  }
  static void OnDone(T_Qor_UserData user) {
    auto* self = static_cast<LineAdapter*>(user);
    std::lock_guard<std::mutex> guard(self->m_lock);
    self->m_bDone = true;
    self->m_changed.notify_all();
  }
  template <typename Pred>
  bool Wait(Pred pred) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(10), pred);
  }

  T_Qor_ServiceManager m_hManager;
  std::mutex m_lock;
  std::condition_variable m_changed;
  T_Qor_HSipAdapter m_hAdapter = nullptr;
  bool m_bStarted = false;
  bool m_bDone = false;
};

#endif
