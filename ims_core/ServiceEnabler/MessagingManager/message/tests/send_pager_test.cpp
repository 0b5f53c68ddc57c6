// Pager messages sent for real: line 0's SIP adapter carries each MESSAGE
// to sipp as its proxy, which answers with the code the case names. The
// answer moves the message on; what sipp logged shows the request as it
// went, and python's email and xml.etree read a list message's bodies.
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "message_world.h"
#include "qor_im_session.h"
#include "oracle_run.h"
#include "peer_process.h"
#include "qor_version.h"
#include "sipp_messages.h"
#include "temp_dir.h"

namespace {

using message_test::Contact;
using message_test::Message;
using message_test::WorldEnvironment;

const std::string kSippDir = IM_MESSAGE_SIPP_DIR;
T_Qor_ImController const kController = reinterpret_cast<T_Qor_ImController>(0x5eed);

// What the controller's side heard of the messages and their requests.
struct Heard {
  std::mutex lock;
  std::vector<T_Qor_HSipRequest> added, removed;
  std::vector<T_Qor_Int32> states;
  static Heard& Of() {
    static Heard heard;
    return heard;
  }
  static void Added(T_Qor_ImController, T_Qor_HSipRequest h, void*) {
    std::lock_guard<std::mutex> guard(Of().lock);
    Of().added.push_back(h);
  }
  static void Removed(T_Qor_ImController, T_Qor_HSipRequest h) {
    std::lock_guard<std::mutex> guard(Of().lock);
    Of().removed.push_back(h);
  }
  static void Status(T_Qor_ImController, T_Qor_ImMessage h) {
    std::lock_guard<std::mutex> guard(Of().lock);
    Of().states.push_back(h->m_eState);
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock);
    added.clear();
    removed.clear();
    states.clear();
  }
  size_t RemovedCount() {
    std::lock_guard<std::mutex> guard(lock);
    return removed.size();
  }
};

T_Qor_Int32 StateOf(T_Qor_ImMessage h) {
  T_Qor_Int32 state = -1;
  Qor_ImMessageGetState(h, &state);
  return state;
}

class SendPager : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    ASSERT_NE(WorldEnvironment::Line(), nullptr);
    Heard::Of().Clear();
    const T_Qor_ImControllerHooks hooks{Heard::Status, nullptr, Heard::Removed, Heard::Added};
    Qor_ImMessageSetControllerHooks(&hooks);
  }
  void TearDown() override { Qor_ImMessageSetControllerHooks(nullptr); }

  // An outgoing pager message from alice with its parts and recipients.
  static Message Outgoing(const std::vector<std::string>& recipients,
                          const std::vector<std::pair<std::string, std::string>>& parts,
                          bool anonymous = false) {
    Message m = Message::Pager();
    Contact me("sip:alice@127.0.0.1");
    Qor_ImMessageSetLocalIdentity(m.h, me.h);
    if (recipients.size() == 1) {
      Contact peer(recipients[0]);
      Qor_ImMessageSetRemoteContact(m.h, &peer.h);
    } else {
      message_test::Entries entries;
      for (const std::string& uri : recipients) entries.emplace_back(uri, e_Qor_ImRecipientKind_To);
      T_Qor_Vector hList = message_test::RecipientVector(entries);
      Qor_ImMessageSetRecipients(m.h, hList);
      message_test::DestroyRecipientVector(&hList);
    }
    for (const auto& [type, content] : parts) {
      CoreText hType(type.c_str()), hContent(content.c_str());
      Qor_ImPagerAddPart(m.data, hType, hContent);
    }
    Qor_ImMessageSetAnonymous(m.h, anonymous ? 1 : 0);
    return m;
  }

  // sipp checks codes as it reads its scenario: each code gets its own file.
  static std::string Answering(const TempDir& dir, int code) {
    std::ifstream in(kSippDir + "/uas_message_answer.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.replace(text.find("[code]"), 6, std::to_string(code));
    const std::string path = dir.Path() + "/answer.xml";
    std::ofstream(path) << text;
    return path;
  }

  // Sends the message to sipp answering `code`; the MESSAGE sipp received.
  SippLoggedMessage SendTo(T_Qor_ImMessage h, int code,
                           T_Qor_Status (*send)(T_Qor_ImMessage,
                                                T_Qor_ImController) = Qor_ImMessageSendPager,
                           const TempDir& dir = TempDir()) {
    const std::string log = dir.Path() + "/messages.log";
    std::vector<std::string> args =
        SippScenarioArgs(Answering(dir, code), WorldEnvironment::proxyPort);
    for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
    int exit = -1;
    std::thread sipp([&] { exit = RunSipp(args); });
    EXPECT_TRUE(WaitUntilListening(WorldEnvironment::proxyPort, false));
    EXPECT_EQ(send(h, kController), e_Qor_Status_Success);
    sipp.join();
    EXPECT_EQ(exit, 0) << "sipp got no MESSAGE to answer " << code;
    for (int i = 0; i < 500 && Heard::Of().RemovedCount() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const SippLoggedMessage& m : ReadSippMessages(log))
      if (m.bReceived && m.IsRequest("MESSAGE")) return m;
    return {};
  }
};

