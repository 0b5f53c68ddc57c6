// The slots' calls in the controller's form, each passed on to its component;
// a completion travels in a small record that the trampoline frees.
#include "qor_assembly.h"

#include "qor_bearer_neighbours.h"
#include "qor_event_manager.h"
#include "qor_im_chat.h"
#include "qor_im_controller.h"
#include "qor_im_pager.h"
#include "qor_line.h"
#include "qor_link_monitor.h"
#include "qor_memory.h"
#include "qor_msmanager.h"
#include "qor_nat_traversal.h"
#include "qor_reg_provider.h"
#include "qor_reg_security.h"
#include "qor_rtp_adapter.h"
#include "qor_sdp_provider.h"
#include "qor_sdp_provider_neighbours.h"
#include "qor_session_manager.h"
#include "qor_sip_adapter.h"
#include "qor_sip_call.h"
#include "qor_sip_subscription.h"
#include "qor_voip_call.h"

namespace {

struct StartedCall {
  T_Qor_StackStarted fn;
  T_Qor_UserData user;
};

// Hands a stack's start to the controller's callback and frees the record.
void CompleteStart(void* pCall, T_Qor_Status status, T_Qor_ComponentHandle hStack) {
  StartedCall call = *static_cast<StartedCall*>(pCall);
  Qor_Free(&pCall);
  call.fn(call.user, status, hStack);
}

void OnSipStarted(T_Qor_UserData pCall, T_Qor_Status status, T_Qor_HSipAdapter hAdapter) {
  CompleteStart(pCall, status, hAdapter);
}

void OnRtpStarted(void* pCall, T_Qor_RtpAdapter hAdapter, T_Qor_Status status) {
  CompleteStart(pCall, status, hAdapter);
}

// Starts a stack with a record for its completion; the record goes when the start fails.
template <typename Start>
T_Qor_Status StartStack(T_Qor_StackStarted fn, T_Qor_UserData user, Start start) {
  StartedCall* pCall = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(StartedCall), &pCall);
  if (Qor_IsFailure(status)) return status;
  *pCall = {fn, user};
  status = start(pCall);
  if (Qor_IsFailure(status)) Qor_Free(&pCall);
  return status;
}

T_Qor_Status SipStart(T_Qor_StackStarted fn, T_Qor_UserData user, T_Qor_UInt8 line) {
  return StartStack(fn, user, [line](StartedCall* pCall) {
    return Qor_SipAdapterStart(OnSipStarted, pCall, line);
  });
}

T_Qor_Status RtpStart(T_Qor_StackStarted fn, T_Qor_UserData user) {
  return StartStack(fn, user,
                    [](StartedCall* pCall) { return Qor_RtpAdapterStart(OnRtpStarted, pCall); });
}

void SipStop(T_Qor_ComponentHandle* ph, T_Qor_StackStopped fn, T_Qor_UserData user) {
  T_Qor_HSipAdapter hAdapter = static_cast<T_Qor_HSipAdapter>(*ph);
  *ph = nullptr;
  Qor_SipAdapterStop(&hAdapter, fn, user);
}

T_Qor_Status SipAddLine(T_Qor_ComponentHandle h, T_Qor_UInt8 line) {
  return Qor_SipAdapterAddLine(static_cast<T_Qor_HSipAdapter>(h), line);
}

T_Qor_Status SipRemoveLine(T_Qor_ComponentHandle h, T_Qor_UInt8 line) {
  return Qor_SipAdapterRemoveLine(static_cast<T_Qor_HSipAdapter>(h), line);
}

struct StoppedCall {
  T_Qor_StackStopped fn;
  T_Qor_UserData user;
};

void OnRtpStopped(void* pCall, T_Qor_Status) {
  StoppedCall call = *static_cast<StoppedCall*>(pCall);
  Qor_Free(&pCall);
  call.fn(call.user);
}

