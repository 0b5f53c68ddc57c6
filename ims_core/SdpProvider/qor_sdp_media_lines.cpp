// Media-line builders: one local m= section of an offer or answer, written
// from a codec list through the codec table, and the media kind and
// transport names of m= lines.
#include <algorithm>
#include <cstring>

#include "qor_sdp_provider_private.h"

namespace {

// One id and its SDP spelling. The transport table uses the same struct, so there the kind field
// holds a transport id.
struct KindRow {
  T_Qor_UInt32 kind;
  const char* name;
};
constexpr KindRow kKinds[] = {{1, "audio"}, {2, "video"}, {8, "message"}, {4, "application"}};
constexpr KindRow kTransports[] = {
    {0, "RTP/AVP"}, {1, "udp"}, {2, "TCP/MSRP"}, {3, "TCP/TLS/MSRP"}};

// The array is taken by reference so that N is deduced and one function serves both tables. An
// unknown id is still a success, with *phName null, so callers must check the name and not just
// the status.
template <size_t N>
T_Qor_Status NameOf(const KindRow (&table)[N], T_Qor_UInt32 id, T_Qor_HString* phName) {
  if (phName == nullptr) return e_Qor_Status_NullPointer;
  *phName = nullptr;
  for (const KindRow& row : table)
    if (row.kind == id) return Qor_StringCreateFromAscii(row.name, phName);
  return e_Qor_Status_Success;
}

// The match is exact and case-sensitive: "Audio" is not found. On NotFound *pId keeps its old
// value, so a caller that ignores the status has to set a default first, as SdpMediaKind does.
template <size_t N>
T_Qor_Status IdOf(const KindRow (&table)[N], const std::string& text, T_Qor_UInt32* pId) {
  if (pId == nullptr) return e_Qor_Status_NullPointer;
  for (const KindRow& row : table) {
    if (text != row.name) continue;
    *pId = row.kind;
    return e_Qor_Status_Success;
  }
  return e_Qor_Status_NotFound;
}

// A null handle becomes empty text, which matches no table row, so the name lookups answer
// NotFound for it.
std::string TextOf(T_Qor_HString h) {
  std::string text;
  if (h != nullptr) Qor_StringConvertStringToUtf8Text(h, &text);
  return text;
}

// Takes the protocol before the media type, the reverse of their order in a written m= line.
T_Qor_Status SetLine(T_Qor_HSdpMedia hMedia, const char* pProtocol, const char* pName) {
  SdpText protocol(pProtocol), name(pName);
  SDP_TRY(Qor_SdpMediaSetProtocol(hMedia, protocol));
  return Qor_SdpMediaSetType(hMedia, name);
}

// Whether one of the first ucCount formats is already of that codec type:
// audio formats classify by encoding name and clock (AMR written at 8000 Hz
// reads back as type 3, so AMR (3) before octet-aligned AMR (4) gives two
// formats while 4 before 3 gives one), video formats by name alone.
bool HasFormat(T_Qor_HSdpMedia hMedia, T_Qor_UInt8 ucType, T_Qor_UInt32 uiCount, bool bVideo) {
  for (T_Qor_UInt32 i = 0; i < uiCount; ++i) {
    T_Qor_HSdpFormat hFormat = nullptr;
    if (Qor_IsFailure(Qor_SdpMediaGetFormatAt(hMedia, i, &hFormat))) continue;
    SdpText name;
    Qor_SdpFormatGetEncodingName(hFormat, &name);
    // A format without an encoding name, such as a static payload type written without rtpmap,
    // cannot be classified here and so never counts as a duplicate.
    if (name.h == nullptr) continue;
    T_Qor_UInt8 type = 0;
    if (bVideo) {
      Qor_SdpProvider_GetVideoCodecType(&type, name);
    } else {
      // A clock that stays unset reaches the classifier as the unsigned form of -1, 4294967295,
      // not as 0.
      T_Qor_Int32 clock = -1;
      Qor_SdpFormatGetParam(hFormat, e_Qor_SdpFormatParam_ClockRate, &clock);
      Qor_SdpProvider_GetAudioCodecType(name, static_cast<T_Qor_UInt32>(clock), &type);
    }
    if (type == ucType) return true;
  }
  return false;
}

}  // namespace

