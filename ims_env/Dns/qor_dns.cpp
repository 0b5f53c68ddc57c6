// One blocking DNS query: a resolver channel of its own, the host's or the
// interface's servers, and a wait loop on the socket component's select;
// unless an outcome of the same question is still kept (qor_dns_kept).
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "qor_dns_private.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Dns;
constexpr T_Qor_UInt32 kIdleWaitMs = 2000;  // when the resolver names no time-out
constexpr T_Qor_UInt32 kLongestWaitMs = 5000;

std::atomic<T_Qor_UInt32> g_timeoutMs{5000};
std::atomic<T_Qor_UInt32> g_tries{4};

struct T_QueryRecord {
  T_Qor_Status m_status;
  bool m_bAnswered;  // the callback ran
  T_Qor_UInt8* m_pAnswer;
  T_Qor_UInt16 m_uiCapacity;
  T_Qor_UInt16* m_puiLength;
  const std::string* m_pKey;  // under which the outcome is kept
};

struct T_AresErrorRow {
  int m_error;
  T_Qor_UInt16 m_status;
};

const T_AresErrorRow kAresErrors[] = {
    {ARES_ENODATA, e_Qor_Status_NotFound},      {ARES_ENOTFOUND, e_Qor_Status_NotFound},
    {ARES_EFORMERR, e_Qor_Status_NetworkError}, {ARES_ESERVFAIL, e_Qor_Status_NetworkError},
    {ARES_ENOTIMP, e_Qor_Status_NetworkError},  {ARES_EREFUSED, e_Qor_Status_NetworkError},
    {ARES_ETIMEOUT, e_Qor_Status_Timeout},
};

T_Qor_Status StatusOfAresError(int error) {
  for (const T_AresErrorRow& row : kAresErrors) {
    if (row.m_error == error) return row.m_status;
  }
  return e_Qor_Status_UnknownFailure;
}

void QueryDone(void* pArg, int error, int /*timeouts*/, unsigned char* pAnswer, int length) {
  T_QueryRecord* pQuery = static_cast<T_QueryRecord*>(pArg);
  pQuery->m_bAnswered = true;
  *pQuery->m_puiLength = 0;
  if (error != ARES_SUCCESS) {
    Qor_TraceMessageAscii(3, kModule, __LINE__, e_Qor_DnsFn_Callback, e_Qor_DnsMsg_QueryFailed,
                          ares_strerror(error));
    pQuery->m_status = StatusOfAresError(error);
    // A name or record that does not exist comes with the message that says so.
    if (pQuery->m_status == e_Qor_Status_NotFound && pAnswer != nullptr && length > 0)
      Qor_DnsKeep(*pQuery->m_pKey, pQuery->m_status, pAnswer, static_cast<T_Qor_UInt32>(length));
    return;
  }
  if (length > 0)
    Qor_DnsKeep(*pQuery->m_pKey, e_Qor_Status_Success, pAnswer, static_cast<T_Qor_UInt32>(length));
  // The caller's buffer is all the room there is.
  if (length < 0 || length > pQuery->m_uiCapacity) {
    pQuery->m_status = QOR_FAIL(kModule, e_Qor_DnsFn_Callback, e_Qor_Status_InsufficientBuffer);
    return;
  }
  std::memcpy(pQuery->m_pAnswer, pAnswer, static_cast<size_t>(length));
  *pQuery->m_puiLength = static_cast<T_Qor_UInt16>(length);
  pQuery->m_status = e_Qor_Status_Success;
  Qor_TraceMessageValue(e_Qor_Level_Object, kModule, __LINE__, e_Qor_DnsFn_Callback,
                        e_Qor_DnsMsg_Answered, length);
}

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

T_Qor_Status SocketComponent(T_Qor_SocketComponent* phSockets) {
  if (Qor_IsFailure(Qor_SocketsGetInstance(phSockets)) || *phSockets == nullptr) {
    return e_Qor_Status_InvalidHandle;
  }
  return e_Qor_Status_Success;
}

