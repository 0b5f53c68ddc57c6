// Enabling, disabling and restarting the line: between Disabled and
// Offline the messaging provider is enabled and the automatic sign-in
// decided; between Offline and Disabled the provider is disabled and the
// manager stops listening to the link components.
#include "qor_deferred.h"
#include "qor_service_manager_private.h"
#include "qor_sim_provider.h"

namespace {

// Also stands in when there is no SIM provider or its type cannot be read.
constexpr T_Qor_UInt32 kSimTypeNone = 3;

// Runs from the deferred call that AskConfirmation posts. The argument points to a manager handle,
// not to the manager itself, since the post is given the handle's address and size.
void DeliverConfirmation(void* pArgument, void* pRecord, T_Qor_UserData user) {
  T_Qor_ServiceManager hManager = *static_cast<T_Qor_ServiceManager*>(pArgument);
  const auto* pListener = static_cast<const T_Qor_ServiceManagerListener*>(pRecord);
  // The manager may have gone between post and delivery, so the handle is compared with the
  // current instance and not read through before that.
  if (pListener->pfnConfirmAutoLogin != nullptr && hManager == Qor_ServiceManagerInstance())
    pListener->pfnConfirmAutoLogin(user, hManager);
}

// Without a SIM and without Digest authentication only emergency service is possible.
bool EmergencyOnly(T_Qor_ServiceManager hThis) {
  T_Qor_UInt32 simType = 0;
  if (hThis->hContainer->m_hSimProvider == nullptr ||
      Qor_IsFailure(Qor_SimProviderGetSimType(hThis->hContainer->m_hSimProvider, &simType)))
    simType = kSimTypeNone;
  if (simType != kSimTypeNone) return false;
  T_Qor_HString hAuth = nullptr;
  Qor_ServiceManagerReadDefault(hThis, e_Qor_Configuration_AuthenticationType, &hAuth);
  // Starts unequal, so an authentication type that cannot be read counts as not Digest. SIM type 3
  // with DIGEST gives false, type 3 with anything else gives true, and any other type has already
  // given false.
  T_Qor_Int8 cmp = 1;
  if (hAuth != nullptr) Qor_StringCompareAscii(hAuth, "DIGEST", &cmp);
  Qor_StringDestroy(&hAuth);
  return cmp != 0;
}

T_Qor_Status AskConfirmation(T_Qor_ServiceManager hThis) {
  T_Qor_Line hLine = nullptr;
  T_Qor_LinkComponent hComponent = nullptr;
  T_Qor_Status status = Qor_ServiceManagerLineAt(hThis, 0, &hLine);
  if (Qor_IsSuccess(status))
    status =
        Qor_ServiceManagerLinkComponent(static_cast<T_Qor_UInt32>(hLine->linkType), &hComponent);
  if (Qor_IsFailure(status)) return status;
  T_Qor_UInt32 coverage = 0;
  Qor_LinkComponentGetState(hComponent, &coverage);
  if (coverage != 1) {
    hThis->flags |= e_Qor_ServiceManagerFlag_BearerUnavailable;
    // The callback is in place before the listening begins, so the registration does not start
    // without it.
    hThis->linkListener.pfnCoverage = Qor_ServiceManagerOnLinkAvailable;
    Qor_ServiceManagerListenOn(hThis, static_cast<T_Qor_UInt32>(hLine->linkType));
    return Qor_StatusMake(e_Qor_Status_NetworkError, 88);
  }
  // Posted rather than called, so the listeners do not run in the middle of the enable.
  return Qor_DeferredCallPost(hThis->hListeners, DeliverConfirmation, &hThis, sizeof(hThis));
}

// What follows reaching Offline from an enable.
T_Qor_Status OfflineDecision(T_Qor_ServiceManager hThis) {
  T_Qor_Bool signIn = 0, confirm = 0;
  Qor_ServiceManagerCheckAutomaticSignIn(hThis, &signIn);
  Qor_ServiceManagerIsLoginConfirmationNeeded(hThis, &confirm);
  if ((hThis->flags & e_Qor_ServiceManagerFlag_ReenablePending) != 0) {
    // The flag is used up here. Left set, it would make the next disable enable the line again.
    hThis->flags &= ~e_Qor_ServiceManagerFlag_ReenablePending;
    // A restart signs in again only if the line was registering or online before; a line that was
    // merely Offline ends Offline.
    if (hThis->previousState != e_Qor_LineState_Registering &&
        hThis->previousState != e_Qor_LineState_Online)
      return e_Qor_Status_Success;
    hThis->cause = e_Qor_LineCause_Restart;
  } else if (signIn == 1) {
    if (EmergencyOnly(hThis)) hThis->flags |= e_Qor_ServiceManagerFlag_EmergencyOnly;
    hThis->cause = e_Qor_LineCause_AutoLogin;
  } else {
    return confirm == 1 ? AskConfirmation(hThis) : T_Qor_Status{e_Qor_Status_Success};
  }
  Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_Registering);
  return Qor_ServiceManagerStartLine(hThis, 0);
}

