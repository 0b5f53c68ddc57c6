// The kit's subscriptions against sipp on loopback: sipp as notifier of our
// SUBSCRIBE (NOTIFY after and before the 200, refresh, un-SUBSCRIBE), as a
// peer sending NOTIFYs that fit no subscription, and as subscriber to our
// notifier; every report reaches the core on the SIP thread.
#include <gtest/gtest.h>

#include <fstream>

#include "cc_test_core.h"
#include "kit_sipp.h"
#include "subsc_test_core.h"
#include "temp_dir.h"

namespace {

std::function<bool(const SubscReport&)> Kind(const char* pcKind, int iStatus = 0) {
  return [=](const SubscReport& r) {
    return r.kind == pcKind && (iStatus == 0 || r.status == iStatus);
  };
}

class Subscriptions : public KitWithSipp<::testing::Test> {
 protected:
  void SetUp() override {
    KitWithSipp<::testing::Test>::SetUp();
    if (!IsSkipped()) {
      ASSERT_TRUE(SubscCore::Register(m_ua.Instance()));
    }
  }

  // A subscription of ours to sipp, sent to sipp as next hop.
  x_IFX_SIP_SubscId Subscribe(const SippServer& sipp, const char* pcEvent, uint32_t uiExpires,
                              uint8_t ucPackage = IFX_SIP_PKG_OTHER) {
    x_IFX_SIP_SubscId uiSubsc = 0;
    EXPECT_EQ(IFX_SIP_SubscCreate(m_ua.Instance(), this, ucPackage, &uiSubsc), 0);
    EXPECT_EQ(IFX_SIP_SubscSetNextHopAddr(uiSubsc, "127.0.0.1", 0, sipp.Port(), IFX_SIP_UDP), 0);
    const std::string sTo = "<sip:sipp@127.0.0.1:" + std::to_string(sipp.Port()) + ">";
    EXPECT_EQ(IFX_SIP_SubscSubscribe(uiSubsc, nullptr, "<sip:kit@127.0.0.1>", sTo.c_str(),
                                     pcEvent, uiExpires),
              0);
    return uiSubsc;
  }

  // sipp sending to the kit; its exit code.
  int SippSends(const char* pcScenario) {
    std::vector<std::string> args = SippArgs(pcScenario, "u1", FreeLoopbackPort());
    args.insert(args.begin(), "127.0.0.1:" + std::to_string(m_ua.Port()));
    return RunSippShowingLogs(args);
  }

  SubscCore m_core;
};

TEST_F(Subscriptions, MessageSummaryIsNotifiedRefreshedAndEndedByTerminatedNotify) {
  SippServer sipp("uas_subscribe_notify.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  x_IFX_SIP_SubscId uiSubsc =
      Subscribe(sipp, "message-summary", 3600, IFX_SIP_PKG_MESSAGE_SUMMARY);
  ASSERT_TRUE(m_core.WaitFor(Kind("notify")));
  ASSERT_TRUE(m_core.WaitFor(Kind("response", 200)));
  EXPECT_EQ(m_core.CountNow(Kind("dialog")), 1u);
  std::vector<SubscReport> reports = m_core.Reports();
  auto notify = std::find_if(reports.begin(), reports.end(), Kind("notify"));
  EXPECT_EQ(notify->state, "active;expires=3600");
  EXPECT_NE(notify->body.find("Messages-Waiting: yes"), std::string::npos);
  EXPECT_EQ(IFX_SIP_SubscRefresh(uiSubsc, nullptr, 1200), 0);
  ASSERT_TRUE(m_core.WaitFor(Kind("response", 200), 2));
  EXPECT_EQ(IFX_SIP_SubscRefresh(uiSubsc, nullptr, 0), 0);
  ASSERT_TRUE(m_core.WaitFor(Kind("notify"), 2));
  reports = m_core.Reports();
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                          [](const SubscReport& r) { return r.state == "terminated;reason=timeout"; }),
            1);
  EXPECT_EQ(sipp.Finish(), 0);
  for (const SubscReport& report : m_core.Reports()) {
    EXPECT_EQ(report.thread, m_ua.SipThread());
    EXPECT_EQ(report.subsc, uiSubsc);
  }
  EXPECT_EQ(IFX_SIP_SubscRemove(uiSubsc), 0);
  EXPECT_EQ(IFX_SIP_SubscRemove(uiSubsc), -1);  // a removed subscription is refused by id
}

