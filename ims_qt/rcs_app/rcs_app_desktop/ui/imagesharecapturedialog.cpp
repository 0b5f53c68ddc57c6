#include "imagesharecapturedialog.h"

#include <QFileDialog>

#include "desktopconfig.h"
#include "ui_imagesharecapturedialog.h"

ImageShareCaptureDialog::ImageShareCaptureDialog(QWidget* parent)
    : ThemedDialog(parent), ui(new Ui::ImageShareCaptureDialog) {
  ui->setupUi(this);
  ui->fromCameraButton->setEnabled(false);
  ui->sendButton->setEnabled(false);
  connect(ui->fromDiskButton, &QPushButton::clicked, this,
          &ImageShareCaptureDialog::slotFromDiskButtonPressed);
  connect(ui->fromCameraButton, &QPushButton::clicked, this,
          &ImageShareCaptureDialog::slotFromCameraButtonPressed);
  connect(ui->sendButton, &QPushButton::clicked, this,
          &ImageShareCaptureDialog::slotSendButtonPressed);
  // Choosing no image at all is an answer too, by its button as by Escape.
  connect(ui->cancelButton, &QPushButton::clicked, this, &QDialog::close);
}

ImageShareCaptureDialog::~ImageShareCaptureDialog() { delete ui; }

QString ImageShareCaptureDialog::imageFilter() {
  return tr("Images (*.png *.jpg *.jpeg *.PNG *.JPG *.JPEG)");
}

// The toolkit's own chooser, opened without a loop of its own: the
// answer comes as a signal, and a cancel changes nothing.
void ImageShareCaptureDialog::slotFromDiskButtonPressed() {
  auto* chooser = new QFileDialog(this, tr("Select an Image"), chooserFolder(), imageFilter());
  chooser->setOption(QFileDialog::DontUseNativeDialog);
  chooser->setFileMode(QFileDialog::ExistingFile);
  chooser->setAttribute(Qt::WA_DeleteOnClose);
  connect(chooser, &QFileDialog::fileSelected, this, &ImageShareCaptureDialog::showChosen);
  chooser->open();
}

void ImageShareCaptureDialog::showChosen(const QString& path) {
  rememberChosen(path);
  const QImage image(path);
  m_imagePath = image.isNull() ? QString() : path;
  ui->sendButton->setEnabled(!image.isNull());
  if (image.isNull()) {
    ui->imageLabel->setText(tr("This file is no picture."));
    return;
  }
  ui->imageLabel->setPixmap(QPixmap::fromImage(
      image.scaled(ui->imageLabel->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)));
}

void ImageShareCaptureDialog::slotFromCameraButtonPressed() {}

void ImageShareCaptureDialog::slotSendButtonPressed() {
  if (m_imagePath.isEmpty()) return;
  emit imageChosen(m_imagePath);
  close();
}

// A frame has no file to send; it is only shown.
void ImageShareCaptureDialog::slotImageCaptured(QImage image) {
  m_capturedImage = image;
  ui->imageLabel->setPixmap(QPixmap::fromImage(image));
}
