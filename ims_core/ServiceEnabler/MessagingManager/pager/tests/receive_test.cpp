// Received page-mode messages in a core with its messaging controller:
// sipp, as line 0's proxy, sends a MESSAGE per case and expects the
// answer; the listeners get the message by its kind, its text in UTF-8
// whatever charset it came in, and then it leaves the list; a body the
// application cannot show is refused 415 with what it takes; a sender who
// asked to hear of the delivery gets one notification, whatever the number
// of listeners, addressed to the sender the proxy vouched for, and one who
// asked to hear of the display one, however often the application says so;
// a sender's repeat of a message under the same imdn.Message-ID is
// answered as the first and reaches the listeners once.
#include <filesystem>
#include <map>
#include <sstream>

#include "page_mode_world.h"
#include "peer_process.h"
#include "qor_im_pager_private.h"
#include "qor_reg_provider.h"

namespace {

using namespace page_mode_test;

// What the listeners' received-message slots heard: (listener, kind), the
// first part's text and the message's ticket, in order.
struct Received {
  std::mutex lock;
  std::vector<std::pair<int, T_Qor_Int32>> heard;
  std::vector<std::string> texts;
  std::vector<T_Qor_UInt64> tickets;
  static void Record(T_Qor_UserData user, T_Qor_ImMessage h, int which) {
    auto* self = static_cast<Received*>(user);
    T_Qor_Int32 kind = -1;
    Qor_ImMessageGetType(h, &kind);
    T_Qor_MessagingController hController = nullptr;
    Qor_MessagingControllerGet(&hController);
    T_Qor_UInt64 ticket = 0;
    Qor_MessagingControllerGetTicket(hController, h, &ticket);
    std::lock_guard<std::mutex> guard(self->lock);
    self->heard.emplace_back(which, kind);
    self->texts.push_back(PartText(h));
    self->tickets.push_back(ticket);
  }
  static void First(T_Qor_UserData u, T_Qor_ImMessage h) { Record(u, h, 1); }
  static void Second(T_Qor_UserData u, T_Qor_ImMessage h) { Record(u, h, 2); }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return heard.size();
  }
};

