// Inside the kit's instance: its record, the transport sockets it opens
// through the porting layer, and the TCP framing of received streams.
#ifndef IFX_SIP_STACK_PRIVATE_H
#define IFX_SIP_STACK_PRIVATE_H

#include "ifx_sip_kit.h"
#include "ifx_sip_port.h"
#include "ifx_sip_transaction.h"

// ---- Transport sockets -------------------------------------------------------
// Result codes written into the kit's error out-parameter.
enum e_IFX_SIP_TransportCode : int32_t {
  IFX_SIP_TC_DONE = 6,
  IFX_SIP_TC_UDP_SOCKET = 9,
  IFX_SIP_TC_TIMED_OUT = 10,
  IFX_SIP_TC_REFUSED = 11,
  IFX_SIP_TC_HOST_UNREACHABLE = 12,
  IFX_SIP_TC_NET_UNREACHABLE = 13,
  IFX_SIP_TC_NO_TRANSPORT = 14,
  IFX_SIP_TC_BIND = 16,
  IFX_SIP_TC_SEND = 18,
  IFX_SIP_TC_IN_PROGRESS = 19,
  IFX_SIP_TC_SOCKET = 21,
  IFX_SIP_TC_LISTEN = 22,
  IFX_SIP_TC_CONNECT = 23,
  IFX_SIP_TC_NOT_OFFERED = 24,
  IFX_SIP_TC_ADDRESS_REFUSED = 25,  // a bind failing for another reason than a taken port
};
// One transport address the stack talks to.
struct x_IFX_SIP_Connection {
  uint8_t ucAddressKind;  // 0 IPv4, 1 IPv6
  char acLocal[kIfxSipAddressSize];
  uint16_t usLocalPort;
  char acRemote[kIfxSipAddressSize];
  uint16_t usRemotePort;
  uint8_t ucTransport;  // e_IFX_SIP_Transport
  uint8_t ucInstance;
  uint8_t ucInterface;
  int32_t iSocket;
  uint8_t bIncoming;     // accepted from a peer, not opened by us
  uint64_t uiLastUse;    // order of the last send or receive
  uint64_t uiLastUseMs;  // and its monotonic time
  uint64_t uiMessageSinceMs;  // when the message now arriving began; 0 between messages
};
constexpr uint32_t kIfxSipReceiveSize = 65535;

int IFX_SIP_CreateSocket(const char* pcLocal, uint16_t usPort);  // a bound UDP socket's id, or -1
int IFX_SIP_StartServer(uint8_t ucInstance, uint8_t ucInterface, int32_t* piTcp, int32_t* piUdp,
                        uint16_t usPort, int32_t* piCode);
int IFX_SIP_OpenConnection(x_IFX_SIP_Connection* pConn, int32_t* piSocket, int32_t* piCode);
void IFX_SIP_CloseConnection(uint8_t ucInstance, int32_t iSocket);
int IFX_SIP_AcceptConnection(int32_t iListening, int32_t* piSocket, x_IFX_SIP_Peer* pPeer);
int IFX_SIP_GetConnectionState(int32_t iSocket, uint8_t bConnectResult);
// Never waits: bytes the socket does not take at once are held back and
// sent by the loop (IFX_SIP_TcpFlush) as the socket becomes writable.
int IFX_SIP_SendOverTcp(const char* pMsg, uint32_t uiLength, const x_IFX_SIP_Connection* pConn,
                        int32_t* piCode);
// On a writable socket: 0 when nothing is held back any more, 1 while bytes
// still wait, -1 when the connection failed under them.
int IFX_SIP_TcpFlush(int32_t iSocket);
// Closes a connection that failed; when it held bytes back, the client
// transactions that sent to its peer fail as on a failed send. A peer that
// takes no byte for a quarter of the transaction time-out is dropped so.
void IFX_SIP_TcpDrop(int32_t iSocket);
int IFX_SIP_SendOverUdp(const char* pMsg, uint32_t uiLength, const x_IFX_SIP_Connection* pConn,
                        int32_t* piCode);
