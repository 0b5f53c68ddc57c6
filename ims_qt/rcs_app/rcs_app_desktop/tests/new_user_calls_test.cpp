// A new user's first calls with the real program, from a fresh home and
// nothing written for it but what the user types: the wizard's SIP
// account (any provider) with kamailio's address as its domain and a
// password signs in, in the same program (no restart); "carol" typed on the dial pad calls carol (baresip)
// at that domain, rings until she answers, connects, holds (a=sendonly on
// the wire), sends the keys 1 5 # that carol hears (clicked at once, each
// lasts 100 ms with three end packets on the wire and the call's entry
// lists them), and hangs up (carol gets the BYE); bob (sipp) calls, is answered and talks (RTP both ways),
// and his second call meanwhile is refused as busy. Screenshots are kept.
// With the SIP port and every port the core tries after it taken by
// another program, the sign-in ends with a dialog that names the port.
// The same new user chats: the IM switch turned on in the settings (a
// fresh installation keeps it off), carol added from Ctrl+N, a line typed
// on her page reaches her (baresip) and her answer shows there.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>

#include "account_typing.h"
#include "call_steps.h"
#include "chat_steps.h"
#include "contact_steps.h"
#include "kamailio_reginfo.h"
#include "program_line.h"
#include "sqlite_shell.h"
#include "sipp_run.h"

namespace {

// sipp as bob calling alice through kamailio, in the background, echoing
// the RTP it gets: he talks until alice hangs up, or is refused.
class BobCalls {
 public:
  explicit BobCalls(const std::string& dir)
      : m_messages(dir + "/bob-" + std::to_string(m_usPort) + ".log") {
    const std::vector<std::string> args = {
        std::string(kRegistrarAddress) + ":5060",
        "-sf", std::string(OSTREL_SCREEN_REFERENCES) + "/../sipp/caller_talks.xml",
        "-s", "alice", "-m", "1", "-i", kRegistrarAddress, "-p", std::to_string(m_usPort),
        "-mp", std::to_string(FreeLoopbackPorts(4)), "-rtp_echo", "-timeout", "90s",
        "-timeout_error", "-nostdin", "-trace_msg", "-message_file", m_messages};
    m_exit = std::async(std::launch::async, [args] { return RunSipp(args); });
  }
  bool Ended(int timeoutMs) {
    return m_exit.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
  }
  int Exit() { return m_exit.get(); }
  std::string Messages() const { return Slurp(m_messages); }

 private:
  uint16_t m_usPort = FreeLoopbackPort();
  std::string m_messages;
  std::future<int> m_exit;
};

// The keys carol heard, in order, from her control line's DTMF events.
std::string KeysHeard(const std::string& events) {
  static const std::regex key("\"type\":\"CALL_DTMF_START\"[^}]*\"param\":\"([0-9*#])\"");
  std::string keys;
  for (auto it = std::sregex_iterator(events.begin(), events.end(), key);
       it != std::sregex_iterator(); ++it)
    keys += (*it)[1].str();
  return keys;
}

// What the wire carried of each DTMF key (only alice sends them): whether
// it lasted 100 ms (800 on the 8 kHz event clock) and how many end packets
// closed it.
struct KeyEvents {
  bool bLasted = false;
  int ends = 0;
  bool operator==(const KeyEvents& o) const { return bLasted == o.bLasted && ends == o.ends; }
};

std::map<int, KeyEvents> KeyEventsSent(const std::vector<std::string>& wire) {
  std::map<int, KeyEvents> keys;
  for (const std::string& line : wire) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.size() < 7 || f[4].empty()) continue;
    KeyEvents& key = keys[std::stoi(f[4])];
    key.bLasted = key.bLasted || std::stoi(f[6]) >= 800;
    if (f[5] == "1" || f[5] == "True") key.ends++;
  }
  return keys;
}

void PrintTo(const KeyEvents& k, std::ostream* os) {
  *os << (k.bLasted ? "lasted" : "short") << " ends " << k.ends;
}

