// Chat through the service API on a line signed in at kamailio: alice
// chats with herself, so one application holds both ends, the session she
// started and the one offered to her, joined by a real MSRP connection.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "ims_service_api_private.h"
#include "qor_im_chat.h"
#include "messaging_world.h"
#include "peer_process.h"
#include "second_core.h"
#include "shared_session.h"
#include "qor_configuration_provider.h"
#include "sipp_messages.h"
#include "source_path.h"
#include "starved_call.h"
#include "temp_dir.h"

namespace {

using namespace service_api_test;

constexpr const char* kText = "text/plain";

std::string Sipp(const char* name) {
  return (SourcePath(__FILE__).parent_path() / "sipp" / name).string();
}

// A CPIM envelope as a peer writes it, in the name of `from`.
std::string Envelope(const std::string& from, const std::string& text) {
  return "Content-type: Message/CPIM\r\n\r\nFrom: <" + from + ">\r\nTo: <" + kAliceUri +
         ">\r\n\r\nContent-type: text/plain\r\n\r\n" + text;
}

class ChatSessions : public MessagingLine {
 protected:
  void SetUp() override {
    MessagingLine::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(app_.Register(), e_Qor_Status_Success);
  }

  // Alice's chat to herself, offered back and accepted: both ends connected.
  void Connect(const char* pszSubject) {
    const char* to[] = {kAliceUri};
    const T_Ims_UriList recipients{const_cast<char**>(to), 1};
    ASSERT_EQ(Ims_ChatInitiateSession(nullptr, &recipients, &app_, 0, nullptr, pszSubject, &a_),
              e_Qor_Status_Success);
    ASSERT_TRUE(app_.Heard("offer ")) << app_.All();
    b_ = app_.Offered();
    ASSERT_NE(b_, 0u);
    ASSERT_EQ(Ims_ChatAcceptSession(b_), e_Qor_Status_Success);
    ASSERT_TRUE(app_.Heard("state " + std::to_string(a_) + " 1")) << app_.All();
    ASSERT_TRUE(app_.Heard("state " + std::to_string(b_) + " 1")) << app_.All();
  }
  std::string LineAt(T_Qor_UInt32 h, const std::string& type, const std::string& text) {
    return "line " + std::to_string(h) + " " + kAliceUri + "|" + type + "|" + text;
  }

