// Calls with the real program, signed in to a kamailio the test starts:
// dialled from the dial pad to baresip (the button turns into a red End,
// the keys reach the wire as RFC 4733 events, End hangs up), and offered
// by sipp through kamailio (the ringing question, Escape keeps it, Accept,
// Reject, closing it, a withdrawn call and a second call while busy), each
// kept in the history with its outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "baresip_peer.h"
#include "desktop_session.h"
#include "ip_tool.h"
#include "kamailio_reginfo.h"
#include "line_account.h"
#include "line_link.h"
#include "peer_process.h"
#include "private_network.h"
#include "program_run.h"
#include "sipp_run.h"
#include "sqlite_shell.h"
#include "wait_until.h"
#include "widget_report.h"

namespace {

// alice's account with voice on, as plain SIP peers take calls.
std::string VoiceAccount() {
  return AccountConfiguration(kPassword) + Entry("ImsVoipEnabled", "YES;") +
         Entry("SipAudio", "YES") + Entry("IETFModeEnabled", "YES") +
         Entry("AudioCodecs", "PCMA;PCMU;");
}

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

// Geometry of a window as xdotool gives it: x, y, width, height.
ReportLine WindowPlace(const std::string& window) {
  const std::string shell = Capture("xdotool getwindowgeometry --shell " + window);
  const auto value = [&](const std::string& key) {
    const size_t at = shell.find(key + "=");
    return at == std::string::npos ? -1 : std::atoi(shell.c_str() + at + key.size() + 1);
  };
  ReportLine place;
  place.x = value("X");
  place.y = value("Y");
  place.width = value("WIDTH");
  place.height = value("HEIGHT");
  return place;
}

// Whether the window is unmapped or gone within timeoutMs: one X query
// per look, so that the look itself costs little of the time allowed.
bool Unmapped(const std::string& window, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    if (Capture("xwininfo -id " + window).find("IsViewable") == std::string::npos) return true;
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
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
  // The program signed in with alice's account; its main window.
  std::string StartSignedIn() {
    std::filesystem::create_directories(m_session.ConfigFolder());
    std::ofstream(m_session.ConfigFolder() + "/IMS_Config_Factory.ini") << VoiceAccount();
    m_run = std::make_unique<ProgramRun>(Log());
    const std::string window = m_session.WaitWindow("Ostrel");
    if (window.empty() || !WaitUntil([&] { return Bound(); }, std::chrono::seconds(30))) return "";
    return window;
  }
  bool Bound() const {
    std::string table;
    Kamcmd(m_registrarDir.Path(), {"ul.dump"}, &table);
    return table.find(std::string(kLineAddress) + ":5070") != std::string::npos;
  }
  void Quit(const std::string& window) {
    m_session.Keys(window, "ctrl+q");
    EXPECT_EQ(m_run->WaitExit(15000), 0) << Slurp(Log());
  }
  std::string Log() const { return m_session.Home("ostrel.log"); }
  // The stored calls, oldest first: direction, state, duration.
  std::vector<std::vector<int>> StoredCalls() const {
    const std::string rows = Shell(m_session.DataFolder() + "/data.db",
                                   "SELECT c.Number, c.Direction, v.iState, v.Duration FROM "
                                   "COMMUNICATION_HISTORY c JOIN VOIP_VIDEO_HISTORY v ON "
                                   "v.Comm_History_Id = c._id ORDER BY c._id;");
    std::vector<std::vector<int>> calls;
    std::istringstream lines(rows);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string number, direction, state, duration;
      std::getline(fields, number, '|');
      std::getline(fields, direction, '|');
      std::getline(fields, state, '|');
      std::getline(fields, duration, '|');
      m_numbers.push_back(number);
      calls.push_back({std::atoi(direction.c_str()), std::atoi(state.c_str()),
                       std::atoi(duration.c_str())});
    }
    return calls;
  }
  // Turns the main window's tabs with the keyboard to the one at index.
  bool ShowTab(const std::string& window, int index) const {
    if (m_report.TabTo(window, "qt_tabwidget_tabbar").name.empty()) return false;
    for (int i = 0; i < index; ++i) m_session.Keys(window, "Right");
    return true;
  }
  // Presses the button of that name in window as a person does with the keyboard.
  bool Press(const std::string& window, const std::string& name) const {
    if (m_report.TabTo(window, name).name != name) return false;
    m_session.Keys(window, "space");
    return true;
  }

