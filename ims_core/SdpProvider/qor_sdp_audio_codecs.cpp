// The audio codec table: one row per codec the provider can offer or accept,
// with the handlers that turn a codec record into a payload format and back.
#include <strings.h>

#include <algorithm>
#include <string>

#include "qor_sdp_provider_private.h"

namespace {

using Params = T_Qor_AvmCodecParams;

// Types 3 and 4 are AMR, 5 and 6 AMR-WB; the even one of each pair is the octet-aligned form, as
// AmrParse assigns them.
bool IsWideAmr(T_Qor_UInt8 type) { return type == 5 || type == 6; }
T_Qor_Int32 AmrModeCount(T_Qor_UInt8 type) { return IsWideAmr(type) ? 9 : 8; }
// Mode m stands at bit m + 1 and bit 0 stays unused: eight modes fill bits 1 to 8 (510), nine fill
// bits 1 to 9 (1022).
T_Qor_UInt16 AmrAllModes(T_Qor_UInt8 type) { return IsWideAmr(type) ? 1022 : 510; }

T_Qor_Status SetParam(T_Qor_HSdpFormat hFormat, e_Qor_SdpFormatParam kind, T_Qor_Int32 value) {
  return Qor_SdpFormatSetParam(hFormat, kind, value);
}
// A failed read comes back as -1, so callers can treat it like an absent value with one range
// check.
T_Qor_Int32 GetParam(T_Qor_HSdpFormat hFormat, e_Qor_SdpFormatParam kind) {
  T_Qor_Int32 value = -1;
  if (Qor_IsFailure(Qor_SdpFormatGetParam(hFormat, kind, &value))) return -1;
  return value;
}

T_Qor_Status SetEncodingName(T_Qor_HSdpFormat hFormat, T_Qor_UInt8 type) {
  SdpText name(SdpAudioRow(type).m_pcEncodingName);
  return Qor_SdpFormatSetEncodingName(hFormat, name);
}

// Each codec lowers the line's packet times to its own: "absent" (-1) is
// larger than any value, so the line ends with the smallest of its codecs.
T_Qor_Status LowerPacketTimes(T_Qor_HSdpMedia hMedia, const Params* p, bool onlyWhenAbsent) {
  T_Qor_Int32 ptime = -1, maxptime = -1;
  SDP_TRY(Qor_SdpMediaGetPacketTimes(hMedia, &ptime, &maxptime));
  // Telephone events pass true here: once another codec has given the line a ptime, both packet
  // times stay as they are.
  if (onlyWhenAbsent && ptime != -1) return e_Qor_Status_Success;
  ptime = static_cast<T_Qor_Int32>(std::min<T_Qor_UInt32>(ptime, p->usPtime));
  maxptime = static_cast<T_Qor_Int32>(std::min<T_Qor_UInt32>(maxptime, p->usMaxPtime));
  return Qor_SdpMediaSetPacketTimes(hMedia, ptime, maxptime);
}

// Packet times of a received line: an absent ptime counts as 20, an absent maxptime as 0.
void ReadPacketTimes(T_Qor_HSdpMedia hMedia, Params* p) {
  T_Qor_Int32 ptime = -1, maxptime = -1;
  Qor_SdpMediaGetPacketTimes(hMedia, &ptime, &maxptime);
  // A value beyond 16 bits is replaced like an absent one, because the cast would wrap it: 65546
  // would turn into 10.
  p->usPtime = static_cast<T_Qor_UInt16>(ptime < 0 || ptime > 0xFFFF ? 20 : ptime);
  p->usMaxPtime = static_cast<T_Qor_UInt16>(maxptime < 0 || maxptime > 0xFFFF ? 0 : maxptime);
}

// A request of 255 draws the next dynamic number from the context and so moves its counter; other
// values are used as given.
T_Qor_Status SetPayloadType(T_Qor_SdpContext hContext, T_Qor_HSdpFormat hFormat,
                            T_Qor_UInt8 requested) {
  return SetParam(hFormat, e_Qor_SdpFormatParam_PayloadType,
                  SdpNextPayloadType(hContext, requested));
}

// A value that is absent or out of range leaves the target untouched. The record then keeps what
// StartFromLocal put there, and the payload type keeps the 255 that SdpReadAudioFormat sets
// beforehand.
void ReadCommon(T_Qor_HSdpFormat hFormat, T_Qor_UInt8* pucPayloadType, Params* p,
                bool withChannels) {
  const T_Qor_Int32 pt = GetParam(hFormat, e_Qor_SdpFormatParam_PayloadType);
  if (pt >= 0 && pt <= 127) *pucPayloadType = static_cast<T_Qor_UInt8>(pt);
  const T_Qor_Int32 clock = GetParam(hFormat, e_Qor_SdpFormatParam_ClockRate);
  // The record holds the clock in 16 bits, so a rate such as 90000 is passed over instead of being
  // cut short.
  if (clock > 0 && clock <= 0xFFFF) p->usClockRate = static_cast<T_Qor_UInt16>(clock);
  const T_Qor_Int32 channels = GetParam(hFormat, e_Qor_SdpFormatParam_Channels);
  if (withChannels && channels > 0 && channels <= 0xFF)
    p->ucChannels = static_cast<T_Qor_UInt8>(channels);
}

// Starts a parsed record from the context's own record of that type.
void StartFromLocal(T_Qor_SdpContext hContext, T_Qor_UInt8 type, Params* pOut) {
  // The whole record is overwritten, so the parsers call this before they read values from the
  // format. Fields that they don't read, such as the maximum bit rate, thus come from our own
  // configuration. The first record of the type is taken.
  for (const Params& local : hContext->m_audioCodecs) {
    if (local.ucCodecType != type) continue;
    *pOut = local;
    return;
  }
  // Without a local record just the type is set; the other fields stay as the caller prepared
  // them, which is zeroed when the call comes through SdpReadAudioFormat.
  pOut->ucCodecType = type;
}

// The rtpmap with its channel count, and the line's packet times.
T_Qor_Status AddRtpmap(T_Qor_HSdpMedia hMedia, T_Qor_HSdpFormat hFormat, const Params* p) {
  SDP_TRY(SetEncodingName(hFormat, p->ucCodecType));
  SDP_TRY(SetParam(hFormat, e_Qor_SdpFormatParam_ClockRate, p->usClockRate));
  SDP_TRY(LowerPacketTimes(hMedia, p, false));
  // A channel count of 0 means unspecified, and the format then gets no channel parameter.
  if (p->ucChannels != 0) SDP_TRY(SetParam(hFormat, e_Qor_SdpFormatParam_Channels, p->ucChannels));
  return e_Qor_Status_Success;
}

T_Qor_Status Bandwidth(const Params* p, T_Qor_UInt32* puiKbps) {
  *puiKbps = 0;
  return Qor_SdpProvider_ComputeBandwidth(p->usPtime, puiKbps, p->uiMaxBitRate);
}

// ---- Shared by every set -------------------------------------------------------------------
T_Qor_Status CopyParams(const Params* p, T_Qor_UInt8* pucCodecType, Params* pOut) {
  *pOut = *p;
  *pucCodecType = p->ucCodecType;
  return e_Qor_Status_Success;
}
// For codecs with nothing to negotiate: the remote record and the accept flag are ignored, and the
// result is our own record unchanged.
T_Qor_Status AlwaysMatch(T_Qor_HSdpFormat, const Params* pLocal, const Params*, T_Qor_Bool,
                         T_Qor_UInt8* pucType, Params* pOut, T_Qor_Bool* pbMatched) {
  *pOut = *pLocal;
  *pucType = pLocal->ucCodecType;
  *pbMatched = 1;
  return e_Qor_Status_Success;
}
// Records are copied by plain assignment in these handlers, so there is nothing to give back; the
// function fills the slot in the handler table.
T_Qor_Status ReleaseNothing(Params*) { return e_Qor_Status_Success; }
// Reports completion without touching either line. AMR has its own version because its mode-sets
// must be brought into agreement.
T_Qor_Status FinalizeDone(T_Qor_HSdpMedia, T_Qor_HSdpMedia, T_Qor_UInt8, T_Qor_UInt8, const Params*,
                          const Params*, T_Qor_Bool* pbDone) {
  *pbDone = 1;
  return e_Qor_Status_Success;
}

// ---- G.711: static payload types 0 and 8 ---------------------------------------------------
T_Qor_Status G711Add(T_Qor_SdpContext, T_Qor_HSdpMedia hMedia, T_Qor_HSdpFormat hFormat,
                     T_Qor_UInt8, const Params* p, T_Qor_UInt32* puiKbps) {
  SDP_TRY(SetEncodingName(hFormat, p->ucCodecType));
  SDP_TRY(SetParam(hFormat, e_Qor_SdpFormatParam_ClockRate, p->usClockRate));
  // The number follows from the codec, so the requested payload type is ignored and the context's
  // dynamic counter does not move.
  SDP_TRY(SetParam(hFormat, e_Qor_SdpFormatParam_PayloadType,
                   p->ucCodecType == e_Qor_AudioCodec_Pcmu ? 0 : 8));
  SDP_TRY(LowerPacketTimes(hMedia, p, false));
  return Bandwidth(p, puiKbps);
}
T_Qor_Status G711Parse(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia, T_Qor_HSdpFormat hFormat,
                       T_Qor_UInt8* pucPayloadType, T_Qor_UInt8* pucCodecType, Params* pOut) {
  StartFromLocal(hContext, *pucCodecType, pOut);
  // Channels are not taken from the peer for G.711; the record keeps the local count.
  ReadCommon(hFormat, pucPayloadType, pOut, false);
  ReadPacketTimes(hMedia, pOut);
  return e_Qor_Status_Success;
}

// ---- Codecs with channels and a dynamic payload type (Speex, SILK, plain) -------------------
T_Qor_Status DynamicAdd(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia, T_Qor_HSdpFormat hFormat,
                        T_Qor_UInt8 payloadType, const Params* p, T_Qor_UInt32* puiKbps) {
  SDP_TRY(AddRtpmap(hMedia, hFormat, p));
  SDP_TRY(SetPayloadType(hContext, hFormat, payloadType));
  // Our iLBC frames are 20 ms; a peer that sees no mode assumes 30 ms.
  if (p->ucCodecType == e_Qor_AudioCodec_Ilbc) {
    // The mode travels as free fmtp text, added after the rtpmap values and the payload type are
    // in place.
    SdpText mode("mode=20");
    T_Qor_UInt32 index = 0;
    SDP_TRY(Qor_SdpFormatAddFmtpText(hFormat, mode, &index));
  }
  return Bandwidth(p, puiKbps);
}
// The clock decides the Speex and SILK variant; the other codecs keep the classified type.
T_Qor_UInt8 TypeByClock(T_Qor_UInt8 classified, T_Qor_UInt16 clock) {
  // A Speex clock other than 8000 or 16000 gives the 32 kHz type 9, and a SILK clock other than
  // 8000 gives type 15. So type 14 with a clock of 16000 becomes 15.
  if (classified >= 7 && classified <= 9) return clock == 8000 ? 7 : clock == 16000 ? 8 : 9;
  if (classified == 14 || classified == 15) return clock == 8000 ? 14 : 15;
  return classified;
}
T_Qor_Status DynamicParse(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia,
                          T_Qor_HSdpFormat hFormat, T_Qor_UInt8* pucPayloadType,
                          T_Qor_UInt8* pucCodecType, Params* pOut) {
  const T_Qor_Int32 clock = GetParam(hFormat, e_Qor_SdpFormatParam_ClockRate);
  *pucCodecType = TypeByClock(*pucCodecType, static_cast<T_Qor_UInt16>(clock < 0 ? 0 : clock));
  // The type has to be settled by now, since the local record is looked up by it: a 16 kHz Speex
  // format must start from the record of type 8, not 7.
  StartFromLocal(hContext, *pucCodecType, pOut);
  ReadCommon(hFormat, pucPayloadType, pOut, true);
  ReadPacketTimes(hMedia, pOut);
  return e_Qor_Status_Success;
}

// ---- Telephone events ------------------------------------------------------------------------
// "first-last" from the event bits: bit 0 events 0-11, bits 1-4 events 12-15.
std::string EventRange(T_Qor_UInt8 bits) {
  // The result is one span from the lowest to the highest set bit. Bits 0 and 1 (value 3) give
  // "0-12", bit 1 alone gives "12-12", and 31 gives "0-15". With no bit set both ends stay -1 and
  // the full "0-15" is written.
  int first = -1, last = -1;
  for (int bit = 0; bit < 5; ++bit) {
    if ((bits & (1u << bit)) == 0) continue;
    if (first < 0) first = bit == 0 ? 0 : 11 + bit;
    last = bit == 0 ? 11 : 11 + bit;
  }
  return std::to_string(first < 0 ? 0 : first) + "-" + std::to_string(last < 0 ? 15 : last);
}
T_Qor_Status EventAdd(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia, T_Qor_HSdpFormat hFormat,
                      T_Qor_UInt8 payloadType, const Params* p, T_Qor_UInt32* puiKbps) {
  SDP_TRY(SetEncodingName(hFormat, e_Qor_AudioCodec_TelephoneEvent));
  SDP_TRY(SetParam(hFormat, e_Qor_SdpFormatParam_ClockRate, p->usClockRate));
  SDP_TRY(SetPayloadType(hContext, hFormat, payloadType));
  SdpText range(EventRange(p->ucTelephoneEvents));
  T_Qor_UInt32 index = 0;
  SDP_TRY(Qor_SdpFormatAddFmtpText(hFormat, range, &index));
  // Events claim no bandwidth of their own, and here the caller may pass null for the result,
  // unlike in the handlers that go through Bandwidth.
  if (puiKbps != nullptr) *puiKbps = 0;
  // Events share the line with the voice codecs, so their packet times count just when no ptime
  // has been set yet.
  return LowerPacketTimes(hMedia, p, true);
}
T_Qor_Status EventParse(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia, T_Qor_HSdpFormat hFormat,
                        T_Qor_UInt8* pucPayloadType, T_Qor_UInt8* pucCodecType, Params* pOut) {
  *pucCodecType = e_Qor_AudioCodec_TelephoneEvent;
  StartFromLocal(hContext, *pucCodecType, pOut);
  ReadCommon(hFormat, pucPayloadType, pOut, false);
  // All five event bits are set whatever range the peer's fmtp names, replacing the value from the
  // local record.
  pOut->ucTelephoneEvents = 31;
  ReadPacketTimes(hMedia, pOut);
  return e_Qor_Status_Success;
}

// ---- AMR and AMR-WB --------------------------------------------------------------------------
T_Qor_Status AmrAdd(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia, T_Qor_HSdpFormat hFormat,
                    T_Qor_UInt8 payloadType, const Params* p, T_Qor_UInt32* puiKbps) {
  SDP_TRY(AddRtpmap(hMedia, hFormat, p));
  // The optional parameters are written when they differ from 0, so a record with zeros yields a
  // format without them.
  if (p->ucModeChangePeriod != 0)
    SDP_TRY(SetParam(hFormat, e_Qor_SdpFormatParam_ModeChangePeriod, p->ucModeChangePeriod));
  if (p->ucModeChangeNeighbor != 0)
    SDP_TRY(SetParam(hFormat, e_Qor_SdpFormatParam_ModeChangeNeighbor, 1));
  if (p->ucInterleaving != 0)
    SDP_TRY(SetParam(hFormat, e_Qor_SdpFormatParam_Interleaving, p->ucInterleaving));
  if (p->ucCrc != 0) SDP_TRY(SetParam(hFormat, e_Qor_SdpFormatParam_Crc, 1));
  if (p->ucOctetAlign != 0) SDP_TRY(SetParam(hFormat, e_Qor_SdpFormatParam_OctetAlign, 1));
  SDP_TRY(SetPayloadType(hContext, hFormat, payloadType));
  const T_Qor_Int32 modes = AmrModeCount(p->ucCodecType);
  // The count tells whether the set was complete: 510 adds 8 of 8 modes for AMR. An offerer then
  // takes them all out again, starting from the last index so that the remaining ones stay valid.
  // An answerer keeps the explicit list.
  T_Qor_Int32 added = 0;
  for (T_Qor_Int32 mode = 0; mode < modes; ++mode) {
    // A set of 34 has bits 1 and 5, so modes 0 and 4 are added.
    if ((p->usModeSet & (1u << (mode + 1))) == 0) continue;
    T_Qor_UInt32 index = 0;
    SDP_TRY(Qor_SdpFormatAddMode(hFormat, mode, &index));
    ++added;
  }
  // An offer that allows every mode says so by carrying no mode-set.
  if (added == modes && hContext->m_bAnswerer == 0)
    for (T_Qor_Int32 i = added - 1; i >= 0; --i) SDP_TRY(Qor_SdpFormatRemoveModeAt(hFormat, i));
  return Bandwidth(p, puiKbps);
}

T_Qor_UInt16 ReadModeSet(T_Qor_HSdpFormat hFormat, T_Qor_UInt8 type) {
  T_Qor_Int32 count = 0;
  Qor_SdpFormatGetModeCount(hFormat, &count);
  // A format without a mode-set allows every mode of its codec, which mirrors how AmrAdd writes a
  // full offer.
  if (count <= 0) return AmrAllModes(type);
  T_Qor_UInt16 set = 0;
  for (T_Qor_Int32 i = 0; i < count; ++i) {
    T_Qor_Int32 mode = -1;
    Qor_SdpFormatGetModeAt(hFormat, static_cast<T_Qor_UInt32>(i), &mode);
    // Modes outside the codec's range are skipped: a narrowband list of 0, 2 and 9 gives bits 1
    // and 3, a set of 10.
    if (mode >= 0 && mode < AmrModeCount(type))
      set = static_cast<T_Qor_UInt16>(set | (1u << (mode + 1)));
  }
  // A mode-set that names no mode we know allows none: the codec is refused
  // rather than taken as allowing every mode.
  return set;
}

T_Qor_Status AmrParse(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia, T_Qor_HSdpFormat hFormat,
                      T_Qor_UInt8* pucPayloadType, T_Qor_UInt8* pucCodecType, Params* pOut) {
  // Lookup by name and clock stops at the first fitting row, so from there AMR arrives as 3 and
  // AMR-WB as 5. The octet-align parameter then moves them to 4 or 6.
  const bool wide = IsWideAmr(*pucCodecType);
  const bool octet = GetParam(hFormat, e_Qor_SdpFormatParam_OctetAlign) > 0;
  *pucCodecType = static_cast<T_Qor_UInt8>((wide ? 5 : 3) + (octet ? 1 : 0));
  // This needs the final type: the aligned and the packed form have separate local records, and
  // the wrong one would supply wrong defaults.
  StartFromLocal(hContext, *pucCodecType, pOut);
  pOut->ucOctetAlign = octet ? 1 : 0;
  ReadCommon(hFormat, pucPayloadType, pOut, true);
  const T_Qor_Int32 period = GetParam(hFormat, e_Qor_SdpFormatParam_ModeChangePeriod);
  if (period >= 0 && period <= 0xFF) pOut->ucModeChangePeriod = static_cast<T_Qor_UInt8>(period);
  if (GetParam(hFormat, e_Qor_SdpFormatParam_ModeChangeNeighbor) == 1)
    pOut->ucModeChangeNeighbor = 1;
  if (GetParam(hFormat, e_Qor_SdpFormatParam_Interleaving) == 1) pOut->ucInterleaving = 1;
  if (GetParam(hFormat, e_Qor_SdpFormatParam_Crc) == 1) pOut->ucCrc = 1;
  // The set replaces that of the local record even when the peer sent none. It needs the final
  // type, since AMR-WB has one mode more.
  pOut->usModeSet = ReadModeSet(hFormat, *pucCodecType);
  ReadPacketTimes(hMedia, pOut);
  return e_Qor_Status_Success;
}

// The peer's mode-set is accepted when it lies within ours, and it then becomes the agreed one.
// With 510 here and 34 there the result is 34; with 34 here and 510 there is no match. A refusal
// is reported through the matched flag while the status stays success.
T_Qor_Status AmrMatch(T_Qor_HSdpFormat hRemote, const Params* pLocal, const Params* pRemote,
                      T_Qor_Bool bAcceptLocal, T_Qor_UInt8* pucType, Params* pOut,
                      T_Qor_Bool* pbMatched) {
  *pucType = pLocal->ucCodecType;
  *pbMatched = 0;
  *pOut = *pLocal;
  // The caller can have the local record taken as it stands, without a look at the peer's modes.
  if (bAcceptLocal != 0) {
    *pbMatched = 1;
    return e_Qor_Status_Success;
  }
  T_Qor_Int32 modeCount = 0;
  Qor_SdpFormatGetModeCount(hRemote, &modeCount);
  // A count of 0 with a full set means that the peer named no modes, and ours then stand. An empty
  // set counts as a restriction: it passes the subset test below, becomes the agreed set, and
  // leaves the match flag at 0.
  const bool remoteRestricts = modeCount > 0 || pRemote->usModeSet == 0;
  if (remoteRestricts && pRemote->usModeSet != pLocal->usModeSet) {
    if ((pRemote->usModeSet & ~pLocal->usModeSet) != 0) return e_Qor_Status_Success;
    pOut->usModeSet = pRemote->usModeSet;
  }
  *pbMatched = pOut->usModeSet != 0 ? 1 : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status ClearModes(T_Qor_HSdpFormat hFormat) {
  T_Qor_Int32 count = 0;
  SDP_TRY(Qor_SdpFormatGetModeCount(hFormat, &count));
  // Removing from the last index down keeps each remaining index valid even if later entries move
  // up.
  for (T_Qor_Int32 i = count - 1; i >= 0; --i)
    SDP_TRY(Qor_SdpFormatRemoveModeAt(hFormat, static_cast<T_Qor_UInt32>(i)));
  return e_Qor_Status_Success;
}

// The remote format is the one that matched, wherever it stands in the
// remote line; the local format index alone would pair unrelated formats.
T_Qor_Status AmrFinalize(T_Qor_HSdpMedia hLocal, T_Qor_HSdpMedia hRemote, T_Qor_UInt8 ucFormat,
                         T_Qor_UInt8 ucRemoteFormat, const Params* pLocal, const Params* pRemote,
                         T_Qor_Bool* pbDone) {
  *pbDone = 0;
  T_Qor_HSdpFormat hLocalFormat = nullptr, hRemoteFormat = nullptr;
  SDP_TRY(Qor_SdpMediaGetFormatAt(hLocal, ucFormat, &hLocalFormat));
  SDP_TRY(Qor_SdpMediaGetFormatAt(hRemote, ucRemoteFormat, &hRemoteFormat));
  // The octet-aligned and the bandwidth-efficient payload layouts are not interchangeable. The
  // lines are left untouched and the done flag stays 0, so the caller must check that flag as well
  // as the status.
  if (pLocal->ucOctetAlign != pRemote->ucOctetAlign) return e_Qor_Status_Success;
  T_Qor_Int32 localCount = 0, remoteCount = 0;
  Qor_SdpFormatGetModeCount(hLocalFormat, &localCount);
  Qor_SdpFormatGetModeCount(hRemoteFormat, &remoteCount);
  // The format's own mode count decides here: a local format without modes stands for the full
  // set, as AmrAdd leaves it in an offer. A remote format without modes puts no limit on ours.
  const T_Qor_UInt16 localSet =
      localCount <= 0 ? AmrAllModes(pLocal->ucCodecType) : pLocal->usModeSet;
  const T_Qor_UInt16 remoteSet = remoteCount <= 0 ? localSet : pRemote->usModeSet;
  // Both lists are emptied only after the counts above were read, because a cleared format would
  // look like one that allows every mode.
  SDP_TRY(ClearModes(hLocalFormat));
  SDP_TRY(ClearModes(hRemoteFormat));
  for (T_Qor_Int32 mode = 0; mode < AmrModeCount(pLocal->ucCodecType); ++mode) {
    const T_Qor_UInt32 bit = 1u << (mode + 1);
    // Both formats receive the common modes in the same ascending order: 510 here and 34 there
    // leave modes 0 and 4 in each. With no common mode both lists stay empty and the done flag
    // stays 0.
    if ((localSet & bit) == 0 || (remoteSet & bit) == 0) continue;
    T_Qor_UInt32 index = 0;
    SDP_TRY(Qor_SdpFormatAddMode(hLocalFormat, mode, &index));
    SDP_TRY(Qor_SdpFormatAddMode(hRemoteFormat, mode, &index));
    *pbDone = 1;
  }
  return e_Qor_Status_Success;
}

// The six handlers are matched to their slots by position, so their order must follow the
// declaration of SdpAudioHandlers.
constexpr SdpAudioHandlers kG711 = {G711Add,     G711Parse,      CopyParams,
                                    AlwaysMatch, ReleaseNothing, FinalizeDone};
// AMR alone brings its own match and finalize steps, as it is the codec whose modes are
// negotiated.
constexpr SdpAudioHandlers kAmr = {AmrAdd,   AmrParse,       CopyParams,
                                   AmrMatch, ReleaseNothing, AmrFinalize};
constexpr SdpAudioHandlers kDynamic = {DynamicAdd,  DynamicParse,   CopyParams,
                                       AlwaysMatch, ReleaseNothing, FinalizeDone};
constexpr SdpAudioHandlers kEvents = {EventAdd,    EventParse,     CopyParams,
                                      AlwaysMatch, ReleaseNothing, FinalizeDone};

// Rows 1 to 16 stand at the index of their codec type. Our G.722 is a
// 48 kbit/s packed variant that standard G.722 peers cannot decode: it
// travels under a private name only, so a received "G722" never matches it.
constexpr SdpAudioCodecInfo kAudioCodecs[] = {
    {19, 0, "None", nullptr},
    {1, 8000, "PCMU", &kG711},
    {2, 8000, "PCMA", &kG711},
    {3, 8000, "AMR", &kAmr},
    {4, 8000, "AMR", &kAmr},
    {5, 16000, "AMR-WB", &kAmr},
    {6, 16000, "AMR-WB", &kAmr},
    {7, 8000, "SPEEX", &kDynamic},
    {8, 16000, "SPEEX", &kDynamic},
    {9, 32000, "SPEEX", &kDynamic},
    {10, 16000, "X-OSTREL-G722-48", &kDynamic},
    {11, 8000, "GSM", &kDynamic},
    {12, 8000, "iLBC", &kDynamic},
    {13, 16000, "ISAC", &kDynamic},
    {14, 8000, "SILK", &kDynamic},
    {15, 16000, "SILK", &kDynamic},
    {16, 8000, "telephone-event", &kEvents},
};

}  // namespace

const SdpAudioCodecInfo& SdpAudioRow(T_Qor_UInt8 ucType) {
  // Types index the table directly, so a row out of place would give a codec another one's name
  // and handlers. Types outside 1 to 16 get row 0, whose null handlers tell the caller that the
  // type is unsupported.
  return ucType >= 1 && ucType <= 16 ? kAudioCodecs[ucType] : kAudioCodecs[0];
}

T_Qor_UInt8 SdpNextPayloadType(T_Qor_SdpContext hContext, T_Qor_UInt8 ucRequested) {
  if (ucRequested != 255) return ucRequested;
  // The counter is raised before use, so 125 gives 126 and the next call starts over at 97. Once
  // it stands at 96 or above, the numbers stay within 97 to 126 and never reach the reserved
  // request value 255.
  if (hContext->m_ucLastPayloadType >= 126) hContext->m_ucLastPayloadType = 96;
  return ++hContext->m_ucLastPayloadType;
}

T_Qor_Status Qor_SdpProvider_GetAudioCodecType(T_Qor_HString hName, T_Qor_UInt32 uiClock,
                                               T_Qor_UInt8* pucType) {
  // A null result pointer is the one error here. A missing, unreadable or unknown name gives type
  // 0 with success, and SdpAudioRow turns that into the row without handlers.
  if (pucType == nullptr) return e_Qor_Status_NullPointer;
  *pucType = 0;
  std::string name;
  if (hName == nullptr || Qor_IsFailure(Qor_StringConvertStringToUtf8Text(hName, &name)))
    return e_Qor_Status_Success;
  for (const SdpAudioCodecInfo& row : kAudioCodecs) {
    // Row 0 has no handlers and is skipped, so a peer cannot select it by sending the name "None".
    // The clock must fit too: "SPEEX" at 16000 gives type 8.
    if (row.m_pHandlers == nullptr || row.m_uiClockRate != uiClock) continue;
    // Encoding names in SDP are compared without regard to case, so "pcmu" finds PCMU.
    if (strcasecmp(row.m_pcEncodingName, name.c_str()) != 0) continue;
    *pucType = row.m_ucCodecType;
    break;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpProvider_ComputeBandwidth(T_Qor_UInt32 uiPtimeMs, T_Qor_UInt32* puiKbps,
                                              T_Qor_UInt32 uiBitRate) {
  if (puiKbps == nullptr) return e_Qor_Status_NullPointer;
  const T_Qor_UInt32 ptime = uiPtimeMs == 0 ? 20 : uiPtimeMs;
  // The lower bound of 1 covers packet times above 1000 ms, where the division gives 0 and the
  // next line would divide by it.
  T_Qor_UInt64 packets = std::max<T_Qor_UInt32>(1000 / ptime, 1);
  T_Qor_UInt64 bits = uiBitRate / packets;
  // Payloads are capped at 8000 bits, with the packet rate raised to suit. At 64000 bit/s and 200
  // ms, 5 packets of 12800 bits become 8 packets of 8000, which with headers rounds up to 67
  // kbit/s. At 20 ms the cap is not reached: 50 packets of 1280 + 336 bits give 81.
  if (bits > 8000) {
    packets = std::max<T_Qor_UInt32>(uiBitRate / 8000, 1);
    bits = 8000;
  }
  // 336 bits of IP, UDP and RTP headers ride on every packet.
  *puiKbps = static_cast<T_Qor_UInt32>((packets * (bits + 336) + 999) / 1000);
  return e_Qor_Status_Success;
}

T_Qor_Status SdpReadAudioFormat(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hMedia,
                                T_Qor_UInt32 uiFormat, T_Qor_Bool bRemote,
                                T_Qor_UInt8* pucPayloadType, T_Qor_UInt8* pucCodecType,
                                T_Qor_AvmCodecParams* pParams) {
  *pucCodecType = e_Qor_AudioCodec_None;
  *pucPayloadType = 255;
  *pParams = T_Qor_AvmCodecParams{};
  T_Qor_HSdpFormat hFormat = nullptr;
  // The outputs already say "no codec" at this point, so each early return below leaves the caller
  // with a defined result.
  SDP_TRY(Qor_SdpMediaGetFormatAt(hMedia, uiFormat, &hFormat));
  const T_Qor_Int32 pt = GetParam(hFormat, e_Qor_SdpFormatParam_PayloadType);
  SdpText name;
  // For a remote line the static numbers 0 and 8 decide the codec, whatever name its rtpmap
  // carries. Local formats are looked up by their encoding name.
  if (bRemote != 0 && (pt == 0 || pt == 8)) {
    Qor_StringCreateFromAscii(pt == 0 ? "PCMU" : "PCMA", &name);
  } else {
    Qor_SdpFormatGetEncodingName(hFormat, &name);
  }
  // An absent clock is -1 and, for other payload types, turns into a huge unsigned value below
  // that fits no row, so the format counts as unsupported.
  const T_Qor_Int32 clock = GetParam(hFormat, e_Qor_SdpFormatParam_ClockRate);
  T_Qor_UInt8 type = 0;
  // Payload types 0 and 8 without an rtpmap run at 8000 Hz.
  Qor_SdpProvider_GetAudioCodecType(
      name, clock < 0 && (pt == 0 || pt == 8) ? 8000 : static_cast<T_Qor_UInt32>(clock), &type);
  const SdpAudioCodecInfo& row = SdpAudioRow(type);
  // An unsupported codec is not an error: the status is success and the codec type stays None, so
  // one unknown format need not fail the whole line.
  if (row.m_pHandlers == nullptr) return e_Qor_Status_Success;
  // The parser works on a copy because it may change the type, as AMR does for octet alignment. If
  // it fails, the caller's codec type is still None.
  T_Qor_UInt8 parsedType = type;
  if (Qor_IsFailure(
          row.m_pHandlers->parse(hContext, hMedia, hFormat, pucPayloadType, &parsedType, pParams)))
    return e_Qor_Status_Success;
  *pucCodecType = parsedType;
  // The record's type is set again so that it agrees with the returned one whatever the handler
  // left in it.
  pParams->ucCodecType = parsedType;
  return e_Qor_Status_Success;
}
