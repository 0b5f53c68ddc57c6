// Calls through kamailio as a record-routing proxy (rr, t_relay), with sipp
// as the far end: the dialog's requests follow the route set across the
// proxy, whichever side made the call and whichever side hangs up.
#include "cc_test_core.h"
#include "kamailio_run.h"
#include "kit_sipp.h"

namespace {

// A record-routing proxy: INVITEs go to one target, requests inside a
// dialog are routed loosely and marked "X-Proxied: rr", anything else is refused.
std::string ProxyConfig(uint16_t usTarget) {
  return std::string("loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n") +
         "loadmodule \"rr.so\"\nloadmodule \"siputils.so\"\nloadmodule \"textops.so\"\n" +
         "request_route {\n" + "  if (has_totag()) {\n" +
         "    if (loose_route()) { append_hf(\"X-Proxied: rr\\r\\n\"); t_relay(); exit; }\n" +
         "    if (is_method(\"ACK\") && t_check_trans()) { t_relay(); exit; }\n" +
         "    sl_send_reply(\"404\", \"No route\"); exit;\n  }\n" +
         "  if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n" +
         "  if (is_method(\"INVITE\")) {\n    record_route();\n" +
         "    $du = \"sip:127.0.0.1:" + std::to_string(usTarget) + "\";\n" +
         "    t_relay(); exit;\n  }\n" + "  sl_send_reply(\"404\", \"Not here\");\n}\n";
}

class CallThroughProxy : public KitWithSipp<::testing::Test> {
 protected:
  void SetUp() override {
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    m_ua.ServeCalls(CcCore::Callbacks(), 0);
    KitWithSipp<::testing::Test>::SetUp();
  }
  uint16_t m_usProxy = FreeLoopbackPort();
  CcCore m_core;
};

TEST_F(CallThroughProxy, OutgoingCallsAckAndByeFollowTheRecordRoute) {
  SippServer sipp("uas_call_via_proxy.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  KamailioRun proxy(m_usProxy, ProxyConfig(sipp.Port()));
  ASSERT_TRUE(proxy.Listening());
  x_IFX_SIP_CallId uiCall = 0;
  ASSERT_EQ(IFX_SIP_CC_CallCreate(m_ua.Instance(), nullptr, &uiCall), 0);
  IFX_SIP_CC_SetAppData(uiCall, reinterpret_cast<void*>(uintptr_t{uiCall}));
  ASSERT_EQ(IFX_SIP_CC_SetNextHop(uiCall, "127.0.0.1", 0, m_usProxy, IFX_SIP_UDP), 0);
  const std::string sTo = "<sip:sipp@127.0.0.1:" + std::to_string(sipp.Port()) + ">";
  ASSERT_EQ(IFX_SIP_CC_Dial(uiCall, nullptr, "<sip:kit@127.0.0.1>", sTo.c_str(), 0), 0);
  ASSERT_TRUE(m_core.WaitFor([](const CcReport& r) { return r.status == 200; }));
  EXPECT_EQ(IFX_SIP_CC_EndCall(uiCall, nullptr), 0);
  EXPECT_TRUE(
      m_core.WaitFor([](const CcReport& r) { return r.method == "BYE" && r.status == 200; }));
  EXPECT_EQ(sipp.Finish(), 0) << "an ACK or BYE did not come through the proxy";
}

TEST_F(CallThroughProxy, IncomingCallIsHungUpByThisSideThroughTheProxy) {
  KamailioRun proxy(m_usProxy, ProxyConfig(m_ua.Port()));
  ASSERT_TRUE(proxy.Listening());
  int iExit = -1;
  std::thread sipp([&] {
    std::vector<std::string> args = SippArgs("uac_call_via_proxy.xml", "u1", FreeLoopbackPort());
    args.insert(args.begin(), "127.0.0.1:" + std::to_string(m_usProxy));
    iExit = RunSipp(args);
  });
  ASSERT_TRUE(m_core.WaitFor([](const CcReport& r) { return r.method == "ACK"; }));
  EXPECT_EQ(IFX_SIP_CC_EndCall(m_core.Reports()[0].call, nullptr), 0);
  sipp.join();
  EXPECT_EQ(iExit, 0) << "the BYE did not come through the proxy";
}

}  // namespace
