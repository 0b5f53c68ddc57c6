// The main window's part in the line coming online: the chat, video share
// and delivery connections to the controllers, the sender behind every
// conversation page's typed lines, the capability queries with their
// polling timer, and the deferred messages waiting.
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>

#include "desktopconfig.h"
#include "desktoppaths.h"
#include "historystatuslabel.h"
#include "mainwindow.h"
#include "rcsctrlchat.h"
#include "rcsctrlregister.h"
#include "rcsctrlvideoshare.h"
#include "rcsmodelchat.h"
#include "singlechatview.h"
#include "ui_mainwindow.h"

namespace {

// The capability query is first asked this long after the line came online.
constexpr int kFirstQueryDelayMs = 3000;

// The pages' typed lines go to the chat controller.
class ControllerLineSender : public ChatLineSender {
 public:
  // The key travels with the line to the controller; chatLineStateChanged and chatLineNotDelivered
  // later hand a page a key to tell which line they mean.
  int sendLine(const QString& remoteUri, const QString& line, quint64 key,
               QString* pReason) override {
    return RcsCtrlChat::instance()->sendLine(remoteUri, line, key, pReason);
  }
  void userTyping(const QString& remoteUri) override {
    RcsCtrlChat::instance()->userTyping(remoteUri);
  }
  // The page knows its party, the controller ends sessions by handle, so the model translates. A
  // handle of 0 means there is no session with this party, and nothing is ended.
  void leave(const QString& remoteUri) override {
    RcsCtrlChat* chat = RcsCtrlChat::instance();
    const quint32 hService = RcsModelChat::instance()->chatHandle(remoteUri);
    if (hService != 0) chat->endChatSession(hService);
  }
  // The way back for chatLineAwaitsDisplay, which gives a page a ticket: the page returns it here
  // once the line has been shown.
  void lineShown(quint64 ticket) override { RcsCtrlChat::instance()->lineShown(ticket); }
  bool goesAsMessages(const QString& remoteUri) const override {
    return RcsCtrlChat::instance()->goesAsMessages(remoteUri);
  }
};

// Handed out by address in connectControllers, so it must outlive the pages; as a global it does.
ControllerLineSender g_lineSender;

// Reads seconds, returns milliseconds: "30" gives 30000. A missing entry or one that is no number
// gives 0.
int SettingSeconds(const QSettings& settings, const char* key) {
  return settings.value(key, "0").toInt() * 1000;
}

}  // namespace

// The settings come first, so that the capability expiry is loaded before a query uses it. The
// controllers are connected at once, well ahead of the delayed first query, and are ready for its
// answer.
void MainWindow::lineOnline() {
  updateSettingsValues();
  QTimer::singleShot(kFirstQueryDelayMs, this, &MainWindow::updateCapabilities);
  connectControllers();
}

// Only the polling stops; the connections stay. The next lineOnline finds the timer inactive and
// starts it again through updateSettingsValues.
void MainWindow::lineOffline() { m_capabilityTimer.stop(); }

// A period of 0 (or none) stops the polling; another one (re)starts it.
void MainWindow::updateSettingsValues() {
  const QSettings settings(DesktopPaths::settingsFile(), QSettings::IniFormat);
  m_pollingPeriod = SettingSeconds(settings, "PollingPeriod");
  // Held in milliseconds like the period, though the query wants seconds; askCapabilities divides
  // it back.
  m_capabilityInfoExpiry = SettingSeconds(settings, "CapabilityInfoExpiry");
  if (m_pollingPeriod < 1) {
    m_capabilityTimer.stop();
  } else if (!m_capabilityTimer.isActive() || m_capabilityTimer.interval() != m_pollingPeriod) {
    // Reached when the timer is idle or its period changed. A timer already running at the same
    // period is left alone, so reading the settings again does not put off the next poll.
    m_capabilityTimer.start(m_pollingPeriod);
  }
  updateDisplayNameAndSip();
}

// Every contact and every page's party; the first refusal (capability
// detection switched off, the line not online) ends the round.
void MainWindow::updateCapabilities() {
  QStringList parties;
  for (const RCSCtrlContactInfo& contact : m_contacts) parties << contact.userId;
  // A party with both a contact entry and an open page is asked once, provided both spell the
  // address alike: the comparison is by text.
  for (const QString& party : m_chatViews.keys())
    if (!parties.contains(party)) parties << party;
  // Contacts are asked before the other parties. After a refusal the rest wait for the next round.
  for (const QString& party : parties)
    if (!askCapabilities(party)) return;
}

// The contact is not changed here; its capabilities are filled in by updateCapabilitiesCB.
void MainWindow::updateCapabilitiesForSingleContact(RCSCtrlContactInfo& contact) {
  askCapabilities(contact.userId);
}

// True lets a round go on. An empty address counts as true, so one contact without an address does
// not keep those after it from being asked.
bool MainWindow::askCapabilities(const QString& uri) {
  if (uri.isEmpty()) return true;
  return m_register->QueryCapabilities(uri, m_capabilityInfoExpiry / 1000) ==
         e_Qor_Status_Success;
}

