// The MSRP manager: the one entry through which messaging uses MSRP. It
// keeps the live sessions and a state that gates what may be done: new
// sessions, connections and messages only while Running; disconnecting
// and closing also while Suspended.
#ifndef QOR_MSRP_MANAGER_H
#define QOR_MSRP_MANAGER_H

#include "qor_msrp_session.h"

enum e_Qor_MsrpManagerState : T_Qor_Int32 {
  e_Qor_MsrpManagerState_Created = 0,
  e_Qor_MsrpManagerState_Running = 1,
  e_Qor_MsrpManagerState_Suspended = 2,
};

struct T_Qor_MsrpManager;
// 11 when a manager exists already; it is left untouched.
T_Qor_Status Qor_MsrpManagerCreate(T_Qor_SocketComponent hSocketProvider, T_Qor_Bool bWholeFiles,
                                   T_Qor_MsrpManager** ppManager);
// Closes every session first; 22 for a handle that is not the manager.
T_Qor_Status Qor_MsrpManagerDestroy(T_Qor_MsrpManager** ppManager);
T_Qor_Status Qor_MsrpManagerGetState(T_Qor_MsrpManager* pManager, T_Qor_Int32* piState);
T_Qor_Status Qor_MsrpManagerActivate(T_Qor_MsrpManager* pManager);  // 14 while Running
T_Qor_Status Qor_MsrpManagerSuspend(T_Qor_MsrpManager* pManager);   // 10 in Created, 14 when Suspended
T_Qor_Status Qor_MsrpManagerCreateSession(T_Qor_MsrpManager* pManager, T_Qor_MsrpSession** ppSession,
                                          const T_Qor_MsrpSessionCallbacks* pCallbacks,
                                          T_Qor_HString hSessionIdText);
T_Qor_Status Qor_MsrpManagerConnectSession(T_Qor_MsrpManager* pManager, T_Qor_MsrpSession* pSession,
                                           const T_Qor_MsrpMediaDescription* pRemotePath,
                                           const T_Qor_MsrpMediaDescription* pLocalPath, T_Qor_Int32 iSetupRole);
T_Qor_Status Qor_MsrpManagerSendMessage(T_Qor_MsrpManager* pManager, T_Qor_MsrpSession* pSession,
                                        const T_Qor_MsrpContentInfo* pContent, T_Qor_HString* phMessageId);
// Stops the session's connection; the session stays with the manager.
T_Qor_Status Qor_MsrpManagerDisconnectSession(T_Qor_MsrpManager* pManager, T_Qor_MsrpSession* pSession);
// Stops and destroys the session; *ppSession is null afterwards.
T_Qor_Status Qor_MsrpManagerCloseSession(T_Qor_MsrpManager* pManager, T_Qor_MsrpSession** ppSession);
// Interrupts an outgoing message (Qor_MsrpSessionAbortTransfer); also while Suspended.
T_Qor_Status Qor_MsrpManagerAbortMessage(T_Qor_MsrpManager* pManager, T_Qor_MsrpSession* pSession,
                                         T_Qor_HString hMessageId);
// The traffic log "msrp.txt" in hDirectory (null: the program's own
// folder), emptied now; every session created afterwards appends to it.
// Off again with bOn 0.
T_Qor_Status Qor_MsrpManagerSetLogging(T_Qor_MsrpManager* pManager, T_Qor_Bool bOn, T_Qor_HString hDirectory);
T_Qor_Status Qor_MsrpManagerGetSessionCount(T_Qor_MsrpManager* pManager, T_Qor_UInt32* puiCount);

#endif
