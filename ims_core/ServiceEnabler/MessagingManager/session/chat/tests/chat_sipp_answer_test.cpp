// Our chat INVITE answered by sipp, signed in to kamailio as bob: its 200
// takes a=setup:passive and a path to an MSRP receiver (python, or
// kamailio's msrp module); our session connects there, each line arrives
// once, in order, and each 200 of the receiver reaches slot 2; our end
// sends the BYE sipp awaits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "chat_fixture.h"
#include "chat_sipp_peers.h"
#include "kamailio_msrp.h"
#include "qor_im_file_transfer.h"
#include "sipp_messages.h"
#include "sipp_run.h"
#include "temp_dir.h"

using namespace kamailio_line;
using namespace chat_line;
using chat_sipp::SignIn;
using chat_sipp::Wire;

namespace {

constexpr const char* kBob = "sip:bob@ostrel.test";

// sipp as bob: the INVITE must offer an active MSRP medium with our path;
// a file's offer (bFile) must name it, and the answer names it again; a
// large message's (bLarge) must be send-only and ask for a client of large
// messages, and the answer takes it receive-only.
std::string Answer(uint16_t usMsrpPort, bool bFile = false, bool bLarge = false) {
  const std::string port = std::to_string(usMsrpPort);
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"bob\">\n"
         "<recv request=\"INVITE\"><action>"
         "<ereg regexp=\"m=message [0-9]+ TCP/MSRP\" search_in=\"body\" check_it=\"true\" assign_to=\"m\"/>"
         "<ereg regexp=\"a=setup:active\" search_in=\"body\" check_it=\"true\" assign_to=\"s\"/>"
         "<ereg regexp=\"a=path:msrp://10.7.0.1:[0-9]+/[^;]+;tcp\" search_in=\"body\" check_it=\"true\" assign_to=\"p\"/>" +
         std::string(bFile ? "<ereg regexp=\"a=file-selector:[^\r\n]*\" search_in=\"body\" "
                             "check_it=\"true\" assign_to=\"f\"/>"
                           : "") +
         std::string(bLarge ? "<ereg regexp=\"a=sendonly\" search_in=\"body\" check_it=\"true\" "
                              "assign_to=\"o\"/><ereg regexp=\"\\*;\\+g\\.oma\\.sip-im\\.large-message\" "
                              "search_in=\"hdr\" header=\"Accept-Contact:\" check_it=\"true\" "
                              "assign_to=\"c\"/>"
                            : "") +
         "</action></recv>\n"
         "<send retrans=\"500\"><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
         "[last_To:];tag=[pid]Bob\n[last_Call-ID:]\n[last_CSeq:]\n[last_Record-Route:]\n"
         "Contact: <sip:bob@[local_ip]:[local_port]>\nContent-Type: application/sdp\n"
         "Content-Length: [len]\n\nv=0\no=bob 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\n"
         "t=0 0\nm=message " + port + " TCP/MSRP *\na=accept-types:text/plain\n"
         "a=path:msrp://[local_ip]:" + port + "/bob1;tcp\na=setup:passive\n" +
         (bFile ? "a=recvonly\n[$f]\n" : "") + (bLarge ? "a=recvonly\n" : "") + "]]></send>\n"
         "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n"
         "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n"
         "[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n]]></send>\n"
         "<Reference variables=\"m,s,p" + (bFile ? ",f" : "") + (bLarge ? ",o,c" : "") +
         "\"/>\n</scenario>\n";
}

// sipp as bob refusing our INVITE with 486.
std::string Busy() {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"bob\">\n"
         "<recv request=\"INVITE\"/>\n"
         "<send><![CDATA[\n\nSIP/2.0 486 Busy Here\n[last_Via:]\n[last_From:]\n"
         "[last_To:];tag=[pid]Bob\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n]]></send>\n"
         "<recv request=\"ACK\"/>\n</scenario>\n";
}

std::vector<std::string> Bodies(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> bodies;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("BODY ", 0) == 0 && line.size() > 5) bodies.push_back(line.substr(5));
  return bodies;
}

// Who takes our MSRP connection on bob's behalf.
enum class Receiver { Python, Kamailio };

