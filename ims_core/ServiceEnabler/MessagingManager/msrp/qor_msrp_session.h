// An MSRP session: one conversation with one peer over one TCP connection.
// A started session connects (active role) or listens and accepts (passive
// role), then runs a receive thread and a send thread that wait on the
// socket and a wake-up, so that a stop reaches them at once and never has
// to kill one. Events reach the owner through T_Qor_MsrpSessionCallbacks.
#ifndef QOR_MSRP_SESSION_H
#define QOR_MSRP_SESSION_H

#include "qor_msrp.h"
#include "qor_session_media.h"
#include "qor_socket.h"

enum e_Qor_MsrpSetup : T_Qor_Int32 {
  e_Qor_MsrpSetup_Passive = 0,
  e_Qor_MsrpSetup_Active = 1,
};
enum e_Qor_MsrpConnState : T_Qor_Int32 {
  e_Qor_MsrpConnState_Idle = 0,
  e_Qor_MsrpConnState_Connected = 1,
  e_Qor_MsrpConnState_Closing = 2,
  e_Qor_MsrpConnState_Closed = 3,
};
// How long a stop waits for both threads, a blocked write for room, and
// a connect for the peer's answer.
constexpr T_Qor_Int32 kQorMsrpStopLimitMs = 5000;
constexpr T_Qor_Int32 kQorMsrpWriteLimitMs = 30000;
constexpr T_Qor_Int32 kQorMsrpConnectLimitMs = 30000;
// How long a received frame may take from its first byte to its end line,
// unless the owner sets another limit: a frame that never ends would
// otherwise take every later request for its body. As long as a sender
// waits for a transaction's answer (RFC 4975 §7.1.1).
constexpr T_Qor_Int32 kQorMsrpFrameLimitMs = 30000;

struct T_Qor_MsrpSession;
// pCallbacks may be null; the session id is appended to hSessionIdText when given.
T_Qor_Status Qor_MsrpSessionCreate(T_Qor_MsrpSession** ppSession,
                                   const T_Qor_MsrpSessionCallbacks* pCallbacks,
                                   T_Qor_HString hSessionIdText);
// Stops a started session first; the handle is null afterwards.
T_Qor_Status Qor_MsrpSessionDestroy(T_Qor_MsrpSession** ppSession);
T_Qor_Status Qor_MsrpSessionSetCallbacks(T_Qor_MsrpSession* pSession,
                                         const T_Qor_MsrpSessionCallbacks* pCallbacks);
T_Qor_Status Qor_MsrpSessionDetach(T_Qor_MsrpSession* pSession);
// Copies both descriptions and starts the threads. 14 while the session
// runs; 32 for a secure (msrps) description, which this stack does not
// carry, rather than falling back to clear TCP.
T_Qor_Status Qor_MsrpSessionStart(T_Qor_MsrpSession* pSession, T_Qor_SocketComponent hSocketProvider,
                                  const T_Qor_MsrpMediaDescription* pRemotePath,
                                  const T_Qor_MsrpMediaDescription* pLocalPath, T_Qor_Int32 iSetupRole);
T_Qor_Status Qor_MsrpSessionSetClosing(T_Qor_MsrpSession* pSession);  // Connected becomes Closing
// Shuts the connection down, wakes both threads and joins them; 13 when
// they have not ended within kQorMsrpStopLimitMs (destroy joins them then).
T_Qor_Status Qor_MsrpSessionStop(T_Qor_MsrpSession* pSession);
T_Qor_Status Qor_MsrpSessionGetConnState(T_Qor_MsrpSession* pSession, T_Qor_Int32* piState);
// 1 once everything queued is written and every message sent is answered
// (and reported, when a success report was asked for).
T_Qor_Status Qor_MsrpSessionIsSettled(T_Qor_MsrpSession* pSession, T_Qor_Bool* pbSettled);
T_Qor_Status Qor_MsrpSessionSetSuccessReport(T_Qor_MsrpSession* pSession, T_Qor_Int32 iMode);
T_Qor_Status Qor_MsrpSessionSetFailureReport(T_Qor_MsrpSession* pSession, T_Qor_Int32 iMode);
// Queues a message for the send thread. *phMessageId null: a new message
// whose Message-ID is handed out (the caller owns it); set: a further piece
// of that outgoing message (12 when unknown). 14 while not connected.
T_Qor_Status Qor_MsrpSessionSendMessage(T_Qor_MsrpSession* pSession,
                                        const T_Qor_MsrpContentInfo* pContent,
                                        T_Qor_HString* phMessageId);
// Interrupts an outgoing message: its next chunk goes out with the flag '#'
// and the rest never does; between pieces an empty chunk carries the flag.
// The aborted event (direction 1) follows that write. A Message-ID that is
// not outgoing, or a message already gone out whole, is left alone (10).
// A further piece of an interrupted message is refused: 14 while the
// interruption waits for its answer, 12 once the message is gone.
T_Qor_Status Qor_MsrpSessionAbortTransfer(T_Qor_MsrpSession* pSession, T_Qor_HString hMessageId);
// Appends the session's traffic, start and header lines only, to the log
// at hPath (created readable by its owner alone). Before the start; 14 after.
T_Qor_Status Qor_MsrpSessionOpenLog(T_Qor_MsrpSession* pSession, T_Qor_HString hPath);
// With auto-close the manager closes the session about 10 ms after its
// connection was lost (not after a stop).
T_Qor_Status Qor_MsrpSessionSetAutoClose(T_Qor_MsrpSession* pSession, T_Qor_Bool bAutoClose);
// With piece delivery a received message reaches the owner piece by piece,
// each run of bytes that follows the last without a gap as it arrives
// (bLastPiece 0; the end's piece 1), so a file never waits whole in memory;
// pieces out of order beyond what waits in memory come at their place
// (uiOffset), never a byte twice, so the owner writes each where it belongs.
// Such a session carries one message: once it has ended whole, a later
// chunk with a body is refused (413) and reaches nobody.
T_Qor_Status Qor_MsrpSessionSetPieceDelivery(T_Qor_MsrpSession* pSession, T_Qor_Bool bOn);
// The body bytes of each chunk a message handed over in pieces is cut into
// (kQorMsrpChunkSize unless set; 22 for 0). RFC 4975 lets a sender cut as
// it likes and asks every receiver to take chunks of any size; a larger
// chunk, where the peer is known to take it at its speed (a relay may
// hold each whole), costs each side one answer per chunk instead of one
// per 2048 bytes. A piece that is not the last stays a whole number of
// kQorMsrpChunkSize bytes.
T_Qor_Status Qor_MsrpSessionSetChunkSize(T_Qor_MsrpSession* pSession, T_Qor_UInt32 uiBytes);
// The frame limit of the next start (kQorMsrpFrameLimitMs unless set);
// 22 for one under 1 ms.
T_Qor_Status Qor_MsrpSessionSetFrameLimit(T_Qor_MsrpSession* pSession, T_Qor_Int32 iLimitMs);

#endif
