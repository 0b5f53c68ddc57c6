// Who a caller is, as the application is told, when a stranger on the
// line's network says otherwise: sipp on kamailio's host calls alice
// through kamailio, the line's proxy, or straight at the line's own port,
// with a display name that holds another's address and a
// P-Asserted-Identity it wrote itself. Only the proxy may vouch for a
// caller: straight at an IMS line the call is refused 403, straight at a
// plain SIP line the caller is the From. The offer's audio formats are
// read the same way: a payload type RTP cannot carry is no format at all.
#include <gtest/gtest.h>

#include <regex>

#include "bare_sip_uri.h"
#include "plain_account.h"

using namespace service_api_test;

namespace {

constexpr const char* kAsserted = "sip:dave@ostrel.test";
const std::string kLinePort = "5060";  // the shipped SipPort

class CallerIdentity : public ::testing::Test {
 protected:
  void Start(const std::string& extra) {
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    line_ = std::make_unique<SignedInLine>(PlainAccount(extra));
    const std::string why = line_->Start();
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_EQ(user_.Register(), e_Qor_Status_Success);
  }
  void TearDown() override {
    Ims_VoIPRegisterCallbacks(nullptr, nullptr, nullptr);
    line_.reset();
  }
  // sipp's call with these audio formats, through the proxy or straight at the line.
  std::unique_ptr<SippCaller> Call(const std::string& formats, bool bStraight = false) {
    const std::string target = bStraight ? std::string(kLineAddress) + ":" + kLinePort
                                         : std::string(kRegistrarAddress) + ":5060";
    return std::make_unique<SippCaller>(dir_.Path(), "identity_caller.xml", FreeLoopbackPorts(4),
                                        "alice",
                                        std::vector<std::pair<std::string, std::string>>{
                                            {"asserted", kAsserted}, {"formats", formats}},
                                        target);
  }
  // The one offer's caller text, the call refused so that sipp ends.
  std::string OfferedCaller(SippCaller& caller) {
    if (!user_.WaitOffers(1)) return "no offer: " + caller.Messages();
    const Offer offer = user_.Offers()[0];
    EXPECT_EQ(Ims_VoIPRejectCall(&offer.info, 603, "Decline"), e_Qor_Status_Success);
    EXPECT_EQ(caller.Exit(), 0) << caller.Messages();
    return offer.from;
  }

  std::unique_ptr<SignedInLine> line_;
  TempDir dir_;
  CallUser user_;
};

// Through the proxy the identity it let through is the caller.
TEST_F(CallerIdentity, ThroughTheProxyTheAssertedIdentityIsTheCaller) {
  Start(controller_test::Entry("IETFModeEnabled", "YES"));
  if (IsSkipped() || HasFatalFailure()) return;
  auto caller = Call("0");
  EXPECT_EQ(BareSipUri(OfferedCaller(*caller)), kAsserted);
}

// Straight at a plain SIP line anyone may call, but no one vouches for
// the identity the caller asserted: the application is told the From, and
// the address a reader finds first in it is the caller's own, not the one
// its display name holds.
TEST_F(CallerIdentity, StraightAtAPlainSipLineTheCallerIsTheFrom) {
  Start(controller_test::Entry("IETFModeEnabled", "YES"));
  if (IsSkipped() || HasFatalFailure()) return;
  auto caller = Call("0", true);
  const std::string from = OfferedCaller(*caller);
  EXPECT_EQ(BareSipUri(from).rfind("sip:carol@", 0), 0u) << from;
  EXPECT_EQ(from.find("dave"), std::string::npos) << from;
}

// An IMS line takes requests from its proxy alone: a call straight at it
// is refused 403 and the application hears nothing.
TEST_F(CallerIdentity, StraightAtAnImsLineTheCallIsRefused) {
  Start("");
  if (IsSkipped() || HasFatalFailure()) return;
  auto caller = Call("0", true);
  caller->Exit();  // sipp counts a 403 as a failed call
  EXPECT_NE(caller->Messages().find("SIP/2.0 403 "), std::string::npos) << caller->Messages();
  EXPECT_TRUE(user_.Offers().empty());
}

// RTP carries payload types 0 to 127: an offer of 999 alone is refused
// 488 before the application hears of it; 999 with 0 is answered with 0 only.
TEST_F(CallerIdentity, PayloadTypesBeyondRtpsRangeAreNoFormats) {
  Start(controller_test::Entry("IETFModeEnabled", "YES"));
  if (IsSkipped() || HasFatalFailure()) return;
  {
    auto caller = Call("999");
    caller->Exit();
    EXPECT_NE(caller->Messages().find("SIP/2.0 488 "), std::string::npos) << caller->Messages();
    EXPECT_TRUE(user_.Offers().empty());
  }
  auto caller = Call("999 0");
  ASSERT_TRUE(user_.WaitOffers(1)) << caller->Messages();
  const Offer offer = user_.Offers()[0];
  ASSERT_EQ(Ims_VoIPAcceptCall(&offer.info, nullptr, nullptr), e_Qor_Status_Success);
  EXPECT_EQ(caller->Exit(), 0) << caller->Messages();
  EXPECT_TRUE(user_.WaitEnd(offer.info.hService));
  const std::string messages = caller->Messages();
  const std::regex answer("SIP/2.0 200 [^]*?\r\nm=audio [0-9]+ RTP/AVP ([0-9 ]+)\r\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(messages, match, answer)) << messages;
  EXPECT_EQ(match[1].str(), "0");
}

}  // namespace
