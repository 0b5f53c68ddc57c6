// The socket component on loopback: stream and datagram traffic, the error
// codes callers see, address texts and socket sets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "qor_socket_private.h"

namespace {

// Runs the socket API against the real loopback stack and checks statuses, error codes, address
// texts, socket sets, port holds and DNS server lists. The fixture gives each test its own
// component. Its helpers open and bind sockets through that component, let the kernel pick a port,
// and read the port back with getsockname so that a peer can be pointed at it. Text keeps the core
// string arguments alive for the length of a scope. SocketWait builds on the same fixture, adding
// a connected stream pair and a wake handle, while DnsServers clears the supplied server list
// after each of its tests. Pure conversions and socket sets are tested without a fixture.
class Sockets : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Qor_SocketsCreate(&m_hComponent), e_Qor_Status_Success); }
  // Tests leave sockets open when they end, so Destroy has to succeed with sockets still
  // registered in the component.
  void TearDown() override { EXPECT_EQ(Qor_SocketsDestroy(&m_hComponent), e_Qor_Status_Success); }

  // Uses EXPECT because gtest's ASSERT macros need a void function. After a failed create the test
  // therefore carries on with whatever handle came back, and its later checks fail too.
  T_Qor_Socket Create(T_Qor_UInt32 type, T_Qor_UInt32 family = e_Qor_SocketFamily_Ipv4) {
    T_Qor_Socket hSocket = nullptr;
    EXPECT_EQ(Qor_SocketCreate(m_hComponent, family, type, 0, &hSocket), e_Qor_Status_Success);
    return hSocket;
  }
  // A colon in the address text selects IPv6, otherwise IPv4. With the default port 0 the kernel
  // picks a free port, which keeps tests from colliding; PortOf then tells which one it was.
  T_Qor_Socket BoundTo(T_Qor_UInt32 type, const char* pAddress, T_Qor_UInt16 port = 0) {
    T_Qor_Socket hSocket = Create(type, std::string(pAddress).find(':') == std::string::npos
                                            ? e_Qor_SocketFamily_Ipv4
                                            : e_Qor_SocketFamily_Ipv6);
    Text address(pAddress);
    EXPECT_EQ(Qor_SocketBind(hSocket, address, port), e_Qor_Status_Success);
    return hSocket;
  }
  // Asks the kernel for the local port and returns it in host byte order. The descriptor must
  // still be open, so callers that need the port after a close read it first.
  static T_Qor_UInt16 PortOf(T_Qor_Socket hSocket) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    getsockname(Qor_SocketGetDescriptor(hSocket), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);  // same place in sockaddr_in6
  }
  // With a socket this reads that socket's last error; with nullptr it reads the last error of the
  // calling thread.
  static T_Qor_UInt32 LastError(T_Qor_Socket hSocket) {
    T_Qor_UInt32 code = 0;
    EXPECT_EQ(Qor_SocketGetLastError(hSocket, &code), e_Qor_Status_Success);
    return code;
  }

  // A core string that goes away with its scope.
  struct Text {
    explicit Text(const char* pText) { Qor_StringCreateFromAscii(pText, &m_h); }
    ~Text() { Qor_StringDestroy(&m_h); }
    // Lets a Text be passed straight to calls that take a string handle. The Text still owns the
    // string, so the handle must not be kept beyond its scope.
    operator T_Qor_HString() const { return m_h; }
    std::string Ascii() const {
      std::string text;
      Qor_SocketTextOf(m_h, text);
      return text;
    }
    T_Qor_HString m_h = nullptr;
  };

  T_Qor_SocketComponent m_hComponent = nullptr;
};

