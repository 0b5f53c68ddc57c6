// The image share controller the windows and the history page use: the
// twin of the file transfer controller (rcsctrlfiletransfer.h) for images,
// with the image share service, its own signals and no error signal.
//
// A termination for any reason but the peer's or our own end (13) is told
// as imageShareTerminated 3000 ms later, timed on the GUI thread: the core
// thread that reports it never waits.
#ifndef OSTREL_RCSCTRLIMAGESHARE_H
#define OSTREL_RCSCTRLIMAGESHARE_H

#include <QFileInfo>
#include <QObject>
#include <QString>

#include "ims_image_share.h"
#include "rcsctrlregister.h"
#include "transferbook.h"

class RcsCtrlImageShare : public QObject {
  Q_OBJECT
 public:
  // Made on the GUI thread by its first caller, with the history model.
  static RcsCtrlImageShare* instance();

  bool hasEnded(quint32 hService) const { return m_book.hasEnded(hService); }

  // The service's callbacks, as the controller hands them on (any thread).
  void onIncomingOffer(quint32 hService, const T_Ims_FileOffer* pOffer, const char* pszRemote);
  void onOfferCancelled(quint32 hService);
  void onComplete(quint32 hService);
  void onProgress(quint32 hService, quint32 percent);
  void onState(quint32 hService, qint32 state, qint32 reason);

  static constexpr int kTerminationDelayMs = 3000;

 public slots:
  void initiateImageShare(QString to, QFileInfo fileToSend, quint32& hService);
  void endImageShare(quint32 hService);
  void acceptImageShareRequest(quint32 hService);
  void rejectImageShareRequest(quint32 hService);
  bool registerCallbacks();

 signals:
  void imageShareSuspended(quint32 hService);
  void imageShareConnected(quint32 hService);
  void imageShareEnded(quint32 hService);
  void imageShareTerminated(quint32 hService);
  void imageShareCompleted(quint32 hService);
  void imageShareUpdateProgress(quint32 hService, quint16 progress);
  void imageShareRejectedLocal(quint32 hService);
  void imageShareRejectedRemote(quint32 hService);
  // As fileTransferRequestReceived.
  void imageShareRequestReceived(quint32 hService, QString filePath, qulonglong fileLength,
                                 QString fileType, QString from);
  void imageShareRequestCancelled(quint32 hService, QString fileName, QString from);
  void imageShareRequestCancelled(quint32 hService);
  void imageShareStarted(quint32 hService, QString remoteUri, QString filePath, qint64 fileSize,
                         bool outgoing);
  // The termination as reported, for the GUI thread's timer.
  void terminationReported(quint32 hService);

 private:
  RcsCtrlImageShare();

  TransferBook m_book;
};

#endif
