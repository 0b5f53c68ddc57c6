// Opening a session's connection by its setup role, and the receive
// thread that does so before it runs the receive loop. A stop signals the
// wake-up, which ends a wait for the peer or a connect in progress.
#include "qor_msrp_session_record.h"

namespace qor_msrp {

void CloseSockets(T_Qor_MsrpSession* s) {
  if (s->hListen != nullptr) Qor_SocketClose(s->hSockets, s->hListen);
  if (s->hSocket != nullptr) Qor_SocketClose(s->hSockets, s->hSocket);
  s->hListen = nullptr;
  s->hSocket = nullptr;
}

namespace {

T_Qor_Status NewStreamSocket(T_Qor_MsrpSession* s, const T_Qor_MsrpUrl* pUrl, T_Qor_Socket* phSocket) {
  T_Qor_UInt32 family = 0;
  Qor_SocketResolveNumericHost(pUrl->hHost, &family);
  QOR_MSRP_TRY(Qor_SocketCreate(s->hSockets, family == e_Qor_SocketFamily_Ipv6 ? e_Qor_SocketFamily_Ipv6 : e_Qor_SocketFamily_Ipv4,
                                e_Qor_SocketType_Stream, 0, phSocket),
               fnSession);
  // A listener restarted on its port must not wait for the old connection's TIME_WAIT.
  const int one = 1;
  Qor_SocketSetOption(*phSocket, 0, e_Qor_SocketOption_ReuseAddr, &one, sizeof one);
  const T_Qor_UInt16 port = static_cast<T_Qor_UInt16>(pUrl->iPort > 0 ? pUrl->iPort : 0);
  return Qor_SocketBind(*phSocket, pUrl->hHost, port);
}

// Passive role: one peer is accepted; the wait ends early on a stop.
T_Qor_Status Accept(T_Qor_MsrpSession* s, T_Qor_Socket hListen, T_Qor_Socket* phSocket) {
  QOR_MSRP_TRY(Qor_SocketListen(hListen, 1), fnSession);
  T_Qor_UInt32 ready = 0;
  Qor_SocketWait(hListen, e_Qor_SocketWait_Readable, s->hWake, -1, &ready);
  if ((ready & e_Qor_SocketWait_Readable) == 0) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_UnknownFailure);
  return Qor_SocketAccept(s->hSockets, hListen, nullptr, nullptr, phSocket);
}

// The outcome of a connect begun without blocking: it waits for the
// socket to become writable, a stop's wake-up or the connect limit, so a
// peer that never answers the SYN cannot hold a stop.
T_Qor_Status AwaitConnect(T_Qor_MsrpSession* s, T_Qor_Socket hSocket) {
  T_Qor_UInt32 ready = 0;
  Qor_SocketWait(hSocket, e_Qor_SocketWait_Writable, s->hWake, kQorMsrpConnectLimitMs, &ready);
  if ((ready & e_Qor_SocketWait_Woken) != 0 || (ready & e_Qor_SocketWait_Writable) == 0) {
    return e_Qor_Status_TcpConnectFailed;
  }
  int error = 0;
  T_Qor_UInt32 length = sizeof error;
  if (Qor_IsFailure(Qor_SocketGetOption(hSocket, 0, e_Qor_SocketOption_Error, &error, &length)) || error != 0) {
    return e_Qor_Status_TcpConnectFailed;
  }
  return e_Qor_Status_Success;
}

// Active role: connect to the next hop, the first URL of the peer's path.
// An address not yet available is tried again at once, five times at most.
T_Qor_Status Connect(T_Qor_MsrpSession* s, T_Qor_Socket hSocket, const T_Qor_MsrpUrl* pRemote) {
  if (pRemote->iPort <= 0) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_TcpConnectFailed);
  T_Qor_UInt32 on = 1;
  QOR_MSRP_TRY(Qor_SocketIoctl(hSocket, e_Qor_SocketIoctl_NonBlocking, &on), fnSession);
  for (int attempt = 0; attempt < 5; attempt++) {
    if (Qor_IsSuccess(Qor_SocketConnect(hSocket, pRemote->hHost, static_cast<T_Qor_UInt16>(pRemote->iPort)))) {
      return e_Qor_Status_Success;
    }
    T_Qor_UInt32 code = 0;
    Qor_SocketGetLastError(nullptr, &code);
    if (code == e_Qor_SocketError_WouldBlock) return AwaitConnect(s, hSocket);
    if (code != e_Qor_SocketError_AddrNotAvail) break;
  }
  return QOR_MSRP_FAIL(fnSession, e_Qor_Status_TcpConnectFailed);
}

