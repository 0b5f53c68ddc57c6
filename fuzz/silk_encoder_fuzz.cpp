// The SILK encoder on any settings and any samples. The first twelve bytes
// choose the settings (rates, packet length, bit rate, complexity, FEC, DTX,
// loss, the payload room and the call length in 10 ms blocks, valid or
// not); the rest are the samples. No payload may pass its room, and every
// packet written reads back through our decoder without error, with the
// frames the packet length promises; when the caller's rate is the internal
// rate, a packet is one frame and no packet was left out (refused, or held
// back by DTX), the decoder's synthesis equals the encoder's local decode.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "silk.h"
#include "silk_decoder.h"
#include "silk_encoder.h"

namespace {

const int32_t kApiRates[8] = {8000, 12000, 16000, 24000, 32000, 44100, 48000, 11025};
const int32_t kInternalRates[5] = {8000, 12000, 16000, 24000, 11000};

void Require(bool condition) {
  if (!condition) std::abort();
}

// Checks one packet: it decodes whole and, where comparable, sample for
// sample like the encoder's local decode.
void CheckPacket(SilkDecoderState* dec, SilkDecControl* control, const SilkEncoderState& enc,
                 const uint8_t* payload, int16_t bytes, bool inStep) {
  int frames = 0;
  do {
    int16_t out[960];
    int16_t count = 960;
    Require(SilkDecode(dec, control, payload, static_cast<size_t>(bytes), out, &count) == 0);
    ++frames;
  } while (control->moreFrames == 1);
  Require(frames == enc.packetMs / 20);
  if (inStep && frames == 1 && dec->rateKhz == enc.internalKhz &&
      enc.apiRateHz == 1000 * enc.internalKhz)
    Require(std::memcmp(dec->outputHistory, enc.quantizer.outHistory,
                        static_cast<size_t>(enc.frameLength) * sizeof(int16_t)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  SilkEncControl control{};
  control.apiRateHz = kApiRates[data[0] & 7];
  control.maxInternalRateHz = kInternalRates[data[1] % 5];
  control.packetSamples = control.apiRateHz / 1000 * (10 * (data[2] % 11));  // 0 to 100 ms
  control.bitRateBps = (data[3] << 10) | data[4];
  control.complexitySetting = data[5] % 4;
  control.inBandFec = data[6] % 3;
  control.dtx = data[7] % 3;
  control.lossPercent = data[8] % 102;
  const int room = ((data[9] << 8) | data[10]) % 1025;
  const int blocks = 1 + data[11] % 10;
  std::vector<int16_t> pcm((size - 12) / 2);
  std::memcpy(pcm.data(), data + 12, pcm.size() * sizeof(int16_t));
  SilkEncoderState* enc = SilkEncoderCreate();
  SilkDecoderState* dec = SilkDecoderCreate();
  SilkDecControl decControl{};
  decControl.outputRateHz = control.apiRateHz == 11025 ? 8000 : control.apiRateHz;
  const size_t call = static_cast<size_t>(blocks * control.apiRateHz / 100);
  std::vector<uint8_t> payload(static_cast<size_t>(room) + 16, 0xA5);
  bool inStep = true;
  for (size_t at = 0; call > 0 && at + call <= pcm.size(); at += call) {
    int16_t bytes = static_cast<int16_t>(room);
    const int status =
        SilkEncode(enc, &control, &pcm[at], static_cast<int>(call), payload.data(), &bytes);
    Require(bytes >= 0 && bytes <= room);
    for (size_t i = static_cast<size_t>(room); i < payload.size(); ++i) Require(payload[i] == 0xA5);
    inStep = inStep && status == 0 && (bytes > 0 || enc->framesInPacket > 0);
    if (status == 0 && bytes > 0)
      CheckPacket(dec, &decControl, *enc, payload.data(), bytes, inStep);
  }
  SilkDecoderDestroy(dec);
  SilkEncoderDestroy(enc);
  return 0;
}
