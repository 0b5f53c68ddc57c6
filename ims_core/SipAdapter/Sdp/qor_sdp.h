// The SDP object model: a session owns its media sections, a media section
// owns its payload formats and small sub-records. Every operation answers a
// status word; a null handle or required argument gives 12. Records handed
// out as handles are borrowed from their owner. Texts are shared core
// strings: setters share the caller's text, getters hand out a new handle
// that the caller destroys. The writer turns a session into SDP text, the
// reader fills a session from a received body.
#ifndef QOR_SDP_H
#define QOR_SDP_H

#include "qor_string.h"
#include "qor_types.h"

// Lets callers build, query, copy, write and read SDP bodies through opaque pointers, so they need
// not know the record layout. A build creates a session, appends sections with Qor_SdpAddMedia and
// formats with Qor_SdpMediaAddFormat, fills them through the setters and ends in Qor_SdpEncode.
// The receiving path creates a session first, hands it to Qor_SdpDecode and then walks it by count
// and index. Borrowed section and format handles live no longer than their owner, so a caller
// destroys the session or a detached record and leaves the inner ones alone.
typedef struct T_Qor_Sdp* T_Qor_HSdp;
typedef struct T_Qor_SdpMedia* T_Qor_HSdpMedia;
typedef struct T_Qor_SdpFormat* T_Qor_HSdpFormat;
// Names the struct itself, not a pointer as the three handles above do, so callers write
// T_Qor_SdpGroup* and cannot read its fields through this header.
typedef struct T_Qor_SdpGroup T_Qor_SdpGroup;

// SendRecv (3) is SendOnly (1) and RecvOnly (2) combined, but Inactive (4) is a value of its own,
// so testing single bits would miss it.
enum e_Qor_SdpDirection : T_Qor_UInt32 {
  e_Qor_SdpDirection_None = 0,
  e_Qor_SdpDirection_SendOnly = 1,
  e_Qor_SdpDirection_RecvOnly = 2,
  e_Qor_SdpDirection_SendRecv = 3,
  e_Qor_SdpDirection_Inactive = 4,
};
// Each real modifier has its own record pointer in a media section, so a section holds at most one
// value per modifier. SDP counts AS in kilobits per second but RR and RS in bits per second: 64
// under AS is 64000 bit/s, while 64 under RR is 64 bit/s.
enum e_Qor_SdpBandwidthModifier : T_Qor_UInt32 {
  e_Qor_SdpBandwidthModifier_None = 0,
  e_Qor_SdpBandwidthModifier_AS = 1,
  e_Qor_SdpBandwidthModifier_RR = 2,
  e_Qor_SdpBandwidthModifier_RS = 3,
};
// The tokens of an "a=group" line: LS synchronises the listed sections (lip sync), FID marks them
// as one flow, SRF maps them to a single resource reservation.
enum e_Qor_SdpGroupSemantics : T_Qor_UInt32 {
  e_Qor_SdpGroupSemantics_None = 0,
  e_Qor_SdpGroupSemantics_LS = 1,
  e_Qor_SdpGroupSemantics_FID = 2,
  e_Qor_SdpGroupSemantics_SRF = 3,
};
// None is both the value of an untouched record and a strength tag of RFC 3312 in its own right,
// so 0 does not prove that the strength was never set.
enum e_Qor_SdpPreconditionStrength : T_Qor_UInt32 {
  e_Qor_SdpPreconditionStrength_None = 0,
  e_Qor_SdpPreconditionStrength_Unknown = 1,
  e_Qor_SdpPreconditionStrength_Failure = 2,
  e_Qor_SdpPreconditionStrength_Optional = 3,
  e_Qor_SdpPreconditionStrength_Mandatory = 4,
};
// There is no unset value here: a zeroed record already reads as end-to-end.
enum e_Qor_SdpPreconditionStatus : T_Qor_UInt32 {
  e_Qor_SdpPreconditionStatus_E2e = 0,
  e_Qor_SdpPreconditionStatus_Local = 1,
  e_Qor_SdpPreconditionStatus_Remote = 2,
};
// Send (1) and Recv (2) combine to SendRecv (3), the same numbering as the media direction but
// without an inactive value.
enum e_Qor_SdpPreconditionDirection : T_Qor_UInt32 {
  e_Qor_SdpPreconditionDirection_None = 0,
  e_Qor_SdpPreconditionDirection_Send = 1,
  e_Qor_SdpPreconditionDirection_Recv = 2,
  e_Qor_SdpPreconditionDirection_SendRecv = 3,
};
// Tells which of "a=curr", "a=des" and "a=conf" a record stands for. In RFC 3312 the strength
// appears on the "des" line only, as in "a=des:qos mandatory e2e sendrecv" against "a=curr:qos e2e
// none".
enum e_Qor_SdpPreconditionLine : T_Qor_UInt32 {
  e_Qor_SdpPreconditionLine_None = 0,
  e_Qor_SdpPreconditionLine_Curr = 1,
  e_Qor_SdpPreconditionLine_Des = 2,
  e_Qor_SdpPreconditionLine_Conf = 3,
};
// The values 0 to 16 index a table of fields in the format unit, so their order is part of the
// contract between the two. A new 32-bit kind needs its table entry at the matching position,
// while PacketizationMode stays outside the table.
enum e_Qor_SdpFormatParam : T_Qor_UInt32 {
  e_Qor_SdpFormatParam_PayloadType = 0,
  e_Qor_SdpFormatParam_ClockRate = 1,
  e_Qor_SdpFormatParam_Channels = 2,
  e_Qor_SdpFormatParam_ModeChangePeriod = 3,
  e_Qor_SdpFormatParam_ModeChangeNeighbor = 4,
  e_Qor_SdpFormatParam_OctetAlign = 5,
  e_Qor_SdpFormatParam_Interleaving = 6,
  e_Qor_SdpFormatParam_Crc = 7,
  e_Qor_SdpFormatParam_Queuing = 8,
  e_Qor_SdpFormatParam_TbPriority = 9,
  e_Qor_SdpFormatParam_Timestamp = 10,
  e_Qor_SdpFormatParam_TbGranted = 11,
  e_Qor_SdpFormatParam_PocSessPriority = 12,
  e_Qor_SdpFormatParam_PocLock = 13,
  e_Qor_SdpFormatParam_Profile = 14,
  e_Qor_SdpFormatParam_Level = 15,
  e_Qor_SdpFormatParam_ProfileLevelId = 16,
  e_Qor_SdpFormatParam_PacketizationMode = 17,
};