class AnsweredBySipp : public chat_sipp::SippPeersFixture {
 protected:
  // Bob signed in by sipp, answering our next INVITE with a path to the
  // receiver (which refuses its refuseAt-th body with 413, 0 none).
  void Meet(bool bFile, int refuseAt, Receiver receiver = Receiver::Python) {
    const uint16_t sipPort = FreeLoopbackPorts(3);
    const uint16_t msrpPort = sipPort + 1;
    if (receiver == Receiver::Python) {
      receiver_ = std::make_unique<PeerProcess>(
          std::vector<std::string>{"/usr/bin/python3", std::string(CHAT_TESTS_DIR) + "/msrp_receiver.py",
                                   kRegistrarAddress, std::to_string(msrpPort), received_,
                                   std::to_string(refuseAt)},
          dir_.File("receiver.log"));
    } else {
      const std::string kamailioDir = dir_.File("msrp-endpoint");
      mkdir(kamailioDir.c_str(), 0700);
      endpoint_ = std::make_unique<KamailioPeer>(
          kamailioDir, static_cast<uint16_t>(sipPort + 2),
          KamailioMsrpConfig(std::string(kRegistrarAddress) + ":" + std::to_string(msrpPort),
                             KamailioMsrpReceiverRoute(refuseAt)));
      ASSERT_TRUE(endpoint_->Listening()) << KamailioLog(kamailioDir);
    }
    ASSERT_TRUE(WaitUntilListening(msrpPort, true));
    std::ofstream(dir_.File("sign-in.xml")) << SignIn("bob", "[local_ip]:[local_port]");
    std::ofstream(dir_.File("bob.xml")) << (bBusy_ ? Busy() : Answer(msrpPort, bFile, bLarge_));
    ASSERT_EQ(0, Sipp("sign-in.xml", "sign-in.log", sipPort))
        << registrar_->Log() << Wire(dir_.File("sign-in.log"));
    answering_ = std::make_unique<JoiningThread>(
        std::thread([this, sipPort] { sippExit_ = Sipp("bob.xml", "bob.log", sipPort); }));
    ASSERT_TRUE(WaitUntilListening(sipPort, false));
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetContactProvider(h, &hContacts_));
    T_Qor_HString hUri = nullptr;
    Qor_StringCreateFromAscii(kBob, &hUri);
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_ContactProviderGetContact(hContacts_, nullptr, hUri, 0, nullptr, &hBob_));
    Qor_StringDestroy(&hUri);
  }
  // Our chat to bob, connected to the receiver.
  void Chat(Side* a) {
    const T_Qor_ImSessionDescriptor chat = {e_Qor_ImSessionKind_Chat, e_Qor_ImSessionTransport_Tcp,
                                            nullptr, nullptr, nullptr, 0, nullptr};
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_ImSessionCreateOutgoing(line_->manager, hBob_, line_->alice, &chat, &a->h));
    ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionAddListener(a->h, SideListener(), a, &a->listenerId));
    ASSERT_TRUE(a->Heard("state 1 13")) << Joined(a->Take()) << registrar_->Log();
    ASSERT_TRUE(a->Heard("connection 10")) << Joined(a->Take());
  }
  bool ReceiverClosed() {
    std::ifstream in(received_);
    for (std::string line; std::getline(in, line);)
      if (line == "CLOSED") return true;
    return false;
  }
  T_Qor_UInt32 MsrpSessions() {
    Qor_MutexGuard guard(Qor_ServiceManagerCurrentMutex());
    T_Qor_MsrpManager* pManager = nullptr;
    T_Qor_UInt32 count = 0;
    Qor_MessagingControllerGetMsrpManager(Controller(), &pManager);
    if (pManager != nullptr) Qor_MsrpManagerGetSessionCount(pManager, &count);
    return count;
  }
  void TearDown() override {
    if (hBob_ != nullptr) Qor_ContactProviderReleaseContact(hContacts_, &hBob_);
    answering_.reset();
    chat_sipp::SippPeersFixture::TearDown();
  }

  // Our file to bob, sent until the receiver refused a chunk: the transfer
  // fails once and never completes, and the session ends itself with the
  // BYE sipp awaits; its MSRP session lingers so the interruption ('#')
  // still goes out, then closes. `interrupted` tells whether the receiver
  // saw the interruption.
  void SendRefusedFile(const std::function<bool()>& interrupted) {
    const std::string source = dir_.File("source.txt");
    constexpr T_Qor_UInt64 kSize = 16 * 1024 * 1024;  // larger than the unanswered window
    std::ofstream(source) << std::string(kSize, 'f');
    T_Qor_HString hName = nullptr, hPath = nullptr;
    Qor_StringCreateFromAscii("refused.txt", &hName);
    Qor_StringCreateFromUtf8(source.c_str(), &hPath);
    const T_Qor_ImSessionDescriptor file = {e_Qor_ImSessionKind_FileTransfer,
                                            e_Qor_ImSessionTransport_Tcp, nullptr, hName, nullptr,
                                            kSize, nullptr};
    Side a;
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_ImSessionCreateOutgoing(line_->manager, hBob_, line_->alice, &file, &a.h));
    Qor_StringDestroy(&hName);
    ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionAddListener(a.h, SideListener(), &a, &a.listenerId));
    static std::atomic<int> failures{0}, completions{0};
    failures = completions = 0;
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_FileTransferAddListener(
                  a.h, nullptr,
                  [](T_Qor_Int32 iStatus, T_Qor_UserData) { failures += iStatus == 62 ? 1 : 0; },
                  [](T_Qor_UserData) { ++completions; }, nullptr));
    ASSERT_TRUE(a.Heard("connection 10")) << Joined(a.Take()) << registrar_->Log();
    Qor_FileTransferRunSendTask(a.h, hPath);
    Qor_StringDestroy(&hPath);
    EXPECT_TRUE(WaitUntil([&] { return failures.load() == 1; }));
    EXPECT_TRUE(a.Heard("state 3 13")) << Joined(a.Take());
    EXPECT_TRUE(WaitUntil(interrupted)) << "the interruption reaches the receiver";
    EXPECT_EQ(0, completions.load());
    answering_.reset();
    EXPECT_TRUE(WaitUntil([&] { return MsrpSessions() == 0; })) << "the lingering session closes";
    EXPECT_EQ(0, sippExit_) << Wire(dir_.File("bob.log"));
    EXPECT_EQ(1, failures.load()) << "one failure, however many answers follow";
  }

  // The body that reached the receiver: its chunks' bodies in order.
  std::string Received() {
    std::string whole;
    for (const std::string& body : Bodies(received_)) whole += body;
    return whole;
  }

  // The body bytes of the frames kamailio's endpoint logged, closing CR LFs
  // left out.
  size_t KamailioBodyBytes() {
    std::istringstream in(KamailioLog(dir_.File("msrp-endpoint")));
    size_t total = 0;
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("MSRP-FRAME ");
      if (at == std::string::npos) continue;
      std::istringstream frame(line.substr(at + 11));
      std::string messageId;
      size_t length = 0;
      frame >> messageId >> length;
      total += length > 2 ? length - 2 : 0;
    }
    return total;
  }

  bool bLarge_ = false;  // bob answers a large message
  bool bBusy_ = false;   // bob refuses with 486
  std::string received_ = dir_.File("received.txt");
  std::unique_ptr<PeerProcess> receiver_;
  std::unique_ptr<KamailioPeer> endpoint_;
  std::unique_ptr<JoiningThread> answering_;
  int sippExit_ = -1;
  T_Qor_ContactProvider hContacts_ = nullptr;
  T_Qor_Contact hBob_ = nullptr;
};