TEST_F(Subscriptions, NotifyBeforeThe200MakesTheDialogTheRefreshGoesIn) {
  SippServer sipp("uas_notify_before_200.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  x_IFX_SIP_SubscId uiSubsc = Subscribe(sipp, "reg;id=5", 600);
  ASSERT_TRUE(m_core.WaitFor(Kind("response", 200)));
  std::vector<SubscReport> reports = m_core.Reports();
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports[0].kind, "dialog");  // made by the NOTIFY, reported once
  EXPECT_EQ(reports[1].kind, "notify");
  EXPECT_EQ(m_core.CountNow(Kind("dialog")), 1u);
  EXPECT_EQ(IFX_SIP_SubscRefresh(uiSubsc, nullptr, 600), 0);
  ASSERT_TRUE(m_core.WaitFor(Kind("response", 200), 2));
  EXPECT_EQ(sipp.Finish(), 0);
  EXPECT_EQ(IFX_SIP_SubscRemove(uiSubsc), 0);
}

TEST_F(Subscriptions, BadNotifiesInTheDialogAreAnsweredAndLeaveTheSubscription) {
  SippServer sipp("uas_notify_bad.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  x_IFX_SIP_SubscId uiSubsc = Subscribe(sipp, "reg", 600);
  EXPECT_EQ(sipp.Finish(), 0);
  ASSERT_TRUE(m_core.WaitFor(Kind("notify")));
  EXPECT_EQ(m_core.CountNow(Kind("notify")), 1u);  // only the good one reached the core
  EXPECT_EQ(m_core.CountNow(Kind("dialog")), 1u);
  EXPECT_EQ(IFX_SIP_SubscRemove(uiSubsc), 0);
}

// The core refuses every NOTIFY (400): the one repeating the number of the
// NOTIFY before is the core's to answer, as sipp checks; only the lower one
// is the kit's 500 and never reaches the core.
TEST_F(Subscriptions, ANotifyRepeatingTheLastNumberGetsTheCoresAnswerALowerOneIsRefused) {
  m_core.iNotifyAnswer = 400;
  SippServer sipp("uas_notify_cseq_repeated.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  x_IFX_SIP_SubscId uiSubsc = Subscribe(sipp, "dialog", 600);
  EXPECT_EQ(sipp.Finish(), 0);
  std::vector<std::string> states;
  for (const SubscReport& report : m_core.Reports())
    if (report.kind == "notify") states.push_back(report.state);
  EXPECT_EQ(states, (std::vector<std::string>{"active;expires=600", "terminated;reason=timeout"}));
  EXPECT_EQ(IFX_SIP_SubscRemove(uiSubsc), 0);
}

TEST_F(Subscriptions, NotifyThatFitsNoSubscriptionIsAnsweredByTheKit) {
  EXPECT_EQ(SippSends("uac_notify_unmatched.xml"), 0);
  EXPECT_TRUE(m_core.Reports().empty());
}

TEST_F(Subscriptions, RefreshBeforeAnyDialogAndReferOutsideACallAreRefused) {
  x_IFX_SIP_SubscId uiSubsc = 0, uiRefer = 0;
  ASSERT_EQ(IFX_SIP_SubscCreate(m_ua.Instance(), nullptr, IFX_SIP_PKG_OTHER, &uiSubsc), 0);
  ASSERT_EQ(IFX_SIP_SubscCreate(m_ua.Instance(), nullptr, IFX_SIP_PKG_REFER, &uiRefer), 0);
  EXPECT_EQ(IFX_SIP_SubscRefresh(uiSubsc, nullptr, 600), -1);
  EXPECT_EQ(IFX_SIP_SubscRefer(uiRefer, nullptr, 1, "<sip:carol@127.0.0.1>"), -1);
  EXPECT_EQ(IFX_SIP_SubscRefer(uiSubsc, nullptr, 1, "<sip:carol@127.0.0.1>"), -1);
  EXPECT_EQ(IFX_SIP_SubscSubscribe(uiRefer, nullptr, "<sip:kit@127.0.0.1>", "<sip:a@127.0.0.1>",
                                   "refer", 60),
            -1);
  EXPECT_EQ(IFX_SIP_SubscNotify(uiSubsc, nullptr, IFX_SIP_SUBSC_ACTIVE, 0, 60), -1);
  EXPECT_EQ(IFX_SIP_SubscCreate(m_ua.Instance(), nullptr, 3, &uiSubsc), -1);
}

TEST_F(Subscriptions, NotifierAnswersNotifiesAndEndsOnUnsubscribe) {
  EXPECT_EQ(SippSends("uac_subscribe_dialog.xml"), 0);
  ASSERT_TRUE(m_core.WaitFor(Kind("notify-response", 200), 2));
  std::vector<SubscReport> reports = m_core.Reports();
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(), Kind("request")), 2);
  EXPECT_EQ(m_core.CountNow(Kind("dialog")), 1u);
  for (const SubscReport& report : reports) EXPECT_EQ(report.thread, m_ua.SipThread());
  EXPECT_EQ(IFX_SIP_SubscRemove(reports[0].subsc), 0);
}