// ---- Session -------------------------------------------------------------------------
T_Qor_Status Qor_SdpCreate(T_Qor_HSdp* phSdp);                  // new session, defaults
// Takes the address of the handle so that it can be nulled. Section, format and group pointers
// borrowed from this session are dead afterwards.
void Qor_SdpDestroy(T_Qor_HSdp* phSdp);                         // frees all it owns, nulls
// The copy is a second root: the caller destroys it separately, and handles borrowed from the
// source still point into the source.
T_Qor_Status Qor_SdpCopy(T_Qor_HSdp hSdp, T_Qor_HSdp* phCopy);  // deep copy
T_Qor_Status Qor_SdpSetVersion(T_Qor_HSdp hSdp, T_Qor_UInt32 uiVersion);  // "v="
// An origin line has six fields: user, session id, session version, network type, address type and
// address. Four come in as texts and the flag picks the address type, so a non-zero bIPv4 stands
// for IP4.
T_Qor_Status Qor_SdpSetOrigin(T_Qor_HSdp hSdp, T_Qor_HString hUser, T_Qor_HString hSessionId,
                              T_Qor_HString hSessionVersion, T_Qor_HString hAddress,
                              T_Qor_UInt32 bIPv4);  // "o="; bIPv4 0 makes it IP6
T_Qor_Status Qor_SdpGetOriginVersion(T_Qor_HSdp hSdp,
                                     T_Qor_HString* phVersion);  // session version text
// RFC 3264 wants this number raised by one when a later offer or answer changes the description.
// It is kept as text because it may need 64 bits; a caller that increments it must not parse it
// into 32 bits.
T_Qor_Status Qor_SdpSetOriginVersion(T_Qor_HSdp hSdp, T_Qor_HString hVersion);
T_Qor_Status Qor_SdpGetSessionName(T_Qor_HSdp hSdp, T_Qor_HString* phName);  // "s="
T_Qor_Status Qor_SdpSetSessionName(T_Qor_HSdp hSdp, T_Qor_HString hName);
T_Qor_Status Qor_SdpGetConnectionAddressType(T_Qor_HSdp hSdp,
                                             T_Qor_HString* phType);  // session "c="
