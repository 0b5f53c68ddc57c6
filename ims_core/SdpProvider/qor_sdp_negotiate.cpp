// Offer/answer: an answer to a received offer, line by line in the offer's
// order, or the local offer narrowed to what a received answer accepted.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "qor_memory.h"
#include "qor_sdp_provider_private.h"

namespace {

// What MatchAudioOffer found. Entry n of types and entry n of params belong to the same codec, so
// the two must grow together; bandwidth records whether the offer gave a nonzero AS value.
struct CodecMatch {
  std::vector<T_Qor_UInt8> types;
  std::vector<T_Qor_AvmCodecParams> params;
  bool bandwidth = false;
};

T_Qor_Status Media(T_Qor_HSdp hSdp, T_Qor_UInt32 i, T_Qor_HSdpMedia* phMedia) {
  return Qor_SdpGetMediaAt(hSdp, i, phMedia);
}

// The index of a line is passed on as a T_Qor_UInt8, so 255 lines use the indexes 0 to 254.
constexpr T_Qor_UInt32 kMaxMediaLines = 255;

// A null description or a failed count reads as no lines, so callers need no status check of their
// own.
T_Qor_UInt32 MediaCount(T_Qor_HSdp hSdp) {
  T_Qor_UInt32 count = 0;
  if (hSdp != nullptr) Qor_SdpGetMediaCount(hSdp, &count);
  return count;
}

// A version of "41" becomes "42". Text that does not start with a number parses as 0 and so
// becomes "1".
T_Qor_Status RaiseOriginVersion(T_Qor_HSdp hSdp) {
  SdpText version;
  SDP_TRY(Qor_SdpGetOriginVersion(hSdp, &version));
  const unsigned long long value = std::strtoull(version.Text().c_str(), nullptr, 10);
  SdpText raised(std::to_string(value + 1));
  return Qor_SdpSetOriginVersion(hSdp, raised);
}

// Gives -1 when the format or its payload type cannot be read, which KeepRemoteFirstFormat takes
// as no format at all.
T_Qor_Int32 PayloadTypeOf(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiFormat) {
  T_Qor_HSdpFormat hFormat = nullptr;
  T_Qor_Int32 pt = -1;
  if (Qor_SdpMediaGetFormatAt(hMedia, uiFormat, &hFormat) == e_Qor_Status_Success)
    Qor_SdpFormatGetParam(hFormat, e_Qor_SdpFormatParam_PayloadType, &pt);
  return pt;
}

// The offer's codecs that are configured here, in the offer's order.
T_Qor_Status MatchAudioOffer(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hRemote,
                             CodecMatch* pMatch) {
  T_Qor_Int32 as = 0;
  Qor_SdpMediaGetBandwidth(hRemote, e_Qor_SdpBandwidthModifier_AS, &as);
  pMatch->bandwidth = as != 0;
  T_Qor_UInt32 formats = 0;
  SDP_TRY(SdpFormatCount(hRemote, &formats));
  for (T_Qor_UInt32 k = 0; k < formats; ++k) {
    T_Qor_UInt8 pt = 255, type = e_Qor_AudioCodec_None;
    T_Qor_AvmCodecParams remote{};
    SDP_TRY(SdpReadAudioFormat(hContext, hRemote, k, 1, &pt, &type, &remote));
    if (type == e_Qor_AudioCodec_None) continue;
    // The first configured entry of this codec type supplies our side of the match; later entries
    // of the same type are not consulted.
    const auto local =
        std::find_if(hContext->m_audioCodecs.begin(), hContext->m_audioCodecs.end(),
                     [type](const T_Qor_AvmCodecParams& p) { return p.ucCodecType == type; });
    if (local == hContext->m_audioCodecs.end()) continue;
    const SdpAudioHandlers* pHandlers = SdpAudioRow(type).m_pHandlers;
    T_Qor_HSdpFormat hFormat = nullptr;
    SDP_TRY(Qor_SdpMediaGetFormatAt(hRemote, k, &hFormat));
    T_Qor_AvmCodecParams result{};
    T_Qor_UInt8 resultType = type;
    T_Qor_Bool matched = 0;
    SDP_TRY(pHandlers->match(hFormat, &*local, &remote, 0, &resultType, &result, &matched));
    // Released before the result is looked at, so that a match and a mismatch both pass through
    // it.
    pHandlers->release(&remote);
    if (matched == 0) continue;
    // The handler may have changed the type, so resultType is stored rather than the offered type.
    // An offer that lists one codec under two payload types can yield two entries here.
    pMatch->types.push_back(resultType);
    pMatch->params.push_back(result);
  }
  // NotSupported means only that nothing is shared. The callers that rebuild a line turn it into a
  // refusal and pass other failures on.
  return pMatch->types.empty() ? e_Qor_Status_NotSupported : e_Qor_Status_Success;
}

T_Qor_Status RemoveAllFormats(T_Qor_HSdpMedia hMedia) {
  T_Qor_UInt32 count = 0;
  SDP_TRY(SdpFormatCount(hMedia, &count));
  // The last format goes first, so the remaining count always names the index to remove next.
  for (; count > 0; --count) SDP_TRY(Qor_SdpMediaRemoveFormatAt(hMedia, count - 1));
  return e_Qor_Status_Success;
}

// A refused line's m= keeps one format: the offer's first one.
T_Qor_Status KeepRemoteFirstFormat(T_Qor_HSdpMedia hLocal, T_Qor_HSdpMedia hRemote) {
  // A format name on the offer's line is preferred; without one the payload type of its first
  // format is written as text. An offer of payload types 96 and 0 then leaves "96".
  T_Qor_UInt32 names = 0;
  Qor_SdpMediaGetFormatNameCount(hRemote, &names);
  SdpText name;
  if (names > 0) {
    SDP_TRY(Qor_SdpMediaGetFormatNameAt(hRemote, 0, &name));
  } else {
    const T_Qor_Int32 pt = PayloadTypeOf(hRemote, 0);
    // The offer's line has no readable format, so there is nothing to keep and the local line is
    // left as it is.
    if (pt < 0) return e_Qor_Status_Success;
    Qor_StringCreateFromAscii(std::to_string(pt).c_str(), &name);
  }
  return Qor_SdpMediaAddFormatName(hLocal, name);
}

// Rewrites an audio line's formats from what the offer and our codecs share.
T_Qor_Status AnswerAudioMedia(T_Qor_SdpContext hContext, T_Qor_UInt32 i, T_Qor_Bool* pbOk) {
  *pbOk = 0;
  T_Qor_HSdpMedia hLocal = nullptr, hRemote = nullptr;
  SDP_TRY(Media(hContext->m_hLocalSdp, i, &hLocal));
  SDP_TRY(Media(hContext->m_hRemoteSdp, i, &hRemote));
  // The old formats must go before the rebuild, or the answer would list them beside the shared
  // ones.
  SDP_TRY(RemoveAllFormats(hLocal));
  CodecMatch match;
  const T_Qor_Status status = MatchAudioOffer(hContext, hRemote, &match);
  if (status == e_Qor_Status_NotSupported) return e_Qor_Status_Success;  // nothing shared: refused
  SDP_TRY(status);
  *pbOk = 1;
  // The count is a byte, hence the cap at 255. The list only points into match, so match has to
  // outlive the build call below.
  T_Qor_SdpCodecList list{static_cast<T_Qor_UInt8>(std::min<size_t>(match.types.size(), 255)),
                          match.types.data(), match.params.data(),
                          static_cast<T_Qor_UInt8>(match.bandwidth ? 1 : 0), nullptr};
  return Qor_SdpProvider_BuildAudioMedia(hLocal, hContext, &list, 0, 0, nullptr);
}

// One format as read from a line. The defaults stand for a format that could not be read, and a
// type of None makes FinalizeFormat report no match.
struct ReadFormat {
  T_Qor_UInt8 pt = 255;
  T_Qor_UInt8 type = e_Qor_AudioCodec_None;
  T_Qor_AvmCodecParams params{};
};

// The status of the read is not passed on; callers judge the format by its type. bRemote tells the
// reader which side the line belongs to.
ReadFormat Read(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia, T_Qor_UInt32 k,
                T_Qor_Bool bRemote) {
  ReadFormat f;
  SdpReadAudioFormat(hContext, hMedia, k, bRemote, &f.pt, &f.type, &f.params);
  return f;
}

// Settles one local format against the first remote format of its codec.
T_Qor_Status FinalizeFormat(T_Qor_HSdpMedia hLocal, T_Qor_HSdpMedia hRemote,
                            const std::vector<ReadFormat>& remotes, T_Qor_UInt32 j,
                            const ReadFormat& local, bool* pbMatched) {
  *pbMatched = false;
  if (local.type == e_Qor_AudioCodec_None) return e_Qor_Status_Success;
  // k must be both the position in remotes and the format index on hRemote, because the handler
  // and PayloadTypeOf use it as the latter. NegotiateAudio keeps this by reading the formats in
  // order.
  for (T_Qor_UInt32 k = 0; k < remotes.size(); ++k) {
    const ReadFormat& remote = remotes[k];
    if (remote.type != local.type) continue;
    T_Qor_Bool done = 0;
    SDP_TRY(SdpAudioRow(local.type)
                .m_pHandlers->finalize(hLocal, hRemote, static_cast<T_Qor_UInt8>(j),
                                       static_cast<T_Qor_UInt8>(k), &local.params, &remote.params,
                                       &done));
    // The search ends at the first remote format of the codec even when it does not settle;
    // FinalizeVideoFormat goes on to the next one instead.
    if (done == 0) return e_Qor_Status_Success;
    T_Qor_HSdpFormat hFormat = nullptr;
    SDP_TRY(Qor_SdpMediaGetFormatAt(hLocal, j, &hFormat));
    // The local format takes over the number the peer uses: if we listed the codec as 97 and the
    // peer lists it as 104, it becomes 104.
    SDP_TRY(Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_PayloadType,
                                  PayloadTypeOf(hRemote, k)));
    *pbMatched = true;
    return e_Qor_Status_Success;
  }
  return e_Qor_Status_Success;
}

