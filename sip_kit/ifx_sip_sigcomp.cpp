// Signalling compression between the kit and the compression system: one
// compartment per peer, named by the peer's "compid" or its host:port (the
// same name for what we send it and what it sends us), the newest ten kept;
// outgoing messages whose next hop asks for comp=sigcomp are compressed in
// place, so retransmissions resend the compressed bytes, and received
// SigComp messages are decompressed before parsing. Over TCP a connection
// whose first byte starts a SigComp message carries a SigComp stream
// (RFC 3320 record marking, both ways): its bytes go to the compression
// system under one key per connection, which keeps a message's pieces until
// its end delimiter arrives. The compression system finishes every
// operation before it returns; its callbacks only queue their outcome, so
// that the messages of one chunk are acted on one after the other, never
// from inside another's confirmation.
#include <osipparser2/osip_parser.h>

#include <deque>
#include <map>
#include <string>

#include "ifx_sip_stack_private.h"
#include "ifx_sip_transaction_priv.h"
#include "qor_digest.h"
#include "vorn_sigcomp.h"

namespace {

constexpr size_t kCompartmentListSize = 10;
constexpr uint32_t kStateMemorySize = 8192;
constexpr uint32_t kColdStartLzss = 0;
constexpr uint32_t kLzss = 2;
constexpr uint16_t kDefaultSipPort = 5060;
constexpr int kStateNotFound = 1;  // the NACK reason a resend answers

struct Compartment {
  uint32_t uiId;
  std::string sKey;
  std::string sHash;  // SHA-1 of the last message compressed in it, which a NACK names
  uint32_t uiTxn;     // and the transaction that sent it
};
std::deque<Compartment> g_compartments;  // newest first; SIP thread only
bool g_bEnabled = false;
uintptr_t g_uiLastKey = 0;  // decompression keys: unique, increasing

void OnDeleted(int, uint32_t, uintptr_t) {}

uint32_t Lookup(const std::string& sKey) {
  for (const Compartment& c : g_compartments)
    if (c.sKey == sKey) return c.uiId;
  return 0;
}

struct Created {
  int iResult = -1;
  uint32_t uiId = 0;
};
void OnCreated(int iResult, uint32_t uiId, uintptr_t uiUser) {
  Created* pCreated = reinterpret_cast<Created*>(uiUser);
  pCreated->iResult = iResult;
  pCreated->uiId = uiId;
}

// The peer's compartment, made on first use; one pushed out of the list is
// deleted in the system too, so its id and state memory come back. 0 on failure.
uint32_t CompartmentFor(const std::string& sKey) {
  uint32_t uiId = Lookup(sKey);
  if (uiId != 0) return uiId;
  Created created;
  vorn_sigcomp_compartment_create(reinterpret_cast<uintptr_t>(&created), kStateMemorySize,
                                  kColdStartLzss, OnCreated);
  if (created.iResult != VORN_SIGCOMP_CREATED || created.uiId == 0) return 0;
  vorn_sigcomp_select_algorithm(created.uiId, kLzss, nullptr);
  g_compartments.push_front({created.uiId, sKey, "", 0});
  if (g_compartments.size() > kCompartmentListSize) {
    vorn_sigcomp_compartment_delete(0, g_compartments.back().uiId, OnDeleted);
    g_compartments.pop_back();
  }
  return created.uiId;
}

std::string HostPortKey(const char* pcHost, const char* pcPort) {
  const int iPort = pcPort != nullptr ? osip_atoi(pcPort) : kDefaultSipPort;
  return std::string(pcHost != nullptr ? pcHost : "") + ":" + std::to_string(iPort);
}

bool ParamIs(osip_generic_param_t* pParam, const char* pcValue) {
  return pParam != nullptr && pParam->gvalue != nullptr && osip_strcasecmp(pParam->gvalue, pcValue) == 0;
}

// The compartment name of the top Via's sender, "" when it does not ask for compression.
std::string ViaKey(osip_message_t* pMsg, bool bNeedComp) {
  osip_via_t* pVia = nullptr;
  if (osip_message_get_via(pMsg, 0, &pVia) < 0 || pVia == nullptr) return "";
  osip_generic_param_t* pComp = nullptr;
  osip_via_param_get_byname(pVia, const_cast<char*>("comp"), &pComp);
  if (bNeedComp && !ParamIs(pComp, "sigcomp")) return "";
  osip_generic_param_t* pCompId = nullptr;
  osip_via_param_get_byname(pVia, const_cast<char*>("compid"), &pCompId);
  if (pCompId != nullptr && pCompId->gvalue != nullptr) return pCompId->gvalue;
  return HostPortKey(pVia->host, pVia->port);
}

// A request's next hop: the top Route, else the Request-URI; "" when it does
// not ask for compression.
std::string NextHopKey(osip_message_t* pMsg) {
  osip_route_t* pRoute = nullptr;
  osip_message_get_route(pMsg, 0, &pRoute);
  osip_uri_t* pUri = pRoute != nullptr ? pRoute->url : pMsg->req_uri;
  if (pUri == nullptr) return "";
  osip_uri_param_t* pComp = nullptr;
  osip_uri_uparam_get_byname(pUri, const_cast<char*>("comp"), &pComp);
  if (!ParamIs(pComp, "sigcomp")) return "";
  osip_uri_param_t* pCompId = nullptr;
  osip_uri_uparam_get_byname(pUri, const_cast<char*>("compid"), &pCompId);
  if (pCompId != nullptr && pCompId->gvalue != nullptr) return pCompId->gvalue;
  return HostPortKey(pUri->host, pUri->port);
}

// Our Via asks the peer to compress its answer to us (RFC 3486).
void MarkVia(osip_message_t* pMsg) {
  osip_via_t* pVia = nullptr;
  if (osip_message_get_via(pMsg, 0, &pVia) < 0 || pVia == nullptr) return;
  osip_generic_param_t* pComp = nullptr;
  osip_via_param_get_byname(pVia, const_cast<char*>("comp"), &pComp);
  if (pComp == nullptr) osip_via_param_add(pVia, osip_strdup("comp"), osip_strdup("sigcomp"));
}

struct Output {
  int iStatus = -1;
  std::string sData;
};
void OnData(uintptr_t uiUser, int iStatus, uint8_t* pData, uint32_t uiLength) {
  Output* pOut = reinterpret_cast<Output*>(uiUser);
  pOut->iStatus = iStatus;
  pOut->sData.assign(reinterpret_cast<const char*>(pData), uiLength);
}

bool CarriesMessage(int iStatus) {
  return iStatus == VORN_SIGCOMP_COMPRESSED || iStatus == VORN_SIGCOMP_COLD_START_TOO_LONG ||
         (iStatus >= VORN_SIGCOMP_PEER_SHORT && iStatus <= 18);
}

// Outcomes of decompressions not yet acted on, by key.
std::map<uintptr_t, std::deque<Output>> g_outcomes;
void OnDecompressed(uintptr_t uiKey, int iStatus, uint8_t* pData, uint32_t uiLength) {
  Output out;
  OnData(reinterpret_cast<uintptr_t>(&out), iStatus, pData, uiLength);
  g_outcomes[uiKey].push_back(std::move(out));
}

// TCP connections by socket: the key of a SigComp stream, 0 for plain SIP.
std::map<int32_t, uintptr_t> g_streams;

void OnInit(int iStatus) { g_bEnabled = iStatus == 1; }
void OnConfigured(int) {}
void OnShutDown(int) {}

bool IsStream(const IFX_SIP_Txn* pTxn) { return pTxn->peer.ucTransport != IFX_SIP_UDP; }

// The digest by which a NACK names a message we sent ("" for none): over a
// stream, that of the message without its record marking.
std::string SentDigest(const IFX_SIP_Txn* pTxn, const std::string& sSent) {
  uint8_t aucDigest[QOR_SHA1_DIGEST_SIZE];
  if (vorn_sigcomp_sent_digest(reinterpret_cast<const uint8_t*>(sSent.data()),
                               static_cast<uint32_t>(sSent.size()), IsStream(pTxn),
                               aucDigest) != 1)
    return "";
  return std::string(reinterpret_cast<const char*>(aucDigest), sizeof aucDigest);
}

// Replaces the text in psWire by its compressed form in the compartment,
// keeping the text for a NACK and the digest by which a NACK names it.
// Over a stream transport the compressed message comes record-marked.
int CompressWith(IFX_SIP_Txn* pTxn, uint32_t uiId, std::string* psWire) {
  pTxn->uiCompartment = uiId;
  Output out;
  vorn_sigcomp_compress(uiId, reinterpret_cast<uintptr_t>(&out), IsStream(pTxn),
                        reinterpret_cast<const uint8_t*>(psWire->data()),
                        static_cast<uint32_t>(psWire->size()), OnData);
  if (out.iStatus == VORN_SIGCOMP_SENT_UNCOMPRESSED) return 0;
  if (!CarriesMessage(out.iStatus)) {
    IFX_SIP_LOG(1, "SIGCOMP Compression failed => IFX_SIP_NotifyCompression");
    return -1;
  }
  for (Compartment& c : g_compartments)
    if (c.uiId == uiId) {
      c.sHash = SentDigest(pTxn, out.sData);
      c.uiTxn = pTxn->uiId;
    }
  pTxn->sPlain.swap(*psWire);
  psWire->swap(out.sData);
  return 0;
}

void OnReset(int, uint32_t, uintptr_t) {}

// A NACK names our message by its digest: the text is compressed again
// (after a reset of the compartment unless the peer only lost a state) and
// the new bytes replace the old ones for this and later retransmissions.
void AnswerNack(x_IFX_SIP_Instance* pInst, int iReason, const std::string& sNamed) {
  const std::string sHash =
      sNamed.size() > QOR_SHA1_DIGEST_SIZE ? sNamed.substr(sNamed.size() - QOR_SHA1_DIGEST_SIZE)
                                           : sNamed;
  for (const Compartment& c : g_compartments) {
    if (c.sHash != sHash) continue;
    IFX_SIP_Txn* pTxn = IFX_SIP_TxnFindById(pInst->pTxnLayer, c.uiTxn);
    if (pTxn == nullptr || pTxn->sPlain.empty()) {
      IFX_SIP_LOG(1, "Wrong Transaction ID");
      return;
    }
    if (iReason != kStateNotFound) vorn_sigcomp_compartment_reset(0, c.uiId, OnReset);
    std::string& sSent = SentDigest(pTxn, pTxn->sAck) == sHash ? pTxn->sAck : pTxn->sWire;
    std::string sText = pTxn->sPlain;
    if (CompressWith(pTxn, c.uiId, &sText) != 0) return;
    sSent.swap(sText);
    IfxSipTxnTransmit(pTxn, sSent);
    return;
  }
}

int Compress(void*, IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pMsg, std::string* psWire) {
  if (!g_bEnabled) return 0;
  osip_message_t* pOsip = pMsg->pOsip;
  uint32_t uiId = 0;
  if (MSG_IS_REQUEST(pOsip)) {
    const std::string sKey = NextHopKey(pOsip);
    if (sKey.empty()) return 0;
    uiId = CompartmentFor(sKey);
    MarkVia(pOsip);
    if (uiId == 0 || IfxSipTxnSerialise(pMsg, *psWire) != 0) return -1;
  } else {
    uiId = pTxn->uiCompartment;
    const std::string sKey = uiId == 0 ? ViaKey(pOsip, true) : "";
    if (uiId == 0 && sKey.empty()) return 0;
    if (uiId == 0 && (uiId = CompartmentFor(sKey)) == 0) return -1;
  }
  return CompressWith(pTxn, uiId, psWire);
}

// The compartment a parsed message's state belongs to: the sender's Via for
// a request, the client transaction's for a response.
uint32_t ReceivedCompartment(x_IFX_SIP_Instance* pInst, osip_message_t* pOsip,
                             const x_IFX_SIP_Peer& xPeer) {
  if (MSG_IS_REQUEST(pOsip)) return CompartmentFor(ViaKey(pOsip, false));
  IFX_SIP_Txn* pTxn = pOsip->cseq != nullptr && pOsip->cseq->method != nullptr
                          ? IfxSipTxnFind(pInst->pTxnLayer, pOsip, false, pOsip->cseq->method)
                          : nullptr;
  if (pTxn != nullptr && pTxn->uiCompartment != 0) return pTxn->uiCompartment;
  return CompartmentFor(HostPortKey(xPeer.acAddress, std::to_string(xPeer.usPort).c_str()));
}

bool StartsSigComp(const char* pBytes, uint32_t uiLength) {
  return uiLength > 0 && (static_cast<uint8_t>(pBytes[0]) & 0xF8) == 0xF8;
}

void OnConfirmedOrAbandoned(int, uintptr_t) {}

// The bytes did not decompress: neither a message, nor the wait for the
// rest of one, nor a NACK to send or answer.
bool DidNotDecompress(int iStatus) {
  return iStatus != VORN_SIGCOMP_DECOMPRESSED && iStatus != VORN_SIGCOMP_MORE_INPUT &&
         iStatus != VORN_SIGCOMP_SEND_NACK && iStatus < VORN_SIGCOMP_NACK_RECEIVED;
}

// Acts on one outcome of the key's decompression; false once the bytes
// cannot be followed any further (the stream's connection is closed).
bool ActOn(x_IFX_SIP_Instance* pInst, uintptr_t uiKey, const Output& out,
           const x_IFX_SIP_Peer& xPeer, int32_t iSocket) {
  IFX_SIP_LOG(1, "DeCompress Notify %d", out.iStatus);
  if (out.iStatus == VORN_SIGCOMP_DECOMPRESSED) {
    IFX_SIP_StackDispatch(pInst, out.sData.data(), static_cast<uint32_t>(out.sData.size()), xPeer,
                          iSocket, uiKey);
  } else if (out.iStatus > VORN_SIGCOMP_NACK_RECEIVED) {
    AnswerNack(pInst, out.iStatus - VORN_SIGCOMP_NACK_RECEIVED, out.sData);
  } else if (out.iStatus == VORN_SIGCOMP_SEND_NACK) {
    IFX_SIP_SendBytes(0, out.sData.data(), static_cast<uint32_t>(out.sData.size()), &xPeer,
                      iSocket);
  } else if (DidNotDecompress(out.iStatus) && iSocket >= 0) {
    IFX_SIP_TcpDrop(iSocket);  // a stream that does not decompress cannot be resynchronised
    return false;
  }
  return true;
}

// Acts on the key's outcomes in order: dispatching a message confirms it,
// and on a stream that lets the next message of the same chunk decompress,
// which queues its outcome behind. 2 when a message did not decompress.
int ActOnOutcomes(x_IFX_SIP_Instance* pInst, uintptr_t uiKey, const x_IFX_SIP_Peer& xPeer,
                  int32_t iSocket) {
  int iResult = 1;
  for (auto it = g_outcomes.find(uiKey); it != g_outcomes.end() && !it->second.empty();
       it = g_outcomes.find(uiKey)) {
    const Output out = std::move(it->second.front());
    it->second.pop_front();
    if (DidNotDecompress(out.iStatus)) iResult = 2;
    if (!ActOn(pInst, uiKey, out, xPeer, iSocket)) break;
  }
  g_outcomes.erase(uiKey);
  return iResult;
}

}  // namespace

