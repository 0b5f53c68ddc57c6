// Codec switching and codec-rate adaptation: the active send codec of a
// media, and every 3000 ms a look at the loss the peer reports, which when
// it stays high steps an AMR encoder down to a slower mode or moves a
// fixed-rate codec to a slower one of the configured list. Nothing raises
// the rate again.
#include <utility>

#include "qor_avm_media_private.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt32 kTickMs = 3000;
constexpr T_Qor_UInt8 kHighLoss = 25;
constexpr T_Qor_UInt8 kHighLossTicks = 3;

constexpr T_Qor_UInt32 kAmrRates[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
constexpr T_Qor_UInt32 kAmrWbRates[] = {6600,  8850,  12650, 14250, 15850,
                                        18250, 19850, 23050, 23850};

bool Wideband(T_Qor_UInt8 type) { return type == 5 || type == 6; }

// The mode a bit names: bit 2^(mode + 1); -1 for none of the table.
int ModeOf(T_Qor_UInt16 bit, int modes) {
  for (int mode = 0; mode < modes; ++mode)
    if (bit == (1u << (mode + 1))) return mode;
  return -1;
}

void Tick(T_Qor_UserData pUser, T_Qor_Status) {
  Qor_AvmRateAdaptationTick(static_cast<T_Qor_AvmMedia>(pUser));
}

void Restart(T_Qor_AvmMedia m) { Qor_TimerStart(m->hAdaptTimer, Tick, m, kTickMs); }

void ResetLoss(T_Qor_AvmMedia m) { m->ucLossAvg = m->ucHighLossCount = 0; }

// A fixed-rate codec falls back to a slower one; true when something changed.
bool FallBack(T_Qor_AvmMedia m, const T_Qor_AvmCodecParams& active, T_Qor_UInt8 ucLossAvg) {
  const T_Qor_UInt32 target = ((255u - ucLossAvg) * active.uiMinBitRate) >> 8;
  const T_Qor_UInt8 chosen = Qor_AvmFindFallbackCodec(m->hAvm, active.ucCodecType, target);
  const T_Qor_Status status = Qor_AvmSwitchCodec(m, chosen);
  if (Qor_StatusCode(status) == e_Qor_Status_NotFound) {
    if (m->fnCodecChange != nullptr) m->fnCodecChange(m->pCodecChangeUser, 1, chosen);
  } else if (status != e_Qor_Status_Success) {
    return false;
  }
  return true;
}

bool StepDown(T_Qor_AvmEncoderChannel e, const T_Qor_AvmCodecParams& active,
              T_Qor_UInt8 ucLossAvg) {
  T_Qor_UInt16 current = 0;
  if (Qor_AvmEncoderGetMode(e, active.ucCodecType, &current) != e_Qor_Status_Success) return false;
  const T_Qor_UInt16 bit =
      Qor_AvmAmrModeForLoss(active.ucCodecType, current, active.usModeSet, ucLossAvg);
  return bit != 0 && Qor_AvmEncoderSetMode(e, bit) == e_Qor_Status_Success;
}

}  // namespace

T_Qor_UInt16 Qor_AvmAmrModeForLoss(T_Qor_UInt8 ucCodecType, T_Qor_UInt16 usCurrentBit,
                                   T_Qor_UInt16 usModeSet, T_Qor_UInt8 ucLossAvg) {
  const bool wide = Wideband(ucCodecType);
  const T_Qor_UInt32* rates = wide ? kAmrWbRates : kAmrRates;
  const int highest = wide ? 8 : 7;
  const int current = ModeOf(usCurrentBit, highest + 1);
  if (current < 0) return 0;
  const T_Qor_UInt32 target = ((255u - ucLossAvg) * rates[current]) >> (wide ? 9 : 8);
  auto allowed = [usModeSet](int mode) { return (usModeSet & (1u << (mode + 1))) != 0; };
  int result = 0;
  T_Qor_UInt32 floor = 0;
  if (allowed(0)) {
    if (target <= rates[0]) return 2;
    floor = rates[0];
  }
  for (int mode = 1; mode < highest; ++mode) {
    if (!allowed(mode)) continue;
    if (floor == 0) {
      result = mode;
      floor = rates[mode];
    }
    // The two modes just below the top are taken only for a target below them.
    const bool strict = mode == 6 || (wide && mode == 7);
    if (floor < target && (strict ? target < rates[mode] : target <= rates[mode]))
      return static_cast<T_Qor_UInt16>(1u << (mode + 1));
  }
  // The top mode only when nothing lower covers the target: a step down
  // never lands above the lowest allowed mode that already exceeds it.
  if (allowed(highest) && (floor == 0 || floor < target)) result = highest;
  return static_cast<T_Qor_UInt16>(1u << (result + 1));
}

T_Qor_UInt8 Qor_AvmFindFallbackCodec(T_Qor_AvmManager hAvm, T_Qor_UInt8 ucCurrent,
                                     T_Qor_UInt32 uiTarget) {
  const T_Qor_AvmCodecSet& set = hAvm->set;
  for (T_Qor_UInt32 i = set.uiPreferredCount; i-- > 0;) {
    const T_Qor_AvmCodecParams* p = set.ppPreferred[i];
    if (p->ucCodecType == ucCurrent) continue;
    return p->uiMinBitRate <= uiTarget ? p->ucCodecType : ucCurrent;
  }
  return ucCurrent;
}

