// The real program as a user starts it: on its own Xvfb, in a fresh home,
// driven with xdotool, its screens compared with references.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "desktop_session.h"
#include "program_run.h"
#include "wait_until.h"

namespace {

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_session.Ready()); }
  std::string Log(const std::string& name) const { return m_session.Home(name + ".log"); }
  // Starts the program and waits for its main window; "" when none came.
  // A start under the sanitizers beside other programs took more than 20 s.
  std::string StartAndWait(ProgramRun** ppRun, const std::string& name = "ostrel") {
    *ppRun = new ProgramRun(Log(name));
    return m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
  }
  // Closes the wizard when it stands within timeoutMs, and waits until its
  // window is gone: a key sent to the main window while the closed wizard
  // still stands reaches the wizard, and a loaded machine may take long
  // to take it down.
  void CloseTheWizard(int timeoutMs) {
    const std::string wizard = m_session.WaitWindow("Basic Account Wizard", timeoutMs);
    if (wizard.empty()) return;
    m_session.Keys(wizard, "Escape");
    EXPECT_TRUE(m_session.WindowGone(wizard, 20000));
  }
  // Starts the program and closes the wizard it opens; the main window.
  std::string StartPastTheWizard(ProgramRun** ppRun, const std::string& name = "ostrel") {
    const std::string window = StartAndWait(ppRun, name);
    CloseTheWizard(60000);
    return window;
  }
  // Exits through Ctrl+Q in the main window (the wizard closed first).
  int ExitWithKeys(ProgramRun& run, const std::string& window) {
    CloseTheWizard(2000);
    m_session.Keys(window, "ctrl+q");
    return run.WaitExit(ProgramRun::kQuitMs);
  }

  DesktopSession m_session;
};

TEST_F(ProgramTest, FirstStartMakesItsFilesAndOpensTheWizardOverTheOfflineWindow) {
  ProgramRun* run = nullptr;
  const std::string window = StartAndWait(&run);
  std::unique_ptr<ProgramRun> owner(run);
  ASSERT_FALSE(window.empty()) << Slurp(Log("ostrel"));
  ASSERT_FALSE(m_session.WaitWindow("Basic Account Wizard").empty());
  for (const std::string& folder :
       {m_session.ConfigFolder(), m_session.DataFolder(), m_session.TracesFolder()}) {
    EXPECT_EQ(FileMode(folder), 0700u) << folder;
  }
  EXPECT_EQ(Capture("sqlite3 " + m_session.DataFolder() + "/data.db .schema"),
            Slurp(OSTREL_DATA_DB_SCHEMA));
  EXPECT_EQ(FileMode(m_session.ConfigFolder() + "/IMS_Config_Factory.ini"), 0600u);
  EXPECT_NE(Slurp(m_session.ConfigFolder() + "/IMS_Config_Factory.ini")
                .find("e_Qor_Configuration_ChatEnabled|W|YES;+g.oma.sip-im;"),
            std::string::npos);
  EXPECT_EQ(FileMode(m_session.ConfigFolder() + "/IMS_Config.ini"), 0600u);
  EXPECT_EQ(FileMode(m_session.DataFolder() + "/data.db"), 0600u);
  EXPECT_EQ(FileMode(m_session.Home("data.db")), 01000u);  // nothing in the working directory
  EXPECT_EQ(CompareScreen(m_session, "first_start"), "");
  EXPECT_EQ(ExitWithKeys(*run, window), 0);
}

