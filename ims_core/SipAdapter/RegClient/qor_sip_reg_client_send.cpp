// Sending REGISTER requests: the initial one (and its re-send after a 423),
// the de-REGISTER, the owner's re-REGISTER, the steps they share, and what
// the client adds when the kit encodes one: the Contact value, the
// registration headers and one Call-ID with a rising CSeq for the whole
// registration, whichever kit client carries it.
#include "qor_configuration.h"
#include "qor_configuration_provider.h"
#include "qor_line.h"
#include "qor_service_manager.h"
#include "qor_sip_reg_client_private.h"

namespace {

constexpr T_Qor_UInt16 kFn = e_Qor_SipRegClientFn_Send;

T_Qor_Status Fail(T_Qor_Status status) { return QOR_SIPRC_FAIL(kFn, status); }

// bDown starts at 1, so a hook that fails without writing a value counts as a link that is down,
// and nothing is sent.
bool LinkDown(T_Qor_HSipRegClient hClient) {
  T_Qor_Bool bDown = 1;
  Qor_SipRegClientEnvOf().pfnIsLinkDown(hClient->hAdapter, &bDown);
  return bDown != 0;
}

// Freezes the pending Contact parameters for the REGISTER about to go out;
// Qor_SipRegClientBuildContact reads the frozen copy, not the pending one. With nothing pending
// the old copy is still dropped, so parameters of an earlier REGISTER do not linger.
void TakePendingParams(T_Qor_HSipRegClient hClient) {
  Qor_StringDestroy(&hClient->hParamsInEffect);
  if (hClient->hPendingParams != nullptr)
    Qor_StringCreateCopy(hClient->hPendingParams, &hClient->hParamsInEffect);
}

// A null listener keeps the earlier one together with its user pointer, which is what RunDeferred
// counts on when it passes nullptr. The two are replaced as a pair, and the listener struct is
// copied, so the caller's own need not outlive the call.
void KeepListener(T_Qor_HSipRegClient hClient, T_Qor_UserData pUserData,
                  const T_Qor_SipRegClientListener* pListener) {
  if (pListener == nullptr) return;
  hClient->pListenerUser = pUserData;
  hClient->listener = *pListener;
}

// The line's outbound proxy is every REGISTER's next hop; a line without
// one registers where its domain's records point.
T_Qor_Status SetNextHop(T_Qor_HSipRegClient hClient) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_HString hProxy = nullptr;
  T_Qor_UInt16 usProxyPort = 0, usSipPort = 0;
  Qor_ServiceManagerGetHandle(&hManager);
  T_Qor_Status status = Qor_ServiceManagerGetLineProxyAddress(hManager, hClient->ucLine, &hProxy);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetLineProxyPort(hManager, hClient->ucLine, &usProxyPort);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetLineSipPort(hManager, hClient->ucLine, &usSipPort);
  // The text is copied out and the handle released before the status is tested, so the early
  // return leaks nothing.
  std::string proxy = Qor_SipRegClientUtf8(hProxy);
  Qor_StringDestroy(&hProxy);
  if (Qor_IsFailure(status)) return status;
  // In this case the kit's next-hop setter is not called at all, and the ports read above go
  // unused.
  if (proxy.empty()) {
    // Without a proxy the registrar's domain is the next hop: the kit
    // locates it (RFC 3263), and credentials stay bound to it.
    hClient->nextHop = hClient->registrar;
    return e_Qor_Status_Success;
  }
  // Credentials stay bound to the proxy that challenged, whichever of its ports is used.
  hClient->nextHop = proxy + ":" + std::to_string(usProxyPort);
  // The nextHop text is complete by now and keeps the configured port. The call below may
  // overwrite both port variables, which then changes where the kit sends but not the name the
  // credentials are bound to: with port 5060 configured and 6000 protected, nextHop still ends in
  // ":5060".
  T_Qor_UInt8 ucInterface = 0;
  if (Qor_SipAdapterGetProtectedHop(hClient->hAdapter, hClient->ucLine, &ucInterface, &usSipPort,
                                    &usProxyPort) == e_Qor_Status_Success) {
    // The protected REGISTER names our protected server port in its Contact.
    Qor_StringDestroy(&hClient->hContactAddress);
    status = Qor_SipAdapterGetContactAddress(hClient->hAdapter, hClient->ucLine,
                                             &hClient->hContactAddress);
    // Sending on with no Contact address would leave Qor_SipRegClientBuildContact nothing to build
    // from, so the REGISTER is given up here.
    if (Qor_IsFailure(status)) return status;
  }
  return Qor_SipRegClientKit().pfnSetNextHop(hClient->uiKitClient, proxy.c_str(), usSipPort,
                                             usProxyPort, IFX_SIP_UDP) == 0
             ? T_Qor_Status{e_Qor_Status_Success}
             : T_Qor_Status{e_Qor_Status_UnknownFailure};
}

