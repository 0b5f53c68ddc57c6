// Received payloads of any length for every frame decoder the dispatch
// serves (AMR-NB, Speex in three bands, G.722, GSM, SILK): the first byte
// picks the codec, then each frame is a length byte and up to that many bytes,
// decoded in turn by one decoder state so that its history is exercised.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "qor_codec_config.h"

namespace {

constexpr T_Qor_UInt8 kDecoders[] = {3, 4, 7, 8, 9, 10, 11, 14, 15};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  T_Qor_CodecConfig config{};
  config.codecType = kDecoders[data[0] % sizeof kDecoders];
  T_Qor_CodecDecoderState hDecoder = nullptr;
  if (Qor_CodecDecoderInitialize(&hDecoder, &config) != 10) return 0;
  std::vector<T_Qor_Int16> samples(640);
  size_t at = 1;
  while (at < size) {
    const size_t length = std::min<size_t>(data[at], size - at - 1);
    // A heap copy of exactly the frame's bytes: a read past it is reported.
    std::unique_ptr<T_Qor_UInt8[]> frame(new T_Qor_UInt8[length]);
    std::copy(data + at + 1, data + at + 1 + length, frame.get());
    T_Qor_UInt16 count = static_cast<T_Qor_UInt16>(samples.size());
    Qor_CodecDecode(hDecoder, frame.get(), static_cast<T_Qor_UInt16>(length), samples.data(),
                    &count);
    at += 1 + length;
  }
  Qor_CodecDecoderFinalize(&hDecoder);
  return 0;
}
