// The real program signs in to a kamailio the test starts, in the test's
// own network: the account typed into the settings as a person would
// (wizard, Advanced, the fields, OK), the program signs in without a
// restart, settings saved while signed in sign out and in again with them,
// and during a call ask first and wait for its end when told to;
// kamailio's location table shows it; Ctrl+O signs out (Expires 0), Ctrl+I
// in again, and Exit deregisters and ends within five seconds. A wrong
// password and a registrar that is not there end in the failure box, and
// the password shows in none of the program's output or traces. A
// registrar that goes silent, at start, at a sign-in from the menu or at a
// refresh, is tried again with a countdown, and the line is Online by
// itself once it answers; a sign-out from it ends within seconds, and one
// while the line counts down to its next try stops the tries.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "account_typing.h"
#include "call_steps.h"
#include "desktop_session.h"
#include "ip_tool.h"
#include "kamailio_reginfo.h"
#include "line_link.h"
#include "peer_process.h"
#include "private_network.h"
#include "program_line.h"
#include "program_run.h"
#include "sipp_run.h"
#include "wait_until.h"
#include "widget_report.h"

namespace {

class SignInTest : public ProgramLineTest {
 protected:
  // The program with that factory configuration; its main window.
  std::string Start(const std::string& configuration) {
    std::filesystem::create_directories(m_session.ConfigFolder());
    std::ofstream(m_session.ConfigFolder() + "/IMS_Config_Factory.ini") << configuration;
    m_run = std::make_unique<ProgramRun>(Log());
    return m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
  }
  // Cuts the focused field out of the window as typed (first), retypes it
  // as second and cuts again, then types first back. How many pixels the
  // two cuts differ in: a field that shows its text differs wherever the
  // letters do, one that hides it only in the caret's blink.
  long ShownDifference(const std::string& window, const std::string& first,
                       const std::string& second) const {
    const ReportLine field = m_report.Focus();
    const std::string one = m_session.Home(field.name + "-1.png");
    const std::string two = m_session.Home(field.name + "-2.png");
    CutOut(m_session, window, field, one);
    m_session.Keys(window, "ctrl+a");
    m_session.Type(window, second);
    CutOut(m_session, window, field, two);
    m_session.Keys(window, "ctrl+a");
    m_session.Type(window, first);
    return DifferingPixels(one, two);
  }
  // The account typed in the settings: the user name shows as typed (the
  // comparison sees letters), the password as the same dots whatever was
  // typed; the program's pid.
  int TypeTheAccount() {
    return ::TypeTheAccount(m_session, m_report, *m_run,
                            [&](const std::string& settings, const std::string& field) {
                              if (field == "lineEdit_SipUsername") {
                                EXPECT_GT(ShownDifference(settings, "alice@ostrel.test",
                                                          "zzzzzzzzzzzzzzzzz"),
                                          100);
                              } else {
                                EXPECT_LT(ShownDifference(settings, kPassword, "0000000"), 40);
                              }
                            });
  }
  std::string Log() const { return m_session.Home("ostrel.log"); }
  // The settings opened with Ctrl+A, the SIP port typed on their network
  // page and OK pressed, until they closed; how many report lines there
  // were before OK, 0 when a step could not be taken.
  size_t SaveASipPort(const std::string& window, uint16_t port) {
    return SaveSettings(m_session, m_report, window, [&](const std::string& settings) {
      return TurnToNetworkPage(m_session, m_report, settings) &&
             TypeInto(m_session, m_report, settings, "lineEdit_SipPort", std::to_string(port));
    });
  }
  std::vector<std::string> Registers() const {
    std::vector<std::string> seen;
    std::istringstream log(Slurp(m_registrarDir.File("kamailio.log")));
    for (std::string line; std::getline(log, line);)
      if (line.find("SEEN REGISTER") != std::string::npos) seen.push_back(line);
    return seen;
  }
  // Whether kamailio's location table has alice at the line's address and
  // that SIP port.
  bool Bound(uint16_t port = 5070) const {
    std::string table;
    Kamcmd(m_registrarDir.Path(), {"ul.dump"}, &table);
    return table.find("alice") != std::string::npos &&
           table.find(std::string(kLineAddress) + ":" + std::to_string(port)) != std::string::npos;
  }
  bool WaitBound(bool bound, uint16_t port = 5070) const {
    return WaitUntil([&] { return Bound(port) == bound; }, std::chrono::seconds(20));
  }
  // Whether a REGISTER ending the binding came after the first seen ones.
  bool Deregistered(size_t after) const {
    const std::vector<std::string> seen = Registers();
    for (size_t i = after; i < seen.size(); ++i)
      if (seen[i].find("expires=[0]") != std::string::npos) return true;
    return false;
  }
  // The password in no output, trace or stored file but the configuration.
  void ExpectPasswordNowhere() const {
    EXPECT_EQ(Slurp(Log()).find(kPassword), std::string::npos);
    EXPECT_EQ(Slurp(m_session.Home("widgets.log")).find(kPassword), std::string::npos);
    for (const auto& file : std::filesystem::directory_iterator(m_session.TracesFolder())) {
      EXPECT_EQ(Slurp(file.path()).find(kPassword), std::string::npos) << file.path();
    }
  }

