// Running sipp from the kit's tests: a scenario as client (RunSipp) or as a
// server on a free loopback port (SippServer), and a fixture that starts
// the kit's user agent when sipp is installed.
#ifndef SIP_KIT_TESTS_KIT_SIPP_H
#define SIP_KIT_TESTS_KIT_SIPP_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kit_test_ua.h"
#include "sipp_run.h"
#include "udp_peer.h"

// A scenario of the kit's tests by name, or one a test wrote, by its full path.
inline std::string ScenarioPath(const char* pName) {
  if (pName[0] == '/') return pName;
  return std::string(SIP_KIT_SIPP_DIR) + "/" + pName;
}

inline std::vector<std::string> SippArgs(const char* pScenario, const char* pTransport,
                                         uint16_t usSippPort) {
  return {"-sf",
          ScenarioPath(pScenario),
          "-m",
          "1",
          "-i",
          "127.0.0.1",
          "-p",
          std::to_string(usSippPort),
          "-t",
          pTransport,
          "-timeout",
          "15s",
          "-timeout_error",
          "-nostdin"};
}

// sipp playing a server scenario on a free loopback port, on a thread of its own.
class SippServer {
 public:
  SippServer(const char* pScenario, const char* pTransport, bool bCountCopies = false,
             const std::vector<std::string>& extraArgs = {})
      : m_usPort(FreeLoopbackPort()) {
    std::vector<std::string> args = SippArgs(pScenario, pTransport, m_usPort);
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // -nr: sipp's own handling of retransmissions would swallow the copies
    // a scenario counts on.
    if (bCountCopies) args.push_back("-nr");
    m_thread = std::thread([this, args] { m_iExit = RunSippShowingLogs(args); });
    m_ucTransport = std::strcmp(pTransport, "t1") == 0 ? IFX_SIP_TCP : IFX_SIP_UDP;
  }
  ~SippServer() { Finish(); }
  bool Listening() const { return WaitUntilListening(m_usPort, m_ucTransport == IFX_SIP_TCP); }
  uint16_t Port() const { return m_usPort; }
  int Finish() {
    if (m_thread.joinable()) m_thread.join();
    return m_iExit;
  }
  // Sends the kit's request through a client transaction: to sipp as the
  // next hop, or where the Request-URI host (a name) is located.
  int Send(const KitUa& ua, const char* pMethod, const char* pCallId, const char* pBody,
           const char* pHost = nullptr) const {
    x_IFX_SIP_Message* pRequest = NewRequest(pMethod, m_usPort, pCallId, pBody);
    x_IFX_SIP_Peer xPeer = LoopbackPeer(m_usPort, m_ucTransport);
    if (pHost != nullptr)
      IFX_SIP_MsgSetRequestUri(
          pRequest, ("sip:sipp@" + std::string(pHost) + ":" + std::to_string(m_usPort)).c_str());
    int iResult =
        IFX_SIP_SendRequest(ua.Instance(), pRequest, 0, pHost != nullptr ? nullptr : &xPeer);
    IFX_SIP_MsgRelease(&pRequest);
    return iResult;
  }

 private:
  uint16_t m_usPort;
  uint8_t m_ucTransport;
  int m_iExit = -1;
  std::thread m_thread;
};

// The kit's user agent running on a free port, for tests that need sipp.
template <typename Base>
class KitWithSipp : public Base {
 protected:
  static void SetUpTestSuite() { KitUa::EnsureSockets(); }
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    ASSERT_TRUE(m_ua.Start(FreeLoopbackPort(), m_uiTransactionTimeoutMs));
  }
  void TearDown() override { m_ua.Stop(); }
  uint32_t m_uiTransactionTimeoutMs = 0;
  KitUa m_ua;
};

#endif
