// Chats and page-mode messages between two cores signed in to kamailio:
// ours (alice, on the test's link) and the second-core program (bob, in a
// namespace of its own). Each end's INVITE and MESSAGE crosses kamailio,
// the MSRP connection runs directly between the two namespaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "control_line.h"
#include "pages_heard.h"
#include "peer_process.h"
#include "qor_im_message.h"
#include "temp_dir.h"
#include "two_cores_fixture.h"

using namespace kamailio_line;
using namespace chat_line;

namespace {

const std::vector<std::string> kLines = {"hello", "second line\r\nwith a break",
                                         std::string(5000, 'x')};

TEST_F(TwoCores, OurChatReachesTheSecondCoreAndItsLinesComeBack) {
  InviteBob();
  if (HasFatalFailure()) return;
  for (const std::string& line : kLines)
    ASSERT_EQ(e_Qor_Status_Success, ChatLine::Send(a_, "text/plain", line));
  ASSERT_TRUE(WaitUntil([&] { return BobsLines("1").size() >= kLines.size(); }))
      << bob_->Joined();
  std::vector<std::string> expected;
  for (const std::string& line : kLines) expected.push_back(std::string(kAlice) + "|text/plain|" + line);
  EXPECT_EQ(expected, BobsLines("1")) << "each line once, in order, with our URI";

  EXPECT_EQ(10, bob_->Do("chat send 1 text/plain " + control_line::Escape("back\nagain")));
  ASSERT_TRUE(WaitUntil([&] { return a_.Lines().size() == 1; }));
  EXPECT_EQ(std::string(kBob) + "|text/plain|back\nagain", a_.Lines()[0]);
  EXPECT_TRUE(bob_->Heard("result 1 200 1")) << "our 200 reaches the second core's slot 2";

  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(a_.h));
  EXPECT_TRUE(a_.Heard("state 3 13"));
  EXPECT_TRUE(BobsEndedByUs("1"));
}

TEST_F(TwoCores, TheSecondCoresChatIsAcceptedHereAndItsByeEndsBoth) {
  line_->answering = &b_;
  ASSERT_EQ(10, bob_->Do(std::string("chat start ") + kAlice));
  ASSERT_TRUE(b_.Heard("state 1 13")) << Joined(b_.Take()) << bob_->Joined();
  ASSERT_TRUE(bob_->Heard("connection 1 10")) << bob_->Joined();
  EXPECT_EQ(e_Qor_ImSessionKind_Chat, line_->offeredKind.load());
  for (const std::string& line : kLines)
    ASSERT_EQ(10, bob_->Do("chat send 1 text/plain " + control_line::Escape(line)));
  ASSERT_TRUE(WaitUntil([&] { return b_.Lines().size() >= kLines.size(); }));
  for (size_t i = 0; i < kLines.size(); ++i)
    EXPECT_EQ(std::string(kBob) + "|text/plain|" + kLines[i], b_.Lines()[i]);
  EXPECT_EQ(kLines.size(), b_.Lines().size());
  ASSERT_EQ(e_Qor_Status_Success, ChatLine::Send(b_, "text/plain", "hi bob"));
  EXPECT_TRUE(bob_->Heard(std::string("content 1 ") + kAlice + " text/plain hi bob"));
  EXPECT_EQ(10, bob_->Do("chat end 1"));
  EXPECT_TRUE(bob_->Heard("state 1 3 13"));
  EXPECT_TRUE(EndedByBob(b_));
}