  ChatApp app_;
  T_Qor_UInt32 a_ = 0, b_ = 0;
};

// Offered with its subject through entry 15, accepted once, lines both
// ways; is-composing reaches entry 7 only; an envelope is unwrapped, one
// in another's name and one the reader refuses are dropped while the
// session goes on; after the end both ids are stale.
TEST_F(ChatSessions, LinesGoBothWaysUnwrappedAndInTheRemotePartysName) {
  TempDir dir;
  std::unique_ptr<LoopbackCapture> capture;
  if (access(kTsharkPath, X_OK) == 0) capture = std::make_unique<LoopbackCapture>(dir.Path(), "tcp");
  Connect("Lunch?");
  EXPECT_EQ(app_.Count(std::string("offer ") + kAliceUri + " Lunch?"), 1u) << app_.All();
  EXPECT_EQ(Qor_StatusCode(Ims_ChatAcceptSession(b_)), 112);

  ASSERT_EQ(SendWhenUp(a_, kText, "hello b"), e_Qor_Status_Success);
  ASSERT_EQ(SendWhenUp(b_, kText, "Grüße a"), e_Qor_Status_Success);
  EXPECT_TRUE(app_.Heard(LineAt(b_, kText, "hello b"))) << app_.All();
  EXPECT_TRUE(app_.Heard(LineAt(a_, kText, "Grüße a"))) << app_.All();

  const std::string active =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\">"
      "<state>active</state><contenttype>text/plain</contenttype></isComposing>";
  ASSERT_EQ(SendWhenUp(a_, "application/im-iscomposing+xml", active), e_Qor_Status_Success);
  EXPECT_TRUE(app_.Heard("composing " + std::to_string(b_) + " active 2")) << app_.All();

  ASSERT_EQ(SendWhenUp(a_, "message/CPIM", Envelope("sip:mallory@ostrel.test", "not alice")),
            e_Qor_Status_Success);
  ASSERT_EQ(SendWhenUp(a_, "message/CPIM", "Content-type: text/plain\r\n\r\nno envelope"),
            e_Qor_Status_Success);
  ASSERT_EQ(SendWhenUp(a_, "message/CPIM", Envelope(kAliceUri, "wrapped")), e_Qor_Status_Success);
  EXPECT_TRUE(app_.Heard(LineAt(b_, kText, "wrapped"))) << app_.All();
  // In order over one connection: what came before "wrapped" was dropped.
  EXPECT_EQ(app_.Count("line " + std::to_string(b_)), 2u) << app_.All();
  EXPECT_EQ(app_.All().find("iscomposing"), std::string::npos);

  Ims_ChatEndSession(a_);
  EXPECT_TRUE(app_.Heard("state " + std::to_string(b_) + " 3")) << app_.All();
  const char line[] = "late";
  for (T_Qor_UInt32 h : {a_, b_})
    EXPECT_EQ(Qor_StatusCode(Ims_ChatSendMessage(h, line, 4, kText, nullptr, 0)), 30) << h;

  // Everything else is shown by now; without tshark the wire is not (a
  // skip, which fails under CI: its install step put tshark there).
  if (capture == nullptr) GTEST_SKIP() << "tshark is not installed: the wire was not read";
  ASSERT_TRUE(capture->Capturing()) << "tshark did not capture";
  EXPECT_EQ(capture->Flagged(), std::vector<std::string>{});
  // Segments may carry several SENDs: that any is read shows tshark saw MSRP.
  EXPECT_FALSE(capture->Fields("msrp.method == \"SEND\"", {"frame.number"}).empty())
      << "tshark read no MSRP";
}

// The last application leaving ends every session still open: both IM
// sessions go, and their ids are stale.
TEST_F(ChatSessions, TheLastRegistrationLeavingEndsEverySession) {
  Connect(nullptr);
  std::vector<T_Qor_ImSession> machines;
  for (T_Qor_UInt32 h : {a_, b_}) {
    void* pMachine = nullptr;
    ASSERT_EQ(ims_api::HandleFind(h, &pMachine), e_Qor_Status_Success);
    machines.push_back(static_cast<T_Qor_ImSession>(pMachine));
  }
  ASSERT_EQ(Ims_ChatRegisterCallbacks(nullptr, nullptr, &app_.id), e_Qor_Status_Success);
  app_.id = 0;
  for (T_Qor_ImSession h : machines) {
    EXPECT_TRUE(WaitUntil([&] {
      T_Qor_Bool bLive = 1;
      return Qor_IsSuccess(Qor_ImSessionIsLive(h, &bLive)) && bLive == 0;
    }));
  }
  for (T_Qor_UInt32 h : {a_, b_})
    EXPECT_EQ(Qor_StatusCode(Ims_ChatSendMessage(h, "x", 1, kText, nullptr, 0)), 30) << h;
}

// A session ended inside its own line's callback: the record that call
// holds stays whole, the peer hears the end, and the id is stale.
TEST_F(ChatSessions, ASessionEndedInsideItsOwnCallbackGoesCleanly) {
  Connect(nullptr);
  app_.endOnLine = b_;
  ASSERT_EQ(SendWhenUp(a_, kText, "bye"), e_Qor_Status_Success);
  EXPECT_TRUE(app_.Heard(LineAt(b_, kText, "bye"))) << app_.All();
  EXPECT_TRUE(app_.Heard("state " + std::to_string(a_) + " 3")) << app_.All();
  EXPECT_EQ(Qor_StatusCode(Ims_ChatSendMessage(b_, "x", 1, kText, nullptr, 0)), 30);
}

// Sent lines are checked before anything goes; unknown ids and null
// arguments are told apart.
TEST_F(ChatSessions, BadInputIsRefusedWithItsOwnStatus) {
  Connect(nullptr);
  const std::string big(65536, 'x');
  char id[64];
  struct Case {
    const char* name;
    T_Qor_UInt32 h;
    const void* text;
    T_Qor_UInt32 length;
    const char* type;
    T_Qor_UInt16 expected;
  } const cases[] = {
      {"no session", 0, "x", 1, kText, 12},
      {"unknown session", 0x7FFF7FFF, "x", 1, kText, 30},
      {"no content type", a_, "x", 1, nullptr, 12},
      {"no text", a_, nullptr, 1, kText, 12},
      {"longer than 65535 bytes", a_, big.data(), 65536, kText, 45},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Qor_StatusCode(Ims_ChatSendMessage(c.h, c.text, c.length, c.type, id, sizeof id)),
              c.expected)
        << c.name;
  // A message id buffer too small: the line goes, the caller is told.
  char tiny[2] = {'x', '\0'};
  const T_Qor_Status small = SendWhenUp(a_, kText, "short");
  ASSERT_EQ(small, e_Qor_Status_Success) << app_.All();
  EXPECT_EQ(Qor_StatusCode(Ims_ChatSendMessage(a_, "ok", 2, kText, tiny, sizeof tiny)), 27);
  EXPECT_STREQ(tiny, "");
  EXPECT_TRUE(app_.Heard(LineAt(b_, kText, "ok"))) << app_.All();

  EXPECT_EQ(Qor_StatusCode(Ims_ChatAcceptSession(0)), 12);
  EXPECT_EQ(Qor_StatusCode(Ims_ChatAcceptSession(0x7FFF7FFF)), 30);
  EXPECT_EQ(Qor_StatusCode(Ims_ChatRegisterCallbacks(&app_.table, nullptr, nullptr)), 18);
  T_Qor_UInt16 unknown = 999;
  EXPECT_EQ(Qor_StatusCode(Ims_ChatRegisterCallbacks(nullptr, nullptr, &unknown)), 30);
  T_Qor_UInt32 h = 0;
  EXPECT_EQ(Qor_StatusCode(Ims_ChatInitiateSession("", nullptr, nullptr, 0, nullptr, nullptr, &h)),
            22);
  EXPECT_EQ(Qor_StatusCode(Ims_ChatInitiateSession(nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                                   &h)),
            12);
  Ims_ChatEndSession(0x7FFF7FFF);  // nothing to end, nothing happens
}

// Several recipients: a group chat only with the ad-hoc switch on (the IM
// sessions cannot offer one yet), else 19, as for no recipient at all.
TEST_F(ChatSessions, SeveralRecipientsNeedTheAdhocSwitch) {
  const char* two[] = {"sip:bob@ostrel.test", "\"Carol\" <sip:carol@ostrel.test>"};
  T_Qor_UInt32 h = 0;
  const T_Ims_UriList both{const_cast<char**>(two), 2}, none{nullptr, 0};
  // Switched on, but no URI-list service to send to.
  EXPECT_EQ(Qor_StatusCode(Ims_ChatInitiateSession(nullptr, &both, nullptr, 0, nullptr, nullptr, &h)),
            19);
  ASSERT_EQ(SetParam(e_Qor_Configuration_Chat_AdhocConference, "NO"), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StatusCode(Ims_ChatInitiateSession(nullptr, &both, nullptr, 0, nullptr, nullptr, &h)),
            19);
  EXPECT_EQ(Qor_StatusCode(Ims_ChatInitiateSession(nullptr, &none, nullptr, 0, nullptr, nullptr, &h)),
            19);
  EXPECT_EQ(h, 0u);
}

// With the ad-hoc switch on, two recipients make one INVITE to the URI-list
// service (sipp as bob), which lists both of them; its refusal ends the session.
TEST_F(ChatSessions, AnAdhocGroupChatInvitesEveryRecipientThroughTheUriListService) {
  ASSERT_EQ(SetParam(e_Qor_Configuration_MessagingUriListServiceUri, "sip:bob@ostrel.test"),
            e_Qor_Status_Success);
  TempDir logs;
  std::vector<std::string> args = SippAtProxy(Sipp("group_invite_refused.xml"), bobPort_);
  const std::vector<std::string> log = SippMessageLogArgs(logs.File("bob.log"));
  args.insert(args.end(), log.begin(), log.end());
  int exit = -1;
  std::thread bob([&] { exit = RunSipp(args); });
  ASSERT_TRUE(WaitUntilListening(bobPort_, false));
  const char* two[] = {"sip:dave@ostrel.test", "\"Carol\" <sip:carol@ostrel.test>"};
  const T_Ims_UriList both{const_cast<char**>(two), 2};
  T_Qor_UInt32 h = 0;
  EXPECT_EQ(Ims_ChatInitiateSession(nullptr, &both, &app_, 0, nullptr, "plans", &h),
            e_Qor_Status_Success);
  bob.join();
  ASSERT_EQ(exit, 0);
  EXPECT_TRUE(app_.Heard("state " + std::to_string(h) + " 3")) << app_.All();
  const std::vector<SippLoggedMessage> messages = ReadSippMessages(logs.File("bob.log"));
  ASSERT_FALSE(messages.empty());
  ASSERT_TRUE(messages[0].IsRequest("INVITE sip:bob@ostrel.test")) << messages[0].startLine;
  EXPECT_NE(messages[0].body.find("sip:dave@ostrel.test"), std::string::npos) << messages[0].body;
  EXPECT_NE(messages[0].body.find("sip:carol@ostrel.test"), std::string::npos) << messages[0].body;
  EXPECT_EQ(messages[0].body.find("Carol"), std::string::npos) << messages[0].body;
  EXPECT_NE(messages[0].body.find("resource-lists"), std::string::npos) << messages[0].body;
}

// A chat asking to re-use a session asks for nothing else: its INVITE,
// like one that does not ask, carries alice's own name and "Privacy: none",
// never "id" (sipp as bob refuses both).
TEST_F(ChatSessions, AReuseRequestKeepsOurOwnIdentityOnTheWire) {
  TempDir logs;
  std::vector<std::string> args = SippAtProxy(Sipp("group_invite_refused.xml"), bobPort_);
  args[3] = "2";
  const std::vector<std::string> log = SippMessageLogArgs(logs.File("bob.log"));
  args.insert(args.end(), log.begin(), log.end());
  int exit = -1;
  std::thread bob([&] { exit = RunSipp(args); });
  ASSERT_TRUE(WaitUntilListening(bobPort_, false));
  const char* to[] = {kBobUri};
  const T_Ims_UriList recipients{const_cast<char**>(to), 1};
  for (const T_Qor_UInt8 reuse : {T_Qor_UInt8{0}, T_Qor_UInt8{1}}) {
    T_Qor_UInt32 h = 0;
    EXPECT_EQ(Ims_ChatInitiateSession(nullptr, &recipients, &app_, reuse, nullptr, nullptr, &h),
              e_Qor_Status_Success)
        << int(reuse);
    EXPECT_TRUE(app_.Heard("state " + std::to_string(h) + " 3")) << app_.All();
  }
  bob.join();
  ASSERT_EQ(exit, 0);
  std::set<std::string> callIds;
  for (const SippLoggedMessage& m : ReadSippMessages(logs.File("bob.log"))) {
    if (!m.bReceived || !m.IsRequest("INVITE")) continue;
    callIds.insert(m.Header("Call-ID"));
    EXPECT_EQ(m.Header("Privacy"), "none") << m.startLine;
    const std::string from = m.Header("From");
    EXPECT_NE(from.find(kAliceUri), std::string::npos) << from;
    EXPECT_EQ(from.find("nonymous"), std::string::npos) << from;
  }
  EXPECT_EQ(callIds.size(), 2u);
}

// A chat bob refuses while its start has not returned yet (the caller
// descheduled after the INVITE went, as on a loaded machine): the start
// still succeeds, with re-use asked for or not, and the refusal reaches
// the application as the chat's end.
TEST_F(ChatSessions, AChatRefusedBeforeItsStartReturnedIsStartedAndItsEndHeard) {
  std::vector<std::string> args = SippAtProxy(Sipp("group_invite_refused.xml"), bobPort_);
  args[3] = "2";
  args[9] = "60s";  // a starved start takes seconds beside other tests
  int exit = -1;
  JoiningThread bob(std::thread([&] { exit = RunSipp(args); }));
  ASSERT_TRUE(WaitUntilListening(bobPort_, false));
  const char* to[] = {kBobUri};
  const T_Ims_UriList recipients{const_cast<char**>(to), 1};
  for (const int reuse : {0, 1}) {
    T_Qor_UInt32 h = 0;
    T_Qor_Status status = e_Qor_Status_UnknownFailure;
    ASSERT_TRUE(RunStarved([&] {
      status = Ims_ChatInitiateSession(nullptr, &recipients, &app_, static_cast<T_Qor_UInt8>(reuse),
                                       nullptr, nullptr, &h);
    }));
    ASSERT_EQ(status, e_Qor_Status_Success) << reuse;
    EXPECT_TRUE(app_.Heard("state " + std::to_string(h) + " 3")) << app_.All();
  }
  bob.join();
  EXPECT_EQ(exit, 0);
}

// With chat switched off every entry answers 52, and a chat offered by a
// peer is refused with 480 at once, not left ringing; a session still
// open can be ended all the same.
TEST_F(ChatSessions, SwitchedOffChatRefusesEverythingAndOffersGetA480) {
  Connect(nullptr);
  ASSERT_EQ(SetParam(e_Qor_Configuration_ChatEnabled, "NO;"), e_Qor_Status_Success);
  Ims_ChatEndSession(a_);
  EXPECT_TRUE(app_.Heard("state " + std::to_string(b_) + " 3")) << app_.All();
  T_Qor_UInt32 h = 0;
  const char* to[] = {kAliceUri};
  const T_Ims_UriList one{const_cast<char**>(to), 1};
  T_Qor_UInt16 id = 0;
  EXPECT_EQ(Qor_StatusCode(Ims_ChatRegisterCallbacks(&app_.table, nullptr, &id)), 52);
  EXPECT_EQ(Qor_StatusCode(Ims_ChatInitiateSession(nullptr, &one, nullptr, 0, nullptr, nullptr, &h)),
            52);
  EXPECT_EQ(Qor_StatusCode(Ims_ChatAcceptSession(1)), 52);
  EXPECT_EQ(Qor_StatusCode(Ims_ChatSendMessage(1, "x", 1, kText, nullptr, 0)), 52);
  T_Qor_UInt8 bOn = 1;
  EXPECT_EQ(Ims_ChatIsEnabled(&bOn), e_Qor_Status_Success);
  EXPECT_EQ(bOn, 0);

  TempDir logs;
  std::vector<std::string> args = SippAtProxy(Sipp("chat_offer_refused.xml"), FreeLoopbackPort());
  const std::vector<std::string> log = SippMessageLogArgs(logs.File("sipp.log"));
  args.insert(args.end(), log.begin(), log.end());
  EXPECT_EQ(RunSipp(args), 0) << "sipp did not see the offer refused with 480";
  EXPECT_EQ(app_.Count("offer"), 1u) << app_.All();  // alice's own, before the switch
}

// The chat service against the second-core program: bob, in a namespace
// of his own, signed in at the same kamailio, who accepts what he is
// offered. Our chat reaches him with its subject and his lines come back
// in his name; his chat is offered through entry 15 and, accepted once,
// carries lines both ways and his is-composing state (never as a line);
// each side's BYE ends the other's session.
class ChatWithSecondCore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    const std::string plain = PlainLines() ? controller_test::Entry("IETFModeEnabled", "YES") : "";
    world_ = std::make_unique<SignedInLine>(
        MessagingConfig(controller_test::Entry("ChatEnabled", kImTags) + plain), kRelayCalls);
    const std::string why = world_->Start();
    ASSERT_TRUE(why.empty()) << why;
    std::vector<std::string> bobs{std::string("ChatEnabled=") + kImTags};
    if (PlainLines()) bobs.push_back("IETFModeEnabled=YES");
    bob_ = std::make_unique<SecondCore>("bob", bobs);
    ASSERT_EQ("", bob_->Ready());
    ASSERT_EQ(10, bob_->Do("online")) << bob_->Joined();
    ASSERT_TRUE(bob_->Heard("online 10")) << bob_->Joined();
    ASSERT_EQ(app_.Register(), e_Qor_Status_Success);
  }
  void TearDown() override {
    bob_.reset();
    world_.reset();
  }
  // Whether both cores sign in as plain SIP lines: no preconditions.
  virtual bool PlainLines() const { return false; }
  void ReuseJoinsTheOpenChatAndZeroMakesANewSession();
  // bob's id of the session he last heard of, from his line starting with prefix.
  std::string BobsId(const std::string& prefix) {
    EXPECT_TRUE(WaitUntil([&] { return !bob_->Find(prefix).empty(); })) << bob_->Joined();
    const std::vector<std::string> f = control_line::Fields(bob_->Find(prefix), 2);
    return f.size() > 1 ? f[1] : "";
  }
  // Once connected, what bob's session `id` received carries `text`.
  bool BobGot(const std::string& id, const std::string& text) {
    return WaitUntil([&] {
      const std::string line = bob_->Find("content " + id + " ");
      return line.find(text) != std::string::npos;
    });
  }

  // Whichever of bob's sessions it reached, he received `text`.
  bool BobGotSomewhere(const std::string& text) {
    return WaitUntil([&] {
      for (const std::string& line : bob_->Starting("content "))
        if (line.find(text) != std::string::npos) return true;
      return false;
    });
  }

  std::unique_ptr<SignedInLine> world_;
  std::unique_ptr<SecondCore> bob_;
  ChatApp app_;
};

