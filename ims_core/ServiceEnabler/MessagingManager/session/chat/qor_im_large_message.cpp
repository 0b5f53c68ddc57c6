// Large messages: a message too large for a MESSAGE goes whole to its one
// recipient over a session of its own (send-only, never shared). Nobody
// waits for it: the sender starts the session and returns, the message
// goes out once the MSRP connection is up, and the outcome reaches the
// caller's callback once the peer answered every chunk, refused one, the
// session ended, or the bound passed; then the session ends. The session's
// events reach its send by the send's number, so an event that comes after
// the outcome finds nobody.
// One received is handed to page mode whatever became of its session: the
// sender's BYE may well come before the message reached the timer worker.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "qor_deferred.h"
#include "qor_im_chat_private.h"

namespace qor_im_chat {
namespace {

constexpr T_Qor_UInt32 kBoundMs = 60000;  // past the INVITE's own time-out
constexpr T_Qor_Int32 kConnected = 10;
constexpr T_Qor_Int32 kAnswered = 200;
constexpr T_Qor_Int32 kTooLarge = 413;
constexpr T_Qor_Int32 kResponse = 1;  // a result's kind: the answer to a chunk

// One large message on its way.
struct LargeSend {
  T_Qor_UInt32 uiRecord = 0;  // its session's number
  T_Qor_ImSession h = nullptr;
  T_Qor_HString hType = nullptr;
  std::string body;
  T_Qor_UInt32 uiChunks = 0;
  bool bSent = false;
  T_Qor_Int32 iEndReason = 0;
  T_Qor_UInt32 uiAnswered = 0;  // chunks the peer took
  T_Qor_Int32 iRefusal = 0;     // the first other answer
  T_Qor_Status sendFailure = e_Qor_Status_Success;
  T_Qor_Timer hBound = nullptr;
  T_Qor_MessagingSendDoneFn fpDone = nullptr;
  void* pUser = nullptr;
};

std::atomic<T_Qor_MSManager> g_hMSManager{nullptr};

// Under the ServiceManager mutex, as every listener call and the bound's expiry are.
std::map<T_Qor_UInt32, LargeSend*>& Sends() {
  static std::map<T_Qor_UInt32, LargeSend*> sends;
  return sends;
}

T_Qor_UInt32 NumberOf(T_Qor_UserData user) {
  return static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(user));
}

LargeSend* SendOf(T_Qor_UserData user) {
  const auto found = Sends().find(NumberOf(user));
  return found != Sends().end() ? found->second : nullptr;
}

// The chunks MSRP cuts a whole message of this length into, each answered.
T_Qor_UInt32 ChunksOf(size_t uiLength) {
  return static_cast<T_Qor_UInt32>(
      std::max<size_t>(1, (uiLength + kQorMsrpChunkSize - 1) / kQorMsrpChunkSize));
}

// What the peer made of it: every chunk taken is 10; a refusal is 45 for
// "too large" (413) and 16 otherwise, the MSRP status beside it; an end
// before the answers is 71 with the end's reason.
T_Qor_Status Outcome(const LargeSend& s) {
  if (Qor_IsFailure(s.sendFailure)) return s.sendFailure;
  if (s.iRefusal != 0)
    return Qor_StatusMake(
        s.iRefusal == kTooLarge ? e_Qor_Status_SizeLimitation : e_Qor_Status_NetworkError,
        static_cast<T_Qor_UInt16>(s.iRefusal));
  if (s.uiAnswered >= s.uiChunks) return e_Qor_Status_Success;
  return Qor_StatusMake(e_Qor_Status_InvalidSession, static_cast<T_Qor_UInt16>(s.iEndReason));
}

// The send is over: its session of one message ends (answered, refused or
// given up) and the caller hears the outcome.
void Finish(T_Qor_UInt32 uiNumber, T_Qor_Status outcome) {
  const auto found = Sends().find(uiNumber);
  if (found == Sends().end()) return;
  LargeSend* pSend = found->second;
  Sends().erase(found);
  Qor_TimerDestroy(&pSend->hBound);
  Record* p = Find(pSend->uiRecord);
  if (p != nullptr) Terminate(p, kReasonOrdinary);
  if (Qor_IsFailure(outcome)) QOR_FAIL(kModule, fnLarge, outcome);
  if (pSend->fpDone != nullptr) pSend->fpDone(pSend->pUser, outcome);
  Qor_StringDestroy(&pSend->hType);
  delete pSend;
}

T_Qor_Status SendBody(const LargeSend& s) {
  T_Qor_MsrpContentInfo* pInfo = nullptr;
  T_Qor_HString hMessageId = nullptr;
  T_Qor_Status status = Qor_MsrpContentInfoCreate(&pInfo);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(s.hType, &pInfo->pContent->hContentType);
  if (Qor_IsSuccess(status))
    status = Qor_MsrpContentSetData(pInfo->pContent, s.body.data(),
                                    static_cast<T_Qor_UInt32>(s.body.size()));
  if (Qor_IsSuccess(status)) status = Qor_ImSessionSendMessage(s.h, pInfo, &hMessageId);
  Qor_StringDestroy(&hMessageId);
  Qor_MsrpContentInfoDestroy(&pInfo);
  return status;
}

void OnState(T_Qor_UserData user, T_Qor_ImSession, T_Qor_Int32 eState, T_Qor_Int32 iReason) {
  LargeSend* pSend = SendOf(user);
  if (eState != e_Qor_ImSessionState_Terminated || pSend == nullptr) return;
  pSend->iEndReason = iReason;
  Finish(NumberOf(user), Outcome(*pSend));
}

// The connection is up: the message goes now, once.
void OnConnection(T_Qor_UserData user, T_Qor_ImSession, T_Qor_Int32 iStatus) {
  LargeSend* pSend = SendOf(user);
  if (iStatus != kConnected || pSend == nullptr || pSend->bSent) return;
  pSend->bSent = true;
  const T_Qor_Status status =
      Find(pSend->uiRecord) != nullptr ? SendBody(*pSend) : Outcome(*pSend);
  if (Qor_IsFailure(status)) Finish(NumberOf(user), status);
}

void OnResult(T_Qor_UserData user, T_Qor_ImSession, T_Qor_HString, T_Qor_Int32 iStatus,
              T_Qor_Int32 iKind) {
  LargeSend* pSend = SendOf(user);
  if (iKind != kResponse || pSend == nullptr) return;
  if (iStatus == kAnswered) {
    pSend->uiAnswered++;
  } else if (pSend->iRefusal == 0) {
    pSend->iRefusal = iStatus;
  }
  if (pSend->iRefusal != 0 || pSend->uiAnswered >= pSend->uiChunks)
    Finish(NumberOf(user), Outcome(*pSend));
}

void OnSent(T_Qor_UserData user, T_Qor_ImSession, T_Qor_Int32 iStatus, T_Qor_HString) {
  LargeSend* pSend = SendOf(user);
  if (pSend == nullptr || !Qor_IsFailure(static_cast<T_Qor_Status>(iStatus))) return;
  pSend->sendFailure = static_cast<T_Qor_Status>(iStatus);
  Finish(NumberOf(user), pSend->sendFailure);
}

void OnBound(T_Qor_UserData user, T_Qor_Status) {
  Scope scope;
  if (Qor_IsSuccess(scope.status)) Finish(NumberOf(user), e_Qor_Status_Timeout);
}

const T_Qor_ImSessionListener kListener = [] {
  T_Qor_ImSessionListener listener{};
  listener.m_fpState = OnState;
  listener.m_fpResult = OnResult;
  listener.m_fpConnection = OnConnection;
  listener.m_fpSent = OnSent;
  return listener;
}();

T_Qor_Status SendLarge(T_Qor_Contact hRemote, T_Qor_Contact hLocal, T_Qor_Bool bAnonymous,
                       const T_Qor_ImPart* pPart, T_Qor_MessagingSendDoneFn fpDone, void* pUser) {
  if (pPart == nullptr || pPart->m_hContentType == nullptr)
    return QOR_CATCH(kModule, fnLarge, e_Qor_Status_NullPointer);
  auto* pSend = new LargeSend;
  pSend->fpDone = fpDone;
  pSend->pUser = pUser;
  if (pPart->m_hContent != nullptr) Qor_StringConvertStringToUtf8Text(pPart->m_hContent, &pSend->body);
  pSend->uiChunks = ChunksOf(pSend->body.size());
  static T_Qor_UInt32 s_uiLastSend = 0;  // under the ServiceManager mutex
  const T_Qor_ImSessionDescriptor descriptor = {e_Qor_ImSessionKind_LargeMessage,
                                                e_Qor_ImSessionTransport_Tcp,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                0,
                                                nullptr};
  const T_Qor_UInt32 uiFlags =
      e_Qor_MSCreateFlagNoReuse | (bAnonymous != 0 ? T_Qor_UInt32{e_Qor_MSCreateFlagPrivacy} : 0u);
  Scope scope;
  T_Qor_Status status = scope.status;
  if (Qor_IsSuccess(status) && pSend->body.size() > UINT32_MAX) status = e_Qor_Status_SizeLimitation;
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(pPart->m_hContentType, &pSend->hType);
  if (Qor_IsSuccess(status)) status = Qor_TimerCreate(&pSend->hBound);
  if (Qor_IsSuccess(status))
    status = CreateOutgoing(g_hMSManager, hRemote, hLocal, &descriptor, uiFlags, &pSend->h);
  Record* p = Qor_IsSuccess(status) ? FindByMachine(pSend->h) : nullptr;
  // A session already over has nothing to send on.
  if (Qor_IsSuccess(status) && p == nullptr) status = e_Qor_Status_InvalidSession;
  if (Qor_IsFailure(status)) {
    Qor_TimerDestroy(&pSend->hBound);
    Qor_StringDestroy(&pSend->hType);
    delete pSend;
    return QOR_FAIL(kModule, fnLarge, status);
  }
  pSend->uiRecord = p->uiId;
  const T_Qor_UInt32 uiNumber = ++s_uiLastSend;
  const auto user = reinterpret_cast<T_Qor_UserData>(static_cast<uintptr_t>(uiNumber));
  Sends()[uiNumber] = pSend;
  T_Qor_UInt16 usListener = 0;
  status = Qor_ImSessionAddListener(pSend->h, &kListener, user, &usListener);
  if (Qor_IsSuccess(status)) status = Qor_TimerStart(pSend->hBound, OnBound, user, kBoundMs);
  if (Qor_IsSuccess(status)) return status;
  // Started but not followed: the session goes, and the caller hears it now.
  pSend->fpDone = nullptr;
  Finish(uiNumber, status);
  return QOR_FAIL(kModule, fnLarge, status);
}

// The parties of each receiving session, by its number, as texts: read on
// MSRP's receive threads, which never take the ServiceManager mutex (a
// session that closes under it waits for them).
struct Parties {
  std::string remote, local;
};
std::mutex g_receiptsLock;
std::map<T_Qor_UInt32, Parties>& Receipts() {
  static std::map<T_Qor_UInt32, Parties> receipts;
  return receipts;
}

// A received large message on its way to the timer worker.
struct Arrival {
  Parties parties;
  T_Qor_MsrpContentInfo* pContent;
};

T_Qor_Status ContactOf(T_Qor_ContactProvider hContacts, const std::string& uri,
                       T_Qor_Contact* phContact) {
  T_Qor_HString hUri = nullptr;
  T_Qor_Status status = Qor_StringCreateFromUtf8(uri.c_str(), &hUri);
  if (Qor_IsSuccess(status))
    status = Qor_ContactProviderGetContact(hContacts, nullptr, hUri, 0, nullptr, phContact);
  Qor_StringDestroy(&hUri);
  return status;
}

void HandOver(void* pArgument, void*, T_Qor_UserData) {
  Arrival* pArrival = *static_cast<Arrival**>(pArgument);
  {
    Scope scope;
    T_Qor_MessagingController hController = nullptr;
    T_Qor_ContactProvider hContacts = nullptr;
    T_Qor_Contact hRemote = nullptr, hLocal = nullptr;
    T_Qor_Status status = scope.status;
    if (Qor_IsSuccess(status)) status = Qor_MessagingControllerGet(&hController);
    if (Qor_IsSuccess(status)) status = ContactProvider(&hContacts);
    if (Qor_IsSuccess(status)) status = ContactOf(hContacts, pArrival->parties.remote, &hRemote);
    if (Qor_IsSuccess(status)) status = ContactOf(hContacts, pArrival->parties.local, &hLocal);
    if (Qor_IsSuccess(status))
      status = Qor_MessagingControllerReceiveLargeMessage(hController, hRemote, hLocal,
                                                          pArrival->pContent->pContent);
    if (Qor_IsFailure(status)) QOR_FAIL(kModule, fnLarge, status);
    if (hRemote != nullptr) Qor_ContactProviderReleaseContact(hContacts, &hRemote);
    if (hLocal != nullptr) Qor_ContactProviderReleaseContact(hContacts, &hLocal);
  }
  Qor_MsrpContentInfoDestroy(&pArrival->pContent);
  delete pArrival;
}

}  // namespace

