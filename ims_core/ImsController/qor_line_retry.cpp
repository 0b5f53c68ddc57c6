// Signing in again after a failure the network may mend: a registrar that
// does not answer or refuses for now, a link that went. The waits grow as
// flows recover after failures in RFC 5626 section 4.5: 30 s doubled on each
// further failure up to 30 min, a random 50 to 100 % of that bound so that
// many clients behind one failed server do not come back together, and all
// of it scaled by the configured time-out scale so that a test network
// waits less. A refusal that would only come again (credentials, a name
// with no server, an account that lacks a setting) is never tried again by
// itself, and it ends the user's wish to be online; so does the user's
// sign-out while a try waits.
#include <algorithm>
#include <array>

#include "qor_datetime.h"
#include "qor_service_manager_private.h"
#include "qor_string.h"

namespace {

constexpr T_Qor_UInt32 kBaseWaitMs = 30000;
constexpr T_Qor_UInt32 kMaxWaitMs = 1800000;

// What the same sign-in would meet again: the registrar refused the
// credentials (401 or 407: 125; 403: 80), knows no such user (404: 114) or
// declines for good (600, 603: 116); the registrar's name has no server;
// the account lacks a setting.
constexpr std::array<T_Qor_UInt16, 10> kLasting = {125,
                                                   e_Qor_Status_UserForbidden,
                                                   114,
                                                   116,
                                                   e_Qor_Status_DnsFailure,
                                                   e_Qor_Status_MissingIdentityList,
                                                   e_Qor_Status_MissingHomeDomain,
                                                   e_Qor_Status_MissingProxy,
                                                   e_Qor_Status_MissingPrivateId,
                                                   e_Qor_Status_MissingPassword};

T_Qor_UInt64 NowMs() {
  T_Qor_UInt64 now = 0;
  Qor_DatetimeGetMonotonicMilliseconds(&now);
  return now;
}

T_Qor_UInt32 TimeoutScale(T_Qor_ServiceManager hThis) {
  T_Qor_HString hValue = nullptr;
  T_Qor_UInt32 scale = 100;
  if (Qor_IsSuccess(
          Qor_ServiceManagerReadDefault(hThis, e_Qor_Configuration_TimeoutScale, &hValue)) &&
      hValue != nullptr)
    Qor_StringConvertStringToUnsigned(hValue, &scale);
  Qor_StringDestroy(&hValue);
  return scale == 0 ? 100 : scale;
}

bool MendsByItself(T_Qor_Status status) {
  return std::find(kLasting.begin(), kLasting.end(), Qor_StatusCode(status)) == kLasting.end();
}

void OnSignInWaitOver(T_Qor_UserData user, T_Qor_Status) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  if (hThis->lineState != e_Qor_LineState_Offline || hThis->retryDueMs == 0) return;
  Qor_ServiceManagerSignInNow(hThis);
}

}  // namespace

T_Qor_UInt32 Qor_ServiceManagerRetryWaitMs(T_Qor_Int32 failures, T_Qor_UInt32 scalePercent,
                                           T_Qor_UInt32 random16) {
  T_Qor_UInt64 bound = kBaseWaitMs;
  for (T_Qor_Int32 i = 0; i < failures && bound < kMaxWaitMs; ++i) bound *= 2;
  if (bound > kMaxWaitMs) bound = kMaxWaitMs;
  const T_Qor_UInt64 half = bound / 2;
  const T_Qor_UInt64 wait = half + half * (random16 & 0xFFFFu) / 0xFFFFu;
  return static_cast<T_Qor_UInt32>(wait * scalePercent / 100);
}

void Qor_ServiceManagerArmSignInRetry(T_Qor_ServiceManager hThis, T_Qor_Status status) {
  hThis->retryDueMs = 0;
  if (!MendsByItself(status)) {
    hThis->flags &= ~e_Qor_ServiceManagerFlag_UserOnline;
    return;
  }
  T_Qor_UInt32 random16 = 0;
  Qor_GenerateRandomNumber(0xFFFF, &random16);
  const T_Qor_UInt32 waitMs =
      Qor_ServiceManagerRetryWaitMs(hThis->autoLoginRetries, TimeoutScale(hThis), random16);
  if (hThis->autoLoginRetries < 30) ++hThis->autoLoginRetries;
  Qor_TimerStop(hThis->hTimer);
  if (Qor_IsFailure(Qor_TimerStart(hThis->hTimer, OnSignInWaitOver, hThis, waitMs))) return;
  hThis->retryDueMs = NowMs() + waitMs;
  // A link that comes back meanwhile ends the wait: the failure may have been its going.
  T_Qor_Line hLine = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerLineAt(hThis, 0, &hLine, true))) return;
  hThis->linkListener.pfnCoverage = Qor_ServiceManagerOnLinkAvailable;
  Qor_ServiceManagerListenOn(hThis, static_cast<T_Qor_UInt32>(hLine->linkType));
}