  DesktopSession m_session;
  WidgetReport m_report{m_session};
  std::unique_ptr<LineLink> m_link;
  TempDir m_registrarDir;
  TempDir m_sippDir;
  std::unique_ptr<KamailioPeer> m_registrar;
  std::unique_ptr<ProgramRun> m_run;
  mutable std::vector<std::string> m_numbers;
};

TEST_F(CallsTest, AnOfferedCallRingsUntilAnsweredAndEachOutcomeIsKept) {
  const std::string window = StartSignedIn();
  ASSERT_FALSE(window.empty()) << Slurp(Log());

  // Ringing: the question comes up, Escape leaves it ringing, a second
  // call meanwhile is refused as busy.
  SippCall answered(m_sippDir.Path(), "caller.xml");
  const std::string question = m_session.WaitWindow("VoIP Call Request");
  ASSERT_FALSE(question.empty()) << Slurp(Log());
  const ReportLine place = WindowPlace(question);
  ReportLine whole;
  whole.width = place.width;
  whole.height = place.height;
  EXPECT_EQ(CompareCut(m_session, question, whole, "call_request"), "");
  m_session.Keys(question, "Escape");
  EXPECT_FALSE(m_session.WindowGone(question, 800));
  SippCall second(m_sippDir.Path(), "caller.xml");
  EXPECT_EQ(second.Exit(), 0) << second.Messages();
  EXPECT_NE(second.Messages().find("SIP/2.0 486 User busy"), std::string::npos) << second.Messages();

  // Accept: 200, and carol hangs up a second later.
  ASSERT_TRUE(Press(question, "acceptpushButton"));
  const auto accepted = std::chrono::steady_clock::now();
  EXPECT_TRUE(m_session.WindowGone(question, 2000));
  ASSERT_TRUE(answered.Ended(30000));
  const auto hungUp = std::chrono::steady_clock::now();
  EXPECT_EQ(answered.Exit(), 0) << answered.Messages() << Slurp(Log());
  EXPECT_NE(answered.Messages().find("SIP/2.0 200"), std::string::npos);
  const long measured =
      std::chrono::duration_cast<std::chrono::milliseconds>(hungUp - accepted).count();

  // Reject: 603 "User rejected".
  SippCall rejected(m_sippDir.Path(), "caller.xml");
  std::string again = m_session.WaitWindow("VoIP Call Request", 20000);
  ASSERT_FALSE(again.empty());
  ASSERT_TRUE(Press(again, "rejectPushButton"));
  EXPECT_EQ(rejected.Exit(), 0) << rejected.Messages();
  EXPECT_NE(rejected.Messages().find("SIP/2.0 603 User rejected"), std::string::npos)
      << rejected.Messages();
  EXPECT_TRUE(m_session.WindowGone(again, 2000));

  // Closing the question as a window manager does is a Reject too.
  SippCall closed(m_sippDir.Path(), "caller.xml");
  again = m_session.WaitWindow("VoIP Call Request", 20000);
  ASSERT_FALSE(again.empty());
  m_session.AskToClose(again);
  EXPECT_EQ(closed.Exit(), 0) << closed.Messages();
  EXPECT_NE(closed.Messages().find("SIP/2.0 603 User rejected"), std::string::npos);
  EXPECT_TRUE(m_session.WindowGone(again, 2000));

  // Withdrawn: CANCEL closes the question within a second.
  SippCall withdrawn(m_sippDir.Path(), "caller_withdraws.xml");
  again = m_session.WaitWindow("VoIP Call Request", 20000);
  ASSERT_FALSE(again.empty()) << withdrawn.Messages();
  ASSERT_TRUE(withdrawn.Ended(30000));
  EXPECT_EQ(withdrawn.Exit(), 0) << withdrawn.Messages();
  EXPECT_TRUE(Unmapped(again, 1000)) << withdrawn.Messages();
  Quit(window);

  // answered 6 with its length, busy 10, rejected 10, closed 10, withdrawn 7.
  const std::vector<std::vector<int>> calls = StoredCalls();
  ASSERT_EQ(calls.size(), 5u) << Slurp(Log());
  EXPECT_EQ(calls[0][1], 6);
  EXPECT_NEAR(calls[0][2], measured, 1000);
  for (size_t i : {1u, 2u, 3u}) EXPECT_EQ(calls[i][1], 10) << i;
  EXPECT_EQ(calls[4][1], 7);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i][0], 0) << i;  // offered
    EXPECT_EQ(m_numbers[i].rfind("sip:carol@", 0), 0u) << m_numbers[i];  // the bare URI
  }

  // After a restart the history tab lists the call.
  m_run = std::make_unique<ProgramRun>(Log());
  const std::string restarted = m_session.WaitWindow("Ostrel");
  ASSERT_FALSE(restarted.empty());
  ASSERT_TRUE(ShowTab(restarted, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  Capture("mkdir -p screens");
  EXPECT_TRUE(m_session.Screenshot("screens/history_after_calls.png"));
  Quit(restarted);
}

TEST_F(CallsTest, TheDialPadCallsBaresipSendsKeysAndEnds) {
  if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
  TempDir carolDir;
  const std::string carolAddress = std::string(kBaresipAddress) + "/24";
  ASSERT_TRUE(Ip({"addr", "add", carolAddress.c_str(), "dev", "oskl0"}));
  const BaresipSetup setup = BaresipThroughProxy(carolDir.Path(), kRegistrarAddress);
  ASSERT_FALSE(setup.source.empty());
  BaresipPeer carol(carolDir.Path(), setup);
  std::unique_ptr<PeerProcess> carolRun = carol.Start("", 100);
  BaresipControl control(setup.usControlPort);
  ASSERT_TRUE(control.Connected()) << carol.Log();
  ASSERT_TRUE(WaitUntil([&] { return carol.Log().find("[1 binding]") != std::string::npos; },
                        std::chrono::seconds(15)))
      << carol.Log();

  const std::string window = StartSignedIn();
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  LoopbackCapture capture(m_sippDir.Path(), "udp");
  ASSERT_TRUE(capture.Capturing());

  // The dial pad is the third tab; its address field has the focus there.
  ASSERT_TRUE(ShowTab(window, 2));
  ASSERT_EQ(m_report.TabTo(window, "lineEdit_dialpad").name, "lineEdit_dialpad");
  m_session.Type(window, "carol@ostrel.test");
  m_session.Keys(window, "Return");
  const std::string page = m_session.WaitWindow("sip:carol@ostrel.test");
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows();
  const ReportLine main = WindowPlace(window);
  const ReportLine opened = WindowPlace(page);
  EXPECT_EQ(opened.x - main.x, 40);
  EXPECT_EQ(opened.y - main.y, 40);
  ASSERT_TRUE(control.WaitFor("CALL_ESTABLISHED", 1)) << control.Heard() << Slurp(Log());
  // The call button painted as a red "End".
  ASSERT_TRUE(WaitUntil([&] { return m_report.Last("call").text == "End"; }));
  EXPECT_EQ(CompareCut(m_session, window, m_report.Last("call"), "dialpad_end_button"), "");
  Capture("mkdir -p screens");
  EXPECT_TRUE(m_session.Screenshot("screens/dialpad_in_call.png"));

  // Keys ride on the voice's RTP clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  for (const char* key : {"pushButton_dialpad1", "pushButton_dialpad5", "pushButton_dialpad9",
                          "pushButton_dialpadAsterisk", "pushButton_dialpadHash"}) {
    ASSERT_TRUE(Press(window, key)) << key;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(Press(window, "pushButton_dialpadCall"));
  EXPECT_TRUE(control.WaitFor("CALL_CLOSED", 1)) << control.Heard();
  EXPECT_TRUE(WaitUntil([&] { return m_report.Last("call").text == "Call"; }));

  std::vector<int> digits;
  for (const std::string& line : capture.Fields("rtpevent", {"rtpevent.event_id"})) {
    if (line.empty()) continue;
    const int code = std::stoi(line);
    if (digits.empty() || digits.back() != code) digits.push_back(code);
  }
  EXPECT_EQ(digits, (std::vector<int>{1, 5, 9, 10, 11}));
  Quit(window);
  const std::vector<std::vector<int>> calls = StoredCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][0], 1);  // placed
  EXPECT_EQ(calls[0][1], 6);
  EXPECT_EQ(m_numbers[0], "sip:carol@ostrel.test");
}

}  // namespace
