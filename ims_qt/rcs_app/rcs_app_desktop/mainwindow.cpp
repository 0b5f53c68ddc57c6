#include "mainwindow.h"

#include <algorithm>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopWidget>
#include <QFontMetrics>
#include <QMenu>
#include <QMessageBox>
#include <QMovie>
#include <QScreen>
#include <QSplashScreen>
#include <QVBoxLayout>

#include "aboutwindow.h"
#include "accountwizarddialog.h"
#include "bare_sip_uri.h"
#include "codecsdialog.h"
#include "contactitemdialog.h"
#include "contactlistmodel.h"
#include "desktopconfig.h"
#include "rcsctrldataprovider.h"
#include "rcsctrlregister.h"
#include "rcsctrlvoip.h"
#include "historyquerymodel.h"
#include "historystatuslabel.h"
#include "linesigninrow.h"
#include "personallivinghistorytimeline.h"
#include "settingsfrombackup.h"
#include "settingswindow.h"
#include "rcsmodelchat.h"
#include "singlechatview.h"
#include "soundcue.h"
#include "thememanager.h"
#include "ui_mainwindow.h"
#include "workinprogress.h"

namespace {

// How long exit waits for the core's destroy completion before it ends
// the event loop anyway.
constexpr int kExitWaitMs = 5000;

// How much of an incoming line a tray message shows.
constexpr int kExcerptLength = 80;

// Line states with a fixed look: the label text, and whether the state is
// reached by a change the user hears (offline set A).
struct LineLook {
  int state;
  const char* text;
};
const LineLook kOfflineStates[] = {
    {6, "Service suspended"}, {7, "Signing in failed"},  {8, "Coverage lost"},
    {10, "Roaming not enabled"}, {16, "Emergency only"}, {20, "Network error"},
    {21, "Invalid Address/Port"}};

// Signing in (3), online (4) or signing out (5): the line is not down.
bool LineUpOrMoving(int state) { return state >= 3 && state <= 5; }

// Why a line went offline, by the controller's status word: the label, and
// what the user should check (none for a plain sign-out).
struct Refusal {
  int status;
  const char* label;
  const char* advice;
};
const Refusal kRefusals[] = {
    {0, "Offline", nullptr},
    {10, "Offline", nullptr},
    {80, "Forbidden", "Forbidden. Please check your SIP URI and username."},
    // %2: the server the line signs in to (its proxy when one is set, else its domain).
    {113, "Server not reachable",
     "%2 did not answer.\nPlease check the network connection and the server in your settings."},
    {79, "No server found",
     "No server was found for %2.\nPlease check the domain (and the proxy, if you set one) in "
     "your settings."},
    {118, "Temporarily Unavailable",
     "Temporarily Unavailable. Please check your SIP URI and username."},
    {124, "Service Unavailable",
     "Service unavailable. Please check if Home Domain is correct in your Settings."},
    {125, "Password refused",
     "%2 refused the user name or password.\nPlease check them in the settings."},
    // %1: the SIP port of the settings.
    {91, "SIP port in use",
     "Port %1 is in use by another program, and so are the twenty ports after it.\nPlease "
     "close the other program, or choose another SIP port in the settings (Network)."},
    {92, "Address refused",
     "This computer's network address could not be used for SIP.\nPlease check the network "
     "connection."},
};

// Statuses a refused or failed request answers with, in words: the state
// label's few words for why the line stayed offline, then what happened
// and what to check.
struct StatusText {
  int status;
  const char* label;
  const char* text;
  const char* advice;
};
const StatusText kStatusTexts[] = {
    {23, "Core stopped", "The IMS core is not running.",
     "Please restart Ostrel; the core's log in the trace folder says why it stopped."},
    {13, "No answer", "The server did not answer in time.",
     "Please check the proxy server and port in your settings and the network connection."},
    {77, "No network", "No network connection is available.",
     "Please check the network connection."},
    {16, "Network error", "A network error occurred.",
     "Please check the network connection and the proxy server."},
    {14, "Line busy", "The line is busy with another change.", "Please wait a moment and try again."},
    {86, "No account", "No account is set up.",
     "Please enter your SIP URI, username and password in the account wizard or the settings."},
    {65, "No services", "No service is switched on for this account.",
     "Please switch on voice calls or chat in the settings."},
};

const StatusText* KnownStatus(int status) {
  for (const StatusText& known : kStatusTexts) {
    if (known.status == status) return &known;
  }
  return nullptr;
}

QString StatusExplanation(int status) {
  if (const StatusText* known = KnownStatus(status)) {
    return QString("%1\n%2").arg(QObject::tr(known->text), QObject::tr(known->advice));
  }
  return QObject::tr("The core reported status %1.\nPlease check the account settings (SIP URI, "
                     "username, password, proxy and home domain) and the network connection.")
      .arg(status);
}

// Why the line is offline after a sign-in that failed, in the state
// label's few words (the message box or tool tip says the rest).
QString StatusLabel(int status) {
  const StatusText* known = KnownStatus(status);
  return QObject::tr(known != nullptr ? known->label : "Sign-in failed");
}

// The narrowest width in which a text fits on two lines, broken at a blank.
int TwoLineWidth(const QFontMetrics& metrics, const QString& text) {
  int narrowest = metrics.horizontalAdvance(text);
  for (int blank = text.indexOf(' '); blank >= 0; blank = text.indexOf(' ', blank + 1)) {
    narrowest = std::min(narrowest, std::max(metrics.horizontalAdvance(text.left(blank)),
                                             metrics.horizontalAdvance(text.mid(blank + 1))));
  }
  return narrowest;
}

// The width in which every text the state label can show fits on two
// lines, in its font: the label keeps that width and two lines' height
// whatever state it shows, so that nothing around it moves, and the
// account's name beside it keeps its room.
int StateLabelWidth(const QFontMetrics& metrics) {
  QStringList texts = {QObject::tr("Offline"), QObject::tr("Online"), QObject::tr("Signing in"),
                       QObject::tr("Signing out"), QObject::tr("Sign-in failed")};
  for (const LineLook& look : kOfflineStates) texts << QObject::tr(look.text);
  for (const Refusal& refusal : kRefusals) texts << QObject::tr(refusal.label);
  for (const StatusText& known : kStatusTexts) texts << QObject::tr(known.label);
  int widest = 0;
  for (const QString& text : texts) widest = std::max(widest, TwoLineWidth(metrics, text));
  return widest;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      m_themeManager(ThemeManager::instance()),
      m_register(RCSCtrlRegister::instance()),
      m_dataProvider(RCSCtrlDataProvider::instance()) {
  loadDesktopResources();
  ui->setupUi(this);
  connect(m_themeManager, qOverload<>(&ThemeManager::themeChanged), this,
          &MainWindow::slotThemeChanged, Qt::UniqueConnection);
  applyTheme();

  m_splash = new QSplashScreen(QIcon(":/splash.svg").pixmap(QSize(350, 200)));
  m_splash->show();
  m_splash->showMessage(tr("Ostrel is loading, please wait…"), Qt::AlignBottom, Qt::white);
  m_splash->raise();

  statusBar()->hide();
  new HistoryStatusLabel(statusBar());
  for (QWidget* w : {static_cast<QWidget*>(ui->label_activeCallDirection),
                     static_cast<QWidget*>(ui->label_activeVoip),
                     static_cast<QWidget*>(ui->pushButton_showActiveVoip),
                     static_cast<QWidget*>(ui->pushButton_endActiveVoip)}) {
    w->hide();
  }
  setWindowTitle("Ostrel");
  ui->menuHestra->setTitle("&Ostrel");
  showArtwork();
  const QFontMetrics stateFont = ui->label_state_text->fontMetrics();
  ui->label_state_text->setFixedSize(StateLabelWidth(stateFont) + 8, 2 * stateFont.lineSpacing() + 2);
  showStateIcon(AppOfflineImage, tr("Offline"));
  m_signInRow = new LineSignInRow(m_register, ui->gridLayout, ui->tabWidget);
  connect(m_signInRow, &LineSignInRow::tryNowClicked, this, [this] { m_boxedFailure.clear(); });
  connect(m_signInRow, &LineSignInRow::waitingChanged, this,
          &MainWindow::offerSignOutWhileRetrying);
  ui->addContactPushButton->setToolTip(tr("Add Contact"));

  connect(m_register, &RCSCtrlRegister::RCSCtrl_StateChangedCB, this, &MainWindow::stateChanged,
          Qt::UniqueConnection);
  connect(m_register, &RCSCtrlRegister::RCSCtrl_DestroyCBSgnl, this,
          &MainWindow::destroyIsCompleted, Qt::UniqueConnection);
  connect(m_register, &RCSCtrlRegister::RCSCtrl_RcsGetCsiCapabilitiesCBSgnl, this,
          &MainWindow::updateCapabilitiesCB, Qt::UniqueConnection);
  connect(m_register, &RCSCtrlRegister::RCSCtrl_MessageSummaryCBSgnl, this,
          &MainWindow::messagesWaiting, Qt::UniqueConnection);
  connect(ui->actionAbout, &QAction::triggered, this, &MainWindow::slotAboutClicked);
  connect(ui->actionSettings, &QAction::triggered, this, &MainWindow::settingsClicked,
          Qt::UniqueConnection);
  connect(ui->actionAccount_Wizard, &QAction::triggered, this, &MainWindow::accountWizardClicked,
          Qt::UniqueConnection);
  connect(ui->actionQuit, &QAction::triggered, this, &MainWindow::terminateApp,
          Qt::UniqueConnection);
  connect(ui->actionOffline, &QAction::triggered, this, &MainWindow::slotOfflineAction,
          Qt::UniqueConnection);
  connect(ui->actionOnline, &QAction::triggered, this, &MainWindow::slotOnlineAction,
          Qt::UniqueConnection);
  connect(ui->actionCodecs, &QAction::triggered, this, &MainWindow::codecsClicked,
          Qt::UniqueConnection);
  connect(ui->actionHestra, &QAction::triggered, this, &MainWindow::slotHestraAction,
          Qt::UniqueConnection);
  connect(ui->actionClassic, &QAction::triggered, this, &MainWindow::slotClassicAction,
          Qt::UniqueConnection);
  connect(ui->menuButton, &QPushButton::clicked, this, &MainWindow::menuButtonClicked,
          Qt::UniqueConnection);
  connect(ui->actionAdd_Contact, &QAction::triggered, this, &MainWindow::addContactClicked);
  connect(ui->actionEdit_Contact, &QAction::triggered, this, &MainWindow::editContactClicked);
  connect(ui->actionRemove_Contact, &QAction::triggered, this, &MainWindow::removeContactClicked);
  connect(ui->actionShow_Favorites_Only, &QAction::triggered, this,
          &MainWindow::showFavoritesClicked);
  m_groupChatAction = new QAction(tr("New Group Chat…"), this);
  m_groupChatAction->setObjectName("actionNew_Group_Chat");
  m_groupChatAction->setShortcut(QKeySequence(tr("Ctrl+G")));
  ui->menuContacts->insertAction(ui->actionEdit_Contact, m_groupChatAction);
  connect(m_groupChatAction, &QAction::triggered, this, &MainWindow::newGroupChatClicked);
  connectHistoryPeriods(periodButtons(), this, [this](int period) { setHistoryPeriod(period); });
  ui->contactListView->setModel(new ContactListModel(ui->contactListView));
  ui->contactListView->setItemDelegate(new ContactListDelegate(ui->contactListView));
  ui->contactListView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ui->contactListView, &QWidget::customContextMenuRequested, this,
          &MainWindow::showContextMenuForContacts);
  connect(m_dataProvider, &RCSCtrlDataProvider::RCSCtrlDataProvider_contactInserted, this,
          &MainWindow::contactInserted);
  connect(m_dataProvider, &RCSCtrlDataProvider::RCSCtrlDataProvider_contactUpdated, this,
          &MainWindow::contactUpdated);
  connect(m_dataProvider, &RCSCtrlDataProvider::RCSCtrlDataProvider_contactDeleted, this,
          &MainWindow::contactDeleted);

  setUpDialpad();
  m_work = new WorkInProgress(this);
  connect(m_work, &WorkInProgress::allEnded, this, &MainWindow::workEnded);
  createActions();
  createTrayIcon();
  connect(m_trayIcon, &QSystemTrayIcon::messageClicked, this, &MainWindow::messageClicked);
  connect(m_trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::iconActivated);
  m_trayIcon->setIcon(ThemeManager::icon(AppOnlineImage));
  m_trayIcon->show();

  m_capabilityTimer.setObjectName("capabilityTimer");
  m_exitFallback.setSingleShot(true);
  connect(&m_exitFallback, &QTimer::timeout, this, &MainWindow::finishExit);

  // Asked of the configuration read before the framework starts: a save
  // in between would leave the framework's own load none the wiser.
  if (m_register->ConfigurationLoadedFromBackup())
    QTimer::singleShot(0, this, [this] { tellSettingsFromBackup(this); });
  initializeFramework();
  loadContacts();
  updateDisplayNameAndSip();
  ui->tabWidget->setCurrentIndex(0);
  on_tabWidget_currentChanged(0);
  centerWindow();
  // The splash waits for this window to be shown, which the caller does
  // after construction: finishing it here would wait out its whole
  // timeout (a second) with nothing on screen.
  QTimer::singleShot(0, this, &MainWindow::finishStart);
}

// After the window is mapped, so that the wizard stands over it.
void MainWindow::finishStart() {
  m_splash->finish(this);
  delete m_splash;
  m_splash = nullptr;
  openAccountWizard();
}

MainWindow::~MainWindow() {
  qDeleteAll(m_chatViews);  // pages are windows of their own, without a parent
  qDeleteAll(m_groupViews);
  delete m_splash;
  delete ui;
  delete m_signingMovie;
}

void MainWindow::initializeFramework() {
  const int status = m_register->CreateAsync();
  // The outcome of a started create arrives as line reports; a create the
  // core refused leaves the line offline, and says so.
  if (status != e_Qor_Status_Success) {
    qWarning("The core refused to start: status %d", status);
    showOfflineLook(StatusLabel(status));
    ui->label_state_text->setToolTip(StatusExplanation(status));
  }
}

void MainWindow::setOnlineActions(bool online) {
  ui->actionOffline->setEnabled(online);
  m_signOutAction->setEnabled(online);
  ui->actionOnline->setEnabled(!online);
  m_signInAction->setEnabled(!online);
  if (!online) offerSignOutWhileRetrying();
}

// While the offline line counts down to its next try, signing out (the
// menu, Ctrl+O, the tray) is how the user stops the tries: on the wrong
// network, or going away. Once nothing counts down there is nothing to stop.
void MainWindow::offerSignOutWhileRetrying() {
  if (m_lineState != 2 || m_signOutAction == nullptr) return;
  ui->actionOffline->setEnabled(m_signInRow->waiting());
  m_signOutAction->setEnabled(m_signInRow->waiting());
}

void MainWindow::showSigningMovie(const QString& text) {
  ui->label_State->setMovie(m_signingMovie);
  ui->label_state_text->setText(text);
  m_signingMovie->start();
}

// The signing animation stops once a state picture replaces it: hidden,
// it would still wake the program ten times a second.
void MainWindow::showStateIcon(int themeResource, const QString& text) {
  if (m_signingMovie != nullptr) m_signingMovie->stop();
  ui->label_State->setPixmap(qvariant_cast<QPixmap>(m_themeManager->resource(themeResource)));
  ui->label_state_text->setText(text);
}

void MainWindow::showOfflineLook(const QString& text) {
  lineOffline();
  setOnlineActions(false);
  showStateIcon(AppOfflineImage, text);
}

// The core reads the settings again when the line comes up; the sign-out
// before it would end a call or cut a transfer.
void MainWindow::signInAgain() {
  updateDisplayNameAndSip();
  whenNothingIsCut({tr("Apply Settings"), tr("Applying these settings signs you out and ends it."),
                    tr("Applying these settings signs you out and ends them."), tr("Apply now"),
                    &MainWindow::signOutAndIn});
}

// A line that is up or on its way signs out first, and in again once it
// is down; a core still starting (no line state yet) signs in once it
// reports one.
void MainWindow::signOutAndIn() {
  if (m_lineState >= 2 && !LineUpOrMoving(m_lineState)) {
    changePresenceState(1);
    return;
  }
  m_signInWhenDown = true;
  if (LineUpOrMoving(m_lineState) && m_lineState != 5) changePresenceState(0);
}

void MainWindow::whenNothingIsCut(const WorkEnding& ending) {
  m_afterTheWork = nullptr;
  if (m_work->any()) {
    askAboutTheWork(ending);
    return;
  }
  (this->*ending.run)();
}

// Not modal: the call or transfer stays in reach (its End or Cancel, its
// page) while asked. A newer question takes the place of one still open.
void MainWindow::askAboutTheWork(const WorkEnding& ending) {
  delete m_workQuestion;
  const bool one = m_work->count() == 1;
  auto* box = new QMessageBox(QMessageBox::Question, ending.title,
                              m_work->sentence() + " " + (one ? ending.endsIt : ending.endsThem),
                              QMessageBox::NoButton, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* now = box->addButton(ending.now, QMessageBox::AcceptRole);
  now->setObjectName("applyNowButton");
  const QString after = m_work->oneCall() ? tr("After the call")
                        : one             ? tr("After it ends")
                                          : tr("After they end");
  QPushButton* later = box->addButton(after, QMessageBox::RejectRole);
  later->setObjectName("afterTheCallButton");
  box->setDefaultButton(later);
  box->setEscapeButton(later);
  const auto run = ending.run;
  connect(box, &QMessageBox::buttonClicked, this, [this, now, run](QAbstractButton* chosen) {
    m_afterTheWork = run;
    if (chosen == now || !m_work->any()) workEnded();
  });
  m_workQuestion = box;
  box->show();
  box->raise();
}

void MainWindow::workEnded() {
  if (m_afterTheWork == nullptr) return;
  const auto run = m_afterTheWork;
  m_afterTheWork = nullptr;
  (this->*run)();
}

// Whatever ended the line (the sign-out, or a failure of it), the sign-in
// that signInAgain asked for follows once it is down.
void MainWindow::stateChanged(int eState, int eReason, int eErrorCode) {
  m_lineState = eState;
  showLineState(eState, eReason, eErrorCode);
  if (!m_signInWhenDown || eState < 2 || LineUpOrMoving(eState)) return;
  m_signInWhenDown = false;
  changePresenceState(1);
}

void MainWindow::showLineState(int eState, int /*eReason*/, int eErrorCode) {
  updateDisplayNameAndSip();
  RcsCtrlVoip::instance()->setLineOnline(eState == 4);
  m_signInRow->showLine(eState, signInServer());
  switch (eState) {
    case 2:
      playOnlineSound();
      lineWentOffline(eErrorCode);
      return;
    case 3:
      m_lineProblem.clear();
      setOnlineActions(true);
      showSigningMovie(tr("Signing in"));
      return;
    case 4:
      m_lineProblem.clear();
      m_boxedFailure.clear();
      // A box about a failure the line has since got over would say the
      // opposite of the window.
      if (!m_lineProblemBox.isNull()) m_lineProblemBox->close();
      playOnlineSound();
      connectCallController();
      setOnlineActions(true);
      showStateIcon(AppOnlineImage, tr("Online"));
      lineOnline();
      return;
    case 5:
      setOnlineActions(false);
      showSigningMovie(tr("Signing out"));
      return;
    default:
      break;
  }
  for (const LineLook& look : kOfflineStates) {
    if (look.state == eState) {
      playOnlineSound();
      showOfflineLook(tr(look.text));
      return;
    }
  }
  showOfflineLook(tr("Signing in failed"));
}

// The sound device is opened on the first line change, not at start,
// where connecting to the sound server would delay the window; where the
// machine has no audio output none is opened at all (the toolkit's sound
// effect would try to reach a sound server every 30 s, each time saying so
// in the log). The blip is the application's: the window's own sounds are
// those it rings with.
void MainWindow::playOnlineSound() {
  if (m_onlineSound == nullptr) m_onlineSound = new SoundCue(QUrl("qrc:/blip.wav"), false, qApp);
  m_onlineSound->play();
}

// Why the line is offline: the label and one box that says what to check.
// A report that brings no reason (0 or 10) after one that did keeps that
// reason: the core may report the end of a failed sign-in once more
// without it, and the user would be left with only "Offline". The line's
// own tries that fail alike raise that box once, not at every try.
void MainWindow::lineWentOffline(int status) {
  const Refusal* refusal = nullptr;
  for (const Refusal& known : kRefusals) {
    if (known.status == status) refusal = &known;
  }
  const bool plain = refusal != nullptr && refusal->advice == nullptr;
  if (plain && !m_lineProblem.isEmpty()) {
    showOfflineLook(m_lineProblem);
    return;
  }
  const QString label = refusal != nullptr ? tr(refusal->label) : StatusLabel(status);
  showOfflineLook(label);
  m_lineProblem = plain ? QString() : label;
  if (plain) return;
  QString advice = refusal != nullptr ? tr(refusal->advice) : StatusExplanation(status);
  if (refusal != nullptr && advice.contains("%1"))
    advice = advice.arg(configValue(e_Qor_Configuration_SipPort));
  if (refusal != nullptr && advice.contains("%2")) advice.replace("%2", signInServer());
  if (advice == m_boxedFailure) return;
  m_boxedFailure = advice;
  showLineProblem(tr("Connection Error"), advice);
}

// Where the line signs in: its proxy when one is set, else its domain.
QString MainWindow::signInServer() const {
  const QString proxy = proxyHost(configValue(e_Qor_Configuration_OutboundProxyName));
  if (!proxy.isEmpty()) return proxy;
  QString domain = configValue(e_Qor_Configuration_HomeDomainName);
  if (domain.startsWith("sip:")) domain.remove(0, 4);
  return domain;
}

// A failure that has no advice of its own still tells the user what
// happened and what to check, not just "Failed".
void MainWindow::explainFailure(const QString& title, int status) {
  showLineProblem(title, StatusExplanation(status));
}

// One box at a time, which waits for nobody: the core may report the same
// failure again while it is up, and the window stays usable behind it.
// A box answered is let go at once: it is only deleted later, and showing
// it again until then would lose the next failure's words with it.
void MainWindow::showLineProblem(const QString& title, const QString& text) {
  if (m_lineProblemBox.isNull()) {
    m_lineProblemBox = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    m_lineProblemBox->setAttribute(Qt::WA_DeleteOnClose);
    // A message box blocks the whole program by default: the settings and
    // Try now behind it would wait for a click on OK.
    m_lineProblemBox->setWindowModality(Qt::NonModal);
    connect(m_lineProblemBox, &QDialog::finished, this, [this] { m_lineProblemBox.clear(); });
  }
  m_lineProblemBox->setWindowTitle(title);
  m_lineProblemBox->setText(text);
  m_lineProblemBox->show();
  m_lineProblemBox->raise();
}

void MainWindow::changePresenceState(int index) {
  if (index != 0 && index != 1) return;
  const bool online = index == 1;
  if (!online) resetCapabilities();
  // The user's own request: its outcome is what counts now.
  m_lineProblem.clear();
  m_boxedFailure.clear();
  setOnlineActions(online);
  showSigningMovie(online ? tr("Signing in") : tr("Signing out"));
  const int status = online ? m_register->SwitchToOnlineAsync() : m_register->SwitchToOfflineAsync();
  // 109 and 111 only say the line is already on its way; the next line
  // report settles the look. Anything else means no report will come.
  if (status == e_Qor_Status_Success || status == 109 || status == 111) return;
  showOfflineLook(online ? StatusLabel(status) : tr("Offline"));
  explainFailure(online ? tr("Sign in") : tr("Sign out"), status);
}

void MainWindow::slotOnlineAction() { changePresenceState(1); }

// The user's own sign-out wins over a sign-in that saved settings asked
// for, now or after the call or transfer: the next sign-in takes them.
void MainWindow::slotOfflineAction() {
  m_signInWhenDown = false;
  if (m_afterTheWork == &MainWindow::signOutAndIn) m_afterTheWork = nullptr;
  changePresenceState(0);
}

void MainWindow::menuButtonClicked() {
  QMenu menu(ui->menuButton);
  menu.addAction(ui->actionOnline);
  menu.addAction(ui->actionOffline);
  menu.exec(QCursor::pos());
}

void MainWindow::createActions() {
  auto make = [this](const QString& text, auto slot) {
    auto* action = new QAction(text, this);
    connect(action, &QAction::triggered, this, slot);
    return action;
  };
  m_minimizeAction = make(tr("Minimize"), &MainWindow::hide);
  m_maximizeAction = make(tr("Maximize"), &MainWindow::showMaximized);
  m_restoreAction = make(tr("Show"), &MainWindow::showNormal);
  m_quitAction = make(tr("Exit"), &MainWindow::terminateApp);
  m_signInAction = make(tr("Sign in"), &MainWindow::slotOnlineAction);
  m_signOutAction = make(tr("Sign out"), &MainWindow::slotOfflineAction);
  m_settingsAction = make(tr("Settings"), &MainWindow::settingsClicked);
  m_aboutAction = make("About", &MainWindow::slotAboutClicked);
}

void MainWindow::createTrayIcon() {
  m_trayIconMenu = new QMenu(this);
  for (QAction* action : {m_aboutAction, m_settingsAction, static_cast<QAction*>(nullptr),
                          m_restoreAction, m_minimizeAction, m_maximizeAction,
                          static_cast<QAction*>(nullptr), m_signInAction, m_signOutAction,
                          m_quitAction}) {
    if (action == nullptr) m_trayIconMenu->addSeparator();
    else m_trayIconMenu->addAction(action);
  }
  m_trayIcon = new QSystemTrayIcon(this);
  m_trayIcon->setContextMenu(m_trayIconMenu);
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::DoubleClick) {
    if (isHidden()) showNormal();
    else hide();
  } else if (reason == QSystemTrayIcon::MiddleClick) {
    showMessage();
  }
}

void MainWindow::showMessage() {
  m_trayIcon->showMessage("Ostrel", tr("Ostrel is still running in the notification area"),
                          QSystemTrayIcon::Information, 5000);
}

void MainWindow::messageClicked() {}

// With a tray host the window only hides; without one a hidden window
// could never be brought back, so closing it ends the program.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (m_terminating) {
    event->accept();
    return;
  }
  if (m_trayIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) {
    showMessage();
    hide();
    event->ignore();
    return;
  }
  event->accept();
  terminateApp();
}