class Receiving : public PageMode {
 protected:
  void SetUp() override {
    PageMode::SetUp();
    StartLine();
    ResumeOnline();
    for (auto slot : {Received::First, Received::Second}) {
      T_Qor_MessagingListener listener = {};
      listener.m_fpPagerReceived = slot;
      listener.m_fpAlertReceived = slot;
      T_Qor_UInt16 id = 0;
      ASSERT_EQ(Qor_MessagingControllerAddListener(h_, &listener, &received_, &id),
                e_Qor_Status_Success);
      ids_.push_back(id);
    }
  }
  void TearDown() override {
    for (T_Qor_UInt16 id : ids_) Qor_MessagingControllerRemoveListener(h_, id);
    if (hReg_ != nullptr) {
      controller_test::RegisteredPuids() = {};
      Qor_ServiceManagerSetRegProvider(world_->manager, nullptr);
      Qor_RegProviderDestroy(&hReg_);
    }
    PageMode::TearDown();
  }
  // Whom requests are for: the line's registered identity, as the manager's
  // registration neighbour answers once a provider is in place.
  void RegisterMe() {
    ASSERT_EQ(Qor_RegProviderCreate(&hReg_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_ServiceManagerSetRegProvider(world_->manager, hReg_), e_Qor_Status_Success);
    controller_test::RegisteredPuids() = {kMe};
  }
  // sipp's run of one case: its exit code (0 when the answer was the one named).
  int Run(const std::string& headers, const std::string& body, int code,
          const std::string& check = "", const std::string& after = "",
          const std::string& requestUri = kOurs) {
    TempDir dir;
    std::string text = ReadFile(kSippDir + "/uac_message.xml");
    Replace(&text, "REQUEST_URI", requestUri);
    Replace(&text, "HEADERS", headers);
    Replace(&text, "BODY", body);
    Replace(&text, "CODE", std::to_string(code));
    Replace(&text, "CHECK", check);
    Replace(&text, "AFTER", after);
    const std::string path = dir.Path() + "/case.xml";
    std::ofstream(path) << text;
    std::vector<std::string> args = SippScenarioArgs(path, proxyPort_);
    args.insert(args.begin(), "127.0.0.1:" + std::to_string(linePort_));
    for (const std::string& arg : SippMessageLogArgs(dir_.Path() + "/messages.log"))
      args.push_back(arg);
    return RunSipp(args);
  }

  // The MESSAGEs sipp received, retransmissions left out.
  std::vector<SippLoggedMessage> ReceivedMessages() {
    std::vector<SippLoggedMessage> out;
    std::vector<std::string> callIds;
    for (const SippLoggedMessage& m : ReadSippMessages(dir_.Path() + "/messages.log")) {
      if (!m.bReceived || !m.IsRequest("MESSAGE")) continue;
      if (std::find(callIds.begin(), callIds.end(), m.Header("Call-ID")) != callIds.end()) continue;
      callIds.push_back(m.Header("Call-ID"));
      out.push_back(m);
    }
    return out;
  }

  // What the user holds of earlier messages: per kind, each listed message
  // with its state and text, in list order; and the data folder, byte for byte.
  struct Kept {
    std::vector<std::vector<std::string>> lists;
    std::map<std::string, std::string> files;
  };
  Kept Keeping() {
    Kept kept;
    for (T_Qor_Int32 kind = 0; kind < 7; ++kind) {
      kept.lists.emplace_back();
      for (T_Qor_ImMessage h : Listed(kind)) {
        Qor_MutexGuard guard(hMutex_);
        std::ostringstream entry;
        entry << h << "|" << StateOf(h) << "|" << PartText(h);
        kept.lists.back().push_back(entry.str());
      }
    }
    for (const auto& file : std::filesystem::directory_iterator(DataFolder()))
      kept.files[file.path().filename().string()] = ReadFile(file.path().string());
    return kept;
  }
  // The end of what sipp sent and received, for a failed case's message.
  std::string LastMessages() {
    const std::string log = ReadFile(dir_.Path() + "/messages.log");
    return log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  }
  size_t ListedCount() {
    size_t count = 0;
    for (T_Qor_Int32 kind = 0; kind < 7; ++kind) count += Listed(kind).size();
    return count;
  }
  // A message the user wrote and stored before anything arrived.
  void StoreOne(const char* pText) {
    Contact me(kMe), bob("sip:bob@127.0.0.1");
    Outgoing parts({}, {pText});
    Qor_MutexGuard guard(hMutex_);
    T_Qor_ImMessage hMessage = nullptr;
    ASSERT_EQ(Qor_MessagingControllerCreateMessage(h_, e_Qor_ImMessageKind_Pager, me.h, &hMessage),
              e_Qor_Status_Success);
    ASSERT_EQ(Qor_ImMessageSetRemoteContact(hMessage, &bob.h), e_Qor_Status_Success);
    ASSERT_EQ(Qor_ImMessageSetParts(hMessage, parts.hParts), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MessagingControllerStoreMessage(h_, hMessage, 1), e_Qor_Status_Success);
  }

  static constexpr const char* kOurs = "sip:alice@127.0.0.1:[remote_port]";
  TempDir dir_;
  T_Qor_RegProvider hReg_ = nullptr;
  Received received_;
  std::vector<T_Qor_UInt16> ids_;
};

const std::string kImdnBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><imdn xmlns=\"urn:ietf:params:xml:ns:imdn\">"
    "<message-id>34jk324j</message-id><delivery-notification><status><delivered/></status>"
    "</delivery-notification></imdn>";

// Our refusal of a body we cannot show names what we take.
const std::string kAcceptChecked =
    "<action><ereg regexp=\"Accept: text/plain\" search_in=\"msg\" check_it=\"true\" "
    "assign_to=\"s\"/></action>";
const std::string kGruesse = "Gr\xc3\xbc\xc3\x9f" "e";

// tshark reads every MESSAGE of the table and its answer without a
// malformed or expert mark.
TEST_F(Receiving, EachCaseGetsItsAnswerAndItsListenerSlot) {
  RegisterMe();
  LoopbackCapture capture(dir_.Path(), linePort_);
  ASSERT_TRUE(capture.Capturing()) << capture.Log();
  const struct {
    const char* name;
    std::string headers;
    std::string body;
    int code;
    T_Qor_Int32 kind;  // -1: no listener hears of it
    std::string check = "";
    std::string requestUri = kOurs;
    std::string text = "";  // what the listeners read of its first part, when named
  } cases[] = {
      {"no Accept-Contact", "Content-Type: text/plain", "hello", 200, e_Qor_ImMessageKind_System},
      {"IM", "Accept-Contact: *;+g.oma.sip-im\n      Content-Type: text/plain", "hello", 200,
       e_Qor_ImMessageKind_Pager},
      {"IMDN",
       "Accept-Contact: *;+g.oma.sip-im\n      Content-Type: message/imdn+xml\n"
       "      imdn.Message-ID: 77\n      NS: imdn <urn:ietf:params:imdn>",
       kImdnBody, 200, e_Qor_ImMessageKind_ImdnReport},
      {"PoC alert", "Accept-Contact: *;+g.poc.talkburst", "", 200, e_Qor_ImMessageKind_Alert,
       "<action><ereg regexp=\"PoC-client/OMA1.0\" search_in=\"hdr\" header=\"Server:\" "
       "check_it=\"true\" assign_to=\"s\"/></action>"},
      {"group advertisement", "Accept-Contact: *;+g.poc.groupad", "", 606, -1},
      {"IMDN asked without NS",
       "Accept-Contact: *;+g.oma.sip-im\n      Content-Type: text/plain\n"
       "      imdn.Disposition-Notification: positive-delivery\n      imdn.Message-ID: 5",
       "hello", 606, -1},
      // Whom the request is for: its user must be the registered identity's,
      // whatever address the proxy put after it; another scheme is refused.
      {"for our identity's user at another address", "Content-Type: text/plain", "hello", 200,
       e_Qor_ImMessageKind_System, "", "sip:alice@10.9.9.9;transport=udp"},
      {"for our contact, which names no user", "Content-Type: text/plain", "hello", 200,
       e_Qor_ImMessageKind_System, "", "sip:127.0.0.1:[remote_port];transport=UDP"},
      {"for another user", "Content-Type: text/plain", "hello", 404, -1, "",
       "sip:carol@127.0.0.1:[remote_port]"},
      {"for another number", "Content-Type: text/plain", "hello", 404, -1, "", "tel:+4930123"},
      {"a mailto: request URI", "Content-Type: text/plain", "hello", 416, -1, "",
       "mailto:alice@127.0.0.1"},
      // One the stack cannot parse is refused before it reaches us.
      {"a request URI without host", "Content-Type: text/plain", "hello", 400, -1, "",
       "sip:alice@"},
      // Texts arrive whole in UTF-8 whatever charset they declare; what we
      // cannot show is refused with what we take, so the sender may send text.
      {"Latin-1 declared", "Content-Type: text/plain;charset=ISO-8859-1",
       "latin1 Gr\xfc\xdf" "e", 200, e_Qor_ImMessageKind_System, "", kOurs,
       "latin1 " + kGruesse},
      {"a quoted charset in another case", "Content-Type: Text/Plain; Charset=\"windows-1252\"",
       "5 \x80", 200, e_Qor_ImMessageKind_System, "", kOurs, "5 \xe2\x82\xac"},
      {"UTF-8 with a stray byte", "Content-Type: text/plain", "one\xff two", 200,
       e_Qor_ImMessageKind_System, "", kOurs, "one\xef\xbf\xbd two"},
      {"a charset we cannot read", "Content-Type: text/plain;charset=x-unheard-of", "hello", 415,
       -1, kAcceptChecked},
      {"HTML", "Content-Type: text/html", "<b>bold</b>", 415, -1, kAcceptChecked},
      {"HTML as an IM", "Accept-Contact: *;+g.oma.sip-im\n      Content-Type: text/html",
       "<b>bold</b>", 415, -1, kAcceptChecked},
  };
  StoreOne("written before");
  ASSERT_FALSE(HasFatalFailure());
  const Kept before = Keeping();
  ASSERT_FALSE(before.files.empty()) << "the message written before is in the store";
  ASSERT_EQ(ListedCount(), 1u);
  for (const auto& c : cases) {
    const size_t heard = received_.Count();
    const std::string after = c.check.empty() ? "" : "<Reference variables=\"s\"/>";
    EXPECT_EQ(Run("X-Case: " + std::string(c.name) + "\n      " + c.headers, c.body, c.code,
                  c.check, after, c.requestUri),
              0)
        << c.name << "\n" << LastMessages();
    if (c.kind < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(received_.Count(), heard) << c.name;
    } else {
      ASSERT_TRUE(WaitUntil([&] { return received_.Count() == heard + 2; })) << c.name;
      std::lock_guard<std::mutex> guard(received_.lock);
      EXPECT_EQ(received_.heard[heard].second, c.kind) << c.name;
      EXPECT_EQ(received_.heard[heard + 1].second, c.kind) << c.name;
      if (!c.text.empty()) {
        EXPECT_EQ(received_.texts[heard], c.text + "\r\n") << c.name;  // sipp ends the body so
      }
    }
    // Whatever came, it leaves the list once both listeners had it; what
    // was there before stays as it was, in the list and in the store (a
    // received message is not stored by itself).
    EXPECT_TRUE(WaitUntil([&] { return ListedCount() == 1; })) << c.name;
    const Kept now = Keeping();
    EXPECT_EQ(now.lists, before.lists) << c.name;
    EXPECT_EQ(now.files, before.files) << c.name;
  }
  EXPECT_EQ(capture.Flagged(), std::vector<std::string>{});
  std::vector<std::string> answered;
  for (const std::string& line :
       capture.Fields("sip.Status-Code", {"sip.Status-Code", "sip.CSeq.method"}))
    if (std::find(answered.begin(), answered.end(), line) == answered.end())
      answered.push_back(line);
  EXPECT_EQ(answered, (std::vector<std::string>{"200\tMESSAGE", "606\tMESSAGE", "404\tMESSAGE",
                                                "416\tMESSAGE", "400\tMESSAGE", "415\tMESSAGE"}));
}

// Two listeners, one notification, to the sender the proxy asserted. The
// notification is a request of its own, which sipp's scenario cannot
// answer: its log shows what came.
TEST_F(Receiving, OneDeliveryNotificationGoesToTheAssertedSender) {
  EXPECT_EQ(Run("Accept-Contact: *;+g.oma.sip-im\n      Content-Type: text/plain\n"
                "      P-Asserted-Identity: <sip:carol@127.0.0.1>\n"
                "      imdn.Disposition-Notification: positive-delivery\n"
                "      imdn.Message-ID: 34jk324j\n      NS: imdn <urn:ietf:params:imdn>",
                "hello", 200, "", "<pause milliseconds=\"1500\"/>"),
            0);
  ASSERT_TRUE(WaitUntil([&] { return received_.Count() == 2; }));
  const std::vector<SippLoggedMessage> notifications = ReceivedMessages();
  ASSERT_EQ(notifications.size(), 1u);
  const SippLoggedMessage& n = notifications[0];
  EXPECT_EQ(n.startLine, "MESSAGE sip:carol@127.0.0.1 SIP/2.0");
  EXPECT_EQ(n.Header("Content-Type"), "message/imdn+xml");
  EXPECT_EQ(n.Header("Content-Disposition"), "notification");
  EXPECT_EQ(n.Header("Accept-Contact"), "*;+g.oma.sip-im;require;explicit");
  EXPECT_NE(n.body.find("<message-id>34jk324j</message-id>"), std::string::npos) << n.body;
  EXPECT_NE(n.body.find("<delivered/>"), std::string::npos) << n.body;
}

// What a sender asking for notifications (the older form, in SIP headers) adds.
std::string Asking(const std::string& what, const std::string& id) {
  return "Accept-Contact: *;+g.oma.sip-im\n      Content-Type: text/plain\n"
         "      imdn.Disposition-Notification: " + what + "\n      imdn.Message-ID: " + id +
         "\n      NS: imdn <urn:ietf:params:imdn>";
}

T_Qor_Status Displayed(T_Qor_UInt64 uiTicket) {
  T_Qor_MessagingController h = nullptr;
  Qor_MessagingControllerGet(&h);
  return Qor_StatusCode(Qor_MessagingControllerSendDisplayNotification(h, uiTicket));
}

// A sender that asks to hear of the display hears of it once, however
// often the application says so; the message and the notification leave
// the list once their work is done.
TEST_F(Receiving, ADisplayNotificationGoesOnceHoweverOftenTheApplicationSaysSo) {
  EXPECT_EQ(Run(Asking("display", "34jk324j"), "hello", 200), 0) << LastMessages();
  ASSERT_TRUE(WaitUntil([&] { return received_.Count() == 2; }));
  T_Qor_UInt64 ticket = 0;
  {
    std::lock_guard<std::mutex> guard(received_.lock);
    ticket = received_.tickets[0];
  }
  EXPECT_NE(ticket, 0u);
  EXPECT_EQ(Displayed(ticket + 1000), 30) << "a ticket that names no message";
  // The proxy takes the notification now.
  TempDir proxyLog;
  std::vector<std::string> args = SippScenarioArgs(kSippDir + "/uas_message_ok.xml", proxyPort_);
  for (const std::string& arg : SippMessageLogArgs(proxyLog.File("proxy.log"))) args.push_back(arg);
  int exit = -1;
  std::thread proxy([&] { exit = RunSipp(args); });
  ASSERT_TRUE(WaitUntilListening(proxyPort_, false));
  EXPECT_EQ(Displayed(ticket), 10);
  EXPECT_EQ(Displayed(ticket), 30) << "one per message";
  proxy.join();
  EXPECT_EQ(exit, 0);
  const std::vector<SippLoggedMessage> logged = ReadSippMessages(proxyLog.File("proxy.log"));
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(logged[0].body.find("<message-id>34jk324j</message-id>"), std::string::npos);
  EXPECT_NE(logged[0].body.find("<displayed/>"), std::string::npos);
  // The notification's transaction ends a while after its 200 (RFC 3261's T4).
  EXPECT_TRUE(WaitUntil([&] { return ListedCount() == 0; }, std::chrono::seconds(20)));
}

// A stranger's messages asking for display notifications the user never
// causes hold at most the bound; the oldest are forgotten first.
TEST_F(Receiving, AtMostSoManyDisplayNotificationsAreOwedTheOldestForgottenFirst) {
  struct Bound {
    Bound() { QorImpLimitDisplaysOwed(2); }
    ~Bound() { QorImpLimitDisplaysOwed(256); }
  } bound;
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Run(Asking("display", "m" + std::to_string(i)), "hello", 200), 0) << LastMessages();
  ASSERT_TRUE(WaitUntil([&] { return received_.Count() == 8; }));
  EXPECT_TRUE(WaitUntil([&] { return ListedCount() == 2; }));
  std::lock_guard<std::mutex> guard(received_.lock);
  EXPECT_EQ(Displayed(received_.tickets[0]), 30) << "forgotten";
  EXPECT_EQ(Displayed(received_.tickets[2]), 30) << "forgotten";
}