// The transport parameter the UDP size setting asks for ("" for none).
T_Qor_Status TransportParam(std::string* pParam) {
  T_Qor_HString hValue = nullptr;
  // A setting of -1 selects UDP, 0 selects TCP, and a value such as 1300 adds no parameter.
  // Because 0 is also the starting value, a failed read would look like TCP: callers must test the
  // status before they use the text.
  T_Qor_Int32 iSize = 0;
  T_Qor_Status status = Qor_SipRegClientReadParam(e_Qor_Configuration_UDPSize, &hValue);
  if (Qor_IsSuccess(status))
    status = Qor_StringParseInteger(Qor_SipRegClientUtf8(hValue).c_str(), &iSize);
  Qor_StringDestroy(&hValue);
  *pParam = iSize == -1 ? ";Transport=UDP" : iSize == 0 ? ";Transport=TCP" : "";
  return status;
}

bool SetHeader(x_IFX_SIP_Message* pMsg, int32_t iId, const std::string& value) {
  return Qor_IsSuccess(Qor_SipMessageReplaceHeader(pMsg, iId, value.c_str()));
}

bool SecurityAgreed() {
  // The hooks start zeroed, so an adapter that fills in none of them reads as "no agreement" and
  // not as a call through a stray pointer.
  T_Qor_SipAuthAkaHooks hooks{};
  Qor_SipAdapterGetAuthHooks(&hooks);
  return hooks.fnGetSecurityAgreement != nullptr &&
         hooks.fnGetSecurityAgreement(hooks.pOwner) != nullptr;
}

// Access-network information goes only over the protected channel: on a
// refresh or de-REGISTER, or while another registration holds it open; the
// initial REGISTER of the only client carries none.
bool ChannelProtected(T_Qor_HSipRegClient hClient) {
  // The count and the indexed reads are separate registry calls, so the caller holds the adapter's
  // lock across the whole walk.
  T_Qor_UInt32 uiCount = 0, uiLive = 0;
  Qor_SipRegistryGetCount(e_Qor_SipRegistry_RegClients, &uiCount);
  for (T_Qor_UInt32 i = 0; i < uiCount; ++i) {
    void* pObject = nullptr;
    if (Qor_IsSuccess(Qor_SipRegistryGetAt(e_Qor_SipRegistry_RegClients, i, &pObject)) &&
        Qor_SipRegClientAlive(static_cast<T_Qor_HSipRegClient>(pObject)))
      ++uiLive;
  }
  // The live count takes in this client too, hence the comparison with 1: a lone client on its
  // initial REGISTER counts 1 and gets false, while a second live client makes it 2 and gives
  // true.
  return uiLive > 1 || hClient->iTransaction == e_Qor_SipRegTxn_Refresh ||
         hClient->iTransaction == e_Qor_SipRegTxn_Deregister;
}

