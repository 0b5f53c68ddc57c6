// The request handler chain and what the adapter does beside it: a request
// whose Route cannot be read is refused and leaves no request object, the
// OPTIONS answer carries the SDP provider's capability body, transaction
// contexts leave their list with their transaction, and a security
// agreement moves the line's requests to its protected ports.
#include <arpa/inet.h>

#include <fstream>
#include <set>

#include "machine_limit.h"
#include "qor_sdp_provider.h"
#include "qor_sdp_provider_neighbours.h"
#include "running_adapter.h"

namespace {

using namespace sip_adapter_test;

// The SDP provider's entries are laid over the fakes, giving the service manager a real provider
// among otherwise faked neighbours.
T_Qor_ServiceManagerNeighbours WithSdpProvider() {
  T_Qor_ServiceManagerNeighbours neighbours = controller_test::FakeNeighbours();
  Qor_SdpProvider_FillNeighbours(&neighbours);
  return neighbours;
}

// The adapter's hook passes the provider as an untyped pointer. The cast holds because the fixture
// below gives the service manager the real provider through WithSdpProvider.
T_Qor_Status CapabilityBody(void* hSdpProvider, T_Qor_HString hLocalAddress, char** ppText,
                            T_Qor_UInt16* pusLength) {
  return Qor_SdpProvider_CapabilityBody(static_cast<T_Qor_SdpProvider>(hSdpProvider), hLocalAddress,
                                        ppText, pusLength);
}

class AdapterDispatch : public OnlineAdapter {
 protected:
  // The hook is set in the constructor, which the test framework runs before SetUp, so it is in
  // place by the time SetUp does its work. The hooks not named here stay null.
  AdapterDispatch() : OnlineAdapter("DIGEST", WithSdpProvider()) {
    T_Qor_SipAdapterNeighbours neighbours{};
    neighbours.pfnSdpCapabilityBody = CapabilityBody;
    Qor_SipAdapterSetNeighbours(&neighbours);
  }
};

// Takes each message offered to it and counts the offers. The counter is atomic because an offer
// may arrive on the adapter's thread while the test reads it on its own.
struct Taker {
  std::atomic<int> offers{0};
  static void Offer(T_Qor_UserData value, T_Qor_HSipRequest, T_Qor_HSipMessage,
                    T_Qor_SipRequestStateFn*, T_Qor_UserData*, T_Qor_Bool* pbTaken) {
    ++static_cast<Taker*>(value)->offers;
    *pbTaken = 1;
  }
};

TEST_F(AdapterDispatch, AnUnreadableRouteIsRefusedWithoutARequestAndTheAdapterServesOn) {
  if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  Taker taker;
  const T_Qor_SipListener listener{Taker::Offer, nullptr, nullptr};
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipAdapterAddListener(adapter_, &listener, &taker, e_Qor_SipListenMessage, &id));
  // A host the adapter cannot read, and a value the parser would have left
  // out of the route set without a word.
  for (const char* pRoute : {"<sip:%zz;lr>", "<sip:p1@127.0.0.1;lr"}) {
    EXPECT_EQ(0, RunSippAsProxy("uac_unreadable_route.xml", {"-key", "route", pRoute}))
        << pRoute << ": no 400 for the Route, or no 200 with an SDP body for the OPTIONS";
  }
  EXPECT_EQ(0, taker.offers.load()) << "the refused request reached a listener";
  // Starts at 1 so that a call that leaves the count unwritten fails the check for 0 instead of
  // passing it.
  T_Qor_UInt32 count = 1;
  // The registry and the context list are shared with the adapter's SIP thread, so both are read
  // under its lock.
  Qor_SipAdapterLock(adapter_);
  Qor_SipRegistryGetCount(e_Qor_SipRegistry_Requests, &count);
  EXPECT_EQ(0u, count) << "a request object was left";
  EXPECT_TRUE(adapter_->contexts.empty());
  Qor_SipAdapterUnlock(adapter_);
}

TEST_F(AdapterDispatch, HandlersRunByPriorityNewestFirstAndTheSameIdAndPriorityReplaces) {
  // It captures nothing and so converts to the plain function pointer the adapter takes. The test
  // looks at the order of the list and never needs the handler to run.
  auto handler = [](T_Qor_UserData, x_IFX_SIP_Transaction*, T_Qor_SipTransactionContext*,
                    T_Qor_Bool*) -> T_Qor_Status { return e_Qor_Status_NotSupported; };
  T_Qor_UInt16 low = 0xffff, high = 0xffff, equal = 0xffff;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipAdapterAddRequestHandler(adapter_, handler, nullptr, 0, &low));
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipAdapterAddRequestHandler(adapter_, handler, nullptr, 7, &high));
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipAdapterAddRequestHandler(adapter_, handler, nullptr, 7, &equal));
  // The id is read as well as written: going in with the id and priority of an existing handler,
  // it replaces that entry and comes back unchanged.
  T_Qor_UInt16 replaced = high;
  int marker = 0;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipAdapterAddRequestHandler(adapter_, handler, &marker, 7, &replaced));
  EXPECT_EQ(high, replaced);
  std::vector<T_Qor_UInt16> order;
  // Equal priorities put the newer handler first, so "equal" precedes "high" at 7, and "low"
  // precedes the adapter's own handler at 0. Four entries after the fourth call also show that the
  // replacement added none.
  for (const T_Qor_SipRequestHandler& h : adapter_->handlers) order.push_back(h.usId);
  // The adapter's own handler came first, with id 0 and priority 0.
  EXPECT_EQ((std::vector<T_Qor_UInt16>{equal, high, low, 0}), order);
  // Index 1 is the place of "high". The marker there shows that the new user value was stored and
  // that the entry kept its place among its equals.
  EXPECT_EQ(&marker, adapter_->handlers[1].pUserValue);
}