TEST_F(Sockets, StreamConnectAcceptAndExchangeOnLoopback) {
  T_Qor_Socket hListening = BoundTo(e_Qor_SocketType_Stream, "127.0.0.1");
  ASSERT_EQ(Qor_SocketListen(hListening, 4), e_Qor_Status_Success);
  T_Qor_Socket hClient = Create(e_Qor_SocketType_Stream);
  Text loopback("127.0.0.1");
  // One thread can connect first and accept afterwards, because the kernel completes the handshake
  // and parks the connection in the listener's backlog.
  ASSERT_EQ(Qor_SocketConnect(hClient, loopback, PortOf(hListening)), e_Qor_Status_Success);

  // The accept call fills an existing string with the peer's address, so peer starts as an empty
  // string rather than a null handle.
  Text peer("");
  T_Qor_UInt16 peerPort = 0;
  T_Qor_Socket hServer = nullptr;
  ASSERT_EQ(Qor_SocketAccept(m_hComponent, hListening, peer, &peerPort, &hServer),
            e_Qor_Status_Success);
  EXPECT_EQ(peer.Ascii(), "127.0.0.1");
  EXPECT_EQ(peerPort, PortOf(hClient));
  EXPECT_EQ(Qor_SocketGetFamily(hServer), e_Qor_SocketFamily_Ipv4);
  // The id looked up here is the descriptor. Finding hServer by it proves that an accepted socket
  // is registered with the component just as a created one is.
  T_Qor_Socket hFound = nullptr;
  ASSERT_EQ(Qor_SocketsFindById(m_hComponent, Qor_SocketGetDescriptor(hServer), &hFound),
            e_Qor_Status_Success);
  EXPECT_EQ(hFound, hServer);

  const char kRequest[] = "REGISTER sip:example.test SIP/2.0";
  T_Qor_UInt32 sent = 0, received = 0;
  char buffer[64] = {};
  ASSERT_EQ(Qor_SocketSend(hClient, kRequest, sizeof(kRequest), 0, &sent), e_Qor_Status_Success);
  // sizeof counts the terminating zero, so 34 bytes travel for 33 characters. That is what lets
  // the receiver compare the buffer as a C string.
  EXPECT_EQ(sent, sizeof(kRequest));
  ASSERT_EQ(Qor_SocketReceive(hServer, 0, sizeof(buffer), buffer, &received), e_Qor_Status_Success);
  EXPECT_EQ(received, sizeof(kRequest));
  EXPECT_STREQ(buffer, kRequest);

  // Runs of bytes gathered into one send arrive in order, an empty run adding nothing.
  const T_Qor_SocketPart parts[] = {{"MSRP ", 5}, {"", 0}, {"a1", 2}, {" SEND", 5}};
  ASSERT_EQ(Qor_SocketSendParts(hClient, parts, 4, &sent), e_Qor_Status_Success);
  // 5 + 0 + 2 + 5 bytes: the count covers the whole gathered send, not the number of parts.
  EXPECT_EQ(sent, 12u);
  std::string gathered;
  // TCP keeps no message boundaries, so the 12 bytes may arrive in several pieces. The loop ends
  // at 12, on a failure, or on zero bytes, which would mean the peer had closed.
  while (gathered.size() < 12 &&
         Qor_SocketReceive(hServer, 0, sizeof(buffer), buffer, &received) == e_Qor_Status_Success && received > 0) {
    gathered.append(buffer, received);
  }
  EXPECT_EQ(gathered, "MSRP a1 SEND");
  // The array has four entries while the count claims more than the limit, so the count has to be
  // refused before the parts are read.
  EXPECT_EQ(Qor_SocketSendParts(hClient, parts, kQorSocketMostParts + 1, &sent), e_Qor_Status_IllegalArgument);

  // The peer's close reads as zero bytes, and sending afterwards fails
  // instead of raising SIGPIPE, gathered or not.
  ASSERT_EQ(Qor_SocketClose(m_hComponent, hClient), e_Qor_Status_Success);
  ASSERT_EQ(Qor_SocketReceive(hServer, 0, sizeof(buffer), buffer, &received), e_Qor_Status_Success);
  EXPECT_EQ(received, 0u);
  T_Qor_Status status = e_Qor_Status_Success;
  // The first send after the peer's close can still succeed, since the kernel learns that the
  // connection is gone from the reset this send provokes. A later try then fails, hence up to
  // three attempts.
  for (int i = 0; i < 3 && status == e_Qor_Status_Success; ++i) {
    status = Qor_SocketSend(hServer, kRequest, sizeof(kRequest), 0, &sent);
  }
  EXPECT_EQ(status, e_Qor_Status_UnknownFailure);
  // The loop has already run into the broken connection, so the gathered send is expected to fail
  // at its first try.
  EXPECT_EQ(Qor_SocketSendParts(hServer, parts, 4, &sent), e_Qor_Status_UnknownFailure);
}

TEST_F(Sockets, RefusedConnectionAnswersCodeNinePerSocketAndPerThread) {
  // A port that was bound and released has no listener.
  T_Qor_Socket hProbe = BoundTo(e_Qor_SocketType_Stream, "127.0.0.1");
  T_Qor_UInt16 closedPort = PortOf(hProbe);
  ASSERT_EQ(Qor_SocketClose(m_hComponent, hProbe), e_Qor_Status_Success);

  T_Qor_Socket hClient = Create(e_Qor_SocketType_Stream);
  Text loopback("127.0.0.1");
  EXPECT_EQ(Qor_SocketConnect(hClient, loopback, closedPort), e_Qor_Status_UnknownFailure);
  // The status says no more than that the call failed; the cause is kept as the last error, once
  // on the socket and once for the thread.
  EXPECT_EQ(LastError(hClient), e_Qor_SocketError_ConnRefused);
  EXPECT_EQ(LastError(nullptr), e_Qor_SocketError_ConnRefused);

  // Another thread's failures do not overwrite this thread's last error.
  std::thread other([&] {
    T_Qor_Socket hSocket = Create(e_Qor_SocketType_Datagram);
    T_Qor_UInt32 nonBlocking = 1;
    char byte = 0;
    T_Qor_UInt32 received = 0;
    // Nothing is ever sent to this socket. Without non-blocking mode the receive would wait
    // forever and the join below would hang.
    Qor_SocketIoctl(hSocket, e_Qor_SocketIoctl_NonBlocking, &nonBlocking);
    Qor_SocketReceive(hSocket, 0, 1, &byte, &received);
    EXPECT_EQ(LastError(nullptr), e_Qor_SocketError_WouldBlock);
  });
  other.join();
  // Read after the join, so the other thread's WouldBlock has certainly been recorded by now. A
  // last error shared between threads would show it here.
  EXPECT_EQ(LastError(nullptr), e_Qor_SocketError_ConnRefused);
}