// The sec-agree option tags (RFC 3329: the registrar must apply the
// mechanism), Security-Client and Security-Verify from the client's
// authentication, and P-Access-Network-Info where the channel is protected.
T_Qor_Status AddSecurityAgreement(T_Qor_HSipRegClient hClient, T_Qor_HSipAdapter hAdapter,
                                  x_IFX_SIP_Message* pStackMessage) {
  for (const char* pName : {"Require", "Proxy-Require"}) {
    x_IFX_SIP_Header xHeader{};
    if (IFX_SIP_AddHeaderByName(pStackMessage, pName, "sec-agree", &xHeader) != 0)
      return e_Qor_Status_UnknownFailure;
  }
  // A client without an authentication context adds no security headers, and that is not an error.
  T_Qor_Status status = hClient->hAuth != nullptr
                            ? Qor_SipAuthAddSecurityHeaders(hClient->hAuth, pStackMessage)
                            : T_Qor_Status{e_Qor_Status_Success};
  // The lock covers the registry walk alone and is released before the header is added to the
  // message.
  Qor_SipAdapterLock(hAdapter);
  const bool bProtected = ChannelProtected(hClient);
  Qor_SipAdapterUnlock(hAdapter);
  if (Qor_IsSuccess(status) && bProtected)
    status = Qor_SipAdapterAddAccessNetworkInfo(hAdapter, pStackMessage);
  return status;
}

}  // namespace

// Reads one setting from the "default" profile. On success the caller owns *phValue and must
// destroy it; callers start it at null so that they can destroy it after a failure as well.
T_Qor_Status Qor_SipRegClientReadParam(T_Qor_UInt32 uiParam, T_Qor_HString* phValue) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ConfigurationProvider hProvider = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  T_Qor_Status status = Qor_ServiceManagerGetConfigurationProvider(hManager, &hProvider);
  // A lookup may succeed and still yield no provider; turning that into a failure keeps the steps
  // below from using a null handle.
  if (Qor_IsSuccess(status) && hProvider == nullptr) status = e_Qor_Status_InvalidHandle;
  T_Qor_HString hProfile = nullptr;
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii("default", &hProfile);
  if (Qor_IsSuccess(status))
    status = Qor_ConfigurationReadParam(hProvider, hProfile, uiParam, phValue);
  Qor_StringDestroy(&hProfile);
  return status;
}

// The caller sets iTransaction first, since the expiry is derived from it. It passes bNextHop as
// true for an initial REGISTER or one on a renewed kit client, which has no next hop yet; a
// refresh or de-REGISTER reuses the kit client and its hop. Success means the request was handed
// to the kit: the outcome arrives later through Qor_SipRegClientProcessResponse.
T_Qor_Status Qor_SipRegClientSendRequest(T_Qor_HSipRegClient hClient, bool bNextHop) {
  if (bNextHop) {
    T_Qor_Status status = SetNextHop(hClient);
    if (Qor_IsFailure(status)) return status;
  }
  // iCurrentExpiry holds what the last 2xx granted or what a 423 demanded: after Min-Expires 1800
  // the next REGISTER asks for 1800 seconds.
  T_Qor_UInt32 uiExpires = hClient->iTransaction == e_Qor_SipRegTxn_Deregister
                               ? 0
                               : static_cast<T_Qor_UInt32>(hClient->iCurrentExpiry);
  return Qor_SipRegClientKit().pfnSend(hClient->uiKitClient, nullptr, uiExpires,
                                       hClient->registrar.c_str(), hClient->aor.c_str(), 0) == 0
             ? T_Qor_Status{e_Qor_Status_Success}
             : T_Qor_Status{e_Qor_Status_UnknownFailure};
}