// Receipts through the service API: our line asks (the application wanted
// delivery and display), bob's core tells delivered at once and displayed
// when told, each to entry 5 under the id the send gave; bob's line asking
// the same reaches entry 17 with its IMDN id, is told delivered by our core
// and displayed when the application says so.
TEST_F(ChatWithSecondCore, ReceiptsComeToTheApplicationAndItsDisplayNotificationGoes) {
  app_.HearIds();
  ASSERT_EQ(app_.Register(), e_Qor_Status_Success);  // the same registration, its table again
  Ims_ChatRequestNotifications(e_Ims_Notify_Delivery | e_Ims_Notify_Display);
  const char* to[] = {kBobUri};
  const T_Ims_UriList recipients{const_cast<char**>(to), 1};
  T_Qor_UInt32 ours = 0;
  ASSERT_EQ(Ims_ChatInitiateSession(nullptr, &recipients, &app_, 0, nullptr, nullptr, &ours),
            e_Qor_Status_Success);
  const std::string bobsEnd = BobsId("offered ");
  char id[64] = {};
  T_Qor_Status sent = e_Qor_Status_IllegalState;
  ASSERT_TRUE(WaitUntil([&] {
    sent = Ims_ChatSendMessage(ours, "read me", 7, kText, id, sizeof id);
    return Qor_StatusCode(sent) != e_Qor_Status_IllegalState;
  }));
  Ims_ChatRequestNotifications(0);
  ASSERT_EQ(sent, e_Qor_Status_Success);
  const std::string receipt = "receipt " + std::to_string(ours) + " " + id;
  EXPECT_TRUE(app_.Heard(receipt + " 1 0")) << app_.All() << bob_->Joined();
  const std::string asks = bob_->Find("asks " + bobsEnd + " ");
  ASSERT_FALSE(asks.empty()) << bob_->Joined();
  ASSERT_EQ(10, bob_->Do("chat displayed " + bobsEnd + " " + control_line::Fields(asks, 3)[2]));
  EXPECT_TRUE(app_.Heard(receipt + " 4 6")) << app_.All();

  ASSERT_EQ(10, bob_->Do("chat ask " + bobsEnd + " text/plain hi alice")) << bob_->Joined();
  const std::string bobsId = control_line::Fields(bob_->Find("asked " + bobsEnd + " "), 2)[2];
  const std::string line = "line " + std::to_string(ours) + " " + kBobUri + "|text/plain|hi alice asking ";
  ASSERT_TRUE(WaitUntil([&] { return app_.All().find(line) != std::string::npos; })) << app_.All();
  const std::string all = app_.All();
  const size_t at = all.find(line) + line.size();
  const std::string imdnId = all.substr(at, all.find(' ', at) - at);
  EXPECT_EQ(all.substr(at + imdnId.size(), 2), " 5") << "delivery and display asked";
  EXPECT_TRUE(bob_->Heard("receipt " + bobsEnd + " " + bobsId + " 1 0")) << bob_->Joined();
  EXPECT_EQ(Ims_ChatSendDisplayNotification(ours, imdnId.c_str()), e_Qor_Status_Success);
  EXPECT_TRUE(bob_->Heard("receipt " + bobsEnd + " " + bobsId + " 4 6")) << bob_->Joined();
  EXPECT_EQ(Qor_StatusCode(Ims_ChatSendDisplayNotification(ours, imdnId.c_str())), 30);
  Ims_ChatEndSession(ours);
}