// The answer decides: 200 delivered, another 2xx sent, anything else
// failed; each request is registered while it runs and let go at its end.
TEST_F(SendPager, TheAnswerMovesTheMessage) {
  const struct {
    int code;
    T_Qor_Int32 state;
  } cases[] = {
      {200, e_Qor_ImMessageState_Delivered},
      {202, e_Qor_ImMessageState_Sent},
      {404, e_Qor_ImMessageState_Failed},
  };
  for (const auto& c : cases) {
    Heard::Of().Clear();
    Message m = Outgoing({"sip:bob@127.0.0.1"}, {{"text/plain", "hello"}});
    SendTo(m.h, c.code);
    EXPECT_EQ(StateOf(m.h), c.state) << c.code;
    std::lock_guard<std::mutex> guard(Heard::Of().lock);
    ASSERT_EQ(Heard::Of().added.size(), 1u) << c.code;
    EXPECT_EQ(Heard::Of().removed, Heard::Of().added) << c.code;
    EXPECT_EQ(Heard::Of().states.front(), e_Qor_ImMessageState_Sending) << c.code;
  }
}

TEST_F(SendPager, OneRecipientGetsTheBodyAsItIs) {
  Message m = Outgoing({"sip:bob@127.0.0.1"}, {{"text/plain", "h\xC3\xA9llo"}});
  const SippLoggedMessage sent = SendTo(m.h, 200);
  EXPECT_EQ(sent.startLine, "MESSAGE sip:bob@127.0.0.1 SIP/2.0");
  EXPECT_NE(sent.Header("To").find("sip:bob@127.0.0.1"), std::string::npos);
  EXPECT_NE(sent.Header("From").find("sip:alice@127.0.0.1"), std::string::npos);
  // The IM client first, then the product the SIP stack names in every request.
  EXPECT_EQ(sent.Header("User-Agent"), std::string("IM-client/OMA1.0 ") + Qor_ProductUserAgent());
  EXPECT_EQ(sent.Header("Content-Type"), "text/plain");
  // A person's message: receivers that sort by feature tag read it as one.
  EXPECT_EQ(sent.Header("Accept-Contact"), "*;+g.oma.sip-im");
  for (const char* absent :
       {"Require", "Privacy", "Date", "P-Preferred-Identity", "NS", "imdn.Message-ID"})
    EXPECT_EQ(sent.Header(absent), "") << absent;
  EXPECT_EQ(sent.body.substr(0, 6), "h\xC3\xA9llo");
}

