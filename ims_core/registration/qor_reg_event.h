// The RegProvider's own "reg" event subscription (RFC 3680): what it makes
// of each reginfo document and of the subscription's end. Private to the
// RegProvider; every function runs with the ServiceManager's mutex held.
#ifndef QOR_REG_EVENT_H
#define QOR_REG_EVENT_H

#include "qor_event_manager.h"
#include "qor_reg_provider_private.h"
#include "qor_reginfo.h"

// Subscribes the primary registration to its "reg" event after its first
// 2xx; registration requests wait meanwhile for the first document.
T_Qor_Status Qor_RegProviderSubscribeRegEvent(T_Qor_RegProvider hRegProvider,
                                              T_Qor_Registration* pRegistration);
// Ends the subscription (un-SUBSCRIBE without a caller) and forgets it.
void Qor_RegProviderEndRegEvent(T_Qor_RegProvider hRegProvider, T_Qor_Registration* pRegistration);
// One NOTIFY's reginfo document for the primary registration: read,
// evaluated, the new implicit identities taken and the waiting requests
// run. *piResult (10 on entry) ends 10, 11, 35, 55 or 56; a document that
// cannot be read or is not taken leaves everything as it was.
T_Qor_Status Qor_RegProviderTakeRegInfo(T_Qor_RegProvider hRegProvider,
                                        T_Qor_Registration* pRegistration, const void* pBytes,
                                        T_Qor_UInt32 uiLength, T_Qor_Int32* piResult);
// The subscription has failed for good: every IMS registration is
// deregistered and the queued requests fail with 35.
T_Qor_Status Qor_RegProviderOnRegEventLost(T_Qor_RegProvider hRegProvider);

// What the network's word on the own contact of one entry asks for.
enum e_Qor_RegInfoCase : T_Qor_Int32 {
  e_Qor_RegInfoCase_Keep,          // nothing; the entry stays marked as read
  e_Qor_RegInfoCase_Done,          // nothing; the entry is marked done
  e_Qor_RegInfoCase_Deregistered,  // deregistered by the network (35)
  e_Qor_RegInfoCase_RegisterNow,   // "deactivated": register again at once
  e_Qor_RegInfoCase_RegisterLater, // "probation" of at most 30 s: register again after it
  e_Qor_RegInfoCase_Shortened,     // the registration's expiry was shortened
};
// The case of an entry's state, its own contact's state and event, and the
// contact's retry-after.
T_Qor_Int32 Qor_RegProviderClassifyRegInfo(T_Qor_Int32 eEntryState, T_Qor_Int32 eContactState,
                                           T_Qor_Int32 eEvent, T_Qor_UInt32 uiRetryAfter);

// Evaluates the primary registration's reginfo after a document was read:
// pPrevious is the state before it (taken over: freed or put back);
// *piNotifyResult ends 10, 35, 55 (document not taken) or 56.
T_Qor_Status Qor_RegProviderEvaluateRegInfo(T_Qor_RegProvider hRegProvider,
                                            T_Qor_Registration* pRegistration,
                                            T_Qor_RegEventInfo** ppPrevious,
                                            T_Qor_UInt8 bVersionGap, T_Qor_Int32* piNotifyResult,
                                            const T_Qor_HString* phImplicit,
                                            T_Qor_UInt32 uiImplicitCount,
                                            T_Qor_UInt8* pbPrimaryHandled);
// bLast 1 when the registration is the last live one of the primary's line.
T_Qor_Status Qor_RegProviderIsLastOfLine(T_Qor_RegProvider hRegProvider,
                                         T_Qor_Registration* pRegistration, T_Qor_Bool* pbLast);
// Registers the registration afresh after uiDelayMs (state 1 meanwhile).
T_Qor_Status Qor_RegProviderScheduleRestart(T_Qor_RegProvider hRegProvider,
                                            T_Qor_Registration* pRegistration,
                                            T_Qor_UInt32 uiDelayMs);
// Refreshes the reg subscription of the primary registration (after a
// missed version).
void Qor_RegProviderResubscribeRegEvent(T_Qor_RegProvider hRegProvider,
                                        T_Qor_Registration* pRegistration);
// The delayed steps of the reg event (re-subscription, restart).
void Qor_RegProviderOnRegEventTimer(T_Qor_RegOperation* pOperation);
void Qor_RegProviderFreeEventState(T_Qor_RegEventState** ppEventState);

// The identities the reginfo reports as registered with the primary one
// (an active entry with an active "created" contact); 30 when none.
T_Qor_Status Qor_RegProviderGetImplicitPUIDs(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                             T_Qor_HString** pphList, T_Qor_UInt32* puiCount);
// Records new ones with the primary and tells the service subscribers.
T_Qor_Status Qor_RegProviderAddImplicitPUIDs(T_Qor_RegProvider hRegProvider,
                                             T_Qor_Registration* pRegistration,
                                             const T_Qor_HString* phList, T_Qor_UInt32 uiCount);

#endif
