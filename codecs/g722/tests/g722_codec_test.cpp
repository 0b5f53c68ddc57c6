// G.722 at 48 kbit/s: bit-exactness against spandsp's packed 48 kbit/s mode
// in both directions, and the handling of payloads of the wrong size.
#include <gtest/gtest.h>
extern "C" {
#include <spandsp.h>
}

#include <algorithm>
#include <string>
#include <vector>

#include "g722_codec.h"
#include "testing/codec_test_signals.h"

namespace {

using codec_test::Samples;
using Payload = std::vector<uint8_t>;

Samples Speech() {
  return codec_test::ReadPcm(std::string(G722_TEST_DATA) + "/speech_16k.raw", G722_FRAME_SAMPLES);
}

// Equality covers the per-call counts too, so two decoders that give the same samples but split
// them differently between calls do not compare equal.
struct Decoded {
  Samples pcm;
  std::vector<int> counts;  // samples per call
  bool operator==(const Decoded& o) const { return pcm == o.pcm && counts == o.counts; }
};

// One state runs through the whole signal because the payloads form a continuous stream. The
// length of pcm must be a multiple of 320, since each call reads a full frame from &pcm[at].
std::vector<Payload> EncodeOurs(const Samples& pcm) {
  G722State* state = G722EncoderCreate();
  std::vector<Payload> payloads;
  for (size_t at = 0; at < pcm.size(); at += G722_FRAME_SAMPLES) {
    Payload payload(G722_PAYLOAD_BYTES);
    EXPECT_EQ(G722_PAYLOAD_BYTES, G722Encode(state, payload.data(), &pcm[at]));
    // 320 samples make 160 codes of 6 bits, 960 bits or exactly 120 bytes, so no bits may be left
    // waiting between frames.
    EXPECT_EQ(0, state->txBitCount);
    payloads.push_back(payload);
  }
  G722Destroy(state);
  return payloads;
}

// The reference side: a null first argument makes spandsp allocate the state, and G722_PACKED
// selects codes packed across byte boundaries instead of one code per byte.
std::vector<Payload> EncodeSpandsp(const Samples& pcm) {
  g722_encode_state_t* reference = g722_encode_init(nullptr, 48000, G722_PACKED);
  std::vector<Payload> payloads;
  for (size_t at = 0; at < pcm.size(); at += G722_FRAME_SAMPLES) {
    Payload payload(G722_PAYLOAD_BYTES);
    EXPECT_EQ(G722_PAYLOAD_BYTES,
              g722_encode(reference, payload.data(), &pcm[at], G722_FRAME_SAMPLES));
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
    // A refused payload returns -1; clamping it to 0 appends nothing instead of forming a range
    // that ends before it starts.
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
  for (const codec_test::Signal& signal :
       codec_test::Signals(Speech(), G722_FRAME_SAMPLES, 16000)) {
    SCOPED_TRACE(signal.name);
    std::vector<Payload> ours = EncodeOurs(signal.pcm);
    // A mismatch ends the test here, so the decoders are compared only on payloads that both
    // encoders agree on.
    ASSERT_EQ(EncodeSpandsp(signal.pcm), ours);
    Decoded decoded = DecodeOurs(ours);
    EXPECT_EQ(DecodeSpandsp(ours), decoded);
    // The output runs one code behind the payloads: 318 samples first.
    EXPECT_EQ(318, decoded.counts.front());
    // This needs a signal of at least two frames; with one, front and back would be the same 318.
    EXPECT_EQ(320, decoded.counts.back());
  }
}

TEST(G722BitExact, DecoderMatchesSpandspOnRandomPayloads) {
  // Random bytes reach the codes an encoder never sends (lower-band 0..3).
  std::vector<Payload> payloads;
  // All 400 payloads pass through one state per decoder, so a band state that drifts apart in one
  // payload can still show up in a later one.
  for (uint32_t seed = 1; seed <= 400; ++seed)
    payloads.push_back(codec_test::RandomBytes(G722_PAYLOAD_BYTES, seed));
  EXPECT_EQ(DecodeSpandsp(payloads), DecodeOurs(payloads));
}

// Each code yields two samples, so the first call turns 159 of its 160 codes into 318 samples and
// the state carries the last one over. That code appears as samples 318 and 319, the first pair of
// the second call.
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

// Before payload 10 the decoder is given one extra payload of the wrong size, then the stream
// carries on with the real one. The collected samples must equal an undisturbed run, which shows
// that the state was not touched.
TEST(G722DecoderDamage, WrongSizedPayloadsPlaySilenceAndKeepTheStream) {
  std::vector<Payload> payloads = EncodeOurs(Speech());
  // The speech must encode to at least 20 payloads, because resize would fill a shortfall with
  // empty ones.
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
        Payload wrong(payloads[i].begin(),
                      payloads[i].begin() + std::min(c.size, payloads[i].size()));
        wrong.resize(c.size, 0);  // exact size: ASan sees any over-read
        // A non-zero fill, so that the check for silence fails if the decoder leaves the buffer
        // unwritten.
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
