// Helpers of the tone tests: a temporary directory of tone files made at
// run time with sox, a recorder of completions that waits with a bound,
// counters of files started and of beep samples played, and the silent
// outputs every test plays into.
#ifndef TONES_TEST_SUPPORT_H
#define TONES_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "env_audio_device.h"
#include "env_tone_player.h"

class ToneDir {
 public:
  ToneDir() {
    char pattern[] = "/tmp/ostrel-tones-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ToneDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // A sine tone of the given length; the type follows the format (wav or mp3),
  // whatever the file's own name says.
  void MakeTone(const std::string& name, const char* format = "wav", double seconds = 0.05) const {
    std::string command = "sox -q -n -r 8000 -c 1 -t " + std::string(format) + " '" + File(name) +
                          "' synth " + std::to_string(seconds) + " sine 440";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  void WriteBytes(const std::string& name, const std::vector<unsigned char>& bytes) const {
    std::ofstream out(File(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  void Remove(const std::string& name) const { std::remove(File(name).c_str()); }

 private:
  std::string path_;
};

// Collects the values of completions, in order, from any thread.
template <typename T>
class Recorder {
 public:
  void Add(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(value);
    changed_.notify_all();
  }
  // True once count values are in; false after 60 s (a hang fails the test;
  // a loaded machine plays the tone files late).
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return values_.size() >= count; });
  }
  std::vector<T> Values() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> values_;
};

// Counts the files the player starts and the samples the null wave-out plays.
struct PlayCounters {
  std::atomic<int> filesStarted{0};
  std::atomic<size_t> samplesPlayed{0};
};

inline PlayCounters g_counters;

// True once n files have started; false after 10 s.
inline bool WaitUntilFilesStarted(int n) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_counters.filesStarted.load() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void CountFileStart(void*) { ++g_counters.filesStarted; }
inline void CountSamples(void*, const int16_t* pSamples, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (pSamples[i] != 0) ++g_counters.samplesPlayed;
}

// Every test plays into silent outputs and counts what was played.
class SilentOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    Env_AudioSelectBackend(e_Env_AudioBackend_Null);
    Env_TonePlayerSelectSink(e_Env_ToneSink_Fake);
    g_counters.filesStarted = 0;
    g_counters.samplesPlayed = 0;
    Env_TonePlayerSetStartTap(CountFileStart, nullptr);
    static const Env_AudioNullTap tap{nullptr, CountSamples, nullptr};
    Env_AudioSetNullTap(&tap);
  }
  void TearDown() override {
    Env_TonePlayerSetStartTap(nullptr, nullptr);
    Env_AudioSetNullTap(nullptr);
  }
};

#endif