// Both cores list message/cpim: each line goes in an envelope; one that
// asks for notifications is answered at once as delivered, and as
// displayed once the receiving owner says so, each receipt reaching the
// sender's receipt slot under the Message-ID its send handed out; both ways.
TEST_F(TwoCores, ReceiptsOfLinesAskingForThemComeBackBothWays) {
  InviteBob();
  if (HasFatalFailure()) return;
  std::string id;
  ASSERT_EQ(e_Qor_Status_Success,
            ChatLine::Send(a_.h, "text/plain", "read me",
                           e_Qor_ImdnAsk_PositiveDelivery | e_Qor_ImdnAsk_Display, &id));
  ASSERT_TRUE(bob_->Heard("content 1 " + std::string(kAlice) + " text/plain read me"))
      << bob_->Joined();
  const std::vector<std::string> asks = bob_->Starting("asks 1 ");
  ASSERT_EQ(1u, asks.size()) << bob_->Joined();
  const std::vector<std::string> f = control_line::Fields(asks[0], 3);
  EXPECT_EQ("positive-delivery, display", control_line::Unescape(f[3]));
  EXPECT_TRUE(a_.Heard("receipt " + id + " 1 0")) << Joined(a_.Take());
  ASSERT_EQ(10, bob_->Do("chat displayed 1 " + f[2])) << bob_->Joined();
  EXPECT_TRUE(a_.Heard("receipt " + id + " 4 6")) << Joined(a_.Take());
  EXPECT_NE(10, bob_->Do("chat displayed 1 " + f[2])) << "displayed once";
  // A line that asks nothing goes in its envelope too, and hears nothing.
  ASSERT_EQ(e_Qor_Status_Success, ChatLine::Send(a_, "text/plain", "quiet"));
  ASSERT_TRUE(bob_->Heard("content 1 " + std::string(kAlice) + " text/plain quiet"));

  ASSERT_EQ(10, bob_->Do("chat ask 1 text/plain " + control_line::Escape("and you?")));
  const std::vector<std::string> asked = bob_->Starting("asked 1 ");
  ASSERT_EQ(1u, asked.size()) << bob_->Joined();
  const std::string bobsId = control_line::Fields(asked[0], 2)[2];
  ASSERT_TRUE(WaitUntil([&] { return a_.Lines().size() == 1; })) << Joined(a_.Take());
  EXPECT_EQ(std::string(kBob) + "|text/plain|and you?", a_.Lines()[0]);
  EXPECT_TRUE(bob_->Heard("receipt 1 " + bobsId + " 1 0")) << bob_->Joined();
  std::string imdnId;
  for (const std::string& e : a_.Take())
    if (e.rfind("asks ", 0) == 0) imdnId = e.substr(5, e.find(' ', 5) - 5);
  ASSERT_FALSE(imdnId.empty());
  CoreText asked2(imdnId.c_str());
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionSendDisplayNotification(a_.h, asked2));
  EXPECT_TRUE(bob_->Heard("receipt 1 " + bobsId + " 4 6")) << bob_->Joined();
  EXPECT_EQ(1u, bob_->Count("receipt 1 " + bobsId + " 1 0")) << "delivered once";
}

// Our line's address on its link to kamailio (line_link.h).
constexpr const char* kOurAddress = "10.7.0.1";

std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t end = text.find(separator); end != std::string::npos; end = text.find(separator, at)) {
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  parts.push_back(text.substr(at));
  return parts;
}

// One chat's SDP as the capture read it on bob's link: the offer in the
// INVITE, the answer in its 200 (a retransmission is the same message).
struct ChatSdp {
  std::string offer, answer;  // "media|setup|accept-types|path" as ChatSdpOf writes it
  std::string offererAddress, answererPort;
};

// What a peer reads of one message medium: the m= line, the setup role, the
// accept-types; the path is written "at c= and m=" when it names the
// message's own connection address and media port, as it must for the peer
// to reach it. accept-wrapped-types is named when present.
std::string ChatSdpOf(const std::string& address, const std::string& port,
                      const std::string& media, const std::string& attributes) {
  std::string setup = "-", types = "-", path = "-", wrapped;
  for (const std::string& a : SplitAt(attributes, ',')) {
    if (a.rfind("setup:", 0) == 0) setup = a;
    if (a.rfind("accept-types:", 0) == 0) types = a;
    if (a.rfind("accept-wrapped-types:", 0) == 0) wrapped = "|" + a;
    if (a.rfind("path:", 0) == 0)
      path = a.rfind("path:msrp://" + address + ":" + port + "/", 0) == 0 && a.size() > 4 &&
                     a.compare(a.size() - 4, 4, ";tcp") == 0
                 ? "path at c= and m="
                 : a;
  }
  std::string m = media;
  const size_t space = m.find(' ');
  if (space != std::string::npos) m.replace(space, m.find(' ', space + 1) - space, "");
  return m + "|" + setup + "|" + types + "|" + path + wrapped;
}

