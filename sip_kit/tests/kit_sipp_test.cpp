// The kit's instance against sipp on loopback, over UDP and TCP: requests
// from sipp reach the callbacks as parsed messages on the SIP thread and
// the answers satisfy sipp's scenario; a request of the kit reaches sipp and
// its response comes back, all through transactions (retransmission,
// absorption of copies, the ACK of a failure). Also timer expiries on the SIP thread and the
// refusal of TLS.
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ifx_sip_stack_private.h"
#include "ifx_sip_transaction.h"
#include "kit_sipp.h"
#include "loopback_dns.h"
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
// request whose answer it reads, or a stream it writes and the status
// lines of the answers that come back on it.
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
  bool Write(const std::string& text) const {
    for (size_t done = 0; m_bConnected && done < text.size();) {
      const ssize_t sent = send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += static_cast<size_t>(sent);
    }
    return m_bConnected;
  }
  // The status lines read until there are `count` or the kit closes the
  // connection ("closed" then ends the list) or ten seconds pass.
  std::vector<std::string> Answers(size_t count) {
    std::vector<std::string> lines;
    for (;;) {
      for (size_t at = m_stream.find("SIP/2.0 "); at != std::string::npos && lines.size() < count;
           at = m_stream.find("SIP/2.0 ")) {
        const size_t end = m_stream.find("\r\n", at);
        if (end == std::string::npos) break;
        lines.push_back(m_stream.substr(at, end - at));
        m_stream.erase(0, end);
      }
      pollfd pfd{m_fd, POLLIN, 0};
      if (lines.size() >= count || poll(&pfd, 1, 10000) != 1) return lines;
      char buffer[4096];
      const ssize_t length = recv(m_fd, buffer, sizeof buffer, 0);
      if (length <= 0) {
        lines.push_back("closed");
        return lines;
      }
      m_stream.append(buffer, static_cast<size_t>(length));
    }
  }
  // True when the kit closes the connection within the time (the rest of
  // an answer read on the way is passed over).
  bool ClosedWithin(int iTimeoutMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd pfd{m_fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) != 1) return false;
      char buffer[512];
      if (recv(m_fd, buffer, sizeof buffer, 0) <= 0) return true;
    }
  }

 private:
  int m_fd;
  bool m_bConnected = false;
  std::string m_stream;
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

// A short transaction time-out: idle accepted connections go after twice it.
class KitIdleConnections : public KitWithSipp<::testing::Test> {
 protected:
  KitIdleConnections() { m_uiTransactionTimeoutMs = 1000; }
};

TEST_F(KitIdleConnections, AnAcceptedConnectionLeftIdleIsClosed) {
  TcpClient peer(m_ua.Port());
  ASSERT_TRUE(peer.Connected());
  ASSERT_EQ(peer.Ask(m_ua.Port(), 1).rfind("SIP/2.0 200", 0), 0u);
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(peer.ClosedWithin(10000)) << "the idle connection stayed open";
  const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - answered)
                        .count();
  EXPECT_GE(idle, 2 * 1000 * 9 / 10) << "closed before it was idle for twice the time-out";
}

// A python3 peer that opens a few connections and trickles a request into
// each, a byte a second (slow-loris); it prints, per connection, the seconds
// until the kit closed it, or "open" when it outlived the watch.
std::vector<std::string> TrickleAndWatch(uint16_t usPort, int iConnections, int iWatchSeconds) {
  const std::string script =
      "import socket,select,sys,time\n"
      "port,n,watch=int(sys.argv[1]),int(sys.argv[2]),float(sys.argv[3])\n"
      "msg=b'OPTIONS sip:kit@127.0.0.1 SIP/2.0\\r\\nVia: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK-s'\n"
      "socks=[socket.create_connection(('127.0.0.1',port)) for _ in range(n)]\n"
      "start=time.monotonic();closed=[None]*n;sent=0\n"
      "while time.monotonic()-start<watch and None in closed:\n"
      "  if time.monotonic()-start>=sent and sent<len(msg):\n"
      "    for i,s in enumerate(socks):\n"
      "      if closed[i] is None:\n"
      "        try: s.send(msg[sent:sent+1])\n"
      "        except OSError: closed[i]=time.monotonic()-start\n"
      "    sent+=1\n"
      "  r,_,_=select.select([s for i,s in enumerate(socks) if closed[i] is None],[],[],0.05)\n"
      "  for s in r:\n"
      "    i=socks.index(s)\n"
      "    try: d=s.recv(512)\n"
      "    except OSError: d=b''\n"
      "    if not d: closed[i]=time.monotonic()-start\n"
      "print(' '.join('open' if c is None else '%.2f'%c for c in closed))\n";
  const std::string command = "/usr/bin/python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\" " +
                              std::to_string(usPort) + " " + std::to_string(iConnections) + " " +
                              std::to_string(iWatchSeconds);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<std::string> results;
  char word[32];
  while (pipe && fscanf(pipe.get(), "%31s", word) == 1) results.emplace_back(word);
  return results;
}