// The line address's UDP and TCP ports first to last, held as another
// program holds them; Held() is false when one could not be bound.
class TakenPorts {
 public:
  TakenPorts(uint16_t first, uint16_t last) {
    for (uint32_t port = first; port <= last; ++port) {
      for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = socket(AF_INET, type, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, kLineAddress, &address.sin_addr);
        m_held = m_held && fd >= 0 &&
                 bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) m_fds.push_back(fd);
      }
    }
  }
  ~TakenPorts() {
    for (int fd : m_fds) close(fd);
  }
  bool Held() const { return m_held; }

 private:
  std::vector<int> m_fds;
  bool m_held = true;
};

class NewUserCalls : public ProgramLineTest {
 protected:
  std::string OtherRequests() const override { return kKamailioRelayCalls; }
  void TearDown() override {
    if (m_pid > 0) kill(m_pid, SIGKILL);
  }
  std::string Log() const { return Slurp(m_session.Home("ostrel.log")); }
  void Shot(const std::string& name) const {
    Capture("mkdir -p screens");
    EXPECT_TRUE(m_session.Screenshot("screens/new_user_" + name + ".png")) << name;
  }
  // The text the field of that name last showed.
  std::string Shown(const std::string& field) const {
    std::string text;
    for (const ReportLine& line : m_report.Lines())
      if (line.what == "text" && line.name == field) text = line.text;
    return text;
  }
  bool PageSays(const std::string& title, const std::string& text) const {
    return WaitPage(m_report, title, [&](const PageSeen& p) {
             return p.text.find(text) != std::string::npos;
           }).text.find(text) != std::string::npos;
  }

  TempDir m_peersDir;
  int m_pid = 0;
};

