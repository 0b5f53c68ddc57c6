#include "incomingimagesharedialog.h"

#include <QKeyEvent>
#include <QTimer>

#include "offer_names.h"
#include "thememanager.h"
#include "ui_incomingimagesharedialog.h"

namespace {

// How long the withdrawal stays in view before the dialog goes.
constexpr int kCancelledShownMs = 1000;

QPixmap themePixmap(int id) {
  return qvariant_cast<QPixmap>(ThemeManager::instance()->resource(id));
}

}  // namespace

IncomingImageShareDialog::IncomingImageShareDialog(quint32 hService, const QString& filePath,
                                                   quint64 fileSize,
                                                   const RCSCtrlContactInfo& contact,
                                                   QWidget* parent)
    : ThemedDialog(parent),
      ui(new Ui::IncomingImageShareDialog),
      m_hService(hService),
      m_filePath(QString(filePath).replace('\\', '/')),
      m_fileSize(fileSize),
      m_userName(partyShown(contact)) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  ui->setupUi(this);
  setFixedSize(size());
  setWindowTitle(contact.userId);
  QPixmap picture(contact.imagePath);
  if (picture.isNull()) picture = themePixmap(DefaultUserImage);
  ui->avatarLabel->setPixmap(picture);
  showService(ImageShareImage, tr("%1 wants to share an image with you\n\n."));
  const QString name = m_filePath.mid(m_filePath.lastIndexOf('/') + 1);
  ui->imageNameLabel->setText(QString("Name: %1\nSize: %2 ").arg(name, QString::fromStdString(OfferSizeText(m_fileSize))));
  connect(ui->acceptButton, &QPushButton::clicked, this, &IncomingImageShareDialog::slotAcceptButton);
  connect(ui->rejectButton, &QPushButton::clicked, this, &IncomingImageShareDialog::slotRejectButton);
  connect(this, &IncomingImageShareDialog::transferRequestCancelled, this,
          &IncomingImageShareDialog::slotTransferRequestCancelled);
}

IncomingImageShareDialog::~IncomingImageShareDialog() { delete ui; }

void IncomingImageShareDialog::showService(int icon, const QString& question) {
  ui->serviceTypeLabel->setPixmap(themePixmap(icon));
  ui->contactNameLabel->setText(question.arg(m_userName));
}

void IncomingImageShareDialog::setInfoText(const QString& text) { ui->warningLabel->setText(text); }

void IncomingImageShareDialog::setAcceptEnabled(bool enabled) {
  ui->acceptButton->setEnabled(enabled);
}

void IncomingImageShareDialog::slotAcceptButton() {
  if (m_answered || !ui->acceptButton->isEnabled()) return;
  m_answered = true;
  emit imageShareRequestAccepted(m_hService);
  close();
}

void IncomingImageShareDialog::slotRejectButton() {
  if (m_answered) return;
  m_answered = true;
  emit imageShareRequestRejected(m_hService);
  close();
}

// Also before the dialog is shown: the opener that finds the offer over
// already calls this, and the dialog then shows the notice and goes.
void IncomingImageShareDialog::slotTransferRequestCancelled(quint32 hService) {
  if (hService != m_hService || m_answered) return;
  m_answered = true;
  ui->imageNameLabel->setText(tr("%1 Has Cancelled the Request.").arg(m_userName));
  ui->acceptButton->hide();
  ui->rejectButton->hide();
  QTimer::singleShot(kCancelledShownMs, this, &QWidget::close);
}

// A close request while the question stands is the user's Reject, so no
// offer waits for ever; once answered it lets the dialog go.
void IncomingImageShareDialog::reject() {
  if (!m_answered) {
    m_answered = true;
    emit imageShareRequestRejected(m_hService);
  }
  QDialog::accept();
}

// Escape is no answer: the offer stays.
void IncomingImageShareDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  ThemedDialog::keyPressEvent(event);
}
