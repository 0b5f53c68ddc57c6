// Page mode through the service API on a line signed in at kamailio: a
// text to bob reaches sipp byte for byte, bob's answer (or kamailio's
// silence) decides how the message ends, and of a MESSAGE with several
// parts only those typed "text/plain" (that spelling, with or without
// parameters) reach entry 0, once each and in order.
#include <gtest/gtest.h>

#include "baresip_carol.h"
#include "messaging_world.h"
#include "qor_im_message.h"
#include "qor_im_session.h"
#include "sipp_messages.h"
#include "source_path.h"
#include "temp_dir.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using namespace service_api_test;

std::string Sipp(const char* name) {
  return (SourcePath(__FILE__).parent_path() / "sipp" / name).string();
}

// An application's page-mode table: what entry 0 and entry 3 heard.
struct PageApp {
  PageApp() {
    table.fpMessageReceived = [](void* p, const char* pszSender, const char* pszRemote,
                                 const char* pszText, void*) {
      static_cast<PageApp*>(p)->Add(std::string(pszSender) + "|" + pszRemote + "|" + pszText);
    };
    table.fpImdnReceived = [](void* p, const char* pszRecipient, const char* pszNote,
                              const char* pszDateTime, T_Qor_Int32 iDisposition,
                              T_Qor_Int32 iStatus) {
      auto text = [](const char* psz) { return std::string(psz != nullptr ? psz : "(null)"); };
      static_cast<PageApp*>(p)->Add("imdn " + text(pszRecipient) + " " + text(pszNote) + " " +
                                    text(pszDateTime) + " " + std::to_string(iDisposition) + " " +
                                    std::to_string(iStatus));
    };
    table.fpMessageStateChanged = [](void* p, void* hTicket, T_Qor_Int32 eState) {
      auto* self = static_cast<PageApp*>(p);
      self->Add("state " + std::to_string(eState));
      std::lock_guard<std::mutex> guard(self->lock);
      self->tickets.emplace_back(hTicket, eState);
    };
  }
  void Add(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    heard.push_back(text);
  }
  std::vector<std::string> Heard() {
    std::lock_guard<std::mutex> guard(lock);
    return heard;
  }
  size_t Count(const std::string& text) {
    const std::vector<std::string> all = Heard();
    return static_cast<size_t>(std::count(all.begin(), all.end(), text));
  }
  bool HeardAny(const std::string& text) {
    return WaitUntil([&] {
      for (const std::string& h : Heard())
        if (h == text) return true;
      return false;
    });
  }
  static void OnDone(void* p, T_Qor_Status status, T_Qor_UInt16) {
    static_cast<PageApp*>(p)->Add("registered " + std::to_string(status));
  }

  // The ticket of the last message heard to reach that state (null: none).
  void* TicketIn(T_Qor_Int32 eState) {
    std::lock_guard<std::mutex> guard(lock);
    void* hTicket = nullptr;
    for (const auto& [h, state] : tickets)
      if (state == eState) hTicket = h;
    return hTicket;
  }

  T_Ims_MessagingCallbacks table{};
  std::mutex lock;
  std::vector<std::string> heard;
  std::vector<std::pair<void*, T_Qor_Int32>> tickets;
};

struct SendDone {
  std::vector<T_Qor_Status> statuses;
  static void On(void* p, T_Qor_Status status) {
    static_cast<SendDone*>(p)->statuses.push_back(status);
  }
};

class PageMode : public MessagingLine {
 protected:
  using MessagingLine::MessagingLine;
  void SetUp() override {
    MessagingLine::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Ims_MessagingRegisterCallbacks(&app_.table, &app_, PageApp::OnDone);
    ASSERT_EQ(app_.Heard(), std::vector<std::string>{"registered 10"});
  }

