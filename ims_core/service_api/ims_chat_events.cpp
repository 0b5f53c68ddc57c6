// What the chat service hears and hands on: the offers and withdrawals the
// incoming-service registry sorts to it, and the events of its IM
// sessions, each looked up by the session's id when it comes, so an event
// of a session that has gone reaches nobody. Received lines are unwrapped
// here, their texts made UTF-8, and always carry the session's remote
// party as their sender: a CPIM envelope in anyone else's name is dropped.
#include <cstring>
#include <string>
#include <vector>

#include "ims_chat_private.h"
#include "ims_service_api_private.h"
#include "qor_im_session.h"
#include "qor_string.h"

using namespace ims_api;

namespace {

constexpr const char* kComposingType = "application/im-iscomposing+xml";
constexpr const char* kCpimType = "message/CPIM";
constexpr T_Qor_Int32 kTerminated = 3;
constexpr T_Qor_Int32 kComposingActive = 2;
constexpr T_Qor_Int32 kReportSent = 2;

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Whether an envelope's From names the session's remote party: one that
// names no address at all names nobody, even where the session named none.
bool NamesRemote(T_Qor_HString hFrom, const std::string& remote) {
  const std::string from = SplitNameAddr(TextOf(hFrom)).uri;
  return !from.empty() && EqualNoCase(from, remote);
}

// The record behind an event: the id it was listened to under, and the
// same IM session.
ChatSessionRef SessionOf(T_Qor_UserData pUser, T_Qor_ImSession hMachine) {
  ChatSessionRef session = ChatSessionFind(ServiceIdOf(pUser));
  if (session == nullptr || session->hMachine != hMachine) {
    Fail(fnChatEvent, e_Qor_Status_NotFound);
    return nullptr;
  }
  return session;
}

void Drop(const char* pszWhy) {
  Qor_TraceText(e_Qor_Level_Info, kModule, __LINE__, fnChatMessage, pszWhy);
}

void OnState(T_Qor_UserData pUser, T_Qor_ImSession h, T_Qor_Int32 eState, T_Qor_Int32 iReason) {
  Qor_TraceMessage2Values(e_Qor_Level_Cleanup, kModule, __LINE__, fnChatEvent, 0, eState,
                          iReason);
  const ChatSessionRef session = SessionOf(pUser, h);
  if (session == nullptr) return;
  if (session->callbacks.fpSessionStateChanged != nullptr) {
    session->callbacks.fpSessionStateChanged(session->pUserData, session->hService, eState,
                                             iReason);
  }
  if (eState != kTerminated) return;
  ChatSessionRemove(session->hService);
  HandleRemove(session->hService);
}

void OnContent(T_Qor_UserData pUser, T_Qor_ImSession h, T_Qor_HString hRemoteUri,
               const T_Qor_MsrpContentInfo* pContent) {
  const ChatSessionRef session = SessionOf(pUser, h);
  if (session == nullptr) return;
  if (pContent == nullptr || pContent->pContent == nullptr) {
    Fail(fnChatMessage, e_Qor_Status_NullPointer);
    return;
  }
  ChatDeliverContent(*session, hRemoteUri, *pContent->pContent);
}

void Report(const ChatSession& session, T_Qor_HString hMessageId, T_Qor_Int32 iStatus,
            T_Qor_Int32 iKind) {
  if (session.callbacks.fpSessionReport == nullptr) return;
  const std::string id = TextOf(hMessageId);
  session.callbacks.fpSessionReport(session.pUserData, session.hService, id.c_str(), iStatus,
                                    iKind);
}

void OnResult(T_Qor_UserData pUser, T_Qor_ImSession h, T_Qor_HString hMessageId,
              T_Qor_Int32 iStatus, T_Qor_Int32 iKind) {
  const ChatSessionRef session = SessionOf(pUser, h);
  if (session != nullptr) Report(*session, hMessageId, iStatus, iKind);
}

void OnSent(T_Qor_UserData pUser, T_Qor_ImSession h, T_Qor_Int32 iStatus,
            T_Qor_HString hMessageId) {
  const ChatSessionRef session = SessionOf(pUser, h);
  if (session != nullptr) Report(*session, hMessageId, iStatus, kReportSent);
}

void OnConnection(T_Qor_UserData pUser, T_Qor_ImSession h, T_Qor_Int32 iStatus) {
  const ChatSessionRef session = SessionOf(pUser, h);
  if (session == nullptr || session->callbacks.fpSessionNotice == nullptr) return;
  session->callbacks.fpSessionNotice(session->pUserData, session->hService, iStatus);
}

void OnComposing(T_Qor_UserData pUser, T_Qor_ImSession h, T_Qor_Int32 eState,
                 const T_Qor_ImComposingInfo* pInfo) {
  const ChatSessionRef session = SessionOf(pUser, h);
  if (session == nullptr || session->callbacks.fpComposingState == nullptr) return;
  const bool bActive = eState == kComposingActive;
  const std::string lastActive = pInfo != nullptr && !bActive ? TextOf(pInfo->hLastActive) : "";
  T_Ims_ComposingDetail detail{};
  detail.pszLastActive = lastActive.c_str();
  if (bActive) {
    detail.iContentType =
        pInfo != nullptr && pInfo->iContentType == kQorImComposingTextPlain ? 2 : -1;
  }
  session->callbacks.fpComposingState(session->hService, bActive ? 0 : 1, &detail,
                                      session->pUserData);
}

// A list of the IM session as the application takes it: 8-bit copies
// valid during the call.
class ImsUris {
 public:
  explicit ImsUris(const T_Qor_UriList* pList) {
    for (T_Qor_UInt16 i = 0; pList != nullptr && i < pList->m_usCount; i++)
      m_texts.push_back(TextOf(pList->m_phUris[i]));
    for (std::string& text : m_texts) m_pointers.push_back(text.data());
    m_list = {m_pointers.data(), static_cast<T_Qor_UInt16>(m_pointers.size())};
  }
  const T_Ims_UriList* Get() const { return &m_list; }
  bool Empty() const { return m_texts.empty(); }