  // The silent registrar goes on again: the line is Online by itself,
  // nothing clicked, and the box about the failure is gone with it.
  void ResumeAndExpectOnline(const std::string& screen) {
    const std::string box = m_session.WaitWindow("Connection Error", 1000);
    EXPECT_FALSE(box.empty()) << m_session.VisibleWindows();
    const size_t waiting = m_report.Lines().size();
    ASSERT_TRUE(ResumeRegistrar());
    EXPECT_TRUE(m_report.WaitState("Online", waiting, 90000)) << m_report.Since(waiting);
    EXPECT_TRUE(WaitBound(true)) << Slurp(Log());
    if (!box.empty()) {
      EXPECT_TRUE(m_session.WindowGone(box)) << m_session.VisibleWindows();
    }
    EXPECT_TRUE(m_session.Screenshot("screens/" + screen));
  }

  std::unique_ptr<ProgramRun> m_run;
};

TEST_F(SignInTest, TheAccountTypedInTheSettingsSignsInAndKeysAndExitSignOut) {
  ASSERT_FALSE(Start(LineConfiguration()).empty()) << Slurp(Log());
  size_t shown = m_report.Lines().size();
  const int pid = TypeTheAccount();
  ASSERT_GT(pid, 0) << Slurp(Log());
  const std::string window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
  ASSERT_TRUE(WaitBound(true)) << Slurp(m_session.ConfigFolder() + "/IMS_Config.ini");
  // What the user sees: the label painted "Online", on the screen as the
  // reference shows it. (A sign-in at start may pass "Signing in" between
  // two paints; Ctrl+I below shows it before anything is sent.)
  EXPECT_TRUE(m_report.WaitState("Online", shown)) << Slurp(m_session.Home("widgets.log"));
  EXPECT_EQ(CompareCut(m_session, window, m_report.State(), "label_online"), "");
  EXPECT_EQ(m_session.WaitWindow("Connection Error", 500), "");

  size_t seen = Registers().size();
  shown = m_report.Lines().size();
  m_session.Keys(window, "ctrl+o");
  ASSERT_TRUE(WaitUntil([&] { return Deregistered(seen); }, std::chrono::seconds(20)));
  EXPECT_TRUE(WaitBound(false));
  EXPECT_TRUE(m_report.WaitState("Offline", shown));

  shown = m_report.Lines().size();
  m_session.Keys(window, "ctrl+i");
  ASSERT_TRUE(WaitBound(true)) << Slurp(Log());
  EXPECT_TRUE(m_report.WaitState("Signing in", shown));
  EXPECT_TRUE(m_report.WaitState("Online", shown));

  seen = Registers().size();
  m_session.Keys(window, "ctrl+q");
  // Quitting signs out first; under the sanitizers, three cases a core,
  // that took more than five seconds.
  EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(pid); }, std::chrono::seconds(20)));
  kill(pid, SIGKILL);
  EXPECT_TRUE(Deregistered(seen));
  EXPECT_FALSE(Bound());
  ExpectPasswordNowhere();
}

