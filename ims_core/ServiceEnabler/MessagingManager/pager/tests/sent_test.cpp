// The user's own sent messages, sipp as line 0's proxy: each leaves the
// controller's list once final, so that weeks of standalone messages hold
// nothing the user is done with. Taken by the peer, a message leaves once
// the notifications it asked for came from the party it went to, or once
// they are awaited no longer; a notification from anyone else ends no
// wait. A failed one stays for the application to send again or let go by
// its ticket, within a bound, the oldest forgotten first; a ticket names
// its message only, never one that came after it.
#include <atomic>

#include "page_mode_world.h"
#include "qor_im_pager_private.h"
#include "qor_im_session.h"

namespace {

using namespace page_mode_test;

// The tickets of the messages slot 1 heard of and their states, in order.
struct Tickets {
  std::mutex lock;
  std::vector<std::pair<T_Qor_UInt64, T_Qor_Int32>> events;
  static void OnStatus(T_Qor_UserData user, T_Qor_ImMessage h, T_Qor_Int32 eState) {
    T_Qor_MessagingController hController = nullptr;
    Qor_MessagingControllerGet(&hController);
    T_Qor_UInt64 ticket = 0;
    Qor_MessagingControllerGetTicket(hController, h, &ticket);
    auto* self = static_cast<Tickets*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->events.emplace_back(ticket, eState);
  }
  // The tickets whose last state heard is that one, in the order first heard.
  std::vector<T_Qor_UInt64> In(T_Qor_Int32 eState) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<T_Qor_UInt64> order, out;
    for (const auto& event : events)
      if (std::find(order.begin(), order.end(), event.first) == order.end())
        order.push_back(event.first);
    for (T_Qor_UInt64 ticket : order) {
      T_Qor_Int32 last = -1;
      for (const auto& event : events)
        if (event.first == ticket) last = event.second;
      if (last == eState) out.push_back(ticket);
    }
    return out;
  }
};

// What slot 6 heard: the kinds of the messages received.
struct Reports {
  std::atomic<int> count{0};
  static void OnReceived(T_Qor_UserData user, T_Qor_ImMessage h) {
    T_Qor_Int32 kind = -1;
    Qor_ImMessageGetType(h, &kind);
    if (kind == e_Qor_ImMessageKind_ImdnReport) ++static_cast<Reports*>(user)->count;
  }
};

class SentMessages : public PageMode {
 protected:
  void SetUp() override {
    PageMode::SetUp();
    T_Qor_MessagingListener listener = {};
    listener.m_fpMessageStatus = Tickets::OnStatus;
    ASSERT_EQ(Qor_MessagingControllerAddListener(h_, &listener, &tickets_, &ticketsId_),
              e_Qor_Status_Success);
    listener = {};
    listener.m_fpPagerReceived = Reports::OnReceived;
    ASSERT_EQ(Qor_MessagingControllerAddListener(h_, &listener, &reports_, &reportsId_),
              e_Qor_Status_Success);
    StartLine();
    ResumeOnline();  // page mode takes received requests from here on
  }
  void TearDown() override {
    Qor_MessagingControllerRemoveListener(h_, ticketsId_);
    Qor_MessagingControllerRemoveListener(h_, reportsId_);
    PageMode::TearDown();
    QorImpLimitSent(64, 256, 120000);
  }
  // A text to bob asking for its delivery notification under the id given.
  T_Qor_Status SendAsking(const std::string& text, const std::string& imdnId) {
    Contact me(kMe);
    Outgoing o({"sip:bob@127.0.0.1"}, {text});
    Text id(imdnId.c_str());
    const T_Qor_MessagingSendOptions options{0, e_Qor_ImdnAsk_PositiveDelivery, nullptr, nullptr,
                                             id.h};
    return Qor_MessagingControllerSendMessageWith(h_, me.h, o.hParts, o.hRecipients, &options,
                                                  nullptr);
  }
  // sipp's scenario that answers each MESSAGE 200 and notifies its
  // delivery as `notifier`.
  std::string NotifyingAs(const std::string& notifier) {
    std::string text = ReadFile(kSippDir + "/uas_message_notifies.xml");
    for (size_t at = text.find("NOTIFIER"); at != std::string::npos; at = text.find("NOTIFIER"))
      text.replace(at, 8, notifier);
    const std::string path = scenarios_.File("notifies.xml");
    std::ofstream(path) << text;
    return path;
  }
  std::vector<std::string> ListedTexts() {
    std::vector<std::string> texts;
    for (T_Qor_ImMessage h : Listed()) {
      Qor_MutexGuard guard(hMutex_);
      texts.push_back(PartText(h));
    }
    return texts;
  }
  T_Qor_Status Again(T_Qor_UInt64 ticket) {
    return Qor_StatusCode(Qor_MessagingControllerSendAgain(h_, ticket));
  }
  T_Qor_Status LetGo(T_Qor_UInt64 ticket) {
    return Qor_StatusCode(Qor_MessagingControllerLetGo(h_, ticket));
  }

  TempDir scenarios_;
  Tickets tickets_;
  T_Qor_UInt16 ticketsId_ = 0;
  Reports reports_;
  T_Qor_UInt16 reportsId_ = 0;
};

