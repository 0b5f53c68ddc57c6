// Line 0's identities signed in to kamailio as registrar, through the SIP
// adapter's real register client: Digest, the Contact with the feature
// tags and Contact parameters, refreshes that keep the binding, and a
// deregistration that removes it; an IMS registrar's associated
// identities; a registrar busy once.
#include <gtest/gtest.h>

#include "qor_version.h"
#include "registration_peer_world.h"

namespace {

using namespace registration_peers;

class AgainstKamailio : public ::testing::Test {
 protected:
  explicit AgainstKamailio(const char* pRel5 = "YES") : peers_(pRel5) {}
  void SetUp() override {
    if (access(kKamailioPath, X_OK) != 0 || access(kSippPath, X_OK) != 0)
      GTEST_SKIP() << "kamailio or sipp (sip-tester) is not installed";
    const std::string why = peers_.Start();
    if (!peers_.m_network.ok) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    provider_ = peers_.provider;
    proxyPort_ = peers_.proxyPort;
  }
  void TearDown() override { peers_.Stop(); }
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

  PeerWorld peers_;
  T_Qor_RegProvider provider_ = nullptr;
  uint16_t proxyPort_ = 0;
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
  // Each names the product and the version the build made.
  const std::vector<std::string> agents =
      capture.Fields("sip.Method == \"REGISTER\" && sip.from.user == \"alice\"", {"sip.User-Agent"});
  ASSERT_EQ(agents.size(), contacts.size());
  for (const std::string& agent : agents)
    EXPECT_NE(agent.find(Qor_ProductUserAgent()), std::string::npos) << agent;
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