T_Qor_Status SdpMediaAt(T_Qor_HSdp hSdp, T_Qor_UInt8 ucMedia, T_Qor_HSdpMedia* phMedia) {
  if (hSdp == nullptr) return e_Qor_Status_InvalidHandle;
  return Qor_SdpGetMediaAt(hSdp, ucMedia, phMedia);
}

// The kind is zeroed before anything can fail. CompareMedia ignores the status and relies on this:
// two lines of unknown type both read as 0 and count as the same kind. peKind must not be null, as
// it is written at once.
T_Qor_Status SdpMediaKind(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* peKind) {
  *peKind = 0;
  SdpText type;
  SDP_TRY(Qor_SdpMediaGetType(hMedia, &type));
  return Qor_SdpProvider_GetMediaKindFromName(type, peKind);
}

T_Qor_Status Qor_SdpProvider_GetMediaKindName(T_Qor_UInt32 eKind, T_Qor_HString* phName) {
  return NameOf(kKinds, eKind, phName);
}

// The output comes first here, while Qor_SdpProvider_GetMediaKindName takes the id first.
T_Qor_Status Qor_SdpProvider_GetTransportName(T_Qor_HString* phName, T_Qor_UInt32 eTransport) {
  return NameOf(kTransports, eTransport, phName);
}

T_Qor_Status Qor_SdpProvider_GetMediaKindFromName(T_Qor_HString hName, T_Qor_UInt32* peKind) {
  return IdOf(kKinds, TextOf(hName), peKind);
}

T_Qor_Status Qor_SdpProvider_GetTransportFromName(T_Qor_HString hName, T_Qor_UInt32* peTransport) {
  return IdOf(kTransports, TextOf(hName), peTransport);
}

// A negative port is reported as 0, which CompareMedia treats as a line that is switched off. If
// the read fails, *puiPort is not written, so callers should initialise it.
T_Qor_Status SdpMediaPort(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* puiPort) {
  T_Qor_Int32 port = 0;
  SDP_TRY(Qor_SdpMediaGetPort(hMedia, &port));
  *puiPort = port < 0 ? 0 : static_cast<T_Qor_UInt32>(port);
  return e_Qor_Status_Success;
}

T_Qor_Status SdpFormatCount(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* puiCount) {
  *puiCount = 0;
  return Qor_SdpMediaGetFormatCount(hMedia, puiCount);
}

T_Qor_Status SdpPreconditionCount(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* puiCount) {
  *puiCount = 0;
  return Qor_SdpMediaGetPreconditionCount(hMedia, puiCount);
}

// Adds the three b= entries first and then fills them in. AS is in kilobits per second, RS and RR
// in bits per second, so the RTCP shares are 3.8 and 1.3 percent of the media rate: 64 gives AS
// 64, RR 2432 and RS 832.
T_Qor_Status SdpSetBandwidth(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiKbps) {
  for (e_Qor_SdpBandwidthModifier m : {e_Qor_SdpBandwidthModifier_AS, e_Qor_SdpBandwidthModifier_RS,
                                       e_Qor_SdpBandwidthModifier_RR})
    SDP_TRY(Qor_SdpMediaAddBandwidth(hMedia, m));
  // The cap keeps the products below within 32 bits: 38 * 1000000 is 38000000, whereas a rate
  // above 56512727 would overflow a signed value.
  const T_Qor_Int32 kbps = static_cast<T_Qor_Int32>(std::min<T_Qor_UInt32>(uiKbps, 1000000));
  SDP_TRY(Qor_SdpMediaSetBandwidth(hMedia, e_Qor_SdpBandwidthModifier_AS, kbps));
  SDP_TRY(Qor_SdpMediaSetBandwidth(hMedia, e_Qor_SdpBandwidthModifier_RR, 38 * kbps));
  return Qor_SdpMediaSetBandwidth(hMedia, e_Qor_SdpBandwidthModifier_RS, 13 * kbps);
}

