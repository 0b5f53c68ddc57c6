// Our chat with a peer that speaks CPIM and IMDN as RFC 3862 and RFC 5438
// write them, and nothing of ours: sipp, signed in to kamailio as bob,
// answers our INVITE with the strict MSRP peer's path, its SDP listing
// message/cpim (and text/plain and message/imdn+xml inside it); the peer
// checks every envelope and notification we send, answers delivery at once
// and display when told, and asks us for both.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "chat_sipp_peers.h"
#include "control_line.h"
#include "msrp_strict_peer.h"

using namespace kamailio_line;
using namespace chat_line;
using chat_sipp::SignIn;
using chat_sipp::Wire;

namespace {

constexpr const char* kBobUri = "sip:bob@ostrel.test";

// The port of an msrp:// URL.
std::string PortOf(const std::string& url) {
  const size_t slash = url.find('/', std::string("msrp://").size());
  const size_t colon = url.rfind(':', slash);
  return url.substr(colon + 1, slash - colon - 1);
}

// sipp as bob: our INVITE must offer CPIM and what it wraps; the 200 gives
// the strict peer's path, passive, and lists message/cpim.
std::string Answer(const std::string& path) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"bob\">\n"
         "<recv request=\"INVITE\"><action>"
         "<ereg regexp=\"a=accept-types:message/cpim text/plain application/im-iscomposing\\+xml\" "
         "search_in=\"body\" check_it=\"true\" assign_to=\"t\"/>"
         "<ereg regexp=\"a=accept-wrapped-types:text/plain message/imdn\\+xml\" search_in=\"body\" "
         "check_it=\"true\" assign_to=\"w\"/>"
         "</action></recv>\n"
         "<send retrans=\"500\"><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
         "[last_To:];tag=[pid]Bob\n[last_Call-ID:]\n[last_CSeq:]\n[last_Record-Route:]\n"
         "Contact: <sip:bob@[local_ip]:[local_port]>\nContent-Type: application/sdp\n"
         "Content-Length: [len]\n\nv=0\no=bob 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\n"
         "t=0 0\nm=message " + PortOf(path) + " TCP/MSRP *\na=accept-types:message/cpim\n"
         "a=accept-wrapped-types:text/plain message/imdn+xml\n"
         "a=path:" + path + "\na=setup:passive\n]]></send>\n"
         "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n"
         "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n"
         "[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n]]></send>\n"
         "<Reference variables=\"t,w\"/>\n</scenario>\n";
}

class StrictImdnPeer : public chat_sipp::SippPeersFixture {
 protected:
  void SetUp() override {
    SippPeersFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    peer_ = std::make_unique<StrictMsrpPeer>(kRegistrarAddress, 0, true, "bob1", "msrp_cpim_peer.py");
    ASSERT_TRUE(peer_->Started()) << peer_->Told();
    const uint16_t sipPort = FreeLoopbackPort();
    std::ofstream(dir_.File("sign-in.xml")) << SignIn("bob", "[local_ip]:[local_port]");
    std::ofstream(dir_.File("bob.xml")) << Answer(peer_->Url());
    ASSERT_EQ(0, Sipp("sign-in.xml", "sign-in.log", sipPort))
        << registrar_->Log() << Wire(dir_.File("sign-in.log"));
    bob_ = std::thread([this, sipPort] { sippExit_ = Sipp("bob.xml", "bob.log", sipPort); });
    ASSERT_TRUE(WaitUntilListening(sipPort, false));
    T_Qor_ContactProvider hContacts = nullptr;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetContactProvider(h, &hContacts));
    CoreText uri(kBobUri);
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_ContactProviderGetContact(hContacts, nullptr, uri, 0, nullptr, &hBob_));
    const T_Qor_ImSessionDescriptor chat = {e_Qor_ImSessionKind_Chat, e_Qor_ImSessionTransport_Tcp,
                                            nullptr, nullptr, nullptr, 0, nullptr};
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_ImSessionCreateOutgoing(line_->manager, hBob_, line_->alice, &chat, &a_.h));
    ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionAddListener(a_.h, SideListener(), &a_, &a_.listenerId));
    ASSERT_TRUE(a_.Heard("connection 10")) << Joined(a_.Take()) << Wire(dir_.File("bob.log"));
    // The listening peer learns our path from our first SEND (RFC 4976
    // §5.4): only then can it send to us.
    ASSERT_TRUE(peer_->WaitForEvents("BOUND ")) << peer_->Told();
  }
  void TearDown() override {
    if (a_.h != nullptr) Qor_ImSessionEnd(a_.h);
    if (bob_.joinable()) bob_.join();
    T_Qor_ContactProvider hContacts = nullptr;
    if (hBob_ != nullptr && Qor_IsSuccess(Qor_ServiceManagerGetContactProvider(h, &hContacts)))
      Qor_ContactProviderReleaseContact(hContacts, &hBob_);
    SippPeersFixture::TearDown();
  }

  std::unique_ptr<StrictMsrpPeer> peer_;
  std::thread bob_;
  int sippExit_ = -1;
  T_Qor_Contact hBob_ = nullptr;
  Side a_;
};

