// Keeping a registration alive: the refresh timer armed from the granted
// expiry, the refresh itself (or a wait for the access network), the owner's
// say before each refresh, and the expiry when no refresh was made. Timer
// and link-wait callbacks run on the timer worker: they take the
// ServiceManager mutex, find the client still registered, then lock it.
#include <algorithm>

#include "qor_sip_reg_client_private.h"

namespace {

constexpr T_Qor_UInt16 kFn = e_Qor_SipRegClientFn_Refresh;

T_Qor_Status Fail(T_Qor_Status status) { return QOR_SIPRC_FAIL(kFn, status); }

void OnLinkWait(T_Qor_UserData pUser, T_Qor_Status status, T_Qor_Bool bLinkDown);

// Runs a timer worker step on a client still in the registry. The lock is
// the ServiceManager mutex, shared by every client, so it is taken before
// the record is known to live; a step answering false has given the
// client's lock level back itself.
template <typename Step>
void OnLiveClient(T_Qor_UserData pUser, Step step) {
  T_Qor_HSipRegClient hClient = static_cast<T_Qor_HSipRegClient>(pUser);
  Qor_MutexGuard guard(Qor_SipRegClientManagerMutex());
  if (Qor_IsFailure(Qor_SipRegistryValidate(e_Qor_SipRegistry_RegClients, hClient))) return;
  Qor_SipRegClientLock(hClient);
  if (step(hClient)) Qor_SipRegClientUnlockOrFree(hClient);
}

// Seconds as the timer's milliseconds: a registrar may grant more than 32
// bits of milliseconds hold, and the timer then runs to its longest delay
// (an early refresh) instead of wrapping round to a short one.
T_Qor_UInt32 Milliseconds(T_Qor_Int32 iSeconds) {
  const T_Qor_UInt64 uiMs = static_cast<T_Qor_UInt64>(iSeconds > 0 ? iSeconds : 0) * 1000u;
  return static_cast<T_Qor_UInt32>(std::min<T_Qor_UInt64>(uiMs, kQorTimerAsap - 1));
}

// The same for the link-wait list, which counts in signed milliseconds.
T_Qor_Int32 WaitMs(T_Qor_Int32 iSeconds) {
  return static_cast<T_Qor_Int32>(std::min<T_Qor_UInt32>(Milliseconds(iSeconds), 0x7FFFFFFFu));
}

}  // namespace

T_Qor_Int32 Qor_SipRegClientRefreshDelay(T_Qor_Int32 iExpiry, bool bIetf) {
  if (bIetf) return iExpiry >= 2 ? iExpiry / 2 : 1;
  if (iExpiry > 1200) return iExpiry - 600;
  return iExpiry / 2 >= 1 ? iExpiry / 2 : 1;
}

void Qor_SipRegClientStopTimers(T_Qor_HSipRegClient hClient) {
  Qor_SipRegClientEnvOf().pfnTimerStop(hClient->hTimer);
  if (hClient->bLinkWaitArmed) {
    Qor_SipTimerListRemove(hClient->hAdapter, hClient->usLinkWaitId);
    hClient->bLinkWaitArmed = false;
  }
}

