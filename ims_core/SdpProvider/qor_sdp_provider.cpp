// The SDP provider and the SDP context of one session: creation, the local
// session lines, local media lines, received bodies and saved copies.
#include <new>

#include "qor_datetime.h"
#include "qor_memory.h"
#include "qor_sdp_provider_private.h"

namespace {

// Checks the context for null, so callers may use hContext freely once this has succeeded.
T_Qor_Status LocalMedia(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia, T_Qor_HSdpMedia* phMedia) {
  if (hContext == nullptr) return e_Qor_Status_InvalidHandle;
  return SdpMediaAt(hContext->m_hLocalSdp, ucMedia, phMedia);
}

// The four lines of a fresh offer: nothing reserved yet, both ends must
// reserve in both directions, ours mandatory and the peer's optional.
T_Qor_Status AddOfferPreconditions(T_Qor_HSdpMedia hMedia) {
  // The fields stand in the order in which Qor_SdpMediaSetPrecondition takes them. The getter uses
  // another order, with status ahead of strength.
  struct Line {
    e_Qor_SdpPreconditionLine line;
    e_Qor_SdpPreconditionStrength strength;
    e_Qor_SdpPreconditionStatus status;
    e_Qor_SdpPreconditionDirection direction;
  };
  // Current none against desired both ways makes the met test fail from the start, until
  // UpdateLocalPreconditions records a reservation. AddConfirmation counts on a set of at most
  // four lines, so a longer table here would stop it from adding its conf line.
  constexpr Line kLines[] = {
      {e_Qor_SdpPreconditionLine_Curr, e_Qor_SdpPreconditionStrength_None,
       e_Qor_SdpPreconditionStatus_Local, e_Qor_SdpPreconditionDirection_None},
      {e_Qor_SdpPreconditionLine_Curr, e_Qor_SdpPreconditionStrength_None,
       e_Qor_SdpPreconditionStatus_Remote, e_Qor_SdpPreconditionDirection_None},
      {e_Qor_SdpPreconditionLine_Des, e_Qor_SdpPreconditionStrength_Mandatory,
       e_Qor_SdpPreconditionStatus_Local, e_Qor_SdpPreconditionDirection_SendRecv},
      {e_Qor_SdpPreconditionLine_Des, e_Qor_SdpPreconditionStrength_Optional,
       e_Qor_SdpPreconditionStatus_Remote, e_Qor_SdpPreconditionDirection_SendRecv},
  };
  for (const Line& l : kLines) {
    T_Qor_UInt32 index = 0;
    SDP_TRY(Qor_SdpMediaAddPrecondition(hMedia, &index));
    SDP_TRY(Qor_SdpMediaSetPrecondition(hMedia, l.line, l.strength, l.status, l.direction, index));
  }
  return e_Qor_Status_Success;
}

// An answer starts from the offer's lines; the merge rewrites them. The
// offer's current lines tell the peer's reservations, not ours: ours start
// at none, or an answer would claim resources we never reserved.
T_Qor_Status CopyRemotePreconditions(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                     T_Qor_HSdpMedia hMedia) {
  T_Qor_HSdpMedia hRemote = nullptr;
  // The offer has no media at this index, so there is nothing to answer and the new line simply
  // stays without preconditions.
  if (Qor_IsFailure(SdpMediaAt(hContext->m_hRemoteSdp, ucMedia, &hRemote)))
    return e_Qor_Status_Success;
  T_Qor_UInt32 count = 0;
  SDP_TRY(SdpPreconditionCount(hRemote, &count));
  // Lines are added in the offer's order and none is skipped. The merge writes des lines at the
  // peer's index and depends on this, as well as on hMedia having had no lines before.
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    e_Qor_SdpPreconditionLine line;
    e_Qor_SdpPreconditionStatus status;
    e_Qor_SdpPreconditionStrength strength;
    e_Qor_SdpPreconditionDirection direction;
    SDP_TRY(Qor_SdpMediaGetPrecondition(hRemote, i, &line, &status, &strength, &direction));
    if (line == e_Qor_SdpPreconditionLine_Curr) direction = e_Qor_SdpPreconditionDirection_None;
    T_Qor_UInt32 index = 0;
    SDP_TRY(Qor_SdpMediaAddPrecondition(hMedia, &index));
    SDP_TRY(Qor_SdpMediaSetPrecondition(hMedia, line, strength, status, direction, index));
  }
  return e_Qor_Status_Success;
}

