// Video telephony as the desktop would follow it: the service API offers
// none, so nothing reports to this model yet. It keeps the services it
// has announced and announces each once, whether it was first reported as
// created or offered, until it ends; every other report passes on at once
// as the signal of the same name, on the thread that reported it.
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
  // The one model, made on first use; made again once it has been deleted.
  static RCSModelVideoTelephony* instance();

  // The results of the window and service requests, in their signals' order.
  virtual void getWindowStateResult(int eError, bool bHide);
  virtual void getWindowPositionResult(int eError, int uiXPosition, int uiYPosition);
  virtual void getWindowSizeResult(int eError, int uiWidth, int uiHeigh);
  virtual void setWindowStateResult(int eResult);
  virtual void registerIncomingServiceResult(int eResult);
  virtual void setWindowPositionResult(int eResult);
  virtual void setWindowSizeResult(int eResult);
  virtual void connectServiceResult(int eResult);
  virtual void terminateServiceResult(int eResult);
  virtual void acceptServiceResult(int eResult);
  virtual void rejectServiceResult(int eResult);
  virtual void registerCallbackCompleted(int eResult);

  // The state 10 (created) of a new service announces it; any other state
  // of a known one forgets it. True for a known service at 10 or one just
  // forgotten; false for one unknown at any other state.
  bool serviceStateChanged(quint32 hService, int eState);
  // A service's state as asked for; changes nothing kept.
  virtual void serviceStateRead(quint32 hService, int eVideoTelephonysevicestate);
  // A new offer is announced; one already known is not. Always true.
  bool incomingService(int pUserData, quint32 hService, const QString& pcLocalPuid,
                       const QString& pcRemotePuid, const QString& pchSIPSessionHdr,
                       const QString& pchSDPSessionAttribute, const QString& pchSDPMediaAttribute);
  // The reports of a service, in their signals' order.
  virtual void mediaOperationResult(quint32 hService, int eMediaControlResult);
  virtual void serviceStateReported(quint32 hService, int eServiceState, int eReasonForTermination);
  virtual void windowPropertiesSet(int eError);
  virtual void windowPropertiesRead(int eError, int hVTServiceProperties);

 signals:
  void RCSModel_VTGetWindowStateCB(int eError, bool bHide);
  void RCSModel_VTGetWindowPositionCB(int eError, int uiXPosition, int uiYPosition);
  void RCSModel_VTGetWindowSizeCB(int eError, int uiWidth, int uiHeigh);
  void RCSModel_VTSetWindowStateCB(int eResult);
  void RCSModel_VTRegisterIncomingServiceCB(int eResult);
  void RCSModel_VTSetWindowPositionCB(int eResult);
  void RCSModel_VTSetWindowSizeCB(int eResult);
  void RCSModel_VTConnectServiceCB(int eResult);
  void RCSModel_VTTerminateServiceCB(int eResult);
  void RCSModel_VTAcceptServiceCB(int eResult);
  void RCSModel_VTRejectServiceCB(int eResult);
  void RCSModel_VTRegisterCallBackCompletedCB(int eResult);
  void RCSModel_VTCreateServiceCB(int hSession, int eError);
  void RCSModel_VTOnGetServiceSateCB(quint32 hService, int eVideoTelephonysevicestate);
  void RCSModel_VTNotifyReceivedCB(int pUserData, quint32 hService, QString pcLocalPuid,
                                   QString pcRemotePuid, QString pchSIPSessionHdr,
                                   QString pchSDPSessionAttribute, QString pchSDPMediaAttribute);
  void RCSModel_VTMediaOpResultCB(quint32 hService, int eMediaControlResult);
  void RCSModel_VTServiceStateChangedCB(quint32 hService, int eServiceState,
                                        int eReasonForTermination);
  void RCSModel_VTOnSetWindowPropertiesCB(int eError);
  void RCSModel_VTOnGetWindowPropertiesCB(int eError, int hVTServiceProperties);

 private:
  bool hasService(quint32 hService) const;
  bool addService(quint32 hService);
  bool removeService(quint32 hService);

  QList<quint32> m_serviceIds;
};

}  // namespace rcs_app_model

#endif
