// Via rules: the top Via of our requests (branch, rport), the received and
// rport stamps on requests that arrive, and where their responses go.
#include "ifx_sip_transaction_priv.h"

#include <osipparser2/osip_parser.h>
#include <cstdlib>
#include <cstring>

namespace {

const char* ProtocolName(uint8_t ucTransport) {
  switch (ucTransport) {
    case IFX_SIP_TCP: return "TCP";
    case IFX_SIP_TLS: return "TLS";
    default: return "UDP";
  }
}

osip_via_t* TopVia(const osip_message_t* pMsg) {
  osip_via_t* pVia = nullptr;
  return osip_message_get_via(pMsg, 0, &pVia) == 0 ? pVia : nullptr;
}

osip_generic_param_t* ViaParam(osip_via_t* pVia, const char* pName) {
  osip_generic_param_t* pParam = nullptr;
  return osip_via_param_get_byname(pVia, const_cast<char*>(pName), &pParam) == 0 ? pParam : nullptr;
}

void SetViaParam(osip_via_t* pVia, const char* pName, const std::string& sValue) {
  osip_generic_param_t* pParam = ViaParam(pVia, pName);
  if (pParam == nullptr) {
    osip_via_param_add(pVia, osip_strdup(pName), osip_strdup(sValue.c_str()));
    return;
  }
  osip_free(pParam->gvalue);
  pParam->gvalue = osip_strdup(sValue.c_str());
}

}  // namespace

std::string IfxSipRandomToken(IFX_SIP_TxnLayer* pLayer, const char* pPrefix) {
  static const char kHex[] = "0123456789abcdef";
  uint8_t aucBytes[12] = {};
  pLayer->env.pfnRandom(pLayer->env.pCtx, aucBytes, sizeof(aucBytes));
  std::string sToken(pPrefix);
  for (uint8_t ucByte : aucBytes) {
    sToken += kHex[ucByte >> 4];
    sToken += kHex[ucByte & 0x0F];
  }
  return sToken;
}

// Our Via asks for rport, so that a response finds its way back through NAT.
int IfxSipViaPush(osip_message_t* pMsg, const x_IFX_SIP_Peer& local, uint8_t ucTransport,
                  const std::string& sBranch) {
  osip_via_t* pVia = nullptr;
  if (osip_via_init(&pVia) != 0) return -1;
  osip_via_set_version(pVia, osip_strdup("2.0"));
  osip_via_set_protocol(pVia, osip_strdup(ProtocolName(ucTransport)));
  osip_via_set_host(pVia, osip_strdup(local.acAddress));
  osip_via_set_port(pVia, osip_strdup(std::to_string(local.usPort).c_str()));
  osip_via_set_branch(pVia, osip_strdup(sBranch.c_str()));
  osip_via_param_add(pVia, osip_strdup("rport"), nullptr);
  if (osip_list_add(&pMsg->vias, pVia, 0) < 0) {
    osip_via_free(pVia);
    return -1;
  }
  return 0;
}

void IfxSipViaPop(osip_message_t* pMsg) {
  osip_via_t* pVia = TopVia(pMsg);
  if (pVia == nullptr) return;
  osip_list_remove(&pMsg->vias, 0);
  osip_via_free(pVia);
}

void IfxSipViaSetTransport(osip_message_t* pMsg, uint8_t ucTransport) {
  osip_via_t* pVia = TopVia(pMsg);
  if (pVia == nullptr) return;
  osip_free(pVia->protocol);
  pVia->protocol = osip_strdup(ProtocolName(ucTransport));
}

std::string IfxSipViaBranch(const osip_message_t* pMsg) {
  osip_via_t* pVia = TopVia(pMsg);
  osip_generic_param_t* pBranch = pVia != nullptr ? ViaParam(pVia, "branch") : nullptr;
  return pBranch != nullptr && pBranch->gvalue != nullptr ? std::string(pBranch->gvalue)
                                                          : std::string();
}

// The sender's address as seen here goes into received whenever it differs from
// the sent-by host, or whenever the sender asked for rport (which gets its port).
void IfxSipViaStampSource(osip_message_t* pRequest, const x_IFX_SIP_Peer& from) {
  osip_via_t* pVia = TopVia(pRequest);
  if (pVia == nullptr || pVia->host == nullptr) return;
  osip_generic_param_t* pRport = ViaParam(pVia, "rport");
  if (pRport != nullptr) SetViaParam(pVia, "rport", std::to_string(from.usPort));
  if (pRport != nullptr || strcmp(pVia->host, from.acAddress) != 0)
    SetViaParam(pVia, "received", from.acAddress);
}

// Responses go back to the address the request came from: over TCP the same
// connection, over UDP the source host and either the source port (rport) or
// the sent-by port. Never to a host named only in the Via, which would let any
// sender aim our responses at a third party.
void IfxSipViaResponseTarget(const osip_message_t* pRequest, const x_IFX_SIP_Peer& from,
                             x_IFX_SIP_Peer* pTo) {
  *pTo = from;
  osip_via_t* pVia = TopVia(pRequest);
  if (from.ucTransport != IFX_SIP_UDP || pVia == nullptr || ViaParam(pVia, "rport") != nullptr)
    return;
  const long lPort = pVia->port != nullptr ? strtol(pVia->port, nullptr, 10) : 5060;
  pTo->usPort = lPort > 0 && lPort <= 65535 ? static_cast<uint16_t>(lPort) : 5060;
}
