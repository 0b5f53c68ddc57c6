// Line 0 of the assembled core signing in to kamailio for real: the
// RegProvider's REGISTER with Digest through the SIP adapter, the binding
// seen in kamailio's location table, the link lost and found again, the
// user's sign-out with its de-REGISTER, the end from the teardown thread;
// and the ways a sign-in fails against the same registrar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "core_text.h"
#include "dns_zone.h"
#include "kamailio_line_fixture.h"
#include "qor_socket.h"
#include "qor_status.h"
#include "trace_capture.h"

using namespace kamailio_line;

namespace {

bool IsStateName(const std::string& text) {
  for (T_Qor_Int32 s = 0; s < e_Qor_LineState_Count; ++s)
    if (text == Qor_ServiceManagerLineStateName(s)) return true;
  return false;
}

// The line state changes as the trace log holds them: a record whose text
// ends in two state names back to back (old, new), in order, repeats and
// non-changes dropped.
std::vector<std::string> StateChanges(TraceCapture& trace) {
  std::vector<std::string> changes;
  for (const Record& record : trace.Sink().records) {
    size_t start = record.size();
    while (start > 0 && std::isalpha(record[start - 1]) != 0) --start;
    const std::string tail(record.begin() + static_cast<std::ptrdiff_t>(start), record.end());
    for (size_t cut = 1; cut < tail.size(); ++cut) {
      const std::string from = tail.substr(0, cut), to = tail.substr(cut);
      if (from == to || !IsStateName(from) || !IsStateName(to)) continue;
      const std::string change = from + ">" + to;
      if (changes.empty() || changes.back() != change) changes.push_back(change);
      break;
    }
  }
  return changes;
}

// Whether the wanted changes occur in this order among all of them.
::testing::AssertionResult InOrder(const std::vector<std::string>& all,
                                   const std::vector<std::string>& wanted) {
  size_t next = 0;
  for (const std::string& change : all)
    if (next < wanted.size() && change == wanted[next]) ++next;
  if (next == wanted.size()) return ::testing::AssertionSuccess();
  std::string seen;
  for (const std::string& change : all) seen += change + " ";
  return ::testing::AssertionFailure() << "missing " << wanted[next] << " in: " << seen;
}

// The account's settings without the one named (none: all of them).
std::string AccountConfig(const std::string& leftOut);

class KamailioLine : public KamailioLineFixture {
 protected:
  void Start(const std::string& autoLogin, const std::string& extra = "",
             const std::string& sim = kSimParams) {
    world_ = std::make_unique<World>(LineConfig(autoLogin, extra), AssembledNeighbours(), sim);
    h = world_->manager;
    // A sign-in takes REGISTER round trips: the listener is in before the first Online.
    if (h != nullptr) {
      ASSERT_EQ(e_Qor_Status_Success, heard_.Listen(h));
    }
  }
  // An online request and its completion (bounded: a registrar that never
  // answers fails the REGISTER after its transaction time).
  T_Qor_Status Online(Request& online) {
    const T_Qor_Status status = Qor_ServiceManagerSwitchToOnline(h, Request::On, &online);
    if (Qor_IsFailure(status)) return status;
    for (int i = 0; i < 4 && online.calls.load() == 0; ++i)
      WaitUntil([&] { return online.calls.load() != 0; });
    EXPECT_EQ(1, online.calls.load());
    return online.status.load();
  }
  // Waits for the listener to hear the state (its cause comes with it).
  bool WaitState(T_Qor_Int32 state) {
    return WaitUntil([&] { return heard_.state.load() == state; });
  }
  size_t CountRegisters() const { return registrar_->Registers().size(); }
  // Online with the account alone, the zone the DNS server: without a
  // proxy the domain's records lead to the registrar.
  void SignInByTheDomainsRecords(const DnsZone& zone) {
    ASSERT_TRUE(zone.Ready()) << zone.Log();
    ASSERT_EQ(e_Qor_Status_Success, Qor_SocketsSetDnsServers(kRegistrarAddress));
    world_ = std::make_unique<World>(AccountConfig("OutboundProxyName"), AssembledNeighbours(),
                                     kSimParams);
    h = world_->manager;
    ASSERT_NE(nullptr, h);
    Request online;
    EXPECT_EQ(e_Qor_Status_Success, Online(online)) << registrar_->Log() << zone.Log();
  }
  // The REGISTERs whose credentials kamailio accepted.
  size_t Authorised() const {
    const std::string log = registrar_->Log();
    size_t count = 0;
    for (size_t at = log.find("SEEN AUTH 1"); at != std::string::npos;
         at = log.find("SEEN AUTH 1", at + 1))
      ++count;
    return count;
  }

