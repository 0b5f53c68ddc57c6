// The device request queue: every start, stop and release of a media's
// engine channels, served on the timer worker one at a time, each finished
// by the engine's completion event. It arbitrates the two sound devices: a
// start for a device another media owns first stops that media's channel,
// and a media whose device was taken is told when the device is free again.
#include <algorithm>

#include "qor_avm_media_private.h"
#include "qor_trace.h"

namespace {

enum Outcome { kDrop, kHanded, kWait };

// What differs between the playback and the capture device.
struct Device {
  T_Qor_UInt32 uiStart, uiStop, uiStarted, uiDevice, uiRelease;
  T_Qor_AvmMedia T_Qor_AvmManagerRecord::*owner;
  std::vector<T_Qor_AvmMedia> T_Qor_AvmManagerRecord::*waiters;
  T_Qor_UInt8 T_Qor_AvmManagerRecord::*failed;
  T_Qor_UInt8 T_Qor_AvmMediaRecord::*running;
  T_Qor_AvmEngineChannel T_Qor_AvmMediaRecord::*channel;
};

const Device kPlayback{1,
                       2,
                       e_Qor_AvmEngineEvent_PlaybackStarted,
                       1,
                       272,
                       &T_Qor_AvmManagerRecord::m_hPlaybackOwner,
                       &T_Qor_AvmManagerRecord::m_PlaybackWaiters,
                       &T_Qor_AvmManagerRecord::m_bPlaybackFailed,
                       &T_Qor_AvmMediaRecord::m_bPlaybackRunning,
                       &T_Qor_AvmMediaRecord::hPlaybackChannel};
const Device kCapture{3,
                      4,
                      e_Qor_AvmEngineEvent_CaptureStarted,
                      2,
                      257,
                      &T_Qor_AvmManagerRecord::m_hCaptureOwner,
                      &T_Qor_AvmManagerRecord::m_CaptureWaiters,
                      &T_Qor_AvmManagerRecord::m_bCaptureFailed,
                      &T_Qor_AvmMediaRecord::m_bCaptureRunning,
                      &T_Qor_AvmMediaRecord::hCaptureChannel};

const Device* DeviceOf(T_Qor_UInt32 code) {
  for (const Device* d : {&kPlayback, &kCapture})
    if (code == d->uiStart || code == d->uiStop || code == d->uiRelease) return d;
  return nullptr;
}

bool IsRelease(T_Qor_UInt32 code) {
  const Device* d = DeviceOf(code);
  return d != nullptr && code == d->uiRelease;
}

bool HasChannel(const Device& d, T_Qor_AvmMedia m) {
  const T_Qor_AvmEngineChannel& c = m->*d.channel;
  return c.pDecoder != nullptr || c.pEncoder != nullptr;
}

T_Qor_Status Run(const Device& d, T_Qor_AvmMedia m, bool bStart) {
  const T_Qor_AvmEngineChannel& c = m->*d.channel;
  if (&d == &kPlayback)
    return bStart ? Qor_AvmDecoderStart(c.pDecoder) : Qor_AvmDecoderStop(c.pDecoder);
  return bStart ? Qor_AvmEncoderStart(c.pEncoder) : Qor_AvmEncoderStop(c.pEncoder);
}

void Forget(std::vector<T_Qor_AvmMedia>& list, T_Qor_AvmMedia m) {
  list.erase(std::remove(list.begin(), list.end(), m), list.end());
}

void Remember(std::vector<T_Qor_AvmMedia>& list, T_Qor_AvmMedia m) {
  if (std::find(list.begin(), list.end(), m) == list.end()) list.push_back(m);
}

void TellDevice(T_Qor_AvmMedia m, T_Qor_UInt32 device, T_Qor_UInt32 available) {
  if (m->fnDeviceEvent != nullptr) m->fnDeviceEvent(m->pDeviceEventUser, 1, device, available);
}

void Process(T_Qor_UserData pUser, T_Qor_Status);

// The queue is served as soon as the worker is free: a call's start takes
// several requests in turn (playback, then capture), and each would
// otherwise wait out the timer's floor before its device starts.
void Arm(T_Qor_AvmManager hAvm) {
  if (hAvm->m_bTimerArmed) return;
  hAvm->m_bTimerArmed = 1;
  if (Qor_TimerStart(hAvm->m_hTimer, Process, hAvm, kQorTimerAsap) != e_Qor_Status_Success)
    hAvm->m_bTimerArmed = 0;
}

Outcome ServeStart(T_Qor_AvmManager hAvm, const Device& d, T_Qor_AvmMedia m) {
  T_Qor_AvmMedia owner = hAvm->*d.owner;
  if (owner != nullptr && HasChannel(d, owner)) {
    if (owner->m_eRequestCode != 0) return kWait;
    // The device is taken from its owner first; the stop's completion
    // brings this request back.
    owner->m_eRequestCode = d.uiStop;
    owner->m_bNotify = 0;
    if (Run(d, owner, false) != e_Qor_Status_Success) {
      Forget(hAvm->*d.waiters, owner);
      hAvm->*d.owner = nullptr;
      return kDrop;
    }
    ++owner->m_uiPendingCount;
    TellDevice(owner, d.uiDevice, 0);
    return kWait;
  }
  m->m_eRequestCode = d.uiStart;
  m->m_bNotify = 1;
  if (hAvm->*d.failed) {
    Qor_AvmNotifyUser(m, e_Qor_AvmEngineEvent_Failure);
    m->m_eRequestCode = 0;
    return kDrop;
  }
  if (!HasChannel(d, m) || Run(d, m, true) != e_Qor_Status_Success) {
    m->m_eRequestCode = 0;
    return kDrop;
  }
  ++m->m_uiPendingCount;
  hAvm->*d.owner = m;
  return kHanded;
}

Outcome ServeStop(T_Qor_AvmManager hAvm, const Device& d, T_Qor_AvmMedia m) {
  if (hAvm->*d.owner != m) {
    QOR_FAIL(e_Qor_Module_AvmMedia, 40, e_Qor_Status_IllegalState);
    return kDrop;
  }
  m->m_eRequestCode = d.uiStop;
  m->m_bNotify = 1;
  if (Run(d, m, false) != e_Qor_Status_Success) {
    Forget(hAvm->*d.waiters, m);
    hAvm->*d.owner = nullptr;
    m->m_eRequestCode = 0;
    return kDrop;
  }
  ++m->m_uiPendingCount;
  return kHanded;
}

Outcome ServeRelease(T_Qor_AvmManager hAvm, const Device& d, T_Qor_AvmMedia m) {
  if (m->m_eRequestCode != 0) return kWait;
  if (!HasChannel(d, m)) return kDrop;
  m->m_eRequestCode = d.uiRelease;
  m->m_bNotify = 1;
  ++m->m_uiPendingCount;
  Forget(hAvm->*d.waiters, m);
  // The media keeps its handle until the engine reports the release.
  T_Qor_AvmEngineChannel channel = m->*d.channel;
  Qor_AvmEngineReleaseChannel(hAvm->m_hEngine, &channel);
  return kHanded;
}

Outcome Serve(T_Qor_AvmManager hAvm, const T_Qor_AvmRequest& r) {
  if (r.eCode == e_Qor_AvmRequest_HandsFreeOn || r.eCode == e_Qor_AvmRequest_HandsFreeOff) {
    const T_Qor_Status status =
        Qor_AvmSetHandsFree(hAvm, r.eCode == e_Qor_AvmRequest_HandsFreeOn ? 1 : 0, r.ucValue);
    if (status != e_Qor_Status_Success) QOR_FAIL(e_Qor_Module_AvmMedia, 42, status);
    return kDrop;
  }
  const Device* d = DeviceOf(r.eCode);
  if (d == nullptr || r.hMedia == nullptr) return kDrop;
  // One device request of a media in the engine at a time: a stop handed
  // over while the start runs would meet the start's completion and leave
  // the media busy for good, its release waiting behind it.
  if (DeviceOf(r.hMedia->m_eRequestCode) != nullptr) return kWait;
  if (r.eCode == d->uiStart) return ServeStart(hAvm, *d, r.hMedia);
  if (r.eCode == d->uiStop) return ServeStop(hAvm, *d, r.hMedia);
  return ServeRelease(hAvm, *d, r.hMedia);
}

// A media's channel is released only when its media goes, its owner's
// callbacks already cleared. A start of that device still queued for it
// would take the device from a live call for nothing and hold the release
// behind the device's traffic: it goes unserved, with the stop queued to
// undo it.
void DropStartsBeforeRelease(T_Qor_AvmManager hAvm) {
  auto& requests = hAvm->m_Requests;
  std::vector<std::pair<T_Qor_AvmMedia, const Device*>> released, dropped;
  for (const T_Qor_AvmRequest& r : requests)
    if (IsRelease(r.eCode)) released.emplace_back(r.hMedia, DeviceOf(r.eCode));
  const auto in = [](auto& list, const auto& key) {
    return std::find(list.begin(), list.end(), key) != list.end();
  };
  for (auto it = requests.begin(); it != requests.end();) {
    const Device* d = DeviceOf(it->eCode);
    const auto key = std::make_pair(it->hMedia, d);
    if (d != nullptr && it->eCode == d->uiStart && in(released, key)) {
      dropped.push_back(key);
      it = requests.erase(it);
    } else if (d != nullptr && it->eCode == d->uiStop && in(dropped, key)) {
      dropped.erase(std::find(dropped.begin(), dropped.end(), key));
      it = requests.erase(it);
    } else {
      ++it;
    }
  }
}

// A release touches no sound device, so it takes no turn at the devices:
// it goes to the engine as soon as its media has nothing there, past other
// media's requests (a start waiting for its device among them), and beside
// the one in the engine. Its channel's place in the engine's table is free
// at once; behind the devices' traffic of calls coming and going, ended
// calls would hold every place and the next call could not make its media.
// Only the media's own earlier requests come first.
void ServeReleases(T_Qor_AvmManager hAvm) {
  DropStartsBeforeRelease(hAvm);
  std::vector<T_Qor_AvmMedia> queued;
  auto& requests = hAvm->m_Requests;
  for (auto it = requests.begin(); it != requests.end();) {
    const T_Qor_AvmMedia m = it->hMedia;
    const bool first = std::find(queued.begin(), queued.end(), m) == queued.end();
    queued.push_back(m);
    if (m != nullptr && first && IsRelease(it->eCode) &&
        ServeRelease(hAvm, *DeviceOf(it->eCode), m) != kWait) {
      it = requests.erase(it);
      continue;
    }
    ++it;
  }
}

// A device without owner goes back to the media that waited for it last;
// with no call playing, tones may sound again.
void HandBack(T_Qor_AvmManager hAvm, const Device& d) {
  if (hAvm->*d.owner != nullptr) return;
  if (&d == &kPlayback) Qor_AvmTellTones(hAvm, 0);
  std::vector<T_Qor_AvmMedia>& waiters = hAvm->*d.waiters;
  if (waiters.empty()) return;
  T_Qor_AvmMedia m = waiters.back();
  waiters.pop_back();
  TellDevice(m, d.uiDevice, 1);
}

void CheckQueue(T_Qor_AvmManager hAvm) {
  if (hAvm->m_Requests.empty()) {
    HandBack(hAvm, kPlayback);
    HandBack(hAvm, kCapture);
  } else {
    Arm(hAvm);
  }
}

// What the engine's reports of the start and of the stop would have told a
// media whose device never ran: the place it waited in, if any, is given
// up, and the media hears the stop, now or, while it has a request in the
// engine, with that request's report.
void TellStopped(T_Qor_AvmManager hAvm, const Device& d, T_Qor_AvmMedia m) {
  Forget(hAvm->*d.waiters, m);
  if (m->m_uiPendingCount != 0) return;
  m->m_bNotify = 1;
  Qor_AvmTellUser(m, e_Qor_AvmEngineEvent_Stopped);
}

// The first stop for a device its media does not hold whose media still
// has a start of that device queued before it: that start (and any other)
// and the stop go unserved, and the media is told. False when there is none.
bool UndoQueuedStart(T_Qor_AvmManager hAvm) {
  auto& requests = hAvm->m_Requests;
  for (auto stop = requests.begin(); stop != requests.end(); ++stop) {
    const Device* d = DeviceOf(stop->eCode);
    const T_Qor_AvmMedia m = stop->hMedia;
    if (d == nullptr || stop->eCode != d->uiStop || m == nullptr || hAvm->*d->owner == m) continue;
    const auto kept = std::remove_if(requests.begin(), stop, [&](const T_Qor_AvmRequest& r) {
      return r.hMedia == m && r.eCode == d->uiStart;
    });
    if (kept == stop) continue;
    // The starts moved to [kept, stop): they go with the stop.
    requests.erase(kept, stop + 1);
    TellStopped(hAvm, *d, m);
    return true;
  }
  return false;
}

// A stop whose own media's start of the device is still queued (it never
// ran) undoes that start: neither goes to the engine, and the media is told
// at once that the device is stopped. Served in turn, the start would take
// the device from a live call for nothing and the stop would wait behind
// every other media's request, while a call that ended kept its engine
// channels until it heard the stop. A stop for a device its media holds
// (its start ran or is in the engine) goes to the engine. One at a time:
// what the media is told may change the queue.
void UndoQueuedStarts(T_Qor_AvmManager hAvm) {
  bool undone = false;
  while (UndoQueuedStart(hAvm)) undone = true;
  // No completion may come to hand the devices back.
  if (undone && hAvm->m_Requests.empty()) CheckQueue(hAvm);
}

void Process(T_Qor_UserData pUser, T_Qor_Status) {
  auto hAvm = static_cast<T_Qor_AvmManager>(pUser);
  Qor_MutexGuard guard(hAvm->m_hMutex);
  ServeReleases(hAvm);
  UndoQueuedStarts(hAvm);
  while (!hAvm->m_Requests.empty()) {
    const T_Qor_UInt32 code = hAvm->m_Requests.front().eCode;
    const Outcome outcome = Serve(hAvm, hAvm->m_Requests.front());
    if (outcome == kWait) break;
    hAvm->m_Requests.erase(hAvm->m_Requests.begin());
    // Closing hands-free may end a quiet queue: waiting media get their devices.
    if (code == e_Qor_AvmRequest_HandsFreeOff && hAvm->m_Requests.empty()) CheckQueue(hAvm);
    if (outcome == kHanded && !IsRelease(code)) break;
  }
  hAvm->m_bTimerArmed = 0;
}

// The RTP thread plays received packets out only while playback runs.
void SetRunning(const Device& d, T_Qor_AvmMedia m, T_Qor_UInt8 bRunning) {
  std::lock_guard<std::mutex> path(m->m_PathLock);
  m->*d.running = bRunning;
}

// The event against the request in progress; false when it does not fit.
bool Account(T_Qor_AvmManager hAvm, T_Qor_AvmMedia m, T_Qor_UInt32 event) {
  const Device* d = DeviceOf(m->m_eRequestCode);
  if (d == nullptr) return true;
  const T_Qor_UInt32 code = m->m_eRequestCode;
  if (code == d->uiStart && event == d->uiStarted) {
    Forget(hAvm->*d->waiters, m);
    hAvm->*d->owner = m;
    hAvm->*d->failed = 0;
    SetRunning(*d, m, 1);
    // The start reset the encoder's mode; the peer's request holds.
    if (d == &kCapture) Qor_AvmFollowModeRequestAgain(m);
  } else if (code == d->uiStart && event == e_Qor_AvmEngineEvent_Failure) {
    Forget(hAvm->*d->waiters, m);
    hAvm->*d->owner = nullptr;
  } else if (code == d->uiStop && event == e_Qor_AvmEngineEvent_Stopped) {
    T_Qor_AvmMedia owner = hAvm->*d->owner;
    if (owner != nullptr) {
      if (owner->m_bNotify)
        Forget(hAvm->*d->waiters, owner);
      else
        Remember(hAvm->*d->waiters, owner);  // taken for another media
      hAvm->*d->owner = nullptr;
    }
    SetRunning(*d, m, 0);
  } else if (code == d->uiStop && event == e_Qor_AvmEngineEvent_Failure) {
    Forget(hAvm->*d->waiters, hAvm->*d->owner);
    hAvm->*d->owner = nullptr;
    hAvm->*d->failed = 1;
  } else if (code == d->uiRelease && event == e_Qor_AvmEngineEvent_Released) {
    std::lock_guard<std::mutex> path(m->m_PathLock);
    m->*d->channel = {};
  } else {
    return false;
  }
  return true;
}

}  // namespace

