// Inside the SIP adapter: the context record and the steps of its life
// that the adapter's own files share.
#ifndef QOR_SIP_ADAPTER_PRIVATE_H
#define QOR_SIP_ADAPTER_PRIVATE_H

#include <array>
#include <vector>

#include "qor_link_monitor.h"
#include "qor_mutex.h"
#include "qor_sip_adapter.h"
#include "qor_status.h"
#include "qor_timer.h"
#include "qor_trace.h"

constexpr T_Qor_UInt16 kQorSipAdapterModule = e_Qor_Module_SipAdapter;
enum e_Qor_SipAdapterFn : T_Qor_UInt16 {
  e_Qor_SipAdapterFn_Lock = 100, e_Qor_SipAdapterFn_Unlock = 101, e_Qor_SipAdapterFn_Registry = 102,
  e_Qor_SipAdapterFn_TimerList = 103, e_Qor_SipAdapterFn_LinkDown = 104, e_Qor_SipAdapterFn_Context = 105,
};
#define QOR_SIPA_FAIL(function, status) QOR_FAIL(kQorSipAdapterModule, (function), (status))

struct T_Qor_SipRegistryEntry {
  void*       pObject;
  T_Qor_Int32 iAlive;
};

struct T_Qor_SipLinkWaitEntry {
  T_Qor_UInt16        usId;
  T_Qor_SipLinkWaitFn fnCallback;
  T_Qor_Int32         iFirstDelayMs;
  T_Qor_Int32         iDeadlineMs;   // counted down at each evaluation
  T_Qor_UserData      pUserData;
};

// Where the list reads whether the link is up: the line's link component,
// or a test's stand-in.
typedef T_Qor_Bool (*T_Qor_SipLinkUpFn)(T_Qor_UserData pUser);
typedef T_Qor_UInt64 (*T_Qor_SipClockFn)();

struct T_Qor_SipLinkWait {
  std::vector<T_Qor_SipLinkWaitEntry> entries;
  T_Qor_Timer         hTimer;
  T_Qor_UInt64        uiArmedAtMs;   // monotonic: a wall-clock step must not fire or stall entries
  T_Qor_Bool          bArmed;
  T_Qor_LinkComponent hLink;
  T_Qor_UInt16        usListenerId;
  T_Qor_Bool          bListenerRegistered;
  T_Qor_SipLinkUpFn   fnLinkUp;
  T_Qor_UserData      pLinkUser;
  T_Qor_SipClockFn    fnClock;
};

struct T_Qor_SipAdapter {
  T_Qor_Mutex hMutex;
  T_Qor_Int32 iLockDepth;
  T_Qor_UInt8 ucLineIndex;
  std::array<std::vector<T_Qor_SipRegistryEntry>, e_Qor_SipRegistry_ListCount> registry;
  T_Qor_SipLinkWait linkWait;
};

// The context's creation and release (start and stop use them).
T_Qor_Status Qor_SipAdapterCreateContext(T_Qor_UInt8 ucLineIndex, T_Qor_HSipAdapter* phSipAdapter);
void         Qor_SipAdapterDestroyContext(T_Qor_HSipAdapter* phSipAdapter);

// The link-wait list's life and its two triggers.
T_Qor_Status Qor_SipTimerListCreate(T_Qor_HSipAdapter hSipAdapter);
void         Qor_SipTimerListDestroy(T_Qor_HSipAdapter hSipAdapter);
void         Qor_SipTimerListOnTimer(T_Qor_UserData pUser, T_Qor_Status status);
void         Qor_SipTimerListOnLinkChange(T_Qor_UserData pUser, T_Qor_UInt32 linkType, T_Qor_UInt32 coverage);
// Replaces the link state and the clock the list reads (tests).
void         Qor_SipTimerListUseSources(T_Qor_HSipAdapter hSipAdapter, T_Qor_SipLinkUpFn fnLinkUp,
                                        T_Qor_UserData pLinkUser, T_Qor_SipClockFn fnClock);

// A fatal failure of a lock the adapter depends on: error record, then exit.
[[noreturn]] void Qor_SipAdapterFatal(T_Qor_UInt16 usFunction, T_Qor_Status status);

#endif
