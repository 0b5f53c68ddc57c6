// The DNS client against a real server: dnsmasq on a loopback port of its
// own, serving NAPTR, SRV, A and AAAA records from a configuration written
// here; against a server that never answers; and against dnsmasq as the
// authority of a zone, whose answers (negative ones with their SOA) are
// kept for their time to live.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "machine_limit.h"
#include "qor_dns.h"
#include "qor_socket.h"

namespace {

// Runs real dnsmasq processes on loopback ports and asks them through Qor_DnsQuery, checking the
// decoded records, the statuses and what is left open afterwards. Ask does the query and the
// decoding for the tests. One fixture shares a single server among its tests; the other lets each
// test start authorities whose query logs show whether a question reached the wire or was answered
// from memory. Both put a socket component into the slot before asking and clear the slot before
// destroying it. Server list and retry policy outlive a single call, so the fixtures set them
// again for each test.
constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";
// Enough to pass 512 bytes whatever the names: a record takes at least 2 bytes of name, 10 of
// type, class, TTL and length, and 6 of SRV numbers, so 40 records need 720 before their targets.
// Must stay within the 64 records Ask has room for.
constexpr int kManyRecords = 40;

// Whether this host has the IPv6 loopback address to bind to.
bool Ipv6LoopbackUsable() {
  int descriptor = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  bool usable = bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(descriptor);
  return usable;
}

// A UDP port on loopback that nothing uses; the socket stays open when kept.
int LoopbackUdpSocket(T_Qor_UInt16* pPort) {
  int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the kernel picks a free one; getsockname then tells which.
  bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
  *pPort = ntohs(address.sin_port);
  return descriptor;
}

// The count also holds the entries "." and ".." and the descriptor opendir itself uses, so 5 open
// descriptors give 8. It is good for comparing two calls, not as an absolute number.
int OpenDescriptors() {
  int count = 0;
  DIR* pDirectory = opendir("/proc/self/fd");
  while (readdir(pDirectory) != nullptr) ++count;
  closedir(pDirectory);
  return count;
}

// dnsmasq in the foreground on a configuration file, its output dropped.
pid_t RunDnsmasq(const std::string& config) {
  const pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::string argument = "--conf-file=" + config;
    // Without the foreground option dnsmasq would detach into another process, and the pid
    // returned here would no longer be the one to signal and wait for.
    execl(kDnsmasq, "dnsmasq", argument.c_str(), "--keep-in-foreground",
          static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit ends the child without running the exit handlers and
    // flushing the buffers it copied from the test process.
    _exit(127);
  }
  return pid;
}

// The records are filled only when the query succeeds; after another status they stay empty, so
// tests check the status first.
struct Answer {
  T_Qor_Status status = 0;
  T_Qor_UInt16 length = 0;
  std::vector<T_Qor_DnsRecord> records;
};

Answer Ask(const char* pName, T_Qor_UInt16 type, T_Qor_UInt16 capacity = 4096,
           T_Qor_HString hLocal = nullptr) {
  Answer answer;
  std::vector<T_Qor_UInt8> buffer(capacity);
  answer.status = Qor_DnsQuery(pName, type, kQorDnsClassIn, hLocal, 0, 0, buffer.data(), capacity,
                               &answer.length);
  if (answer.status == e_Qor_Status_Success) {
    // Room for 64 records. An answer with more would make the decoder report InsufficientBuffer
    // and fail the test here.
    answer.records.resize(64);
    T_Qor_UInt32 count = 0;
    EXPECT_EQ(Qor_DnsDecodeAnswer(buffer.data(), answer.length, answer.records.data(), 64, &count),
              e_Qor_Status_Success);
    answer.records.resize(count);
  }
  return answer;
}

class DnsAgainstDnsmasq : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves s_pid at 0, which SetUp turns into a skip of each test instead of a failure.
    if (access(kDnsmasq, X_OK) != 0) return;
    ASSERT_EQ(Qor_SocketsCreate(&s_hSockets), e_Qor_Status_Success);
    // The slot is given the address of the handle, not its value, so the handle is a static member
    // that lasts as long as the suite.
    Qor_SocketsUseSlot(&s_hSockets);
    StartDnsmasq();
  }
  static void TearDownTestSuite() {
    // 0 stands for no server running. It must not reach kill, where pid 0 means the whole process
    // group of the test. waitpid reaps the child so that no zombie stays behind.
    if (s_pid > 0) {
      kill(s_pid, SIGTERM);
      waitpid(s_pid, nullptr, 0);
      s_pid = 0;
    }
    // The slot is emptied first, so that it never refers to a component already destroyed.
    Qor_SocketsUseSlot(nullptr);
    Qor_SocketsDestroy(&s_hSockets);
    Qor_SocketsSetDnsServers(nullptr);
    if (!s_directory.empty()) std::filesystem::remove_all(s_directory);
  }
  void SetUp() override {
    if (s_pid <= 0)
      GTEST_SKIP() << "dnsmasq (package dnsmasq-base) is not installed or did not start";
    // Tests point the list at other servers and shorten the retries, and the startup loop does the
    // latter too; setting both here keeps the tests independent of their order.
    ASSERT_EQ(Qor_SocketsSetDnsServers(s_server.c_str()), e_Qor_Status_Success);
    ASSERT_EQ(Qor_DnsSetRetryPolicy(1000, 2), e_Qor_Status_Success);
  }

  static void StartDnsmasq() {
    char directory[] = "/tmp/ostrel-dns-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    T_Qor_UInt16 port = 0;
    // The socket serves only to find a free port number. It is closed at once because dnsmasq has
    // to bind the same port.
    close(LoopbackUdpSocket(&port));
    std::string config = std::string(directory) + "/dnsmasq.conf";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is appended to or read. "local" makes dnsmasq answer for missing names of the domain itself
    // instead of forwarding them. In srv-host the numbers are port, priority and weight; in
    // naptr-record the empty field is the regular expression.
    std::ofstream(config)
        << "port=" << port << "\n"
        << "listen-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\npid-file=\n"
        << "local=/example.test/\n"
        << "host-record=sip.example.test,192.0.2.10,2001:db8::10\n"
        << "srv-host=_sip._udp.example.test,sip.example.test,5060,10,20\n"
        << "srv-host=_sip._udp.example.test,sip2.example.test,5062,20,30\n"
        << "naptr-record=example.test,10,50,s,SIP+D2U,,_sip._udp.example.test\n"
        << "naptr-record=example.test,20,50,s,SIP+D2T,,_sip._tcp.example.test\n"
        << (Ipv6LoopbackUsable() ? "listen-address=::1\n" : "");
    // Too many records for a 512-byte datagram: the answer comes over TCP.
    for (int i = 0; i < kManyRecords; ++i) {
      // Append mode keeps the lines written above. The priority is the loop index, which gives
      // each record a distinct place for the test that sorts them.
      std::ofstream(config, std::ios::app) << "srv-host=_sip._tcp.many.example.test,proxy" << i
                                           << ".many.example.test,5060," << i << ",1\n";
    }
    s_pid = RunDnsmasq(config);
    s_server = "127.0.0.1:" + std::to_string(port);
    s_ipv6Server = "[::1]:" + std::to_string(port);
    s_directory = directory;
    // dnsmasq answers once it has bound its port; until then queries are refused.
    Qor_SocketsSetDnsServers(s_server.c_str());
    // A short policy for the startup probes, so that one unanswered question does not hold up the
    // loop for long. SetUp puts the normal one back.
    Qor_DnsSetRetryPolicy(100, 1);
    // Up to 100 probes with 50 ms between them, so about 5 seconds of pauses besides the queries
    // themselves.
    for (int i = 0; i < 100; ++i) {
      if (Ask("sip.example.test", e_Qor_DnsType_A).status == e_Qor_Status_Success) return;
      // A child that has already ended, for example because the port was taken or the program
      // could not start, will never answer; waiting on would be pointless.
      if (waitpid(s_pid, nullptr, WNOHANG) == s_pid) break;
      usleep(50 * 1000);  // a refused query returns at once
    }
    kill(s_pid, SIGTERM);
    waitpid(s_pid, nullptr, 0);
    // Makes SetUp skip the tests and keeps TearDownTestSuite from signalling a process that is
    // gone.
    s_pid = 0;
  }

  static pid_t s_pid;
  static std::string s_server;
  static std::string s_ipv6Server;
  static std::string s_directory;
  static T_Qor_SocketComponent s_hSockets;
};

