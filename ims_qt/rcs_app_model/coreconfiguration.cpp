#include "coreconfiguration.h"

#include <string>

#include "qor_component_container.h"
#include "qor_config_store.h"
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

}  // namespace

CoreConfiguration::~CoreConfiguration() { Stop(); }

T_Qor_Status CoreConfiguration::Start() {
  if (m_started) return m_startStatus;
  m_started = true;
  T_Qor_ComponentContainer container = nullptr;
  m_startStatus = Qor_ComponentContainerCreate();
  if (Qor_IsSuccess(m_startStatus)) m_startStatus = Qor_ComponentContainerGetInstance(&container);
  if (Qor_IsSuccess(m_startStatus)) {
    m_startStatus = Qor_ConfigurationStoreOpen(&container->m_hConfigurationStore);
  }
  // A desktop without a card: the SIM provider answers from
  // "sim_params.txt" beside the program when there is one, and is usable
  // (status 50) without it.
  if (Qor_IsSuccess(m_startStatus) &&
      Qor_IsFailure(Qor_SimProviderCreate(&container->m_hSimProvider)) &&
      container->m_hSimProvider == nullptr) {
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

void CoreConfiguration::Stop() {
  if (!m_started) return;
  Qor_ConfigurationStop(&m_hProvider);
  T_Qor_ComponentContainer container = nullptr;
  if (Qor_IsSuccess(Qor_ComponentContainerGetInstance(&container))) {
    Qor_ConfigurationStoreClose(&container->m_hConfigurationStore);
    Qor_SimProviderDestroy(&container->m_hSimProvider);
    Qor_ComponentContainerDestroy(&container);
  }
  m_started = false;
}

T_Qor_Status CoreConfiguration::Provider(T_Qor_ConfigurationProvider* phProvider) {
  *phProvider = nullptr;
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Status status = e_Qor_Status_Success;
  if (!m_started && Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hManager))) {
    status = Qor_ServiceManagerGetConfigurationProvider(hManager, phProvider);
  } else {
    status = Start();
    *phProvider = m_hProvider;
  }
  if (Qor_IsFailure(status)) return status;
  return *phProvider != nullptr ? T_Qor_Status{e_Qor_Status_Success}
                                : T_Qor_Status{e_Qor_Status_NotInitialized};
}

T_Qor_Status CoreConfiguration::Get(T_Qor_UInt32 eName, QString* pValue) {
  T_Qor_ConfigurationProvider hProvider = nullptr;
  T_Qor_Status status = Provider(&hProvider);
  if (Qor_IsFailure(status)) return status;
  CoreString profile(QString::fromLatin1(kQorConfigurationDefaultProfile));
  CoreString value;
  status = Qor_ConfigurationGetParam(hProvider, profile.h, eName, &value.h);
  if (Qor_IsFailure(status)) return status;
  std::string utf8;
  if (value.h != nullptr) Qor_StringConvertStringToUtf8Text(value.h, &utf8);
  *pValue = QString::fromStdString(utf8);
  return e_Qor_Status_Success;
}

T_Qor_Status CoreConfiguration::Set(T_Qor_UInt32 eName, const QString& value) {
  T_Qor_ConfigurationProvider hProvider = nullptr;
  const T_Qor_Status status = Provider(&hProvider);
  if (Qor_IsFailure(status)) return status;
  CoreString profile(QString::fromLatin1(kQorConfigurationDefaultProfile));
  CoreString text(value);
  return Qor_ConfigurationSetParam(hProvider, profile.h, eName, text.h);
}
