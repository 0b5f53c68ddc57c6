// A STUN server for tests: Debian's coturn in STUN-only mode on two loopback
// addresses and two ports, so CHANGE-REQUEST is answered from the other
// address and port. Started and stopped by its pid; skips when absent.
#ifndef NAT_TRAVERSAL_TESTS_STUN_TEST_PEER_H
#define NAT_TRAVERSAL_TESTS_STUN_TEST_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qor_stun_message.h"
#include "sipp_run.h"
#include "temp_dir.h"

extern char** environ;

// coturn's command line answering STUN alone on two addresses, at a port and
// the one above it.
inline std::vector<std::string> CoturnStunOnly(const std::string& first, const std::string& second,
                                               uint16_t port, const std::string& logFile,
                                               const std::string& pidFile) {
  return {"turnserver",
          "-n",
          "--stun-only",
          "--no-auth",
          "--no-tls",
          "--no-dtls",
          "--no-cli",
          "-L",
          first,
          "-L",
          second,
          "--listening-port",
          std::to_string(port),
          "--alt-listening-port",
          std::to_string(port + 1),
          "--log-file",
          logFile,
          "--pidfile",
          pidFile};
}

class Coturn {
 public:
  // Its two ports are a run reserved among the tests running side by side.
  explicit Coturn(const std::vector<std::string>& extra = {}) : m_port(FreeLoopbackPorts(2)) {
    if (access("/usr/bin/turnserver", X_OK) != 0) return;
    std::vector<std::string> args = CoturnStunOnly("127.0.0.1", "127.0.0.2", m_port,
                                                   m_dir.File("turn.log"), m_dir.File("turn.pid"));
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, "/usr/bin/turnserver", nullptr, nullptr, argv.data(), environ) != 0) {
      m_pid = 0;
      return;
    }
    m_ready = WaitReady();
  }
  ~Coturn() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
  bool Ready() const { return m_ready; }
  uint16_t Port() const { return m_port; }

 private:
  // Binding requests until one is answered (bounded).
  bool WaitReady() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait = {0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
      T_Qor_StunMessage request;
      Qor_StunBuildBindingRequest(&request, nullptr, 0, 0, 1);
      uint8_t bytes[kQorStunEncodeBuffer];
      T_Qor_UInt32 n = Qor_StunEncode(&request, bytes, sizeof bytes, 0);
      sendto(fd, bytes, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      ready = recv(fd, bytes, sizeof bytes, 0) > 0;
    }
    close(fd);
    return ready;
  }

  TempDir m_dir;
  uint16_t m_port;
  pid_t m_pid = 0;
  bool m_ready = false;
};

#endif
