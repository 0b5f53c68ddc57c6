// End-user confirmation requests: the subject and text of a service's
// request, read from its document and handed to the application as UTF-8,
// so that no character the service sent turns into a blank.
#include <cstring>
#include <string>
#include <vector>

#include "qor_im_message_private.h"
#include "qor_memory.h"

namespace {

// Fills a confirmation record the message already owns from an XML document, and later copies its
// two texts out for the application. The XML reader drives OnStart, OnText and OnEnd, which share
// one EucrReading; its stack of codes tells which field a piece of text belongs to. The getter
// loads the message body before it looks at the record. Both entry points hold the message lock
// while they touch the record.
enum Function : T_Qor_UInt16 {
  fnParse = 140,
  fnGet,
};

// kOther stands for the enclosing request element, whose own text is dropped.
enum Code { kOther, kSubject, kText };

struct EucrReading {
  T_Qor_ImEndUserConfirmation* pRecord;
  std::vector<Code> codes;
};

EucrReading& StateOf(T_Qor_XmlParser hParser) {
  return *static_cast<EucrReading*>(QorImXmlReadingOf(hParser).pUser);
}

// Names are the document's own; its namespace, if any, is not examined.
void OnStart(T_Qor_XmlParser hParser, T_Qor_HString, T_Qor_HString hName, T_Qor_HString*,
             T_Qor_UInt16) {
  EucrReading& s = StateOf(hParser);
  if (QorImEquals(hName, "EndUserConfirmationRequest")) return s.codes.push_back(kOther);
  if (QorImEquals(hName, "Subject")) return s.codes.push_back(kSubject);
  if (QorImEquals(hName, "Text")) return s.codes.push_back(kText);
  // An unknown element fails the reading; it is not skipped as an extension.
  QorImXmlFail(hParser, e_Qor_Status_InvalidXml);
}

void OnEnd(T_Qor_XmlParser hParser, T_Qor_HString, T_Qor_HString) {
  EucrReading& s = StateOf(hParser);
  // A rejected start pushes no code, so the stack may be empty here.
  if (!s.codes.empty()) s.codes.pop_back();
}

void OnText(T_Qor_XmlParser hParser, T_Qor_HString hText) {
  EucrReading& s = StateOf(hParser);
  // The innermost open element decides: white space between Subject and Text arrives with kOther
  // on top and is ignored.
  if (s.codes.empty() || s.codes.back() == kOther) return;
  T_Qor_HString* phField = s.codes.back() == kSubject ? &s.pRecord->m_hSubject : &s.pRecord->m_hText;
  const T_Qor_Status status = QorImKeepText(phField, hText);
  if (Qor_IsFailure(status)) QorImXmlFail(hParser, status);
}

// The buffer is sized in UTF-8 bytes, not characters, plus the terminator: a single e-acute takes
// 2 bytes, so 3 are allocated.
T_Qor_Status Utf8Copy(T_Qor_HString hText, char** ppszOut) {
  std::string text;
  QOR_IM_TRY(Qor_StringConvertStringToUtf8Text(hText, &text), fnGet);
  QOR_IM_TRY(Qor_AllocT(text.size() + 1, ppszOut), fnGet);
  std::memcpy(*ppszOut, text.c_str(), text.size() + 1);
  return e_Qor_Status_Success;
}

}  // namespace

void QorImEucrDestroy(T_Qor_ImEndUserConfirmation** ppRecord) {
  if (*ppRecord == nullptr) return;
  // The string handles lie inside the record, so they go before it.
  Qor_StringDestroy(&(*ppRecord)->m_hSubject);
  Qor_StringDestroy(&(*ppRecord)->m_hText);
  Qor_Free(ppRecord);
}

T_Qor_Status Qor_EucrParseXml(T_Qor_ImMessage hMessage, const void* pBytes, T_Qor_UInt16 usLength) {
  if (pBytes == nullptr) return QOR_CATCH(kImModule, fnParse, e_Qor_Status_InvalidHandle);
  QorImMessageLock lock(hMessage, fnParse);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  T_Qor_ImPagerData* pData = QorImPagerDataOf(hMessage);
  // The record must have been made beforehand; parsing does not create one, unlike
  // Qor_ImdnParseXml.
  if (pData == nullptr || pData->m_pEndUserConfirmation == nullptr)
    return QOR_FAIL(kImModule, fnParse, e_Qor_Status_NullPointer);
  EucrReading state;
  state.pRecord = pData->m_pEndUserConfirmation;
  QorImXmlReading reading(&state, OnStart, OnEnd, OnText);
  return QorImXmlRead(&reading, pBytes, usLength);
}

T_Qor_Status Qor_ImMessageGetEndUserConfirmationRequest(T_Qor_ImMessage hMessage,
                                                        char** ppszSubject, char** ppszText) {
  if (ppszSubject != nullptr) *ppszSubject = nullptr;
  if (ppszText != nullptr) *ppszText = nullptr;
  QorImMessageLock lock(hMessage, fnGet);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  if (ppszSubject == nullptr || ppszText == nullptr)
    return QOR_FAIL(kImModule, fnGet, e_Qor_Status_NullPointer);
  if (hMessage->m_eKind != e_Qor_ImMessageKind_EndUserConfirmation)
    return QOR_FAIL(kImModule, fnGet, e_Qor_Status_NotSupported);
  // A stored message may not have its body in memory yet, so the record is fetched after this
  // load.
  QOR_IM_TRY(QorImMessageLoadBody(hMessage), fnGet);
  T_Qor_ImPagerData* pData = QorImPagerDataOf(hMessage);
  const T_Qor_ImEndUserConfirmation* pRecord =
      pData != nullptr ? pData->m_pEndUserConfirmation : nullptr;
  // Both texts are required; a request with just one of them is refused.
  if (pRecord == nullptr || pRecord->m_hSubject == nullptr || pRecord->m_hText == nullptr)
    return QOR_CATCH(kImModule, fnGet, e_Qor_Status_InvalidHandle);
  QOR_IM_TRY(Utf8Copy(pRecord->m_hSubject, ppszSubject), fnGet);
  const T_Qor_Status status = Utf8Copy(pRecord->m_hText, ppszText);
  // The caller gets both texts or neither, so the finished subject is given back.
  if (Qor_IsFailure(status)) Qor_Free(ppszSubject);
  return status;
}