TEST_F(Subscriptions, NotifierRefusesWhatNobodyTakesAndWhatItCannotRead) {
  m_core.bTakeIncoming = false;
  EXPECT_EQ(SippSends("uac_subscribe_refused.xml"), 0);
  // The core heard only the two it could have taken.
  EXPECT_EQ(m_core.CountNow(Kind("request")), 2u);
}

// sipp as a notifier that turns our SUBSCRIBE away with the status given
// (sipp reads status codes when it loads a scenario, so each gets its own).
std::string RefusingScenario(const TempDir& dir, int iCode) {
  const std::string sPath = dir.File("refuse" + std::to_string(iCode) + ".xml");
  std::ofstream(sPath) << R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="SUBSCRIBE refused">
  <recv request="SUBSCRIBE"/>
  <send><![CDATA[

      SIP/2.0 )" << iCode << R"( Refused
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Min-Expires: 1800
      Retry-After: 30
      Content-Length: 0

  ]]></send>
</scenario>
)";
  return sPath;
}

TEST_F(Subscriptions, RefusalsOfOurSubscribeReachTheOwner) {
  TempDir dir;
  for (int iCode : {423, 481, 503}) {
    SCOPED_TRACE(iCode);
    const std::string sScenario = RefusingScenario(dir, iCode);
    SippServer sipp(sScenario.c_str(), "u1");
    ASSERT_TRUE(sipp.Listening());
    x_IFX_SIP_SubscId uiSubsc = Subscribe(sipp, "presence", 600);
    ASSERT_TRUE(m_core.WaitFor(Kind("response", iCode)));
    EXPECT_EQ(sipp.Finish(), 0);
    EXPECT_EQ(IFX_SIP_SubscRefresh(uiSubsc, nullptr, 600), -1);  // no dialog was made
    EXPECT_EQ(IFX_SIP_SubscRemove(uiSubsc), 0);
  }
  EXPECT_EQ(m_core.CountNow(Kind("dialog")), 0u);
}

// Steps of sipp as notifier of our "dialog" subscription, for scenarios in
// which NOTIFYs go back to back, each a transaction of its own ("n" and its
// CSeq number), and their answers come in the order the test gives them.
std::string SippNotify(int iNumber) {
  const std::string sNumber = std::to_string(iNumber);
  return R"(  <send start_txn="n)" + sNumber + R"(">
    <![CDATA[

      NOTIFY [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag01[call_number]
      To: [$from]
      [last_Call-ID:]
      CSeq: )" +
         sNumber + R"( NOTIFY
      Contact: <sip:sipp@[local_ip]:[local_port]>
      Max-Forwards: 70
      Event: dialog
      Subscription-State: active;expires=600
      Content-Length: 0

    ]]>
  </send>
)";
}

std::string SippAnswered(int iNumber, int iCode) {
  return "  <recv response=\"" + std::to_string(iCode) + "\" response_txn=\"n" +
         std::to_string(iNumber) + "\"/>\n";
}

// sipp answering our first SUBSCRIBE with its tag.
std::string SippTakesSubscribe() {
  return R"(  <recv request="SUBSCRIBE">
    <action>
      <ereg regexp=".*" search_in="hdr" header="From:" check_it="true" assign_to="from"/>
      <ereg regexp="sip:[^>;]*" search_in="hdr" header="Contact:" check_it="true" assign_to="contact"/>
    </action>
  </recv>
  <send>
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:sipp@[local_ip]:[local_port]>
      Expires: 600
      Content-Length: 0

    ]]>
  </send>
)";
}

