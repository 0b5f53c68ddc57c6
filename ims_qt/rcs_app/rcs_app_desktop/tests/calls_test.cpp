// Calls with the real program, signed in to a kamailio the test starts:
// dialled from the dial pad to baresip (the button turns into a red End,
// the keys reach the wire as RFC 4733 events, End hangs up), and offered
// by sipp through kamailio (the ringing question, Escape keeps it, Accept,
// Reject, closing it, a withdrawn call and a second call while busy), each
// kept in the history with its outcome; closing a page during its call
// asks first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>

#include "baresip_peer.h"
#include "call_steps.h"
#include "chat_steps.h"
#include "desktop_session.h"
#include "ip_tool.h"
#include "kamailio_reginfo.h"
#include "line_account.h"
#include "line_link.h"
#include "look_checks.h"
#include "peer_process.h"
#include "private_network.h"
#include "program_run.h"
#include "sipp_run.h"
#include "sqlite_shell.h"
#include "typed_account.h"
#include "wait_until.h"
#include "widget_report.h"

namespace {

// alice's account with voice on.
std::string VoiceAccount() { return AccountConfiguration(kPassword) + VoiceEntries(); }

// Carol's answered and refused calls are the service tests' own; her
// withdrawn one waits here until the question is up.
std::string Scenario(const char* name) {
  const std::string own = std::string(OSTREL_SCREEN_REFERENCES) + "/../sipp/" + name;
  return access(own.c_str(), R_OK) == 0 ? own : std::string(OSTREL_CALL_SCENARIOS) + "/" + name;
}

// sipp as carol calling alice through kamailio, in the background.
class SippCall {
 public:
  SippCall(const std::string& dir, const char* scenario)
      : m_messages(dir + "/messages-" + std::to_string(m_usPort) + ".log") {
    const std::vector<std::string> args = {
        std::string(kRegistrarAddress) + ":5060", "-sf", Scenario(scenario), "-s", "alice",
        "-m", "1", "-i", kRegistrarAddress, "-p", std::to_string(m_usPort), "-timeout", "40s",
        "-timeout_error", "-nostdin", "-trace_msg", "-message_file", m_messages};
    m_exit = std::async(std::launch::async, [args] { return RunSipp(args); });
  }
  int Exit() { return m_exit.get(); }
  bool Ended(int timeoutMs) {
    return m_exit.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
  }
  std::string Messages() const { return Slurp(m_messages); }

