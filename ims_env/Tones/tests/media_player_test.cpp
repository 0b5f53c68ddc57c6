// The media player thread: how often a tone file plays for each repeat
// count, how a play or a stop completes (the codes the announcement
// provider maps), beeps and their repeats, and stops with nothing to stop.
#include <dirent.h>

#include <future>

#include "qor_media_player.h"
#include "tones_test_support.h"

namespace {

void RecordCode(void* pUser, T_Qor_UInt32 code) {
  static_cast<Recorder<T_Qor_UInt32>*>(pUser)->Add(code);
}

class MediaPlayer : public SilentOutputs {
 protected:
  void SetUp() override {
    SilentOutputs::SetUp();
    ASSERT_EQ(Qor_MediaPlayerCreate(&player_), e_Qor_Status_Success);
  }
  void TearDown() override {
    Qor_MediaPlayerQuit(&player_);
    SilentOutputs::TearDown();
  }
  void Play(const std::string& file, T_Qor_UInt32 kind, T_Qor_Int32 repeat) {
    ASSERT_EQ(Qor_MediaPlayerPlay(player_, file.empty() ? nullptr : file.c_str(), RecordCode,
                                  &played_, kind, repeat),
              0u);
  }
  void Stop() { ASSERT_EQ(Qor_MediaPlayerStop(player_, RecordCode, &stopped_), 0u); }

  ToneDir dir_;
  T_Qor_MediaPlayer player_ = nullptr;
  Recorder<T_Qor_UInt32> played_;
  Recorder<T_Qor_UInt32> stopped_;
};

struct RepeatCase {
  const char* format;
  T_Qor_Int32 repeat;
  int plays;
};

TEST_F(MediaPlayer, AToneFilePlaysAsOftenAsItsRepeatCountSaysAndThenReportsItsEnd) {
  const RepeatCase cases[] = {{"wav", 0, 1}, {"wav", 1, 1}, {"wav", 3, 3}, {"mp3", 2, 2}};
  for (const RepeatCase& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " repeat " + std::to_string(c.repeat));
    dir_.MakeTone("tone", c.format);
    Recorder<T_Qor_UInt32> played;
    g_counters.filesStarted = 0;
    ASSERT_EQ(Qor_MediaPlayerPlay(player_, dir_.File("tone").c_str(), RecordCode, &played,
                                  e_Qor_MediaPlay_ProgressTone, c.repeat),
              0u);
    ASSERT_TRUE(played.WaitFor(1));
    EXPECT_EQ(played.Values(), std::vector<T_Qor_UInt32>{e_Qor_MediaPlayer_FileEnded});
    EXPECT_EQ(g_counters.filesStarted.load(), c.plays);
  }
}

TEST_F(MediaPlayer, AnEndlessToneRepeatsUntilStoppedAndOnlyTheStopCompletes) {
  dir_.MakeTone("RingTone.wma", "mp3");
  Play(dir_.File("RingTone.wma"), e_Qor_MediaPlay_RingTone, kQorMediaPlayerRepeatForever);
  ASSERT_TRUE(WaitUntilFilesStarted(3));
  Stop();
  ASSERT_TRUE(stopped_.WaitFor(1));
  EXPECT_EQ(stopped_.Values(), std::vector<T_Qor_UInt32>{e_Qor_MediaPlayer_Stopped});
  // The next command proves the thread has handled everything before it.
  Recorder<T_Qor_UInt32> after;
  ASSERT_EQ(Qor_MediaPlayerStop(player_, RecordCode, &after), 0u);
  ASSERT_TRUE(after.WaitFor(1));
  EXPECT_TRUE(played_.Values().empty());
}

