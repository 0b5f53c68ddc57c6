// The real program's history tab over a history the sqlite3 shell wrote
// before the start (every service, both directions, calls in states 6, 7,
// 9 and 10, a contact named like a script): reached with the keyboard on
// the program's own Xvfb, its periods chosen with the tab's period buttons
// (Tab to them, then the arrow keys, as a person does), its document read
// through the widget report and its look compared with a kept cut.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <memory>

#include "call_steps.h"
#include "chat_steps.h"
#include "desktop_session.h"
#include "program_run.h"
#include "widget_report.h"

namespace {

// Each service once, early on 1 January 2026 (UTC), and a line from today;
// Carol is no contact, known by her address alone.
std::string HistoryRows(long long now) {
  const std::string base = "1767258000";
  const auto at = [&base](int offset) { return base + " + " + std::to_string(offset); };
  return "INSERT INTO Contacts (RecordId, UserId, UserName, ImagePath) VALUES "
         "(1, 'sip:bob@example.net', 'Bob', ''),"
         "(2, 'sip:ann@example.net', '<script>window.pwned=1</script>', '');"
         "INSERT INTO COMMUNICATION_HISTORY VALUES "
         "(1, 1, 'sip:bob@example.net', 0, 1, " + at(0) + "),"
         "(2, 1, 'sip:bob@example.net', 6, 1, " + at(60) + "),"
         "(3, 1, 'sip:bob@example.net', 6, 0, " + at(120) + "),"
         "(4, 2, 'sip:ann@example.net', 6, 0, " + at(180) + "),"
         "(5, 2, 'sip:ann@example.net', 6, 1, " + at(240) + "),"
         "(6, 1, 'sip:bob@example.net', 1, 1, " + at(300) + "),"
         "(7, 1, 'sip:bob@example.net', 2, 0, " + at(360) + "),"
         "(8, 2, 'sip:ann@example.net', 0, 0, " + std::to_string(now) + "),"
         "(9, -1, 'sip:carol@example.net', 6, 0, " + at(420) + ");"
         "INSERT INTO CHAT_HISTORY (Comm_History_id, Message, Direction, iTime, Chat_iState) VALUES "
         "(1, 'Hello Bob', 1, " + at(1) + ", 1), (1, 'Hi Alice', 0, " + at(2) + ", 3),"
         "(8, 'a line from today', 0, " + std::to_string(now) + ", 3);"
         "INSERT INTO VOIP_VIDEO_HISTORY VALUES (2, 65000, 6), (3, 0, 7), (4, 0, 9), (5, 0, 10), (9, 0, 7);"
         "INSERT INTO File_Image_HISTORY VALUES (6, '/home/u/Downloads/report.pdf', 1536, 4),"
         "(7, '/home/u/Pictures/cat.png', 2048, 5);";
}

class HistoryTab : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_session.Ready());
    setenv("TZ", "UTC", 1);  // the dates the kept cut shows
    tzset();
  }
  std::string Log() const { return m_session.Home("ostrel.log"); }

  DesktopSession m_session;
  WidgetReport m_report{m_session};
};

