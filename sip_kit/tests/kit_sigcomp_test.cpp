// Signalling compression through a running kit: a loopback UDP peer with a
// compression system of its own asks for comp=sigcomp and talks compressed
// SIP with the kit both ways; a plain peer on the same port is still parsed.
#include <poll.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit_sipp.h"
#include "qor_digest.h"
#include "vorn_sigcomp.h"

namespace {

struct PeerOutput {
  int status = -1;
  std::string data;
};
PeerOutput& LastOutput() {
  static PeerOutput out;
  return out;
}
void OnPeerData(uintptr_t, int status, uint8_t* data, uint32_t length) {
  LastOutput() = {status, std::string(reinterpret_cast<const char*>(data), length)};
}
uint32_t& PeerCompartment() {
  static uint32_t id;
  return id;
}
void OnPeerCreated(int, uint32_t id, uintptr_t) { PeerCompartment() = id; }

const uint8_t* Raw(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
uint32_t Size(const std::string& s) { return static_cast<uint32_t>(s.size()); }

// The bytes of the socket's next read: "" after 3 s, or at its end.
std::string NextRead(int iSocket) {
  pollfd pfd{iSocket, POLLIN, 0};
  if (poll(&pfd, 1, 3000) != 1) return "";
  char buffer[65536];
  const ssize_t n = recv(iSocket, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

// A socket bound to a free loopback port; the port.
uint16_t BindLoopback(int iSocket) {
  sockaddr_in addr = LoopbackAddress(0);
  bind(iSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(iSocket, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// The far end's compression system, with one compartment for the kit.
class PeerSystem {
 public:
  explicit PeerSystem(uint16_t usPort) {
    m_system.init(usPort, nullptr);
    m_system.configure(32768, 32, 2, nullptr);
    m_system.compartment_create(0, 8192, 0, OnPeerCreated);
    m_uiCompartment = PeerCompartment();
    m_system.select_algorithm(m_uiCompartment, 2, nullptr);
  }
  // A compressed datagram's text, its states kept in the kit's compartment.
  std::string Decompress(const std::string& datagram) {
    LastOutput() = {};
    m_system.decompress(++m_uiKey, 0, Raw(datagram), Size(datagram), OnPeerData);
    if (LastOutput().status != VORN_SIGCOMP_DECOMPRESSED) return "";
    m_system.decompression_confirm(m_uiCompartment, m_uiKey, nullptr);
    return LastOutput().data;
  }
  // Stream bytes as they arrive: the texts of the messages they complete.
  std::vector<std::string> Feed(const std::string& chunk) {
    std::vector<std::string> texts;
    LastOutput() = {};
    m_system.decompress(kStreamKey, 1, Raw(chunk), Size(chunk), OnPeerData);
    while (LastOutput().status == VORN_SIGCOMP_DECOMPRESSED) {
      texts.push_back(LastOutput().data);
      LastOutput() = {};
      m_system.decompression_confirm(m_uiCompartment, kStreamKey, nullptr);
    }
    return texts;
  }
  // The NACK this system answers stream bytes with ("" when it decompresses them).
  std::string NackFor(const std::string& chunk) {
    LastOutput() = {};
    m_system.decompress(++m_uiKey, 1, Raw(chunk), Size(chunk), OnPeerData);
    return LastOutput().status == VORN_SIGCOMP_SEND_NACK ? LastOutput().data : "";
  }
  std::string Compress(const std::string& text, bool bStream) {
    LastOutput() = {};
    m_system.compress(m_uiCompartment, 0, bStream, Raw(text), Size(text), OnPeerData);
    EXPECT_EQ(LastOutput().status, VORN_SIGCOMP_COMPRESSED);
    return LastOutput().data;
  }

 private:
  static constexpr uintptr_t kStreamKey = 1u << 30;
  vorn_sigcomp_instance m_system;
  uint32_t m_uiCompartment = 0;
  uintptr_t m_uiKey = 0;
};

// The header line of a message that starts with the name.
std::string HeaderLine(const std::string& text, const std::string& name) {
  const size_t at = text.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  return text.substr(at + 2, text.find("\r\n", at + 2) - at - 2);
}

// The far end over UDP: a socket on loopback and its compression system.
class SigCompPeer {
 public:
  SigCompPeer() : m_iSocket(socket(AF_INET, SOCK_DGRAM, 0)), m_usPort(BindLoopback(m_iSocket)),
                  m_system(m_usPort) {}
  ~SigCompPeer() { close(m_iSocket); }
  uint16_t Port() const { return m_usPort; }

  // The next datagram (empty after 3 s).
  std::string Receive() { return NextRead(m_iSocket); }
  std::string Decompress(const std::string& datagram) { return m_system.Decompress(datagram); }
  // The next datagram of the request with this Call-ID and its text (both
  // empty after 3 s of nothing). With T1 this short, a reader running late
  // finds the retransmissions of earlier requests queued before it.
  std::pair<std::string, std::string> ReceiveRequest(const std::string& callId) {
    for (;;) {
      const std::string wire = Receive();
      if (wire.empty()) return {};
      std::string text = Decompress(wire);
      if (HeaderLine(text, "Call-ID") == "Call-ID: " + callId) return {wire, std::move(text)};
    }
  }
  void SendPlain(uint16_t usPort, const std::string& text) {
    sockaddr_in to = LoopbackAddress(usPort);
    sendto(m_iSocket, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  void SendCompressed(uint16_t usPort, const std::string& text) {
    SendPlain(usPort, m_system.Compress(text, false));
  }

 private:
  int m_iSocket = -1;
  uint16_t m_usPort = 0;
  PeerSystem m_system;
};

// The far end over TCP: one connection, opened to the kit or accepted from
// it, that carries a SigComp stream both ways.
class TcpSigCompPeer {
 public:
  TcpSigCompPeer()
      : m_iListen(socket(AF_INET, SOCK_STREAM, 0)), m_usPort(Listen(m_iListen)),
        m_system(m_usPort) {}
  ~TcpSigCompPeer() {
    close(m_iListen);
    if (m_iConn >= 0) close(m_iConn);
  }
  uint16_t Port() const { return m_usPort; }

  bool Connect(uint16_t usKitPort) {
    m_iConn = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = LoopbackAddress(usKitPort);
    return connect(m_iConn, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  bool Accept() {
    pollfd pfd{m_iListen, POLLIN, 0};
    if (poll(&pfd, 1, 3000) != 1) return false;
    m_iConn = accept(m_iListen, nullptr, nullptr);
    return m_iConn >= 0;
  }
  std::string Compress(const std::string& text) { return m_system.Compress(text, true); }
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(m_iConn, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // The bytes of the next read ("" after 3 s, or once the kit closed).
  std::string ReceiveRaw() { return NextRead(m_iConn); }
  // The text of the next message the kit sends, read in whatever pieces
  // the stream brings ("" when none comes).
  std::string NextMessage() {
    if (m_texts.empty()) m_sLastBytes.clear();
    while (m_texts.empty()) {
      const std::string chunk = ReceiveRaw();
      if (chunk.empty()) return "";
      m_sLastBytes += chunk;
      for (std::string& text : m_system.Feed(chunk)) m_texts.push_back(std::move(text));
    }
    std::string text = m_texts.front();
    m_texts.erase(m_texts.begin());
    return text;
  }
  // The stream bytes read for the last message, when the kit sent one
  // message at a time.
  const std::string& LastBytes() const { return m_sLastBytes; }
  // True when the kit closed the connection within 3 s.
  bool ClosedByKit() {
    pollfd pfd{m_iConn, POLLIN, 0};
    char byte = 0;
    return poll(&pfd, 1, 3000) == 1 && recv(m_iConn, &byte, 1, 0) <= 0;
  }

 private:
  static uint16_t Listen(int iSocket) {
    const uint16_t usPort = BindLoopback(iSocket);
    listen(iSocket, 4);
    return usPort;
  }

  int m_iListen = -1;
  uint16_t m_usPort = 0;
  int m_iConn = -1;
  PeerSystem m_system;
  std::vector<std::string> m_texts;
  std::string m_sLastBytes;
};

// The NACK of RFC 4077 a peer sends when it lacks the state a message names.
std::string StateNotFoundNack(const std::string& message) {
  T_Qor_Sha1Context xContext;
  Qor_Sha1Reset(&xContext);
  Qor_Sha1Input(&xContext, reinterpret_cast<const T_Qor_UInt8*>(message.data()),
                static_cast<T_Qor_UInt32>(message.size()));
  EXPECT_EQ(Qor_Sha1Result(&xContext), 1);
  std::string nack("\xF8\x00\x01\x01\x00\x00\x00", 7);
  for (T_Qor_UInt32 uiWord : xContext.auiIntermediateHash)
    for (int iShift = 24; iShift >= 0; iShift -= 8)
      nack.push_back(static_cast<char>((uiWord >> iShift) & 0xFF));
  return nack + message.substr(1, 6);  // the partial state id it names
}

bool IsSigComp(const std::string& datagram) {
  return !datagram.empty() && (static_cast<uint8_t>(datagram[0]) & 0xF8) == 0xF8;
}
// The header's length bits: 0 for an uploaded bytecode, else a state reference.
bool UploadsBytecode(const std::string& datagram) {
  return IsSigComp(datagram) && (static_cast<uint8_t>(datagram[0]) & 0x03) == 0;
}

// The 200 to a request's text, as the peer writes it.
std::string OkTo(const std::string& request) {
  return "SIP/2.0 200 OK\r\n" + HeaderLine(request, "Via") + "\r\n" +
         HeaderLine(request, "From") + "\r\n" + HeaderLine(request, "To") + ";tag=p1\r\n" +
         HeaderLine(request, "Call-ID") + "\r\n" + HeaderLine(request, "CSeq") +
         "\r\nContent-Length: 0\r\n\r\n";
}

std::string RequestTo(const char* method, uint16_t usKitPort, uint16_t usPeerPort,
                      const std::string& viaParams, const std::string& callId,
                      const std::string& transport = "UDP") {
  const std::string kit = "sip:kit@127.0.0.1:" + std::to_string(usKitPort);
  return std::string(method) + " " + kit + " SIP/2.0\r\nVia: SIP/2.0/" + transport + " 127.0.0.1:" +
         std::to_string(usPeerPort) + ";branch=z9hG4bK" + callId + viaParams +
         "\r\nMax-Forwards: 70\r\nFrom: <sip:peer@127.0.0.1>;tag=f" + callId + "\r\nTo: <" + kit +
         ">\r\nCall-ID: " + callId + "\r\nCSeq: 1 " + method +
         "\r\nContact: <sip:peer@127.0.0.1:" + std::to_string(usPeerPort) +
         ">\r\nContent-Length: 0\r\n\r\n";
}

// Sends an OPTIONS from the kit to the peer's port, its URI parameters
// asking for compression (and naming the transport).
constexpr char kOverUdp[] = ";comp=sigcomp";
constexpr char kOverTcp[] = ";transport=tcp;comp=sigcomp";
std::string Target(uint16_t usPort, const char* pcParams) {
  return "sip:peer@127.0.0.1:" + std::to_string(usPort) + pcParams;
}
bool KitSendsOptions(const KitUa& ua, uint16_t usPort, const char* pcParams,
                     const std::string& callId) {
  x_IFX_SIP_Message* pRequest = NewRequest("OPTIONS", usPort, callId.c_str(), "");
  if (pRequest == nullptr) return false;
  IFX_SIP_MsgSetRequestUri(pRequest, Target(usPort, pcParams).c_str());
  const int iSent = IFX_SIP_SendRequest(ua.Instance(), pRequest, 0, nullptr);
  IFX_SIP_MsgRelease(&pRequest);
  return iSent == 0;
}

class KitSigComp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { KitUa::EnsureSockets(); }
  void SetUp() override {
    m_ua.CompressSignalling();
    ASSERT_TRUE(m_ua.Start(FreeLoopbackPort(), 0, 100));
  }
  void TearDown() override { m_ua.Stop(); }
  // OPTIONS round trips until the kit names a state at the peer instead of
  // uploading its bytecode (the peer's feedback acknowledges one): that
  // message as it came, or "" when none did. The peer reads each message
  // (its bytes and text, by its Call-ID) and answers the text with a
  // compressed 200.
  using Read = std::function<std::pair<std::string, std::string>(const std::string&)>;
  using Answer = std::function<void(const std::string&)>;
  std::string UntilStateReference(uint16_t usPort, const char* pcParams, const Read& read,
                                  const Answer& answer) {
    for (int i = 0; i < 5; ++i) {
      const std::string callId = "sc-r" + std::to_string(i);
      if (!KitSendsOptions(m_ua, usPort, pcParams, callId)) return "";
      const auto [wire, text] = read(callId);
      if (text.empty()) return "";
      answer(OkTo(text));
      ++m_answered;
      if (m_ua.WaitFor(m_answered).size() < m_answered) return "";
      if (!UploadsBytecode(wire)) return wire;
    }
    return "";
  }
  std::string UntilStateReference() {
    return UntilStateReference(
        m_peer.Port(), kOverUdp,
        [&](const std::string& callId) { return m_peer.ReceiveRequest(callId); },
        [&](const std::string& text) { m_peer.SendCompressed(m_ua.Port(), text); });
  }
  KitUa m_ua;
  SigCompPeer m_peer;
  size_t m_answered = 0;
};

TEST_F(KitSigComp, ARequestToACompressingHopGoesCompressedAndItsRetransmissionIsTheSameBytes) {
  ASSERT_TRUE(KitSendsOptions(m_ua, m_peer.Port(), kOverUdp, "sc-1"));
  const std::string target = Target(m_peer.Port(), kOverUdp);

  const std::string first = m_peer.Receive();
  ASSERT_TRUE(IsSigComp(first));
  const std::string text = m_peer.Decompress(first);
  ASSERT_EQ(text.rfind("OPTIONS " + target + " SIP/2.0\r\n", 0), 0u) << text;
  EXPECT_NE(HeaderLine(text, "Via").find(";comp=sigcomp"), std::string::npos) << text;
  EXPECT_EQ(m_peer.Receive(), first);  // timer A resends the compressed bytes

  m_peer.SendCompressed(m_ua.Port(), OkTo(text));
  std::vector<Received> got = m_ua.WaitFor(1);
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0].status, 200);
}

// Once the peer has answered, the kit names its states instead of uploading
// the bytecode; ten newer peers push the compartment out, and the next
// message to it starts afresh.
TEST_F(KitSigComp, TheEleventhPeerPushesOutTheOldestCompartment) {
  ASSERT_FALSE(UntilStateReference().empty());

  std::vector<std::unique_ptr<SigCompPeer>> others;
  for (int i = 0; i < 10; ++i) {
    others.push_back(std::make_unique<SigCompPeer>());
    ASSERT_TRUE(KitSendsOptions(m_ua, others.back()->Port(), kOverUdp, "sc-o" + std::to_string(i)));
    ASSERT_TRUE(IsSigComp(others.back()->Receive()));
  }
  ASSERT_TRUE(KitSendsOptions(m_ua, m_peer.Port(), kOverUdp, "sc-e3"));
  const std::string third = m_peer.ReceiveRequest("sc-e3").first;
  ASSERT_TRUE(IsSigComp(third));
  EXPECT_TRUE(UploadsBytecode(third)) << "a fresh compartment";
  EXPECT_NE(m_peer.Decompress(third).find("sc-e3"), std::string::npos);
}

// A peer that lost the kit's states answers a state reference with a NACK;
// the kit compresses the text again, uploading, and retransmits that.
TEST_F(KitSigComp, ANackForAMissingStateIsAnsweredByUploadingAgain) {
  ASSERT_FALSE(UntilStateReference().empty());
  ASSERT_TRUE(KitSendsOptions(m_ua, m_peer.Port(), kOverUdp, "sc-n2"));
  const std::string byState = m_peer.ReceiveRequest("sc-n2").first;
  ASSERT_TRUE(IsSigComp(byState));
  ASSERT_FALSE(UploadsBytecode(byState));

  m_peer.SendPlain(m_ua.Port(), StateNotFoundNack(byState));
  std::string again = m_peer.Receive();
  for (int i = 0; i < 10 && again == byState; ++i) again = m_peer.Receive();
  ASSERT_TRUE(IsSigComp(again));
  EXPECT_TRUE(UploadsBytecode(again));
  SigCompPeer restarted;  // a system without the kit's states takes it
  EXPECT_NE(restarted.Decompress(again).find("sc-n2"), std::string::npos);
}

TEST_F(KitSigComp, ACompressedInviteIsAnsweredCompressedFromTheTryingOn) {
  m_peer.SendCompressed(m_ua.Port(), RequestTo("INVITE", m_ua.Port(), m_peer.Port(),
                                               ";comp=sigcomp", "sc-2"));
  const std::string trying = m_peer.Receive();
  ASSERT_TRUE(IsSigComp(trying));
  EXPECT_EQ(m_peer.Decompress(trying).rfind("SIP/2.0 100 ", 0), 0u);
  const std::string ok = m_peer.Receive();
  ASSERT_TRUE(IsSigComp(ok));
  EXPECT_EQ(m_peer.Decompress(ok).rfind("SIP/2.0 200 OK\r\n", 0), 0u);
  std::vector<Received> got = m_ua.WaitFor(1);
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0].method, "INVITE");
}

// sipp speaks no SigComp: its requests to the compressing port are parsed
// and answered, and a request to it (no comp=sigcomp) goes plain.
TEST_F(KitSigComp, SippAsAPlainPeerIsServedAndReached) {
  if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  std::vector<std::string> args = SippArgs("uac_options_message.xml", "u1", FreeLoopbackPort());
  args.insert(args.begin(), "127.0.0.1:" + std::to_string(m_ua.Port()));
  EXPECT_EQ(RunSipp(args), 0);
  SippServer sipp("uas_message.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  EXPECT_EQ(sipp.Send(m_ua, "MESSAGE", "sc-sipp", "plain"), 0);
  EXPECT_EQ(sipp.Finish(), 0);
  std::vector<Received> got = m_ua.WaitFor(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].method, "OPTIONS");
  EXPECT_EQ(got[1].method, "MESSAGE");
  EXPECT_EQ(got[2].status, 200);
}

TEST_F(KitSigComp, APlainPeerOnTheSamePortIsAnsweredPlain) {
  m_peer.SendPlain(m_ua.Port(), RequestTo("OPTIONS", m_ua.Port(), m_peer.Port(), "", "sc-3"));
  EXPECT_EQ(m_peer.Receive().rfind("SIP/2.0 200 OK\r\n", 0), 0u);
}

// A NACK may go back first; no SIP answer comes for the broken message.
TEST_F(KitSigComp, BytesThatDoNotDecompressAreDroppedAndTheKitGoesOn) {
  m_peer.SendPlain(m_ua.Port(), std::string("\xF8\x00\x00\x01garbage", 11));
  m_peer.SendPlain(m_ua.Port(), RequestTo("OPTIONS", m_ua.Port(), m_peer.Port(), "", "sc-4"));
  std::string answer = m_peer.Receive();
  if (IsSigComp(answer)) answer = m_peer.Receive();
  EXPECT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("sc-4"), std::string::npos);
}

// Over TCP the SigComp messages are record-marked; the kit reads them in
// whatever pieces they arrive (an end delimiter cut in two, two messages
// in one segment) and answers each compressed on the same connection.
TEST_F(KitSigComp, OverTcpCompressedRequestsInAnyPiecesAreAnsweredCompressedOnTheConnection) {
  TcpSigCompPeer peer;
  ASSERT_TRUE(peer.Connect(m_ua.Port()));
  auto request = [&](const std::string& callId) {
    return peer.Compress(
        RequestTo("OPTIONS", m_ua.Port(), peer.Port(), ";comp=sigcomp", callId, "TCP"));
  };
  const std::string first = request("sc-t1");
  ASSERT_EQ(first.substr(first.size() - 2), "\xFF\xFF");
  const size_t half = first.size() / 2;
  for (const std::string& piece :
       {first.substr(0, half), first.substr(half, first.size() - 1 - half), first.substr(first.size() - 1)}) {
    peer.Send(piece);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string answer = peer.NextMessage();
  EXPECT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("sc-t1"), std::string::npos);

  peer.Send(request("sc-t2") + request("sc-t3"));
  for (const char* callId : {"sc-t2", "sc-t3"}) {
    const std::string next = peer.NextMessage();
    EXPECT_EQ(next.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << next;
    EXPECT_NE(next.find(callId), std::string::npos) << next;
  }
  std::vector<Received> got = m_ua.WaitFor(3);
  ASSERT_EQ(got.size(), 3u);
  for (const Received& item : got) EXPECT_EQ(item.transport, IFX_SIP_TCP);
}

TEST_F(KitSigComp, ARequestToACompressingHopOverTcpGoesAsASigCompStream) {
  TcpSigCompPeer peer;
  ASSERT_TRUE(KitSendsOptions(m_ua, peer.Port(), kOverTcp, "sc-t4"));
  const std::string target = Target(peer.Port(), kOverTcp);
  ASSERT_TRUE(peer.Accept());
  const std::string text = peer.NextMessage();
  ASSERT_EQ(text.rfind("OPTIONS " + target + " SIP/2.0\r\n", 0), 0u) << text;
  const std::string via = HeaderLine(text, "Via");
  EXPECT_NE(via.find("SIP/2.0/TCP "), std::string::npos) << via;
  EXPECT_NE(via.find(";comp=sigcomp"), std::string::npos) << via;
  peer.Send(peer.Compress(OkTo(text)));
  std::vector<Received> got = m_ua.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 200);
}

// Over TCP a NACK names the message without its record marking: the kit
// finds it all the same and sends the text again, uploading its bytecode,
// on the connection.
TEST_F(KitSigComp, ANackOverTcpIsAnsweredOnTheConnection) {
  TcpSigCompPeer peer;
  bool bAccepted = false;
  ASSERT_FALSE(UntilStateReference(
                   peer.Port(), kOverTcp,
                   [&](const std::string&) {
                     bAccepted = bAccepted || peer.Accept();
                     const std::string text = peer.NextMessage();
                     return std::make_pair(peer.LastBytes(), text);
                   },
                   [&](const std::string& text) { peer.Send(peer.Compress(text)); })
                   .empty());
  ASSERT_TRUE(KitSendsOptions(m_ua, peer.Port(), kOverTcp, "sc-t7"));
  ASSERT_NE(peer.NextMessage().find("sc-t7"), std::string::npos);
  const std::string byState = peer.LastBytes();
  ASSERT_FALSE(UploadsBytecode(byState));

  PeerSystem restarted(peer.Port());  // without the kit's states
  const std::string nack = restarted.NackFor(byState);
  ASSERT_FALSE(nack.empty());
  peer.Send(nack);
  const std::string again = peer.NextMessage();
  ASSERT_NE(again.find("sc-t7"), std::string::npos) << again;
  EXPECT_TRUE(UploadsBytecode(peer.LastBytes()));
  EXPECT_EQ(restarted.Feed(peer.LastBytes()), std::vector<std::string>{again});
}

// A stream whose record marking breaks cannot be resynchronised: the kit
// closes that connection and goes on serving the others, plain SIP over
// TCP included.
TEST_F(KitSigComp, AStreamThatBreaksItsFramingIsClosedAndOtherConnectionsAreServed) {
  TcpSigCompPeer broken;
  ASSERT_TRUE(broken.Connect(m_ua.Port()));
  broken.Send(std::string("\xF8\x01\x02\xFF\x80", 5));  // FF 80 is a reserved escape
  EXPECT_TRUE(broken.ClosedByKit());

  TcpSigCompPeer plain;
  ASSERT_TRUE(plain.Connect(m_ua.Port()));
  plain.Send(RequestTo("OPTIONS", m_ua.Port(), plain.Port(), "", "sc-t5", "TCP"));
  const std::string answer = plain.ReceiveRaw();
  EXPECT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("sc-t5"), std::string::npos);
}

}  // namespace
