// Server location against dnsmasq in a network namespace of this test: the
// NAPTR, SRV and address records it serves order the addresses, and a request
// whose first SRV target never answers reaches the second one (sipp there).
#include <gtest/gtest.h>

#include "transaction_udp_peer.h"

#include <sched.h>

#include <memory>

namespace {

// Runs the kit's server location against real DNS answers, with dnsmasq started for each test in a
// network namespace. The fixture has to bring the loopback interface up before dnsmasq starts, and
// it polls for a first answer before the test body runs. Lookups pass from IFX_SIP_Locate through
// a hand-built UDP query, called directly or plugged into the transaction layer's fake network.
// Without root or the needed programs the tests are skipped rather than failed.
const char* const kDnsmasq = "/usr/sbin/dnsmasq";
const char* const kIp = "/usr/sbin/ip";
const char* const kSipp = "/usr/bin/sipp";

// One query to the namespace's dnsmasq over UDP, answered within a second.
int QueryDnsmasq(void*, const char* pName, int iType, uint8_t* pAnswer, uint16_t usSize) {
  std::vector<uint8_t> query = {0x4f, 0x53, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  std::string sName(pName);
  size_t uiStart = 0;
  // Each dotted part becomes a length byte and its characters: "a.example.test" gives 1 a, 7
  // example, 4 test. The last part has no dot after it, so the end of the name serves as one.
  while (uiStart < sName.size()) {
    size_t uiDot = sName.find('.', uiStart);
    if (uiDot == std::string::npos) uiDot = sName.size();
    query.push_back(static_cast<uint8_t>(uiDot - uiStart));
    query.insert(query.end(), sName.begin() + static_cast<long>(uiStart),
                 sName.begin() + static_cast<long>(uiDot));
    uiStart = uiDot + 1;
  }
  // The root label, the type with a zero high byte, so that types up to 255 fit, and class IN.
  query.insert(query.end(), {0, 0, static_cast<uint8_t>(iType), 0, 1});
  const int iSocket = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(53);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(iSocket, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&server),
         sizeof(server));
  pollfd pfd{iSocket, POLLIN, 0};
  // Silence for a second gives -1, the same result as a failed receive.
  const ssize_t iLen = poll(&pfd, 1, 1000) == 1 ? recv(iSocket, pAnswer, usSize, 0) : -1;
  close(iSocket);
  return static_cast<int>(iLen);
}

std::vector<x_IFX_SIP_Peer> Locate(const x_IFX_SIP_Peer& target) {
  x_IFX_SIP_Peer out[8];
  const int iCount = IFX_SIP_Locate(&QueryDnsmasq, nullptr, &target, out, 8);
  return std::vector<x_IFX_SIP_Peer>(out, out + iCount);
}

bool RunToEnd(const std::vector<std::string>& args) {
  ScratchDir dir;
  Child child(args, dir.File("out.log"));
  // Waits 200 times 10 ms, about two seconds; a program still running after that counts as failed.
  for (int i = 0; i < 200 && !child.Exited(); ++i) usleep(10000);
  return child.Exited() && child.Status() == 0;
}

class DnsmasqLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || access(kDnsmasq, X_OK) != 0 || access(kIp, X_OK) != 0 ||
        access(kSipp, X_OK) != 0)
      GTEST_SKIP() << "needs root, dnsmasq, ip and sipp";
    // A namespace of our own: its loopback is ours, port 53 included.
    if (unshare(CLONE_NEWNET) != 0 || !RunToEnd({kIp, "link", "set", "lo", "up"}))
      GTEST_SKIP() << "no network namespace";
    // Both SRV records have weight 10, so priority alone puts a (1) before b (2). The child
    // inherits the namespace entered above, so it must be started after unshare.
    m_dns = std::make_unique<Child>(
        std::vector<std::string>{
            kDnsmasq, "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
            "--pid-file=", "--user=root", "--listen-address=127.0.0.1", "--bind-interfaces",
            "--port=53", "--naptr-record=example.test,10,10,S,SIP+D2U,,_sip._udp.example.test",
            "--srv-host=_sip._udp.example.test,a.example.test,5060,1,10",
            "--srv-host=_sip._udp.example.test,b.example.test,5062,2,10",
            "--host-record=a.example.test,127.0.0.2", "--host-record=b.example.test,127.0.0.3"},
        m_dir.File("dnsmasq.log"));
    uint8_t aucAnswer[512];
    // dnsmasq needs a moment to bind its port, so a's address is asked for until an answer comes,
    // 100 times at most.
    for (int i = 0;
         i < 100 && QueryDnsmasq(nullptr, "a.example.test", 1, aucAnswer, sizeof(aucAnswer)) <= 0;
         ++i)
      usleep(20000);
  }

  // Declared before m_dns and so destroyed after it: the child object goes before the directory
  // that holds its log.
  ScratchDir m_dir;
  std::unique_ptr<Child> m_dns;
};

