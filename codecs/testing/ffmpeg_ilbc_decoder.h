// ffmpeg's own iLBC decoder (libavcodec, fixed point), called as a black
// box by the tests and the benchmark: the independent reader of our 38-byte
// payloads. One object is one decoder with its history.
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cstdint>
#include <cstring>
#include <vector>

namespace codec_test {

class FfmpegIlbcDecoder {
 public:
  FfmpegIlbcDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ILBC);
    context_ = avcodec_alloc_context3(codec);
    context_->sample_rate = 8000;
    av_channel_layout_default(&context_->ch_layout, 1);
    context_->block_align = 38;  // 20 ms frames
    ok_ = avcodec_open2(context_, codec, nullptr) == 0;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~FfmpegIlbcDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  FfmpegIlbcDecoder(const FfmpegIlbcDecoder&) = delete;
  FfmpegIlbcDecoder& operator=(const FfmpegIlbcDecoder&) = delete;

  bool ok() const { return ok_; }

  // Decodes one 38-byte frame into 160 samples; false when ffmpeg refuses it.
  bool Decode(const uint8_t* payload, int16_t* pcm) {
    if (av_new_packet(packet_, 38) != 0) return false;
    std::memcpy(packet_->data, payload, 38);
    const int sent = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    if (sent != 0 || avcodec_receive_frame(context_, frame_) != 0) return false;
    const bool whole = frame_->nb_samples == 160 && frame_->format == AV_SAMPLE_FMT_S16;
    if (whole) std::memcpy(pcm, frame_->data[0], 160 * sizeof(int16_t));
    av_frame_unref(frame_);
    return whole;
  }

  // A stream of frames, 38 bytes each; a refused frame plays as silence.
  std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& payloads) {
    std::vector<int16_t> pcm(payloads.size() / 38 * 160, 0);
    for (size_t f = 0; f < payloads.size() / 38; ++f) Decode(&payloads[f * 38], &pcm[f * 160]);
    return pcm;
  }

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  bool ok_ = false;
};

}  // namespace codec_test
