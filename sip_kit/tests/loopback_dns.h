// A DNS server on a loopback port for the duration of a test: it knows one
// name with its IPv4 addresses (127.0.0.x, in order) and answers every other
// query "no such name". Held, it keeps the queries unanswered until Open(),
// so that a test can make something happen while a lookup is under way.
#ifndef SIP_KIT_TESTS_LOOPBACK_DNS_H
#define SIP_KIT_TESTS_LOOPBACK_DNS_H

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sipp_run.h"

class LoopbackDns {
 public:
  LoopbackDns(std::string known, std::vector<uint8_t> hosts, bool bHeld = false)
      : m_known(std::move(known)), m_hosts(std::move(hosts)), m_bHeld(bHeld) {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_usPort = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~LoopbackDns() {
    m_bStop = true;
    m_thread.join();
    close(m_fd);
  }
  std::string Server() const { return "127.0.0.1:" + std::to_string(m_usPort); }
  // Answers the queries held so far, and every later one at once.
  void Open() { m_bHeld = false; }
  size_t Queries() const { return m_uiQueries; }

 private:
  struct Query {
    std::vector<uint8_t> bytes;
    sockaddr_in from;
  };

  // The query's name in dotted form, and where its question ends.
  static std::string NameOf(const uint8_t* pQuery, size_t uiLength, size_t* puiEnd) {
    std::string name;
    size_t i = 12;
    while (i < uiLength && pQuery[i] != 0 && i + 1 + pQuery[i] <= uiLength) {
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(pQuery + i + 1), pQuery[i]);
      i += 1 + pQuery[i];
    }
    *puiEnd = i + 5;  // the root label, type and class
    return name;
  }

  void Answer(const Query& query) {
    size_t end = 0;
    std::string name = NameOf(query.bytes.data(), query.bytes.size(), &end);
    if (end > query.bytes.size()) return;
    bool known = name == m_known;
    bool address = known && query.bytes[end - 4] == 0 && query.bytes[end - 3] == 1;
    std::vector<uint8_t> reply(query.bytes.begin(), query.bytes.begin() + static_cast<long>(end));
    reply[2] = 0x81;
    reply[3] = known ? 0x80 : 0x83;
    reply[7] = address ? static_cast<uint8_t>(m_hosts.size()) : 0;
    reply[9] = reply[11] = 0;
    for (size_t n = 0; address && n < m_hosts.size(); ++n)
      reply.insert(reply.end(), {0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, m_hosts[n]});
    sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&query.from),
           sizeof query.from);
  }

  void Serve() {
    std::vector<Query> held;
    while (!m_bStop) {
      if (!m_bHeld) {
        for (const Query& query : held) Answer(query);
        held.clear();
      }
      pollfd pfd{m_fd, POLLIN, 0};
      if (poll(&pfd, 1, 20) != 1) continue;
      Query query{std::vector<uint8_t>(512), {}};
      socklen_t fromLength = sizeof query.from;
      ssize_t length = recvfrom(m_fd, query.bytes.data(), query.bytes.size(), 0,
                                reinterpret_cast<sockaddr*>(&query.from), &fromLength);
      if (length < 17) continue;
      query.bytes.resize(static_cast<size_t>(length));
      ++m_uiQueries;
      if (m_bHeld)
        held.push_back(std::move(query));
      else
        Answer(query);
    }
  }

  std::string m_known;
  std::vector<uint8_t> m_hosts;
  std::atomic<bool> m_bHeld;
  int m_fd = -1;
  uint16_t m_usPort = 0;
  std::atomic<size_t> m_uiQueries{0};
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
};

#endif
