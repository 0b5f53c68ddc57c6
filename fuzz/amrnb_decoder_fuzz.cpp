// Feeds arbitrary payloads of any length to the AMR-NB decoder. The input is
// split into payloads by a length byte before each, so one input drives a
// sequence of frames through one decoder state (concealment, comfort noise
// and homing all keep state across frames).
#include <cstddef>
#include <cstdint>

#include "amrnb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static AmrNbDecoderState st;
  AmrNbDecoderInit(&st, &kAmrNbTables);
  int16_t speech[kAmrNbFrame];
  size_t pos = 0;
  while (pos < size) {
    size_t length = data[pos++] % 40;
    if (length > size - pos) {
      length = size - pos;
    }
    // Copy into an exact-size buffer so that any over-read is caught.
    uint8_t* payload = new uint8_t[length];
    for (size_t i = 0; i < length; i++) {
      payload[i] = data[pos + i];
    }
    AmrNbDecodePayload(&st, payload, length, speech);
    delete[] payload;
    pos += length;
  }
  return 0;
}
