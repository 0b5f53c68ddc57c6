// Two endpoints of the kit (two interfaces of one instance) through
// kamailio as a record-routing proxy: one subscribes to the other, and the
// NOTIFYs, the refresh and the un-SUBSCRIBE follow the route set across
// the proxy.
#include "peer_process.h"
#include "kit_sipp.h"
#include "subsc_test_core.h"

namespace {

// A record-routing proxy: a new SUBSCRIBE goes to the notifier's port,
// requests inside a dialog are routed loosely and marked "X-Proxied: rr",
// anything else is refused. It record-routes NOTIFYs too, as RFC 6665 4.3
// asks of a proxy that record-routed the SUBSCRIBE: a NOTIFY may make the
// subscriber's dialog before the 200 comes.
std::string ProxyConfig(uint16_t usNotifier) {
  return std::string("loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n") +
         "loadmodule \"rr.so\"\nloadmodule \"siputils.so\"\nloadmodule \"textops.so\"\n" +
         "request_route {\n" + "  if (has_totag()) {\n" +
         "    if (loose_route()) {\n" +
         "      if (is_method(\"NOTIFY\")) record_route();\n" +
         "      append_hf(\"X-Proxied: rr\\r\\n\"); t_relay(); exit;\n    }\n" +
         "    sl_send_reply(\"404\", \"No route\"); exit;\n  }\n" +
         "  if (is_method(\"SUBSCRIBE\")) {\n    record_route();\n" +
         "    $du = \"sip:127.0.0.1:" + std::to_string(usNotifier) + "\";\n" +
         "    t_relay(); exit;\n  }\n" + "  sl_send_reply(\"404\", \"Not here\");\n}\n";
}

std::function<bool(const SubscReport&)> Kind(const char* pcKind, int iStatus = 0) {
  return [=](const SubscReport& r) {
    return r.kind == pcKind && (iStatus == 0 || r.status == iStatus);
  };
}

class SubscriptionThroughProxy : public KitWithSipp<::testing::Test> {
 protected:
  void SetUp() override {
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    KitWithSipp<::testing::Test>::SetUp();
    ASSERT_TRUE(SubscCore::Register(m_ua.Instance()));
    ASSERT_EQ(IFX_SIP_InterfaceAdd(m_ua.Instance(), "127.0.0.1", m_usNotifier, &m_ucNotifier), 0);
  }
  void TearDown() override {
    IFX_SIP_InterfaceRemove(m_ua.Instance(), m_ucNotifier);
    KitWithSipp<::testing::Test>::TearDown();
  }
  uint16_t m_usProxy = FreeLoopbackPort();
  uint16_t m_usNotifier = FreeLoopbackPort();
  uint8_t m_ucNotifier = 0;
  SubscCore m_core;
};

TEST_F(SubscriptionThroughProxy, RefreshAndUnsubscribeTravelTheRouteSet) {
  KamailioPeer proxy(m_usProxy, ProxyConfig(m_usNotifier));
  ASSERT_TRUE(proxy.Listening());
  x_IFX_SIP_SubscId uiSubsc = 0;
  ASSERT_EQ(IFX_SIP_SubscCreate(m_ua.Instance(), nullptr, IFX_SIP_PKG_OTHER, &uiSubsc), 0);
  ASSERT_EQ(IFX_SIP_SubscSetNextHopAddr(uiSubsc, "127.0.0.1", 0, m_usProxy, IFX_SIP_UDP), 0);
  const std::string sTo = "<sip:notifier@127.0.0.1:" + std::to_string(m_usNotifier) + ">";
  ASSERT_EQ(IFX_SIP_SubscSubscribe(uiSubsc, nullptr, "<sip:subscriber@127.0.0.1>", sTo.c_str(),
                                   "presence", 600),
            0);
  ASSERT_TRUE(m_core.WaitFor(Kind("notify")));
  ASSERT_TRUE(m_core.WaitFor(Kind("response", 200)));
  ASSERT_EQ(IFX_SIP_SubscRefresh(uiSubsc, nullptr, 300), 0);
  ASSERT_TRUE(m_core.WaitFor(Kind("response", 200), 2));
  ASSERT_TRUE(m_core.WaitFor(Kind("notify"), 2));
  ASSERT_EQ(IFX_SIP_SubscRefresh(uiSubsc, nullptr, 0), 0);
  ASSERT_TRUE(m_core.WaitFor(Kind("notify"), 3));
  std::vector<SubscReport> reports = m_core.Reports();
  std::vector<SubscReport> requests, notifies;
  for (const SubscReport& report : reports) {
    if (report.kind == "request") requests.push_back(report);
    if (report.kind == "notify") notifies.push_back(report);
  }
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].proxied, "");  // the initial SUBSCRIBE is routed by the proxy's rule
  EXPECT_EQ(requests[1].proxied, "rr");
  EXPECT_EQ(requests[2].proxied, "rr");
  ASSERT_EQ(notifies.size(), 3u);
  for (const SubscReport& notify : notifies) EXPECT_EQ(notify.proxied, "rr");
  EXPECT_EQ(notifies[1].state, "active;expires=300");
  EXPECT_EQ(notifies[2].state, "terminated;reason=timeout");
  EXPECT_EQ(m_core.CountNow(Kind("dialog")), 2u);  // one on each side
  EXPECT_EQ(IFX_SIP_SubscRemove(requests[0].subsc), 0);
  EXPECT_EQ(IFX_SIP_SubscRemove(uiSubsc), 0);
}

}  // namespace
