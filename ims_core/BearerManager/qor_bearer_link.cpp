// The bearer manager's view of the link monitor, and its create and destroy
// in the form the ServiceManager calls its neighbours.
#include "qor_bearer_neighbours.h"
#include "qor_bearer_private.h"
#include "qor_component_container.h"
#include "qor_configuration_provider.h"

namespace {

// Looks the link monitor up through the component container on each call and keeps no handle here.
// When the container can't be had, its status is returned and the output stays unwritten.
T_Qor_Status LinkComponent(T_Qor_UInt32 linkType, T_Qor_LinkComponent* phComponent) {
  T_Qor_ComponentContainer hContainer = nullptr;
  const T_Qor_Status status = Qor_ComponentContainerGetInstance(&hContainer);
  if (Qor_IsFailure(status)) return status;
  return Qor_LinkMonitorGetComponent(hContainer->m_hLinkMonitor, phComponent, linkType);
}

// "YES" for the profile "default" switches secondary contexts on.
T_Qor_Bool SecondaryConfigured() {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ConfigurationProvider hConfig = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerGetHandle(&hManager)) ||
      Qor_IsFailure(Qor_ServiceManagerGetConfigurationProvider(hManager, &hConfig)) ||
      hConfig == nullptr)
    return 0;
  T_Qor_HString hProfile = nullptr, hValue = nullptr;
  // Starts as "not equal", so a failed read or a missing value leaves secondary contexts off; only
  // a comparison that sets it to 0 switches them on.
  T_Qor_Int8 order = 1;
  if (Qor_IsSuccess(Qor_StringCreateFromAscii("default", &hProfile)) &&
      Qor_IsSuccess(Qor_ConfigurationReadParam(hConfig, hProfile,
                                               e_Qor_Configuration_SecondaryPdpContext, &hValue)) &&
      hValue != nullptr) {
    Qor_StringCompareAscii(hValue, "YES", &order);
  }
  Qor_StringDestroy(&hValue);
  Qor_StringDestroy(&hProfile);
  return order == 0 ? 1 : 0;
}

// Initialised by position: the entries must stay in the member order of T_Qor_BearerLinkOps.
const T_Qor_BearerLinkOps kLinkMonitorOps = {
    LinkComponent,
    SecondaryConfigured,
    Qor_LinkComponentGetCapabilities,
    Qor_LinkComponentGetActiveContext,
    Qor_LinkComponentGetContextQos,
    Qor_LinkComponentActivateSecondaryContext,
    Qor_LinkComponentModifyContext,
    Qor_LinkComponentReleaseContext,
    Qor_LinkComponentRegisterListener,
    Qor_LinkComponentUnregisterListener,
};

// The table in use for the whole bearer manager, handed out by reference through Qor_QosLinkOps.
T_Qor_BearerLinkOps g_ops = kLinkMonitorOps;

T_Qor_Status CreateBearerManager(T_Qor_ComponentHandle* phManager) {
  if (phManager == nullptr) return e_Qor_Status_NullPointer;
  Qor_QosUseSdpProvider();
  T_Qor_BearerManager hManager = nullptr;
  // Qor_QosCreate writes a handle only on success, so after a failure the caller gets null
  // together with the status.
  const T_Qor_Status status = Qor_QosCreate(&hManager);
  *phManager = hManager;
  return status;
}

void DestroyBearerManager(T_Qor_ComponentHandle* phManager) {
  if (phManager == nullptr || *phManager == nullptr) return;
  T_Qor_BearerManager hManager = static_cast<T_Qor_BearerManager>(*phManager);
  Qor_QosDestroy(&hManager);
  *phManager = nullptr;
}

}  // namespace

// Copies the table, so the caller's need not outlive the call; null puts the link monitor's
// functions back. No lock is taken: set it before a manager exists, as one created through one
// table unregisters its listener through whichever is set at its end.
void Qor_QosSetLinkOps(const T_Qor_BearerLinkOps* pOps) {
  g_ops = pOps != nullptr ? *pOps : kLinkMonitorOps;
}

const T_Qor_BearerLinkOps& Qor_QosLinkOps() { return g_ops; }

void Qor_QosFillNeighbours(T_Qor_ServiceManagerNeighbours* pNeighbours) {
  if (pNeighbours == nullptr) return;
  pNeighbours->pfnBearerManagerCreate = CreateBearerManager;
  pNeighbours->pfnBearerManagerDestroy = DestroyBearerManager;
}
