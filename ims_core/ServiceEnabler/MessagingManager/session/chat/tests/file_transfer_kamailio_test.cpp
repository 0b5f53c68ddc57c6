// Files between two sessions of the assembled core through kamailio: alice
// offers a file to herself, the owner accepts the offered transfer, and the
// pieces travel over a real MSRP connection into the store directory of
// the receiving kind. (An image share goes between two cores: one core
// holds one image share at a time, so it cannot share with itself.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chat_fixture.h"
#include "peer_process.h"
#include "qor_im_file_transfer.h"
#include "qor_status.h"
#include "temp_dir.h"
#include "transfer_heard.h"
#include "transfer_wire.h"

using namespace kamailio_line;
using namespace chat_line;

namespace {

class FileTransfers : public ChatFixture {
 protected:
  void SetUp() override {
    files_ = dir_.File("files");
    mkdir(files_.c_str(), 0700);
    extra_ = Entry("FileTransferStorePath", files_) + Entry("FileTransferEnabled", "YES;");
    ChatFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    line_->onOffered = [this](T_Qor_ImSession hOffered) { rx_.Listen(hOffered); };
  }

  // Alice's transfer of `bytes` to herself as the kind's offer of `name`;
  // fails the test unless both sessions connect.
  void Connect(T_Qor_Int32 eKind, const std::string& name, const std::string& bytes,
               T_Qor_UInt64 announced) {
    source_ = dir_.File("source-" + std::to_string(++count_));
    std::ofstream(source_, std::ios::binary) << bytes;
    T_Qor_HString hName = nullptr, hType = nullptr;
    Qor_StringCreateFromUtf8(name.c_str(), &hName);
    Qor_StringCreateFromAscii("application/octet-stream", &hType);
    const T_Qor_ImSessionDescriptor d = {
        eKind, e_Qor_ImSessionTransport_Tcp, nullptr, hName, hType, announced, nullptr};
    const std::string failure = line_->Connect(&a_, &b_, &d);
    Qor_StringDestroy(&hName);
    Qor_StringDestroy(&hType);
    ASSERT_EQ("", failure) << registrar_->Log();
    ASSERT_EQ(e_Qor_Status_Success, tx_.Listen(a_.h));
  }

  // Makes the task's file a pipe that holds `first` so far and answers its
  // writing end, held open here so that the task's open does not wait for
  // a writer; -1 when it cannot.
  int PipeSource(const std::string& prefix, const std::string& first) {
    source_ = dir_.File(prefix + std::to_string(count_));
    if (mkfifo(source_.c_str(), 0600) != 0) return -1;
    const int writer = open(source_.c_str(), O_RDWR | O_CLOEXEC);
    if (writer >= 0 &&
        write(writer, first.data(), first.size()) != static_cast<ssize_t>(first.size())) {
      close(writer);
      return -1;
    }
    return writer;
  }

  T_Qor_Status Send() {
    T_Qor_HString hPath = nullptr;
    Qor_StringCreateFromUtf8(source_.c_str(), &hPath);
    const T_Qor_Status status = Qor_FileTransferRunSendTask(a_.h, hPath);
    Qor_StringDestroy(&hPath);
    return status;
  }
  std::string ReceivedPath() {
    T_Qor_HString hPath = nullptr;
    Qor_ImSessionGetReceivedFilePath(b_.h, &hPath);
    const std::string path = chat_line::TextOf(hPath);
    Qor_StringDestroy(&hPath);
    return path;
  }
  // Bob's side ends on our BYE (2), or on its own (13) when the close of
  // our MSRP connection, which goes direct, comes before the BYE through
  // kamailio: a file session whose connection is lost ends itself.
  void End() {
    Qor_ImSessionEnd(a_.h);
    EXPECT_TRUE(a_.Heard("state 3 13")) << Joined(a_.Take());
    EXPECT_TRUE(WaitUntil([&] { return b_.Count("state 3 ") > 0; })) << Joined(b_.Take());
    EXPECT_EQ(1u, b_.Count("state 3 2") + b_.Count("state 3 13")) << Joined(b_.Take());
  }

