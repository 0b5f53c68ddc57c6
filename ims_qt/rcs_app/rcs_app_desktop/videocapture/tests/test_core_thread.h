// A core thread as the component container runs one: a queue and a loop
// that serves invoke messages, installed where Qor_CoreThreadInvoke looks.
#ifndef VIDEOCAPTURE_TESTS_TEST_CORE_THREAD_H
#define VIDEOCAPTURE_TESTS_TEST_CORE_THREAD_H

#include <atomic>

#include "qor_deferred.h"
#include "qor_thread.h"
#include "wait_until.h"

class TestCoreThread {
 public:
  TestCoreThread() {
    Qor_CoreThreadUseSlot(&m_slot);
    T_Qor_ThreadTemplate layout{0, 0, nullptr, this, Loop};
    Qor_ThreadCreate(&layout, &m_thread);
    Qor_ThreadQueueCreate(m_thread);
    Qor_ThreadStart(&m_thread);
    m_slot = m_thread;
  }
  ~TestCoreThread() { Stop(); }
  // Lets invokes reach the thread, or refuses them as with no core thread.
  void Serve(bool serve) { m_slot = serve ? m_thread : nullptr; }
  // Runs what was posted before it ends: a conversion left in the queue
  // would hold its renderer for ever.
  void Stop() {
    if (m_thread == nullptr) return;
    m_slot = m_thread;
    std::atomic<bool> drained{false};
    if (Qor_CoreThreadInvoke([](T_Qor_UserData user, uintptr_t) { static_cast<std::atomic<bool>*>(user)->store(true); },
                             &drained, 0) == e_Qor_Status_Success) {
      WaitUntil([&] { return drained.load(); });
    }
    m_slot = nullptr;
    Qor_CoreThreadUseSlot(nullptr);
    Qor_ThreadDestroy(&m_thread, 0);
  }

 private:
  static T_Qor_UInt32 Loop(void* pParameter) {
    T_Qor_Thread self = static_cast<TestCoreThread*>(pParameter)->m_thread;
    for (;;) {
      T_Qor_UInt32 id = 0;
      uintptr_t w[4] = {};
      const T_Qor_Status status = Qor_ThreadReceiveMessage(self, 100, &id, &w[0], &w[1], &w[2], &w[3]);
      if (status == e_Qor_Status_EndedLifetime) return 0;
      if (status == e_Qor_Status_Success && id == kQorThreadMessageInvoke)
        reinterpret_cast<T_Qor_ThreadInvokeFunction>(w[0])(w[1], w[2], w[3]);
    }
  }

  T_Qor_Thread m_thread = nullptr;
  T_Qor_Thread m_slot = nullptr;
};

#endif
