// The two process-wide tables a session service keeps: the applications
// registered for it, and one record per session started or offered. Each
// table has its own lock, held only while its list is walked or changed
// and never together with the other's; what a lookup answers is a copy (a
// registration) or a shared reference (a session), so nothing a caller
// holds changes or goes under it, even when Terminated or an end on
// another thread removes the record meanwhile.
#ifndef IMS_SERVICE_TABLES_H
#define IMS_SERVICE_TABLES_H

#include <algorithm>
#include <memory>
#include <vector>

#include "qor_mutex.h"
#include "qor_types.h"

namespace ims_api {

template <typename Registration, typename Session>
class ServiceTables {
 public:
  using SessionRef = std::shared_ptr<Session>;

  // The tables exist from the first registration to the removal of the last.
  bool Exist() {
    Qor_MutexGuard guard(m_registrationLock.Get());
    return m_bTables;
  }
  // A key for a new registration, never handed out before; the tables
  // come first when missing.
  uintptr_t NewKey() {
    Qor_MutexGuard guard(m_registrationLock.Get());
    m_bTables = true;
    return ++m_uiLastKey;
  }
  void AddRegistration(const Registration& registration) {
    Qor_MutexGuard guard(m_registrationLock.Get());
    m_bTables = true;
    m_registrations.push_back(registration);
  }
  // A copy of the first registration match picks: 12 without tables, 30 none.
  template <typename Match>
  T_Qor_Status FindRegistration(Match match, Registration* pFound) {
    Qor_MutexGuard guard(m_registrationLock.Get());
    if (!m_bTables) return e_Qor_Status_InvalidHandle;
    const auto it = std::find_if(m_registrations.begin(), m_registrations.end(), match);
    if (it == m_registrations.end()) return e_Qor_Status_NotFound;
    *pFound = *it;
    return e_Qor_Status_Success;
  }
  // change(registration) on the first match picks, answering its status; 30 none.
  template <typename Match, typename Change>
  T_Qor_Status ChangeRegistration(Match match, Change change) {
    Qor_MutexGuard guard(m_registrationLock.Get());
    const auto it = std::find_if(m_registrations.begin(), m_registrations.end(), match);
    if (it == m_registrations.end()) return e_Qor_Status_NotFound;
    return change(*it);
  }
  // Removes the first match picks; 30 none. *pbLast when none is left: the
  // tables are gone then, and their sessions handed back in *pSessions.
  template <typename Match>
  T_Qor_Status RemoveRegistration(Match match, bool* pbLast, std::vector<SessionRef>* pSessions) {
    *pbLast = false;
    {
      Qor_MutexGuard guard(m_registrationLock.Get());
      const auto it = std::find_if(m_registrations.begin(), m_registrations.end(), match);
      if (it == m_registrations.end()) return e_Qor_Status_NotFound;
      m_registrations.erase(it);
      if (!m_registrations.empty()) return e_Qor_Status_Success;
      m_bTables = false;
      *pbLast = true;
    }
    *pSessions = TakeSessions();
    return e_Qor_Status_Success;
  }

  // 12 without tables.
  T_Qor_Status AddSession(const SessionRef& session) {
    if (!Exist()) return e_Qor_Status_InvalidHandle;
    Qor_MutexGuard guard(m_sessionLock.Get());
    m_sessions.push_back(session);
    return e_Qor_Status_Success;
  }
  template <typename Match>
  SessionRef FindSession(Match match) {
    Qor_MutexGuard guard(m_sessionLock.Get());
    const auto it = std::find_if(m_sessions.begin(), m_sessions.end(), match);
    return it == m_sessions.end() ? nullptr : *it;
  }
  // The record taken out of the table; null when none matched.
  template <typename Match>
  SessionRef RemoveSession(Match match) {
    Qor_MutexGuard guard(m_sessionLock.Get());
    const auto it = std::find_if(m_sessions.begin(), m_sessions.end(), match);
    if (it == m_sessions.end()) return nullptr;
    SessionRef session = *it;
    m_sessions.erase(it);
    return session;
  }
  // Every record goes.
  std::vector<SessionRef> TakeSessions() {
    std::vector<SessionRef> all;
    Qor_MutexGuard guard(m_sessionLock.Get());
    all.swap(m_sessions);
    return all;
  }

 private:
  Qor_StaticMutex m_registrationLock;
  Qor_StaticMutex m_sessionLock;
  // Both exist together or not at all; m_bTables says which, under the
  // registration lock.
  bool m_bTables = false;
  std::vector<Registration> m_registrations;
  std::vector<SessionRef> m_sessions;
  uintptr_t m_uiLastKey = 0;
};

}  // namespace ims_api

#endif
