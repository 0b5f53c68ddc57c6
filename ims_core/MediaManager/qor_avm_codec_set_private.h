// The codec set's construction from a configured text, for the manager and
// its tests.
#ifndef QOR_AVM_CODEC_SET_PRIVATE_H
#define QOR_AVM_CODEC_SET_PRIVATE_H

#include <string>
#include <vector>

#include "qor_avm_codec_set.h"

// The head of the media manager's record.
struct T_Qor_AvmCodecSet {
  T_Qor_UInt32 uiCount;
  T_Qor_AvmCodecParams* pCodecs;
  T_Qor_UInt32 uiVideoCount;  // always 0
  void* pVideoCodecs;
  T_Qor_UInt32 uiPreferredCount;
  T_Qor_AvmCodecParams** ppPreferred;
  T_Qor_UInt32 uiPreferredVideoCount;
  void** ppPreferredVideo;
};

// The codecs in preference order that a configured list gives.
std::vector<T_Qor_AvmCodecParams> Qor_AvmCodecSetOrder(const char* pConfigured);

// A parameter of the "Default" profile as UTF-8 text.
T_Qor_Status Qor_AvmReadDefaultParam(T_Qor_ConfigurationProvider hConfig, T_Qor_UInt32 eParam,
                                     std::string* pText);

#endif