void OnProviderEnabled(T_Qor_UserData user, T_Qor_Status status, T_Qor_Int32 kind);

}  // namespace

// With a provider, success means only that enabling has begun and OnProviderEnabled finishes it.
// Without one, the line goes to Offline at once and the sign-in is decided here.
T_Qor_Status Qor_ServiceManagerEnable(T_Qor_ServiceManager hThis) {
  if (hThis->lineState != e_Qor_LineState_Disabled) return e_Qor_Status_IllegalState;
  T_Qor_Status status = e_Qor_Status_Success;
  if (hThis->hProvider != nullptr) {
    // The state is set before the provider is called, because OnProviderEnabled ignores an answer
    // that finds any other state.
    Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_DisabledToOffline);
    Qor_ServiceManagerSetServiceState(hThis, e_Qor_ProviderKind_MessagingManager, 1);
    status = Qor_ServiceProviderCallOperation1(hThis->hProvider,
                                               OnProviderEnabled, hThis);
    if (Qor_IsSuccess(status)) return status;
  } else {
    status = Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_Offline);
    if (Qor_IsSuccess(status) && hThis->imsVoip == e_Qor_ServiceSetting_Yes)
      status = OfflineDecision(hThis);
    // A sign-in that found no network leaves the line Offline; it is not an enable failure.
    if (Qor_IsSuccess(status) || hThis->lineState == e_Qor_LineState_Offline ||
        hThis->lineState == e_Qor_LineState_Registering)
      return e_Qor_Status_Success;
  }
  // Reached when the provider call could not be started or the step to Offline failed. The line
  // returns to Disabled and both pending flags are dropped, so no restart is left half done.
  SM_FAIL(e_Qor_SmFn_Enable, status);
  Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_Disabled);
  hThis->flags &=
      ~(e_Qor_ServiceManagerFlag_DisablePending | e_Qor_ServiceManagerFlag_ReenablePending);
  Qor_ServiceManagerFire(hThis, 0);
  return status;
}