  // bob behind kamailio answering one MESSAGE 200, his messages logged in
  // log; sipp's exit code reaches *pExit when the thread ends.
  std::thread BobAnswersOk(const std::string& log, int* pExit) {
    return BobPlays("uas_message_ok.xml", log, pExit);
  }
  // bob behind kamailio answering one MESSAGE with the status line given.
  std::thread BobAnswers(const char* answer, int* pExit) {
    std::ifstream in(Sipp("uas_message_ok.xml"));
    std::string scenario((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    scenario.replace(scenario.find("200 OK"), 6, answer);
    const std::string path = scenarios_.File(std::string("bob-") + answer[0] + ".xml");
    std::ofstream(path) << scenario;
    return std::thread([this, path, pExit] { *pExit = RunSipp(SippAtProxy(path, bobPort_)); });
  }
  // bob behind kamailio playing a server scenario for `calls` requests.
  std::thread BobPlays(const char* scenario, const std::string& log, int* pExit, int calls = 1) {
    std::vector<std::string> args = SippAtProxy(Sipp(scenario), bobPort_);
    args[3] = std::to_string(calls);  // -m
    for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
    return std::thread([args, pExit] { *pExit = RunSipp(args); });
  }

  PageApp app_;
  PageApp displaying_;
  TempDir scenarios_;
};

TEST_F(PageMode, ATextReachesBobByteForByte) {
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\x8E \xF0\x9F\x98\x80";
  TempDir logs;
  int exit = -1;
  std::thread bob = BobAnswersOk(logs.File("bob.log"), &exit);
  ASSERT_TRUE(WaitUntilListening(bobPort_, false));
  const char* recipients[] = {"sip:bob@ostrel.test", "sip:carol@ostrel.test", nullptr};
  SendDone done;
  EXPECT_EQ(Ims_MessagingSendMessage(kAliceUri, recipients, text.c_str(), 0, &done, SendDone::On),
            e_Qor_Status_Success);
  bob.join();
  EXPECT_EQ(done.statuses, std::vector<T_Qor_Status>{e_Qor_Status_Success});
  ASSERT_EQ(exit, 0);
  const std::vector<SippLoggedMessage> messages = ReadSippMessages(logs.File("bob.log"));
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(messages[0].IsRequest("MESSAGE")) << messages[0].startLine;
  // Typed with its charset, and tagged as a person's message (RFC 3841).
  EXPECT_EQ(messages[0].Header("Content-Type"), "text/plain;charset=UTF-8");
  EXPECT_EQ(messages[0].Header("Accept-Contact"), "*;+g.oma.sip-im");
  EXPECT_EQ(messages[0].body, text);
  EXPECT_TRUE(app_.HeardAny("state 4"));  // delivered: bob answered 200
  // One message, to the first recipient only: carol gets none.
  const std::vector<std::string> heard = app_.Heard();
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "state 2"), 1) << ::testing::PrintToString(heard);
}

// An anonymous text through kamailio reaches bob from RFC 3261's anonymous
// From with Privacy "id": alice's name is nowhere in the From he reads.
TEST_F(PageMode, AnAnonymousTextReachesBobWithoutItsSenderInFrom) {
  TempDir logs;
  int exit = -1;
  std::thread bob = BobAnswersOk(logs.File("bob.log"), &exit);
  ASSERT_TRUE(WaitUntilListening(bobPort_, false));
  const char* to[] = {kBobUri, nullptr};
  SendDone done;
  EXPECT_EQ(Ims_MessagingSendMessage(kAliceUri, to, "guess who", 1, &done, SendDone::On),
            e_Qor_Status_Success);
  bob.join();
  ASSERT_EQ(exit, 0);
  const std::vector<SippLoggedMessage> messages = ReadSippMessages(logs.File("bob.log"));
  ASSERT_FALSE(messages.empty());
  ASSERT_TRUE(messages[0].IsRequest("MESSAGE")) << messages[0].startLine;
  EXPECT_NE(messages[0].Header("From").find("sip:anonymous@anonymous.invalid"), std::string::npos)
      << messages[0].Header("From");
  EXPECT_EQ(messages[0].Header("From").find("alice"), std::string::npos);
  EXPECT_EQ(messages[0].Header("Privacy"), "id");
  EXPECT_EQ(messages[0].body, "guess who");
  EXPECT_TRUE(app_.HeardAny("state 4"));
}

