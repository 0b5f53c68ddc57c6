// Files between two cores through kamailio: ours (alice) and the second-core
// program (bob), each with a store directory of its own. A file offered
// either way arrives byte for byte, files of every size around the piece
// lengths with equal digests (an empty one ends its session itself); a
// refused offer, a transfer cancelled mid-way and a sender that dies
// mid-file leave no file and a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "control_line.h"
#include "oracle_run.h"
#include "transfer_heard.h"
#include "transfer_wire.h"
#include "temp_dir.h"
#include "two_cores_fixture.h"

using namespace kamailio_line;
using namespace chat_line;

namespace {

// Image sharing switched on; a line registers the chat tags only, so both
// register an application reference beside the chat tag, which the image
// share's request names too (an offer naming none the line registers is
// refused).
constexpr const char* kImageShareTags =
    "YES;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.gsma-is\";";
constexpr const char* kChatTags =
    "YES;+g.oma.sip-im;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.im\";";

// Large enough to be many pieces and to outlast the test's reaction to its
// first progress event; sanitizers slow every byte, so there it is smaller.
constexpr size_t kLongFile = kAddressSanitized ? 24u << 20 : 96u << 20;
// The large one of the sizes every transfer must carry, shrunk likewise.
constexpr size_t kLargeFile = kAddressSanitized ? 16u << 20 : 100u << 20;

class TwoCoresFiles : public TwoCores {
 protected:
  void SetUp() override {
    ours_ = dir_.File("ours");
    bobs_ = dir_.File("bobs");
    bobsImages_ = dir_.File("bobs-images");
    for (const std::string& folder : {ours_, bobs_, bobsImages_}) mkdir(folder.c_str(), 0700);
    extra_ = Entry("FileTransferStorePath", ours_) + Entry("FileTransferEnabled", "YES;") +
             Entry("ImageShareEnabled", kImageShareTags);
    chatTags_ = kChatTags;
    bobSettings_ = {"FileTransferStorePath=" + bobs_, "FileTransferEnabled=YES;",
                    "ImageShareStorePath=" + bobsImages_,
                    std::string("ImageShareEnabled=") + kImageShareTags,
                    std::string("ChatEnabled=") + kChatTags, std::string("ImServiceEnabled=") + kChatTags};
    TwoCores::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    line_->onOffered = [this](T_Qor_ImSession hOffered) { rx_.Listen(hOffered); };
  }

  std::string Source(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Our file-transfer (or image-share) offer of `name` (`size` bytes) to bob, under way.
  void OfferToBob(const std::string& name, size_t size,
                  T_Qor_Int32 eKind = e_Qor_ImSessionKind_FileTransfer) {
    CoreText hName(name.c_str()), hType("application/octet-stream");
    const T_Qor_ImSessionDescriptor d = {eKind, e_Qor_ImSessionTransport_Tcp, nullptr, hName,
                                         hType, size, nullptr};
    ASSERT_EQ("", line_->Invite(&a_, bobContact_, &d));
    ASSERT_EQ(e_Qor_Status_Success, tx_.Listen(a_.h));
  }
  // Our offer accepted and connected, its send task run on this thread.
  T_Qor_Status SendToBob(const std::string& path) {
    if (!a_.Heard("state 1 13") || !a_.Heard("connection 10")) return e_Qor_Status_IllegalState;
    CoreText hPath(path.c_str());
    return Qor_FileTransferRunSendTask(a_.h, hPath);
  }
  // bob's offer of the file at `path` to us, accepted here: bob's id for it.
  std::string OfferFromBob(const std::string& path) {
    line_->answering = &b_;
    const size_t before = bob_->Count("chat ");
    if (bob_->Do("file start 1 " + std::string(kAlice) + " application/octet-stream " + path) != 10) return "";
    const std::vector<std::string> ids = bob_->Starting("chat ");
    if (ids.size() <= before || !b_.Heard("state 1 13")) return "";
    return ids[before].substr(5);
  }
  // bob's id of the offer it heard after `before` offers.
  std::string BobsOffer(size_t before) {
    if (!WaitUntil([&] { return bob_->Count("offered ") > before; })) return "";
    return control_line::Fields(bob_->Starting("offered ")[before], 2)[1];
  }
  std::vector<int> BobsProgress(const std::string& id) {
    std::vector<int> progress;
    for (const std::string& e : bob_->Starting("progress " + id + " "))
      progress.push_back(std::stoi(control_line::Fields(e, 2)[2]));
    return progress;
  }
  std::string ReceivedHere() {
    T_Qor_HString hPath = nullptr;
    Qor_ImSessionGetReceivedFilePath(b_.h, &hPath);
    const std::string path = chat_line::TextOf(hPath);
    Qor_StringDestroy(&hPath);
    return path;
  }

  TempDir dir_;
  std::string ours_, bobs_, bobsImages_;
  Heard tx_, rx_;
};

TEST_F(TwoCoresFiles, AFileGoesEachWayAndArrivesByteForByte) {
  const std::string there = Bytes(300000, 3);
  OfferToBob("to-bob.bin", there.size());
  if (HasFatalFailure()) return;
  ASSERT_EQ(e_Qor_Status_Success, SendToBob(Source("there", there))) << Joined(a_.Take());
  ASSERT_TRUE(bob_->Heard("complete 1 " + bobs_ + "/to-bob.bin", std::chrono::seconds(30)))
      << bob_->Joined();
  EXPECT_TRUE(ReadFile(bobs_ + "/to-bob.bin") == there) << "the bytes differ";
  EXPECT_TRUE(WaitUntil([&] { return tx_.Completions() == 1; })) << tx_.Text();
  EXPECT_EQ(std::vector<std::string>{"to-bob.bin"}, Listing(bobs_));
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(a_.h));
  // bob's offer back would join a session of ours it still holds (a request
  // to the same party re-uses its session), and our BYE would then end it.
  ASSERT_TRUE(WaitUntil([&] { return !bob_->Find("state 1 3 ").empty(); })) << bob_->Joined();