int IFX_SIP_SendOverUdpFromInterface(const char* pMsg, uint32_t uiLength,
                                     const x_IFX_SIP_Connection* pConn, int32_t* piCode);
int IFX_SIP_SendOverTls(const x_IFX_SIP_Connection* pConn, uint32_t uiLength, const char* pMsg,
                        int32_t* piCode);
int IFX_SIP_RecvOverTcp(const x_IFX_SIP_Connection* pConn, uint8_t* pBuffer, x_IFX_SIP_Peer* pPeer);
// One datagram of the interface: its length, kIfxSipNothingQueued when none
// waits, -1 on a failure. The byte after it reads 0 where the buffer has room.
constexpr int kIfxSipNothingQueued = -2;
int IFX_SIP_RecvOverUdp(uint8_t ucInstance, uint8_t ucInterface, uint8_t* pBuffer,
                        x_IFX_SIP_Peer* pPeer);

// ---- TCP framing -----------------------------------------------------------------
// One assembler per TCP connection cuts the stream into messages by
// Content-Length; a message over 65,535 bytes is reported too large.
struct x_IFX_SIP_TcpAssembler;
int IFX_SIP_TcpAssemblerInit();
void IFX_SIP_TcpAssemblerDeInit();
int IFX_SIP_TcpAssemblerCreateAndAddInstance(int32_t iSocket);
int IFX_SIP_TcpAssemblerDeleteInstance(int32_t iSocket);
x_IFX_SIP_TcpAssembler* IFX_SIP_TcpAssemblerGetInstance(int32_t iSocket);
// Feeds bytes until the input ends or one message is complete; -1 on a
// second Content-Length or one that does not fit 32 bits.
int IFX_SIP_TcpAssemblerAssembleMessage(x_IFX_SIP_TcpAssembler* pAsm, const uint8_t* pData,
                                        uint32_t uiLength, uint32_t* puiConsumed,
                                        uint8_t* pbComplete, uint8_t* pbTooLarge);
const char* IFX_SIP_TcpAssemblerGetMessage(x_IFX_SIP_TcpAssembler* pAsm, uint32_t* puiSize);
void IFX_SIP_TcpAssemblerResetSize(x_IFX_SIP_TcpAssembler* pAsm);
// Whether part of a message has arrived and the rest not yet (CR LF
// keep-alives between messages do not count).
bool IFX_SIP_TcpAssemblerMidMessage(const x_IFX_SIP_TcpAssembler* pAsm);

// ---- The instance ----------------------------------------------------------------
struct x_IFX_SIP_Interface {
  uint8_t bInUse;
  uint8_t bIpv6;
  char acLocal[kIfxSipAddressSize];
  uint16_t usPort;     // the port asked for until the sockets are open, then the one bound
  uint16_t usSearch;   // how many ports above usPort may stand in when it is taken
  int32_t iUdpSocket;
  int32_t iTcpSocket;      // listening
  uint64_t uiBusySinceMs;  // since when its UDP queue was never found empty; 0 it was, last read
  uint32_t uiBindError;    // the socket error code of a refused address (e_Qor_SocketError)
};
constexpr uint32_t kIfxSipMaxPinned = 16;
struct x_IFX_SIP_Instance {
  uint8_t bInUse;
  uint8_t bConfigured;
  x_IFX_SIP_StackConfig xConfig;
  x_IFX_SIP_Interface axInterfaces[kIfxSipMaxInterfaces];
  uint8_t ucInterfaceSlots;
  IFX_SIP_SocketSets xSets;
  x_IFX_SIP_MethodCallbacks axMethods[IFX_SIP_METHOD_OTHER + 1];
  void* apMethodData[IFX_SIP_METHOD_OTHER + 1];
  x_IFX_SIP_RegClientCallbacks xRegClient;
  x_IFX_SIP_CallCallbacks xCall;
  x_IFX_SIP_SubscCallbacks axSubsc[IFX_SIP_PKG_OTHER + 1];
  pfn_IFX_SIP_Event pfnCredential;
  pfn_IFX_SIP_Admit pfnAdmit;  // the core's word on a new request
  void* pAdmitData;
  IFX_SIP_TxnLayer* pTxnLayer;           // lives while the loop runs
  x_IFX_SIP_Peer xDispatchPeer;          // sender of the message being dispatched
  int32_t iDispatchSocket;               // its TCP connection, -1 for UDP
  uint32_t auiPinned[kIfxSipMaxPinned];  // transactions whose callbacks run without the kit mutex
  uint32_t uiReadSinceQuiet;             // messages read since the loop last gave back memory
  uint8_t bRunning;
  uint8_t bStopRequested;
  uint8_t aucReceive[kIfxSipReceiveSize];
};

