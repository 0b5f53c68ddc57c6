// AMR-WB through the codec dispatch: each encoder state owns its encoder and
// codes at the mode and DTX setting it was given, exactly as the codec called
// directly, without touching the caller's samples; each decoder state owns its
// decoder, payloads decode exactly as the codec called directly (vo-amrwbenc
// makes them), the no-data header decodes as no data, and payloads of any
// length are concealed or refused without a read past their end or a write
// into the caller's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "amrwb.h"
#include "qor_codec_config.h"

extern "C" {
#include <vo-amrwbenc/enc_if.h>
}

namespace {

using Samples = std::vector<T_Qor_Int16>;
using Payload = std::vector<T_Qor_UInt8>;

// 20 ms at 16 kHz, the number of samples in one AMR-WB frame. Every buffer and loop step below
// counts in it.
constexpr size_t kFrame = 320;

// Two seconds of a gliding tone over noise, then a second of near silence
// (DTX sends SID and no-data frames there).
Samples Signal() {
  // 48000 samples are three seconds, or 150 whole frames, so no tail is dropped by the frame
  // loops.
  Samples pcm;
  T_Qor_UInt32 seed = 3;
  for (size_t i = 0; i < 48000; ++i) {
    // A linear congruential step on an unsigned 32-bit value: it wraps by definition, so each run
    // makes the same noise and two calls of Signal() give equal streams.
    seed = seed * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / 16000.0;
    const double tone = i < 32000 ? 6000.0 * std::sin(2 * M_PI * (200 + 300 * t) * t) : 0.0;
    // The top five bits of the seed are 0 to 31, so the noise is -16 to 15. With a tone of at most
    // 6000 the sum stays well inside 16 bits.
    pcm.push_back(static_cast<T_Qor_Int16>(tone + static_cast<int>(seed >> 27) - 16));
  }
  return pcm;
}

// DTX is on here (the last argument of E_IF_encode), so payload lengths vary: speech frames by
// mode, short SID frames, and one-byte frames without data. 64 bytes hold the longest, 61 at mode
// 8.
std::vector<Payload> Encode(const Samples& pcm, int mode) {
  void* encoder = E_IF_init();
  std::vector<Payload> payloads;
  for (size_t at = 0; at + kFrame <= pcm.size(); at += kFrame) {
    T_Qor_UInt8 out[64] = {};
    const int length = E_IF_encode(encoder, mode, &pcm[at], out, 1);
    payloads.emplace_back(out, out + length);
  }
  E_IF_exit(encoder);
  return payloads;
}

// Owns one decoder state from construction to destruction, so two objects in a test are two
// separate histories. The config is zero apart from the codec type.
struct DispatchDecoder {
  explicit DispatchDecoder(T_Qor_UInt8 type) {
    T_Qor_CodecConfig config{};
    config.codecType = type;
    EXPECT_EQ(Qor_CodecDecoderInitialize(&hState, &config), 10);
  }
  ~DispatchDecoder() { Qor_CodecDecoderFinalize(&hState); }
  // The length is passed apart from the payload so that a test can offer a prefix of a frame. The
  // payload comes by value and is compared with a copy after the call, which shows any write into
  // it. On success out is cut to the samples reported; on refusal it keeps its full room of
  // 0x5555.
  T_Qor_Status Decode(Payload payload, size_t length, Samples* out, T_Qor_UInt16 room = 640) {
    out->assign(room, 0x5555);
    const Payload before = payload;
    // In and out: the room in samples goes in, the number decoded comes back.
    T_Qor_UInt16 count = room;
    const T_Qor_Status status = Qor_CodecDecode(
        hState, payload.data(), static_cast<T_Qor_UInt16>(length), out->data(), &count);
    EXPECT_EQ(payload, before) << "the caller's payload is left as it was";
    if (status == 10) out->resize(count);
    return status;
  }
  T_Qor_CodecDecoderState hState = nullptr;
};

// The expected side: the codec without the dispatch. Its calls answer 0 for success where the
// dispatch answers 10. The decoder state carries over between calls, so it has to see the same
// payloads in the same order as its dispatch counterpart.
struct DirectDecoder {
  DirectDecoder() { EXPECT_EQ(AMRWB_Decoder_Initialize(&decoder), 0); }
  ~DirectDecoder() { AMRWB_Decoder_Finalize(&decoder); }
  Samples Decode(const Payload& payload, size_t length) {
    Samples pcm(kFrame);
    AmrWbDecodePayload(&decoder, payload.data(), length, pcm.data());
    return pcm;
  }
  AmrWbDecoder decoder{};
};

}  // namespace

