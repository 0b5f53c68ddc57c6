// What the real program tells a new user, and for how long, on a machine
// without a sound card: the account typed into the wizard with a wrong
// password ends in the failure box, and the box goes once the password
// typed in the settings brings the line Online; a call the far end refuses
// (kamailio answers "busy" 486) is told once, by its entry on the callee's
// page and the dial pad's line, with no message box, and the page opens
// beside the main window, not over the dial pad; the next call (carol,
// baresip) clears that line and says, there and on its entry, that it
// carries silence, the pad until it ends; carol calling back is named once
// by her address. The terminal holds one line about the sound and none of the
// sound libraries' complaints. Screenshots are kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "account_typing.h"
#include "call_steps.h"
#include "chat_steps.h"
#include "kamailio_reginfo.h"
#include "look_checks.h"
#include "program_line.h"

namespace {

// Whether the machine has a sound card for the program to open.
bool HasSoundCard() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", error))
    if (entry.path().filename().string().rfind("pcm", 0) == 0) return true;
  return false;
}

class CallFeedbackTest : public ProgramLineTest {
 protected:
  // kamailio refuses calls to "busy" as a busy phone does.
  std::string OtherRequests() const override {
    return RelayCallsRefusing("busy", 486, "Busy Here");
  }
  std::string Terminal() const { return Slurp(m_session.Home("ostrel.log")); }
  void Shot(const std::string& name) const {
    Capture("mkdir -p screens");
    EXPECT_TRUE(m_session.Screenshot("screens/call_feedback_" + name + ".png")) << name;
  }
  // What the named label of the window titled window showed last, after
  // the first `after` report lines ("" when it was not painted since).
  std::string Shown(const std::string& window, const std::string& label, size_t after) const {
    std::string text;
    for (const LookLine& look : LookLines(m_report, after))
      if (look.window == window && look.widget == label) text = look.text;
    return text;
  }
  // The same once it holds text, waiting up to 20 s.
  std::string Shows(const std::string& window, const std::string& label, size_t after,
                    const std::string& text) const {
    std::string shown;
    WaitReport([&] { return (shown = Shown(window, label, after)) == text; },
               std::chrono::seconds(20));
    return shown;
  }
  // Whether a message box or dialog titled title came up after `after`.
  bool BoxCame(const std::string& title, size_t after) const {
    const std::vector<ReportLine> lines = m_report.Lines();
    for (size_t i = after; i < lines.size(); ++i)
      if ((lines[i].what == "box" || lines[i].what == "dialog") &&
          lines[i].text.rfind(title + "|", 0) == 0)
        return true;
    return false;
  }
};

