// The windows in process, on an Xvfb of the test's own, with the core's
// real configuration store and provider in the test's home: what the user
// sees and what reaches the configuration.
#include <QCheckBox>
#include <QListView>
#include <QPointer>
#include <QTabWidget>

#include "aboutwindow.h"
#include "groupchatdialog.h"
#include "rcsctrlchat.h"
#include "rcsctrlvoip.h"
#include "windows_fixture.h"

namespace {

TEST_F(WindowsTest, LineReportsShowTheirLabelAndExplainEveryFailure) {
  QSignalSpy line(RCSCtrlRegister::instance(), &RCSCtrlRegister::RCSCtrl_StateChangedCB);
  MainWindow window;
  window.show();
  // The core's own first report comes before the table's.
  ASSERT_TRUE(QTest::qWaitFor([&] { return line.count() > 0; }, 5000));
  QLabel* label = Child<QLabel>(&window, "label_state_text");
  // The label keeps one width, room for its longest text, and nothing
  // below it moves as the state changes.
  QApplication::processEvents();
  const QRect tabs = Child<QTabWidget>(&window, "tabWidget")->geometry();
  const int width = label->width();
  const struct {
    int state, error;
    const char* label;
    const char* box;  // part of the box text, or "" for no box
  } cases[] = {
      {2, 0, "Offline", ""},
      {2, 10, "Offline", ""},
      {2, 80, "Forbidden", "Forbidden. Please check your SIP URI and username."},
      {2, 125, "Password refused", "refused the user name or password"},
      {2, 79, "No server found", "No server was found for"},
      {2, 92, "Address refused", "network address could not be used for SIP"},
      {2, 99, "Sign-in failed", "status 99"},
      {2, 13, "No answer", "did not answer in time"},
      {2, 91, "SIP port in use", "Port 5060 is in use by another program"},
      // The end of that failed sign-in reported once more without its
      // reason keeps the reason, and asks nothing more.
      {2, 0, "SIP port in use", ""},
      {3, 0, "Signing in", ""},
      {4, 0, "Online", ""},
      {5, 0, "Signing out", ""},
      {6, 0, "Service suspended", ""},
      {12, 0, "Signing in failed", ""},
      {2, 118, "Temporarily Unavailable", "Temporarily Unavailable."},
      {21, 0, "Invalid Address/Port", ""},
  };
  for (const auto& c : cases) {
    QString box;
    if (*c.box != '\0') AnswerNextBox(QMessageBox::Ok, &box);
    window.stateChanged(c.state, 0, c.error);
    EXPECT_EQ(label->text(), c.label) << c.state << "/" << c.error;
    QApplication::processEvents();
    // Whole on at most two lines, in the label's one size.
    const QRect needed = label->fontMetrics().boundingRect(
        label->contentsRect(), Qt::AlignCenter | Qt::TextWordWrap, label->text());
    EXPECT_LE(needed.width(), label->contentsRect().width()) << c.label;
    EXPECT_LE(needed.height(), label->contentsRect().height()) << c.label;
    EXPECT_EQ(label->width(), width) << c.label;
    EXPECT_EQ(Child<QTabWidget>(&window, "tabWidget")->geometry(), tabs) << c.label;
    if (*c.box != '\0') {
      EXPECT_TRUE(QTest::qWaitFor([&] { return !box.isEmpty(); }, 5000));
    }
    EXPECT_TRUE(box.contains(c.box)) << box.toStdString();
    const bool online = c.state == 3 || c.state == 4;
    EXPECT_EQ(window.findChild<QAction*>("actionOffline")->isEnabled(), online) << c.state;
    EXPECT_EQ(window.findChild<QAction*>("actionOnline")->isEnabled(), !online) << c.state;
  }
}

// A failure reported while the box of the last one is answered but not yet
// deleted still shows its own box with its own words.
TEST_F(WindowsTest, AFailureRightAfterTheLastBoxWasAnsweredShowsItsOwnBox) {
  MainWindow window;
  window.show();
  window.stateChanged(2, 0, 80);
  QMessageBox* first = ShownMessageBox();
  ASSERT_NE(first, nullptr);
  first->button(QMessageBox::Ok)->click();
  window.stateChanged(2, 0, 125);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QMessageBox* second = ShownMessageBox();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->text().contains("refused the user name or password"))
      << second->text().toStdString();
  second->button(QMessageBox::Ok)->click();
}