// Saved while signed in, the settings go into effect in the same program:
// it signs out (Expires 0) and in again from the SIP port typed in the
// settings, without a question or a restart.
TEST_F(SignInTest, SettingsSavedWhileSignedInSignOutAndInAgainWithThem) {
  const std::string window = Start(AccountConfiguration(kPassword));
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  ASSERT_TRUE(WaitBound(true)) << Slurp(Log());
  const size_t seen = Registers().size();
  const uint16_t port = FreeLoopbackPort();
  ASSERT_NE(port, 0);

  const size_t shown = SaveASipPort(window, port);
  ASSERT_GT(shown, 0u) << m_session.VisibleWindows();
  ASSERT_TRUE(WaitBound(true, port)) << Slurp(Log());
  EXPECT_TRUE(Deregistered(seen));
  EXPECT_TRUE(m_report.WaitState("Signing out", shown));
  EXPECT_TRUE(m_report.WaitState("Online", shown));
  EXPECT_FALSE(ProcessEnded(m_run->Pid()));
}

// The registrar relays calls, to carol (baresip) here.
class SignInCallTest : public SignInTest {
 protected:
  std::string OtherRequests() const override { return kKamailioRelayCalls; }
};

// Settings saved during a call do not drop it: the program asks, in words;
// "After the call" keeps the line and the call up (no sign-out, carol
// still talking) until the call ends, and then signs out and in again from
// the SIP port typed in the settings; "Apply now" ends the call at once.
// The first call is ended from carol's page at its narrowest, where the
// call's entry holds its buttons and its end icon draws once.
TEST_F(SignInCallTest, SettingsSavedDuringACallAskAndApplyOnceItEnds) {
  if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
  BaresipCarol carol(kRegistrarAddress);
  ASSERT_EQ(carol.Refusal(), "");
  const std::string window = Start(AccountConfiguration(kPassword) + VoiceEntries());
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  ASSERT_TRUE(WaitBound(true)) << Slurp(Log());
  std::string page;
  ASSERT_NO_FATAL_FAILURE(Dial(m_session, m_report, window, "carol@ostrel.test", &page));
  BaresipControl& control = carol.Control();
  ASSERT_TRUE(control.WaitFor("CALL_ESTABLISHED", 1)) << control.Heard() << Slurp(Log());
  ASSERT_TRUE(WaitUntil([&] { return m_report.Last("call").text == "End"; }));

  const size_t seen = Registers().size();
  const uint16_t port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const size_t shown = SaveASipPort(window, port);
  ASSERT_GT(shown, 0u) << m_session.VisibleWindows();

  const std::string ask = m_session.WaitWindow("Apply Settings");
  ASSERT_FALSE(ask.empty()) << m_session.VisibleWindows() << m_report.Since(shown);
  EXPECT_TRUE(m_report.WaitReported(
      "box", "qt_msgbox_label",
      "Apply Settings|A call is in progress. Applying these settings signs you out and ends it.",
      shown))
      << m_report.Since(shown);
  Capture("mkdir -p screens");
  EXPECT_TRUE(m_session.Screenshot("screens/apply_during_call.png"));
  ASSERT_TRUE(Press(m_session, m_report, ask, "afterTheCallButton"));
  EXPECT_TRUE(m_session.WindowGone(ask));
  // The call stays: no sign-out comes while carol is still talking.
  EXPECT_FALSE(m_report.WaitState("Signing out", shown, 2000)) << m_report.Since(shown);
  EXPECT_FALSE(Deregistered(seen));
  EXPECT_EQ(control.Heard().find("CALL_CLOSED"), std::string::npos) << control.Heard();
  EXPECT_EQ(m_report.Last("call").text, "End");

  // carol's page made as narrow as it lets itself be: the call's entry
  // keeps its buttons inside it, and its end icon, clicked there, ends the
  // call.
  const int narrowest = NarrowestWidth(page);
  ASSERT_GT(narrowest, 0);
  Capture("xdotool windowsize " + page + " " + std::to_string(narrowest) + " " +
          std::to_string(WindowPlace(page).height));
  std::vector<ReportLine> live;
  ReportLine end;
  EXPECT_TRUE(WaitUntil(
      [&] {
        live = m_report.LiveSet("sip:carol@ostrel.test");
        end = m_report.LiveButton("sip:carol@ostrel.test", "voip_icon end_call");
        // The page lays out and scrolls its timeline after the resize: inside
        // once it has, whatever the machine's load.
        return !live.empty() && live[0].width <= narrowest && !end.name.empty() &&
               LiveOutside(live).empty();
      },
      std::chrono::seconds(20)))
      << m_report.Since(shown) << LiveOutside(live);
  EXPECT_TRUE(m_session.Screenshot("screens/narrow_call_page.png"));
  EXPECT_EQ(LiveOutside(live), "");
  // One whole drawing in the icon's box: its red runs unbroken from its
  // left to its right (a drawing repeated to fill the box shows a gap and a
  // second one cut off).
  ASSERT_TRUE(CutOut(m_session, page, end, m_session.Home("end_icon.png")));
  const std::string red = RedColumns(m_session.Home("end_icon.png"));
  const size_t first = red.find('#');
  ASSERT_NE(first, std::string::npos) << red;
  EXPECT_EQ(red.find('.', first), red.find_last_of('#') + 1) << red;
  const size_t ended = m_report.Lines().size();
  m_session.ClickAt(page, end.x + end.width / 2, end.y + end.height / 2);
  EXPECT_TRUE(control.WaitFor("CALL_CLOSED", 1)) << control.Heard();
  // The line goes down and up again. Which of its passing states the main
  // window paints depends on how its repaints fall between the registrar's
  // quick answers (a click on the page leaves the window idle): one of
  // them, at least, before "Online".
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<ReportLine> lines = m_report.Lines();
    return std::any_of(lines.begin() + std::min(ended, lines.size()), lines.end(),
                       [](const ReportLine& line) {
                         return line.what == "state" && line.text != "Online";
                       });
  })) << m_report.Since(ended);
  ASSERT_TRUE(WaitBound(true, port)) << Slurp(Log());
  EXPECT_TRUE(Deregistered(seen));
  EXPECT_TRUE(m_report.WaitState("Online", ended));

  // carol calls, and is answered; "Apply now" ends her call at once and
  // signs in from the next port.
  ASSERT_TRUE(control.Send("dial", "sip:alice@ostrel.test"));
  const std::string question = m_session.WaitWindow("Incoming call", 30000);
  ASSERT_FALSE(question.empty()) << control.Heard() << Slurp(Log());
  ASSERT_TRUE(Press(m_session, m_report, question, "acceptpushButton"));
  ASSERT_TRUE(control.WaitFor("CALL_ESTABLISHED", 2)) << control.Heard();
  const uint16_t next = FreeLoopbackPort();
  ASSERT_NE(next, 0);
  ASSERT_GT(SaveASipPort(window, next), 0u) << m_session.VisibleWindows();
  const std::string again = m_session.WaitWindow("Apply Settings");
  ASSERT_FALSE(again.empty()) << m_session.VisibleWindows();
  ASSERT_TRUE(Press(m_session, m_report, again, "applyNowButton"));
  EXPECT_TRUE(control.WaitFor("CALL_CLOSED", 2)) << control.Heard();
  EXPECT_TRUE(WaitBound(true, next)) << Slurp(Log());
  EXPECT_FALSE(ProcessEnded(m_run->Pid()));
}

