// Peers a test starts itself and stops by their own pid: any program with
// its output in a log file (PeerProcess), kamailio from a config text in a
// folder of the test's own (KamailioPeer), and a capture of loopback
// traffic (LoopbackCapture) whose packets tshark reads back as fields.
#ifndef OSTREL_TEST_PEER_PROCESS_H
#define OSTREL_TEST_PEER_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sipp_run.h"
#include "temp_dir.h"

extern char** environ;

class PeerProcess {
 public:
  PeerProcess(const std::vector<std::string>& args, const std::string& logPath) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A process group of its own, so that a stop reaches its children too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) m_pid = 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~PeerProcess() { Stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  bool Started() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  // Waits up to iTimeoutMs for it to end by itself: its exit code, or -1
  // when it did not exit (then it is stopped).
  int Wait(int iTimeoutMs) {
    int status = 0;
    for (int waited = 0; m_pid > 0 && waited < iTimeoutMs; waited += 10) {
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    return -1;
  }
  // SIGTERM (SIGINT lets a capture finish its file), then waits for it up to
  // iGraceMs, after which SIGKILL ends its group (kamailio can take a minute
  // over SIGTERM).
  void Stop(int iSignal = SIGTERM, int iGraceMs = 5000) {
    if (m_pid <= 0) return;
    kill(-m_pid, iSignal);
    for (int waited = 0; waitpid(m_pid, nullptr, WNOHANG) == 0; waited += 10) {
      if (waited >= iGraceMs) {
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = 0;
  }

 private:
  pid_t m_pid = 0;
};

inline constexpr const char* kKamailioPath = "/usr/sbin/kamailio";

// kamailio with the given routing config (its "#!KAMAILIO" header, listen
// line and module path are added), working and runtime folder dir, or a
// folder of its own that goes with it.
class KamailioPeer {
 public:
  KamailioPeer(const std::string& dir, uint16_t usPort, const std::string& config)
      : m_dir(dir), m_process(Args(dir, usPort, config), dir + "/kamailio.log") {
    m_bListening = m_process.Started() && WaitUntilListening(usPort, false);
  }
  KamailioPeer(uint16_t usPort, const std::string& config)
      : m_own(std::make_unique<TempDir>()), m_dir(m_own->Path()),
        m_process(Args(m_dir, usPort, config), m_dir + "/kamailio.log") {
    m_bListening = m_process.Started() && WaitUntilListening(usPort, false);
  }
  bool Listening() const { return m_bListening; }
  const std::string& Dir() const { return m_dir; }
  pid_t Pid() const { return m_process.Pid(); }  // leads the process group of its workers

 private:
  // Shared memory holds every transaction until its wait timer ends (each
  // MESSAGE's a few seconds past its answer): 32 MB ran out within seconds
  // of a few hundred requests a second, and kamailio dropped new ones.
  static std::vector<std::string> Args(const std::string& dir, uint16_t usPort,
                                       const std::string& config) {
    std::ofstream(dir + "/reg.cfg")
        << "#!KAMAILIO\ndebug=1\nlog_stderror=yes\nchildren=1\nlisten=udp:127.0.0.1:" << usPort
        << "\nloadpath \"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
        << config;
    return {kKamailioPath, "-f", dir + "/reg.cfg",
            "-DD",         "-E", "-n",
            "1",           "-m", "128",
            "-M",          "8",  "-w",
            dir,           "-Y", dir};
  }
  std::unique_ptr<TempDir> m_own;
  std::string m_dir;
  PeerProcess m_process;
  bool m_bListening = false;
};

// A kamailio config of modules and a request route.
inline std::string KamailioRoute(const std::string& modules, const std::string& route) {
  return modules + "request_route {\n" + route + "}\n";
}

// kamailio as a line's proxy: new requests go to the callee at the port
// given, with a Record-Route; requests in a dialog follow their Route set,
// or their Request-URI without one.
inline std::string KamailioProxyTo(uint16_t usCallee) {
  return KamailioRoute(
      "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"rr.so\"\nloadmodule \"pv.so\"\n"
      "loadmodule \"textops.so\"\nloadmodule \"siputils.so\"\n",
      "  if (has_totag()) { loose_route(); t_relay(); exit; }\n"
      "  if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n"
      "  record_route();\n  $du = \"sip:127.0.0.1:" +
          std::to_string(usCallee) + "\";\n  t_relay();\n");
}

inline constexpr const char* kTsharkPath = "/usr/bin/tshark";
inline constexpr const char* kDumpcapPath = "/usr/bin/dumpcap";

// dumpcap writing the loopback traffic a capture filter keeps (by default
// the UDP traffic of one port; another device, such as "any", when a peer
// sits across a veth link) into dir/capture.pcapng; tshark reads the
// file once, when the test asks what was on the wire. Capturing through
// tshark itself would load every dissector and dissect each packet as it
// came, for a listing no test reads: about two CPU-seconds a capture.
class LoopbackCapture {
 public:
  LoopbackCapture(const std::string& dir, uint16_t usPort)
      : LoopbackCapture(dir, "udp port " + std::to_string(usPort)) {}
  LoopbackCapture(const std::string& dir, const std::string& captureFilter, const std::string& device = "lo")
      : m_file(dir + "/capture.pcapng"),
        m_process({kDumpcapPath, "-i", device, "-f", captureFilter, "-w", m_file},
                  dir + "/dumpcap.log") {
    m_log = dir + "/dumpcap.log";
    // Capturing has begun once dumpcap names its file, which it opens after
    // the interface and its filter: its "Capturing on" line comes before.
    for (int i = 0; i < 600 && m_process.Started(); ++i) {
      if (Log().find("File: ") != std::string::npos) {
        m_bCapturing = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  bool Capturing() const { return m_bCapturing; }
  // What dumpcap has said so far: its interface, its file and, every half
  // second while packets come, "Packets: <count so far>".
  std::string Log() const {
    std::ifstream log(m_log);
    return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  }
  // How many packets the capture has taken, as dumpcap last told.
  unsigned long Taken() const {
    const std::string log = Log();
    const size_t at = log.rfind("Packets: ");
    return at == std::string::npos ? 0 : std::strtoul(log.c_str() + at + 9, nullptr, 10);
  }
  // Stops the capture and reads the fields of the packets the display filter keeps, one line
  // each; the options (decode-as rules, preferences) go to the reading tshark.
  std::vector<std::string> Fields(const std::string& filter, const std::vector<std::string>& fields,
                                  const std::vector<std::string>& options = {}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A killed capture loses the packets it had not written yet; on a loaded
    // machine dumpcap may take seconds to finish the file.
    m_process.Stop(SIGINT, 60000);
    std::string command = std::string(kTsharkPath) + " -r " + m_file;
    for (const std::string& option : options) command += " " + option;
    command += " -Y '" + filter + "' -T fields";
    for (const std::string& field : fields) command += " -e " + field;
    std::vector<std::string> lines;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return lines;
    char line[2048];
    while (fgets(line, sizeof line, pipe) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      lines.push_back(text);
    }
    pclose(pipe);
    return lines;
  }
  // Stops the capture and lists what tshark's dissectors flag (malformed
  // packets, expert warnings and errors): each packet's number, expert
  // message and summary, so that a failure says what was wrong.
  // Warnings that TCP's own analysis raises (a retransmission, a duplicate
  // SACK on a loaded loopback) judge the kernel, not our bytes, which the
  // original segment carried and this check already read. A D-SACK, the
  // receiver's kernel saying a segment came twice, is a TCP option's note
  // of its own.
  std::vector<std::string> Flagged(const std::vector<std::string>& options = {}) {
    return Fields(
        "_ws.malformed || (_ws.expert.severity >= \"Warning\" && !tcp.analysis.flags && "
        "!tcp.options.sack.dsack)",
        {"frame.number", "_ws.expert.message", "_ws.col.Info"}, options);
  }

 private:
  std::string m_file;
  std::string m_log;
  PeerProcess m_process;
  bool m_bCapturing = false;
};

#endif
