// Where the user picks the image to send: From Disk opens the file
// chooser (upper-case extensions count too) and previews the choice; Send
// hands the chosen path on and closes. No camera produces frames yet, so
// From Camera stays disabled.
#ifndef OSTREL_IMAGESHARECAPTUREDIALOG_H
#define OSTREL_IMAGESHARECAPTUREDIALOG_H

#include <QImage>

#include "themeddialog.h"

namespace Ui {
class ImageShareCaptureDialog;
}

class ImageShareCaptureDialog : public ThemedDialog {
  Q_OBJECT
 public:
  explicit ImageShareCaptureDialog(QWidget* parent);
  ~ImageShareCaptureDialog() override;

  // The chooser's filter: lower- and upper-case forms of each extension.
  static QString imageFilter();

 signals:
  void imageChosen(QString imagePath);

 public slots:
  void slotFromDiskButtonPressed();
  void slotFromCameraButtonPressed();
  void slotSendButtonPressed();
  void slotImageCaptured(QImage image);

 private:
  void showChosen(const QString& path);

  Ui::ImageShareCaptureDialog* ui;
  QString m_imagePath;
  QImage m_capturedImage;
};

#endif
