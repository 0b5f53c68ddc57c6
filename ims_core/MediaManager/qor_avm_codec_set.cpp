// The codec set: the codec manager's list ordered by the configured names.
#include <strings.h>
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "qor_avm_media_private.h"
#include "qor_memory.h"
#include "qor_string.h"
#include "qor_trace.h"

namespace {

// Builds the ordered list of audio codecs calls may use and answers queries about it. A configured
// text passes through Qor_AvmCodecSetOrder, which copies matching records out of a fixed list, and
// PlaceCodecs stores them in the manager. The public set only points into the manager's codecs and
// preferred vectors, so all of them have to be replaced together, and not while live media hold
// those pointers. Creation and reload share this path.
constexpr T_Qor_UInt16 kAmrModes = 0x01FE;
// Bit n+1 allows mode n: 0x03FE sets bits 1 to 9 and so allows modes 0 to 8, while 0x01FE above
// stops at mode 7.
constexpr T_Qor_UInt16 kAmrWbModes = 0x03FE;

// Fills one codec record; fields not named stay zero. A nonzero modeSet marks an AMR codec and
// switches on the AMR options, where bandwidth-efficient and octet-aligned exclude each other:
// type 3 gets 1 and 0, type 4 gets 0 and 1.
T_Qor_AvmCodecParams Row(T_Qor_UInt8 type, T_Qor_UInt16 clock, T_Qor_UInt32 minRate,
                         T_Qor_UInt32 maxRate, T_Qor_UInt8 frameMs, T_Qor_UInt16 maxPtime,
                         T_Qor_UInt16 modeSet = 0) {
  T_Qor_AvmCodecParams p{};
  p.ucCodecType = type;
  p.ucEnabled = 1;
  p.usClockRate = clock;
  p.ucChannels = 1;
  p.uiMinBitRate = minRate;
  p.uiMaxBitRate = maxRate;
  p.ucFrameMs = frameMs;
  p.usPtime = 20;
  p.usMaxPtime = maxPtime;
  p.usModeSet = modeSet;
  if (modeSet != 0) {
    const bool octet =
        type == e_Qor_AudioCodec_AmrOctetAligned || type == e_Qor_AudioCodec_AmrWbOctetAligned;
    p.ucTelephoneEvents = 1;
    p.ucModeChangeNeighbor = 1;
    p.ucModeChangePeriod = 2;
    p.ucBandwidthEfficient = octet ? 0 : 1;
    p.ucOctetAlign = octet ? 1 : 0;
  }
  return p;
}

// What the codec manager supplies: types 1 to 15 in ascending order.
std::vector<T_Qor_AvmCodecParams> CodecManagerList() {
  // The position matters: Qor_AvmCodecSetOrder fetches a type as all[type - 1], so a row moved or
  // left out would hand out another codec's record.
  return {
      Row(1, 8000, 64000, 64000, 10, 200),
      Row(2, 8000, 64000, 64000, 10, 200),
      Row(3, 8000, 4750, 12200, 20, 240, kAmrModes),
      Row(4, 8000, 4750, 12200, 20, 240, kAmrModes),
      Row(5, 16000, 6600, 23850, 20, 240, kAmrWbModes),
      Row(6, 16000, 6600, 23850, 20, 240, kAmrWbModes),
      Row(7, 8000, 2150, 24600, 20, 240),
      Row(8, 16000, 3950, 42200, 20, 240),
      Row(9, 32000, 3950, 42200, 20, 240),
      Row(10, 16000, 48000, 48000, 20, 240),
      Row(11, 8000, 13000, 13000, 20, 240),
      Row(12, 8000, 15200, 15200, 20, 240),
      Row(13, 16000, 32000, 32000, 20, 240),
      Row(14, 8000, 32000, 32000, 20, 240),
      Row(15, 16000, 32000, 32000, 20, 240),
  };
}

// A call can only use a codec that the codec dispatch both decodes and
// encodes: every type but iSAC, which has no codec.
bool DispatchRuns(T_Qor_UInt8 type) { return type != e_Qor_AudioCodec_Isac; }

// A configured name and the codec types it places, in order of preference: "AMR-WB" puts type 5
// before type 6.
struct NameRow {
  const char* name;
  T_Qor_UInt8 types[3];  // 0 ends the list
};
// "telephone-event" is recognised but places nothing: the set holds voice
// codecs only, and callers ask for telephone events by type 16.
constexpr NameRow kNames[] = {
    {"AMR-WB", {5, 6, 0}},
    {"AMR", {3, 4, 0}},
    {"SPEEX", {9, 8, 7}},
    {"G722", {10, 0, 0}},
    {"GSM", {11, 0, 0}},
    {"ILBC", {12, 0, 0}},
    {"ISAC", {13, 0, 0}},
    {"SILK", {15, 14, 0}},
    {"PCMU", {1, 0, 0}},
    {"PCMA", {2, 0, 0}},
    {"telephone-event", {0, 0, 0}},
};

// The closing semicolon is required, so "AMR;PCMU" is refused as a whole. A lone ";" passes and
// yields an empty set.
bool WellFormed(const std::string& text) { return !text.empty() && text.back() == ';'; }

}  // namespace

