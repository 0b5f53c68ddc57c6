// Our SEND chunks as kamailio's msrp module reads them: each is answered
// on the same connection, read back by our framing and response reader,
// and kamailio's log shows each Message-ID with its body length (the
// module counts the body's closing CR LF). Then our own sessions: one
// sending to kamailio, which answers and refuses, and two meeting each
// other through kamailio's relay.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kamailio_msrp.h"
#include "msrp_test_util.h"
#include "peer_process.h"
#include "qor_msrp.h"
#include "qor_msrp_session.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

// kamailio listening on TCP with the msrp module and the given frame route.
std::string MsrpModuleConfig(uint16_t usTcpPort, const std::string& frameRoute) {
  return KamailioMsrpConfig("127.0.0.1:" + std::to_string(usTcpPort), frameRoute);
}

// Answers every SEND itself: 413 for the Message-ID "too-big" and for a
// 333-byte body, 481 for the session "gone1", else 200.
std::string MsrpConfig(uint16_t usTcpPort) {
  return MsrpModuleConfig(
      usTcpPort,
      "  if ($msrp(msgid) == \"too-big\" || $msrp(bodylen) == 335) {\n"
      "    msrp_reply(\"413\", \"Too big\");\n    exit;\n  }\n"
      "  if ($msrp(sessid) == \"gone1\") {\n    msrp_reply(\"481\", \"No session\");\n    exit;\n  }\n"
      "  if ($msrp(method) == \"SEND\") msrp_reply(\"200\", \"OK\");\n");
}

// A relay in the manner of RFC 4976: it passes each request on to the next
// hop of its To-Path and answers the previous hop itself, so responses
// travel one hop and the far end's own are not passed back.
std::string RelayConfig(uint16_t usTcpPort) {
  return MsrpModuleConfig(usTcpPort,
                          "  if (msrp_is_reply()) exit;\n"
                          "  if ($msrp(method) == \"SEND\") {\n"
                          "    if (msrp_relay()) msrp_reply(\"200\", \"OK\");\n"
                          "    else msrp_reply(\"481\", \"No route\");\n"
                          "    exit;\n  }\n"
                          "  msrp_relay();\n");
}

T_Qor_MsrpPath* PathOf(const std::string& url) {
  const std::string line = "To-Path: " + url + "\r\n";
  T_Qor_MsrpPath* pPath = nullptr;
  Qor_MsrpPathCreate(&pPath);
  const char* pNext = nullptr;
  Qor_MsrpPathParse(pPath, line.data(), line.data() + line.size(), &pNext);
  return pPath;
}

