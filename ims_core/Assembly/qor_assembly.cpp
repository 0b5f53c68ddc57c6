// The slots' calls in the controller's form, each passed on to its component;
// a completion travels in a small record that the trampoline frees.
#include "qor_assembly.h"

#include "qor_bearer_neighbours.h"
#include "qor_memory.h"
#include "qor_nat_traversal.h"
#include "qor_sdp_provider_neighbours.h"
#include "qor_sip_adapter.h"

namespace {

struct StartedCall {
  T_Qor_StackStarted fn;
  T_Qor_UserData user;
};

void OnSipStarted(T_Qor_UserData pCall, T_Qor_Status status, T_Qor_HSipAdapter hAdapter) {
  StartedCall call = *static_cast<StartedCall*>(pCall);
  Qor_Free(&pCall);
  call.fn(call.user, status, hAdapter);
}

T_Qor_Status SipStart(T_Qor_StackStarted fn, T_Qor_UserData user, T_Qor_UInt8 line) {
  StartedCall* pCall = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(StartedCall), &pCall);
  if (Qor_IsFailure(status)) return status;
  *pCall = {fn, user};
  status = Qor_SipAdapterStart(OnSipStarted, pCall, line);
  if (Qor_IsFailure(status)) Qor_Free(&pCall);
  return status;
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

}  // namespace

void Qor_AssemblyFillNeighbours(T_Qor_ServiceManagerNeighbours* pNeighbours) {
  if (pNeighbours == nullptr) return;
  Qor_SdpProvider_FillNeighbours(pNeighbours);
  Qor_QosFillNeighbours(pNeighbours);
  pNeighbours->pfnStartNatTraversal = Qor_StunStart;
  pNeighbours->pfnStopNatTraversal = Qor_StunStop;
  pNeighbours->pfnStunDiscoverAsync = StunDiscover;
  pNeighbours->pfnSipAdapterStart = SipStart;
  pNeighbours->pfnSipAdapterStop = SipStop;
  pNeighbours->pfnSipAdapterAddLine = SipAddLine;
  pNeighbours->pfnSipAdapterRemoveLine = SipRemoveLine;
}

void Qor_AssemblyInstall(const T_Qor_ServiceManagerNeighbours* pBase) {
  T_Qor_ServiceManagerNeighbours neighbours =
      pBase != nullptr ? *pBase : T_Qor_ServiceManagerNeighbours{};
  Qor_AssemblyFillNeighbours(&neighbours);
  Qor_ServiceManagerSetNeighbours(&neighbours);
}
