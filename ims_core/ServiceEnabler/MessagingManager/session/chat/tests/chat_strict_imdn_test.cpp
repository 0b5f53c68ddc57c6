// Our chat with a peer that speaks CPIM and IMDN as RFC 3862 and RFC 5438
// write them, and nothing of ours: sipp, signed in to kamailio as bob,
// answers our INVITE with the strict MSRP peer's path, its SDP listing
// message/cpim (and text/plain and message/imdn+xml inside it); the peer
// checks every envelope and notification we send, answers delivery at once
// and display when told, and asks us for both. What a chat cannot show (HTML
// in an envelope, a charset we cannot read) is refused 415 as RFC 4975
// answers a type not taken; a line sent again under its id is told
// displayed once.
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

class StrictImdnPeer : public chat_sipp::SippPeersFixture {
 protected:
  void SetUp() override {
    SippPeersFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    peer_ = std::make_unique<StrictMsrpPeer>(kRegistrarAddress, 0, true, "bob1", "msrp_cpim_peer.py");
    ASSERT_TRUE(peer_->Started()) << peer_->Told();
    const uint16_t sipPort = FreeLoopbackPort();
    std::ofstream(dir_.File("sign-in.xml")) << SignIn("bob", "[local_ip]:[local_port]");
    std::ofstream(dir_.File("bob.xml")) << SippAnswerWithPath(peer_->Url());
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

// Lines the peer writes as it likes: Latin-1 declared in the envelope is
// taken (the application reads it as UTF-8); HTML in an envelope, and a
// charset we cannot read, are answered 415 and reach nobody; the session
// goes on.
TEST_F(StrictImdnPeer, WhatTheChatCannotShowIsRefused415AndTheSessionGoesOn) {
  const std::string latin1 = "latin1 Gr\xfc\xdf" "e";
  peer_->Command("cpim text/plain;charset=ISO-8859-1 " + StrictMsrpPeer::Hex(latin1));
  ASSERT_TRUE(WaitUntil([&] { return a_.Lines().size() == 1; })) << Joined(a_.Take()) << peer_->Told();
  EXPECT_EQ(std::string(kBobUri) + "|text/plain;charset=ISO-8859-1|" + latin1, a_.Lines()[0]);
  peer_->Command("cpim text/html " + StrictMsrpPeer::Hex("<b>bold</b>"));
  peer_->Command("cpim text/plain;charset=x-unheard-of " + StrictMsrpPeer::Hex("unread"));
  ASSERT_TRUE(peer_->WaitForEvents("RESPONSE ", 2)) << peer_->Told();
  for (const std::string& answer : peer_->Events("RESPONSE "))
    EXPECT_NE(answer.find(" 415"), std::string::npos) << answer;
  peer_->Command("cpim text/plain " + StrictMsrpPeer::Hex("still here"));
  ASSERT_TRUE(WaitUntil([&] { return a_.Lines().size() == 2; })) << Joined(a_.Take()) << peer_->Told();
  EXPECT_EQ(std::string(kBobUri) + "|text/plain|still here", a_.Lines()[1]);
  EXPECT_TRUE(peer_->Violations().empty()) << peer_->Told();
}

// A client that sends a line again under its imdn.Message-ID (its retry)
// sends one message: it hears of the delivery each time, of the display once.
TEST_F(StrictImdnPeer, ALineSentAgainUnderItsIdIsToldDisplayedOnce) {
  const std::string imdnId = peer_->Command("cpim text/plain " + StrictMsrpPeer::Hex("twice") +
                                            " ask=positive-delivery,display");
  ASSERT_NE("-", imdnId);
  peer_->Command("cpim text/plain " + StrictMsrpPeer::Hex("twice") +
                 " ask=positive-delivery,display imdn=" + imdnId);
  ASSERT_TRUE(WaitUntil([&] { return a_.Lines().size() == 2; })) << Joined(a_.Take()) << peer_->Told();
  ASSERT_TRUE(peer_->WaitForEvents("IMDN " + imdnId + " delivery delivered", 2)) << peer_->Told();
  CoreText asked(imdnId.c_str());
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionSendDisplayNotification(a_.h, asked));
  EXPECT_NE(e_Qor_Status_Success, Qor_ImSessionSendDisplayNotification(a_.h, asked))
      << "displayed once";
  ASSERT_TRUE(peer_->WaitForEvents("IMDN " + imdnId + " display displayed")) << peer_->Told();
  EXPECT_EQ(1u, peer_->Events("IMDN " + imdnId + " display").size()) << peer_->Told();
  EXPECT_TRUE(peer_->Violations().empty()) << peer_->Told();
}

}  // namespace
