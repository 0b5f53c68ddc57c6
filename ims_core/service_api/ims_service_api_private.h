// Inside the service API: the framework's process-wide state, its deferred
// jobs, the registry of live handles at the border, and the sorting of
// incoming offers, with the pieces the tests reach.
#ifndef IMS_SERVICE_API_PRIVATE_H
#define IMS_SERVICE_API_PRIVATE_H

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ims_service_api.h"
#include "qor_contact.h"
#include "qor_event_container.h"
#include "qor_im_chat.h"
#include "qor_im_controller.h"
#include "qor_mutex.h"
#include "qor_msmanager.h"
#include "qor_service_manager.h"
#include "qor_timer.h"
#include "qor_trace.h"
#include "qor_voip_call.h"

namespace ims_api {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_ServiceApi;

enum : T_Qor_UInt16 {
  fnCreate = 1,
  fnDestroy = 2,
  fnOnline = 3,
  fnOffline = 4,
  fnLineReport = 5,
  fnServiceReport = 6,
  fnJob = 7,
  fnRegister = 20,
  fnIncoming = 21,
  fnIncomingCancel = 22,
  fnAccept = 23,
  fnReject = 24,
  fnHandles = 30,
  fnCreateSession = 40,
  fnEndSession = 41,
  fnVoiceInit = 50,
  fnInitiateCall = 51,
  fnEndCall = 52,
  fnAcceptCall = 53,
  fnRejectCall = 54,
  fnRegisterCalls = 55,
  fnSetCallCallbacks = 56,
  fnCallOperation = 57,
  fnIncomingCall = 58,
  fnCallEvent = 59,
  fnTransferRequest = 60,
  fnPageSend = 90,
  fnPageRegister = 91,
  fnPageReceive = 92,
  fnSummary = 120,
  fnCapabilities = 121,
};

// Reports a failure under the service API's module with its "CATCH" record.
T_Qor_Status Fail(T_Qor_UInt16 function, T_Qor_Status status);

// ---- The framework (ims_framework.cpp) ----
// The application registry while a framework runs, else null. Only under
// the state lock; ReportToApplications posts under it.
T_Qor_Status ReportToApplications(T_Qor_EventDispatch forward, const void* pWords,
                                  T_Qor_UInt32 uiLength);
// Puts an application's real table into its registry entry (its create
// completion has been delivered); 22 when it left meanwhile.
// fnEntered(pArg) runs once it is in, under the lock under which a destroy
// removes applications.
T_Qor_Status EnterApplicationCallbacks(T_Qor_UInt16 usAppId, const T_Ims_FrameworkCallbacks& table,
                                       void (*fnEntered)(const void*), const void* pArg);
// The running ServiceManager; 23 when none.
T_Qor_Status CurrentManager(T_Qor_ServiceManager* phManager);

// ---- Jobs (ims_framework_jobs.cpp) ----
enum e_JobType : T_Qor_UInt32 {
  e_Job_CreateDone = 0,
  e_Job_LineState = 1,
  e_Job_ServiceState = 2,
};
// One deferred result or report for one application.
struct T_Ims_DeferredCallback {
  e_JobType eType;
  T_Ims_CreateDone fpCreateDone;
  decltype(T_Ims_FrameworkCallbacks::fpLineStateChanged) fpLineState;
  decltype(T_Ims_FrameworkCallbacks::fpServiceStateChanged) fpServiceState;
  void* pUserData;
  uintptr_t uiArg1;
  uintptr_t uiArg2;
  uintptr_t uiArg3;
  T_Ims_FrameworkCallbacks tCallbacks;  // create completion: the table to enter
};
// Runs fnRun(pData) on the timer worker after that delay (below 10 ms:
// 10 ms); fnRun frees pData. Dropped calls get fnDrop(pData) instead.
T_Qor_Status QueueCall(void (*fnRun)(void*), void (*fnDrop)(void*), void* pData,
                       T_Qor_UInt32 uiDelayMs);
// Drops every call still waiting: the framework and its timers are going.
void DropPendingCalls();
// Queues a copy of the job as a call.
T_Qor_Status QueueJob(const T_Ims_DeferredCallback& job, T_Qor_UInt32 uiDelayMs);
// Runs a failure completion on a thread of its own: the core's timers may
// be going with a teardown.
T_Qor_Status CompleteCreateFailure(T_Ims_CreateDone fpCreateDone, void* pUserData,
                                   T_Qor_Status status);
// The ServiceManager's listener record of the service API.
const T_Qor_ServiceManagerListener& FrameworkListener();
// The online-service mask of the last reports; cleared with the framework.
void ResetOnlineServices();

// ---- Live handles (ims_handles.cpp) ----
// The id of a live handle: the same id while the handle stays registered,
// never 0, and never again once removed.
T_Qor_Status HandleAdd(void* pHandle, T_Qor_UInt32* puiId);
// A fresh id for a session just made, never one already handed out: a
// freed session at the same address may still hold its id until its end
// arrives, and that end must not take the new session's id with it. From
// then on HandleAdd of the address answers the new id.
T_Qor_Status HandleAddNew(void* pHandle, T_Qor_UInt32* puiId);
// 12 for 0, a stale id, and one whose address a newer object took (the
// address leads to that object now).
T_Qor_Status HandleFind(T_Qor_UInt32 uiId, void** ppHandle);
// Whether the id is live, not superseded, and names that handle.
bool HandleLeadsTo(T_Qor_UInt32 uiId, const void* pHandle);
// A session record an application's call may act on: null when there is
// none, or when its IM session was freed and a newer one took its address
// (the record waits there for its own end). The caller holds a
// SessionLockHold while it looks up and acts, so the session cannot be
// freed and replaced in between.
template <typename SessionRef>
SessionRef CurrentSession(SessionRef session) {
  if (session == nullptr || !HandleLeadsTo(session->hService, session->hMachine)) return nullptr;
  return session;
}
void HandleRemove(T_Qor_UInt32 uiId);
void HandleRemoveAll();

// ---- Incoming offers (ims_incoming_services.cpp) ----
// One incoming offer on its way through the registrations.
struct IncomingOffer {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Contact hRemoteContact = nullptr;
  T_Qor_Contact hLocalContact = nullptr;
  std::vector<T_Qor_MSIncomingService> media;  // as the manager offered them
  std::vector<T_Ims_IncomingServiceEntry> entries;
  T_Qor_UInt32 uiFlags = 0;
  std::string serviceText;  // empty: none
  bool bServiceText = false;
  std::string offerText;
  bool bOfferText = false;
  std::string localText, remoteText;
  // A group chat entry's participants: their texts and the pointers its
  // list hands out (a deque, so that earlier entries' lists stay put).
  std::deque<std::vector<std::string>> participantTexts;
  std::deque<std::vector<char*>> participantPointers;
  T_Qor_UInt32 uiHandled = 0, uiDeclined = 0;
  bool bTaken = false;
  bool bCancel = false;
  struct Fallback {
    T_Ims_IncomingServiceFn fpNotify = nullptr;
    void* pUserData = nullptr;
  } fallback;
};
// Sorts the offered media into flags and makes the party texts; 603 is due
// when this fails.
T_Qor_Status MakeOffer(T_Qor_ServiceManager hManager, T_Qor_Contact hRemote, T_Qor_Contact hLocal,
                       const T_Qor_MSIncomingService* pMedia, T_Qor_UInt32 uiCount, bool bCancel,
                       IncomingOffer* pOffer);
// Offers it to every live registration in order, then to the fallback; the
// SIP status the offer must be refused with, or 0 when taken.
T_Qor_UInt16 OfferToRegistrations(IncomingOffer* pOffer);
// Tells every live registration whose mask holds the offer's flags that it
// was withdrawn; whether any of them answered 10 or less.
bool WithdrawFromRegistrations(IncomingOffer* pOffer);
// Releases the offer's contact copies and the ids of media nobody took.
void ReleaseOffer(IncomingOffer* pOffer);
// Whether a registration of that mask and name (empty: none) wants the
// offer; an unnamed one meeting a service text becomes the fallback.
enum e_Want { e_Want_No, e_Want_Yes, e_Want_Fallback };
e_Want RegistrationWants(T_Qor_UInt32 uiMask, const char* pszName, T_Qor_UInt32 uiFlags,
                         const char* pszServiceText);
// A message id to an application's buffer: whole when it fits with its
// NUL, else an empty text and 27; a null buffer asks for nothing.
T_Qor_Status CopyId(T_Qor_HString hId, char* pszMessageId, T_Qor_UInt32 uiSize);
// The URI a contact was made with, as UTF-8 text.
T_Qor_Status ContactUriText(T_Qor_Contact hContact, std::string* pUri);
// The name-addr text of a contact: "display"<uri>, or the URI alone.
T_Qor_Status ContactText(T_Qor_ServiceManager hManager, T_Qor_Contact hContact, std::string* pText);
// Installs the incoming-service callbacks on the running multimedia-session
// manager, when one runs.
void InstallIncomingCallbacks();

// ---- Multimedia sessions (ims_ms_wrappers.cpp) ----
// The running multimedia-session manager; 23 when none.
T_Qor_Status RunningMSManager(T_Qor_MSManager* phMSManager);
// The first registered identity, in its default form; 11 when none is registered.
T_Qor_Status DefaultIdentity(T_Qor_ServiceManager hManager, T_Qor_HString* phIdentity);

// ---- Parties and switches (ims_parties.cpp) ----
// A parameter of the "default" profile as text; empty when it has no value.
T_Qor_Status ReadParam(T_Qor_ServiceManager hManager, T_Qor_UInt32 eParam, std::string* pValue);
// Whether a switch value turns its service on: "YES" exactly, before any ";".
bool SwitchOn(const std::string& value);
// *pbOn 1 when the IM service switch and the service's own are both on.
T_Qor_Status BothSwitchesOn(T_Qor_UInt32 eServiceParam, T_Qor_UInt8* pbOn);
// A name-addr or URI text taken apart (qor_name_addr.h): the URI inside
// the angle brackets (the whole text without them), the display name
// unquoted; both empty when the text is no address.
struct NameAddrParts {
  std::string uri;
  std::string display;
};
NameAddrParts SplitNameAddr(const std::string& text);
// What a party accepts, as its answer to our OPTIONS or its 415 to our
// CPIM envelope last said (an Accept value; empty: nothing it named), by
// its bare URI (SplitNameAddr's). A party never heard of takes CPIM, as
// does one whose Accept names message/cpim, message/* or */* without q=0.
bool AcceptTakesCpim(const std::string& accept);
void KeepPeerAccept(const std::string& peer, const std::string& accept);
bool PeerTakesCpim(const std::string& peer);
void ForgetPeerAccepts();
// A contact for a display part (empty: none) and a URI (empty: 34).
T_Qor_Status ContactOf(T_Qor_ServiceManager hManager, const std::string& display,
                       const std::string& uri, T_Qor_Contact* phContact);
T_Qor_Status ContactOfText(T_Qor_ServiceManager hManager, const std::string& text,
                           T_Qor_Contact* phContact);
// The sender's contact: pszFrom's, or the first registered identity's when
// it is null or empty.
T_Qor_Status LocalParty(T_Qor_ServiceManager hManager, const char* pszFrom, T_Qor_Contact* phLocal);
// The two parties of a session we start, released with it.
struct Parties {
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_Contact hLocal = nullptr, hRemote = nullptr;
  Parties() = default;
  Parties(const Parties&) = delete;
  Parties& operator=(const Parties&) = delete;
  ~Parties();
};
// The core's session lock, held from the start of a session we make until
// the service has recorded it and listens to it. The SIP thread handles a
// peer's answer under that lock, so a refusal that comes at once cannot end
// the session before anyone listens: the start would answer 12 for a
// session whose INVITE went, and its end would reach nobody. An
// application's call on a session holds it too, from the lookup of its
// record until the call is done: the core frees and makes sessions under
// it, so the address looked up cannot pass to a new session meanwhile.
class SessionLockHold {
 public:
  SessionLockHold();
  ~SessionLockHold();
  SessionLockHold(const SessionLockHold&) = delete;
  SessionLockHold& operator=(const SessionLockHold&) = delete;
  T_Qor_Status Status() const { return m_status; }

