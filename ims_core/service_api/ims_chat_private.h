// Inside the chat service: its two tables (registrations, sessions), the
// listener it puts on every IM session, and the pieces the tests reach.
// A session record is shared: a lookup hands out a reference, so a record
// removed by Terminated or an end on another thread stays whole for
// whoever still uses it.
#ifndef IMS_CHAT_PRIVATE_H
#define IMS_CHAT_PRIVATE_H

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ims_chat.h"
#include "qor_im_chat.h"

namespace ims_api {

enum : T_Qor_UInt16 {
  fnChatRegister = 70,
  fnChatInitiate = 71,
  fnChatAccept = 72,
  fnChatSend = 73,
  fnChatEnd = 74,
  fnChatSwitch = 75,
  fnChatOffer = 76,
  fnChatEvent = 77,
  fnChatMessage = 78,
  fnChatTable = 79,
};

struct ChatRegistration {
  bool bNamed = false;
  std::string name;
  void* pUserData = nullptr;
  T_Ims_ChatCallbacks callbacks{};
  T_Qor_UInt16 usId = 0;  // its incoming-service registration's
  uintptr_t uiKey = 0;     // what its offers carry: never reused
};

struct ChatSession {
  T_Qor_UInt32 hService = 0;  // the application's id of the IM session
  T_Qor_ImSession hMachine = nullptr;
  void* pUserData = nullptr;
  T_Ims_ChatCallbacks callbacks{};
  std::atomic<T_Qor_UInt16> usListenerId{0};
  std::atomic<bool> bAnswered{false};  // an offer accepted (or a session we started)
  T_Qor_UInt8 bNewSession = 1;         // as offered
};
using ChatSessionRef = std::shared_ptr<ChatSession>;

// ---- Tables (ims_chat_table.cpp) ----
// The tables exist from the first registration to the removal of the last.
bool ChatTablesExist();
// A key for a new registration; the tables come first when missing.
T_Qor_Status ChatRegistrationNewKey(uintptr_t* puiKey);
T_Qor_Status ChatRegistrationAdd(const ChatRegistration& registration);
// 30 unknown; 22 when the id differs from the one kept.
T_Qor_Status ChatRegistrationUpdate(T_Qor_UInt16 usId, void* pUserData,
                                    const T_Ims_ChatCallbacks& callbacks);
T_Qor_Status ChatRegistrationFind(T_Qor_UInt16 usId, ChatRegistration* pFound);
T_Qor_Status ChatRegistrationFindByKey(uintptr_t uiKey, ChatRegistration* pFound);
// The first with that name byte for byte; null name: the first of all. 30 none.
T_Qor_Status ChatRegistrationFindByName(const char* pszName, ChatRegistration* pFound);
// 30 unknown; *pbLast when none is left (the tables are gone then, and
// their sessions handed back in *pSessions).
T_Qor_Status ChatRegistrationRemove(T_Qor_UInt16 usId, bool* pbLast,
                                    std::vector<ChatSessionRef>* pSessions);
// 12 without tables.
T_Qor_Status ChatSessionAdd(const ChatSessionRef& session);
ChatSessionRef ChatSessionFind(T_Qor_UInt32 hService);  // null: none
ChatSessionRef ChatSessionRemove(T_Qor_UInt32 hService);  // null: none
// Every record goes (the framework went with its sessions).
std::vector<ChatSessionRef> ChatSessionTakeAll();

// ---- Events of the IM sessions (ims_chat_events.cpp) ----
// The listener the service puts on every chat IM session; its user data is
// the session's id.
const T_Qor_ImSessionListener& ChatSessionListener();
// Unwraps a received content and hands it to the session's entry 4:
// is-composing bodies, empty texts, unreadable envelopes and envelopes in
// anyone's name but the session's remote party are dropped.
void ChatDeliverContent(const ChatSession& session, T_Qor_HString hRemoteUri,
                        const T_Qor_MsrpContent& content);
// The incoming-service registration's offer and withdrawal; user data is
// the chat registration's id.
T_Qor_Status ChatOnIncomingSession(void* pUserData, const char* pszLocal, const char* pszRemote,
                                   T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount,
                                   const char* pszServiceText, uintptr_t uiReserved);
T_Qor_Status ChatOnIncomingSessionCancelled(void* pUserData, const char* pszLocal,
                                            const char* pszRemote,
                                            T_Ims_IncomingServiceEntry* pEntries,
                                            T_Qor_UInt32 uiCount, const char* pszServiceText,
                                            uintptr_t uiReserved);

}  // namespace ims_api

#endif
