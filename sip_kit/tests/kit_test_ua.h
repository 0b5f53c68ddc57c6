// A test-only user agent on the kit: it runs the kit's main loop on a
// thread of its own (the SIP thread), answers every OPTIONS, MESSAGE and
// INVITE with 200, and records what reached its callbacks and on which thread.
#ifndef SIP_KIT_TESTS_KIT_TEST_UA_H
#define SIP_KIT_TESTS_KIT_TEST_UA_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ifx_sip_kit.h"
#include "ifx_sip_port.h"
#include "qor_memory.h"
#include "qor_socket.h"
#include "sipp_run.h"

inline x_IFX_SIP_Peer LoopbackPeer(uint16_t usPort, uint8_t ucTransport) {
  x_IFX_SIP_Peer xPeer{};
  xPeer.ucTransport = ucTransport;
  Qor_StrCpy(xPeer.acAddress, sizeof xPeer.acAddress, "127.0.0.1");
  xPeer.usPort = usPort;
  return xPeer;
}

// A request to sipp on the loopback port, without Via: its client
// transaction adds its own.
inline x_IFX_SIP_Message* NewRequest(const char* pMethod, uint16_t usPort, const char* pCallId,
                                     const char* pBody) {
  x_IFX_SIP_Message* pRequest = nullptr;
  if (IFX_SIP_MsgAlloc(&pRequest) != 0) return nullptr;
  std::string target = "sip:sipp@127.0.0.1:" + std::to_string(usPort);
  IFX_SIP_MsgSetMethod(pRequest, pMethod);
  IFX_SIP_MsgSetRequestUri(pRequest, target.c_str());
  x_IFX_SIP_Header xHeader{};
  IFX_SIP_AddHeader(pRequest, IFX_SIP_HDR_FROM, "<sip:kit@127.0.0.1>;tag=k1", &xHeader);
  IFX_SIP_AddHeader(pRequest, IFX_SIP_HDR_TO, ("<" + target + ">").c_str(), &xHeader);
  IFX_SIP_AddHeader(pRequest, IFX_SIP_HDR_CALL_ID, pCallId, &xHeader);
  IFX_SIP_AddHeader(pRequest, IFX_SIP_HDR_CSEQ, (std::string("1 ") + pMethod).c_str(), &xHeader);
  IFX_SIP_AddHeader(pRequest, IFX_SIP_HDR_MAX_FORWARDS, "70", &xHeader);
  if (std::string(pMethod) == "INVITE")
    IFX_SIP_AddHeader(pRequest, IFX_SIP_HDR_CONTACT, "<sip:kit@127.0.0.1>", &xHeader);
  IFX_SIP_MsgSetBody(pRequest, pBody, static_cast<uint32_t>(std::strlen(pBody)));
  return pRequest;
}

struct Received {
  std::string method;  // request method, or "" for a response
  int status = 0;      // response status
  int error = -1;      // transaction error type, for an error
  std::string body;
  uint8_t transport = 0;
  uint32_t thread = 0;
  std::chrono::steady_clock::time_point at;
  x_IFX_SIP_TxnId txn = 0;  // the transaction's id as the callback saw it
  void* appData = nullptr;  // and its application data
};

class KitUa {
 public:
  static void EnsureSockets() {
    static T_Qor_SocketComponent s_hSockets = nullptr;
    if (s_hSockets == nullptr) {
      ASSERT_EQ(Qor_SocketsCreate(&s_hSockets), e_Qor_Status_Success);
      Qor_SocketsUseSlot(&s_hSockets);
    }
  }

