// Two of our own sessions on loopback, one connecting and one listening,
// and a scripted writer in python3 feeding a listening session split,
// packed and hostile frames. Every message must arrive byte-identical and
// once; a stop must end both threads whatever they are waiting for.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "msrp_test_util.h"
#include "peer_process.h"
#include "qor_msrp_session.h"
#include "sipp_run.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

class MsrpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Qor_SocketsCreate(&sockets_), e_Qor_Status_Success);
    const uint16_t ports = FreeLoopbackPorts(2);
    ASSERT_NE(ports, 0);
    passivePort_ = ports;
    activePort_ = static_cast<uint16_t>(ports + 1);
  }
  void TearDown() override {
    if (active_ != nullptr) Qor_MsrpSessionDestroy(&active_);
    if (passive_ != nullptr) Qor_MsrpSessionDestroy(&passive_);
    Qor_SocketsDestroy(&sockets_);
  }

  T_Qor_Status StartPassive(const std::string& remoteUrl) {
    Qor_MsrpSessionCreate(&passive_, nullptr, nullptr);
    T_Qor_MsrpSessionCallbacks c = receiver_.Callbacks();
    Qor_MsrpSessionSetCallbacks(passive_, &c);
    Description local(Url(passivePort_, "passive1")), remote(remoteUrl);
    const T_Qor_Status status = Qor_MsrpSessionStart(passive_, sockets_, &remote.d, &local.d, e_Qor_MsrpSetup_Passive);
    if (status == e_Qor_Status_Success && !WaitUntilListening(passivePort_, true)) return e_Qor_Status_Timeout;
    return status;
  }
  void ConnectPair() {
    ASSERT_EQ(StartPassive(Url(activePort_, "active1")), e_Qor_Status_Success);
    T_Qor_MsrpSessionCallbacks c = sender_.Callbacks();
    ASSERT_EQ(Qor_MsrpSessionCreate(&active_, &c, nullptr), e_Qor_Status_Success);
    Description local(Url(activePort_, "active1")), remote(Url(passivePort_, "passive1"));
    ASSERT_EQ(Qor_MsrpSessionStart(active_, sockets_, &remote.d, &local.d, e_Qor_MsrpSetup_Active), e_Qor_Status_Success);
    ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.connection) == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return receiver_.Count(receiver_.connection) == 1; }));  // the binding SEND arrived
    EXPECT_EQ(sender_.Copy(sender_.connection)[0], e_Qor_Status_Success);
    EXPECT_EQ(receiver_.Copy(receiver_.connection)[0], e_Qor_Status_Success);
  }
  // Our active session connected to a scripted peer already listening;
  // a template, as the peer's class comes later in the file.
  template <class Peer>
  void ConnectTo(Peer* peer, const std::string& ours, const std::string& theirs) {
    ASSERT_TRUE(peer->Listening());
    T_Qor_MsrpSessionCallbacks c = sender_.Callbacks();
    ASSERT_EQ(Qor_MsrpSessionCreate(&active_, &c, nullptr), e_Qor_Status_Success);
    Description local(ours), remote(theirs);
    ASSERT_EQ(Qor_MsrpSessionStart(active_, sockets_, &remote.d, &local.d, e_Qor_MsrpSetup_Active), e_Qor_Status_Success);
    ASSERT_TRUE(peer->Accept());
    ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.connection) == 1; }));
  }
  T_Qor_HString Send(const std::string& bytes, T_Qor_HString hId = nullptr, bool bPiece = false, bool bLast = true) {
    T_Qor_MsrpContentInfo* p = ContentOf(bytes, bPiece, bLast);
    EXPECT_EQ(Qor_MsrpSessionSendMessage(active_, p, &hId), e_Qor_Status_Success);
    Qor_MsrpContentInfoDestroy(&p);
    return hId;
  }

  T_Qor_SocketComponent sockets_ = nullptr;
  uint16_t passivePort_ = 0, activePort_ = 0;
  T_Qor_MsrpSession* passive_ = nullptr;
  T_Qor_MsrpSession* active_ = nullptr;
  Owner receiver_, sender_;
};

TEST_F(MsrpSessionTest, MessagesOfEverySizeArriveIdenticalAndOnce) {
  ConnectPair();
  const std::vector<size_t> sizes = {0, 1, 2047, 2048, 2049, 30000, 1u << 20};
  for (size_t size : sizes) {
    T_Qor_HString hId = Send(Pattern(size));
    Qor_StringDestroy(&hId);
  }
  const bool all = WaitUntil([&] { return receiver_.Count(receiver_.bodies) == sizes.size(); });
  std::string got;
  for (size_t i = 0; i < receiver_.Count(receiver_.bodies); i++) got += std::to_string(receiver_.bodies[i].size()) + " ";
  ASSERT_TRUE(all) << got;
  for (size_t i = 0; i < sizes.size(); i++) {
    EXPECT_TRUE(receiver_.bodies[i] == Pattern(sizes[i])) << "size " << sizes[i];
    EXPECT_EQ(receiver_.types[i], sizes[i] == 0 ? "" : "application/octet-stream");  // no body, no type
  }
  // Each chunk's answer comes back; the binding SEND asked for none.
  ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.results) == sizes.size(); }));
  for (int code : sender_.results) EXPECT_EQ(code, 200);
  // The sent event follows the write and may come after the answer.
  EXPECT_TRUE(WaitUntil([&] { return sender_.Count(sender_.sent) == sizes.size(); }));
  EXPECT_EQ(receiver_.Aborted(), 0);
  EXPECT_EQ(Qor_MsrpSessionStop(active_), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MsrpSessionStop(passive_), e_Qor_Status_Success);
  EXPECT_EQ(receiver_.Count(receiver_.bodies), sizes.size());  // nothing twice
}

// Both sessions send at once, so that each stream carries one side's
// chunks and its answers to the other's, written by two threads: every
// message arrives whole and once, every chunk is answered 200.
TEST_F(MsrpSessionTest, MessagesBothWaysAtOnceArriveWholeBesideTheirAnswers) {
  ASSERT_NO_FATAL_FAILURE(ConnectPair());
  const size_t count = 6;
  std::vector<std::string> bodies;
  for (size_t i = 0; i < count; i++) bodies.push_back(Pattern((1u << 20) + 1000 * i));
  const auto sendAll = [&bodies](T_Qor_MsrpSession* pFrom) {
    for (const std::string& body : bodies) {
      T_Qor_MsrpContentInfo* p = ContentOf(body, true, true);  // cut into chunks of 2048
      T_Qor_HString hId = nullptr;
      EXPECT_EQ(Qor_MsrpSessionSendMessage(pFrom, p, &hId), e_Qor_Status_Success);
      Qor_MsrpContentInfoDestroy(&p);
      Qor_StringDestroy(&hId);
    }
  };
  std::thread fromPassive(sendAll, passive_);
  sendAll(active_);
  fromPassive.join();
  for (Owner* owner : {&receiver_, &sender_}) {
    ASSERT_TRUE(WaitUntil([&] { return owner->Count(owner->bodies) == count; }, std::chrono::seconds(60)))
        << owner->Count(owner->bodies) << " aborted " << owner->Aborted();
    EXPECT_TRUE(owner->Copy(owner->bodies) == bodies) << "each message whole, once, in order";
    size_t chunks = 0;
    for (const std::string& body : bodies) chunks += (body.size() + 2047) / 2048;
    ASSERT_TRUE(WaitUntil([&] { return owner->Count(owner->results) == chunks; }));
    for (int code : owner->Copy(owner->results)) EXPECT_EQ(code, 200);
    EXPECT_EQ(owner->LastConnection(), e_Qor_Status_Success);
  }
}

