// Two real programs talking to each other, as two people do: alice's on
// the test's link and bob's in a network namespace of its own (at the
// second core's address, started through its --run), each with its own
// home, Xvfb and widget report, both signed in at the test's kamailio;
// bob's program reaches his Xvfb over TCP on the link.
// alice opens bob's page from her contacts; in session mode her first line
// starts the session and lines go both ways, stored on both sides; a file
// picked in her page's chooser is offered on bob's screen with its name
// and size, taken, and arrives byte for byte while both live entries rise
// to their end; Cancel mid-way ends the transfer on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chat_steps.h"
#include "desktop_session.h"
#include "program_line.h"
#include "program_run.h"
#include "sqlite_shell.h"
#include "wait_until.h"
#include "widget_report.h"

namespace {

constexpr const char* kAlice = "sip:alice@ostrel.test";
constexpr const char* kBobsPage = "Bob (sip:bob@ostrel.test)";
constexpr const char* kChatTags = "YES;+g.oma.sip-im;";

std::string Bytes(size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 151 + seed * 11 + i / 241) & 0xFF);
  return bytes;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One person's side: the session (display and home), its report, its
// program. xdotool and the program take the display and home from the
// environment, so each side is made the current one before it is touched.
struct Side {
  Side(const DesktopSession& s, const WidgetReport& r) : session(s), report(r) {}
  void Use() const {
    setenv("DISPLAY", session.Display().c_str(), 1);
    setenv("HOME", session.Home().c_str(), 1);
    setenv("OSTREL_WIDGET_REPORT", session.Home("widgets.log").c_str(), 1);
  }
  std::string Log() const { return Slurp(session.Home("ostrel.log")); }
  // The last document of the page titled title, once it shows text (each
  // look waits up to 20 s; up to a minute on a loaded machine).
  PageSeen Shows(const std::string& title, const std::string& text) const {
    PageSeen seen;
    WaitUntil(
        [&] {
          seen = WaitPage(report, title,
                          [&](const PageSeen& p) { return p.text.find(text) != std::string::npos; });
          return seen.text.find(text) != std::string::npos;
        },
        std::chrono::seconds(60));
    return seen;
  }
  std::string Sql(const std::string& query) const {
    return Shell(session.DataFolder() + "/data.db", query);
  }
  bool SqlBecomes(const std::string& query, const std::string& expected) const {
    return WaitUntil([&] { return Sql(query) == expected; }, std::chrono::seconds(60));
  }
  // The received file of that name in the download folder once it holds
  // size bytes, waiting up to 60 s; "" when it never did.
  std::string Landed(const std::string& name, size_t size) const {
    const std::string path = session.Home("Downloads/Ostrel/" + name);
    return WaitUntil([&] { return ReadAll(path).size() == size; }, std::chrono::seconds(60)) ? path
                                                                                            : "";
  }
  // The visible windows of that title, oldest first, once at least count
  // show (within 40 s).
  std::vector<std::string> Windows(const std::string& title, size_t count) const {
    std::vector<std::string> ids;
    WaitUntil(
        [&] {
          ids.clear();
          std::istringstream lines(session.VisibleWindows());
          for (std::string line; std::getline(lines, line);) {
            const size_t blank = line.find(' ');
            if (blank != std::string::npos && line.substr(blank + 1) == title)
              ids.push_back(line.substr(0, blank));
          }
          std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
            return std::stoul(a) < std::stoul(b);
          });
          return ids.size() >= count;
        },
        std::chrono::seconds(40));
    return ids;
  }

  const DesktopSession& session;
  const WidgetReport& report;
  std::unique_ptr<ProgramRun> run;
  std::string window;
};

class TwoPrograms : public ProgramLineTest {
 protected:
  std::string OtherRequests() const override { return kKamailioRelayCalls; }
  void TearDown() override {
    for (Side* side : {&m_alice, m_bob.get()}) {
      if (side == nullptr || side->window.empty()) continue;
      side->Use();
      side->session.Keys(side->window, "ctrl+q");
      EXPECT_EQ(side->run->WaitExit(20000), 0)
          << (side == m_bob.get() ? "bob's" : "alice's") << side->Log();
    }
  }