// The line's own tries that fail alike raise the failure's box once (the
// row under the header counts down to the next try); another failure shows
// its own box, and after the user's "Try now" or the line Online the same
// failure is told again.
TEST_F(WindowsTest, TheLinesOwnTriesThatFailAlikeRaiseTheirBoxOnce) {
  MainWindow window;
  window.show();
  const struct {
    const char* what;
    int error;
    const char* box;  // part of the box text, or "" for none
  } cases[] = {
      {"first failure", 13, "did not answer in time"},
      {"the next try, alike", 13, ""},
      {"and the one after", 13, ""},
      {"another failure", 79, "No server was found for"},
      {"the first again", 13, "did not answer in time"},
      {"Try now", 13, "did not answer in time"},
      {"then a try of the line's own", 13, ""},
      {"online in between", 13, "did not answer in time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string what = c.what;
    if (what == "Try now") Child<QPushButton>(&window, "pushButton_tryNow")->click();
    if (what == "online in between") window.stateChanged(4, 0, 0);
    window.stateChanged(3, 3, 0);
    window.stateChanged(2, 1, c.error);
    QMessageBox* shown = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && qobject_cast<QMessageBox*>(top) != nullptr)
        shown = qobject_cast<QMessageBox*>(top);
    }
    if (*c.box == '\0') {
      EXPECT_EQ(shown, nullptr) << shown->text().toStdString();
      continue;
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->text().contains(c.box)) << shown->text().toStdString();
    shown->button(QMessageBox::Ok)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The box of a failed sign-in waits for nobody: the window behind it stays
// usable (the settings, Try now), and once the line is Online, whatever
// brought it there, the box is gone.
TEST_F(WindowsTest, TheBoxOfAFailedSignInGoesOnceTheLineIsOnline) {
  MainWindow window;
  window.show();
  window.stateChanged(3, 3, 0);
  window.stateChanged(2, 1, 13);
  QPointer<QMessageBox> box = ShownMessageBox();
  ASSERT_FALSE(box.isNull());
  EXPECT_TRUE(box->text().contains("did not answer in time")) << box->text().toStdString();
  EXPECT_FALSE(box->isModal());
  window.stateChanged(3, 3, 0);
  EXPECT_TRUE(!box.isNull() && box->isVisible());
  window.stateChanged(4, 0, 0);
  EXPECT_TRUE(box.isNull() || !box->isVisible());
}

// The core's first line report arrives queued on the GUI thread; signing
// in before an account is set up ends offline, the label saying why and a
// box saying what to do, not a bare status.
TEST_F(WindowsTest, TheCoresReportsReachTheWindowAndASignInWithoutAccountIsExplained) {
  QSignalSpy line(RCSCtrlRegister::instance(), &RCSCtrlRegister::RCSCtrl_StateChangedCB);
  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return line.count() > 0; }, 5000));
  EXPECT_EQ(line[0][0].toInt(), 2);
  QLabel* label = Child<QLabel>(&window, "label_state_text");
  QAction* online = window.findChild<QAction*>("actionOnline");
  EXPECT_EQ(label->text(), "Offline");
  ASSERT_TRUE(online->isEnabled());
  QString box;
  AnswerNextBox(QMessageBox::Ok, &box);
  online->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !box.isEmpty(); }, 10000)) << label->text().toStdString();
  EXPECT_TRUE(box.contains("account wizard")) << box.toStdString();
  EXPECT_EQ(label->text(), "No account");
  EXPECT_TRUE(online->isEnabled());
}

// New Group Chat on an account that can start none says why, in words,
// before anyone is picked, and a refused start says the same; with ad-hoc
// conferences on and a conference server the contacts are offered.
TEST_F(WindowsTest, NewGroupChatSaysWhyAnAccountCannotStartOne) {
  MainWindow window;
  window.show();
  QAction* action = Child<QAction>(&window, "actionNew_Group_Chat");
  ASSERT_NE(action, nullptr);
  struct Case {
    const char *adhoc, *server, *says;
  };
  // A fresh configuration first: ad-hoc on, no server.
  for (const Case& c : {Case{nullptr, nullptr, "Conference URI"},
                        Case{"NO", "sip:factory@ostrel.test", "switched off"}}) {
    if (c.adhoc != nullptr) SetConfig(e_Qor_Configuration_Chat_AdhocConference, c.adhoc);
    if (c.server != nullptr) SetConfig(e_Qor_Configuration_MessagingUriListServiceUri, c.server);
    QString box;
    AnswerNextBox(QMessageBox::Ok, &box);
    action->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !box.isEmpty(); }, 5000)) << c.says;
    EXPECT_TRUE(box.startsWith("Group Chat|") && box.contains(c.says)) << box.toStdString();
    EXPECT_EQ(box.section('|', 1), RcsCtrlChat::refusalReason(19));
    EXPECT_FALSE(box.contains("Chat_Adhoc") || box.contains("UriList")) << box.toStdString();
    EXPECT_EQ(window.findChild<GroupChatDialog*>(), nullptr);
  }
  SetConfig(e_Qor_Configuration_Chat_AdhocConference, "YES");
  action->trigger();
  GroupChatDialog* dialog = window.findChild<GroupChatDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(ShownMessageBox(), nullptr);
  dialog->close();
}

TEST_F(WindowsTest, ThemeSwitchRepaintsAndIsKept) {
  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QImage hestra = window.grab().toImage();
  window.findChild<QAction*>("actionClassic")->trigger();
  QApplication::processEvents();
  const QImage classic = window.grab().toImage();
  EXPECT_NE(hestra, classic);
  EXPECT_TRUE(window.findChild<QAction*>("actionClassic")->isChecked());
  EXPECT_FALSE(window.findChild<QAction*>("actionHestra")->isChecked());
  EXPECT_EQ(QSettings(DesktopPaths::settingsFile(), QSettings::IniFormat).value("Theme").toString(),
            "1");
}

