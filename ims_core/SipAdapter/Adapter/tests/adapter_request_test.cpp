// Out-of-dialog requests against sipp on loopback: a MESSAGE a listener
// took is answered later from another thread; a sender other than the
// line's proxy is refused on an IMS line; a page-mode MESSAGE reports its
// final response once (a 180 is no outcome), goes once more after a first
// 407 and fails after a second.
#include <algorithm>
#include <atomic>
#include <thread>

#include "qor_sip_message.h"
#include "running_adapter.h"

namespace {

using namespace sip_adapter_test;

class AdapterRequests : public OnlineAdapter {
 protected:
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    OnlineAdapter::SetUp();
  }
};

// A listener that takes every MESSAGE and keeps the request for later.
struct Taker {
  std::atomic<T_Qor_HSipRequest> taken{nullptr};
  static void Offer(T_Qor_UserData value, T_Qor_HSipRequest hRequest, T_Qor_HSipMessage,
                    T_Qor_SipRequestStateFn*, T_Qor_UserData*, T_Qor_Bool* pbTaken) {
    static_cast<Taker*>(value)->taken = hRequest;
    *pbTaken = 1;
  }
};

TEST_F(AdapterRequests, AMessageTakenByAListenerIsAnsweredLaterFromAnotherThread) {
  Taker taker;
  const T_Qor_SipListener listener{Taker::Offer, nullptr, nullptr};
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipAdapterAddListener(adapter_, &listener, &taker, e_Qor_SipListenMessage, &id));
  int exit = -1;
  std::thread sipp([&] { exit = RunSippAsProxy("uac_message_answered_200.xml"); });
  for (int i = 0; i < 400 && taker.taken == nullptr; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  T_Qor_HSipRequest hRequest = taker.taken;
  ASSERT_NE(nullptr, hRequest);
  T_Qor_Int32 state = 0;
  Qor_SipRequestGetState(hRequest, &state);
  EXPECT_EQ(e_Qor_SipRequest_Received, state);
  EXPECT_EQ(e_Qor_Status_Success, Qor_SipRequestRespondWithCode(hRequest, 200, nullptr));
  sipp.join();
  EXPECT_EQ(0, exit) << "sipp got no 200";
  EXPECT_EQ(e_Qor_Status_IllegalState,
            Qor_StatusCode(Qor_SipRequestRespondWithCode(hRequest, 200, nullptr)));
  EXPECT_EQ(e_Qor_Status_Success, Qor_SipRequestDestroy(&hRequest));
  EXPECT_EQ(e_Qor_Status_Success, Qor_SipAdapterRemoveListener(adapter_, id));
}

TEST_F(AdapterRequests, ASenderOtherThanTheProxyIsRefusedOnAnImsLine) {
  std::vector<std::string> args = SippArgs("uac_foreign_sender.xml", FreeLoopbackPort());
  args.insert(args.begin(), "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(0, RunSipp(args)) << "a foreign OPTIONS or MESSAGE was not refused 403";
}

TEST_F(AdapterRequests, APageModeMessageReportsItsFinalResponseOnce) {
  for (const PageModeRow& row : kPageModeRows) SendPageModeMessage(adapter_, sippPort_, row);
}

std::string IdentityOf(T_Qor_HSipRequest hRequest) {
  T_Qor_HString hIdentity = nullptr;
  EXPECT_EQ(e_Qor_Status_Success, Qor_SipRequestGetIdentity(hRequest, &hIdentity));
  std::string text;
  Qor_StringConvertStringToUtf8Text(hIdentity, &text);
  Qor_StringDestroy(&hIdentity);
  return text;
}

// The identity a request is sent as: its From until an override is in
// force; an anonymous MESSAGE then asks the proxy to assert the real one.
TEST_F(AdapterRequests, AnAnonymousMessageAsksTheProxyToAssertItsRealSender) {
  Text anonymous("\"Anonymous\" <sip:anonymous@anonymous.invalid>"), real("sip:alice@127.0.0.1");
  Text to("sip:bob@127.0.0.1"), other("sip:b\xC3\xA9" "a@127.0.0.1");
  const PageModeRow row{"uas_preferred_identity.xml", e_Qor_Status_Success, 200};
  SendPageModeMessage(adapter_, sippPort_, row, [&](T_Qor_HSipRequest hRequest) {
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipRequestSetAddresses(hRequest, anonymous.h, to.h,
                                                               e_Qor_SipMethod_Message, to.h));
    EXPECT_EQ(IdentityOf(hRequest), "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
    const struct {
      T_Qor_HString hIdentity;
      T_Qor_Bool bUse;
      const char* expected;
    } cases[] = {
        {other.h, 0, "\"Anonymous\" <sip:anonymous@anonymous.invalid>"},
        {other.h, 1, "sip:b\xC3\xA9" "a@127.0.0.1"},
        {real.h, 1, "sip:alice@127.0.0.1"},  // the last one set is the one sent
    };
    for (const auto& c : cases) {
      EXPECT_EQ(e_Qor_Status_Success, Qor_SipRequestSetIdentity(hRequest, c.hIdentity, c.bUse));
      EXPECT_EQ(IdentityOf(hRequest), c.expected);
    }
  });
  T_Qor_HString hIdentity = nullptr;
  EXPECT_EQ(e_Qor_Status_InvalidHandle,
            Qor_StatusCode(Qor_SipRequestGetIdentity(nullptr, &hIdentity)));
  EXPECT_EQ(e_Qor_Status_InvalidHandle,
            Qor_StatusCode(Qor_SipRequestSetIdentity(nullptr, real.h, 1)));
}

TEST_F(AdapterRequests, AddressesMustBeLongEnoughAndSetBeforeTheSend) {
  T_Qor_HSipRequest hRequest = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipRequestCreate(&hRequest, adapter_));
  EXPECT_EQ(
      e_Qor_Status_IllegalState,
      Qor_StatusCode(Qor_SipRequestSend(hRequest, Outcome::OnResult, nullptr, nullptr, nullptr)));
  Text shortFrom("sip:"), to("sip:bob@127.0.0.1");
  EXPECT_EQ(e_Qor_Status_UnknownFailure,
            Qor_StatusCode(Qor_SipRequestSetAddresses(hRequest, shortFrom.h, to.h,
                                                      e_Qor_SipMethod_Message, to.h)));
  EXPECT_EQ(e_Qor_Status_Success, Qor_SipRequestDestroy(&hRequest));
  EXPECT_EQ(nullptr, hRequest);
}

}  // namespace

