// Page mode in a core with its messaging controller: line 0's SIP adapter
// carries each MESSAGE to sipp as the line's proxy, which answers 200.
// What may be sent is checked before anything is made; a message goes at
// once while Online, waits Queued otherwise and goes, in order, once the
// controller is Online again; listeners hear each change of the message,
// and once delivered it leaves the list (nobody else holds it).
#include "page_mode_world.h"

namespace {

using namespace page_mode_test;
using controller_test::Entry;

TEST_F(PageMode, AMessageSentOnlineIsDeliveredAndEachChangeIsHeard) {
  StartLine();
  GoOnline();
  Outgoing o({"sip:bob@127.0.0.1"}, {"hi"});
  const auto received = Answering(1, [&] { EXPECT_EQ(Send(o), e_Qor_Status_Success); });
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body.substr(0, 2), "hi");
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<T_Qor_ImMessage> heard = heard_.Messages();
    return heard.size() == 1 && heard_.StatesOf(heard[0]).size() == 2;
  }));
  EXPECT_EQ(heard_.StatesOf(heard_.Messages()[0]),
            (std::vector<T_Qor_Int32>{e_Qor_ImMessageState_Sending,
                                      e_Qor_ImMessageState_Delivered}));
  // Its request ends a while after the 200 (RFC 3261's timer K).
  EXPECT_TRUE(WaitUntil([&] { return Listed().empty(); }, std::chrono::seconds(30)));
}

// A PoC alert made by the controller, its peer and note set by the caller:
// queued while Suspended, it goes at the resume with its own request (a PoC
// client's, with its note), and its changes reach the alert slot.
TEST_F(PageMode, AQueuedPocAlertGoesAsOneOnceOnline) {
  StartLine();
  GoOnline();
  Reach({e_Qor_MessagingState_Suspended});
  Heard alerts;
  T_Qor_MessagingListener listener = {};
  listener.m_fpAlertStatus = Heard::OnStatus;
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(Qor_MessagingControllerAddListener(h_, &listener, &alerts, &id), e_Qor_Status_Success);
  Contact me(kMe), bob("sip:bob@127.0.0.1");
  T_Qor_ImMessage hAlert = nullptr;
  {
    Qor_MutexGuard guard(hMutex_);
    ASSERT_EQ(Qor_MessagingControllerCreateMessage(h_, e_Qor_ImMessageKind_Alert, me.h, &hAlert),
              e_Qor_Status_Success);
    Text note("ring me");
    ASSERT_EQ(Qor_ImMessageSetRemoteContact(hAlert, &bob.h), e_Qor_Status_Success);
    ASSERT_EQ(Qor_ImMessageSetNote(hAlert, note.h), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MessagingControllerSubmitMessage(h_, hAlert), e_Qor_Status_Success);
  }
  EXPECT_EQ(StateOf(hAlert), e_Qor_ImMessageState_Queued);
  EXPECT_EQ(Listed(e_Qor_ImMessageKind_Alert), std::vector<T_Qor_ImMessage>{hAlert});
  const auto received = Answering(1, [&] { Resume(); });
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Header("Accept-Contact"), "*;+g.poc.talkburst;require;explicit");
  EXPECT_NE(received[0].body.find("<note>ring me</note>"), std::string::npos) << received[0].body;
  EXPECT_TRUE(WaitUntil([&] { return alerts.StatesOf(hAlert).size() == 3; }));
  EXPECT_EQ(alerts.StatesOf(hAlert),
            (std::vector<T_Qor_Int32>{e_Qor_ImMessageState_Queued, e_Qor_ImMessageState_Sending,
                                      e_Qor_ImMessageState_Delivered}));
  EXPECT_TRUE(heard_.StatesOf(hAlert).empty()) << "the pager slot hears pager messages only";
  Qor_MessagingControllerRemoveListener(h_, id);
}

// With the proxy gone nothing ever answers: the request ends at its
// transaction's time-out and the message is Failed, never left Sending.
TEST_F(PageMode, AMessageNobodyAnswersFailsAtTheTransactionTimeOut) {
  StartLine();
  GoOnline();
  Outgoing o({"sip:bob@127.0.0.1"}, {"anyone?"});
  ASSERT_EQ(Send(o), e_Qor_Status_Success);
  const std::vector<T_Qor_ImMessage> listed = Listed();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return heard_.StatesOf(listed[0]).size() == 2; },
                        std::chrono::seconds(60)));
  EXPECT_EQ(StateOf(listed[0]), e_Qor_ImMessageState_Failed);
  EXPECT_EQ(heard_.StatesOf(listed[0]),
            (std::vector<T_Qor_Int32>{e_Qor_ImMessageState_Sending, e_Qor_ImMessageState_Failed}));
}