TEST_F(NewUserCalls, TheWizardsSipAccountCallsBaresipAndTakesSippsCall) {
  if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
  BaresipCarol carol(kRegistrarAddress, "", "manual");
  ASSERT_EQ(carol.Refusal(), "");
  const std::string domain = kRegistrarAddress;

  // A fresh home: the wizard comes up over the offline window.
  ProgramRun first(m_session.Home("ostrel.log"));
  ASSERT_FALSE(m_session.WaitWindow("Ostrel", ProgramRun::kStartMs).empty()) << Log();
  ASSERT_FALSE(m_session.WaitWindow("Basic Account Wizard").empty()) << Log();
  Shot("wizard");
  const size_t shown = m_report.Lines().size();
  m_pid = TypeSipAccount(m_session, m_report, first, "alice@" + domain);
  ASSERT_GT(m_pid, 0) << Log();
  const std::string window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
  ASSERT_TRUE(m_report.WaitState("Online", shown, 30000)) << Log() << m_report.Since(shown);
  // Signed in by the program the test started: no restart (a new program
  // would have waited for the old one to end).
  EXPECT_FALSE(ProcessEnded(first.Pid()));
  EXPECT_EQ(MainWindowPid(m_session), first.Pid());
  Shot("online");

  // "carol" alone is carol at the account's domain; she rings until she
  // answers, and the page says so.
  const std::string page = "sip:carol@" + domain;
  {
    LoopbackCapture capture(m_peersDir.Path(), "udp");
    ASSERT_TRUE(capture.Capturing());
    ASSERT_TRUE(TypeOnDialPad(m_session, m_report, window, "carol")) << m_report.Since(shown);
    m_session.Keys(window, "Return");
    ASSERT_FALSE(m_session.WaitWindow(page).empty()) << m_session.VisibleWindows() << Log();
    BaresipControl& control = carol.Control();
    ASSERT_TRUE(control.WaitFor("CALL_INCOMING", 1)) << control.Heard() << Log();
    EXPECT_TRUE(PageSays(page, "Ringing")) << Log();
    Shot("ringing");
    control.Send("accept");
    ASSERT_TRUE(control.WaitFor("CALL_ESTABLISHED", 1)) << control.Heard();
    EXPECT_TRUE(WaitUntil([&] { return m_report.Last("call").text == "End"; }));

    // Hold from the call's entry on the page: the re-INVITE says sendonly.
    const std::string pageWindow = m_session.WaitWindow(page);
    EXPECT_TRUE(ClickLiveButton(m_session, m_report, pageWindow, page, "Hold",
                                [&] { return PageSays(page, "Call on local hold"); }))
        << m_report.Since(0) << Log();
    Shot("held");
    // Keys ride on the voice's RTP clock: they wait for the resume's offer
    // at carol and the voice running again.
    ASSERT_TRUE(ClickLiveButton(m_session, m_report, pageWindow, page, "Hold", [&] {
      return control.WaitFor("\"param\":\"offer\"", 3);
    })) << control.Heard();
    const auto held = [](const PageSeen& p) {
      return p.text.find("Call on local hold") != std::string::npos;
    };
    EXPECT_FALSE(held(WaitPage(m_report, page, [&](const PageSeen& p) { return !held(p); })));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));

    // Keys on the dial pad during the call are tones, not address text;
    // pressed as fast as the clicks come, each still lasts on the wire.
    for (const char* key : {"pushButton_dialpad1", "pushButton_dialpad5", "pushButton_dialpadHash"})
      ASSERT_TRUE(Press(m_session, m_report, window, key)) << key;
    EXPECT_TRUE(control.WaitFor("CALL_DTMF_END", 3)) << control.Heard();
    EXPECT_EQ(KeysHeard(control.Heard()), "15#");
    EXPECT_EQ(Shown("lineEdit_dialpad"), "carol");
    EXPECT_TRUE(PageSays(page, "Keys: 15#")) << Log();

    ASSERT_TRUE(Press(m_session, m_report, window, "pushButton_dialpadEnd"));
    EXPECT_TRUE(control.WaitFor("CALL_CLOSED", 1)) << control.Heard();
    EXPECT_TRUE(WaitUntil([&] { return m_report.Last("call").text == "Call"; }));
    const std::vector<std::string> wire = capture.Fields(
        "sip.Method == \"INVITE\" || sip.Method == \"BYE\" || rtpevent",
        {"ip.src", "ip.dst", "sip.Method", "sdp.media_attr", "rtpevent.event_id",
         "rtpevent.end_of_event", "rtpevent.duration"},
        {"--enable-heuristic", "rtp_udp"});
    EXPECT_EQ(KeyEventsSent(wire),
              (std::map<int, KeyEvents>{{1, {true, 3}}, {5, {true, 3}}, {11, {true, 3}}}))
        << ::testing::PrintToString(wire);
    bool sendonly = false, byeToCarol = false;
    // The capture sees kamailio's side of the link: what it relays to carol.
    const std::string toCarol = std::string("\t") + kBaresipAddress + "\t";
    for (const std::string& line : wire) {
      sendonly = sendonly || (line.find(toCarol + "INVITE") != std::string::npos &&
                              line.find("sendonly") != std::string::npos);
      byeToCarol = byeToCarol || line.find(toCarol + "BYE") != std::string::npos;
    }
    EXPECT_TRUE(sendonly) << ::testing::PrintToString(wire);
    EXPECT_TRUE(byeToCarol) << ::testing::PrintToString(wire);
  }

  // bob calls: the question comes up, Accept, and the call's RTP goes
  // both ways; his second call meanwhile is refused as busy.
  LoopbackCapture capture(m_peersDir.Path(), "udp");
  ASSERT_TRUE(capture.Capturing());
  BobCalls talk(m_peersDir.Path());
  const std::string question = m_session.WaitWindow("Incoming call", 30000);
  ASSERT_FALSE(question.empty()) << talk.Messages() << Log();
  Shot("incoming");
  ASSERT_TRUE(Press(m_session, m_report, question, "acceptpushButton"));
  ASSERT_TRUE(WaitUntil([&] { return m_report.Last("call").text == "End"; })) << Log();
  BobCalls second(m_peersDir.Path());
  ASSERT_TRUE(second.Ended(40000));
  EXPECT_EQ(second.Exit(), 0) << second.Messages();
  EXPECT_NE(second.Messages().find("SIP/2.0 486"), std::string::npos) << second.Messages();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // bob talks
  Shot("talking");
  ASSERT_TRUE(Press(m_session, m_report, window, "pushButton_dialpadEnd"));
  ASSERT_TRUE(talk.Ended(30000));
  EXPECT_EQ(talk.Exit(), 0) << talk.Messages() << Log();
  size_t sent = 0, received = 0;
  for (const std::string& line :
       capture.Fields("rtp", {"ip.src", "ip.dst"}, {"--enable-heuristic", "rtp_udp"})) {
    if (line == std::string(kLineAddress) + "\t" + kRegistrarAddress) ++sent;
    if (line == std::string(kRegistrarAddress) + "\t" + kLineAddress) ++received;
  }
  EXPECT_GT(sent, 25u);  // half a second of 20 ms packets, at least
  EXPECT_GT(received, 25u);

  m_session.Keys(window, "ctrl+q");
  EXPECT_EQ(first.WaitExit(ProgramRun::kQuitMs), 0) << Log();
  m_pid = 0;
  const std::vector<StoredCall> calls = StoredCalls(m_session.DataFolder());
  ASSERT_EQ(calls.size(), 3u) << Log();
  EXPECT_EQ(calls[0].number, page);
  EXPECT_EQ(calls[0].state, 6);
  EXPECT_EQ(calls[1].state, 6);   // bob's, answered
  EXPECT_EQ(calls[2].state, 10);  // bob's second, refused as busy
}

