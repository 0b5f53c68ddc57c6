// The STUN client: classic NAT type discovery (tests I, II, III and I2 sent
// from one socket to one server) over a small transport, so the state table
// runs the same on a real socket and on a scripted one.
#ifndef QOR_STUN_CLIENT_H
#define QOR_STUN_CLIENT_H

#include <atomic>

#include "qor_socket.h"
#include "qor_types.h"

// The client's verdicts; the names are traced with "NatType:%s".
enum e_Qor_StunNatResult : T_Qor_UInt32 {
  e_Qor_StunTypeUnknown = 0,
  e_Qor_StunTypeOpen = 1,
  e_Qor_StunTypeConeNat = 2,
  e_Qor_StunTypeRestrictedNat = 3,
  e_Qor_StunTypePortRestrictedNat = 4,
  e_Qor_StunTypeSymNat = 5,
  e_Qor_StunTypeSymFirewall = 6,
  e_Qor_StunTypeBlocked = 7,
};
const char* Qor_StunNatResultName(T_Qor_UInt32 result);

// An IPv4 address and port, host order; port 0 and address 0 mean none.
struct T_Qor_StunEndpoint {
  T_Qor_UInt32 uiAddress;
  T_Qor_UInt16 usPort;
};

// What the discovery needs of the network.
class Qor_StunTransport {
 public:
  virtual ~Qor_StunTransport() = default;
  virtual T_Qor_UInt64 NowMs() = 0;
  virtual void Send(const T_Qor_StunEndpoint& to, const T_Qor_UInt8* pBytes,
                    T_Qor_UInt32 length) = 0;
  // Waits at most waitMs for one datagram: 1 received, 0 nothing in time, -1 a failed wait.
  virtual int Receive(T_Qor_UInt32 waitMs, T_Qor_UInt8* pBuffer, T_Qor_UInt32 capacity,
                      T_Qor_UInt32* puiLength, T_Qor_StunEndpoint* pFrom) = 0;
  // Whether this host owns the address (a socket binds to it).
  virtual bool IsLocalAddress(T_Qor_UInt32 address) = 0;
  // Whether the discovery is to give up at once (its service is stopping).
  virtual bool Cancelled() { return false; }
};

struct T_Qor_StunDiscoveryOptions {
  T_Qor_Bool bMappedAddressOnly;  // stop at the first test I answer
  T_Qor_Bool bFast;               // 3 requests per test instead of 9
  T_Qor_Bool bVerbose;
};

// Runs the tests against the server; the mapped address of test I goes to
// *pMapped (zero when none).
T_Qor_UInt32 Qor_StunDiscoverNat(Qor_StunTransport& transport, const T_Qor_StunEndpoint& server,
                                 const T_Qor_StunDiscoveryOptions& options,
                                 T_Qor_StunEndpoint* pMapped);

// The same from a UDP socket of the component bound to the local address
// text (null or empty: any) and port (0: a random one from 16384 to 32767,
// written back). Unknown without a mapped address when the socket does not open.
// When pCancel (may be null) turns true, the discovery ends within 100 ms as Unknown.
T_Qor_UInt32 Qor_StunDiscoverOnSocket(T_Qor_SocketComponent hSockets,
                                      const T_Qor_StunEndpoint& server, const char* pLocalAddress,
                                      T_Qor_UInt16* pusLocalPort,
                                      const T_Qor_StunDiscoveryOptions& options,
                                      const std::atomic<bool>* pCancel,
                                      T_Qor_StunEndpoint* pMapped);

#endif