namespace {

// Every taken request goes to a queue that another thread answers from.
struct AnsweringThread {
  std::mutex lock;
  std::vector<T_Qor_HSipRequest> queue;
  std::atomic<int> answered{0};
  static void Offer(T_Qor_UserData value, T_Qor_HSipRequest hRequest, T_Qor_HSipMessage,
                    T_Qor_SipRequestStateFn*, T_Qor_UserData*, T_Qor_Bool* pbTaken) {
    auto* self = static_cast<AnsweringThread*>(value);
    std::lock_guard<std::mutex> guard(self->lock);
    self->queue.push_back(hRequest);
    *pbTaken = 1;
  }
  bool AnswerOne() {
    T_Qor_HSipRequest hRequest = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (queue.empty()) return false;
      hRequest = queue.back();
      queue.pop_back();
    }
    Qor_SipRequestRespondWithCode(hRequest, 200, nullptr);
    Qor_SipRequestDestroy(&hRequest);
    ++answered;
    return true;
  }
};

// Core threads call the adapter and the kit (holding the ServiceManager
// mutex inside) while the SIP thread is in its callbacks: nothing waits for
// ever, and every request is answered.
TEST_F(AdapterRequests, CoreThreadsCallingInWhileTheSipThreadServesDoNotDeadlock) {
  AnsweringThread answering;
  const T_Qor_SipListener listener{AnsweringThread::Offer, nullptr, nullptr};
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipAdapterAddListener(adapter_, &listener, &answering,
                                                            e_Qor_SipListenMessage, &id));
  constexpr int kMessages = 40;
  std::vector<std::string> args = SippArgs("uac_message_answered_200.xml", sippPort_);
  args.insert(args.begin(), "127.0.0.1:" + std::to_string(port_));
  args[std::find(args.begin(), args.end(), "-m") - args.begin() + 1] = std::to_string(kMessages);
  args.insert(args.end(), {"-r", "200", "-l", "20"});
  int exit = -1;
  std::atomic<bool> running{true};
  std::thread sipp([&] {
    exit = RunSipp(args);
    running = false;
  });
  std::thread answerer([&] {
    while (running || answering.AnswerOne())
      if (!answering.AnswerOne()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // This thread meanwhile makes and drops requests and reads the Contact.
  while (running) {
    T_Qor_HSipRequest hRequest = nullptr;
    if (Qor_IsSuccess(Qor_SipRequestCreate(&hRequest, adapter_))) Qor_SipRequestDestroy(&hRequest);
    T_Qor_HString hContact = nullptr;
    Qor_SipAdapterGetContactAddress(adapter_, 0, &hContact);
    Qor_StringDestroy(&hContact);
    // Each dropped request reports its end through a kit timer: a loop
    // without pause would fill the timer table, and the kit then rightly
    // turns the MESSAGEs away with 503.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  sipp.join();
  answerer.join();
  EXPECT_EQ(0, exit) << "a MESSAGE went unanswered";
  EXPECT_EQ(kMessages, answering.answered.load());
  Qor_SipAdapterRemoveListener(adapter_, id);
}

}  // namespace
