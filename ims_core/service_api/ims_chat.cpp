// The chat service of the API: applications register for chat, start,
// accept, use and end sessions. Every entry asks the service switch first;
// a session is known by the id of its IM session, and its record is looked
// up again on every use.
#include <atomic>
#include <cstring>

#include "ims_chat_private.h"
#include "ims_service_api_private.h"
#include "qor_configuration.h"
#include "qor_configuration_provider.h"
#include "qor_memory.h"
#include "qor_string.h"

using namespace ims_api;

namespace {

// One registration takes offers of both kinds: the same pair of handlers is registered for this
// mask, and they tell a chat from a group chat by each entry's uiServiceFlag.
constexpr T_Qor_UInt32 kChatServiceMask = e_Ims_ServiceFlag_Chat | e_Ims_ServiceFlag_GroupChat;
constexpr T_Qor_UInt32 kMessagingServiceFlag = 1;
constexpr T_Qor_Int32 kProviderOnline = 4;
// 65,535 bytes is the longest line taken; one of 65,536 is refused with SizeLimitation before any
// session is looked up.
constexpr T_Qor_UInt32 kMaxLineBytes = 0xFFFF;
// Given to a second accept of the same offer, and also to an accept of a session we started, since
// KeepStarted marks those as answered.
constexpr T_Qor_Status kAlreadyAnswered = 112;

// Folds "could not read the switch" and "the switch is off" into one failing status, so an entry
// needs a single check. Nothing is kept between calls: each entry that needs the service asks
// again.
T_Qor_Status ServiceOn() {
  T_Qor_UInt8 bOn = 0;
  const T_Qor_Status status = Ims_ChatIsEnabled(&bOn);
  if (Qor_IsFailure(status)) return status;
  return bOn != 0 ? T_Qor_Status{e_Qor_Status_Success} : T_Qor_Status{e_Qor_Status_ServiceDisabled};
}

// The invited of an ad-hoc group chat as core strings, freed with it.
struct Invited {
  // Owns the strings. InviteAll adds each one as soon as it exists, so a failure halfway still
  // leaves the earlier ones to the destructor.
  std::vector<T_Qor_HString> uris;
  // Borrows the buffer of uris, so it holds only while that vector neither grows nor goes away.
  T_Qor_UriList list{nullptr, 0};
  Invited() = default;
  // A copy would hold the same handles, and both destructors would destroy them.
  Invited(const Invited&) = delete;
  Invited& operator=(const Invited&) = delete;
  ~Invited() {
    for (T_Qor_HString& h : uris) Qor_StringDestroy(&h);
  }
};

// Takes the bare URI out of each recipient's text and stops at the first bad one: a null entry
// gives InvalidHandle, a text without a URI InvalidUri. On a failure the list stays empty,
// whatever uris holds by then.
T_Qor_Status InviteAll(const T_Ims_UriList& recipients, Invited* pInvited) {
  for (T_Qor_UInt16 i = 0; i < recipients.usCount; i++) {
    if (recipients.ppszUris[i] == nullptr) return e_Qor_Status_InvalidHandle;
    const std::string uri = SplitNameAddr(recipients.ppszUris[i]).uri;
    if (uri.empty()) return e_Qor_Status_InvalidUri;
    T_Qor_HString hUri = nullptr;
    const T_Qor_Status status = Qor_StringCreateFromUtf8(uri.c_str(), &hUri);
    if (Qor_IsFailure(status)) return status;
    pInvited->uris.push_back(hUri);
  }
  // Set only after the loop, because a push_back may move the vector's buffer and leave an earlier
  // pointer dangling.
  pInvited->list = {pInvited->uris.data(), static_cast<T_Qor_UInt16>(pInvited->uris.size())};
  return e_Qor_Status_Success;
}

// Whom the chat goes to: the one recipient, or with the ad-hoc switch on
// and several recipients the URI-list service, which invites them all.
T_Qor_Status RemoteParty(T_Qor_ServiceManager hManager, const T_Ims_UriList& recipients,
                         T_Qor_Contact* phRemote, Invited* pInvited) {
  std::string adhoc, service;
  // Read even for a single recipient, so a failure to read the switch fails a plain one-to-one
  // chat as well.
  T_Qor_Status status = ReadParam(hManager, e_Qor_Configuration_Chat_AdhocConference, &adhoc);
  if (Qor_IsFailure(status)) return status;
  if (recipients.usCount > 0 && recipients.ppszUris == nullptr) return e_Qor_Status_InvalidHandle;
  // The value must be exactly "YES". With it, two recipients go to the URI-list service, while one
  // recipient falls through to the plain chat below. Without it, two recipients end in
  // ConfigurationError, as an empty list does either way.
  if (adhoc == "YES" && recipients.usCount > 1) {
    // A service without a value is none.
    status = ReadParam(hManager, e_Qor_Configuration_MessagingUriListServiceUri, &service);
    if (Qor_StatusCode(status) == e_Qor_Status_NotFound || SplitNameAddr(service).uri.empty())
      status = e_Qor_Status_ConfigurationError;
    // The recipients are checked before the service's contact is made, so a bad one fails the call
    // with no contact to give back.
    if (Qor_IsSuccess(status)) status = InviteAll(recipients, pInvited);
    return Qor_IsSuccess(status) ? ContactOfText(hManager, service, phRemote) : status;
  }
  // Reading the first entry is sound here: a count of 1 with a null array was turned away above.
  if (recipients.usCount != 1 || recipients.ppszUris[0] == nullptr)
    return e_Qor_Status_ConfigurationError;
  return ContactOfText(hManager, recipients.ppszUris[0], phRemote);
}

// Any state but kProviderOnline becomes IllegalState; a failure to read the state is passed on as
// it is.
T_Qor_Status MessagingOnline(T_Qor_ServiceManager hManager) {
  T_Qor_Int32 state = 0;
  T_Qor_Status status = Qor_ServiceManagerGetServiceState(hManager, kMessagingServiceFlag, &state);
  if (Qor_IsSuccess(status) && state != kProviderOnline) status = e_Qor_Status_IllegalState;
  return status;
}

// Records a session we started and listens to it; on a failure the session ends.
T_Qor_Status KeepStarted(T_Qor_ImSession hMachine, const ChatRegistration& reg, void* pUserData,
                         T_Qor_UInt32* phService) {
  auto session = std::make_shared<ChatSession>();
  session->hMachine = hMachine;
  session->pUserData = pUserData;
  session->callbacks = reg.callbacks;
  // There is no offer to accept in a session of our own, so Ims_ChatAcceptSession must find it
  // answered.
  session->bAnswered = true;
  // The order matters: the id comes first because the record is kept under it, and the record must
  // be in place before the listener is added, since an event finds its session by that id and is
  // dropped when no record is there.
  T_Qor_Status status = HandleAddNew(hMachine, &session->hService);
  if (Qor_IsSuccess(status)) status = ChatSessionAdd(session);
  T_Qor_UInt16 usListener = 0;
  if (Qor_IsSuccess(status)) {
    status = Qor_ImSessionAddListener(hMachine, &ChatSessionListener(),
                                      UserOf(session->hService),
                                      &usListener);
  }
  if (Qor_IsSuccess(status)) {
    session->usListenerId = usListener;
    *phService = session->hService;
    return status;
  }
  // Undoes everything whichever step failed. The caller gets the status of that step, not the
  // outcome of this cleanup, and *phService is left unwritten.
  ChatSessionRemove(session->hService);
  HandleRemove(session->hService);
  Qor_ImSessionEnd(hMachine);
  return status;
}

// A chat, an ad-hoc group chat (when anybody is invited) or a rejoin.
T_Qor_Status StartChat(T_Qor_MSManager hMS, const Parties& parties, const Invited& invited,
                       T_Qor_UInt8 bReuse, const char* pszSubject, bool bRejoin,
                       T_Qor_ImSession* phMachine) {
  // A rejoin comes with nobody invited, so the descriptor's list is null for it as for a
  // one-to-one chat; only the kind tells the two apart.
  const bool bGroup = invited.list.m_usCount > 0;
  const T_Qor_Int32 eKind = bRejoin  ? e_Qor_ImSessionKind_FocusGroupChat
                            : bGroup ? e_Qor_ImSessionKind_GroupChat
                                     : e_Qor_ImSessionKind_Chat;
  T_Qor_ImSessionDescriptor descriptor{eKind, e_Qor_ImSessionTransport_Tcp, nullptr, nullptr,
                                       nullptr, 0, bGroup ? &invited.list : nullptr};
  T_Qor_Status status = e_Qor_Status_Success;
  if (pszSubject != nullptr) status = Qor_StringCreateFromUtf8(pszSubject, &descriptor.hSubject);
  // Only the value 1 asks for reuse; a bReuse of 2 counts as no.
  if (Qor_IsSuccess(status)) status = StartImSession(hMS, parties, bReuse == 1, descriptor, phMachine);
  // Reached on success and failure alike, so the subject text is freed on each path.
  Qor_StringDestroy(&descriptor.hSubject);
  return status;
}

// Expects a record the caller has already taken out. The listener goes first, so that the end we
// cause ourselves does not come back through OnState to a session no longer recorded. A failing
// end is only reported, never returned, which lets a loop over several sessions go on.
void EndRecorded(const ChatSession& session) {
  Qor_ImSessionRemoveListener(session.hMachine, session.usListenerId);
  const T_Qor_Status status = Qor_ImSessionEnd(session.hMachine);
  HandleRemove(session.hService);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnChatEnd, status);
}

