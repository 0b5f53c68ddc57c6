// The kit's register engine on the transactions the core owns: each
// REGISTER goes in a transaction of its own, to the client's next hop (a
// name is resolved on a lookup thread first), and its outcome reaches the
// instance's register-client set. The table of clients is touched only under
// the kit mutex; every call into the core runs without it, and the client
// is found again by id afterwards, as a callback may have released it.
#include <array>
#include <cstring>
#include <string>

#include "ifx_sip_register.h"
#include "ifx_sip_stack_private.h"
#include "qor_random.h"

namespace {

constexpr uint32_t kSlotBits = 12;
constexpr uint32_t kSlots = 1u << kSlotBits;  // slot 0 stays unused: id 0 names none

struct Client {
  bool bInUse;
  uint32_t uiGeneration;
  void* pAppData;
  uint8_t ucInstance;
  uint8_t ucInterface;
  std::string nextHop;
  uint16_t usLocalPort;
  uint16_t usPort;
  uint8_t ucTransport;
  std::string callId, fromTag;
  uint32_t uiCSeq;
  bool bBusy;        // a REGISTER is being resolved or runs in uiTxn
  bool bDeregister;  // the REGISTER running has expiry 0
  x_IFX_SIP_TxnId uiTxn;
  x_IFX_SIP_Message* pPending;  // waits for its next hop's address
  std::string registrar, aor;
  x_IFX_SIP_Message* pLast;  // the last final response
  // Where the last accepted REGISTER went (address, port, transport,
  // interface): the flow its keep-alives keep open (RFC 5626 3.5.1).
  bool bFlow;
  x_IFX_SIP_Peer flow;
};

std::array<Client, kSlots> g_clients;  // touched only under the kit mutex

class KitLock {
 public:
  KitLock() { IFX_SIP_LockMutex(IFX_SIP_KitMutex()); }
  ~KitLock() { IFX_SIP_UnlockMutex(IFX_SIP_KitMutex()); }
  KitLock(const KitLock&) = delete;
  KitLock& operator=(const KitLock&) = delete;
};

// The SIP thread's lookup delivery holds the kit mutex: the engine gives
// it back for the core's callbacks and takes it again before returning.
class KitUnlock {
 public:
  KitUnlock() { IFX_SIP_UnlockMutex(IFX_SIP_KitMutex()); }
  ~KitUnlock() { IFX_SIP_LockMutex(IFX_SIP_KitMutex()); }
  KitUnlock(const KitUnlock&) = delete;
  KitUnlock& operator=(const KitUnlock&) = delete;
};

uint32_t SlotOf(x_IFX_SIP_RegClientId uiId) { return uiId & (kSlots - 1); }

x_IFX_SIP_RegClientId IdOf(uint32_t uiSlot) {
  return (g_clients[uiSlot].uiGeneration << kSlotBits) | uiSlot;
}

// Under the kit mutex: the live client with this id, or null.
Client* Find(x_IFX_SIP_RegClientId uiId) {
  uint32_t uiSlot = SlotOf(uiId);
  if (uiSlot == 0 || !g_clients[uiSlot].bInUse || IdOf(uiSlot) != uiId) return nullptr;
  return &g_clients[uiSlot];
}

void* IdAsData(x_IFX_SIP_RegClientId uiId) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(uiId));
}

x_IFX_SIP_RegClientId IdFromData(const void* pData) {
  return static_cast<x_IFX_SIP_RegClientId>(reinterpret_cast<uintptr_t>(pData));
}

// What one call into the core needs, copied under the kit mutex.
struct Target {
  x_IFX_SIP_RegClientCallbacks xSet;
  void* pAppData;
};

bool TargetOf(x_IFX_SIP_RegClientId uiId, Target* pTarget) {
  KitLock lock;
  const Client* pClient = Find(uiId);
  const x_IFX_SIP_Instance* pInst =
      pClient != nullptr ? IFX_SIP_Instance(pClient->ucInstance) : nullptr;
  if (pInst == nullptr) return false;
  *pTarget = {pInst->xRegClient, pClient->pAppData};
  return true;
}

// Calls slot iSlot of the client's set with (pArg1, pArg2, application
// data); 0 when the slot or the client is gone.
int Call(x_IFX_SIP_RegClientId uiId, int iSlot, void* pArg1, void* pArg2) {
  Target xTarget{};
  if (!TargetOf(uiId, &xTarget) || xTarget.xSet.apfn[iSlot] == nullptr) return 0;
  return xTarget.xSet.apfn[iSlot](pArg1, pArg2, xTarget.pAppData);
}

