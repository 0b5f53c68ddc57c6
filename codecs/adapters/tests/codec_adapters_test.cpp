// The codec adapters: each slot its own codec instance, initialise and
// finalise as the dispatch uses them, Speex round trips within the byte
// limits of each band (libspeex called directly is the reference), and
// received payloads of every length handled without reading past them.
#include <gtest/gtest.h>
#include <speex/speex.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include "codec_adapters.h"
#include "testing/codec_test_signals.h"

namespace {

using Samples = std::vector<int16_t>;
using Payload = std::vector<uint8_t>;

constexpr uint8_t kAdapterTypes[] = {7, 8, 9, 10, 11, 12};

double Rate(const CodecAdapter& adapter) { return adapter.frameSamples * 50.0; }

// One direction of one adapter in its own slot.
class Instance {
 public:
  Instance(const CodecAdapter& adapter, bool encoder) : adapter_(adapter), encoder_(encoder) {
    Initialize();
  }
  ~Instance() { (encoder_ ? adapter_.encoderFinalize : adapter_.decoderFinalize)(&slot_); }
  void Initialize() {
    (encoder_ ? adapter_.encoderInitialize : adapter_.decoderInitialize)(&slot_);
  }
  void Finalize() { (encoder_ ? adapter_.encoderFinalize : adapter_.decoderFinalize)(&slot_); }
  Payload Encode(const int16_t* pcm) {
    Payload payload(adapter_.payloadLimit);
    const int bytes = adapter_.encode(&slot_, pcm, payload.data());
    payload.resize(static_cast<size_t>(std::max(bytes, 0)));
    return payload;
  }
  // The payload is copied to a buffer of exactly its length, so that a read
  // past its end is a sanitizer report.
  int Decode(const Payload& payload, Samples* out) {
    std::vector<uint8_t> exact(payload);
    out->assign(adapter_.frameSamples, 0x1234);
    return adapter_.decode(&slot_, exact.data(), exact.size(), out->data());
  }
  CodecAdapterSlot& slot() { return slot_; }

