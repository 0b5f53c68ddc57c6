// Private to the multimedia-session manager: its record and report helpers.
#ifndef QOR_MSMANAGER_PRIVATE_H
#define QOR_MSMANAGER_PRIVATE_H

#include "qor_linkedlist.h"
#include "qor_msmanager.h"
#include "qor_mutex.h"
#include "qor_trace.h"

struct T_Qor_MSManagerRecord {
  T_Qor_UInt32 m_eState;
  T_Qor_LinkedList m_hSessionList;  // live sessions, oldest first; ids are their unique ids
  T_Qor_MSIncomingServiceFn m_fpIncomingServiceNotify;
  T_Qor_MSIncomingServiceFn m_fpIncomingServiceNotifyCancel;
  T_Qor_UserData m_fpIncomingServiceNotifyUserData;
  T_Qor_UInt16 m_usListenerId;  // at the ServiceManager
  T_Qor_UInt16 m_usIncomingHandlerId;  // at the session layer; 0 none
  struct {
    T_Qor_MSCreateServiceFn fnCreate;
    T_Qor_UserData pUserData;
  } m_astProviders[2];  // messaging, voice
  struct T_Qor_MSForwardingTable* m_pForwardingTable;  // made at the first setting
};

namespace qor_msmanager {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsManager;
enum : T_Qor_UInt16 {
  fnCreate = 1,
  fnDestroy = 2,
  fnSetCallbacks = 3,
  fnIsServiceEnabled = 8,
  fnHasSession = 12,
  fnHasSessions = 13,
  fnAddSession = 14,
  fnRemoveSession = 15,
  fnLock = 16,
  fnUnlock = 17,
  fnOnLineStatus = 18,
  fnGetState = 19,
  fnCheckCreate = 20,
  fnOnIncoming = 21,
  fnAcceptMedia = 22,
  fnRejectMedia = 23,
  fnSetProvider = 24,
  fnCreateService = 25,
  fnHasService = 26,
  fnListenIncoming = 27,
  fnSetForwarding = 28,
  fnGetForwarding = 29,
};

// The manager the line made (null without one): the sessions' liveness is
// asked of it without touching a session record that may be gone.
T_Qor_MSManager Current();
// The session the manager lists under this id, null when none (its address
// may be a newer session's): steps and callbacks that come later name their
// session by id. The caller holds the ManagerLock.
T_Qor_MSSession SessionById(T_Qor_UInt32 uiId);
// The forwarding settings go with the manager.
void FreeForwarding(T_Qor_MSManager hMSManager);
// The manager's and its sessions' lock: the ServiceManager's global mutex.
T_Qor_Status ServiceManagerMutex(T_Qor_Mutex* phMutex);

// A switch of the default profile: "YES" in any case before any ";"; an
// unset one is off.
T_Qor_Status IsConfigYes(T_Qor_ServiceManager hServiceManager, T_Qor_UInt32 eParam,
                         T_Qor_Bool* pbYes);

// Whether an outgoing request may make a session, before anything is
// touched: 12 no manager or a contact missing, 14 the manager not running
// (Emergency included), 18 no request vector, 32 no request, 69 CSI with
// privacy, 66 CSI at all.
T_Qor_Status CheckCreate(T_Qor_MSManager hMSManager, T_Qor_Contact hRemoteContact,
                         T_Qor_Contact hLocalContact, T_Qor_MSServiceRequest* const* ppRequests,
                         T_Qor_UInt32 uiCount, T_Qor_UInt32 uiFlags);

// The session layer hands the manager every new INVITE; without a
// session layer (a core not yet online) there is nothing to listen to.
T_Qor_Status ListenIncoming(T_Qor_MSManager hThis);
T_Qor_Status StopListeningIncoming(T_Qor_MSManager hThis);

// Holds the ServiceManager mutex for one scope when it could be taken.
class ManagerLock {
 public:
  ManagerLock() : m_status(Qor_MSManagerLock()) {}
  ~ManagerLock() {
    if (Qor_IsSuccess(m_status)) Qor_MSManagerUnlock();
  }
  ManagerLock(const ManagerLock&) = delete;
  ManagerLock& operator=(const ManagerLock&) = delete;
  T_Qor_Status Status() const { return m_status; }

 private:
  T_Qor_Status m_status;
};

}  // namespace qor_msmanager

#endif
