// How a session comes to be: the manager asks its messaging service for a
// session of a multimedia session, for our request (with its descriptor)
// or for a message medium an INVITE offers. Both make the record, the
// state machine on the session and the MSRP session whose id names our
// path; at the session's start the service puts its medium in the offer,
// or its side of the answer into the offered medium.
#include "qor_im_chat_private.h"
#include "qor_line.h"
#include "qor_memory.h"

namespace qor_im_chat {
namespace {

constexpr T_Qor_UInt32 kAcceptContact = 41;  // the received header values
// Serves both directions: ClassifyOffer reads the offer's subject under this number and
// SetRequestHeaders writes ours under the same one.
constexpr T_Qor_UInt32 kSubject = 51;
constexpr T_Qor_UInt32 kSetAcceptContact = 16;  // ours
constexpr T_Qor_UInt32 kSetRequire = 18;
// The one controller state in which Make creates a session; in any other it returns IllegalState
// before allocating a record.
constexpr T_Qor_Int32 kControllerOnline = 2;
constexpr const char* kLargeMessageTag = "+g.oma.sip-im.large-message";
constexpr const char* kImageShareTag =
    "+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.gsma-is\"";

// Lets go of what a record holds, then the record itself. It must cope with a half-built record,
// since Make calls it after a failure at any step. It does not touch hMachine: both Make and
// Terminate destroy the state machine first, and a new caller has to do the same.
void Release(Record** ppRecord) {
  Record* p = *ppRecord;
  T_Qor_ContactProvider hContacts = nullptr;
  if (Qor_IsSuccess(ContactProvider(&hContacts))) {
    Qor_ContactProviderReleaseContact(hContacts, &p->hLocal);
    Qor_ContactProviderReleaseContact(hContacts, &p->hRemote);
  }
  LeaveConference(p);
  // The handle is still null if the provider could not be had above; the contacts are then skipped
  // and the rest is released all the same.
  if (hContacts != nullptr) Qor_ContactProviderReleaseContact(hContacts, &p->hMovedTo);
  Qor_SipBodyDestroy(&p->hInvitedList);
  FileTransferEnd(p);
  EndMsrp(p);
  LargeReceiptClose(p->uiId);
  FileTransferRelease(p);
  Qor_TimerDestroy(&p->hComposingTimer);
  Qor_TimerDestroy(&p->hTickTimer);
  for (T_Qor_HString* ph : {&p->hRemoteUri, &p->hSubject, &p->hSessionId}) Qor_StringDestroy(ph);
  if (p->hListeners != nullptr) Qor_EventContainerDestroy(&p->hListeners);
  delete p;
  *ppRecord = nullptr;
}

// The temporary string is destroyed whether or not the attribute was set, so the caller has
// nothing to free.
T_Qor_Status SetAttribute(T_Qor_MSSessionStateMachine hMachine, T_Qor_UInt32 eAttribute,
                          const std::string& value) {
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = Qor_StringCreateFromUtf8(value.c_str(), &hValue);
  if (Qor_IsSuccess(status)) status = Qor_MSSessionStateMachineSetAttribute(hMachine, eAttribute, hValue);
  Qor_StringDestroy(&hValue);
  return status;
}

// What kind of session the offered medium asks for: 32 for one we refuse.
T_Qor_Status ClassifyOffer(Record* p) {
  // The offered medium is in the first slot the session gave the service.
  for (T_Qor_UInt8 slot = 0; slot < kQorMSSlotCount && p->ucSlot == kNoSlot; slot++)
    if (p->hMachine->m_stSlots.aucIndex[slot] != kNoSlot) p->ucSlot = slot;
  // Freed at the bottom. The steps below are chained on status instead of returning early, so that
  // the description and the context's strings are let go on failure too.
  T_Qor_MediaDescription* pMedia = nullptr;
  T_Qor_Status status =
      Qor_MSSessionStateMachineGetMediaDescriptions(p->hMachine, 1, &p->ucSlot, &pMedia);
  T_Qor_ImOfferContext context{};
  context.bImageShareOpen = ImageShareOpen() ? 1 : 0;
  T_Qor_ServiceManager hManager = nullptr;
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetLineFeatureTags(hManager, 0, &context.hLineFeatureTags);
  const std::string accept = Received(p->hMachine, kAcceptContact);
  const std::string contact = Received(p->hMachine, kReceivedContact);
  // A header the INVITE lacks reads as empty text, and its context handle then stays null instead
  // of naming an empty string.
  if (Qor_IsSuccess(status) && !accept.empty())
    status = Qor_StringCreateFromUtf8(accept.c_str(), &context.hAcceptContact);
  if (Qor_IsSuccess(status) && !contact.empty())
    status = Qor_StringCreateFromUtf8(contact.c_str(), &context.hContact);
  if (Qor_IsSuccess(status)) status = Qor_ImSessionClassifyOffer(pMedia, &context, &p->eKind);
  // If an earlier step failed, eKind is still the zero of a new record; that does no harm, because
  // each use of these two flags tests status as well.
  const bool file = IsFileKind(p->eKind);
  const bool large = p->eKind == e_Qor_ImSessionKind_LargeMessage;
  // Only these kinds are taken from an offer. FocusGroupChat, which our own request may carry, is
  // not among them. NotSupported makes Make undo the whole record.
  if (Qor_IsSuccess(status) && !file && !large && p->eKind != e_Qor_ImSessionKind_Chat &&
      p->eKind != e_Qor_ImSessionKind_GroupChat)
    status = e_Qor_Status_NotSupported;
  // A large message is page mode's, received like a MESSAGE: nobody is asked.
  if (Qor_IsSuccess(status) && large) p->hMachine->m_bAnswersItself = 1;
  if (Qor_IsSuccess(status) && file) status = FileOfferRead(p, pMedia->part.msrp[1]);
  // Until a conference exists, the inviter read here is the one participant
  // Qor_ImSessionGetParticipantUris can name.
  if (Qor_IsSuccess(status) && p->eKind == e_Qor_ImSessionKind_GroupChat) ReadInviter(p);
  const std::string subject = Received(p->hMachine, kSubject);
  if (Qor_IsSuccess(status) && !subject.empty())
    status = Qor_StringCreateFromUtf8(subject.c_str(), &p->hSubject);
  for (T_Qor_HString* ph : {&context.hAcceptContact, &context.hContact, &context.hLineFeatureTags})
    Qor_StringDestroy(ph);
  Qor_SessionManagerFreeMediaDescription(&pMedia);
  return status;
}

// Needs the kind, the subject and the invited list already in the record, and the state machine to
// set them on. For an image share by an identity with tags "a;b", the Accept-Contact value becomes
// "*;a;b;" and the image-share tag; with no identity tags it is "*;" and that tag alone.
T_Qor_Status SetRequestHeaders(Record* p) {
  T_Qor_Status status = e_Qor_Status_Success;
  T_Qor_HString hTags = nullptr;
  std::string tags;
  // A failure here is not an error of the request: it goes on with no identity tags.
  if (Qor_IsSuccess(Qor_ImIdentityGetFeatureTags(p->hIdentity, &hTags))) tags = TextOf(hTags);
  Qor_StringDestroy(&hTags);
  // An image share asks for the peer's image-share application by name.
  if (p->eKind == e_Qor_ImSessionKind_ImageShare)
    tags += std::string(tags.empty() ? "" : ";") + kImageShareTag;
  // A large message asks for a client that takes them, whatever else we are.
  if (p->eKind == e_Qor_ImSessionKind_LargeMessage) tags = kLargeMessageTag;
  // With no tags at all the attribute is left unset, rather than sent as a bare "*;".
  if (!tags.empty()) status = SetAttribute(p->hMachine, kSetAcceptContact, "*;" + tags);
  if (Qor_IsSuccess(status) && p->hSubject != nullptr)
    status = SetAttribute(p->hMachine, kSubject, TextOf(p->hSubject));
  // The factory makes the conference and invites the list's parties.
  if (Qor_IsSuccess(status) && p->hInvitedList != nullptr)
    status = SetAttribute(p->hMachine, kSetRequire, "recipient-list-invite");
  return status;
}

// The record and its state machine on the session, listed and holding an
// MSRP session; pDescriptor null for an offered medium.
T_Qor_Status Make(T_Qor_MSSession hSession, T_Qor_Contact hRemote, T_Qor_Contact hLocal,
                  const T_Qor_ImSessionDescriptor* pDescriptor, T_Qor_ImSession* phSession) {
  T_Qor_MessagingController hController = nullptr;
  T_Qor_Int32 eState = 0;
  T_Qor_Status status = Qor_MessagingControllerGet(&hController);
  if (Qor_IsSuccess(status)) status = Qor_MessagingControllerGetState(hController, &eState);
  // Both controller checks come before the record is allocated, so the return below has nothing to
  // undo. From the allocation on, a failure must run down to the common cleanup instead of
  // returning.
  if (Qor_IsSuccess(status) && eState != kControllerOnline) status = e_Qor_Status_IllegalState;
  if (Qor_IsFailure(status)) return status;
  // The braces zero the record, and the cleanup relies on it: a handle not yet created is null.
  auto* p = new Record{};
  // Set by hand because zero is a real slot index; ClassifyOffer searches the slots only while
  // this still says none.
  p->ucSlot = kNoSlot;
  p->eComposing = e_Qor_ImComposing_Idle;
  // The missing descriptor is what marks a session as offered to us, here and in the branches
  // below.
  p->bIncoming = pDescriptor == nullptr ? 1 : 0;
  T_Qor_ContactProvider hContacts = nullptr;
  status = Qor_MessagingControllerFindIdentity(hController, hLocal, &p->hIdentity);
  // The search can succeed and still find no identity for the local contact, so the null is turned
  // into an error here.
  if (Qor_IsSuccess(status) && p->hIdentity == nullptr) status = e_Qor_Status_InvalidHandle;
  if (Qor_IsSuccess(status))
    status = Qor_MessagingControllerGetMsrpManager(hController, &p->pMsrpManager);
  if (Qor_IsSuccess(status)) status = ContactProvider(&hContacts);
  if (Qor_IsSuccess(status)) status = Qor_ContactProviderDuplicateContact(hContacts, hLocal, &p->hLocal);
  if (Qor_IsSuccess(status))
    status = Qor_ContactProviderDuplicateContact(hContacts, hRemote, &p->hRemote);
  // Kept for the session's life: messages are wrapped as addressed to it, and a conference
  // subscription falls back on it when the received Contact gives no URI.
  if (Qor_IsSuccess(status))
    status = Qor_ContactProviderGetContactUri(hContacts, p->hRemote, &p->hRemoteUri);
  if (Qor_IsSuccess(status) && pDescriptor != nullptr) {
    p->eKind = pDescriptor->eKind;
    if (pDescriptor->hSubject != nullptr)
      status = Qor_StringCreateCopy(pDescriptor->hSubject, &p->hSubject);
    // Only a group chat's INVITE carries the list (a rejoin's when it names
    // anybody); a chat ignores one given.
    const bool bInvites = p->eKind == e_Qor_ImSessionKind_GroupChat ||
                          (p->eKind == e_Qor_ImSessionKind_FocusGroupChat &&
                           pDescriptor->pInvited != nullptr && pDescriptor->pInvited->m_usCount > 0);
    // A rejoin with an empty list leaves hInvitedList null, and SetRequestHeaders then sets no
    // Require value; a rejoin naming two people gets both.
    if (Qor_IsSuccess(status) && bInvites)
      status = Qor_ResourceListCreateCopyControlBody(0, nullptr, pDescriptor->pInvited,
                                                     &p->hInvitedList);
    if (Qor_IsSuccess(status) && IsFileKind(p->eKind)) status = FileOfferTake(p, pDescriptor);
    if (Qor_IsSuccess(status) && p->eKind == e_Qor_ImSessionKind_ImageShare && ImageShareOpen())
      status = e_Qor_Status_UnknownFailure;
  }
  if (Qor_IsSuccess(status)) status = Qor_EventContainerCreate(&p->hListeners);
  if (Qor_IsSuccess(status)) status = Qor_TimerCreate(&p->hComposingTimer);
  if (Qor_IsSuccess(status)) status = Qor_TimerCreate(&p->hTickTimer);
  // ClassifyOffer reads the offer through this state machine and SetRequestHeaders writes to it,
  // so neither can run earlier.
  if (Qor_IsSuccess(status))
    status = Qor_MSSessionStateMachineCreate(&p->hMachine, hSession, e_Qor_MSServiceKindMessaging);
  if (Qor_IsSuccess(status) && pDescriptor == nullptr) status = ClassifyOffer(p);
  if (Qor_IsSuccess(status) && pDescriptor != nullptr) status = SetRequestHeaders(p);
  if (Qor_IsSuccess(status)) status = Enter(p);
  if (Qor_IsSuccess(status)) status = OpenMsrp(p);
  if (Qor_IsSuccess(status) && p->bIncoming != 0 && p->eKind == e_Qor_ImSessionKind_LargeMessage)
    LargeReceiptOpen(p);
  // The last step that can fail, so the cleanup below never has to take the session off the
  // identity again.
  if (Qor_IsSuccess(status)) status = Qor_ImIdentityAddSession(p->hIdentity, p->hMachine);
  if (Qor_IsFailure(status)) {
    // Reached even when Enter has not run, so Leave has to accept a record that was never listed.
    // It goes first, so that nothing finds the record while it is taken apart.
    Leave(p);
    if (p->hMachine != nullptr) Qor_MSSessionStateMachineDestroy(&p->hMachine);
    Release(&p);
    return status;
  }
  // Installed only once nothing more can fail: destroying the machine in the cleanup above cannot
  // call back into a half-built session.
  p->hMachine->m_fpOnStart = OnStart;
  p->hMachine->m_fpOnServiceEvents = OnServiceEvents;
  p->hMachine->m_fpOnEnded = OnEnded;
  p->hMachine->m_fpOnMoveRequest = OnMoveRequest;
  *phSession = p->hMachine;
  return e_Qor_Status_Success;
}

// The manager calls this for both directions. pRequestData is the descriptor CreateOutgoing put in
// its request, or null for an offered medium, and Make tells the two apart by that alone.
T_Qor_Status CreateService(T_Qor_UserData, T_Qor_MSSession hSession, T_Qor_Contact hRemote,
                           T_Qor_Contact hLocal, T_Qor_UserData pRequestData,
                           T_Qor_MSSessionStateMachine* phService) {
  if (phService == nullptr) return QOR_CATCH(kModule, fnCreate, e_Qor_Status_NullPointer);
  *phService = nullptr;
  const T_Qor_Status status =
      Make(hSession, hRemote, hLocal, static_cast<const T_Qor_ImSessionDescriptor*>(pRequestData),
           phService);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnCreate, status);
}

// The identities end their sessions when they are deregistered.
void TerminateHook(void* hSession, T_Qor_Int32 iCause) {
  // A session that has already ended is not found and is passed over. The cause goes through the
  // same table as the multimedia session's end reasons: 5 is heard as 2, while 4, which has no
  // row, is heard as the ordinary end.
  Record* p = FindByMachine(static_cast<T_Qor_ImSession>(hSession));
  if (p != nullptr) Terminate(p, ReasonOfEnd(iCause));
}

void SuspendHook(void* hSession, T_Qor_Bool bSuspend) {
  auto h = static_cast<T_Qor_ImSession>(hSession);
  const T_Qor_Status status = bSuspend != 0 ? Qor_ImSessionSuspend(h) : Qor_ImSessionResume(h);
  // A failed suspend is left alone: Qor_ImSessionSuspend refuses a session that is not connected
  // and changes nothing in it.
  if (Qor_IsFailure(status) && bSuspend == 0) {
    Record* p = FindByMachine(h);
    // A session that cannot reopen its connection is over.
    if (p != nullptr) Terminate(p, kReasonOrdinary);
  }
}

// Answers 1 only for a live session whose MSRP role is active, the side that opens the connection;
// an unknown handle gives 0.
T_Qor_Bool ConnectsHook(void* hSession) {
  Scope scope;
  const Record* p = FindByMachine(static_cast<T_Qor_ImSession>(hSession));
  return p != nullptr && p->iMsrpRole == e_Qor_MsrpSetup_Active ? 1 : 0;
}

}  // namespace

