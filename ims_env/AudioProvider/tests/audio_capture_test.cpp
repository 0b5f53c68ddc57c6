// Capture streams on the null device: their life on the input task, how
// frames fill the borrowed packet buffers, and the codec switch.
#include <algorithm>
#include <atomic>

#include "audio_capture_peer.h"
#include "qor_codec_payload.h"

namespace {

using namespace audio_test;

class CaptureTest : public EngineTest {
 protected:
  T_Qor_CaptureStream Running(const std::vector<T_Qor_CodecConfig>& codecs = {G711()}) {
    T_Qor_CaptureStream hStream = nullptr;
    const T_Qor_CaptureCallbacks callbacks = m_peer.Callbacks();
    EXPECT_EQ(
        Qor_CodecEngineCaptureCreate(m_hEngine, codecs.data(),
                                     static_cast<T_Qor_UInt8>(codecs.size()), &callbacks, &hStream),
        10);
    EXPECT_EQ(Qor_CodecEngineCaptureStart(hStream), 10);
    EXPECT_TRUE(m_peer.log.WaitFor(2));
    EXPECT_EQ(m_peer.log.At(0), (StateReport{e_Qor_Stream_Created, 1}));
    EXPECT_EQ(m_peer.log.At(1), (StateReport{e_Qor_Stream_Running, 1}));
    return hStream;
  }
  void Destroy(T_Qor_CaptureStream* phStream) {
    const size_t reports = m_peer.log.All().size();
    Qor_CodecEngineCaptureDestroy(phStream);
    EXPECT_EQ(*phStream, nullptr);
    ASSERT_TRUE(m_peer.log.WaitFor(reports + 1));
    EXPECT_EQ(m_peer.log.At(reports), (StateReport{e_Qor_Stream_Destroying, 1}));
  }

  CapturePeer m_peer;
};

TEST_F(CaptureTest, StartAndStopAreTakenInTheirStatesOnly) {
  T_Qor_CaptureStream hStream = Running();
  EXPECT_EQ(Qor_CodecEngineCaptureStart(hStream), 24);
  ASSERT_EQ(Qor_CodecEngineCaptureStop(hStream), 10);
  ASSERT_TRUE(m_peer.log.WaitFor(3));
  EXPECT_EQ(m_peer.log.At(2), (StateReport{e_Qor_Stream_Stopped, 1}));
  EXPECT_EQ(Qor_CodecEngineCaptureStop(hStream), 24);
  EXPECT_EQ(Qor_CodecEngineCaptureStart(nullptr), 12);
  EXPECT_EQ(Qor_CodecEngineCaptureSetMute(nullptr, 1), 12);
  EXPECT_EQ(Qor_CodecEngineCaptureSetMute(hStream, 1), 10);
  Destroy(&hStream);
}

TEST_F(CaptureTest, AmrModeCallsNeedAnAmrEntry) {
  T_Qor_CaptureStream hStream = Running();
  T_Qor_UInt16 modeBit = 0;
  EXPECT_EQ(Qor_CodecEngineCaptureSetAmrMode(hStream, 1, 0), 22);
  EXPECT_EQ(Qor_CodecEngineCaptureSetAmrMode(hStream, 3, 2), 12);  // no such entry
  EXPECT_EQ(Qor_CodecEngineCaptureGetAmrMode(hStream, 3, &modeBit), 12);
  EXPECT_EQ(Qor_CodecEngineCaptureSetAmrMode(hStream, 1, 2), 10);  // outside the (empty) mode set
  EXPECT_EQ(Qor_CodecEngineCaptureGetAmrMode(hStream, 1, &modeBit), 22);
  Destroy(&hStream);
}

// Each delivery holds the frames asked for, encoded in order, stamped with
// its last frame's time.
TEST_F(CaptureTest, ABufferIsDeliveredWithTheFramesItAskedFor) {
  // Owned by the microphone: the device may read it once more after the
  // test's body has returned, while its last chunk is in hand.
  auto pNext = std::make_shared<T_Qor_Int16>(0);
  m_audio.microphone = [pNext] { return *pNext += 37; };
  T_Qor_CaptureStream hStream = Running();
  const std::vector<Delivery> deliveries = m_peer.DeliveriesOnce(4);
  for (const Delivery& delivery : deliveries) {
    EXPECT_EQ(delivery.bytes.size(), 160u);
    EXPECT_EQ(delivery.frames, 2);
    EXPECT_EQ(delivery.codecType, 1);
  }
  for (size_t i = 1; i < 4; ++i)
    EXPECT_EQ(deliveries[i].timestamp - deliveries[i - 1].timestamp, 20u);
  Destroy(&hStream);
}

// A start does not wait a packet's time for the microphone: its first
// delivery is a packet of silence, handed over before the microphone is
// first read (sent after, it would come late against the frames that
// follow, and a listener timing its playout from it would hold them all
// the longer), and the microphone's frames follow on from its times, the
// deliveries keeping their interval.
TEST_F(CaptureTest, AStartBeginsWithAPacketOfSilence) {
  auto pDeliveredBefore = std::make_shared<std::atomic<int>>(-1);  // owned as pNext above
  m_audio.microphone = [this, pDeliveredBefore] {
    if (pDeliveredBefore->load() < 0)
      *pDeliveredBefore =
          m_peer.monitor.Read([&] { return static_cast<int>(m_peer.deliveries.size()); });
    return T_Qor_Int16{1000};
  };
  T_Qor_CaptureStream hStream = Running();
  const std::vector<Delivery> deliveries = m_peer.DeliveriesOnce(3);
  ASSERT_GE(deliveries.size(), 3u);
  EXPECT_GE(pDeliveredBefore->load(), 1);
  const auto same = [](const std::vector<T_Qor_UInt8>& bytes, T_Qor_UInt8 value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](T_Qor_UInt8 b) { return b == value; });
  };
  const T_Qor_UInt8 silence = deliveries[0].bytes[0], spoken = deliveries[2].bytes[0];
  EXPECT_NE(silence, spoken);
  EXPECT_TRUE(same(deliveries[0].bytes, silence));
  EXPECT_EQ(deliveries[0].frames, 2);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(same(deliveries[i].bytes, spoken)) << "delivery " << i;
    EXPECT_EQ(deliveries[i].timestamp - deliveries[i - 1].timestamp, 20u);
  }
  Destroy(&hStream);
}