// Our refresh, answered only after further steps: its headers are kept.
std::string SippHoldsRefresh() {
  return R"(  <recv request="SUBSCRIBE">
    <action>
      <ereg regexp=".*" search_in="hdr" header="Via:" check_it="true" assign_to="via"/>
      <ereg regexp=".*" search_in="hdr" header="To:" check_it="true" assign_to="to"/>
      <ereg regexp=".*" search_in="hdr" header="Call-ID:" check_it="true" assign_to="callid"/>
      <ereg regexp=".*" search_in="hdr" header="CSeq:" check_it="true" assign_to="cseq"/>
    </action>
  </recv>
)";
}

std::string SippAnswersRefresh() {
  return R"(  <send>
    <![CDATA[

      SIP/2.0 200 OK
      Via: [$via]
      From: [$from]
      To: [$to]
      Call-ID: [$callid]
      CSeq: [$cseq]
      Contact: <sip:sipp@[local_ip]:[local_port]>
      Expires: 600
      Content-Length: 0

    ]]>
  </send>
)";
}

std::string NotifierScenario(const TempDir& dir, const char* pcName, const std::string& sSteps) {
  const std::string sPath = dir.File(std::string(pcName) + ".xml");
  std::ofstream(sPath) << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\""
                       << pcName << "\">\n"
                       << SippTakesSubscribe() << sSteps << "</scenario>\n";
  return sPath;
}

std::vector<SubscReport> HeldNotifies(SubscCore& core) {
  std::vector<SubscReport> held;
  for (const SubscReport& report : core.Reports())
    if (report.kind == "notify" && report.pNotify != nullptr) held.push_back(report);
  return held;
}

// The core still reads the first NOTIFY when the second comes: each gets
// the core's own answer, the first its 400 after the second's 200.
TEST_F(Subscriptions, ANotifyOvertakenWhileTheCoreReadsItGetsTheCoresAnswer) {
  TempDir dir;
  m_core.iHoldNotifies = 1;
  const std::string sSteps =
      SippNotify(1) + SippNotify(2) + SippAnswered(2, 200) + SippAnswered(1, 400);
  const std::string sScenario = NotifierScenario(dir, "overtaken", sSteps);
  SippServer sipp(sScenario.c_str(), "u1");
  ASSERT_TRUE(sipp.Listening());
  x_IFX_SIP_SubscId uiSubsc = Subscribe(sipp, "dialog", 600);
  ASSERT_TRUE(m_core.WaitFor(Kind("notify"), 2));
  const std::vector<SubscReport> held = HeldNotifies(m_core);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(SubscCore::Answer(held[0], 400), 0);
  EXPECT_EQ(SubscCore::Answer(held[0], 200), -1);  // answered once
  EXPECT_EQ(sipp.Finish(), 0);
  EXPECT_EQ(IFX_SIP_SubscRemove(uiSubsc), 0);
}