TEST_F(HistoryTab, ShowsTheStoredHistoryByItsPeriodButtons) {
  // An account set up before, so no wizard stands over the window; the
  // store as an older run of the program left it.
  Capture("mkdir -p " + m_session.ConfigFolder() + " " + m_session.DataFolder());
  std::ofstream(m_session.ConfigFolder() + "/IMS_Config_Factory.ini")
      << "R|1|e_Qor_Configuration_AutoLogin|W|ALWAYS|\nR|1|e_Qor_Configuration_AuthenticationType|W|DIGEST|\n";
  const std::string rows = m_session.Home("rows.sql");
  std::ofstream(rows) << Capture("grep -v sqlite_sequence " + std::string(OSTREL_DATA_DB_SCHEMA)) +
                             HistoryRows(time(nullptr));
  ASSERT_EQ(Capture("sqlite3 " + m_session.DataFolder() + "/data.db < " + rows), "");

  ProgramRun run(Log());
  const std::string window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  ASSERT_TRUE(ShowTab(m_session, m_report, window, 1));
  ASSERT_NE(WaitPage(m_report, "Ostrel",
                     [](const PageSeen& p) { return p.text.find("a line from today") != std::string::npos; })
                .text.find("a line from today"),
            std::string::npos);

  // The arrow keys move along the period buttons and choose: All is the fifth.
  ASSERT_EQ(m_report.TabTo(window, "radioButton_today").name, "radioButton_today");
  m_session.Keys(window, "Right Right Right Right");
  const PageSeen all = WaitPage(m_report, "Ostrel", [](const PageSeen& p) {
    return p.text.find("Hello Bob") != std::string::npos && p.text.find("a line from today") != std::string::npos;
  });
  // Oldest first; the running call (4) stays out; each party by its name
  // with its address beside, or the address alone; the name that looks
  // like a script is text.
  const std::string bob = "Bob (sip:bob@example.net)";
  const std::vector<std::string> order = {"Me to " + bob, "Hello Bob", bob, "Hi Alice", bob, "1 min 5 s",
                                          bob, "report.pdf", bob, "cat.png",
                                          "sip:carol@example.net Missed call",
                                          "<script>window.pwned=1</script> (sip:ann@example.net)",
                                          "a line from today"};
  size_t from = 0;
  for (const std::string& entry : order) {
    const size_t found = all.text.find(entry, from);
    ASSERT_NE(found, std::string::npos) << entry << " in " << all.text;
    from = found + entry.size();
  }
  EXPECT_EQ(all.text.find("No history"), std::string::npos) << all.text;
  EXPECT_EQ(all.pwned, "undefined");
  EXPECT_EQ(all.scripts, 2);  // the page's own: jQuery and its script
  EXPECT_EQ(CompareCut(m_session, window, m_report.Last("page"), "history_tab_all"), "");

  m_session.Keys(window, "Left Left Left Left");
  const PageSeen today = WaitPage(m_report, "Ostrel", [](const PageSeen& p) {
    return p.text.find("a line from today") != std::string::npos && p.text.find("Hello Bob") == std::string::npos;
  });
  EXPECT_EQ(today.text.find("Hello Bob"), std::string::npos) << today.text;
  EXPECT_NE(today.text.find("a line from today"), std::string::npos) << today.text;

  m_session.Keys(window, "ctrl+q");
  EXPECT_EQ(run.WaitExit(ProgramRun::kQuitMs), 0) << Slurp(Log());
}

// A program with no history yet says so on the tab, for any period.
TEST_F(HistoryTab, AnEmptyHistorySaysSoInASentence) {
  Capture("mkdir -p " + m_session.ConfigFolder());
  std::ofstream(m_session.ConfigFolder() + "/IMS_Config_Factory.ini")
      << "R|1|e_Qor_Configuration_AutoLogin|W|ALWAYS|\nR|1|e_Qor_Configuration_AuthenticationType|W|DIGEST|\n";
  ProgramRun run(Log());
  const std::string window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  ASSERT_TRUE(ShowTab(m_session, m_report, window, 1));
  // The page's text on one line, the sentence alone.
  const auto saying = [](const std::string& sentence) {
    return [sentence](const PageSeen& p) { return p.text == sentence + " "; };
  };
  EXPECT_EQ(WaitPage(m_report, "Ostrel", saying("No history today.")).text, "No history today. ");
  ASSERT_EQ(m_report.TabTo(window, "radioButton_today").name, "radioButton_today");
  m_session.Keys(window, "Right Right Right Right");
  EXPECT_EQ(WaitPage(m_report, "Ostrel", saying("No history yet.")).text, "No history yet. ");
  m_session.Keys(window, "ctrl+q");
  EXPECT_EQ(run.WaitExit(ProgramRun::kQuitMs), 0) << Slurp(Log());
}

}  // namespace
