// Received page-mode messages in a core with its messaging controller:
// sipp, as line 0's proxy, sends a MESSAGE per case and expects the
// answer; the listeners get the message by its kind; a sender who asked
// to hear of the delivery gets one notification, whatever the number of
// listeners, addressed to the sender the proxy vouched for.
#include <filesystem>
#include <map>
#include <sstream>

#include "page_mode_world.h"
#include "peer_process.h"
#include "qor_reg_provider.h"

namespace {

using namespace page_mode_test;

// What the listeners' received-message slots heard: (listener, kind).
struct Received {
  std::mutex lock;
  std::vector<std::pair<int, T_Qor_Int32>> heard;
  static void Record(T_Qor_UserData user, T_Qor_ImMessage h, int which) {
    auto* self = static_cast<Received*>(user);
    T_Qor_Int32 kind = -1;
    Qor_ImMessageGetType(h, &kind);
    std::lock_guard<std::mutex> guard(self->lock);
    self->heard.emplace_back(which, kind);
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
  // The names of the files made, changed or gone between two looks.
  static std::vector<std::string> Changed(const std::map<std::string, std::string>& was,
                                          const std::map<std::string, std::string>& is) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : is) {
      const auto found = was.find(name);
      if (found == was.end() || found->second != bytes) names.push_back(name);
    }
    for (const auto& [name, bytes] : was)
      if (is.count(name) == 0) names.push_back(name);
    return names;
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
  };
  StoreOne("written before");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(Keeping().files.empty()) << "the message written before is in the store";
  size_t listed = 1;
  for (const auto& c : cases) {
    const Kept kept = Keeping();
    const size_t before = received_.Count();
    const std::string check = c.check.empty() ? "" : c.check;
    const std::string after = c.check.empty() ? "" : "<Reference variables=\"s\"/>";
    EXPECT_EQ(Run("X-Case: " + std::string(c.name) + "\n      " + c.headers, c.body, c.code, check,
                  after, c.requestUri),
              0)
        << c.name;
    if (c.kind < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(received_.Count(), before) << c.name;
    } else {
      ++listed;
      ASSERT_TRUE(WaitUntil([&] { return received_.Count() == before + 2; })) << c.name;
      std::lock_guard<std::mutex> guard(received_.lock);
      EXPECT_EQ(received_.heard[before].second, c.kind) << c.name;
      EXPECT_EQ(received_.heard[before + 1].second, c.kind) << c.name;
    }
    // Whatever came, what was there before stays as it was: each list keeps
    // its messages, states and texts in order and gains at most the one
    // taken; the store's files do not change (a received message is not
    // stored by itself).
    const Kept now = Keeping();
    size_t gained = 0;
    for (size_t kind = 0; kind < kept.lists.size(); ++kind) {
      const std::vector<std::string>& was = kept.lists[kind];
      const std::vector<std::string>& is = now.lists[kind];
      ASSERT_GE(is.size(), was.size()) << c.name << ", kind " << kind;
      EXPECT_EQ(std::vector<std::string>(is.begin(), is.begin() + was.size()), was)
          << c.name << ", kind " << kind;
      gained += is.size() - was.size();
    }
    EXPECT_EQ(gained, c.kind < 0 ? 0u : 1u) << c.name;
    EXPECT_EQ(Changed(kept.files, now.files), std::vector<std::string>{}) << c.name;
  }
  // A refused message leaves nothing, the others stay listed for the user
  // beside the one written before.
  size_t count = 0;
  for (T_Qor_Int32 kind = 0; kind < 7; ++kind) count += Listed(kind).size();
  EXPECT_EQ(count, listed);
  EXPECT_EQ(capture.Flagged(), std::vector<std::string>{});
  std::vector<std::string> answered;
  for (const std::string& line :
       capture.Fields("sip.Status-Code", {"sip.Status-Code", "sip.CSeq.method"}))
    if (std::find(answered.begin(), answered.end(), line) == answered.end())
      answered.push_back(line);
  EXPECT_EQ(answered, (std::vector<std::string>{"200\tMESSAGE", "606\tMESSAGE", "404\tMESSAGE",
                                                "416\tMESSAGE", "400\tMESSAGE"}));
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

}  // namespace