TEST(AmrWbDispatch, InterleavedStatesDecodeLikeTheCodecCalledDirectly) {
  const std::vector<Payload> a = Encode(Signal(), 2);
  const std::vector<Payload> b = Encode(Signal(), 8);
  // The two AMR-WB types get different streams in turn. If they shared any decoder state, one
  // stream would disturb the other and differ from its direct decoder.
  DispatchDecoder decA(e_Qor_Codec_AmrWb), decB(e_Qor_Codec_AmrWb2);
  DirectDecoder directA, directB;
  Samples out;
  size_t sid = 0, noData = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    ASSERT_EQ(decA.Decode(a[k], a[k].size(), &out), 10);
    ASSERT_EQ(out, directA.Decode(a[k], a[k].size())) << "frame " << k;
    ASSERT_EQ(decB.Decode(b[k], b[k].size(), &out), 10);
    ASSERT_EQ(out, directB.Decode(b[k], b[k].size())) << "frame " << k;
    // The frame type is in bits 3 to 6 of the header byte. These counts prove that the stream
    // really held SID and no-data frames, so the comparison covers them too.
    sid += ((a[k][0] >> 3) & 15) == kAmrWbFrameTypeSid;
    noData += ((a[k][0] >> 3) & 15) == kAmrWbNoData;
  }
  EXPECT_GT(sid, 0u);
  EXPECT_GT(noData, 0u);
}

TEST(AmrWbDispatch, TheNoDataHeaderDecodesAsNoData) {
  const std::vector<Payload> speech = Encode(Signal(), 4);
  DispatchDecoder dispatch(e_Qor_Codec_AmrWb);
  DirectDecoder direct;
  Samples out;
  // Concealment builds on past frames, so both decoders first take the same 20 speech frames. The
  // direct result is dropped, as the call is needed just to advance its state.
  for (size_t k = 0; k < 20; ++k) {
    ASSERT_EQ(dispatch.Decode(speech[k], speech[k].size(), &out), 10);
    direct.Decode(speech[k], speech[k].size());
  }
  // The shift binds before the or: frame type in bits 3 to 6, and 4 sets the quality bit.
  const Payload noData = {kAmrWbNoData << 3 | 4};
  ASSERT_EQ(dispatch.Decode(noData, 1, &out), 10);
  EXPECT_EQ(out, direct.Decode(noData, 1));
}

TEST(AmrWbDispatch, PayloadsOfAnyLengthAreConcealedOrRefused) {
  const std::vector<Payload> speech = Encode(Signal(), 8);
  DispatchDecoder dispatch(e_Qor_Codec_AmrWb);
  DirectDecoder direct;
  const Payload& frame = speech[10];
  Samples out;
  // Starts at 0, the empty payload, and ends at the full frame. Both decoders take every length in
  // the same order, so their histories stay equal and the outputs can be compared exactly.
  for (size_t length = 0; length <= frame.size(); ++length) {
    ASSERT_EQ(dispatch.Decode(frame, length, &out), 10) << length;
    EXPECT_EQ(out, direct.Decode(frame, length)) << length;
  }
  Payload tooLong = frame;
  tooLong.push_back(0);
  EXPECT_NE(dispatch.Decode(tooLong, tooLong.size(), &out), 10);
  EXPECT_NE(dispatch.Decode(frame, frame.size(), &out, 319), 10) << "room for less than a frame";
}