TEST_F(WindowsTest, HeaderShowsTheNameAndAddressOrOffersAnAccount) {
  const struct {
    const char* display;
    const char* identity;
    const char* shown;
    const char* below;
  } cases[] = {{"", "", "Set up an account", "Your SIP address and password"},
               {"", "sip:alice@example.net", "alice", "sip:alice@example.net"},
               {"Zoe Li", "sip:alice@example.net", "Zoe Li", "sip:alice@example.net"},
               // A preset's user name with an @ reads as typed, not escaped.
               {"", "sip:alice%40h2.test@h2.test", "alice@h2.test", "sip:alice@h2.test@h2.test"}};
  for (const auto& c : cases) {
    SetConfig(e_Qor_Configuration_DisplayName, QString::fromUtf8(c.display));
    if (*c.identity != '\0') SetConfig(e_Qor_Configuration_AutoLoginPuidList, c.identity);
    MainWindow window;
    auto* header = Child<QCommandLinkButton>(&window, "commandLinkButton_UserInfo");
    EXPECT_EQ(header->text(), QString::fromUtf8(c.shown));
    EXPECT_EQ(header->description(), QString::fromUtf8(c.below));
    EXPECT_EQ(header->icon().name(), "avatar");
  }
}

// Any provider comes first and is the one chosen: an address, a password
// and a display name make the account, with no proxy (the domain is the
// registrar) and voice calls on; what is wrong with the address is said
// while it is typed and at OK.
TEST_F(WindowsTest, WizardMakesASipAccountWithAnyProviderFirst) {
  SetConfig(e_Qor_Configuration_ImsVoipEnabled, "NO;+g.3gpp.icsi-ref=\"x\";");
  // Each wizard deletes itself once saved, as the program's do.
  auto* wizard = new AccountWizardDialog(nullptr);
  auto* servers = Child<QComboBox>(wizard, "comboBox_servers");
  EXPECT_EQ(servers->currentIndex(), 0);
  EXPECT_EQ(servers->currentText(), "SIP account (any provider)");
  EXPECT_EQ(Child<QLabel>(wizard, "label_username")->text(), "Address");
  auto* address = Child<QLineEdit>(wizard, "lineEdit_username");
  auto* hint = Child<QLabel>(wizard, "label_username_error");
  QTest::keyClicks(address, "alice");
  EXPECT_TRUE(hint->text().contains("name@domain")) << hint->text().toStdString();
  QString box;
  QTest::keyClicks(Child<QLineEdit>(wizard, "lineEdit_password"), "pw 1");
  AnswerNextBox(QMessageBox::Ok, &box);
  QTest::mouseClick(Child<QPushButton>(wizard, "pushButton_ok"), Qt::LeftButton);
  EXPECT_TRUE(box.contains("name@domain")) << box.toStdString();
  EXPECT_NE(Config(e_Qor_Configuration_AutoLogin), "ALWAYS");

  address->setText(" sip:al ice@10.7.0.2 ");
  EXPECT_TRUE(hint->text().isEmpty()) << hint->text().toStdString();
  QTest::keyClicks(Child<QLineEdit>(wizard, "lineEdit_displayName"), "Alice Liddell");
  QSignalSpy saved(wizard, &AccountWizardDialog::settingsSaved);
  QTest::mouseClick(Child<QPushButton>(wizard, "pushButton_ok"), Qt::LeftButton);
  EXPECT_EQ(saved.count(), 1);
  EXPECT_EQ(Config(e_Qor_Configuration_AutoLoginPuidList), "sip:al%20ice@10.7.0.2");
  EXPECT_EQ(Config(e_Qor_Configuration_PrivateId), "al ice");
  EXPECT_EQ(Config(e_Qor_Configuration_HomeDomainName), "sip:10.7.0.2");
  EXPECT_EQ(Config(e_Qor_Configuration_SipUserPassword), "pw 1");
  EXPECT_EQ(Config(e_Qor_Configuration_DisplayName), "Alice Liddell");
  EXPECT_TRUE(Config(e_Qor_Configuration_OutboundProxyName).isEmpty());
  EXPECT_EQ(Config(e_Qor_Configuration_IetfVoipEnabled), "YES");
  EXPECT_EQ(Config(e_Qor_Configuration_ImsVoipEnabled), "YES");
  EXPECT_EQ(Config(e_Qor_Configuration_ImsVoipFeatures), "+g.3gpp.icsi-ref=\"x\";");
  EXPECT_EQ(Config(e_Qor_Configuration_IETFModeEnabled), "YES");
  EXPECT_EQ(Config(e_Qor_Configuration_AutoLogin), "ALWAYS");

  // Opened again, it shows the account as typed; saved over a preset's
  // proxy, that proxy goes.
  SetConfig(e_Qor_Configuration_OutboundProxyName, "STATIC;proxy.example.net");
  auto* again = new AccountWizardDialog(nullptr);
  EXPECT_EQ(Child<QComboBox>(again, "comboBox_servers")->currentIndex(), 0);
  EXPECT_EQ(Child<QLineEdit>(again, "lineEdit_username")->text(), "al ice@10.7.0.2");
  EXPECT_EQ(Child<QLineEdit>(again, "lineEdit_displayName")->text(), "Alice Liddell");
  QTest::mouseClick(Child<QPushButton>(again, "pushButton_ok"), Qt::LeftButton);
  EXPECT_EQ(Config(e_Qor_Configuration_OutboundProxyName), "DYNAMIC;");
}

