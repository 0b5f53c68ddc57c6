// iLBC (codec type 12) through the codec dispatch: 160 samples in, 38 bytes
// out, the same payloads and samples as the codec called directly; a
// payload of another length is concealed (shorter) or refused (longer, a
// 30 ms frame among them), never read past its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ilbc_codec.h"
#include "qor_codec_config.h"
#include "testing/codec_test_signals.h"

namespace {

using Samples = std::vector<T_Qor_Int16>;
using Payload = std::vector<T_Qor_UInt8>;

Samples Speech() { return codec_test::ReadPcm(AUDIO_SPEECH_8K, 160); }

// One encoder and one decoder state, both ended with the object. The codec type is the one field
// set, so the dispatch has to work with a frameMs of 0 for iLBC.
struct Codec {
  Codec() {
    T_Qor_CodecConfig config{};
    config.codecType = 12;
    EXPECT_EQ(Qor_CodecEncoderInitialize(&encoder, &config), 10);
    EXPECT_EQ(Qor_CodecDecoderInitialize(&decoder, &config), 10);
  }
  ~Codec() {
    Qor_CodecEncoderFinalize(&encoder);
    Qor_CodecDecoderFinalize(&decoder);
  }
  Payload Encode(const T_Qor_Int16* pcm) {
    // 64 bytes are more than the 38 of a 20 ms frame, so the length that comes back is the codec's
    // own and not the room.
    Payload payload(64);
    T_Qor_UInt16 length = static_cast<T_Qor_UInt16>(payload.size());
    EXPECT_EQ(Qor_CodecEncode(encoder, pcm, 160, payload.data(), &length), 10);
    payload.resize(length);
    return payload;
  }
  // From a heap copy of exactly the payload's length.
  T_Qor_Status Decode(const Payload& payload, Samples* out) {
    std::unique_ptr<T_Qor_UInt8[]> exact(new T_Qor_UInt8[payload.size()]);
    std::copy(payload.begin(), payload.end(), exact.get());
    // Also more than the 240 samples of a 30 ms frame. A refusal leaves out empty.
    out->assign(400, 0x4321);
    T_Qor_UInt16 count = static_cast<T_Qor_UInt16>(out->size());
    const T_Qor_Status status = Qor_CodecDecode(
        decoder, exact.get(), static_cast<T_Qor_UInt16>(payload.size()), out->data(), &count);
    out->resize(status == 10 ? count : 0);
    return status;
  }
  T_Qor_CodecEncoderState encoder = nullptr;
  T_Qor_CodecDecoderState decoder = nullptr;
};

TEST(IlbcDispatch, StreamsEqualTheCodecCalledDirectly) {
  const Samples pcm = Speech();
  ASSERT_GE(pcm.size(), 50u * 160) << "speech fixture missing";
  Codec codec;
  // The direct codec keeps its own states beside those in codec, and both sides must see every
  // frame in order for the streams to stay equal.
  IlbcEncoderState* encoder = IlbcEncoderCreate();
  IlbcDecoderState* decoder = IlbcDecoderCreate();
  Samples out;
  for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
    const Payload payload = codec.Encode(&pcm[at]);
    float in[ILBC_FRAME_SAMPLES], decoded[ILBC_FRAME_SAMPLES];
    // The direct codec works on floats. The samples are converted as they are, without scaling,
    // and IlbcToPcm brings the decoded ones back to 16 bits.
    std::copy_n(&pcm[at], 160, in);
    Payload direct(ILBC_PAYLOAD_BYTES);
    IlbcEncodeFrame(encoder, in, direct.data());
    ASSERT_EQ(payload, direct) << at / 160;
    ASSERT_EQ(codec.Decode(payload, &out), 10);
    // The direct payload was just found equal to the dispatch one, so both decoders work on the
    // same bytes.
    IlbcDecodeFrame(decoder, decoded, direct.data(), direct.size());
    Samples expected(160);
    IlbcToPcm(decoded, 160, expected.data());
    ASSERT_EQ(out, expected) << at / 160;
  }
  IlbcEncoderDestroy(encoder);
  IlbcDecoderDestroy(decoder);
}

TEST(IlbcDispatch, OtherLengthsAreConcealedOrRefused) {
  const Samples pcm = Speech();
  ASSERT_GE(pcm.size(), 10u * 160) << "speech fixture missing";
  Codec codec;
  std::vector<Payload> payloads;
  for (size_t k = 0; k < 10; ++k) payloads.push_back(codec.Encode(&pcm[k * 160]));
  Samples out;
  // Four good frames first, so that concealment has speech to build on.
  for (size_t k = 0; k < 4; ++k) ASSERT_EQ(codec.Decode(payloads[k], &out), 10);
  Payload thirtyMs(payloads[4]);
  // 50 bytes is the size of a 30 ms iLBC frame. The first 38 are a valid 20 ms frame, which must
  // not be decoded on its own.
  thirtyMs.resize(50, 0x33);
  EXPECT_EQ(codec.Decode(thirtyMs, &out), 29);
  // The two ends of the short range: nothing at all, and 37 bytes, one less than a frame.
  for (const Payload& shorter :
       {Payload{}, Payload(payloads[5].begin(), payloads[5].begin() + 37)}) {
    EXPECT_EQ(codec.Decode(shorter, &out), 10);
    EXPECT_EQ(out.size(), 160u);
  }
  // The state is still usable after one refusal and two concealed frames.
  EXPECT_EQ(codec.Decode(payloads[6], &out), 10);
}

}  // namespace