// bob's answer, relayed by kamailio, decides how a message ends: 200
// delivered, 202 only sent (taken for later delivery), 404 failed.
TEST_F(PageMode, BobsAnswerThroughKamailioDecidesHowTheMessageEnds) {
  const struct {
    const char* answer;
    const char* end;
  } cases[] = {{"200 OK", "state 4"}, {"202 Accepted", "state 3"}, {"404 Not Found", "state 5"}};
  const char* to[] = {kBobUri, nullptr};
  for (const auto& c : cases) {
    int exit = -1;
    std::thread bob = BobAnswers(c.answer, &exit);
    ASSERT_TRUE(WaitUntilListening(bobPort_, false));
    const size_t before = app_.Count(c.end);
    SendDone done;
    EXPECT_EQ(Ims_MessagingSendMessage(kAliceUri, to, c.answer, 0, &done, SendDone::On),
              e_Qor_Status_Success);
    bob.join();
    EXPECT_EQ(exit, 0) << c.answer;
    EXPECT_TRUE(WaitUntil([&] { return app_.Count(c.end) == before + 1; }))
        << c.answer << ": " << ::testing::PrintToString(app_.Heard());
  }
  // Each message ended once, and none as another case's end.
  for (const char* end : {"state 3", "state 4", "state 5"}) EXPECT_EQ(app_.Count(end), 1u) << end;
}

// bob refuses a text (404): the application sends it again by its
// ticket, bob takes it, and the message, delivered, is the core's no
// longer: the ticket then names nothing, whatever was sent since.
TEST_F(PageMode, AFailedTextIsSentAgainByItsTicketAndThenGoes) {
  const char* to[] = {kBobUri, nullptr};
  int exit = -1;
  std::thread bob = BobAnswers("404 Not Found", &exit);
  ASSERT_TRUE(WaitUntilListening(bobPort_, false));
  SendDone done;
  EXPECT_EQ(Ims_MessagingSendMessage(kAliceUri, to, "once more", 0, &done, SendDone::On),
            e_Qor_Status_Success);
  bob.join();
  ASSERT_TRUE(WaitUntil([&] { return app_.TicketIn(e_Qor_ImMessageState_Failed) != nullptr; }))
      << ::testing::PrintToString(app_.Heard());
  void* const hTicket = app_.TicketIn(e_Qor_ImMessageState_Failed);

  bob = BobAnswers("200 OK", &exit);
  ASSERT_TRUE(WaitUntilListening(bobPort_, false));
  EXPECT_EQ(Ims_MessagingSendAgain(hTicket), e_Qor_Status_Success);
  bob.join();
  EXPECT_EQ(exit, 0);
  EXPECT_TRUE(WaitUntil([&] { return app_.TicketIn(e_Qor_ImMessageState_Delivered) == hTicket; }))
      << ::testing::PrintToString(app_.Heard());
  // Delivered, it is not sent again (14) while its request ends, and then gone.
  EXPECT_TRUE(WaitUntil([&] { return Qor_StatusCode(Ims_MessagingSendAgain(hTicket)) == 30; },
                        std::chrono::seconds(30)));
  EXPECT_EQ(Qor_StatusCode(Ims_MessagingLetGo(hTicket)), 30);
  EXPECT_EQ(Qor_StatusCode(Ims_MessagingSendAgain(nullptr)), e_Qor_Status_InvalidHandle);
}

// With kamailio gone nothing answers: the message fails at its
// transaction's time-out (64 x T1, 16 s at the line's half time-out
// scale), not before it and never left Sending.
TEST_F(PageMode, AMessageFailsAtTheTimeOutOnceKamailioIsGone) {
  world_->proxy.reset();
  const char* to[] = {kBobUri, nullptr};
  SendDone done;
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(Ims_MessagingSendMessage(kAliceUri, to, "anyone?", 0, &done, SendDone::On),
            e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return app_.Count("state 5") == 1; }, std::chrono::seconds(90)))
      << ::testing::PrintToString(app_.Heard());
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::seconds(15));
  EXPECT_EQ(app_.Count("state 3") + app_.Count("state 4"), 0u);
}

