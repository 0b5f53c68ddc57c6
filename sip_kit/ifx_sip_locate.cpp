// Locating a SIP server on the kit's peer records: the DNS client orders the
// addresses (RFC 3263); the kit only carries them over.
#include "ifx_sip_locate_priv.h"
#include "ifx_sip_transaction.h"
#include "qor_dns.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Converts the wanted peer into the DNS client's record, has Qor_DnsLocateSipServer fill a
// temporary array, and copies the results back field by field in the order found. The asserts here
// are what allow address text and transport numbers to be copied between the two record types
// unconverted.
static_assert(kQorDnsSipAddressSize == kIfxSipAddressSize, "one address text size");
static_assert(static_cast<int>(e_Qor_DnsSipTransport_Udp) == IFX_SIP_UDP &&
                  static_cast<int>(e_Qor_DnsSipTransport_Tcp) == IFX_SIP_TCP &&
                  static_cast<int>(e_Qor_DnsSipTransport_Any) == IFX_SIP_TRANSPORT_ANY,
              "one transport numbering");

bool IfxSipIsNumericHost(const char* pHost) { return Qor_DnsIsNumericHost(pHost); }

int IFX_SIP_Locate(IFX_SIP_DnsQueryFn pfnQuery, void* pCtx, const x_IFX_SIP_Peer* pTarget,
                   x_IFX_SIP_Peer* pOut, int iMax) {
  // Checked before iMax is cast to size_t below, where a negative value would become a huge vector
  // size.
  if (pTarget == nullptr || pOut == nullptr || iMax <= 0) return 0;
  T_Qor_DnsSipServer target{};
  target.ucTransport = pTarget->ucTransport;
  memcpy(target.acAddress, pTarget->acAddress, sizeof(target.acAddress));
  target.usPort = pTarget->usPort;
  std::vector<T_Qor_DnsSipServer> found(static_cast<size_t>(iMax));
  const int iCount = Qor_DnsLocateSipServer(pfnQuery, pCtx, &target, found.data(), iMax);
  // A zero or negative count skips the loop and is returned as it came.
  for (int i = 0; i < iCount; ++i) {
    pOut[i] = x_IFX_SIP_Peer{};
    pOut[i].ucTransport = found[i].ucTransport;
    memcpy(pOut[i].acAddress, found[i].acAddress, sizeof(pOut[i].acAddress));
    pOut[i].usPort = found[i].usPort;
  }
  return iCount;
}