 private:
  uint16_t m_usPort = FreeLoopbackPort();
  std::string m_messages;
  std::future<int> m_exit;
};

// Whether the window is unmapped or gone within timeoutMs: one X query
// per look, so that the look itself costs little of the time allowed.
bool Unmapped(const std::string& window, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    if (Capture("xwininfo -id " + window).find("IsViewable") == std::string::npos) return true;
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// When (milliseconds since the epoch) the first CANCEL reached the
// program's port, as the capture saw it; 0 when none did.
long long CancelArrival(LoopbackCapture& capture) {
  const std::vector<std::string> times = capture.Fields(
      "udp.dstport == 5070 && sip.Method == \"CANCEL\"", {"frame.time_epoch"});
  return times.empty() ? 0 : std::llround(std::atof(times.front().c_str()) * 1000);
}

// When (milliseconds since the epoch) the program last hid a window of that
// title, as its report says; 0 when it did not.
long long HiddenAt(const WidgetReport& report, const std::string& title) {
  long long at = 0;
  for (const ReportLine& line : report.Lines())
    if (line.what == "hidden" && line.text.rfind(title + "|", 0) == 0)
      at = std::atoll(line.text.c_str() + title.size() + 1);
  return at;
}

// The outcome words a history page shows, in order.
std::vector<std::string> OutcomesOf(const std::string& text) {
  std::vector<std::pair<size_t, std::string>> found;
  for (const char* words : {"Call ended", "Declined", "Missed call", "Not answered", "Failed: "}) {
    for (size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1))
      found.emplace_back(at, words);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> words;
  for (const auto& one : found) words.push_back(one.second);
  return words;
}

class CallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_session.Ready());
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    m_link = std::make_unique<LineLink>();
    ASSERT_TRUE(m_link->Ok());
    m_registrar = std::make_unique<KamailioPeer>(
        m_registrarDir.Path(), FreeLoopbackPort(), RegistrarRoute(m_registrarDir.Path(), kKamailioRelayCalls));
    ASSERT_TRUE(m_registrar->Listening()) << Slurp(m_registrarDir.File("kamailio.log"));
  }
  // The program signed in with alice's account, started in workingDir
  // (the test's own folder when empty); its main window.
  std::string StartSignedIn(const std::string& workingDir = "") {
    std::filesystem::create_directories(m_session.ConfigFolder());
    std::ofstream(m_session.ConfigFolder() + "/IMS_Config_Factory.ini") << VoiceAccount();
    m_run = std::make_unique<ProgramRun>(Log(), std::vector<std::string>{}, workingDir);
    const std::string window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
    if (window.empty() || !WaitUntil([&] { return Bound(); }, std::chrono::seconds(30))) return "";
    return window;
  }
  // The same, but with the account typed in the wizard's Advanced and the
  // settings, as a new user sets it up; its main window once online. That
  // road leaves the line an IMS one: a plain peer gets the call again
  // without preconditions once it refuses them.
  std::string StartTyped() {
    return StartAndTypeTheAccount(m_session, m_report, m_run, VoiceSwitches());
  }
  bool Bound() const {
    std::string table;
    Kamcmd(m_registrarDir.Path(), {"ul.dump"}, &table);
    return table.find(std::string(kLineAddress) + ":5070") != std::string::npos;
  }
  void Quit(const std::string& window) {
    m_session.Keys(window, "ctrl+q");
    EXPECT_EQ(m_run->WaitExit(ProgramRun::kQuitMs), 0) << Slurp(Log());
  }
  std::string Log() const { return m_session.Home("ostrel.log"); }
  std::vector<StoredCall> Calls() const { return StoredCalls(m_session.DataFolder()); }
  bool ShowTab(const std::string& window, int index) const {
    return ::ShowTab(m_session, m_report, window, index);
  }
  bool Press(const std::string& window, const std::string& name) const {
    return ::Press(m_session, m_report, window, name);
  }

  DesktopSession m_session;
  WidgetReport m_report{m_session};
  std::unique_ptr<LineLink> m_link;
  TempDir m_registrarDir;
  TempDir m_sippDir;
  std::unique_ptr<KamailioPeer> m_registrar;
  std::unique_ptr<ProgramRun> m_run;
};

