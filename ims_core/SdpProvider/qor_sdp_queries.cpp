// Queries and setters on single items of a context's local and remote SDP.
// Each twin pair is one function over the chosen SDP.
#include <algorithm>

#include "qor_memory.h"
#include "qor_sdp_provider_private.h"

namespace {

// Reads and edits single values in the local and remote SDP that a context holds. The getters come
// in local and remote twins that differ only in a bool; shared helpers pass it down until this
// function picks the SDP handle. It dereferences the context, so callers must have checked it for
// null. The public setters change the local SDP only. Replacing codecs takes a longer path:
// ReplaceCodecs notes the payload types in use, empties the line and hands the new list to a
// builder, with two lambdas supplying the audio or video part.
T_Qor_HSdp Side(T_Qor_SdpContext hContext, bool remote) {
  return remote ? hContext->m_hRemoteSdp : hContext->m_hLocalSdp;
}

T_Qor_Status MediaOf(T_Qor_SdpContext hContext, bool remote, T_Qor_UInt8 ucMedia,
                     T_Qor_HSdpMedia* phMedia) {
  return SdpContextMedia(hContext, remote, ucMedia, phMedia);
}

// A context without the chosen SDP reports success and zero lines, the same answer as an SDP with
// no media. The count is capped because the result has 8 bits: 300 lines give 255, where a plain
// cast would give 44.
T_Qor_Status MediaCount(T_Qor_SdpContext hContext, bool remote, T_Qor_UInt8* pucCount) {
  if (hContext == nullptr) return e_Qor_Status_InvalidHandle;
  if (pucCount == nullptr) return e_Qor_Status_NullPointer;
  *pucCount = 0;
  T_Qor_UInt32 count = 0;
  if (Side(hContext, remote) != nullptr)
    SDP_TRY(Qor_SdpGetMediaCount(Side(hContext, remote), &count));
  *pucCount = static_cast<T_Qor_UInt8>(std::min<T_Qor_UInt32>(count, 255));
  return e_Qor_Status_Success;
}

// The context is checked further down, in SdpContextMedia. The result is zeroed before the lookup,
// so a failed call leaves 0 behind. The cap keeps a large number from wrapping: 70000 gives 65535,
// not 4464.
T_Qor_Status MediaPort(T_Qor_SdpContext hContext, bool remote, T_Qor_UInt8 ucMedia,
                       T_Qor_UInt16* pusPort) {
  if (pusPort == nullptr) return e_Qor_Status_NullPointer;
  *pusPort = 0;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(MediaOf(hContext, remote, ucMedia, &hMedia));
  T_Qor_UInt32 port = 0;
  SDP_TRY(SdpMediaPort(hMedia, &port));
  *pusPort = static_cast<T_Qor_UInt16>(std::min<T_Qor_UInt32>(port, 65535));
  return e_Qor_Status_Success;
}

// The three outputs are required but not cleared here, so they keep the caller's values when the
// line lookup fails. The reader is told the side as 1 for remote and 0 for local.
T_Qor_Status AudioFormat(T_Qor_SdpContext hContext, bool remote, T_Qor_UInt8 ucMedia,
                         T_Qor_UInt8 ucFormat, T_Qor_UInt8* pucPayloadType,
                         T_Qor_UInt8* pucCodecType, T_Qor_AvmCodecParams* pParams) {
  if (pucPayloadType == nullptr || pucCodecType == nullptr || pParams == nullptr)
    return e_Qor_Status_NullPointer;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(MediaOf(hContext, remote, ucMedia, &hMedia));
  return SdpReadAudioFormat(hContext, hMedia, ucFormat, remote ? 1 : 0, pucPayloadType,
                            pucCodecType, pParams);
}

// Same steps as AudioFormat, except that the video reader takes no argument for the side.
T_Qor_Status VideoFormat(T_Qor_SdpContext hContext, bool remote, T_Qor_UInt8 ucMedia,
                         T_Qor_UInt8 ucFormat, T_Qor_UInt8* pucPayloadType,
                         T_Qor_UInt8* pucCodecType, T_Qor_AvmVideoCodecParams* pParams) {
  if (pucPayloadType == nullptr || pucCodecType == nullptr || pParams == nullptr)
    return e_Qor_Status_NullPointer;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(MediaOf(hContext, remote, ucMedia, &hMedia));
  return SdpReadVideoFormat(hContext, hMedia, ucFormat, pucPayloadType, pucCodecType, pParams);
}

// Reads one numeric parameter, with -1 standing for absent. The status is not looked at: when the
// read leaves the value untouched, the preset -1 turns into 0. Other values keep their low 8 bits,
// so 1 stays 1 and 257 also becomes 1.
T_Qor_UInt8 Flag(T_Qor_HSdpFormat hFormat, e_Qor_SdpFormatParam kind) {
  T_Qor_Int32 value = -1;
  Qor_SdpFormatGetParam(hFormat, kind, &value);
  return static_cast<T_Qor_UInt8>(value < 0 ? 0 : value & 0xFF);
}

}  // namespace