// Adds one format for each usable codec in the list, in list order. With bNewMedia 0 the protocol,
// type and port of the line stay as they are. A failure part way leaves the formats added so far
// on the line.
T_Qor_Status Qor_SdpProvider_BuildAudioMedia(T_Qor_HSdpMedia hMedia, T_Qor_SdpContext hContext,
                                             const T_Qor_SdpCodecList* pList, T_Qor_UInt32 uiPort,
                                             T_Qor_Bool bNewMedia,
                                             const T_Qor_UInt8* pPayloadTypes) {
  if (hMedia == nullptr || hContext == nullptr || pList == nullptr)
    return e_Qor_Status_InvalidHandle;
  if (bNewMedia != 0) {
    SDP_TRY(SetLine(hMedia, "RTP/AVP", "audio"));
    SDP_TRY(Qor_SdpMediaSetPort(hMedia, static_cast<T_Qor_Int32>(uiPort)));
  }
  SDP_TRY(Qor_SdpMediaSetPacketTimes(hMedia, -1, -1));
  T_Qor_UInt32 largest = 0;
  for (T_Qor_UInt32 i = 0; i < pList->m_ucCount; ++i) {
    const SdpAudioCodecInfo& row = SdpAudioRow(pList->m_pucCodecTypes[i]);
    if (row.m_pHandlers == nullptr) continue;
    T_Qor_UInt32 formats = 0;
    // Counted again on each pass because the previous one may have added a format; this is how a
    // codec listed twice is caught the second time.
    SDP_TRY(SdpFormatCount(hMedia, &formats));
    if (HasFormat(hMedia, pList->m_pucCodecTypes[i], formats, false)) continue;
    T_Qor_HSdpFormat hFormat = nullptr;
    SDP_TRY(Qor_SdpMediaAddFormat(hMedia, &hFormat));
    T_Qor_UInt32 kbps = 0;
    // Payload types and parameters are indexed by list position, not by format position, so a
    // skipped codec does not shift the ones after it. RTP payload types end at 127, so 255 cannot
    // be mistaken for a real one when the caller gives none.
    SDP_TRY(row.m_pHandlers->add(hContext, hMedia, hFormat,
                                 pPayloadTypes != nullptr ? pPayloadTypes[i] : 255,
                                 &pList->m_pParams[i], &kbps));
    // The line needs room for its most demanding codec, not for all together: rates of 64 and 40
    // give 64, not 104.
    largest = std::max(largest, kbps);
  }
  // When no added codec reported a rate, the bandwidth entries are left alone instead of being set
  // to 0.
  if (largest != 0) SDP_TRY(SdpSetBandwidth(hMedia, largest));
  // The flag is inverted: the list says whether to show bandwidth, the media line whether to omit
  // it. The values above are stored either way.
  return Qor_SdpMediaSetOmitBandwidth(hMedia, pList->m_bBandwidth == 0 ? 1 : 0);
}

// Works like the audio builder, but takes the context before the media line and reads
// m_pVideoParams.
T_Qor_Status Qor_SdpProvider_BuildVideoMedia(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia,
                                             const T_Qor_SdpCodecList* pList, T_Qor_UInt32 uiPort,
                                             T_Qor_Bool bNewMedia,
                                             const T_Qor_UInt8* pPayloadTypes) {
  if (hMedia == nullptr || hContext == nullptr || pList == nullptr)
    return e_Qor_Status_InvalidHandle;
  // The arrays may be null only for an empty list, where the loop never touches them.
  if (pList->m_ucCount != 0 &&
      (pList->m_pucCodecTypes == nullptr || pList->m_pVideoParams == nullptr))
    return e_Qor_Status_NullPointer;
  if (bNewMedia != 0) {
    SDP_TRY(SetLine(hMedia, "RTP/AVP", "video"));
    SDP_TRY(Qor_SdpMediaSetPort(hMedia, static_cast<T_Qor_Int32>(uiPort)));
  }
  SDP_TRY(Qor_SdpMediaSetPacketTimes(hMedia, -1, -1));
  T_Qor_UInt32 largest = 0;
  for (T_Qor_UInt32 i = 0; i < pList->m_ucCount; ++i) {
    const T_Qor_UInt8 type = pList->m_pucCodecTypes[i];
    T_Qor_UInt8 row = 0;
    Qor_SdpProvider_GetVideoCodecIndex(type, &row);
    const SdpVideoCodecInfo& info = SdpVideoRow(type);
    // Index 0 is taken to mean an unknown codec type. Such an entry is skipped before a format is
    // added, so it leaves no empty format on the line.
    if (row == 0 || info.m_pHandlers == nullptr) continue;
    T_Qor_UInt32 formats = 0;
    SDP_TRY(SdpFormatCount(hMedia, &formats));
    if (HasFormat(hMedia, type, formats, true)) continue;
    T_Qor_HSdpFormat hFormat = nullptr;
    SDP_TRY(Qor_SdpMediaAddFormat(hMedia, &hFormat));
    T_Qor_UInt32 kbps = 0;
    SDP_TRY(info.m_pHandlers->add(hContext, hMedia, hFormat,
                                  pPayloadTypes != nullptr ? pPayloadTypes[i] : 255,
                                  &pList->m_pVideoParams[i], &kbps));
    largest = std::max(largest, kbps);
  }
  if (largest != 0) SDP_TRY(SdpSetBandwidth(hMedia, largest));
  // An empty list gets its failure only after the line has been set up, so type, port and this
  // flag are already written when the caller sees the error.
  SDP_TRY(Qor_SdpMediaSetOmitBandwidth(hMedia, pList->m_bBandwidth == 0 ? 1 : 0));
  // A video line without a codec says nothing a peer could answer.
  return pList->m_ucCount == 0 ? static_cast<T_Qor_Status>(e_Qor_Status_UnknownFailure)
                               : static_cast<T_Qor_Status>(e_Qor_Status_Success);
}

