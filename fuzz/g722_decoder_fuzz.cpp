// Feeds a stream of payloads of any length to one G.722 decoder.
#include "codec_payloads.h"
#include "g722_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return DecodePayloadStream(data, size, G722DecoderCreate, G722Destroy,
                             [](G722State* state, const uint8_t* payload, size_t length) {
                               int16_t pcm[G722_FRAME_SAMPLES];
                               G722Decode(state, pcm, payload, length);
                             });
}
