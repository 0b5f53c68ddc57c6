// A session's attributes as its services read and set them by id: the
// identities as URI text, the header values through the session's headers.
#include "qor_call_info.h"
#include "qor_ms_session_private.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 { fnGetAttribute = 20, fnSetAttribute = 21 };

// The URI field of an attribute id; null for ids that name no URI.
T_Qor_HSipUri* UriField(T_Qor_MSSession hThis, T_Qor_UInt32 eAttribute) {
  switch (eAttribute) {
    case e_Qor_MSAttributeRequestUri: return &hThis->m_hRequestUri;
    case e_Qor_MSAttributeLocalUri: return &hThis->m_hLocalUri;
    case e_Qor_MSAttributePreferredSipUri: return &hThis->m_hPreferredSipUri;
    case e_Qor_MSAttributePreferredTelUri: return &hThis->m_hPreferredTelUri;
    case e_Qor_MSAttributeRemoteUri: return &hThis->m_hRemoteUri;
    case e_Qor_MSAttributePeerTelUri: return &hThis->m_hPeerTelUri;
    case e_Qor_MSAttributePeerSipUri: return &hThis->m_hPeerSipUri;
    default: return nullptr;
  }
}

// Only the request target and the preferred identities are the services' to set.
bool UriIsSettable(T_Qor_UInt32 eAttribute) {
  return eAttribute == e_Qor_MSAttributeRequestUri ||
         eAttribute == e_Qor_MSAttributePreferredSipUri ||
         eAttribute == e_Qor_MSAttributePreferredTelUri;
}

bool SettingAllowed(T_Qor_UInt32 eState) {
  return eState >= e_Qor_MSSessionStateStarting && eState <= e_Qor_MSSessionStateConnected;
}

T_Qor_Status GetUri(T_Qor_HSipUri hUri, T_Qor_HString hOut) {
  T_Qor_Status status = Qor_StringClear(hOut);
  if (Qor_IsFailure(status) || hUri == nullptr) return status;
  T_Qor_HString hText = nullptr;
  status = Qor_SipUriToString(hUri, &hText, 1);
  if (Qor_IsSuccess(status)) status = Qor_StringAssign(hOut, hText);
  Qor_StringDestroy(&hText);
  return status;
}

// A URI once set stays: the first service to name the target or an
// identity wins, and a later one learns so (9).
T_Qor_Status SetUri(T_Qor_HSipUri* phField, T_Qor_HString hText) {
  if (*phField != nullptr) return e_Qor_Status_AlreadySet;
  if (hText == nullptr) return e_Qor_Status_Success;
  return Qor_SipUriParse(phField, hText);
}

// "Name: value" for every request of the session-layer session; a name
// that would change the dialog or frame the message is refused.
T_Qor_Status AddExtraHeader(T_Qor_MSSession hThis, T_Qor_HString hText) {
  if (hThis->m_hCallInfo == nullptr) return e_Qor_Status_IllegalState;
  T_Qor_HString hName = nullptr;
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = Qor_MSHeadersSplitExtra(hText, &hName, &hValue);
  if (Qor_IsSuccess(status))
    status = Qor_SessionManagerAddHeader(hThis->m_hCallInfo, hName, hValue, 1);
  Qor_StringDestroy(&hName);
  Qor_StringDestroy(&hValue);
  return status;
}

T_Qor_Status SetLocked(T_Qor_MSSession hThis, T_Qor_UInt32 eAttribute, T_Qor_HString hText) {
  if (!SettingAllowed(hThis->m_eState)) return e_Qor_Status_IllegalState;
  T_Qor_HSipUri* phUri = UriField(hThis, eAttribute);
  if (phUri != nullptr)
    return UriIsSettable(eAttribute) ? SetUri(phUri, hText) : T_Qor_Status{e_Qor_Status_Success};
  if (eAttribute == e_Qor_MSAttributeExtraHeader) return AddExtraHeader(hThis, hText);
  return Qor_MSHeadersSet(&hThis->m_stHeaders, eAttribute, hText);
}

}  // namespace

T_Qor_Status Qor_MSSessionGetAttribute(T_Qor_MSSession hSession, T_Qor_UInt32 eAttribute,
                                       T_Qor_HString hOut) {
  if (hOut == nullptr) return QOR_FAIL(kModule, fnGetAttribute, e_Qor_Status_NullPointer);
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnGetAttribute, status);
  T_Qor_HSipUri* phUri = UriField(hSession, eAttribute);
  status = phUri != nullptr ? GetUri(*phUri, hOut)
                            : Qor_MSHeadersGet(&hSession->m_stHeaders, eAttribute, hOut);
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnGetAttribute, status);
}

T_Qor_Status Qor_MSSessionSetAttribute(T_Qor_MSSession hSession, T_Qor_UInt32 eAttribute,
                                       T_Qor_HString hText) {
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnSetAttribute, status);
  status = SetLocked(hSession, eAttribute, hText);
  Qor_MSSessionUnlock(hSession);
  return Qor_IsFailure(status) || status == e_Qor_Status_AlreadySet
             ? QOR_FAIL(kModule, fnSetAttribute, status)
             : status;
}