pid_t DnsAgainstDnsmasq::s_pid = 0;
std::string DnsAgainstDnsmasq::s_server;
std::string DnsAgainstDnsmasq::s_ipv6Server;
std::string DnsAgainstDnsmasq::s_directory;
T_Qor_SocketComponent DnsAgainstDnsmasq::s_hSockets = nullptr;

// Only for A and AAAA records: a type other than A is read as an IPv6 address. 64 bytes hold the
// longest text of either family.
std::string AddressText(const T_Qor_DnsRecord& record) {
  char text[64] = {};
  inet_ntop(record.m_uiType == e_Qor_DnsType_A ? AF_INET : AF_INET6, record.m_address, text,
            sizeof(text));
  return text;
}

// One host-record line serves both addresses of the name, so a count of 1 for each question also
// shows that the other family's record was not mixed in.
TEST_F(DnsAgainstDnsmasq, AddressRecordsAreTheServedOnes) {
  Answer a = Ask("sip.example.test", e_Qor_DnsType_A);
  ASSERT_EQ(a.status, e_Qor_Status_Success);
  ASSERT_EQ(a.records.size(), 1u);
  EXPECT_STREQ(a.records[0].m_name, "sip.example.test");
  EXPECT_EQ(AddressText(a.records[0]), "192.0.2.10");

  Answer aaaa = Ask("sip.example.test", e_Qor_DnsType_Aaaa);
  ASSERT_EQ(aaaa.status, e_Qor_Status_Success);
  ASSERT_EQ(aaaa.records.size(), 1u);
  EXPECT_EQ(aaaa.records[0].m_uiType, e_Qor_DnsType_Aaaa);
  EXPECT_EQ(AddressText(aaaa.records[0]), "2001:db8::10");
}