// Every slot but the next hop's takes the client's event record second.
int Notify(x_IFX_SIP_RegClientId uiId, int iSlot, void* pArg1, x_IFX_SIP_Message* pMsg) {
  x_IFX_SIP_RegEvent xEvent{uiId, pMsg};
  return Call(uiId, iSlot, pArg1, &xEvent);
}

void* AsArg(int iValue) { return reinterpret_cast<void*>(static_cast<intptr_t>(iValue)); }

// Under the kit mutex: the REGISTER is over, the client may send again.
void EndRequest(Client* pClient) {
  pClient->bBusy = false;
  pClient->uiTxn = 0;
  IFX_SIP_MsgRelease(&pClient->pPending);
}

void Forget(Client* pClient) {
  EndRequest(pClient);
  IFX_SIP_MsgRelease(&pClient->pLast);
  uint32_t uiGeneration = pClient->uiGeneration;
  *pClient = Client{};
  pClient->uiGeneration = uiGeneration;
}

// A REGISTER that never went out (or whose transaction failed) is reported
// as a time-out of the given type.
void ReportUnsent(x_IFX_SIP_RegClientId uiId, int iType) {
  {
    KitLock lock;
    Client* pClient = Find(uiId);
    if (pClient == nullptr) return;
    EndRequest(pClient);
  }
  Notify(uiId, 0, AsArg(iType), nullptr);
}

std::string NameAddr(const std::string& text) {
  return text.find('<') != std::string::npos ? text : "<" + text + ">";
}

std::string UriOf(const std::string& text) {
  size_t open = text.find('<');
  size_t close = open != std::string::npos ? text.find('>', open) : std::string::npos;
  return close != std::string::npos ? text.substr(open + 1, close - open - 1) : text;
}

// 64 unguessable bits as 16 hex digits, for the From tag and the Call-ID.
std::string RandomHex() {
  uint8_t aucBytes[8] = {};
  if (Qor_IsFailure(Qor_RandomFill(aucBytes, sizeof aucBytes))) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t uc : aucBytes) text += {kHex[uc >> 4], kHex[uc & 15]};
  return text;
}

// Replaces every instance of the header by one with sValue.
bool SetHeader(x_IFX_SIP_Message* pMsg, int32_t iId, const std::string& sValue) {
  x_IFX_SIP_Header xHeader{};
  while (IFX_SIP_GetHeader(pMsg, iId, 1, &xHeader) == 0)
    if (IFX_SIP_RemoveHeader(pMsg, &xHeader) != 0) return false;
  return IFX_SIP_AddHeader(pMsg, iId, sValue.c_str(), &xHeader) == 0;
}

// The REGISTER's own headers: the client's Call-ID and From tag, the next
// CSeq, To the address of record, the expiry.
bool FillRegister(Client* pClient, x_IFX_SIP_Message* pMsg, uint32_t uiExpires) {
  if (pClient->callId.empty()) {
    pClient->callId = RandomHex();
    pClient->fromTag = RandomHex();
  }
  if (pClient->callId.empty() || pClient->fromTag.empty()) return false;
  ++pClient->uiCSeq;
  x_IFX_SIP_Header xHeader{};
  return IFX_SIP_MsgSetMethod(pMsg, "REGISTER") == 0 &&
         IFX_SIP_MsgSetRequestUri(pMsg, UriOf(pClient->registrar).c_str()) == 0 &&
         SetHeader(pMsg, IFX_SIP_HDR_TO, NameAddr(pClient->aor)) &&
         SetHeader(pMsg, IFX_SIP_HDR_FROM, NameAddr(pClient->aor) + ";tag=" + pClient->fromTag) &&
         SetHeader(pMsg, IFX_SIP_HDR_CALL_ID, pClient->callId) &&
         SetHeader(pMsg, IFX_SIP_HDR_CSEQ, std::to_string(pClient->uiCSeq) + " REGISTER") &&
         SetHeader(pMsg, IFX_SIP_HDR_EXPIRES, std::to_string(uiExpires)) &&
         (IFX_SIP_HeaderCount(pMsg, IFX_SIP_HDR_MAX_FORWARDS) > 0 ||
          IFX_SIP_AddHeader(pMsg, IFX_SIP_HDR_MAX_FORWARDS, "70", &xHeader) == 0);
}

