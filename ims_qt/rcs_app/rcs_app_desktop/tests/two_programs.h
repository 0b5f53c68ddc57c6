// Two real programs that talk to each other, as two people do: alice's on
// the test's link and bob's in a network namespace of its own (at the
// second core's address, started through its --run), each with its own
// home, Xvfb and widget report, both signed in at the test's kamailio;
// bob's program reaches his Xvfb over TCP on the link. The fixture starts
// both and offers the steps the tests and benchmarks take on them.
#ifndef OSTREL_TWO_PROGRAMS_H
#define OSTREL_TWO_PROGRAMS_H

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


inline constexpr const char* kAlice = "sip:alice@ostrel.test";
inline constexpr const char* kBobsPage = "Bob (sip:bob@ostrel.test)";
inline constexpr const char* kChatTags = "YES;+g.oma.sip-im;";

// Settings of both sides under which each tells the other it takes files
// (the file transfer tag joins the chat's list), so that alice's page of
// bob offers the file button.
inline std::string FileTakingSettings() {
  return Entry("ImServiceEnabled", kChatTags) +
         Entry("ChatEnabled", "YES;+g.oma.sip-im;3gpp-application.ims.iari.rcse.im;") +
         Entry("FileTransferEnabled", "YES;3gpp-application.ims.iari.rcse.ft;") + Entry("UDPSize", "-1");
}

inline std::string Bytes(size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 151 + seed * 11 + i / 241) & 0xFF);
  return bytes;
}

inline std::string ReadAll(const std::string& path) {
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
      EXPECT_EQ(side->run->WaitExit(ProgramRun::kQuitMs), 0)
          << (side == m_bob.get() ? "bob's" : "alice's") << side->Log();
    }
  }

  // Both programs signed in with these further settings (and each one's
  // own), bob's first, in his own network; alice knows bob as a contact
  // "Bob".
  void StartBoth(const std::string& settings, const std::string& bobsOwn = "",
                 const std::string& alicesOwn = "") {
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
    WriteConfiguration(m_alice, settings + alicesOwn + AccountConfiguration(kPassword));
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
      side->window = side->session.WaitWindow("Ostrel", ProgramRun::kStartMs);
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
  // the chooser never opened or did not take it.
  bool PickedOnAlicesPage(const std::string& page, const std::string& path) {
    m_alice.Use();
    return PickFileOnPage(m_alice.session, m_alice.report, page, path);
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

#endif