void IFX_SIP_SigCompStart(x_IFX_SIP_Instance* pInst) {
  g_bEnabled = false;
  if (pInst->xConfig.ucSigComp == 0) return;
  vorn_sigcomp_init(static_cast<uint16_t>(pInst->xConfig.uiCompressionStart), OnInit);
  if (g_bEnabled) vorn_sigcomp_configure(32768, 32, 2, OnConfigured);
  if (!g_bEnabled) IFX_SIP_LOG(1, "<SIP-TUMain> SigComp Init Failed");
}

// The system's compartments and states end with the loop, so that a new
// start begins afresh.
void IFX_SIP_SigCompStop(x_IFX_SIP_Instance* pInst) {
  if (pInst->xConfig.ucSigComp == 0) return;
  vorn_sigcomp_shutdown(OnShutDown);
  g_compartments.clear();
  g_streams.clear();
  g_outcomes.clear();
  g_bEnabled = false;
}

int IFX_SIP_SigCompCompress(void* pCtx, IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pMsg,
                            std::string* psWire) {
  return Compress(pCtx, pTxn, pMsg, psWire);
}

void IFX_SIP_SigCompConfirm(x_IFX_SIP_Instance* pInst, x_IFX_SIP_Message* pMsg,
                            const x_IFX_SIP_Peer& xPeer, uintptr_t uiKey) {
  const uint32_t uiId = pMsg != nullptr ? ReceivedCompartment(pInst, pMsg->pOsip, xPeer) : 0;
  vorn_sigcomp_decompression_confirm(uiId, uiKey, OnConfirmedOrAbandoned);
}