TEST_F(Sockets, NonBlockingReceiveWithNothingWaitingIsWouldBlock) {
  T_Qor_Socket hSocket = BoundTo(e_Qor_SocketType_Datagram, "127.0.0.1");
  T_Qor_UInt32 nonBlocking = 1;
  ASSERT_EQ(Qor_SocketIoctl(hSocket, e_Qor_SocketIoctl_NonBlocking, &nonBlocking),
            e_Qor_Status_Success);
  char buffer[8];
  T_Qor_UInt32 received = 0;
  // An empty queue is reported as a failure, not as success with zero bytes. Callers tell it from
  // a real fault by the WouldBlock last error.
  EXPECT_EQ(Qor_SocketReceive(hSocket, 0, sizeof(buffer), buffer, &received),
            e_Qor_Status_UnknownFailure);
  EXPECT_EQ(LastError(hSocket), e_Qor_SocketError_WouldBlock);
}

TEST_F(Sockets, AddressOfAnotherFamilyIsATransportFailure) {
  T_Qor_Socket hIpv4 = Create(e_Qor_SocketType_Stream);
  T_Qor_Socket hIpv6 = Create(e_Qor_SocketType_Datagram, e_Qor_SocketFamily_Ipv6);
  Text ipv6Loopback("::1"), ipv4Loopback("127.0.0.1"), name("localhost");
  // The address text must be numeric and of the socket's own family. "::1" on an IPv4 socket is
  // refused, and so is "localhost", which shows that connect does not look names up.
  EXPECT_EQ(Qor_SocketConnect(hIpv4, ipv6Loopback, 5060), e_Qor_Status_TransportFailure);
  EXPECT_EQ(Qor_SocketConnect(hIpv4, name, 5060), e_Qor_Status_TransportFailure);
  EXPECT_EQ(Qor_SocketBind(hIpv6, ipv4Loopback, 0), e_Qor_Status_TransportFailure);
  T_Qor_UInt32 sent = 0;
  EXPECT_EQ(Qor_SocketSendToAscii(hIpv6, "127.0.0.1", 5060, "x", 1, 0, &sent),
            e_Qor_Status_TransportFailure);
  // An empty destination gives a different status from an address of the wrong family, so callers
  // can tell the two apart.
  EXPECT_EQ(Qor_SocketSendToAscii(hIpv6, "", 5060, "x", 1, 0, &sent), e_Qor_Status_UnknownFailure);
}

TEST_F(Sockets, DatagramsCarryTheirSenderAndSendToResolvesOncePerDestination) {
  T_Qor_Socket hReceiver = BoundTo(e_Qor_SocketType_Datagram, "127.0.0.1");
  T_Qor_Socket hOther = BoundTo(e_Qor_SocketType_Datagram, "127.0.0.1");
  T_Qor_Socket hSender = BoundTo(e_Qor_SocketType_Datagram, "127.0.0.1");
  T_Qor_UInt32 sent = 0;
  // Two equal sends serve two checks: the second must reuse the resolved destination, and it
  // leaves a datagram queued for the BytesWaiting check further down.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Qor_SocketSendToAscii(hSender, "127.0.0.1", PortOf(hReceiver), "ping", 4, 0, &sent),
              e_Qor_Status_Success);
  }
  // Read from the private record: the counter rises when a destination is resolved, so two sends
  // to the same address and port leave it at 1.
  EXPECT_EQ(hSender->m_uiResolutions, 1u);
  Text other("127.0.0.1");
  ASSERT_EQ(Qor_SocketSendTo(hSender, other, PortOf(hOther), "pong", 4, 0, &sent),
            e_Qor_Status_Success);
  // The address text is the same but the port differs, so this is a new destination and the count
  // goes to 2. Reusing the stored one on the text alone would send the datagram to hReceiver.
  EXPECT_EQ(hSender->m_uiResolutions, 2u);

  char buffer[16] = {};
  char sender[kQorSocketAddressTextSize] = {};
  T_Qor_UInt32 received = 0;
  T_Qor_UInt16 port = 0;
  ASSERT_EQ(
      Qor_SocketReceiveFromAscii(hReceiver, 0, sizeof(buffer), buffer, &received, sender, &port),
      e_Qor_Status_Success);
  // One receive returns one datagram, so 4 bytes come back although two pings were queued.
  EXPECT_EQ(std::string(buffer, received), "ping");
  EXPECT_STREQ(sender, "127.0.0.1");
  EXPECT_EQ(port, PortOf(hSender));
  T_Qor_UInt32 waiting = 0;
  ASSERT_EQ(Qor_SocketIoctl(hReceiver, e_Qor_SocketIoctl_BytesWaiting, &waiting),
            e_Qor_Status_Success);
  // The second ping is still queued, 4 bytes long. The query does not take it out: the receive
  // below still gets it.
  EXPECT_EQ(waiting, 4u);

  // Unlike accept, this call creates the sender's string itself and hands it over, so it starts as
  // nullptr and the test destroys it.
  T_Qor_HString hSenderText = nullptr;
  ASSERT_EQ(
      Qor_SocketReceiveFrom(hReceiver, 0, sizeof(buffer), buffer, &received, &hSenderText, &port),
      e_Qor_Status_Success);
  std::string text;
  Qor_SocketTextOf(hSenderText, text);
  EXPECT_EQ(text, "127.0.0.1");
  Qor_StringDestroy(&hSenderText);

  // Receive and send are refused on sockets of the wrong type.
  T_Qor_Socket hStream = Create(e_Qor_SocketType_Stream);
  EXPECT_EQ(Qor_SocketSendToAscii(hStream, "127.0.0.1", 9, "x", 1, 0, &sent),
            e_Qor_Status_UnknownFailure);
  EXPECT_EQ(
      Qor_SocketReceiveFromAscii(hStream, 0, sizeof(buffer), buffer, &received, sender, &port),
      e_Qor_Status_UnknownFailure);
}