// A peer that trickles its request a byte a second never finishes it within
// the transaction time-out (1 s here): the kit closes each such connection
// soon after, instead of holding it (and 64 KiB for its message) for good;
// whole requests are served meanwhile and after.
TEST_F(KitIdleConnections, ConnectionsTricklingAMessagePastTheTimeOutAreClosed) {
  std::vector<std::string> closedAfter;
  std::thread watcher([&] { closedAfter = TrickleAndWatch(m_ua.Port(), 3, 8); });
  TcpClient whole(m_ua.Port());
  EXPECT_EQ(whole.Ask(m_ua.Port(), 7).rfind("SIP/2.0 200", 0), 0u);
  watcher.join();
  ASSERT_EQ(closedAfter.size(), 3u);
  for (const std::string& seconds : closedAfter) {
    ASSERT_NE(seconds, "open") << "a trickling connection outlived the watch";
    // Closed past the time-out, at most a quarter late, give or take a trickle.
    EXPECT_GE(std::stod(seconds), 1.0);
    EXPECT_LE(std::stod(seconds), 2.5);
  }
  TcpClient after(m_ua.Port());
  EXPECT_EQ(after.Ask(m_ua.Port(), 8).rfind("SIP/2.0 200", 0), 0u);
}

// Forty of them at once, more than the kit's table of connections holds:
// some give way to newcomers at once, none outlives the time-out by more
// than a quarter, and the kit's own request over TCP reaches its peer while
// they trickle.
TEST_F(KitIdleConnections, FortyTricklingConnectionsAreClosedAndOurOwnTcpRequestGoesThrough) {
  constexpr size_t kTricklers = 40;
  std::vector<std::string> closedAfter;
  std::thread watcher([&] { closedAfter = TrickleAndWatch(m_ua.Port(), kTricklers, 8); });
  SippServer sipp("uas_options.xml", "t1");
  ASSERT_TRUE(sipp.Listening());
  EXPECT_EQ(sipp.Send(m_ua, "OPTIONS", "kit-among-tricklers", ""), 0);
  EXPECT_EQ(sipp.Finish(), 0) << "the kit's own OPTIONS over TCP went unanswered";
  watcher.join();
  const std::vector<Received> received = m_ua.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].status, 200);
  EXPECT_EQ(received[0].transport, IFX_SIP_TCP);
  ASSERT_EQ(closedAfter.size(), kTricklers);
  for (const std::string& seconds : closedAfter) {
    ASSERT_NE(seconds, "open") << "a trickling connection outlived the watch";
    EXPECT_LE(std::stod(seconds), 2.5);
  }
}

// A TCP peer that takes a connection and never reads from it, with the
// smallest receive buffer the kernel grants: what the kit sends soon fills
// every buffer on the way.
class DeafTcpPeer {
 public:
  DeafTcpPeer() : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
    int iSmall = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &iSmall, sizeof iSmall);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_fd, 4);  // the kernel completes the connect; nobody accepts
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_usPort = ntohs(address.sin_port);
  }
  ~DeafTcpPeer() {
    if (m_conn >= 0) close(m_conn);
    close(m_fd);
  }
  DeafTcpPeer(const DeafTcpPeer&) = delete;
  DeafTcpPeer& operator=(const DeafTcpPeer&) = delete;
  uint16_t Port() const { return m_usPort; }
  // Starts to read after all: the stream until it has been quiet a while
  // once it is complete (a loaded machine may pause the sender longer than
  // that before), or quiet for ten seconds.
  std::string ReadAll(const std::function<bool(const std::string&)>& complete) {
    if (m_conn < 0) m_conn = accept(m_fd, nullptr, nullptr);
    std::string stream;
    char buffer[65536];
    pollfd pfd{m_conn, POLLIN, 0};
    while (poll(&pfd, 1, complete(stream) ? 500 : 10000) == 1) {
      ssize_t length = recv(m_conn, buffer, sizeof buffer, 0);
      if (length <= 0) break;
      stream.append(buffer, static_cast<size_t>(length));
    }
    return stream;
  }

 private:
  int m_fd;
  int m_conn = -1;
  uint16_t m_usPort = 0;
};