TEST_F(DnsAgainstDnsmasq, SrvAndNaptrRecordsAreTheServedOnes) {
  Answer srv = Ask("_sip._udp.example.test", e_Qor_DnsType_Srv);
  ASSERT_EQ(srv.status, e_Qor_Status_Success);
  ASSERT_EQ(srv.records.size(), 2u);
  // The order of records in a DNS answer carries no meaning, so they are sorted before being
  // compared with the table.
  std::sort(srv.records.begin(), srv.records.end(),
            [](const T_Qor_DnsRecord& a, const T_Qor_DnsRecord& b) {
              return a.m_uiPriority < b.m_uiPriority;
            });
  // Priority, weight and port differ from one another in each row, so a decoder that swapped two
  // of the fields would be noticed.
  const struct {
    T_Qor_UInt16 priority, weight, port;
    const char* target;
  } kSrv[] = {{10, 20, 5060, "sip.example.test"}, {20, 30, 5062, "sip2.example.test"}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(srv.records[i].m_uiPriority, kSrv[i].priority);
    EXPECT_EQ(srv.records[i].m_uiWeight, kSrv[i].weight);
    EXPECT_EQ(srv.records[i].m_uiPort, kSrv[i].port);
    EXPECT_STREQ(srv.records[i].m_target, kSrv[i].target);
  }

  Answer naptr = Ask("example.test", e_Qor_DnsType_Naptr);
  ASSERT_EQ(naptr.status, e_Qor_Status_Success);
  ASSERT_EQ(naptr.records.size(), 2u);
  std::sort(
      naptr.records.begin(), naptr.records.end(),
      [](const T_Qor_DnsRecord& a, const T_Qor_DnsRecord& b) { return a.m_uiOrder < b.m_uiOrder; });
  const struct {
    T_Qor_UInt16 order;
    const char* service;
    const char* replacement;
  } kNaptr[] = {{10, "SIP+D2U", "_sip._udp.example.test"},
                {20, "SIP+D2T", "_sip._tcp.example.test"}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(naptr.records[i].m_uiOrder, kNaptr[i].order);
    // Both records share this preference; the order field alone tells them apart.
    EXPECT_EQ(naptr.records[i].m_uiPreference, 50);
    EXPECT_STREQ(naptr.records[i].m_flags, "s");
    EXPECT_STREQ(naptr.records[i].m_service, kNaptr[i].service);
    EXPECT_STREQ(naptr.records[i].m_regexp, "");
    EXPECT_STREQ(naptr.records[i].m_target, kNaptr[i].replacement);
  }
}

