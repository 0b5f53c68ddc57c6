// What the REGISTER client does with the outcome of a REGISTER: a 2xx
// grants the expiry of our own binding and arms the refresh, a challenge or
// a 403 is answered on a new kit client, a 423 takes Min-Expires, and every
// other failure ends the registration. Each outcome reaches the owner once.
#include <algorithm>
#include <cctype>

#include "qor_configuration.h"
#include "qor_sip_reg_client_private.h"
#include "qor_sip_uri.h"

namespace {

constexpr T_Qor_UInt16 kFn = e_Qor_SipRegClientFn_Response;
constexpr T_Qor_UInt16 kNoResponse = 65535;

void Trace(const char* pText) {
  Qor_TraceText(e_Qor_Level_Cleanup, e_Qor_Module_SipAdapter, __LINE__, kFn, pText);
}

T_Qor_UInt16 CodeOf(const x_IFX_SIP_Message* pResponse) {
  return pResponse != nullptr ? static_cast<T_Qor_UInt16>(IFX_SIP_MsgGetStatusCode(pResponse))
                              : kNoResponse;
}

// A decimal number of seconds, digits only, that fits 31 bits.
bool ParseSeconds(const std::string& text, T_Qor_Int32* piSeconds) {
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  *piSeconds = std::stoi(text);
  return true;
}

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  size_t last = text.find_last_not_of(" \t");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The value of the first instance of a header given by name; false when absent.
bool HeaderText(const x_IFX_SIP_Message* pMsg, const char* pName, uint32_t uiOccurrence,
                std::string* pText) {
  x_IFX_SIP_Header xHeader{};
  if (IFX_SIP_GetHeaderByName(pMsg, pName, uiOccurrence, &xHeader) != 0) return false;
  std::string buffer(IFX_SIP_HdrValueSize(&xHeader), '\0');
  if (buffer.empty() ||
      IFX_SIP_HdrGetValue(&xHeader, &buffer[0], static_cast<uint32_t>(buffer.size())) != 0)
    return false;
  *pText = buffer.c_str();
  return true;
}

bool Rel5Server(T_Qor_HSipRegClient hClient) {
  if (hClient->bIetf) return true;
  T_Qor_HString hValue = nullptr;
  Qor_SipRegClientReadParam(e_Qor_Configuration_ServerRel5Compliant, &hValue);
  bool bYes = Qor_SipRegClientUtf8(hValue) == "YES";
  Qor_StringDestroy(&hValue);
  return bYes;
}

// Stores the Service-Route values of the last response, joined by ",", for
// the client's line; none leaves the line's value as it was, except where
// the line's pre-Rel5 server must send one.
T_Qor_Status StoreServiceRoute(T_Qor_HSipRegClient hClient, bool bRel5) {
  x_IFX_SIP_Message* pLast = nullptr;
  if (Qor_SipRegClientKit().pfnGetLastResponse(hClient->uiKitClient, &pLast) != 0)
    return bRel5 ? T_Qor_Status{e_Qor_Status_Success} : T_Qor_Status{e_Qor_Status_NotFound};
  std::string route, value;
  for (uint32_t n = 1; HeaderText(pLast, "Service-Route", n, &value); ++n)
    route += (route.empty() ? "" : ",") + value;
  IFX_SIP_MsgRelease(&pLast);
  if (route.empty())
    return bRel5 ? T_Qor_Status{e_Qor_Status_Success} : T_Qor_Status{e_Qor_Status_NotFound};
  T_Qor_HString hRoute = nullptr;
  T_Qor_Status status = Qor_StringCreateFromUtf8(route.c_str(), &hRoute);
  if (Qor_IsSuccess(status))
    status = Qor_SipAdapterSetServiceRoute(hClient->hAdapter, hClient->ucLine, hRoute);
  Qor_StringDestroy(&hRoute);
  return status;
}

// The registrar accepted the binding (a 2xx) but the registration failed
// on what the 2xx should have brought: the binding is taken back with a
// REGISTER of expiry 0 that has no completion of its own, sent before the
// owner hears of the failure (and may destroy the client, which that
// REGISTER then outlives). Left there, the binding would draw calls to a
// line that reports itself offline.
void WithdrawBinding(T_Qor_HSipRegClient hClient) {
  T_Qor_Bool bLinkDown = 1;
  Qor_SipRegClientEnvOf().pfnIsLinkDown(hClient->hAdapter, &bLinkDown);
  if (bLinkDown != 0) return;
  Trace("the 2xx lacks what the line needs: its binding is withdrawn");
  Qor_SipRegClientSendExpiryZero(hClient);
}

T_Qor_Status Deliver(T_Qor_SipRegClientResultFn fn, T_Qor_UserData pUser, T_Qor_Status status,
                     T_Qor_UInt16 usCode, std::vector<T_Qor_HString>* pIdentities) {
  if (fn != nullptr)
    fn(pUser, status, usCode, pIdentities->empty() ? nullptr : pIdentities->data(),
       static_cast<T_Qor_UInt32>(pIdentities->size()));
  return e_Qor_Status_Success;
}

}  // namespace