class KitStalledPeer : public KitWithSipp<::testing::Test> {
 protected:
  // A send that waited for the peer would return only once the kit gave it
  // up, a quarter of this on; long enough that the quarter stands clear of
  // what sixty large sends take under the sanitizers on a loaded machine
  // (up to 1.9 s seen).
  static constexpr uint32_t kTimeoutMs = 16000;
  KitStalledPeer() { m_uiTransactionTimeoutMs = kTimeoutMs; }
};

// Sends a MESSAGE of 60,000 bytes each to the peer over TCP until one is
// refused or the count is reached; answers how many went.
size_t SendLargeMessages(const KitUa& ua, uint16_t usPort, size_t count) {
  const std::string body(60000, 'x');
  x_IFX_SIP_Peer xPeer = LoopbackPeer(usPort, IFX_SIP_TCP);
  size_t sent = 0;
  for (; sent < count; ++sent) {
    x_IFX_SIP_Message* pRequest =
        NewRequest("MESSAGE", usPort, ("deaf-" + std::to_string(sent)).c_str(), body.c_str());
    const int result = IFX_SIP_SendRequest(ua.Instance(), pRequest, 0, &xPeer);
    IFX_SIP_MsgRelease(&pRequest);
    if (result != 0) break;
  }
  return sent;
}

// Bytes held back for a slow reader go out whole and in order once it reads.
TEST_F(KitStalledPeer, HeldBackMessagesReachAPeerThatReadsLateWholeAndInOrder) {
  DeafTcpPeer late;
  // Up to the first refusal: the kit then holds back all it may.
  const size_t sent = SendLargeMessages(m_ua, late.Port(), 60);
  ASSERT_LT(sent, 60u) << "nothing was held back";
  const std::string last = "Call-ID: deaf-" + std::to_string(sent - 1) + "\r\n";
  const std::string stream = late.ReadAll([&](const std::string& sofar) {
    const size_t at = sofar.find(last);
    return at != std::string::npos && sofar.size() - at > 60000 &&
           sofar.find_last_not_of('x') == sofar.size() - 60001;
  });
  size_t at = 0;
  for (size_t i = 0; i < sent; ++i) {
    const size_t found = stream.find("Call-ID: deaf-" + std::to_string(i) + "\r\n", at);
    ASSERT_NE(found, std::string::npos) << "message " << i << " missing or out of order";
    at = found;
  }
  EXPECT_EQ(stream.find("Call-ID: deaf-" + std::to_string(sent) + "\r\n"), std::string::npos)
      << "the refused message went out";
  EXPECT_EQ(stream.find_last_not_of('x'), stream.size() - 60001) << "the last one arrived whole";
}

