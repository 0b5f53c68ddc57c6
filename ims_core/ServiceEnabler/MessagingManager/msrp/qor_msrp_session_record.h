// Private to a session's files: the session record, shared by the public
// operations, the connection set-up, the receive loop and the send loop.
#ifndef QOR_MSRP_SESSION_RECORD_H
#define QOR_MSRP_SESSION_RECORD_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "qor_msrp_private.h"
#include "qor_msrp_session.h"

namespace qor_msrp {

// A message being received: its transfer record and the body so far.
struct Incoming {
  T_Qor_MsrpTransfer* pTransfer = nullptr;
  T_Qor_MsrpAssembly* pAssembly = nullptr;
  T_Qor_HString hContentType = nullptr;
  bool bEnded = false;     // the '$' chunk came
  T_Qor_UInt64 uiEnd = 0;  // its last byte's position
};

using Notice = std::function<void()>;  // an event raised once the lock is released
using Lock = std::unique_lock<std::recursive_mutex>;

// A copy of a Message-ID that a pending event holds: freed with the event,
// whether it was raised or dropped with a connection that failed.
using IdCopy = std::shared_ptr<std::remove_pointer_t<T_Qor_HString>>;
IdCopy CopyId(T_Qor_HString hMessageId);

}  // namespace qor_msrp

struct T_Qor_MsrpSession {
  std::recursive_mutex mutex;  // guards every field below
  std::condition_variable_any changed;  // queue filled, stop asked, a thread ended
  T_Qor_MsrpEvents* pEvents = nullptr;
  T_Qor_HString hSessionId = nullptr;
  T_Qor_SocketComponent hSockets = nullptr;
  T_Qor_SocketWake hWake = nullptr;
  T_Qor_Socket hSocket = nullptr;
  T_Qor_Socket hListen = nullptr;
  T_Qor_MsrpPath* pLocalPath = nullptr;
  T_Qor_MsrpPath* pRemotePath = nullptr;
  std::vector<T_Qor_HString> acceptTypes;
  T_Qor_UInt64 uiMaxSize = 0;
  T_Qor_Int32 iRole = e_Qor_MsrpSetup_Passive;
  T_Qor_Int32 iConnState = e_Qor_MsrpConnState_Idle;
  T_Qor_Int32 iSuccessReport = e_Qor_MsrpReport_Omit;
  T_Qor_Int32 iFailureReport = e_Qor_MsrpReport_Omit;
  std::thread receiver, sender;
  bool running = false, stop = false, receiveEnded = true, sendEnded = true;
  bool firstRequest = true, announced = false, bindingPending = false;
  T_Qor_MsrpTransfer* pOutgoing = nullptr;
  std::map<std::string, qor_msrp::Incoming> incoming;
  std::deque<std::string> answers;            // responses waiting for the send thread
  std::deque<T_Qor_MsrpChunk*> unsent;        // chunks of pOutgoing not written yet
};

namespace qor_msrp {

void CloseSockets(T_Qor_MsrpSession* s);
// The receive thread: opens the connection by the setup role, then runs the receive loop.
void ReceiveThread(T_Qor_MsrpSession* s);
// Reads until a stop (10) or the loss of the connection (59).
T_Qor_Status ReceiveLoop(T_Qor_MsrpSession* s, T_Qor_Socket hSocket);
void DropIncoming(std::map<std::string, Incoming>::iterator it, std::map<std::string, Incoming>& incoming);
void SendThread(T_Qor_MsrpSession* s);
// The empty SEND by which the active side binds the connection for the peer.
T_Qor_Status SendBinding(T_Qor_MsrpSession* s);

}  // namespace qor_msrp

#endif
