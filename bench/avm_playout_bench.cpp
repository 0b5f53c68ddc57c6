// The playout buffer against GStreamer's rtpjitterbuffer and against
// baresip on the same recorded jitter trace (a 20 ms PCMU stream with delay,
// jitter, reorder, 2 % loss, a burst of six lost and a 250 ms delay spike),
// in the same run.
//
// Ours: each packet is put at its arrival time and the decoder asks every
// 20 ms (the replay the playout tests use). GStreamer: the element runs in
// a harness on a test clock (a peer we drive, not code we ship): each
// packet is pushed with its arrival as its DTS and the clock is stepped from
// one due wait of the element to the next, so both see the same arrivals on
// the same time line and neither waits for real time. baresip: in a call,
// in real time, with its jitter floor of one frame (`jitter_buffer_delay
// 1-10`), each packet sent over UDP at its arrival time; its player asks
// 20 ms at a time and what it played comes back on the wire
// (baresip_playout.cpp).
//
// What is printed, for each and as ratios ours / theirs:
//   cost per packet  CPU time of the whole process (all threads: GStreamer
//                    hands packets to its own threads, woken by the clock)
//                    per packet of the trace, less what the replay spends
//                    letting those threads settle; median of the rounds, ns;
//   late             packets that arrived and were given up: ours dropped
//                    as too late or overdue, or refused as older than the
//                    next to play; GStreamer's num-late (arrived after their
//                    turn had passed); baresip's, those sent whose frame it
//                    never played;
//   lost             sequence numbers passed over without a packet: ours
//                    counted at the head (a packet that comes after its
//                    number was passed counts here and as late),
//                    GStreamer's num-lost;
//   played           packets handed to the decoder (ours) or pushed
//                    downstream (GStreamer's num-pushed), or whose frame
//                    baresip's player played. GStreamer's count stops at its
//                    output: a sink that syncs to the clock would still drop
//                    what leaves after its time, which ours counts as late
//                    itself;
//   no packet        20 ms turns between the first frame played and the
//                    last in which the player got no packet of the trace
//                    (ours: a decoder's ask that took nothing; baresip:
//                    20 ms of silence played, or a frame played again, its
//                    concealment of a missing packet); and of them, those
//                    played as silence (all of ours: our device plays
//                    silence when the decoder got nothing);
//   hold mean, p95   how long a played packet waited between its arrival
//                    and leaving for the decoder (ours: the decoder's ask
//                    that took it; GStreamer: the clock when it was pushed
//                    downstream; baresip: when its first sample left the
//                    player), ms.
// Ours sets its own delay from the stream (nominal, smoothed delay and
// jitter); GStreamer runs with its latency set to our p95 hold, the same
// latency as ours. A figure a side has no counterpart of prints as "-", and
// so does a ratio whose denominator is 0.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "baresip_playout.h"
#include "bench_own_network.h"
#include "playout_trace.h"

