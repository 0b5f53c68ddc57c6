// Transport sockets of a running instance: the codes of failed starts and
// connects, and sends that need no bytes on the wire.
#include "ifx_sip_stack_private.h"
#include "kit_test_ua.h"

namespace {

class KitTransport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { KitUa::EnsureSockets(); }
  void SetUp() override { ASSERT_TRUE(m_ua.Start(FreeLoopbackPort())); }
  void TearDown() override { m_ua.Stop(); }
  // A connection record from the instance's interface to a loopback port.
  x_IFX_SIP_Connection To(uint16_t usPort, uint8_t ucTransport) {
    x_IFX_SIP_Connection xConn{};
    Qor_StrCpy(xConn.acLocal, sizeof xConn.acLocal, "127.0.0.1");
    Qor_StrCpy(xConn.acRemote, sizeof xConn.acRemote, "127.0.0.1");
    xConn.usRemotePort = usPort;
    xConn.ucTransport = ucTransport;
    xConn.ucInstance = m_ua.Instance();
    xConn.iSocket = -1;
    return xConn;
  }
  KitUa m_ua;
};

TEST_F(KitTransport, AServerOnAPortAlreadyTakenFailsWithTheBindCode) {
  int32_t iTcp = -1, iUdp = -1, iCode = 0;
  EXPECT_EQ(IFX_SIP_StartServer(m_ua.Instance(), 0, &iTcp, &iUdp, m_ua.Port(), &iCode), -1);
  EXPECT_EQ(iCode, IFX_SIP_TC_BIND);
}

// Only a taken port sends the interface on to the ports after it; an
// address the host refuses is refused on every port, and says why at once.
TEST_F(KitTransport, AnInterfaceSearchesOnlyPastATakenPortAndNamesARefusedAddress) {
  struct Case {
    const char* local;
    uint16_t usPort;
    int iError;
    uint32_t uiBindError;
  } cases[] = {
      {"127.0.0.1", m_ua.Port(), IFX_SIP_ERR_BIND, e_Qor_SocketError_AddrInUse},
      {"192.0.2.99", 5060, IFX_SIP_ERR_ADDRESS, e_Qor_SocketError_AddrNotAvail},
      // A link-local address without its interface's scope.
      {"fe80::1", 5060, IFX_SIP_ERR_ADDRESS, e_Qor_SocketError_Invalid},
  };
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(m_ua.Instance());
  ASSERT_NE(pInst, nullptr);
  const uint8_t ucIf = static_cast<uint8_t>(pInst->ucInterfaceSlots - 1);
  ASSERT_FALSE(pInst->axInterfaces[ucIf].bInUse);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    x_IFX_SIP_Interface& xIf = pInst->axInterfaces[ucIf];
    xIf = x_IFX_SIP_Interface{};
    Qor_StrCpy(xIf.acLocal, sizeof xIf.acLocal, c.local);
    xIf.bIpv6 = strchr(c.local, ':') != nullptr;
    xIf.usPort = c.usPort;
    // The taken port has no free one after it to find.
    xIf.usSearch = c.iError == IFX_SIP_ERR_BIND ? 0 : 20;
    xIf.iTcpSocket = xIf.iUdpSocket = -1;
    EXPECT_EQ(IFX_SIP_InterfaceStart(pInst, ucIf), c.iError);
    EXPECT_EQ(xIf.usPort, c.usPort);
    EXPECT_EQ(xIf.uiBindError, c.uiBindError) << Qor_SocketErrorReason(xIf.uiBindError);
  }
  pInst->axInterfaces[ucIf] = x_IFX_SIP_Interface{};
  pInst->axInterfaces[ucIf].iTcpSocket = pInst->axInterfaces[ucIf].iUdpSocket = -1;
  EXPECT_STREQ(Qor_SocketErrorReason(e_Qor_SocketError_AddrNotAvail),
               "Cannot assign requested address");
}

TEST_F(KitTransport, AConnectToAClosedPortIsPendingAndThenShowsItsFailure) {
  x_IFX_SIP_Connection xConn = To(FreeLoopbackPort(), IFX_SIP_TCP);
  int32_t iSocket = -1, iCode = 0;
  ASSERT_EQ(IFX_SIP_OpenConnection(&xConn, &iSocket, &iCode), 0);
  ASSERT_EQ(iCode, IFX_SIP_TC_IN_PROGRESS);
  T_Qor_SocketSet xWrite{};
  Qor_SocketSetAdd(IFX_SIP_FindSocket(iSocket), &xWrite);
  ASSERT_EQ(IFX_SIP_Select(nullptr, &xWrite, nullptr, 5 << 10), 1);
  EXPECT_EQ(IFX_SIP_GetConnectionState(iSocket, 1), 0);
  IFX_SIP_CloseConnection(m_ua.Instance(), iSocket);
}

TEST_F(KitTransport, AConnectionOfNoKnownTransportIsRefused) {
  x_IFX_SIP_Connection xConn = To(5060, 7);
  int32_t iSocket = -1, iCode = 0;
  EXPECT_EQ(IFX_SIP_OpenConnection(&xConn, &iSocket, &iCode), -1);
  EXPECT_EQ(iCode, IFX_SIP_TC_NO_TRANSPORT);
}

TEST_F(KitTransport, AnEmptyTcpSendSucceedsAtOnceAndTlsSendsNothing) {
  x_IFX_SIP_Connection xConn = To(5061, IFX_SIP_TLS);
  int32_t iCode = 0;
  EXPECT_EQ(IFX_SIP_SendOverTcp("", 0, &xConn, &iCode), 0);
  EXPECT_EQ(iCode, IFX_SIP_TC_DONE);
  EXPECT_EQ(IFX_SIP_SendOverTls(&xConn, 5, "hello", &iCode), -1);
  EXPECT_EQ(iCode, IFX_SIP_TC_NOT_OFFERED);
}

}  // namespace
