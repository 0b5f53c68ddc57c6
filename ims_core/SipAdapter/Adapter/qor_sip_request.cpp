// Out-of-dialog requests: a request the core sends, whose outcome is the
// final response (a provisional one is no outcome; one repeat after a first
// 407), and a received request a listener took and answers later. Every
// change happens under the ServiceManager mutex, which requests share as
// their lock; the kit's transaction is released as soon as it has ended.
#include <string>

#include "qor_line.h"
#include "qor_random.h"
#include "qor_service_manager.h"
#include "qor_sip_adapter_private.h"
#include "qor_sip_message.h"

// Drives a request through its states and ties it to one kit transaction at a time. An outgoing
// request is created, given addresses and sent; transaction events then lead to a repeat, a result
// or the end. An incoming one wraps an existing transaction, becomes Received on the request event
// and is completed by a respond call. Being listed in the registry and being alive are separate:
// an owner may destroy a request while its transaction still runs, and the entry then stays with
// value 0 until OnEnded frees it. Callbacks run with the shared mutex held.
struct T_Qor_SipRequest {
  T_Qor_HSipAdapter hAdapter;
  T_Qor_Int32 iState;
  bool bServer;
  bool bResend;         // a send repeated after a 407 is under way
  bool bResendAllowed;  // one repeat after a first 407
  // Send refuses to run until this is set; an incoming request has it from the start.
  bool bAddressesSet;
  T_Qor_UInt8 ucLine;
  // 0 means that no transaction is held, which lets ReleaseTransaction be called twice without
  // harm.
  x_IFX_SIP_TxnId uiTxn;
  std::string from, to;
  std::string identity;  // who the request is sent as, when From does not say it
  bool bUseIdentity;
  std::string callId, fromTag;  // kept for a repeat, which goes with the next CSeq
  // Incremented before each attempt, so the first send carries 1 and its repeat 2. An attempt that
  // fails later on still uses up its number.
  T_Qor_UInt32 uiCSeq;
  T_Qor_Int32 eMethod;
  // Cleared before it is called, which is what limits a send to one result.
  T_Qor_SipRequestResultFn fnResult;
  T_Qor_UserData pResultUser;
  T_Qor_SipRequestStateFn fnState;
  T_Qor_UserData pStateUser;
  T_Qor_HSipMessage hMessage;  // the message of the last successful send, owned
  T_Qor_Mutex hLock;           // the ServiceManager mutex, shared
};