TEST_F(ChatWithSecondCore, ChatsGoEachWayWithLinesInTheRemotePartysName) {
  // Ours to bob, with a subject.
  const char* to[] = {kBobUri};
  const T_Ims_UriList recipients{const_cast<char**>(to), 1};
  T_Qor_UInt32 ours = 0;
  ASSERT_EQ(Ims_ChatInitiateSession(nullptr, &recipients, &app_, 0, nullptr, "plans", &ours),
            e_Qor_Status_Success);
  const std::string bobsEnd = BobsId("offered ");
  EXPECT_EQ(bob_->Find("offered "), "offered " + bobsEnd + " 0 " + kAliceUri);
  ASSERT_TRUE(app_.Heard("state " + std::to_string(ours) + " 1")) << app_.All();
  const std::string hello = "hello bob \xE2\x82\xAC";
  T_Qor_Status sent = e_Qor_Status_IllegalState;
  ASSERT_TRUE(WaitUntil([&] {
    sent = Ims_ChatSendMessage(ours, hello.c_str(), static_cast<T_Qor_UInt32>(hello.size()), kText,
                               nullptr, 0);
    return Qor_StatusCode(sent) != e_Qor_Status_IllegalState;
  }));
  ASSERT_EQ(sent, e_Qor_Status_Success);
  EXPECT_TRUE(BobGot(bobsEnd, "hello bob")) << bob_->Joined();
  ASSERT_EQ(10, bob_->Do("chat send " + bobsEnd + " text/plain hello alice")) << bob_->Joined();
  EXPECT_TRUE(app_.Heard("line " + std::to_string(ours) + " " + kBobUri + "|text/plain|hello alice"))
      << app_.All();
  ASSERT_EQ(10, bob_->Do("chat end " + bobsEnd));
  EXPECT_TRUE(app_.Heard("state " + std::to_string(ours) + " 3")) << app_.All();

  // bob's to us: offered through entry 15, accepted once.
  ASSERT_EQ(10, bob_->Do("chat start " + std::string(kAliceUri))) << bob_->Joined();
  const std::string bobsChat = BobsId("chat ");
  ASSERT_TRUE(app_.Heard("offer " + std::string(kBobUri))) << app_.All();
  const T_Qor_UInt32 theirs = app_.Offered();
  ASSERT_NE(theirs, ours);
  ASSERT_EQ(Ims_ChatAcceptSession(theirs), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StatusCode(Ims_ChatAcceptSession(theirs)), 112);
  ASSERT_TRUE(bob_->Heard("connection " + bobsChat + " 10")) << bob_->Joined();
  ASSERT_EQ(10, bob_->Do("chat send " + bobsChat + " text/plain from bob")) << bob_->Joined();
  EXPECT_TRUE(app_.Heard("line " + std::to_string(theirs) + " " + kBobUri + "|text/plain|from bob"))
      << app_.All();
  // His is-composing document moves entry 3's state and is never a line.
  const std::string composing =
      "<?xml version=\"1.0\"?><isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\">"
      "<state>active</state><contenttype>text/plain</contenttype></isComposing>";
  ASSERT_EQ(10, bob_->Do("chat send " + bobsChat + " application/im-iscomposing+xml " +
                         control_line::Escape(composing)))
      << bob_->Joined();
  EXPECT_TRUE(app_.Heard("composing " + std::to_string(theirs) + " active 2")) << app_.All();
  EXPECT_EQ(app_.All().find("isComposing"), std::string::npos) << app_.All();
  ASSERT_EQ(Ims_ChatSendMessage(theirs, "to bob", 6, kText, nullptr, 0), e_Qor_Status_Success);
  EXPECT_TRUE(BobGot(bobsChat, "to bob")) << bob_->Joined();
  Ims_ChatEndSession(theirs);
  EXPECT_TRUE(WaitUntil([&] { return bob_->Count("state " + bobsChat + " 3 ") > 0; }))
      << bob_->Joined();
  EXPECT_EQ(Qor_StatusCode(Ims_ChatSendMessage(theirs, "x", 1, kText, nullptr, 0)), 30);
}

