// AMR-NB, G.722, GSM and Speex through the codec dispatch: streams equal the
// codecs called directly (opencore-amrnb is the AMR-NB send-side peer), each
// codec state has its own history, and received payloads of any length are
// concealed or refused without a read past their end.
#include <gtest/gtest.h>
#include <opencore-amrnb/interf_enc.h>
#include <speex/speex.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <vector>

#include "amrnb.h"
#include "g722_codec.h"
#include "gsm_codec.h"
#include "qor_codec_config.h"

namespace {

using Samples = std::vector<T_Qor_Int16>;
using Payload = std::vector<T_Qor_UInt8>;

// Raw 16-bit samples, read in whole 160-sample blocks: fread answers 1 just for a full block, so
// an incomplete last one is left out. A file that can't be opened gives an empty vector.
Samples Speech8k() {
  Samples pcm;
  FILE* f = std::fopen(AUDIO_SPEECH_8K, "rb");
  if (f == nullptr) return pcm;
  T_Qor_Int16 block[160];
  while (std::fread(block, sizeof block, 1, f) == 1) pcm.insert(pcm.end(), block, block + 160);
  std::fclose(f);
  return pcm;
}

// The speech at factor times the rate, by linear interpolation.
Samples Speech(int factor) {
  // Each pair of neighbours gives factor samples, beginning with the left one: at factor 2, 100
  // and 200 give 100 and 150. The test i + 1 < size also holds off an empty vector, where size - 1
  // would wrap.
  const Samples speech = Speech8k();
  Samples pcm;
  for (size_t i = 0; i + 1 < speech.size(); ++i)
    for (int k = 0; k < factor; ++k)
      pcm.push_back(static_cast<T_Qor_Int16>(speech[i] + (speech[i + 1] - speech[i]) * k / factor));
  // 60 frames of 20 ms at the new rate whatever the file's length: a longer signal is cut and a
  // shorter one filled with zeros. At factor 4 that is 38400 samples, or 60 frames of 640.
  pcm.resize(factor * 160 * 60);
  return pcm;
}

// Speech, a second of quiet noise, speech: discontinuous transmission
// sends SID and no-data frames in the middle.
Samples SpeechWithPause() {
  Samples pcm = Speech8k();
  // 100 frames of speech exactly, so the pause begins on a frame boundary.
  pcm.resize(100 * 160);
  T_Qor_UInt32 seed = 1;
  // 8000 samples are one second, 50 frames. The top eight bits less 128 give noise from -128 to
  // 127, quiet enough for the encoder to treat as a pause.
  for (int i = 0; i < 8000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    pcm.push_back(static_cast<T_Qor_Int16>(static_cast<int>(seed >> 24) - 128));
  }
  pcm.insert(pcm.end(), pcm.begin(), pcm.begin() + 40 * 160);
  return pcm;
}

// One row of the codec table: samples is a whole 20 ms frame at the codec's rate, limit the
// payload room the encoder asks for and the longest payload the decoder takes, upsampling the
// factor that brings the 8 kHz speech to that rate. For AMR-NB the limit is 32, the 12.2 kbit/s
// frame, though the frames here at 4.75 kbit/s are 13 bytes.
struct Frame {
  T_Qor_UInt8 type;
  T_Qor_UInt16 samples;
  T_Qor_UInt16 limit;
  int upsampling;
};

// AMR-NB at its initial mode (4.75 kbit/s) is a frame codec here too.
constexpr Frame kFrameCodecs[] = {
    {3, 160, 32, 1}, {7, 160, 38, 1},   {8, 320, 70, 2},
    {9, 640, 90, 4}, {10, 320, 120, 2}, {11, 160, 33, 1},
};

// GoogleTest finds this by argument lookup and names the parameter with it in place of a byte
// dump. The cast prints the type as a number and not as a character.
void PrintTo(const Frame& frame, std::ostream* os) { *os << "codec type " << int(frame.type); }

// Everything not set stays zero, so a codec state here is made from its type and the 20 ms frame
// alone.
T_Qor_CodecConfig Config(T_Qor_UInt8 type) {
  T_Qor_CodecConfig config{};
  config.codecType = type;
  config.frameMs = 20;
  return config;
}

// The finalize calls take the address of a handle, so the deleter passes that of its own
// parameter. unique_ptr does not call a deleter for a null pointer.
struct EncoderDeleter {
  void operator()(T_Qor_CodecEncoderStateRecord* p) const { Qor_CodecEncoderFinalize(&p); }
};
struct DecoderDeleter {
  void operator()(T_Qor_CodecDecoderStateRecord* p) const { Qor_CodecDecoderFinalize(&p); }
};
using Encoder = std::unique_ptr<T_Qor_CodecEncoderStateRecord, EncoderDeleter>;
using Decoder = std::unique_ptr<T_Qor_CodecDecoderStateRecord, DecoderDeleter>;

// The record passes to the returned Encoder, which finalizes it when it goes out of scope, is
// reset, or was a temporary at the end of its full expression.
Encoder NewEncoder(T_Qor_UInt8 type) {
  T_Qor_CodecEncoderState h = nullptr;
  const T_Qor_CodecConfig config = Config(type);
  EXPECT_EQ(Qor_CodecEncoderInitialize(&h, &config), 10);
  return Encoder(h);
}

Decoder NewDecoder(T_Qor_UInt8 type) {
  T_Qor_CodecDecoderState h = nullptr;
  const T_Qor_CodecConfig config = Config(type);
  EXPECT_EQ(Qor_CodecDecoderInitialize(&h, &config), 10);
  return Decoder(h);
}

// 200 bytes are above the largest limit in the table, 120, so the room is no reason for a refusal
// here. The length goes in as room and comes back as bytes written, and the payload is cut to it
// for exact comparison.
Payload Encode(const Encoder& encoder, const T_Qor_Int16* pcm, T_Qor_UInt16 count) {
  Payload payload(200);
  T_Qor_UInt16 length = static_cast<T_Qor_UInt16>(payload.size());
  EXPECT_EQ(Qor_CodecEncode(encoder.get(), pcm, count, payload.data(), &length), 10);
  payload.resize(length);
  return payload;
}

// Codes whole frames of n samples in order on one state; a tail shorter than n is left out. The
// payloads depend on that order, as the encoder keeps its history from frame to frame.
std::vector<Payload> EncodeAll(const Encoder& encoder, const Samples& pcm, T_Qor_UInt16 n) {
  std::vector<Payload> payloads;
  for (size_t at = 0; at + n <= pcm.size(); at += n)
    payloads.push_back(Encode(encoder, &pcm[at], n));
  return payloads;
}

// Decodes from a heap buffer of exactly the payload's length (an empty one
// too), so that a read past it is a sanitizer report; answers the status
// and leaves the samples written in out.
T_Qor_Status Decode(const Decoder& decoder, const Payload& payload, Samples* out) {
  // A new array of zero elements still gives a non-null pointer, so an empty payload reaches the
  // decoder as length 0 and not as a missing buffer.
  std::unique_ptr<T_Qor_UInt8[]> exact(new T_Qor_UInt8[payload.size()]);
  std::copy(payload.begin(), payload.end(), exact.get());
  // Room for more than the largest frame in the table, 640 samples.
  out->assign(1000, 0);
  T_Qor_UInt16 count = static_cast<T_Qor_UInt16>(out->size());
  const T_Qor_Status status = Qor_CodecDecode(
      decoder.get(), exact.get(), static_cast<T_Qor_UInt16>(payload.size()), out->data(), &count);
  // A refusal leaves out empty, so callers that don't look at the status still see the loss as
  // missing samples.
  out->resize(status == 10 ? count : 0);
  return status;
}

// Joins the frames of one decoder in payload order. A refused payload fails the expectation and
// adds no samples, so the result also comes out shorter than expected.
Samples DecodeAll(const Decoder& decoder, const std::vector<Payload>& payloads) {
  Samples all, frame;
  for (const Payload& payload : payloads) {
    EXPECT_EQ(Decode(decoder, payload, &frame), 10);
    all.insert(all.end(), frame.begin(), frame.end());
  }
  return all;
}

// ---- AMR-NB ------------------------------------------------------------------

std::vector<Payload> OpencoreEncode(const Samples& pcm, int mode, bool dtx) {
  // DTX is chosen once for the encoder's life, while the mode is passed with each frame. The last
  // argument of the encode call, 0, does not force speech frames, so pauses may become SID.
  void* encoder = Encoder_Interface_init(dtx ? 1 : 0);
  std::vector<Payload> payloads;
  for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
    Payload payload(64);
    const int n =
        Encoder_Interface_Encode(encoder, static_cast<Mode>(mode), &pcm[at], payload.data(), 0);
    // The call answers the bytes it wrote. Cutting the payload to them lets whole streams be
    // compared, lengths included.
    payload.resize(static_cast<size_t>(n));
    payloads.push_back(payload);
  }
  Encoder_Interface_exit(encoder);
  return payloads;
}

