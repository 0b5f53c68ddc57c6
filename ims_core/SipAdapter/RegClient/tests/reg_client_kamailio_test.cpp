// A whole registration against kamailio as registrar on loopback (usrloc in
// memory, Digest with pv_www_authenticate, Service-Route and
// P-Associated-URI appended to the 2xx, a minimum expiry answered 423):
// register, answer the 401, take Min-Expires after the 423, refresh at the
// expected time with the same Call-ID and a rising CSeq (seen by tshark), put
// the Service-Route into the next request's Route, deregister, and a query
// then finds no binding.
#include <algorithm>

#include "peer_process.h"
#include "reg_client_world.h"

namespace {

using namespace reg_client_test;

constexpr int kMinExpires = 4;

std::string RegistrarConfig(uint16_t usPort) {
  const std::string route = "<sip:orig@127.0.0.1:" + std::to_string(usPort) + ";lr>";
  return "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n"
         "loadmodule \"textops.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
         "loadmodule \"auth.so\"\n"
         "modparam(\"usrloc\", \"db_mode\", 0)\n"
         "modparam(\"registrar\", \"min_expires\", " +
         std::to_string(kMinExpires) +
         ")\n"
         "modparam(\"registrar\", \"min_expires_mode\", 1)\n"
         "request_route {\n"
         "  if (!is_method(\"REGISTER\")) { sl_send_reply(\"404\", \"Not here\"); exit; }\n"
         "  if (is_present_hf(\"X-Query\")) { save(\"location\"); exit; }\n"
         "  if (!pv_www_authenticate(\"$td\", \"pw\", \"0\")) { www_challenge(\"$td\", \"1\"); "
         "exit; }\n"
         "  append_to_reply(\"Service-Route: " +
         route +
         "\\r\\nP-Associated-URI: <sip:alice@ostrel.test>, <sip:+15551234@ostrel.test>\\r\\n\");\n"
         "  save(\"location\");\n"
         "}\n";
}

class AgainstKamailio : public RegClientWorld {
 protected:
  void SetUp() override {
    if (access(kKamailioPath, X_OK) != 0 || access(kSippPath, X_OK) != 0 ||
        access(kTsharkPath, X_OK) != 0)
      GTEST_SKIP() << "kamailio, sipp (sip-tester) or tshark is not installed";
    RegClientWorld::SetUp();
  }
  // sipp asks the registrar for alice's bindings; its scenario fails when there is one.
  int QueryFindsNoBinding() {
    std::vector<std::string> args = {"127.0.0.1:" + std::to_string(proxyPort_),
                                     "-sf",
                                     std::string(REG_CLIENT_SIPP_DIR) + "/uac_query_no_binding.xml",
                                     "-m",
                                     "1",
                                     "-i",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(FreeLoopbackPort()),
                                     "-timeout",
                                     "10s",
                                     "-timeout_error",
                                     "-nostdin"};
    return RunSipp(args);
  }
};

TEST_F(AgainstKamailio, RegistersRefreshesOnOneCallIdAndDeregisters) {
  const std::string dir = std::filesystem::current_path().string();
  LoopbackCapture capture(dir, proxyPort_);
  ASSERT_TRUE(capture.Capturing());
  KamailioPeer kamailio(dir, proxyPort_, RegistrarConfig(proxyPort_));
  ASSERT_TRUE(kamailio.Listening());
  Owner& owner = NewOwner();
  T_Qor_HSipRegClient& hClient = NewClient(kMinExpires - 2);
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipRegClientSendRegister(hClient, Owner::OnDone, &owner, owner.Listener()));
  // 401 answered, then 423: reported once, with Min-Expires taken for the next REGISTER.
  std::vector<Outcome> outcomes = owner.WaitOutcomes(1);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].from, 'd');
  EXPECT_EQ(outcomes[0].status, e_Qor_Status_UnknownFailure);
  EXPECT_EQ(outcomes[0].code, 423);
  T_Qor_Int32 iExpires = 0;
  Qor_SipRegClientGetExpires(hClient, &iExpires);
  EXPECT_EQ(iExpires, kMinExpires);
  const auto sentAt = std::chrono::steady_clock::now();
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipRegClientSendRegister(hClient, Owner::OnDone, &owner, owner.Listener()));
  outcomes = owner.WaitOutcomes(2);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1].from, 'd');
  EXPECT_EQ(outcomes[1].status, e_Qor_Status_Success);
  EXPECT_EQ(outcomes[1].code, 200);
  EXPECT_EQ(outcomes[1].identities,
            (std::vector<std::string>{"sip:alice@ostrel.test", "sip:+15551234@ostrel.test"}));
  Qor_SipRegClientGetExpires(hClient, &iExpires);
  EXPECT_EQ(iExpires, kMinExpires) << "the granted expiry of our binding";
  // The Service-Route is the line's, and goes into the next request's Route after the proxy's.
  T_Qor_HString hRoute = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipRegClientGetServiceRoute(hClient, &hRoute));
  const std::string expectedRoute = "<sip:orig@127.0.0.1:" + std::to_string(proxyPort_) + ";lr>";
  EXPECT_EQ(controller_test::Take(&hRoute), expectedRoute);
  x_IFX_SIP_Message* pNext = nullptr;
  ASSERT_EQ(IFX_SIP_MsgAlloc(&pNext), 0);
  IFX_SIP_MsgSetMethod(pNext, "MESSAGE");
  IFX_SIP_MsgSetRequestUri(pNext, "sip:bob@ostrel.test");
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipAdapterAddRoute(adapter_, pNext, 0));
  ASSERT_EQ(IFX_SIP_HeaderCount(pNext, IFX_SIP_HDR_ROUTE), 2u);
  x_IFX_SIP_Header xRoute{};
  char acRoute[256] = {};
  IFX_SIP_GetHeader(pNext, IFX_SIP_HDR_ROUTE, 2, &xRoute);
  IFX_SIP_HdrGetValue(&xRoute, acRoute, sizeof acRoute);
  EXPECT_EQ(std::string(acRoute), expectedRoute);
  IFX_SIP_MsgRelease(&pNext);
  // The refresh goes by itself at half the granted expiry; the listener hears it.
  outcomes = owner.WaitOutcomes(3, kMinExpires + 5);
  ASSERT_EQ(outcomes.size(), 3u);
  const double dRefreshAfter =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sentAt).count();
  EXPECT_EQ(outcomes[2].from, 'l');
  EXPECT_EQ(outcomes[2].status, e_Qor_Status_Success);
  EXPECT_GE(dRefreshAfter, kMinExpires / 2 - 0.2);
  EXPECT_LE(dRefreshAfter, kMinExpires / 2 + 1.5);
  EXPECT_EQ(owner.refreshQueries, 1);
  // De-REGISTER: reported to its own callback, the client ends, no binding is left.
  Owner& deregistration = NewOwner();
  owner.destroyOnEnd = &hClient;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipRegClientSendDeregister(hClient, Owner::OnDone, &deregistration));
  std::vector<Outcome> dereg = deregistration.WaitOutcomes(1);
  ASSERT_EQ(dereg.size(), 1u);
  EXPECT_EQ(dereg[0].status, e_Qor_Status_Success);
  EXPECT_EQ(dereg[0].code, 200);
  EXPECT_TRUE(owner.WaitState(e_Qor_SipRegClient_Terminated));
  EXPECT_EQ(hClient, nullptr) << "the owner destroyed the client when it ended";
  EXPECT_EQ(QueryFindsNoBinding(), 0) << "a binding is left after the de-REGISTER";
  // On the wire: one Call-ID, CSeq rising by one, Expires as asked.
  std::vector<std::string> lines =
      capture.Fields("sip.Method == \"REGISTER\" && sip.from.user == \"alice\"",
                     {"sip.Call-ID", "sip.CSeq.seq", "sip.Expires"});
  ASSERT_EQ(lines.size(), 5u) << "REGISTER, after 401, after 423, refresh, de-REGISTER";
  const std::string callId = lines[0].substr(0, lines[0].find('\t'));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, lines[i].find('\t')), callId) << lines[i];
    EXPECT_NE(lines[i].find("\t" + std::to_string(i + 1) + "\t"), std::string::npos) << lines[i];
  }
  EXPECT_EQ(lines.back().substr(lines.back().rfind('\t') + 1), "0");
}

}  // namespace
