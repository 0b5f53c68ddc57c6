// Video share as the desktop would follow it: the service API offers none,
// so nothing reports to this model yet. Each report passes on at once as
// the signal of its row, on the thread that reported it.
#ifndef OSTREL_RCSMODELVIDEOSHARE_H
#define OSTREL_RCSMODELVIDEOSHARE_H

#include <QMetaType>
#include <QObject>
#include <QString>

namespace rcs_app_model {

// A shared video's figures as reported.
struct CVideoStatics {
  // The figures start at zero, so a default-made value reads the same as a report of no traffic.
  // Nothing here checks the range, and the ints are signed.
  int iFramesSent = 0;
  int iFramesReceived = 0;
  int iBitRate = 0;
  int iFrameRate = 0;
};

// Slots and signals form pairs: a reporter calls or connects to a slot, and the desktop connects
// to the matching signal. A new report needs both halves here and an emit in the source file,
// since moc writes the signal bodies but not the slot bodies. The object holds no fields of its
// own, so two models differ only in who is connected to them.
class RCSModelVideoShare : public QObject {
  Q_OBJECT
 public:
  // A model given a parent is deleted with it; one made without a parent must be deleted by its
  // holder. Being public, this allows models besides the one instance() gives out.
  explicit RCSModelVideoShare(QObject* parent = nullptr);
  // The one model, made on first use; made again once it has been deleted.
  static RCSModelVideoShare* instance();

 public slots:
  // The slots are virtual, so a connection made to this class still runs a subclass's override. An
  // override replaces the emit as well: unless it calls the base slot or emits the signal itself,
  // receivers hear nothing.
  virtual void Ims_VideoShareGetWindowPropertiesCB(quint32 hService, int eError, int iProperty,
                                                   QString value);
  virtual void Ims_VideoShareSetWindowPropertiesCB(quint32 hService, int eError);
  virtual void T_Ims_VideoShareGetCodecCountApi_CB(quint32 hService, int eError, int iCount);
  virtual void T_Ims_VideoShareGetCodecListApi_CB(quint32 hService, int eError, QString codecs);
  virtual void T_Ims_VideoShareGetServiceStateCB(quint32 hService, int eError, int eState);
  // Five strings of the same type follow the id, so the compiler cannot notice two that are
  // swapped; keep this order the same in the slot, the signal and the emit.
  virtual void T_Ims_VideoShareIncomingServiceNotify_CB(quint32 hService, QString pcLocalPuid,
                                                        QString pcRemotePuid,
                                                        QString pchSIPSessionHdr,
                                                        QString pchSDPSessionAttribute,
                                                        QString pchSDPMediaAttribute);
  virtual void T_Ims_VideoShareMediaOpResult_CB(quint32 hService, int eOperation, int eResult);
  // This name is overloaded, so a connection by member pointer must pick a form, for instance with
  // qOverload<quint32, bool, QString>.
  virtual void T_Ims_VideoShareServiceAvailabilityNotificationOnCsCall_CB(quint32 hCall,
                                                                          bool bEnable,
                                                                          QString pRemoteNumber);
  // The error form of the availability report: its int passes on as the service.
  virtual void T_Ims_VideoShareServiceAvailabilityNotificationOnCsCall_CB(int eError);
  virtual void T_Ims_VideoShareServiceState_CB(quint32 hService, int eState, int eReason);
  // The struct's name is written in full, as in the signal, because moc records parameter types as
  // text and a connection by name compares that text.
  virtual void T_Ims_VideoShareStatisticsApi_CB(quint32 hService,
                                                rcs_app_model::CVideoStatics statistics);
  virtual void T_Ims_videoShareAcceptService(quint32 hService, int eResult);
  virtual void T_Ims_videoShareAddSdpMediaAttributes(quint32 hService, int eResult);
  virtual void T_Ims_videoShareAddSdpSessionAttributes(quint32 hService, int eResult);
  virtual void T_Ims_videoShareAddSessionHeaders(quint32 hService, int eResult);
  virtual void T_Ims_videoShareCreateService_CB(quint32 hService, int eResult);
  // The get reports carry an error with the values read, while the matching set reports carry only
  // a result.
  virtual void T_Ims_videoShareGetWindowPosition(quint32 hService, int eError, int iX, int iY);
  virtual void T_Ims_videoShareGetWindowSize(quint32 hService, int eError, int iWidth, int iHeight);
  virtual void T_Ims_videoShareGetWindowState(quint32 hService, int eError, bool bHide);
  virtual void T_Ims_videoShareOnHoldCB(quint32 hService, int eResult);
  virtual void T_Ims_videoShareRejectService(quint32 hService, int eResult);
  virtual void T_Ims_videoShareResumeCB(quint32 hService, int eResult);
  virtual void T_Ims_videoShareSetPreferredCodec(quint32 hService, int eResult);
  virtual void T_Ims_videoShareSetVideoParameters(quint32 hService, int eResult);
  virtual void T_Ims_videoShareSetWindowPosition(quint32 hService, int eResult);
  virtual void T_Ims_videoShareSetWindowSize(quint32 hService, int eResult);
  virtual void T_Ims_videoShareSetWindowState(quint32 hService, int eResult);
  virtual void T_Ims_videoShareTerminateService(quint32 hService, int eResult);
  virtual void T_Ims_videoShareConnectService(quint32 hService, int eResult);
  // Separate from the availability report although the arguments have the same types: each has its
  // own signal, so a receiver interested in both must connect to both.
  virtual void T_Ims_VideoShareServiceCapabilityOnCsCall_CB(quint32 hCall, bool bCapable,
                                                            QString pRemoteNumber);