// The settings' Services page turned to with Ctrl+Tab, and the IM switch
// turned over with the space bar; false when a step failed.
bool TurnImInTheSettings(const DesktopSession& session, const WidgetReport& report,
                         const std::string& settings) {
  const size_t turned = report.Lines().size();
  session.Keys(settings, "ctrl+Tab");
  session.Keys(settings, "ctrl+Tab");
  if (!report.WaitReported("tab", "qt_tabwidget_tabbar", "2", turned) ||
      report.TabTo(settings, "checkBox_IM").name != "checkBox_IM")
    return false;
  session.Keys(settings, "space");
  return true;
}

// carol as baresip on her link, registered through the registrar under
// her address at its domain, as a user of that provider is: her lines
// come from that address, the one the new user files her under (an
// address book holds no port). Her "message" command writes to alice.
class CarolAtTheProvider {
 public:
  explicit CarolAtTheProvider(const std::string& alice) {
    const std::string link = std::string(kBaresipAddress) + "/24";
    BaresipSetup setup = BaresipThroughProxy(m_dir.Path(), kRegistrarAddress);
    setup.contact = alice;
    m_usPort = setup.usSipPort;
    if (!Ip({"addr", "add", link.c_str(), "dev", "oskl0"}) || setup.source.empty()) {
      m_refusal = "no link or no sound for carol";
      return;
    }
    m_peer = std::make_unique<BaresipPeer>(m_dir.Path(), setup);
    std::ofstream(m_dir.Path() + "/accounts")
        << "<" << Address() << ">;answermode=auto;regint=60;outbound=\"" << setup.outbound << "\"\n";
    m_run = m_peer->Start("", 100);
    m_control = std::make_unique<BaresipControl>(setup.usControlPort);
    if (!m_control->Connected())
      m_refusal = "no control line: " + m_peer->Log();
    else if (!WaitUntil([&] { return m_peer->Log().find("[1 binding]") != std::string::npos; },
                        std::chrono::seconds(15)))
      m_refusal = "not bound: " + m_peer->Log();
  }
  static std::string Address() { return std::string("sip:carol@") + kRegistrarAddress; }
  const std::string& Refusal() const { return m_refusal; }
  BaresipControl& Control() { return *m_control; }
  std::string Log() const { return m_peer->Log(); }
  uint16_t Port() const { return m_usPort; }

