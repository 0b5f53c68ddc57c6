// NAT type discovery. Every answer must carry the id of a request of the
// test now running and come from where that test's answer must come from;
// anything else on the socket is dropped without costing the test a retry,
// so stray or forged datagrams cannot change the verdict.
#include "qor_stun_client.h"

#include <cstring>

#include "qor_stun_message.h"

namespace {

constexpr T_Qor_UInt32 kFirstWaitMs = 100;
constexpr T_Qor_UInt32 kLongestWaitMs = 1600;
constexpr T_Qor_UInt32 kRequestsPerTest = 9;
constexpr T_Qor_UInt32 kRequestsPerFastTest = 3;
constexpr T_Qor_UInt32 kReceiveBuffer = 10240;
constexpr T_Qor_UInt32 kUndecided = 0xFFFFFFFFu;

// Indexed by verdict value, so the order must follow the e_Qor_StunType values.
const char* const kResultNames[] = {
    "StunTypeUnknown",           "StunTypeOpen",   "StunTypeConeNat",     "StunTypeRestrictedNat",
    "StunTypePortRestrictedNat", "StunTypeSymNat", "StunTypeSymFirewall", "StunTypeBlocked",
};

enum e_Test : T_Qor_UInt8 { kTestI = 1, kTestII = 2, kTestIII = 3, kTestI2 = 10 };

// In the kWait states Step repeats the running test or gives up on it; in the other states before
// kDecided it sends the first request of a new test.
enum e_State : T_Qor_UInt8 {
  kStart = 0,
  kWaitI = 1,
  kNoNat = 2,
  kBehindNat = 3,
  kWaitIIOpen = 4,
  kWaitIINat = 5,
  kWaitI2 = 8,
  kSameMapping = 9,
  kWaitIII = 10,
  kDecided = 12,
};

bool Same(const T_Qor_StunEndpoint& a, const T_Qor_StunEndpoint& b) {
  return a.uiAddress == b.uiAddress && a.usPort == b.usPort;
}

T_Qor_StunEndpoint EndpointOf(const T_Qor_StunAddress& a) { return {a.uiAddress, a.usPort}; }

class Discovery {
 public:
  Discovery(Qor_StunTransport& transport, const T_Qor_StunEndpoint& server,
            const T_Qor_StunDiscoveryOptions& options)
      : m_transport(transport),
        m_server(server),
        m_i2Destination(server),
        m_options(options),
        m_maxRequests(options.bFast ? kRequestsPerFastTest : kRequestsPerTest) {}

  T_Qor_UInt32 Run(T_Qor_StunEndpoint* pMapped) {
    Step();
    T_Qor_UInt32 wait = kFirstWaitMs;
    T_Qor_UInt32 elapsed = 0;
    while (m_result == kUndecided) {
      elapsed += wait;
      // The wait is doubled before its first use, so a test waits 200, 400, 800 and then 1600 ms
      // each time. Nine unanswered requests thus take 11000 ms, three take 1400 ms.
      if (wait < kLongestWaitMs) wait *= 2;
      Qor_StunTrace(m_options.bVerbose, __LINE__, "ReTransmitting Request at %uth ms", elapsed);
      // Only an answer resets the wait. A test begun because the one before stayed silent goes on
      // with the long waits: test I(2) after nine silent test II requests waits 1600 ms each time.
      if (WaitForAnswer(wait)) {
        wait = kFirstWaitMs;
        elapsed = 0;
      }
      // Looked at once per wait, so a cancel can take up to 1600 ms to be noticed. It overrides a
      // verdict just reached and clears the endpoint, so the caller sees no mapped address.
      if (m_transport.Cancelled()) {
        Decide(e_Qor_StunTypeUnknown);
        m_mapped = {};
      }
      if (m_result == kUndecided) Step();
    }
    Qor_StunTrace(m_options.bVerbose, __LINE__, "test I = %d", m_answered[0]);
    Qor_StunTrace(m_options.bVerbose, __LINE__, "test II = %d", m_answered[1]);
    Qor_StunTrace(m_options.bVerbose, __LINE__, "test III = %d", m_answered[2]);
    Qor_StunTrace(m_options.bVerbose, __LINE__, "test I(2) = %d", m_answered[3]);
    Qor_StunTrace(m_options.bVerbose, __LINE__, "NatType:%s", Qor_StunNatResultName(m_result));
    if (pMapped != nullptr) *pMapped = m_mapped;
    return m_result;
  }