namespace {

constexpr int kRounds = 15;     // ours
constexpr int kGstRounds = 5;   // GStreamer's take longer: its threads are let settle
constexpr int kBaresipRounds = 3;  // a call in real time each, the trace's 30 s

// The counts and holds are the medians of the rounds: GStreamer's threads
// make its counts differ from round to round.
// A figure below 0 was not measured on that side.
struct Outcome {
  double nsPerPacket = -1;
  double late = -1, lost = -1, played = 0;
  double noPacket = -1, silence = -1;  // turns with no packet; of them, silence played
  double holdMeanMs = 0, holdP95Ms = 0;
  bool varied = false;  // the counts differed between rounds
  std::vector<double> lates, losts, playeds, noPackets, silences, means, p95s;
  void Count(unsigned l, unsigned o, unsigned p) {
    varied |= !lates.empty() && (l != lates.back() || o != losts.back() || p != playeds.back());
    lates.push_back(l);
    losts.push_back(o);
    playeds.push_back(p);
  }
  void Settle();
};

double CpuNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Outcome::Settle() {
  if (!lates.empty()) late = Median(lates);
  if (!losts.empty()) lost = Median(losts);
  if (!playeds.empty()) played = Median(playeds);
  if (!noPackets.empty()) noPacket = Median(noPackets);
  if (!silences.empty()) silence = Median(silences);
  holdMeanMs = means.empty() ? 0 : Median(means);
  holdP95Ms = p95s.empty() ? 0 : Median(p95s);
}

void SetHold(Outcome* pOutcome, std::vector<double> holds) {
  if (holds.empty()) return;
  double sum = 0;
  for (double hold : holds) sum += hold;
  pOutcome->means.push_back(sum / holds.size());
  std::sort(holds.begin(), holds.end());
  pOutcome->p95s.push_back(holds[holds.size() * 95 / 100]);
}

T_Qor_AvmBufferPool g_hPool = nullptr;
void ReleaseToPool(T_Qor_UInt32, T_Qor_AvmMediaBuffer* pBuffer) {
  Qor_AvmBufferPoolRelease(g_hPool, pBuffer);
}

Outcome Ours(const std::vector<TracePacket>& packets) {
  T_Qor_Mutex hLock = nullptr;
  Qor_AvmBufferPoolCreate(&g_hPool);
  Qor_MutexCreate(&hLock);
  T_Qor_AvmCodecParams codec{};
  codec.ucCodecType = 1;
  codec.usClockRate = 8000;
  codec.usPtime = 20;
  codec.usMaxPtime = 20;
  Outcome outcome;
  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) {
    T_Qor_AvmPlayoutBuffer hPlayout = nullptr;
    Qor_AvmPlayoutBufferCreate(hLock, e_Qor_AvmKind_Audio, &hPlayout);
    T_Qor_UInt16 id = 0;
    Qor_AvmPlayoutBufferRegister(hPlayout, ReleaseToPool, 0, &id);
    const double begin = CpuNs();
    const TraceResult result = ReplayTrace(g_hPool, hPlayout, &codec, packets);
    times.push_back((CpuNs() - begin) / packets.size());
    T_Qor_AvmPlayoutStats stats{};
    Qor_AvmPlayoutBufferGetStatistics(hPlayout, &stats);
    outcome.Count(stats.uiDropped + result.refused, stats.uiLost,
                  static_cast<unsigned>(result.played.size()));
    std::vector<double> holds;
    for (const TraceHandOut& out : result.handOuts) holds.push_back(out.tickMs - out.arrivalMs);
    if (!result.handOuts.empty()) {
      const double turns = (result.handOuts.back().tickMs - result.handOuts.front().tickMs) / 20 + 1;
      // The device plays silence in a turn the decoder got nothing for.
      outcome.noPackets.push_back(turns - static_cast<double>(result.handOuts.size()));
      outcome.silences.push_back(outcome.noPackets.back());
    }
    SetHold(&outcome, holds);
    Qor_AvmPlayoutBufferDestroy(&hPlayout);
  }
  outcome.nsPerPacket = Median(times);
  outcome.Settle();
  Qor_MutexDestroy(&hLock);
  Qor_AvmBufferPoolDestroy(&g_hPool);
  return outcome;
}

// One 20 ms PCMU packet of the trace.
GstBuffer* RtpPacket(const TracePacket& p) {
  guint8 bytes[12 + 160] = {0x80, 0};
  bytes[2] = static_cast<guint8>(p.seq >> 8);
  bytes[3] = static_cast<guint8>(p.seq);
  for (int i = 0; i < 4; ++i) {
    bytes[4 + i] = static_cast<guint8>(p.ts >> (24 - 8 * i));
    bytes[8 + i] = static_cast<guint8>(0x5eed >> (24 - 8 * i));
  }
  std::fill(bytes + 12, bytes + sizeof bytes, 0xFF);
  return gst_buffer_new_memdup(bytes, sizeof bytes);
}

double ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

// The element works on its own threads: after each push and each completed
// wait, let it run until the set of its clock waits has stayed the same for
// a while. What this thread spends looking is taken off the cost.
double g_settleNs = 0;
void Settle(GstTestClock* clock) {
  const double begin = ThreadCpuNs();
  guint last = gst_test_clock_peek_id_count(clock);
  for (int stable = 0; stable < 10;) {
    g_usleep(20);
    const guint now = gst_test_clock_peek_id_count(clock);
    stable = now == last ? stable + 1 : 0;
    last = now;
  }
  g_settleNs += ThreadCpuNs() - begin;
}