TEST_F(CallFeedbackTest, EachThingIsToldOnceWhereItHappensAndGoesWhenItIsOver) {
  if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
  BaresipCarol carol(kRegistrarAddress);
  ASSERT_EQ(carol.Refusal(), "");
  const bool soundless = !HasSoundCard();
  const std::string domain = kRegistrarAddress;

  // A wrong password: the sign-in ends in the box. Typed right in the
  // settings, the line is Online and the box is gone.
  ProgramRun run(m_session.Home("ostrel.log"));
  ASSERT_FALSE(m_session.WaitWindow("Ostrel", ProgramRun::kStartMs).empty()) << Terminal();
  size_t shown = m_report.Lines().size();
  ASSERT_GT(TypeSipAccount(m_session, m_report, run, "alice@" + domain, {}, "wrong-Zq4"), 0)
      << Terminal();
  const std::string window = m_session.WaitWindow("Ostrel");
  const std::string box = m_session.WaitWindow("Connection Error", 30000);
  ASSERT_FALSE(box.empty()) << m_report.Since(shown) << Terminal();
  EXPECT_TRUE(m_report.WaitState("Password refused", shown, 30000)) << m_report.Since(shown);
  Shot("refused");
  shown = SaveSettings(m_session, m_report, window, [&](const std::string& settings) {
    return TypeInto(m_session, m_report, settings, "lineEdit_SipPassword", kPassword);
  });
  ASSERT_GT(shown, 0u) << m_session.VisibleWindows();
  ASSERT_TRUE(m_report.WaitState("Online", shown, 30000)) << m_report.Since(shown) << Terminal();
  EXPECT_TRUE(m_session.WindowGone(box)) << m_session.VisibleWindows();
  Shot("online");

  // busy: the page opens beside the window; the entry and the pad's line
  // say it, nothing else does.
  // What the pad's line says moves none of the pad's parts.
  shown = m_report.Lines().size();
  ASSERT_TRUE(TypeOnDialPad(m_session, m_report, window, "busy@" + domain));
  const std::string pad = PaintedPlaces(m_report, "Ostrel", DialPadParts());
  m_session.Keys(window, "Return");
  EXPECT_EQ(Shows("Ostrel", "label_dialpad_error", shown, "Busy (486)"), "Busy (486)")
      << m_report.Since(shown);
  EXPECT_EQ(PlacesOf(m_report, "Ostrel", DialPadParts()), pad);
  const std::string busyTitle = "sip:busy@" + domain;
  const PageSeen entry = WaitPage(m_report, busyTitle, [](const PageSeen& page) {
    return page.text.find("Failed: Busy (486)") != std::string::npos;
  });
  EXPECT_NE(entry.text.find("Failed: Busy (486)"), std::string::npos) << entry.text;
  EXPECT_EQ(Occurrences(entry.text, "Busy (486)"), 1u) << entry.text << m_report.Since(shown);
  EXPECT_FALSE(BoxCame("Call failed", shown)) << m_report.Since(shown);
  EXPECT_EQ(Shown(busyTitle, "label_callProblem", shown), "") << m_report.Since(shown);
  const ReportLine main = WindowPlace(window), page = WindowPlace(m_session.WaitWindow(busyTitle));
  EXPECT_TRUE(page.x + page.width <= main.x || page.x >= main.x + main.width)
      << "page at " << page.x << " width " << page.width << ", window at " << main.x << " width "
      << main.width;
  Shot("busy");

  // carol answers: the pad's line no longer says Busy; without a sound
  // card it says the call carries silence, as her page does, until the end.
  shown = m_report.Lines().size();
  ASSERT_TRUE(TypeInto(m_session, m_report, window, "lineEdit_dialpad", "carol"));
  ASSERT_TRUE(m_report.WaitReported("text", "lineEdit_dialpad", "carol", shown));
  m_session.Keys(window, "Return");
  const std::string carolsTitle = "sip:carol@" + domain;
  ASSERT_FALSE(m_session.WaitWindow(carolsTitle).empty()) << m_session.VisibleWindows();
  BaresipControl& control = carol.Control();
  ASSERT_TRUE(control.WaitFor("CALL_ESTABLISHED", 1)) << control.Heard() << Terminal();
  ASSERT_TRUE(WaitUntil([&] { return m_report.Last("call").text == "End"; }));
  const std::string padSilence = "No sound card.";
  const std::string pageSilence = "No sound card: this call carries silence both ways.";
  if (soundless) {
    EXPECT_EQ(Shows("Ostrel", "label_dialpad_error", shown, padSilence), padSilence)
        << m_report.Since(shown) << Terminal();
    const PageSeen said = WaitPage(m_report, carolsTitle, [&](const PageSeen& page) {
      return page.text.find(pageSilence) != std::string::npos;
    });
    EXPECT_EQ(Occurrences(said.text, pageSilence), 1u) << said.text;
    EXPECT_EQ(Shown(carolsTitle, "label_callProblem", shown), "") << m_report.Since(shown);
    EXPECT_EQ(PlacesOf(m_report, "Ostrel", DialPadParts()), pad);
  }
  EXPECT_NE(Shown("Ostrel", "label_dialpad_error", shown), "Busy (486)");
  Capture("xdotool windowraise " + window);
  Shot("silent_call");
  const size_t ending = m_report.Lines().size();
  ASSERT_TRUE(Press(m_session, m_report, window, "pushButton_dialpadEnd"));
  EXPECT_TRUE(control.WaitFor("CALL_CLOSED", 1)) << control.Heard();
  EXPECT_TRUE(WaitUntil([&] { return m_report.Last("call").text == "Call"; }));
  EXPECT_EQ(Shown("Ostrel", "label_dialpad_error", ending), "") << m_report.Since(ending);

  // carol calls back: the question names her once, by her address.
  shown = m_report.Lines().size();
  ASSERT_TRUE(control.Send("dial", "sip:alice@" + domain));
  const std::string question = m_session.WaitWindow("Incoming call", 30000);
  ASSERT_FALSE(question.empty()) << control.Heard() << Terminal();
  EXPECT_EQ(m_report.Dialog("Incoming call"), "Incoming call|" + carol.Uri())
      << m_report.Since(shown);
  EXPECT_EQ(Shows("Incoming call", "remoteUserName", shown, carol.Uri()), carol.Uri());
  Shot("called_back");
  ASSERT_TRUE(Press(m_session, m_report, question, "rejectPushButton"));
  EXPECT_TRUE(control.WaitFor("CALL_CLOSED", 2)) << control.Heard();

  m_session.Keys(window, "ctrl+q");
  EXPECT_EQ(run.WaitExit(ProgramRun::kQuitMs), 0) << Terminal();
  // What the terminal heard of the sound: the fall back once, for both
  // calls' devices, and nothing of the libraries underneath.
  const std::string terminal = Terminal();
  EXPECT_EQ(Occurrences(terminal, "pa_context_connect"), 0u) << terminal;
  if (soundless) {
    EXPECT_EQ(Occurrences(terminal, "Sound: no sound device opens"), 1u) << terminal;
    EXPECT_EQ(Occurrences(terminal, "ALSA lib"), 0u) << terminal;
    EXPECT_EQ(Occurrences(terminal, "jack server"), 0u) << terminal;
  }
}

}  // namespace
