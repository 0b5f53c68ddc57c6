// Holds the core's timer worker in one callback until released, so that
// the timers due meanwhile (a link context's result, a deferred report)
// stay pending while a test acts in the window before them.
#ifndef OSTREL_TEST_BUSY_TIMER_WORKER_H
#define OSTREL_TEST_BUSY_TIMER_WORKER_H

#include <atomic>

#include "qor_timer.h"
#include "wait_until.h"

class BusyTimerWorker {
 public:
  BusyTimerWorker() {
    Qor_TimerCreate(&m_hTimer);
    Qor_TimerStart(m_hTimer, Hold, this, kQorTimerAsap);
    WaitUntil([this] { return m_held.load(); });
  }
  ~BusyTimerWorker() {
    Release();
    Qor_TimerDestroyWaiting(&m_hTimer);
  }
  bool Held() const { return m_held; }
  void Release() { m_released = true; }

 private:
  static void Hold(T_Qor_UserData user, T_Qor_Status) {
    auto* self = static_cast<BusyTimerWorker*>(user);
    self->m_held = true;
    WaitUntil([self] { return self->m_released.load(); });
  }
  T_Qor_Timer m_hTimer = nullptr;
  std::atomic<bool> m_held{false}, m_released{false};
};

#endif
