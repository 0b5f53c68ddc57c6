// Queries on a line's kind, transport, address, RTCP port, attributes and
// groups, the bearer's bandwidth limits and the final-negotiation test.
#include <algorithm>

#include "qor_memory.h"
#include "qor_sdp_provider_private.h"

namespace {

// Answers questions about single media lines and remote groups, sets a few line and session
// values, and decides whether a bandwidth limit can be met and whether codec negotiation is over.
// Each paired getter goes through a private helper that takes a remote flag and finds its line
// with SdpContextMedia, which also rejects a null context. ApplyBandwidthLimits walks the local
// lines and lets LimitMedia drop voice formats that FormatShare finds too large.
// IsNegotiationFinal applies the same voice test but only counts. Lines out of use are recognised
// by a reservation direction of 0.
T_Qor_Status Kind(T_Qor_SdpContext hContext, bool remote, T_Qor_UInt8 ucMedia,
                  T_Qor_UInt32* peKind) {
  if (peKind == nullptr) return e_Qor_Status_NullPointer;
  *peKind = 0;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(SdpContextMedia(hContext, remote, ucMedia, &hMedia));
  return SdpMediaKind(hMedia, peKind);
}

// Maps the line's protocol text to a transport number through the provider's name lookup. Unlike
// in Kind, the output is not cleared first, so after a failed line lookup it still holds the
// caller's value.
T_Qor_Status Transport(T_Qor_SdpContext hContext, bool remote, T_Qor_UInt8 ucMedia,
                       T_Qor_UInt32* peTransport) {
  if (peTransport == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(SdpContextMedia(hContext, remote, ucMedia, &hMedia));
  SdpText protocol;
  SDP_TRY(Qor_SdpMediaGetProtocol(hMedia, &protocol));
  return Qor_SdpProvider_GetTransportFromName(protocol, peTransport);
}

// The cap keeps a large count from wrapping in the 8-bit result: 260 formats are reported as 255,
// not 4.
T_Qor_Status FormatCount(T_Qor_SdpContext hContext, bool remote, T_Qor_UInt8 ucMedia,
                         T_Qor_UInt8* pucCount) {
  if (pucCount == nullptr) return e_Qor_Status_NullPointer;
  *pucCount = 0;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(SdpContextMedia(hContext, remote, ucMedia, &hMedia));
  T_Qor_UInt32 count = 0;
  SDP_TRY(SdpFormatCount(hMedia, &count));
  *pucCount = static_cast<T_Qor_UInt8>(std::min<T_Qor_UInt32>(count, 255));
  return e_Qor_Status_Success;
}

// The line's c= address, or the session's when the line has none.
T_Qor_Status Connection(T_Qor_SdpContext hContext, bool remote, T_Qor_UInt8 ucMedia,
                        T_Qor_HString* phAddress, T_Qor_Bool* pbIpv4) {
  // The address type counts as IPv4 only when its text is exactly "IP4"; other text, in another
  // case too, gives 0.
  if (phAddress == nullptr || pbIpv4 == nullptr) return e_Qor_Status_NullPointer;
  *phAddress = nullptr;
  *pbIpv4 = 0;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(SdpContextMedia(hContext, remote, ucMedia, &hMedia));
  SdpText address, type, network;
  SDP_TRY(Qor_SdpMediaGetConnection(hMedia, &address, &type, &network));
  // Address and type are both taken again from the session, so that the pair comes from one level.
  // The context can be dereferenced here because SdpContextMedia has already refused a null one.
  if (address.h == nullptr) {
    const T_Qor_HSdp hSdp = remote ? hContext->m_hRemoteSdp : hContext->m_hLocalSdp;
    SDP_TRY(Qor_SdpGetConnectionAddress(hSdp, &address));
    SDP_TRY(Qor_SdpGetConnectionAddressType(hSdp, &type));
  }
  *pbIpv4 = type.Text() == "IP4" ? 1 : 0;
  *phAddress = address.h;
  // The string now belongs to the caller. Clearing the handle keeps the local SdpText from
  // destroying it on return; on the failure paths above, SdpText keeps it and the caller sees
  // null.
  address.h = nullptr;
  return e_Qor_Status_Success;
}

T_Qor_Status RtcpPort(T_Qor_SdpContext hContext, bool remote, T_Qor_UInt8 ucMedia,
                      T_Qor_HString* phAddress, T_Qor_UInt16* pusPort) {
  if (phAddress == nullptr || pusPort == nullptr) return e_Qor_Status_NullPointer;
  *phAddress = nullptr;
  *pusPort = 0;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(SdpContextMedia(hContext, remote, ucMedia, &hMedia));
  T_Qor_UInt32 port = 0;
  SdpText address, type, network;
  // An explicit RTCP entry on the line wins, and its address is handed over as in Connection. A
  // failure of this call, whatever the reason, leads to the derived port below and is not
  // reported.
  if (Qor_SdpMediaGetRtcp(hMedia, &port, &address, &type, &network) == e_Qor_Status_Success) {
    *pusPort = static_cast<T_Qor_UInt16>(std::min<T_Qor_UInt32>(port, 65535));
    *phAddress = address.h;
    address.h = nullptr;
    return e_Qor_Status_Success;
  }
  // Without an explicit entry RTCP uses the port after the media port, the usual RTP pairing:
  // 49170 gives 49171. The address stays null, which tells the caller that none was given. The cap
  // keeps 65535 from wrapping to 0.
  SDP_TRY(SdpMediaPort(hMedia, &port));
  *pusPort = static_cast<T_Qor_UInt16>(std::min<T_Qor_UInt32>(port + 1, 65535));
  return e_Qor_Status_Success;
}

// The name goes on unchecked and the output is not cleared, so after a failed line lookup *phValue
// still holds what the caller put there.
T_Qor_Status Attribute(T_Qor_SdpContext hContext, bool remote, T_Qor_UInt8 ucMedia,
                       T_Qor_HString hName, T_Qor_HString* phValue) {
  if (phValue == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(SdpContextMedia(hContext, remote, ucMedia, &hMedia));
  return Qor_SdpMediaGetAttributeValue(hMedia, hName, phValue);
}

// As with Attribute, a failed line lookup leaves the output untouched.
T_Qor_Status Path(T_Qor_SdpContext hContext, bool remote, T_Qor_UInt8 ucMedia,
                  T_Qor_HString* phPath) {
  if (phPath == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(SdpContextMedia(hContext, remote, ucMedia, &hMedia));
  return Qor_SdpMediaGetPath(hMedia, phPath);
}

// Each accept-types entry as one "type/subtype" string; the caller destroys
// the strings and frees the array.
T_Qor_Status AcceptTypes(T_Qor_SdpContext hContext, bool remote, T_Qor_UInt8 ucMedia,
                         T_Qor_HString** pphTypes, T_Qor_UInt8* pucCount) {
  if (pphTypes == nullptr || pucCount == nullptr) return e_Qor_Status_NullPointer;
  *pphTypes = nullptr;
  *pucCount = 0;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(SdpContextMedia(hContext, remote, ucMedia, &hMedia));
  T_Qor_UInt32 count = 0;
  SDP_TRY(Qor_SdpMediaGetAcceptTypeCount(hMedia, &count));
  // Capped before the allocation, so that the array's size agrees with the 8-bit count given to
  // the caller.
  count = std::min<T_Qor_UInt32>(count, 255);
  // No entries is a success with a null array and count 0, leaving the caller nothing to free.
  if (count == 0) return e_Qor_Status_Success;
  T_Qor_HString* phTypes = nullptr;
  SDP_TRY(Qor_AllocT(count * sizeof(T_Qor_HString), &phTypes));
  T_Qor_Status status = e_Qor_Status_Success;
  for (T_Qor_UInt32 i = 0; i < count && Qor_IsSuccess(status); ++i) {
    SdpText type, subtype;
    status = Qor_SdpMediaGetAcceptTypeAt(hMedia, i, &type, &subtype);
    // An entry without a subtype is given as the type alone: "message" and "cpim" give
    // "message/cpim", a lone "*" stays "*". The text is built before the status is tested but used
    // only after a successful read.
    const std::string text = type.Text() + (subtype.h != nullptr ? "/" + subtype.Text() : "");
    if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii(text.c_str(), &phTypes[i]);
  }
  // All or nothing: one failed entry discards the strings already made, and the caller's outputs
  // keep the null and 0 set at the start.
  if (Qor_IsFailure(status)) {
    for (T_Qor_UInt32 i = 0; i < count; ++i) Qor_StringDestroy(&phTypes[i]);
    Qor_Free(&phTypes);
    return status;
  }
  *pphTypes = phTypes;
  *pucCount = static_cast<T_Qor_UInt8>(count);
  return e_Qor_Status_Success;
}

T_Qor_Status Tbcp(T_Qor_SdpContext hContext, bool remote, T_Qor_UInt8 ucMedia,
                  T_Qor_SdpTbcpParams* pParams) {
  // Must be checked here, because SdpTbcpGet clears the structure before doing anything else.
  if (pParams == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(SdpContextMedia(hContext, remote, ucMedia, &hMedia));
  return SdpTbcpGet(hMedia, pParams);
}

// A format's share by its parsed packet time and highest bit rate. Only
// voice formats count: telephone-event neither fits nor overflows a limit.
T_Qor_Status FormatShare(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia, T_Qor_UInt32 k,
                         bool* pbVoice, T_Qor_UInt32* puiKbps) {
  // The reader demands places for payload type and codec type; neither is used here.
  T_Qor_UInt8 pt = 255, type = 0;
  T_Qor_AvmCodecParams p{};
  SDP_TRY(SdpReadAudioFormat(hContext, hMedia, k, 0, &pt, &type, &p));
  *puiKbps = 0;
  *pbVoice = p.ucEnabled != 0;
  // A format that is not voice leaves with a share of 0. Callers must test the voice flag first,
  // or the 0 would pass as a codec that fits the limit.
  if (!*pbVoice) return e_Qor_Status_Success;
  return Qor_SdpProvider_ComputeBandwidth(p.usPtime, puiKbps, p.uiMaxBitRate);
}

// Fits one line to its limit, returning UnknownFailure when that cannot be done. With a limit of
// 40 and formats needing 49, 30 and a telephone-event, the first is removed, the other two stay
// and the line's bandwidth becomes 30.
T_Qor_Status LimitMedia(T_Qor_SdpContext hContext, T_Qor_UInt8 i, T_Qor_HSdpMedia hMedia,
                        T_Qor_UInt32 limit) {
  // With no bandwidth at all, a line is acceptable only if it is out of use. Its formats are left
  // alone in either case.
  if (limit == 0) {
    T_Qor_UInt32 direction = 0;
    SDP_TRY(Qor_SdpProvider_GetReservationDirection(hContext, i, &direction));
    return direction != 0 ? e_Qor_Status_UnknownFailure : e_Qor_Status_Success;
  }
  T_Qor_UInt32 count = 0;
  SDP_TRY(SdpFormatCount(hMedia, &count));
  if (count == 0) return e_Qor_Status_UnknownFailure;
  T_Qor_UInt32 largest = 0, kept = 0;
  // Runs from the last format down, so that a removal does not shift those still to be visited. k
  // is one above the index, which lets the unsigned counter stop at 0.
  for (T_Qor_UInt32 k = count; k > 0; --k) {
    T_Qor_UInt32 kbps = 0;
    bool voice = false;
    SDP_TRY(FormatShare(hContext, hMedia, k - 1, &voice, &kbps));
    if (!voice) continue;
    if (kbps > limit) {
      SDP_TRY(Qor_SdpMediaRemoveFormatAt(hMedia, k - 1));
      continue;
    }
    largest = std::max(largest, kbps);
    ++kept;
  }
  // Tests the number of voice formats kept, not the largest share, because a kept format may have
  // a share of 0. A line left with nothing but telephone-event fails here.
  if (kept == 0) return e_Qor_Status_UnknownFailure;
  // A largest share of 0 leaves the line's bandwidth as it was. The cast gives both branches the
  // type T_Qor_Status.
  return largest != 0 ? SdpSetBandwidth(hMedia, largest)
                      : static_cast<T_Qor_Status>(e_Qor_Status_Success);
}

}  // namespace

// From here to the TBCP getters, the public functions only fix the side: false for local, true for
// remote. Checks and conversions belong in the helpers, so that both twins keep the same
// behaviour.
T_Qor_Status Qor_SdpProvider_GetMediaKind(T_Qor_SdpContext h, T_Qor_UInt8 i, T_Qor_UInt32* p) {
  return Kind(h, false, i, p);
}
T_Qor_Status Qor_SdpProvider_GetRemoteMediaKind(T_Qor_SdpContext h, T_Qor_UInt8 i,
                                                T_Qor_UInt32* p) {
  return Kind(h, true, i, p);
}
T_Qor_Status Qor_SdpProvider_GetMediaTransport(T_Qor_SdpContext h, T_Qor_UInt8 i, T_Qor_UInt32* p) {
  return Transport(h, false, i, p);
}
T_Qor_Status Qor_SdpProvider_GetRemoteMediaTransport(T_Qor_SdpContext h, T_Qor_UInt8 i,
                                                     T_Qor_UInt32* p) {
  return Transport(h, true, i, p);
}
T_Qor_Status Qor_SdpProvider_GetMediaFormatCount(T_Qor_SdpContext h, T_Qor_UInt8 i,
                                                 T_Qor_UInt8* p) {
  return FormatCount(h, false, i, p);
}
T_Qor_Status Qor_SdpProvider_GetRemoteMediaFormatCount(T_Qor_SdpContext h, T_Qor_UInt8 i,
                                                       T_Qor_UInt8* p) {
  return FormatCount(h, true, i, p);
}
T_Qor_Status Qor_SdpProvider_GetMediaConnection(T_Qor_SdpContext h, T_Qor_UInt8 i,
                                                T_Qor_HString* ph, T_Qor_Bool* pb) {
  return Connection(h, false, i, ph, pb);
}
T_Qor_Status Qor_SdpProvider_GetRemoteMediaConnection(T_Qor_SdpContext h, T_Qor_UInt8 i,
                                                      T_Qor_HString* ph, T_Qor_Bool* pb) {
  return Connection(h, true, i, ph, pb);
}
T_Qor_Status Qor_SdpProvider_GetMediaRtcpPort(T_Qor_SdpContext h, T_Qor_UInt8 i, T_Qor_HString* ph,
                                              T_Qor_UInt16* p) {
  return RtcpPort(h, false, i, ph, p);
}
T_Qor_Status Qor_SdpProvider_GetRemoteMediaRtcpPort(T_Qor_SdpContext h, T_Qor_UInt8 i,
                                                    T_Qor_HString* ph, T_Qor_UInt16* p) {
  return RtcpPort(h, true, i, ph, p);
}
T_Qor_Status Qor_SdpProvider_GetMediaAttribute(T_Qor_SdpContext h, T_Qor_UInt8 i, T_Qor_HString n,
                                               T_Qor_HString* p) {
  return Attribute(h, false, i, n, p);
}
T_Qor_Status Qor_SdpProvider_GetRemoteMediaAttribute(T_Qor_SdpContext h, T_Qor_UInt8 i,
                                                     T_Qor_HString n, T_Qor_HString* p) {
  return Attribute(h, true, i, n, p);
}
T_Qor_Status Qor_SdpProvider_GetMediaPath(T_Qor_SdpContext h, T_Qor_UInt8 i, T_Qor_HString* p) {
  return Path(h, false, i, p);
}
T_Qor_Status Qor_SdpProvider_GetRemoteMediaPath(T_Qor_SdpContext h, T_Qor_UInt8 i,
                                                T_Qor_HString* p) {
  return Path(h, true, i, p);
}
T_Qor_Status Qor_SdpProvider_GetMediaAcceptTypes(T_Qor_SdpContext h, T_Qor_UInt8 i,
                                                 T_Qor_HString** pp, T_Qor_UInt8* p) {
  return AcceptTypes(h, false, i, pp, p);
}
T_Qor_Status Qor_SdpProvider_GetRemoteMediaAcceptTypes(T_Qor_SdpContext h, T_Qor_UInt8 i,
                                                       T_Qor_HString** pp, T_Qor_UInt8* p) {
  return AcceptTypes(h, true, i, pp, p);
}
T_Qor_Status Qor_SdpProvider_GetTbcpParams(T_Qor_SdpContext h, T_Qor_UInt8 i,
                                           T_Qor_SdpTbcpParams* p) {
  return Tbcp(h, false, i, p);
}
T_Qor_Status Qor_SdpProvider_GetRemoteTbcpParams(T_Qor_SdpContext h, T_Qor_UInt8 i,
                                                 T_Qor_SdpTbcpParams* p) {
  return Tbcp(h, true, i, p);
}

// Changes the protocol text only; port, path and formats stay as they are. The kind of the line is
// not checked, so choosing an MSRP line is up to the caller.
T_Qor_Status Qor_SdpProvider_SetMediaSecureTransport(T_Qor_SdpContext hContext,
                                                     T_Qor_UInt8 ucMedia) {
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(SdpContextMedia(hContext, false, ucMedia, &hMedia));
  SdpText protocol("TCP/TLS/MSRP");
  return Qor_SdpMediaSetProtocol(hMedia, protocol);
}

// Sets the address on the line itself, which Connection then prefers to the session's. Any nonzero
// bIpv4 selects IP4.
T_Qor_Status Qor_SdpProvider_SetMediaConnection(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                T_Qor_HString hAddress, T_Qor_Bool bIpv4) {
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(SdpContextMedia(hContext, false, ucMedia, &hMedia));
  SdpText type(bIpv4 != 0 ? "IP4" : "IP6"), network("IN");
  return Qor_SdpMediaSetConnection(hMedia, hAddress, type, network);
}

// Writes the explicit entry that RtcpPort looks for before it derives a port. A null address is
// refused before the line is looked up.
T_Qor_Status Qor_SdpProvider_SetMediaRtcp(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                          T_Qor_HString hAddress, T_Qor_UInt16 usPort) {
  if (hAddress == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(SdpContextMedia(hContext, false, ucMedia, &hMedia));
  SdpText type("IP4"), network("IN");
  return Qor_SdpMediaSetRtcp(hMedia, usPort, hAddress, type, network);
}

// A context without a remote SDP has zero groups and succeeds, whereas asking for a group below
// fails with InvalidHandle in that state.
T_Qor_Status Qor_SdpProvider_GetRemoteGroupCount(T_Qor_SdpContext hContext, T_Qor_UInt8* pucCount) {
  if (hContext == nullptr) return e_Qor_Status_InvalidHandle;
  if (pucCount == nullptr) return e_Qor_Status_NullPointer;
  *pucCount = 0;
  T_Qor_UInt32 count = 0;
  if (hContext->m_hRemoteSdp != nullptr)
    SDP_TRY(Qor_SdpGetGroupCount(hContext->m_hRemoteSdp, &count));
  *pucCount = static_cast<T_Qor_UInt8>(std::min<T_Qor_UInt32>(count, 255));
  return e_Qor_Status_Success;
}

// Semantics at this interface: 0 LS, 1 FID, 2 SRF; the mids are the caller's to free.
T_Qor_Status Qor_SdpProvider_GetRemoteGroup(T_Qor_SdpContext hContext, T_Qor_UInt32 uiIndex,
                                            T_Qor_UInt32* peSemantics, T_Qor_UInt8** ppMids,
                                            T_Qor_UInt8* pucCount) {
  if (hContext == nullptr || hContext->m_hRemoteSdp == nullptr) return e_Qor_Status_InvalidHandle;
  if (peSemantics == nullptr || ppMids == nullptr || pucCount == nullptr)
    return e_Qor_Status_NullPointer;
  // The lookup takes an 8-bit index. Without this test 256 would be cut to 0 and return the first
  // group.
  if (uiIndex > 255) return e_Qor_Status_OutOfBounds;
  // The SDP enumeration starts with None at 0, so the result is shifted down by one, the reverse
  // of AddLocalGroup: 1 is reported as 0 and 3 as 2. None is also reported as 0.
  e_Qor_SdpGroupSemantics semantics = e_Qor_SdpGroupSemantics_None;
  SDP_TRY(Qor_SdpGetGroup(hContext->m_hRemoteSdp, static_cast<T_Qor_UInt8>(uiIndex), pucCount,
                          ppMids, &semantics));
  *peSemantics = semantics > 0 ? semantics - 1 : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpProvider_GetLocalSessionName(T_Qor_SdpContext hContext, T_Qor_HString* phName) {
  if (hContext == nullptr || hContext->m_hLocalSdp == nullptr) return e_Qor_Status_InvalidHandle;
  return Qor_SdpGetSessionName(hContext->m_hLocalSdp, phName);
}

T_Qor_Status Qor_SdpProvider_AddSessionAttribute(T_Qor_SdpContext hContext, T_Qor_HString hName,
                                                 T_Qor_HString hValue) {
  if (hContext == nullptr || hContext->m_hLocalSdp == nullptr) return e_Qor_Status_InvalidHandle;
  return Qor_SdpAddAttribute(hContext->m_hLocalSdp, hName, hValue);
}

// The status is the answer: success means that the local line exists. The handle is only needed
// for the lookup and is dropped.
T_Qor_Status Qor_SdpProvider_HasMedia(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia) {
  T_Qor_HSdpMedia hMedia = nullptr;
  return SdpContextMedia(hContext, false, ucMedia, &hMedia);
}

T_Qor_Status Qor_SdpProvider_ApplyBandwidthLimits(T_Qor_SdpContext hContext, T_Qor_UInt8 ucCount,
                                                  const T_Qor_UInt32* puiLimits) {
  if (hContext == nullptr || hContext->m_hLocalSdp == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_UInt32 count = 0;
  SDP_TRY(Qor_SdpGetMediaCount(hContext->m_hLocalSdp, &count));
  // There must be exactly one limit per local line, lines of other kinds included, because limits
  // are matched by index. With an audio line and a message line two entries are needed, though the
  // second is not used.
  if (ucCount != count) return e_Qor_Status_OutOfBounds;
  if (puiLimits == nullptr && ucCount != 0) return e_Qor_Status_NullPointer;
  // Lines are handled in order and the first failure ends the call, so earlier lines may already
  // have lost formats or got a new bandwidth.
  for (T_Qor_UInt8 i = 0; i < ucCount; ++i) {
    T_Qor_HSdpMedia hMedia = nullptr;
    T_Qor_UInt32 kind = 0;
    SDP_TRY(SdpContextMedia(hContext, false, i, &hMedia));
    SdpMediaKind(hMedia, &kind);
    if (kind == e_Qor_SdpMediaKind_Audio || kind == e_Qor_SdpMediaKind_Video)
      SDP_TRY(LimitMedia(hContext, i, hMedia, puiLimits[i]));
  }
  return e_Qor_Status_Success;
}

// Final when the one line in use is not an audio line still offering a
// choice of voice codecs; with several lines in use, each must be so.
T_Qor_Status Qor_SdpProvider_IsNegotiationFinal(T_Qor_SdpContext hContext, T_Qor_Bool* pbFinal) {
  if (hContext == nullptr || hContext->m_hLocalSdp == nullptr) return e_Qor_Status_InvalidHandle;
  if (pbFinal == nullptr) return e_Qor_Status_NullPointer;
  *pbFinal = 0;
  T_Qor_UInt32 count = 0, inUse = 0;
  bool choiceLeft = false;
  SDP_TRY(Qor_SdpGetMediaCount(hContext->m_hLocalSdp, &count));
  // Line indexes are passed on as 8 bits, so the walk ends after index 254.
  for (T_Qor_UInt32 i = 0; i < count && i < 255; ++i) {
    T_Qor_UInt32 direction = 0, kind = 0, formats = 0, voice = 0;
    SDP_TRY(
        Qor_SdpProvider_GetReservationDirection(hContext, static_cast<T_Qor_UInt8>(i), &direction));
    // A line out of use neither counts as in use nor holds up the result, however many codecs it
    // lists.
    if (direction == 0) continue;
    ++inUse;
    T_Qor_HSdpMedia hMedia = nullptr;
    SDP_TRY(SdpContextMedia(hContext, false, static_cast<T_Qor_UInt8>(i), &hMedia));
    SdpMediaKind(hMedia, &kind);
    // A line in use that is not audio has already been counted, but it cannot leave a codec choice
    // open.
    if (kind != e_Qor_SdpMediaKind_Audio) continue;
    SDP_TRY(SdpFormatCount(hMedia, &formats));
    for (T_Qor_UInt32 k = 0; k < formats; ++k) {
      T_Qor_UInt8 pt = 255, type = 0;
      T_Qor_AvmCodecParams p{};
      SDP_TRY(SdpReadAudioFormat(hContext, hMedia, k, 0, &pt, &type, &p));
      // Same voice test as in FormatShare, so one voice codec plus telephone-event counts as 1 and
      // leaves no choice.
      if (p.ucEnabled != 0) ++voice;
    }
    // voice starts from 0 on each line. Two audio lines with one voice codec each are final, while
    // a single line with two is not. With no line in use the result stays 0.
    choiceLeft = choiceLeft || voice >= 2;
  }
  *pbFinal = inUse > 0 && !choiceLeft ? 1 : 0;
  return e_Qor_Status_Success;
}