  const std::string back = Bytes(123457, 4);
  const std::string id = OfferFromBob(Source("to-alice.bin", back));
  ASSERT_FALSE(id.empty()) << bob_->Joined() << Joined(b_.Take());
  ASSERT_TRUE(bob_->Heard("connection " + id + " 10")) << bob_->Joined();
  bob_->Command("file send " + id + " " + dir_.File("to-alice.bin"));
  ASSERT_TRUE(WaitUntil([&] { return rx_.Completions() > 0 || rx_.Failed(); },
                        std::chrono::seconds(30)))
      << rx_.Text() << "\n" << bob_->Joined();
  EXPECT_TRUE(bob_->Heard("done file send 10")) << bob_->Joined();
  EXPECT_TRUE(bob_->Heard("complete " + id + " -")) << "the sender hears its completion";
  EXPECT_EQ(ours_ + "/to-alice.bin", ReceivedHere());
  EXPECT_TRUE(ReadFile(ours_ + "/to-alice.bin") == back) << "the bytes differ";
  EXPECT_EQ(1, rx_.Completions());
  EXPECT_EQ("", rx_.ProgressFault());
  EXPECT_EQ(std::vector<std::string>{"to-alice.bin"}, Listing(ours_));
}

// Every size around the piece lengths (10240 while more remain, then 2048,
// then the rest) and a large file: the digests agree, each side's
// percentages rise to 100 and each side completes once, also after our
// end of the session; no temporary file stays.
TEST_F(TwoCoresFiles, FilesOfEverySizeArriveWithEqualDigestsAndOneCompletionOnEachSide) {
  const std::vector<size_t> sizes = {0, 1, 2047, 2048, 10240, 25000, kLargeFile};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = "f" + std::to_string(size) + ".bin";
    const std::string source = Source(name, Bytes(size, static_cast<unsigned>(size)));
    const size_t before = bob_->Count("offered ");
    OfferToBob(name, size);
    if (HasFatalFailure()) return;
    const std::string id = BobsOffer(before);
    ASSERT_EQ(e_Qor_Status_Success, SendToBob(source)) << Joined(a_.Take());
    ASSERT_TRUE(WaitUntil([&] { return bob_->Count("complete " + id + " ") > 0; },
                          std::chrono::seconds(60)))
        << bob_->Joined();
    // An empty file's sender ends the session at once: bob may ask for the
    // path only once the session is gone.
    if (size != 0) {
      EXPECT_EQ("complete " + id + " " + bobs_ + "/" + name, bob_->Find("complete " + id + " "));
    }
    ASSERT_TRUE(WaitUntil([&] { return tx_.Completions() > 0; })) << tx_.Text();
    const std::string digest = Oracle_Sha256File(source);
    EXPECT_EQ(64u, digest.size());
    EXPECT_EQ(digest, Oracle_Sha256File(bobs_ + "/" + name));
    // With nothing to send the sender's session ends itself once complete.
    if (size != 0) {
      EXPECT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(a_.h));
    }
    EXPECT_TRUE(WaitUntil([&] { return a_.Count("state 3 13") > 0; })) << Joined(a_.Take());
    EXPECT_TRUE(bob_->Heard("state " + id + " 3 2")) << bob_->Joined();
    EXPECT_EQ(1, tx_.Completions());
    EXPECT_EQ(1u, bob_->Count("complete " + id + " "));
    EXPECT_EQ("", tx_.ProgressFault()) << tx_.Text();
    EXPECT_EQ("", ProgressFault(BobsProgress(id))) << bob_->Joined();
    EXPECT_EQ(0u, bob_->Count("transfer " + id + " 62")) << bob_->Joined();
    a_.Take();
    tx_.Clear();
  }
  EXPECT_EQ(sizes.size(), Listing(bobs_).size()) << "no temporary file stays";
}

