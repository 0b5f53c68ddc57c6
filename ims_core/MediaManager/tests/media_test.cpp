// Audio media objects: the state machine on engine events as a table, two
// calls' media exchanging PCMU on loopback through the RTP adapter and the
// null sound device, and the device queue taking playback from one call
// for another and handing it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <stdlib.h>

#include <filesystem>

#include "config_world.h"
#include "env_audio_device.h"
#include "media_signal.h"
#include "media_world.h"
#include "qor_announcement.h"
#include "qor_avm_engine_private.h"
#include "qor_avm_media_private.h"
#include "qor_codec_engine.h"
#include "qor_codec_payload.h"
#include "qor_component_container.h"
#include "qor_socket.h"
#include "sipp_run.h"
#include "telephone_events.h"
#include "test_bytes.h"
#include "udp_peer.h"
#include "wait_until.h"

namespace {

using Bytes = std::vector<T_Qor_UInt8>;
using S = e_Qor_AvmMediaState;

struct TransitionCase {
  T_Qor_UInt32 state, event, next;
};

TEST(MediaStates, EngineEventsMoveTheStateAsTheTableSays) {
  T_Qor_AvmEngine hEngine = nullptr;
  T_Qor_AvmManager hAvm = nullptr;
  ASSERT_EQ(Qor_AvmEngineCreate(&hEngine), 10u);
  ASSERT_EQ(Qor_AvmManagerCreateFromText("PCMU;", &hAvm), 10u);
  ASSERT_EQ(Qor_AvmManagerSetEngine(hAvm, hEngine), 10u);
  const TransitionCase cases[] = {
      {S::e_Qor_AvmMediaStateActive_Pending, 2, S::e_Qor_AvmMediaStateActive},
      {S::e_Qor_AvmMediaStateActive_Pending, 3, S::e_Qor_AvmMediaStateActive},
      {S::e_Qor_AvmMediaStateOpened, 2, S::e_Qor_AvmMediaStateOpened},
      {S::e_Qor_AvmMediaStateActive_Pending, 7, S::e_Qor_AvmMediaStateActive_Pending},
      {S::e_Qor_AvmMediaStateActive, 7, S::e_Qor_AvmMediaStateOpened},
      {S::e_Qor_AvmMediaStateStop_Pending, 7, S::e_Qor_AvmMediaStateOpened},
      {S::e_Qor_AvmMediaStateCreated_Pending, 7, S::e_Qor_AvmMediaStateCreated},
      {S::e_Qor_AvmMediaStateCreated, 7, S::e_Qor_AvmMediaStateCreated},
      {S::e_Qor_AvmMediaStateCreated_Pending, 8, S::e_Qor_AvmMediaStateCreated},
      {S::e_Qor_AvmMediaStateOpen_Pending, 8, S::e_Qor_AvmMediaStateOpened},
      {S::e_Qor_AvmMediaStateStop_Pending, 8, S::e_Qor_AvmMediaStateStop_Pending},  // refused
      {S::e_Qor_AvmMediaStateCreated_Pending, 12, S::e_Qor_AvmMediaStateCreated},
      {S::e_Qor_AvmMediaStateActive, 12, S::e_Qor_AvmMediaStateActive},
  };
  for (const TransitionCase& k : cases) {
    T_Qor_AvmMediaRecord m{};
    m.hAvm = hAvm;
    m.m_MediaState = k.state;
    m.m_uiPendingCount = 1;
    m.m_bNotify = 1;
    static int notified;
    notified = 0;
    m.callbacks.fnEvent = [](void*, T_Qor_UInt32) { ++notified; };
    Qor_AvmOnEngineEvent(hAvm, &m, k.event);
    EXPECT_EQ(m.m_MediaState, k.next) << k.state << " + " << k.event;
    const bool refused = k.state == S::e_Qor_AvmMediaStateStop_Pending && k.event == 8;
    EXPECT_EQ(notified, refused ? 0 : 1) << k.state << " + " << k.event;
  }
  // With two requests in progress the first completion moves nothing.
  T_Qor_AvmMediaRecord m{};
  m.hAvm = hAvm;
  m.m_MediaState = S::e_Qor_AvmMediaStateCreated_Pending;
  m.m_uiPendingCount = 2;
  Qor_AvmOnEngineEvent(hAvm, &m, 8);
  EXPECT_EQ(m.m_MediaState, S::e_Qor_AvmMediaStateCreated_Pending);
  Qor_AvmOnEngineEvent(hAvm, &m, 8);
  EXPECT_EQ(m.m_MediaState, S::e_Qor_AvmMediaStateCreated);
  Qor_AvmManagerDestroy(&hAvm);
  Qor_AvmEngineDestroy(&hEngine);
}

struct Events {
  std::mutex lock;
  std::vector<T_Qor_UInt32> events;
  std::vector<std::vector<T_Qor_UInt32>> devices;
  std::atomic<int> packets{0};
  static T_Qor_Status OnPacket(void* pUser, const T_Qor_RtpPacketParams*) {
    ++static_cast<Events*>(pUser)->packets;
    return e_Qor_Status_Success;
  }
  static void OnEvent(void* pUser, T_Qor_UInt32 e) {
    auto* x = static_cast<Events*>(pUser);
    std::lock_guard<std::mutex> guard(x->lock);
    x->events.push_back(e);
  }
  static void OnDevice(void* pUser, T_Qor_UInt32 kind, T_Qor_UInt32 device,
                       T_Qor_UInt32 available) {
    auto* x = static_cast<Events*>(pUser);
    std::lock_guard<std::mutex> guard(x->lock);
    x->devices.push_back({kind, device, available});
  }
  std::vector<std::vector<T_Qor_UInt32>> Devices() {
    std::lock_guard<std::mutex> guard(lock);
    return devices;
  }
};

class MediaCall : public MediaWorld {
 protected:
  void SetUp() override {
    Start("PCMU;AMR;");
    m_pcmu.ucCodecType = 1;
    m_pcmu.ucEnabled = 1;
    m_pcmu.usClockRate = 8000;
    m_pcmu.ucChannels = 1;
    m_pcmu.ucFrameMs = 20;
    m_pcmu.usPtime = 20;
  }

