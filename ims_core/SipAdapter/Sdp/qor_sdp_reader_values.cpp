// Values of the attributes the model keeps structured: rtpmap, framesize,
// fmtp parameter lists, the AMR mode set, QoS preconditions, rtcp,
// accept-types and group. Every parser works on a bounded view.
#include "qor_sdp_reader_internal.h"

#include <string>

namespace {

constexpr size_t kPreconditionTokenLimit = 99;
constexpr size_t kGroupMidLimit = 255;  // the mid count is one byte

enum e_PreconditionField { e_Type, e_Strength, e_Status, e_Direction };
struct T_PreconditionKeyword {
  std::string_view word;
  e_PreconditionField field;
  T_Qor_UInt32 value;
};
// "sendrecv" first matches "send"; "none" is read by its place.
const T_PreconditionKeyword kPreconditionKeywords[] = {
    {"qos", e_Type, 0},           {"mandatory", e_Strength, 4}, {"optional", e_Strength, 3},
    {"none", e_Strength, 0},      {"failure", e_Strength, 2},   {"unknown", e_Strength, 1},
    {"local", e_Status, 1},       {"remote", e_Status, 2},      {"e2e", e_Status, 0},
    {"none", e_Direction, 0},     {"send", e_Direction, 1},     {"recv", e_Direction, 2},
    {"sendrecv", e_Direction, 3},
};
const std::pair<std::string_view, e_Qor_SdpPreconditionLine> kPreconditionLines[] = {
    {"curr", e_Qor_SdpPreconditionLine_Curr},
    {"des", e_Qor_SdpPreconditionLine_Des},
    {"conf", e_Qor_SdpPreconditionLine_Conf}};
const std::pair<std::string_view, e_Qor_SdpGroupSemantics> kGroupSemantics[] = {
    {"LS", e_Qor_SdpGroupSemantics_LS},
    {"FID", e_Qor_SdpGroupSemantics_FID},
    {"SRF", e_Qor_SdpGroupSemantics_SRF}};

void ApplyKeyword(T_Qor_SdpPrecondition* pRecord, const T_PreconditionKeyword& keyword) {
  switch (keyword.field) {
    case e_Type: Qor_StringAssignAscii(pRecord->hType, "qos"); break;
    case e_Strength:
      pRecord->eStrength = static_cast<e_Qor_SdpPreconditionStrength>(keyword.value);
      break;
    case e_Status:
      pRecord->eStatus = static_cast<e_Qor_SdpPreconditionStatus>(keyword.value);
      break;
    case e_Direction:
      pRecord->eDirection = static_cast<e_Qor_SdpPreconditionDirection>(keyword.value);
      break;
  }
}

// The run of decimal digits at the start of a view.
std::string_view DigitRun(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return text.substr(0, n);
}

// A run of digits as a 32-bit field; a run beyond the field's range fails with 21.
T_Qor_Status ReadDigits(std::string_view digits, T_Qor_Int32* piField) {
  T_Qor_Int32 value = 0;
  SDP_PASS(Qor_SdpParseInteger(digits, &value));
  *piField = value;
  return e_Qor_Status_Success;
}

// Splits at the first occurrence of c: head before it, tail after it (empty when absent).
std::pair<std::string_view, std::string_view> SplitAt(std::string_view text, char c) {
  const size_t at = text.find(c);
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

// The next blank-separated token; *pText moves past it.
std::string_view NextToken(std::string_view* pText) {
  *pText = Qor_SdpSkipBlanks(*pText);
  const std::string_view token = Qor_SdpFirstToken(*pText);
  pText->remove_prefix(token.size());
  return token;
}

}  // namespace

T_Qor_Status Qor_SdpAssignTypes(T_Qor_HString hNetworkType, T_Qor_HString hAddressType,
                                T_Qor_UInt8 ucNet, T_Qor_UInt8 ucAddress) {
  static const char* const kAddressTypes[] = {nullptr, "IP4", "IP6"};
  // Only "IN" with "IP4" or "IP6" are defined; a type the model cannot name
  // would be written back as an empty field, which is no SDP.
  const char* pType = Qor_SdpWordOf(kAddressTypes, ucAddress);
  if (ucNet != IFX_SIP_SDP_NET_IN || pType == nullptr) return e_Qor_Status_UnknownFailure;
  SDP_PASS(Qor_StringAssignAscii(hNetworkType, "IN"));
  return Qor_StringAssignAscii(hAddressType, pType);
}

bool Qor_SdpIsToken(const char* pText) {
  if (*pText == '\0') return false;
  for (const char* p = pText; *p != '\0'; ++p) {
    if (*p < 0x21 || *p > 0x7e) return false;
  }
  return true;
}

bool Qor_SdpIsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view Qor_SdpSkipBlanks(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && Qor_SdpIsBlank(text[n])) ++n;
  return text.substr(n);
}