int IFX_SIP_SigCompReceive(x_IFX_SIP_Instance* pInst, const char* pBytes, uint32_t uiLength,
                           const x_IFX_SIP_Peer& xPeer) {
  if (!g_bEnabled || !StartsSigComp(pBytes, uiLength)) return 3;
  const uintptr_t uiKey = ++g_uiLastKey;
  vorn_sigcomp_decompress(uiKey, 0, reinterpret_cast<const uint8_t*>(pBytes), uiLength,
                          OnDecompressed);
  const int iResult = ActOnOutcomes(pInst, uiKey, xPeer, -1);
  // A datagram that brought no message still ends its decompression.
  vorn_sigcomp_decompression_confirm(0, uiKey, OnConfirmedOrAbandoned);
  return iResult;
}

int IFX_SIP_SigCompReceiveStream(x_IFX_SIP_Instance* pInst, const char* pBytes,
                                 uint32_t uiLength, const x_IFX_SIP_Peer& xPeer,
                                 int32_t iSocket) {
  if (!g_bEnabled || uiLength == 0) return 3;
  auto it = g_streams.find(iSocket);
  if (it == g_streams.end())
    it = g_streams.emplace(iSocket, StartsSigComp(pBytes, uiLength) ? ++g_uiLastKey : 0).first;
  const uintptr_t uiKey = it->second;
  if (uiKey == 0) return 3;
  vorn_sigcomp_decompress(uiKey, 1, reinterpret_cast<const uint8_t*>(pBytes), uiLength,
                          OnDecompressed);
  return ActOnOutcomes(pInst, uiKey, xPeer, iSocket);
}

void IFX_SIP_SigCompStreamClosed(int32_t iSocket) {
  auto it = g_streams.find(iSocket);
  if (it == g_streams.end()) return;
  const uintptr_t uiKey = it->second;
  g_streams.erase(it);
  if (uiKey == 0) return;
  g_outcomes.erase(uiKey);
  vorn_sigcomp_decompression_abandon(uiKey, OnConfirmedOrAbandoned);
}
