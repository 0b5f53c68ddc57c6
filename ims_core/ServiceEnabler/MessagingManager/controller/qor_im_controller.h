// The messaging controller: the one provider "MessagingManager" of the
// ServiceManager. Its start-up neighbour registers the provider record and
// fills its eleven operations; the ServiceManager then drives it through
// them (initialise, start, stop, suspend, resume, disable, emergency). It
// keeps one identity record per public identity registered for messaging,
// runs the MSRP manager while it is online, and reports its state changes
// to listeners about 10 ms later on the timer worker thread. It has no lock
// of its own: it serialises on the ServiceManager mutex. Module 152.
#ifndef QOR_IM_CONTROLLER_H
#define QOR_IM_CONTROLLER_H

#include <string>

#include "qor_contact.h"
#include "qor_event_container.h"
#include "qor_event_manager.h"
#include "qor_im_message.h"
#include "qor_im_session.h"
#include "qor_msrp_manager.h"
#include "qor_service_manager.h"

typedef struct T_Qor_MessagingControllerRecord* T_Qor_MessagingController;
typedef struct T_Qor_ImIdentityRecord* T_Qor_ImIdentity;

enum e_Qor_MessagingState : T_Qor_Int32 {
  e_Qor_MessagingState_Disabled = 0,
  e_Qor_MessagingState_Offline = 1,
  e_Qor_MessagingState_Online = 2,
  e_Qor_MessagingState_Emergency = 3,
  e_Qor_MessagingState_Suspended = 4,
  e_Qor_MessagingState_SuspendedToOffline = 5,
  e_Qor_MessagingState_DisabledToOffline = 6,
  e_Qor_MessagingState_OfflineToOnline = 7,
  e_Qor_MessagingState_OnlineToOffline = 8,
  e_Qor_MessagingState_OnlineToEmergency = 9,
  e_Qor_MessagingState_EmergencyToOnline = 10,
  e_Qor_MessagingState_OfflineToEmergency = 11,
  e_Qor_MessagingState_EmergencyToOffline = 12,
  e_Qor_MessagingState_SuspendPocAlerts = 13,
};
const char* Qor_MessagingControllerStateName(T_Qor_Int32 eState);  // "unknown" above 13

// One message-class line of a message-summary notification and the
// message headers that follow it (T_Qor_MessageHeaders*).
struct T_Qor_MessageSummaryEntry {
  T_Qor_Int32 m_iClass;  // e_Qor_MessageClass
  T_Qor_Int32 m_iNew;
  T_Qor_Int32 m_iOld;
  T_Qor_Int32 m_iUrgentNew;
  T_Qor_Int32 m_iUrgentOld;
  T_Qor_Vector m_vHeaders;
};
void Qor_MessageSummaryEntryFree(T_Qor_MessageSummaryEntry* pEntry);

// The listeners' fifteen slots; null slots are skipped. Slot 0 hears every
// state change; the message slots are served by page mode: a sent
// message's changes (slot 4 for messages of store index 1), a store that
// is full, received messages by kind. A message is lent for the call.
struct T_Qor_MessagingListener {
  void (*m_fpStateChanged)(T_Qor_UserData user, T_Qor_MessagingController h, T_Qor_Int32 eState);
  void (*m_fpMessageStatus)(T_Qor_UserData user, T_Qor_ImMessage hMessage, T_Qor_Int32 eState);
  void (*m_fpAlertStatus)(T_Qor_UserData user, T_Qor_ImMessage hMessage, T_Qor_Int32 eState);
  void (*m_fpGroupAdStatus)(T_Qor_UserData user, T_Qor_ImMessage hMessage, T_Qor_Int32 eState);
  void (*m_fpStoredStatus)(T_Qor_UserData user, T_Qor_ImMessage hMessage, T_Qor_Int32 eState);
  void (*m_fpStoreFull)(T_Qor_UserData user, T_Qor_ImMessage hMessage);
  void (*m_fpPagerReceived)(T_Qor_UserData user, T_Qor_ImMessage hMessage);  // kinds 0, 1, 2
  void (*m_fpAlertReceived)(T_Qor_UserData user, T_Qor_ImMessage hMessage);
  void (*m_fpGroupAdReceived)(T_Qor_UserData user, T_Qor_ImMessage hMessage);
  void (*m_fpConfirmationReceived)(T_Qor_UserData user, T_Qor_ImMessage hMessage);
  void (*m_afpUnused[3])();
  // A message-summary notification's entries (T_Qor_MessageSummaryEntry*),
  // in line order; the vector is lent for the call.
  void (*m_fpSummary)(T_Qor_UserData user, T_Qor_Vector hEntries);
  void (*m_fpUnused14)();
};