TEST_F(AdapterDispatch, ASentRequestsContextLeavesTheListWhenItsTransactionEnds) {
  T_Qor_HSipRequest hRequest = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipRequestCreate(&hRequest, adapter_));
  Qor_SipAdapterLock(adapter_);
  EXPECT_EQ(1u, adapter_->contexts.size());
  Qor_SipAdapterUnlock(adapter_);
  // Nobody answers on the proxy port: the transaction times out after 64 T1.
  EXPECT_EQ(e_Qor_Status_Success, Qor_SipRequestDestroy(&hRequest));
  // The list is read as soon as the destroy call returns, with no wait in between, so that call
  // may not return before the transaction has ended and its context is gone.
  Qor_SipAdapterLock(adapter_);
  EXPECT_TRUE(adapter_->contexts.empty());
  Qor_SipAdapterUnlock(adapter_);
}

// A UDP socket of the test on the proxy's protected server port.
struct ProxyPort {
  // The members are initialised before the constructor's body, which needs both the socket and the
  // port to bind.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  uint16_t port = FreeLoopbackPort();
  ProxyPort() {
    sockaddr_in address = LoopbackAddress(port);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // A datagram that never comes ends the wait after five seconds instead of hanging the test.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~ProxyPort() { close(fd); }
  // The text of the next datagram and the port it came from.
  std::string Receive(uint16_t* pusFrom) {
    // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
    char buffer[65536];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t got =
        recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    *pusFrom = ntohs(from.sin_port);
    // A timeout makes recvfrom return -1, which becomes an empty text. The reported port is then
    // 0, because the address was zeroed beforehand.
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }
};

TEST_F(AdapterDispatch, UnderASecurityAgreementRequestsGoFromPortCToTheProxysPortS) {
  ProxyPort proxy;
  // The proxy's side of the agreement, client port first and server port second. The test listens
  // on the second one only.
  const T_Qor_UInt16 agreed[2] = {FreeLoopbackPort(), proxy.port};
  EXPECT_EQ(e_Qor_Status_IllegalState,
            Qor_StatusCode(Qor_SipAdapterUpdateSecurity(adapter_, agreed)))
      << "no protected ports are open yet";
  // This call opens the adapter's own pair, in the same order: ports[0] is the protected client
  // port and ports[1] the protected server port. It has to come before the agreement is accepted,
  // as the refusal above shows.
  T_Qor_UInt16 ports[2] = {};
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipAdapterGetSecurityPorts(adapter_, ports));
  EXPECT_NE(ports[0], ports[1]);
  EXPECT_NE(port_, ports[0]);
  EXPECT_NE(port_, ports[1]);
  // Asking again must return the pair already open, since a new pair would no longer match the
  // ports first handed out.
  T_Qor_UInt16 again[2] = {};
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipAdapterGetSecurityPorts(adapter_, again));
  EXPECT_EQ(ports[0], again[0]);
  EXPECT_EQ(ports[1], again[1]);
  for (T_Qor_UInt16 port : ports) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = LoopbackAddress(port);
    // A failing bind is the proof here: the address is already in use because the adapter holds
    // the port.
    EXPECT_NE(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address))
        << port << " is not open";
    close(fd);
  }
  // A server port of 0 leaves requests nowhere to go and is refused, although the protected ports
  // are open by now.
  const T_Qor_UInt16 noServerPort[2] = {agreed[0], 0};
  EXPECT_EQ(e_Qor_Status_IllegalArgument,
            Qor_StatusCode(Qor_SipAdapterUpdateSecurity(adapter_, noServerPort)));
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipAdapterUpdateSecurity(adapter_, agreed));
  T_Qor_HString hContact = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipAdapterGetContactAddress(adapter_, 0, &hContact));
  EXPECT_EQ("<sip:127.0.0.1:" + std::to_string(ports[1]) + ">", Utf8Of(hContact));
  Qor_StringDestroy(&hContact);

  T_Qor_HSipRequest hRequest = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipRequestCreate(&hRequest, adapter_));
  // Neither address names a port, so a request that reaches the test's socket can have learned its
  // port only from the agreement.
  Text from("sip:alice@127.0.0.1"), to("sip:bob@127.0.0.1");
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipRequestSetAddresses(hRequest, from.h, to.h, e_Qor_SipMethod_Message, to.h));
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipRequestSend(hRequest, nullptr, nullptr, nullptr, nullptr));
  uint16_t source = 0;
  const std::string request = proxy.Receive(&source);
  EXPECT_EQ(0u, request.rfind("MESSAGE ", 0)) << request;
  // The arrival proved the destination; the source port proves that the request left through the
  // protected client socket and not through the line's ordinary port.
  EXPECT_EQ(ports[0], source) << "not from the protected client port";
  Qor_SipRequestDestroy(&hRequest);
}

}  // namespace

