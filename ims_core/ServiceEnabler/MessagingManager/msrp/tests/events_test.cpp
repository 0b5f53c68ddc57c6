// The events of a session reach the one record registered for them: at
// once on the raising thread, or later on the timer worker; content that
// no slot takes is freed, and a detached or replaced record hears nothing more.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "msrp_test_util.h"
#include "qor_msrp.h"
#include "qor_msrp_private.h"
#include "wait_until.h"

namespace {

// Add runs both on the test thread and on the timer worker, so the mutex guards log and threads.
// Both are read through Log and ThreadOf, which take the same lock, while count is atomic so that
// a wait can poll it without locking.
struct Heard {
  std::mutex lock;
  std::string log;
  std::atomic<int> count{0};
  std::vector<std::thread::id> threads;  // of each event, in order
  void Add(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    log += text + ";";
    threads.push_back(std::this_thread::get_id());
    // Raised last, after the text and the thread id are in: a test that sees count reach 6 finds
    // six entries in both log and threads.
    count++;
  }
  std::string Log() {
    std::lock_guard<std::mutex> guard(lock);
    return log;
  }
  std::thread::id ThreadOf(size_t event) {
    std::lock_guard<std::mutex> guard(lock);
    // An index past the recorded events throws instead of reading beyond the vector, so tests wait
    // for the count first.
    return threads.at(event);
  }
};

// Valid only for a record whose pUserData is a Heard; the Switcher below is cast in its own slot
// instead.
Heard* Of(void* pUserData) { return static_cast<Heard*>(pUserData); }

// Fills every slot the tests raise. The lambdas capture nothing, as they must convert to plain
// function pointers, so heard reaches them only through pUserData and has to outlive the record's
// registration.
T_Qor_MsrpSessionCallbacks Everything(Heard* heard) {
  T_Qor_MsrpSessionCallbacks c = {};
  c.pUserData = heard;
  c.m_fpContentReceived = [](T_Qor_MsrpContentInfo* p, void* u, T_Qor_UInt8*) {
    Of(u)->Add("content " + std::to_string(p->pContent->uiLength));
    // The slot owns the content it is handed and frees it, after its length has been read for the
    // log.
    Qor_MsrpContentInfoDestroy(&p);
  };
  c.m_fpResultReceived = [](T_Qor_HString h, T_Qor_Int32 s, T_Qor_Int32 k, void* u) {
    Of(u)->Add("result " + Utf8(h) + " " + std::to_string(s) + " " + std::to_string(k));
  };
  c.m_fpMessageSent = [](T_Qor_Int32 s, T_Qor_HString h, void* u) { Of(u)->Add("sent " + Utf8(h) + " " + std::to_string(s)); };
  c.m_fpTransferAborted = [](T_Qor_HString h, void*, T_Qor_Int32 d, T_Qor_MsrpContentInfo* p, void* u, T_Qor_UInt8*) {
    // The suffix tells whether a content came along: id "abc%5", value 0 and a content give
    // "aborted abc%5 0 with content;".
    Of(u)->Add("aborted " + Utf8(h) + " " + std::to_string(d) + (p != nullptr ? " with content" : ""));
    Qor_MsrpContentInfoDestroy(&p);
  };
  c.m_fpConnectionStatus = [](T_Qor_Int32 s, void* u) { Of(u)->Add("connection " + std::to_string(s)); };
  c.m_fpSendProgress = [](T_Qor_HString h, T_Qor_Int32 one, T_Qor_UInt32 sent, T_Qor_UInt32 total, void* u) {
    Of(u)->Add("progress " + Utf8(h) + " " + std::to_string(one) + " " + std::to_string(sent) + "/" + std::to_string(total));
  };
  return c;
}

// Makes a new content that the caller hands on to a notification. The length comes from strlen, so
// the closing zero is not counted: "hello" gives 5.
T_Qor_MsrpContentInfo* Content(const char* bytes) {
  T_Qor_MsrpContentInfo* p = nullptr;
  Qor_MsrpContentInfoCreate(&p);
  Qor_MsrpContentSetData(p->pContent, bytes, static_cast<T_Qor_UInt32>(strlen(bytes)));
  return p;
}

class MsrpEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Qor_MsrpEventsCreate(&events_), e_Qor_Status_Success);
    Qor_StringCreateFromAscii("abc%5", &id_);
  }
  void TearDown() override {
    EXPECT_EQ(Qor_MsrpEventsDestroy(&events_), e_Qor_Status_Success);
    EXPECT_EQ(events_, nullptr);
    Qor_StringDestroy(&id_);
  }
  // The order matters to the tests: the first four events are heard at once, as entries 0 to 3,
  // and the last two are deferred, as entries 4 and 5. Each call makes its own contents, since a
  // notification takes them over.
  void RaiseAll() {
    Qor_MsrpEventsNotifyContent(events_, Content("hello"));
    Qor_MsrpEventsNotifyResult(events_, id_, 413, 0);
    Qor_MsrpEventsNotifySent(events_, id_, 10);
    Qor_MsrpEventsNotifyAborted(events_, id_, 0, Content("x"));
    Qor_MsrpEventsNotifyConnection(events_, 59);
    Qor_MsrpEventsNotifyProgress(events_, id_, 4096, 10240);
  }

  T_Qor_MsrpEvents* events_ = nullptr;
  T_Qor_HString id_ = nullptr;
};

