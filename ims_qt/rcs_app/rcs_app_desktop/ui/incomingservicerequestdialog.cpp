#include "incomingservicerequestdialog.h"

#include <QKeyEvent>
#include <QTimer>

#include "bare_sip_uri.h"
#include "rcsctrlvoip.h"
#include "soundcue.h"
#include "thememanager.h"
#include "ui_incomingservicerequestdialog.h"

namespace {

constexpr int kVoiceCall = 6;

// How long the cancellation stays in view before the dialog goes.
constexpr int kCancelledShownMs = 400;

// The service's icon by type; 2 (image share) has none.
int serviceIcon(int serviceType) {
  switch (serviceType) {
    case 0: return ChatImage;
    case 1: return FileTransferImage;
    case 3: return VideoShareImage;
    case 4: return VideoCallImage;
    case 5: return GroupChatImage;
    case kVoiceCall: return VoipCallImage;
    default: return -1;
  }
}

QPixmap themePixmap(int id) {
  return qvariant_cast<QPixmap>(ThemeManager::instance()->resource(id));
}

}  // namespace

IncomingServiceRequestDialog::IncomingServiceRequestDialog(quint32 hService, int serviceType,
                                                           QString message,
                                                           RCSCtrlContactInfo contact,
                                                           QWidget* parent)
    : ThemedDialog(parent), ui(new Ui::IncomingServiceRequestDialog), m_hService(hService) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  ui->setupUi(this);
  showContact(contact);
  ui->serviceMessage->setText(message);
  ui->serviceImage->clear();
  const int icon = serviceIcon(serviceType);
  if (icon >= 0) ui->serviceImage->setPixmap(themePixmap(icon));
  if (serviceType == kVoiceCall) {
    setWindowTitle(tr("Incoming call"));
    // The program's own ring: it sounds the same from any working directory.
    m_ring = new SoundCue(QUrl("qrc:/incoming.wav"), true, this);
    m_ring->setObjectName("incomingSound");
    m_ring->play();
    listenToCall();
  }
}

IncomingServiceRequestDialog::~IncomingServiceRequestDialog() { delete ui; }

// Who asks: the contact's name, or the one the caller gave, with the
// address under it; the address alone where no name says more than it.
void IncomingServiceRequestDialog::showContact(const RCSCtrlContactInfo& contact) {
  const QString name = QString::fromStdString(
      SipPartyName(contact.userName.toStdString(), contact.userId.toStdString()));
  const QString address = QString::fromStdString(SipAddressShown(contact.userId.toStdString()));
  const QString who = !name.isEmpty() ? name : address;
  const QString under = !name.isEmpty() ? address : QString();
  ui->remoteUserName->setText(who.isEmpty() ? tr("Anonymous") : who);
  ui->remoteUserNumber->setText(under);
  ui->remoteUserNumber->setVisible(!under.isEmpty());
  ui->remoteUserImageLabel->clear();
  QPixmap picture(contact.imagePath);
  if (picture.isNull()) picture = themePixmap(DefaultUserImage);
  ui->remoteUserImageLabel->setPixmap(picture);
}

// Every way a call can end before it is answered closes the question; a
// call that ended before the dialog was made closes it at once.
void IncomingServiceRequestDialog::listenToCall() {
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  connect(calls, &RcsCtrlVoip::voipCallCancelled, this,
          &IncomingServiceRequestDialog::slotVoIPRequestCancelled);
  connect(calls, qOverload<quint32, quint32>(&RcsCtrlVoip::voipCallEnded), this,
          [this](quint32 hService, quint32) { slotVoIPRequestCancelled(hService); });
  if (calls->hasEnded(m_hService)) {
    QTimer::singleShot(0, this, [this] { slotVoIPRequestCancelled(m_hService); });
  }
}

void IncomingServiceRequestDialog::answer() {
  m_answered = true;
  if (m_ring != nullptr) m_ring->stop();
}

void IncomingServiceRequestDialog::on_acceptpushButton_clicked() {
  if (m_answered) return;
  answer();
  emit accepted(m_hService);
  close();
}

void IncomingServiceRequestDialog::on_rejectPushButton_clicked() {
  if (m_answered) return;
  answer();
  emit rejected(m_hService);
  close();
}

void IncomingServiceRequestDialog::slotVoIPRequestCancelled(quint32 hService) {
  if (hService != m_hService || m_answered) return;
  answer();
  ui->remoteUserName->setText(tr("The remote user has cancelled the request."));
  ui->acceptpushButton->hide();
  ui->rejectPushButton->hide();
  QTimer::singleShot(kCancelledShownMs, this, &QWidget::close);
}

// A close request while the question stands is the user's Reject; once
// answered it lets the dialog go.
void IncomingServiceRequestDialog::reject() {
  if (!m_answered) {
    answer();
    emit rejected(m_hService);
  }
  QDialog::accept();
}

// Escape is no answer: the call keeps ringing.
void IncomingServiceRequestDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  ThemedDialog::keyPressEvent(event);
}
