// The playout buffer: slots indexed by extended sequence number, a head
// (next to play) and a tail (highest stored), playout times from the first
// packet's arrival and the RTP timestamps, smoothed delay and jitter.
// Millisecond times wrap with the 32-bit clock, so they are compared by
// signed difference; an empty buffer is a flag, so sequence number 0 plays.
#include "qor_avm_playout.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "qor_datetime.h"
#include "qor_memory.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt32 kAudioLateMs = 456;   // audio grace before a packet is too late
constexpr T_Qor_UInt32 kVideoLateMs = 2468;  // video grace
constexpr T_Qor_UInt32 kSyncSlackMs = 150;
constexpr T_Qor_UInt32 kCatchUpQueue = 4;
constexpr T_Qor_UInt32 kHalfSequence = 32767;
constexpr T_Qor_Int64 kTimestampJumpMs = 1000;  // beyond any network delay step
constexpr T_Qor_UInt32 kProbation = 2;          // RFC 3550 A.1 MIN_SEQUENTIAL
// The delay adapts to the path, audio only. Packets that all came well
// before their time over a window (a path that got faster) give back one
// frame; a run of packets all late on arrival (a path that got slower) or a
// packet lost for coming after its turn takes the delay up, within a bound.
constexpr T_Qor_UInt32 kShrinkWindow = 25;  // in-order packets, half a second of 20 ms frames
constexpr T_Qor_UInt32 kLateRun = 8;        // in-order packets late on arrival in a row
constexpr T_Qor_Int32 kMaxLeadMs = 300;     // the most a packet is held for the path's sake
constexpr T_Qor_UInt32 kStoredSeqs = 64;    // an audio buffer's slots

T_Qor_Int32 Diff(T_Qor_UInt32 a, T_Qor_UInt32 b) { return static_cast<T_Qor_Int32>(a - b); }
T_Qor_UInt32 AbsDiff(T_Qor_Int64 a) { return static_cast<T_Qor_UInt32>(a < 0 ? -a : a); }

T_Qor_UInt32 ClockMs() {
  T_Qor_UInt64 now = 0;
  Qor_DatetimeGetMonotonicMilliseconds(&now);
  return static_cast<T_Qor_UInt32>(now);
}

}  // namespace

struct T_Qor_AvmPlayoutBufferRecord {
  T_Qor_Mutex m_hLock;
  T_Qor_UInt32 m_uiReleaseUser;
  T_Qor_AvmPlayoutRelease m_fpRelease;
  T_Qor_AvmMediaBuffer** m_ppSlots;
  T_Qor_UInt32 m_uiSlots, m_uiMask;
  T_Qor_UInt32 m_uiHead, m_uiTail;
  bool m_bEmpty;  // nothing stored since the last reset
  T_Qor_UInt32 m_uiFirstSeq;
  T_Qor_UInt32 m_uiStored, m_uiLost, m_uiDropped, m_uiTaken, m_uiLate;
  T_Qor_UInt32 m_uiClockRate, m_uiDelay, m_uiJitter, m_uiNominal, m_uiMax;
  T_Qor_UInt32 m_uiSsrc;
  T_Qor_UInt32 m_uiWrapOffset;
  T_Qor_UInt32 m_uiCatchUp;
  T_Qor_UInt32 m_uiKind;
  T_Qor_UInt32 m_uiBaseTimestamp;
  T_Qor_UInt32 m_uiSyncMs;
  T_Qor_UInt16 m_usProbeSeq;    // the sequence number that continues a restart
  T_Qor_UInt32 m_uiProbeCount;  // in-order packets of that restart so far
  T_Qor_UInt32 m_uiWindowCount; // in-order packets of the current shrink window
  T_Qor_Int32 m_iWindowLead;    // the least lead (playout minus arrival) in it
  T_Qor_UInt32 m_uiLateRun;     // in-order packets late on arrival, in a row
  bool m_bPlaying;              // a packet was handed out since the last reset
  // The header of the audio packet last handed out: the head may pass the
  // tail, and a packet that then finds nothing stored follows this one.
  T_Qor_AvmMediaBuffer m_Played;
  // x + 1 of the packet last stored in each of the first 64 slots (0:
  // none): a packet behind the head that was stored before is a duplicate,
  // not one lost for lateness.
  T_Qor_UInt32 m_auiStoredSeq[kStoredSeqs];