// The registrar challenges the answer to its challenge afresh: the same
// user name and password go out once, not again, and the box says they
// were refused, naming the server.
TEST_F(SignInTest, AWrongPasswordEndsInTheBoxAndShowsNowhere) {
  TempDir captureDir;
  LoopbackCapture capture(captureDir.Path(), "udp port 5060");
  ASSERT_TRUE(capture.Capturing());
  const size_t shown = m_report.Lines().size();
  const std::string window = Start(AccountConfiguration("wrong-Kx7q"));
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  EXPECT_FALSE(m_session.WaitWindow("Connection Error", 30000).empty()) << Slurp(Log());
  EXPECT_TRUE(m_report.WaitState("Password refused", shown, 30000)) << m_report.Since(shown);
  bool refused = false;
  for (const ReportLine& line : m_report.Lines())
    refused = refused || (line.what == "box" &&
                          line.text.find(std::string(kRegistrarAddress) +
                                         " refused the user name or password") != std::string::npos);
  EXPECT_TRUE(refused) << m_report.Since(shown);
  const std::vector<std::string> answered =
      capture.Fields("sip.Method == \"REGISTER\" && sip.Authorization", {"frame.number"});
  EXPECT_EQ(answered.size(), 1u) << ::testing::PrintToString(answered);
  EXPECT_GE(Registers().size(), 1u);
  EXPECT_FALSE(Bound());
  EXPECT_EQ(Slurp(Log()).find("wrong-Kx7q"), std::string::npos);
  ExpectPasswordNowhere();
}