  // A media on an even local port with one stream, sending and receiving
  // PCMU as the flags say, towards the remote port when one is given.
  T_Qor_AvmMedia Media(uint16_t local, uint16_t remote, bool bSend, bool bReceive,
                       Events* pEvents) {
    T_Qor_AvmMedia h = nullptr;
    EXPECT_EQ(Create(local, remote, bSend, bReceive, pEvents, &h), 10u);
    Qor_AvmSetMediaEventCallback(h, Events::OnDevice, pEvents);
    EXPECT_TRUE(WaitUntil([&] { return State(h) == S::e_Qor_AvmMediaStateCreated; }));
    EXPECT_EQ(Qor_AvmOpenMediaStreams(h), 10u);
    EXPECT_EQ(State(h), S::e_Qor_AvmMediaStateOpened);
    return h;
  }
  T_Qor_Status Create(uint16_t local, uint16_t remote, bool bSend, bool bReceive,
                      Events* pEvents, T_Qor_AvmMedia* ph) {
    const T_Qor_UInt8 pt = 0;
    T_Qor_AvmStreamDesc d{};
    d.pRxCodecs = &m_pcmu;
    d.pRxPayloadTypes = &pt;
    d.ucRxCount = bReceive ? 1 : 0;
    d.pTxCodecs = &m_pcmu;
    d.pTxPayloadTypes = &pt;
    d.ucTxCount = bSend ? 1 : 0;
    d.address = Address(local, remote);
    const T_Qor_AvmCreateParams params{m_hCname, 1, &d, 1};
    const T_Qor_AvmMediaCallbacks callbacks{Events::OnEvent, nullptr, nullptr, nullptr,
                                            nullptr,         nullptr, pEvents};
    return Qor_AvmCreateAudioMedia(m_hAvm, ph, &params, &callbacks);
  }
  // The address of a stream on a local port (RTCP one above), towards a
  // remote port when one is given; kept until the next call.
  const T_Qor_AvmStreamAddress& Address(uint16_t local, uint16_t remote) {
    m_address = {};
    m_address.hLocalAddress = m_hLocal;
    m_address.usLocalPort = local;
    m_address.usLocalRtcpPort = static_cast<uint16_t>(local + 1);
    if (remote != 0) {
      m_address.hRemoteAddress = m_hLocal;
      m_address.usRemotePort = remote;
      m_address.usRemoteRtcpPort = static_cast<uint16_t>(remote + 1);
    }
    return m_address;
  }
  // The media hung up is gone: its handle is cleared.
  static void HangUp(T_Qor_AvmMedia* ph) {
    MediaWorld::HangUp(ph);
    EXPECT_EQ(*ph, nullptr);
  }

