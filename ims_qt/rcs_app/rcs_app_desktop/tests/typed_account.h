// The program as a person sets it up: a home whose installation brings
// the line and its services but no account, the program started there,
// and alice's account typed in the wizard's Advanced and the settings,
// with no restart; the tests of each feature then go on from the window
// it signed in with.
#ifndef OSTREL_TYPED_ACCOUNT_H
#define OSTREL_TYPED_ACCOUNT_H

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "account_typing.h"
#include "desktop_session.h"
#include "line_account.h"
#include "program_run.h"
#include "widget_report.h"

// What the installation brings to the session's home: the line's entries
// and these further ones, no account.
inline void Install(const DesktopSession& session, const std::string& further) {
  std::filesystem::create_directories(session.ConfigFolder());
  std::ofstream(session.ConfigFolder() + "/IMS_Config_Factory.ini") << LineConfiguration() + further;
}

// The program run has just started from a home with no account: alice's
// account typed in, the main window once it shows signed in; "" when a
// step failed.
inline std::string SignedInAsTyped(const DesktopSession& session, const WidgetReport& report,
                                   ProgramRun& run) {
  const std::string window = session.WaitWindow("Ostrel", ProgramRun::kStartMs);
  if (window.empty()) return "";
  const size_t typed = report.Lines().size();
  if (TypeTheAccount(session, report, run) <= 0) return "";
  return report.WaitState("Online", typed, 30000) ? window : "";
}

// Install, start the program and type the account in; the main window
// once signed in, "" when a step failed.
inline std::string StartAndTypeTheAccount(const DesktopSession& session, const WidgetReport& report,
                                          std::unique_ptr<ProgramRun>& run,
                                          const std::string& installed) {
  Install(session, installed);
  run = std::make_unique<ProgramRun>(session.Home("ostrel.log"));
  return SignedInAsTyped(session, report, *run);
}

#endif