// The 3GPP modes carry one voice codec with telephone-event: the first voice
// format stays, wherever telephone-event stands, with every non-voice format.
T_Qor_Status KeepOneVoiceCodec(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hLocal) {
  T_Qor_UInt32 count = 0;
  SDP_TRY(SdpFormatCount(hLocal, &count));
  // With fewer than two formats there is nothing to choose between, and the packet times are left
  // alone too.
  if (count < 2) return e_Qor_Status_Success;
  T_Qor_UInt8 voiceType = e_Qor_AudioCodec_None;
  // j moves on only past a format that stays. For voice, voice, event: index 0 stays, index 1 is
  // removed and count drops to 2, then the event format is found at index 1 and stays.
  for (T_Qor_UInt32 j = 0; j < count;) {
    const ReadFormat f = Read(hContext, hLocal, j, 0);
    const bool voice = f.params.ucEnabled != 0;
    if (voice && voiceType != e_Qor_AudioCodec_None) {
      SDP_TRY(Qor_SdpMediaRemoveFormatAt(hLocal, j));
      --count;
      continue;
    }
    if (voice) voiceType = f.type;
    ++j;
  }
  // The line may carry packet times that suited a removed codec, so they are set again from the
  // configuration of the one that stayed. If no voice codec is configured under that type, they
  // remain unchanged.
  for (const T_Qor_AvmCodecParams& p : hContext->m_audioCodecs)
    if (p.ucCodecType == voiceType)
      return Qor_SdpMediaSetPacketTimes(hLocal, p.usPtime, p.usMaxPtime);
  return e_Qor_Status_Success;
}

