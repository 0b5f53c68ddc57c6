// The codec set: the process-wide audio codecs calls may use, in the order
// the user configured in e_Qor_Configuration_AudioCodecs. The media manager
// builds it once at start-up and keeps it at the head of its record; the SDP
// provider, the voice service and the media manager read it. One codec is
// described by T_Qor_AvmCodecParams, which is also the record codec lists
// travel in. Payload types travel beside it, never in it.
#ifndef QOR_AVM_CODEC_SET_H
#define QOR_AVM_CODEC_SET_H

#include "qor_configuration_provider.h"
#include "qor_types.h"

enum e_Qor_AudioCodecType : T_Qor_UInt8 {
  e_Qor_AudioCodec_Empty = 0,
  e_Qor_AudioCodec_Pcmu = 1,
  e_Qor_AudioCodec_Pcma = 2,
  e_Qor_AudioCodec_Amr = 3,
  e_Qor_AudioCodec_AmrOctetAligned = 4,
  e_Qor_AudioCodec_AmrWb = 5,
  e_Qor_AudioCodec_AmrWbOctetAligned = 6,
  e_Qor_AudioCodec_SpeexNb = 7,
  e_Qor_AudioCodec_SpeexWb = 8,
  e_Qor_AudioCodec_SpeexUwb = 9,
  e_Qor_AudioCodec_G722 = 10,
  e_Qor_AudioCodec_Gsm = 11,
  e_Qor_AudioCodec_Ilbc = 12,
  e_Qor_AudioCodec_Isac = 13,
  e_Qor_AudioCodec_SilkNb = 14,
  e_Qor_AudioCodec_SilkWb = 15,
  e_Qor_AudioCodec_TelephoneEvent = 16,
  e_Qor_AudioCodec_None = 19,
};

// One codec, copied by value.
struct T_Qor_AvmCodecParams {
  T_Qor_UInt8 ucCodecType;   // e_Qor_AudioCodecType; 0 an empty record
  T_Qor_UInt8 ucEnabled;     // 1 for a voice codec, 0 for telephone-event
  T_Qor_UInt16 usClockRate;  // RTP clock in Hz
  T_Qor_UInt8 ucChannels;
  T_Qor_UInt32 uiMinBitRate;  // bit/s
  T_Qor_UInt32 uiMaxBitRate;  // bit/s
  T_Qor_UInt8 ucFrameMs;
  T_Qor_UInt16 usPtime;              // ms
  T_Qor_UInt16 usMaxPtime;           // ms
  T_Qor_UInt8 ucTelephoneEvents;     // bit 0 events 0-11, bits 1-4 events 12-15
  T_Qor_UInt8 ucModeChangeNeighbor;  // AMR options below
  T_Qor_UInt8 ucCrc;
  T_Qor_UInt8 ucOption3;
  T_Qor_UInt8 ucBandwidthEfficient;
  T_Qor_UInt8 ucOctetAlign;
  T_Qor_UInt8 ucModeChangePeriod;
  T_Qor_UInt8 ucInterleaving;
  T_Qor_UInt16 usModeSet;  // bit n+1 allows AMR mode n
  T_Qor_UInt32 uiReserved;
};

enum e_Qor_VideoCodecType : T_Qor_UInt8 {
  e_Qor_VideoCodec_H263_1998 = 1,
  e_Qor_VideoCodec_H263_2000 = 2,
  e_Qor_VideoCodec_Mpeg4Visual = 3,
  e_Qor_VideoCodec_H264 = 4,
  e_Qor_VideoCodec_None = 15,
};