// Every payload gets its own 160-sample slot, lost and no-data frames too, so the output lines up
// with a dispatch decoder that answers one frame per payload.
Samples AmrNbDecodeDirectly(const std::vector<Payload>& payloads) {
  AmrNbDecoderState decoder;
  AmrNbDecoderInit(&decoder, &kAmrNbTables);
  Samples all(payloads.size() * 160);
  for (size_t k = 0; k < payloads.size(); ++k)
    AmrNbDecodePayload(&decoder, payloads[k].data(), payloads[k].size(), &all[k * 160]);
  return all;
}

class AmrNbMode : public ::testing::TestWithParam<int> {};

// Two comparisons on one stream: the payloads against the reference encoder, then the samples
// against the decoder without the dispatch. The encoder is made as type 3 and the decoder as type
// 4, so the two AMR-NB types must understand each other.
TEST_P(AmrNbMode, StreamsEqualTheReferenceEncoderAndTheDecoderCalledDirectly) {
  const Samples pcm = SpeechWithPause();
  ASSERT_GT(pcm.size(), 100u * 160) << "speech fixture missing";
  for (bool dtx : {false, true}) {
    SCOPED_TRACE(dtx ? "with DTX" : "without DTX");
    Encoder encoder = NewEncoder(3);
    // The mode bit is 2 << mode: 2 for mode 0 (4.75 kbit/s) up to 256 for mode 7 (12.2 kbit/s).
    ASSERT_EQ(Qor_CodecSetAmrMode(encoder.get(), static_cast<T_Qor_UInt16>(2 << GetParam())), 10);
    ASSERT_EQ(Qor_CodecSetAmrDtx(encoder.get(), dtx), 10);
    const std::vector<Payload> payloads = EncodeAll(encoder, pcm, 160);
    EXPECT_EQ(payloads, OpencoreEncode(pcm, GetParam(), dtx));
    int sid = 0;
    // Frame type 8 is the AMR-NB SID. It has to turn up with DTX and be absent without, which
    // shows that the DTX setting reaches the encoder.
    for (const Payload& p : payloads) sid += ((p[0] >> 3) & 15) == 8;
    EXPECT_EQ(sid > 0, dtx) << "comfort-noise frames only with DTX";
    EXPECT_EQ(DecodeAll(NewDecoder(4), payloads), AmrNbDecodeDirectly(payloads));
  }
}