// Between the two cores, as tshark reads it on the link: 25000 bytes go in
// 2048-byte chunks (the pieces 10240, 10240, 2048, 2048, 424 cut so), every
// byte once and in order, '+' on all but the last, '$' on the 424 bytes.
TEST_F(TwoCoresFiles, TheLinkCarriesTheFileInOrderedChunksEndingOnce) {
  LoopbackCapture capture(dir_.Path(), "tcp and host " + std::string(kSecondCoreAddress), "any");
  ASSERT_TRUE(capture.Capturing()) << capture.Log();
  const std::string source = Source("wire.bin", Bytes(25000, 9));
  const size_t before = bob_->Count("offered ");
  OfferToBob("wire.bin", 25000);
  if (HasFatalFailure()) return;
  const std::string id = BobsOffer(before);
  ASSERT_EQ(e_Qor_Status_Success, SendToBob(source)) << Joined(a_.Take());
  ASSERT_TRUE(WaitUntil([&] { return bob_->Count("complete " + id + " ") > 0; })) << bob_->Joined();
  EXPECT_EQ(Oracle_Sha256File(source), Oracle_Sha256File(bobs_ + "/wire.bin"));
  EXPECT_EQ("", WireFault(ReceivedStream(capture), 25000));
}

TEST_F(TwoCoresFiles, ARefusedOfferEndsOursWithoutAnyFile) {
  bob_->Command("offers refuse");
  OfferToBob("refused.bin", 5000);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitUntil([&] { return a_.Count("state 3 ") > 0; })) << Joined(a_.Take());
  EXPECT_EQ(0u, a_.Count("state 1 ")) << "a refused offer never connects";
  EXPECT_EQ(0, tx_.Completions());
  EXPECT_EQ("", bob_->Find("complete ")) << bob_->Joined();
  EXPECT_TRUE(Listing(bobs_).empty());
}

// We stop our transfer mid-file and end its session: bob's side hears the
// failure and the end, and keeps nothing of the file.
TEST_F(TwoCoresFiles, ACancelMidFileEndsBothSidesAndLeavesNoFile) {
  const std::string bytes = Bytes(kLongFile, 5);
  OfferToBob("cancelled.bin", bytes.size());
  if (HasFatalFailure()) return;
  const std::string source = Source("long", bytes);
  T_Qor_Status sent = e_Qor_Status_IllegalState;
  std::thread task([&] { sent = SendToBob(source); });
  const bool started = WaitUntil([&] { return bob_->Count("progress 1 ") > 0; }, std::chrono::seconds(30));
  EXPECT_EQ(e_Qor_Status_Success, Qor_FileTransferStop(a_.h));
  EXPECT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(a_.h));
  task.join();
  ASSERT_TRUE(started) << bob_->Joined();
  EXPECT_EQ(e_Qor_Status_Success, sent) << "a stopped task returns as asked";
  EXPECT_TRUE(bob_->Heard("transfer 1 62")) << bob_->Joined();
  EXPECT_TRUE(bob_->Heard("state 1 3 2")) << bob_->Joined();
  EXPECT_TRUE(a_.Heard("state 3 13")) << Joined(a_.Take());
  EXPECT_EQ("", bob_->Find("complete ")) << bob_->Joined();
  EXPECT_EQ(0, tx_.Completions());
  EXPECT_TRUE(Listing(bobs_).empty()) << "no partial or temporary file stays";
}