// One value for the whole process, not for a session: it is read anew for each line sent, in
// whichever chat. Atomic because Ims_ChatRequestNotifications sets it without the session lock.
std::atomic<T_Qor_UInt32> g_uiAsk{0};

// The service's bits are the IM session's, for the requests it offers.
static_assert(T_Qor_UInt32{e_Ims_Notify_Delivery} == e_Qor_ImdnAsk_PositiveDelivery &&
                  T_Qor_UInt32{e_Ims_Notify_Display} == e_Qor_ImdnAsk_Display,
              "the notifications asked for are told by RFC 5438's bits");
// Other bits are dropped when a line is sent: an application that asks for 7 gets 5, delivery and
// display.
constexpr T_Qor_UInt32 kOffered = e_Ims_Notify_Delivery | e_Ims_Notify_Display;

// Wraps the text in a content info that is destroyed here on each path, also when its creation or
// filling failed partway. The message id in *phId is the caller's to destroy.
T_Qor_Status SendLine(const ChatSession& session, const void* pText, T_Qor_UInt32 uiLength,
                      const char* pszContentType, T_Qor_HString* phId) {
  T_Qor_MsrpContentInfo* pInfo = nullptr;
  T_Qor_Status status = Qor_MsrpContentInfoCreate(&pInfo);
  if (Qor_IsSuccess(status))
    status = Qor_StringCreateFromUtf8(pszContentType, &pInfo->pContent->hContentType);
  // The extra byte keeps an empty line from asking for a block of no size; uiLength below does not
  // count it. The sum cannot overflow, as the length was capped at kMaxLineBytes.
  if (Qor_IsSuccess(status)) status = Qor_AllocT(uiLength + 1, &pInfo->pContent->pData);
  if (Qor_IsSuccess(status)) {
    std::memcpy(pInfo->pContent->pData, pText, uiLength);
    pInfo->pContent->uiLength = uiLength;
    status = Qor_ImSessionSendMessageAsking(session.hMachine, pInfo, g_uiAsk & kOffered, phId);
  }
  Qor_MsrpContentInfoDestroy(&pInfo);
  return status;
}

