// The device request queue as a table: each row a sequence of playback
// requests of three media and the engine's completions for them, and what
// follows: who owns the device, who waits for it, what stays queued, which
// media still have a request in the engine, and what each media was told.
// The channels are real (null sound device), but the engine's own events are
// held back: the row decides which completion comes when, failures included.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media_world.h"

namespace {

enum Op { kPost, kEvent, kOpen, kMaking, kStartAndStop };
struct Step {
  Op op;
  int media;  // 0, 1, 2: A, B, C
  T_Qor_UInt32 value;
};
struct QueueCase {
  const char* name;
  std::vector<Step> steps;
  int owner;  // -1: none
  std::vector<int> waiters;
  std::vector<std::pair<int, T_Qor_UInt32>> queued;
  std::vector<int> busy;
  std::vector<std::string> told;  // "A off", "A on", "B event 12", in order
};

constexpr T_Qor_UInt32 kStart = e_Qor_AvmRequest_StartPlayback;
constexpr T_Qor_UInt32 kStop = e_Qor_AvmRequest_StopPlayback;
constexpr T_Qor_UInt32 kRelease = e_Qor_AvmRequest_ReleasePlayback;
constexpr T_Qor_UInt32 kStarted = e_Qor_AvmEngineEvent_PlaybackStarted;
constexpr T_Qor_UInt32 kStopped = e_Qor_AvmEngineEvent_Stopped;
constexpr T_Qor_UInt32 kReleased = e_Qor_AvmEngineEvent_Released;
constexpr T_Qor_UInt32 kFailure = e_Qor_AvmEngineEvent_Failure;
constexpr T_Qor_UInt32 kCreated = e_Qor_AvmEngineEvent_Created;
constexpr int A = 0, B = 1, C = 2;

Step Post(int m, T_Qor_UInt32 code) { return {kPost, m, code}; }
Step Event(int m, T_Qor_UInt32 event) { return {kEvent, m, event}; }
Step Open(int m) { return {kOpen, m, 0}; }
// The media's channels are still being made: the creation is its request in the engine.
Step Making(int m) { return {kMaking, m, 0}; }
// A start and its stop that the queue finds together.
Step StartAndStop(int m) { return {kStartAndStop, m, 0}; }

// The engine's own events, kept from the manager and counted; the frames go
// to the manager as usual.
struct HeldEvents {
  T_Qor_AvmManager hAvm = nullptr;
  std::mutex lock;
  std::vector<std::pair<void*, T_Qor_UInt32>> events;
  static void OnEvent(void* pUser, void* pOwner, T_Qor_UInt32 event) {
    auto* x = static_cast<HeldEvents*>(pUser);
    std::lock_guard<std::mutex> guard(x->lock);
    x->events.emplace_back(pOwner, event);
  }
  static void OnReleaseFrame(void* pUser, void* pOwner, T_Qor_AvmMediaBuffer* pBuffer) {
    Qor_AvmReleaseFrame(static_cast<HeldEvents*>(pUser)->hAvm, pOwner, pBuffer);
  }
  size_t Count(void* pOwner, T_Qor_UInt32 event) {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<size_t>(std::count(events.begin(), events.end(), std::make_pair(pOwner, event)));
  }
  bool Has(void* pOwner, T_Qor_UInt32 event) { return Count(pOwner, event) > 0; }
};

struct Told {
  std::vector<std::string> lines;
  static std::string Name(void* pUser) { return std::string(1, *static_cast<char*>(pUser)); }
};
Told* g_pTold = nullptr;  // the callbacks run with the manager mutex held, one at a time

class DeviceQueue : public MediaWorld {
 protected:
  void SetUp() override { Start("PCMU;"); }