namespace {

using namespace sip_adapter_test;

// A burst from the proxy arrives faster than the SIP thread serves it: the
// kernel holds it in the interface socket's buffer, which must take a few
// hundred requests, and every one is answered.
TEST_F(AdapterDispatch, ABurstOfRequestsWaitsInTheSocketAndEveryOneIsAnswered) {
  std::ifstream rmem("/proc/sys/net/core/rmem_max");
  // Stays 0 when the file cannot be read, and the test is then skipped as on a machine with a low
  // cap.
  long rmemMax = 0;
  rmem >> rmemMax;
  if (rmemMax < 1024 * 1024) GTEST_SKIP() << MachineLimit("the kernel caps socket buffers below 1 MiB");
  constexpr int kBurst = 800;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in proxy = LoopbackAddress(sippPort_);  // only the proxy's requests are served
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&proxy), sizeof proxy));
  // The answers come back while the burst is still being sent, so the test's own socket needs a
  // large buffer too, set before the first request. The kernel cuts the size down to its cap.
  const int size = 4 * 1024 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  const sockaddr_in adapter = LoopbackAddress(port_);
  // Branch, tag and Call-ID differ in each request. With a shared branch the later ones would
  // count as retransmissions of the first and start no transaction of their own.
  for (int i = 0; i < kBurst; ++i) {
    const std::string request =
        "OPTIONS sip:alice@127.0.0.1:" + std::to_string(port_) +
        " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sippPort_) +
        ";branch=z9hG4bK-burst-" + std::to_string(i) + "\r\nFrom: <sip:proxy@127.0.0.1>;tag=b" +
        std::to_string(i) + "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: burst-" + std::to_string(i) +
        "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&adapter),
           sizeof adapter);
  }
  // The limit applies to each receive, not to the whole collection: the loop gives up after three
  // seconds without a datagram.
  timeval timeout{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // Keyed by the Call-ID line, such as "Call-ID: burst-17", so a repeated answer to one request is
  // not counted twice.
  std::set<std::string> answered;
  char buffer[65536];
  for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    const std::string response(buffer, static_cast<size_t>(got));
    const size_t at = response.find("Call-ID: ");
    if (response.rfind("SIP/2.0 200", 0) == 0 && at != std::string::npos)
      answered.insert(response.substr(at, response.find('\r', at) - at));
    // Stops at the last missing answer instead of sitting out the receive timeout.
    if (answered.size() == kBurst) break;
  }
  close(fd);
  EXPECT_EQ(static_cast<size_t>(kBurst), answered.size());
}

}  // namespace

namespace {

using namespace sip_adapter_test;

TEST_F(AdapterDispatch, CredentialsWantAnAdapterAContextAndAMessageAndLeaveResponsesAlone) {
  x_IFX_SIP_Message* pResponse = nullptr;
  ASSERT_EQ(0, IFX_SIP_MsgAlloc(&pResponse));
  const std::string text =
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1\r\n"
      "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:b@127.0.0.1>;tag=2\r\nCall-ID: c\r\n"
      "CSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n";
  ASSERT_EQ(0, IFX_SIP_MsgDecode(pResponse, text.data(), static_cast<uint32_t>(text.size())));
  // A missing adapter or authentication context is an invalid handle, while a missing message is
  // an illegal argument. In the last row everything is present, and a response is accepted without
  // being changed.
  const struct {
    T_Qor_HSipAdapter adapter;
    x_IFX_SIP_Message* message;
    T_Qor_SipAuthContext auth;
    T_Qor_UInt16 status;
  } rows[] = {
      {nullptr, pResponse, adapter_->hAuth, e_Qor_Status_InvalidHandle},
      {adapter_, pResponse, nullptr, e_Qor_Status_InvalidHandle},
      {adapter_, nullptr, adapter_->hAuth, e_Qor_Status_IllegalArgument},
      {adapter_, pResponse, adapter_->hAuth, e_Qor_Status_Success},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row.status, Qor_StatusCode(Qor_SipAdapterAddCredentials(
                              row.adapter, nullptr, row.message, row.auth, "127.0.0.1:5060")));
  // All the rows share one message, so a credential header added by any of the calls would show in
  // this sum.
  EXPECT_EQ(0u, IFX_SIP_HeaderCount(pResponse, IFX_SIP_HDR_AUTHORIZATION) +
                    IFX_SIP_HeaderCount(pResponse, IFX_SIP_HDR_PROXY_AUTHORIZATION));
  IFX_SIP_MsgRelease(&pResponse);
}

}  // namespace
