// Our sessions against the strict peer of the tests, written from RFC 4975
// alone, in either role: it must find nothing to refuse in what we write
// (identifiers, answers, REPORTs), must be able to send us a file in
// shuffled chunks far beyond what waits in memory, and the frames no
// endpoint can read that it sends on request must end our connection
// rather than swallow what follows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "msrp_strict_peer.h"
#include "msrp_test_util.h"
#include "qor_msrp_session.h"
#include "sipp_run.h"
#include "wait_until.h"

namespace {

// What our session handed its owner: every piece at its place.
struct Pieces {
  std::mutex lock;
  std::map<T_Qor_UInt64, std::string> at;  // offset -> bytes
  std::vector<std::string> whole;          // messages delivered whole
  std::vector<int> connection;
  bool last = false;
  int aborted = 0;

  T_Qor_MsrpSessionCallbacks Callbacks() {
    T_Qor_MsrpSessionCallbacks c = {};
    c.pUserData = this;
    c.m_fpContentReceived = [](T_Qor_MsrpContentInfo* p, void* u, T_Qor_UInt8*) {
      auto* self = static_cast<Pieces*>(u);
      std::lock_guard<std::mutex> guard(self->lock);
      const std::string bytes(reinterpret_cast<const char*>(p->pContent->pData), p->pContent->uiLength);
      if (p->bLastPiece != 0 && p->uiOffset == 0 && self->at.empty()) {
        self->whole.push_back(bytes);
      } else {
        if (!bytes.empty()) self->at[p->uiOffset] += bytes;
        self->last = self->last || p->bLastPiece != 0;
      }
      Qor_MsrpContentInfoDestroy(&p);
    };
    c.m_fpTransferAborted = [](T_Qor_HString, void*, T_Qor_Int32, T_Qor_MsrpContentInfo* p, void* u, T_Qor_UInt8*) {
      auto* self = static_cast<Pieces*>(u);
      std::lock_guard<std::mutex> guard(self->lock);
      self->aborted++;
      Qor_MsrpContentInfoDestroy(&p);
    };
    c.m_fpConnectionStatus = [](T_Qor_Int32 s, void* u) {
      auto* self = static_cast<Pieces*>(u);
      std::lock_guard<std::mutex> guard(self->lock);
      self->connection.push_back(s);
    };
    return c;
  }
  // The pieces laid side by side; empty when one overlaps or a gap is left.
  std::string Laid() {
    std::lock_guard<std::mutex> guard(lock);
    std::string body;
    for (const auto& [offset, bytes] : at) {
      if (offset != body.size()) return std::string();
      body += bytes;
    }
    return body;
  }
  bool Heard(int status) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> guard(lock);
      return std::find(connection.begin(), connection.end(), status) != connection.end();
    });
  }
  template <typename T>
  T Copy(const T& field) {
    std::lock_guard<std::mutex> guard(lock);
    return field;
  }
};

