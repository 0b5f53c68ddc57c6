// The chat service of the API: applications register for chat, start,
// accept, use and end sessions. Every entry asks the service switch first;
// a session is known by the id of its IM session, and its record is looked
// up again on every use.
#include <cstring>

#include "ims_chat_private.h"
#include "ims_service_api_private.h"
#include "qor_configuration.h"
#include "qor_configuration_provider.h"
#include "qor_memory.h"
#include "qor_string.h"

using namespace ims_api;

namespace {

constexpr T_Qor_UInt32 kChatServiceMask = e_Ims_ServiceFlag_Chat | e_Ims_ServiceFlag_GroupChat;
constexpr T_Qor_UInt32 kMessagingServiceFlag = 1;
constexpr T_Qor_Int32 kProviderOnline = 4;
constexpr T_Qor_UInt32 kMaxLineBytes = 0xFFFF;
constexpr T_Qor_Status kAlreadyAnswered = 112;

// A parameter of the "default" profile as text; empty when it has no value.
T_Qor_Status ReadParam(T_Qor_ServiceManager hManager, T_Qor_UInt32 eParam, std::string* pValue) {
  T_Qor_ConfigurationProvider hConfig = nullptr;
  T_Qor_HString hProfile = nullptr, hValue = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetConfigurationProvider(hManager, &hConfig);
  if (Qor_IsSuccess(status) && hConfig == nullptr) status = e_Qor_Status_InvalidHandle;
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii("default", &hProfile);
  if (Qor_IsSuccess(status)) status = Qor_ConfigurationGetParam(hConfig, hProfile, eParam, &hValue);
  pValue->clear();
  if (Qor_IsSuccess(status) && hValue != nullptr)
    status = Qor_StringConvertStringToUtf8Text(hValue, pValue);
  Qor_StringDestroy(&hValue);
  Qor_StringDestroy(&hProfile);
  return status;
}

T_Qor_Status ServiceOn() {
  T_Qor_UInt8 bOn = 0;
  const T_Qor_Status status = Ims_ChatIsEnabled(&bOn);
  if (Qor_IsFailure(status)) return status;
  return bOn != 0 ? T_Qor_Status{e_Qor_Status_Success} : T_Qor_Status{e_Qor_Status_ServiceDisabled};
}

// A contact for a name-addr or URI text: the display part is what stands
// before "<" less its last character, the URI what stands inside the brackets.
T_Qor_Status ContactOfText(T_Qor_ServiceManager hManager, const std::string& text,
                           T_Qor_Contact* phContact) {
  std::string uri = text, display;
  const size_t open = text.find('<');
  if (open != std::string::npos) {
    if (open > 0) display = text.substr(0, open - 1);
    const size_t close = text.find('>', open);
    uri = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  }
  const size_t first = uri.find_first_not_of(" \t");
  uri = first == std::string::npos ? std::string() : uri.substr(first, uri.find_last_not_of(" \t") - first + 1);
  if (uri.empty()) return e_Qor_Status_InvalidUri;
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_HString hUri = nullptr, hDisplay = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetContactProvider(hManager, &hContacts);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(uri.c_str(), &hUri);
  if (Qor_IsSuccess(status) && !display.empty())
    status = Qor_StringCreateFromUtf8(display.c_str(), &hDisplay);
  if (Qor_IsSuccess(status))
    status = Qor_ContactProviderGetContact(hContacts, hDisplay, hUri, 0, nullptr, phContact);
  Qor_StringDestroy(&hUri);
  Qor_StringDestroy(&hDisplay);
  return status;
}

// The two parties of a chat we start, released with it.
struct ChatParties {
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_Contact hLocal = nullptr, hRemote = nullptr;
  ~ChatParties() {
    Qor_ContactProviderReleaseContact(hContacts, &hLocal);
    Qor_ContactProviderReleaseContact(hContacts, &hRemote);
  }
};

T_Qor_Status LocalParty(T_Qor_ServiceManager hManager, const char* pszFrom, T_Qor_Contact* phLocal) {
  if (pszFrom != nullptr) return ContactOfText(hManager, pszFrom, phLocal);
  T_Qor_HString hIdentity = nullptr;
  std::string identity;
  T_Qor_Status status = DefaultIdentity(hManager, &hIdentity);
  if (Qor_IsSuccess(status) && hIdentity == nullptr) status = e_Qor_Status_InvalidHandle;
  if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8Text(hIdentity, &identity);
  if (Qor_IsSuccess(status)) status = ContactOfText(hManager, identity, phLocal);
  Qor_StringDestroy(&hIdentity);
  return status;
}

// Whom the chat goes to: the one recipient, or with the ad-hoc switch on
// and several recipients the URI-list service (which the IM sessions
// cannot offer a group chat to yet).
T_Qor_Status RemoteParty(T_Qor_ServiceManager hManager, const T_Ims_UriList& recipients,
                         T_Qor_Contact* phRemote) {
  std::string adhoc;
  T_Qor_Status status = ReadParam(hManager, e_Qor_Configuration_Chat_AdhocConference, &adhoc);
  if (Qor_IsFailure(status)) return status;
  if (adhoc == "YES" && recipients.usCount > 1) return e_Qor_Status_NotImplemented;
  if (recipients.usCount != 1 || recipients.ppszUris == nullptr || recipients.ppszUris[0] == nullptr)
    return e_Qor_Status_ConfigurationError;
  return ContactOfText(hManager, recipients.ppszUris[0], phRemote);
}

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
  session->bAnswered = true;
  T_Qor_Status status = HandleAdd(hMachine, &session->hService);
  if (Qor_IsSuccess(status)) status = ChatSessionAdd(session);
  T_Qor_UInt16 usListener = 0;
  if (Qor_IsSuccess(status)) {
    status = Qor_ImSessionAddListener(hMachine, &ChatSessionListener(),
                                      reinterpret_cast<T_Qor_UserData>(static_cast<uintptr_t>(session->hService)),
                                      &usListener);
  }
  if (Qor_IsSuccess(status)) {
    session->usListenerId = usListener;
    *phService = session->hService;
    return status;
  }
  ChatSessionRemove(session->hService);
  HandleRemove(session->hService);
  Qor_ImSessionEnd(hMachine);
  return status;
}

