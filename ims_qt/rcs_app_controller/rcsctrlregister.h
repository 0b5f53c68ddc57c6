// The register controller the windows use: one model, its signals under
// the controller's names, and configuration parameters by id.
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

 public slots:
  int CreateAsync();
  int Destroy();
  int SwitchToOnlineAsync();
  int SwitchToOfflineAsync();
  T_Ims_Error ConfigurationGetParam(T_Qor_eConfigurationParams eName, QString& returnValue);
  T_Ims_Error ConfigurationSetParam(T_Qor_eConfigurationParams eName, QString value);
  // For this run only, never saved: a secret the user's secret store keeps.
  T_Ims_Error ConfigurationHoldParam(T_Qor_eConfigurationParams eName, const QString& value);

 private:
  RCSCtrlRegister();

  rcs_app_model::RCSModelRegister* m_model;
};

#endif
