// The kit's instance against sipp on loopback, over UDP and TCP: requests
// from sipp reach the callbacks as parsed messages on the SIP thread and
// the answers satisfy sipp's scenario; a request of the kit reaches sipp and
// its response comes back, all through transactions (retransmission,
// absorption of copies, the ACK of a failure). Also timer expiries on the SIP thread and the
// refusal of TLS.
#include <poll.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "ifx_sip_transaction.h"
#include "kit_sipp.h"
#include "qor_dns.h"

namespace {

class KitAgainstSipp : public KitWithSipp<::testing::TestWithParam<const char*>> {
 protected:
  uint8_t Transport() const {
    return std::strcmp(GetParam(), "t1") == 0 ? IFX_SIP_TCP : IFX_SIP_UDP;
  }
};

TEST_P(KitAgainstSipp, RequestsFromSippArriveParsedOnTheSipThreadAndItsScenarioPasses) {
  std::vector<std::string> args =
      SippArgs("uac_options_message.xml", GetParam(), FreeLoopbackPort());
  args.insert(args.begin(), "127.0.0.1:" + std::to_string(m_ua.Port()));
  EXPECT_EQ(RunSipp(args), 0);
  std::vector<Received> received = m_ua.WaitFor(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].method, "OPTIONS");
  EXPECT_EQ(received[1].method, "MESSAGE");
  EXPECT_EQ(received[1].body, "hello kit\r\n");
  for (const Received& item : received) {
    EXPECT_EQ(item.thread, m_ua.SipThread());
    EXPECT_EQ(item.transport, Transport());
  }
}

TEST_P(KitAgainstSipp, ARequestOfTheKitReachesSippAndItsResponseComesBack) {
  SippServer sipp("uas_message.xml", GetParam());
  ASSERT_TRUE(sipp.Listening());
  // Through a client transaction: a response to a request sent outside any
  // transaction would have nowhere to go.
  EXPECT_EQ(sipp.Send(m_ua, "MESSAGE", "kit-call-1", "hi"), 0);
  std::vector<Received> received = m_ua.WaitFor(1);
  EXPECT_EQ(sipp.Finish(), 0);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0].status, 200);
  EXPECT_EQ(received[0].thread, m_ua.SipThread());
  EXPECT_EQ(received[0].transport, Transport());
}

TEST_P(KitAgainstSipp, ABusyAnswerToAnInviteIsAcknowledgedInsideTheClientTransaction) {
  SippServer sipp("uas_invite_busy.xml", GetParam());
  ASSERT_TRUE(sipp.Listening());
  EXPECT_EQ(sipp.Send(m_ua, "INVITE", "kit-busy-1", ""), 0);
  std::vector<Received> received = m_ua.WaitFor(1);
  EXPECT_EQ(sipp.Finish(), 0) << "sipp saw no ACK of its 486";
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].status, 486);
  EXPECT_EQ(received[0].thread, m_ua.SipThread());
}

INSTANTIATE_TEST_SUITE_P(OverUdpAndTcp, KitAgainstSipp, ::testing::Values("u1", "t1"));

// Over UDP, where requests are retransmitted.
class KitTransactionsOverUdp : public KitWithSipp<::testing::Test> {};

TEST_F(KitTransactionsOverUdp, ARepeatedRequestIsAnsweredAgainButOfferedOnce) {
  std::vector<std::string> args = SippArgs("uac_message_repeated.xml", "u1", FreeLoopbackPort());
  args.push_back("-nr");  // sipp would otherwise swallow its own copy
  args.insert(args.begin(), "127.0.0.1:" + std::to_string(m_ua.Port()));
  EXPECT_EQ(RunSipp(args), 0) << "sipp got no second 200";
  // sipp has seen both answers, so the copy has been handled by now.
  std::vector<Received> received = m_ua.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, "once only\r\n");
}

