// Sessions of the session manager as the peer tests and benchmarks make
// them: the neighbours a session needs below it, what its listener heard,
// and an outgoing session from alice to a target.
#ifndef OSTREL_TEST_SESSION_CALL_H
#define OSTREL_TEST_SESSION_CALL_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller_world.h"
#include "core_text.h"
#include "qor_bearer_neighbours.h"
#include "qor_call_info.h"
#include "qor_session_manager.h"
#include "qor_session_media.h"
#include "qor_sdp_provider_neighbours.h"
#include "qor_sip_uri.h"

// The controller's fake neighbours with the media manager, SDP provider and
// bearer manager filled in.
inline T_Qor_ServiceManagerNeighbours SessionNeighbours() {
  T_Qor_ServiceManagerNeighbours n = controller_test::FakeNeighbours();
  Qor_SdpProvider_FillNeighbours(&n);
  Qor_QosFillNeighbours(&n);
  return n;
}

// What a session's listener heard, one text a slot; slots come on the SIP
// thread, so the texts are guarded and waited for (bounded).
class SessionHeard {
 public:
  void Add(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_texts.push_back(text);
    m_changed.notify_all();
  }
  // Until the text itself was heard.
  bool Wait(const std::string& text) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(20), [&] {
      return std::find(m_texts.begin(), m_texts.end(), text) != m_texts.end();
    });
  }
  // Until `count` texts heard begin with `prefix`.
  bool WaitCount(const std::string& prefix, size_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(20),
                              [&] { return CountLocked(prefix) >= count; });
  }
  std::vector<std::string> Starting(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> found;
    for (const std::string& text : m_texts)
      if (text.compare(0, prefix.size(), prefix) == 0) found.push_back(text);
    return found;
  }
  std::string All() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::string all;
    for (const std::string& text : m_texts) all += text + "; ";
    return all;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_texts.clear();
  }

 private:
  size_t CountLocked(const std::string& prefix) const {
    return static_cast<size_t>(std::count_if(m_texts.begin(), m_texts.end(), [&](const auto& t) {
      return t.compare(0, prefix.size(), prefix) == 0;
    }));
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_texts;
};

// A listener that notes "connected" and "ended <reason>" in the Heard given
// as its user data and, as the owner, destroys the session when it ends.
template <typename Heard>
T_Qor_SessionListener ConnectedEndedListener() {
  T_Qor_SessionListener l{};
  l.fnConnected = [](T_Qor_UserData u, T_Qor_HSession, T_Qor_UInt8, T_Qor_UInt8) {
    static_cast<Heard*>(u)->Add("connected");
    return T_Qor_Status{10};
  };
  l.fnEnded = [](T_Qor_UserData u, T_Qor_HSession h, T_Qor_Int32 reason) {
    static_cast<Heard*>(u)->Add("ended " + std::to_string(reason));
    T_Qor_HSession hDone = h;
    Qor_SessionManagerDestroySession(&hDone);
    return T_Qor_Status{10};
  };
  return l;
}

// The session manager goes under the core's mutex, as the ServiceManager
// destroys it; the kit's last callbacks for its calls then drain.
inline void DestroySessionManager(T_Qor_Mutex hMutex, T_Qor_HSessionManager* phManager) {
  Qor_MutexLock(hMutex);
  Qor_SessionManagerDestroy(phManager);
  Qor_MutexUnlock(hMutex);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// An outgoing session on line 0 from alice to the target, one audio entry,
// the listener; not yet started. The caller holds the ServiceManager mutex.
// bIetf: without preconditions; bSessionTimer: the session timer asked for.
inline T_Qor_HSession NewSessionTo(T_Qor_HSessionManager hManager, const std::string& target,
                                   void* pUser, const T_Qor_SessionListener& listener,
                                   bool bIetf = true, bool bSessionTimer = false) {
  T_Qor_HSession h = nullptr;
  Qor_SessionManagerCreateSession(hManager, 0, &h);
  T_Qor_HCallInfo hInfo = nullptr;
  Qor_SessionManagerGetCallInfo(h, &hInfo);
  Text local("sip:alice@127.0.0.1"), remote(target);
  T_Qor_HSipUri hLocal = nullptr, hRemote = nullptr;
  Qor_SipUriParse(&hLocal, local.h);
  Qor_SipUriParse(&hRemote, remote.h);
  Qor_SessionManagerSetLocalUri(hInfo, hLocal);
  Qor_SessionManagerSetRemoteUri(hInfo, hRemote);
  Qor_SipUriDestroy(&hLocal);
  Qor_SipUriDestroy(&hRemote);
  if (bIetf) Qor_SessionManagerSetIetfMode(hInfo);
  if (bSessionTimer) Qor_SessionManagerSetSessionTimer(hInfo, 1);
  T_Qor_UInt8 index = 0;
  T_Qor_MediaEntry* pEntry = nullptr;
  Qor_SessionManagerCreateMediaEntry(hInfo, 1, &index, &pEntry);
  T_Qor_UInt16 id = 0;
  Qor_SessionManagerAddListener(h, pUser, &listener, &id);
  return h;
}

// The dialog of the first session the session layer has, as a Replaces
// value naming it from our peer's side (empty when there is none).
inline std::string FirstSessionsReplaces(T_Qor_Mutex hMutex) {
  Qor_MutexLock(hMutex);
  T_Qor_HSession hLayer = nullptr;
  T_Qor_HString hLocal = nullptr, hRemote = nullptr, hCallId = nullptr;
  T_Qor_Int32 state = 0;
  std::string replaces;
  if (Qor_IsSuccess(Qor_SessionManagerGetSessionAt(0, &hLayer)) &&
      Qor_IsSuccess(
          Qor_SessionManagerGetDialogInfo(hLayer, &hLocal, &hRemote, &hCallId, &state))) {
    replaces = AsciiOf(hCallId) + ";to-tag=" + AsciiOf(hLocal) + ";from-tag=" + AsciiOf(hRemote);
  }
  Qor_MutexUnlock(hMutex);
  return replaces;
}

#endif
