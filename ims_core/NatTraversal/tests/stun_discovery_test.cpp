// NAT type discovery on a scripted network: each row of the table says which
// tests the server answers and what mapping the client gets, and expects the
// verdict and the requests sent. Forged, stray and broken datagrams beside
// the answers must not change either.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "qor_stun_client.h"
#include "qor_stun_message.h"

namespace {

using Bytes = std::vector<T_Qor_UInt8>;

const T_Qor_StunEndpoint kServer = {0x0A000001, 3478};
// Differs from kServer in both address and port, so SourceOf can tell a change of one from a
// change of both.
const T_Qor_StunEndpoint kChanged = {0x0A000002, 3479};
const T_Qor_StunEndpoint kLocal = {0xC0A80105, 40000};
const T_Qor_StunEndpoint kNatMapping = {0xCB007109, 5000};
// Only the port differs from kNatMapping: that alone must be enough to call the NAT symmetric.
const T_Qor_StunEndpoint kOtherMapping = {0xCB007109, 5001};

// The four answer flags stand for the tests numbered 1, 2, 3 and 10 in the request ids; I2 is
// number 10, sent to the changed address. i2MapsElsewhere counts only behind a NAT. In requests,
// "1x1,2x9" means test 1 sent once, then test 2 nine times.
struct Scenario {
  const char* name;
  bool answersI, answersII, answersIII, answersI2;
  bool behindNat;
  bool i2MapsElsewhere;
  T_Qor_UInt32 verdict;
  const char* requests;  // test number and count of each run of requests
};

struct Datagram {
  T_Qor_UInt64 at;
  Bytes bytes;
  T_Qor_StunEndpoint from;
};

// A network of one STUN server and a NAT as the scenario says, on a virtual clock.
class ScriptedNetwork : public Qor_StunTransport {
 public:
  ScriptedNetwork(const Scenario& s, bool junk) : m_s(s), m_junk(junk) {}

  // Time moves only in Receive, so eleven seconds of retransmissions pass without real waiting.
  T_Qor_UInt64 NowMs() override { return m_now; }

  // Reads the test number from the first id byte, notes the request and queues what comes back.
  // Receive looks only at the front of the queue, so the forgeries, due 5 to 10 ms from now, go in
  // before the real answer at 20 ms.
  void Send(const T_Qor_StunEndpoint& to, const T_Qor_UInt8* p, T_Qor_UInt32 n) override {
    T_Qor_StunMessage request;
    ASSERT_EQ(Qor_StunParse(p, n, &request, 0), 1);
    const T_Qor_UInt8 test = request.aucId[0];
    Note(test);
    EXPECT_EQ(to.uiAddress, test == 10 ? kChanged.uiAddress : kServer.uiAddress);
    const bool answered = (test == 1 && m_s.answersI) || (test == 2 && m_s.answersII) ||
                          (test == 3 && m_s.answersIII) || (test == 10 && m_s.answersI2);
    // Comes before the check for an answer, so a test the server leaves unanswered meets forgeries
    // too.
    if (m_junk) Forge(request, test);
    if (!answered) return;
    const T_Qor_StunEndpoint mapped = !m_s.behindNat                      ? kLocal
                                      : test == 10 && m_s.i2MapsElsewhere ? kOtherMapping
                                                                          : kNatMapping;
    Bytes answer = Answer(request.aucId, mapped);
    // Kept so that Forge can replay it during later tests.
    if (test == 1) m_lateAnswer = answer;
    m_queue.push_back({m_now + 20, answer, SourceOf(test)});
  }

  int Receive(T_Qor_UInt32 waitMs, T_Qor_UInt8* buffer, T_Qor_UInt32 capacity, T_Qor_UInt32* length,
              T_Qor_StunEndpoint* from) override {
    // Nothing due within the wait uses up the whole wait. Otherwise the clock jumps to the
    // arrival: at 0 with a wait of 100 and an answer due at 20, it ends at 20.
    if (m_queue.empty() || m_queue.front().at > m_now + waitMs) {
      m_now += waitMs;
      return 0;
    }
    Datagram d = m_queue.front();
    m_queue.pop_front();
    // A datagram already overdue must not turn the clock back.
    if (d.at > m_now) m_now = d.at;
    EXPECT_LE(d.bytes.size(), capacity);
    std::memcpy(buffer, d.bytes.data(), d.bytes.size());
    *length = static_cast<T_Qor_UInt32>(d.bytes.size());
    *from = d.from;
    return 1;
  }

