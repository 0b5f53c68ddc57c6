// The AMR-WB encoder end to end: every frame it codes decodes in
// opencore-amrwb to exactly the samples our decoder gives, and its quality
// (segmental SNR after decoding) is compared with vo-amrwbenc's on the same
// spoken text. The encoder is floating point and vo-amrwbenc fixed point, so
// the streams differ; only quality can be compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "amrwb/amrwb.h"
#include "amrwb/amrwb_enc_internal.h"
#include "amrwb_test_speech.h"

extern "C" {
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>
}

namespace {

using codec_test::Samples;
constexpr size_t kFrame = 320;

// Our payloads of a whole signal at one mode.
std::vector<std::vector<uint8_t>> EncodeOurs(const Samples& pcm, int mode)
{
    AmrWbEncoderState* st = nullptr;
    EXPECT_EQ(AmrWbEncoderCreate(&st), 0);
    std::vector<std::vector<uint8_t>> payloads;
    for (size_t i = 0; i + kFrame <= pcm.size(); i += kFrame) {
        int16_t input[kFrame], params[kAmrWbMaxParams] = {};
        for (size_t n = 0; n < kFrame; ++n) input[n] = static_cast<int16_t>(pcm[i + n] & ~3);
        int16_t frameMode = static_cast<int16_t>(mode);
        EXPECT_EQ(AmrWbEncoderCodeFrame(&frameMode, input, params, st, false), 0);
        uint8_t payload[kAmrWbMaxFrameBytes + 1] = {};
        const int length = AmrWbPackPayload(frameMode, params, payload, kAmrWbTxSpeech, mode);
        payloads.emplace_back(payload, payload + length);
    }
    AmrWbEncoderDestroy(&st);
    return payloads;
}

std::vector<std::vector<uint8_t>> EncodeReference(const Samples& pcm, int mode)
{
    void* encoder = E_IF_init();
    std::vector<std::vector<uint8_t>> payloads;
    for (size_t i = 0; i + kFrame <= pcm.size(); i += kFrame) {
        uint8_t out[64] = {};
        const int length = E_IF_encode(encoder, mode, pcm.data() + i, out, 0);
        payloads.emplace_back(out, out + length);
    }
    E_IF_exit(encoder);
    return payloads;
}

Samples DecodeOpencore(const std::vector<std::vector<uint8_t>>& payloads)
{
    void* decoder = D_IF_init();
    Samples out;
    for (const auto& p : payloads) {
        int16_t pcm[kFrame];
        D_IF_decode(decoder, p.data(), pcm, 0);
        out.insert(out.end(), pcm, pcm + kFrame);
    }
    D_IF_exit(decoder);
    return out;
}

// Segmental SNR in dB (frames clamped to -10..60 dB, silent frames skipped)
// at the delay that best aligns output with input.
double SegmentalSnr(const Samples& in, const Samples& out)
{
    size_t bestDelay = 0;
    double bestCorr = -1e300;
    for (size_t d = 0; d < 400; ++d) {
        double c = 0;
        for (size_t n = 0; n + d < out.size() && n < in.size(); ++n) c += double(in[n]) * out[n + d];
        if (c > bestCorr) bestCorr = c, bestDelay = d;
    }
    double total = 0;
    int frames = 0;
    for (size_t f = 0; (f + 1) * kFrame + bestDelay <= out.size(); ++f) {
        double signal = 0, noise = 0;
        for (size_t n = f * kFrame; n < (f + 1) * kFrame; ++n) {
            const double e = double(in[n]) - out[n + bestDelay];
            signal += double(in[n]) * in[n];
            noise += e * e;
        }
        if (signal < kFrame * 100.0) continue;
        total += std::clamp(10 * std::log10(signal / (noise + 1)), -10.0, 60.0);
        ++frames;
    }
    return frames ? total / frames : 0.0;
}

}  // namespace

TEST(AmrWbEncoderReference, OpencoreDecodesOurFramesAsOurDecoderAndQualityMatchesTheReference)
{
    const Samples& speech = amrwb_test::Speech();
    ASSERT_GT(speech.size(), 50 * kFrame) << "espeak-ng and sox make the test speech";
    std::printf("mode  ours segSNR  vo-amrwbenc segSNR\n");
    for (int mode = 0; mode <= 8; ++mode) {
        const auto payloads = EncodeOurs(speech, mode);
        const Samples reference = DecodeOpencore(payloads);
        AmrWbDecoder decoder;
        ASSERT_EQ(AMRWB_Decoder_Initialize(&decoder), 0);
        Samples ours;
        for (const auto& p : payloads) {
            int16_t pcm[kFrame];
            ASSERT_EQ(AmrWbDecodePayload(&decoder, p.data(), p.size(), pcm), kAmrWbPayloadDecoded);
            ours.insert(ours.end(), pcm, pcm + kFrame);
        }
        AMRWB_Decoder_Finalize(&decoder);
        ASSERT_EQ(ours.size(), reference.size());
        const auto diff = std::mismatch(ours.begin(), ours.end(), reference.begin());
        EXPECT_TRUE(diff.first == ours.end()) << "mode " << mode << " first difference in frame "
                                              << (diff.first - ours.begin()) / kFrame;

        const double snrOurs = SegmentalSnr(speech, reference);
        const double snrVo = SegmentalSnr(speech, DecodeOpencore(EncodeReference(speech, mode)));
        std::printf("%d     %6.2f      %6.2f\n", mode, snrOurs, snrVo);
        EXPECT_GT(snrOurs, snrVo - 1.5) << "mode " << mode;
    }
}
