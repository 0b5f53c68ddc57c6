// A new user on an ordinary network: the wizard's SIP account (any
// provider) with user@domain and a password, no proxy; the domain's SRV
// and address records served by dnsmasq lead to kamailio. The line's
// interface carries its IPv4 address and the fe80:: address the kernel
// gives every interface, checked for duplicates first as on any machine,
// which no registrar beyond the link can answer:
// the line signs in over IPv4. So it does when the interface has a global
// IPv6 address too and the registrar only address records of IPv4.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fstream>

#include "account_typing.h"
#include "dns_zone.h"
#include "ip_tool.h"
#include "program_line.h"

namespace {

constexpr const char* kDomain = "ostrel.test";

// The host's resolver file in the test's own mount namespace names the
// test's dnsmasq; the program started later reads it.
class OwnResolver {
 public:
  explicit OwnResolver(const std::string& server) {
    std::ofstream(m_dir.File("resolv.conf")) << "nameserver " << server << "\n";
    m_bOk = mount(m_dir.File("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND,
                  nullptr) == 0;
  }
  ~OwnResolver() {
    if (m_bOk) umount2("/etc/resolv.conf", MNT_DETACH);
  }
  OwnResolver(const OwnResolver&) = delete;
  OwnResolver& operator=(const OwnResolver&) = delete;
  bool Ok() const { return m_bOk; }

 private:
  TempDir m_dir;
  bool m_bOk = false;
};

class OrdinaryNetwork : public ProgramLineTest {
 protected:
  bool KernelChecksLinkLocal() const override { return true; }
  void SetUp() override {
    ProgramLineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!DnsZone::Installed()) GTEST_SKIP() << "dnsmasq is not installed";
    ASSERT_TRUE(LineLink::LinkLocalReady()) << Capture("ip addr");
  }
  void TearDown() override {
    if (m_pid > 0) kill(m_pid, SIGKILL);
  }
  std::string Log() const { return Slurp(m_session.Home("ostrel.log")); }
  void Shot(const std::string& name) const {
    Capture("mkdir -p screens");
    EXPECT_TRUE(m_session.Screenshot("screens/ordinary_network_" + name + ".png")) << name;
  }
  // The wizard's account at the domain, signed in by the program the test
  // started; the source addresses of its REGISTERs, one a line.
  std::vector<std::string> SignInThroughTheWizard() {
    DnsZone zone(kRegistrarAddress,
                 {std::string("--srv-host=_sip._udp.") + kDomain + ",registrar." + kDomain +
                      ",5060,1,10",
                  std::string("--host-record=registrar.") + kDomain + "," + kRegistrarAddress});
    EXPECT_TRUE(zone.Ready()) << zone.Log();
    OwnResolver resolver(kRegistrarAddress);
    EXPECT_TRUE(resolver.Ok()) << std::strerror(errno);
    LoopbackCapture capture(m_captureDir.Path(), "port 5060");
    EXPECT_TRUE(capture.Capturing());
    if (::testing::Test::HasFailure()) return {};
    ProgramRun first(m_session.Home("ostrel.log"));
    EXPECT_FALSE(m_session.WaitWindow("Ostrel", ProgramRun::kStartMs).empty()) << Log();
    const size_t shown = m_report.Lines().size();
    m_pid = TypeSipAccount(m_session, m_report, first, std::string("alice@") + kDomain);
    EXPECT_GT(m_pid, 0) << Log();
    EXPECT_TRUE(m_report.WaitState("Online", shown, 30000))
        << Log() << m_report.Since(shown) << zone.Log();
    Shot(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
         "_online");
    EXPECT_TRUE(zone.Asked("SRV", std::string("_sip._udp.") + kDomain)) << zone.Log();
    m_session.Keys(m_session.WaitWindow("Ostrel"), "ctrl+q");
    EXPECT_EQ(first.WaitExit(ProgramRun::kQuitMs), 0) << Log();
    m_pid = 0;
    return capture.Fields("sip.Method == \"REGISTER\"", {"ip.src", "ipv6.src"});
  }

  TempDir m_captureDir;
  int m_pid = 0;
};

// Every REGISTER leaves from the line's IPv4 address; none over IPv6.
void ExpectIpv4Only(const std::vector<std::string>& registers) {
  ASSERT_FALSE(registers.empty());
  for (const std::string& line : registers) {
    EXPECT_EQ(line.rfind(std::string(kLineAddress) + "\t", 0), 0u) << line;
    EXPECT_EQ(line.find(':'), std::string::npos) << line;
  }
}

TEST_F(OrdinaryNetwork, AnInterfaceWithIpv4AndTheKernelsLinkLocalSignsInOverIpv4) {
  ExpectIpv4Only(SignInThroughTheWizard());
}

// Settings apply at once: signed in through a proxy typed in the
// settings, the user clears the proxy there and saves; the program signs
// out and in again, and that sign-in finds the registrar by the domain's
// records, not through the proxy it no longer has.
TEST_F(OrdinaryNetwork, AProxyClearedInTheSettingsIsNotUsedByTheNextSignIn) {
  DnsZone zone(kRegistrarAddress,
               {std::string("--srv-host=_sip._udp.") + kDomain + ",registrar." + kDomain +
                    ",5060,1,10",
                std::string("--host-record=registrar.") + kDomain + "," + kRegistrarAddress});
  ASSERT_TRUE(zone.Ready()) << zone.Log();
  OwnResolver resolver(kRegistrarAddress);
  ASSERT_TRUE(resolver.Ok()) << std::strerror(errno);
  ProgramRun run(m_session.Home("ostrel.log"));
  ASSERT_FALSE(m_session.WaitWindow("Ostrel", ProgramRun::kStartMs).empty()) << Log();
  size_t shown = m_report.Lines().size();
  m_pid = TypeTheAccount(m_session, m_report, run);
  ASSERT_GT(m_pid, 0) << Log();
  ASSERT_TRUE(m_report.WaitState("Online", shown, 30000)) << Log() << m_report.Since(shown);
  EXPECT_FALSE(zone.Asked("SRV", std::string("_sip._udp.") + kDomain)) << zone.Log();

  shown = SaveSettings(m_session, m_report, m_session.WaitWindow("Ostrel"),
                       [this](const std::string& settings) {
                         if (!TurnToNetworkPage(m_session, m_report, settings) ||
                             !TypeInto(m_session, m_report, settings, "lineEdit_ProxyIp", ""))
                           return false;
                         m_session.Keys(settings, "BackSpace");
                         return true;
                       });
  ASSERT_GT(shown, 0u) << m_report.Since(0);
  ASSERT_TRUE(m_report.WaitState("Online", shown, 30000)) << Log() << m_report.Since(shown);
  Shot("proxy_cleared_online");
  EXPECT_TRUE(zone.Asked("SRV", std::string("_sip._udp.") + kDomain)) << zone.Log();
  m_session.Keys(m_session.WaitWindow("Ostrel"), "ctrl+q");
  EXPECT_EQ(run.WaitExit(ProgramRun::kQuitMs), 0) << Log();
  m_pid = 0;
}

TEST_F(OrdinaryNetwork, ARegistrarWithOnlyIpv4RecordsOnADualStackHostIsReachedOverIpv4) {
  ASSERT_TRUE(Ip({"addr", "add", "fd00:7::1/64", "dev", "oskl0", "nodad"}));
  ExpectIpv4Only(SignInThroughTheWizard());
}

}  // namespace