TEST_F(CallsTest, AnOfferedCallRingsUntilAnsweredAndEachOutcomeIsKept) {
  const std::string window = StartSignedIn();
  ASSERT_FALSE(window.empty()) << Slurp(Log());

  // Ringing: the question comes up, Escape leaves it ringing, a second
  // call meanwhile is refused as busy.
  SippCall answered(m_sippDir.Path(), "caller.xml");
  const std::string question = m_session.WaitWindow("Incoming call");
  ASSERT_FALSE(question.empty()) << Slurp(Log());
  const ReportLine place = WindowPlace(question);
  ReportLine whole;
  whole.width = place.width;
  whole.height = place.height;
  EXPECT_EQ(CompareCut(m_session, question, whole, "call_request"), "");
  // The question names the caller in words; Accept and Reject, the main
  // window with its line online: words and drawings of a finished program.
  EXPECT_EQ(LookFaultText(m_report), "");
  m_session.Keys(question, "Escape");
  EXPECT_FALSE(m_session.WindowGone(question, 800));
  SippCall second(m_sippDir.Path(), "caller.xml");
  EXPECT_EQ(second.Exit(), 0) << second.Messages();
  EXPECT_NE(second.Messages().find("SIP/2.0 486 User busy"), std::string::npos) << second.Messages();

  // Accept: 200, and carol hangs up a second later.
  ASSERT_TRUE(Press(question, "acceptpushButton"));
  const auto accepted = std::chrono::steady_clock::now();
  EXPECT_TRUE(m_session.WindowGone(question, 10000));
  ASSERT_TRUE(answered.Ended(30000));
  const auto hungUp = std::chrono::steady_clock::now();
  EXPECT_EQ(answered.Exit(), 0) << answered.Messages() << Slurp(Log());
  EXPECT_NE(answered.Messages().find("SIP/2.0 200"), std::string::npos);
  const long measured =
      std::chrono::duration_cast<std::chrono::milliseconds>(hungUp - accepted).count();

  // Reject: 603 "User rejected".
  SippCall rejected(m_sippDir.Path(), "caller.xml");
  std::string again = m_session.WaitWindow("Incoming call", 20000);
  ASSERT_FALSE(again.empty());
  ASSERT_TRUE(Press(again, "rejectPushButton"));
  EXPECT_EQ(rejected.Exit(), 0) << rejected.Messages();
  EXPECT_NE(rejected.Messages().find("SIP/2.0 603 User rejected"), std::string::npos)
      << rejected.Messages();
  EXPECT_TRUE(m_session.WindowGone(again, 10000));

  // Closing the question as a window manager does is a Reject too.
  SippCall closed(m_sippDir.Path(), "caller.xml");
  again = m_session.WaitWindow("Incoming call", 20000);
  ASSERT_FALSE(again.empty());
  m_session.AskToClose(again);
  EXPECT_EQ(closed.Exit(), 0) << closed.Messages();
  EXPECT_NE(closed.Messages().find("SIP/2.0 603 User rejected"), std::string::npos);
  EXPECT_TRUE(m_session.WindowGone(again, 10000));

  // Withdrawn: the question is gone within a second of the CANCEL reaching
  // the program, timed from the CANCEL on the wire (the capture's clock) to
  // the question hidden (the program's own report of it, on the same
  // clock), so that neither sipp's nor the test's own delays count.
  LoopbackCapture capture(m_sippDir.Path(), "udp port 5070");
  ASSERT_TRUE(capture.Capturing()) << capture.Log();
  SippCall withdrawn(m_sippDir.Path(), "caller_withdraws.xml");
  again = m_session.WaitWindow("Incoming call", 20000);
  ASSERT_FALSE(again.empty()) << withdrawn.Messages();
  ASSERT_TRUE(withdrawn.Ended(30000));
  EXPECT_EQ(withdrawn.Exit(), 0) << withdrawn.Messages();
  EXPECT_TRUE(Unmapped(again, 10000)) << withdrawn.Messages();
  const long long cancelled = CancelArrival(capture);
  const long long hidden = HiddenAt(m_report, "Incoming call");
  ASSERT_GT(cancelled, 0);
  EXPECT_GT(hidden, cancelled);  // not an earlier question's
  RecordProperty("cancel_to_hidden_ms", std::to_string(hidden - cancelled));
  EXPECT_LE(hidden - cancelled, 1000) << "question hidden " << hidden - cancelled
                                      << " ms after the CANCEL reached the program";
  // The history tab says what each came to, as it will after a restart.
  const auto outcomes = [](const PageSeen& p) {
    return p.text.find("Call ended") != std::string::npos &&
           p.text.find("Declined") != std::string::npos &&
           p.text.find("Missed call") != std::string::npos;
  };
  ASSERT_TRUE(ShowTab(window, 1));
  const PageSeen before = WaitPage(m_report, "Ostrel", outcomes);
  EXPECT_TRUE(outcomes(before)) << before.text;
  Capture("mkdir -p screens");
  EXPECT_TRUE(m_session.Screenshot("screens/history_before_restart.png"));
  Quit(window);

  // answered 6 with its length, busy 10, rejected 10, closed 10, withdrawn 7.
  const std::vector<StoredCall> calls = Calls();
  ASSERT_EQ(calls.size(), 5u) << Slurp(Log());
  EXPECT_EQ(calls[0].state, 6);
  // Carol waits a second after her ACK before she hangs up; the length
  // kept lies within what the test saw from its press to her end (the
  // press may take long to be handled on a loaded machine, and the call
  // counts from our own "connected", which may come late there too).
  EXPECT_GE(calls[0].duration, 600);
  EXPECT_LE(calls[0].duration, measured + 1000);
  for (size_t i : {1u, 2u, 3u}) EXPECT_EQ(calls[i].state, 10) << i;
  EXPECT_EQ(calls[4].state, 7);
  for (const StoredCall& call : calls) {
    EXPECT_EQ(call.direction, 0);  // offered
    EXPECT_EQ(call.number.rfind("sip:carol@", 0), 0u) << call.number;  // the bare URI
  }

  // After a restart the history tab lists the call.
  const size_t beforeRestart = m_report.Lines().size();
  m_run = std::make_unique<ProgramRun>(Log());
  const std::string restarted = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
  ASSERT_FALSE(restarted.empty());
  ASSERT_TRUE(ShowTab(restarted, 1));
  const PageSeen history = WaitPageSince(m_report, "Ostrel", beforeRestart, [&](const PageSeen& p) {
    return p.text.find("sip:carol@") != std::string::npos && outcomes(p);
  });
  EXPECT_NE(history.text.find("sip:carol@"), std::string::npos) << history.text;
  EXPECT_TRUE(outcomes(history)) << history.text;
  EXPECT_EQ(OutcomesOf(history.text), OutcomesOf(before.text));
  EXPECT_TRUE(m_session.Screenshot("screens/history_after_calls.png"));
  Quit(restarted);
}