// Our session with the peer: `ours` connects to a listening peer, or the
// peer connects to our listening session.
class MsrpStrictPeerTest : public ::testing::TestWithParam<bool> {
 protected:
  bool WeConnect() const { return GetParam(); }
  void SetUp() override {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(Qor_SocketsCreate(&sockets_), e_Qor_Status_Success);
    NewPeer();
  }
  void TearDown() override {
    if (session_ != nullptr) Qor_MsrpSessionDestroy(&session_);
    Qor_SocketsDestroy(&sockets_);
    peer_.reset();
  }
  // A fresh peer at fresh ports, our session gone.
  void NewPeer() {
    if (session_ != nullptr) Qor_MsrpSessionDestroy(&session_);
    {
      std::lock_guard<std::mutex> guard(owner_.lock);
      owner_.connection.clear();
    }
    port_ = FreeLoopbackPorts(2);
    ours_ = Url(port_, "ours1");
    peer_ = std::make_unique<StrictMsrpPeer>("127.0.0.1", static_cast<uint16_t>(port_ + 1), WeConnect());
    ASSERT_TRUE(peer_->Started()) << peer_->Told();
  }
  // Started and bound both ways: each side knows the other's path.
  void Start(bool bPieces = false, T_Qor_Int32 iFrameLimitMs = 0) {
    T_Qor_MsrpSessionCallbacks c = owner_.Callbacks();
    ASSERT_EQ(Qor_MsrpSessionCreate(&session_, &c, nullptr), e_Qor_Status_Success);
    if (bPieces) Qor_MsrpSessionSetPieceDelivery(session_, 1);
    if (iFrameLimitMs > 0) Qor_MsrpSessionSetFrameLimit(session_, iFrameLimitMs);
    Description local(ours_), remote(peer_->Url());
    ASSERT_EQ(Qor_MsrpSessionStart(session_, sockets_, &remote.d, &local.d,
                                   WeConnect() ? e_Qor_MsrpSetup_Active : e_Qor_MsrpSetup_Passive),
              e_Qor_Status_Success);
    if (WeConnect()) {
      ASSERT_TRUE(peer_->WaitForEvents("BOUND ")) << peer_->Told();
    } else {
      ASSERT_TRUE(WaitUntilListening(port_, true));
      ASSERT_TRUE(peer_->Connect(ours_)) << peer_->Told();
    }
    ASSERT_TRUE(owner_.Heard(e_Qor_Status_Success));
  }
  void Send(const std::string& type, const std::string& bytes, bool bPiece = false, bool bLast = true,
            T_Qor_HString* phId = nullptr) {
    T_Qor_MsrpContentInfo* p = ContentOf(bytes, bPiece, bLast);
    Qor_StringDestroy(&p->pContent->hContentType);
    Qor_StringCreateFromAscii(type.c_str(), &p->pContent->hContentType);
    T_Qor_HString hId = phId != nullptr ? *phId : nullptr;
    EXPECT_EQ(Qor_MsrpSessionSendMessage(session_, p, &hId), e_Qor_Status_Success);
    Qor_MsrpContentInfoDestroy(&p);
    if (phId != nullptr) {
      *phId = hId;
    } else {
      Qor_StringDestroy(&hId);
    }
  }

  T_Qor_SocketComponent sockets_ = nullptr;
  uint16_t port_ = 0;
  std::string ours_;
  std::unique_ptr<StrictMsrpPeer> peer_;
  T_Qor_MsrpSession* session_ = nullptr;
  Pieces owner_;
};

