// What the identity behind a subscription adds to its requests: the extra
// headers its owner asked for, the credentials of the registration that
// serves the local identity (and the answer to a challenge with them), the
// Contact that registration made, the outbound Route of an initial
// SUBSCRIBE and, on an IMS AKA line, P-Access-Network-Info; and the
// Subscription-State expires of an outgoing NOTIFY.
#include <strings.h>

#include <algorithm>

#include "qor_line.h"
#include "qor_memory.h"
#include "qor_service_manager.h"
#include "qor_sip_adapter_transactions.h"
#include "qor_sip_reg_client.h"
#include "qor_sip_subscription_private.h"
#include "qor_string.h"

namespace {

// A core string of UTF-8 text, released with the object.
class Text {
 public:
  // Empty text creates no core string, so the handle stays null; the callers below test Get() for
  // null to skip lookups that need an identity.
  explicit Text(const std::string& sText) {
    if (!sText.empty()) Qor_StringCreateFromUtf8(sText.c_str(), &m_hText);
  }
  ~Text() { Qor_StringDestroy(&m_hText); }
  // Copying is barred because two objects holding the same handle would each destroy it.
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  T_Qor_HString Get() const { return m_hText; }

 private:
  T_Qor_HString m_hText = nullptr;
};

// Every Contact of the message replaced by the registered one.
T_Qor_Status SetContact(x_IFX_SIP_Message* pMsg, T_Qor_HString hContact) {
  char* pcContact = nullptr;
  T_Qor_Status status = Qor_SipStringToUtf8(hContact, &pcContact);
  if (Qor_IsSuccess(status))
    status = Qor_SipMessageReplaceHeader(pMsg, IFX_SIP_HDR_CONTACT, pcContact);
  // Reached whether or not the header was replaced, so the converted text is released on both
  // paths.
  Qor_Free(&pcContact);
  return status;
}

// Headers go on in the order the owner gave them, and the first one the kit refuses ends the loop
// with IllegalArgument; those added before it stay in the message. Besides writing headers, the
// loop can clear bImplicit on the subscription itself.
T_Qor_Status AddExtraHeaders(T_Qor_HSipSubscription hSub, x_IFX_SIP_Message* pMsg) {
  for (const auto& header : hSub->extraHeaders) {
    // A REFER that asks for no implicit subscription expects no NOTIFY (RFC 4488).
    if (hSub->iKind == 1 && strcasecmp(header.first.c_str(), "Refer-Sub") == 0 &&
        strcasecmp(header.second.c_str(), "false") == 0)
      hSub->bImplicit = 0;
    if (IFX_SIP_AddHeaderByName(pMsg, header.first.c_str(), header.second.c_str(), nullptr) != 0)
      return QOR_SIPSUB_FAIL(e_Qor_Status_IllegalArgument);
  }
  return e_Qor_Status_Success;
}

// All three tests are needed: a REFER also runs as an Initial transaction, so the method number
// tells it apart, and a request inside a dialog follows the route set of that dialog instead of a
// Route added here.
bool IsInitialSubscribe(T_Qor_HSipSubscription hSub, const x_IFX_SIP_Message* pMsg) {
  return !hSub->bInDialog && hSub->iTransaction == e_Qor_SipSubTransaction_Initial &&
         IFX_SIP_MsgGetMethodNumber(pMsg) == IFX_SIP_SUBSCRIBE;
}

// The challenged request once more; a REFER cannot be repeated by the kit.
T_Qor_Status SendAgain(T_Qor_HSipSubscription hSub) {
  const auto& kit = Qor_SipSubscriptionKit();
  // Starts as a failure, so an initial REFER, or a subscription with no transaction running, sends
  // nothing and ends in UnknownFailure.
  int iResult = -1;
  switch (hSub->iTransaction) {
    case e_Qor_SipSubTransaction_Initial:
      if (hSub->iKind != 1) iResult = kit.pfnSubscribeAgain(hSub->uiKitSub);
      break;
    case e_Qor_SipSubTransaction_Refresh:
      // The clamp matters because the kit takes an unsigned expiry: -1 cast directly would ask for
      // 4294967295 seconds.
      iResult = kit.pfnRefresh(hSub->uiKitSub, nullptr,
                               static_cast<uint32_t>(std::max(hSub->iRequestedExpires, 0)));
      break;
    case e_Qor_SipSubTransaction_Unsubscribe:
      // An expiry of 0 is what makes a SUBSCRIBE end the subscription, so the repeat has to carry
      // 0 again and not the requested expiry.
      iResult = kit.pfnRefresh(hSub->uiKitSub, nullptr, 0);
      break;
    default: break;
  }
  if (iResult != 0) return QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}

}  // namespace

