// The fixture of the in-process window tests: an Xvfb and a Qt application
// of their own, each test on folders of its own with the core's real
// configuration store and provider; and small helpers over the windows.
#ifndef OSTREL_WINDOWS_FIXTURE_H
#define OSTREL_WINDOWS_FIXTURE_H

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCommandLinkButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>

#include "accountwizarddialog.h"
#include "codecsdialog.h"
#include "desktop_folders.h"
#include "desktop_session.h"
#include "desktopconfig.h"
#include "desktoppaths.h"
#include "mainwindow.h"
#include "private_file.h"
#include "qor_file.h"
#include "rcsctrldataprovider.h"
#include "rcsctrlregister.h"
#include "settingswindow.h"
#include "thememanager.h"


// The last message box shown, or null when none is.
inline QMessageBox* ShownMessageBox() {
  QMessageBox* box = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && qobject_cast<QMessageBox*>(top) != nullptr) {
      box = qobject_cast<QMessageBox*>(top);
    }
  }
  return box;
}

// Answers the next modal box with button and hands its text to *pText.
inline void AnswerNextBox(QMessageBox::StandardButton button, QString* pText = nullptr) {
  QTimer::singleShot(50, [=] {
    QMessageBox* box = ShownMessageBox();
    if (box == nullptr) return AnswerNextBox(button, pText);
    if (pText != nullptr) *pText = box->windowTitle() + "|" + box->text();
    box->button(button)->click();
  });
}

class WindowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_session = new DesktopSession;
    static int argc = 1;
    static char name[] = "ostrel";
    static char* argv[] = {name, nullptr};
    // Painted in software, as the program paints them: else every window
    // loads the display's GL driver, which Mesa's leaves a block of behind.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    s_app = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete s_app;
    delete s_session;
  }
  void SetUp() override {
    ASSERT_TRUE(s_session->Ready());
    // Each test its own folders, also when the cases run in one process.
    setenv("XDG_CONFIG_HOME", m_home.File("config").c_str(), 1);
    setenv("XDG_DATA_HOME", m_home.File("data").c_str(), 1);
    setenv("XDG_STATE_HOME", m_home.File("state").c_str(), 1);
    DesktopFolders folders;
    ASSERT_TRUE(DesktopFoldersFromEnvironment(&folders));
    std::string error;
    ASSERT_TRUE(DesktopFoldersCreate(folders, &error));
    DesktopPaths::setFolders(QString::fromStdString(folders.config),
                             QString::fromStdString(folders.data),
                             QString::fromStdString(folders.traces));
    PrivateFileWriteOnce(folders.config + "/IMS_Config_Factory.ini",
                         "R|1|e_Qor_Configuration_AudioCodecs|H|AMR;|\n"
                         "R|1|e_Qor_Configuration_AuthenticationType|W|DIGEST|\n");
    Qor_FileSetFolders(folders.config.c_str(), nullptr, nullptr);
  }
  void TearDown() override {
    // The framework goes with the test, so the next one creates its own on
    // its own folders: every application goes, since a test with several
    // windows made one each and the last one's destroy alone would leave
    // the framework running on this test's configuration.
    static std::atomic<bool> s_destroyed;
    s_destroyed = false;
    const auto done = [](void*, T_Qor_Status) { s_destroyed = true; };
    if (Ims_Destroy(0, done, nullptr) == e_Qor_Status_Success) {
      static_cast<void>(QTest::qWaitFor([] { return s_destroyed.load(); }, 10000));
    }
    delete RCSCtrlRegister::instance();  // stops the provider and closes the store
    delete ThemeManager::instance();
    delete RCSCtrlDataProvider::instance();
  }

  static QString Config(T_Qor_eConfigurationParams id) { return configValue(id); }
  static void SetConfig(T_Qor_eConfigurationParams id, const QString& value) {
    ASSERT_EQ(RCSCtrlRegister::instance()->ConfigurationSetParam(id, value), 10);
  }

  TempDir m_home;
  inline static DesktopSession* s_session = nullptr;
  inline static QApplication* s_app = nullptr;
};

template <class T>
inline T* Child(QWidget* parent, const char* name) {
  T* child = parent->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

#endif