T_Qor_Status Qor_SdpSetConnectionAddressType(T_Qor_HSdp hSdp, T_Qor_HString hType);
T_Qor_Status Qor_SdpGetConnectionAddress(T_Qor_HSdp hSdp, T_Qor_HString* phAddress);
// In SDP the session address applies to sections that carry no "c=" line of their own, so changing
// it can move several streams at once.
T_Qor_Status Qor_SdpSetConnectionAddress(T_Qor_HSdp hSdp, T_Qor_HString hAddress);
// Start 0 with stop 0 gives "t=0 0", which SDP reads as a session without time limits, the usual
// form for calls.
T_Qor_Status Qor_SdpSetTimes(T_Qor_HSdp hSdp, T_Qor_UInt32 uiStart, T_Qor_UInt32 uiStop);  // "t="
T_Qor_Status Qor_SdpGetAttributeCount(T_Qor_HSdp hSdp,
                                      T_Qor_UInt32* puiCount);  // session "a=" lines
// A null value makes a plain flag such as "a=name"; a value gives "a=name:value".
T_Qor_Status Qor_SdpAddAttribute(T_Qor_HSdp hSdp, T_Qor_HString hName,
                                 T_Qor_HString hValue);  // value may be null
T_Qor_Status Qor_SdpGetAttributeAt(T_Qor_HSdp hSdp, T_Qor_UInt32 uiIndex, T_Qor_HString* phName,
                                   T_Qor_HString* phValue);
T_Qor_Status Qor_SdpRemoveAttributeAt(T_Qor_HSdp hSdp, T_Qor_UInt32 uiIndex);
T_Qor_Status Qor_SdpGetGroupCount(T_Qor_HSdp hSdp, T_Qor_UInt32* puiCount);  // "a=group" lines
// Each member is one byte holding the media id less one: to group the sections with ids 1 and 2,
// pass ucCount 2 and the bytes 0 and 1. The group handed out is borrowed from the session.
T_Qor_Status Qor_SdpAddGroup(T_Qor_HSdp hSdp, T_Qor_UInt8 ucCount, const T_Qor_UInt8* pMids,
                             e_Qor_SdpGroupSemantics eSemantics,
                             T_Qor_SdpGroup** ppGroup);  // mids = media id - 1
// Unlike the borrowed records, the byte array belongs to the caller. Add one to each byte to get
// back the media id, so byte 0 means id 1. The index is 8 bits wide, although the group count is
// 32.
T_Qor_Status Qor_SdpGetGroup(T_Qor_HSdp hSdp, T_Qor_UInt8 ucIndex, T_Qor_UInt8* pucCount,
                             T_Qor_UInt8** ppMids,
                             e_Qor_SdpGroupSemantics* peSemantics);  // caller frees mids
T_Qor_Status Qor_SdpGetMediaCount(T_Qor_HSdp hSdp, T_Qor_UInt32* puiCount);
// The section stays the session's: change it in place, but do not pass it to Qor_SdpMediaDestroy.
T_Qor_Status Qor_SdpGetMediaAt(T_Qor_HSdp hSdp, T_Qor_UInt32 uiIndex, T_Qor_HSdpMedia* phMedia);
T_Qor_Status Qor_SdpAddMedia(T_Qor_HSdp hSdp, T_Qor_HSdpMedia* phMedia);  // appends a new section
// The result is a plain character buffer, not a core string, hence Qor_Free and not
// Qor_StringDestroy.
T_Qor_Status Qor_SdpEncode(T_Qor_HSdp hSdp, T_Qor_UInt32 bWritePreconditions,
                           T_Qor_UInt32* puiLength,
                           char** ppText);  // SDP text, CR LF lines; Qor_Free it
// The session must exist already. It is passed by value, so after a failed decode the caller still
// holds it and still has to destroy it.
T_Qor_Status Qor_SdpDecode(T_Qor_HSdp hSdp, T_Qor_UInt32 uiLength,
                           const char* pText);  // fills from a body

