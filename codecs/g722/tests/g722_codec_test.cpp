// G.722 at 48 kbit/s: bit-exactness against spandsp's packed 48 kbit/s mode
// in both directions, and the handling of payloads of the wrong size.
#include <gtest/gtest.h>
extern "C" {
#include <spandsp.h>
}

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "g722_codec.h"

namespace {

using Samples = std::vector<int16_t>;
using Payload = std::vector<uint8_t>;

Samples ReadFixture(const std::string& name) {
  std::ifstream in(std::string(G722_TEST_DATA) + "/" + name, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Samples pcm(bytes.size() / 2 / G722_FRAME_SAMPLES * G722_FRAME_SAMPLES);
  for (size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return pcm;
}

uint32_t NextRandom(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8;
}

Samples Generate(size_t frames, const std::function<int16_t(size_t, uint32_t&)>& sample) {
  Samples pcm(frames * G722_FRAME_SAMPLES);
  uint32_t seed = 4242;
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = sample(i, seed);
  return pcm;
}

Samples Louder(Samples pcm, int gain) {
  for (int16_t& s : pcm) s = static_cast<int16_t>(std::clamp(s * gain, -32768, 32767));
  return pcm;
}

struct Signal {
  const char* name;
  Samples pcm;
};

std::vector<Signal> Signals() {
  Samples speech = ReadFixture("speech_16k.raw");
  return {
      {"speech", speech},
      {"speech clipped at full scale", Louder(speech, 8)},
      {"silence", Samples(50 * G722_FRAME_SAMPLES, 0)},
      {"full-scale noise", Generate(50, [](size_t, uint32_t& seed) { return static_cast<int16_t>(NextRandom(seed)); })},
      {"full-scale alternation", Generate(20, [](size_t i, uint32_t&) { return static_cast<int16_t>(i & 1 ? 32767 : -32768); })},
      {"full-scale square", Generate(30, [](size_t i, uint32_t&) { return static_cast<int16_t>((i / 11) & 1 ? 32767 : -32768); })},
      {"full-scale sweep", Generate(50, [](size_t i, uint32_t&) {
         double t = static_cast<double>(i) / 16000.0;
         return static_cast<int16_t>(32767.0 * std::sin(2.0 * M_PI * (50.0 + 7950.0 * t / 2.0) * t));
       })},
  };
}

struct Decoded {
  Samples pcm;
  std::vector<int> counts;  // samples per call
  bool operator==(const Decoded& o) const { return pcm == o.pcm && counts == o.counts; }
};

std::vector<Payload> EncodeOurs(const Samples& pcm) {
  G722State* state = G722EncoderCreate();
  std::vector<Payload> payloads;
  for (size_t at = 0; at < pcm.size(); at += G722_FRAME_SAMPLES) {
    Payload payload(G722_PAYLOAD_BYTES);
    EXPECT_EQ(G722_PAYLOAD_BYTES, G722Encode(state, payload.data(), &pcm[at]));
    EXPECT_EQ(0, state->txBitCount);
    payloads.push_back(payload);
  }
  G722Destroy(state);
  return payloads;
}

std::vector<Payload> EncodeSpandsp(const Samples& pcm) {
  g722_encode_state_t* reference = g722_encode_init(nullptr, 48000, G722_PACKED);
  std::vector<Payload> payloads;
  for (size_t at = 0; at < pcm.size(); at += G722_FRAME_SAMPLES) {
    Payload payload(G722_PAYLOAD_BYTES);
    EXPECT_EQ(G722_PAYLOAD_BYTES, g722_encode(reference, payload.data(), &pcm[at], G722_FRAME_SAMPLES));
    payloads.push_back(payload);
  }
  g722_encode_free(reference);
  return payloads;
}

Decoded DecodeOurs(const std::vector<Payload>& payloads) {
  G722State* state = G722DecoderCreate();
  Decoded out;
  for (const Payload& payload : payloads) {
    int16_t pcm[G722_FRAME_SAMPLES];
    int n = G722Decode(state, pcm, payload.data(), payload.size());
    out.counts.push_back(n);
    out.pcm.insert(out.pcm.end(), pcm, pcm + std::max(n, 0));
  }
  G722Destroy(state);
  return out;
}

Decoded DecodeSpandsp(const std::vector<Payload>& payloads) {
  g722_decode_state_t* reference = g722_decode_init(nullptr, 48000, G722_PACKED);
  Decoded out;
  for (const Payload& payload : payloads) {
    int16_t pcm[G722_FRAME_SAMPLES + 2];
    int n = g722_decode(reference, pcm, payload.data(), static_cast<int>(payload.size()));
    out.counts.push_back(n);
    out.pcm.insert(out.pcm.end(), pcm, pcm + n);
  }
  g722_decode_free(reference);
  return out;
}

TEST(G722BitExact, EncoderAndDecoderMatchSpandspOnEverySignal) {
  for (const Signal& signal : Signals()) {
    SCOPED_TRACE(signal.name);
    std::vector<Payload> ours = EncodeOurs(signal.pcm);
    ASSERT_EQ(EncodeSpandsp(signal.pcm), ours);
    Decoded decoded = DecodeOurs(ours);
    EXPECT_EQ(DecodeSpandsp(ours), decoded);
    // The output runs one code behind the payloads: 318 samples first.
    EXPECT_EQ(318, decoded.counts.front());
    EXPECT_EQ(320, decoded.counts.back());
  }
}

TEST(G722BitExact, DecoderMatchesSpandspOnRandomPayloads) {
  // Random bytes reach the codes an encoder never sends (lower-band 0..3).
  uint32_t seed = 99;
  std::vector<Payload> payloads(400, Payload(G722_PAYLOAD_BYTES));
  for (Payload& payload : payloads) {
    for (uint8_t& byte : payload) byte = static_cast<uint8_t>(NextRandom(seed));
  }
  EXPECT_EQ(DecodeSpandsp(payloads), DecodeOurs(payloads));
}

TEST(G722BitExact, LastCodeOfAPayloadOpensTheNextDecode) {
  Payload first(G722_PAYLOAD_BYTES, 0x55);
  Payload second(G722_PAYLOAD_BYTES, 0x55);
  Payload changedTail = first;
  changedTail.back() = 0xAA;  // changes only the payload's last code
  Decoded plain = DecodeOurs({first, second});
  Decoded changed = DecodeOurs({changedTail, second});
  EXPECT_TRUE(std::equal(plain.pcm.begin(), plain.pcm.begin() + 318, changed.pcm.begin()));
  EXPECT_NE(Samples(plain.pcm.begin() + 318, plain.pcm.begin() + 320),
            Samples(changed.pcm.begin() + 318, changed.pcm.begin() + 320));
}

struct WrongSize {
  const char* name;
  size_t size;
  int expected;
};

TEST(G722DecoderDamage, WrongSizedPayloadsPlaySilenceAndKeepTheStream) {
  std::vector<Payload> payloads = EncodeOurs(ReadFixture("speech_16k.raw"));
  payloads.resize(20);
  const Decoded expected = DecodeOurs(payloads);
  const WrongSize cases[] = {
      {"empty", 0, G722_FRAME_SAMPLES},
      {"one byte short", G722_PAYLOAD_BYTES - 1, G722_FRAME_SAMPLES},
      {"one byte too long", G722_PAYLOAD_BYTES + 1, G722_DECODE_REFUSED},
  };
  for (const WrongSize& c : cases) {
    SCOPED_TRACE(c.name);
    G722State* state = G722DecoderCreate();
    Samples pcm;
    for (size_t i = 0; i < payloads.size(); ++i) {
      int16_t frame[G722_FRAME_SAMPLES];
      if (i == 10) {
        Payload wrong(payloads[i].begin(), payloads[i].begin() + std::min(c.size, payloads[i].size()));
        wrong.resize(c.size, 0);  // exact size: ASan sees any over-read
        std::fill(frame, frame + G722_FRAME_SAMPLES, 0x5555);
        EXPECT_EQ(c.expected, G722Decode(state, frame, wrong.data(), wrong.size()));
        EXPECT_EQ(Samples(G722_FRAME_SAMPLES, 0), Samples(frame, frame + G722_FRAME_SAMPLES));
      }
      int n = G722Decode(state, frame, payloads[i].data(), payloads[i].size());
      pcm.insert(pcm.end(), frame, frame + n);
    }
    EXPECT_EQ(expected.pcm, pcm);
    G722Destroy(state);
  }
}

}  // namespace
