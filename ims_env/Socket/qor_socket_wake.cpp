// Waiting on one socket and a wake-up descriptor: the form every
// connection thread uses, so that a stop reaches it within one poll().
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "qor_memory.h"
#include "qor_socket_private.h"

namespace {

// Lets one thread end another's wait: Qor_SocketWakeSignal writes to an eventfd that
// Qor_SocketWait polls beside the socket. A signal is lasting, so once given, every later wait on
// that handle returns at once. Destroying the handle closes the eventfd, so no thread may still be
// waiting on it or signalling it then.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_Socket;

}  // namespace

struct T_Qor_SocketWakeRecord {
  int m_descriptor;
};

T_Qor_Status Qor_SocketWakeCreate(T_Qor_SocketWake* phWake) {
  if (phWake == nullptr) return QOR_FAIL(kModule, e_Qor_SocketFn_WakeCreate, e_Qor_Status_NullPointer);
  *phWake = nullptr;
  // Non-blocking, so a signal cannot hang when the counter is full.
  const int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (descriptor < 0) {
    Qor_SocketSaveError(nullptr, errno);
    return QOR_FAIL(kModule, e_Qor_SocketFn_WakeCreate, e_Qor_Status_UnknownFailure);
  }
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SocketWakeRecord), phWake);
  if (Qor_IsFailure(status)) {
    // No record exists to own the descriptor yet, so it must be closed here or it would leak.
    close(descriptor);
    return QOR_FAIL(kModule, e_Qor_SocketFn_WakeCreate, status);
  }
  (*phWake)->m_descriptor = descriptor;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SocketWakeDestroy(T_Qor_SocketWake* phWake) {
  if (phWake == nullptr || *phWake == nullptr) return e_Qor_Status_Success;
  // Closed first, because the descriptor number lives in the record being freed.
  close((*phWake)->m_descriptor);
  Qor_Free(phWake);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SocketWakeSignal(T_Qor_SocketWake hWake) {
  if (hWake == nullptr) return QOR_CATCH(kModule, e_Qor_SocketFn_WakeSignal, e_Qor_Status_InvalidHandle);
  // The counter is never read back: it stays readable, so every later wait returns too.
  const uint64_t one = 1;
  // EAGAIN means the counter is at its maximum, hence already readable: the wake-up stands and the
  // call succeeds.
  if (write(hWake->m_descriptor, &one, sizeof one) < 0 && errno != EAGAIN) {
    Qor_SocketSaveError(nullptr, errno);
    return QOR_FAIL(kModule, e_Qor_SocketFn_WakeSignal, e_Qor_Status_UnknownFailure);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SocketWait(T_Qor_Socket hSocket, T_Qor_UInt32 uiEvents, T_Qor_SocketWake hWake,
                            T_Qor_Int32 iTimeoutMs, T_Qor_UInt32* puiReady) {
  if (puiReady == nullptr) return QOR_FAIL(kModule, e_Qor_SocketFn_Wait, e_Qor_Status_NullPointer);
  *puiReady = 0;
  pollfd fds[2] = {};
  nfds_t count = 0;
  // Either handle may be null, but not both. The socket, when given, is entry 0 and the wake-up is
  // the last entry; the code after the poll relies on that.
  if (hSocket != nullptr) {
    fds[count].fd = hSocket->m_descriptor;
    fds[count].events = static_cast<short>(((uiEvents & e_Qor_SocketWait_Readable) ? POLLIN : 0) |
                                           ((uiEvents & e_Qor_SocketWait_Writable) ? POLLOUT : 0));
    count++;
  }
  if (hWake != nullptr) {
    fds[count].fd = hWake->m_descriptor;
    fds[count].events = POLLIN;
    count++;
  }
  if (count == 0) return QOR_CATCH(kModule, e_Qor_SocketFn_Wait, e_Qor_Status_InvalidHandle);
  int ready = 0;
  do {
    // After a signal the wait starts anew with the full time-out.
    ready = poll(fds, count, iTimeoutMs < 0 ? -1 : iTimeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    Qor_SocketSaveError(hSocket, errno);
    return QOR_FAIL(kModule, e_Qor_SocketFn_Wait, e_Qor_Status_UnknownFailure);
  }
  if (ready == 0) return e_Qor_Status_Timeout;
  if (hSocket != nullptr) {
    const short revents = fds[0].revents;
    if (revents & POLLIN) *puiReady |= e_Qor_SocketWait_Readable;
    if (revents & POLLOUT) *puiReady |= e_Qor_SocketWait_Writable;
    // poll reports these unasked, even with uiEvents 0. They can come together with Readable when
    // data is left before a hang-up.
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) *puiReady |= e_Qor_SocketWait_Failed;
  }
  if (hWake != nullptr && (fds[count - 1].revents & POLLIN)) *puiReady |= e_Qor_SocketWait_Woken;
  return e_Qor_Status_Success;
}

// Ends traffic both ways but leaves the descriptor open, so a thread waiting on it wakes up and
// the socket must still be closed.
T_Qor_Status Qor_SocketShutdown(T_Qor_Socket hSocket) {
  if (hSocket == nullptr) return QOR_CATCH(kModule, e_Qor_SocketFn_Shutdown, e_Qor_Status_InvalidHandle);
  // A socket never connected answers ENOTCONN; there is nothing to shut then.
  if (shutdown(hSocket->m_descriptor, SHUT_RDWR) < 0 && errno != ENOTCONN) {
    Qor_SocketSaveError(hSocket, errno);
    return QOR_FAIL(kModule, e_Qor_SocketFn_Shutdown, e_Qor_Status_UnknownFailure);
  }
  return e_Qor_Status_Success;
}