// The one format carries its name twice, on the format itself and in the line's list of format
// names.
T_Qor_Status Qor_SdpProvider_BuildTbcpMedia(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiPort) {
  SDP_TRY(SetLine(hMedia, "udp", "application"));
  SDP_TRY(Qor_SdpMediaSetPort(hMedia, static_cast<T_Qor_Int32>(uiPort)));
  T_Qor_HSdpFormat hFormat = nullptr;
  SDP_TRY(Qor_SdpMediaAddFormat(hMedia, &hFormat));
  SdpText name("TBCP");
  SDP_TRY(Qor_SdpFormatSetName(hFormat, name));
  return Qor_SdpMediaAddFormatName(hMedia, name);
}

// Splits a comma list of type/subtype items. Spaces are not trimmed, and an empty string still
// adds one entry with an empty type, because the body runs before the end is tested. pList must
// not be null, since it goes straight into a std::string.
T_Qor_Status Qor_SdpProvider_AddAcceptTypes(const char* pList, T_Qor_HSdpMedia hMedia) {
  const std::string list = pList;
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    const std::string item =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t slash = item.find('/');
    // Without a slash the position is npos and the whole item becomes the type, with the subtype
    // left null: "*,message/cpim" gives "*" alone, then "message" with "cpim".
    SdpText type(item.substr(0, slash));
    SdpText subtype;
    if (slash != std::string::npos)
      Qor_StringCreateFromAscii(item.substr(slash + 1).c_str(), &subtype);
    SDP_TRY(Qor_SdpMediaAddAcceptType(hMedia, type, subtype));
    if (comma == std::string::npos) return e_Qor_Status_Success;
    start = comma + 1;
  }
}

// Unlike the other builders it sets no port, so the caller has to do that separately.
T_Qor_Status Qor_SdpProvider_BuildMsrpMedia(T_Qor_HSdpMedia hMedia) {
  SDP_TRY(SetLine(hMedia, "TCP/MSRP", "message"));
  SdpText any("*");
  SDP_TRY(Qor_SdpMediaAddFormatName(hMedia, any));
  return Qor_SdpProvider_AddAcceptTypes("*,message/cpim", hMedia);
}

// Returns a line to a neutral state: no packet times, inactive, no mid and no accept types.
// Formats, port and protocol are not touched here.
T_Qor_Status Qor_SdpProvider_ResetMedia(T_Qor_HSdpMedia hMedia) {
  SDP_TRY(Qor_SdpMediaSetPacketTimes(hMedia, -1, -1));
  SDP_TRY(Qor_SdpMediaSetDirection(hMedia, e_Qor_SdpDirection_Inactive));
  SDP_TRY(Qor_SdpMediaSetMid(hMedia, -1));
  T_Qor_UInt32 count = 0;
  SDP_TRY(Qor_SdpMediaGetAcceptTypeCount(hMedia, &count));
  // Removes the first entry as often as there were entries, so no index has to follow the
  // shrinking list.
  for (; count > 0; --count) SDP_TRY(Qor_SdpMediaRemoveAcceptTypeAt(hMedia, 0));
  return e_Qor_Status_Success;
}

