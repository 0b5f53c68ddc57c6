// Text helpers of the RegProvider: core strings to and from UTF-8, SIP URI
// equality on texts, configuration reads of the profile "default", and
// lists of identities.
#include "qor_configuration_provider.h"
#include "qor_memory.h"
#include "qor_reg_provider_private.h"
#include "qor_sip_uri.h"

namespace {

// Wraps the core string, URI and configuration calls so that the rest of the provider can treat a
// missing text in one way. A null handle reads as an empty text and copies to a null handle, while
// the URI checks refuse it. Copies and arrays handed out belong to the caller, who releases an
// array with QorRegFreeTextArray and the same count.
constexpr T_Qor_UInt16 kRegFunction = 109;

// A parsed, valid URI of a text; the caller destroys it.
T_Qor_Status ParseValid(T_Qor_HString hText, T_Qor_HSipUri* phUri) {
  // Returns before *phUri is written, so callers start their handles at nullptr and can run the
  // same clean-up on every path.
  if (hText == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_Status status = Qor_SipUriParse(phUri, hText);
  if (Qor_IsSuccess(status)) status = Qor_SipUriValidate(*phUri);
  if (Qor_IsFailure(status)) Qor_SipUriDestroy(phUri);
  return status;
}

}  // namespace

std::string QorRegText(T_Qor_HString hText) {
  std::string text;
  // A null handle gives "", so a caller who must tell absent from empty has to test the handle
  // itself.
  if (hText != nullptr) Qor_StringConvertStringToUtf8Text(hText, &text);
  return text;
}

T_Qor_Status QorRegMakeText(const std::string& text, T_Qor_HString* phText) {
  return Qor_StringCreateFromUtf8Bytes(text.data(), static_cast<T_Qor_UInt32>(text.size()), phText);
}

T_Qor_Status QorRegCopyText(T_Qor_HString hText, T_Qor_HString* phCopy) {
  *phCopy = nullptr;
  // An absent text is a success with a null copy, which lets record copies pass optional fields
  // through without testing them.
  return hText == nullptr ? T_Qor_Status{e_Qor_Status_Success}
                          : Qor_StringCreateCopy(hText, phCopy);
}

T_Qor_Status QorRegUriEqual(T_Qor_HString hText, T_Qor_HString hOther, T_Qor_Bool* pbEqual) {
  *pbEqual = 0;
  T_Qor_HSipUri hFirst = nullptr, hSecond = nullptr;
  T_Qor_Status status = ParseValid(hText, &hFirst);
  if (Qor_IsSuccess(status)) status = ParseValid(hOther, &hSecond);
  // The comparison works on the parsed URIs, not on the characters. A text that does not parse
  // leaves *pbEqual at 0 with a failure status, so the status tells "different" from "unreadable".
  if (Qor_IsSuccess(status)) status = Qor_SipUriCompare(hFirst, hSecond, pbEqual);
  Qor_SipUriDestroy(&hFirst);
  Qor_SipUriDestroy(&hSecond);
  return status;
}

T_Qor_Status QorRegUriValid(T_Qor_HString hText) {
  T_Qor_HSipUri hUri = nullptr;
  const T_Qor_Status status = ParseValid(hText, &hUri);
  Qor_SipUriDestroy(&hUri);
  return status;
}

T_Qor_Status QorRegReadConfig(T_Qor_UInt32 eParam, T_Qor_HString* phValue) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ConfigurationProvider hConfig = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  T_Qor_Status status = Qor_ServiceManagerGetConfigurationProvider(hManager, &hConfig);
  // A successful lookup can still yield no provider, and the read below needs one.
  if (Qor_IsSuccess(status) && hConfig == nullptr) status = e_Qor_Status_InvalidHandle;
  T_Qor_HString hProfile = nullptr;
  if (Qor_IsSuccess(status))
    status = Qor_StringCreateFromAscii(kQorConfigurationDefaultProfile, &hProfile);
  if (Qor_IsSuccess(status))
    status = Qor_ConfigurationReadParam(hConfig, hProfile, eParam, phValue);
  Qor_StringDestroy(&hProfile);
  // A parameter without a value (and without a built-in default) is absent.
  if (Qor_StatusCode(status) == e_Qor_Status_NullPointer) status = e_Qor_Status_Success;
  // The absent value becomes a null string object, so success comes with a handle. The test looks
  // at *phValue itself, so the caller must pass it in as nullptr.
  if (Qor_IsSuccess(status) && *phValue == nullptr) status = Qor_StringCreateNullString(phValue);
  return Qor_IsFailure(status) ? QOR_REG_FAIL(status) : status;
}

void QorRegClearTextList(T_Qor_Vector hList) {
  T_Qor_VectorItem item = nullptr;
  // The failing read of the last item ends the loop once the list is empty. The list itself
  // survives and can be filled again.
  while (hList != nullptr && Qor_IsSuccess(Qor_VectorGetLastItem(hList, &item))) {
    Qor_VectorRemoveLast(hList);
    auto hText = static_cast<T_Qor_HString>(item);
    Qor_StringDestroy(&hText);
  }
}

T_Qor_Status QorRegCopyTextList(T_Qor_Vector hList, T_Qor_HString** pphList,
                                T_Qor_UInt32* puiCount) {
  *pphList = nullptr;
  *puiCount = 0;
  T_Qor_UInt32 count = 0;
  if (hList != nullptr) Qor_VectorGetSize(hList, &count);
  // A null list and an empty one both give e_Qor_Status_NotFound, with a null array and a count of
  // 0.
  if (count == 0) return e_Qor_Status_NotFound;
  T_Qor_HString* phList = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_HString) * count, &phList);
  for (T_Qor_UInt32 i = 0; Qor_IsSuccess(status) && i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hList, i, &item);
    status = Qor_StringCreateCopy(static_cast<T_Qor_HString>(item), &phList[i]);
  }
  if (Qor_IsFailure(status)) {
    // The clean-up walks all count slots, so it relies on Qor_AllocT returning zeroed memory. If
    // the second of three copies fails, slot 0 holds a text and slots 1 and 2 must read as null.
    QorRegFreeTextArray(&phList, count);
    return status;
  }
  *pphList = phList;
  *puiCount = count;
  return e_Qor_Status_Success;
}

void QorRegFreeTextArray(T_Qor_HString** pphList, T_Qor_UInt32 uiCount) {
  if (*pphList == nullptr) return;
  for (T_Qor_UInt32 i = 0; i < uiCount; ++i) Qor_StringDestroy(&(*pphList)[i]);
  Qor_Free(pphList);
}