// Requests pile up towards a peer that stops reading: the sends return at
// once, the SIP thread keeps answering over UDP, and the requests fail for
// the lost transport once the peer has taken nothing for a quarter of the
// time-out, long before the time-out itself.
TEST_F(KitStalledPeer, APeerThatStopsReadingStopsNeitherTheSipThreadNorItsRequestsFailing) {
  DeafTcpPeer deaf;
  const auto start = std::chrono::steady_clock::now();
  // Enough to fill the socket buffers on both ends and then the bytes the
  // kit holds back, after which a send fails at once.
  const size_t sent = SendLargeMessages(m_ua, deaf.Port(), 60);
  const auto sending = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  EXPECT_LT(sending, kTimeoutMs / 4) << "the sends waited for the peer";
  ASSERT_GT(sent, 0u);

  UdpPeer asker;
  asker.SendText(m_ua.Port(),
                 "OPTIONS sip:kit@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                     std::to_string(asker.Port()) +
                     ";branch=z9hG4bK-deaf-udp\r\nFrom: <sip:a@127.0.0.1>;tag=a1\r\n"
                     "To: <sip:kit@127.0.0.1>\r\nCall-ID: deaf-udp\r\nCSeq: 1 OPTIONS\r\n"
                     "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
  const std::string answer = asker.Next(static_cast<int>(kTimeoutMs / 4));
  EXPECT_EQ(answer.rfind("SIP/2.0 200", 0), 0u) << "the SIP thread did not answer over UDP";

  std::vector<Received> received = m_ua.WaitFor(sent + 1);
  size_t failed = 0;
  for (const Received& item : received) {
    if (item.method == "OPTIONS") continue;
    EXPECT_EQ(item.error, IFX_SIP_TXN_ERR_TRANSPORT);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(item.at - start).count(),
              kTimeoutMs * 3 / 4)
        << "failed by the time-out, not the stall";
    ++failed;
  }
  EXPECT_EQ(failed, sent);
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
// What the kit holds for transactions: live ones and ended ones still
// held, and timer slots in use, read under the kit mutex.
struct KitHoldings {
  uint32_t transactions = 0;
  uint32_t timers = 0;
  bool operator==(const KitHoldings& other) const {
    return transactions == other.transactions && timers == other.timers;
  }
};

KitHoldings Holdings() {
  KitHoldings holdings;
  IFX_SIP_LockMutex(IFX_SIP_KitMutex());
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  holdings.transactions = pInst != nullptr ? IFX_SIP_TxnLayerCount(pInst->pTxnLayer) +
                                                 IFX_SIP_TxnLayerHeld(pInst->pTxnLayer)
                                           : 0;
  holdings.timers = kIfxSipTimerSlots - IFX_SIP_FreeTimerSlots();
  IFX_SIP_UnlockMutex(IFX_SIP_KitMutex());
  return holdings;
}

TEST_F(KitUnderFlood, ARequestToASilentPeerStillRetransmitsAndTimesOut) {
  const KitHoldings before = Holdings();
  std::vector<std::string> args = SippArgs("uac_options_flood.xml", "u1", FreeLoopbackPort());
  args[3] = "800";  // -m: the number of requests
  args.insert(args.end(), {"-r", "1000", "-rp", "1000"});
  args.insert(args.begin(), "127.0.0.1:" + std::to_string(m_ua.Port()));
  // Its verdict is not the point (a loaded machine may drop a datagram):
  // the table has been filled.
  RunSipp(args);
  // sipp may end before the SIP thread has taken its last datagrams from the
  // socket: the count is read once it has stopped changing.
  size_t flood = m_ua.WaitFor(0).size();
  for (size_t earlier = 0; earlier != flood;) {
    earlier = flood;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    flood = m_ua.WaitFor(0).size();
  }
  ASSERT_GT(flood, 0u);

  UdpPeer silent;
  x_IFX_SIP_Message* pRequest =
      NewRequest("MESSAGE", silent.Port(), "kit-after-flood-1", "anyone?");
  x_IFX_SIP_Peer xPeer = LoopbackPeer(silent.Port(), IFX_SIP_UDP);
  const auto sent = std::chrono::steady_clock::now();
  const double sentAt = std::chrono::duration<double, std::milli>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  ASSERT_EQ(IFX_SIP_SendRequest(m_ua.Instance(), pRequest, 0, &xPeer), 0);
  IFX_SIP_MsgRelease(&pRequest);
  // When each copy reached the socket (not when this thread, on a loaded
  // machine, got round to reading it), on the clock of the kernel's stamps;
  // waiting longer than any interval before the time-out.
  std::vector<double> copies;
  for (auto copy = silent.NextStamped(64 * kT1Ms); !copy.first.empty();
       copy = silent.NextStamped(64 * kT1Ms))
    copies.push_back(copy.second);
  std::vector<Received> received = m_ua.WaitFor(flood + 1);
  ASSERT_GE(copies.size(), 6u) << "sent once and never again";
  // Each copy no sooner than its timer's schedule from the send: the first
  // copy itself may leave late (the SIP thread busy with the flood's
  // backlog), which shortens the gap to the next without moving it.
  double due = 0;
  for (size_t n = 1; n < copies.size(); ++n) {
    due += std::min<long>(kT1Ms << (n - 1), 4000);
    EXPECT_GE(copies[n] - sentAt, due * 9 / 10) << "copy " << n;
  }
  // A late copy from sipp may still arrive among them: the time-out is found
  // as the one error.
  auto end = std::find_if(received.begin(), received.end(),
                          [](const Received& item) { return item.error != -1; });
  ASSERT_NE(end, received.end()) << "the owner hears of the time-out";
  const long timedOut = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(end->at - sent).count());
  EXPECT_GE(timedOut, 64 * kT1Ms * 9 / 10);
  EXPECT_LT(timedOut, 64 * kT1Ms * 2);

  // Every transaction of the flood ends within its own time-out (64 T1 after
  // its answer), and with it all it held: the kit is back where it started.
  KitHoldings after = Holdings();
  for (int wait = 0; wait < 100 && !(after == before); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kT1Ms));
    after = Holdings();
  }
  EXPECT_EQ(after.transactions, before.transactions);
  EXPECT_EQ(after.timers, before.timers);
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