  // A manager of its own for one row, on the world's engine, whose events
  // the row delivers itself.
  void Run(const QueueCase& k) {
    T_Qor_AvmManager hAvm = nullptr;
    ASSERT_EQ(Qor_AvmManagerCreateFromText("PCMU;", &hAvm), 10u);
    Qor_AvmEngineUnregister(m_hEngine, m_hAvm->m_usEngineListenerId);
    ASSERT_EQ(Qor_AvmManagerSetEngine(hAvm, m_hEngine), 10u);
    ASSERT_EQ(Qor_AvmEngineUnregister(m_hEngine, hAvm->m_usEngineListenerId), 10u);
    HeldEvents held;
    held.hAvm = hAvm;
    const T_Qor_AvmEngineCallbacks callbacks{HeldEvents::OnEvent, Qor_AvmGetPlayoutFrame,
                                             Qor_AvmOnEncodedFrame, HeldEvents::OnReleaseFrame,
                                             &held};
    T_Qor_UInt16 usId = 0;
    ASSERT_EQ(Qor_AvmEngineRegister(m_hEngine, &callbacks, &usId), 10u);

    T_Qor_AvmCodecParams pcmu{};
    ASSERT_EQ(Qor_AvmGetCodecParams(hAvm, e_Qor_AudioCodec_Pcmu, &pcmu), 10u);
    static char names[] = "ABC";
    Told told;
    g_pTold = &told;
    T_Qor_AvmMediaRecord media[3]{};
    T_Qor_AvmEngineChannel channels[3]{};
    for (int i = 0; i < 3; ++i) {
      T_Qor_AvmMediaRecord& m = media[i];
      m.hAvm = hAvm;
      m.ucKind = 1;
      m.m_MediaState = e_Qor_AvmMediaStateCreated;
      m.callbacks.pUserData = m.pDeviceEventUser = &names[i];
      m.callbacks.fnEvent = [](void* pUser, T_Qor_UInt32 e) {
        g_pTold->lines.push_back(Told::Name(pUser) + " event " + std::to_string(e));
      };
      m.fnDeviceEvent = [](void* pUser, T_Qor_UInt32, T_Qor_UInt32, T_Qor_UInt32 available) {
        g_pTold->lines.push_back(Told::Name(pUser) + (available ? " on" : " off"));
      };
      ASSERT_EQ(Qor_AvmEngineCreateChannel(m_hEngine, e_Qor_AvmChannel_Playback, &pcmu, 1, 0, &m,
                                           &m.hPlaybackChannel),
                10u);
      channels[i] = m.hPlaybackChannel;
      ASSERT_TRUE(WaitUntil([&] { return held.Has(&m, e_Qor_AvmEngineEvent_Created); }));
    }
    const auto settled = [&] {
      Qor_MutexGuard guard(hAvm->m_hMutex);
      return hAvm->m_bTimerArmed == 0;
    };
    // A completion the engine really gives is handed on only once the engine
    // gave it: the device refuses a stop while its start still runs, which
    // a row delivering the start's completion early would meet under load.
    // Failures are the row's own.
    std::map<std::pair<int, T_Qor_UInt32>, size_t> delivered;
    const auto engineGave = [&](const Step& s) {
      const size_t n = ++delivered[{s.media, s.value}];
      return s.value == kFailure ||
             WaitUntil([&] { return held.Count(&media[s.media], s.value) >= n; });
    };
    for (const Step& s : k.steps) {
      if (s.op == kPost) Qor_AvmPostRequest(hAvm, &media[s.media], s.value);
      if (s.op == kEvent) {
        ASSERT_TRUE(engineGave(s)) << k.name << ": the engine's event " << s.value;
        Qor_AvmHandleEngineEvent(hAvm, &media[s.media], s.value);
      }
      if (s.op == kOpen) {
        EXPECT_EQ(Qor_AvmOpenMediaStreams(&media[s.media]), 10u);
      }
      if (s.op == kMaking) {
        Qor_MutexGuard guard(hAvm->m_hMutex);
        media[s.media].m_eRequestCode = e_Qor_AvmRequest_CreatePlayback;
        media[s.media].m_uiPendingCount = 1;
      }
      if (s.op == kStartAndStop) {
        Qor_MutexGuard guard(hAvm->m_hMutex);  // the queue's worker waits for both
        Qor_AvmPostRequest(hAvm, &media[s.media], kStart);
        Qor_AvmPostRequest(hAvm, &media[s.media], kStop);
      }
      ASSERT_TRUE(WaitUntil(settled)) << k.name;
    }
    {
      Qor_MutexGuard guard(hAvm->m_hMutex);
      int owner = -1;
      std::vector<int> waiters, busy;
      std::vector<std::pair<int, T_Qor_UInt32>> queued;
      const auto index = [&](T_Qor_AvmMedia h) { return static_cast<int>(h - media); };
      if (hAvm->m_hPlaybackOwner != nullptr) owner = index(hAvm->m_hPlaybackOwner);
      for (T_Qor_AvmMedia h : hAvm->m_PlaybackWaiters) waiters.push_back(index(h));
      for (const T_Qor_AvmRequest& r : hAvm->m_Requests) queued.emplace_back(index(r.hMedia), r.eCode);
      for (int i = 0; i < 3; ++i)
        if (media[i].m_uiPendingCount != 0 || media[i].m_eRequestCode != 0) busy.push_back(i);
      EXPECT_EQ(owner, k.owner) << k.name;
      EXPECT_EQ(waiters, k.waiters) << k.name;
      EXPECT_EQ(queued, k.queued) << k.name;
      EXPECT_EQ(busy, k.busy) << k.name;
      EXPECT_EQ(told.lines, k.told) << k.name;
      hAvm->m_Requests.clear();
    }
    // Every channel the row did not release goes now, and its record with it.
    for (int i = 0; i < 3; ++i) {
      if (!held.Has(&media[i], kReleased)) {
        EXPECT_EQ(Qor_AvmEngineReleaseChannel(m_hEngine, &channels[i]), 10u);
      }
      EXPECT_TRUE(WaitUntil([&] { return held.Has(&media[i], kReleased); })) << k.name;
    }
    Qor_AvmEngineUnregister(m_hEngine, usId);
    g_pTold = nullptr;
    Qor_AvmManagerDestroy(&hAvm);
  }
};

TEST_F(DeviceQueue, RequestSequencesEndAsTheTableSays) {
  const QueueCase cases[] = {
      {"a start for a held device takes it; the first gets it back when the second stops",
       {Post(A, kStart), Event(A, kStarted), Post(B, kStart), Event(A, kStopped),
        Event(B, kStarted), Post(B, kStop), Event(B, kStopped)},
       -1, {}, {}, {}, {"A off", "A on"}},
      {"while the first is taken from, the second's start waits at the head",
       {Post(A, kStart), Event(A, kStarted), Post(B, kStart)},
       A, {}, {{B, kStart}}, {A}, {"A off"}},
      {"a start waits while the owner's release is in the engine",
       {Post(A, kStart), Event(A, kStarted), Post(A, kRelease), Post(B, kStart)},
       A, {}, {{B, kStart}}, {A}, {}},
      {"and gets the device once the release completes",
       {Post(A, kStart), Event(A, kStarted), Post(A, kRelease), Post(B, kStart),
        Event(A, kReleased), Event(B, kStarted)},
       B, {}, {}, {}, {}},
      {"a stop from a waiting media is dropped and it keeps its place",
       {Post(A, kStart), Event(A, kStarted), Post(B, kStart), Event(A, kStopped),
        Event(B, kStarted), Post(A, kStop)},
       B, {A}, {}, {}, {"A off"}},
      {"a waiting media that releases is not told of the free device",
       {Post(A, kStart), Event(A, kStarted), Post(B, kStart), Event(A, kStopped),
        Event(B, kStarted), Post(A, kRelease), Event(A, kReleased), Post(B, kStop),
        Event(B, kStopped)},
       -1, {}, {}, {}, {"A off"}},
      {"the device goes back to the media that waited last",
       {Post(A, kStart), Event(A, kStarted), Post(B, kStart), Event(A, kStopped),
        Event(B, kStarted), Post(C, kStart), Event(B, kStopped), Event(C, kStarted),
        Post(C, kStop), Event(C, kStopped)},
       -1, {A}, {}, {}, {"A off", "B off", "B on"}},
      {"and to the one before it when the device is free again",
       {Post(A, kStart), Event(A, kStarted), Post(B, kStart), Event(A, kStopped),
        Event(B, kStarted), Post(C, kStart), Event(B, kStopped), Event(C, kStarted),
        Post(C, kStop), Event(C, kStopped), Post(B, kStart), Event(B, kStarted), Post(B, kStop),
        Event(B, kStopped)},
       -1, {}, {}, {}, {"A off", "B off", "B on", "A on"}},
      {"a start for the media's own playback stops it and starts it again",
       {Post(A, kStart), Event(A, kStarted), Post(A, kStart), Event(A, kStopped),
        Event(A, kStarted)},
       A, {}, {}, {}, {"A off"}},
      {"a stop posted while the start is in the engine waits for the start's completion",
       {Post(A, kStart), Post(A, kStop), Event(A, kStarted), Event(A, kStopped),
        Post(A, kRelease), Event(A, kReleased)},
       -1, {}, {}, {}, {}},
      {"a device that failed to start is tried again at the next start",
       {Post(A, kStart), Event(A, kFailure), Post(B, kStart), Event(B, kStarted)},
       B, {}, {}, {}, {}},
      {"a device that failed to stop refuses starts until the next open, then is tried again",
       {Post(A, kStart), Event(A, kStarted), Post(B, kStart), Event(A, kFailure), Post(C, kStart),
        Open(C), Post(C, kStart), Event(C, kStarted)},
       C, {}, {}, {}, {"A off", "B event 12", "C event 12"}},
      // A release takes no turn at the devices: ended calls give their
      // engine channels back while other calls wait for theirs.
      {"a release goes past a start that waits for its device",
       {Post(A, kStart), Event(A, kStarted), Post(B, kStart), Post(C, kRelease)},
       A, {}, {{B, kStart}}, {A, C}, {"A off"}},
      {"but not past its own media's stop",
       {Post(A, kStart), Event(A, kStarted), Post(B, kStart), Post(C, kStop), Post(C, kRelease)},
       A, {}, {{B, kStart}, {C, kStop}, {C, kRelease}}, {A}, {"A off"}},
      // A media let go never starts its device: the start it still had
      // queued goes unserved (here the stop queued to undo it did so, and
      // was reported), so its release need not wait for the device, nor
      // take it from a live call.
      {"a start still queued for a media being released is dropped with its stop",
       {Post(A, kStart), Event(A, kStarted), Post(B, kStart), Post(C, kStart), Post(C, kStop),
        Post(C, kRelease)},
       A, {}, {{B, kStart}}, {A, C}, {"A off", "C event 7"}},
      {"and the live call it was taken for gets the device back",
       {Post(A, kStart), Event(A, kStarted), Post(B, kStart), Post(B, kRelease),
        Event(A, kStopped), Event(B, kReleased)},
       -1, {}, {}, {}, {"A off", "A on"}},
      // A stop undoes its own media's start that never ran: the media hears
      // at once that its device is stopped, without a turn at the devices;
      // a live call the start took the device from gets it back. A start
      // that ran, or runs, is undone by the engine.
      {"a start that took the device is undone by its stop, and the device goes back",
       {Post(A, kStart), Event(A, kStarted), Post(B, kStart), Post(B, kStop), Event(A, kStopped)},
       -1, {}, {}, {}, {"A off", "B event 7", "A on"}},
      {"a waiting media whose start is undone gives up its place",
       {Post(A, kStart), Event(A, kStarted), Post(B, kStart), Event(A, kStopped),
        Event(B, kStarted), Post(A, kStart), Post(A, kStop), Event(B, kStopped)},
       -1, {}, {}, {}, {"A off", "B off", "A event 7", "B on"}},
      {"a stop for a device its media holds waits for the engine",
       {Post(A, kStart), Event(A, kStarted), Post(A, kStart), Post(A, kStop)},
       A, {}, {{A, kStart}, {A, kStop}}, {A}, {"A off"}},
      {"and undoes the start once the engine has stopped the device",
       {Post(A, kStart), Event(A, kStarted), Post(A, kStart), Post(A, kStop), Event(A, kStopped)},
       -1, {}, {}, {}, {"A off", "A event 7"}},
      {"a start and its stop that come together leave the device to the media waiting for it",
       {Post(A, kStart), Event(A, kStarted), Post(B, kStart), Event(A, kStopped),
        Event(B, kStarted), Post(C, kStart), Event(B, kStopped), Event(C, kStarted),
        Post(C, kStop), Event(C, kStopped), StartAndStop(B)},
       -1, {}, {}, {}, {"A off", "B off", "B on", "B event 7", "A on"}},
      // A call that ends before its media is made releases the channels
      // the moment they are.
      {"a release posted while the channels are being made goes once they are made",
       {Making(A), Post(A, kRelease), Event(A, kCreated), Event(A, kReleased)},
       -1, {}, {}, {}, {}},
  };
  for (const QueueCase& k : cases) {
    Run(k);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
