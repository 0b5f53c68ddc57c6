// Media of a session: one media entry per m= section of the session's local
// SDP, and media descriptions, the snapshots through which the services
// above read a medium (direction, transport, addresses, ports, codecs, MSRP
// and talk-burst values) and change it (apply). Callers never read the SDP
// itself. Every operation answers a status word; a null argument is 12.
#ifndef QOR_SESSION_MEDIA_H
#define QOR_SESSION_MEDIA_H

#include "qor_avm_codec_set.h"
#include "qor_call_info.h"
#include "qor_sdp_provider.h"
#include "qor_string.h"
#include "qor_types.h"

enum e_Qor_MediaKind : T_Qor_UInt32 {
  e_Qor_MediaKind_Audio = 1,
  e_Qor_MediaKind_Video = 2,
  e_Qor_MediaKind_ApplicationTbcp = 4,  // any kind but 1, 2 and 8 counts as this one
  e_Qor_MediaKind_MessageMsrp = 8,
};

enum e_Qor_MediaDirection : T_Qor_UInt32 {
  e_Qor_MediaDirection_Disabled = 0,  // port 0
  e_Qor_MediaDirection_SendOnly = 1,
  e_Qor_MediaDirection_RecvOnly = 2,
  e_Qor_MediaDirection_SendRecv = 3,
  e_Qor_MediaDirection_Inactive = 4,
};

// An explicit codec list for a new section, handed on to the SDP provider.
typedef T_Qor_SdpCodecList T_Qor_CodecSelection;

// One medium of a session, owned by the call information.
typedef struct T_Qor_MediaEntryRecord T_Qor_MediaEntry;

// Audio and video. Codec types are e_Qor_AudioCodecType bytes (19 none) for
// audio; video formats carry the no-codec type 15 and no codec records.
struct T_Qor_RtpMediaDescription {
  T_Qor_UInt8 ucLocalPayloadType;
  T_Qor_UInt8 ucRemotePayloadType;
  T_Qor_UInt8 ucCodecType;             // the selected codec: the first local one
  T_Qor_AvmCodecParams* pLocalCodec;   // into pLocalCodecs, or null
  T_Qor_AvmCodecParams* pRemoteCodec;  // into pRemoteCodecs, or null
  T_Qor_UInt8 ucLocalCount;
  T_Qor_UInt8* pLocalTypes;
  T_Qor_AvmCodecParams* pLocalCodecs;
  T_Qor_UInt8* pLocalPayloadTypes;
  T_Qor_UInt8 ucRemoteCount;  // the peer's formats we offer too (all we know before we offer)
  T_Qor_UInt8* pRemoteTypes;
  T_Qor_AvmCodecParams* pRemoteCodecs;
  T_Qor_UInt8* pRemotePayloadTypes;
  T_Qor_UInt16 usLocalRtcpPort;
  T_Qor_HString hLocalRtcpAddress;
  T_Qor_UInt16 usRemoteRtcpPort;
  T_Qor_HString hRemoteRtcpAddress;
  T_Qor_UInt32 uiLocalAs, uiLocalRs, uiLocalRr;
  T_Qor_UInt32 uiRemoteAs, uiRemoteRs, uiRemoteRr;
  // A video line keeps its records here, beside the same types and payload
  // types; its audio record pointers above stay null, and the other way round.
  T_Qor_AvmVideoCodecParams* pLocalVideoCodec;   // into pLocalVideoCodecs, or null
  T_Qor_AvmVideoCodecParams* pRemoteVideoCodec;  // into pRemoteVideoCodecs, or null
  T_Qor_AvmVideoCodecParams* pLocalVideoCodecs;
  T_Qor_AvmVideoCodecParams* pRemoteVideoCodecs;
};

// Whether a side's file-selector gave a size: a 0-byte file and a file
// without size read apart, and a size beyond 32 bits is refused rather
// than wrapped.
enum e_Qor_MsrpFileSize : T_Qor_UInt8 {
  e_Qor_MsrpFileSize_Absent = 0,
  e_Qor_MsrpFileSize_Given = 1,
  e_Qor_MsrpFileSize_Refused = 2,
};

// One side of an MSRP medium; every text owned, null when absent.
struct T_Qor_MsrpMediaDescription {
  T_Qor_Bool bTls;  // "TCP/TLS/MSRP"
  T_Qor_HString hPath;
  T_Qor_UInt8 ucAcceptTypeCount;
  T_Qor_HString* phAcceptTypes;
  T_Qor_UInt16 usWrappedTypeCount;
  T_Qor_HString* phWrappedTypes;
  T_Qor_UInt32 uiMaxSize;
  T_Qor_HString hFileName, hFileType;  // file-selector "name", "type"
  T_Qor_HString hFileDisposition;
  T_Qor_UInt32 uiFileSize;  // file-selector "size"; read it with eFileSize
  T_Qor_UInt8 eFileSize;    // e_Qor_MsrpFileSize: whether uiFileSize says anything
  T_Qor_HString hFileIcon;
  T_Qor_HString hFileHash;  // file-selector "hash"
  T_Qor_HString hFileRange;
  T_Qor_HString hCreationDate, hModificationDate, hReadDate;  // file-date
  T_Qor_HString hFileTransferId;
  T_Qor_HString hSetup;
};

// One side of a talk-burst control medium (fmtp of its first format).
struct T_Qor_TbcpMediaDescription {
  T_Qor_Bool bPresent;
  T_Qor_UInt8 ucQueuing;
  T_Qor_UInt32 uiTbPriority;  // 1 to 3, else 0
  T_Qor_UInt8 ucTimestamp, ucTbGranted, ucPocSessPriority, ucPocLock;
};