// A message in pieces is cut into chunks of the session's size, each
// answered; chunks longer than the receiver's parts come in parts.
TEST_F(MsrpSessionTest, AMessageInPiecesArrivesWholeInChunksOfTheSessionsSize) {
  ConnectPair();
  EXPECT_EQ(Qor_MsrpSessionSetChunkSize(active_, 0), e_Qor_Status_IllegalArgument);
  const std::string bytes = Pattern(30000);
  size_t answered = 0, received = 0;
  for (const auto& [size, chunks] : {std::pair<T_Qor_UInt32, size_t>{kQorMsrpChunkSize, 15}, {10240, 3}, {20480, 2}}) {
    ASSERT_EQ(Qor_MsrpSessionSetChunkSize(active_, size), e_Qor_Status_Success);
    T_Qor_HString hId = Send(bytes.substr(0, 20480), nullptr, true, false);
    ASSERT_NE(hId, nullptr);
    // A piece that is not the last must fill whole chunks of 2048. Tried
    // while the message still waits for its last piece: once that is sent
    // and every chunk answered, the message is gone and its id names nothing (12).
    T_Qor_MsrpContentInfo* p = ContentOf(std::string(100, 'x'), true, false);
    EXPECT_EQ(Qor_MsrpSessionSendMessage(active_, p, &hId), e_Qor_Status_IllegalArgument);
    Qor_MsrpContentInfoDestroy(&p);
    EXPECT_EQ(Send(bytes.substr(20480), hId, true, true), hId);
    Qor_StringDestroy(&hId);
    ASSERT_TRUE(WaitUntil([&] { return receiver_.Count(receiver_.bodies) == received + 1; })) << size;
    EXPECT_TRUE(receiver_.bodies[received++] == bytes) << size;
    answered += chunks;
    ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.results) == answered; })) << size;
  }
}

// The owner judges each new message by its type and first bytes, also
// among messages of one shape that the receiver reads from their bytes
// alone after the first: one it refuses is answered 415 and reaches nobody.
TEST_F(MsrpSessionTest, AMessageTheOwnerRefusesIsAnswered415AmongMessagesOfOneShape) {
  ConnectPair();
  T_Qor_MsrpSessionCallbacks c = receiver_.Callbacks();
  c.m_fpContentTaken = [](T_Qor_HString, const T_Qor_UInt8* pBytes, T_Qor_UInt32 uiLength, void*) -> T_Qor_Bool {
    return uiLength == 0 || pBytes[0] != 'x' ? 1 : 0;
  };
  ASSERT_EQ(Qor_MsrpSessionSetCallbacks(passive_, &c), e_Qor_Status_Success);
  const std::vector<std::string> bodies = {std::string(4096, 'a'), std::string(4096, 'b'), std::string(4096, 'x'),
                                           std::string(4096, 'c')};
  for (size_t i = 0; i < bodies.size(); i++) {
    T_Qor_HString hId = Send(bodies[i]);
    Qor_StringDestroy(&hId);
    // Each answered before the next goes, so the results come in order.
    ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.results) == i + 1; }));
  }
  EXPECT_EQ(sender_.Copy(sender_.results), (std::vector<int>{200, 200, 415, 200}));
  ASSERT_TRUE(WaitUntil([&] { return receiver_.Count(receiver_.bodies) == 3; }));
  EXPECT_TRUE(receiver_.Copy(receiver_.bodies) == (std::vector<std::string>{bodies[0], bodies[1], bodies[3]}));
}

TEST_F(MsrpSessionTest, AnInterruptedMessageEndsWithTheFlagOnBothSides) {
  struct Case {
    const char* name;
    size_t piece;           // the first piece, not the last
    bool waitForAnswers;    // abort between pieces rather than while chunks wait
  };
  const Case cases[] = {{"between pieces", 4096, true}, {"while chunks wait", 1u << 20, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ConnectPair();
    const std::string bytes = Pattern(k.piece);
    T_Qor_HString hId = Send(bytes, nullptr, true, false);
    if (k.waitForAnswers) {
      ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.results) == k.piece / 2048; }));
    }
    EXPECT_EQ(Qor_MsrpSessionAbortTransfer(active_, hId), e_Qor_Status_Success);
    ASSERT_TRUE(WaitUntil([&] { return receiver_.Count(receiver_.abortedBodies) == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.sent) == 0 && sender_.Aborted() == 1; }));
    // Only what came without a gap, and never as a whole message.
    const std::string got = receiver_.Copy(receiver_.abortedBodies)[0];
    EXPECT_TRUE(got == bytes.substr(0, got.size()));
    if (k.waitForAnswers) {
      EXPECT_EQ(got.size(), k.piece);
    }
    EXPECT_EQ(receiver_.Count(receiver_.bodies), 0u);
    T_Qor_MsrpContentInfo* p = ContentOf(std::string(100, 'x'), true, true);
    // Refused: 14 while the interruption waits for its answer, 12 once the message is gone.
    const T_Qor_Status further = Qor_MsrpSessionSendMessage(active_, p, &hId);
    EXPECT_TRUE(further == e_Qor_Status_IllegalState || further == e_Qor_Status_InvalidHandle) << further;
    Qor_MsrpContentInfoDestroy(&p);
    Qor_StringDestroy(&hId);
    Qor_MsrpSessionDestroy(&active_);
    Qor_MsrpSessionDestroy(&passive_);
    receiver_.Clear();
    sender_.Clear();
  }
}

TEST_F(MsrpSessionTest, ASuccessReportComesBackOnlyWhenAskedFor) {
  ConnectPair();
  T_Qor_HString hId = Send("without");
  Qor_StringDestroy(&hId);
  ASSERT_EQ(Qor_MsrpSessionSetSuccessReport(active_, e_Qor_MsrpReport_Yes), e_Qor_Status_Success);
  hId = Send(Pattern(5000));
  Qor_StringDestroy(&hId);
  ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.reports) == 1; }));
  EXPECT_EQ(sender_.Copy(sender_.reports)[0], 200);
  ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.results) == 2; }));
  EXPECT_EQ(sender_.Copy(sender_.results), (std::vector<int>{200, 200}));
  // The answers go out before the receiver's owner hears of the body, so they may come first.
  EXPECT_TRUE(WaitUntil([&] { return receiver_.Count(receiver_.bodies) == 2; }));
}