// A message asking for notifications goes in a CPIM envelope that carries
// the request (RFC 5438 §7), not in SIP headers: its parties, DateTime, a
// fresh imdn.Message-ID, what it asks for, and the part as it was.
TEST_F(SendPager, AMessageAskingForNotificationsGoesInACpimEnvelope) {
  Message m = Outgoing({"sip:bob@127.0.0.1"}, {{"text/plain;charset=UTF-8", "h\xC3\xA9llo"}});
  ASSERT_EQ(Qor_ImMessageRequestNotifications(
                m.h, e_Qor_ImdnAsk_PositiveDelivery | e_Qor_ImdnAsk_Display),
            e_Qor_Status_Success);
  const SippLoggedMessage sent = SendTo(m.h, 200);
  EXPECT_EQ(sent.Header("Content-Type"), "message/CPIM");
  for (const char* absent : {"NS", "imdn.Message-ID", "imdn.Disposition-Notification"})
    EXPECT_EQ(sent.Header(absent), "") << absent;
  // sipp's log writes each line end as LF alone: the envelope's were CR LF.
  std::string body;
  for (char c : sent.body.substr(0, sent.body.rfind("llo") + 3)) body += c == '\n' ? "\r\n" : std::string(1, c);
  T_Ims_CpimResult cpim{};
  ASSERT_EQ(Ims_CpimParse(body.data(), static_cast<T_Qor_UInt32>(body.size()), &cpim),
            e_Qor_Status_Success)
      << body;
  EXPECT_EQ(Utf8Of(cpim.hFrom), "sip:alice@127.0.0.1");
  EXPECT_EQ(Utf8Of(cpim.hTo), "sip:bob@127.0.0.1");
  EXPECT_EQ(Utf8Of(cpim.hContentType), "text/plain;charset=UTF-8");
  EXPECT_EQ(Utf8Of(cpim.hDisposition), "positive-delivery, display");
  EXPECT_GE(Utf8Of(cpim.hImdnMessageId).size(), 4u);
  EXPECT_EQ(Utf8Of(cpim.hDateTime).size(), 20u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cpim.pBody), cpim.uiBodyLength),
            "h\xC3\xA9llo");
  Ims_CpimResultClear(&cpim);
}

// Anonymous: RFC 3261's anonymous From and Privacy "id"; the proxy is asked
// to assert who really sent it.
TEST_F(SendPager, AnAnonymousMessageHidesItsSenderFromThePeerOnly) {
  Message m = Outgoing({"sip:bob@127.0.0.1"}, {{"text/plain", "guess"}}, true);
  const SippLoggedMessage sent = SendTo(m.h, 200);
  EXPECT_NE(sent.Header("From").find("sip:anonymous@anonymous.invalid"), std::string::npos);
  EXPECT_EQ(sent.Header("From").find("alice"), std::string::npos);
  EXPECT_EQ(sent.Header("Privacy"), "id");
  EXPECT_EQ(sent.Header("P-Preferred-Identity"), "<sip:alice@127.0.0.1>");
  EXPECT_EQ(StateOf(m.h), e_Qor_ImMessageState_Delivered);
}

// Python's email splits the body; xml.etree reads the list in it.
constexpr const char* kSplitScript = R"(
import sys, email, xml.etree.ElementTree as ET
m = email.message_from_bytes(open(sys.argv[1], 'rb').read())
for p in m.walk():
    if p.is_multipart(): continue
    print(p.get_content_type(), p.get('Content-Disposition'), end=' ')
    data = p.get_payload(decode=True)
    if p.get_content_type() == 'application/resource-list+xml':
        ns = '{urn:ietf:params:xml:ns:resource-lists}'
        print(' '.join(e.get('uri') for e in ET.fromstring(data).iter(ns + 'entry')))
    else:
        print(data.decode('utf-8'))
)";