T_Qor_Status StartChat(T_Qor_MSManager hMS, const ChatParties& parties,
                       T_Qor_UInt8 bReuse, const char* pszSubject, T_Qor_ImSession* phMachine) {
  T_Qor_ImSessionDescriptor descriptor{e_Qor_ImSessionKind_Chat, e_Qor_ImSessionTransport_Tcp,
                                       nullptr, nullptr, nullptr, 0, nullptr};
  T_Qor_Status status = e_Qor_Status_Success;
  if (pszSubject != nullptr) status = Qor_StringCreateFromUtf8(pszSubject, &descriptor.hSubject);
  T_Qor_MSServiceRequest request{e_Qor_MSServiceKindMessaging, nullptr, &descriptor};
  T_Qor_MSServiceRequest* const requests[] = {&request};
  // Re-use is asked for by leaving "never share" out, never with the privacy flag.
  const T_Qor_UInt32 uiFlags = bReuse == 1 ? 0u : T_Qor_UInt32{e_Qor_MSCreateFlagNoReuse};
  if (Qor_IsSuccess(status))
    status = Qor_MSManagerCreateSession(hMS, parties.hRemote, parties.hLocal, uiFlags, 1, requests);
  if (Qor_IsSuccess(status) && request.hService == nullptr) status = e_Qor_Status_UnknownFailure;
  if (Qor_IsSuccess(status)) *phMachine = request.hService;
  Qor_StringDestroy(&descriptor.hSubject);
  return status;
}

void EndRecorded(const ChatSession& session) {
  Qor_ImSessionRemoveListener(session.hMachine, session.usListenerId);
  const T_Qor_Status status = Qor_ImSessionEnd(session.hMachine);
  HandleRemove(session.hService);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnChatEnd, status);
}