// Holds timer slots (the core's own kind, or a peer's) until the table
// refuses; stops them all when it goes.
class HeldTimers {
 public:
  explicit HeldTimers(bool bPeer, T_Qor_UInt32 uiLeave = 0) {
    auto start = bPeer ? IFX_SIP_StartPeerTimer : IFX_SIP_StartTimer;
    for (T_Qor_UInt16 id = 0;
         IFX_SIP_FreeTimerSlots() > uiLeave && start(600000, IgnoreTimer, nullptr, &id) == 0;)
      m_ids.push_back(id);
  }
  ~HeldTimers() {
    for (T_Qor_UInt16 id : m_ids) IFX_SIP_StopTimer(id);
  }

 private:
  std::vector<T_Qor_UInt16> m_ids;
};

// A request to a silent peer while the timer table is full: without a slot
// for its time-out it is not sent, and the send says why at once instead of
// a time-out that never waited.
TEST_F(KitInstance, ARequestWhoseTimeOutFindsNoTimerSlotFailsAtOnceSayingSo) {
  HeldTimers held(false);
  ASSERT_EQ(IFX_SIP_FreeTimerSlots(), 0u);
  UdpPeer silent;
  x_IFX_SIP_Message* pRequest = NewRequest("MESSAGE", silent.Port(), "kit-no-slot-1", "lost");
  x_IFX_SIP_Peer xPeer = LoopbackPeer(silent.Port(), IFX_SIP_UDP);
  EXPECT_EQ(IFX_SIP_SendRequest(m_ua.Instance(), pRequest, 0, &xPeer), IFX_SIP_ERR_NO_TIMER);
  IFX_SIP_MsgRelease(&pRequest);
  EXPECT_EQ(silent.Next(300), "") << "nothing went out";
  EXPECT_TRUE(m_ua.WaitFor(0).empty()) << "no time-out is reported later";
}

// However many timers the peers' work holds, the reserve is left for the
// core's own requests.
TEST_F(KitInstance, ThePeersWorkNeverTakesTheReserveOfTheCoresOwnRequests) {
  HeldTimers held(true);
  EXPECT_EQ(IFX_SIP_FreeTimerSlots(), kIfxSipTimerReserve);
  UdpPeer silent;
  x_IFX_SIP_Message* pRequest = NewRequest("MESSAGE", silent.Port(), "kit-reserve-1", "mine");
  x_IFX_SIP_Peer xPeer = LoopbackPeer(silent.Port(), IFX_SIP_UDP);
  EXPECT_EQ(IFX_SIP_SendRequest(m_ua.Instance(), pRequest, 0, &xPeer), 0);
  IFX_SIP_MsgRelease(&pRequest);
  EXPECT_NE(silent.Next(5000).find("MESSAGE sip:"), std::string::npos);
}

