// What the real program does not lose, or says it lost, signed in at a
// kamailio of the test's own network: a settings file cut since the last
// save is told in a window with the settings in use; lines received while
// the data disk (a small tmpfs the test mounts over the data folder) is
// full are shown, told in the status bar and stored once there is room; a
// runtime or configuration folder that cannot be written is named in a
// window; a password changed without a secret store leaves the old one in
// no file. Every file the program makes is its user's alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account_typing.h"
#include "chat_steps.h"
#include "desktop_session.h"
#include "line_account.h"
#include "program_line.h"
#include "program_run.h"
#include "sqlite_shell.h"
#include "wait_until.h"
#include "widget_report.h"

namespace {

// A tmpfs of its own over path while it lives (the desktop tests run in a
// mount namespace of their own, so nothing of it reaches the machine).
class SmallDisk {
 public:
  SmallDisk(const std::string& path, const std::string& options) : m_path(path) {
    std::filesystem::create_directories(path);
    m_mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (m_mounted) umount2(m_path.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return m_mounted; }
  // Takes every byte left, as another program filling the disk would.
  void Fill() const {
    const int fd = open((m_path + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const std::string block(4096, 'x');
    for (size_t size : {block.size(), size_t{1}}) {
      while (write(fd, block.data(), size) > 0) {
      }
    }
    close(fd);
  }
  void Free() const { std::filesystem::remove(m_path + "/filler"); }

 private:
  std::string m_path;
  bool m_mounted = false;
};

class KeptData : public ProgramLineTest {
 protected:
  std::string OtherRequests() const override { return RouteWithBobAtSipp(FreeLoopbackPort()); }
  void TearDown() override { Quit(); }

  // The program from an installation with alice's account, chat by
  // page-mode messages and these further entries; its main window once
  // signed in ("" when not).
  std::string StartOnline(const std::string& further = "") {
    std::filesystem::create_directories(m_session.ConfigFolder());
    std::ofstream(m_session.ConfigFolder() + "/IMS_Config_Factory.ini")
        << ChatEntries("PMM") + further + AccountConfiguration(kPassword);
    return StartAgain();
  }
  std::string StartAgain() {
    const size_t before = m_report.Lines().size();
    m_run = std::make_unique<ProgramRun>(Log());
    m_window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
    if (m_window.empty() || !m_report.WaitState("Online", before, 30000)) return "";
    return m_window;
  }
  void Quit() {
    if (m_window.empty()) return;
    m_session.Keys(m_window, "ctrl+q");
    EXPECT_EQ(m_run->WaitExit(ProgramRun::kQuitMs), 0) << Slurp(Log());
    m_window.clear();
  }
  // The settings with the field of that name on their first page typed
  // anew and saved; how many report lines there were before OK, 0 when a
  // step failed.
  size_t ChangeSetting(const std::string& field, const std::string& text) {
    return SaveSettings(m_session, m_report, m_window, [&](const std::string& s) {
      return TypeInto(m_session, m_report, s, field, text);
    });
  }
  // The password typed in the settings: the line signs in again with it,
  // which a wrong one ends in the failure box, closed here. False when a
  // step failed.
  bool ChangePassword(const std::string& password, bool right) {
    const size_t shown = ChangeSetting("lineEdit_SipPassword", password);
    if (shown == 0) return false;
    if (right) return m_report.WaitState("Online", shown, 30000);
    const std::string failed = m_session.WaitWindow("Connection Error", 30000);
    if (failed.empty()) return false;
    m_session.Keys(failed, "Return");
    return m_session.WindowGone(failed);
  }
  std::string Sql(const std::string& query) const {
    return Shell(m_session.DataFolder() + "/data.db", query);
  }
  bool SqlBecomes(const std::string& query, const std::string& expected) const {
    return WaitUntil([&] { return Sql(query) == expected; }, std::chrono::seconds(30));
  }
  // Whether the status bar's history word came to show text after the
  // first `after` report lines.
  bool HistoryWordSays(const std::string& text, size_t after) const {
    return WaitReport(
        [&] {
          const std::vector<ReportLine> lines = m_report.Lines();
          for (size_t i = after; i < lines.size(); ++i) {
            const ReportLine& line = lines[i];
            if (line.what != "look" || line.name != "historyStatusLabel") continue;
            const std::string shown = line.text.substr(line.text.rfind('\t') + 1);
            if (shown.find(text) != std::string::npos) return true;
          }
          return false;
        },
        std::chrono::seconds(30));
  }
  // The files below the home holding text.
  std::vector<std::string> FilesHolding(const std::string& text) const {
    std::vector<std::string> holding;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_session.Home()))
      if (entry.is_regular_file() && Slurp(entry.path()).find(text) != std::string::npos)
        holding.push_back(entry.path());
    return holding;
  }
  std::string Log() const { return m_session.Home("ostrel.log"); }

  std::unique_ptr<ProgramRun> m_run;
  std::string m_window;
};

// The display name changed in the settings is the last change; the live
// file is then cut (a disk that failed under it). The next start runs on
// the backup, says the change could not be read back and lists the
// settings in use, and logs it.
TEST_F(KeptData, ACutSettingsFileIsToldWithTheSettingsInUse) {
  // The exit while online writes PsPersistantPublish; as the installation
  // brings it, the display name stays the last change.
  ASSERT_FALSE(
      StartOnline(Entry("DisplayName", "Alice Before") + Entry("PsPersistantPublish", "YES"))
          .empty())
      << Slurp(Log());
  ASSERT_GT(ChangeSetting("lineEdit_DisplayName", "Alice After"), 0u) << m_report.Since(0);
  const std::string live = m_session.ConfigFolder() + "/IMS_Config.ini";
  ASSERT_TRUE(WaitUntil([&] { return Slurp(live).find("Alice After") != std::string::npos; }));
  Quit();
  ASSERT_NE(Slurp(m_session.ConfigFolder() + "/IMS_Config.bak").find("Alice Before"),
            std::string::npos);
  const std::string whole = Slurp(live);
  std::ofstream(live, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);

  const size_t before = m_report.Lines().size();
  ASSERT_FALSE(StartAgain().empty()) << Slurp(Log());
  const std::string box = m_session.WaitWindow("Settings");
  ASSERT_FALSE(box.empty()) << m_session.VisibleWindows();
  ASSERT_TRUE(WaitReport(
      [&] {
        for (const ReportLine& line : m_report.Lines())
          if (line.what == "box" && line.text.rfind("Settings|", 0) == 0) return true;
        return false;
      },
      std::chrono::seconds(20)));
  std::string said;
  for (const ReportLine& line : m_report.Lines())
    if (line.what == "box" && line.text.rfind("Settings|", 0) == 0) said = line.text;
  EXPECT_NE(said.find("Your last change to the settings could not be read back: the settings "
                      "file " + live + " is damaged."),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Display Name: Alice Before SIP URI: alice@ostrel.test"), std::string::npos)
      << said;
  EXPECT_NE(said.find("Proxy: 10.7.0.2 Proxy Port: 5060 Home Domain: ostrel.test"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find(kPassword), std::string::npos);
  EXPECT_EQ(CompareScreen(m_session, "settings_read_from_backup"), "");
  EXPECT_NE(Slurp(m_session.TracesFolder() + "/ostrel.log").find("could not be read back whole"),
            std::string::npos);
  m_session.Keys(box, "Return");
  EXPECT_TRUE(m_session.WindowGone(box)) << m_report.Since(before);
}

// Without a secret store the password lives in the configuration file;
// the one the user replaced is in no file below the home, the backup
// included, and the program signs in with the new one.
TEST_F(KeptData, APasswordChangedWithoutASecretStoreLeavesTheOldOneInNoFile) {
  ASSERT_FALSE(StartOnline().empty()) << Slurp(Log());
  const std::string replaced = "first-pw-Q7";
  ASSERT_TRUE(ChangePassword(replaced, false)) << m_report.Since(0);
  ASSERT_EQ(FilesHolding(replaced).size(), 2u);  // the live file and its backup
  ASSERT_TRUE(ChangePassword(kPassword, true)) << m_report.Since(0);
  EXPECT_EQ(FilesHolding(replaced), std::vector<std::string>{});
  for (const char* name : {"IMS_Config.ini", "IMS_Config.bak"}) {
    const std::string path = m_session.ConfigFolder() + "/" + name;
    EXPECT_EQ(FileMode(path), 0600u) << name;
    EXPECT_NE(Slurp(path).find(kPassword), std::string::npos) << name;
  }
  // Every file the program made is its user's alone (the factory file is
  // the installation's, written by the test).
  for (const std::string& folder :
       {m_session.ConfigFolder(), m_session.DataFolder(), m_session.TracesFolder()}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.path().filename() == "IMS_Config_Factory.ini") continue;
      EXPECT_EQ(FileMode(entry.path()), entry.is_directory() ? 0700u : 0600u) << entry.path();
    }
  }
}

// The data disk fills up during a chat: the lines still show, the status
// bar says they wait, and once there is room again they are stored in
// order, the word gone.
TEST_F(KeptData, LinesReceivedWhileTheDataDiskIsFullAreStoredOnceThereIsRoom) {
  const SmallDisk disk(m_session.DataFolder(), "size=1m,mode=0700");
  ASSERT_TRUE(disk.Mounted());
  ASSERT_FALSE(StartOnline().empty()) << Slurp(Log());
  ASSERT_TRUE(BobSends("before the disk filled")) << Slurp(Log());
  const std::string page = m_session.WaitWindow(kBob);
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows();
  ASSERT_TRUE(SqlBecomes("SELECT COUNT(*) FROM CHAT_HISTORY;", "1\n"));

  disk.Fill();
  const size_t full = m_report.Lines().size();
  for (const char* line : {"while full one", "while full two"}) {
    ASSERT_TRUE(BobSends(line)) << Slurp(Log());
    EXPECT_NE(WaitPage(m_report, kBob, [&](const PageSeen& p) {
                return p.text.find(line) != std::string::npos;
              }).text.find(line),
              std::string::npos);
  }
  EXPECT_TRUE(HistoryWordSays("The disk is full: 2 history entries wait in memory", full))
      << m_report.Since(full);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM CHAT_HISTORY;"), "1\n");
  Capture("xdotool windowraise " + m_window);  // over bob's page, as a click on it would
  EXPECT_EQ(CompareScreen(m_session, "history_waits_for_room"), "");

  disk.Free();
  EXPECT_TRUE(SqlBecomes("SELECT Message, Direction FROM CHAT_HISTORY ORDER BY _id;",
                         "before the disk filled|0\nwhile full one|0\nwhile full two|0\n"))
      << Sql("SELECT * FROM CHAT_HISTORY;");
  EXPECT_EQ(Sql("SELECT COUNT(DISTINCT Comm_History_id) FROM CHAT_HISTORY;"), "1\n");
  // The word gone with the status bar, the window as before the disk filled.
  EXPECT_EQ(CompareScreen(m_session, "history_stored_with_room"), "");
  EXPECT_EQ(FileMode(m_session.DataFolder() + "/data.db"), 0600u);
  EXPECT_NE(Slurp(m_session.TracesFolder() + "/ostrel.log").find("every held entry is stored"),
            std::string::npos);
}

// A folder the program cannot write stops it with a window that names
// the file or folder and why, never the word that another one runs.
TEST_F(KeptData, AnUnwritableRuntimeOrConfigurationFolderIsNamedInAWindow) {
  const struct {
    const char* name;
    std::string mounted;  // made read-only
    bool runtime;         // named as the runtime folder
    std::string why;
  } cases[] = {
      {"runtime", m_session.Home("run"), true,
       "its lock file cannot be made: " + m_session.Home("run") +
           "/ostrel.lock: Read-only file system"},
      {"configuration", m_session.Home(".config"), false,
       "its folder cannot be made or written: " + m_session.Home(".config") +
           "/ostrel: Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SmallDisk readOnly(c.mounted, "ro,size=64k");
    ASSERT_TRUE(readOnly.Mounted());
    if (c.runtime) setenv("XDG_RUNTIME_DIR", c.mounted.c_str(), 1);
    const size_t before = m_report.Lines().size();
    ProgramRun run(m_session.Home(std::string(c.name) + ".log"));
    const std::string box = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
    ASSERT_FALSE(box.empty()) << Slurp(m_session.Home(std::string(c.name) + ".log"));
    EXPECT_TRUE(m_report.WaitReported("box", "qt_msgbox_label",
                                      "Ostrel|Ostrel cannot start: " + c.why + ".", before))
        << m_report.Since(before);
    EXPECT_EQ(CompareScreen(m_session, std::string("unwritable_") + c.name), "");
    m_session.Keys(box, "Return");
    EXPECT_EQ(run.WaitExit(20000), 1);
    EXPECT_NE(Slurp(m_session.Home(std::string(c.name) + ".log")).find("ostrel: " + c.why),
              std::string::npos);
    unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