T_Qor_Status OpenConnection(T_Qor_MsrpSession* s) {
  Lock lock(s->mutex);
  if (s->iRole != e_Qor_MsrpSetup_Passive && s->iRole != e_Qor_MsrpSetup_Active) {
    return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidParameter);
  }
  const bool bActive = s->iRole == e_Qor_MsrpSetup_Active;
  // A passive side listens already when its start returned (ListenEarly).
  T_Qor_Socket hOwn = bActive ? nullptr : s->hListen;
  T_Qor_Status status = hOwn != nullptr ? T_Qor_Status(e_Qor_Status_Success)
                                        : NewStreamSocket(s, UrlAt(s->pLocalPath, true), &hOwn);
  // Stored before the wait, so that a stop can shut it down.
  (bActive ? s->hSocket : s->hListen) = hOwn;
  if (Qor_IsFailure(status) || s->stop) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_UnknownFailure);
  const T_Qor_MsrpUrl* pRemote = UrlAt(s->pRemotePath, false);
  T_Qor_Socket hAccepted = nullptr;
  lock.unlock();
  status = bActive ? Connect(s, hOwn, pRemote) : Accept(s, hOwn, &hAccepted);
  lock.lock();
  if (Qor_IsFailure(status) || s->stop) return QOR_MSRP_FAIL(fnSession, bActive ? e_Qor_Status_TcpConnectFailed
                                                                          : e_Qor_Status_UnknownFailure);
  if (!bActive) {
    s->hSocket = hAccepted;
    Qor_SocketClose(s->hSockets, s->hListen);
    s->hListen = nullptr;
  }
  s->iConnState = e_Qor_MsrpConnState_Connected;
  // The kernel sizes the send buffer itself: a fixed 8 KiB one held a file
  // transfer to a fraction of what the connection carries.
  T_Qor_UInt32 on = 1;
  // Every write is a whole message or a run of them, so nothing is gained by
  // holding a small one back; held, a read's answers waited for the peer's
  // delayed acknowledgement (up to 40 ms) whenever the peer had nothing to
  // send, and a sender pacing its window stalled on each refill.
  const int noDelay = 1;
  Qor_SocketSetOption(s->hSocket, kQorSocketLevelTcp, e_Qor_SocketOption_TcpNoDelay, &noDelay, sizeof noDelay);
  return Qor_SocketIoctl(s->hSocket, e_Qor_SocketIoctl_NonBlocking, &on);
}

}  // namespace

void ListenEarly(T_Qor_MsrpSession* s) {
  if (s->iRole != e_Qor_MsrpSetup_Passive || s->hListen != nullptr) return;
  T_Qor_Socket hListen = nullptr;
  if (Qor_IsSuccess(NewStreamSocket(s, UrlAt(s->pLocalPath, true), &hListen)) &&
      Qor_IsSuccess(Qor_SocketListen(hListen, 1))) {
    s->hListen = hListen;
    return;
  }
  // The receive thread tries again and reports what fails.
  if (hListen != nullptr) Qor_SocketClose(s->hSockets, hListen);
}

void ReceiveThread(T_Qor_MsrpSession* s) {
  T_Qor_Status status = OpenConnection(s);
  Lock lock(s->mutex);
  T_Qor_Socket hSocket = s->hSocket;
  s->firstRequest = true;
  if (Qor_IsSuccess(status) && s->iRole == e_Qor_MsrpSetup_Active) {
    status = SendBinding(s);
    s->announced = Qor_IsSuccess(status);
  }
  const bool bAnnounce = s->announced;
  lock.unlock();
  s->changed.notify_all();  // the binding SEND is queued
  if (Qor_IsSuccess(status)) {
    if (bAnnounce) Qor_MsrpEventsNotifyConnection(s->pEvents, e_Qor_Status_Success);
    status = ReceiveLoop(s, hSocket);
  }
  // A stop is the owner's own doing; anything else is reported once, and
  // the connection is shut down so that the peer learns it is gone too.
  lock.lock();
  // A peer that closed its side after its last request still gets the
  // answers queued for it, within a bound.
  s->lingering = true;
  s->changed.wait_for(lock, std::chrono::milliseconds(kQorMsrpStopLimitMs), [s] {
    return s->stop || s->sendEnded || (s->answers.empty() && s->unwritten.empty() && !s->writing);
  });
  const bool bStopped = s->stop;
  if (!bStopped && hSocket != nullptr) Qor_SocketShutdown(hSocket);
  lock.unlock();
  if (!bStopped || Qor_IsFailure(status)) Qor_MsrpEventsNotifyConnection(s->pEvents, status);
  lock.lock();
  // The owner asked for the session to be closed for it once its connection is lost.
  if (!bStopped && status == e_Qor_Status_TcpConnectionClosed && s->autoClose) {
    if (s->hCloseTimer == nullptr) Qor_TimerCreate(&s->hCloseTimer);
    Qor_TimerStop(s->hCloseTimer);
    Qor_TimerStart(s->hCloseTimer, CloseLostSession, s, kQorTimerMinimumMs);
  }
  s->lingering = false;
  s->receiveEnded = true;
  s->changed.notify_all();
}

}  // namespace qor_msrp