 private:
  // Waits up to waitMs; true when an answer of the current test arrived.
  // Dropped datagrams do not end the wait early.
  bool WaitForAnswer(T_Qor_UInt32 waitMs) {
    // The deadline is fixed once, so each dropped datagram leaves less time for the next receive
    // and a flood of them cannot stretch the wait.
    const T_Qor_UInt64 deadline = m_transport.NowMs() + waitMs;
    for (;;) {
      const T_Qor_UInt64 now = m_transport.NowMs();
      if (now >= deadline) return false;
      T_Qor_UInt8 buffer[kReceiveBuffer];
      T_Qor_UInt32 length = 0;
      T_Qor_StunEndpoint from = {};
      const int got = m_transport.Receive(static_cast<T_Qor_UInt32>(deadline - now), buffer,
                                          sizeof buffer, &length, &from);
      if (got < 0) Qor_StunTrace(m_options.bVerbose, __LINE__, "Error %d in select", got);
      // A timeout and an error both end the wait as unanswered, and Step then uses up one more
      // request.
      if (got <= 0) return false;
      if (Handle(buffer, length, from)) return true;
    }
  }

  // ---- Requests ----

  void SendFirst(e_Test test, e_State next) {
    m_test = test;
    // Going back to 0 also retires the ids of the previous test, so its late answers are no longer
    // accepted.
    m_sent = 0;
    m_state = next;
    SendAgain();
  }

  void SendAgain() {
    const bool changeIp = m_test == kTestII;
    const bool changePort = m_test == kTestII || m_test == kTestIII;
    T_Qor_StunMessage request;
    T_Qor_UInt8 bytes[kQorStunEncodeBuffer];
    T_Qor_UInt32 length = 0;
    if (Qor_StunBuildBindingRequest(&request, nullptr, changePort, changeIp, m_test) ==
        e_Qor_Status_Success) {
      length = Qor_StunEncode(&request, bytes, sizeof bytes, m_options.bVerbose);
      // Each repeat has an id of its own and all ids of the test are kept, so a slow answer to the
      // first request still counts after the third was sent. Callers send only while m_sent is
      // below m_maxRequests, at most 9, which keeps the index inside m_ids.
      std::memcpy(m_ids[m_sent], request.aucId, kQorStunIdSize);
    }
    // Counted even when no bytes could be built, so that the test still runs out of requests and
    // Run comes to an end.
    ++m_sent;
    if (length != 0)
      m_transport.Send(m_test == kTestI2 ? m_i2Destination : m_server, bytes, length);
  }

  // Sends the current test again while it has requests left; else the verdict or next test.
  void RetryOr(T_Qor_UInt32 verdict, const char* noAnswer) {
    if (m_sent < m_maxRequests) {
      SendAgain();
      return;
    }
    Qor_StunTrace(m_options.bVerbose, __LINE__, "%s", noAnswer);
    Decide(verdict);
  }

  void Decide(T_Qor_UInt32 result) {
    m_result = result;
    m_state = kDecided;
  }

  void Step() {
    switch (m_state) {
      case kStart: SendFirst(kTestI, kWaitI); break;
      case kWaitI: RetryOr(e_Qor_StunTypeBlocked, "No TestI response!"); break;
      case kNoNat: SendFirst(kTestII, kWaitIIOpen); break;
      case kBehindNat: SendFirst(kTestII, kWaitIINat); break;
      // With no NAT in between, silence means that something drops packets from a source not yet
      // contacted, hence the firewall verdict.
      case kWaitIIOpen: RetryOr(e_Qor_StunTypeSymFirewall, "No TestII response!"); break;
      case kWaitIINat:
        if (m_sent < m_maxRequests) {
          SendAgain();
        } else {
          Qor_StunTrace(m_options.bVerbose, __LINE__, "No TestII response!");
          // Behind a NAT, silence in test II only rules out a cone NAT; test I(2) then tells
          // whether the mapping depends on the destination.
          SendFirst(kTestI2, kWaitI2);
        }
        break;
      case kWaitI2:
        if (m_sent < m_maxRequests) {
          SendAgain();
        } else {
          Qor_StunTrace(m_options.bVerbose, __LINE__, "No TestI2 response!");
          Qor_StunTrace(m_options.bVerbose, __LINE__, "Still Send TestIII Req: No.%d", 1);
          // Without an answer to test I(2) the mappings cannot be compared. Test III still runs,
          // and the verdict is then restricted or port restricted, never symmetric.
          SendFirst(kTestIII, kWaitIII);
        }
        break;
      case kSameMapping: SendFirst(kTestIII, kWaitIII); break;
      case kWaitIII: RetryOr(e_Qor_StunTypePortRestrictedNat, "No TestIII response!"); break;
      default: break;
    }
  }

  // ---- Answers ----

  bool IsCurrentRequest(const T_Qor_UInt8* id) const {
    for (T_Qor_UInt32 i = 0; i < m_sent; ++i) {
      if (std::memcmp(m_ids[i], id, kQorStunIdSize) == 0) return true;
    }
    return false;
  }