// A notifier that floods NOTIFYs the core holds: eight wait for the core's
// answers, the ninth is answered 500 at once and never reaches the core;
// those still held when the subscription goes are answered 500. sipp
// sends the ninth while our refresh waits for its answer, so its 500
// comes before the test answers any.
TEST_F(Subscriptions, HeldNotifiesAreBoundedAndEachIsAnswered) {
  TempDir dir;
  m_core.iHoldNotifies = 100;
  std::string sSteps;
  for (int i = 1; i <= 8; ++i) sSteps += SippNotify(i);
  sSteps += SippHoldsRefresh() + SippNotify(9) + SippAnswered(9, 500) + SippAnswersRefresh();
  const int kCodes[] = {400, 200, 489, 202};
  for (int i = 1; i <= 4; ++i) sSteps += SippAnswered(i, kCodes[i - 1]);
  for (int i = 5; i <= 8; ++i) sSteps += SippAnswered(i, 500);
  const std::string sScenario = NotifierScenario(dir, "flood", sSteps);
  SippServer sipp(sScenario.c_str(), "u1");
  ASSERT_TRUE(sipp.Listening());
  x_IFX_SIP_SubscId uiSubsc = Subscribe(sipp, "dialog", 600);
  ASSERT_TRUE(m_core.WaitFor(Kind("notify"), 8));
  ASSERT_EQ(IFX_SIP_SubscRefresh(uiSubsc, nullptr, 600), 0);
  ASSERT_TRUE(m_core.WaitFor(Kind("response", 200), 2));
  const std::vector<SubscReport> held = HeldNotifies(m_core);
  ASSERT_EQ(held.size(), 8u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(SubscCore::Answer(held[i], kCodes[i]), 0);
  EXPECT_EQ(IFX_SIP_SubscRemove(uiSubsc), 0);
  EXPECT_EQ(sipp.Finish(), 0);
}

// Subscriptions whose transactions give up after one second.
class SubscriptionsTimingOut : public Subscriptions {
 protected:
  void SetUp() override {
    m_uiTransactionTimeoutMs = 1000;
    Subscriptions::SetUp();
  }
};

TEST_F(SubscriptionsTimingOut, UnansweredSubscribeIsReportedOnceAsAnError) {
  x_IFX_SIP_SubscId uiSubsc = 0;
  ASSERT_EQ(IFX_SIP_SubscCreate(m_ua.Instance(), nullptr, IFX_SIP_PKG_OTHER, &uiSubsc), 0);
  // A UDP port of the test's own that it never reads: nothing answers.
  const uint16_t usSilent = FreeLoopbackPort();
  int iSilent = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in xAddress = LoopbackAddress(usSilent);
  ASSERT_EQ(bind(iSilent, reinterpret_cast<sockaddr*>(&xAddress), sizeof xAddress), 0);
  ASSERT_EQ(IFX_SIP_SubscSetNextHopAddr(uiSubsc, "127.0.0.1", 0, usSilent, IFX_SIP_UDP), 0);
  ASSERT_EQ(IFX_SIP_SubscSubscribe(uiSubsc, nullptr, "<sip:kit@127.0.0.1>",
                                   "<sip:nobody@127.0.0.1>", "presence", 600),
            0);
  ASSERT_TRUE(m_core.WaitFor(Kind("error")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<SubscReport> reports = m_core.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].error, IFX_SIP_TRANS_ERR_TIMEOUT);
  EXPECT_EQ(reports[0].subsc, uiSubsc);
  close(iSilent);
  EXPECT_EQ(IFX_SIP_SubscRemove(uiSubsc), 0);
}

// A REFER in a call of call control: the kit's call to sipp, then REFER in its dialog.
class ReferInCall : public Subscriptions {
 protected:
  void SetUp() override {
    m_ua.ServeCalls(CcCore::Callbacks(), 0);
    Subscriptions::SetUp();
  }
  // The kit's call to sipp, dialled.
  void Dial(const SippServer& sipp, x_IFX_SIP_CallId* puiCall) {
    ASSERT_EQ(IFX_SIP_CC_CallCreate(m_ua.Instance(), nullptr, puiCall), 0);
    ASSERT_EQ(IFX_SIP_CC_SetAppData(*puiCall, reinterpret_cast<void*>(uintptr_t{*puiCall})), 0);
    ASSERT_EQ(IFX_SIP_CC_SetNextHop(*puiCall, "127.0.0.1", 0, sipp.Port(), IFX_SIP_UDP), 0);
    const std::string sTo = "<sip:sipp@127.0.0.1:" + std::to_string(sipp.Port()) + ">";
    ASSERT_EQ(IFX_SIP_CC_Dial(*puiCall, nullptr, "<sip:kit@127.0.0.1>", sTo.c_str(), 0), 0);
  }
  CcCore m_calls;
};

TEST_F(ReferInCall, ReferIsAcceptedAndItsSipfragNotifiesReachTheOwner) {
  SippServer sipp("uas_call_refer.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  x_IFX_SIP_CallId uiCall = 0;
  ASSERT_NO_FATAL_FAILURE(Dial(sipp, &uiCall));
  ASSERT_TRUE(m_calls.WaitFor([](const CcReport& r) { return r.kind == "response" && r.status == 200; }));
  x_IFX_SIP_DialogId uiDialog = 0;
  ASSERT_EQ(IFX_SIP_CC_GetDialog(uiCall, &uiDialog), 0);
  x_IFX_SIP_SubscId uiRefer = 0;
  ASSERT_EQ(IFX_SIP_SubscCreate(m_ua.Instance(), nullptr, IFX_SIP_PKG_REFER, &uiRefer), 0);
  ASSERT_EQ(IFX_SIP_SubscRefer(uiRefer, nullptr, uiDialog, "<sip:carol@127.0.0.1>"), 0);
  ASSERT_TRUE(m_core.WaitFor(Kind("response", 202)));
  ASSERT_TRUE(m_core.WaitFor(Kind("notify"), 2));
  std::vector<SubscReport> reports = m_core.Reports();
  std::vector<std::string> bodies;
  for (const SubscReport& report : reports)
    if (report.kind == "notify") bodies.push_back(report.body);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].rfind("SIP/2.0 100", 0), 0u);
  EXPECT_EQ(bodies[1].rfind("SIP/2.0 200", 0), 0u);
  EXPECT_EQ(m_core.CountNow(Kind("dialog")), 0u);  // the call's dialog serves it
  x_IFX_SIP_DialogId uiReferDialog = 0;
  EXPECT_EQ(IFX_SIP_SubscGetDialog(uiRefer, &uiReferDialog), 0);
  EXPECT_EQ(uiReferDialog, uiDialog);
  EXPECT_EQ(IFX_SIP_SubscRemove(uiRefer), 0);
  EXPECT_EQ(IFX_SIP_CC_EndCall(uiCall, nullptr), 0);
  ASSERT_TRUE(m_calls.WaitFor([](const CcReport& r) { return r.kind == "response" && r.method == "BYE"; }));
  EXPECT_EQ(sipp.Finish(), 0);
  EXPECT_EQ(IFX_SIP_CC_ReleaseCall(uiCall), 0);
}