TEST_F(KitTransactionsOverUdp, AnUnansweredRequestIsSentAgainAfterT1AndTheAnswerCompletesIt) {
  SippServer sipp("uas_message_second_copy.xml", "u1", true);
  ASSERT_TRUE(sipp.Listening());
  auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(sipp.Send(m_ua, "MESSAGE", "kit-retransmit-1", "again"), 0);
  std::vector<Received> received = m_ua.WaitFor(1);
  EXPECT_EQ(sipp.Finish(), 0);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].status, 200);
  EXPECT_EQ(received[0].thread, m_ua.SipThread());
  // sipp answers only the second copy: not before T1 (500 ms), and well
  // before the third copy at 3 x T1 would have been needed.
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(received[0].at - sent).count();
  EXPECT_GE(elapsed, 500);
  EXPECT_LT(elapsed, 1500);
}

// A DNS server on a loopback port for the duration of a test: it knows one
// name with its IPv4 addresses (127.0.0.x, in order) and answers every other
// query "no such name".
class LoopbackDns {
 public:
  LoopbackDns(std::string known, std::vector<uint8_t> hosts)
      : m_known(std::move(known)), m_hosts(std::move(hosts)) {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_usPort = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~LoopbackDns() {
    m_bStop = true;
    m_thread.join();
    close(m_fd);
  }
  std::string Server() const { return "127.0.0.1:" + std::to_string(m_usPort); }

 private:
  // The query's name in dotted form, and where its question ends.
  static std::string NameOf(const uint8_t* pQuery, size_t uiLength, size_t* puiEnd) {
    std::string name;
    size_t i = 12;
    while (i < uiLength && pQuery[i] != 0 && i + 1 + pQuery[i] <= uiLength) {
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(pQuery + i + 1), pQuery[i]);
      i += 1 + pQuery[i];
    }
    *puiEnd = i + 5;  // the root label, type and class
    return name;
  }