TEST_F(AnsweredBySipp, OurLinesReachItsMsrpPathOnceEachInOrderAndItsAnswersReachSlotTwo) {
  Meet(false, 0);
  if (HasFatalFailure()) return;
  Side a;
  Chat(&a);
  if (HasFatalFailure()) return;

  const std::vector<std::string> lines = {"first", "second", "third"};
  for (const std::string& line : lines)
    ASSERT_EQ(e_Qor_Status_Success, ChatLine::Send(a, "text/plain", line));
  EXPECT_TRUE(WaitUntil([&] { return Bodies(received_).size() >= lines.size(); }));
  EXPECT_EQ(lines, Bodies(received_)) << "each line once, in order";
  EXPECT_TRUE(WaitUntil([&] { return a.Count("result 200 1") == lines.size(); }))
      << Joined(a.Take());
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(a.h));
  EXPECT_TRUE(a.Heard("state 3 13"));
  answering_.reset();
  EXPECT_EQ(0, sippExit_) << "sipp saw our offer and our BYE\n" << Wire(dir_.File("bob.log"));
}

// Lines the owner sends just before ending the chat still reach the peer
// whole and in order: the BYE goes at once, the MSRP session stays for what
// it has to write and have answered, and closes as soon as that is done
// rather than keeping the connection for the longest wait.
TEST_F(AnsweredBySipp, LinesSentJustBeforeTheEndGoOutAndTheConnectionClosesOnceAnswered) {
  Meet(false, 0);
  if (HasFatalFailure()) return;
  Side a;
  Chat(&a);
  if (HasFatalFailure()) return;
  std::vector<std::string> lines;
  for (int i = 0; i < 300; i++) lines.push_back(std::to_string(i) + ":" + std::string(1500, 'l'));
  for (const std::string& line : lines)
    ASSERT_EQ(e_Qor_Status_Success, ChatLine::Send(a, "text/plain", line));
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(a.h));
  EXPECT_TRUE(a.Heard("state 3 13"));
  answering_.reset();
  EXPECT_EQ(0, sippExit_) << "our BYE went at once\n" << Wire(dir_.File("bob.log"));
  EXPECT_TRUE(WaitUntil([&] { return ReceiverClosed(); }, std::chrono::seconds(20)))
      << "closed once everything was answered, not 128 s later";
  const std::vector<std::string> bodies = Bodies(received_);
  EXPECT_EQ(lines.size(), bodies.size());
  EXPECT_TRUE(bodies == lines) << "each line once, in order";
  EXPECT_EQ(0u, MsrpSessions());
}