// Our line asking for both: the peer reads a valid envelope asking with an
// id and DateTime, tells us delivered at once and displayed when told; each
// reaches our receipt slot under the Message-ID our send handed out.
TEST_F(StrictImdnPeer, OurLineAsksAndHearsDeliveredThenDisplayed) {
  std::string id;
  ASSERT_EQ(e_Qor_Status_Success,
            ChatLine::Send(a_.h, "text/plain", "Hello World",
                           e_Qor_ImdnAsk_PositiveDelivery | e_Qor_ImdnAsk_Display, &id));
  ASSERT_TRUE(peer_->WaitForEvents("CPIM ")) << peer_->Told();
  const std::vector<std::string> cpim = peer_->Events("CPIM ");
  ASSERT_EQ(1u, cpim.size());
  std::vector<std::string> f = control_line::Fields(cpim[0], 5);
  ASSERT_EQ(5u, f.size()) << cpim[0];
  EXPECT_EQ("text/plain", f[2]);
  EXPECT_EQ("positive-delivery,display", f[4]);
  EXPECT_EQ("Hello World", peer_->Body(1).substr(peer_->Body(1).size() - 11));
  EXPECT_TRUE(a_.Heard("receipt " + id + " 1 0")) << Joined(a_.Take()) << peer_->Told();
  ASSERT_TRUE(peer_->Ok("displayed " + f[3])) << peer_->Told();
  EXPECT_TRUE(a_.Heard("receipt " + id + " 4 6")) << Joined(a_.Take()) << peer_->Told();
  EXPECT_TRUE(peer_->Violations().empty()) << peer_->Told();
}

// The peer's line asking for both: it reaches us out of its envelope; our
// delivery notification goes at once, our display one when the owner says
// so, each a notification the peer reads as RFC 5438 writes it.
TEST_F(StrictImdnPeer, ThePeersLineAsksAndHearsDeliveredThenDisplayed) {
  const std::string imdnId = peer_->Command(
      "cpim text/plain " + StrictMsrpPeer::Hex("Gr\xc3\xbc\xc3\x9f" "e") + " ask=positive-delivery,display");
  ASSERT_NE("-", imdnId);
  ASSERT_TRUE(WaitUntil([&] { return a_.Lines().size() == 1; })) << Joined(a_.Take()) << peer_->Told();
  EXPECT_EQ(std::string(kBobUri) + "|text/plain|Gr\xc3\xbc\xc3\x9f" "e", a_.Lines()[0]);
  ASSERT_TRUE(peer_->WaitForEvents("IMDN " + imdnId + " delivery delivered")) << peer_->Told();
  CoreText asked(imdnId.c_str());
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionSendDisplayNotification(a_.h, asked));
  ASSERT_TRUE(peer_->WaitForEvents("IMDN " + imdnId + " display displayed")) << peer_->Told();
  EXPECT_NE(e_Qor_Status_Success, Qor_ImSessionSendDisplayNotification(a_.h, asked))
      << "displayed once";
  // A line that asks nothing is answered by no notification.
  peer_->Command("cpim text/plain " + StrictMsrpPeer::Hex("quiet"));
  ASSERT_TRUE(WaitUntil([&] { return a_.Lines().size() == 2; })) << peer_->Told();
  EXPECT_EQ(2u, peer_->Events("IMDN ").size()) << peer_->Told();
  EXPECT_TRUE(peer_->Violations().empty()) << peer_->Told();
}

}  // namespace
