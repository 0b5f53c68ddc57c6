// The adapter's own request handler and its listeners: an out-of-dialog
// MESSAGE or OPTIONS is filed under the line it came for and offered to
// the listeners of its method; what nobody takes gets the default answer:
// OPTIONS 200 with the capabilities, MESSAGE 403, PUBLISH and unknown
// methods 501.
#include <string>

#include "qor_line.h"
#include "qor_memory.h"
#include "qor_service_manager.h"
#include "qor_sip_adapter_private.h"
#include "qor_sip_message.h"

namespace {

// The answer's header values in their order; Contact follows when the
// adapter has a Contact value.
const char* const kOptionsHeaders[][2] = {
    {"Supported", "100rel,timer,precondition"},
    {"Accept", "application/sdp"},
    {"Accept-Encoding", IFX_SIP_ACCEPTED_CODINGS},
    {"Accept-Language", "en"},
    {"Allow", "INVITE,ACK,CANCEL,BYE,PRACK,UPDATE,MESSAGE,OPTIONS"},
};

// The kit takes one element per header instance: a list goes in element by element.
bool AddList(x_IFX_SIP_Message* pMsg, const char* pName, const std::string& list) {
  x_IFX_SIP_Header xHeader{};
  size_t uiStart = 0;
  while (uiStart <= list.size()) {
    size_t uiEnd = list.find(',', uiStart);
    if (uiEnd == std::string::npos) uiEnd = list.size();
    if (IFX_SIP_AddHeaderByName(pMsg, pName, list.substr(uiStart, uiEnd - uiStart).c_str(),
                                &xHeader) != 0)
      return false;
    uiStart = uiEnd + 1;
  }
  return true;
}

// The SDP provider's capability body, when the provider and its service are
// there; a failure to build it keeps the answer from going out.
T_Qor_Status AddCapabilityBody(T_Qor_HSipAdapter hSipAdapter, x_IFX_SIP_Message* pAnswer) {
  const T_Qor_SipAdapterNeighbours& neighbours = Qor_SipAdapterNeighboursOf();
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ComponentHandle hSdpProvider = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  Qor_ServiceManagerGetSdpProvider(hManager, &hSdpProvider);
  if (neighbours.pfnSdpCapabilityBody == nullptr || hSdpProvider == nullptr)
    return e_Qor_Status_Success;
  T_Qor_HString hAddress = nullptr;
  if (!hSipAdapter->interfaces.empty())
    Qor_StringCreateFromUtf8(hSipAdapter->interfaces.front()->localAddress.c_str(), &hAddress);
  char* pText = nullptr;
  T_Qor_UInt16 usLength = 0;
  T_Qor_Status status = neighbours.pfnSdpCapabilityBody(hSdpProvider, hAddress, &pText, &usLength);
  Qor_StringDestroy(&hAddress);
  x_IFX_SIP_Header xHeader{};
  if (Qor_IsSuccess(status) &&
      (IFX_SIP_AddHeader(pAnswer, IFX_SIP_HDR_CONTENT_TYPE, "application/sdp", &xHeader) != 0 ||
       IFX_SIP_MsgSetBody(pAnswer, pText, usLength) != 0))
    status = e_Qor_Status_UnknownFailure;
  Qor_Free(&pText);
  return Qor_IsSuccess(status) ? status : QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Listener, status);
}

int AnswerOptions(T_Qor_HSipAdapter hSipAdapter, x_IFX_SIP_TxnId uiTxn) {
  x_IFX_SIP_Message* pHeaders = nullptr;
  if (IFX_SIP_MsgAlloc(&pHeaders) != 0) return -1;
  x_IFX_SIP_Header xHeader{};
  bool ok = true;
  for (const auto& row : kOptionsHeaders) ok = ok && AddList(pHeaders, row[0], row[1]);
  std::string contact;
  T_Qor_HString hContact = hSipAdapter->settings.hContact;
  if (ok && hContact != nullptr &&
      Qor_IsSuccess(Qor_StringConvertStringToUtf8Text(hContact, &contact)) && !contact.empty())
    ok = IFX_SIP_AddHeader(pHeaders, IFX_SIP_HDR_CONTACT, contact.c_str(), &xHeader) == 0;
  ok = ok && Qor_IsSuccess(AddCapabilityBody(hSipAdapter, pHeaders));
  ok = ok && IFX_SIP_TransactionRespond(uiTxn, 200, "OK", pHeaders) == 0;
  IFX_SIP_MsgRelease(&pHeaders);
  return ok ? 0 : -1;
}