std::map<std::string, ChatSdp> ChatSdpsOnTheWire(LoopbackCapture& capture) {
  std::map<std::string, ChatSdp> calls;
  for (const std::string& line : capture.Fields(
           "sdp && sip.CSeq.method == \"INVITE\"",
           {"sip.Call-ID", "sip.Method", "sdp.connection_info.address", "sdp.media.port", "sdp.media",
            "sdp.media_attr"})) {
    const std::vector<std::string> f = SplitAt(line, '\t');
    if (f.size() < 6) continue;
    ChatSdp& call = calls[f[0]];
    if (f[1] == "INVITE") {
      call.offer = ChatSdpOf(f[2], f[3], f[4], f[5]);
      call.offererAddress = f[2];
    } else {
      call.answer = ChatSdpOf(f[2], f[3], f[4], f[5]);
      call.answererPort = f[3];
    }
  }
  return calls;
}

// Between the two cores, as tshark reads it on bob's link, whichever core
// invites: the offer's m=message over TCP/MSRP with a=setup:active, the
// answer's a=setup:passive, each a=path at its own c= address and port,
// accept-types message/cpim, text/plain and is-composing both ways and
// accept-wrapped-types text/plain, message/imdn+xml and is-composing (a
// chat's lines go in CPIM envelopes, notifications inside them). The active side opens the MSRP connection:
// the first SYN to the answerer's port comes from the offerer.
TEST_F(TwoCores, TheChatsOfferAndAnswerOnTheWireAsTheSetupPairDecides) {
  TempDir dir;
  LoopbackCapture capture(dir.Path(), "host " + std::string(kSecondCoreAddress), "any");
  ASSERT_TRUE(capture.Capturing()) << capture.Log();
  InviteBob();
  if (HasFatalFailure()) return;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(a_.h));
  ASSERT_TRUE(BobsEndedByUs("1"));
  line_->answering = &b_;
  ASSERT_EQ(10, bob_->Do(std::string("chat start ") + kAlice));
  ASSERT_TRUE(b_.Heard("state 1 13")) << Joined(b_.Take()) << bob_->Joined();
  ASSERT_TRUE(bob_->Heard("connection 2 10")) << bob_->Joined();
  EXPECT_EQ(10, bob_->Do("chat end 2"));
  EXPECT_TRUE(EndedByBob(b_));

  const std::map<std::string, ChatSdp> calls = ChatSdpsOnTheWire(capture);
  ASSERT_EQ(2u, calls.size()) << capture.Log();
  std::vector<std::string> offerers;
  for (const auto& [callId, call] : calls) {
    SCOPED_TRACE(callId);
    const std::string types =
        "|accept-types:message/cpim text/plain application/im-iscomposing+xml|path at c= and m="
        "|accept-wrapped-types:text/plain message/imdn+xml application/im-iscomposing+xml";
    EXPECT_EQ("message TCP/MSRP *|setup:active" + types, call.offer);
    EXPECT_EQ("message TCP/MSRP *|setup:passive" + types, call.answer);
    offerers.push_back(call.offererAddress);
    const std::vector<std::string> connecting = capture.Fields(
        "tcp.flags.syn == 1 && tcp.flags.ack == 0 && tcp.dstport == " + call.answererPort,
        {"ip.src"});
    ASSERT_FALSE(connecting.empty()) << "nobody connected to the answerer's path";
    EXPECT_EQ(call.offererAddress, connecting[0]) << "the active side connects";
  }
  std::sort(offerers.begin(), offerers.end());
  EXPECT_EQ((std::vector<std::string>{kOurAddress, kSecondCoreAddress}), offerers)
      << "each core offered once";
}