TEST_F(MsrpEventsTest, ImmediateEventsComeAtOnceAndDeferredOnesLaterOnAnotherThread) {
  Heard heard;
  const T_Qor_MsrpSessionCallbacks record = Everything(&heard);
  ASSERT_EQ(Qor_MsrpEventsSetCallbacks(events_, &record), e_Qor_Status_Success);
  RaiseAll();
  // rfind with position 0 tests for a prefix. Comparing the whole log would be a race, because the
  // timer worker may already have added a deferred event.
  EXPECT_EQ(heard.Log().rfind("content 5;result abc%5 413 0;sent abc%5 10;aborted abc%5 0 with content;", 0), 0u);
  ASSERT_TRUE(WaitUntil([&] { return heard.count == 6; }));
  for (size_t event = 0; event < 4; ++event) EXPECT_EQ(heard.ThreadOf(event), std::this_thread::get_id());
  // The two deferred events are looked for separately, so the test does not depend on which of
  // them comes first.
  EXPECT_NE(heard.Log().find("connection 59;"), std::string::npos);
  EXPECT_NE(heard.Log().find("progress abc%5 1 4096/10240;"), std::string::npos);
  for (size_t event = 4; event < 6; ++event) EXPECT_NE(heard.ThreadOf(event), std::this_thread::get_id());
}

TEST_F(MsrpEventsTest, ARecordWithOnlyTheConnectionSlotHearsThatAndLosesNothingElse) {
  Heard heard;
  T_Qor_MsrpSessionCallbacks record = {};
  record.pUserData = &heard;
  record.m_fpConnectionStatus = [](T_Qor_Int32 s, void* u) { Of(u)->Add("connection " + std::to_string(s)); };
  ASSERT_EQ(Qor_MsrpEventsSetCallbacks(events_, &record), e_Qor_Status_Success);
  RaiseAll();  // the contents no slot takes are freed (the sanitizer build would see a leak)
  ASSERT_TRUE(WaitUntil([&] { return heard.count == 1; }));
  EXPECT_EQ(heard.Log(), "connection 59;");
}

TEST_F(MsrpEventsTest, AfterDetachNothingArrivesNotEvenWhatWasPostedBefore) {
  Heard heard;
  const T_Qor_MsrpSessionCallbacks record = Everything(&heard);
  ASSERT_EQ(Qor_MsrpEventsSetCallbacks(events_, &record), e_Qor_Status_Success);
  // This event is deferred, so it is still waiting when the detach below runs; RaiseAll then adds
  // events raised with no record at all.
  Qor_MsrpEventsNotifyConnection(events_, 10);
  ASSERT_EQ(Qor_MsrpEventsDetach(events_), e_Qor_Status_Success);
  RaiseAll();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // past the deferred events' 10 ms
  EXPECT_EQ(heard.count, 0);
}