// Turns the list text into codec records in the order of the names. Unknown names are skipped, and
// a repeated one keeps its first place: "pcmu;AMR;PCMU;" gives types 1, 3, 4. A null pointer
// counts as empty text and gets the full list.
std::vector<T_Qor_AvmCodecParams> Qor_AvmCodecSetOrder(const char* pConfigured) {
  std::vector<T_Qor_AvmCodecParams> all = CodecManagerList();
  std::vector<T_Qor_AvmCodecParams> out;
  const std::string text = pConfigured != nullptr ? pConfigured : "";
  if (!WellFormed(text)) {
    Qor_TraceText(e_Qor_Level_Info, e_Qor_Module_AvmMedia, 306, 0,
                  "AudioCodecs malformed, full list kept");
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [](const T_Qor_AvmCodecParams& p) { return DispatchRuns(p.ucCodecType); });
    return out;
  }
  // Keeps each type in the set at most once.
  auto placed = [&out](T_Qor_UInt8 type) {
    return std::any_of(out.begin(), out.end(),
                       [type](const T_Qor_AvmCodecParams& p) { return p.ucCodecType == type; });
  };
  size_t start = 0;
  while (start < text.size()) {
    // A semicolon is found each time, since WellFormed made sure the text ends with one. For
    // "AMR;PCMU;" the ends are 3 and 8, and start moves from 0 to 4 to 9, the text size, which
    // stops the loop.
    const size_t end = text.find(';', start);
    const std::string name = text.substr(start, end - start);
    start = end + 1;
    for (const NameRow& row : kNames) {
      // The whole name is compared without regard to case, so "AMR" does not match "AMR-WB".
      // Blanks are not trimmed: " PCMU" matches nothing.
      if (name.empty() || strcasecmp(name.c_str(), row.name) != 0) continue;
      // The filter applies here too, so "ISAC" is a known name that places nothing.
      for (T_Qor_UInt8 type : row.types)
        if (type != 0 && DispatchRuns(type) && !placed(type)) out.push_back(all[type - 1]);
      break;
    }
  }
  return out;
}

// Reads one parameter of the default profile as UTF-8 text. Each step runs only if the one before
// succeeded, and the first failure is the status returned.
T_Qor_Status Qor_AvmReadDefaultParam(T_Qor_ConfigurationProvider hConfig, T_Qor_UInt32 eParam,
                                     std::string* pText) {
  T_Qor_HString hProfile = nullptr;
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(kQorConfigurationDefaultProfile, &hProfile);
  if (status == e_Qor_Status_Success)
    status = Qor_ConfigurationReadParam(hConfig, hProfile, eParam, &hValue);
  if (status == e_Qor_Status_Success) status = Qor_StringConvertStringToUtf8Text(hValue, pText);
  // Both handles are destroyed on every path, also when a step failed before making one, which is
  // why they start as null.
  Qor_StringDestroy(&hProfile);
  Qor_StringDestroy(&hValue);
  return status;
}

