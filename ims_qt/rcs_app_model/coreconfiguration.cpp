#include "coreconfiguration.h"

#include <string>

#include "qor_component_container.h"
#include "qor_config_store.h"
#include "qor_mutex.h"
#include "qor_service_manager.h"
#include "qor_sim_provider.h"
#include "qor_string.h"

namespace {

// A core string that is released on every path.
struct CoreString {
  T_Qor_HString h = nullptr;
  explicit CoreString(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    Qor_StringCreateFromUtf8Bytes(utf8.constData(), static_cast<T_Qor_UInt32>(utf8.size()), &h);
  }
  CoreString() = default;
  ~CoreString() { Qor_StringDestroy(&h); }
  CoreString(const CoreString&) = delete;
  CoreString& operator=(const CoreString&) = delete;
};

// Runs act with the running framework's provider, holding the manager's
// mutex: the core stops its provider under that mutex, so the provider
// cannot go in the middle of act. False when no framework runs (none yet,
// or one on its way out).
bool WithFrameworkProvider(const std::function<T_Qor_Status(T_Qor_ConfigurationProvider)>& act,
                           T_Qor_Status* pStatus) {
  const T_Qor_Mutex hMutex = Qor_ServiceManagerCurrentMutex();
  if (hMutex == nullptr) return false;
  Qor_MutexGuard guard(hMutex);
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ConfigurationProvider hProvider = nullptr;
  if (Qor_IsFailure(guard.Status()) || Qor_IsFailure(Qor_ServiceManagerGetHandle(&hManager)) ||
      Qor_IsFailure(Qor_ServiceManagerGetConfigurationProvider(hManager, &hProvider)) ||
      hProvider == nullptr)
    return false;
  *pStatus = act(hProvider);
  return true;
}

}  // namespace

CoreConfiguration::~CoreConfiguration() { Stop(); }

// Only into a container of the desktop's own: one that exists belongs to
// a framework that runs, starts or is being torn down, and its teardown
// frees the store, the SIM provider and the mutex in it. Refused then,
// nothing is kept, so a call after that framework has gone starts afresh.
T_Qor_Status CoreConfiguration::Start() {
  if (m_started) return m_startStatus;
  T_Qor_Status status = Qor_ComponentContainerCreateExclusive(&m_hContainer);
  if (Qor_IsFailure(status)) return status;
  m_started = true;
  m_startStatus = Qor_ConfigurationStoreOpen(&m_hContainer->m_hConfigurationStore);
  // A desktop without a card: the SIM provider answers from
  // "sim_params.txt" beside the program when there is one, and is usable
  // (status 50) without it.
  if (Qor_IsSuccess(m_startStatus) &&
      Qor_IsFailure(Qor_SimProviderCreate(&m_hContainer->m_hSimProvider)) &&
      m_hContainer->m_hSimProvider == nullptr) {
    m_startStatus = e_Qor_Status_InvalidHandle;
  }
  // A load that refused a stored value (19) leaves the provider running
  // with that parameter at its default: the configuration stays usable.
  if (Qor_IsSuccess(m_startStatus)) {
    const T_Qor_Status loaded = Qor_ConfigurationStart(&m_hProvider);
    m_startStatus = m_hProvider != nullptr ? T_Qor_Status{e_Qor_Status_Success} : loaded;
  }
  return m_startStatus;
}

// Frees only what Start made, in the container Start made.
void CoreConfiguration::Stop() {
  if (!m_started) return;
  Qor_ConfigurationStop(&m_hProvider);
  Qor_ConfigurationStoreClose(&m_hContainer->m_hConfigurationStore);
  Qor_SimProviderDestroy(&m_hContainer->m_hSimProvider);
  Qor_ComponentContainerDestroy(&m_hContainer);
  m_started = false;
}

T_Qor_Status CoreConfiguration::WithProvider(
    const std::function<T_Qor_Status(T_Qor_ConfigurationProvider)>& act) {
  T_Qor_Status status = e_Qor_Status_Success;
  if (!m_started && WithFrameworkProvider(act, &status)) return status;
  status = Start();
  if (Qor_IsFailure(status)) return status;
  return m_hProvider != nullptr ? act(m_hProvider) : T_Qor_Status{e_Qor_Status_NotInitialized};
}

T_Qor_Status CoreConfiguration::Get(T_Qor_UInt32 eName, QString* pValue) {
  CoreString value;
  const T_Qor_Status status = WithProvider([&](T_Qor_ConfigurationProvider hProvider) {
    CoreString profile(QString::fromLatin1(kQorConfigurationDefaultProfile));
    return Qor_ConfigurationGetParam(hProvider, profile.h, eName, &value.h);
  });
  if (Qor_IsFailure(status)) return status;
  std::string utf8;
  if (value.h != nullptr) Qor_StringConvertStringToUtf8Text(value.h, &utf8);
  *pValue = QString::fromStdString(utf8);
  return e_Qor_Status_Success;
}

T_Qor_Status CoreConfiguration::Hold(T_Qor_UInt32 eName, const QString& value) {
  return WithProvider([&](T_Qor_ConfigurationProvider hProvider) {
    CoreString text(value);
    return Qor_ConfigurationHoldParam(hProvider, eName, text.h);
  });
}

bool CoreConfiguration::LoadedFromBackup() {
  bool fromBackup = false;
  WithProvider([&](T_Qor_ConfigurationProvider hProvider) {
    fromBackup = Qor_ConfigurationLoadedFromBackup(hProvider) != 0;
    return T_Qor_Status{e_Qor_Status_Success};
  });
  return fromBackup;
}

T_Qor_Status CoreConfiguration::Set(T_Qor_UInt32 eName, const QString& value) {
  return WithProvider([&](T_Qor_ConfigurationProvider hProvider) {
    CoreString profile(QString::fromLatin1(kQorConfigurationDefaultProfile));
    CoreString text(value);
    return Qor_ConfigurationSetParam(hProvider, profile.h, eName, text.h);
  });
}
