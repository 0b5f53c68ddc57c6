// The live calls. Every entry into a call (the service API, the session's
// handlers, timers, media callbacks) finds it here under the ServiceManager
// mutex, so a callback that arrives after the end meets no call instead of
// freed memory, and the record goes as soon as nothing runs on it.
#include <atomic>
#include <map>

#include "qor_memory.h"
#include "qor_voip_call_private.h"

namespace qor_voip {
namespace {

// Guarded by the ServiceManager mutex.
std::map<T_Qor_UInt32, T_Qor_VoipCall>& Calls() {
  static std::map<T_Qor_UInt32, T_Qor_VoipCall> calls;
  return calls;
}
T_Qor_UInt32 g_uiLastId = 0;
// The registry's size, readable without the mutex (by the SIP thread's
// check of a new call).
std::atomic<T_Qor_UInt32> g_uiLiveCalls{0};
// The live calls without media, each promised a channel: two calls
// admitted before either made its media must not both count on one free
// channel (the second found none after its 200 and was hung up).
std::atomic<T_Qor_UInt32> g_uiPromised{0};

T_Qor_VoipCall FindByHandle(T_Qor_MSSessionStateMachine hCall) {
  for (const auto& entry : Calls()) {
    if (entry.second->m_hCall == hCall) return entry.second;
  }
  return nullptr;
}

T_Qor_VoipCall FindById(T_Qor_UInt32 uiId) {
  const auto found = Calls().find(uiId);
  return found == Calls().end() ? nullptr : found->second;
}

}  // namespace

CallScope::CallScope() : m_status(Qor_MSManagerLock()), m_bLocked(Qor_IsSuccess(m_status)) {}

CallScope::CallScope(T_Qor_MSSessionStateMachine hCall)
    : m_status(Qor_MSManagerLock()), m_bLocked(Qor_IsSuccess(m_status)) {
  if (!m_bLocked) return;
  if (hCall == nullptr) {
    m_status = e_Qor_Status_InvalidHandle;
    return;
  }
  Enter(FindByHandle(hCall));
}

CallScope::CallScope(T_Qor_UInt32 uiId)
    : m_status(Qor_MSManagerLock()), m_bLocked(Qor_IsSuccess(m_status)) {
  if (m_bLocked) Enter(FindById(uiId));
}

void CallScope::Enter(T_Qor_VoipCall hCall) {
  m_hCall = hCall;
  if (hCall == nullptr) {
    m_status = e_Qor_Status_EndedLifetime;
    return;
  }
  hCall->m_uiScopes++;
}

CallScope::~CallScope() {
  if (m_hCall != nullptr && --m_hCall->m_uiScopes == 0 && m_hCall->m_bEnded != 0) {
    Qor_Free(&m_hCall);
  }
  if (m_bLocked) Qor_MSManagerUnlock();
}

T_Qor_Status Register(T_Qor_VoipCall hCall) {
  // Ids are never reused while a call may hold one: 2^32 calls wrap.
  do {
    ++g_uiLastId;
  } while (g_uiLastId == 0 || FindById(g_uiLastId) != nullptr);
  hCall->m_uiId = g_uiLastId;
  Calls()[hCall->m_uiId] = hCall;
  PromiseChannel(hCall, true);
  g_uiLiveCalls = static_cast<T_Qor_UInt32>(Calls().size());
  return e_Qor_Status_Success;
}

void Unregister(T_Qor_VoipCall hCall) {
  Calls().erase(hCall->m_uiId);
  PromiseChannel(hCall, false);
  g_uiLiveCalls = static_cast<T_Qor_UInt32>(Calls().size());
  hCall->m_bEnded = 1;
  if (hCall->m_uiScopes == 0) Qor_Free(&hCall);
}

T_Qor_UInt32 CountCalls() { return g_uiLiveCalls; }

void PromiseChannel(T_Qor_VoipCall hCall, bool bPromised) {
  if ((hCall->m_bChannelPromised != 0) == bPromised) return;
  hCall->m_bChannelPromised = bPromised ? 1 : 0;
  if (bPromised) {
    ++g_uiPromised;
  } else {
    --g_uiPromised;
  }
}

T_Qor_UInt32 CountPromisedChannels() { return g_uiPromised; }

}  // namespace qor_voip