// The modes the owner set before the start hold for its messages: the
// binding SEND's own "no answer, no report" never leaks into them.
TEST_F(MsrpSessionTest, ReportModesSetBeforeTheStartOutliveTheBindingSend) {
  ASSERT_EQ(StartPassive(Url(activePort_, "active1")), e_Qor_Status_Success);
  T_Qor_MsrpSessionCallbacks c = sender_.Callbacks();
  ASSERT_EQ(Qor_MsrpSessionCreate(&active_, &c, nullptr), e_Qor_Status_Success);
  ASSERT_EQ(Qor_MsrpSessionSetSuccessReport(active_, e_Qor_MsrpReport_Yes), e_Qor_Status_Success);
  Description local(Url(activePort_, "active1")), remote(Url(passivePort_, "passive1"));
  ASSERT_EQ(Qor_MsrpSessionStart(active_, sockets_, &remote.d, &local.d, e_Qor_MsrpSetup_Active), e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.connection) == 1; }));
  for (int i = 0; i < 3; i++) {
    T_Qor_HString hId = Send("asked " + std::to_string(i));
    Qor_StringDestroy(&hId);
  }
  ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.reports) == 3; })) << "a success report each";
  EXPECT_TRUE(WaitUntil([&] { return sender_.Count(sender_.results) == 3; })) << "a 200 each";
}

TEST_F(MsrpSessionTest, StartingARunningSessionOrASecureOneIsRefused) {
  ASSERT_EQ(StartPassive(Url(activePort_, "active1")), e_Qor_Status_Success);
  Description local(Url(passivePort_, "passive1")), remote(Url(activePort_, "active1"));
  EXPECT_EQ(Qor_MsrpSessionStart(passive_, sockets_, &remote.d, &local.d, e_Qor_MsrpSetup_Passive),
            e_Qor_Status_IllegalState);
  T_Qor_MsrpSession* pSecure = nullptr;
  Qor_MsrpSessionCreate(&pSecure, nullptr, nullptr);
  Description tls("msrps://127.0.0.1:" + std::to_string(activePort_) + "/s1;tcp");
  EXPECT_EQ(Qor_MsrpSessionStart(pSecure, sockets_, &tls.d, &local.d, e_Qor_MsrpSetup_Active), e_Qor_Status_NotSupported);
  local.d.bTls = 1;
  EXPECT_EQ(Qor_MsrpSessionStart(pSecure, sockets_, &remote.d, &local.d, e_Qor_MsrpSetup_Active), e_Qor_Status_NotSupported);
  Qor_MsrpSessionDestroy(&pSecure);
}

// A peer that has our answer connects at once: the passive side must be
// listening when its start returns, not some time later on its thread.
TEST_F(MsrpSessionTest, APassiveSideListensAsSoonAsItsStartReturns) {
  Owner& receiver = receiver_;
  Owner& sender = sender_;
  for (int round = 0; round < 20; round++) {
    sender.connection.clear();
    T_Qor_MsrpSessionCallbacks rc = receiver.Callbacks(), sc = sender.Callbacks();
    ASSERT_EQ(Qor_MsrpSessionCreate(&passive_, &rc, nullptr), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MsrpSessionCreate(&active_, &sc, nullptr), e_Qor_Status_Success);
    Description passive(Url(passivePort_, "passive1")), active(Url(activePort_, "active1"));
    ASSERT_EQ(Qor_MsrpSessionStart(passive_, sockets_, &active.d, &passive.d, e_Qor_MsrpSetup_Passive),
              e_Qor_Status_Success);
    ASSERT_EQ(Qor_MsrpSessionStart(active_, sockets_, &passive.d, &active.d, e_Qor_MsrpSetup_Active),
              e_Qor_Status_Success);
    ASSERT_TRUE(WaitUntil([&] { return sender.Count(sender.connection) == 1; })) << round;
    EXPECT_EQ(sender.Copy(sender.connection)[0], e_Qor_Status_Success) << "round " << round;
    Qor_MsrpSessionDestroy(&active_);
    Qor_MsrpSessionDestroy(&passive_);
  }
}

TEST_F(MsrpSessionTest, StopWhileListeningOrCloseMidTransferEndsBothThreads) {
  ASSERT_EQ(StartPassive(Url(activePort_, "active1")), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MsrpSessionStop(passive_), e_Qor_Status_Success);
  Qor_MsrpSessionDestroy(&passive_);
  receiver_.connection.clear();

  ConnectPair();
  for (int i = 0; i < 8; i++) {
    T_Qor_HString hId = Send(Pattern(1u << 20));
    Qor_StringDestroy(&hId);
  }
  EXPECT_EQ(Qor_MsrpSessionStop(active_), e_Qor_Status_Success);
  Qor_MsrpSessionDestroy(&active_);
  // The peer's close reaches the listening side as one loss, nothing torn handed on as complete.
  ASSERT_TRUE(WaitUntil([&] { return receiver_.Count(receiver_.connection) == 2; }));
  EXPECT_EQ(receiver_.Copy(receiver_.connection)[1], e_Qor_Status_TcpConnectionClosed);
  const size_t whole = receiver_.Count(receiver_.bodies);
  for (size_t i = 0; i < whole; i++) EXPECT_TRUE(receiver_.bodies[i] == Pattern(1u << 20));
}

TEST_F(MsrpSessionTest, StopWhileTheConnectHangsEndsBothThreads) {
  // A listener whose one queue place is taken drops further SYNs, so a
  // connect to it neither succeeds nor fails until TCP gives up.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = LoopbackAddress(passivePort_);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  const int queued = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  T_Qor_MsrpSessionCallbacks c = sender_.Callbacks();
  ASSERT_EQ(Qor_MsrpSessionCreate(&active_, &c, nullptr), e_Qor_Status_Success);
  Description local(Url(activePort_, "active1")), remote(Url(passivePort_, "passive1"));
  ASSERT_EQ(Qor_MsrpSessionStart(active_, sockets_, &remote.d, &local.d, e_Qor_MsrpSetup_Active), e_Qor_Status_Success);
  EXPECT_FALSE(WaitUntil([&] { return sender_.Count(sender_.connection) != 0; }, std::chrono::seconds(1)));
  EXPECT_EQ(Qor_MsrpSessionStop(active_), e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.connection) == 1; }));
  EXPECT_EQ(sender_.LastConnection(), e_Qor_Status_TcpConnectFailed);
  close(queued);
  close(listener);
}

// ---- A peer answering in an order of its own ---------------------------------------------