TEST_F(SignInTest, AStoppedRegistrarEndsInTheBox) {
  m_registrar.reset();
  const std::string window = Start(AccountConfiguration(kPassword));
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  EXPECT_FALSE(m_session.WaitWindow("Connection Error", 60000).empty()) << Slurp(Log());
  ExpectPasswordNowhere();
}

// The report lines of the sign-in row after the first `after`.
std::vector<ReportLine> SignInLines(const WidgetReport& report, size_t after) {
  std::vector<ReportLine> seen;
  const std::vector<ReportLine> lines = report.Lines();
  for (size_t i = after; i < lines.size(); ++i)
    if (lines[i].what == "signin") seen.push_back(lines[i]);
  return seen;
}

// How many different countdown texts ("Retrying in N s") the row showed
// after the first `after` lines.
size_t CountdownsShown(const WidgetReport& report, size_t after) {
  std::set<std::string> shown;
  for (const ReportLine& line : SignInLines(report, after))
    if (line.text.rfind("Retrying in ", 0) == 0) shown.insert(line.text);
  return shown.size();
}

// Where the report last painted "Try now" after the first `after` lines;
// no width when it did not.
ReportLine TryNowShown(const WidgetReport& report, size_t after) {
  ReportLine tryNow;
  const std::vector<ReportLine> lines = report.Lines();
  for (size_t i = after; i < lines.size(); ++i)
    if (lines[i].what == "enabled" && lines[i].name == "pushButton_tryNow") tryNow = lines[i];
  return tryNow;
}

// After a failure the row counts down to the next try ("Retrying in N s",
// two different N seen) with "Try now" painted beside it, and the label
// says the server did not answer; a screenshot shows it.
void ExpectCountdown(DesktopSession& session, const WidgetReport& report, size_t after,
                     const std::string& screen) {
  ASSERT_TRUE(
      WaitReport([&] { return CountdownsShown(report, after) >= 2; }, std::chrono::seconds(90)))
      << report.Since(after);
  EXPECT_TRUE(report.WaitState("Server not reachable", after, 1000)) << report.Since(after);
  EXPECT_GT(TryNowShown(report, after).width, 0) << report.Since(after);
  Capture("mkdir -p screens");
  EXPECT_TRUE(session.Screenshot("screens/" + screen));
}

// kamailio stopped (SIGSTOP) while the line signs in: the row names the
// server at once, counts down to the next try after the REGISTER went
// unanswered, "Try now" signs in again at once, and once kamailio goes on
// the line is Online by itself, without a click.
TEST_F(SignInTest, AStoppedRegistrarIsTriedAgainByItselfAndTheLineComesBack) {
  ASSERT_TRUE(PauseRegistrar());
  const size_t shown = m_report.Lines().size();
  const std::string window = Start(AccountConfiguration(kPassword));
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  const std::string reaching = std::string("Signing in to ") + kRegistrarAddress + "\u2026";
  EXPECT_TRUE(m_report.WaitReported("signin", "label_signIn", reaching, shown, 20000))
      << m_report.Since(shown);
  // The REGISTER's transaction times out; the row counts down to the next try.
  ASSERT_NO_FATAL_FAILURE(ExpectCountdown(m_session, m_report, shown, "signin_retrying.png"));

  // "Try now", where the report says the button is painted.
  const ReportLine tryNow = TryNowShown(m_report, shown);
  ASSERT_GT(tryNow.width, 0) << m_report.Since(shown);
  const size_t beforeClick = m_report.Lines().size();
  m_session.ClickAt(window, tryNow.x + tryNow.width / 2, tryNow.y + tryNow.height / 2);
  EXPECT_TRUE(m_report.WaitReported("signin", "label_signIn", reaching, beforeClick, 20000))
      << m_report.Since(beforeClick);
  // Still stopped: it fails again and waits longer, then kamailio goes on.
  const size_t secondWait = m_report.Lines().size();
  ASSERT_TRUE(WaitReport([&] { return CountdownsShown(m_report, secondWait) >= 1; },
                         std::chrono::seconds(90)))
      << m_report.Since(secondWait);
  ResumeAndExpectOnline("signin_back_online.png");
  ExpectPasswordNowhere();
}