TEST_F(Sockets, SelectKeepsOnlyTheReadySockets) {
  T_Qor_Socket hQuiet = BoundTo(e_Qor_SocketType_Datagram, "127.0.0.1");
  T_Qor_Socket hBusy = BoundTo(e_Qor_SocketType_Datagram, "127.0.0.1");
  T_Qor_UInt32 sent = 0, ready = 0;
  // A datagram sent over loopback is queued at the receiver by the time the send returns, so hBusy
  // is readable before the select starts.
  ASSERT_EQ(Qor_SocketSendToAscii(hQuiet, "127.0.0.1", PortOf(hBusy), "x", 1, 0, &sent),
            e_Qor_Status_Success);
  T_Qor_SocketSet read{}, write{};
  Qor_SocketSetAdd(hQuiet, &read);
  Qor_SocketSetAdd(hBusy, &read);
  Qor_SocketSetAdd(hBusy, &read);  // no duplicate
  Qor_SocketSetAdd(hQuiet, &write);
  EXPECT_EQ(read.m_uiCount, 2u);
  // The timeout word holds seconds above its low ten bits, so 1 << 10 is one second. The sets are
  // changed in place: members that are not ready are taken out, so a caller that selects again
  // must refill them.
  ASSERT_EQ(Qor_SocketSelect(64, 1 << 10, &read, &write, nullptr, &ready), e_Qor_Status_Success);
  // Counts ready entries over both sets: hBusy to read and hQuiet to write.
  EXPECT_EQ(ready, 2u);
  EXPECT_TRUE(Qor_SocketSetIsMember(hBusy, &read));
  EXPECT_FALSE(Qor_SocketSetIsMember(hQuiet, &read));
  EXPECT_TRUE(Qor_SocketSetIsMember(hQuiet, &write));
}

// A port held for a call: another program's bind (plain, outside the
// component) fails, ours through the component takes the port over, and a
// port let go of is anyone's again; a port taken already is not held.
TEST_F(Sockets, AHeldDatagramPortIsOursToBindAlone) {
  // Binds with a bare socket and no options, as an unrelated program would, and closes it again at
  // once, so the probe itself never keeps the port.
  const auto foreignBind = [](T_Qor_UInt16 port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return bound;
  };
  // Binding to port 0 first finds a port that is free on this host. It is then used by number for
  // the rest of the test.
  T_Qor_Socket hTaken = BoundTo(e_Qor_SocketType_Datagram, "127.0.0.1");
  const T_Qor_UInt16 taken = PortOf(hTaken);
  EXPECT_EQ(Qor_SocketsHoldDatagramPorts("127.0.0.1", taken, 1), e_Qor_Status_UnknownFailure);
  Qor_SocketClose(m_hComponent, hTaken);
  ASSERT_EQ(Qor_SocketsHoldDatagramPorts("127.0.0.1", taken, 1), e_Qor_Status_Success);
  EXPECT_FALSE(foreignBind(taken));
  // Binding through the component succeeds on the very port that the plain bind was just refused,
  // and the caller makes no extra call to give up the hold.
  T_Qor_Socket hOurs = BoundTo(e_Qor_SocketType_Datagram, "127.0.0.1", taken);
  EXPECT_EQ(PortOf(hOurs), taken);
  Qor_SocketClose(m_hComponent, hOurs);
  ASSERT_EQ(Qor_SocketsHoldDatagramPorts("127.0.0.1", taken, 1), e_Qor_Status_Success);
  // No component socket is bound to the port here, so the hold is the one thing left that could
  // make the plain bind fail. Its success shows that the hold is gone.
  Qor_SocketsLetGoOfDatagramPort(taken);
  EXPECT_TRUE(foreignBind(taken));
  // Port 0 names no particular port, and two ports starting at 65535 would run to 65536, past the
  // 16-bit range. Both are refused as arguments rather than tried.
  EXPECT_EQ(Qor_SocketsHoldDatagramPorts("127.0.0.1", 0, 1), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_SocketsHoldDatagramPorts("127.0.0.1", 65535, 2), e_Qor_Status_IllegalArgument);
}

