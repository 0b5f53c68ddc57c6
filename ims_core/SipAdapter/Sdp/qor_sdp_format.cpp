// Payload formats of a media section: the numeric or textual format, its
// rtpmap data, the structured fmtp parameters (AMR, talk-burst control,
// MPEG-4 and H.264), the AMR mode set, frame size and free fmtp texts.
#include "qor_sdp_internal.h"

namespace {

// The 32-bit parameter fields by parameter kind; packetization-mode (an
// 8-bit field) is handled apart.
constexpr T_Qor_Int32 T_Qor_SdpFormat::*kParamFields[] = {
    &T_Qor_SdpFormat::iPayloadType,
    &T_Qor_SdpFormat::iClockRate,
    &T_Qor_SdpFormat::iChannels,
    &T_Qor_SdpFormat::iModeChangePeriod,
    &T_Qor_SdpFormat::iModeChangeNeighbor,
    &T_Qor_SdpFormat::iOctetAlign,
    &T_Qor_SdpFormat::iInterleaving,
    &T_Qor_SdpFormat::iCrc,
    &T_Qor_SdpFormat::iQueuing,
    &T_Qor_SdpFormat::iTbPriority,
    &T_Qor_SdpFormat::iTimestamp,
    &T_Qor_SdpFormat::iTbGranted,
    &T_Qor_SdpFormat::iPocSessPriority,
    &T_Qor_SdpFormat::iPocLock,
    &T_Qor_SdpFormat::iProfile,
    &T_Qor_SdpFormat::iLevel,
    &T_Qor_SdpFormat::iProfileLevelId,
};
// Comes to 17, so kinds 0 to 16 pass the range check in the accessors and PacketizationMode (17)
// falls just outside it.
constexpr T_Qor_UInt32 kParamFieldCount = sizeof(kParamFields) / sizeof(kParamFields[0]);

// Overwrites the whole record, handles included, so it must run before any string or vector is
// created in it.
void SetDefaults(T_Qor_SdpFormat* pFormat) {
  *pFormat = T_Qor_SdpFormat{};
  // Zero cannot mean absent for these fields, as it is a real value: payload type 0 is PCMU, for
  // example.
  for (auto field : kParamFields) pFormat->*field = kSdpAbsent;
  // Has to follow the loop, which has just set it to -1. For AMR, leaving octet-align out means
  // the same as 0, and the kQorSdpDecimalParams entry treats 0 as absent accordingly.
  pFormat->iOctetAlign = 0;
  pFormat->iFrameWidth = kSdpAbsent;
  pFormat->iFrameHeight = kSdpAbsent;
  // An unsigned byte cannot hold -1, and 0 is a valid H.264 mode, so 255 marks absence.
  pFormat->ucPacketizationMode = kSdpPacketizationAbsent;
}

// Gives create, destroy and copy one shared list of the owned texts, in a fixed order, so that
// slot i of two formats is the same field. The result points into the caller's array and is valid
// only as long as that array.
T_Qor_HString* const* FormatTexts(T_Qor_SdpFormat* pFormat, T_Qor_HString* (&texts)[3]) {
  texts[0] = &pFormat->hEncodingName;
  texts[1] = &pFormat->hFormatName;
  texts[2] = &pFormat->hConfig;
  return texts;
}

// Each field gets a new handle to the source's text (a released format name stays null).
T_Qor_Status CopyTexts(T_Qor_SdpFormat* pSource, T_Qor_SdpFormat* pCopy) {
  T_Qor_HString* source[3];
  T_Qor_HString* copy[3];
  FormatTexts(pSource, source);
  FormatTexts(pCopy, copy);
  for (T_Qor_UInt32 i = 0; i < 3; ++i) {
    // The copy arrives with the texts made by Qor_SdpFormatCreate; without this release the next
    // call would overwrite their handles and leak them.
    Qor_StringDestroy(copy[i]);
    const T_Qor_Status status = Qor_SdpCopyText(*source[i], copy[i]);
    if (Qor_IsFailure(status)) return status;
  }
  // Walking in ascending order keeps the index of each fmtp text the same in the copy.
  for (T_Qor_UInt32 i = 0; i < Qor_SdpCount(pSource->hFmtpTexts); ++i) {
    T_Qor_HString hText = nullptr;
    T_Qor_UInt32 index = 0;
    T_Qor_Status status =
        Qor_SdpCopyText(Qor_SdpItem<T_Qor_HStringCell>(pSource->hFmtpTexts, i), &hText);
    if (Qor_IsSuccess(status)) status = Qor_SdpFormatAddFmtpText(pCopy, hText, &index);
    // Qor_SdpFormatAddFmtpText keeps a handle of its own, so the temporary one is released whether
    // the append worked or not.
    Qor_StringDestroy(&hText);
    if (Qor_IsFailure(status)) return status;
  }
  return e_Qor_Status_Success;
}

}  // namespace

