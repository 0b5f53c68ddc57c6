// A page-mode MESSAGE through kamailio as the line's outbound proxy, with
// sipp behind it as the far end: kamailio relays the request and every
// answer, and the request reports its final response once (a 180 is no
// outcome; one repeat after a first 407, a failure after a second).
#include "peer_process.h"
#include "qor_sip_message.h"
#include "running_adapter.h"

namespace {

using namespace sip_adapter_test;

// MESSAGE goes on to sipp as the far end; anything else is not served.
std::string RelayRoute(uint16_t usFarEnd) {
  return "  if (is_method(\"MESSAGE\")) {\n    $du = \"sip:127.0.0.1:" + std::to_string(usFarEnd) +
         "\";\n    if (!t_relay()) sl_send_reply(\"500\", \"Relay failed\");\n    exit;\n  }\n"
         "  sl_send_reply(\"404\", \"Not here\");\n";
}

class ThroughKamailio : public OnlineAdapter {};

TEST_F(ThroughKamailio, APageModeMessageReportsItsFinalResponseOnce) {
  if (access(kSippPath, X_OK) != 0 || access(kKamailioPath, X_OK) != 0)
    GTEST_SKIP() << "sipp (sip-tester) or kamailio is not installed";
  const uint16_t usFarEnd = FreeLoopbackPort();
  KamailioPeer kamailio(sippPort_,
                        KamailioRoute("loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule "
                                      "\"pv.so\"\nloadmodule \"textops.so\"\n",
                                      RelayRoute(usFarEnd)));  // the line's proxy
  ASSERT_TRUE(kamailio.Listening());
  T_Qor_HSipAdapter adapter = adapter_;
  for (const PageModeRow& row : kPageModeRows) SendPageModeMessage(adapter, usFarEnd, row);
}

}  // namespace

namespace {

using namespace sip_adapter_test;

// kamailio as a proxy that wants Digest credentials (qop auth, counted
// nonces) and answers 200 itself once they verify.
std::string ChallengeRoute() {
  return "  if (!pv_proxy_authenticate(\"ostrel.test\", \"pw\", \"0\")) {\n"
         "    proxy_challenge(\"ostrel.test\", \"1\");\n    exit;\n  }\n"
         "  sl_send_reply(\"200\", \"OK\");\n";
}
constexpr const char* kAuthModules =
    "loadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"auth.so\"\n"
    "modparam(\"auth\", \"nonce_count\", 1)\n";

TEST_F(ThroughKamailio, AChallengedMessageGoesAgainWithCredentialsAndTheNextCountsTheSameNonce) {
  if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
  KamailioPeer kamailio(sippPort_, KamailioRoute(kAuthModules, ChallengeRoute()));
  ASSERT_TRUE(kamailio.Listening());
  T_Qor_HSipAdapter adapter = adapter_;
  for (T_Qor_UInt32 count : {1u, 2u}) {
    SCOPED_TRACE(count);
    const auto result = SendMessage(adapter);
    EXPECT_EQ(e_Qor_Status_Success, result.first);
    EXPECT_EQ(200, result.second);
    T_Qor_UInt32 nonceCount = 0;
    Qor_SipAuthGetNonceCount(adapter->hAuth, &nonceCount);
    EXPECT_EQ(count, nonceCount) << "the same nonce, counted on: kamailio took nc " << count;
  }
}

// A burst of MESSAGEs before any nonce is known: each is challenged at once
// and each goes again with credentials and is taken.
TEST_F(ThroughKamailio, MessagesChallengedAtOnceAreEachSentAgainAndTaken) {
  if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
  KamailioPeer kamailio(sippPort_, KamailioRoute(kAuthModules, ChallengeRoute()));
  ASSERT_TRUE(kamailio.Listening());
  T_Qor_HSipAdapter adapter = adapter_;
  constexpr size_t kBurst = 8;
  Outcome outcome;
  std::vector<T_Qor_HSipRequest> requests(kBurst, nullptr);
  Text from("sip:alice@127.0.0.1"), to("sip:bob@127.0.0.1");
  for (T_Qor_HSipRequest& hRequest : requests) {
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipRequestCreate(&hRequest, adapter));
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_SipRequestSetAddresses(hRequest, from.h, to.h, e_Qor_SipMethod_Message, to.h));
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_SipRequestSend(hRequest, Outcome::OnResult, &outcome, nullptr, nullptr));
  }
  for (int i = 0; i < 500 && outcome.Count() < kBurst; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(kBurst, outcome.Count());
  for (const auto& result : outcome.results) {
    EXPECT_EQ(e_Qor_Status_Success, result.first);
    EXPECT_EQ(200, result.second);
  }
  for (T_Qor_HSipRequest& hRequest : requests) Qor_SipRequestDestroy(&hRequest);
}

}  // namespace