  LineHeard heard_;
};

TEST_F(KamailioLine, SignsInByItselfFollowsTheLinkSignsOutAndEndsFromTheTeardownThread) {
  auto trace = std::make_unique<TraceCapture>();
  ASSERT_TRUE(trace->IsOpen());
  Start("ALWAYS");
  ASSERT_EQ(e_Qor_Status_Success, world_->createStatus);
  ASSERT_TRUE(WaitState(e_Qor_LineState_Online));
  EXPECT_EQ(e_Qor_LineCause_AutoLogin, heard_.cause.load());
  // Challenged, then authorised; the binding is in kamailio's table.
  const std::vector<std::string> first = registrar_->Registers();
  ASSERT_GE(first.size(), 2u);
  EXPECT_FALSE(Ends(first.back())) << first.back();
  std::string bindings = registrar_->Bindings();
  EXPECT_NE(std::string::npos, bindings.find("alice")) << bindings;
  EXPECT_NE(std::string::npos, bindings.find("10.7.0.1:5070")) << bindings;

  // The link goes: deregistration without signalling, then Offline.
  Link::Set(false);
  ASSERT_TRUE(WaitState(e_Qor_LineState_Offline));
  EXPECT_EQ(e_Qor_LineCause_NetworkDeregistration, heard_.cause.load());
  const size_t beforeReturn = CountRegisters();
  EXPECT_EQ(first.size(), beforeReturn);
  // It comes back: automatic sign-in with a new REGISTER.
  Link::Set(true);
  ASSERT_TRUE(WaitState(e_Qor_LineState_Online));
  EXPECT_EQ(e_Qor_LineCause_AutoLogin, heard_.cause.load());
  EXPECT_GT(CountRegisters(), beforeReturn);

  // The user signs out: a REGISTER that ends the binding, the table empty.
  Request offline;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline));
  ASSERT_TRUE(WaitUntil([&] { return offline.calls.load() == 1; }));
  EXPECT_EQ(e_Qor_Status_Success, offline.status.load());
  EXPECT_EQ(e_Qor_LineState_Offline, State(h));
  ASSERT_TRUE(WaitState(e_Qor_LineState_Offline));
  EXPECT_EQ(e_Qor_LineCause_UserOffline, heard_.cause.load());
  const std::vector<std::string> all = registrar_->Registers();
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(Ends(all.back())) << all.back();
  bindings = registrar_->Bindings();
  EXPECT_EQ(std::string::npos, bindings.find("alice")) << bindings;

  // The end comes from the teardown thread, not the caller's.
  T_Qor_UInt32 self = 0;
  Qor_GetCurrentThreadId(&self);
  Request destroyed;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerDestroy(h, Request::On, &destroyed));
  ASSERT_TRUE(WaitUntil([&] { return destroyed.calls.load() == 1; }));
  world_->manager = nullptr;
  EXPECT_EQ(e_Qor_Status_Success, destroyed.status.load());
  EXPECT_NE(self, destroyed.thread.load());

  const std::vector<std::string> changes = StateChanges(*trace);
  trace.reset();
  EXPECT_TRUE(InOrder(changes, {"Disabled>Offline", "Offline>Registering", "Registering>Online",
                                "Online>Deregistering", "Deregistering>Offline",
                                "Offline>Registering", "Registering>Online",
                                "Online>Deregistering", "Deregistering>Offline"}));
}

TEST_F(KamailioLine, AWrongPasswordIsForbiddenAndKeepsTheLineOfflineWithItsIdentities) {
  Start("NEVER", Entry("SipUserPassword", "not-the-password"));
  ASSERT_EQ(e_Qor_LineState_Offline, State(h));
  Request online;
  EXPECT_EQ(e_Qor_Status_UserForbidden, Qor_StatusCode(Online(online))) << registrar_->Log();
  ASSERT_TRUE(WaitState(e_Qor_LineState_Offline));
  T_Qor_Vector hPuids = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLinePuidList(h, 0, &hPuids));
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hPuids, &count);
  ASSERT_EQ(1u, count);
  T_Qor_VectorItem first = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_VectorGetItemAt(hPuids, 0, &first));
  EXPECT_EQ(kAlice, Str(static_cast<T_Qor_PuidEntry*>(first)->hPuid));
  EXPECT_EQ(std::string::npos, registrar_->Bindings().find("alice"));
}

