// An IMS line signs in with AKA through the whole chain: the RegProvider's
// AKA hooks in the SIP adapter's authentication, the adapter as the
// security agreement's peer, and sipp as the registrar. Its nonces are
// built from conformance test set 1 (TS 35.208; the World's SIM holds K and
// OP); the answer is recomputed with Python's hashlib from the set's RES.
// With security agreement the first REGISTER offers the adapter's two
// protected ports; where the kernel can hold ESP associations the answer
// comes back under the agreement, elsewhere that half is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "aka_test_set.h"
#include "machine_limit.h"
#include "qor_reg_security.h"
#include "registration_peer_world.h"

namespace {

using namespace registration_peers;

// An AKA line's identity is the one its USIM's IMSI gives (TS 23.003).
constexpr const char* kSimIdentity = "sip:262011234567890@ims.mnc011.mcc262.3gppnetwork.org";

// The REGISTER requests sipp received, each as its header lines.
std::vector<std::vector<std::string>> ReceivedRegisters(const std::string& log) {
  std::vector<std::vector<std::string>> requests;
  std::ifstream in(log);
  bool bInRequest = false;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("REGISTER ", 0) == 0) {
      requests.emplace_back();
      bInRequest = true;
    } else if (line.empty()) {
      bInRequest = false;
    }
    if (bInRequest) requests.back().push_back(line);
  }
  return requests;
}

std::string HeaderOf(const std::vector<std::string>& request, const std::string& name) {
  for (const std::string& line : request)
    if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
  return "";
}

// "expected sent" for the REGISTER's credentials.
std::string Recomputed(const std::string& credentials) {
  return aka_test_set::Recomputed(credentials, "REGISTER");
}

class AkaRegistrar : public ::testing::Test {
 protected:
  explicit AkaRegistrar(const char* pSecAgree) : peers_("YES", "IMS_AKA", pSecAgree) {
    // The assembly's glue: the adapter's authentication runs the
    // RegProvider's AKA, and the agreement asks the adapter for its ports.
    T_Qor_SipAdapterNeighbours neighbours{};
    Qor_RegProviderFillAkaHooks(nullptr, &neighbours.xAuthHooks);
    Qor_SipAdapterSetNeighbours(&neighbours);
    T_Qor_RegSecurityPeer peer{};
    Qor_RegProviderFillSecurityPeer(&peer);
    Qor_RegProviderSetSecurityPeer(&peer);
  }
  ~AkaRegistrar() override {
    peers_.Stop();
    Qor_RegProviderSetSecurityPeer(nullptr);
    Qor_SipAdapterSetNeighbours(nullptr);
  }
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (sip-tester) is not installed";
    const std::string why = peers_.Start();
    if (!peers_.m_network.ok) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
  }
  // sipp as the registrar playing pScenario; the line registers alice.
  void Register(const char* pScenario, const std::string& server) {
    log_ = std::filesystem::current_path().string() + "/sipp_" + pScenario + ".log";
    std::remove(log_.c_str());
    const std::vector<std::string> args{
        "-sf", std::string(REGISTRATION_SIPP_DIR) + "/" + pScenario, "-m", "1", "-i", "127.0.0.1",
        "-p", std::to_string(peers_.proxyPort), "-timeout", "10s", "-timeout_error", "-nostdin",
        "-key", "nonce", aka_test_set::Nonce(1), "-key", "server", server, "-trace_msg", "-message_file", log_};
    std::thread sipp([&] { sippExit_ = RunSipp(args); });
    T_Qor_Status status = e_Qor_Status_UnknownFailure;
    if (WaitUntilListening(peers_.proxyPort, false)) {
      CoreText identity(kSimIdentity);
      status = Qor_RegProviderRegisterPUID(peers_.provider, identity, nullptr, Heard::OnRegistered,
                                           &heard_);
    }
    sipp.join();
    ASSERT_EQ(status, e_Qor_Status_Success);
    ASSERT_TRUE(WaitUntil([&] { return heard_.Count() >= 1; }));
  }

  PeerWorld peers_;
  Heard heard_;
  std::string log_;
  int sippExit_ = -1;
};

class AkaWithoutAgreement : public AkaRegistrar {
 protected:
  AkaWithoutAgreement() : AkaRegistrar("NO") {}
};

