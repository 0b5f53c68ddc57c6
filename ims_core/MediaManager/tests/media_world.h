// What a test of media objects on the wire stands on: sockets, timers and
// the RTP adapter for the whole suite; per test the null sound device with
// its two ends, the codec engine, the media engine context and a manager
// over a codec list; and the media's life from creation to hang-up.
#ifndef MEDIA_WORLD_H
#define MEDIA_WORLD_H

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "env_audio_device.h"
#include "media_signal.h"
#include "qor_avm_media_private.h"
#include "qor_codec_engine.h"
#include "qor_socket.h"
#include "wait_until.h"

class MediaWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(Qor_SocketsCreate(&s_hSockets), 10u);
    ASSERT_EQ(Qor_TimerServiceCreate(&s_hTimers), 10u);
    UseSuiteServices();
    static std::atomic<T_Qor_RtpAdapter> started{nullptr};
    started = nullptr;  // a repeated run must not take the last run's adapter, freed by now
    ASSERT_EQ(
        Qor_RtpAdapterStart([](void*, T_Qor_RtpAdapter h, T_Qor_Status) { started = h; }, nullptr),
        10u);
    ASSERT_TRUE(WaitUntil([] { return started.load() != nullptr; }));
    s_hAdapter = started.load();
  }
  // A test that makes a component container (a configuration world) hands
  // the process's sockets and timers to the container, whose end leaves
  // none: each test gives them back to the suite's, before the suite's RTP
  // adapter or the next test needs them.
  static void UseSuiteServices() {
    Qor_SocketsUseSlot(&s_hSockets);
    Qor_TimerServiceUseSlot(&s_hTimers);
  }
  static void TearDownTestSuite() {
    static std::atomic<bool> stopped{false};
    stopped = false;
    Qor_RtpAdapterStop(
        &s_hAdapter, [](void*, T_Qor_Status) { stopped = true; }, nullptr);
    EXPECT_TRUE(WaitUntil([] { return stopped.load(); }));
    // The next suite of the program makes its own.
    EXPECT_EQ(Qor_SocketsDestroy(&s_hSockets), 10u);
    EXPECT_EQ(Qor_TimerServiceDestroy(&s_hTimers), 10u);
  }
  // The manager offers the codecs of the list ("PCMU;AMR;" and the like).
  void Start(const char* pCodecs) {
    Env_AudioSelectBackend(e_Env_AudioBackend_Null);
    const Env_AudioNullTap tap{Speaker::Source, Speaker::Sink, &m_speaker};
    Env_AudioSetNullTap(&tap);
    ASSERT_EQ(Qor_CodecEngineCreate(&m_hCodecs), 10u);
    Qor_CodecEngineUseSlot(&m_hCodecs);
    ASSERT_EQ(Qor_AvmEngineCreate(&m_hEngine), 10u);
    ASSERT_EQ(Qor_AvmManagerCreateFromText(pCodecs, &m_hAvm), 10u);
    ASSERT_EQ(Qor_AvmManagerSetEngine(m_hAvm, m_hEngine), 10u);
    Qor_StringCreateFromAscii("127.0.0.1", &m_hLocal);
    Qor_StringCreateFromAscii("test@127.0.0.1", &m_hCname);
  }
  void TearDown() override {
    UseSuiteServices();
    if (m_hAvm == nullptr) return;
    Qor_CodecEngineDestroy(&m_hCodecs);  // every channel's release has come
    EXPECT_TRUE(WaitUntil([&] {
      const T_Qor_AvmBufferPool pool = Qor_AvmEngineGetPool(m_hEngine);
      return Qor_AvmBufferPoolInUse(pool, 1) == 0 && Qor_AvmBufferPoolInUse(pool, 2) == 0;
    }));
    Env_AudioSetNullTap(nullptr);
    // Destroyed media go once the kit has confirmed their sessions' close.
    EXPECT_TRUE(WaitUntil([&] { return Qor_AvmManagerCountMedia(m_hAvm) == 0; }));
    Qor_AvmManagerDestroy(&m_hAvm);
    Qor_AvmEngineDestroy(&m_hEngine);
    Qor_StringDestroy(&m_hLocal);
    Qor_StringDestroy(&m_hCname);
  }

  // A loopback stream address with RTCP: local RTP port (RTCP one above),
  // towards remote RTP and RTCP ports when given.
  T_Qor_AvmStreamAddress Address(uint16_t local, uint16_t remote, uint16_t remoteRtcp) const {
    T_Qor_AvmStreamAddress a{};
    a.hLocalAddress = m_hLocal;
    a.usLocalPort = local;
    a.usLocalRtcpPort = static_cast<uint16_t>(local + 1);
    a.ucRtcpEnabled = 1;
    if (remote != 0) {
      a.hRemoteAddress = a.hRemoteRtcpAddress = m_hLocal;
      a.usRemotePort = remote;
      a.usRemoteRtcpPort = remoteRtcp;
    }
    return a;
  }
  // A media of one stream that sends or receives (or both) the codec, opened.
  T_Qor_AvmMedia Media(const T_Qor_AvmCodecParams& codec, T_Qor_UInt8 pt,
                       const T_Qor_AvmStreamAddress& address, bool bSend, bool bReceive,
                       const T_Qor_AvmMediaCallbacks* pCallbacks) {
    T_Qor_AvmStreamDesc d{};
    d.pRxCodecs = d.pTxCodecs = &codec;
    d.pRxPayloadTypes = d.pTxPayloadTypes = &pt;
    d.ucRxCount = bReceive ? 1 : 0;
    d.ucTxCount = bSend ? 1 : 0;
    d.address = address;
    const T_Qor_AvmCreateParams params{m_hCname, 1, &d, 1};
    T_Qor_AvmMedia h = nullptr;
    EXPECT_EQ(Qor_AvmCreateAudioMedia(m_hAvm, &h, &params, pCallbacks), 10u);
    EXPECT_TRUE(WaitUntil([&] { return State(h) == e_Qor_AvmMediaStateCreated; }));
    EXPECT_EQ(Qor_AvmOpenMediaStreams(h), 10u);
    return h;
  }
  static T_Qor_UInt32 State(T_Qor_AvmMedia h) {
    T_Qor_UInt32 state = 0;
    Qor_AvmGetMediaState(h, &state);
    return state;
  }
  static void HangUp(T_Qor_AvmMedia* ph) {
    EXPECT_EQ(Qor_AvmStopAllStreams(*ph), 10u);
    EXPECT_TRUE(WaitUntil([&] { return State(*ph) == e_Qor_AvmMediaStateOpened; }));
    EXPECT_EQ(Qor_AvmCloseMediaStreams(*ph), 10u);
    EXPECT_EQ(Qor_AvmDestroyAudioMedia(ph), 10u);
  }

  static inline T_Qor_SocketComponent s_hSockets = nullptr;
  static inline T_Qor_TimerService s_hTimers = nullptr;
  static inline T_Qor_RtpAdapter s_hAdapter = nullptr;
  Speaker m_speaker;
  T_Qor_CodecEngine m_hCodecs = nullptr;
  T_Qor_AvmEngine m_hEngine = nullptr;
  T_Qor_AvmManager m_hAvm = nullptr;
  T_Qor_HString m_hLocal = nullptr, m_hCname = nullptr;
};

#endif