T_Qor_UInt32 ListenBit(T_Qor_UInt8 ucMethod) {
  if (ucMethod == IFX_SIP_MESSAGE) return e_Qor_SipListenMessage;
  return ucMethod == IFX_SIP_OPTIONS ? static_cast<T_Qor_UInt32>(e_Qor_SipListenOptions) : 0u;
}

// Offers the request to the listeners of its method in registration order;
// the first that takes it answers it later through the request object.
void OfferToListeners(T_Qor_HSipAdapter hSipAdapter, T_Qor_HSipRequest hRequest,
                      x_IFX_SIP_Transaction* pTrans, T_Qor_UInt32 uiBit, T_Qor_Bool* pbTaken) {
  T_Qor_HSipMessage hMessage = nullptr;
  if (Qor_IsFailure(Qor_SipMessageCreateFromStack(hSipAdapter, pTrans->pRequest, &hMessage)))
    Qor_TraceText(e_Qor_Level_Cleanup, kQorSipAdapterModule, __LINE__, e_Qor_SipAdapterFn_Listener,
                  "offered without message");
  const std::vector<T_Qor_SipListenerEntry> listeners =
      hSipAdapter->listeners;  // a listener may remove itself
  T_Qor_SipRequestStateFn fnState = nullptr;
  T_Qor_UserData pStateUser = nullptr;
  for (const T_Qor_SipListenerEntry& entry : listeners) {
    if (entry.xSlots.pfnRequestOffer == nullptr || (entry.uiMask & uiBit) == 0) continue;
    entry.xSlots.pfnRequestOffer(entry.pValue, hRequest, hMessage, &fnState, &pStateUser, pbTaken);
    if (*pbTaken) break;
  }
  Qor_SipMessageDestroy(&hMessage);
  if (*pbTaken) Qor_SipRequestTake(hRequest, fnState, pStateUser);
}

// The line a request came for: the interface it arrived on, with the host
// and port of its top Route or, without one, of its top Via. A request
// whose Route or Via cannot be read is refused.
T_Qor_Status LineOf(T_Qor_HSipAdapter hSipAdapter, const x_IFX_SIP_Transaction* pTrans,
                    T_Qor_UInt8* pucLine) {
  T_Qor_HString hHost = nullptr;
  T_Qor_UInt16 usPort = 0;
  const bool bRoute = IFX_SIP_HeaderCount(pTrans->pRequest, IFX_SIP_HDR_ROUTE) > 0;
  T_Qor_Status status =
      bRoute ? Qor_SipMessageGetRouteHostPort(hSipAdapter, pTrans->pRequest, &hHost, &usPort)
             : Qor_SipMessageGetViaSentBy(hSipAdapter, pTrans->pRequest, &hHost, &usPort);
  if (Qor_IsSuccess(status))
    status = Qor_SipAdapterFindLineByInterface(hSipAdapter, pTrans->xPeer.ucInterface, usPort,
                                               hHost, pucLine);
  Qor_StringDestroy(&hHost);
  return Qor_IsSuccess(status)
             ? status
             : QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Listener, e_Qor_Status_UnknownFailure);
}

}  // namespace

// A plain SIP account by the user's setting, or a line the manager made IETF.
bool Qor_SipAdapterLineIsIetf(T_Qor_HSipAdapter hSipAdapter) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Int32 iIetf = 0;
  Qor_ServiceManagerGetHandle(&hManager);
  return hSipAdapter->settings.bIetfMode != 0 ||
         (Qor_IsSuccess(Qor_ServiceManagerGetLineIsIetf(hManager, hSipAdapter->ucLineIndex, &iIetf)) &&
          iIetf == 1);
}

namespace {

// The line itself: a dialog with one of our own identities whose route no
// proxy joined sends its requests from our own SIP port to our own SIP port.
bool SenderIsOurselves(T_Qor_ServiceManager hManager, T_Qor_UInt8 ucLine,
                       const x_IFX_SIP_Peer& xSender) {
  T_Qor_HString hLocal = nullptr;
  T_Qor_UInt16 usPort = 0;
  std::string local;
  if (Qor_IsSuccess(Qor_ServiceManagerGetLineLocalAddress(hManager, ucLine, &hLocal)))
    Qor_StringConvertStringToUtf8Text(hLocal, &local);
  Qor_StringDestroy(&hLocal);
  return Qor_IsSuccess(Qor_ServiceManagerGetLineSipPort(hManager, ucLine, &usPort)) &&
         !local.empty() && local == xSender.acAddress && usPort == xSender.usPort;
}

}  // namespace