// bob dies mid-file, as a crash would end it: our side reports the failure
// and keeps nothing of the file.
TEST_F(TwoCoresFiles, ASenderKilledMidFileLeavesAFailureAndNoFile) {
  const std::string id = OfferFromBob(Source("dying.bin", Bytes(kLongFile, 6)));
  ASSERT_FALSE(id.empty()) << bob_->Joined() << Joined(b_.Take());
  ASSERT_TRUE(bob_->Heard("connection " + id + " 10")) << bob_->Joined();
  bob_->Command("file send " + id + " " + dir_.File("dying.bin"));
  ASSERT_TRUE(WaitUntil([&] { return bob_->Count("progress " + id + " ") > 0; },
                        std::chrono::seconds(30)))
      << bob_->Joined();
  bob_->Kill();
  ASSERT_TRUE(WaitUntil([&] { return rx_.Failed(); }, std::chrono::seconds(30))) << rx_.Text();
  EXPECT_EQ(0, rx_.Completions());
  EXPECT_TRUE(WaitUntil([&] { return Listing(ours_).empty(); })) << "no partial or temporary file stays";
  EXPECT_EQ("", ReceivedHere());
}

// An image share offers its file, named as given, as "render" and sends it
// so; it lands in bob's image store under a safe name, nothing in his file
// store. While it is live a second image share of ours is refused (11)
// before any INVITE: one at a time.
TEST_F(TwoCoresFiles, AnImageShareLandsInItsOwnDirectoryUnderASafeNameOneAtATime) {
  LoopbackCapture capture(dir_.Path(), "host " + std::string(kSecondCoreAddress), "any");
  ASSERT_TRUE(capture.Capturing()) << capture.Log();
  const std::string bytes = Bytes(5000, 7);
  const std::string source = Source("photo", bytes);
  const size_t before = bob_->Count("offered ");
  OfferToBob("../../photo.jpg", bytes.size(), e_Qor_ImSessionKind_ImageShare);
  if (HasFatalFailure()) return;
  const std::string id = BobsOffer(before);
  EXPECT_TRUE(bob_->Heard("offered " + id + " " + std::to_string(e_Qor_ImSessionKind_ImageShare) +
                          " " + kAlice))
      << bob_->Joined();
  CoreText hName("again.jpg"), hType("image/jpeg");
  const T_Qor_ImSessionDescriptor again = {e_Qor_ImSessionKind_ImageShare,
                                           e_Qor_ImSessionTransport_Tcp, nullptr, hName, hType,
                                           5, nullptr};
  T_Qor_ImSession hAgain = nullptr;
  EXPECT_EQ(e_Qor_Status_UnknownFailure,
            Qor_StatusCode(Qor_ImSessionCreateOutgoing(line_->manager, bobContact_, line_->alice,
                                                       &again, &hAgain)));
  EXPECT_EQ(nullptr, hAgain);
  ASSERT_EQ(e_Qor_Status_Success, SendToBob(source)) << Joined(a_.Take());
  ASSERT_TRUE(bob_->Heard("complete " + id + " " + bobsImages_ + "/photo.jpg")) << bob_->Joined();
  EXPECT_TRUE(ReadFile(bobsImages_ + "/photo.jpg") == bytes) << "the bytes differ";
  EXPECT_TRUE(Listing(bobs_).empty());
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(a_.h));
  ASSERT_TRUE(bob_->Heard("state " + id + " 3 2")) << bob_->Joined();
  std::vector<std::string> offers;
  for (const std::string& line : capture.Fields("sip.Method == \"INVITE\"", {"sdp.media_attr"}))
    if (std::find(offers.begin(), offers.end(), line) == offers.end()) offers.push_back(line);
  ASSERT_EQ(1u, offers.size()) << "one INVITE (retransmissions aside): the second share never went";
  EXPECT_NE(offers[0].find("file-disposition:render"), std::string::npos) << offers[0];
  EXPECT_NE(offers[0].find("file-selector:name:\"../../photo.jpg\""), std::string::npos) << offers[0];
  const std::string stream = ReceivedStream(capture);
  EXPECT_NE(stream.find("\r\nContent-Disposition: render; filename=\"../../photo.jpg\"\r\n"),
            std::string::npos)
      << stream.substr(0, 2000);
}

}  // namespace
