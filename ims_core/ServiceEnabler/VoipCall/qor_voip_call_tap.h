// Private to the voice service: the tap through which the media manager's
// threads reach a call. Engine and device events come under the media
// manager's own lock, received RTP on the RTP thread with no lock at all:
// none of them may take the ServiceManager mutex (the call takes it before
// the media manager's) nor touch the call. The tap judges received RTP on
// atomic fields only and queues everything that needs the call, to run on
// the timer worker under the mutex.
#ifndef QOR_VOIP_CALL_TAP_H
#define QOR_VOIP_CALL_TAP_H

#include <atomic>
#include <deque>
#include <mutex>

#include "qor_timer.h"
#include "qor_voip_call_private.h"

namespace qor_voip {

// RTP's comfort noise: never media of a codec.
constexpr T_Qor_UInt8 kComfortNoise = 13;
// Packets of one other listed codec in a row before the send codec follows.
constexpr T_Qor_UInt8 kFollowAfter = 32;

enum WorkKind : T_Qor_UInt8 {
  kEngine,  // an engine event: uiA
  kDevice,  // device uiA taken (uiB 0) or given back
  kApply,   // the first RTP came: the media may play
  kSwitch,  // the peer sends payload type uiA now
  kCodec,   // rate adaptation asks (reason uiA) for codec type uiB
};
struct Work {
  WorkKind eKind;
  T_Qor_UInt32 uiA, uiB;
};

void Fill(std::atomic<T_Qor_UInt64>* pSet, const T_Qor_UInt8* pucTypes, T_Qor_UInt32 uiCount);

// One media's tap: the media's callbacks and the tap's timer carry its key;
// a call whose media is made anew (its session moved, its local port with
// it) has a new tap while the old one may still wind its media down.
class MediaTap {
 public:
  MediaTap(T_Qor_UInt32 uiKey, T_Qor_UInt32 uiCallId) : m_uiKey(uiKey), m_uiCallId(uiCallId) {}
  ~MediaTap();
  MediaTap(const MediaTap&) = delete;
  MediaTap& operator=(const MediaTap&) = delete;

  T_Qor_Status Open();  // its timer
  T_Qor_UInt32 Key() const { return m_uiKey; }
  // Queued for the call, which the timer worker runs soon.
  void Post(WorkKind eKind, T_Qor_UInt32 uiA, T_Qor_UInt32 uiB);
  std::deque<Work> Take();
  // A received packet (RTP thread): 10 plays it, 11 drops it (telephone
  // events). The first packet asks for the media to play; a run of more
  // than kFollowAfter packets of another listed codec, while following,
  // asks for the send codec to follow; a packet of the followed codec
  // ends the run, comfort noise and unlisted types neither count nor end it.
  T_Qor_Status OnRtp(T_Qor_UInt8 ucType);

  // The media of a call that ended while its devices ran: the stops of
  // both devices asked for at once (the media manager serves them one
  // after the other), the media let go once each stop is confirmed: the
  // media manager's device threads read the media without its lock, and
  // stop touching it only once their device stopped. Under the mutex.
  void WindDown(T_Qor_AvmMedia hMedia, bool bCapture, bool bPlayback);

  std::atomic<T_Qor_UInt64> m_aListed[2] = {};  // the remote codecs' payload types
  std::atomic<T_Qor_UInt64> m_aEvents[2] = {};  // telephone-event's
  std::atomic<bool> m_bSeen{false};
  std::atomic<bool> m_bFollow{false};
  std::atomic<bool> m_bPlaybackRunning{false};

 private:
  static void Run(T_Qor_UserData pUser, T_Qor_UInt32 uiUnused);
  // Only the RTP thread writes the followed type and the run it counts.
  void Count(T_Qor_UInt8 ucType);
  void WindDownStep();
  template <typename Stop>
  void AskStop(bool* pbWanted, Stop stop);
  void AwaitReport();

  const T_Qor_UInt32 m_uiKey;
  const T_Qor_UInt32 m_uiCallId;
  T_Qor_Timer m_hTimer = nullptr;
  std::mutex m_lock;  // the work queue only; nothing is called under it
  std::deque<Work> m_work;
  std::atomic<T_Qor_UInt8> m_ucFollowed{kNone};
  std::atomic<T_Qor_UInt8> m_ucCandidate{kNone};
  std::atomic<T_Qor_UInt8> m_ucRun{0};
  T_Qor_AvmMedia m_hWindDown = nullptr;
  std::atomic<bool> m_bWinding{false};  // a report need not wait for the patience timer
  bool m_bStopCapture = false;
  bool m_bStopPlayback = false;
  T_Qor_UInt32 m_uiAwaited = 0;  // stops asked for whose report has not come
};

}  // namespace qor_voip

#endif
