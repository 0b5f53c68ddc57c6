// What an outgoing message needs before it is sent: the Content-Type its
// request will carry, whether its parts fit in page mode, and the few
// fields the controller sets on the messages it makes.
#include <cstdlib>
#include <string>

#include "qor_configuration.h"
#include "qor_im_session.h"
#include "qor_im_message_private.h"

namespace {

// Operation numbers passed to the message lock and the error records, counting up from 240 to
// fnReport at 243. Every function from the report setter down shares fnReport, so an error record
// cannot tell them apart. A new entry belongs at the end, since one in the middle renumbers those
// after it.
enum Function : T_Qor_UInt16 {
  fnContentType = 240,
  fnExceeds,
  fnStoreIndex,
  fnReport,
};

T_Qor_Status SetText(T_Qor_HString* phTarget, const char* pText) {
  T_Qor_HString hText = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(pText, &hText);
  // The target takes a shared copy, so the temporary is destroyed whether or not the copy
  // succeeded.
  if (Qor_IsSuccess(status)) status = QorImKeepText(phTarget, hText);
  Qor_StringDestroy(&hText);
  return status;
}

// The page-mode limit in characters; a setting without value is 0.
T_Qor_Status PagerLimit(T_Qor_UInt32* puiLimit) {
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status =
      QorImReadDefault(e_Qor_Configuration_ImMaxMessageSizeLimitOverNonMsrp, &hValue);
  std::string text;
  // With no value, text stays empty; strtoul then returns 0 with pEnd on the terminator, which
  // passes the check below.
  if (Qor_IsSuccess(status) && hValue != nullptr)
    status = Qor_StringConvertStringToUtf8Text(hValue, &text);
  // Released before the status check so that a failed conversion does not leak the value.
  Qor_StringDestroy(&hValue);
  if (Qor_IsFailure(status)) return status;
  char* pEnd = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &pEnd, 10);
  // The whole text must be a number: "1300" passes, "1300k" leaves pEnd on the k and is refused.
  // strtoul accepts a minus sign and wraps the value instead of failing, hence the look at the
  // first character.
  if (*pEnd != '\0' || value > 0xFFFFFFFFul || (!text.empty() && text[0] == '-'))
    return e_Qor_Status_InvalidParameter;
  *puiLimit = static_cast<T_Qor_UInt32>(value);
  return e_Qor_Status_Success;
}

}  // namespace

// Chooses by precedence: several parts, then several recipients, then the type of the single part.
// Two parts to three recipients therefore give multipart/mixed. With no parts and at most one
// recipient, the stored type stays as it was.
T_Qor_Status Qor_ImMessageUpdateContentType(T_Qor_ImMessage hMessage) {
  QorImMessageLock lock(hMessage, fnContentType);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  const T_Qor_ImPagerData* pData = QorImPagerDataOf(hMessage);
  // Having pager data is not enough: a kind numbered above System is refused even if it has some.
  if (pData == nullptr || hMessage->m_eKind > e_Qor_ImMessageKind_System)
    return QOR_FAIL(kImModule, fnContentType, e_Qor_Status_NotSupported);
  T_Qor_UInt32 parts = 0;
  if (pData->m_hParts != nullptr) Qor_VectorGetSize(pData->m_hParts, &parts);
  T_Qor_Status status = e_Qor_Status_Success;
  if (parts > 1) {
    status = SetText(&hMessage->m_hContentType, "multipart/mixed");
  } else if (hMessage->m_uiRecipientCount > 1) {
    status = SetText(&hMessage->m_hContentType, "application/resource-list+xml");
  } else if (parts == 1) {
    T_Qor_VectorItem item = nullptr;
    status = Qor_VectorGetItemAt(pData->m_hParts, 0, &item);
    if (Qor_IsSuccess(status))
      status = QorImKeepText(&hMessage->m_hContentType,
                             static_cast<const T_Qor_ImPart*>(item)->m_hContentType);
  }
  if (Qor_IsFailure(status)) {
    // Drops the type on failure, so the message cannot go on with one that belonged to earlier
    // parts.
    Qor_StringDestroy(&hMessage->m_hContentType);
    return QOR_FAIL(kImModule, fnContentType, status);
  }
  return e_Qor_Status_Success;
}