// Arrival of each sequence number (ms on the test clock), the holds of the
// packets pulled so far and those a synchronised sink would have dropped.
std::vector<double> g_arrivalMs(65536, -1);
std::vector<double> g_holdsMs;
double g_latencyMs = 0;
unsigned g_sinkLate = 0;

// The element pushes a packet out as soon as nothing before it is missing;
// the audio sink after it plays the packet at its timestamp plus the
// latency, and drops it when it comes after that. That playout is what a
// listener waits for, so the hold runs to it.
void Drain(GstHarness* h) {
  GstTestClock* clock = gst_harness_get_testclock(h);
  const double nowMs = static_cast<double>(gst_clock_get_time(GST_CLOCK(clock))) / GST_MSECOND;
  gst_object_unref(clock);
  for (GstBuffer* b; (b = gst_harness_try_pull(h)) != nullptr;) {
    guint8 header[4] = {0};
    const double playMs = static_cast<double>(GST_BUFFER_PTS(b)) / GST_MSECOND + g_latencyMs;
    if (GST_BUFFER_PTS_IS_VALID(b) && nowMs > playMs) {
      ++g_sinkLate;
    } else if (gst_buffer_extract(b, 0, header, sizeof header) == sizeof header) {
      const double arrival = g_arrivalMs[(header[2] << 8) | header[3]];
      if (arrival >= 0) g_holdsMs.push_back(std::max(playMs, nowMs) - arrival);
    }
    gst_buffer_unref(b);
  }
  for (GstEvent* e; (e = gst_harness_try_pull_event(h)) != nullptr;) gst_event_unref(e);
}

// Moves the test clock to t, completing on the way every wait of the
// element that falls due, each at its own time.
void RunClockTo(GstHarness* h, GstClockTime t) {
  GstTestClock* clock = gst_harness_get_testclock(h);
  Settle(clock);
  for (GstClockID id = nullptr; gst_test_clock_peek_next_pending_id(clock, &id);) {
    const GstClockTime due = gst_clock_id_get_time(id);
    gst_clock_id_unref(id);
    if (due > t) break;
    if (due > gst_clock_get_time(GST_CLOCK(clock))) gst_test_clock_set_time(clock, due);
    GstClockID done = gst_test_clock_process_next_clock_id(clock);
    if (done != nullptr) gst_clock_id_unref(done);
    Settle(clock);
    Drain(h);
  }
  if (t > gst_clock_get_time(GST_CLOCK(clock))) gst_test_clock_set_time(clock, t);
  gst_object_unref(clock);
}

Outcome Gstreamer(const std::vector<TracePacket>& packets, guint latencyMs) {
  Outcome outcome;
  std::vector<double> times;
  const GstClockTime base = packets.front().arrivalMs * GST_MSECOND;
  for (int round = 0; round < kGstRounds; ++round) {
    GstHarness* h = gst_harness_new("rtpjitterbuffer");
    gst_harness_set_src_caps_str(
        h, "application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0");
    g_object_set(h->element, "latency", latencyMs, "do-lost", TRUE, nullptr);
    g_settleNs = 0;
    g_holdsMs.clear();
    g_latencyMs = latencyMs;
    g_sinkLate = 0;
    const double begin = CpuNs();
    for (const TracePacket& p : packets) {
      const GstClockTime arrival = p.arrivalMs * GST_MSECOND - base;
      RunClockTo(h, arrival);
      GstBuffer* b = RtpPacket(p);
      GST_BUFFER_DTS(b) = arrival;
      g_arrivalMs[p.seq] = static_cast<double>(arrival) / GST_MSECOND;
      gst_harness_push(h, b);
      Drain(h);
    }
    RunClockTo(h, packets.back().arrivalMs * GST_MSECOND - base + 2 * GST_SECOND);
    Drain(h);
    times.push_back((CpuNs() - begin - g_settleNs) / packets.size());
    GstStructure* stats = nullptr;
    g_object_get(h->element, "stats", &stats, nullptr);
    guint64 pushed = 0, lost = 0, late = 0;
    gst_structure_get(stats, "num-pushed", G_TYPE_UINT64, &pushed, "num-lost", G_TYPE_UINT64,
                      &lost, "num-late", G_TYPE_UINT64, &late, nullptr);
    gst_structure_free(stats);
    outcome.Count(static_cast<unsigned>(late) + g_sinkLate, static_cast<unsigned>(lost),
                  static_cast<unsigned>(pushed) - g_sinkLate);
    SetHold(&outcome, g_holdsMs);
    gst_harness_teardown(h);
  }
  outcome.nsPerPacket = Median(times);
  outcome.Settle();
  return outcome;
}