TEST_F(ProgramTest, SecondStartSaysOneRunsAndAStartAfterAKillSucceeds) {
  ProgramRun* first = nullptr;
  const std::string window = StartAndWait(&first, "first");
  std::unique_ptr<ProgramRun> owner(first);
  ASSERT_FALSE(window.empty()) << Slurp(Log("first"));

  ProgramRun second(Log("second"));
  const std::string box = m_session.WaitWindow("ostrel", 60000, window);
  ASSERT_FALSE(box.empty()) << Slurp(Log("second"));
  EXPECT_EQ(CompareScreen(m_session, "second_start"), "");
  // Its OK button, the box's default, by Return; pressed again should the
  // box not have taken the first (a loaded machine may still be placing
  // it), but never once the box is gone, where the key would reach the
  // first program's window while the second is still ending.
  int code = -1;
  for (int attempt = 0; attempt < 20 && code == -1; ++attempt) {
    if (m_session.VisibleWindows().find(box + " ") != std::string::npos)
      m_session.Keys(box, "Return");
    code = second.WaitExit(3000);
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(first->WaitExit(0), -1);  // the first keeps running

  first->Kill();
  // The server drops a killed client's window when it notices the lost
  // connection, which on a loaded machine comes after the kill: until
  // then "Ostrel" would still find the first's.
  ASSERT_TRUE(m_session.WindowGone(window, 20000)) << m_session.VisibleWindows();
  // Its wizard is waited for: one that came up after the Ctrl+Q below
  // would stand, modal, between the key and the window.
  ProgramRun* third = nullptr;
  const std::string again = StartPastTheWizard(&third, "third");
  std::unique_ptr<ProgramRun> thirdOwner(third);
  ASSERT_FALSE(again.empty()) << Slurp(Log("third"));
  EXPECT_EQ(ExitWithKeys(*third, again), 0);
}

TEST_F(ProgramTest, ClosingWithoutATrayHostEndsTheProgram) {
  ProgramRun* run = nullptr;
  const std::string window = StartPastTheWizard(&run);
  std::unique_ptr<ProgramRun> owner(run);
  ASSERT_FALSE(window.empty()) << Slurp(Log("ostrel"));
  m_session.AskToClose(window);
  EXPECT_EQ(run->WaitExit(ProgramRun::kQuitMs), 0);
}

TEST_F(ProgramTest, ClosingWithATrayHostHidesTheWindowAndSaysItStillRuns) {
  PeerProcess trayer({"/usr/bin/trayer", "--edge", "bottom", "--align", "right"},
                     m_session.Home("trayer.log"));
  ASSERT_FALSE(m_session.WaitWindow("panel").empty()) << Slurp(m_session.Home("trayer.log"));
  ProgramRun* run = nullptr;
  const std::string window = StartPastTheWizard(&run);
  std::unique_ptr<ProgramRun> owner(run);
  ASSERT_FALSE(window.empty()) << Slurp(Log("ostrel"));
  m_session.AskToClose(window);
  EXPECT_TRUE(m_session.WindowGone(window));
  EXPECT_EQ(run->WaitExit(1000), -1);  // still running, in the tray
  EXPECT_EQ(CompareScreen(m_session, "closed_to_tray"), "");
  trayer.Stop();
}

TEST_F(ProgramTest, ThemeChosenFromTheMenuRepaintsAndIsKept) {
  // An account set up before: no wizard stands over the window.
  Capture("mkdir -p " + m_session.ConfigFolder() + " && printf 'R|1|e_Qor_Configuration_AutoLogin|W|ALWAYS|\\nR|1|e_Qor_Configuration_AuthenticationType|W|DIGEST|\\n' > " +
          m_session.ConfigFolder() + "/IMS_Config_Factory.ini");
  ProgramRun* run = nullptr;
  const std::string window = StartAndWait(&run);
  std::unique_ptr<ProgramRun> owner(run);
  ASSERT_FALSE(window.empty()) << Slurp(Log("ostrel"));
  EXPECT_EQ(m_session.WaitWindow("Basic Account Wizard", 1500), "");
  // Options, its fourth entry (Theme), then Classic, as a person picks them.
  Capture("xdotool mousemove --window " + window + " 160 10 click 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Capture("xdotool key Down Down Down Down Right Down Return");
  EXPECT_TRUE(WaitUntil(
      [&] { return Slurp(m_session.ConfigFolder() + "/settings.ini").find("Theme=1") != std::string::npos; },
      std::chrono::seconds(10)));
  EXPECT_EQ(CompareScreen(m_session, "theme_classic"), "");
  m_session.Keys(window, "ctrl+q");
  EXPECT_EQ(run->WaitExit(ProgramRun::kQuitMs), 0) << Slurp(Log("ostrel"));
}

// OK in the wizard saves the account and the same program signs in with
// it: no second question, no restart, no second program, no wizard again.
TEST_F(ProgramTest, WizardSavesTheAccountAndTheProgramSignsInWithItWithoutARestart) {
  ProgramRun* run = nullptr;
  const std::string window = StartAndWait(&run);
  std::unique_ptr<ProgramRun> owner(run);
  ASSERT_FALSE(window.empty()) << Slurp(Log("ostrel"));
  const std::string wizard = m_session.WaitWindow("Basic Account Wizard");
  ASSERT_FALSE(wizard.empty());
  // The first preset (below any provider), user name, password, past the
  // display name to OK, in tab order, as typed.
  m_session.Keys(wizard, "Down Tab");
  m_session.Type(wizard, "bob smith");
  m_session.Keys(wizard, "Tab");
  m_session.Type(wizard, "s3cret pw");
  m_session.Keys(wizard, "Tab Tab space");
  ASSERT_TRUE(m_session.WindowGone(wizard)) << m_session.VisibleWindows();

  // The account is saved and the program it was typed into signs in with
  // it at once: a box says why the sign-in failed here, without a network,
  // and the window shows the account and the same words.
  const std::string config = Slurp(m_session.ConfigFolder() + "/IMS_Config.ini");
  EXPECT_NE(config.find("sip:bob%20smith@a1.example"), std::string::npos) << config;
  EXPECT_NE(config.find("e_Qor_Configuration_AutoLogin|W|ALWAYS|"), std::string::npos);
  EXPECT_EQ(FileMode(m_session.ConfigFolder() + "/IMS_Config.ini"), 0600u);
  EXPECT_EQ(m_session.WaitWindow("Ostrel"), window);
  EXPECT_EQ(std::atoi(Trimmed(Capture("xdotool getwindowpid " + window)).c_str()), run->Pid());
  const std::string failed = m_session.WaitWindow("Sign in");
  ASSERT_FALSE(failed.empty()) << m_session.VisibleWindows();
  m_session.Keys(failed, "Return");
  EXPECT_TRUE(m_session.WindowGone(failed));
  EXPECT_EQ(CompareScreen(m_session, "wizard_saved"), "");
  EXPECT_EQ(Slurp(Log("ostrel")).find("s3cret"), std::string::npos);  // no password in output
  EXPECT_EQ(Slurp(m_session.TracesFolder() + "/ostrel.log").find("s3cret"), std::string::npos);
  EXPECT_EQ(m_session.WaitWindow("Basic Account Wizard", 1500), "");
  EXPECT_EQ(ExitWithKeys(*run, window), 0);
}

// Without Digest in the configuration and no card the core refuses to
// start; the program reads its configuration right after the refusal and
// exits soon after it, both while a teardown of the refused framework
// could still have run. A few runs, each ending with exit code 0.
TEST_F(ProgramTest, ARefusedCoreLeavesTheProgramOfflineAndItExitsCleanly) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    SCOPED_TRACE(attempt);
    Capture("mkdir -p " + m_session.ConfigFolder() + " && : > " + m_session.ConfigFolder() +
            "/IMS_Config_Factory.ini");
    ProgramRun* run = nullptr;
    const std::string window = StartPastTheWizard(&run);
    std::unique_ptr<ProgramRun> owner(run);
    ASSERT_FALSE(window.empty()) << Slurp(Log("ostrel"));
    m_session.Keys(window, "ctrl+q");
    EXPECT_EQ(run->WaitExit(ProgramRun::kQuitMs), 0) << Slurp(Log("ostrel"));
    Capture("rm -rf " + m_session.ConfigFolder());
  }
}

