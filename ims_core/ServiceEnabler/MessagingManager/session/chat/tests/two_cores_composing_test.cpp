// The peer's is-composing state as our owner hears it (slot 9) in a chat
// with the second core: bob's documents, as RFC 3994 writes them, make it
// active; his "idle", his next message or the refresh period running out
// make it idle again. The period runs on a clock of the test's, so that
// minutes pass at once and to the millisecond.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "composing_examples.h"
#include "control_line.h"
#include "qor_im_chat_private.h"
#include "two_cores_fixture.h"

using namespace chat_line;

namespace {

// The composing time-out on the test's clock: time passes only when the
// test lets it; a time-out that falls due then runs on the core's timer
// worker, as the core's own clock would run it. One armed time-out: our
// core has one chat.
class TestClock {
 public:
  TestClock() {
    s_clock = this;
    qor_im_chat::UseComposingClock(&kClock);
  }
  // The chat has ended by now: nothing armed is fired after its timer went.
  ~TestClock() {
    qor_im_chat::UseComposingClock(nullptr);
    s_clock = nullptr;
  }
  // The armed period in ms (0 none), and how often one was armed.
  T_Qor_UInt32 ArmedMs() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_armed ? m_periodMs : 0;
  }
  size_t Starts() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_starts;
  }
  // Lets `ms` pass: true when the armed time-out fell due (it runs now).
  bool Pass(T_Qor_UInt32 ms) {
    T_Qor_Timer hTimer = nullptr;
    T_Qor_TimerCallback fn = nullptr;
    T_Qor_UserData user = nullptr;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_now += ms;
      if (!m_armed || m_now < m_due) return false;
      m_armed = false;
      hTimer = m_hTimer, fn = m_fn, user = m_user;
    }
    return Qor_IsSuccess(Qor_TimerStart(hTimer, fn, user, 0));
  }

 private:
  static T_Qor_Status Start(T_Qor_Timer hTimer, T_Qor_TimerCallback fn, T_Qor_UserData user,
                            T_Qor_UInt32 uiMs) {
    TestClock& c = *s_clock;
    std::lock_guard<std::mutex> guard(c.m_lock);
    c.m_armed = true;
    c.m_hTimer = hTimer, c.m_fn = fn, c.m_user = user;
    c.m_periodMs = uiMs;
    c.m_due = c.m_now + uiMs;
    c.m_starts++;
    return e_Qor_Status_Success;
  }
  // A time-out fired already may still wait on the worker: the core's stop
  // keeps it from running, as it would for the core's own clock.
  static T_Qor_Status Stop(T_Qor_Timer hTimer) {
    TestClock& c = *s_clock;
    {
      std::lock_guard<std::mutex> guard(c.m_lock);
      if (hTimer == c.m_hTimer) c.m_armed = false;
    }
    return Qor_TimerStop(hTimer);
  }
  static inline const qor_im_chat::ComposingClock kClock = {Start, Stop};
  static inline TestClock* s_clock = nullptr;

  std::mutex m_lock;
  bool m_armed = false;
  T_Qor_Timer m_hTimer = nullptr;
  T_Qor_TimerCallback m_fn = nullptr;
  T_Qor_UserData m_user = nullptr;
  T_Qor_UInt32 m_periodMs = 0;
  unsigned long long m_now = 0, m_due = 0;
  size_t m_starts = 0;
};

const std::string kRfcActive = composing_examples::kActive;
const std::string kRfcIdle = composing_examples::kIdle;

std::string Active(const std::string& refresh) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\"><state>active</state>" +
         (refresh.empty() ? "" : "<refresh>" + refresh + "</refresh>") + "</isComposing>";
}

class TwoCoresComposing : public TwoCores {
 protected:
  // bob's chat 1 sends one document.
  int BobSends(const std::string& document) {
    return bob_->Do("chat send 1 application/im-iscomposing+xml " + control_line::Escape(document));
  }
  // What slot 9 and slot 1 heard since the last look, in order.
  std::vector<std::string> Heard() {
    std::vector<std::string> heard;
    for (const std::string& h : a_.Take())
      if (h.rfind("composing", 0) == 0 || h.rfind("content", 0) == 0) heard.push_back(h);
    return heard;
  }
  TestClock clock_;
};