TEST_F(SendPager, SeveralRecipientsGoToTheListServiceWithTheirList) {
  Message m = Outgoing({"sip:bob@127.0.0.1", "sip:carol@127.0.0.1", "sip:dave@127.0.0.1"},
                       {{"text/plain", "to all"}});
  const SippLoggedMessage sent = SendTo(m.h, 202);
  EXPECT_EQ(sent.startLine, std::string("MESSAGE ") + WorldEnvironment::kListService + " SIP/2.0");
  EXPECT_EQ(sent.Header("Require"), "recipient-list-message");
  const std::string type = sent.Header("Content-Type");
  EXPECT_EQ(type.substr(0, 15), "multipart/mixed");
  const std::string mime = "MIME-Version: 1.0\r\nContent-Type: " + type + "\r\n\r\n" + sent.body;
  OracleTempFile file(Record(mime.begin(), mime.end()));
  std::string out;
  ASSERT_TRUE(Oracle_Run({"/usr/bin/python3", "-c", kSplitScript, file.Path()}, &out)) << mime;
  EXPECT_EQ(out,
            "application/resource-list+xml recipient-list sip:bob@127.0.0.1 sip:carol@127.0.0.1 "
            "sip:dave@127.0.0.1\ntext/plain None to all\n");
  EXPECT_EQ(StateOf(m.h), e_Qor_ImMessageState_Sent);
}

// What cannot be sent fails at once, with nothing on the wire.
TEST_F(SendPager, AMessageThatCannotGoIsFailed) {
  Message system = Outgoing({"sip:bob@127.0.0.1"}, {{"text/plain", "x"}});
  system.h->m_eKind = e_Qor_ImMessageKind_System;
  Message nobody = Outgoing({}, {{"text/plain", "x"}});
  const struct {
    T_Qor_ImMessage h;
    T_Qor_Status status;
  } cases[] = {
      {system.h, e_Qor_Status_IllegalArgument},
      {nobody.h, e_Qor_Status_IllegalState},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Qor_StatusCode(Qor_ImMessageSendPager(c.h, kController)), c.status);
    EXPECT_EQ(StateOf(c.h), e_Qor_ImMessageState_Failed);
  }
  EXPECT_TRUE(Heard::Of().added.empty());
  EXPECT_EQ(Qor_ImMessageSendPager(nullptr, kController), e_Qor_Status_InvalidHandle);
}

// A PoC alert from alice to bob, its note set (empty: none).
Message Alert(const std::string& note, bool anonymous = false) {
  Message m = Message::Alert();
  Contact me("sip:alice@127.0.0.1"), peer("sip:bob@127.0.0.1");
  Qor_ImMessageSetLocalIdentity(m.h, me.h);
  Qor_ImMessageSetRemoteContact(m.h, &peer.h);
  CoreText hNote(note.c_str());
  EXPECT_EQ(Qor_ImMessageSetNote(m.h, hNote), e_Qor_Status_Success);
  // No call makes an alert anonymous; a record read back from a store may.
  m.h->m_bAnonymous = anonymous ? 1 : 0;
  return m;
}

constexpr const char* kNoteScript = R"(
import sys, xml.etree.ElementTree as ET
print(ET.fromstring(open(sys.argv[1], 'rb').read()).find('note').text)
)";

