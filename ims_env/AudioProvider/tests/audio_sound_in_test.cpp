// The wave-in driver on the null device, driven on the engine's input task
// as the capture stream drives it: soft mute and a declined frame.
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio_test_support.h"
#include "qor_sound_in.h"

namespace {

using namespace audio_test;

constexpr T_Qor_UInt32 kRate = 16000;
constexpr T_Qor_UInt32 kFrameMs = 20;
// A device buffer holds one frame: the microphone's audio leaves a frame
// period after it was spoken, not a many-frame buffer later.
constexpr size_t kFramesPerBuffer = 1;

struct Frame {
  T_Qor_Int16 first;
  T_Qor_UInt32 tsLow;
};

class SoundInTest : public EngineTest {
 public:
  // Runs fn(this) on the input task and waits for it.
  void OnInputTask(void (*fn)(SoundInTest*)) {
    ASSERT_TRUE(RunOnTask(m_hEngine, true, [this, fn] { fn(this); }));
  }
  static T_Qor_Int32 OnFrame(void* pUser, const T_Qor_Int16* pSamples, T_Qor_UInt32 bytes,
                             T_Qor_UInt32, T_Qor_UInt32 tsLow) {
    SoundInTest* pTest = static_cast<SoundInTest*>(pUser);
    EXPECT_EQ(bytes, 2 * kRate * kFrameMs / 1000);
    size_t index = 0;
    pTest->m_monitor.Update([&] {
      pTest->m_frames.push_back({pSamples[0], tsLow});
      index = pTest->m_frames.size() - 1;
    });
    if (pTest->m_onFrame) pTest->m_onFrame(index);
    return static_cast<T_Qor_Int32>(index) != pTest->m_declineAt;
  }
  static T_Qor_Status OnState(void* pUser, T_Qor_UInt32 opened, T_Qor_UInt32 error) {
    SoundInTest* pTest = static_cast<SoundInTest*>(pUser);
    pTest->m_monitor.Update([&] { pTest->m_states.push_back({opened, error}); });
    return 10;
  }
  void Start() {
    ASSERT_EQ(SoundInCreate(m_hEngine, &m_hIn), 10);
    if (m_muteFirst) SoundInSetMute(m_hIn, 1);
    OnInputTask([](SoundInTest* t) {
      EXPECT_EQ(SoundInStart(t->m_hIn, OnFrame, OnState, t, kFrameMs, kRate), 1);
    });
  }
  std::vector<Frame> FramesOnce(size_t count) {
    std::vector<Frame> frames;
    m_monitor.WaitUntil([&] {
      frames = m_frames;
      return frames.size() >= count;
    });
    return frames;
  }
  void TearDown() override {
    OnInputTask([](SoundInTest* t) { SoundInRelease(t->m_hIn); });
    EngineTest::TearDown();
  }

  Monitor m_monitor;
  T_Qor_SoundIn m_hIn = nullptr;
  std::vector<Frame> m_frames;
  std::vector<StateReport> m_states;
  std::function<void(size_t)> m_onFrame;
  T_Qor_Int32 m_declineAt = -1;
  bool m_muteFirst = false;
};

// Each muted buffer is 12 dB quieter than the one before, and recovers at
// the same pace; a flag other than exactly 1 does not mute.
TEST_F(SoundInTest, MutingFadesBufferByBufferAndBack) {
  m_audio.microphone = [] { return T_Qor_Int16{16384}; };
  m_onFrame = [this](size_t index) {
    if (index == 2 * kFramesPerBuffer) SoundInSetMute(m_hIn, 2);  // read at the next buffer
  };
  m_muteFirst = true;
  Start();
  const std::vector<Frame> frames = FramesOnce(6 * kFramesPerBuffer);
  const T_Qor_Int16 expected[6] = {16384 >> 2, 16384 >> 4, 16384 >> 6,
                                   16384 >> 4, 16384 >> 2, 16384};
  for (size_t buffer = 0; buffer < 6; ++buffer) {
    SCOPED_TRACE(buffer);
    for (size_t i = 0; i < kFramesPerBuffer; ++i)
      EXPECT_EQ(frames.at(buffer * kFramesPerBuffer + i).first, expected[buffer]);
  }
  OnInputTask([](SoundInTest* t) { SoundInStop(t->m_hIn); });
  ASSERT_TRUE(m_monitor.WaitUntil([&] { return m_states.size() == 2; }));
}

// Frames of one buffer carry its stamp plus one frame each; a declined
// frame ends the hand-over and recording, and the device then drains.
TEST_F(SoundInTest, ADeclinedFrameEndsRecording) {
  m_declineAt = 5;
  Start();
  ASSERT_TRUE(m_monitor.WaitUntil([&] { return m_states.size() == 2; }));
  const std::vector<Frame> frames = FramesOnce(6);
  ASSERT_EQ(frames.size(), 6u);
  for (size_t i = 1; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].tsLow - frames[i - 1].tsLow, kFrameMs);
  EXPECT_EQ(m_states[0], (StateReport{1, 0}));
  EXPECT_EQ(m_states[1], (StateReport{0, 0}));
}

// A stop hands back the buffer the device is recording into at once, as a
// reset of the host's sound device does, instead of waiting until the
// device has filled it: the microphone is not asked for the rest of that
// buffer before the stop is reported, so the call taking the device next
// does not wait out a frame. The stop comes while the device's worker holds
// the second buffer's 20 ms chunk: no chunk after it is asked for.
TEST_F(SoundInTest, AStopDoesNotWaitForTheBufferBeingFilled) {
  constexpr size_t kBufferSamples = kRate * kFrameMs / 1000;
  constexpr size_t kChunkSamples = kRate / 50;
  auto pAsked = std::make_shared<std::atomic<size_t>>(0);
  m_audio.microphone = [this, pAsked] {
    if ((*pAsked)++ == kBufferSamples) {
      // The first buffer's frame has gone before the stop, so no event of
      // the device is left to drain it but that of the buffer in hand.
      m_monitor.WaitUntil([&] { return !m_frames.empty(); });
      OnInputTask([](SoundInTest* t) { SoundInStop(t->m_hIn); });
    }
    return T_Qor_Int16{0};
  };
  Start();
  ASSERT_TRUE(m_monitor.WaitUntil([&] { return m_states.size() == 2; }));
  EXPECT_EQ(m_states[1], (StateReport{0, 0}));
  EXPECT_EQ(pAsked->load(), kBufferSamples + kChunkSamples);
}

}  // namespace
