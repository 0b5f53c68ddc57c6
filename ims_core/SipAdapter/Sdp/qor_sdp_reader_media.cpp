// The reader's media part: one "m=" section with its connection, bandwidth
// and attributes, and each payload format with the rtpmap, framesize and
// fmtp lines that name it.
#include "qor_sdp_reader_internal.h"

#include <charconv>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kMediaTypeNames[] = {nullptr,       "audio", "video", "data",   "control",
                                       "application", "image", nullptr, "message"};
// Decoder direction codes 1 sendrecv, 2 sendonly, 3 recvonly, 4 inactive.
const e_Qor_SdpDirection kDirectionOfCode[] = {
    e_Qor_SdpDirection_None, e_Qor_SdpDirection_SendRecv, e_Qor_SdpDirection_SendOnly,
    e_Qor_SdpDirection_RecvOnly, e_Qor_SdpDirection_Inactive};

const std::pair<std::string_view, e_Qor_SdpBandwidthModifier> kBandwidthModifiers[] = {
    {"AS", e_Qor_SdpBandwidthModifier_AS},
    {"RR", e_Qor_SdpBandwidthModifier_RR},
    {"RS", e_Qor_SdpBandwidthModifier_RS}};

bool EqualsNoCase(std::string_view text, const char* pWord) {
  const size_t length = Qor_StrLen(pWord);
  return text.size() == length && Qor_StrNICmp(text.data(), pWord, length) == 0;
}

// A field read through a temporary core string in the given base, stopping at the first non-digit.
T_Qor_Status ReadInBase(std::string_view value, T_Qor_UInt32 uiBase, T_Qor_UInt32* puiValue) {
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = Qor_StringCreateNullString(&hValue);
  if (Qor_IsSuccess(status)) status = Qor_SdpAssignView(hValue, value);
  if (Qor_IsSuccess(status))
    status = Qor_StringConvertStringToIntegerBase(hValue, uiBase, puiValue);
  Qor_StringDestroy(&hValue);
  return status;
}

// Whether the hex digits the value starts with make a number the model's
// signed 32-bit fields hold; then its decimal ones do too.
bool LeadingHexDigitsFit(std::string_view value) {
  T_Qor_UInt64 number = 0;
  const std::from_chars_result read =
      std::from_chars(value.data(), value.data() + value.size(), number, 16);
  return read.ec != std::errc::result_out_of_range && number <= 0x7FFFFFFFu;
}