// ---- Media section ------------------------------------------------------------------
T_Qor_Status Qor_SdpMediaCreate(T_Qor_HSdpMedia* phMedia);  // detached section, defaults
// Freeing a section that a session owns would leave a dead pointer in its media list, to be freed
// again with the session.
void Qor_SdpMediaDestroy(T_Qor_HSdpMedia* phMedia);         // a detached section only
// The lists are copied in order, so an index into the source's formats or preconditions names the
// matching record in the copy.
T_Qor_Status Qor_SdpMediaCopy(T_Qor_HSdpMedia hMedia,
                              T_Qor_HSdpMedia* phCopy);  // deep copy, detached
T_Qor_Status Qor_SdpMediaGetType(T_Qor_HSdpMedia hMedia,
                                 T_Qor_HString* phType);  // "audio", "message" ...
T_Qor_Status Qor_SdpMediaSetType(T_Qor_HSdpMedia hMedia, T_Qor_HString hType);
T_Qor_Status Qor_SdpMediaGetPort(T_Qor_HSdpMedia hMedia, T_Qor_Int32* piPort);
// The signed type leaves room for the internal mark kSdpPortNotSet (-4), which no real port can
// equal. Port 0 is meaningful: in an answer it rejects the stream.
T_Qor_Status Qor_SdpMediaSetPort(T_Qor_HSdpMedia hMedia, T_Qor_Int32 iPort);
T_Qor_Status Qor_SdpMediaGetProtocol(T_Qor_HSdpMedia hMedia, T_Qor_HString* phProtocol);
T_Qor_Status Qor_SdpMediaSetProtocol(T_Qor_HSdpMedia hMedia, T_Qor_HString hProtocol);
T_Qor_Status Qor_SdpMediaGetPath(T_Qor_HSdpMedia hMedia, T_Qor_HString* phPath);  // MSRP "a=path"
T_Qor_Status Qor_SdpMediaSetPath(T_Qor_HSdpMedia hMedia, T_Qor_HString hPath);
// Groups refer to this id less one, so a section with id 3 appears in a group as byte 2.
T_Qor_Status Qor_SdpMediaSetMid(T_Qor_HSdpMedia hMedia, T_Qor_Int32 iMid);
T_Qor_Status Qor_SdpMediaGetPacketTimes(T_Qor_HSdpMedia hMedia, T_Qor_Int32* piPtime,
                                        T_Qor_Int32* piMaxptime);
// Both are milliseconds of media in one packet, the preferred length ("a=ptime:20") and the upper
// limit.
T_Qor_Status Qor_SdpMediaSetPacketTimes(T_Qor_HSdpMedia hMedia, T_Qor_Int32 iPtime,
                                        T_Qor_Int32 iMaxptime);
T_Qor_Status Qor_SdpMediaGetDirection(T_Qor_HSdpMedia hMedia, e_Qor_SdpDirection* peDirection);
T_Qor_Status Qor_SdpMediaSetDirection(T_Qor_HSdpMedia hMedia, e_Qor_SdpDirection eDirection);
T_Qor_Status Qor_SdpMediaSetOmitBandwidth(T_Qor_HSdpMedia hMedia,
                                          T_Qor_UInt32 bOmit);  // writer skips "b="
// Call this before Qor_SdpMediaSetBandwidth. A new bandwidth record starts at 16000, so set the
// value unless that default is wanted.
T_Qor_Status Qor_SdpMediaAddBandwidth(T_Qor_HSdpMedia hMedia, e_Qor_SdpBandwidthModifier eModifier);
T_Qor_Status Qor_SdpMediaSetBandwidth(T_Qor_HSdpMedia hMedia, e_Qor_SdpBandwidthModifier eModifier,
                                      T_Qor_Int32 iValue);  // only an added record
// Since a missing record also gives 0, the value alone cannot tell "no such line" from a bandwidth
// set to 0.
T_Qor_Status Qor_SdpMediaGetBandwidth(T_Qor_HSdpMedia hMedia, e_Qor_SdpBandwidthModifier eModifier,
                                      T_Qor_Int32* piValue);  // 0 when missing