namespace {

// The configured list text; without a configuration the default one.
T_Qor_Status ConfiguredCodecs(T_Qor_ConfigurationProvider hConfig, std::string* pText) {
  *pText = "AMR;";
  // The default set above stays in force and counts as success.
  if (hConfig == nullptr) return e_Qor_Status_Success;
  return Qor_AvmReadDefaultParam(hConfig, e_Qor_Configuration_AudioCodecs, pText);
}

// The set at the head of the record over the codecs a list text gives.
void PlaceCodecs(T_Qor_AvmManager pAvm, const char* pAudioCodecs) {
  // The vector must be filled before the pointers below are taken, because assigning it can move
  // its storage. Any later change to codecs would likewise invalidate preferred and the set.
  pAvm->codecs = Qor_AvmCodecSetOrder(pAudioCodecs);
  pAvm->preferred.clear();
  for (T_Qor_AvmCodecParams& codec : pAvm->codecs) pAvm->preferred.push_back(&codec);
  pAvm->set.uiCount = static_cast<T_Qor_UInt32>(pAvm->codecs.size());
  pAvm->set.pCodecs = pAvm->codecs.data();
  // Every codec of the set is a preferred one, so both counts are equal.
  pAvm->set.uiPreferredCount = pAvm->set.uiCount;
  pAvm->set.ppPreferred = pAvm->preferred.data();
}

}  // namespace

// Reads the list text, builds the manager from it, then remembers the configuration, which
// Qor_AvmManagerReloadCodecs reads again later. The configuration must therefore stay valid as
// long as a reload can happen. On failure the handle is not written.
T_Qor_Status Qor_AvmManagerCreate(T_Qor_ConfigurationProvider hConfig, T_Qor_AvmManager* phAvm) {
  if (phAvm == nullptr) return e_Qor_Status_NullPointer;
  std::string configured;
  T_Qor_Status status = ConfiguredCodecs(hConfig, &configured);
  if (status != e_Qor_Status_Success) return status;
  status = Qor_AvmManagerCreateFromText(configured.c_str(), phAvm);
  if (status == e_Qor_Status_Success) (*phAvm)->m_hConfig = hConfig;
  return status;
}

T_Qor_Status Qor_AvmManagerCreateFromText(const char* pAudioCodecs, T_Qor_AvmManager* phAvm) {
  if (phAvm == nullptr) return e_Qor_Status_NullPointer;
  auto* pAvm = new (std::nothrow) T_Qor_AvmManagerRecord{};
  if (pAvm == nullptr) return e_Qor_Status_InsufficientMemory;
  PlaceCodecs(pAvm, pAudioCodecs);
  *phAvm = pAvm;
  return e_Qor_Status_Success;
}

// Live media hold the set's records by pointer and count on its order; the
// manager's mutex (there once the engine joined) keeps a media from being
// made while the set is replaced.
T_Qor_Status Qor_AvmManagerReloadCodecs(T_Qor_AvmManager hAvm) {
  if (hAvm == nullptr) return e_Qor_Status_InvalidHandle;
  if (hAvm->m_hConfig == nullptr) return e_Qor_Status_Success;
  std::string configured;
  // Read before the mutex is taken: a failed read leaves the set as it was, and the lock is not
  // held during the configuration call.
  const T_Qor_Status status = ConfiguredCodecs(hAvm->m_hConfig, &configured);
  if (status != e_Qor_Status_Success) return status;
  // Optional because the mutex may not exist yet; declared out here so that the lock lasts until
  // the function returns.
  std::optional<Qor_MutexGuard> guard;
  if (hAvm->m_hMutex != nullptr) guard.emplace(hAvm->m_hMutex);
  // Has to be tested under the lock and before PlaceCodecs, which replaces the records that live
  // media point to.
  if (hAvm->m_uiLiveMedia != 0) return e_Qor_Status_IllegalState;
  PlaceCodecs(hAvm, configured.c_str());
  return e_Qor_Status_Success;
}

void Qor_AvmManagerDestroy(T_Qor_AvmManager* phAvm) {
  if (phAvm == nullptr || *phAvm == nullptr) return;
  // A media still awaiting its sessions' close reaches the manager from
  // the kit's callback: the manager is left to it (a leak, reported)
  // rather than freed under it.
  if (Qor_AvmManagerCountMedia(*phAvm) != 0) {
    QOR_FAIL(e_Qor_Module_AvmMedia, 52, e_Qor_Status_IllegalState);
    *phAvm = nullptr;
    return;
  }
  // Needs the record, so it must come before the delete.
  Qor_AvmManagerStopDevices(*phAvm);
  delete *phAvm;
  *phAvm = nullptr;
}