namespace {

constexpr T_Qor_UInt16 kFn = e_Qor_SipAdapterFn_Request;
// Indexed by eMethod, so the order must follow the method values, with Options last at index 10.
constexpr const char* kMethodNames[] = {"INVITE",  "ACK",     "BYE",    "REGISTER",
                                        "REFER",   "NOTIFY",  "CANCEL", "SUBSCRIBE",
                                        "PUBLISH", "MESSAGE", "OPTIONS"};

T_Qor_Status Fail(T_Qor_Status status) { return QOR_SIPA_FAIL(kFn, status); }

// False both for a request that is not listed and for one its owner has destroyed but whose
// transaction is still open.
bool Alive(T_Qor_HSipRequest hRequest) {
  T_Qor_UInt8 ucAlive = 0;
  return Qor_IsSuccess(Qor_SipRegistryGetValue(e_Qor_SipRegistry_Requests, hRequest, &ucAlive)) &&
         ucAlive != 0;
}

void ReleaseTransaction(T_Qor_HSipRequest hRequest) {
  if (hRequest->uiTxn != 0) Qor_SipAdapterReleaseTransaction(hRequest->hAdapter, hRequest->uiTxn);
  hRequest->uiTxn = 0;
}

void Free(T_Qor_HSipRequest hRequest) {
  // Unlisting comes first: an event that still names this pointer then fails the check in
  // OnTransactionEvent instead of reaching freed memory.
  Qor_SipRegistryRemove(e_Qor_SipRegistry_Requests, hRequest);
  ReleaseTransaction(hRequest);
  Qor_SipMessageDestroy(&hRequest->hMessage);
  delete hRequest;
}

// The owner's state callback comes last: it may destroy the request.
void ChangeState(T_Qor_HSipRequest hRequest, T_Qor_Int32 iState) {
  // Setting the current state again is silent, so a repeat, which is already in Sent, does not
  // notify the owner a second time.
  if (hRequest->iState == iState) return;
  hRequest->iState = iState;
  if (hRequest->fnState != nullptr) hRequest->fnState(hRequest->pStateUser, iState);
}

// Calls the result callback once, with the response when there is one.
void Report(T_Qor_HSipRequest hRequest, T_Qor_Status status, x_IFX_SIP_Message* pResponse) {
  T_Qor_SipRequestResultFn fnResult = hRequest->fnResult;
  // Cleared before the call because the callback may destroy or abort the request, which leads
  // back here and would otherwise report twice.
  hRequest->fnResult = nullptr;
  if (fnResult == nullptr) return;
  T_Qor_HSipMessage hResponse = nullptr;
  if (pResponse != nullptr &&
      Qor_IsFailure(Qor_SipMessageCreateFromStack(hRequest->hAdapter, pResponse, &hResponse)))
    return;
  fnResult(hRequest->pResultUser, status, hResponse);
  // The response belongs to this function and is gone once the callback returns.
  Qor_SipMessageDestroy(&hResponse);
}

std::string Utf8Of(T_Qor_HString hText) {
  std::string text;
  if (hText != nullptr) Qor_StringConvertStringToUtf8Text(hText, &text);
  return text;
}

// The address given, or the identity for authentication when none is.
T_Qor_Status AddressText(T_Qor_HSipAdapter hSipAdapter, T_Qor_HString hAddress,
                         std::string* pText) {
  if (hAddress != nullptr) return Qor_StringConvertStringToUtf8Text(hAddress, pText);
  T_Qor_HString hIdentity = nullptr;
  T_Qor_Status status = Qor_SipAdapterGetSetting(hSipAdapter, 2, &hIdentity);
  *pText = Utf8Of(hIdentity);
  Qor_StringDestroy(&hIdentity);
  return status;
}

// Unguessable hex text for Call-IDs and tags.
std::string RandomHex() {
  unsigned char aucBytes[12] = {};
  if (Qor_IsFailure(Qor_RandomFill(aucBytes, sizeof aucBytes))) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char uc : aucBytes) text += {kHex[uc >> 4], kHex[uc & 15]};
  return text;
}

// The dialog-less identity of the request: the same Call-ID and From tag for
// a repeat, with the next CSeq.
T_Qor_Status AddIdentity(T_Qor_HSipRequest hRequest, x_IFX_SIP_Message* pStack) {
  if (hRequest->callId.empty()) {
    hRequest->callId = RandomHex();
    hRequest->fromTag = RandomHex();
    if (hRequest->callId.empty() || hRequest->fromTag.empty()) return e_Qor_Status_UnknownFailure;
  }
  ++hRequest->uiCSeq;
  // The angle brackets keep parameters of the address apart from the header's own tag: sip:a@b
  // becomes <sip:a@b>;tag=..., while an address that already has a bracket is used as it is.
  const std::string from =
      (hRequest->from.find('<') == std::string::npos ? "<" + hRequest->from + ">"
                                                     : hRequest->from) +
      ";tag=" + hRequest->fromTag;
  // For the first send of a request with method index 9 this gives "1 MESSAGE"; its repeat carries
  // "2 MESSAGE".
  const std::string cseq = std::to_string(hRequest->uiCSeq) + " " + kMethodNames[hRequest->eMethod];
  x_IFX_SIP_Header xHeader{};
  // The message may already carry these headers. Each pass asks for the first match again, since
  // removing one changes the positions of the rest, and stops when none is left.
  for (int32_t iId : {IFX_SIP_HDR_FROM, IFX_SIP_HDR_CALL_ID, IFX_SIP_HDR_CSEQ})
    while (IFX_SIP_GetHeader(pStack, iId, 1, &xHeader) == 0) IFX_SIP_RemoveHeader(pStack, &xHeader);
  bool ok =
      IFX_SIP_AddHeader(pStack, IFX_SIP_HDR_FROM, from.c_str(), &xHeader) == 0 &&
      IFX_SIP_AddHeader(pStack, IFX_SIP_HDR_CALL_ID, hRequest->callId.c_str(), &xHeader) == 0 &&
      IFX_SIP_AddHeader(pStack, IFX_SIP_HDR_CSEQ, cseq.c_str(), &xHeader) == 0;
  return ok ? e_Qor_Status_Success : e_Qor_Status_UnknownFailure;
}

