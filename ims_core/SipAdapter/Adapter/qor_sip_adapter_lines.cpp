// Lines and their kit interfaces: one record per line with the addresses
// the ServiceManager knows; lines on one local address and port share an
// interface; behind a NAT an OPTIONS keeps the binding to the proxy open.
#include <algorithm>
#include <string>

#include "ifx_sip_register.h"
#include "qor_configuration.h"
#include "qor_line.h"
#include "qor_service_manager.h"
#include "qor_sip_adapter_private.h"

namespace {

constexpr T_Qor_UInt16 kFn = e_Qor_SipAdapterFn_Line;
// Marks a record that has no kit interface yet. Qor_SipAdapterAddLine tests for this value to
// decide whether it must open one, so it must not be used as a real interface number.
constexpr T_Qor_UInt8 kNoInterface = 255;
constexpr const char* kAnonymous = "sip:anonymous@anonymous";

T_Qor_Status Fail(T_Qor_Status status) { return QOR_SIPA_FAIL(kFn, status); }

// Consumes the handle: the text is copied out and the string destroyed, so the caller must not use
// the old handle afterwards. A null handle gives an empty string, which is how a line without a
// proxy address shows up in the records.
std::string Take(T_Qor_HString* phText) {
  std::string text;
  if (*phText != nullptr) Qor_StringConvertStringToUtf8Text(*phText, &text);
  Qor_StringDestroy(phText);
  return text;
}

bool BehindNat(T_Qor_UInt8 ucLine) { return Qor_SipAdapterLineNatType(ucLine) != kQorSipNatOpen; }

// Narrower than BehindNat: symmetric and unknown types count as behind a NAT too, but a line of
// either type is not added at all.
bool NatRefused(T_Qor_UInt8 ucLine) {
  const T_Qor_Int32 iNat = Qor_SipAdapterLineNatType(ucLine);
  return iNat == kQorSipNatSymmetric || iNat == kQorSipNatUnknown;
}

// Runs fn under the adapter lock.
template <typename Fn>
T_Qor_Status Locked(T_Qor_HSipAdapter hSipAdapter, Fn fn) {
  // The handle is checked before the lock is touched, so callers need no null check of their own.
  // A return inside fn leaves only fn, and the unlock below still runs. Calls may nest on one
  // thread, as Qor_SipAdapterCreateTransaction does with the same lock, so it has to be
  // re-entrant.
  if (hSipAdapter == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLock(hSipAdapter);
  T_Qor_Status status = fn(hSipAdapter->interfaces);
  Qor_SipAdapterUnlock(hSipAdapter);
  return status;
}

// The result points into a record that the list owns, so it may be used only inside the Locked
// call that looked it up. Null means the line has no record.
T_Qor_SipInterface* FirstOf(std::vector<std::unique_ptr<T_Qor_SipInterface>>& records,
                            T_Qor_UInt8 ucLine) {
  for (auto& record : records)
    if (record->ucLine == ucLine) return record.get();
  return nullptr;
}

// Must run before a record is destroyed, because the service holds the record's address as its
// user data. The strings are destroyed even when no keep-alive is running, since
// Qor_SipAdapterStartKeepAlive creates them before it registers and may fail after that.
void StopKeepAlive(T_Qor_SipInterface& record) {
  const T_Qor_SipAdapterNeighbours& neighbours = Qor_SipAdapterNeighboursOf();
  if (record.bKeepAlive && neighbours.pfnStunRemoveKeepAlive != nullptr)
    neighbours.pfnStunRemoveKeepAlive(record.ucKeepAliveId);
  record.bKeepAlive = false;
  Qor_StringDestroy(&record.keepAlive.hProxyAddress);
  Qor_StringDestroy(&record.keepAlive.hLocalAddress);
}

// The keep-alive of an interface stays while a record still uses it; the
// service's user data must then name that record.
void HandOverKeepAlive(T_Qor_SipInterface& from,
                       std::vector<std::unique_ptr<T_Qor_SipInterface>>& records) {
  if (!from.bKeepAlive) return;
  for (auto& record : records) {
    if (record->ucInterface != from.ucInterface) continue;
    StopKeepAlive(from);
    Qor_SipAdapterStartKeepAlive(record.get());
    return;
  }
}

// The proxy plays no part here: two lines with different proxies but the same local address and
// port still share one kit interface. Addresses are compared as text.
bool SameInterface(const T_Qor_SipInterface& a, const T_Qor_SipInterface& b) {
  return a.localAddress == b.localAddress && a.usSipPort == b.usSipPort;
}

// An OPTIONS to the proxy (without one, to the line's peer, the registrar
// its REGISTER found) from the line's interface and SIP port; its
// transaction carries no request, so its answer goes nowhere.
T_Qor_Status SendOptions(const T_Qor_SipInterface& record) {
  const bool bProxy = !record.proxyAddress.empty();
  const std::string& host = bProxy ? record.proxyAddress : record.peerHost;
  x_IFX_SIP_TxnId uiTxn = 0;
  // The host is tested first, so that no transaction is created which would then need a release.
  // The null takes the place where Qor_SipAdapterCreateTransaction passes its context;
  // ListedContext then finds nothing, and the adapter's callbacks leave this transaction alone.
  if (host.empty() || IFX_SIP_TransactionCreate(record.ucInstance, nullptr, &uiTxn) != 0)
    return e_Qor_Status_UnknownFailure;
  // The first step that fails skips the rest, but the release below runs in either case.
  const bool ok =
      IFX_SIP_TransactionBind(uiTxn, record.ucInterface, 0) == 0 &&
      IFX_SIP_TransactionSetNextHop(uiTxn, host.c_str(), record.usSipPort,
                                    bProxy ? record.usProxyPort : record.usPeerPort,
                                    IFX_SIP_UDP) == 0 &&
      IFX_SIP_TransactionSendRequest(uiTxn, "OPTIONS", kAnonymous, kAnonymous, 0, nullptr) == 0;
  // The kit finishes the transaction by itself.
  IFX_SIP_TransactionRelease(uiTxn);
  return ok ? e_Qor_Status_Success : e_Qor_Status_UnknownFailure;
}

// Once a registration is accepted its own flow is kept open (a double CRLF
// on its TCP connection or towards its registrar); before that the proxy
// gets an OPTIONS.
T_Qor_Status KeepOpen(const T_Qor_SipInterface& record) {
  if (IFX_SIP_RegClientKeepAlive(record.ucInstance, record.ucInterface) > 0)
    return e_Qor_Status_Success;
  return SendOptions(record);
}

// The configured period in seconds (1 to 60); 0 leaves the service's own,
// which stays below the 30 s after which NATs commonly drop a UDP binding.
T_Qor_UInt32 KeepAlivePeriodMs() {
  T_Qor_Int32 iSeconds = 0;
  // A failed read, zero and negative values all end as 0, the service's own period. A setting of
  // 20 gives 20000 ms.
  if (Qor_IsFailure(Qor_SipAdapterReadInteger(e_Qor_Configuration_NatKeepAliveTmr, &iSeconds)) ||
      iSeconds <= 0)
    return 0;
  return static_cast<T_Qor_UInt32>(iSeconds) * 1000;
}

}  // namespace

// Only collects what the ServiceManager knows; no kit interface is opened and nothing is listed,
// which is left to the caller. The local address and SIP port are required, and without them
// *pRecord stays untouched. A missing proxy or mapped address is tolerated and leaves its field as
// it was.
T_Qor_Status Qor_SipAdapterMakeInterface(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLine,
                                         bool bProxyPeer,
                                         std::unique_ptr<T_Qor_SipInterface>* pRecord) {
  T_Qor_ServiceManager hManager = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  auto record = std::make_unique<T_Qor_SipInterface>();
  record->ucLine = ucLine;
  record->ucInstance = hSipAdapter->ucStackInstance;
  record->ucInterface = kNoInterface;
  record->hAdapter = hSipAdapter;
  T_Qor_HString hText = nullptr;
  if (Qor_IsSuccess(Qor_ServiceManagerGetLineProxyAddress(hManager, ucLine, &hText)))
    record->proxyAddress = Take(&hText);
  Qor_ServiceManagerGetLineProxyPort(hManager, ucLine, &record->usProxyPort);
  T_Qor_Status status = Qor_ServiceManagerGetLineLocalAddress(hManager, ucLine, &hText);
  if (Qor_IsSuccess(status)) record->localAddress = Take(&hText);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetLineSipPort(hManager, ucLine, &record->usSipPort);
  if (Qor_IsFailure(status)) return status;
  // The first peer, with which Qor_SipAdapterFindLineByInterface and Qor_SipAdapterIsLinePeer
  // compare. The port is the proxy's in both cases; Qor_SipAdapterSetLinePeer later replaces host
  // and port together.
  record->peerHost = bProxyPeer ? record->proxyAddress : record->localAddress;
  record->usPeerPort = record->usProxyPort;
  if (BehindNat(ucLine)) {
    if (Qor_IsSuccess(Qor_ServiceManagerGetLineMappedAddress(hManager, ucLine, &hText)))
      record->mappedAddress = Take(&hText);
    Qor_ServiceManagerGetLineMappedPort(hManager, ucLine, &record->usMappedPort);
  }
  *pRecord = std::move(record);
  return e_Qor_Status_Success;
}

// Success does not mean that a keep-alive runs: a line on an open network, or a missing STUN
// service, also returns it. Only bKeepAlive tells.
T_Qor_Status Qor_SipAdapterStartKeepAlive(T_Qor_SipInterface* pRecord) {
  const T_Qor_SipAdapterNeighbours& neighbours = Qor_SipAdapterNeighboursOf();
  if (!BehindNat(pRecord->ucLine) || neighbours.pfnStunAddKeepAlive == nullptr)
    return e_Qor_Status_Success;
  T_Qor_SipKeepAlive& keepAlive = pRecord->keepAlive;
  keepAlive.usProxyPort = pRecord->usProxyPort;
  keepAlive.usSipPort = pRecord->usSipPort;
  keepAlive.uiPeriodMs = KeepAlivePeriodMs();
  T_Qor_Status status =
      Qor_StringCreateFromUtf8(pRecord->proxyAddress.c_str(), &keepAlive.hProxyAddress);
  if (Qor_IsSuccess(status))
    status = Qor_StringCreateFromUtf8(pRecord->localAddress.c_str(), &keepAlive.hLocalAddress);
  // The service gets the record's own address, so the record must stay where it is until
  // StopKeepAlive. Holding records by unique_ptr ensures this even when the vector grows and moves
  // its elements.
  if (Qor_IsSuccess(status))
    status = neighbours.pfnStunAddKeepAlive(&keepAlive, pRecord, Qor_SipAdapterSendKeepAlive,
                                            &pRecord->ucKeepAliveId);
  pRecord->bKeepAlive = Qor_IsSuccess(status);
  return status;
}

void Qor_SipAdapterClearInterfaces(T_Qor_HSipAdapter hSipAdapter) {
  // Each keep-alive ends before its record is freed, as the service still names that record.
  // Unlike Qor_SipAdapterRemoveLine, this leaves the kit's interfaces in place, and it takes no
  // lock itself.
  for (auto& record : hSipAdapter->interfaces) StopKeepAlive(*record);
  hSipAdapter->interfaces.clear();
}

T_Qor_Status Qor_SipAdapterAddLine(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex) {
  return Locked(hSipAdapter, [&](auto& records) {
    if (NatRefused(ucLineIndex)) return Fail(e_Qor_Status_NotSupported);
    std::unique_ptr<T_Qor_SipInterface> record;
    T_Qor_Status status = Qor_SipAdapterMakeInterface(hSipAdapter, ucLineIndex, false, &record);
    if (Qor_IsFailure(status)) return Fail(status);
    for (auto& other : records) {
      if (!SameInterface(*other, *record)) continue;
      if (other->proxyAddress == record->proxyAddress && other->usProxyPort == record->usProxyPort)
        return Fail(e_Qor_Status_DuplicatedEntry);
      record->ucInterface = other->ucInterface;  // shares the interface and its keep-alive
      break;
    }
    // Still unset means that no listed record has the same local address and port, so this line
    // opens the interface and becomes the one that keeps it alive.
    if (record->ucInterface == kNoInterface) {
      if (IFX_SIP_InterfaceAdd(record->ucInstance, record->localAddress.c_str(), record->usSipPort,
                               &record->ucInterface) != 0)
        return Fail(e_Qor_Status_UnknownFailure);
      // The result is dropped: a line is added even if its keep-alive fails to start. Should the
      // service's thread call back at once, Qor_SipAdapterSendKeepAlive waits for the adapter
      // lock, and by then the record is in the list. Moving the unique_ptr does not change the
      // record's address.
      Qor_SipAdapterStartKeepAlive(record.get());
    }
    records.push_back(std::move(record));
    // The cast gives every return of the lambda the same type as Fail; without it the return type
    // could not be deduced.
    return static_cast<T_Qor_Status>(e_Qor_Status_Success);
  });
}

T_Qor_Status Qor_SipAdapterRemoveLine(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex) {
  return Locked(hSipAdapter, [&](auto& records) {
    auto it = std::find_if(records.begin(), records.end(),
                           [&](const auto& r) { return r->ucLine == ucLineIndex; });
    if (it == records.end()) return Fail(e_Qor_Status_UnknownFailure);
    // Taken out of the list but kept alive to the end of the call, so that the sharing test and
    // the handover see only the other records while this one can still be stopped.
    std::unique_ptr<T_Qor_SipInterface> record = std::move(*it);
    records.erase(it);
    if (record->ucInterface == kNoInterface) return Fail(e_Qor_Status_UnknownFailure);
    const bool bShared = std::any_of(records.begin(), records.end(), [&](const auto& r) {
      return r->ucInterface == record->ucInterface;
    });
    // The kit interface must outlive this line while another line sends through it, so only the
    // keep-alive changes hands.
    if (bShared) {
      HandOverKeepAlive(*record, records);
      return static_cast<T_Qor_Status>(e_Qor_Status_Success);
    }
    // The keep-alive sends through the interface and therefore has to end before the interface
    // goes.
    StopKeepAlive(*record);
    IFX_SIP_InterfaceRemove(record->ucInstance, record->ucInterface);
    return static_cast<T_Qor_Status>(e_Qor_Status_Success);
  });
}

T_Qor_Status Qor_SipAdapterGetLineStackInstance(T_Qor_HSipAdapter hSipAdapter,
                                                T_Qor_UInt8 ucLineIndex, T_Qor_UInt8* pucInterface,
                                                T_Qor_UInt8* pucInstance) {
  // An unknown line and a null output pointer give the same failure, and neither output is written
  // then.
  return Locked(hSipAdapter, [&](auto& records) {
    T_Qor_SipInterface* pRecord = FirstOf(records, ucLineIndex);
    if (pRecord == nullptr || pucInterface == nullptr || pucInstance == nullptr)
      return Fail(e_Qor_Status_UnknownFailure);
    *pucInterface = pRecord->ucInterface;
    *pucInstance = pRecord->ucInstance;
    return static_cast<T_Qor_Status>(e_Qor_Status_Success);
  });
}

T_Qor_Status Qor_SipAdapterFindLineByInterface(T_Qor_HSipAdapter hSipAdapter,
                                               T_Qor_UInt8 ucInterface, T_Qor_UInt16 usPort,
                                               T_Qor_HString hHost, T_Qor_UInt8* pucLineIndex) {
  if (pucLineIndex == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  std::string host;
  if (hHost != nullptr) Qor_StringConvertStringToUtf8Text(hHost, &host);
  return Locked(hSipAdapter, [&](auto& records) {
    *pucLineIndex = 0;
    const T_Qor_SipInterface* pFirstOnInterface = nullptr;
    for (auto& record : records) {
      if (record->ucInterface != ucInterface) continue;
      if (record->usPeerPort == usPort && record->peerHost == host) {
        *pucLineIndex = record->ucLine;
        return static_cast<T_Qor_Status>(e_Qor_Status_Success);
      }
      if (pFirstOnInterface == nullptr) pFirstOnInterface = record.get();
    }
    // Reached only without an exact match; the port that matched no peer is traced before the
    // fallback is chosen.
    Qor_TraceMessageValue(e_Qor_Level_Info, kQorSipAdapterModule, __LINE__, kFn, 0, usPort);
    if (pFirstOnInterface != nullptr) *pucLineIndex = pFirstOnInterface->ucLine;
    return static_cast<T_Qor_Status>(e_Qor_Status_Success);
  });
}

// More than a getter: it rewrites the Contact host and port in the adapter's shared settings and
// has the Contact text built again. AnswerOptions reads the same settings, so it sends the Contact
// of whichever line was asked for last.
T_Qor_Status Qor_SipAdapterGetContactAddress(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex,
                                             T_Qor_HString* phContact) {
  if (phContact == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  return Locked(hSipAdapter, [&](auto& records) {
    T_Qor_SipInterface* pRecord = FirstOf(records, ucLineIndex);
    if (pRecord == nullptr) return static_cast<T_Qor_Status>(e_Qor_Status_NotFound);
    const bool bNat = BehindNat(ucLineIndex);
    T_Qor_SipAdapterSettings& s = hSipAdapter->settings;
    const std::string host = bNat ? pRecord->mappedAddress : pRecord->localAddress;
    const T_Qor_SipSecurity& security = hSipAdapter->security;
    const bool bProtected = security.bInForce && ucLineIndex == hSipAdapter->ucLineIndex;
    // The NAT's mapped port wins over the protected port, and that wins over the plain one. With
    // mapped port 40000, protected server port 6000 and SIP port 5060, a line behind a NAT gets
    // 40000; otherwise the adapter's own line gets 6000 while security is in force, and any other
    // case gets 5060.
    const std::string port = std::to_string(bNat         ? pRecord->usMappedPort
                                            : bProtected ? security.usServerPort
                                                         : pRecord->usSipPort);
    // The old strings go first, as the handles are about to be overwritten.
    Qor_StringDestroy(&s.hContactHost);
    Qor_StringDestroy(&s.hContactPort);
    T_Qor_Status status = Qor_StringCreateFromUtf8(host.c_str(), &s.hContactHost);
    if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(port.c_str(), &s.hContactPort);
    if (Qor_IsSuccess(status)) status = Qor_SipAdapterBuildContactText(hSipAdapter);
    if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(s.hContact, phContact);
    return Qor_IsSuccess(status) ? status : Fail(status);
  });
}

T_Qor_Status Qor_SipAdapterSetLinePeer(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex,
                                       const char* pcHost, T_Qor_UInt16 usPort) {
  // An empty host is refused, so a known peer cannot be erased through this call.
  if (pcHost == nullptr || *pcHost == '\0') return Fail(e_Qor_Status_IllegalArgument);
  return Locked(hSipAdapter, [&](auto& records) {
    T_Qor_Status status = e_Qor_Status_NotFound;
    // No early exit, because the list may hold more than one record for a line and their peers
    // must agree.
    for (auto& record : records)
      if (record->ucLine == ucLineIndex) {
        record->peerHost = pcHost;
        record->usPeerPort = usPort;
        status = e_Qor_Status_Success;
      }
    return status;
  });
}

T_Qor_Status Qor_SipAdapterGetLinePeer(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex,
                                       T_Qor_HString* phHost) {
  if (phHost == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  return Locked(hSipAdapter, [&](auto& records) {
    const T_Qor_SipInterface* pRecord = FirstOf(records, ucLineIndex);
    if (pRecord == nullptr) return static_cast<T_Qor_Status>(e_Qor_Status_NotFound);
    // The caller receives a new string of its own and has to destroy it. The peer's port is not
    // handed out.
    const T_Qor_Status status = Qor_StringCreateFromUtf8(pRecord->peerHost.c_str(), phHost);
    return Qor_IsSuccess(status) ? status : Fail(status);
  });
}

bool Qor_SipAdapterIsLinePeer(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex,
                              const x_IFX_SIP_Peer& xSender) {
  bool bPeer = false;
  // The status is dropped on purpose: with a null adapter or an unknown line bPeer simply stays
  // false. Address and port must both match, the address as exact text.
  Locked(hSipAdapter, [&](auto& records) {
    const T_Qor_SipInterface* pRecord = FirstOf(records, ucLineIndex);
    bPeer = pRecord != nullptr && pRecord->peerHost == xSender.acAddress &&
            pRecord->usPeerPort == xSender.usPort;
    return static_cast<T_Qor_Status>(e_Qor_Status_Success);
  });
  return bPeer;
}

T_Qor_Status Qor_SipAdapterSetServiceRoute(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex,
                                           T_Qor_HString hRoute) {
  if (hRoute == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  std::string route;
  Qor_StringConvertStringToUtf8Text(hRoute, &route);
  // An unknown line is not an error here; the route is then stored nowhere. An empty route clears
  // the stored one, and Qor_SipAdapterGetServiceRoute then reports none.
  return Locked(hSipAdapter, [&](auto& records) {
    for (auto& record : records)
      if (record->ucLine == ucLineIndex) record->serviceRoute = route;
    return static_cast<T_Qor_Status>(e_Qor_Status_Success);
  });
}

T_Qor_Status Qor_SipAdapterGetServiceRoute(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex,
                                           T_Qor_HString* phRoute) {
  if (phRoute == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  *phRoute = nullptr;
  // No route and no such line both return success with a null string, so callers must test the
  // string and not just the status.
  return Locked(hSipAdapter, [&](auto& records) {
    T_Qor_SipInterface* pRecord = FirstOf(records, ucLineIndex);
    if (pRecord == nullptr || pRecord->serviceRoute.empty())
      return static_cast<T_Qor_Status>(e_Qor_Status_Success);
    return Qor_StringCreateFromUtf8(pRecord->serviceRoute.c_str(), phRoute);
  });
}

// On the NAT service's thread, under the ServiceManager mutex.
void Qor_SipAdapterSendKeepAlive(T_Qor_UInt8, void*, T_Qor_UserData pInterface) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ComponentHandle hAdapter = nullptr;
  T_Qor_Mutex hMutex = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  if (hManager == nullptr || Qor_IsFailure(Qor_ServiceManagerGetMutex(hManager, &hMutex))) return;
  // The manager's mutex comes before the adapter lock, the same order as in Qor_SipAdapterLocks.
  // Taking them the other way round here could deadlock with a thread inside a kit callback.
  Qor_MutexGuard guard(hMutex);
  Qor_ServiceManagerGetSipAdapter(hManager, &hAdapter);
  auto hSipAdapter = static_cast<T_Qor_HSipAdapter>(hAdapter);
  T_Qor_Status status = Locked(hSipAdapter, [&](auto& records) {
    // The user data is only compared, not dereferenced, until it is found in the list, since the
    // line may have been removed before this call got the locks.
    for (auto& record : records)
      if (record.get() == pInterface) return KeepOpen(*record);
    return static_cast<T_Qor_Status>(e_Qor_Status_NotFound);
  });
  if (Qor_IsFailure(status)) Fail(status);
}

std::string Qor_SipAdapterLineNextHop(T_Qor_UInt8 ucLine) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_HString hProxy = nullptr;
  T_Qor_UInt16 usPort = 0;
  Qor_ServiceManagerGetHandle(&hManager);
  Qor_ServiceManagerGetLineProxyAddress(hManager, ucLine, &hProxy);
  Qor_ServiceManagerGetLineProxyPort(hManager, ucLine, &usPort);
  // Has the same host:port form as the nextHop that Qor_SipAdapterRouteTransaction stores, for
  // example a host followed by :5060, and likewise uses the plain proxy port even when security is
  // in force. Without a proxy address the text starts with the colon.
  return Take(&hProxy) + ":" + std::to_string(usPort);
}
