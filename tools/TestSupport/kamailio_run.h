// kamailio as a peer of a test: started on a loopback port with a
// configuration the test writes (its module path and listen line are put in
// front), in a folder of its own, and stopped by its pid.
#ifndef OSTREL_TEST_KAMAILIO_RUN_H
#define OSTREL_TEST_KAMAILIO_RUN_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sipp_run.h"

inline constexpr const char* kKamailioPath = "/usr/sbin/kamailio";

class KamailioRun {
 public:
  // sBody: "loadmodule" lines and the routing blocks.
  KamailioRun(uint16_t usPort, const std::string& sBody) : m_dir(MakeDir()) {
    std::ofstream(m_dir + "/test.cfg")
        << "#!KAMAILIO\ndebug=1\nlog_stderror=yes\nlisten=udp:127.0.0.1:" << usPort << "\n"
        << "loadpath \"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
        << sBody;
    const std::vector<std::string> args = {kKamailioPath, "-f", m_dir + "/test.cfg", "-DD", "-E",
                                           "-n", "1", "-m", "32", "-M", "8", "-w", m_dir, "-Y",
                                           m_dir};
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (m_dir + "/kamailio.log").c_str(),
                                     O_WRONLY | O_CREAT, 0600);
    if (posix_spawn(&m_pid, kKamailioPath, &actions, nullptr, argv.data(), environ) != 0)
      m_pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    m_bListening = m_pid != 0 && WaitUntilListening(usPort, false);
  }
  ~KamailioRun() {
    if (m_pid != 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    std::filesystem::remove_all(m_dir);
  }
  KamailioRun(const KamailioRun&) = delete;
  KamailioRun& operator=(const KamailioRun&) = delete;
  bool Listening() const { return m_bListening; }

 private:
  static std::string MakeDir() {
    char acDir[] = "/tmp/ostrel-kamailio-XXXXXX";
    return mkdtemp(acDir) != nullptr ? acDir : "/tmp";
  }
  std::string m_dir;
  pid_t m_pid = 0;
  bool m_bListening = false;
};

#endif
