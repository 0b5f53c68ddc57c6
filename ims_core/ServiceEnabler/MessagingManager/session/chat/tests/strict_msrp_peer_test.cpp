// The signed-in core against the strict MSRP peer of the tests (written
// from RFC 4975 alone), its SIP side played by sipp as bob through
// kamailio: chats with our core connecting (our INVITE, bob's answer names
// the peer) and listening (bob's offer asks us to), files both ways byte
// for byte, plain and in shuffled chunks, the frames no endpoint can read
// ending the chat, and the capture of a chat written by the program before
// its ids were shortened, which the core still reads. The peer must never
// find a fault in what the core writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat_sipp_peers.h"
#include "msrp_strict_peer.h"
#include "oracle_run.h"
#include "qor_im_file_transfer.h"
#include "source_path.h"
#include "strict_peer_sipp.h"
#include "transfer_heard.h"

using namespace kamailio_line;
using namespace chat_line;

namespace {

constexpr const char* kPeersBob = "sip:bob@ostrel.test";
constexpr const char* kPeerChatTags =
    "YES;+g.oma.sip-im;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.im\";";
constexpr size_t kPeerFileSize = 10u << 20;

enum class PeerRole { WeConnect, WeListen };

class StrictPeerThroughKamailio : public chat_sipp::SippPeersFixture {
 protected:
  void SetUp() override {
    store_ = dir_.File("store");
    mkdir(store_.c_str(), 0700);
    extra_ = Entry("FileTransferStorePath", store_) + Entry("FileTransferEnabled", "YES;");
    chatTags_ = kPeerChatTags;
    SippPeersFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::ofstream(dir_.File("sign-in.xml")) << chat_sipp::SignIn("bob", "[local_ip]:[local_port]");
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetContactProvider(h, &hContacts_));
    CoreText uri(kPeersBob);
    ASSERT_EQ(e_Qor_Status_Success, Qor_ContactProviderGetContact(hContacts_, nullptr, uri, 0, nullptr, &hBob_));
    line_->onOffered = [this](T_Qor_ImSession hOffered) { received_.Listen(hOffered); };
  }
  void TearDown() override {
    bob_.reset();
    if (hBob_ != nullptr) Qor_ContactProviderReleaseContact(hContacts_, &hBob_);
    SippPeersFixture::TearDown();
  }

  // Bob signed in at fresh ports, with a fresh peer at his MSRP port,
  // listening or not. An earlier session's BYE, sent again while its 200
  // was on its way, reaches no later scenario of bob's at its old port.
  void NewPeer(bool bListen) {
    peer_.reset();
    sipPort_ = FreeLoopbackPorts(2);
    ASSERT_EQ(0, Sipp("sign-in.xml", "sign-in.log", sipPort_)) << registrar_->Log();
    peer_ = std::make_unique<StrictMsrpPeer>(kRegistrarAddress, static_cast<uint16_t>(sipPort_ + 1), bListen);
    ASSERT_TRUE(peer_->Started()) << peer_->Told();
  }
  // sipp playing bob's scenario until it ends.
  void Play(const std::string& scenario) {
    bob_.reset();
    const std::string name = "bob" + std::to_string(++plays_);
    std::ofstream(dir_.File(name + ".xml")) << scenario;
    sippExit_ = -1;
    bob_ = std::make_unique<JoiningThread>(
        std::thread([this, name] { sippExit_ = Sipp(name + ".xml", name + ".log", sipPort_); }));
  }
  std::string BobsWire() { return chat_sipp::Wire(dir_.File("bob" + std::to_string(plays_) + ".log")); }

