// The register controller the windows use: one model, its signals under
// the controller's names (re-emitted on the GUI thread), configuration
// parameters by id, and the contacts' capability queries.
#ifndef OSTREL_RCSCTRLREGISTER_H
#define OSTREL_RCSCTRLREGISTER_H

#include <QObject>
#include <QString>

#include "qor_configuration.h"
#include "rcsmodelregister.h"

typedef int T_Ims_Error;

class RCSCtrlRegister : public QObject {
  Q_OBJECT
 public:
  static RCSCtrlRegister* instance();
  ~RCSCtrlRegister() override;

 signals:
  void RCSCtrl_RegisterCB(int eAppId, int eErrorCode);
  void RCSCtrl_StateChangedCB(int eState, int eReason, int eErrorCode);
  void RCSCtrl_ServiceStateChanged(int eServiceType, int eState, int eReason);
  void RCSCtrl_DestroyCBSgnl(int eErrorCode);
  // A contact's capabilities as a query found them (see CsiOptionsCapabilities).
  void RCSCtrl_RcsGetCsiCapabilitiesCBSgnl(CsiOptionsCapabilities csiOptions);
  // A query for uri was taken: its answer follows.
  void capabilitiesAsked(QString uri);
  // The deferred messages waiting at the network, once per change.
  void RCSCtrl_MessageSummaryCBSgnl(int newMessages, int oldMessages, int urgentNew,
                                    int urgentOld);

 public slots:
  int CreateAsync();
  int Destroy();
  int SwitchToOnlineAsync();
  int SwitchToOfflineAsync();
  // Where the line stands in signing in by itself; trying at once.
  int LineSignIn(T_Ims_LineSignIn* pSignIn);
  int RetrySignInNow();
  T_Ims_Error ConfigurationGetParam(T_Qor_eConfigurationParams eName, QString& returnValue);
  T_Ims_Error ConfigurationSetParam(T_Qor_eConfigurationParams eName, QString value);
  // Asks what the contact supports; an answer at most maxAgeSeconds old may
  // be told again without asking. The core's status (10: a result follows).
  int QueryCapabilities(const QString& uri, int maxAgeSeconds);
  void RCSCtrl_RcsGetCsiCapabilitiesCB(CsiOptionsCapabilities csiOptions);
  // For this run only, never saved: a secret the user's secret store keeps.
  T_Ims_Error ConfigurationHoldParam(T_Qor_eConfigurationParams eName, const QString& value);
  // The settings in use were read from the backup: the last change is missing.
  bool ConfigurationLoadedFromBackup();

 private:
  RCSCtrlRegister();

  rcs_app_model::RCSModelRegister* m_model;
};

#endif
