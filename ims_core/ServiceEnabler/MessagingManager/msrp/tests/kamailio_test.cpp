// Our SEND chunks as kamailio's msrp module reads them: each is answered
// on the same connection, read back by our framing and response reader,
// and kamailio's log shows each Message-ID with its body length (the
// module counts the body's closing CR LF).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "msrp_test_util.h"
#include "peer_process.h"
#include "qor_msrp.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

std::string MsrpConfig(uint16_t usTcpPort) {
  return "listen=tcp:127.0.0.1:" + std::to_string(usTcpPort) +
         "\ntcp_accept_no_cl=yes\n"
         "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"xlog.so\"\n"
         "loadmodule \"msrp.so\"\n"
         "request_route {\n  drop;\n}\n"
         "event_route[msrp:frame-in] {\n"
         "  xlog(\"L_ERR\", \"MSRP-FRAME $msrp(msgid) $msrp(bodylen)\\n\");\n"
         "  if ($msrp(msgid) == \"too-big\") {\n    msrp_reply(\"413\", \"Too big\");\n    exit;\n  }\n"
         "  if ($msrp(method) == \"SEND\") msrp_reply(\"200\", \"OK\");\n"
         "}\n";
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
  std::string Log() const {
    std::ifstream log(dir_.Path() + "/kamailio.log");
    return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  }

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
  EXPECT_NE(log.find("MSRP-FRAME whole-1 7"), std::string::npos) << log;
  EXPECT_NE(log.find("MSRP-FRAME file-1 2050"), std::string::npos) << log;
  EXPECT_NE(log.find("MSRP-FRAME file-1 102"), std::string::npos) << log;
  Qor_MsrpTransferDestroy(&pWhole);
  Qor_MsrpTransferDestroy(&pFile);
  Qor_MsrpTransferDestroy(&pRefused);
}

}  // namespace