TEST_F(DnsAgainstDnsmasq, AnswerTooLargeForADatagramArrivesOverTcp) {
  Answer many = Ask("_sip._tcp.many.example.test", e_Qor_DnsType_Srv, 8192);
  ASSERT_EQ(many.status, e_Qor_Status_Success);
  // Shows that the answer really was larger than a classic DNS datagram may be, so the test cannot
  // pass on a small one.
  EXPECT_GT(many.length, 512);
  ASSERT_EQ(many.records.size(), static_cast<size_t>(kManyRecords));
  std::sort(many.records.begin(), many.records.end(),
            [](const T_Qor_DnsRecord& a, const T_Qor_DnsRecord& b) {
              return a.m_uiPriority < b.m_uiPriority;
            });
  // The priorities run from 0 to 39 without a gap. After sorting, record i must have priority i,
  // so a lost or doubled record shows up at its place.
  for (int i = 0; i < kManyRecords; ++i) {
    EXPECT_EQ(many.records[i].m_uiPriority, i);
    EXPECT_EQ(std::string(many.records[i].m_target),
              "proxy" + std::to_string(i) + ".many.example.test");
  }
}

TEST_F(DnsAgainstDnsmasq, Ipv6ServerAnswersLikeTheIpv4One) {
  // On such a host the configuration has no IPv6 listen address either, so there would be nobody
  // to ask.
  if (!Ipv6LoopbackUsable()) GTEST_SKIP() << MachineLimit("no IPv6 loopback address on this host");
  ASSERT_EQ(Qor_SocketsSetDnsServers(s_ipv6Server.c_str()), e_Qor_Status_Success);
  Answer a = Ask("sip.example.test", e_Qor_DnsType_A);
  ASSERT_EQ(a.status, e_Qor_Status_Success);
  ASSERT_EQ(a.records.size(), 1u);
  EXPECT_EQ(AddressText(a.records[0]), "192.0.2.10");
}

TEST_F(DnsAgainstDnsmasq, MissingNameAndSmallBufferAnswerWithoutBytes) {
  Answer missing = Ask("nothere.example.test", e_Qor_DnsType_A);
  EXPECT_EQ(missing.status, e_Qor_Status_NotFound);
  EXPECT_EQ(missing.length, 0);
  // The answer does not fit: refused, and nothing is written past the buffer.
  Answer cut = Ask("_sip._udp.example.test", e_Qor_DnsType_Srv, 24);
  // 24 bytes cannot hold even the repeated question: 12 of header, 24 of encoded name and 4 of
  // type and class make 40 before the first record.
  EXPECT_EQ(cut.status, e_Qor_Status_InsufficientBuffer);
  EXPECT_EQ(cut.length, 0);
  T_Qor_UInt8 buffer[8];
  T_Qor_UInt16 length = 0;
  EXPECT_EQ(
      Qor_DnsQuery(nullptr, e_Qor_DnsType_A, kQorDnsClassIn, nullptr, 0, 0, buffer, 8, &length),
      e_Qor_Status_InvalidHandle);
}