// Suspended: the messages wait; resumed, they go in the order given.
TEST_F(PageMode, QueuedMessagesGoInOrderOnceOnline) {
  StartLine();
  GoOnline();
  Reach({e_Qor_MessagingState_Suspended});
  for (const char* text : {"first", "second", "third"}) {
    Outgoing o({"sip:bob@127.0.0.1"}, {text});
    EXPECT_EQ(Send(o), e_Qor_Status_Success);
  }
  std::vector<T_Qor_ImMessage> listed = Listed();
  ASSERT_EQ(listed.size(), 3u);
  for (T_Qor_ImMessage h : listed) EXPECT_EQ(StateOf(h), e_Qor_ImMessageState_Queued);
  const auto received = Answering(3, [&] { Resume(); });
  ASSERT_EQ(received.size(), 3u);
  const char* const order[] = {"first", "second", "third"};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(received[i].body.substr(0, strlen(order[i])), order[i]);
  EXPECT_TRUE(WaitUntil([&] {
    for (T_Qor_ImMessage h : listed)
      if (!heard_.LastIs(h, e_Qor_ImMessageState_Delivered)) return false;
    return true;
  }));
  EXPECT_TRUE(WaitUntil([&] { return Listed().empty(); }, std::chrono::seconds(30)));
}

// What cannot be sent is refused before anything is made: the messages
// already listed stay as they were.
TEST_F(PageMode, RefusedSendsMakeNothing) {
  GoOnline();
  Reach({e_Qor_MessagingState_Suspended});
  Outgoing kept({"sip:bob@127.0.0.1"}, {"kept"});
  ASSERT_EQ(Send(kept), e_Qor_Status_Success);
  const std::string long3000(3000, 'a'), long2001(2001, 'b');
  const std::string long5001(5001, 'c');
  Outgoing none({}, {"x"}), tel({"tel:+4930123"}, {"x"}),
      large({"sip:bob@127.0.0.1"}, {long3000, long2001}),
      largeToTwo({"sip:bob@127.0.0.1", "sip:carol@127.0.0.1"}, {long5001}),
      largeAlone({"sip:bob@127.0.0.1"}, {long5001});
  controller_test::RegisteredPuids() = {};
  const struct {
    const char* name;
    const Outgoing* o;
    const char* from;
    T_Qor_Status status;
  } cases[] = {
      {"no recipient", &none, kMe, e_Qor_Status_IllegalArgument},
      {"tel: recipient", &tel, kMe, e_Qor_Status_IllegalArgument},
      {"tel: sender", &kept, "tel:+4930999", e_Qor_Status_IllegalArgument},
      // never its first part alone, never to a list, never without a session to carry it
      {"large in two parts", &large, kMe, e_Qor_Status_NotImplemented},
      {"large to two recipients", &largeToTwo, kMe, e_Qor_Status_NotImplemented},
      {"large, no sessions lent", &largeAlone, kMe, e_Qor_Status_NotImplemented},
  };
  for (const auto& c : cases) EXPECT_EQ(Qor_StatusCode(Send(*c.o, c.from)), c.status) << c.name;
  EXPECT_EQ(
      Qor_StatusCode(Qor_MessagingControllerSendMessage(h_, nullptr, nullptr, kept.hRecipients, 0)),
      e_Qor_Status_NullPointer);
  Reach({e_Qor_MessagingState_Online, e_Qor_MessagingState_Emergency});
  EXPECT_EQ(Qor_StatusCode(Send(kept)), e_Qor_Status_IllegalState) << "emergency";
  const std::vector<T_Qor_ImMessage> listed = Listed();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(StateOf(listed[0]), e_Qor_ImMessageState_Queued);
}

class PageModeWithoutLargeMessages : public PageMode {
 protected:
  PageModeWithoutLargeMessages() : PageMode(Entry("ImLargePmmSupportOverMsrp", "NO")) {}
};

// Exactly the limit still goes as a MESSAGE; one character more does not.
TEST_F(PageModeWithoutLargeMessages, OneCharacterOverTheLimitIsRefused) {
  GoOnline();
  Reach({e_Qor_MessagingState_Suspended});
  const std::string a(3000, 'a'), b(2000, 'b'), c(2001, 'c');
  Outgoing fits({"sip:bob@127.0.0.1"}, {a, b}), over({"sip:bob@127.0.0.1"}, {a, c});
  EXPECT_EQ(Send(fits), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StatusCode(Send(over)), e_Qor_Status_SizeLimitation);
  EXPECT_EQ(Listed().size(), 1u);
}

// Deleting: never while Sending, never a message not listed.
TEST_F(PageMode, OnlyAListedMessageNotBeingSentIsDeleted) {
  GoOnline();
  Reach({e_Qor_MessagingState_Suspended});
  Outgoing o({"sip:bob@127.0.0.1"}, {"x"});
  ASSERT_EQ(Send(o), e_Qor_Status_Success);
  T_Qor_ImMessage h = Listed()[0];
  Qor_MutexGuard guard(hMutex_);
  T_Qor_ImKindData hData = nullptr;
  Qor_ImPagerMessageCreate(&hData);
  T_Qor_ImMessage hStranger = nullptr;
  Qor_ImKindDataGetMessage(hData, &hStranger);
  T_Qor_ImMessage hCopy = hStranger;
  EXPECT_EQ(Qor_StatusCode(Qor_MessagingControllerDeleteMessage(h_, &hCopy)),
            e_Qor_Status_NotFound);
  Qor_ImMessageDestroy(&hStranger);
  EXPECT_EQ(Qor_MessagingControllerDeleteMessage(h_, &h), e_Qor_Status_Success);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(Listed().empty());
}

}  // namespace