// Takes our active session's connection and reads its SENDs; answers each
// chunk when the test says, so the chunks of one message can be answered
// last first.
class AnsweringPeer {
 public:
  AnsweringPeer(uint16_t usPort, std::string ourUrl, std::string peerUrl)
      : ourUrl_(std::move(ourUrl)), peerUrl_(std::move(peerUrl)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = LoopbackAddress(usPort);
    listening_ = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(listener_, 1) == 0;
  }
  ~AnsweringPeer() {
    if (connection_ >= 0) close(connection_);
    close(listener_);
  }
  bool Listening() const { return listening_; }
  // A peer that never reads: a fixed small receive buffer (set before the
  // connection, so the kernel never grows it) fills after a few KiB.
  void KeepReceiveBufferSmall() {
    const int bytes = 16384;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  void Write(const std::string& bytes) { send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void CloseWriting() { shutdown(connection_, SHUT_WR); }
  bool Accept() {
    connection_ = accept(listener_, nullptr, nullptr);
    const timeval bound = {30, 0};  // a session that never writes fails the case, never hangs it
    setsockopt(connection_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    return connection_ >= 0;
  }
  // The transaction ids of the next `count` SENDs that carry a body (the
  // binding SEND carries none); their bodies appended to *pBodies when asked.
  std::vector<std::string> ReadChunks(size_t count, std::string* pBodies = nullptr) {
    std::vector<std::string> tids;
    std::string frame, tid;
    while (tids.size() < count) {
      if (TakeFrame(&frame, &tid)) {
        if (frame.find("Content-Type:") == std::string::npos) continue;
        tids.push_back(tid);
        if (pBodies != nullptr) {
          const size_t start = frame.find("\r\n\r\n") + 4;
          pBodies->append(frame, start, frame.rfind("\r\n-------" + tid) - start);
        }
        continue;
      }
      char buffer[65536];
      const ssize_t n = recv(connection_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      stream_.append(buffer, static_cast<size_t>(n));
    }
    return tids;
  }
  void Answer(const std::string& tid) {
    const std::string response = "MSRP " + tid + " 200 OK\r\nTo-Path: " + ourUrl_ + "\r\nFrom-Path: " + peerUrl_ +
                                 "\r\n-------" + tid + "$\r\n";
    send(connection_, response.data(), response.size(), MSG_NOSIGNAL);
  }

 private:
  // The first whole frame read: "MSRP <tid> " up to "-------<tid><flag>" CR LF
  // (the test's bodies hold no dashes).
  bool TakeFrame(std::string* pFrame, std::string* pTid) {
    const size_t space = stream_.find(' ', 5);
    if (stream_.compare(0, 5, "MSRP ") != 0 || space == std::string::npos) return false;
    *pTid = stream_.substr(5, space - 5);
    const std::string endLine = "\r\n-------" + *pTid;
    const size_t end = stream_.find(endLine, space);
    const size_t frameEnd = end + endLine.size() + 3;  // the flag and CR LF
    if (end == std::string::npos || stream_.size() < frameEnd) return false;
    *pFrame = stream_.substr(0, frameEnd);
    stream_.erase(0, frameEnd);
    return true;
  }

  std::string ourUrl_, peerUrl_, stream_;
  int listener_ = -1, connection_ = -1;
  bool listening_ = false;
};

// A file's chunks answered last first while its next piece is still to
// come: the piece joins its message after the chunks still unanswered, and
// every chunk's answer finds its chunk until nothing of the message is left.
TEST_F(MsrpSessionTest, ChunksAnsweredLastFirstLeaveTheMessageWhole) {
  const std::string ours = Url(activePort_, "active1"), theirs = Url(passivePort_, "peer1");
  AnsweringPeer peer(passivePort_, ours, theirs);
  ASSERT_NO_FATAL_FAILURE(ConnectTo(&peer, ours, theirs));
  T_Qor_HString hId = Send(std::string(4 * 2048, 'x'), nullptr, true, false);
  std::vector<std::string> tids = peer.ReadChunks(4);
  ASSERT_EQ(tids.size(), 4u);
  peer.Answer(tids[3]);  // the last chunk, then the one before it: the last unanswered moves back twice
  peer.Answer(tids[2]);
  ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.results) == 2; }));
  Send(std::string(2048 + 100, 'y'), hId, true, true);
  const std::vector<std::string> more = peer.ReadChunks(2);
  ASSERT_EQ(more.size(), 2u);
  for (const std::string& tid : {more[1], tids[0], more[0], tids[1]}) peer.Answer(tid);
  ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.results) == 6; }));
  for (int code : sender_.Copy(sender_.results)) EXPECT_EQ(code, 200);
  EXPECT_TRUE(WaitUntil([&] { return sender_.Count(sender_.sent) == 1; }));
  // Every chunk answered and the message finished: the session holds nothing of it.
  T_Qor_Bool settled = 0;
  EXPECT_TRUE(WaitUntil([&] {
    return Qor_MsrpSessionIsSettled(active_, &settled) == e_Qor_Status_Success && settled != 0;
  }));
  Qor_StringDestroy(&hId);
}

// A peer that reads nothing for a while: the send thread finds the socket
// full, waits for room rather than failing, and everything goes out once
// the peer reads again; each message is answered.
TEST_F(MsrpSessionTest, AFullSocketWaitsForRoomAndEverythingGoesOnceThePeerReads) {
  const std::string ours = Url(activePort_, "active1"), theirs = Url(passivePort_, "peer1");
  AnsweringPeer peer(passivePort_, ours, theirs);
  ASSERT_NO_FATAL_FAILURE(ConnectTo(&peer, ours, theirs));
  const size_t count = 8;
  for (size_t i = 0; i < count; i++) {
    T_Qor_HString hId = Send(std::string(1u << 20, static_cast<char>('a' + i)));
    Qor_StringDestroy(&hId);
  }
  // Far more than the socket holds: the send thread is waiting for room.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(sender_.Count(sender_.sent), count);
  EXPECT_EQ(sender_.LastConnection(), e_Qor_Status_Success) << "no loss while the peer is slow";
  const std::vector<std::string> tids = peer.ReadChunks(count);
  ASSERT_EQ(tids.size(), count);
  for (const std::string& tid : tids) peer.Answer(tid);
  ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.results) == count; }));
  for (int code : sender_.Copy(sender_.results)) EXPECT_EQ(code, 200);
  EXPECT_TRUE(WaitUntil([&] { return sender_.Count(sender_.sent) == count; }));
}