  // Prepares, configures and registers the callbacks, adds the interface
  // and runs the loop; true once the loop has reported its start.
  bool Start(uint16_t usPort, uint32_t uiTransactionTimeoutMs = 0, uint16_t usT1Ms = 0) {
    m_usPort = usPort;
    if (IFX_SIP_StackPrepare(1, 10) != 0 || IFX_SIP_StackGetFreeInstance(&m_ucInstance) != 0)
      return false;
    x_IFX_SIP_StackConfig xConfig{};
    xConfig.ucSectionMask = 255;
    xConfig.ucLogEnabled = m_ucTrace;
    xConfig.usLocalPort = usPort;
    xConfig.uiTransactionTimeout = uiTransactionTimeoutMs;
    xConfig.usT1 = usT1Ms;
    xConfig.uiMinSessionInterval = m_uiMinSessionInterval;
    xConfig.ucSigComp = m_ucSigComp;
    xConfig.uiCompressionStart = 12222;
    xConfig.uiMostLiveTransactions = m_uiMostLive;
    Qor_StrCpy(xConfig.acLocalAddress, sizeof xConfig.acLocalAddress, "127.0.0.1");
    x_IFX_SIP_MethodCallbacks xSet{OnRequest, OnResponse, OnError, nullptr, nullptr};
    // Requests of other methods stay unserved; ends of transactions that never had a request arrive
    // here.
    x_IFX_SIP_MethodCallbacks xOther{nullptr, OnResponse, OnError, nullptr, nullptr};
    if (IFX_SIP_StackConfigure(m_ucInstance, &xConfig) != 0 ||
        IFX_SIP_RegisterMethodCallbacks(m_ucInstance, IFX_SIP_OPTIONS, &xSet, this) != 0 ||
        IFX_SIP_RegisterMethodCallbacks(m_ucInstance, IFX_SIP_MESSAGE, &xSet, this) != 0 ||
        IFX_SIP_RegisterMethodCallbacks(m_ucInstance, IFX_SIP_INVITE, &xSet, this) != 0 ||
        IFX_SIP_RegisterMethodCallbacks(m_ucInstance, IFX_SIP_METHOD_OTHER, &xOther, this) != 0 ||
        IFX_SIP_InterfaceAdd(m_ucInstance, "127.0.0.1", usPort, &m_ucInterface) != 0 ||
        (m_bServeCalls && IFX_SIP_RegisterCallCallbacks(m_ucInstance, &m_xCalls) != 0))
      return false;
    m_thread = std::thread([this] {
      Qor_GetCurrentThreadId(&m_uiSipThread);
      m_iRunResult = IFX_SIP_StackRun(m_ucInstance, OnStatus, this);
    });
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_bReported; }) &&
           !m_bFailed;
  }

  void Stop() {
    if (!m_thread.joinable()) return;
    EXPECT_EQ(IFX_SIP_StackShutdown(m_ucInstance), 0);
    m_thread.join();
    EXPECT_EQ(m_iRunResult, 0);
    IFX_SIP_InterfaceRemove(m_ucInstance, m_ucInterface);
  }

  // Waits (bounded) until the count of received items reaches the target.
  std::vector<Received> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_received.size() >= count; });
    return m_received;
  }

  // Requests are kept unanswered (the test answers them by id) instead of
  // answered 200 in the callback.
  // Both are set while the SIP thread runs: they are read under the lock.
  void KeepRequests() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bKeep = true;
  }
  // Runs inside every request callback, before it answers.
  void OnEveryRequest(std::function<void()> fn) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_fnInRequest = std::move(fn);
  }

  // Call control reports to this set (before Start), with the smallest
  // session interval the kit accepts.
  void ServeCalls(const x_IFX_SIP_CallCallbacks& xSet, uint32_t uiMinSessionInterval) {
    m_xCalls = xSet;
    m_bServeCalls = true;
    m_uiMinSessionInterval = uiMinSessionInterval;
  }

  // The most transactions live at once before new requests are turned
  // away 503 (before Start; 0 the kit's own bound).
  void MostLiveTransactions(uint32_t uiMost) { m_uiMostLive = uiMost; }

  // Signalling compression on for next hops that ask for it (before Start).
  void CompressSignalling() { m_ucSigComp = 1; }

  // Tracing ("sip.txt") off (before Start); it is on by default.
  void TraceOff() { m_ucTrace = 0; }

  // Received requests are only counted by method, not kept (before Start):
  // under a flood their record would be most of the memory measured.
  void TallyRequests() { m_bTally = true; }
  size_t Tally(const std::string& method) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_tally[method];
  }

  uint32_t SipThread() const { return m_uiSipThread; }
  uint8_t Instance() const { return m_ucInstance; }
  uint16_t Port() const { return m_usPort; }

 private:
  static void OnStatus(uint8_t, uint8_t bFailed, int32_t, void* pData) {
    auto* pUa = static_cast<KitUa*>(pData);
    std::lock_guard<std::mutex> guard(pUa->m_lock);
    pUa->m_bReported = true;
    pUa->m_bFailed = bFailed != 0;
    pUa->m_changed.notify_all();
  }

  void Record(Received item) {
    Qor_GetCurrentThreadId(&item.thread);
    item.at = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bTally && !item.method.empty()) {
      ++m_tally[item.method];
      return;
    }
    m_received.push_back(item);
    m_changed.notify_all();
  }

  static std::string BodyOf(x_IFX_SIP_Message* pMsg) {
    uint32_t uiLength = 0;
    const char* pBody = IFX_SIP_MsgGetBody(pMsg, &uiLength);
    return pBody != nullptr ? std::string(pBody, uiLength) : std::string();
  }

  // Copies every instance of the header from the request to the response.
  static void CopyHeader(x_IFX_SIP_Message* pFrom, x_IFX_SIP_Message* pTo, int32_t iId,
                         const char* pSuffix) {
    for (uint32_t n = 1; n <= IFX_SIP_HeaderCount(pFrom, iId); ++n) {
      x_IFX_SIP_Header xHeader{};
      char value[1024];
      if (IFX_SIP_GetHeader(pFrom, iId, n, &xHeader) != 0 ||
          IFX_SIP_HdrGetValue(&xHeader, value, sizeof value) != 0)
        continue;
      std::string text = std::string(value) + pSuffix;
      IFX_SIP_AddHeader(pTo, iId, text.c_str(), &xHeader);
    }
  }

  static int OnRequest(x_IFX_SIP_Transaction* pTrans, void* pData) {
    auto* pUa = static_cast<KitUa*>(pData);
    std::function<void()> fnInRequest;
    bool bKeep = false;
    {
      std::lock_guard<std::mutex> guard(pUa->m_lock);
      fnInRequest = pUa->m_fnInRequest;
      bKeep = pUa->m_bKeep;
    }
    if (fnInRequest) fnInRequest();
    Received item;
    item.method = IFX_SIP_MsgGetMethod(pTrans->pRequest);
    item.body = BodyOf(pTrans->pRequest);
    item.transport = pTrans->xPeer.ucTransport;
    item.txn = pTrans->uiTxn;
    if (bKeep) {
      pTrans->bKeep = 1;
      pTrans->pAppData = pUa;
      pUa->Record(item);
      return 0;
    }
    x_IFX_SIP_Message* pResponse = nullptr;
    if (IFX_SIP_MsgAlloc(&pResponse) != 0) return -1;
    IFX_SIP_MsgSetStatusCode(pResponse, 200);
    IFX_SIP_MsgSetReasonPhrase(pResponse, "OK");
    CopyHeader(pTrans->pRequest, pResponse, IFX_SIP_HDR_VIA, "");
    CopyHeader(pTrans->pRequest, pResponse, IFX_SIP_HDR_FROM, "");
    CopyHeader(pTrans->pRequest, pResponse, IFX_SIP_HDR_TO, ";tag=kit1");
    CopyHeader(pTrans->pRequest, pResponse, IFX_SIP_HDR_CALL_ID, "");
    CopyHeader(pTrans->pRequest, pResponse, IFX_SIP_HDR_CSEQ, "");
    int result = IFX_SIP_SendResponse(pTrans, pResponse);
    IFX_SIP_MsgRelease(&pResponse);
    pUa->Record(item);
    return result;
  }

  static int OnResponse(x_IFX_SIP_Message* pResponse, const x_IFX_SIP_Transaction* pTrans,
                        void* pData) {
    Received item;
    item.status = IFX_SIP_MsgGetStatusCode(pResponse);
    item.transport = pTrans->xPeer.ucTransport;
    item.txn = pTrans->uiTxn;
    item.appData = pTrans->pAppData;
    static_cast<KitUa*>(pData)->Record(item);
    return 0;
  }

  static int OnError(x_IFX_SIP_Transaction* pTrans, int iError, void* pData) {
    Received item;
    item.error = iError;
    item.txn = pTrans->uiTxn;
    item.appData = pTrans->pAppData;
    static_cast<KitUa*>(pData)->Record(item);
    return 0;
  }

  uint8_t m_ucInstance = 0;
  uint8_t m_ucInterface = 0;
  uint16_t m_usPort = 0;
  std::thread m_thread;
  uint32_t m_uiSipThread = 0;
  int m_iRunResult = -1;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_bReported = false;
  bool m_bFailed = false;
  std::vector<Received> m_received;
  bool m_bKeep = false;
  std::function<void()> m_fnInRequest;
  x_IFX_SIP_CallCallbacks m_xCalls{};
  bool m_bServeCalls = false;
  uint32_t m_uiMinSessionInterval = 0;
  uint8_t m_ucSigComp = 0;
  uint32_t m_uiMostLive = 0;
  uint8_t m_ucTrace = 1;
  bool m_bTally = false;
  std::map<std::string, size_t> m_tally;
};

#endif