 private:
  T_Qor_Status m_status;
};
// A new IM session from the local party to the remote one, as described;
// bReuse lets it share an open session between the same parties.
T_Qor_Status StartImSession(T_Qor_MSManager hMS, const Parties& parties, bool bReuse,
                            const T_Qor_ImSessionDescriptor& descriptor, T_Qor_ImSession* phMachine);

// Accepts an offered IM session once listen(&id) has put the service's
// listener on it (its id kept in *pusListenerId); the listener goes again
// when the accept fails.
T_Qor_Status AcceptListened(T_Qor_ImSession hMachine, T_Qor_UInt8 bNewSession,
                            const std::function<T_Qor_Status(T_Qor_UInt16*)>& listen,
                            std::atomic<T_Qor_UInt16>* pusListenerId);
// A core text as UTF-8; empty for none.
std::string TextOf(T_Qor_HString hText);
// An IM session listener's user data: the session's id.
inline T_Qor_UInt32 ServiceIdOf(T_Qor_UserData pUser) {
  return static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(pUser));
}
inline T_Qor_UserData UserOf(T_Qor_UInt32 hService) {
  return reinterpret_cast<T_Qor_UserData>(static_cast<uintptr_t>(hService));
}

// ---- Voice calls (ims_voip_call.cpp) ----
// The voice service's record goes with the framework (its line listener
// went with the ServiceManager); the next use sets it up anew.
void ForgetVoiceService();

