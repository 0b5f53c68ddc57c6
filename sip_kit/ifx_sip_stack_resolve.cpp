// Host names resolved off the SIP thread: each lookup runs on a thread of
// its own (a DNS query through the core's client, the system's resolver as
// the fallback) and posts its result to the loopback socket; the caller's
// callback then runs on the SIP thread. The posted record names its lookup
// slot with a generation count, so a result for a cancelled slot is dropped.
// Locating the next hop of a transaction works the same way: the thread
// orders the server's addresses through DNS, leaves them in the slot under
// the kit mutex, and the SIP thread hands them to the transaction layer.
#include <cstring>

#include "ifx_sip_stack_private.h"
#include "qor_dns.h"
#include "qor_memory.h"

namespace {

constexpr uint32_t kLookups = 16;
constexpr uint32_t kAnswerSize = 1000;
constexpr uint32_t kIndexBits = 8;
constexpr int kLocated = 8;  // addresses kept of one server

struct Lookup {
  uint8_t bInUse;
  uint32_t uiGeneration;
  pfn_IFX_SIP_Resolved pfnResolved;  // a host lookup's callback, or null when locating
  void* pData;
  uintptr_t uiCookie;  // the transaction layer's, when locating
  int iLocated;
  x_IFX_SIP_Peer axLocated[kLocated];
};

// What a lookup thread posts: the slot reference and the outcome.
struct Result {
  uint32_t uiRef;
  uint8_t bResolved;
  char acAddress[kIfxSipHostTextSize];
};
static_assert(sizeof(Result) <= kIfxSipLoopMaxPayload, "a result travels in one loopback datagram");

// What a lookup thread works on, owned by the thread.
struct Work {
  uint32_t uiRef;
  uint8_t bIpv6;
  char acLocal[kIfxSipAddressSize];
  char acHost[kIfxSipDnsNameSize];
  x_IFX_SIP_Peer xTarget;  // when locating
};

Lookup g_lookups[kLookups];  // touched only under the kit mutex

// The first address record of the answer as text.
bool AddressFromDns(const Work& work, char* pcAddress) {
  T_Qor_UInt8 answer[kAnswerSize];
  uint16_t usType = work.bIpv6 ? e_Qor_DnsType_Aaaa : e_Qor_DnsType_A;
  int iLength =
      IFX_SIP_Res_Query(work.acLocal, work.acHost, kQorDnsClassIn, usType, answer, sizeof answer);
  if (iLength <= 0) return false;
  T_Qor_DnsRecord records[4];
  T_Qor_UInt32 uiCount = 0;
  Qor_DnsDecodeAnswer(answer, static_cast<T_Qor_UInt32>(iLength), records, 4, &uiCount);
  for (T_Qor_UInt32 i = 0; i < uiCount && i < 4; ++i) {
    if (records[i].m_uiType != usType) continue;
    T_Qor_HString hText = nullptr;
    T_Qor_UInt32 uiSize = 0;
    bool ok = Qor_IsSuccess(Qor_StringCreateNullString(&hText)) &&
              Qor_IsSuccess(
                  Qor_SocketAddressToText(work.bIpv6 ? 2 : 1, records[i].m_address, 0, hText)) &&
              Qor_IsSuccess(Qor_StringGetAsciiSize(hText, &uiSize)) &&
              uiSize <= kIfxSipHostTextSize &&
              Qor_IsSuccess(Qor_StringConvertStringToAsciiQuiet(hText, pcAddress));
    Qor_StringDestroy(&hText);
    if (ok) return true;
  }
  return false;
}

void Post(const Result& result) {
  if (IFX_SIP_SendToInternalSocket(e_IFX_SIP_LoopDns, &result, sizeof result) != 0)
    IFX_SIP_LOG(1, "posting a lookup result failed");
}

void RunLookup(void* pParameter) {
  auto* pWork = static_cast<Work*>(pParameter);
  Result result{};
  result.uiRef = pWork->uiRef;
  IFX_SIP_HostLookup host{};
  host.bIpv6 = pWork->bIpv6;
  if (AddressFromDns(*pWork, result.acAddress)) {
    result.bResolved = 1;
  } else if (IFX_SIP_GetHostByName(&host, pWork->acHost) == 0) {
    result.bResolved = 1;
    std::memcpy(result.acAddress, host.address, sizeof result.acAddress);
  }
  IFX_SIP_Free(pWork);
  Post(result);
}

uint32_t RefOf(uint32_t uiIndex) {
  return (g_lookups[uiIndex].uiGeneration << kIndexBits) | uiIndex;
}

int QueryThroughInterface(void* pCtx, const char* pName, int iType, uint8_t* pAnswer,
                          uint16_t usSize) {
  return IFX_SIP_Res_Query(static_cast<const Work*>(pCtx)->acLocal, pName, kQorDnsClassIn,
                           static_cast<T_Qor_UInt16>(iType), pAnswer, usSize);
}

// The slot of a live reference, or null once it was cancelled or reused.
Lookup* SlotOf(uint32_t uiRef) {
  uint32_t uiIndex = uiRef & ((1u << kIndexBits) - 1);
  return uiIndex < kLookups && g_lookups[uiIndex].bInUse && RefOf(uiIndex) == uiRef
             ? &g_lookups[uiIndex]
             : nullptr;
}

void RunLocate(void* pParameter) {
  auto* pWork = static_cast<Work*>(pParameter);
  x_IFX_SIP_Peer axFound[kLocated] = {};
  int iFound = IFX_SIP_Locate(QueryThroughInterface, pWork, &pWork->xTarget, axFound, kLocated);
  Result result{};
  result.uiRef = pWork->uiRef;
  result.bResolved = iFound > 0;
  IFX_SIP_LockMutex(IFX_SIP_KitMutex());
  Lookup* pLookup = SlotOf(result.uiRef);
  if (pLookup != nullptr) {
    pLookup->iLocated = iFound;
    for (int i = 0; i < iFound; ++i) {
      pLookup->axLocated[i] = axFound[i];
      pLookup->axLocated[i].ucInterface = pWork->xTarget.ucInterface;
    }
  }
  IFX_SIP_UnlockMutex(IFX_SIP_KitMutex());
  IFX_SIP_Free(pWork);
  Post(result);
}

// Takes a free slot for the lookup and starts its thread on the work;
// frees the work when it cannot.
bool StartLookup(uint8_t ucInstance, uint8_t ucInterface, const Lookup& xLookup, Work* pWork,
                 void (*pfnRun)(void*)) {
  IFX_SIP_LockMutex(IFX_SIP_KitMutex());
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  uint32_t uiIndex = 0;
  while (uiIndex < kLookups && g_lookups[uiIndex].bInUse) ++uiIndex;
  bool ok = pInst != nullptr && pInst->bRunning && uiIndex < kLookups &&
            ucInterface < kIfxSipMaxInterfaces && pWork != nullptr;
  if (ok) {
    Lookup& lookup = g_lookups[uiIndex];
    uint32_t uiGeneration = (lookup.uiGeneration + 1) & 0xFFFFFFu;
    lookup = xLookup;
    lookup.bInUse = 1;
    lookup.uiGeneration = uiGeneration;
    pWork->uiRef = RefOf(uiIndex);
    Qor_StrCpy(pWork->acLocal, sizeof pWork->acLocal, pInst->axInterfaces[ucInterface].acLocal);
    ok = IFX_SIP_CreateThread(pfnRun, pWork) >= 0;
    if (!ok) lookup.bInUse = 0;
  }
  IFX_SIP_UnlockMutex(IFX_SIP_KitMutex());
  if (!ok) IFX_SIP_Free(pWork);
  return ok;
}

}  // namespace

