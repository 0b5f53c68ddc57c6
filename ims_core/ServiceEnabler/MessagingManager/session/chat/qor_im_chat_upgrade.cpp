// A one-to-one chat taken over by another dialog: an INVITE replacing the
// chat's dialog (RFC 3891), which the multimedia-session manager lets in
// only from the chat's peer or a party the peer referred. The usual case is
// the peer extending the chat to a group chat: the conference focus invites
// us with Replaces and Referred-By naming the peer (RFC 4579, OMA IM), and
// the chat becomes a group chat through that focus (kind 6), joins its
// conference and tells its listeners the peer is a focus. Its old MSRP
// session closes at once (the old dialog ends with it) and a new one
// answers the new offer.
#include "qor_im_chat_private.h"

namespace qor_im_chat {
namespace {

// The move ended: a new session that failed takes the chat with it.
T_Qor_Status OnMoveProgress(T_Qor_MSSessionStateMachine hMachine, T_Qor_UInt16 usStatus,
                            T_Qor_HString) {
  Record* p = FindByMachine(hMachine);
  if (p != nullptr && usStatus >= 300) Terminate(p, kReasonOrdinary);
  return e_Qor_Status_Success;
}

// The chat's parties follow the new dialog.
T_Qor_Status TakeNewRemote(Record* p) {
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_Status status = ContactProvider(&hContacts);
  if (Qor_IsFailure(status)) return status;
  Qor_ContactProviderReleaseContact(hContacts, &p->hRemote);
  p->hRemote = p->hMovedTo;
  p->hMovedTo = nullptr;
  Qor_StringDestroy(&p->hRemoteUri);
  return Qor_ContactProviderGetContactUri(hContacts, p->hRemote, &p->hRemoteUri);
}

}  // namespace

T_Qor_Status OnMoveRequest(T_Qor_MSSessionStateMachine hMachine, T_Qor_Contact,
                           T_Qor_Contact hNewRemote, T_Qor_Bool bByRefer, T_Qor_Bool* pbAccept,
                           T_Qor_MSTransferProgressFn* pfpProgress) {
  if (pbAccept == nullptr || pfpProgress == nullptr)
    return QOR_CATCH(kModule, fnMove, e_Qor_Status_NullPointer);
  *pbAccept = 0;
  Scope scope;
  Record* p = FindByMachine(hMachine);
  // A chat follows a Replaces, never a REFER: nobody transfers a chat.
  if (p == nullptr || bByRefer != 0 || p->eKind != e_Qor_ImSessionKind_Chat ||
      p->eState != e_Qor_ImSessionState_Connected || p->bMoving != 0)
    return e_Qor_Status_Success;
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_Status status = ContactProvider(&hContacts);
  if (Qor_IsSuccess(status))
    status = Qor_ContactProviderDuplicateContact(hContacts, hNewRemote, &p->hMovedTo);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnMove, status);
  p->bMoving = 1;
  *pbAccept = 1;
  *pfpProgress = OnMoveProgress;
  return e_Qor_Status_Success;
}

T_Qor_Status SetUpMoved(Record* p) {
  Qor_TimerStop(p->hTickTimer);
  Qor_TimerStop(p->hComposingTimer);
  // Nothing of ours is awaited on the replaced dialog: its MSRP session
  // closes now rather than lingering.
  p->bPeerRemoved = 1;
  EndMsrp(p);
  p->bPeerRemoved = 0;
  p->bMsrpStarted = 0;
  Qor_StringDestroy(&p->hSessionId);
  T_Qor_Status status = TakeNewRemote(p);
  if (Qor_IsSuccess(status)) status = OpenMsrp(p);
  if (Qor_IsSuccess(status) && PeerIsFocus(p)) p->eKind = e_Qor_ImSessionKind_FocusGroupChat;
  // We answer the new dialog's offer, whichever side began the chat.
  p->bIncoming = 1;
  if (Qor_IsSuccess(status)) status = Answer(p);
  return status;
}

}  // namespace qor_im_chat