T_Qor_Status Qor_SipRegClientSendRegister(T_Qor_HSipRegClient hClient,
                                          T_Qor_SipRegClientResultFn fnDone,
                                          T_Qor_UserData pUserData,
                                          const T_Qor_SipRegClientListener* pListener) {
  if (hClient == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipRegClientGuard lock(hClient);
  if (LinkDown(hClient)) return Fail(e_Qor_Status_NetworkError);
  // A 423 to a refresh leaves the state Registered and sets bResend; that flag is what lets the
  // owner start over from there. A 423 to the first REGISTER leaves the state NotRegistered, which
  // needs no flag.
  const bool bAllowed = hClient->iState == e_Qor_SipRegClient_NotRegistered ||
                        (hClient->bResend && hClient->iState == e_Qor_SipRegClient_Registered);
  if (!bAllowed || !hClient->bPrepared) return Fail(e_Qor_Status_IllegalState);
  // Early IMS sends no credentials, so it has no challenge to answer.
  hClient->bMayAnswerChallenge = hClient->iAuthType != 3 || hClient->uiChallengeCount > 0;
  TakePendingParams(hClient);
  // Must precede the send: the expiry depends on it, and so does the way the response is handled.
  hClient->iTransaction = e_Qor_SipRegTxn_Initial;
  hClient->bResend = false;
  T_Qor_Status status = Qor_SipRegClientSendRequest(hClient, true);
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(&hClient->hParamsInEffect);
    return Fail(e_Qor_Status_UnknownFailure);
  }
  // Stored after a successful send, so a failure reaches the caller through the return value alone
  // and not a second time through fnDone. The client's lock is still held, so a response processed
  // on another thread finds the completion in place.
  hClient->fnDone = fnDone;
  hClient->pDoneUser = pUserData;
  KeepListener(hClient, pUserData, pListener);
  return e_Qor_Status_Success;
}

// Takes no lock and leaves fnDone alone. Qor_SipRegClientSendDeregister locks first and sets the
// completion afterwards, while WithdrawBinding wants none, the report having cleared it already.
T_Qor_Status Qor_SipRegClientSendExpiryZero(T_Qor_HSipRegClient hClient) {
  // A refresh timer left running could register again the binding that is being removed.
  Qor_SipRegClientStopTimers(hClient);
  hClient->iTransaction = e_Qor_SipRegTxn_Deregister;
  hClient->iRequestedExpiry = hClient->iCurrentExpiry = 0;
  hClient->bMayAnswerChallenge = hClient->iAuthType != 3;
  if (Qor_IsSuccess(Qor_SipRegClientSendRequest(hClient, false))) return e_Qor_Status_Success;
  // Leaving the transaction set would make later requests be refused as if this one were still
  // under way.
  hClient->iTransaction = e_Qor_SipRegTxn_None;
  return e_Qor_Status_UnknownFailure;
}