void Qor_SipRegClientReportResult(T_Qor_HSipRegClient hClient, T_Qor_Status status,
                                  T_Qor_UInt16 usCode, std::vector<T_Qor_HString>* pIdentities) {
  std::vector<T_Qor_HString> identities, none;
  if (pIdentities != nullptr) identities.swap(*pIdentities);
  T_Qor_SipRegClientResultFn fnDone = hClient->fnDone;
  T_Qor_UserData pDoneUser = hClient->pDoneUser;
  hClient->fnDone = nullptr;
  hClient->pDoneUser = nullptr;
  const T_Qor_Int32 iTransaction = hClient->iTransaction;
  // A refresh keeps its transaction through a 2xx until what follows it is sent.
  if (!(Qor_IsSuccess(status) && iTransaction == e_Qor_SipRegTxn_Refresh))
    hClient->iTransaction = e_Qor_SipRegTxn_None;
  T_Qor_Status stepStatus = e_Qor_Status_Success;
  const bool bServiceRoute = Qor_IsSuccess(status) && iTransaction != e_Qor_SipRegTxn_Deregister;
  if (bServiceRoute && (fnDone != nullptr || (hClient->listener.fnResult && usCode != 0)))
    stepStatus = StoreServiceRoute(hClient, Rel5Server(hClient));
  const bool bListener = fnDone == nullptr && hClient->listener.fnResult != nullptr &&
                         (usCode != 0 || (iTransaction == e_Qor_SipRegTxn_Refresh &&
                                          hClient->iState != e_Qor_SipRegClient_EndedLocally &&
                                          hClient->iState != e_Qor_SipRegClient_Terminated));
  if (Qor_IsFailure(stepStatus)) status = e_Qor_Status_UnknownFailure;
  const bool bAccepted = usCode / 100 == 2 && (iTransaction == e_Qor_SipRegTxn_Initial ||
                                               iTransaction == e_Qor_SipRegTxn_Refresh);
  if (Qor_IsFailure(status) && bAccepted) WithdrawBinding(hClient);
  if (fnDone != nullptr) {
    Deliver(fnDone, pDoneUser, status, usCode, Qor_IsSuccess(status) ? &identities : &none);
  } else if (bListener) {
    Deliver(hClient->listener.fnResult, hClient->pListenerUser, status, usCode,
            Qor_IsSuccess(status) ? &identities : &none);
  }
  // A de-REGISTER or re-REGISTER that waited for a failed refresh was never
  // sent: its own completion hears that once.
  if (Qor_IsFailure(status) && (hClient->bDeregisterPending || hClient->bReRegisterPending)) {
    hClient->bDeregisterPending = hClient->bReRegisterPending = false;
    T_Qor_SipRegClientResultFn fnDeferred = hClient->fnDeferred;
    hClient->fnDeferred = nullptr;
    Deliver(fnDeferred, hClient->pDeferredUser, e_Qor_Status_UnknownFailure, usCode, &none);
  }
  hClient->uiChallengeCount = 0;
  hClient->bAnswered = false;
  hClient->bForbidden = false;
  hClient->refusal = 0;
  Qor_SipRegClientReleaseIdentities(&identities);
  if (Qor_IsFailure(stepStatus)) Qor_SipRegClientEndLocally(hClient);
}