TEST_F(MediaPlayer, AFileThatCannotBePlayedIsRefused) {
  dir_.WriteBytes("garbage.mp3", std::vector<unsigned char>(4000, 0x5A));
  for (const std::string& name : {std::string("missing.mp3"), std::string("garbage.mp3")}) {
    SCOPED_TRACE(name);
    Recorder<T_Qor_UInt32> played;
    ASSERT_EQ(Qor_MediaPlayerPlay(player_, dir_.File(name).c_str(), RecordCode, &played,
                                  e_Qor_MediaPlay_ProgressTone, 0),
              0u);
    ASSERT_TRUE(played.WaitFor(1));
    EXPECT_EQ(played.Values(), std::vector<T_Qor_UInt32>{e_Qor_MediaPlayer_Refused});
  }
  EXPECT_EQ(g_counters.filesStarted.load(), 0);
}

TEST_F(MediaPlayer, EveryBeepKindSoundsOnceWithoutRepeatsAndReportsTheBeepsEnded) {
  for (T_Qor_UInt32 kind = e_Qor_MediaPlay_Beep; kind <= e_Qor_MediaPlay_Hand; ++kind) {
    SCOPED_TRACE(kind);
    g_counters.samplesPlayed = 0;
    Recorder<T_Qor_UInt32> played;
    ASSERT_EQ(Qor_MediaPlayerPlay(player_, nullptr, RecordCode, &played, kind, 0), 0u);
    ASSERT_TRUE(played.WaitFor(1));
    EXPECT_EQ(played.Values(), std::vector<T_Qor_UInt32>{e_Qor_MediaPlayer_Stopped});
    EXPECT_GT(g_counters.samplesPlayed.load(), 0u);
  }
}

TEST_F(MediaPlayer, TheCallBeepIs100MillisecondsAndARepeatSoundsItOnceMore) {
  Play("", e_Qor_MediaPlay_Beep, 1);
  ASSERT_TRUE(played_.WaitFor(1));
  EXPECT_EQ(played_.Values(), std::vector<T_Qor_UInt32>{e_Qor_MediaPlayer_Stopped});
  // Two beeps of 800 samples at 8 kHz (a few of them fall on zero crossings
  // and the ramps); one beep would be fewer than 800.
  EXPECT_GT(g_counters.samplesPlayed.load(), 1400u);
  EXPECT_LE(g_counters.samplesPlayed.load(), 1600u);
}

TEST_F(MediaPlayer, AStopCompletesAlsoWhenNothingPlays) {
  Stop();
  ASSERT_TRUE(stopped_.WaitFor(1));
  EXPECT_EQ(stopped_.Values(), std::vector<T_Qor_UInt32>{e_Qor_MediaPlayer_Stopped});
}

TEST_F(MediaPlayer, AStopEndsABeepSequenceBeforeItsNextBeep) {
  Play("", e_Qor_MediaPlay_Beep, kQorMediaPlayerRepeatForever);
  Stop();
  ASSERT_TRUE(stopped_.WaitFor(1));
  EXPECT_EQ(stopped_.Values(), std::vector<T_Qor_UInt32>{e_Qor_MediaPlayer_Stopped});
  EXPECT_TRUE(played_.Values().empty());
}

TEST_F(MediaPlayer, AKindWithoutASoundOrAFileKindWithoutAFileHasNothingToPlay) {
  Play("", 0, 0);
  Play("", 12, 0);
  Play("", e_Qor_MediaPlay_RingTone, 0);
  ASSERT_TRUE(played_.WaitFor(3));
  EXPECT_EQ(played_.Values(), std::vector<T_Qor_UInt32>(3, e_Qor_MediaPlayer_NothingToPlay));
}

// Without a tone player (the sink none) a tone file is answered at once
// with "no player" and nothing starts; beeps still sound on the audio layer.
TEST_F(SilentOutputs, WithoutATonePlayerAToneFileHasNoPlayerAndBeepsStillSound) {
  Env_TonePlayerSelectSink(e_Env_ToneSink_None);
  T_Qor_MediaPlayer player = nullptr;
  ASSERT_EQ(Qor_MediaPlayerCreate(&player), e_Qor_Status_Success);
  ToneDir dir;
  dir.MakeTone("RingTone.wma", "wav");
  Recorder<T_Qor_UInt32> played;
  ASSERT_EQ(Qor_MediaPlayerPlay(player, dir.File("RingTone.wma").c_str(), RecordCode, &played,
                                e_Qor_MediaPlay_RingTone, 0),
            0u);
  ASSERT_EQ(Qor_MediaPlayerPlay(player, nullptr, RecordCode, &played, e_Qor_MediaPlay_Beep, 0), 0u);
  ASSERT_TRUE(played.WaitFor(2));
  EXPECT_EQ(played.Values(),
            (std::vector<T_Qor_UInt32>{e_Qor_MediaPlayer_NoPlayer, e_Qor_MediaPlayer_Stopped}));
  EXPECT_EQ(g_counters.filesStarted.load(), 0);
  EXPECT_GT(g_counters.samplesPlayed.load(), 0u);
  Qor_MediaPlayerQuit(&player);
}

