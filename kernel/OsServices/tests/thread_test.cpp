// Threads and their message queues: priority order, ring limits, the send
// hand-over between threads, cooperative stop and a thread ending itself.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qor_memory.h"
#include "qor_mutex.h"
#include "qor_thread.h"

namespace {

using namespace std::chrono_literals;

// The tests take thread records through create, queue, start and destroy, in two settings.
// QueueTest never starts its record and posts and receives on the test's own thread, which keeps
// queue order and limits free of scheduling. Worker starts a real thread that receives until
// destroy tells it to end, which shows the hand-over of sent messages and the joining. Routines
// passed as plain functions capture nothing and reach test state through their argument or through
// statics. Code reduces a status to its 16-bit code, the form in which failures are compared with
// the status constants.
T_Qor_UInt16 Code(T_Qor_Status status) { return Qor_StatusCode(status); }

struct Received {
  T_Qor_UInt32 id = 0;
  uintptr_t words[4] = {};
};

// A time-out of 0 takes what is queued or answers Timeout at once; the worker loop passes
// kQorWaitForever instead.
T_Qor_Status Receive(T_Qor_Thread hThread, T_Qor_UInt32 timeoutMs, Received* pOut) {
  return Qor_ThreadReceiveMessage(hThread, timeoutMs, &pOut->id, &pOut->words[0], &pOut->words[1],
                                  &pOut->words[2], &pOut->words[3]);
}

// A thread record with a queue that this thread itself reads.
class QueueTest : public testing::Test {
 protected:
  // The queue belongs to a record, so the record comes first. Without a template there is no
  // routine, and the fixture never starts one.
  void SetUp() override {
    ASSERT_EQ(Qor_ThreadCreate(nullptr, &m_hThread), e_Qor_Status_Success);
    ASSERT_EQ(Qor_ThreadQueueCreate(m_hThread), e_Qor_Status_Success);
  }
  // A record that was never started has nothing to stop or join, so destroy must succeed, also
  // after a test has removed the queue itself.
  void TearDown() override { EXPECT_EQ(Qor_ThreadDestroy(&m_hThread, 0), e_Qor_Status_Success); }

  T_Qor_Status Post(T_Qor_UInt32 priority, T_Qor_UInt32 id, uintptr_t w0 = 0) {
    return Qor_ThreadPostMessage(m_hThread, priority, id, w0, 0, 0, 0);
  }
  // Does not wait, as the tests post before they read. On an empty queue the expectation fails and
  // the id stays 0.
  T_Qor_UInt32 NextId() {
    Received message;
    EXPECT_EQ(Receive(m_hThread, 0, &message), e_Qor_Status_Success);
    return message.id;
  }

