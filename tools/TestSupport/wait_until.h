// Bounded waiting for something another thread does, and the monotonic time
// in milliseconds.
#ifndef WAIT_UNTIL_H
#define WAIT_UNTIL_H

#include <chrono>
#include <functional>
#include <thread>

// True as soon as the condition holds; false after the limit (10 s unless
// given) without it (a hang fails the test instead of blocking the suite).
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A thread joined when it goes out of scope, so that a failed assertion
// returning early waits for it instead of ending the program.
struct JoiningThread {
  JoiningThread(std::thread&& thread) : m_thread(std::move(thread)) {}  // NOLINT: converts
  JoiningThread(JoiningThread&&) = default;
  ~JoiningThread() {
    if (m_thread.joinable()) m_thread.join();
  }
  void join() { m_thread.join(); }
  std::thread m_thread;
};

inline double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

#endif