  // Our session to bob (a chat, or the file of `pDescriptor`), connected
  // to the listening peer, which has heard our binding SEND.
  void Invite(Side* a, const T_Qor_ImSessionDescriptor* pDescriptor = nullptr) {
    bob_.reset();
    NewPeer(true);
    if (HasFatalFailure()) return;
    Play(strict_peer_sipp::Answer(peer_->Url(), pDescriptor != nullptr));
    ASSERT_TRUE(WaitUntilListening(sipPort_, false));
    ASSERT_EQ("", line_->Invite(a, hBob_, pDescriptor));
    ASSERT_TRUE(a->Heard("connection 10")) << Joined(a->Take()) << BobsWire();
    ASSERT_TRUE(peer_->WaitForEvents("BOUND ")) << peer_->Told();
  }
  // Bob's session offered to us: we listen (setup "active" in the offer:
  // the peer connects to the path of our answer) or connect to the peer.
  void Offered(Side* b, PeerRole role, const std::string& media = "", const std::string& connect = "") {
    bob_.reset();
    NewPeer(role == PeerRole::WeConnect);
    if (HasFatalFailure()) return;
    line_->answering = b;
    Play(strict_peer_sipp::Offer(peer_->Url(), role == PeerRole::WeListen ? "active" : "passive", media));
    if (role == PeerRole::WeListen) {
      const std::string path = strict_peer_sipp::OurPath(dir_.File("bob" + std::to_string(plays_) + ".log"));
      ASSERT_FALSE(path.empty()) << BobsWire() << registrar_->Log();
      ASSERT_TRUE(peer_->Connect(path, connect)) << peer_->Told();
    }
    ASSERT_TRUE(b->Heard("state 1 13")) << Joined(b->Take()) << BobsWire();
    ASSERT_TRUE(peer_->WaitForEvents("CONNECTED")) << peer_->Told();
    // Bound once the side that connects has sent its first request (a
    // replayed capture brings it later).
    if (connect.empty()) {
      ASSERT_TRUE(b->Heard("connection 10")) << Joined(b->Take());
    }
    // A listening peer sends once our first request has told it our path.
    if (role == PeerRole::WeConnect) {
      ASSERT_TRUE(peer_->WaitForEvents("BOUND ")) << peer_->Told();
    }
  }
  // Our end of the session, the BYE bob awaits, and no fault found in anything we wrote.
  void End(Side* s) {
    ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(s->h));
    EXPECT_TRUE(s->Heard("state 3 13")) << Joined(s->Take());
    bob_.reset();
    EXPECT_EQ(0, sippExit_.load()) << BobsWire();
    EXPECT_TRUE(peer_->Violations().empty()) << peer_->Told();
  }
  // The bodies of the text messages the peer took, in order (our
  // is-composing documents aside).
  // The texts the peer received, out of their CPIM envelopes where its SDP
  // lists message/cpim and our lines come in them.
  std::vector<std::string> PeersTexts() {
    std::vector<std::string> bodies;
    for (const std::string& event : peer_->Events("MESSAGE ")) {
      const std::string body = peer_->Body(std::stoi(event.substr(8)));
      if (event.size() > 11 && event.substr(event.size() - 11) == " text/plain") {
        bodies.push_back(body);
      } else if (event.size() > 13 && event.substr(event.size() - 13) == " message/CPIM") {
        T_Ims_CpimResult cpim{};
        if (Qor_IsSuccess(Ims_CpimParse(body.data(), static_cast<T_Qor_UInt32>(body.size()), &cpim)))
          bodies.emplace_back(reinterpret_cast<const char*>(cpim.pBody), cpim.uiBodyLength);
        Ims_CpimResultClear(&cpim);
      }
    }
    return bodies;
  }

  std::string store_;
  uint16_t sipPort_ = 0;
  int plays_ = 0;
  std::atomic<int> sippExit_{-1};
  std::unique_ptr<JoiningThread> bob_;
  std::unique_ptr<StrictMsrpPeer> peer_;
  T_Qor_ContactProvider hContacts_ = nullptr;
  T_Qor_Contact hBob_ = nullptr;
  Heard received_;
};

class StrictPeerChats : public StrictPeerThroughKamailio, public ::testing::WithParamInterface<PeerRole> {};

INSTANTIATE_TEST_SUITE_P(Roles, StrictPeerChats, ::testing::Values(PeerRole::WeConnect, PeerRole::WeListen),
                         [](const auto& info) { return info.param == PeerRole::WeConnect ? "WeConnect" : "WeListen"; });

// A line of 10 KB in letters of one to four bytes.
std::string TenKilobyteLine() {
  const std::string letters[] = {"a", "\xc3\xa9", "\xe4\xbd\xa0", "\xf0\x9f\x91\x8b"};
  std::string text;
  for (size_t i = 0; text.size() < 10240 - 4; i++) text += letters[i % 4];
  return text;
}

