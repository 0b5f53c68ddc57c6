// The desktop program: one instance per user, its files in the user's XDG
// folders, what it prints in its log there (on the terminal too with
// --verbose), the contact store prepared, the main window until exit.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include "desktop_folders.h"
#include "desktoplog.h"
#include "desktoppaths.h"
#include "desktopconfig.h"
#include "display_check.h"
#include "mainwindow.h"
#include "passwordstore.h"
#include "private_file.h"
#include "qor_file.h"
#include "rcsctrldataprovider.h"
#include "rcsctrlregister.h"
#include "single_instance.h"
#include "thememanager.h"
#include "widgetreport.h"

namespace {

// Says why the program cannot run: in its log and on the terminal, and in
// a window, as a program started from a menu has no terminal to read.
int Fail(const std::string& why) {
  DesktopLog::tellUser(why);
  WidgetReport::installFromEnvironment();
  QMessageBox box(QMessageBox::Critical, "Ostrel",
                  QObject::tr("Ostrel cannot start: %1.").arg(QString::fromStdString(why)));
  box.setTextFormat(Qt::PlainText);
  box.exec();
  return 1;
}

// The same before the program's own application object exists.
int FailBeforeWindows(int& argc, char** argv, const std::string& why) {
  QApplication app(argc, argv);
  return Fail(why);
}

bool AskedToBeVerbose(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--verbose") == 0) return true;
  }
  return false;
}

// The log's level as the account's settings give it; a setting with no
// value leaves the level as it is.
void ApplyConfiguredLogLevel() {
  bool given = false;
  const int level = configValue(e_Qor_Configuration_LoggerLevel).toInt(&given);
  if (given) DesktopLog::setLevel(level);
}

// The factory configuration goes into the configuration folder once; the
// core's store makes the live file from it (0600, it will hold passwords).
bool PlaceFactoryConfiguration(const DesktopFolders& folders) {
  QFile factory(":/IMS_Config_Factory.ini");
  if (!factory.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = factory.readAll();
  return PrivateFileWriteOnce(folders.config + "/IMS_Config_Factory.ini", bytes.toStdString());
}

void ShowAlreadyRunning() {
  QMessageBox box;
  box.setText(QObject::tr(
      "An instance of the application is already running. \nPlease check the notification bar."));
  box.setIcon(QMessageBox::Information);
  box.exec();
}

}  // namespace

int main(int argc, char** argv) {
  // Everything the program writes is its user's alone: the history, the
  // configuration with its password, received files, the logs.
  umask(077);
  std::string why;
  if (!DisplayAvailable(&why)) {
    DesktopLog::tellUser(why);
    return 1;
  }
  // Sizes follow the screen's scale; the drawings are rendered for it.
  QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  // Every window paints in software. A window that may also host OpenGL
  // makes the X platform choose a GL visual at its creation, and that
  // loads the display's whole GL driver (with Mesa's software one, LLVM:
  // 45 MiB resident) for a program that draws nothing with GL.
  QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
  DesktopFolders folders;
  if (!DesktopFoldersFromEnvironment(&folders))
    return FailBeforeWindows(argc, argv, "neither XDG folders nor HOME are set");
  if (!DesktopFoldersCreate(folders, &why))
    return FailBeforeWindows(argc, argv, "its folder cannot be made or written: " + why);
  if (!DesktopLog::open(folders.traces, AskedToBeVerbose(argc, argv)))
    return FailBeforeWindows(argc, argv, "cannot write the log in " + folders.traces);

  QApplication app(argc, argv);
  SingleInstance instance;
  if (!instance.Acquire(folders.runtime, 0, &why)) {
    if (!why.empty()) return Fail("its lock file cannot be made: " + why);
    ShowAlreadyRunning();
    return 0;
  }
  QApplication::setQuitOnLastWindowClosed(false);
  WidgetReport::installFromEnvironment();
  DesktopPaths::setFolders(QString::fromStdString(folders.config),
                           QString::fromStdString(folders.data),
                           QString::fromStdString(folders.traces));
  // The core keeps its configuration, records and traces in the user's
  // folders, never in the working directory.
  if (Qor_FileSetFolders(folders.config.c_str(), folders.data.c_str(), folders.traces.c_str()) !=
      e_Qor_Status_Success) {
    return Fail("the core refuses the folders under " + folders.config);
  }
  if (!PlaceFactoryConfiguration(folders)) return Fail("cannot write the configuration in " + folders.config);
  ApplyConfiguredLogLevel();
  // Before the core starts, so that it signs in with the password the
  // user's secret store keeps.
  PasswordStore::handOverToCore();
  RCSCtrlDataProvider* store = RCSCtrlDataProvider::instance();
  store->createSchema();

  int code = 0;
  bool coreStillStopping = false;
  {
    MainWindow window;
    window.show();
    window.raise();
    code = app.exec();
    coreStillStopping = window.coreStillStopping();
  }
  delete store;
  if (coreStillStopping) {
    // The core's teardown outlived the exit's wait; its threads would meet
    // the libraries' own teardown in exit() (GLib aborts when a plugin
    // scan loads a module after GObject is gone). The stores are closed.
    fflush(nullptr);
    _exit(code);
  }
  delete RCSCtrlRegister::instance();
  delete ThemeManager::instance();
  return code;
}
