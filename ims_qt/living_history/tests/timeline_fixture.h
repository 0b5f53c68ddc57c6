// A history timeline hosted on an Xvfb of the test's own (fresh home,
// C.UTF-8), its store on a "data.db" that the sqlite3 shell fills, and
// the page read back through its own script.
#ifndef OSTREL_TIMELINE_FIXTURE_H
#define OSTREL_TIMELINE_FIXTURE_H

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QWebFrame>
#include <ctime>
#include <fstream>
#include <memory>

#include "desktop_session.h"
#include "desktoppaths.h"
#include "personallivinghistorytimeline.h"
#include "rcsctrldataprovider.h"
#include "thememanager.h"

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* out) {
  *out << list.join("|").toStdString();
}

// One display and one application for the whole test program.
inline DesktopSession& Session() {
  static DesktopSession* session = new DesktopSession;
  return *session;
}

inline QApplication* GuiApplication() {
  static int argc = 1;
  static char name[] = "ostrel_timeline_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    Session();
    // Dates on screen as the reference shows them.
    setenv("TZ", "UTC", 1);
    tzset();
    return new QApplication(argc, argv);
  }();
  return app;
}

class TimelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Session().Ready()) << "no Xvfb";
    GuiApplication();
    const QString data = QString::fromStdString(Session().DataFolder());
    QDir().mkpath(data);
    QDir().mkpath(QString::fromStdString(Session().ConfigFolder()));
    QFile::remove(data + "/data.db");
    DesktopPaths::setFolders(QString::fromStdString(Session().ConfigFolder()), data, QString());
    ThemeManager::instance()->setTheme(0);
    RCSCtrlDataProvider::instance()->createSchema();
  }
  void TearDown() override {
    m_view.reset();
    delete RCSCtrlDataProvider::instance();
  }

  // Statements run by the sqlite3 shell from a file, so that any quote
  // in them is the database's business only.
  void Sql(const std::string& statements) {
    const std::string file = Session().Home("rows.sql");
    std::ofstream(file) << statements;
    const std::string out =
        Capture("sqlite3 " + Session().DataFolder() + "/data.db < " + file);
    ASSERT_EQ(out, "") << statements;
  }

  // The history tab's timeline over all history, shown, for period.
  void ShowHistory(int period) {
    m_view = std::make_unique<PersonalLivingHistoryTimeline>();
    m_view->resize(640, 720);
    m_view->show();
    m_view->setHistoryModel(new HistoryQueryModel, period);
    ASSERT_TRUE(WaitShown());
  }

  // Every call reached the page and its batch was laid out.
  bool WaitShown(int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      QTest::qWait(20);
      if (m_view->isSettled() &&
          Js("coalescedHTML !== null && !coalescedHTML.coalescing").toBool()) {
        return true;
      }
    }
    return false;
  }

  QVariant Js(const QString& script) {
    return m_view->page()->mainFrame()->evaluateJavaScript(script);
  }
  QStringList JsList(const QString& script) { return Js(script).toStringList(); }

  // Each entry as the page names it: a stored one by its history id, a
  // live one by its element id ("_" and the service handle).
  QStringList EntryNames() {
    return JsList("$('#HistoryItem .widget').map(function(){return this.id || $(this).attr('data-id');}).get()");
  }

  // A real click on the first element the selector finds.
  void Click(const QString& selector) {
    const QVariantMap box =
        Js(QString("(function(){var r=$(%1)[0].getBoundingClientRect();"
                   "return {x:r.left+r.width/2,y:r.top+r.height/2};})()")
               .arg(QString("\"%1\"").arg(selector)))
            .toMap();
    QTest::mouseClick(m_view.get(), Qt::LeftButton, {},
                      QPoint(box["x"].toInt(), box["y"].toInt()));
  }

  // Another period, as the window's period buttons choose it, and the rebuild.
  bool ShowPeriod(int period) {
    QSignalSpy settled(m_view.get(), &EnhancedLivingHistoryTimeline::settled);
    m_view->slotHistoryPeriodChanged(period);
    return (!settled.isEmpty() || settled.wait(10000)) && WaitShown();
  }

  // A conversation page's timeline over one party's history.
  void ShowPage(const QString& party, int period) {
    RCSCtrlContactInfo contact;
    contact.userId = party;
    m_view = std::make_unique<EnhancedLivingHistoryTimeline>();
    m_view->resize(480, 600);
    m_view->show();
    m_view->setHistoryModel(new HistoryQueryModel(contact), period);
    ASSERT_TRUE(WaitShown());
  }

  std::unique_ptr<EnhancedLivingHistoryTimeline> m_view;
};

#endif