// A file handed over in pieces faster than a slow peer reads: the owner's
// thread writes what the socket takes at once and the send thread the
// rest, the tail of a write the socket took in part first; every chunk
// arrives whole and in order, and the events come on the session's
// threads, never inside the owner's own call.
TEST_F(MsrpSessionTest, PiecesOutrunningASlowPeerArriveWholeInOrderWithEventsOnTheSessionsThreads) {
  const std::string ours = Url(activePort_, "active1"), theirs = Url(passivePort_, "peer1");
  AnsweringPeer peer(passivePort_, ours, theirs);
  peer.KeepReceiveBufferSmall();
  ASSERT_NO_FATAL_FAILURE(ConnectTo(&peer, ours, theirs));
  const size_t piece = 10240, pieces = 48;
  const std::string file = Pattern(piece * pieces);
  T_Qor_HString hId = nullptr;
  for (size_t i = 0; i < pieces; i++) hId = Send(file.substr(i * piece, piece), hId, true, i + 1 == pieces);
  std::string arrived;
  const std::vector<std::string> tids = peer.ReadChunks(file.size() / 2048, &arrived);
  ASSERT_EQ(tids.size(), file.size() / 2048);
  EXPECT_TRUE(arrived == file) << "each chunk whole and in order";
  for (const std::string& tid : tids) peer.Answer(tid);
  ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.results) == tids.size(); }));
  EXPECT_TRUE(WaitUntil([&] { return sender_.Count(sender_.sent) == 1; }));
  std::lock_guard<std::mutex> guard(sender_.lock);
  EXPECT_EQ(sender_.resultThreads.count(std::this_thread::get_id()), 0u);
  Qor_StringDestroy(&hId);
}

// A stop while the owner's thread hands over and writes pieces: the stop
// waits for a write in progress before the socket goes, the owner's next
// piece is refused, and both threads end.
TEST_F(MsrpSessionTest, AStopWhileTheOwnerWritesPiecesEndsItsSending) {
  ASSERT_NO_FATAL_FAILURE(ConnectPair());
  std::atomic<T_Qor_Status> last{e_Qor_Status_Success};
  std::thread owner([&] {
    T_Qor_MsrpContentInfo* p = ContentOf(Pattern(10240), true, false);
    T_Qor_HString hId = nullptr;
    // Bounded, so that a stop that never came cannot fill the memory.
    for (int i = 0; i < 5000 && last == e_Qor_Status_Success; i++) last = Qor_MsrpSessionSendMessage(active_, p, &hId);
    Qor_MsrpContentInfoDestroy(&p);
    Qor_StringDestroy(&hId);
  });
  EXPECT_TRUE(WaitUntil([&] { return sender_.Count(sender_.results) >= 20; }));
  EXPECT_EQ(Qor_MsrpSessionStop(active_), e_Qor_Status_Success);
  owner.join();
  T_Qor_MsrpContentInfo* p = ContentOf(Pattern(10240), true, false);
  T_Qor_HString hId = nullptr;
  EXPECT_EQ(Qor_MsrpSessionSendMessage(active_, p, &hId), e_Qor_Status_IllegalState);
  Qor_MsrpContentInfoDestroy(&p);
}

// ---- A scripted writer -----------------------------------------------------------------

// Connects to the port (or, listening, takes the one connection to it),
// writes the bytes in segments of the given size, closes its side and keeps
// what the session wrote in the file. A session that shuts the connection
// down on a stream it cannot frame may do so before the last segments: the
// writer then stops writing and keeps what came, whichever came first.
constexpr const char* kWriterScript =
    "/usr/bin/python3 -c 'import socket,sys\n"
    "n=int(sys.argv[2]); a=(\"127.0.0.1\",int(sys.argv[1]))\n"
    "if sys.argv[4]==\"listen\":\n"
    "  l=socket.socket(); l.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1); l.bind(a); l.listen(1)\n"
    "d=sys.stdin.buffer.read()\n"
    "s=l.accept()[0] if sys.argv[4]==\"listen\" else socket.create_connection(a)\n"
    "s.setsockopt(socket.IPPROTO_TCP,socket.TCP_NODELAY,1)\n"
    "try:\n"
    "  [s.sendall(d[i:i+n]) for i in range(0,len(d),n)]\n"
    "  s.shutdown(socket.SHUT_WR)\n"
    "except OSError: pass\n"
    "o=open(sys.argv[3],\"wb\")\n"
    "while True:\n"
    "  try: b=s.recv(65536)\n"
    "  except OSError: break\n"
    "  if not b: break\n"
    "  o.write(b)\n' ";

// The writer's process: its bytes go in once `connected` has returned (our
// session connecting to a listening writer), and the call returns when it
// has exited.
void ScriptedWriter(uint16_t port, const std::string& bytes, size_t segment, const std::string& answers,
                    bool listen = false, const std::function<void()>& connected = [] {}) {
  const std::string command = std::string(kWriterScript) + std::to_string(port) + " " + std::to_string(segment) +
                              " " + answers + (listen ? " listen" : " connect");
  FILE* pipe = popen(command.c_str(), "w");
  ASSERT_NE(pipe, nullptr);
  if (listen) {
    EXPECT_TRUE(WaitUntilListening(port, true));
  }
  connected();
  fwrite(bytes.data(), 1, bytes.size(), pipe);
  EXPECT_EQ(pclose(pipe), 0);
}

std::string SendFrame(const std::string& tid, const std::string& toId, const std::string& fromUrl,
                      const std::string& messageId, const std::string& range, const std::string& body,
                      char flag = '$', const std::string& method = "SEND") {
  std::string frame = "MSRP " + tid + " " + method + "\r\nTo-Path: msrp://127.0.0.1/" + toId +
                      ";tcp\r\nFrom-Path: " + fromUrl + "\r\nMessage-ID: " + messageId + "\r\n";
  if (!range.empty()) frame += "Byte-Range: " + range + "\r\n";
  if (!body.empty()) frame += "Content-Type: text/plain\r\n\r\n" + body + "\r\n";
  return frame + "-------" + tid + flag + "\r\n";
}

// ---- A peer that stops reading ------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// Far more than the sockets hold: the send thread waits for room that never comes.
void SendMoreThanTheSocketsHold(const std::function<T_Qor_HString(const std::string&)>& send) {
  for (char c = 'a'; c < 'i'; c++) {
    T_Qor_HString hId = send(std::string(1u << 20, c));
    Qor_StringDestroy(&hId);
  }
}

// A peer that stays connected but reads nothing: the write gives up at its
// bound, not before, and the owner hears the connection lost rather than
// nothing at all while its messages wait for ever.
TEST_F(MsrpSessionTest, APeerThatStopsReadingIsLostAtTheWriteBound) {
  const std::string ours = Url(activePort_, "active1"), theirs = Url(passivePort_, "peer1");
  AnsweringPeer peer(passivePort_, ours, theirs);
  peer.KeepReceiveBufferSmall();
  ASSERT_NO_FATAL_FAILURE(ConnectTo(&peer, ours, theirs));
  const Clock::time_point queued = Clock::now();
  SendMoreThanTheSocketsHold([this](const std::string& bytes) { return Send(bytes); });
  ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.connection) == 2; }, std::chrono::seconds(80)))
      << "the loss is reported";
  EXPECT_GE(Clock::now() - queued, std::chrono::milliseconds(kQorMsrpWriteLimitMs));
  EXPECT_EQ(sender_.LastConnection(), e_Qor_Status_TcpConnectionClosed);
  EXPECT_LT(sender_.Count(sender_.sent), 8u) << "the messages the sockets could not hold never count as sent";
}

