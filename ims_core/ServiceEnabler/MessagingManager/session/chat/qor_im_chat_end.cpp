// Sending on a session, its pause and resumption, and its end, whoever
// ends it: the owner, the multimedia session, the MSRP connection or the
// identity's deregistration. The end always completes: the record leaves
// the registry first, so nothing reaches it afterwards, and every holding
// is let go even when one release fails.
#include "qor_im_chat_private.h"
#include "qor_msrp_file.h"

namespace qor_im_chat {
namespace {

struct ReasonRow {
  T_Qor_Int32 eEnd;
  T_Qor_Int32 iReason;
};
// The multimedia session's end reasons as the listeners hear them; any
// other is an ordinary end (13).
constexpr ReasonRow kReasons[] = {
    {1, 2}, {5, 2}, {12, 2}, {2, 4}, {8, 4}, {3, 1}, {18, 1}, {6, 10}, {7, 3},
    {9, 11}, {10, 8}, {11, 9}, {23, 12}, {25, 14},
};

// The handle's live session in the state the operation needs: 12 for
// none, 14 for another state.
T_Qor_Status InState(T_Qor_ImSession h, T_Qor_Int32 eState, Record** ppRecord) {
  *ppRecord = FindByMachine(h);
  if (*ppRecord == nullptr) return e_Qor_Status_InvalidHandle;
  return (*ppRecord)->eState == eState ? T_Qor_Status{e_Qor_Status_Success}
                                       : T_Qor_Status{e_Qor_Status_IllegalState};
}

T_Qor_Status Reopen(Record* p) {
  T_Qor_MediaDescription* pMedia = nullptr;
  T_Qor_Status status =
      Qor_MSSessionStateMachineGetMediaDescriptions(p->hMachine, 1, &p->ucSlot, &pMedia);
  p->bMsrpStarted = 0;
  if (Qor_IsSuccess(status)) status = StartMsrp(p, pMedia);
  Qor_SessionManagerFreeMediaDescription(&pMedia);
  return status;
}

}  // namespace

// A refusal that says the peer has no use for a chat session at all (no
// MSRP, the method or the offer not acceptable), as opposed to a person
// declining: its owner may still reach the peer with standalone messages.
bool RefusesAnyChat(T_Qor_Int32 eMSEndReason, T_Qor_Int32 iFinalStatus) {
  return eMSEndReason == e_Qor_MSEndReasonRejected &&
         (iFinalStatus == 405 || iFinalStatus == 415 || iFinalStatus == 488 ||
          iFinalStatus == 606);
}

T_Qor_Int32 ReasonOfEnd(T_Qor_Int32 eMSEndReason) {
  for (const ReasonRow& row : kReasons)
    if (row.eEnd == eMSEndReason) return row.iReason;
  return kReasonOrdinary;
}

void Terminate(Record* p, T_Qor_Int32 iReason) {
  Leave(p);
  p->bPeerRemoved = iReason == kReasonRemoved ? 1 : 0;
  const T_Qor_Status status = Qor_ImIdentityRemoveSession(p->hIdentity, p->hMachine);
  if (Qor_IsFailure(status) && status != e_Qor_Status_NotFound)
    Qor_ErrorReportCleanup(kModule, __LINE__, fnEnd, status);
  TellEnd(p, iReason);
  // With its last service the multimedia session ends (BYE or refusal).
  if (p->hMachine != nullptr) Qor_MSSessionStateMachineDestroy(&p->hMachine);
  ReleaseRecord(&p);
}

T_Qor_Status OnEnded(T_Qor_MSSessionStateMachine* phMachine, T_Qor_Int32 eReason,
                     T_Qor_Int32 iFinalStatus) {
  if (phMachine == nullptr) return QOR_CATCH(kModule, fnEnd, e_Qor_Status_NullPointer);
  Record* p = FindByMachine(*phMachine);
  if (p == nullptr) return QOR_FAIL(kModule, fnEnd, e_Qor_Status_InvalidHandle);
  Terminate(p, RefusesAnyChat(eReason, iFinalStatus) ? kReasonNoChat : ReasonOfEnd(eReason));
  *phMachine = nullptr;
  return e_Qor_Status_Success;
}

}  // namespace qor_im_chat

