// What the media tests speak into the null device and how they judge what
// comes out of playback: a test signal, the device's two ends, and the match
// of played sound against the signal through our own codecs (G.711, and
// AMR-NB aligned on the frame the call's decoder began with); and the ports
// their media take.
#ifndef MEDIA_SIGNAL_H
#define MEDIA_SIGNAL_H

#include <algorithm>
#include <mutex>
#include <vector>

#include "amrnb.h"
#include "qor_codec_amrnb.h"
#include "qor_codec_payload.h"
#include "qor_types.h"
#include "sipp_run.h"

// A free even loopback port: RTP's, with RTCP one above.
inline uint16_t EvenPort() { return FreeLoopbackPorts(2); }

typedef T_Qor_Int16 (*SampleSource)(size_t n);

// Never zero, so silence stands apart.
inline T_Qor_Int16 Microphone(size_t n) {
  return static_cast<T_Qor_Int16>(2500 + static_cast<int>((n * 113) % 11000) - (n % 5) * 300);
}

// The null device's two ends: the microphone it reads, the speaker it fills.
struct Speaker {
  std::mutex lock;
  std::vector<T_Qor_Int16> played;
  size_t spoken = 0;
  SampleSource source = Microphone;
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

// The AMR mode (0 to 7) of an encoder's mode bit (bit n+1 for mode n).
inline int AmrMode(T_Qor_UInt16 usModeBit) {
  int mode = 0;
  while (mode < 8 && (usModeBit >> (mode + 1)) != 1) ++mode;
  return mode;
}

// A source through our AMR-NB encoder at a mode (no DTX) from its first
// sample, one octet-aligned payload a frame. (The codec states are static:
// they are large.)
inline std::vector<std::vector<T_Qor_UInt8>> AmrPayloads(SampleSource source, int mode,
                                                         size_t frames) {
  static AmrNbEncoderState encoder;
  AmrNbEncoderInit(&encoder, &kAmrNbTables);
  std::vector<std::vector<T_Qor_UInt8>> payloads;
  T_Qor_Int16 frame[kQorAmrNbFrameSamples];
  for (size_t f = 0; f < frames; ++f) {
    for (size_t i = 0; i < kQorAmrNbFrameSamples; ++i)
      frame[i] = source(f * kQorAmrNbFrameSamples + i);
    T_Qor_UInt8 payload[kQorAmrNbPayloadRoom];
    const T_Qor_UInt16 length =
        Qor_AmrNbEncodePayload(&encoder, frame, static_cast<T_Qor_UInt16>(mode), false, payload);
    payloads.emplace_back(payload, payload + length);
  }
  return payloads;
}

// Those payloads through a fresh decoder from frame `first` on: a call's
// decoder starts at whichever packet it is first given.
inline std::vector<T_Qor_Int16> ThroughAmrFrom(
    const std::vector<std::vector<T_Qor_UInt8>>& payloads, size_t first) {
  static AmrNbDecoderState decoder;
  AmrNbDecoderInit(&decoder, &kAmrNbTables);
  std::vector<T_Qor_Int16> out;
  T_Qor_Int16 frame[kQorAmrNbFrameSamples];
  for (size_t f = first; f < payloads.size(); ++f) {
    AmrNbDecodePayload(&decoder, payloads[f].data(), payloads[f].size(), frame);
    out.insert(out.end(), frame, frame + kQorAmrNbFrameSamples);
  }
  return out;
}

// The most samples of what was played matched by runs against the source
// through our AMR encoder and decoder, aligned on each frame the call's
// decoder may have begun with.
inline size_t MatchedAmr(const std::vector<T_Qor_Int16>& heard, SampleSource source, int mode) {
  const auto payloads = AmrPayloads(source, mode, heard.size() / kQorAmrNbFrameSamples + 100);
  size_t best = 0;
  for (size_t first = 0; first < 50; ++first)
    best = std::max(best, MatchedRuns(heard, ThroughAmrFrom(payloads, first)));
  return best;
}

#endif