// 100 lines at 50 a second each way, in order, UTF-8, and a line of 10 KB.
TEST_P(StrictPeerChats, LinesBothWaysArriveInOrderWhicheverSideConnects) {
  Side ours;
  if (GetParam() == PeerRole::WeConnect) {
    ASSERT_NO_FATAL_FAILURE(Invite(&ours));
  } else {
    ASSERT_NO_FATAL_FAILURE(Offered(&ours, PeerRole::WeListen));
  }
  const std::string greeting = "gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x91\x8b";
  std::vector<std::string> sent;
  for (int i = 1; i <= 100; i++) {
    sent.push_back(greeting + " " + std::to_string(i));
    ASSERT_EQ(e_Qor_Status_Success, ChatLine::Send(ours, "text/plain", sent.back()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the pace asked for: 50 lines a second
  }
  sent.push_back(TenKilobyteLine());
  ASSERT_EQ(e_Qor_Status_Success, ChatLine::Send(ours, "text/plain", sent.back()));
  ASSERT_TRUE(WaitUntil([&] { return PeersTexts().size() >= sent.size(); })) << peer_->Told();
  EXPECT_EQ(PeersTexts(), sent);
  EXPECT_TRUE(WaitUntil([&] { return ours.Count("result 200 1") >= sent.size(); })) << Joined(ours.Take());

  const std::string hello = "h\xc3\xa9llo w\xc3\xb6rld";
  ASSERT_TRUE(peer_->Series(100, 20, "text/plain", hello)) << peer_->Told();
  ASSERT_NE(peer_->Send("text/plain", TenKilobyteLine()), "");
  ASSERT_TRUE(WaitUntil([&] { return ours.Lines().size() == 101; })) << Joined(ours.Take());
  const std::vector<std::string> lines = ours.Lines();
  for (size_t i = 0; i < 100; i++) {
    EXPECT_EQ(lines[i], std::string(kPeersBob) + "|text/plain|" + hello + " " + std::to_string(i + 1));
  }
  EXPECT_EQ(lines[100], std::string(kPeersBob) + "|text/plain|" + TenKilobyteLine());
  EXPECT_TRUE(peer_->WaitForEvents("ANSWERED ", 101)) << peer_->Told();
  End(&ours);
}

// 10 MiB from our core to bob, and from bob to us in 2048-byte chunks, in
// order (we connect) and shuffled (we listen), each byte for byte.
TEST_F(StrictPeerThroughKamailio, FilesOfTenMebibytesBothWaysPlainAndShuffled) {
  const std::string source = dir_.File("source.bin");
  std::ofstream(source, std::ios::binary) << Bytes(kPeerFileSize, 17);
  const std::string digest = Oracle_Sha256File(source);

  Side sending;
  CoreText name("outgoing.bin");
  const T_Qor_ImSessionDescriptor file = {e_Qor_ImSessionKind_FileTransfer, e_Qor_ImSessionTransport_Tcp,
                                          nullptr, name, nullptr, kPeerFileSize, nullptr};
  ASSERT_NO_FATAL_FAILURE(Invite(&sending, &file));
  Heard sent;
  ASSERT_EQ(e_Qor_Status_Success, sent.Listen(sending.h));
  CoreText path(source.c_str());
  ASSERT_EQ(e_Qor_Status_Success, Qor_FileTransferRunSendTask(sending.h, path));
  ASSERT_TRUE(peer_->WaitForEvents("MESSAGE ", 1, std::chrono::seconds(60))) << peer_->Told();
  EXPECT_NE(peer_->Events("MESSAGE ")[0].find(" " + std::to_string(kPeerFileSize) + " " + digest + " "),
            std::string::npos) << peer_->Told() << " against " << digest;
  EXPECT_TRUE(WaitUntil([&] { return sent.Completions() == 1; })) << sent.Text();
  End(&sending);

  for (const PeerRole role : {PeerRole::WeConnect, PeerRole::WeListen}) {
    const bool shuffled = role == PeerRole::WeListen;
    const std::string stored = shuffled ? "shuffled.bin" : "plain.bin";
    SCOPED_TRACE(stored);
    received_.Clear();
    Side receiving;
    ASSERT_NO_FATAL_FAILURE(Offered(&receiving, role,
                                    "a=sendonly\na=file-selector:name:\"" + stored +
                                        "\" type:application/octet-stream size:" + std::to_string(kPeerFileSize) + "\n"));
    const std::string id = peer_->SendFile(source, "application/octet-stream",
                                           shuffled ? "chunk=2048 order=shuffled seed=9" : "chunk=2048");
    ASSERT_TRUE(peer_->WaitForEvents("ANSWERED " + id + " ", 1, std::chrono::seconds(60))) << peer_->Told();
    EXPECT_EQ(peer_->Events("ANSWERED " + id + " ")[0], "ANSWERED " + id + " 200");
    ASSERT_TRUE(WaitUntil([&] { return received_.Completions() == 1; })) << received_.Text();
    EXPECT_EQ("", received_.ProgressFault());
    EXPECT_EQ(digest, Oracle_Sha256File(store_ + "/" + stored));
    End(&receiving);
  }
}

// Frames no endpoint can read end the chat at once: its connection is
// lost, the SEND the peer writes after each never arrives, and our end
// sends bob the BYE.
TEST_F(StrictPeerThroughKamailio, FramesThatCannotBeReadEndTheChat) {
  for (const char* kind : {"long-first-line", "long-headers", "overrun"}) {
    SCOPED_TRACE(kind);
    Side ours;
    ASSERT_NO_FATAL_FAILURE(Invite(&ours));
    ASSERT_TRUE(peer_->Hostile(kind, "pause=300")) << peer_->Told();
    EXPECT_TRUE(ours.Heard("connection 59")) << Joined(ours.Take());
    EXPECT_TRUE(WaitUntil([&] { return ours.Count("state 3 ") == 1; })) << Joined(ours.Take());
    EXPECT_TRUE(peer_->WaitForEvents("CLOSED peer")) << peer_->Told();
    EXPECT_TRUE(ours.Lines().empty()) << ours.Lines()[0];
    bob_.reset();
    EXPECT_EQ(0, sippExit_.load()) << BobsWire();
    EXPECT_TRUE(peer_->Violations().empty()) << peer_->Told();
  }
}

// A line is held whole until it ends, so even with no size set a peer may
// not make us hold more than a mebibyte of it: a SEND that streams four
// without telling its size gets 413, nothing of it reaches the owner, and
// the chat goes on with the line the peer sends next.
TEST_F(StrictPeerThroughKamailio, AnEndlessLineIsRefusedAndTheChatGoesOn) {
  Side ours;
  ASSERT_NO_FATAL_FAILURE(Invite(&ours));
  ASSERT_TRUE(peer_->Hostile("endless")) << peer_->Told();
  ASSERT_TRUE(WaitUntil([&] { return !ours.Lines().empty(); })) << Joined(ours.Take());
  EXPECT_EQ(ours.Lines(), std::vector<std::string>{std::string(kPeersBob) + "|text/plain|after endless"});
  EXPECT_TRUE(peer_->WaitForEvents("RESPONSE hostile1 413")) << peer_->Told();
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(ours.h));
  EXPECT_TRUE(ours.Heard("state 3 13")) << Joined(ours.Take());
  bob_.reset();
  EXPECT_EQ(0, sippExit_.load()) << BobsWire();
  // The peer wrote that frame by hand: the 413 answers no request it knows
  // of, and nothing else we wrote is at fault.
  const std::vector<std::string> violations = peer_->Violations();
  ASSERT_EQ(violations.size(), 1u) << peer_->Told();
  EXPECT_NE(violations[0].find("hostile1"), std::string::npos) << violations[0];
}

// The program before this change wrote transaction ids of 39 characters,
// Message-IDs of 40 and more and headers of its own (DateTime,
// Disposition-Notification): the stored capture of its chat, played to us
// with this session's paths, still reads line for line, its requests are
// answered under their own long ids, and our line back reaches it.
TEST_F(StrictPeerThroughKamailio, AChatOfTheProgramBeforeStillArrives) {
  Side ours;
  ASSERT_NO_FATAL_FAILURE(Offered(&ours, PeerRole::WeListen, "", "bind=no"));
  const std::string capture = (SourcePath(__FILE__).parent_path() / "old_msrp_chat.capture").string();
  ASSERT_TRUE(peer_->Replay(capture)) << peer_->Told();
  ASSERT_TRUE(WaitUntil([&] { return ours.Lines().size() == 3; })) << Joined(ours.Take());
  const std::string prefix = std::string(kPeersBob) + "|text/plain|";
  EXPECT_EQ(ours.Lines(), (std::vector<std::string>{prefix + "first line",
                                                     prefix + "gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x91\x8b",
                                                     prefix + "third line"}));
  ASSERT_TRUE(peer_->WaitForEvents("ANSWERED ", 3)) << peer_->Told();
  for (const std::string& answered : peer_->Events("ANSWERED ")) {
    EXPECT_EQ(answered.substr(answered.size() - 4), " 200") << answered;
    EXPECT_GE(answered.size(), std::string("ANSWERED ").size() + 40) << "its own long Message-ID";
  }
  ASSERT_EQ(e_Qor_Status_Success, ChatLine::Send(ours, "text/plain", "back to you"));
  ASSERT_TRUE(WaitUntil([&] { return !PeersTexts().empty(); })) << peer_->Told();
  EXPECT_EQ(PeersTexts(), std::vector<std::string>{"back to you"});
  End(&ours);
}

}  // namespace