T_Qor_Status CopyId(T_Qor_HString hId, char* pszMessageId, T_Qor_UInt32 uiSize) {
  if (pszMessageId == nullptr) return e_Qor_Status_Success;
  std::string id;
  Qor_StringConvertStringToUtf8Text(hId, &id);
  if (uiSize == 0) return e_Qor_Status_InsufficientBuffer;
  if (id.size() >= uiSize) {
    pszMessageId[0] = '\0';
    return e_Qor_Status_InsufficientBuffer;
  }
  std::memcpy(pszMessageId, id.c_str(), id.size() + 1);
  return e_Qor_Status_Success;
}

T_Qor_Status SendLine(const ChatSession& session, const void* pText, T_Qor_UInt32 uiLength,
                      const char* pszContentType, T_Qor_HString* phId) {
  T_Qor_MsrpContentInfo* pInfo = nullptr;
  T_Qor_Status status = Qor_MsrpContentInfoCreate(&pInfo);
  if (Qor_IsSuccess(status))
    status = Qor_StringCreateFromUtf8(pszContentType, &pInfo->pContent->hContentType);
  if (Qor_IsSuccess(status)) status = Qor_AllocT(uiLength + 1, &pInfo->pContent->pData);
  if (Qor_IsSuccess(status)) {
    std::memcpy(pInfo->pContent->pData, pText, uiLength);
    pInfo->pContent->uiLength = uiLength;
    status = Qor_ImSessionSendMessage(session.hMachine, pInfo, phId);
  }
  Qor_MsrpContentInfoDestroy(&pInfo);
  return status;
}

}  // namespace

namespace ims_api {

bool ChatSwitchOn(const std::string& value) { return value.substr(0, value.find(';')) == "YES"; }

void ForgetChatSessions() { ChatSessionTakeAll(); }

}  // namespace ims_api

T_Qor_Status Ims_ChatIsEnabled(T_Qor_UInt8* pbEnabled) {
  if (pbEnabled == nullptr) return Fail(fnChatSwitch, e_Qor_Status_NullPointer);
  *pbEnabled = 0;
  T_Qor_ServiceManager hManager = nullptr;
  std::string im, chat;
  T_Qor_Status status = CurrentManager(&hManager);
  if (Qor_IsSuccess(status)) status = ReadParam(hManager, e_Qor_Configuration_ImServiceEnabled, &im);
  if (Qor_IsSuccess(status)) status = ReadParam(hManager, e_Qor_Configuration_ChatEnabled, &chat);
  if (Qor_IsFailure(status)) return status;
  *pbEnabled = ChatSwitchOn(im) && ChatSwitchOn(chat) ? 1 : 0;
  return e_Qor_Status_Success;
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
    status = ChatRegistrationRemove(*pusId, &bLast, &sessions);
    if (Qor_IsFailure(status)) return Fail(fnChatRegister, status);
    // Ending one session never keeps the others from ending.
    for (const ChatSessionRef& session : sessions) EndRecorded(*session);
    return Ims_MSRegisterIncomingService(nullptr, nullptr, nullptr, 0, nullptr, pusId);
  }
  status = ServiceOn();
  if (Qor_IsFailure(status)) return Fail(fnChatRegister, status);
  if (*pusId != 0) {
    status = ChatRegistrationUpdate(*pusId, pUserData, *pCallbacks);
    return Qor_IsSuccess(status) ? status : Fail(fnChatRegister, status);
  }
  ChatRegistration reg;
  reg.bNamed = pCallbacks->pszServiceName != nullptr;
  if (reg.bNamed) reg.name = pCallbacks->pszServiceName;
  reg.pUserData = pUserData;
  reg.callbacks = *pCallbacks;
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
  if (pszFrom != nullptr && *pszFrom == '\0') return Fail(fnChatInitiate, e_Qor_Status_IllegalArgument);
  if (pRecipients == nullptr || phService == nullptr)
    return Fail(fnChatInitiate, e_Qor_Status_InvalidHandle);
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_MSManager hMS = nullptr;
  ChatParties parties;
  ChatRegistration reg;
  status = CurrentManager(&hManager);
  if (Qor_IsSuccess(status)) status = RunningMSManager(&hMS);
  if (Qor_IsSuccess(status)) status = MessagingOnline(hManager);
  if (Qor_IsSuccess(status)) status = ChatRegistrationFindByName(pszServiceName, &reg);
  if (Qor_StatusCode(status) == e_Qor_Status_NotFound)
    status = ChatRegistrationFindByName(nullptr, &reg);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetContactProvider(hManager, &parties.hContacts);
  if (Qor_IsSuccess(status)) status = RemoteParty(hManager, *pRecipients, &parties.hRemote);
  if (Qor_IsSuccess(status)) status = LocalParty(hManager, pszFrom, &parties.hLocal);
  T_Qor_ImSession hMachine = nullptr;
  if (Qor_IsSuccess(status)) status = StartChat(hMS, parties, bReuse, pszSubject, &hMachine);
  if (Qor_IsSuccess(status)) status = KeepStarted(hMachine, reg, pUserData, phService);
  return Qor_IsSuccess(status) ? status : Fail(fnChatInitiate, status);
}