// The lookup results are judged by the handle alone, not by a status. The answer can still be null
// when neither the registration nor the adapter has a context, and both callers in this file test
// for that.
T_Qor_SipAuthContext Qor_SipSubscriptionAuthOf(T_Qor_HSipSubscription hSub) {
  T_Qor_SipAuthContext hAuth = nullptr;
  Text identity(hSub->sLocalIdentity);
  if (identity.Get() != nullptr)
    Qor_SipAdapterGetRegIdentityData(hSub->hAdapter, identity.Get(), &hAuth);
  if (hAuth == nullptr) Qor_SipAdapterGetAuthContext(hSub->hAdapter, &hAuth);
  return hAuth;
}

// Each step runs only while status is still good, so the first failure skips the later additions,
// yet control still reaches the release of the Contact string before the single exit.
T_Qor_Status Qor_SipSubscriptionAddIdentityData(T_Qor_HSipSubscription hSub,
                                                x_IFX_SIP_Message* pStackMessage) {
  T_Qor_HSipAdapter hAdapter = hSub->hAdapter;
  T_Qor_Status status = AddExtraHeaders(hSub, pStackMessage);
  // Zeroed beforehand, so if no settings are filled in, bLooseRouter reads as off and no Route is
  // added.
  T_Qor_SipAdapterCallSettings xSettings{};
  Qor_SipAdapterGetCallSettings(hAdapter, &xSettings);
  if (Qor_IsSuccess(status) && xSettings.bLooseRouter && IsInitialSubscribe(hSub, pStackMessage))
    status = Qor_SipAdapterAddRoute(hAdapter, pStackMessage, hSub->ucLine);
  T_Qor_SipAuthContext hAuth = Qor_SipSubscriptionAuthOf(hSub);
  // Having no authentication context is not an error: the request then goes out without
  // credentials.
  if (Qor_IsSuccess(status) && hAuth != nullptr)
    status = Qor_SipAdapterAddCredentials(hAdapter, hSub, pStackMessage, hAuth,
                                          Qor_SipAdapterLineNextHop(hSub->ucLine).c_str());
  T_Qor_HString hContact = nullptr;
  Text identity(hSub->sLocalIdentity);
  if (Qor_IsSuccess(status) && identity.Get() != nullptr)
    Qor_SipAdapterGetRegContactParams(hAdapter, identity.Get(), &hContact);
  // Without a registered Contact the message keeps the one it already has.
  if (Qor_IsSuccess(status) && hContact != nullptr) status = SetContact(pStackMessage, hContact);
  Qor_StringDestroy(&hContact);
  T_Qor_Int32 iAuthType = 0;
  Qor_SipAdapterGetAuthType(hAdapter, &iAuthType);
  // The result of this call is not looked at, so a missing access network header does not fail the
  // request.
  if (Qor_IsSuccess(status) && iAuthType == e_Qor_SipAuthType_ImsAka)
    Qor_SipAdapterAddAccessNetworkInfo(hAdapter, pStackMessage);  // only while protected
  if (Qor_IsFailure(status)) return QOR_SIPSUB_FAIL(status);
  return e_Qor_Status_Success;
}

