/*
 * Passes SMS reports on to Qt receivers without looking inside them. The slots store nothing and
 * compare nothing, so reports may come in whatever order, and a repeated report is signalled
 * again.
 */
#include "rcsmodelsms.h"

#include <QPointer>

namespace rcs_app_model {

RCSModelSMS* RCSModelSMS::instance() {
  // The QPointer turns null when the model is deleted, which is what lets the next call make a
  // fresh one. The model has no parent, so no other object deletes it through ownership.
  static QPointer<RCSModelSMS> model;
  if (model.isNull()) model = new RCSModelSMS;
  return model;
}

void RCSModelSMS::IMS_SMSSendResult(QString pSmsFile, int eFolder, int pTotalParts, int pSentPart, int iUserData, int eResult) {
  emit RCSModel_SMSSendResulteCB(pSmsFile, eFolder, pTotalParts, pSentPart, iUserData, eResult);
}

// Parts are not joined here: a message reported in three parts gives three signals, and the
// receiver must assemble them from pCurrentPart and pTotalParts.
void RCSModelSMS::IMS_SMSReceivedEvent(QString pfrom, QString pText, QDateTime receiveDate, int pTotalParts, int pCurrentPart, bool bReplace, bool bOnlySIM, QString pSmsFile) {
  emit RCSModel_SMSReceivedEventCB(pfrom, pText, receiveDate, pTotalParts, pCurrentPart, bReplace, bOnlySIM, pSmsFile);
}

void RCSModelSMS::IMS_SMSDeliveryNotification(QString pDestAddress, QDateTime deliveryDate, int eDeliveryStatus, QString pSmsFile, bool bReplace, int eFolder) {
  emit RCSModel_SMSDeliveryNotificationCB(pDestAddress, deliveryDate, eDeliveryStatus, pSmsFile, bReplace, eFolder);
}

void RCSModelSMS::IMS_SMSGetList() {
  emit RCSModel_SMSGetListCB();
}

void RCSModelSMS::IMS_SMSGetServiceSettings() {
  emit RCSModel_SMSGetServiceSettingsCB();
}

void RCSModelSMS::IMS_SMSIncomingRejected() {
  emit RCSModel_SMSIncomingRejectedtCB();
}

void RCSModelSMS::IMS_SMSSpecialMSGIndication() {
  emit RCSModel_SMSSpecialMSGIndicationCB();
}

void RCSModelSMS::IMS_SMSPortMSGReceived() {
  emit RCSModel_SMSPortMSGReceivedCB();
}

}  // namespace rcs_app_model
