// The desktop side's hold on the IMS framework: the service API's
// lifecycle and line switches, its line and service reports as Qt signals,
// and configuration parameters by id.
//
// The reports arrive on core threads; the model only emits there, so every
// receiver living in another thread gets them queued. A model that goes
// away detaches itself first: a report still on its way from the core then
// reaches nothing.
//
// It relays the capabilities the core's OPTIONS exchange finds (asked with
// QueryCapabilities) and every change of the deferred messages waiting at
// the network, as signals like every other report.
//
// It also holds the models of the services the core does not offer
// (presence, SMS, video share, video telephony), made with it and let go
// with it.
#ifndef OSTREL_RCSMODELREGISTER_H
#define OSTREL_RCSMODELREGISTER_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>

#include "coreconfiguration.h"
#include "csioptionscapabilities.h"
#include "ims_capabilities.h"
#include "ims_message_summary.h"
#include "ims_service_api.h"
#include "qor_configuration.h"

namespace rcs_app_model {

// The deferred messages waiting, summed over a summary's classes: new, old,
// urgent new and urgent old, each held at the largest int (a network may
// report counts as large as 32 bits hold).
struct MessageSummaryTotals {
  int newMessages = 0, oldMessages = 0, urgentNew = 0, urgentOld = 0;
};
MessageSummaryTotals SumMessageSummary(const T_Ims_MessageSummaryClass* pClasses,
                                       T_Qor_UInt32 uiCount);

class RCSModelPresence;
class RCSModelSMS;
class RCSModelVideoShare;
class RCSModelVideoTelephony;

class RCSModelRegister : public QObject {
  Q_OBJECT
 public:
  explicit RCSModelRegister(QObject* parent = nullptr);
  ~RCSModelRegister() override;

  // Ims_Create's status; RCSModel_RegisterCB follows only for a success.
  int CreateAsync();
  // Ims_Destroy's status for this program's application; RCSModel_DestroyCB follows.
  int Destroy();
  // 109 until the line has been reported Offline, else Ims_SwitchToOnline's status.
  int SwitchToOnlineAsync();
  // 111 while the line is known Offline and no try of its own waits, else
  // Ims_SwitchToOffline's status.
  int SwitchToOfflineAsync();
  // Ims_GetLineSignIn and Ims_RetrySignInNow.
  int LineSignIn(T_Ims_LineSignIn* pSignIn);
  int RetrySignInNow();
  // 10 with the value (UTF-8 from the core), else 19 and returnValue as it was.
  int ConfigurationGetParam(T_Qor_eConfigurationParams eName, QString& returnValue);
  // 10, 29 for a value the core refuses, or the failing step's status.
  int ConfigurationSetParam(T_Qor_eConfigurationParams eName, const QString& value);
  // Ims_CapabilitiesQuery's status; RCSModel_RcsGetCsiCapabilitiesCB follows
  // for a success (an answer at most maxAgeSeconds old may be told again).
  int QueryCapabilities(const QString& uri, int maxAgeSeconds);
  // Held for the rest of the run and never saved (see CoreConfiguration).
  int ConfigurationHoldParam(T_Qor_eConfigurationParams eName, const QString& value);
  // The settings in use came from the backup (see CoreConfiguration).
  bool ConfigurationLoadedFromBackup();

  // The companion models; null once deleted elsewhere.
  RCSModelPresence* presenceModel() const;
  RCSModelSMS* smsModel() const;
  RCSModelVideoShare* videoShareModel() const;
  RCSModelVideoTelephony* videoTelephonyModel() const;

 signals:
  void RCSModel_RegisterCB(int eAppId, int eErrorCode);
  void RCSModel_DestroyCB(int eErrorCode);
  void RCSModel_StateChangedCB(int eState, int eReason, int eErrorCode);
  void RCSModel_ServiceStateChanged(int eServiceType, int eState, int eReason);
  // A contact's capabilities: the five flags, iValue the answer's SIP
  // status (0: no answer), uri the contact's bare URI.
  void RCSModel_RcsGetCsiCapabilitiesCB(CsiOptionsCapabilities csiOptions);
  // The deferred messages waiting, summed over the summary's classes; once
  // per change.
  void RCSModel_MessageSummaryCB(int newMessages, int oldMessages, int urgentNew, int urgentOld);

 private:
  static void createDoneCallback(void* pUserData, T_Qor_UInt16 usAppId, T_Qor_Status eStatus);
  static void lineStateCallback(void* pUserData, T_Qor_Int32 eState, T_Qor_Int32 iReason,
                                T_Qor_Int32 iStatus);
  static void serviceStateCallback(void* pUserData, T_Qor_UInt32 uiServiceMask,
                                   T_Qor_UInt32 uiOnlineMask, T_Qor_Int32 iReason);
  static void destroyDoneCallback(void* pUserData, T_Qor_Status eStatus);
  static void switchDoneCallback(void* pUserData, T_Qor_Status eStatus);
  static void capabilitiesCallback(void* pUserData, const T_Ims_Capabilities* pCapabilities);
  static void summaryCallback(void* pUserData, const T_Ims_MessageSummaryClass* pClasses,
                              T_Qor_UInt32 uiCount);

  // What the core holds as user data: this model's ticket, never a pointer
  // that could outlive it.
  void* ticket() const;

  const std::uintptr_t m_ticket;
  std::atomic<int> m_appId{0};
  std::atomic<bool> m_lineOffline{false};
  T_Qor_UInt16 m_capabilityId = 0;
  const T_Ims_FrameworkCallbacks m_callbacks;
  CoreConfiguration m_configuration;
  QPointer<RCSModelPresence> m_presence;
  QPointer<RCSModelSMS> m_sms;
  QPointer<RCSModelVideoShare> m_videoShare;
  QPointer<RCSModelVideoTelephony> m_videoTelephony;
};

}  // namespace rcs_app_model

#endif
