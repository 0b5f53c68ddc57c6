// The SDP text reader: the kit's decoder takes the line syntax apart; this
// reader walks its items and turns them into model fields. Every input is
// bounded by its length.
#include "qor_sdp_reader_internal.h"

#include "qor_print.h"

namespace {

// Empties the session model, checks the body's bytes, rewrites its line ends and has the decoder
// parse the result, then copies the decoder's items into the model. T_Reader is the state shared
// by the steps: the decoder, the model being filled, and the packet times and direction that
// session attributes set and new media sections start from. Session data must therefore be read
// before media. Items count from 1, media index 0 stands for the session, and a non-zero result
// ends a loop. A failing step stops the decode and leaves what was already stored in the model.
struct T_Reader {
  x_IFX_SIP_SdpDecoder* pDecoder;
  T_Qor_Sdp* pSdp;
  T_Qor_Int32 iPtime;
  T_Qor_Int32 iMaxptime;
  e_Qor_SdpDirection eDirection;
};

// A null text becomes an empty view, because building a string_view from a null pointer is
// undefined.
T_Qor_Status AssignText(T_Qor_HString hField, const char* pText) {
  return Qor_SdpAssignView(hField, pText != nullptr ? std::string_view(pText) : std::string_view{});
}

void ResetSession(T_Qor_Sdp* pSdp) {
  pSdp->uiVersion = static_cast<T_Qor_UInt32>(kSdpAbsent);
  T_Qor_HString* texts[kSdpSessionTextCount];
  Qor_SdpSessionTexts(pSdp, texts);
  for (T_Qor_HString* phText : texts) Qor_StringClear(*phText);
  pSdp->iStartTime = kSdpAbsent;
  pSdp->iStopTime = kSdpAbsent;
  // Walks from the back so that the remaining indexes stay valid as the vector shrinks. Each
  // section leaves the vector before it is destroyed, so the vector holds no dead handle.
  for (T_Qor_UInt32 i = Qor_SdpCount(pSdp->hMedia); i > 0; --i) {
    T_Qor_HSdpMedia hMedia = Qor_SdpItem<T_Qor_SdpMedia>(pSdp->hMedia, i - 1);
    Qor_VectorRemoveItemAt(pSdp->hMedia, i - 1);
    Qor_SdpMediaDestroy(&hMedia);
  }
}

T_Qor_Status DecodeOriginAndTime(T_Reader& r) {
  T_Qor_Sdp* pSdp = r.pSdp;
  pSdp->uiVersion = IFX_SIP_SdpGetVersion(r.pDecoder);
  x_IFX_SIP_SdpOrigin origin{};
  // Origin and time are mandatory here: if either is missing the whole decode fails, unlike the
  // optional connection line.
  if (IFX_SIP_SdpGetOrigin(r.pDecoder, &origin) != 0) return e_Qor_Status_UnknownFailure;
  SDP_PASS(AssignText(pSdp->hOriginUser, origin.pcUserName));
  SDP_PASS(AssignText(pSdp->hOriginSessionId, origin.pcSessionId));
  SDP_PASS(AssignText(pSdp->hOriginSessionVersion, origin.pcSessionVersion));
  SDP_PASS(Qor_SdpAssignTypes(pSdp->hOriginNetworkType, pSdp->hOriginAddressType, origin.ucNetType,
                              origin.ucAddrType));
  SDP_PASS(AssignText(pSdp->hOriginAddress, origin.pcAddress));
  SDP_PASS(AssignText(pSdp->hSessionName, IFX_SIP_SdpGetSessionName(r.pDecoder)));
  x_IFX_SIP_SdpTime time{};
  if (IFX_SIP_SdpGetTime(r.pDecoder, 1, &time) != 0) return e_Qor_Status_UnknownFailure;
  T_Qor_UInt32 uiStart = 0;
  T_Qor_UInt32 uiStop = 0;
  SDP_PASS(Qor_StringParseUnsigned(time.pcStart, &uiStart));
  SDP_PASS(Qor_StringParseUnsigned(time.pcStop, &uiStop));
  pSdp->iStartTime = static_cast<T_Qor_Int32>(uiStart);
  pSdp->iStopTime = static_cast<T_Qor_Int32>(uiStop);
  return e_Qor_Status_Success;
}

// Session connection and "AS" bandwidth; answers whether the session is on hold.
T_Qor_Status DecodeSessionConnection(T_Reader& r, bool* pbHold) {
  T_Qor_Sdp* pSdp = r.pSdp;
  x_IFX_SIP_SdpConnection connection{};
  *pbHold = false;
  // Without a usable session connection the texts stay as they are and the hold flag stays false.
  // Sections with no connection of their own later share these texts.
  if (IFX_SIP_SdpGetConnection(r.pDecoder, 0, 1, &connection) == 0 &&
      connection.ucNetType != IFX_SIP_SDP_NET_NONE) {
    SDP_PASS(Qor_SdpAssignTypes(pSdp->hConnectionNetworkType, pSdp->hConnectionAddressType,
                                connection.ucNetType, connection.ucAddrType));
    SDP_PASS(AssignText(pSdp->hConnectionAddress, connection.pcAddress));
    *pbHold = kSdpHoldAddress == connection.pcAddress;
  }
  x_IFX_SIP_SdpBandwidth bandwidth{};
  for (T_Qor_UInt32 i = 1; IFX_SIP_SdpGetBandwidth(r.pDecoder, 0, i, &bandwidth) == 0; ++i) {
    // Other modifiers are skipped. The record is created once and then overwritten, so AS:64
    // followed by AS:128 leaves 128.
    if (std::string_view(bandwidth.pcModifier) != "AS") continue;
    if (pSdp->pBandwidth == nullptr) SDP_PASS(Qor_SdpBandwidthCreate(&pSdp->pBandwidth));
    *pSdp->pBandwidth = {e_Qor_SdpBandwidthModifier_AS, bandwidth.iValue};
  }
  return e_Qor_Status_Success;
}

T_Qor_Status OnSessionPtime(T_Reader& r, std::string_view value) {
  return Qor_SdpParsePacketTime(value, &r.iPtime);
}
T_Qor_Status OnSessionMaxptime(T_Reader& r, std::string_view value) {
  return Qor_SdpParsePacketTime(value, &r.iMaxptime);
}
T_Qor_Status OnAutoAnswer(T_Reader& r, std::string_view value) {
  // The match is exact: "true" in lower case gives 0.
  r.pSdp->bAutoAnswer = value == "TRUE" ? 1 : 0;
  return e_Qor_Status_Success;
}
// The four direction handlers ignore the value and write the same field, so the last one in the
// body wins: sendonly followed by recvonly leaves RecvOnly.
T_Qor_Status OnSendOnly(T_Reader& r, std::string_view) {
  r.eDirection = e_Qor_SdpDirection_SendOnly;
  return kSdpOk;
}
T_Qor_Status OnRecvOnly(T_Reader& r, std::string_view) {
  r.eDirection = e_Qor_SdpDirection_RecvOnly;
  return kSdpOk;
}
T_Qor_Status OnSendRecv(T_Reader& r, std::string_view) {
  r.eDirection = e_Qor_SdpDirection_SendRecv;
  return kSdpOk;
}
T_Qor_Status OnInactive(T_Reader& r, std::string_view) {
  r.eDirection = e_Qor_SdpDirection_Inactive;
  return kSdpOk;
}

T_Qor_Status OnGroup(T_Reader& r, std::string_view value) {
  T_Qor_UInt8* pMids = nullptr;
  e_Qor_SdpGroupSemantics eSemantics = e_Qor_SdpGroupSemantics_None;
  T_Qor_UInt8 ucCount = 0;
  SDP_PASS(Qor_SdpDecodeGroup(value, &pMids, &eSemantics, &ucCount));
  Qor_DebugPrint(3, kSdpModule, __LINE__, fnSdpDecode, "isize(%u)", static_cast<unsigned>(ucCount));
  Qor_DebugPrint(3, kSdpModule, __LINE__, fnSdpDecode, "etype(%u)",
                 static_cast<unsigned>(eSemantics));
  // A group of fewer than two members shows 0 for the missing ones.
  Qor_DebugPrint(3, kSdpModule, __LINE__, fnSdpDecode, "i8index(%u,%u)",
                 ucCount > 0 ? pMids[0] : 0u, ucCount > 1 ? pMids[1] : 0u);
  T_Qor_SdpGroup* pGroup = nullptr;
  // The status is held rather than returned at once, so that pMids is freed whether or not the
  // group was added.
  const T_Qor_Status status = Qor_SdpAddGroup(r.pSdp, ucCount, pMids, eSemantics, &pGroup);
  Qor_Free(&pMids);
  return status;
}

using T_SessionHandler = T_Qor_Status (*)(T_Reader&, std::string_view);
// Names compare case-sensitively. An attribute missing from this table is still kept in the model,
// but has no further effect on the session.
const std::pair<std::string_view, T_SessionHandler> kSessionAttributes[] = {
    {"ptime", OnSessionPtime}, {"maxptime", OnSessionMaxptime}, {"auto-answer", OnAutoAnswer},
    {"group", OnGroup},        {"sendonly", OnSendOnly},        {"recvonly", OnRecvOnly},
    {"sendrecv", OnSendRecv},  {"inactive", OnInactive}};

// Every named attribute is kept (a failure to keep one is ignored), then read by name.
T_Qor_Status DecodeSessionAttributes(T_Reader& r) {
  x_IFX_SIP_SdpAttribute attribute{};
  for (T_Qor_UInt32 i = 1; IFX_SIP_SdpGetAttribute(r.pDecoder, 0, i, &attribute) == 0; ++i) {
    const std::string_view name(attribute.pcName);
    if (name.empty()) continue;
    // An empty name is merely skipped, but a name that is no token fails the whole body.
    if (!Qor_SdpIsToken(attribute.pcName)) return e_Qor_Status_UnknownFailure;
    T_Qor_HString hName = nullptr;
    T_Qor_HString hValue = nullptr;
    if (Qor_IsSuccess(Qor_StringCreateFromUtf8(attribute.pcName, &hName)) &&
        Qor_IsSuccess(Qor_StringCreateFromUtf8(attribute.pcValue, &hValue))) {
      Qor_SdpAddAttribute(r.pSdp, hName, hValue);
    }
    Qor_StringDestroy(&hName);
    Qor_StringDestroy(&hValue);
    for (const auto& handler : kSessionAttributes) {
      // A handler's failure ends the decode, in contrast to a failure to keep the attribute above.
      if (handler.first == name) SDP_PASS(handler.second(r, attribute.pcValue));
    }
  }
  return e_Qor_Status_Success;
}

T_Qor_Status DecodeAllMedia(T_Reader& r) {
  x_IFX_SIP_SdpMediaLine line{};
  for (T_Qor_UInt32 m = 1; IFX_SIP_SdpGetMediaLine(r.pDecoder, m, &line) == 0; ++m) {
    T_Qor_HSdpMedia hMedia = nullptr;
    SDP_PASS(Qor_SdpMediaCreate(&hMedia));
    // Must be set before the section is decoded: Qor_SdpDecodeMedia replaces it only for a
    // direction code of 1 to 4 or a held connection address.
    hMedia->eDirection = r.eDirection;
    const T_Qor_SdpMediaDefaults defaults{r.iPtime, r.iMaxptime};
    const T_Qor_Status status = Qor_SdpDecodeMedia(r.pDecoder, r.pSdp, m, hMedia, defaults);
    // The section is not in the model's list yet, so it has to be destroyed here. Sections
    // appended earlier stay in the model.
    if (Qor_IsFailure(status)) {
      Qor_SdpMediaDestroy(&hMedia);
      return status;
    }
    SDP_PASS(Qor_SdpAppendOwned(r.pSdp->hMedia, hMedia, Qor_SdpMediaDestroy, fnSdpDecode));
  }
  return e_Qor_Status_Success;
}

T_Qor_Status DecodeSession(T_Reader& r) {
  SDP_PASS(DecodeOriginAndTime(r));
  bool bHold = false;
  SDP_PASS(DecodeSessionConnection(r, &bHold));
  SDP_PASS(DecodeSessionAttributes(r));
  // Applied after the attributes so that a held session address overrides a session-level
  // direction such as sendrecv, and before the media so that new sections start out inactive.
  if (bHold) r.eDirection = e_Qor_SdpDirection_Inactive;
  return DecodeAllMedia(r);
}

// The model keeps UTF-8 texts: a body with control bytes (but HTAB and line
// ends) or bytes that are no UTF-8 could not be written back as it came.
bool IsSdpText(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // This also refuses NUL, so no text can be cut short by one inside the body.
      if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f) return false;
      continue;
    }
    // Gives the number of continuation bytes. Stray continuation bytes, 0xc0, 0xc1 and anything
    // above 0xf4 give 0 and are refused.
    const size_t uiMore = c >= 0xc2 && c <= 0xdf   ? 1
                          : c >= 0xe0 && c <= 0xef ? 2
                          : c >= 0xf0 && c <= 0xf4 ? 3
                                                   : 0;
    // Refuses a sequence cut off by the end of the body: with 0xe2 0x82 as the last two bytes, i +
    // 2 equals the size.
    if (uiMore == 0 || i + uiMore >= text.size()) return false;
    for (size_t k = 1; k <= uiMore; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += uiMore;
  }
  return true;
}

}  // namespace

