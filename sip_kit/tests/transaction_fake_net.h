// A fake clock, timer table and network for driving the transaction layer in
// tests: timers fire in deadline order as the clock advances, sends are
// recorded with their time, and every callback is logged.
#ifndef TRANSACTION_FAKE_NET_H
#define TRANSACTION_FAKE_NET_H

#include "ifx_sip_transaction.h"

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

// Plays the owner of a transaction layer so that tests can drive it step by step. The constructor
// creates the layer with an environment table of static functions, which reach their object
// through pCtx; the method callbacks get no such context and go through Current() instead, so one
// FakeNet may exist at a time. A test puts wire text in with Receive and moves time with Advance,
// and the layer's reactions land in sent and events. Timers fire only inside Advance, on the
// caller's thread, and nothing here is locked.
struct FakeNet {
  // An entry stays in the table after it is stopped or has fired; only bLive changes, so
  // LiveTimers counts flags rather than entries.
  struct Timer {
    int iId;
    uint64_t uiDue;
    uintptr_t uiCookie;
    bool bLive;
  };
  struct Sent {
    uint64_t uiAt;
    int iInterface;
    x_IFX_SIP_Peer to;
    uint16_t usLocalPort;
    std::string sData;
  };
  struct Event {
    std::string sWhat;  // "request", "response", "error", "ended" (its owner held it), "nexthop"
    int iValue;         // method number, status code, error type, port
    IFX_SIP_Txn* pTxn;
    std::string sText;  // method name, or next-hop host
    void* pDialog;      // requests: the dialog the layer found
  };

  uint64_t uiNow = 0;
  std::vector<Timer> timers;
  int iNextTimer = 1;
  std::vector<Sent> sent;
  std::vector<Event> events;
  std::set<std::string> unreachable;     // hosts whose sends fail
  std::vector<x_IFX_SIP_Peer> resolved;  // what the resolver answers
  bool bResolveLater = false;            // hold the lookup until Deliver()
  // Holds one cookie, that of the latest lookup, so with bResolveLater set each lookup needs its
  // Deliver() before the next one starts.
  uintptr_t uiPendingLookup = 0;
  uint8_t ucRandom = 0;
  int iEncodeAnswer = 0;
  int iRequestAnswer = 0;
  int iAdmitVerdict = 0;  // the owner's word on a new request: 0 takes it
  bool bRespondInCallback = false;
  int iRespondCode = 200;
  bool bFailOverOnAddressError = false;
  IFX_SIP_TxnLayer* pLayer = nullptr;
  // Gets a reference into sent, which another send may move, so a handler that causes one must
  // copy what it needs first.
  std::function<void(const Sent&)> onSend;  // a real network behind the fake one
  x_IFX_SIP_Peer local = Addr("127.0.0.1", 5070);
  std::function<std::vector<x_IFX_SIP_Peer>(const x_IFX_SIP_Peer&)>
      locate;                                                 // a real resolver behind the fake one
  std::function<void*(const x_IFX_SIP_Message*)> findDialog;  // the owner's dialogs

  static FakeNet*& Current() {
    static FakeNet* s_pNet = nullptr;
    return s_pNet;
  }

  explicit FakeNet(uint32_t uiT1 = 500, int32_t iUdpLimit = 1300,
                   const char* pcUserAgent = nullptr) {
    Current() = this;
    IFX_SIP_TxnEnv env{};
    env.pCtx = this;
    env.pfnTimerStart = &FakeNet::TimerStart;
    env.pfnTimerStop = &FakeNet::TimerStop;
    env.pfnSend = &FakeNet::Send;
    env.pfnRandom = &FakeNet::Random;
    env.pfnLocalAddr = &FakeNet::LocalAddr;
    env.pfnResolve = &FakeNet::Resolve;
    env.pfnFindDialog = &FakeNet::FindDialog;
    env.pfnNowMs = &FakeNet::NowMs;
    env.pfnAdmit = &FakeNet::Admit;
    // The second value follows T1: the default 500 gives 64 * 500 = 32000.
    IFX_SIP_TxnConfig config{uiT1, 64 * uiT1, iUdpLimit, pcUserAgent};
    IFX_SIP_TxnLayerCreate(&env, &config, &pLayer);
    IFX_SIP_MethodCallbacks cb{&OnRequest, &OnResponse, &OnError, &OnEncode, &OnNextHop};
    // Method numbers 1 to 15 share one callback set, so events holds them all in the order they
    // came.
    for (int i = 1; i <= 15; ++i) IFX_SIP_TxnLayerSetCallbacks(pLayer, i, &cb);
  }
  ~FakeNet() {
    // The layer goes first, while Current() and the timer table can still serve a call it makes as
    // it shuts down.
    IFX_SIP_TxnLayerDestroy(&pLayer);
    Current() = nullptr;
  }