// Turning a request away holds nothing: no server transaction, no timer;
// its retransmission is simply answered again.
TEST_F(KitInstance, ARequestTurnedAwayBusyHoldsNoTimerSlot) {
  HeldTimers held(false, kIfxSipTimerReserve + 44);
  const T_Qor_UInt32 uiBefore = IFX_SIP_FreeTimerSlots();
  UdpPeer peer;
  const std::string request =
      "OPTIONS sip:kit@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
      std::to_string(peer.Port()) +
      ";branch=z9hG4bK-shed\r\nFrom: <sip:peer@127.0.0.1>;tag=p1\r\nTo: "
      "<sip:kit@127.0.0.1>\r\nCall-ID: shed\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: "
      "70\r\nContent-Length: 0\r\n\r\n";
  for (int round = 0; round < 2; ++round) {
    peer.SendText(m_ua.Port(), request);
    EXPECT_EQ(peer.Next(10000).rfind("SIP/2.0 503", 0), 0u) << round;
  }
  EXPECT_EQ(IFX_SIP_FreeTimerSlots(), uiBefore);
  EXPECT_EQ(Holdings().transactions, 0u);
}

// While the timer table is nearly full a new request is turned away with
// 503 and a Retry-After, and never reaches the core; so too when not a
// single slot is left.
TEST_F(KitInstance, ANewRequestWhileTheTimerTableIsNearlyFullIsAnsweredBusy) {
  for (T_Qor_UInt32 uiLeft : {10u, 0u}) {
    std::vector<T_Qor_UInt16> held;
    for (T_Qor_UInt16 id = 0; IFX_SIP_FreeTimerSlots() > uiLeft &&
                              IFX_SIP_StartTimer(600000, IgnoreTimer, nullptr, &id) == 0;)
      held.push_back(id);
    UdpPeer peer;
    const std::string callId = "busy-" + std::to_string(uiLeft);
    const std::string request =
        "OPTIONS sip:kit@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
        std::to_string(peer.Port()) + ";branch=z9hG4bK-" + callId +
        "\r\nFrom: <sip:peer@127.0.0.1>;tag=p1\r\nTo: <sip:kit@127.0.0.1>\r\nCall-ID: " + callId +
        "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    peer.SendText(m_ua.Port(), request);
    const std::string answer = peer.Next(10000);
    for (T_Qor_UInt16 id : held) IFX_SIP_StopTimer(id);
    EXPECT_EQ(answer.rfind("SIP/2.0 503", 0), 0u) << uiLeft << " slots left: " << answer;
    EXPECT_NE(answer.find("\r\nRetry-After: 5\r\n"), std::string::npos) << answer;
  }
  EXPECT_TRUE(m_ua.WaitFor(0).empty()) << "the core never saw them";
}

