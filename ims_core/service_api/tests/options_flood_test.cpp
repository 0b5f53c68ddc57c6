// A line that answered a flood stays a line: 20,000 OPTIONS relayed by
// kamailio to alice (a plain SIP line signed in there, the IM service on)
// are each answered 200, as a proxy's keep-alives are over days, and
// afterwards a MESSAGE through kamailio gets its 200 and a call through
// kamailio is answered. Once every transaction's last timer has ended the
// kit's live and held transactions and the adapter's records are back at
// their resting counts: an answered request leaves nothing behind.
#include <gtest/gtest.h>

#include <thread>

#include "call_user.h"
#include "ifx_sip_kit.h"
#include "messaging_world.h"
#include "qor_sip_adapter.h"
#include "sipp_caller.h"
#include "source_path.h"

namespace {

using namespace service_api_test;

constexpr int kOptions = 20000;
// Below what keeps 16,384 transactions live at once over a line's 16 s
// timer J (a TimeoutScale of 50), sipp's catching up after a stall of its
// own included: none is turned away for the bound, however fast the line.
constexpr int kOptionsPerSecond = 800;
constexpr int kOptionsUnanswered = 200;

std::string Scenario(const char* name) {
  return (SourcePath(__FILE__).parent_path() / "sipp" / name).string();
}

// kamailio forwards the OPTIONS statelessly, so that the flood costs it
// no transaction of its own; everything else is relayed as for calls.
constexpr const char* kForwardOptions =
    "  if (is_method(\"OPTIONS\") && $rU == \"alice\") {\n"
    "    if (lookup(\"location\")) forward();\n"
    "    exit;\n"
    "  }\n";

struct Holdings {
  uint32_t live = 0, held = 0, records = 0;
  bool operator==(const Holdings& o) const {
    return live == o.live && held == o.held && records == o.records;
  }
  std::string Text() const {
    return "live " + std::to_string(live) + ", held " + std::to_string(held) +
           ", adapter records " + std::to_string(records);
  }
};

Holdings Now() {
  Holdings now;
  IFX_SIP_TransactionCounts(0, &now.live, &now.held);
  Qor_SipAdapterCountTransactions(Qor_SipAdapterRunning(), &now.records);
  return now;
}

// Polled every 20 ms: each look takes the kit's mutex and the core's.
bool BackTo(const Holdings& resting, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!(Now() == resting)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class OptionsFlood : public MessagingLine {
 protected:
  OptionsFlood()
      : MessagingLine(kForwardOptions, controller_test::Entry("IETFModeEnabled", "YES")) {}
  void TearDown() override {
    Ims_VoIPRegisterCallbacks(nullptr, nullptr, nullptr);
    MessagingLine::TearDown();
  }
  TempDir sippDir_;
  CallUser user_;
};

TEST_F(OptionsFlood, AfterTwentyThousandOptionsAMessageAndACallStillGetThrough) {
  // At rest: the REGISTER's transaction has ended (its timer K).
  const Holdings resting{0, 0, 0};
  ASSERT_TRUE(BackTo(resting, std::chrono::seconds(30))) << Now().Text();

  std::vector<std::string> flood = SippAtProxy(Scenario("uac_options_flood.xml"), FreeLoopbackPort());
  flood[3] = std::to_string(kOptions);  // -m
  flood[9] = "300s";                    // -timeout: the whole flood on a starved machine
  for (const std::string& arg :
       {std::string("-r"), std::to_string(kOptionsPerSecond), std::string("-l"),
        std::to_string(kOptionsUnanswered), std::string("-max_recv_loops"), std::string("10000")})
    flood.push_back(arg);
  ASSERT_EQ(RunSippShowingLogs(flood), 0) << "an OPTIONS went unanswered or was refused";
  RecordProperty("live_after_flood", Now().Text());

  EXPECT_EQ(RunSippShowingLogs(SippAtProxy(Scenario("uac_message_alice.xml"), FreeLoopbackPort())),
            0)
      << "the MESSAGE after the flood got no 200";

  ASSERT_EQ(user_.Register(), e_Qor_Status_Success);
  SippCaller caller(sippDir_.Path(), "caller.xml");
  ASSERT_TRUE(user_.WaitOffers(1)) << caller.Messages();
  const Offer offer = user_.Offers()[0];
  ASSERT_EQ(Ims_VoIPAcceptCall(&offer.info, nullptr, nullptr), e_Qor_Status_Success);
  EXPECT_EQ(caller.Exit(), 0) << caller.Messages();
  EXPECT_NE(caller.Messages().find("SIP/2.0 200 "), std::string::npos) << caller.Messages();
  EXPECT_TRUE(user_.WaitEvent(offer.info.hService, e_Ims_ServiceEvent_Disconnected))
      << user_.Names(offer.info.hService);

  // Every timer J, L and K has ended a minute on, however starved the machine.
  EXPECT_TRUE(BackTo(resting, std::chrono::seconds(60))) << Now().Text();
}

}  // namespace