// Started as a user starts it, the program writes nothing on the terminal:
// its messages (a warning of the toolkit's, the core's line states) are in
// its log in the traces folder, which the next start keeps as the run
// before; --verbose copies the messages to the terminal as well and leaves
// the core's own prints there.
TEST_F(ProgramTest, WhatItPrintsGoesToItsLogAndTheTerminalOnlyWhenAskedFor) {
  const std::string log = m_session.TracesFolder() + "/ostrel.log";
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "quiet");
    const std::string terminal = Log(verbose ? "verbose" : "quiet");
    ProgramRun run(terminal, {}, "", {}, verbose);
    const std::string window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
    ASSERT_FALSE(window.empty()) << Slurp(terminal) << Slurp(log);
    // Its wizard is waited for: one that came up after Ctrl+Q would stand,
    // modal, between the key and the window.
    const std::string wizard = m_session.WaitWindow("Basic Account Wizard", 60000);
    if (!wizard.empty()) m_session.Keys(wizard, "Escape");
    const std::string core = verbose ? terminal : log;
    EXPECT_TRUE(WaitUntil([&] { return Slurp(core).find("new state: Offline") != std::string::npos; },
                          std::chrono::seconds(20)))
        << Slurp(core);
    EXPECT_EQ(ExitWithKeys(run, window), 0);
    const std::string logged = Slurp(log);
    // The toolkit's warning of the unset runtime folder (the test's session
    // unsets it), with its time and kind.
    EXPECT_NE(logged.find(" W QStandardPaths: XDG_RUNTIME_DIR not set"), std::string::npos) << logged;
    EXPECT_EQ(FileMode(log), 0600u);
    if (verbose) {
      EXPECT_NE(Slurp(terminal).find(" W QStandardPaths: XDG_RUNTIME_DIR not set"), std::string::npos)
          << Slurp(terminal);
      EXPECT_NE(Slurp(log + ".1").find("new state: Offline"), std::string::npos);  // the quiet run
    } else {
      EXPECT_EQ(Slurp(terminal), "");
    }
  }
}

TEST_F(ProgramTest, WithoutADisplayItSaysSoInOneLineAndExits1) {
  for (const char* display : {"", ":31999"}) {
    if (*display == '\0') unsetenv("DISPLAY");
    else setenv("DISPLAY", display, 1);
    ProgramRun run(Log("nodisplay"));
    EXPECT_EQ(run.WaitExit(10000), 1) << display;
    const std::string out = Slurp(Log("nodisplay"));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find("no display"), std::string::npos) << out;
  }
}

}  // namespace