// kamailio as an IMS proxy: a MESSAGE from anyone but alice passes only
// with its sender's credentials, and goes on with the identity they prove
// asserted in place of whatever the sender asserted itself.
class PageModeAsserted : public PageMode {
 protected:
  PageModeAsserted()
      : PageMode(
            "  if (is_method(\"MESSAGE\") && $fU != \"alice\") {\n"
            "    if (!pv_proxy_authenticate(\"$fd\", \"pw\", \"0\")) {\n"
            "      proxy_challenge(\"$fd\", \"0\"); exit;\n"
            "    }\n"
            "    consume_credentials();\n"
            "    remove_hf(\"P-Asserted-Identity\");\n"
            "    append_hf(\"P-Asserted-Identity: <sip:$au@$fd>\\r\\n\");\n"
            "  }\n") {}
};

// On the IMS line the proxy vouches for the sender: carol's MESSAGE names
// dave in its From and in an identity it asserts itself, but kamailio
// asserts carol, whose credentials it carried; it reaches entry 0 as
// carol's, and dave is named nowhere.
TEST_F(PageModeAsserted, AThirdPartyInFromStillArrivesAsTheSenderTheProxyVouchesFor) {
  ASSERT_EQ(RunSipp(SippAtProxy(Sipp("uac_message_third_party.xml"), FreeLoopbackPort())), 0);
  ASSERT_TRUE(WaitUntil([&] { return app_.Heard().size() == 2; }))
      << ::testing::PrintToString(app_.Heard());
  const std::string carol = "sip:carol@ostrel.test";
  EXPECT_EQ(app_.Heard()[1], carol + "|" + carol + "|signed by carol\r\n");
}

// A second registration hears every message too.
TEST_F(PageMode, OnlyTextPlainPartsReachTheApplicationOnceEach) {
  PageApp second;
  Ims_MessagingRegisterCallbacks(&second.table, &second, PageApp::OnDone);
  TempDir logs;
  std::vector<std::string> args = SippAtProxy(Sipp("uac_message_parts.xml"), FreeLoopbackPort());
  const std::vector<std::string> log = SippMessageLogArgs(logs.File("carol.log"));
  args.insert(args.end(), log.begin(), log.end());
  ASSERT_EQ(RunSipp(args), 0);
  const std::string carol = "sip:carol@ostrel.test|sip:carol@ostrel.test|";
  ASSERT_TRUE(app_.HeardAny(carol + "third part")) << ::testing::PrintToString(app_.Heard());
  // Parameters of the type do not matter; its spelling does.
  const std::vector<std::string> expected{"registered 10", carol + "first part",
                                          carol + "second part", carol + "third part"};
  EXPECT_EQ(app_.Heard(), expected);
  ASSERT_TRUE(second.HeardAny(carol + "third part"));
  EXPECT_EQ(second.Heard(), expected);
}

// A delivery notification without note and date-time: two null texts.
TEST_F(PageMode, ANotificationWithoutNoteOrTimeReachesEntryTwo) {
  ASSERT_EQ(RunSipp(SippAtProxy(Sipp("uac_imdn.xml"), FreeLoopbackPort())), 0);
  ASSERT_TRUE(WaitUntil([&] { return app_.Heard().size() == 2; }))
      << ::testing::PrintToString(app_.Heard());
  const std::string imdn = app_.Heard()[1];
  EXPECT_EQ(imdn.substr(imdn.size() - 18), " (null) (null) 1 0") << imdn;
  EXPECT_EQ(imdn.find("imdn (null)"), std::string::npos) << imdn;
}

std::string PageModeText(T_Qor_HString h) {
  std::string text;
  if (h != nullptr) Qor_StringConvertStringToUtf8Text(h, &text);
  return text;
}

// What sipp sent and received, for a failure's message.
std::string WireOf(const std::string& log) {
  std::string wire;
  for (const SippLoggedMessage& m : ReadSippMessages(log))
    wire += (m.bReceived ? "<< " : ">> ") + m.startLine + "\n" + m.body + "\n";
  return wire;
}

