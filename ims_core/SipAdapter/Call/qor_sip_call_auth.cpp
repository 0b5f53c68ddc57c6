// Challenges to a call's INVITE: the authentication context of the call's
// identity (its REGISTER client's, else the adapter's own) answers a 401 or
// 407 to the initial INVITE, and the INVITE goes again from a 0 ms timer on
// a new kit call, with the first one's Call-ID and From tag, the next CSeq
// and credentials. A second challenge in a row is reported like any other
// final response.
#include <string>

#include "qor_line.h"
#include "qor_memory.h"
#include "qor_service_manager.h"
#include "qor_sip_adapter_transactions.h"
#include "qor_sip_call_private.h"
#include "qor_sip_reg_client.h"

namespace {

T_Qor_SipAuthContext AuthOf(T_Qor_HSipCall hCall) {
  T_Qor_SipAuthContext hAuth = nullptr;
  if (hCall->hIdentity != nullptr)
    Qor_SipAdapterGetRegIdentityData(hCall->hAdapter, hCall->hIdentity, &hAuth);
  if (hAuth == nullptr) Qor_SipAdapterGetAuthContext(hCall->hAdapter, &hAuth);
  return hAuth;
}

bool HeaderValue(const x_IFX_SIP_Message* pMsg, int32_t iId, std::string* psValue) {
  x_IFX_SIP_Header xHeader{};
  char acValue[1024];
  if (IFX_SIP_GetHeader(pMsg, iId, 1, &xHeader) != 0 ||
      IFX_SIP_HdrGetValue(&xHeader, acValue, sizeof acValue) != 0)
    return false;
  psValue->assign(acValue);
  return true;
}

bool ReplaceHeader(x_IFX_SIP_Message* pMsg, int32_t iId, const std::string& value) {
  return Qor_IsSuccess(Qor_SipMessageReplaceHeader(pMsg, iId, value.c_str()));
}

// The challenged INVITE's kit call has ended its transaction; the retry
// starts a new one with the call as its data.
T_Qor_Status RenewKitCall(T_Qor_HSipCall hCall) {
  const T_Qor_SipCallKit& kit = Qor_SipCallKit();
  T_Qor_SipAdapterCallSettings xSettings{};
  Qor_SipAdapterGetCallSettings(hCall->hAdapter, &xSettings);
  kit.pfnReleaseCall(hCall->uiKitCall);
  hCall->uiKitCall = 0;
  hCall->uiKitDialog = 0;
  if (kit.pfnCreateCall(xSettings.ucStackInstance, hCall, &hCall->uiKitCall) != 0)
    return QOR_SIPCALL_FAIL(e_Qor_Status_UnknownFailure);
  return kQorSipCallOk;
}

// A retry that cannot go ends the call.
void OnRetry(T_Qor_UserData pUser, T_Qor_Status) {
  auto hCall = static_cast<T_Qor_HSipCall>(pUser);
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsFailure(guard.Status())) return;
  T_Qor_Status status = RenewKitCall(hCall);
  if (Qor_IsSuccess(status)) status = Qor_SipCallSendRequest(hCall, e_Qor_SipCallRequest_Invite);
  if (Qor_IsFailure(status) && status != e_Qor_Status_EndedLifetime)
    status = Qor_SipCallSetState(hCall, e_Qor_SipCallState_Terminated);
  guard.Finish(status);
}

}  // namespace

T_Qor_Status Qor_SipCallHandleChallenge(T_Qor_HSipCall hCall, x_IFX_SIP_Message* pKitResponse) {
  const bool bAgain = hCall->bAuthRetry != 0;
  hCall->bAuthRetry = 0;
  T_Qor_SipAuthContext hAuth = AuthOf(hCall);
  if (bAgain || hCall->iState != e_Qor_SipCallState_Calling || hAuth == nullptr)
    return e_Qor_Status_NotFound;
  x_IFX_SIP_Message* pCopy = nullptr;
  T_Qor_Status status = Qor_SipAuthHandleChallenge(hAuth, pKitResponse, Qor_SipAdapterLineNextHop(hCall->ucLine).c_str());
  if (Qor_IsSuccess(status) && IFX_SIP_MsgCopy(pKitResponse, &pCopy) != 0)
    status = e_Qor_Status_UnknownFailure;
  if (Qor_IsFailure(status)) return QOR_SIPCALL_FAIL(status);
  IFX_SIP_MsgRelease(&hCall->pChallenge);
  hCall->pChallenge = pCopy;
  // The INVITE as it was sent becomes the outgoing message once more.
  T_Qor_HSipMessage hInvite = hCall->hSaved;
  hCall->hSaved = hCall->hOutgoing;
  hCall->hOutgoing = hInvite;
  Qor_SipCallResetSaved(hCall);
  hCall->bAuthRetry = 1;
  Qor_SipCallStartTimer(hCall, hCall->hRetry, OnRetry, 0);
  return kQorSipCallOk;
}

T_Qor_Status Qor_SipCallTakeChallengedIds(T_Qor_HSipCall hCall) {
  if (!hCall->bAuthRetry || hCall->pChallenge == nullptr) return kQorSipCallOk;
  uint32_t uiCSeq = 0;
  uint8_t ucMethod = 0;
  std::string callId, from;
  const bool ok =
      IFX_SIP_GetCSeq(hCall->pChallenge, &uiCSeq, &ucMethod) == 0 &&
      HeaderValue(hCall->pChallenge, IFX_SIP_HDR_CALL_ID, &callId) &&
      HeaderValue(hCall->pChallenge, IFX_SIP_HDR_FROM, &from) &&
      ReplaceHeader(hCall->pPending, IFX_SIP_HDR_CALL_ID, callId) &&
      ReplaceHeader(hCall->pPending, IFX_SIP_HDR_FROM, from) &&
      ReplaceHeader(hCall->pPending, IFX_SIP_HDR_CSEQ, std::to_string(uiCSeq + 1) + " INVITE");
  return ok ? kQorSipCallOk : QOR_SIPCALL_FAIL(e_Qor_Status_UnknownFailure);
}

// Every request goes through the context: the first of a context marks its
// initial Authorization as sent, and only those to the hop that challenged
// get credentials.
T_Qor_Status Qor_SipCallAddCredentials(T_Qor_HSipCall hCall, x_IFX_SIP_Message* pKitRequest) {
  T_Qor_SipAuthContext hAuth = AuthOf(hCall);
  if (hAuth == nullptr) return kQorSipCallOk;
  return Qor_SipAdapterAddCredentials(hCall->hAdapter, hCall, pKitRequest, hAuth,
                                      Qor_SipAdapterLineNextHop(hCall->ucLine).c_str());
}

// The context that answered the call's challenges takes the next nonce of a
// 2xx and checks its rspauth, so the next request proves itself with them.
T_Qor_Status Qor_SipCallCheckAuthenticationInfo(T_Qor_HSipCall hCall,
                                                const x_IFX_SIP_Message* pKitResponse) {
  const int iCode = IFX_SIP_MsgGetStatusCode(pKitResponse);
  T_Qor_SipAuthContext hAuth = AuthOf(hCall);
  if (iCode < 200 || iCode > 299 || hAuth == nullptr) return kQorSipCallOk;
  const T_Qor_Status status = Qor_SipAuthCheckAuthenticationInfo(hAuth, pKitResponse);
  return Qor_IsFailure(status) ? QOR_SIPCALL_FAIL(status) : kQorSipCallOk;
}
