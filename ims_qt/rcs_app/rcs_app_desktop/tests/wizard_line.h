// A new user's program on the line, signed in through the wizard alone:
// a fresh home (the program places its own factory configuration), alice's
// address at kamailio's and her password typed into the wizard's SIP
// account (any provider), OK; kamailio relays calls, so that carol (baresip, bound
// there) can be called as "carol". The program ends with the test, killed
// by its pid unless it quit.
#ifndef OSTREL_WIZARD_LINE_H
#define OSTREL_WIZARD_LINE_H

#include <memory>
#include <string>

#include "account_typing.h"
#include "call_steps.h"
#include "chat_steps.h"
#include "program_line.h"

class WizardLineTest : public ProgramLineTest {
 protected:
  std::string OtherRequests() const override { return kKamailioRelayCalls; }
  // Starts the program, types the account into the wizard and waits
  // until it is online; the main window, "" when a step failed.
  std::string StartSignedIn() {
    m_run = std::make_unique<ProgramRun>(Log());
    const std::string window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
    if (window.empty()) return "";
    const size_t typed = m_report.Lines().size();
    if (TypeSipAccount(m_session, m_report, *m_run, "alice@" + std::string(kRegistrarAddress)) <= 0)
      return "";
    return m_report.WaitState("Online", typed, 30000) ? window : "";
  }
  std::string Log() const { return m_session.Home("ostrel.log"); }
  std::string LogText() const { return Slurp(Log()); }
  // Carol's address at the account's domain, the title of her page.
  static std::string Carol() { return "sip:carol@" + std::string(kRegistrarAddress); }
  void Shot(const std::string& name) const {
    Capture("mkdir -p screens");
    EXPECT_TRUE(m_session.Screenshot("screens/" + name + ".png")) << name;
  }
  // Quits with Ctrl+Q; the exit code.
  int Quit(const std::string& window) {
    m_session.Keys(window, "ctrl+q");
    const int code = m_run->WaitExit(ProgramRun::kQuitMs);
    if (code != -1) m_run.reset();
    return code;
  }

  TempDir m_peersDir;
  std::unique_ptr<ProgramRun> m_run;
};

#endif