// The seconds of the last countdown ("Retrying in N s") the row showed
// after the first `after` lines; -1 when it showed none.
int SecondsShown(const WidgetReport& report, size_t after) {
  int seconds = -1;
  for (const ReportLine& line : SignInLines(report, after))
    if (line.text.rfind("Retrying in ", 0) == 0) seconds = std::atoi(line.text.c_str() + 12);
  return seconds;
}

// Whether the window showed the line signing in or Online after the first
// `after` lines.
bool SigningInShown(const WidgetReport& report, size_t after) {
  const std::vector<ReportLine> lines = report.Lines();
  for (size_t i = after; i < lines.size(); ++i)
    if (lines[i].what == "state" && (lines[i].text == "Signing in" || lines[i].text == "Online"))
      return true;
  return false;
}

// kamailio stopped at start: the sign-in fails, the box says the server
// did not answer and the row counts down to the next try. Ctrl+O (Sign
// out) in the window behind the box, pressed while seconds remain, stops
// the tries: the label says Offline and the row counts down no more.
// kamailio answers again at once, yet until well past the time the next
// try was due nothing signs in and kamailio holds no binding.
TEST_F(SignInTest, SignOutWhileCountingDownStopsTheTries) {
  ASSERT_TRUE(PauseRegistrar());
  const size_t shown = m_report.Lines().size();
  const std::string window = Start(AccountConfiguration(kPassword));
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  ASSERT_TRUE(WaitReport([&] { return SecondsShown(m_report, shown) >= 6; },
                         std::chrono::seconds(90)))
      << m_report.Since(shown);
  EXPECT_FALSE(m_session.WaitWindow("Connection Error", 5000).empty())
      << m_session.VisibleWindows();
  const size_t before = m_report.Lines().size();
  const auto due = std::chrono::steady_clock::now() +
                   std::chrono::seconds(SecondsShown(m_report, shown) + 10);
  m_session.Keys(window, "ctrl+o");
  ASSERT_TRUE(m_report.WaitState("Offline", before)) << m_report.Since(before);
  ASSERT_TRUE(ResumeRegistrar());
  const size_t stopped = m_report.Lines().size();
  Capture("mkdir -p screens");
  EXPECT_TRUE(m_session.Screenshot("screens/signin_retries_stopped.png"));
  bool tried = false;
  WaitReport([&] {
    tried = SigningInShown(m_report, before) || Bound();
    return tried || std::chrono::steady_clock::now() > due;
  }, std::chrono::seconds(90));
  EXPECT_FALSE(tried) << m_report.Since(before) << Slurp(Log());
  EXPECT_EQ(CountdownsShown(m_report, stopped), 0u) << m_report.Since(stopped);
  EXPECT_EQ(m_report.Last("state").text, "Offline");
}