TEST_F(WindowsTest, WizardListsPresetsInOrderAndWritesAnEscapedAccount) {
  AccountWizardDialog wizard(nullptr);
  auto* servers = Child<QComboBox>(&wizard, "comboBox_servers");
  ASSERT_EQ(servers->count(), 111);
  EXPECT_EQ(servers->itemText(1), "A1");
  EXPECT_EQ(servers->itemText(2), "ABC-VoIP");
  EXPECT_LT(servers->findText("Blueface"), servers->findText("BlueTone"));
  EXPECT_LT(servers->findText("deltathree"), servers->findText("DVC'NG"));
  for (int i = 1; i < servers->count(); ++i) EXPECT_FALSE(servers->itemIcon(i).isNull()) << i;

  servers->setCurrentIndex(1);
  EXPECT_EQ(Child<QLabel>(&wizard, "label_username")->text(), "Username");
  auto* user = Child<QLineEdit>(&wizard, "lineEdit_username");
  auto* hint = Child<QLabel>(&wizard, "label_username_error");
  QTest::keyClicks(user, "sip:bob");
  EXPECT_FALSE(hint->text().isEmpty());
  user->clear();
  EXPECT_TRUE(hint->text().isEmpty());

  servers->setCurrentIndex(servers->findText("Sipgate"));
  QTest::keyClicks(user, "  bob smith@x ");
  QTest::keyClicks(Child<QLineEdit>(&wizard, "lineEdit_password"), "p@ss word");
  QSignalSpy saved(&wizard, &AccountWizardDialog::settingsSaved);
  QTest::mouseClick(Child<QPushButton>(&wizard, "pushButton_ok"), Qt::LeftButton);
  EXPECT_EQ(saved.count(), 1);
  EXPECT_EQ(Config(e_Qor_Configuration_AutoLoginPuidList), "sip:bob%20smith%40x@sipgate.example");
  EXPECT_EQ(Config(e_Qor_Configuration_SipUserPassword), "p@ss word");
  EXPECT_EQ(Config(e_Qor_Configuration_OutboundProxyPort), "5060");
  EXPECT_EQ(Config(e_Qor_Configuration_AutoLogin), "ALWAYS");
}

// A preset's servers are placeholders: when the line cannot find the
// preset's proxy (the core's status 79), the window names that host, and
// once the user leaves the preset for an account of his own the domain
// he typed is named instead.
TEST_F(WindowsTest, APresetWhoseServerIsNotFoundIsNamed) {
  MainWindow window;
  window.show();
  auto* wizard = new AccountWizardDialog(nullptr);
  auto* servers = Child<QComboBox>(wizard, "comboBox_servers");
  servers->setCurrentIndex(servers->findText("ABC-VoIP"));
  QTest::keyClicks(Child<QLineEdit>(wizard, "lineEdit_username"), "bob");
  QTest::keyClicks(Child<QLineEdit>(wizard, "lineEdit_password"), "pw");
  QTest::mouseClick(Child<QPushButton>(wizard, "pushButton_ok"), Qt::LeftButton);
  ASSERT_EQ(Config(e_Qor_Configuration_OutboundProxyName), "STATIC;proxy.abcvoip.example");
  const auto boxFor79 = [&window] {
    QString box;
    AnswerNextBox(QMessageBox::Ok, &box);
    window.stateChanged(2, 0, 79);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box.isEmpty(); }, 5000));
    window.stateChanged(3, 0, 0);  // a new sign-in clears the reason kept
    return box.toStdString();
  };
  EXPECT_NE(boxFor79().find("No server was found for proxy.abcvoip.example."), std::string::npos);

  auto* again = new AccountWizardDialog(nullptr);
  Child<QComboBox>(again, "comboBox_servers")->setCurrentIndex(0);
  auto* user = Child<QLineEdit>(again, "lineEdit_username");
  user->clear();
  QTest::keyClicks(user, "bob@own.example");
  QTest::mouseClick(Child<QPushButton>(again, "pushButton_ok"), Qt::LeftButton);
  EXPECT_EQ(Config(e_Qor_Configuration_OutboundProxyName), "DYNAMIC;");
  EXPECT_NE(boxFor79().find("No server was found for own.example."), std::string::npos);
}

TEST_F(WindowsTest, WizardPasswordStartsEmptyAndStaysUnlessRetyped) {
  SetConfig(e_Qor_Configuration_PrivateId, "carol@sipgate.example");
  SetConfig(e_Qor_Configuration_SipUserPassword, "s3cret");
  AccountWizardDialog wizard(nullptr);
  auto* password = Child<QLineEdit>(&wizard, "lineEdit_password");
  EXPECT_TRUE(password->text().isEmpty());
  EXPECT_EQ(Child<QLineEdit>(&wizard, "lineEdit_username")->text(), "carol");
  EXPECT_EQ(Child<QComboBox>(&wizard, "comboBox_servers")->currentText(), "Sipgate");
  QTest::mouseClick(Child<QPushButton>(&wizard, "pushButton_ok"), Qt::LeftButton);
  EXPECT_EQ(Config(e_Qor_Configuration_SipUserPassword), "s3cret");
  EXPECT_EQ(Config(e_Qor_Configuration_AutoLogin), "ALWAYS");
}