// A notification as bob's sipp logged it, out of its envelope (the log
// writes each CR LF as LF): "disposition status about datetime", or why not.
std::string NotificationOf(const std::string& loggedBody) {
  std::string body;
  for (char c : loggedBody) body += c == '\n' ? "\r\n" : std::string(1, c);
  T_Ims_CpimResult cpim{};
  std::string told = "unreadable";
  if (Qor_IsSuccess(Ims_CpimParse(body.data(), static_cast<T_Qor_UInt32>(body.size()), &cpim))) {
    const std::string document(reinterpret_cast<const char*>(cpim.pBody), cpim.uiBodyLength);
    const auto between = [&](const std::string& open, const std::string& close) {
      const size_t at = document.find(open);
      return at == std::string::npos ? std::string("-")
                                     : document.substr(at + open.size(),
                                                       document.find(close, at) - at - open.size());
    };
    std::string kind = "-";
    for (const char* k : {"delivery", "display", "processing"})
      if (document.find(std::string("<") + k + "-notification>") != std::string::npos) kind = k;
    told = kind + " " + between("<status><", "/>") + " " + between("<message-id>", "</") + " " +
           between("<datetime>", "</");
    // RFC 5438 §7: a notification of its own, marked so, asking for nothing.
    if (cpim.hImdnMessageId == nullptr || cpim.hDisposition != nullptr ||
        PageModeText(cpim.hContentDisposition) != "notification" ||
        PageModeText(cpim.hContentType) != "message/imdn+xml")
      told += " (not a notification's envelope)";
  }
  Ims_CpimResultClear(&cpim);
  return told;
}

// A standard client's CPIM message asking for notifications (RFC 5438
// §7.2.1.1), without our feature tag, from bob: the application gets its
// inner text in bob's name; the delivery notification goes at once, the
// display one when the application says the text was shown, each in a
// CPIM envelope of its own to bob (kamailio reaches him at a second sipp).
TEST_F(PageMode, ACpimMessageReachesTheApplicationAndIsAnsweredWithItsNotifications) {
  // An application that shows each text at once; it hears events until
  // the framework goes, so it lives as long as the fixture.
  PageApp& displaying = displaying_;
  displaying.table = T_Ims_MessagingCallbacks{};
  displaying.table.fpMessageReceived = [](void* p, const char*, const char*, const char* pszText,
                                          void* hMessage) {
    auto* app = static_cast<PageApp*>(p);
    app->Add(pszText);
    app->Add("displayed " + std::to_string(Ims_MessagingSendDisplayNotification(hMessage)));
  };
  Ims_MessagingRegisterCallbacks(&displaying.table, &displaying, PageApp::OnDone);
  TempDir logs;
  int exit = -1;
  std::thread bob = BobPlays("uas_cpim_taken.xml", logs.File("bob.log"), &exit, 2);  // both notifications
  ASSERT_TRUE(WaitUntilListening(bobPort_, false));
  std::vector<std::string> args = SippAtProxy(Sipp("uac_cpim_asking.xml"), FreeLoopbackPort());
  for (const std::string& arg : SippMessageLogArgs(logs.File("asking.log"))) args.push_back(arg);
  EXPECT_EQ(RunSipp(args), 0) << WireOf(logs.File("asking.log"));
  bob.join();
  EXPECT_EQ(exit, 0) << WireOf(logs.File("bob.log"));
  const std::string from = "sip:bob@ostrel.test|sip:bob@ostrel.test|";
  ASSERT_TRUE(app_.HeardAny(from + "Hello from CPIM\r\n")) << ::testing::PrintToString(app_.Heard());
  EXPECT_TRUE(displaying.HeardAny("displayed 10")) << ::testing::PrintToString(displaying.Heard());
  std::vector<std::string> told;
  for (const SippLoggedMessage& m : ReadSippMessages(logs.File("bob.log")))
    if (m.IsRequest("MESSAGE")) told.push_back(NotificationOf(m.body));
  EXPECT_EQ(told, (std::vector<std::string>{
                      "delivery delivered 34jk324j 2008-04-04T12:16:49-05:00",
                      "display displayed 34jk324j 2008-04-04T12:16:49-05:00"}));
}