void MainWindow::setVisible(bool visible) {
  if (m_minimizeAction != nullptr) {
    m_minimizeAction->setEnabled(visible);
    m_maximizeAction->setEnabled(!isMaximized());
    m_restoreAction->setEnabled(isMaximized() || !visible);
  }
  QMainWindow::setVisible(visible);
}

void MainWindow::shareTabWidth() {
  ui->tabWidget->setStyleSheet(QString(" QTabBar::tab { width: %1px;} ")
                                   .arg(ui->tabWidget->width() / ui->tabWidget->count()));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  shareTabWidth();
  QMainWindow::resizeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
  shareTabWidth();
  QMainWindow::showEvent(event);
}

void MainWindow::paintEvent(QPaintEvent*) { paintThemeBackground(this); }

// Exit waits, bounded, for the core's destroy completion; the model's
// signals are detached before the loop ends, so a late completion from
// the core's teardown thread reaches no destroyed window.
void MainWindow::terminateApp() {
  if (m_terminating) return;
  m_terminating = true;
  emit exitStarted();
  close();
  if (m_trayIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) {
    m_trayIcon->showMessage("Ostrel", tr("Application is closing, please wait…"),
                            QSystemTrayIcon::Information, 3000);
  }
  if (m_register->Destroy() != e_Qor_Status_Success) {
    finishExit();  // nothing runs that a completion could come from
    return;
  }
  m_coreStopping = true;
  m_exitFallback.start(kExitWaitMs);
}