bool Qor_SipAdapterSenderIsProxy(T_Qor_HSipAdapter hSipAdapter, const x_IFX_SIP_Peer& xSender) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_HString hProxy = nullptr;
  T_Qor_UInt16 usProxyPort = 0;
  const T_Qor_UInt8 ucLine = hSipAdapter->ucLineIndex;
  Qor_ServiceManagerGetHandle(&hManager);
  std::string proxy;
  if (Qor_IsSuccess(Qor_ServiceManagerGetLineProxyAddress(hManager, ucLine, &hProxy)))
    Qor_StringConvertStringToUtf8Text(hProxy, &proxy);
  Qor_StringDestroy(&hProxy);
  Qor_ServiceManagerGetLineProxyPort(hManager, ucLine, &usProxyPort);
  const T_Qor_SipSecurity& security = hSipAdapter->security;
  return (proxy == xSender.acAddress &&
          (usProxyPort == xSender.usPort ||
           (security.bInForce && security.usProxyClientPort == xSender.usPort))) ||
         Qor_SipAdapterIsLinePeer(hSipAdapter, ucLine, xSender) ||
         SenderIsOurselves(hManager, ucLine, xSender);
}

T_Qor_Status Qor_SipAdapterHandleRequest(T_Qor_UserData pUserValue, x_IFX_SIP_Transaction* pTrans,
                                         T_Qor_SipTransactionContext* pContext,
                                         T_Qor_Bool* pbTaken) {
  auto hSipAdapter = static_cast<T_Qor_HSipAdapter>(pUserValue);
  T_Qor_UInt8 ucLine = 0;
  T_Qor_Status status = LineOf(hSipAdapter, pTrans, &ucLine);
  if (Qor_IsFailure(status)) return status;
  const T_Qor_UInt32 uiBit = ListenBit(IFX_SIP_MsgGetMethodNumber(pTrans->pRequest));
  if (uiBit == 0) return e_Qor_Status_NotSupported;
  T_Qor_HSipRequest hRequest = nullptr;
  // Without a request object nobody can answer later: the default answer goes.
  if (Qor_IsFailure(Qor_SipRequestCreateIncoming(&hRequest, pContext, hSipAdapter)))
    return e_Qor_Status_NotSupported;
  pContext->ucLine = ucLine;
  Qor_SipRequestSetLineIndex(hRequest, ucLine);
  OfferToListeners(hSipAdapter, hRequest, pTrans, uiBit, pbTaken);
  if (!*pbTaken) Qor_SipRequestDrop(hRequest);
  return e_Qor_Status_Success;
}

int Qor_SipAdapterAnswerRequest(T_Qor_HSipAdapter hSipAdapter, x_IFX_SIP_Transaction* pTrans) {
  switch (IFX_SIP_MsgGetMethodNumber(pTrans->pRequest)) {
    case IFX_SIP_OPTIONS: return AnswerOptions(hSipAdapter, pTrans->uiTxn);
    case IFX_SIP_MESSAGE:
      return IFX_SIP_TransactionRespond(pTrans->uiTxn, 403, "Forbidden", nullptr);
    default: return IFX_SIP_TransactionRespond(pTrans->uiTxn, 501, "Not Implemented", nullptr);
  }
}

T_Qor_Status Qor_SipAdapterAddListener(T_Qor_HSipAdapter hSipAdapter,
                                       const T_Qor_SipListener* pListener, T_Qor_UserData pValue,
                                       T_Qor_UInt32 uiMethodMask, T_Qor_UInt16* pusId) {
  if (hSipAdapter == nullptr || pListener == nullptr || pusId == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Listener, e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLocks locks(hSipAdapter);
  *pusId = hSipAdapter->usNextListenerId++;
  hSipAdapter->listeners.push_back({*pusId, *pListener, pValue, uiMethodMask});
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipAdapterRemoveListener(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt16 usId) {
  if (hSipAdapter == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Listener, e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLocks locks(hSipAdapter);
  auto& listeners = hSipAdapter->listeners;
  for (auto it = listeners.begin(); it != listeners.end(); ++it)
    if (it->usId == usId) {
      listeners.erase(it);
      return e_Qor_Status_Success;
    }
  return e_Qor_Status_NotFound;
}
