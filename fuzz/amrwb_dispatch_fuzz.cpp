// Feeds payloads of any length to AMR-WB decoding through the codec
// dispatch. The input is split into payloads by a length byte before each,
// so one input drives a sequence of frames through one decoder state
// (concealment, comfort noise and homing all keep state across frames).
// Meaning checks: a payload that carries a whole speech or SID frame packs
// back to the same bytes from its parameters, and after any history two
// decoder homing frames still give the homing output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "amrwb.h"
#include "qor_codec_config.h"

namespace {

// Unpacks a payload's frame into parameters and packs them again.
void CheckRepack(const std::vector<uint8_t>& payload) {
  const int frameType = (payload[0] >> 3) & 15;
  const bool sid = frameType == kAmrWbFrameTypeSid;
  if ((frameType > 8 && !sid) || (payload[0] & 4) == 0) return;
  if (payload.size() != 1 + static_cast<size_t>((AmrWbFrameBits(frameType) + 7) / 8)) return;
  // The frame form of the payload: type and quality, then the same bits.
  uint8_t frame[kAmrWbMaxFrameBytes + 1] = {};
  frame[0] = static_cast<uint8_t>(frameType << 4 | 8);
  for (int k = 0; k < AmrWbFrameBits(frameType); ++k) {
    const int bit = (payload[1 + k / 8] >> (7 - k % 8)) & 1;
    frame[(5 + k) / 8] |= static_cast<uint8_t>(bit << (7 - (5 + k) % 8));
  }
  int16_t params[kAmrWbMaxParams], receiveType, sidMode, quality;
  const int mode =
      AmrWbUnpackFrame(frame, AmrWbFrameBytes(frameType), params, &receiveType, &sidMode, &quality);
  uint8_t packed[kAmrWbMaxFrameBytes];
  const AmrWbTxType type = receiveType == kAmrWbRxSidUpdate
                               ? kAmrWbTxSidUpdate
                               : (sid ? kAmrWbTxSidFirst : kAmrWbTxSpeech);
  const int size = AmrWbPackPayload(mode, params, packed, type, sidMode);
  // Padding bits of the last byte are not part of the frame.
  const int bits = AmrWbFrameBits(frameType);
  std::vector<uint8_t> expected = payload;
  if (bits % 8 != 0)
    expected.back() = static_cast<uint8_t>(expected.back() & (0xFF << (8 - bits % 8)));
  expected[0] &= 0x7C;
  if (size != static_cast<int>(expected.size()) ||
      std::memcmp(packed, expected.data(), expected.size()) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  T_Qor_CodecConfig config{};
  config.codecType = e_Qor_Codec_AmrWb;
  T_Qor_CodecDecoderState hState = nullptr;
  if (Qor_CodecDecoderInitialize(&hState, &config) != 10) std::abort();
  T_Qor_Int16 pcm[kAmrWbFrame16k];
  size_t pos = 0;
  while (pos < size) {
    size_t length = data[pos++] % 64;
    if (length > size - pos) length = size - pos;
    // An exact-size copy, so that any over-read is caught.
    std::vector<uint8_t> payload(data + pos, data + pos + length);
    T_Qor_UInt16 count = kAmrWbFrame16k;
    Qor_CodecDecode(hState, payload.data(), static_cast<T_Qor_UInt16>(length), pcm, &count);
    if (length > 0) CheckRepack(payload);
    pos += length;
  }
  uint8_t homing[kAmrWbMaxFrameBytes];
  const int homingSize = AmrWbPackPayload(0, AmrWbHomingParams(0), homing, kAmrWbTxSpeech, 0);
  for (int round = 0; round < 2; ++round) {
    T_Qor_UInt16 count = kAmrWbFrame16k;
    if (Qor_CodecDecode(hState, homing, static_cast<T_Qor_UInt16>(homingSize), pcm, &count) != 10)
      std::abort();
  }
  for (T_Qor_Int16 sample : pcm)
    if (sample != 8) std::abort();
  Qor_CodecDecoderFinalize(&hState);
  return 0;
}