// A session we start: to the recipients (pszConference null) or back into
// the conference whose URI is pszConference.
T_Qor_Status Initiate(const char* pszFrom, const T_Ims_UriList& recipients,
                      const char* pszConference, void* pUserData, T_Qor_UInt8 bReuse,
                      const char* pszServiceName, const char* pszSubject, T_Qor_UInt32* phService) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_MSManager hMS = nullptr;
  Parties parties;
  ChatRegistration reg;
  T_Qor_Status status = CurrentManager(&hManager);
  if (Qor_IsSuccess(status)) status = RunningMSManager(&hMS);
  if (Qor_IsSuccess(status)) status = MessagingOnline(hManager);
  if (Qor_IsSuccess(status)) status = ChatRegistrationFindByName(pszServiceName, &reg);
  if (Qor_StatusCode(status) == e_Qor_Status_NotFound)
    status = ChatRegistrationFindByName(nullptr, &reg);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetContactProvider(hManager, &parties.hContacts);
  // Must outlive StartChat, whose descriptor points at the list inside it. It stays empty for a
  // rejoin and for a single recipient, and that emptiness is what makes StartChat choose a chat
  // that is not an ad-hoc group.
  Invited invited;
  if (Qor_IsSuccess(status)) {
    status = pszConference != nullptr ? ContactOfText(hManager, pszConference, &parties.hRemote)
                                      : RemoteParty(hManager, recipients, &parties.hRemote, &invited);
  }
  if (Qor_IsSuccess(status)) status = LocalParty(hManager, pszFrom, &parties.hLocal);
  T_Qor_ImSession hMachine = nullptr;
  // Taken after the configuration and contact look-ups and held until the session is recorded, so
  // that accept, send and end, which take it too, cannot run between the start and the record.
  // Taking it can fail, hence the check of its status.
  const SessionLockHold hold;
  if (Qor_IsSuccess(status)) status = hold.Status();
  if (Qor_IsSuccess(status))
    status = StartChat(hMS, parties, invited, bReuse, pszSubject, pszConference != nullptr, &hMachine);
  if (Qor_IsSuccess(status)) status = KeepStarted(hMachine, reg, pUserData, phService);
  return status;
}

}  // namespace