T_Qor_Status NegotiateAudio(T_Qor_SdpContext hContext, T_Qor_UInt32 i, T_Qor_Bool* pbOk) {
  *pbOk = 0;
  T_Qor_HSdpMedia hLocal = nullptr, hRemote = nullptr;
  SDP_TRY(Media(hContext->m_hLocalSdp, i, &hLocal));
  SDP_TRY(Media(hContext->m_hRemoteSdp, i, &hRemote));
  T_Qor_UInt32 count = 0, remoteCount = 0;
  SDP_TRY(SdpFormatCount(hLocal, &count));
  SDP_TRY(SdpFormatCount(hRemote, &remoteCount));
  // The remote formats are read once, since the loop below changes only the local line.
  std::vector<ReadFormat> remotes;
  for (T_Qor_UInt32 k = 0; k < remoteCount; ++k) remotes.push_back(Read(hContext, hRemote, k, 1));
  for (T_Qor_UInt32 j = 0; j < count;) {
    // Read afresh on each pass: after a removal, index j names the format that followed the
    // removed one.
    const ReadFormat local = Read(hContext, hLocal, j, 0);
    bool matched = false;
    SDP_TRY(FinalizeFormat(hLocal, hRemote, remotes, j, local, &matched));
    if (matched) {
      // Only a voice format makes the line acceptable. A matched telephone-event stays on the
      // line, but alone it leaves *pbOk at 0 and the caller refuses the line.
      if (local.params.ucEnabled != 0) *pbOk = 1;
      ++j;
      continue;
    }
    // The last format is about to go with nothing accepted, so the offer side's first format name
    // is put on the line before the removal. With two unmatched formats this happens on the second
    // pass, when count has fallen to 1.
    if (count == 1 && *pbOk == 0) SDP_TRY(KeepRemoteFirstFormat(hLocal, hRemote));
    SDP_TRY(Qor_SdpMediaRemoveFormatAt(hLocal, j));
    --count;
  }
  // Runs after the matching so that the choice is made among codecs both sides share, not among
  // those merely listed first.
  if (*pbOk != 0 && (hContext->m_ePreconditionMode == 2 || hContext->m_ePreconditionMode == 3))
    SDP_TRY(KeepOneVoiceCodec(hContext, hLocal));
  return e_Qor_Status_Success;
}

// ---- Video lines -----------------------------------------------------------------------------
struct VideoMatch {
  // Entry n of types and entry n of params describe one codec, as in CodecMatch; WalkVideoOffer
  // adds to both together.
  std::vector<T_Qor_UInt8> types;
  std::vector<T_Qor_AvmVideoCodecParams> params;
  bool bandwidth = false;
  // The list borrows the vectors' storage: it is valid only while this object lives and nothing
  // more is added to it. Video parameters go in the last member, where audio lists carry null.
  T_Qor_SdpCodecList List() {
    return T_Qor_SdpCodecList{static_cast<T_Qor_UInt8>(std::min<size_t>(types.size(), 255)),
                              types.data(), nullptr, static_cast<T_Qor_UInt8>(bandwidth ? 1 : 0),
                              params.data()};
  }
};

// One video format as read. A type still at None marks a format that matches nothing.
struct VideoFormat {
  T_Qor_UInt8 pt = 255;
  T_Qor_UInt8 type = e_Qor_VideoCodec_None;
  T_Qor_AvmVideoCodecParams params{};
};

// Entry k belongs to format k of the line, whether or not that format could be read. If the count
// itself fails, the result is empty.
std::vector<VideoFormat> ReadVideoFormats(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia) {
  T_Qor_UInt32 count = 0;
  SdpFormatCount(hMedia, &count);
  std::vector<VideoFormat> formats(count);
  for (T_Qor_UInt32 k = 0; k < count; ++k)
    SdpReadVideoFormat(hContext, hMedia, k, &formats[k].pt, &formats[k].type, &formats[k].params);
  return formats;
}