struct T_Qor_MediaDescription {
  T_Qor_UInt32 eKind;             // e_Qor_MediaKind
  T_Qor_UInt32 eLocalDirection;   // e_Qor_MediaDirection
  T_Qor_UInt32 eRemoteDirection;  // 0 when the peer's SDP lacks the section
  T_Qor_Bool bIpv4;               // the peer's address type when it has the section
  T_Qor_UInt32 eProtocol;         // 0 RTP/AVP, 1 udp, 2 TCP/MSRP, 3 TCP/TLS/MSRP
  T_Qor_UInt16 usLocalPort;
  T_Qor_HString hLocalAddress;
  T_Qor_UInt16 usRemotePort;
  T_Qor_HString hRemoteAddress;
  T_Qor_UInt16 usBearerValue;
  union {
    T_Qor_RtpMediaDescription rtp;       // kinds 1 and 2
    T_Qor_MsrpMediaDescription msrp[2];  // kind 8: local, remote
    T_Qor_TbcpMediaDescription tbcp[2];  // any other kind: local, remote
  } part;
};

// A media group of the peer's SDP or of ours: 0 LS, 1 FID, 2 SRF.
enum e_Qor_MediaGroupSemantics : T_Qor_UInt32 {
  e_Qor_MediaGroup_Ls = 0,
  e_Qor_MediaGroup_Fid = 1,
  e_Qor_MediaGroup_Srf = 2,
};

// ---- Entries -------------------------------------------------------------------------------
// A new section of the kind with the default codecs, and its entry; only
// while the session is Idle or Connected (14).
T_Qor_Status Qor_SessionManagerCreateMediaEntry(T_Qor_HCallInfo hCallInfo, T_Qor_UInt32 eKind,
                                                T_Qor_UInt8* pucMediaIndex,
                                                T_Qor_MediaEntry** ppEntry);
T_Qor_Status Qor_SessionManagerCreateMediaEntryWithCodecs(
    T_Qor_HCallInfo hCallInfo, T_Qor_UInt32 eKind, const T_Qor_CodecSelection* pCodecSelection,
    T_Qor_UInt8* pucMediaIndex, T_Qor_MediaEntry** ppEntry);
// Entries for sections the local SDP gained (all anew with bReset); the
// caller holds the session lock.
T_Qor_Status Qor_SessionManagerSyncMediaEntries(T_Qor_HCallInfo hCallInfo, T_Qor_Bool bReset);
T_Qor_Status Qor_SessionManagerGetMediaCount(T_Qor_HCallInfo hCallInfo, T_Qor_UInt8* pucCount);
T_Qor_Status Qor_SessionManagerGetMediaAt(T_Qor_HCallInfo hCallInfo, T_Qor_UInt8 ucIndex,
                                          T_Qor_MediaEntry** ppEntry);  // 20 beyond the list
T_Qor_Status Qor_SessionManagerGetMediaEntryKind(const T_Qor_MediaEntry* pEntry,
                                                 T_Qor_UInt32* peKind);
// 1 when the entry's section may be changed now, else 0.
T_Qor_Bool Qor_SessionManagerMayChangeMedia(const T_Qor_MediaEntry* pEntry);
// 29 for a disabled section; on an established session the hold address
// rule follows.
T_Qor_Status Qor_SessionManagerSetMediaDirection(T_Qor_MediaEntry* pEntry, T_Qor_UInt32 eDirection);
// "0.0.0.0" in c= when we go inactive against a peer that shows it, else
// our public or local address; the caller holds the session lock.
T_Qor_Status Qor_SessionManagerUpdateHoldAddress(T_Qor_MediaEntry* pEntry, T_Qor_UInt32 eDirection);

// ---- Descriptions --------------------------------------------------------------------------
T_Qor_Status Qor_SessionManagerGetMediaDescription(T_Qor_MediaEntry* pEntry,
                                                   T_Qor_MediaDescription** ppDescription);
void Qor_SessionManagerFreeMediaDescription(T_Qor_MediaDescription** ppDescription);
// Writes the local side of a description into the entry's section: 46 for
// another kind, 14 when the entry may not change now.
T_Qor_Status Qor_SessionManagerApplyMediaDescription(T_Qor_MediaEntry* pEntry,
                                                     const T_Qor_MediaDescription* pDescription);

// ---- Attributes and groups -------------------------------------------------------------------
T_Qor_Status Qor_SessionManagerAddMediaAttribute(T_Qor_MediaEntry* pEntry, T_Qor_HString hName,
                                                 T_Qor_HString hValue);
T_Qor_Status Qor_SessionManagerAddSessionAttribute(T_Qor_HCallInfo hCallInfo, T_Qor_HString hName,
                                                   T_Qor_HString hValue);
// A group of our sections (a=mid = index + 1); ids from 1 upwards.
T_Qor_Status Qor_SessionManagerAddMediaGroup(T_Qor_HCallInfo hCallInfo, T_Qor_UInt32 eSemantics,
                                             const T_Qor_UInt8* pMediaIndexes, T_Qor_UInt8 ucCount,
                                             T_Qor_UInt8* pucGroupId);
// The peer's groups; the member array is the caller's to Qor_Free.
T_Qor_Status Qor_SessionManagerGetMediaGroupCount(T_Qor_HCallInfo hCallInfo, T_Qor_UInt8* pucCount);
T_Qor_Status Qor_SessionManagerGetMediaGroup(T_Qor_HCallInfo hCallInfo, T_Qor_UInt8 ucIndex,
                                             T_Qor_UInt32* peSemantics, T_Qor_UInt8* pucCount,
                                             T_Qor_UInt8** ppMembers);

#endif