// An IPv4 or IPv6 literal needs no lookup.
bool IsNumeric(const std::string& host) {
  if (host.find(':') != std::string::npos) return true;
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

void* PortAsArg(uint16_t usPort) { return reinterpret_cast<void*>(static_cast<uintptr_t>(usPort)); }

// Sends the pending REGISTER to the next hop's resolved address, or, with
// no next hop (an empty address), where the transaction layer locates the
// registrar (RFC 3263: NAPTR, SRV, then address records of its domain).
// Called without the kit mutex. -1 (or IFX_SIP_ERR_NO_TIMER) when it did
// not go out (the client then is idle again).
int SendResolved(x_IFX_SIP_RegClientId uiId, const std::string& address) {
  uint16_t usPort = 0, usLocalPort = 0;
  uint8_t ucInstance = 0, ucInterface = 0, ucTransport = IFX_SIP_UDP;
  std::string registrar, aor;
  {
    KitLock lock;
    const Client* pClient = Find(uiId);
    if (pClient == nullptr || pClient->pPending == nullptr) return -1;
    usPort = pClient->usPort;
    usLocalPort = pClient->usLocalPort;
    ucInstance = pClient->ucInstance;
    ucInterface = pClient->ucInterface;
    ucTransport = pClient->ucTransport;
    registrar = pClient->registrar;
    aor = pClient->aor;
  }
  if (!address.empty()) Call(uiId, 3, const_cast<char*>(address.c_str()), PortAsArg(usPort));
  x_IFX_SIP_TxnId uiTxn = 0;
  if (IFX_SIP_TransactionCreate(ucInstance, IdAsData(uiId), &uiTxn) != 0) return -1;
  x_IFX_SIP_Message* pMsg = nullptr;
  bool ok = IFX_SIP_TransactionBind(uiTxn, ucInterface, 0) == 0 &&
            (address.empty() || IFX_SIP_TransactionSetNextHop(uiTxn, address.c_str(), usLocalPort,
                                                              usPort, ucTransport) == 0);
  if (ok) {
    KitLock lock;
    Client* pClient = Find(uiId);
    ok = pClient != nullptr && pClient->pPending != nullptr;
    if (ok) {
      pMsg = pClient->pPending;
      pClient->pPending = nullptr;
      pClient->uiTxn = uiTxn;
    }
  }
  const int iSent = ok ? IFX_SIP_TransactionSendRequest(uiTxn, "REGISTER", registrar.c_str(),
                                                       aor.c_str(), 0, pMsg)
                      : -1;
  IFX_SIP_MsgRelease(&pMsg);
  if (iSent == 0) return 0;
  IFX_SIP_TransactionRelease(uiTxn);
  KitLock lock;
  Client* pClient = Find(uiId);
  if (pClient != nullptr && pClient->uiTxn == uiTxn) EndRequest(pClient);
  return iSent;
}

// The next hop's name, or the registrar's domain, led to no address: the
// REGISTER never went, and the client is idle again.
void ReportUnresolved(x_IFX_SIP_RegClientId uiId) {
  {
    KitLock lock;
    Client* pClient = Find(uiId);
    if (pClient == nullptr) return;
    EndRequest(pClient);
  }
  Notify(uiId, 4, AsArg(IFX_SIP_REG_STATE_DNS_FAILED), nullptr);
}

// On the SIP thread, with the kit mutex held by the loop.
void OnResolved(uint8_t bResolved, const char* pcAddress, void* pData) {
  x_IFX_SIP_RegClientId uiId = IdFromData(pData);
  std::string address = bResolved && pcAddress != nullptr ? pcAddress : "";
  KitUnlock unlock;
  if (address.empty()) {
    ReportUnresolved(uiId);
    return;
  }
  const int iSent = SendResolved(uiId, address);
  if (iSent != 0)
    ReportUnsent(uiId, iSent == IFX_SIP_ERR_NO_TIMER ? IFX_SIP_REG_TIMEOUT_NO_TIMER
                                                      : IFX_SIP_REG_TIMEOUT_NOT_SENT);
}

// The state a final response leads to; 0 for none.
int StateOf(int iCode, bool bDeregister) {
  if (iCode < 300) return bDeregister ? IFX_SIP_REG_STATE_UNREGISTERED : 0;
  if (iCode == 401) return IFX_SIP_REG_STATE_AUTH;
  if (iCode == 407) return IFX_SIP_REG_STATE_PROXY_AUTH;
  if (iCode < 400) return IFX_SIP_REG_STATE_REDIRECTED;
  return IFX_SIP_REG_STATE_FAILED;
}

// The REGISTER's transaction ended with a final response: it is kept as
// the last one, the transaction goes back to the kit, and the core hears
// of it. The client of a completed de-REGISTER ends here.
int OnResponse(x_IFX_SIP_Message* pResponse, const x_IFX_SIP_Transaction* pTrans, void*) {
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  if (iCode < 200) return 0;
  x_IFX_SIP_RegClientId uiId = IdFromData(pTrans->pAppData);
  bool bDeregister = false, bLocated = false;
  {
    KitLock lock;
    Client* pClient = Find(uiId);
    if (pClient == nullptr || pClient->uiTxn != pTrans->uiTxn) return 0;
    IFX_SIP_MsgRelease(&pClient->pLast);
    IFX_SIP_MsgCopy(pResponse, &pClient->pLast);
    bDeregister = pClient->bDeregister;
    bLocated = pClient->nextHop.empty();
    pClient->bFlow = iCode < 300 && !bDeregister;
    pClient->flow = pTrans->xPeer;
    EndRequest(pClient);
  }
  IFX_SIP_TransactionRelease(pTrans->uiTxn);
  // A located registrar is known by where its answer came from.
  if (bLocated)
    Call(uiId, 3, const_cast<char*>(pTrans->xPeer.acAddress), PortAsArg(pTrans->xPeer.usPort));
  const int iState = StateOf(iCode, bDeregister);
  // The unregistered state goes first: the response may end the core's client.
  if (iState == IFX_SIP_REG_STATE_UNREGISTERED) Notify(uiId, 4, AsArg(iState), pResponse);
  int iResult = Notify(uiId, 2, pResponse, pResponse);
  if (iState != 0 && iState != IFX_SIP_REG_STATE_UNREGISTERED)
    Notify(uiId, 4, AsArg(iState), pResponse);
  if (iState == IFX_SIP_REG_STATE_UNREGISTERED) IFX_SIP_RegClientRelease(uiId);
  return iResult;
}

int OnError(x_IFX_SIP_Transaction* pTrans, int iError, void*) {
  x_IFX_SIP_RegClientId uiId = IdFromData(pTrans->pAppData);
  bool bLocated = false;
  {
    KitLock lock;
    Client* pClient = Find(uiId);
    if (pClient == nullptr || pClient->uiTxn != pTrans->uiTxn) return 0;
    bLocated = pClient->nextHop.empty();
  }
  IFX_SIP_TransactionRelease(pTrans->uiTxn);
  if (bLocated && iError == IFX_SIP_TRANS_ERR_ADDRESS) {
    ReportUnresolved(uiId);
    return 0;
  }
  ReportUnsent(uiId, iError == IFX_SIP_TRANS_ERR_TIMEOUT     ? IFX_SIP_REG_TIMEOUT_NO_RESPONSE
                     : iError == IFX_SIP_TRANS_ERR_TRANSPORT ? IFX_SIP_REG_TIMEOUT_TRANSPORT
                     : iError == IFX_SIP_TRANS_ERR_NO_TIMER  ? IFX_SIP_REG_TIMEOUT_NO_TIMER
                                                             : IFX_SIP_REG_TIMEOUT_ADDRESS);
  return 0;
}

int OnEncode(x_IFX_SIP_Message* pMsg, const x_IFX_SIP_Transaction* pTrans, void*) {
  if (IFX_SIP_MsgGetKind(pMsg) != IFX_SIP_MSG_REQUEST) return 0;
  return Notify(IdFromData(pTrans->pAppData), 1, pMsg, nullptr);
}

// REGISTER transactions come back to the engine through the per-method set.
const x_IFX_SIP_MethodCallbacks kRegisterMethod{nullptr, OnResponse, OnError, OnEncode, nullptr};

}  // namespace

