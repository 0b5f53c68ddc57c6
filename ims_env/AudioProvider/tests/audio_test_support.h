// Shared fixtures of the codec engine tests: an engine over the null sound
// device (never a real card), a recorder of stream state reports, and the
// null device's taps that feed the microphone and collect the speaker.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "env_audio_device.h"
#include "qor_codec_engine.h"
#include "qor_thread.h"

namespace audio_test {

constexpr auto kWait = std::chrono::seconds(10);

// Waits, bounded, until a condition over guarded data holds.
class Monitor {
 public:
  template <typename F>
  void Update(F change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    change();
    m_changed.notify_all();
  }
  bool WaitUntil(const std::function<bool()>& condition) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kWait, condition);
  }
  template <typename F>
  auto Read(F read) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return read();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

// Posts fn to the engine's input or output task: at priority 0 it runs
// before the device events waiting there, at 1 behind those already posted.
inline bool PostToTask(T_Qor_CodecEngine hEngine, bool onInput, T_Qor_UInt32 priority,
                       std::function<void()> fn) {
  auto* pJob = new std::function<void()>(std::move(fn));
  const T_Qor_ThreadInvokeFunction run = [](uintptr_t job, uintptr_t, uintptr_t) {
    std::unique_ptr<std::function<void()>> pOwned(reinterpret_cast<std::function<void()>*>(job));
    (*pOwned)();
  };
  const uintptr_t words[2] = {reinterpret_cast<uintptr_t>(run), reinterpret_cast<uintptr_t>(pJob)};
  const T_Qor_Status status =
      onInput ? Qor_CodecEnginePostInput(hEngine, priority, kQorThreadMessageInvoke, words[0],
                                         words[1], 0, 0)
              : Qor_CodecEnginePostOutput(hEngine, priority, kQorThreadMessageInvoke, words[0],
                                          words[1], 0, 0);
  if (status == 10) return true;
  delete pJob;
  return false;
}

// Runs fn on the task ahead of its device events and waits for it.
inline bool RunOnTask(T_Qor_CodecEngine hEngine, bool onInput, std::function<void()> fn) {
  struct Done {
    Monitor monitor;
    bool done = false;
  };
  auto pDone = std::make_shared<Done>();
  const bool posted = PostToTask(hEngine, onInput, 0, [pDone, fn] {
    fn();
    pDone->monitor.Update([&] { pDone->done = true; });
  });
  return posted && pDone->monitor.WaitUntil([&] { return pDone->done; });
}

struct StateReport {
  T_Qor_UInt32 state, reason;
  bool operator==(const StateReport& other) const {
    return state == other.state && reason == other.reason;
  }
};

// Every fnStateChanged of a stream, with the thread it arrived on.
struct StateLog {
  Monitor monitor;
  std::vector<StateReport> reports;
  std::vector<std::thread::id> threads;

  static T_Qor_Status Record(T_Qor_UserData pUser, T_Qor_UInt32 state, T_Qor_UInt32 reason) {
    StateLog* pLog = static_cast<StateLog*>(pUser);
    pLog->monitor.Update([&] {
      pLog->reports.push_back({state, reason});
      pLog->threads.push_back(std::this_thread::get_id());
    });
    return 10;
  }
  bool WaitFor(size_t count) {
    return monitor.WaitUntil([&] { return reports.size() >= count; });
  }
  StateReport At(size_t index) {
    return monitor.Read([&] { return reports.at(index); });
  }
  std::vector<StateReport> All() {
    return monitor.Read([&] { return reports; });
  }
};

// The speaker and the microphone of the null device.
struct NullAudio {
  Monitor monitor;
  std::vector<T_Qor_Int16> played;
  std::function<T_Qor_Int16()> microphone = [] { return T_Qor_Int16{0}; };
  // Called on the device's thread once a chunk has played; set it under the monitor.
  std::function<void()> onPlayed;

  NullAudio() {
    Env_AudioSelectBackend(e_Env_AudioBackend_Null);
    const Env_AudioNullTap tap{Source, Sink, this};
    Env_AudioSetNullTap(&tap);
  }
  ~NullAudio() { Env_AudioSetNullTap(nullptr); }
  static void Source(void* pUser, int16_t* pSamples, size_t count) {
    NullAudio* pAudio = static_cast<NullAudio*>(pUser);
    for (size_t i = 0; i < count; ++i) pSamples[i] = pAudio->microphone();
  }
  static void Sink(void* pUser, const int16_t* pSamples, size_t count) {
    NullAudio* pAudio = static_cast<NullAudio*>(pUser);
    std::function<void()> onPlayed;
    pAudio->monitor.Update([&] {
      pAudio->played.insert(pAudio->played.end(), pSamples, pSamples + count);
      onPlayed = pAudio->onPlayed;
    });
    if (onPlayed) onPlayed();
  }
  // The played audio from its first non-zero sample on, once that many are there.
  std::vector<T_Qor_Int16> AudibleOnce(size_t count) {
    std::vector<T_Qor_Int16> audible;
    monitor.WaitUntil([&] {
      size_t first = 0;
      while (first < played.size() && played[first] == 0) ++first;
      if (played.size() - first < count) return false;
      audible.assign(played.begin() + first, played.begin() + first + count);
      return true;
    });
    return audible;
  }
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Qor_CodecEngineCreate(&m_hEngine), 10); }
  void TearDown() override { Qor_CodecEngineDestroy(&m_hEngine); }

  NullAudio m_audio;
  T_Qor_CodecEngine m_hEngine = nullptr;
};

inline T_Qor_CodecConfig G711(T_Qor_UInt8 type = 1, T_Qor_UInt8 frameMs = 10) {
  T_Qor_CodecConfig config{};
  config.codecType = type;
  config.flag = 1;
  config.clockRate = 8000;
  config.channels = 1;
  config.frameMs = frameMs;
  config.packetMs = 20;
  return config;
}

}  // namespace audio_test