// The headers of a message in a CPIM envelope from the sender the proxy
// asserts, and the envelope, under an imdn.Message-ID, asking for nothing
// (RFC 5438).
std::string Enveloped(const std::string& sender) {
  return "Content-Type: message/cpim\n      P-Asserted-Identity: <" + sender + ">";
}
std::string Envelope(const std::string& sender, const std::string& id, const std::string& text) {
  return "From: <" + sender + ">\nTo: <sip:alice@127.0.0.1>\nNS: imdn <urn:ietf:params:imdn>\n"
         "imdn.Message-ID: " + id + "\n\nContent-Type: text/plain\n\n" + text;
}

// bob sends a message again in a new transaction under the id he gave it
// (its 200 lost, say): answered 200 as the first, it reaches nobody. The
// same id from carol is her own message; messages without an id cannot be
// told apart and each arrives. The older form names the id in a SIP header.
// Each case is followed by a message of its own, so what the listeners
// hear in order shows a repeat that slipped through.
TEST_F(Receiving, ASendersRepeatUnderItsImdnMessageIdReachesTheListenersOnce) {
  const std::string bob = "sip:bob@127.0.0.1", carol = "sip:carol@127.0.0.1";
  const std::string plain = "Content-Type: text/plain";
  const std::string older = "Content-Type: text/plain\n      imdn.Message-ID: h1\n"
                            "      NS: imdn <urn:ietf:params:imdn>";
  const struct {
    std::string headers, body;
  } sends[] = {
      {Enveloped(bob), Envelope(bob, "r1", "once")},
      {Enveloped(bob), Envelope(bob, "r1", "a repeat")},
      {Enveloped(carol), Envelope(carol, "r1", "carol's own")},
      {plain, "no id"},
      {plain, "no id"},
      {older, "older form"},
      {older, "a repeat"},
      {Enveloped(bob), Envelope(bob, "r2", "next")},
  };
  for (const auto& send : sends)
    EXPECT_EQ(Run(send.headers, send.body, 200), 0) << send.body << "\n" << LastMessages();
  const std::vector<std::string> heard = {"once", "carol's own", "no id", "no id", "older form",
                                          "next"};
  ASSERT_TRUE(WaitUntil([&] { return received_.Count() == 2 * heard.size(); }))
      << received_.Count();
  std::lock_guard<std::mutex> guard(received_.lock);
  for (size_t i = 0; i < heard.size(); ++i)
    EXPECT_EQ(received_.texts[2 * i].substr(0, heard[i].size()), heard[i]) << i;
}

}  // namespace
