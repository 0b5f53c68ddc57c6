// Test and benchmark signals for the speech codecs: a speech fixture read
// from a raw file (16-bit little-endian mono) and generated signals that
// drive a codec into its corners (silence, full-scale noise, clipping,
// square waves, a sweep), each a whole number of frames long.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace codec_test {

using Samples = std::vector<int16_t>;

// The whole frames of a raw PCM file; empty when the file cannot be read.
inline Samples ReadPcm(const std::string& path, size_t frameSamples) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Samples pcm(bytes.size() / 2 / frameSamples * frameSamples);
  for (size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                  (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return pcm;
}

// Deterministic pseudo-random 24-bit values, so every run sees the same data.
inline uint32_t NextRandom(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8;
}

inline Samples Generate(size_t samples, const std::function<int16_t(size_t, uint32_t&)>& sample) {
  Samples pcm(samples);
  uint32_t seed = 12345;
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = sample(i, seed);
  return pcm;
}

inline Samples Louder(Samples pcm, int gain) {
  for (int16_t& s : pcm) s = static_cast<int16_t>(std::clamp(s * gain, -32768, 32767));
  return pcm;
}

// A voiced sound with a gliding pitch and a changing level, frames long.
inline Samples Voice(size_t frames, size_t frameSamples, double rate, double pitch = 140.0) {
  Samples pcm(frames * frameSamples);
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double f0 = pitch * (1.0 + 0.2 * std::sin(2 * M_PI * 0.7 * t));
    double v = 0;
    for (int h = 1; h <= 12 && h * f0 < rate / 2; ++h) v += std::sin(2 * M_PI * h * f0 * t) / h;
    pcm[i] = static_cast<int16_t>(5000.0 * (0.6 + 0.4 * std::sin(2 * M_PI * 1.3 * t)) * v);
  }
  return pcm;
}

struct Signal {
  const char* name;
  Samples pcm;
};

// The speech, the same speech clipped at full scale, and generated signals
// of 50 frames.
inline std::vector<Signal> Signals(const Samples& speech, size_t frameSamples, double sampleRate) {
  const size_t n = 50 * frameSamples;
  auto sweep = [sampleRate](size_t i, uint32_t&) {
    double t = static_cast<double>(i) / sampleRate;
    double top = sampleRate / 2;
    return static_cast<int16_t>(32767.0 * std::sin(2.0 * M_PI * (50.0 + (top - 50.0) * t) * t));
  };
  return {
      {"speech", speech},
      {"speech clipped at full scale", Louder(speech, 8)},
      {"silence", Samples(n, 0)},
      {"white noise", Generate(n,
                               [](size_t, uint32_t& seed) {
                                 return static_cast<int16_t>(
                                     static_cast<int>(NextRandom(seed) % 8001) - 4000);
                               })},
      {"full-scale noise",
       Generate(n, [](size_t, uint32_t& seed) { return static_cast<int16_t>(NextRandom(seed)); })},
      {"full-scale alternation",
       Generate(n,
                [](size_t i, uint32_t&) { return static_cast<int16_t>(i & 1 ? 32767 : -32768); })},
      {"full-scale square",
       Generate(n, [](size_t i,
                      uint32_t&) { return static_cast<int16_t>((i / 37) & 1 ? 32767 : -32768); })},
      {"full-scale sweep", Generate(n, sweep)},
  };
}

// A random byte stream of the given length.
inline std::vector<uint8_t> RandomBytes(size_t length, uint32_t seed) {
  std::vector<uint8_t> bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(NextRandom(seed));
  return bytes;
}

}  // namespace codec_test
