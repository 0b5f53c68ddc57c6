// Locating a SIP server: a numeric host or an explicit port needs only address
// records; a transport named in the URI goes to its SRV name; otherwise NAPTR
// records choose the transports, then SRV, then addresses, in preference order.
#include "ifx_sip_transaction.h"
#include "ifx_sip_locate_priv.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

constexpr uint16_t kDefaultPort = 5060;
constexpr uint16_t kAnswerSize = 1000;

struct Service {
    const char* pNaptr;
    const char* pSrvPrefix;
    uint8_t ucTransport;
};
const Service kServices[] = {
    {"SIP+D2U", "_sip._udp.", IFX_SIP_TRANSPORT_UDP},
    {"SIP+D2T", "_sip._tcp.", IFX_SIP_TRANSPORT_TCP},
};

struct Locator {
    IFX_SIP_DnsQueryFn pfnQuery;
    void* pCtx;
    std::vector<IFX_SIP_Addr> out;

    std::vector<IfxSipDnsRecord> Query(const std::string& sName, uint16_t usType)
    {
        uint8_t aucAnswer[kAnswerSize] = {};
        const int iLen = pfnQuery(pCtx, sName.c_str(), usType, aucAnswer, sizeof(aucAnswer));
        if (iLen <= 0 || iLen > static_cast<int>(sizeof(aucAnswer)))
            return {};
        return IfxSipDnsAnswers(aucAnswer, static_cast<size_t>(iLen), usType);
    }

    void Add(const std::string& sHost, uint16_t usPort, uint8_t ucTransport)
    {
        IFX_SIP_Addr addr{};
        if (sHost.empty() || sHost.size() >= sizeof(addr.acHost))
            return;
        memcpy(addr.acHost, sHost.data(), sHost.size());
        addr.usPort = usPort;
        addr.ucTransport = ucTransport;
        out.push_back(addr);
    }

    bool Addresses(const std::string& sHost, uint16_t usPort, uint8_t ucTransport)
    {
        const size_t uiBefore = out.size();
        for (uint16_t usType : {kIfxSipDnsA, kIfxSipDnsAaaa})
            for (const IfxSipDnsRecord& record : Query(sHost, usType))
                Add(record.sTarget, usPort, ucTransport);
        return out.size() > uiBefore;
    }

    // SRV targets by priority, the heavier weight first within one priority.
    bool ServiceTargets(const std::string& sName, uint8_t ucTransport)
    {
        std::vector<IfxSipDnsRecord> records = Query(sName, kIfxSipDnsSrv);
        std::stable_sort(records.begin(), records.end(), [](const IfxSipDnsRecord& a, const IfxSipDnsRecord& b) {
            return a.usOrder != b.usOrder ? a.usOrder < b.usOrder : a.usPreference > b.usPreference;
        });
        const size_t uiBefore = out.size();
        for (const IfxSipDnsRecord& record : records)
            if (record.sTarget != ".")
                Addresses(record.sTarget, record.usPort, ucTransport);
        return out.size() > uiBefore;
    }

    bool Naptr(const std::string& sHost)
    {
        std::vector<IfxSipDnsRecord> records = Query(sHost, kIfxSipDnsNaptr);
        std::stable_sort(records.begin(), records.end(), [](const IfxSipDnsRecord& a, const IfxSipDnsRecord& b) {
            return a.usOrder != b.usOrder ? a.usOrder < b.usOrder : a.usPreference < b.usPreference;
        });
        const size_t uiBefore = out.size();
        for (const IfxSipDnsRecord& record : records) {
            if (strcasecmp(record.sFlags.c_str(), "s") != 0)
                continue;
            for (const Service& service : kServices)
                if (strcasecmp(record.sService.c_str(), service.pNaptr) == 0)
                    ServiceTargets(record.sTarget, service.ucTransport);
        }
        return out.size() > uiBefore;
    }
};

uint8_t OrUdp(uint8_t ucTransport)
{
    return ucTransport == IFX_SIP_TRANSPORT_ANY ? static_cast<uint8_t>(IFX_SIP_TRANSPORT_UDP) : ucTransport;
}

void LocateName(Locator& locator, const IFX_SIP_Addr& target)
{
    const std::string sHost(target.acHost);
    const uint8_t ucTransport = target.ucTransport;
    if (target.usPort != 0) {
        locator.Addresses(sHost, target.usPort, OrUdp(ucTransport));
        return;
    }
    if (ucTransport == IFX_SIP_TRANSPORT_ANY && locator.Naptr(sHost))
        return;
    bool bFound = false;
    for (const Service& service : kServices)
        if (ucTransport == IFX_SIP_TRANSPORT_ANY || ucTransport == service.ucTransport)
            bFound = locator.ServiceTargets(service.pSrvPrefix + sHost, service.ucTransport) || bFound;
    if (!bFound)
        locator.Addresses(sHost, kDefaultPort, OrUdp(ucTransport));
}

} // namespace

// A literal needs no lookup: an IPv6 reference (it has a colon) or four dotted numbers.
bool IfxSipIsNumericHost(const char* pHost)
{
    if (strchr(pHost, ':') != nullptr)
        return true;
    int iDots = 0;
    for (const char* p = pHost; *p != '\0'; ++p) {
        if (*p == '.')
            ++iDots;
        else if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
    }
    return iDots == 3;
}

int IFX_SIP_Locate(IFX_SIP_DnsQueryFn pfnQuery, void* pCtx, const IFX_SIP_Addr* pTarget, IFX_SIP_Addr* pOut, int iMax)
{
    if (pfnQuery == nullptr || pTarget == nullptr || pOut == nullptr || iMax <= 0 ||
        memchr(pTarget->acHost, '\0', sizeof(pTarget->acHost)) == nullptr || pTarget->acHost[0] == '\0')
        return 0;
    Locator locator{pfnQuery, pCtx, {}};
    if (IfxSipIsNumericHost(pTarget->acHost)) {
        locator.Add(pTarget->acHost, pTarget->usPort != 0 ? pTarget->usPort : kDefaultPort, OrUdp(pTarget->ucTransport));
    } else {
        LocateName(locator, *pTarget);
    }
    const int iCount = std::min(iMax, static_cast<int>(locator.out.size()));
    std::copy(locator.out.begin(), locator.out.begin() + iCount, pOut);
    return iCount;
}