// Each connected one-to-one chat ticks for its own is-composing documents:
// once on connection, then every 10 s, and never after its end.
TEST_F(TwoCores, TheComposingTickComesOnConnectionThenEveryTenSeconds) {
  InviteBob();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(a_.Heard("tick"));
  const double first = NowMs();
  EXPECT_TRUE(bob_->Heard("tick 1")) << "the answering core ticks too";
  ASSERT_TRUE(WaitUntil([&] { return a_.Count("tick") == 2; }, std::chrono::seconds(20)));
  EXPECT_GE(NowMs() - first, 9000.0) << "the second tick waits its 10 s";
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(a_.h));
  ASSERT_TRUE(a_.Heard("state 3 13"));
  // Count bob's ticks only once our end has reached his chat: a tick of
  // his due just then would otherwise land after the count.
  ASSERT_TRUE(BobsEndedByUs("1"));
  const size_t ticks = bob_->Count("tick 1");
  std::this_thread::sleep_for(std::chrono::seconds(11));
  EXPECT_EQ(2u, a_.Count("tick"));
  EXPECT_EQ(ticks, bob_->Count("tick 1")) << "an ended chat ticks no more";
}

// The second core's messaging controller comes Online through its
// transitional state once, and goes Offline the same way when signed out.
TEST_F(TwoCores, TheSecondCoresMessagingGoesOnlineOnceAndOfflineWhenSignedOut) {
  ASSERT_TRUE(bob_->Heard("messaging 2")) << bob_->Joined();
  EXPECT_EQ((std::vector<std::string>{"messaging 7", "messaging 2"}), bob_->Starting("messaging"));
  ASSERT_EQ(10, bob_->Do("offline"));
  ASSERT_TRUE(bob_->Heard("offline 10")) << bob_->Joined();
  ASSERT_TRUE(bob_->Heard("messaging 1")) << bob_->Joined();
  EXPECT_EQ((std::vector<std::string>{"messaging 7", "messaging 2", "messaging 8", "messaging 1"}),
            bob_->Starting("messaging"));
}

// The second core's messaging answers for its line's services as its
// settings and registered tags say: 4 for a service switched on whose tag
// is registered, 2 for one switched off or without its tag, and 2 for
// every service once it is signed out; a service messaging does not serve
// is 0. One second core a process: each row is a test of its own. (The
// second core signs in only once its chat is available, so chat stays on.)
struct ServiceCase {
  const char* name;
  std::vector<std::string> settings;
  std::string online;  // services 7, 8, 9, 10, 11
};

class SecondCoreServices : public TwoCores, public testing::WithParamInterface<ServiceCase> {
 protected:
  SecondCoreServices() { bobSettings_ = GetParam().settings; }
  std::string States() {
    const size_t before = bob_->Count("service ");
    for (const char* service : {"7", "8", "9", "10", "11"}) bob_->Command(std::string("service ") + service);
    WaitUntil([&] { return bob_->Count("service ") == before + 5; });
    std::string text;
    const std::vector<std::string> heard = bob_->Starting("service ");
    for (size_t i = before; i < heard.size(); i++)
      text += (text.empty() ? "" : " ") + control_line::Fields(heard[i], 2).back();
    return text;
  }
};

TEST_P(SecondCoreServices, EachServiceAsItsSettingAndTagSay) {
  ASSERT_TRUE(bob_->Heard("messaging 2")) << bob_->Joined();
  EXPECT_EQ(GetParam().online, States());
  ASSERT_EQ(10, bob_->Do("offline"));
  ASSERT_TRUE(bob_->Heard("messaging 1")) << bob_->Joined();
  EXPECT_EQ("2 2 2 2 2", States());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SecondCoreServices,
    testing::Values(ServiceCase{"Defaults", {}, "4 2 0 4 2"},
                    ServiceCase{"FileTransferOn", {"FileTransferEnabled=YES;"}, "4 4 0 4 2"},
                    ServiceCase{"ImageShareWithoutItsTag", {"ImageShareEnabled=YES;"}, "4 2 0 4 2"}),
    [](const testing::TestParamInfo<ServiceCase>& info) { return std::string(info.param.name); });

