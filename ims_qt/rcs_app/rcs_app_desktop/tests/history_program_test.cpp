// What the history shows of a call, in the real program signed in through
// the wizard: carol (baresip) called from the dial pad, keys pressed on the
// dial pad during the call, End. Her page's entry keeps the status, the
// duration and the keys apart and aligned in a column beside the icon,
// live and once read back from the store; the history tab names her by
// her address until she is added as a contact, then by the contact's name
// with the address beside, and by the new name once renamed. Screenshots
// are kept.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "contact_steps.h"
#include "wizard_line.h"

namespace {

// A part of a call entry as the report places it (see writeCallParts),
// from the entry body's top left; absent when the entry has none.
struct Part {
  bool present = false;
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct CallParts {
  Part icon, status, duration, keys;
};

Part ParsePart(const std::string& text) {
  Part part;
  std::istringstream in(text);
  part.present = static_cast<bool>(in >> part.left >> part.top >> part.right >> part.bottom);
  return part;
}

// The parts of the page's call entry numbered entry, as last reported.
CallParts LastParts(const WidgetReport& report, const std::string& title, int entry) {
  CallParts parts;
  const std::string prefix = title + "|" + std::to_string(entry) + "|";
  for (const ReportLine& line : report.Lines()) {
    if (line.what != "parts" || line.text.rfind(prefix, 0) != 0) continue;
    std::vector<std::string> fields;
    std::istringstream in(line.text.substr(prefix.size()));
    for (std::string field; std::getline(in, field, '|');) fields.push_back(field);
    if (fields.size() != 4) continue;
    parts = {ParsePart(fields[0]), ParsePart(fields[1]), ParsePart(fields[2]), ParsePart(fields[3])};
  }
  return parts;
}

std::string Shown(const Part& p) {
  return p.present ? std::to_string(p.left) + "," + std::to_string(p.top) + "-" +
                         std::to_string(p.right) + "," + std::to_string(p.bottom)
                   : "none";
}

// The parts stand in one column right of the icon: the duration under the
// status at its left edge, the keys on the duration's line after a gap.
void ExpectApartAndAligned(const CallParts& p, bool withKeys) {
  SCOPED_TRACE("icon " + Shown(p.icon) + " status " + Shown(p.status) + " duration " +
               Shown(p.duration) + " keys " + Shown(p.keys));
  ASSERT_TRUE(p.icon.present && p.status.present && p.duration.present);
  EXPECT_GE(p.status.left, p.icon.right);
  EXPECT_EQ(p.duration.left, p.status.left);
  EXPECT_GE(p.duration.top, p.status.bottom);
  ASSERT_EQ(p.keys.present, withKeys);
  if (!withKeys) return;
  EXPECT_EQ(p.keys.top, p.duration.top);
  EXPECT_GE(p.keys.left, p.duration.right + 8);
}

class HistoryProgram : public WizardLineTest {
 protected:
  // Turns the main window's tabs with the keyboard from the one at from
  // to the one at to, each turn waited for as ShowTab does.
  bool TurnTab(const std::string& window, int from, int to) {
    if (m_report.TabTo(window, "qt_tabwidget_tabbar").name.empty()) return false;
    for (int at = from; at != to;) {
      at += to > at ? 1 : -1;
      const size_t before = m_report.Lines().size();
      m_session.Keys(window, to > from ? "Right" : "Left");
      if (!m_report.WaitReported("tab", "qt_tabwidget_tabbar", std::to_string(at), before)) return false;
    }
    return true;
  }
};

TEST_F(HistoryProgram, ACallsEntryKeepsItsPartsApartAndItsPartyIsNamedOnceAContact) {
  if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
  BaresipCarol carol(kRegistrarAddress);
  ASSERT_EQ(carol.Refusal(), "");
  const std::string window = StartSignedIn();
  ASSERT_FALSE(window.empty()) << LogText() << m_report.Since(0);

  // carol answers; the keys go while the call's voice runs; End.
  const std::string page = Carol();
  ASSERT_TRUE(TypeOnDialPad(m_session, m_report, window, "carol"));
  m_session.Keys(window, "Return");
  ASSERT_FALSE(m_session.WaitWindow(page).empty()) << m_session.VisibleWindows() << LogText();
  BaresipControl& control = carol.Control();
  ASSERT_TRUE(control.WaitFor("CALL_RTPESTAB", 1)) << control.Heard() << LogText();
  for (const char* key : {"pushButton_dialpad1", "pushButton_dialpad2", "pushButton_dialpad3",
                          "pushButton_dialpadHash"}) {
    ASSERT_TRUE(Press(m_session, m_report, window, key)) << key;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(WaitPage(m_report, page, [](const PageSeen& p) {
                return p.text.find("Keys: 123#") != std::string::npos;
              }).text.find("Keys: 123#") != std::string::npos)
      << LogText();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a second on the clock
  ASSERT_TRUE(Press(m_session, m_report, window, "pushButton_dialpadEnd"));
  EXPECT_TRUE(control.WaitFor("CALL_CLOSED", 1)) << control.Heard();

  // The ended call's live entry: the outcome, the stored duration and the
  // keys, apart, in the column beside the icon.
  const PageSeen ended = WaitPage(m_report, page, [](const PageSeen& p) {
    return p.text.find("Call ended") != std::string::npos;
  });
  ASSERT_NE(ended.text.find("Call ended"), std::string::npos) << ended.text;
  CallParts live;
  ASSERT_TRUE(WaitReport([&] { return (live = LastParts(m_report, page, 0)).keys.present &&
                                      live.status.present && live.duration.present; },
                         std::chrono::seconds(20)))
      << m_report.Since(0);
  ExpectApartAndAligned(live, true);
  Capture("xdotool windowraise " + m_session.WaitWindow(page));
  Shot("history_call_entry_live");

  // Read back from the store (the page's next period): the same column.
  const size_t before = m_report.Lines().size();
  ASSERT_EQ(m_report.TabTo(m_session.WaitWindow(page), "radioButton_today").name, "radioButton_today");
  m_session.Keys(m_session.WaitWindow(page), "Right");
  CallParts stored;
  ASSERT_TRUE(WaitReport(
      [&] {
        const std::vector<ReportLine> lines = m_report.Lines();
        for (size_t i = before; i < lines.size(); ++i)
          if (lines[i].what == "parts" && lines[i].text.rfind(page + "|0|", 0) == 0)
            return (stored = LastParts(m_report, page, 0)).duration.present && !stored.keys.present;
        return false;
      },
      std::chrono::seconds(20)))
      << m_report.Since(before);
  ExpectApartAndAligned(stored, false);
  EXPECT_EQ(stored.status.left, live.status.left);
  EXPECT_EQ(stored.duration.left, live.duration.left);
  Shot("history_call_entry_stored");
  m_session.Keys(m_session.WaitWindow(page), "Escape");

  // The history tab names carol by her address; added as a contact, by
  // her name with the address beside; renamed, by the new name.
  ASSERT_TRUE(TurnTab(window, 2, 1));  // from the dial pad
  const auto named = [&](const std::string& words) {
    return WaitPage(m_report, "Ostrel", [&](const PageSeen& p) {
             return p.text.find(words) != std::string::npos;
           }).text.find(words) != std::string::npos;
  };
  EXPECT_TRUE(named(page + " Call ended")) << m_report.Since(0);
  ContactSteps steps(m_session, m_report);
  ASSERT_TRUE(m_session.WindowGone(steps.Add(window, "Carol", "carol@" + std::string(kRegistrarAddress))));
  EXPECT_TRUE(named("Carol (" + page + ") Call ended")) << m_report.Since(0);
  Shot("history_named_once_a_contact");

  ASSERT_TRUE(TurnTab(window, 1, 0));
  steps.ClickRow(window, 0);
  m_session.Keys(window, "ctrl+e");
  const std::string edit = m_session.WaitWindow("Carol");
  ASSERT_FALSE(edit.empty()) << m_session.VisibleWindows();
  ASSERT_EQ(m_report.TabTo(edit, "nameLineEdit").name, "nameLineEdit");
  m_session.Keys(edit, "ctrl+a");
  m_session.Type(edit, "Carol Ann");
  m_session.Keys(edit, "Return");
  ASSERT_TRUE(m_session.WindowGone(edit));
  ASSERT_TRUE(TurnTab(window, 0, 1));
  EXPECT_TRUE(named("Carol Ann (" + page + ") Call ended")) << m_report.Since(0);
  EXPECT_EQ(Quit(window), 0) << LogText();
}

}  // namespace
