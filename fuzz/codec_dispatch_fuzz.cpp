// Received payloads of any codec type, length and sample room through the
// codec dispatch, and the AMR speech bits of whatever frame type the first
// byte names, read only within the payload.
#include <cstdint>
#include <vector>

#include "qor_codec_config.h"
#include "qor_codec_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  T_Qor_CodecConfig config{};
  config.codecType = data[0] % 20;
  const T_Qor_UInt16 room = static_cast<T_Qor_UInt16>(data[1] << 3);
  std::vector<T_Qor_UInt8> payload(data + 2, data + size);
  std::vector<T_Qor_Int16> samples(room);
  T_Qor_CodecDecoderState hDecoder = nullptr;
  if (Qor_CodecDecoderInitialize(&hDecoder, &config) == 10) {
    T_Qor_UInt16 count = room;
    Qor_CodecDecode(hDecoder, payload.data(), static_cast<T_Qor_UInt16>(payload.size()),
                    samples.data(), &count);
    Qor_CodecDecoderFinalize(&hDecoder);
  }
  const T_Qor_UInt8 amrType = 3 + data[0] % 4;
  const T_Qor_UInt16 bits = Qor_AmrGetFrameBits(amrType, (payload[0] >> 3) & 15);
  if ((bits + 7) / 8 + 1 <= payload.size()) {
    std::vector<T_Qor_UInt8> unpacked(bits);
    T_Qor_UInt16 byte = 1;
    T_Qor_UInt8 position = 7;
    Qor_AmrUnpackBits(payload.data(), bits, &byte, &position, unpacked.data());
  }
  return 0;
}
