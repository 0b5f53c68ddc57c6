// baresip as the far end of a call, started by the test itself: headless,
// its audio from a WAV file (aufile) or what it played itself (aubridge),
// in the test program's own network namespace (PrivateNetwork) on a veth
// address, since baresip takes no loopback address as its own. Its config
// and account go into a folder of the test's own; its control port
// (ctrl_tcp) speaks netstrings of JSON.
#ifndef OSTREL_TEST_BARESIP_PEER_H
#define OSTREL_TEST_BARESIP_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ip_tool.h"
#include "peer_process.h"
#include "private_network.h"
#include "sipp_run.h"

inline constexpr const char* kBaresipPath = "/usr/bin/baresip";
// baresip's address: one end of the veth pair of the program's namespace.
inline constexpr const char* kBaresipAddress = "10.77.0.1";

// Why baresip cannot be a peer here (no namespace, not installed), or empty.
inline std::string BaresipRefusal() {
  if (!NetworkRefusal().empty()) return "no network namespace here (" + NetworkRefusal() + ")";
  if (access(kBaresipPath, X_OK) != 0) return "baresip (package baresip-core) is not installed";
  return "";
}

// Loopback up and, once per program, the veth pair whose address baresip takes.
inline bool BaresipLinkUp() {
  if (!Ip({"link", "set", "lo", "up"})) return false;
  static bool bLinkMade = false;
  if (!bLinkMade) {
    bLinkMade = Ip({"link", "add", "osm0", "type", "veth", "peer", "name", "osm1"}) &&
                Ip({"addr", "add", "10.77.0.1/24", "dev", "osm0"}) &&
                Ip({"link", "set", "osm0", "up"}) && Ip({"link", "set", "osm1", "up"});
  }
  return bLinkMade;
}

// A WAV file of silence for aufile to play (8 kHz mono, made by sox); false
// when sox made none.
inline bool WriteSilence(const std::string& path, int iSeconds) {
  const std::string sox = "sox -n -r 8000 -c 1 -b 16 " + path + " trim 0 " +
                          std::to_string(iSeconds) + " 2>/dev/null";
  return std::system(sox.c_str()) == 0;
}

// What one baresip plays and loads. Its account is `user` at its address
// and SIP port, answering every call at once unless told otherwise.
struct BaresipSetup {
  std::string user = "carol";
  uint16_t usSipPort = 0;
  uint16_t usControlPort = 0;          // ctrl_tcp on loopback; 0: none
  std::string source;                   // the WAV file aufile plays (8 kHz mono)
  std::vector<std::string> codecs = {"g711"};
  bool bDump = false;                   // sndfile dumps what it sends and receives into the folder
  std::string outbound;  // a proxy all its requests go through, where it registers; empty: none
  std::string contact;   // the current contact, whom the "message" command writes to; empty: none
  std::string answerMode = "auto";  // "manual": a call rings until the "accept" command
  // Its jitter buffer's floor and ceiling in frames ("1-10"); empty: its own default (5-10).
  std::string jitterFrames;
  // What it plays becomes its source (an aubridge device paced by its own
  // thread, a frame at a time): every call sends back what its playout gave
  // the player, silence included, so its output can be read off the wire.
  bool bPlaysIntoSource = false;
};

// carol's setup for a baresip that registers through the proxy at
// registrar:5060, playing a minute of silence written into dir; its
// source stays empty when sox made none.
inline BaresipSetup BaresipThroughProxy(const std::string& dir, const std::string& registrar) {
  BaresipSetup setup;
  setup.usSipPort = FreeLoopbackPort();
  setup.usControlPort = FreeLoopbackPort();
  if (WriteSilence(dir + "/silence.wav", 60)) setup.source = dir + "/silence.wav";
  setup.outbound = "sip:" + registrar + ":5060";
  return setup;
}