TEST(SocketSets, HoldAtMostSixtyFourAndRemoveKeepsOrder) {
  // Set operations need no open socket: zeroed records with made-up descriptors 100 to 165 are
  // enough.
  T_Qor_SocketRecord records[66] = {};
  T_Qor_SocketSet set{};
  for (int i = 0; i < 66; ++i) {
    records[i].m_descriptor = 100 + i;
    Qor_SocketSetAdd(&records[i], &set);
  }
  // Adding to a full set changes nothing and reports nothing. Descriptors 100 to 163 are stored,
  // while 164 and 165 are dropped, so callers must check membership if they may exceed 64.
  EXPECT_EQ(set.m_uiCount, 64u);
  EXPECT_FALSE(Qor_SocketSetIsMember(&records[64], &set));
  Qor_SocketSetRemove(&records[1], &set);
  EXPECT_EQ(set.m_uiCount, 63u);
  // Removing 101 closes the gap by moving the later entries down one place: index 1 now holds 102,
  // and the last entry, 163, moves from index 63 to 62.
  EXPECT_EQ(set.m_descriptors[0], 100);
  EXPECT_EQ(set.m_descriptors[1], 102);
  EXPECT_EQ(set.m_descriptors[62], 163);
  Qor_SocketSetClear(&set);
  EXPECT_FALSE(Qor_SocketSetIsMember(&records[0], &set));
}

TEST_F(Sockets, OptionsMapToTheSocketLevelAndTcpsNoDelay) {
  T_Qor_Socket hSocket = Create(e_Qor_SocketType_Datagram);
  int on = 1, value = 0;
  T_Qor_UInt32 length = sizeof(value);
  ASSERT_EQ(Qor_SocketSetOption(hSocket, 0, e_Qor_SocketOption_ReuseAddr, &on, sizeof(on)),
            e_Qor_Status_Success);
  ASSERT_EQ(Qor_SocketGetOption(hSocket, 0, e_Qor_SocketOption_ReuseAddr, &value, &length),
            e_Qor_Status_Success);
  EXPECT_EQ(value, 1);
  // The level is checked together with the option: ReuseAddr was accepted at level 0 above and
  // must fail at level 6.
  EXPECT_EQ(Qor_SocketSetOption(hSocket, 6, e_Qor_SocketOption_ReuseAddr, &on, sizeof(on)),
            e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Qor_SocketSetOption(hSocket, 0, 1, &on, sizeof(on)), e_Qor_Status_UnknownFailure);
  T_Qor_Socket hStream = Create(e_Qor_SocketType_Stream);
  ASSERT_EQ(Qor_SocketSetOption(hStream, kQorSocketLevelTcp, e_Qor_SocketOption_TcpNoDelay, &on, sizeof(on)),
            e_Qor_Status_Success);
  value = 0;
  ASSERT_EQ(Qor_SocketGetOption(hStream, kQorSocketLevelTcp, e_Qor_SocketOption_TcpNoDelay, &value, &length),
            e_Qor_Status_Success);
  // A switched-on option is only promised to read back as non-zero, so the test does not insist on
  // 1.
  EXPECT_NE(value, 0);
}

TEST_F(Sockets, CloseOfASocketOfAnotherComponentKeepsItsRecord) {
  T_Qor_SocketComponent hOther = nullptr;
  ASSERT_EQ(Qor_SocketsCreate(&hOther), e_Qor_Status_Success);
  T_Qor_Socket hSocket = Create(e_Qor_SocketType_Datagram);
  // A socket belongs to the component that created it. Closing it through another one must fail
  // and leave the owner's record in place, or the owner could no longer find or release it.
  EXPECT_EQ(Qor_SocketClose(hOther, hSocket), e_Qor_Status_UnknownFailure);
  T_Qor_Socket hFound = nullptr;
  EXPECT_EQ(Qor_SocketsFindById(m_hComponent, Qor_SocketGetDescriptor(hSocket), &hFound),
            e_Qor_Status_Success);
  Qor_SocketsDestroy(&hOther);
  EXPECT_EQ(hOther, nullptr);
  // Descriptors are never negative, so no record can match -5.
  EXPECT_EQ(Qor_SocketsFindById(m_hComponent, -5, &hFound), e_Qor_Status_InvalidHandle);
}

TEST(SocketAddressTexts, ParseIpv4FollowsInetAtonRules) {
  const struct {
    const char* text;
    const char* expected;
  } kCases[] = {
      {"10.0.0.1", "10.0.0.1"},    {"012.0.0.1", "10.0.0.1"},
      {"0xA.0.0.1", "10.0.0.1"},   {"10.1", "10.0.0.1"},
      {"10.0.1", "10.0.0.1"},      {"167772161", "10.0.0.1"},
      {"10.0.0.1 \t", "10.0.0.1"}, {"0", "0.0.0.0"},
      {"256.1.1.1", nullptr},      {"1.2.3.4x", nullptr},
      {"1.2.3.256", nullptr},      {"1.2.3.4.5", nullptr},
      {"1..2", nullptr},           {"", nullptr},
      {"08.0.0.1", nullptr},       {"0x", nullptr},
      {"1.16777216", nullptr},     {"4294967296", nullptr},
      {"1.2.3.4 x", nullptr},
  };
  for (const auto& c : kCases) {
    T_Qor_UInt32 expected = 0xFFFFFFFFu;
    // inet_pton writes network byte order, so the comparison also fixes the byte order of the
    // parser's result.
    if (c.expected != nullptr) inet_pton(AF_INET, c.expected, &expected);
    EXPECT_EQ(Qor_SocketParseIpv4Address(c.text), expected) << c.text;
  }
}

