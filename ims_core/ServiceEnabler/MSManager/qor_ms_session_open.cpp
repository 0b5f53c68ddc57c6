// The session-layer session under a multimedia session: made on the
// session's line, told which headers of the peer to keep, and let go of
// again when the multimedia session is destroyed.
#include <iterator>

#include "qor_call_info.h"
#include "qor_configuration.h"
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"
#include "qor_session_manager.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 { fnOpen = 40, fnClose = 41 };

// Registered last to first.
T_Qor_Status KeepHeaders(T_Qor_HCallInfo hCallInfo) {
  T_Qor_Status status = e_Qor_Status_Success;
  for (size_t i = std::size(kQorMSKeptHeaders); i > 0 && Qor_IsSuccess(status); i--) {
    T_Qor_HString hName = nullptr;
    status = Qor_StringCreateFromAscii(kQorMSKeptHeaders[i - 1], &hName);
    if (Qor_IsSuccess(status)) status = Qor_SessionManagerAddCapturedHeaderName(hCallInfo, hName);
    Qor_StringDestroy(&hName);
  }
  return status;
}

// A plain SIP line, or a configuration that asks for IETF behaviour on
// every line, drops the IMS extensions (preconditions) from the call.
T_Qor_Status ApplyIetfMode(T_Qor_MSSession hThis) {
  T_Qor_Bool ietf = hThis->m_bIetfLine != 0 ? 1 : 0;
  if (ietf == 0) {
    T_Qor_ServiceManager hServiceManager = nullptr;
    if (Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hServiceManager))) {
      qor_msmanager::IsConfigYes(hServiceManager, e_Qor_Configuration_IETFModeEnabled, &ietf);
    }
  }
  return ietf != 0 ? Qor_SessionManagerSetIetfMode(hThis->m_hCallInfo)
                   : T_Qor_Status{e_Qor_Status_Success};
}

T_Qor_Status OpenLayer(T_Qor_MSSession hThis) {
  T_Qor_HSessionManager hManager = nullptr;
  T_Qor_Status status = Qor_SessionManagerGetInstance(&hManager);
  if (Qor_IsSuccess(status)) {
    status = Qor_SessionManagerCreateSession(hManager, hThis->m_ucLineIndex, &hThis->m_hSession);
  }
  if (Qor_IsSuccess(status))
    status = Qor_SessionManagerGetCallInfo(hThis->m_hSession, &hThis->m_hCallInfo);
  if (Qor_IsSuccess(status)) status = ApplyIetfMode(hThis);
  if (Qor_IsSuccess(status)) status = KeepHeaders(hThis->m_hCallInfo);
  if (Qor_IsSuccess(status)) status = Qor_MSSessionListen(hThis);
  if (Qor_IsSuccess(status)) status = Qor_MSSessionAddReferHandler(hThis);
  return status;
}

}  // namespace

const char* const kQorMSKeptHeaders[kQorMSKeptHeaderCount] = {
    "User-Agent", "Server",   "Require",     "Supported", "Accept-Contact", "Privacy",
    "Allow",      "Replaces", "Referred-By", "Contact",   "Subject",
};

T_Qor_Status Qor_MSSessionOpen(T_Qor_MSSession hSession, T_Qor_Bool bPrivacy) {
  if (hSession == nullptr) return QOR_CATCH(kModule, fnOpen, e_Qor_Status_InvalidHandle);
  T_Qor_Status status = OpenLayer(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnOpen, status);
  hSession->m_stHeaders.m_bPrivacy = bPrivacy;
  hSession->m_eState = e_Qor_MSSessionStateStarting;
  // A hidden caller presents no identity a service preferred.
  if (bPrivacy != 0) {
    Qor_SipUriDestroy(&hSession->m_hPreferredSipUri);
    Qor_SipUriDestroy(&hSession->m_hPreferredTelUri);
  }
  // A redial opens the session again: the last attempt's target goes.
  Qor_SipUriDestroy(&hSession->m_hRequestUri);
  status = Qor_SipUriCopy(hSession->m_hRemoteUri, &hSession->m_hRequestUri);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnOpen, status);
}

void Qor_MSSessionClose(T_Qor_MSSession hSession) {
  if (hSession->m_hSession == nullptr) return;
  // Whatever the session layer still reports is for a session gone.
  if (hSession->m_usListenerId != 0) {
    Qor_SessionManagerRemoveListener(hSession->m_hSession, hSession->m_usListenerId);
    hSession->m_usListenerId = 0;
  }
  Qor_MSSessionRemoveReferHandler(hSession);
  const T_Qor_UInt32 eState = hSession->m_eState;
  bool layerEnds = false;
  if (eState == e_Qor_MSSessionStateIdle) {
    // Never started: an incoming one that failed to be taken on stays with
    // the session layer, which ends it; one we made is ours to free.
    layerEnds = hSession->m_bIncoming != 0;
  } else if (eState != e_Qor_MSSessionStateTerminated) {
    const T_Qor_Status status = Qor_SessionManagerDisconnect(hSession->m_hSession);
    if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnClose, status);
    // A terminating session is freed by the session layer once it has
    // ended, unless there was nothing to hang up: then it never ends.
    layerEnds = eState == e_Qor_MSSessionStateTerminating && Qor_IsSuccess(status);
  }
  if (!layerEnds) Qor_SessionManagerDestroySession(&hSession->m_hSession);
  hSession->m_hSession = nullptr;
  hSession->m_hCallInfo = nullptr;
}