// The upper end of Range is left out, so this runs modes 0 to 7, the speech rates; 8 is the SID.
INSTANTIATE_TEST_SUITE_P(EightModes, AmrNbMode, ::testing::Range(0, 8));

// The SID mode bit is no speech rate: the encoder stays at its last mode.
TEST(AmrNbDispatch, TheSidModeBitKeepsThePreviousRate) {
  const Samples pcm = Speech8k();
  // Two encoders get the same speech and the same rate; just one of them is later given the SID
  // bit, so any effect of that bit shows as a difference.
  Encoder steady = NewEncoder(3), switched = NewEncoder(3);
  ASSERT_EQ(Qor_CodecSetAmrMode(steady.get(), 64), 10);
  ASSERT_EQ(Qor_CodecSetAmrMode(switched.get(), 64), 10);
  for (size_t at = 0, k = 0; k < 40; at += 160, ++k) {
    if (k == 10) {
      // 0x0200 is 2 << 8, the bit of frame type 8. The call is accepted with 10 although no speech
      // is coded at that type.
      ASSERT_EQ(Qor_CodecSetAmrMode(switched.get(), 0x0200), 10);
    }
    const Payload expected = Encode(steady, &pcm[at], 160);
    EXPECT_EQ(Encode(switched, &pcm[at], 160), expected) << k;
    // 64 is 2 << 5, mode 5 at 7.95 kbit/s: 159 bits in 20 bytes, with one header byte before them.
    EXPECT_EQ(expected.size(), 21u);
  }
  T_Qor_UInt16 modeBit = 0;
  // The state reports the bit last set, not the rate in use: it answers 0x0200 while the frames
  // are still coded at mode 5.
  EXPECT_EQ(Qor_CodecGetAmrMode(switched.get(), &modeBit), 10);
  EXPECT_EQ(modeBit, 0x0200);
}

// ---- Frame codecs: G.722, GSM, Speex -----------------------------------------------