// A buffer asking for no particular frame count fills to its capacity; a
// frame that does not fit behind the others starts the next buffer, so a
// capacity that is no multiple of the frame size still gets deliveries.
TEST_F(CaptureTest, ABufferWithoutFrameCountFillsToItsCapacity) {
  m_peer.framesWanted = 0;
  m_peer.capacity = 250;
  T_Qor_CaptureStream hStream = Running();
  for (const Delivery& delivery : m_peer.DeliveriesOnce(3)) {
    EXPECT_EQ(delivery.bytes.size(), 240u);
    EXPECT_EQ(delivery.frames, 3);
  }
  Destroy(&hStream);
}

TEST_F(CaptureTest, StoppingDeliversTheHalfFilledBuffer) {
  m_peer.framesWanted = 200;
  m_peer.capacity = 16000;
  T_Qor_CaptureStream hStream = Running();
  ASSERT_TRUE(m_peer.monitor.WaitUntil([&] { return !m_peer.lent.empty(); }));
  ASSERT_EQ(Qor_CodecEngineCaptureStop(hStream), 10);
  ASSERT_TRUE(m_peer.log.WaitFor(3));
  const std::vector<Delivery> deliveries = m_peer.DeliveriesOnce(1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_GT(deliveries[0].frames, 0);
  EXPECT_LT(deliveries[0].frames, 200);
  EXPECT_EQ(deliveries[0].bytes.size(), deliveries[0].frames * 80u);
  Destroy(&hStream);
}

TEST_F(CaptureTest, SwitchingChangesTheActiveCodecOnlyToOneInTheList) {
  m_audio.microphone = [] { return T_Qor_Int16{1000}; };
  m_peer.framesWanted = 1;
  T_Qor_CaptureStream hStream = Running({G711(1), G711(2)});
  ASSERT_EQ(Qor_CodecEngineCaptureSwitchCodec(hStream, 9), 10);
  ASSERT_EQ(Qor_CodecEngineCaptureSwitchCodec(hStream, 2), 10);
  const size_t before = m_peer.DeliveriesOnce(1).size();
  const std::vector<Delivery> deliveries = m_peer.DeliveriesOnce(before + 2);
  const Delivery& last = deliveries.back();
  EXPECT_EQ(last.codecType, 2);
  EXPECT_EQ(last.bytes, std::vector<T_Qor_UInt8>(80, 0xFA));  // A-law of 1000
  Destroy(&hStream);
}

// The stream the engine's destroyer left behind: kept reachable, as its
// owner would keep it, for the leak check (a plain pointer, which no
// destructor clears before that check runs).
T_Qor_CaptureStream g_leftStream = nullptr;

// The engine goes while a capture device still records: one whose stream
// was never destroyed, or one whose destroyed stream is still draining.
// Either device is stopped and its worker joined before the engine is
// freed: the microphone is never read again (a worker still running would
// post its buffers to freed memory), and a late operation on the stream
// left is refused.
TEST_F(CaptureTest, TheEngineGoesOnlyAfterItsDevicesHaveStopped) {
  for (const bool bStreamDestroyed : {false, true}) {
    SCOPED_TRACE(bStreamDestroyed ? "stream destroyed first" : "stream left running");
    if (m_hEngine == nullptr) {
      ASSERT_EQ(Qor_CodecEngineCreate(&m_hEngine), 10);
    }
    std::atomic<size_t> samples{0};
    m_audio.microphone = [&samples] {
      ++samples;
      return T_Qor_Int16{0};
    };
    CapturePeer peer;
    const T_Qor_CaptureCallbacks callbacks = peer.Callbacks();
    const T_Qor_CodecConfig codec = G711();
    T_Qor_CaptureStream hStream = nullptr;
    ASSERT_EQ(Qor_CodecEngineCaptureCreate(m_hEngine, &codec, 1, &callbacks, &hStream), 10);
    ASSERT_EQ(Qor_CodecEngineCaptureStart(hStream), 10);
    ASSERT_TRUE(peer.log.WaitFor(2));
    ASSERT_FALSE(peer.DeliveriesOnce(1).empty());
    if (bStreamDestroyed) Qor_CodecEngineCaptureDestroy(&hStream);
    Qor_CodecEngineDestroy(&m_hEngine);
    EXPECT_EQ(m_hEngine, nullptr);
    const size_t heard = samples.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(samples.load(), heard);
    if (bStreamDestroyed) continue;
    EXPECT_NE(Qor_CodecEngineCaptureStop(hStream), 10);
    g_leftStream = hStream;
  }
  m_audio.microphone = [] { return T_Qor_Int16{0}; };
}

}  // namespace
