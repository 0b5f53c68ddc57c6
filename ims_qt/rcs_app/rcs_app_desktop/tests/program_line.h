// The real program's line in the test's own network: the program at
// kLineAddress, kamailio as its registrar at kRegistrarAddress (Digest with
// kPassword), and the configuration entries that set up the account.
#ifndef OSTREL_PROGRAM_LINE_H
#define OSTREL_PROGRAM_LINE_H

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "desktop_session.h"
#include "line_account.h"
#include "line_link.h"
#include "peer_process.h"
#include "private_network.h"
#include "temp_dir.h"
#include "widget_report.h"

// Why a test of the program's line cannot run here; empty when it can.
inline std::string LineRefusal() {
  if (!NetworkRefusal().empty()) return "no network namespace: " + NetworkRefusal();
  if (access(kKamailioPath, X_OK) != 0 || access(kKamcmdPath, X_OK) != 0)
    return "kamailio is not installed";
  return "";
}

// A test of the program on its line: its Xvfb session with the widget
// report, the link, and kamailio as the registrar, relaying other
// requests as OtherRequests() says.
class ProgramLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_session.Ready());
    if (!LineRefusal().empty()) GTEST_SKIP() << LineRefusal();
    m_link = std::make_unique<LineLink>(KernelChecksLinkLocal());
    ASSERT_TRUE(m_link->Ok());
    StartRegistrar();
  }
  // Whether the link's fe80:: addresses pass the kernel's duplicate check
  // first, as on a user's machine (a second or two).
  virtual bool KernelChecksLinkLocal() const { return false; }
  void StartRegistrar() {
    std::string config = RegistrarRoute(m_registrarDir.Path(), OtherRequests());
    config.insert(config.find("request_route"), RegistrarParams());
    m_registrar = std::make_unique<KamailioPeer>(m_registrarDir.Path(), FreeLoopbackPort(), config);
    ASSERT_TRUE(m_registrar->Listening()) << Slurp(m_registrarDir.File("kamailio.log"));
  }
  virtual std::string OtherRequests() const { return "  sl_send_reply(\"404\", \"Not here\");\n"; }
  // Module parameters of the registrar beyond its defaults.
  virtual std::string RegistrarParams() const { return ""; }
  // The registrar stops answering while its port stays bound (its whole
  // process group stopped), and goes on again.
  bool PauseRegistrar() const { return kill(-m_registrar->Pid(), SIGSTOP) == 0; }
  bool ResumeRegistrar() const { return kill(-m_registrar->Pid(), SIGCONT) == 0; }
  // A stopped registrar would not hear the SIGTERM that ends it.
  ~ProgramLineTest() override {
    if (m_registrar) ResumeRegistrar();
  }

  DesktopSession m_session;
  WidgetReport m_report{m_session};
  std::unique_ptr<LineLink> m_link;
  TempDir m_registrarDir;
  std::unique_ptr<KamailioPeer> m_registrar;
};

#endif
