// The question an offered image asks the user: who offers it, its name
// and size, a note from the opener (the size limits), Accept and Reject.
// Every text from the peer is shown as plain text. An offer withdrawn or
// ended, whether before the dialog opened or while it is open, closes it
// unanswered; Escape keeps it open; closing it otherwise is a Reject.
#ifndef OSTREL_INCOMINGIMAGESHAREDIALOG_H
#define OSTREL_INCOMINGIMAGESHAREDIALOG_H

#include "rcsctrlcontactinfo.h"
#include "themeddialog.h"

namespace Ui {
class IncomingImageShareDialog;
}

class IncomingImageShareDialog : public ThemedDialog {
  Q_OBJECT
 public:
  IncomingImageShareDialog(quint32 hService, const QString& filePath, quint64 fileSize,
                           const RCSCtrlContactInfo& contact, QWidget* parent);
  ~IncomingImageShareDialog() override;

  void setInfoText(const QString& text);
  void setAcceptEnabled(bool enabled);
  // The offered path with every backslash turned into "/".
  QString filePath() const { return m_filePath; }
  quint64 fileSize() const { return m_fileSize; }
  quint32 serviceHandle() const { return m_hService; }

  // "12 Bytes", "1.5 KB", "2 MB": kilobytes of 1000 bytes, as the size
  // limits count them, two decimals at most.

 signals:
  void imageShareRequestAccepted(quint32 hService);
  void imageShareRequestRejected(quint32 hService);
  // The opener connects every end of the offer here.
  void transferRequestCancelled(quint32 hService);

 public slots:
  void slotAcceptButton();
  void slotRejectButton();
  void slotTransferRequestCancelled(quint32 hService);

 protected:
  // For the file-transfer dialog: the service's icon and the question.
  void showService(int icon, const QString& question);
  void reject() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:

  Ui::IncomingImageShareDialog* ui;
  quint32 m_hService;
  QString m_filePath;
  quint64 m_fileSize;
  QString m_userName;  // the sender's name, or address when unnamed
  bool m_answered = false;
};

#endif
