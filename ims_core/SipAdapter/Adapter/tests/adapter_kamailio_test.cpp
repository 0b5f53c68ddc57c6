// A page-mode MESSAGE through kamailio as the line's outbound proxy, with
// sipp behind it as the far end: kamailio relays the request and every
// answer, and the request reports its final response once (a 180 is no
// outcome; one repeat after a first 407, a failure after a second).
#include <signal.h>

#include <fstream>

#include "qor_sip_message.h"
#include "running_adapter.h"

extern char** environ;

namespace {

using namespace sip_adapter_test;

constexpr const char* kKamailio = "/usr/sbin/kamailio";

// kamailio on the line's proxy port relaying MESSAGE to sipp; its config,
// working and runtime folders are in the test's own folder.
class Kamailio {
 public:
  Kamailio(uint16_t usPort, uint16_t usFarEnd) {
    const std::string dir = std::filesystem::current_path().string();
    std::ofstream(dir + "/test.cfg")
        << "#!KAMAILIO\ndebug=1\nlog_stderror=yes\nlisten=udp:127.0.0.1:" << usPort << "\n"
        << "loadpath \"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
        << "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule "
           "\"textops.so\"\n"
        << "request_route {\n  if (is_method(\"MESSAGE\")) {\n    $du = \"sip:127.0.0.1:"
        << usFarEnd << "\";\n"
        << "    if (!t_relay()) sl_send_reply(\"500\", \"Relay failed\");\n    exit;\n  }\n"
        << "  sl_send_reply(\"404\", \"Not here\");\n}\n";
    const std::vector<std::string> args = {kKamailio, "-f", dir + "/test.cfg",
                                           "-DD",     "-E", "-n",
                                           "1",       "-m", "32",
                                           "-M",      "8",  "-w",
                                           dir,       "-Y", dir};
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (dir + "/kamailio.log").c_str(),
                                     O_WRONLY | O_CREAT, 0600);
    if (posix_spawn(&m_pid, kKamailio, &actions, nullptr, argv.data(), environ) != 0) m_pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    m_bListening = m_pid != 0 && WaitUntilListening(usPort, false);
  }
  ~Kamailio() {
    if (m_pid == 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
  Kamailio(const Kamailio&) = delete;
  Kamailio& operator=(const Kamailio&) = delete;
  bool Listening() const { return m_bListening; }

 private:
  pid_t m_pid = 0;
  bool m_bListening = false;
};

class ThroughKamailio : public RunningAdapter {};

TEST_F(ThroughKamailio, APageModeMessageReportsItsFinalResponseOnce) {
  if (access(kSippPath, X_OK) != 0 || access(kKamailio, X_OK) != 0)
    GTEST_SKIP() << "sipp (sip-tester) or kamailio is not installed";
  const uint16_t usFarEnd = FreeLoopbackPort();
  Kamailio kamailio(sippPort_, usFarEnd);  // the line's proxy
  ASSERT_TRUE(kamailio.Listening());
  T_Qor_HSipAdapter adapter = Start();
  ASSERT_NE(nullptr, adapter);
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSetSipAdapter(world_.manager, adapter));
  Qor_SipTimerListUseSources(adapter, LinkUp, nullptr, adapter->linkWait.fnClock);
  for (const PageModeRow& row : kPageModeRows) SendPageModeMessage(adapter, usFarEnd, row);
  Qor_ServiceManagerSetSipAdapter(world_.manager, nullptr);
  Stop(adapter);
}

}  // namespace
