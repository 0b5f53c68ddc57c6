// The media path end to end on loopback: microphone samples through the
// null device into a capture channel, packed into RTP, sent by one RTP
// session to another, unpacked into a playout buffer and played through a
// playback channel to the null device's speaker, sample-exact against the
// same signal through G.711 alone, after alignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "env_audio_device.h"
#include "qor_avm_engine_private.h"
#include "qor_avm_payload.h"
#include "qor_avm_playout.h"
#include "qor_codec_payload.h"
#include "qor_rtp_adapter.h"
#include "qor_socket.h"
#include "qor_timer.h"
#include "sipp_run.h"
#include "wait_until.h"

namespace {

// Never zero, so the silence played while nothing is due stands apart.
T_Qor_Int16 Microphone(size_t n) {
  // The result stays between 600 and 13999: at n = 2 it is 2000 + 194 - 1400 = 794. The last term
  // is unsigned, so the sum is too, and it must not drop below zero before the cast. Values this
  // far from zero also stay non-zero after G.711, which the split into runs relies on.
  return static_cast<T_Qor_Int16>(2000 + static_cast<int>((n * 97) % 12000) - (n % 3) * 700);
}

// played is filled by the device and polled by the test, hence the lock; spoken needs none because
// Source alone touches it.
struct Speaker {
  std::mutex lock;
  std::vector<T_Qor_Int16> played;
  size_t spoken = 0;
  static void Source(void* pUser, int16_t* pSamples, size_t count) {
    auto* s = static_cast<Speaker*>(pUser);
    for (size_t i = 0; i < count; ++i) pSamples[i] = Microphone(s->spoken++);
  }
  static void Sink(void* pUser, const int16_t* pSamples, size_t count) {
    auto* s = static_cast<Speaker*>(pUser);
    std::lock_guard<std::mutex> guard(s->lock);
    s->played.insert(s->played.end(), pSamples, pSamples + count);
  }
  // The played audio from its first non-zero sample on.
  std::vector<T_Qor_Int16> Audible() {
    // Only the leading silence is cut; later gaps stay in as zeros. The copy lets the caller read
    // while Sink goes on appending, and it is empty as long as nothing but silence was played.
    std::lock_guard<std::mutex> guard(lock);
    auto first = std::find_if(played.begin(), played.end(), [](T_Qor_Int16 v) { return v != 0; });
    return std::vector<T_Qor_Int16>(first, played.end());
  }
};

// The glue a media object puts between the engine channels, the payload
// formats, the RTP sessions and the playout buffer.
struct MediaPath {
  // Both sessions and all engine callbacks get the same MediaPath as their user pointer, so it
  // must outlive them.
  T_Qor_AvmEngine hEngine = nullptr;
  T_Qor_RtpSession hSend = nullptr, hReceive = nullptr;
  T_Qor_AvmPlayoutBuffer hPlayout = nullptr;
  T_Qor_Mutex hLock = nullptr;
  // Received buffers point at this member instead of holding a copy, so it must not change or go
  // away while any are in use.
  T_Qor_AvmCodecParams codec{};
  // Stays 0, the static RTP payload type of PCMU, for sender and receiver alike.
  T_Qor_UInt8 payloadType = 0;

  // The pool is looked up through the engine each time, so it can be used only until the engine is
  // destroyed.
  T_Qor_AvmBufferPool Pool() const { return Qor_AvmEngineGetPool(hEngine); }

  static void SendPayload(void* pContext, T_Qor_UInt8* pBufferData, T_Qor_UInt8* pPayload,
                          T_Qor_UInt16 usLength, T_Qor_UInt32 uiTimestamp, T_Qor_UInt8 bMarker,
                          T_Qor_UInt8) {
    auto* m = static_cast<MediaPath*>(pContext);
    T_Qor_RtpPacketParams params{};
    params.uiTimestamp = uiTimestamp;
    params.ucMarker = bMarker;
    params.ucPayloadType = m->payloadType;
    // The bytes ahead of the payload in its buffer. The total passed on covers them as well: a
    // payload of 160 bytes that starts 12 bytes in gives 172.
    const auto room = static_cast<T_Qor_UInt32>(pPayload - pBufferData);
    Qor_RtpSessionSendPacket(m->hSend, &params, pBufferData, room + usLength, pPayload, usLength);
  }
  static void Encoded(void* pUser, void*, T_Qor_AvmMediaBuffer* b) {
    Qor_AvmPacketize(b, pUser, SendPayload);
  }
  static void Playout(void* pUser, void*, T_Qor_UInt32* puiTime, T_Qor_AvmMediaBuffer** pp) {
    Qor_AvmPlayoutBufferGet(static_cast<MediaPath*>(pUser)->hPlayout, puiTime, pp);
  }
  static void Release(void* pUser, void*, T_Qor_AvmMediaBuffer* b) {
    Qor_AvmBufferPoolRelease(static_cast<MediaPath*>(pUser)->Pool(), b);
  }
  static void Event(void*, void*, T_Qor_UInt32) {}
  static void DropFromPlayout(T_Qor_UInt32 uiUser, T_Qor_AvmMediaBuffer* b);

