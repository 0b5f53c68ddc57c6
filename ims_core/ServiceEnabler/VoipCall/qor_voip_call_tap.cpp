// The call's ears on the media manager's threads: the callbacks find the
// tap by its media's key, and the queued work runs on the timer worker
// under the mutex, where the call is found by its id or found gone.
#include <map>
#include <memory>
#include <mutex>

#include "qor_voip_call_tap.h"

namespace qor_voip {

namespace {

// The taps of the media the calls have or wind down, by key; a callback
// already holding its tap keeps it after the call let go.
std::mutex g_tapsLock;
std::map<T_Qor_UInt32, std::shared_ptr<MediaTap>>& Taps() {
  static std::map<T_Qor_UInt32, std::shared_ptr<MediaTap>> taps;
  return taps;
}

// A key no tap has (never 0), under g_tapsLock.
T_Qor_UInt32 NewKey() {
  static T_Qor_UInt32 uiLast = 0;
  do {
    ++uiLast;
  } while (uiLast == 0 || Taps().count(uiLast) != 0);
  return uiLast;
}
std::shared_ptr<MediaTap> Find(void* pUser) {
  std::lock_guard<std::mutex> guard(g_tapsLock);
  const auto found = Taps().find(static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(pUser)));
  return found == Taps().end() ? nullptr : found->second;
}

void OnEngineEvent(void* pUser, T_Qor_UInt32 uiEvent) {
  if (auto tap = Find(pUser)) tap->Post(kEngine, uiEvent, 0);
}
T_Qor_Status OnRtpReceived(void* pUser, const T_Qor_RtpPacketParams* pParams) {
  auto tap = Find(pUser);
  return tap != nullptr && pParams != nullptr ? tap->OnRtp(pParams->ucPayloadType)
                                              : T_Qor_Status{e_Qor_Status_Success};
}
void OnDevice(void* pUser, T_Qor_UInt32 uiKind, T_Qor_UInt32 uiDevice, T_Qor_UInt32 bAvailable) {
  auto tap = Find(pUser);
  if (tap != nullptr && uiKind == 1) tap->Post(kDevice, uiDevice, bAvailable);
}
void OnCodecChange(void* pUser, T_Qor_UInt32 uiReason, T_Qor_UInt8 ucType) {
  if (auto tap = Find(pUser)) tap->Post(kCodec, uiReason, ucType);
}

}  // namespace

namespace {

bool Has(const std::atomic<T_Qor_UInt64>* pSet, T_Qor_UInt8 ucType) {
  return ucType < 128 && (pSet[ucType / 64].load() >> (ucType % 64) & 1) != 0;
}

}  // namespace

T_Qor_Status MediaTap::Open() { return Qor_TimerCreate(&m_hTimer); }
MediaTap::~MediaTap() { Qor_TimerDestroy(&m_hTimer); }

void MediaTap::Post(WorkKind eKind, T_Qor_UInt32 uiA, T_Qor_UInt32 uiB) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_work.push_back(Work{eKind, uiA, uiB});
  }
  // Already due: that run takes this work too. The work keeps its own
  // order, so the run may come as soon as the worker is free: each media
  // step of a call set-up would otherwise wait out a timer's floor. While
  // winding down the timer may wait out the engine's silence: a report
  // cuts that short.
  const T_Qor_UserData pUser = reinterpret_cast<T_Qor_UserData>(uintptr_t{m_uiKey});
  if (Qor_TimerStart(m_hTimer, Run, pUser, kQorTimerAsap) != e_Qor_Status_Success && m_bWinding) {
    Qor_TimerStop(m_hTimer);
    Qor_TimerStart(m_hTimer, Run, pUser, kQorTimerAsap);
  }
}

std::deque<Work> MediaTap::Take() {
  std::lock_guard<std::mutex> guard(m_lock);
  std::deque<Work> work;
  work.swap(m_work);
  return work;
}

T_Qor_Status MediaTap::OnRtp(T_Qor_UInt8 ucType) {
  if (Has(m_aEvents, ucType)) return e_Qor_Status_UnknownFailure;
  if (!m_bSeen.exchange(true)) {
    m_ucFollowed = ucType;
    if (!m_bPlaybackRunning) Post(kApply, 0, 0);
    return e_Qor_Status_Success;
  }
  if (m_bFollow) Count(ucType);
  return e_Qor_Status_Success;
}

