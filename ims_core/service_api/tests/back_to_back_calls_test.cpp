// Calls that end as the next arrives: sipp calls alice through kamailio at
// 20 calls a second for 30 s, each call held 50 to 80 ms after its ACK, so
// that one call's end and the next offer come 10 to 50 ms apart, while the
// ended call's end is still on its way to the application. The application
// answers as the desktop does: it attaches its callbacks when offered and
// accepts on a thread of its own. Every offer reaches it with an id of its
// own that it can answer on, and every call is answered and carried: sipp
// fails a call that meets a refusal, or a BYE from us, after its ACK.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "call_user.h"
#include "sipp_caller.h"

using namespace service_api_test;

namespace {

constexpr int kPerSecond = 20;
constexpr int kCalls = kPerSecond * 30;
// Two or three calls are open at a time at this rate. A callee that falls
// behind (a loaded machine stalls it for a moment) makes sipp wait at four
// rather than fill every channel with calls it has yet to answer: what is
// refused then is refused for want of the channels ended calls still hold.
constexpr int kAtOnce = 4;

// The application's own thread, accepting each offer in turn as it comes.
class Answerer {
 public:
  explicit Answerer(CallUser& user) : m_user(user), m_thread([this] { Run(); }) {}
  ~Answerer() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bStop = true;
    }
    m_thread.join();
  }
  // What each accept answered, in the order of the offers.
  std::vector<T_Qor_Status> Answers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers;
  }

 private:
  void Run() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStop) return;
      }
      const std::vector<Offer> offers = m_user.Offers();
      size_t next = Answers().size();
      if (next == offers.size()) {
        WaitUntil([&] { return m_user.Offers().size() > next || Stopping(); },
                  std::chrono::seconds(1));
        continue;
      }
      const T_Qor_Status answer = Ims_VoIPAcceptCall(&offers[next].info, nullptr, nullptr);
      std::lock_guard<std::mutex> lock(m_mutex);
      m_answers.push_back(answer);
    }
  }
  bool Stopping() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bStop;
  }
  CallUser& m_user;
  std::mutex m_mutex;
  bool m_bStop = false;
  std::vector<T_Qor_Status> m_answers;
  std::thread m_thread;
};

class BackToBackCalls : public SignedInWorld {
 protected:
  void TearDown() override {
    Ims_VoIPRegisterCallbacks(nullptr, nullptr, nullptr);
    SignedInWorld::TearDown();
  }
  TempDir sippDir_;
  CallUser user_;
};

// Most calls here live 60 to 100 ms from offer to end. Our hold of the
// older call may reach sipp once its wait ran out, or after its BYE: the
// scenario answers it either way, as RFC 3261 asks of a peer, and a call
// whose BYE crossed our hold frees its channel at the BYE, not when the
// hold's transaction ends. An ended call's channels are free for the next
// call at once, though the engine stops its devices and releases them in
// turn, 20 ms after the call's end as a rule but up to 380 ms under load.
TEST_F(BackToBackCalls, EveryOfferIsAnsweredAndNoCallIsDroppedAfterItsAck) {
  if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  ASSERT_EQ(user_.Register(), e_Qor_Status_Success);
  std::vector<T_Qor_Status> answers;
  {
    Answerer answerer(user_);
    SippCaller caller(sippDir_.Path(), "caller_back_to_back.xml", FreeLoopbackPorts(4), "alice", {},
                      std::string(kRegistrarAddress) + ":5060", {kCalls, kPerSecond, kAtOnce});
    EXPECT_EQ(caller.Exit(), 0) << caller.Errors();
    answers = answerer.Answers();
  }
  const std::vector<Offer> offers = user_.Offers();
  EXPECT_EQ(offers.size(), static_cast<size_t>(kCalls));
  EXPECT_EQ(answers.size(), offers.size());
  std::set<T_Qor_UInt32> ids;
  for (size_t i = 0; i < offers.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ids.insert(offers[i].info.hService).second) << "an id an earlier call had";
    EXPECT_EQ(offers[i].attached, e_Qor_Status_Success);
    if (i < answers.size()) {
      EXPECT_EQ(answers[i], e_Qor_Status_Success);
    }
  }
  // Every call's end reaches the application under its own id.
  const auto unended = [&] {
    size_t count = 0;
    for (const Offer& offer : offers) {
      const std::vector<T_Qor_UInt32> events = user_.Events(offer.info.hService);
      // Disconnected, or the event that names why the call ended.
      const bool bEnded = std::any_of(events.begin(), events.end(), [](T_Qor_UInt32 e) {
        return e >= e_Ims_ServiceEvent_Disconnected && e <= e_Ims_ServiceEvent_Destroyed;
      });
      count += bEnded ? 0 : 1;
    }
    return count;
  };
  EXPECT_TRUE(WaitUntil([&] { return unended() == 0; }, std::chrono::seconds(30)))
      << unended() << " calls never heard their end";
}

}  // namespace
