// A test-only core for the kit's subscriptions: as subscriber it accepts
// every NOTIFY with 200; as notifier it takes every SUBSCRIBE or REFER (or
// refuses them all), answers 200 (202 for REFER) with Expires, and sends
// NOTIFY "active" after it, or "terminated" after an un-SUBSCRIBE. Every
// report is recorded with the thread it came on.
#ifndef SIP_KIT_TESTS_SUBSC_TEST_CORE_H
#define SIP_KIT_TESTS_SUBSC_TEST_CORE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ifx_sip_subsc.h"
#include "kit_test_ua.h"

struct SubscReport {
  std::string kind;    // "request", "notify", "error", "response", "notify-response", "dialog"
  std::string method;  // of a request
  int status = 0;
  int error = -1;
  std::string state;  // Subscription-State of a NOTIFY
  std::string body;
  std::string proxied;  // the X-Proxied header a test proxy adds to what it routes
  const x_IFX_SIP_Message* pNotify = nullptr;  // a held NOTIFY, for its answer
  x_IFX_SIP_SubscId subsc = 0;
  uint32_t thread = 0;
};

class SubscCore {
 public:
  SubscCore() { s_pCore = this; }
  ~SubscCore() { s_pCore = nullptr; }

  static x_IFX_SIP_SubscCallbacks Callbacks() {
    x_IFX_SIP_SubscCallbacks xSet{};
    xSet.apfn[0] = OnRequest;
    xSet.apfn[1] = OnNotify;
    xSet.apfn[2] = OnError;
    xSet.apfn[4] = OnResponse;
    xSet.apfn[5] = OnNotifyResponse;
    xSet.apfn[7] = OnDialog;
    return xSet;
  }
  static bool Register(uint8_t ucInstance) {
    x_IFX_SIP_SubscCallbacks xSet = Callbacks();
    for (uint8_t ucPackage = 0; ucPackage <= IFX_SIP_PKG_OTHER; ++ucPackage)
      if (IFX_SIP_RegisterSubscCallbacks(ucInstance, ucPackage, &xSet) != 0) return false;
    return true;
  }

  // Set by the test while the SIP thread reads them.
  std::atomic<bool> bTakeIncoming{true};  // notifier: take new SUBSCRIBEs and REFERs
  std::atomic<int> iNotifyAnswer{200};    // subscriber: the answer to every NOTIFY
  // Subscriber: so many NOTIFYs, the first ones, are held unanswered, as a
  // core still reading them would; the test answers them with Answer.
  std::atomic<int> iHoldNotifies{0};