T_Qor_Status Qor_AvmPostRequest(T_Qor_AvmManager hAvm, T_Qor_AvmMedia hMedia, T_Qor_UInt32 eCode,
                                T_Qor_UInt8 ucValue) {
  Qor_MutexGuard guard(hAvm->m_hMutex);
  hAvm->m_Requests.push_back({hMedia, eCode, ucValue});
  Arm(hAvm);
  return e_Qor_Status_Success;
}

// The player's answer changes nothing here.
void Qor_AvmTellTones(T_Qor_AvmManager hAvm, T_Qor_UInt8 bCallPlays) {
  if (hAvm->m_hAnnouncements != nullptr)
    Qor_AnnouncementProvider_SetMediaState(hAvm->m_hAnnouncements, bCallPlays);
}

T_Qor_Int32 Qor_AvmHandleEngineEvent(T_Qor_AvmManager hAvm, T_Qor_AvmMedia m, T_Qor_UInt32 event) {
  Qor_MutexGuard guard(hAvm->m_hMutex);
  if (!Account(hAvm, m, event)) {
    QOR_FAIL(e_Qor_Module_AvmMedia, 41, e_Qor_Status_IllegalState);
    return -1;
  }
  const bool checkQueue = DeviceOf(m->m_eRequestCode) != nullptr;
  if (m->m_uiPendingCount > 0) --m->m_uiPendingCount;
  if (m->m_uiPendingCount == 0) m->m_eRequestCode = 0;
  const auto remaining = static_cast<T_Qor_Int32>(m->m_uiPendingCount);
  if (checkQueue) {
    CheckQueue(hAvm);
  } else if (!hAvm->m_Requests.empty()) {
    // A request that waited for the media's channels to be made (their
    // release, when the call ended meanwhile) is served now; nothing else
    // would wake the queue for it.
    Arm(hAvm);
  }
  Qor_AvmFreeMediaIfDone(m);
  return remaining;
}

// Nothing may point at a media that goes away.
void Qor_AvmManagerForgetMedia(T_Qor_AvmManager hAvm, T_Qor_AvmMedia m) {
  for (const Device* d : {&kPlayback, &kCapture}) {
    Forget(hAvm->*d->waiters, m);
    if (hAvm->*d->owner == m) hAvm->*d->owner = nullptr;
  }
  hAvm->m_Requests.erase(std::remove_if(hAvm->m_Requests.begin(), hAvm->m_Requests.end(),
                                        [m](const T_Qor_AvmRequest& r) { return r.hMedia == m; }),
                         hAvm->m_Requests.end());
}

void Qor_AvmManagerStopDevices(T_Qor_AvmManager hAvm) {
  if (hAvm->m_hEngine != nullptr)
    Qor_AvmEngineUnregister(hAvm->m_hEngine, hAvm->m_usEngineListenerId);
  Qor_TimerDestroyWaiting(&hAvm->m_hTimer);
  Qor_MutexDestroy(&hAvm->m_hMutex);
  if (hAvm->m_bOwnsEngine) Qor_AvmEngineDestroy(&hAvm->m_hEngine);
}
