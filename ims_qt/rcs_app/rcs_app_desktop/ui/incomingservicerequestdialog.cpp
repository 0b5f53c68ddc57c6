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

// Who asks: the name the caller gave, else the user part of the address
// (what a person reads a number or a name by), else that nobody is named.
void IncomingServiceRequestDialog::showContact(const RCSCtrlContactInfo& contact) {
  QString name = contact.userName.trimmed();
  if (name.isEmpty()) name = QString::fromStdString(SipUserPart(contact.userId.toStdString()));
  ui->remoteUserName->setText(tr("Name: %1").arg(name.isEmpty() ? tr("not given") : name));
  ui->remoteUserNumber->setText(
      tr("URI: %1").arg(contact.userId.isEmpty() ? tr("not given") : contact.userId));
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