void ReleaseRecord(Record** ppRecord) { Release(ppRecord); }

// Empty text stands for a header that is absent, empty or unreadable alike; callers such as
// Subscribe and ClassifyOffer test for empty and go on without it.
std::string Received(T_Qor_MSSessionStateMachine hMachine, T_Qor_UInt32 eAttribute) {
  T_Qor_HString hValue = nullptr;
  std::string text;
  if (Qor_IsSuccess(Qor_StringCreateNullString(&hValue)) &&
      Qor_IsSuccess(Qor_MSSessionStateMachineGetAttribute(hMachine, eAttribute, hValue)))
    text = TextOf(hValue);
  Qor_StringDestroy(&hValue);
  return text;
}

// Does not call Make itself: the manager makes the multimedia session and calls CreateService back
// with the descriptor as request data. The state machine made there comes back in
// request.hService, which is read only on success.
T_Qor_Status CreateOutgoing(T_Qor_MSManager hMSManager, T_Qor_Contact hRemote,
                            T_Qor_Contact hLocal, const T_Qor_ImSessionDescriptor* pDescriptor,
                            T_Qor_UInt32 uiFlags, T_Qor_ImSession* phSession) {
  *phSession = nullptr;
  // The cast only fits the descriptor into the untyped field; CreateService restores the const
  // before using it.
  T_Qor_MSServiceRequest request{e_Qor_MSServiceKindMessaging, nullptr,
                                 const_cast<T_Qor_ImSessionDescriptor*>(pDescriptor)};
  T_Qor_MSServiceRequest* requests[] = {&request};
  const T_Qor_Status status =
      Qor_MSManagerCreateSession(hMSManager, hRemote, hLocal, uiFlags, 1, requests);
  if (Qor_IsSuccess(status)) *phSession = request.hService;
  return status;
}

}  // namespace qor_im_chat