  // Lends the session the raw data of a pool buffer. Received later finds the buffer again from
  // that pointer, so the start of the data must be returned, not a place inside it. When the pool
  // has none to give, the session gets null.
  static void* Lend(void* pUser, T_Qor_UInt32, T_Qor_UInt32, T_Qor_UInt32* puiSize) {
    T_Qor_AvmMediaBuffer* b = nullptr;
    if (Qor_AvmBufferPoolGet(static_cast<MediaPath*>(pUser)->Pool(), 0, &b) != 10u) return nullptr;
    *puiSize = b->m_uiCapacity;
    return b->m_pData;
  }
  static void Received(void* pUser, void* pBuffer, T_Qor_UInt8* pPayload, T_Qor_UInt32 uiLength,
                       T_Qor_RtpPacketParams* pParams) {
    auto* m = static_cast<MediaPath*>(pUser);
    T_Qor_AvmMediaBuffer* b = Qor_AvmBufferPoolFind(m->Pool(), static_cast<T_Qor_UInt8*>(pBuffer));
    // An unknown buffer or an empty payload skips the unpacking, but the clean-up at the end still
    // runs.
    if (b != nullptr && uiLength != 0) {
      // The payload is used where it lies in the lent buffer, behind the RTP header, without a
      // copy.
      b->m_pPos = pPayload;
      b->m_uiLength = uiLength;
      b->m_ucKind = e_Qor_AvmKind_Audio;
      b->m_pAudioParams = &m->codec;
      b->m_pVideoParams = nullptr;
      b->m_usSequence = pParams->usSequence;
      b->m_uiTimestamp = pParams->uiTimestamp;
      b->m_uiSsrc = pParams->uiSsrc;
      b->m_uiMarker = pParams->ucMarker;
      // Unpacked, the buffer holds a second reference that the playout buffer keeps.
      T_Qor_AvmMediaBuffer* frames = nullptr;
      const T_Qor_Status status = Qor_AvmDepacketize(m->Pool(), b, &frames);
      // The frames' reference is given back here if unpacking failed, in which case the put is not
      // tried, or if the playout buffer refused them. Once accepted, they belong to the playout
      // buffer.
      if (frames != nullptr &&
          (status != 10u || Qor_AvmPlayoutBufferPut(m->hPlayout, frames) != 10u))
        Qor_AvmBufferPoolRelease(m->Pool(), frames);
    }
    // Gives back the reference taken in Lend, whether or not the frames went on to playout.
    if (b != nullptr) Qor_AvmBufferPoolRelease(m->Pool(), b);
    Qor_RtpPacketParamsDestroy(&pParams);
  }
  static void Closed(void*) {}
};

// The drop callback gets only a 32-bit user value, too small for a pointer on 64-bit platforms, so
// it reaches the pool through this global. The test sets it before registering the callback.
MediaPath* g_path = nullptr;
void MediaPath::DropFromPlayout(T_Qor_UInt32, T_Qor_AvmMediaBuffer* b) {
  Qor_AvmBufferPoolRelease(g_path->Pool(), b);
}

class MediaLoopback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static because the addresses of these handles are handed out as slots that later tests still
    // use.
    static T_Qor_SocketComponent s_hSockets = nullptr;
    static T_Qor_TimerService s_hTimers = nullptr;
    ASSERT_EQ(Qor_SocketsCreate(&s_hSockets), 10u);
    Qor_SocketsUseSlot(&s_hSockets);
    ASSERT_EQ(Qor_TimerServiceCreate(&s_hTimers), 10u);
    Qor_TimerServiceUseSlot(&s_hTimers);
    // The handle arrives through the callback, not from the start call itself. The callback is a
    // plain function pointer, so its lambda can capture nothing and has to write to a static.
    static std::atomic<T_Qor_RtpAdapter> started{nullptr};
    ASSERT_EQ(Qor_RtpAdapterStart([](void*, T_Qor_RtpAdapter h, T_Qor_Status) { started = h; },
                                  nullptr),
              10u);
    ASSERT_TRUE(WaitUntil([] { return started.load() != nullptr; }));
    s_hAdapter = started.load();
  }
  static void TearDownTestSuite() {
    static std::atomic<bool> stopped{false};
    Qor_RtpAdapterStop(&s_hAdapter, [](void*, T_Qor_Status) { stopped = true; }, nullptr);
    EXPECT_TRUE(WaitUntil([] { return stopped.load(); }));
  }
  static inline T_Qor_RtpAdapter s_hAdapter = nullptr;
};