  T_Qor_AvmCodecParams m_pcmu{};
  T_Qor_AvmStreamAddress m_address{};
};

// The judge of played sound takes what playout does (silence between
// frames, a skipped late frame, a concealed one) and nothing a fault does
// (another codec, sound not ours, too little, none).
TEST(PlayedSound, WhatCameBackIsJudgedWindowByWindow) {
  const std::vector<T_Qor_Int16> pcmu = ThroughPcmu(160 * 200);
  // Frames of a signal, with silence (-n: n zero samples) between, after
  // 400 samples of silence before the first packet.
  auto heard = [](const std::vector<T_Qor_Int16>& signal, const std::vector<int>& list) {
    std::vector<T_Qor_Int16> h(400, 0);
    for (int f : list) {
      if (f < 0) h.insert(h.end(), static_cast<size_t>(-f), 0);
      else h.insert(h.end(), signal.begin() + 160 * f, signal.begin() + 160 * (f + 1));
    }
    return h;
  };
  std::vector<int> run;  // 100 frames from frame 30 on: two seconds
  for (int f = 30; f < 130; ++f) run.push_back(f);
  // The run with its entry `at` replaced by others.
  auto with = [&](std::vector<int> list, size_t at, std::vector<int> instead) {
    list.erase(list.begin() + static_cast<long>(at));
    list.insert(list.begin() + static_cast<long>(at), instead.begin(), instead.end());
    return list;
  };
  // Sound that is not ours through mu-law: the microphone through A-law, and raw.
  std::vector<T_Qor_Int16> alaw(pcmu.size()), raw(pcmu.size());
  for (size_t n = 0; n < raw.size(); ++n) {
    raw[n] = Microphone(n);
    T_Qor_UInt8 code = 0;
    T_Qor_UInt32 written = 0;
    Qor_G711AlawEncode(&raw[n], 1, &code, &written);
    Qor_G711AlawDecode(&code, 1, &alaw[n], &written);
  }
  std::vector<T_Qor_Int16> concealed = heard(pcmu, run);
  for (size_t i = 0; i < 160; ++i)  // frame 40 played as frame 39 faded
    concealed[400 + 160 * 10 + i] = static_cast<T_Qor_Int16>(pcmu[160 * 39 + i] / 2);
  const struct {
    const char* what;
    std::vector<T_Qor_Int16> heard;
    bool bCameBack;
  } cases[] = {
      {"in order", heard(pcmu, run), true},
      {"silence between frames", heard(pcmu, with(with(run, 20, {50, -80}), 60, {90, -700})), true},
      {"late frames skipped", heard(pcmu, with(with(run, 20, {}), 50, {})), true},
      {"a concealed frame", concealed, true},
      {"half a second", heard(pcmu, std::vector<int>(run.begin(), run.begin() + 25)), false},
      {"through A-law", heard(alaw, run), false},
      {"no codec", heard(raw, run), false},
      {"nothing", std::vector<T_Qor_Int16>(16000, 0), false},
  };
  for (const auto& k : cases) EXPECT_EQ(bool(PcmuCameBack(k.heard, 8000)), k.bCameBack) << k.what;
}

// AMR speech as a call's decoder plays it: fresh at the first frame it is
// given (not the encoder's first), never hearing a skipped one, concealing
// a lost one, against the speech through our encoder and decoder from its
// first sample; and what is not that sound.
TEST(PlayedSound, AmrIsJudgedByCorrelationWithOurCodec) {
  constexpr int kMode = 7;
  const auto payloads = AmrPayloads(RecordedSpeech, kMode, 160);
  const std::vector<T_Qor_Int16> reference = AmrDecoded(payloads);
  // The frames listed through a fresh decoder, -n: n zero samples, kLost a
  // frame lost and concealed; with `damaged` set every frame has its speech
  // bits inverted.
  constexpr int kLost = 1000;
  auto decoded = [&](const std::vector<int>& list, bool damaged) {
    static AmrNbDecoderState decoder;
    AmrNbDecoderInit(&decoder, &kAmrNbTables);
    std::vector<T_Qor_Int16> heard(400, 0);
    for (int f : list) {
      if (f < 0) {
        heard.insert(heard.end(), static_cast<size_t>(-f), 0);
        continue;
      }
      std::vector<T_Qor_UInt8> payload;
      if (f != kLost) payload = payloads[static_cast<size_t>(f)];
      if (damaged)
        for (size_t i = 1; i < payload.size(); ++i) payload[i] = static_cast<T_Qor_UInt8>(~payload[i]);
      T_Qor_Int16 frame[kQorAmrNbFrameSamples];
      AmrNbDecodePayload(&decoder, payload.data(), payload.size(), frame);
      heard.insert(heard.end(), frame, frame + kQorAmrNbFrameSamples);
    }
    return heard;
  };
  std::vector<int> run;  // from frame 30 on, with a gap, two skips and a lost frame
  for (int f = 30; f < 130; ++f) {
    if (f == 60 || f == 61) continue;
    run.push_back(f == 90 ? kLost : f);
    if (f == 80) run.push_back(-500);
  }
  const std::vector<T_Qor_Int16> heard = decoded(run, false);
  EXPECT_TRUE(AmrCameBack(heard, reference, 8000));
  EXPECT_FALSE(AmrCameBack(heard, AmrDecoded(AmrPayloads(RecordedSpeech, 6, 160)), 8000))
      << "the next mode down";
  EXPECT_FALSE(AmrCameBack(decoded(run, true), reference, 8000)) << "damaged frames";
  EXPECT_FALSE(AmrCameBack(ThroughPcmu(20000), reference, 8000)) << "G.711's sound";
  EXPECT_FALSE(AmrCameBack(heard, Microphone, kMode, 8000)) << "another voice";
}

TEST_F(MediaCall, TwoMediaExchangePcmuSampleExact) {
  Events a, b;
  const uint16_t portA = EvenPort(), portB = EvenPort();
  T_Qor_AvmMedia hA = Media(portA, portB, true, false, &a);
  T_Qor_AvmMedia hB = Media(portB, portA, false, true, &b);
  ASSERT_EQ(Qor_AvmStartPlayback(hB), 10u);
  ASSERT_EQ(Qor_AvmStartCapture(hA), 10u);
  ASSERT_TRUE(WaitUntil([&] { return State(hA) == S::e_Qor_AvmMediaStateActive; }));
  // The sound is the reference, sample for sample. Judged a second of it
  // at a time from two on: a loaded machine's playout may leave a gap in
  // any second, so the sound is not held to how much came by a time.
  ::testing::AssertionResult cameBack = ::testing::AssertionFailure();
  for (size_t sound = 16000; !cameBack && sound <= 96000; sound += 8000) {
    ASSERT_TRUE(WaitUntil([&] { return m_speaker.Sound() >= sound; }, std::chrono::seconds(30)));
    cameBack = PcmuCameBack(m_speaker.Played(), 8000);
  }
  HangUp(&hA);
  HangUp(&hB);
  EXPECT_TRUE(cameBack);
  std::lock_guard<std::mutex> guard(a.lock);
  EXPECT_NE(std::find(a.events.begin(), a.events.end(), e_Qor_AvmEngineEvent_CaptureStarted),
            a.events.end());
}

TEST_F(MediaCall, ASecondCallTakesPlaybackAndGivesItBack) {
  Events first, second;
  T_Qor_AvmMedia h1 = Media(EvenPort(), 0, false, true, &first);
  T_Qor_AvmMedia h2 = Media(EvenPort(), 0, false, true, &second);
  ASSERT_EQ(Qor_AvmStartPlayback(h1), 10u);
  ASSERT_TRUE(WaitUntil([&] { return State(h1) == S::e_Qor_AvmMediaStateActive; }));
  ASSERT_EQ(Qor_AvmStartPlayback(h2), 10u);
  ASSERT_TRUE(WaitUntil([&] { return State(h2) == S::e_Qor_AvmMediaStateActive; }));
  EXPECT_EQ(first.Devices(), (std::vector<std::vector<T_Qor_UInt32>>{{1, 1, 0}}));
  EXPECT_EQ(m_hAvm->m_hPlaybackOwner, h2);
  // A stop from the call that no longer owns the device is dropped.
  EXPECT_EQ(Qor_AvmStopMedia(h1, 1), 10u);
  HangUp(&h2);
  EXPECT_TRUE(WaitUntil([&] { return first.Devices().size() == 2; }));
  EXPECT_EQ(first.Devices().back(), (std::vector<T_Qor_UInt32>{1, 1, 1}));
  EXPECT_TRUE(second.Devices().empty());
  EXPECT_EQ(Qor_AvmCloseMediaStreams(h1), 10u);  // Stop_Pending: no stop ever came
  EXPECT_EQ(Qor_AvmDestroyAudioMedia(&h1), 10u);
}

// The media of a call that ended gives its channels back at once, while
// its devices still run and the engine releases the channels only in turn:
// the next call's media is made there and then. Ended media wait in places
// beside the calls' channels, and only so many of them.
TEST_F(MediaCall, AnEndedCallsChannelsServeTheNextCallAtOnce) {
  std::deque<Events> events;
  std::vector<T_Qor_AvmMedia> media;
  const auto make = [&](T_Qor_UInt32 uiCount) {
    for (T_Qor_UInt32 i = 0; i < uiCount; ++i) {
      events.emplace_back();
      media.push_back(Media(EvenPort(), 0, true, true, &events.back()));
    }
  };
  const auto beyond = [&] {
    Events none;
    T_Qor_AvmMedia h = nullptr;
    return Create(EvenPort(), 0, true, true, &none, &h) != 10u && h == nullptr;
  };
  make(kQorAvmMaxChannels);
  EXPECT_EQ(Qor_AvmRoomForAudioMedia(), 0u);
  EXPECT_TRUE(beyond()) << "a seventh call's media";
  ASSERT_EQ(Qor_AvmStartPlayback(media[0]), 10u);
  ASSERT_EQ(Qor_AvmStartCapture(media[0]), 10u);
  ASSERT_TRUE(WaitUntil([&] { return State(media[0]) == S::e_Qor_AvmMediaStateActive; }));
  EXPECT_EQ(Qor_AvmRetireMedia(media[0]), 10u);
  EXPECT_EQ(Qor_AvmRoomForAudioMedia(), 1u);
  EXPECT_EQ(State(media[0]), S::e_Qor_AvmMediaStateActive) << "its devices still run";
  make(1);
  EXPECT_EQ(Qor_AvmRoomForAudioMedia(), 0u);
  // Every call ends twice over: the calls' room comes back whole each time
  // until the places of ended media run out.
  for (T_Qor_AvmMedia h : media) Qor_AvmRetireMedia(h);
  EXPECT_EQ(Qor_AvmRoomForAudioMedia(), kQorAvmMaxChannels);
  make(kQorAvmMaxChannels);
  for (T_Qor_AvmMedia h : media) Qor_AvmRetireMedia(h);
  const T_Qor_UInt32 uiLeft = kQorAvmChannelPlaces - 2 * kQorAvmMaxChannels - 1;
  EXPECT_EQ(Qor_AvmRoomForAudioMedia(), uiLeft);
  make(uiLeft);
  EXPECT_EQ(Qor_AvmRoomForAudioMedia(), 0u);
  EXPECT_TRUE(beyond()) << "every place taken, with room among the calls'";
  HangUp(&media[0]);
  for (size_t i = 1; i < media.size(); ++i) EXPECT_EQ(Qor_AvmDestroyAudioMedia(&media[i]), 10u);
}

TEST_F(MediaCall, TelephoneEventsGoOutOnTheirOwnAndHoldStopsOnlyTheVoice) {
  Events a;
  const uint16_t peerPort = EvenPort();
  UdpPeer peer(peerPort);
  const uint16_t local = EvenPort();
  T_Qor_AvmMedia h = Media(local, peerPort, true, false, &a);
  const T_Qor_AvmStreamEnds ends{m_hLocal, local, nullptr, static_cast<uint16_t>(local + 1)};
  T_Qor_AvmCodecParams events{};
  events.ucCodecType = e_Qor_AudioCodec_TelephoneEvent;
  events.usClockRate = 8000;
  ASSERT_EQ(Qor_AvmAddSendCodec(h, &events, &Address(local, 0), 101, m_hCname), 10u);
  T_Qor_UInt8 types[4] = {};
  T_Qor_UInt32 count = 0;
  ASSERT_EQ(Qor_AvmGetSendCodecTypes(h, types, &count), 10u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(types[1], 16);
  ASSERT_EQ(Qor_AvmStartCapture(h), 10u);
  ASSERT_TRUE(WaitUntil([&] { return State(h) == S::e_Qor_AvmMediaStateActive; }));
  Bytes voice = peer.Receive();
  ASSERT_GE(voice.size(), 12u + 160u);
  EXPECT_EQ(voice[1] & 0x7F, 0);  // PCMU
  // Hold: the voice stops, a digit still goes, its duration growing with
  // the media's RTP clock while no voice packet moves it.
  ASSERT_EQ(Qor_AvmSuspendStreamSend(h, &ends, 1), 10u);
  while (!peer.Receive(100).empty()) {
  }
  const int ticks = 4;
  const std::vector<EventPacket> sent = SendDigit(h, 101, 5, ticks);
  ASSERT_FALSE(sent.empty());
  std::vector<EventPacket> heard;
  for (Bytes packet = peer.Receive(); !packet.empty(); packet = peer.Receive(300)) {
    EXPECT_EQ(packet.size(), 16u);
    EXPECT_EQ(packet[1] & 0x7F, 101) << "only events while held";
    heard.push_back(ReadEventPacket(packet));
  }
  EXPECT_EQ(heard, AsOnWire(sent, heard));
  ExpectDigit(heard, 5, ticks);
  EXPECT_EQ(SendEventPacket(h, 96, sent.front()), 22u);  // no such codec
  T_Qor_AvmStatistics statistics{};
  ASSERT_EQ(Qor_AvmGetMediaStatistics(h, nullptr, &statistics), 10u);
  EXPECT_GE(statistics.auiWords[0], 1u);
  EXPECT_EQ(statistics.auiWords[1], statistics.auiWords[0] * 160u);  // events are not counted
  ASSERT_EQ(Qor_AvmRemoveSendCodec(h, 16), 10u);
  ASSERT_EQ(Qor_AvmGetSendCodecTypes(h, types, &count), 10u);
  EXPECT_EQ(count, 1u);
  HangUp(&h);
}

// A payload type changed by an update before the first packet: the send
// clock, which digits are timed by, runs with the packets of the new type.
TEST_F(MediaCall, TheRtpClockFollowsAnUpdatedPayloadType) {
  Events a;
  const uint16_t peerPort = EvenPort();
  UdpPeer peer(peerPort);
  T_Qor_AvmMedia h = Media(EvenPort(), peerPort, true, false, &a);
  ASSERT_EQ(Qor_AvmUpdateSendCodec(h, &m_pcmu, 8), 10u);
  ASSERT_EQ(Qor_AvmStartCapture(h), 10u);
  const Bytes voice = peer.Receive();
  ASSERT_GE(voice.size(), 12u + 160u);
  EXPECT_EQ(voice[1] & 0x7F, 8);
  T_Qor_UInt32 ts = 0;
  EXPECT_TRUE(WaitUntil([&] { return Qor_AvmGetRtpTimestamp(h, &ts) == 10u; }));
  HangUp(&h);
}

// AMR in both payload modes between two media: the far end plays the
// speech spoken into the first as our own encoder and decoder make it.
TEST_F(MediaCall, AmrOfBothModesCarriesTheSpeech) {
  ASSERT_GE(ReadAll(AMR_SPEECH_8K).size(), 16000u);
  for (T_Qor_UInt8 type : {4, 3}) {
    Speaker speaker;
    speaker.source = RecordedSpeech;
    const Env_AudioNullTap tap{Speaker::Source, Speaker::Sink, &speaker};
    Env_AudioSetNullTap(&tap);
    ASSERT_EQ(Qor_AvmGetCodecParams(m_hAvm, type, &m_pcmu),
              10u);  // the media of this test carry AMR
    Events a, b;
    const uint16_t portA = EvenPort(), portB = EvenPort();
    T_Qor_AvmMedia hA = Media(portA, portB, true, false, &a);
    T_Qor_AvmMedia hB = Media(portB, portA, false, true, &b);
    ASSERT_EQ(Qor_AvmStartPlayback(hB), 10u);
    ASSERT_EQ(Qor_AvmStartCapture(hA), 10u);
    // Three seconds of sound (the speech's pauses leave fewer windows); a
    // loaded machine's sanitized encoder may run slower than real time.
    ASSERT_TRUE(WaitUntil([&] { return speaker.Sound() >= 24000; }, std::chrono::seconds(30)));
    T_Qor_UInt16 modeBit = 0;
    ASSERT_EQ(Qor_AvmEncoderGetMode(hA->hCaptureChannel.pEncoder, type, &modeBit), 10u);
    HangUp(&hA);
    HangUp(&hB);
    const int mode = AmrMode(modeBit);
    EXPECT_TRUE(AmrCameBack(speaker.Played(), speaker.source, mode, 8000))
        << "AMR type " << int(type) << " mode " << mode;
  }
}

// The mode the peer asks for reaches our AMR encoder once per change, also
// when it comes before capture starts (the start resets the encoder to its
// highest mode), and a later step down under loss starts from it.
TEST_F(MediaCall, ThePeersModeRequestDrivesTheEncoder) {
  ASSERT_EQ(Qor_AvmGetCodecParams(m_hAvm, e_Qor_AudioCodec_AmrOctetAligned, &m_pcmu), 10u);
  Events a;
  const uint16_t peerPort = EvenPort();
  UdpPeer peer(peerPort);
  const uint16_t local = EvenPort();
  T_Qor_AvmMedia h = Media(local, peerPort, true, true, &a);
  const T_Qor_AvmMediaCallbacks callbacks{Events::OnEvent, Events::OnPacket, nullptr, nullptr,
                                          nullptr,         nullptr,          &a};
  ASSERT_EQ(Qor_AvmSetMediaCallbacks(h, &callbacks), 10u);
  ASSERT_EQ(Qor_AvmStartPlayback(h), 10u);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> path(h->m_PathLock);  // the engine's report sets it
    return h->m_bPlaybackRunning == 1;
  }));
  ASSERT_TRUE(WaitUntil([&] { return State(h) == S::e_Qor_AvmMediaStateActive; }));
  const T_Qor_AvmEncoderChannel encoder = h->hCaptureChannel.pEncoder;
  auto mode = [&] {
    T_Qor_UInt16 bit = 0;
    Qor_AvmEncoderGetMode(encoder, e_Qor_AudioCodec_AmrOctetAligned, &bit);
    return bit;
  };
  T_Qor_UInt16 sequence = 1;
  // One octet-aligned payload: the request byte and a no-data entry.
  auto send = [&](T_Qor_UInt8 request) {
    const T_Qor_UInt8 seq = static_cast<T_Qor_UInt8>(sequence);
    Bytes packet = {0x80, 0, 0, seq, 0, 0, 0, static_cast<T_Qor_UInt8>(seq * 160), 1, 2, 3, 4};
    packet.push_back(request);
    packet.push_back(0x7C);
    peer.SendTo(local, packet);
    ++sequence;
  };
  send(0xF0);  // a new source is heard from its second packet in sequence on (RFC 3550)
  send(0x60);
  ASSERT_TRUE(WaitUntil([&] { return mode() == 128; }));
  ASSERT_EQ(Qor_AvmStartCapture(h), 10u);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(a.lock);
    return std::count(a.events.begin(), a.events.end(), e_Qor_AvmEngineEvent_CaptureStarted) > 0;
  }));
  EXPECT_EQ(mode(), 128) << "the request heard before the start holds";
  ASSERT_EQ(Qor_AvmEncoderSetMode(encoder, 256), 10u);
  const int before = a.packets.load();
  send(0x60);  // the same request again: already followed
  send(0xF0);  // no request
  send(0x90);  // 9: no mode of AMR
  send(0xF0);  // processed after all of the above
  ASSERT_TRUE(WaitUntil([&] { return a.packets.load() == before + 4; }));
  EXPECT_EQ(mode(), 256);
  send(0x30);
  ASSERT_TRUE(WaitUntil([&] { return mode() == 16; }));
  // Four ticks of loss at 128/256 from the peer's 6700: 3323 is left, mode 0.
  ASSERT_EQ(Qor_TimerCreate(&h->hAdaptTimer), 10u);
  h->ucHighLossThreshold = 25;
  h->ucHighLossLimit = 3;
  for (int tick = 0; tick < 4; ++tick) {
    h->ucLossAvg = 128;
    Qor_AvmRateAdaptationTick(h);
  }
  EXPECT_EQ(mode(), 2);
  HangUp(&h);
}

