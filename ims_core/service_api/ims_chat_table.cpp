// The chat service's two process-wide tables: the applications registered
// for chat, and one record per chat session started or offered. Each table
// has its own lock, held only while its list is walked or changed and
// never together with the other's; what a lookup answers is a copy (a
// registration) or a shared reference (a session), so nothing a caller
// holds changes or goes under it.
#include <algorithm>

#include "ims_chat_private.h"
#include "ims_service_api_private.h"
#include "qor_mutex.h"

using namespace ims_api;

namespace {

Qor_StaticMutex g_registrationLock;
Qor_StaticMutex g_sessionLock;
// Both exist together or not at all; g_bTables says which, under the
// registration lock.
bool g_bTables = false;
std::vector<ChatRegistration> g_registrations;
std::vector<ChatSessionRef> g_sessions;
uintptr_t g_uiLastKey = 0;

template <typename Match>
T_Qor_Status FindRegistration(Match match, ChatRegistration* pFound) {
  Qor_MutexGuard guard(g_registrationLock.Get());
  if (!g_bTables) return e_Qor_Status_InvalidHandle;
  const auto it = std::find_if(g_registrations.begin(), g_registrations.end(), match);
  if (it == g_registrations.end()) return e_Qor_Status_NotFound;
  *pFound = *it;
  return e_Qor_Status_Success;
}

template <typename Match>
ChatSessionRef FindSession(Match match) {
  Qor_MutexGuard guard(g_sessionLock.Get());
  const auto it = std::find_if(g_sessions.begin(), g_sessions.end(), match);
  return it == g_sessions.end() ? nullptr : *it;
}

}  // namespace

namespace ims_api {

bool ChatTablesExist() {
  Qor_MutexGuard guard(g_registrationLock.Get());
  return g_bTables;
}

T_Qor_Status ChatRegistrationNewKey(uintptr_t* puiKey) {
  Qor_MutexGuard guard(g_registrationLock.Get());
  g_bTables = true;
  *puiKey = ++g_uiLastKey;
  return e_Qor_Status_Success;
}

T_Qor_Status ChatRegistrationAdd(const ChatRegistration& registration) {
  Qor_MutexGuard guard(g_registrationLock.Get());
  g_bTables = true;
  g_registrations.push_back(registration);
  return e_Qor_Status_Success;
}

T_Qor_Status ChatRegistrationUpdate(T_Qor_UInt16 usId, void* pUserData,
                                    const T_Ims_ChatCallbacks& callbacks) {
  Qor_MutexGuard guard(g_registrationLock.Get());
  for (ChatRegistration& r : g_registrations) {
    if (r.usId != usId) continue;
    r.pUserData = pUserData;
    r.callbacks = callbacks;
    return e_Qor_Status_Success;
  }
  return e_Qor_Status_NotFound;
}

T_Qor_Status ChatRegistrationFind(T_Qor_UInt16 usId, ChatRegistration* pFound) {
  return FindRegistration([usId](const ChatRegistration& r) { return r.usId == usId; }, pFound);
}

T_Qor_Status ChatRegistrationFindByKey(uintptr_t uiKey, ChatRegistration* pFound) {
  return FindRegistration([uiKey](const ChatRegistration& r) { return r.uiKey == uiKey; }, pFound);
}

T_Qor_Status ChatRegistrationFindByName(const char* pszName, ChatRegistration* pFound) {
  return FindRegistration(
      [pszName](const ChatRegistration& r) {
        if (pszName == nullptr) return true;
        return r.bNamed && r.name == pszName;
      },
      pFound);
}

T_Qor_Status ChatRegistrationRemove(T_Qor_UInt16 usId, bool* pbLast,
                                    std::vector<ChatSessionRef>* pSessions) {
  *pbLast = false;
  {
    Qor_MutexGuard guard(g_registrationLock.Get());
    const auto it = std::find_if(g_registrations.begin(), g_registrations.end(),
                                 [usId](const ChatRegistration& r) { return r.usId == usId; });
    if (it == g_registrations.end()) return e_Qor_Status_NotFound;
    g_registrations.erase(it);
    if (!g_registrations.empty()) return e_Qor_Status_Success;
    g_bTables = false;
    *pbLast = true;
  }
  *pSessions = ChatSessionTakeAll();
  return e_Qor_Status_Success;
}

T_Qor_Status ChatSessionAdd(const ChatSessionRef& session) {
  if (!ChatTablesExist()) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(g_sessionLock.Get());
  g_sessions.push_back(session);
  return e_Qor_Status_Success;
}

ChatSessionRef ChatSessionFind(T_Qor_UInt32 hService) {
  if (hService == 0) return nullptr;
  return FindSession([hService](const ChatSessionRef& s) { return s->hService == hService; });
}

ChatSessionRef ChatSessionFindByMachine(T_Qor_ImSession hMachine) {
  return FindSession([hMachine](const ChatSessionRef& s) { return s->hMachine == hMachine; });
}

ChatSessionRef ChatSessionRemove(T_Qor_UInt32 hService) {
  Qor_MutexGuard guard(g_sessionLock.Get());
  const auto it = std::find_if(g_sessions.begin(), g_sessions.end(),
                               [hService](const ChatSessionRef& s) { return s->hService == hService; });
  if (it == g_sessions.end()) return nullptr;
  ChatSessionRef session = *it;
  g_sessions.erase(it);
  return session;
}

std::vector<ChatSessionRef> ChatSessionTakeAll() {
  std::vector<ChatSessionRef> all;
  Qor_MutexGuard guard(g_sessionLock.Get());
  all.swap(g_sessions);
  return all;
}

}  // namespace ims_api
