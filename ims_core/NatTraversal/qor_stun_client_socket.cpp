// The STUN client's transport on a UDP socket of the socket component.
#include <cstring>

#include "qor_datetime.h"
#include "qor_random.h"
#include "qor_stun_client.h"
#include "qor_stun_message.h"

namespace {

constexpr T_Qor_UInt32 kSelectCount = 16000;
constexpr T_Qor_UInt32 kUdp = 4;
constexpr T_Qor_UInt32 kCancelCheckMs = 100;

// The address comes in host order and is turned to network order for the converter. The array is
// taken by reference so that sizeof gives its full size and not that of a pointer.
void AddressText(T_Qor_UInt32 address, char (&text)[kQorSocketIpv4TextSize]) {
  Qor_SocketIpv4ToText(Qor_SocketHtonl(address), text, sizeof text);
}

// A UDP socket bound to the address text and port, or null.
T_Qor_Socket OpenBound(T_Qor_SocketComponent hSockets, const char* pAddress, T_Qor_UInt16 port) {
  T_Qor_Socket hSocket = nullptr;
  if (Qor_SocketCreate(hSockets, e_Qor_SocketFamily_Ipv4, e_Qor_SocketType_Datagram, kUdp,
                       &hSocket) != e_Qor_Status_Success) {
    return nullptr;
  }
  T_Qor_HString hText = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(pAddress, &hText);
  // Reached only once the text exists, so status holds the first failure of the two steps.
  if (status == e_Qor_Status_Success) status = Qor_SocketBind(hSocket, hText, port);
  Qor_StringDestroy(&hText);
  if (status != e_Qor_Status_Success) {
    // The socket was already created, so a failed bind must close it here; on success the caller
    // owns it and closes it.
    Qor_SocketClose(hSockets, hSocket);
    return nullptr;
  }
  return hSocket;
}

// Takes over an open, bound socket and closes it when destroyed, so the handle belongs to one
// transport only. The cancel flag is borrowed and must outlive the object.
class SocketTransport : public Qor_StunTransport {
 public:
  SocketTransport(T_Qor_SocketComponent hSockets, T_Qor_Socket hSocket,
                  const std::atomic<bool>* pCancel)
      : m_hSockets(hSockets), m_hSocket(hSocket), m_pCancel(pCancel) {}
  ~SocketTransport() override { Qor_SocketClose(m_hSockets, m_hSocket); }

  // Monotonic time, so a change of the system clock does not shift it.
  T_Qor_UInt64 NowMs() override {
    T_Qor_UInt64 now = 0;
    Qor_DatetimeGetMonotonicMilliseconds(&now);
    return now;
  }

  // The send status is not passed on: to the discovery, a failed send looks like a request that
  // got no answer.
  void Send(const T_Qor_StunEndpoint& to, const T_Qor_UInt8* pBytes, T_Qor_UInt32 length) override {
    char text[kQorSocketIpv4TextSize];
    AddressText(to.uiAddress, text);
    T_Qor_UInt32 sent = 0;
    Qor_SocketSendToAscii(m_hSocket, text, to.usPort, pBytes, length, 0, &sent);
  }

  bool Cancelled() override { return m_pCancel != nullptr && m_pCancel->load(); }

  // A cancellable wait looks at its flag at least every 100 ms.
  int Receive(T_Qor_UInt32 waitMs, T_Qor_UInt8* pBuffer, T_Qor_UInt32 capacity,
              T_Qor_UInt32* puiLength, T_Qor_StunEndpoint* pFrom) override {
    // With a flag, a wait of 250 ms runs as 100, 100 and a last 50; without one, the whole wait
    // goes into a single select.
    while (m_pCancel != nullptr && waitMs > kCancelCheckMs) {
      if (Cancelled()) return 0;
      const int got = ReceiveWithin(kCancelCheckMs, pBuffer, capacity, puiLength, pFrom);
      // A datagram (1) and a failed wait (-1) both end the loop; only an empty slice goes on.
      if (got != 0) return got;
      waitMs -= kCancelCheckMs;
    }
    // Cancelling answers 0 just as a time-out does, so a caller tells them apart through
    // Cancelled().
    return Cancelled() ? 0 : ReceiveWithin(waitMs, pBuffer, capacity, puiLength, pFrom);
  }

