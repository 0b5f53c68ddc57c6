// The writer's media part: the "m=" line and everything under it, payload
// formats with their rtpmap, fmtp and framesize lines, accept-types and the
// QoS precondition lines.
#include "qor_sdp_writer_internal.h"

#include <iterator>
#include <utility>

namespace {

// Turns one media section of the model into SDP text, appended piece by piece to the string in the
// shared writer. Qor_SdpEncodeMedia sets the order: the "m=" line, connection, bandwidth, format
// lines, attributes, preconditions and last the direction. The formats are walked twice, first for
// the payload numbers on the "m=" line and then for the lines that describe them. Most helpers
// hand the first failing status back to the caller, while the bandwidth and precondition helpers
// return nothing. The word tables are indexed by the model's enum values, so their order must
// follow the enums.
const char* const kDirectionLines[] = {nullptr, "a=sendonly\r\n", "a=recvonly\r\n", nullptr,
                                       "a=inactive\r\n"};
const char* const kPreconditionPrefixes[] = {nullptr, "a=curr:", "a=des:", "a=conf:"};
// The strength is written on "des" lines alone, yet a record of another kind must also hold a
// value from this list or it gives no line.
const char* const kStrengthWords[] = {"none", "unknown", "failure", "optional", "mandatory"};
const char* const kStatusWords[] = {"e2e", "local", "remote"};
const char* const kDirectionWords[] = {"none", "send", "recv", "sendrecv"};
// Attribute lines the section writes from its structured fields.
const char* const kMediaStructured[] = {
    "rtpmap",       "fmtp", "framesize", "ptime", "maxptime", "mid",      "rtcp",     "path",
    "accept-types", "curr", "des",       "conf",  "sendrecv", "sendonly", "recvonly", "inactive"};

// One number of a signed field in the conversion its format names: "%u"
// prints the two's-complement value, "%ld" the signed one, "%lx" hexadecimal.
T_Qor_Status PutField(T_Qor_SdpWriter& w, const char* pFormat, T_Qor_Int32 iValue) {
  const char conversion = pFormat[Qor_StrLen(pFormat) - 1];
  if (conversion == 'u') return Qor_SdpPutNumber(w, pFormat, static_cast<unsigned>(iValue));
  // The step through 32 unsigned bits keeps a negative value from being sign-extended where long
  // has 64 bits: -1 prints as ffffffff, not as sixteen digits.
  if (conversion == 'x')
    return Qor_SdpPutNumber(w, pFormat,
                            static_cast<unsigned long>(static_cast<T_Qor_UInt32>(iValue)));
  return Qor_SdpPutNumber(w, pFormat, static_cast<long>(iValue));
}

// "<name>=<value>" in the parameter's conversion.
T_Qor_Status PutParam(T_Qor_SdpWriter& w, const T_Qor_SdpFmtpParam& param, T_Qor_Int32 iValue) {
  // Nothing is put between the name and the number, so pName has to bring the "=" itself.
  SDP_PASS(Qor_SdpPut(w, param.pName));
  return PutField(w, param.pConversion, iValue);
}

T_Qor_Status PutRtpmap(T_Qor_SdpWriter& w, const T_Qor_SdpFormat* pFormat) {
  // An rtpmap needs both a name and a clock rate. Missing either is no error: the format goes
  // without the line, and its fmtp lines are still written.
  if (Qor_SdpIsEmpty(pFormat->hEncodingName) || pFormat->iClockRate == kSdpAbsent)
    return e_Qor_Status_Success;
  SDP_PASS(PutField(w, "a=rtpmap:%u ", pFormat->iPayloadType));
  SDP_PASS(Qor_SdpPutText(w, pFormat->hEncodingName));
  SDP_PASS(PutField(w, "/%u", pFormat->iClockRate));
  // Channels are an optional tail: a rate of 8000 gives "/8000" alone, or "/8000/2" when two
  // channels are set.
  if (pFormat->iChannels != kSdpAbsent) SDP_PASS(PutField(w, "/%u", pFormat->iChannels));
  return Qor_SdpEndLine(w);
}

// Each present parameter as "; <text>"; the first ';' is dropped when the line is written.
T_Qor_Status PutStructuredParams(T_Qor_SdpWriter& w, const T_Qor_SdpFormat* pFormat) {
  for (T_Qor_UInt32 i = 0; i < pFormat->ucModeCount; ++i) {
    // The first mode opens the parameter and later ones follow a comma, so modes 0, 2 and 7 give
    // "; mode-set=0,2,7". With a count of zero the loop does not run and the parameter is left
    // out.
    SDP_PASS(Qor_SdpPut(w, i == 0 ? "; mode-set=" : ","));
    SDP_PASS(PutField(w, "%u", pFormat->aiModes[i] & 0xFFFF));
  }
  for (const T_Qor_SdpFmtpParam& param : kQorSdpDecimalParams) {
    // The absent value comes from the table row because the fields do not share one: a new format
    // holds 0 for OctetAlign but -1 for Queuing. A field equal to its row's value is not written.
    if (pFormat->*param.field == param.iAbsent) continue;
    SDP_PASS(Qor_SdpPut(w, "; "));
    SDP_PASS(PutParam(w, param, pFormat->*param.field));
  }
  if (pFormat->iProfileLevelId != kSdpAbsent) {
    // RFC 6184 8.1: H.264's is the three bytes in six hexadecimal digits.
    T_Qor_Int8 result = 1;
    // The status is not looked at. As result starts at 1, a compare that leaves it alone counts as
    // "not H.264" and picks the decimal form. The value 0x42E01F gives 42e01f for H.264 and
    // 4382751 for other encodings.
    Qor_StringCompareAsciiNoCase(pFormat->hEncodingName, "h264", &result);
    SDP_PASS(PutField(w, result == 0 ? "; profile-level-id=%06lx" : "; profile-level-id=%ld",
                      pFormat->iProfileLevelId));
  }
  // This field has a marker of its own because 0 is a real mode: a stored 0 still gives ";
  // packetization-mode=0".
  if (pFormat->ucPacketizationMode != kSdpPacketizationAbsent) {
    SDP_PASS(PutField(w, "; packetization-mode=%ld", pFormat->ucPacketizationMode));
  }
  if (!Qor_SdpIsEmpty(pFormat->hConfig)) {
    SDP_PASS(Qor_SdpPut(w, "; config="));
    SDP_PASS(Qor_SdpPutText(w, pFormat->hConfig));
  }
  return e_Qor_Status_Success;
}

// The parameters are written straight after "a=fmtp:<pt>"; when none is
// present the prefix is taken back off the text.
T_Qor_Status PutStructuredFmtp(T_Qor_SdpWriter& w, const T_Qor_SdpFormat* pFormat) {
  T_Qor_UInt32 lineStart = 0;
  T_Qor_UInt32 paramsStart = 0;
  T_Qor_UInt32 end = 0;
  SDP_PASS(Qor_StringGetLength(w.hText, &lineStart));
  SDP_PASS(PutField(w, "a=fmtp:%u", pFormat->iPayloadType));
  SDP_PASS(Qor_StringGetLength(w.hText, &paramsStart));
  SDP_PASS(PutStructuredParams(w, pFormat));
  SDP_PASS(Qor_StringGetLength(w.hText, &end));
  // Equal lengths mean that no parameter was appended. Cutting from lineStart puts the text back
  // as it was on entry, which works because the helpers in between add at the end.
  if (end == paramsStart) return Qor_StringRemove(w.hText, lineStart, end - lineStart);
  // Takes out the ';' of the first parameter and leaves its space as the separator: "a=fmtp:97;
  // mode-set=0,2" becomes "a=fmtp:97 mode-set=0,2". This relies on each parameter starting with ";
  // ".
  SDP_PASS(Qor_StringRemove(w.hText, paramsStart, 1));
  return Qor_SdpEndLine(w);
}

T_Qor_Status PutTbcpFmtp(T_Qor_SdpWriter& w, const T_Qor_SdpFormat* pFormat) {
  // These four fields decide whether the line is opened at all, before the table is walked. A new
  // row in kQorSdpTbcpParams needs its field added here too, or it cannot bring out the line by
  // itself. The check uses kSdpAbsent and the loop uses the row's iAbsent, so the two must agree
  // for these fields.
  const bool bWanted = pFormat->iQueuing != kSdpAbsent || pFormat->iTbGranted != kSdpAbsent ||
                       pFormat->iPocSessPriority != kSdpAbsent || pFormat->iPocLock != kSdpAbsent;
  if (Qor_SdpIsEmpty(pFormat->hFormatName) || !bWanted) return e_Qor_Status_Success;
  SDP_PASS(Qor_SdpPut(w, "a=fmtp:"));
  SDP_PASS(Qor_SdpPutText(w, pFormat->hFormatName));
  const char* pSeparator = " ";
  for (const T_Qor_SdpFmtpParam& param : kQorSdpTbcpParams) {
    if (pFormat->*param.field == param.iAbsent) continue;
    SDP_PASS(Qor_SdpPut(w, pSeparator));
    SDP_PASS(PutParam(w, param, pFormat->*param.field));
    // The first parameter follows a space and later ones a ';' without a space, unlike the "; " of
    // the numeric formats.
    pSeparator = ";";
  }
  return Qor_SdpEndLine(w);
}

T_Qor_Status EncodeFormat(T_Qor_SdpWriter& w, const T_Qor_SdpFormat* pFormat) {
  // A format known by name has no payload number, so the rtpmap and structured fmtp lines are
  // passed over. Its modes, config and similar fields then do not show in the text.
  if (pFormat->iPayloadType != kSdpAbsent) {
    SDP_PASS(PutRtpmap(w, pFormat));
    SDP_PASS(PutStructuredFmtp(w, pFormat));
  }
  SDP_PASS(PutTbcpFmtp(w, pFormat));
  // Both sides are needed; a width without a height gives no line. Payload type 96 with 176 by 144
  // ends up as "a=framesize:96 176-144".
  if (pFormat->iFrameWidth != kSdpAbsent && pFormat->iFrameHeight != kSdpAbsent) {
    SDP_PASS(PutField(w, "a=framesize:%ld", pFormat->iPayloadType));
    SDP_PASS(PutField(w, " %ld", pFormat->iFrameWidth));
    SDP_PASS(PutField(w, "-%ld\r\n", pFormat->iFrameHeight));
  }
  // Free fmtp texts get one line each, after the structured fmtp line and in list order; they are
  // not merged into it.
  for (T_Qor_UInt32 i = 0; i < Qor_SdpCount(pFormat->hFmtpTexts); ++i) {
    SDP_PASS(PutField(w, "a=fmtp:%u ", pFormat->iPayloadType));
    SDP_PASS(Qor_SdpPutText(w, Qor_SdpItem<T_Qor_HStringCell>(pFormat->hFmtpTexts, i)));
    SDP_PASS(Qor_SdpEndLine(w));
  }
  return e_Qor_Status_Success;
}

// Failures here leave the line out and the encoding goes on.
void EncodeBandwidth(T_Qor_SdpWriter& w, const T_Qor_SdpMedia* pMedia) {
  // Each slot pairs a record with the modifier it must carry, and formats[] follows the same order
  // by index. A new kind needs an entry in both arrays and a higher loop bound.
  const std::pair<const T_Qor_SdpBandwidth*, e_Qor_SdpBandwidthModifier> slots[] = {
      {pMedia->pAs, e_Qor_SdpBandwidthModifier_AS},
      {pMedia->pRr, e_Qor_SdpBandwidthModifier_RR},
      {pMedia->pRs, e_Qor_SdpBandwidthModifier_RS}};
  const char* const formats[] = {"b=AS:%d\r\n", "b=RR:%d\r\n", "b=RS:%d\r\n"};
  for (T_Qor_UInt32 i = 0; i < 3; ++i) {
    if (slots[i].first != nullptr && slots[i].first->eModifier == slots[i].second) {
      Qor_SdpPutNumber(w, formats[i], slots[i].first->iValue);
    }
  }
}

// A record whose kind or words lie outside their lists gives no line.
void EncodePrecondition(T_Qor_SdpWriter& w, const T_Qor_SdpPrecondition* pRecord) {
  const char* pPrefix = Qor_SdpWordOf(kPreconditionPrefixes, pRecord->eLine);
  const char* pStrength = Qor_SdpWordOf(kStrengthWords, pRecord->eStrength);
  const char* pStatus = Qor_SdpWordOf(kStatusWords, pRecord->eStatus);
  const char* pDirection = Qor_SdpWordOf(kDirectionWords, pRecord->eDirection);
  // All four words are checked before the first append, so a record with a value out of range
  // leaves no half-written line.
  if (pPrefix == nullptr || pStrength == nullptr || pStatus == nullptr || pDirection == nullptr)
    return;
  // Null pieces are skipped, which drops the strength and its space for kinds other than "des".
  // With the type "qos" this gives "a=des:qos mandatory e2e sendrecv" but "a=curr:qos e2e none".
  const char* const pieces[] = {
      " ",
      pRecord->eLine == e_Qor_SdpPreconditionLine_Des ? pStrength : nullptr,
      pRecord->eLine == e_Qor_SdpPreconditionLine_Des ? " " : nullptr,
      pStatus,
      " ",
      pDirection,
      "\r\n"};
  if (Qor_IsFailure(Qor_SdpPut(w, pPrefix)) || Qor_IsFailure(Qor_SdpPutText(w, pRecord->hType)))
    return;
  for (const char* pPiece : pieces) {
    if (pPiece != nullptr && Qor_IsFailure(Qor_SdpPut(w, pPiece))) return;
  }
}

T_Qor_Status EncodeAcceptTypes(T_Qor_SdpWriter& w, T_Qor_Vector hEntries) {
  for (T_Qor_UInt32 i = 0; i < Qor_SdpCount(hEntries); ++i) {
    const T_Qor_SdpAcceptType* pEntry = Qor_SdpItem<T_Qor_SdpAcceptType>(hEntries, i);
    // All entries share one line: the prefix goes out with the first and a space before each later
    // one, as in "a=accept-types:* message/cpim". An empty list writes neither the prefix nor the
    // line end.
    SDP_PASS(Qor_SdpPut(w, i == 0 ? "a=accept-types:" : " "));
    SDP_PASS(Qor_SdpPutText(w, pEntry->hType));
    if (pEntry->hSubtype != nullptr) {
      SDP_PASS(Qor_SdpPut(w, "/"));
      SDP_PASS(Qor_SdpPutText(w, pEntry->hSubtype));
    }
  }
  return Qor_SdpCount(hEntries) > 0 ? Qor_SdpEndLine(w) : kSdpOk;
}

T_Qor_Status PutMediaLine(T_Qor_SdpWriter& w, const T_Qor_SdpMedia* pMedia) {
  SDP_PASS(Qor_SdpPut(w, "m="));
  SDP_PASS(Qor_SdpPutText(w, pMedia->hType));
  SDP_PASS(PutField(w, " %u ", pMedia->iPort));
  SDP_PASS(Qor_SdpPutText(w, pMedia->hProtocol));
  for (T_Qor_UInt32 i = 0; i < Qor_SdpCount(pMedia->hFormats); ++i) {
    const T_Qor_SdpFormat* pFormat = Qor_SdpItem<T_Qor_SdpFormat>(pMedia->hFormats, i);
    // A format without a payload number adds nothing here. Textual names come from the separate
    // hFormatNames list and follow the numbers.
    if (pFormat->iPayloadType != kSdpAbsent) SDP_PASS(PutField(w, " %u", pFormat->iPayloadType));
  }
  for (T_Qor_UInt32 i = 0; i < Qor_SdpCount(pMedia->hFormatNames); ++i) {
    SDP_PASS(Qor_SdpPut(w, " "));
    SDP_PASS(Qor_SdpPutText(w, Qor_SdpItem<T_Qor_HStringCell>(pMedia->hFormatNames, i)));
  }
  return Qor_SdpEndLine(w);
}

T_Qor_Status PutRtcp(T_Qor_SdpWriter& w, const T_Qor_SdpRtcp* pRtcp) {
  // A missing record and a port of 0 are treated alike: no line, and no error.
  if (pRtcp == nullptr || pRtcp->uiPort == 0) return e_Qor_Status_Success;
  SDP_PASS(Qor_SdpPutNumber(w, "a=rtcp:%u", pRtcp->uiPort));
  if (pRtcp->pConnection != nullptr)
    SDP_PASS(Qor_SdpPutConnection(w, " ", *pRtcp->pConnection, false));
  return Qor_SdpEndLine(w);
}

// The lines after the formats: rtcp, attributes, packet times, accept-types, mid and path.
T_Qor_Status PutMediaAttributes(T_Qor_SdpWriter& w, const T_Qor_SdpMedia* pMedia) {
  SDP_PASS(PutRtcp(w, pMedia->pRtcp));
  // Passes over the names in kMediaStructured, whose lines come from fields. A new structured line
  // needs its name added to that list, or an attribute of that name is written as well.
  SDP_PASS(
      Qor_SdpPutAttributes(w, pMedia->hAttributes, kMediaStructured, std::size(kMediaStructured)));
  if (pMedia->iPtime != kSdpAbsent && pMedia->iPtime != 0)
    SDP_PASS(PutField(w, "a=ptime:%u\r\n", pMedia->iPtime));
  if (pMedia->iMaxptime != kSdpAbsent && pMedia->iMaxptime != 0) {
    SDP_PASS(PutField(w, "a=maxptime:%ld\r\n", pMedia->iMaxptime));
  }
  SDP_PASS(EncodeAcceptTypes(w, pMedia->hAcceptTypes));
  // Zero is a valid mid and is written, whereas a packet time of zero counts as not set.
  if (pMedia->iMid != kSdpAbsent) SDP_PASS(PutField(w, "a=mid:%ld\r\n", pMedia->iMid));
  if (!Qor_SdpIsEmpty(pMedia->hPath)) {
    SDP_PASS(Qor_SdpPut(w, "a=path:"));
    SDP_PASS(Qor_SdpPutText(w, pMedia->hPath));
    SDP_PASS(Qor_SdpEndLine(w));
  }
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_SdpEncodeMedia(T_Qor_SdpWriter& w, const T_Qor_SdpMedia* pMedia,
                                T_Qor_UInt8 bWritePreconditions) {
  // A section without a type or protocol cannot form an "m=" line, so it is skipped whole and the
  // call still succeeds. A newly added section is in this state.
  if (Qor_SdpIsEmpty(pMedia->hType) || Qor_SdpIsEmpty(pMedia->hProtocol))
    return e_Qor_Status_Success;
  SDP_PASS(PutMediaLine(w, pMedia));
  // A section sharing a session without connection data has none either.
  if (pMedia->pConnection != nullptr && !Qor_SdpIsEmpty(pMedia->pConnection->hAddress)) {
    SDP_PASS(Qor_SdpPutConnection(w, "c=", *pMedia->pConnection, true));
  }
  // A declined stream (port 0) carries no bandwidth and no preconditions.
  const bool bActive = pMedia->iPort > 0;
  // A new section's port is -4, so a port that was not set also counts as inactive here.
  if (bActive && pMedia->bOmitBandwidth == 0) EncodeBandwidth(w, pMedia);
  for (T_Qor_UInt32 i = 0; i < Qor_SdpCount(pMedia->hFormats); ++i) {
    SDP_PASS(EncodeFormat(w, Qor_SdpItem<T_Qor_SdpFormat>(pMedia->hFormats, i)));
  }
  SDP_PASS(PutMediaAttributes(w, pMedia));
  if (bActive && bWritePreconditions != 0) {
    for (T_Qor_UInt32 i = 0; i < Qor_SdpCount(pMedia->hPreconditions); ++i) {
      EncodePrecondition(w, Qor_SdpItem<T_Qor_SdpPrecondition>(pMedia->hPreconditions, i));
    }
  }
  const char* pDirection = Qor_SdpWordOf(kDirectionLines, pMedia->eDirection);
  // sendrecv goes without saying, but for a section on hold (address
  // 0.0.0.0), which without it reads back inactive.
  const bool bOnHold = pMedia->pConnection != nullptr &&
                       Qor_SdpEqualsAscii(pMedia->pConnection->hAddress, kSdpHoldAddress.data());
  // The table has no line for sendrecv, so this is the one place that writes it. A section on hold
  // whose direction is None still gets no direction line.
  if (pMedia->eDirection == e_Qor_SdpDirection_SendRecv && bOnHold) pDirection = "a=sendrecv\r\n";
  return pDirection != nullptr ? Qor_SdpPut(w, pDirection) : kSdpOk;
}