void MainWindow::destroyIsCompleted(int /*error*/) {
  m_coreStopping = false;
  if (m_terminating) finishExit();
}

void MainWindow::finishExit() {
  m_exitFallback.stop();
  disconnect(m_register, nullptr, this, nullptr);
  m_trayIcon->hide();
  QCoreApplication::quit();
}

void MainWindow::openAccountWizard() {
  if (configValue(e_Qor_Configuration_AutoLogin).trimmed() != "ALWAYS") accountWizardClicked();
}

template <class Dialog>
Dialog* MainWindow::openDialog() {
  auto* dialog = new Dialog(this);
  dialog->setModal(true);
  dialog->show();
  dialog->raise();
  return dialog;
}

void MainWindow::settingsClicked() {
  auto* dialog = openDialog<SettingsWindow>();
  connect(dialog, &SettingsWindow::settingsSaved, this, &MainWindow::signInAgain,
          Qt::UniqueConnection);
}

void MainWindow::accountWizardClicked() {
  auto* dialog = openDialog<AccountWizardDialog>();
  connect(dialog, &AccountWizardDialog::settingsSaved, this, &MainWindow::signInAgain,
          Qt::UniqueConnection);
  connect(dialog, &AccountWizardDialog::advancedClicked, this, &MainWindow::settingsClicked,
          Qt::UniqueConnection);
}