  // Both programs signed in with these further settings (bob's own after
  // them), bob's first, in his own network; alice knows bob as a contact
  // "Bob".
  void StartBoth(const std::string& settings, const std::string& bobsOwn = "") {
    m_bobSession = std::make_unique<DesktopSession>(true);
    ASSERT_TRUE(m_bobSession->Ready());
    m_bobReport = std::make_unique<WidgetReport>(*m_bobSession);
    m_bob = std::make_unique<Side>(*m_bobSession, *m_bobReport);
    m_bob->Use();
    WriteConfiguration(*m_bob, settings + bobsOwn + AccountConfiguration(kPassword, "bob"));
    // bob's program reaches his display over the link: in his network its
    // number may name another test's.
    setenv("DISPLAY", (kLineAddress + m_bob->session.Display()).c_str(), 1);
    m_bob->run = std::make_unique<ProgramRun>(m_bob->session.Home("ostrel.log"),
                                              std::vector<std::string>{}, "",
                                              std::vector<std::string>{SECOND_CORE_PROGRAM, "--run"});
    m_bob->Use();
    m_alice.Use();
    WriteConfiguration(m_alice, settings + AccountConfiguration(kPassword));
    std::filesystem::create_directories(m_alice.session.DataFolder());
    const std::string rows = m_alice.session.Home("rows.sql");
    std::ofstream(rows) << Capture("grep -v sqlite_sequence " + std::string(OSTREL_DATA_DB_SCHEMA)) +
                               "INSERT INTO Contacts (RecordId, UserId, UserName, ImagePath) VALUES "
                               "(1, 'sip:bob@ostrel.test', 'Bob', '');";
    ASSERT_EQ(Capture("sqlite3 " + m_alice.session.DataFolder() + "/data.db < " + rows), "");
    m_alice.run = std::make_unique<ProgramRun>(m_alice.session.Home("ostrel.log"));
    // Two programs start at once, each with its web views: on a loaded
    // machine that takes longer than one alone.
    for (Side* side : {&m_alice, m_bob.get()}) {
      side->Use();
      side->window = side->session.WaitWindow("Ostrel", 60000);
      ASSERT_FALSE(side->window.empty()) << (side == m_bob.get() ? "bob's " : "alice's ")
                                         << side->session.Display() << "\n"
                                         << side->session.VisibleWindows() << side->Log();
      ASSERT_TRUE(side->report.WaitState("Online", 0, 30000)) << side->Log();
    }
  }
  static void WriteConfiguration(const Side& side, const std::string& entries) {
    std::filesystem::create_directories(side.session.ConfigFolder());
    std::ofstream(side.session.ConfigFolder() + "/IMS_Config_Factory.ini") << entries;
  }
  // bob's page on alice's screen, opened by a double-click on his row in
  // her contacts (again while the two clicks came as two single ones).
  std::string AlicesPageOfBob() {
    m_alice.Use();
    std::string page;
    for (int attempt = 0; attempt < 3 && page.empty(); ++attempt) {
      const ReportLine list = m_alice.report.Last("contacts");
      Capture("xdotool mousemove --window " + m_alice.window + " " + std::to_string(list.x + 80) +
              " " + std::to_string(list.y + 25) + " click --repeat 2 --delay 40 1");
      page = m_alice.session.WaitWindow(kBobsPage, 15000);
    }
    return page;
  }
  // alice picks the file at path in the chooser of bob's page; bob's
  // program asks about it: the question's window on bob's screen, "" when
  // a step failed. The question and the page it opened both carry alice's
  // address as their title; the question is the newer.
  std::string OfferedToBob(const std::string& page, const std::string& path) {
    if (!PickedOnAlicesPage(page, path)) return "";
    m_bob->Use();
    const std::vector<std::string> ids = m_bob->Windows(kAlice, 2);
    return ids.size() >= 2 ? ids.back() : "";
  }
  // alice picks the file at path in the chooser of her page; false when
  // the chooser never opened.
  bool PickedOnAlicesPage(const std::string& page, const std::string& path) {
    m_alice.Use();
    // The file button, last of the page's bottom row.
    m_alice.session.ClickFromBottomRight(page, 55, 38);
    const std::string chooser = m_alice.session.WaitWindow("Select File");
    if (chooser.empty()) return false;
    m_alice.session.Type(chooser, path);
    m_alice.session.Keys(chooser, "Return");
    return true;
  }
  // bob presses the question's button of that name with the keyboard; true
  // once the question has gone.
  bool BobAnswers(const std::string& question, const std::string& button) {
    m_bob->Use();
    if (m_bob->report.TabTo(question, button).name != button) return false;
    m_bob->session.Keys(question, "space");
    return m_bob->session.WindowGone(question, 20000);
  }
  std::string Source(const std::string& name, const std::string& bytes) {
    const std::string path = m_files.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  Side m_alice{m_session, m_report};  // the fixture's own session
  std::unique_ptr<DesktopSession> m_bobSession;
  std::unique_ptr<WidgetReport> m_bobReport;
  std::unique_ptr<Side> m_bob;
  TempDir m_files;
};

// In session mode alice's first line opens the session to bob's program,
// which opens her page with it; his answer and her next line go in that
// session; both stores hold all three lines with their directions.
TEST_F(TwoPrograms, SessionChatGoesBothWaysAndBothSidesStoreIt) {
  StartBoth(Entry("ImMessagingMode", "SESSION") + Entry("ImServiceEnabled", kChatTags) +
            Entry("ChatEnabled", kChatTags));
  const std::string page = AlicesPageOfBob();
  ASSERT_FALSE(page.empty()) << m_alice.session.VisibleWindows() << m_alice.Log();
  const std::string first = "Gr\xC3\xBC\xC3\x9F\x65 \xE6\x9D\x8E :-)";
  TypeOnPage(m_alice.session, m_alice.report, page, first);

  m_bob->Use();
  const std::string bobsPage = m_bob->session.WaitWindow(kAlice, 40000);
  ASSERT_FALSE(bobsPage.empty()) << m_bob->session.VisibleWindows() << m_bob->Log();
  PageSeen seen = m_bob->Shows(kAlice, "Gr\xC3\xBC\xC3\x9F\x65 \xE6\x9D\x8E");
  EXPECT_NE(seen.text.find("Gr\xC3\xBC\xC3\x9F\x65 \xE6\x9D\x8E"), std::string::npos) << seen.text;
  EXPECT_EQ(seen.smileys, 1);
  const std::string answer = "Hallo Alice, sch\xC3\xB6n";
  TypeOnPage(m_bob->session, m_bob->report, bobsPage, answer);

  m_alice.Use();
  seen = m_alice.Shows(kBobsPage, answer);
  EXPECT_NE(seen.text.find(answer), std::string::npos) << seen.text << m_alice.Log();
  TypeOnPage(m_alice.session, m_alice.report, page, "third");
  m_bob->Use();
  seen = m_bob->Shows(kAlice, "third");
  EXPECT_NE(seen.text.find("third"), std::string::npos) << seen.text << m_bob->Log();
  EXPECT_EQ(seen.text.find("Not sent"), std::string::npos) << seen.text;

  const std::string query = "SELECT Message, Direction, Chat_iState FROM CHAT_HISTORY ORDER BY _id;";
  EXPECT_TRUE(m_alice.SqlBecomes(query, first + "|1|1\n" + answer + "|0|3\nthird|1|1\n"))
      << m_alice.Sql(query);
  EXPECT_TRUE(m_bob->SqlBecomes(query, first + "|0|3\n" + answer + "|1|1\nthird|0|3\n"))
      << m_bob->Sql(query);
  EXPECT_EQ(m_bob->Sql("SELECT Number FROM COMMUNICATION_HISTORY;"), std::string(kAlice) + "\n");
}

// bob is warned of files above 1000 kilobytes of 1000 bytes and takes
// none above 3000.
class TwoProgramsFiles : public TwoPrograms {
 protected:
  void SetUp() override {
    TwoPrograms::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    StartBoth(Entry("ImServiceEnabled", kChatTags) + Entry("ChatEnabled", kChatTags) +
                  Entry("FileTransferEnabled", "YES;") + Entry("UDPSize", "-1"),
              Entry("FileTransferWarnSize", "1000") + Entry("FileTransferMaxSize", "3000"));
  }
};

// The offer of the largest file bob takes without a note shows on his
// screen with the file's name and size; Accept takes it; it lands byte for byte in bob's download
// folder; both live entries end "Transfer Completed" with a full bar and
// both stores keep the transfer as completed (4) with its whole size.
TEST_F(TwoProgramsFiles, AFileOfferedFromAlicesPageArrivesWholeOnBobsSide) {
  const std::string page = AlicesPageOfBob();
  ASSERT_FALSE(page.empty()) << m_alice.session.VisibleWindows() << m_alice.Log();
  const std::string bytes = Bytes(1000999, 3);
  const std::string question = OfferedToBob(page, Source("minutes.pdf", bytes));
  ASSERT_FALSE(question.empty()) << m_bob->session.VisibleWindows() << m_bob->Log();
  EXPECT_EQ(CompareScreen(m_bob->session, "two_programs_offer"), "");
  ASSERT_TRUE(BobAnswers(question, "acceptButton")) << m_bob->session.VisibleWindows() << m_bob->Log();
  const std::string received = m_bob->Landed("minutes.pdf", bytes.size());
  ASSERT_NE(received, "") << m_bob->Sql("SELECT * FROM File_Image_HISTORY;")
                          << m_alice.Sql("SELECT * FROM File_Image_HISTORY;") << m_bob->Log()
                          << m_alice.Log();
  EXPECT_TRUE(ReadAll(received) == bytes) << "the file differs";

  const std::string query = "SELECT File_Path, File_Size, File_iState FROM File_Image_HISTORY;";
  EXPECT_TRUE(m_bob->SqlBecomes(query, received + "|1000999|4\n")) << m_bob->Sql(query);
  EXPECT_TRUE(m_alice.SqlBecomes(query, m_files.File("minutes.pdf") + "|1000999|4\n"))
      << m_alice.Sql(query);
  for (Side* side : {m_bob.get(), &m_alice}) {
    side->Use();
    const std::string title = side == &m_alice ? kBobsPage : kAlice;
    const PageSeen seen = side->Shows(title, "Transfer Completed");
    EXPECT_NE(seen.text.find("minutes.pdf"), std::string::npos) << seen.text;
    EXPECT_NE(seen.text.find("1 MB"), std::string::npos) << seen.text;
    EXPECT_NE(seen.text.find("Transfer Completed"), std::string::npos) << seen.text << side->Log();
    EXPECT_FALSE(side->report.LiveButton(title, "Open").name.empty());
  }
}

// A kilobyte more: bob's question notes his limit; he rejects it; alice's
// entry ends rejected, both stores keep it as failed (5) and nothing lands
// on bob's side.
TEST_F(TwoProgramsFiles, AnOfferAboveBobsLimitIsNotedAndHisRejectEndsBothSides) {
  const std::string page = AlicesPageOfBob();
  ASSERT_FALSE(page.empty()) << m_alice.session.VisibleWindows() << m_alice.Log();
  const std::string question = OfferedToBob(page, Source("too.bin", Bytes(1001000, 4)));
  ASSERT_FALSE(question.empty()) << m_bob->session.VisibleWindows() << m_bob->Log();
  EXPECT_EQ(CompareScreen(m_bob->session, "two_programs_offer_above_limit"), "");
  ASSERT_TRUE(BobAnswers(question, "rejectButton")) << m_bob->session.VisibleWindows() << m_bob->Log();
  const std::string query = "SELECT File_Size, File_iState FROM File_Image_HISTORY;";
  EXPECT_TRUE(m_bob->SqlBecomes(query, "1001000|5\n")) << m_bob->Sql(query) << m_bob->Log();
  EXPECT_TRUE(m_alice.SqlBecomes(query, "1001000|5\n")) << m_alice.Sql(query) << m_alice.Log();
  m_alice.Use();
  const PageSeen seen = m_alice.Shows(kBobsPage, "Transfer Rejected From Remote User");
  EXPECT_NE(seen.text.find("Transfer Rejected From Remote User"), std::string::npos) << seen.text;
  const std::string folder = m_bob->session.Home("Downloads/Ostrel");
  EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
}

// A kilobyte above bob's maximum: his side refuses the offer without asking
// him (no question ever opens on his screen, his store has no row), alice's
// entry says it was refused and her store keeps it as failed (5); nothing
// lands on bob's side.
TEST_F(TwoProgramsFiles, AnOfferAboveBobsMaximumIsRefusedWithoutAQuestion) {
  const std::string page = AlicesPageOfBob();
  ASSERT_FALSE(page.empty()) << m_alice.session.VisibleWindows() << m_alice.Log();
  ASSERT_TRUE(PickedOnAlicesPage(page, Source("huge.bin", Bytes(3001000, 6))))
      << m_alice.session.VisibleWindows() << m_alice.Log();
  const std::string query = "SELECT File_Size, File_iState FROM File_Image_HISTORY;";
  EXPECT_TRUE(m_alice.SqlBecomes(query, "3001000|5\n")) << m_alice.Sql(query) << m_alice.Log();
  const PageSeen seen = m_alice.Shows(kBobsPage, "Transfer Rejected From Remote User");
  EXPECT_NE(seen.text.find("Transfer Rejected From Remote User"), std::string::npos) << seen.text;
  // The refusal has reached alice: a question bob's program had been given
  // would have opened before it went out.
  m_bob->Use();
  EXPECT_EQ(m_bob->session.VisibleWindows().find(std::string(" ") + kAlice + "\n"), std::string::npos)
      << m_bob->session.VisibleWindows();
  EXPECT_EQ(m_bob->Sql(query), "");
  const std::string folder = m_bob->session.Home("Downloads/Ostrel");
  EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
}

// Cancel on alice's live entry while her file is still on its way over a
// slowed link: bob's side ends too and keeps no file; both stores keep the
// transfer as failed (5).
TEST_F(TwoProgramsFiles, CancelMidWayEndsTheTransferOnBothSides) {
  ASSERT_EQ(Capture("tc qdisc add dev osc0 root tbf rate 4mbit burst 16kb latency 500ms 2>&1; echo $?"),
            "0\n");
  const std::string page = AlicesPageOfBob();
  ASSERT_FALSE(page.empty()) << m_alice.session.VisibleWindows() << m_alice.Log();
  const std::string question = OfferedToBob(page, Source("film.bin", Bytes(3000000, 5)));
  ASSERT_FALSE(question.empty()) << m_bob->session.VisibleWindows() << m_bob->Log();
  ASSERT_TRUE(BobAnswers(question, "acceptButton")) << m_bob->session.VisibleWindows() << m_bob->Log();

  m_alice.Use();
  ReportLine cancel;
  ASSERT_TRUE(WaitUntil(
      [&] { return !(cancel = m_alice.report.LiveButton(kBobsPage, "Cancel")).name.empty(); },
      std::chrono::seconds(20)))
      << m_alice.Log();
  // Some of it is on bob's disk first.
  const std::string partial = m_bob->session.Home("Downloads/Ostrel");
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(partial) && !std::filesystem::is_empty(partial); },
                        std::chrono::seconds(20)))
      << m_bob->Log();
  m_alice.session.ClickAt(page, cancel.x + cancel.width / 2, cancel.y + cancel.height / 2);
  const std::string query = "SELECT File_iState FROM File_Image_HISTORY;";
  EXPECT_TRUE(m_alice.SqlBecomes(query, "5\n")) << m_alice.Sql(query) << m_alice.Log();
  EXPECT_TRUE(m_bob->SqlBecomes(query, "5\n")) << m_bob->Sql(query) << m_bob->Log();
  EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(partial) || std::filesystem::is_empty(partial); },
                        std::chrono::seconds(10)))
      << partial;
  m_bob->Use();
  const PageSeen seen = m_bob->Shows(kAlice, "Transfer Terminated");
  EXPECT_NE(seen.text.find("Transfer Terminated"), std::string::npos) << seen.text;
  // The entry's buttons are reported as the page is painted again.
  EXPECT_TRUE(WaitUntil([&] { return m_bob->report.LiveButton(kAlice, "Cancel").name.empty(); },
                        std::chrono::seconds(20)));
}

}  // namespace