  T_Qor_Thread m_hThread = nullptr;
};

TEST_F(QueueTest, LowerPriorityNumberIsTakenFirstAndEachPriorityKeepsItsOrder) {
  // Pairs of priority and id. The ids are numbered so that the expected order is simply ascending:
  // 1 and 2 for priority 0, then 10 and 11, then 20 and 21.
  const T_Qor_UInt32 posted[][2] = {{2, 20}, {0, 1}, {1, 10}, {2, 21}, {0, 2}, {1, 11}};
  for (const auto& p : posted) ASSERT_EQ(Post(p[0], p[1]), e_Qor_Status_Success);
  for (T_Qor_UInt32 expected : {1u, 2u, 10u, 11u, 20u, 21u}) EXPECT_EQ(NextId(), expected);
  Received none;
  EXPECT_EQ(Code(Receive(m_hThread, 0, &none)), e_Qor_Status_Timeout);
}

TEST_F(QueueTest, FullRingRefusesWithSizeLimitationWhileOtherPrioritiesStillQueue) {
  // Each priority has its own ring, and 256 messages fill this one completely.
  for (T_Qor_UInt32 i = 0; i < 256; ++i) ASSERT_EQ(Post(1, 1000 + i), e_Qor_Status_Success) << i;
  EXPECT_EQ(Code(Post(1, 9999)), e_Qor_Status_SizeLimitation);
  EXPECT_EQ(Post(0, 7), e_Qor_Status_Success);
  EXPECT_EQ(NextId(), 7u);
  // Getting exactly 1000 to 1255 shows that the refused message was not stored and pushed no older
  // one out.
  for (T_Qor_UInt32 i = 0; i < 256; ++i) ASSERT_EQ(NextId(), 1000 + i);
  EXPECT_EQ(Post(1, 1), e_Qor_Status_Success) << "a drained ring takes messages again";
}

TEST_F(QueueTest, MessageCarriesPointerSizedWords) {
  int local = 0;
  uintptr_t pointer = reinterpret_cast<uintptr_t>(&local);
  // The id is posted as a number and compared by name below, which pins the value of the constant.
  // The word with all bits set would come back changed if it passed through a narrower type.
  ASSERT_EQ(Qor_ThreadPostMessage(m_hThread, 0, 288, pointer, ~uintptr_t{0}, 3, 4),
            e_Qor_Status_Success);
  Received message;
  ASSERT_EQ(Receive(m_hThread, 0, &message), e_Qor_Status_Success);
  EXPECT_EQ(message.id, kQorThreadMessageInvoke);
  EXPECT_EQ(message.words[0], pointer);
  EXPECT_EQ(message.words[1], ~uintptr_t{0});
  EXPECT_EQ(message.words[3], 4u);
}

TEST_F(QueueTest, UnknownPriorityIsRefusedAndWakesNobody) {
  // Valid priorities are 0 to 2, so 3 is the first one refused.
  EXPECT_EQ(Code(Post(3, 1)), e_Qor_Status_IllegalArgument);
  Received none;
  EXPECT_EQ(Code(Receive(m_hThread, 0, &none)), e_Qor_Status_Timeout);
}

TEST_F(QueueTest, ThreadWithoutQueueRefusesMessages) {
  // Only the queue goes; the record stays valid. InvalidHandle below therefore reports the missing
  // queue.
  ASSERT_EQ(Qor_ThreadQueueDestroy(m_hThread), e_Qor_Status_Success);
  EXPECT_EQ(Code(Post(0, 1)), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Code(Qor_ThreadSendMessage(m_hThread, 0, 1, 0, 0, 0, 0)), e_Qor_Status_InvalidHandle);
  Received none;
  EXPECT_EQ(Code(Receive(m_hThread, 0, &none)), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_ThreadQueueDestroy(m_hThread), e_Qor_Status_Success);  // nothing to destroy
}

// ---- running threads ------------------------------------------------------------

// A started thread that receives until it is asked to stop; what it takes
// is handed to the test through the callback.
class Worker {
 public:
  using OnMessage = void (*)(Worker*, const Received&);
  // The queue must exist before the start: the loop receives at once, and without a queue each
  // receive would fail immediately and the loop would spin.
  explicit Worker(OnMessage onMessage = nullptr, T_Qor_UInt32 stackSize = 0)
      : m_onMessage(onMessage) {
    T_Qor_ThreadTemplate tpl{0, stackSize, nullptr, this, &Worker::Loop};
    EXPECT_EQ(Qor_ThreadCreate(&tpl, &m_hThread), e_Qor_Status_Success);
    EXPECT_EQ(Qor_ThreadQueueCreate(m_hThread), e_Qor_Status_Success);
    EXPECT_EQ(Qor_ThreadStart(&m_hThread), e_Qor_Status_Success);
  }
  // A test that has destroyed the thread itself leaves the handle null, and nothing is done twice.
  // Otherwise destroy joins the loop here, before the members it uses go away.
  ~Worker() {
    if (m_hThread != nullptr) {
      EXPECT_EQ(Qor_ThreadDestroy(&m_hThread, 0), e_Qor_Status_Success);
    }
  }

  T_Qor_Thread m_hThread = nullptr;
  // Atomic because tests read it while the loop is still running.
  std::atomic<int> m_taken{0};
  std::atomic<bool> m_ended{false};
  // Written once, before the first receive; a test may read it only after a message has been
  // taken.
  T_Qor_UInt32 m_seenId = 0;