// The Call-IDs of the INVITEs the program sent, as the capture saw them,
// each once (a challenge answered or a request sent again is the same call).
std::set<std::string> OurInvites(LoopbackCapture& capture) {
  const std::vector<std::string> ids =
      capture.Fields("udp.srcport == 5070 && sip.Method == \"INVITE\"", {"sip.Call-ID"});
  return {ids.begin(), ids.end()};
}

// Call and End are two buttons, each on only while it can act: clicks on
// End that land after the call has ended (here at once: kamailio answers
// a call to nobody 480) dial nothing. Seen on the wire: after them, one
// more press on Call is the second INVITE, and no other came before it
// (the window handles the clicks and the press in their order). Each call
// is kept and shown as failed with the status in words, in the history
// tab before and after a restart.
TEST_F(CallsTest, ClicksOnEndAfterTheCallEndedDialNothing) {
  const std::string window = StartSignedIn();
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  LoopbackCapture capture(m_sippDir.Path(), "udp port 5070");
  ASSERT_TRUE(capture.Capturing()) << capture.Log();
  ASSERT_TRUE(TypeOnDialPad(m_session, m_report, window, "nobody"));
  const std::string stored = "SELECT v.iState FROM VOIP_VIDEO_HISTORY v ORDER BY v.Comm_History_id;";
  const auto storedStates = [&] { return Shell(m_session.DataFolder() + "/data.db", stored); };
  // Each failed call says why under the dial pad (its entry on the
  // callee's page says what it came to); the user closes the page before
  // going on.
  const auto closeWhy = [&] {
    ASSERT_TRUE(WaitReport(
        [&] {
          std::string said;
          for (const LookLine& line : LookLines(m_report))
            if (line.window == "Ostrel" && line.widget == "label_dialpad_error") said = line.text;
          return said == "No answer (480)";
        },
        std::chrono::seconds(20)))
        << m_report.Since(0);
    const std::string page = m_session.WaitWindow("sip:nobody@ostrel.test", 20000);
    ASSERT_FALSE(page.empty()) << m_session.VisibleWindows();
    m_session.AskToClose(page);
    ASSERT_TRUE(m_session.WindowGone(page));
  };
  ASSERT_TRUE(Press(window, "pushButton_dialpadCall"));
  ASSERT_TRUE(WaitUntil([&] { return storedStates() == "1480\n"; }, std::chrono::seconds(30)))
      << storedStates() << Slurp(Log());
  ASSERT_NO_FATAL_FAILURE(closeWhy());
  ASSERT_TRUE(WaitUntil([&] { return m_report.Last("call").text == "Call"; }));

  const LookLine end = LastLook(m_report, "Ostrel", "pushButton_dialpadEnd");
  ASSERT_GT(end.width, 0) << m_report.Since(0);
  Capture("xdotool mousemove --window " + window + " " + std::to_string(end.x + end.width / 2) +
          " " + std::to_string(end.y + end.height / 2) + " click --repeat 2 --delay 80 1");
  ASSERT_TRUE(Press(window, "pushButton_dialpadCall"));
  ASSERT_TRUE(WaitUntil([&] { return storedStates() == "1480\n1480\n"; }, std::chrono::seconds(30)))
      << storedStates() << Slurp(Log());
  ASSERT_NO_FATAL_FAILURE(closeWhy());
  EXPECT_EQ(OurInvites(capture).size(), 2u);

  // The history says what happened, the same before and after a restart.
  const auto failedTwice = [](const PageSeen& p) {
    const size_t first = p.text.find("Failed: No answer (480)");
    return first != std::string::npos &&
           p.text.find("Failed: No answer (480)", first + 1) != std::string::npos;
  };
  // From the dial pad's tab, the history's is the one to its left.
  const size_t turned = m_report.Lines().size();
  ASSERT_FALSE(m_report.TabTo(window, "qt_tabwidget_tabbar").name.empty());
  m_session.Keys(window, "Left");
  ASSERT_TRUE(m_report.WaitReported("tab", "qt_tabwidget_tabbar", "1", turned));
  PageSeen history = WaitPage(m_report, "Ostrel", failedTwice);
  EXPECT_TRUE(failedTwice(history)) << history.text;
  Quit(window);
  const size_t beforeRestart = m_report.Lines().size();
  m_run = std::make_unique<ProgramRun>(Log());
  const std::string restarted = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
  ASSERT_FALSE(restarted.empty());
  ASSERT_TRUE(ShowTab(restarted, 1));
  history = WaitPageSince(m_report, "Ostrel", beforeRestart, failedTwice);
  EXPECT_TRUE(failedTwice(history)) << history.text;
  Capture("mkdir -p screens");
  EXPECT_TRUE(m_session.Screenshot("screens/history_failed_calls_after_restart.png"));
  Quit(restarted);
}