void RtpStop(T_Qor_ComponentHandle* ph, T_Qor_StackStopped fn, T_Qor_UserData user) {
  T_Qor_RtpAdapter hAdapter = static_cast<T_Qor_RtpAdapter>(*ph);
  *ph = nullptr;
  StoppedCall* pCall = nullptr;
  if (Qor_IsFailure(Qor_AllocT(sizeof(StoppedCall), &pCall))) {
    // No record for the completion: stop all the same and report at once.
    Qor_RtpAdapterStop(
        &hAdapter, [](void*, T_Qor_Status) {}, nullptr);
    fn(user);
    return;
  }
  *pCall = {fn, user};
  Qor_RtpAdapterStop(&hAdapter, OnRtpStopped, pCall);
}

// The RTP adapter's sessions learn their line's NAT type from the line.
T_Qor_Status LineNatType(T_Qor_UInt8 line, T_Qor_UInt32* pType) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Int32 type = 0;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetLineNatType(hManager, line, &type);
  if (Qor_IsSuccess(status)) *pType = static_cast<T_Qor_UInt32>(type);
  return status;
}

// The SIP adapter's NAT keep-alive as an entry of the STUN service: its
// proxy and SIP ports and addresses, its period, and each period the
// adapter's keep-alive.
void OnSipKeepAlive(T_Qor_UInt8 ucId, const T_Qor_StunKeepAliveAddress*, T_Qor_UserData pInterface) {
  Qor_SipAdapterSendKeepAlive(ucId, nullptr, pInterface);
}

T_Qor_Status StunAddSipKeepAlive(void* pKeepAlive, T_Qor_UserData pInterface,
                                 void (*fnCallback)(T_Qor_UInt8, void*, T_Qor_UserData),
                                 T_Qor_UInt8* pucId) {
  // The adapter's own sender is the one callback this entry carries.
  if (fnCallback != Qor_SipAdapterSendKeepAlive) return e_Qor_Status_NotSupported;
  const auto* pSip = static_cast<const T_Qor_SipKeepAlive*>(pKeepAlive);
  const T_Qor_StunKeepAliveAddress address = {pSip->usProxyPort, pSip->usSipPort,
                                              pSip->hProxyAddress, pSip->hLocalAddress};
  return Qor_StunAddKeepAliveEvery(&address, pSip->uiPeriodMs, pInterface, OnSipKeepAlive, pucId);
}

struct NatCall {
  T_Qor_NatResult fn;
  T_Qor_UserData user;
};

void OnNatResult(T_Qor_Status status, T_Qor_UserData pCall, const T_Qor_StunResult* pResult) {
  NatCall call = *static_cast<NatCall*>(pCall);
  Qor_Free(&pCall);
  if (pResult == nullptr && Qor_IsSuccess(status)) status = e_Qor_Status_UnknownFailure;
  call.fn(status, call.user, pResult != nullptr ? static_cast<T_Qor_Int32>(pResult->eNatType) : 7,
          pResult != nullptr ? pResult->hMappedAddress : nullptr,
          pResult != nullptr ? pResult->usMappedPort : 0);
}

// A full NAT type discovery of the line's address.
T_Qor_Status StunDiscover(const T_Qor_LineStunServers* pServers, T_Qor_HString hLocal,
                          T_Qor_UInt16 port, T_Qor_UserData user, T_Qor_NatResult fn) {
  NatCall* pCall = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(NatCall), &pCall);
  if (Qor_IsFailure(status)) return status;
  *pCall = {fn, user};
  const T_Qor_StunServers servers = {pServers->hServer, pServers->port, pServers->hAltServer,
                                     pServers->altPort};
  status = Qor_StunDiscoverAsync(&servers, kQorStunModeFull, hLocal, port, pCall, OnNatResult);
  if (Qor_IsFailure(status)) Qor_Free(&pCall);
  return status;
}

// The OPTIONS answer's body: the SDP provider's capabilities.
T_Qor_Status CapabilityBody(void* hSdpProvider, T_Qor_HString hLocalAddress, char** ppText,
                            T_Qor_UInt16* pusLength) {
  return Qor_SdpProvider_CapabilityBody(static_cast<T_Qor_SdpProvider>(hSdpProvider), hLocalAddress,
                                        ppText, pusLength);
}

// Whether an identity is registered, from the RegProvider, for the event manager.
T_Qor_Status IdentityState(T_Qor_HString hIdentity, T_Qor_Int32* peState) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_RegProvider hReg = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetRegProvider(hManager, &hReg);
  if (Qor_IsSuccess(status)) status = Qor_RegProviderGetPUIDState(hReg, hIdentity, peState);
  return status;
}