// Success with *pbResent false means that the response stands and the caller has to deal with it;
// *pbResent true means that the request is on its way again. Failure is returned only when the
// Authentication-Info check of a 2xx fails.
T_Qor_Status Qor_SipSubscriptionAuthenticate(T_Qor_HSipSubscription hSub,
                                             x_IFX_SIP_Message* pResponse, bool* pbResent) {
  *pbResent = false;
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  T_Qor_SipAuthContext hAuth = Qor_SipSubscriptionAuthOf(hSub);
  if (hAuth == nullptr) return e_Qor_Status_Success;
  if (iCode >= 200 && iCode < 300) {
    // A success closes the round, so a challenge to a later refresh gets its own single retry.
    hSub->bAuthRetry = 0;
    const T_Qor_Status status = Qor_SipAuthCheckAuthenticationInfo(hAuth, pResponse);
    if (Qor_IsFailure(status)) return QOR_SIPSUB_FAIL(status);
    return e_Qor_Status_Success;
  }
  // Other statuses leave bAuthRetry untouched: with 401, resend, 100, 401, the 100 does not reset
  // it and the second 401 is still recognised as a repeat.
  if (iCode != 401 && iCode != 407) return e_Qor_Status_Success;
  // A second challenge in a row is the request's outcome.
  if (hSub->bAuthRetry) {
    // Cleared so that the next request of this subscription may answer a challenge again.
    hSub->bAuthRetry = 0;
    return e_Qor_Status_Success;
  }
  // The challenge goes into the context before the resend, since the credentials of the repeated
  // request come from that same context.
  T_Qor_Status status =
      Qor_SipAuthHandleChallenge(hAuth, pResponse, Qor_SipAdapterLineNextHop(hSub->ucLine).c_str());
  if (Qor_IsSuccess(status)) status = SendAgain(hSub);
  // A challenge that cannot be answered, or a request that cannot be repeated such as a REFER, is
  // not an error here: *pbResent is still false, so the 401 or 407 itself becomes the outcome.
  if (Qor_IsFailure(status)) return e_Qor_Status_Success;
  hSub->bAuthRetry = 1;
  *pbResent = true;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipSubscriptionSetNotifyExpires(T_Qor_HSipAdapter hSipAdapter,
                                                 T_Qor_HSipSubscription hSub,
                                                 x_IFX_SIP_Message* pStackMessage) {
  if (hSipAdapter == nullptr || hSub == nullptr || pStackMessage == nullptr)
    return QOR_SIPSUB_FAIL(e_Qor_Status_InvalidHandle);
  x_IFX_SIP_Header header{};
  char acValue[256] = {0};
  // A NOTIFY whose Subscription-State is absent or cannot be read is left as it is and still
  // counts as success.
  if (IFX_SIP_GetHeaderByName(pStackMessage, "Subscription-State", 1, &header) != 0 ||
      IFX_SIP_HdrGetValue(&header, acValue, sizeof acValue) != 0)
    return e_Qor_Status_Success;
  std::string sValue(acValue);
  const size_t uiAt = sValue.find(";expires=");
  // A negative iNotifyExpires means that the owner set no expiry, so the text of the kit stays.
  if (uiAt == std::string::npos || hSub->iNotifyExpires < 0) return e_Qor_Status_Success;
  // The 9 is the length of ";expires=". In "active;expires=0" the match is at 6 and the number
  // starts at 15. With no further ';' uiEnd is npos, and substr then simply runs to the end of the
  // value.
  const size_t uiStart = uiAt + 9;
  const size_t uiEnd = sValue.find(';', uiStart);
  const std::string sOld = sValue.substr(uiStart, uiEnd - uiStart);
  // With iNotifyExpires 60, "active;expires=0" becomes "active;expires=60" for any kind, while
  // "active;expires=300" is rewritten only on the NOTIFY of a REFER.
  if (sOld != "0" && hSub->iKind != 1) return e_Qor_Status_Success;
  sValue.replace(uiStart, sOld.size(), std::to_string(hSub->iNotifyExpires));
  // The old header is removed before the new one is added, so the message does not carry two
  // Subscription-State values.
  if (IFX_SIP_RemoveHeader(pStackMessage, &header) != 0 ||
      IFX_SIP_AddHeaderByName(pStackMessage, "Subscription-State", sValue.c_str(), nullptr) != 0)
    return QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}