class MsrpAgainstKamailio : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint16_t ports = FreeLoopbackPorts(2);
    tcpPort_ = static_cast<uint16_t>(ports + 1);
    kamailio_ = std::make_unique<KamailioPeer>(dir_.Path(), ports, MsrpConfig(tcpPort_));
    ASSERT_TRUE(kamailio_->Listening());
    ASSERT_TRUE(WaitUntilListening(tcpPort_, true));
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(tcpPort_);
    ASSERT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval limit = {10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    to_ = PathOf("msrp://127.0.0.1:" + std::to_string(tcpPort_) + "/kam1;tcp");
    from_ = PathOf("msrp://127.0.0.1:2855/ours1;tcp");
    ASSERT_EQ(Qor_MsrpFramerCreate(&framer_), e_Qor_Status_Success);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    Qor_MsrpFramerDestroy(&framer_);
    Qor_MsrpPathDestroy(&to_);
    Qor_MsrpPathDestroy(&from_);
  }

  // Sends every chunk of the transfer and reads one response to each: its
  // transaction id must be the chunk's; the codes in order come back.
  std::vector<T_Qor_UInt32> SendAll(const T_Qor_MsrpTransfer* pTransfer) {
    std::vector<T_Qor_UInt32> codes;
    for (const T_Qor_MsrpChunk* c = pTransfer->pChunks; c != nullptr; c = c->pNext) {
      const std::string wire =
          Written([&](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) { return Qor_MsrpChunkWrite(c, b, n, l); });
      EXPECT_EQ(send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL), static_cast<ssize_t>(wire.size()));
      T_Qor_MsrpResponse* pResponse = ReadResponse();
      if (pResponse == nullptr) return codes;
      EXPECT_EQ(Utf8(pResponse->pResponseLine->hTransactionId), Utf8(c->pMessage->pRequestLine->hTransactionId));
      codes.push_back(pResponse->pResponseLine->uiStatusCode);
      Qor_MsrpResponseDestroy(&pResponse);
    }
    return codes;
  }
  T_Qor_MsrpResponse* ReadResponse() {
    T_Qor_MsrpDelivery d = {};
    while (Qor_MsrpFramerNext(framer_, &d) != e_Qor_Status_Success) {
      char buffer[4096];
      const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        ADD_FAILURE() << "no response from kamailio";
        return nullptr;
      }
      Qor_MsrpFramerPut(framer_, buffer, static_cast<T_Qor_UInt32>(got));
    }
    T_Qor_MsrpResponse* pResponse = nullptr;
    Qor_MsrpResponseCreate(&pResponse);
    const char* pNext = nullptr;
    EXPECT_EQ(Qor_MsrpResponseParse(pResponse, d.pBytes, d.pBytes + d.uiLength, &pNext), e_Qor_Status_Success)
        << std::string(d.pBytes, d.uiLength);
    return pResponse;
  }
  T_Qor_MsrpTransfer* Transfer(const char* pMessageId) {
    T_Qor_HString hId = nullptr;
    Qor_StringCreateFromAscii(pMessageId, &hId);
    T_Qor_MsrpTransfer* pTransfer = nullptr;
    Qor_MsrpTransferCreate(hId, &pTransfer);
    Qor_StringDestroy(&hId);
    return pTransfer;
  }
  T_Qor_Status Build(T_Qor_MsrpTransfer* pTransfer, const std::string& bytes, bool pieces, bool last) {
    T_Qor_MsrpContentInfo* p = nullptr;
    Qor_MsrpContentInfoCreate(&p);
    Qor_StringCreateFromAscii(pieces ? "application/octet-stream" : "text/plain", &p->pContent->hContentType);
    Qor_MsrpContentSetData(p->pContent, bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()));
    p->bPieceMode = pieces ? 1 : 0;
    p->bLastPiece = last ? 1 : 0;
    const T_Qor_Status status = Qor_MsrpTransferBuildChunks(pTransfer, p, to_, from_, 0, 0);
    Qor_MsrpContentInfoDestroy(&p);
    return status;
  }
  std::string Log() const { return FileText(dir_.Path() + "/kamailio.log"); }

  TempDir dir_;
  uint16_t tcpPort_ = 0;
  std::unique_ptr<KamailioPeer> kamailio_;
  int fd_ = -1;
  T_Qor_MsrpPath* to_ = nullptr;
  T_Qor_MsrpPath* from_ = nullptr;
  T_Qor_MsrpFramer* framer_ = nullptr;
};

TEST_F(MsrpAgainstKamailio, AWholeMessageAndThreePiecesAreEachAnswered200) {
  T_Qor_MsrpTransfer* pWhole = Transfer("whole-1");
  ASSERT_EQ(Build(pWhole, "hello", false, false), e_Qor_Status_Success);
  EXPECT_EQ(SendAll(pWhole), (std::vector<T_Qor_UInt32>{200}));
  T_Qor_MsrpTransfer* pFile = Transfer("file-1");
  ASSERT_EQ(Build(pFile, std::string(4096, 'f'), true, false), e_Qor_Status_Success);
  ASSERT_EQ(Build(pFile, std::string(100, 'g'), true, true), e_Qor_Status_Success);
  EXPECT_EQ(SendAll(pFile), (std::vector<T_Qor_UInt32>{200, 200, 200}));
  T_Qor_MsrpTransfer* pRefused = Transfer("too-big");
  ASSERT_EQ(Build(pRefused, "x", false, false), e_Qor_Status_Success);
  EXPECT_EQ(SendAll(pRefused), (std::vector<T_Qor_UInt32>{413}));
  ASSERT_TRUE(WaitUntil([&] { return Log().find("MSRP-FRAME too-big") != std::string::npos; }));
  const std::string log = Log();
  EXPECT_NE(log.find("MSRP-FRAME whole-1 7 $"), std::string::npos) << log;
  EXPECT_NE(log.find("MSRP-FRAME file-1 2050 +"), std::string::npos) << log;
  EXPECT_NE(log.find("MSRP-FRAME file-1 102 $"), std::string::npos) << log;
  Qor_MsrpTransferDestroy(&pWhole);
  Qor_MsrpTransferDestroy(&pFile);
  Qor_MsrpTransferDestroy(&pRefused);
}

// ---- Our sessions and kamailio ------------------------------------------------------