T_Qor_Status Qor_SipRegClientArmRefresh(T_Qor_HSipRegClient hClient, T_Qor_Int32 iExpiry) {
  if (iExpiry < 0) {
    hClient->iRequestedExpiry = 0;
    return Fail(e_Qor_Status_IllegalArgument);
  }
  hClient->iRequestedExpiry = iExpiry;
  const T_Qor_Int32 iDelay = Qor_SipRegClientRefreshDelay(iExpiry, hClient->bIetf != 0);
  Qor_SipRegClientEnvOf().pfnTimerStop(hClient->hTimer);
  T_Qor_Status status = Qor_SipRegClientEnvOf().pfnTimerStart(
      hClient->hTimer, Qor_SipRegClientOnRefreshTimer, hClient, Milliseconds(iDelay));
  if (Qor_IsFailure(status)) {
    hClient->iRequestedExpiry = 0;
    return Fail(status);
  }
  hClient->iRequestedExpiry = iExpiry > iDelay ? iExpiry - iDelay : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRegClientRefresh(T_Qor_HSipRegClient hClient, bool bFromLinkWait) {
  if (hClient->iTransaction == e_Qor_SipRegTxn_Deregister) return e_Qor_Status_Success;
  T_Qor_Status status = e_Qor_Status_Success;
  if (hClient->iState != e_Qor_SipRegClient_Registered ||
      hClient->iTransaction != e_Qor_SipRegTxn_None)
    status = e_Qor_Status_IllegalState;
  T_Qor_Bool bDown = 1;
  if (Qor_IsSuccess(status))
    status = Qor_SipRegClientEnvOf().pfnIsLinkDown(hClient->hAdapter, &bDown);
  if (Qor_IsSuccess(status) && bDown && bFromLinkWait) status = e_Qor_Status_NetworkError;
  if (Qor_IsSuccess(status) && bDown) {
    // Wait for the link until the registration's time is up.
    T_Qor_Int32 iScale = 100;
    Qor_SipAdapterGetTimeoutScale(hClient->hAdapter, &iScale);
    const T_Qor_Int32 iLeft = hClient->iRequestedExpiry, iT64 = iScale * 32 / 100;
    status = Qor_SipTimerListAdd(hClient->hAdapter, OnLinkWait, hClient,
                                 iLeft > iT64 ? WaitMs(iLeft - iT64) : 0, WaitMs(iLeft),
                                 &hClient->usLinkWaitId);
    hClient->bLinkWaitArmed = Qor_IsSuccess(status);
  } else if (Qor_IsSuccess(status)) {
    status = Qor_SipRegClientSendReRegister(hClient);
  }
  if (Qor_IsFailure(status)) {
    // A refresh that could not go out is a failed refresh: the listener
    // hears it (11, no response), or its owner would think it registered.
    if (hClient->iTransaction == e_Qor_SipRegTxn_None &&
        hClient->iState == e_Qor_SipRegClient_Registered)
      hClient->iTransaction = e_Qor_SipRegTxn_Refresh;
    Qor_SipRegClientEndLocally(hClient);
  }
  return status;
}

T_Qor_Status Qor_SipRegClientRestartRefresh(T_Qor_HSipRegClient hClient, T_Qor_UInt32 uiSeconds) {
  if (hClient == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipRegClientLock(hClient);
  T_Qor_Status status = e_Qor_Status_Success;
  if (hClient->iState != e_Qor_SipRegClient_Registered ||
      hClient->iTransaction == e_Qor_SipRegTxn_Deregister) {
    status = Fail(e_Qor_Status_IllegalState);
  } else if (hClient->iTransaction == e_Qor_SipRegTxn_Initial) {
    Qor_TraceText(e_Qor_Level_Cleanup, e_Qor_Module_SipAdapter, __LINE__, kFn, "Internal error!");
    hClient->iTransaction = e_Qor_SipRegTxn_None;
    status = Fail(e_Qor_Status_AssertError);
  } else if (hClient->iTransaction == e_Qor_SipRegTxn_None) {
    Qor_SipRegClientStopTimers(hClient);
    status = Qor_SipRegClientArmRefresh(hClient, static_cast<T_Qor_Int32>(uiSeconds));
  }
  Qor_SipRegClientUnlock(hClient);
  return status;
}

void Qor_SipRegClientOnRefreshTimer(T_Qor_UserData pUser, T_Qor_Status status) {
  if (Qor_IsFailure(status)) return;
  OnLiveClient(pUser, [](T_Qor_HSipRegClient hClient) {
    T_Qor_UInt8 bRefresh = 1;
    if (hClient->listener.fnRefreshQuery != nullptr)
      hClient->listener.fnRefreshQuery(hClient->pListenerUser, &bRefresh);
    if (!Qor_SipRegClientAlive(hClient) || hClient->iState != e_Qor_SipRegClient_Registered)
      return true;
    if (bRefresh) {
      Qor_SipRegClientRefresh(hClient, false);
    } else if (Qor_IsFailure(Qor_SipRegClientEnvOf().pfnTimerStart(
                   hClient->hTimer, Qor_SipRegClientOnExpiryTimer, hClient,
                   Milliseconds(hClient->iRequestedExpiry)))) {
      Fail(e_Qor_Status_UnknownFailure);
    }
    return true;
  });
}

// The registration has lapsed without a refresh. The client is locked like
// in every other timer callback, so the owner's thread never sees it change
// state under its feet.
void Qor_SipRegClientOnExpiryTimer(T_Qor_UserData pUser, T_Qor_Status status) {
  if (Qor_IsFailure(status)) return;
  OnLiveClient(pUser, [](T_Qor_HSipRegClient hClient) {
    if (hClient->iState != e_Qor_SipRegClient_Registered) return true;
    return Qor_IsFailure(Qor_SipRegClientSetState(hClient, e_Qor_SipRegClient_Terminated));
  });
}

namespace {

void OnLinkWait(T_Qor_UserData pUser, T_Qor_Status status, T_Qor_Bool) {
  if (status != e_Qor_Status_Success && status != e_Qor_Status_Timeout) return;
  OnLiveClient(pUser, [](T_Qor_HSipRegClient hClient) {
    hClient->bLinkWaitArmed = false;
    Qor_SipRegClientRefresh(hClient, true);
    return true;
  });
}

}  // namespace
