// Media descriptions: a snapshot of one medium built from the local SDP and,
// once the peer has answered or offered, the peer's SDP; and its release.
#include "qor_call_info_private.h"
#include "qor_memory.h"
#include "qor_msrp_file.h"
#include "qor_session_media.h"
#include "qor_session_media_private.h"

namespace {

// Builds the snapshot in two layers: the fields common to all kinds, then the member of the part
// union that eKind selects. Audio and video share one set of templates, with RtpReaders supplying
// the calls for a side and RecordKind the places for a record type. Our formats are read before
// the peer's, because the peer's list is filtered against ours and the selected codec comes from
// ours when we have any. A failed format allocation ends the snapshot, while an unreadable port,
// address or bandwidth does not. Release follows eKind again to find what the union owns.
constexpr T_Qor_UInt8 kNoAudioCodec = 19;
constexpr T_Qor_UInt8 kNoVideoCodec = 15;
// The SDP provider's bandwidth modifiers.
constexpr T_Qor_UInt32 kAs = 1, kRr = 2, kRs = 3;

// The two byte outputs are the payload type and then the codec type, in the order DecodeFormat
// passes them. They have the same pointer type, so a reader that swapped them would still compile.
template <typename Record>
using FormatReader = T_Qor_Status (*)(T_Qor_SdpContext, T_Qor_UInt8, T_Qor_UInt8, T_Qor_UInt8*,
                                      T_Qor_UInt8*, Record*);

// One side's operations: local ones, or their twins on the peer's SDP.
struct RtpReaders {
  T_Qor_Status (*formatCount)(T_Qor_SdpContext, T_Qor_UInt8, T_Qor_UInt8*);
  T_Qor_Status (*rtcp)(T_Qor_SdpContext, T_Qor_UInt8, T_Qor_HString*, T_Qor_UInt16*);
  T_Qor_Status (*bandwidth)(T_Qor_SdpContext, T_Qor_UInt8, T_Qor_UInt32, T_Qor_UInt32*);
};
const RtpReaders kLocal = {Qor_SdpProvider_GetMediaFormatCount, Qor_SdpProvider_GetMediaRtcpPort,
                           Qor_SdpProvider_GetMediaBandwidth};
const RtpReaders kRemote = {Qor_SdpProvider_GetRemoteMediaFormatCount,
                            Qor_SdpProvider_GetRemoteMediaRtcpPort,
                            Qor_SdpProvider_GetRemoteMediaBandwidth};

// Where one kind keeps its records in the description: audio in the audio
// arrays, video in the video ones; the format decoders of each side.
template <typename Record>
struct RecordKind {
  // Marks a format whose codec is not known; it also fills fresh type arrays and keeps such
  // formats out of the peer's list.
  T_Qor_UInt8 noCodec;
  FormatReader<Record> localRead, remoteRead;
  // Pointers to members let one template fill either the audio or the video fields. The list and
  // the selected record of a side have the same type here, as have the two readers above, so the
  // tables below must follow this order exactly: the compiler would accept a swap.
  Record* T_Qor_RtpMediaDescription::*localCodecs;
  Record* T_Qor_RtpMediaDescription::*localCodec;
  Record* T_Qor_RtpMediaDescription::*remoteCodecs;
  Record* T_Qor_RtpMediaDescription::*remoteCodec;
};
const RecordKind<T_Qor_AvmCodecParams> kAudio = {kNoAudioCodec,
                                                 Qor_SdpProvider_GetAudioFormat,
                                                 Qor_SdpProvider_GetRemoteAudioFormat,
                                                 &T_Qor_RtpMediaDescription::pLocalCodecs,
                                                 &T_Qor_RtpMediaDescription::pLocalCodec,
                                                 &T_Qor_RtpMediaDescription::pRemoteCodecs,
                                                 &T_Qor_RtpMediaDescription::pRemoteCodec};
const RecordKind<T_Qor_AvmVideoCodecParams> kVideo = {
    kNoVideoCodec,
    Qor_SdpProvider_GetVideoFormat,
    Qor_SdpProvider_GetRemoteVideoFormat,
    &T_Qor_RtpMediaDescription::pLocalVideoCodecs,
    &T_Qor_RtpMediaDescription::pLocalVideoCodec,
    &T_Qor_RtpMediaDescription::pRemoteVideoCodecs,
    &T_Qor_RtpMediaDescription::pRemoteVideoCodec};

// Three parallel arrays: position k in each belongs to the same format. The struct only carries
// the pointers; they are handed to the description, which owns them.
template <typename Record>
struct FormatArrays {
  T_Qor_UInt8* pTypes;
  Record* pCodecs;
  T_Qor_UInt8* pPayloadTypes;
};

template <typename Record>
T_Qor_Status AllocateFormats(T_Qor_UInt8 count, T_Qor_UInt8 noCodec, FormatArrays<Record>* pOut) {
  // Stops at the first failure and frees nothing. Callers store all three pointers in the
  // description before they look at the status, so whatever was allocated is released with it.
  T_Qor_Status status = Qor_AllocAndFill(count, noCodec, reinterpret_cast<void**>(&pOut->pTypes));
  if (Qor_IsSuccess(status)) status = Qor_AllocT(count * sizeof(Record), &pOut->pCodecs);
  if (Qor_IsSuccess(status)) status = Qor_AllocT(count, &pOut->pPayloadTypes);
  return status;
}

// Decodes format ucFormat into position k; an unknown codec keeps "none".
template <typename Record>
void DecodeFormat(FormatReader<Record> read, T_Qor_SdpContext hSdp, T_Qor_UInt8 ucMedia,
                  T_Qor_UInt8 ucFormat, T_Qor_UInt8 noCodec, const FormatArrays<Record>& a,
                  T_Qor_UInt8 k) {
  // The slot is cleared first because ReadRemoteFormats decodes into the same slot again after
  // dropping a format, and nothing of the dropped one may remain.
  a.pTypes[k] = noCodec;
  a.pCodecs[k] = Record{};
  a.pPayloadTypes[k] = 0;
  // The type is read into a local and stored only on success, so a failed read leaves "none" in
  // the array whatever the reader wrote.
  T_Qor_UInt8 type = noCodec;
  if (Qor_IsSuccess(read(hSdp, ucMedia, ucFormat, &a.pPayloadTypes[k], &type, &a.pCodecs[k])))
    a.pTypes[k] = type;
}

void ReadBandwidths(const RtpReaders& r, T_Qor_SdpContext hSdp, T_Qor_UInt8 ucMedia,
                    T_Qor_UInt32* pAs, T_Qor_UInt32* pRs, T_Qor_UInt32* pRr) {
  // A failure here does not stop the snapshot, and the three values are read independently, so one
  // that is missing does not cost the others.
  QorSessionCleanupFailure(r.bandwidth(hSdp, ucMedia, kAs, pAs));
  QorSessionCleanupFailure(r.bandwidth(hSdp, ucMedia, kRs, pRs));
  QorSessionCleanupFailure(r.bandwidth(hSdp, ucMedia, kRr, pRr));
}

T_Qor_UInt8 FormatCount(const RtpReaders& r, T_Qor_SdpContext hSdp, T_Qor_UInt8 ucMedia) {
  T_Qor_UInt8 count = 0;
  if (Qor_IsFailure(r.formatCount(hSdp, ucMedia, &count))) {
    Qor_TraceText(e_Qor_Level_Info, e_Qor_Module_SessionManager,
                  static_cast<T_Qor_UInt16>(__LINE__), e_Qor_SmFn_GetMediaDescription,
                  "format count unreadable");
    // Set again in case the failed call wrote to it. Zero makes ReadRtpPart skip that side's
    // formats, RTCP and bandwidths instead of failing the whole description.
    count = 0;
  }
  return count;
}

// The selected codec pointers are not freed, as they point into the arrays released here. Audio
// and video arrays are both passed on; those of the kind not in use are null.
void FreeRtpPart(T_Qor_RtpMediaDescription* p) {
  Qor_StringDestroy(&p->hLocalRtcpAddress);
  Qor_StringDestroy(&p->hRemoteRtcpAddress);
  Qor_Free(&p->pLocalTypes);
  Qor_Free(&p->pLocalCodecs);
  Qor_Free(&p->pLocalVideoCodecs);
  Qor_Free(&p->pLocalPayloadTypes);
  Qor_Free(&p->pRemoteTypes);
  Qor_Free(&p->pRemoteCodecs);
  Qor_Free(&p->pRemoteVideoCodecs);
  Qor_Free(&p->pRemotePayloadTypes);
}

// A peer's format is kept when we offer its codec too; before our side has
// a format (an offer not yet answered) every codec we know is kept, so the
// codec selection below has the peer's to choose from.
bool KeepsRemoteType(const T_Qor_RtpMediaDescription* p, T_Qor_UInt8 type) {
  // Needs ucLocalCount and pLocalTypes to be filled already, which is why the local side is read
  // first.
  if (p->ucLocalCount == 0) return true;
  for (T_Qor_UInt8 i = 0; i < p->ucLocalCount; ++i)
    if (p->pLocalTypes[i] == type) return true;
  return false;
}

// The peer's formats that we offer too, packed from position 0, and the
// peer's format of the selected codec.
template <typename Record>
T_Qor_Status ReadRemoteFormats(T_Qor_RtpMediaDescription* p, const RecordKind<Record>& kind,
                               T_Qor_SdpContext hSdp, T_Qor_UInt8 ucMedia, T_Qor_UInt8 count) {
  FormatArrays<Record> a{};
  // The arrays have room for all of the peer's formats, although fewer may be kept.
  const T_Qor_Status status = AllocateFormats(count, kind.noCodec, &a);
  // Stored before the status check so that a partly successful allocation is still freed with the
  // description.
  p->pRemoteTypes = a.pTypes;
  p->*kind.remoteCodecs = a.pCodecs;
  p->pRemotePayloadTypes = a.pPayloadTypes;
  if (Qor_IsFailure(status)) return status;
  T_Qor_UInt8 k = 0;
  // Position j walks the peer's list and k the kept ones; k moves on only when a format is kept,
  // so it never passes j and stays within the arrays. With ours A, B and the peer's C, B, A,
  // format C is overwritten by B in slot 0, A lands in slot 1, and k ends as 2.
  for (T_Qor_UInt8 j = 0; j < count; ++j) {
    DecodeFormat(kind.remoteRead, hSdp, ucMedia, j, kind.noCodec, a, k);
    if (a.pTypes[k] != kind.noCodec && KeepsRemoteType(p, a.pTypes[k])) ++k;
  }
  // Slots from here on may hold the remains of a dropped format, so readers must stop at this
  // count and not at the allocated size.
  p->ucRemoteCount = k;
  for (T_Qor_UInt8 i = 0; i < k; ++i) {
    if (a.pTypes[i] == kind.noCodec) continue;
    // Without local formats nothing has been selected yet, so the peer's first kept codec becomes
    // the selection and matches at once on the next line.
    if (p->ucLocalCount == 0) p->ucCodecType = a.pTypes[i];
    if (a.pTypes[i] != p->ucCodecType) continue;
    p->ucRemotePayloadType = a.pPayloadTypes[i];
    // Points to the first kept format with the selected codec. With ours A, B and kept formats B,
    // A, the selection is A, so slot 1 is taken. If the peer lacks our first codec, the pointer
    // stays null and the remote payload type 0, even when other codecs are shared.
    p->*kind.remoteCodec = &a.pCodecs[i];
    break;
  }
  return e_Qor_Status_Success;
}

template <typename Record>
T_Qor_Status ReadLocalFormats(T_Qor_RtpMediaDescription* p, const RecordKind<Record>& kind,
                              T_Qor_SdpContext hSdp, T_Qor_UInt8 ucMedia) {
  FormatArrays<Record> a{};
  const T_Qor_Status status = AllocateFormats(p->ucLocalCount, kind.noCodec, &a);
  p->pLocalTypes = a.pTypes;
  p->*kind.localCodecs = a.pCodecs;
  p->pLocalPayloadTypes = a.pPayloadTypes;
  if (Qor_IsFailure(status)) return status;
  for (T_Qor_UInt8 i = 0; i < p->ucLocalCount; ++i)
    DecodeFormat(kind.localRead, hSdp, ucMedia, i, kind.noCodec, a, i);
  // Position 0 is read unconditionally, so the caller must make sure there is at least one format;
  // ReadRtpPart checks this. Our first format is the selection even when its codec is unknown, and
  // then no format of the peer can match it.
  p->ucLocalPayloadType = a.pPayloadTypes[0];
  p->ucCodecType = a.pTypes[0];
  p->*kind.localCodec = &a.pCodecs[0];
  return e_Qor_Status_Success;
}

template <typename Record>
T_Qor_Status ReadRtpPart(T_Qor_RtpMediaDescription* p, const RecordKind<Record>& kind,
                         T_Qor_SdpContext hSdp, T_Qor_UInt8 ucMedia, bool peer) {
  *p = T_Qor_RtpMediaDescription{};
  p->ucLocalCount = FormatCount(kLocal, hSdp, ucMedia);
  // Without a section on the peer's side the count is 0, which skips the whole remote part below.
  const T_Qor_UInt8 remoteCount = peer ? FormatCount(kRemote, hSdp, ucMedia) : 0;
  // This block has to come before the remote one, which uses the local types as its filter and
  // ucCodecType as the codec to look for.
  if (p->ucLocalCount > 0) {
    const T_Qor_Status status = ReadLocalFormats(p, kind, hSdp, ucMedia);
    // What was read so far stays in the description; Qor_SessionManagerGetMediaDescription frees
    // it. Clearing the struct at the top makes that possible at any point, as pointers not yet set
    // are null.
    if (Qor_IsFailure(status)) return status;
    QorSessionCleanupFailure(
        kLocal.rtcp(hSdp, ucMedia, &p->hLocalRtcpAddress, &p->usLocalRtcpPort));
    ReadBandwidths(kLocal, hSdp, ucMedia, &p->uiLocalAs, &p->uiLocalRs, &p->uiLocalRr);
  }
  if (remoteCount > 0) {
    const T_Qor_Status status = ReadRemoteFormats(p, kind, hSdp, ucMedia, remoteCount);
    if (Qor_IsFailure(status)) return status;
    QorSessionCleanupFailure(
        kRemote.rtcp(hSdp, ucMedia, &p->hRemoteRtcpAddress, &p->usRemoteRtcpPort));
    ReadBandwidths(kRemote, hSdp, ucMedia, &p->uiRemoteAs, &p->uiRemoteRs, &p->uiRemoteRr);
  }
  return e_Qor_Status_Success;
}

// The description reports our local RTCP, never the public one, and the
// RFC 3550 default (port + 1) wherever no a=rtcp says otherwise.
void CompleteRtcp(T_Qor_MediaDescription* d, const T_Qor_MediaEntry* pEntry) {
  T_Qor_RtpMediaDescription* p = &d->part.rtp;
  // With a mapped RTCP address, the section can carry the public address that
  // Qor_SessionManagerUpdateHoldAddress writes there, so the value read is thrown away and rebuilt
  // from the local address and port: local port 5004 gives RTCP port 5005.
  if (p->hLocalRtcpAddress == nullptr || pEntry->hMappedRtcpAddress != nullptr) {
    Qor_StringDestroy(&p->hLocalRtcpAddress);
    if (d->hLocalAddress != nullptr)
      QorSessionCleanupFailure(Qor_StringCreateCopy(d->hLocalAddress, &p->hLocalRtcpAddress));
    p->usLocalRtcpPort = static_cast<T_Qor_UInt16>(d->usLocalPort + 1);
  }
  if (p->hRemoteRtcpAddress == nullptr && d->hRemoteAddress != nullptr) {
    QorSessionCleanupFailure(Qor_StringCreateCopy(d->hRemoteAddress, &p->hRemoteRtcpAddress));
    // A port the peer gave without an address is kept; only a missing one is derived from its
    // media port.
    if (p->usRemoteRtcpPort == 0)
      p->usRemoteRtcpPort = static_cast<T_Qor_UInt16>(d->usRemotePort + 1);
  }
}

void ReadTbcpSide(T_Qor_Status (*read)(T_Qor_SdpContext, T_Qor_UInt8, T_Qor_SdpTbcpParams*),
                  T_Qor_SdpContext hSdp, T_Qor_UInt8 ucMedia, T_Qor_TbcpMediaDescription* pSide) {
  T_Qor_SdpTbcpParams params{};
  // On failure the side is left untouched, including the bPresent value the caller may have set
  // beforehand.
  if (Qor_IsFailure(read(hSdp, ucMedia, &params))) return;
  *pSide = T_Qor_TbcpMediaDescription{};
  pSide->bPresent = 1;
  pSide->ucQueuing = params.bQueuing;
  // Values above 3 are reported as 0: 3 stays 3, while 4 becomes 0.
  pSide->uiTbPriority = params.eTbPriority <= 3 ? params.eTbPriority : 0;
  pSide->ucTimestamp = params.bTimestamp;
  pSide->ucTbGranted = params.bTbGranted;
  pSide->ucPocSessPriority = params.bSessionPriority;
  pSide->ucPocLock = params.bLock;
}

bool IsRtp(T_Qor_UInt32 eKind) {
  return eKind == e_Qor_MediaKind_Audio || eKind == e_Qor_MediaKind_Video;
}

void ReadCommon(T_Qor_MediaDescription* d, const T_Qor_MediaEntry* pEntry, T_Qor_SdpContext hSdp,
                bool peer) {
  const T_Qor_UInt8 media = pEntry->ucMediaIndex;
  QorSessionCleanupFailure(Qor_SessionManagerSectionDirection(hSdp, 0, media, &d->eLocalDirection));
  if (peer)
    QorSessionCleanupFailure(
        Qor_SessionManagerSectionDirection(hSdp, 1, media, &d->eRemoteDirection));
  QorSessionCleanupFailure(Qor_SdpProvider_GetMediaTransport(hSdp, media, &d->eProtocol));
  d->usLocalPort = pEntry->usLocalPort;
  if (pEntry->hLocalAddress != nullptr)
    QorSessionCleanupFailure(Qor_StringCreateCopy(pEntry->hLocalAddress, &d->hLocalAddress));
  // First set to our own address type, and replaced below only if the peer's connection address
  // could be read.
  d->bIpv4 = pEntry->bIpv4;
  if (peer) {
    QorSessionCleanupFailure(Qor_SdpProvider_GetRemoteMediaPort(hSdp, media, &d->usRemotePort));
    T_Qor_Bool bIpv4 = 1;
    const T_Qor_Status status =
        Qor_SdpProvider_GetRemoteMediaConnection(hSdp, media, &d->hRemoteAddress, &bIpv4);
    QorSessionCleanupFailure(status);
    if (Qor_IsSuccess(status)) d->bIpv4 = bIpv4;
  }
  const T_Qor_CallInfo* pCallInfo = pEntry->hCallInfo;
  // Bearer entries are looked up by section index, so the count is checked first; a section beyond
  // the array gets no bearer value.
  if (pCallInfo->pBearerEntries != nullptr && media < pCallInfo->ucBearerEntryCount)
    d->usBearerValue = pCallInfo->pBearerEntries[media].usBearerValue;
}

}  // namespace