void MainWindow::on_commandLinkButton_UserInfo_clicked() { accountWizardClicked(); }

void MainWindow::slotAboutClicked() { openDialog<AboutWindow>(); }

void MainWindow::codecsClicked() {
  auto* dialog = openDialog<CodecsDialog>();
  connect(dialog, &CodecsDialog::codecsSaved, this, &MainWindow::codecsSaved, Qt::UniqueConnection);
}

void MainWindow::codecsSaved() {
  if (LineUpOrMoving(m_lineState)) signInAgain();
}

void MainWindow::applyTheme() {
  const bool classic = m_themeManager->currentTheme() == 1;
  ui->actionHestra->setChecked(!classic);
  ui->actionClassic->setChecked(classic);
  QApplication::setWindowIcon(ThemeManager::icon(AppOnlineImage));
  ui->commandLinkButton_UserInfo->setIcon(ThemeManager::icon(DefaultUserImage));
  // One movie, replaced on a theme switch rather than leaked.
  QMovie* old = m_signingMovie;
  m_signingMovie = new QMovie(m_themeManager->resource(AppConnectingMovie).toString());
  if (ui->label_State->movie() == old && old != nullptr) ui->label_State->setMovie(m_signingMovie);
  delete old;
  ui->addContactPushButton->setStyleSheet(
      "QPushButton {background-color : transparent ;}QToolTip  {  border: 0px solid "
      "white;color : grey;background-color : white;border-radius: 0px;padding: 0px;}");
  // The drawings at a size their detail reads at, not the toolkit's 16.
  ui->tabWidget->setIconSize(QSize(24, 24));
  ui->pushButton_addContact->setIconSize(QSize(28, 28));
  const int tabs[] = {TabContactsImage, TabHistoryImage, TabDiallerImage};
  for (int i = 0; i < 3; ++i) {
    ui->tabWidget->setTabIcon(i, ThemeManager::icon(tabs[i]));
  }
}