// A request from a UDP peer on peerPort, outside any dialog unless it
// names our To tag.
std::string PeerRequest(const char* pMethod, uint16_t usPeerPort, const std::string& callId,
                        const std::string& toTag = "") {
  return std::string(pMethod) + " sip:kit@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
         std::to_string(usPeerPort) + ";branch=z9hG4bK-" + callId +
         "\r\nFrom: <sip:peer@127.0.0.1>;tag=p1\r\nTo: <sip:kit@127.0.0.1>" +
         (toTag.empty() ? "" : ";tag=" + toTag) + "\r\nCall-ID: " + callId + "\r\nCSeq: 1 " +
         pMethod + "\r\nContact: <sip:peer@127.0.0.1:" + std::to_string(usPeerPort) +
         ">\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

std::string HeaderLine(const std::string& message, const std::string& name) {
  const size_t at = message.find("\r\n" + name + ": ");
  return at == std::string::npos ? "" : message.substr(at + 2, message.find("\r\n", at + 2) - at - 2);
}

// The core turning calls away while it has no room, and how often it was asked.
struct CallRoom {
  std::atomic<bool> bFull{true};
  std::atomic<int> iAsked{0};
  static int Admit(x_IFX_SIP_Message*, const x_IFX_SIP_Peer*, uint32_t* puiRetryAfter,
                   void* pData) {
    auto* pRoom = static_cast<CallRoom*>(pData);
    ++pRoom->iAsked;
    if (!pRoom->bFull) return 0;
    *puiRetryAfter = 7;
    return 503;
  }
};

// What the core turns away is answered at once, without a transaction, and
// never reaches it; a copy of the request, even once the core would take
// it, is answered again alike under the same To tag and is not asked about
// again, and the ACK of that answer ends in the kit.
TEST_F(KitInstance, ARequestTheCoreTurnsAwayIsAnsweredAsItArrivesAndItsCopiesAlike) {
  CallRoom room;
  ASSERT_EQ(IFX_SIP_RegisterAdmission(m_ua.Instance(), CallRoom::Admit, &room), 0);
  UdpPeer peer;
  const std::string invite = PeerRequest("INVITE", peer.Port(), "turned-away");
  peer.SendText(m_ua.Port(), invite);
  const std::string first = peer.Next(10000);
  room.bFull = false;
  peer.SendText(m_ua.Port(), invite);
  const std::string copy = peer.Next(10000);
  std::string ack = PeerRequest("ACK", peer.Port(), "turned-away");
  ack.replace(ack.find("To: <sip:kit@127.0.0.1>"), 23, HeaderLine(first, "To"));
  peer.SendText(m_ua.Port(), ack);
  peer.SendText(m_ua.Port(), PeerRequest("INVITE", peer.Port(), "taken"));
  std::string taken = peer.Next(10000);
  if (taken.rfind("SIP/2.0 100", 0) == 0) taken = peer.Next(10000);
  IFX_SIP_RegisterAdmission(m_ua.Instance(), nullptr, nullptr);
  EXPECT_EQ(first.rfind("SIP/2.0 503", 0), 0u) << first;
  EXPECT_EQ(HeaderLine(first, "Retry-After"), "Retry-After: 7") << first;
  EXPECT_EQ(copy.rfind("SIP/2.0 503", 0), 0u) << copy;
  EXPECT_NE(HeaderLine(first, "To").find(";tag="), std::string::npos) << first;
  EXPECT_EQ(HeaderLine(copy, "To"), HeaderLine(first, "To"));
  EXPECT_EQ(taken.rfind("SIP/2.0 200", 0), 0u) << taken;
  EXPECT_EQ(room.iAsked, 2) << "the copy and the ACK are not asked about";
  const std::vector<Received> seen = m_ua.WaitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "INVITE");
  EXPECT_TRUE(peer.Next(300).empty()) << "the ACK got no answer";
}

// A core slow to take each request: the SIP thread falls behind a burst
// of calls. Once its queue has not been empty for a while, new calls are
// turned away 503 as they come up (their callers would give up on them
// before they were set up), while other requests, and requests inside a
// dialog, are still served; the core hears only what it was given.
TEST_F(KitInstance, WhileTheSipThreadIsBehindItsQueueNewCallsAreTurnedAwayAndTheRestServed) {
  // Every request costs the SIP thread 50 ms of its own work.
  m_ua.OnEveryRequest([] {
    timespec xStart{}, xNow{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &xStart);
    do {
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &xNow);
    } while ((xNow.tv_sec - xStart.tv_sec) * 1000000000L + (xNow.tv_nsec - xStart.tv_nsec) <
             50000000L);
  });
  UdpPeer peer;
  constexpr int kCalls = 30;
  for (int i = 0; i < kCalls; ++i)
    peer.SendText(m_ua.Port(), PeerRequest("INVITE", peer.Port(), "behind-" + std::to_string(i)));
  peer.SendText(m_ua.Port(), PeerRequest("OPTIONS", peer.Port(), "out-of-dialog"));
  peer.SendText(m_ua.Port(), PeerRequest("MESSAGE", peer.Port(), "in-dialog", "kit9"));
  int iTaken = 0, iTurnedAway = 0;
  std::map<std::string, std::string> others;
  for (int iFinal = 0; iFinal < kCalls + 2;) {
    const std::string answer = peer.Next(10000);
    ASSERT_FALSE(answer.empty()) << "final answers so far: " << iFinal;
    if (answer.rfind("SIP/2.0 1", 0) == 0) continue;
    ++iFinal;
    const std::string callId = HeaderLine(answer, "Call-ID");
    if (callId.find("behind-") == std::string::npos) {
      others[callId] = answer;
    } else if (answer.rfind("SIP/2.0 503", 0) == 0) {
      ++iTurnedAway;
      EXPECT_NE(HeaderLine(answer, "Retry-After"), "") << answer;
    } else {
      EXPECT_EQ(answer.rfind("SIP/2.0 200", 0), 0u) << answer;
      ++iTaken;
    }
  }
  for (const auto& [callId, answer] : others) EXPECT_EQ(answer.rfind("SIP/2.0 200", 0), 0u) << answer;
  EXPECT_EQ(others.size(), 2u);
  EXPECT_GT(iTaken, 0);
  EXPECT_GT(iTurnedAway, 0);
  EXPECT_EQ(m_ua.WaitFor(iTaken + 2).size(), static_cast<size_t>(iTaken + 2));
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

