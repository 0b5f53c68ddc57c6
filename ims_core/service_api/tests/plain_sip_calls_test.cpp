// A plain SIP account as a user sets it up in the program's screens.
// sipp calls it through kamailio as a plain SIP phone does: the
// application's incoming-call entry is offered the call whichever voice
// switch is on, and the call it takes carries RTP both ways from a port of
// the audio range; with voice switched off the caller hears why, and the
// application nothing.
#include <gtest/gtest.h>

#include "plain_account.h"

using namespace service_api_test;

namespace {

// The voice switches the user left (null: as shipped) and whether a call is offered.
struct VoiceCase {
  const char* name;
  const char* pszImsVoip;
  const char* pszIetfVoip;
  bool bOffered;
};

void PrintTo(const VoiceCase& c, std::ostream* os) { *os << c.name; }

std::string Switches(const VoiceCase& c) {
  std::string entries;
  if (c.pszImsVoip != nullptr) entries += controller_test::Entry("ImsVoipEnabled", c.pszImsVoip);
  if (c.pszIetfVoip != nullptr) entries += controller_test::Entry("IetfVoipEnabled", c.pszIetfVoip);
  return entries;
}

class PlainSipLine : public ::testing::TestWithParam<VoiceCase> {
 protected:
  void SetUp() override {
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    line_ = std::make_unique<SignedInLine>(PlainAccount(Switches(GetParam())));
    const std::string why = line_->Start();
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_EQ(user_.Register(), e_Qor_Status_Success);
  }
  void TearDown() override {
    Ims_VoIPRegisterCallbacks(nullptr, nullptr, nullptr);
    line_.reset();
  }
  std::unique_ptr<SignedInLine> line_;
  TempDir dir_;
  CallUser user_;
};

TEST_P(PlainSipLine, ACallReachesTheApplicationOrIsRefusedWithWhy) {
  const uint16_t usMedia = FreeLoopbackPorts(4);
  LoopbackCapture capture(dir_.Path(), "udp port " + std::to_string(usMedia));
  ASSERT_TRUE(capture.Capturing());
  SippCaller caller(dir_.Path(), "plain_caller.xml", usMedia);
  if (GetParam().bOffered) {
    TakeTheCall(user_, caller);
    ExpectVoiceBothWays(WaysOf(UdpPorts(capture), usMedia));
    return;
  }
  EXPECT_EQ(caller.Exit(), 0) << caller.Messages();
  // Voice is off by the user's setting: the caller hears that the callee
  // cannot take it now (another of the callee's phones may), not "busy".
  EXPECT_NE(caller.Messages().find("SIP/2.0 480 "), std::string::npos) << caller.Messages();
  EXPECT_TRUE(user_.Offers().empty());
}

INSTANTIATE_TEST_SUITE_P(Voice, PlainSipLine,
                         ::testing::Values(VoiceCase{"AsShipped", nullptr, nullptr, true},
                                           VoiceCase{"PlainSipSwitchOnly", "NO;", "YES;", true},
                                           VoiceCase{"ImsSwitchOnly", "YES;", "NO;", true},
                                           VoiceCase{"Off", "NO;", "NO;", false}),
                         [](const ::testing::TestParamInfo<VoiceCase>& info) {
                           return info.param.name;
                         });

}  // namespace