// ---- The ServiceManager's neighbour slots ------------------------------------
// Creates the controller and registers its provider record (kind 0).
T_Qor_Status Qor_MessagingManagerStart(T_Qor_ServiceManager hManager);
// Takes the controller offline at once, disables and destroys it.
void Qor_MessagingManagerStop(T_Qor_ServiceManager hManager);
// The state of service 7 (chat), 8 (file transfer), 10 or 11 (image share).
T_Qor_Status Qor_MessagingManagerGetServiceState(T_Qor_ComponentHandle hController,
                                                 T_Qor_UInt32 uiService, T_Qor_Int32* peState);

// ---- The controller --------------------------------------------------------
// The registered controller (null when none); the caller holds the lock.
T_Qor_Status Qor_MessagingControllerGet(T_Qor_MessagingController* phController);
T_Qor_Status Qor_MessagingControllerLock(T_Qor_MessagingController hController);
T_Qor_Status Qor_MessagingControllerUnlock(T_Qor_MessagingController hController);
T_Qor_Status Qor_MessagingControllerGetState(T_Qor_MessagingController h, T_Qor_Int32* peState);
// 14 for a change the state table does not allow; the same state is 10 and nobody hears it.
T_Qor_Status Qor_MessagingControllerSetState(T_Qor_MessagingController h, T_Qor_Int32 eState);
// *usId 0: a new listener; otherwise that listener is replaced.
T_Qor_Status Qor_MessagingControllerAddListener(T_Qor_MessagingController h,
                                                const T_Qor_MessagingListener* pListener,
                                                T_Qor_UserData user, T_Qor_UInt16* pusId);
T_Qor_Status Qor_MessagingControllerRemoveListener(T_Qor_MessagingController h, T_Qor_UInt16 usId);
T_Qor_Status Qor_MessagingControllerGetServiceState(T_Qor_MessagingController h,
                                                    T_Qor_UInt32 uiService, T_Qor_Int32* peState);
// Messages of kinds 0, 1, 3 and 4 may be made unless Disabled or Offline
// (other kinds 32); they go out now only while Online (other kinds 22).
T_Qor_Status Qor_MessagingControllerIsKindAvailable(T_Qor_MessagingController h, T_Qor_Int32 eKind,
                                                    T_Qor_Bool* pbAvailable);
T_Qor_Status Qor_MessagingControllerIsKindSendable(T_Qor_MessagingController h, T_Qor_Int32 eKind,
                                                   T_Qor_Bool* pbSendNow);
// The MSRP manager while the controller is started (null otherwise).
T_Qor_Status Qor_MessagingControllerGetMsrpManager(T_Qor_MessagingController h,
                                                   T_Qor_MsrpManager** ppManager);
// The identity of a local contact (the first identity when none matches;
// null when there is none).
T_Qor_Status Qor_MessagingControllerFindIdentity(T_Qor_MessagingController h,
                                                 T_Qor_Contact hContact,
                                                 T_Qor_ImIdentity* phIdentity);

// ---- Page mode's seams ---------------------------------------------------------
// What page mode lends the controller: loading its stores when initialised,
// taking received messages and sending queued ones once Online, letting go
// of its messages and requests when disabled. Null (or a null slot):
// nothing happens there.
struct T_Qor_MessagingPageModeHooks {
  T_Qor_Status (*m_fpLoad)(T_Qor_MessagingController h);
  T_Qor_Status (*m_fpOnline)(T_Qor_MessagingController h);
  void (*m_fpDisable)(T_Qor_MessagingController h);
  // A large message arrived whole over a session of its own, from hRemote
  // to hLocal: a received pager message for the listeners.
  T_Qor_Status (*m_fpReceiveLarge)(T_Qor_MessagingController h, T_Qor_Contact hRemote,
                                   T_Qor_Contact hLocal, const T_Qor_MsrpContent* pContent);
};
void Qor_MessagingControllerSetPageModeHooks(const T_Qor_MessagingPageModeHooks* pHooks);
// Hands a received large message to page mode (25 while it lends no hook).
T_Qor_Status Qor_MessagingControllerReceiveLargeMessage(T_Qor_MessagingController h,
                                                        T_Qor_Contact hRemote, T_Qor_Contact hLocal,
                                                        const T_Qor_MsrpContent* pContent);