// A configuration that holds only the account: the five settings of a
// Digest account (the proxy in "STATIC;" form) and its kind. Everything
// else reads as its default or as absent, and the line signs in.
std::map<std::string, std::string> AccountSettings() {
  return {{"AutoLoginPuidList", ""},
          {"HomeDomainName", "sip:ostrel.test"},
          {"OutboundProxyName", std::string("STATIC;") + kRegistrarAddress},
          {"PrivateId", "alice@ostrel.test"},
          {"SipUserPassword", "pw"}};
}

std::string AccountConfig(const std::string& leftOut) {
  std::string config = Entry("AuthenticationType", "DIGEST");
  for (const auto& [key, value] : AccountSettings())
    if (key != leftOut)
      config += key == "AutoLoginPuidList" ? PuidListEntry({kAlice}) : Entry(key, value);
  return config;
}

TEST_F(KamailioLine, AFreshConfigurationWithOnlyTheAccountSignsIn) {
  world_ = std::make_unique<World>(AccountConfig(""), AssembledNeighbours(), kSimParams);
  h = world_->manager;
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(e_Qor_Status_Success, world_->createStatus);
  Request online;
  ASSERT_EQ(e_Qor_Status_Success, Online(online)) << registrar_->Log();
  EXPECT_EQ(e_Qor_LineState_Online, State(h));
  EXPECT_NE(std::string::npos, registrar_->Bindings().find("alice"));
}

// The line's interface as a user's machine has it: the kernel's fe80::
// address beside the IPv4 ones. The line signs in over IPv4, and the
// binding kamailio keeps names the line's IPv4 address.
TEST_F(KamailioLine, AnInterfaceWithTheKernelsLinkLocalAddressSignsInOverIpv4) {
  ASSERT_TRUE(Link::LinkLocalReady());
  world_ = std::make_unique<World>(AccountConfig(""), AssembledNeighbours(), kSimParams);
  h = world_->manager;
  ASSERT_NE(nullptr, h);
  Request online;
  ASSERT_EQ(e_Qor_Status_Success, Online(online)) << registrar_->Log();
  EXPECT_EQ(e_Qor_LineState_Online, State(h));
  const std::string bindings = registrar_->Bindings();
  EXPECT_NE(std::string::npos, bindings.find("alice")) << bindings;
  EXPECT_NE(std::string::npos, bindings.find("Address: sip:10.7.0.1:")) << bindings;
  EXPECT_TRUE(Link::LinkLocalReady());
}

// No proxy: the account's domain is the registrar. The domain's NAPTR
// record names SIP over UDP, whose SRV record names the registrar's host and
// port, whose address record leads to kamailio (RFC 3263); its Digest
// challenge is answered and the line is Online with the user, password
// and domain alone.
TEST_F(KamailioLine, WithoutAProxyTheDomainsRecordsLeadToTheRegistrar) {
  if (!DnsZone::Installed()) GTEST_SKIP() << "dnsmasq is not installed";
  DnsZone zone(kRegistrarAddress,
               {"--naptr-record=ostrel.test,10,10,S,SIP+D2U,,_sip._udp.ostrel.test",
                "--srv-host=_sip._udp.ostrel.test,registrar.ostrel.test,5060,1,10",
                std::string("--host-record=registrar.ostrel.test,") + kRegistrarAddress});
  ASSERT_NO_FATAL_FAILURE(SignInByTheDomainsRecords(zone));
  EXPECT_EQ(e_Qor_LineState_Online, State(h));
  EXPECT_NE(std::string::npos, registrar_->Bindings().find("alice"));
  EXPECT_GE(CountRegisters(), 2u);  // challenged, then authorised
  EXPECT_TRUE(zone.Asked("NAPTR", "ostrel.test")) << zone.Log();
  EXPECT_TRUE(zone.Asked("SRV", "_sip._udp.ostrel.test")) << zone.Log();
  EXPECT_TRUE(zone.Asked("A", "registrar.ostrel.test")) << zone.Log();
  EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
  world_.reset();
  Qor_SocketsSetDnsServers(nullptr);
}