// A peer that sends its last request and closes its side while reading
// nothing: the answers and chunks it will never read hold the end of the
// connection for the end's bound, not for the write's.
TEST_F(MsrpSessionTest, APeerThatClosesWithoutReadingHoldsTheEndForItsBound) {
  const std::string ours = Url(activePort_, "active1"), theirs = Url(passivePort_, "peer1");
  AnsweringPeer peer(passivePort_, ours, theirs);
  peer.KeepReceiveBufferSmall();
  ASSERT_NO_FATAL_FAILURE(ConnectTo(&peer, ours, theirs));
  SendMoreThanTheSocketsHold([this](const std::string& bytes) { return Send(bytes); });
  peer.Write(SendFrame("last1", "active1", theirs, "m1", "1-4/4", "last"));
  peer.CloseWriting();
  const Clock::time_point closed = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return sender_.Count(sender_.connection) == 2; }, std::chrono::seconds(60)));
  EXPECT_GE(Clock::now() - closed, std::chrono::milliseconds(kQorMsrpStopLimitMs));
  EXPECT_EQ(sender_.LastConnection(), e_Qor_Status_TcpConnectionClosed);
  EXPECT_EQ(sender_.Copy(sender_.bodies), std::vector<std::string>{"last"});
}

class MsrpScriptedWriterTest : public MsrpSessionTest {
 protected:
  std::string Peer() const { return Url(activePort_, "writer1"); }
  void Run(const std::string& bytes, size_t segment) {
    ASSERT_EQ(StartPassive(Peer()), e_Qor_Status_Success);
    ScriptedWriter(passivePort_, bytes, segment, dir_.Path() + "/answers");
    ASSERT_TRUE(WaitUntil([&] { return receiver_.LastConnection() == 59; }));
  }
  // The same with our session connecting to the writer, which listens.
  void RunActive(const std::string& bytes, size_t segment) {
    Qor_MsrpSessionCreate(&active_, nullptr, nullptr);
    T_Qor_MsrpSessionCallbacks c = receiver_.Callbacks();
    Qor_MsrpSessionSetCallbacks(active_, &c);
    Description local(Url(passivePort_, "passive1")), remote(Url(activePort_, "writer1"));
    ScriptedWriter(activePort_, bytes, segment, dir_.Path() + "/answers", true, [&] {
      EXPECT_EQ(Qor_MsrpSessionStart(active_, sockets_, &remote.d, &local.d, e_Qor_MsrpSetup_Active),
                e_Qor_Status_Success);
    });
    ASSERT_TRUE(WaitUntil([&] { return receiver_.LastConnection() == 59; }));
  }
  // Everything the session wrote back to the writer.
  std::string Answers() const { return FileText(dir_.Path() + "/answers"); }
  TempDir dir_;
};

TEST_F(MsrpScriptedWriterTest, SplitAndPackedFramesArriveOnce) {
  const std::string body = Pattern(3000);
  std::string text;
  for (char c : body) text += static_cast<char>('a' + (static_cast<unsigned char>(c) % 26));
  // The second message comes in two chunks, the later one first, the first one twice.
  const std::string stream = SendFrame("t1", "passive1", Peer(), "m1", "1-5/5", "hello") +
                             SendFrame("t2", "passive1", Peer(), "m2", "2001-3000/3000", text.substr(2000), '$') +
                             SendFrame("t3", "passive1", Peer(), "m2", "1-2000/3000", text.substr(0, 2000), '+') +
                             SendFrame("t4", "passive1", Peer(), "m2", "1-2000/3000", text.substr(0, 2000), '+');
  for (size_t segment : {size_t(1), size_t(7), size_t(1000), stream.size()}) {
    SCOPED_TRACE(segment);
    Run(stream, segment);
    ASSERT_TRUE(WaitUntil([&] { return receiver_.Count(receiver_.bodies) == 2; }))
        << receiver_.Count(receiver_.bodies) << " aborted " << receiver_.Aborted();
    EXPECT_EQ(receiver_.bodies[0], "hello");
    EXPECT_EQ(receiver_.bodies[1], text);
    EXPECT_EQ(receiver_.Copy(receiver_.connection), (std::vector<int>{10, 59}));
    Qor_MsrpSessionDestroy(&passive_);
    receiver_.bodies.clear();
    receiver_.types.clear();
    receiver_.connection.clear();
  }
}

// Messages of every size in chunks of 2048 as a sender cuts them, each
// one's chunks but its last in reverse order, the first twice, then its
// last: each arrives once and whole, whichever side connects, whether the
// writer's segments cut its frames or pack many of them.
TEST_F(MsrpScriptedWriterTest, EverySizeArrivesOnceWholeInEitherRoleReorderedAndRepeated) {
  const std::vector<size_t> sizes = {1, 2047, 2048, 2049, 30000, 1u << 20, 0};
  std::vector<std::string> bodies;
  std::string stream;
  int tid = 0;
  for (size_t size : sizes) {
    std::string body = Pattern(size);
    for (char& c : body) c = static_cast<char>('a' + (static_cast<unsigned char>(c) % 26));
    const std::string id = "m" + std::to_string(size), total = std::to_string(size);
    std::vector<std::string> chunks;
    for (size_t at = 0; at < size || chunks.empty(); at += 2048) {
      const size_t end = std::min(size, at + 2048);
      const bool last = end == size;
      chunks.push_back(SendFrame("t" + std::to_string(++tid), "passive1", Peer(), id,
                                 std::to_string(at + 1) + "-" + std::to_string(end) + "/" + total,
                                 body.substr(at, end - at), last ? '$' : '+'));
    }
    for (size_t i = chunks.size() - 1; i-- > 0;) stream += chunks[i];
    if (chunks.size() > 1) stream += chunks[0];
    stream += chunks.back();
    bodies.push_back(body);
  }
  for (const bool active : {false, true}) {
    for (const size_t segment : {size_t(1000), stream.size()}) {
      SCOPED_TRACE(std::string(active ? "we connect" : "the writer connects") + ", segments of " +
                   std::to_string(segment));
      if (active) {
        RunActive(stream, segment);
      } else {
        Run(stream, segment);
      }
      ASSERT_TRUE(WaitUntil([&] { return receiver_.Count(receiver_.bodies) == sizes.size(); }))
          << receiver_.Count(receiver_.bodies);
      for (size_t i = 0; i < sizes.size(); i++) EXPECT_TRUE(receiver_.bodies[i] == bodies[i]) << sizes[i];
      EXPECT_EQ(receiver_.Aborted(), 0);
      if (active) {
        Qor_MsrpSessionDestroy(&active_);
      } else {
        Qor_MsrpSessionDestroy(&passive_);
      }
      EXPECT_EQ(receiver_.Count(receiver_.bodies), sizes.size()) << "nothing twice";
      receiver_.Clear();
    }
  }
}