TEST_F(DnsAgainstDnsmasq, LocalAddressChoosesTheServersOfItsInterface) {
  T_Qor_HString hLocal = nullptr;
  Qor_StringCreateFromAscii("127.0.0.1", &hLocal);
  // The same question succeeds here, so the failure below can be laid to the local address and not
  // to the server.
  EXPECT_EQ(Ask("sip.example.test", e_Qor_DnsType_A, 4096, hLocal).status, e_Qor_Status_Success);
  Qor_StringAssignAscii(hLocal, "192.0.2.77");  // held by no interface here
  EXPECT_EQ(Ask("sip.example.test", e_Qor_DnsType_A, 4096, hLocal).status,
            e_Qor_Status_UnknownFailure);
  Qor_StringDestroy(&hLocal);
}

TEST_F(DnsAgainstDnsmasq, ConcurrentQueriesEachGetTheirOwnAnswer) {
  // The two questions have answers of different size, one record and two, so answers handed to the
  // wrong thread would change the counts. The results are read only after both joins.
  Answer a, srv;
  std::thread first([&] { a = Ask("sip.example.test", e_Qor_DnsType_A); });
  std::thread second([&] { srv = Ask("_sip._udp.example.test", e_Qor_DnsType_Srv); });
  first.join();
  second.join();
  ASSERT_EQ(a.status, e_Qor_Status_Success);
  ASSERT_EQ(srv.status, e_Qor_Status_Success);
  EXPECT_EQ(a.records.size(), 1u);
  EXPECT_EQ(srv.records.size(), 2u);
}

TEST_F(DnsAgainstDnsmasq, SilentServerTimesOutAndNoPathLeaksSockets) {
  T_Qor_UInt16 silentPort = 0;
  // Being bound matters: a closed port would be refused by the system at once, and the query would
  // fail without ever timing out.
  int silent = LoopbackUdpSocket(&silentPort);  // bound, never read
  ASSERT_EQ(Qor_DnsSetRetryPolicy(150, 1), e_Qor_Status_Success);
  // Taken with the silent socket already open, so that socket is in both counts.
  int before = OpenDescriptors();
  ASSERT_EQ(Qor_SocketsSetDnsServers(("127.0.0.1:" + std::to_string(silentPort)).c_str()),
            e_Qor_Status_Success);
  Answer timedOut = Ask("sip.example.test", e_Qor_DnsType_A);
  EXPECT_EQ(timedOut.status, e_Qor_Status_Timeout);
  EXPECT_EQ(timedOut.length, 0);
  ASSERT_EQ(Qor_SocketsSetDnsServers(s_server.c_str()), e_Qor_Status_Success);
  // The statuses were checked in other tests. These calls repeat the ways a query can end (an
  // answer, a missing name, too small a buffer) so that the descriptor count below covers them
  // along with the timeout.
  Ask("sip.example.test", e_Qor_DnsType_A);
  Ask("nothere.example.test", e_Qor_DnsType_A);
  Ask("_sip._udp.example.test", e_Qor_DnsType_Srv, 24);
  EXPECT_EQ(OpenDescriptors(), before);
  T_Qor_Socket hLeft = nullptr;
  // Asks the component itself as well: a socket it still lists would be a leak that the count of
  // descriptors alone might not show.
  for (int fd = 0; fd < 1024; ++fd) {
    EXPECT_NE(Qor_SocketsFindById(s_hSockets, fd, &hLeft), e_Qor_Status_Success) << fd;
  }
  // Closed last, so the port stayed bound while the query was waiting on it.
  close(silent);
}