// Bindings of 4 s: a refresh REGISTER goes 2 s after each sign-in.
class KamailioShortBindings : public KamailioLine {
 protected:
  KamailioShortBindings() { role_.maxExpires = 4; }
};

// The registrar found by its records, from an authority that gives them ten
// minutes: SIP over TCP to the first of two servers, whose port is closed,
// then to kamailio. The sign-in asks each question once (the address
// records that do not exist included), and neither its second REGISTER
// (the answer to the challenge) nor the refresh after it asks again; each
// of them still gets past the failed first server to the next.
TEST_F(KamailioShortBindings, TheRegistrarsRecordsAreAskedOnceWhileTheyHold) {
  if (!DnsZone::Installed()) GTEST_SKIP() << "dnsmasq is not installed";
  std::vector<std::string> records = {
      "--naptr-record=ostrel.test,10,10,S,SIP+D2T,,_sip._tcp.ostrel.test",
      "--srv-host=_sip._tcp.ostrel.test,closed.ostrel.test,5999,1,10",
      "--srv-host=_sip._tcp.ostrel.test,registrar.ostrel.test,5060,2,10",
      std::string("--host-record=closed.ostrel.test,") + kRegistrarAddress,
      std::string("--host-record=registrar.ostrel.test,") + kRegistrarAddress};
  for (const std::string& option : DnsZone::AuthorityOf("ostrel.test", kRegistrarAddress, 600))
    records.push_back(option);
  DnsZone zone(kRegistrarAddress, records);
  ASSERT_NO_FATAL_FAILURE(SignInByTheDomainsRecords(zone));
  EXPECT_GE(CountRegisters(), 2u);  // challenged, then authorised
  const std::vector<std::string> asked = zone.Questions();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "NAPTR ostrel.test"), asked.end()) << zone.Log();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "A registrar.ostrel.test"), asked.end());
  const std::set<std::string> once(asked.begin(), asked.end());
  EXPECT_EQ(once.size(), asked.size()) << zone.Log();

  // The refresh, challenged or not, is authorised like the first.
  const size_t authorised = Authorised();
  ASSERT_TRUE(WaitUntil([&] { return Authorised() > authorised; })) << registrar_->Log();
  EXPECT_EQ(zone.Questions(), asked) << zone.Log();
  EXPECT_NE(registrar_->Bindings().find(std::string("tcp:") + kRegistrarAddress + ":5060"),
            std::string::npos)
      << registrar_->Bindings();
  EXPECT_EQ(e_Qor_LineState_Online, State(h));
  EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
  world_.reset();
  Qor_SocketsSetDnsServers(nullptr);
}

// The settings as saved apply to the next sign-in without a restart: the
// line signed in through its proxy signs out; the proxy is cleared as the
// desktop clears it ("DYNAMIC;" with no DHCP answer here) and the domain
// changed; the sign-in after that locates the new domain's registrar by its
// records and does not go back to the proxy it used before.
TEST_F(KamailioLine, TheNextSignInTakesTheSavedProxyAndDomain) {
  if (!DnsZone::Installed()) GTEST_SKIP() << "dnsmasq is not installed";
  DnsZone zone(kRegistrarAddress,
               {"--srv-host=_sip._udp.elsewhere.test,registrar.elsewhere.test,5060,1,10",
                std::string("--host-record=registrar.elsewhere.test,") + kRegistrarAddress});
  ASSERT_TRUE(zone.Ready()) << zone.Log();
  ASSERT_EQ(e_Qor_Status_Success, Qor_SocketsSetDnsServers(kRegistrarAddress));
  world_ = std::make_unique<World>(AccountConfig(""), AssembledNeighbours(), kSimParams);
  h = world_->manager;
  ASSERT_NE(nullptr, h);
  Request first;
  ASSERT_EQ(e_Qor_Status_Success, Online(first)) << registrar_->Log();
  EXPECT_FALSE(zone.Asked("SRV", "_sip._udp.elsewhere.test")) << zone.Log();
  Request offline;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline));
  ASSERT_TRUE(WaitUntil([&] { return offline.calls.load() == 1; }));

  T_Qor_ConfigurationProvider hConfig = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetConfigurationProvider(h, &hConfig));
  CoreText profile("default"), noProxy("DYNAMIC;"), domain("sip:elsewhere.test");
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_ConfigurationSetParam(hConfig, profile, e_Qor_Configuration_OutboundProxyName,
                                      noProxy));
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_ConfigurationSetParam(hConfig, profile, e_Qor_Configuration_HomeDomainName,
                                      domain));
  const size_t before = CountRegisters();
  Request second;
  EXPECT_EQ(e_Qor_Status_Success, Online(second)) << registrar_->Log() << zone.Log();
  EXPECT_TRUE(zone.Asked("SRV", "_sip._udp.elsewhere.test")) << zone.Log();
  EXPECT_GT(CountRegisters(), before);
  EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
  world_.reset();
  Qor_SocketsSetDnsServers(nullptr);
}

