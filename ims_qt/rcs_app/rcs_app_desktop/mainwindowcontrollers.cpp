// The main window's part in the line coming online: the chat, video share
// and delivery connections to the controllers, the sender behind every
// conversation page's typed lines, and the capability polling timer.
#include <QMessageBox>
#include <QSettings>

#include "desktopconfig.h"
#include "desktoppaths.h"
#include "mainwindow.h"
#include "rcsctrlchat.h"
#include "rcsctrlvideoshare.h"
#include "singlechatview.h"
#include "ui_mainwindow.h"

namespace {

// The capability query is first asked this long after the line came online.
constexpr int kFirstQueryDelayMs = 3000;

// The pages' typed lines go to the chat controller.
class ControllerLineSender : public ChatLineSender {
 public:
  int sendLine(const QString& remoteUri, const QString& line, quint64 key,
               QString* pReason) override {
    return RcsCtrlChat::instance()->sendLine(remoteUri, line, key, pReason);
  }
  void lineShown(quint64 ticket) override { RcsCtrlChat::instance()->lineShown(ticket); }
};

ControllerLineSender g_lineSender;

int SettingSeconds(const QSettings& settings, const char* key) {
  return settings.value(key, "0").toInt() * 1000;
}

}  // namespace

void MainWindow::lineOnline() {
  updateSettingsValues();
  QTimer::singleShot(kFirstQueryDelayMs, this, &MainWindow::updateCapabilities);
  connectControllers();
}

void MainWindow::lineOffline() { m_capabilityTimer.stop(); }

// A period of 0 (or none) stops the polling; another one (re)starts it.
void MainWindow::updateSettingsValues() {
  const QSettings settings(DesktopPaths::settingsFile(), QSettings::IniFormat);
  m_pollingPeriod = SettingSeconds(settings, "PollingPeriod");
  m_capabilityInfoExpiry = SettingSeconds(settings, "CapabilityInfoExpiry");
  if (m_pollingPeriod < 1) {
    m_capabilityTimer.stop();
  } else if (!m_capabilityTimer.isActive() || m_capabilityTimer.interval() != m_pollingPeriod) {
    m_capabilityTimer.start(m_pollingPeriod);
  }
  updateDisplayNameAndSip();
}

// Nothing in the core answers a capability query yet.
void MainWindow::updateCapabilities() {}

void MainWindow::updateCapabilitiesForSingleContact(RCSCtrlContactInfo&) {}

namespace {

void ShowCapabilities(const CsiOptionsCapabilities& from, ContactCapabilities* pTo) {
  pTo->chat = from.chat;
  pTo->fileTransfer = from.fileTransfer;
  pTo->imageShare = from.imageShare;
  pTo->videoShare = from.videoShare;
  pTo->voiceCall = from.voiceCall;
  pTo->videoCall = from.videoShare;
}

}  // namespace

void MainWindow::updateCapabilitiesCB(CsiOptionsCapabilities capabilities) {
  if (!capabilities.uri.contains('@')) {
    const QString domain = configValue(e_Qor_Configuration_HomeDomainName).remove("sip:");
    capabilities.uri = "sip:" + capabilities.uri + "@" + domain;
  }
  const QString uri = capabilities.uri;
  m_capabilities.insert(uri, capabilities);
  RCSCtrlContactInfo contact;
  contact.userId = uri;
  for (int row = 0; row < m_contacts.size(); ++row) {
    if (m_contacts[row].userId != uri) continue;
    ShowCapabilities(capabilities, &m_contacts[row].capabilities);
    contact = m_contacts[row];
    QAbstractItemModel* list = ui->contactListView->model();
    if (list != nullptr)
      list->setData(list->index(row, 0), QVariant::fromValue(contact), Qt::EditRole);
    break;
  }
  ShowCapabilities(capabilities, &contact.capabilities);
  if (SingleChatView* page = m_chatViews.value(extractSipUri(uri)))
    page->updateContactView(contact, true);
}

void MainWindow::resetCapabilities() {
  m_capabilities.clear();
  for (const RCSCtrlContactInfo& contact : QList<RCSCtrlContactInfo>(m_contacts)) {
    CsiOptionsCapabilities cleared;
    cleared.uri = contact.userId;
    updateCapabilitiesCB(cleared);
  }
}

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
  connect(chat, &RcsCtrlChat::lineStateChanged, this, &MainWindow::chatLineStateChanged,
          Qt::UniqueConnection);
  connect(chat, &RcsCtrlChat::lineAwaitsDisplay, this, &MainWindow::chatLineAwaitsDisplay,
          Qt::UniqueConnection);
  chat->askForReceipts(askForReceipts());
  connect(chat, &RcsCtrlChat::chatSessionIncomingImdnDeliveryEvent, this,
          &MainWindow::slotChatSessionIncomingImdnDeliveryEvent, Qt::UniqueConnection);
  // Made once: a connection per sign-in would answer one request as often.
  if (!m_videoShareConnected) {
    connect(RCSCtrlVideoShare::instance(), &RCSCtrlVideoShare::RCSCtrl_VSIncomingServiceNotifyCB,
            this, &MainWindow::slotVideoShareIncomingService);
    m_videoShareConnected = true;
  }
}

void MainWindow::chatLinesLost(QString uri, QStringList lines) {
  SingleChatView* page = m_chatViews.value(extractSipUri(uri));
  if (page == nullptr) return;
  for (const QString& line : lines)
    page->lineLost(line, tr("the chat session ended before it could take the line."));
}

void MainWindow::chatLineStateChanged(QString uri, quint64 key, int state) {
  if (SingleChatView* page = m_chatViews.value(extractSipUri(uri)))
    page->lineStateChanged(key, state);
}

void MainWindow::chatLineAwaitsDisplay(QString uri, quint64 ticket) {
  if (SingleChatView* page = m_chatViews.value(extractSipUri(uri))) page->awaitDisplay(ticket);
}

// The network asks the user to confirm something: its words as text.
void MainWindow::endUserConfirmationMessage(quint32, QString subject, QString message) {
  auto* box = new QMessageBox(QMessageBox::Information, subject, message, QMessageBox::Ok, this);
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
  box->raise();
}

void MainWindow::slotChatSessionIncomingImdnDeliveryEvent() {
  QMessageBox::information(this, tr("Chat Session Incoming Delivery"),
                           tr("Chat Session Incoming Delivery"), QMessageBox::Ok);
}

// No video share is offered; a request is neither shown nor answered.
void MainWindow::slotVideoShareIncomingService(int, QString, QString, QString, QString, QString) {}
