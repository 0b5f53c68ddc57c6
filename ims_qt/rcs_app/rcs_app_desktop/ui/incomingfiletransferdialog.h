// The question an offered file asks: the image offer's dialog with the
// file-transfer icon and words, each answer also under the file names.
#ifndef OSTREL_INCOMINGFILETRANSFERDIALOG_H
#define OSTREL_INCOMINGFILETRANSFERDIALOG_H

#include "incomingimagesharedialog.h"

class IncomingFileTransferDialog : public IncomingImageShareDialog {
  Q_OBJECT
 public:
  IncomingFileTransferDialog(quint32 hService, const QString& filePath, quint64 fileSize,
                             const RCSCtrlContactInfo& contact, QWidget* parent);

 signals:
  void fileTransferRequestAccepted(quint32 hService);
  void fileTransferRequestRejected(quint32 hService);
};

#endif
