// Large messages: a message too large for a MESSAGE goes whole to its one
// recipient over a session of its own (send-only, never shared). The
// sender waits, with a bound, until the MSRP connection is up, sends the
// message and waits for the peer's answer to every chunk; then the
// session ends. Its state reaches the sender through a listener of the
// session, by the waiter's number, so a listener call that comes after the
// sender gave up finds nobody.
// One received is handed to page mode whatever became of its session: the
// sender's BYE may well come before the message reached the timer worker.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "qor_deferred.h"
#include "qor_im_chat_private.h"

namespace qor_im_chat {
namespace {

constexpr std::chrono::milliseconds kBound{60000};  // past the INVITE's own time-out
constexpr T_Qor_Int32 kConnected = 10;
constexpr T_Qor_Int32 kAnswered = 200;
constexpr T_Qor_Int32 kTooLarge = 413;
constexpr T_Qor_Int32 kResponse = 1;  // a result's kind: the answer to a chunk

struct Waiter {
  std::mutex lock;
  std::condition_variable changed;
  bool bConnected = false;
  bool bEnded = false;
  T_Qor_Int32 iEndReason = 0;
  T_Qor_UInt32 uiAnswered = 0;  // chunks the peer took
  T_Qor_Int32 iRefusal = 0;     // the first other answer
  T_Qor_Status sendFailure = e_Qor_Status_Success;
};

std::atomic<T_Qor_MSManager> g_hMSManager{nullptr};

// Under the ServiceManager mutex, as every listener call is.
std::map<T_Qor_UInt32, Waiter*>& Waiters() {
  static std::map<T_Qor_UInt32, Waiter*> waiters;
  return waiters;
}

template <typename Change>
void Update(T_Qor_UserData user, Change change) {
  const auto found = Waiters().find(static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(user)));
  if (found == Waiters().end()) return;
  Waiter& w = *found->second;
  {
    std::lock_guard<std::mutex> guard(w.lock);
    change(w);
  }
  w.changed.notify_all();
}

void OnState(T_Qor_UserData user, T_Qor_ImSession, T_Qor_Int32 eState, T_Qor_Int32 iReason) {
  if (eState != e_Qor_ImSessionState_Terminated) return;
  Update(user, [iReason](Waiter& w) {
    w.bEnded = true;
    w.iEndReason = iReason;
  });
}

void OnConnection(T_Qor_UserData user, T_Qor_ImSession, T_Qor_Int32 iStatus) {
  if (iStatus == kConnected) Update(user, [](Waiter& w) { w.bConnected = true; });
}

void OnResult(T_Qor_UserData user, T_Qor_ImSession, T_Qor_HString, T_Qor_Int32 iStatus,
              T_Qor_Int32 iKind) {
  if (iKind != kResponse) return;
  Update(user, [iStatus](Waiter& w) {
    if (iStatus == kAnswered) {
      w.uiAnswered++;
    } else if (w.iRefusal == 0) {
      w.iRefusal = iStatus;
    }
  });
}

void OnSent(T_Qor_UserData user, T_Qor_ImSession, T_Qor_Int32 iStatus, T_Qor_HString) {
  if (Qor_IsFailure(static_cast<T_Qor_Status>(iStatus)))
    Update(user, [iStatus](Waiter& w) { w.sendFailure = static_cast<T_Qor_Status>(iStatus); });
}

const T_Qor_ImSessionListener kListener = [] {
  T_Qor_ImSessionListener listener{};
  listener.m_fpState = OnState;
  listener.m_fpResult = OnResult;
  listener.m_fpConnection = OnConnection;
  listener.m_fpSent = OnSent;
  return listener;
}();

// Waits until done says so or the deadline passes (13).
template <typename Done>
T_Qor_Status Await(Waiter& w, std::chrono::steady_clock::time_point deadline, Done done) {
  std::unique_lock<std::mutex> guard(w.lock);
  return w.changed.wait_until(guard, deadline, [&] { return done(w); })
             ? T_Qor_Status{e_Qor_Status_Success}
             : T_Qor_Status{e_Qor_Status_Timeout};
}

// The chunks MSRP cuts a whole message of this length into, each answered.
T_Qor_UInt32 ChunksOf(T_Qor_UInt32 uiLength) {
  return std::max<T_Qor_UInt32>(1, (uiLength + kQorMsrpChunkSize - 1) / kQorMsrpChunkSize);
}

// What the peer made of it: every chunk taken is 10; a refusal is 45 for
// "too large" (413) and 16 otherwise, the MSRP status beside it; an end
// before the answers is 71 with the end's reason.
T_Qor_Status Outcome(Waiter& w, T_Qor_UInt32 uiChunks) {
  std::lock_guard<std::mutex> guard(w.lock);
  if (Qor_IsFailure(w.sendFailure)) return w.sendFailure;
  if (w.iRefusal != 0)
    return Qor_StatusMake(
        w.iRefusal == kTooLarge ? e_Qor_Status_SizeLimitation : e_Qor_Status_NetworkError,
        static_cast<T_Qor_UInt16>(w.iRefusal));
  if (w.uiAnswered >= uiChunks) return e_Qor_Status_Success;
  return Qor_StatusMake(e_Qor_Status_InvalidSession, static_cast<T_Qor_UInt16>(w.iEndReason));
}

T_Qor_Status Send(T_Qor_ImSession h, const T_Qor_ImPart& part, const std::string& body) {
  T_Qor_MsrpContentInfo* pInfo = nullptr;
  T_Qor_HString hMessageId = nullptr;
  T_Qor_Status status = Qor_MsrpContentInfoCreate(&pInfo);
  if (Qor_IsSuccess(status))
    status = Qor_StringCreateCopy(part.m_hContentType, &pInfo->pContent->hContentType);
  if (Qor_IsSuccess(status))
    status = Qor_MsrpContentSetData(pInfo->pContent, body.data(),
                                    static_cast<T_Qor_UInt32>(body.size()));
  if (Qor_IsSuccess(status)) status = Qor_ImSessionSendMessage(h, pInfo, &hMessageId);
  Qor_StringDestroy(&hMessageId);
  Qor_MsrpContentInfoDestroy(&pInfo);
  return status;
}

T_Qor_Status SendLarge(T_Qor_Contact hRemote, T_Qor_Contact hLocal, T_Qor_Bool bAnonymous,
                       const T_Qor_ImPart* pPart) {
  if (pPart == nullptr || pPart->m_hContentType == nullptr)
    return QOR_CATCH(kModule, fnLarge, e_Qor_Status_NullPointer);
  std::string body;
  if (pPart->m_hContent != nullptr) Qor_StringConvertStringToUtf8Text(pPart->m_hContent, &body);
  if (body.size() > UINT32_MAX) return QOR_FAIL(kModule, fnLarge, e_Qor_Status_SizeLimitation);
  static T_Qor_UInt32 s_uiLastWaiter = 0;  // under the ServiceManager mutex
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  const T_Qor_ImSessionDescriptor descriptor = {e_Qor_ImSessionKind_LargeMessage,
                                                e_Qor_ImSessionTransport_Tcp,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                0,
                                                nullptr};
  const T_Qor_UInt32 uiFlags =
      e_Qor_MSCreateFlagNoReuse | (bAnonymous != 0 ? T_Qor_UInt32{e_Qor_MSCreateFlagPrivacy} : 0u);
  Waiter w;
  T_Qor_UInt32 uiWaiter = 0, uiRecord = 0;
  T_Qor_ImSession h = nullptr;
  T_Qor_Status status = e_Qor_Status_Success;
  {
    Scope scope;
    status = scope.status;
    if (Qor_IsSuccess(status))
      status = CreateOutgoing(g_hMSManager, hRemote, hLocal, &descriptor, uiFlags, &h);
    Record* p = Qor_IsSuccess(status) ? FindByMachine(h) : nullptr;
    // A session already over has nothing to wait for.
    if (Qor_IsSuccess(status) && p == nullptr) status = e_Qor_Status_InvalidSession;
    if (p != nullptr) {
      uiRecord = p->uiId;
      uiWaiter = ++s_uiLastWaiter;
      Waiters()[uiWaiter] = &w;
      T_Qor_UInt16 usListener = 0;
      status = Qor_ImSessionAddListener(
          h, &kListener, reinterpret_cast<T_Qor_UserData>(static_cast<uintptr_t>(uiWaiter)),
          &usListener);
    }
  }
  if (Qor_IsSuccess(status))
    status = Await(w, deadline, [](const Waiter& v) { return v.bConnected || v.bEnded; });
  const T_Qor_UInt32 uiChunks = ChunksOf(static_cast<T_Qor_UInt32>(body.size()));
  if (Qor_IsSuccess(status)) {
    Scope scope;
    status = Find(uiRecord) != nullptr ? Send(h, *pPart, body) : Outcome(w, uiChunks);
  }
  if (Qor_IsSuccess(status))
    status = Await(w, deadline, [uiChunks](const Waiter& v) {
      return v.bEnded || v.iRefusal != 0 || Qor_IsFailure(v.sendFailure) ||
             v.uiAnswered >= uiChunks;
    });
  if (Qor_IsSuccess(status)) status = Outcome(w, uiChunks);
  Scope scope;
  Waiters().erase(uiWaiter);
  // A session of one message: over once answered, refused or given up.
  Record* p = uiRecord != 0 ? Find(uiRecord) : nullptr;
  if (p != nullptr) Terminate(p, kReasonOrdinary);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnLarge, status);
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
