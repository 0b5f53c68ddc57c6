// Every window and dialog of the real program as a person opens them, on
// screens of 1366×768 and 1920×1080: each one's screenshot kept in
// "screens" beside the test's results, and what it showed checked through
// the widget report (look_checks.h): finished words and the program's own
// drawings.
#include <gtest/gtest.h>

#include <memory>

#include "contact_steps.h"
#include "desktop_session.h"
#include "look_checks.h"
#include "program_run.h"
#include "widget_report.h"

namespace {

class LookTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_TRUE(m_session.Ready()); }

  // The window titled title as "screens/look_<size>_<name>.png", once the
  // report says widget is being painted in it and its pixels, more than one
  // colour, stay the same over 100 ms (the report comes before the paint
  // reaches the window; a window that a closed one uncovered may still be
  // painting; a field's caret blinks every half second). The window's own
  // pixels: Xvfb's screen shows a message box of the program black where
  // the box holds its text and buttons.
  void Shot(const std::string& name, const std::string& title, const std::string& widget) {
    EXPECT_TRUE(Painted(title, widget)) << name << ": " << widget << " never painted\n"
                                        << m_report.Since(0);
    const std::string window = m_session.Home("window.xwd");
    const std::string dump = "xwd -silent -display " + m_session.Display() + " -id " +
                             m_session.WaitWindow(title) + " > " + window + " && md5sum < " +
                             window + " && convert xwd:" + window + " -format %k info:";
    // Its checksum, then its number of colours.
    const auto blank = [](const std::string& seen) {
      const std::string colours = Trimmed(seen);
      return colours.size() >= 2 && colours.compare(colours.size() - 2, 2, "\n1") == 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string before, now = Capture(dump);
    while ((now != before || blank(now)) && std::chrono::steady_clock::now() < deadline) {
      before = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      now = Capture(dump);
    }
    Capture("mkdir -p screens && convert xwd:" + window +
            " -define png:compression-level=1 png:screens/look_" + GetParam() + "_" + name + ".png");
  }
  // Whether the main window's widget came to show text (a part of it).
  bool Shows(const std::string& widget, const std::string& text) const {
    return WaitReport(
        [&] {
          for (const LookLine& line : LookLines(m_report))
            if (line.window == "Ostrel" && line.widget == widget &&
                line.text.find(text) != std::string::npos)
              return true;
          return false;
        },
        std::chrono::seconds(20));
  }
  bool Painted(const std::string& title, const std::string& widget) const {
    return WaitReport(
        [&] {
          for (const LookLine& line : LookLines(m_report))
            if (line.window == title && line.widget == widget) return true;
          return false;
        },
        std::chrono::seconds(20));
  }
  // Clicks the tab of the main window at index where the report placed it,
  // once the report has it: a click at a tab not reported yet would land on
  // the menu bar's corner and open a menu instead.
  void ClickTab(int index) {
    const std::string widget = "qt_tabwidget_tabbar#" + std::to_string(index);
    LookLine tab;
    const bool bReported = WaitReport(
        [&] {
          for (const LookLine& line : LookLines(m_report))
            if (line.window == "Ostrel" && line.widget == widget) tab = line;
          return tab.width > 0;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(bReported) << widget << " never reported\n" << m_report.Since(0);
    m_session.ClickAt(m_window, tab.x + tab.width / 2, tab.y + tab.height / 2);
  }
  // Opens a menu of the main window's bar where it sits, then an entry with keys.
  void FromMenu(int x, const std::string& keys) {
    m_session.ClickAt(m_window, x, 10);
    Capture("xdotool sleep 0.3 key " + keys);
  }
  // The dialog titled title, shot once widget is painted, then closed with
  // Escape. A loaded machine under the sanitizers took more than 20 s to
  // bring up the first start's wizard.
  void ShotDialog(const std::string& name, const std::string& title, const std::string& widget) {
    const std::string dialog = m_session.WaitWindow(title, ProgramRun::kStartMs);
    ASSERT_FALSE(dialog.empty()) << title << "\n" << m_session.VisibleWindows();
    Shot(name, title, widget);
    m_session.Keys(dialog, "Escape");
    EXPECT_TRUE(m_session.WindowGone(dialog)) << title;
  }

  DesktopSession m_session{false, GetParam()};
  WidgetReport m_report{m_session};
  ContactSteps m_steps{m_session, m_report};
  std::string m_window;
};

TEST_P(LookTest, EveryWindowAndDialogShowsFinishedWordsAndTheProgramsDrawings) {
  ProgramRun run(m_session.Home("ostrel.log"));
  m_window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
  ASSERT_FALSE(m_window.empty()) << Slurp(m_session.Home("ostrel.log"));
  // The first start as it sits on the screen: the wizard over the window.
  ASSERT_TRUE(Painted("Basic Account Wizard", "comboBox_servers"));
  Capture("mkdir -p screens");
  EXPECT_TRUE(m_session.Screenshot("screens/look_" + std::string(GetParam()) + "_first_start.png"));
  ShotDialog("wizard", "Basic Account Wizard", "comboBox_servers");

  Shot("contacts", "Ostrel", "pushButton_addContact");
  ClickTab(2);
  Shot("dialpad", "Ostrel", "pushButton_dialpad1");
  ClickTab(1);
  Shot("history", "Ostrel", "radioButton_today");
  ClickTab(0);

  m_session.Keys(m_window, "ctrl+n");
  ShotDialog("new_contact", "New Contact", "idLineEdit");
  ASSERT_TRUE(m_session.WindowGone(m_steps.Add(m_window, "Alice", "alice@example.net")));
  const std::string page = m_steps.OpenByDoubleClick(m_window, 0, "Alice (sip:alice@example.net)");
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows();
  Shot("page", "Alice (sip:alice@example.net)", "fileShareButton");
  m_session.AskToClose(page);
  ASSERT_TRUE(m_session.WindowGone(page));

  m_steps.ClickRow(m_window, 0);
  m_session.Keys(m_window, "ctrl+d");
  ShotDialog("delete_question", "Delete Contact", "qt_msgbox_label");
  m_session.Keys(m_window, "ctrl+a");
  ShotDialog("settings", "Advanced Account Wizard", "lineEdit_SipUri");
  // A fresh home has no password to keep: its field promises none.
  LookLine password;
  EXPECT_TRUE(WaitReport(
      [&] {
        for (const LookLine& line : LookLines(m_report))
          if (line.window == "Advanced Account Wizard" && line.widget == "lineEdit_SipPassword")
            password = line;
        return !password.widget.empty();
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(password.text, "");
  FromMenu(160, "Down Down Down Return");  // Options, Codecs ...
  ShotDialog("codecs", "Codecs", "pushButton_add");
  FromMenu(214, "Down Return");  // Help, About
  ShotDialog("about", "About Ostrel", "label_AboutContent");

  // The longest words the dial pad says of what is typed, whole in the
  // line's two lines with the address in them unbroken, which move none
  // of the pad's parts, and a sign-in without an account: the state label
  // says why, a box what to do. The state label is as wide as its longest
  // state whatever it shows (the windows' own test sets each one).
  ClickTab(2);
  ASSERT_EQ(m_report.TabTo(m_window, "lineEdit_dialpad").name, "lineEdit_dialpad");
  const std::string pad = PaintedPlaces(m_report, "Ostrel", DialPadParts());
  m_session.Type(m_window, "tel:");
  EXPECT_TRUE(Shows("label_dialpad_error",
                    "A tel: address needs a telephone number after tel:, as in tel:+4930123."))
      << m_report.Since(0);
  Shot("dialpad_longest_error", "Ostrel", "label_dialpad_error");
  EXPECT_EQ(PlacesOf(m_report, "Ostrel", DialPadParts()), pad);
  ClickTab(0);
  m_session.Keys(m_window, "ctrl+i");
  ShotDialog("sign_in_problem", "Sign in", "qt_msgbox_label");
  EXPECT_TRUE(Shows("label_state_text", "No account"));
  Shot("state_no_account", "Ostrel", "label_state_text");

  EXPECT_EQ(LookFaultText(m_report), "");
  m_session.Keys(m_window, "ctrl+q");
  EXPECT_EQ(run.WaitExit(ProgramRun::kQuitMs), 0) << Slurp(m_session.Home("ostrel.log"));
}

INSTANTIATE_TEST_SUITE_P(Screens, LookTest, ::testing::Values("1366x768", "1920x1080"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
