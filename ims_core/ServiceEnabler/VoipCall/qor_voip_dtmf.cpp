// DTMF digits as RFC 4733 telephone events: the packets a digit sends as
// it starts, lasts and stops.
#include "qor_voip_dtmf.h"

namespace qor_voip {
namespace {

constexpr T_Qor_UInt8 kNoDigit = 255;
constexpr T_Qor_UInt32 kMostDuration = 65535;
constexpr T_Qor_UInt8 kVolume = 20;  // -20 dBm0, as telephones send
constexpr T_Qor_UInt8 kEndBit = 0x80;

void Add(TePackets* pOut, const TePacket& packet) {
  if (pOut->uiCount < kMaxTePackets) pOut->a[pOut->uiCount++] = packet;
}

T_Qor_UInt32 Elapsed(const DtmfState* pState, T_Qor_UInt32 uiNow) {
  const T_Qor_UInt32 elapsed = uiNow - pState->uiStartTimestamp;  // wraps with the clock
  // A reading behind the digit's start (the media's clock began a new time
  // line after a long stall of the voice) says no more time has passed: read
  // as a full duration field it would end the digit's segment, and the peer
  // would hear the digit twice.
  if (static_cast<T_Qor_Int32>(elapsed) < 0) return pState->uiLastDuration;
  return elapsed < kMostDuration ? elapsed : kMostDuration;
}

TePacket Update(const DtmfState* pState, T_Qor_UInt32 uiDuration, T_Qor_Bool bMarker) {
  return TePacket{pState->ucDigit, 0, static_cast<T_Qor_UInt16>(uiDuration),
                  pState->uiStartTimestamp, bMarker};
}

// Before a digit's first packet (its first update, or its final one when it
// stops before any tick) go all the ends still due of the digits before it:
// a receiver takes an update after an end for the key pressed again, and an
// end after the next digit's update for the end of that one.
void EndsBeforeANewDigit(DtmfState* pState, TePackets* pOut) {
  if (pState->uiPacketsSent != 0) return;
  for (auto& end : pState->aEnd) {
    for (; end.ucDigit != kNoDigit && end.ucRepeatsLeft > 0; end.ucRepeatsLeft--)
      Add(pOut, TePacket{end.ucDigit, 1, end.usDuration, end.uiStartTimestamp, 0});
    end.ucDigit = kNoDigit;
  }
}

// A stop may take effect: the digit has lasted its least duration, or the
// media's clock began a new time line behind its start, where no reading
// would ever reach it.
bool LastedEnough(const DtmfState* pState, T_Qor_UInt32 uiNow) {
  return Elapsed(pState, uiNow) >= kDtmfLeastDuration ||
         static_cast<T_Qor_Int32>(uiNow - pState->uiStartTimestamp) < 0;
}

bool EndsDue(const DtmfState* pState) {
  for (const auto& end : pState->aEnd) {
    if (end.ucDigit != kNoDigit && end.ucRepeatsLeft > 0) return true;
  }
  return false;
}

// Whether the latest key pressed (the last one waiting, or the running one)
// has not been let go yet.
bool LatestHeld(const DtmfState* pState) {
  if (pState->uiQueued != 0) return pState->aQueue[pState->uiQueued - 1].bStopped == 0;
  return pState->ucDigit != kNoDigit && pState->bStopPending == 0;
}

void Begin(DtmfState* pState, T_Qor_UInt8 ucDigit, T_Qor_UInt32 uiNow, T_Qor_Bool bStopped) {
  pState->ucDigit = ucDigit;
  pState->uiStartTimestamp = uiNow;
  pState->uiPacketsSent = 0;
  pState->uiLastDuration = 0;
  pState->bStopPending = bStopped;
}

// A waiting key begins on this tick's clock reading; its first update goes
// at the next tick, as a key pressed between ticks does.
bool BeginQueued(DtmfState* pState, T_Qor_UInt32 uiNow) {
  if (pState->uiQueued == 0) return false;
  Begin(pState, pState->aQueue[0].ucDigit, uiNow, pState->aQueue[0].bStopped);
  for (T_Qor_UInt32 i = 1; i < pState->uiQueued; i++) pState->aQueue[i - 1] = pState->aQueue[i];
  pState->uiQueued--;
  return true;
}

// The running digit's final update (its first packet when no tick came
// before, so marked), its ends queued for the ticks that follow.
void Finish(DtmfState* pState, T_Qor_UInt32 uiNow, TePackets* pOut) {
  const T_Qor_UInt32 duration = Elapsed(pState, uiNow);
  EndsBeforeANewDigit(pState, pOut);
  Add(pOut, Update(pState, duration, pState->uiPacketsSent == 0 ? 1 : 0));
  for (T_Qor_UInt32 i = 0; i + 1 < kDtmfEndRecords; i++) pState->aEnd[i] = pState->aEnd[i + 1];
  auto& newest = pState->aEnd[kDtmfEndRecords - 1];
  newest.ucDigit = pState->ucDigit;
  newest.uiStartTimestamp = pState->uiStartTimestamp;
  newest.usDuration = static_cast<T_Qor_UInt16>(duration);
  newest.ucRepeatsLeft = kDtmfEndRepeats;
  pState->ucDigit = kNoDigit;
  pState->uiPacketsSent = 0;
  pState->bStopPending = 0;
}

}  // namespace

void DtmfReset(DtmfState* pState) {
  *pState = DtmfState{};
  pState->ucDigit = kNoDigit;
  for (auto& end : pState->aEnd) end.ucDigit = kNoDigit;
}

T_Qor_Status DtmfStart(DtmfState* pState, T_Qor_UInt8 ucDigit, T_Qor_UInt32 uiNow) {
  if (pState->ucDigit == kNoDigit && pState->uiQueued == 0) {
    Begin(pState, ucDigit, uiNow, 0);
    return e_Qor_Status_Success;
  }
  if (LatestHeld(pState) || pState->uiQueued == kDtmfQueueSize) return e_Qor_Status_IllegalState;
  pState->aQueue[pState->uiQueued++] = {ucDigit, 0};
  return e_Qor_Status_Success;
}

T_Qor_Status DtmfStop(DtmfState* pState, T_Qor_UInt32 uiNow, TePackets* pOut) {
  if (!LatestHeld(pState)) return e_Qor_Status_IllegalState;
  if (pState->uiQueued != 0) {
    pState->aQueue[pState->uiQueued - 1].bStopped = 1;
    return e_Qor_Status_Success;
  }
  if (!LastedEnough(pState, uiNow)) {
    pState->bStopPending = 1;
    return e_Qor_Status_Success;
  }
  Finish(pState, uiNow, pOut);
  return e_Qor_Status_Success;
}

void DtmfTick(DtmfState* pState, T_Qor_UInt32 uiNow, TePackets* pOut) {
  if (pState->ucDigit == kNoDigit && !EndsDue(pState) && BeginQueued(pState, uiNow)) return;
  if (pState->ucDigit != kNoDigit &&
      (pState->uiPacketsSent >= kDtmfMostUpdates ||
       (pState->bStopPending != 0 && LastedEnough(pState, uiNow)))) {
    // Held too long it stops as the user would; stopped early it stops once
    // it has lasted long enough. Its ends follow at the next ticks.
    Finish(pState, uiNow, pOut);
    return;
  }
  if (pState->ucDigit != kNoDigit) EndsBeforeANewDigit(pState, pOut);
  const T_Qor_UInt32 duration = Elapsed(pState, uiNow);
  // Two ticks on one clock reading (a late timer catching up) have nothing
  // new to say: durations only rise.
  if (pState->ucDigit != kNoDigit &&
      (pState->uiPacketsSent == 0 || duration != pState->uiLastDuration)) {
    Add(pOut, Update(pState, duration, pState->uiPacketsSent == 0 ? 1 : 0));
    pState->uiPacketsSent++;
    pState->uiLastDuration = duration;
    // A digit longer than the duration field goes on as a new segment at
    // the present timestamp (RFC 4733 2.5.1.3); this packet closed the old one.
    if (duration == kMostDuration) pState->uiStartTimestamp = uiNow;
  }
  for (T_Qor_UInt32 i = kDtmfEndRecords; i-- > 0;) {
    auto& end = pState->aEnd[i];
    if (end.ucDigit == kNoDigit) continue;
    if (end.ucRepeatsLeft == 0) {
      end.ucDigit = kNoDigit;
      continue;
    }
    Add(pOut, TePacket{end.ucDigit, 1, end.usDuration, end.uiStartTimestamp, 0});
    end.ucRepeatsLeft--;
  }
}

bool DtmfTicking(const DtmfState* pState) {
  return pState->ucDigit != kNoDigit || pState->uiQueued != 0 || EndsDue(pState);
}

void DtmfPayload(const TePacket& packet, T_Qor_UInt8* pucOut) {
  pucOut[0] = packet.ucEvent;
  pucOut[1] = static_cast<T_Qor_UInt8>(kVolume | (packet.bEnd != 0 ? kEndBit : 0));
  pucOut[2] = static_cast<T_Qor_UInt8>(packet.usDuration >> 8);
  pucOut[3] = static_cast<T_Qor_UInt8>(packet.usDuration & 0xFF);
}

}  // namespace qor_voip