class MsrpSessionsAndKamailio : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Qor_SocketsCreate(&sockets_), e_Qor_Status_Success);
    const uint16_t ports = FreeLoopbackPorts(4);
    ASSERT_NE(ports, 0);
    udpPort_ = ports;
    relayPort_ = static_cast<uint16_t>(ports + 1);
    ourPorts_[0] = static_cast<uint16_t>(ports + 2);
    ourPorts_[1] = static_cast<uint16_t>(ports + 3);
  }
  void TearDown() override {
    for (T_Qor_MsrpSession*& s : sessions_) {
      if (s != nullptr) Qor_MsrpSessionDestroy(&s);
    }
    Qor_SocketsDestroy(&sockets_);
  }
  void StartKamailio(const std::string& config) {
    kamailio_ = std::make_unique<KamailioPeer>(dir_.Path(), udpPort_, config);
    ASSERT_TRUE(kamailio_->Listening());
    ASSERT_TRUE(WaitUntilListening(relayPort_, true));
  }
  std::string Relay(const std::string& id) const { return Url(relayPort_, id); }
  // Session i with its own URL "ours<i>", started in the role towards the remote path.
  void Start(int i, const std::string& remotePath, T_Qor_Int32 iRole) {
    T_Qor_MsrpSessionCallbacks c = owners_[i].Callbacks();
    ASSERT_EQ(Qor_MsrpSessionCreate(&sessions_[i], &c, nullptr), e_Qor_Status_Success);
    Description local(Url(ourPorts_[i], "ours" + std::to_string(i))), remote(remotePath);
    ASSERT_EQ(Qor_MsrpSessionStart(sessions_[i], sockets_, &remote.d, &local.d, iRole), e_Qor_Status_Success);
    if (iRole == e_Qor_MsrpSetup_Passive) {
      ASSERT_TRUE(WaitUntilListening(ourPorts_[i], true));
    }
  }
  T_Qor_HString Send(int i, const std::string& bytes, T_Qor_HString hId = nullptr, bool bPiece = false,
                     bool bLast = true) {
    T_Qor_MsrpContentInfo* p = ContentOf(bytes, bPiece, bLast);
    EXPECT_EQ(Qor_MsrpSessionSendMessage(sessions_[i], p, &hId), e_Qor_Status_Success);
    Qor_MsrpContentInfoDestroy(&p);
    return hId;
  }
  std::string Log() const { return FileText(dir_.Path() + "/kamailio.log"); }

  TempDir dir_;
  T_Qor_SocketComponent sockets_ = nullptr;
  uint16_t udpPort_ = 0, relayPort_ = 0, ourPorts_[2] = {0, 0};
  std::unique_ptr<KamailioPeer> kamailio_;
  T_Qor_MsrpSession* sessions_[2] = {nullptr, nullptr};
  Owner owners_[2];
};

TEST_F(MsrpSessionsAndKamailio, OurChunksAreAnsweredAndARefusalInterruptsTheMessage) {
  LoopbackCapture capture(dir_.Path(), "tcp port " + std::to_string(relayPort_));
  ASSERT_TRUE(capture.Capturing());
  StartKamailio(MsrpConfig(relayPort_));
  Owner& owner = owners_[0];
  Start(0, Relay("kam1"), e_Qor_MsrpSetup_Active);
  ASSERT_TRUE(WaitUntil([&] { return owner.LastConnection() == e_Qor_Status_Success; }));
  T_Qor_HString hWhole = Send(0, "hello");
  T_Qor_HString hFile = Send(0, std::string(4096, 'f'), nullptr, true, false);
  Send(0, std::string(100, 'g'), hFile, true, true);
  T_Qor_HString hRefused = Send(0, std::string(333, 'r'));
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(owner.results) == 5; }));
  EXPECT_EQ(owner.Copy(owner.results), (std::vector<int>{200, 200, 200, 200, 413}));
  EXPECT_TRUE(WaitUntil([&] { return owner.Count(owner.sent) == 3; }));

  // A session kamailio does not know: its first piece is refused, the rest interrupted.
  Owner& gone = owners_[1];
  Start(1, Relay("gone1"), e_Qor_MsrpSetup_Active);
  ASSERT_TRUE(WaitUntil([&] { return gone.LastConnection() == e_Qor_Status_Success; }));
  T_Qor_HString hCut = Send(1, std::string(2048, 'c'), nullptr, true, false);
  ASSERT_TRUE(WaitUntil([&] { return gone.Aborted() == 1; }));
  // The refusal's result is raised after its read; the interruption's write may come first.
  ASSERT_TRUE(WaitUntil([&] { return gone.Count(gone.results) != 0; }));
  EXPECT_EQ(gone.Copy(gone.results)[0], 481);
  EXPECT_EQ(gone.Count(gone.sent), 0u);

  // Kamailio logs each frame as it reads it, on its own time: the empty '#'
  // chunk that ends the interrupted message is the last frame it is sent.
  const std::string cutEnd = "MSRP-FRAME " + Utf8(hCut) + " 0 #\n";
  EXPECT_TRUE(WaitUntil([&] { return Log().find(cutEnd) != std::string::npos; }));
  const std::string log = Log();
  for (T_Qor_HString h : {hWhole, hFile, hRefused, hCut}) {
    EXPECT_NE(log.find("MSRP-FRAME " + Utf8(h) + " "), std::string::npos) << Utf8(h) << "\n" << log;
  }
  EXPECT_NE(log.find("MSRP-FRAME " + Utf8(hWhole) + " 7 $\n"), std::string::npos) << log;
  EXPECT_NE(log.find("MSRP-FRAME " + Utf8(hFile) + " 2050 +\n"), std::string::npos) << log;
  EXPECT_NE(log.find("MSRP-FRAME " + Utf8(hFile) + " 102 $\n"), std::string::npos) << log;
  EXPECT_NE(log.find(cutEnd), std::string::npos) << log;
  // Every frame counted (tshark reads only a segment's first message): each
  // session's empty binding SEND, then the whole message, the three chunks
  // of the file, the refused one; the cut piece and its interruption.
  const auto frames = [&log](const std::string& pattern) {
    size_t count = 0;
    for (size_t at = log.find(pattern); at != std::string::npos; at = log.find(pattern, at + 1)) count++;
    return count;
  };
  EXPECT_EQ(frames("MSRP-FRAME "), 9u) << log;
  EXPECT_EQ(frames(" 0 $\n"), 2u) << "a binding SEND for each session\n" << log;
  for (T_Qor_HString h : {hWhole, hFile, hRefused, hCut}) Qor_StringDestroy(&h);
  const std::vector<std::string> options = {"-d", "tcp.port==" + std::to_string(relayPort_) + ",msrp"};
  const std::vector<std::string> flags = capture.Fields("msrp.end.line", {"msrp.cnt.flg"}, options);
  EXPECT_NE(std::find(flags.begin(), flags.end(), "#"), flags.end());
  EXPECT_EQ(capture.Flagged(options), std::vector<std::string>());
}