// A peer that answers nothing keeps an ended chat's MSRP session waiting,
// but never past the messaging service: signing out closes it at once.
TEST_F(AnsweredBySipp, AnEndedChatWaitingForAnswersClosesWhenMessagingStops) {
  Meet(false, -1);
  if (HasFatalFailure()) return;
  Side a;
  Chat(&a);
  if (HasFatalFailure()) return;
  ASSERT_EQ(e_Qor_Status_Success, ChatLine::Send(a, "text/plain", "unanswered"));
  ASSERT_TRUE(WaitUntil([&] { return Bodies(received_).size() == 1; }));
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(a.h));
  EXPECT_TRUE(a.Heard("state 3 13"));
  answering_.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(ReceiverClosed()) << "the line still waits for its answer";
  EXPECT_EQ(1u, MsrpSessions());
  Request offline;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline));
  EXPECT_TRUE(WaitUntil([&] { return offline.calls.load() != 0; }));
  EXPECT_TRUE(WaitUntil([&] { return ReceiverClosed(); }));
  EXPECT_EQ(0u, a.Count("result")) << "nobody hears the lingering session";
}

// The receiver refuses the third chunk of our file (413): MSRP interrupts
// what is still to go ('#'; the file is four times the 1 MiB of unanswered
// bytes the sender lets out), the transfer fails, and no completion comes.
TEST_F(AnsweredBySipp, AFileWhoseChunkIsRefusedStopsWithAnInterruptionAndAFailure) {
  Meet(true, 3);
  if (HasFatalFailure()) return;
  SendRefusedFile([&] {
    std::ifstream in(received_);
    return std::string(std::istreambuf_iterator<char>(in), {}).find("FLAG #") != std::string::npos;
  });
}

