/*
 * Sends Qt's messages to the run's log and, when verbose, to the terminal. open sets up both
 * descriptors before it installs WriteMessage, which then decides for each message where it goes.
 * tellUser passes by the handler and the level.
 */
#include "desktoplog.h"

#include <stdio.h>
#include <unistd.h>

#include <QDateTime>
#include <QString>
#include <atomic>

#include "run_log.h"

namespace {

// The logger level at which each kind of message is written.
int LevelOf(QtMsgType type) {
  switch (type) {
    case QtFatalMsg:
    case QtCriticalMsg: return 0;
    case QtWarningMsg: return 1;
    case QtInfoMsg: return 2;
    case QtDebugMsg: return 4;
  }
  return 4;
}

char KindOf(QtMsgType type) {
  switch (type) {
    case QtFatalMsg: return 'F';
    case QtCriticalMsg: return 'E';
    case QtWarningMsg: return 'W';
    case QtInfoMsg: return 'I';
    case QtDebugMsg: return 'D';
  }
  return '?';
}

int g_log = -1;
int g_terminal = -1;  // the standard error as the program found it
bool g_verbose = false;
// Atomic because Qt may call the handler from any thread while setLevel changes the level.
std::atomic<int> g_level{1};

void WriteMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const bool logged = LevelOf(type) <= g_level.load();
  if (!logged && !g_verbose) return;
  const QString category = context.category != nullptr && qstrcmp(context.category, "default") != 0
                               ? QString(context.category) + ": "
                               : QString();
  // Category and message go in by one arg call, so a "%1" inside the message stays as it is.
  const std::string line = QString("%1 %2 %3%4\n")
                               .arg(QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz"))
                               .arg(KindOf(type))
                               .arg(category, message)
                               .toStdString();
  if (logged) RunLogWrite(g_log, line);
  if (g_verbose) RunLogWrite(g_terminal, line);
}

}  // namespace

bool DesktopLog::open(const std::string& folder, bool verbose) {
  g_log = RunLogOpen(folder + "/ostrel.log");
  if (g_log < 0) return false;
  g_verbose = verbose;
  // Verbose keeps the standard error on the terminal, where the core's and
  // the libraries' own prints then go as well.
  g_terminal = verbose ? STDERR_FILENO : RunLogTakeStandardError(g_log);
  qInstallMessageHandler(WriteMessage);
  return true;
}

// A negative level counts as 0, so errors are still logged. Level 3 acts as 2 here, as debug
// messages need 4.
void DesktopLog::setLevel(int loggerLevel) { g_level = loggerLevel < 0 ? 0 : loggerLevel; }

void DesktopLog::tellUser(const std::string& why) {
  const std::string line = "ostrel: " + why + "\n";
  // Before open there is no log, and the line goes to the standard error alone.
  if (g_log >= 0) RunLogWrite(g_log, line);
  RunLogWrite(g_terminal >= 0 ? g_terminal : STDERR_FILENO, line);
}