  // Moves the clock on, firing every timer that falls due on the way.
  void Advance(uint64_t uiMs) {
    const uint64_t uiEnd = uiNow + uiMs;
    for (;;) {
      Timer* pNext = nullptr;
      // The table is searched afresh each round because an expiry may start or stop timers. With
      // the clock at 0, Advance(1500) fires a timer due at 500, and also one of 1000 ms started by
      // that expiry, due at 1500. On equal deadlines the strict comparison keeps the one started
      // first.
      for (Timer& t : timers)
        if (t.bLive && t.uiDue <= uiEnd && (pNext == nullptr || t.uiDue < pNext->uiDue)) pNext = &t;
      if (pNext == nullptr) break;
      uiNow = pNext->uiDue;
      // Cleared before the call, since the layer may start a timer in it and the growing vector
      // would leave pNext dangling.
      pNext->bLive = false;
      IFX_SIP_TxnLayerTimerExpired(pLayer, pNext->uiCookie);
    }
    uiNow = uiEnd;
  }

  int Receive(const std::string& sText, const char* pHost = "127.0.0.1", uint16_t usPort = 5080,
              uint8_t ucTransport = IFX_SIP_UDP) {
    x_IFX_SIP_Peer from = Addr(pHost, usPort, ucTransport);
    return IFX_SIP_TxnLayerReceive(pLayer, 0, &from, sText.data(),
                                   static_cast<uint32_t>(sText.size()));
  }

  void Deliver() {
    IFX_SIP_TxnLayerResolved(pLayer, uiPendingLookup, resolved.data(),
                             static_cast<int>(resolved.size()));
  }

  std::vector<uint64_t> SendTimes() const {
    std::vector<uint64_t> times;
    for (const Sent& s : sent) times.push_back(s.uiAt);
    return times;
  }

  // A message built from wire text, as the owner of a transaction hands it over.
  static x_IFX_SIP_Message* Message(const std::string& sText) {
    x_IFX_SIP_Message* pMsg = nullptr;
    IFX_SIP_MsgAlloc(&pMsg);
    if (IFX_SIP_MsgDecode(pMsg, sText.data(), static_cast<uint32_t>(sText.size())) != 0)
      IFX_SIP_MsgRelease(&pMsg);
    return pMsg;
  }

  // The pointers lead into events and hold only until the next event is logged.
  std::vector<const Event*> EventsOf(const std::string& sWhat) const {
    std::vector<const Event*> found;
    for (const Event& e : events)
      if (e.sWhat == sWhat) found.push_back(&e);
    return found;
  }

  static x_IFX_SIP_Peer Addr(const char* pHost, uint16_t usPort,
                             uint8_t ucTransport = IFX_SIP_UDP) {
    x_IFX_SIP_Peer addr{};
    // Copies at most one byte less than the array, so the zeroed last byte ends the string; a
    // longer host is cut.
    strncpy(addr.acAddress, pHost, sizeof(addr.acAddress) - 1);
    addr.usPort = usPort;
    addr.ucTransport = ucTransport;
    return addr;
  }