namespace {

// A 2xx answer tells what the client supports; any other answer tells that
// none of it can be reached now, though a line may still be kept for the
// contact by the network; no answer (0) tells nothing.
void ShowCapabilities(const CsiOptionsCapabilities& from, ContactCapabilities* pTo) {
  const bool answered = from.iValue >= 200 && from.iValue < 300;
  const bool refused = from.iValue >= 300;
  // After a refusal, say 404, chat still counts as possible, so that a line can be written for the
  // network to keep.
  pTo->chat = from.chat || refused;
  pTo->fileTransfer = from.fileTransfer;
  pTo->imageShare = from.imageShare;
  pTo->videoShare = from.videoShare;
  pTo->voiceCall = from.voiceCall;
  pTo->videoCall = from.videoShare;
  // Stays false for 0 and for provisional answers such as 180, which fall in neither range.
  pTo->known = answered || refused;
}

}  // namespace

void MainWindow::updateCapabilitiesCB(CsiOptionsCapabilities capabilities) {
  if (!capabilities.uri.contains('@')) {
    const QString domain = configValue(e_Qor_Configuration_HomeDomainName).remove("sip:");
    capabilities.uri = "sip:" + capabilities.uri + "@" + domain;
  }
  const QString uri = capabilities.uri;
  m_capabilities.insert(uri, capabilities);
  // Starts with the address alone, so that a page whose party is not among the contacts can be
  // updated too.
  RCSCtrlContactInfo contact;
  contact.userId = uri;
  for (int row = 0; row < m_contacts.size(); ++row) {
    if (m_contacts[row].userId != uri) continue;
    ShowCapabilities(capabilities, &m_contacts[row].capabilities);
    contact = m_contacts[row];
    // The row found in m_contacts is used for the list's model as well, so the two must keep the
    // same order.
    QAbstractItemModel* list = ui->contactListView->model();
    if (list != nullptr)
      list->setData(list->index(row, 0), QVariant::fromValue(contact), Qt::EditRole);
    break;
  }
  // Needed for a party without a contact entry; for one that has an entry it sets the same values
  // again.
  ShowCapabilities(capabilities, &contact.capabilities);
  // Pages are kept under the extractSipUri form of the address, so look them up through it.
  if (SingleChatView* page = m_chatViews.value(extractSipUri(uri)))
    page->updateContactView(contact, true);
}

void MainWindow::resetCapabilities() {
  m_capabilities.clear();
  // Loops over a copy, because updateCapabilitiesCB writes to m_contacts while the loop runs. It
  // also puts an entry back into m_capabilities for each contact, so the map cleared above does
  // not stay empty.
  for (const RCSCtrlContactInfo& contact : QList<RCSCtrlContactInfo>(m_contacts)) {
    CsiOptionsCapabilities cleared;
    cleared.uri = contact.userId;
    updateCapabilitiesCB(cleared);
  }
}

// Runs at each sign-in. Qt::UniqueConnection makes repeating a connection to a member function
// harmless; without it each further sign-in would have one signal handled once more.
void MainWindow::connectControllers() {
  connect(&m_capabilityTimer, &QTimer::timeout, this, &MainWindow::updateCapabilities,
          Qt::UniqueConnection);
  RcsCtrlChat* chat = RcsCtrlChat::instance();
  chat->registerCallbacks();
  SingleChatView::setLineSender(&g_lineSender);
  connectTransferControllers();
  connect(chat, &RcsCtrlChat::chatSessionMessageReceivedWithSubject, this,
          &MainWindow::incomingSessionWithSubject, Qt::UniqueConnection);
  connect(chat, &RcsCtrlChat::endUserConfirmationReceived, this,
          &MainWindow::endUserConfirmationMessage, Qt::UniqueConnection);
  connect(chat, &RcsCtrlChat::chatSessionMessageReceived, this, &MainWindow::incomingChatMessage,
          Qt::UniqueConnection);
  connect(chat, &RcsCtrlChat::waitingLinesLost, this, &MainWindow::chatLinesLost,
          Qt::UniqueConnection);
  connect(chat, &RcsCtrlChat::linesNotSent, this, &MainWindow::chatLinesNotSent,
          Qt::UniqueConnection);
  connect(chat, &RcsCtrlChat::chatModeChanged, this, &MainWindow::chatModeChanged,
          Qt::UniqueConnection);
  connect(chat, &RcsCtrlChat::lineStateChanged, this, &MainWindow::chatLineStateChanged,
          Qt::UniqueConnection);
  connect(chat, &RcsCtrlChat::lineNotDelivered, this, &MainWindow::chatLineNotDelivered,
          Qt::UniqueConnection);
  connect(chat, &RcsCtrlChat::lineAwaitsDisplay, this, &MainWindow::chatLineAwaitsDisplay,
          Qt::UniqueConnection);
  chat->askForReceipts(askForReceipts());
  connect(chat, &RcsCtrlChat::chatSessionIncomingImdnDeliveryEvent, this,
          &MainWindow::slotChatSessionIncomingImdnDeliveryEvent, Qt::UniqueConnection);
  connect(chat, &RcsCtrlChat::chatComposing, this, &MainWindow::chatComposing,
          Qt::UniqueConnection);
  connectGroupChats();
  // Made once: a connection per sign-in would answer one request as often.
  if (!m_videoShareConnected) {
    connect(RCSCtrlVideoShare::instance(), &RCSCtrlVideoShare::RCSCtrl_VSIncomingServiceNotifyCB,
            this, &MainWindow::slotVideoShareIncomingService);
    m_videoShareConnected = true;
  }
}

