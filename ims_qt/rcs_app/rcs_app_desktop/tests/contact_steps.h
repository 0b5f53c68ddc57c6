// Steps on the contacts tab of the real program, as a person takes them:
// a new contact typed into the dialog from Ctrl+N, a row of the list
// clicked where the report placed it, a contact's page opened by a
// double-click.
#ifndef OSTREL_CONTACT_STEPS_H
#define OSTREL_CONTACT_STEPS_H

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "desktop_session.h"
#include "widget_report.h"

class ContactSteps {
 public:
  ContactSteps(const DesktopSession& session, const WidgetReport& report)
      : m_session(session), m_report(report) {}

  // Ctrl+N in window, the name, the URI (tabbing to it as a person does),
  // the favourite mark when asked for, and Return; the dialog's window id.
  std::string Add(const std::string& window, const std::string& name, const std::string& uri,
                  bool favorite = false) const {
    m_session.Keys(window, "ctrl+n");
    const std::string dialog = m_session.WaitWindow("New Contact");
    if (dialog.empty()) return "";
    m_report.TabTo(dialog, "nameLineEdit");
    m_session.Type(dialog, name);
    if (favorite) {
      m_report.TabTo(dialog, "favoriteButton");
      m_session.Keys(dialog, "space");
    }
    m_report.TabTo(dialog, "idLineEdit");
    m_session.Type(dialog, uri);
    m_session.Keys(dialog, "Return");
    return dialog;
  }
  // Clicks (or double-clicks) row i of window's list where the report placed
  // it, once the list has been painted with that row: before that the report
  // has no list, and the click would land on the account header above it,
  // which opens the wizard over the window.
  void ClickRow(const std::string& window, int row, bool twice = false) const {
    ReportLine list;
    WaitReport(
        [&] {
          list = m_report.Last("contacts");
          const auto rows = list.text.empty() ? 0 : std::count(list.text.begin(), list.text.end(), '|') + 1;
          return list.width > 0 && rows > row;
        },
        std::chrono::seconds(20));
    Capture("xdotool mousemove --window " + window + " " + std::to_string(list.x + 80) + " " +
            std::to_string(list.y + 25 + 50 * row) + " click " +
            (twice ? "--repeat 2 --delay 40 " : "") + "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // The window titled so that a double-click on row i opens. The two clicks
  // make a double-click only within the toolkit's interval (400 ms): on a
  // loaded machine xdotool may be held between them, and the program sees
  // two single clicks, which only select. So it double-clicks again then.
  std::string OpenByDoubleClick(const std::string& window, int row, const std::string& title) const {
    std::string page;
    for (int attempt = 0; attempt < 3 && page.empty(); ++attempt) {
      ClickRow(window, row, true);
      page = m_session.WaitWindow(title, 8000);
    }
    return page;
  }

 private:
  const DesktopSession& m_session;
  const WidgetReport& m_report;
};

#endif
