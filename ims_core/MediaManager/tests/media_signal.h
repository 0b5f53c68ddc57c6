// What the media tests speak into the null device and how they judge what
// comes out of playback: a test signal, the device's two ends, and the match
// of played sound against the signal through our own codecs (G.711 sample
// for sample, AMR-NB by correlation); and the ports their media take.
#ifndef MEDIA_SIGNAL_H
#define MEDIA_SIGNAL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "amrnb.h"
#include "audio_correlation.h"
#include "qor_codec_amrnb.h"
#include "qor_codec_payload.h"
#include "qor_types.h"
#include "sipp_run.h"

// A free even loopback port: RTP's, with RTCP one above.
inline uint16_t EvenPort() { return FreeLoopbackPorts(2); }

typedef T_Qor_Int16 (*SampleSource)(size_t n);

// Never zero, so silence stands apart; it repeats after kMicrophonePeriod samples.
constexpr size_t kMicrophonePeriod = 11000;
inline T_Qor_Int16 Microphone(size_t n) {
  return static_cast<T_Qor_Int16>(2500 + static_cast<int>((n * 113) % kMicrophonePeriod) -
                                  (n % 5) * 300);
}

// Speech from the AMR codec's test recording, over and over: it stands
// for a voice where the codec's sound is judged by correlation.
inline T_Qor_Int16 RecordedSpeech(size_t n) {
  static const std::vector<T_Qor_Int16> speech = [] {
    std::ifstream in(AMR_SPEECH_8K, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<T_Qor_Int16> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples.empty() ? std::vector<T_Qor_Int16>(1) : samples;
  }();
  return speech[n % speech.size()];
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

// Payloads through a fresh decoder, one after another. (The decoder state
// is static: it is large.)
inline std::vector<T_Qor_Int16> AmrDecoded(const std::vector<std::vector<T_Qor_UInt8>>& payloads) {
  static AmrNbDecoderState decoder;
  AmrNbDecoderInit(&decoder, &kAmrNbTables);
  std::vector<T_Qor_Int16> decoded(payloads.size() * kQorAmrNbFrameSamples);
  for (size_t f = 0; f < payloads.size(); ++f)
    AmrNbDecodePayload(&decoder, payloads[f].data(), payloads[f].size(),
                       decoded.data() + kQorAmrNbFrameSamples * f);
  return decoded;
}

// What was played is judged in windows of four frames over all of its
// sound, each aligned on the reference on its own (audio_correlation.h):
// playout fills what it lacks with silence, skips a frame that came too
// late and may conceal one, and under load it does each of these often;
// each costs only the windows it falls in. Enough came back when the
// windows' matched samples reach `least` and half of all the windows'
// sound; sound that is not the reference (another codec's, another
// stream's) matches nowhere, and no echo leaves no windows.
constexpr size_t kJudgedWindow = 4 * 160;

template <class Matched>
::testing::AssertionResult CameBack(const std::vector<WindowMatch>& windows, size_t least,
                                    Matched matched) {
  size_t total = 0;
  std::string each;
  for (const WindowMatch& w : windows) {
    total += matched(w);
    each += " " + std::to_string(std::lround(w.correlation * 1000)) + "/" + std::to_string(w.equal);
  }
  const size_t sound = windows.size() * kJudgedWindow;
  auto result = total >= least && 2 * total >= sound ? ::testing::AssertionSuccess()
                                                     : ::testing::AssertionFailure();
  return result << total << " samples matched of " << sound << " in " << windows.size()
                << " windows (wanted " << least << " and half); each window's correlation "
                << "(thousandths) / equal samples:" << each;
}

// G.711 is exact: a window's matched samples are those equal, sample for
// sample, to the microphone through our mu-law encoder and decoder.
inline ::testing::AssertionResult PcmuCameBack(const std::vector<T_Qor_Int16>& heard,
                                               size_t least) {
  const SentSignal sent(ThroughPcmu(kMicrophonePeriod + kJudgedWindow), kJudgedWindow);
  return CameBack(MatchWindows(sent, heard), least, [](const WindowMatch& w) { return w.equal; });
}

// AMR by correlation with the source through our encoder and decoder: the
// call's decoder began at whichever frame came first and never heard a
// skipped one, so its sound differs from that reference until its state
// has caught up again, which on a loaded machine may take seconds of
// speech. A window at kAmrLeast or more matches whole; and at least
// kAmrExactLeast windows must be the reference sample for sample (nine
// in ten samples), which the sound of another AMR mode never is.
constexpr double kAmrLeast = 0.9;
constexpr size_t kAmrExactLeast = 2;
inline ::testing::AssertionResult AmrCameBack(const std::vector<T_Qor_Int16>& heard,
                                              const std::vector<T_Qor_Int16>& reference,
                                              size_t least) {
  const std::vector<WindowMatch> windows = MatchWindows(SentSignal(reference, kJudgedWindow), heard);
  const auto exact = static_cast<size_t>(std::count_if(
      windows.begin(), windows.end(),
      [](const WindowMatch& w) { return w.equal >= kJudgedWindow * 9 / 10; }));
  ::testing::AssertionResult result = CameBack(windows, least, [](const WindowMatch& w) {
    return w.correlation >= kAmrLeast ? kJudgedWindow : 0;
  });
  if (result && exact < kAmrExactLeast)
    return ::testing::AssertionFailure()
           << exact << " windows sample for sample (wanted " << kAmrExactLeast << "); "
           << result.message();
  return result;
}
// The source through our encoder and decoder at a mode, both fresh at its
// first sample, as long as the heard sound and the second of frames
// playout may have skipped.
inline ::testing::AssertionResult AmrCameBack(const std::vector<T_Qor_Int16>& heard,
                                              SampleSource source, int mode, size_t least) {
  const size_t frames = (heard.size() + 8000) / kQorAmrNbFrameSamples + 1;
  return AmrCameBack(heard, AmrDecoded(AmrPayloads(source, mode, frames)), least);
}

#endif