// dnsmasq as the authority of "kept.test" on a loopback port of its own:
// every answer with the given TTL, a negative one with an SOA; each
// question it hears logged.
class Authority {
 public:
  Authority(int ttl, const std::string& address) {
    char directory[] = "/tmp/ostrel-dns-XXXXXX";
    // Leaves m_pid at 0, so Ready() is false and the destructor has nothing to stop or remove.
    if (mkdtemp(directory) == nullptr) return;
    // Must be set before the configuration is written, since Log() builds the path of the query
    // log from it.
    m_directory = directory;
    T_Qor_UInt16 port = 0;
    close(LoopbackUdpSocket(&port));
    const std::string config = m_directory + "/dnsmasq.conf";
    std::ofstream(config) << "port=" << port << "\n"
                          << "listen-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\n"
                          << "pid-file=\nlog-queries\nlog-facility=" << Log() << "\n"
                          << "auth-server=ns.kept.test,127.0.0.1\nauth-zone=kept.test\n"
                          << "auth-ttl=" << ttl << "\n"
                          << "host-record=sip.kept.test," << address << "\n";
    m_server = "127.0.0.1:" + std::to_string(port);
    m_pid = RunDnsmasq(config);
    // Waits up to about 2 seconds (200 times 10 ms) for the start line in the log. Probing with a
    // question, as the other fixture does, would be logged too and spoil the counts of Asked().
    for (int i = 0; i < 200 && Text().find("started, version") == std::string::npos; ++i)
      usleep(10 * 1000);
  }
  ~Authority() {
    // The process is stopped and reaped before its directory goes, as it writes its log there
    // until it ends.
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    if (!m_directory.empty()) std::filesystem::remove_all(m_directory);
  }
  bool Ready() const { return m_pid > 0 && Text().find("started, version") != std::string::npos; }
  const std::string& Server() const { return m_server; }
  // How many questions of the type ("A", "AAAA") for the name it heard.
  size_t Asked(const std::string& type, const std::string& name) const {
    // The closing bracket keeps "A" from matching "AAAA", and the space after the name keeps out
    // longer names that begin with it.
    const std::string text = Text(), mark = "auth[" + type + "] " + name + " ";
    size_t count = 0;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
      ++count;
    return count;
  }

 private:
  std::string Log() const { return m_directory + "/queries.log"; }
  // Read afresh at each call because dnsmasq goes on appending; a log that does not exist yet
  // reads as empty text.
  std::string Text() const {
    std::ifstream in(Log());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string m_directory;
  std::string m_server;
  pid_t m_pid = 0;
};

class KeptAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kDnsmasq, X_OK) != 0) GTEST_SKIP() << "dnsmasq is not installed";
    // Each test gets a component of its own, unlike the suite above.
    ASSERT_EQ(Qor_SocketsCreate(&m_hSockets), e_Qor_Status_Success);
    Qor_SocketsUseSlot(&m_hSockets);
    ASSERT_EQ(Qor_DnsSetRetryPolicy(1000, 2), e_Qor_Status_Success);
  }
  // gtest runs this after a skipped SetUp too, when no component was created.
  void TearDown() override {
    Qor_SocketsSetDnsServers(nullptr);
    Qor_SocketsUseSlot(nullptr);
    Qor_SocketsDestroy(&m_hSockets);
  }
  // The address the authority answers for sip.kept.test.
  static std::string AddressOf(const Answer& answer) {
    // "?" equals no address, so a failed query, which has no records, or an answer with more than
    // one fails the comparison in the test.
    return answer.records.size() == 1 ? AddressText(answer.records[0]) : "?";
  }
  T_Qor_SocketComponent m_hSockets = nullptr;
};