// Each reader below sets *pbKnown when the model keeps the parameter in a field.
T_Qor_Status ReadStructuredParam(T_Qor_SdpFormat* pFormat, std::string_view name,
                                 std::string_view value, bool* pbKnown) {
  *pbKnown = true;
  if (EqualsNoCase(name, "mode-set")) return Qor_SdpDecodeModeSet(pFormat, value);
  for (const T_Qor_SdpFmtpParam& param : kQorSdpDecimalParams) {
    if (EqualsNoCase(name, param.pName))
      return Qor_SdpParseInteger(value, &(pFormat->*param.field));
  }
  T_Qor_UInt32 uiValue = 0;
  if (EqualsNoCase(name, "profile-level-id")) {
    T_Qor_Int8 result = 1;
    Qor_StringCompareAsciiNoCase(pFormat->hEncodingName, "h264", &result);
    const int base = result == 0 ? 16 : 10;
    // Digits past what the field holds would wrap into another value, and
    // a negative one that reads back as 0: such a value stays as written.
    // Read as hex whatever the format: hex digits run at least as far as
    // decimal ones, so a later rtpmap that renames the format, and with it
    // the base, cannot turn a value kept as written into a number.
    if (!LeadingHexDigitsFit(value)) {
      *pbKnown = false;
      return e_Qor_Status_Success;
    }
    SDP_PASS(ReadInBase(value, base, &uiValue));
    pFormat->iProfileLevelId = static_cast<T_Qor_Int32>(uiValue);
  } else if (EqualsNoCase(name, "packetization-mode")) {
    SDP_PASS(ReadInBase(value, 10, &uiValue));
    pFormat->ucPacketizationMode = static_cast<T_Qor_UInt8>(uiValue);
  } else if (EqualsNoCase(name, "config")) {
    return Qor_SdpAssignView(pFormat->hConfig, value);
  } else {
    *pbKnown = false;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status ReadTbcpParam(T_Qor_SdpFormat* pFormat, std::string_view name, std::string_view value,
                           bool* pbKnown) {
  // Talk-burst control names compare exactly.
  for (const T_Qor_SdpFmtpParam& param : kQorSdpTbcpParams) {
    *pbKnown = name == param.pName;
    if (*pbKnown) return Qor_SdpParseInteger(value, &(pFormat->*param.field));
  }
  return e_Qor_Status_Success;
}

using FmtpParamReader = T_Qor_Status (*)(T_Qor_SdpFormat*, std::string_view, std::string_view,
                                         bool*);

void AppendRest(std::string* psRest, std::string_view text) {
  if (psRest == nullptr) return;
  if (!psRest->empty()) psRest->append("; ");
  psRest->append(text);
}

// Reads "name=value" parameters to the end of the text; a bare name ends the
// list. psRest, when given, collects what the model does not keep: unknown
// parameters as written, and the text from a bare name on.
T_Qor_Status ReadFmtpParams(T_Qor_SdpFormat* pFormat, std::string_view text, FmtpParamReader fnRead,
                            std::string* psRest) {
  size_t position = 0;
  while (position < text.size()) {
    std::string_view name;
    std::string_view value;
    bool bHasValue = false;
    SDP_PASS(Qor_SdpNextFmtpParam(text, &position, &name, &value, &bHasValue));
    const size_t uiStart = static_cast<size_t>(name.data() - text.data());
    if (!bHasValue) {
      AppendRest(psRest, text.substr(uiStart));
      break;
    }
    bool bKnown = false;
    SDP_PASS(fnRead(pFormat, name, value, &bKnown));
    if (!bKnown)
      AppendRest(psRest, text.substr(uiStart, static_cast<size_t>(value.data() - name.data()) +
                                                  value.size()));
  }
  return e_Qor_Status_Success;
}

// "a=fmtp:<pt> <params>": the parameters the model does not structure are
// kept as one text for the SdpProvider; the writer gives the structured ones
// a line of their own, so keeping them here as well would write them twice.
T_Qor_Status ReadNumericFmtp(T_Qor_SdpFormat* pFormat, std::string_view value) {
  const std::string_view afterBlanks = Qor_SdpSkipBlanks(value);
  const std::string_view params =
      Qor_SdpSkipBlanks(afterBlanks.substr(Qor_SdpFirstToken(afterBlanks).size()));
  std::string sRest;
  SDP_PASS(ReadFmtpParams(pFormat, params, ReadStructuredParam, &sRest));
  if (sRest.empty()) return e_Qor_Status_Success;
  T_Qor_HString hText = nullptr;
  T_Qor_UInt32 index = 0;
  T_Qor_Status status = Qor_StringCreateNullString(&hText);
  if (Qor_IsSuccess(status)) status = Qor_SdpAssignView(hText, sRest);
  if (Qor_IsSuccess(status)) status = Qor_SdpFormatAddFmtpText(pFormat, hText, &index);
  Qor_StringDestroy(&hText);
  return status;
}

T_Qor_Status ReadTextualFmtp(T_Qor_SdpFormat* pFormat, std::string_view value) {
  const std::string_view token = Qor_SdpFirstToken(value);
  if (!Qor_SdpEqualsView(pFormat->hFormatName, token)) return e_Qor_Status_Success;
  return ReadFmtpParams(pFormat, value.substr(token.size()), ReadTbcpParam, nullptr);
}

T_Qor_Status ApplyFormatAttribute(T_Qor_SdpFormat* pFormat, std::string_view name,
                                  std::string_view value) {
  const bool bNumeric = pFormat->iPayloadType != kSdpAbsent;
  const bool bNamesThis = Qor_SdpLeadingNumber(value) == pFormat->iPayloadType;
  if (name == "rtpmap" && bNamesThis) return Qor_SdpDecodeRtpmap(value, pFormat);
  if (name == "framesize" && bNumeric && bNamesThis) return Qor_SdpDecodeFrameSize(pFormat, value);
  if (name == "fmtp" && !bNumeric) return ReadTextualFmtp(pFormat, value);
  if (name == "fmtp" && bNamesThis) return ReadNumericFmtp(pFormat, value);
  return e_Qor_Status_Success;
}

T_Qor_Status ShareConnection(T_Qor_SdpMedia* pMedia, const T_Qor_Sdp* pSdp) {
  SDP_PASS(Qor_SdpConnectionCreate(&pMedia->pConnection));
  return Qor_SdpConnectionShare(pMedia->pConnection, pSdp->hConnectionNetworkType,
                                pSdp->hConnectionAddressType, pSdp->hConnectionAddress);
}

// The section's own "c=" or the session's texts; answers whether the section is on hold.
T_Qor_Status DecodeConnection(const x_IFX_SIP_SdpDecoder* pDecoder, const T_Qor_Sdp* pSdp,
                              T_Qor_UInt32 uiMedia, T_Qor_SdpMedia* pMedia, bool* pbHold) {
  x_IFX_SIP_SdpConnection item{};
  *pbHold = false;
  if (IFX_SIP_SdpGetConnection(pDecoder, uiMedia, 1, &item) != 0)
    return ShareConnection(pMedia, pSdp);
  SDP_PASS(Qor_SdpConnectionCreate(&pMedia->pConnection));
  SDP_PASS(Qor_SdpAssignView(pMedia->pConnection->hAddress, item.pcAddress));
  *pbHold = kSdpHoldAddress == item.pcAddress;
  return Qor_SdpAssignTypes(pMedia->pConnection->hNetworkType, pMedia->pConnection->hAddressType,
                            item.ucNetType, item.ucAddrType);
}

T_Qor_Status DecodeBandwidths(const x_IFX_SIP_SdpDecoder* pDecoder, T_Qor_UInt32 uiMedia,
                              T_Qor_SdpMedia* pMedia) {
  x_IFX_SIP_SdpBandwidth item{};
  for (T_Qor_UInt32 i = 1; IFX_SIP_SdpGetBandwidth(pDecoder, uiMedia, i, &item) == 0; ++i) {
    for (const auto& modifier : kBandwidthModifiers) {
      if (modifier.first != item.pcModifier) continue;
      SDP_PASS(Qor_SdpMediaAddBandwidth(pMedia, modifier.second));
      SDP_PASS(Qor_SdpMediaSetBandwidth(pMedia, modifier.second, item.iValue));
    }
  }
  return e_Qor_Status_Success;
}

T_Qor_Status OnPtime(T_Qor_SdpMedia* pMedia, std::string_view, std::string_view value) {
  return Qor_SdpParsePacketTime(value, &pMedia->iPtime);
}
T_Qor_Status OnMaxptime(T_Qor_SdpMedia* pMedia, std::string_view, std::string_view value) {
  return Qor_SdpParsePacketTime(value, &pMedia->iMaxptime);
}
T_Qor_Status OnMid(T_Qor_SdpMedia* pMedia, std::string_view, std::string_view value) {
  return Qor_SdpParseNonNegative(value, &pMedia->iMid);
}
T_Qor_Status OnPath(T_Qor_SdpMedia* pMedia, std::string_view, std::string_view value) {
  return Qor_SdpAssignView(pMedia->hPath, value);
}
T_Qor_Status OnAcceptTypes(T_Qor_SdpMedia* pMedia, std::string_view, std::string_view value) {
  return Qor_SdpDecodeAcceptTypes(value, pMedia);
}
T_Qor_Status OnPrecondition(T_Qor_SdpMedia* pMedia, std::string_view name, std::string_view value) {
  T_Qor_SdpPrecondition* pRecord = nullptr;
  SDP_PASS(Qor_SdpPreconditionCreate(&pRecord));
  Qor_SdpDecodePrecondition(pRecord, name, value);
  return Qor_SdpAppendOwned(pMedia->hPreconditions, pRecord, Qor_SdpPreconditionFree,
                            fnSdpDecodeMedia);
}
// A later "a=rtcp" replaces an earlier one.
T_Qor_Status OnRtcp(T_Qor_SdpMedia* pMedia, std::string_view, std::string_view value) {
  Qor_SdpRtcpFree(&pMedia->pRtcp);
  SDP_PASS(Qor_AllocT(sizeof(T_Qor_SdpRtcp), &pMedia->pRtcp));
  *pMedia->pRtcp = {kSdpRtcpPortNotSet, nullptr};
  SDP_PASS(Qor_SdpConnectionCreate(&pMedia->pRtcp->pConnection));
  return Qor_SdpDecodeRtcp(pMedia, value);
}

using T_MediaHandler = T_Qor_Status (*)(T_Qor_SdpMedia*, std::string_view, std::string_view);
const std::pair<std::string_view, T_MediaHandler> kMediaAttributes[] = {
    {"ptime", OnPtime},      {"maxptime", OnMaxptime}, {"curr", OnPrecondition},
    {"des", OnPrecondition}, {"conf", OnPrecondition}, {"mid", OnMid},
    {"rtcp", OnRtcp},        {"path", OnPath},         {"accept-types", OnAcceptTypes}};

T_Qor_Status KeepAttribute(T_Qor_SdpMedia* pMedia, const x_IFX_SIP_SdpAttribute& item) {
  T_Qor_HString hName = nullptr;
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = Qor_StringCreateFromUtf8(item.pcName, &hName);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(item.pcValue, &hValue);
  if (Qor_IsSuccess(status)) status = Qor_SdpMediaAddAttribute(pMedia, hName, hValue);
  Qor_StringDestroy(&hName);
  Qor_StringDestroy(&hValue);
  return status;
}

T_Qor_Status DecodeAttributes(const x_IFX_SIP_SdpDecoder* pDecoder, T_Qor_UInt32 uiMedia,
                              T_Qor_SdpMedia* pMedia) {
  x_IFX_SIP_SdpAttribute item{};
  for (T_Qor_UInt32 i = 1; IFX_SIP_SdpGetAttribute(pDecoder, uiMedia, i, &item) == 0; ++i) {
    const std::string_view name(item.pcName);
    if (name.empty()) continue;
    if (!Qor_SdpIsToken(item.pcName)) return e_Qor_Status_UnknownFailure;
    SDP_PASS(KeepAttribute(pMedia, item));
    for (const auto& handler : kMediaAttributes) {
      if (handler.first == name) SDP_PASS(handler.second(pMedia, name, item.pcValue));
    }
  }
  return e_Qor_Status_Success;
}

// What a format token stands for: its payload number (as it will be
// written) or its text. False for what the model cannot hold: no visible
// ASCII token, or a token that starts like a number and is none.
bool FormatKey(const char* pToken, std::string* psKey) {
  if (!Qor_SdpIsToken(pToken)) return false;
  const std::string_view token(pToken);
  if (token[0] != '+' && token[0] != '-' && (token[0] < '0' || token[0] > '9')) {
    psKey->assign(token);
    return true;
  }
  if (token.size() > 9 || token.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  *psKey = "#" + std::to_string(std::stoul(std::string(token)));
  return true;
}

T_Qor_Status DecodeMediaLine(const x_IFX_SIP_SdpDecoder* pDecoder, T_Qor_UInt32 uiMedia,
                             T_Qor_SdpMedia* pMedia) {
  x_IFX_SIP_SdpMediaLine line{};
  if (IFX_SIP_SdpGetMediaLine(pDecoder, uiMedia, &line) != 0) return e_Qor_Status_UnknownFailure;
  // A type the model has no name for keeps its text, so that the answer
  // can refuse its line instead of losing it.
  const char* pType = Qor_SdpWordOf(kMediaTypeNames, line.ucType);
  if (pType != nullptr) {
    SDP_PASS(Qor_StringAssignAscii(pMedia->hType, pType));
  } else {
    if (!Qor_SdpIsToken(line.pcType)) return e_Qor_Status_UnknownFailure;
    SDP_PASS(Qor_SdpAssignView(pMedia->hType, line.pcType));
  }
  pMedia->iPort = line.usPort;
  SDP_PASS(Qor_SdpAssignView(pMedia->hProtocol, line.pcProtocol));
  // A payload type lives in its format record alone; the names list holds
  // only the textual tokens, so that writing the section back gives each
  // token once. A format listed twice would take every line that names it
  // twice, and a token that starts like a number must be one.
  const char* pToken = nullptr;
  std::vector<std::string> keys;
  for (T_Qor_UInt32 t = 1; (pToken = IFX_SIP_SdpGetMediaFormat(pDecoder, uiMedia, t)) != nullptr;
       ++t) {
    std::string key;
    if (!FormatKey(pToken, &key)) return e_Qor_Status_UnknownFailure;
    for (const std::string& earlier : keys) {
      if (earlier == key) return e_Qor_Status_UnknownFailure;
    }
    keys.push_back(key);
    T_Qor_Bool bDigit = 0;
    SDP_PASS(Qor_StringAsciiStartsWithDigit(pToken, &bDigit));
    if (bDigit != 0) continue;
    T_Qor_HString hName = nullptr;
    T_Qor_Status status = Qor_StringCreateFromUtf8(pToken, &hName);
    if (Qor_IsSuccess(status)) status = Qor_SdpMediaAddFormatName(pMedia, hName);
    Qor_StringDestroy(&hName);
    SDP_PASS(status);
  }
  return e_Qor_Status_Success;
}

// RTP carries a payload type in 7 bits (RFC 3550 section 5.1): a format
// numbered beyond them could never flow, so it is left out as if it had
// not been offered, and an answer is built from what remains.
constexpr T_Qor_Int32 kMostPayloadType = 127;

T_Qor_Status DecodeFormats(const x_IFX_SIP_SdpDecoder* pDecoder, T_Qor_UInt32 uiMedia,
                           T_Qor_SdpMedia* pMedia) {
  for (T_Qor_UInt32 t = 1; IFX_SIP_SdpGetMediaFormat(pDecoder, uiMedia, t) != nullptr; ++t) {
    T_Qor_HSdpFormat hFormat = nullptr;
    SDP_PASS(Qor_SdpFormatCreate(&hFormat));
    const T_Qor_Status status = Qor_SdpDecodeFormat(pDecoder, uiMedia, t, hFormat);
    if (Qor_IsFailure(status) || hFormat->iPayloadType > kMostPayloadType) {
      Qor_SdpFormatDestroy(&hFormat);
      if (Qor_IsSuccess(status)) continue;
      return status;
    }
    SDP_PASS(Qor_SdpAppendOwned(pMedia->hFormats, hFormat, Qor_SdpFormatDestroy, fnSdpDecodeMedia));
  }
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_SdpDecodeMedia(const x_IFX_SIP_SdpDecoder* pDecoder, const T_Qor_Sdp* pSdp,
                                T_Qor_UInt32 uiMedia, T_Qor_SdpMedia* pMedia,
                                const T_Qor_SdpMediaDefaults& defaults) {
  SDP_PASS(DecodeMediaLine(pDecoder, uiMedia, pMedia));
  bool bHold = false;
  SDP_PASS(DecodeConnection(pDecoder, pSdp, uiMedia, pMedia, &bHold));
  SDP_PASS(DecodeBandwidths(pDecoder, uiMedia, pMedia));
  pMedia->iPtime = defaults.iPtime;
  pMedia->iMaxptime = defaults.iMaxptime;
  SDP_PASS(DecodeAttributes(pDecoder, uiMedia, pMedia));
  const T_Qor_UInt8 ucCode = IFX_SIP_SdpGetMediaDirection(pDecoder, uiMedia);
  if (ucCode >= 1 && ucCode <= 4) {
    pMedia->eDirection = kDirectionOfCode[ucCode];
  } else if (bHold) {
    pMedia->eDirection = e_Qor_SdpDirection_Inactive;
  }
  return DecodeFormats(pDecoder, uiMedia, pMedia);
}

T_Qor_Status Qor_SdpDecodeFormat(const x_IFX_SIP_SdpDecoder* pDecoder, T_Qor_UInt32 uiMedia,
                                 T_Qor_UInt32 uiToken, T_Qor_SdpFormat* pFormat) {
  const char* pToken = IFX_SIP_SdpGetMediaFormat(pDecoder, uiMedia, uiToken);
  if (pToken == nullptr) return e_Qor_Status_UnknownFailure;
  T_Qor_Bool bDigit = 0;
  SDP_PASS(Qor_StringAsciiStartsWithDigit(pToken, &bDigit));
  if (bDigit != 0) {
    T_Qor_UInt32 uiPayloadType = 0;
    SDP_PASS(Qor_StringParseUnsigned(pToken, &uiPayloadType));
    pFormat->iPayloadType = static_cast<T_Qor_Int32>(uiPayloadType);
    Qor_StringDestroy(&pFormat->hFormatName);
  } else {
    SDP_PASS(Qor_SdpAssignView(pFormat->hFormatName, pToken));
    pFormat->iPayloadType = kSdpAbsent;
  }
  pFormat->iClockRate = kSdpAbsent;
  pFormat->iChannels = kSdpAbsent;
  x_IFX_SIP_SdpAttribute item{};
  for (T_Qor_UInt32 i = 1; IFX_SIP_SdpGetAttribute(pDecoder, uiMedia, i, &item) == 0; ++i) {
    SDP_PASS(ApplyFormatAttribute(pFormat, item.pcName, item.pcValue));
  }
  return e_Qor_Status_Success;
}
