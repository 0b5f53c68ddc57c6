// Private to the voice service: the sequence of RFC 4733 telephone-event
// packets of DTMF digits, apart from timers and the wire. A digit runs
// from its start: an update packet each tick (the first marked), a final
// update at its stop, then three end packets; all on the digit's timestamp.
// A digit lasts at least 100 ms whenever its stop comes (gateways miss
// shorter ones): a stop that comes sooner takes effect at the tick that
// reaches it. Keys pressed while one still runs wait their turn, each
// starting once the ends before it are out. A digit started while no other
// runs but the last one's ends are due sends them before its own first
// packet, which is always marked.
#ifndef QOR_VOIP_DTMF_H
#define QOR_VOIP_DTMF_H

#include "qor_types.h"

namespace qor_voip {

struct TePacket {
  T_Qor_UInt8 ucEvent;
  T_Qor_Bool bEnd;  // the E bit
  T_Qor_UInt16 usDuration;
  T_Qor_UInt32 uiTimestamp;
  T_Qor_Bool bMarker;
};
constexpr T_Qor_UInt32 kDtmfEndRecords = 3;
constexpr T_Qor_UInt8 kDtmfEndRepeats = 3;  // end packets are repeated against loss
// 100 ms on the telephone-event clock of 8000 Hz.
constexpr T_Qor_UInt32 kDtmfLeastDuration = 800;
constexpr T_Qor_UInt32 kDtmfQueueSize = 32;  // keys waiting behind the running one
// A tick's or stop's most: the ends still due of the digits before a new
// one, then its first update.
constexpr T_Qor_UInt32 kMaxTePackets = kDtmfEndRecords * kDtmfEndRepeats + 1;
struct TePackets {
  TePacket a[kMaxTePackets];
  T_Qor_UInt32 uiCount;
};

constexpr T_Qor_UInt32 kDtmfMostUpdates = 129;  // a held digit stops by itself after these
struct DtmfState {
  T_Qor_UInt8 ucDigit;  // 255 none
  T_Qor_UInt32 uiStartTimestamp;
  T_Qor_UInt32 uiPacketsSent;
  T_Qor_UInt32 uiLastDuration;  // of the last update sent
  T_Qor_Bool bStopPending;      // stopped before its least duration
  struct {
    T_Qor_UInt8 ucDigit;
    T_Qor_Bool bStopped;
  } aQueue[kDtmfQueueSize];  // oldest first
  T_Qor_UInt32 uiQueued;
  struct {
    T_Qor_UInt8 ucDigit;  // 255 free
    T_Qor_UInt32 uiStartTimestamp;
    T_Qor_UInt16 usDuration;
    T_Qor_UInt8 ucRepeatsLeft;
  } aEnd[kDtmfEndRecords];  // oldest first
};

void DtmfReset(DtmfState* pState);
// Starts the digit, or queues it behind the running one; 14 while the key
// before it is still held (the caller stops that one) or the queue is full.
T_Qor_Status DtmfStart(DtmfState* pState, T_Qor_UInt8 ucDigit, T_Qor_UInt32 uiNow);
// The final update of the latest key, its end packets queued, or its stop
// kept for the tick that completes its least duration; 14 when none is held.
T_Qor_Status DtmfStop(DtmfState* pState, T_Qor_UInt32 uiNow, TePackets* pOut);
// One tick's packets; it may have none (a tick on the clock reading of the
// last update) while the digit still runs.
void DtmfTick(DtmfState* pState, T_Qor_UInt32 uiNow, TePackets* pOut);
// Whether ticks are still wanted: a digit runs or waits, or end packets are due.
bool DtmfTicking(const DtmfState* pState);
// The 4 payload bytes of a packet.
void DtmfPayload(const TePacket& packet, T_Qor_UInt8* pucOut);

}  // namespace qor_voip

#endif