TEST(SocketAddressTexts, FamiliesAndConversions) {
  const struct {
    const char* text;
    T_Qor_UInt32 family;
  } kFamilies[] = {
      {"127.0.0.1", e_Qor_SocketFamily_Ipv4},
      {"::1", e_Qor_SocketFamily_Ipv6},
      {"2001:db8::5", e_Qor_SocketFamily_Ipv6},
      {"pcscf.example.test", e_Qor_SocketFamily_None},
      {"", e_Qor_SocketFamily_None},
      {"1.2.3.4:5060", e_Qor_SocketFamily_None},
  };
  for (const auto& c : kFamilies) {
    // Starts at a value outside the expected answers, so a call that returned success without
    // writing the family would be caught. Text that is no address is not an error: it succeeds
    // with family None.
    T_Qor_UInt32 family = 99;
    EXPECT_EQ(Qor_SocketGetFamilyOfAscii(c.text, &family), e_Qor_Status_Success);
    EXPECT_EQ(family, c.family) << c.text;
  }
  T_Qor_UInt32 family = 0;
  EXPECT_EQ(Qor_SocketGetFamilyOfAscii(nullptr, &family), e_Qor_Status_InvalidHandle);

  char text[kQorSocketIpv4TextSize] = {};
  T_Qor_UInt32 address = Qor_SocketParseIpv4Address("192.0.2.255");
  // The caller must offer the full kQorSocketIpv4TextSize; one byte less is refused.
  EXPECT_EQ(Qor_SocketIpv4ToText(address, text, sizeof(text) - 1), e_Qor_Status_InsufficientBuffer);
  ASSERT_EQ(Qor_SocketIpv4ToText(address, text, sizeof(text)), e_Qor_Status_Success);
  EXPECT_STREQ(text, "192.0.2.255");

  sockaddr_in6 v6{};
  // On input the length is the room available. An IPv4 sockaddr is too small for an IPv6 one, so
  // the call must refuse instead of writing past the stated size.
  T_Qor_UInt32 length = sizeof(sockaddr_in);
  EXPECT_EQ(Qor_SocketTextToAddress(e_Qor_SocketFamily_Ipv6, "2001:db8::5", &v6, &length),
            e_Qor_Status_InsufficientBuffer);
  length = sizeof(v6);
  ASSERT_EQ(Qor_SocketTextToAddress(e_Qor_SocketFamily_Ipv6, "2001:db8::5", &v6, &length),
            e_Qor_Status_Success);
  T_Qor_HString hText = nullptr;
  // The text calls below write into an existing string, so one has to be created first.
  Qor_StringCreateNullString(&hText);
  ASSERT_EQ(Qor_SocketAddressToText(e_Qor_SocketFamily_Ipv6, v6.sin6_addr.s6_addr, 0, hText),
            e_Qor_Status_Success);
  std::string back;
  Qor_SocketTextOf(hText, back);
  EXPECT_EQ(back, "2001:db8::5");

  T_Qor_HString hInput = nullptr;
  // The same address written with leading zeros and a partly spelled-out zero run must come back
  // in the short form, so that differently written addresses can be compared as text.
  Qor_StringCreateFromAscii("2001:0db8:0000::0005", &hInput);
  ASSERT_EQ(Qor_SocketFormatAddress(hInput, e_Qor_SocketFamily_Ipv6, hText), e_Qor_Status_Success);
  Qor_SocketTextOf(hText, back);
  EXPECT_EQ(back, "2001:db8::5");
  Qor_StringDestroy(&hInput);
  Qor_StringDestroy(&hText);
}

TEST(SocketIpSupport, AnswersTheFamiliesThisHostOpens) {
  T_Qor_UInt32 support = 99;
  ASSERT_EQ(Qor_SocketQueryIpSupport(&support), e_Qor_Status_Success);
  // The expected answer is probed on the running host, so the test holds with and without IPv6 in
  // the kernel.
  int v6 = socket(AF_INET6, SOCK_STREAM, 0);
  EXPECT_EQ(support, v6 >= 0 ? e_Qor_IpSupport_Both : e_Qor_IpSupport_Ipv4Only);
  if (v6 >= 0) close(v6);
}

