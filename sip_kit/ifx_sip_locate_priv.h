// Internals of server location: the DNS records it reads.
#ifndef IFX_SIP_LOCATE_PRIV_H
#define IFX_SIP_LOCATE_PRIV_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t kIfxSipDnsA = 1;
constexpr uint16_t kIfxSipDnsAaaa = 28;
constexpr uint16_t kIfxSipDnsSrv = 33;
constexpr uint16_t kIfxSipDnsNaptr = 35;

// One answer record: NAPTR (order, preference, flags, service, replacement in
// target), SRV (priority in order, weight in preference, port, target), or an
// address (its text in target).
struct IfxSipDnsRecord {
    uint16_t usOrder = 0;
    uint16_t usPreference = 0;
    uint16_t usPort = 0;
    std::string sFlags;
    std::string sService;
    std::string sTarget;
};

// The answer records of one type in a raw DNS message; none when it is malformed or failed.
std::vector<IfxSipDnsRecord> IfxSipDnsAnswers(const uint8_t* pMsg, size_t uiLen, uint16_t usType);

// True for an IPv4 or IPv6 literal, which needs no lookup.
bool IfxSipIsNumericHost(const char* pHost);

#endif
