// The chat service's two process-wide tables (ims_service_tables.h): the
// applications registered for chat, and one record per chat session
// started or offered.
#include "ims_chat_private.h"
#include "ims_service_tables.h"

using namespace ims_api;

namespace {

// Never destroyed: a core thread may still look a session up at exit.
ServiceTables<ChatRegistration, ChatSession>& Tables() {
  // The first call builds the object, and the language makes concurrent first calls wait for that
  // single initialisation. Only the pointer is static, so no destructor runs at exit.
  static auto* const pTables = new ServiceTables<ChatRegistration, ChatSession>();
  return *pTables;
}

// Captures the id by value, because the returned lambda outlives this call and a reference to the
// parameter would dangle.
auto ById(T_Qor_UInt16 usId) {
  return [usId](const ChatRegistration& r) { return r.usId == usId; };
}

// Also captures by value. The predicate dereferences the session reference without a check, so a
// null ChatSessionRef must never be added to the table.
auto ByService(T_Qor_UInt32 hService) {
  return [hService](const ChatSessionRef& s) { return s->hService == hService; };
}

}  // namespace

namespace ims_api {

bool ChatTablesExist() { return Tables().Exist(); }

T_Qor_Status ChatRegistrationNewKey(uintptr_t* puiKey) {
  *puiKey = Tables().NewKey();
  return e_Qor_Status_Success;
}

T_Qor_Status ChatRegistrationAdd(const ChatRegistration& registration) {
  Tables().AddRegistration(registration);
  return e_Qor_Status_Success;
}

T_Qor_Status ChatRegistrationUpdate(T_Qor_UInt16 usId, void* pUserData,
                                    const T_Ims_ChatCallbacks& callbacks) {
  // Only the user data and callbacks change. Name, id and uiKey stay, so offers carrying the key
  // still find this registration, and sessions keep the callbacks in their own records.
  return Tables().ChangeRegistration(ById(usId), [&](ChatRegistration& r) {
    r.pUserData = pUserData;
    r.callbacks = callbacks;
    // Spelled as T_Qor_Status so that the lambda's deduced return type is the status type.
    return T_Qor_Status{e_Qor_Status_Success};
  });
}

T_Qor_Status ChatRegistrationFind(T_Qor_UInt16 usId, ChatRegistration* pFound) {
  return Tables().FindRegistration(ById(usId), pFound);
}

T_Qor_Status ChatRegistrationFindByKey(uintptr_t uiKey, ChatRegistration* pFound) {
  return Tables().FindRegistration([uiKey](const ChatRegistration& r) { return r.uiKey == uiKey; },
                                   pFound);
}

T_Qor_Status ChatRegistrationFindByName(const char* pszName, ChatRegistration* pFound) {
  return Tables().FindRegistration(
      [pszName](const ChatRegistration& r) {
        if (pszName == nullptr) return true;
        // The bNamed test keeps an unnamed registration, whose name is also empty, from matching a
        // search for "". Only a null pszName can select it.
        return r.bNamed && r.name == pszName;
      },
      pFound);
}

T_Qor_Status ChatRegistrationRemove(T_Qor_UInt16 usId, bool* pbLast,
                                    std::vector<ChatSessionRef>* pSessions) {
  return Tables().RemoveRegistration(ById(usId), pbLast, pSessions);
}

T_Qor_Status ChatSessionAdd(const ChatSessionRef& session) { return Tables().AddSession(session); }

ChatSessionRef ChatSessionFind(T_Qor_UInt32 hService) {
  // A record's hService starts at 0, so without this check a lookup of 0 could match a record that
  // has no id yet.
  if (hService == 0) return nullptr;
  return Tables().FindSession(ByService(hService));
}

ChatSessionRef ChatSessionRemove(T_Qor_UInt32 hService) {
  return Tables().RemoveSession(ByService(hService));
}

std::vector<ChatSessionRef> ChatSessionTakeAll() { return Tables().TakeSessions(); }

}  // namespace ims_api
