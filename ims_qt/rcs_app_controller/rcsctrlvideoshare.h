// The video share controller: the service API offers no video share, so
// its operations refuse at once (11) and its two signals come from
// nothing; the main window listens to the incoming one all the same.
#ifndef OSTREL_RCSCTRLVIDEOSHARE_H
#define OSTREL_RCSCTRLVIDEOSHARE_H

#include <QObject>
#include <QString>

class RCSCtrlVideoShare : public QObject {
  Q_OBJECT
 public:
  static RCSCtrlVideoShare* instance();

  int checkVideoShareAvailability();
  int requestVideoShare(const QString& remoteUri, quint32* phService);
  int startVideoShare(quint32* phService);

 signals:
  void RCSCtrl_VSIncomingServiceNotifyCB(int hService, QString pcLocalPuid, QString pcRemotePuid,
                                         QString pchSIPSessionHdr, QString pchSDPSessionAttribute,
                                         QString pchSDPMediaAttribute);
  void RCSCtrl_VSServiceAvailabilityNotificationOnCsCallCB(QString pRemoteNumber, bool bEnable);

 private:
  RCSCtrlVideoShare() = default;
};

#endif