  static int TimerStart(void* pCtx, uint32_t uiMs, uintptr_t uiCookie, int* piId) {
    FakeNet* pNet = static_cast<FakeNet*>(pCtx);
    *piId = pNet->iNextTimer++;
    // The deadline is absolute, counted from the fake clock, which during an expiry stands at that
    // timer's own deadline.
    pNet->timers.push_back({*piId, pNet->uiNow + uiMs, uiCookie, true});
    return 0;
  }
  static uint64_t NowMs(void* pCtx) { return static_cast<FakeNet*>(pCtx)->uiNow; }
  size_t LiveTimers() const {
    size_t live = 0;
    for (const Timer& t : timers) live += t.bLive ? 1 : 0;
    return live;
  }
  static void TimerStop(void* pCtx, int iId) {
    for (Timer& t : static_cast<FakeNet*>(pCtx)->timers)
      if (t.iId == iId) t.bLive = false;
  }
  static int Send(void* pCtx, int iInterface, uint16_t usLocalPort, const x_IFX_SIP_Peer* pTo,
                  const char* pData, uint32_t uiLen) {
    FakeNet* pNet = static_cast<FakeNet*>(pCtx);
    // Matches on the host alone, whatever the port or transport. A refused send is not recorded,
    // so it is missing from SendTimes too.
    if (pNet->unreachable.count(pTo->acAddress) != 0) return -1;
    pNet->sent.push_back({pNet->uiNow, iInterface, *pTo, usLocalPort, std::string(pData, uiLen)});
    if (pNet->onSend) pNet->onSend(pNet->sent.back());
    return 0;
  }
  static void Random(void* pCtx, uint8_t* pBuf, uint32_t uiLen) {
    FakeNet* pNet = static_cast<FakeNet*>(pCtx);
    // Counts up before each byte, so a new object yields 1, 2, 3 and so on, wrapping from 255 to
    // 0; runs are repeatable.
    for (uint32_t i = 0; i < uiLen; ++i) pBuf[i] = ++pNet->ucRandom;
  }
  static int LocalAddr(void* pCtx, int, x_IFX_SIP_Peer* pAddr) {
    *pAddr = static_cast<FakeNet*>(pCtx)->local;
    return 0;
  }
  static int Resolve(void* pCtx, int, const x_IFX_SIP_Peer* pTarget, uintptr_t uiCookie) {
    FakeNet* pNet = static_cast<FakeNet*>(pCtx);
    // Stored before Deliver(), which reads it. Unless bResolveLater is set, the layer gets its
    // answer while still inside its own call to Resolve.
    pNet->uiPendingLookup = uiCookie;
    if (pNet->locate) pNet->resolved = pNet->locate(*pTarget);
    if (!pNet->bResolveLater) pNet->Deliver();
    return 0;
  }

  static int Admit(void* pCtx, x_IFX_SIP_Message*, const x_IFX_SIP_Peer&, uint32_t* puiRetryAfter) {
    const int iVerdict = static_cast<FakeNet*>(pCtx)->iAdmitVerdict;
    // Only a positive verdict sets a retry time; for zero or a negative one the caller's value is
    // left alone.
    if (iVerdict > 0) *puiRetryAfter = 5;
    return iVerdict;
  }
  static void* FindDialog(void* pCtx, const x_IFX_SIP_Message* pRequest) {
    FakeNet* pNet = static_cast<FakeNet*>(pCtx);
    return pNet->findDialog ? pNet->findDialog(pRequest) : nullptr;
  }
  static int OnRequest(x_IFX_SIP_Message* pMsg, IFX_SIP_Txn* pTxn, void* pDialog, void**) {
    FakeNet* pNet = Current();
    pNet->events.push_back(
        {"request", IFX_SIP_MsgGetMethodNumber(pMsg), pTxn, IFX_SIP_MsgGetMethod(pMsg), pDialog});
    // The request is logged first, so it stands ahead of any event the answer brings about.
    // Without a transaction there is nothing to answer on.
    if (pNet->bRespondInCallback && pTxn != nullptr)
      IFX_SIP_TxnRespondWithCode(pTxn, pNet->iRespondCode);
    return pNet->iRequestAnswer;
  }
  static int OnResponse(x_IFX_SIP_Message* pMsg, IFX_SIP_Txn* pTxn, void*) {
    Current()->events.push_back({"response", IFX_SIP_MsgGetStatusCode(pMsg), pTxn, "", nullptr});
    return 0;
  }
  static int OnError(int iType, IFX_SIP_Txn* pTxn, void*) {
    FakeNet* pNet = Current();
    pNet->events.push_back(
        {iType == IFX_SIP_TXN_ERR_OVER ? "ended" : "error", iType, pTxn, "", nullptr});
    // Moves to the next address from within the error callback, after the error is logged.
    if (pNet->bFailOverOnAddressError && iType == IFX_SIP_TXN_ERR_ADDRESS)
      IFX_SIP_TxnSendToNextAddr(pTxn);
    return 0;
  }
  static int OnEncode(x_IFX_SIP_Message*, IFX_SIP_Txn*, void*) { return Current()->iEncodeAnswer; }
  static int OnNextHop(const char* pHost, uint16_t usPort, void*) {
    Current()->events.push_back({"nexthop", usPort, nullptr, pHost, nullptr});
    return 0;
  }
};

#endif
