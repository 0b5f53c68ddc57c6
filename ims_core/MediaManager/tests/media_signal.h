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
  size_t sounding = 0;  // the non-zero samples played, counted as they come: tests poll it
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
    s->sounding += static_cast<size_t>(std::count_if(p, p + n, [](int16_t v) { return v != 0; }));
  }
  std::vector<T_Qor_Int16> Played() {
    std::lock_guard<std::mutex> guard(lock);
    return played;
  }
  size_t Sound() {
    std::lock_guard<std::mutex> guard(lock);
    return sounding;
  }
};

// Playout plays on the device's clock: it fills what it lacks with silence
// and skips a frame that came too late to catch up. So what was played is
// judged frame by frame: each stretch of sound is the next frame of the
// reference, sample for sample, or one after at most kMostSkipped skipped
// frames; silence may come between frames. Answers the samples matched, or
// 0 when any sound is not the reference where it should be. A reference
// offers Try(skip): the frame after `skip` skipped ones (empty past its
// end), and Take() to go on after the frame last tried.
constexpr size_t kMostSkipped = 25;  // half a second of 20 ms frames

template <class Reference>
size_t MatchedFrames(const std::vector<T_Qor_Int16>& heard, Reference* pReference,
                     size_t firstSkip) {
  size_t i = 0, matched = 0, mostSkipped = firstSkip;
  bool bAfterSilence = true;
  while (i < heard.size()) {
    bool bFound = false;
    for (size_t skip = 0; skip <= mostSkipped && !bFound; ++skip) {
      const std::vector<T_Qor_Int16>& frame = pReference->Try(skip);
      if (frame.empty()) break;
      // After silence the frame's own leading zeros were taken for it.
      auto begin = frame.begin();
      if (bAfterSilence && heard[i] != 0)
        begin = std::find_if(frame.begin(), frame.end(), [](T_Qor_Int16 v) { return v != 0; });
      const size_t n = std::min(static_cast<size_t>(frame.end() - begin), heard.size() - i);
      bFound = n > 0 && std::equal(begin, begin + n, heard.begin() + i);
      if (bFound) {
        pReference->Take();
        i += n;
        matched += n;
      } else if (heard[i] == 0) {
        break;  // silence: only the next frame may begin with a zero
      }
    }
    if (bFound) {
      mostSkipped = kMostSkipped;
      bAfterSilence = false;
      continue;
    }
    if (heard[i] != 0) return 0;
    bAfterSilence = true;
    ++i;
  }
  return matched;
}

// A reference of stateless frames: a signal cut into frames.
class FramedSignal {
 public:
  FramedSignal(std::vector<T_Qor_Int16> samples, size_t frame)
      : m_samples(std::move(samples)), m_frame(frame) {}
  const std::vector<T_Qor_Int16>& Try(size_t skip) {
    m_tried = m_next + skip;
    const size_t at = m_tried * m_frame;
    m_current.clear();
    if (at + m_frame <= m_samples.size())
      m_current.assign(m_samples.begin() + at, m_samples.begin() + at + m_frame);
    return m_current;
  }
  void Take() { m_next = m_tried + 1; }

 private:
  std::vector<T_Qor_Int16> m_samples;
  size_t m_frame;
  size_t m_next = 0, m_tried = 0;
  std::vector<T_Qor_Int16> m_current;
};

// The played sound against a signal of G.711 frames (160 samples), the
// first frame played found anywhere in it.
inline size_t MatchedRuns(const std::vector<T_Qor_Int16>& heard,
                          const std::vector<T_Qor_Int16>& reference) {
  FramedSignal frames(reference, 160);
  return MatchedFrames(heard, &frames, reference.size() / 160);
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
// decoder starts at whichever packet it is first given, and never sees a
// frame that playout skipped. (The codec states are static: they are large.)
class AmrReference {
 public:
  AmrReference(const std::vector<std::vector<T_Qor_UInt8>>& payloads, size_t first)
      : m_payloads(payloads), m_next(first) {
    AmrNbDecoderInit(&Decoder(), &kAmrNbTables);
  }
  const std::vector<T_Qor_Int16>& Try(size_t skip) {
    m_tried = m_next + skip;
    m_frame.clear();
    if (m_tried >= m_payloads.size()) return m_frame;
    Tried() = Decoder();
    m_frame.resize(kQorAmrNbFrameSamples);
    AmrNbDecodePayload(&Tried(), m_payloads[m_tried].data(), m_payloads[m_tried].size(),
                       m_frame.data());
    return m_frame;
  }
  void Take() {
    Decoder() = Tried();
    m_next = m_tried + 1;
  }

 private:
  static AmrNbDecoderState& Decoder() {
    static AmrNbDecoderState state;
    return state;
  }
  static AmrNbDecoderState& Tried() {
    static AmrNbDecoderState state;
    return state;
  }
  const std::vector<std::vector<T_Qor_UInt8>>& m_payloads;
  size_t m_next, m_tried = 0;
  std::vector<T_Qor_Int16> m_frame;
};

// The most samples of what was played matched frame by frame against the
// source through our AMR encoder and decoder, aligned on each frame the
// call's decoder may have begun with.
inline size_t MatchedAmr(const std::vector<T_Qor_Int16>& heard, SampleSource source, int mode) {
  const auto payloads = AmrPayloads(source, mode, heard.size() / kQorAmrNbFrameSamples + 100);
  size_t best = 0;
  for (size_t first = 0; first < 50; ++first) {
    AmrReference reference(payloads, first);
    best = std::max(best, MatchedFrames(heard, &reference, 0));
  }
  return best;
}

#endif