// The same with kamailio's msrp module as bob's endpoint, refusing the
// fifth chunk: the '#' frame is the last of the file it reads, so nothing
// of the file follows the interruption.
TEST_F(AnsweredBySipp, KamailiosEndpointRefusingAChunkStopsTheFileWithAnInterruption) {
  Meet(true, 5, Receiver::Kamailio);
  if (HasFatalFailure()) return;
  const std::string endpointDir = dir_.File("msrp-endpoint");
  // The file's frames in the order kamailio read them: "<length> <flag>".
  const auto fileFrames = [&] {
    std::vector<std::string> frames;
    std::string id;
    std::istringstream in(KamailioLog(endpointDir));
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("MSRP-FRAME ");
      if (at == std::string::npos) continue;
      std::istringstream f(line.substr(at + 11));
      std::string messageId, length, flag;
      f >> messageId >> length >> flag;
      if (id.empty() && length != "0") id = messageId;  // the binding SEND is empty
      if (messageId == id) frames.push_back(length + " " + flag);
    }
    return frames;
  };
  SendRefusedFile([&] {
    const std::vector<std::string> frames = fileFrames();
    return !frames.empty() && frames.back().back() == '#';
  });
  const std::vector<std::string> frames = fileFrames();
  ASSERT_GE(frames.size(), 6u) << KamailioLog(endpointDir);
  for (size_t i = 0; i < 5; i++) EXPECT_EQ("2050 +", frames[i]) << i;
  EXPECT_EQ('#', frames.back().back());
  EXPECT_EQ(1, std::count_if(frames.begin(), frames.end(),
                             [](const std::string& f) { return f.back() == '#'; }))
      << "nothing after the interruption";
  EXPECT_EQ(0, std::count_if(frames.begin(), frames.end(),
                             [](const std::string& f) { return f.back() == '$'; }));
}

// A message over the page-mode limit goes to bob over a send-only session
// of its own: whole when the receiver takes every chunk (the call returns
// 10 once it did, and the session ends with the BYE sipp awaits); refused
// when it answers a chunk 413 (45, the MSRP status beside it) or when bob
// is busy (71: the session ended before any answer), never a time-out.
TEST_F(AnsweredBySipp, ALargeMessageIsTakenWholeOrItsRefusalIsTheSendsResult) {
  std::string body;
  for (int i = 0; body.size() < 5001; i++) body += "line " + std::to_string(i) + "; ";
  const struct {
    const char* name;
    bool bBusy;
    int refuseAt;
    T_Qor_UInt16 code, secondary;
  } cases[] = {
      {"taken", false, 0, e_Qor_Status_Success, 0},
      {"a chunk refused 413", false, 2, e_Qor_Status_SizeLimitation, 413},
      // The end's reason: a 486 is an ordinary end (13) in the session's table.
      {"bob busy", true, 0, e_Qor_Status_InvalidSession, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bLarge_ = true;
    bBusy_ = c.bBusy;
    Meet(false, c.refuseAt);
    if (HasFatalFailure()) return;
    const T_Qor_Status status = SendPage(line_->alice, hBob_, body);
    EXPECT_EQ(c.code, Qor_StatusCode(status)) << registrar_->Log();
    EXPECT_EQ(c.secondary, status >> 16);
    answering_.reset();
    EXPECT_EQ(0, sippExit_) << Wire(dir_.File("bob.log"));
    if (c.refuseAt == 0 && !c.bBusy) {
      EXPECT_EQ(body, Received());
    }
    receiver_.reset();
    Qor_ContactProviderReleaseContact(hContacts_, &hBob_);
    std::remove(received_.c_str());
  }
}

// The same large message to kamailio's msrp module as bob's endpoint: it
// receives every byte of it, and when it refuses the first chunk as too
// large (413) that refusal is the send's result.
TEST_F(AnsweredBySipp, KamailiosMsrpEndpointTakesALargeMessageWholeOrItsRefusalFailsIt) {
  const std::string body(5001, 'k');
  const struct {
    const char* name;
    int refuseAt;
    T_Qor_UInt16 code, secondary;
  } cases[] = {
      {"taken", 0, e_Qor_Status_Success, 0},
      {"first chunk refused", 1, e_Qor_Status_SizeLimitation, 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bLarge_ = true;
    Meet(false, c.refuseAt, Receiver::Kamailio);
    if (HasFatalFailure()) return;
    const T_Qor_Status status = SendPage(line_->alice, hBob_, body);
    EXPECT_EQ(c.code, Qor_StatusCode(status));
    EXPECT_EQ(c.secondary, status >> 16);
    answering_.reset();
    EXPECT_EQ(0, sippExit_) << Wire(dir_.File("bob.log"));
    if (c.code == e_Qor_Status_Success) {
      EXPECT_EQ(body.size(), KamailioBodyBytes());
    }
    endpoint_.reset();
    Qor_ContactProviderReleaseContact(hContacts_, &hBob_);
  }
}

}  // namespace