  TempDir dir_;
  std::string files_, source_;
  int count_ = 0;
  Side a_, b_;
  Heard tx_, rx_;
};

// Every size around the piece lengths arrives byte for byte; both sides
// see their percentage rise to 100 and one completion.
TEST_F(FileTransfers, FilesOfEverySizeArriveWholeWithProgressAndOneCompletion) {
  for (size_t size : {0u, 1u, 2047u, 2048u, 10240u, 25000u}) {
    const std::string bytes = Bytes(size, static_cast<unsigned>(size));
    const std::string name = "f" + std::to_string(size) + ".bin";
    Connect(e_Qor_ImSessionKind_FileTransfer, name, bytes, size);
    if (HasFatalFailure()) return;
    ASSERT_EQ(e_Qor_Status_Success, Send()) << size;
    ASSERT_TRUE(WaitUntil([&] { return tx_.Completions() > 0 && rx_.Completions() > 0; }))
        << size << " bytes: " << tx_.Text() << " | " << rx_.Text();
    // An empty file's sender ends the session at once, and an ended
    // session has no path to tell: the file itself shows where it went.
    if (size != 0) {
      EXPECT_EQ(ReceivedPath(), files_ + "/" + name);
    }
    EXPECT_TRUE(std::filesystem::exists(files_ + "/" + name)) << size;
    EXPECT_TRUE(ReadFile(files_ + "/" + name) == bytes) << size << " bytes differ";
    End();
    EXPECT_EQ(1, tx_.Completions()) << size;
    EXPECT_EQ(1, rx_.Completions()) << size;
    EXPECT_EQ("", tx_.ProgressFault()) << size;
    EXPECT_EQ("", rx_.ProgressFault()) << size;
    EXPECT_FALSE(tx_.Failed() || rx_.Failed()) << size;
    a_.Take();
    b_.Take();
    tx_.Clear();
    rx_.Clear();
  }
  EXPECT_EQ(Listing(files_).size(), 6u) << "no temporary file stays";
}

// On the wire: the file's SENDs follow each other without gap or overlap,
// each '+' but the last '$', the last one carrying the 424 bytes that end
// the last piece (pieces 10240, 10240, 2048, 2048, 424 go out in 2048-byte
// chunks).
TEST_F(FileTransfers, TheWireCarriesTheFileInOrderedChunksEndingOnce) {
  LoopbackCapture capture(dir_.Path(), "tcp");
  ASSERT_TRUE(capture.Capturing()) << capture.Log();
  const std::string bytes = Bytes(25000, 11);
  Connect(e_Qor_ImSessionKind_FileTransfer, "wire.bin", bytes, bytes.size());
  if (HasFatalFailure()) return;
  ASSERT_EQ(e_Qor_Status_Success, Send());
  ASSERT_TRUE(WaitUntil([&] { return tx_.Completions() > 0 && rx_.Completions() > 0; }));
  End();
  EXPECT_EQ("", WireFault(ReceivedStream(capture), 25000));
}

// Sanitizers slow every byte: there the large file shrinks to stay within
// ctest's limit.
constexpr size_t kLargeFile = kAddressSanitized ? 16u << 20 : 100u << 20;

TEST_F(FileTransfers, ALargeFileArrivesWhole) {
  const std::string bytes = Bytes(kLargeFile, 13);
  Connect(e_Qor_ImSessionKind_FileTransfer, "large.bin", bytes, bytes.size());
  if (HasFatalFailure()) return;
  ASSERT_EQ(e_Qor_Status_Success, Send());
  ASSERT_TRUE(WaitUntil([&] { return tx_.Completions() > 0 && rx_.Completions() > 0; }))
      << tx_.Text() << " | " << rx_.Text();
  EXPECT_TRUE(ReadFile(files_ + "/large.bin") == bytes);
  EXPECT_EQ("", tx_.ProgressFault());
  EXPECT_EQ("", rx_.ProgressFault());
  End();
}

// A session's number names its transfer for a task started outside the
// lock: ours sends the file whole, the receiver's has none to send, and
// once the session ended the number names nothing, as its handle does.
TEST_F(FileTransfers, ASessionsNumberNamesItsTransferUntilItEnds) {
  const std::string bytes = Bytes(25000, 13);
  Connect(e_Qor_ImSessionKind_FileTransfer, "numbered.bin", bytes, bytes.size());
  if (HasFatalFailure()) return;
  T_Qor_UInt32 uiOurs = 0, uiTheirs = 0;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionGetNumber(a_.h, &uiOurs));
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionGetNumber(b_.h, &uiTheirs));
  EXPECT_NE(uiOurs, uiTheirs);
  T_Qor_HString hPath = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_StringCreateFromUtf8(source_.c_str(), &hPath));
  EXPECT_EQ(e_Qor_Status_InvalidHandle,
            Qor_StatusCode(Qor_FileTransferRunSendTaskOf(uiTheirs, hPath)));
  EXPECT_EQ(e_Qor_Status_Success, Qor_FileTransferRunSendTaskOf(uiOurs, hPath));
  EXPECT_TRUE(WaitUntil([&] { return tx_.Completions() > 0 && rx_.Completions() > 0; }))
      << tx_.Text() << " | " << rx_.Text();
  EXPECT_TRUE(ReadFile(files_ + "/numbered.bin") == bytes);
  End();
  T_Qor_UInt32 uiEnded = 0;
  EXPECT_EQ(e_Qor_Status_InvalidHandle, Qor_StatusCode(Qor_ImSessionGetNumber(a_.h, &uiEnded)));
  EXPECT_EQ(e_Qor_Status_InvalidHandle,
            Qor_StatusCode(Qor_FileTransferRunSendTaskOf(uiOurs, hPath)));
  Qor_StringDestroy(&hPath);
}