// The sender of large messages that the IM sessions lend page mode: one is
// sent whole to one party over a session of its own. It returns at once
// (10 once the session is on its way, else why not); the outcome comes
// later to fpDone, once, on the timer worker with the ServiceManager mutex
// held: 10 when the peer took every chunk, else the failure (13 when no
// answer came within the bound). Called without the controller's lock held.
typedef void (*T_Qor_MessagingSendDoneFn)(void* pUser, T_Qor_Status eOutcome);
typedef T_Qor_Status (*T_Qor_MessagingLargeSendFn)(T_Qor_Contact hRemote, T_Qor_Contact hLocal,
                                                   T_Qor_Bool bAnonymous,
                                                   const T_Qor_ImPart* pPart,
                                                   T_Qor_MessagingSendDoneFn fpDone, void* pUser);
void Qor_MessagingControllerSetLargeSender(T_Qor_MessagingLargeSendFn fpSend);  // null: none
T_Qor_MessagingLargeSendFn Qor_MessagingControllerLargeSender();
// The listeners' container, for the parts that report to them.
T_Qor_Status Qor_MessagingControllerGetListeners(T_Qor_MessagingController h,
                                                 T_Qor_EventContainer* phListeners);

// ---- Identities --------------------------------------------------------------
// What the IM sessions lend an identity: ending one of its sessions,
// suspending an active one or resuming a suspended one, and whether a
// session's end connects its MSRP connection (rather than listening for it).
struct T_Qor_ImIdentitySessionHooks {
  void (*m_fpTerminate)(void* hSession, T_Qor_Int32 iCause);
  void (*m_fpSuspend)(void* hSession, T_Qor_Bool bSuspend);
  // Closes now the MSRP sessions of ended sessions still finishing their
  // sends: the MSRP manager is about to stop or go.
  void (*m_fpCloseLingering)();
  T_Qor_Bool (*m_fpConnects)(void* hSession);
};
void Qor_ImIdentitySetSessionHooks(const T_Qor_ImIdentitySessionHooks* pHooks);  // null: none
void Qor_ImIdentityCloseLingeringSessions();
T_Qor_Status Qor_ImIdentityAddSession(T_Qor_ImIdentity pIdentity, void* hSession);
T_Qor_Status Qor_ImIdentityRemoveSession(T_Qor_ImIdentity pIdentity, void* hSession);
T_Qor_Status Qor_ImIdentityDuplicateContact(T_Qor_ImIdentity pIdentity, T_Qor_Contact* phContact);
T_Qor_Status Qor_ImIdentityGetUri(T_Qor_ImIdentity pIdentity, T_Qor_HString* phUri);
// The feature tags the identity's sessions put in their requests.
T_Qor_Status Qor_ImIdentityGetFeatureTags(T_Qor_ImIdentity pIdentity, T_Qor_HString* phTags);
// Associated URIs: the sip: ones, and all others (tel:, sips: ...), each joined by ";".
T_Qor_Status Qor_ImIdentityGetAssociatedUris(T_Qor_ImIdentity pIdentity, T_Qor_HString* phSip,
                                             T_Qor_HString* phOther);

// ---- Helpers ---------------------------------------------------------------------
// A numeric parameter; the default when it cannot be read (10 then).
T_Qor_Status Qor_MessagingUtilReadNumericParam(T_Qor_Contact hContact, T_Qor_UInt32 eParam,
                                               T_Qor_UInt32 uiDefault, T_Qor_UInt32* puiValue);
// A text parameter of the default profile; "" when absent or unreadable.
std::string Qor_MessagingUtilReadTextParam(T_Qor_UInt32 eParam);
// A registry with one listener of its own, for as long as the program runs:
// a deferred call posted to it always runs, once, whoever listens elsewhere.
T_Qor_EventContainer Qor_MessagingUtilCourier();
// Whether a TCP listener could bind the port on the address.
T_Qor_Status Qor_MessagingUtilIsPortFree(T_Qor_HString hLocalAddress, T_Qor_UInt16 usPort,
                                         T_Qor_Bool* pbFree);
// A free local port for an MSRP medium from the MessagingPort range: "low,high"
// (high itself never), or "N" for N to 65534; an even start drawn at random
// within the range, then 100 candidates; 11 when none is free.
T_Qor_Status Qor_MessagingUtilChoosePort(T_Qor_HString hLocalAddress, T_Qor_UInt32* puiPort);
// The range a MessagingPort value names: 29 when unreadable or empty.
T_Qor_Status Qor_MessagingUtilPortRange(T_Qor_HString hValue, T_Qor_UInt32* puiLow,
                                        T_Qor_UInt32* puiHigh);

#endif
