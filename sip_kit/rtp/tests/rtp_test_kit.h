// Test support for the RTP stack: the stack's loop on a thread of its own,
// an owner that lends buffers the way the media manager does and records
// what reaches its callbacks (and on which thread), free loopback ports, and
// a plain UDP socket to play the far end.
#ifndef SIP_KIT_RTP_TESTS_RTP_TEST_KIT_H
#define SIP_KIT_RTP_TESTS_RTP_TEST_KIT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ifx_rtp.h"
#include "ifx_rtp_port.h"
#include "qor_memory.h"
#include "qor_timer.h"
#include "sipp_run.h"
#include "udp_peer.h"

// An even UDP port on 127.0.0.1 whose odd neighbour is free too.
inline uint16_t FreeRtpPortPair() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    int a = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    bind(a, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(a, reinterpret_cast<sockaddr*>(&address), &length);
    uint16_t usPort = ntohs(address.sin_port) & 0xFFFE;
    close(a);
    int even = socket(AF_INET, SOCK_DGRAM, 0), odd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in e = LoopbackAddress(usPort), o = LoopbackAddress(static_cast<uint16_t>(usPort + 1));
    bool bFree = usPort >= 1024 && bind(even, reinterpret_cast<sockaddr*>(&e), sizeof e) == 0 &&
                 bind(odd, reinterpret_cast<sockaddr*>(&o), sizeof o) == 0;
    close(even);
    close(odd);
    if (bFree) return usPort;
  }
  return 0;
}