TEST_F(DnsmasqLocation, NaptrSrvAndAddressRecordsGiveTheTargetsInPriorityOrder) {
  // Port 0 and any transport leave both choices to the DNS records.
  x_IFX_SIP_Peer target = FakeNet::Addr("example.test", 0, IFX_SIP_TRANSPORT_ANY);
  const std::vector<x_IFX_SIP_Peer> found = Locate(target);
  ASSERT_EQ(2u, found.size());
  EXPECT_STREQ("127.0.0.2", found[0].acAddress);
  EXPECT_EQ(5060, found[0].usPort);
  EXPECT_STREQ("127.0.0.3", found[1].acAddress);
  EXPECT_EQ(5062, found[1].usPort);
  EXPECT_EQ(IFX_SIP_UDP, found[1].ucTransport);
}

TEST_F(DnsmasqLocation, RequestFailsOverToTheSecondSrvTargetWhenTheFirstIsSilent) {
  // With -m 1 sipp ends after one call, and -timeout_error turns a request that never arrives into
  // a failing exit status, which the last check would show.
  Child sipp(
      {kSipp, "-sf", m_dir.File("answer.xml", SippServer("OPTIONS", 0, "200 OK")), "-i",
       "127.0.0.3", "-p", "5062", "-m", "1", "-nostdin", "-timeout", "15s", "-timeout_error"},
      m_dir.File("sipp.log"));
  usleep(200000);
  FakeNet net(50);
  TxnUdpPeer peer(net);
  net.locate = &Locate;
  net.bFailOverOnAddressError = true;
  const std::string sText =
      "OPTIONS sip:service@example.test SIP/2.0\r\nFrom: <sip:me@127.0.0.1>;tag=d1\r\n"
      "To: <sip:service@example.test>\r\nCall-ID: dns-1\r\nCSeq: 1 OPTIONS\r\n"
      "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  IFX_SIP_Txn* pTxn = nullptr;
  IFX_SIP_TxnCreate(net.pLayer, nullptr, &pTxn);
  ASSERT_EQ(0, IFX_SIP_TxnSendRequest(pTxn, FakeNet::Message(sText)));
  ASSERT_TRUE(peer.RunUntil([&] { return !net.EventsOf("response").empty(); }, 8000));
  EXPECT_EQ(200, net.EventsOf("response")[0]->iValue);
  // The silent first target leaves exactly one address error, although the request as a whole ends
  // in a 200.
  ASSERT_EQ(1u, net.EventsOf("error").size());
  EXPECT_EQ(IFX_SIP_TXN_ERR_ADDRESS, net.EventsOf("error")[0]->iValue);
  const auto hops = net.EventsOf("nexthop");
  ASSERT_EQ(2u, hops.size());
  EXPECT_EQ("127.0.0.2", hops[0]->sText);
  EXPECT_EQ("127.0.0.3", hops[1]->sText);
  EXPECT_TRUE(peer.RunUntil([&] { return sipp.Exited(); }, 5000));
  EXPECT_EQ(0, sipp.Status());
  IFX_SIP_TxnRelease(&pTxn);
}

}  // namespace