TEST_F(MsrpEventsTest, AReplacedRecordHandsLaterEventsToTheNewOne) {
  Heard first, second;
  const T_Qor_MsrpSessionCallbacks one = Everything(&first);
  const T_Qor_MsrpSessionCallbacks two = Everything(&second);
  ASSERT_EQ(Qor_MsrpEventsSetCallbacks(events_, &one), e_Qor_Status_Success);
  // Sent events are heard on the raising thread, so each has reached its record before the next
  // line runs and no wait is needed.
  Qor_MsrpEventsNotifySent(events_, id_, 10);
  ASSERT_EQ(Qor_MsrpEventsSetCallbacks(events_, &two), e_Qor_Status_Success);
  Qor_MsrpEventsNotifySent(events_, id_, 10);
  EXPECT_EQ(first.Log(), "sent abc%5 10;");
  EXPECT_EQ(second.Log(), "sent abc%5 10;");
}

// A session raises what one read or write gathered as one notification:
// in order, and an owner that replaces or detaches its record from inside
// a slot is heard at once: the events after that one go to the new record,
// or nowhere, and a content nobody took is freed (the sanitizer build would
// see a leak).
TEST_F(MsrpEventsTest, EventsRaisedTogetherFollowARecordReplacedOrDetachedInASlot) {
  // User data of the first record: its slot needs the events handle and the next record as well as
  // the log, and a lambda without captures can get them only from here.
  struct Switcher {
    Heard heard;
    T_Qor_MsrpEvents* events;
    const T_Qor_MsrpSessionCallbacks* pNext;  // null: detach
  };
  for (const bool bReplace : {true, false}) {
    SCOPED_TRACE(bReplace ? "replaced" : "detached");
    Heard second;
    const T_Qor_MsrpSessionCallbacks two = Everything(&second);
    Switcher first{{}, events_, bReplace ? &two : nullptr};
    T_Qor_MsrpSessionCallbacks one = {};
    one.pUserData = &first;
    one.m_fpResultReceived = [](T_Qor_HString, T_Qor_Int32 s, T_Qor_Int32, void* u) {
      auto* o = static_cast<Switcher*>(u);
      o->heard.Add("result " + std::to_string(s));
      if (o->pNext != nullptr) {
        // Runs inside the slot, while Raise is still going through the batch.
        Qor_MsrpEventsSetCallbacks(o->events, o->pNext);
      } else {
        Qor_MsrpEventsDetach(o->events);
      }
    };
    ASSERT_EQ(Qor_MsrpEventsSetCallbacks(events_, &one), e_Qor_Status_Success);
    qor_msrp::EventBatch batch;
    batch.Result(id_, 200, 1);
    batch.Result(id_, 413, 1);
    batch.Content(Content("hello"));
    batch.Sent(id_);
    // The 200 goes to the first record, whose slot then switches. The 413, the content and the
    // sent event therefore reach the second record, or nobody after a detach.
    batch.Raise(events_);
    EXPECT_TRUE(batch.Empty());
    EXPECT_EQ(first.heard.Log(), "result 200;");
    EXPECT_EQ(second.Log(), bReplace ? "result abc%5 413 1;content 5;sent abc%5 10;" : "");
    // Both records point at objects local to this pass, so none may stay registered when it ends.
    // After the detaching pass this is a second detach, which must succeed too.
    ASSERT_EQ(Qor_MsrpEventsDetach(events_), e_Qor_Status_Success);
  }
}

TEST_F(MsrpEventsTest, NullArgumentsAreRefusedOrIgnored) {
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpEventsSetCallbacks(events_, nullptr)), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpEventsCreate(nullptr)), e_Qor_Status_NullPointer);
  // Nothing is returned to check here: the test passes if the calls with a null handle simply come
  // back.
  Qor_MsrpEventsNotifyConnection(nullptr, 10);
  Qor_MsrpEventsNotifySent(nullptr, id_, 10);
}

}  // namespace