// The later chunks of a message that repeat the first one's lines are
// taken without records: each answered with the bytes a reading in full
// writes (its own id and range, leading zeros and all), the body whole.
// Those that differ in what a reading checks (a range past the body or
// the total, other report modes) are read in full and refused as before.
TEST_F(MsrpScriptedWriterTest, LaterChunksRepeatingTheirLinesAreAnsweredAsReadInFull) {
  const auto Chunk = [&](const std::string& tid, const std::string& id, const std::string& range,
                         const std::string& body, char flag = '+') {
    return SendFrame(tid, "passive1", Peer(), id, range, body, flag);
  };
  std::string otherModes = Chunk("v2", "m3", "5-8/*", "efgh");
  otherModes.insert(otherModes.find("Byte-Range"), "Success-Report: yes\r\n");
  const std::string stream = Chunk("t1", "m1", "1-4/*", "abcd") + Chunk("t2", "m1", "5-8/*", "efgh") +
                             Chunk("t3", "m1", "0009-0012/*", "ijkl") + Chunk("t4", "m1", "13-16/*", "mnop") +
                             Chunk("t5", "m1", "17-18/18", "qr", '$') +
                             Chunk("u1", "m2", "1-4/*", "abcd") + Chunk("u2", "m2", "5-9/*", "efgh") +
                             Chunk("v1", "m3", "1-4/*", "abcd") + otherModes +
                             Chunk("w1", "m4", "1-4/6", "abcd") + Chunk("w2", "m4", "5-8/6", "efgh");
  for (const size_t segment : {size_t(1000), stream.size()}) {
    SCOPED_TRACE(segment);
    Run(stream, segment);
    ASSERT_TRUE(WaitUntil([&] { return receiver_.Count(receiver_.bodies) == 1 && receiver_.Aborted() == 3; }))
        << receiver_.Count(receiver_.bodies) << " aborted " << receiver_.Aborted();
    EXPECT_EQ(receiver_.bodies[0], "abcdefghijklmnopqr");
    EXPECT_EQ(receiver_.Copy(receiver_.abortedBodies), (std::vector<std::string>{"abcd", "abcd", "abcd"}));
    const std::string answers = Answers();
    // One answer's bytes: from its first line to the next answer's.
    const auto AnswerTo = [&answers](const std::string& tid) {
      const size_t at = answers.find("MSRP " + tid + " ");
      return at == std::string::npos ? std::string() : answers.substr(at, answers.find("MSRP ", at + 1) - at);
    };
    const std::string model = AnswerTo("t1");
    ASSERT_NE(model.find("Byte-Range: 1-4/*\r\n-------t1$\r\n"), std::string::npos) << answers;
    for (const auto& [tid, range] : std::vector<std::pair<std::string, std::string>>{
             {"t2", "5-8/*"}, {"t3", "0009-0012/*"}, {"t4", "13-16/*"}}) {
      std::string expected = model;
      expected.replace(expected.find("Byte-Range: 1-4/*"), 17, "Byte-Range: " + range);
      for (size_t at = expected.find("t1"); at != std::string::npos; at = expected.find("t1", at)) {
        expected.replace(at, 2, tid);
      }
      EXPECT_EQ(AnswerTo(tid), expected) << answers;
    }
    for (const char* pLine : {"MSRP t5 200 OK\r\n", "MSRP u2 400 ", "MSRP v2 400 ", "MSRP w2 400 "})
      EXPECT_NE(answers.find(pLine), std::string::npos) << pLine << "\n" << answers;
    Qor_MsrpSessionDestroy(&passive_);
    receiver_.Clear();
  }
}

// Messages sent whole one after another, of a chunk's size or more, that
// repeat the first one's lines but for their ids and range are taken
// without records too: each answered with the bytes a reading in full
// writes and handed to the owner whole. One whose range does not fit its
// body is read in full and refused as ever.
TEST_F(MsrpScriptedWriterTest, WholeMessagesRepeatingTheirLinesAreAnsweredAsReadInFull) {
  std::vector<std::string> bodies;
  for (char c : std::string("abcd")) bodies.push_back(std::string(2048 + static_cast<size_t>(c - 'a'), c));
  const auto Whole = [&](const std::string& tid, const std::string& id, const std::string& body,
                         const std::string& range = "") {
    const std::string total = std::to_string(body.size());
    return SendFrame(tid, "passive1", Peer(), id, range.empty() ? "1-" + total + "/" + total : range, body);
  };
  const std::string stream = Whole("t1", "m1", bodies[0]) + Whole("t2", "m2", bodies[1]) +
                             Whole("t5", "m5", bodies[3], "1-9999/9999") + Whole("t3", "m3", bodies[2]);
  for (const size_t segment : {size_t(1000), stream.size()}) {
    SCOPED_TRACE(segment);
    Run(stream, segment);
    ASSERT_TRUE(WaitUntil([&] { return receiver_.Count(receiver_.bodies) == 3; }))
        << receiver_.Count(receiver_.bodies) << " aborted " << receiver_.Aborted();
    EXPECT_EQ(receiver_.Copy(receiver_.bodies), (std::vector<std::string>{bodies[0], bodies[1], bodies[2]}));
    const std::string answers = Answers();
    const auto AnswerTo = [&answers](const std::string& tid) {
      const size_t at = answers.find("MSRP " + tid + " ");
      return at == std::string::npos ? std::string() : answers.substr(at, answers.find("MSRP ", at + 1) - at);
    };
    const std::string model = AnswerTo("t1");
    ASSERT_NE(model.find("Byte-Range: 1-2048/2048\r\n-------t1$\r\n"), std::string::npos) << answers;
    for (const std::string tid : {"t2", "t3"}) {
      const std::string size = std::to_string(bodies[tid[1] - '1'].size());
      std::string expected = model;
      expected.replace(expected.find("1-2048/2048"), 11, "1-" + size + "/" + size);
      for (size_t at = expected.find("t1"); at != std::string::npos; at = expected.find("t1", at)) {
        expected.replace(at, 2, tid);
      }
      EXPECT_EQ(AnswerTo(tid), expected) << answers;
    }
    EXPECT_EQ(AnswerTo("t5").rfind("MSRP t5 400 ", 0), 0u) << answers;
    Qor_MsrpSessionDestroy(&passive_);
    receiver_.Clear();
  }
}

