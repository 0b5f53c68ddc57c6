// The main window's dial pad and its one-call-at-a-time state: keys that
// type, or during a call send DTMF and type nothing; the Call button that
// places a call through the callee's page to what was typed (a bare number
// or name at the account's domain, an address, a sip: or tel: URI) and
// the End button that ends the current one, each on only while it can
// act, so that a click meant for End that lands as the call ends dials
// nothing; a call placed (here or on a page) is the pad's as the core
// takes it, so that End pressed at once ends it; a call that fails puts
// the pad back at once with the reason under it (in the hint's room, so
// that nothing moves), until the next call starts; a call without a sound
// card says so there while it runs; offered calls handed to the caller's
// page, or refused as busy while a call runs.
#include <QKeyEvent>
#include <QMessageBox>

#include "bare_sip_uri.h"
#include "desktopconfig.h"
#include "mainwindow.h"
#include "sip_address.h"
#include "rcsctrldataprovider.h"
#include "rcsctrlvoip.h"
#include "singlechatview.h"
#include "ui_mainwindow.h"

namespace {

// DTMF codes of the star and hash keys (RFC 4733 events 10 and 11).
constexpr int kStar = 10;
constexpr int kHash = 11;

const char kButtonLook[] =
    " background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:1, y2:0, stop:0 %1, stop:1 "
    "%2);border-style: outset;border-width: 2px;border-radius: 10px; border-color: "
    "beige;font-size: 14px;font-weight: bold; color: white;";

// The dial pad's line: a problem in red, a note in the window's text colour.
const char kProblemLook[] = "color: rgb(255, 0, 0);";
const char kNoteLook[] = "color: palette(window-text);";

const char kButtonOff[] =
    "background-color: rgb(200, 200, 200); border-style: outset; border-width: 2px; "
    "border-radius: 10px; border-color: beige; font-size: 14px; font-weight: bold; "
    "color: rgb(120, 120, 120);";

// How much of a party's address a tray message shows.
constexpr int kPartyLength = 80;

}  // namespace

void MainWindow::setUpDialpad() {
  connect(ui->lineEdit_dialpad, &QLineEdit::returnPressed, this,
          &MainWindow::on_pushButton_dialpadCall_clicked);
  connect(ui->lineEdit_dialpad, &QLineEdit::textChanged, this, &MainWindow::dialpadTextChanged);
  // Made here, on the GUI thread, with the history model it brings. A call
  // refused before it was placed (not signed in, say) is heard at any time.
  connect(RcsCtrlVoip::instance(), &RcsCtrlVoip::voipCallFailed, this,
          &MainWindow::slotVoIPCallFailed);
  connect(RcsCtrlVoip::instance(), &RcsCtrlVoip::voipCallStarted, this,
          &MainWindow::slotVoIPCallPlaced);
  connect(RcsCtrlVoip::instance(), &RcsCtrlVoip::voipCallCarriesSilence, this,
          &MainWindow::slotVoIPCallCarriesSilence);
  // Call and End look from the start as they will between calls: a look
  // first given at the first call would resize End then and move the pad.
  changeCallButtonState(true);
}

// Made at every Online; the unique connections and the controller's own
// flag keep one of each.
void MainWindow::connectCallController() {
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  calls->registerCallbacks();
  connect(calls, &RcsCtrlVoip::voipCallReceived, this, &MainWindow::slotVoIPCallReceived,
          Qt::UniqueConnection);
  connect(calls, qOverload<QString, quint32>(&RcsCtrlVoip::voipServiceCreated), this,
          &MainWindow::slotVoIPCallCreated, Qt::UniqueConnection);
  connect(calls, qOverload<QString, quint32>(&RcsCtrlVoip::voipServiceConnected), this,
          &MainWindow::slotVoIPCallConnected, Qt::UniqueConnection);
  connect(calls, qOverload<QString, quint32>(&RcsCtrlVoip::voipCallOnLocalHold), this,
          &MainWindow::slotVoIPCallHold, Qt::UniqueConnection);
  connect(calls, qOverload<QString, quint32>(&RcsCtrlVoip::voipCallOnRemoteHold), this,
          &MainWindow::slotVoIPCallHold, Qt::UniqueConnection);
  connect(calls, qOverload<QString, quint32>(&RcsCtrlVoip::voipCallResumed), this,
          &MainWindow::slotVoIPCallResume, Qt::UniqueConnection);
  connect(calls, qOverload<QString, quint32, quint32>(&RcsCtrlVoip::voipCallEnded), this,
          &MainWindow::slotVoIPCallEnded, Qt::UniqueConnection);
  connect(calls, qOverload<QString, quint32>(&RcsCtrlVoip::voipCallRejected), this,
          &MainWindow::slotVoIPCallRejected, Qt::UniqueConnection);
  connect(calls, qOverload<QString, quint32>(&RcsCtrlVoip::voipCallRejectedBusy), this,
          &MainWindow::slotVoIPCallRejectedBusy, Qt::UniqueConnection);
  connect(calls, qOverload<QString, quint32>(&RcsCtrlVoip::voipCallRemoteNotReachable), this,
          &MainWindow::slotVoipCallRemoteNotReachable, Qt::UniqueConnection);
}

