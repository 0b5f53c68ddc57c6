// SIP event subscriptions as the event manager sees them: one SUBSCRIBE/NOTIFY
// relation (or a REFER inside a call's dialog) over a subscription of the
// kit. The owner sets it up, sends SUBSCRIBE, refreshes and unsubscribes;
// NOTIFYs reach it through the listener and are answered through it. The
// subscription refreshes itself before it expires. Subscriptions live in the
// adapter's registry (list 1) from creation to release; every operation
// takes the ServiceManager mutex. Operations answer status words.
#ifndef QOR_SIP_SUBSCRIPTION_H
#define QOR_SIP_SUBSCRIPTION_H

#include "qor_sip_adapter.h"
#include "qor_sip_call.h"
#include "qor_sip_message.h"
#include "qor_types.h"

typedef struct T_Qor_SipSubscription* T_Qor_HSipSubscription;

enum e_Qor_SipSubscriptionState : T_Qor_Int32 {
  e_Qor_SipSubscriptionState_Idle = 0,
  e_Qor_SipSubscriptionState_Pending = 1,
  e_Qor_SipSubscriptionState_Active = 2,
  e_Qor_SipSubscriptionState_Ending = 3,
  e_Qor_SipSubscriptionState_Ended = 4,
};

// Seven slots; a null one is skipped. pRequestRef names the received NOTIFY
// for its answer; messages are valid during the call only.
struct T_Qor_SipSubscriptionListener {
  void (*m_fpStateChanged)(T_Qor_UserData, T_Qor_Int32 iState);
  void (*m_fpNotifyReceived)(T_Qor_UserData, void* pRequestRef, T_Qor_HSipMessage hNotify);
  void (*m_fpUnused)(T_Qor_UserData);
  void (*m_fpRefreshReceived)(T_Qor_UserData, T_Qor_HSipSubscription, T_Qor_HSipMessage);
  void (*m_fpNotifyResponseReceived)(T_Qor_UserData, T_Qor_HSipSubscription, T_Qor_HSipMessage);
  void (*m_fpStateChangedWithReason)(T_Qor_UserData, T_Qor_HSipSubscription, T_Qor_Int32 iReason,
                                     T_Qor_Int32 iState);
  void (*m_fpUnsubscribeReceived)(T_Qor_UserData, T_Qor_HSipSubscription, T_Qor_HSipMessage);
};

// The outcome of the request in progress: 10 done, 11 failed; hMessage (may
// be null) is the response kept, destroyed after the call.
typedef void (*T_Qor_SipSubscriptionDoneFn)(T_Qor_UserData, T_Qor_Status status,
                                            T_Qor_HSipMessage hMessage);

// ---- Life ---------------------------------------------------------------------------------
T_Qor_Status Qor_SipSubscriptionCreate(T_Qor_HSipSubscription* phSub,
                                       T_Qor_HSipAdapter hSipAdapter);
// The same inside a call's dialog (a REFER of the call); a null call is Create.
T_Qor_Status Qor_SipSubscriptionCreateInDialog(T_Qor_HSipSubscription* phSub,
                                               T_Qor_HSipAdapter hSipAdapter,
                                               T_Qor_HSipCall hCall);
// Ends the subscription locally at once and releases it; clears the handle.
T_Qor_Status Qor_SipSubscriptionTerminate(T_Qor_HSipSubscription* phSub);

// ---- Setting up ---------------------------------------------------------------------------
// hEvent may carry parameters after ";"; "refer" (any case) makes a REFER,
// which only goes inside a call's dialog (hTo its Refer-To target). A
// SUBSCRIBE's hFrom is also its local identity unless set apart.
T_Qor_Status Qor_SipSubscriptionSetup(T_Qor_HSipSubscription hSub, T_Qor_HString hFrom,
                                      T_Qor_HString hTo, T_Qor_Int32 iExpires,
                                      T_Qor_HString hEvent);
// The identity whose registration serves the subscription: its credentials
// and Contact, and the From when a "Privacy: none" header is added. An
// anonymous subscription passes the anonymous URI as hFrom to Setup and
// adds "Privacy: id".
T_Qor_Status Qor_SipSubscriptionSetLocalIdentity(T_Qor_HSipSubscription hSub,
                                                 T_Qor_HString hIdentity);
// Headers added to every request of the subscription ("Refer-Sub: false"
// on a REFER asks for no implicit subscription); Clear empties the list.
T_Qor_Status Qor_SipSubscriptionAddHeader(T_Qor_HSipSubscription hSub, T_Qor_HString hName,
                                          T_Qor_HString hValue);
