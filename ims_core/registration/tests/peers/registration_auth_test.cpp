// The registrar's Digest challenge decides how the line authenticates:
// kamailio's 401 is answered with the password whatever authentication the
// settings name, unless a SIM-based one is configured and a SIM is there;
// a challenge the line has no password for ends the sign-in with the
// missing setting named.
#include <gtest/gtest.h>

#include "registration_peer_world.h"

namespace {

using namespace registration_peers;

struct Case {
  const char* name;
  const char* authType;
  std::string extra;  // settings that win over the line's
  T_Qor_Status expected;
};

void PrintTo(const Case& c, std::ostream* pOut) { *pOut << c.name; }

// The line without a SIM.
class DigestChallenge : public ::testing::TestWithParam<Case> {
 protected:
  DigestChallenge() : peers_("YES", GetParam().authType, "NO", false, 3600, GetParam().extra, "") {}
  void SetUp() override {
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    const std::string why = peers_.Start();
    if (!peers_.m_network.ok) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
  }
  void TearDown() override { peers_.Stop(); }

  PeerWorld peers_;
  Heard heard_;
};

TEST_P(DigestChallenge, DecidesTheSignIn) {
  KamailioPeer kamailio(std::filesystem::current_path().string(), peers_.proxyPort,
                        RegistrarConfig());
  ASSERT_TRUE(kamailio.Listening());
  EXPECT_EQ(RegisterAlice(peers_.provider, &heard_), GetParam().expected);
}

const Case kCases[] = {
    {"Digest", "DIGEST", "", e_Qor_Status_Success},
    // Early IMS and AKA without a SIM have nothing of their own to answer with.
    {"EarlyImsWithoutSim", "EARLY", "", e_Qor_Status_Success},
    {"ImsAkaWithoutSim", "IMS_AKA", "", e_Qor_Status_Success},
    {"NoPassword", "DIGEST", controller_test::Entry("SipUserPassword", ""),
     e_Qor_Status_MissingPassword},
    {"EarlyImsWithoutSimOrPassword", "EARLY", controller_test::Entry("SipUserPassword", ""),
     e_Qor_Status_MissingPassword},
};

INSTANTIATE_TEST_SUITE_P(Registrar, DigestChallenge, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