// The codec library of a type called directly, one instance per direction
// (for AMR-NB the reference encoder and our decoder).
class Direct {
 public:
  // Creates just the members of the given type and leaves the other pointers null. Types other
  // than 3, 10 and 11 end in the Speex branch, where 7 is narrowband, 8 wideband and the rest
  // ultra-wideband.
  explicit Direct(T_Qor_UInt8 type) : type_(type) {
    if (type == 3) {
      amrEnc_ = Encoder_Interface_init(0);
      AmrNbDecoderInit(&amrDec_, &kAmrNbTables);
    } else if (type == 10) {
      g722Enc_ = G722EncoderCreate();
      g722Dec_ = G722DecoderCreate();
    } else if (type == 11) {
      gsmEnc_ = GsmCreate();
      gsmDec_ = GsmCreate();
    } else {
      const SpeexMode* mode = type == 7   ? &speex_nb_mode
                              : type == 8 ? &speex_wb_mode
                                          : &speex_uwb_mode;
      speexEnc_ = speex_encoder_init(mode);
      speexDec_ = speex_decoder_init(mode);
      speex_bits_init(&bits_);
    }
  }
  ~Direct() {
    if (amrEnc_ != nullptr) Encoder_Interface_exit(amrEnc_);
    G722Destroy(g722Enc_);
    G722Destroy(g722Dec_);
    GsmDestroy(gsmEnc_);
    GsmDestroy(gsmDec_);
    // speexEnc_ also tells whether bits_ was initialised, so for the other codecs the bit buffer
    // must not be destroyed.
    if (speexEnc_ == nullptr) return;
    speex_bits_destroy(&bits_);
    speex_encoder_destroy(speexEnc_);
    speex_decoder_destroy(speexDec_);
  }
  // G.722 and GSM payloads have a fixed size equal to the limit, 120 and 33 bytes, so the vector
  // is left as it is. AMR-NB and Speex answer how much they wrote and the payload is cut to that.
  Payload Encode(const T_Qor_Int16* pcm, const Frame& frame) {
    Payload payload(frame.limit);
    if (type_ == 3)
      payload.resize(
          static_cast<size_t>(Encoder_Interface_Encode(amrEnc_, MR475, pcm, payload.data(), 0)));
    if (type_ == 10) G722Encode(g722Enc_, payload.data(), pcm);
    if (type_ == 11) GsmEncodeFrame(gsmEnc_, payload.data(), pcm);
    if (speexEnc_ == nullptr) return payload;
    // speex_encode_int takes a pointer to non-const samples, so it works on a copy and the
    // caller's signal stays as it was for the other encoder.
    Samples copy(pcm, pcm + frame.samples);
    // Without the reset the bits of this frame would be added to those left from the last call.
    speex_bits_reset(&bits_);
    speex_encode_int(speexEnc_, copy.data(), &bits_);
    payload.resize(static_cast<size_t>(
        speex_bits_write(&bits_, reinterpret_cast<char*>(payload.data()), frame.limit)));
    return payload;
  }
  // One frame per call, and calls must follow the stream's order because the decoder members keep
  // their history. For G.722 the result is cut to the count the codec reports, so a wrong count
  // also shows in the comparison.
  Samples Decode(const Payload& payload, const Frame& frame) {
    Samples pcm(frame.samples);
    if (type_ == 3) AmrNbDecodePayload(&amrDec_, payload.data(), payload.size(), pcm.data());
    if (type_ == 10)
      pcm.resize(
          static_cast<size_t>(G722Decode(g722Dec_, pcm.data(), payload.data(), payload.size())));
    if (type_ == 11) GsmDecodeFrame(gsmDec_, pcm.data(), payload.data(), payload.size());
    if (speexDec_ == nullptr) return pcm;
    // Replaces what bits_ held. Encode and Decode can therefore share the one buffer, as each
    // fills it anew before using it.
    speex_bits_read_from(&bits_, reinterpret_cast<const char*>(payload.data()),
                         static_cast<int>(payload.size()));
    speex_decode_int(speexDec_, &bits_, pcm.data());
    return pcm;
  }

 private:
  T_Qor_UInt8 type_;
  // Null marks a codec that this object does not run.
  void* amrEnc_ = nullptr;
  AmrNbDecoderState amrDec_{};
  G722State* g722Enc_ = nullptr;
  G722State* g722Dec_ = nullptr;
  GsmState* gsmEnc_ = nullptr;
  GsmState* gsmDec_ = nullptr;
  void* speexEnc_ = nullptr;
  void* speexDec_ = nullptr;
  SpeexBits bits_{};
};