T_Qor_Status EventManagerCreate(T_Qor_ComponentHandle* ph) {
  T_Qor_HEventManager hManager = nullptr;
  const T_Qor_Status status = Qor_EventManagerCreate(&hManager);
  if (Qor_IsSuccess(status)) Qor_EventManagerSetIdentityCheck(hManager, IdentityState);
  *ph = hManager;
  return status;
}

void EventManagerDestroy(T_Qor_ComponentHandle* ph) {
  auto hManager = static_cast<T_Qor_HEventManager>(*ph);
  Qor_EventManagerDestroy(&hManager);
  *ph = nullptr;
}

// A component made through its own handle type, handed over as the
// controller's untyped one.
template <typename THandle, T_Qor_Status (*Create)(THandle*)>
T_Qor_Status CreateComponent(T_Qor_ComponentHandle* phComponent) {
  THandle hComponent = nullptr;
  const T_Qor_Status status = Create(&hComponent);
  *phComponent = hComponent;
  return status;
}

// The session manager, made once the SIP adapter runs and gone with it.
void SessionManagerDestroy(T_Qor_ComponentHandle* phManager) {
  auto hManager = static_cast<T_Qor_HSessionManager>(*phManager);
  *phManager = nullptr;
  Qor_SessionManagerDestroy(&hManager);
}

// The cellular link's coverage, asked of the link monitor the manager owns.
T_Qor_Status CellularCoverage(T_Qor_Bool* pbCoverage) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_LinkMonitor hMonitor = nullptr;
  T_Qor_LinkComponent hCellular = nullptr;
  T_Qor_UInt32 coverage = 0;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetLinkMonitor(hManager, &hMonitor);
  if (Qor_IsSuccess(status))
    status = Qor_LinkMonitorGetComponent(hMonitor, &hCellular, e_Qor_LinkType_Cellular);
  if (Qor_IsSuccess(status)) status = Qor_LinkComponentGetState(hCellular, &coverage);
  *pbCoverage = Qor_IsSuccess(status) && coverage == 1 ? 1 : 0;
  return status;
}

// The multimedia-session manager, made after the session and event managers,
// with the voice service on the media manager's codecs as its voice calls
// and the IM sessions as its messaging service.
T_Qor_Status MSManagerCreate(T_Qor_ComponentHandle* phManager) {
  T_Qor_MSManager hManager = nullptr;
  const T_Qor_Status status = Qor_MSManagerCreate(&hManager);
  *phManager = hManager;
  T_Qor_ServiceManager hServiceManager = nullptr;
  T_Qor_ComponentHandle hAvm = nullptr;
  // Without a media manager there are no voice calls; the manager serves the rest.
  if (Qor_IsSuccess(status) && Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hServiceManager)) &&
      Qor_IsSuccess(Qor_ServiceManagerGetAvm(hServiceManager, &hAvm))) {
    Qor_VoipCallRegister(hManager, static_cast<T_Qor_AvmManager>(hAvm));
  }
  if (Qor_IsSuccess(status)) Qor_ImSessionRegister(hManager);
  return status;
}

T_Qor_Status MSManagerDestroy(T_Qor_ComponentHandle* phManager) {
  auto hManager = static_cast<T_Qor_MSManager>(*phManager);
  const T_Qor_Status status = Qor_MSManagerDestroy(&hManager);
  *phManager = hManager;
  return status;
}

T_Qor_Status MSManagerHasSessions(T_Qor_ComponentHandle hManager, T_Qor_Bool* pbHas) {
  return Qor_MSManagerHasSessions(static_cast<T_Qor_MSManager>(hManager), pbHas);
}

}  // namespace