// Outside the anonymous namespace because the other media queries use it too. Only the context is
// checked here; when the chosen SDP is missing, its null handle goes on to SdpMediaAt. After
// success callers may dereference hContext without a check of their own.
T_Qor_Status SdpContextMedia(T_Qor_SdpContext hContext, bool remote, T_Qor_UInt8 ucMedia,
                             T_Qor_HSdpMedia* phMedia) {
  if (hContext == nullptr) return e_Qor_Status_InvalidHandle;
  return SdpMediaAt(Side(hContext, remote), ucMedia, phMedia);
}

T_Qor_Status Qor_SdpProvider_GetMediaCount(T_Qor_SdpContext hContext, T_Qor_UInt8* pucCount) {
  return MediaCount(hContext, false, pucCount);
}
T_Qor_Status Qor_SdpProvider_GetRemoteMediaCount(T_Qor_SdpContext hContext, T_Qor_UInt8* pucCount) {
  return MediaCount(hContext, true, pucCount);
}
T_Qor_Status Qor_SdpProvider_GetMediaPort(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                          T_Qor_UInt16* pusPort) {
  return MediaPort(hContext, false, ucMedia, pusPort);
}
T_Qor_Status Qor_SdpProvider_GetRemoteMediaPort(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                T_Qor_UInt16* pusPort) {
  return MediaPort(hContext, true, ucMedia, pusPort);
}

T_Qor_Status Qor_SdpProvider_GetMediaBandwidth(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                               T_Qor_UInt32 eModifier, T_Qor_UInt32* puiValue) {
  // The modifier is handed on unchecked, so callers must use the numbering of
  // e_Qor_SdpBandwidthModifier. A negative reading is reported as 0, since a cast of -1 to
  // unsigned would look like a limit of 4294967295.
  if (puiValue == nullptr) return e_Qor_Status_NullPointer;
  *puiValue = 0;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(MediaOf(hContext, false, ucMedia, &hMedia));
  T_Qor_Int32 value = 0;
  SDP_TRY(
      Qor_SdpMediaGetBandwidth(hMedia, static_cast<e_Qor_SdpBandwidthModifier>(eModifier), &value));
  *puiValue = value < 0 ? 0 : static_cast<T_Qor_UInt32>(value);
  return e_Qor_Status_Success;
}

