// NAT keep-alive entries: owners are called once per period of their own,
// without the service lock, so that they may send (and add or remove
// entries) freely. One timer ticks at the shortest period of the entries;
// each tick calls the entries whose time has come.
#include <algorithm>

#include "qor_datetime.h"
#include "qor_nat_traversal.h"
#include "qor_nat_traversal_private.h"

namespace {

constexpr T_Qor_UInt32 kMaxEntries = 255;
constexpr T_Qor_UInt32 kShortestPeriodMs = 100;

T_Qor_HString CopyOf(T_Qor_HString hText) {
  T_Qor_HString hCopy = nullptr;
  if (hText != nullptr) Qor_StringCreateCopy(hText, &hCopy);
  return hCopy;
}

void FreeEntry(T_Qor_StunKeepAlive& entry) {
  Qor_StringDestroy(&entry.Address.hRemoteAddress);
  Qor_StringDestroy(&entry.Address.hLocalAddress);
}

T_Qor_UInt64 KeepAliveClockMs() {
  T_Qor_UInt64 uiNow = 0;
  Qor_DatetimeGetMonotonicMilliseconds(&uiNow);
  return uiNow;
}

std::vector<T_Qor_StunKeepAlive>::iterator Find(T_Qor_StunService* pService, T_Qor_UInt8 ucId) {
  return std::find_if(pService->keepAlives.begin(), pService->keepAlives.end(),
                      [ucId](const T_Qor_StunKeepAlive& e) { return e.ucId == ucId; });
}

// The next id after the last one handed out that is neither 0 nor in use.
T_Qor_UInt8 NextFreeId(T_Qor_StunService* pService) {
  T_Qor_UInt8 id = pService->ucLastKeepAliveId;
  do {
    ++id;
  } while (id == 0 || Find(pService, id) != pService->keepAlives.end());
  pService->ucLastKeepAliveId = id;
  return id;
}

// Under the lock: the timer ticks at the shortest period of the entries,
// and stops with the last one. A stop never waits for a running expiry,
// which starts the next tick itself.
void Retick(T_Qor_StunService* pService) {
  T_Qor_UInt32 uiTick = 0;
  for (const T_Qor_StunKeepAlive& e : pService->keepAlives)
    uiTick = uiTick == 0 ? e.uiPeriodMs : std::min(uiTick, e.uiPeriodMs);
  if (uiTick == pService->uiKeepAliveTickMs) return;
  Qor_TimerStop(pService->hKeepAliveTimer);
  pService->uiKeepAliveTickMs = uiTick;
  if (uiTick != 0)
    Qor_TimerStart(pService->hKeepAliveTimer, Qor_StunKeepAliveExpired, nullptr, uiTick);
}

// Under the lock: the ids of the entries due by this tick (half a tick
// early rather than a whole tick late), each due again a period later.
std::vector<T_Qor_UInt8> TakeDue(T_Qor_StunService* pService) {
  std::vector<T_Qor_UInt8> ids;
  const T_Qor_UInt64 uiNow = KeepAliveClockMs();
  for (T_Qor_StunKeepAlive& e : pService->keepAlives) {
    if (e.uiDueMs > uiNow + pService->uiKeepAliveTickMs / 2) continue;
    e.uiDueMs = uiNow + e.uiPeriodMs;
    ids.push_back(e.ucId);
  }
  return ids;
}

}  // namespace