  void Serve() {
    while (!m_bStop) {
      pollfd pfd{m_fd, POLLIN, 0};
      if (poll(&pfd, 1, 50) != 1) continue;
      uint8_t query[512];
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      ssize_t length =
          recvfrom(m_fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      size_t end = 0;
      if (length < 17) continue;
      std::string name = NameOf(query, static_cast<size_t>(length), &end);
      if (end > static_cast<size_t>(length)) continue;
      bool known = name == m_known;
      bool address = known && query[end - 4] == 0 && query[end - 3] == 1;
      std::vector<uint8_t> reply(query, query + end);
      reply[2] = 0x81;
      reply[3] = known ? 0x80 : 0x83;
      reply[7] = address ? static_cast<uint8_t>(m_hosts.size()) : 0;
      reply[9] = reply[11] = 0;
      for (size_t n = 0; address && n < m_hosts.size(); ++n)
        reply.insert(reply.end(), {0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, m_hosts[n]});
      sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  }

  std::string m_known;
  std::vector<uint8_t> m_hosts;
  int m_fd = -1;
  uint16_t m_usPort = 0;
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
};

TEST_F(KitTransactionsOverUdp, ANamedServerIsLocatedOffTheSipThreadAndTheRequestReachesIt) {
  LoopbackDns dns("kit-peer.test", {1});
  ASSERT_EQ(Qor_SocketsSetDnsServers(dns.Server().c_str()), e_Qor_Status_Success);
  SippServer sipp("uas_message.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  EXPECT_EQ(sipp.Send(m_ua, "MESSAGE", "kit-located-1", "found", "kit-peer.test"), 0);
  // A name nobody knows ends its transaction with an address error.
  EXPECT_EQ(sipp.Send(m_ua, "MESSAGE", "kit-located-2", "lost", "nobody.test"), 0);
  std::vector<Received> received = m_ua.WaitFor(2);
  EXPECT_EQ(sipp.Finish(), 0);
  Qor_SocketsSetDnsServers(nullptr);
  ASSERT_EQ(received.size(), 2u);
  bool answered = false, failed = false;
  for (const Received& item : received) {
    EXPECT_EQ(item.thread, m_ua.SipThread());
    answered = answered || item.status == 200;
    failed = failed || item.error == IFX_SIP_TXN_ERR_ADDRESS;
  }
  EXPECT_TRUE(answered);
  EXPECT_TRUE(failed);
}

// A TCP client of the kit that connects and then says nothing, or one
// request whose answer it reads.
class TcpClient {
 public:
  explicit TcpClient(uint16_t usPort) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address = LoopbackAddress(usPort);
    m_bConnected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TcpClient() { close(m_fd); }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;
  bool Connected() const { return m_bConnected; }
  // Sends an OPTIONS and waits (bounded) for the start of the answer.
  std::string Ask(uint16_t usKitPort, int iCall) const {
    const std::string call = "idle-" + std::to_string(iCall);
    const std::string request =
        "OPTIONS sip:kit@127.0.0.1:" + std::to_string(usKitPort) +
        " SIP/2.0\r\n"
        "Via: SIP/2.0/TCP 127.0.0.1:5999;branch=z9hG4bK-" +
        call +
        "\r\n"
        "From: <sip:idle@127.0.0.1>;tag=i1\r\nTo: <sip:kit@127.0.0.1>\r\n"
        "Call-ID: " +
        call + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    if (send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
      return "";
    pollfd pfd{m_fd, POLLIN, 0};
    if (poll(&pfd, 1, 10000) != 1) return "";
    char answer[64] = {};
    ssize_t length = recv(m_fd, answer, sizeof answer - 1, 0);
    return length > 0 ? std::string(answer, static_cast<size_t>(length)) : "";
  }

 private:
  int m_fd;
  bool m_bConnected = false;
};

class KitConnections : public KitWithSipp<::testing::Test> {};

// Peers that connect, say one thing and then stay silent fill the
// connection table; the idlest of them gives way, so each newcomer is
// served and the kit still reaches its next hop over TCP.
TEST_F(KitConnections, IdleIncomingConnectionsGiveWayToNewOnesAndToOurOwn) {
  constexpr int kIdlePeers = 40;
  std::vector<std::unique_ptr<TcpClient>> idle;
  for (int i = 0; i < kIdlePeers; ++i) {
    idle.push_back(std::make_unique<TcpClient>(m_ua.Port()));
    ASSERT_TRUE(idle.back()->Connected());
    ASSERT_EQ(idle.back()->Ask(m_ua.Port(), i).rfind("SIP/2.0 200", 0), 0u) << "peer " << i;
  }
  SippServer sipp("uas_options.xml", "t1");
  ASSERT_TRUE(sipp.Listening());
  EXPECT_EQ(sipp.Send(m_ua, "OPTIONS", "kit-after-idle-1", ""), 0);
  std::vector<Received> received = m_ua.WaitFor(kIdlePeers + 1);
  EXPECT_EQ(sipp.Finish(), 0);
  ASSERT_EQ(received.size(), kIdlePeers + 1u);
  EXPECT_EQ(received.back().status, 200);
  EXPECT_EQ(received.back().transport, IFX_SIP_TCP);
}

// A short T1 (so 64 x T1 is 3.2 s) for a flood that fills the timer table.
class KitUnderFlood : public ::testing::Test {
 protected:
  static constexpr uint16_t kT1Ms = 50;
  static void SetUpTestSuite() { KitUa::EnsureSockets(); }
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    ASSERT_TRUE(m_ua.Start(FreeLoopbackPort(), 0, kT1Ms));
  }
  void TearDown() override { m_ua.Stop(); }
  KitUa m_ua;
};

// After a flood of OPTIONS (far more than a table of a hundred timers would
// hold for 64 T1), a request to a silent peer is still sent again at T1,
// 2 T1, 4 T1 ... and times out at 64 T1.
TEST_F(KitUnderFlood, ARequestToASilentPeerStillRetransmitsAndTimesOut) {
  std::vector<std::string> args = SippArgs("uac_options_flood.xml", "u1", FreeLoopbackPort());
  args[3] = "800";  // -m: the number of requests
  args.insert(args.end(), {"-r", "1000", "-rp", "1000"});
  args.insert(args.begin(), "127.0.0.1:" + std::to_string(m_ua.Port()));
  // Its verdict is not the point (a loaded machine may drop a datagram):
  // the table has been filled.
  RunSipp(args);
  const size_t flood = m_ua.WaitFor(0).size();
  ASSERT_GT(flood, 0u);

  LoopbackUdpPeer silent;
  x_IFX_SIP_Message* pRequest =
      NewRequest("MESSAGE", silent.Port(), "kit-after-flood-1", "anyone?");
  x_IFX_SIP_Peer xPeer = LoopbackPeer(silent.Port(), IFX_SIP_UDP);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(IFX_SIP_SendRequest(m_ua.Instance(), pRequest, 0, &xPeer), 0);
  IFX_SIP_MsgRelease(&pRequest);
  std::vector<long> copies;  // ms after the send
  // Waiting longer than any interval before the time-out.
  while (!silent.Next(64 * kT1Ms).empty())
    copies.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - sent)
                                           .count()));
  std::vector<Received> received = m_ua.WaitFor(flood + 1);
  ASSERT_GE(copies.size(), 6u) << "sent once and never again";
  for (size_t n = 1; n < copies.size(); ++n) {
    const long interval = std::min<long>(kT1Ms << (n - 1), 4000);
    EXPECT_GE(copies[n] - copies[n - 1], interval * 9 / 10) << "copy " << n;
  }
  ASSERT_EQ(received.size(), flood + 1);
  EXPECT_NE(received.back().error, -1) << "the owner hears of the time-out";
  const long timedOut = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(received.back().at - sent).count());
  EXPECT_GE(timedOut, 64 * kT1Ms * 9 / 10);
  EXPECT_LT(timedOut, 64 * kT1Ms * 2);
}

