// The world of the RegProvider's tests and benchmark against real peers:
// a network namespace of its own where a veth pair gives line 0 its access
// network, the ServiceManager with line 0 on 127.0.0.1 whose outbound proxy
// is the registrar's port, the SIP adapter running on it, and the
// RegProvider installed in the manager.
#ifndef REGISTRATION_PEER_WORLD_H
#define REGISTRATION_PEER_WORLD_H

#include <errno.h>
#include <sched.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "ip_tool.h"
#include "line_adapter.h"
#include "peer_process.h"
#include "qor_event_manager.h"
#include "qor_memory.h"
#include "qor_reg_provider.h"
#include "qor_sip_subscription.h"
#include "wait_until.h"

namespace registration_peers {

using controller_test::Entry;
using controller_test::IpCanEntry;
using controller_test::PuidListEntry;

constexpr const char* kAlice = "sip:alice@ostrel.test";
constexpr int kExpires = 4;

// A network namespace with loopback and a veth pair that carries an
// address, so the link monitor sees a wired (cellular) access network.
struct OwnNetwork {
  bool ok = false;
  std::string why;
  OwnNetwork() {
    if (unshare(CLONE_NEWNET) != 0) {
      why = std::string("network namespaces refused here (") + strerror(errno) + ")";
      return;
    }
    ok = Ip({"link", "set", "lo", "up"}) &&
         Ip({"link", "add", "rp0", "type", "veth", "peer", "name", "rp1"}) &&
         Ip({"addr", "add", "10.77.0.1/24", "dev", "rp0"}) && Ip({"link", "set", "rp0", "up"}) &&
         Ip({"link", "set", "rp1", "up"});
    if (!ok) why = "no veth pair in the namespace";
  }
};

// extra: routing lines before the binding is saved (after authentication);
// first: lines before anything else (other methods than REGISTER).
inline std::string RegistrarConfig(const std::string& extra = "", const std::string& first = "") {
  return "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n"
         "loadmodule \"textops.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
         "loadmodule \"auth.so\"\n"
         "modparam(\"usrloc\", \"db_mode\", 0)\n"
         "modparam(\"registrar\", \"min_expires\", " +
         std::to_string(kExpires) +
         ")\n"
         "request_route {\n" +
         first +
         "  if (!is_method(\"REGISTER\")) { sl_send_reply(\"404\", \"Not here\"); exit; }\n"
         "  if (is_present_hf(\"X-Query\")) { save(\"location\"); exit; }\n"
         "  if (!pv_www_authenticate(\"$td\", \"pw\", \"0\")) { www_challenge(\"$td\", \"1\"); "
         "exit; }\n" +
         extra +
         "  save(\"location\");\n"
         "}\n";
}

// extra: entries before the others, which win (the store keeps the first
// entry of a key); iExpires 0 leaves the expiry to its default.
inline std::string LineConfig(uint16_t usPort, uint16_t usProxyPort, const char* pRel5,
                              const char* pAuthType, const char* pSecAgree, bool bRegEvent,
                              int iExpires, const std::string& extra) {
  return extra + PuidListEntry({kAlice}) + Entry("HomeDomainName", "sip:ostrel.test") +
         Entry("PrivateId", "alice@ostrel.test") + Entry("SipUserPassword", "pw") +
         Entry("SipPort", std::to_string(usPort)) +
         Entry("OutboundProxyPort", std::to_string(usProxyPort)) +
         (iExpires > 0 ? Entry("RegTimerValue", std::to_string(iExpires)) : "") +
         Entry("RegEventEnabled", bRegEvent ? "YES" : "NO") + Entry("AuthenticationType", pAuthType) +
         Entry("SecAgreeSupportFlag", pSecAgree) + Entry("ServerRel5Compliant", pRel5) +
         Entry("SipAudio", "YES") + IpCanEntry("CELLULAR");
}

struct Heard {
  std::mutex lock;
  std::vector<std::pair<std::string, T_Qor_Status>> results;
  std::vector<std::string> tags;
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return results.size();
  }
  static void OnRegistered(T_Qor_UserData user, T_Qor_HString hPuid, T_Qor_HString hTags,
                           T_Qor_Status status) {
    auto* self = static_cast<Heard*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->results.emplace_back(AsciiOf(hPuid), status);
    self->tags.push_back(hTags == nullptr ? "<null>" : AsciiOf(hTags));
  }
  static void OnDeregistered(T_Qor_UserData user, T_Qor_HString hPuid, T_Qor_Status status) {
    auto* self = static_cast<Heard*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->results.emplace_back(AsciiOf(hPuid), status);
  }
};