TEST_F(MediaCall, CodecListsFollowAddsUpdatesAndRemovals) {
  Events a;
  const uint16_t local = EvenPort();
  T_Qor_AvmMedia h = Media(local, 0, true, false, &a);
  T_Qor_UInt8 types[4] = {};
  T_Qor_UInt32 count = 9;
  ASSERT_EQ(Qor_AvmGetReceiveCodecTypes(h, types, &count), 10u);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(Qor_AvmAddReceiveCodec(h, &m_pcmu, &Address(local, 0), 0, m_hCname), 10u);
  EXPECT_NE(h->streams[0].hPlayoutBuffer, nullptr);  // the stream now plays what comes
  EXPECT_EQ(h->ucStreamCount, 1);
  ASSERT_EQ(Qor_AvmGetReceiveCodecTypes(h, types, &count), 10u);
  EXPECT_EQ(count, 1u);
  T_Qor_AvmCodecParams updated = m_pcmu;
  updated.usPtime = 40;
  ASSERT_EQ(Qor_AvmUpdateSendCodec(h, &updated, 8), 10u);
  EXPECT_EQ(h->tx[0].ucPayloadType, 8);
  EXPECT_EQ(h->tx[0].params.usPtime, 40);
  T_Qor_UInt8 active = 0;
  ASSERT_EQ(Qor_AvmGetActiveSendCodec(h, &active), 10u);
  EXPECT_EQ(active, 1);
  ASSERT_EQ(Qor_AvmRemoveReceiveCodec(h, 1), 10u);
  ASSERT_EQ(Qor_AvmGetReceiveCodecTypes(h, types, &count), 10u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Qor_AvmRemoveReceiveCodec(h, 1), 10u);  // none left: nothing to do
  HangUp(&h);
}

