// The core's configuration as the desktop reaches it. While the framework
// runs, through the framework's own provider; when no framework is left,
// through a component container with the configuration store (in the
// folder main named) and a provider of the desktop's own, which must be
// released before a framework is made: the core runs one provider per
// process. While a framework starts or is being torn down, reads and
// writes fail (14) and touch nothing of the core's.
// Texts cross as UTF-8 both ways.
#ifndef OSTREL_CORECONFIGURATION_H
#define OSTREL_CORECONFIGURATION_H

#include <QString>
#include <functional>

#include "qor_configuration_provider.h"

struct T_Qor_ComponentContainerRecord;

class CoreConfiguration {
 public:
  CoreConfiguration() = default;
  ~CoreConfiguration();
  CoreConfiguration(const CoreConfiguration&) = delete;
  CoreConfiguration& operator=(const CoreConfiguration&) = delete;

  // Closes what the desktop opened, so that a framework can open it for itself.
  void Stop();
  // The value of eName for the profile "default": 10, or the failure.
  T_Qor_Status Get(T_Qor_UInt32 eName, QString* pValue);
  // The validated write: 10, 29 for a refused value, or another failure.
  T_Qor_Status Set(T_Qor_UInt32 eName, const QString& value);
  // The value held for the rest of the run, never saved (a secret kept
  // elsewhere): in the provider now and in the framework's to come.
  T_Qor_Status Hold(T_Qor_UInt32 eName, const QString& value);
  // Whether the values in use were read from the configuration's backup,
  // the live file being cut or damaged: the change saved last is missing.
  bool LoadedFromBackup();

 private:
  // Opens the store and starts the desktop's provider once, in a container
  // of the desktop's own; later calls answer the first call's status. 14,
  // with nothing kept, while another's container exists.
  T_Qor_Status Start();
  // Runs act with the framework's provider while one runs, else with the
  // desktop's own; act's status, or why there is no provider.
  T_Qor_Status WithProvider(const std::function<T_Qor_Status(T_Qor_ConfigurationProvider)>& act);

  bool m_started = false;
  T_Qor_Status m_startStatus = e_Qor_Status_NotInitialized;
  T_Qor_ConfigurationProvider m_hProvider = nullptr;
  T_Qor_ComponentContainerRecord* m_hContainer = nullptr;  // the desktop's own, while started
};

#endif
