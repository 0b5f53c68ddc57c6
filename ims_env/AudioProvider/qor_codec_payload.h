// Stateless payload helpers shared by the codec dispatch, the playback fill
// and the AMR payload formats: the G.711 mu-law and A-law converters and the
// AMR / AMR-WB frame sizes and bit movers.
#ifndef QOR_CODEC_PAYLOAD_H
#define QOR_CODEC_PAYLOAD_H

#include "qor_types.h"

// G.711: one code byte per sample and back; each answers 1 and writes count.
T_Qor_Int32 Qor_G711UlawEncode(const T_Qor_Int16* pSamples, T_Qor_UInt32 count, T_Qor_UInt8* pCodes,
                               T_Qor_UInt32* puiWritten);
T_Qor_Int32 Qor_G711UlawDecode(const T_Qor_UInt8* pCodes, T_Qor_UInt32 count, T_Qor_Int16* pSamples,
                               T_Qor_UInt32* puiWritten);
T_Qor_Int32 Qor_G711AlawEncode(const T_Qor_Int16* pSamples, T_Qor_UInt32 count, T_Qor_UInt8* pCodes,
                               T_Qor_UInt32* puiWritten);
T_Qor_Int32 Qor_G711AlawDecode(const T_Qor_UInt8* pCodes, T_Qor_UInt32 count, T_Qor_Int16* pSamples,
                               T_Qor_UInt32* puiWritten);

// AMR (codec types 3, 4) and AMR-WB (5, 6): speech bits and whole bytes of
// one frame type, header byte excluded; 0 for any other codec or frame type.
T_Qor_UInt16 Qor_AmrGetFrameBits(T_Qor_UInt8 codecType, T_Qor_UInt8 frameType);
T_Qor_UInt8 Qor_AmrGetFrameBytes(T_Qor_UInt8 codecType, T_Qor_UInt8 frameType);

// Packs one-byte-per-bit values most significant bit first; *puiFree counts
// the bits still free in the current byte after this one (7 at a byte start).
void Qor_AmrPackBits(const T_Qor_UInt8* pBits, T_Qor_UInt16 count, T_Qor_UInt16* puiByte,
                     T_Qor_UInt8* puiFree, T_Qor_UInt8* pDest);
// Unpacks count bits starting at bit *puiPosition (7 = MSB) of byte *puiByte.
void Qor_AmrUnpackBits(const T_Qor_UInt8* pSource, T_Qor_UInt16 count, T_Qor_UInt16* puiByte,
                       T_Qor_UInt8* puiPosition, T_Qor_UInt8* pBits);

#endif