// The servers to ask: the interface's for a local address, else the host's.
T_Qor_Status ServerList(T_Qor_HString hLocalAddress, std::string* pServers) {
  T_Qor_SocketComponent hSockets = nullptr;
  if (Qor_IsFailure(SocketComponent(&hSockets))) {
    Qor_TraceText(e_Qor_Level_Cleanup, kModule, __LINE__, e_Qor_DnsFn_CreateChannel,
                  "no socket component");
    return QOR_FAIL(kModule, e_Qor_DnsFn_CreateChannel, e_Qor_Status_InvalidHandle);
  }
  T_Qor_Vector hServers = nullptr;
  T_Qor_Status status = hLocalAddress != nullptr
                            ? Qor_SocketGetAdapterDnsServers(hLocalAddress, &hServers)
                            : Qor_SocketsGetDnsServers(&hServers);
  // Without a local address no server list means no channel at all.
  if (Qor_IsFailure(status))
    return QOR_FAIL(kModule, e_Qor_DnsFn_CreateChannel,
                    hLocalAddress != nullptr ? status : T_Qor_Status{e_Qor_Status_InvalidHandle});
  *pServers = Qor_DnsServersText(&hServers);
  return e_Qor_Status_Success;
}

T_Qor_Status CreateChannel(const std::string& servers, ares_channel* pChannel) {
  T_Qor_SocketComponent hSockets = nullptr;
  if (Qor_IsFailure(SocketComponent(&hSockets)))
    return QOR_FAIL(kModule, e_Qor_DnsFn_CreateChannel, e_Qor_Status_InvalidHandle);
  InitLibraryOnce();
  ares_options options{};
  options.timeout = static_cast<int>(g_timeoutMs.load());
  options.tries = static_cast<int>(g_tries.load());
  options.ndomains = 0;  // no search domain: names are asked as given
  int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_DOMAINS | ARES_OPT_FLAGS;
  if (ares_init_options(pChannel, &options, mask) != ARES_SUCCESS) {
    Qor_TraceText(e_Qor_Level_Cleanup, kModule, __LINE__, e_Qor_DnsFn_CreateChannel,
                  "no resolver channel");
    return QOR_FAIL(kModule, e_Qor_DnsFn_CreateChannel, e_Qor_Status_InvalidHandle);
  }
  // An empty list leaves the resolver's own servers.
  if (!servers.empty() && ares_set_servers_ports_csv(*pChannel, servers.c_str()) != ARES_SUCCESS) {
    ares_destroy(*pChannel);
    return QOR_FAIL(kModule, e_Qor_DnsFn_CreateChannel, e_Qor_Status_UnknownFailure);
  }
  ares_set_socket_functions(*pChannel, Qor_AresSocketFunctions(), hSockets);
  return e_Qor_Status_Success;
}

// The resolver's sockets as select sets; false when there is nothing to wait on.
bool PendingSockets(ares_channel channel, T_Qor_SocketSet* pRead, T_Qor_SocketSet* pWrite) {
  ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
  int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
  pRead->m_uiCount = 0;
  pWrite->m_uiCount = 0;
  for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
    if (ARES_GETSOCK_READABLE(bits, i)) pRead->m_descriptors[pRead->m_uiCount++] = sockets[i];
    if (ARES_GETSOCK_WRITABLE(bits, i)) pWrite->m_descriptors[pWrite->m_uiCount++] = sockets[i];
  }
  return pRead->m_uiCount + pWrite->m_uiCount > 0;
}

// The wait before the resolver's next time-out, as a select time-out word.
T_Qor_UInt32 NextWait(ares_channel channel) {
  timeval tv{};
  T_Qor_UInt32 ms = kIdleWaitMs;
  if (ares_timeout(channel, nullptr, &tv) != nullptr) {
    T_Qor_UInt64 due =
        static_cast<T_Qor_UInt64>(tv.tv_sec) * 1000 + static_cast<T_Qor_UInt64>(tv.tv_usec) / 1000;
    ms = due > kLongestWaitMs ? kLongestWaitMs : due == 0 ? 1 : static_cast<T_Qor_UInt32>(due);
  }
  return ((ms / 1000) << 10) | (ms % 1000);
}

bool IsIn(const T_Qor_SocketSet& set, ares_socket_t descriptor) {
  for (T_Qor_UInt32 i = 0; i < set.m_uiCount; ++i) {
    if (set.m_descriptors[i] == descriptor) return true;
  }
  return false;
}