// OK is the one question: no box follows it, and Cancel writes nothing.
TEST_F(WindowsTest, WizardCancelledWritesNothing) {
  AccountWizardDialog wizard(nullptr);
  QTest::keyClicks(Child<QLineEdit>(&wizard, "lineEdit_username"), "dave@example.net");
  QTest::keyClicks(Child<QLineEdit>(&wizard, "lineEdit_password"), "pw");
  QTest::mouseClick(Child<QPushButton>(&wizard, "pushButton_cancel"), Qt::LeftButton);
  EXPECT_TRUE(Config(e_Qor_Configuration_PrivateId).isEmpty());
  EXPECT_NE(Config(e_Qor_Configuration_AutoLogin), "ALWAYS");
}

TEST_F(WindowsTest, SettingsNameARefusedValueAndAreSavedOnlyWhenEverythingTook) {
  SetConfig(e_Qor_Configuration_AutoLoginPuidList, "sip:alice@example.net");
  SetConfig(e_Qor_Configuration_PrivateId, "alice@example.net");
  SetConfig(e_Qor_Configuration_OutboundProxyName, "STATIC;proxy.example.net");
  SetConfig(e_Qor_Configuration_HomeDomainName, "sip:example.net");
  SetConfig(e_Qor_Configuration_SipUserPassword, "old");
  {
    SettingsWindow settings(nullptr);
    EXPECT_EQ(Child<QLineEdit>(&settings, "lineEdit_SipUri")->text(), "alice@example.net");
    EXPECT_EQ(Child<QLineEdit>(&settings, "lineEdit_ProxyIp")->text(), "proxy.example.net");
    EXPECT_TRUE(Child<QLineEdit>(&settings, "lineEdit_SipPassword")->text().isEmpty());
    Child<QLineEdit>(&settings, "lineEdit_DisplayName")->setText("Alice");
    Child<QLineEdit>(&settings, "lineEdit_HomeDomain")->setText("example.org");
    Child<QLineEdit>(&settings, "lineEdit_ProxyPort")->setText("not a port");
    QSignalSpy saved(&settings, &SettingsWindow::settingsSaved);
    QString refusal;
    AnswerNextBox(QMessageBox::Ok, &refusal);
    QTest::mouseClick(Child<QPushButton>(&settings, "btnOK"), Qt::LeftButton);
    EXPECT_TRUE(refusal.contains("Proxy Port")) << refusal.toStdString();
    EXPECT_EQ(saved.count(), 0);
    // Written in order up to the refusal; the mark of a set-up account not.
    EXPECT_EQ(Config(e_Qor_Configuration_DisplayName), "Alice");
    EXPECT_EQ(Config(e_Qor_Configuration_HomeDomainName), "sip:example.net");
    EXPECT_NE(Config(e_Qor_Configuration_AutoLogin), "ALWAYS");
    EXPECT_EQ(Config(e_Qor_Configuration_SipUserPassword), "old");
  }
  SettingsWindow settings(nullptr);
  Child<QLineEdit>(&settings, "lineEdit_ProxyPort")->setText("5070");
  QSignalSpy saved(&settings, &SettingsWindow::settingsSaved);
  QTest::mouseClick(Child<QPushButton>(&settings, "btnOK"), Qt::LeftButton);
  EXPECT_EQ(saved.count(), 1);
  EXPECT_EQ(Config(e_Qor_Configuration_OutboundProxyPort), "5070");
  EXPECT_EQ(Config(e_Qor_Configuration_SipUserPassword), "old");
  EXPECT_EQ(Config(e_Qor_Configuration_AutoLogin), "ALWAYS");
}

// The conference server's URI takes its scheme once, typed or not; a
// cleared one is none, and one that is no address is refused.
TEST_F(WindowsTest, TheConferenceUriIsStoredWithItsSchemeOnceAndClearedToNone) {
  SetConfig(e_Qor_Configuration_AutoLoginPuidList, "sip:alice@example.net");
  SetConfig(e_Qor_Configuration_PrivateId, "alice@example.net");
  SetConfig(e_Qor_Configuration_HomeDomainName, "sip:example.net");
  const std::pair<const char*, const char*> cases[] = {
      {"conf@example.net", "sip:conf@example.net"},
      {"sip:factory@example.net", "sip:factory@example.net"},
      {"", ""}};
  for (const auto& [typed, stored] : cases) {
    SettingsWindow settings(nullptr);
    Child<QLineEdit>(&settings, "lineEdit_ConferenceUri")->setText(typed);
    QTest::mouseClick(Child<QPushButton>(&settings, "btnOK"), Qt::LeftButton);
    EXPECT_EQ(Config(e_Qor_Configuration_MessagingUriListServiceUri), stored) << typed;
  }
  SettingsWindow settings(nullptr);
  EXPECT_EQ(Child<QLineEdit>(&settings, "lineEdit_ConferenceUri")->text(), "");
  Child<QLineEdit>(&settings, "lineEdit_ConferenceUri")->setText("not an address");
  QString refusal;
  AnswerNextBox(QMessageBox::Ok, &refusal);
  QTest::mouseClick(Child<QPushButton>(&settings, "btnOK"), Qt::LeftButton);
  EXPECT_TRUE(refusal.contains("incorrect data")) << refusal.toStdString();
  EXPECT_EQ(Config(e_Qor_Configuration_MessagingUriListServiceUri), "");
}