std::string_view Qor_SdpFirstToken(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && !Qor_SdpIsBlank(text[n])) ++n;
  return text.substr(0, n);
}

T_Qor_Status Qor_SdpAssignView(T_Qor_HString hText, std::string_view text) {
  return Qor_StringAssignUtf8Bytes(hText, text.empty() ? "" : text.data(),
                                   static_cast<T_Qor_UInt32>(text.size()));
}

T_Qor_Status Qor_SdpParseInteger(std::string_view text, T_Qor_Int32* piValue) {
  const std::string bounded(text);  // the core's conversion reads a C text
  return Qor_StringParseInteger(bounded.c_str(), piValue);
}

T_Qor_Status Qor_SdpParseNonNegative(std::string_view text, T_Qor_Int32* piValue) {
  T_Qor_Int32 value = 0;
  SDP_PASS(Qor_SdpParseInteger(text, &value));
  if (value < 0) return e_Qor_Status_IllegalArgument;
  *piValue = value;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpParsePacketTime(std::string_view text, T_Qor_Int32* piValue) {
  T_Qor_Int32 value = 0;
  SDP_PASS(Qor_SdpParseNonNegative(text, &value));
  if (value != 0) *piValue = value;
  return e_Qor_Status_Success;
}

// A first word that is no number names no payload type (not type 0, which
// PCMU holds: "a=fmtp:TBCP ..." is not a line of PCMU).
T_Qor_Int32 Qor_SdpLeadingNumber(std::string_view value) {
  const std::string_view token = Qor_SdpFirstToken(Qor_SdpSkipBlanks(value));
  T_Qor_Int32 number = kSdpNoNumber;
  if (token.empty() || token.find_first_not_of("0123456789") != std::string_view::npos)
    return kSdpNoNumber;
  return Qor_IsSuccess(Qor_SdpParseInteger(token, &number)) ? number : kSdpNoNumber;
}

// "<pt> <name>/<clock>[/<channels>]": each number follows its "/"; a
// duplicate line for the same payload type replaces the earlier values.
T_Qor_Status Qor_SdpDecodeRtpmap(std::string_view value, T_Qor_SdpFormat* pFormat) {
  std::string_view rest = value;
  NextToken(&rest);
  rest = Qor_SdpSkipBlanks(rest);
  const auto [name, afterName] = SplitAt(rest, '/');
  // RFC 4566 gives every rtpmap a clock rate, and the writer writes none
  // without one: a name alone is not taken, or it would be lost on writing
  // while it still decided how the format's other lines read.
  const std::string_view clock =
      name.size() == rest.size() ? std::string_view() : DigitRun(afterName);
  if (clock.empty()) return e_Qor_Status_Success;
  SDP_PASS(Qor_SdpAssignView(pFormat->hEncodingName, name));
  SDP_PASS(ReadDigits(clock, &pFormat->iClockRate));
  if (clock.size() >= afterName.size()) return e_Qor_Status_Success;
  const std::string_view channels = DigitRun(afterName.substr(clock.size() + 1));
  return channels.empty() ? kSdpOk : ReadDigits(channels, &pFormat->iChannels);
}

T_Qor_Status Qor_SdpDecodeFrameSize(T_Qor_SdpFormat* pFormat, std::string_view value) {
  const auto [width, height] = SplitAt(SplitAt(value, ' ').second, '-');
  T_Qor_UInt32 uiWidth = 0;
  T_Qor_UInt32 uiHeight = 0;
  SDP_PASS(Qor_StringParseUnsigned(std::string(width).c_str(), &uiWidth));
  SDP_PASS(Qor_StringParseUnsigned(std::string(height).c_str(), &uiHeight));
  // A size past what the fields hold would turn negative and be written as
  // a line no reader takes: such a size is not kept.
  constexpr T_Qor_UInt32 kLargest = 0x7FFFFFFFu;
  if (uiWidth > kLargest || uiHeight > kLargest) return e_Qor_Status_Success;
  pFormat->iFrameWidth = static_cast<T_Qor_Int32>(uiWidth);
  pFormat->iFrameHeight = static_cast<T_Qor_Int32>(uiHeight);
  return e_Qor_Status_Success;
}

// A parameter ends at the next ';' or the end of the text. A parameter
// without '=' is a bare name (no value); an '=' with nothing after it fails
// the read, as does a list that ends in ';' and blanks.
T_Qor_Status Qor_SdpNextFmtpParam(std::string_view text, size_t* pPosition, std::string_view* pName,
                                  std::string_view* pValue, bool* pbHasValue) {
  size_t position = *pPosition;
  while (position < text.size() && Qor_SdpIsBlank(text[position])) ++position;
  if (position >= text.size()) return e_Qor_Status_UnknownFailure;
  const std::string_view rest = text.substr(position);
  const auto [param, tail] = SplitAt(rest, ';');
  const size_t equals = param.find('=');
  *pbHasValue = equals != std::string_view::npos;
  if (*pbHasValue && equals + 1 == param.size()) return e_Qor_Status_UnknownFailure;
  *pName = param.substr(0, *pbHasValue ? equals : param.size());
  *pValue = *pbHasValue ? param.substr(equals + 1) : std::string_view{};
  *pPosition = param.size() == rest.size() ? text.size() : position + param.size() + 1;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpDecodeModeSet(T_Qor_SdpFormat* pFormat, std::string_view value) {
  if (value.empty()) return e_Qor_Status_UnknownFailure;
  for (char c : value) {
    if (c >= '0' && c <= '8') SDP_PASS(Qor_SdpFormatAddMode(pFormat, c - '0', nullptr));
  }
  return e_Qor_Status_Success;
}

// Every prefix of every token is compared with the keywords; later matches win.
void Qor_SdpDecodePrecondition(T_Qor_SdpPrecondition* pRecord, std::string_view name,
                               std::string_view value) {
  for (const auto& line : kPreconditionLines) {
    if (line.first == name) pRecord->eLine = line.second;
  }
  // "none" is a strength only where RFC 3312 puts the strength (the second
  // word of a des line) and a direction everywhere else: taken as both, a
  // "des:qos mandatory local none" would read back as strength none.
  std::string_view rest = value;
  size_t uiIndex = 0;
  for (std::string_view token = NextToken(&rest); !token.empty();
       token = NextToken(&rest), ++uiIndex) {
    const bool bStrengthPlace = pRecord->eLine == e_Qor_SdpPreconditionLine_Des && uiIndex == 1;
    const size_t length =
        token.size() < kPreconditionTokenLimit ? token.size() : kPreconditionTokenLimit;
    for (size_t n = 1; n <= length; ++n) {
      for (const T_PreconditionKeyword& keyword : kPreconditionKeywords) {
        if (keyword.word == "none" && (keyword.field == e_Strength) != bStrengthPlace) continue;
        if (keyword.word == token.substr(0, n)) ApplyKeyword(pRecord, keyword);
      }
    }
  }
}

// "<port>" alone, or "<port> IN <addrtype> <address>" (RFC 3605).
T_Qor_Status Qor_SdpDecodeRtcp(T_Qor_SdpMedia* pMedia, std::string_view value) {
  T_Qor_SdpRtcp* pRtcp = pMedia->pRtcp;
  T_Qor_Int32 port = 0;
  if (value.find("IN") == std::string_view::npos) {
    SDP_PASS(Qor_SdpParseNonNegative(value, &port));
    pRtcp->uiPort = static_cast<T_Qor_UInt32>(port);
    Qor_SdpConnectionFree(&pRtcp->pConnection);
    return e_Qor_Status_Success;
  }
  // RFC 3605: the port, then "IN", the address type and the address, and
  // nothing else; another shape could not be written back as it came.
  std::string_view rest = value;
  const std::string_view portText = NextToken(&rest);
  const std::string_view network = NextToken(&rest);
  const std::string_view addressType = NextToken(&rest);
  const std::string_view address = NextToken(&rest);
  if (portText.find_first_not_of("0123456789") != std::string_view::npos || network != "IN" ||
      (addressType != "IP4" && addressType != "IP6") || address.empty() ||
      !NextToken(&rest).empty()) {
    return e_Qor_Status_UnknownFailure;
  }
  SDP_PASS(Qor_SdpParseInteger(portText, &port));
  pRtcp->uiPort = static_cast<T_Qor_UInt32>(port);
  SDP_PASS(Qor_SdpAssignView(pRtcp->pConnection->hNetworkType, network));
  SDP_PASS(Qor_SdpAssignView(pRtcp->pConnection->hAddressType, addressType));
  return Qor_SdpAssignView(pRtcp->pConnection->hAddress, address);
}

// Entries at every single blank; "*" has no subtype, "a/b" splits at its first '/'.
T_Qor_Status Qor_SdpDecodeAcceptTypes(std::string_view value, T_Qor_SdpMedia* pMedia) {
  std::string_view rest = value;
  for (bool bMore = true; bMore;) {
    const auto [piece, tail] = SplitAt(rest, ' ');
    bMore = piece.size() < rest.size();
    rest = tail;
    T_Qor_HString hType = nullptr;
    T_Qor_HString hSubtype = nullptr;
    const bool bAny = piece == "*";
    const size_t slash = piece.find('/');
    const std::string_view type = bAny                              ? piece
                                  : slash == std::string_view::npos ? std::string_view{}
                                                                    : piece.substr(0, slash);
    const std::string_view subtype =
        slash == std::string_view::npos ? piece : piece.substr(slash + 1);
    T_Qor_Status status = Qor_StringCreateNullString(&hType);
    if (Qor_IsSuccess(status)) status = Qor_SdpAssignView(hType, type);
    if (Qor_IsSuccess(status) && !bAny) status = Qor_StringCreateNullString(&hSubtype);
    if (Qor_IsSuccess(status) && !bAny) status = Qor_SdpAssignView(hSubtype, subtype);
    if (Qor_IsSuccess(status)) status = Qor_SdpMediaAddAcceptType(pMedia, hType, hSubtype);
    Qor_StringDestroy(&hType);
    Qor_StringDestroy(&hSubtype);
    SDP_PASS(status);
  }
  return e_Qor_Status_Success;
}

// "<semantics> <ids>": each decimal digit of the ids is one single-digit
// media id, kept as id - 1 (so "0" wraps to 255).
T_Qor_Status Qor_SdpDecodeGroup(std::string_view value, T_Qor_UInt8** ppMids,
                                e_Qor_SdpGroupSemantics* peSemantics, T_Qor_UInt8* pucCount) {
  const auto [semantics, ids] = SplitAt(value, ' ');
  *peSemantics = e_Qor_SdpGroupSemantics_None;
  for (const auto& row : kGroupSemantics) {
    if (row.first == semantics) *peSemantics = row.second;
  }
  size_t count = 0;
  for (char c : ids) count += (c >= '0' && c <= '9') ? 1 : 0;
  if (count > kGroupMidLimit) return e_Qor_Status_InsufficientBuffer;
  T_Qor_UInt8* pMids = nullptr;
  if (count > 0) SDP_PASS(Qor_AllocT(count, &pMids));
  size_t n = 0;
  for (char c : ids) {
    if (c >= '0' && c <= '9') pMids[n++] = static_cast<T_Qor_UInt8>(c - '0' - 1);
  }
  *ppMids = pMids;
  *pucCount = static_cast<T_Qor_UInt8>(count);
  return e_Qor_Status_Success;
}