  // Test II answers from the other address and port, test III from the
  // server's address and the other port; without a CHANGED-ADDRESS only the
  // difference from the server can be checked.
  bool FromExpectedSource(const T_Qor_StunEndpoint& from) const {
    const bool changedKnown = m_changed.usPort != 0;
    switch (m_test) {
      case kTestI: return Same(from, m_server);
      case kTestI2: return Same(from, m_i2Destination);
      case kTestII:
        return changedKnown
                   ? Same(from, m_changed)
                   : from.uiAddress != m_server.uiAddress && from.usPort != m_server.usPort;
      default:
        return from.uiAddress == m_server.uiAddress &&
               (changedKnown ? from.usPort == m_changed.usPort : from.usPort != m_server.usPort);
    }
  }

  bool Handle(const T_Qor_UInt8* bytes, T_Qor_UInt32 length, const T_Qor_StunEndpoint& from) {
    T_Qor_StunMessage answer;
    if (!Qor_StunParse(bytes, length, &answer, m_options.bVerbose)) return false;
    Qor_StunTrace(m_options.bVerbose, __LINE__, "Received message of type %d id= %d",
                  answer.usMsgType, answer.aucId[0]);
    // Everything is checked before any state changes, so a dropped datagram leaves the test as it
    // was. An answer without a mapped address is dropped too.
    if (answer.usMsgType != kQorStunBindingResponse || !answer.bHasMappedAddress ||
        !IsCurrentRequest(answer.aucId) || !FromExpectedSource(from)) {
      return false;
    }
    const T_Qor_StunEndpoint mapped = EndpointOf(answer.MappedAddress);
    switch (m_test) {
      case kTestI: AnswerI(answer, mapped); break;
      case kTestII:
        m_answered[1] = 1;
        Decide(m_state == kWaitIIOpen ? e_Qor_StunTypeOpen : e_Qor_StunTypeConeNat);
        break;
      case kTestIII:
        m_answered[2] = 1;
        Decide(e_Qor_StunTypeRestrictedNat);
        break;
      default:
        m_answered[3] = 1;
        if (Same(mapped, m_mapped)) {
          m_state = kSameMapping;
        } else {
          Decide(e_Qor_StunTypeSymNat);
        }
        break;
    }
    return true;
  }

  void AnswerI(const T_Qor_StunMessage& answer, const T_Qor_StunEndpoint& mapped) {
    m_answered[0] = 1;
    m_mapped = mapped;
    if (answer.bHasChangedAddress) m_changed = EndpointOf(answer.ChangedAddress);
    // Only the address changes and the server's port stays: with server A:3478 and changed address
    // B:3479, test I(2) goes to B:3478. Without a changed address it goes to the server itself.
    m_i2Destination.uiAddress = m_changed.uiAddress != 0 ? m_changed.uiAddress : m_server.uiAddress;
    Qor_StunTrace(m_options.bVerbose, __LINE__, "testI2dest address: %u",
                  m_i2Destination.uiAddress);
    // m_mapped is already set, so the caller gets the endpoint although the verdict is unknown.
    if (m_options.bMappedAddressOnly) {
      Decide(e_Qor_StunTypeUnknown);
      return;
    }
    // Only the address is compared; a differing port alone does not count as NAT.
    if (m_transport.IsLocalAddress(mapped.uiAddress)) {
      Qor_StunTrace(m_options.bVerbose, __LINE__, "Test 1: No NAT!");
      m_state = kNoNat;
    } else {
      Qor_StunTrace(m_options.bVerbose, __LINE__, "Test 1 :Behind NAT!");
      m_state = kBehindNat;
    }
  }

  Qor_StunTransport& m_transport;
  const T_Qor_StunEndpoint m_server;
  T_Qor_StunEndpoint m_i2Destination;
  T_Qor_StunEndpoint m_mapped = {};
  T_Qor_StunEndpoint m_changed = {};
  const T_Qor_StunDiscoveryOptions m_options;
  const T_Qor_UInt32 m_maxRequests;
  e_State m_state = kStart;
  e_Test m_test = kTestI;
  T_Qor_UInt32 m_sent = 0;
  T_Qor_UInt8 m_ids[kRequestsPerTest][kQorStunIdSize] = {};
  int m_answered[4] = {};
  T_Qor_UInt32 m_result = kUndecided;
};

}  // namespace

const char* Qor_StunNatResultName(T_Qor_UInt32 result) {
  return result <= e_Qor_StunTypeBlocked ? kResultNames[result] : kResultNames[0];
}

T_Qor_UInt32 Qor_StunDiscoverNat(Qor_StunTransport& transport, const T_Qor_StunEndpoint& server,
                                 const T_Qor_StunDiscoveryOptions& options,
                                 T_Qor_StunEndpoint* pMapped) {
  Discovery discovery(transport, server, options);
  return discovery.Run(pMapped);
}