T_Qor_Status Qor_SipRegClientSendDeregister(T_Qor_HSipRegClient hClient,
                                            T_Qor_SipRegClientResultFn fnDone,
                                            T_Qor_UserData pUserData) {
  if (hClient == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipRegClientGuard lock(hClient);
  if (LinkDown(hClient)) return Fail(e_Qor_Status_NetworkError);
  if (hClient->iState != e_Qor_SipRegClient_Registered) return Fail(e_Qor_Status_IllegalState);
  // Success here means queued, not sent. RunDeferred sends the de-REGISTER after the refresh's
  // 2xx; if the refresh fails, Qor_SipRegClientReportResult calls fnDeferred with a failure
  // instead.
  if (hClient->iTransaction == e_Qor_SipRegTxn_Refresh) {
    hClient->bDeregisterPending = true;
    hClient->fnDeferred = fnDone;
    hClient->pDeferredUser = pUserData;
    return e_Qor_Status_Success;
  }
  // Reached in the Registered state when a re-send after a 423 or an earlier de-REGISTER still
  // awaits its outcome.
  if (hClient->iTransaction != e_Qor_SipRegTxn_None) return Fail(e_Qor_Status_IllegalState);
  if (Qor_IsFailure(Qor_SipRegClientSendExpiryZero(hClient)))
    return Fail(e_Qor_Status_UnknownFailure);
  hClient->fnDone = fnDone;
  hClient->pDoneUser = pUserData;
  return e_Qor_Status_Success;
}

// Expects the caller to hold the lock and to have dealt with the timers and the completion.
// Marking the transaction as a refresh makes the request carry iCurrentExpiry and makes later
// requests queue behind it.
T_Qor_Status Qor_SipRegClientSendReRegister(T_Qor_HSipRegClient hClient) {
  hClient->bMayAnswerChallenge = hClient->iAuthType != 3;
  hClient->iTransaction = e_Qor_SipRegTxn_Refresh;
  T_Qor_Status status = Qor_SipRegClientSendRequest(hClient, false);
  if (Qor_IsFailure(status)) hClient->iTransaction = e_Qor_SipRegTxn_None;
  return status;
}

T_Qor_Status Qor_SipRegClientReRegister(T_Qor_HSipRegClient hClient,
                                        T_Qor_SipRegClientResultFn fnDone, T_Qor_UserData pUserData,
                                        const T_Qor_SipRegClientListener* pListener) {
  if (hClient == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  // Checked before the guard, which would otherwise lock through a handle whose client may be
  // gone.
  T_Qor_Status status = Qor_SipRegistryValidate(e_Qor_SipRegistry_RegClients, hClient);
  if (Qor_IsFailure(status)) return status;
  Qor_SipRegClientGuard lock(hClient);
  if (hClient->iState != e_Qor_SipRegClient_Registered) return Fail(e_Qor_Status_IllegalState);
  if (LinkDown(hClient)) return Fail(e_Qor_Status_NetworkError);
  if (hClient->iTransaction == e_Qor_SipRegTxn_Refresh) {
    // There is one set of deferred fields, so a second request during the same refresh is refused
    // instead of replacing the first one's completion.
    if (hClient->bReRegisterPending || hClient->bDeregisterPending)
      return Fail(e_Qor_Status_IllegalState);
    hClient->bReRegisterPending = true;
    TakePendingParams(hClient);
    hClient->fnDeferred = fnDone;
    hClient->pDeferredUser = pUserData;
    // The listener is kept now because RunDeferred later repeats this call without one.
    KeepListener(hClient, pUserData, pListener);
    return e_Qor_Status_Success;
  }
  if (hClient->iTransaction != e_Qor_SipRegTxn_None) return Fail(e_Qor_Status_IllegalState);
  // Comes after every refusal above, so a rejected call leaves the armed refresh running.
  Qor_SipRegClientStopTimers(hClient);
  TakePendingParams(hClient);
  if (Qor_IsFailure(Qor_SipRegClientSendReRegister(hClient)))
    return Fail(e_Qor_Status_UnknownFailure);
  hClient->fnDone = fnDone;
  hClient->pDoneUser = pUserData;
  KeepListener(hClient, pUserData, pListener);
  return e_Qor_Status_Success;
}

// Success does not imply a Contact: an identity that does not match returns success with
// *phContact null, so check *pbMatched. The caller owns the string. FindOwnBinding builds the same
// value to recognise our binding in a 2xx, so a change to the URI part here also changes what is
// matched there.
T_Qor_Status Qor_SipRegClientBuildContact(T_Qor_HSipRegClient hClient, T_Qor_HString hIdentity,
                                          T_Qor_HString* phContact, T_Qor_Bool* pbMatched) {
  if (phContact == nullptr || pbMatched == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  *phContact = nullptr;
  T_Qor_SipAuthContext hAuth = nullptr;
  T_Qor_Status status = Qor_SipRegClientMatchIdentity(hClient, hIdentity, &hAuth, pbMatched);
  if (Qor_IsFailure(status) || !*pbMatched) return status;
  Qor_SipRegClientGuard lock(hClient);
  std::string contact = Qor_SipRegClientUtf8(hClient->hContactAddress), transport;
  status = TransportParam(&transport);
  if (Qor_IsFailure(status)) return Fail(status);
  // The address is expected to end in ">", and inserting before the last character makes the
  // transport part of the URI: <sip:a@host:5060> becomes <sip:a@host:5060;Transport=UDP>. The
  // parameters appended below land after the bracket and so belong to the header, outside the URI
  // comparison.
  if (!transport.empty() && !contact.empty()) contact.insert(contact.size() - 1, transport);
  if (hClient->hParamsInEffect != nullptr)
    contact += ";" + Qor_SipRegClientUtf8(hClient->hParamsInEffect);
  T_Qor_HString hText = nullptr;
  status = Qor_StringCreateFromUtf8(contact.c_str(), &hText);
  if (Qor_IsSuccess(status) && hClient->hContactSuffix != nullptr) {
    status = Qor_StringAppendString(hText, hClient->hContactSuffix);
    T_Qor_HString hMerged = nullptr;
    if (Qor_IsSuccess(status)) status = Qor_StringMergeParameters(hText, &hMerged);
    // The unmerged text is released whether or not the merge worked, and hText takes over the
    // result, so the failure path below has a single handle to free.
    Qor_StringDestroy(&hText);
    hText = hMerged;
  }
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(&hText);
    return Fail(status);
  }
  *phContact = hText;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRegClientDecorateRegister(T_Qor_HSipRegClient hClient,
                                              x_IFX_SIP_Message* pStackMessage) {
  T_Qor_HSipAdapter hAdapter = nullptr;
  T_Qor_Status status = Qor_SipRegClientGetAdapter(hClient, &hAdapter);
  if (Qor_IsFailure(status)) return status;
  Qor_SipRegClientGuard lock(hClient);
  // Such a line gets none of the additions below, neither sec-agree nor the Supported tags.
  if (hClient->bIetf) return e_Qor_Status_Success;
  if (hClient->iAuthType == e_Qor_SipAuthType_ImsAka && SecurityAgreed()) {
    status = AddSecurityAgreement(hClient, hAdapter, pStackMessage);
    if (Qor_IsFailure(status)) return Fail(status);
  }
  // The kit keeps one option tag per Supported element.
  for (const char* pTag : {"path", "pref"}) {
    x_IFX_SIP_Header xHeader{};
    if (IFX_SIP_AddHeader(pStackMessage, IFX_SIP_HDR_SUPPORTED, pTag, &xHeader) != 0)
      return Fail(e_Qor_Status_UnknownFailure);
  }
  return e_Qor_Status_Success;
}

// A registration keeps its Call-ID when a challenge or a 403 makes the
// client start over on a new kit client, and its CSeq keeps rising (RFC
// 3261 section 10.2: a registrar orders a UA's REGISTERs by CSeq within one
// Call-ID).
T_Qor_Status Qor_SipRegClientKeepDialogId(T_Qor_HSipRegClient hClient,
                                          x_IFX_SIP_Message* pStackMessage) {
  Qor_SipRegClientGuard lock(hClient);
  x_IFX_SIP_Header xHeader{};
  char acCallId[256] = {};
  uint32_t uiCSeq = 0;
  uint8_t ucMethod = 0;
  // A message whose Call-ID or CSeq cannot be read, including a Call-ID too long for the buffer,
  // is refused, since its place in the registration's order would be unknown.
  if (IFX_SIP_GetHeader(pStackMessage, IFX_SIP_HDR_CALL_ID, 1, &xHeader) != 0 ||
      IFX_SIP_HdrGetValue(&xHeader, acCallId, sizeof acCallId) != 0 ||
      IFX_SIP_GetCSeq(pStackMessage, &uiCSeq, &ucMethod) != 0)
    return Fail(e_Qor_Status_UnknownFailure);
  // The first REGISTER encoded fixes the Call-ID for all later ones.
  if (hClient->callId.empty()) hClient->callId = acCallId;
  // The kit's own numbering stands as long as it continues ours. If the last CSeq was 2 and a new
  // kit client starts with another Call-ID and CSeq 1, the message is rewritten to the kept
  // Call-ID and CSeq 3.
  if (hClient->callId == acCallId && uiCSeq > hClient->uiCSeq) {
    hClient->uiCSeq = uiCSeq;
    return e_Qor_Status_Success;
  }
  ++hClient->uiCSeq;
  // Both headers are replaced even if one was already right, so the pair always matches what the
  // client has stored.
  bool ok =
      SetHeader(pStackMessage, IFX_SIP_HDR_CALL_ID, hClient->callId) &&
      SetHeader(pStackMessage, IFX_SIP_HDR_CSEQ, std::to_string(hClient->uiCSeq) + " REGISTER");
  return ok ? T_Qor_Status{e_Qor_Status_Success} : Fail(e_Qor_Status_UnknownFailure);
}