 signals:
  // Signal arguments are copied for queued receivers, so these signals use value types only and no
  // pointer that could dangle before delivery.
  void RCSModel_VSGetWindowProperties(quint32 hService, int eError, int iProperty, QString value);
  void RCSModel_VSSetWindowProperties(quint32 hService, int eError);
  void RCSModel_VSGetCodecCountApi(quint32 hService, int eError, int iCount);
  void RCSModel_VSGetCodecListApi(quint32 hService, int eError, QString codecs);
  void RCSModel_VSGetServiceState(quint32 hService, int eError, int eState);
  void RCSModel_VSIncomingServiceNotify(quint32 hService, QString pcLocalPuid, QString pcRemotePuid,
                                        QString pchSIPSessionHdr, QString pchSDPSessionAttribute,
                                        QString pchSDPMediaAttribute);
  void RCSModel_VSMediaOpResult(quint32 hService, int eOperation, int eResult);
  // Has its own name for the normal form, so that receivers, unlike callers of the overloaded
  // slot, need not choose between overloads.
  void RCSModel_VSServiceAvailabilityNotificationOnCsCall(quint32 hCall, bool bEnable,
                                                          QString pRemoteNumber);
  // Despite its name, hService holds the error code converted to unsigned, not the id of a
  // service.
  void RCSModel_VSServiceAvailabilityNotificationOnCsCallError(quint32 hService);
  void RCSModel_VSServiceState(quint32 hService, int eState, int eReason);
  // Crossing threads depends on the type registration done in the model's constructor; a change to
  // the type's name or namespace must be made there too.
  void RCSModel_VSStatisticsApi(quint32 hService, rcs_app_model::CVideoStatics statistics);
  void RCSModel_VSAcceptService(quint32 hService, int eResult);
  void RCSModel_VSAddSdpMediaAttributes(quint32 hService, int eResult);
  void RCSModel_VSAddSdpSessionAttributes(quint32 hService, int eResult);
  void RCSModel_VSAddSessionHeaders(quint32 hService, int eResult);
  void RCSModel_VSCreateService(quint32 hService, int eResult);
  void RCSModel_VSGetWindowPosition(quint32 hService, int eError, int iX, int iY);
  void RCSModel_VSGetWindowSize(quint32 hService, int eError, int iWidth, int iHeight);
  void RCSModel_VSGetWindowState(quint32 hService, int eError, bool bHide);
  void RCSModel_VSOnHoldCB(quint32 hService, int eResult);
  void RCSModel_VSRejectService(quint32 hService, int eResult);
  void RCSModel_VSResumeCB(quint32 hService, int eResult);
  void RCSModel_VSSetPreferredCodec(quint32 hService, int eResult);
  void RCSModel_VSSetVideoParameters(quint32 hService, int eResult);
  void RCSModel_VSSetWindowPosition(quint32 hService, int eResult);
  void RCSModel_VSSetWindowSize(quint32 hService, int eResult);
  void RCSModel_VSSetWindowState(quint32 hService, int eResult);
  void RCSModel_VSTerminateService(quint32 hService, int eResult);
  void RCSModel_VSConnectService(quint32 hService, int eResult);
  void RCSModel_VSServiceCapabilityOnCsCall(quint32 hCall, bool bCapable, QString pRemoteNumber);
};

}  // namespace rcs_app_model

// Lets a QVariant hold the figures. The macro specialises a Qt template, so it must stand outside
// the namespace, name the type in full and come after the complete struct.
Q_DECLARE_METATYPE(rcs_app_model::CVideoStatics)

#endif
