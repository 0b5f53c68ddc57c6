// The real program signs in to a kamailio the test starts, in the test's
// own network: the account set up before, the program signs in at start,
// kamailio's location table shows it; Ctrl+O signs out (Expires 0), Ctrl+I
// in again, and Exit deregisters and ends within five seconds. A wrong
// password and a registrar that is not there end in the failure box, and
// the password shows in none of the program's output or traces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "desktop_session.h"
#include "ip_tool.h"
#include "kamailio_reginfo.h"
#include "peer_process.h"
#include "private_network.h"
#include "program_run.h"
#include "sipp_run.h"
#include "wait_until.h"

namespace {

constexpr const char* kLineAddress = "10.7.0.1";
constexpr const char* kRegistrarAddress = "10.7.0.2";
constexpr const char* kPassword = "pw-Kx7q";

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The line's link: one veth end carrying the line's and the registrar's
// addresses, so the core sees one interface with an address.
class Link {
 public:
  Link() {
    m_ok = Ip({"link", "set", "lo", "up"}) &&
           Ip({"link", "add", "osdesk0", "type", "veth", "peer", "name", "osdesk1"}) &&
           Ip({"addr", "add", (std::string(kLineAddress) + "/24").c_str(), "dev", "osdesk0"}) &&
           Ip({"addr", "add", (std::string(kRegistrarAddress) + "/24").c_str(), "dev", "osdesk0"}) &&
           Ip({"link", "set", "osdesk1", "up"}) && Ip({"link", "set", "osdesk0", "up"}) &&
           WaitUntil([] {
             std::ifstream carrier("/sys/class/net/osdesk0/carrier");
             int value = 0;
             return static_cast<bool>(carrier >> value) && value == 1;
           });
  }
  ~Link() { Ip({"link", "del", "osdesk0"}); }
  bool Ok() const { return m_ok; }

 private:
  bool m_ok = false;
};

// kamailio as the registrar, Digest with kPassword, each REGISTER logged
// with its Expires header.
std::string RegistrarRoute(const std::string& dir) {
  return std::string("listen=udp:") + kRegistrarAddress + ":5060\n" +
         "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n"
         "loadmodule \"textops.so\"\nloadmodule \"xlog.so\"\nloadmodule \"usrloc.so\"\n"
         "loadmodule \"registrar.so\"\n"
         "loadmodule \"auth.so\"\n" +
         KamcmdModules(dir) +
         "modparam(\"usrloc\", \"db_mode\", 0)\n"
         "request_route {\n"
         "  if (!is_method(\"REGISTER\")) { sl_send_reply(\"404\", \"Not here\"); exit; }\n"
         "  xlog(\"L_ERR\", \"SEEN REGISTER expires=[$hdr(Expires)]\\n\");\n"
         "  if (!pv_www_authenticate(\"$td\", \"" +
         kPassword +
         "\", \"0\")) { www_challenge(\"$td\", \"1\"); exit; }\n"
         "  save(\"location\");\n"
         "}\n";
}

// An account set up before, with the line's way to the registrar: what
// the wizard and the settings leave in the configuration.
std::string AccountConfiguration(const std::string& password) {
  auto entry = [](const std::string& key, const std::string& value) {
    return "R|1|e_Qor_Configuration_" + key + "|W|" + value + "|\n";
  };
  return "R|1|e_Qor_Configuration_AutoLoginPuidList|R|D|sip:alice@ostrel.test|\n" +
         entry("AutoLogin", "ALWAYS") + entry("AuthenticationType", "DIGEST") +
         entry("HomeDomainName", "sip:ostrel.test") + entry("PrivateId", "alice@ostrel.test") +
         entry("SipUserPassword", password) + "R|1|e_Qor_ConfigurationPreferredIPCAN|W|CELLULAR|\n" +
         entry("OutboundProxyName", std::string("STATIC;") + kRegistrarAddress) +
         entry("OutboundProxyPort", "5060") + entry("SipPort", "5070") +
         entry("RegEventEnabled", "NO") + entry("ServerRel5Compliant", "YES") +
         entry("TimeoutScale", "50");
}

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_session.Ready());
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access(kKamailioPath, X_OK) != 0 || access(kKamcmdPath, X_OK) != 0)
      GTEST_SKIP() << "kamailio is not installed";
    m_link = std::make_unique<Link>();
    ASSERT_TRUE(m_link->Ok());
    StartRegistrar();
  }
  void StartRegistrar() {
    m_registrar = std::make_unique<KamailioPeer>(m_registrarDir.Path(), FreeLoopbackPort(),
                                                 RegistrarRoute(m_registrarDir.Path()));
    ASSERT_TRUE(m_registrar->Listening()) << Slurp(m_registrarDir.File("kamailio.log"));
  }
  // The program with an account set up before; its main window.
  std::string Start(const std::string& password) {
    std::filesystem::create_directories(m_session.ConfigFolder());
    std::ofstream(m_session.ConfigFolder() + "/IMS_Config_Factory.ini")
        << AccountConfiguration(password);
    m_run = std::make_unique<ProgramRun>(Log());
    return m_session.WaitWindow("Ostrel");
  }
  std::string Log() const { return m_session.Home("ostrel.log"); }
  std::vector<std::string> Registers() const {
    std::vector<std::string> seen;
    std::istringstream log(Slurp(m_registrarDir.File("kamailio.log")));
    for (std::string line; std::getline(log, line);)
      if (line.find("SEEN REGISTER") != std::string::npos) seen.push_back(line);
    return seen;
  }
  bool Bound() const {
    std::string table;
    Kamcmd(m_registrarDir.Path(), {"ul.dump"}, &table);
    return table.find("alice") != std::string::npos &&
           table.find(std::string(kLineAddress) + ":5070") != std::string::npos;
  }
  bool WaitBound(bool bound) const {
    return WaitUntil([&] { return Bound() == bound; }, std::chrono::seconds(20));
  }
  // Whether a REGISTER ending the binding came after the first seen ones.
  bool Deregistered(size_t after) const {
    const std::vector<std::string> seen = Registers();
    for (size_t i = after; i < seen.size(); ++i)
      if (seen[i].find("expires=[0]") != std::string::npos) return true;
    return false;
  }
  // The password in no output, trace or stored file but the configuration.
  void ExpectPasswordNowhere() const {
    EXPECT_EQ(Slurp(Log()).find(kPassword), std::string::npos);
    for (const auto& file : std::filesystem::directory_iterator(m_session.TracesFolder())) {
      EXPECT_EQ(Slurp(file.path()).find(kPassword), std::string::npos) << file.path();
    }
  }

  DesktopSession m_session;
  std::unique_ptr<Link> m_link;
  TempDir m_registrarDir;
  std::unique_ptr<KamailioPeer> m_registrar;
  std::unique_ptr<ProgramRun> m_run;
};

