// The sound device layer on its null device: blocking playback for the
// start-up sound and beeps, the buffer rules the wave drivers rely on, the
// error lines, and what carries the sound when no card opens.
#include <atomic>

#include "audio_test_support.h"
#include "machine_limit.h"
#include "qor_codec_engine.h"

namespace {

using namespace audio_test;

TEST(AudioDevice, BlockingPlaybackPlaysEverySampleThenReturns) {
  NullAudio audio;
  std::vector<int16_t> beep(800);  // 100 ms at 8 kHz
  for (size_t i = 0; i < beep.size(); ++i)
    beep[i] = static_cast<int16_t>(i % 40 < 20 ? 8000 : -8000);
  const Env_AudioFormat format{8000, 1, 16};
  EXPECT_EQ(Env_AudioPlayBlocking(&format, beep.data(), beep.size() * 2, 5000), 0u);
  EXPECT_EQ(audio.monitor.Read([&] { return audio.played; }), beep);
}

TEST(AudioDevice, FormatsAndBlocksItCannotPlayAreRefused) {
  NullAudio audio;
  const int16_t samples[4] = {};
  const Env_AudioFormat formats[] = {
      {0, 1, 16}, {8000, 0, 16}, {8000, 3, 16}, {8000, 1, 12}, {400000, 1, 16}};
  for (const Env_AudioFormat& format : formats)
    EXPECT_EQ(Env_AudioPlayBlocking(&format, samples, sizeof samples, 1000), 11u)
        << format.sampleRate;
  const Env_AudioFormat good{8000, 1, 16};
  EXPECT_EQ(Env_AudioPlayBlocking(&good, nullptr, 8, 1000), 11u);
  EXPECT_EQ(Env_AudioPlayBlocking(&good, samples, 0, 1000), 11u);
  EXPECT_EQ(Env_AudioPlayBlocking(nullptr, samples, sizeof samples, 1000), 11u);
}

// What the drivers rely on: a queued buffer can be neither unprepared nor
// left behind by a close, and a reset hands every queued buffer back.
TEST(AudioDevice, QueuedBuffersComeBackOnlyThroughPlayOrReset) {
  NullAudio audio;
  std::atomic<int> done{0};
  auto callback = [](Env_AudioDevice*, e_Env_AudioEvent event, void* pCount, Env_AudioBuffer*) {
    if (event == e_Env_AudioEvent_Done) ++*static_cast<std::atomic<int>*>(pCount);
  };
  const Env_AudioFormat format{8000, 1, 16};
  Env_AudioDevice* pDevice = nullptr;
  ASSERT_EQ(Env_AudioOpen(e_Env_Audio_Output, &format, callback, &done, &pDevice), 0u);
  std::vector<int16_t> samples(8000 * 2);  // two seconds each: still queued when reset
  Env_AudioBuffer buffers[2] = {
      {reinterpret_cast<uint8_t*>(samples.data()), 16000, 0, 0, 0},
      {reinterpret_cast<uint8_t*>(samples.data() + 8000), 16000, 0, 1, 0}};
  EXPECT_EQ(Env_AudioQueue(pDevice, &buffers[0]), 34u);  // not prepared
  for (Env_AudioBuffer& buffer : buffers) {
    ASSERT_EQ(Env_AudioPrepare(pDevice, &buffer), 0u);
    ASSERT_EQ(Env_AudioQueue(pDevice, &buffer), 0u);
  }
  EXPECT_EQ(Env_AudioUnprepare(pDevice, &buffers[1]), 33u);
  EXPECT_EQ(Env_AudioClose(pDevice), 33u);
  ASSERT_EQ(Env_AudioReset(pDevice), 0u);
  EXPECT_EQ(done.load(), 2);
  for (Env_AudioBuffer& buffer : buffers) {
    EXPECT_TRUE(buffer.flags & e_Env_AudioBuffer_Done);
    EXPECT_EQ(Env_AudioUnprepare(pDevice, &buffer), 0u);
  }
  EXPECT_EQ(Env_AudioClose(pDevice), 0u);
}

// The time each microphone chunk was taken.
struct ChunkTimes {
  Monitor monitor;
  std::vector<std::chrono::steady_clock::time_point> at;

