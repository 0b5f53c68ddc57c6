// Chats of the assembled core signed in to kamailio with the chat tag:
// alice invites herself, kamailio relays the INVITE back to her line, the
// owner accepts the offered chat, and the two sessions talk over a real
// MSRP connection between them (ours connects, the answering side listens).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chat_fixture.h"
#include "qor_service_manager.h"
#include "qor_status.h"

using namespace kamailio_line;
using namespace chat_line;

namespace {

class ChatWithKamailio : public ChatFixture {
 protected:
  // Alice's chat with herself, both ends connected over MSRP.
  void Connect() { ASSERT_EQ("", line_->Connect(&a_, &b_)) << registrar_->Log(); }
  static T_Qor_Status Send(Side& from, const std::string& type, const std::string& body) {
    return ChatLine::Send(from, type, body);
  }
  T_Qor_UInt32 ComposingTimeout(Side& side) {
    T_Qor_UInt32 ms = 0;
    Qor_ImSessionGetComposingTimeout(side.h, &ms);
    return ms;
  }

  Side a_, b_;
};

std::string Composing(const std::string& state, const std::string& refresh = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\">"
         "<state>" + state + "</state><contenttype>text/plain</contenttype>" +
         (refresh.empty() ? "" : "<refresh>" + refresh + "</refresh>") + "</isComposing>";
}

TEST_F(ChatWithKamailio, LinesGoBothWaysInOrderOnceEachAndByeEndsBoth) {
  Connect();
  if (HasFatalFailure()) return;
  const std::vector<std::string> lines = {"hello", "second line", std::string(5000, 'x')};
  for (const std::string& line : lines)
    ASSERT_EQ(e_Qor_Status_Success, Send(a_, "text/plain", line));
  ASSERT_TRUE(WaitUntil([&] { return b_.Lines().size() >= lines.size(); }));
  ASSERT_TRUE(a_.Heard("sent 10"));
  ASSERT_EQ(lines.size(), b_.Lines().size()) << "each line once";
  for (size_t i = 0; i < lines.size(); i++)
    EXPECT_EQ(std::string(kAlice) + "|text/plain|" + lines[i], b_.Lines()[i]);
  ASSERT_EQ(e_Qor_Status_Success, Send(b_, "text/plain", "back"));
  ASSERT_TRUE(WaitUntil([&] { return a_.Lines().size() == 1; }));
  EXPECT_EQ(std::string(kAlice) + "|text/plain|back", a_.Lines()[0]);
  ASSERT_TRUE(a_.Heard("result 200 1")) << "the peer's 200 reaches slot 2";

  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(a_.h));
  EXPECT_TRUE(a_.Heard("state 3 13"));
  EXPECT_TRUE(b_.Heard("state 3 2")) << "the BYE removes B's connected medium";
  T_Qor_Bool live = 1;
  EXPECT_EQ(e_Qor_Status_Success, Qor_ImSessionIsLive(a_.h, &live));
  EXPECT_EQ(0, live);
  EXPECT_EQ(e_Qor_Status_InvalidHandle, Qor_StatusCode(Send(a_, "text/plain", "late")));
}