T_Qor_Status Qor_SessionManagerGetMediaDescription(T_Qor_MediaEntry* pEntry,
                                                   T_Qor_MediaDescription** ppDescription) {
  if (pEntry == nullptr || ppDescription == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_GetMediaDescription, e_Qor_Status_InvalidHandle);
  *ppDescription = nullptr;
  T_Qor_MediaDescription* d = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_MediaDescription), &d);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(e_Qor_SmFn_GetMediaDescription, status);
  // Set before anything can fail, because Qor_SessionManagerFreeMediaDescription uses it to decide
  // which union member to release. For the same reason it must not be changed in a finished
  // description.
  d->eKind = pEntry->eKind;
  T_Qor_SdpContext hSdp = pEntry->hCallInfo->hSdp;
  const T_Qor_UInt8 media = pEntry->ucMediaIndex;
  T_Qor_UInt8 remoteSections = 0;
  if (Qor_IsFailure(Qor_SdpProvider_GetRemoteMediaCount(hSdp, &remoteSections))) remoteSections = 0;
  // Sections of the two SDPs correspond by index. If the peer has 2 sections, media 0 and 1 have a
  // remote side and media 2 has none. An unreadable count is treated as no remote side at all.
  const bool peer = media < remoteSections;
  ReadCommon(d, pEntry, hSdp, peer);
  if (IsRtp(d->eKind)) {
    status = d->eKind == e_Qor_MediaKind_Video
                 ? ReadRtpPart(&d->part.rtp, kVideo, hSdp, media, peer)
                 : ReadRtpPart(&d->part.rtp, kAudio, hSdp, media, peer);
    if (Qor_IsFailure(status)) {
      Qor_SessionManagerFreeMediaDescription(&d);
      return QOR_SESSION_FAIL(e_Qor_SmFn_GetMediaDescription, status);
    }
    // Must follow ReadCommon and ReadRtpPart, since it fills gaps in the RTCP values from the
    // addresses and ports they have read.
    CompleteRtcp(d, pEntry);
  } else if (d->eKind == e_Qor_MediaKind_MessageMsrp) {
    Qor_SessionManagerReadMsrpSide(hSdp, media, 0, &d->part.msrp[0]);
    if (peer) Qor_SessionManagerReadMsrpSide(hSdp, media, 1, &d->part.msrp[1]);
  } else {
    // Set before the read, so a peer that has the section counts as present even if its parameters
    // cannot be read. The local side has no such preset and is marked present only by a successful
    // read.
    d->part.tbcp[1].bPresent = peer ? 1 : 0;
    ReadTbcpSide(Qor_SdpProvider_GetTbcpParams, hSdp, media, &d->part.tbcp[0]);
    if (peer) ReadTbcpSide(Qor_SdpProvider_GetRemoteTbcpParams, hSdp, media, &d->part.tbcp[1]);
  }
  *ppDescription = d;
  return e_Qor_Status_Success;
}