// Each round starts idle: bob's "active" makes us hear active with its
// document and arms its period; nothing more is heard until the whole
// period has passed, to the millisecond, or until bob ends it himself (his
// line then reaches slot 1 after the idle). A second "active" restarts the
// period without a word; an "idle" or a line while idle tells nothing.
TEST_F(TwoCoresComposing, ThePeerGoesActiveAndBackToIdleAsTheDocumentsAndThePeriodSay) {
  InviteBob();
  if (HasFatalFailure()) return;
  const struct {
    const char* what;
    std::string active;
    T_Qor_UInt32 periodMs;
    std::string end;  // bob's idle document or line; empty: the period runs out
    std::vector<std::string> heard;
  } rounds[] = {
      {"RFC 3994's example: its refresh of 90 s runs out", kRfcActive, 90000, "",
       {"composing 2 info", "composing 1"}},
      {"refresh 60 s runs out", Active("60"), 60000, "", {"composing 2 info", "composing 1"}},
      {"no refresh: the default 120 s runs out", Active(""), 120000, "",
       {"composing 2 info", "composing 1"}},
      {"refresh 0: the default 120 s", Active("0"), 120000, "", {"composing 2 info", "composing 1"}},
      {"RFC 3994's idle example ends it", Active("60"), 60000, kRfcIdle,
       {"composing 2 info", "composing 1 info"}},
      {"a line ends it before it is delivered", Active("60"), 60000, "done typing",
       {"composing 2 info", "composing 1", "content done typing"}},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.what);
    Heard();
    ASSERT_EQ(10, BobSends(round.active)) << bob_->Joined();
    ASSERT_TRUE(a_.Heard("composing 2 info")) << Joined(a_.Take());
    EXPECT_EQ(round.periodMs, clock_.ArmedMs());
    EXPECT_FALSE(clock_.Pass(round.periodMs - 1)) << "the period has not run out yet";
    const bool line = !round.end.empty() && round.end[0] != '<';
    if (round.end.empty()) {
      EXPECT_TRUE(clock_.Pass(1));
    } else {
      ASSERT_EQ(10, line ? bob_->Do("chat send 1 text/plain " + round.end) : BobSends(round.end));
    }
    ASSERT_TRUE(WaitUntil(
        [&] { return a_.Count("composing 1") == 1 && a_.Count("content") == (line ? 1u : 0u); }))
        << Joined(a_.Take());
    EXPECT_EQ(round.heard, Heard());
    EXPECT_EQ(0u, clock_.ArmedMs()) << "idle again, nothing is armed";
    EXPECT_FALSE(clock_.Pass(3600000)) << "nothing is left to run out";
  }

  // A second "active" within the period restarts it and tells nothing.
  ASSERT_EQ(10, BobSends(Active("60")));
  ASSERT_TRUE(a_.Heard("composing 2 info")) << Joined(a_.Take());
  EXPECT_FALSE(clock_.Pass(50000));
  const size_t starts = clock_.Starts();
  ASSERT_EQ(10, BobSends(Active("60")));
  ASSERT_TRUE(WaitUntil([&] { return clock_.Starts() > starts; }));
  EXPECT_FALSE(clock_.Pass(59999)) << "the period counts from the second active";
  EXPECT_TRUE(clock_.Pass(1));
  ASSERT_TRUE(WaitUntil([&] { return a_.Count("composing 1") == 1; })) << Joined(a_.Take());
  EXPECT_EQ((std::vector<std::string>{"composing 2 info", "composing 1"}), Heard());

  // Idle already: bob's idle document and his line tell slot 9 nothing.
  ASSERT_EQ(10, BobSends(kRfcIdle));
  ASSERT_EQ(10, bob_->Do("chat send 1 text/plain after"));
  ASSERT_TRUE(WaitUntil([&] { return a_.Count("content") == 1; })) << Joined(a_.Take());
  EXPECT_EQ(std::vector<std::string>{"content after"}, Heard());

  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(a_.h));
  EXPECT_TRUE(a_.Heard("state 3 13"));
  EXPECT_TRUE(BobsEndedByUs("1"));
}

}  // namespace