// A deregistered identity's sessions end with it, heard as reason 11 (the
// multimedia session's cause 9), and the peer's end as removed by its BYE.
TEST_F(TwoCores, DeregistrationEndsTheIdentitysSessionsOnBothCores) {
  InviteBob();
  if (HasFatalFailure()) return;
  ASSERT_EQ(10, bob_->Do("offline"));
  EXPECT_TRUE(bob_->Heard("state 1 3 11")) << bob_->Joined();
  EXPECT_TRUE(EndedByBob(a_));
  EXPECT_TRUE(bob_->Heard("offline 10")) << bob_->Joined();
}

class TwoCoresPageMode : public TwoCores {
 protected:
  void SetUp() override {
    TwoCores::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(e_Qor_Status_Success, pages_.Listen());
  }
  void TearDown() override {
    pages_.StopListening();
    TwoCores::TearDown();
  }
  Pages pages_;
};

// Up to the page-mode limit of 5000 characters: a MESSAGE that large goes
// over TCP to kamailio, which relays it to the other core.
TEST_F(TwoCoresPageMode, MessagesGoBothWaysAndEachSenderHearsDelivered) {
  for (const std::string& body : {std::string("hello bob"), std::string(5000, 'm')}) {
    const size_t before = bob_->Count("pager ");
    ASSERT_EQ(e_Qor_Status_Success, SendPage(line_->alice, bobContact_, body)) << body.size();
    ASSERT_TRUE(WaitUntil([&] { return bob_->Count("pager ") > before; }))
        << body.size() << " characters\n" << bob_->Joined();
    EXPECT_EQ("pager " + std::string(kAlice) + " " + body, bob_->Starting("pager ").back());
    EXPECT_TRUE(WaitUntil([&] {
      const std::vector<T_Qor_Int32> states = pages_.States();
      return !states.empty() && states.back() == e_Qor_ImMessageState_Delivered;
    })) << body.size() << " characters";
  }
  const std::string back(5000, 'b');
  ASSERT_EQ(10, bob_->Do("page send " + std::string(kAlice) + " hello alice"));
  ASSERT_EQ(10, bob_->Do("page send " + std::string(kAlice) + " " + back));
  ASSERT_TRUE(WaitUntil([&] { return pages_.Received().size() >= 2; })) << bob_->Joined();
  EXPECT_EQ((std::vector<std::string>{std::string(kBob) + "|hello alice",
                                      std::string(kBob) + "|" + back}),
            pages_.Received());
  EXPECT_TRUE(WaitUntil([&] { return bob_->Count("pager-state 4") == 2; })) << bob_->Joined();
}

// Over the page-mode limit a message goes whole over a session of its own,
// both ways: the sender's call returns once the peer took every chunk, the
// receiver's listeners get a received pager message from the sender, and
// the receiver's owner is never asked (nobody accepts a large message).
// The sender lists nothing: no state of it reaches the message slots.
TEST_F(TwoCoresPageMode, LargeMessagesGoWholeBothWaysOverSessionsOfTheirOwn) {
  const std::string justOver(5001, 'L');
  std::string chunked;
  for (int i = 0; chunked.size() < 20000; i++) chunked += std::to_string(i) + ",";
  for (const std::string& body : {justOver, chunked}) {
    const size_t before = bob_->Count("pager ");
    ASSERT_EQ(e_Qor_Status_Success, SendPage(line_->alice, bobContact_, body)) << body.size();
    ASSERT_TRUE(WaitUntil([&] { return bob_->Count("pager ") > before; }))
        << body.size() << " characters\n" << bob_->Joined();
    EXPECT_EQ("pager " + std::string(kAlice) + " " + body, bob_->Starting("pager ").back());
  }
  EXPECT_EQ(0u, bob_->Count("offered ")) << bob_->Joined();
  EXPECT_TRUE(pages_.States().empty());
  ASSERT_EQ(10, bob_->Do("page send " + std::string(kAlice) + " " + chunked)) << bob_->Joined();
  ASSERT_TRUE(WaitUntil([&] { return !pages_.Received().empty(); })) << bob_->Joined();
  EXPECT_EQ(std::vector<std::string>{std::string(kBob) + "|" + chunked}, pages_.Received());
  EXPECT_EQ(0u, bob_->Count("pager-state")) << bob_->Joined();
}