// A short transaction time-out, so that a silent first address fails fast.
class KitFailover : public KitWithSipp<::testing::Test> {
 protected:
  KitFailover() { m_uiTransactionTimeoutMs = 1500; }
};

TEST_F(KitFailover, ARequestTimedOutAtTheFirstLocatedAddressMovesOnToTheNext) {
  // 127.0.0.2 reaches nobody; sipp listens on 127.0.0.1.
  LoopbackDns dns("kit-peer.test", {2, 1});
  ASSERT_EQ(Qor_SocketsSetDnsServers(dns.Server().c_str()), e_Qor_Status_Success);
  SippServer sipp("uas_message.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  EXPECT_EQ(sipp.Send(m_ua, "MESSAGE", "kit-failover-1", "second", "kit-peer.test"), 0);
  std::vector<Received> received = m_ua.WaitFor(1);
  EXPECT_EQ(sipp.Finish(), 0);
  Qor_SocketsSetDnsServers(nullptr);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].status, 200) << "error type " << received[0].error;
}

struct TimerRun {
  std::mutex lock;
  std::condition_variable done;
  uint32_t thread = 0;
};

void RecordTimerThread(void* pParameter) {
  auto* pRun = static_cast<TimerRun*>(pParameter);
  std::lock_guard<std::mutex> guard(pRun->lock);
  Qor_GetCurrentThreadId(&pRun->thread);
  pRun->done.notify_all();
}

class KitInstance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { KitUa::EnsureSockets(); }
  void SetUp() override { ASSERT_TRUE(m_ua.Start(FreeLoopbackPort())); }
  void TearDown() override { m_ua.Stop(); }
  KitUa m_ua;
};

TEST_F(KitInstance, ATimerStartedOnAnotherThreadExpiresOnTheSipThread) {
  TimerRun run;
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(IFX_SIP_StartTimer(0, RecordTimerThread, &run, &id), 0);
  std::unique_lock<std::mutex> lock(run.lock);
  ASSERT_TRUE(run.done.wait_for(lock, std::chrono::seconds(10), [&] { return run.thread != 0; }));
  EXPECT_EQ(run.thread, m_ua.SipThread());
}

void IgnoreTimer(void*) {}

