// End to end on the null device: microphone samples -> capture stream ->
// G.711 packets -> playback stream -> speaker samples, equal to the input
// after G.711's own quantisation, in order and at the packet timing asked for.
#include <algorithm>
#include <deque>

#include "audio_capture_peer.h"
#include "qor_codec_payload.h"

namespace {

using namespace audio_test;

constexpr size_t kFrameSamples = 80;  // 10 ms at 8 kHz
constexpr size_t kPacketFrames = 2;
constexpr size_t kCarriedFrames = 128;  // 1.28 s through the whole path

// Never zero, so that the silence played while no packet is waiting can
// be told apart from the signal.
T_Qor_Int16 Microphone(size_t n) { return static_cast<T_Qor_Int16>(3000 + (n * 131) % 8000); }

// Hands every delivered capture packet to the playback side, whole.
struct Loop {
  CapturePeer capture;
  StateLog playbackLog;
  Monitor monitor;
  std::deque<std::vector<T_Qor_UInt8>> packets;
  std::vector<std::vector<T_Qor_UInt8>> inHand;
  std::vector<std::pair<T_Qor_UInt32, T_Qor_UInt32>> releases;

  static T_Qor_Status Deliver(T_Qor_UserData pUser, T_Qor_UInt8* pBuffer, T_Qor_UInt32 bytes,
                              T_Qor_UInt8 frames, const T_Qor_CodecConfig* pCodec,
                              T_Qor_UInt32 ts) {
    Loop* pLoop = static_cast<Loop*>(pUser);
    CapturePeer::Deliver(&pLoop->capture, pBuffer, bytes, frames, pCodec, ts);
    pLoop->monitor.Update([&] { pLoop->packets.emplace_back(pBuffer, pBuffer + bytes); });
    return 10;
  }
  static T_Qor_Status GetBuffer(T_Qor_UserData pUser, T_Qor_UInt8** pp, T_Qor_UInt32* pc,
                                T_Qor_UInt8* pf) {
    return CapturePeer::GetBuffer(&static_cast<Loop*>(pUser)->capture, pp, pc, pf);
  }
  static T_Qor_Status CaptureState(T_Qor_UserData pUser, T_Qor_UInt32 state, T_Qor_UInt32 reason) {
    return StateLog::Record(&static_cast<Loop*>(pUser)->capture.log, state, reason);
  }
  // A G.711 packet is one frame for the playback side, whatever its length.
  static T_Qor_Status GetFrame(T_Qor_UserData pUser, T_Qor_UInt32, T_Qor_UInt8** ppPacket,
                               T_Qor_UInt32* puiLength, T_Qor_UInt32* puiFrames,
                               T_Qor_UInt8* pucType) {
    Loop* pLoop = static_cast<Loop*>(pUser);
    T_Qor_Status status = 11;
    pLoop->monitor.Update([&] {
      if (pLoop->packets.empty()) return;
      pLoop->inHand.push_back(std::move(pLoop->packets.front()));
      pLoop->packets.pop_front();
      *ppPacket = pLoop->inHand.back().data();
      *puiLength = static_cast<T_Qor_UInt32>(pLoop->inHand.back().size());
      *puiFrames = 1;
      *pucType = 1;
      status = 10;
    });
    return status;
  }
  static T_Qor_Status ReleaseFrame(T_Qor_UserData pUser, T_Qor_UInt8*, T_Qor_UInt32 bytes,
                                   T_Qor_UInt32 frames) {
    Loop* pLoop = static_cast<Loop*>(pUser);
    pLoop->monitor.Update([&] { pLoop->releases.push_back({bytes, frames}); });
    return 10;
  }
  static T_Qor_Status PlaybackState(T_Qor_UserData pUser, T_Qor_UInt32 state, T_Qor_UInt32 reason) {
    return StateLog::Record(&static_cast<Loop*>(pUser)->playbackLog, state, reason);
  }
};

class LoopbackTest : public EngineTest {};

TEST_F(LoopbackTest, SpokenAudioComesOutAsG711LeftIt) {
  // Owned by the microphone, which the device may read after the body has returned.
  auto pSpoken = std::make_shared<size_t>(0);
  m_audio.microphone = [pSpoken] { return Microphone((*pSpoken)++); };
  Loop loop;
  loop.capture.capacity = 160;
  loop.capture.framesWanted = kPacketFrames;
  const T_Qor_CodecConfig codec = G711(1, 10);
  const T_Qor_CaptureCallbacks captureCallbacks{Loop::Deliver, Loop::GetBuffer, Loop::CaptureState,
                                                &loop};
  const T_Qor_PlaybackCallbacks playbackCallbacks{Loop::GetFrame, Loop::ReleaseFrame,
                                                  Loop::PlaybackState, &loop};
  T_Qor_CaptureStream hCapture = nullptr;
  T_Qor_PlaybackStream hPlayback = nullptr;
  ASSERT_EQ(Qor_CodecEnginePlaybackCreate(m_hEngine, &codec, 1, &playbackCallbacks, &hPlayback),
            10);
  ASSERT_EQ(Qor_CodecEngineCaptureCreate(m_hEngine, &codec, 1, &captureCallbacks, &hCapture), 10);
  ASSERT_EQ(Qor_CodecEnginePlaybackStart(hPlayback), 10);
  ASSERT_EQ(Qor_CodecEngineCaptureStart(hCapture), 10);

  const size_t samples = kCarriedFrames * kFrameSamples;
  std::vector<T_Qor_Int16> input(samples);
  for (size_t n = 0; n < samples; ++n) input[n] = Microphone(n);
  std::vector<T_Qor_UInt8> codes(samples);
  std::vector<T_Qor_Int16> expected(samples);
  T_Qor_UInt32 written = 0;
  Qor_G711UlawEncode(input.data(), samples, codes.data(), &written);
  Qor_G711UlawDecode(codes.data(), samples, expected.data(), &written);

  std::vector<T_Qor_Int16> heard;
  ASSERT_TRUE(m_audio.monitor.WaitUntil([&] {
    heard.clear();
    std::copy_if(m_audio.played.begin(), m_audio.played.end(), std::back_inserter(heard),
                 [](T_Qor_Int16 s) { return s != 0; });
    return heard.size() >= samples;
  }));
  heard.resize(samples);
  EXPECT_EQ(heard, expected);

  // Packets of two 10 ms frames, stamped 20 ms apart, and each consumed
  // whole by the playback side.
  const std::vector<Delivery> deliveries =
      loop.capture.DeliveriesOnce(samples / (kPacketFrames * kFrameSamples));
  for (size_t i = 0; i < deliveries.size(); ++i) {
    EXPECT_EQ(deliveries[i].frames, kPacketFrames);
    EXPECT_EQ(deliveries[i].bytes.size(), kPacketFrames * kFrameSamples);
    if (i > 0) {
      EXPECT_EQ(deliveries[i].timestamp - deliveries[i - 1].timestamp, 20u) << i;
    }
  }
  const auto releases = loop.monitor.Read([&] { return loop.releases; });
  for (const auto& release : releases)
    EXPECT_EQ(release, (std::pair<T_Qor_UInt32, T_Qor_UInt32>{160, 1}));

  Qor_CodecEngineCaptureDestroy(&hCapture);
  Qor_CodecEnginePlaybackDestroy(&hPlayback);
  ASSERT_TRUE(loop.capture.log.monitor.WaitUntil(
      [&] { return loop.capture.log.reports.back().state == 3; }));
  ASSERT_TRUE(loop.playbackLog.monitor.WaitUntil(
      [&] { return loop.playbackLog.reports.back().state == 3; }));
}

}  // namespace