TEST_F(MsrpScriptedWriterTest, PeerGoneMidMessageIsOneLossAndNothingComplete) {
  const std::string frame = SendFrame("t1", "passive1", Peer(), "m1", "1-5000/5000", std::string(5000, 'z'));
  Run(frame.substr(0, frame.size() / 2), 512);
  EXPECT_EQ(receiver_.Copy(receiver_.connection), (std::vector<int>{59}));
  EXPECT_EQ(receiver_.Count(receiver_.bodies), 0u);
}

TEST_F(MsrpScriptedWriterTest, HostileFramesCostNothingThatFollows) {
  const std::string stream =
      SendFrame("t1", "passive1", Peer(), "m1", "1-5/5", "first") +
      SendFrame("t2", "passive1", Peer(), "m2", "1-5/3", "bad r") +                 // past its total
      SendFrame("t3", "passive1", Peer(), "m3", "1-5/99999999999", "huge!") +       // above 2^32
      SendFrame("t4", "passive1", Peer(), "m4", "5-1/5", "backw") +                 // end before start
      SendFrame("t5", "other1", Peer(), "m5", "1-5/5", "alien") +                   // foreign session
      SendFrame("t6", "passive1", Peer(), "m6", "", "", '$', "FETCH") +             // unknown method
      SendFrame("t7", "passive1", Peer(), "m7", "1-7/7", std::string("n\0l\0s\0!", 7)) +
      SendFrame("t9", "passive1", Peer(), "m9", "1-4/4", "last");
  Run(stream, 4096);
  ASSERT_TRUE(WaitUntil([&] { return receiver_.Count(receiver_.bodies) == 3; }));
  EXPECT_EQ(receiver_.bodies[0], "first");
  EXPECT_EQ(receiver_.bodies[1], std::string("n\0l\0s\0!", 7));
  EXPECT_EQ(receiver_.bodies[2], "last");
  const std::string answers = Answers();
  for (const char* pLine : {"MSRP t1 200 OK\r\n", "MSRP t2 400 Bad Request\r\n", "MSRP t3 413 Message Too Large\r\n",
                            "MSRP t4 400 Bad Request\r\n", "MSRP t5 481 Session Does Not Exist\r\n",
                            "MSRP t6 501 Unknown Method\r\n", "MSRP t9 200 OK\r\n"}) {
    EXPECT_NE(answers.find(pLine), std::string::npos) << pLine << "\n" << answers;
  }
}

// A peer that begins message after message and ends none would have us
// hold each one's body: past sixteen open at once, a new one's first chunk
// gets 413, while the open ones still end and arrive.
TEST_F(MsrpScriptedWriterTest, MessagesBegunAndNeverEndedAreBounded) {
  std::string stream;
  for (int i = 1; i <= 20; ++i)
    stream += SendFrame("b" + std::to_string(i), "passive1", Peer(), "open" + std::to_string(i),
                        "1-5/10", "begun", '+');
  stream += SendFrame("e1", "passive1", Peer(), "open1", "6-10/10", " ends", '$') +
            SendFrame("t9", "passive1", Peer(), "m9", "1-4/4", "last");
  Run(stream, stream.size());
  ASSERT_TRUE(WaitUntil([&] { return receiver_.Count(receiver_.bodies) == 2; }));
  EXPECT_EQ(receiver_.Copy(receiver_.bodies), (std::vector<std::string>{"begun ends", "last"}));
  const std::string answers = Answers();
  for (const char* pLine : {"MSRP b16 200 OK\r\n", "MSRP b17 413 ", "MSRP b20 413 ", "MSRP e1 200 OK\r\n"})
    EXPECT_NE(answers.find(pLine), std::string::npos) << pLine << "\n" << answers;
}

// A frame that cannot be delimited ends the connection: what follows it
// would otherwise be taken for its body, or dropped while the peer waits
// for its answer.
TEST_F(MsrpScriptedWriterTest, AFirstLinePastItsBoundEndsTheConnection) {
  const std::string stream = SendFrame("t1", "passive1", Peer(), "m1", "1-5/5", "first") +
                             "MSRP t8 SEND" + std::string(13000, 'x') + "\r\n-------t8$\r\n" +
                             SendFrame("t9", "passive1", Peer(), "m9", "1-4/4", "last");
  Run(stream, 4096);
  EXPECT_EQ(receiver_.Copy(receiver_.bodies), std::vector<std::string>{"first"});
  EXPECT_EQ(Answers().find("MSRP t9 "), std::string::npos) << Answers();
}

TEST_F(MsrpScriptedWriterTest, AFailedChunkEarnsAReportAndAReportNoAnswer) {
  const std::string report = "MSRP r1 REPORT\r\nTo-Path: msrp://127.0.0.1/passive1;tcp\r\nFrom-Path: " + Peer() +
                             "\r\nMessage-ID: m0\r\nByte-Range: 1-5/5\r\nStatus: 000 200 OK\r\n-------r1$\r\n";
  const std::string stream = SendFrame("t1", "passive1", Peer(), "m1", "1-5/10", "hello", '+') + report +
                             SendFrame("t2", "passive1", Peer(), "m1", "6-10", "world", '$') +   // no total
                             SendFrame("t3", "passive1", Peer(), "m3", "1-4/4", "next");
  Run(stream, stream.size());
  ASSERT_TRUE(WaitUntil([&] { return receiver_.Count(receiver_.bodies) == 1; }));
  EXPECT_EQ(receiver_.bodies[0], "next");
  EXPECT_EQ(receiver_.Copy(receiver_.abortedBodies), (std::vector<std::string>{"hello"}));
  const std::string answers = Answers();
  EXPECT_EQ(answers.find("MSRP r1 "), std::string::npos) << answers;
  const size_t at = answers.find(" REPORT\r\n");
  ASSERT_NE(at, std::string::npos) << answers;
  const std::string tail = answers.substr(at);
  EXPECT_NE(tail.find("Message-ID: m1\r\n"), std::string::npos) << tail;
  EXPECT_NE(tail.find("Byte-Range: 1-5/*\r\n"), std::string::npos) << tail;
  EXPECT_NE(tail.find("Status: 000 400 Bad Request\r\n"), std::string::npos) << tail;
}

TEST_F(MsrpScriptedWriterTest, AStrangerIsRefusedAndTheConnectionClosed) {
  const std::string stream = SendFrame("t1", "passive1", Url(activePort_, "stranger"), "m1", "1-5/5", "hello") +
                             SendFrame("t2", "passive1", Peer(), "m2", "1-5/5", "later");
  Run(stream, stream.size());
  EXPECT_EQ(receiver_.Count(receiver_.bodies), 0u);
  EXPECT_EQ(receiver_.Copy(receiver_.connection), (std::vector<int>{59}));
  // The stranger hears why before the connection goes; what it sent after is never answered.
  const std::string answers = Answers();
  EXPECT_EQ(answers.rfind("MSRP t1 403 Forbidden\r\n", 0), 0u) << answers;
  EXPECT_EQ(answers.find("MSRP t2 "), std::string::npos) << answers;
}

}  // namespace
