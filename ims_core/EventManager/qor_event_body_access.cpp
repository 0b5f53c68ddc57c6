// What a subscriber reads of a NOTIFY body inside its NOTIFY callback: the
// type, the text, a sipfrag, the message summary's counts and header
// blocks, and the parts of an RLMI body. Texts are handed out as copies.
#include "qor_event_manager_private.h"

namespace {

// A null manager gives a null mutex handle instead of being dereferenced, so the getters below do
// not turn down a missing manager themselves.
T_Qor_Mutex MutexOf(T_Qor_HEventManager hManager) {
  return hManager != nullptr ? hManager->hMutex : nullptr;
}

// The summary of a type-11 body: 29 for another type, 12 without payload.
T_Qor_Status SummaryOf(const T_Qor_EventBody* pBody, const T_Qor_MessageSummary** ppSummary) {
  // A null body and a summary body whose payload is missing give the same status, so a caller
  // cannot tell the two apart.
  if (pBody == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  if (pBody->eBodyType != e_Qor_EventBody_MessageSummary)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidParameter);
  // The type does not prove that the payload exists, so the pointer is tested separately before
  // anyone reads through it.
  if (pBody->summary == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  *ppSummary = pBody->summary.get();
  // The pointer handed out is borrowed from the body, which keeps ownership. Callers take the lock
  // before asking for it and finish reading before they return.
  return e_Qor_Status_Success;
}

// One summary line by index, read through a field; 0 when the call fails.
T_Qor_Status LineCount(T_Qor_HEventManager hManager, const T_Qor_EventBody* pBody,
                       T_Qor_UInt32 uiIndex, T_Qor_UInt32* puiCount,
                       T_Qor_UInt32 T_Qor_MessageClassSummary::*field) {
  if (puiCount == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  *puiCount = 0;
  // The lock comes before SummaryOf because the summary pointer is used right up to the return.
  Qor_EventLock lock(MutexOf(hManager));
  const T_Qor_MessageSummary* pSummary = nullptr;
  const T_Qor_Status status = SummaryOf(pBody, &pSummary);
  if (Qor_IsFailure(status)) return status;
  if (uiIndex >= pSummary->classes.size()) return QOR_EVENT_FAIL(e_Qor_Status_InvalidParameter);
  *puiCount = pSummary->classes[uiIndex].*field;
  return e_Qor_Status_Success;
}

// An absent text counts as success and leaves a null handle. A caller must therefore read null
// together with success as "not given", not as an error.
T_Qor_Status NewOptional(const OptText& text, T_Qor_HString* phText) {
  *phText = nullptr;
  return text.has_value() ? Qor_EventManagerNewString(*text, phText) : T_Qor_Status{e_Qor_Status_Success};
}

}  // namespace

T_Qor_Status Qor_EventManagerGetBodyType(T_Qor_HEventManager hEventManager,
                                         const T_Qor_EventBody* pBody, T_Qor_Int32* peType) {
  if (peType == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  Qor_EventLock lock(MutexOf(hEventManager));
  *peType = pBody != nullptr ? pBody->eBodyType : e_Qor_EventBody_None;
  // A null body is treated as type None and ends here too. The type is written before this test,
  // so the output holds None although the call fails.
  if (*peType == e_Qor_EventBody_None) return QOR_EVENT_FAIL(e_Qor_Status_NotFound);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_EventManagerGetEventBody(T_Qor_HEventManager hEventManager,
                                          const T_Qor_EventBody* pBody, T_Qor_EventText** ppText) {
  if (pBody == nullptr || ppText == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  *ppText = nullptr;
  Qor_EventLock lock(MutexOf(hEventManager));
  // A body that carries no text is an error here, not an empty string, and the output stays null.
  if (!pBody->text.has_value()) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  auto* pText = new T_Qor_EventText{};
  const T_Qor_Status status = Qor_EventManagerNewString(*pBody->text, &pText->hText);
  // If the copy fails, the half-built struct is deleted before returning, so the caller has
  // nothing to free.
  if (Qor_IsFailure(status)) {
    delete pText;
    return QOR_EVENT_FAIL(status);
  }
  // The length is asked of the new string handle, so it describes the copy the caller receives.
  // The caller owns the struct and gives it back through Qor_EventManagerFreeEventText.
  Qor_StringGetLength(pText->hText, &pText->uiLength);
  *ppText = pText;
  return e_Qor_Status_Success;
}

// Takes the address of the caller's pointer so that it can be nulled. A second call through the
// same variable then does nothing.
void Qor_EventManagerFreeEventText(T_Qor_EventText** ppText) {
  if (ppText == nullptr || *ppText == nullptr) return;
  // The string goes first, because its handle lives inside the struct deleted next.
  Qor_StringDestroy(&(*ppText)->hText);
  delete *ppText;
  *ppText = nullptr;
}

T_Qor_Status Qor_EventManagerGetSipfragText(T_Qor_HEventManager,
                                            const T_Qor_EventBody* pBody, T_Qor_HString* phText) {
  if (pBody == nullptr || phText == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  *phText = nullptr;
  // HTTP fragments are served like SIP fragments. Another type answers NotFound, while a fragment
  // type without text answers InvalidHandle.
  if (pBody->eBodyType != e_Qor_EventBody_SipFrag && pBody->eBodyType != e_Qor_EventBody_HttpFrag)
    return QOR_EVENT_FAIL(e_Qor_Status_NotFound);
  if (!pBody->text.has_value()) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  return Qor_EventManagerNewString(*pBody->text, phText);
}

T_Qor_Status Qor_EventManagerGetMessagesWaiting(T_Qor_HEventManager hEventManager,
                                                const T_Qor_EventBody* pBody, T_Qor_Bool* pbWaiting) {
  if (pbWaiting == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  Qor_EventLock lock(MutexOf(hEventManager));
  const T_Qor_MessageSummary* pSummary = nullptr;
  const T_Qor_Status status = SummaryOf(pBody, &pSummary);
  // The output is written only on success. Unlike the counts, it is not cleared first, so the
  // caller must check the status before using the value.
  if (Qor_IsSuccess(status)) *pbWaiting = pSummary->bMessagesWaiting;
  return status;
}

T_Qor_Status Qor_EventManagerGetMessageAccount(T_Qor_HEventManager hEventManager,
                                               const T_Qor_EventBody* pBody, T_Qor_HString* phAccount) {
  if (phAccount == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  *phAccount = nullptr;
  Qor_EventLock lock(MutexOf(hEventManager));
  const T_Qor_MessageSummary* pSummary = nullptr;
  const T_Qor_Status status = SummaryOf(pBody, &pSummary);
  if (Qor_IsFailure(status)) return status;
  // The account is optional in a summary. Its absence fails with the same status as a missing
  // payload, and the handle stays null.
  if (!pSummary->account.has_value()) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  return Qor_EventManagerNewString(*pSummary->account, phAccount);
}

T_Qor_Status Qor_EventManagerGetMessageClassCount(T_Qor_HEventManager hEventManager,
                                                  const T_Qor_EventBody* pBody,
                                                  T_Qor_UInt32* puiCount) {
  if (puiCount == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  *puiCount = 0;
  Qor_EventLock lock(MutexOf(hEventManager));
  const T_Qor_MessageSummary* pSummary = nullptr;
  const T_Qor_Status status = SummaryOf(pBody, &pSummary);
  // This size bounds the index of the per-line getters: a count of 3 allows indexes 0 to 2.
  if (Qor_IsSuccess(status)) *puiCount = static_cast<T_Qor_UInt32>(pSummary->classes.size());
  return status;
}

// Takes the same steps as LineCount, but a failing call leaves the class None instead of a zero
// count.
T_Qor_Status Qor_EventManagerGetMessageClass(T_Qor_HEventManager hEventManager,
                                             const T_Qor_EventBody* pBody, T_Qor_UInt32 uiIndex,
                                             T_Qor_Int32* peClass) {
  if (peClass == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  *peClass = e_Qor_MessageClass_None;
  Qor_EventLock lock(MutexOf(hEventManager));
  const T_Qor_MessageSummary* pSummary = nullptr;
  const T_Qor_Status status = SummaryOf(pBody, &pSummary);
  if (Qor_IsFailure(status)) return status;
  if (uiIndex >= pSummary->classes.size()) return QOR_EVENT_FAIL(e_Qor_Status_InvalidParameter);
  *peClass = pSummary->classes[uiIndex].eClass;
  return e_Qor_Status_Success;
}

// This getter and the three after it differ only in the member pointer they pass. LineCount does
// the null check, the locking and the range check for all four, so a change there reaches each of
// them.
T_Qor_Status Qor_EventManagerGetNewMessages(T_Qor_HEventManager h, const T_Qor_EventBody* pBody,
                                            T_Qor_UInt32 uiIndex, T_Qor_UInt32* puiCount) {
  return LineCount(h, pBody, uiIndex, puiCount, &T_Qor_MessageClassSummary::uiNew);
}
T_Qor_Status Qor_EventManagerGetOldMessages(T_Qor_HEventManager h, const T_Qor_EventBody* pBody,
                                            T_Qor_UInt32 uiIndex, T_Qor_UInt32* puiCount) {
  return LineCount(h, pBody, uiIndex, puiCount, &T_Qor_MessageClassSummary::uiOld);
}
T_Qor_Status Qor_EventManagerGetNewUrgentMessages(T_Qor_HEventManager h,
                                                  const T_Qor_EventBody* pBody,
                                                  T_Qor_UInt32 uiIndex, T_Qor_UInt32* puiCount) {
  return LineCount(h, pBody, uiIndex, puiCount, &T_Qor_MessageClassSummary::uiNewUrgent);
}
T_Qor_Status Qor_EventManagerGetOldUrgentMessages(T_Qor_HEventManager h,
                                                  const T_Qor_EventBody* pBody,
                                                  T_Qor_UInt32 uiIndex, T_Qor_UInt32* puiCount) {
  return LineCount(h, pBody, uiIndex, puiCount, &T_Qor_MessageClassSummary::uiOldUrgent);
}

T_Qor_Status Qor_EventManagerGetMessageHeaderCount(T_Qor_HEventManager hEventManager,
                                                   const T_Qor_EventBody* pBody,
                                                   T_Qor_UInt32 uiClassIndex, T_Qor_UInt32* puiCount) {
  if (puiCount == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  *puiCount = 0;
  Qor_EventLock lock(MutexOf(hEventManager));
  const T_Qor_MessageSummary* pSummary = nullptr;
  const T_Qor_Status status = SummaryOf(pBody, &pSummary);
  if (Qor_IsFailure(status)) return status;
  // The class index is only checked for range. The header blocks belong to the whole summary, so
  // with two classes and three blocks the answer is 3 for class 0 and for class 1, and class 2 is
  // refused.
  if (uiClassIndex >= pSummary->classes.size()) return QOR_EVENT_FAIL(e_Qor_Status_InvalidParameter);
  *puiCount = static_cast<T_Qor_UInt32>(pSummary->headers.size());
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_EventManagerGetMessageHeaders(T_Qor_HEventManager hEventManager,
                                               const T_Qor_EventBody* pBody,
                                               T_Qor_UInt32 uiClassIndex, T_Qor_UInt32 uiHeaderIndex,
                                               T_Qor_MessageHeaders** ppHeaders) {
  if (ppHeaders == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  *ppHeaders = nullptr;
  Qor_EventLock lock(MutexOf(hEventManager));
  const T_Qor_MessageSummary* pSummary = nullptr;
  T_Qor_Status status = SummaryOf(pBody, &pSummary);
  if (Qor_IsFailure(status)) return status;
  // Both indexes must be in range, but only the header index picks the block.
  if (uiClassIndex >= pSummary->classes.size() || uiHeaderIndex >= pSummary->headers.size())
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidParameter);
  const T_Qor_MessageHeaderBlock& block = pSummary->headers[uiHeaderIndex];
  // The braces set all the handles to null, so after a partial copy the ones not reached are still
  // null.
  auto* pHeaders = new T_Qor_MessageHeaders{};
  // Pairs each source text with the handle that receives its copy. A new header field needs an
  // entry here and one in Qor_EventManagerFreeMessageHeaders.
  const std::pair<const std::string*, T_Qor_HString*> kCopies[] = {
      {&block.sTo, &pHeaders->hTo},           {&block.sFrom, &pHeaders->hFrom},
      {&block.sDate, &pHeaders->hDate},       {&block.sSubject, &pHeaders->hSubject},
      {&block.sMessageId, &pHeaders->hMessageId}, {&block.sPriority, &pHeaders->hPriority}};
  for (const auto& [pText, phCopy] : kCopies)
    if (Qor_IsSuccess(status)) status = Qor_EventManagerNewString(*pText, phCopy);
  // The loop stops copying at the first failure, so some handles may already hold strings. The
  // free function releases those along with the struct.
  if (Qor_IsFailure(status)) {
    Qor_EventManagerFreeMessageHeaders(&pHeaders);
    return QOR_EVENT_FAIL(status);
  }
  *ppHeaders = pHeaders;
  return e_Qor_Status_Success;
}

// Serves the callers that received a block and also the failed copy in
// Qor_EventManagerGetMessageHeaders.
void Qor_EventManagerFreeMessageHeaders(T_Qor_MessageHeaders** ppHeaders) {
  if (ppHeaders == nullptr || *ppHeaders == nullptr) return;
  T_Qor_MessageHeaders* p = *ppHeaders;
  for (T_Qor_HString* ph : {&p->hTo, &p->hFrom, &p->hDate, &p->hSubject, &p->hMessageId, &p->hPriority})
    Qor_StringDestroy(ph);
  delete p;
  *ppHeaders = nullptr;
}

T_Qor_Status Qor_EventManagerGetRlmiPartCount(const T_Qor_EventBody* pBody, T_Qor_UInt32* puiCount) {
  if (pBody == nullptr || puiCount == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  // Only a multipart body has parts to count. One with no parts is a success with 0, and on
  // failure the output is not written.
  if (pBody->eBodyType != e_Qor_EventBody_MultipartRelated)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidParameter);
  *puiCount = static_cast<T_Qor_UInt32>(pBody->parts.size());
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_EventManagerGetRlmiPart(const T_Qor_EventBody* pBody, T_Qor_UInt32 uiIndex,
                                         T_Qor_Int32* peType, T_Qor_HString* phText,
                                         T_Qor_HString* phCharset) {
  // All three outputs are required, even from a caller interested in only one of them.
  if (pBody == nullptr || peType == nullptr || phText == nullptr || phCharset == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  *phText = *phCharset = nullptr;
  if (pBody->eBodyType != e_Qor_EventBody_MultipartRelated || uiIndex >= pBody->parts.size())
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidParameter);
  const T_Qor_RlmiPart& part = pBody->parts[uiIndex];
  *peType = part.eBodyType;
  T_Qor_Status status = NewOptional(part.charset, phCharset);
  // An empty part is a success with a null text handle. The size is passed along, so the text
  // needs no terminating zero.
  if (Qor_IsSuccess(status) && !part.sText.empty())
    status = Qor_StringCreateFromBytes(part.sText.data(), static_cast<T_Qor_UInt32>(part.sText.size()),
                                       phText);
  // If the text copy fails, the charset already copied is released, so a failed call leaves no
  // string to the caller. The type stays written.
  if (Qor_IsFailure(status)) Qor_StringDestroy(phCharset);
  return status;
}
