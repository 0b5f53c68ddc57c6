// Files that sipp offers the signed-in core, their bytes sent by a python
// MSRP peer that listens at the offered path (we connect, a=setup:active):
// hostile names land in the store directory under safe names, clashes are
// numbered, a 0-byte offer and one without size read apart, and what the
// offer cannot carry or the maximum forbids is refused before any session.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_fixture.h"
#include "qor_im_file_transfer.h"
#include "sipp_offer_scenario.h"
#include "sipp_run.h"
#include "temp_dir.h"

using namespace kamailio_line;
using namespace chat_line;

namespace {

constexpr const char* kImageShareTag =
    "+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.gsma-is\"";

// sipp's INVITE offering a file at the python peer's path, the final
// response it expects; after a 200 the ACK, time for the file, and BYE.
std::string Scenario(const std::string& header, const std::string& file, uint16_t msrpPort,
                     const std::string& code, int pauseMs = 1500) {
  const std::string port = std::to_string(msrpPort);
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"file\">\n"
      "<send retrans=\"500\"><![CDATA[\n\nINVITE sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
      "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[pid]-inv\n"
      "From: <sip:carol@ostrel.test>;tag=[pid]Tag\nTo: <sip:alice@ostrel.test>\n"
      "Call-ID: [call_id]\nCSeq: 1 INVITE\nMax-Forwards: 70\n"
      "Contact: <sip:carol@[local_ip]:[local_port]>\n" + header +
      "Content-Type: application/sdp\nContent-Length: [len]\n\n"
      "v=0\no=sipp 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n"
      "m=message " + port + " TCP/MSRP *\na=accept-types:*\na=sendonly\na=setup:passive\n"
      "a=path:msrp://[local_ip]:" + port + "/sippfile;tcp\n" + file +
      "\n]]></send>\n"
      "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
      "<recv response=\"183\" optional=\"true\"/>\n<recv response=\"" + code + "\" rrs=\"true\"/>\n";
  return text + OfferScenarioEnd(code, pauseMs);
}

class FileOffersFromSipp : public ChatFixture {
 protected:
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    store_ = dir_.File("store");
    mkdir(store_.c_str(), 0700);
    // sipp offers straight at the line's port, which a plain SIP line takes.
    extra_ = Entry("IETFModeEnabled", "YES") + Entry("FileTransferStorePath", store_) +
             Entry("ImageShareStorePath", store_) +
             Entry("FileTransferEnabled", "YES;") +
             Entry("ImageShareEnabled", std::string("YES;") + kImageShareTag + ";") +
             Entry("ImageShareMaxSize", "4");
    chatTags_ = "YES;+g.oma.sip-im;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.im\";";
    ChatFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    line_->onOffered = [this](T_Qor_ImSession h) {
      Qor_FileTransferAddListener(h, nullptr, OnResult, nullptr, this);
      T_Qor_UInt64 size = 0;
      T_Qor_Bool known = 0;
      Qor_ImSessionGetOfferedFileSize(h, &size, &known);
      std::lock_guard<std::mutex> guard(lock_);
      sizes_.push_back(known != 0 ? std::to_string(size) : "none");
    };
    const uint16_t ports = FreeLoopbackPorts(2);
    sipPort_ = ports;
    msrpPort_ = ports + 1;
    StartPeer("whole");
  }
  // The python peer that sends "hello" whole, or half of it before it dies.
  void StartPeer(const std::string& mode) {
    peer_.reset();
    peer_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", std::string(CHAT_TESTS_DIR) + "/msrp_file_sender.py",
                                 kRegistrarAddress, std::to_string(msrpPort_), dir_.File("peer.txt"),
                                 "hello", "1", mode},
        dir_.File("peer.log"));
    ASSERT_TRUE(WaitUntilListening(msrpPort_, true));
  }
  static void OnResult(T_Qor_Int32 iStatus, T_Qor_UserData u) {
    auto* self = static_cast<FileOffersFromSipp*>(u);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->results_.push_back(iStatus);
  }
  bool HeardResult(T_Qor_Int32 iStatus) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> guard(lock_);
      return std::find(results_.begin(), results_.end(), iStatus) != results_.end();
    });
  }
  // sipp's exit code; the session it offers lasts `pauseMs` after its ACK.
  int Play(const std::string& header, const std::string& file, const std::string& code,
           int pauseMs = 1500, uint16_t sipPort = 0) {
    const std::string path = dir_.File("offer" + std::to_string(++plays_) + ".xml");
    std::ofstream(path) << Scenario(header, file, msrpPort_, code, pauseMs);
    return RunSipp({"10.7.0.1:5070", "-sf", path, "-m", "1", "-i", kRegistrarAddress, "-p",
                    std::to_string(sipPort != 0 ? sipPort : sipPort_), "-timeout", "15s",
                    "-timeout_error", "-nostdin"});
  }
  std::vector<std::string> Stored() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(store_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string PeerLog() const {
    std::ifstream in(dir_.File("peer.txt"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDir dir_;
  std::string store_;
  uint16_t sipPort_ = 0, msrpPort_ = 0;
  int plays_ = 0;
  std::unique_ptr<PeerProcess> peer_;
  std::mutex lock_;
  std::vector<std::string> sizes_;
  std::vector<T_Qor_Int32> results_;
};

std::string Selector(const std::string& name) {
  return "a=file-selector:name:\"" + name + "\" type:text/plain size:5\n";
}

TEST_F(FileOffersFromSipp, HostileNamesLandInTheStoreUnderSafeNames) {
  const std::string longName(300, 'L');
  for (const std::string& name :
       {std::string("../../x"), std::string("/abs"), std::string("a\\..\\b"),
        std::string("tab\there"), std::string(".bashrc"), longName, std::string("dup.txt"),
        std::string("dup.txt"), std::string("dup.txt")})
    EXPECT_EQ(0, Play("", Selector(name), "200")) << name;
  EXPECT_EQ(0, Play("", "a=file-selector:type:text/plain size:5\n", "200")) << "no name";
  const std::vector<std::string> stored = Stored();
  for (const std::string& safe :
       {std::string("x"), std::string("abs"), std::string("b"), std::string("tabhere"),
        std::string("bashrc"), std::string(200, 'L'), std::string("dup.txt"),
        std::string("dup(1).txt"), std::string("dup(2).txt")}) {
    EXPECT_NE(std::find(stored.begin(), stored.end(), safe), stored.end()) << safe;
    EXPECT_EQ("hello", [&] {
      std::ifstream in(store_ + "/" + safe);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }()) << safe;
  }
  EXPECT_EQ(10u, stored.size()) << "the nameless one under a fresh id, nothing else";
}

TEST_F(FileOffersFromSipp, SizesReadApartAndOffersBeyondTheLimitsAreRefused) {
  EXPECT_EQ(0, Play("", "a=file-selector:name:\"zero\" size:0\n", "200"));
  EXPECT_EQ(0, Play("", "a=file-selector:name:\"free\"\n", "200"));
  // Too big for the offer's 32-bit field, and an image share over its maximum
  // of 4 kilobytes (of 1000 bytes, as the program's settings count them):
  // 4999 bytes are within it, 5000 are not.
  const std::string image = std::string("Accept-Contact: *;") + kImageShareTag + "\n";
  EXPECT_EQ(0, Play("", "a=file-selector:name:\"huge\" size:4294967296\n", "486"));
  EXPECT_EQ(0, Play(image, "a=file-selector:name:\"big.jpg\" type:image/jpeg size:5000\n", "486"));
  EXPECT_EQ(0, Play(image, "a=file-selector:name:\"fits.jpg\" type:image/jpeg size:4999\n", "200"));
  {
    std::lock_guard<std::mutex> guard(lock_);
    EXPECT_EQ(sizes_, (std::vector<std::string>{"0", "none", "4999"}));
  }
  const std::vector<std::string> stored = Stored();
  EXPECT_NE(std::find(stored.begin(), stored.end(), "zero"), stored.end());
  EXPECT_EQ(std::find(stored.begin(), stored.end(), "huge"), stored.end());
}

// The peer sends more than it announced: MSRP refuses the chunk (413) and
// no byte of it is kept.
TEST_F(FileOffersFromSipp, BytesPastTheAnnouncedSizeAreRefusedAndNothingIsKept) {
  EXPECT_EQ(0, Play("", "a=file-selector:name:\"over\" type:text/plain size:3\n", "200"));
  EXPECT_TRUE(WaitUntil([&] { return PeerLog().find("STATUS 413") != std::string::npos; }))
      << PeerLog();
  // The refused transfer's file goes once the session has ended it, which
  // on a loaded machine comes a while after the peer has read the 413.
  EXPECT_TRUE(WaitUntil([&] { return Stored().empty(); }));
}

// Once the file is whole, the peer sends its bytes again as another
// message: refused (413), and the stored file keeps its own bytes.
TEST_F(FileOffersFromSipp, AChunkAfterTheFileIsWholeIsRefusedAndTheFileStaysAsItWas) {
  StartPeer("again");
  if (HasFatalFailure()) return;
  EXPECT_EQ(0, Play("", Selector("again.txt"), "200"));
  EXPECT_TRUE(WaitUntil([&] { return PeerLog() == "STATUS 200\nSTATUS 413\n"; })) << PeerLog();
  EXPECT_EQ(std::vector<std::string>{"again.txt"}, Stored());
  std::ifstream in(store_ + "/again.txt");
  EXPECT_EQ("hello", std::string(std::istreambuf_iterator<char>(in), {}));
}

// The sender dies after half the file: the receiver fails the transfer
// and keeps no part of it.
TEST_F(FileOffersFromSipp, ASenderLostMidFileLeavesAFailureAndNoFile) {
  StartPeer("cut");
  if (HasFatalFailure()) return;
  // Our side ends the session once its connection is lost: sipp meets our
  // BYE instead of sending its own, so its exit code says nothing here.
  Play("", Selector("cut.txt"), "200");
  EXPECT_TRUE(HeardResult(e_Qor_Status_TcpConnectionClosed));
  EXPECT_TRUE(HeardResult(e_Qor_Status_FileTransferFailed));
  EXPECT_TRUE(Stored().empty());
}

// One image share at a time: while sipp's first is under way, a second
// offer is refused before any session is shown, and the first goes on to
// its end.
TEST_F(FileOffersFromSipp, ASecondImageShareWhileOneIsOpenIsRefused) {
  const std::string image = std::string("Accept-Contact: *;") + kImageShareTag + "\n";
  const std::string selector = "a=file-selector:name:\"one.jpg\" type:image/jpeg size:5\n";
  int first = -1;
  std::thread open([&] { first = Play(image, selector, "200", 6000); });
  // Under way once its file has come (the peer heard our 200 for it).
  const bool shown = WaitUntil([&] { return PeerLog().find("STATUS 200") != std::string::npos; });
  const int second = shown ? Play(image, "a=file-selector:name:\"two.jpg\" type:image/jpeg size:5\n",
                                  "486", 0, FreeLoopbackPort())
                           : -1;
  open.join();
  ASSERT_TRUE(shown) << "the first image share never connected: " << PeerLog();
  EXPECT_EQ(0, second) << "the second is refused";
  EXPECT_EQ(0, first) << "the first went on to its BYE";
  {
    std::lock_guard<std::mutex> guard(lock_);
    EXPECT_EQ(1u, sizes_.size()) << "no second session was shown";
  }
  EXPECT_EQ(std::vector<std::string>{"one.jpg"}, Stored());
}

}  // namespace
