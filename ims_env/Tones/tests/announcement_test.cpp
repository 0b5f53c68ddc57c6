// The announcement provider's tone state machine: tones from the fixed
// table only, replacing and stopping tones, beeps while call media run,
// completion statuses, and requests that play nothing.
#include <condition_variable>
#include <mutex>
#include <utility>

#include "qor_announcement_private.h"
#include "qor_string.h"
#include "tones_test_support.h"

namespace {

// Runs a real provider against a directory of generated tone files and checks what its callers can
// observe: returned statuses, the provider state, completions, and counts of files started and
// samples played. The fixture creates the timer service first. A test then lays out its files,
// creates the provider and requests tones. Completions are collected in a Recorder, and because
// they may arrive after the request has returned, a test waits for them before comparing. The
// output counters are shared, so a test that needs a fresh count resets them itself.
typedef std::pair<T_Qor_AnnouncementTone, T_Qor_Status> Completion;

// The user pointer is the Recorder handed to Start, used unchecked. It must outlive the tone, and
// a null one suits only requests that are refused or end without a callback.
void RecordCompletion(T_Qor_UserData user, T_Qor_AnnouncementTone hTone, T_Qor_Status status) {
  static_cast<Recorder<Completion>*>(user)->Add({hTone, status});
}

// Builds a one-entry list to compare with everything recorded so far, so a second completion that
// has already arrived fails the test just as a wrong status does.
std::vector<Completion> Only(T_Qor_AnnouncementTone hTone, T_Qor_Status status) {
  return {Completion(hTone, status)};
}

// The spelling matters: the provider finds its tones by these names, and taking busy.mp3 away is
// enough to make a busy request fail.
const char* const kToneFiles[] = {"RingTone.wma", "RingBack.mp3", "busy.mp3", "congestion.mp3",
                                  "CallinProgress.wma"};

// Holds at most one provider. SetUp does not create it, because the provider fixes its table of
// files at creation and each test must first decide which files exist.
class Announcements : public SilentOutputs {
 protected:
  void SetUp() override {
    SilentOutputs::SetUp();
    // Made before any provider and destroyed after it in TearDown, so no provider outlives the
    // timer service.
    ASSERT_EQ(Qor_TimerServiceCreate(&timers_), e_Qor_Status_Success);
  }
  void TearDown() override {
    // Null when the test never created a provider or has destroyed it itself. GoogleTest runs
    // TearDown after a failed ASSERT too, so a provider left by an aborted test is also destroyed
    // here.
    if (provider_ != nullptr) {
      EXPECT_EQ(Qor_AnnouncementProviderDestroy(&provider_), e_Qor_Status_Success);
    }
    Qor_TimerServiceDestroy(&timers_);
    SilentOutputs::TearDown();
  }
  // Every tone file as MP3 (the player goes by content, not by name).
  void MakeToneFiles() {
    for (const char* name : kToneFiles) dir_.MakeTone(name, "mp3");
  }
  // The directory string is released whether or not creation succeeded, so the status is saved
  // first and returned afterwards.
  T_Qor_Status Create() {
    T_Qor_HString hDir = nullptr;
    Qor_StringCreateFromUtf8(dir_.Path().c_str(), &hDir);
    T_Qor_Status status = Qor_AnnouncementProviderCreateIn(hDir, &provider_);
    Qor_StringDestroy(&hDir);
    return status;
  }
  // Requests a tone without a text. The status is that of the request alone; how the tone ends is
  // told later through the recorder.
  T_Qor_Status Start(T_Qor_UInt32 kind, T_Qor_Int32 repeat, T_Qor_AnnouncementTone* phTone,
                     Recorder<Completion>* pRecorder) {
    return Qor_AnnouncementProvider_CreateTone(provider_, nullptr, kind, repeat, RecordCompletion,
                                               pRecorder, phTone);
  }
  T_Qor_UInt32 State() {
    // If GetState fails without writing, 99 comes back, so a failed query is not mistaken for
    // state 0.
    T_Qor_UInt32 state = 99;
    Qor_AnnouncementProvider_GetState(provider_, &state);
    return state;
  }
  bool WaitForState(T_Qor_UInt32 state) {
    for (int i = 0; i < 5000 && State() != state; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return State() == state;
  }

  ToneDir dir_;
  T_Qor_TimerService timers_ = nullptr;
  T_Qor_AnnouncementProvider provider_ = nullptr;
};

TEST_F(Announcements, ATonesFileMissingAtStartUpStaysMissingAndNoCallerPathReplacesIt) {
  MakeToneFiles();
  dir_.Remove("busy.mp3");
  ASSERT_EQ(Create(), e_Qor_Status_Success);
  dir_.MakeTone("busy.mp3", "mp3");  // too late: the table was made at start-up
  T_Qor_HString hOther = nullptr;
  // The path offered names a tone file that does exist, so the refusal below cannot be blamed on a
  // missing file.
  Qor_StringCreateFromUtf8(dir_.File("RingBack.mp3").c_str(), &hOther);
  T_Qor_AnnouncementTone hTone = nullptr;
  Recorder<Completion> done;
  EXPECT_EQ(Qor_AnnouncementProvider_CreateTone(provider_, hOther, e_Qor_Announcement_Busy, 0,
                                                RecordCompletion, &done, &hTone),
            e_Qor_Status_IllegalArgument);
  Qor_StringDestroy(&hOther);
  EXPECT_EQ(hTone, nullptr);
  EXPECT_EQ(State(), e_Qor_Announcement_Idle);
  // The refusal must come before anything is played, not after a start that is then undone.
  EXPECT_EQ(g_counters.filesStarted.load(), 0);
}

TEST_F(Announcements, TheToneTableComesFromTheProgramsDirectory) {
  // No tone file lies beside the test program, so every file tone is missing.
  ASSERT_EQ(Qor_AnnouncementProviderCreate(&provider_), e_Qor_Status_Success);
  // Walks the file tones by number, so it relies on their kinds being consecutive. The kind is
  // printed on failure to tell which one was accepted.
  for (T_Qor_UInt32 kind = e_Qor_Announcement_RingTone; kind <= e_Qor_Announcement_CallInProgress;
       ++kind) {
    T_Qor_AnnouncementTone hTone = nullptr;
    EXPECT_EQ(Start(kind, 0, &hTone, nullptr), e_Qor_Status_IllegalArgument) << kind;
  }
  EXPECT_EQ(State(), e_Qor_Announcement_Idle);
}

TEST_F(Announcements, AToneFilePlaysItsRepeatsThenCallsBackWithFileEnded) {
  MakeToneFiles();
  ASSERT_EQ(Create(), e_Qor_Status_Success);
  T_Qor_AnnouncementTone hTone = nullptr;
  Recorder<Completion> done;
  // The player lowers the count at each end of the file: 2 becomes 1 and the file is replayed,
  // then 1 becomes 0 and the tone ends. That makes the two starts expected below.
  ASSERT_EQ(Start(e_Qor_Announcement_RingBack, 2, &hTone, &done), e_Qor_Status_Success);
  ASSERT_TRUE(done.WaitFor(1));
  // AtMaximum marks a tone that ran through its repeats; one that is stopped by another request
  // gets DnNotChanged instead.
  EXPECT_EQ(done.Values(), Only(hTone, e_Qor_Status_AtMaximum));
  EXPECT_EQ(g_counters.filesStarted.load(), 2);
  EXPECT_EQ(State(), e_Qor_Announcement_Idle);
  // A finished tone still has a handle to give back, and destroying it clears the caller's copy.
  EXPECT_EQ(Qor_AnnouncementProvider_DestroyTone(provider_, &hTone), e_Qor_Status_Success);
  EXPECT_EQ(hTone, nullptr);
}

TEST_F(Announcements, ARingBackRequestStopsAPlayingBusyToneWhichIsToldItStopped) {
  MakeToneFiles();
  ASSERT_EQ(Create(), e_Qor_Status_Success);
  T_Qor_AnnouncementTone hBusy = nullptr, hRingBack = nullptr;
  Recorder<Completion> busyDone, ringBackDone;
  ASSERT_EQ(Start(e_Qor_Announcement_Busy, kQorAnnouncementRepeatForever, &hBusy, &busyDone),
            e_Qor_Status_Success);
  // The player drops a play command that a later stop has overtaken, without calling back. Waiting
  // for the start makes sure the busy tone is really sounding when it is replaced.
  ASSERT_TRUE(WaitUntilFilesStarted(1));
  ASSERT_EQ(
      Start(e_Qor_Announcement_RingBack, kQorAnnouncementRepeatForever, &hRingBack, &ringBackDone),
      e_Qor_Status_Success);
  ASSERT_TRUE(busyDone.WaitFor(1));
  EXPECT_EQ(busyDone.Values(), Only(hBusy, e_Qor_Status_DnNotChanged));
  EXPECT_EQ(State(), e_Qor_Announcement_PlayCallProgressTone);

  // The busy tone is no longer current; the ring-back stops without a callback.
  EXPECT_EQ(Qor_AnnouncementProvider_StopTone(provider_, hBusy), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Qor_AnnouncementProvider_StopTone(provider_, hRingBack), e_Qor_Status_Success);
  EXPECT_EQ(State(), e_Qor_Announcement_Idle);
  Qor_AnnouncementProvider_DestroyTone(provider_, &hBusy);
  Qor_AnnouncementProvider_DestroyTone(provider_, &hRingBack);
  // Checked after both handles are destroyed, so a callback made by the stop or by the destroy
  // would show up here.
  EXPECT_TRUE(ringBackDone.Values().empty());
}

// Which tone sounds now, with the text its requester gave, as a ring tone
// gives way to a ring-back and that one is stopped.
TEST_F(Announcements, TheCurrentToneIsToldWithItsRequestersText) {
  MakeToneFiles();
  ASSERT_EQ(Create(), e_Qor_Status_Success);
  T_Qor_HString hText = nullptr;
  // The same string receives the text of each query below, so text from an earlier answer is still
  // in it when the next one is made.
  ASSERT_EQ(Qor_StringCreateFromUtf8("left over", &hText), e_Qor_Status_Success);
  T_Qor_UInt32 kind = 99;
  EXPECT_EQ(Qor_AnnouncementProvider_GetCurrentTone(provider_, &kind, hText),
            e_Qor_Status_NotFound);
  T_Qor_HString hCaller = nullptr;
  Qor_StringCreateFromUtf8("sip:carol@example.org", &hCaller);
  T_Qor_AnnouncementTone hRing = nullptr, hRingBack = nullptr;
  ASSERT_EQ(Qor_AnnouncementProvider_CreateTone(provider_, hCaller, e_Qor_Announcement_RingTone,
                                                kQorAnnouncementRepeatForever, nullptr, nullptr,
                                                &hRing),
            e_Qor_Status_Success);
  // The requester's string goes while the tone still plays, and the query below must nevertheless
  // return its text: the provider may not depend on the caller's handle.
  Qor_StringDestroy(&hCaller);
  ASSERT_EQ(Qor_AnnouncementProvider_GetCurrentTone(provider_, &kind, hText),
            e_Qor_Status_Success);
  EXPECT_EQ(kind, e_Qor_Announcement_RingTone);
  std::string text;
  Qor_StringConvertStringToUtf8Text(hText, &text);
  EXPECT_EQ(text, "sip:carol@example.org");
  // A ring tone gives way only to another: stopped first, then a ring-back.
  ASSERT_EQ(Qor_AnnouncementProvider_DestroyTone(provider_, &hRing), e_Qor_Status_Success);
  ASSERT_EQ(Start(e_Qor_Announcement_RingBack, kQorAnnouncementRepeatForever, &hRingBack, nullptr),
            e_Qor_Status_Success);
  ASSERT_EQ(Qor_AnnouncementProvider_GetCurrentTone(provider_, &kind, hText),
            e_Qor_Status_Success);
  EXPECT_EQ(kind, e_Qor_Announcement_RingBack);
  Qor_StringConvertStringToUtf8Text(hText, &text);
  // The string held the ring tone's text until this query, so an empty result means the old text
  // was cleared and not just left alone.
  EXPECT_EQ(text, "") << "no text came with the ring-back";
  EXPECT_EQ(Qor_AnnouncementProvider_StopTone(provider_, hRingBack), e_Qor_Status_Success);
  EXPECT_EQ(Qor_AnnouncementProvider_GetCurrentTone(provider_, &kind, hText),
            e_Qor_Status_NotFound);
  // No tone sounds at this point, so NullPointer instead of NotFound shows that the argument is
  // checked before the state.
  EXPECT_EQ(Qor_AnnouncementProvider_GetCurrentTone(provider_, nullptr, hText),
            e_Qor_Status_NullPointer);
  Qor_AnnouncementProvider_DestroyTone(provider_, &hRingBack);
  Qor_StringDestroy(&hText);
}

TEST_F(Announcements, WhileMediaRunARingRequestBeepsAndEveryOtherRequestIsRefused) {
  MakeToneFiles();
  ASSERT_EQ(Create(), e_Qor_Status_Success);
  ASSERT_EQ(Qor_AnnouncementProvider_SetMediaState(provider_, 1), e_Qor_Status_Success);
  EXPECT_EQ(State(), e_Qor_Announcement_MediaRunning);
  // Each number is tried both as a tone and as a beep, since the two requests are separate entry
  // points and both must refuse while media run.
  for (T_Qor_UInt32 kind : {0u, 6u, 7u, 20u, 21u, 23u}) {
    SCOPED_TRACE(kind);
    T_Qor_AnnouncementTone hTone = nullptr;
    EXPECT_EQ(Start(kind, 0, &hTone, nullptr), e_Qor_Status_IllegalState);
    EXPECT_EQ(Qor_AnnouncementProvider_PlayBeep(provider_, kind), e_Qor_Status_IllegalState);
  }
  T_Qor_AnnouncementTone hRing = nullptr;
  Recorder<Completion> done;
  // With a repeat count of 0 the player beeps once and completes straight away, without waiting
  // out the 4000 ms between beeps.
  ASSERT_EQ(Start(e_Qor_Announcement_RingTone, 0, &hRing, &done), e_Qor_Status_Success);
  ASSERT_TRUE(done.WaitFor(1));
  // The player reports the end of a beep sequence with the same code as a stop, not as a file end,
  // which matches DnNotChanged here even though nobody stopped the tone.
  EXPECT_EQ(done.Values(), Only(hRing, e_Qor_Status_DnNotChanged));
  // The ring tone's file exists, so no file start together with samples played proves that the
  // beep took its place.
  EXPECT_EQ(g_counters.filesStarted.load(), 0);
  EXPECT_GT(g_counters.samplesPlayed.load(), 0u);
  // The end of the beep leads back to the media state, not to idle; only the call to SetMediaState
  // with 0 below does that.
  EXPECT_EQ(State(), e_Qor_Announcement_MediaRunning);
  EXPECT_EQ(Qor_AnnouncementProvider_SetMediaState(provider_, 0), e_Qor_Status_Success);
  EXPECT_EQ(State(), e_Qor_Announcement_Idle);
  Qor_AnnouncementProvider_DestroyTone(provider_, &hRing);
}

TEST_F(Announcements, ARingBeepSequenceIsStoppableAndEndsWithoutACallback) {
  MakeToneFiles();
  ASSERT_EQ(Create(), e_Qor_Status_Success);
  ASSERT_EQ(Qor_AnnouncementProvider_SetMediaState(provider_, 1), e_Qor_Status_Success);
  T_Qor_AnnouncementTone hRing = nullptr;
  Recorder<Completion> done;
  ASSERT_EQ(Start(e_Qor_Announcement_RingTone, kQorAnnouncementRepeatForever, &hRing, &done),
            e_Qor_Status_Success);
  // Read without waiting: the state must already have changed when the request returns.
  EXPECT_EQ(State(), e_Qor_Announcement_Beeping);
  T_Qor_AnnouncementTone hSecond = nullptr;
  // Without media a second ring tone replaces the first, but a beep sequence does not give way.
  EXPECT_EQ(Start(e_Qor_Announcement_RingTone, 0, &hSecond, nullptr), e_Qor_Status_IllegalState);
  EXPECT_EQ(Qor_AnnouncementProvider_StopTone(provider_, hRing), e_Qor_Status_Success);
  EXPECT_EQ(State(), e_Qor_Announcement_MediaRunning);
  Qor_AnnouncementProvider_DestroyTone(provider_, &hRing);
  EXPECT_TRUE(done.Values().empty());
}

TEST_F(Announcements, CallMediaStartingDuringACallProgressToneStopsIt) {
  MakeToneFiles();
  ASSERT_EQ(Create(), e_Qor_Status_Success);
  T_Qor_AnnouncementTone hTone = nullptr;
  Recorder<Completion> done;
  ASSERT_EQ(Start(e_Qor_Announcement_CallInProgress, kQorAnnouncementRepeatForever, &hTone, &done),
            e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntilFilesStarted(1));
  EXPECT_EQ(Qor_AnnouncementProvider_SetMediaState(provider_, 1), e_Qor_Status_Success);
  EXPECT_EQ(State(), e_Qor_Announcement_MediaRunning);
  ASSERT_TRUE(done.WaitFor(1));
  // The owner did not ask for this stop, so it is told of it; a tone ended through StopTone stays
  // silent.
  EXPECT_EQ(done.Values(), Only(hTone, e_Qor_Status_DnNotChanged));
  Qor_AnnouncementProvider_DestroyTone(provider_, &hTone);
}

TEST_F(Announcements, ARingToneOnlyGivesWayToAnotherRingTone) {
  MakeToneFiles();
  ASSERT_EQ(Create(), e_Qor_Status_Success);
  T_Qor_AnnouncementTone hRing = nullptr, hOther = nullptr, hNext = nullptr;
  Recorder<Completion> done;
  ASSERT_EQ(Start(e_Qor_Announcement_RingTone, kQorAnnouncementRepeatForever, &hRing, &done),
            e_Qor_Status_Success);
  EXPECT_EQ(State(), e_Qor_Announcement_PlayRingTone);
  EXPECT_EQ(Start(e_Qor_Announcement_Busy, 0, &hOther, nullptr), e_Qor_Status_IllegalState);
  // No recorder is needed: this tone repeats for ever and is ended only by its own destroy below.
  ASSERT_EQ(Start(e_Qor_Announcement_RingTone, kQorAnnouncementRepeatForever, &hNext, nullptr),
            e_Qor_Status_Success);
  ASSERT_TRUE(done.WaitFor(1));
  EXPECT_EQ(done.Values(), Only(hRing, e_Qor_Status_DnNotChanged));
  EXPECT_EQ(State(), e_Qor_Announcement_PlayRingTone);
  Qor_AnnouncementProvider_DestroyTone(provider_, &hRing);
  // Destroying the playing tone stops it first.
  EXPECT_EQ(Qor_AnnouncementProvider_DestroyTone(provider_, &hNext), e_Qor_Status_Success);
  EXPECT_EQ(State(), e_Qor_Announcement_Idle);
}

TEST_F(Announcements, ABeepReturnsWhenItHasSoundedAndAKindWithoutSoundCompletesAtOnce) {
  // No tone files are made, as neither beeps nor soundless kinds need one.
  ASSERT_EQ(Create(), e_Qor_Status_Success);
  EXPECT_EQ(Qor_AnnouncementProvider_PlayBeep(provider_, e_Qor_Announcement_CallBeep),
            e_Qor_Status_Success);
  // Can be read without waiting because PlayBeep returns only after the sound has been played.
  EXPECT_GT(g_counters.samplesPlayed.load(), 700u);
  EXPECT_EQ(State(), e_Qor_Announcement_Idle);

  // Clears the samples of the beep above, so that the zero expected at the end speaks for the
  // soundless kinds alone.
  g_counters.samplesPlayed = 0;
  EXPECT_EQ(Qor_AnnouncementProvider_PlayBeep(provider_, 12), e_Qor_Status_Success);
  T_Qor_AnnouncementTone hSilent = nullptr;
  Recorder<Completion> done;
  ASSERT_EQ(Start(3, 0, &hSilent, &done), e_Qor_Status_Success);
  ASSERT_TRUE(done.WaitFor(1));
  EXPECT_EQ(done.Values(), Only(hSilent, e_Qor_Status_Success));
  // The tone has already completed and is no longer current, so stopping it fails in the same way
  // as stopping a replaced tone.
  EXPECT_EQ(Qor_AnnouncementProvider_StopTone(provider_, hSilent), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(g_counters.samplesPlayed.load(), 0u);
  EXPECT_EQ(State(), e_Qor_Announcement_Idle);
  Qor_AnnouncementProvider_DestroyTone(provider_, &hSilent);
}

TEST_F(Announcements, DestroyingTheProviderWhileATonePlaysStopsItWithoutACallback) {
  MakeToneFiles();
  ASSERT_EQ(Create(), e_Qor_Status_Success);
  T_Qor_AnnouncementTone hTone = nullptr;
  Recorder<Completion> done;
  ASSERT_EQ(Start(e_Qor_Announcement_Congestion, kQorAnnouncementRepeatForever, &hTone, &done),
            e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntilFilesStarted(1));
  // Also clears provider_, which keeps TearDown from destroying it a second time.
  EXPECT_EQ(Qor_AnnouncementProviderDestroy(&provider_), e_Qor_Status_Success);
  EXPECT_EQ(provider_, nullptr);
  EXPECT_TRUE(done.Values().empty());
}

TEST_F(Announcements, NullHandlesAreRefused) {
  T_Qor_AnnouncementTone hTone = nullptr;
  EXPECT_EQ(Qor_AnnouncementProvider_CreateTone(nullptr, nullptr, 19, 0, nullptr, nullptr, &hTone),
            e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_AnnouncementProvider_StopTone(nullptr, hTone), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_AnnouncementProvider_SetMediaState(nullptr, 1), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_AnnouncementProvider_PlayBeep(nullptr, 6), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_AnnouncementProviderDestroy(nullptr), e_Qor_Status_InvalidHandle);
  // From here on the provider is valid, so the refusals below can only be due to the null tone.
  // The tone handle is still null because the creation above was refused.
  ASSERT_EQ(Create(), e_Qor_Status_Success);
  EXPECT_EQ(Qor_AnnouncementProvider_StopTone(provider_, nullptr), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_AnnouncementProvider_DestroyTone(provider_, &hTone), e_Qor_Status_InvalidHandle);
}

// A session answering its call lets go of its ring tone without waiting for
// the player: here the player is held inside the ring tone's start, so a
// let-go that waited for the stop's answer could not return before the
// gate opens. The provider is free for the next tone at once, the tone
// let go never calls back, and the next tone plays once the player moves.
TEST_F(Announcements, AToneLetGoLeavesTheProviderAtOnceAndNeverCallsBack) {
  MakeToneFiles();
  ASSERT_EQ(Create(), e_Qor_Status_Success);
  // Blocks the player inside a file start until the test opens it. It stays open afterwards, so
  // the ring-back's start passes straight through.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    static void Hold(void* p) {
      auto* g = static_cast<Gate*>(p);
      // Counted before blocking: the test waits for this count while the gate is shut, and
      // counting afterwards would leave each side waiting for the other.
      CountFileStart(nullptr);
      std::unique_lock<std::mutex> lock(g->m);
      // The condition is tested under the lock, so neither a spurious wake-up nor an Open that
      // came first can upset the wait.
      g->cv.wait(lock, [&] { return g->open; });
    }
    void Open() {
      std::lock_guard<std::mutex> lock(m);
      open = true;
      cv.notify_all();
    }
  } gate;
  // Takes the place of the plain counting tap, which is why Hold has to count the start itself.
  Env_TonePlayerSetStartTap(Gate::Hold, &gate);
  T_Qor_AnnouncementTone hRing = nullptr, hRingBack = nullptr;
  Recorder<Completion> ringDone, ringBackDone;
  ASSERT_EQ(Start(e_Qor_Announcement_RingTone, kQorAnnouncementRepeatForever, &hRing, &ringDone),
            e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntilFilesStarted(1));  // the player is held in the ring tone's start
  // Kept for the comparison at the end, since ReleaseTone clears the caller's handle.
  const T_Qor_AnnouncementTone hLetGo = hRing;
  EXPECT_EQ(Qor_AnnouncementProvider_ReleaseTone(provider_, &hRing), e_Qor_Status_Success);
  EXPECT_EQ(hRing, nullptr);
  EXPECT_EQ(State(), e_Qor_Announcement_Idle);
  ASSERT_EQ(Start(e_Qor_Announcement_RingBack, 1, &hRingBack, &ringBackDone), e_Qor_Status_Success);
  gate.Open();
  ASSERT_TRUE(ringBackDone.WaitFor(1));
  EXPECT_EQ(ringBackDone.Values(), Only(hRingBack, e_Qor_Status_AtMaximum));
  // One start for the ring tone held at the gate and one for the ring-back, whose repeat count of
  // 1 drops to 0 at its first end.
  EXPECT_EQ(g_counters.filesStarted.load(), 2);
  // Read only after the ring-back has finished, which gives a late callback of the ring tone time
  // to show itself.
  EXPECT_TRUE(ringDone.Values().empty()) << "the tone let go of called back";
  EXPECT_NE(hRingBack, hLetGo);
  // Puts the counting tap back before the gate, a local of this test, goes out of scope; a later
  // start would otherwise use a dead object.
  Env_TonePlayerSetStartTap(CountFileStart, nullptr);
  EXPECT_EQ(Qor_AnnouncementProvider_DestroyTone(provider_, &hRingBack), e_Qor_Status_Success);
}

}  // namespace