// The peer's RR and RS are taken from its AS, whatever b=RR it sends.
T_Qor_Status Qor_SdpProvider_GetRemoteMediaBandwidth(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                     T_Qor_UInt32 eModifier,
                                                     T_Qor_UInt32* puiValue) {
  if (puiValue == nullptr) return e_Qor_Status_NullPointer;
  *puiValue = 0;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(MediaOf(hContext, true, ucMedia, &hMedia));
  T_Qor_Int32 as = 0;
  SDP_TRY(Qor_SdpMediaGetBandwidth(hMedia, e_Qor_SdpBandwidthModifier_AS, &as));
  const T_Qor_UInt64 value = as < 0 ? 0 : static_cast<T_Qor_UInt64>(as);
  // Modifiers 2 and 3 scale AS by 38 and 13, and other values return AS itself. An AS of 49 gives
  // 1862 for modifier 2, 637 for modifier 3 and 49 otherwise. The product is formed in 64 bits
  // because the largest AS times 38 does not fit in 32; the cap is applied before narrowing.
  const T_Qor_UInt64 factor = eModifier == 2 ? 38 : eModifier == 3 ? 13 : 1;
  *puiValue = static_cast<T_Qor_UInt32>(std::min<T_Qor_UInt64>(value * factor, 0xFFFFFFFFu));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpProvider_GetAudioFormat(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                            T_Qor_UInt8 ucFormat, T_Qor_UInt8* pucPayloadType,
                                            T_Qor_UInt8* pucCodecType,
                                            T_Qor_AvmCodecParams* pParams) {
  return AudioFormat(hContext, false, ucMedia, ucFormat, pucPayloadType, pucCodecType, pParams);
}
T_Qor_Status Qor_SdpProvider_GetRemoteAudioFormat(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                  T_Qor_UInt8 ucFormat, T_Qor_UInt8* pucPayloadType,
                                                  T_Qor_UInt8* pucCodecType,
                                                  T_Qor_AvmCodecParams* pParams) {
  return AudioFormat(hContext, true, ucMedia, ucFormat, pucPayloadType, pucCodecType, pParams);
}

T_Qor_Status Qor_SdpProvider_GetVideoFormat(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                            T_Qor_UInt8 ucFormat, T_Qor_UInt8* pucPayloadType,
                                            T_Qor_UInt8* pucCodecType,
                                            T_Qor_AvmVideoCodecParams* pParams) {
  return VideoFormat(hContext, false, ucMedia, ucFormat, pucPayloadType, pucCodecType, pParams);
}
T_Qor_Status Qor_SdpProvider_GetRemoteVideoFormat(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                  T_Qor_UInt8 ucFormat, T_Qor_UInt8* pucPayloadType,
                                                  T_Qor_UInt8* pucCodecType,
                                                  T_Qor_AvmVideoCodecParams* pParams) {
  return VideoFormat(hContext, true, ucMedia, ucFormat, pucPayloadType, pucCodecType, pParams);
}

// Reads from the line's first format only. The result is cleared before the lookup, so a line
// without formats fails with zeros in every field. pParams is written at once, so the caller must
// have checked it.
T_Qor_Status SdpTbcpGet(T_Qor_HSdpMedia hMedia, T_Qor_SdpTbcpParams* pParams) {
  *pParams = T_Qor_SdpTbcpParams{};
  T_Qor_HSdpFormat hFormat = nullptr;
  SDP_TRY(Qor_SdpMediaGetFormatAt(hMedia, 0, &hFormat));
  const T_Qor_UInt8 priority = Flag(hFormat, e_Qor_SdpFormatParam_TbPriority);
  // Priorities run from 0 to 3. One read above that counts as 0, while SdpTbcpSet lowers one it
  // writes to 3: a 5 is read as 0 but written as 3.
  pParams->eTbPriority = priority <= 3 ? priority : 0;
  pParams->bTbGranted = Flag(hFormat, e_Qor_SdpFormatParam_TbGranted);
  pParams->bQueuing = Flag(hFormat, e_Qor_SdpFormatParam_Queuing);
  pParams->bTimestamp = Flag(hFormat, e_Qor_SdpFormatParam_Timestamp);
  pParams->bSessionPriority = Flag(hFormat, e_Qor_SdpFormatParam_PocSessPriority);
  pParams->bLock = Flag(hFormat, e_Qor_SdpFormatParam_PocLock);
  return e_Qor_Status_Success;
}

// Writes to the first format, the one SdpTbcpGet reads. The calls run in order and stop at the
// first failure, so parameters written before it stay changed.
T_Qor_Status SdpTbcpSet(T_Qor_HSdpMedia hMedia, const T_Qor_SdpTbcpParams* p) {
  T_Qor_HSdpFormat hFormat = nullptr;
  SDP_TRY(Qor_SdpMediaGetFormatAt(hMedia, 0, &hFormat));
  const bool queuing = p->bQueuing == 1;
  // An absent parameter is still written, as -1, rather than skipped, so that a value from an
  // earlier call is not simply left in place. Flag reads -1 back as 0.
  auto set = [hFormat](e_Qor_SdpFormatParam kind, bool present, T_Qor_Int32 value) {
    return Qor_SdpFormatSetParam(hFormat, kind, present ? value : -1);
  };
  SDP_TRY(set(e_Qor_SdpFormatParam_Queuing, queuing, 1));
  // Timestamp and priority go out only together with queuing. With bQueuing 0 and eTbPriority 2,
  // queuing, timestamp and priority are written as -1. The other flags must equal exactly 1 to
  // count as set, whereas here any nonzero bTimestamp will do.
  SDP_TRY(set(e_Qor_SdpFormatParam_Timestamp, queuing && p->bTimestamp != 0, 1));
  SDP_TRY(set(e_Qor_SdpFormatParam_TbPriority, queuing, std::min<T_Qor_UInt8>(p->eTbPriority, 3)));
  SDP_TRY(set(e_Qor_SdpFormatParam_TbGranted, p->bTbGranted == 1, 1));
  SDP_TRY(set(e_Qor_SdpFormatParam_PocSessPriority, p->bSessionPriority == 1, 1));
  return set(e_Qor_SdpFormatParam_PocLock, p->bLock == 1, 1);
}

T_Qor_Status Qor_SdpProvider_SetTbcpParams(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                           const T_Qor_SdpTbcpParams* pParams) {
  if (pParams == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(MediaOf(hContext, false, ucMedia, &hMedia));
  return SdpTbcpSet(hMedia, pParams);
}

T_Qor_Status Qor_SdpProvider_AddLocalGroup(T_Qor_SdpContext hContext, T_Qor_UInt32 eSemantics,
                                           const T_Qor_UInt8* pMediaIndices, T_Qor_UInt8 ucCount) {
  if (hContext == nullptr || hContext->m_hLocalSdp == nullptr) return e_Qor_Status_InvalidHandle;
  // A null list is accepted only for an empty group, where the loop below does not touch it.
  if (pMediaIndices == nullptr && ucCount != 0) return e_Qor_Status_NullPointer;
  // This interface counts semantics from 0, but the SDP enumeration keeps 0 for none, hence the
  // shift: 0 becomes 1 and 2 becomes 3. Values above 2 fall back to 1.
  const auto semantics = static_cast<e_Qor_SdpGroupSemantics>(eSemantics <= 2 ? eSemantics + 1 : 1);
  T_Qor_SdpGroup* pGroup = nullptr;
  SDP_TRY(Qor_SdpAddGroup(hContext->m_hLocalSdp, ucCount, pMediaIndices, semantics, &pGroup));
  for (T_Qor_UInt8 k = 0; k < ucCount; ++k) {
    T_Qor_HSdpMedia hMedia = nullptr;
    SDP_TRY(SdpMediaAt(hContext->m_hLocalSdp, pMediaIndices[k], &hMedia));
    // A mid is the zero-based line index plus one, so the first line gets mid 1 and the third gets
    // mid 3.
    SDP_TRY(Qor_SdpMediaSetMid(hMedia, pMediaIndices[k] + 1));
  }
  return e_Qor_Status_Success;
}

namespace {

// A line's codecs replaced by new records in a new order: a codec already
// on the line keeps its payload type, a new dynamic one gets a fresh one.
// read(hMedia, format, &pt, &type) classifies a current format; build
// writes the line again from the list and the kept payload types.
template <typename Record, typename Read, typename Build>
T_Qor_Status ReplaceCodecs(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia, T_Qor_UInt8 ucCount,
                           const Record* pParams, Read read, Build build) {
  // A null list is valid with a count of 0. The line is then emptied and build gets an empty list.
  if (pParams == nullptr && ucCount != 0) return e_Qor_Status_NullPointer;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(MediaOf(hContext, false, ucMedia, &hMedia));
  T_Qor_UInt32 formats = 0;
  SDP_TRY(SdpFormatCount(hMedia, &formats));
  // 255 marks a codec that is not on the line yet. If the line holds payload type 96 with codec
  // type 2 and 97 with type 3, a new list of types 3 and 5 gives 97 and 255. This has to be worked
  // out before the removal below, which takes away the formats it reads.
  std::vector<T_Qor_UInt8> payloadTypes(ucCount, 255), types(ucCount);
  // The copy gives build records it can point to without const, while the caller's array stays
  // unchanged.
  std::vector<Record> params(pParams, pParams + ucCount);
  for (T_Qor_UInt8 n = 0; n < ucCount; ++n) {
    types[n] = pParams[n].ucCodecType;
    for (T_Qor_UInt32 k = 0; k < formats; ++k) {
      T_Qor_UInt8 pt = 255, type = 0;
      read(hMedia, k, &pt, &type);
      // Only the codec type is compared, not the other settings, and the first format of that type
      // supplies the payload type.
      if (type != types[n]) continue;
      payloadTypes[n] = pt;
      break;
    }
  }
  // Removed from the last index down, so that the indexes still to be removed do not shift.
  for (; formats > 0; --formats) SDP_TRY(Qor_SdpMediaRemoveFormatAt(hMedia, formats - 1));
  T_Qor_Int32 as = 0;
  // The status is ignored, and as keeps its preset 0 when nothing is read. Only the presence of a
  // bandwidth is passed on: AS 49 and AS 64 both become 1.
  Qor_SdpMediaGetBandwidth(hMedia, e_Qor_SdpBandwidthModifier_AS, &as);
  return build(hMedia, types, params, static_cast<T_Qor_UInt8>(as != 0 ? 1 : 0), payloadTypes);
}

}  // namespace

T_Qor_Status Qor_SdpProvider_ReplaceAudioCodecs(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                T_Qor_UInt8 ucCount,
                                                const T_Qor_AvmCodecParams* pParams) {
  // The first lambda needs just the payload type and codec type, so the parsed parameters are
  // thrown away.
  return ReplaceCodecs(
      hContext, ucMedia, ucCount, pParams,
      [hContext](T_Qor_HSdpMedia hMedia, T_Qor_UInt32 k, T_Qor_UInt8* pPt, T_Qor_UInt8* pType) {
        T_Qor_AvmCodecParams current{};
        SdpReadAudioFormat(hContext, hMedia, k, 0, pPt, pType, &current);
      },
      [hContext](T_Qor_HSdpMedia hMedia, std::vector<T_Qor_UInt8>& types,
                 std::vector<T_Qor_AvmCodecParams>& params, T_Qor_UInt8 bBandwidth,
                 const std::vector<T_Qor_UInt8>& payloadTypes) {
        // The list points into vectors owned by ReplaceCodecs, so it must not be kept beyond this
        // call. Audio records go in the slot after the types, and the last slot, for video
        // records, stays null.
        T_Qor_SdpCodecList list{static_cast<T_Qor_UInt8>(types.size()), types.data(), params.data(),
                                bBandwidth, nullptr};
        return Qor_SdpProvider_BuildAudioMedia(hMedia, hContext, &list, 0, 0, payloadTypes.data());
      });
}

T_Qor_Status Qor_SdpProvider_ReplaceVideoCodecs(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                T_Qor_UInt8 ucCount,
                                                const T_Qor_AvmVideoCodecParams* pParams) {
  return ReplaceCodecs(
      hContext, ucMedia, ucCount, pParams,
      [hContext](T_Qor_HSdpMedia hMedia, T_Qor_UInt32 k, T_Qor_UInt8* pPt, T_Qor_UInt8* pType) {
        T_Qor_AvmVideoCodecParams current{};
        SdpReadVideoFormat(hContext, hMedia, k, pPt, pType, &current);
      },
      [hContext](T_Qor_HSdpMedia hMedia, std::vector<T_Qor_UInt8>& types,
                 std::vector<T_Qor_AvmVideoCodecParams>& params, T_Qor_UInt8 bBandwidth,
                 const std::vector<T_Qor_UInt8>& payloadTypes) {
        // Video records take the last slot and the audio slot is null. The video builder takes the
        // context first and the line second, the reverse of the audio builder.
        T_Qor_SdpCodecList list{static_cast<T_Qor_UInt8>(types.size()), types.data(), nullptr,
                                bBandwidth, params.data()};
        return Qor_SdpProvider_BuildVideoMedia(hContext, hMedia, &list, 0, 0, payloadTypes.data());
      });
}