// Asked again within the TTL, whatever the case of the name, the answer
// comes without a question on the wire; so does the word that a record or
// a name does not exist (for its SOA's time). Once the TTL is over the
// name is asked again.
TEST_F(KeptAnswers, ForTheirTimeToLiveAndNoLonger) {
  Authority authority(2, "192.0.2.20");
  ASSERT_TRUE(authority.Ready());
  ASSERT_EQ(Qor_SocketsSetDnsServers(authority.Server().c_str()), e_Qor_Status_Success);
  // Read before the first question, so the time that question takes counts against the wait
  // further down.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(AddressOf(Ask("sip.kept.test", e_Qor_DnsType_A)), "192.0.2.20");
  EXPECT_EQ(AddressOf(Ask("SIP.Kept.Test", e_Qor_DnsType_A)), "192.0.2.20");
  EXPECT_EQ(authority.Asked("A", "sip.kept.test"), 1u);
  // Kept whole: a buffer too small for it is told so, as when asked afresh.
  EXPECT_EQ(Ask("sip.kept.test", e_Qor_DnsType_A, 24).status, e_Qor_Status_InsufficientBuffer);
  // The first round asks the authority, the second must be served from memory, hence the counts of
  // 1 below. The AAAA question is for a name that exists without such a record, the other for a
  // name that does not exist; both give NotFound.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Ask("sip.kept.test", e_Qor_DnsType_Aaaa).status, e_Qor_Status_NotFound);
    EXPECT_EQ(Ask("nothere.kept.test", e_Qor_DnsType_A).status, e_Qor_Status_NotFound);
  }
  EXPECT_EQ(authority.Asked("AAAA", "sip.kept.test"), 1u);
  EXPECT_EQ(authority.Asked("A", "nothere.kept.test"), 1u);
  // Still 1, so the question with the small buffer was answered from memory as well.
  EXPECT_EQ(authority.Asked("A", "sip.kept.test"), 1u);

  // The TTL is 2 seconds from the arrival of the answer. Waiting until 2100 ms after the question
  // leaves 100 ms for the answer to have arrived.
  std::this_thread::sleep_until(asked + std::chrono::milliseconds(2100));
  EXPECT_EQ(AddressOf(Ask("sip.kept.test", e_Qor_DnsType_A)), "192.0.2.20");
  EXPECT_EQ(authority.Asked("A", "sip.kept.test"), 2u);
}

// Another server list (a new network) asks afresh and hears its own
// answer, and so does the same list once the answers are forgotten; an
// answer with a TTL of 0 is never kept.
TEST_F(KeptAnswers, PerServerListUntilForgottenAndNotWithoutATimeToLive) {
  // With 600 seconds the first two cannot run out during the test, so a repeated question has to
  // come from the change of list or from forgetting. The differing addresses tell which authority
  // answered.
  Authority first(600, "192.0.2.20"), second(600, "192.0.2.30"), fleeting(0, "192.0.2.40");
  ASSERT_TRUE(first.Ready() && second.Ready() && fleeting.Ready());
  // The return to the first list is the point of the third round: its answer must have survived
  // the use of the second, so first still counts one question.
  for (const Authority* authority : {&first, &second, &first}) {
    ASSERT_EQ(Qor_SocketsSetDnsServers(authority->Server().c_str()), e_Qor_Status_Success);
    EXPECT_EQ(AddressOf(Ask("sip.kept.test", e_Qor_DnsType_A)),
              authority == &first ? "192.0.2.20" : "192.0.2.30");
  }
  EXPECT_EQ(first.Asked("A", "sip.kept.test"), 1u);
  EXPECT_EQ(second.Asked("A", "sip.kept.test"), 1u);
  Qor_DnsForgetAnswers();
  EXPECT_EQ(AddressOf(Ask("sip.kept.test", e_Qor_DnsType_A)), "192.0.2.20");
  EXPECT_EQ(first.Asked("A", "sip.kept.test"), 2u);
  ASSERT_EQ(Qor_SocketsSetDnsServers(fleeting.Server().c_str()), e_Qor_Status_Success);
  // Two questions, and both must reach the authority: with a TTL of 0 the second finds nothing
  // kept.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(AddressOf(Ask("sip.kept.test", e_Qor_DnsType_A)), "192.0.2.40");
  EXPECT_EQ(fleeting.Asked("A", "sip.kept.test"), 2u);
}

}  // namespace