int IFX_SIP_RegClientSetCallbacks(uint8_t ucInstance, const x_IFX_SIP_RegClientCallbacks* pSet) {
  KitLock lock;
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  if (pInst == nullptr || pSet == nullptr) return -1;
  pInst->xRegClient = *pSet;
  return 0;
}

int IFX_SIP_RegClientCreate(void* pAppData, x_IFX_SIP_RegClientId* puiClient) {
  if (puiClient == nullptr) return -1;
  *puiClient = 0;
  KitLock lock;
  for (uint32_t uiSlot = 1; uiSlot < kSlots; ++uiSlot) {
    Client& client = g_clients[uiSlot];
    if (client.bInUse) continue;
    client.bInUse = true;
    client.uiGeneration = (client.uiGeneration + 1) & 0xFFFFFu;
    client.pAppData = pAppData;
    client.ucTransport = IFX_SIP_UDP;
    *puiClient = IdOf(uiSlot);
    return 0;
  }
  return -1;
}

int IFX_SIP_RegClientBind(x_IFX_SIP_RegClientId uiClient, uint8_t ucInstance, uint8_t ucInterface) {
  KitLock lock;
  Client* pClient = Find(uiClient);
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  if (pClient == nullptr || pInst == nullptr || !pInst->bRunning ||
      ucInterface >= pInst->ucInterfaceSlots)
    return -1;
  pInst->axMethods[IFX_SIP_REGISTER] = kRegisterMethod;
  pClient->ucInstance = ucInstance;
  pClient->ucInterface = ucInterface;
  return 0;
}