// The banner and the footer's logo, drawn for the screen's scale; the
// footer names the build, not a web site.
void MainWindow::showArtwork() {
  ui->label_2->setPixmap(QIcon(":/banner.svg").pixmap(QSize(350, 40)));
  ui->label_HestraLogo->setPixmap(QIcon(":/logo.svg").pixmap(QSize(35, 12)));
  ui->label_HestraLink->setText(tr("Version %1").arg(programVersion()));
}

void MainWindow::slotHestraAction() {
  m_themeManager->setTheme(0);
  applyTheme();
}

void MainWindow::slotClassicAction() {
  m_themeManager->setTheme(1);
  applyTheme();
}

void MainWindow::slotThemeChanged() {
  applyTheme();
  update();
}

QString MainWindow::extractSipUri(const QString& address) {
  return QString::fromStdString(BareSipUri(address.toStdString()));
}

QString MainWindow::userPartOfUri(const QString& address) {
  return QString::fromStdString(SipUserPart(address.toStdString()));
}

// The header names the account: its display name, else the user part of
// its address, with the address below; before there is one it offers to
// set one up (the button opens the wizard either way).
void MainWindow::updateDisplayNameAndSip() {
  const QString identity = configValue(e_Qor_Configuration_AutoLoginPuidList);
  QString name = configValue(e_Qor_Configuration_DisplayName).trimmed();
  if (name.isEmpty()) name = userPartOfUri(identity).trimmed();
  QCommandLinkButton* header = ui->commandLinkButton_UserInfo;
  header->setText(name.isEmpty() ? tr("Set up an account") : name);
  header->setDescription(identity.isEmpty() ? tr("Your SIP address and password")
                                            : QString::fromStdString(SipAddressShown(identity.toStdString())));
  header->setToolTip(tr("Basic Account Wizard…"));
}