class FrameCodec : public ::testing::TestWithParam<Frame> {
 protected:
  // Speech at the rate of the codec under test, 60 of its frames.
  Samples Signal() const { return Speech(GetParam().upsampling); }
};

TEST_P(FrameCodec, StreamsEqualTheCodecCalledDirectly) {
  const Frame frame = GetParam();
  const Samples pcm = Signal();
  Encoder encoder = NewEncoder(frame.type);
  Decoder decoder = NewDecoder(frame.type);
  // One object serves as both peers: its encoder and decoder are separate instances, and each goes
  // through the stream beside its dispatch counterpart. The ASSERTs stop at the first frame that
  // differs, since later ones would differ through the history alone.
  Direct direct(frame.type);
  Samples out;
  for (size_t at = 0; at + frame.samples <= pcm.size(); at += frame.samples) {
    const Payload payload = Encode(encoder, &pcm[at], frame.samples);
    ASSERT_EQ(payload, direct.Encode(&pcm[at], frame)) << at / frame.samples;
    ASSERT_GE(payload.size(), 1u);
    ASSERT_LE(payload.size(), frame.limit);
    ASSERT_EQ(Decode(decoder, payload, &out), 10);
    ASSERT_EQ(out, direct.Decode(payload, frame)) << at / frame.samples;
  }
}

// Two codec states of one codec used in turn give what each gives alone,
// and ending one half-way leaves the other coding on undisturbed.
TEST_P(FrameCodec, InterleavedStatesKeepTheirOwnHistory) {
  const Frame frame = GetParam();
  const Samples a = Signal();
  // The same speech backwards: equal in length but different in content, so mixed-up histories
  // can't go unnoticed.
  const Samples b(a.rbegin(), a.rend());
  // The temporary encoder lives until the end of the statement, long enough for the whole stream.
  const std::vector<Payload> aloneA = EncodeAll(NewEncoder(frame.type), a, frame.samples);
  const std::vector<Payload> aloneB = EncodeAll(NewEncoder(frame.type), b, frame.samples);
  const Samples pcmA = DecodeAll(NewDecoder(frame.type), aloneA);
  const Samples pcmB = DecodeAll(NewDecoder(frame.type), aloneB);

  Encoder encA = NewEncoder(frame.type), encB = NewEncoder(frame.type);
  Decoder decA = NewDecoder(frame.type), decB = NewDecoder(frame.type);
  std::vector<Payload> mixedA, mixedB;
  Samples outA, outB, frameOut;
  // Rounded down to a frame boundary, otherwise at would step over it and the b states would not
  // end. For 640-sample frames it is 38400 / 2 = 19200, the start of frame 30.
  const size_t half = a.size() / 2 / frame.samples * frame.samples;
  for (size_t at = 0; at + frame.samples <= a.size(); at += frame.samples) {
    if (at == half) {
      // Finalizes the b states while the a states are in mid-stream. Both go at the same step, so
      // decB is not used without a fresh payload in mixedB.
      encB.reset();
      decB.reset();
    }
    mixedA.push_back(Encode(encA, &a[at], frame.samples));
    if (encB) mixedB.push_back(Encode(encB, &b[at], frame.samples));
    if (decB) Decode(decB, mixedB.back(), &frameOut);
    if (decB) outB.insert(outB.end(), frameOut.begin(), frameOut.end());
    Decode(decA, mixedA.back(), &frameOut);
    outA.insert(outA.end(), frameOut.begin(), frameOut.end());
  }
  EXPECT_EQ(mixedA, aloneA);
  EXPECT_EQ(outA, pcmA);
  // b stopped half-way, so its payloads are compared with the beginning of the stream coded alone.
  EXPECT_EQ(mixedB, std::vector<Payload>(aloneB.begin(),
                                         aloneB.begin() + static_cast<long>(mixedB.size())));
  EXPECT_EQ(outB, Samples(pcmB.begin(), pcmB.begin() + static_cast<long>(outB.size())));
  // Keeps the two prefix checks above from passing on too few frames: 30 payloads must have been
  // made.
  EXPECT_EQ(mixedB.size(), half / frame.samples);
}