T_Qor_Status Qor_SipSubscriptionClearHeaders(T_Qor_HSipSubscription hSub);
T_Qor_Status Qor_SipSubscriptionSetLineId(T_Qor_HSipSubscription hSub, T_Qor_UInt8 ucLine);
T_Qor_Status Qor_SipSubscriptionGetLineId(T_Qor_HSipSubscription hSub, T_Qor_UInt8* pucLine);
// Body of the SUBSCRIBE and its refreshes; both null clear it.
T_Qor_Status Qor_SipSubscriptionSetBody(T_Qor_HSipSubscription hSub, T_Qor_HString hText,
                                        T_Qor_HString hContentType);
T_Qor_Status Qor_SipSubscriptionSetRequestedExpires(T_Qor_HSipSubscription hSub,
                                                    T_Qor_Int32 iSeconds);
T_Qor_Status Qor_SipSubscriptionGetRequestedExpires(T_Qor_HSipSubscription hSub,
                                                    T_Qor_Int32* piSeconds);
T_Qor_Status Qor_SipSubscriptionGetState(T_Qor_HSipSubscription hSub, T_Qor_Int32* piState);
T_Qor_Status Qor_SipSubscriptionGetLastStatus(T_Qor_HSipSubscription hSub, T_Qor_UInt16* pusCode);
// The reason phrase of the response kept and not yet handed over (a 2xx
// comes to the owner only with the first NOTIFY); 30 when none is kept.
T_Qor_Status Qor_SipSubscriptionGetKeptReason(T_Qor_HSipSubscription hSub,
                                              T_Qor_HString* phReason);
// The call whose INVITE dialog carries the subscription (a REFER from the
// network inside a call, or one made with CreateInDialog); null outside one.
T_Qor_Status Qor_SipSubscriptionGetCall(T_Qor_HSipSubscription hSub, T_Qor_HSipCall* phCall);

// ---- Subscriber ---------------------------------------------------------------------------
// pListener (may be null) is copied, with pDoneContext as its user data.
T_Qor_Status Qor_SipSubscriptionSendSubscribe(T_Qor_HSipSubscription hSub,
                                              T_Qor_SipSubscriptionDoneFn fnDone,
                                              T_Qor_UserData pDoneContext,
                                              const T_Qor_SipSubscriptionListener* pListener);
T_Qor_Status Qor_SipSubscriptionSendRefresh(T_Qor_HSipSubscription hSub,
                                            T_Qor_SipSubscriptionDoneFn fnDone,
                                            T_Qor_UserData pDoneContext);
// The owner refreshes by itself: the refresh timer stops now and is not
// started again for this subscription.
T_Qor_Status Qor_SipSubscriptionStopRefreshTimer(T_Qor_HSipSubscription hSub);
T_Qor_Status Qor_SipSubscriptionSendUnsubscribe(T_Qor_HSipSubscription hSub,
                                                T_Qor_SipSubscriptionDoneFn fnDone,
                                                T_Qor_UserData pDoneContext);
// Answers the NOTIFY named by pRequestRef, from inside the NOTIFY slot.
T_Qor_Status Qor_SipSubscriptionAcceptNotify(T_Qor_HSipSubscription hSub, void* pRequestRef);
T_Qor_Status Qor_SipSubscriptionRejectNotify(T_Qor_HSipSubscription hSub, void* pRequestRef,
                                             T_Qor_UInt16 usCode);

// ---- Notifier ---------------------------------------------------------------------------------
// A new subscription from the network reaches the adapter's listeners
// (new-subscription slot); the one that takes it sets its callbacks (slots
// 3 to 6 of pListener), answers and notifies. One that nobody takes is refused.
T_Qor_Status Qor_SipSubscriptionSetNotifierCallbacks(T_Qor_HSipSubscription hSub,
                                                     T_Qor_UserData pUserData,
                                                     const T_Qor_SipSubscriptionListener* pListener);
// Answers the SUBSCRIBE or REFER last received (100 to 699), with the
// headers added (a 423's Min-Expires); a 2xx to a SUBSCRIBE makes the
// subscription active until its expiry.
T_Qor_Status Qor_SipSubscriptionSendResponse(T_Qor_HSipSubscription hSub, T_Qor_UInt16 usCode);
// iStateType 1 active, 2 pending, 3 terminated with iReason 1 to 6
// (deactivated, probation, rejected, timeout, giveup, noresource).
T_Qor_Status Qor_SipSubscriptionSendNotify(T_Qor_HSipSubscription hSub, T_Qor_Int32 iStateType,
                                           T_Qor_Int32 iReason, T_Qor_Int32 iExpires);
// Body of the next NOTIFY; both null clear it.
T_Qor_Status Qor_SipSubscriptionSetNotifyBody(T_Qor_HSipSubscription hSub, T_Qor_HString hText,
                                              T_Qor_HString hContentType);

// ---- The kit's subscription callbacks ------------------------------------------------------
// Hands the adapter the set that routes the kit's subscription events to
// subscriptions; the adapter registers it with the kit when it starts.
void Qor_SipSubscriptionInstallRouting();

#endif