T_Qor_Status Qor_AvmGetCodecParams(T_Qor_AvmManager hAvm, T_Qor_UInt8 ucCodecType,
                                   T_Qor_AvmCodecParams* pParams) {
  if (hAvm == nullptr) return e_Qor_Status_InvalidHandle;
  if (pParams == nullptr) return e_Qor_Status_Success;
  // Telephone events are not in the set, so their record is written here. Only these fields are
  // set; the others, such as ucFrameMs and usModeSet, keep what the caller had in them.
  if (ucCodecType == e_Qor_AudioCodec_TelephoneEvent) {
    pParams->ucCodecType = e_Qor_AudioCodec_TelephoneEvent;
    pParams->ucEnabled = 0;
    pParams->usClockRate = 8000;
    pParams->ucChannels = 1;
    pParams->uiMinBitRate = 0;
    pParams->uiMaxBitRate = 300;
    pParams->usPtime = 10;
    pParams->usMaxPtime = 10;
    // Bits 0 to 4, that is events 0 to 15; the AMR records carry only bit 0, events 0 to 11.
    pParams->ucTelephoneEvents = 31;
    return e_Qor_Status_Success;
  }
  for (const T_Qor_AvmCodecParams& codec : hAvm->codecs) {
    if (codec.ucCodecType != ucCodecType) continue;
    *pParams = codec;
    return e_Qor_Status_Success;
  }
  // The type byte is the caller's own, as nothing was written. Passing a zeroed record makes a
  // missing codec show as NotSupported; with an old type left in it, the answer is success over
  // unchanged data.
  return pParams->ucCodecType == 0 ? e_Qor_Status_NotSupported : e_Qor_Status_Success;
}

// One count of the set; a null out-pointer is accepted unwritten.
static T_Qor_Status CountOf(T_Qor_AvmManager hAvm, T_Qor_UInt32 T_Qor_AvmCodecSet::*count,
                            T_Qor_UInt32* puiCount) {
  if (hAvm == nullptr) return e_Qor_Status_InvalidHandle;
  // The member pointer selects the count, so the three count queries share the same handle and
  // null checks.
  if (puiCount != nullptr) *puiCount = hAvm->set.*count;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmGetPreferredCodecCount(T_Qor_AvmManager hAvm, T_Qor_UInt32* puiCount) {
  return CountOf(hAvm, &T_Qor_AvmCodecSet::uiPreferredCount, puiCount);
}

// Writes one byte per preferred codec without knowing the array's size: the caller must provide
// room for the count that Qor_AvmGetPreferredCodecCount gives, and a reload in between can change
// that count.
T_Qor_Status Qor_AvmGetPreferredCodecTypes(T_Qor_AvmManager hAvm, T_Qor_UInt8* pTypes) {
  if (hAvm == nullptr) return e_Qor_Status_InvalidHandle;
  if (pTypes == nullptr) return e_Qor_Status_Success;
  for (T_Qor_UInt32 i = 0; i < hAvm->set.uiPreferredCount; ++i)
    pTypes[i] = hAvm->set.ppPreferred[i]->ucCodecType;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmGetCodecCount(T_Qor_AvmManager hAvm, T_Qor_UInt32* puiCount) {
  return CountOf(hAvm, &T_Qor_AvmCodecSet::uiCount, puiCount);
}

T_Qor_Status Qor_AvmGetPreferredVideoCodecCount(T_Qor_AvmManager hAvm, T_Qor_UInt32* puiCount) {
  return CountOf(hAvm, &T_Qor_AvmCodecSet::uiPreferredVideoCount, puiCount);
}

// The video part is empty: no type to write.
T_Qor_Status Qor_AvmGetPreferredVideoCodecTypes(T_Qor_AvmManager hAvm, T_Qor_UInt8*) {
  return hAvm == nullptr ? e_Qor_Status_InvalidHandle : e_Qor_Status_Success;
}

// Answers NotSupported for every type and leaves the record unwritten.
T_Qor_Status Qor_AvmGetVideoCodecParams(T_Qor_AvmManager hAvm, T_Qor_UInt8,
                                        T_Qor_AvmVideoCodecParams*) {
  return hAvm == nullptr ? e_Qor_Status_InvalidHandle : e_Qor_Status_NotSupported;
}

T_Qor_Status Qor_AvmGetCodecFeature(T_Qor_Bool bValid, T_Qor_UInt32 eFeature,
                                    T_Qor_UInt8* pucFlag) {
  if (bValid == 0) return e_Qor_Status_InvalidHandle;
  // A feature number above 2 leaves the flag unwritten but still answers success.
  if (eFeature <= 2 && pucFlag != nullptr) *pucFlag = 0;
  return e_Qor_Status_Success;
}