// The decoder gets the payload's real length: a longer payload is refused,
// a shorter or empty one is concealed as a whole frame.
TEST_P(FrameCodec, ShortAndEmptyPayloadsAreConcealedAndLongOnesRefused) {
  const Frame frame = GetParam();
  const std::vector<Payload> payloads = EncodeAll(NewEncoder(frame.type), Signal(), frame.samples);
  Decoder decoder = NewDecoder(frame.type);
  Samples out;
  // Gives the decoder some speech history before the damaged payloads arrive.
  for (size_t k = 0; k < 4; ++k) ASSERT_EQ(Decode(decoder, payloads[k], &out), 10);
  Payload tooLong(payloads[4]);
  // One byte over the limit, such as 34 for GSM or 121 for G.722. Status 29 is the answer to a
  // payload length the codec can't take, distinct from 27 for too little room.
  tooLong.resize(frame.limit + 1u, 0x33);
  EXPECT_EQ(Decode(decoder, tooLong, &out), 29);
  // Concealment still answers 10 and a whole frame, so playout keeps its timing when nothing
  // arrived.
  EXPECT_EQ(Decode(decoder, Payload{}, &out), 10);
  EXPECT_EQ(out.size(), frame.samples);
  // The first three bytes of a real frame: the start is valid and the rest is missing.
  EXPECT_EQ(Decode(decoder, Payload(payloads[5].begin(), payloads[5].begin() + 3), &out), 10);
  EXPECT_EQ(out.size(), frame.samples);
}

// The caller's buffers are never overrun: a short input frame, a payload
// buffer under the codec's largest payload and a sample buffer under one
// frame are refused.
TEST_P(FrameCodec, BuffersSmallerThanAFrameAreRefused) {
  const Frame frame = GetParam();
  Encoder encoder = NewEncoder(frame.type);
  Decoder decoder = NewDecoder(frame.type);
  Samples pcm(frame.samples, 100);
  Payload payload(frame.limit, 0xAB);
  T_Qor_UInt16 room = frame.limit;
  // One sample short with full payload room, so the input length is the sole reason for the
  // refusal, 22.
  EXPECT_EQ(Qor_CodecEncode(encoder.get(), pcm.data(), frame.samples - 1, payload.data(), &room),
            22);
  // The room is set again because the call takes it by pointer. AMR-NB would need 13 of these 31
  // bytes at its initial mode and is refused all the same: the check is against the limit.
  room = frame.limit - 1;
  EXPECT_EQ(Qor_CodecEncode(encoder.get(), pcm.data(), frame.samples, payload.data(), &room), 27);
  // Neither refused call may have touched the payload, so the fill bytes must all be there.
  EXPECT_EQ(payload, Payload(frame.limit, 0xAB));
  T_Qor_UInt16 count = frame.samples - 1;
  // Room for one sample less than a frame. The samples must keep their fill of 100, so the refusal
  // has to come before any output.
  EXPECT_EQ(Qor_CodecDecode(decoder.get(), payload.data(), 10, pcm.data(), &count), 27);
  EXPECT_EQ(pcm, Samples(frame.samples, 100));
}

INSTANTIATE_TEST_SUITE_P(AmrNbSpeexG722Gsm, FrameCodec, ::testing::ValuesIn(kFrameCodecs));

// AMR-NB frames without speech for the decoder: no-data, the reserved
// frame types and a speech frame marked bad are all concealed as lost
// frames, the same as the decoder called directly conceals them.
TEST(AmrNbDispatch, NoDataReservedAndBadQualityFramesAreConcealed) {
  const std::vector<Payload> payloads = EncodeAll(NewEncoder(3), Speech8k(), 160);
  Payload badQuality(payloads[5]);
  // Clears bit 2, the quality bit, and leaves the frame type and the speech bits as they were.
  badQuality[0] &= 0xFB;
  std::vector<Payload> stream(payloads.begin(), payloads.begin() + 5);
  // The one-byte headers hold frame types 15 (no data), 9 and 14 (reserved), all with the quality
  // bit set: 0x4C >> 3 is 9, and 0x74 >> 3 is 14.
  for (const Payload& lost : {Payload{0x7C}, Payload{0x4C}, Payload{0x74}, badQuality}) {
    stream.push_back(lost);
    // A good frame after every lost one, so the recovery from concealment is compared as well as
    // the concealment itself.
    stream.push_back(payloads[6]);
  }
  Decoder decoder = NewDecoder(3);
  EXPECT_EQ(DecodeAll(decoder, stream), AmrNbDecodeDirectly(stream));
}

}  // namespace