void MainWindow::chatComposing(quint32 hService, bool active) {
  // The start of typing finds the party by its handle in the model and remembers it; the stop uses
  // what was remembered, so it still reaches the right page if the session has left the model by
  // then. A second stop for the same handle finds no party.
  const QString party =
      active ? RcsModelChat::instance()->chatUri(hService) : m_typingParties.value(hService);
  if (active && !party.isEmpty()) m_typingParties.insert(hService, party);
  if (!active) m_typingParties.remove(hService);
  if (SingleChatView* page = m_chatViews.value(extractSipUri(party))) page->showPeerTyping(active);
}

void MainWindow::messagesWaiting(int newMessages, int oldMessages, int urgentNew, int) {
  // Created at the first notice, then reused; the window owns it.
  if (m_summaryLabel == nullptr) {
    m_summaryLabel = new QLabel(this);
    m_summaryLabel->setObjectName("messageSummaryLabel");
    m_summaryLabel->setTextFormat(Qt::PlainText);
    m_summaryLabel->setToolTip(tr("Messages kept for you by the network's deferred messaging"));
    statusBar()->addWidget(m_summaryLabel, 1);
  }
  QString text;
  // Counts of 3 new, 1 urgent and 2 old read "Messages waiting: 3 new (1 urgent), 2 old". With
  // neither new nor old ones the text stays empty, which clears the label and shows no tray
  // message.
  if (newMessages > 0 || oldMessages > 0) {
    text = urgentNew > 0 ? tr("Messages waiting: %1 new (%2 urgent), %3 old")
                               .arg(newMessages)
                               .arg(urgentNew)
                               .arg(oldMessages)
                         : tr("Messages waiting: %1 new, %2 old").arg(newMessages).arg(oldMessages);
  }
  m_summaryLabel->setText(text);
  showStatusBarWhileItSays(statusBar());
  if (!text.isEmpty() && m_trayIcon->isVisible())
    m_trayIcon->showMessage("Ostrel", text, QSystemTrayIcon::Information, 5000);
}

void MainWindow::chatLinesLost(QString uri, QStringList lines) {
  SingleChatView* page = m_chatViews.value(extractSipUri(uri));
  // Without an open page there is nowhere to show the lines, and they are dropped.
  if (page == nullptr) return;
  for (const QString& line : lines)
    page->lineLost(line, tr("the chat session ended before it could take the line."));
}

// Differs from chatLinesLost in that the controller supplies the reason.
void MainWindow::chatLinesNotSent(QString uri, QStringList lines, QString reason) {
  SingleChatView* page = m_chatViews.value(extractSipUri(uri));
  if (page == nullptr) return;
  for (const QString& line : lines) page->lineLost(line, reason);
}

void MainWindow::chatModeChanged(QString uri, bool asMessages) {
  if (SingleChatView* page = m_chatViews.value(extractSipUri(uri))) page->showChatMode(asMessages);
}

void MainWindow::chatLineStateChanged(QString uri, quint64 key, int state) {
  if (SingleChatView* page = m_chatViews.value(extractSipUri(uri)))
    page->lineStateChanged(key, state);
}

void MainWindow::chatLineNotDelivered(QString uri, quint64 key, QString reason) {
  if (SingleChatView* page = m_chatViews.value(extractSipUri(uri)))
    page->lineNotDelivered(key, reason);
}

// With no page for the address the ticket goes no further, and the line is not reported as shown
// from here.
void MainWindow::chatLineAwaitsDisplay(QString uri, quint64 ticket) {
  if (SingleChatView* page = m_chatViews.value(extractSipUri(uri))) page->awaitDisplay(ticket);
}

// The network asks the user to confirm something: its words as text.
void MainWindow::endUserConfirmationMessage(quint32, QString subject, QString message) {
  auto* box = new QMessageBox(QMessageBox::Information, subject, message, QMessageBox::Ok, this);
  // The words come from the network, so any markup in them is shown as typed rather than rendered.
  box->setTextFormat(Qt::PlainText);
  // show() returns at once, so the box has to outlive this call and delete itself when closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
  box->raise();
}

// Unlike the confirmation box above, this one holds its caller until it is closed, while other
// events go on being handled.
void MainWindow::slotChatSessionIncomingImdnDeliveryEvent() {
  QMessageBox::information(this, tr("Chat Session Incoming Delivery"),
                           tr("Chat Session Incoming Delivery"), QMessageBox::Ok);
}

// No video share is offered; a request is neither shown nor answered.
void MainWindow::slotVideoShareIncomingService(int, QString, QString, QString, QString, QString) {}
