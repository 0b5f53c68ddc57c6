// Steps of the calling tests on the program's line: voice switched on,
// baresip as carol registered at the test's kamailio, the dial pad call
// to her with its keys and End, windows' places, the keyboard on tabs and
// buttons, and the calls the program stored.
#ifndef OSTREL_CALL_STEPS_H
#define OSTREL_CALL_STEPS_H

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "baresip_peer.h"
#include "desktop_session.h"
#include "ip_tool.h"
#include "kamailio_reginfo.h"
#include "line_account.h"
#include "peer_process.h"
#include "sqlite_shell.h"
#include "temp_dir.h"
#include "wait_until.h"
#include "widget_report.h"

// Voice on, as the settings' Services page and the codecs dialog turn it.
inline std::string VoiceSwitches() {
  return Entry("ImsVoipEnabled", "YES;") + Entry("SipAudio", "YES") +
         Entry("AudioCodecs", "PCMA;PCMU;");
}

// Voice on, the plain SIP way, as the wizard's SIP account sets it.
inline std::string VoiceEntries() { return VoiceSwitches() + Entry("IETFModeEnabled", "YES"); }

// How often text stands in all.
inline size_t Occurrences(const std::string& all, const std::string& text) {
  size_t count = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
  return count;
}

// kamailio's route that relays calls (kKamailioRelayCalls), and refuses
// any INVITE to user with status and reason, as a phone or the network does.
inline std::string RelayCallsRefusing(const std::string& user, int status,
                                      const std::string& reason) {
  std::string route = kKamailioRelayCalls;
  const std::string after = "  record_route();\n";
  route.insert(route.find(after) + after.size(),
               "  if ($rU == \"" + user + "\" && is_method(\"INVITE\")) { sl_send_reply(\"" +
                   std::to_string(status) + "\", \"" + reason + "\"); exit; }\n");
  return route;
}

// Geometry of a window as xdotool gives it: x, y, width, height.
inline ReportLine WindowPlace(const std::string& window) {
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

// The narrowest a window lets itself be made, as it tells a window manager
// (its minimum size hint); 0 when it names none.
inline int NarrowestWidth(const std::string& window) {
  const std::string hints = Capture("xprop -id " + window + " WM_NORMAL_HINTS");
  const std::string key = "minimum size: ";
  const size_t at = hints.find(key);
  return at == std::string::npos ? 0 : std::atoi(hints.c_str() + at + key.size());
}

// The columns of a picture that hold the red of the end-call drawing, as
// "#" (some red) and "." (none), left to right.
inline std::string RedColumns(const std::string& png) {
  std::string columns;
  std::istringstream pixels(Capture("convert " + png + " -depth 8 txt:-"));
  for (std::string line; std::getline(pixels, line);) {
    int x = 0, y = 0, r = 0, g = 0, b = 0;
    if (std::sscanf(line.c_str(), "%d,%d: (%d,%d,%d", &x, &y, &r, &g, &b) != 5) continue;
    if (x >= static_cast<int>(columns.size())) columns.resize(x + 1, '.');
    if (r > 150 && g < 120 && b < 120) columns[x] = '#';
  }
  return columns;
}

// Turns the main window's tabs with the keyboard from the first to the one
// at index. Each turn is waited for until the tab bar shows it: a turn the
// program handles late moves the focus (the dial pad's tab gives it to its
// field) after what the test reads next, and a Tab sent meanwhile would
// carry it on past the widget the test then types into.
inline bool ShowTab(const DesktopSession& session, const WidgetReport& report,
                    const std::string& window, int index) {
  if (report.TabTo(window, "qt_tabwidget_tabbar").name.empty()) return false;
  for (int i = 1; i <= index; ++i) {
    const size_t before = report.Lines().size();
    session.Keys(window, "Right");
    if (!report.WaitReported("tab", "qt_tabwidget_tabbar", std::to_string(i), before)) return false;
  }
  return true;
}

// Presses the button of that name in window as a person does with the keyboard.
inline bool Press(const DesktopSession& session, const WidgetReport& report,
                  const std::string& window, const std::string& name) {
  if (report.TabTo(window, name).name != name) return false;
  session.Keys(window, "space");
  return true;
}

struct StoredCall {
  std::string number;
  int direction = -1, state = -1, duration = -1;
};

// The calls stored in the data folder's history, oldest first.
inline std::vector<StoredCall> StoredCalls(const std::string& dataFolder) {
  const std::string rows = Shell(dataFolder + "/data.db",
                                 "SELECT c.Number, c.Direction, v.iState, v.Duration FROM "
                                 "COMMUNICATION_HISTORY c JOIN VOIP_VIDEO_HISTORY v ON "
                                 "v.Comm_History_Id = c._id ORDER BY c._id;");
  std::vector<StoredCall> calls;
  std::istringstream lines(rows);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string direction, state, duration;
    StoredCall call;
    std::getline(fields, call.number, '|');
    std::getline(fields, direction, '|');
    std::getline(fields, state, '|');
    std::getline(fields, duration, '|');
    call.direction = std::atoi(direction.c_str());
    call.state = std::atoi(state.c_str());
    call.duration = std::atoi(duration.c_str());
    calls.push_back(call);
  }
  return calls;
}