// Adds up the parts' UTF-8 sizes and stops at the one that crosses the limit, so a total reported
// with the flag set may leave out later parts. With a limit of 1300 and parts of 1000, 400 and 500
// bytes, it reports 1400. A total equal to the limit still fits; a limit of 0 lets only empty
// content through.
T_Qor_Status Qor_ImPartsExceedPagerLimit(T_Qor_Vector hParts, T_Qor_Bool* pbTooLarge,
                                         T_Qor_UInt32* puiTotal) {
  if (hParts == nullptr) return QOR_CATCH(kImModule, fnExceeds, e_Qor_Status_InvalidHandle);
  if (pbTooLarge == nullptr || puiTotal == nullptr)
    return QOR_FAIL(kImModule, fnExceeds, e_Qor_Status_NullPointer);
  *pbTooLarge = 0;
  *puiTotal = 0;
  T_Qor_UInt32 limit = 0;
  QOR_IM_TRY(PagerLimit(&limit), fnExceeds);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hParts, &count);
  // 64 bits wide so that adding 32-bit sizes cannot wrap before the comparison; the result is
  // capped when handed out.
  T_Qor_UInt64 total = 0;
  for (T_Qor_UInt32 i = 0; i < count && *pbTooLarge == 0; ++i) {
    T_Qor_VectorItem item = nullptr;
    // An early return here leaves both outputs at 0, so the caller must check the status before
    // reading the flag as "fits".
    QOR_IM_TRY(Qor_VectorGetItemAt(hParts, i, &item), fnExceeds);
    // The MESSAGE carries the text's UTF-8 bytes: a character beyond ASCII
    // counts as the two to four bytes it takes there.
    T_Qor_UInt32 size = 0;
    const auto* pPart = static_cast<const T_Qor_ImPart*>(item);
    if (pPart->m_hContent != nullptr)
      QOR_IM_TRY(Qor_StringGetUtf8Size(pPart->m_hContent, &size), fnExceeds);
    // One is taken off each size; the test for 0 keeps a part without content from wrapping round
    // to 0xFFFFFFFF.
    total += size > 0 ? size - 1 : 0;
    *pbTooLarge = total > limit ? 1 : 0;
  }
  *puiTotal = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<T_Qor_UInt32>(total);
  return e_Qor_Status_Success;
}

