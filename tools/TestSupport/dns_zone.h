// A DNS zone of the test's own: dnsmasq answering on one address of the
// test's network namespace (port 53, which the namespace leaves free) from
// the records it is given, nothing forwarded, every query logged. Stopped by
// its pid when the object goes.
#ifndef OSTREL_TEST_DNS_ZONE_H
#define OSTREL_TEST_DNS_ZONE_H

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "peer_process.h"
#include "temp_dir.h"
#include "wait_until.h"

constexpr const char* kDnsmasqPath = "/usr/sbin/dnsmasq";

class DnsZone {
 public:
  // records: dnsmasq options such as "--naptr-record=..." or "--srv-host=...".
  DnsZone(const std::string& address, const std::vector<std::string>& records)
      : m_log(m_dir.Path() + "/dnsmasq.log") {
    std::vector<std::string> args = {kDnsmasqPath,
                                     "--no-daemon",
                                     "--conf-file=/dev/null",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--pid-file=",
                                     "--user=root",
                                     "--log-queries",
                                     "--log-facility=-",
                                     "--listen-address=" + address,
                                     "--bind-interfaces",
                                     "--port=53"};
    args.insert(args.end(), records.begin(), records.end());
    m_process = std::make_unique<PeerProcess>(args, m_log);
    m_bReady = m_process->Started() &&
               WaitUntil([&] { return Log().find("started, version") != std::string::npos; });
  }
  static bool Installed() { return access(kDnsmasqPath, X_OK) == 0; }
  bool Ready() const { return m_bReady; }
  std::string Log() const {
    std::ifstream in(m_log);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Whether a query of the type ("NAPTR", "SRV", "A") for the name came.
  bool Asked(const std::string& type, const std::string& name) const {
    return Log().find("query[" + type + "] " + name + " ") != std::string::npos;
  }
  // Every question heard, in order, as "TYPE name": queries, and those
  // answered as the zone's authority (records given with AuthorityOf).
  std::vector<std::string> Questions() const {
    std::vector<std::string> questions;
    std::istringstream log(Log());
    for (std::string line; std::getline(log, line);) {
      for (const std::string mark : {"query[", "auth["}) {
        const size_t at = line.find(mark);
        if (at == std::string::npos) continue;
        const size_t type = at + mark.size(), close = line.find("] ", type);
        const size_t end = close == std::string::npos ? close : line.find(' ', close + 2);
        if (end != std::string::npos)
          questions.push_back(line.substr(type, close - type) + " " +
                              line.substr(close + 2, end - close - 2));
        break;
      }
    }
    return questions;
  }
  // The options that make dnsmasq the authority of a zone served at the
  // address: answers carry the TTL, negative ones the zone's SOA.
  static std::vector<std::string> AuthorityOf(const std::string& zone, const std::string& address,
                                              int ttl) {
    return {"--auth-server=ns." + zone + "," + address, "--auth-zone=" + zone,
            "--auth-ttl=" + std::to_string(ttl)};
  }

 private:
  TempDir m_dir;
  std::string m_log;
  std::unique_ptr<PeerProcess> m_process;
  bool m_bReady = false;
};

#endif