// What our listeners heard of IMDN reports: "listener|disposition|status|id".
struct Reports {
  std::mutex lock;
  std::vector<std::string> heard;
  static void Record(T_Qor_UserData u, T_Qor_ImMessage h, int which) {
    T_Qor_Int32 kind = -1, disposition = -1, status = -1;
    Qor_ImMessageGetType(h, &kind);
    if (kind != e_Qor_ImMessageKind_ImdnReport) return;
    Qor_ImMessageGetImdnDisposition(h, &disposition);
    Qor_ImMessageGetImdnStatus(h, &status);
    T_Qor_HString hId = nullptr;
    Qor_ImMessageGetImdnMessageId(h, &hId);
    const std::string text = std::to_string(which) + "|" + std::to_string(disposition) + "|" +
                             std::to_string(status) + "|" + TextOf(hId);
    Qor_StringDestroy(&hId);
    auto* self = static_cast<Reports*>(u);
    std::lock_guard<std::mutex> guard(self->lock);
    self->heard.push_back(text);
  }
  static void First(T_Qor_UserData u, T_Qor_ImMessage h) { Record(u, h, 1); }
  static void Second(T_Qor_UserData u, T_Qor_ImMessage h) { Record(u, h, 2); }
  std::vector<std::string> Heard() {
    std::lock_guard<std::mutex> guard(lock);
    return heard;
  }
};

// We ask bob's core, which has two listeners, to tell us of the delivery:
// it sends one notification back through kamailio, which each of our two
// listeners hears once as an IMDN report (delivery, delivered) about the
// id we asked with. bob's later page is the mark that nothing more came.
TEST_F(TwoCoresPageMode, ADeliveryNotificationAskedOfTheOtherCoreComesBackOnce) {
  ASSERT_EQ(10, bob_->Do("listen")) << bob_->Joined();
  Reports reports;
  struct Listening {
    std::vector<T_Qor_UInt16> ids;
    ~Listening() {
      for (T_Qor_UInt16 id : ids) Qor_MessagingControllerRemoveListener(Controller(), id);
    }
  } listening;
  for (auto slot : {Reports::First, Reports::Second}) {
    T_Qor_MessagingListener listener{};
    listener.m_fpPagerReceived = slot;
    T_Qor_UInt16 id = 0;
    Qor_MutexGuard guard(Qor_ServiceManagerCurrentMutex());
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_MessagingControllerAddListener(Controller(), &listener, &reports, &id));
    listening.ids.push_back(id);
  }
  const size_t before = bob_->Count("pager ");
  // Our page-mode sender never asks, so the test writes the request
  // through our line, as an IM client that asks would.
  ASSERT_EQ(e_Qor_Status_Success,
            WriteImAskingForDelivery(h, kAlice, kBob, "a7Kd93Lq", "tell me you got it"))
      << bob_->Joined() << registrar_->Log();
  ASSERT_TRUE(WaitUntil([&] { return bob_->Count("pager ") == before + 2; })) << bob_->Joined();
  EXPECT_EQ("pager " + std::string(kAlice) + " tell me you got it", bob_->Starting("pager ").back());
  EXPECT_TRUE(WaitUntil([&] { return reports.Heard().size() >= 2; })) << bob_->Joined();
  ASSERT_EQ(10, bob_->Do("page send " + std::string(kAlice) + " after"));
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<std::string> got = pages_.Received();
    return std::find(got.begin(), got.end(), std::string(kBob) + "|after") != got.end();
  })) << bob_->Joined();
  std::vector<std::string> heard = reports.Heard();
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ((std::vector<std::string>{"1|1|0|a7Kd93Lq", "2|1|0|a7Kd93Lq"}), heard);
}

