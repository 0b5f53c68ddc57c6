// Line 0's identities signed in to kamailio as registrar, through the SIP
// adapter's real register client: Digest, the Contact with the feature
// tags and Contact parameters, refreshes that keep the binding, and a
// deregistration that removes it. The test runs in a network namespace of
// its own, where a veth pair gives the line its access network.
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>

#include <mutex>

#include "controller_world.h"
#include "core_text.h"
#include "ip_tool.h"
#include "peer_process.h"
#include "qor_component_container.h"
#include "qor_line.h"
#include "qor_link_monitor.h"
#include "qor_memory.h"
#include "qor_reg_provider.h"
#include "qor_sip_adapter.h"
#include "qor_socket.h"
#include "wait_until.h"

namespace {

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

// extra: routing lines before the binding is saved (after authentication).
std::string RegistrarConfig(const std::string& extra = "") {
  return "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n"
         "loadmodule \"textops.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
         "loadmodule \"auth.so\"\n"
         "modparam(\"usrloc\", \"db_mode\", 0)\n"
         "modparam(\"registrar\", \"min_expires\", " +
         std::to_string(kExpires) +
         ")\n"
         "request_route {\n"
         "  if (!is_method(\"REGISTER\")) { sl_send_reply(\"404\", \"Not here\"); exit; }\n"
         "  if (is_present_hf(\"X-Query\")) { save(\"location\"); exit; }\n"
         "  if (!pv_www_authenticate(\"$td\", \"pw\", \"0\")) { www_challenge(\"$td\", \"1\"); "
         "exit; }\n" +
         extra +
         "  save(\"location\");\n"
         "}\n";
}

std::string LineConfig(uint16_t usPort, uint16_t usProxyPort, const char* pRel5) {
  return PuidListEntry({kAlice}) + Entry("HomeDomainName", "sip:ostrel.test") +
         Entry("PrivateId", "alice@ostrel.test") + Entry("SipUserPassword", "pw") +
         Entry("SipPort", std::to_string(usPort)) +
         Entry("OutboundProxyPort", std::to_string(usProxyPort)) +
         Entry("RegTimerValue", std::to_string(kExpires)) + Entry("RegEventEnabled", "NO") +
         Entry("AuthenticationType", "DIGEST") + Entry("ServerRel5Compliant", pRel5) +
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

class AgainstKamailio : public ::testing::Test {
 protected:
  explicit AgainstKamailio(const char* pRel5 = "YES")
      : world_(LineConfig(port_, proxyPort_, pRel5)) {}
  void SetUp() override {
    if (!network_.ok) GTEST_SKIP() << network_.why;
    if (access(kKamailioPath, X_OK) != 0 || access(kSippPath, X_OK) != 0)
      GTEST_SKIP() << "kamailio or sipp (sip-tester) is not installed";
    ASSERT_EQ(world_.createStatus, e_Qor_Status_Success);
    Qor_ComponentContainerGetInstance(&container_);
    ASSERT_EQ(Qor_SocketsCreate(&container_->m_hSockets), e_Qor_Status_Success);
    Qor_SocketsUseSlot(&container_->m_hSockets);
    ASSERT_EQ(Qor_LinkMonitorCreate(&container_->m_hLinkMonitor), e_Qor_Status_Success);
    Text address("127.0.0.1");
    ASSERT_EQ(Qor_ServiceManagerSetLineLocalAddress(world_.manager, 0, address.h), 10u);
    ASSERT_EQ(Qor_ServiceManagerSetLineProxyAddress(world_.manager, 0, address.h), 10u);
    ASSERT_EQ(Qor_SipAdapterStart(OnStarted, this, 0), e_Qor_Status_Success);
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> guard(lock_);
      return started_;
    }));
    ASSERT_NE(adapter_, nullptr);
    ASSERT_EQ(Qor_ServiceManagerSetSipAdapter(world_.manager, adapter_), 10u);
    ASSERT_TRUE(WaitUntil([&] {
      T_Qor_Bool bDown = 1;
      return Qor_IsSuccess(Qor_SipAdapterIsLinkDown(adapter_, &bDown)) && bDown == 0;
    })) << "the veth link never came up for the line";
    ASSERT_EQ(Qor_RegProviderCreate(&provider_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_ServiceManagerSetRegProvider(world_.manager, provider_), 10u);
  }
  void TearDown() override {
    if (provider_ != nullptr) {
      Qor_ServiceManagerSetRegProvider(world_.manager, nullptr);
      Qor_RegProviderDestroy(&provider_);
    }
    if (adapter_ != nullptr) {
      Qor_ServiceManagerSetSipAdapter(world_.manager, nullptr);
      Qor_SipAdapterStop(&adapter_, OnDone, this);
      WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock_);
        return done_;
      });
    }
    if (container_ != nullptr) {
      Qor_LinkMonitorDestroy(&container_->m_hLinkMonitor);
      Qor_SocketsDestroy(&container_->m_hSockets);
    }
  }
  // sipp asks the registrar; 0 when the scenario's checks hold. Its
  // messages are kept in the world's folder and shown on failure.
  int Query(const char* pScenario) {
    const std::string log =
        std::filesystem::current_path().string() + "/sipp_" + pScenario + ".log";
    const int exit = RunSipp({"127.0.0.1:" + std::to_string(proxyPort_), "-sf",
                              std::string(REGISTRATION_SIPP_DIR) + "/" + pScenario, "-m", "1", "-i",
                              "127.0.0.1", "-p", std::to_string(FreeLoopbackPort()), "-timeout",
                              "10s", "-timeout_error", "-nostdin", "-trace_msg", "-message_file",
                              log, "-trace_err", "-error_file", log + ".err"});
    if (exit != 0) {
      std::ifstream in(log);
      ADD_FAILURE() << pScenario << " exited " << exit << ":\n"
                    << std::string(std::istreambuf_iterator<char>(in), {});
      std::ifstream err(log + ".err");
      ADD_FAILURE() << std::string(std::istreambuf_iterator<char>(err), {});
    }
    return exit;
  }
  static void OnStarted(T_Qor_UserData user, T_Qor_Status, T_Qor_HSipAdapter adapter) {
    auto* self = static_cast<AgainstKamailio*>(user);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->adapter_ = adapter;
    self->started_ = true;
  }
  static void OnDone(T_Qor_UserData user) {
    auto* self = static_cast<AgainstKamailio*>(user);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->done_ = true;
  }

  OwnNetwork network_;  // first: everything after lives in the namespace
  uint16_t port_ = FreeLoopbackPort();
  uint16_t proxyPort_ = FreeLoopbackPort();
  controller_test::World world_;
  T_Qor_ComponentContainer container_ = nullptr;
  T_Qor_HSipAdapter adapter_ = nullptr;
  T_Qor_RegProvider provider_ = nullptr;
  std::mutex lock_;
  bool started_ = false, done_ = false;
  Heard heard_;
};

