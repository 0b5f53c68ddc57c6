// kamailio started by a test on the line's proxy port, with the test's own
// modules and request route; its config, working and runtime folders are
// the test's folder. Stopped by its pid.
#ifndef SIP_ADAPTER_TESTS_KAMAILIO_PEER_H
#define SIP_ADAPTER_TESTS_KAMAILIO_PEER_H

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sipp_run.h"

namespace sip_adapter_test {

constexpr const char* kKamailio = "/usr/sbin/kamailio";

class Kamailio {
 public:
  // Writes the config, starts the process and waits for its port. Nothing is thrown on failure, so
  // the test must check Listening() first. Both texts go into the config as they are; modules must
  // end with a line break.
  Kamailio(uint16_t usPort, const std::string& modules, const std::string& route) {
    const std::string dir = std::filesystem::current_path().string();
    // The temporary stream closes at the end of this statement, so the config is complete on disk
    // before kamailio reads it.
    std::ofstream(dir + "/test.cfg")
        << "#!KAMAILIO\ndebug=1\nlog_stderror=yes\nlisten=udp:127.0.0.1:" << usPort << "\n"
        << "loadpath \"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
        << modules << "request_route {\n"
        << route << "}\n";
    // With -DD the main process does not daemonize, so the spawned pid stays the one to signal and
    // wait for.
    const std::vector<std::string> args = {kKamailio, "-f", dir + "/test.cfg",
                                           "-DD",     "-E", "-n",
                                           "1",       "-m", "32",
                                           "-M",      "8",  "-w",
                                           dir,       "-Y", dir};
    std::vector<char*> argv;
    // These pointers refer into args, which must stay alive and unchanged until the spawn.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (dir + "/kamailio.log").c_str(),
                                     O_WRONLY | O_CREAT, 0600);
    // Zero marks that no process exists; the destructor relies on it.
    if (posix_spawn(&m_pid, kKamailio, &actions, nullptr, argv.data(), environ) != 0) m_pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    m_bListening = m_pid != 0 && WaitUntilListening(usPort, false);
  }
  ~Kamailio() {
    if (m_pid == 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    // Waits for the exit, so the port is free for the next test.
    waitpid(m_pid, &status, 0);
  }
  // A copy would stop the same pid twice.
  Kamailio(const Kamailio&) = delete;
  Kamailio& operator=(const Kamailio&) = delete;
  bool Listening() const { return m_bListening; }

 private:
  pid_t m_pid = 0;
  bool m_bListening = false;
};

}  // namespace sip_adapter_test

#endif
