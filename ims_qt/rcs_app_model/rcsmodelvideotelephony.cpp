/*
 * Tracks which video telephony services are known and passes reports on as Qt signals. The list of
 * ids is the shared state: a created or incoming service enters it once, and that entry decides
 * whether a signal goes out, so repeats stay silent. The remaining reports go straight to their
 * signals and leave the list alone. The list is used without a lock, so calls that touch it belong
 * on one thread.
 */
#include "rcsmodelvideotelephony.h"

#include <QDebug>
#include <QPointer>

namespace rcs_app_model {

namespace {
// Serves both as the eState that adds a service and as the status sent with the creation signal.
constexpr int kCreated = 10;
}  // namespace

RCSModelVideoTelephony* RCSModelVideoTelephony::instance() {
  static QPointer<RCSModelVideoTelephony> model;
  if (model.isNull()) model = new RCSModelVideoTelephony;
  return model;
}

bool RCSModelVideoTelephony::hasService(quint32 hService) const {
  const bool known = m_serviceIds.contains(hService);
  qDebug() << (known ? "Control VT : Service ID already Present :"
                     : "Control VT : Service ID not Present :")
           << hService;
  return known;
}

bool RCSModelVideoTelephony::addService(quint32 hService) {
  // This check keeps ids unique in the list; false tells the callers that the service is not new.
  if (hasService(hService)) return false;
  qDebug() << "Control VT : Adding the service ID to the list :" << hService;
  m_serviceIds.append(hService);
  return true;
}

bool RCSModelVideoTelephony::removeService(quint32 hService) {
  // removeAll returns how many entries it took out, so zero means the id was unknown.
  if (m_serviceIds.removeAll(hService) == 0) return false;
  qDebug() << "Control VT : Removing the service ID from the list :" << hService;
  return true;
}

// True means the service was known or has just been added. For service 7, state 10 adds it and
// signals; a second 10 returns true without a signal; any other state removes it and returns true;
// a further one returns false.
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
  // The id is listed before the signal, so a directly connected receiver already finds it with
  // hasService. A later created state for this id then gives no creation signal.
  if (addService(hService)) {
    emit RCSModel_VTNotifyReceivedCB(pUserData, hService, pcLocalPuid, pcRemotePuid,
                                     pchSIPSessionHdr, pchSDPSessionAttribute,
                                     pchSDPMediaAttribute);
  }
  return true;
}

void RCSModelVideoTelephony::getWindowStateResult(int eError, bool bHide) {
  emit RCSModel_VTGetWindowStateCB(eError, bHide);
}

void RCSModelVideoTelephony::getWindowPositionResult(int eError, int uiXPosition, int uiYPosition) {
  emit RCSModel_VTGetWindowPositionCB(eError, uiXPosition, uiYPosition);
}

void RCSModelVideoTelephony::getWindowSizeResult(int eError, int uiWidth, int uiHeigh) {
  emit RCSModel_VTGetWindowSizeCB(eError, uiWidth, uiHeigh);
}

void RCSModelVideoTelephony::setWindowStateResult(int eResult) {
  emit RCSModel_VTSetWindowStateCB(eResult);
}

void RCSModelVideoTelephony::registerIncomingServiceResult(int eResult) {
  emit RCSModel_VTRegisterIncomingServiceCB(eResult);
}

void RCSModelVideoTelephony::setWindowPositionResult(int eResult) {
  emit RCSModel_VTSetWindowPositionCB(eResult);
}

void RCSModelVideoTelephony::setWindowSizeResult(int eResult) {
  emit RCSModel_VTSetWindowSizeCB(eResult);
}

void RCSModelVideoTelephony::connectServiceResult(int eResult) {
  emit RCSModel_VTConnectServiceCB(eResult);
}

// Carries no id and removes nothing; the entry leaves the list through serviceStateChanged or
// removeService.
void RCSModelVideoTelephony::terminateServiceResult(int eResult) {
  emit RCSModel_VTTerminateServiceCB(eResult);
}

void RCSModelVideoTelephony::acceptServiceResult(int eResult) {
  emit RCSModel_VTAcceptServiceCB(eResult);
}

void RCSModelVideoTelephony::rejectServiceResult(int eResult) {
  emit RCSModel_VTRejectServiceCB(eResult);
}

void RCSModelVideoTelephony::registerCallbackCompleted(int eResult) {
  emit RCSModel_VTRegisterCallBackCompletedCB(eResult);
}

void RCSModelVideoTelephony::serviceStateRead(quint32 hService, int eVideoTelephonysevicestate) {
  emit RCSModel_VTOnGetServiceSateCB(hService, eVideoTelephonysevicestate);
}

void RCSModelVideoTelephony::mediaOperationResult(quint32 hService, int eMediaControlResult) {
  emit RCSModel_VTMediaOpResultCB(hService, eMediaControlResult);
}

// Only informs receivers: unlike serviceStateChanged, it neither adds nor removes the id, whatever
// the state.
void RCSModelVideoTelephony::serviceStateReported(quint32 hService, int eServiceState,
                                                  int eReasonForTermination) {
  emit RCSModel_VTServiceStateChangedCB(hService, eServiceState, eReasonForTermination);
}

void RCSModelVideoTelephony::windowPropertiesSet(int eError) {
  emit RCSModel_VTOnSetWindowPropertiesCB(eError);
}

void RCSModelVideoTelephony::windowPropertiesRead(int eError, int hVTServiceProperties) {
  emit RCSModel_VTOnGetWindowPropertiesCB(eError, hVTServiceProperties);
}

}  // namespace rcs_app_model