// ---- Chat, page mode and transfers (ims_chat.cpp, ims_page_mode.cpp, ims_transfer.cpp) ----
// Their records go with the framework: its sessions and listeners went.
void ForgetChatSessions();
void ForgetPageModeRegistrations();
// The transfer services' registrations end with the messaging controller,
// and their sessions with it (ims_transfer.cpp); so do the summary's
// registrations (ims_message_summary.cpp).
void DropTransferRegistrations();
void ForgetSummaryRegistrations();

// Runs fn(controller) with the framework's messaging controller under the
// core's lock; 23 without one.
template <typename Fn>
T_Qor_Status WithMessagingController(Fn fn) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Mutex hMutex = nullptr;
  T_Qor_MessagingController hController = nullptr;
  T_Qor_Status status = CurrentManager(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetMutex(hManager, &hMutex);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hMutex);
  status = Qor_MessagingControllerGet(&hController);
  if (Qor_IsSuccess(status) && hController == nullptr) status = e_Qor_Status_NotInitialized;
  return Qor_IsSuccess(status) ? fn(hController) : status;
}

// ---- Capability exchange (ims_capabilities.cpp) ----
// OPTIONS to us are answered with our tags while the line is online.
void CapabilitiesFollowLine(T_Qor_ServiceManager hManager, T_Qor_Int32 eLineState);
// The remembered answers go with the framework.
void ForgetCapabilities();