// The absent value of octet-align must agree with SetDefaults; if the two differed, an untouched
// format would count as having the parameter set. The size 7 is repeated in the extern
// declaration, so a new entry changes both.
const T_Qor_SdpFmtpParam kQorSdpDecimalParams[7] = {
    {"mode-change-period", &T_Qor_SdpFormat::iModeChangePeriod, kSdpAbsent, "=%u"},
    {"mode-change-neighbor", &T_Qor_SdpFormat::iModeChangeNeighbor, kSdpAbsent, "=%u"},
    {"octet-align", &T_Qor_SdpFormat::iOctetAlign, 0, "=%u"},
    {"interleaving", &T_Qor_SdpFormat::iInterleaving, kSdpAbsent, "=%u"},
    {"crc", &T_Qor_SdpFormat::iCrc, kSdpAbsent, "=%ld"},
    {"profile", &T_Qor_SdpFormat::iProfile, kSdpAbsent, "=%ld"},
    {"level", &T_Qor_SdpFormat::iLevel, kSdpAbsent, "=%ld"},
};

// The order differs from that of the parameter kinds, which does no harm: entries are tied to
// their fields by member pointer, not by position.
const T_Qor_SdpFmtpParam kQorSdpTbcpParams[6] = {
    {"queuing", &T_Qor_SdpFormat::iQueuing, kSdpAbsent, "=%u"},
    {"tb_priority", &T_Qor_SdpFormat::iTbPriority, kSdpAbsent, "=%u"},
    {"timestamp", &T_Qor_SdpFormat::iTimestamp, kSdpAbsent, "=%u"},
    {"tb_granted", &T_Qor_SdpFormat::iTbGranted, kSdpAbsent, "=%u"},
    {"poc_sess_priority", &T_Qor_SdpFormat::iPocSessPriority, kSdpAbsent, "=%u"},
    {"poc_lock", &T_Qor_SdpFormat::iPocLock, kSdpAbsent, "=%u"},
};

// Builds the record in a local pointer and publishes it only at the end, so a failed call leaves
// *phFormat null.
T_Qor_Status Qor_SdpFormatCreate(T_Qor_HSdpFormat* phFormat) {
  if (phFormat == nullptr) return SDP_NULL(fnSdpFormatCreate);
  *phFormat = nullptr;
  T_Qor_SdpFormat* pFormat = nullptr;
  SDP_TRY(fnSdpFormatCreate, Qor_AllocT(sizeof(T_Qor_SdpFormat), &pFormat));
  SetDefaults(pFormat);
  T_Qor_HString* texts[3];
  T_Qor_Status status = Qor_VectorCreate(&pFormat->hFmtpTexts);
  if (Qor_IsSuccess(status)) status = Qor_SdpCreateStrings(FormatTexts(pFormat, texts), 3);
  if (Qor_IsFailure(status)) {
    Qor_VectorDestroy(&pFormat->hFmtpTexts);
    Qor_Free(&pFormat);
    return SDP_FAIL(fnSdpFormatCreate, status);
  }
  *phFormat = pFormat;
  return e_Qor_Status_Success;
}

// A null handle is ignored. The texts and the list go before the record, because their handles are
// stored in it.
void Qor_SdpFormatDestroy(T_Qor_HSdpFormat* phFormat) {
  if (phFormat == nullptr || *phFormat == nullptr) return;
  T_Qor_HString* texts[3];
  Qor_SdpDestroyStrings(FormatTexts(*phFormat, texts), 3);
  Qor_SdpDestroyStringList(&(*phFormat)->hFmtpTexts);
  Qor_Free(phFormat);
}