// A PoC alert goes as a PoC client's MESSAGE from alice herself: a Date,
// the talkburst Accept-Contact, alice as P-Preferred-Identity, and her
// note (escaped) in an alert document that python's xml.etree reads back;
// tshark reads the request without a malformed or expert mark.
TEST_F(SendPager, APocAlertGoesAsAPocClientWithItsNote) {
  if (access(kTsharkPath, X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
  TempDir dir;
  LoopbackCapture capture(dir.Path(), WorldEnvironment::proxyPort);
  ASSERT_TRUE(capture.Capturing()) << capture.Log();
  Message m = Alert("call me <now> & don't wait");
  const SippLoggedMessage sent = SendTo(m.h, 200, Qor_ImMessageSendAlert, dir);
  EXPECT_EQ(sent.startLine, "MESSAGE sip:bob@127.0.0.1 SIP/2.0");
  EXPECT_NE(sent.Header("From").find("sip:alice@127.0.0.1"), std::string::npos);
  EXPECT_EQ(sent.Header("User-Agent"), std::string("PoC-client/OMA1.0 ") + Qor_ProductUserAgent());
  EXPECT_EQ(sent.Header("Accept-Contact"), "*;+g.poc.talkburst;require;explicit");
  EXPECT_EQ(sent.Header("P-Preferred-Identity"), "<sip:alice@127.0.0.1>");
  EXPECT_EQ(sent.Header("Privacy"), "");
  EXPECT_EQ(sent.Header("Content-Type"), "application/vnd.poc.alert+xml");
  const std::string date = sent.Header("Date");
  EXPECT_EQ(date.size(), 29u) << date;
  EXPECT_EQ(date.substr(date.size() - 4), " GMT") << date;
  OracleTempFile file(Record(sent.body.begin(), sent.body.end()));
  std::string note;
  ASSERT_TRUE(Oracle_Run({"/usr/bin/python3", "-c", kNoteScript, file.Path()}, &note)) << sent.body;
  EXPECT_EQ(note, "call me <now> & don't wait\n");
  EXPECT_EQ(StateOf(m.h), e_Qor_ImMessageState_Delivered);
  EXPECT_EQ(capture.Flagged(), std::vector<std::string>{});
  const std::vector<std::string> read = capture.Fields(
      "sip.Method == \"MESSAGE\"", {"sip.User-Agent", "sip.Accept-Contact", "sip.Content-Type"});
  EXPECT_EQ(read, std::vector<std::string>{"PoC-client/OMA1.0 " +
                                           std::string(Qor_ProductUserAgent()) +
                                           "\t*;+g.poc.talkburst;require;explicit\t"
                                           "application/vnd.poc.alert+xml"});
}

// An alert with nothing to say carries no body at all.
TEST_F(SendPager, APocAlertWithoutANoteHasNoBody) {
  Message m = Alert("");
  const SippLoggedMessage sent = SendTo(m.h, 200, Qor_ImMessageSendAlert);
  EXPECT_EQ(sent.Header("Content-Type"), "");
  EXPECT_EQ(sent.Header("Content-Length"), "0");
  EXPECT_EQ(sent.Header("Accept-Contact"), "*;+g.poc.talkburst;require;explicit");
  EXPECT_EQ(StateOf(m.h), e_Qor_ImMessageState_Delivered);
}

// A PoC client is known by its identity: an anonymous alert is refused, and
// a group advertisement, whose body this stack does not write, cannot go;
// both are Failed with nothing on the wire.
TEST_F(SendPager, PocMessagesThatCannotGoAreFailed) {
  Message anonymous = Alert("hi", true);
  T_Qor_ImMessage groupAd = nullptr;
  ASSERT_EQ(Qor_ImMessageCreate(e_Qor_ImMessageKind_GroupAd, &groupAd), e_Qor_Status_Success);
  Contact me("sip:alice@127.0.0.1"), peer("sip:bob@127.0.0.1");
  Qor_ImMessageSetLocalIdentity(groupAd, me.h);
  Qor_ImMessageSetRemoteContact(groupAd, &peer.h);
  const struct {
    const char* name;
    T_Qor_ImMessage h;
    T_Qor_Status (*send)(T_Qor_ImMessage, T_Qor_ImController);
    T_Qor_Status status;
  } cases[] = {
      {"anonymous alert", anonymous.h, Qor_ImMessageSendAlert, e_Qor_Status_IllegalArgument},
      {"group advertisement", groupAd, Qor_ImMessageSendGroupAdvertisement,
       e_Qor_Status_NotSupported},
      {"alert as a pager message", anonymous.h, Qor_ImMessageSendPager,
       e_Qor_Status_IllegalArgument},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Qor_StatusCode(c.send(c.h, kController)), c.status) << c.name;
    EXPECT_EQ(StateOf(c.h), e_Qor_ImMessageState_Failed) << c.name;
  }
  EXPECT_TRUE(Heard::Of().added.empty());
  Qor_ImMessageDestroy(&groupAd);
}

}  // namespace
