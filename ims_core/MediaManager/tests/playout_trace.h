// A recorded jitter trace and its replay through a playout buffer with a
// decoder that asks every 20 ms; shared by the tests and the benchmark.
#ifndef PLAYOUT_TRACE_H
#define PLAYOUT_TRACE_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qor_avm_playout.h"
#include "source_path.h"

struct TracePacket {
  T_Qor_UInt16 seq;
  T_Qor_UInt32 ts;
  T_Qor_UInt32 arrivalMs;
  T_Qor_UInt32 ssrc = 0x5eed;
};

inline std::string TracePath() {
  return SourcePath(__FILE__).parent_path() / "data" / "jitter_trace.txt";
}

inline std::vector<TracePacket> LoadTrace() {
  std::vector<TracePacket> packets;
  std::ifstream in(TracePath());
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    unsigned seq = 0, ts = 0, arrival = 0;
    fields >> seq >> ts >> arrival;
    packets.push_back({static_cast<T_Qor_UInt16>(seq), ts, arrival});
  }
  return packets;
}

// One handed-out packet: when it came, when it was to play, when it went.
struct TraceHandOut {
  T_Qor_UInt16 seq;
  T_Qor_UInt32 ssrc, arrivalMs, playoutMs, tickMs;
};

struct TraceResult {
  std::vector<T_Qor_UInt16> played;
  std::vector<TraceHandOut> handOuts;
  T_Qor_UInt32 refused = 0;  // Put answered 27
};

// Puts each packet at its arrival and asks every 20 ms, in time order,
// until the trace has ended and two seconds more have passed.
inline TraceResult ReplayTrace(T_Qor_AvmBufferPool hPool, T_Qor_AvmPlayoutBuffer hPlayout,
                               const T_Qor_AvmCodecParams* pCodec,
                               const std::vector<TracePacket>& packets) {
  TraceResult result;
  size_t next = 0;
  const T_Qor_UInt32 end = packets.back().arrivalMs + 2000;
  for (T_Qor_UInt32 tick = packets.front().arrivalMs; tick < end; tick += 20) {
    for (; next < packets.size() && packets[next].arrivalMs <= tick; ++next) {
      T_Qor_AvmMediaBuffer* b = nullptr;
      if (Qor_AvmBufferPoolGet(hPool, 0, &b) != 10u) continue;
      b->m_ucKind = e_Qor_AvmKind_Audio;
      b->m_pAudioParams = pCodec;
      b->m_usSequence = packets[next].seq;
      b->m_uiTimestamp = packets[next].ts;
      b->m_uiSsrc = packets[next].ssrc;
      Qor_AvmBufferPoolAddRef(hPool, b);
      if (Qor_AvmPlayoutBufferPutAt(hPlayout, b, packets[next].arrivalMs) != 10u) {
        ++result.refused;
        Qor_AvmBufferPoolRelease(hPool, b);
      }
      Qor_AvmBufferPoolRelease(hPool, b);
    }
    T_Qor_AvmMediaBuffer* b = nullptr;
    T_Qor_UInt32 when = tick;
    Qor_AvmPlayoutBufferGet(hPlayout, &when, &b);
    if (b != nullptr) {
      result.played.push_back(b->m_usSequence);
      result.handOuts.push_back({b->m_usSequence, b->m_uiSsrc, b->m_uiArrivalMs, b->m_uiPlayoutMs, tick});
      Qor_AvmBufferPoolRelease(hPool, b);
    }
  }
  return result;
}

#endif
