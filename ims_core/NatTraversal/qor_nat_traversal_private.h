// The NAT traversal service's record, shared by its discovery and
// keep-alive halves. One lock (process-wide, so that it outlives the
// record) guards the pointer to the running service and its lists.
#ifndef QOR_NAT_TRAVERSAL_PRIVATE_H
#define QOR_NAT_TRAVERSAL_PRIVATE_H

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "qor_mutex.h"
#include "qor_nat_traversal.h"
#include "qor_socket.h"
#include "qor_stun_client.h"
#include "qor_thread.h"
#include "qor_timer.h"

struct T_Qor_StunRequest {
  T_Qor_UInt32 eMode;
  T_Qor_UserData pUserData;
  T_Qor_StunResultCallback fnResult;
  std::string localAddress;
  T_Qor_UInt16 usLocalPort;
  T_Qor_StunEndpoint server;
};

struct T_Qor_StunKeepAlive {
  T_Qor_UInt8 ucId;
  T_Qor_StunKeepAliveAddress Address;  // owns its strings
  T_Qor_UserData pUserData;
  T_Qor_StunKeepAliveCallback fnKeepAlive;
  T_Qor_UInt32 uiPeriodMs;
  T_Qor_UInt64 uiDueMs;  // on the monotonic clock
};

struct T_Qor_StunService {
  T_Qor_Semaphore hWakeSemaphore = nullptr;
  T_Qor_SocketComponent hSockets = nullptr;
  T_Qor_Thread hThread = nullptr;
  std::atomic<bool> stopping{false};
  std::deque<T_Qor_StunRequest> requests;
  T_Qor_Timer hKeepAliveTimer = nullptr;
  T_Qor_UInt32 uiKeepAliveTickMs = 0;  // the timer's period: the shortest entry's; 0 stopped
  std::vector<T_Qor_StunKeepAlive> keepAlives;
  T_Qor_UInt8 ucLastKeepAliveId = 0;
};

// The lock and the running service (null while stopped); read the pointer under the lock.
T_Qor_Mutex Qor_StunLock();
extern T_Qor_StunService* g_pStunService;

// The keep-alive timer's expiry: calls each owner whose period has come, then
// starts the next tick.
void Qor_StunKeepAliveExpired(T_Qor_UserData pUser, T_Qor_Status status);
// Frees every keep-alive entry of a service that is no longer reachable.
void Qor_StunFreeKeepAlives(T_Qor_StunService* pService);

#endif