// A file shorter on disk than announced: the sender interrupts the message
// ('#') and fails instead of waiting; the receiver fails and keeps nothing.
TEST_F(FileTransfers, AShortFileFailsBothSidesAndLeavesNoFile) {
  const std::string bytes = Bytes(30000, 3);
  Connect(e_Qor_ImSessionKind_FileTransfer, "short.bin", bytes, 40000);
  if (HasFatalFailure()) return;
  EXPECT_EQ(e_Qor_Status_FileTransferFailed, Qor_StatusCode(Send()));
  ASSERT_TRUE(WaitUntil([&] { return tx_.Failed() && rx_.Failed(); }))
      << Joined(a_.Take()) << " | " << Joined(b_.Take());
  EXPECT_EQ(0, tx_.Completions());
  EXPECT_EQ(0, rx_.Completions());
  EXPECT_TRUE(Listing(files_).empty());
  End();
}

// The owner stops the transfer midway; the receiver's end of the session
// removes what it had. The file is a pipe that gives its first pieces
// (2 %, so progress is told) and more only after the stop, so the stop
// comes midway however fast the pieces go (an 8 MiB file had gone out
// whole before it now and then).
TEST_F(FileTransfers, AStoppedTransferEndsWithoutFileOrCompletion) {
  Connect(e_Qor_ImSessionKind_FileTransfer, "big.bin", "", 1 << 20);
  if (HasFatalFailure()) return;
  const int writer = PipeSource("stopped-", Bytes(20480, 5));
  ASSERT_GE(writer, 0);
  std::thread task([&] { Send(); });
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(rx_.lock);
    return !rx_.progress.empty();
  })) << Joined(b_.Take());
  Qor_FileTransferStop(a_.h);
  const std::string rest = Bytes(20480, 6);
  EXPECT_EQ(static_cast<ssize_t>(rest.size()), write(writer, rest.data(), rest.size()));
  close(writer);
  task.join();
  ASSERT_TRUE(WaitUntil([&] { return rx_.Failed(); })) << Joined(b_.Take());
  EXPECT_EQ(0, rx_.Completions());
  // Both sides' results travel to the timer worker on their own: the
  // receiver's failure may be told before our 63.
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(tx_.lock);
    return std::find(tx_.results.begin(), tx_.results.end(), 63) != tx_.results.end();
  }));
  End();
  EXPECT_TRUE(Listing(files_).empty());
}

