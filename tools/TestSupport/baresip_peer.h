// baresip as a peer the tests start themselves: on a veth address of the
// test program's own network namespace (it takes no loopback address), its
// audio from a file of silence, calls to its one account answered by
// itself, steered through its control port (the ctrl_tcp module) and
// stopped by its own pid.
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
#include "temp_dir.h"

inline constexpr const char* kBaresipPath = "/usr/bin/baresip";
inline constexpr const char* kBaresipAddress = "10.77.0.1";

inline bool BaresipInstalled() {
  return access(kBaresipPath, X_OK) == 0 && access("/usr/bin/sox", X_OK) == 0;
}

// Loopback up and baresip's address on one end of a veth pair, made once
// for the program's namespace; false when the ip tool refused.
inline bool MakeBaresipLink() {
  static bool bMade = false;
  if (!Ip({"link", "set", "lo", "up"})) return false;
  if (!bMade)
    bMade = Ip({"link", "add", "osm0", "type", "veth", "peer", "name", "osm1"}) &&
            Ip({"addr", "add", "10.77.0.1/24", "dev", "osm0"}) &&
            Ip({"link", "set", "osm0", "up"}) && Ip({"link", "set", "osm1", "up"});
  return bMade;
}

// Writes baresip's config and accounts into the folder: SIP on its address
// and usSipPort, the control port on 127.0.0.1:usControlPort, PCMA/PCMU,
// sound from a file of iSeconds of silence (a call ends with the file), the
// account `user` answering by itself. False when sox made no file.
inline bool WriteBaresipConfig(const TempDir& dir, const std::string& user, uint16_t usSipPort,
                               uint16_t usControlPort, int iSeconds) {
  const std::string silence = dir.File("silence.wav");
  const std::string sox = "sox -n -r 8000 -c 1 -b 16 " + silence + " trim 0 " +
                          std::to_string(iSeconds) + " 2>/dev/null";
  if (std::system(sox.c_str()) != 0) return false;
  std::ofstream(dir.File("config"))
      << "poll_method poll\nsip_listen " << kBaresipAddress << ":" << usSipPort << "\n"
      << "audio_player aufile," << dir.File("heard.wav") << "\n"
      << "audio_source aufile," << silence << "\naudio_alert aufile,/dev/null\n"
      << "module_path /usr/lib/baresip/modules\n"
      << "module g711.so\nmodule aufile.so\nmodule_app account.so\nmodule_app menu.so\n"
      << "module_app ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:" << usControlPort << "\n";
  std::ofstream(dir.File("accounts")) << "<sip:" << user << "@" << kBaresipAddress << ":"
                                      << usSipPort << ">;regint=0;answermode=auto\n";
  return true;
}

// baresip on the folder's config for at most iSeconds, with a first command
// when one is given; its output goes to baresip.log in the folder.
inline std::unique_ptr<PeerProcess> StartBaresip(const TempDir& dir, const std::string& command,
                                                 int iSeconds) {
  std::vector<std::string> args = {kBaresipPath, "-f", dir.Path(), "-t",
                                   std::to_string(iSeconds)};
  if (!command.empty()) args.insert(args.end(), {"-e", command});
  return std::make_unique<PeerProcess>(args, dir.File("baresip.log"));
}

inline std::string BaresipLog(const TempDir& dir) {
  std::ifstream in(dir.File("baresip.log"));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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
    for (int i = 0; i < 400 && m_fd < 0; ++i) {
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
    return send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
  }
  // Until what came back holds `text` `count` times (15 s at most).
  bool WaitFor(const std::string& text, size_t count) {
    for (int i = 0; i < 150; ++i) {
      if (Count(text) >= count) return true;
      char buffer[4096];
      const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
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