// A request to a silent peer while the timer table is full: without a slot
// for its time-out it fails to its owner at once instead of never.
TEST_F(KitInstance, ARequestWhoseTimeOutFindsNoTimerSlotFailsAtOnce) {
  std::vector<T_Qor_UInt16> held;
  for (T_Qor_UInt16 id = 0; IFX_SIP_StartTimer(600000, IgnoreTimer, nullptr, &id) == 0;)
    held.push_back(id);
  LoopbackUdpPeer silent;
  x_IFX_SIP_Message* pRequest = NewRequest("MESSAGE", silent.Port(), "kit-no-slot-1", "lost");
  x_IFX_SIP_Peer xPeer = LoopbackPeer(silent.Port(), IFX_SIP_UDP);
  EXPECT_EQ(IFX_SIP_SendRequest(m_ua.Instance(), pRequest, 0, &xPeer), 0);
  IFX_SIP_MsgRelease(&pRequest);
  std::vector<Received> received = m_ua.WaitFor(1);
  for (T_Qor_UInt16 id : held) IFX_SIP_StopTimer(id);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(received[0].error, -1) << "the owner hears of the failure";
  EXPECT_EQ(received[0].thread, m_ua.SipThread());
}

// While the timer table is nearly full a new request is turned away with
// 503 and a Retry-After, and never reaches the core.
TEST_F(KitInstance, ANewRequestWhileTheTimerTableIsNearlyFullIsAnsweredBusy) {
  std::vector<T_Qor_UInt16> held;
  for (T_Qor_UInt16 id = 0;
       IFX_SIP_FreeTimerSlots() > 10 && IFX_SIP_StartTimer(600000, IgnoreTimer, nullptr, &id) == 0;)
    held.push_back(id);
  LoopbackUdpPeer peer;
  const std::string request =
      "OPTIONS sip:kit@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
      std::to_string(peer.Port()) +
      ";branch=z9hG4bK-busy-1\r\n"
      "From: <sip:peer@127.0.0.1>;tag=p1\r\nTo: <sip:kit@127.0.0.1>\r\nCall-ID: busy-1\r\n"
      "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  peer.SendTo(m_ua.Port(), request);
  const std::string answer = peer.Next(10000);
  for (T_Qor_UInt16 id : held) IFX_SIP_StopTimer(id);
  EXPECT_EQ(answer.rfind("SIP/2.0 503", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\nRetry-After: 5\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(m_ua.WaitFor(0).empty()) << "the core never saw it";
}

TEST_F(KitInstance, ASendOverTlsFailsInsteadOfReportingSuccess) {
  x_IFX_SIP_Message* pRequest = nullptr;
  ASSERT_EQ(IFX_SIP_MsgAlloc(&pRequest), 0);
  IFX_SIP_MsgSetMethod(pRequest, "OPTIONS");
  IFX_SIP_MsgSetRequestUri(pRequest, "sip:peer@127.0.0.1");
  x_IFX_SIP_Peer xPeer{};
  xPeer.ucTransport = IFX_SIP_TLS;
  Qor_StrCpy(xPeer.acAddress, sizeof xPeer.acAddress, "127.0.0.1");
  xPeer.usPort = 5061;
  EXPECT_EQ(IFX_SIP_SendMessage(m_ua.Instance(), pRequest, &xPeer), -1);
  IFX_SIP_MsgRelease(&pRequest);
}

// Writes the whole text on a fresh TCP connection to the kit.
void SendOverTcpTo(uint16_t usPort, const std::string& text) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = LoopbackAddress(usPort);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (size_t done = 0; done < text.size();) {
    ssize_t sent = send(fd, text.data() + done, text.size() - done, 0);
    ASSERT_GT(sent, 0);
    done += static_cast<size_t>(sent);
  }
  // Closed only after the kit has answered, so the stream is read whole.
  char reply[512];
  EXPECT_GT(recv(fd, reply, sizeof reply, 0), 0);
  close(fd);
}

std::string Options(const char* pCallId, const std::string& extra, const std::string& body) {
  return "OPTIONS sip:kit@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK" +
         std::string(pCallId) +
         "\r\nFrom: <sip:t@127.0.0.1>;tag=1\r\nTo: <sip:kit@127.0.0.1>\r\nCall-ID: " + pCallId +
         "\r\nCSeq: 1 OPTIONS\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST_F(KitInstance, AStreamedMessageOverTheLimitIsRefusedWholeAndTheNextIsServed) {
  SendOverTcpTo(m_ua.Port(),
                Options("big", "", std::string(70000, 'x')) + Options("small", "", ""));
  std::vector<Received> received = m_ua.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "OPTIONS");
  EXPECT_EQ(received[0].body, "");
}