// The codec list is handed on for audio and video only. Application and message lines ignore it,
// which lets AddDefaultMedia pass a list without entries for them.
T_Qor_Status BuildLine(T_Qor_SdpContext hContext, T_Qor_UInt32 eKind,
                       const T_Qor_SdpCodecList* pList, T_Qor_HSdpMedia hMedia, T_Qor_UInt32 port) {
  switch (eKind) {
    case e_Qor_SdpMediaKind_Audio:
      return Qor_SdpProvider_BuildAudioMedia(hMedia, hContext, pList, port, 1, nullptr);
    case e_Qor_SdpMediaKind_Video:
      return Qor_SdpProvider_BuildVideoMedia(hContext, hMedia, pList, port, 1, nullptr);
    case e_Qor_SdpMediaKind_Application: return Qor_SdpProvider_BuildTbcpMedia(hMedia, port);
    // Takes every kind not named above, so kinds that cannot be served must be turned away before
    // this point.
    default:
      // The session sets the MSRP port with the path; until then the line
      // carries the chosen port, never an unset one.
      SDP_TRY(Qor_SdpProvider_BuildMsrpMedia(hMedia));
      return Qor_SdpMediaSetPort(hMedia, static_cast<T_Qor_Int32>(port));
  }
}

void FillAudioList(T_Qor_SdpContext hContext, T_Qor_AvmManager hAvm) {
  T_Qor_UInt32 count = 0;
  // Returning here also skips the telephone event entry, so without preferred codecs this adds
  // nothing and CapabilityBody can test the list with empty().
  if (Qor_IsFailure(Qor_AvmGetPreferredCodecCount(hAvm, &count)) || count == 0) return;
  std::vector<T_Qor_UInt8> types(count);
  Qor_AvmGetPreferredCodecTypes(hAvm, types.data());
  for (T_Qor_UInt8 type : types) {
    T_Qor_AvmCodecParams p{};
    // A type whose parameters cannot be read is left out; the remaining ones keep their preference
    // order.
    if (Qor_AvmGetCodecParams(hAvm, type, &p) == e_Qor_Status_Success)
      hContext->m_audioCodecs.push_back(p);
  }
  T_Qor_AvmCodecParams events{};
  if (Qor_AvmGetCodecParams(hAvm, e_Qor_AudioCodec_TelephoneEvent, &events) != e_Qor_Status_Success)
    return;
  // The telephone event entry goes behind the real codecs and is marked not enabled, whatever the
  // media manager reports.
  events.ucEnabled = 0;
  hContext->m_audioCodecs.push_back(events);
}

// The media manager's video codecs in its preference order (none while it
// configures no video codec).
void FillVideoList(T_Qor_SdpContext hContext, T_Qor_AvmManager hAvm) {
  T_Qor_UInt32 count = 0;
  if (Qor_IsFailure(Qor_AvmGetPreferredVideoCodecCount(hAvm, &count)) || count == 0) return;
  std::vector<T_Qor_UInt8> types(count);
  // Without the types there is nothing valid to look up, so the list stays as it was.
  if (Qor_IsFailure(Qor_AvmGetPreferredVideoCodecTypes(hAvm, types.data()))) return;
  for (T_Qor_UInt8 type : types) {
    T_Qor_AvmVideoCodecParams p{};
    if (Qor_AvmGetVideoCodecParams(hAvm, type, &p) == e_Qor_Status_Success)
      hContext->m_videoCodecs.push_back(p);
  }
}

}  // namespace

