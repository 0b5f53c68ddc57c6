// The payload formats' shared pieces: bit access and the video halves.
#ifndef QOR_AVM_PAYLOAD_PRIVATE_H
#define QOR_AVM_PAYLOAD_PRIVATE_H

#include "qor_avm_payload.h"

inline T_Qor_UInt8 Qor_AvmGetBit(const T_Qor_UInt8* p, T_Qor_UInt32 bit) {
  return (p[bit >> 3] >> (7 - (bit & 7))) & 1;
}
inline void Qor_AvmSetBit(T_Qor_UInt8* p, T_Qor_UInt32 bit, T_Qor_UInt8 value) {
  const auto mask = static_cast<T_Qor_UInt8>(0x80 >> (bit & 7));
  p[bit >> 3] = static_cast<T_Qor_UInt8>(value ? (p[bit >> 3] | mask) : (p[bit >> 3] & ~mask));
}

T_Qor_Status Qor_AvmPacketizeVideo(T_Qor_AvmMediaBuffer* pBuffer, void* pContext,
                                   T_Qor_AvmSendPayload fnSend);
// 10 handled, 32 not a video codec this format unpacks, 11 malformed.
T_Qor_Status Qor_AvmDepacketizeVideo(T_Qor_AvmMediaBuffer* pBuffer);

#endif
