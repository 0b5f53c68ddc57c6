// The codecs dialog in the real program signed in through the wizard, and
// what the next call offers: Options → Codecs… opened with its keys, PCMA
// moved up to the top, SILK added and moved up under it, AMR-NB removed,
// all with the keyboard, and OK. The program signs out and in again by
// itself (no restart, no question), and its next call to carol (baresip)
// offers the codecs in that order in the INVITE kamailio relays to her; the
// dialog opened again starts from the order saved. Screenshots are kept.
#include <gtest/gtest.h>

#include <thread>

#include "wizard_line.h"

namespace {

constexpr const char* kPcmu = "PCMU (G.711 \xC2\xB5-law)";
constexpr const char* kPcma = "PCMA (G.711 A-law)";

class CodecsProgram : public WizardLineTest {
 protected:
  // Options (Alt+P), then Codecs… (C), as a person opens it without the
  // mouse; tried again should the key reach the menu before it opened.
  std::string OpenCodecs(const std::string& window) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
      m_session.Keys(window, "alt+p");
      std::this_thread::sleep_for(std::chrono::milliseconds(300 * attempt));
      Capture("xdotool key c");
      const std::string dialog = m_session.WaitWindow("Codecs", 5000);
      if (!dialog.empty()) return dialog;
      m_session.Keys(window, "Escape");
    }
    return "";
  }
  // Whether the used list is painted showing these entries, "|" between
  // them, after the first `after` report lines.
  bool UsedShows(const std::string& entries, size_t after) const {
    return m_report.WaitReported("list", "listWidget_used", "Codecs|" + entries, after);
  }
  // Keys in the list of that name, then the button pressed.
  bool PickAndPress(const std::string& dialog, const std::string& list, const std::string& keys,
                    const std::string& button) {
    if (m_report.TabTo(dialog, list).name != list) return false;
    if (!keys.empty()) m_session.Keys(dialog, keys);
    return Press(m_session, m_report, dialog, button);
  }
};

TEST_F(CodecsProgram, TheOrderSetInTheDialogIsTheNextCallsOffer) {
  if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
  BaresipCarol carol(kRegistrarAddress);
  ASSERT_EQ(carol.Refusal(), "");
  const std::string window = StartSignedIn();
  ASSERT_FALSE(window.empty()) << LogText() << m_report.Since(0);

  const size_t opened = m_report.Lines().size();
  std::string dialog = OpenCodecs(window);
  ASSERT_FALSE(dialog.empty()) << m_session.VisibleWindows();
  // The program's factory list, under the names people read; every
  // codec the core runs is offered.
  ASSERT_TRUE(UsedShows(std::string("AMR-NB|") + kPcmu + "|" + kPcma, opened)) << m_report.Since(opened);
  EXPECT_TRUE(m_report.WaitReported("list", "listWidget_available",
                                    "Codecs|AMR-WB|G.722|GSM|iLBC|SILK|Speex", opened))
      << m_report.Since(opened);

  size_t step = m_report.Lines().size();
  ASSERT_TRUE(PickAndPress(dialog, "listWidget_used", "End", "pushButton_up"));
  ASSERT_TRUE(Press(m_session, m_report, dialog, "pushButton_up"));
  ASSERT_TRUE(UsedShows(std::string(kPcma) + "|AMR-NB|" + kPcmu, step)) << m_report.Since(step);
  step = m_report.Lines().size();
  ASSERT_TRUE(PickAndPress(dialog, "listWidget_available", "Home Down Down Down Down", "pushButton_add"));
  ASSERT_TRUE(UsedShows(std::string(kPcma) + "|AMR-NB|" + kPcmu + "|SILK", step)) << m_report.Since(step);
  ASSERT_TRUE(PickAndPress(dialog, "listWidget_used", "", "pushButton_up"));
  ASSERT_TRUE(Press(m_session, m_report, dialog, "pushButton_up"));
  ASSERT_TRUE(UsedShows(std::string(kPcma) + "|SILK|AMR-NB|" + kPcmu, step)) << m_report.Since(step);
  step = m_report.Lines().size();
  ASSERT_TRUE(PickAndPress(dialog, "listWidget_used", "Home Down Down", "pushButton_remove"));
  const std::string ordered = std::string(kPcma) + "|SILK|" + kPcmu;
  ASSERT_TRUE(UsedShows(ordered, step)) << m_report.Since(step);
  Shot("codecs_ordered");

  // OK: no question, no restart; the same program signs out and in.
  const size_t saved = m_report.Lines().size();
  ASSERT_TRUE(Press(m_session, m_report, dialog, "pushButton_ok"));
  ASSERT_TRUE(m_session.WindowGone(dialog)) << m_session.VisibleWindows();
  ASSERT_TRUE(m_report.WaitState("Signing out", saved)) << m_report.Since(saved);
  ASSERT_TRUE(m_report.WaitState("Online", saved, 30000)) << m_report.Since(saved) << LogText();
  EXPECT_EQ(MainWindowPid(m_session), m_run->Pid());

  // The next call's offer, as carol is handed it.
  LoopbackCapture capture(m_peersDir.Path(), "udp");
  ASSERT_TRUE(capture.Capturing());
  ASSERT_TRUE(TypeOnDialPad(m_session, m_report, window, "carol"));
  m_session.Keys(window, "Return");
  BaresipControl& control = carol.Control();
  ASSERT_TRUE(control.WaitFor("CALL_ESTABLISHED", 1)) << control.Heard() << LogText();
  ASSERT_TRUE(Press(m_session, m_report, window, "pushButton_dialpadEnd"));
  EXPECT_TRUE(control.WaitFor("CALL_CLOSED", 1)) << control.Heard();
  const std::string toCarol = std::string(kBaresipAddress) + "\t";
  std::vector<std::string> offers;
  for (const std::string& line :
       capture.Fields("sip.Method == \"INVITE\" && sdp", {"ip.dst", "sdp.mime.type"}))
    if (line.rfind(toCarol, 0) == 0) offers.push_back(line.substr(toCarol.size()));
  ASSERT_FALSE(offers.empty());
  EXPECT_EQ(offers.front(), "PCMA,SILK,SILK,PCMU,telephone-event");

  // Opened again, the dialog starts from what was saved (the report
  // tells a list only when it changes: PCMA moved down shows it).
  const size_t again = m_report.Lines().size();
  dialog = OpenCodecs(window);
  ASSERT_FALSE(dialog.empty()) << m_session.VisibleWindows();
  ASSERT_TRUE(PickAndPress(dialog, "listWidget_used", "Home", "pushButton_down"));
  EXPECT_TRUE(UsedShows(std::string("SILK|") + kPcma + "|" + kPcmu, again)) << m_report.Since(again);
  m_session.Keys(dialog, "Escape");
  EXPECT_TRUE(m_session.WindowGone(dialog));
  EXPECT_EQ(Quit(window), 0) << LogText();
}

}  // namespace
