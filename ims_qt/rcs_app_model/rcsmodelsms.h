// SMS as the desktop would follow it: the service API offers none, so
// nothing reports to this model yet. Each report passes on at once as the
// signal of the same name, on the thread that reported it.
#ifndef OSTREL_RCSMODELSMS_H
#define OSTREL_RCSMODELSMS_H

#include <QDateTime>
#include <QObject>
#include <QString>

namespace rcs_app_model {

class RCSModelSMS : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // The one model, made on first use; made again once it has been deleted.
  static RCSModelSMS* instance();

 public slots:
  void IMS_SMSSendResult(QString pSmsFile, int eFolder, int pTotalParts, int pSentPart,
                         int iUserData, int eResult);
  void IMS_SMSReceivedEvent(QString pfrom, QString pText, QDateTime receiveDate, int pTotalParts,
                            int pCurrentPart, bool bReplace, bool bOnlySIM, QString pSmsFile);
  void IMS_SMSDeliveryNotification(QString pDestAddress, QDateTime deliveryDate,
                                   int eDeliveryStatus, QString pSmsFile, bool bReplace,
                                   int eFolder);
  void IMS_SMSGetList();
  void IMS_SMSGetServiceSettings();
  void IMS_SMSIncomingRejected();
  void IMS_SMSSpecialMSGIndication();
  void IMS_SMSPortMSGReceived();

 signals:
  void RCSModel_SMSSendResulteCB(QString pSmsFile, int eFolder, int pTotalParts, int pSentPart,
                                 int iUserData, int eResult);
  void RCSModel_SMSReceivedEventCB(QString pfrom, QString pText, QDateTime receiveDate,
                                   int pTotalParts, int pCurrentPart, bool bReplace, bool bOnlySIM,
                                   QString pSmsFile);
  void RCSModel_SMSDeliveryNotificationCB(QString pDestAddress, QDateTime deliveryDate,
                                          int eDeliveryStatus, QString pSmsFile, bool bReplace,
                                          int eFolder);
  void RCSModel_SMSGetListCB();
  void RCSModel_SMSGetServiceSettingsCB();
  void RCSModel_SMSIncomingRejectedtCB();
  void RCSModel_SMSSpecialMSGIndicationCB();
  void RCSModel_SMSPortMSGReceivedCB();
};

}  // namespace rcs_app_model

#endif