void Qor_SessionManagerFreeMediaDescription(T_Qor_MediaDescription** ppDescription) {
  if (ppDescription == nullptr) {
    Qor_TraceText(e_Qor_Level_Info, e_Qor_Module_SessionManager,
                  static_cast<T_Qor_UInt16>(__LINE__), e_Qor_SmFn_GetMediaDescription,
                  "no description to free");
    return;
  }
  T_Qor_MediaDescription* d = *ppDescription;
  // Nothing to release, which also makes it harmless to pass on the null pointer that a failed
  // Qor_SessionManagerGetMediaDescription leaves.
  if (d == nullptr) return;
  Qor_StringDestroy(&d->hLocalAddress);
  Qor_StringDestroy(&d->hRemoteAddress);
  // Only the union member that eKind names may be touched, as the others would read its bytes as
  // pointers. Talk-burst sides hold plain values and need no release of their own.
  if (IsRtp(d->eKind)) {
    FreeRtpPart(&d->part.rtp);
  } else if (d->eKind == e_Qor_MediaKind_MessageMsrp) {
    Qor_SessionManagerFreeMsrpSide(&d->part.msrp[0]);
    Qor_SessionManagerFreeMsrpSide(&d->part.msrp[1]);
  }
  Qor_Free(ppDescription);
}