// Makes the provider and registers it for the whole process. State 1 is what CreateContext asks
// for before it builds anything. hAvm may be null: contexts then start with codec lists that
// nobody has filled.
T_Qor_Status Qor_SdpProvider_Create(T_Qor_AvmManager hAvm, T_Qor_ConfigurationProvider hConfig,
                                    T_Qor_SdpProvider* phSdpProvider) {
  if (phSdpProvider == nullptr) return e_Qor_Status_NullPointer;
  auto* pProvider = new (std::nothrow) T_Qor_SdpProviderRecord{};
  if (pProvider == nullptr) return e_Qor_Status_InsufficientMemory;
  pProvider->m_uiState = 1;
  pProvider->m_hAvm = hAvm;
  pProvider->m_hConfig = hConfig;
  SdpProviderSetProcessWide(pProvider);
  *phSdpProvider = pProvider;
  return e_Qor_Status_Success;
}

// Contexts must be destroyed first, since a context keeps the plain provider pointer. Taking the
// process-wide entry away before the delete keeps it from ever naming a freed record. The caller's
// handle is cleared, so a second call returns InvalidHandle.
T_Qor_Status Qor_SdpProvider_Destroy(T_Qor_SdpProvider* phSdpProvider) {
  if (phSdpProvider == nullptr || *phSdpProvider == nullptr) return e_Qor_Status_InvalidHandle;
  SdpProviderSetProcessWide(nullptr);
  delete *phSdpProvider;
  *phSdpProvider = nullptr;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpProvider_CreateContext(T_Qor_SdpContext* phContext,
                                           T_Qor_SdpProvider hSdpProvider) {
  if (phContext == nullptr || hSdpProvider == nullptr) return e_Qor_Status_InvalidHandle;
  *phContext = nullptr;
  // A provider in another state yields success with a null context, so callers must check the
  // handle as well as the status.
  if (hSdpProvider->m_uiState != 1) return e_Qor_Status_Success;
  auto* pContext = new (std::nothrow) T_Qor_SdpContextRecord{};
  if (pContext == nullptr) return e_Qor_Status_InsufficientMemory;
  // RTP's dynamic payload types begin at 96.
  pContext->m_ucLastPayloadType = 96;
  // In this default mode an answerer's media stays inactive until the peer has reserved too.
  // SetPreconditionMode changes it.
  pContext->m_ePreconditionMode = 3;
  pContext->m_localAddress = "0.0.0.0";
  pContext->m_bIpv4 = 1;
  pContext->m_hProvider = hSdpProvider;
  T_Qor_Status status = Qor_SdpCreate(&pContext->m_hLocalSdp);
  if (status == e_Qor_Status_Success) status = Qor_SdpCreate(&pContext->m_hRemoteSdp);
  if (status != e_Qor_Status_Success) {
    // DestroyContext also copes with a half-built context: without a local SDP it counts no media,
    // and the handles go through the same destroy calls. The caller's handle was set to null above
    // and is filled only at the very end.
    Qor_SdpProvider_DestroyContext(&pContext);
    return status;
  }
  if (hSdpProvider->m_hAvm != nullptr) {
    FillAudioList(pContext, hSdpProvider->m_hAvm);
    FillVideoList(pContext, hSdpProvider->m_hAvm);
  }
  *phContext = pContext;
  return e_Qor_Status_Success;
}

// Frees everything the context holds, including media ports. The ports are known only from the
// local media lines, so the lines must be rejected while the local SDP still exists. A line that
// is already refused has port 0 and is not released a second time.
T_Qor_Status Qor_SdpProvider_DestroyContext(T_Qor_SdpContext* phContext) {
  if (phContext == nullptr || *phContext == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_SdpContext hContext = *phContext;
  T_Qor_UInt32 count = 0;
  if (hContext->m_hLocalSdp != nullptr) Qor_SdpGetMediaCount(hContext->m_hLocalSdp, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i)
    Qor_SdpProvider_RejectMedia(hContext, static_cast<T_Qor_UInt8>(i));
  Qor_SdpDestroy(&hContext->m_hLocalSdp);
  Qor_SdpDestroy(&hContext->m_hRemoteSdp);
  Qor_SdpDestroy(&hContext->m_hSavedLocalSdp);
  Qor_SdpDestroy(&hContext->m_hSavedRemoteSdp);
  delete hContext;
  *phContext = nullptr;
  return e_Qor_Status_Success;
}

// The family flag is taken from the caller and not derived from the address text, so the two must
// agree. The address reaches the SDP only through InitLocalSession, which has to run after this.
// If the conversion fails, the flag keeps its old value.
T_Qor_Status Qor_SdpProvider_SetLocalAddress(T_Qor_SdpContext hContext, T_Qor_HString hAddress,
                                             T_Qor_Bool bIpv4) {
  if (hContext == nullptr || hAddress == nullptr) return e_Qor_Status_InvalidHandle;
  SDP_TRY(Qor_StringConvertStringToUtf8Text(hAddress, &hContext->m_localAddress));
  hContext->m_bIpv4 = bIpv4 != 0 ? 1 : 0;
  return e_Qor_Status_Success;
}

// Must be set before media is added: AddMedia uses it to choose between copying the offer's
// precondition lines and writing a fresh set. The merge and the update after a reservation read it
// as well.
T_Qor_Status Qor_SdpProvider_SetAnswerer(T_Qor_SdpContext hContext, T_Qor_Bool bAnswerer) {
  if (hContext == nullptr) return e_Qor_Status_InvalidHandle;
  hContext->m_bAnswerer = bAnswerer != 0 ? 1 : 0;
  return e_Qor_Status_Success;
}

// The mode is stored without a check. Mode 0 makes the reservation direction follow the media
// direction, mode 2 lets media run before resources exist, and mode 3 makes an answerer wait for
// the peer's reservation.
T_Qor_Status Qor_SdpProvider_SetPreconditionMode(T_Qor_SdpContext hContext, T_Qor_UInt32 eMode) {
  if (hContext == nullptr || hContext->m_hLocalSdp == nullptr) return e_Qor_Status_InvalidHandle;
  hContext->m_ePreconditionMode = eMode;
  return e_Qor_Status_Success;
}

// Writes the session-level lines from the address and family stored in the context. Both are read
// at the time of the call, so a later SetLocalAddress needs another call here to show in the body.
T_Qor_Status Qor_SdpProvider_InitLocalSession(T_Qor_SdpContext hContext) {
  if (hContext == nullptr || hContext->m_hLocalSdp == nullptr) return e_Qor_Status_InvalidHandle;
  const T_Qor_HSdp hSdp = hContext->m_hLocalSdp;
  // Only IPv6 needs the type set; for IPv4 it stays as the SDP object was created.
  if (hContext->m_bIpv4 == 0) {
    SdpText ip6("IP6");
    SDP_TRY(Qor_SdpSetConnectionAddressType(hSdp, ip6));
  }
  T_Qor_UInt64 now = 0;
  Qor_DatetimeGetMonotonicMilliseconds(&now);
  // The cast keeps the low 32 bits of the milliseconds, so ids wrap after about 49.7 days:
  // 4294967297 becomes "1". If the clock gives nothing, the id is "0". The dash is SDP's usual
  // filler for a user or session name that carries no meaning.
  SdpText user("-"), id(std::to_string(static_cast<T_Qor_UInt32>(now))),
      address(hContext->m_localAddress);
  SDP_TRY(Qor_SdpSetVersion(hSdp, 0));
  // The same number serves as session id and as first session version.
  SDP_TRY(Qor_SdpSetOrigin(hSdp, user, id, id, address, hContext->m_bIpv4));
  SDP_TRY(Qor_SdpSetSessionName(hSdp, user));
  // Start and stop time 0 mean a session without time limits.
  SDP_TRY(Qor_SdpSetTimes(hSdp, 0, 0));
  return Qor_SdpSetConnectionAddress(hSdp, address);
}

T_Qor_Status Qor_SdpProvider_AddMedia(T_Qor_SdpContext hContext, T_Qor_UInt32 eKind,
                                      const T_Qor_SdpCodecList* pCodecList,
                                      T_Qor_UInt8* pucMediaIndex) {
  // Set before any check, so a caller that sees a failure finds 255 and not an old index.
  if (pucMediaIndex != nullptr) *pucMediaIndex = 255;
  if (hContext == nullptr || hContext->m_hLocalSdp == nullptr || pCodecList == nullptr)
    return e_Qor_Status_InvalidHandle;
  T_Qor_Bool enabled = 0;
  T_Qor_UInt32 port = 0;
  // The port is chosen before the line is added, so a kind that gets no port leaves the local SDP
  // unchanged. Whatever the reason, the caller sees NotSupported.
  if (Qor_IsFailure(Qor_SdpProvider_ChooseMediaPort(hContext, eKind, &enabled, &port)))
    return e_Qor_Status_NotSupported;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(Qor_SdpAddMedia(hContext->m_hLocalSdp, &hMedia));
  T_Qor_UInt32 count = 0, groups = 0;
  SDP_TRY(Qor_SdpGetMediaCount(hContext->m_hLocalSdp, &count));
  SDP_TRY(Qor_SdpGetGroupCount(hContext->m_hLocalSdp, &groups));
  // The count already includes the new line, so mids start at 1: the third line gets mid 3 and
  // index 2. Without groups no mid is written.
  if (groups != 0) SDP_TRY(Qor_SdpMediaSetMid(hMedia, static_cast<T_Qor_Int32>(count)));
  // The new line is taken to be the last one. The same index then selects the offer's line to
  // answer, so an answerer has to add its media in the order of the offer.
  const T_Qor_UInt8 index = static_cast<T_Qor_UInt8>(count - 1);
  SDP_TRY(BuildLine(hContext, eKind, pCodecList, hMedia, port));
  // Directions become active only through negotiation and reservations.
  SDP_TRY(Qor_SdpMediaSetDirection(hMedia, e_Qor_SdpDirection_Inactive));
  // Lines that the builder may have put there are kept; only media without any gets the standard
  // set or the offer's copy.
  T_Qor_UInt32 lines = 0;
  SDP_TRY(SdpPreconditionCount(hMedia, &lines));
  if (lines == 0)
    SDP_TRY(hContext->m_bAnswerer != 0 ? CopyRemotePreconditions(hContext, index, hMedia)
                                       : AddOfferPreconditions(hMedia));
  if (pucMediaIndex != nullptr) *pucMediaIndex = index;
  return e_Qor_Status_Success;
}

// Builds the codec list from what the context learned from the media manager and leaves the rest
// to AddMedia. The vectors live on this stack and the list only points into them, so the list is
// valid for the duration of the call and must not be kept.
T_Qor_Status Qor_SdpProvider_AddDefaultMedia(T_Qor_SdpContext hContext, T_Qor_UInt32 eKind,
                                             T_Qor_UInt8* pucMediaIndex) {
  if (hContext == nullptr) return e_Qor_Status_InvalidHandle;
  std::vector<T_Qor_UInt8> types;
  std::vector<T_Qor_AvmCodecParams> params;
  std::vector<T_Qor_AvmVideoCodecParams> videoParams;
  if (eKind == e_Qor_SdpMediaKind_Audio) {
    params = hContext->m_audioCodecs;
    for (const T_Qor_AvmCodecParams& p : params) types.push_back(p.ucCodecType);
  } else if (eKind == e_Qor_SdpMediaKind_Video) {
    videoParams = hContext->m_videoCodecs;
    for (const T_Qor_AvmVideoCodecParams& p : videoParams) types.push_back(p.ucCodecType);
  } else if (eKind != e_Qor_SdpMediaKind_Application && eKind != e_Qor_SdpMediaKind_Message) {
    if (pucMediaIndex != nullptr) *pucMediaIndex = 255;
    return e_Qor_Status_NotSupported;
  }
  const bool kindWithoutCodecs =
      eKind == e_Qor_SdpMediaKind_Application || eKind == e_Qor_SdpMediaKind_Message;
  // Kinds without codecs pass a count of 1 although no entry stands behind it. That works because
  // BuildLine does not hand the list to their builders.
  T_Qor_SdpCodecList list{static_cast<T_Qor_UInt8>(kindWithoutCodecs ? 1 : types.size()),
                          types.data(), params.data(), 1, videoParams.data()};
  return Qor_SdpProvider_AddMedia(hContext, eKind, &list, pucMediaIndex);
}

// Refuses the line but leaves it in the body with port 0, so the indexes of the other lines stay
// valid.
T_Qor_Status Qor_SdpProvider_RejectMedia(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia) {
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(LocalMedia(hContext, ucMedia, &hMedia));
  T_Qor_UInt32 port = 0;
  // The port has to be read before it is overwritten, or it could not be given back. A second call
  // finds 0 and releases nothing.
  SDP_TRY(SdpMediaPort(hMedia, &port));
  SDP_TRY(Qor_SdpMediaSetPort(hMedia, 0));
  if (port != 0) Qor_SdpProvider_ReleasePort(port);
  T_Qor_UInt32 rtcpPort = 0;
  SdpText address, addressType, networkType;
  // A line without an RTCP attribute is complete at this point, so the failed read counts as
  // success.
  if (Qor_SdpMediaGetRtcp(hMedia, &rtcpPort, &address, &addressType, &networkType) !=
      e_Qor_Status_Success)
    return e_Qor_Status_Success;
  // The attribute keeps its address and only its port is cleared: 50001 becomes 0. An RTCP port of
  // 1023 or less, including a 0 from an earlier reject, is left alone.
  if (rtcpPort > 1023) SDP_TRY(Qor_SdpMediaSetRtcp(hMedia, 0, address, addressType, networkType));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpProvider_SetMediaPort(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                          T_Qor_UInt16 usPort) {
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(LocalMedia(hContext, ucMedia, &hMedia));
  T_Qor_UInt32 current = 0;
  SDP_TRY(SdpMediaPort(hMedia, &current));
  // The old port is given back only when another one replaces it. Setting the same port, or 0,
  // releases nothing; RejectMedia is the call that refuses a line and frees its port.
  if (usPort != 0 && usPort != current && current != 0) Qor_SdpProvider_ReleasePort(current);
  return Qor_SdpMediaSetPort(hMedia, usPort);
}

// On success the text belongs to the caller, who must free it. The length is written only on
// success, so it must not be read after a failure.
T_Qor_Status Qor_SdpProvider_EncodeLocalSdp(T_Qor_SdpContext hContext,
                                            T_Qor_Bool bWithPreconditions, char** ppText,
                                            T_Qor_UInt16* pusLength) {
  if (hContext == nullptr || hContext->m_hLocalSdp == nullptr) return e_Qor_Status_InvalidHandle;
  if (ppText == nullptr || pusLength == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_UInt32 length = 0;
  SDP_TRY(Qor_SdpEncode(hContext->m_hLocalSdp, bWithPreconditions, &length, ppText));
  // A length of 65536 would be cast to 0.
  if (length > 0xFFFF) {  // the caller's length is 16 bits: never hand out a cut body
    Qor_Free(ppText);
    return e_Qor_Status_InsufficientBuffer;
  }
  *pusLength = static_cast<T_Qor_UInt16>(length);
  return e_Qor_Status_Success;
}

// Every c= line present must be of the local family; a body without media
// is judged on its session-level line alone.
static T_Qor_Status RemoteFamilyIsIpv4(T_Qor_HSdp hSdp, bool* pbIpv4) {
  *pbIpv4 = true;
  // A body without any connection type counts as IPv4, because the result starts as true and only
  // a type that was read can change it.
  SdpText sessionType;
  if (Qor_SdpGetConnectionAddressType(hSdp, &sessionType) == e_Qor_Status_Success &&
      sessionType.h != nullptr)
    *pbIpv4 = sessionType.Text() == "IP4";
  T_Qor_UInt32 count = 0;
  SDP_TRY(Qor_SdpGetMediaCount(hSdp, &count));
  // The first type other than IP4 settles the result and ends the loop: a session line with IP4
  // and a second media line with IP6 gives false.
  for (T_Qor_UInt32 i = 0; i < count && *pbIpv4; ++i) {
    T_Qor_HSdpMedia hMedia = nullptr;
    SDP_TRY(Qor_SdpGetMediaAt(hSdp, i, &hMedia));
    SdpText address, type, network;
    // Media without its own c= line inherits the session's, so the result so far stands.
    if (Qor_SdpMediaGetConnection(hMedia, &address, &type, &network) == e_Qor_Status_Success &&
        type.h != nullptr)
      *pbIpv4 = type.Text() == "IP4";
  }
  return e_Qor_Status_Success;
}

// Two kinds of failure share one status, and the flag tells them apart. With 0 the body could not
// be used and the former remote SDP is still in place; with 1 the body was stored but its address
// family differs from ours.
T_Qor_Status Qor_SdpProvider_SetRemoteSdp(T_Qor_SdpContext hContext, T_Qor_UInt16 usLength,
                                          const char* pText, T_Qor_Bool* pbAddressMismatch) {
  if (hContext == nullptr || hContext->m_hRemoteSdp == nullptr) return e_Qor_Status_InvalidHandle;
  if (pbAddressMismatch == nullptr || pText == nullptr) return e_Qor_Status_NullPointer;
  *pbAddressMismatch = 0;
  // Parse into a fresh object, so a body that fails leaves the last one whole.
  T_Qor_HSdp hParsed = nullptr;
  SDP_TRY(Qor_SdpCreate(&hParsed));
  bool ipv4 = true;
  if (Qor_SdpDecode(hParsed, usLength, pText) != e_Qor_Status_Success ||
      Qor_IsFailure(RemoteFamilyIsIpv4(hParsed, &ipv4))) {
    Qor_SdpDestroy(&hParsed);
    return e_Qor_Status_UnknownFailure;
  }
  // From here on the context owns the parsed object, and media handles taken from the old remote
  // SDP must no longer be used.
  Qor_SdpDestroy(&hContext->m_hRemoteSdp);
  hContext->m_hRemoteSdp = hParsed;
  if (ipv4 == (hContext->m_bIpv4 != 0)) return e_Qor_Status_Success;
  *pbAddressMismatch = 1;
  return e_Qor_Status_UnknownFailure;
}

// Copies the local and remote SDP for a later RestoreState. While a saved local SDP exists,
// SetMediaDirection decides by it, and not by the met test, whether des lines follow a new
// direction.
T_Qor_Status Qor_SdpProvider_SaveState(T_Qor_SdpContext hContext) {
  if (hContext == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_HSdp hLocal = nullptr, hRemote = nullptr;
  T_Qor_Status status = e_Qor_Status_Success;
  if (hContext->m_hLocalSdp != nullptr) status = Qor_SdpCopy(hContext->m_hLocalSdp, &hLocal);
  if (status == e_Qor_Status_Success && hContext->m_hRemoteSdp != nullptr)
    status = Qor_SdpCopy(hContext->m_hRemoteSdp, &hRemote);
  // The old saves go even if copying failed, so a failed save leaves no state to restore and
  // RestoreState then returns InvalidHandle.
  Qor_SdpDestroy(&hContext->m_hSavedLocalSdp);
  Qor_SdpDestroy(&hContext->m_hSavedRemoteSdp);
  if (status != e_Qor_Status_Success) {
    Qor_SdpDestroy(&hLocal);
    Qor_SdpDestroy(&hRemote);
    return status;
  }
  hContext->m_hSavedLocalSdp = hLocal;
  hContext->m_hSavedRemoteSdp = hRemote;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpProvider_RestoreState(T_Qor_SdpContext hContext) {
  // Without a save there is nothing to go back to: both SDPs stay.
  if (hContext == nullptr || hContext->m_hSavedLocalSdp == nullptr ||
      hContext->m_hSavedRemoteSdp == nullptr)
    return e_Qor_Status_InvalidHandle;
  // Both copies are made before anything is replaced, so a failure leaves the live SDPs and the
  // saves untouched. Copies are used because the saved remote SDP has to outlive the restore.
  T_Qor_HSdp hLocal = nullptr, hRemote = nullptr;
  T_Qor_Status status = Qor_SdpCopy(hContext->m_hSavedLocalSdp, &hLocal);
  if (status == e_Qor_Status_Success) status = Qor_SdpCopy(hContext->m_hSavedRemoteSdp, &hRemote);
  if (status != e_Qor_Status_Success) {
    Qor_SdpDestroy(&hLocal);
    return status;
  }
  // The live pair is replaced together, which keeps the media indexes of local and remote in line.
  // Media handles taken before the restore are invalid afterwards. With the saved local copy
  // dropped below, a second restore needs a new save.
  Qor_SdpDestroy(&hContext->m_hLocalSdp);
  Qor_SdpDestroy(&hContext->m_hRemoteSdp);
  hContext->m_hLocalSdp = hLocal;
  hContext->m_hRemoteSdp = hRemote;
  // The saved remote copy stays for the change report.
  Qor_SdpDestroy(&hContext->m_hSavedLocalSdp);
  return e_Qor_Status_Success;
}

// Lines are refused (port 0) so the body only tells what we could run. A
// video line is listed only once a video codec exists: an m= line without
// any format is not SDP, and a peer may refuse the whole body for it.
T_Qor_Status Qor_SdpProvider_CapabilityBody(T_Qor_SdpProvider hSdpProvider,
                                            T_Qor_HString hLocalAddress, char** ppText,
                                            T_Qor_UInt16* pusLength) {
  if (ppText == nullptr || pusLength == nullptr) return e_Qor_Status_NullPointer;
  *ppText = nullptr;
  *pusLength = 0;
  T_Qor_SdpContext hContext = nullptr;
  // Works on a context of its own, so no running session is touched.
  SDP_TRY(Qor_SdpProvider_CreateContext(&hContext, hSdpProvider));
  // CreateContext reports success with a null context when the provider is not in state 1; that
  // case is turned into an error here.
  if (hContext == nullptr) return e_Qor_Status_IllegalState;
  T_Qor_Status status = hLocalAddress != nullptr
                            ? Qor_SdpProvider_SetLocalAddress(hContext, hLocalAddress, 1)
                            : static_cast<T_Qor_Status>(e_Qor_Status_Success);
  T_Qor_UInt8 index = 255;
  // Without audio codecs the line is left out and the body has session lines only.
  if (Qor_IsSuccess(status) && !hContext->m_audioCodecs.empty()) {
    status = Qor_SdpProvider_AddDefaultMedia(hContext, e_Qor_SdpMediaKind_Audio, &index);
    // AddMedia took a real port for the line. Rejecting it gives the port back and writes the 0
    // that the body should show.
    if (Qor_IsSuccess(status)) status = Qor_SdpProvider_RejectMedia(hContext, index);
  }
  if (Qor_IsSuccess(status)) status = Qor_SdpProvider_InitLocalSession(hContext);
  // Encoded with preconditions switched off, since AddMedia has put the offer's set on the line
  // and a capability body does not negotiate resources.
  if (Qor_IsSuccess(status))
    status = Qor_SdpProvider_EncodeLocalSdp(hContext, 0, ppText, pusLength);
  // Reached after success and failure alike, because the steps above only pass on their status.
  // The encoded text is not part of the context and stays with the caller.
  Qor_SdpProvider_DestroyContext(&hContext);
  return status;
}
