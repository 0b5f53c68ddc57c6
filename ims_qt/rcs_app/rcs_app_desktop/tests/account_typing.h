// The account typed in as a person does at a first start: the wizard's
// Advanced, alice's address, user name and password, then on the
// settings' next page the registrar's address, port and domain, and OK,
// after which the program signs in with it; or the wizard's own SIP
// account, address and password, and OK, after which the same program
// signs in with it (no restart, no second question); or that, and the
// registrar's address typed in the settings after it.
#ifndef OSTREL_ACCOUNT_TYPING_H
#define OSTREL_ACCOUNT_TYPING_H

#include <cstdlib>
#include <functional>
#include <string>

#include "desktop_session.h"
#include "line_account.h"
#include "program_run.h"
#include "widget_report.h"

// Tabs to the field and types text into it in place of what it held;
// false when the field was not reached.
inline bool TypeInto(const DesktopSession& session, const WidgetReport& report,
                     const std::string& window, const std::string& field, const std::string& text) {
  if (report.TabTo(window, field).name != field) return false;
  session.Keys(window, "ctrl+a");
  session.Type(window, text);
  return true;
}

// The pid of the program that shows the main window; 0 when none does.
inline int MainWindowPid(const DesktopSession& session) {
  const std::string window = session.WaitWindow("Ostrel");
  return window.empty() ? 0 : std::atoi(Trimmed(Capture("xdotool getwindowpid " + window)).c_str());
}

// OK in the wizard saves at once: the wizard goes, and the same program
// signs in with the account, without a restart or a second question. Its
// pid once the wizard is gone and it still shows the main window; 0 when a
// step failed or another program shows it. onOk runs as
// OK is pressed. (It waits for no line state: the sign-in may fail on
// purpose.)
inline int OkAndSignIn(const DesktopSession& session, const WidgetReport& report,
                       ProgramRun& run, const std::function<void()>& onOk = {}) {
  const std::string wizard = session.WaitWindow("Basic Account Wizard");
  if (wizard.empty() || report.TabTo(wizard, "pushButton_ok").name.empty()) return 0;
  if (onOk) onOk();
  session.Keys(wizard, "space");
  // A question before the save would hold the wizard open.
  if (!session.WindowGone(wizard) || ProcessEnded(run.Pid())) return 0;
  return MainWindowPid(session) == run.Pid() ? run.Pid() : 0;
}

// The settings' next page, the network's, as Ctrl+Tab turns it from the
// first; false when it did not turn. The turn moves the focus off the page
// it hides; a Tab sent before the program had turned would be taken for a
// step from the field before.
inline bool TurnToNetworkPage(const DesktopSession& session, const WidgetReport& report,
                              const std::string& settings) {
  const size_t turned = report.Lines().size();
  session.Keys(settings, "ctrl+Tab");
  return report.WaitReported("tab", "qt_tabwidget_tabbar", "1", turned);
}

// The settings opened with Ctrl+A from window, changed as change says
// (nothing when it is empty; false when a step of it failed) and OK
// pressed, until they closed; how many report lines there were before OK,
// 0 when a step could not be taken.
inline size_t SaveSettings(const DesktopSession& session, const WidgetReport& report,
                           const std::string& window,
                           const std::function<bool(const std::string& settings)>& change = {}) {
  session.Keys(window, "ctrl+a");
  const std::string settings = session.WaitWindow("Advanced Account Wizard");
  if (settings.empty() || (change && !change(settings)) ||
      report.TabTo(settings, "btnOK").name.empty()) {
    return 0;
  }
  const size_t shown = report.Lines().size();
  session.Keys(settings, "space");
  return session.WindowGone(settings) ? shown : 0;
}

// Called with the settings window and the field just typed into (the user
// name, then the password), while that field has the focus.
using TypedFieldLook = std::function<void(const std::string& settings, const std::string& field)>;

// Wizard, Advanced, the account in the settings, OK, all with the
// keyboard; the program's pid once the settings closed (they take effect
// without a restart), 0 when a step could not be taken.
inline int TypeTheAccount(const DesktopSession& session, const WidgetReport& report,
                          ProgramRun& run, const TypedFieldLook& look = {}) {
  const std::string wizard = session.WaitWindow("Basic Account Wizard");
  if (wizard.empty() || report.TabTo(wizard, "pushButton_advanced").name.empty()) return 0;
  session.Keys(wizard, "space");
  const std::string settings = session.WaitWindow("Advanced Account Wizard");
  if (settings.empty()) return 0;
  const std::pair<const char*, const char*> account[] = {
      {"lineEdit_SipUri", "alice@ostrel.test"},
      {"lineEdit_SipUsername", "alice@ostrel.test"},
      {"lineEdit_SipPassword", kPassword}};
  for (const auto& [field, text] : account) {
    if (!TypeInto(session, report, settings, field, text)) return 0;
    if (look && field != account[0].first) look(settings, field);
  }
  if (!TurnToNetworkPage(session, report, settings) ||
      !TypeInto(session, report, settings, "lineEdit_ProxyIp", kRegistrarAddress) ||
      !TypeInto(session, report, settings, "lineEdit_ProxyPort", "5060") ||
      !TypeInto(session, report, settings, "lineEdit_HomeDomain", "ostrel.test") ||
      report.TabTo(settings, "btnOK").name.empty()) {
    return 0;
  }
  session.Keys(settings, "space");
  return session.WindowGone(settings) ? run.Pid() : 0;
}

// The wizard's first choice as a new user takes it: a SIP account with any
// provider, its address and password typed, and OK. The program's pid
// (the same program, signing in with it), 0 when a step could not be
// taken.
inline int TypeSipAccount(const DesktopSession& session, const WidgetReport& report,
                          ProgramRun& run, const std::string& address,
                          const std::function<void()>& onOk = {},
                          const std::string& password = kPassword) {
  const std::string wizard = session.WaitWindow("Basic Account Wizard");
  if (wizard.empty() || !TypeInto(session, report, wizard, "lineEdit_username", address) ||
      !TypeInto(session, report, wizard, "lineEdit_password", password)) {
    return 0;
  }
  return OkAndSignIn(session, report, run, onOk);
}

// A provider whose domain no DNS names: its address and password typed in
// the wizard's SIP account (which turns voice on the plain SIP way); the
// sign-in ends in a box that says no server was found for the domain and
// sends the user to the settings, where, the box closed, the registrar's
// address and port go on the network page. The report line count before
// the settings' OK, from which the sign-in they start is waited for; 0
// when a step could not be taken or the box said otherwise.
inline size_t TypeSipAccountWithRegistrar(const DesktopSession& session,
                                          const WidgetReport& report, ProgramRun& run,
                                          const std::string& address) {
  const size_t typed = report.Lines().size();
  if (TypeSipAccount(session, report, run, address) <= 0) return 0;
  const std::string box = session.WaitWindow("Connection Error", 30000);
  const std::string told = "Connection Error|No server was found for " +
                           address.substr(address.find('@') + 1) +
                           ". Please check the domain (and the proxy, if you set one) in your "
                           "settings.";
  if (box.empty() || !report.WaitReported("box", "qt_msgbox_label", told, typed)) return 0;
  session.Keys(box, "Return");
  if (!session.WindowGone(box)) return 0;
  return SaveSettings(session, report, session.WaitWindow("Ostrel"),
                      [&](const std::string& settings) {
                        return TurnToNetworkPage(session, report, settings) &&
                               TypeInto(session, report, settings, "lineEdit_ProxyIp",
                                        kRegistrarAddress) &&
                               TypeInto(session, report, settings, "lineEdit_ProxyPort", "5060");
                      });
}

#endif