TEST_F(KitInstance, ARequestOfAMethodNobodyServesIsAnsweredNotImplemented) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in kit = LoopbackAddress(m_ua.Port());
  std::string info =
      "INFO sip:kit@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;rport;branch=z9hG4bKinfo1\r\n"
      "From: <sip:t@127.0.0.1>;tag=1\r\nTo: <sip:kit@127.0.0.1>\r\nCall-ID: info1\r\n"
      "CSeq: 1 INFO\r\nContent-Length: 0\r\n\r\n";
  ASSERT_GT(sendto(fd, info.data(), info.size(), 0, reinterpret_cast<sockaddr*>(&kit), sizeof kit),
            0);
  pollfd pfd{fd, POLLIN, 0};
  char reply[1024] = {};
  ASSERT_EQ(poll(&pfd, 1, 10000), 1);
  ASSERT_GT(recv(fd, reply, sizeof reply - 1, 0), 0);
  close(fd);
  EXPECT_EQ(std::string(reply).rfind("SIP/2.0 501 ", 0), 0u) << reply;
}

struct Resolution {
  std::mutex lock;
  std::condition_variable done;
  bool called = false;
  bool resolved = false;
  std::string address;
  uint32_t thread = 0;
};

void RecordResolution(uint8_t bResolved, const char* pcAddress, void* pData) {
  auto* pRun = static_cast<Resolution*>(pData);
  std::lock_guard<std::mutex> guard(pRun->lock);
  pRun->called = true;
  pRun->resolved = bResolved != 0;
  pRun->address = pcAddress != nullptr ? pcAddress : "";
  Qor_GetCurrentThreadId(&pRun->thread);
  pRun->done.notify_all();
}

TEST_F(KitInstance, HostLookupsRunOffTheSipThreadAndReportOnIt) {
  // No DNS server answers here: the query fails fast and the system's
  // resolver (the hosts file) gives "localhost"; an invalid name fails.
  ASSERT_EQ(Qor_SocketsSetDnsServers("127.0.0.1:9"), e_Qor_Status_Success);
  ASSERT_EQ(Qor_DnsSetRetryPolicy(200, 1), e_Qor_Status_Success);
  struct Case {
    const char* host;
    bool resolved;
    const char* address;
  };
  for (const Case& c :
       {Case{"localhost", true, "127.0.0.1"}, Case{"no-such-host.invalid", false, ""}}) {
    SCOPED_TRACE(c.host);
    Resolution run;
    ASSERT_EQ(IFX_SIP_ResolveHost(m_ua.Instance(), 0, c.host, 0, RecordResolution, &run), 0);
    std::unique_lock<std::mutex> lock(run.lock);
    ASSERT_TRUE(run.done.wait_for(lock, std::chrono::seconds(20), [&] { return run.called; }));
    EXPECT_EQ(run.resolved, c.resolved);
    EXPECT_EQ(run.address, c.address);
    EXPECT_EQ(run.thread, m_ua.SipThread());
  }
  Qor_SocketsSetDnsServers(nullptr);
}

TEST_F(KitInstance, AStoppedStackStartsAgainOnTheSamePort) {
  uint16_t usPort = m_ua.Port();
  m_ua.Stop();
  KitUa again;
  ASSERT_TRUE(again.Start(usPort));
  again.Stop();
}

}  // namespace