T_Qor_Status Qor_StunAddKeepAliveEvery(const T_Qor_StunKeepAliveAddress* pAddress,
                                       T_Qor_UInt32 uiPeriodMs, T_Qor_UserData pUserData,
                                       T_Qor_StunKeepAliveCallback fnKeepAlive, T_Qor_UInt8* pucId) {
  if (pAddress == nullptr || pucId == nullptr) return e_Qor_Status_InvalidHandle;
  if (uiPeriodMs == 0) uiPeriodMs = kQorStunKeepAlivePeriodMs;
  if (uiPeriodMs < kShortestPeriodMs) return e_Qor_Status_IllegalArgument;
  Qor_MutexGuard guard(Qor_StunLock());
  T_Qor_StunService* pService = g_pStunService;
  if (pService == nullptr) return e_Qor_Status_InvalidHandle;
  if (pService->keepAlives.size() >= kMaxEntries) return e_Qor_Status_UnknownFailure;
  T_Qor_StunKeepAlive entry = {};
  entry.ucId = NextFreeId(pService);
  entry.Address.usRemotePort = pAddress->usRemotePort;
  entry.Address.usLocalPort = pAddress->usLocalPort;
  entry.Address.hRemoteAddress = CopyOf(pAddress->hRemoteAddress);
  entry.Address.hLocalAddress = CopyOf(pAddress->hLocalAddress);
  entry.pUserData = pUserData;
  entry.fnKeepAlive = fnKeepAlive;
  entry.uiPeriodMs = uiPeriodMs;
  entry.uiDueMs = KeepAliveClockMs() + uiPeriodMs;
  pService->keepAlives.push_back(entry);
  Retick(pService);
  *pucId = entry.ucId;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StunAddKeepAlive(const T_Qor_StunKeepAliveAddress* pAddress,
                                  T_Qor_UserData pUserData, T_Qor_StunKeepAliveCallback fnKeepAlive,
                                  T_Qor_UInt8* pucId) {
  return Qor_StunAddKeepAliveEvery(pAddress, kQorStunKeepAlivePeriodMs, pUserData, fnKeepAlive,
                                   pucId);
}

T_Qor_Status Qor_StunRemoveKeepAlive(T_Qor_UInt8 ucId) {
  Qor_MutexGuard guard(Qor_StunLock());
  T_Qor_StunService* pService = g_pStunService;
  if (pService == nullptr) return e_Qor_Status_InvalidHandle;
  auto it = Find(pService, ucId);
  if (it == pService->keepAlives.end()) return e_Qor_Status_NotSubscribed;
  FreeEntry(*it);
  pService->keepAlives.erase(it);
  Retick(pService);
  return e_Qor_Status_Success;
}

// Each entry due and still present at its turn is called once; the lock is
// let go around every call, so entries may come and go meanwhile.
void Qor_StunKeepAliveExpired(T_Qor_UserData, T_Qor_Status status) {
  if (status != e_Qor_Status_Success) return;
  std::vector<T_Qor_UInt8> ids;
  {
    Qor_MutexGuard guard(Qor_StunLock());
    if (g_pStunService == nullptr) return;
    ids = TakeDue(g_pStunService);
  }
  for (T_Qor_UInt8 id : ids) {
    T_Qor_StunKeepAlive call = {};
    {
      Qor_MutexGuard guard(Qor_StunLock());
      if (g_pStunService == nullptr) return;
      auto it = Find(g_pStunService, id);
      if (it == g_pStunService->keepAlives.end() || it->fnKeepAlive == nullptr) continue;
      call = *it;
      call.Address.hRemoteAddress = CopyOf(it->Address.hRemoteAddress);
      call.Address.hLocalAddress = CopyOf(it->Address.hLocalAddress);
    }
    call.fnKeepAlive(call.ucId, &call.Address, call.pUserData);
    FreeEntry(call);
  }
  // A change of the entries meanwhile may have started the timer already.
  Qor_MutexGuard guard(Qor_StunLock());
  T_Qor_StunService* pService = g_pStunService;
  if (pService != nullptr && pService->uiKeepAliveTickMs != 0)
    Qor_TimerStart(pService->hKeepAliveTimer, Qor_StunKeepAliveExpired, nullptr,
                   pService->uiKeepAliveTickMs);
}

void Qor_StunFreeKeepAlives(T_Qor_StunService* pService) {
  for (T_Qor_StunKeepAlive& entry : pService->keepAlives) FreeEntry(entry);
  pService->keepAlives.clear();
  pService->uiKeepAliveTickMs = 0;
}