namespace ims_api {

// The size must cover the closing NUL: an id of 36 characters needs 37 bytes, and a buffer of 36
// gets an empty text and InsufficientBuffer. A size of 0 is answered before anything is written,
// as there is no room even for the NUL. No buffer at all counts as success.
T_Qor_Status CopyId(T_Qor_HString hId, char* pszMessageId, T_Qor_UInt32 uiSize) {
  if (pszMessageId == nullptr) return e_Qor_Status_Success;
  std::string id;
  if (hId != nullptr) Qor_StringConvertStringToUtf8Text(hId, &id);
  if (uiSize == 0) return e_Qor_Status_InsufficientBuffer;
  if (id.size() >= uiSize) {
    pszMessageId[0] = '\0';
    return e_Qor_Status_InsufficientBuffer;
  }
  std::memcpy(pszMessageId, id.c_str(), id.size() + 1);
  return e_Qor_Status_Success;
}

void ForgetChatSessions() { ChatSessionTakeAll(); }

}  // namespace ims_api

T_Qor_Status Ims_ChatIsEnabled(T_Qor_UInt8* pbEnabled) {
  if (pbEnabled == nullptr) return Fail(fnChatSwitch, e_Qor_Status_NullPointer);
  return BothSwitchesOn(e_Qor_Configuration_ChatEnabled, pbEnabled);
}