T_Qor_Status Qor_SdpMediaGetConnection(T_Qor_HSdpMedia hMedia, T_Qor_HString* phAddress,
                                       T_Qor_HString* phAddressType, T_Qor_HString* phNetworkType);
// The order is address, address type, network type, the reverse of the "c=IN IP4 ..." line. All
// three have the same type, so the compiler does not notice a swap.
T_Qor_Status Qor_SdpMediaSetConnection(T_Qor_HSdpMedia hMedia, T_Qor_HString hAddress,
                                       T_Qor_HString hAddressType, T_Qor_HString hNetworkType);
T_Qor_Status Qor_SdpMediaGetRtcp(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* puiPort,
                                 T_Qor_HString* phAddress, T_Qor_HString* phAddressType,
                                 T_Qor_HString* phNetworkType);  // 30 when none
// A first call with port 5001 followed by one with 5003 leaves 5001. The texts belong to the
// longer form of the line; without a connection record the line is only "a=rtcp:5001".
T_Qor_Status Qor_SdpMediaSetRtcp(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiPort,
                                 T_Qor_HString hAddress, T_Qor_HString hAddressType,
                                 T_Qor_HString hNetworkType);  // port kept once set
T_Qor_Status Qor_SdpMediaGetFormatCount(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* puiCount);
// Borrowed from the section, so neither destroy it nor keep it after the format is removed.
T_Qor_Status Qor_SdpMediaGetFormatAt(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiIndex,
                                     T_Qor_HSdpFormat* phFormat);
T_Qor_Status Qor_SdpMediaAddFormat(T_Qor_HSdpMedia hMedia,
                                   T_Qor_HSdpFormat* phFormat);  // appends a new format
T_Qor_Status Qor_SdpMediaRemoveFormatAt(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiIndex);
// Fills a list separate from the payload formats. The fmtp parameters of such a name live in a
// format record marked with Qor_SdpFormatSetName.
T_Qor_Status Qor_SdpMediaAddFormatName(T_Qor_HSdpMedia hMedia,
                                       T_Qor_HString hName);  // textual "m=" format
T_Qor_Status Qor_SdpMediaGetFormatNameCount(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* puiCount);
T_Qor_Status Qor_SdpMediaGetFormatNameAt(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiIndex,
                                         T_Qor_HString* phName);
// The new record reads as no line, no strength, end-to-end and no direction. Pass the returned
// index to Qor_SdpMediaSetPrecondition to give it a meaning.
T_Qor_Status Qor_SdpMediaAddPrecondition(T_Qor_HSdpMedia hMedia,
                                         T_Qor_UInt32* puiIndex);  // all-zero record
T_Qor_Status Qor_SdpMediaSetPrecondition(T_Qor_HSdpMedia hMedia, e_Qor_SdpPreconditionLine eLine,
                                         e_Qor_SdpPreconditionStrength eStrength,
                                         e_Qor_SdpPreconditionStatus eStatus,
                                         e_Qor_SdpPreconditionDirection eDirection,
                                         T_Qor_UInt32 uiIndex);
// Status comes before strength here, the other way round than in the setter, and the index moves
// to the front. The distinct enum types let the compiler catch a mix-up.
T_Qor_Status Qor_SdpMediaGetPrecondition(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiIndex,
                                         e_Qor_SdpPreconditionLine* peLine,
                                         e_Qor_SdpPreconditionStatus* peStatus,
                                         e_Qor_SdpPreconditionStrength* peStrength,
                                         e_Qor_SdpPreconditionDirection* peDirection);
T_Qor_Status Qor_SdpMediaGetPreconditionCount(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* puiCount);
T_Qor_Status Qor_SdpMediaRemovePreconditionAt(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiIndex);
T_Qor_Status Qor_SdpMediaAddAttribute(T_Qor_HSdpMedia hMedia, T_Qor_HString hName,
                                      T_Qor_HString hValue);
// Set the output to null before the call, or a missing attribute leaves an old handle there that
// looks like a result.
T_Qor_Status Qor_SdpMediaGetAttributeValue(
    T_Qor_HSdpMedia hMedia, T_Qor_HString hName,
    T_Qor_HString* phValue);  // first match; untouched if none
