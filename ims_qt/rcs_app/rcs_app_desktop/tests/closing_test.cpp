// Every dialog and window the program opens over its main window closes
// from the keyboard and by a button of its own, in process on the test's
// Xvfb: Escape closes it, and so does its button. A ringing question (a
// call, a file or an image offered) is the exception: Escape is no answer
// there, so it keeps ringing, and its Reject button, reached with the
// keyboard, answers and closes it.
#include <QDialogButtonBox>
#include <QPointer>

#include "aboutwindow.h"
#include "contactitemdialog.h"
#include "groupchatdialog.h"
#include "imagesharecapturedialog.h"
#include "incomingfiletransferdialog.h"
#include "incomingservicerequestdialog.h"
#include "settingsfrombackup.h"
#include "singlechatview.h"
#include "windows_fixture.h"

namespace {

// The window a case opens, shown, and the button that closes it.
struct Opened {
  QWidget* window = nullptr;
  QAbstractButton* button = nullptr;
};

// The newest visible message box: the boxes the program shows on their own.
QMessageBox* ShownBox() {
  QMessageBox* shown = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && qobject_cast<QMessageBox*>(top) != nullptr) shown = qobject_cast<QMessageBox*>(top);
  }
  return shown;
}

Opened Dialog(QWidget* window, const char* button) {
  window->show();
  return {window, window->findChild<QAbstractButton*>(button)};
}

Opened Box(QMessageBox::StandardButton button) {
  QMessageBox* box = ShownBox();
  return {box, box == nullptr ? nullptr : box->button(button)};
}

RCSCtrlContactInfo Carol() {
  RCSCtrlContactInfo carol;
  carol.userId = "sip:carol@example.net";
  carol.userName = "Carol";
  return carol;
}

class ClosingTest : public WindowsTest {
 protected:
  // The window has gone from the screen (closed, hidden or deleted).
  static bool Gone(const QPointer<QWidget>& window) {
    return QTest::qWaitFor([&] { return window.isNull() || !window->isVisible(); }, 5000);
  }
  // Shown and active, so that a key reaches it as a person's would.
  static bool Active(QWidget* window) {
    window->activateWindow();
    return QTest::qWaitForWindowExposed(window) && QTest::qWaitForWindowActive(window);
  }
};

TEST_F(ClosingTest, EveryWindowClosesByEscapeAndByItsButton) {
  MainWindow main;
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  // Without an account the program opens its wizard over the window at
  // once; it stands aside first, as a modal dialog it would keep every
  // other window from the keyboard.
  ASSERT_TRUE(QTest::qWaitFor([&] { return main.findChild<AccountWizardDialog*>() != nullptr; }, 5000));
  delete main.findChild<AccountWizardDialog*>();
  // Each sign-in failure another, so that each shows its box.
  int failures = 0;
  const int failure[] = {80, 125};
  const struct {
    const char* name;
    std::function<Opened()> open;
    bool escapeCloses;  // false: Escape is no answer to a ringing question
  } cases[] = {
      {"account wizard", [&] { return Dialog(new AccountWizardDialog(&main), "pushButton_cancel"); }, true},
      {"settings", [&] { return Dialog(new SettingsWindow(&main), "btnCancel"); }, true},
      {"codecs", [&] { return Dialog(new CodecsDialog(&main), "pushButton_cancel"); }, true},
      {"about", [&] { return Dialog(new AboutWindow(&main), "closeButton"); }, true},
      {"contact",
       [&] {
         auto* dialog = new ContactItemDialog(&main);
         dialog->setContactInfo(Carol(), false);
         return Dialog(dialog, "cancelButton");
       },
       true},
      {"group chat",
       [&] {
         Opened opened = Dialog(new GroupChatDialog({Carol()}, &main), "buttonBox");
         opened.button = opened.window->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel);
         return opened;
       },
       true},
      {"image chooser", [&] { return Dialog(new ImageShareCaptureDialog(&main), "cancelButton"); }, true},
      {"conversation page",
       [&] {
         auto* page = new SingleChatView(Carol());
         page->setAttribute(Qt::WA_DeleteOnClose);
         page->show();
         return Opened{page, nullptr};
       },
       true},
      {"settings from backup",
       [&] {
         tellSettingsFromBackup(&main);
         return Box(QMessageBox::Ok);
       },
       true},
      {"sign-in failure",
       [&] {
         main.stateChanged(2, 0, failure[failures++ % 2]);
         return Box(QMessageBox::Ok);
       },
       true},
      {"call request",
       [&] { return Dialog(new IncomingServiceRequestDialog(1, 6, QString(), Carol(), nullptr), "rejectPushButton"); },
       false},
      {"file offer",
       [&] { return Dialog(new IncomingFileTransferDialog(2, "f.bin", 10, Carol(), nullptr), "rejectButton"); },
       false},
      {"image offer",
       [&] { return Dialog(new IncomingImageShareDialog(3, "p.png", 10, Carol(), nullptr), "rejectButton"); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // From the keyboard.
    Opened opened = c.open();
    ASSERT_NE(opened.window, nullptr);
    QPointer<QWidget> window = opened.window;
    ASSERT_TRUE(Active(window));
    QTest::keyClick(window->focusWidget() != nullptr ? window->focusWidget() : window.data(), Qt::Key_Escape);
    if (c.escapeCloses) {
      EXPECT_TRUE(Gone(window));
    } else {
      QTest::qWait(100);
      ASSERT_TRUE(!window.isNull() && window->isVisible());
      // Its Reject takes the focus by Tab and answers by Space.
      ASSERT_NE(opened.button, nullptr);
      EXPECT_TRUE(opened.button->focusPolicy() & Qt::TabFocus);
      opened.button->setFocus(Qt::TabFocusReason);
      QTest::keyClick(opened.button, Qt::Key_Space);
      EXPECT_TRUE(Gone(window));
    }
    if (!window.isNull()) delete window.data();

    // By its button, where it has one of its own (a conversation page is
    // an ordinary window, closed by its title bar's button).
    opened = c.open();
    window = opened.window;
    ASSERT_FALSE(window.isNull());
    const bool page = qobject_cast<SingleChatView*>(window.data()) != nullptr;
    ASSERT_TRUE(page || opened.button != nullptr);
    if (page) {
      ASSERT_TRUE(Active(window));
      QTest::keyClick(window->focusWidget() != nullptr ? window->focusWidget() : window.data(), Qt::Key_W,
                      Qt::ControlModifier);
    } else {
      ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
      QTest::mouseClick(opened.button, Qt::LeftButton);
    }
    EXPECT_TRUE(Gone(window));
    if (!window.isNull()) delete window.data();
  }
}

}  // namespace