// A message asking for a delivery notification goes in a CPIM envelope;
// the other core reads its text out of it and answers in a CPIM envelope
// of its own, which our listener hears as a report (delivery, delivered).
TEST_F(TwoCoresPageMode, ACpimMessageAskingForDeliveryIsAnsweredInCpim) {
  Reports reports;
  T_Qor_MessagingListener listener{};
  listener.m_fpPagerReceived = Reports::First;
  T_Qor_UInt16 id = 0;
  {
    Qor_MutexGuard guard(Qor_ServiceManagerCurrentMutex());
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_MessagingControllerAddListener(Controller(), &listener, &reports, &id));
  }
  ASSERT_EQ(e_Qor_Status_Success, SendPage(line_->alice, bobContact_, "in an envelope",
                                           e_Qor_ImdnAsk_PositiveDelivery));
  EXPECT_TRUE(bob_->Heard("pager " + std::string(kAlice) + " in an envelope")) << bob_->Joined();
  EXPECT_TRUE(WaitUntil([&] { return !reports.Heard().empty(); })) << bob_->Joined();
  Qor_MessagingControllerRemoveListener(Controller(), id);
  const std::vector<std::string> heard = reports.Heard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(0u, heard[0].rfind("1|1|0|", 0)) << heard[0];
  EXPECT_GT(heard[0].size(), std::string("1|1|0|").size()) << "it names the message";
}

// kamailio stops in the middle of a conversation: what was delivered stays
// delivered; a message sent afterwards, either way, fails at its
// transaction's time-out (64 x T1, 16 s at the line's half time-out
// scale), not before it and never left Sending, and its sender is told;
// the one delivered leaves the list, the one failed stays with its text
// (to be sent again), the one received leaves once the listeners had it.
TEST_F(TwoCoresPageMode, KamailioStoppedMidConversationFailsTheNextMessagesAndLosesNothing) {
  const std::string alice = kAlice;
  ASSERT_EQ(e_Qor_Status_Success, SendPage(line_->alice, bobContact_, "before"));
  ASSERT_TRUE(bob_->Heard("pager " + alice + " before")) << bob_->Joined();
  ASSERT_EQ(10, bob_->Do("page send " + alice + " bob before"));
  ASSERT_TRUE(WaitUntil([&] { return !pages_.Received().empty(); })) << bob_->Joined();
  ASSERT_TRUE(bob_->Heard("pager-state 4")) << bob_->Joined();
  ASSERT_TRUE(WaitUntil([&] { return pages_.States().size() == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return ListedMessages().empty(); }, std::chrono::seconds(30)))
      << ::testing::PrintToString(ListedMessages());

  registrar_->Stop();
  const double stopped = NowMs();
  ASSERT_EQ(e_Qor_Status_Success, SendPage(line_->alice, bobContact_, "while gone"));
  ASSERT_EQ(10, bob_->Do("page send " + alice + " bob while gone"));
  ASSERT_TRUE(WaitUntil([&] { return pages_.States().size() == 4; }, std::chrono::seconds(60)));
  const double failed = NowMs() - stopped;
  EXPECT_EQ((std::vector<T_Qor_Int32>{e_Qor_ImMessageState_Sending, e_Qor_ImMessageState_Delivered,
                                      e_Qor_ImMessageState_Sending, e_Qor_ImMessageState_Failed}),
            pages_.States());
  EXPECT_GE(failed, 15000.0);
  ASSERT_TRUE(bob_->Heard("pager-state 5", std::chrono::seconds(60))) << bob_->Joined();
  EXPECT_GE(bob_->Times("pager-state 5")[0] - stopped, 15000.0);
  EXPECT_EQ((std::vector<std::string>{"pager-state 2", "pager-state 4", "pager-state 2",
                                      "pager-state 5"}),
            bob_->Starting("pager-state"));
  EXPECT_EQ(std::vector<std::string>{"pager " + alice + " before"}, bob_->Starting("pager "));
  EXPECT_EQ(std::vector<std::string>{std::string(kBob) + "|bob before"}, pages_.Received());
  // bob's message carries the IM feature tag: a person's (kind 0), as ours.
  EXPECT_EQ(std::vector<T_Qor_Int32>{e_Qor_ImMessageKind_Pager}, pages_.Kinds());
  EXPECT_TRUE(WaitUntil([&] {
    return ListedMessages() == std::vector<std::string>{"0|5|while gone"};
  })) << ::testing::PrintToString(ListedMessages());
  // kamailio back, both cores sign out as they would (a sign-out nobody
  // answers outlasts the fixture's wait for the core's end).
  registrar_->Start();
  ASSERT_TRUE(registrar_->Listening());
}