 private:
  TempDir m_dir;
  std::string m_refusal;
  uint16_t m_usPort = 0;
  std::unique_ptr<BaresipPeer> m_peer;
  std::unique_ptr<PeerProcess> m_run;
  std::unique_ptr<BaresipControl> m_control;
};

// Whether a MESSAGE carrying text reached port and was taken there with a
// 200 (the request and its answer matched by Call-ID).
bool TakenAt(LoopbackCapture& capture, uint16_t port, const std::string& text) {
  const std::string p = std::to_string(port);
  const std::vector<std::string> exchange = capture.Fields(
      "sip.CSeq.method == \"MESSAGE\" && ((udp.dstport == " + p + " && frame contains \"" + text +
          "\") || (udp.srcport == " + p + " && sip.Status-Code == 200))",
      {"sip.Call-ID", "sip.Status-Code"});
  std::map<std::string, std::string> seen;  // Call-ID: the status codes, "" for the request
  for (const std::string& line : exchange)
    seen[line.substr(0, line.find('\t'))] += "[" + line.substr(line.find('\t') + 1) + "]";
  for (const auto& [callId, codes] : seen)
    if (codes.find("[]") != std::string::npos && codes.find("[200]") != std::string::npos)
      return true;
  return false;
}

// Whether each sign-in offered chat ("+g.oma.sip-im" in the Contact of its
// REGISTER), one word per run of sign-ins alike: "chat" or "none". A
// sign-out (Expires: 0) is no sign-in.
std::string ChatOfferedBySignIns(LoopbackCapture& capture) {
  std::string runs, last;
  for (const std::string& contact :
       capture.Fields("sip.Method == \"REGISTER\" && sip.Expires > 0", {"sip.Contact"})) {
    const std::string offered =
        contact.find("+g.oma.sip-im") != std::string::npos ? "chat" : "none";
    if (offered != last) runs += (runs.empty() ? "" : " ") + offered;
    last = offered;
  }
  return runs;
}