// Awaited for ten minutes, the messages leave only as their notifications
// come: the list's count back to nothing, the notifications' own messages
// gone too.
TEST_F(SentMessages, TakenMessagesLeaveTheListAsTheirNotificationsCome) {
  QorImpLimitSent(64, 256, 600000);
  constexpr int kCount = 5;
  const auto received = Playing(NotifyingAs("sip:bob@127.0.0.1"), kCount, [&] {
    for (int i = 0; i < kCount; ++i)
      EXPECT_EQ(SendAsking("line " + std::to_string(i), "m" + std::to_string(i)),
                e_Qor_Status_Success);
  });
  ASSERT_EQ(received.size(), static_cast<size_t>(kCount));
  EXPECT_TRUE(WaitUntil([&] { return reports_.count.load() == kCount; }));
  EXPECT_TRUE(WaitUntil([&] { return Listed().empty(); }, std::chrono::seconds(30)))
      << ::testing::PrintToString(ListedTexts());
  EXPECT_TRUE(WaitUntil([&] { return Listed(e_Qor_ImMessageKind_ImdnReport).empty(); }));
  EXPECT_EQ(tickets_.In(e_Qor_ImMessageState_Delivered).size(), static_cast<size_t>(kCount));
}

// carol names our message's id: the message still awaits bob's word. One
// whose notification never comes leaves once the wait is over; one let go
// leaves at once, and its ticket names nothing afterwards.
TEST_F(SentMessages, AStrangersNotificationEndsNoWaitWhichEndsByItself) {
  QorImpLimitSent(64, 256, 600000);
  Playing(NotifyingAs("sip:carol@127.0.0.1"), 1,
          [&] { EXPECT_EQ(SendAsking("for bob", "b1"), e_Qor_Status_Success); });
  // The notification is matched before its listeners have it; the
  // message, once its request is over, still awaits bob's.
  ASSERT_TRUE(WaitUntil([&] { return reports_.count.load() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return tickets_.In(e_Qor_ImMessageState_Delivered).size() == 1; }));
  const T_Qor_UInt64 awaiting = tickets_.In(e_Qor_ImMessageState_Delivered)[0];
  EXPECT_TRUE(WaitUntil([&] { return QorImpSentAwaits(awaiting) || Listed().empty(); },
                        std::chrono::seconds(30)));
  EXPECT_EQ(ListedTexts(), std::vector<std::string>{"for bob"});

  QorImpLimitSent(64, 256, 1000);
  Answering(1, [&] { EXPECT_EQ(SendAsking("never told", "b2"), e_Qor_Status_Success); });
  ASSERT_TRUE(WaitUntil([&] { return tickets_.In(e_Qor_ImMessageState_Delivered).size() == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return ListedTexts() == std::vector<std::string>{"for bob"}; },
                        std::chrono::seconds(30)))
      << ::testing::PrintToString(ListedTexts());

  EXPECT_EQ(LetGo(awaiting), e_Qor_Status_Success);
  EXPECT_TRUE(Listed().empty());
  EXPECT_EQ(LetGo(awaiting), e_Qor_Status_NotFound);
}

// At most two failed messages kept: of three refused, the oldest is
// forgotten. One is sent again by its ticket and, delivered, leaves; the
// other is let go. A ticket of a message gone names nothing.
TEST_F(SentMessages, FailedMessagesStayToBeSentAgainOrLetGoWithinTheBound) {
  QorImpLimitSent(2, 256, 120000);
  Playing(kSippDir + "/uas_message_refused.xml", 3, [&] {
    for (const char* text : {"one", "two", "three"}) {
      Outgoing o({"sip:bob@127.0.0.1"}, {text});
      EXPECT_EQ(Send(o), e_Qor_Status_Success);
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return tickets_.In(e_Qor_ImMessageState_Failed).size() == 3; }));
  const std::vector<T_Qor_UInt64> failed = tickets_.In(e_Qor_ImMessageState_Failed);
  EXPECT_TRUE(WaitUntil([&] { return ListedTexts() == std::vector<std::string>{"two", "three"}; },
                        std::chrono::seconds(30)))
      << ::testing::PrintToString(ListedTexts());
  EXPECT_EQ(Again(failed[0]), e_Qor_Status_NotFound) << "forgotten";

  const auto received = Answering(1, [&] { EXPECT_EQ(Again(failed[1]), e_Qor_Status_Success); });
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body.substr(0, 3), "two");
  EXPECT_TRUE(WaitUntil([&] { return ListedTexts() == std::vector<std::string>{"three"}; },
                        std::chrono::seconds(30)))
      << ::testing::PrintToString(ListedTexts());
  EXPECT_EQ(Again(failed[1]), e_Qor_Status_NotFound) << "delivered and gone";

  EXPECT_EQ(LetGo(failed[2]), e_Qor_Status_Success);
  EXPECT_TRUE(WaitUntil([&] { return Listed().empty(); }));
  EXPECT_EQ(Again(failed[2]), e_Qor_Status_NotFound);
  EXPECT_EQ(LetGo(failed[2]), e_Qor_Status_NotFound);
}

}  // namespace