  static void Source(void* pUser, int16_t*, size_t) { static_cast<ChunkTimes*>(pUser)->Note(); }
  static void Sink(void* pUser, const int16_t*, size_t) { static_cast<ChunkTimes*>(pUser)->Note(); }
  void Note() {
    monitor.Update([&] { at.push_back(std::chrono::steady_clock::now()); });
  }
};

// An input opened some time before it starts recording (its wave driver's
// task busy) owes nothing for that time: its chunks keep the real-time pace
// from the start. Rushing through it read a burst of microphone chunks
// faster than buffers were queued for them, and the audio in between was
// lost.
TEST(AudioDevice, AnInputsTimeBeforeItsStartIsNotCaughtUp) {
  constexpr auto kChunk = std::chrono::milliseconds(20);
  constexpr size_t kChunks = 6;
  NullAudio audio;
  ChunkTimes times;
  const Env_AudioNullTap tap{ChunkTimes::Source, nullptr, &times};
  Env_AudioSetNullTap(&tap);
  auto callback = [](Env_AudioDevice*, e_Env_AudioEvent, void*, Env_AudioBuffer*) {};
  const Env_AudioFormat format{8000, 1, 16};
  Env_AudioDevice* pDevice = nullptr;
  ASSERT_EQ(Env_AudioOpen(e_Env_Audio_Input, &format, callback, nullptr, &pDevice), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  std::vector<int16_t> samples(160 * kChunks);
  Env_AudioBuffer buffer{reinterpret_cast<uint8_t*>(samples.data()),
                         static_cast<uint32_t>(samples.size() * 2), 0, 0, 0};
  ASSERT_EQ(Env_AudioPrepare(pDevice, &buffer), 0u);
  ASSERT_EQ(Env_AudioQueue(pDevice, &buffer), 0u);
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(Env_AudioStart(pDevice), 0u);
  ASSERT_TRUE(times.monitor.WaitUntil([&] { return times.at.size() >= kChunks; }));
  // Late is allowed (a loaded machine), ahead of real time is not.
  const auto at = times.monitor.Read([&] { return times.at; });
  const auto us = [](auto d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  };
  for (size_t k = 0; k < kChunks; ++k)
    EXPECT_GE(us(at[k] - begun), us(kChunk * static_cast<int>(k))) << "chunk " << k;
  ASSERT_EQ(Env_AudioReset(pDevice), 0u);
  ASSERT_EQ(Env_AudioUnprepare(pDevice, &buffer), 0u);
  EXPECT_EQ(Env_AudioClose(pDevice), 0u);
}

// A capture keeps its samples until they are read: while no buffer is
// queued the microphone waits, so a wave driver that queues its next buffer
// late (a loaded machine) finds the samples in between in it. Recording on
// into no buffer lost them.
TEST(AudioDevice, AnInputWithNoBufferQueuedKeepsItsSamplesForTheNext) {
  NullAudio audio;
  T_Qor_Int16 spoken = 0;  // read on the device's thread only
  audio.microphone = [&spoken] { return ++spoken; };
  struct Done {
    Monitor monitor;
    int count = 0;
  } done;
  auto callback = [](Env_AudioDevice*, e_Env_AudioEvent event, void* pDone, Env_AudioBuffer*) {
    Done* p = static_cast<Done*>(pDone);
    if (event == e_Env_AudioEvent_Done) p->monitor.Update([&] { ++p->count; });
  };
  const Env_AudioFormat format{8000, 1, 16};
  Env_AudioDevice* pDevice = nullptr;
  ASSERT_EQ(Env_AudioOpen(e_Env_Audio_Input, &format, callback, &done, &pDevice), 0u);
  std::vector<int16_t> samples(2 * 160);  // two buffers of two chunks
  Env_AudioBuffer buffers[2] = {{reinterpret_cast<uint8_t*>(samples.data()), 320, 0, 0, 0},
                                {reinterpret_cast<uint8_t*>(samples.data() + 160), 320, 0, 1, 0}};
  for (Env_AudioBuffer& buffer : buffers) ASSERT_EQ(Env_AudioPrepare(pDevice, &buffer), 0u);
  ASSERT_EQ(Env_AudioQueue(pDevice, &buffers[0]), 0u);
  ASSERT_EQ(Env_AudioStart(pDevice), 0u);
  ASSERT_TRUE(done.monitor.WaitUntil([&] { return done.count == 1; }));
  // Ten chunks' time with nothing queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(Env_AudioQueue(pDevice, &buffers[1]), 0u);
  ASSERT_TRUE(done.monitor.WaitUntil([&] { return done.count == 2; }));
  for (size_t n = 0; n < samples.size(); ++n)
    ASSERT_EQ(samples[n], static_cast<int16_t>(n + 1)) << "sample " << n;
  ASSERT_EQ(Env_AudioReset(pDevice), 0u);
  for (Env_AudioBuffer& buffer : buffers) ASSERT_EQ(Env_AudioUnprepare(pDevice, &buffer), 0u);
  EXPECT_EQ(Env_AudioClose(pDevice), 0u);
}

TEST(AudioDevice, ErrorLinesNameTheDirectionCodeTextAndOperation) {
  testing::internal::CaptureStdout();
  Env_AudioPrintError(e_Env_Audio_Output, 33, "SoundOutProc");
  Env_AudioPrintError(e_Env_Audio_Input, 2, "SoundInStart");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WaveOut error: 00000021 - Buffers are still queued on the sound device. SoundOutProc\n"
            "WaveIn error: 00000002 - No sound device could be opened. SoundInStart\n");
}

// Whether the sound is the card's or the null device's silence is known
// from the open on: a null device chosen is silence too, and says nothing.
TEST(AudioDevice, TheNullDeviceIsKnownAsWhatCarriesTheSound) {
  NullAudio audio;
  const Env_AudioFormat format{8000, 1, 16};
  Env_AudioDevice* pDevice = nullptr;
  testing::internal::CaptureStderr();
  ASSERT_EQ(Env_AudioOpen(e_Env_Audio_Input, &format, nullptr, nullptr, &pDevice), 0u);
  EXPECT_EQ(Env_AudioLastCarrier(), e_Env_AudioCarrier_Null);
  EXPECT_EQ(Env_AudioClose(pDevice), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Where no card opens, the devices fall back to the null device, and that
// is told once in a line of its own: not at the next open, and none of
// the host libraries' own complaints (ALSA's, JACK's) reach the standard
// error beside it.
TEST(AudioDevice, AFallBackToSilenceIsToldOnceAndAlone) {
  Env_AudioSelectBackend(e_Env_AudioBackend_Auto);
  const Env_AudioFormat format{8000, 1, 16};
  std::string told;
  for (int open = 0; open < 2; ++open) {
    Env_AudioDevice* pDevice = nullptr;
    testing::internal::CaptureStderr();
    const uint32_t error = Env_AudioOpen(e_Env_Audio_Output, &format, nullptr, nullptr, &pDevice);
    const e_Env_AudioCarrier carrier = Env_AudioLastCarrier();
    if (error == 0) Env_AudioClose(pDevice);
    told += testing::internal::GetCapturedStderr();
    ASSERT_EQ(error, 0u);
    if (carrier == e_Env_AudioCarrier_Card) {
      Env_AudioSelectBackend(e_Env_AudioBackend_Null);
      GTEST_SKIP() << MachineLimit("be without a sound card");
    }
    EXPECT_EQ(carrier, e_Env_AudioCarrier_Null);
  }
  Env_AudioSelectBackend(e_Env_AudioBackend_Null);
  EXPECT_EQ(told.rfind("Sound: no sound device opens (", 0), 0u) << told;
  EXPECT_EQ(told.find('\n'), told.size() - 1) << told;
  EXPECT_NE(told.find("); calls carry silence.\n"), std::string::npos) << told;
}

}  // namespace

namespace {

// Components reach the engine through the slot the container gives.
TEST(CodecEngineInstance, IsTheOneTheSlotHolds) {
  T_Qor_CodecEngine hEngine = nullptr;
  EXPECT_EQ(Qor_CodecEngineGetInstance(&hEngine), 23);  // no slot yet
  EXPECT_EQ(Qor_CodecEngineGetInstance(nullptr), 18);
  T_Qor_CodecEngine hStarted = nullptr;
  Qor_CodecEngineUseSlot(&hStarted);
  ASSERT_EQ(Qor_CodecEngineCreate(&hStarted), 10);
  EXPECT_EQ(Qor_CodecEngineGetInstance(&hEngine), 10);
  EXPECT_EQ(hEngine, hStarted);
  Qor_CodecEngineDestroy(&hStarted);
  EXPECT_EQ(hStarted, nullptr);
  Qor_CodecEngineUseSlot(nullptr);
  EXPECT_EQ(Qor_CodecEngineGetInstance(&hEngine), 23);
}

}  // namespace
