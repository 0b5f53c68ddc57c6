// The adapter's own authentication: its context, made once the stack runs
// from the line's identity and password; the credentials and decoration
// that every request of the adapter's transactions gets just before the kit
// writes it; and the challenges and Authentication-Info of their answers.
#include <cstring>
#include <string>

#include "qor_line.h"
#include "qor_service_manager.h"
#include "qor_sip_adapter_private.h"

namespace {

constexpr T_Qor_UInt16 kFn = e_Qor_SipAdapterFn_Credentials;

T_Qor_Status Fail(T_Qor_Status status) { return QOR_SIPA_FAIL(kFn, status); }

std::string Utf8Of(T_Qor_HString hText) {
  std::string text;
  if (hText != nullptr) Qor_StringConvertStringToUtf8Text(hText, &text);
  return text;
}

std::string LineDomain(T_Qor_UInt8 ucLine) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_HString hDomain = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  Qor_ServiceManagerGetLineDomain(hManager, ucLine, &hDomain);
  std::string domain = Utf8Of(hDomain);
  Qor_StringDestroy(&hDomain);
  return domain;
}

}  // namespace

T_Qor_Status Qor_SipAdapterCreateAuthContext(T_Qor_HSipAdapter hSipAdapter) {
  if (hSipAdapter == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  const T_Qor_SipAdapterSettings& s = hSipAdapter->settings;
  if (s.iAuthType != e_Qor_SipAuth_Digest && s.iAuthType != e_Qor_SipAuth_EarlyIms &&
      s.iAuthType != e_Qor_SipAuth_ImsAka)
    return Fail(e_Qor_Status_UnknownFailure);
  const std::string user = Utf8Of(s.hPrivateId);
  const std::string domain = LineDomain(hSipAdapter->ucLineIndex);
  T_Qor_SipAuthSettings settings{};
  settings.uiType = static_cast<T_Qor_UInt32>(s.iAuthType);
  settings.pcUserName = user.c_str();
  // The password buffer holds the text with its NUL; AKA answers with RES.
  if (s.iAuthType == e_Qor_SipAuth_Digest && !s.password.empty()) {
    settings.pucPassword = reinterpret_cast<const T_Qor_UInt8*>(s.password.data());
    settings.uiPasswordLength =
        static_cast<T_Qor_UInt32>(strnlen(s.password.data(), s.password.size()));
  }
  settings.pcHomeDomain = domain.c_str();
  settings.hooks = Qor_SipAdapterNeighboursOf().xAuthHooks;
  T_Qor_Status status = Qor_SipAuthCreateContext(&settings, &hSipAdapter->hAuth);
  return Qor_IsSuccess(status) ? status : Fail(status);
}

T_Qor_Status Qor_SipAdapterAddCredentials(T_Qor_HSipAdapter hSipAdapter, void*,
                                          x_IFX_SIP_Message* pStackMessage,
                                          T_Qor_SipAuthContext hAuthContext,
                                          const char* pcNextHop) {
  if (hSipAdapter == nullptr || hAuthContext == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  if (pStackMessage == nullptr) return Fail(e_Qor_Status_IllegalArgument);
  if (IFX_SIP_MsgGetKind(pStackMessage) != IFX_SIP_MSG_REQUEST) return e_Qor_Status_Success;
  // Only the adapter's own context speaks for the security agreement; a
  // register client's writes its own headers.
  T_Qor_Status status = hAuthContext == hSipAdapter->hAuth
                            ? Qor_SipAuthAddSecurityHeaders(hAuthContext, pStackMessage)
                            : T_Qor_Status{e_Qor_Status_Success};
  if (Qor_IsSuccess(status))
    status = Qor_SipAuthAddCredentials(hAuthContext, pStackMessage, pcNextHop);
  return Qor_IsSuccess(status) ? status : Fail(status);
}

T_Qor_Status Qor_SipAdapterGetAuthContext(T_Qor_HSipAdapter hSipAdapter,
                                          T_Qor_SipAuthContext* phAuthContext) {
  if (hSipAdapter == nullptr || phAuthContext == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLock(hSipAdapter);
  *phAuthContext = hSipAdapter->hAuth;
  Qor_SipAdapterUnlock(hSipAdapter);
  return e_Qor_Status_Success;
}

// Credentials, then the line's Route when the proxy routes loosely, then
// what every request carries: access network, rport behind a NAT, and the
// compression parameter.
T_Qor_Status Qor_SipAdapterDecorateRequest(T_Qor_SipTransactionContext* pContext,
                                           x_IFX_SIP_Message* pStackMessage) {
  T_Qor_HSipAdapter hSipAdapter = pContext->hAdapter;
  T_Qor_Status status = Qor_SipAdapterAddCredentials(hSipAdapter, nullptr, pStackMessage,
                                                     hSipAdapter->hAuth, pContext->nextHop.c_str());
  if (Qor_IsSuccess(status) && hSipAdapter->settings.bLooseRouter)
    status = Qor_SipAdapterAddRoute(hSipAdapter, pStackMessage, pContext->ucLine);
  if (Qor_IsSuccess(status))
    status = Qor_SipAdapterAddAccessNetworkInfo(hSipAdapter, pStackMessage);
  if (Qor_IsSuccess(status))
    status = Qor_SipAdapterAddViaRport(hSipAdapter, pContext->ucLine, pStackMessage);
  if (Qor_IsSuccess(status)) status = Qor_SipAdapterAddViaCompression(hSipAdapter, pStackMessage);
  return status;
}

T_Qor_Status Qor_SipAdapterAuthenticateResponse(T_Qor_SipTransactionContext* pContext,
                                                x_IFX_SIP_Message* pResponse) {
  T_Qor_SipAuthContext hAuth = pContext->hAdapter->hAuth;
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  if (hAuth == nullptr) return e_Qor_Status_Success;
  if (iCode == 401 || iCode == 407)
    return Qor_SipAuthHandleChallenge(hAuth, pResponse, pContext->nextHop.c_str());
  if (iCode >= 200 && iCode < 300) return Qor_SipAuthCheckAuthenticationInfo(hAuth, pResponse);
  return e_Qor_Status_Success;
}
