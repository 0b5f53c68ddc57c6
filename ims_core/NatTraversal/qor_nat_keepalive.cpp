// NAT keep-alive entries: owners are called once per period, without the
// service lock, so that they may send (and add or remove entries) freely.
#include <algorithm>

#include "qor_nat_traversal.h"
#include "qor_nat_traversal_private.h"

namespace {

constexpr T_Qor_UInt32 kMaxEntries = 255;

T_Qor_HString CopyOf(T_Qor_HString hText) {
  T_Qor_HString hCopy = nullptr;
  if (hText != nullptr) Qor_StringCreateCopy(hText, &hCopy);
  return hCopy;
}

void FreeEntry(T_Qor_StunKeepAlive& entry) {
  Qor_StringDestroy(&entry.Address.hRemoteAddress);
  Qor_StringDestroy(&entry.Address.hLocalAddress);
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

void StartPeriod(T_Qor_StunService* pService) {
  Qor_TimerStart(pService->hKeepAliveTimer, Qor_StunKeepAliveExpired, nullptr,
                 kQorStunKeepAlivePeriodMs);
}

}  // namespace

T_Qor_Status Qor_StunAddKeepAlive(const T_Qor_StunKeepAliveAddress* pAddress,
                                  T_Qor_UserData pUserData, T_Qor_StunKeepAliveCallback fnKeepAlive,
                                  T_Qor_UInt8* pucId) {
  if (pAddress == nullptr || pucId == nullptr) return e_Qor_Status_InvalidHandle;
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
  pService->keepAlives.push_back(entry);
  if (pService->keepAlives.size() == 1) StartPeriod(pService);
  *pucId = entry.ucId;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StunRemoveKeepAlive(T_Qor_UInt8 ucId) {
  T_Qor_Timer hStop = nullptr;
  {
    Qor_MutexGuard guard(Qor_StunLock());
    T_Qor_StunService* pService = g_pStunService;
    if (pService == nullptr) return e_Qor_Status_InvalidHandle;
    auto it = Find(pService, ucId);
    if (it == pService->keepAlives.end()) return e_Qor_Status_NotSubscribed;
    FreeEntry(*it);
    pService->keepAlives.erase(it);
    if (pService->keepAlives.empty()) hStop = pService->hKeepAliveTimer;
  }
  // The stop may wait for a running expiry, which takes the lock.
  if (hStop != nullptr) Qor_TimerStop(hStop);
  return e_Qor_Status_Success;
}

// Each entry present at its turn is called once; the lock is let go around
// every call, so entries may come and go meanwhile.
void Qor_StunKeepAliveExpired(T_Qor_UserData, T_Qor_Status status) {
  if (status != e_Qor_Status_Success) return;
  std::vector<T_Qor_UInt8> ids;
  {
    Qor_MutexGuard guard(Qor_StunLock());
    if (g_pStunService == nullptr) return;
    for (const T_Qor_StunKeepAlive& e : g_pStunService->keepAlives) ids.push_back(e.ucId);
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
  Qor_MutexGuard guard(Qor_StunLock());
  if (g_pStunService != nullptr && !g_pStunService->keepAlives.empty()) StartPeriod(g_pStunService);
}

void Qor_StunFreeKeepAlives(T_Qor_StunService* pService) {
  for (T_Qor_StunKeepAlive& entry : pService->keepAlives) FreeEntry(entry);
  pService->keepAlives.clear();
}