// A request sent as someone its From does not name (an anonymous From) asks
// the proxy to assert that identity, unless its owner already asked.
T_Qor_Status PreferIdentity(const T_Qor_HSipRequest hRequest, x_IFX_SIP_Message* pStack) {
  if (!hRequest->bUseIdentity || hRequest->identity.empty()) return e_Qor_Status_Success;
  x_IFX_SIP_Header xHeader{};
  // A P-Preferred-Identity already present in the message wins over the stored identity.
  if (IFX_SIP_GetHeaderByName(pStack, "P-Preferred-Identity", 1, &xHeader) == 0)
    return e_Qor_Status_Success;
  const std::string value = hRequest->identity.find('<') == std::string::npos
                                ? "<" + hRequest->identity + ">"
                                : hRequest->identity;
  return IFX_SIP_AddHeaderByName(pStack, "P-Preferred-Identity", value.c_str(), &xHeader) == 0
             ? e_Qor_Status_Success
             : e_Qor_Status_UnknownFailure;
}

T_Qor_Status SendOnTransaction(T_Qor_HSipRequest hRequest, T_Qor_HSipMessage hMessage) {
  // Guards the lookup in kMethodNames. SetAddresses stores the method without checking it, so a
  // bad value is caught only here.
  if (hRequest->eMethod < 0 || hRequest->eMethod > e_Qor_SipMethod_Options) {
    Qor_TraceText(e_Qor_Level_Cleanup, kQorSipAdapterModule, __LINE__, kFn, "Unknown method");
    return e_Qor_Status_UnknownFailure;
  }
  // A null hMessage is allowed and sends an empty stack message that carries only the headers
  // added below.
  x_IFX_SIP_Message* pStack = nullptr;
  T_Qor_Status status =
      hMessage != nullptr
          ? Qor_SipMessageToStackMessage(hRequest->hAdapter, hMessage, &pStack)
          : T_Qor_Status{IFX_SIP_MsgAlloc(&pStack) == 0 ? e_Qor_Status_Success
                                                        : e_Qor_Status_InsufficientMemory};
  // Each step runs only if the one before it succeeded, so nothing is sent with incomplete headers
  // or without a route.
  if (Qor_IsSuccess(status)) status = AddIdentity(hRequest, pStack);
  if (Qor_IsSuccess(status)) status = PreferIdentity(hRequest, pStack);
  if (Qor_IsSuccess(status))
    status = Qor_SipAdapterRouteTransaction(hRequest->hAdapter, hRequest->uiTxn);
  if (Qor_IsSuccess(status) &&
      IFX_SIP_TransactionSendRequest(hRequest->uiTxn, kMethodNames[hRequest->eMethod],
                                     hRequest->to.c_str(), hRequest->from.c_str(), 0, pStack) != 0)
    status = e_Qor_Status_UnknownFailure;
  // The stack message is released on success and failure alike; hMessage itself is untouched and
  // still belongs to the caller.
  IFX_SIP_MsgRelease(&pStack);
  return status;
}