T_Qor_Status Ims_ChatAcceptSession(T_Qor_UInt32 hService) {
  if (hService == 0) return Fail(fnChatAccept, e_Qor_Status_InvalidHandle);
  T_Qor_Status status = ServiceOn();
  if (Qor_IsFailure(status)) return Fail(fnChatAccept, status);
  const ChatSessionRef session = ChatSessionFind(hService);
  if (session == nullptr) return Fail(fnChatAccept, e_Qor_Status_NotFound);
  if (session->bAnswered.exchange(true)) return Fail(fnChatAccept, kAlreadyAnswered);
  T_Qor_MSManager hMS = nullptr;
  T_Qor_UInt16 usListener = 0;
  status = RunningMSManager(&hMS);
  // Listening first: the acceptance's events may come before this returns.
  if (Qor_IsSuccess(status)) {
    status = Qor_ImSessionAddListener(session->hMachine, &ChatSessionListener(),
                                      reinterpret_cast<T_Qor_UserData>(static_cast<uintptr_t>(hService)),
                                      &usListener);
  }
  if (Qor_IsSuccess(status)) {
    session->usListenerId = usListener;
    const T_Qor_MSIncomingService entry{e_Qor_MSServiceKindMessaging, session->hMachine, 1,
                                        session->bNewSession};
    status = Qor_MSManagerAcceptMedia(hMS, &entry, 1);
  }
  if (Qor_IsSuccess(status)) return status;
  Qor_ImSessionRemoveListener(session->hMachine, usListener);
  session->bAnswered = false;
  return Fail(fnChatAccept, status);
}

T_Qor_Status Ims_ChatSendMessage(T_Qor_UInt32 hService, const void* pText, T_Qor_UInt32 uiLength,
                                 const char* pszContentType, char* pszMessageId,
                                 T_Qor_UInt32 uiMessageIdSize) {
  if (hService == 0) return Fail(fnChatSend, e_Qor_Status_InvalidHandle);
  T_Qor_Status status = ServiceOn();
  if (Qor_IsFailure(status)) return Fail(fnChatSend, status);
  if ((pText == nullptr && uiLength != 0) || pszContentType == nullptr)
    return Fail(fnChatSend, e_Qor_Status_InvalidHandle);
  // Refused whole: a longer line would go out cut short.
  if (uiLength > kMaxLineBytes) return Fail(fnChatSend, e_Qor_Status_SizeLimitation);
  const ChatSessionRef session = ChatSessionFind(hService);
  if (session == nullptr) return Fail(fnChatSend, e_Qor_Status_NotFound);
  T_Qor_HString hId = nullptr;
  status = SendLine(*session, pText, uiLength, pszContentType, &hId);
  if (Qor_IsSuccess(status)) status = CopyId(hId, pszMessageId, uiMessageIdSize);
  Qor_StringDestroy(&hId);
  return Qor_IsSuccess(status) ? status : Fail(fnChatSend, status);
}

void Ims_ChatEndSession(T_Qor_UInt32 hService) {
  // Ending needs no service either: a chat switched off mid-session still ends.
  if (hService == 0) return;
  const ChatSessionRef session = ChatSessionRemove(hService);
  if (session != nullptr) EndRecorded(*session);
}
