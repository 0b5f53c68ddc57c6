// The media manager's and the SDP provider's create and destroy in the form
// the ServiceManager calls its neighbours.
#include "qor_sdp_provider_neighbours.h"

#include "qor_avm_media.h"
#include "qor_component_container.h"

namespace {

// The manager comes with its media engine context, which carries calls'
// audio between the codec engine and RTP, and with the container's tone
// player, which gives way while a call plays (the container outlives it).
T_Qor_Status CreateAvm(T_Qor_ConfigurationProvider hConfig, T_Qor_ComponentHandle* phAvm) {
  if (phAvm == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_AvmManager hAvm = nullptr;
  T_Qor_Status status = Qor_AvmManagerCreate(hConfig, &hAvm);
  if (status == e_Qor_Status_Success) status = Qor_AvmManagerCreateEngine(hAvm);
  T_Qor_ComponentContainer hContainer = nullptr;
  if (status == e_Qor_Status_Success &&
      Qor_IsSuccess(Qor_ComponentContainerGetInstance(&hContainer)) &&
      hContainer->m_hAnnouncementProvider != nullptr)
    status = Qor_AvmManagerSetAnnouncements(hAvm, hContainer->m_hAnnouncementProvider);
  if (status != e_Qor_Status_Success) Qor_AvmManagerDestroy(&hAvm);
  *phAvm = hAvm;
  return status;
}

void DestroyAvm(T_Qor_ComponentHandle* phAvm) {
  if (phAvm == nullptr) return;
  T_Qor_AvmManager hAvm = static_cast<T_Qor_AvmManager>(*phAvm);
  Qor_AvmManagerDestroy(&hAvm);
  *phAvm = nullptr;
}

T_Qor_Status ReloadAvmCodecs(T_Qor_ComponentHandle hAvm) {
  return Qor_AvmManagerReloadCodecs(static_cast<T_Qor_AvmManager>(hAvm));
}

T_Qor_Status CreateSdpProvider(T_Qor_ComponentHandle hAvm, T_Qor_ConfigurationProvider hConfig,
                               T_Qor_ComponentHandle* phSdpProvider) {
  if (phSdpProvider == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_SdpProvider hProvider = nullptr;
  const T_Qor_Status status =
      Qor_SdpProvider_Create(static_cast<T_Qor_AvmManager>(hAvm), hConfig, &hProvider);
  *phSdpProvider = hProvider;
  return status;
}

void DestroySdpProvider(T_Qor_ComponentHandle* phSdpProvider) {
  if (phSdpProvider == nullptr) return;
  T_Qor_SdpProvider hProvider = static_cast<T_Qor_SdpProvider>(*phSdpProvider);
  Qor_SdpProvider_Destroy(&hProvider);
  *phSdpProvider = nullptr;
}

}  // namespace

void Qor_SdpProvider_FillNeighbours(T_Qor_ServiceManagerNeighbours* pNeighbours) {
  if (pNeighbours == nullptr) return;
  pNeighbours->pfnAvmManagerCreate = CreateAvm;
  pNeighbours->pfnAvmManagerDestroy = DestroyAvm;
  pNeighbours->pfnAvmManagerReloadCodecs = ReloadAvmCodecs;
  pNeighbours->pfnSdpProviderCreate = CreateSdpProvider;
  pNeighbours->pfnSdpProviderDestroy = DestroySdpProvider;
}