// The About box closes by its button, as by Escape.
TEST_F(WindowsTest, AboutClosesByItsButton) {
  QPointer<AboutWindow> about = new AboutWindow(nullptr);
  about->show();
  QTest::mouseClick(Child<QPushButton>(about.data(), "closeButton"), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return about.isNull(); }, 5000));
}

// An empty proxy port is the proxy's default one; a proxy cleared takes
// its port with it, and a settings window without a proxy shows no port.
TEST_F(WindowsTest, AnEmptyProxyPortIsTheDefaultAndAClearedProxyTakesItsPort) {
  SetConfig(e_Qor_Configuration_AutoLoginPuidList, "sip:alice@example.net");
  SetConfig(e_Qor_Configuration_PrivateId, "alice@example.net");
  SetConfig(e_Qor_Configuration_HomeDomainName, "sip:example.net");
  SetConfig(e_Qor_Configuration_OutboundProxyName, "STATIC;proxy.example.net");
  SetConfig(e_Qor_Configuration_OutboundProxyPort, "5070");
  {
    SettingsWindow settings(nullptr);
    Child<QLineEdit>(&settings, "lineEdit_ProxyPort")->clear();
    QSignalSpy saved(&settings, &SettingsWindow::settingsSaved);
    QTest::mouseClick(Child<QPushButton>(&settings, "btnOK"), Qt::LeftButton);
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(Config(e_Qor_Configuration_OutboundProxyPort), "5060");
  }
  {
    SettingsWindow settings(nullptr);
    auto* port = Child<QLineEdit>(&settings, "lineEdit_ProxyPort");
    EXPECT_EQ(port->text(), "5060");
    Child<QLineEdit>(&settings, "lineEdit_ProxyIp")->clear();
    EXPECT_TRUE(port->text().isEmpty());
    QSignalSpy saved(&settings, &SettingsWindow::settingsSaved);
    QTest::mouseClick(Child<QPushButton>(&settings, "btnOK"), Qt::LeftButton);
    EXPECT_EQ(saved.count(), 1);
    EXPECT_TRUE(Config(e_Qor_Configuration_OutboundProxyName).startsWith("DYNAMIC"));
  }
  SettingsWindow settings(nullptr);
  EXPECT_TRUE(Child<QLineEdit>(&settings, "lineEdit_ProxyIp")->text().isEmpty());
  EXPECT_TRUE(Child<QLineEdit>(&settings, "lineEdit_ProxyPort")->text().isEmpty());
}

// The Services tab stays, so a user can switch services: each switch
// shows its service as configured and a turned one is written with its
// feature text kept; the video rows stay off while there is no video. The
// Network tab holds the SIP port and the audio ports, and no proxy is a
// choice the window takes: a proxy cleared goes.
TEST_F(WindowsTest, SettingsSwitchServicesAndShowThePorts) {
  SetConfig(e_Qor_Configuration_AutoLoginPuidList, "sip:alice@example.net");
  SetConfig(e_Qor_Configuration_PrivateId, "alice");
  SetConfig(e_Qor_Configuration_HomeDomainName, "sip:example.net");
  SetConfig(e_Qor_Configuration_ImServiceEnabled, "YES;+g.oma.sip-im;");
  SetConfig(e_Qor_Configuration_ChatEnabled, "YES;");
  SetConfig(e_Qor_Configuration_FileTransferEnabled, "NO;");
  SetConfig(e_Qor_Configuration_ImageShareEnabled, "YES;");
  SetConfig(e_Qor_Configuration_IetfVoipEnabled, "YES;");
  SetConfig(e_Qor_Configuration_ImsVoipEnabled, "NO;");
  SetConfig(e_Qor_Configuration_SipPort, "5062");
  SetConfig(e_Qor_Configuration_OutboundProxyName, "STATIC;proxy.example.net");
  // It deletes itself once saved, as the program's does.
  auto* settings = new SettingsWindow(nullptr);
  auto* tabs = Child<QTabWidget>(settings, "tabWidget");
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(2), "Services");
  const struct {
    const char* box;
    bool checked, enabled;
  } shown[] = {{"checkBox_IM", true, true},          {"checkBox_VoIP", true, true},
               {"checkBox_FileTransfer", false, true}, {"checkBox_ImageShare", true, true},
               {"checkBox_VideoShare", false, false},  {"checkBox_VideoCall", false, false}};
  for (const auto& row : shown) {
    EXPECT_EQ(Child<QCheckBox>(settings, row.box)->isChecked(), row.checked) << row.box;
    EXPECT_EQ(Child<QCheckBox>(settings, row.box)->isEnabled(), row.enabled) << row.box;
  }
  EXPECT_EQ(Child<QLineEdit>(settings, "lineEdit_SipPort")->text(), "5062");
  // The range as the user reads it, taken back as typed.
  ASSERT_EQ(Config(e_Qor_Configuration_AudioPort), "6000,6199");
  EXPECT_EQ(Child<QLineEdit>(settings, "lineEdit_AudioPorts")->text(), QString::fromUtf8("6000\u20136199"));
  EXPECT_EQ(Child<QLineEdit>(settings, "lineEdit_ProxyIp")->text(), "proxy.example.net");

  Child<QLineEdit>(settings, "lineEdit_ProxyIp")->clear();
  Child<QCheckBox>(settings, "checkBox_IM")->setChecked(false);
  Child<QCheckBox>(settings, "checkBox_FileTransfer")->setChecked(true);
  Child<QCheckBox>(settings, "checkBox_VoIP")->setChecked(false);
  Child<QLineEdit>(settings, "lineEdit_SipPort")->setText("5070");
  Child<QLineEdit>(settings, "lineEdit_AudioPorts")->setText("7000 - 7099");
  QSignalSpy saved(settings, &SettingsWindow::settingsSaved);
  QTest::mouseClick(Child<QPushButton>(settings, "btnOK"), Qt::LeftButton);
  EXPECT_EQ(saved.count(), 1);
  EXPECT_EQ(Config(e_Qor_Configuration_ChatEnabled), "NO");
  EXPECT_EQ(Config(e_Qor_Configuration_ImServiceEnabled), "YES");  // files still need it
  EXPECT_EQ(Config(e_Qor_Configuration_ImServiceFeatures), "+g.oma.sip-im;");
  EXPECT_EQ(Config(e_Qor_Configuration_FileTransferEnabled), "YES");
  EXPECT_EQ(Config(e_Qor_Configuration_IetfVoipEnabled), "NO");
  EXPECT_EQ(Config(e_Qor_Configuration_ImsVoipEnabled), "NO");
  EXPECT_EQ(Config(e_Qor_Configuration_SipPort), "5070");
  EXPECT_EQ(Config(e_Qor_Configuration_AudioPort), "7000,7099");
  EXPECT_EQ(Config(e_Qor_Configuration_OutboundProxyName), "DYNAMIC;");
  auto* again = new SettingsWindow(nullptr);
  EXPECT_TRUE(Child<QLineEdit>(again, "lineEdit_ProxyIp")->text().isEmpty());
  // A range backwards is no range: it is marked and refused, nothing saved.
  Child<QLineEdit>(again, "lineEdit_AudioPorts")->setText("7099-7000");
  EXPECT_FALSE(Child<QLabel>(again, "label_error")->text().isEmpty());
  QString box;
  AnswerNextBox(QMessageBox::Ok, &box);
  QTest::mouseClick(Child<QPushButton>(again, "btnOK"), Qt::LeftButton);
  EXPECT_TRUE(box.contains("incorrect data")) << box.toStdString();
  EXPECT_EQ(Config(e_Qor_Configuration_AudioPort), "7000,7099");
}