  T_Qor_AvmMediaBuffer*& Slot(T_Qor_UInt32 x) { return m_ppSlots[x & m_uiMask]; }

  void Drop(T_Qor_AvmMediaBuffer* pBuffer) {
    ++m_uiDropped;
    if (m_fpRelease != nullptr) m_fpRelease(m_uiReleaseUser, pBuffer);
  }
  void DropSlot(T_Qor_UInt32 x) {
    T_Qor_AvmMediaBuffer* pBuffer = Slot(x);
    Slot(x) = nullptr;
    if (pBuffer != nullptr) Drop(pBuffer);
  }

  // An RTP timestamp difference in milliseconds, sign kept.
  T_Qor_Int64 ToMs(T_Qor_Int64 ticks) const {
    if (m_uiClockRate == 8000) return ticks / 8;
    if (m_uiClockRate == 16000) return ticks / 16;
    const T_Qor_UInt32 perMs = m_uiClockRate / 1000;
    return ticks / (perMs == 0 ? 1 : perMs);
  }
};

namespace {

typedef T_Qor_AvmPlayoutBufferRecord Record;

void ResetLocked(Record* h) {
  if (!h->m_bEmpty) {
    for (T_Qor_UInt32 x = h->m_uiHead; Diff(x, h->m_uiTail) <= 0; ++x) h->DropSlot(x);
  }
  h->m_bEmpty = true;
  h->m_bPlaying = false;
  h->m_uiWrapOffset = h->m_uiHead = h->m_uiTail = 0;
  h->m_uiClockRate = h->m_uiDelay = h->m_uiJitter = 0;
  h->m_uiFirstSeq = h->m_uiStored = h->m_uiLost = h->m_uiDropped = h->m_uiLate = 0;
  h->m_uiProbeCount = h->m_uiWindowCount = h->m_uiLateRun = 0;
  std::fill(std::begin(h->m_auiStoredSeq), std::end(h->m_auiStoredSeq), 0u);
}

// The time of a packet that nothing before it times: a first packet's.
T_Qor_UInt32 FirstPlayout(const Record* h, const T_Qor_AvmMediaBuffer* e) {
  return e->m_uiArrivalMs + h->m_uiNominal + h->m_uiJitter + h->m_uiDelay;
}

void SetUpTiming(Record* h, const T_Qor_AvmMediaBuffer* e) {
  if (e->m_ucKind == e_Qor_AvmKind_Audio && e->m_pAudioParams != nullptr) {
    h->m_uiClockRate = e->m_pAudioParams->usClockRate;
    h->m_uiNominal = e->m_pAudioParams->usPtime != 0 ? e->m_pAudioParams->usPtime : 20;
    h->m_uiMax =
        e->m_pAudioParams->usMaxPtime != 0 ? e->m_pAudioParams->usMaxPtime : h->m_uiNominal;
    h->m_uiKind = e_Qor_AvmKind_Audio;
  } else if (e->m_ucKind == e_Qor_AvmKind_Video && e->m_pVideoParams != nullptr) {
    h->m_uiClockRate = e->m_pVideoParams->uiClockRate;
    h->m_uiNominal = e->m_pVideoParams->uiNominalMs != 0 ? e->m_pVideoParams->uiNominalMs : 66;
    h->m_uiMax = e->m_pVideoParams->uiMaxDelayMs != 0 ? e->m_pVideoParams->uiMaxDelayMs : 200;
    h->m_uiKind = e_Qor_AvmKind_Video;
  } else {
    h->m_uiClockRate = 8000;
    h->m_uiMax = 100;
    h->m_uiNominal = 50;
  }
}

// Extends a 16-bit sequence number against the tail; false for one from
// before the stream's first wrap, which cannot be placed.
bool Extend(Record* h, T_Qor_UInt16 seq, T_Qor_UInt32* px) {
  if (h->m_bEmpty) {
    *px = seq + h->m_uiWrapOffset;
    return true;
  }
  const T_Qor_UInt32 c = seq + h->m_uiWrapOffset;
  if (Diff(h->m_uiTail, c) > static_cast<T_Qor_Int32>(kHalfSequence)) {
    h->m_uiWrapOffset += 65536;
    *px = seq + h->m_uiWrapOffset;
  } else if (Diff(c, h->m_uiTail) > static_cast<T_Qor_Int32>(kHalfSequence)) {
    if (c < 65536) return false;
    *px = c - 65536;
  } else {
    *px = c;
  }
  return true;
}

void Estimate(Record* h, T_Qor_AvmMediaBuffer* e, T_Qor_AvmMediaBuffer* n, bool previous) {
  const T_Qor_Int64 a = Diff(e->m_uiArrivalMs, n->m_uiArrivalMs);
  const T_Qor_Int64 t = h->ToMs(static_cast<T_Qor_Int32>(e->m_uiTimestamp - n->m_uiTimestamp));
  if (previous && (t - a > kTimestampJumpMs || a - t > kTimestampJumpMs)) {
    // The sender's clock jumped (a restarted encoder, another talk source
    // under the same SSRC): no network delay moves that far, so the packet
    // is timed afresh, as a first packet, and the estimates stay.
    e->m_uiPlayoutMs = FirstPlayout(h, e);
    return;
  }
  const T_Qor_UInt32 d = (previous || t != 0) ? AbsDiff(t - a) : AbsDiff(a);
  const T_Qor_UInt32 oldDelay = h->m_uiDelay;
  h->m_uiDelay = (h->m_uiDelay == 0 || d > h->m_uiDelay) ? d : (d + 7 * h->m_uiDelay) / 8;
  const T_Qor_UInt32 dev = AbsDiff(static_cast<T_Qor_Int64>(d) - oldDelay);
  h->m_uiJitter =
      (h->m_uiJitter == 0 || dev > h->m_uiJitter) ? dev : (dev + 31 * h->m_uiJitter) / 32;
  if (h->m_uiDelay > h->m_uiMax) h->m_uiDelay = h->m_uiMax;
  if (h->m_uiJitter > h->m_uiMax) h->m_uiJitter = h->m_uiMax;
  if (previous) {
    e->m_uiPlayoutMs = n->m_uiPlayoutMs + static_cast<T_Qor_UInt32>(t);
  } else {
    // A later neighbour plays its timestamp distance after this packet.
    if (e->m_uiPlayoutMs == 0) e->m_uiPlayoutMs = e->m_uiArrivalMs;
    n->m_uiPlayoutMs = e->m_uiPlayoutMs - static_cast<T_Qor_UInt32>(t);
  }
}

// The pieces of one picture share the playout time of the new piece.
void SpreadPlayout(Record* h, T_Qor_UInt32 x, T_Qor_UInt32 playout) {
  for (T_Qor_UInt32 y = x; Diff(y, h->m_uiHead) > 0;) {
    T_Qor_AvmMediaBuffer* b = h->Slot(--y);
    if (b == nullptr) continue;
    if (b->m_ucSameTimestamp == 0) break;
    b->m_uiPlayoutMs = playout;
  }
  for (T_Qor_UInt32 y = x + 1; Diff(y, h->m_uiTail) <= 0; ++y) {
    T_Qor_AvmMediaBuffer* b = h->Slot(y);
    if (b == nullptr) continue;
    if (b->m_ucSameTimestamp == 0) break;
    b->m_uiPlayoutMs = playout;
  }
}

void Store(Record* h, T_Qor_UInt32 x, T_Qor_AvmMediaBuffer* e) {
  h->DropSlot(x);
  h->Slot(x) = e;
  h->m_auiStoredSeq[x % kStoredSeqs] = x + 1;
  ++h->m_uiStored;
  if ((x & 0xFF) == 0)
    Qor_TraceMessage4Values(
        e_Qor_Level_Detail, e_Qor_Module_AvmMedia, __LINE__, 1, 0,
        static_cast<T_Qor_Int32>(h->m_uiHead), static_cast<T_Qor_Int32>(h->m_uiTail),
        static_cast<T_Qor_Int32>(h->m_uiLost), static_cast<T_Qor_Int32>(h->m_uiDelay));
}

void PutFirst(Record* h, T_Qor_AvmMediaBuffer* e, T_Qor_UInt32 x) {
  h->m_uiSsrc = e->m_uiSsrc;
  h->m_uiHead = h->m_uiTail = h->m_uiFirstSeq = x;
  h->m_uiBaseTimestamp = e->m_uiTimestamp;
  h->m_bEmpty = false;
  e->m_ucSameTimestamp = 0;
  if (h->m_uiClockRate == 0) SetUpTiming(h, e);
  e->m_uiMediaTimeMs = 0;
  e->m_uiPlayoutMs = FirstPlayout(h, e);
  Store(h, x, e);
}

void PutNext(Record* h, T_Qor_AvmMediaBuffer* e, T_Qor_UInt32 x) {
  e->m_uiPlayoutMs = 0;
  if (Diff(e->m_uiTimestamp, h->m_uiBaseTimestamp) > 0)
    e->m_uiMediaTimeMs = static_cast<T_Qor_UInt32>(h->ToMs(e->m_uiTimestamp));
  if (Diff(x, h->m_uiTail) > 0) {
    h->m_uiTail = x;
    while (x - h->m_uiHead >= h->m_uiSlots) h->DropSlot(h->m_uiHead++);
  }
  T_Qor_AvmMediaBuffer* p = nullptr;
  for (T_Qor_UInt32 y = x; p == nullptr && Diff(y, h->m_uiHead) > 0;) p = h->Slot(--y);
  T_Qor_AvmMediaBuffer* r = nullptr;
  for (T_Qor_UInt32 y = x + 1; r == nullptr && Diff(y, h->m_uiTail) <= 0; ++y) r = h->Slot(y);
  e->m_ucSameTimestamp = (p != nullptr && p->m_uiTimestamp == e->m_uiTimestamp) ? 1 : 0;
  // Nothing stored before it (those packets played): it follows the packet
  // last played, and so does what is stored after it; a packet that came
  // after its successor must not move the timing that successor holds.
  if (p == nullptr && h->m_bPlaying && h->m_uiKind == e_Qor_AvmKind_Audio) p = &h->m_Played;
  if (p != nullptr) Estimate(h, e, p, true);
  if (r != nullptr) {
    if (r->m_uiTimestamp == e->m_uiTimestamp) r->m_ucSameTimestamp = 1;
    Estimate(h, e, r, false);
  }
  // With nothing before or after it, it is timed like a first packet, never
  // left at time 0 to be too late for ever.
  if (p == nullptr && r == nullptr) e->m_uiPlayoutMs = FirstPlayout(h, e);
  if (e->m_ucSameTimestamp == 1) SpreadPlayout(h, x, e->m_uiPlayoutMs);
  Store(h, x, e);
}

// Moves the playout time of every stored packet and of the one last
// played; the packets to come follow their times, so the move lasts.
void Shift(Record* h, T_Qor_Int32 deltaMs) {
  for (T_Qor_UInt32 y = h->m_uiHead; Diff(y, h->m_uiTail) <= 0; ++y)
    if (h->Slot(y) != nullptr) h->Slot(y)->m_uiPlayoutMs += static_cast<T_Qor_UInt32>(deltaMs);
  h->m_Played.m_uiPlayoutMs += static_cast<T_Qor_UInt32>(deltaMs);
  h->m_uiWindowCount = 0;
  h->m_uiLateRun = 0;
}

// The lead of the newest packet: how long before its time it came.
T_Qor_Int32 TailLead(Record* h) {
  const T_Qor_AvmMediaBuffer* b = h->Slot(h->m_uiTail);
  return b != nullptr ? Diff(b->m_uiPlayoutMs, b->m_uiArrivalMs) : 0;
}

// Packet x came after its turn, and not again: the delay grows by a frame,
// up to the bound. True when it grew.
bool GrowOnLateLoss(Record* h, T_Qor_UInt32 x) {
  if (h->m_uiKind != e_Qor_AvmKind_Audio || h->m_bEmpty) return false;
  if (h->m_auiStoredSeq[x % kStoredSeqs] == x + 1) return false;
  const T_Qor_Int32 frame = static_cast<T_Qor_Int32>(h->m_uiNominal);
  if (TailLead(h) + frame > kMaxLeadMs) return false;
  Shift(h, frame);
  return true;
}

// After the delay grew for packet e (number x) coming after its turn: the
// frame added opens between the packet last played and those still to
// play, which is e's own turn on the new timing when e is the one just
// behind the head. It plays there, while that turn is still ahead, rather
// than the frame going silent and e lost; its number is then no longer
// lost.
bool RetakeOpenedTurn(Record* h, const T_Qor_AvmMediaBuffer* e, T_Qor_UInt32 x) {
  if (x + 1 != h->m_uiHead || !h->m_bPlaying) return false;
  const T_Qor_Int64 t =
      h->ToMs(static_cast<T_Qor_Int32>(e->m_uiTimestamp - h->m_Played.m_uiTimestamp));
  if (t <= 0 ||
      Diff(h->m_Played.m_uiPlayoutMs + static_cast<T_Qor_UInt32>(t), e->m_uiArrivalMs) < 0)
    return false;
  h->m_uiHead = x;
  if (h->m_uiLost > 0) --h->m_uiLost;
  return true;
}

// After an in-order packet e became the tail, once playing (what came
// before the first hand-out shows a start, not the path): a run of late
// arrivals moves the timing so the newest packet has a frame in hand; a
// window in which every packet had two frames in hand gives one back, the
// head's frame dropped (delay built up by a hiccup drains at a frame a
// window).
void Adapt(Record* h, const T_Qor_AvmMediaBuffer* e) {
  if (h->m_uiKind != e_Qor_AvmKind_Audio || !h->m_bPlaying) return;
  const T_Qor_Int32 frame = static_cast<T_Qor_Int32>(h->m_uiNominal);
  const T_Qor_Int32 lead = Diff(e->m_uiPlayoutMs, e->m_uiArrivalMs);
  h->m_uiLateRun = lead < 0 ? h->m_uiLateRun + 1 : 0;
  if (h->m_uiLateRun >= kLateRun) return Shift(h, std::min(frame - lead, kMaxLeadMs));
  if (h->m_uiWindowCount == 0 || lead < h->m_iWindowLead) h->m_iWindowLead = lead;
  if (++h->m_uiWindowCount < kShrinkWindow) return;
  h->m_uiWindowCount = 0;
  if (h->m_iWindowLead < 2 * frame || Diff(h->m_uiHead, h->m_uiTail) >= 0) return;
  if (h->Slot(h->m_uiHead) == nullptr) ++h->m_uiLost;
  h->DropSlot(h->m_uiHead++);
  Shift(h, -frame);
}

T_Qor_UInt32 Margin(T_Qor_UInt32 value, T_Qor_UInt32 nominal) {
  if (value < nominal) return nominal;
  if (value < 2 * nominal) return 2 * nominal;
  return 0;
}

// A stored first packet of a picture after the head: the head's picture is whole.
bool NextPictureBegun(Record* h) {
  for (T_Qor_UInt32 y = h->m_uiHead + 1; Diff(y, h->m_uiTail) <= 0; ++y) {
    const T_Qor_AvmMediaBuffer* b = h->Slot(y);
    if (b != nullptr && b->m_ucSameTimestamp == 0) return true;
  }
  return false;
}

T_Qor_AvmMediaBuffer* TakeHead(Record* h) {
  T_Qor_AvmMediaBuffer* b = h->Slot(h->m_uiHead);
  h->Slot(h->m_uiHead++) = nullptr;
  ++h->m_uiTaken;
  h->m_bPlaying = true;
  // Only the timing a later packet follows: the rest of the header (its
  // reference count above all) is the pool's and the receiving thread's.
  h->m_Played.m_uiArrivalMs = b->m_uiArrivalMs;
  h->m_Played.m_uiTimestamp = b->m_uiTimestamp;
  h->m_Played.m_uiPlayoutMs = b->m_uiPlayoutMs;
  return b;
}

// Stored after the head (the head passes the tail once the newest played).
T_Qor_UInt32 Queued(const Record* h) {
  return Diff(h->m_uiTail, h->m_uiHead) > 0 ? h->m_uiTail - h->m_uiHead : 0;
}

// A missing audio packet at the head is waited for until its own turn
// (the next stored packet's less a frame for each number between), as long
// as the queue has room: a packet that is only reordered then still plays.
bool AwaitMissing(Record* h, T_Qor_UInt32 now, T_Qor_UInt32* puiTime) {
  if (h->m_uiKind != e_Qor_AvmKind_Audio || Queued(h) > h->m_uiSlots / 4) return false;
  for (T_Qor_UInt32 y = h->m_uiHead + 1; Diff(y, h->m_uiTail) <= 0; ++y) {
    const T_Qor_AvmMediaBuffer* n = h->Slot(y);
    if (n == nullptr) continue;
    const T_Qor_UInt32 due = n->m_uiPlayoutMs - (y - h->m_uiHead) * h->m_uiNominal;
    if (Diff(due, now) <= 0) return false;
    *puiTime = due;
    return true;
  }
  return false;
}

// Step 3 of a Get: finds the buffer to hand out, or none with *puiTime set.
T_Qor_AvmMediaBuffer* Choose(Record* h, T_Qor_UInt32 now, T_Qor_UInt32* puiTime) {
  T_Qor_UInt32 late = now - h->m_uiMax - Margin(h->m_uiJitter, h->m_uiNominal) -
                      Margin(h->m_uiDelay, h->m_uiNominal);
  while (Diff(h->m_uiHead, h->m_uiTail) <= 0) {
    T_Qor_AvmMediaBuffer* b = h->Slot(h->m_uiHead);
    if (b == nullptr) {
      if (AwaitMissing(h, now, puiTime)) return nullptr;
      ++h->m_uiHead;
      ++h->m_uiLost;
      continue;
    }
    const bool video = b->m_ucKind == e_Qor_AvmKind_Video;
    late -= video ? kVideoLateMs : kAudioLateMs;
    if (video && b->m_ucSameTimestamp == 1) return TakeHead(h);
    if (video && !NextPictureBegun(h)) {
      *puiTime = b->m_uiPlayoutMs;
      return nullptr;
    }
    if (video && h->m_uiSyncMs != 0 && Diff(h->m_uiSyncMs, b->m_uiMediaTimeMs + kSyncSlackMs) > 0)
      return TakeHead(h);
    if (Diff(b->m_uiPlayoutMs, now) > 0) {
      if (Queued(h) > h->m_uiSlots / 4) return TakeHead(h);
      *puiTime = b->m_uiPlayoutMs;
      return nullptr;
    }
    if (Diff(b->m_uiPlayoutMs, late) >= 0) {
      // Two overdue audio packets in a row: skip the older to catch up. The
      // newest stored packet plays when due like any other: the head then
      // passes the tail, and the next packet follows the one played.
      const T_Qor_AvmMediaBuffer* next = h->Slot(h->m_uiHead + 1);
      if (!video && Diff(b->m_uiPlayoutMs, now) < 0 && Diff(h->m_uiHead + 1, h->m_uiTail) <= 0 &&
          next != nullptr && next->m_ucSameTimestamp == 0 && Diff(next->m_uiPlayoutMs, now) < 0)
        h->DropSlot(h->m_uiHead++);
      return TakeHead(h);
    }
    if (Queued(h) < h->m_uiSlots / 4) return TakeHead(h);
    h->DropSlot(h->m_uiHead++);
    while (Diff(h->m_uiHead, h->m_uiTail) <= 0 && h->Slot(h->m_uiHead) != nullptr &&
           h->Slot(h->m_uiHead)->m_ucSameTimestamp == 1)
      h->DropSlot(h->m_uiHead++);
  }
  return nullptr;
}

// A packet behind the head: late, or the sender restarted its sequence
// (same SSRC). RFC 3550 A.1: a number far outside the window is a restart
// once the packets after it follow in order; the buffer then starts over.
bool Restarted(Record* h, T_Qor_UInt16 seq, T_Qor_UInt32 behind) {
  if (behind != 0 && behind <= h->m_uiSlots) return false;  // reordered within the window: late
  h->m_uiProbeCount = seq == h->m_usProbeSeq && h->m_uiProbeCount > 0 ? h->m_uiProbeCount + 1 : 1;
  h->m_usProbeSeq = static_cast<T_Qor_UInt16>(seq + 1);
  if (h->m_uiProbeCount < kProbation) return false;
  ResetLocked(h);
  return true;
}

}  // namespace