// Each setting an account cannot do without, and the status that names it.
// (Without a proxy the home domain locates the registrar.)
const std::pair<const char*, T_Qor_UInt16> kAccountSettings[] = {
    {"AutoLoginPuidList", e_Qor_Status_MissingIdentityList},
    {"HomeDomainName", e_Qor_Status_MissingHomeDomain},
    {"PrivateId", e_Qor_Status_MissingPrivateId},
    {"SipUserPassword", e_Qor_Status_MissingPassword},
};

// Each left out: the online request ends at once with a status whose text
// names it, and nothing is sent.
TEST_F(KamailioLine, AMissingAccountSettingIsNamedAndNothingIsSent) {
  for (const auto& [key, code] : kAccountSettings) {
    SCOPED_TRACE(key);
    world_ = std::make_unique<World>(AccountConfig(key), AssembledNeighbours(), kSimParams);
    h = world_->manager;
    ASSERT_NE(nullptr, h);
    Request online;
    const T_Qor_Status status = Qor_ServiceManagerSwitchToOnline(h, Request::On, &online);
    EXPECT_EQ(code, Qor_StatusCode(status));
    EXPECT_NE(std::string::npos, std::string(Qor_StatusGetText(status)).find(key));
    EXPECT_TRUE(WaitUntil([&] { return online.calls.load() != 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1, online.calls.load());
    EXPECT_EQ(status, online.status.load());
    EXPECT_EQ(e_Qor_LineState_Offline, State(h));
    EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
    world_.reset();
    EXPECT_EQ(0u, CountRegisters()) << registrar_->Log();
  }
}

// The automatic sign-ins take the same check: the one at start-up and the
// one when the link comes back send nothing without the whole account (and
// with it, the line signs in by itself). Automatic sign-in is for the
// voice service, which a fresh configuration has off.
TEST_F(KamailioLine, AutomaticSignInWithoutTheWholeAccountSendsNothing) {
  const std::string automatic = Entry("AutoLogin", "ALWAYS") + Entry("ImsVoipEnabled", "YES;");
  for (const bool bLinkReturns : {false, true}) {
    for (const auto& [key, code] : kAccountSettings) {
      SCOPED_TRACE(std::string(key) + (bLinkReturns ? " when the link returns" : " at start-up"));
      const size_t before = CountRegisters();
      if (bLinkReturns) Link::Set(false);
      world_ =
          std::make_unique<World>(AccountConfig(key) + automatic, AssembledNeighbours(), kSimParams);
      h = world_->manager;
      ASSERT_NE(nullptr, h);
      EXPECT_EQ(e_Qor_Status_Success, world_->createStatus);
      if (bLinkReturns) {
        Link::Set(true);
        ASSERT_TRUE(WaitUntil([] { return Link::Carrier(); }));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(e_Qor_LineState_Offline, State(h));
      EXPECT_EQ(before, CountRegisters()) << registrar_->Log();
      EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
      world_.reset();
    }
    SCOPED_TRACE(bLinkReturns ? "the whole account, when the link returns" : "the whole account");
    if (bLinkReturns) Link::Set(false);
    world_ = std::make_unique<World>(AccountConfig("") + automatic, AssembledNeighbours(), kSimParams);
    h = world_->manager;
    ASSERT_NE(nullptr, h);
    if (bLinkReturns) Link::Set(true);
    EXPECT_TRUE(WaitUntil([&] { return State(h) == e_Qor_LineState_Online; }))
        << registrar_->Log();
    EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
    world_.reset();
  }
}

// A line set for a pre-Release-5 server needs a Service-Route in the 200,
// which kamailio does not send: the sign-in fails after the registrar took
// the binding, and the line takes it back instead of leaving it there.
TEST_F(KamailioLine, ASignInThatFailsAfterThe200TakesItsBindingBack) {
  Start("NEVER", Entry("ServerRel5Compliant", "NO"));
  Request online;
  EXPECT_TRUE(Qor_IsFailure(Online(online))) << registrar_->Log();
  ASSERT_TRUE(WaitState(e_Qor_LineState_Offline));
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> registers = registrar_->Registers();
    return !registers.empty() && Ends(registers.back());
  })) << registrar_->Log();
  EXPECT_TRUE(WaitUntil([&] { return registrar_->Bindings().find("alice") == std::string::npos; }))
      << registrar_->Bindings();
}

