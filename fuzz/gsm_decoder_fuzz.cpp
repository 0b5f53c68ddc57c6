// Feeds a stream of payloads of any length to one GSM decoder.
#include "codec_payloads.h"
#include "gsm_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return DecodePayloadStream(data, size, GsmCreate, GsmDestroy,
                             [](GsmState* state, const uint8_t* payload, size_t length) {
                               int16_t pcm[GSM_FRAME_SAMPLES];
                               GsmDecodeFrame(state, pcm, payload, length);
                             });
}