x_IFX_SIP_Instance* IFX_SIP_Instance(uint8_t ucInstance);  // null when not prepared or in use
// Whether the interface has stayed behind its UDP queue (never found it
// empty) for so long that new calls are to be turned away until it catches up.
bool IFX_SIP_IntakeBehind(const x_IFX_SIP_Instance* pInst, uint8_t ucInterface);
// Timers B, F, H and J: the configured transaction time-out, or 64 x T1.
inline uint32_t IFX_SIP_TxnTimeoutMs(const x_IFX_SIP_StackConfig& xConfig) {
  return xConfig.uiTransactionTimeout != 0 ? xConfig.uiTransactionTimeout : 64u * xConfig.usT1;
}
T_Qor_Mutex IFX_SIP_KitMutex();                            // the one kit mutex
// Moves one slot of the pinned set from uiOld to uiNew (0 is a free slot).
inline void IFX_SIP_Pin(x_IFX_SIP_Instance* pInst, uint32_t uiOld, uint32_t uiNew) {
  for (uint32_t& uiSlot : pInst->auiPinned)
    if (uiSlot == uiOld) {
      uiSlot = uiNew;
      return;
    }
}

// Calls into the core without the kit mutex: core callbacks take the
// ServiceManager mutex, which core threads hold when they call the kit, so
// holding both in opposite orders would deadlock. While the call runs the
// transaction (when one is named) is pinned (another thread's release only
// marks it), and the caller finds it again by id afterwards.
template <typename Call>
int IFX_SIP_CallCore(x_IFX_SIP_Instance* pInst, uint32_t uiTxn, Call call) {
  if (uiTxn != 0) IFX_SIP_Pin(pInst, 0, uiTxn);
  T_Qor_Mutex hKit = IFX_SIP_KitMutex();
  IFX_SIP_UnlockMutex(hKit);
  int iResult = call();
  IFX_SIP_LockMutex(hKit);
  if (uiTxn != 0) IFX_SIP_Pin(pInst, uiTxn, 0);
  return iResult;
}
// Opens the interface's sockets (on its port or a stand-in) and adds them
// to the read set; 0 or the start error (IFX_SIP_ERR_BIND, IFX_SIP_ERR_SOCKET).
int IFX_SIP_InterfaceStart(x_IFX_SIP_Instance* pInst, uint8_t ucInterface);
void IFX_SIP_InterfaceClose(x_IFX_SIP_Instance* pInst, uint8_t ucInterface);
// Remembers an open TCP connection for sending and receiving; when the
// table is full the least recently used accepted connection is closed for
// it (the connections we opened stay). Accepted connections unused for
// twice the transaction time-out are closed.
int IFX_SIP_ConnectionAdd(const x_IFX_SIP_Connection* pConn);
void IFX_SIP_ConnectionUsed(int32_t iSocket);  // a send or receive on it
// After bytes were read: whether a message is still arriving on it.
void IFX_SIP_ConnectionReceiving(int32_t iSocket, bool bMidMessage);
void IFX_SIP_ConnectionRemove(int32_t iSocket);
const x_IFX_SIP_Connection* IFX_SIP_ConnectionBySocket(int32_t iSocket);
const x_IFX_SIP_Connection* IFX_SIP_ConnectionByPeer(uint8_t ucInstance, const char* pcRemote,
                                                     uint16_t usPort);
