// The real program's line in the test's own network: the program at
// kLineAddress, kamailio as its registrar at kRegistrarAddress (Digest with
// kPassword), and the configuration entries that set up the account.
#ifndef OSTREL_PROGRAM_LINE_H
#define OSTREL_PROGRAM_LINE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "desktop_session.h"
#include "kamailio_reginfo.h"
#include "line_link.h"
#include "peer_process.h"
#include "private_network.h"
#include "temp_dir.h"
#include "widget_report.h"

constexpr const char* kLineAddress = "10.7.0.1";
constexpr const char* kRegistrarAddress = "10.7.0.2";
constexpr const char* kPassword = "pw-Kx7q";

// Why a test of the program's line cannot run here; empty when it can.
inline std::string LineRefusal() {
  if (!NetworkRefusal().empty()) return "no network namespace: " + NetworkRefusal();
  if (access(kKamailioPath, X_OK) != 0 || access(kKamcmdPath, X_OK) != 0)
    return "kamailio is not installed";
  return "";
}

// kamailio as the registrar, each REGISTER logged with its Expires header
// (bob, the second core, registers with its own password "pw"); other
// requests go as otherRequests says.
inline std::string RegistrarRoute(const std::string& dir, const std::string& otherRequests) {
  return std::string("listen=udp:") + kRegistrarAddress + ":5060\nlisten=tcp:" + kRegistrarAddress +
         ":5060\n" +
         "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n"
         "loadmodule \"textops.so\"\nloadmodule \"xlog.so\"\nloadmodule \"usrloc.so\"\n"
         "loadmodule \"registrar.so\"\nloadmodule \"rr.so\"\nloadmodule \"siputils.so\"\n"
         "loadmodule \"auth.so\"\n" +
         KamcmdModules(dir) +
         "modparam(\"usrloc\", \"db_mode\", 0)\n"
         "request_route {\n"
         "  if (is_method(\"REGISTER\")) {\n"
         "    xlog(\"L_ERR\", \"SEEN REGISTER expires=[$hdr(Expires)]\\n\");\n"
         "    $var(pw) = \"" +
         kPassword +
         "\";\n"
         "    if ($tU == \"bob\") $var(pw) = \"pw\";\n"
         "    if (!pv_www_authenticate(\"$td\", \"$var(pw)\", \"0\")) {\n"
         "      www_challenge(\"$td\", \"1\"); exit;\n"
         "    }\n"
         "    save(\"location\"); exit;\n"
         "  }\n" +
         otherRequests + "}\n";
}

inline std::string Entry(const std::string& key, const std::string& value) {
  return "R|1|e_Qor_Configuration_" + key + "|W|" + value + "|\n";
}

// The line as the factory configuration leaves it, with no account.
inline std::string LineConfiguration() {
  return Entry("AuthenticationType", "DIGEST") +
         "R|1|e_Qor_ConfigurationPreferredIPCAN|W|CELLULAR|\n" + Entry("SipPort", "5070") +
         Entry("RegEventEnabled", "NO") + Entry("ServerRel5Compliant", "YES") +
         Entry("TimeoutScale", "50");
}

// An account set up before, with the way to the registrar: what the
// settings leave in the configuration.
inline std::string AccountConfiguration(const std::string& password) {
  return LineConfiguration() +
         "R|1|e_Qor_Configuration_AutoLoginPuidList|R|D|sip:alice@ostrel.test|\n" +
         Entry("AutoLogin", "ALWAYS") + Entry("HomeDomainName", "sip:ostrel.test") +
         Entry("PrivateId", "alice@ostrel.test") + Entry("SipUserPassword", password) +
         Entry("OutboundProxyName", std::string("STATIC;") + kRegistrarAddress) +
         Entry("OutboundProxyPort", "5060");
}

// A test of the program on its line: its Xvfb session with the widget
// report, the link, and kamailio as the registrar, relaying other
// requests as OtherRequests() says.
class ProgramLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_session.Ready());
    if (!LineRefusal().empty()) GTEST_SKIP() << LineRefusal();
    m_link = std::make_unique<LineLink>();
    ASSERT_TRUE(m_link->Ok());
    StartRegistrar();
  }
  void StartRegistrar() {
    m_registrar =
        std::make_unique<KamailioPeer>(m_registrarDir.Path(), FreeLoopbackPort(),
                                       RegistrarRoute(m_registrarDir.Path(), OtherRequests()));
    ASSERT_TRUE(m_registrar->Listening()) << Slurp(m_registrarDir.File("kamailio.log"));
  }
  virtual std::string OtherRequests() const { return "  sl_send_reply(\"404\", \"Not here\");\n"; }

  DesktopSession m_session;
  WidgetReport m_report{m_session};
  std::unique_ptr<LineLink> m_link;
  TempDir m_registrarDir;
  std::unique_ptr<KamailioPeer> m_registrar;
};

#endif