void MediaTap::Count(T_Qor_UInt8 ucType) {
  if (ucType == m_ucFollowed) {
    m_ucRun = 0;
    return;
  }
  if (ucType == kComfortNoise || !Has(m_aListed, ucType)) return;
  if (ucType != m_ucCandidate) {
    m_ucCandidate = ucType;
    m_ucRun = 0;
  }
  if (++m_ucRun <= kFollowAfter) return;
  m_ucRun = 0;
  m_ucFollowed = ucType;
  Post(kSwitch, ucType, 0);
}

// The engine's reports of the stops asked for, or its silence for this long,
// bring the next step.
constexpr T_Qor_UInt32 kWindDownPatienceMs = 1000;

void MediaTap::AwaitReport() {
  Qor_TimerStart(m_hTimer, Run, reinterpret_cast<T_Qor_UserData>(uintptr_t{m_uiKey}),
                 kWindDownPatienceMs);
}

void MediaTap::WindDown(T_Qor_AvmMedia hMedia, bool bCapture, bool bPlayback) {
  m_bWinding = true;
  m_hWindDown = hMedia;
  m_bStopCapture = bCapture;
  m_bStopPlayback = bPlayback;
  WindDownStep();
}

// A stop refused while another of the wind-down's stops is in the engine
// (the media takes one request at a time) is asked for again after that
// one's report; refused otherwise (its device's start is in the engine,
// and the channel's release waits for it), it is not asked for again.
template <typename Stop>
void MediaTap::AskStop(bool* pbWanted, Stop stop) {
  if (!*pbWanted) return;
  if (Qor_IsSuccess(stop())) {
    ++m_uiAwaited;
    *pbWanted = false;
  } else if (m_uiAwaited == 0) {
    *pbWanted = false;
  }
}

// The stops that may go now; once no report is awaited, the media goes.
// Asked for one at a time, the second stop would wait for the first one's
// report before taking its own turn in the device queue.
void MediaTap::WindDownStep() {
  if (m_hWindDown == nullptr) return;
  AskStop(&m_bStopCapture, [this] { return Qor_AvmStopCapture(m_hWindDown); });
  AskStop(&m_bStopPlayback, [this] { return Qor_AvmStopMedia(m_hWindDown, 1); });
  if (m_uiAwaited != 0) return AwaitReport();
  m_bWinding = false;
  Qor_AvmStopAllStreams(m_hWindDown);
  Qor_AvmCloseMediaStreams(m_hWindDown);
  const T_Qor_Status status = Qor_AvmDestroyAudioMedia(&m_hWindDown);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnTap, status);
  std::lock_guard<std::mutex> guard(g_tapsLock);
  // The entry may hold the tap's last reference: nothing of it is read after.
  Taps().erase(m_uiKey);
}

void MediaTap::Run(T_Qor_UserData pUser, T_Qor_UInt32) {
  auto tap = Find(pUser);
  if (tap == nullptr) return;
  CallScope scope(tap->m_uiCallId);
  if (tap->m_hWindDown != nullptr) {
    // Each piece of work stands for a stop's report (a device taken from
    // the call is as good: its stop goes unreported); no work, for the
    // wait's end. Other work is moot.
    const size_t uiWork = tap->Take().size();
    tap->m_uiAwaited = uiWork == 0 || uiWork >= tap->m_uiAwaited
                           ? 0
                           : tap->m_uiAwaited - static_cast<T_Qor_UInt32>(uiWork);
    tap->WindDownStep();
    return;
  }
  for (const Work& work : tap->Take()) {
    T_Qor_VoipCall hCall = scope.Call();
    if (hCall == nullptr || hCall->m_bEnded != 0 || hCall->m_hMedia == nullptr ||
        hCall->m_pTap != tap.get())
      return;
    switch (work.eKind) {
      case kEngine: OnMediaState(hCall, work.uiA); break;
      case kDevice: OnDeviceEvent(hCall, work.uiA, work.uiB); break;
      case kApply: ApplyMedia(hCall); break;
      case kSwitch: FollowPayloadType(hCall, static_cast<T_Qor_UInt8>(work.uiA)); break;
      case kCodec: AdaptCodec(hCall, work.uiA, static_cast<T_Qor_UInt8>(work.uiB)); break;
    }
  }
}