TEST_F(MsrpSessionsAndKamailio, MessagesOfEverySizeArriveThroughTheRelayInEitherRole) {
  StartKamailio(RelayConfig(relayPort_));
  const std::vector<size_t> sizes = {0, 1, 2047, 2048, 2049, 30000};
  const size_t piecesSize = 1u << 20;
  // The sender is session 0; the receiver connects to the relay or waits for it.
  for (T_Qor_Int32 receiverRole : {e_Qor_MsrpSetup_Passive, e_Qor_MsrpSetup_Active}) {
    SCOPED_TRACE(receiverRole);
    const T_Qor_Int32 senderRole = 1 - receiverRole;
    const std::string path0 = Relay("relay1") + " " + Url(ourPorts_[0], "ours0");
    const std::string path1 = Relay("relay1") + " " + Url(ourPorts_[1], "ours1");
    // The one that waits starts first; the other's first SEND opens the relay's way to it.
    if (receiverRole == e_Qor_MsrpSetup_Passive) {
      Start(1, path0, receiverRole);
      Start(0, path1, senderRole);
      ASSERT_TRUE(WaitUntil([&] { return owners_[1].LastConnection() == e_Qor_Status_Success; }));
    } else {
      Start(0, path1, senderRole);
      Start(1, path0, receiverRole);
    }
    ASSERT_TRUE(WaitUntil([&] { return owners_[0].LastConnection() == e_Qor_Status_Success; }));
    // In chunks of 2048, as through a relay: kamailio's module reads no 30,000-byte frame.
    for (size_t size : sizes) {
      T_Qor_HString h = Send(0, Pattern(size), nullptr, true, true);
      Qor_StringDestroy(&h);
    }
    const std::string big = Pattern(piecesSize);
    T_Qor_HString hId = Send(0, big.substr(0, piecesSize / 2), nullptr, true, false);
    Send(0, big.substr(piecesSize / 2), hId, true, true);
    Qor_StringDestroy(&hId);
    Owner& receiver = owners_[1];
    const bool all = WaitUntil([&] { return receiver.Count(receiver.bodies) == sizes.size() + 1; });
    std::string got;
    for (const std::string& body : receiver.Copy(receiver.bodies)) got += std::to_string(body.size()) + " ";
    ASSERT_TRUE(all) << got << "\n" << Log();
    for (size_t i = 0; i < sizes.size(); i++) EXPECT_TRUE(receiver.bodies[i] == Pattern(sizes[i])) << sizes[i];
    EXPECT_TRUE(receiver.bodies.back() == big);
    EXPECT_EQ(receiver.Aborted(), 0);
    for (int i = 0; i < 2; i++) {
      Qor_MsrpSessionDestroy(&sessions_[i]);
      owners_[i].Clear();
    }
    EXPECT_EQ(receiver.Count(receiver.bodies), 0u);
  }
}

}  // namespace