 private:
  const CodecAdapter& adapter_;
  bool encoder_;
  CodecAdapterSlot slot_{};
};

std::vector<Payload> EncodeAll(Instance& encoder, const Samples& pcm, size_t frameSamples) {
  std::vector<Payload> payloads;
  for (size_t at = 0; at + frameSamples <= pcm.size(); at += frameSamples)
    payloads.push_back(encoder.Encode(&pcm[at]));
  return payloads;
}

Samples DecodeAll(Instance& decoder, const std::vector<Payload>& payloads) {
  Samples all, frame;
  for (const Payload& payload : payloads) {
    decoder.Decode(payload, &frame);
    all.insert(all.end(), frame.begin(), frame.end());
  }
  return all;
}

class EveryAdapter : public ::testing::TestWithParam<uint8_t> {
 protected:
  const CodecAdapter& adapter() const { return *CodecAdapterFind(GetParam()); }
  Samples Signal(double pitch = 140.0) const {
    return codec_test::Voice(30, adapter().frameSamples, Rate(adapter()), pitch);
  }
};

TEST(CodecAdapterTable, OnlyTheBuiltCodecsHaveAnAdapter) {
  for (int type = 0; type < 256; ++type) {
    const bool built = (type >= 7 && type <= 12) || type == 14 || type == 15;
    EXPECT_EQ(CodecAdapterFind(static_cast<uint8_t>(type)) != nullptr, built) << type;
  }
  EXPECT_STREQ(CodecAdapterFind(7)->prefix, "Speex_NBand");
  EXPECT_STREQ(CodecAdapterFind(10)->prefix, "G722");
  EXPECT_STREQ(CodecAdapterFind(11)->prefix, "GSM");
  EXPECT_STREQ(CodecAdapterFind(14)->prefix, "SILK_NBand");
  EXPECT_STREQ(CodecAdapterFind(15)->prefix, "SILK_WBand");
}

// A second initialisation keeps the instance and its history; finalising an
// empty slot, or twice, is nothing to do; a new instance starts afresh.
TEST_P(EveryAdapter, InitialiseKeepsAnExistingInstanceAndFinaliseEmptiesTheSlot) {
  const Samples pcm = Signal();
  const size_t n = adapter().frameSamples;
  Instance plain(adapter(), true);
  const std::vector<Payload> expected = EncodeAll(plain, pcm, n);

  Instance reinitialised(adapter(), true);
  std::vector<Payload> actual;
  for (size_t at = 0; at + n <= pcm.size(); at += n) {
    reinitialised.Initialize();
    actual.push_back(reinitialised.Encode(&pcm[at]));
  }
  EXPECT_EQ(actual, expected);

  reinitialised.Finalize();
  EXPECT_EQ(reinitialised.slot().state, nullptr);
  EXPECT_EQ(reinitialised.slot().bits, nullptr);
  reinitialised.Finalize();
  reinitialised.Initialize();
  EXPECT_EQ(EncodeAll(reinitialised, pcm, n), expected);
}

// Two streams of one codec, frames interleaved, code and decode exactly as
// each does alone: no history is shared.
TEST_P(EveryAdapter, InterleavedStreamsKeepTheirOwnHistory) {
  const size_t n = adapter().frameSamples;
  const Samples a = Signal(120.0), b = Signal(210.0);
  Instance aloneA(adapter(), true), aloneB(adapter(), true);
  const std::vector<Payload> payloadsA = EncodeAll(aloneA, a, n),
                             payloadsB = EncodeAll(aloneB, b, n);
  Instance decA(adapter(), false), decB(adapter(), false);
  const Samples pcmA = DecodeAll(decA, payloadsA), pcmB = DecodeAll(decB, payloadsB);

  Instance encoders[2] = {{adapter(), true}, {adapter(), true}};
  Instance decoders[2] = {{adapter(), false}, {adapter(), false}};
  std::vector<Payload> mixed[2];
  Samples decoded[2], frame;
  for (size_t k = 0; k < payloadsA.size(); ++k) {
    for (int s = 0; s < 2; ++s) {
      mixed[s].push_back(encoders[s].Encode(&(s == 0 ? a : b)[k * n]));
      decoders[s].Decode(mixed[s].back(), &frame);
      decoded[s].insert(decoded[s].end(), frame.begin(), frame.end());
    }
  }
  EXPECT_EQ(mixed[0], payloadsA);
  EXPECT_EQ(mixed[1], payloadsB);
  EXPECT_EQ(decoded[0], pcmA);
  EXPECT_EQ(decoded[1], pcmB);
}

// Every decoder is told the real length: longer than the codec's frame is
// refused with silence, shorter (empty included) is concealed as a whole
// frame, and nothing past the payload is read.
TEST_P(EveryAdapter, ReceivedPayloadsOfEveryLengthStayInsideTheirBytes) {
  const size_t n = adapter().frameSamples;
  Instance encoder(adapter(), true), decoder(adapter(), false);
  const std::vector<Payload> payloads = EncodeAll(encoder, Signal(), n);
  Samples out;
  for (size_t k = 0; k < 5; ++k)
    ASSERT_GE(decoder.Decode(payloads[k], &out), static_cast<int>(n) - 2);

  Payload tooLong(payloads[5]);
  tooLong.resize(adapter().payloadLimit + 1u, 0x55);
  EXPECT_EQ(decoder.Decode(tooLong, &out), CODEC_ADAPTER_REFUSED);
  EXPECT_EQ(out, Samples(n, 0));

  for (size_t length = 0; length < payloads[6].size(); ++length) {
    SCOPED_TRACE(length);
    const Payload shorter(payloads[6].begin(), payloads[6].begin() + length);
    const int written = decoder.Decode(shorter, &out);
    EXPECT_EQ(written, static_cast<int>(n));
    EXPECT_LT(std::count(out.begin(), out.end(), 0x1234), static_cast<long>(n / 8))
        << "the frame is written";
  }
  EXPECT_EQ(decoder.Decode(payloads[7], &out), static_cast<int>(n)) << "decodes on after";
}

// A slot whose instance could not be allocated produces nothing.
TEST_P(EveryAdapter, AnEmptySlotWritesNothing) {
  CodecAdapterSlot empty{};
  const Samples pcm = Signal();
  Payload payload(adapter().payloadLimit, 0xEE);
  EXPECT_EQ(adapter().encode(&empty, pcm.data(), payload.data()), CODEC_ADAPTER_EMPTY);
  EXPECT_EQ(payload, Payload(adapter().payloadLimit, 0xEE));
  Samples out(adapter().frameSamples, 7);
  EXPECT_EQ(adapter().decode(&empty, payload.data(), 10, out.data()), CODEC_ADAPTER_EMPTY);
  EXPECT_EQ(out, Samples(adapter().frameSamples, 7));
  adapter().decoderFinalize(&empty);
}

INSTANTIATE_TEST_SUITE_P(G722GsmSpeex, EveryAdapter, ::testing::ValuesIn(kAdapterTypes));

// Speex against the library called directly, per band: the same payloads,
// each within the band's byte limit, the same decoded frames, and decoded
// audio that follows the input.
struct SpeexBand {
  uint8_t type;
  const SpeexMode* mode;
  size_t limit;
};

void PrintTo(const SpeexBand& band, std::ostream* os) { *os << "codec type " << int(band.type); }

class SpeexRoundTrip : public ::testing::TestWithParam<SpeexBand> {};

std::vector<Payload> LibraryEncode(const SpeexMode* mode, const Samples& pcm, size_t n,
                                   size_t limit) {
  void* state = speex_encoder_init(mode);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<Payload> payloads;
  for (size_t at = 0; at + n <= pcm.size(); at += n) {
    Samples frame(pcm.begin() + static_cast<long>(at), pcm.begin() + static_cast<long>(at + n));
    speex_bits_reset(&bits);
    speex_encode_int(state, frame.data(), &bits);
    Payload payload(limit);
    payload.resize(static_cast<size_t>(
        speex_bits_write(&bits, reinterpret_cast<char*>(payload.data()), static_cast<int>(limit))));
    payloads.push_back(payload);
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(state);
  return payloads;
}

Samples LibraryDecode(const SpeexMode* mode, const std::vector<Payload>& payloads, size_t n) {
  void* state = speex_decoder_init(mode);
  SpeexBits bits;
  speex_bits_init(&bits);
  Samples all(payloads.size() * n);
  for (size_t k = 0; k < payloads.size(); ++k) {
    speex_bits_read_from(&bits, reinterpret_cast<const char*>(payloads[k].data()),
                         static_cast<int>(payloads[k].size()));
    speex_decode_int(state, &bits, &all[k * n]);
  }
  speex_bits_destroy(&bits);
  speex_decoder_destroy(state);
  return all;
}

// The largest normalised correlation of out against in over lags up to
// two frames (the codec delays its output), and the level ratio.
double BestCorrelation(const Samples& in, const Samples& out, size_t maxLag) {
  double best = 0;
  for (size_t lag = 0; lag <= maxLag; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = maxLag; i + lag < out.size() && i < in.size(); ++i) {
      xy += double(in[i]) * out[i + lag];
      xx += double(in[i]) * in[i];
      yy += double(out[i + lag]) * out[i + lag];
    }
    if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
  }
  return best;
}

double Level(const Samples& pcm) {
  double sum = 0;
  for (int16_t s : pcm) sum += double(s) * s;
  return std::sqrt(sum / static_cast<double>(pcm.size()));
}

TEST_P(SpeexRoundTrip, PayloadsWithinTheBandLimitDecodeLikeTheLibrary) {
  const SpeexBand band = GetParam();
  const CodecAdapter& adapter = *CodecAdapterFind(band.type);
  EXPECT_EQ(adapter.payloadLimit, band.limit);
  int frameSize = 0;
  void* probe = speex_decoder_init(band.mode);
  speex_decoder_ctl(probe, SPEEX_GET_FRAME_SIZE, &frameSize);
  speex_decoder_destroy(probe);
  const size_t n = static_cast<size_t>(frameSize);
  ASSERT_EQ(adapter.frameSamples, n);

  const Samples pcm = codec_test::Voice(50, n, Rate(adapter));
  Instance encoder(adapter, true), decoder(adapter, false);
  const std::vector<Payload> payloads = EncodeAll(encoder, pcm, n);
  EXPECT_EQ(payloads, LibraryEncode(band.mode, pcm, n, band.limit));
  for (const Payload& payload : payloads) {
    EXPECT_GE(payload.size(), 1u);
    EXPECT_LE(payload.size(), band.limit);
  }
  const Samples decoded = DecodeAll(decoder, payloads);
  EXPECT_EQ(decoded, LibraryDecode(band.mode, payloads, n));
  // A perceptual coder with the decoder's enhancement on keeps the sound,
  // not the waveform: a loose match of shape and level.
  EXPECT_GT(BestCorrelation(pcm, decoded, 2 * n), 0.4);
  EXPECT_NEAR(Level(decoded) / Level(pcm), 1.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P(ThreeBands, SpeexRoundTrip,
                         ::testing::Values(SpeexBand{7, &speex_nb_mode, 38},
                                           SpeexBand{8, &speex_wb_mode, 70},
                                           SpeexBand{9, &speex_uwb_mode, 90}));

// The first G.722 frame comes out two samples short (the decoder runs one
// code behind); the frames after it are whole.
TEST(G722Adapter, FirstDecodedFrameIsTwoSamplesShort) {
  const CodecAdapter& adapter = *CodecAdapterFind(10);
  Instance encoder(adapter, true), decoder(adapter, false);
  const std::vector<Payload> payloads = EncodeAll(encoder, codec_test::Voice(3, 320, 16000), 320);
  Samples out;
  EXPECT_EQ(decoder.Decode(payloads[0], &out), 318);
  EXPECT_EQ(decoder.Decode(payloads[1], &out), 320);
}

// A GSM frame without its 0xD signature nibble is not GSM: refused.
TEST(GsmAdapter, AFrameWithoutItsSignatureIsRefused) {
  const CodecAdapter& adapter = *CodecAdapterFind(11);
  Instance decoder(adapter, false);
  Samples out;
  EXPECT_EQ(decoder.Decode(Payload(33, 0x00), &out), CODEC_ADAPTER_REFUSED);
  EXPECT_EQ(decoder.Decode(Payload(33, 0xD0), &out), 160);
}

}  // namespace
