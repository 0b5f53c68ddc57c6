// Deferred notifications: a component tells the listeners of a registry
// about an event later (10 ms on), on the timer worker thread, not on its
// own thread and not under its own locks; the event's bytes are copied at
// posting. Core-thread invoke: a call posted to the thread of the core
// component that serves such calls.
#ifndef QOR_DEFERRED_H
#define QOR_DEFERRED_H

#include "qor_event_container.h"
#include "qor_thread.h"
#include "qor_types.h"

// Notifies every listener of the registry with a private copy of the data
// (null when length is 0); answers 10 without posting when none listens.
T_Qor_Status Qor_DeferredCallPost(T_Qor_EventContainer hContainer, T_Qor_EventDispatch dispatch,
                                  const void* pData, T_Qor_UInt32 length);
// Called with the event's copy once every listener has had it (or the
// registry went meanwhile, or none listened): the poster learns that the
// event was told, always later and on the timer worker.
typedef void (*T_Qor_DeferredEnd)(void* pArgument);
// As Qor_DeferredCallPost, and then end: posted even when none listens.
// A post that fails never calls end.
T_Qor_Status Qor_DeferredCallPostThen(T_Qor_EventContainer hContainer,
                                      T_Qor_EventDispatch dispatch, const void* pData,
                                      T_Qor_UInt32 length, T_Qor_DeferredEnd end);

typedef void (*T_Qor_CoreInvokeFunction)(T_Qor_UserData user, uintptr_t data);

// Calls function(user, data) on the core thread; 12 while no core thread exists.
T_Qor_Status Qor_CoreThreadInvoke(T_Qor_CoreInvokeFunction function, T_Qor_UserData user,
                                  uintptr_t data);
// Where Qor_CoreThreadInvoke finds the core thread: read through this
// address at each call (the component container gives its field); null: 23.
void Qor_CoreThreadUseSlot(const T_Qor_Thread* phThread);

#endif
