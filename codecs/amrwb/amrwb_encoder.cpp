// The AMR-WB encode operation of one stream: encoder homing, the frame
// encoder, the transmit-type schedule of comfort noise and the packing of
// the octet-aligned payload. The caller's samples are not changed.
#include <algorithm>

#include "amrwb.h"
#include "amrwb_enc_internal.h"

int AMRWB_Encoder_Initialize(AmrWbEncoder* encoder) {
  encoder->state = nullptr;
  if (AmrWbEncoderCreate(&encoder->state) != 0) return -1;
  AmrWbTxTypeReset(&encoder->txType);
  return 0;
}

void AMRWB_Encoder_Finalize(AmrWbEncoder* encoder) { AmrWbEncoderDestroy(&encoder->state); }

int AmrWbEncodePayload(AmrWbEncoder* encoder, int mode, const int16_t* samples, uint8_t* payload,
                       bool dtx) {
  if (mode < 0 || mode > 8 || encoder->state == nullptr) return -1;
  int16_t params[kAmrWbMaxParams] = {};
  int16_t frameMode = static_cast<int16_t>(mode);
  AmrWbTxType txType = kAmrWbTxSpeech;
  if (AmrWbEncoderHomingTest(samples)) {
    AmrWbEncoderReset(encoder->state, true);
    AmrWbTxTypeReset(&encoder->txType);
    AmrWbCopyHomingParams(mode, params);
  } else {
    // The two least significant bits are cleared on a copy.
    int16_t input[kAmrWbFrame16k];
    std::transform(samples, samples + kAmrWbFrame16k, input,
                   [](int16_t s) { return static_cast<int16_t>(s & ~3); });
    AmrWbEncoderCodeFrame(&frameMode, input, params, encoder->state, dtx);
    txType = AmrWbTxTypeSchedule(&encoder->txType, &frameMode);
  }
  return AmrWbPackPayload(frameMode, params, payload, txType, mode);
}