void IFX_SIP_ConnectionCloseAll(uint8_t ucInstance);
// Sends bytes to the peer from its interface (over TCP on the connection
// given, or on one to the peer, opened when needed).
int IFX_SIP_SendBytes(uint8_t ucInstance, const char* pBytes, uint32_t uiLength,
                      const x_IFX_SIP_Peer* pPeer, int32_t iSocket);
// The instance's transaction layer: created and bound at start-up, destroyed
// at clean-up; received messages go through it to the callback sets.
int IFX_SIP_StackTxnStart(x_IFX_SIP_Instance* pInst);
void IFX_SIP_StackTxnStop(x_IFX_SIP_Instance* pInst);
void IFX_SIP_StackTxnReceive(x_IFX_SIP_Instance* pInst, x_IFX_SIP_Message* pMsg,
                             const x_IFX_SIP_Peer& xPeer,
                             int32_t iSocket);  // takes the message
// A binding flag of the transactions the core owns: the kit releases them
// only when the core asks; the bit is cleared when it does.
constexpr uint32_t kIfxSipTxnCoreOwned = 0x80000000u;
bool IFX_SIP_TxnIsCoreOwned(const IFX_SIP_Txn* pTxn);
void IFX_SIP_TxnSetCoreOwned(IFX_SIP_Txn* pTxn, bool bOwned);
// True while a callback of the transaction runs without the kit mutex: the
// transaction may then only be marked released, never freed, as the kit
// still holds it further up the SIP thread's stack.
bool IFX_SIP_TxnIsPinned(const x_IFX_SIP_Instance* pInst, uint32_t uiTxn);
// Bytes that did not decode: a request among them is answered where it can be.
void IFX_SIP_StackTxnRefuse(x_IFX_SIP_Instance* pInst, const char* pBytes, uint32_t uiLength,
                            const x_IFX_SIP_Peer& xPeer, int32_t iSocket);
// The head of a message over the size bound: a request is answered 513.
void IFX_SIP_StackTxnRefuseTooLarge(x_IFX_SIP_Instance* pInst, const char* pHead,
                                    uint32_t uiLength, const x_IFX_SIP_Peer& xPeer,
                                    int32_t iSocket);
// Locates the target's addresses on a lookup thread for the transaction layer
// (its cookie), delivered to the layer on the SIP thread.
int IFX_SIP_ResolveLocate(int iInterface, const x_IFX_SIP_Peer* pTarget, uintptr_t uiCookie);
// On the SIP thread: hands a posted lookup result to its callback or the layer; forgets all
// lookups.
void IFX_SIP_ResolveDeliver(const uint8_t* pPayload, uint16_t usLength);
// A transaction time-out that fell due at once because the timer table had
// no slot for it (the payload is the timer's cookie).
void IFX_SIP_TimeoutDeliver(const uint8_t* pPayload, uint16_t usLength);
void IFX_SIP_ResolveCancelAll();

// ---- Signalling compression (ifx_sip_sigcomp.cpp) ------------------------------
// Starts the compression system when the configuration asks for it.
void IFX_SIP_SigCompStart(x_IFX_SIP_Instance* pInst);
void IFX_SIP_SigCompStop(x_IFX_SIP_Instance* pInst);
// The transaction layer's compression hook.
int IFX_SIP_SigCompCompress(void* pCtx, IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pMsg,
                            std::string* psWire);
// A received datagram: 3 not a SigComp message (parse it as usual), 1
// handled, 2 it did not decompress (dropped).
int IFX_SIP_SigCompReceive(x_IFX_SIP_Instance* pInst, const char* pBytes, uint32_t uiLength,
                           const x_IFX_SIP_Peer& xPeer);