// A remote port of 0 leaves the session without a destination, as the receiving side needs.
// Failures are EXPECTs because ASSERT cannot be used in a function that returns a value.
T_Qor_RtpSession OpenSession(uint16_t port, uint16_t remote, MediaPath* m) {
  T_Qor_RtpSession h = nullptr;
  EXPECT_EQ(Qor_RtpSessionCreate(&h, 1), 10u);
  T_Qor_HString hLocal = nullptr;
  Qor_StringCreateFromAscii("127.0.0.1", &hLocal);
  Qor_RtpSessionSetLocalRtp(h, hLocal, port, hLocal, port);
  // RTCP takes the port after RTP, which is why callers pass even ports.
  Qor_RtpSessionSetRtcp(h, hLocal, hLocal, static_cast<uint16_t>(port + 1), hLocal,
                        static_cast<uint16_t>(port + 1), 0);
  if (remote != 0) Qor_RtpSessionSetRemoteAddress(h, hLocal, remote, static_cast<uint16_t>(remote + 1));
  Qor_RtpSessionSetPayload(h, m->payloadType, 8000);
  T_Qor_RtpSessionCallbacks cb{};
  cb.fnGetBuffer = MediaPath::Lend;
  cb.fnPacketReceived = MediaPath::Received;
  cb.fnClosed = MediaPath::Closed;
  cb.fnRrReceived = [](void*, T_Qor_UInt32, const T_Qor_RtcpReportBlock*) {};
  EXPECT_EQ(Qor_RtpSessionOpen(h, &cb, m), 10u);
  Qor_StringDestroy(&hLocal);
  return h;
}

uint16_t EvenPort() {
  for (;;) {
    // Clearing the lowest bit turns 40001 into 40000, with 40001 left for RTCP. The lower limit
    // avoids privileged ports, and also 0, which OpenSession would take as no remote.
    const uint16_t port = FreeLoopbackPort() & 0xFFFE;
    if (port >= 1024) return port;
  }
}

