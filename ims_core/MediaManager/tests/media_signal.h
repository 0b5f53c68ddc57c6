// What the media tests speak into the null device and how they judge what
// comes out of playback: a test signal, the device's two ends, and the match
// of played sound against the signal through our own codec; and the ports
// their media take.
#ifndef MEDIA_SIGNAL_H
#define MEDIA_SIGNAL_H

#include <algorithm>
#include <mutex>
#include <vector>

#include "qor_codec_payload.h"
#include "qor_types.h"
#include "sipp_run.h"

// A free even loopback port: RTP's, with RTCP one above.
inline uint16_t EvenPort() { return FreeLoopbackPorts(2); }

// Never zero, so silence stands apart.
inline T_Qor_Int16 Microphone(size_t n) {
  return static_cast<T_Qor_Int16>(2500 + static_cast<int>((n * 113) % 11000) - (n % 5) * 300);
}

// The null device's two ends: the microphone it reads, the speaker it fills.
struct Speaker {
  std::mutex lock;
  std::vector<T_Qor_Int16> played;
  size_t spoken = 0;
  T_Qor_Int16 (*source)(size_t n) = Microphone;
  static void Source(void* pUser, int16_t* p, size_t n) {
    auto* s = static_cast<Speaker*>(pUser);
    for (size_t i = 0; i < n; ++i) p[i] = s->source(s->spoken++);
  }
  static void Sink(void* pUser, const int16_t* p, size_t n) {
    auto* s = static_cast<Speaker*>(pUser);
    std::lock_guard<std::mutex> guard(s->lock);
    s->played.insert(s->played.end(), p, p + n);
  }
  std::vector<T_Qor_Int16> Played() {
    std::lock_guard<std::mutex> guard(lock);
    return played;
  }
  size_t Sound() {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<size_t>(
        std::count_if(played.begin(), played.end(), [](T_Qor_Int16 v) { return v != 0; }));
  }
};

// The samples played in runs of sound (playout fills what it lacks with
// silence) when every run is a stretch of the reference, in order; else 0.
inline size_t MatchedRuns(const std::vector<T_Qor_Int16>& heard,
                          const std::vector<T_Qor_Int16>& reference) {
  auto from = reference.begin();
  size_t matched = 0;
  for (auto run = std::find_if(heard.begin(), heard.end(), [](T_Qor_Int16 v) { return v != 0; });
       run != heard.end();) {
    auto end = std::find(run, heard.end(), 0);
    auto at = std::search(from, reference.end(), run, end);
    if (at == reference.end()) return 0;
    matched += static_cast<size_t>(end - run);
    from = at + (end - run);
    run = std::find_if(end, heard.end(), [](T_Qor_Int16 v) { return v != 0; });
  }
  return matched;
}

// The microphone's signal through our G.711 mu-law encoder and decoder.
inline std::vector<T_Qor_Int16> ThroughPcmu(size_t samples) {
  std::vector<T_Qor_Int16> reference(samples);
  for (size_t n = 0; n < samples; ++n) {
    const T_Qor_Int16 sample = Microphone(n);
    T_Qor_UInt8 code = 0;
    T_Qor_UInt32 written = 0;
    Qor_G711UlawEncode(&sample, 1, &code, &written);
    Qor_G711UlawDecode(&code, 1, &reference[n], &written);
  }
  return reference;
}

#endif
