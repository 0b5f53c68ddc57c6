// Chats of the assembled core signed in to kamailio with the chat tag:
// alice invites herself, kamailio relays the INVITE back to her line, the
// owner accepts the offered chat, and the two sessions talk over a real
// MSRP connection between them (ours connects, the answering side listens).
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kamailio_line_fixture.h"
#include "qor_im_chat.h"
#include "qor_im_controller.h"
#include "qor_memory.h"
#include "qor_msrp_manager.h"
#include "qor_status.h"

using namespace kamailio_line;

namespace {

constexpr T_Qor_Int32 kChatAvailable = 4;

// The chat service's state (service 7) as the controller answers it.
T_Qor_Int32 ChatServiceState() {
  T_Qor_MessagingController hc = nullptr;
  T_Qor_Int32 state = -1;
  if (Qor_IsSuccess(Qor_MessagingControllerGet(&hc)) && hc != nullptr)
    Qor_MessagingControllerGetServiceState(hc, 7, &state);
  return state;
}

// What one session's listener heard, as lines, in order.
struct Side {
  std::mutex lock;
  std::vector<std::string> heard;
  std::vector<std::string> lines;  // content: "uri|type|body"
  T_Qor_ImSession h = nullptr;

  void Add(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    heard.push_back(text);
  }
  bool Heard(const std::string& text) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> guard(lock);
      for (const std::string& h : heard)
        if (h == text) return true;
      return false;
    });
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(lock);
    return std::move(heard);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock);
    return lines;
  }
  size_t Count(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(lock);
    size_t n = 0;
    for (const std::string& h : heard) n += h.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

Side* Of(T_Qor_UserData u) { return static_cast<Side*>(u); }

std::string Joined(const std::vector<std::string>& heard) {
  std::string text;
  for (const std::string& h : heard) text += h + "; ";
  return text;
}

std::string Text(T_Qor_HString h) {
  std::string text;
  if (h != nullptr) Qor_StringConvertStringToUtf8Text(h, &text);
  return text;
}

const T_Qor_ImSessionListener kListener = {
    [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_Int32 eState, T_Qor_Int32 iReason) {
      Of(u)->Add("state " + std::to_string(eState) + " " + std::to_string(iReason));
    },
    [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_HString hUri, const T_Qor_MsrpContentInfo* p) {
      const std::string body(reinterpret_cast<const char*>(p->pContent->pData),
                             p->pContent->uiLength);
      {
        std::lock_guard<std::mutex> guard(Of(u)->lock);
        Of(u)->lines.push_back(Text(hUri) + "|" + Text(p->pContent->hContentType) + "|" + body);
      }
      Of(u)->Add("content " + body);
    },
    [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_HString, T_Qor_Int32 iStatus, T_Qor_Int32 iKind) {
      Of(u)->Add("result " + std::to_string(iStatus) + " " + std::to_string(iKind));
    },
    [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_Int32 iStatus) {
      Of(u)->Add("connection " + std::to_string(iStatus));
    },
    [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_Int32 iStatus, T_Qor_HString) {
      Of(u)->Add("sent " + std::to_string(iStatus));
    },
    [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_Int32 eState, const T_Qor_ImComposingInfo* p) {
      Of(u)->Add("composing " + std::to_string(eState) + (p != nullptr ? " info" : ""));
    },
};

// The owner of incoming sessions: accepts each offered chat and listens to it.
struct Owner {
  T_Qor_MSManager manager = nullptr;
  Side* side = nullptr;
  static void Offered(T_Qor_UserData u, T_Qor_Contact, T_Qor_Contact,
                      const T_Qor_MSIncomingService* p, T_Qor_UInt32 n) {
    auto* self = static_cast<Owner*>(u);
    std::vector<T_Qor_MSIncomingService> entries(p, p + n);
    for (T_Qor_MSIncomingService& e : entries) {
      if (e.eKind != e_Qor_MSServiceKindMessaging) continue;
      e.bAccepted = 1;
      self->side->h = e.hService;
      T_Qor_UInt16 id = 0;
      Qor_ImSessionAddListener(e.hService, &kListener, self->side, &id);
    }
    Qor_MSManagerAcceptMedia(self->manager, entries.data(), n);
  }
  static void Withdrawn(T_Qor_UserData, T_Qor_Contact, T_Qor_Contact,
                        const T_Qor_MSIncomingService*, T_Qor_UInt32) {}
};

class ChatWithKamailio : public KamailioLineFixture {
 protected:
  ChatWithKamailio() { role_.bTcp = true; }
  void SetUp() override {
    KamailioLineFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string tags = "YES;+g.oma.sip-im;";
    world_ = std::make_unique<World>(
        LineConfig("NEVER", extra_ + Entry("ImServiceEnabled", tags) + Entry("ChatEnabled", tags)),
        AssembledNeighbours());
    h = world_->manager;
    ASSERT_EQ(e_Qor_Status_Success, world_->createStatus);
    Request online;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOnline(h, Request::On, &online));
    ASSERT_TRUE(WaitUntil([&] { return online.calls.load() != 0; }));
    ASSERT_EQ(e_Qor_Status_Success, online.status.load()) << registrar_->Log();
    ASSERT_TRUE(WaitUntil([&] { return ControllerState() == e_Qor_MessagingState_Online; }));
    ASSERT_TRUE(WaitUntil([&] { return ChatServiceState() == kChatAvailable; }))
        << "the identity's set-up job ran";
    T_Qor_ComponentHandle hMS = nullptr;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetMSManager(h, &hMS));
    owner_.manager = static_cast<T_Qor_MSManager>(hMS);
    owner_.side = &b_;
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_MSManagerSetIncomingServiceCallbacks(owner_.manager, Owner::Offered,
                                                       Owner::Withdrawn, &owner_));
    T_Qor_ContactProvider hContacts = nullptr;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetContactProvider(h, &hContacts));
    T_Qor_HString hUri = nullptr;
    Qor_StringCreateFromAscii(kAlice, &hUri);
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_ContactProviderGetContact(hContacts, nullptr, hUri, 0, nullptr, &alice_));
    Qor_StringDestroy(&hUri);
  }
  void TearDown() override {
    T_Qor_ContactProvider hContacts = nullptr;
    if (h != nullptr && Qor_IsSuccess(Qor_ServiceManagerGetContactProvider(h, &hContacts)))
      Qor_ContactProviderReleaseContact(hContacts, &alice_);
    KamailioLineFixture::TearDown();
  }
  T_Qor_Int32 ControllerState() {
    T_Qor_MessagingController hc = nullptr;
    T_Qor_Int32 state = -1;
    if (Qor_IsSuccess(Qor_MessagingControllerGet(&hc)) && hc != nullptr)
      Qor_MessagingControllerGetState(hc, &state);
    return state;
  }
  // Alice's chat with herself, both ends connected over MSRP.
  void Connect() {
    const T_Qor_ImSessionDescriptor chat = {e_Qor_ImSessionKind_Chat,
                                            e_Qor_ImSessionTransport_Tcp, nullptr};
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_ImSessionCreateOutgoing(owner_.manager, alice_, alice_, &chat, &a_.h));
    T_Qor_UInt16 id = 0;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionAddListener(a_.h, &kListener, &a_, &id));
    ASSERT_TRUE(a_.Heard("state 1 13")) << Joined(a_.Take()) << registrar_->Log();
    ASSERT_TRUE(b_.Heard("state 1 13"));
    ASSERT_TRUE(a_.Heard("connection 10"));
  }
  T_Qor_Status Send(Side& from, const std::string& type, const std::string& body) {
    T_Qor_MsrpContentInfo* pInfo = nullptr;
    T_Qor_Status status = Qor_MsrpContentInfoCreate(&pInfo);
    if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii(type.c_str(), &pInfo->pContent->hContentType);
    if (Qor_IsSuccess(status)) status = Qor_AllocT(body.size() + 1, &pInfo->pContent->pData);
    if (Qor_IsSuccess(status)) {
      memcpy(pInfo->pContent->pData, body.data(), body.size());
      pInfo->pContent->uiLength = static_cast<T_Qor_UInt32>(body.size());
    }
    T_Qor_HString hId = nullptr;
    if (Qor_IsSuccess(status)) status = Qor_ImSessionSendMessage(from.h, pInfo, &hId);
    Qor_StringDestroy(&hId);
    Qor_MsrpContentInfoDestroy(&pInfo);
    return status;
  }
  T_Qor_UInt32 ComposingTimeout(Side& side) {
    T_Qor_UInt32 ms = 0;
    Qor_ImSessionGetComposingTimeout(side.h, &ms);
    return ms;
  }

  std::string extra_;  // further settings of the line
  Owner owner_;
  Side a_, b_;
  T_Qor_Contact alice_ = nullptr;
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
  Qor_ImSessionEnd(b_.h);
  EXPECT_TRUE(a_.Heard("state 3 2"));
}

// A suspended session sends nothing and lets its connection go: the peer,
// whose connection closed, ends its session, and its BYE ends ours.
TEST_F(ChatWithKamailio, ASuspendedSessionSendsNothingAndItsPeerEndsOnTheLostConnection) {
  Connect();
  if (HasFatalFailure()) return;
  EXPECT_EQ(e_Qor_Status_IllegalState, Qor_StatusCode(Qor_ImSessionResume(a_.h)));
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionSuspend(a_.h));
  ASSERT_TRUE(a_.Heard("state 2 13"));
  EXPECT_EQ(e_Qor_Status_IllegalState, Qor_StatusCode(Send(a_, "text/plain", "paused")));
  EXPECT_EQ(e_Qor_Status_IllegalState, Qor_StatusCode(Qor_ImSessionSuspend(a_.h)));
  EXPECT_TRUE(b_.Heard("state 3 13")) << "the peer's connection closed";
  EXPECT_TRUE(a_.Heard("state 3 2")) << "the peer's BYE ends the suspended session";
  EXPECT_TRUE(b_.Lines().empty());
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
