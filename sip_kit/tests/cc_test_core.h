// A test-only core for the kit's call control: it answers what the calls
// report by a small policy (ring, answer, answer reliably, refuse; ACK every
// 2xx; PRACK every reliable provisional response; 200 to BYE, UPDATE, PRACK
// and re-INVITE) and records every report with the thread it came on.
#ifndef SIP_KIT_TESTS_CC_TEST_CORE_H
#define SIP_KIT_TESTS_CC_TEST_CORE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ifx_sip_cc.h"
#include "kit_test_ua.h"

struct CcReport {
  std::string kind;    // "request", "response", "event", "dialog"
  std::string method;  // of a request, or the CSeq method of a response
  int status = 0;
  int event = -1;
  bool reliable = false;
  x_IFX_SIP_CallId call = 0;
  uint32_t thread = 0;
};

enum class Answer { None, Ring, RingAndAccept, ReliableThenAccept, Busy, Decline };

class CcCore {
 public:
  CcCore() { s_pCore = this; }
  ~CcCore() { s_pCore = nullptr; }

  static x_IFX_SIP_CallCallbacks Callbacks() {
    x_IFX_SIP_CallCallbacks xSet{};
    xSet.apfn[0] = OnRequest;
    xSet.apfn[1] = OnEvent;
    xSet.apfn[3] = OnResponse;
    xSet.apfn[5] = OnDialog;
    return xSet;
  }

  // Set by the test while the SIP thread reads them.
  std::atomic<Answer> answer{Answer::RingAndAccept};
  std::atomic<bool> bAnswerReInvite{true};  // 200 to a re-INVITE at once
  // A re-INVITE gets a reliable 183 and its 200 after that 183's PRACK;
  // what the 183's send returned.
  std::atomic<bool> bReliableReInvite{false};
  std::atomic<int> iReInviteProvisional{1};
  // The call let go on its BYE before the report reads the request, as
  // another thread of the core may do while the report waits for its lock.
  std::atomic<bool> bLetGoOnBye{false};
  // Run once on the SIP thread right after the first 2xx of an INVITE is
  // acknowledged: nothing the peer sends is read until it returns. Set
  // before the call starts.
  std::function<void(x_IFX_SIP_CallId)> afterFirstAck;