// The ring of an offered call is the program's own: started from a folder
// that holds no sound, the question still comes up ringing with a sound
// it can read (heard where the machine has audio; here none opens).
TEST_F(CallsTest, AnOfferedCallRingsWithTheProgramsOwnSoundFromAnyFolder) {
  TempDir elsewhere;
  const std::string window = StartSignedIn(elsewhere.Path());
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  SippCall withdrawn(m_sippDir.Path(), "caller_withdraws.xml");
  const std::string question = m_session.WaitWindow("Incoming call");
  ASSERT_FALSE(question.empty()) << Slurp(Log());
  EXPECT_TRUE(WaitUntil([&] { return !m_report.Last("sound").text.empty(); },
                        std::chrono::seconds(10)));
  EXPECT_EQ(m_report.Last("sound").text,
            "Incoming call|incomingSound qrc:/incoming.wav found");
  ASSERT_TRUE(withdrawn.Ended(30000));
  EXPECT_EQ(withdrawn.Exit(), 0) << withdrawn.Messages();
  EXPECT_TRUE(Unmapped(question, 5000));
  Quit(window);
}

// A call while the window is hidden in the tray is told there as text:
// who calls, by address (the toolkit's balloon beside trayer).
TEST_F(CallsTest, ACallWhileTheWindowIsHiddenIsToldInTheTray) {
  PeerProcess trayer({"/usr/bin/trayer", "--edge", "bottom", "--align", "right"},
                     m_session.Home("trayer.log"));
  ASSERT_FALSE(m_session.WaitWindow("panel").empty()) << Slurp(m_session.Home("trayer.log"));
  const std::string window = StartSignedIn();
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  m_session.AskToClose(window);
  ASSERT_TRUE(m_session.WindowGone(window));
  SippCall rejected(m_sippDir.Path(), "caller.xml");
  const std::string question = m_session.WaitWindow("Incoming call", 20000);
  ASSERT_FALSE(question.empty()) << Slurp(Log());
  std::string told;
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const ReportLine& line : m_report.Lines())
          if (line.what == "tray" && line.text.find("call") != std::string::npos) told = line.text;
        return !told.empty();
      },
      std::chrono::seconds(20)))
      << Slurp(Log());
  // By the name the call brought, with the address beside it (sipp's From
  // names its own address and port).
  EXPECT_EQ(told.rfind(std::string("Ostrel|Incoming call from Carol Caller (sip:carol@") +
                           kRegistrarAddress + ":",
                       0),
            0u)
      << told;
  ASSERT_TRUE(Press(question, "rejectPushButton"));
  EXPECT_EQ(rejected.Exit(), 0) << rejected.Messages();
  trayer.Stop();
}

