// Two endpoints of ours through kamailio as registrar and record-routing
// proxy: the config the test starts kamailio with, the second endpoint as a
// process of its own (sip_endpoint), and the registration of the test's own
// endpoint. Both register with Digest (password "pw").
#ifndef OSTREL_TWO_ENDPOINTS_H
#define OSTREL_TWO_ENDPOINTS_H

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core_text.h"
#include "peer_process.h"
#include "qor_service_manager.h"
#include "qor_sip_reg_client.h"

// REGISTER challenged and saved; a new request goes to the registered
// contact with a Record-Route; requests in a dialog follow their Route.
inline std::string RegistrarProxyConfig() {
  return KamailioRoute(
      "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"rr.so\"\nloadmodule \"pv.so\"\n"
      "loadmodule \"textops.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
      "loadmodule \"auth.so\"\nloadmodule \"siputils.so\"\nmodparam(\"usrloc\", \"db_mode\", 0)\n",
      "  if (is_method(\"REGISTER\")) {\n"
      "    if (!pv_www_authenticate(\"$td\", \"pw\", \"0\")) { www_challenge(\"$td\", \"1\"); "
      "exit; }\n"
      "    save(\"location\"); exit;\n  }\n"
      "  if (has_totag()) {\n"
      "    if (loose_route()) { t_relay(); exit; }\n"
      "    if (is_method(\"ACK\") && t_check_trans()) { t_relay(); exit; }\n"
      "    sl_send_reply(\"404\", \"Not here\"); exit;\n  }\n"
      "  if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n"
      "  if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not registered\"); exit; }\n"
      "  record_route();\n  t_relay();\n");
}

// The second endpoint: sip:USER@ostrel.test on its own port, in a mode of
// sip_endpoint; what it did is read from its output.
class EndpointHelper {
 public:
  EndpointHelper(const std::string& dir, uint16_t usPort, uint16_t usProxyPort,
                 const std::string& user, const std::string& mode)
      : m_log(dir + "/" + user + ".log"),
        m_process(
            {SIP_ENDPOINT_HELPER, std::to_string(usPort), std::to_string(usProxyPort), user, mode},
            m_log) {}
  // Whether the line was written within 10 s.
  bool Said(const std::string& line) const {
    for (int i = 0; i < 200; ++i) {
      if (Output().find(line + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string Output() const {
    std::ifstream in(m_log);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::string m_log;
  PeerProcess m_process;
};

// The test's own endpoint registered as sip:USER@ostrel.test.
class OwnRegistration {
 public:
  // pcContactParams (or null) go into the registered Contact.
  OwnRegistration(T_Qor_ServiceManager hManager, T_Qor_HSipAdapter hAdapter,
                  const std::string& user, const char* pcContactParams = nullptr)
      : m_hManager(hManager) {
    Locked([&] {
      Text identity("sip:" + user + "@ostrel.test"), registrar("ostrel.test");
      Qor_SipRegClientCreate(&m_hClient, hAdapter);
      Qor_SipRegClientSetLineId(m_hClient, 0);
      Qor_SipRegClientPrepare(m_hClient, identity.h, identity.h, registrar.h);
      if (pcContactParams != nullptr) {
        Text params(pcContactParams);
        Qor_SipRegClientSetContactParams(m_hClient, params.h);
      }
      Qor_SipRegClientSetExpires(m_hClient, 600);
      Qor_SipRegClientSendRegister(m_hClient, OnDone, this, nullptr);
    });
  }
  ~OwnRegistration() {
    Locked([&] { Qor_SipRegClientDestroy(&m_hClient); });
  }
  OwnRegistration(const OwnRegistration&) = delete;
  OwnRegistration& operator=(const OwnRegistration&) = delete;
  // The final response code of the REGISTER (0 when none within 10 s).
  T_Qor_UInt16 Code() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_usCode != 0; });
    return m_usCode;
  }

 private:
  static void OnDone(T_Qor_UserData user, T_Qor_Status, T_Qor_UInt16 usCode, T_Qor_HString*,
                     T_Qor_UInt32) {
    auto* self = static_cast<OwnRegistration*>(user);
    std::lock_guard<std::mutex> guard(self->m_lock);
    self->m_usCode = usCode != 0 ? usCode : 1;
    self->m_changed.notify_all();
  }
  template <typename Work>
  void Locked(Work work) {
    T_Qor_Mutex hMutex = nullptr;
    Qor_ServiceManagerGetMutex(m_hManager, &hMutex);
    Qor_MutexLock(hMutex);
    work();
    Qor_MutexUnlock(hMutex);
  }
  T_Qor_ServiceManager m_hManager;
  T_Qor_HSipRegClient m_hClient = nullptr;
  std::mutex m_lock;
  std::condition_variable m_changed;
  T_Qor_UInt16 m_usCode = 0;
};

#endif