// Every codec the core runs is offered, each under a name a person
// reads; the used ones keep the configured order, which Move Up and Move
// Down change; OK writes that order with no question, and the last used
// codec is never removed.
TEST_F(WindowsTest, CodecsDialogOffersEveryCodecInAnOrderTheUserSets) {
  SetConfig(e_Qor_Configuration_AudioCodecs, " PCMU ;gsm;ISAC;");
  // It deletes itself once saved, as the program's does.
  auto* dialog = new CodecsDialog(nullptr);
  auto* available = Child<QListWidget>(dialog, "listWidget_available");
  auto* used = Child<QListWidget>(dialog, "listWidget_used");
  const auto texts = [](QListWidget* list) {
    QStringList shown;
    for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
    return shown.join('|');
  };
  EXPECT_EQ(texts(used), QString::fromUtf8("PCMU (G.711 \u00b5-law)|GSM"));
  EXPECT_EQ(texts(available), "AMR-WB|AMR-NB|G.722|iLBC|SILK|Speex|PCMA (G.711 A-law)");
  const auto press = [&](const char* button) {
    QTest::mouseClick(Child<QPushButton>(dialog, button), Qt::LeftButton);
  };
  available->setCurrentRow(0);  // AMR-WB
  press("pushButton_add");
  available->setCurrentRow(1);  // G.722
  press("pushButton_add");
  press("pushButton_up");
  press("pushButton_up");
  press("pushButton_up");
  press("pushButton_up");  // already first: stays
  EXPECT_EQ(texts(used), QString::fromUtf8("G.722|PCMU (G.711 \u00b5-law)|GSM|AMR-WB"));
  used->setCurrentRow(1);
  press("pushButton_down");
  EXPECT_EQ(texts(used), QString::fromUtf8("G.722|GSM|PCMU (G.711 \u00b5-law)|AMR-WB"));
  used->setCurrentRow(1);
  press("pushButton_remove");  // GSM goes back to its place
  EXPECT_EQ(texts(available), "AMR-NB|GSM|iLBC|SILK|Speex|PCMA (G.711 A-law)");
  EXPECT_EQ(available->currentItem()->text(), "GSM");
  QSignalSpy saved(dialog, &CodecsDialog::codecsSaved);
  press("pushButton_ok");
  EXPECT_EQ(saved.count(), 1);
  EXPECT_EQ(Config(e_Qor_Configuration_AudioCodecs), "G722;PCMU;AMR-WB;");

  SetConfig(e_Qor_Configuration_AudioCodecs, "PCMA;");
  CodecsDialog last(nullptr);
  QString warning;
  AnswerNextBox(QMessageBox::Ok, &warning);
  QTest::mouseClick(Child<QPushButton>(&last, "pushButton_remove"), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !warning.isEmpty(); }, 5000));
  EXPECT_TRUE(warning.contains("cannot be empty"));
  EXPECT_EQ(Child<QListWidget>(&last, "listWidget_used")->count(), 1);
}