T_Qor_Status Ims_ChatRegisterCallbacks(const T_Ims_ChatCallbacks* pCallbacks, void* pUserData,
                                       T_Qor_UInt16* pusId) {
  if (pusId == nullptr) return Fail(fnChatRegister, e_Qor_Status_NullPointer);
  T_Qor_Status status = e_Qor_Status_Success;
  // Leaving needs no service: an application must be able to go while
  // chat is off, or offers would still reach its table after it went.
  if (pCallbacks == nullptr) {
    bool bLast = false;
    std::vector<ChatSessionRef> sessions;
    // Comes before the handlers are taken back below: an offer arriving in between finds no
    // registration under its key and is declined. When the id is unknown, nothing is ended or
    // unregistered.
    status = ChatRegistrationRemove(*pusId, &bLast, &sessions);
    if (Qor_IsFailure(status)) return Fail(fnChatRegister, status);
    // Ending one session never keeps the others from ending.
    for (const ChatSessionRef& session : sessions) EndRecorded(*session);
    return Ims_MSRegisterIncomingService(nullptr, nullptr, nullptr, 0, nullptr, pusId);
  }
  status = ServiceOn();
  if (Qor_IsFailure(status)) return Fail(fnChatRegister, status);
  // An update changes only the chat registration; the handlers, mask and service name given to the
  // incoming-service registry stay as first registered.
  if (*pusId != 0) {
    status = ChatRegistrationUpdate(*pusId, pUserData, *pCallbacks);
    return Qor_IsSuccess(status) ? status : Fail(fnChatRegister, status);
  }
  ChatRegistration reg;
  reg.bNamed = pCallbacks->pszServiceName != nullptr;
  if (reg.bNamed) reg.name = pCallbacks->pszServiceName;
  reg.pUserData = pUserData;
  reg.callbacks = *pCallbacks;
  // The key is needed before the id exists: it is the user data handed to the incoming-service
  // registry, which gives the id only in return. ChatOnIncomingSession finds the registration by
  // this key.
  status = ChatRegistrationNewKey(&reg.uiKey);
  if (Qor_IsSuccess(status)) {
    status = Ims_MSRegisterIncomingService(ChatOnIncomingSession, ChatOnIncomingSessionCancelled,
                                           reinterpret_cast<void*>(reg.uiKey), kChatServiceMask,
                                           pCallbacks->pszServiceName, &reg.usId);
  }
  if (Qor_IsSuccess(status)) status = ChatRegistrationAdd(reg);
  if (Qor_IsFailure(status)) return Fail(fnChatRegister, status);
  *pusId = reg.usId;
  return status;
}

T_Qor_Status Ims_ChatInitiateSession(const char* pszFrom, const T_Ims_UriList* pRecipients,
                                     void* pUserData, T_Qor_UInt8 bReuse,
                                     const char* pszServiceName, const char* pszSubject,
                                     T_Qor_UInt32* phService) {
  T_Qor_Status status = ServiceOn();
  if (Qor_IsFailure(status)) return Fail(fnChatInitiate, status);
  // Null asks for the default identity, but an empty text is taken as a mistake and refused rather
  // than treated the same.
  if (pszFrom != nullptr && *pszFrom == '\0') return Fail(fnChatInitiate, e_Qor_Status_IllegalArgument);
  if (pRecipients == nullptr || phService == nullptr)
    return Fail(fnChatInitiate, e_Qor_Status_InvalidHandle);
  status = Initiate(pszFrom, *pRecipients, nullptr, pUserData, bReuse, pszServiceName, pszSubject,
                    phService);
  return Qor_IsSuccess(status) ? status : Fail(fnChatInitiate, status);
}

T_Qor_Status Ims_ChatRejoinSession(const char* pszFrom, const char* pszConference, void* pUserData,
                                   const char* pszServiceName, T_Qor_UInt32* phService) {
  T_Qor_Status status = ServiceOn();
  if (Qor_IsFailure(status)) return Fail(fnChatInitiate, status);
  if (pszFrom != nullptr && *pszFrom == '\0') return Fail(fnChatInitiate, e_Qor_Status_IllegalArgument);
  if (pszConference == nullptr || phService == nullptr)
    return Fail(fnChatInitiate, e_Qor_Status_InvalidHandle);
  // Initiate goes by the conference URI and never reads this list. A rejoin also asks for no reuse
  // and carries no subject.
  const T_Ims_UriList none{nullptr, 0};
  status = Initiate(pszFrom, none, pszConference, pUserData, 0, pszServiceName, nullptr, phService);
  return Qor_IsSuccess(status) ? status : Fail(fnChatInitiate, status);
}

