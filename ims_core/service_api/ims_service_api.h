// The RCS service API: an application's one entrance to the IMS core. It
// creates and destroys the framework (the ServiceManager with everything the
// assembly puts together), brings the line online and offline, tells every
// registered application about the line and its services, and sorts each
// incoming session to the service that registered for it.
//
// No function waits for the core: each returns at once and its outcome
// comes back through a callback on a core thread (the timer worker, or the
// teardown thread for the end of a destroy). A callback must not block.
// Service handles reach applications as 32-bit ids of live handles; an id
// whose handle is gone answers 12. Statuses are the core's (10 success);
// failures are reported under module 150.
//
// Where the core keeps its files is set before Ims_Create with the kernel's
// Qor_FileSetFolders (qor_file.h).
#ifndef IMS_SERVICE_API_H
#define IMS_SERVICE_API_H

#include <cstdint>

#include "qor_types.h"

// Line reports that are no core failure.
enum e_Ims_Status : T_Qor_Status {
  e_Ims_Status_AlreadyOnline = 109,
  e_Ims_Status_AlreadyOffline = 111,
};

// ---- The framework ---------------------------------------------------------------------
// An application's table, copied by Ims_Create. Line states as seen outside:
// 1 Disabled, 2 Offline, 3 Registering, 4 Online, 5 Deregistering,
// 6 Suspended, 12 to 16 the emergency states.
struct T_Ims_FrameworkCallbacks {
  void (*fpLineStateChanged)(void* pUserData, T_Qor_Int32 eState, T_Qor_Int32 iReason,
                             T_Qor_Int32 iStatus);
  // Bits of the services: 0x2 messaging, 0x4 XDM (8), 0x20 voice (4), 0x80
  // service 5, 0x100 service 9, 0x400 service 11, 0x1000 service 7, 0x2000
  // service 12; the online mask holds the bits whose service is online.
  void (*fpServiceStateChanged)(void* pUserData, T_Qor_UInt32 uiServiceMask,
                                T_Qor_UInt32 uiOnlineMask, T_Qor_Int32 iReason);
  void* pReserved;  // null; never called
};
typedef void (*T_Ims_CreateDone)(void* pUserData, T_Qor_UInt16 usAppId, T_Qor_Status eStatus);
typedef void (*T_Ims_Done)(void* pUserData, T_Qor_Status eStatus);

// Registers the application, creating the framework first when none runs.
// 10: fpCreateDone(pUserData, application id, 10) follows on the timer
// worker no earlier than 10 ms later, then a line report (state,
// application id, 0) 100 ms after that, and while Online a service report
// (mask, mask, 0) 200 ms after that. 12 for a null table or completion
// (nothing happens). When the framework cannot be made (11 while an
// earlier one is still being torn down), that status is returned and
// fpCreateDone(pUserData, 0, status) follows; nothing is registered.
T_Qor_Status Ims_Create(void* pUserData, const T_Ims_FrameworkCallbacks* pCallbacks,
                        T_Ims_CreateDone fpCreateDone);
// Starts signing in when the line is Offline; fpDone when the procedure
// ends. 109 while Online, 14 in any other state, 23 without a framework.
T_Qor_Status Ims_SwitchToOnline(T_Ims_Done fpDone, void* pUserData);
// Starts signing out; fpDone when Offline. 111 while Offline, 23 without a framework.
T_Qor_Status Ims_SwitchToOffline(T_Ims_Done fpDone, void* pUserData);
// Removes the application (0: every one); 22 for an id not registered, 12
// without a framework. When none remains the framework goes:
// fpDestroyDone(pUserData, 10) then runs once on the teardown thread, and
// the core's log closes after it. A create before that completion fails.
T_Qor_Status Ims_Destroy(T_Qor_UInt16 usAppId, T_Ims_Done fpDestroyDone, void* pUserData);

// ---- Incoming services -----------------------------------------------------------------
// The service flag of each offered medium; a registration's mask is an OR.
enum e_Ims_ServiceFlag : T_Qor_UInt32 {
  e_Ims_ServiceFlag_Chat = 1,
  e_Ims_ServiceFlag_Voice = 2,
  e_Ims_ServiceFlag_Media4 = 4,
  e_Ims_ServiceFlag_Media8 = 8,
  e_Ims_ServiceFlag_FileTransfer = 32,
  e_Ims_ServiceFlag_ImageShare = 64,
  e_Ims_ServiceFlag_GroupChat = 128,
};

// An array of NUL-terminated 8-bit URI texts.
struct T_Ims_UriList {
  char** ppszUris;
  T_Qor_UInt16 usCount;
};

// One offered medium, in the session's order.
struct T_Ims_IncomingServiceEntry {
  T_Qor_UInt32 uiServiceFlag;   // e_Ims_ServiceFlag, 0 for a medium no flag names
  T_Qor_UInt32 hService;        // the medium's service handle, as an id
  T_Qor_UInt8 aucFlags[2];      // 0 as offered; handed back with an accept or reject
  const char* pszFilePath;      // file transfer: where the offered file goes
  const char* pszOfferText;     // the first entry only: the offer's text
  T_Ims_UriList tParticipants;  // group chat: its participants
};

// Offer: (user data, local party, remote party, entries, count, service
// text or null, 0); an answer of 10 or less takes the offer. Withdrawal:
// the same with null service text; the answer is only counted. Party texts
// are name-addr texts ("display"<uri>, or the URI alone). Every text and
// the entries are valid only during the call.
typedef T_Qor_Status (*T_Ims_IncomingServiceFn)(void* pUserData, const char* pszLocal,
                                                const char* pszRemote,
                                                T_Ims_IncomingServiceEntry* pEntries,
                                                T_Qor_UInt32 uiCount, const char* pszServiceText,
                                                uintptr_t uiReserved);

// Registers for the offers whose flags all lie in uiServiceMask, and when a
// service name is given (at most 127 bytes) for those whose service text
// holds it; an unnamed registration takes an offer with a service text only
// when every other declined. *pusId 0 adds a registration and writes its
// id; another id replaces it (22 unknown); fpNotify null removes it (an id
// never handed out changes nothing). 12 for a removal before any
// registration, 29 for a longer name.
T_Qor_Status Ims_MSRegisterIncomingService(T_Ims_IncomingServiceFn fpNotify,
                                           T_Ims_IncomingServiceFn fpCancel, void* pUserData,
                                           T_Qor_UInt32 uiServiceMask, const char* pszServiceName,
                                           T_Qor_UInt16* pusId);
// Accepts offered media; fpDone(pUserData, 10 or 11) when given. 12 for a
// stale handle, 23 without a multimedia-session manager.
T_Qor_Status Ims_MSAcceptSession(const T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount,
                                 void* pUserData, T_Ims_Done fpDone);
// Refuses offered media with a SIP status 401 to 699 (22 otherwise) and a reason.
T_Qor_Status Ims_MSRejectSession(const T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount,
                                 T_Qor_UInt16 usSipCode, const char* pszReason);

#endif
