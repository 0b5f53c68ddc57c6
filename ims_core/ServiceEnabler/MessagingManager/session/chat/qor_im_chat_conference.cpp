// A group chat's conference: once the chat connects it subscribes to the
// focus that answered or invited us (its Contact carries ";isfocus", which
// the listeners hear as the peer being a focus), and
// the participants the conference reports joined and left reach the
// session's listeners on the timer worker like every other event. The
// conference hears the session by its number, so a NOTIFY after the end
// finds nothing.
#include <cstdint>

#include "qor_im_chat_private.h"
#include "qor_im_session.h"
#include "qor_memory.h"
#include "qor_name_addr.h"

namespace qor_im_chat {
namespace {

T_Qor_UInt32 IdOf(T_Qor_UserData pNumber) {
  return static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(pNumber));
}

// NOTIFYs count only while the chat is connected.
T_Qor_Bool Taking(T_Qor_UserData pNumber) {
  const Record* p = Find(IdOf(pNumber));
  return p != nullptr && p->eState == e_Qor_ImSessionState_Connected ? 1 : 0;
}

void Hand(T_Qor_UserData pNumber, T_Qor_UriList* pList, T_Qor_Int32 eSlot) {
  Parcel parcel{IdOf(pNumber), eSlot, 0, 0, nullptr, nullptr, nullptr, nullptr};
  parcel.pUris = new T_Qor_UriList(*pList);
  *pList = {nullptr, 0};
  Post(parcel);
}

void Joined(T_Qor_UserData pNumber, T_Qor_UriList* pList) { Hand(pNumber, pList, kSlotJoined); }
void Left(T_Qor_UserData pNumber, T_Qor_UriList* pList) { Hand(pNumber, pList, kSlotLeft); }

// The SIP URI of a Contact or Referred-By value: inside its angle brackets,
// past a display name that may hold brackets of its own, or up to its
// parameters; empty when the value is no address.
std::string UriOf(const std::string& contact) {
  T_Qor_NameAddr parts;
  return Qor_IsSuccess(Qor_NameAddrRead(contact, &parts)) ? parts.uri : std::string();
}

T_Qor_Status Subscribe(Record* p) {
  std::string focus = UriOf(Received(p->hMachine, kReceivedContact));
  if (focus.empty()) focus = TextOf(p->hRemoteUri);
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_HString hLocal = nullptr, hFocus = nullptr;
  T_Qor_Status status = ContactProvider(&hContacts);
  if (Qor_IsSuccess(status)) status = Qor_ContactProviderGetContactUri(hContacts, p->hLocal, &hLocal);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(focus.c_str(), &hFocus);
  const T_Qor_ConferenceOwner owner{reinterpret_cast<T_Qor_UserData>(static_cast<uintptr_t>(p->uiId)),
                                    Taking, Joined, Left};
  if (Qor_IsSuccess(status)) status = Qor_ConferenceCreate(&owner, &p->hConference);
  if (Qor_IsSuccess(status)) status = Qor_ConferenceSubscribe(p->hConference, hFocus, hLocal);
  Qor_StringDestroy(&hLocal);
  Qor_StringDestroy(&hFocus);
  return status;
}

}  // namespace

bool PeerIsFocus(Record* p) { return Qor_ImContactIsFocus(Received(p->hMachine, kReceivedContact)); }

void JoinConference(Record* p) {
  if (PeerIsFocus(p)) Post({p->uiId, kSlotConferenceFocus, 0, 0, nullptr, nullptr, nullptr, nullptr});
  const bool group = p->eKind == e_Qor_ImSessionKind_GroupChat ||
                     p->eKind == e_Qor_ImSessionKind_FocusGroupChat;
  if (!group || p->hConference != nullptr) return;
  const T_Qor_Status status = Subscribe(p);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnConference, status);
}

void LeaveConference(Record* p) { Qor_ConferenceDestroy(&p->hConference); }

// A focus names the user who invited us in Referred-By (RFC 4579).
void ReadInviter(Record* p) { p->invitedBy = UriOf(Received(p->hMachine, kReceivedReferredBy)); }

}  // namespace qor_im_chat

using namespace qor_im_chat;

T_Qor_Status Qor_ImSessionGetParticipantUris(T_Qor_ImSession h, T_Qor_UriList* pList) {
  if (pList == nullptr) return QOR_CATCH(kModule, fnConference, e_Qor_Status_NullPointer);
  *pList = {nullptr, 0};
  Scope scope;
  const Record* p = FindByMachine(h);
  if (p == nullptr) return QOR_FAIL(kModule, fnConference, e_Qor_Status_InvalidHandle);
  if (p->hConference != nullptr) return Qor_ConferenceGetParticipantUris(p->hConference, pList);
  // Offered, not yet joined: the one the offer names.
  if (p->invitedBy.empty()) return e_Qor_Status_Success;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_HString), &pList->m_phUris);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(p->invitedBy.c_str(), &pList->m_phUris[0]);
  if (Qor_IsSuccess(status)) pList->m_usCount = 1;
  else Qor_UriListFree(pList);
  return status;
}
