// The NAT traversal service: its life, its thread and its discoveries.
// Result callbacks run with no service lock held, since their owners take
// the ServiceManager's mutex, which other threads hold while they call here.
#include "qor_nat_traversal.h"

#include <cstring>
#include <new>
#include <utility>

#include "qor_nat_traversal_private.h"
#include "qor_print.h"
#include "qor_trace.h"

// Runs STUN discoveries, either at once on the caller's thread or one after another on a service
// thread, and turns each verdict and mapped endpoint into a T_Qor_StunResult. Both ways first
// build a T_Qor_StunRequest on the caller's thread, name lookup included, and then share the same
// discovery step. Queued requests travel through the record's deque, with a semaphore to wake the
// thread. Start sets this pointer only when the record is complete; stop clears it first, then
// ends the thread, answers what is still queued and frees the record. While it is null,
// discoveries are refused with e_Qor_Status_InvalidHandle.
T_Qor_StunService* g_pStunService = nullptr;

namespace {

Qor_StaticMutex g_lock;
constexpr T_Qor_UInt32 kNoMappedAddress = 0;

// The discovery verdicts in the order of e_Qor_StunNatResult, as NAT types.
const T_Qor_UInt32 kNatTypeOfVerdict[] = {
    e_Qor_NatTypeUnknown,           e_Qor_NatTypeOpen,
    e_Qor_NatTypeConeNat,           e_Qor_NatTypeRestrictedNat,
    e_Qor_NatTypePortRestrictedNat, e_Qor_NatTypeSymNat,
    e_Qor_NatTypeSymFirewall,       e_Qor_NatTypeBlocked,
};

std::string TextOf(T_Qor_HString hText) {
  T_Qor_UInt32 size = 0;
  if (hText == nullptr || Qor_StringGetAsciiSize(hText, &size) != e_Qor_Status_Success ||
      size == 0) {
    return std::string();
  }
  std::string text(size, '\0');
  Qor_StringConvertStringToAsciiQuiet(hText, &text[0]);
  // Cuts the text at its first NUL, so that a terminator or unused bytes counted in size do not
  // stay in the string and make an empty text look filled.
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The first address a server name resolves to, or false.
bool ResolveOne(T_Qor_HString hName, T_Qor_UInt16 port, T_Qor_StunEndpoint* pServer) {
  if (hName == nullptr || TextOf(hName).empty()) return false;
  T_Qor_HString hText = nullptr;
  if (Qor_StringCreateNullString(&hText) != e_Qor_Status_Success) return false;
  const bool resolved =
      Qor_SocketFormatAddress(hName, e_Qor_SocketFamily_Ipv4, hText) == e_Qor_Status_Success;
  const std::string text = resolved ? TextOf(hText) : std::string();
  Qor_StringDestroy(&hText);
  // All ones stands for failure here, for a lookup without text as well as for the parse, so the
  // broadcast address is refused too.
  const T_Qor_UInt32 address =
      text.empty() ? 0xFFFFFFFFu : Qor_SocketParseIpv4Address(text.c_str());
  if (address == 0xFFFFFFFFu) return false;
  // Endpoints hold their address in host byte order; RunDiscovery turns it back to network order
  // before it makes the text.
  pServer->uiAddress = Qor_SocketNtohl(address);
  pServer->usPort = port != 0 ? port : kQorStunDefaultPort;
  return true;
}

// The alternate server serves only when the first name resolves to nothing.
bool ResolveServer(const T_Qor_StunServers& servers, T_Qor_StunEndpoint* pServer) {
  return ResolveOne(servers.hServer, servers.usServerPort, pServer) ||
         ResolveOne(servers.hAltServer, servers.usAltServerPort, pServer);
}

// The answer may be out of date once the lock is released, so it serves only to refuse early;
// Qor_StunDiscoverAsync looks at the pointer again before it queues.
bool Running() {
  Qor_MutexGuard guard(Qor_StunLock());
  return g_pStunService != nullptr;
}

// Name lookup runs here without the lock, so a slow one does not hold up other callers. A null
// hServer is refused even when an alternate is given, while an empty one falls through to the
// alternate. pUserData and fnResult are left for the queuing caller to fill.
T_Qor_Status BuildRequest(const T_Qor_StunServers* pServers, T_Qor_UInt32 eMode,
                          T_Qor_HString hLocalAddress, T_Qor_UInt16 usLocalPort,
                          T_Qor_StunRequest* pRequest) {
  if (!Running() || pServers == nullptr || pServers->hServer == nullptr ||
      hLocalAddress == nullptr) {
    return e_Qor_Status_InvalidHandle;
  }
  if (!ResolveServer(*pServers, &pRequest->server)) {
    Qor_DebugPrint(2, e_Qor_Module_Stun, __LINE__, 0, "STUN server does not resolve");
    return e_Qor_Status_UnknownFailure;
  }
  pRequest->eMode = eMode;
  pRequest->localAddress = TextOf(hLocalAddress);
  pRequest->usLocalPort = usLocalPort;
  return e_Qor_Status_Success;
}

T_Qor_HString NewText(const char* pText) {
  T_Qor_HString hText = nullptr;
  Qor_StringCreateFromAscii(pText, &hText);
  return hText;
}

// Runs one discovery into the caller's zeroed result and answers its status.
T_Qor_Status RunDiscovery(T_Qor_SocketComponent hSockets, const T_Qor_StunRequest& request,
                          const std::atomic<bool>* pCancel, T_Qor_StunResult* pResult) {
  const bool mappedOnly = request.eMode == kQorStunModeMappedAddress;
  const T_Qor_StunDiscoveryOptions options = {mappedOnly, 0, 1};
  // The discovery gets a copy of the port by pointer; the result below reports the port that was
  // asked for, whatever ends up in the copy.
  T_Qor_UInt16 localPort = request.usLocalPort;
  T_Qor_StunEndpoint mapped = {};
  const T_Qor_UInt32 verdict =
      Qor_StunDiscoverOnSocket(hSockets, request.server, request.localAddress.c_str(), &localPort,
                               options, pCancel, &mapped);
  pResult->eMode = request.eMode;
  // The two numberings differ: a blocked verdict, index 7, becomes NAT type 5, and unknown, index
  // 0, becomes 7. A verdict beyond the table is read as unknown.
  pResult->eNatType = kNatTypeOfVerdict[verdict <= e_Qor_StunTypeBlocked ? verdict : 0];
  pResult->hLocalAddress = NewText(request.localAddress.c_str());
  pResult->usLocalPort = request.usLocalPort;
  if (mapped.uiAddress != kNoMappedAddress || mapped.usPort != 0) {
    char text[kQorSocketIpv4TextSize];
    Qor_SocketIpv4ToText(Qor_SocketHtonl(mapped.uiAddress), text, sizeof text);
    pResult->hMappedAddress = NewText(text);
    pResult->usMappedPort = mapped.usPort;
    return e_Qor_Status_Success;
  }
  // In full mode a verdict such as blocked is an answer in itself, so the status is success with
  // hMappedAddress still null.
  return mappedOnly ? e_Qor_Status_UnknownFailure : e_Qor_Status_Success;
}

bool TakeRequest(T_Qor_StunService* pService, T_Qor_StunRequest* pRequest) {
  Qor_MutexGuard guard(Qor_StunLock());
  if (pService->requests.empty()) return false;
  *pRequest = std::move(pService->requests.front());
  pService->requests.pop_front();
  return true;
}

// The requester appends under the lock and then releases the semaphore,
// whose count stays until the thread waits: a request queued between the
// thread's look at the queue and its wait is never missed.
T_Qor_UInt32 ServiceThread(void* pParameter) {
  T_Qor_StunService* pService = static_cast<T_Qor_StunService*>(pParameter);
  while (!pService->stopping.load()) {
    T_Qor_StunRequest request;
    // Several releases can merge into one count, so the thread empties the queue before it waits;
    // a wake-up with nothing queued just leads back to the wait.
    if (!TakeRequest(pService, &request)) {
      Qor_SemaphoreWait(&pService->hWakeSemaphore, kQorWaitForever);
      continue;
    }
    T_Qor_StunResult result = {};
    T_Qor_Status status = RunDiscovery(pService->hSockets, request, &pService->stopping, &result);
    // A cancelled discovery in full mode still returns success, so the flag is read again here and
    // the owner gets a failure without a result.
    const bool stopped = pService->stopping.load();
    request.fnResult(stopped ? T_Qor_Status{e_Qor_Status_UnknownFailure} : status,
                     request.pUserData, stopped ? nullptr : &result);
    Qor_StunResultClear(&result);
  }
  return 0;
}

// The thread gets the record as its parameter, since g_pStunService is not yet set when it starts.
T_Qor_Status StartThread(T_Qor_StunService* pService) {
  T_Qor_ThreadTemplate thread = {};
  thread.parameter = pService;
  thread.routine = ServiceThread;  // default stack: the full size, not the old 8 KiB
  T_Qor_Status status = Qor_ThreadCreateNamed("NatTraversal", thread, &pService->hThread);
  if (status == e_Qor_Status_Success) status = Qor_ThreadStart(&pService->hThread);
  return status;
}

// Start also calls this for a record that is only partly built, so some handles may still be null.
// The thread must have ended before, because it uses the record without going through
// g_pStunService.
void FreeService(T_Qor_StunService* pService) {
  Qor_TimerDestroy(&pService->hKeepAliveTimer);
  Qor_StunFreeKeepAlives(pService);
  Qor_SemaphoreDestroy(&pService->hWakeSemaphore);
  delete pService;
}

}  // namespace

T_Qor_Mutex Qor_StunLock() { return g_lock.Get(); }

T_Qor_Status Qor_StunStart(void) {
  Qor_MutexGuard guard(Qor_StunLock());
  if (guard.Status() != e_Qor_Status_Success) return guard.Status();
  if (g_pStunService != nullptr) return e_Qor_Status_UnknownFailure;
  T_Qor_StunService* pService = new (std::nothrow) T_Qor_StunService();
  if (pService == nullptr) return e_Qor_Status_InsufficientMemory;
  T_Qor_Status status = Qor_SocketsGetInstance(&pService->hSockets);
  if (status == e_Qor_Status_Success) status = Qor_TimerCreate(&pService->hKeepAliveTimer);
  if (status == e_Qor_Status_Success) {
    status = Qor_SemaphoreCreate(1, 0, nullptr, &pService->hWakeSemaphore);
  }
  // The thread starts last, when the semaphore and sockets it uses exist. Its first look at the
  // queue waits for the lock, which is held here until the pointer is set.
  if (status == e_Qor_Status_Success) status = StartThread(pService);
  if (status != e_Qor_Status_Success) {
    // The thread goes before the record it was given as its parameter.
    Qor_ThreadDestroy(&pService->hThread, 0);
    FreeService(pService);
    return status;
  }
  g_pStunService = pService;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StunStop(void) {
  T_Qor_StunService* pService = nullptr;
  {
    Qor_MutexGuard guard(Qor_StunLock());
    pService = g_pStunService;
    g_pStunService = nullptr;  // no caller reaches the record from here on
  }
  if (pService == nullptr) return e_Qor_Status_InvalidHandle;
  // The flag must be set before the release: woken the other way round, the thread could still
  // read false, find no request and wait again with nobody left to wake it.
  pService->stopping.store(true);
  Qor_SemaphoreRelease(&pService->hWakeSemaphore);
  if (Qor_ThreadDestroy(&pService->hThread, 0) == e_Qor_Status_Timeout) {
    // The thread still runs an owner's callback: its record must outlive it.
    Qor_DebugPrint(2, e_Qor_Module_Stun, __LINE__, 0, "STUN thread did not stop in time");
    return e_Qor_Status_Timeout;
  }
  // The thread has ended and no caller can reach the queue any more, so it is read without the
  // lock. These callbacks run on the thread that called stop.
  for (T_Qor_StunRequest& request : pService->requests) {
    request.fnResult(e_Qor_Status_UnknownFailure, request.pUserData, nullptr);
  }
  FreeService(pService);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StunDiscover(const T_Qor_StunServers* pServers, T_Qor_UInt32 eMode,
                              T_Qor_HString hLocalAddress, T_Qor_UInt16 usLocalPort,
                              T_Qor_StunResult* pResult) {
  if (pResult == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_SocketComponent hSockets = nullptr;
  {
    // Only the socket component is taken from the record, so the long discovery below neither
    // holds the lock nor touches the record after a stop.
    Qor_MutexGuard guard(Qor_StunLock());
    if (g_pStunService == nullptr) return e_Qor_Status_InvalidHandle;
    hSockets = g_pStunService->hSockets;
  }
  T_Qor_StunRequest request = {};
  T_Qor_Status status = BuildRequest(pServers, eMode, hLocalAddress, usLocalPort, &request);
  if (status != e_Qor_Status_Success) return status;
  *pResult = {};
  // No cancel flag is passed, so Qor_StunStop does not cut this run short. Even with a failure
  // status the result holds the local address text, so it must be cleared then too.
  return RunDiscovery(hSockets, request, nullptr, pResult);
}

T_Qor_Status Qor_StunDiscoverAsync(const T_Qor_StunServers* pServers, T_Qor_UInt32 eMode,
                                   T_Qor_HString hLocalAddress, T_Qor_UInt16 usLocalPort,
                                   T_Qor_UserData pUserData, T_Qor_StunResultCallback fnResult) {
  if (fnResult == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_StunRequest request = {};
  T_Qor_Status status = BuildRequest(pServers, eMode, hLocalAddress, usLocalPort, &request);
  if (status != e_Qor_Status_Success) return status;
  request.pUserData = pUserData;
  request.fnResult = fnResult;
  Qor_MutexGuard guard(Qor_StunLock());
  // The service may have stopped while the name was being resolved. When this function returns an
  // error, fnResult is not called for the request.
  if (g_pStunService == nullptr) return e_Qor_Status_InvalidHandle;
  g_pStunService->requests.push_back(std::move(request));
  Qor_SemaphoreRelease(&g_pStunService->hWakeSemaphore);  // 11 at the maximum: already awake
  return e_Qor_Status_Success;
}

void Qor_StunResultClear(T_Qor_StunResult* pResult) {
  if (pResult == nullptr) return;
  Qor_StringDestroy(&pResult->hLocalAddress);
  Qor_StringDestroy(&pResult->hMappedAddress);
}
