#include "rcsmodelvideotelephony.h"

#include <QDebug>

namespace rcs_app_model {

namespace {
constexpr int kCreated = 10;
}  // namespace

bool RCSModelVideoTelephony::hasService(quint32 hService) const {
  const bool known = m_serviceIds.contains(hService);
  qDebug() << (known ? "Control VT : Service ID already Present :"
                     : "Control VT : Service ID not Present :")
           << hService;
  return known;
}

bool RCSModelVideoTelephony::addService(quint32 hService) {
  if (hasService(hService)) return false;
  qDebug() << "Control VT : Adding the service ID to the list :" << hService;
  m_serviceIds.append(hService);
  return true;
}

bool RCSModelVideoTelephony::removeService(quint32 hService) {
  if (m_serviceIds.removeAll(hService) == 0) return false;
  qDebug() << "Control VT : Removing the service ID from the list :" << hService;
  return true;
}

bool RCSModelVideoTelephony::serviceStateChanged(quint32 hService, int eState) {
  if (eState != kCreated) return hasService(hService) && removeService(hService);
  if (!addService(hService)) return true;
  emit RCSModel_VTCreateServiceCB(static_cast<int>(hService), kCreated);
  return true;
}

bool RCSModelVideoTelephony::incomingService(int pUserData, quint32 hService,
                                             const QString& pcLocalPuid,
                                             const QString& pcRemotePuid,
                                             const QString& pchSIPSessionHdr,
                                             const QString& pchSDPSessionAttribute,
                                             const QString& pchSDPMediaAttribute) {
  if (addService(hService)) {
    emit RCSModel_VTNotifyReceivedCB(pUserData, hService, pcLocalPuid, pcRemotePuid,
                                     pchSIPSessionHdr, pchSDPSessionAttribute,
                                     pchSDPMediaAttribute);
  }
  return true;
}

}  // namespace rcs_app_model