// The body with every line ended by CR LF and one more line end after its
// last byte. The body is read only within its length: the line end that
// closes it is added here, not taken from the byte after the body.
T_Qor_Status Qor_SdpLineBreaksToCrLf(const char* pText, T_Qor_UInt32 uiLength,
                                     T_Qor_UInt32* puiNewLength, char** ppCopy) {
  size_t lineFeeds = 0;
  for (T_Qor_UInt32 i = 0; i < uiLength; ++i) lineFeeds += pText[i] == '\n' ? 1 : 0;
  char* pCopy = nullptr;
  // Each LF may gain one CR, and the closing CR, LF and NUL need three bytes more. For "a\nb\n"
  // this allocates 4 + 2 + 4 = 10 bytes, of which 9 are used.
  SDP_PASS(
      Qor_Alloc(static_cast<size_t>(uiLength) + lineFeeds + 4, reinterpret_cast<void**>(&pCopy)));
  size_t n = 0;
  for (T_Qor_UInt32 i = 0; i < uiLength; ++i) {
    // Only an LF without a CR before it gains one, so existing CR LF pairs are not doubled. The i
    // == 0 test keeps the look back inside the body.
    if (pText[i] == '\n' && (i == 0 || pText[i - 1] != '\r')) pCopy[n++] = '\r';
    pCopy[n++] = pText[i];
  }
  // A body ending in a lone CR gets just the LF, while one already ending in CR LF gains an empty
  // line. An empty body becomes CR LF, length 2.
  if (n == 0 || pCopy[n - 1] != '\r') pCopy[n++] = '\r';
  pCopy[n++] = '\n';
  // The NUL is not counted in the returned length.
  pCopy[n] = '\0';
  *puiNewLength = static_cast<T_Qor_UInt32>(n);
  *ppCopy = pCopy;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpDecode(T_Qor_HSdp hSdp, T_Qor_UInt32 uiLength, const char* pText) {
  if (hSdp == nullptr || pText == nullptr) return SDP_NULL(fnSdpDecode);
  // Runs before the body is checked, so even a refused body removes the media sections of the
  // previous decode.
  ResetSession(hSdp);
  if (!IsSdpText(std::string_view(pText, uiLength)))
    return SDP_FAIL(fnSdpDecode, e_Qor_Status_UnknownFailure);
  T_Reader r{nullptr, hSdp, kSdpAbsent, kSdpAbsent, e_Qor_SdpDirection_SendRecv};
  if (IFX_SIP_SdpDecoderCreate(&r.pDecoder) != 0)
    return SDP_FAIL(fnSdpDecode, e_Qor_Status_UnknownFailure);
  T_Qor_UInt32 uiCopyLength = 0;
  char* pCopy = nullptr;
  // A failed copy is not fatal: the decoder is then given the caller's body with its line ends
  // unchanged.
  const bool bCopied =
      Qor_SdpLineBreaksToCrLf(pText, uiLength, &uiCopyLength, &pCopy) == e_Qor_Status_Success;
  const char* pBegin = bCopied ? pCopy : pText;
  const char* pEnd = bCopied ? pCopy + uiCopyLength : pText + uiLength;
  T_Qor_Status status = e_Qor_Status_UnknownFailure;
  if (IFX_SIP_SdpDecode(r.pDecoder, pBegin, pEnd) == 0) status = DecodeSession(r);
  // The copy and the decoder are released only after DecodeSession has read its last item, and on
  // success and failure alike.
  Qor_Free(&pCopy);
  IFX_SIP_SdpDecoderRelease(&r.pDecoder);
  return Qor_IsFailure(status) ? SDP_FAIL(fnSdpDecode, status) : status;
}
