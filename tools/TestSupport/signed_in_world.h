// An application's line against kamailio over the line's veth link: the
// line's configuration, kamailio as its registrar (and, for calls, as the
// proxy that finds each callee where it registered), and a fixture that
// brings the application Online before each test.
#ifndef SERVICE_API_SIGNED_IN_WORLD_H
#define SERVICE_API_SIGNED_IN_WORLD_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework_world.h"
#include "kamailio_reginfo.h"
#include "line_link.h"
#include "peer_process.h"
#include "private_network.h"

namespace service_api_test {

inline constexpr const char* kLineAddress = "10.7.0.1";
inline constexpr const char* kRegistrarAddress = "10.7.0.2";

// What kamailio does with requests other than REGISTER: refuse them, or
// relay them to the callee's binding (480 without one).
inline constexpr const char* kNoCalls = "  sl_send_reply(\"404\", \"Not here\"); exit;\n";
inline constexpr const char* kRelayCalls = kKamailioRelayCalls;

// kamailio as the registrar, over UDP and TCP, Digest with the password
// "pw" for alice (the line).
inline std::string RegistrarRoute(const std::string& dir, const std::string& otherRequests) {
  return KamailioRegistrarRoute(dir, kRegistrarAddress, "pw", otherRequests, true);
}

// The offline line, reaching kamailio through a static proxy, with voice
// on; calls go without preconditions, as plain SIP peers take them, when
// the line is an IETF one.
inline std::string LineConfig() {
  using namespace controller_test;
  return OfflineLineConfig() + IpCanEntry("CELLULAR") + Entry("ImsVoipEnabled", "YES;") +
         Entry("OutboundProxyName", std::string("STATIC;") + kRegistrarAddress) +
         Entry("OutboundProxyPort", "5060") + Entry("SipPort", "5070") +
         Entry("RegEventEnabled", "NO") + Entry("ServerRel5Compliant", "YES") +
         Entry("SipAudio", "YES") + Entry("TimeoutScale", "50") +
         Entry("AudioCodecs", "PCMA;PCMU;");
}

// The application Online at kamailio, which relays calls; everything goes
// with it. For the tests and the benchmarks alike.
class SignedInLine {
 public:
  // Calls by default; another line's configuration, and what kamailio does
  // with requests other than REGISTER, may be given.
  explicit SignedInLine(
      std::string config = LineConfig() + controller_test::Entry("IETFModeEnabled", "YES"),
      std::string otherRequests = kRelayCalls)
      : m_config(std::move(config)), m_otherRequests(std::move(otherRequests)) {}
  // Empty when Online, else what went wrong.
  std::string Start() {
    const std::string why = StartOffline();
    return why.empty() ? SignIn() : why;
  }
  // The link, kamailio and the framework, the line Offline: empty, else what went wrong.
  std::string StartOffline() {
    if (!NetworkRefusal().empty()) return "no network namespace: " + NetworkRefusal();
    if (access(kKamailioPath, X_OK) != 0) return "kamailio is not installed";
    line = std::make_unique<LineLink>();
    if (!line->Ok()) return "no line link";
    proxy = std::make_unique<KamailioPeer>(proxyDir.Path(), FreeLoopbackPort(),
                                           RegistrarRoute(proxyDir.Path(), m_otherRequests));
    if (!proxy->Listening()) return "kamailio does not listen";
    folders = std::make_unique<Folders>(m_config);
    if (folders->status != e_Qor_Status_Success) return "folders not set";
    if (app.Create() != e_Qor_Status_Success || !app.WaitLine(e_Qor_LineState_Offline)) {
      return "no framework";
    }
    return "";
  }
  // Empty once the line is Online, else what went wrong.
  std::string SignIn() {
    if (Ims_SwitchToOnline(App::OnDone, &app) != e_Qor_Status_Success ||
        !app.WaitLine(e_Qor_LineState_Online)) {
      return "not Online";
    }
    return "";
  }
  ~SignedInLine() {
    App last;
    if (Ims_Destroy(0, App::OnDestroy, &last) == e_Qor_Status_Success) {
      last.WaitFor("destroy", 1, std::chrono::seconds(30));
    }
    folders.reset();
    proxy.reset();
    line.reset();
  }

  std::unique_ptr<LineLink> line;
  TempDir proxyDir;
  std::unique_ptr<KamailioPeer> proxy;
  std::unique_ptr<Folders> folders;
  App app;

 private:
  std::string m_config;
  std::string m_otherRequests;
};

class SignedInWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    world_ = std::make_unique<SignedInLine>();
    const std::string why = world_->Start();
    ASSERT_TRUE(why.empty()) << why;
  }
  void TearDown() override { world_.reset(); }

  std::unique_ptr<SignedInLine> world_;
};

}  // namespace service_api_test

#endif