T_Qor_Status TapOpen(T_Qor_VoipCall hCall) {
  std::lock_guard<std::mutex> guard(g_tapsLock);
  auto tap = std::make_shared<MediaTap>(NewKey(), hCall->m_uiId);
  const T_Qor_Status status = tap->Open();
  if (Qor_IsFailure(status)) return status;
  Taps()[tap->Key()] = tap;
  hCall->m_pTap = tap.get();
  return e_Qor_Status_Success;
}

void TapClose(T_Qor_VoipCall hCall) {
  std::lock_guard<std::mutex> guard(g_tapsLock);
  if (hCall->m_pTap != nullptr) Taps().erase(hCall->m_pTap->Key());
  hCall->m_pTap = nullptr;
}

bool TapWindDown(T_Qor_VoipCall hCall, bool bCapture, bool bPlayback) {
  MediaTap* pTap = hCall->m_pTap;
  if (pTap == nullptr || hCall->m_hMedia == nullptr) return false;
  hCall->m_pTap = nullptr;
  T_Qor_AvmMedia hMedia = hCall->m_hMedia;
  hCall->m_hMedia = nullptr;
  // The tap outlives the call now: the registry keeps it until the media is let go.
  pTap->WindDown(hMedia, bCapture, bPlayback);
  return true;
}

T_Qor_UserData TapUser(const T_Qor_VoipCall hCall) {
  return reinterpret_cast<T_Qor_UserData>(uintptr_t{hCall->m_uiId});
}

T_Qor_UserData TapMediaUser(const T_Qor_VoipCall hCall) {
  return reinterpret_cast<T_Qor_UserData>(
      uintptr_t{hCall->m_pTap != nullptr ? hCall->m_pTap->Key() : 0});
}

void TapCallbacks(const T_Qor_VoipCall hCall, T_Qor_AvmMediaCallbacks* pCallbacks) {
  *pCallbacks = T_Qor_AvmMediaCallbacks{};
  pCallbacks->fnEvent = OnEngineEvent;
  pCallbacks->fnRtpReceived = OnRtpReceived;
  pCallbacks->pUserData = TapMediaUser(hCall);
}

T_Qor_AvmDeviceEvent TapDeviceEvent() { return OnDevice; }
T_Qor_AvmCodecChange TapCodecChange() { return OnCodecChange; }

void Fill(std::atomic<T_Qor_UInt64>* pSet, const T_Qor_UInt8* pucTypes, T_Qor_UInt32 uiCount) {
  T_Qor_UInt64 bits[2] = {0, 0};
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
    if (pucTypes[i] < 128) bits[pucTypes[i] / 64] |= T_Qor_UInt64{1} << (pucTypes[i] % 64);
  }
  pSet[0] = bits[0];
  pSet[1] = bits[1];
}

void TapSetPayloadTypes(T_Qor_VoipCall hCall, const T_Qor_UInt8* pucListed, T_Qor_UInt32 uiListed,
                        const T_Qor_UInt8* pucEvents, T_Qor_UInt32 uiEvents) {
  if (hCall->m_pTap == nullptr) return;
  Fill(hCall->m_pTap->m_aListed, pucListed, uiListed);
  Fill(hCall->m_pTap->m_aEvents, pucEvents, uiEvents);
}

void TapSetFollowing(T_Qor_VoipCall hCall, bool bFollow, bool bPlaybackRunning) {
  if (hCall->m_pTap == nullptr) return;
  hCall->m_pTap->m_bFollow = bFollow;
  hCall->m_pTap->m_bPlaybackRunning = bPlaybackRunning;
}

bool TapSeen(const T_Qor_VoipCall hCall) {
  return hCall->m_pTap != nullptr && hCall->m_pTap->m_bSeen.load();
}

}  // namespace qor_voip