  // Waits (bounded) for a report that fits, counting from the first.
  bool WaitFor(const std::function<bool(const CcReport&)>& fits, size_t uiCount = 1) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(20),
                              [&] { return Count(fits) >= uiCount; });
  }
  size_t CountNow(const std::function<bool(const CcReport&)>& fits) {
    std::lock_guard<std::mutex> guard(m_lock);
    return Count(fits);
  }
  std::vector<CcReport> Reports() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reports;
  }

 private:
  size_t Count(const std::function<bool(const CcReport&)>& fits) const {
    size_t n = 0;
    for (const CcReport& report : m_reports) n += fits(report) ? 1 : 0;
    return n;
  }

  void Record(CcReport report) {
    Qor_GetCurrentThreadId(&report.thread);
    std::lock_guard<std::mutex> guard(m_lock);
    m_reports.push_back(report);
    m_changed.notify_all();
  }

  static x_IFX_SIP_CallId IdOf(void* pAppData) {
    return static_cast<x_IFX_SIP_CallId>(reinterpret_cast<uintptr_t>(pAppData));
  }

  static std::string CSeqMethod(const x_IFX_SIP_Message* pMsg) {
    uint32_t uiNumber = 0;
    uint8_t ucMethod = 0;
    IFX_SIP_GetCSeq(pMsg, &uiNumber, &ucMethod);
    static const char* const kNames[] = {"",          "INVITE", "ACK",     "BYE",     "CANCEL",
                                         "PRACK",     "UPDATE", "INFO",    "OPTIONS", "REFER",
                                         "SUBSCRIBE", "NOTIFY", "MESSAGE", "PUBLISH", "REGISTER"};
    return ucMethod < sizeof kNames / sizeof kNames[0] ? kNames[ucMethod] : "";
  }

  void AnswerInvite(x_IFX_SIP_CallId uiCall) {
    switch (answer) {
      case Answer::Ring: IFX_SIP_CC_SendProvisional(uiCall, nullptr, 180, 0); break;
      case Answer::RingAndAccept:
        IFX_SIP_CC_SendProvisional(uiCall, nullptr, 180, 0);
        IFX_SIP_CC_Accept(uiCall, nullptr);
        break;
      case Answer::ReliableThenAccept: IFX_SIP_CC_SendProvisional(uiCall, nullptr, 183, 1); break;
      case Answer::Busy: IFX_SIP_CC_Reject(uiCall, nullptr, 486, nullptr); break;
      case Answer::Decline: IFX_SIP_CC_Reject(uiCall, nullptr, 603, nullptr); break;
      case Answer::None: break;
    }
  }

  static int OnRequest(void* pArg1, void* pArg2, void* pArg3) {
    auto* pMsg = static_cast<x_IFX_SIP_Message*>(pArg1);
    const x_IFX_SIP_CallId uiCall = IdOf(pArg2);
    if (s_pCore->bLetGoOnBye && IFX_SIP_MsgGetMethodNumber(pMsg) == IFX_SIP_BYE)
      IFX_SIP_CC_ReleaseCall(uiCall);
    CcReport report;
    report.kind = "request";
    report.method = IFX_SIP_MsgGetMethod(pMsg);
    report.call = uiCall;
    s_pCore->Record(report);
    void** ppAppData = static_cast<void**>(pArg3);
    const std::string& m = report.method;
    if (*ppAppData == nullptr && m == "INVITE") {
      *ppAppData = pArg2;
      s_pCore->AnswerInvite(uiCall);
    } else if (m == "INVITE" && s_pCore->bReliableReInvite) {
      s_pCore->iReInviteProvisional = IFX_SIP_CC_SendProvisional(uiCall, nullptr, 183, 1);
    } else if (m == "INVITE" && s_pCore->bAnswerReInvite) {
      IFX_SIP_CC_RespondInCall(uiCall, nullptr, 200, nullptr, 0, "INVITE");
    } else if (m == "BYE" || m == "UPDATE" || m == "PRACK" || m == "INFO") {
      IFX_SIP_CC_RespondInCall(uiCall, nullptr, 200, nullptr, 0, m.c_str());
      if (m == "PRACK" && s_pCore->bReliableReInvite)
        IFX_SIP_CC_RespondInCall(uiCall, nullptr, 200, nullptr, 0, "INVITE");
      else if (m == "PRACK" && s_pCore->answer == Answer::ReliableThenAccept)
        IFX_SIP_CC_Accept(uiCall, nullptr);
    }
    return 0;
  }

  static int OnResponse(void* pArg1, void* pArg2, void*) {
    auto* pMsg = static_cast<x_IFX_SIP_Message*>(pArg1);
    CcReport report;
    report.kind = "response";
    report.status = IFX_SIP_MsgGetStatusCode(pMsg);
    report.method = CSeqMethod(pMsg);
    report.reliable = IFX_SIP_CC_IsReliable(pMsg) != 0;
    report.call = IdOf(pArg2);
    // Recorded once answered, so that a test that sees it knows the answer went.
    if (report.method == "INVITE" && report.status >= 200 && report.status < 300) {
      IFX_SIP_CC_SendAck(report.call, nullptr, 0);
      if (auto then = std::exchange(s_pCore->afterFirstAck, nullptr)) then(report.call);
    }
    if (report.reliable) IFX_SIP_CC_SendRequest(report.call, nullptr, 0, "PRACK");
    s_pCore->Record(report);
    return 0;
  }

  static int OnEvent(void* pArg1, void* pArg2, void*) {
    CcReport report;
    report.kind = "event";
    report.event = static_cast<int>(reinterpret_cast<intptr_t>(pArg1));
    report.call = IdOf(pArg2);
    s_pCore->Record(report);
    return 0;
  }

  static int OnDialog(void*, void* pArg2, void*) {
    CcReport report;
    report.kind = "dialog";
    report.call = IdOf(pArg2);
    s_pCore->Record(report);
    return 0;
  }

  static CcCore* s_pCore;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<CcReport> m_reports;
};

inline CcCore* CcCore::s_pCore = nullptr;

#endif