// Tones give way while a call plays and come back when no call plays.
TEST_F(MediaCall, TonesPauseWhileACallPlays) {
  // The player looks for its files beside the program, where there are none.
  T_Qor_AnnouncementProvider hTones = nullptr;
  ASSERT_EQ(Qor_AnnouncementProviderCreate(&hTones), 10u);
  auto toneState = [&] {
    T_Qor_UInt32 state = 99;
    Qor_AnnouncementProvider_GetState(hTones, &state);
    return state;
  };
  ASSERT_EQ(Qor_AvmManagerSetAnnouncements(m_hAvm, hTones), 10u);
  Events events;
  T_Qor_AvmMedia h = Media(EvenPort(), 0, false, true, &events);
  EXPECT_EQ(toneState(), e_Qor_Announcement_Idle);
  ASSERT_EQ(Qor_AvmStartPlayback(h), 10u);
  EXPECT_EQ(toneState(), e_Qor_Announcement_MediaRunning);
  ASSERT_TRUE(WaitUntil([&] { return State(h) == S::e_Qor_AvmMediaStateActive; }));
  EXPECT_EQ(toneState(), e_Qor_Announcement_MediaRunning);
  HangUp(&h);
  EXPECT_TRUE(WaitUntil([&] { return toneState() == e_Qor_Announcement_Idle; }));
  Qor_AvmManagerSetAnnouncements(m_hAvm, nullptr);
  EXPECT_EQ(Qor_AnnouncementProviderDestroy(&hTones), 10u);
}