class DnsServers : public ::testing::Test {
 protected:
  // The supplied list outlives a test because it is not tied to a component. Passing nullptr
  // withdraws it, so the next test does not inherit it.
  void TearDown() override { Qor_SocketsSetDnsServers(nullptr); }
  // Copies the texts out and leaves the vector and its strings with the caller, who still has to
  // free them with Qor_SocketsFreeTexts.
  static std::vector<std::string> Texts(T_Qor_Vector hServers) {
    std::vector<std::string> texts;
    T_Qor_UInt32 count = 0;
    Qor_VectorGetSize(hServers, &count);
    for (T_Qor_UInt32 i = 0; i < count; ++i) {
      T_Qor_VectorItem item = nullptr;
      Qor_VectorGetItemAt(hServers, i, &item);
      std::string text;
      Qor_SocketTextOf(static_cast<T_Qor_HString>(item), text);
      texts.push_back(text);
    }
    return texts;
  }
};

TEST_F(DnsServers, SuppliedListIsAnsweredInOrderAndBadEntriesAreRefused) {
  // Entries may be separated by a space or by a comma and a space. An IPv6 address needs brackets
  // when a port follows, since its own colons would make the port ambiguous.
  ASSERT_EQ(Qor_SocketsSetDnsServers("127.0.0.1:5353, [::1]:53 192.0.2.1 2001:db8::1"),
            e_Qor_Status_Success);
  T_Qor_Vector hServers = nullptr;
  ASSERT_EQ(Qor_SocketsGetDnsServers(&hServers), e_Qor_Status_Success);
  EXPECT_EQ(Texts(hServers),
            (std::vector<std::string>{"127.0.0.1:5353", "[::1]:53", "192.0.2.1", "2001:db8::1"}));
  Qor_SocketsFreeTexts(&hServers);
  EXPECT_EQ(hServers, nullptr);

  // Refused in turn: a host name, an empty port, junk after a port, an unclosed bracket, junk
  // after the bracket, and a bracket followed by an empty port.
  for (const char* bad :
       {"dns.example.test", "127.0.0.1:", "127.0.0.1:53x", "[::1", "[::1]x", "[::1]:"}) {
    EXPECT_EQ(Qor_SocketsSetDnsServers(bad), e_Qor_Status_InvalidParameter) << bad;
  }
}

TEST_F(DnsServers, AdapterListNeedsAnInterfaceHoldingTheLocalAddress) {
  ASSERT_EQ(Qor_SocketsSetDnsServers("127.0.0.1:5353"), e_Qor_Status_Success);
  T_Qor_HString hLocal = nullptr;
  T_Qor_Vector hServers = nullptr;
  Qor_StringCreateFromAscii("127.0.0.1", &hLocal);
  ASSERT_EQ(Qor_SocketGetAdapterDnsServers(hLocal, &hServers), e_Qor_Status_Success);
  EXPECT_EQ(Texts(hServers), std::vector<std::string>{"127.0.0.1:5353"});
  Qor_SocketsFreeTexts(&hServers);
  Qor_StringAssignAscii(hLocal, "192.0.2.77");  // documentation range: on no interface here
  EXPECT_EQ(Qor_SocketGetAdapterDnsServers(hLocal, &hServers), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(hServers, nullptr);
  Qor_StringDestroy(&hLocal);
}

}  // namespace

namespace {

// The word packs seconds into the upper 22 bits and milliseconds into the low ten. 1500 is 1024 +
// 476, so it means 1 s + 476 ms = 1476 ms, not 1500. Zero becomes -1, a wait without limit. The
// largest word would be 4194303 s + 1023 ms, which does not fit an int and is held at INT32_MAX.
TEST(SocketSelectTimeout, LowTenBitsAreMillisecondsAndZeroWaitsWithoutLimit) {
  const struct {
    T_Qor_UInt32 word;
    int milliseconds;
  } kCases[] = {
      {0, -1},
      {1, 1},
      {1023, 1023},
      {1024, 1000},
      {1500, 1476},
      {5 << 10, 5000},
      {(2 << 10) | 999, 2999},
      {0xFFFFFFFFu, INT32_MAX},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Qor_SocketSelectTimeoutMs(c.word), c.milliseconds) << c.word;
}

TEST(ResolverFile, NameserverLinesInOrderWithoutRepeatsOrJunk) {
  const char kFile[] =
      "# written by a DHCP client\n"
      "search example.test\n"
      "nameserver 10.0.0.10\n"
      "nameserver\t10.0.0.1 # the router\n"
      "nameserver 10.0.0.10\n"
      "nameservers 192.0.2.9\n"
      "  nameserver 192.0.2.8\n"
      "nameserver dns.example.test\n"
      "nameserver 2001:db8::53\n"
      "options timeout:1\n"
      "nameserver 192.0.2.7";
  EXPECT_EQ(Qor_SocketNameserversOf(kFile), "10.0.0.10 10.0.0.1 2001:db8::53 192.0.2.7 ");
  EXPECT_EQ(Qor_SocketNameserversOf(""), "");
}

// ---- Waiting with a wake-up ----

class SocketWait : public Sockets {
 protected:
  // The base runs first because the helpers need its component. The sockets are left for that
  // component to deal with at teardown.
  void SetUp() override {
    Sockets::SetUp();
    ASSERT_EQ(Qor_SocketWakeCreate(&m_hWake), e_Qor_Status_Success);
    T_Qor_Socket hListening = BoundTo(e_Qor_SocketType_Stream, "127.0.0.1");
    ASSERT_EQ(Qor_SocketListen(hListening, 4), e_Qor_Status_Success);
    m_hClient = Create(e_Qor_SocketType_Stream);
    Text loopback("127.0.0.1");
    ASSERT_EQ(Qor_SocketConnect(m_hClient, loopback, PortOf(hListening)), e_Qor_Status_Success);
    ASSERT_EQ(Qor_SocketAccept(m_hComponent, hListening, nullptr, nullptr, &m_hServer),
              e_Qor_Status_Success);
  }
  void TearDown() override {
    Qor_SocketWakeDestroy(&m_hWake);
    EXPECT_EQ(m_hWake, nullptr);
    Sockets::TearDown();
  }

