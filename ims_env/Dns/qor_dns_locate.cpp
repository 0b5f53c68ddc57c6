// Locating a SIP server: a numeric host or an explicit port needs only address
// records; a transport named in the URI goes to its SRV name; otherwise NAPTR
// records choose the transports, then SRV, then addresses, in preference order.
// The SIP stack locates each next hop with it; the controller asks it where
// a line will send, so that the line's local address has that family.
#include "qor_dns.h"
#include "qor_string.h"

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kDefaultPort = 5060;
// Room for one raw answer on the stack; when the query reports a longer one or fails for lack of
// room, Query treats the lookup as having no records.
constexpr uint16_t kAnswerSize = 1000;
constexpr T_Qor_UInt32 kMaxRecords = 16;

struct Service {
  const char* pNaptr;
  const char* pSrvPrefix;
  uint8_t ucTransport;
};
// Table order is result order when the transport is open and NAPTR gave nothing: UDP targets are
// added before TCP ones. The prefixes end in a dot, so a host is appended directly, as in
// "_sip._udp." + "example.com".
const Service kServices[] = {
    {"SIP+D2U", "_sip._udp.", e_Qor_DnsSipTransport_Udp},
    {"SIP+D2T", "_sip._tcp.", e_Qor_DnsSipTransport_Tcp},
};

// The numeric text of an address record; empty when it cannot be written.
std::string AddressText(const T_Qor_DnsRecord& record) {
  T_Qor_HString hText = nullptr;
  T_Qor_UInt32 uiSize = 0;
  char acText[kQorDnsSipAddressSize] = {};
  // The chain stops at the first failing step, and the size is checked before the conversion
  // because that call is not told how large acText is. The handle is destroyed below whichever
  // step failed.
  const bool bOk = Qor_IsSuccess(Qor_StringCreateNullString(&hText)) &&
                   Qor_IsSuccess(Qor_SocketAddressToText(record.m_uiType == e_Qor_DnsType_A ? 1 : 2,
                                                         record.m_address, 0, hText)) &&
                   Qor_IsSuccess(Qor_StringGetAsciiSize(hText, &uiSize)) &&
                   uiSize <= sizeof(acText) &&
                   Qor_IsSuccess(Qor_StringConvertStringToAsciiQuiet(hText, acText));
  Qor_StringDestroy(&hText);
  return bOk ? std::string(acText) : std::string();
}

// State of one lookup. The methods append to out and never reorder it, so the order in which they
// are called is the order of preference the caller receives.
struct Locator {
  T_Qor_DnsQueryFn pfnQuery;
  void* pCtx;
  std::vector<T_Qor_DnsSipServer> out;

  // The records of one type in the answer; none when the lookup failed or
  // the answer is malformed. More records than the room keep the first ones.
  std::vector<T_Qor_DnsRecord> Query(const std::string& sName, uint16_t usType) {
    uint8_t aucAnswer[kAnswerSize] = {};
    const int iLen = pfnQuery(pCtx, sName.c_str(), usType, aucAnswer, sizeof(aucAnswer));
    // The lower bound catches the -1 of a failed query and also makes byte 3 readable; its low
    // four bits are the DNS response code, where anything but 0 means no usable answer.
    if (iLen < 4 || iLen > static_cast<int>(sizeof(aucAnswer)) || (aucAnswer[3] & 0x0F) != 0)
      return {};
    std::vector<T_Qor_DnsRecord> records(kMaxRecords);
    T_Qor_UInt32 uiCount = 0;
    const T_Qor_Status status = Qor_DnsDecodeAnswer(aucAnswer, static_cast<T_Qor_UInt32>(iLen),
                                                    records.data(), kMaxRecords, &uiCount);
    if (status != e_Qor_Status_Success && status != e_Qor_Status_InsufficientBuffer) return {};
    records.resize(std::min(uiCount, kMaxRecords));
    // An answer can mix types, such as a CNAME ahead of the A record it leads to. Dropping the
    // others lets callers read the fields of usType without checking.
    records.erase(
        std::remove_if(records.begin(), records.end(),
                       [usType](const T_Qor_DnsRecord& r) { return r.m_uiType != usType; }),
        records.end());
    return records;
  }

  void Add(const std::string& sHost, uint16_t usPort, uint8_t ucTransport) {
    T_Qor_DnsSipServer addr{};
    // The longest text accepted is 127 characters; as addr starts zeroed, the copy below is then
    // always terminated. An empty text, which AddressText returns on failure, is dropped here too.
    if (sHost.empty() || sHost.size() >= sizeof(addr.acAddress)) return;
    memcpy(addr.acAddress, sHost.data(), sHost.size());
    addr.usPort = usPort;
    addr.ucTransport = ucTransport;
    out.push_back(addr);
  }

  // IPv4 addresses go ahead of IPv6 ones. The result tells whether this call added anything,
  // whatever out held before.
  bool Addresses(const std::string& sHost, uint16_t usPort, uint8_t ucTransport) {
    const size_t uiBefore = out.size();
    for (uint16_t usType : {e_Qor_DnsType_A, e_Qor_DnsType_Aaaa})
      for (const T_Qor_DnsRecord& record : Query(sHost, usType))
        Add(AddressText(record), usPort, ucTransport);
    return out.size() > uiBefore;
  }

