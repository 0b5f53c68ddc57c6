// The strict MSRP peer of the tests (msrp_strict_peer.py beside this
// header, written from RFC 4975 and RFC 4976 alone), started as the other
// peers are, in a folder of its own: it listens, or connects when told,
// answers as the RFC asks, refuses what the RFC refuses, and tells what
// happened as event lines ("MESSAGE ...", "REPORT ...", "VIOLATION ...",
// "CLOSED ...") that a test waits on. Its SIP side is played by sipp.
#ifndef OSTREL_TEST_MSRP_STRICT_PEER_H
#define OSTREL_TEST_MSRP_STRICT_PEER_H

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "peer_process.h"
#include "source_path.h"
#include "temp_dir.h"
#include "wait_until.h"

class StrictMsrpPeer {
 public:
  // Its path is msrp://host:port/session;tcp. With listen it listens there
  // at once (port 0: one the kernel picks, see Url()); otherwise Connect()
  // makes it the side that connects, its path still naming host:port.
  // script: the peer, or a layer above it beside this header (msrp_cpim_peer.py).
  StrictMsrpPeer(const std::string& host, uint16_t port, bool listen,
                 const std::string& session = "strict1",
                 const std::string& script = "msrp_strict_peer.py") {
    const std::string address = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                                std::to_string(port);
    std::vector<std::string> args = {"/usr/bin/python3", Script(script), "--dir", m_dir.Path(),
                                     "--address", address, "--session", session};
    if (listen) args.push_back("--listen");
    m_process = std::make_unique<PeerProcess>(args, m_dir.File("peer.log"));
    m_bStarted = m_process->Started() &&
                 WaitUntil([this] { return std::filesystem::exists(m_dir.File("control")); });
  }
  bool Started() const { return m_bStarted; }
  pid_t Pid() const { return m_process->Pid(); }

  // One command line; the peer's answer without its "ok " ("error ..." as it came).
  std::string Command(const std::string& line) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = m_dir.File("control");
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    std::string answer;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string text = line + "\n";
      for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      char buffer[4096];
      for (ssize_t n; answer.find('\n') == std::string::npos && (n = read(fd, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    }
    if (fd >= 0) close(fd);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer.rfind("ok", 0) == 0 ? answer.substr(answer.size() > 2 ? 3 : 2) : "error " + answer;
  }
  bool Ok(const std::string& line) { return Command(line).rfind("error ", 0) != 0; }

  std::string Url() { return Command("path"); }
  bool Connect(const std::string& url, const std::string& options = "") { return Ok("connect " + url + " " + options); }
  // A message (options such as "chunk=2048 order=shuffled success=yes"); its Message-ID.
  std::string Send(const std::string& type, const std::string& body, const std::string& options = "") {
    return Command("send " + type + " " + Hex(body) + " " + options);
  }
  std::string SendFile(const std::string& path, const std::string& type, const std::string& options = "") {
    return Command("send-file " + path + " " + type + " " + options);
  }
  // count messages "prefix <i>", one every intervalMs.
  bool Series(int count, int intervalMs, const std::string& type, const std::string& prefix,
              const std::string& options = "") {
    return Ok("series " + std::to_string(count) + " " + std::to_string(intervalMs) + " " + type + " " +
              Hex(prefix) + " " + options);
  }
  bool Raw(const std::string& bytes) { return Ok("raw " + Hex(bytes)); }
  bool Replay(const std::string& capturePath) { return Ok("replay " + capturePath); }
  // A frame no endpoint can read, then an ordinary SEND of "after <kind>".
  bool Hostile(const std::string& kind, const std::string& options = "") { return Ok("hostile " + kind + " " + options); }
  bool CloseConnection() { return Ok("close"); }

  std::vector<std::string> Events() const {
    std::ifstream in(m_dir.File("events"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> Events(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : Events())
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
  }
  bool WaitForEvents(const std::string& prefix, size_t count = 1,
                     std::chrono::seconds limit = std::chrono::seconds(20)) const {
    return WaitUntil([&] { return Events(prefix).size() >= count; }, limit);
  }
  std::vector<std::string> Violations() const { return Events("VIOLATION "); }
  // All events and the peer's own output, for a failure's message.
  std::string Told() const {
    std::string text;
    for (const std::string& line : Events()) text += line + "\n";
    std::ifstream log(m_dir.File("peer.log"));
    return text + std::string(std::istreambuf_iterator<char>(log), {});
  }
  // The body of the n-th complete incoming message (from 1).
  std::string Body(int n) const {
    std::ifstream in(m_dir.File("in-" + std::to_string(n)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  const std::string& Dir() const { return m_dir.Path(); }

  static std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
      text += kDigits[c >> 4];
      text += kDigits[c & 15];
    }
    return text.empty() ? "-" : text;  // a word the command line keeps
  }

 private:
  static std::string Script(const std::string& name) {
    return (SourcePath(__FILE__).parent_path() / name).string();
  }
  TempDir m_dir;
  std::unique_ptr<PeerProcess> m_process;
  bool m_bStarted = false;
};

// The port of an msrp:// URL.
inline std::string MsrpUrlPort(const std::string& url) {
  const size_t slash = url.find('/', std::string("msrp://").size());
  const size_t colon = url.rfind(':', slash);
  return url.substr(colon + 1, slash - colon - 1);
}

// sipp as the peer's SIP side (bob): our INVITE must offer a chat with CPIM
// and what it wraps; the 200 gives the strict peer's path, passive, and
// lists message/cpim; then the ACK, and the BYE answered.
inline std::string SippAnswerWithPath(const std::string& path) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"bob\">\n"
         "<recv request=\"INVITE\"><action>"
         "<ereg regexp=\"a=accept-types:message/cpim text/plain application/im-iscomposing\\+xml\" "
         "search_in=\"body\" check_it=\"true\" assign_to=\"t\"/>"
         "<ereg regexp=\"a=accept-wrapped-types:text/plain message/imdn\\+xml\" search_in=\"body\" "
         "check_it=\"true\" assign_to=\"w\"/>"
         "</action></recv>\n"
         "<send retrans=\"500\"><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
         "[last_To:];tag=[pid]Bob\n[last_Call-ID:]\n[last_CSeq:]\n[last_Record-Route:]\n"
         "Contact: <sip:bob@[local_ip]:[local_port]>\nContent-Type: application/sdp\n"
         "Content-Length: [len]\n\nv=0\no=bob 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\n"
         "t=0 0\nm=message " + MsrpUrlPort(path) + " TCP/MSRP *\na=accept-types:message/cpim\n"
         "a=accept-wrapped-types:text/plain message/imdn+xml\n"
         "a=path:" + path + "\na=setup:passive\n]]></send>\n"
         "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n"
         "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n"
         "[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n]]></send>\n"
         "<Reference variables=\"t,w\"/>\n</scenario>\n";
}

#endif