// Our message asking for notifications goes to bob in a CPIM envelope (the
// IM feature tag, the text's charset); his CPIM notifications about it, the
// second under another name space prefix, reach entry 2 as delivered and
// displayed.
TEST_F(PageMode, AMessageAskingForNotificationsHearsThemFromACpimPeer) {
  TempDir logs;
  int exit = -1;
  std::thread bob = BobPlays("uas_cpim_taken.xml", logs.File("bob.log"), &exit);
  ASSERT_TRUE(WaitUntilListening(bobPort_, false));
  Ims_MessagingRequestNotifications(e_Ims_Notify_Delivery | e_Ims_Notify_Display);
  const char* recipients[] = {"sip:bob@ostrel.test", nullptr};
  SendDone done;
  const T_Qor_Status status =
      Ims_MessagingSendMessage(kAliceUri, recipients, "ask me", 0, &done, SendDone::On);
  Ims_MessagingRequestNotifications(0);
  EXPECT_EQ(status, e_Qor_Status_Success);
  bob.join();
  ASSERT_EQ(exit, 0) << WireOf(logs.File("bob.log"));
  const std::vector<SippLoggedMessage> taken = ReadSippMessages(logs.File("bob.log"));
  ASSERT_FALSE(taken.empty());
  std::string body;
  for (char c : taken[0].body) body += c == '\n' ? "\r\n" : std::string(1, c);
  T_Ims_CpimResult cpim{};
  ASSERT_EQ(Ims_CpimParse(body.data(), static_cast<T_Qor_UInt32>(body.size()), &cpim),
            e_Qor_Status_Success);
  const std::string asked = PageModeText(cpim.hImdnMessageId), sent = PageModeText(cpim.hDateTime);
  EXPECT_EQ(PageModeText(cpim.hDisposition), "positive-delivery, display");
  EXPECT_EQ(PageModeText(cpim.hContentType), "text/plain;charset=UTF-8");
  Ims_CpimResultClear(&cpim);
  std::vector<std::string> args = SippAtProxy(Sipp("uac_cpim_notifies.xml"), FreeLoopbackPort());
  for (const std::string& arg : {std::string("-key"), std::string("asked"), asked,
                                 std::string("-key"), std::string("sent"), sent})
    args.push_back(arg);
  for (const std::string& arg : SippMessageLogArgs(logs.File("notifies.log"))) args.push_back(arg);
  EXPECT_EQ(RunSipp(args), 0) << WireOf(logs.File("notifies.log"));
  ASSERT_TRUE(WaitUntil([&] {
    size_t n = 0;
    for (const std::string& h : app_.Heard()) n += h.rfind("imdn sip:bob@ostrel.test (null) " + sent, 0) == 0;
    return n == 2;
  })) << ::testing::PrintToString(app_.Heard());
  std::vector<std::string> notes;
  for (const std::string& h : app_.Heard())
    if (h.rfind("imdn ", 0) == 0) notes.push_back(h.substr(h.size() - 4));
  EXPECT_EQ(notes, (std::vector<std::string>{" 1 0", " 4 6"}));
}