  // SRV targets by priority, the heavier weight first within one priority.
  bool ServiceTargets(const std::string& sName, uint8_t ucTransport) {
    std::vector<T_Qor_DnsRecord> records = Query(sName, e_Qor_DnsType_Srv);
    // Records given as priority/weight 10/5, 5/1, 10/60 come out as 5/1, 10/60, 10/5; equal pairs
    // keep the order of the answer.
    std::stable_sort(records.begin(), records.end(),
                     [](const T_Qor_DnsRecord& a, const T_Qor_DnsRecord& b) {
                       return a.m_uiPriority != b.m_uiPriority ? a.m_uiPriority < b.m_uiPriority
                                                               : a.m_uiWeight > b.m_uiWeight;
                     });
    const size_t uiBefore = out.size();
    // A target of "." is the root name, by which an SRV record says the service is not offered.
    // The port comes from the record, not from the default.
    for (const T_Qor_DnsRecord& record : records)
      if (record.m_target[0] != '\0' && strcmp(record.m_target, ".") != 0)
        Addresses(record.m_target, record.m_uiPort, ucTransport);
    return out.size() > uiBefore;
  }

  bool Naptr(const std::string& sHost) {
    std::vector<T_Qor_DnsRecord> records = Query(sHost, e_Qor_DnsType_Naptr);
    std::stable_sort(records.begin(), records.end(),
                     [](const T_Qor_DnsRecord& a, const T_Qor_DnsRecord& b) {
                       return a.m_uiOrder != b.m_uiOrder ? a.m_uiOrder < b.m_uiOrder
                                                         : a.m_uiPreference < b.m_uiPreference;
                     });
    const size_t uiBefore = out.size();
    for (const T_Qor_DnsRecord& record : records) {
      // With the flag "s" the replacement is itself an SRV name, so it is queried as it stands,
      // without a prefix. Services missing from kServices match nothing and are passed over.
      if (strcasecmp(record.m_flags, "s") != 0) continue;
      for (const Service& service : kServices)
        if (strcasecmp(record.m_service, service.pNaptr) == 0)
          ServiceTargets(record.m_target, service.ucTransport);
    }
    return out.size() > uiBefore;
  }
};

uint8_t OrUdp(uint8_t ucTransport) {
  return ucTransport == e_Qor_DnsSipTransport_Any ? static_cast<uint8_t>(e_Qor_DnsSipTransport_Udp)
                                                  : ucTransport;
}

void LocateName(Locator& locator, const T_Qor_DnsSipServer& target) {
  const std::string sHost(target.acAddress);
  const uint8_t ucTransport = target.ucTransport;
  // A given port rules out NAPTR and SRV, since SRV records would bring ports of their own.
  if (target.usPort != 0) {
    locator.Addresses(sHost, target.usPort, OrUdp(ucTransport));
    return;
  }
  // NAPTR records that lead to no address count as none, and the search goes on with the SRV
  // names.
  if (ucTransport == e_Qor_DnsSipTransport_Any && locator.Naptr(sHost)) return;
  bool bFound = false;
  for (const Service& service : kServices)
    if (ucTransport == e_Qor_DnsSipTransport_Any || ucTransport == service.ucTransport)
      bFound = locator.ServiceTargets(service.pSrvPrefix + sHost, service.ucTransport) || bFound;
  if (!bFound) locator.Addresses(sHost, kDefaultPort, OrUdp(ucTransport));
}

}  // namespace

// A literal needs no lookup: an IPv6 reference (it has a colon) or four dotted numbers.
bool Qor_DnsIsNumericHost(const char* pHost) {
  if (strchr(pHost, ':') != nullptr) return true;
  int iDots = 0;
  for (const char* p = pHost; *p != '\0'; ++p) {
    if (*p == '.')
      ++iDots;
    else if (!isdigit(static_cast<unsigned char>(*p)))
      return false;
  }
  return iDots == 3;
}

int Qor_DnsQueryHost(void*, const char* pName, int iType, T_Qor_UInt8* pAnswer,
                     T_Qor_UInt16 usSize) {
  T_Qor_UInt16 uiLength = 0;
  const T_Qor_Status status = Qor_DnsQuery(pName, static_cast<T_Qor_UInt16>(iType), kQorDnsClassIn,
                                           nullptr, 0, 0, pAnswer, usSize, &uiLength);
  // A missing name and a time-out both become -1, so the locator simply moves on to its next step.
  return Qor_IsSuccess(status) ? static_cast<int>(uiLength) : -1;
}

int Qor_DnsLocateSipServer(T_Qor_DnsQueryFn pfnQuery, void* pCtx, const T_Qor_DnsSipServer* pTarget,
                           T_Qor_DnsSipServer* pOut, int iMax) {
  // The terminator is looked for within the array first, because the code below reads the address
  // as a C string.
  if (pfnQuery == nullptr || pTarget == nullptr || pOut == nullptr || iMax <= 0 ||
      memchr(pTarget->acAddress, '\0', sizeof(pTarget->acAddress)) == nullptr ||
      pTarget->acAddress[0] == '\0')
    return 0;
  Locator locator{pfnQuery, pCtx, {}};
  if (Qor_DnsIsNumericHost(pTarget->acAddress)) {
    locator.Add(pTarget->acAddress, pTarget->usPort != 0 ? pTarget->usPort : kDefaultPort,
                OrUdp(pTarget->ucTransport));
  } else {
    LocateName(locator, *pTarget);
  }
  // The cut comes after ordering, so a small iMax keeps the most preferred addresses; entries of
  // pOut past the returned count are left untouched.
  const int iCount = std::min(iMax, static_cast<int>(locator.out.size()));
  std::copy(locator.out.begin(), locator.out.begin() + iCount, pOut);
  return iCount;
}
