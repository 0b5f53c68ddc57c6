// AMR-NB payloads of the send side. A speech frame carries its mode's bits
// in transmit order; a SID frame its 35 comfort-noise bits, then the update
// flag and the 3-bit mode indication, least significant bit first; a no-data
// frame only its header byte.
#include "qor_codec_amrnb.h"

#include <algorithm>

namespace {

constexpr T_Qor_UInt8 kQualityBit = 0x04;

T_Qor_UInt16 PackNoData(T_Qor_UInt8* pPayload) {
  pPayload[0] = static_cast<T_Qor_UInt8>((kAmrNbNoData << 3) | kQualityBit);
  return 1;
}

void SetBit(T_Qor_UInt8* pPayload, int bit, int value) {
  if (value != 0) pPayload[1 + bit / 8] |= static_cast<T_Qor_UInt8>(0x80 >> (bit % 8));
}

// The SID frame names the speech mode the far end resumes with.
void AddSidTail(const AmrNbCodecFrameRecord& frame, T_Qor_UInt8* pPayload) {
  SetBit(pPayload, kAmrNbSidBits, frame.type == kAmrNbTxSidUpdate);
  for (int i = 0; i < 3; ++i) SetBit(pPayload, kAmrNbSidBits + 1 + i, (frame.mode >> i) & 1);
}

T_Qor_UInt16 PackFrame(const AmrNbCodecFrameRecord& frame, T_Qor_UInt8* pPayload) {
  if (frame.type == kAmrNbTxNoData) return PackNoData(pPayload);
  const int mode = frame.type == kAmrNbTxSpeech ? frame.mode : static_cast<int>(kAmrNbModeSid);
  int16_t bits[kAmrNbMaxBits];
  int16_t sorted[kAmrNbMaxBits];
  T_Qor_UInt8 packed[kAmrNbPackedBytes];
  AmrNbParamsToBits(frame.params, bits, mode);
  AmrNbSortBits(bits, sorted, mode);
  AmrNbPackPayload(sorted, packed, mode);
  if (mode == kAmrNbModeSid) AddSidTail(frame, packed);
  const int length = AmrNbPayloadSize(mode);
  std::copy_n(packed, length, pPayload);
  return static_cast<T_Qor_UInt16>(length);
}

}  // namespace

T_Qor_UInt16 Qor_AmrNbEncodePayload(AmrNbEncoderState* pState, const T_Qor_Int16* pSamples,
                                    T_Qor_UInt16 modeIndex, bool dtx, T_Qor_UInt8* pPayload) {
  // The encoder filters its input in place; the caller's samples stay intact.
  int16_t speech[kQorAmrNbFrameSamples];
  std::copy_n(pSamples, kQorAmrNbFrameSamples, speech);
  AmrNbCodecFrameRecord frame{};
  AmrNbEncodeFrame(speech, &frame, pState, static_cast<int16_t>(modeIndex), dtx ? 1 : 0);
  return PackFrame(frame, pPayload);
}