// Our 2xx to the far end's re-INVITE names our own Contact: the REFER and
// BYE after it still go to the far end's Contact (sipp checks their
// Request-URIs; sent to our own Contact they came back to us and never
// reached sipp).
TEST_F(ReferInCall, AfterTheFarEndsReInviteReferAndByeGoToItsContact) {
  SippServer sipp("uas_reinvite_then_refer_bye.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  x_IFX_SIP_CallId uiCall = 0;
  ASSERT_NO_FATAL_FAILURE(Dial(sipp, &uiCall));
  ASSERT_TRUE(m_calls.WaitFor([](const CcReport& r) {
    return r.kind == "request" && r.method == "ACK";  // the re-INVITE's, after our 200
  }));
  x_IFX_SIP_DialogId uiDialog = 0;
  ASSERT_EQ(IFX_SIP_CC_GetDialog(uiCall, &uiDialog), 0);
  x_IFX_SIP_SubscId uiRefer = 0;
  ASSERT_EQ(IFX_SIP_SubscCreate(m_ua.Instance(), nullptr, IFX_SIP_PKG_REFER, &uiRefer), 0);
  ASSERT_EQ(IFX_SIP_SubscRefer(uiRefer, nullptr, uiDialog, "<sip:carol@127.0.0.1>"), 0);
  EXPECT_TRUE(m_core.WaitFor(Kind("response", 202)));
  EXPECT_TRUE(m_core.WaitFor(Kind("notify")));
  EXPECT_EQ(IFX_SIP_SubscRemove(uiRefer), 0);
  EXPECT_EQ(IFX_SIP_CC_EndCall(uiCall, nullptr), 0);
  ASSERT_TRUE(m_calls.WaitFor([](const CcReport& r) { return r.kind == "response" && r.method == "BYE"; }));
  EXPECT_EQ(m_calls.CountNow([](const CcReport& r) {
              return r.kind == "response" && r.method == "BYE" && r.status == 200;
            }),
            1u);
  EXPECT_EQ(sipp.Finish(), 0);
  EXPECT_EQ(IFX_SIP_CC_ReleaseCall(uiCall), 0);
}

TEST_F(ReferInCall, ReferReceivedInACallIsAcceptedAndNotifiedInTheCallsDialog) {
  EXPECT_EQ(SippSends("uac_call_refer.xml"), 0);
  ASSERT_TRUE(m_core.WaitFor(Kind("notify-response", 200)));
  std::vector<SubscReport> reports = m_core.Reports();
  ASSERT_EQ(reports[0].kind, "request");
  EXPECT_EQ(reports[0].method, "REFER");
  EXPECT_EQ(m_core.CountNow(Kind("dialog")), 0u);  // it lives in the call's dialog
  EXPECT_EQ(IFX_SIP_SubscRemove(reports[0].subsc), 0);
}

}  // namespace