 private:
  // Static because the thread routine receives nothing but a plain pointer, through which the
  // worker object is passed.
  static T_Qor_UInt32 Loop(void* pSelf) {
    Worker* self = static_cast<Worker*>(pSelf);
    Qor_GetCurrentThreadId(&self->m_seenId);
    Received message;
    for (;;) {
      T_Qor_Status status = Receive(self->m_hThread, kQorWaitForever, &message);
      // The only way out of the loop: destroy ends the wait with this status. Other failures are
      // skipped and the loop receives again.
      if (Code(status) == e_Qor_Status_EndedLifetime) break;
      if (status != e_Qor_Status_Success) continue;
      // Counted before the callback, so a callback that blocks does not hold back the count.
      ++self->m_taken;
      if (self->m_onMessage != nullptr) self->m_onMessage(self, message);
    }
    // The last thing the loop does, so seeing it true right after destroy proves that destroy
    // waited.
    self->m_ended = true;
    return 0;
  }
  OnMessage m_onMessage;
};

TEST(ThreadStop, DestroyAsksTheLoopToStopAndJoinsIt) {
  Worker worker;
  // The test waits until this message is taken, so destroy meets a loop that is running and not a
  // thread still starting up.
  ASSERT_EQ(Qor_ThreadPostMessage(worker.m_hThread, 0, 5, 0, 0, 0, 0), e_Qor_Status_Success);
  while (worker.m_taken.load() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(Qor_ThreadDestroy(&worker.m_hThread, 0), e_Qor_Status_Success);
  EXPECT_EQ(worker.m_hThread, nullptr);
  EXPECT_TRUE(worker.m_ended) << "destroy returned before the loop had ended";
}

TEST(ThreadStop, IdIsTheOneTheThreadSeesItself) {
  Worker worker;
  T_Qor_UInt32 id = 0;
  ASSERT_EQ(Qor_ThreadGetId(worker.m_hThread, &id), e_Qor_Status_Success);
  // A send returns once the loop has taken the message, and the loop stores its id before its
  // first receive. That order makes reading the id below valid.
  ASSERT_EQ(Qor_ThreadSendMessage(worker.m_hThread, 0, 1, 0, 0, 0, 0), e_Qor_Status_Success);
  // Both ids start at 0, so without this check two that were never set would compare equal.
  EXPECT_NE(id, 0u);
  EXPECT_EQ(id, worker.m_seenId);
}

// Holds the receiver after it has taken a message until the sender has
// returned; a send that waited for the receiver's work would leave it
// waiting into the time-out.
struct HandOver {
  T_Qor_Semaphore hSenderBack = nullptr;
  std::atomic<T_Qor_UInt16> receiverWait{0};
};
// Global because the callback is a plain function pointer and cannot capture it.
HandOver g_handOver;

TEST(ThreadSend, ReturnsOnceTheReceiverHasTakenTheMessageNotWhenItIsDone) {
  ASSERT_EQ(Qor_SemaphoreCreate(1, 0, nullptr, &g_handOver.hSenderBack), e_Qor_Status_Success);
  {
    // The inner block ends the worker, and so joins its callback, before the result is read and
    // the semaphore destroyed.
    Worker worker([](Worker*, const Received& message) {
      if (message.id == 1)
        g_handOver.receiverWait = Code(Qor_SemaphoreWait(&g_handOver.hSenderBack, 5000));
    });
    ASSERT_EQ(Qor_ThreadSendMessage(worker.m_hThread, 1, 1, 0, 0, 0, 0), e_Qor_Status_Success);
    // Reached only once the send has returned. Had the send waited for the callback, this release
    // would come after the callback's 5 seconds and its wait would have timed out.
    ASSERT_EQ(Qor_SemaphoreRelease(&g_handOver.hSenderBack), e_Qor_Status_Success);
  }
  EXPECT_EQ(g_handOver.receiverWait.load(), e_Qor_Status_Success);
  Qor_SemaphoreDestroy(&g_handOver.hSenderBack);
}

TEST(ThreadSend, ConcurrentSendersAreAllHandedOver) {
  Worker worker;
  std::vector<std::thread> senders;
  std::atomic<int> delivered{0};
  for (int round = 0; round < 3; ++round) {
    // Eight senders over three priorities, so some compete for the same ring and others do not.
    // The index is captured by value because the loop moves on while the threads run.
    for (int i = 0; i < 8; ++i)
      senders.emplace_back([&, i] {
        for (int n = 0; n < 50; ++n)
          if (Qor_ThreadSendMessage(worker.m_hThread, i % 3, 100 + i, n, 0, 0, 0) ==
              e_Qor_Status_Success)
            ++delivered;
      });
    // Joining before the next round lets a further group of new threads send to the same queue
    // after the earlier ones are gone.
    for (std::thread& sender : senders) sender.join();
    senders.clear();
  }
  EXPECT_EQ(delivered.load(), 3 * 8 * 50);
  // A send can return after the loop has taken the message but before it has counted it, so the
  // total is settled only after the join.
  ASSERT_EQ(Qor_ThreadDestroy(&worker.m_hThread, 0),
            e_Qor_Status_Success);  // the loop has counted all
  EXPECT_EQ(worker.m_taken.load(), 3 * 8 * 50);
}

TEST(ThreadStart, StackIsAtLeast256KiBWhateverIsAsked) {
  static std::atomic<size_t> stackSize{0};
  T_Qor_ThreadTemplate tpl{0, 0, nullptr, nullptr, [](void*) -> T_Qor_UInt32 {
                             pthread_attr_t attr;
                             // Asks for the attributes of the running thread, so the test sees the
                             // stack it really got and not the size requested. The attribute
                             // object has to be destroyed afterwards.
                             pthread_getattr_np(pthread_self(), &attr);
                             size_t size = 0;
                             pthread_attr_getstacksize(&attr, &size);
                             pthread_attr_destroy(&attr);
                             stackSize = size;
                             return 0;
                           }};
  // All three sizes lie below the minimum, and 0 means no size was asked for.
  for (T_Qor_UInt32 asked : {0u, 8192u, 65536u}) {
    // Reset each time, so a routine that did not run cannot pass on the value of the round before.
    stackSize = 0;
    T_Qor_Thread hThread = nullptr;
    ASSERT_EQ(Qor_ThreadCreate(&tpl, &hThread), e_Qor_Status_Success);
    // Set on the created record before the start, as the stack is laid out when the thread begins.
    ASSERT_EQ(Qor_ThreadSetStackSize(&hThread, asked), e_Qor_Status_Success);
    ASSERT_EQ(Qor_ThreadStart(&hThread), e_Qor_Status_Success);
    ASSERT_EQ(Qor_ThreadDestroy(&hThread, 0), e_Qor_Status_Success);  // joins the ended routine
    EXPECT_GE(stackSize.load(), 256u * 1024) << "asked for " << asked;
  }
}

// Signals from the thread's own exit path, which only runs when the thread
// really ends.
struct ExitWitness {
  // Runs when the routine's frame is left, by a return or by unwinding from inside the destroy
  // call.
  ~ExitWitness() { Qor_SemaphoreRelease(&hEnded); }
  static T_Qor_Semaphore hEnded;
};
T_Qor_Semaphore ExitWitness::hEnded = nullptr;
std::atomic<bool> g_ranPastOwnDestroy{false};

T_Qor_UInt32 DestroyItself(void* pHandle) {
  // Must be constructed before the destroy call, since nothing after that call is meant to run.
  ExitWitness witness;
  T_Qor_Thread* phSelf = static_cast<T_Qor_Thread*>(pHandle);
  Qor_ThreadDestroy(phSelf, 3);
  // Reached only if destroy came back to its caller.
  g_ranPastOwnDestroy = true;
  return 0;
}

TEST(ThreadStop, ThreadDestroyingItsOwnRecordEndsThere) {
  ASSERT_EQ(Qor_SemaphoreCreate(1, 0, nullptr, &ExitWitness::hEnded), e_Qor_Status_Success);
  // The routine gets the address of this variable before create has filled it, which works because
  // it reads it only after the start.
  static T_Qor_Thread hSelf = nullptr;
  T_Qor_ThreadTemplate tpl{0, 0, nullptr, &hSelf, DestroyItself};
  ASSERT_EQ(Qor_ThreadCreate(&tpl, &hSelf), e_Qor_Status_Success);
  ASSERT_EQ(Qor_ThreadQueueCreate(hSelf), e_Qor_Status_Success);
  ASSERT_EQ(Qor_ThreadStart(&hSelf), e_Qor_Status_Success);
  // Waits for the thread's exit path before looking at what it left; without this the two checks
  // below would race with it.
  EXPECT_EQ(Qor_SemaphoreWait(&ExitWitness::hEnded, 5000), e_Qor_Status_Success);
  EXPECT_FALSE(g_ranPastOwnDestroy.load());
  // Destroy cleared the caller's variable although it never returned to the routine.
  EXPECT_EQ(hSelf, nullptr);
  Qor_SemaphoreDestroy(&ExitWitness::hEnded);
}

TEST(ThreadStop, ThreadThatIgnoresTheStopIsLeftRunningAndFreesItselfLater) {
  static T_Qor_Semaphore hRelease = nullptr;
  static std::atomic<bool> finished;
  // Statics outlive a run of the test, so a repeated run would otherwise start with true.
  finished = false;
  ASSERT_EQ(Qor_SemaphoreCreate(1, 0, nullptr, &hRelease), e_Qor_Status_Success);
  T_Qor_ThreadTemplate tpl{0, 0, nullptr, nullptr, [](void*) -> T_Qor_UInt32 {
                             Qor_SemaphoreWait(&hRelease, 10000);
                             finished = true;
                             return 0;
                           }};
  T_Qor_Thread hThread = nullptr;
  ASSERT_EQ(Qor_ThreadCreate(&tpl, &hThread), e_Qor_Status_Success);
  ASSERT_EQ(Qor_ThreadQueueCreate(hThread), e_Qor_Status_Success);
  ASSERT_EQ(Qor_ThreadStart(&hThread), e_Qor_Status_Success);
  // The routine waits on its own semaphore and never looks for the stop, so destroy gives up. The
  // handle is cleared all the same and the caller cannot use the record any more.
  EXPECT_EQ(Code(Qor_ThreadDestroy(&hThread, 0)), e_Qor_Status_Timeout);
  EXPECT_EQ(hThread, nullptr);
  // Shows that the time-out left the thread alive; the release comes only after this check.
  EXPECT_FALSE(finished.load());
  Qor_SemaphoreRelease(&hRelease);
  while (!finished.load()) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // let it free its record before the leak check
  Qor_SemaphoreDestroy(&hRelease);
}

TEST(ThreadStop, LoopWithoutQueueSeesTheStopFlag) {
  static T_Qor_Thread hThread = nullptr;
  T_Qor_ThreadTemplate tpl{
      0, 0, nullptr, nullptr, [](void*) -> T_Qor_UInt32 {
        T_Qor_Bool stop = 0;
        // The loop also ends when the query itself fails, so it cannot run on without an answer.
        while (Qor_ThreadIsStopRequested(hThread, &stop) == e_Qor_Status_Success && !stop)
          Qor_Sleep(1);
        return 0;
      }};
  ASSERT_EQ(Qor_ThreadCreate(&tpl, &hThread), e_Qor_Status_Success);
  ASSERT_EQ(Qor_ThreadStart(&hThread), e_Qor_Status_Success);
  // Success rather than Timeout means that the loop saw the flag and was joined, with no queue to
  // wake it.
  EXPECT_EQ(Qor_ThreadDestroy(&hThread, 0), e_Qor_Status_Success);
}

TEST(ThreadHandles, NullHandlesAreRefused) {
  // As with strings, a missing place for the result is NullPointer and a missing thread
  // InvalidHandle.
  EXPECT_EQ(Code(Qor_ThreadCreate(nullptr, nullptr)), e_Qor_Status_NullPointer);
  // Unlike destroying a string, destroying a thread through a null pointer is refused.
  EXPECT_EQ(Code(Qor_ThreadDestroy(nullptr, 0)), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Code(Qor_ThreadStart(nullptr)), e_Qor_Status_InvalidHandle);
  T_Qor_UInt32 id = 0;
  EXPECT_EQ(Code(Qor_ThreadGetId(nullptr, &id)), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Code(Qor_ThreadPostMessage(nullptr, 0, 1, 0, 0, 0, 0)), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Code(Qor_ThreadQueueCreate(nullptr)), e_Qor_Status_InvalidHandle);
}

}  // namespace
