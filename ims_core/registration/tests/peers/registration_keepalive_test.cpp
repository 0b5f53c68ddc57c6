// A line behind a NAT keeps its registration's flow open: once kamailio has
// accepted the REGISTER, a double CRLF (RFC 5626 3.5.1) goes to it every
// NatKeepAliveTmr seconds (1 here; 25 by default, below the 30 s after
// which NATs commonly drop an idle UDP binding): over UDP as a datagram,
// over TCP on the registration's own connection, which kamailio answers
// with a single CRLF. The NAT keep-alive service is the real one, fed as
// the assembly feeds it. Each REGISTER asks for an hour by default.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qor_nat_traversal.h"
#include "registration_peer_world.h"

namespace {

using namespace registration_peers;

void OnKeepAlive(T_Qor_UInt8 ucId, const T_Qor_StunKeepAliveAddress*, T_Qor_UserData pInterface) {
  Qor_SipAdapterSendKeepAlive(ucId, nullptr, pInterface);
}

T_Qor_Status AddKeepAlive(void* pKeepAlive, T_Qor_UserData pInterface,
                          void (*)(T_Qor_UInt8, void*, T_Qor_UserData), T_Qor_UInt8* pucId) {
  const auto* pSip = static_cast<const T_Qor_SipKeepAlive*>(pKeepAlive);
  const T_Qor_StunKeepAliveAddress address = {pSip->usProxyPort, pSip->usSipPort,
                                              pSip->hProxyAddress, pSip->hLocalAddress};
  return Qor_StunAddKeepAliveEvery(&address, pSip->uiPeriodMs, pInterface, OnKeepAlive, pucId);
}

struct Flow {
  const char* name;
  std::string extra;      // the line's settings for it
  const char* transport;  // "udp" or "tcp", as tshark and kamailio name it
};

void PrintTo(const Flow& flow, std::ostream* pOut) { *pOut << flow.name; }

class KeepAliveBehindNat : public ::testing::TestWithParam<Flow> {
 protected:
  KeepAliveBehindNat()
      : peers_("YES", "DIGEST", "NO", false, 0,
               controller_test::Entry("NatKeepAliveTmr", "1") + GetParam().extra) {}
  void SetUp() override {
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    if (!peers_.m_network.ok) GTEST_SKIP() << peers_.m_network.why;
    ASSERT_EQ(Qor_StunStart(), e_Qor_Status_Success);
    T_Qor_SipAdapterNeighbours sip{};
    sip.pfnStunAddKeepAlive = AddKeepAlive;
    sip.pfnStunRemoveKeepAlive = Qor_StunRemoveKeepAlive;
    Qor_SipAdapterSetNeighbours(&sip);
    // A full-cone NAT that maps the line's address and port onto themselves.
    ASSERT_EQ(Qor_ServiceManagerSetLineNatType(peers_.Manager(), 0, 1), e_Qor_Status_Success);
    CoreText mapped("127.0.0.1");
    ASSERT_EQ(Qor_ServiceManagerSetLineMappedAddress(peers_.Manager(), 0, mapped, peers_.port),
              e_Qor_Status_Success);
    ASSERT_EQ(peers_.Start(), "");
  }
  void TearDown() override {
    peers_.Stop();
    Qor_SipAdapterSetNeighbours(nullptr);
    Qor_StunStop();
  }

  PeerWorld peers_;
  Heard heard_;
};

TEST_P(KeepAliveBehindNat, TheRegistrationsFlowGetsADoubleCrlfEachPeriod) {
  const std::string dir = std::filesystem::current_path().string();
  const std::string port = std::to_string(peers_.proxyPort);
  const std::string transport = GetParam().transport;
  LoopbackCapture capture(dir, "port " + port);
  ASSERT_TRUE(capture.Capturing());
  const std::string listen =
      transport == "udp" ? "" : "listen=" + transport + ":127.0.0.1:" + port + "\n";
  KamailioPeer kamailio(dir, peers_.proxyPort, listen + RegistrarConfig());
  ASSERT_TRUE(kamailio.Listening());
  ASSERT_EQ(RegisterAlice(peers_.provider, &heard_), T_Qor_Status{10});
  // Two and a half periods of the keep-alive's own timer.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const std::vector<std::string> pings =
      capture.Fields(transport + ".payload == 0d:0a:0d:0a && " + transport + ".dstport == " + port,
                     {"frame.time_relative"});
  ASSERT_GE(pings.size(), 2u);
  for (size_t i = 1; i < pings.size(); ++i) {
    const double gap = std::atof(pings[i].c_str()) - std::atof(pings[i - 1].c_str());
    EXPECT_GT(gap, 0.5) << i;
    EXPECT_LT(gap, 1.6) << i;
  }
  // Over TCP kamailio answers each with a single CRLF (RFC 5626 4.4.1).
  if (transport == "tcp") {
    EXPECT_GE(capture.Fields("tcp.payload == 0d:0a && tcp.srcport == " + port, {"frame.number"})
                  .size(),
              1u);
  }
  // Each REGISTER asked for an hour: the default expiry.
  const std::vector<std::string> expires = capture.Fields(
      "sip.Method == \"REGISTER\"", {"sip.Expires"}, {"-d", transport + ".port==" + port + ",sip"});
  ASSERT_GE(expires.size(), 2u);  // challenged, then authorised
  for (const std::string& value : expires) EXPECT_EQ(value, "3600");
}

const Flow kFlows[] = {
    {"Udp", "", "udp"},
    // Datagrams of at most a byte: every request over TCP, and the
    // registration's flow is its connection.
    {"Tcp", controller_test::Entry("UDPSize", "1"), "tcp"},
};

INSTANTIATE_TEST_SUITE_P(Registrar, KeepAliveBehindNat, ::testing::ValuesIn(kFlows),
                         [](const ::testing::TestParamInfo<Flow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