TEST_F(AgainstKamailio, LineIdentityRegistersRefreshesAndDeregisters) {
  const std::string dir = std::filesystem::current_path().string();
  LoopbackCapture capture(dir, proxyPort_);
  ASSERT_TRUE(capture.Capturing());
  KamailioPeer kamailio(dir, proxyPort_, RegistrarConfig());
  ASSERT_TRUE(kamailio.Listening());
  CoreText alice(kAlice), tags("+g.oma.sip-im;+g.3gpp.cs-voice");
  ASSERT_EQ(Qor_RegProviderRegisterPUID(provider_, alice, tags, Heard::OnRegistered, &heard_),
            e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return heard_.Count() == 1; }));
  EXPECT_EQ(heard_.results[0], std::make_pair(std::string(kAlice), T_Qor_Status{10}));
  EXPECT_EQ(heard_.tags[0], "+g.oma.sip-im;+g.3gpp.cs-voice");
  EXPECT_EQ(Query("query_with_binding.xml"), 0);
  // Past the granted expiry the refreshes have kept the binding.
  std::this_thread::sleep_for(std::chrono::milliseconds(kExpires * 1000 + 1500));
  EXPECT_EQ(Query("query_with_binding.xml"), 0);
  ASSERT_EQ(Qor_RegProviderDeregisterPUID(provider_, alice, Heard::OnDeregistered, &heard_, 1),
            e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return heard_.Count() == 2; }));
  EXPECT_EQ(heard_.results[1], std::make_pair(std::string(kAlice), T_Qor_Status{10}));
  EXPECT_EQ(Query("query_without_binding.xml"), 0);
  // Every REGISTER of alice carried the feature tags and Contact parameters.
  const std::vector<std::string> contacts =
      capture.Fields("sip.Method == \"REGISTER\" && sip.from.user == \"alice\"", {"sip.Contact"});
  ASSERT_GE(contacts.size(), 4u);  // challenged, authorised, refreshed, ended
  for (const std::string& contact : contacts) {
    EXPECT_NE(contact.find(";+g.oma.sip-im;+g.3gpp.cs-voice"), std::string::npos) << contact;
    EXPECT_NE(contact.find(";audio"), std::string::npos) << contact;
  }
}

