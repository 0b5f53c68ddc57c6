// A page-mode MESSAGE through kamailio as the line's outbound proxy, with
// sipp behind it as the far end: kamailio relays the request and every
// answer, and the request reports its final response once (a 180 is no
// outcome; one repeat after a first 407, a failure after a second).
#include "kamailio_run.h"
#include "qor_sip_message.h"
#include "running_adapter.h"

namespace {

using namespace sip_adapter_test;

// kamailio on the line's proxy port relaying MESSAGE to sipp.
std::string RelayConfig(uint16_t usFarEnd) {
  return std::string("loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n") +
         "loadmodule \"textops.so\"\n" +
         "request_route {\n  if (is_method(\"MESSAGE\")) {\n    $du = \"sip:127.0.0.1:" +
         std::to_string(usFarEnd) + "\";\n" +
         "    if (!t_relay()) sl_send_reply(\"500\", \"Relay failed\");\n    exit;\n  }\n" +
         "  sl_send_reply(\"404\", \"Not here\");\n}\n";
}

class ThroughKamailio : public RunningAdapter {};

TEST_F(ThroughKamailio, APageModeMessageReportsItsFinalResponseOnce) {
  if (access(kSippPath, X_OK) != 0 || access(kKamailioPath, X_OK) != 0)
    GTEST_SKIP() << "sipp (sip-tester) or kamailio is not installed";
  const uint16_t usFarEnd = FreeLoopbackPort();
  KamailioRun kamailio(sippPort_, RelayConfig(usFarEnd));  // the line's proxy
  ASSERT_TRUE(kamailio.Listening());
  T_Qor_HSipAdapter adapter = Start();
  ASSERT_NE(nullptr, adapter);
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSetSipAdapter(world_.manager, adapter));
  Qor_SipTimerListUseSources(adapter, LinkUp, nullptr, adapter->linkWait.fnClock);
  for (const PageModeRow& row : kPageModeRows) SendPageModeMessage(adapter, usFarEnd, row);
  Qor_ServiceManagerSetSipAdapter(world_.manager, nullptr);
  Stop(adapter);
}

}  // namespace
