// Holds the timer worker inside a callback until opened, so that timers
// started and notifications posted meanwhile wait behind it together,
// however slowly the test's own thread runs.
#ifndef WORKER_GATE_H
#define WORKER_GATE_H

#include <gtest/gtest.h>

#include <atomic>

#include "qor_timer.h"
#include "wait_until.h"

struct WorkerGate {
  std::atomic<bool> entered{false}, open{false};
  T_Qor_Timer timer = nullptr;
  static void Hold(T_Qor_UserData user, T_Qor_Status) {
    WorkerGate* gate = static_cast<WorkerGate*>(user);
    gate->entered = true;
    WaitUntil([&] { return gate->open.load(); });
  }
  void Close() {
    ASSERT_EQ(Qor_TimerCreate(&timer), e_Qor_Status_Success);
    ASSERT_EQ(Qor_TimerStart(timer, Hold, this, 10), e_Qor_Status_Success);
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  }
  void Open() { open = true; }
  // A test that failed while closed still lets the worker go.
  ~WorkerGate() {
    open = true;
    Qor_TimerDestroy(&timer);
  }
};

#endif