// Works in two stages: the numbers go over in one struct assignment, then CopyTexts gives the copy
// its own texts.
T_Qor_Status Qor_SdpFormatCopy(T_Qor_HSdpFormat hFormat, T_Qor_HSdpFormat* phCopy) {
  if (hFormat == nullptr || phCopy == nullptr) return SDP_NULL(fnSdpFormatCopy);
  *phCopy = nullptr;
  T_Qor_HSdpFormat hCopy = nullptr;
  SDP_TRY(fnSdpFormatCopy, Qor_SdpFormatCreate(&hCopy));
  // This also picks up the source's four handles, which the next lines replace with the copy's
  // own. Without that, both formats would own the same strings and list and release them twice. A
  // new owned field needs a line here as well.
  T_Qor_SdpFormat fields = *hFormat;  // every number, modes included
  fields.hEncodingName = hCopy->hEncodingName;
  fields.hFormatName = hCopy->hFormatName;
  fields.hConfig = hCopy->hConfig;
  fields.hFmtpTexts = hCopy->hFmtpTexts;
  *hCopy = fields;
  const T_Qor_Status status = CopyTexts(hFormat, hCopy);
  if (Qor_IsFailure(status)) {
    // The copy owns all it holds by now, even if only some texts came over, so the normal destroy
    // cleans it up.
    Qor_SdpFormatDestroy(&hCopy);
    return SDP_FAIL(fnSdpFormatCopy, status);
  }
  *phCopy = hCopy;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpFormatGetEncodingName(T_Qor_HSdpFormat hFormat, T_Qor_HString* phName) {
  return Qor_SdpGetTextField(hFormat, &T_Qor_SdpFormat::hEncodingName, phName, fnSdpFormat);
}

// The text is shared, not duplicated; one holding CR, LF or NUL is refused with 29.
T_Qor_Status Qor_SdpFormatSetEncodingName(T_Qor_HSdpFormat hFormat, T_Qor_HString hName) {
  return Qor_SdpSetTextField(hFormat, &T_Qor_SdpFormat::hEncodingName, hName, fnSdpFormat);
}

T_Qor_Status Qor_SdpFormatGetParam(T_Qor_HSdpFormat hFormat, e_Qor_SdpFormatParam eParam,
                                   T_Qor_Int32* piValue) {
  if (hFormat == nullptr || piValue == nullptr) return SDP_NULL(fnSdpFormat);
  // Kind 5 reads iOctetAlign, for example. A kind above 17 matches neither test: the output stays
  // as it was and the call still succeeds.
  if (eParam < kParamFieldCount) *piValue = hFormat->*kParamFields[eParam];
  if (eParam == e_Qor_SdpFormatParam_PacketizationMode) *piValue = hFormat->ucPacketizationMode;
  return e_Qor_Status_Success;
}

// Setting the payload type also drops the textual name, the mirror of Qor_SdpFormatSetName. The
// later call wins: naming a format and then setting type 97 leaves it numeric.
T_Qor_Status Qor_SdpFormatSetParam(T_Qor_HSdpFormat hFormat, e_Qor_SdpFormatParam eParam,
                                   T_Qor_Int32 iValue) {
  if (hFormat == nullptr) return SDP_NULL(fnSdpFormat);
  if (eParam < kParamFieldCount) hFormat->*kParamFields[eParam] = iValue;
  if (eParam == e_Qor_SdpFormatParam_PacketizationMode) {
    // Only the low eight bits are kept, so -1 becomes 255 and marks the mode as absent, like -1 in
    // the other fields.
    hFormat->ucPacketizationMode = static_cast<T_Qor_UInt8>(iValue);
  }
  // A format is either numeric or textual.
  if (eParam == e_Qor_SdpFormatParam_PayloadType) Qor_StringDestroy(&hFormat->hFormatName);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpFormatSetName(T_Qor_HSdpFormat hFormat, T_Qor_HString hName) {
  if (hFormat == nullptr || hName == nullptr) return SDP_NULL(fnSdpFormat);
  T_Qor_HString hCopy = nullptr;
  // Copying before the old name is released means a refused text leaves the format unchanged.
  SDP_TRY(fnSdpFormat, Qor_SdpCopyLineText(hName, &hCopy));
  Qor_StringDestroy(&hFormat->hFormatName);
  hFormat->hFormatName = hCopy;
  // The other half of the numeric-or-textual rule: a named format carries no payload type.
  hFormat->iPayloadType = kSdpAbsent;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpFormatGetConfig(T_Qor_HSdpFormat hFormat, T_Qor_HString* phConfig) {
  return Qor_SdpGetTextField(hFormat, &T_Qor_SdpFormat::hConfig, phConfig, fnSdpFormat);
}

T_Qor_Status Qor_SdpFormatSetConfig(T_Qor_HSdpFormat hFormat, T_Qor_HString hConfig) {
  return Qor_SdpSetTextField(hFormat, &T_Qor_SdpFormat::hConfig, hConfig, fnSdpFormat);
}

T_Qor_Status Qor_SdpFormatGetFrameSize(T_Qor_HSdpFormat hFormat, T_Qor_Int32* piWidth,
                                       T_Qor_Int32* piHeight) {
  if (hFormat == nullptr || piWidth == nullptr || piHeight == nullptr) return SDP_NULL(fnSdpFormat);
  *piWidth = hFormat->iFrameWidth;
  *piHeight = hFormat->iFrameHeight;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpFormatSetFrameSize(T_Qor_HSdpFormat hFormat, T_Qor_Int32 iWidth,
                                       T_Qor_Int32 iHeight) {
  if (hFormat == nullptr) return SDP_NULL(fnSdpFormat);
  // Zero in either dimension is refused and the old size kept. The absent mark -1 passes, so a
  // size can be cleared again.
  if (iWidth == 0 || iHeight == 0) return SDP_FAIL(fnSdpFormat, e_Qor_Status_IllegalArgument);
  hFormat->iFrameWidth = iWidth;
  hFormat->iFrameHeight = iHeight;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpFormatGetModeCount(T_Qor_HSdpFormat hFormat, T_Qor_Int32* piCount) {
  if (hFormat == nullptr || piCount == nullptr) return SDP_NULL(fnSdpFormatMode);
  *piCount = hFormat->ucModeCount;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpFormatGetModeAt(T_Qor_HSdpFormat hFormat, T_Qor_UInt32 uiIndex,
                                    T_Qor_Int32* piMode) {
  if (hFormat == nullptr || piMode == nullptr) return SDP_NULL(fnSdpFormatMode);
  // Tested against the count and not the array size, since slots beyond the count may hold
  // leftovers of removed modes.
  if (uiIndex >= hFormat->ucModeCount) return SDP_FAIL(fnSdpFormatMode, e_Qor_Status_OutOfBounds);
  *piMode = hFormat->aiModes[uiIndex];
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpFormatAddMode(T_Qor_HSdpFormat hFormat, T_Qor_Int32 iMode,
                                  T_Qor_UInt32* puiIndex) {
  if (hFormat == nullptr) return SDP_NULL(fnSdpFormatMode);
  // The limit is 31 although the array has 32 slots, so valid indexes run from 0 to 30.
  if (hFormat->ucModeCount >= kSdpMaxModes)
    return SDP_FAIL(fnSdpFormatMode, e_Qor_Status_InsufficientBuffer);
  hFormat->aiModes[hFormat->ucModeCount] = iMode;
  // Taken before the increment, so it is the new mode's own index. The output is optional here,
  // unlike in Qor_SdpFormatAddFmtpText.
  if (puiIndex != nullptr) *puiIndex = hFormat->ucModeCount;
  ++hFormat->ucModeCount;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpFormatRemoveModeAt(T_Qor_HSdpFormat hFormat, T_Qor_UInt32 uiIndex) {
  if (hFormat == nullptr) return SDP_NULL(fnSdpFormatMode);
  if (uiIndex >= hFormat->ucModeCount) return SDP_FAIL(fnSdpFormatMode, e_Qor_Status_OutOfBounds);
  // Lowering the count first makes it the index of the last old entry, so reading i + 1 stays
  // within the old range. Removing index 1 from 0, 2, 5, 7 gives a count of 3, moves 5 and 7 down
  // and leaves 0, 5, 7.
  --hFormat->ucModeCount;
  for (T_Qor_UInt32 i = uiIndex; i < hFormat->ucModeCount; ++i)
    hFormat->aiModes[i] = hFormat->aiModes[i + 1];
  return e_Qor_Status_Success;
}

// Duplicates are not looked for; the same text added twice takes two indexes. The caller keeps its
// own handle and must still destroy it.
T_Qor_Status Qor_SdpFormatAddFmtpText(T_Qor_HSdpFormat hFormat, T_Qor_HString hText,
                                      T_Qor_UInt32* puiIndex) {
  if (hFormat == nullptr || hText == nullptr || puiIndex == nullptr)
    return SDP_NULL(fnSdpFormatFmtp);
  T_Qor_HString hCopy = nullptr;
  SDP_TRY(fnSdpFormatFmtp, Qor_SdpCopyLineText(hText, &hCopy));
  const T_Qor_Status status = Qor_VectorAddItem(hFormat->hFmtpTexts, hCopy);
  if (Qor_IsFailure(status)) {
    // The list did not take the new handle, so it has to be released here.
    Qor_StringDestroy(&hCopy);
    return SDP_FAIL(fnSdpFormatFmtp, status);
  }
  *puiIndex = Qor_SdpCount(hFormat->hFmtpTexts) - 1;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpFormatGetFmtpTextAt(T_Qor_HSdpFormat hFormat, T_Qor_UInt32 uiIndex,
                                        T_Qor_HString* phText) {
  if (hFormat == nullptr || phText == nullptr) return SDP_NULL(fnSdpFormatFmtp);
  *phText = nullptr;
  void* pItem = nullptr;
  // SDP_PASS and not SDP_TRY, because Qor_SdpItemAt has already reported the failure and a second
  // error record would follow. The output is null by then, so a bad index hands out nothing.
  SDP_PASS(Qor_SdpItemAt(hFormat->hFmtpTexts, uiIndex, fnSdpFormatFmtp, &pItem));
  *phText = static_cast<T_Qor_HString>(pItem);
  return e_Qor_Status_Success;
}