// A fresh installation has IM on. The user turns it off in the settings:
// the line signs in again without offering chat, and a line to carol is
// marked not sent with the settings' switch to turn and kept as failed.
// IM turned on again, the next sign-in offers chat again, Return sends the
// line kept in the input through kamailio to carol (baresip), and carol's
// line to alice arrives.
TEST_F(NewUserCalls, TheWizardsSipAccountChatsWithBaresipFromAnAddedContact) {
  if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
  const std::string alice = std::string("sip:alice@") + kRegistrarAddress;
  CarolAtTheProvider carol(alice);
  ASSERT_EQ(carol.Refusal(), "");
  LoopbackCapture capture(m_peersDir.Path(), "udp");
  ASSERT_TRUE(capture.Capturing());

  ProgramRun first(m_session.Home("ostrel.log"));
  ASSERT_FALSE(m_session.WaitWindow("Ostrel", ProgramRun::kStartMs).empty()) << Log();
  const size_t shown = m_report.Lines().size();
  m_pid = TypeSipAccount(m_session, m_report, first, alice.substr(4));
  ASSERT_GT(m_pid, 0) << Log();
  const std::string window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
  ASSERT_TRUE(m_report.WaitState("Online", shown, 30000)) << Log() << m_report.Since(shown);
  const auto turnIm = [&] {
    const size_t saved =
        SaveSettings(m_session, m_report, window, [&](const std::string& settings) {
          return TurnImInTheSettings(m_session, m_report, settings);
        });
    return saved > 0 && m_report.WaitState("Online", saved, 30000);
  };
  ASSERT_TRUE(turnIm()) << Log() << m_report.Since(shown);

  const ContactSteps steps(m_session, m_report);
  ASSERT_TRUE(m_session.WindowGone(steps.Add(window, "Carol", carol.Address().substr(4))))
      << m_session.VisibleWindows() << m_report.Since(shown);
  ASSERT_TRUE(WaitUntil([&] { return m_report.Last("contacts").text == "Carol"; }))
      << m_report.Last("contacts").text;
  const std::string title = "Carol (" + carol.Address() + ")";
  const std::string page = steps.OpenByDoubleClick(window, 0, title);
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows();

  const std::string line = "Hallo Carol, sch\xC3\xB6n";
  TypeOnPage(m_session, m_report, page, line);
  const std::string refusal = "Not sent: Chat is switched off: turn IM on in the settings";
  EXPECT_NE(WaitPage(m_report, title,
                     [&](const PageSeen& p) { return p.text.find(refusal) != std::string::npos; })
                .text.find(refusal),
            std::string::npos);
  Shot("chat_off");

  ASSERT_TRUE(turnIm()) << Log();
  m_session.Keys(page, "Return");
  ASSERT_TRUE(WaitUntil([&] {
    return Shell(m_session.DataFolder() + "/data.db",
                 "SELECT COUNT(*) FROM CHAT_HISTORY WHERE Direction = 1 AND Chat_iState != 2;") ==
           "1\n";
  }));
  ASSERT_TRUE(carol.Control().Send("message", "Hallo von Carol"));
  EXPECT_NE(WaitPage(m_report, title, [](const PageSeen& p) {
              return p.text.find("Hallo von Carol") != std::string::npos;
            }).text.find("Hallo von Carol"),
            std::string::npos)
      << m_session.VisibleWindows() << carol.Log() << Log();
  Shot("chat");
  EXPECT_TRUE(TakenAt(capture, carol.Port(), line)) << ::testing::PrintToString(
      capture.Fields("sip", {"ip.src", "ip.dst", "sip.Request-Line", "sip.Status-Code"}));
  EXPECT_EQ(ChatOfferedBySignIns(capture), "chat none chat");
  EXPECT_EQ(Shell(m_session.DataFolder() + "/data.db",
                  "SELECT Message, Direction, Chat_iState FROM CHAT_HISTORY ORDER BY _id;"),
            line + "|1|2\n" + line + "|1|1\nHallo von Carol|0|3\n");
  EXPECT_EQ(m_session.VisibleWindows().find(":" + std::to_string(carol.Port())), std::string::npos)
      << m_session.VisibleWindows();
  m_session.Keys(window, "ctrl+q");
  EXPECT_EQ(first.WaitExit(ProgramRun::kQuitMs), 0) << Log();
  m_pid = 0;
}

// Another softphone holds the SIP port and the twenty after it: the sign-in
// of the account just typed ends in a dialog that names the port, and the
// line says why, not just "Offline".
TEST_F(NewUserCalls, ASipPortInUseIsNamedInTheDialog) {
  TakenPorts taken(5060, 5080);
  ASSERT_TRUE(taken.Held());
  ProgramRun first(m_session.Home("ostrel.log"));
  ASSERT_FALSE(m_session.WaitWindow("Ostrel", ProgramRun::kStartMs).empty()) << Log();
  const size_t shown = m_report.Lines().size();
  m_pid = TypeSipAccount(m_session, m_report, first, std::string("alice@") + kRegistrarAddress);
  ASSERT_GT(m_pid, 0) << Log();
  ASSERT_TRUE(m_report.WaitState("SIP port in use", shown, 30000)) << Log() << m_report.Since(shown);
  const std::string box = m_session.WaitWindow("Connection Error");
  ASSERT_FALSE(box.empty()) << m_session.VisibleWindows();
  bool named = false;
  for (const ReportLine& line : m_report.Lines())
    named = named || (line.what == "box" &&
                      line.text.rfind("Connection Error|Port 5060 is in use", 0) == 0);
  EXPECT_TRUE(named) << m_report.Since(shown);
  Shot("port_in_use");
  m_session.Keys(box, "Return");
  EXPECT_TRUE(m_session.WindowGone(box)) << m_session.VisibleWindows();
  m_session.Keys(m_session.WaitWindow("Ostrel"), "ctrl+q");
  EXPECT_EQ(first.WaitExit(ProgramRun::kQuitMs), 0)
      << m_session.VisibleWindows() << m_report.Since(shown);
  m_pid = 0;
}

}  // namespace
