/*
 * Turns the image offer's dialog into one for files by replacing its icon and question, and passes
 * its two answers on as file-transfer signals.
 */
#include "incomingfiletransferdialog.h"

#include "thememanager.h"

IncomingFileTransferDialog::IncomingFileTransferDialog(quint32 hService, const QString& filePath,
                                                       quint64 fileSize,
                                                       const RCSCtrlContactInfo& contact,
                                                       QWidget* parent)
    : IncomingImageShareDialog(hService, filePath, fileSize, contact, parent) {
  // Must follow the base constructor, which has already shown the image icon and question; %1
  // becomes the sender's name.
  showService(FileTransferImage, tr("%1 wants to share a file with you.\n\n"));
  connect(this, &IncomingImageShareDialog::imageShareRequestAccepted, this,
          &IncomingFileTransferDialog::fileTransferRequestAccepted);
  connect(this, &IncomingImageShareDialog::imageShareRequestRejected, this,
          &IncomingFileTransferDialog::fileTransferRequestRejected);
}
