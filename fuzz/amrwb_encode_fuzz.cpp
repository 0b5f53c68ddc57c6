// Feeds any samples to AMR-WB encoding through the codec dispatch: the first
// byte picks the mode and DTX, the rest are frames of 320 samples through one
// encoder state. Meaning checks: the caller's samples are not changed, every
// payload has the size of its frame type, and our decoder takes it whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "amrwb.h"
#include "qor_codec_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  T_Qor_CodecConfig config{};
  config.codecType = (data[0] & 0x80) ? e_Qor_Codec_AmrWb2 : e_Qor_Codec_AmrWb;
  T_Qor_CodecEncoderState hState = nullptr;
  if (Qor_CodecEncoderInitialize(&hState, &config) != 10) std::abort();
  if (Qor_CodecSetAmrMode(hState, static_cast<T_Qor_UInt16>(2u << (data[0] % 9))) != 10)
    std::abort();
  Qor_CodecSetAmrDtx(hState, (data[0] & 0x40) != 0);
  AmrWbDecoder decoder;
  if (AMRWB_Decoder_Initialize(&decoder) != 0) std::abort();
  const size_t frameBytes = kAmrWbFrame16k * sizeof(int16_t);
  for (size_t pos = 1; pos < size; pos += frameBytes) {
    std::vector<int16_t> samples(kAmrWbFrame16k, 0);
    std::memcpy(samples.data(), data + pos, size - pos < frameBytes ? size - pos : frameBytes);
    const std::vector<int16_t> before = samples;
    T_Qor_UInt8 payload[kAmrWbMaxFrameBytes];
    T_Qor_UInt16 length = sizeof payload;
    if (Qor_CodecEncode(hState, samples.data(), kAmrWbFrame16k, payload, &length) != 10)
      std::abort();
    if (samples != before) std::abort();
    const int frameType = (payload[0] >> 3) & 15;
    if (length != 1 + (AmrWbFrameBits(frameType) + 7) / 8) std::abort();
    int16_t pcm[kAmrWbFrame16k];
    if (AmrWbDecodePayload(&decoder, payload, length, pcm) != kAmrWbPayloadDecoded) std::abort();
  }
  AMRWB_Decoder_Finalize(&decoder);
  Qor_CodecEncoderFinalize(&hState);
  return 0;
}
