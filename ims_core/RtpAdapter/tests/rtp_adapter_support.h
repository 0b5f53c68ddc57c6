// Test support of the RTP adapter: the runtime it needs (sockets, core
// timers, the NAT service), the adapter started once per suite, an owner
// that lends heap buffers and records what reaches it, and a UDP far end.
#ifndef RTP_ADAPTER_SUPPORT_H
#define RTP_ADAPTER_SUPPORT_H

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "qor_nat_traversal.h"
#include "qor_rtp_adapter_private.h"
#include "qor_socket.h"
#include "sipp_run.h"
#include "udp_peer.h"
#include "wait_until.h"

using Bytes = std::vector<T_Qor_UInt8>;

// An even port whose odd neighbour is free too.
inline uint16_t FreeEvenPort() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint16_t port = FreeLoopbackPort() & 0xFFFE;
    if (port < 1024) continue;
    UdpPeer even(port), odd(static_cast<uint16_t>(port + 1));
    if (even.Port() == port && odd.Port() == port + 1) return port;
  }
  return 0;
}

// An owner that lends buffers as the media manager does.
struct RtpOwner {
  std::mutex lock;
  std::vector<Bytes> payloads;
  std::vector<T_Qor_RtpPacketParams> params;
  std::atomic<int> lent{0}, handedBack{0}, closed{0}, reports{0};
  std::atomic<bool> noBuffers{false};

  static void* GetBuffer(void* pUser, T_Qor_UInt32, T_Qor_UInt32, T_Qor_UInt32* puiSize) {
    auto* o = static_cast<RtpOwner*>(pUser);
    if (o->noBuffers) return nullptr;
    ++o->lent;
    *puiSize = 2048;
    return new T_Qor_UInt8[2048];
  }
  static void Received(void* pUser, void* pBuffer, T_Qor_UInt8* pPayload, T_Qor_UInt32 uiLength,
                       T_Qor_RtpPacketParams* pParams) {
    auto* o = static_cast<RtpOwner*>(pUser);
    // Counted back before the payload is recorded: a test that saw the
    // payload and then one buffer lent knows it is the next packet's.
    --o->lent;
    if (uiLength == 0) {
      ++o->handedBack;
    } else {
      std::lock_guard<std::mutex> guard(o->lock);
      o->payloads.emplace_back(pPayload, pPayload + uiLength);
      o->params.push_back(*pParams);
    }
    delete[] static_cast<T_Qor_UInt8*>(pBuffer);
    Qor_RtpPacketParamsDestroy(&pParams);
  }
  static void Report(void* pUser, T_Qor_UInt32, const T_Qor_RtcpReportBlock*) {
    ++static_cast<RtpOwner*>(pUser)->reports;
  }
  static void Closed(void* pUser) { ++static_cast<RtpOwner*>(pUser)->closed; }
  static T_Qor_RtpSessionCallbacks Table() {
    T_Qor_RtpSessionCallbacks cb{};
    cb.fnGetBuffer = GetBuffer;
    cb.fnPacketReceived = Received;
    cb.fnRrReceived = Report;
    cb.fnClosed = Closed;
    return cb;
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return payloads.size();
  }
};

inline Bytes RtpBytes(uint16_t seq, uint32_t ssrc, const Bytes& payload, uint8_t first = 0x80) {
  Bytes b = {first, 0, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 1, 0};
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(ssrc >> shift));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

class RtpAdapterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static T_Qor_SocketComponent s_hSockets = nullptr;
    static T_Qor_TimerService s_hTimers = nullptr;
    if (s_hSockets == nullptr) {
      ASSERT_EQ(Qor_SocketsCreate(&s_hSockets), 10u);
      Qor_SocketsUseSlot(&s_hSockets);
      ASSERT_EQ(Qor_TimerServiceCreate(&s_hTimers), 10u);
      Qor_TimerServiceUseSlot(&s_hTimers);
    }
    Qor_StunStart();
    s_started = nullptr;
    ASSERT_EQ(Qor_RtpAdapterStart(
                  [](void*, T_Qor_RtpAdapter h, T_Qor_Status status) {
                    if (status == 10u) s_started = h;
                  },
                  nullptr),
              10u);
    ASSERT_TRUE(WaitUntil([] { return s_started.load() != nullptr; }));
  }
  static void TearDownTestSuite() {
    static std::atomic<bool> stopped{false};
    stopped = false;
    T_Qor_RtpAdapter h = s_started.load();
    Qor_RtpAdapterStop(
        &h, [](void*, T_Qor_Status) { stopped = true; }, nullptr);
    EXPECT_TRUE(WaitUntil([] { return stopped.load(); }));
    Qor_StunStop();
    Qor_RtpAdapterSetNatTypeQuery(nullptr);
  }

  // A session on 127.0.0.1 sending and receiving on an even port, RTCP on
  // the next; the remote end when one is given.
  T_Qor_RtpSession Session(RtpOwner* pOwner, uint16_t* pusPort, uint16_t usRemote = 0) {
    T_Qor_RtpSession h = nullptr;
    EXPECT_EQ(Qor_RtpSessionCreate(&h, 1), 10u);
    const uint16_t port = FreeEvenPort();
    *pusPort = port;
    T_Qor_HString hLocal = nullptr, hCname = nullptr;
    Qor_StringCreateFromAscii("127.0.0.1", &hLocal);
    Qor_StringCreateFromAscii("test@127.0.0.1", &hCname);
    EXPECT_EQ(Qor_RtpSessionSetLocalRtp(h, hLocal, port, hLocal, port), 10u);
    EXPECT_EQ(Qor_RtpSessionSetRtcp(h, hCname, hLocal, static_cast<uint16_t>(port + 1), hLocal,
                                    static_cast<uint16_t>(port + 1), 1),
              10u);
    if (usRemote != 0) {
      EXPECT_EQ(
          Qor_RtpSessionSetRemoteAddress(h, hLocal, usRemote, static_cast<uint16_t>(usRemote + 1)),
          10u);
    }
    EXPECT_EQ(Qor_RtpSessionSetRtcpBandwidth(h, 3000), 10u);
    EXPECT_EQ(Qor_RtpSessionSetPayload(h, 0, 8000), 10u);
    const T_Qor_RtpSessionCallbacks cb = RtpOwner::Table();
    EXPECT_EQ(Qor_RtpSessionOpen(h, &cb, pOwner), 10u);
    Qor_StringDestroy(&hLocal);
    Qor_StringDestroy(&hCname);
    return h;
  }
  T_Qor_RtpSessionCounters Counters(T_Qor_RtpSession h) {
    T_Qor_RtpSessionCounters c{};
    Qor_RtpSessionGetCounters(h, &c);
    return c;
  }
  // Destroys and waits for the kit's confirmation.
  void Destroy(T_Qor_RtpSession* ph, RtpOwner* pOwner) {
    EXPECT_EQ(Qor_RtpSessionDestroy(ph), 10u);
    EXPECT_EQ(*ph, nullptr);
    EXPECT_TRUE(WaitUntil([pOwner] { return pOwner->closed.load() == 1; }));
  }

  static inline std::atomic<T_Qor_RtpAdapter> s_started{nullptr};
};

#endif