namespace {

void OnProviderEnabled(T_Qor_UserData user, T_Qor_Status status, T_Qor_Int32) {
  const T_Qor_ServiceManager hThis = static_cast<T_Qor_ServiceManager>(user);
  // The user pointer is compared with the current instance before its mutex is touched, as the
  // answer may come after the manager is gone.
  if (hThis == nullptr || hThis != Qor_ServiceManagerInstance()) return;
  Qor_MutexGuard guard(hThis->hMutex);
  // Drops an answer that comes after the line has left the enabling step.
  if (hThis->lineState != e_Qor_LineState_DisabledToOffline) return;
  // Service states run 0 disabled, 1 enabling, 2 enabled and 3 disabling, as Enable and Disable
  // set them.
  const T_Qor_Int32 state = Qor_IsSuccess(status) ? 2 : 0;
  Qor_ServiceManagerSetServiceState(hThis, e_Qor_ProviderKind_MessagingManager, state);
  Qor_ServiceManagerSetProviderState(hThis->hProvider, state);
  // Restart sets this flag when it finds the line still being enabled. The disable it asked for is
  // carried out now, whether or not the provider came up.
  if ((hThis->flags & e_Qor_ServiceManagerFlag_DisablePending) != 0) {
    hThis->cause = (hThis->flags & e_Qor_ServiceManagerFlag_ReenablePending) != 0
                       ? e_Qor_LineCause_Restart
                       : e_Qor_LineCause_Disabled;
    Qor_ServiceManagerDisable(hThis);
    return;
  }
  if (state == 2) {
    Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_Offline);
    status = OfflineDecision(hThis);
    // As without a provider: a sign-in that could not start leaves the line
    // Offline; it is no failure of the enable.
    if (Qor_IsSuccess(status) || hThis->lineState == e_Qor_LineState_Offline ||
        hThis->lineState == e_Qor_LineState_Registering)
      return;
  } else {
    // The provider's own status is replaced, so a provider failure always takes the Failure path
    // below and not the network one.
    status = e_Qor_Status_UnknownFailure;
  }
  const T_Qor_Int32 code = Qor_StatusCode(status);
  if (code == e_Qor_Status_NetworkError || code == e_Qor_Status_GprsFailure ||
      code == e_Qor_Status_NoCoverage) {
    hThis->cause = e_Qor_LineCause_NetworkError;
    Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_Offline);
    return;
  }
  hThis->cause = e_Qor_LineCause_Failure;
  // Cleared before Disable, which would otherwise enable the line again straight after the
  // failure.
  hThis->flags &= ~e_Qor_ServiceManagerFlag_ReenablePending;
  // These are the two states Disable accepts.
  if (hThis->lineState == e_Qor_LineState_Offline ||
      hThis->lineState == e_Qor_LineState_DisabledToOffline)
    Qor_ServiceManagerDisable(hThis);
}

}  // namespace

// Works from Offline or from an unfinished enable; any other state is refused. With a restart
// pending it ends by enabling the line again.
T_Qor_Status Qor_ServiceManagerDisable(T_Qor_ServiceManager hThis) {
  if (hThis->lineState == e_Qor_LineState_Offline)
    Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_OfflineToDisabled);
  else if (hThis->lineState != e_Qor_LineState_DisabledToOffline)
    return e_Qor_Status_IllegalState;
  // The ids of both link types are zeroed even when the component cannot be found, so no stale id
  // remains.
  for (T_Qor_UInt32 type : {0u, 1u}) {
    T_Qor_LinkComponent hComponent = nullptr;
    if (hThis->linkListenerIds[type] != 0 &&
        Qor_IsSuccess(Qor_ServiceManagerLinkComponent(type, &hComponent)))
      Qor_LinkComponentUnregisterListener(hComponent, hThis->linkListenerIds[type]);
    hThis->linkListenerIds[type] = 0;
  }
  // State 0 means the provider never came up or is already down, as after a failed enable, and
  // then it is not called.
  if (hThis->hProvider != nullptr && hThis->hProvider->state != 0) {
    Qor_ServiceManagerSetServiceState(hThis, e_Qor_ProviderKind_MessagingManager, 3);
    Qor_ServiceProviderCallOperation7(hThis->hProvider);
    Qor_ServiceManagerSetServiceState(hThis, e_Qor_ProviderKind_MessagingManager, 0);
    Qor_ServiceManagerSetProviderState(hThis->hProvider, 0);
  }
  T_Qor_Status status = Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_Disabled);
  // Must be cleared before the Enable below, or OnProviderEnabled would take it for a new request
  // and disable the line again.
  hThis->flags &= ~e_Qor_ServiceManagerFlag_DisablePending;
  hThis->retryDueMs = 0;  // a disabled line waits for no try
  // A restart that cut a sign-in short answers that online request now,
  // once: held back, it would complete with the next sign-in instead.
  const bool restart = (hThis->flags & (e_Qor_ServiceManagerFlag_ReenablePending |
                                        e_Qor_ServiceManagerFlag_Destroying)) ==
                       e_Qor_ServiceManagerFlag_ReenablePending;
  // Fires 1 only for a restart that is not also a destroy; a destroy or a plain disable fires 0.
  Qor_ServiceManagerFire(hThis, restart ? 1 : 0);
  // The flag stays set through Enable, because OfflineDecision needs it to recognise the restart.
  // The result of Enable is not passed on; the caller gets the status of the disable.
  if ((hThis->flags & e_Qor_ServiceManagerFlag_ReenablePending) != 0) {
    hThis->cause = e_Qor_LineCause_Restart;
    Qor_ServiceManagerEnable(hThis);
  }
  if ((hThis->flags & e_Qor_ServiceManagerFlag_Destroying) != 0) {
    hThis->flags &= ~e_Qor_ServiceManagerFlag_Destroying;
    Qor_ServiceManagerFire(hThis, 0);
  }
  // The line is Disabled whatever failed on the way: reported, the process goes on.
  if (Qor_IsFailure(status)) SM_FAIL(e_Qor_SmFn_Enable, status);
  return status;
}

