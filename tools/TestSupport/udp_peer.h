// A plain UDP socket on a loopback port, the far end of a test: it sends
// datagrams to a port and receives them within a bounded wait.
#ifndef UDP_PEER_H
#define UDP_PEER_H

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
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
  // Sends the text and waits (bounded) for one answer; "" when none came.
  std::string Exchange(const std::string& text, uint16_t usPort, int iWaitMs = 200) const {
    SendText(usPort, text);
    return Next(iWaitMs);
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
  int m_fd = -1;
  uint16_t m_usPort = 0;
};

#endif
