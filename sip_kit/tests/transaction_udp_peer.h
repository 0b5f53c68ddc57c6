// Puts the fake network of the transaction tests on a real loopback UDP socket
// and the monotonic clock, and runs outside peers (sipp, dnsmasq) as child
// processes with a bounded life. Test scaffolding only.
#ifndef TRANSACTION_UDP_PEER_H
#define TRANSACTION_UDP_PEER_H

#include "transaction_fake_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

class TxnUdpPeer {
 public:
  explicit TxnUdpPeer(FakeNet& net) : m_net(net), m_start(std::chrono::steady_clock::now()) {
    m_iSocket = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = Loopback(0);
    bind(m_iSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(m_iSocket, reinterpret_cast<sockaddr*>(&addr), &len);
    m_usPort = ntohs(addr.sin_port);
    net.local = FakeNet::Addr("127.0.0.1", m_usPort);
    net.onSend = [this](const FakeNet::Sent& s) {
      sockaddr_in to = Loopback(s.to.usPort);
      inet_pton(AF_INET, s.to.acAddress, &to.sin_addr);
      sendto(m_iSocket, s.sData.data(), s.sData.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof(to));
    };
    m_net.uiNow = 0;
  }
  ~TxnUdpPeer() {
    m_net.onSend = nullptr;
    close(m_iSocket);
  }

  uint16_t Port() const { return m_usPort; }
  int Received() const { return m_iReceived; }

  // Runs the layer on the socket and clock until done() or the time is up.
  template <typename Done>
  bool RunUntil(Done done, int iMaxMs) {
    while (!done()) {
      const uint64_t uiElapsed = ElapsedMs();
      if (uiElapsed >= static_cast<uint64_t>(iMaxMs)) return false;
      m_net.Advance(uiElapsed - m_net.uiNow);
      pollfd pfd{m_iSocket, POLLIN, 0};
      if (poll(&pfd, 1, 5) == 1) {
        char acBuf[65536];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        const ssize_t iLen =
            recvfrom(m_iSocket, acBuf, sizeof(acBuf), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (iLen > 0) {
          ++m_iReceived;
          char acAddress[INET_ADDRSTRLEN] = {};
          inet_ntop(AF_INET, &from.sin_addr, acAddress, sizeof(acAddress));
          m_net.Advance(ElapsedMs() - m_net.uiNow);
          m_net.Receive(std::string(acBuf, static_cast<size_t>(iLen)), acAddress,
                        ntohs(from.sin_port));
        }
      }
    }
    return true;
  }

  uint64_t ElapsedMs() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - m_start)
                                     .count());
  }

  // A free loopback UDP port for a peer to bind.
  static uint16_t FreePort() {
    const int iSocket = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = Loopback(0);
    bind(iSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(iSocket, reinterpret_cast<sockaddr*>(&addr), &len);
    close(iSocket);
    return ntohs(addr.sin_port);
  }

 private:
  static sockaddr_in Loopback(uint16_t usPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(usPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }

  FakeNet& m_net;
  std::chrono::steady_clock::time_point m_start;
  int m_iSocket = -1;
  uint16_t m_usPort = 0;
  int m_iReceived = 0;
};

// A child process started from an argument vector (never a shell), output to a
// log file; it is ended by its own pid when the test no longer needs it.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& sLog) {
    std::vector<char*> argv;
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, sLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { Stop(); }

  bool Started() const { return m_pid > 0; }

  // True once the child has ended; its exit status is then in Status().
  bool Exited() {
    if (m_pid <= 0) return true;
    int iStatus = 0;
    if (waitpid(m_pid, &iStatus, WNOHANG) != m_pid) return false;
    m_iStatus = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    m_pid = -1;
    return true;
  }
  int Status() const { return m_iStatus; }

  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int iStatus = 0;
    waitpid(m_pid, &iStatus, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_iStatus = -1;
};

// A sipp server scenario: it receives the request, waits, answers with the
// status, and then expects the request named in sAfter (the ACK of a failure).
inline std::string SippServer(const std::string& sRequest, int iPauseMs, const std::string& sStatus,
                              const std::string& sAfter = "") {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"server\">\n"
         "  <recv request=\"" +
         sRequest + "\"/>\n" +
         (iPauseMs > 0 ? "  <pause milliseconds=\"" + std::to_string(iPauseMs) + "\"/>\n"
                       : std::string()) +
         (sStatus.empty() ? std::string()
                          : "  <send><![CDATA[\nSIP/2.0 " + sStatus +
                                "\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]s[call_number]\n["
                                "last_Call-ID:]\n"
                                "[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n") +
         (sAfter.empty() ? std::string() : "  <recv request=\"" + sAfter + "\"/>\n") +
         "</scenario>\n";
}

// A scratch folder for scenario and log files, removed with its files.
class ScratchDir {
 public:
  ScratchDir() {
    char acTemplate[] = "/tmp/ostrel-kit-tx-XXXXXX";
    const char* pDir = mkdtemp(acTemplate);
    m_sPath = pDir != nullptr ? pDir : "";
  }
  ~ScratchDir() {
    for (const std::string& sFile : m_files) unlink(sFile.c_str());
    rmdir(m_sPath.c_str());
  }
  std::string File(const std::string& sName, const std::string& sText = "") {
    const std::string sPath = m_sPath + "/" + sName;
    if (!sText.empty()) std::ofstream(sPath) << sText;
    m_files.push_back(sPath);
    return sPath;
  }
  const std::string& Path() const { return m_sPath; }

 private:
  std::string m_sPath;
  std::vector<std::string> m_files;
};

#endif