// ucCount limits the search to the first formats of the line, so a caller can ask what stood
// before a given position; 0 finds nothing.
T_Qor_Status Qor_SdpProvider_HasAudioFormat(T_Qor_HSdpMedia hMedia, T_Qor_Bool* pbFound,
                                            T_Qor_UInt8 ucType, T_Qor_UInt8 ucCount) {
  if (hMedia == nullptr) return e_Qor_Status_InvalidHandle;
  if (pbFound == nullptr) return e_Qor_Status_NullPointer;
  *pbFound = HasFormat(hMedia, ucType, ucCount, false) ? 1 : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpProvider_HasVideoFormat(T_Qor_UInt8 ucType, T_Qor_HSdpMedia hMedia,
                                            T_Qor_UInt8 ucCount, T_Qor_Bool* pbFound) {
  if (hMedia == nullptr) return e_Qor_Status_InvalidHandle;
  if (pbFound == nullptr) return e_Qor_Status_NullPointer;
  *pbFound = HasFormat(hMedia, ucType, ucCount, true) ? 1 : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpProvider_RemoveLocalFormat(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                               T_Qor_UInt8 ucFormat) {
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(SdpContextMedia(hContext, false, ucMedia, &hMedia));
  return Qor_SdpMediaRemoveFormatAt(hMedia, ucFormat);
}

namespace {

// A context that has no saved remote SDP gives the same InvalidHandle as a null context, so
// callers cannot tell the two apart.
T_Qor_Status SavedRemoteMedia(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                              T_Qor_HSdpMedia* phMedia) {
  if (hContext == nullptr || hContext->m_hSavedRemoteSdp == nullptr)
    return e_Qor_Status_InvalidHandle;
  return SdpMediaAt(hContext->m_hSavedRemoteSdp, ucMedia, phMedia);
}

}  // namespace

T_Qor_Status Qor_SdpProvider_GetSavedRemoteMediaKind(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                     T_Qor_UInt32* peKind) {
  // Must come before the call below, because SdpMediaKind writes through the pointer without
  // testing it.
  if (peKind == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(SavedRemoteMedia(hContext, ucMedia, &hMedia));
  return SdpMediaKind(hMedia, peKind);
}

// Reads the parameters from the first format of the saved remote line. All six pointers are tested
// before any is written, but a read that fails later leaves the earlier outputs already set.
T_Qor_Status Qor_SdpProvider_ReadTbcpParams(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                            T_Qor_UInt8* peTbPriority, T_Qor_UInt8* pucTbGranted,
                                            T_Qor_UInt8* pucQueuing, T_Qor_UInt8* pucTimestamp,
                                            T_Qor_UInt8* pucSessPriority, T_Qor_UInt8* pucLock) {
  T_Qor_UInt8* outs[] = {peTbPriority, pucTbGranted,    pucQueuing,
                         pucTimestamp, pucSessPriority, pucLock};
  for (T_Qor_UInt8* p : outs)
    if (p == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(SavedRemoteMedia(hContext, ucMedia, &hMedia));
  T_Qor_HSdpFormat hFormat = nullptr;
  SDP_TRY(Qor_SdpMediaGetFormatAt(hMedia, 0, &hFormat));
  // The order must match outs above, since the two arrays are paired by index, and the priority
  // must stay at index 0 for the range test in the loop.
  const e_Qor_SdpFormatParam kinds[] = {
      e_Qor_SdpFormatParam_TbPriority,      e_Qor_SdpFormatParam_TbGranted,
      e_Qor_SdpFormatParam_Queuing,         e_Qor_SdpFormatParam_Timestamp,
      e_Qor_SdpFormatParam_PocSessPriority, e_Qor_SdpFormatParam_PocLock};
  for (size_t i = 0; i < 6; ++i) {
    T_Qor_Int32 value = -1;
    // Just the low byte of a value is handed out, so 300 would read as 44. An absent priority does
    // not become 255 like the other fields: it fails the range test and the caller's value stays,
    // so the caller should set a default.
    SDP_TRY(Qor_SdpFormatGetParam(hFormat, kinds[i], &value));
    // The priority is one of four levels; any other stored value leaves it.
    if (i == 0 && (value < 0 || value > 3)) continue;
    *outs[i] = static_cast<T_Qor_UInt8>(value & 0xFF);  // absent (-1) reads 255
  }
  return e_Qor_Status_Success;
}