  bool IsLocalAddress(T_Qor_UInt32 address) override {
    char text[kQorSocketIpv4TextSize];
    AddressText(address, text);
    // Port 0 lets the system pick a free port, so the probe does not collide with the port the
    // discovery socket holds.
    T_Qor_Socket hProbe = OpenBound(m_hSockets, text, 0);
    if (hProbe == nullptr) return false;
    Qor_SocketClose(m_hSockets, hProbe);
    return true;
  }

 private:
  int ReceiveWithin(T_Qor_UInt32 waitMs, T_Qor_UInt8* pBuffer, T_Qor_UInt32 capacity,
                    T_Qor_UInt32* puiLength, T_Qor_StunEndpoint* pFrom) {
    // Select changes the set it is given, so each wait builds a new one.
    T_Qor_SocketSet read;
    Qor_SocketSetClear(&read);
    Qor_SocketSetAdd(m_hSocket, &read);
    T_Qor_UInt32 ready = 0;
    // The select time-out keeps whole seconds above the low 10 bits.
    const T_Qor_UInt32 timeout = (waitMs / 1000) << 10 | (waitMs % 1000);
    // 1500 ms is passed as 1 << 10 | 500 = 1524, while 100 ms stays 100; the remainder is below
    // 1000 and so fits the low 10 bits.
    if (Qor_SocketSelect(kSelectCount, timeout, &read, nullptr, nullptr, &ready) !=
        e_Qor_Status_Success) {
      return -1;
    }
    if (ready == 0 || !Qor_SocketSetIsMember(m_hSocket, &read)) return 0;
    char sender[kQorSocketAddressTextSize] = "";
    T_Qor_UInt16 port = 0;
    // A failed receive still answers 1, with length 0; -1 is kept for a failed select.
    if (Qor_SocketReceiveFromAscii(m_hSocket, 0, capacity, pBuffer, puiLength, sender, &port) !=
        e_Qor_Status_Success) {
      *puiLength = 0;  // an empty datagram fails to parse and is dropped
    }
    const T_Qor_UInt32 address = Qor_SocketParseIpv4Address(sender);
    // All ones is the parser's mark for text that is no address, and becomes 0, the endpoint's
    // "none". It reads the same in either byte order, so it can be tested before the conversion.
    pFrom->uiAddress = address == 0xFFFFFFFFu ? 0 : Qor_SocketNtohl(address);
    pFrom->usPort = port;
    return 1;
  }

  T_Qor_SocketComponent m_hSockets;
  T_Qor_Socket m_hSocket;
  const std::atomic<bool>* m_pCancel;
};

}  // namespace

T_Qor_UInt32 Qor_StunDiscoverOnSocket(T_Qor_SocketComponent hSockets,
                                      const T_Qor_StunEndpoint& server, const char* pLocalAddress,
                                      T_Qor_UInt16* pusLocalPort,
                                      const T_Qor_StunDiscoveryOptions& options,
                                      const std::atomic<bool>* pCancel,
                                      T_Qor_StunEndpoint* pMapped) {
  // Cleared before anything can fail, so the early return leaves no stale address.
  if (pMapped != nullptr) *pMapped = {};
  // The mask keeps 14 random bits and the OR sets the next one: 0x9ABC becomes 0x1ABC, then
  // 0x5ABC, port 23228. The port is written back before the bind, and a bind that fails is not
  // tried again with another.
  if (*pusLocalPort == 0) {
    T_Qor_UInt16 random = 0;
    Qor_RandomFill(&random, sizeof random);
    *pusLocalPort = static_cast<T_Qor_UInt16>((random & 0x3FFF) | 0x4000);
  }
  const char* local =
      pLocalAddress != nullptr && pLocalAddress[0] != '\0' ? pLocalAddress : "0.0.0.0";
  T_Qor_Socket hSocket = OpenBound(hSockets, local, *pusLocalPort);
  if (hSocket == nullptr) {
    Qor_StunTrace(options.bVerbose, __LINE__, "Some problem opening port/interface to send on");
    return e_Qor_StunTypeUnknown;
  }
  // From here the transport owns the socket and closes it on return, after the discovery has
  // ended.
  SocketTransport transport(hSockets, hSocket, pCancel);
  return Qor_StunDiscoverNat(transport, server, options, pMapped);
}
