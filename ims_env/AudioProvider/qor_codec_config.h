// Codec configuration and codec dispatch: the codec record that names a
// codec by its first byte, the per-stream decoder and encoder states, and
// the calls that route each decode and encode to the codec of that byte.
// The platform's default codec table is answered here too.
#ifndef QOR_CODEC_CONFIG_H
#define QOR_CODEC_CONFIG_H

#include "qor_types.h"

enum e_Qor_CodecType : T_Qor_UInt8 {
  e_Qor_Codec_None = 0,  // a free slot
  e_Qor_Codec_Pcmu = 1,
  e_Qor_Codec_Pcma = 2,
  e_Qor_Codec_AmrNb = 3,
  e_Qor_Codec_AmrNb2 = 4,
  e_Qor_Codec_AmrWb = 5,
  e_Qor_Codec_AmrWb2 = 6,
  e_Qor_Codec_SpeexNb = 7,
  e_Qor_Codec_SpeexWb = 8,
  e_Qor_Codec_SpeexUwb = 9,
  e_Qor_Codec_G722 = 10,
  e_Qor_Codec_Gsm = 11,
  e_Qor_Codec_Ilbc = 12,
  e_Qor_Codec_Isac = 13,
  e_Qor_Codec_SilkNb = 14,
  e_Qor_Codec_SilkWb = 15,
  e_Qor_Codec_Count = 16,
};

// The codec record, copied whole by the engine (36 bytes).
struct T_Qor_CodecConfig {
  T_Qor_UInt8 codecType;
  T_Qor_UInt8 flag;
  T_Qor_UInt16 clockRate;  // Hz; the wave devices open at this rate
  T_Qor_UInt8 channels;
  T_Qor_UInt32 minBitRate;
  T_Qor_UInt32 maxBitRate;
  T_Qor_UInt8 frameMs;  // audio per codec frame
  T_Qor_UInt16 packetMs;
  T_Qor_UInt16 maxPacketMs;
  T_Qor_UInt8 amrOptions[8];
  T_Qor_UInt16 amrModeSet;  // bit n+1 = AMR mode n allowed
  T_Qor_UInt16 reserved;
};

typedef struct T_Qor_CodecDecoderStateRecord* T_Qor_CodecDecoderState;
typedef struct T_Qor_CodecEncoderStateRecord* T_Qor_CodecEncoderState;
typedef struct T_Qor_CodecEngineRecord* T_Qor_CodecEngine;

constexpr T_Qor_UInt32 kQorDefaultCodecCount = 15;

T_Qor_Status Qor_CodecDecoderInitialize(T_Qor_CodecDecoderState* phState,
                                        const T_Qor_CodecConfig* pConfig);  // 11 unsupported type
void Qor_CodecDecoderFinalize(T_Qor_CodecDecoderState* phState);            // clears the handle
T_Qor_Status Qor_CodecDecode(T_Qor_CodecDecoderState hState, T_Qor_UInt8* pPayload,
                             T_Qor_UInt16 length, T_Qor_Int16* pSamples,
                             T_Qor_UInt16* puiSamples);  // *puiSamples: room in, produced out
T_Qor_Status Qor_CodecEncoderInitialize(T_Qor_CodecEncoderState* phState,
                                        const T_Qor_CodecConfig* pConfig);
void Qor_CodecEncoderFinalize(T_Qor_CodecEncoderState* phState);
T_Qor_Status Qor_CodecEncode(T_Qor_CodecEncoderState hState, const T_Qor_Int16* pSamples,
                             T_Qor_UInt16 count, T_Qor_UInt8* pPayload, T_Qor_UInt16* puiLength);
T_Qor_Status Qor_CodecSetAmrMode(T_Qor_CodecEncoderState hState, T_Qor_UInt16 modeBit);
T_Qor_Status Qor_CodecGetAmrMode(T_Qor_CodecEncoderState hState, T_Qor_UInt16* puiModeBit);
// Comfort-noise (SID) and no-data frames between talk spurts; off after initialise.
T_Qor_Status Qor_CodecSetAmrDtx(T_Qor_CodecEncoderState hState, T_Qor_Bool enabled);
const T_Qor_CodecConfig* Qor_CodecDecoderGetConfig(T_Qor_CodecDecoderState hState);
const T_Qor_CodecConfig* Qor_CodecEncoderGetConfig(T_Qor_CodecEncoderState hState);

// The fifteen codecs the platform offers, with their default parameters.
T_Qor_Status Qor_CodecEngineGetCodecCount(T_Qor_CodecEngine hEngine, T_Qor_UInt32* puiCount);
T_Qor_Status Qor_CodecEngineGetDefaultCodecs(T_Qor_CodecEngine hEngine,
                                             T_Qor_CodecConfig* pCodecs);  // room for 15
T_Qor_Status Qor_CodecEngineGetFeature(T_Qor_CodecEngine hEngine, T_Qor_UInt8* pucFlag);

#endif