// The two halves of a MIME type are passed apart, without the slash: "text" and "plain" for
// "text/plain".
T_Qor_Status Qor_SdpMediaAddAcceptType(T_Qor_HSdpMedia hMedia, T_Qor_HString hType,
                                       T_Qor_HString hSubtype);  // null subtype for "*"
T_Qor_Status Qor_SdpMediaGetAcceptTypeCount(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* puiCount);
T_Qor_Status Qor_SdpMediaGetAcceptTypeAt(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiIndex,
                                         T_Qor_HString* phType, T_Qor_HString* phSubtype);
T_Qor_Status Qor_SdpMediaRemoveAcceptTypeAt(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiIndex);

// ---- Payload format -----------------------------------------------------------------
T_Qor_Status Qor_SdpFormatCreate(T_Qor_HSdpFormat* phFormat);  // detached format, defaults
// A format inside a section is freed with that section; freeing it here too would release it
// twice.
void Qor_SdpFormatDestroy(T_Qor_HSdpFormat* phFormat);         // a detached format only
T_Qor_Status Qor_SdpFormatCopy(T_Qor_HSdpFormat hFormat, T_Qor_HSdpFormat* phCopy);
// Only the name part of the line: "AMR/8000/1" is split into this text and the ClockRate and
// Channels parameters.
T_Qor_Status Qor_SdpFormatGetEncodingName(T_Qor_HSdpFormat hFormat,
                                          T_Qor_HString* phName);  // "rtpmap" name
T_Qor_Status Qor_SdpFormatSetEncodingName(T_Qor_HSdpFormat hFormat, T_Qor_HString hName);
// A parameter that was not set reads as -1, except octet-align, which reads 0, and packetization
// mode, which reads 255.
T_Qor_Status Qor_SdpFormatGetParam(T_Qor_HSdpFormat hFormat, e_Qor_SdpFormatParam eParam,
                                   T_Qor_Int32* piValue);
T_Qor_Status Qor_SdpFormatSetParam(T_Qor_HSdpFormat hFormat, e_Qor_SdpFormatParam eParam,
                                   T_Qor_Int32 iValue);
T_Qor_Status Qor_SdpFormatSetName(T_Qor_HSdpFormat hFormat,
                                  T_Qor_HString hName);  // textual format, no payload type
T_Qor_Status Qor_SdpFormatGetConfig(T_Qor_HSdpFormat hFormat,
                                    T_Qor_HString* phConfig);  // MPEG-4 "config="
T_Qor_Status Qor_SdpFormatSetConfig(T_Qor_HSdpFormat hFormat, T_Qor_HString hConfig);
T_Qor_Status Qor_SdpFormatGetFrameSize(T_Qor_HSdpFormat hFormat, T_Qor_Int32* piWidth,
                                       T_Qor_Int32* piHeight);
T_Qor_Status Qor_SdpFormatSetFrameSize(T_Qor_HSdpFormat hFormat, T_Qor_Int32 iWidth,
                                       T_Qor_Int32 iHeight);
T_Qor_Status Qor_SdpFormatGetModeCount(T_Qor_HSdpFormat hFormat,
                                       T_Qor_Int32* piCount);  // AMR "mode-set"
T_Qor_Status Qor_SdpFormatGetModeAt(T_Qor_HSdpFormat hFormat, T_Qor_UInt32 uiIndex,
                                    T_Qor_Int32* piMode);
T_Qor_Status Qor_SdpFormatAddMode(T_Qor_HSdpFormat hFormat, T_Qor_Int32 iMode,
                                  T_Qor_UInt32* puiIndex);  // 31 at most
T_Qor_Status Qor_SdpFormatRemoveModeAt(T_Qor_HSdpFormat hFormat, T_Qor_UInt32 uiIndex);
T_Qor_Status Qor_SdpFormatAddFmtpText(T_Qor_HSdpFormat hFormat, T_Qor_HString hText,
                                      T_Qor_UInt32* puiIndex);
// The exception among the text getters: destroying this handle would break the format's own list.
T_Qor_Status Qor_SdpFormatGetFmtpTextAt(T_Qor_HSdpFormat hFormat, T_Qor_UInt32 uiIndex,
                                        T_Qor_HString* phText);  // borrowed handle

#endif