// A registrar that is gone, or whose name cannot be resolved: the request
// completes with a failure instead of hanging, and the line is Offline.
TEST_F(KamailioLine, AnUnreachableOrUnnamedRegistrarEndsTheRequestWithAFailure) {
  struct Case {
    const char* what;
    std::string extra;
    bool stopRegistrar;
  };
  const Case cases[] = {
      {"kamailio stopped", "", true},
      {"name unresolvable", Entry("OutboundProxyName", "STATIC;registrar.invalid"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.stopRegistrar) registrar_->Stop();
    Start("NEVER", c.extra);
    Request online;
    const T_Qor_Status status = Online(online);
    EXPECT_TRUE(Qor_IsFailure(status)) << status;
    EXPECT_TRUE(WaitState(e_Qor_LineState_Offline));
    EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
    world_.reset();
    if (c.stopRegistrar) registrar_->Start();
  }
}

TEST_F(KamailioLine, RestartWhileOnlineSignsInAgainWithTheRestartCause) {
  Start("ALWAYS");
  ASSERT_TRUE(WaitState(e_Qor_LineState_Online));
  const size_t before = CountRegisters();
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerRestart(h));
  ASSERT_TRUE(WaitUntil([&] {
    return CountRegisters() > before + 1 && heard_.state.load() == e_Qor_LineState_Online &&
           heard_.cause.load() == e_Qor_LineCause_Restart;
  }));
  EXPECT_NE(std::string::npos, registrar_->Bindings().find("alice"));
}

// A NAT discovery that fails (its server's name does not resolve): the
// line signs in without NAT data. (A server that never answers is another
// matter: STUN's verdict is then "UDP blocked", which the SIP adapter refuses.)
TEST_F(KamailioLine, AFailingNatDiscoveryStillSignsIn) {
  Start("NEVER", Entry("ImsStunServer", "stun.invalid"));
  Request online;
  EXPECT_EQ(e_Qor_Status_Success, Online(online));
  EXPECT_EQ(e_Qor_LineState_Online, State(h));
  EXPECT_NE(std::string::npos, registrar_->Bindings().find("alice"));
}

// Without SIM and Digest credentials only emergency service is offered.
TEST_F(KamailioLine, EmergencyOnlyServiceLeavesThroughOnlineWhenTheBearerGoes) {
  Start("ALWAYS", Entry("AuthenticationType", "EARLY"),
        "e_Qor_Configuration_SimType|NONE|\n"
        "e_Qor_Configuration_Impu|sip:+4915112345678@ostrel.test|\n");
  ASSERT_TRUE(WaitState(e_Qor_LineState_Emergency));
  T_Qor_Int32 lineStatus = -1;
  Qor_ServiceManagerGetLineStatus(h, 0, &lineStatus);
  EXPECT_EQ(e_Qor_LineStatus_Emergency, lineStatus);
  Request refused;
  EXPECT_EQ(e_Qor_Status_NotAllowedOnLine, Online(refused));
  EXPECT_EQ(e_Qor_LineState_Emergency, State(h));

  // The 2000 ms before leaving run on a timer: the manager answers meanwhile.
  const double lost = NowMs();
  Link::Set(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  T_Qor_UInt32 flags = 0;
  const double asked = NowMs();
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetFlags(h, &flags));
  EXPECT_LT(NowMs() - asked, 500.0);
  EXPECT_EQ(e_Qor_LineState_Emergency, State(h));
  ASSERT_TRUE(WaitState(e_Qor_LineState_Offline));
  EXPECT_GE(NowMs() - lost, 1900.0);
}