// RFC 3994's document drives the peer's composing state: active arms the
// refresh period (its own, or 120 s), a further active only re-arms it,
// idle or a message ends it; a broken document changes nothing.
TEST_F(ChatWithKamailio, IsComposingDocumentsMoveThePeersStateOnlyWhenItChanges) {
  Connect();
  if (HasFatalFailure()) return;
  ASSERT_EQ(e_Qor_Status_Success, Send(a_, "application/im-iscomposing+xml", Composing("active", "60")));
  ASSERT_TRUE(b_.Heard("composing 2 info"));
  EXPECT_EQ(60000u, ComposingTimeout(b_));
  ASSERT_EQ(e_Qor_Status_Success, Send(a_, "application/im-iscomposing+xml", Composing("active")));
  ASSERT_EQ(e_Qor_Status_Success, Send(a_, "application/im-iscomposing+xml", "<isComposing><state>"));
  ASSERT_TRUE(WaitUntil([&] { return ComposingTimeout(b_) == 120000u; }));
  ASSERT_EQ(e_Qor_Status_Success, Send(a_, "text/plain", "done typing"));
  ASSERT_TRUE(WaitUntil([&] { return b_.Lines().size() == 1; }));
  const std::vector<std::string> heard = b_.Take();
  std::vector<std::string> composing;
  for (const std::string& h : heard)
    if (h.rfind("composing", 0) == 0 || h.rfind("content", 0) == 0) composing.push_back(h);
  EXPECT_EQ((std::vector<std::string>{"composing 2 info", "composing 1", "content done typing"}),
            composing)
      << "the message ends composing before it is delivered; documents never reach slot 1";
  EXPECT_EQ(0u, ComposingTimeout(b_));
  ASSERT_EQ(e_Qor_Status_Success, Send(a_, "application/im-iscomposing+xml", Composing("active")));
  ASSERT_TRUE(b_.Heard("composing 2 info"));
  ASSERT_EQ(e_Qor_Status_Success, Send(a_, "application/im-iscomposing+xml", Composing("idle")));
  ASSERT_TRUE(WaitUntil([&] { return b_.Count("composing 1") == 1; }));
  // A refresh period that runs out without a new "active" ends composing.
  b_.Take();
  ASSERT_EQ(e_Qor_Status_Success, Send(a_, "application/im-iscomposing+xml", Composing("active", "1")));
  ASSERT_TRUE(WaitUntil([&] { return b_.Count("composing 2") == 1; }));
  EXPECT_EQ(1000u, ComposingTimeout(b_));
  EXPECT_TRUE(WaitUntil([&] { return b_.Count("composing 1") == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(0u, ComposingTimeout(b_));
  Qor_ImSessionEnd(b_.h);
  // Its end reaches us as its BYE (2) or, when its closed connection
  // overtakes the BYE on its way through the proxy on a loaded machine, as
  // the lost connection (13): either way our session ends, once.
  EXPECT_TRUE(WaitUntil([&] { return a_.Count("state 3 ") == 1; })) << Joined(a_.Take());
}

// A final delivery report that crosses the MSRP connection reaches slot 8
// with its legs split by status, never slot 1; one that cannot be read
// tells nothing and the lines after it still arrive.
TEST_F(ChatWithKamailio, FinalReportsReachSlotEightAndNoLine) {
  Connect();
  if (HasFatalFailure()) return;
  const std::string type = "application/vnd.oma.poc.final-report+xml";
  ASSERT_EQ(e_Qor_Status_Success,
            Send(a_, type,
                 "<?xml version=\"1.0\"?><final Message-ID=\"m7\"><leg uri=\"sip:b@x\" "
                 "status=\"200\"/><leg uri=\"sip:c@x\" status=\"404\"/><leg uri=\"sip:d@x\"/></final>"));
  ASSERT_TRUE(b_.Heard("final m7 delivered sip:b@x failed sip:c@x")) << Joined(b_.Take());
  ASSERT_EQ(e_Qor_Status_Success, Send(a_, type, "<final Message-ID=\"m8\"><leg"));
  ASSERT_EQ(e_Qor_Status_Success, Send(a_, "text/plain", "after the reports"));
  ASSERT_TRUE(WaitUntil([&] { return b_.Lines().size() == 1; }));
  EXPECT_EQ(std::string(kAlice) + "|text/plain|after the reports", b_.Lines()[0]);
  EXPECT_EQ(1u, b_.Count("final")) << "the broken report told nothing";
  EXPECT_EQ(1u, b_.Count("content")) << "no report reached slot 1";
}

// A suspended session sends nothing and lets its connection go: the peer,
// whose connection closed, ends its session (also with nobody listening to
// it), and its BYE ends ours.
TEST_F(ChatWithKamailio, ASuspendedSessionSendsNothingAndItsPeerEndsOnTheLostConnection) {
  Connect();
  if (HasFatalFailure()) return;
  const T_Qor_ImSession hPeer = b_.h;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionRemoveListener(hPeer, b_.listenerId));
  EXPECT_EQ(e_Qor_Status_IllegalState, Qor_StatusCode(Qor_ImSessionResume(a_.h)));
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionSuspend(a_.h));
  ASSERT_TRUE(a_.Heard("state 2 13")) << Joined(a_.Take());
  // The peer's BYE may end the session before these calls when this thread
  // runs late: its handle is gone then, and it has ended.
  const auto refused = [&](T_Qor_Status status) {
    return status == e_Qor_Status_IllegalState ||
           (status == e_Qor_Status_InvalidHandle && a_.Heard("state 3 2"));
  };
  EXPECT_PRED1(refused, Qor_StatusCode(Send(a_, "text/plain", "paused")));
  EXPECT_PRED1(refused, Qor_StatusCode(Qor_ImSessionSuspend(a_.h)));
  EXPECT_TRUE(WaitUntil([&] {
    T_Qor_Bool live = 1;
    Qor_ImSessionIsLive(hPeer, &live);
    return live == 0;
  })) << "the peer's connection closed";
  EXPECT_EQ(0u, b_.Count("state 3")) << "nobody listened";
  EXPECT_TRUE(a_.Heard("state 3 2")) << "the peer's BYE ends the suspended session: " << Joined(a_.Take());
  EXPECT_TRUE(b_.Lines().empty());
}

// Messaging suspended as a whole and resumed as the service manager does:
// both ends of alice's chat let their connection go and stay alive; after
// the resume, once the MSRP manager runs again, each reopens its connection
// from the descriptions it kept and lines go both ways again.
TEST_F(ChatWithKamailio, AResumedChatReopensItsConnectionAndLinesFlowAgain) {
  Connect();
  if (HasFatalFailure()) return;
  T_Qor_ServiceProvider hProvider = nullptr;
  T_Qor_Mutex hMutex = nullptr;
  Qor_ServiceManagerGetProvider(h, &hProvider);
  Qor_ServiceManagerGetMutex(h, &hMutex);
  ASSERT_NE(nullptr, hProvider);
  {
    Qor_MutexGuard guard(hMutex);
    ASSERT_EQ(e_Qor_Status_Success, hProvider->operations.pfnSuspend(hProvider));
  }
  ASSERT_TRUE(a_.Heard("state 2 13")) << Joined(a_.Take());
  ASSERT_TRUE(b_.Heard("state 2 13")) << Joined(b_.Take());
  EXPECT_EQ(e_Qor_Status_IllegalState, Qor_StatusCode(Send(a_, "text/plain", "paused")));
  a_.Take();
  b_.Take();
  {
    Qor_MutexGuard guard(hMutex);
    ASSERT_EQ(e_Qor_Status_Success, hProvider->operations.pfnResume(hProvider));
  }
  ASSERT_TRUE(a_.Heard("state 1 13")) << Joined(a_.Take());
  ASSERT_TRUE(b_.Heard("state 1 13")) << Joined(b_.Take());
  ASSERT_TRUE(a_.Heard("connection 10")) << "the connection reopened: " << Joined(a_.Take());
  ASSERT_EQ(e_Qor_Status_Success, Send(a_, "text/plain", "after the pause"));
  ASSERT_TRUE(WaitUntil([&] { return b_.Lines().size() == 1; })) << Joined(b_.Take());
  EXPECT_EQ(std::string(kAlice) + "|text/plain|after the pause", b_.Lines()[0]);
  ASSERT_EQ(e_Qor_Status_Success, Send(b_, "text/plain", "and back"));
  ASSERT_TRUE(WaitUntil([&] { return a_.Lines().size() == 1; })) << Joined(a_.Take());
  EXPECT_EQ(std::string(kAlice) + "|text/plain|and back", a_.Lines()[0]);
  EXPECT_EQ(0u, a_.Count("state 3") + b_.Count("state 3")) << "neither session ended";
}

// The suspension is told even when the session ends before that report
// could go out (here our own end at once; under load the peer's BYE on the
// lost connection), and ahead of the end.
TEST_F(ChatWithKamailio, ASessionEndedRightAfterItsSuspendStillTellsTheSuspendFirst) {
  Connect();
  if (HasFatalFailure()) return;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionSuspend(a_.h));
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(a_.h));
  ASSERT_TRUE(a_.Heard("state 3 13"));
  const std::vector<std::string> heard = a_.Take();
  const auto at = [&](const char* text) {
    return std::find(heard.begin(), heard.end(), text) - heard.begin();
  };
  EXPECT_LT(at("state 2 13"), at("state 3 13")) << Joined(heard);
}