void Qor_ServiceManagerSignInNow(T_Qor_ServiceManager hThis) {
  hThis->retryDueMs = 0;
  Qor_TimerStop(hThis->hTimer);
  T_Qor_Bool signIn = 0;
  Qor_ServiceManagerCheckAutomaticSignIn(hThis, &signIn);
  if (signIn != 1) return;
  hThis->cause = e_Qor_LineCause_AutoLogin;
  const T_Qor_Status status = Qor_ServiceManagerStartLine(hThis, 0);
  if (Qor_IsFailure(status)) Qor_ServiceManagerRetryRefusedStart(hThis, status);
}

// A start that fails before any signalling waits its turn like any other failure.
void Qor_ServiceManagerRetryRefusedStart(T_Qor_ServiceManager hThis, T_Qor_Status status) {
  if (hThis->lineState != e_Qor_LineState_Offline) return;
  hThis->lastSignInStatus = status;
  T_Qor_Bool signIn = 0;
  Qor_ServiceManagerCheckAutomaticSignIn(hThis, &signIn);
  if (signIn == 1) Qor_ServiceManagerArmSignInRetry(hThis, status);
}

// The wish to be online ends with the tries, as a sign-out from Online
// ends it; the listeners hear the line is Offline by the user's word, so
// that nothing counts down any more. Done at once, so completed at once.
T_Qor_Status Qor_ServiceManagerStopSigningIn(T_Qor_ServiceManager hThis,
                                             T_Qor_RequestCompletion fn, T_Qor_UserData user) {
  hThis->retryDueMs = 0;
  Qor_TimerStop(hThis->hTimer);
  hThis->flags = (hThis->flags | e_Qor_ServiceManagerFlag_UserOffline) &
                 ~e_Qor_ServiceManagerFlag_UserOnline;
  hThis->cause = e_Qor_LineCause_UserOffline;
  hThis->stateStatus = e_Qor_Status_Success;
  const T_Qor_Status status = Qor_ServiceManagerRestateLine(hThis);
  if (fn != nullptr) fn(user, status);
  return status;
}

T_Qor_Status Qor_ServiceManagerGetSignIn(T_Qor_ServiceManager hManager, T_Qor_LineSignIn* pSignIn) {
  if (hManager == nullptr || pSignIn == nullptr) return e_Qor_Status_InvalidParameter;
  Qor_MutexGuard guard(hManager->hMutex);
  *pSignIn = {e_Qor_LineSignIn_Stopped, 0, hManager->lastSignInStatus};
  switch (hManager->lineState) {
    case e_Qor_LineState_Registering: pSignIn->phase = e_Qor_LineSignIn_SigningIn; break;
    case e_Qor_LineState_Online: pSignIn->phase = e_Qor_LineSignIn_Online; break;
    case e_Qor_LineState_Offline:
      if (hManager->retryDueMs != 0) {
        const T_Qor_UInt64 now = NowMs();
        const T_Qor_UInt64 left = hManager->retryDueMs > now ? hManager->retryDueMs - now : 0;
        pSignIn->phase = e_Qor_LineSignIn_Waiting;
        pSignIn->secondsLeft = static_cast<T_Qor_UInt32>((left + 999) / 1000);
      }
      break;
    default: break;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerRetrySignIn(T_Qor_ServiceManager hManager) {
  if (hManager == nullptr) return e_Qor_Status_InvalidParameter;
  Qor_MutexGuard guard(hManager->hMutex);
  if (hManager->lineState != e_Qor_LineState_Offline || hManager->retryDueMs == 0)
    return e_Qor_Status_IllegalState;
  Qor_ServiceManagerSignInNow(hManager);
  return e_Qor_Status_Success;
}