  T_Qor_SocketWake m_hWake = nullptr;
  T_Qor_Socket m_hClient = nullptr;
  T_Qor_Socket m_hServer = nullptr;
};

// A signal stays set once given. The waiter may therefore start before or after it without missing
// it, and the second wait returns at once although nothing signals again.
TEST_F(SocketWait, ASignalWakesAWaiterWithoutLimitAndEveryWaiterAfterIt) {
  T_Qor_UInt32 ready = 0;
  T_Qor_Status status = e_Qor_Status_UnknownFailure;
  std::thread waiter([&] {
    status = Qor_SocketWait(m_hServer, e_Qor_SocketWait_Readable, m_hWake, -1, &ready);
  });
  ASSERT_EQ(Qor_SocketWakeSignal(m_hWake), e_Qor_Status_Success);
  waiter.join();
  EXPECT_EQ(status, e_Qor_Status_Success);
  EXPECT_EQ(ready, e_Qor_SocketWait_Woken);
  ready = 0;
  // Without a socket the call waits on the wake handle alone, so the event mask is 0.
  EXPECT_EQ(Qor_SocketWait(nullptr, 0, m_hWake, -1, &ready), e_Qor_Status_Success);
  EXPECT_EQ(ready, e_Qor_SocketWait_Woken);
}

TEST_F(SocketWait, ReportsDataWritabilityAndTheTimeRunningOut) {
  T_Qor_UInt32 ready = 99;
  EXPECT_EQ(Qor_SocketWait(m_hServer, e_Qor_SocketWait_Readable, m_hWake, 20, &ready),
            e_Qor_Status_Timeout);
  // A timeout must clear the result: ready started at 99 and has to read 0.
  EXPECT_EQ(ready, 0u);
  // An idle connected socket has room in its send buffer, so it is writable at once and the 1000
  // ms are just an upper bound.
  EXPECT_EQ(Qor_SocketWait(m_hServer, e_Qor_SocketWait_Writable, m_hWake, 1000, &ready),
            e_Qor_Status_Success);
  EXPECT_EQ(ready, e_Qor_SocketWait_Writable);
  T_Qor_UInt32 sent = 0;
  ASSERT_EQ(Qor_SocketSend(m_hClient, "x", 1, 0, &sent), e_Qor_Status_Success);
  EXPECT_EQ(Qor_SocketWait(m_hServer, e_Qor_SocketWait_Readable, m_hWake, 1000, &ready),
            e_Qor_Status_Success);
  EXPECT_EQ(ready, e_Qor_SocketWait_Readable);
}

TEST_F(SocketWait, ShutdownReleasesAThreadBlockedInReceive) {
  char buffer[8];
  T_Qor_UInt32 received = 99;
  T_Qor_Status status = e_Qor_Status_UnknownFailure;
  // status and received are written by the reader thread and looked at after the join, so they
  // need no lock.
  std::thread reader([&] { status = Qor_SocketReceive(m_hServer, 0, sizeof buffer, buffer, &received); });
  // However the reader is scheduled, the shut-down socket has nothing more to give it.
  ASSERT_EQ(Qor_SocketShutdown(m_hServer), e_Qor_Status_Success);
  reader.join();
  EXPECT_EQ(status, e_Qor_Status_Success);
  EXPECT_EQ(received, 0u);
  // This socket was never connected, a case in which the system's shutdown reports an error. The
  // API treats it as done, so callers need not track whether a connection was made.
  T_Qor_Socket hNever = Create(e_Qor_SocketType_Stream);
  EXPECT_EQ(Qor_SocketShutdown(hNever), e_Qor_Status_Success);  // nothing to shut
}

TEST_F(SocketWait, RefusesMissingArguments) {
  T_Qor_UInt32 ready = 0;
  // With neither a socket nor a wake handle there is nothing to wait on, so this is refused even
  // with a timeout of 0.
  EXPECT_EQ(Qor_StatusCode(Qor_SocketWait(nullptr, 0, nullptr, 0, &ready)), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_StatusCode(Qor_SocketWait(m_hServer, 1, m_hWake, 0, nullptr)), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_StatusCode(Qor_SocketWakeSignal(nullptr)), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_StatusCode(Qor_SocketWakeCreate(nullptr)), e_Qor_Status_NullPointer);
}

}  // namespace