  // Decides between the verdicts with and without a NAT: a mapping to this address means that
  // nothing rewrote the source.
  bool IsLocalAddress(T_Qor_UInt32 address) override { return address == kLocal.uiAddress; }

  std::string Requests() const {
    std::string out;
    for (size_t i = 0; i < m_runs.size(); ++i) {
      out +=
          (i ? "," : "") + std::to_string(m_runs[i].first) + "x" + std::to_string(m_runs[i].second);
    }
    return out;
  }

 private:
  // Where a genuine answer comes from: test 2 asks for another address and port, test 3 for
  // another port only, and test 10 goes to the other address itself.
  static T_Qor_StunEndpoint SourceOf(T_Qor_UInt8 test) {
    switch (test) {
      case 2: return kChanged;
      case 3: return {kServer.uiAddress, kChanged.usPort};
      case 10: return {kChanged.uiAddress, kServer.usPort};
      default: return kServer;
    }
  }

  static Bytes Answer(const T_Qor_UInt8* id, const T_Qor_StunEndpoint& mapped) {
    T_Qor_StunMessage m = {};
    m.usMsgType = kQorStunBindingResponse;
    std::memcpy(m.aucId, id, kQorStunIdSize);
    m.bHasMappedAddress = 1;
    m.MappedAddress = {0, 1, mapped.usPort, mapped.uiAddress};
    m.bHasSourceAddress = 1;
    m.SourceAddress = {0, 1, kServer.usPort, kServer.uiAddress};
    m.bHasChangedAddress = 1;
    m.ChangedAddress = {0, 1, kChanged.usPort, kChanged.uiAddress};
    Bytes b(kQorStunEncodeBuffer);
    // Encoded into a buffer of the largest size, then cut to the length written.
    b.resize(Qor_StunEncode(&m, b.data(), static_cast<T_Qor_UInt32>(b.size()), 0));
    return b;
  }

  // Answers that would decide each test wrongly, were they believed: another
  // mapping under a foreign id, the right id from a wrong source, cut short,
  // with a broken attribute, and test I's answer again during later tests.
  void Forge(const T_Qor_StunMessage& request, T_Qor_UInt8 test) {
    T_Qor_UInt8 foreign[kQorStunIdSize];
    std::memcpy(foreign, request.aucId, kQorStunIdSize);
    // Byte 0 keeps the test number, so only a comparison of the whole id exposes this one.
    foreign[15] ^= 0x5A;
    Bytes wrongId = Answer(foreign, kOtherMapping);
    Bytes rightId = Answer(request.aucId, kOtherMapping);
    Bytes truncated(rightId.begin(), rightId.end() - 3);
    Bytes badAttr = rightId;
    // Past the header come 4 bytes of attribute type and length, then a padding byte, then the
    // family: offset 5. This needs MAPPED-ADDRESS to be encoded first.
    badAttr[kQorStunHeaderSize + 5] = 7;  // MAPPED-ADDRESS family
    const T_Qor_StunEndpoint stranger = {0x0A0000FE, 3478};
    m_queue.push_back({m_now + 5, wrongId, SourceOf(test)});
    m_queue.push_back({m_now + 6, rightId, stranger});
    // A source the server really has, but the wrong one for the test: test 2 must not be answered
    // from the original address, nor the others from the changed pair.
    m_queue.push_back({m_now + 7, rightId, test == 2 ? kServer : kChanged});
    m_queue.push_back({m_now + 8, truncated, SourceOf(test)});
    m_queue.push_back({m_now + 9, badAttr, SourceOf(test)});
    if (test != 1 && !m_lateAnswer.empty()) m_queue.push_back({m_now + 10, m_lateAnswer, kServer});
  }

  // Opens a new run when the test number changes and counts within it: 1, 2, 2 becomes "1x1,2x2".
  void Note(T_Qor_UInt8 test) {
    if (m_runs.empty() || m_runs.back().first != test || m_lastTest != test) {
      m_runs.push_back({test, 0});
    }
    m_lastTest = test;
    ++m_runs.back().second;
  }

