#include "rcsmodelregister.h"

namespace rcs_app_model {

RCSModelRegister::RCSModelRegister(QObject* parent) : QObject(parent) {}

int RCSModelRegister::CreateAsync() { return e_Qor_Status_NotInitialized; }

int RCSModelRegister::Destroy() { return e_Qor_Status_NotInitialized; }

int RCSModelRegister::SwitchToOnlineAsync() { return e_Qor_Status_NotInitialized; }

int RCSModelRegister::SwitchToOfflineAsync() { return e_Qor_Status_NotInitialized; }

int RCSModelRegister::ConfigurationGetParam(T_Qor_eConfigurationParams eName,
                                            QString& returnValue) {
  QString value;
  if (Qor_IsFailure(m_configuration.Start()) || Qor_IsFailure(m_configuration.Get(eName, &value))) {
    return e_Qor_Status_ConfigurationError;
  }
  returnValue = value;
  return e_Qor_Status_Success;
}

int RCSModelRegister::ConfigurationSetParam(T_Qor_eConfigurationParams eName,
                                            const QString& value) {
  const T_Qor_Status started = m_configuration.Start();
  return Qor_IsFailure(started) ? started : m_configuration.Set(eName, value);
}

}  // namespace rcs_app_model
