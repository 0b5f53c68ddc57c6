// The session's MSRP session and what it raises. MSRP calls on its own
// threads; each event goes by value, with the session's number, to the
// courier (the registry's), and reaches the session on the timer worker.
// Received is-composing documents move the peer's composing state, final
// delivery reports go to slot 8; every other content reaches slot 1 (a
// large message's goes to page mode from the receive thread).
#include <atomic>
#include <cstdint>

#include "qor_im_chat_private.h"

namespace qor_im_chat {
namespace {

constexpr const char* kComposingType = "application/im-iscomposing+xml";
constexpr T_Qor_Int32 kConnected = 10;

T_Qor_UInt32 IdOf(void* pUserData) {
  return static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(pUserData));
}

T_Qor_HString Copy(T_Qor_HString hText) {
  T_Qor_HString hCopy = nullptr;
  if (hText != nullptr) Qor_StringCreateCopy(hText, &hCopy);
  return hCopy;
}

void OnContent(T_Qor_MsrpContentInfo* pContent, void* pUserData, T_Qor_UInt8*) {
  if (LargeReceived(IdOf(pUserData), pContent)) return;
  Post({IdOf(pUserData), kSlotContent, 0, 0, nullptr, pContent, nullptr, nullptr});
}

void OnResult(T_Qor_HString hMessageId, T_Qor_Int32 iStatus, T_Qor_Int32 iKind, void* pUserData) {
  Post({IdOf(pUserData), kSlotResult, iStatus, iKind, Copy(hMessageId), nullptr, nullptr, nullptr});
}

void OnSent(T_Qor_Int32 iStatus, T_Qor_HString hMessageId, void* pUserData) {
  Post({IdOf(pUserData), kSlotSent, iStatus, 0, Copy(hMessageId), nullptr, nullptr, nullptr});
}

// An interrupted transfer's content is ours and nobody's to read: let go.
void OnAborted(T_Qor_HString, void*, T_Qor_Int32, T_Qor_MsrpContentInfo* pContent, void*,
               T_Qor_UInt8*) {
  if (pContent != nullptr) Qor_MsrpContentInfoDestroy(&pContent);
}

void OnConnection(T_Qor_Int32 iStatus, void* pUserData) { PostConnection(IdOf(pUserData), iStatus); }

void OnComposingTimeout(T_Qor_UserData user, T_Qor_Status);

const ComposingClock kCoreClock = {Qor_TimerStart, Qor_TimerStop};
std::atomic<const ComposingClock*> g_composingClock{&kCoreClock};

// The composing step's effect: the new state, the time-out, the listeners.
void Step(Record* p, const T_Qor_ImComposingStep& step, const T_Qor_ImComposingInfo* pInfo) {
  p->eComposing = step.eNewState;
  const ComposingClock& clock = *g_composingClock.load();
  if (step.eTimer != e_Qor_ImComposingTimer_Keep) {
    clock.pfnStop(p->hComposingTimer);
    p->uiComposingTimeoutMs = 0;
  }
  if (step.eTimer == e_Qor_ImComposingTimer_Start) {
    const T_Qor_Status status =
        clock.pfnStart(p->hComposingTimer, OnComposingTimeout,
                       reinterpret_cast<T_Qor_UserData>(static_cast<uintptr_t>(p->uiId)),
                       step.uiTimeoutMs);
    if (Qor_IsSuccess(status)) p->uiComposingTimeoutMs = step.uiTimeoutMs;
  }
  if (step.bNotify != 0) Tell(p, {kSlotComposing, step.eNewState, 0, nullptr, pInfo});
}

void Apply(Record* p, const T_Qor_ImComposingInfo* pInfo) {
  T_Qor_ImComposingStep step{};
  if (Qor_IsSuccess(Qor_ImComposingApply(p->eComposing, pInfo, &step))) Step(p, step, pInfo);
}

void OnComposingTimeout(T_Qor_UserData user, T_Qor_Status) {
  Scope scope;
  Record* p = Qor_IsSuccess(scope.status) ? Find(IdOf(user)) : nullptr;
  if (p != nullptr) Apply(p, nullptr);
}

constexpr T_Qor_UInt32 kTickMs = 10000;

// Heard while Connected; a suspended chat keeps its tick for the resume.
void OnComposingTick(T_Qor_UserData user, T_Qor_Status status) {
  Scope scope;
  Record* p = Qor_IsSuccess(scope.status) ? Find(IdOf(user)) : nullptr;
  if (p == nullptr) return;
  if (Qor_IsFailure(status)) {
    QOR_FAIL(kModule, fnEvents, status);
    return;
  }
  if (p->eState == e_Qor_ImSessionState_Connected) Tell(p, {kSlotComposingTick, 0, 0, nullptr, nullptr});
  Qor_TimerStart(p->hTickTimer, OnComposingTick, user, kTickMs);
}

}  // namespace