INSTANTIATE_TEST_SUITE_P(Roles, MsrpStrictPeerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WeConnect" : "ThePeerConnects"; });

// Lines both ways, UTF-8 and 10 KB, a REPORT asked for by the peer, and a
// file in pieces: the peer reads all of it without a fault (before our
// transaction ids and Message-IDs were made idents of at most 32
// characters it closed the connection at our first SEND).
TEST_P(MsrpStrictPeerTest, MessagesAndFilesBothWaysWithoutAFault) {
  Start();
  if (HasFatalFailure()) return;
  const std::string utf8 = "gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x91\x8b \xe4\xbd\xa0\xe5\xa5\xbd";
  const std::string tenKb = Pattern(10240);
  Send("text/plain", utf8);
  Send("application/octet-stream", tenKb);
  const std::string file = Pattern(1 << 20);
  T_Qor_HString hFile = nullptr;
  for (size_t at = 0; at < file.size(); at += 10240) {
    const size_t n = std::min<size_t>(10240, file.size() - at);
    Send("application/octet-stream", file.substr(at, n), true, at + n == file.size(), &hFile);
  }
  Qor_StringDestroy(&hFile);
  ASSERT_TRUE(peer_->WaitForEvents("MESSAGE ", 3)) << peer_->Told();
  EXPECT_EQ(peer_->Body(1), utf8);
  EXPECT_TRUE(peer_->Body(2) == tenKb);
  EXPECT_TRUE(peer_->Body(3) == file);
  EXPECT_NE(peer_->Events("MESSAGE 3 ")[0].find(" 512 in-order "), std::string::npos) << peer_->Told();

  ASSERT_NE(peer_->Send("text/plain", utf8, "success=yes"), "");
  ASSERT_TRUE(peer_->WaitForEvents("REPORT ")) << peer_->Told();
  EXPECT_NE(peer_->Events("REPORT ")[0].find(" 1-" + std::to_string(utf8.size()) + "/" +
                                             std::to_string(utf8.size()) + " 000 200 OK"),
            std::string::npos)
      << peer_->Told();
  EXPECT_TRUE(WaitUntil([&] { return owner_.Copy(owner_.whole).size() == 1; }));
  EXPECT_EQ(owner_.Copy(owner_.whole), std::vector<std::string>{utf8});
  EXPECT_TRUE(peer_->Violations().empty()) << peer_->Told();
}

// A 10 MiB file in 2048-byte chunks in shuffled order, ten times what
// waits in memory behind a gap: the owner gets every byte once, most of
// them at their place, and the peer every 200 (before, the first chunk
// past the window ended the transfer with 413).
TEST_P(MsrpStrictPeerTest, AFileInShuffledChunksArrivesWholeAtItsPlaces) {
  Start(true);
  if (HasFatalFailure()) return;
  std::string file(10 << 20, '\0');
  std::mt19937 random(5);
  for (char& c : file) c = static_cast<char>(random());
  const std::string path = peer_->Dir() + "/file.bin";
  std::ofstream(path, std::ios::binary) << file;
  const std::string id = peer_->SendFile(path, "application/octet-stream", "chunk=2048 order=shuffled seed=3");
  ASSERT_EQ(id.rfind("error", 0), std::string::npos) << id;
  ASSERT_TRUE(peer_->WaitForEvents("ANSWERED " + id + " ", 1, std::chrono::seconds(60))) << peer_->Told();
  EXPECT_EQ(peer_->Events("ANSWERED " + id + " ")[0], "ANSWERED " + id + " 200");
  ASSERT_TRUE(WaitUntil([&] { return owner_.Copy(owner_.last); }));
  EXPECT_TRUE(owner_.Laid() == file) << "every byte once, where it belongs";
  EXPECT_EQ(owner_.Copy(owner_.aborted), 0);
  EXPECT_TRUE(peer_->Violations().empty()) << peer_->Told();
}

// An interrupted incoming message that asked for a REPORT gets one ending
// with '$', whose Status carries the reason, as RFC 4975 §7.1.2 writes it.
TEST_P(MsrpStrictPeerTest, AnInterruptedMessageEarnsAReportAsTheRfcWritesIt) {
  Start();
  if (HasFatalFailure()) return;
  const std::string head = "To-Path: " + ours_ + "\r\nFrom-Path: " + peer_->Url() +
                           "\r\nMessage-ID: cut1\r\nSuccess-Report: yes\r\n";
  ASSERT_TRUE(peer_->Raw("MSRP c1aa SEND\r\n" + head + "Byte-Range: 1-5/10\r\nContent-Type: text/plain\r\n\r\n"
                         "hello\r\n-------c1aa+\r\nMSRP c2aa SEND\r\n" + head + "Byte-Range: 6-6/10\r\n"
                         "Content-Type: text/plain\r\n\r\n!\r\n-------c2aa#\r\n"));
  ASSERT_TRUE(peer_->WaitForEvents("REPORT ")) << peer_->Told();
  EXPECT_EQ(peer_->Events("REPORT ")[0], "REPORT cut1 1-6/* 000 200 OK");
  EXPECT_TRUE(peer_->WaitForEvents("ANSWERED cut1 200")) << peer_->Told();
  EXPECT_TRUE(peer_->Violations().empty()) << peer_->Told();
}

// Frames no endpoint can read end our connection, and the SEND the peer
// writes after each never reaches the owner: a first line or header block
// past its bound and a body past its Byte-Range at once (well within the
// frame limit), a frame that never ends once the frame limit has passed.
TEST_P(MsrpStrictPeerTest, FramesThatCannotBeReadEndTheConnection) {
  for (const std::string kind : {"long-first-line", "long-headers", "overrun", "no-end-line"}) {
    SCOPED_TRACE(kind);
    NewPeer();
    Start(false, kind == "no-end-line" ? 300 : kQorMsrpFrameLimitMs);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(peer_->Hostile(kind, "pause=1500")) << peer_->Told();
    EXPECT_TRUE(owner_.Heard(e_Qor_Status_TcpConnectionClosed));
    EXPECT_TRUE(peer_->WaitForEvents("CLOSED ")) << peer_->Told();
    EXPECT_TRUE(owner_.Copy(owner_.whole).empty()) << "after " << kind << " arrived";
  }
}

}  // namespace