void MainWindow::on_tabWidget_currentChanged(int index) {
  const bool contactSelected = index == 0 && ui->contactListView->currentIndex().isValid();
  for (QAction* action : {ui->actionEdit_Contact, ui->actionRemove_Contact,
                          ui->actionShow_Favorites_Only}) {
    action->setEnabled(contactSelected);
  }
  if (index == 1 && m_historyTimeline == nullptr) {
    m_historyTimeline = new PersonalLivingHistoryTimeline(ui->historyTimeline);
    m_historyTimeline->setObjectName("historyTimelineView");
    m_historyTimeline->setChatNames(ownChatName(), QString());
    auto* layout = new QVBoxLayout(ui->historyTimeline);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_historyTimeline);
    refreshHistory();
  }
  if (index == 2) ui->lineEdit_dialpad->setFocus();
}

void MainWindow::centerWindow() {
  const QRect desktop = QGuiApplication::primaryScreen()->geometry();
  move((desktop.width() - width()) / 2, (desktop.height() - height()) / 2 - 50);
}

void MainWindow::loadContacts() {
  if (m_dataProvider == nullptr) return;
  m_contacts = m_dataProvider->getAllContacts();
  ui->pushButton_addContact->setVisible(m_contacts.isEmpty());
  ui->label_addContact->setVisible(m_contacts.isEmpty());
  for (const RCSCtrlContactInfo& contact : m_contacts) m_contactTimes[contact.userId].start();
  QAbstractItemModel* old = ui->contactListView->model();
  auto* model = new ContactListModel(ui->contactListView);
  model->setContacts(m_contacts);
  ui->contactListView->setModel(model);
  if (old != nullptr) old->deleteLater();
  if (ui->actionShow_Favorites_Only->isChecked()) showFavoritesClicked();
}