TEST_F(SignInTest, SignsInAtStartOutAndInByKeysAndExitDeregisters) {
  const std::string window = Start(kPassword);
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  ASSERT_TRUE(WaitBound(true)) << Slurp(Log());
  EXPECT_EQ(m_session.WaitWindow("Connection Error", 500), "");

  size_t seen = Registers().size();
  m_session.Keys(window, "ctrl+o");
  ASSERT_TRUE(WaitUntil([&] { return Deregistered(seen); }, std::chrono::seconds(20)));
  EXPECT_TRUE(WaitBound(false));

  m_session.Keys(window, "ctrl+i");
  ASSERT_TRUE(WaitBound(true)) << Slurp(Log());

  seen = Registers().size();
  m_session.Keys(window, "ctrl+q");
  EXPECT_EQ(m_run->WaitExit(5000), 0) << Slurp(Log());
  EXPECT_TRUE(Deregistered(seen));
  EXPECT_FALSE(Bound());
  ExpectPasswordNowhere();
}

TEST_F(SignInTest, AWrongPasswordEndsInTheBoxAndShowsNowhere) {
  const std::string window = Start("wrong-Kx7q");
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  EXPECT_FALSE(m_session.WaitWindow("Connection Error", 30000).empty()) << Slurp(Log());
  EXPECT_GE(Registers().size(), 1u);
  EXPECT_FALSE(Bound());
  EXPECT_EQ(Slurp(Log()).find("wrong-Kx7q"), std::string::npos);
  ExpectPasswordNowhere();
}

TEST_F(SignInTest, AStoppedRegistrarEndsInTheBox) {
  m_registrar.reset();
  const std::string window = Start(kPassword);
  ASSERT_FALSE(window.empty()) << Slurp(Log());
  EXPECT_FALSE(m_session.WaitWindow("Connection Error", 60000).empty()) << Slurp(Log());
  ExpectPasswordNowhere();
}

}  // namespace