// Registers alice through the world's RegProvider and waits for the
// outcome; its status (0 when none came).
inline T_Qor_Status RegisterAlice(T_Qor_RegProvider provider, Heard* pHeard) {
  CoreText alice(kAlice);
  if (Qor_RegProviderRegisterPUID(provider, alice, nullptr, Heard::OnRegistered, pHeard) !=
          e_Qor_Status_Success ||
      !WaitUntil([&] { return pHeard->Count() == 1; }))
    return 0;
  std::lock_guard<std::mutex> guard(pHeard->lock);
  return pHeard->results[0].second;
}

// The running world; Start answers why it could not start (empty: started).
class PeerWorld {
 public:
  // pAuthType, pSecAgree: the line's authentication; bRegEvent: the line
  // follows its reg event, with an event manager; extra: settings that win
  // over the line's; simParams: the SIM's file ("" for no SIM).
  explicit PeerWorld(const char* pRel5 = "YES", const char* pAuthType = "DIGEST",
                     const char* pSecAgree = "NO", bool bRegEvent = false, int iExpires = kExpires,
                     const std::string& extra = "",
                     const std::string& simParams = controller_test::kSimParams)
      : m_bRegEvent(bRegEvent),
        m_world(LineConfig(port, proxyPort, pRel5, pAuthType, pSecAgree, bRegEvent, iExpires,
                           extra),
                controller_test::FakeNeighbours(), simParams) {}
  ~PeerWorld() { Stop(); }
  PeerWorld(const PeerWorld&) = delete;
  PeerWorld& operator=(const PeerWorld&) = delete;

  // The line as the ServiceManager keeps it (its NAT type, say, set before Start).
  T_Qor_ServiceManager Manager() const { return m_world.manager; }
  std::string Start() {
    if (!m_network.ok) return m_network.why;
    if (m_world.createStatus != e_Qor_Status_Success) return "no ServiceManager";
    if (m_bRegEvent) Qor_SipSubscriptionInstallRouting();
    m_line = std::make_unique<LineAdapter>(m_world.manager);
    m_adapter = m_line->Get();
    if (m_adapter == nullptr) return "the SIP adapter did not start";
    if (!WaitUntil([&] {
          T_Qor_Bool bDown = 1;
          return Qor_IsSuccess(Qor_SipAdapterIsLinkDown(m_adapter, &bDown)) && bDown == 0;
        }))
      return "the veth link never came up for the line";
    if (m_bRegEvent) {
      if (Qor_EventManagerCreate(&eventManager) != e_Qor_Status_Success) return "no event manager";
      Qor_ServiceManagerSetEventManager(m_world.manager, eventManager);
    }
    if (Qor_RegProviderCreate(&provider) != e_Qor_Status_Success) return "no RegProvider";
    Qor_ServiceManagerSetRegProvider(m_world.manager, provider);
    return "";
  }
  void Stop() {
    if (provider != nullptr) {
      Qor_ServiceManagerSetRegProvider(m_world.manager, nullptr);
      Qor_RegProviderDestroy(&provider);
    }
    if (eventManager != nullptr) {
      Qor_ServiceManagerSetEventManager(m_world.manager, nullptr);
      Qor_EventManagerDestroy(&eventManager);
    }
    m_line.reset();
    m_adapter = nullptr;
  }

  OwnNetwork m_network;  // first: everything after lives in the namespace
  uint16_t port = FreeLoopbackPort();
  uint16_t proxyPort = FreeLoopbackPort();
  T_Qor_RegProvider provider = nullptr;
  T_Qor_HEventManager eventManager = nullptr;

 private:
  bool m_bRegEvent;
  controller_test::World m_world;
  std::unique_ptr<LineAdapter> m_line;
  T_Qor_HSipAdapter m_adapter = nullptr;
};

}  // namespace registration_peers

#endif