// The same between plain SIP lines: a chat joining another adds its
// medium with a re-INVITE that needs no preconditions.
class ChatOnPlainLines : public ChatWithSecondCore {
 protected:
  bool PlainLines() const override { return true; }
};

// Re-use 1 lets a chat join the session of one already open with bob,
// whose lines go on, and the joined chat's own lines reach him too; 0 on
// either chat makes a session of its own (the one made with 0 is never
// shared). bob hears every chat in alice's own name: re-use never asks
// him to be kept from knowing who writes. With preconditions the joining
// re-INVITE is answered after a reliable 183, its PRACK and the UPDATE.
void ChatWithSecondCore::ReuseJoinsTheOpenChatAndZeroMakesANewSession() {
  const struct {
    const char* name;
    T_Qor_UInt8 first, second;
    bool joined;
  } kCases[] = {
      {"both ask to re-use", 1, 1, true},
      {"the second asks for a new session", 1, 0, false},
      {"the first is never shared", 0, 1, false},
  };
  const char* to[] = {kBobUri};
  const T_Ims_UriList recipients{const_cast<char**>(to), 1};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t offered = bob_->Starting("offered ").size();
    T_Qor_UInt32 first = 0, second = 0;
    ASSERT_EQ(Ims_ChatInitiateSession(nullptr, &recipients, &app_, c.first, nullptr, nullptr, &first),
              e_Qor_Status_Success);
    ASSERT_TRUE(app_.Heard("state " + std::to_string(first) + " 1")) << app_.All();
    ASSERT_TRUE(WaitUntil([&] { return bob_->Starting("offered ").size() > offered; }))
        << bob_->Joined();
    ASSERT_EQ(Ims_ChatInitiateSession(nullptr, &recipients, &app_, c.second, nullptr, nullptr,
                                      &second),
              e_Qor_Status_Success);
    ASSERT_NE(SessionOf(first), nullptr);
    EXPECT_EQ(SessionOf(second) == SessionOf(first), c.joined);
    const std::string still = std::string("still here, ") + c.name;
    ASSERT_EQ(SendWhenUp(first, kText, still), e_Qor_Status_Success);
    EXPECT_TRUE(BobGotSomewhere(still)) << bob_->Joined();
    const std::string own = std::string("the second's own, ") + c.name;
    ASSERT_EQ(SendWhenUp(second, kText, own), e_Qor_Status_Success);
    EXPECT_TRUE(BobGotSomewhere(own)) << bob_->Joined();
    // A session of its own is a new offer to bob.
    if (!c.joined) {
      EXPECT_TRUE(WaitUntil([&] { return bob_->Starting("offered ").size() == offered + 2; }))
          << bob_->Joined();
    }
    for (const std::string& line : bob_->Starting("offered "))
      EXPECT_EQ(line.substr(line.rfind(' ') + 1), kAliceUri) << line;
    Ims_ChatEndSession(second);
    Ims_ChatEndSession(first);
  }
}

TEST_F(ChatWithSecondCore, AReuseRequestJoinsTheOpenChatAndZeroMakesANewSession) {
  ReuseJoinsTheOpenChatAndZeroMakesANewSession();
}
TEST_F(ChatOnPlainLines, AReuseRequestJoinsTheOpenChatAndZeroMakesANewSession) {
  ReuseJoinsTheOpenChatAndZeroMakesANewSession();
}

}  // namespace
