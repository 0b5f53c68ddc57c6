// SILK stream files as the reference codec reads and writes them (the byte
// 0x02, "#!SILK_V3", then per packet a 16-bit little-endian length and the
// payload), and decoding a whole stream with our decoder. Shared by the
// SILK tests and benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "silk.h"
#include "silk_decoder.h"

namespace silk_test {

using Bytes = std::vector<uint8_t>;
using Packets = std::vector<Bytes>;
using Samples = std::vector<int16_t>;

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream(path, std::ios::binary)
      .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

constexpr char kHeader[] = "\x02#!SILK_V3";
constexpr size_t kHeaderBytes = sizeof kHeader - 1;

// The packets of a stream file; empty when the header is wrong.
inline Packets ParseStream(const Bytes& file) {
  Packets packets;
  if (file.size() < kHeaderBytes || std::memcmp(file.data(), kHeader, kHeaderBytes) != 0)
    return packets;
  size_t at = kHeaderBytes;
  while (at + 2 <= file.size()) {
    const size_t length = file[at] | (file[at + 1] << 8);
    at += 2;
    if (at + length > file.size()) break;
    packets.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                         file.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  return packets;
}

inline Bytes BuildStream(const Packets& packets) {
  Bytes file(kHeader, kHeader + kHeaderBytes);
  for (const Bytes& p : packets) {
    file.push_back(static_cast<uint8_t>(p.size()));
    file.push_back(static_cast<uint8_t>(p.size() >> 8));
    file.insert(file.end(), p.begin(), p.end());
  }
  return file;
}

inline Samples ToSamples(const Bytes& bytes) {
  Samples pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return pcm;
}

// What decoding one frame reported: its status, and whether a damaged
// frame's range decoder had reached past the end of its payload (where the
// reference codec reads stale bytes of an earlier packet and ours zeros).
struct FrameReport {
  int status;
  bool damagedPastEnd;
};

// Decodes every frame of every packet at outputRate, reporting each frame
// into *reports when given.
inline Samples DecodeStream(const Packets& packets, int outputRate,
                            std::vector<FrameReport>* reports = nullptr) {
  SilkDecoderState* state = SilkDecoderCreate();
  SilkDecControl control{};
  control.outputRateHz = outputRate;
  control.framesInPacket = 1;
  Samples pcm;
  int16_t frame[960];
  for (const Bytes& packet : packets) {
    do {
      int16_t count = static_cast<int16_t>(sizeof frame / sizeof frame[0]);
      const int status = SilkDecode(state, &control, packet.data(), packet.size(), frame, &count);
      const SilkRangeCoderState& rc = state->rangeCoder;
      if (reports != nullptr) reports->push_back({status, status != 0 && rc.position >= rc.length});
      pcm.insert(pcm.end(), frame, frame + count);
    } while (control.moreFrames == 1);
  }
  SilkDecoderDestroy(state);
  return pcm;
}

// The reference's stream decoder, as its output shows, plays the first two
// packets, skips the third and fourth, plays the rest and ends with two
// frames of its own. Ours is given the packets in the order it plays them,
// and the two closing frames are left out of the comparison.
inline Packets AsThePlayerOrders(const Packets& packets) {
  Packets played;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i != 2 && i != 3) played.push_back(packets[i]);
  }
  return played;
}

// Encodes pcm whole packets at a time with our encoder; each payload as
// SilkEncode leaves it (empty when it wrote none).
inline Packets EncodeStream(const Samples& pcm, const SilkEncControl& control,
                            int capacity = 1024) {
  SilkEncoderState* state = SilkEncoderCreate();
  Packets packets;
  const size_t packet = static_cast<size_t>(control.packetSamples);
  for (size_t at = 0; at + packet <= pcm.size(); at += packet) {
    uint8_t payload[1024];
    int16_t bytes = static_cast<int16_t>(capacity);
    SilkEncode(state, &control, &pcm[at], static_cast<int>(packet), payload, &bytes);
    packets.emplace_back(payload, payload + bytes);
  }
  SilkEncoderDestroy(state);
  return packets;
}

// The adapters' settings of a band: 8000 Hz at 14000 bit/s, 16000 Hz at
// 24000 bit/s, 20 ms packets, complexity 0, no redundancy, no DTX.
inline SilkEncControl AdapterSettings(int rateHz) {
  SilkEncControl c{};
  c.apiRateHz = rateHz;
  c.maxInternalRateHz = rateHz;
  c.packetSamples = rateHz / 50;
  c.bitRateBps = rateHz == 8000 ? 14000 : 24000;
  return c;
}

// Mean SNR in dB of the 20 ms frames of ref that are not near silence
// (each limited to -10..35 dB), at the delay of out (up to 20 ms) that
// scores best: encoders delay their output by their look-ahead.
inline double SegmentalSnr(const Samples& ref, const Samples& out, size_t frame) {
  double best = -100;
  for (size_t delay = 0; delay <= frame; ++delay) {
    double sum = 0;
    int n = 0;
    for (size_t at = 0; at + frame + delay <= out.size() && at + frame <= ref.size(); at += frame) {
      double s = 0, e = 0;
      for (size_t i = 0; i < frame; ++i) {
        const double d = ref[at + i] - out[at + i + delay];
        s += double(ref[at + i]) * ref[at + i];
        e += d * d;
      }
      if (s < 1e3 * static_cast<double>(frame)) continue;
      sum += std::min(35.0, std::max(-10.0, 10 * std::log10((s + 1) / (e + 1))));
      ++n;
    }
    if (n > 0 && sum / n > best) best = sum / n;
  }
  return best;
}

}  // namespace silk_test