std::string Options(const char* pCallId, const std::string& extra, const std::string& body) {
  return "OPTIONS sip:kit@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK" +
         std::string(pCallId) +
         "\r\nFrom: <sip:t@127.0.0.1>;tag=1\r\nTo: <sip:kit@127.0.0.1>\r\nCall-ID: " + pCallId +
         "\r\nCSeq: 1 OPTIONS\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// A request over the kit's size bound, however it is split on the way, is
// answered 513 (RFC 3261 21.5.14) from its head; the stream stays in step
// behind it: a Content-Length past the 64 KiB header still frames its
// body, a MESSAGE's text that would otherwise be answered 200 first. The
// next request on the connection (of a method nobody serves, 501), and one
// on a new connection, are answered.
TEST_F(KitInstance, ARequestOverTheSizeBoundIsAnswered513AndTheStreamGoesOnInStep) {
  std::string posing = Options("posing", "", "");
  posing.replace(0, 7, "MESSAGE");
  const std::string large =
      Options("large", "X-Large: " + std::string(65536, 'h') + "\r\n", posing);
  std::string info = Options("info", "", "");
  info.replace(0, 7, "INFO");
  info.replace(info.find("1 OPTIONS"), 9, "1 INFO");
  TcpClient stream(m_ua.Port());
  ASSERT_TRUE(stream.Write(large.substr(0, 30000)));
  ASSERT_TRUE(stream.Write(large.substr(30000) + info));
  EXPECT_EQ(stream.Answers(2), (std::vector<std::string>{"SIP/2.0 513 Message Too Large",
                                                         "SIP/2.0 501 Not Implemented"}));
  TcpClient fresh(m_ua.Port());
  ASSERT_TRUE(fresh.Write(Options("fresh", "", "")));
  EXPECT_EQ(fresh.Answers(1), std::vector<std::string>{"SIP/2.0 200 OK"});
}

// Over UDP the bound a stranger meets is the header lines': a datagram of
// thousands of short lines is answered 513 at once, not parsed for a tenth
// of a second, and the next request is served.
TEST_F(KitInstance, ADatagramOfThousandsOfHeaderLinesIsAnswered513) {
  UdpPeer peer;
  std::string lines;
  for (int i = 0; i < 10000; ++i) lines += "a:1\r\n";
  std::string many = Options("many", lines, "");
  many.replace(many.find("SIP/2.0/TCP 127.0.0.1:9"), 23,
               "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.Port()));
  EXPECT_EQ(peer.Exchange(many, m_ua.Port()).rfind("SIP/2.0 513 Message Too Large\r\n", 0), 0u);
  std::string small = Options("small", "", "");
  small.replace(small.find("SIP/2.0/TCP 127.0.0.1:9"), 23,
                "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.Port()));
  EXPECT_EQ(peer.Exchange(small, m_ua.Port()).rfind("SIP/2.0 200 OK\r\n", 0), 0u);
}

// A stream whose framing is lost (a second Content-Length: where the
// message ends cannot be known) is closed rather than read out of step;
// other connections are served.
TEST_F(KitInstance, AStreamThatLosesItsFramingIsClosedAndOthersAreServed) {
  TcpClient broken(m_ua.Port());
  ASSERT_TRUE(broken.Write(Options("twice", "Content-Length: 5\r\n", "")));
  EXPECT_EQ(broken.Answers(1), std::vector<std::string>{"closed"});
  TcpClient fresh(m_ua.Port());
  ASSERT_TRUE(fresh.Write(Options("fresh", "", "")));
  EXPECT_EQ(fresh.Answers(1), std::vector<std::string>{"SIP/2.0 200 OK"});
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