// One video codec, copied by value. Each codec reads its own group of the
// codec-specific fields and leaves the others alone.
struct T_Qor_AvmVideoCodecParams {
  T_Qor_UInt8 ucCodecType;          // e_Qor_VideoCodecType
  T_Qor_UInt32 uiClockRate;         // RTP clock in Hz
  T_Qor_UInt32 uiPictureSizes;      // 0x01 CIF, 0x02 QVGA, 0x04 QCIF, 0x08 SQCIF,
                                    // 0x10 4CIF, 0x20 16CIF, 0x40 VGA, 0x80 QQVGA
  T_Qor_UInt32 uiMinBitRate;        // bit/s
  T_Qor_UInt32 uiMaxBitRate;        // bit/s
  T_Qor_UInt8 ucPtime, ucMaxPtime;  // ms
  T_Qor_UInt8 ucProfile, ucLevel;   // H.263; MPEG-4 visual profile-level-id / 8 and mod 8
  // H.263: minimum picture interval per size, and a custom size.
  T_Qor_UInt8 ucSqcifMpi, ucQcifMpi, ucCifMpi;
  T_Qor_UInt16 usCustomWidth, usCustomHeight, usCustomMpi;
  // MPEG-4 visual decoder configuration.
  T_Qor_UInt8 aucConfig[255];
  T_Qor_UInt8 ucConfigLength;
  // H.264 profile-level-id bytes and packetization-mode (255: not given).
  T_Qor_UInt8 ucProfileIdc, ucConstraints, ucLevelIdc;
  T_Qor_UInt8 ucPacketizationMode;
};

typedef struct T_Qor_AvmManagerRecord* T_Qor_AvmManager;

// Builds the manager's codec set from the configuration (null: the default
// "AMR;"). A malformed list keeps every codec the codec dispatch runs.
T_Qor_Status Qor_AvmManagerCreate(T_Qor_ConfigurationProvider hConfig, T_Qor_AvmManager* phAvm);
// The same from a list text in the configuration's form, e.g. "AMR;PCMU;".
T_Qor_Status Qor_AvmManagerCreateFromText(const char* pAudioCodecs, T_Qor_AvmManager* phAvm);
void Qor_AvmManagerDestroy(T_Qor_AvmManager* phAvm);  // frees, clears the handle
// Builds the set again from the configuration it was made with (none: kept
// as it is), so that a changed list reaches the next call without a
// restart; refused with e_Qor_Status_IllegalState while a media lives.
T_Qor_Status Qor_AvmManagerReloadCodecs(T_Qor_AvmManager hAvm);

// Queries: 12 for a null manager; a null out-pointer answers 10 unwritten.
// The record of a type (16: the fixed telephone-event record); a type not in
// the set leaves the record and answers 32 when its type byte is 0, else 10.
T_Qor_Status Qor_AvmGetCodecParams(T_Qor_AvmManager hAvm, T_Qor_UInt8 ucCodecType,
                                   T_Qor_AvmCodecParams* pParams);
T_Qor_Status Qor_AvmGetPreferredCodecCount(T_Qor_AvmManager hAvm, T_Qor_UInt32* puiCount);
T_Qor_Status Qor_AvmGetPreferredCodecTypes(T_Qor_AvmManager hAvm,
                                           T_Qor_UInt8* pTypes);  // count bytes
T_Qor_Status Qor_AvmGetCodecCount(T_Qor_AvmManager hAvm, T_Qor_UInt32* puiCount);
// The video part stays empty: no video codec is configured.
T_Qor_Status Qor_AvmGetPreferredVideoCodecCount(T_Qor_AvmManager hAvm, T_Qor_UInt32* puiCount);
T_Qor_Status Qor_AvmGetPreferredVideoCodecTypes(T_Qor_AvmManager hAvm,
                                                T_Qor_UInt8* pTypes);  // count bytes
T_Qor_Status Qor_AvmGetVideoCodecParams(T_Qor_AvmManager hAvm, T_Qor_UInt8 ucCodecType,
                                        T_Qor_AvmVideoCodecParams* pParams);  // 32
// The codec manager's feature flags 0 to 2, all 0 here; 12 when bValid is 0.
T_Qor_Status Qor_AvmGetCodecFeature(T_Qor_Bool bValid, T_Qor_UInt32 eFeature, T_Qor_UInt8* pucFlag);

#endif