using namespace qor_im_chat;

T_Qor_Status Qor_ImSessionSendMessage(T_Qor_ImSession h, T_Qor_MsrpContentInfo* pContent,
                                      T_Qor_HString* phMessageId) {
  return Qor_ImSessionSendMessageAsking(h, pContent, 0, phMessageId);
}

T_Qor_Status Qor_ImSessionSendMessageAsking(T_Qor_ImSession h, T_Qor_MsrpContentInfo* pContent,
                                            T_Qor_UInt32 uiAsk, T_Qor_HString* phMessageId) {
  if (pContent == nullptr || pContent->pContent == nullptr || phMessageId == nullptr)
    return QOR_CATCH(kModule, fnSend, e_Qor_Status_NullPointer);
  *phMessageId = nullptr;
  Scope scope;
  Record* p = nullptr;
  T_Qor_Status status = InState(h, e_Qor_ImSessionState_Connected, &p);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnSend, status);
  // One line is one whole message: without its last piece MSRP would
  // wait for more and send nothing.
  pContent->bPieceMode = 1;
  pContent->bLastPiece = 1;
  if (p->eKind == e_Qor_ImSessionKind_GroupChat || p->eKind == e_Qor_ImSessionKind_FocusGroupChat) {
    T_Qor_ContactProvider hContacts = nullptr;
    T_Qor_HString hFrom = nullptr;
    status = ContactProvider(&hContacts);
    if (Qor_IsSuccess(status)) status = Qor_ContactProviderGetContactUri(hContacts, p->hLocal, &hFrom);
    if (Qor_IsSuccess(status)) status = Qor_ImCpimWrap(hFrom, p->hRemoteUri, pContent->pContent);
    Qor_StringDestroy(&hFrom);
  }
  std::string imdnId;
  if (Qor_IsSuccess(status)) status = WrapOutgoing(p, pContent, uiAsk, &imdnId);
  if (Qor_IsSuccess(status))
    status = Qor_MsrpManagerSendMessage(p->pMsrpManager, p->pMsrp, pContent, phMessageId);
  if (Qor_IsSuccess(status)) NoteSent(p, imdnId, *phMessageId);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnSend, status);
}

T_Qor_Status Qor_ImSessionEnd(T_Qor_ImSession h) {
  Scope scope;
  Record* p = FindByMachine(h);
  if (p == nullptr) return QOR_FAIL(kModule, fnEnd, e_Qor_Status_InvalidHandle);
  Terminate(p, kReasonOrdinary);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImSessionSuspend(T_Qor_ImSession h) {
  Scope scope;
  Record* p = nullptr;
  T_Qor_Status status = InState(h, e_Qor_ImSessionState_Connected, &p);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnSuspend, status);
  if (p->bMsrpStarted != 0) {
    status = Qor_MsrpManagerDisconnectSession(p->pMsrpManager, p->pMsrp);
    if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnSuspend, status);
  }
  p->eSavedState = p->eState;
  p->eState = e_Qor_ImSessionState_Suspended;
  TellState(p, p->eState, kReasonOrdinary);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImSessionResume(T_Qor_ImSession h) {
  Scope scope;
  Record* p = nullptr;
  T_Qor_Status status = InState(h, e_Qor_ImSessionState_Suspended, &p);
  // The connection reopens from the medium as it stands; the MSRP manager
  // must run again by now.
  if (Qor_IsSuccess(status)) status = Reopen(p);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnSuspend, status);
  p->eState = p->eSavedState;
  TellState(p, p->eState, kReasonOrdinary);
  return e_Qor_Status_Success;
}