// A chunk of a TCP connection: 3 when the connection carries plain SIP (its
// first byte decides), else as for a datagram; a stream that does not
// decompress is closed.
int IFX_SIP_SigCompReceiveStream(x_IFX_SIP_Instance* pInst, const char* pBytes,
                                 uint32_t uiLength, const x_IFX_SIP_Peer& xPeer,
                                 int32_t iSocket);
// The connection closed: what its stream held is forgotten.
void IFX_SIP_SigCompStreamClosed(int32_t iSocket);
// Lets a decompressed message's states be kept in its sender's compartment
// (none when pMsg is null: it did not parse).
void IFX_SIP_SigCompConfirm(x_IFX_SIP_Instance* pInst, x_IFX_SIP_Message* pMsg,
                            const x_IFX_SIP_Peer& xPeer, uintptr_t uiKey);
// Decodes one received message and hands it to the transaction layer; a
// non-zero key names the decompression it came from, confirmed either way.
void IFX_SIP_StackDispatch(x_IFX_SIP_Instance* pInst, const char* pBytes, uint32_t uiLength,
                           const x_IFX_SIP_Peer& xPeer, int32_t iSocket, uintptr_t uiKey);

// A request outside any dialog that the kit completes from method, To and
// From (new tag, Call-ID, CSeq 1, Max-Forwards) over pMsg's headers and body.
x_IFX_SIP_Message* IFX_SIP_BuildRequest(const char* pcMethod, const char* pcTo, const char* pcFrom,
                                        const x_IFX_SIP_Message* pMsg);
// Replaces every instance of the listed headers in pMsg by those of pFrom.
int IFX_SIP_MsgTakeHeaders(x_IFX_SIP_Message* pMsg, const x_IFX_SIP_Message* pFrom,
                           const int32_t* piIds, uint32_t uiCount);

// ---- Call control (ifx_sip_cc_call.cpp) -------------------------------------------
// Requests of INVITE sessions, and the responses, errors and encoding of the
// transactions calls own, go to call control instead of the method's set.
void IFX_SIP_CcStart();
void IFX_SIP_CcStop();
bool IFX_SIP_TxnIsCallOwned(const IFX_SIP_Txn* pTxn);
bool IFX_SIP_CcTakeRequest(x_IFX_SIP_Message* pRequest, IFX_SIP_Txn* pTxn, void* pDialog);
int IFX_SIP_CcOnResponse(x_IFX_SIP_Message* pResponse, IFX_SIP_Txn* pTxn);
int IFX_SIP_CcOnError(int iErrorType, IFX_SIP_Txn* pTxn);
int IFX_SIP_CcOnEncode(x_IFX_SIP_Message* pMsg, IFX_SIP_Txn* pTxn);
void* IFX_SIP_CcFindDialog(void* pCtx, const x_IFX_SIP_Message* pRequest);
uint32_t IFX_SIP_CcDialogId(void* pDialog);

// ---- Subscriptions (ifx_sip_subsc.cpp) ------------------------------------------------
// SUBSCRIBE, REFER and NOTIFY, and the transactions subscriptions own, go
// to the subscriptions once the core has registered a package's set.
void IFX_SIP_SubscStart();
void IFX_SIP_SubscStop();
bool IFX_SIP_TxnIsSubscOwned(const IFX_SIP_Txn* pTxn);
bool IFX_SIP_SubscTakeRequest(x_IFX_SIP_Message* pRequest, IFX_SIP_Txn* pTxn, void* pDialog);
int IFX_SIP_SubscOnResponse(x_IFX_SIP_Message* pResponse, IFX_SIP_Txn* pTxn);
int IFX_SIP_SubscOnError(int iErrorType, IFX_SIP_Txn* pTxn);
int IFX_SIP_SubscOnEncode(x_IFX_SIP_Message* pMsg, IFX_SIP_Txn* pTxn);

#endif