// What this stack cannot carry is refused before any INVITE: MSRP over TLS
// (never answered over clear TCP instead), kinds not offered yet and a
// group chat that invites nobody.
TEST_F(ChatWithKamailio, OutgoingSessionsTheStackCannotCarryAreRefusedBeforeAnyInvite) {
  struct Case {
    const char* name;
    T_Qor_Int32 kind, transport;
    T_Qor_Status status;
  };
  const Case cases[] = {
      {"MSRP over TLS", e_Qor_ImSessionKind_Chat, e_Qor_ImSessionTransport_Tls,
       e_Qor_Status_NotSupported},
      {"large message", e_Qor_ImSessionKind_LargeMessage, e_Qor_ImSessionTransport_Tcp,
       e_Qor_Status_NotImplemented},
      {"group chat inviting nobody", e_Qor_ImSessionKind_GroupChat, e_Qor_ImSessionTransport_Tcp,
       e_Qor_Status_IllegalArgument},
  };
  for (const Case& c : cases) {
    const T_Qor_ImSessionDescriptor d = {c.kind, c.transport, nullptr, nullptr,
                                         nullptr, 0, nullptr};
    T_Qor_ImSession hSession = nullptr;
    EXPECT_EQ(c.status, Qor_StatusCode(Qor_ImSessionCreateOutgoing(line_->manager, line_->alice,
                                                                   line_->alice, &d, &hSession)))
        << c.name;
    EXPECT_EQ(nullptr, hSession) << c.name;
  }
  T_Qor_ImSession hSession = nullptr;
  EXPECT_EQ(e_Qor_Status_InvalidHandle,
            Qor_StatusCode(Qor_ImSessionCreateOutgoing(line_->manager, line_->alice, line_->alice,
                                                       nullptr, &hSession)));
  T_Qor_HString hId = nullptr;
  EXPECT_EQ(e_Qor_Status_NullPointer, Qor_StatusCode(Qor_ImSessionSendMessage(nullptr, nullptr, &hId)));
  EXPECT_FALSE(WaitUntil([&] { return line_->offeredKind.load() != -1; }, std::chrono::seconds(1)))
      << "no INVITE reached the line";
}

class ChatDeregistered : public ChatWithKamailio {
 protected:
  ChatDeregistered() {
    role_.bRegEvent = true;
    extra_ = Entry("RegEventEnabled", "YES");
  }
  void SetUp() override {
    if (!ReginfoServerInstalled()) GTEST_SKIP() << "kamailio-presence-modules is not installed";
    ChatWithKamailio::SetUp();
  }
};

// The network ends alice's registration: her identity's sessions end, both
// of them, with the deregistration's reason.
TEST_F(ChatDeregistered, TheNetworksDeregistrationEndsTheIdentitysChats) {
  Connect();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitUntil([&] { return registrar_->Notifies().size() >= 1; })) << registrar_->Log();
  ASSERT_TRUE(registrar_->RemoveBindings("alice@ostrel.test"));
  EXPECT_TRUE(a_.Heard("state 3 11"));
  EXPECT_TRUE(b_.Heard("state 3 11"));
  EXPECT_EQ(1u, a_.Count("state 3")) << "ended once";
}

}  // namespace
