// The service API as an application meets it: the core's three folders set
// to fresh temporary ones holding the line's configuration, and a test
// application that records every callback with its time and thread.
#ifndef SERVICE_API_FRAMEWORK_WORLD_H
#define SERVICE_API_FRAMEWORK_WORLD_H

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "controller_world.h"
#include "env_audio_device.h"
#include "env_tone_player.h"
#include "ims_service_api.h"
#include "qor_file.h"
#include "qor_thread.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace service_api_test {

inline std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline T_Qor_UInt32 ThreadId() {
  T_Qor_UInt32 id = 0;
  Qor_GetCurrentThreadId(&id);
  return id;
}

// One callback as the application heard it.
struct Heard {
  std::string kind;  // "create", "line", "service", "destroy", "done"
  std::int64_t a = 0, b = 0, c = 0;
  std::int64_t ms = 0;
  T_Qor_UInt32 thread = 0;
};

// A test application: its callback table and everything it heard.
class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const T_Ims_FrameworkCallbacks table{OnLine, OnService, nullptr};

  T_Qor_Status Create() {
    started = NowMs();
    return Ims_Create(this, &table, OnCreate);
  }
  T_Qor_Status Destroy() { return Ims_Destroy(appId.load(), OnDestroy, this); }

  std::vector<Heard> All() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heard;
  }
  std::vector<Heard> Of(const std::string& kind) {
    std::vector<Heard> some;
    for (const Heard& h : All())
      if (h.kind == kind) some.push_back(h);
    return some;
  }
  size_t Count(const std::string& kind) { return Of(kind).size(); }
  bool WaitFor(const std::string& kind, size_t count = 1,
               std::chrono::seconds limit = std::chrono::seconds(10)) {
    return WaitUntil([&] { return Count(kind) >= count; }, limit);
  }
  // Until a line report with that state.
  bool WaitLine(std::int64_t state, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return WaitUntil(
        [&] {
          for (const Heard& h : Of("line"))
            if (h.a == state) return true;
          return false;
        },
        limit);
  }

  static void OnCreate(void* pUser, T_Qor_UInt16 usAppId, T_Qor_Status status) {
    auto* app = static_cast<App*>(pUser);
    if (status == e_Qor_Status_Success) app->appId = usAppId;
    app->Add({"create", usAppId, status});
  }
  static void OnLine(void* pUser, T_Qor_Int32 state, T_Qor_Int32 reason, T_Qor_Int32 status) {
    static_cast<App*>(pUser)->Add({"line", state, reason, status});
  }
  static void OnService(void* pUser, T_Qor_UInt32 mask, T_Qor_UInt32 online, T_Qor_Int32 reason) {
    static_cast<App*>(pUser)->Add({"service", mask, online, reason});
  }
  static void OnDestroy(void* pUser, T_Qor_Status status) {
    static_cast<App*>(pUser)->Add({"destroy", status});
  }
  static void OnDone(void* pUser, T_Qor_Status status) {
    static_cast<App*>(pUser)->Add({"done", status});
  }

  std::atomic<T_Qor_UInt16> appId{0};
  std::int64_t started = 0;

 private:
  void Add(Heard heard) {
    heard.ms = NowMs();
    heard.thread = ThreadId();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heard.push_back(heard);
  }
  std::mutex m_mutex;
  std::vector<Heard> m_heard;
};

// The three folders, the configuration in the first, and a headless
// sound path (no desktop sound system starting threads beside the core's).
class Folders {
 public:
  explicit Folders(const std::string& config) {
    std::ofstream(configuration.File("IMS_Config.ini"), std::ios::binary)
        << controller_test::Entry("ProfileName", "IMS_Config.ini") << config;
    std::ofstream(configuration.File("sim_params.txt"), std::ios::binary)
        << controller_test::kSimParams;
    Env_TonePlayerSelectSink(e_Env_ToneSink_None);
    Env_AudioSelectBackend(e_Env_AudioBackend_Null);
    status = Qor_FileSetFolders(configuration.Path().c_str(), data.Path().c_str(),
                                traces.Path().c_str());
  }
  ~Folders() { Qor_FileSetFolders(nullptr, nullptr, nullptr); }
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;

  TempDir configuration, data, traces;
  T_Qor_Status status = 0;
};

// An application's line on its own, never signing in by itself.
inline std::string OfflineLineConfig() {
  using namespace controller_test;
  return PuidListEntry({"sip:alice@ostrel.test"}) + Entry("AutoLogin", "NEVER") +
         Entry("HomeDomainName", "sip:ostrel.test") + Entry("AuthenticationType", "DIGEST") +
         Entry("PrivateId", "alice@ostrel.test") + Entry("SipUserPassword", "pw");
}

}  // namespace service_api_test

#endif