// baresip as carol on the link (kBaresipAddress), registered at the
// registrar, her "message" command writing to contact when one is given,
// answering calls as answerMode says ("auto" at once, "manual" on her
// "accept"); Refusal() is empty once she is bound there.
class BaresipCarol {
 public:
  explicit BaresipCarol(const char* registrar, const std::string& contact = "",
                        const std::string& answerMode = "auto") {
    const std::string address = std::string(kBaresipAddress) + "/24";
    if (!Ip({"addr", "add", address.c_str(), "dev", "oskl0"})) {
      m_refusal = "no address for carol";
      return;
    }
    BaresipSetup setup = BaresipThroughProxy(m_dir.Path(), registrar);
    setup.contact = contact;
    setup.answerMode = answerMode;
    m_uri = BaresipPeer::Uri(setup.usSipPort);
    if (setup.source.empty()) {
      m_refusal = "no baresip setup";
      return;
    }
    m_peer = std::make_unique<BaresipPeer>(m_dir.Path(), setup);
    m_run = m_peer->Start("", 100);
    m_control = std::make_unique<BaresipControl>(setup.usControlPort);
    if (!m_control->Connected()) {
      m_refusal = "no control line: " + m_peer->Log();
    } else if (!WaitUntil([&] { return m_peer->Log().find("[1 binding]") != std::string::npos; },
                          std::chrono::seconds(15))) {
      m_refusal = "not bound: " + m_peer->Log();
    }
  }
  const std::string& Refusal() const { return m_refusal; }
  BaresipControl& Control() { return *m_control; }
  std::string Log() const { return m_peer->Log(); }
  // Her address, port and all, as her requests give it.
  const std::string& Uri() const { return m_uri; }

 private:
  TempDir m_dir;
  std::string m_refusal;
  std::string m_uri;
  std::unique_ptr<BaresipPeer> m_peer;
  std::unique_ptr<PeerProcess> m_run;
  std::unique_ptr<BaresipControl> m_control;
};

// The dial pad shown (the third tab) and address typed into its field;
// true once the field shows the whole address, as a key still on its way
// would place the call to a part of it.
inline bool TypeOnDialPad(const DesktopSession& session, const WidgetReport& report,
                          const std::string& window, const std::string& address) {
  const size_t shown = report.Lines().size();
  if (!ShowTab(session, report, window, 2) ||
      report.TabTo(window, "lineEdit_dialpad").name != "lineEdit_dialpad")
    return false;
  session.Type(window, address);
  return report.WaitReported("text", "lineEdit_dialpad", address, shown);
}

// From the dial pad: the address typed and Return; *pPage is the window of
// the page that opens for the call. A failure tells what the widget report
// knew by then.
inline void Dial(const DesktopSession& session, const WidgetReport& report,
                 const std::string& window, const std::string& address, std::string* pPage) {
  const size_t shown = report.Lines().size();
  ASSERT_TRUE(TypeOnDialPad(session, report, window, address)) << report.Since(shown);
  session.Keys(window, "Return");
  *pPage = session.WaitWindow("sip:" + address);
  ASSERT_FALSE(pPage->empty()) << session.VisibleWindows() << report.Since(shown);
}