T_Qor_Status Ims_ChatAcceptSession(T_Qor_UInt32 hService) {
  if (hService == 0) return Fail(fnChatAccept, e_Qor_Status_InvalidHandle);
  T_Qor_Status status = ServiceOn();
  if (Qor_IsFailure(status)) return Fail(fnChatAccept, status);
  const SessionLockHold hold;
  const ChatSessionRef session = CurrentSession(ChatSessionFind(hService));
  if (session == nullptr) return Fail(fnChatAccept, e_Qor_Status_NotFound);
  // The exchange lets just one of two callers through; the other finds true and gets 112.
  if (session->bAnswered.exchange(true)) return Fail(fnChatAccept, kAlreadyAnswered);
  // An offered session has no listener of ours until now: TakeOffers only records it. The
  // listener's id is kept because EndRecorded needs it to take the listener off again.
  status = AcceptListened(
      session->hMachine, session->bNewSession,
      [&](T_Qor_UInt16* pusListener) {
        return Qor_ImSessionAddListener(session->hMachine, &ChatSessionListener(),
                                        UserOf(hService), pusListener);
      },
      &session->usListenerId);
  if (Qor_IsSuccess(status)) return status;
  // Opens the offer again, so that a failed accept can be retried instead of answering 112 from
  // then on.
  session->bAnswered = false;
  return Fail(fnChatAccept, status);
}

T_Qor_Status Ims_ChatSendMessage(T_Qor_UInt32 hService, const void* pText, T_Qor_UInt32 uiLength,
                                 const char* pszContentType, char* pszMessageId,
                                 T_Qor_UInt32 uiMessageIdSize) {
  if (hService == 0) return Fail(fnChatSend, e_Qor_Status_InvalidHandle);
  T_Qor_Status status = ServiceOn();
  if (Qor_IsFailure(status)) return Fail(fnChatSend, status);
  // A null text is allowed only together with a length of 0.
  if ((pText == nullptr && uiLength != 0) || pszContentType == nullptr)
    return Fail(fnChatSend, e_Qor_Status_InvalidHandle);
  // Refused whole: a longer line would go out cut short.
  if (uiLength > kMaxLineBytes) return Fail(fnChatSend, e_Qor_Status_SizeLimitation);
  const SessionLockHold hold;
  const ChatSessionRef session = CurrentSession(ChatSessionFind(hService));
  if (session == nullptr) return Fail(fnChatSend, e_Qor_Status_NotFound);
  T_Qor_HString hId = nullptr;
  status = SendLine(*session, pText, uiLength, pszContentType, &hId);
  if (Qor_IsSuccess(status)) status = CopyId(hId, pszMessageId, uiMessageIdSize);
  Qor_StringDestroy(&hId);
  return Qor_IsSuccess(status) ? status : Fail(fnChatSend, status);
}

void Ims_ChatRequestNotifications(T_Qor_UInt32 uiAsk) { g_uiAsk = uiAsk; }

T_Qor_Status Ims_ChatSendDisplayNotification(T_Qor_UInt32 hService, const char* pszImdnId) {
  if (hService == 0 || pszImdnId == nullptr) return Fail(fnChatSend, e_Qor_Status_InvalidHandle);
  T_Qor_Status status = ServiceOn();
  if (Qor_IsFailure(status)) return Fail(fnChatSend, status);
  const SessionLockHold hold;
  const ChatSessionRef session = CurrentSession(ChatSessionFind(hService));
  if (session == nullptr) return Fail(fnChatSend, e_Qor_Status_NotFound);
  T_Qor_HString hId = nullptr;
  status = Qor_StringCreateFromUtf8(pszImdnId, &hId);
  if (Qor_IsSuccess(status)) status = Qor_ImSessionSendDisplayNotification(session->hMachine, hId);
  Qor_StringDestroy(&hId);
  return Qor_IsSuccess(status) ? status : Fail(fnChatSend, status);
}

void Ims_ChatEndSession(T_Qor_UInt32 hService) {
  // Ending needs no service either: a chat switched off mid-session still ends.
  if (hService == 0) return;
  const SessionLockHold hold;
  // Looked up before it is removed, so a session that CurrentSession does not give back keeps its
  // record. The second null check below is for a record that went in between, as OnState removes
  // records too.
  if (CurrentSession(ChatSessionFind(hService)) == nullptr) return;
  const ChatSessionRef session = ChatSessionRemove(hService);
  if (session != nullptr) EndRecorded(*session);
}