void OnTransactionEvent(x_IFX_SIP_Message* pStackMessage, void* pOwner, x_IFX_SIP_TxnId,
                        T_Qor_Int32 iEvent, const char*);
const T_Qor_SipTransactionCallbacks kCallbacks{OnTransactionEvent, nullptr};

T_Qor_Status NewTransaction(T_Qor_HSipRequest hRequest) {
  T_Qor_Status status =
      Qor_SipAdapterCreateTransaction(hRequest->hAdapter, hRequest, &kCallbacks, &hRequest->uiTxn);
  // Whatever the adapter's reason, callers see UnknownFailure.
  return Qor_IsSuccess(status) ? status : T_Qor_Status{e_Qor_Status_UnknownFailure};
}

// The first challenge is answered by sending again, with credentials, in a
// new transaction.
bool SendAgain(T_Qor_HSipRequest hRequest) {
  hRequest->bResendAllowed = false;
  // The old transaction must go first, because NewTransaction overwrites uiTxn and the old id
  // would be lost.
  ReleaseTransaction(hRequest);
  if (Qor_IsFailure(NewTransaction(hRequest))) return false;
  // Without this flag Send would refuse, since the request is in Sent and no longer Idle. Send
  // also reads it to rule out a further repeat.
  hRequest->bResend = true;
  T_Qor_HSipMessage hMessage = hRequest->hMessage;
  hRequest->hMessage = nullptr;
  // The result callback and its user data are passed through again, as nothing has been reported
  // yet. The null last argument keeps the state callback that is already set.
  T_Qor_Status status =
      Qor_SipRequestSend(hRequest, hRequest->fnResult, hRequest->pResultUser, hMessage, nullptr);
  // Send takes the message only on success, so after a failure it is put back for Free to destroy.
  if (Qor_IsFailure(status)) hRequest->hMessage = hMessage;
  return Qor_IsSuccess(status);
}

}  // namespace