// The index is written only once the lock has accepted the message; on failure the caller's
// variable keeps its old value.
T_Qor_Status Qor_ImMessageGetStoreIndex(T_Qor_ImMessage hMessage, T_Qor_UInt8* pucIndex) {
  if (pucIndex == nullptr) return QOR_FAIL(kImModule, fnStoreIndex, e_Qor_Status_NullPointer);
  QorImMessageLock lock(hMessage, fnStoreIndex);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  *pucIndex = hMessage->m_ucStoreIndex;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImMessageSetImdnReport(T_Qor_ImMessage hMessage, T_Qor_Bool bReport) {
  QorImMessageLock lock(hMessage, fnReport);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  hMessage->m_bImdnReport = bReport != 0 ? 1 : 0;
  hMessage->m_bChanged = 1;
  return e_Qor_Status_Success;
}

// False also covers a null or ended message, as there is no status to tell them apart. A request
// for negative delivery alone gives false too, although m_bImdnRequested is set.
bool Qor_ImMessageAsksDeliveryNotification(T_Qor_ImMessage hMessage) {
  QorImMessageLock lock(hMessage, fnReport);
  return Qor_IsSuccess(lock.Status()) && hMessage->m_bImdnRequested != 0 &&
         hMessage->m_bImdnPositiveDelivery != 0 && hMessage->m_eKind == e_Qor_ImMessageKind_Pager;
}

bool Qor_ImMessageAsksDisplayNotification(T_Qor_ImMessage hMessage) {
  QorImMessageLock lock(hMessage, fnReport);
  return Qor_IsSuccess(lock.Status()) && hMessage->m_bImdnRequested != 0 &&
         hMessage->m_bImdnDisplay != 0 && hMessage->m_eKind == e_Qor_ImMessageKind_Pager;
}

bool Qor_ImMessageIsReport(T_Qor_ImMessage hMessage) {
  QorImMessageLock lock(hMessage, fnReport);
  return Qor_IsSuccess(lock.Status()) && hMessage->m_bImdnReport != 0;
}

// Replaces the whole set of requests instead of adding to it: asking for positive delivery and
// then for display leaves only display. Passing 0 withdraws them all and turns the CPIM flag off
// as well.
T_Qor_Status Qor_ImMessageRequestNotifications(T_Qor_ImMessage hMessage, T_Qor_UInt32 uiAsk) {
  QorImMessageLock lock(hMessage, fnReport);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  hMessage->m_bImdnPositiveDelivery = (uiAsk & e_Qor_ImdnAsk_PositiveDelivery) != 0;
  hMessage->m_bImdnNegativeDelivery = (uiAsk & e_Qor_ImdnAsk_NegativeDelivery) != 0;
  hMessage->m_bImdnDisplay = (uiAsk & e_Qor_ImdnAsk_Display) != 0;
  hMessage->m_bImdnProcessing = (uiAsk & e_Qor_ImdnAsk_Processing) != 0;
  hMessage->m_bImdnRequested = uiAsk != 0;
  hMessage->m_bImdnCpim = uiAsk != 0;
  hMessage->m_bChanged = 1;
  return e_Qor_Status_Success;
}

// Can be true without any notification requested, because the flag can also be set on its own.
bool Qor_ImMessageUsesCpim(T_Qor_ImMessage hMessage) {
  QorImMessageLock lock(hMessage, fnReport);
  return Qor_IsSuccess(lock.Status()) && hMessage->m_bImdnCpim != 0;
}

// Call this after requesting notifications, not before, since that call overwrites the flag.
T_Qor_Status Qor_ImMessageSetCpim(T_Qor_ImMessage hMessage, T_Qor_Bool bCpim) {
  QorImMessageLock lock(hMessage, fnReport);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  hMessage->m_bImdnCpim = bCpim != 0 ? 1 : 0;
  return e_Qor_Status_Success;
}

// The message keeps its own shared copy; the caller still owns hId.
T_Qor_Status Qor_ImMessageSetImdnMessageId(T_Qor_ImMessage hMessage, T_Qor_HString hId) {
  QorImMessageLock lock(hMessage, fnReport);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  return QorImKeepText(&hMessage->m_hImdnMessageId, hId);
}

// Both strings come back as new copies for the caller to destroy, and null means the message has
// none, which is not an error. If the lock refuses the message, the strings are null but pOutcome
// is left unwritten.
T_Qor_Status Qor_ImMessageGetOutcome(T_Qor_ImMessage hMessage, T_Qor_HString* phImdnId,
                                     T_Qor_ImMessageOutcome* pOutcome,
                                     T_Qor_HString* phRefusalAccept) {
  if (phImdnId == nullptr || pOutcome == nullptr || phRefusalAccept == nullptr)
    return QOR_CATCH(kImModule, fnReport, e_Qor_Status_NullPointer);
  *phImdnId = nullptr;
  *phRefusalAccept = nullptr;
  QorImMessageLock lock(hMessage, fnReport);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  *pOutcome = T_Qor_ImMessageOutcome{hMessage->m_usFinalCode, hMessage->m_bWentPlain};
  T_Qor_Status status = e_Qor_Status_Success;
  if (hMessage->m_hRefusalAccept != nullptr)
    status = Qor_StringCreateCopy(hMessage->m_hRefusalAccept, phRefusalAccept);
  if (Qor_IsSuccess(status) && hMessage->m_hImdnMessageId != nullptr)
    status = Qor_StringCreateCopy(hMessage->m_hImdnMessageId, phImdnId);
  return status;
}

// An empty result stands for no ID as well as for a message that is null or ended.
std::string Qor_ImMessageKnownImdnId(T_Qor_ImMessage hMessage) {
  QorImMessageLock lock(hMessage, fnReport);
  std::string id;
  if (Qor_IsSuccess(lock.Status()) && hMessage->m_hImdnMessageId != nullptr)
    Qor_StringConvertStringToUtf8Text(hMessage->m_hImdnMessageId, &id);
  return id;
}

T_Qor_Status Qor_ImMessageGetImdnParties(T_Qor_ImMessage hMessage, T_Qor_Contact* phRecipient,
                                         T_Qor_Contact* phOriginator) {
  if (phRecipient == nullptr || phOriginator == nullptr)
    return QOR_FAIL(kImModule, fnReport, e_Qor_Status_NullPointer);
  *phRecipient = *phOriginator = nullptr;
  QorImMessageLock lock(hMessage, fnReport);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  const T_Qor_ImPagerData* pData = QorImPagerDataOf(hMessage);
  // The originator is required, the recipient is not: a missing one passes through the duplication
  // as null and the call still succeeds.
  if (pData == nullptr || pData->m_pImdnReport == nullptr ||
      pData->m_pImdnReport->m_pMessageRef == nullptr ||
      pData->m_pImdnReport->m_pMessageRef->m_hOriginator == nullptr)
    return QOR_FAIL(kImModule, fnReport, e_Qor_Status_NotFound);
  const T_Qor_ImImdnMessageRef* pRef = pData->m_pImdnReport->m_pMessageRef;
  T_Qor_Status status = QorImDuplicate(pRef->m_hRecipient, phRecipient);
  if (Qor_IsSuccess(status)) status = QorImDuplicate(pRef->m_hOriginator, phOriginator);
  // The recipient is duplicated first, so a failure on the originator must give that reference
  // back; the caller never receives only half of the pair.
  if (Qor_IsFailure(status)) {
    QorImRelease(phRecipient);
    return QOR_FAIL(kImModule, fnReport, status);
  }
  return e_Qor_Status_Success;
}
