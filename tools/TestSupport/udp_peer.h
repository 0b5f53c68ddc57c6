// A plain UDP socket on a loopback port, the far end of a test: it sends
// datagrams to a port and receives them within a bounded wait.
#ifndef UDP_PEER_H
#define UDP_PEER_H

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "sipp_run.h"

class UdpPeer {
 public:
  explicit UdpPeer(uint16_t usPort = 0) {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = LoopbackAddress(usPort);
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_usPort = ntohs(address.sin_port);
  }
  ~UdpPeer() { close(m_fd); }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;
  uint16_t Port() const { return m_usPort; }
  void SendTo(uint16_t usPort, const std::vector<uint8_t>& bytes) const {
    sockaddr_in to = LoopbackAddress(usPort);
    sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  void SendText(uint16_t usPort, const std::string& text) const {
    SendTo(usPort, std::vector<uint8_t>(text.begin(), text.end()));
  }
  // The next datagram as text, or "" when none came within the wait.
  std::string Next(int iWaitMs = 2000) const {
    const std::vector<uint8_t> bytes = Receive(iWaitMs);
    return std::string(bytes.begin(), bytes.end());
  }
  // The next datagram as text (empty when none came within the wait) and
  // when the kernel took it in, in ms of the real-time clock: unlike the
  // time the reader woke, that does not move with how busy the machine is.
  std::pair<std::string, double> NextStamped(int iWaitMs) const {
    const int iOn = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &iOn, sizeof iOn);
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, iWaitMs) <= 0) return {"", 0};
    std::string text(65536, '\0');
    iovec io{text.data(), text.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(m_fd, &message, 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    double at = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      at = static_cast<double>(stamp.tv_sec) * 1000 + static_cast<double>(stamp.tv_nsec) / 1e6;
    }
    return {text, at};
  }
  // Sends a SIP request and waits (bounded) for its answer: the first
  // datagram with the request's CSeq; "" when none came. An answer to an
  // earlier request that its peer sent again is passed over.
  std::string Exchange(const std::string& text, uint16_t usPort, int iWaitMs = 10000) const {
    SendText(usPort, text);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      std::string answer = Next(static_cast<int>(left.count()));
      if (answer.empty() || CSeqOf(answer) == CSeqOf(text)) return answer;
    }
  }
  // One datagram within the wait, or an empty vector.
  std::vector<uint8_t> Receive(int iWaitMs = 2000) const {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, iWaitMs) <= 0) return {};
    std::vector<uint8_t> bytes(65536);
    ssize_t n = recv(m_fd, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
  }

 private:
  static std::string CSeqOf(const std::string& message) {
    const size_t at = message.find("\r\nCSeq:");
    if (at == std::string::npos) return "";
    const size_t from = message.find_first_not_of(' ', at + 7);
    return message.substr(from, message.find("\r\n", from) - from);
  }

  int m_fd = -1;
  uint16_t m_usPort = 0;
};

#endif
