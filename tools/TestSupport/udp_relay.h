// A loopback UDP relay between two endpoints, the impaired path of a test
// (the kernel here has no netem): what A sends to the relay's A side leaves
// the B side towards B, and what B sends back leaves the A side towards A,
// so each endpoint hears the other from the port it sends to. On the way to
// B it drops k datagrams out of every n, at places a seeded generator picks
// within each run of n: any stretch of the stream loses that share to
// within one datagram at each end, whatever the stretch's bounds. A test
// may watch what goes towards A (the receiver's reports, say), and what
// comes from A with whether it went on (to know which datagrams were lost).
#ifndef UDP_RELAY_H
#define UDP_RELAY_H

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "sipp_run.h"

class UdpRelay {
 public:
  // Between A's port and B's; the relay's own two ports are those given
  // (RTP wants even ones) or, for 0, any free ones.
  UdpRelay(uint16_t usPortA, uint16_t usPortB, uint32_t uiSeed, uint16_t usOwnA = 0,
           uint16_t usOwnB = 0)
      : m_usPeer{usPortA, usPortB}, m_random(uiSeed) {
    const uint16_t own[2] = {usOwnA, usOwnB};
    for (int side = 0; side < 2; ++side) {
      m_fd[side] = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in address = LoopbackAddress(own[side]);
      bind(m_fd[side], reinterpret_cast<sockaddr*>(&address), sizeof address);
      socklen_t length = sizeof address;
      getsockname(m_fd[side], reinterpret_cast<sockaddr*>(&address), &length);
      m_usPort[side] = ntohs(address.sin_port);
    }
    if (pipe(m_stop) != 0) m_stop[0] = m_stop[1] = -1;
    m_thread = std::thread([this] { Run(); });
  }
  ~UdpRelay() {
    const char byte = 0;
    if (write(m_stop[1], &byte, 1) != 1) m_quit = true;
    m_thread.join();
    for (int fd : {m_fd[0], m_fd[1], m_stop[0], m_stop[1]}) close(fd);
  }
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  uint16_t PortForA() const { return m_usPort[0]; }  // A sends here, hears B from here
  uint16_t PortForB() const { return m_usPort[1]; }
  // From now on k of every n datagrams towards B are dropped (0 of 1: none).
  void SetLoss(unsigned k, unsigned n) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_plan.assign(n, false);
    std::fill_n(m_plan.begin(), std::min(k, n), true);
    m_next = n;  // the next datagram starts a fresh run
  }
  // Called on the relay's thread with each datagram just before it goes on
  // towards A; set before the traffic starts.
  void WatchToA(std::function<void(const std::vector<uint8_t>&)> fnWatch) {
    m_fnWatchToA = std::move(fnWatch);
  }
  // Called on the relay's thread with each datagram from A and whether it
  // goes on towards B; set before the traffic starts.
  void WatchFromA(std::function<void(const std::vector<uint8_t>&, bool)> fnWatch) {
    m_fnWatchFromA = std::move(fnWatch);
  }
  // The last datagram passed on towards B (empty before the first).
  std::vector<uint8_t> LastToB() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_last;
  }

 private:
  // Whether the next datagram towards B goes; a run of n is drawn afresh
  // when the last one is used up.
  bool Pass() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_plan.empty()) return true;
    if (m_next >= m_plan.size()) {
      std::shuffle(m_plan.begin(), m_plan.end(), m_random);
      m_next = 0;
    }
    return !m_plan[m_next++];
  }
  void Run() {
    std::vector<uint8_t> bytes(65536);
    pollfd p[3] = {{m_fd[0], POLLIN, 0}, {m_fd[1], POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    while (!m_quit && poll(p, 3, 1000) >= 0 && !(p[2].revents & POLLIN)) {
      for (int side = 0; side < 2; ++side) {
        if (!(p[side].revents & POLLIN)) continue;
        const ssize_t n = recv(m_fd[side], bytes.data(), bytes.size(), 0);
        if (n < 0) continue;
        const bool passed = side == 1 || Pass();
        if (side == 0 && m_fnWatchFromA)
          m_fnWatchFromA(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n), passed);
        if (!passed) continue;
        if (side == 0) {
          std::lock_guard<std::mutex> guard(m_lock);
          m_last.assign(bytes.begin(), bytes.begin() + n);
        } else if (m_fnWatchToA) {
          m_fnWatchToA(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
        }
        const sockaddr_in to = LoopbackAddress(m_usPeer[1 - side]);
        sendto(m_fd[1 - side], bytes.data(), static_cast<size_t>(n), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to);
      }
    }
  }

  uint16_t m_usPeer[2];
  uint16_t m_usPort[2] = {};
  int m_fd[2] = {-1, -1};
  int m_stop[2] = {-1, -1};
  std::atomic<bool> m_quit{false};
  mutable std::mutex m_lock;
  std::mt19937 m_random;
  std::vector<bool> m_plan;
  size_t m_next = 0;
  std::vector<uint8_t> m_last;
  std::function<void(const std::vector<uint8_t>&)> m_fnWatchToA;
  std::function<void(const std::vector<uint8_t>&, bool)> m_fnWatchFromA;
  std::thread m_thread;
};

#endif