int IFX_SIP_ResolveHost(uint8_t ucInstance, uint8_t ucInterface, const char* pcHost, uint8_t bIpv6,
                        pfn_IFX_SIP_Resolved pfnResolved, void* pData) {
  if (pfnResolved == nullptr || pcHost == nullptr) return -1;
  auto* pWork = static_cast<Work*>(IFX_SIP_Malloc(sizeof(Work)));
  if (pWork != nullptr && Qor_StrCpy(pWork->acHost, sizeof pWork->acHost, pcHost) == nullptr) {
    IFX_SIP_Free(pWork);
    return -1;
  }
  if (pWork != nullptr) pWork->bIpv6 = bIpv6;
  Lookup xLookup{};
  xLookup.pfnResolved = pfnResolved;
  xLookup.pData = pData;
  return StartLookup(ucInstance, ucInterface, xLookup, pWork, RunLookup) ? 0 : -1;
}

int IFX_SIP_ResolveLocate(int iInterface, const x_IFX_SIP_Peer* pTarget, uintptr_t uiCookie) {
  if (iInterface < 0 || pTarget == nullptr) return -1;
  auto* pWork = static_cast<Work*>(IFX_SIP_Malloc(sizeof(Work)));
  if (pWork != nullptr) {
    pWork->xTarget = *pTarget;
    pWork->xTarget.ucInterface = static_cast<uint8_t>(iInterface);
  }
  Lookup xLookup{};
  xLookup.uiCookie = uiCookie;
  return StartLookup(0, static_cast<uint8_t>(iInterface), xLookup, pWork, RunLocate) ? 0 : -1;
}

void IFX_SIP_ResolveDeliver(const uint8_t* pPayload, uint16_t usLength) {
  Result result{};
  if (usLength != sizeof result) return;
  std::memcpy(&result, pPayload, sizeof result);
  result.acAddress[sizeof result.acAddress - 1] = '\0';
  Lookup* pLookup = SlotOf(result.uiRef);
  if (pLookup == nullptr) return;
  Lookup lookup = *pLookup;
  pLookup->bInUse = 0;
  if (lookup.pfnResolved != nullptr) {
    lookup.pfnResolved(result.bResolved, result.bResolved ? result.acAddress : nullptr,
                       lookup.pData);
    return;
  }
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  if (pInst != nullptr && pInst->pTxnLayer != nullptr)
    IFX_SIP_TxnLayerResolved(pInst->pTxnLayer, lookup.uiCookie, lookup.axLocated, lookup.iLocated);
}

void IFX_SIP_ResolveCancelAll() {
  for (Lookup& lookup : g_lookups) lookup.bInUse = 0;
}
