// Deferred messages for applications: how many messages wait at the
// network's deferred-messaging server, as its message summary (RFC 3842)
// tells. The core subscribes to it at each sign-in of an identity whose
// deferred delivery is on ("1"); every change of the counts reaches each
// registered application once, on the core's timer worker (a notification
// that repeats the counts last told is not told again).
#ifndef IMS_MESSAGE_SUMMARY_H
#define IMS_MESSAGE_SUMMARY_H

#include "ims_service_api.h"

// One message class of a summary line ("Voice-Message: 2/8 (0/2)"): the
// class as the event manager numbers it (0 voice, 1 fax, 2 pager, 3
// multimedia, 4 text, 5 none), new and old messages, urgent new and old.
struct T_Ims_MessageSummaryClass {
  T_Qor_Int32 iClass;
  T_Qor_UInt32 uiNew, uiOld, uiUrgentNew, uiUrgentOld;
};
// The classes of one notification, in its line order (none: an empty list);
// valid during the call.
typedef void (*T_Ims_MessageSummaryFn)(void* pUserData, const T_Ims_MessageSummaryClass* pClasses,
                                       T_Qor_UInt32 uiCount);

// Registers for the summaries while the framework runs (its messaging
// controller must exist: 23 otherwise); *pusId gets the registration's id.
// A null fpSummary removes the registration of *pusId (30 unknown). 12 for
// a null pusId. Registrations go with the framework.
T_Qor_Status Ims_MessageSummaryRegister(T_Ims_MessageSummaryFn fpSummary, void* pUserData,
                                        T_Qor_UInt16* pusId);

#endif