T_Qor_Status Qor_SipRequestCreate(T_Qor_HSipRequest* phRequest, T_Qor_HSipAdapter hSipAdapter) {
  if (phRequest == nullptr || hSipAdapter == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  *phRequest = nullptr;
  auto* hRequest = new T_Qor_SipRequest{};
  hRequest->hAdapter = hSipAdapter;
  hRequest->eMethod = e_Qor_SipMethod_None;
  hRequest->hLock = Qor_ServiceManagerCurrentMutex();
  // The transaction exists from creation on, before anything is sent, so destroying an unused
  // request must release it too.
  T_Qor_Status status = NewTransaction(hRequest);
  if (Qor_IsSuccess(status)) status = Qor_SipRegistryAdd(e_Qor_SipRegistry_Requests, hRequest);
  if (Qor_IsFailure(status)) {
    // The request is not listed at this point, so it is undone by hand rather than through Free.
    // If the transaction was the step that failed, uiTxn is normally still 0 and nothing is
    // released.
    ReleaseTransaction(hRequest);
    delete hRequest;
    return Fail(status);
  }
  *phRequest = hRequest;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRequestCreateIncoming(T_Qor_HSipRequest* phRequest,
                                          T_Qor_SipTransactionContext* pContext,
                                          T_Qor_HSipAdapter hSipAdapter) {
  auto* hRequest = new T_Qor_SipRequest{};
  hRequest->hAdapter = hSipAdapter;
  hRequest->bServer = true;
  hRequest->bAddressesSet = true;
  // No new transaction is made: the request adopts the one in the context and becomes its owner,
  // so later events arrive in OnTransactionEvent with this request.
  hRequest->uiTxn = pContext->uiTxn;
  pContext->pOwner = hRequest;
  pContext->xCallbacks = kCallbacks;
  hRequest->hLock = Qor_ServiceManagerCurrentMutex();
  T_Qor_Status status = Qor_SipRegistryAdd(e_Qor_SipRegistry_Requests, hRequest);
  if (Qor_IsFailure(status)) {
    delete hRequest;
    return Fail(status);
  }
  *phRequest = hRequest;
  return status;
}

T_Qor_Status Qor_SipRequestTake(T_Qor_HSipRequest hRequest, T_Qor_SipRequestStateFn fnState,
                                T_Qor_UserData pStateUser) {
  Qor_MutexGuard lock(hRequest->hLock);
  hRequest->fnState = fnState;
  hRequest->pStateUser = pStateUser;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRequestSetLineIndex(T_Qor_HSipRequest hRequest, T_Qor_UInt8 ucLine) {
  if (hRequest == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_MutexGuard lock(hRequest->hLock);
  hRequest->ucLine = ucLine;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRequestSetIdentity(T_Qor_HSipRequest hRequest, T_Qor_HString hIdentity,
                                       T_Qor_Bool bUse) {
  if (hRequest == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  std::string identity;
  // A null identity is accepted and stored as empty text, in which case PreferIdentity adds no
  // header even when bUse is set.
  if (hIdentity != nullptr) {
    T_Qor_Status status = Qor_StringConvertStringToUtf8Text(hIdentity, &identity);
    if (Qor_IsFailure(status)) return Fail(status);
  }
  // The text is converted before the lock is taken, and a failed conversion leaves the stored
  // identity as it was.
  Qor_MutexGuard lock(hRequest->hLock);
  hRequest->identity = identity;
  hRequest->bUseIdentity = bUse != 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRequestGetIdentity(T_Qor_HSipRequest hRequest, T_Qor_HString* phIdentity) {
  if (hRequest == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  if (phIdentity == nullptr) return Fail(e_Qor_Status_NullPointer);
  *phIdentity = nullptr;
  Qor_MutexGuard lock(hRequest->hLock);
  // Follows the same flag as PreferIdentity, though without its check for an empty identity, so
  // empty text can be returned when the flag is set.
  const std::string& text = hRequest->bUseIdentity ? hRequest->identity : hRequest->from;
  T_Qor_Status status = Qor_StringCreateFromUtf8(text.c_str(), phIdentity);
  return Qor_IsSuccess(status) ? status : Fail(status);
}

void Qor_SipRequestDrop(T_Qor_HSipRequest hRequest) {
  // Zeroing the id makes Free skip the release, leaving the transaction with the adapter. The
  // state is written directly, so the owner's state callback is not called.
  hRequest->uiTxn = 0;  // the adapter answers on the transaction itself
  hRequest->iState = e_Qor_SipRequest_Terminated;
  Free(hRequest);
}

T_Qor_Status Qor_SipRequestSetAddresses(T_Qor_HSipRequest hRequest, T_Qor_HString hFrom,
                                        T_Qor_HString hTo, T_Qor_Int32 eMethod, T_Qor_HString) {
  if (hRequest == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_MutexGuard lock(hRequest->hLock);
  // Addresses are fixed once the request has been sent; a repeat uses the same ones.
  if (hRequest->iState != e_Qor_SipRequest_Idle) return Fail(e_Qor_Status_IllegalState);
  // Both texts are collected in locals, so a failure of either one leaves the request with its
  // earlier addresses.
  std::string from, to;
  T_Qor_Status status = AddressText(hRequest->hAdapter, hFrom, &from);
  if (Qor_IsSuccess(status)) status = AddressText(hRequest->hAdapter, hTo, &to);
  // Lengths are in bytes of UTF-8: a From of "sip:" has 4 and is refused, "sip:a" has 5 and
  // passes. This checks length only, not whether the address is well formed.
  if (Qor_IsSuccess(status) && (from.size() < 5 || to.size() < 3))
    status = e_Qor_Status_UnknownFailure;
  if (Qor_IsFailure(status)) return Fail(status);
  hRequest->from = from;
  hRequest->to = to;
  hRequest->eMethod = eMethod;
  hRequest->bAddressesSet = true;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRequestSend(T_Qor_HSipRequest hRequest, T_Qor_SipRequestResultFn pfnResult,
                                T_Qor_UserData pUserData, T_Qor_HSipMessage hMessage,
                                T_Qor_SipRequestStateFn* ppfnState) {
  if (hRequest == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_MutexGuard lock(hRequest->hLock);
  // There are two ways in: a first send from Idle, or the repeat that SendAgain prepared by
  // setting bResend in Sent. A second ordinary send is refused.
  const bool bMaySend = hRequest->iState == e_Qor_SipRequest_Idle ||
                        (hRequest->iState == e_Qor_SipRequest_Sent && hRequest->bResend);
  if (!bMaySend || hRequest->bServer || !hRequest->bAddressesSet)
    return Fail(e_Qor_Status_IllegalState);
  // Starts as down, so if the query fails without writing a value, the request is not sent.
  T_Qor_Bool bDown = 1;
  Qor_SipAdapterIsLinkDown(hRequest->hAdapter, &bDown);
  if (bDown) return Fail(e_Qor_Status_NetworkError);
  // For a first send bResend is false and one repeat becomes allowed; for the repeat it is true
  // and no further one is. The flag is then used up, whether or not sending succeeds.
  hRequest->bResendAllowed = !hRequest->bResend;
  hRequest->bResend = false;
  T_Qor_Status status = SendOnTransaction(hRequest, hMessage);
  // After a failed first send the state is still Idle, the callbacks are not stored and the
  // message stays with the caller, who may try again.
  if (Qor_IsFailure(status)) return Fail(status);
  // From here the request owns the new message. The comparison keeps it from destroying the
  // message it is about to store when both are the same.
  if (hRequest->hMessage != hMessage) Qor_SipMessageDestroy(&hRequest->hMessage);
  hRequest->hMessage = hMessage;
  hRequest->fnResult = pfnResult;
  hRequest->pResultUser = pUserData;
  // One user pointer serves both callbacks here and replaces the one given with an earlier state
  // callback.
  if (ppfnState != nullptr) {
    hRequest->fnState = *ppfnState;
    hRequest->pStateUser = pUserData;
  }
  // Comes last because the owner may destroy the request in this callback; nothing after it
  // touches hRequest.
  ChangeState(hRequest, e_Qor_SipRequest_Sent);
  return e_Qor_Status_Success;
}

namespace {

void OnEnded(T_Qor_HSipRequest hRequest);

// The transaction's final response. A provisional one is no outcome; the
// first challenge, once answerable, sends the request again; a response
// whose authentication failed is a failure whatever its code.
void OnFinalResponse(T_Qor_HSipRequest hRequest, x_IFX_SIP_Message* pResponse, bool bProved) {
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  if (iCode < 200) return;
  // A first proved 401 or 407 leads to a repeat. When the repeat is challenged too, bResendAllowed
  // is false, so the second 407 falls through and is reported as a failure.
  if (Alive(hRequest) && bProved && (iCode == 401 || iCode == 407) && hRequest->bResendAllowed) {
    if (!SendAgain(hRequest)) Qor_SipRequestAbort(hRequest);
    // Returns without OnEnded: SendAgain has already released the challenged transaction, and
    // uiTxn may now name the new one, which must stay open for its own response.
    return;
  }
  if (Alive(hRequest) && hRequest->iState < e_Qor_SipRequest_Completed) {
    // The state moves on before the result is reported, so an owner who destroys the request in
    // either callback only marks it; the memory stays valid until OnEnded.
    ChangeState(hRequest, e_Qor_SipRequest_Completed);
    // Only a proved code from 200 to 299 is a success. A 302 is a failure, and so is a 200 whose
    // proof failed; the response is handed over in those cases as well.
    const bool bSuccess = bProved && iCode < 300;
    Report(hRequest, bSuccess ? e_Qor_Status_Success : e_Qor_Status_UnknownFailure, pResponse);
  } else if (hRequest->iState == e_Qor_SipRequest_Aborted) {
    ChangeState(hRequest, e_Qor_SipRequest_Completed);
  }
  // A final response ends the request at once, without waiting for the separate Ended event.
  OnEnded(hRequest);
}

// The transaction has ended: it goes back to the kit at once; a live
// request ends with it, one its owner destroyed is freed now.
void OnEnded(T_Qor_HSipRequest hRequest) {
  ReleaseTransaction(hRequest);
  // The owner destroyed the request earlier or in a callback just before, and Destroy left the
  // freeing to this point.
  if (!Alive(hRequest)) {
    Free(hRequest);
    return;
  }
  // Does nothing if a result has already been delivered; otherwise the transaction ended without a
  // final response and the owner learns of the failure here.
  Report(hRequest, e_Qor_Status_UnknownFailure, nullptr);
  ChangeState(hRequest, e_Qor_SipRequest_Terminated);
}

// What the adapter reports of the request's transaction (SIP thread, or
// the thread that sends, with the ServiceManager mutex held).
void OnTransactionEvent(x_IFX_SIP_Message* pStackMessage, void* pOwner, x_IFX_SIP_TxnId,
                        T_Qor_Int32 iEvent, const char*) {
  auto hRequest = static_cast<T_Qor_HSipRequest>(pOwner);
  // Must come before the lock, since reading hLock already dereferences the request, which may
  // have been freed.
  if (Qor_IsFailure(Qor_SipRegistryValidate(e_Qor_SipRegistry_Requests, hRequest))) return;
  Qor_MutexGuard lock(hRequest->hLock);
  switch (iEvent) {
    case e_Qor_SipTxnEvent_Request:
      // Only the first request event counts; once the request has left Idle, another one changes
      // nothing.
      if (hRequest->iState == e_Qor_SipRequest_Idle)
        ChangeState(hRequest, e_Qor_SipRequest_Received);
      break;
    case e_Qor_SipTxnEvent_Response:
    case e_Qor_SipTxnEvent_Unproved:
      // Both events carry a response; the flag tells OnFinalResponse whether its authentication
      // held.
      OnFinalResponse(hRequest, pStackMessage, iEvent == e_Qor_SipTxnEvent_Response);
      break;
    case e_Qor_SipTxnEvent_Ended: OnEnded(hRequest); break;
    default: break;
  }
}

}  // namespace

T_Qor_Status Qor_SipRequestRespond(T_Qor_HSipRequest hRequest, T_Qor_HSipMessage hMessage) {
  if (hRequest == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_MutexGuard lock(hRequest->hLock);
  // Only Received can be answered, and answering moves on to Completed, so a second answer gives
  // IllegalState.
  if (hRequest->iState != e_Qor_SipRequest_Received) return Fail(e_Qor_Status_IllegalState);
  T_Qor_UInt16 usCode = 0;
  T_Qor_HString hReason = nullptr;
  x_IFX_SIP_Message* pStack = nullptr;
  T_Qor_Status status = e_Qor_Status_Success;
  if (hMessage != nullptr) {
    Qor_SipMessageGetStatusCode(hMessage, &usCode);
    Qor_SipMessageGetReasonPhrase(hMessage, &hReason);
    status = Qor_SipMessageToStackMessage(hRequest->hAdapter, hMessage, &pStack);
  }
  // No message, or a message without a usable code, is answered with 200; a code such as 486 is
  // kept.
  if (usCode == 0 || usCode == 65535) usCode = 200;
  const std::string reason = Utf8Of(hReason);
  Qor_StringDestroy(&hReason);
  // If the message could not be converted nothing is sent and the state stays Received, so the
  // owner can still answer in another way.
  if (Qor_IsSuccess(status))
    IFX_SIP_TransactionRespond(hRequest->uiTxn, usCode, reason.empty() ? nullptr : reason.c_str(),
                               pStack);
  IFX_SIP_MsgRelease(&pStack);
  if (Qor_IsFailure(status)) return Fail(status);
  ChangeState(hRequest, e_Qor_SipRequest_Completed);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRequestRespondWithCode(T_Qor_HSipRequest hRequest, T_Qor_UInt16 usStatusCode,
                                           T_Qor_HString hReason) {
  if (hRequest == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_MutexGuard lock(hRequest->hLock);
  if (hRequest->iState != e_Qor_SipRequest_Received) return Fail(e_Qor_Status_IllegalState);
  const std::string reason = Utf8Of(hReason);
  // The code is passed on as given, without the default of 200 that Qor_SipRequestRespond applies.
  // Empty reason text is passed as empty; only a null handle gives a null reason.
  IFX_SIP_TransactionRespond(hRequest->uiTxn, usStatusCode,
                             hReason != nullptr ? reason.c_str() : nullptr, nullptr);
  ChangeState(hRequest, e_Qor_SipRequest_Completed);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRequestAbort(T_Qor_HSipRequest hRequest) {
  if (hRequest == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_MutexGuard lock(hRequest->hLock);
  // An abort after the outcome is harmless: it succeeds without a callback.
  if (hRequest->iState >= e_Qor_SipRequest_Completed) return e_Qor_Status_Success;
  // The owner gets its failure now, while the transaction is left open; its later end is handled
  // by OnFinalResponse or OnEnded.
  Report(hRequest, e_Qor_Status_UnknownFailure, nullptr);
  ChangeState(hRequest, e_Qor_SipRequest_Aborted);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRequestDestroy(T_Qor_HSipRequest* phRequest) {
  if (phRequest == nullptr || *phRequest == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  // The caller's handle is cleared even if the request turns out not to be listed or was destroyed
  // before.
  T_Qor_HSipRequest hRequest = *phRequest;
  *phRequest = nullptr;
  T_Qor_Status status = Qor_SipRegistryValidate(e_Qor_SipRegistry_Requests, hRequest);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard lock(hRequest->hLock);
  // Still listed but with value 0 means an earlier Destroy is waiting for the transaction to end,
  // so a second one is refused.
  if (!Alive(hRequest)) return Fail(e_Qor_Status_UnknownFailure);
  // A server transaction ends with its request (500 when never answered);
  // a request never sent has no transaction to wait for.
  if (hRequest->iState == e_Qor_SipRequest_Terminated || hRequest->bServer ||
      hRequest->iState == e_Qor_SipRequest_Idle) {
    Free(hRequest);
    return e_Qor_Status_Success;
  }
  // Abort locks the same mutex again, so the ServiceManager mutex must let its holder re-enter.
  // For a request still under way this also delivers the failure result before Destroy returns.
  if (hRequest->iState != e_Qor_SipRequest_Aborted) Qor_SipRequestAbort(hRequest);
  // From here Alive is false, and OnEnded will free the request when the transaction ends.
  Qor_SipRegistrySetValue(e_Qor_SipRegistry_Requests, hRequest, 0);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRequestGetState(T_Qor_HSipRequest hRequest, T_Qor_Int32* piState) {
  if (hRequest == nullptr || piState == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_MutexGuard lock(hRequest->hLock);
  *piState = hRequest->iState;
  return e_Qor_Status_Success;
}

// Works on the adapter passed in rather than looking up the running one. It calls no callbacks and
// releases no transactions, and the list is cleared only after the loop because erasing entries
// one by one would invalidate the iteration.
void Qor_SipRequestFreeListed(T_Qor_HSipAdapter hSipAdapter) {
  auto& listed = hSipAdapter->registry[e_Qor_SipRegistry_Requests];
  for (T_Qor_SipRegistryEntry& entry : listed) {
    auto hRequest = static_cast<T_Qor_HSipRequest>(entry.pObject);
    Qor_SipMessageDestroy(&hRequest->hMessage);
    delete hRequest;
  }
  listed.clear();
}