// A send task stuck in its file (a pipe that gives one piece, then nothing)
// does not hold the session's end: the end waits its bound of a few
// seconds for the task and goes on. The task comes back at the file's end
// while the end still waits for it, or after the end went on; either way
// it fails without touching an MSRP session that is gone (ASan would see it).
TEST_F(FileTransfers, ASendTaskStuckInItsFileHoldsTheEndOnlyForItsBound) {
  for (const bool bBackWhileWaited : {false, true}) {
    SCOPED_TRACE(bBackWhileWaited ? "back while the end waits" : "back after the end");
    a_.Take(), b_.Take(), tx_.Clear(), rx_.Clear();
    Connect(e_Qor_ImSessionKind_FileTransfer, "pipe.bin", "", 100000);
    if (HasFatalFailure()) return;
    const int writer = PipeSource("pipe-", Bytes(10240, 7));
    ASSERT_GE(writer, 0);
    T_Qor_Status sent = e_Qor_Status_Success;
    std::thread task([&] { sent = Send(); });
    // The first piece arrived: the task now waits in its read of the second.
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> guard(rx_.lock);
      return !rx_.progress.empty();
    })) << Joined(b_.Take());
    // The end runs on this thread and waits there: the file's end comes from
    // another, half a second in, or once the end returned (at the latest
    // after 30 s, so an end that waits without bound fails the case).
    std::promise<void> returned;
    std::thread closer([writer, bBackWhileWaited, back = returned.get_future()] {
      back.wait_for(bBackWhileWaited ? std::chrono::milliseconds(500) : std::chrono::seconds(30));
      close(writer);
    });
    const auto start = std::chrono::steady_clock::now();
    Qor_ImSessionEnd(a_.h);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    returned.set_value();
    closer.join();
    task.join();
    EXPECT_TRUE(a_.Heard("state 3 13")) << Joined(a_.Take());
    // The bound is 5 s; the margin is for a loaded machine under ASan.
    EXPECT_LT(took.count(), 25000) << "ms: the end waited for the task";
    std::printf("the end took %lld ms beside a stuck send task\n",
                static_cast<long long>(took.count()));
    EXPECT_EQ(e_Qor_Status_FileTransferFailed, sent);
    EXPECT_TRUE(b_.Heard("state 3 2")) << Joined(b_.Take());
    ASSERT_TRUE(WaitUntil([&] { return rx_.Failed(); })) << Joined(b_.Take());
    EXPECT_EQ(0, rx_.Completions());
    EXPECT_TRUE(Listing(files_).empty());
  }
}

TEST_F(FileTransfers, OffersBeyondThirtyTwoBitsAreRefused) {
  const T_Qor_ImSessionDescriptor d = {e_Qor_ImSessionKind_FileTransfer,
                                       e_Qor_ImSessionTransport_Tcp,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       4294967296ull,
                                       nullptr};
  T_Qor_ImSession hSession = nullptr;
  EXPECT_EQ(e_Qor_Status_InvalidParameter,
            Qor_StatusCode(Qor_ImSessionCreateOutgoing(line_->manager, line_->alice, line_->alice,
                                                       &d, &hSession)));
  EXPECT_EQ(nullptr, hSession);
}

}  // namespace
