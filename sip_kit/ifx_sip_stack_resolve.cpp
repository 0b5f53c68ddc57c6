// Host names resolved off the SIP thread: each lookup runs on a thread of
// its own (a DNS query through the core's client, the system's resolver as
// the fallback) and posts its result to the loopback socket; the caller's
// callback then runs on the SIP thread. The posted record names its lookup
// slot with a generation count, so a result for a cancelled slot is dropped.
#include <cstring>

#include "ifx_sip_stack_private.h"
#include "qor_dns.h"
#include "qor_memory.h"

namespace {

constexpr uint32_t kLookups = 16;
constexpr uint32_t kAnswerSize = 1000;
constexpr uint32_t kIndexBits = 8;

struct Lookup {
  uint8_t bInUse;
  uint32_t uiGeneration;
  pfn_IFX_SIP_Resolved pfnResolved;
  void* pData;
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
};

Lookup g_lookups[kLookups];   // touched only under the kit mutex

// The first address record of the answer as text.
bool AddressFromDns(const Work& work, char* pcAddress) {
  T_Qor_UInt8 answer[kAnswerSize];
  uint16_t usType = work.bIpv6 ? e_Qor_DnsType_Aaaa : e_Qor_DnsType_A;
  int iLength = IFX_SIP_Res_Query(work.acLocal, work.acHost, kQorDnsClassIn, usType, answer, sizeof answer);
  if (iLength <= 0) return false;
  T_Qor_DnsRecord records[4];
  T_Qor_UInt32 uiCount = 0;
  Qor_DnsDecodeAnswer(answer, static_cast<T_Qor_UInt32>(iLength), records, 4, &uiCount);
  for (T_Qor_UInt32 i = 0; i < uiCount && i < 4; ++i) {
    if (records[i].m_uiType != usType) continue;
    T_Qor_HString hText = nullptr;
    T_Qor_UInt32 uiSize = 0;
    bool ok = Qor_IsSuccess(Qor_StringCreateNullString(&hText)) &&
              Qor_IsSuccess(Qor_SocketAddressToText(work.bIpv6 ? 2 : 1, records[i].m_address, 0, hText)) &&
              Qor_IsSuccess(Qor_StringGetAsciiSize(hText, &uiSize)) && uiSize <= kIfxSipHostTextSize &&
              Qor_IsSuccess(Qor_StringConvertStringToAsciiQuiet(hText, pcAddress));
    Qor_StringDestroy(&hText);
    if (ok) return true;
  }
  return false;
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
  if (IFX_SIP_SendToInternalSocket(e_IFX_SIP_LoopDns, &result, sizeof result) != 0)
    IFX_SIP_LOG(1, "posting a lookup result failed");
}

uint32_t RefOf(uint32_t uiIndex) { return (g_lookups[uiIndex].uiGeneration << kIndexBits) | uiIndex; }

}  // namespace

int IFX_SIP_ResolveHost(uint8_t ucInstance, uint8_t ucInterface, const char* pcHost, uint8_t bIpv6,
                        pfn_IFX_SIP_Resolved pfnResolved, void* pData) {
  IFX_SIP_LockMutex(IFX_SIP_KitMutex());
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  uint32_t uiIndex = 0;
  while (uiIndex < kLookups && g_lookups[uiIndex].bInUse) ++uiIndex;
  auto* pWork = static_cast<Work*>(IFX_SIP_Malloc(sizeof(Work)));
  bool ok = pInst != nullptr && pInst->bRunning && pfnResolved != nullptr && pcHost != nullptr &&
            uiIndex < kLookups && ucInterface < kIfxSipMaxInterfaces && pWork != nullptr &&
            Qor_StrCpy(pWork->acHost, sizeof pWork->acHost, pcHost) != nullptr;
  if (ok) {
    Lookup& lookup = g_lookups[uiIndex];
    lookup = Lookup{1, (lookup.uiGeneration + 1) & 0xFFFFFFu, pfnResolved, pData};
    pWork->uiRef = RefOf(uiIndex);
    pWork->bIpv6 = bIpv6;
    Qor_StrCpy(pWork->acLocal, sizeof pWork->acLocal, pInst->axInterfaces[ucInterface].acLocal);
    ok = IFX_SIP_CreateThread(RunLookup, pWork) >= 0;
    if (!ok) lookup.bInUse = 0;
  }
  IFX_SIP_UnlockMutex(IFX_SIP_KitMutex());
  if (!ok) IFX_SIP_Free(pWork);
  return ok ? 0 : -1;
}

void IFX_SIP_ResolveDeliver(const uint8_t* pPayload, uint16_t usLength) {
  Result result{};
  if (usLength != sizeof result) return;
  std::memcpy(&result, pPayload, sizeof result);
  result.acAddress[sizeof result.acAddress - 1] = '\0';
  uint32_t uiIndex = result.uiRef & ((1u << kIndexBits) - 1);
  if (uiIndex >= kLookups || !g_lookups[uiIndex].bInUse || RefOf(uiIndex) != result.uiRef) return;
  Lookup lookup = g_lookups[uiIndex];
  g_lookups[uiIndex].bInUse = 0;
  lookup.pfnResolved(result.bResolved, result.bResolved ? result.acAddress : nullptr, lookup.pData);
}

void IFX_SIP_ResolveCancelAll() {
  for (Lookup& lookup : g_lookups) lookup.bInUse = 0;
}
