// Private to the multimedia sessions: what a session does with the state
// machines of its services: queue them events and hand the events over,
// start them, tell them of ringing and forwarding, and end them.
#ifndef QOR_MS_STATE_MACHINE_PRIVATE_H
#define QOR_MS_STATE_MACHINE_PRIVATE_H

#include "qor_ms_state_machine.h"

// Queues one event of a session medium; a full queue is 20 and empties it.
T_Qor_Status Qor_MSSessionStateMachineQueueEvent(T_Qor_MSSessionStateMachine hMachine,
                                                 T_Qor_UserData pData, T_Qor_Int32 eEvent,
                                                 T_Qor_UInt8 ucMediaIndex);
void Qor_MSSessionStateMachineDiscardEvents(T_Qor_MSSessionStateMachine hMachine);
// Hands the queued events (newest first) to the service, the media indexes
// of its slots turned into slot numbers; the service's callback is called
// with an empty batch too. ppDataOut (may be null) receives the events'
// data words, at most kQorMSEventQueueSize.
T_Qor_Status Qor_MSSessionStateMachineDeliverEvents(T_Qor_MSSessionStateMachine hMachine,
                                                    T_Qor_UInt16 usFinalStatus,
                                                    T_Qor_HString hFinalReason,
                                                    T_Qor_UInt32 eSessionState,
                                                    T_Qor_UserData* ppDataOut,
                                                    T_Qor_UInt32* puiCount, T_Qor_Bool* pbHandled);
// The first start only: the service builds its offer.
T_Qor_Status Qor_MSSessionStateMachineStart(T_Qor_MSSessionStateMachine hMachine);
T_Qor_Status Qor_MSSessionStateMachineNotifyRemoteRinging(T_Qor_MSSessionStateMachine hMachine);
T_Qor_Status Qor_MSSessionStateMachineNotifyForwarded(T_Qor_MSSessionStateMachine hMachine,
                                                      T_Qor_Contact hNewContact);
// The session ends the service with a reason (e_Qor_MSEndReason) and the
// final SIP status it has; nothing for one no longer alive.
T_Qor_Status Qor_MSSessionStateMachineEnd(T_Qor_MSSessionStateMachine* phMachine,
                                          T_Qor_Int32 eReason, T_Qor_Int32 iValue);

#endif
