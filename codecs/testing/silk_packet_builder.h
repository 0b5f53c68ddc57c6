// Builds SILK packets from frames of random but valid elements with the
// bit-stream writer, for the round trips and for packets of several frames
// that the reference encoder does not make.
#pragma once

#include <cstdint>
#include <vector>

#include "silk_range_coder.h"
#include "silk_syntax.h"

namespace silk_test {

struct FrameContent {
  SilkFrameIndices indices;
  std::vector<int8_t> pulses;
};

class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  // 0 .. n-1.
  int Below(int n) {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<int>((state_ >> 8) % static_cast<uint32_t>(n));
  }

 private:
  uint32_t state_;
};

// Pulses mostly small, some blocks silent and a few large enough for LSB layers.
inline std::vector<int8_t> RandomPulses(Random& r, int length) {
  std::vector<int8_t> pulses(static_cast<size_t>(length));
  for (int block = 0; block < length / 16; ++block) {
    const int kind = r.Below(4);
    for (int i = 0; i < 16; ++i) {
      int magnitude = kind == 0 ? 0 : (kind == 3 && r.Below(16) == 0 ? r.Below(128) : r.Below(3));
      pulses[static_cast<size_t>(block * 16 + i)] =
          static_cast<int8_t>(r.Below(2) ? magnitude : -magnitude);
    }
  }
  return pulses;
}

// One frame at the rate of rateIndex; the first of a packet carries an
// absolute gain index.
inline FrameContent RandomFrame(Random& r, int rateIndex, bool firstFrame) {
  FrameContent f{};
  SilkFrameIndices& x = f.indices;
  const int rateKhz = SilkRateKhz(rateIndex);
  x.rateIndex = rateIndex;
  x.typeSymbol = r.Below(4);
  x.gainIndex[0] = firstFrame ? r.Below(64) : r.Below(45);
  for (int k = 1; k < kSilkSubframes; ++k) x.gainIndex[k] = r.Below(45);
  const SilkNlsfCodebook& book = SilkNlsfCodebookFor(rateKhz, SilkSignalType(x));
  for (int s = 0; s < book.stages; ++s) x.nlsfIndex[s] = r.Below(book.stage[s].vectors);
  x.nlsfInterp = r.Below(5);
  if (SilkSignalType(x) == 0) {
    x.lagIndex = r.Below(SilkPitchLagTableFor(rateKhz).symbols);
    x.contourIndex = r.Below(rateKhz == 8 ? 11 : 34);
    x.periodicityIndex = r.Below(3);
    for (int k = 0; k < kSilkSubframes; ++k)
      x.ltpIndex[k] = r.Below(kSilkLtpCodebooks[x.periodicityIndex].vectors);
    x.ltpScaleIndex = r.Below(3);
  }
  x.seed = r.Below(4);
  x.vadFlag = r.Below(2);
  f.pulses = RandomPulses(r, 20 * rateKhz);
  return f;
}

// A packet of the frames; every frame but the last says more follow. Empty
// when the frames do not fit the coder's 1024 bytes.
inline std::vector<uint8_t> BuildPacket(std::vector<FrameContent>& frames) {
  SilkRangeCoderState rc{};
  SilkRangeEncoderStart(&rc);
  int32_t prevType = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    frames[i].indices.termination = i + 1 < frames.size() ? 1 : 0;
    SilkEncodeParameters(&rc, frames[i].indices, frames[i].pulses.data(), i == 0, &prevType);
    SilkEncodeTermination(&rc, frames[i].indices.termination);
  }
  const int32_t bytes = SilkRangeCoderGetLength(&rc);
  SilkRangeEncoderWrapUp(&rc);
  if (rc.error != 0 || bytes > kSilkMaxPayloadBytes) return {};
  return std::vector<uint8_t>(rc.buffer, rc.buffer + bytes);
}

inline std::vector<uint8_t> RandomPacket(uint32_t seed, int rateIndex, int frameCount) {
  Random r(seed);
  std::vector<FrameContent> frames;
  for (int i = 0; i < frameCount; ++i) frames.push_back(RandomFrame(r, rateIndex, i == 0));
  return BuildPacket(frames);
}

}  // namespace silk_test