// Waits (bounded) until the condition holds.
inline bool WaitFor(const std::function<bool()>& condition, int iMs = 5000) {
  for (int waited = 0; waited < iMs; waited += 5) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

inline uint32_t CurrentThread() {
  uint32_t uiThread = 0;
  Qor_GetCurrentThreadId(&uiThread);
  return uiThread;
}

// The owner of one session: lends one buffer at a time and keeps it lent
// until a packet is delivered in it, as the media manager does; without
// buffers (SetBuffers(false)) it lends none.
struct RtpOwner {
  struct Packet {
    uint16_t usSeq;
    uint32_t uiTimestamp, uiSsrc;
    uint8_t ucPayloadType, ucMarker;
    std::vector<uint8_t> payload;
    uint8_t* pBuffer;
  };
  std::mutex lock;
  std::vector<Packet> packets;
  std::vector<uint32_t> receivedAtSr;  // the session's received count as each SR came
  std::vector<std::vector<uint8_t>> srReceived, rrReceived, appReceived, srBuilt, rrBuilt,
      sdesBuilt, byeBuilt;
  std::atomic<int> getBufferCalls{0};
  std::atomic<bool> bBuffers{true};
  std::atomic<uint32_t> callbackThread{0};
  std::atomic<bool> bForeignThread{false};
  uint8_t* pLent = nullptr;
  std::vector<std::vector<uint8_t>> pool =
      std::vector<std::vector<uint8_t>>(4, std::vector<uint8_t>(2000));
  size_t uiNext = 0;
  uint8_t aucRtcp[kIfxRtpRtcpBufferSize];

  void Seen() {
    uint32_t uiThread = CurrentThread();
    uint32_t uiExpected = 0;
    if (!callbackThread.compare_exchange_strong(uiExpected, uiThread) && uiExpected != uiThread)
      bForeignThread = true;
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return packets.size();
  }
  std::vector<Packet> Packets() {
    std::lock_guard<std::mutex> guard(lock);
    return packets;
  }
  static RtpOwner* Of(void* pUser) { return static_cast<RtpOwner*>(pUser); }

  static int GetBuffer(IFX_RTP_Session, void* pUser, uint8_t** ppBuffer) {
    RtpOwner* p = Of(pUser);
    p->Seen();
    ++p->getBufferCalls;
    if (!p->bBuffers) return -1;
    if (p->pLent == nullptr) {
      p->pLent = p->pool[p->uiNext++ % p->pool.size()].data();
      IFX_RTP_SetReceiveSize(2000);
    }
    *ppBuffer = p->pLent;
    return 0;
  }
  static int GetRtcpBuffer(IFX_RTP_Session, void* pUser, uint8_t** ppBuffer) {
    *ppBuffer = Of(pUser)->aucRtcp;
    return 0;
  }
  static int Received(IFX_RTP_Session, void* pUser, uint8_t* pPacket, int16_t iLength) {
    RtpOwner* p = Of(pUser);
    p->Seen();
    p->pLent = nullptr;  // delivered: the next read needs a new buffer
    Packet x{};
    x.usSeq = static_cast<uint16_t>(pPacket[2] << 8 | pPacket[3]);
    x.uiTimestamp = ntohl(*reinterpret_cast<uint32_t*>(pPacket + 4));
    x.uiSsrc = ntohl(*reinterpret_cast<uint32_t*>(pPacket + 8));
    x.ucPayloadType = pPacket[1] & 0x7F;
    x.ucMarker = pPacket[1] >> 7;
    size_t uiHeader = 12 + 4 * (pPacket[0] & 0x0F);
    x.payload.assign(pPacket + uiHeader, pPacket + iLength);
    x.pBuffer = pPacket;
    std::lock_guard<std::mutex> guard(p->lock);
    p->packets.push_back(x);
    return 0;
  }
  static void Keep(void* pUser, std::vector<std::vector<uint8_t>> RtpOwner::*list,
                   const uint8_t* pPacket, uint32_t uiLength) {
    RtpOwner* p = Of(pUser);
    p->Seen();
    std::lock_guard<std::mutex> guard(p->lock);
    (p->*list).emplace_back(pPacket, pPacket + uiLength);
  }
  static int SrIn(IFX_RTP_Session h, void* u, uint8_t* b, uint16_t n) {
    x_IFX_RTP_Stats st{};
    IFX_RTP_SessGetStats(h, &st);
    Keep(u, &RtpOwner::srReceived, b, n);
    std::lock_guard<std::mutex> guard(Of(u)->lock);
    Of(u)->receivedAtSr.push_back(st.uiPacketsReceived);
    return 0;
  }
  static int RrIn(IFX_RTP_Session, void* u, uint8_t* b, uint16_t n) {
    Keep(u, &RtpOwner::rrReceived, b, n);
    return 0;
  }
  static int AppIn(IFX_RTP_Session, void* u, uint8_t* b, uint16_t n) {
    Keep(u, &RtpOwner::appReceived, b, n);
    return 0;
  }
  static int SrOut(IFX_RTP_Session, void* u, uint8_t* b, uint16_t* n) {
    Keep(u, &RtpOwner::srBuilt, b, *n);
    return 0;
  }
  static int RrOut(IFX_RTP_Session, void* u, uint8_t* b, uint16_t* n) {
    Keep(u, &RtpOwner::rrBuilt, b, *n);
    return 0;
  }
  static int SdesOut(IFX_RTP_Session, void* u, uint8_t* b, uint16_t* n) {
    Keep(u, &RtpOwner::sdesBuilt, b, *n);
    return 0;
  }
  static int ByeOut(IFX_RTP_Session, void* u, uint8_t* b, uint16_t* n) {
    Keep(u, &RtpOwner::byeBuilt, b, *n);
    return 0;
  }

  static x_IFX_RTP_Callbacks Table() {
    x_IFX_RTP_Callbacks x{};
    x.pfnGetRtpBuffer = GetBuffer;
    x.pfnGetRtcpBuffer = GetRtcpBuffer;
    x.pfnRtpReceived = Received;
    x.pfnByeBuilt = ByeOut;
    x.pfnAppReceived = AppIn;
    x.pfnRrBuilt = RrOut;
    x.pfnSrBuilt = SrOut;
    x.pfnSdesBuilt = SdesOut;
    x.pfnRrReceived = RrIn;
    x.pfnSrReceived = SrIn;
    return x;
  }
};

// The stack's loop on a thread of its own for one test suite.
class RtpStackThread {
 public:
  static void EnsureRuntime() {
    static T_Qor_SocketComponent s_hSockets = nullptr;
    if (s_hSockets == nullptr) {
      ASSERT_EQ(Qor_SocketsCreate(&s_hSockets), e_Qor_Status_Success);
      Qor_SocketsUseSlot(&s_hSockets);
    }
    static T_Qor_TimerService s_hTimers = nullptr;
    if (s_hTimers == nullptr) {
      ASSERT_EQ(Qor_TimerServiceCreate(&s_hTimers), e_Qor_Status_Success);
    }
  }
  bool Start() {
    s_iInitCalls = 0;
    m_thread = std::thread([this] {
      m_uiThread = CurrentThread();
      m_iResult = IFX_RTP_Init(2, nullptr, 0, [](T_Qor_Int32 iStatus) {
        if (iStatus == 0) ++s_iInitCalls;
      });
    });
    return WaitFor([] { return s_iInitCalls.load() == 1; });
  }
  int Stop() {
    if (!m_thread.joinable()) return -2;
    int iShutdown = IFX_RTP_Shutdown();
    m_thread.join();
    return iShutdown == 0 ? m_iResult.load() : iShutdown;
  }
  uint32_t Thread() const { return m_uiThread; }
  bool Started() const { return m_thread.joinable(); }
  static std::atomic<int> s_iInitCalls;

 private:
  std::thread m_thread;
  std::atomic<int> m_iResult{-3};
  std::atomic<uint32_t> m_uiThread{0};
};
inline std::atomic<int> RtpStackThread::s_iInitCalls{0};

// A test of the stack with its loop running; against an outside program it
// is skipped, with the package to install, when the program is missing.
class RtpStackTest : public ::testing::Test {
 protected:
  explicit RtpStackTest(const char* pProgram = nullptr, const char* pPackages = nullptr)
      : m_pProgram(pProgram), m_pPackages(pPackages) {}
  static void SetUpTestSuite() { RtpStackThread::EnsureRuntime(); }
  void SetUp() override {
    if (m_pProgram != nullptr && access(m_pProgram, X_OK) != 0) {
      GTEST_SKIP() << m_pProgram << " is not installed (Debian " << m_pPackages << ")";
    }
    ASSERT_TRUE(m_stack.Start());
  }
  void TearDown() override {
    if (m_stack.Started()) {
      EXPECT_EQ(m_stack.Stop(), 0);
    }
  }
  RtpStackThread m_stack;

 private:
  const char* m_pProgram;
  const char* m_pPackages;
};

// A session on 127.0.0.1 with RTP on the even port and RTCP on the next.
struct TestSession {
  IFX_RTP_Session hSess = nullptr;
  uint16_t usPort = 0;
  bool Open(RtpOwner* pOwner, uint16_t usRemotePort, uint8_t ucMode = IFX_RTP_MODE_BOTH,
            double dBandwidth = 64000) {
    x_IFX_RTP_Callbacks xCb = RtpOwner::Table();
    usPort = FreeRtpPortPair();
    hSess = IFX_RTP_SessCreate(1, 1, pOwner, &xCb);
    if (hSess == nullptr || usPort == 0) return false;
    uint16_t usRemoteRtcp = usRemotePort == 0 ? 0 : static_cast<uint16_t>(usRemotePort + 1);
    return IFX_RTP_SessConfigure(hSess, 0x1F, ucMode, "127.0.0.1", usRemotePort, "127.0.0.1",
                                 usPort) == 0 &&
           IFX_RTP_SessConfigureRtcp(hSess, 0x3F, dBandwidth, "127.0.0.1", usRemoteRtcp,
                                     "127.0.0.1", static_cast<uint16_t>(usPort + 1)) == 0 &&
           IFX_RTP_SessOpen(hSess) == 0;
  }
};

// Closes a session and waits until the loop has let it go (BYE sent, the
// built-report callbacks run), so its owner may go afterwards.
inline bool CloseAndWait(IFX_RTP_Session hSess) {
  if (IFX_RTP_SessClose(hSess) != 0) return false;
  return WaitFor([&] {
    x_IFX_RTP_Stats st{};
    return IFX_RTP_SessGetStats(hSess, &st) != 0;
  });
}

// One 20 ms G.711 packet: 160 payload bytes behind 12 bytes of room.
struct G711Frame {
  uint8_t aucBuffer[12 + 160];
  G711Frame(uint8_t ucFill = 0xD5) { std::memset(aucBuffer, ucFill, sizeof aucBuffer); }
  int Send(IFX_RTP_Session hSess, uint32_t uiTimestamp, uint8_t ucMarker = 0) {
    return IFX_RTP_SendPacket(hSess, aucBuffer, sizeof aucBuffer, aucBuffer + 12, 160, ucMarker, 0,
                              uiTimestamp, 0);
  }
};

#endif
