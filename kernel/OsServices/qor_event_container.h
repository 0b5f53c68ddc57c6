// The core's listener registry. A client registers a callback record (any
// block of function pointers, copied byte for byte) and a user pointer and
// gets a 16-bit id, never 0 and never one in use. To report an event the
// owner hands a dispatch function, called once per live listener, in order
// of registration, without the registry's lock held, so listeners may add
// or remove listeners from inside their callbacks. A registry destroyed
// while a notification runs, or a deferred one has begun, is only marked; the
// last of them frees it. Deferred notifications still queued are cancelled
// by the destroy, so none of them waits on a timer that may never run.
#ifndef QOR_EVENT_CONTAINER_H
#define QOR_EVENT_CONTAINER_H

#include "qor_mutex.h"
#include "qor_types.h"

typedef struct T_Qor_EventContainerRecord* T_Qor_EventContainer;

// Called per listener with the event's argument, the registry's copy of the
// listener's callback record and its user pointer; picks and calls a slot.
typedef void (*T_Qor_EventDispatch)(void* pArgument, void* pRecord, T_Qor_UserData user);

T_Qor_Status Qor_EventContainerCreate(T_Qor_EventContainer* phContainer);
T_Qor_Status Qor_EventContainerDestroy(T_Qor_EventContainer* phContainer);  // marks while in use
T_Qor_Status Qor_EventContainerAddListener(T_Qor_EventContainer hContainer, const void* pRecord,
                                           T_Qor_UInt32 recordLength, T_Qor_UserData user,
                                           T_Qor_UInt16* puiId);  // *puiId 0: new id; else replaces
T_Qor_Status Qor_EventContainerRemoveListener(T_Qor_EventContainer hContainer,
                                              T_Qor_UInt16 id);  // 22 unknown id
T_Qor_Status Qor_EventContainerNotify(T_Qor_EventContainer hContainer, T_Qor_EventDispatch dispatch,
                                      void* pArgument);  // every live listener
T_Qor_Status Qor_EventContainerGetCount(T_Qor_EventContainer hContainer,
                                        T_Qor_UInt32* puiCount);  // live listeners
T_Qor_Status Qor_EventContainerGetListenerAt(T_Qor_EventContainer hContainer, T_Qor_UInt32 position,
                                             T_Qor_UInt16* puiId, void** ppRecord,
                                             T_Qor_UserData* pUser);  // 20 beyond the live ones
T_Qor_Status Qor_EventContainerRemoveAllListeners(T_Qor_EventContainer hContainer);

// Used by deferred notification, which holds the registry's mutex while it
// counts listeners and raises the pending count.
T_Qor_Status Qor_EventContainerIsDestroyPending(T_Qor_EventContainer hContainer,
                                                T_Qor_Bool* pbPending);
T_Qor_Status Qor_EventContainerGetMutex(T_Qor_EventContainer hContainer, T_Qor_Mutex* phMutex);
T_Qor_Status Qor_EventContainerGetPendingCount(T_Qor_EventContainer hContainer,
                                               T_Qor_UInt16* puiCount);
T_Qor_Status Qor_EventContainerChangePendingCount(T_Qor_EventContainer hContainer,
                                                  T_Qor_Bool bRaise);  // +1 or -1
// A queued deferred notification, linked into its registry (the link lives
// in the notification's own record). The registry's destroy calls cancel,
// under the registry's lock, for each one still linked: true when it will
// never run and was freed; false when its run has begun and ends it.
struct T_Qor_EventPending {
  T_Qor_EventPending* next;
  T_Qor_EventPending* prev;
  bool (*cancel)(T_Qor_EventPending* pSelf);
};
// Links a queued notification and raises the pending count.
T_Qor_Status Qor_EventContainerAddPending(T_Qor_EventContainer hContainer,
                                          T_Qor_EventPending* pPending);
// Ends one deferred notification: unlinks it (null: none linked), lowers the
// pending count and frees a registry whose destroy was asked for once
// nothing uses it any more.
T_Qor_Status Qor_EventContainerEndDeferred(T_Qor_EventContainer hContainer,
                                           T_Qor_EventPending* pPending);

#endif