// The rounds of baresip's; empty (nothing played) with the reason printed
// when it cannot run or a round failed.
Outcome Baresip(const std::vector<TracePacket>& packets) {
  Outcome outcome;
  const std::string refusal = BaresipPlayoutRefusal();
  if (!refusal.empty()) {
    std::printf("baresip not measured: %s\n", refusal.c_str());
    return outcome;
  }
  for (int round = 0; round < kBaresipRounds; ++round) {
    const BaresipPlayout result = BaresipPlayTrace(packets);
    if (!result.failure.empty()) {
      std::printf("baresip round %d failed: %s\n", round + 1, result.failure.c_str());
      return Outcome();
    }
    const unsigned noPacket = result.silentFrames + result.repeatedFrames;
    outcome.varied |= !outcome.playeds.empty() && (result.played != outcome.playeds.back() ||
                                                   noPacket != outcome.noPackets.back());
    outcome.playeds.push_back(result.played);
    outcome.lates.push_back(static_cast<double>(packets.size() - result.played));
    outcome.noPackets.push_back(noPacket);
    outcome.silences.push_back(result.silentFrames);
    SetHold(&outcome, result.holdsMs);
  }
  outcome.Settle();
  return outcome;
}

void PrintFigure(double value) {
  if (value < 0)
    std::printf(" %10s", "-");
  else
    std::printf(" %10.1f", value);
}

void PrintRatio(double ours, double theirs) {
  if (ours < 0 || theirs <= 0)
    std::printf(" %8s", "-");
  else
    std::printf(" %8.3f", ours / theirs);
}

void PrintRow(const char* what, double ours, double gst, double baresip, const char* unit) {
  std::printf("%-16s", what);
  for (double value : {ours, gst, baresip}) PrintFigure(value);
  std::printf(" %-8s", unit);
  PrintRatio(ours, gst);
  PrintRatio(ours, baresip);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  gst_init(&argc, &argv);
  const std::vector<TracePacket> packets = LoadTrace();
  if (packets.empty()) {
    std::printf("no trace at %s\n", TracePath().c_str());
    return 1;
  }
  const Outcome ours = Ours(packets);
  const guint latencyMs = static_cast<guint>(ours.holdP95Ms + 0.5);
  const Outcome gst = Gstreamer(packets, latencyMs);
  const Outcome baresip = Baresip(packets);
  const bool bBaresip = !baresip.playeds.empty();
  std::printf("%zu packets of the trace, %d rounds of ours, %d of GStreamer's (latency %u ms), "
              "%d of baresip's (jitter floor one frame)\n",
              packets.size(), kRounds, kGstRounds, latencyMs, bBaresip ? kBaresipRounds : 0);
  std::printf("%-16s %10s %10s %10s %-8s %8s %8s\n", "", "ours", "GStreamer", "baresip", "",
              "/GStr", "/baresip");
  PrintRow("cost per packet", ours.nsPerPacket, gst.nsPerPacket, -1, "ns");
  PrintRow("late", ours.late, gst.late, bBaresip ? baresip.late : -1, "packets");
  PrintRow("lost", ours.lost, gst.lost, -1, "packets");
  PrintRow("played", ours.played, gst.played, bBaresip ? baresip.played : -1, "packets");
  PrintRow("no packet", ours.noPacket, -1, bBaresip ? baresip.noPacket : -1, "frames");
  PrintRow("of them silence", ours.silence, -1, bBaresip ? baresip.silence : -1, "frames");
  PrintRow("hold mean", ours.holdMeanMs, gst.holdMeanMs, bBaresip ? baresip.holdMeanMs : -1, "ms");
  PrintRow("hold p95", ours.holdP95Ms, gst.holdP95Ms, bBaresip ? baresip.holdP95Ms : -1, "ms");
  for (const auto& [pName, pOutcome] :
       {std::pair<const char*, const Outcome*>{"ours", &ours}, {"GStreamer", &gst},
        {"baresip", &baresip}})
    if (pOutcome->varied)
      std::printf("note: the counts of %s varied between rounds (their medians are shown)\n", pName);
  return 0;
}