// Returns the first configured codec of the type, or null. The pointer leads into m_videoCodecs
// and must not be kept past a change to that vector.
const T_Qor_AvmVideoCodecParams* LocalVideo(T_Qor_SdpContext hContext, T_Qor_UInt8 type) {
  for (const T_Qor_AvmVideoCodecParams& local : hContext->m_videoCodecs)
    if (local.ucCodecType == type) return &local;
  return nullptr;
}

// One walk over the offer's formats: with bAcceptLocal 0 every format our
// codec matches; with 1 the first format we hold a codec of, on our terms.
T_Qor_Status WalkVideoOffer(T_Qor_SdpContext hContext, std::vector<VideoFormat>& remotes,
                            T_Qor_Bool bAcceptLocal, VideoMatch* pMatch) {
  for (VideoFormat& remote : remotes) {
    const T_Qor_AvmVideoCodecParams* pLocal = LocalVideo(hContext, remote.type);
    // A format we could not read, or whose codec we do not hold, is passed over and does not fail
    // the walk.
    if (remote.type == e_Qor_VideoCodec_None || pLocal == nullptr) continue;
    const SdpVideoHandlers* pHandlers = SdpVideoRow(remote.type).m_pHandlers;
    T_Qor_AvmVideoCodecParams result{};
    T_Qor_UInt8 resultType = remote.type;
    T_Qor_Bool matched = 0;
    SDP_TRY(pHandlers->match(pLocal, &remote.params, bAcceptLocal, &resultType, &result, &matched));
    pHandlers->release(&remote.params);
    if (matched == 0) continue;
    pMatch->types.push_back(resultType);
    pMatch->params.push_back(result);
    // On our own terms one codec is enough, so the walk stops at the first success. With
    // bAcceptLocal 0 it goes on and collects the rest.
    if (bAcceptLocal != 0) break;
  }
  return e_Qor_Status_Success;
}

// The offer's video codecs we hold, in the offer's order; failing that, one
// of ours that the offer names, with our own parameters.
T_Qor_Status MatchVideoOffer(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hRemote,
                             VideoMatch* pMatch) {
  T_Qor_Int32 as = 0;
  Qor_SdpMediaGetBandwidth(hRemote, e_Qor_SdpBandwidthModifier_AS, &as);
  pMatch->bandwidth = as != 0;
  std::vector<VideoFormat> remotes = ReadVideoFormats(hContext, hRemote);
  SDP_TRY(WalkVideoOffer(hContext, remotes, 0, pMatch));
  // The second walk runs only if the first collected nothing, so the result never mixes codecs on
  // shared terms with one on ours.
  if (pMatch->types.empty()) SDP_TRY(WalkVideoOffer(hContext, remotes, 1, pMatch));
  return pMatch->types.empty() ? e_Qor_Status_NotSupported : e_Qor_Status_Success;
}

T_Qor_Status AnswerVideoMedia(T_Qor_SdpContext hContext, T_Qor_UInt32 i, T_Qor_Bool* pbOk) {
  *pbOk = 0;
  T_Qor_HSdpMedia hLocal = nullptr, hRemote = nullptr;
  SDP_TRY(Media(hContext->m_hLocalSdp, i, &hLocal));
  SDP_TRY(Media(hContext->m_hRemoteSdp, i, &hRemote));
  // As on the audio path, the line is emptied first and then rebuilt from the match; if nothing is
  // shared it stays without formats and the caller refuses it.
  SDP_TRY(RemoveAllFormats(hLocal));
  VideoMatch match;
  const T_Qor_Status status = MatchVideoOffer(hContext, hRemote, &match);
  if (status == e_Qor_Status_NotSupported) return e_Qor_Status_Success;  // nothing shared: refused
  SDP_TRY(status);
  *pbOk = 1;
  // The list points into match, which stays in scope until the build below is done.
  const T_Qor_SdpCodecList list = match.List();
  return Qor_SdpProvider_BuildVideoMedia(hContext, hLocal, &list, 0, 0, nullptr);
}

// Settles local format j against the first remote format of its codec that
// finalizes; true when one did.
T_Qor_Status FinalizeVideoFormat(T_Qor_HSdpMedia hLocal, const std::vector<VideoFormat>& remotes,
                                 T_Qor_UInt32 j, const VideoFormat& local, bool* pbMatched) {
  *pbMatched = false;
  if (local.type == e_Qor_VideoCodec_None) return e_Qor_Status_Success;
  for (const VideoFormat& remote : remotes) {
    if (remote.type != local.type) continue;
    T_Qor_Bool done = 0;
    SDP_TRY(SdpVideoRow(local.type)
                .m_pHandlers->finalize(hLocal, static_cast<T_Qor_UInt8>(j), &local.params,
                                       &remote.params, &done));
    // One codec can appear several times with different parameters, so a failed attempt moves on
    // to the next remote format. If payload type 96 does not settle and 97 does, the local format
    // takes 97.
    if (done == 0) continue;
    T_Qor_HSdpFormat hFormat = nullptr;
    SDP_TRY(Qor_SdpMediaGetFormatAt(hLocal, j, &hFormat));
    SDP_TRY(Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_PayloadType, remote.pt));
    *pbMatched = true;
    return e_Qor_Status_Success;
  }
  return e_Qor_Status_Success;
}