// The call to carol from the dial pad: her address and Return open her
// page beside the window, the call reaches her and the button turns
// into a red End (its cut compared with the reference); keys 1, 5, 9, *
// and # go out as RFC 4733 events; End hangs up. How long the call was up
// on the wire, from the first 200 for the INVITE to the last for the BYE
// on whichever legs the capture sees (carol's to the registrar at least;
// the relay adds milliseconds), in milliseconds; and the Require header
// of every INVITE the capture saw, in order.
inline void CallCarolFromTheDialPad(const DesktopSession& session, const WidgetReport& report,
                                    const std::string& window, BaresipCarol& carol,
                                    const std::string& captureDir, long* pMeasuredMs,
                                    std::vector<std::string>* pInviteRequires = nullptr) {
  LoopbackCapture capture(captureDir, "udp");
  ASSERT_TRUE(capture.Capturing());
  std::string page;
  ASSERT_NO_FATAL_FAILURE(Dial(session, report, window, "carol@ostrel.test", &page));
  const ReportLine main = WindowPlace(window);
  const ReportLine opened = WindowPlace(page);
  EXPECT_TRUE(opened.x + opened.width <= main.x || opened.x >= main.x + main.width)
      << "page at " << opened.x << " width " << opened.width << ", window at " << main.x;
  EXPECT_EQ(opened.y, main.y);
  BaresipControl& control = carol.Control();
  ASSERT_TRUE(control.WaitFor("CALL_ESTABLISHED", 1)) << control.Heard();
  ASSERT_TRUE(WaitUntil([&] { return report.Last("call").text == "End"; }));
  // The End button as it looks, with the main window over the page the
  // call opened beside it.
  Capture("xdotool windowraise " + window);
  EXPECT_EQ(CompareCut(session, window, report.Last("call"), "dialpad_end_button"), "");
  Capture("mkdir -p screens");
  EXPECT_TRUE(session.Screenshot("screens/dialpad_in_call.png"));

  // Keys ride on the voice's RTP clock: a key pressed before the call's
  // media runs is refused, so they wait until carol hears our voice.
  ASSERT_TRUE(control.WaitFor("CALL_RTPESTAB", 1)) << control.Heard();
  for (const char* key : {"pushButton_dialpad1", "pushButton_dialpad5", "pushButton_dialpad9",
                          "pushButton_dialpadAsterisk", "pushButton_dialpadHash"}) {
    ASSERT_TRUE(Press(session, report, window, key)) << key;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(Press(session, report, window, "pushButton_dialpadEnd"));
  EXPECT_TRUE(control.WaitFor("CALL_CLOSED", 1)) << control.Heard();
  EXPECT_TRUE(WaitUntil([&] { return report.Last("call").text == "Call"; }));

  std::vector<int> digits;
  double answered = -1, ended = -1;
  for (const std::string& line :
       capture.Fields("rtpevent || (sip.Status-Code == 200 && "
                      "(sip.CSeq.method == \"INVITE\" || sip.CSeq.method == \"BYE\"))",
                      {"frame.time_epoch", "sip.CSeq.method", "rtpevent.event_id"})) {
    std::istringstream fields(line);
    std::string time, method, event;
    std::getline(fields, time, '\t');
    std::getline(fields, method, '\t');
    std::getline(fields, event, '\t');
    if (method == "INVITE" && answered < 0) answered = std::atof(time.c_str());
    if (method == "BYE") ended = std::atof(time.c_str());
    if (event.empty()) continue;
    const int code = std::stoi(event);
    if (digits.empty() || digits.back() != code) digits.push_back(code);
  }
  EXPECT_EQ(digits, (std::vector<int>{1, 5, 9, 10, 11}));
  ASSERT_GT(answered, 0);
  ASSERT_GT(ended, answered);
  *pMeasuredMs = std::lround((ended - answered) * 1000);
  if (pInviteRequires != nullptr) {
    *pInviteRequires = capture.Fields("sip.Method == \"INVITE\"", {"sip.Require"});
  }
}

#endif
