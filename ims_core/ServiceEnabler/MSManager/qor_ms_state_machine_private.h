// Private to the multimedia sessions: what a session does with the state
// machines of its services: queue them events and hand the events over,
// start them, tell them of ringing and forwarding, and end them.
#ifndef QOR_MS_STATE_MACHINE_PRIVATE_H
#define QOR_MS_STATE_MACHINE_PRIVATE_H

#include "qor_ms_state_machine.h"

// Whether any session of the manager still lists the service.
bool Qor_MSSessionStateMachineListed(T_Qor_MSSessionStateMachine hMachine);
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
// The same for the events a session queued: those of the session a
// pending move left (a change the service made there, answered late) name
// that session's media, are turned into slots by the binding the move
// saved, and never complete the move.
T_Qor_Status Qor_MSSessionStateMachineDeliverEventsOf(
    T_Qor_MSSessionStateMachine hMachine, T_Qor_MSSession hSession, T_Qor_UInt16 usFinalStatus,
    T_Qor_HString hFinalReason, T_Qor_UInt32 eSessionState, T_Qor_Bool* pbHandled);
// The first start only: the service builds its offer.
T_Qor_Status Qor_MSSessionStateMachineStart(T_Qor_MSSessionStateMachine hMachine);
// Asks the service to wait for a redial of its busy callee: 32 when it has
// no say; on its consent it holds no medium and starts again with the redial.
T_Qor_Status Qor_MSSessionStateMachineWaitForRedial(T_Qor_MSSessionStateMachine hMachine);
T_Qor_Status Qor_MSSessionStateMachineNotifyRemoteRinging(T_Qor_MSSessionStateMachine hMachine);
T_Qor_Status Qor_MSSessionStateMachineNotifyForwarded(T_Qor_MSSessionStateMachine hMachine,
                                                      T_Qor_Contact hNewContact);

// Lets go of the REFER subscription of the service's last transfer.
void Qor_MSSessionStateMachineReleaseTransfer(T_Qor_MSSessionStateMachine hMachine);

// ---- Moves to another session (a REFER followed, an INVITE with Replaces)
// Asks the service (11 and no consent when it has no say).
T_Qor_Status Qor_MSSessionStateMachineRequestMove(T_Qor_MSSessionStateMachine hMachine,
                                                  T_Qor_Contact hRequester,
                                                  T_Qor_Contact hNewRemote, T_Qor_Bool bByRefer,
                                                  T_Qor_Bool* pbAccept);
// Joins the new session with the old binding saved (a move pending before
// gives up its old session first); the medium ucMediaIndex (255 none) of
// the new session takes the highest slot the service used. The service
// starts anew there.
T_Qor_Status Qor_MSSessionStateMachineMoveToSession(T_Qor_MSSessionStateMachine hMachine,
                                                    T_Qor_MSSession hNewSession,
                                                    T_Qor_UInt8 ucMediaIndex);

#endif