// Hands-free requests wait their turn in the device queue.
TEST_F(MediaCall, HandsFreeRequestsGoThroughTheDeviceQueue) {
  std::mutex lock;
  std::vector<int> calls;
  struct Seen {
    std::mutex* pLock;
    std::vector<int>* pCalls;
  } seen{&lock, &calls};
  auto record = [](void* pUser, T_Qor_UInt8 bHandsFree) -> T_Qor_Status {
    auto* s = static_cast<Seen*>(pUser);
    std::lock_guard<std::mutex> guard(*s->pLock);
    s->pCalls->push_back(bHandsFree);
    return e_Qor_Status_Success;
  };
  auto seenCalls = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return calls;
  };
  ASSERT_EQ(Qor_AvmManagerSetAudioPathSwitch(m_hAvm, record, &seen), 10u);
  ASSERT_EQ(Qor_AvmRequestAudioPath(m_hAvm, 1), 10u);
  ASSERT_EQ(Qor_AvmRequestAudioPath(m_hAvm, 1), 10u);
  ASSERT_EQ(Qor_AvmRequestAudioPath(m_hAvm, 0), 10u);
  ASSERT_EQ(Qor_AvmRequestAudioPath(m_hAvm, 7), 10u);  // any value but 1 closes
  EXPECT_TRUE(WaitUntil([&] { return seenCalls().size() == 2; }));
  EXPECT_EQ(seenCalls(), (std::vector<int>{1, 0}));
  Qor_MutexGuard guard(m_hAvm->m_hMutex);
  EXPECT_TRUE(m_hAvm->m_Requests.empty());
  EXPECT_EQ(m_hAvm->m_bHandsFree, 0);
}

// A hands-free request is served under the manager's lock without the
// core's global lock: a call makes its media under the global lock and
// then needs the manager's, so a queue run reading the configuration there
// would wait for the call while the call waits for it. Here the test holds
// the global lock as that call would; the request must still be served
// and the manager's lock stay free.
TEST_F(MediaCall, AHandsFreeRequestIsServedWhileTheCoreLockIsHeldElsewhere) {
  config_test::World config;
  ASSERT_EQ(config.Start(), 10u);
  m_hAvm->m_hConfig = config.provider;
  T_Qor_ComponentContainer hContainer = nullptr;
  ASSERT_EQ(Qor_ComponentContainerGetInstance(&hContainer), 10u);
  const T_Qor_Mutex hCore = hContainer->m_hGlobalMutex;
  ASSERT_EQ(Qor_MutexLock(hCore), 10u);
  ASSERT_EQ(Qor_AvmRequestAudioPath(m_hAvm, 1), 10u);
  // Another thread waits for the queue to empty, as the call's thread
  // would take the manager's lock: it must come back.
  std::future<bool> served = std::async(std::launch::async, [&] {
    return WaitUntil([&] {
      Qor_MutexGuard guard(m_hAvm->m_hMutex);
      return m_hAvm->m_Requests.empty();
    });
  });
  const bool returned = served.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  Qor_MutexUnlock(hCore);  // lets a stuck run go on, so the thread ends either way
  EXPECT_TRUE(returned) << "the queue run waits for the core's lock under the manager's";
  EXPECT_TRUE(served.get());
  m_hAvm->m_hConfig = nullptr;
}