  const Scenario m_s;
  const bool m_junk;
  T_Qor_UInt64 m_now = 0;
  std::deque<Datagram> m_queue;
  std::vector<std::pair<int, int>> m_runs;
  int m_lastTest = -1;
  Bytes m_lateAnswer;
};

class StunDiscovery : public ::testing::TestWithParam<Scenario> {};

void Discover(const Scenario& s, bool junk) {
  ScriptedNetwork net(s, junk);
  T_Qor_StunEndpoint mapped = {};
  const T_Qor_StunDiscoveryOptions options = {0, 0, 0};
  EXPECT_EQ(Qor_StunDiscoverNat(net, kServer, options, &mapped), s.verdict)
      << Qor_StunNatResultName(s.verdict);
  EXPECT_EQ(net.Requests(), s.requests);
  const T_Qor_StunEndpoint expected = !s.answersI   ? T_Qor_StunEndpoint{}
                                      : s.behindNat ? kNatMapping
                                                    : kLocal;
  EXPECT_EQ(mapped.uiAddress, expected.uiAddress);
  EXPECT_EQ(mapped.usPort, expected.usPort);
}

TEST_P(StunDiscovery, VerdictAndRequests) { Discover(GetParam(), false); }
TEST_P(StunDiscovery, ForgedAndBrokenDatagramsChangeNothing) { Discover(GetParam(), true); }

// The rows follow the decision path. Test II answered ends it as open or cone; silent and without
// a NAT, it is a symmetric firewall. Behind a NAT, test 10 comes next: another mapping means
// symmetric, otherwise test III splits restricted from port restricted. I2Unanswered shows that
// silence on test 10 counts as an unchanged mapping after nine tries.
INSTANTIATE_TEST_SUITE_P(
    States, StunDiscovery,
    ::testing::Values(
        Scenario{"NoServer", false, false, false, false, false, false, e_Qor_StunTypeBlocked,
                 "1x9"},
        Scenario{"Open", true, true, true, true, false, false, e_Qor_StunTypeOpen, "1x1,2x1"},
        Scenario{"SymFirewall", true, false, true, true, false, false, e_Qor_StunTypeSymFirewall,
                 "1x1,2x9"},
        Scenario{"Cone", true, true, true, true, true, false, e_Qor_StunTypeConeNat, "1x1,2x1"},
        Scenario{"SymNat", true, false, true, true, true, true, e_Qor_StunTypeSymNat,
                 "1x1,2x9,10x1"},
        Scenario{"Restricted", true, false, true, true, true, false, e_Qor_StunTypeRestrictedNat,
                 "1x1,2x9,10x1,3x1"},
        Scenario{"PortRestricted", true, false, false, true, true, false,
                 e_Qor_StunTypePortRestrictedNat, "1x1,2x9,10x1,3x9"},
        Scenario{"I2Unanswered", true, false, true, false, true, false, e_Qor_StunTypeRestrictedNat,
                 "1x1,2x9,10x9,3x1"}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

TEST(StunDiscoveryTiming, AnUnansweredTestCostsNineRequestsOverElevenSeconds) {
  const Scenario s = {"", false, false, false, false, false, false, e_Qor_StunTypeBlocked, "1x9"};
  ScriptedNetwork net(s, false);
  const T_Qor_StunDiscoveryOptions options = {0, 0, 0};
  Qor_StunDiscoverNat(net, kServer, options, nullptr);
  // With no datagram queued, the clock is the sum of the waits the client asked for.
  EXPECT_EQ(net.NowMs(), 11000u);
}

TEST(StunDiscoveryModes, MappedAddressOnlyStopsAtTheFirstAnswer) {
  const Scenario s = {"", true, true, true, true, true, false, e_Qor_StunTypeUnknown, "1x1"};
  ScriptedNetwork net(s, true);
  T_Qor_StunEndpoint mapped = {};
  // The first option asks for the mapping only. This network would be a cone NAT in a full run,
  // yet the verdict stays unknown.
  const T_Qor_StunDiscoveryOptions options = {1, 0, 0};
  EXPECT_EQ(Qor_StunDiscoverNat(net, kServer, options, &mapped), e_Qor_StunTypeUnknown);
  EXPECT_EQ(net.Requests(), "1x1");
  EXPECT_EQ(mapped.usPort, kNatMapping.usPort);
}

TEST(StunDiscoveryModes, FastModeSendsThreePerTest) {
  const Scenario s = {"", true, false, false, false, false, false, e_Qor_StunTypeSymFirewall, ""};
  ScriptedNetwork net(s, false);
  // The second option selects the fast mode: the silent test II gets three requests where the
  // table's SymFirewall row has nine, with the same verdict.
  const T_Qor_StunDiscoveryOptions options = {0, 1, 0};
  EXPECT_EQ(Qor_StunDiscoverNat(net, kServer, options, nullptr), e_Qor_StunTypeSymFirewall);
  EXPECT_EQ(net.Requests(), "1x1,2x3");
}

}  // namespace