 private:
  std::vector<std::string> m_texts;
  std::vector<char*> m_pointers;
  T_Ims_UriList m_list{};
};

void OnParticipants(T_Qor_UserData pUser, T_Qor_ImSession h, const T_Qor_UriList* pList,
                    bool bJoined) {
  const ChatSessionRef session = SessionOf(pUser, h);
  const ImsUris uris(pList);
  if (session == nullptr || uris.Empty()) return;  // a change that concerned nobody
  const auto fn = bJoined ? session->callbacks.fpParticipantsAdded
                          : session->callbacks.fpParticipantsRemoved;
  if (fn != nullptr) fn(session->pUserData, session->hService, uris.Get());
}

void OnJoined(T_Qor_UserData pUser, T_Qor_ImSession h, const T_Qor_UriList* pList) {
  OnParticipants(pUser, h, pList, true);
}

void OnLeft(T_Qor_UserData pUser, T_Qor_ImSession h, const T_Qor_UriList* pList) {
  OnParticipants(pUser, h, pList, false);
}

void OnComposingTick(T_Qor_UserData pUser, T_Qor_ImSession h) {
  const ChatSessionRef session = SessionOf(pUser, h);
  if (session != nullptr && session->callbacks.fpComposingRefreshDue != nullptr)
    session->callbacks.fpComposingRefreshDue(session->pUserData, session->hService);
}

// A final delivery report: the message id, who had it and who did not.
void OnFinalReport(T_Qor_UserData pUser, T_Qor_ImSession h, T_Qor_HString hMessageId,
                   const T_Qor_UriList* pDelivered, const T_Qor_UriList* pFailed) {
  const ChatSessionRef session = SessionOf(pUser, h);
  if (session == nullptr || session->callbacks.fpListNotice == nullptr) return;
  const std::string id = TextOf(hMessageId);
  const ImsUris delivered(pDelivered), failed(pFailed);
  session->callbacks.fpListNotice(session->pUserData, session->hService, id.c_str(),
                                  delivered.Get(), failed.Get());
}

void OnConferenceFocus(T_Qor_UserData pUser, T_Qor_ImSession h) {
  const ChatSessionRef session = SessionOf(pUser, h);
  if (session != nullptr && session->callbacks.fpConferenceFocus != nullptr)
    session->callbacks.fpConferenceFocus(session->hService, session->pUserData);
}

// A line as it reaches the application.
struct Line {
  std::string text, type;
  std::string imdnId;  // what its envelope asked under
  T_Qor_UInt32 uiAsk = 0;
};

// The line inside an envelope, if the envelope may be believed: false drops it.
bool Unwrap(const T_Qor_MsrpContent& content, const std::string& remote, Line* pLine) {
  T_Ims_CpimResult cpim{};
  bool bTaken = false;
  if (Qor_IsFailure(Ims_CpimParse(content.pData, content.uiLength, &cpim))) {
    Drop("an envelope the reader refuses");
  } else if (cpim.hFrom != nullptr && !NamesRemote(cpim.hFrom, remote)) {
    Drop("an envelope in the name of someone but the session's remote party");
  } else {
    pLine->text.assign(reinterpret_cast<const char*>(cpim.pBody),
                       cpim.pBody != nullptr ? cpim.uiBodyLength : 0);
    pLine->type = TextOf(cpim.hContentType);
    if (cpim.hImdnMessageId != nullptr) {
      pLine->imdnId = TextOf(cpim.hImdnMessageId);
      // The RFC's bits are the service's (ims_chat.cpp).
      pLine->uiAsk =
          Qor_ImdnAskParse(cpim.hDisposition) & (e_Ims_Notify_Delivery | e_Ims_Notify_Display);
    }
    bTaken = true;
  }
  Ims_CpimResultClear(&cpim);
  return bTaken;
}

// A text reaches the application in UTF-8, whatever charset its sender
// declared (its type then says so); false for a charset we cannot read.
bool InUtf8(Line* pLine) {
  if (Qor_ImMediaType(pLine->type) != "text/plain") return true;
  const std::string charset = Qor_ImContentTypeParameter(pLine->type, "charset");
  if (Qor_IsFailure(Qor_ImTextToUtf8(pLine->type, pLine->text.data(),
                                     static_cast<T_Qor_UInt32>(pLine->text.size()), &pLine->text)))
    return false;
  if (!charset.empty() && !EqualNoCase(charset, "UTF-8")) pLine->type = "text/plain;charset=UTF-8";
  return true;
}

void OnReceipt(T_Qor_UserData pUser, T_Qor_ImSession h, T_Qor_HString hMessageId,
               T_Qor_Int32 eDisposition, T_Qor_Int32 eStatus) {
  const ChatSessionRef session = SessionOf(pUser, h);
  if (session == nullptr || session->callbacks.fpMessageReceipt == nullptr) return;
  const std::string id = TextOf(hMessageId);
  session->callbacks.fpMessageReceipt(session->pUserData, session->hService, id.c_str(),
                                      eDisposition, eStatus);
}

// Each offered chat of the entries to the registration's table; 11 when
// the table has no entry for any of them, so that another registration
// may take the offer or the caller hears at once that nobody will answer.
T_Qor_Status TakeOffers(const ChatRegistration& reg, const char* pszRemote,
                        const T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount,
                        const char* pszServiceText) {
  const T_Ims_ChatCallbacks& cb = reg.callbacks;
  const char* pszOfferText = uiCount > 0 ? pEntries[0].pszOfferText : nullptr;
  bool bTaken = false;
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
    const T_Ims_IncomingServiceEntry& entry = pEntries[i];
    const bool bChat = entry.uiServiceFlag == e_Ims_ServiceFlag_Chat &&
                       (cb.fpIncomingSession != nullptr || cb.fpIncomingSessionEx != nullptr);
    const bool bGroup = entry.uiServiceFlag == e_Ims_ServiceFlag_GroupChat &&
                        (cb.fpIncomingGroupSession != nullptr || cb.fpIncomingGroupSessionEx != nullptr);
    if (!bChat && !bGroup) continue;
    void* pMachine = nullptr;
    T_Qor_Status status = HandleFind(entry.hService, &pMachine);
    auto session = std::make_shared<ChatSession>();
    session->hService = entry.hService;
    session->hMachine = static_cast<T_Qor_ImSession>(pMachine);
    session->pUserData = reg.pUserData;
    session->callbacks = cb;
    session->bNewSession = entry.aucFlags[1];
    if (Qor_IsSuccess(status)) status = ChatSessionAdd(session);
    if (Qor_IsFailure(status)) return status;
    bTaken = true;
    if (bChat && cb.fpIncomingSessionEx != nullptr) {
      cb.fpIncomingSessionEx(entry.hService, pszRemote, pszServiceText, pszOfferText, reg.pUserData);
    } else if (bChat) {
      cb.fpIncomingSession(entry.hService, pszRemote, pszServiceText, reg.pUserData);
    } else if (cb.fpIncomingGroupSessionEx != nullptr) {
      cb.fpIncomingGroupSessionEx(entry.hService, &entry.tParticipants, pszServiceText,
                                  pszOfferText, reg.pUserData);
    } else {
      cb.fpIncomingGroupSession(entry.hService, &entry.tParticipants, pszServiceText,
                                reg.pUserData);
    }
  }
  return bTaken ? T_Qor_Status{e_Qor_Status_Success} : T_Qor_Status{e_Qor_Status_UnknownFailure};
}

}  // namespace