void ReadComposingDocument(Record* p, const void* pBytes, T_Qor_UInt32 uiLength) {
  T_Qor_ImComposingInfo info{};
  const T_Qor_Status status = Qor_ImComposingParse(pBytes, uiLength, &info);
  if (Qor_IsSuccess(status)) Apply(p, &info);
  Qor_ImComposingInfoClear(&info);
}

// A report that cannot be read tells nobody anything; it never reaches
// slot 1 either, being no message of the peer's.
void ReadFinalReportDocument(Record* p, const void* pBytes, T_Qor_UInt32 uiLength) {
  T_Qor_ImFinalReport report{};
  const T_Qor_Status status = Qor_ImFinalReportParse(pBytes, uiLength, &report);
  if (Qor_IsSuccess(status)) Tell(p, {kSlotFinalReport, 0, 0, nullptr, &report});
  Qor_ImFinalReportFree(&report);
}

void UseComposingClock(const ComposingClock* pClock) {
  g_composingClock = pClock != nullptr ? pClock : &kCoreClock;
}

void PostConnection(T_Qor_UInt32 uiId, T_Qor_Int32 iStatus) {
  Post({uiId, kSlotConnection, iStatus, 0, nullptr, nullptr, nullptr, nullptr});
}

T_Qor_Status OpenMsrp(Record* p) {
  T_Qor_MsrpSessionCallbacks callbacks{};
  callbacks.pUserData = reinterpret_cast<void*>(static_cast<uintptr_t>(p->uiId));
  callbacks.m_fpContentReceived = OnContent;
  callbacks.m_fpResultReceived = OnResult;
  callbacks.m_fpMessageSent = OnSent;
  callbacks.m_fpTransferAborted = OnAborted;
  callbacks.m_fpConnectionStatus = OnConnection;
  if (p->eKind == e_Qor_ImSessionKind_Chat) callbacks.m_fpContentTaken = ChatTakes;
  T_Qor_Status status = Qor_StringCreateNullString(&p->hSessionId);
  if (Qor_IsSuccess(status))
    status = Qor_MsrpManagerCreateSession(p->pMsrpManager, &p->pMsrp, &callbacks, p->hSessionId);
  return status;
}

void Receive(Record* p, const T_Qor_MsrpContentInfo* pContent) {
  if (pContent == nullptr || pContent->pContent == nullptr) return;
  const bool chat = p->eKind == e_Qor_ImSessionKind_Chat;
  const std::string type = TextOf(pContent->pContent->hContentType);
  if (type == kComposingType) {
    // A group chat's are dropped.
    if (chat) ReadComposingDocument(p, pContent->pContent->pData, pContent->pContent->uiLength);
    return;
  }
  if (type == kQorImFinalReportType) {
    ReadFinalReportDocument(p, pContent->pContent->pData, pContent->pContent->uiLength);
    return;
  }
  const T_Qor_UInt32 uiId = p->uiId;
  if (ReceiveCpim(p, *pContent->pContent) || Find(uiId) != p) return;
  // The peer who sends a message has stopped composing it.
  if (chat) Apply(p, nullptr);
  if (Find(uiId) == p) Tell(p, {kSlotContent, 0, 0, p->hRemoteUri, pContent});
}

void DeliverParcel(Record* p, Parcel* pParcel) {
  if (pParcel->eSlot == kSlotContent) {
    Receive(p, pParcel->pContent);
    return;
  }
  if (pParcel->eSlot == kSlotTransferEnd) {
    Terminate(p, kReasonOrdinary);
    return;
  }
  Tell(p, {pParcel->eSlot, pParcel->iA, pParcel->iB, pParcel->hText, pParcel->pUris});
  // A connection that failed or closed ends the session, listened to or not;
  // a suspended one has let it go and reopens it at the resume.
  if (pParcel->eSlot == kSlotConnection && pParcel->iA != kConnected) {
    Record* pLive = Find(pParcel->uiId);
    if (pLive != nullptr && pLive->eState != e_Qor_ImSessionState_Suspended)
      Terminate(pLive, kReasonOrdinary);
  }
}

void StartComposingTick(Record* p) {
  if (p->eKind != e_Qor_ImSessionKind_Chat) return;
  Qor_TimerStart(p->hTickTimer, OnComposingTick,
                 reinterpret_cast<T_Qor_UserData>(static_cast<uintptr_t>(p->uiId)), 0);
}

}  // namespace qor_im_chat