void Qor_AssemblyFillNeighbours(T_Qor_ServiceManagerNeighbours* pNeighbours) {
  if (pNeighbours == nullptr) return;
  pNeighbours->pfnSipUriCompareStrings = Qor_SipUriCompareStrings;
  pNeighbours->pfnSipUriValidateString = Qor_SipUriValidateString;
  pNeighbours->pfnSipUriRewrite = Qor_SipUriRewrite;
  pNeighbours->pfnGetCellularCoverage = CellularCoverage;
  Qor_SdpProvider_FillNeighbours(pNeighbours);
  Qor_QosFillNeighbours(pNeighbours);
  pNeighbours->pfnStartNatTraversal = Qor_StunStart;
  pNeighbours->pfnStopNatTraversal = Qor_StunStop;
  pNeighbours->pfnStunDiscoverAsync = StunDiscover;
  pNeighbours->pfnSipAdapterStart = SipStart;
  pNeighbours->pfnSipAdapterStop = SipStop;
  pNeighbours->pfnSipAdapterAddLine = SipAddLine;
  pNeighbours->pfnSipAdapterRemoveLine = SipRemoveLine;
  Qor_RegProviderFillNeighbours(pNeighbours);
  pNeighbours->pfnGetPUIDExpires = Qor_RegProviderGetPUIDExpires;
  pNeighbours->pfnRegProviderCreate = Qor_RegProviderCreate;
  pNeighbours->pfnRegProviderDestroy = Qor_RegProviderDestroy;
  pNeighbours->pfnRegisterPUID = Qor_RegProviderRegisterPUID;
  pNeighbours->pfnRegisterEmergencyPUID = Qor_RegProviderRegisterEmergencyPUID;
  pNeighbours->pfnDeregisterPUID = Qor_RegProviderDeregisterPUID;
  pNeighbours->pfnEventManagerCreate = EventManagerCreate;
  pNeighbours->pfnEventManagerDestroy = EventManagerDestroy;
  Qor_SipSubscriptionInstallRouting();
  Qor_SipCallInstallRouting();
  pNeighbours->pfnSessionManagerCreate =
      CreateComponent<T_Qor_HSessionManager, Qor_SessionManagerCreate>;
  pNeighbours->pfnSessionManagerDestroy = SessionManagerDestroy;
  Qor_RegProviderSetSessionCounter(Qor_SessionManagerCountLineSessions);
  pNeighbours->pfnMSManagerCreate = MSManagerCreate;
  pNeighbours->pfnMSManagerDestroy = MSManagerDestroy;
  pNeighbours->pfnMSManagerHasSessions = MSManagerHasSessions;
  // A base that brings its own messaging provider keeps it, whole.
  if (pNeighbours->pfnMessagingManagerStart == nullptr) {
    pNeighbours->pfnMessagingManagerStart = Qor_MessagingManagerStart;
    pNeighbours->pfnMessagingManagerStop = Qor_MessagingManagerStop;
    pNeighbours->pfnGetMessagingServiceState = Qor_MessagingManagerGetServiceState;
    Qor_ImPagerInstall();
  }
  pNeighbours->pfnRtpAdapterStart = RtpStart;
  pNeighbours->pfnRtpAdapterStop = RtpStop;
  Qor_RtpAdapterSetNatTypeQuery(LineNatType);
  T_Qor_SipAdapterNeighbours sip = {};
  sip.pfnSdpCapabilityBody = CapabilityBody;
  sip.pfnStunAddKeepAlive = StunAddSipKeepAlive;
  sip.pfnStunRemoveKeepAlive = Qor_StunRemoveKeepAlive;
  sip.pfnEventManagerReleasePending = Qor_EventManagerReleasePending;
  // IMS AKA and the security agreement: the adapter's authentication runs
  // the registration side's AKA, which asks the adapter for its ports.
  Qor_RegProviderFillAkaHooks(nullptr, &sip.xAuthHooks);
  Qor_SipAdapterSetNeighbours(&sip);
  T_Qor_RegSecurityPeer peer{};
  Qor_RegProviderFillSecurityPeer(&peer);
  Qor_RegProviderSetSecurityPeer(&peer);
}

void Qor_AssemblyInstall(const T_Qor_ServiceManagerNeighbours* pBase) {
  T_Qor_ServiceManagerNeighbours neighbours =
      pBase != nullptr ? *pBase : T_Qor_ServiceManagerNeighbours{};
  Qor_AssemblyFillNeighbours(&neighbours);
  Qor_ServiceManagerSetNeighbours(&neighbours);
}