// Whether a thread of this process has the name.
bool ThreadNamed(const std::string& name) {
  DIR* pTasks = opendir("/proc/self/task");
  bool found = false;
  while (dirent* pEntry = pTasks != nullptr ? readdir(pTasks) : nullptr) {
    std::ifstream comm(std::string("/proc/self/task/") + pEntry->d_name + "/comm");
    std::string text;
    if (std::getline(comm, text) && text == name) found = true;
  }
  if (pTasks != nullptr) closedir(pTasks);
  return found;
}

void HoldUntilReleased(void* pUser, T_Qor_UInt32) {
  static_cast<std::shared_future<void>*>(pUser)->wait();
}

// Rings offered faster than a beep lasts: a beep whose stop was posted
// before the player reached it never sounds (the stop answers for it), so
// the stops behind it are not kept waiting; a play posted after the stop
// still sounds.
TEST_F(MediaPlayer, APlayThatAStopOvertookNeverSoundsAndTheStopAnswersAtOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_EQ(Qor_MediaPlayerPlay(player_, nullptr, HoldUntilReleased, &released, 0, 0), 0u);
  Play("", e_Qor_MediaPlay_Beep, kQorMediaPlayerRepeatForever);
  Stop();
  release.set_value();
  ASSERT_TRUE(stopped_.WaitFor(1));
  EXPECT_EQ(stopped_.Values(), std::vector<T_Qor_UInt32>{e_Qor_MediaPlayer_Stopped});
  EXPECT_TRUE(played_.Values().empty());
  EXPECT_EQ(g_counters.samplesPlayed.load(), 0u);
  Play("", e_Qor_MediaPlay_Beep, 0);
  ASSERT_TRUE(played_.WaitFor(1));
  EXPECT_EQ(played_.Values(), std::vector<T_Qor_UInt32>{e_Qor_MediaPlayer_Stopped});
  EXPECT_GT(g_counters.samplesPlayed.load(), 0u);
}

// A completion that holds the player's thread past the quit's bounded wait
// (as a slow start of the sound system does): the quit returns, and the
// thread frees the player when it ends. The sanitizer build's leak check
// at the end of the process sees a record nobody frees.
TEST_F(SilentOutputs, AQuitThatGivesUpWaitingLeavesThePlayerToItsThread) {
  ASSERT_FALSE(ThreadNamed("MediaPlayer"));
  T_Qor_MediaPlayer player = nullptr;
  ASSERT_EQ(Qor_MediaPlayerCreate(&player), e_Qor_Status_Success);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_EQ(Qor_MediaPlayerPlay(player, nullptr, HoldUntilReleased, &released, 0, 0), 0u);
  Qor_MediaPlayerQuit(&player);
  EXPECT_EQ(player, nullptr);
  EXPECT_TRUE(ThreadNamed("MediaPlayer"));
  release.set_value();
  for (int i = 0; i < 1000 && ThreadNamed("MediaPlayer"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ThreadNamed("MediaPlayer"));
}

TEST(MediaPlayerThread, CommandsToAPlayerThatIsGoneAreRefused) {
  EXPECT_EQ(Qor_MediaPlayerPlay(nullptr, nullptr, nullptr, nullptr, e_Qor_MediaPlay_Beep, 0), 2u);
  EXPECT_EQ(Qor_MediaPlayerStop(nullptr, nullptr, nullptr), 3u);
}

}  // namespace