using namespace qor_im_chat;

// A null manager undoes the registration: the identity hooks and the service provider are both set
// to null. The status returned is that of setting the provider.
T_Qor_Status Qor_ImSessionRegister(T_Qor_MSManager hMSManager) {
  const T_Qor_ImIdentitySessionHooks hooks = {TerminateHook, SuspendHook, CloseLingering,
                                              ConnectsHook};
  Qor_ImIdentitySetSessionHooks(hMSManager != nullptr ? &hooks : nullptr);
  ServeLargeMessages(hMSManager);
  const T_Qor_Status status = Qor_MSManagerSetServiceProvider(
      hMSManager, e_Qor_MSServiceKindMessaging, hMSManager != nullptr ? CreateService : nullptr,
      nullptr);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnCreate, status);
}

T_Qor_Status Qor_ImSessionCreateOutgoing(T_Qor_MSManager hMSManager, T_Qor_Contact hRemote,
                                         T_Qor_Contact hLocal,
                                         const T_Qor_ImSessionDescriptor* pDescriptor,
                                         T_Qor_ImSession* phSession) {
  if (phSession == nullptr) return QOR_CATCH(kModule, fnCreate, e_Qor_Status_NullPointer);
  *phSession = nullptr;
  // The descriptor check matters beyond the null itself: Make would take a null descriptor for an
  // offered medium and try to classify an offer.
  if (hMSManager == nullptr || hRemote == nullptr || hLocal == nullptr || pDescriptor == nullptr)
    return QOR_FAIL(kModule, fnCreate, e_Qor_Status_InvalidHandle);
  // No MSRP over TLS yet: refused rather than carried in the clear.
  if (pDescriptor->eTransport != e_Qor_ImSessionTransport_Tcp)
    return QOR_FAIL(kModule, fnCreate, e_Qor_Status_NotSupported);
  const bool group = pDescriptor->eKind == e_Qor_ImSessionKind_GroupChat;
  const bool rejoin = pDescriptor->eKind == e_Qor_ImSessionKind_FocusGroupChat;
  // Large messages are page mode's, which sends them itself.
  if (pDescriptor->eKind != e_Qor_ImSessionKind_Chat && !group && !rejoin &&
      !IsFileKind(pDescriptor->eKind))
    return QOR_FAIL(kModule, fnCreate, e_Qor_Status_NotImplemented);
  // Make copies a group chat's list without testing the pointer, so it relies on this check. A
  // rejoin may name nobody.
  if (group && (pDescriptor->pInvited == nullptr || pDescriptor->pInvited->m_usCount == 0))
    return QOR_FAIL(kModule, fnCreate, e_Qor_Status_IllegalArgument);
  const T_Qor_Status status =
      CreateOutgoing(hMSManager, hRemote, hLocal, pDescriptor, 0, phSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnCreate, status);
}