int IFX_SIP_RegClientSetNextHop(x_IFX_SIP_RegClientId uiClient, const char* pcAddress,
                                uint16_t usLocalPort, uint16_t usPort, uint8_t ucTransport) {
  if (pcAddress == nullptr || std::strlen(pcAddress) >= kIfxSipAddressSize ||
      (ucTransport != IFX_SIP_UDP && ucTransport != IFX_SIP_TCP))
    return -1;
  KitLock lock;
  Client* pClient = Find(uiClient);
  if (pClient == nullptr) return -1;
  pClient->nextHop = pcAddress;
  pClient->usLocalPort = usLocalPort;
  pClient->usPort = usPort != 0 ? usPort : 5060;
  pClient->ucTransport = ucTransport;
  return 0;
}

int IFX_SIP_SendRegisterRequest(x_IFX_SIP_RegClientId uiClient, x_IFX_SIP_Message* pMsg,
                                uint32_t uiExpires, const char* pcRegistrar, const char* pcAor,
                                uint32_t) {
  std::string host;
  uint8_t ucInstance = 0, ucInterface = 0;
  {
    KitLock lock;
    Client* pClient = Find(uiClient);
    bool ok = pClient != nullptr && !pClient->bBusy && pcRegistrar != nullptr && pcAor != nullptr &&
              (pMsg != nullptr || IFX_SIP_MsgAlloc(&pMsg) == 0);
    if (ok) {
      pClient->registrar = pcRegistrar;
      pClient->aor = pcAor;
      ok = FillRegister(pClient, pMsg, uiExpires);
    }
    if (!ok) {
      IFX_SIP_MsgRelease(&pMsg);
      return -1;
    }
    pClient->bBusy = true;
    pClient->bDeregister = uiExpires == 0;
    pClient->pPending = pMsg;
    ucInstance = pClient->ucInstance;
    ucInterface = pClient->ucInterface;
    host = pClient->nextHop;
  }
  // A literal address goes at once, and so does a REGISTER without a next
  // hop (the transaction layer locates the registrar), so that a refusal
  // (by the encode hook too) is this call's answer; a name is resolved on a
  // lookup thread and its outcome reported through the callbacks.
  if (host.empty() || IsNumeric(host)) return SendResolved(uiClient, host);
  if (IFX_SIP_ResolveHost(ucInstance, ucInterface, host.c_str(), 0, OnResolved,
                          IdAsData(uiClient)) == 0)
    return 0;
  KitLock lock;
  Client* pClient = Find(uiClient);
  if (pClient != nullptr) EndRequest(pClient);
  return -1;
}

int IFX_SIP_RegClientGetLastResponse(x_IFX_SIP_RegClientId uiClient, x_IFX_SIP_Message** ppCopy) {
  if (ppCopy == nullptr) return -1;
  *ppCopy = nullptr;
  KitLock lock;
  const Client* pClient = Find(uiClient);
  if (pClient == nullptr || pClient->pLast == nullptr) return -1;
  return IFX_SIP_MsgCopy(pClient->pLast, ppCopy);
}

int IFX_SIP_RegClientRelease(x_IFX_SIP_RegClientId uiClient) {
  x_IFX_SIP_TxnId uiTxn = 0;
  {
    KitLock lock;
    Client* pClient = Find(uiClient);
    if (pClient == nullptr) return -1;
    uiTxn = pClient->uiTxn;
    Forget(pClient);
  }
  if (uiTxn != 0) IFX_SIP_TransactionRelease(uiTxn);
  return 0;
}

// RFC 5626 3.5.1: a double CRLF on each registration's flow keeps the
// NAT binding (and a TCP connection) open; a registrar reads it as nothing,
// and over TCP answers it with a single CRLF.
int IFX_SIP_RegClientKeepAlive(uint8_t ucInstance, uint8_t ucInterface) {
  static const char kPing[] = "\r\n\r\n";
  KitLock lock;
  int iSent = 0;
  for (const Client& client : g_clients)
    if (client.bInUse && client.bFlow && client.ucInstance == ucInstance &&
        client.ucInterface == ucInterface &&
        IFX_SIP_SendBytes(ucInstance, kPing, sizeof kPing - 1, &client.flow, -1) >= 0)
      ++iSent;
  return iSent;
}