void LargeReceiptOpen(const Record* p) {
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_HString hLocal = nullptr;
  if (Qor_IsSuccess(ContactProvider(&hContacts)))
    Qor_ContactProviderGetContactUri(hContacts, p->hLocal, &hLocal);
  std::lock_guard<std::mutex> guard(g_receiptsLock);
  Receipts()[p->uiId] = Parties{TextOf(p->hRemoteUri), TextOf(hLocal)};
  Qor_StringDestroy(&hLocal);
}

void LargeReceiptClose(T_Qor_UInt32 uiId) {
  std::lock_guard<std::mutex> guard(g_receiptsLock);
  Receipts().erase(uiId);
}

bool LargeReceived(T_Qor_UInt32 uiId, T_Qor_MsrpContentInfo* pContent) {
  Parties parties;
  {
    std::lock_guard<std::mutex> guard(g_receiptsLock);
    const auto found = Receipts().find(uiId);
    if (found == Receipts().end()) return false;
    parties = found->second;
  }
  if (pContent == nullptr || pContent->pContent == nullptr) {
    if (pContent != nullptr) Qor_MsrpContentInfoDestroy(&pContent);
    return true;
  }
  auto* pArrival = new Arrival{parties, pContent};
  const T_Qor_Status status = Qor_DeferredCallPost(Courier(), HandOver, &pArrival, sizeof pArrival);
  if (Qor_IsFailure(status)) {
    QOR_FAIL(kModule, fnLarge, status);
    Qor_MsrpContentInfoDestroy(&pArrival->pContent);
    delete pArrival;
  }
  return true;
}

void ServeLargeMessages(T_Qor_MSManager hMSManager) {
  g_hMSManager = hMSManager;
  Qor_MessagingControllerSetLargeSender(hMSManager != nullptr ? SendLarge : nullptr);
}

}  // namespace qor_im_chat