// Codecs added for addresses the media has no stream for get streams of
// their own, opened at once in an open media; a media that did not send
// gets its capture channel and sends from the new stream.
TEST_F(MediaCall, CodecAdditionsBringTheirOwnStreams) {
  Events a;
  const uint16_t peerPort = EvenPort();
  UdpPeer peer(peerPort);
  const uint16_t local = EvenPort();
  T_Qor_AvmMedia h = Media(local, 0, false, true, &a);
  ASSERT_EQ(h->hCaptureChannel.pEncoder, nullptr);
  const uint16_t sending = EvenPort();
  ASSERT_EQ(Qor_AvmAddSendCodec(h, &m_pcmu, &Address(sending, peerPort), 0, m_hCname), 10u);
  EXPECT_EQ(h->ucStreamCount, 2);
  ASSERT_NE(h->hCaptureChannel.pEncoder, nullptr);
  ASSERT_TRUE(WaitUntil([&] {  // the channel is made: the engine's report ends the request
    Qor_MutexGuard guard(m_hAvm->m_hMutex);
    return h->m_eRequestCode == 0;
  }));
  EXPECT_EQ(State(h), S::e_Qor_AvmMediaStateOpened);
  ASSERT_EQ(Qor_AvmStartCapture(h), 10u);
  ASSERT_TRUE(WaitUntil([&] { return State(h) == S::e_Qor_AvmMediaStateActive; }));
  const Bytes voice = peer.Receive();
  ASSERT_EQ(voice.size(), 12u + 160u);
  EXPECT_EQ(voice[1] & 0x7F, 0);
  // The first stream learns its destination; no stream is added for it.
  ASSERT_EQ(Qor_AvmAddSendCodec(h, &m_pcmu, &Address(local, peerPort), 0, m_hCname), 10u);
  EXPECT_EQ(h->ucStreamCount, 2);
  EXPECT_EQ(h->streams[0].address.usRemotePort, peerPort);
  // A receive codec from another peer is another stream, with its playout
  // buffer; on a local port that a stream holds it cannot open, and nothing stays.
  EXPECT_NE(Qor_AvmAddReceiveCodec(h, &m_pcmu, &Address(local, EvenPort()), 0, m_hCname), 10u);
  EXPECT_EQ(h->ucStreamCount, 2);
  EXPECT_EQ(h->ucRxCount, 1);
  const uint16_t receiving = EvenPort();
  ASSERT_EQ(Qor_AvmAddReceiveCodec(h, &m_pcmu, &Address(receiving, peerPort), 0, m_hCname), 10u);
  ASSERT_EQ(h->ucStreamCount, 3);
  EXPECT_NE(h->streams[2].hPlayoutBuffer, nullptr);
  ASSERT_EQ(Qor_AvmAddSendCodec(h, &m_pcmu, &Address(EvenPort(), peerPort), 0, m_hCname), 10u);
  T_Qor_UInt32 count = 0;
  ASSERT_EQ(Qor_AvmGetSendCodecTypes(h, nullptr, &count), 10u);
  EXPECT_EQ(count, 3u);
  // No room for a fifth stream: nothing is added.
  EXPECT_EQ(Qor_AvmAddSendCodec(h, &m_pcmu, &Address(EvenPort(), peerPort), 0, m_hCname), 20u);
  EXPECT_EQ(h->ucStreamCount, 4);
  ASSERT_EQ(Qor_AvmGetSendCodecTypes(h, nullptr, &count), 10u);
  EXPECT_EQ(count, 3u);
  HangUp(&h);
}

TEST_F(MediaCall, AFifthStreamIsRefused) {
  T_Qor_AvmStreamDesc streams[5] = {};
  const T_Qor_AvmCreateParams params{m_hCname, 1, streams, 5};
  T_Qor_AvmMedia h = nullptr;
  EXPECT_EQ(Qor_AvmCreateAudioMedia(m_hAvm, &h, &params, nullptr), 20u);
  EXPECT_EQ(h, nullptr);
}

// A media that captures and sends PCMU to one that plays it, the latter
// counting the packets it hears.
class MediaPair : public MediaCall {
 protected:
  void SetUp() override {
    MediaCall::SetUp();
    m_portA = EvenPort();
    m_portB = EvenPort();
    m_hA = Media(m_portA, m_portB, true, false, &m_a);
    m_hB = Media(m_portB, m_portA, false, true, &m_b);
    const T_Qor_AvmMediaCallbacks callbacks{Events::OnEvent, Events::OnPacket, nullptr, nullptr,
                                            nullptr,         nullptr,          &m_b};
    ASSERT_EQ(Qor_AvmSetMediaCallbacks(m_hB, &callbacks), 10u);
    ASSERT_EQ(Qor_AvmStartPlayback(m_hB), 10u);
    ASSERT_TRUE(WaitUntil([&] { return State(m_hB) == S::e_Qor_AvmMediaStateActive; }));
    ASSERT_EQ(Qor_AvmStartCapture(m_hA), 10u);
    ASSERT_TRUE(HeardMore(m_b));
  }
  // The media of the events hears packets after this call.
  static bool HeardMore(Events& events) {
    const int before = events.packets.load();
    return WaitUntil([&] { return events.packets.load() > before + 2; });
  }
  static T_Qor_UInt32 PacketsIn(T_Qor_AvmMedia h) {
    T_Qor_AvmStatistics received{};
    Qor_AvmGetMediaStatistics(h, &received, nullptr);
    return received.auiWords[0];
  }

  Events m_a, m_b;
  uint16_t m_portA = 0, m_portB = 0;
  T_Qor_AvmMedia m_hA = nullptr, m_hB = nullptr;
};

// A call's changes while the RTP and device threads carry its packets:
// hold and resume, telephone events to receive added and taken away (the
// decoder never sees them), a send codec updated, callbacks replaced,
// counts read; then the stops and destroys.
TEST_F(MediaPair, CallChangesMeetTheDataPathSafely) {
  T_Qor_AvmCodecParams events{};
  events.ucCodecType = e_Qor_AudioCodec_TelephoneEvent;
  events.usClockRate = 8000;
  const T_Qor_AvmStreamEnds ends{m_hLocal, m_portA, nullptr, static_cast<uint16_t>(m_portA + 1)};
  const T_Qor_AvmMediaCallbacks callbacks[2] = {
      {Events::OnEvent, Events::OnPacket, nullptr, nullptr, nullptr, nullptr, &m_b},
      {Events::OnEvent, nullptr, nullptr, nullptr, nullptr, nullptr, &m_b}};
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Qor_AvmSuspendStreamSend(m_hA, &ends, 1), 10u);
    ASSERT_EQ(Qor_AvmAddReceiveCodec(m_hB, &events, &Address(m_portB, m_portA), 97, m_hCname), 10u);
    ASSERT_EQ(Qor_AvmUpdateSendCodec(m_hA, &m_pcmu, 0), 10u);
    ASSERT_EQ(Qor_AvmSetMediaCallbacks(m_hB, &callbacks[i % 2]), 10u);
    ASSERT_EQ(Qor_AvmSuspendStreamSend(m_hA, &ends, 0), 10u);
    const T_Qor_UInt32 before = PacketsIn(m_hB);
    ASSERT_TRUE(WaitUntil([&] { return PacketsIn(m_hB) > before; })) << "round " << i;
    ASSERT_EQ(Qor_AvmRemoveReceiveCodec(m_hB, e_Qor_AudioCodec_TelephoneEvent), 10u);
  }
  ASSERT_EQ(Qor_AvmSetMediaCallbacks(m_hB, &callbacks[0]), 10u);
  ASSERT_TRUE(HeardMore(m_b));
  ASSERT_EQ(Qor_AvmStopCapture(m_hA), 10u);
  ASSERT_TRUE(WaitUntil([&] { return State(m_hA) == S::e_Qor_AvmMediaStateOpened; }));
  HangUp(&m_hA);
  HangUp(&m_hB);
}