// What the typed text calls; "" when it can be called, else why not in
// words. A bare number or name is at the account's own domain.
QString MainWindow::dialTarget(const QString& typed, QString* pUri) const {
  const std::string domain =
      SipUriDomain(configValue(e_Qor_Configuration_AutoLoginPuidList).toStdString());
  std::string uri;
  const std::string problem = DialTargetUri(typed.toStdString(), domain, &uri);
  *pUri = QString::fromStdString(uri);
  return QString::fromStdString(problem);
}

void MainWindow::insertDialpadText(const QString& text) {
  QLineEdit* line = ui->lineEdit_dialpad;
  const int cursor = line->cursorPosition();
  QString typed = line->text();
  typed.insert(cursor, text);
  line->setText(typed);
  line->setCursorPosition(cursor + 1);
  line->setFocus();
}

// During a call a key is a tone for the far end, not part of the address.
void MainWindow::dialpadKey(const QString& text, int dtmfCode) {
  if (!m_callActive) {
    insertDialpadText(text);
  } else if (m_activeCallHandle != 0) {
    RcsCtrlVoip::instance()->SendDTMF(m_activeCallHandle, static_cast<quint32>(dtmfCode));
  }
}

// Keys typed on the dial pad's tab during a call are tones too (the
// address field is off then, so they reach the window).
void MainWindow::keyPressEvent(QKeyEvent* event) {
  const int code = QString("0123456789*#").indexOf(event->text());
  if (m_callActive && ui->tabWidget->currentWidget() == ui->dialpadTab && event->text().size() == 1 &&
      code >= 0) {
    dialpadKey(event->text(), code);
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void MainWindow::on_pushButton_dialpad0_clicked() { dialpadKey("0", 0); }
void MainWindow::on_pushButton_dialpad1_clicked() { dialpadKey("1", 1); }
void MainWindow::on_pushButton_dialpad2_clicked() { dialpadKey("2", 2); }
void MainWindow::on_pushButton_dialpad3_clicked() { dialpadKey("3", 3); }
void MainWindow::on_pushButton_dialpad4_clicked() { dialpadKey("4", 4); }
void MainWindow::on_pushButton_dialpad5_clicked() { dialpadKey("5", 5); }
void MainWindow::on_pushButton_dialpad6_clicked() { dialpadKey("6", 6); }
void MainWindow::on_pushButton_dialpad7_clicked() { dialpadKey("7", 7); }
void MainWindow::on_pushButton_dialpad8_clicked() { dialpadKey("8", 8); }
void MainWindow::on_pushButton_dialpad9_clicked() { dialpadKey("9", 9); }
void MainWindow::on_pushButton_dialpadAsterisk_clicked() { dialpadKey("*", kStar); }
void MainWindow::on_pushButton_dialpadHash_clicked() { dialpadKey("#", kHash); }
void MainWindow::on_pushButton_dialpadPlus_clicked() { insertDialpadText("+"); }

void MainWindow::on_pushButton_dialpadBackspace_clicked() {
  QLineEdit* line = ui->lineEdit_dialpad;
  const int cursor = line->cursorPosition();
  if (cursor > 0) {
    QString typed = line->text();
    typed.remove(cursor - 1, 1);
    line->setText(typed);
    line->setCursorPosition(cursor - 1);
  }
  line->setFocus();
}

void MainWindow::dialpadTextChanged(QString text) {
  QString uri;
  showDialpadLine(text.trimmed().isEmpty() ? QString() : dialTarget(text, &uri), true);
  ui->lineEdit_dialpad->setFocus();
}

// In the hint's place under the address, in as much room: nothing of the
// pad moves whatever it says.
void MainWindow::showDialpadLine(const QString& text, bool problem) {
  ui->label_dialpad_error->setStyleSheet(problem ? kProblemLook : kNoteLook);
  ui->label_dialpad_error->say(text);
  ui->stackedWidget_dialpadLine->setCurrentWidget(text.isEmpty() ? ui->page_dialpadHint
                                                                 : ui->page_dialpadSaid);
  m_dialpadNote = !problem && !text.isEmpty();
}

void MainWindow::on_pushButton_dialpadCall_clicked() {
  if (!m_callActive && !ui->lineEdit_dialpad->text().trimmed().isEmpty()) placeDialledCall();
  ui->lineEdit_dialpad->setFocus();
}

// End always ends or clears: the pad is idle at once, whatever the core
// reports of the call afterwards.
void MainWindow::on_pushButton_dialpadEnd_clicked() {
  if (!m_callActive) return;
  if (m_activeCallHandle != 0) RcsCtrlVoip::instance()->endVoIPCall(m_activeCallHandle);
  callOver();
  ui->lineEdit_dialpad->setFocus();
}

void MainWindow::placeDialledCall() {
  QString uri;
  const QString problem = dialTarget(ui->lineEdit_dialpad->text(), &uri);
  if (!problem.isEmpty()) {
    QMessageBox::warning(this, tr("Invalid Data"), problem, QMessageBox::Ok);
    return;
  }
  m_callActive = true;
  m_activeCallHandle = 0;
  callStarts();
  callOnItsPage(uri);
}

void MainWindow::callOnItsPage(const QString& uri) {
  if (SingleChatView* page = m_chatViews.value(uri)) {
    page->show();
    page->raise();
    page->startCall();
    return;
  }
  RCSCtrlContactInfo contact = m_dataProvider->getContactByUserId(uri);
  const bool stored = !contact.userId.isEmpty();
  if (!stored) {
    contact.userId = uri;
    contact.userName = uri;
  }
  SingleChatView* page = new SingleChatView(contact);
  page->setContactStored(stored);
  m_chatViews.insert(contact.userId, page);
  placePage(page);
  page->startCall();
}

// The button that cannot act now is off and grey.
void MainWindow::changeCallButtonState(bool call) {
  ui->lineEdit_dialpad->setEnabled(call);
  ui->pushButton_dialpadCall->setEnabled(call);
  ui->pushButton_dialpadEnd->setEnabled(!call);
  ui->pushButton_dialpadCall->setStyleSheet(
      call ? QString(kButtonLook).arg("rgba(0, 192, 0, 255)", "rgba(0, 193, 0, 255)") : kButtonOff);
  ui->pushButton_dialpadEnd->setStyleSheet(
      call ? kButtonOff : QString(kButtonLook).arg("rgba(255, 0, 0, 255)", "rgba(255, 0, 0, 255)"));
}

void MainWindow::slotVoIPCallReceived(quint32 hService, QString, QString from) {
  if (m_callActive) {
    RcsCtrlVoip::instance()->rejectVoIPCall(hService, 486, "User busy");
    return;
  }
  SingleChatView* page = findOrCreateChatView(from);
  // The caller by the name the call brought when no contact names them.
  RCSCtrlContactInfo contact = page->contact();
  if (contact.userName.trimmed().isEmpty()) {
    contact.userName = QString::fromStdString(SipDisplayName(from.toStdString()));
  }
  placePage(page);
  page->showIncomingCallDialog(hService, contact);
  trayNotice(tr("Incoming call from %1"), from);

  m_callActive = true;
  m_activeCallHandle = hService;
  m_activeCallOutgoing = false;
  callStarts();
}

// A call placed here, from the pad or a page, as the core takes it and
// before any event of it: the pad is engaged with its handle at once, so
// that End ends it and Call places no second one.
void MainWindow::slotVoIPCallPlaced(quint32 hService, QString, bool outgoing) {
  if (outgoing) followPlacedCall(hService);
}

// The word comes from the core's thread, which may run behind the
// window's: it can arrive after End ended that call, even after the next
// one was placed. The call the pad let go of last stays over, and the one
// running stays the pad's.
void MainWindow::slotVoIPCallCreated(QString, quint32 hService) {
  if (hService == m_overCallHandle) return;
  followPlacedCall(hService);
}

void MainWindow::followPlacedCall(quint32 hService) {
  m_callActive = true;
  m_activeCallHandle = hService;
  m_activeCallOutgoing = true;
  callStarts();
}

void MainWindow::slotVoIPCallConnected(QString sipUrl, quint32 hService) {
  const QString bare = extractSipUri(sipUrl);
  for (const RCSCtrlContactInfo& contact : m_contacts) {
    if (contact.userId == bare) {
      slotVoIPCallResume(sipUrl, hService);
      return;
    }
  }
}

void MainWindow::slotVoIPCallHold(QString sipUrl, quint32) {
  const QString bare = extractSipUri(sipUrl);
  if (!m_heldCalls.contains(bare)) m_heldCalls.append(bare);
}

void MainWindow::slotVoIPCallResume(QString sipUrl, quint32) {
  m_heldCalls.removeAll(extractSipUri(sipUrl));
}

// What the pad said of an earlier call (why it failed, a note on it) is
// over once another starts.
void MainWindow::callStarts() {
  changeCallButtonState(false);
  showDialpadLine(QString(), true);
}

// A note on the call goes with it; why it failed comes after its end.
void MainWindow::callOver() {
  m_callActive = false;
  m_overCallHandle = m_activeCallHandle;
  changeCallButtonState(true);
  if (m_dialpadNote) showDialpadLine(QString(), true);
  refreshHistory();
}

// Only the window's own call puts it back to idle: the end of an offered
// call refused as busy leaves the running one as it is. A placed call is
// the window's before the core has told its handle.
bool MainWindow::isActiveCall(quint32 hService) const {
  return m_activeCallHandle == 0 || hService == m_activeCallHandle;
}

void MainWindow::slotVoIPCallEnded(QString, quint32 hService, quint32) {
  if (isActiveCall(hService)) callOver();
}
void MainWindow::slotVoIPCallRejected(QString, quint32 hService) {
  if (isActiveCall(hService)) callOver();
}
void MainWindow::slotVoIPCallRejectedBusy(QString, quint32 hService) {
  if (isActiveCall(hService)) callOver();
}
void MainWindow::slotVoipCallRemoteNotReachable(QString, quint32 hService) {
  if (isActiveCall(hService)) callOver();
}

// The pad says why under the address; the call's entry on its page says
// what it came to. A call a page could not place while the pad's call
// runs (the core places one at a time) is told on that page alone.
void MainWindow::slotVoIPCallFailed(QString, quint32 hService, QString reason) {
  if (hService != 0 && !isActiveCall(hService)) return;
  if (hService == 0 && m_callActive && m_activeCallHandle != 0) return;
  if (m_callActive) callOver();
  showDialpadLine(reason, true);
}

// Heard by nobody and hearing nothing, the user learns why while the call
// runs (the call's page says it in full). Short, so that it keeps to one
// line and the keys under it stay where they are.
void MainWindow::slotVoIPCallCarriesSilence(quint32 hService) {
  if (!m_callActive || !isActiveCall(hService)) return;
  showDialpadLine(tr("No sound card."), false);
}

void MainWindow::showActiveVoipIndicator(bool show, RCSCtrlContactInfo contactInfo) {
  for (QWidget* widget : {static_cast<QWidget*>(ui->label_activeCallDirection),
                          static_cast<QWidget*>(ui->label_activeVoip),
                          static_cast<QWidget*>(ui->pushButton_showActiveVoip),
                          static_cast<QWidget*>(ui->pushButton_endActiveVoip)}) {
    widget->setVisible(show);
  }
  if (!show) return;
  m_activeCallContact = contactInfo;
  ui->label_activeVoip->setText(partyShown(contactInfo) + "…");
  ui->label_activeCallDirection->setPixmap(
      QIcon::fromTheme(m_activeCallOutgoing ? "call-outgoing" : "call-incoming").pixmap(16));
}

void MainWindow::showActiveVoipIndicator(bool show) {
  showActiveVoipIndicator(show, RCSCtrlContactInfo());
}

void MainWindow::on_pushButton_endActiveVoip_clicked() {
  RcsCtrlVoip::instance()->endVoIPCall(m_activeCallHandle);
}

void MainWindow::on_pushButton_showActiveVoip_clicked() {
  if (SingleChatView* page = m_chatViews.value(m_activeCallContact.userId)) {
    page->show();
    page->raise();
  }
}

void MainWindow::on_addContactPushButton_clicked() {
  const QString typed = ui->lineEdit_dialpad->text();
  if (typed.isEmpty()) return;
  RCSCtrlContactInfo contact;
  contact.userId = typed;
  openContactDialog(contact, true);
  ui->lineEdit_dialpad->setFocus();
}

void MainWindow::trayNotice(const QString& format, const QString& from) {
  if (isVisible()) return;
  // Notification servers read markup: the party goes as text, by the
  // name it brought with its address beside.
  const QString party = QString::fromStdString(SipPartyShown(from.toStdString()));
  m_trayIcon->showMessage("Ostrel", format.arg(party.left(kPartyLength).toHtmlEscaped()),
                          QSystemTrayIcon::Information, 5000);
}