// One video codec stays at most: the first local format that settles with
// a remote one; the formats after it go.
T_Qor_Status NegotiateVideo(T_Qor_SdpContext hContext, T_Qor_UInt32 i, T_Qor_Bool* pbOk) {
  *pbOk = 0;
  T_Qor_HSdpMedia hLocal = nullptr, hRemote = nullptr;
  SDP_TRY(Media(hContext->m_hLocalSdp, i, &hLocal));
  SDP_TRY(Media(hContext->m_hRemoteSdp, i, &hRemote));
  // Both sides are read once, before the line changes, so locals keeps the original order even
  // while formats are being removed from hLocal.
  const std::vector<VideoFormat> remotes = ReadVideoFormats(hContext, hRemote);
  const std::vector<VideoFormat> locals = ReadVideoFormats(hContext, hLocal);
  T_Qor_UInt32 count = static_cast<T_Qor_UInt32>(locals.size());
  // j is an index on the shrinking line and next one in the snapshot. With three formats of which
  // the first fails, it is removed, count becomes 2, j stays 0 and next becomes 1: both now name
  // the original second format.
  for (T_Qor_UInt32 j = 0, next = 0; j < count; ++next) {
    bool matched = false;
    SDP_TRY(FinalizeVideoFormat(hLocal, remotes, j, locals[next], &matched));
    if (matched) {
      *pbOk = 1;
      // Removes from the end down to the format after j, so that j itself keeps its index. With j
      // 0 and count 2, only index 1 goes.
      for (T_Qor_UInt32 k = count; k > j + 1; --k)
        SDP_TRY(Qor_SdpMediaRemoveFormatAt(hLocal, k - 1));
      return e_Qor_Status_Success;
    }
    // The last candidate has failed as well; the other side's first format name is added before
    // the line loses its last format.
    if (count == 1) SDP_TRY(KeepRemoteFirstFormat(hLocal, hRemote));
    SDP_TRY(Qor_SdpMediaRemoveFormatAt(hLocal, j));
    --count;
  }
  return e_Qor_Status_Success;
}

// Our RTP media run on RTP/AVP only. An offered line of another transport
// (SRTP's RTP/SAVP, AVPF's feedback profiles) cannot be answered with
// RTP/AVP, which RFC 3264 6 forbids, nor spoken: it is refused in the
// answer, with its own transport.
bool IsRtpKind(T_Qor_UInt32 kind) {
  return kind == e_Qor_SdpMediaKind_Audio || kind == e_Qor_SdpMediaKind_Video;
}

bool SpeaksTransportOf(T_Qor_HSdpMedia hMedia) {
  SdpText protocol;
  Qor_SdpMediaGetProtocol(hMedia, &protocol);
  T_Qor_UInt32 eTransport = 0;
  // A transport name that is not recognised fails the lookup and counts as one we do not speak,
  // just like a known transport with a value other than 0.
  return Qor_SdpProvider_GetTransportFromName(protocol.h, &eTransport) == e_Qor_Status_Success &&
         eTransport == 0;
}

// A refused line keeps the offer's transport and first format (a line
// refused already has it).
T_Qor_Status TakeRemoteTransport(T_Qor_HSdpMedia hLocal, T_Qor_HSdpMedia hRemote) {
  SdpText protocol;
  Qor_SdpMediaGetProtocol(hRemote, &protocol);
  // If the offer's line yields no protocol, the local one is left as it stands.
  if (protocol.h != nullptr) SDP_TRY(Qor_SdpMediaSetProtocol(hLocal, protocol));
  SDP_TRY(RemoveAllFormats(hLocal));
  T_Qor_UInt32 names = 0;
  Qor_SdpMediaGetFormatNameCount(hLocal, &names);
  // The names are counted after the formats are gone, so a name an earlier refusal left behind is
  // not doubled.
  return names > 0 ? T_Qor_Status{e_Qor_Status_Success} : KeepRemoteFirstFormat(hLocal, hRemote);
}

// An offered RTP line whose transport we do not speak, refused in place.
T_Qor_Status RefuseForeignTransport(T_Qor_SdpContext hContext, T_Qor_UInt32 i,
                                    T_Qor_HSdpMedia hRemote) {
  // The line is refused and reset first; the offer's transport and first format are then written
  // onto the refused line.
  SDP_TRY(SdpRefuseMedia(hContext, static_cast<T_Qor_UInt8>(i)));
  T_Qor_HSdpMedia hLocal = nullptr;
  SDP_TRY(Media(hContext->m_hLocalSdp, i, &hLocal));
  return TakeRemoteTransport(hLocal, hRemote);
}

T_Qor_Status AddRefusedLine(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hRemote) {
  T_Qor_HSdpMedia hLocal = nullptr;
  // The new line goes to the end, so this may be called only when the local description has
  // exactly as many lines as precede the offered one.
  SDP_TRY(Qor_SdpAddMedia(hContext->m_hLocalSdp, &hLocal));
  SDP_TRY(Qor_SdpMediaSetPort(hLocal, 0));
  SdpText type;
  Qor_SdpMediaGetType(hRemote, &type);
  if (type.h != nullptr) SDP_TRY(Qor_SdpMediaSetType(hLocal, type));
  return TakeRemoteTransport(hLocal, hRemote);
}

