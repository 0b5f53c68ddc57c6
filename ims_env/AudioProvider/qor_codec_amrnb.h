// AMR-NB between the codec dispatch and the codec: one frame coded into the
// octet-aligned payload (speech, SID or no-data frame).
#ifndef QOR_CODEC_AMRNB_H
#define QOR_CODEC_AMRNB_H

#include "amrnb_enc.h"
#include "qor_types.h"

constexpr T_Qor_UInt16 kQorAmrNbFrameSamples = 160;
constexpr T_Qor_UInt16 kQorAmrNbPayloadRoom = 32;  // the 12.2 kbit/s frame

// Codes 160 samples at mode index 0 to 7 (8 keeps the previous mode), with or
// without discontinuous transmission; returns the payload length.
T_Qor_UInt16 Qor_AmrNbEncodePayload(AmrNbEncoderState* pState, const T_Qor_Int16* pSamples,
                                    T_Qor_UInt16 modeIndex, bool dtx, T_Qor_UInt8* pPayload);

#endif
