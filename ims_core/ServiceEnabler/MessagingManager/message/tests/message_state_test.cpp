// Delivery states: the transition table, what a MESSAGE request's outcome
// does to a message, the getters by direction, and a destroy that waits
// for the listener holding the message.
#include <algorithm>

#include "message_world.h"

namespace {

using message_test::Contact;
using message_test::Message;
using message_test::UriOf;

// A dummy that only has to be non-null, since a null controller is refused. The hook below ignores
// it.
const T_Qor_ImController kController = reinterpret_cast<T_Qor_ImController>(0x10);

// The hook is a plain function without user data, so its record has to be global. It stores the
// state the message has at the time of the call, which shows that the new state is already set
// when the controller is told.
std::vector<T_Qor_Int32> g_notified;
void Notified(T_Qor_ImController, T_Qor_ImMessage hMessage) { g_notified.push_back(hMessage->m_eState); }

// The hooks are shared by the whole program, so every test clears the old record, installs its
// hook and takes it out again. Otherwise state changes in other tests would reach this one's hook.
class MessageState : public ::testing::Test {
 protected:
  void SetUp() override {
    g_notified.clear();
    T_Qor_ImControllerHooks hooks{Notified, nullptr, nullptr, nullptr};
    Qor_ImMessageSetControllerHooks(&hooks);
  }
  void TearDown() override { Qor_ImMessageSetControllerHooks(nullptr); }
};

// All 49 pairs are tried. From 2 a message may go to 3, 4 or 5; from 5 it may go back to 1 or 2; 4
// and 6 lead nowhere. Moving from 0 to 3 is refused, leaves the state at 0 and notifies nobody.
TEST_F(MessageState, FollowsTheTransitionTable) {
  // allowed[from] lists the states reachable from it; the rest are refused.
  const std::vector<std::vector<int>> allowed = {
      {1, 2, 5}, {2, 5}, {3, 4, 5}, {4}, {}, {1, 2}, {}};
  for (int from = 0; from <= 6; ++from) {
    for (int to = 0; to <= 6; ++to) {
      // A new message for each pair, put into its starting state directly, so that no pair depends
      // on the transition tried before it.
      Message m = Message::Pager();
      m.h->m_eState = from;
      g_notified.clear();
      const bool ok = from == to || std::find(allowed[from].begin(), allowed[from].end(), to) !=
                                        allowed[from].end();
      EXPECT_EQ(Qor_ImMessageSetState(m.h, kController, to),
                ok ? e_Qor_Status_Success : e_Qor_Status_InvalidParameter)
          << from << "->" << to;
      EXPECT_EQ(m.h->m_eState, ok ? to : from);
      // The same state again changes nothing; Failed is reported by its caller.
      EXPECT_EQ(g_notified.size(), ok && from != to && to != 5 ? 1u : 0u) << from << "->" << to;
    }
  }
  Message m = Message::Pager();
  EXPECT_EQ(Qor_ImMessageSetState(m.h, kController, 7), e_Qor_Status_InvalidParameter);
  EXPECT_EQ(Qor_ImMessageSetState(m.h, nullptr, 1), e_Qor_Status_InvalidHandle);
}

// The response code decides when there is one: 200 means Delivered, 202 and 204 mean Sent, and 404
// means Failed although the status says Success. With code 0 the failed status alone makes the
// message Failed.
TEST_F(MessageState, RequestOutcomeSetsTheState) {
  struct Case {
    T_Qor_Status status;
    int code;  // 0: no response at all
    T_Qor_Int32 state;
  };
  const Case cases[] = {
      {e_Qor_Status_Success, 200, e_Qor_ImMessageState_Delivered},
      {e_Qor_Status_Success, 202, e_Qor_ImMessageState_Sent},
      {e_Qor_Status_Success, 204, e_Qor_ImMessageState_Sent},
      {e_Qor_Status_Success, 404, e_Qor_ImMessageState_Failed},
      {e_Qor_Status_TransportFailure, 0, e_Qor_ImMessageState_Failed},
      {e_Qor_Status_Timeout, 0, e_Qor_ImMessageState_Failed},
  };
  for (const Case& c : cases) {
    Message m = Message::Pager();
    // Sending is the state from which Sent, Delivered and Failed can all be reached, so the
    // transition check does not get in the way.
    m.h->m_eState = e_Qor_ImMessageState_Sending;
    g_notified.clear();
    // The return value tells whether the outcome was applied, not whether the request went well,
    // so it is Success in the failed rows too.
    EXPECT_EQ(Qor_ImMessageApplyRequestResult(m.h, kController, c.status,
                                              static_cast<T_Qor_UInt16>(c.code)),
              e_Qor_Status_Success);
    EXPECT_EQ(m.h->m_eState, c.state) << c.code << " " << c.status;
    // Exactly one notification, for Failed as well: SetState leaves that one to its caller, and
    // here this function is the caller.
    EXPECT_EQ(g_notified, std::vector<T_Qor_Int32>{c.state});
  }
}

// The request's own callbacks: a response's code, or no response at all.
TEST_F(MessageState, RequestCallbacksMoveTheMessageAndFreeTheirContext) {
  struct Case {
    const char* response;  // null: the request failed without one
    T_Qor_Status status;
    T_Qor_Int32 state;
  };
  const Case cases[] = {
      {"SIP/2.0 200 OK", e_Qor_Status_Success, e_Qor_ImMessageState_Delivered},
      {"SIP/2.0 202 Accepted", e_Qor_Status_Success, e_Qor_ImMessageState_Sent},
      {"SIP/2.0 404 Not Found", e_Qor_Status_UnknownFailure, e_Qor_ImMessageState_Failed},
      {nullptr, e_Qor_Status_UnknownFailure, e_Qor_ImMessageState_Failed},
  };
  for (const Case& c : cases) {
    Message m = Message::Pager();
    m.h->m_eState = e_Qor_ImMessageState_Sending;
    T_Qor_HSipMessage hResponse = nullptr;
    if (c.response != nullptr) {
      // The remaining headers are the same in each row, as only the status line matters to the
      // outcome.
      hResponse = message_test::FromWire(
          std::string(c.response) +
          "\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1\r\nFrom: <sip:a@x.org>;tag=1\r\n"
          "To: <sip:b@x.org>;tag=2\r\nCall-ID: c1\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n");
      ASSERT_NE(hResponse, nullptr) << c.response;
    }
    T_Qor_ImSendContext* pContext = nullptr;
    // Allocated with the module's own allocator because the callbacks free it. The test must
    // neither free it nor touch it after the request has ended.
    Qor_AllocT(sizeof(*pContext), &pContext);
    pContext->m_hController = kController;
    pContext->m_hMessage = m.h;
    // The result moves the message but must leave the context alive, because the end of the
    // request is reported with the same context afterwards.
    Qor_ImMessageRequestResult(pContext, c.status, hResponse);
    EXPECT_EQ(m.h->m_eState, c.state) << (c.response ? c.response : "no response");
    Qor_SipMessageDestroy(&hResponse);
    Qor_ImMessageRequestEnded(pContext, e_Qor_SipRequest_Terminated);  // no request: freed at once
  }
}

// Marking a message as received turns the meaning of its two contacts round. While it is outgoing,
// the remote URI is the peer and there is no From to ask for; afterwards From is the peer and the
// remote URI is the local identity.
TEST_F(MessageState, GettersAnswerByDirection) {
  Message m = Message::Pager();
  Contact me("sip:me@home.org");
  Contact peer("sip:peer@far.org");
  Qor_ImMessageSetLocalIdentity(m.h, me.h);
  Qor_ImMessageSetRemoteContact(m.h, &peer.h);
  T_Qor_Contact h = nullptr;
  EXPECT_EQ(Qor_ImMessageGetFromUri(m.h, &h), e_Qor_Status_IllegalState);
  Qor_ImMessageGetRemoteUri(m.h, &h);
  EXPECT_EQ(UriOf(h), "sip:peer@far.org");
  // Each getter hands out a contact the caller has to release, so h is released before the next
  // getter overwrites it.
  Qor_ContactProviderReleaseContact(message_test::Contacts(), &h);
  ASSERT_EQ(Qor_ImMessageMarkReceived(m.h), e_Qor_Status_Success);
  Qor_ImMessageGetRemoteUri(m.h, &h);
  EXPECT_EQ(UriOf(h), "sip:me@home.org");  // the To party of a received message
  Qor_ContactProviderReleaseContact(message_test::Contacts(), &h);
  Qor_ImMessageGetFromUri(m.h, &h);
  EXPECT_EQ(UriOf(h), "sip:peer@far.org");
  Qor_ContactProviderReleaseContact(message_test::Contacts(), &h);
  T_Qor_Bool outgoing = 1;
  Qor_ImMessageIsOutgoing(m.h, &outgoing);
  EXPECT_EQ(outgoing, 0);
  // The direction can be turned once; a second call is refused instead of being ignored.
  EXPECT_EQ(Qor_ImMessageMarkReceived(m.h), e_Qor_Status_IllegalState);

  EXPECT_STREQ(Qor_ImMessageGetKindName(0), "ImMessagePager");
  EXPECT_STREQ(Qor_ImMessageGetKindName(6), "ImMessageEndUserConfirmation");
  EXPECT_STREQ(Qor_ImMessageGetKindName(7), "UNKNOWN");
  // A negative kind gets the same answer as one past the end, so the lookup has to check both
  // bounds.
  EXPECT_STREQ(Qor_ImMessageGetKindName(-1), "UNKNOWN");
  // The temporary alert lives until the end of the whole expression, so its handle is valid during
  // the call.
  EXPECT_EQ(Qor_ImMessageSetAnonymous(Message::Alert().h, 1), e_Qor_Status_NotSupported);
}

TEST_F(MessageState, DestroyDuringAListenerCallbackCompletesAfterIt) {
  Message m = Message::Pager();
  T_Qor_ImMessage h = m.h;
  // The wrapper gives up the message, since this test ends its life by hand and the destructor
  // must not destroy it again.
  m.h = nullptr;
  ASSERT_EQ(Qor_ImMessageEnterCallback(h), e_Qor_Status_Success);
  // Destroy clears the handle it is given when it completes. Working on a copy keeps h for the
  // later calls and shows that this destroy was put off.
  T_Qor_ImMessage hListenerCopy = h;
  Qor_ImMessageDestroy(&hListenerCopy);  // the application ends it from its listener
  EXPECT_EQ(hListenerCopy, h);           // still valid while the listener runs
  T_Qor_Int32 kind = 0;
  // The memory is still there, but the message has ended for its users: getters refuse it and
  // report 7, one past the last kind.
  EXPECT_EQ(Qor_ImMessageGetType(h, &kind), e_Qor_Status_EndedLifetime);
  EXPECT_EQ(kind, 7);
  ASSERT_EQ(Qor_ImMessageLeaveCallback(h), e_Qor_Status_Success);
  T_Qor_Bool locked = 0;
  // The postponed destroy is completed here, after the callback has been left, and now the handle
  // is cleared.
  EXPECT_EQ(Qor_ImMessageReleaseAfterCallback(&h, &locked), e_Qor_Status_Success);
  EXPECT_EQ(h, nullptr);
}

}  // namespace