// The mode is given as a single bit, 2 << mode: mode 2 is 8 and mode 8 is 512. Mode and DTX are
// set on the state after it is initialised and before its first frame.
struct DispatchEncoder {
  explicit DispatchEncoder(T_Qor_UInt8 type, T_Qor_UInt16 modeBit, bool dtx) {
    T_Qor_CodecConfig config{};
    config.codecType = type;
    EXPECT_EQ(Qor_CodecEncoderInitialize(&hState, &config), 10);
    EXPECT_EQ(Qor_CodecSetAmrMode(hState, modeBit), 10);
    EXPECT_EQ(Qor_CodecSetAmrDtx(hState, dtx), 10);
  }
  ~DispatchEncoder() { Qor_CodecEncoderFinalize(&hState); }
  T_Qor_CodecEncoderState hState = nullptr;
};

TEST(AmrWbDispatch, EncoderStatesCodeAsTheCodecAtTheirModeAndDtx) {
  const Samples pcm = Signal();
  struct Stream {
    T_Qor_UInt8 type;
    int mode;
    bool dtx;
  };
  const Stream streams[] = {{e_Qor_Codec_AmrWb, 2, true}, {e_Qor_Codec_AmrWb2, 8, false}};
  DispatchEncoder a(streams[0].type, 2u << streams[0].mode, streams[0].dtx);
  DispatchEncoder b(streams[1].type, 2u << streams[1].mode, streams[1].dtx);
  DispatchEncoder* dispatch[] = {&a, &b};
  AmrWbEncoder direct[2];
  for (AmrWbEncoder& e : direct) ASSERT_EQ(AMRWB_Encoder_Initialize(&e), 0);
  size_t sid = 0;
  for (size_t at = 0; at + kFrame <= pcm.size(); at += kFrame) {
    // Interleaved frames: the two states never share a history.
    for (int s = 0; s < 2; ++s) {
      // A copy, so that the check against pcm below would show an encoder that altered its input.
      const Samples frame(pcm.begin() + at, pcm.begin() + at + kFrame);
      T_Qor_UInt8 payload[80] = {}, expected[80] = {};
      T_Qor_UInt16 length = sizeof payload;
      ASSERT_EQ(Qor_CodecEncode(dispatch[s]->hState, frame.data(), kFrame, payload, &length), 10);
      const int want =
          AmrWbEncodePayload(&direct[s], streams[s].mode, frame.data(), expected, streams[s].dtx);
      ASSERT_EQ(length, want);
      EXPECT_TRUE(std::equal(payload, payload + length, expected)) << "frame " << at / kFrame;
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), pcm.begin() + at)) << "input unchanged";
      const int frameType = (payload[0] >> 3) & 15;
      // 0x87 picks the top bit, the quality bit and the two low padding bits; just the quality bit
      // may be set. Mode 2 gives 2 * 8 + 4 = 20, and 20 & 0x87 is 4.
      EXPECT_EQ(payload[0] & 0x87, 4) << "header frame type * 8 + 4";
      // Type 9 is the AMR-WB SID frame. The stream without DTX must show its own mode in every
      // frame, so the count comes from the stream with DTX.
      if (frameType == 9) ++sid;
      if (!streams[s].dtx) {
        EXPECT_EQ(frameType, streams[s].mode);
      }
    }
  }
  EXPECT_GT(sid, 0u) << "DTX sends comfort noise in the quiet second";
  for (AmrWbEncoder& e : direct) AMRWB_Encoder_Finalize(&e);

  // State a codes at mode 2, where a frame is 33 bytes, and is still refused at 60: the room is
  // measured against the largest AMR-WB payload, not against the current mode.
  T_Qor_UInt8 small[60];
  T_Qor_UInt16 room = sizeof small;
  EXPECT_NE(Qor_CodecEncode(a.hState, pcm.data(), kFrame, small, &room), 10)
      << "61 bytes of room needed";
}
