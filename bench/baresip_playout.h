// baresip's playout on the recorded jitter trace, in real time: the
// trace's packets go to baresip in a call over UDP, each sent at its
// arrival time, and what baresip then plays comes back on the wire.
#ifndef OSTREL_BENCH_BARESIP_PLAYOUT_H
#define OSTREL_BENCH_BARESIP_PLAYOUT_H

#include <string>
#include <vector>

#include "playout_trace.h"

struct BaresipPlayout {
  std::string failure;  // why nothing was measured; empty when measured
  unsigned played = 0;  // packets of the trace whose frame was played
  // Between the first frame of the trace played and its last, 20 ms turns
  // of the player with no packet: silence played, and frames played again
  // (how baresip fills in for a missing packet).
  unsigned silentFrames = 0, repeatedFrames = 0;
  std::vector<double> holdsMs;  // per played packet: from its sending to its playout
};

// Why baresip cannot run here (no namespace, no veth pair, not installed), or empty.
std::string BaresipPlayoutRefusal();

// One call of the whole trace through baresip with a jitter floor of one
// frame: its sending paced by the trace's arrival times.
BaresipPlayout BaresipPlayTrace(const std::vector<TracePacket>& packets);

#endif