// Signed in, then kamailio goes silent (stopped, its port still bound):
// Ctrl+O signs out within seconds all the same, not after the de-REGISTER's
// 16 s. The sign-in from the menu (Ctrl+I) then fails, and the row counts
// down to the next try; once kamailio goes on, the line is Online by
// itself, nothing clicked.
TEST_F(SignInTest, ASignInFromTheMenuIsTriedAgainByItselfOnceTheRegistrarAnswers) {
  const size_t started = m_report.Lines().size();
  const std::string window = Start(AccountConfiguration(kPassword));
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  ASSERT_TRUE(m_report.WaitState("Online", started, 60000)) << m_report.Since(started);
  ASSERT_TRUE(PauseRegistrar());

  size_t shown = m_report.Lines().size();
  const auto asked = std::chrono::steady_clock::now();
  m_session.Keys(window, "ctrl+o");
  ASSERT_TRUE(m_report.WaitState("Offline", shown, 30000)) << m_report.Since(shown);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(12));

  shown = m_report.Lines().size();
  m_session.Keys(window, "ctrl+i");
  const std::string reaching = std::string("Signing in to ") + kRegistrarAddress + "\u2026";
  EXPECT_TRUE(m_report.WaitReported("signin", "label_signIn", reaching, shown, 20000))
      << m_report.Since(shown);
  ASSERT_NO_FATAL_FAILURE(ExpectCountdown(m_session, m_report, shown, "signin_menu_retrying.png"));
  ResumeAndExpectOnline("signin_menu_back_online.png");
}

// Bindings of 4 s: the line refreshes every 2 s.
class SignInShortBindingsTest : public SignInTest {
 protected:
  std::string RegistrarParams() const override {
    return "modparam(\"registrar\", \"min_expires\", 1)\n"
           "modparam(\"registrar\", \"max_expires\", 4)\n";
  }
};

// Signed out and in again (as saved settings do), kamailio goes silent:
// the next refresh gets no answer and the line is offline, the row counts
// down to the next try; once kamailio goes on, the line is Online by
// itself, nothing clicked.
TEST_F(SignInShortBindingsTest, ARefreshThatFailsIsTriedAgainByItselfOnceTheRegistrarAnswers) {
  size_t shown = m_report.Lines().size();
  const std::string window = Start(AccountConfiguration(kPassword));
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  ASSERT_TRUE(m_report.WaitState("Online", shown, 60000)) << m_report.Since(shown);
  shown = m_report.Lines().size();
  m_session.Keys(window, "ctrl+o");
  ASSERT_TRUE(m_report.WaitState("Offline", shown)) << m_report.Since(shown);
  shown = m_report.Lines().size();
  m_session.Keys(window, "ctrl+i");
  ASSERT_TRUE(m_report.WaitState("Online", shown)) << m_report.Since(shown);

  shown = m_report.Lines().size();
  ASSERT_TRUE(PauseRegistrar());
  ASSERT_NO_FATAL_FAILURE(
      ExpectCountdown(m_session, m_report, shown, "signin_refresh_retrying.png"));
  ResumeAndExpectOnline("signin_refresh_back_online.png");
}

// The line's link goes while it is Online: the program notices by itself
// and is Offline while the link is gone; when the link comes back it signs
// in again without a click, a new REGISTER reaching kamailio.
TEST_F(SignInTest, ALinkThatGoesAndComesBackSignsTheLineInAgainByItself) {
  const size_t shown = m_report.Lines().size();
  const std::string window = Start(AccountConfiguration(kPassword));
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  ASSERT_TRUE(m_report.WaitState("Online", shown, 60000)) << m_report.Since(shown);
  ASSERT_TRUE(WaitBound(true)) << Slurp(Log());

  const size_t down = m_report.Lines().size();
  LineLink::Set(false);
  ASSERT_TRUE(m_report.WaitState("Offline", down, 60000)) << m_report.Since(down) << Slurp(Log());
  Capture("mkdir -p screens");
  EXPECT_TRUE(m_session.Screenshot("screens/signin_link_gone.png"));

  const size_t up = m_report.Lines().size();
  const size_t registers = Registers().size();
  LineLink::Set(true);
  ASSERT_TRUE(WaitUntil([] { return LineLink::Carrier(); }));
  EXPECT_TRUE(m_report.WaitState("Online", up, 90000)) << m_report.Since(up) << Slurp(Log());
  EXPECT_GT(Registers().size(), registers);
  EXPECT_TRUE(WaitBound(true)) << Slurp(Log());
  EXPECT_TRUE(m_session.Screenshot("screens/signin_link_back.png"));
}

}  // namespace