// Marks the line for disable and enable, then starts whatever step its state allows. previousState
// decides whether OfflineDecision signs in again afterwards.
T_Qor_Status Qor_ServiceManagerRestart(T_Qor_ServiceManager hManager) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_Enable);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hManager->hMutex);
  // A restart already under way covers this request too.
  if ((hManager->flags & e_Qor_ServiceManagerFlag_DisablePending) != 0) return e_Qor_Status_Success;
  hManager->flags |=
      e_Qor_ServiceManagerFlag_DisablePending | e_Qor_ServiceManagerFlag_ReenablePending;
  Qor_TimerStop(hManager->hTimer);
  switch (hManager->lineState) {
    case e_Qor_LineState_Disabled:
      // Nothing has to be disabled, so only the enable half of the restart remains.
      hManager->flags &= ~e_Qor_ServiceManagerFlag_DisablePending;
      hManager->previousState = e_Qor_LineState_Offline;
      hManager->cause = e_Qor_LineCause_Restart;
      return Qor_ServiceManagerEnable(hManager);
    case e_Qor_LineState_Offline:
      // A line waiting for its next try was on its way up: it signs in
      // again once enabled, rather than lose the try the timer held.
      hManager->previousState =
          hManager->retryDueMs != 0 ? e_Qor_LineState_Registering : e_Qor_LineState_Offline;
      hManager->cause = e_Qor_LineCause_Restart;
      // previousState has to be settled before this call, since Disable zeroes retryDueMs.
      return Qor_ServiceManagerDisable(hManager);
    case e_Qor_LineState_Registering:
      // Nothing is stopped here: both flags stay set, and Online as the previous state makes the
      // line sign in again after the restart.
      hManager->previousState = e_Qor_LineState_Online;
      return e_Qor_Status_Success;
    case e_Qor_LineState_Online:
      hManager->previousState = e_Qor_LineState_Online;
      hManager->cause = e_Qor_LineCause_Restart;
      return Qor_ServiceManagerGoOffline(hManager);
    case e_Qor_LineState_OfflineToDisabled:
      // The disable is already running, so only the re-enable is left pending for Disable to pick
      // up at its end.
      hManager->flags &= ~e_Qor_ServiceManagerFlag_DisablePending;
      hManager->previousState = e_Qor_LineState_Offline;
      return e_Qor_Status_Success;
    // Includes a line still being enabled, where OnProviderEnabled finds the flags and does the
    // disable.
    default: hManager->previousState = e_Qor_LineState_Offline; return e_Qor_Status_Success;
  }
}
