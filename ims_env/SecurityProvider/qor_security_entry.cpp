// The security provider's entry: the list of association/policy pairs that
// the registration provider fills, and the two key texts it was made with.
#include <string.h>

#include "qor_memory.h"
#include "qor_security_internal.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Security;
constexpr T_Qor_UInt32 kRandomSpan = 20;

// A pair may lack its association, hence the null check before any member is touched.
void ReleaseAssociation(T_Qor_SecurityAssociation** ppAssociation) {
  T_Qor_SecurityAssociation* pAssociation = *ppAssociation;
  if (pAssociation == nullptr) return;
  Qor_StringDestroy(&pAssociation->hDestAddress);
  Qor_Free(&pAssociation->pEncryptionName);
  Qor_Free(&pAssociation->pIntegrityName);
  // explicit_bzero rather than memset: the compiler may drop a plain memset on memory that is
  // about to be freed, leaving the key readable in the heap.
  explicit_bzero(pAssociation->aucKey, sizeof(pAssociation->aucKey));
  Qor_Free(ppAssociation);
}

void ReleasePolicy(T_Qor_SecurityPolicy** ppPolicy) {
  if (*ppPolicy == nullptr) return;
  Qor_StringDestroy(&(*ppPolicy)->hLocalAddress);
  Qor_StringDestroy(&(*ppPolicy)->hRemoteAddress);
  Qor_Free(ppPolicy);
}

// pPair is a copy of the list's item, so the list still holds the freed address afterwards.
// ReleasePairs therefore has to destroy the list right after its loop.
void ReleasePair(T_Qor_SecurityPair* pPair) {
  if (pPair == nullptr) return;
  ReleaseAssociation(&pPair->pAssociation);
  ReleasePolicy(&pPair->pPolicy);
  Qor_Free(&pPair);
}

void ReleasePairs(T_Qor_Vector* phPairs) {
  if (*phPairs == nullptr) return;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(*phPairs, &count);
  // The test reads count before lowering it: three pairs are visited as 2, 1, 0, and an empty list
  // never enters the body even though count is unsigned.
  while (count-- > 0) {
    T_Qor_VectorItem item = nullptr;
    if (Qor_IsSuccess(Qor_VectorGetItemAt(*phPairs, count, &item)))
      ReleasePair(static_cast<T_Qor_SecurityPair*>(item));
  }
  Qor_VectorDestroy(phPairs);
}

// The entry keeps its own handles on the texts: the caller goes on owning
// (and releasing) the ones it passed.
T_Qor_Status CopyText(T_Qor_HString hSource, T_Qor_HString* phCopy) {
  // A missing text is no error: the copy is simply not made and *phCopy stays as it was.
  if (hSource == nullptr) return e_Qor_Status_Success;
  return Qor_StringCreateCopy(hSource, phCopy);
}

}  // namespace

T_Qor_Status Qor_SecurityProviderCreateEntry(T_Qor_HString hFirst, T_Qor_HString hSecond,
                                             T_Qor_SecurityEntry** ppEntry) {
  if (ppEntry == nullptr)
    return QOR_CATCH(kModule, e_Qor_SecurityFn_CreateEntry, e_Qor_Status_NullPointer);
  *ppEntry = nullptr;
  T_Qor_SecurityEntry* pEntry = nullptr;
  // Each step runs only if all before it succeeded, so status keeps the first failure and the
  // single exit below cleans up whatever was built.
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SecurityEntry), &pEntry);
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&pEntry->hPairs);
  if (Qor_IsSuccess(status)) status = CopyText(hFirst, &pEntry->hFirst);
  if (Qor_IsSuccess(status)) status = CopyText(hSecond, &pEntry->hSecond);
  if (Qor_IsFailure(status)) {
    Qor_SecurityProviderDestroyEntry(&pEntry);
    return QOR_FAIL(kModule, e_Qor_SecurityFn_CreateEntry, status);
  }
  *ppEntry = pEntry;
  return e_Qor_Status_Success;
}

// The pairs go first because they are reachable only through the entry's list, and the entry
// itself goes last because its members are read until then.
void Qor_SecurityProviderDestroyEntry(T_Qor_SecurityEntry** ppEntry) {
  if (ppEntry == nullptr || *ppEntry == nullptr) return;
  T_Qor_SecurityEntry* pEntry = *ppEntry;
  ReleasePairs(&pEntry->hPairs);
  Qor_StringDestroy(&pEntry->hFirst);
  Qor_StringDestroy(&pEntry->hSecond);
  Qor_Free(ppEntry);
}

// The second argument is accepted but has no influence on the span.
T_Qor_Status Qor_SecurityProviderGetRandomSpan(T_Qor_UInt32* puiSpan, T_Qor_UInt32) {
  if (puiSpan == nullptr)
    return QOR_CATCH(kModule, e_Qor_SecurityFn_GetRandomSpan, e_Qor_Status_NullPointer);
  *puiSpan = kRandomSpan;
  return e_Qor_Status_Success;
}