// A text beyond the page-mode limit goes over a session of its own, and
// its sender is not kept waiting for it: the call returns at once with 10,
// the INVITE is on its way, and the outcome (bob refuses) comes later to
// fpDone, on the core's thread.
TEST_F(PageMode, ALargeMessageReturnsAtOnceAndItsOutcomeComesByCallback) {
  ASSERT_EQ(SetParam(e_Qor_Configuration_ImLargePmmSupportOverMsrp, "YES"), e_Qor_Status_Success);
  TempDir logs;
  int exit = -1;
  std::thread bob = BobPlays("uas_large_refused.xml", logs.File("bob.log"), &exit);
  ASSERT_TRUE(WaitUntilListening(bobPort_, false));
  struct Outcome {
    std::mutex lock;
    std::vector<T_Qor_Status> told;
    std::thread::id thread;
    static void On(void* p, T_Qor_Status status) {
      auto* self = static_cast<Outcome*>(p);
      std::lock_guard<std::mutex> guard(self->lock);
      self->told.push_back(status);
      self->thread = std::this_thread::get_id();
    }
    size_t Count() {
      std::lock_guard<std::mutex> guard(lock);
      return told.size();
    }
  } outcome;
  const std::string text(60000, 'L');
  const char* recipients[] = {"sip:bob@ostrel.test", nullptr};
  EXPECT_EQ(Ims_MessagingSendMessage(kAliceUri, recipients, text.c_str(), 0, &outcome, Outcome::On),
            e_Qor_Status_Success);
  const size_t toldAtReturn = outcome.Count();
  bob.join();
  EXPECT_EQ(exit, 0) << "bob saw the large message's INVITE";
  EXPECT_EQ(toldAtReturn, 0u) << "the outcome is not known when the call returns";
  ASSERT_TRUE(WaitUntil([&] { return outcome.Count() == 1; }));
  std::lock_guard<std::mutex> guard(outcome.lock);
  EXPECT_EQ(outcome.told[0], e_Qor_Status_UnknownFailure);
  EXPECT_NE(outcome.thread, std::this_thread::get_id());
}

// Missing arguments are told through the completion and the answer alike.
TEST_F(PageMode, MissingArgumentsAreRefused) {
  const char* none[] = {nullptr};
  const char* bob[] = {"sip:bob@ostrel.test", nullptr};
  struct Case {
    const char* name;
    const char* from;
    const char* const* to;
    const char* text;
  } const cases[] = {{"no sender", nullptr, bob, "x"},
                     {"no recipient list", kAliceUri, nullptr, "x"},
                     {"no recipient", kAliceUri, none, "x"},
                     {"no text", kAliceUri, bob, nullptr}};
  for (const Case& c : cases) {
    SendDone done;
    EXPECT_EQ(Qor_StatusCode(Ims_MessagingSendMessage(c.from, c.to, c.text, 0, &done, SendDone::On)),
              12)
        << c.name;
    EXPECT_EQ(done.statuses, std::vector<T_Qor_Status>{e_Qor_Status_UnknownFailure}) << c.name;
  }
  EXPECT_EQ(Qor_StatusCode(Ims_MessagingSendMessage(kAliceUri, bob, "x", 0, nullptr, nullptr)), 12);
}


// baresip as carol, registered at the same kamailio: a text of ours is
// delivered to it (its 200 comes back), and its message command's text
// reaches entry 0.
class PageModeBaresip : public PageMode {
 protected:
  void SetUp() override {
    if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
    PageMode::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Its message command writes to the current contact: alice.
    const std::string why = carol_.Start([](const TempDir& dir) {
      std::ofstream(dir.File("config"), std::ios::app) << "module_app contact.so\n";
      std::ofstream(dir.File("contacts")) << "\"alice\" <" << kAliceUri << ">\n";
      std::ofstream(dir.File("current_contact")) << kAliceUri;
    });
    ASSERT_TRUE(why.empty()) << why;
  }

  BaresipCarol carol_;
};

TEST_F(PageModeBaresip, TextsGoBothWays) {
  const std::string carol = std::string("sip:carol@") + kRegistrarAddress;
  const char* to[] = {carol.c_str(), nullptr};
  SendDone done;
  ASSERT_EQ(Ims_MessagingSendMessage(kAliceUri, to, "to carol", 0, &done, SendDone::On),
            e_Qor_Status_Success);
  // baresip 1.0 writes nothing of a text it takes: its 200 delivers ours.
  EXPECT_TRUE(app_.HeardAny("state 4")) << ::testing::PrintToString(app_.Heard());
  EXPECT_EQ(done.statuses, std::vector<T_Qor_Status>{e_Qor_Status_Success});
  ASSERT_TRUE(carol_.control->Send("message", "to alice"));
  EXPECT_TRUE(WaitUntil([&] {
    for (const std::string& h : app_.Heard())
      if (h.find("|to alice") != std::string::npos && h.rfind("sip:carol@", 0) == 0) return true;
    return false;
  })) << ::testing::PrintToString(app_.Heard()) << carol_.peer->Log();
}

}  // namespace