// baresip's config and account, written into `dir`, and baresip run on them.
class BaresipPeer {
 public:
  BaresipPeer(const std::string& dir, const BaresipSetup& setup) : m_dir(dir) {
    std::ofstream config(dir + "/config");
    config << "poll_method poll\nsip_listen " << kBaresipAddress << ":" << setup.usSipPort << "\n";
    if (setup.bPlaysIntoSource)
      config << "audio_player aubridge,loop\naudio_source aubridge,loop\naudio_alert aubridge,none\n";
    else
      config << "audio_player aufile," << dir << "/heard.wav\n"
             << "audio_source aufile," << setup.source << "\naudio_alert aufile,/dev/null\n";
    config << "module_path /usr/lib/baresip/modules\n";
    if (!setup.jitterFrames.empty()) config << "jitter_buffer_delay " << setup.jitterFrames << "\n";
    for (const std::string& codec : setup.codecs) config << "module " << codec << ".so\n";
    config << (setup.bPlaysIntoSource ? "module aubridge.so\n" : "module aufile.so\n");
    if (setup.bDump) config << "module sndfile.so\nsnd_path " << dir << "\n";
    config << "module_app account.so\nmodule_app menu.so\n";
    if (!setup.contact.empty()) {
      config << "module_app contact.so\n";
      std::ofstream(dir + "/contacts") << "\"Friend\" <" << setup.contact << ">\n";
      std::ofstream(dir + "/current_contact") << setup.contact;
    }
    if (setup.usControlPort != 0)
      config << "module_app ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:" << setup.usControlPort << "\n";
    std::ofstream(dir + "/accounts")
        << "<" << Uri(setup.usSipPort, setup.user) << ">;answermode=" << setup.answerMode
        << (setup.outbound.empty() ? ";regint=0" : ";regint=60;outbound=\"" + setup.outbound + "\"")
        << "\n";
  }
  // baresip running the command given (none: it waits), quitting after `seconds`.
  std::unique_ptr<PeerProcess> Start(const std::string& command, int seconds) const {
    std::vector<std::string> args = {kBaresipPath, "-f", m_dir, "-t", std::to_string(seconds)};
    if (!command.empty()) args.insert(args.end(), {"-e", command});
    return std::make_unique<PeerProcess>(args, m_dir + "/baresip.log");
  }
  std::string Log() const {
    std::ifstream in(m_dir + "/baresip.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The URI of its account.
  static std::string Uri(uint16_t usSipPort, const std::string& user = "carol") {
    return "sip:" + user + "@" + kBaresipAddress + ":" + std::to_string(usSipPort);
  }

 private:
  std::string m_dir;
};

// baresip's control port (its ctrl_tcp module): commands go as netstrings
// of JSON, and its events come back the same way; the test counts texts in
// what came back.
class BaresipControl {
 public:
  explicit BaresipControl(uint16_t usPort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(usPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 400 && m_fd < 0; ++i) {  // 20 s to start, on a loaded machine
      m_fd = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
      close(m_fd);
      m_fd = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const timeval tick{0, 100000};
    if (m_fd >= 0) setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
  }
  ~BaresipControl() {
    if (m_fd >= 0) close(m_fd);
  }
  BaresipControl(const BaresipControl&) = delete;
  BaresipControl& operator=(const BaresipControl&) = delete;
  bool Connected() const { return m_fd >= 0; }
  bool Send(const std::string& command, const std::string& params = "") {
    const std::string json =
        "{\"command\":\"" + command + "\",\"params\":\"" + params + "\",\"token\":\"t\"}";
    const std::string frame = std::to_string(json.size()) + ":" + json + ",";
    return send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }
  // Until what came back holds `text` `count` times (15 s at most, by the
  // clock: a busy call's events arrive faster than a read times out).
  bool WaitFor(const std::string& text, size_t count,
               std::chrono::seconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_fd >= 0 && std::chrono::steady_clock::now() < deadline) {
      if (Count(text) >= count) return true;
      char buffer[4096];
      const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
      if (got == 0) break;  // baresip closed its end: nothing more comes
      if (got > 0) m_heard.append(buffer, static_cast<size_t>(got));
    }
    return Count(text) >= count;
  }
  const std::string& Heard() const { return m_heard; }

 private:
  size_t Count(const std::string& text) const {
    size_t found = 0;
    for (size_t at = m_heard.find(text); at != std::string::npos; at = m_heard.find(text, at + 1))
      ++found;
    return found;
  }
  int m_fd = -1;
  std::string m_heard;
};

#endif
