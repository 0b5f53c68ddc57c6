// NAT type discovery fed arbitrary datagrams on a virtual clock. Each record
// of the input is: flags, length, bytes. Flag bit 0 writes the id of the
// last request into the datagram (so the fuzzer reaches every state), bits
// 1-2 pick the source among the server, its other port, its other address
// and port, and a stranger. The verdict is always one of the eight, and
// without an id taken from a request the client hears nothing at all.
#include <cstdlib>
#include <cstring>

#include "qor_stun_client.h"
#include "qor_stun_message.h"

namespace {

const T_Qor_StunEndpoint kServer = {0x0A000001, 3478};

class FuzzNetwork : public Qor_StunTransport {
 public:
  FuzzNetwork(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  T_Qor_UInt64 NowMs() override { return m_now; }
  void Send(const T_Qor_StunEndpoint& to, const T_Qor_UInt8* bytes, T_Qor_UInt32 length) override {
    if (length >= kQorStunHeaderSize) std::memcpy(m_lastId, bytes + 4, kQorStunIdSize);
    m_lastTo = to;
  }
  int Receive(T_Qor_UInt32 waitMs, T_Qor_UInt8* buffer, T_Qor_UInt32 capacity, T_Qor_UInt32* length,
              T_Qor_StunEndpoint* from) override {
    if (m_at + 2 > m_size) {
      m_now += waitMs;
      return 0;
    }
    const uint8_t flags = m_data[m_at];
    size_t n = m_data[m_at + 1];
    m_at += 2;
    if (n > m_size - m_at) n = m_size - m_at;
    if (n > capacity) n = capacity;
    std::memcpy(buffer, m_data + m_at, n);
    m_at += n;
    if ((flags & 1) && n >= kQorStunHeaderSize) {
      std::memcpy(buffer + 4, m_lastId, kQorStunIdSize);
      m_echoed = true;
    }
    *length = static_cast<T_Qor_UInt32>(n);
    *from = SourceOf(flags >> 1 & 3);
    m_now += 1;
    return 1;
  }
  bool IsLocalAddress(T_Qor_UInt32 address) override { return (address & 1) != 0; }
  bool Echoed() const { return m_echoed; }

 private:
  T_Qor_StunEndpoint SourceOf(int pick) const {
    switch (pick) {
      case 0: return m_lastTo;
      case 1: return {m_lastTo.uiAddress, static_cast<T_Qor_UInt16>(m_lastTo.usPort + 1)};
      case 2: return {m_lastTo.uiAddress + 1, static_cast<T_Qor_UInt16>(m_lastTo.usPort + 1)};
      default: return {0x0A0000FE, 1};
    }
  }

  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
  T_Qor_UInt64 m_now = 0;
  T_Qor_UInt8 m_lastId[kQorStunIdSize] = {};
  T_Qor_StunEndpoint m_lastTo = {};
  bool m_echoed = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzNetwork network(data + 1, size - 1);
  const T_Qor_StunDiscoveryOptions options = {static_cast<T_Qor_Bool>(data[0] & 1),
                                              static_cast<T_Qor_Bool>(data[0] >> 1 & 1), 0};
  T_Qor_StunEndpoint mapped = {1, 1};
  const T_Qor_UInt32 verdict = Qor_StunDiscoverNat(network, kServer, options, &mapped);
  if (verdict > e_Qor_StunTypeBlocked) abort();
  if (!network.Echoed() &&
      (verdict != e_Qor_StunTypeBlocked || mapped.uiAddress != 0 || mapped.usPort != 0)) {
    abort();
  }
  return 0;
}