namespace ims_api {

const T_Qor_ImSessionListener& ChatSessionListener() {
  static const T_Qor_ImSessionListener kListener = {
      OnState,  OnContent, OnResult,        OnConnection,  OnSent,            OnComposing,
      OnJoined, OnLeft,    OnComposingTick, OnFinalReport, OnConferenceFocus, OnReceipt};
  return kListener;
}

void ChatDeliverContent(const ChatSession& session, T_Qor_HString hRemoteUri,
                        const T_Qor_MsrpContent& content) {
  const std::string type = TextOf(content.hContentType);
  if (type == kComposingType) return;  // the IM session reads those itself
  const std::string remote = SplitNameAddr(TextOf(hRemoteUri)).uri;
  Line line;
  if (EqualNoCase(type, kCpimType)) {
    if (!Unwrap(content, remote, &line)) return;
  } else {
    line.text.assign(reinterpret_cast<const char*>(content.pData),
                     content.pData != nullptr ? content.uiLength : 0);
    line.type = type;
  }
  if (line.type.empty()) {
    Drop("a line without a content type");
    return;
  }
  if (!InUtf8(&line)) {
    Drop("a text in a charset we cannot read");
    return;
  }
  // Checked once the text is UTF-8: a text that began with a NUL reads as none.
  if (line.text.empty()) {
    Drop("a line without text");
    return;
  }
  const T_Ims_ChatCallbacks& cb = session.callbacks;
  const char* pszSender = remote.empty() ? nullptr : remote.c_str();
  const auto uiLength = static_cast<T_Qor_UInt32>(line.text.size());
  if (cb.fpMessageReceivedEx != nullptr) {
    cb.fpMessageReceivedEx(session.pUserData, session.hService, pszSender, line.text.c_str(),
                           uiLength, line.type.c_str(),
                           line.imdnId.empty() ? nullptr : line.imdnId.c_str(), line.uiAsk);
  } else if (cb.fpMessageReceived != nullptr) {
    cb.fpMessageReceived(session.pUserData, session.hService, pszSender, line.text.c_str(),
                         uiLength, line.type.c_str());
  }
}

T_Qor_Status ChatOnIncomingSession(void* pUserData, const char*, const char* pszRemote,
                                   T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount,
                                   const char* pszServiceText, uintptr_t) {
  T_Qor_UInt8 bOn = 0;
  T_Qor_Status status = Ims_ChatIsEnabled(&bOn);
  // Declined while the service is off: the caller hears 480 at once.
  if (Qor_IsSuccess(status) && bOn == 0) status = e_Qor_Status_ServiceDisabled;
  ChatRegistration reg;
  if (Qor_IsSuccess(status)) {
    status = ChatRegistrationFindByKey(reinterpret_cast<uintptr_t>(pUserData), &reg);
  }
  if (Qor_IsSuccess(status)) status = TakeOffers(reg, pszRemote, pEntries, uiCount, pszServiceText);
  return Qor_IsSuccess(status) ? status : Fail(fnChatOffer, status);
}

T_Qor_Status ChatOnIncomingSessionCancelled(void*, const char*, const char* pszRemote,
                                            T_Ims_IncomingServiceEntry* pEntries,
                                            T_Qor_UInt32 uiCount, const char*, uintptr_t) {
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
    const T_Qor_UInt32 uiFlag = pEntries[i].uiServiceFlag;
    if (uiFlag != e_Ims_ServiceFlag_Chat && uiFlag != e_Ims_ServiceFlag_GroupChat) continue;
    const ChatSessionRef session = ChatSessionRemove(pEntries[i].hService);
    if (session == nullptr) return Fail(fnChatOffer, e_Qor_Status_NotFound);
    HandleRemove(session->hService);
    if (session->callbacks.fpIncomingSessionCancelled != nullptr) {
      session->callbacks.fpIncomingSessionCancelled(session->hService, pszRemote,
                                                    session->pUserData);
    }
  }
  return e_Qor_Status_Success;
}

}  // namespace ims_api