void MainWindow::showFavoritesClicked() {
  const bool onlyFavorites = ui->actionShow_Favorites_Only->isChecked();
  QAbstractItemModel* model = ui->contactListView->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    RCSCtrlContactInfo contact;
    if (!contactOfIndex(model->index(row, 0), &contact)) continue;
    ui->contactListView->setRowHidden(row, onlyFavorites && contact.favorite <= 0);
  }
}

void MainWindow::on_contactListView_clicked(const QModelIndex&) {
  const bool selected = ui->contactListView->currentIndex().row() >= 0;
  for (QAction* action :
       {ui->actionEdit_Contact, ui->actionRemove_Contact, ui->actionShow_Favorites_Only}) {
    action->setEnabled(selected);
  }
}

// Beside the window, on a side of the screen with room for it, so that
// the dial pad with its Call and End stays in view; a step further down
// for each page shown there already, so that no page hides another.
// Placed before it is shown (a window moved once mapped is drawn again at
// its new place only later).
void MainWindow::placePage(SingleChatView* page) {
  if (!page->isVisible()) {
    const QList<SingleChatView*> shown = m_chatViews.values() + m_groupViews.values();
    const QPoint step(0, 30);
    // Shown, a page grows to what its layout needs at least.
    const QSize size = page->size().expandedTo(page->minimumSizeHint());
    QPoint spot = pageSpot(size);
    const auto taken = [&] {
      for (const SingleChatView* other : shown)
        if (other != nullptr && other != page && other->isVisible() &&
            other->geometry().topLeft() == spot)
          return true;
      return false;
    };
    while (taken()) spot += step;
    page->setGeometry(QRect(spot, size));
  }
  page->show();
  page->raise();
}

// Right of the window where the screen has room, else left of it; where
// neither side has, the side it sticks out of less, the page kept on the
// screen.
QPoint MainWindow::pageSpot(const QSize& pageSize) const {
  constexpr int kGap = 16;
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect frame = frameGeometry();
  const int right = frame.right() + 1 + kGap;
  const int left = frame.left() - kGap - pageSize.width();
  const int pastRight = right + pageSize.width() - (screen.right() + 1);
  const int pastLeft = screen.left() - left;
  const int x = pastRight <= 0 || pastRight <= pastLeft ? right : left;
  return QPoint(std::max(screen.left(), std::min(x, screen.right() + 1 - pageSize.width())), y());
}

void MainWindow::on_contactListView_doubleClicked(const QModelIndex& index) {
  RCSCtrlContactInfo contact;
  if (!contactOfIndex(index, &contact)) return;
  placePage(findOrCreateChatView(contact.userId));
}

SingleChatView* MainWindow::findOrCreateChatView(const QString& address, bool nameFromUri) {
  const QString key = extractSipUri(address);
  SingleChatView*& page = m_chatViews[key];
  if (page != nullptr) return page;
  RCSCtrlContactInfo contact;
  contact.userId = key;
  if (nameFromUri) contact.userName = key;
  bool stored = false;
  for (const RCSCtrlContactInfo& known : m_contacts) {
    if (known.userId == key) {
      contact = known;
      stored = true;
      break;
    }
  }
  page = new SingleChatView(contact);
  page->setContactStored(stored);
  // What the party's client supports, as last heard and asked anew.
  if (m_capabilities.contains(key)) updateCapabilitiesCB(m_capabilities.value(key));
  askCapabilities(key);
  return page;
}

// A new page is placed beside the window; a known one only comes up.
void MainWindow::showIncomingLine(const QString& from, const QString& line) {
  const bool known = m_chatViews.contains(extractSipUri(from));
  SingleChatView* page = findOrCreateChatView(from, true);
  if (known) {
    page->show();
    page->raise();
  } else {
    placePage(page);
  }
  page->addMessage(false, line);
  if (!page->isActiveWindow()) {
    // Notification servers read markup: the peer's words go as text.
    m_trayIcon->showMessage(partyShown(page->contact()).toHtmlEscaped(),
                            line.left(kExcerptLength).toHtmlEscaped(),
                            QSystemTrayIcon::Information, 5000);
  }
}

