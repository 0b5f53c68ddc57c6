// The INVITE of an outgoing session: who calls whom, the identity we
// present, privacy and the session timer, the header values the services
// set; then the session layer builds the offer and sends it.
#include "qor_call_info.h"
#include "qor_configuration.h"
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"

namespace {

// Fills the call info of a session with what its INVITE will carry, then starts the session layer.
// Each step runs only while the status before it is a success, so the first failure skips the
// rest, the start included. Values already set stay in the call info. Choosing the identity is a
// function of its own because building an incoming session uses it too, there without the
// configuration check made here.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 { fnSendInvite = 130, fnAddLocalHeaders = 131 };

// Callback for Qor_MSHeadersAddLocal: pCallInfo must be the session's T_Qor_HCallInfo, since the
// cast back is unchecked.
T_Qor_Status AddHeader(void* pCallInfo, T_Qor_HString hName, T_Qor_HString hValue,
                       T_Qor_Bool bEveryRequest) {
  return Qor_SessionManagerAddHeader(static_cast<T_Qor_HCallInfo>(pCallInfo), hName, hValue,
                                     bEveryRequest);
}

// A plain SIP configuration presents no asserted identity of ours.
bool PresentsIdentity() {
  T_Qor_ServiceManager hServiceManager = nullptr;
  // Stays 0 when the service manager cannot be had, so the identity is then presented.
  T_Qor_Bool ietf = 0;
  if (Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hServiceManager))) {
    qor_msmanager::IsConfigYes(hServiceManager, e_Qor_Configuration_IETFModeEnabled, &ietf);
  }
  return ietf == 0;
}

}  // namespace

T_Qor_Status Qor_MSSessionPresentIdentity(T_Qor_MSSession hSession) {
  // A preferred identity, even just one of the two, replaces the local URI entirely; the missing
  // one goes along as null.
  if (hSession->m_hPreferredSipUri != nullptr || hSession->m_hPreferredTelUri != nullptr) {
    return Qor_SessionManagerSetCallerIdentities(hSession->m_hCallInfo, hSession->m_hPreferredSipUri,
                                                 hSession->m_hPreferredTelUri);
  }
  T_Qor_Int32 eScheme = e_Qor_SipUri_Other;
  const T_Qor_Status status = Qor_SipUriGetScheme(hSession->m_hLocalUri, &eScheme);
  if (Qor_IsFailure(status)) return status;
  // The scheme picks the slot: a tel local URI goes in the second with null in the first, sip or
  // sips the other way round.
  if (eScheme == e_Qor_SipUri_Tel) {
    return Qor_SessionManagerSetCallerIdentities(hSession->m_hCallInfo, nullptr,
                                                 hSession->m_hLocalUri);
  }
  if (eScheme == e_Qor_SipUri_Sip || eScheme == e_Qor_SipUri_Sips) {
    return Qor_SessionManagerSetCallerIdentities(hSession->m_hCallInfo, hSession->m_hLocalUri,
                                                 nullptr);
  }
  return e_Qor_Status_Success;  // another scheme has no identity to present
}

T_Qor_Status Qor_MSSessionAddLocalHeaders(T_Qor_MSSession hSession) {
  const T_Qor_Status status = Qor_MSHeadersAddLocal(&hSession->m_stHeaders, hSession->m_bIncoming,
                                                    AddHeader, hSession->m_hCallInfo);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnAddLocalHeaders, status);
}

T_Qor_Status Qor_MSSessionSendInvite(T_Qor_MSSession hSession) {
  T_Qor_HCallInfo hInfo = hSession->m_hCallInfo;
  T_Qor_Status status = Qor_SessionManagerSetLocalUri(hInfo, hSession->m_hLocalUri);
  if (Qor_IsSuccess(status)) status = Qor_SessionManagerSetRemoteUri(hInfo, hSession->m_hRequestUri);
  if (Qor_IsSuccess(status)) {
    status = Qor_SessionManagerSetRemoteTarget(hInfo, hSession->m_hRequestUri);
  }
  if (Qor_IsSuccess(status) && PresentsIdentity()) status = Qor_MSSessionPresentIdentity(hSession);
  if (Qor_IsSuccess(status)) {
    status = Qor_SessionManagerSetOptionFlag(hInfo, hSession->m_stHeaders.m_bPrivacy);
  }
  if (Qor_IsSuccess(status)) status = Qor_SessionManagerSetSessionTimer(hInfo, 1);
  if (Qor_IsSuccess(status)) status = Qor_MSSessionAddLocalHeaders(hSession);
  // Must come last: the call info has to be complete before the session layer sends from it.
  if (Qor_IsSuccess(status)) status = Qor_SessionManagerStart(hSession->m_hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnSendInvite, status);
}
