// Video telephony as the desktop would follow it: the service API offers
// none, so nothing reports to this model yet. It keeps the services it
// has announced and announces each once, whether it was first reported as
// created or offered, until it ends.
#ifndef OSTREL_RCSMODELVIDEOTELEPHONY_H
#define OSTREL_RCSMODELVIDEOTELEPHONY_H

#include <QList>
#include <QObject>
#include <QString>

namespace rcs_app_model {

class RCSModelVideoTelephony : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // The state 10 (created) of a new service announces it; any other state
  // of a known one forgets it. True for a known service at 10 or one just
  // forgotten; false for one unknown at any other state.
  bool serviceStateChanged(quint32 hService, int eState);
  // A new offer is announced; one already known is not. Always true.
  bool incomingService(int pUserData, quint32 hService, const QString& pcLocalPuid,
                       const QString& pcRemotePuid, const QString& pchSIPSessionHdr,
                       const QString& pchSDPSessionAttribute, const QString& pchSDPMediaAttribute);

 signals:
  void RCSModel_VTCreateServiceCB(int hSession, int eError);
  void RCSModel_VTNotifyReceivedCB(int pUserData, quint32 hService, QString pcLocalPuid,
                                   QString pcRemotePuid, QString pchSIPSessionHdr,
                                   QString pchSDPSessionAttribute, QString pchSDPMediaAttribute);

 private:
  bool hasService(quint32 hService) const;
  bool addService(quint32 hService);
  bool removeService(quint32 hService);

  QList<quint32> m_serviceIds;
};

}  // namespace rcs_app_model

#endif
