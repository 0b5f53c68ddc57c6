// The file transfer controller the windows and the history page use: it
// offers files, accepts, refuses and ends transfers through the service
// API, and turns the service's callbacks into Qt signals.
//
// Callbacks run on core threads and only emit there: receivers in the GUI
// thread get the signals queued, and no core thread waits for the GUI.
// The callbacks are registered once for the process. A received file's
// path is where it lands: the core's when the offer names one, else the
// offered name made safe inside the download folder (DownloadFolder).
#ifndef OSTREL_RCSCTRLFILETRANSFER_H
#define OSTREL_RCSCTRLFILETRANSFER_H

#include <QFileInfo>
#include <QObject>
#include <QString>

#include "ims_file_transfer.h"
#include "rcsctrlregister.h"
#include "transferbook.h"

class RcsCtrlFileTransfer : public QObject {
  Q_OBJECT
 public:
  // Made on the GUI thread by its first caller, with the history model.
  static RcsCtrlFileTransfer* instance();

  // Whether the transfer (an offer too) is over: withdrawn, terminated,
  // refused or ended. A dialog made for it afterwards closes at once.
  bool hasEnded(quint32 hService) const { return m_book.hasEnded(hService); }

  // The service's callbacks, as the controller hands them on (any thread).
  void onIncomingOffer(quint32 hService, const T_Ims_FileOffer* pOffer, const char* pszRemote);
  void onOfferCancelled(quint32 hService);
  void onComplete(quint32 hService);
  void onResult(quint32 hService, T_Ims_Error status);
  void onProgress(quint32 hService, quint32 percent);
  void onState(quint32 hService, qint32 state, qint32 reason);

 public slots:
  // True once the table is registered; later calls change nothing.
  bool registerCallbacks();
  // hService stays 0 when the service refuses (no history row then).
  void initiateFileTransferRequest(QString to, QFileInfo fileInfo, quint32& hService);
  void endFileTransferRequest(quint32 hService);
  void acceptFileTransferRequest(quint32 hService);
  void rejectFileTransferRequest(quint32 hService);

 signals:
  void fileTransferSuspended(quint32 hService);
  void fileTransferConnected(quint32 hService);
  void fileTransferTerminated(quint32 hService);
  void fileTransferTerminated(quint32 hService, int terminationReason);
  void fileTransferEnded(quint32 hService);
  void fileTransferRejectedLocal(quint32 hService);
  void fileTransferCompleted(quint32 hService);
  void fileTransferError(quint32 hService, T_Ims_Error error);
  void fileTransferUpdateProgress(quint32 hService, quint16 progress);
  // filePath: where the file lands; fileType: the name as the peer
  // offered it (raw: show OfferSafeName of it, as plain text); from: the
  // peer's address as the service gave it.
  void fileTransferRequestReceived(quint32 hService, QString filePath, qulonglong fileLength,
                                   QString fileType, QString from);
  void fileTransferRequestCancelled(quint32 hService, QString fileName, QString from);
  void fileTransferRequestCancelled(quint32 hService);
  // A transfer to record in the history (the bare URI of the peer).
  void fileTransferStarted(quint32 hService, QString remoteUri, QString filePath,
                           qint64 fileSize, bool outgoing);

 private:
  RcsCtrlFileTransfer();

  TransferBook m_book;
};

#endif