T_Qor_Status Qor_AvmPlayoutBufferCreate(T_Qor_Mutex hLock, T_Qor_UInt8 ucKind,
                                        T_Qor_AvmPlayoutBuffer* phPlayout) {
  if (phPlayout == nullptr) return e_Qor_Status_NullPointer;
  Record* h = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(Record), &h);
  if (status != e_Qor_Status_Success) return QOR_FAIL(e_Qor_Module_AvmMedia, 2, status);
  h->m_uiSlots = ucKind == e_Qor_AvmKind_Audio ? 64 : ucKind == e_Qor_AvmKind_Video ? 1024 : 256;
  h->m_uiMask = h->m_uiSlots - 1;
  status = Qor_AllocT(h->m_uiSlots * sizeof(T_Qor_AvmMediaBuffer*), &h->m_ppSlots);
  if (status != e_Qor_Status_Success) {
    Qor_Free(&h);
    return QOR_FAIL(e_Qor_Module_AvmMedia, 2, status);
  }
  h->m_hLock = hLock;
  h->m_bEmpty = true;
  *phPlayout = h;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmPlayoutBufferDestroy(T_Qor_AvmPlayoutBuffer* phPlayout) {
  if (phPlayout == nullptr || *phPlayout == nullptr) return e_Qor_Status_InvalidHandle;
  Record* h = *phPlayout;
  {
    Qor_MutexGuard guard(h->m_hLock);
    ResetLocked(h);
  }
  Qor_Free(&h->m_ppSlots);
  Qor_Free(&h);
  *phPlayout = nullptr;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmPlayoutBufferRegister(T_Qor_AvmPlayoutBuffer hPlayout,
                                          T_Qor_AvmPlayoutRelease fnRelease,
                                          T_Qor_UInt32 uiReleaseUser, T_Qor_UInt16* pusId) {
  if (hPlayout == nullptr) return e_Qor_Status_InvalidHandle;
  if (fnRelease == nullptr || pusId == nullptr) return e_Qor_Status_NullPointer;
  hPlayout->m_fpRelease = fnRelease;
  hPlayout->m_uiReleaseUser = uiReleaseUser;
  *pusId = static_cast<T_Qor_UInt16>(uiReleaseUser >> 16);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmPlayoutBufferUnregister(T_Qor_AvmPlayoutBuffer hPlayout, T_Qor_UInt16 usId) {
  if (hPlayout == nullptr) return e_Qor_Status_InvalidHandle;
  if ((hPlayout->m_uiReleaseUser >> 16) == usId) {
    hPlayout->m_fpRelease = nullptr;
    hPlayout->m_uiReleaseUser = 0;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmPlayoutBufferPutAt(T_Qor_AvmPlayoutBuffer hPlayout,
                                       T_Qor_AvmMediaBuffer* pBuffer, T_Qor_UInt32 uiNowMs) {
  if (hPlayout == nullptr || pBuffer == nullptr) return e_Qor_Status_InvalidHandle;
  if (pBuffer->m_ucRefCount <= 1) return e_Qor_Status_UnknownFailure;
  Qor_MutexGuard guard(hPlayout->m_hLock);
  if (guard.Status() != e_Qor_Status_Success) return guard.Status();
  pBuffer->m_uiArrivalMs = uiNowMs;
  if (!hPlayout->m_bEmpty && pBuffer->m_uiSsrc != hPlayout->m_uiSsrc) {
    hPlayout->m_uiSsrc = pBuffer->m_uiSsrc;
    ResetLocked(hPlayout);
  }
  T_Qor_UInt32 x = 0;
  const bool placed = Extend(hPlayout, pBuffer->m_usSequence, &x);
  if (!placed || (!hPlayout->m_bEmpty && Diff(x, hPlayout->m_uiHead) < 0)) {
    if (Restarted(hPlayout, pBuffer->m_usSequence, placed ? hPlayout->m_uiHead - x : 0)) {
      Extend(hPlayout, pBuffer->m_usSequence, &x);
    } else if (!placed || !GrowOnLateLoss(hPlayout, x) ||
               !RetakeOpenedTurn(hPlayout, pBuffer, x)) {
      ++hPlayout->m_uiLate;
      return e_Qor_Status_InsufficientBuffer;
    }
  }
  if (hPlayout->m_bEmpty) {
    PutFirst(hPlayout, pBuffer, x);
    return e_Qor_Status_Success;
  }
  const bool bInOrder = Diff(x, hPlayout->m_uiTail) > 0;
  PutNext(hPlayout, pBuffer, x);
  if (bInOrder) Adapt(hPlayout, pBuffer);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmPlayoutBufferPut(T_Qor_AvmPlayoutBuffer hPlayout,
                                     T_Qor_AvmMediaBuffer* pBuffer) {
  return Qor_AvmPlayoutBufferPutAt(hPlayout, pBuffer, ClockMs());
}

T_Qor_Status Qor_AvmPlayoutBufferGet(T_Qor_AvmPlayoutBuffer hPlayout, T_Qor_UInt32* puiTimeMs,
                                     T_Qor_AvmMediaBuffer** ppBuffer) {
  if (ppBuffer != nullptr) *ppBuffer = nullptr;
  if (hPlayout == nullptr) return e_Qor_Status_InvalidHandle;
  if (puiTimeMs == nullptr || ppBuffer == nullptr) return e_Qor_Status_NullPointer;
  Qor_MutexGuard guard(hPlayout->m_hLock);
  if (guard.Status() != e_Qor_Status_Success) return guard.Status();
  const T_Qor_UInt32 now = *puiTimeMs != 0 ? *puiTimeMs : ClockMs();
  *puiTimeMs = 0;
  if (hPlayout->m_bEmpty) return e_Qor_Status_Success;
  T_Qor_AvmMediaBuffer* b = Choose(hPlayout, now, puiTimeMs);
  if (b == nullptr) return e_Qor_Status_Success;
  *ppBuffer = b;
  *puiTimeMs = b->m_uiPlayoutMs;
  if (b->m_ucKind == e_Qor_AvmKind_Video) return e_Qor_Status_Success;
  // Now and then, when packets pile up, the decoder is told to hurry.
  const T_Qor_AvmMediaBuffer* pTail = hPlayout->Slot(hPlayout->m_uiTail);
  if (Queued(hPlayout) > kCatchUpQueue && hPlayout->m_uiCatchUp == 0 && pTail != nullptr) {
    *puiTimeMs = pTail->m_uiPlayoutMs - kAudioLateMs;
    hPlayout->m_uiCatchUp = 2 * hPlayout->m_uiSlots;
  }
  if (hPlayout->m_uiCatchUp > 0) --hPlayout->m_uiCatchUp;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmPlayoutBufferReset(T_Qor_AvmPlayoutBuffer hPlayout) {
  if (hPlayout == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(hPlayout->m_hLock);
  if (guard.Status() != e_Qor_Status_Success) return guard.Status();
  ResetLocked(hPlayout);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmPlayoutBufferFlush(T_Qor_AvmPlayoutBuffer hPlayout) {
  return Qor_AvmPlayoutBufferReset(hPlayout);
}

T_Qor_Status Qor_AvmPlayoutBufferGetStatistics(T_Qor_AvmPlayoutBuffer hPlayout,
                                               T_Qor_AvmPlayoutStats* pStats) {
  if (hPlayout == nullptr) return e_Qor_Status_InvalidHandle;
  if (pStats == nullptr) return e_Qor_Status_NullPointer;
  *pStats = {hPlayout->m_uiStored, hPlayout->m_uiDropped, hPlayout->m_uiLost,
             hPlayout->m_uiDelay,  hPlayout->m_uiJitter,  hPlayout->m_uiLate};
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmPlayoutBufferSetSyncReference(T_Qor_AvmPlayoutBuffer hPlayout,
                                                  T_Qor_UInt32 uiMs) {
  if (hPlayout == nullptr) return e_Qor_Status_InvalidHandle;
  hPlayout->m_uiSyncMs = uiMs;
  return e_Qor_Status_Success;
}