// ---- Listeners of calls (ims_voip_listeners.cpp) ----
// A placed call's listener, made before its session: the voice service's
// parameters for the call, with the listener's adapters in them; the key
// names the listener until the call is made or forgotten.
T_Qor_Status ListenToPlacedCall(const T_Ims_VoIPCallParams& params, T_Qor_VoipCallParams* pVoice,
                                uintptr_t* puiKey);
// The call the key's listener serves is made: its id.
T_Qor_Status PlacedCallMade(uintptr_t uiKey, T_Qor_MSSessionStateMachine hCall, T_Qor_UInt32* puiId);
// The application has the placed call's id: the reports that waited for
// it, and those after them, go to it from now on.
void PlacedCallTold(T_Qor_UInt32 uiId);
// No call came of it.
void ForgetListener(uintptr_t uiKey);
// The application's callbacks on an offered call (or a placed one's, replaced).
struct CallCallbacks {
  T_Ims_CallEventFn fpCallEvent;
  T_Ims_MediaOpResultFn fpMediaOpResult;
  T_Ims_TransferRequestFn fpTransferRequest;
  void* pUserData;
};
T_Qor_Status ListenToCall(T_Qor_UInt32 uiId, T_Qor_MSSessionStateMachine hCall,
                          const CallCallbacks& callbacks);
// Every listener and every undelivered event go (the framework is going).
void ForgetAllListeners();

}  // namespace ims_api

#endif
