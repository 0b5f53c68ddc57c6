/*
 * Turns video share reports into Qt signals, one signal for one slot call, with no list of
 * services and no check of the values. Control runs straight from the slot into its emit, so
 * directly connected receivers have finished before the slot returns, while queued ones run later
 * on their own thread. The constructor prepares the one struct that travels in a signal; the other
 * arguments are plain Qt or built-in types. Since nothing is remembered between calls, the slots
 * need no order among themselves.
 */
#include "rcsmodelvideoshare.h"

#include <QPointer>

namespace rcs_app_model {

// Registered so that a receiver on another thread gets the figures queued.
RCSModelVideoShare::RCSModelVideoShare(QObject* parent) : QObject(parent) {
  // A queued connection may look up an argument's type by the name written in the signal, so this
  // text must match the spelling in RCSModel_VSStatisticsApi, namespace included. Registering
  // again for a second model is harmless, as Qt hands back the same type id.
  qRegisterMetaType<CVideoStatics>("rcs_app_model::CVideoStatics");
}

RCSModelVideoShare* RCSModelVideoShare::instance() {
  // Holds only the model made here. One built directly through the public constructor is a
  // separate object, and its signals do not reach receivers connected to this one.
  static QPointer<RCSModelVideoShare> model;
  if (model.isNull()) model = new RCSModelVideoShare;
  return model;
}

// The signal goes out whatever eError holds, so a receiver must look at eError before it uses
// value.
void RCSModelVideoShare::Ims_VideoShareGetWindowPropertiesCB(quint32 hService, int eError,
                                                             int iProperty, QString value) {
  emit RCSModel_VSGetWindowProperties(hService, eError, iProperty, value);
}

void RCSModelVideoShare::Ims_VideoShareSetWindowPropertiesCB(quint32 hService, int eError) {
  emit RCSModel_VSSetWindowProperties(hService, eError);
}

void RCSModelVideoShare::T_Ims_VideoShareGetCodecCountApi_CB(quint32 hService, int eError,
                                                             int iCount) {
  emit RCSModel_VSGetCodecCountApi(hService, eError, iCount);
}

// The codecs travel as one string, passed on unsplit; the count comes through a separate report,
// and nothing here compares the two.
void RCSModelVideoShare::T_Ims_VideoShareGetCodecListApi_CB(quint32 hService, int eError,
                                                            QString codecs) {
  emit RCSModel_VSGetCodecListApi(hService, eError, codecs);
}

void RCSModelVideoShare::T_Ims_VideoShareGetServiceStateCB(quint32 hService, int eError,
                                                           int eState) {
  emit RCSModel_VSGetServiceState(hService, eError, eState);
}

// The SIP header and the SDP attributes are forwarded as raw text, neither parsed nor checked. A
// second report for the same hService is signalled again, unlike
// RCSModelVideoTelephony::incomingService, which signals only an id it does not yet know.
void RCSModelVideoShare::T_Ims_VideoShareIncomingServiceNotify_CB(
    quint32 hService, QString pcLocalPuid, QString pcRemotePuid, QString pchSIPSessionHdr,
    QString pchSDPSessionAttribute, QString pchSDPMediaAttribute) {
  emit RCSModel_VSIncomingServiceNotify(hService, pcLocalPuid, pcRemotePuid, pchSIPSessionHdr,
                                        pchSDPSessionAttribute, pchSDPMediaAttribute);
}

void RCSModelVideoShare::T_Ims_VideoShareMediaOpResult_CB(quint32 hService, int eOperation,
                                                          int eResult) {
  emit RCSModel_VSMediaOpResult(hService, eOperation, eResult);
}

void RCSModelVideoShare::T_Ims_VideoShareServiceAvailabilityNotificationOnCsCall_CB(
    quint32 hCall, bool bEnable, QString pRemoteNumber) {
  emit RCSModel_VSServiceAvailabilityNotificationOnCsCall(hCall, bEnable, pRemoteNumber);
}

void RCSModelVideoShare::T_Ims_VideoShareServiceAvailabilityNotificationOnCsCall_CB(int eError) {
  // The signal carries quint32, so a negative code wraps: 5 arrives as 5, but -1 arrives as
  // 4294967295. A receiver that wants the signed code must cast it back to int.
  emit RCSModel_VSServiceAvailabilityNotificationOnCsCallError(static_cast<quint32>(eError));
}

void RCSModelVideoShare::T_Ims_VideoShareServiceState_CB(quint32 hService, int eState,
                                                         int eReason) {
  emit RCSModel_VSServiceState(hService, eState, eReason);
}

// The figures are passed by value, so a receiver works on its own copy and a later report cannot
// change it.
void RCSModelVideoShare::T_Ims_VideoShareStatisticsApi_CB(quint32 hService,
                                                          rcs_app_model::CVideoStatics statistics) {
  emit RCSModel_VSStatisticsApi(hService, statistics);
}

void RCSModelVideoShare::T_Ims_videoShareAcceptService(quint32 hService, int eResult) {
  emit RCSModel_VSAcceptService(hService, eResult);
}

void RCSModelVideoShare::T_Ims_videoShareAddSdpMediaAttributes(quint32 hService, int eResult) {
  emit RCSModel_VSAddSdpMediaAttributes(hService, eResult);
}

void RCSModelVideoShare::T_Ims_videoShareAddSdpSessionAttributes(quint32 hService, int eResult) {
  emit RCSModel_VSAddSdpSessionAttributes(hService, eResult);
}

void RCSModelVideoShare::T_Ims_videoShareAddSessionHeaders(quint32 hService, int eResult) {
  emit RCSModel_VSAddSessionHeaders(hService, eResult);
}

// The new service's id is not kept here; a receiver that needs it later must store it from the
// signal.
void RCSModelVideoShare::T_Ims_videoShareCreateService_CB(quint32 hService, int eResult) {
  emit RCSModel_VSCreateService(hService, eResult);
}

// The coordinates are forwarded even when eError reports a failure, and they are not clipped to a
// screen or window.
void RCSModelVideoShare::T_Ims_videoShareGetWindowPosition(quint32 hService, int eError, int iX,
                                                           int iY) {
  emit RCSModel_VSGetWindowPosition(hService, eError, iX, iY);
}

void RCSModelVideoShare::T_Ims_videoShareGetWindowSize(quint32 hService, int eError, int iWidth,
                                                       int iHeight) {
  emit RCSModel_VSGetWindowSize(hService, eError, iWidth, iHeight);
}

void RCSModelVideoShare::T_Ims_videoShareGetWindowState(quint32 hService, int eError, bool bHide) {
  emit RCSModel_VSGetWindowState(hService, eError, bHide);
}

// This signal and the one for resuming keep the CB ending, while the other video share signals
// drop it, which matters when connecting by name.
void RCSModelVideoShare::T_Ims_videoShareOnHoldCB(quint32 hService, int eResult) {
  emit RCSModel_VSOnHoldCB(hService, eResult);
}

void RCSModelVideoShare::T_Ims_videoShareRejectService(quint32 hService, int eResult) {
  emit RCSModel_VSRejectService(hService, eResult);
}

void RCSModelVideoShare::T_Ims_videoShareResumeCB(quint32 hService, int eResult) {
  emit RCSModel_VSResumeCB(hService, eResult);
}

void RCSModelVideoShare::T_Ims_videoShareSetPreferredCodec(quint32 hService, int eResult) {
  emit RCSModel_VSSetPreferredCodec(hService, eResult);
}

void RCSModelVideoShare::T_Ims_videoShareSetVideoParameters(quint32 hService, int eResult) {
  emit RCSModel_VSSetVideoParameters(hService, eResult);
}

void RCSModelVideoShare::T_Ims_videoShareSetWindowPosition(quint32 hService, int eResult) {
  emit RCSModel_VSSetWindowPosition(hService, eResult);
}

void RCSModelVideoShare::T_Ims_videoShareSetWindowSize(quint32 hService, int eResult) {
  emit RCSModel_VSSetWindowSize(hService, eResult);
}

void RCSModelVideoShare::T_Ims_videoShareSetWindowState(quint32 hService, int eResult) {
  emit RCSModel_VSSetWindowState(hService, eResult);
}

// Nothing is cleaned up here, because the model holds no record of the service.
void RCSModelVideoShare::T_Ims_videoShareTerminateService(quint32 hService, int eResult) {
  emit RCSModel_VSTerminateService(hService, eResult);
}

void RCSModelVideoShare::T_Ims_videoShareConnectService(quint32 hService, int eResult) {
  emit RCSModel_VSConnectService(hService, eResult);
}

// Keyed by the call, not by a service: hCall must not be matched against the hService of the other
// reports.
void RCSModelVideoShare::T_Ims_VideoShareServiceCapabilityOnCsCall_CB(quint32 hCall, bool bCapable,
                                                                      QString pRemoteNumber) {
  emit RCSModel_VSServiceCapabilityOnCsCall(hCall, bCapable, pRemoteNumber);
}

}  // namespace rcs_app_model