// Saved codecs come in with the next sign-in: at once while the line is
// up, after the question while a call runs; a line that is down is left
// down (it reads them when it signs in).
TEST_F(WindowsTest, SavedCodecsSignInAgainOnlyWhileTheLineIsUp) {
  MainWindow window;
  window.show();
  window.stateChanged(2, 0, 0);
  window.codecsSaved();
  QApplication::processEvents();
  EXPECT_EQ(Child<QLabel>(&window, "label_state_text")->text(), "Offline");
  EXPECT_TRUE(window.findChildren<QMessageBox*>().isEmpty());

  window.stateChanged(4, 0, 0);
  emit RcsCtrlVoip::instance()->voipCallStarted(7, "sip:bob@ostrel.test", true);
  window.codecsSaved();
  QMessageBox* asked = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
      if (box->isVisible()) asked = box;
    }
    return asked != nullptr;
  }, 5000));
  EXPECT_EQ(asked->windowTitle() + "|" + Child<QPushButton>(asked, "applyNowButton")->text(),
            "Apply Settings|Apply now");
  Child<QPushButton>(asked, "afterTheCallButton")->click();
}

// The test ends as the program's exit does, after the core's destroy has
// completed: no thread of the core still runs (a media thread scanning
// the sound plugins aborts the process) while the process exits.
TEST_F(WindowsTest, ClosingWithoutATrayHostEndsTheProgram) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  QSignalSpy line(RCSCtrlRegister::instance(), &RCSCtrlRegister::RCSCtrl_StateChangedCB);
  QSignalSpy destroyed(RCSCtrlRegister::instance(), &RCSCtrlRegister::RCSCtrl_DestroyCBSgnl);
  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return line.count() > 0; }, 5000));
  QSignalSpy exiting(&window, &MainWindow::exitStarted);
  window.close();
  EXPECT_EQ(exiting.count(), 1);
  EXPECT_TRUE(window.isHidden());
  EXPECT_TRUE(QTest::qWaitFor([&] { return destroyed.count() > 0; }, 10000));
}

// Capability polling runs only while "PollingPeriod" (seconds) is set
// above 0, restarts with a new period, and stops with the line.
TEST_F(WindowsTest, CapabilityPollingFollowsThePeriodAndTheLine) {
  MainWindow window;
  auto* timer = window.findChild<QTimer*>("capabilityTimer");
  ASSERT_NE(timer, nullptr);
  EXPECT_FALSE(timer->isActive());
  const struct {
    const char* period;  // null: no such key
    int interval;        // 0: not polling
  } cases[] = {{"30", 30000}, {"0", 0}, {nullptr, 0}, {"45", 45000}, {"-3", 0}, {"45", 45000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.period != nullptr ? c.period : "none");
    {
      QSettings settings(DesktopPaths::settingsFile(), QSettings::IniFormat);
      if (c.period != nullptr) settings.setValue("PollingPeriod", c.period);
      else settings.remove("PollingPeriod");
    }
    window.updateSettingsValues();
    EXPECT_EQ(timer->isActive(), c.interval != 0);
    if (c.interval != 0) {
      EXPECT_EQ(timer->interval(), c.interval);
    }
  }
  window.stateChanged(8, 0, 0);  // coverage lost
  EXPECT_FALSE(timer->isActive());
  window.stateChanged(4, 0, 0);  // online again, 45 s still set
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 45000);
}

// A capability record for a user part reaches the contact of that user
// at the home domain; signing out clears every contact's flags and keeps
// its address.
TEST_F(WindowsTest, CapabilitiesReachTheirContactAndSignOutClearsThem) {
  RCSCtrlDataProvider::instance()->createSchema();
  ASSERT_TRUE(RCSCtrlDataProvider::instance()->insertContact(
      RCSCtrlContactInfo{-1, "sip:ann@ostrel.test", "Ann"}));
  ASSERT_EQ(RCSCtrlRegister::instance()->ConfigurationSetParam(e_Qor_Configuration_HomeDomainName,
                                                               "sip:ostrel.test"),
            10);
  QSignalSpy line(RCSCtrlRegister::instance(), &RCSCtrlRegister::RCSCtrl_StateChangedCB);
  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return line.count() > 0; }, 5000));
  const auto shown = [&] {
    QAbstractItemModel* model = Child<QListView>(&window, "contactListView")->model();
    return model->index(0, 0).data(Qt::DisplayRole).value<RCSCtrlContactInfo>();
  };
  CsiOptionsCapabilities seen;
  seen.uri = "ann";
  seen.chat = true;
  seen.videoShare = true;
  window.updateCapabilitiesCB(seen);
  EXPECT_EQ(shown().userId, "sip:ann@ostrel.test");
  EXPECT_TRUE(shown().capabilities.chat);
  EXPECT_TRUE(shown().capabilities.videoCall);
  EXPECT_FALSE(shown().capabilities.voiceCall);
  window.changePresenceState(0);  // the line is known offline: no box
  EXPECT_EQ(shown().userId, "sip:ann@ostrel.test");
  EXPECT_FALSE(shown().capabilities.chat);
  EXPECT_FALSE(shown().capabilities.videoCall);
}

}  // namespace
