// A NAT the caller builds: three network namespaces (client, NAT box, server
// with coturn on two addresses and two ports) joined by veth pairs, the NAT box
// shaped by nftables, and our discovery run from inside the client namespace.
// Shared by the NAT lab test and the discovery-time benchmark; needs root,
// ip, nft and coturn.
#ifndef OSTREL_NAT_LAB_H
#define OSTREL_NAT_LAB_H

#include <fcntl.h>
#include <sched.h>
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

#include "qor_nat_traversal.h"
#include "qor_socket.h"
#include "qor_timer.h"
#include "stun_test_peer.h"
#include "temp_dir.h"

// Runs a program with an argument vector (no shell); its output goes to a file when given.
inline int Spawn(std::vector<std::string> args, const std::string& out = "",
                 pid_t* pBackground = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string sink = out.empty() ? "/dev/null" : out;
  posix_spawn_file_actions_addopen(&actions, 1, sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  if (pBackground != nullptr) {
    *pBackground = pid;
    return 0;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

enum Shape { kMasquerade, kRandomMasquerade, kFirewall, kAllUdpDropped };

inline const char* RulesOf(Shape shape) {
  switch (shape) {
    case kMasquerade:
      return "table ip t { chain post { type nat hook postrouting priority 100; oifname \"s1\" "
             "masquerade; }; }\n";
    case kRandomMasquerade:
      return "table ip t { chain post { type nat hook postrouting priority 100; oifname \"s1\" "
             "masquerade fully-random; }; }\n";
    case kFirewall:  // answers only to what the client opened, no translation
      return "table ip t { chain filt { type filter hook forward priority 0; policy drop; "
             "ct state established,related accept; iifname \"c1\" accept; }; }\n";
    default:
      return "table ip t { chain filt { type filter hook forward priority 0; meta l4proto udp "
             "drop; }; }\n";
  }
}

// client 10.99.1.2 -- 10.99.1.1 [NAT box] 10.99.2.254 -- 10.99.2.1 and .2 server
class NatLab {
 public:
  NatLab(Shape shape, int index)
      : m_prefix("ostrel-stun-" + std::to_string(getpid()) + "-" + std::to_string(index)) {
    m_ok = Build(shape);
  }
  ~NatLab() {
    if (m_turn > 0) {
      kill(m_turn, SIGTERM);
      int status = 0;
      waitpid(m_turn, &status, 0);
    }
    for (const char* role : {"-c", "-n", "-s"}) Spawn({"ip", "netns", "del", m_prefix + role});
  }
  bool Ok() const { return m_ok; }
  std::string Ns(const char* role) const { return m_prefix + role; }
  const TempDir& Dir() const { return m_dir; }

 private:
  bool Ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    return Spawn(args) == 0;
  }
  bool Build(Shape shape) {
    const std::string c = Ns("-c"), n = Ns("-n"), s = Ns("-s");
    bool ok =
        Ip({"netns", "add", c}) && Ip({"netns", "add", n}) && Ip({"netns", "add", s}) &&
        Ip({"-n", n, "link", "add", "c1", "type", "veth", "peer", "name", "c0", "netns", c}) &&
        Ip({"-n", n, "link", "add", "s1", "type", "veth", "peer", "name", "s0", "netns", s}) &&
        Ip({"-n", c, "addr", "add", "10.99.1.2/24", "dev", "c0"}) &&
        Ip({"-n", n, "addr", "add", "10.99.1.1/24", "dev", "c1"}) &&
        Ip({"-n", n, "addr", "add", "10.99.2.254/24", "dev", "s1"}) &&
        Ip({"-n", s, "addr", "add", "10.99.2.1/24", "dev", "s0"}) &&
        Ip({"-n", s, "addr", "add", "10.99.2.2/24", "dev", "s0"});
    for (const auto& [ns, dev] :
         {std::pair{c, "c0"}, {n, "c1"}, {n, "s1"}, {s, "s0"}, {c, "lo"}, {n, "lo"}, {s, "lo"}}) {
      ok = ok && Ip({"-n", ns, "link", "set", dev, "up"});
    }
    ok = ok && Ip({"-n", c, "route", "add", "default", "via", "10.99.1.1"}) &&
         Ip({"-n", s, "route", "add", "10.99.1.0/24", "via", "10.99.2.254"}) &&
         Spawn({"ip", "netns", "exec", n, "sysctl", "-qw", "net.ipv4.ip_forward=1"}) == 0;
    std::ofstream(m_dir.File("rules.nft")) << RulesOf(shape);
    ok = ok && Spawn({"ip", "netns", "exec", n, "nft", "-f", m_dir.File("rules.nft")}) == 0;
    std::vector<std::string> turn = {"ip", "netns", "exec", s};
    for (const std::string& arg : CoturnStunOnly("10.99.2.1", "10.99.2.2", 3478,
                                                 m_dir.File("turn.log"), m_dir.File("turn.pid")))
      turn.push_back(arg);
    ok = ok && Spawn(turn, m_dir.File("turn.out"), &m_turn) == 0;
    return ok && StunListening(s);
  }
  // coturn binds its sockets some time after it starts, later on a loaded
  // machine: a probe sent before would time out. Its sockets, looked up in
  // the server's namespace, say when it is there (at most ten seconds).
  bool StunListening(const std::string& s) {
    const std::string listening = m_dir.File("listening.txt");
    for (int attempt = 0; attempt < 100; ++attempt) {
      Spawn({"ip", "netns", "exec", s, "ss", "-Hlun"}, listening);
      const std::string text = ReadFile(listening);
      bool all = true;
      for (const char* socket : {"10.99.2.1:3478", "10.99.2.2:3478", "10.99.2.2:3479"})
        all = all && text.find(socket) != std::string::npos;
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  TempDir m_dir;
  std::string m_prefix;
  pid_t m_turn = 0;
  bool m_ok = false;
};

inline T_Qor_UInt32 DiscoverIn(const std::string& ns) {
  T_Qor_UInt32 natType = 99;
  std::thread t([&] {
    const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) return;
    close(fd);
    T_Qor_HString server = nullptr, local = nullptr;
    Qor_StringCreateFromAscii("10.99.2.1", &server);
    Qor_StringCreateFromAscii("", &local);
    const T_Qor_StunServers servers = {server, 3478, nullptr, 0};
    T_Qor_StunResult result = {};
    if (Qor_StunDiscover(&servers, kQorStunModeFull, local, 0, &result) == e_Qor_Status_Success) {
      natType = result.eNatType;
    }
    Qor_StunResultClear(&result);
    Qor_StringDestroy(&server);
    Qor_StringDestroy(&local);
  });
  t.join();
  return natType;
}

// The socket and timer components the STUN service runs on, then the service.
// The slots are read for the rest of the process: the components live as long.
inline bool StartStunForLab() {
  static T_Qor_SocketComponent s_hSockets = nullptr;
  static T_Qor_TimerService s_hTimers = nullptr;
  if (Qor_SocketsCreate(&s_hSockets) != e_Qor_Status_Success) return false;
  Qor_SocketsUseSlot(&s_hSockets);
  if (Qor_TimerServiceCreate(&s_hTimers) != e_Qor_Status_Success) return false;
  Qor_TimerServiceUseSlot(&s_hTimers);
  return Qor_StunStart() == e_Qor_Status_Success;
}

// The command line of coturn's own discovery from the lab's client namespace,
// its mapping and filtering tests against the server's first address.
inline std::vector<std::string> ReferenceDiscovery(const NatLab& lab) {
  return {"ip", "netns", "exec",     lab.Ns("-c"), "timeout", "60", "turnutils_natdiscovery",
          "-m", "-f",    "10.99.2.1"};
}

// coturn's discovery from the lab's client, its output. On a loaded machine
// its probe can run out of time before any verdict (its waits are its own):
// then it runs again, up to three times. A verdict, right or wrong, is kept,
// and where no verdict is expected (all UDP dropped) it runs once.
inline std::string RunReferenceDiscovery(const NatLab& lab, bool bVerdictExpected) {
  const std::string out = lab.Dir().File("natdiscovery.out");
  std::string text;
  for (int attempt = 0; attempt < 3; ++attempt) {
    Spawn(ReferenceDiscovery(lab), out);
    text = ReadFile(out);
    const bool verdict = text.find("Mapping!") != std::string::npos &&
                         text.find("Filtering!") != std::string::npos;
    if (verdict || !bVerdictExpected) break;
  }
  return text;
}

// True when this process can build the lab at all.
inline bool NatLabPossible() {
  return geteuid() == 0 && access("/usr/bin/turnserver", X_OK) == 0 &&
         access("/usr/sbin/nft", X_OK) == 0 && access("/usr/bin/turnutils_natdiscovery", X_OK) == 0;
}

#endif  // OSTREL_NAT_LAB_H