// The page is the session's remote party's, as the registry knows it;
// a line that comes before the session's Connected is shown all the same.
void MainWindow::incomingChatMessage(quint32 hService, QString from, QString message, QString) {
  if (SingleChatView* group = m_groupViews.value(hService)) {
    group->show();
    group->addMessage(false, tr("%1: %2").arg(extractSipUri(from), message));
    return;
  }
  const QString party = RcsModelChat::instance()->chatUri(hService);
  showIncomingLine(party.isEmpty() ? from : party, message);
}

// A session offered with no subject brings no line.
void MainWindow::incomingSessionWithSubject(quint32, QString from, QString, QString subject) {
  if (!subject.isEmpty()) showIncomingLine(from, subject);
}

void MainWindow::showContextMenuForContacts(const QPoint&) {
  QMenu menu(ui->tabWidget);
  menu.addAction(ui->actionEdit_Contact);
  menu.addAction(ui->actionRemove_Contact);
  menu.addAction(ui->actionShow_Favorites_Only);
  menu.exec(QCursor::pos());
}

void MainWindow::openContactDialog(const RCSCtrlContactInfo& contact, bool adding) {
  auto* dialog = new ContactItemDialog(this);
  dialog->setModal(true);
  connect(dialog, &ContactItemDialog::addContact, this, &MainWindow::insertContact,
          Qt::UniqueConnection);
  connect(dialog, &ContactItemDialog::editContact, this, &MainWindow::updateContact,
          Qt::UniqueConnection);
  dialog->setContactInfo(contact, adding);
  dialog->show();
  dialog->raise();
}

void MainWindow::addContactClicked() { openContactDialog(RCSCtrlContactInfo(), true); }

void MainWindow::on_pushButton_addContact_clicked() { addContactClicked(); }

bool MainWindow::currentContact(const QString& title, const QString& failure,
                                RCSCtrlContactInfo* pContact) {
  const QModelIndex current = ui->contactListView->currentIndex();
  if (current.row() < 0) {
    QMessageBox::information(this, title, tr("Please select a contact first."), QMessageBox::Ok);
    return false;
  }
  if (!contactOfIndex(current, pContact)) {
    QMessageBox::warning(this, title, failure, QMessageBox::Ok);
    return false;
  }
  return true;
}

void MainWindow::editContactClicked() {
  RCSCtrlContactInfo contact;
  if (currentContact(tr("Edit Contact"), tr("Error: Could not edit contact."), &contact)) {
    openContactDialog(contact, false);
  }
}

void MainWindow::removeContactClicked() {
  RCSCtrlContactInfo contact;
  if (!currentContact(tr("Delete Contact"), tr("Error: Could not delete contact."), &contact)) {
    return;
  }
  QMessageBox ask;
  ask.setWindowTitle(tr("Delete Contact"));
  // The name as text: a name is never markup.
  ask.setTextFormat(Qt::PlainText);
  ask.setText(tr("Delete %1 from your contacts?").arg(partyShown(contact)));
  ask.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  ask.setDefaultButton(QMessageBox::No);
  if (ask.exec() != QMessageBox::Yes) return;
  if (!m_dataProvider->deleteContact(contact)) {
    QMessageBox::warning(this, tr("Delete Contact: %1").arg(contact.recordId),
                         tr("Database Error: Could not delete contact."), QMessageBox::Ok);
  }
}

void MainWindow::insertContact(RCSCtrlContactInfo contactInfo) {
  if (m_dataProvider != nullptr && !m_dataProvider->insertContact(contactInfo)) {
    QMessageBox::warning(this, tr("Add Contact: %1").arg(contactInfo.recordId),
                         tr("Database Error: Could not add contact."), QMessageBox::Ok);
  }
}

void MainWindow::updateContact(RCSCtrlContactInfo contactInfo) {
  if (m_dataProvider != nullptr && !m_dataProvider->updateContact(contactInfo)) {
    QMessageBox::warning(this, tr("Edit Contact: %1").arg(contactInfo.recordId),
                         tr("Database Error: Could not edit contact."), QMessageBox::Ok);
  }
}

void MainWindow::contactInserted(RCSCtrlContactInfo) {
  loadContacts();
  refreshHistory();
}

void MainWindow::contactUpdated(RCSCtrlContactInfo) {
  loadContacts();
  refreshHistory();
}

void MainWindow::contactDeleted(RCSCtrlContactInfo) {
  loadContacts();
  refreshHistory();
}

// What the tab says when a period holds nothing, by the period buttons'
// order (HistoryPeriod; each but Today reaches up to now): All names the
// history as a whole.
QString MainWindow::emptyHistorySentence(int period) {
  const char* const sentences[] = {
      QT_TR_NOOP("No history today."), QT_TR_NOOP("No history since yesterday."),
      QT_TR_NOOP("No history in the last week."), QT_TR_NOOP("No history in the last month."),
      QT_TR_NOOP("No history yet.")};
  const int last = static_cast<int>(sizeof sentences / sizeof *sentences) - 1;
  return tr(sentences[period >= 0 && period < last ? period : last]);
}

void MainWindow::setHistoryPeriod(int period) {
  if (m_historyTimeline == nullptr) return;
  m_historyTimeline->setEmptyNote(emptyHistorySentence(period));
  m_historyTimeline->setHistoryModel(new HistoryQueryModel(), period);
}

QList<QRadioButton*> MainWindow::periodButtons() const {
  return {ui->radioButton_today, ui->radioButton_yesterday, ui->radioButton_lastWeek,
          ui->radioButton_lastMonth, ui->radioButton_all};
}

void MainWindow::refreshHistory() {
  const QList<QRadioButton*> buttons = periodButtons();
  for (int period = 0; period < buttons.size(); ++period) {
    if (buttons[period]->isChecked()) {
      setHistoryPeriod(period);
      return;
    }
  }
}