T_Qor_Status Qor_SipRegClientEndLocally(T_Qor_HSipRegClient hClient) {
  if (hClient->iState == e_Qor_SipRegClient_EndedLocally ||
      hClient->iState == e_Qor_SipRegClient_Terminated)
    return e_Qor_Status_Success;
  Qor_SipRegClientStopTimers(hClient);
  Qor_SipRegClientReportResult(hClient, e_Qor_Status_UnknownFailure, 0, nullptr);
  return Qor_SipRegClientSetState(hClient, e_Qor_SipRegClient_EndedLocally);
}

T_Qor_Status Qor_SipRegClientSetState(T_Qor_HSipRegClient hClient, T_Qor_Int32 iState) {
  if (iState == e_Qor_SipRegClient_Terminated && hClient->uiLockDepth > 1) {
    Qor_SipRegClientEndLocally(hClient);
    return QOR_SIPRC_FAIL(kFn, e_Qor_Status_IllegalState);
  }
  const bool bChanged = hClient->iState != iState;
  hClient->iState = iState;
  auto fnState = hClient->listener.fnState;
  T_Qor_UserData pUser = hClient->pListenerUser;
  if (iState == e_Qor_SipRegClient_Terminated) {
    Qor_SipRegClientUnlock(hClient);  // the owner may destroy the client from its callback
    if (fnState != nullptr) fnState(pUser, iState);
    return e_Qor_Status_Success;
  }
  if (bChanged && fnState != nullptr) fnState(pUser, iState);
  return e_Qor_Status_Success;
}

void Qor_SipRegClientUnlockOrFree(T_Qor_HSipRegClient hClient) {
  if (hClient->uiLockDepth == 1 && hClient->iTransaction == e_Qor_SipRegTxn_None &&
      !Qor_SipRegClientAlive(hClient)) {
    T_Qor_Mutex hLock = hClient->hLock;
    Qor_SipRegClientDiscard(hClient);
    Qor_MutexUnlock(hLock);
    return;
  }
  Qor_SipRegClientUnlock(hClient);
}

