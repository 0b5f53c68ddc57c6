// Outside programs the RTP tests start themselves (tshark capturing on the
// loopback link, gst-launch-1.0 pipelines): started without a shell, their
// output in a file, stopped by their own pid with a bounded wait.
#ifndef SIP_KIT_RTP_TESTS_RTP_TEST_PEER_H
#define SIP_KIT_RTP_TESTS_RTP_TEST_PEER_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class SpawnedPeer {
 public:
  SpawnedPeer() = default;
  ~SpawnedPeer() { Stop(SIGKILL, 2000); }
  SpawnedPeer(const SpawnedPeer&) = delete;
  SpawnedPeer& operator=(const SpawnedPeer&) = delete;

  // Starts the program (an absolute path) with standard output and error in the log file.
  bool Start(const std::vector<std::string>& args, const std::string& sLog) {
    if (access(args[0].c_str(), X_OK) != 0) return false;
    m_sLog = sLog;
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, sLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    bool bStarted = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!bStarted) m_pid = -1;
    return bStarted;
  }
  std::string Log() const {
    std::ifstream in(m_sLog);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Waits (bounded) until the log holds the text, or the program has ended.
  bool WaitForLog(const std::string& sText, int iMs) {
    for (int waited = 0; waited < iMs; waited += 20) {
      if (Log().find(sText) != std::string::npos) return true;
      if (Exited(0)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Sends the signal and waits (bounded) for the end; the exit status, or -1.
  int Stop(int iSignal, int iMs) {
    if (m_pid <= 0) return m_iStatus;
    kill(m_pid, iSignal);
    if (!Exited(iMs)) {
      kill(m_pid, SIGKILL);
      Exited(2000);
    }
    return m_iStatus;
  }
  int Status() const { return m_iStatus; }  // the exit status once ended, else -1
  // True once the program has ended within the wait.
  bool Exited(int iMs) {
    if (m_pid <= 0) return true;
    for (int waited = 0;; waited += 10) {
      int iStatus = 0;
      if (waitpid(m_pid, &iStatus, WNOHANG) == m_pid) {
        m_iStatus = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
        m_pid = -1;
        return true;
      }
      if (waited >= iMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  pid_t m_pid = -1;
  int m_iStatus = -1;
  std::string m_sLog;
};

// The lines of a text.
inline std::vector<std::string> Lines(const std::string& sText) {
  std::vector<std::string> lines;
  std::stringstream in(sText);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The fields of a line split at the separator.
inline std::vector<std::string> Fields(const std::string& sLine, char cSeparator) {
  std::vector<std::string> fields;
  std::stringstream in(sLine);
  for (std::string field; std::getline(in, field, cSeparator);) fields.push_back(field);
  return fields;
}

#endif