// An IMS registrar that names other identities than the one registered:
// the first becomes the registration's identity, alice is barred.
class AgainstImsRegistrar : public AgainstKamailio {
 protected:
  AgainstImsRegistrar() : AgainstKamailio("NO") {}
};

TEST_F(AgainstImsRegistrar, AssociatedIdentitiesReplaceABarredOne) {
  const std::string dir = std::filesystem::current_path().string();
  KamailioPeer kamailio(dir, proxyPort_,
                        RegistrarConfig("  append_to_reply(\"Service-Route: <sip:orig@127.0.0.1:" +
                                        std::to_string(proxyPort_) +
                                        ";lr>\\r\\nP-Associated-URI: <sip:alias@ostrel.test>, "
                                        "<sip:+15551234@ostrel.test>\\r\\n\");\n"));
  ASSERT_TRUE(kamailio.Listening());
  CoreText alice(kAlice);
  ASSERT_EQ(Qor_RegProviderRegisterPUID(provider_, alice, nullptr, Heard::OnRegistered, &heard_),
            e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return heard_.Count() == 1; }));
  EXPECT_EQ(heard_.results[0],
            std::make_pair(std::string("sip:alias@ostrel.test"), T_Qor_Status{10}));
  T_Qor_HString hDefault = nullptr;
  EXPECT_EQ(Qor_RegProviderGetDefaultPUID(provider_, alice, &hDefault), 30u);  // barred
  CoreText alias("sip:alias@ostrel.test");
  T_Qor_HString* phList = nullptr;
  T_Qor_UInt32 count = 0;
  ASSERT_EQ(Qor_RegProviderGetAssociatedUris(provider_, alias, &phList, &count), 10u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(AsciiOf(phList[1]), "sip:+15551234@ostrel.test");
  for (T_Qor_UInt32 i = 0; i < count; ++i) Qor_StringDestroy(&phList[i]);
  Qor_Free(&phList);
}

// A registrar that is busy once: its 503 with Retry-After 5 makes the
// RegProvider register afresh five seconds later, and the caller hears only
// the outcome of that second attempt.
TEST_F(AgainstKamailio, A503WithRetryAfterRegistersAgainAfterIt) {
  const std::string dir = std::filesystem::current_path().string();
  KamailioPeer kamailio(dir, proxyPort_,
                        "loadmodule \"cfgutils.so\"\n" +
                            RegistrarConfig("  if ($shv(busy) == 0) { $shv(busy) = 1; "
                                            "append_to_reply(\"Retry-After: 5\\r\\n\"); "
                                            "sl_send_reply(\"503\", \"Busy\"); exit; }\n"));
  ASSERT_TRUE(kamailio.Listening());
  CoreText alice(kAlice);
  const double start = NowMs();
  ASSERT_EQ(Qor_RegProviderRegisterPUID(provider_, alice, nullptr, Heard::OnRegistered, &heard_),
            e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return heard_.Count() == 1; }));
  EXPECT_GE(NowMs() - start, 5000.0);
  EXPECT_EQ(heard_.results[0], std::make_pair(std::string(kAlice), T_Qor_Status{10}));
}

}  // namespace
