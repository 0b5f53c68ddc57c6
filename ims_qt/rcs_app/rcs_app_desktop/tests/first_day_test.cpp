// A person's first day with the real program, in one run from a fresh
// home where nothing is written but what the program places itself: the
// account typed in the wizard's SIP account, the box saying no server was
// found for its domain closed, and the registrar's address typed in the
// settings signs in at the test's kamailio; a call from the dial pad
// to carol (baresip) with keys and End; a line from bob (sipp) and alice's
// answer, which goes as a fresh installation sends it (chat sessions
// first: bob's capabilities asked, no chat tag, so a standalone message);
// and after a restart the history tab shows the call with its length and
// both lines.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "account_typing.h"
#include "baresip_peer.h"
#include "call_steps.h"
#include "chat_steps.h"
#include "desktop_session.h"
#include "history_text.h"
#include "program_line.h"
#include "program_run.h"
#include "sqlite_shell.h"
#include "temp_dir.h"
#include "wait_until.h"
#include "widget_report.h"

namespace {

class FirstDay : public ProgramLineTest {
 protected:
  std::string OtherRequests() const override { return RouteWithBobAtSipp(m_bobPort); }
  void TearDown() override {
    if (m_signedInPid > 0) kill(m_signedInPid, SIGKILL);
  }
  std::string Log() const { return Slurp(m_session.Home("ostrel.log")); }
  // Ctrl+Q in the main window of the program with that pid; whether it ended.
  bool Quit(const std::string& window, int pid) const {
    m_session.Keys(window, "ctrl+q");
    return WaitUntil([&] { return ProcessEnded(pid); }, std::chrono::seconds(15));
  }

  TempDir m_captureDir;
  const uint16_t m_bobPort = FreeLoopbackPort();
  int m_signedInPid = 0;
};

TEST_F(FirstDay, TheAccountACallALineAndTheirHistoryAfterARestart) {
  if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
  BaresipCarol carol(kRegistrarAddress);
  ASSERT_EQ(carol.Refusal(), "");

  // A fresh home: the account at ostrel.test, a domain no DNS here knows;
  // the box that says no server was found for it closed, its registrar is
  // typed in the settings.
  ProgramRun first(m_session.Home("ostrel.log"));
  ASSERT_FALSE(m_session.WaitWindow("Ostrel", ProgramRun::kStartMs).empty()) << Log();
  m_signedInPid = first.Pid();
  const size_t saved =
      TypeSipAccountWithRegistrar(m_session, m_report, first, "alice@ostrel.test");
  ASSERT_GT(saved, 0u) << m_session.VisibleWindows() << Log();
  const std::string window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
  ASSERT_TRUE(m_report.WaitState("Online", saved, 30000)) << Log() << m_report.Since(saved);

  long measured = 0;
  std::vector<std::string> requires;
  ASSERT_NO_FATAL_FAILURE(CallCarolFromTheDialPad(m_session, m_report, window, carol,
                                                  m_captureDir.Path(), &measured, &requires))
      << Log();
  // The wizard's SIP account calls the plain SIP way: one INVITE a leg,
  // none asking for preconditions.
  ASSERT_FALSE(requires.empty());
  for (const std::string& require : requires)
    EXPECT_EQ(require.find("precondition"), std::string::npos) << require;

  const std::string greeting = "Hallo Alice :-)";
  ASSERT_TRUE(BobSends(greeting)) << Log();
  const std::string page = m_session.WaitWindow(kBob);
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows();
  EXPECT_NE(
      WaitPage(m_report, kBob,
               [&](const PageSeen& p) { return p.text.find("Hallo Alice") != std::string::npos; })
          .text.find("Hallo Alice"),
      std::string::npos);
  const std::string answer =
      "Hallo Bob, gr\xC3\xBC\xC3\x9F"
      "e";
  const std::vector<SippLoggedMessage> taken =
      BobTakes(m_session, m_report, page, m_bobPort, answer);
  ASSERT_FALSE(taken.empty()) << Log();
  // A standalone message in its CPIM envelope, as chat goes from a fresh
  // installation; the answer is the text the envelope closes with.
  EXPECT_TRUE(taken[0].IsRequest("MESSAGE")) << taken[0].startLine;
  EXPECT_STRCASEEQ(taken[0].Header("Content-Type").c_str(), "message/cpim");
  const std::string& body = taken[0].body;
  EXPECT_EQ(body.substr(body.rfind("\n\n") + 2), answer) << body;
  ASSERT_TRUE(Quit(window, m_signedInPid));
  m_signedInPid = 0;

  const std::vector<StoredCall> calls = StoredCalls(m_session.DataFolder());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].number, "sip:carol@ostrel.test");
  EXPECT_EQ(calls[0].direction, 1);  // placed
  EXPECT_EQ(calls[0].state, 6);
  EXPECT_NEAR(calls[0].duration, measured, 1000);

  // Started again, the history tab lists the call with its stored length
  // and both lines.
  ProgramRun again(m_session.Home("ostrel-again.log"));
  const std::string restarted = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
  ASSERT_FALSE(restarted.empty()) << Slurp(m_session.Home("ostrel-again.log"));
  ASSERT_TRUE(ShowTab(m_session, m_report, restarted, 1));
  const std::string length = DurationText(static_cast<uint64_t>(calls[0].duration));
  const PageSeen history = WaitPage(m_report, "Ostrel", [&](const PageSeen& p) {
    return p.text.find(answer) != std::string::npos && p.text.find(length) != std::string::npos;
  });
  for (const std::string& entry :
       {std::string("sip:carol@ostrel.test"), length, std::string("Hallo Alice"), answer})
    EXPECT_NE(history.text.find(entry), std::string::npos) << entry << " in " << history.text;
  Capture("mkdir -p screens");
  EXPECT_TRUE(m_session.Screenshot("screens/first_day_history.png"));
  m_session.Keys(restarted, "ctrl+q");
  EXPECT_EQ(again.WaitExit(ProgramRun::kQuitMs), 0);
}

}  // namespace
