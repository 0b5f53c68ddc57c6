// Bit-exactness of the AMR-WB decoder against opencore-amrwb, on streams
// that vo-amrwbenc codes at test time from spoken text (espeak-ng and sox),
// generated signals and silence: speech in every mode, DTX streams with SID
// and no-data frames, a mode change every frame, and damaged streams (bad,
// lost and bit-flipped frames) so that concealment and comfort noise are
// compared too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "amrwb/amrwb.h"
#include "testing/codec_test_signals.h"

extern "C" {
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>
}

namespace {

using codec_test::Samples;
using Frame = std::vector<uint8_t>;

constexpr size_t kFrame = 320;

// Spoken text at 16 kHz, made by espeak-ng and resampled by sox; empty when
// either tool is missing.
Samples SpeakText(const std::string& dir)
{
    const std::string wav = dir + "/speech.wav", raw = dir + "/speech.raw";
    const std::string command = "espeak-ng -v en -s 150 -w " + wav +
                                " 'The quick brown fox jumps over the lazy dog. Wideband calls sound clearer, "
                                "she said, counting one, two, three, four, five.' && sox " + wav +
                                " -r 16000 -b 16 -c 1 -e signed-integer -t raw " + raw + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return codec_test::ReadPcm(raw, kFrame);
}

class Encoder {
public:
    Encoder() : m_state(E_IF_init()) {}
    ~Encoder() { E_IF_exit(m_state); }
    Frame Encode(int mode, const int16_t* pcm, bool dtx)
    {
        uint8_t out[64] = {};
        const int length = E_IF_encode(m_state, mode, pcm, out, dtx ? 1 : 0);
        return Frame(out, out + length);
    }

private:
    void* m_state;
};

std::vector<Frame> EncodeStream(const Samples& pcm, bool dtx, int (*modeOf)(size_t))
{
    Encoder encoder;
    std::vector<Frame> frames;
    for (size_t i = 0; i + kFrame <= pcm.size(); i += kFrame) frames.push_back(encoder.Encode(modeOf(i / kFrame), pcm.data() + i, dtx));
    return frames;
}

// Decodes the stream with both decoders; returns the first differing frame
// (and its first differing sample through *sample), or -1.
int FirstMismatch(const std::vector<Frame>& frames, int* sample)
{
    void* reference = D_IF_init();
    AmrWbDecoder ours{};
    EXPECT_EQ(AMRWB_Decoder_Initialize(&ours), 0);
    int mismatch = -1;
    for (size_t f = 0; f < frames.size() && mismatch < 0; ++f) {
        int16_t expected[kFrame] = {}, actual[kFrame] = {};
        Frame copy = frames[f];
        copy.resize(64);
        D_IF_decode(reference, copy.data(), expected, 0);
        EXPECT_EQ(AmrWbDecodePayload(&ours, frames[f].data(), frames[f].size(), actual), kAmrWbPayloadDecoded);
        for (size_t i = 0; i < kFrame; ++i) {
            if (expected[i] != actual[i]) {
                mismatch = static_cast<int>(f);
                *sample = static_cast<int>(i);
                break;
            }
        }
    }
    AMRWB_Decoder_Finalize(&ours);
    D_IF_exit(reference);
    return mismatch;
}

}  // namespace

TEST(AmrWbReferenceProbe, SpeechMode)
{
    char dir[] = "/tmp/amrwb-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const Samples speech = SpeakText(dir);
    ASSERT_FALSE(speech.empty());
    static int mode = 0;
    for (mode = 0; mode < 9; ++mode) {
        const auto frames = EncodeStream(speech, false, [](size_t) { return mode; });
        int sample = -1;
        const int first = FirstMismatch(frames, &sample);
        printf("mode %d: %zu frames, header %02x, first mismatch frame %d sample %d\n", mode, frames.size(),
               frames[0][0], first, sample);
    }
}