TEST_F(MediaLoopback, PcmuComesOutAsG711LeftIt) {
  Speaker speaker;
  // The null backend and its tap are in place before any channel is created, so the first sample
  // captured is already Microphone(0).
  Env_AudioSelectBackend(e_Env_AudioBackend_Null);
  const Env_AudioNullTap tap{Speaker::Source, Speaker::Sink, &speaker};
  Env_AudioSetNullTap(&tap);
  T_Qor_CodecEngine hCodecs = nullptr;
  ASSERT_EQ(Qor_CodecEngineCreate(&hCodecs), 10u);
  Qor_CodecEngineUseSlot(&hCodecs);

  MediaPath m;
  g_path = &m;
  m.codec.ucCodecType = 1;
  m.codec.ucEnabled = 1;
  m.codec.usClockRate = 8000;
  m.codec.ucChannels = 1;
  // 20 ms at 8000 Hz is 160 samples, the packet length that the boundary check below counts in.
  m.codec.ucFrameMs = 20;
  m.codec.usPtime = 20;
  m.codec.usMaxPtime = 200;
  ASSERT_EQ(Qor_AvmEngineCreate(&m.hEngine), 10u);
  const T_Qor_AvmEngineCallbacks cb{MediaPath::Event, MediaPath::Playout, MediaPath::Encoded,
                                    MediaPath::Release, &m};
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(Qor_AvmEngineRegister(m.hEngine, &cb, &id), 10u);
  ASSERT_EQ(Qor_MutexCreate(&m.hLock), 10u);
  ASSERT_EQ(Qor_AvmPlayoutBufferCreate(m.hLock, e_Qor_AvmKind_Audio, &m.hPlayout), 10u);
  T_Qor_UInt16 playoutId = 0;
  Qor_AvmPlayoutBufferRegister(m.hPlayout, MediaPath::DropFromPlayout, 0x10000, &playoutId);
  const uint16_t portB = EvenPort();
  // The receiver is opened first, so its port is listening before the sender has anything to send.
  m.hReceive = OpenSession(portB, 0, &m);
  m.hSend = OpenSession(EvenPort(), portB, &m);

  T_Qor_AvmEngineChannel capture{}, playback{};
  ASSERT_EQ(Qor_AvmEngineCreateChannel(m.hEngine, e_Qor_AvmChannel_Capture, &m.codec, 1, 0, &m,
                                       &capture),
            10u);
  ASSERT_EQ(Qor_AvmEngineCreateChannel(m.hEngine, e_Qor_AvmChannel_Playback, &m.codec, 1, 0, &m,
                                       &playback),
            10u);
  // With one frame per packet, a lost or late packet shifts the sound by whole multiples of 160
  // samples.
  Qor_AvmEncoderSetFramesPerPacket(capture.pEncoder, 1);
  ASSERT_EQ(Qor_AvmDecoderStart(playback.pDecoder), 10u);
  ASSERT_EQ(Qor_AvmEncoderStart(capture.pEncoder), 10u);

  constexpr size_t kCompared = 8000;  // one second of sound
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<T_Qor_Int16> heard = speaker.Audible();
    // Counts sounding samples rather than the length, since gaps of silence would otherwise fill
    // up the second.
    return static_cast<size_t>(std::count_if(heard.begin(), heard.end(),
                                             [](T_Qor_Int16 v) { return v != 0; })) >= kCompared;
  }));
  Qor_AvmEncoderStop(capture.pEncoder);
  Qor_AvmDecoderStop(playback.pDecoder);
  const std::vector<T_Qor_Int16> heard = speaker.Audible();

  // The same signal through G.711 alone. While the playout buffer waits
  // (at the start, or when a packet is late) the speaker plays silence; every
  // run of sound between must be the reference, sample for sample, in order.
  std::vector<T_Qor_Int16> reference(kCompared * 8);
  for (size_t n = 0; n < reference.size(); ++n) {
    const T_Qor_Int16 sample = Microphone(n);
    T_Qor_UInt8 code = 0;
    T_Qor_UInt32 written = 0;
    // G.711 codes each sample on its own, so going one by one gives the same result as whole
    // packets.
    Qor_G711UlawEncode(&sample, 1, &code, &written);
    Qor_G711UlawDecode(&code, 1, &reference[n], &written);
  }
  auto from = reference.begin();
  size_t matched = 0, runs = 0;
  for (auto run = heard.begin(); run != heard.end();) {
    auto end = std::find(run, heard.end(), 0);
    // The search starts where the last match ended, so sound that is repeated or out of order is
    // not accepted there. A run of 480 samples found at 320 passes the boundary check, adds 480 to
    // matched and moves from to 800.
    auto at = std::search(from, reference.end(), run, end);
    ASSERT_NE(at, reference.end()) << "run " << runs << " of " << (end - run) << " samples is not the reference";
    EXPECT_EQ((at - reference.begin()) % 160, 0) << "runs start on packet boundaries";
    matched += static_cast<size_t>(end - run);
    from = at + (end - run);
    ++runs;
    run = std::find_if(end, heard.end(), [](T_Qor_Int16 v) { return v != 0; });
  }
  EXPECT_GE(matched, kCompared);

  // Channels go first, then the sessions, so that nothing encodes, plays or receives into the
  // playout buffer when it is destroyed. Its lock must outlast it.
  Qor_AvmEngineReleaseChannel(m.hEngine, &capture);
  Qor_AvmEngineReleaseChannel(m.hEngine, &playback);
  Qor_RtpSessionDestroy(&m.hSend);
  Qor_RtpSessionDestroy(&m.hReceive);
  Qor_CodecEngineDestroy(&hCodecs);  // waits for both channels' release
  // The tap points at the local speaker, so it is removed before that goes out of scope.
  Env_AudioSetNullTap(nullptr);
  Qor_AvmPlayoutBufferDestroy(&m.hPlayout);
  Qor_MutexDestroy(&m.hLock);
  // The pool belongs to the engine, so every buffer has to be back before the engine goes. The
  // last ones may be released on other threads, hence the wait.
  EXPECT_TRUE(WaitUntil([&] {
    return Qor_AvmBufferPoolInUse(m.Pool(), 1) == 0 && Qor_AvmBufferPoolInUse(m.Pool(), 2) == 0;
  })) << Qor_AvmBufferPoolInUse(m.Pool(), 1) << " " << Qor_AvmBufferPoolInUse(m.Pool(), 2);
  Qor_AvmEngineUnregister(m.hEngine, id);
  Qor_AvmEngineDestroy(&m.hEngine);
}

}  // namespace