  bool WaitFor(const std::function<bool(const SubscReport&)>& fits, size_t uiCount = 1) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(20),
                              [&] { return Count(fits) >= uiCount; });
  }
  size_t CountNow(const std::function<bool(const SubscReport&)>& fits) {
    std::lock_guard<std::mutex> guard(m_lock);
    return Count(fits);
  }
  std::vector<SubscReport> Reports() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reports;
  }

 private:
  size_t Count(const std::function<bool(const SubscReport&)>& fits) const {
    size_t n = 0;
    for (const SubscReport& report : m_reports) n += fits(report) ? 1 : 0;
    return n;
  }
  void Record(SubscReport report) {
    Qor_GetCurrentThreadId(&report.thread);
    std::lock_guard<std::mutex> guard(m_lock);
    m_reports.push_back(report);
    m_changed.notify_all();
  }
  static x_IFX_SIP_SubscId IdOf(void* pValue) {
    return static_cast<x_IFX_SIP_SubscId>(reinterpret_cast<uintptr_t>(pValue));
  }
  static std::string HeaderText(const x_IFX_SIP_Message* pMsg, const char* pcName) {
    x_IFX_SIP_Header xHeader{};
    char acValue[512] = {};
    return IFX_SIP_GetHeaderByName(pMsg, pcName, 1, &xHeader) == 0 &&
                   IFX_SIP_HdrGetValue(&xHeader, acValue, sizeof acValue) == 0
               ? std::string(acValue)
               : std::string();
  }
  static std::string BodyOf(const x_IFX_SIP_Message* pMsg) {
    uint32_t uiLength = 0;
    const char* pBody = IFX_SIP_MsgGetBody(pMsg, &uiLength);
    return pBody != nullptr ? std::string(pBody, uiLength) : std::string();
  }

  // Notifier: a new one is taken and answered, a refresh answered, an
  // un-SUBSCRIBE answered and ended by a terminating NOTIFY.
  static int OnRequest(void* pArg1, void* pArg2, void* pArg3) {
    auto* pMsg = static_cast<x_IFX_SIP_Message*>(pArg1);
    const x_IFX_SIP_SubscId uiSubsc = IdOf(pArg2);
    void** ppAppData = static_cast<void**>(pArg3);
    SubscReport report;
    report.kind = "request";
    report.method = IFX_SIP_MsgGetMethod(pMsg);
    report.subsc = uiSubsc;
    report.proxied = HeaderText(pMsg, "X-Proxied");
    const bool bRefer = report.method == "REFER";
    const std::string sExpires = HeaderText(pMsg, "Expires");
    const uint32_t uiExpires = sExpires.empty() ? 600 : static_cast<uint32_t>(std::stoul(sExpires));
    s_pCore->Record(report);
    if (*ppAppData == nullptr) {
      if (!s_pCore->bTakeIncoming) return -1;
      *ppAppData = pArg2;
    }
    x_IFX_SIP_Message* pAnswer = nullptr;
    IFX_SIP_MsgAlloc(&pAnswer);
    x_IFX_SIP_Header xHeader{};
    if (!bRefer)
      IFX_SIP_AddHeader(pAnswer, IFX_SIP_HDR_EXPIRES, std::to_string(uiExpires).c_str(), &xHeader);
    IFX_SIP_SubscRespond(uiSubsc, bRefer ? 202 : 200, nullptr, pAnswer);
    IFX_SIP_MsgRelease(&pAnswer);
    if (uiExpires == 0)
      IFX_SIP_SubscNotify(uiSubsc, nullptr, IFX_SIP_SUBSC_TERMINATED, IFX_SIP_SUBSC_TIMEOUT, 0);
    else
      IFX_SIP_SubscNotify(uiSubsc, nullptr, IFX_SIP_SUBSC_ACTIVE, 0, uiExpires);
    return 0;
  }

  static int OnNotify(void* pArg1, void* pArg2, void*) {
    auto* pMsg = static_cast<x_IFX_SIP_Message*>(pArg1);
    SubscReport report;
    report.kind = "notify";
    report.subsc = IdOf(pArg2);
    report.state = HeaderText(pMsg, "Subscription-State");
    report.body = BodyOf(pMsg);
    report.proxied = HeaderText(pMsg, "X-Proxied");
    report.pNotify = pMsg;
    if (s_pCore->iHoldNotifies > 0)
      --s_pCore->iHoldNotifies;
    else if (Answer(report, s_pCore->iNotifyAnswer) == 0)
      report.pNotify = nullptr;  // answered: the message goes with its transaction
    s_pCore->Record(report);
    return 0;
  }

 public:
  static int Answer(const SubscReport& notify, int iCode) {
    return IFX_SIP_SubscRespondNotify(notify.subsc, notify.pNotify, iCode, nullptr, nullptr);
  }

 private:
  static int OnError(void* pArg1, void*, void* pArg3) {
    SubscReport report;
    report.kind = "error";
    report.error = static_cast<int>(reinterpret_cast<intptr_t>(pArg1));
    report.subsc = IdOf(pArg3);
    s_pCore->Record(report);
    return 0;
  }

  static void RecordResponse(const char* pcKind, void* pArg1, void* pArg2) {
    SubscReport report;
    report.kind = pcKind;
    report.status = IFX_SIP_MsgGetStatusCode(static_cast<x_IFX_SIP_Message*>(pArg1));
    report.subsc = IdOf(pArg2);
    s_pCore->Record(report);
  }
  static int OnResponse(void* pArg1, void* pArg2, void*) {
    RecordResponse("response", pArg1, pArg2);
    return 0;
  }
  static int OnNotifyResponse(void* pArg1, void* pArg2, void*) {
    RecordResponse("notify-response", pArg1, pArg2);
    return 0;
  }
  static int OnDialog(void*, void*, void* pArg3) {
    SubscReport report;
    report.kind = "dialog";
    report.subsc = IdOf(pArg3);
    s_pCore->Record(report);
    return 0;
  }

  static inline SubscCore* s_pCore = nullptr;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<SubscReport> m_reports;
};

#endif