T_Qor_Status Qor_AvmSwitchCodec(T_Qor_AvmMedia m, T_Qor_UInt8 ucCodecType) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_UInt8 slot = m->ucTxCount;
  for (T_Qor_UInt8 i = m->ucTxCount; i-- > 0;) {
    if (m->tx[i].params.ucCodecType != ucCodecType) continue;
    slot = i;
    break;
  }
  if (slot == m->ucTxCount) return QOR_FAIL(e_Qor_Module_AvmMedia, 70, e_Qor_Status_NotFound);
  if (m->m_MediaState == e_Qor_AvmMediaStateActive && slot == m->ucTxActive)
    return e_Qor_Status_Success;
  {
    std::lock_guard<std::mutex> path(m->m_PathLock);
    m->ucTxActive = slot;
  }
  const T_Qor_AvmCodecSlot& s = m->tx[slot];
  T_Qor_Status status =
      Qor_RtpSessionSetPayload(s.pStream->hRtpSession, s.ucPayloadType, s.params.usClockRate);
  if (status == e_Qor_Status_Success && m->hCaptureChannel.pEncoder != nullptr)
    status = Qor_AvmEncoderSwitchCodec(m->hCaptureChannel.pEncoder, &s.params);
  if (status != e_Qor_Status_Success) return QOR_FAIL(e_Qor_Module_AvmMedia, 70, status);
  T_Qor_AvmCodecParams configured{};
  Qor_AvmGetCodecParams(m->hAvm, ucCodecType, &configured);
  const T_Qor_UInt16 ptime = s.params.usPtime != 0 ? s.params.usPtime : configured.usPtime;
  // The frames are those the encoder makes: the negotiated record's length
  // (a 20 ms G.711 frame against the set's 10 ms would double the packet).
  const T_Qor_UInt8 frameMs = s.params.ucFrameMs != 0 ? s.params.ucFrameMs : configured.ucFrameMs;
  if (ptime != 0 && frameMs != 0 && m->hCaptureChannel.pEncoder != nullptr)
    Qor_AvmEncoderSetFramesPerPacket(m->hCaptureChannel.pEncoder,
                                     static_cast<T_Qor_UInt8>(ptime / frameMs));
  return e_Qor_Status_Success;
}

// On the RTP thread: the timer and the loss figures change under the path lock.
T_Qor_Status Qor_AvmOnRtcpLossReport(const T_Qor_RtcpReportBlock* pBlock, T_Qor_AvmMedia m) {
  std::lock_guard<std::mutex> path(m->m_PathLock);
  // Looked at under the lock: a stop changes the state before it takes the timer.
  if (m->m_MediaState != e_Qor_AvmMediaStateActive) return e_Qor_Status_IllegalState;
  if (m->hAdaptTimer == nullptr) {
    if (Qor_TimerCreate(&m->hAdaptTimer) != e_Qor_Status_Success)
      return e_Qor_Status_UnknownFailure;
    Restart(m);
    m->ucHighLossThreshold = kHighLoss;
    m->ucHighLossLimit = kHighLossTicks;
  }
  if (pBlock == nullptr) return e_Qor_Status_Success;
  if (pBlock->uiSsrc == m->uiReportSsrc) {
    m->ucLossAvg = static_cast<T_Qor_UInt8>((pBlock->uiFractionLost + m->ucLossAvg + 1) / 2);
  } else {
    m->uiReportSsrc = pBlock->uiSsrc;
    m->ucHighLossThreshold = kHighLoss;
    m->ucHighLossLimit = kHighLossTicks;
    ResetLoss(m);
  }
  return e_Qor_Status_Success;
}

// The figures are read under the path lock; the switch, the encoder and the
// user are called outside it.
void Qor_AvmRateAdaptationTick(T_Qor_AvmMedia m) {
  T_Qor_AvmCodecParams active{};
  T_Qor_AvmEncoderChannel encoder = nullptr;
  T_Qor_UInt8 ucLossAvg = 0;
  bool high = false;
  {
    std::lock_guard<std::mutex> path(m->m_PathLock);
    if (m->ucLossAvg > m->ucHighLossThreshold) {
      if (m->ucHighLossCount < 255) ++m->ucHighLossCount;
    } else if (m->ucHighLossCount > 0) {
      --m->ucHighLossCount;
    }
    high = m->ucHighLossCount > m->ucHighLossLimit && m->ucTxActive < m->ucTxCount;
    if (high) active = m->tx[m->ucTxActive].params;
    encoder = m->hCaptureChannel.pEncoder;
    ucLossAvg = m->ucLossAvg;
  }
  bool acted = false;
  if (high && active.uiMinBitRate == active.uiMaxBitRate)
    acted = FallBack(m, active, ucLossAvg);
  else if (high && active.ucCodecType >= 3 && active.ucCodecType <= 6)
    acted = StepDown(encoder, active, ucLossAvg);
  std::lock_guard<std::mutex> path(m->m_PathLock);
  if (acted) ResetLoss(m);
  if (m->hAdaptTimer != nullptr) Restart(m);  // not once the adaptation has stopped
}

// The timer leaves the media under the path lock; a tick in flight ends
// before it goes, and a loss report after this starts a timer of its own.
void Qor_AvmStopRateAdaptation(T_Qor_AvmMedia m) {
  T_Qor_Timer hTimer = nullptr;
  {
    std::lock_guard<std::mutex> path(m->m_PathLock);
    std::swap(hTimer, m->hAdaptTimer);
  }
  Qor_TimerDestroyWaiting(&hTimer);
}

T_Qor_Status Qor_AvmSetCodecChangeCallback(T_Qor_AvmMedia m, T_Qor_AvmCodecChange fnCodecChange,
                                           void* pUser) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  m->fnCodecChange = fnCodecChange;
  m->pCodecChangeUser = pUser;
  return e_Qor_Status_Success;
}