// On an account typed in as a new user does.
TEST_F(CallsTest, TheDialPadCallsBaresipSendsKeysAndEnds) {
  if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
  BaresipCarol carol(kRegistrarAddress);
  ASSERT_EQ(carol.Refusal(), "");
  const std::string window = StartTyped();
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  long measured = 0;
  std::vector<std::string> requires;
  ASSERT_NO_FATAL_FAILURE(CallCarolFromTheDialPad(m_session, m_report, window, carol,
                                                  m_sippDir.Path(), &measured, &requires))
      << Slurp(Log());
  // The IMS line's INVITE asked for preconditions; baresip knows none, and
  // the call went again without them.
  ASSERT_GE(requires.size(), 2u);
  EXPECT_NE(requires.front().find("precondition"), std::string::npos) << requires.front();
  EXPECT_EQ(requires.back().find("precondition"), std::string::npos) << requires.back();
  Quit(window);
  const std::vector<StoredCall> calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].direction, 1);  // placed
  EXPECT_EQ(calls[0].state, 6);
  EXPECT_NEAR(calls[0].duration, measured, 1000);
  EXPECT_EQ(calls[0].number, "sip:carol@ostrel.test");
}

// Closing carol's page while her call is up asks first: No (Escape) keeps
// page and call, Yes ends the call and closes the page.
TEST_F(CallsTest, ClosingThePageDuringTheCallAsksFirst) {
  if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
  BaresipCarol carol(kRegistrarAddress);
  ASSERT_EQ(carol.Refusal(), "");
  const std::string window = StartSignedIn();
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  std::string page;
  ASSERT_NO_FATAL_FAILURE(Dial(m_session, m_report, window, "carol@ostrel.test", &page));
  ASSERT_TRUE(carol.Control().WaitFor("CALL_ESTABLISHED", 1)) << carol.Control().Heard();
  // The page shows the call's Hold once it has heard the call connect.
  ASSERT_TRUE(WaitUntil([&] { return !m_report.LiveButton("sip:carol@ostrel.test", "Hold").name.empty(); },
                        std::chrono::seconds(20)))
      << Slurp(Log());

  // The question is up and has the keyboard: a key sent before its focus
  // came would reach the page instead.
  const auto asked = [&](size_t after) {
    return WaitUntil([&] {
      const std::vector<ReportLine> lines = m_report.Lines();
      bool box = false;
      for (size_t i = after; i < lines.size(); ++i) {
        box = box || (lines[i].what == "box" &&
                      lines[i].text.find("A VoIP call is still active") != std::string::npos);
        if (box && lines[i].what == "focus") return true;
      }
      return false;
    }, std::chrono::seconds(20));
  };
  size_t shown = m_report.Lines().size();
  m_session.AskToClose(page);
  ASSERT_TRUE(asked(shown));
  Capture("xdotool key Escape");
  EXPECT_FALSE(m_session.WindowGone(page, 1000));
  EXPECT_FALSE(carol.Control().WaitFor("CALL_CLOSED", 1, std::chrono::seconds(1)));

  shown = m_report.Lines().size();
  m_session.AskToClose(page);
  ASSERT_TRUE(asked(shown));
  Capture("xdotool key alt+y");
  EXPECT_TRUE(carol.Control().WaitFor("CALL_CLOSED", 1)) << carol.Control().Heard();
  EXPECT_TRUE(m_session.WindowGone(page, 3000));
  Quit(window);
  const std::vector<StoredCall> calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].state, 6);
}

}  // namespace