TEST_F(AkaWithoutAgreement, TheLineRegistersWithTheResOfTheTestSet) {
  Register("uas_aka_register.xml", "Server: sipp");
  EXPECT_EQ(sippExit_, 0) << "sipp's registrar scenario failed";
  EXPECT_EQ(heard_.results[0], std::make_pair(std::string(kSimIdentity), T_Qor_Status{10}));
  const auto registers = ReceivedRegisters(log_);
  ASSERT_EQ(registers.size(), 2u);
  EXPECT_EQ(HeaderOf(registers[0], "Security-Client"), "") << "no agreement was asked for";
  const std::string credentials = HeaderOf(registers[1], "Authorization");
  const std::string both = Recomputed(credentials);
  ASSERT_NE(both.find(' '), std::string::npos) << credentials;
  EXPECT_EQ(both.substr(0, both.find(' ')), both.substr(both.find(' ') + 1))
      << "RES of the test set is the password: " << credentials;
}

class AkaWithAgreement : public AkaRegistrar {
 protected:
  AkaWithAgreement() : AkaRegistrar("YES") {}
};

TEST_F(AkaWithAgreement, TheFirstRegisterOffersTheAdaptersProtectedPorts) {
  T_Qor_UInt16 ports[2] = {};
  const bool bEsp = IpKernelHasEsp();
  const std::string server = "ipsec-3gpp;alg=hmac-sha-1-96;ealg=null;spi-c=5001;spi-s=5002;port-c=" +
                             std::to_string(FreeLoopbackPort()) +
                             ";port-s=" + std::to_string(peers_.proxyPort);
  Register(bEsp ? "uas_aka_register.xml" : "uas_aka_challenge_only.xml",
           "Security-Server: " + server);
  EXPECT_EQ(sippExit_, 0) << "sipp's registrar scenario failed";
  ASSERT_EQ(Qor_SipAdapterGetSecurityPorts(Qor_SipAdapterRunning(), ports), e_Qor_Status_Success);
  EXPECT_NE(ports[0], ports[1]);
  EXPECT_NE(ports[0], peers_.port);
  EXPECT_NE(ports[1], peers_.port);
  const auto registers = ReceivedRegisters(log_);
  ASSERT_GE(registers.size(), 1u);
  EXPECT_EQ(HeaderOf(registers[0], "Require"), "sec-agree");
  EXPECT_EQ(HeaderOf(registers[0], "Proxy-Require"), "sec-agree");
  const std::string offer = HeaderOf(registers[0], "Security-Client");
  EXPECT_EQ(offer.rfind("ipsec-3gpp;", 0), 0u) << offer;
  EXPECT_NE(offer.find(";port-c=" + std::to_string(ports[0]) + ";"), std::string::npos) << offer;
  EXPECT_NE(offer.find(";port-s=" + std::to_string(ports[1]) + ";"), std::string::npos) << offer;
  EXPECT_EQ(HeaderOf(registers[0], "Security-Verify"), "") << "nothing to verify before the 401";
  if (!bEsp) {
    // Without the associations the answer is never sent unprotected: the
    // line starts over without credentials, and hears the refusal.
    ASSERT_EQ(registers.size(), 2u);
    const std::string credentials = HeaderOf(registers[1], "Authorization");
    EXPECT_TRUE(credentials.empty() || credentials.find("response=\"\"") != std::string::npos)
        << credentials;
    EXPECT_EQ(HeaderOf(registers[1], "Security-Verify"), "") << "no agreement is in force";
    EXPECT_NE(heard_.results[0].second, T_Qor_Status{e_Qor_Status_Success});
    GTEST_SKIP() << MachineLimit("this kernel has no ESP transform: the protected REGISTER was not tried");
  }
  EXPECT_EQ(heard_.results[0], std::make_pair(std::string(kSimIdentity), T_Qor_Status{10}));
  ASSERT_EQ(registers.size(), 2u);
  EXPECT_EQ(HeaderOf(registers[1], "Security-Verify"), server);
  EXPECT_EQ(HeaderOf(registers[1], "Security-Client"), offer) << "the offer stays the same";
  const std::string both = Recomputed(HeaderOf(registers[1], "Authorization"));
  EXPECT_EQ(both.substr(0, both.find(' ')), both.substr(both.find(' ') + 1));
}

}  // namespace