// Receive suspension is the stream's state for its owner: it is set and
// cleared on the stream those ends name only, while the peer's packets
// still arrive; ends of no stream change nothing.
TEST_F(MediaPair, ReceiveSuspensionMarksOnlyThatStream) {
  const T_Qor_AvmStreamEnds ends{m_hLocal, m_portB, nullptr, static_cast<uint16_t>(m_portB + 1)};
  const T_Qor_AvmStreamEnds none{m_hLocal, static_cast<uint16_t>(m_portB + 2), nullptr,
                                 static_cast<uint16_t>(m_portB + 3)};
  EXPECT_EQ(Qor_AvmSuspendStreamReceive(nullptr, &ends, 1), 12u);
  ASSERT_EQ(Qor_AvmSuspendStreamReceive(m_hB, &none, 1), 10u);
  EXPECT_EQ(m_hB->streams[0].bReceiveSuppressed, 0);
  ASSERT_EQ(Qor_AvmSuspendStreamReceive(m_hB, &ends, 1), 10u);
  EXPECT_EQ(m_hB->streams[0].bReceiveSuppressed, 1);
  EXPECT_EQ(m_hB->streams[0].bSendSuppressed, 0);
  const T_Qor_UInt32 before = PacketsIn(m_hB);
  ASSERT_TRUE(WaitUntil([&] { return PacketsIn(m_hB) > before; }));
  ASSERT_EQ(Qor_AvmSuspendStreamReceive(m_hB, &ends, 0), 10u);
  EXPECT_EQ(m_hB->streams[0].bReceiveSuppressed, 0);
  EXPECT_EQ(Qor_AvmDestroyAudioMedia(&m_hB), 10u);
  EXPECT_EQ(Qor_AvmDestroyAudioMedia(&m_hA), 10u);
}

// Media destroyed while their devices run and packets still come: the
// playout buffers and sessions go with no thread left reading them, and
// the frames they held go back to the pool.
TEST_F(MediaPair, ADestroyWhilePlayingLetsTheDevicesFinish) {
  EXPECT_EQ(Qor_AvmDestroyAudioMedia(&m_hB), 10u);
  EXPECT_EQ(m_hB, nullptr);
  EXPECT_EQ(Qor_AvmDestroyAudioMedia(&m_hA), 10u);
  // The teardown finds every buffer back in the pool.
}

// Loss reports keep coming on the RTP thread while the call stops: the
// adaptation's timer and loss figures change under the path lock, and the
// stop leaves no timer behind.
TEST_F(MediaPair, LossReportsMeetTheStopSafely) {
  std::atomic<bool> stopped{false};
  std::atomic<int> reports{0};
  std::thread rtp([&] {
    T_Qor_RtcpReportBlock block{};
    block.uiSsrc = 7;
    block.uiFractionLost = 200;
    while (!stopped.load()) {
      Qor_AvmOnRtcpLossReport(&block, m_hA);
      ++reports;
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return reports.load() > 100; }));
  EXPECT_EQ(Qor_AvmStopAllStreams(m_hA), 10u);
  EXPECT_TRUE(WaitUntil([&] { return State(m_hA) == S::e_Qor_AvmMediaStateOpened; }));
  stopped = true;
  rtp.join();
  {
    std::lock_guard<std::mutex> path(m_hA->m_PathLock);
    EXPECT_EQ(m_hA->hAdaptTimer, nullptr);
  }
  HangUp(&m_hA);
  HangUp(&m_hB);
}

// A user callback that keeps the RTP thread on its first packet until the
// media's callbacks are being replaced, and a while after.
struct SlowListener {
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false}, replacing{false};
  static T_Qor_Status OnPacket(void* pUser, const T_Qor_RtpPacketParams*) {
    auto* x = static_cast<SlowListener*>(pUser);
    if (x->calls++ != 0) return e_Qor_Status_Success;
    x->inside = true;
    WaitUntil([x] { return x->replacing.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    x->inside = false;
    return e_Qor_Status_Success;
  }
};

// What the user's callbacks reach may go once they are replaced: the
// replacement waits for a call still running on the RTP thread, and none
// comes after it.
TEST_F(MediaPair, ReplacedCallbacksAreNotRunningAnyMore) {
  SlowListener slow;
  const T_Qor_AvmMediaCallbacks callbacks{nullptr, SlowListener::OnPacket, nullptr, nullptr,
                                          nullptr, nullptr,                &slow};
  ASSERT_EQ(Qor_AvmSetMediaCallbacks(m_hB, &callbacks), 10u);
  ASSERT_TRUE(WaitUntil([&] { return slow.inside.load(); }));
  slow.replacing = true;
  const T_Qor_AvmMediaCallbacks none{};
  ASSERT_EQ(Qor_AvmSetMediaCallbacks(m_hB, &none), 10u);
  EXPECT_FALSE(slow.inside.load()) << "the replaced callback still runs";
  const int calls = slow.calls.load();
  const T_Qor_UInt32 before = PacketsIn(m_hB);
  ASSERT_TRUE(WaitUntil([&] { return PacketsIn(m_hB) > before + 5; }));
  EXPECT_EQ(slow.calls.load(), calls);
  HangUp(&m_hA);
  HangUp(&m_hB);
}

}  // namespace