// Waits and lets the resolver work until it has nothing left to wait on.
T_Qor_Status RunQuery(ares_channel channel) {
  T_Qor_SocketSet read{}, write{};
  if (!PendingSockets(channel, &read, &write)) return e_Qor_Status_UnknownFailure;
  do {
    T_Qor_SocketSet waitRead = read, waitWrite = write;
    T_Qor_UInt32 ready = 0;
    T_Qor_Status status = Qor_SocketSelect(kQorSocketSetSize, NextWait(channel), &waitRead,
                                           &waitWrite, nullptr, &ready);
    if (Qor_IsFailure(status)) return status;
    if (ready == 0) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs
    T_Qor_SocketSet all = read;
    for (T_Qor_UInt32 i = 0; i < write.m_uiCount; ++i) {
      if (!IsIn(all, write.m_descriptors[i]))
        all.m_descriptors[all.m_uiCount++] = write.m_descriptors[i];
    }
    for (T_Qor_UInt32 i = 0; i < all.m_uiCount && ready > 0; ++i) {
      ares_socket_t s = all.m_descriptors[i];
      ares_process_fd(channel, IsIn(waitRead, s) ? s : ARES_SOCKET_BAD,
                      IsIn(waitWrite, s) ? s : ARES_SOCKET_BAD);
    }
  } while (PendingSockets(channel, &read, &write));
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_DnsSetRetryPolicy(T_Qor_UInt32 timeoutMs, T_Qor_UInt32 tries) {
  if (timeoutMs == 0 || tries == 0 || timeoutMs > INT32_MAX || tries > INT32_MAX) {
    return QOR_FAIL(kModule, e_Qor_DnsFn_SetRetryPolicy, e_Qor_Status_InvalidParameter);
  }
  g_timeoutMs = timeoutMs;
  g_tries = tries;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_DnsQuery(const char* pName, T_Qor_UInt16 type, T_Qor_UInt16 dnsClass,
                          T_Qor_HString hLocalAddress, uintptr_t /*word1*/, uintptr_t /*word2*/,
                          T_Qor_UInt8* pAnswer, T_Qor_UInt16 capacity,
                          T_Qor_UInt16* puiAnswerLength) {
  if (pName == nullptr || pAnswer == nullptr || puiAnswerLength == nullptr) {
    return QOR_CATCH(kModule, e_Qor_DnsFn_Query, e_Qor_Status_InvalidHandle);
  }
  *puiAnswerLength = 0;
  std::string servers;
  T_Qor_Status status = ServerList(hLocalAddress, &servers);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, e_Qor_DnsFn_Query, status);
  const std::string key = Qor_DnsQuestionKey(servers, pName, type, dnsClass);
  if (Qor_DnsFindKept(key, pAnswer, capacity, puiAnswerLength, &status))
    return Qor_IsFailure(status) ? QOR_FAIL(kModule, e_Qor_DnsFn_Query, status) : status;
  ares_channel channel = nullptr;
  status = CreateChannel(servers, &channel);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, e_Qor_DnsFn_Query, status);
  T_QueryRecord query{e_Qor_Status_Success, false, pAnswer, capacity, puiAnswerLength, &key};
  ares_query(channel, pName, dnsClass, type, QueryDone, &query);
  Qor_TraceMessageValueAscii(e_Qor_Level_Object, kModule, __LINE__, e_Qor_DnsFn_Query,
                             e_Qor_DnsMsg_QueryStarted, type, pName);
  T_Qor_Status waited = RunQuery(channel);
  // A query still pending when the wait failed ends in the destruction below;
  // the wait's failure is its answer, not the destruction error.
  const bool bAnswered = query.m_bAnswered;
  ares_destroy(channel);  // released on every path
  if (bAnswered)
    status = query.m_status;
  else
    status = Qor_IsFailure(waited) ? waited : T_Qor_Status{e_Qor_Status_UnknownFailure};
  if (Qor_IsFailure(status)) {
    *puiAnswerLength = 0;
    return QOR_FAIL(kModule, e_Qor_DnsFn_Query, status);
  }
  return status;
}