namespace {

// Enters state 4, which gives the client's lock level back; *pbTerminated
// tells the caller not to touch the client any more.
void Terminate(T_Qor_HSipRegClient hClient, bool* pbTerminated) {
  *pbTerminated = Qor_IsSuccess(Qor_SipRegClientSetState(hClient, e_Qor_SipRegClient_Terminated));
}

// The URI inside a name-addr's brackets (the text itself without them).
std::string InsideBrackets(const std::string& text) {
  size_t open = text.find('<');
  size_t close = open != std::string::npos ? text.find('>', open) : std::string::npos;
  return close != std::string::npos ? text.substr(open + 1, close - open - 1) : text;
}

bool SameUri(const std::string& ours, const std::string& theirs, bool* pbMalformed) {
  T_Qor_HString hOurs = nullptr, hTheirs = nullptr;
  T_Qor_HSipUri hOurUri = nullptr, hTheirUri = nullptr;
  T_Qor_Bool bEqual = 0;
  Qor_StringCreateFromUtf8(ours.c_str(), &hOurs);
  Qor_StringCreateFromUtf8(theirs.c_str(), &hTheirs);
  if (Qor_IsFailure(Qor_SipUriParse(&hTheirUri, hTheirs)) ||
      Qor_IsFailure(Qor_SipUriValidate(hTheirUri)))
    *pbMalformed = true;
  else if (Qor_IsSuccess(Qor_SipUriParse(&hOurUri, hOurs)))
    Qor_SipUriCompare(hOurUri, hTheirUri, &bEqual);
  Qor_SipUriDestroy(&hOurUri);
  Qor_SipUriDestroy(&hTheirUri);
  Qor_StringDestroy(&hOurs);
  Qor_StringDestroy(&hTheirs);
  return bEqual != 0;
}

// Our binding among the 2xx's Contacts, compared as URIs (RFC 3261 section
// 10.2.4: each binding carries its own expires parameter; another UA's
// binding may share a prefix with ours). 1 found, 0 not, -1 malformed.
int FindOwnBinding(T_Qor_HSipRegClient hClient, const x_IFX_SIP_Message* pResponse,
                   std::string* pExpires) {
  T_Qor_HString hContact = nullptr;
  T_Qor_Bool bMatched = 0;
  Qor_SipRegClientBuildContact(hClient, hClient->hPublicId, &hContact, &bMatched);
  std::string ours = InsideBrackets(Qor_SipRegClientUtf8(hContact));
  Qor_StringDestroy(&hContact);
  for (uint32_t n = 1; n <= IFX_SIP_HeaderCount(pResponse, IFX_SIP_HDR_CONTACT); ++n) {
    x_IFX_SIP_Header xHeader{};
    char acMain[1024] = {}, acExpires[64] = {};
    bool bMalformed = IFX_SIP_GetHeader(pResponse, IFX_SIP_HDR_CONTACT, n, &xHeader) != 0 ||
                      IFX_SIP_HdrGetMain(&xHeader, acMain, sizeof acMain) != 0;
    bool bSame = !bMalformed && SameUri(ours, acMain, &bMalformed);
    if (bMalformed) return -1;
    if (!bSame) continue;
    if (IFX_SIP_HdrFindParam(&xHeader, "expires", acExpires, sizeof acExpires) == 0)
      *pExpires = acExpires;
    return 1;
  }
  return 0;
}

// Ends the request with a failure: reported once, the registration over.
void FailAndEnd(T_Qor_HSipRegClient hClient, T_Qor_UInt16 usCode, const char* pWhy) {
  if (pWhy != nullptr) Trace(pWhy);
  Qor_SipRegClientReportResult(hClient, e_Qor_Status_UnknownFailure, usCode, nullptr);
  Qor_SipRegClientEndLocally(hClient);
}

// The granted expiry: our binding's expires parameter, else the Expires
// header. false when the 2xx cannot grant one (the failure is reported).
bool GrantedExpiry(T_Qor_HSipRegClient hClient, const x_IFX_SIP_Message* pResponse,
                   T_Qor_Int32* piGranted) {
  const T_Qor_UInt16 usCode = CodeOf(pResponse);
  std::string bindingExpires, header;
  int iFound = FindOwnBinding(hClient, pResponse, &bindingExpires);
  bool bHeader = HeaderText(pResponse, "Expires", 1, &header);
  T_Qor_Int32 iGranted = 0;
  bool bMalformed =
      iFound < 0 ||
      (!bindingExpires.empty() && !ParseSeconds(Trimmed(bindingExpires), &iGranted)) ||
      (bindingExpires.empty() && bHeader && !ParseSeconds(Trimmed(header), &iGranted));
  if (bMalformed) {
    FailAndEnd(hClient, usCode, "Malformed expiry or Contact in 2xx");
    return false;
  }
  if (bindingExpires.empty() && !bHeader) {
    Trace("Expires Header Not Found");
    if (hClient->iCurrentExpiry != 0) {
      FailAndEnd(hClient, usCode, "No expiry for our binding");
      return false;
    }
  }
  if (iGranted == 0 && hClient->iCurrentExpiry != 0) {
    FailAndEnd(hClient, usCode, "Binding granted for 0 s");
    return false;
  }
  *piGranted = iGranted;
  return true;
}

// Splits one P-Associated-URI value at commas outside brackets and quotes.
std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> parts(1);
  bool bQuoted = false, bBracket = false;
  for (char c : value) {
    if (c == '"') bQuoted = !bQuoted;
    if (!bQuoted && (c == '<' || c == '>')) bBracket = c == '<';
    if (c == ',' && !bQuoted && !bBracket)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// The P-Associated-URI identities of the response as URI texts; false when one is malformed.
bool ReadAssociatedUris(const x_IFX_SIP_Message* pResponse,
                        std::vector<T_Qor_HString>* pIdentities) {
  std::string value;
  for (uint32_t n = 1; HeaderText(pResponse, "P-Associated-URI", n, &value); ++n)
    for (const std::string& part : SplitList(value)) {
      x_IFX_SIP_Address* pAddr = nullptr;
      char acUri[1024] = {};
      std::string text = Trimmed(part);
      bool ok = !text.empty() && IFX_SIP_AddressParse(text.c_str(), &pAddr) == 0 &&
                IFX_SIP_AddressUri(pAddr, acUri, sizeof acUri) == 0;
      IFX_SIP_AddressRelease(&pAddr);
      T_Qor_HString hIdentity = nullptr;
      if (!ok || Qor_IsFailure(Qor_StringCreateFromUtf8(acUri, &hIdentity))) return false;
      pIdentities->push_back(hIdentity);
    }
  return true;
}

// Whether the line needs P-Associated-URI in a 2xx: an IMS line, unless a
// Rel5 server authenticates with Digest.
bool AssociatedRequired(T_Qor_HSipRegClient hClient, bool bRel5) {
  if (hClient->bIetf) return false;
  return !bRel5 || hClient->iAuthType == 3 || hClient->iAuthType == 4;
}

// Sends the same kind of REGISTER again on a new kit client (after a
// challenge or a 403). false when the registration could not go on.
void SendAgain(T_Qor_HSipRegClient hClient, T_Qor_UInt16 usCode, bool* pbTerminated) {
  if (Qor_IsFailure(Qor_SipRegClientRenewKitClient(hClient))) {
    Qor_SipRegClientReportResult(hClient, e_Qor_Status_UnknownFailure, usCode, nullptr);
    Terminate(hClient, pbTerminated);
    return;
  }
  hClient->bMayAnswerChallenge = hClient->uiChallengeCount < 4;
  if (Qor_IsFailure(Qor_SipRegClientSendRequest(hClient, true)))
    FailAndEnd(hClient, usCode, "Re-send failed");
}

// A challenge to a REGISTER that already carried a password's answer
// refuses the password, unless it says the nonce alone was stale. (AKA
// answers again by design: a resynchronisation is challenged anew.)
bool PasswordRefused(T_Qor_HSipRegClient hClient) {
  return hClient->bAnswered && !Qor_SipAuthChallengeIsStale(hClient->hAuth);
}

void OnChallenge(T_Qor_HSipRegClient hClient, T_Qor_UInt16 usCode, bool* pbTerminated) {
  if (Qor_StatusCode(hClient->refusal) == e_Qor_Status_MissingPassword) {
    // No password to answer with: the outcome names the setting.
    Qor_SipRegClientReportResult(hClient, hClient->refusal, usCode, nullptr);
    Qor_SipRegClientEndLocally(hClient);
    return;
  }
  if ((usCode != 401 && usCode != 407) || !hClient->bMayAnswerChallenge) {
    // Credentials that the registrar refused with 403 and challenged again
    // until we gave up: the refusal is the outcome (a wrong password).
    FailAndEnd(hClient, hClient->bForbidden ? 403 : usCode, nullptr);
    return;
  }
  if (PasswordRefused(hClient)) {
    // The same user name and password would only be refused again: the
    // outcome is the refusal, not a burst of REGISTERs (RFC 3261 §22.2).
    FailAndEnd(hClient, usCode, "Credentials refused");
    return;
  }
  hClient->bMayAnswerChallenge = false;
  ++hClient->uiChallengeCount;
  hClient->bAnswered = hClient->iAuthType == e_Qor_SipAuthType_Digest;
  SendAgain(hClient, usCode, pbTerminated);
}

void OnForbidden(T_Qor_HSipRegClient hClient, bool* pbTerminated) {
  const bool bRetry = hClient->iTransaction == e_Qor_SipRegTxn_Initial ||
                      hClient->iTransaction == e_Qor_SipRegTxn_Refresh;
  if (!bRetry || hClient->uiChallengeCount > 3) {
    FailAndEnd(hClient, 403, nullptr);
    return;
  }
  ++hClient->uiChallengeCount;
  hClient->bForbidden = true;
  hClient->bAnswered = false;
  Qor_SipAuthResetChallenge(hClient->hAuth);
  SendAgain(hClient, 403, pbTerminated);
}

// 423: the next REGISTER asks for Min-Expires; the registration goes on
// and its owner decides when to send again.
void OnIntervalTooBrief(T_Qor_HSipRegClient hClient) {
  std::string value;
  x_IFX_SIP_Message* pLast = nullptr;
  T_Qor_Int32 iMinimum = 0;
  bool ok = Qor_SipRegClientKit().pfnGetLastResponse(hClient->uiKitClient, &pLast) == 0 &&
            HeaderText(pLast, "Min-Expires", 1, &value) && ParseSeconds(Trimmed(value), &iMinimum);
  IFX_SIP_MsgRelease(&pLast);
  if (ok)
    hClient->iCurrentExpiry = iMinimum;
  else
    Trace("423 without a usable Min-Expires");
  // The next REGISTER starts the registration over and carries the initial
  // Authorization again.
  if (hClient->hAuth != nullptr) Qor_SipAuthClearInitialSent(hClient->hAuth);
  hClient->bResend = true;
  Qor_SipRegClientReportResult(hClient, e_Qor_Status_UnknownFailure, 423, nullptr);
}

void OnFailure(T_Qor_HSipRegClient hClient, T_Qor_UInt16 usCode, bool* pbTerminated) {
  if (usCode == 423) {
    OnIntervalTooBrief(hClient);
  } else if (usCode == 403) {
    OnForbidden(hClient, pbTerminated);
  } else {
    FailAndEnd(hClient, usCode, nullptr);
  }
}

// What follows a refresh's 2xx: a de-REGISTER or re-REGISTER asked for
// meanwhile goes now, with its own completion.
void RunDeferred(T_Qor_HSipRegClient hClient, T_Qor_Int32 iTransaction) {
  const bool bDeregister = hClient->bDeregisterPending, bReRegister = hClient->bReRegisterPending;
  hClient->bDeregisterPending = hClient->bReRegisterPending = false;
  hClient->iTransaction = e_Qor_SipRegTxn_None;
  if (iTransaction != e_Qor_SipRegTxn_Refresh || !(bDeregister || bReRegister)) return;
  T_Qor_SipRegClientResultFn fnDeferred = hClient->fnDeferred;
  T_Qor_UserData pUser = hClient->pDeferredUser;
  hClient->fnDeferred = nullptr;
  T_Qor_Status status = bDeregister
                            ? Qor_SipRegClientSendDeregister(hClient, fnDeferred, pUser)
                            : Qor_SipRegClientReRegister(hClient, fnDeferred, pUser, nullptr);
  if (Qor_IsFailure(status) && fnDeferred != nullptr) fnDeferred(pUser, status, 0, nullptr, 0);
}

void OnOk(T_Qor_HSipRegClient hClient, const x_IFX_SIP_Message* pResponse, bool* pbTerminated) {
  const T_Qor_UInt16 usCode = CodeOf(pResponse);
  const T_Qor_Int32 iTransaction = hClient->iTransaction;
  if (iTransaction == e_Qor_SipRegTxn_None) return;
  if (iTransaction == e_Qor_SipRegTxn_Deregister) {
    Qor_SipRegClientReportResult(hClient, e_Qor_Status_Success, usCode, nullptr);
    Qor_SipRegClientEndLocally(hClient);
    if (Qor_SipRegClientAlive(hClient)) Terminate(hClient, pbTerminated);
    return;
  }
  T_Qor_Int32 iGranted = 0;
  if (!GrantedExpiry(hClient, pResponse, &iGranted)) return;
  const bool bRel5 = Rel5Server(hClient);
  std::vector<T_Qor_HString> identities;
  if (!ReadAssociatedUris(pResponse, &identities) ||
      (identities.empty() && AssociatedRequired(hClient, bRel5))) {
    Qor_SipRegClientReleaseIdentities(&identities);
    FailAndEnd(hClient, usCode, "P-Associated-URI missing or malformed");
    return;
  }
  hClient->iCurrentExpiry = iGranted;
  Qor_SipRegClientStopTimers(hClient);
  Qor_SipRegClientArmRefresh(hClient, iGranted);
  Qor_SipRegClientSetState(hClient, e_Qor_SipRegClient_Registered);
  Qor_SipRegClientReportResult(hClient, e_Qor_Status_Success, usCode, &identities);
  // A de-REGISTER sent meanwhile (the binding withdrawn) keeps the client,
  // and its leave to answer a challenge, until its own outcome.
  if (hClient->iTransaction == e_Qor_SipRegTxn_Deregister) return;
  if (!Qor_SipRegClientAlive(hClient)) {  // its owner destroyed it in the report
    hClient->iTransaction = e_Qor_SipRegTxn_None;
    return;
  }
  if (hClient->iState == e_Qor_SipRegClient_Registered) RunDeferred(hClient, iTransaction);
  hClient->bMayAnswerChallenge = false;
  hClient->uiChallengeCount = 0;
  hClient->bAnswered = false;
  hClient->bForbidden = false;
}

// The event of a client whose registration is over while its REGISTER
// ran: nothing more to do but to tell its owner it has ended.
bool Concludes(T_Qor_Int32 iEvent) {
  return iEvent != e_Qor_SipRegEvent_Unregistered && iEvent >= e_Qor_SipRegEvent_ProxyChallenge &&
         iEvent <= e_Qor_SipRegEvent_DnsFailure;
}

void Dispatch(T_Qor_HSipRegClient hClient, T_Qor_Int32 iEvent, const x_IFX_SIP_Message* pResponse,
              bool* pbTerminated) {
  const T_Qor_UInt16 usCode = CodeOf(pResponse);
  switch (iEvent) {
    case e_Qor_SipRegEvent_ProxyChallenge:
    case e_Qor_SipRegEvent_Challenge: OnChallenge(hClient, usCode, pbTerminated); return;
    case e_Qor_SipRegEvent_Ok: OnOk(hClient, pResponse, pbTerminated); return;
    case e_Qor_SipRegEvent_Redirect: FailAndEnd(hClient, usCode, nullptr); return;
    case e_Qor_SipRegEvent_Timeout: FailAndEnd(hClient, 0, nullptr); return;
    case e_Qor_SipRegEvent_Failure: OnFailure(hClient, usCode, pbTerminated); return;
    case e_Qor_SipRegEvent_DnsFailure:
      Qor_SipRegClientReportResult(hClient, e_Qor_Status_DnsFailure, 0, nullptr);
      Qor_SipRegClientEndLocally(hClient);
      return;
    default: Trace("Register event ignored"); return;
  }
}

}  // namespace

void Qor_SipRegClientProcessResponse(const T_Qor_SipRegEventRecord* pRecord) {
  if (pRecord == nullptr || pRecord->hClient == nullptr || pRecord->uiKitClient == 0) {
    QOR_SIPRC_FAIL(kFn, e_Qor_Status_InvalidHandle);
    return;
  }
  const T_Qor_Int32 iEvent = pRecord->iEvent;
  const bool bNullAllowed = iEvent == 1 || iEvent == e_Qor_SipRegEvent_Timeout ||
                            iEvent == e_Qor_SipRegEvent_Failure ||
                            iEvent == e_Qor_SipRegEvent_DnsFailure;
  if (pRecord->pStackResponse == nullptr && !bNullAllowed) {
    QOR_SIPRC_FAIL(kFn, e_Qor_Status_InvalidHandle);
    return;
  }
  T_Qor_HSipRegClient hClient = pRecord->hClient;
  T_Qor_UInt8 ucAlive = 0;
  if (Qor_IsFailure(Qor_SipRegistryGetValue(e_Qor_SipRegistry_RegClients, hClient, &ucAlive)))
    return;
  Qor_SipRegClientLock(hClient);
  // Events of a kit client the client has already replaced are stale.
  if (pRecord->uiKitClient != hClient->uiKitClient) {
    Qor_SipRegClientUnlock(hClient);
    return;
  }
  if (Concludes(iEvent) && (ucAlive == 0 || hClient->iState == e_Qor_SipRegClient_EndedLocally)) {
    hClient->iTransaction = e_Qor_SipRegTxn_None;
    if (ucAlive == 0) {  // the owner destroyed it while its REGISTER ran
      T_Qor_Mutex hLock = hClient->hLock;
      Qor_SipRegClientDiscard(hClient);
      Qor_MutexUnlock(hLock);
      return;
    }
    Qor_SipRegClientReportResult(hClient, e_Qor_Status_UnknownFailure, 0, nullptr);
    bool bTerminated = false;
    Terminate(hClient, &bTerminated);
    if (!bTerminated) Qor_SipRegClientUnlockOrFree(hClient);
    return;
  }
  bool bTerminated = false;
  Dispatch(hClient, iEvent, pRecord->pStackResponse, &bTerminated);
  if (!bTerminated) Qor_SipRegClientUnlockOrFree(hClient);
}
