// The desktop side's hold on the IMS framework: the framework lifecycle and
// line state as Qt signals, and configuration parameters by id. The
// service API is not part of this program yet: create, destroy and the
// line switches answer 23 (not initialised) and no line report comes.
#ifndef OSTREL_RCSMODELREGISTER_H
#define OSTREL_RCSMODELREGISTER_H

#include <QObject>
#include <QString>

#include "coreconfiguration.h"
#include "qor_configuration.h"

namespace rcs_app_model {

class RCSModelRegister : public QObject {
  Q_OBJECT
 public:
  explicit RCSModelRegister(QObject* parent = nullptr);

  int CreateAsync();
  int Destroy();
  int SwitchToOnlineAsync();
  int SwitchToOfflineAsync();
  // 10 with the value (UTF-8 from the core), else 19 and returnValue as it was.
  int ConfigurationGetParam(T_Qor_eConfigurationParams eName, QString& returnValue);
  // 10, 29 for a value the core refuses, or the failing step's status.
  int ConfigurationSetParam(T_Qor_eConfigurationParams eName, const QString& value);
  // Whether the core behind the line switches runs in this program.
  bool CoreConnected() const { return false; }

 signals:
  void RCSModel_RegisterCB(int eAppId, int eErrorCode);
  void RCSModel_DestroyCB(int eErrorCode);
  void RCSModel_StateChangedCB(int eState, int eReason, int eErrorCode);
  void RCSModel_ServiceStateChanged(int eServiceType, int eState, int eReason);

 private:
  CoreConfiguration m_configuration;
};

}  // namespace rcs_app_model

#endif