// kamailio as registrar and reg event server: the line follows its own reg
// event, and when its binding is removed at the registrar the network's
// word takes the line offline, without a de-REGISTER of its own.
class KamailioRegEvent : public KamailioLine {
 protected:
  KamailioRegEvent() { role_.bRegEvent = true; }
  void SetUp() override {
    if (!ReginfoServerInstalled()) GTEST_SKIP() << "kamailio-presence-modules is not installed";
    KamailioLine::SetUp();
  }
  // The reg event NOTIFYs kamailio sent whose document holds (or no longer
  // holds) an active registration.
  size_t CountNotifies(bool bActive) const {
    size_t count = 0;
    for (const std::string& line : registrar_->Notifies())
      count += line.find(bActive ? "active=1" : "active=0") != std::string::npos ? 1 : 0;
    return count;
  }
};

TEST_F(KamailioRegEvent, ABindingRemovedAtTheRegistrarTakesTheLineOfflineOnTheNetworksWord) {
  Start("NEVER", Entry("RegEventEnabled", "YES"));
  Request online;
  ASSERT_EQ(e_Qor_Status_Success, Online(online)) << registrar_->Log();
  ASSERT_TRUE(WaitState(e_Qor_LineState_Online));
  // The subscription's document with alice's binding; the line takes the
  // NOTIFYs of its dialog in the order sent.
  ASSERT_TRUE(WaitUntil([&] { return CountNotifies(true) >= 1; })) << registrar_->Log();
  const size_t registers = CountRegisters();

  ASSERT_TRUE(registrar_->RemoveBindings("alice@ostrel.test"));
  ASSERT_TRUE(WaitState(e_Qor_LineState_Offline)) << registrar_->Log();
  EXPECT_EQ(e_Qor_LineCause_NetworkDeregistration, heard_.cause.load());
  EXPECT_EQ(e_Qor_Status_NetworkDeregistered, Qor_StatusCode(heard_.status.load()));
  EXPECT_GE(CountNotifies(false), 1u);
  EXPECT_EQ(registers, CountRegisters()) << registrar_->Log();
  EXPECT_EQ(std::string::npos, registrar_->Bindings().find("alice"));
}

// A registration the network ended leaves no subscriber behind: the next
// sign-in watches its identity once, so the sign-out's own loss notice
// cannot take the line down in the middle of the de-REGISTER.
TEST_F(KamailioRegEvent, AfterTheNetworkEndedTheRegistrationTheNextSignOutDeregisters) {
  Start("NEVER", Entry("RegEventEnabled", "YES"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Before the binding goes: the listener has heard this round's Online
    // (else the wait for Offline below passes on the last round's), and a
    // document of this round's has come (counted from the round's start,
    // not from the rounds before).
    const size_t notifies = CountNotifies(true);
    Request online;
    ASSERT_EQ(e_Qor_Status_Success, Online(online)) << registrar_->Log();
    ASSERT_TRUE(WaitState(e_Qor_LineState_Online));
    ASSERT_TRUE(WaitUntil([&] { return CountNotifies(true) > notifies; })) << registrar_->Log();
    ASSERT_TRUE(registrar_->RemoveBindings("alice@ostrel.test"));
    ASSERT_TRUE(WaitState(e_Qor_LineState_Offline)) << registrar_->Log();
    EXPECT_EQ(e_Qor_LineCause_NetworkDeregistration, heard_.cause.load());
  }
  Request online;
  ASSERT_EQ(e_Qor_Status_Success, Online(online)) << registrar_->Log();
  ASSERT_NE(std::string::npos, registrar_->Bindings().find("alice"));
  const size_t before = CountRegisters();
  Request offline;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline));
  ASSERT_TRUE(WaitUntil([&] { return offline.calls.load() == 1; }));
  EXPECT_EQ(e_Qor_Status_Success, offline.status.load());
  EXPECT_TRUE(heard_.HeardCause(e_Qor_LineCause_UserOffline));
  const std::vector<std::string> registers = registrar_->Registers();
  ASSERT_GT(registers.size(), before) << "no de-REGISTER reached the registrar";
  EXPECT_TRUE(Ends(registers.back())) << registers.back();
  EXPECT_EQ(std::string::npos, registrar_->Bindings().find("alice")) << registrar_->Bindings();
}

}  // namespace