T_Qor_Status CopyRemoteGroups(T_Qor_SdpContext hContext) {
  T_Qor_UInt32 groups = 0;
  SDP_TRY(Qor_SdpGetGroupCount(hContext->m_hRemoteSdp, &groups));
  // The group index is passed as a byte, so only groups 0 to 255 are reached.
  for (T_Qor_UInt32 g = 0; g < groups && g < 256; ++g) {
    T_Qor_UInt8 count = 0;
    T_Qor_UInt8* pMids = nullptr;
    e_Qor_SdpGroupSemantics semantics = e_Qor_SdpGroupSemantics_None;
    SDP_TRY(Qor_SdpGetGroup(hContext->m_hRemoteSdp, static_cast<T_Qor_UInt8>(g), &count, &pMids,
                            &semantics));
    T_Qor_SdpGroup* pGroup = nullptr;
    const T_Qor_Status status =
        Qor_SdpAddGroup(hContext->m_hLocalSdp, count, pMids, semantics, &pGroup);
    // The entries of pMids are line indexes from 0, and the mid set on a line is its index plus
    // one: indexes 0 and 1 get mids 1 and 2. An index without a local line yet is skipped.
    for (T_Qor_UInt8 k = 0; k < count && status == e_Qor_Status_Success; ++k) {
      T_Qor_HSdpMedia hMedia = nullptr;
      if (Media(hContext->m_hLocalSdp, pMids[k], &hMedia) == e_Qor_Status_Success)
        Qor_SdpMediaSetMid(hMedia, pMids[k] + 1);
    }
    // The array belongs to this function and is freed before the status is checked, so a failed
    // add does not leak it.
    Qor_Free(&pMids);
    SDP_TRY(status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status AnswerNewLine(T_Qor_SdpContext hContext, T_Qor_UInt32 i, T_Qor_HSdpMedia hRemote) {
  T_Qor_UInt32 kind = 0;
  bool known = SdpMediaKind(hRemote, &kind) == e_Qor_Status_Success;
  // From here on a foreign transport is handled like an unknown kind and ends in the refused line
  // at the bottom.
  if (known && IsRtpKind(kind) && !SpeaksTransportOf(hRemote)) known = false;
  T_Qor_UInt8 index = 255;
  if (known && kind == e_Qor_SdpMediaKind_Audio) {
    CodecMatch match;
    // Whatever failure the match or the add reports, the code falls through to a refused line
    // instead of giving up the whole answer.
    if (MatchAudioOffer(hContext, hRemote, &match) == e_Qor_Status_Success) {
      T_Qor_SdpCodecList list{static_cast<T_Qor_UInt8>(std::min<size_t>(match.types.size(), 255)),
                              match.types.data(), match.params.data(),
                              static_cast<T_Qor_UInt8>(match.bandwidth ? 1 : 0), nullptr};
      if (Qor_SdpProvider_AddMedia(hContext, kind, &list, &index) == e_Qor_Status_Success) {
        SdpMediaDirectionAnswer(hContext, hRemote, index);
        return e_Qor_Status_Success;
      }
    }
  } else if (known && kind == e_Qor_SdpMediaKind_Video) {
    VideoMatch match;
    if (MatchVideoOffer(hContext, hRemote, &match) == e_Qor_Status_Success) {
      const T_Qor_SdpCodecList list = match.List();
      if (Qor_SdpProvider_AddMedia(hContext, kind, &list, &index) == e_Qor_Status_Success) {
        SdpMediaDirectionAnswer(hContext, hRemote, index);
        return e_Qor_Status_Success;
      }
    }
  } else if (known &&
             (kind == e_Qor_SdpMediaKind_Application || kind == e_Qor_SdpMediaKind_Message)) {
    // These lines carry no RTP codecs, so the list holds a count of 1 and no tables. Unlike audio
    // and video, a failed add ends the answer with its error.
    T_Qor_SdpCodecList list{1, nullptr, nullptr, 0, nullptr};
    SDP_TRY(Qor_SdpProvider_AddMedia(hContext, kind, &list, &index));
    if (kind == e_Qor_SdpMediaKind_Application) {
      T_Qor_HSdpMedia hLocal = nullptr;
      T_Qor_SdpTbcpParams tbcp{};
      SDP_TRY(Media(hContext->m_hLocalSdp, index, &hLocal));
      // The TBCP parameters of the offer are copied onto our line unchanged.
      SDP_TRY(SdpTbcpGet(hRemote, &tbcp));
      SDP_TRY(SdpTbcpSet(hLocal, &tbcp));
    }
    SdpMediaDirectionAnswer(hContext, hRemote, index);
    return e_Qor_Status_Success;
  }
  // Unknown kinds, and audio or video without a shared codec or on another
  // transport: a line that only the port 0 refuses (RFC 3264 6), the other
  // lines still answered. A half-built line from a failed add stays, so the
  // positions still follow the offer.
  if (MediaCount(hContext->m_hLocalSdp) > i)
    return SdpRefuseMedia(hContext, static_cast<T_Qor_UInt8>(i));
  return AddRefusedLine(hContext, hRemote);
}

T_Qor_Status BuildAnswer(T_Qor_SdpContext hContext) {
  SdpText name;
  // A session name shows that the local session was set up earlier, for example by a previous
  // exchange; only without one is it initialised here.
  if (Qor_SdpGetSessionName(hContext->m_hLocalSdp, &name) != e_Qor_Status_Success ||
      name.Text().empty())
    SDP_TRY(Qor_SdpProvider_InitLocalSession(hContext));
  // The status is dropped, so a group that cannot be copied does not stop the answer.
  CopyRemoteGroups(hContext);
  const T_Qor_UInt32 remoteCount = std::min<T_Qor_UInt32>(MediaCount(hContext->m_hRemoteSdp), 255);
  // Lines that already exist locally are left to NegotiateLines. With one local line and three
  // offered, only indexes 1 and 2 are built here.
  for (T_Qor_UInt32 i = MediaCount(hContext->m_hLocalSdp); i < remoteCount; ++i) {
    T_Qor_HSdpMedia hRemote = nullptr;
    SDP_TRY(Media(hContext->m_hRemoteSdp, i, &hRemote));
    // Each successful call must leave a local line at index i, or the lines after it would no
    // longer stand at the offer's positions.
    SDP_TRY(AnswerNewLine(hContext, i, hRemote));
  }
  return e_Qor_Status_Success;
}

T_Qor_Status AcceptLine(T_Qor_SdpContext hContext, T_Qor_UInt32 i, T_Qor_HSdpMedia hRemote,
                        bool answering) {
  T_Qor_HSdpMedia hLocal = nullptr;
  SDP_TRY(Media(hContext->m_hLocalSdp, i, &hLocal));
  // Preconditions are merged only for an accepted line, once its codecs are settled. The direction
  // is then worked out from the offer, but only when we are the answerer.
  SDP_TRY(Qor_SdpProvider_MergePreconditions(hContext, hLocal, hRemote));
  if (answering) SdpMediaDirectionAnswer(hContext, hRemote, static_cast<T_Qor_UInt8>(i));
  return e_Qor_Status_Success;
}

// One line of either road; bOk clear refuses it.
T_Qor_Status NegotiateLine(T_Qor_SdpContext hContext, T_Qor_UInt32 i, T_Qor_UInt32 kind,
                           bool answering, T_Qor_Bool* pbOk) {
  *pbOk = 0;
  switch (kind) {
    case e_Qor_SdpMediaKind_Audio:
      // When answering, the line is first rebuilt from the shared codecs and then settled against
      // the same offer. The second step starts by clearing *pbOk, so a line that passed the first
      // can still be refused.
      if (answering) SDP_TRY(AnswerAudioMedia(hContext, i, pbOk));
      if (!answering || *pbOk != 0) SDP_TRY(NegotiateAudio(hContext, i, pbOk));
      return e_Qor_Status_Success;
    case e_Qor_SdpMediaKind_Application: {
      T_Qor_HSdpMedia hLocal = nullptr, hRemote = nullptr;
      T_Qor_SdpTbcpParams tbcp{};
      *pbOk = 1;
      SDP_TRY(Media(hContext->m_hLocalSdp, i, &hLocal));
      SDP_TRY(Media(hContext->m_hRemoteSdp, i, &hRemote));
      SDP_TRY(SdpTbcpGet(hRemote, &tbcp));
      return SdpTbcpSet(hLocal, &tbcp);
    }
    case e_Qor_SdpMediaKind_Video:
      if (answering) SDP_TRY(AnswerVideoMedia(hContext, i, pbOk));
      if (!answering || *pbOk != 0) SDP_TRY(NegotiateVideo(hContext, i, pbOk));
      return e_Qor_Status_Success;
    case e_Qor_SdpMediaKind_Message:
      return SdpNegotiateMsrp(hContext, static_cast<T_Qor_UInt8>(i), pbOk);
    // Other kinds leave *pbOk at 0, which makes the caller refuse the line without reporting an
    // error.
    default: return e_Qor_Status_Success;
  }
}

T_Qor_Status NegotiateLines(T_Qor_SdpContext hContext, T_Qor_UInt32 count, bool answering) {
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_HSdpMedia hRemote = nullptr;
    SDP_TRY(Media(hContext->m_hRemoteSdp, i, &hRemote));
    T_Qor_UInt32 port = 0, kind = 0;
    SDP_TRY(SdpMediaPort(hRemote, &port));
    // Port 0 means that the peer refused or disabled the line, so ours is refused too and no
    // codecs are compared.
    if (port == 0) {
      SDP_TRY(SdpRefuseMedia(hContext, static_cast<T_Qor_UInt8>(i)));
      continue;
    }
    // When answering, a line of unknown kind is left as it is: if it is new, AnswerNewLine has
    // already refused it. A line of our own offer is refused here.
    if (SdpMediaKind(hRemote, &kind) != e_Qor_Status_Success) {
      if (!answering) SDP_TRY(SdpRefuseMedia(hContext, static_cast<T_Qor_UInt8>(i)));
      continue;
    }
    // An answer must keep the offer's transport (RFC 3264 6.1); one that
    // changed it to what we do not speak refuses the line.
    if (IsRtpKind(kind) && !SpeaksTransportOf(hRemote)) {
      if (answering) SDP_TRY(RefuseForeignTransport(hContext, i, hRemote));
      else SDP_TRY(SdpRefuseMedia(hContext, static_cast<T_Qor_UInt8>(i)));
      continue;
    }
    T_Qor_Bool ok = 0;
    SDP_TRY(NegotiateLine(hContext, i, kind, answering, &ok));
    // ok separates a refusal from a failure: a clear ok costs this line alone, while an error
    // status ends the loop and makes the caller refuse all lines.
    if (ok != 0) {
      SDP_TRY(AcceptLine(hContext, i, hRemote, answering));
    } else {
      SDP_TRY(SdpRefuseMedia(hContext, static_cast<T_Qor_UInt8>(i)));
    }
  }
  return e_Qor_Status_Success;
}

// An answer must keep the offer's lines and kinds; checked before anything
// changes, so a malformed answer refuses nothing.
T_Qor_Status CheckAnswerShape(T_Qor_SdpContext hContext, T_Qor_UInt32 localCount) {
  // Fewer lines than we offered cannot be matched by position. Additional lines pass this check
  // and are not looked at later, because the caller works with the local count.
  if (MediaCount(hContext->m_hRemoteSdp) < localCount) return e_Qor_Status_NotSupported;
  for (T_Qor_UInt32 i = 0; i < localCount; ++i) {
    T_Qor_HSdpMedia hLocal = nullptr, hRemote = nullptr;
    SDP_TRY(Media(hContext->m_hLocalSdp, i, &hLocal));
    SDP_TRY(Media(hContext->m_hRemoteSdp, i, &hRemote));
    T_Qor_UInt32 localKind = 0, remoteKind = 0;
    SdpMediaKind(hLocal, &localKind);
    SdpMediaKind(hRemote, &remoteKind);
    // Kinds are compared position by position, so an answer that swaps its audio and video lines
    // fails here.
    if (localKind != remoteKind) return e_Qor_Status_UnknownFailure;
  }
  return e_Qor_Status_Success;
}

// The status of each refusal is ignored so that one failure does not leave the lines after it
// open. Stopping at 255 keeps the index within a byte.
void RefuseAll(T_Qor_SdpContext hContext) {
  const T_Qor_UInt32 count = MediaCount(hContext->m_hLocalSdp);
  for (T_Qor_UInt32 i = 0; i < count && i < 255; ++i)
    SdpRefuseMedia(hContext, static_cast<T_Qor_UInt8>(i));
}

}  // namespace

// Works on an existing local line only: it is rejected through the context first, then its media
// is reset. If the rejection fails, the reset is not reached.
T_Qor_Status SdpRefuseMedia(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia) {
  SDP_TRY(Qor_SdpProvider_RejectMedia(hContext, ucMedia));
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(Media(hContext->m_hLocalSdp, ucMedia, &hMedia));
  return Qor_SdpProvider_ResetMedia(hMedia);
}

T_Qor_Status Qor_SdpProvider_Negotiate(T_Qor_SdpContext hContext) {
  if (hContext == nullptr || hContext->m_hLocalSdp == nullptr || hContext->m_hRemoteSdp == nullptr)
    return e_Qor_Status_InvalidHandle;
  const bool answering = hContext->m_bAnswerer != 0;
  // A media line is counted and indexed in a byte: an offer of more lines
  // cannot be answered line for line (RFC 3264 6: the answer keeps every
  // line of the offer), so it is refused whole before anything changes.
  if (answering && MediaCount(hContext->m_hRemoteSdp) > kMaxMediaLines) return e_Qor_Status_OutOfBounds;
  const T_Qor_UInt32 localCount = std::min<T_Qor_UInt32>(MediaCount(hContext->m_hLocalSdp), 255);
  if (!answering) {
    // Checked before the version is raised, so a badly shaped answer returns its error with the
    // local description untouched.
    SDP_TRY(CheckAnswerShape(hContext, localCount));
    if (localCount == 0) return e_Qor_Status_Success;
  }
  // The version goes up on both paths before the lines are changed. Its status is dropped: failing
  // to raise it does not stop the negotiation.
  RaiseOriginVersion(hContext->m_hLocalSdp);
  T_Qor_Status status =
      answering ? BuildAnswer(hContext) : static_cast<T_Qor_Status>(e_Qor_Status_Success);
  if (status == e_Qor_Status_Success) {
    // After BuildAnswer succeeds there is a local line for each line of the offer, so the remote
    // count is a valid bound for both descriptions.
    const T_Qor_UInt32 count =
        answering ? std::min<T_Qor_UInt32>(MediaCount(hContext->m_hRemoteSdp), 255) : localCount;
    status = NegotiateLines(hContext, count, answering);
  }
  // An error can strike after some lines were already settled; all local lines are then refused
  // rather than left half negotiated, and the original status is returned.
  if (Qor_IsFailure(status)) RefuseAll(hContext);
  return status;
}