// kamailio as an IMS proxy that vouches for each request's sender: the
// identity registered from the address the request came from, in place of
// any the sender asserted itself.
class TwoCoresAssertedPageMode : public TwoCoresPageMode {
 protected:
  TwoCoresAssertedPageMode() { role_.bAssertIdentity = true; }
};

// bob's core writes an IM whose From, and the identity it asserts itself,
// name carol, and asks for its delivery notification. kamailio drops that
// identity and asserts bob, registered from where the request came. Our
// core takes the message as bob's, never carol's, and its notification
// goes to bob.
TEST_F(TwoCoresAssertedPageMode, AThirdPartyInFromStillArrivesAsTheSenderTheProxyAsserts) {
  const std::string alice = kAlice, bob = kBob, carol = "sip:carol@ostrel.test";
  ASSERT_EQ(10, bob_->Do("page as " + carol + " " + alice + " Qm3x7Tz signed by bob"))
      << bob_->Joined() << registrar_->Log();
  ASSERT_TRUE(WaitUntil([&] { return !pages_.Received().empty(); })) << registrar_->Log();
  EXPECT_EQ(std::vector<std::string>{bob + "|signed by bob"}, pages_.Received());
  // It left bob's core naming carol alone, and kamailio asserted bob.
  std::vector<std::string> asCarol;
  for (const std::string& line : registrar_->Asserted())
    if (line.find("from=[" + carol + "]") != std::string::npos) asCarol.push_back(line);
  ASSERT_EQ(1u, asCarol.size()) << registrar_->Log();
  EXPECT_NE(std::string::npos,
            asCarol[0].find("MESSAGE " + alice + " from=[" + carol + "] own=[<" + carol +
                            ">] asserted=[" + bob + "]"))
      << asCarol[0];
  // The notification goes to bob, asserted as ours; carol gets nothing.
  ASSERT_TRUE(WaitUntil([&] { return bob_->Count("report ") == 1; }))
      << bob_->Joined() << registrar_->Log();
  EXPECT_EQ("report " + alice + " Qm3x7Tz 0", bob_->Find("report ")) << bob_->Joined();
  std::vector<std::string> notifications;
  for (const std::string& line : registrar_->Asserted())
    if (line.find("MESSAGE ") != std::string::npos &&
        line.find("from=[" + alice + "]") != std::string::npos)
      notifications.push_back(line);
  ASSERT_EQ(1u, notifications.size()) << registrar_->Log();
  EXPECT_NE(std::string::npos,
            notifications[0].find("MESSAGE " + bob + " from=[" + alice + "] own=[<null>] asserted=[" +
                                  alice + "]"))
      << notifications[0];
}

}  // namespace
