// The identities the network registered together with the primary one, as
// the reg event reports them, and their recording with the primary
// registration.
#include "qor_memory.h"
#include "qor_reg_event.h"

namespace {

constexpr T_Qor_UInt16 kRegFunction = 111;

// The primary registration of an identity, answering as the lookup must.
T_Qor_Status PrimaryOf(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                       T_Qor_Registration** ppPrimary) {
  // The order of the checks decides which status the caller sees: a plain SIP line or a disabled
  // reg event is unsupported, a registration not yet complete is an illegal state, and one that is
  // ending or ended is a registration failure. *ppPrimary is written only on success.
  T_Qor_Registration* p = nullptr;
  T_Qor_Status status = QorRegUriValid(hPuid);
  // Looked up without the associated identities, so asking with an implicit identity gives "not
  // found" and not the primary.
  if (Qor_IsSuccess(status)) status = Qor_RegProviderFindRegistration(hRegProvider, hPuid, 0, &p);
  if (Qor_IsFailure(status)) return status;
  const T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
  if (p->bIetf != 0) return e_Qor_Status_NotSupported;
  if (pSettings == nullptr) return e_Qor_Status_InvalidHandle;
  if (pSettings->bRegEventEnabled == 0) return e_Qor_Status_NotSupported;
  if (pSettings->pPrimary == nullptr) return e_Qor_Status_InvalidHandle;
  // A registration exists for the identity, but the implicit identities are kept with the primary
  // alone.
  if (pSettings->pPrimary != p) return e_Qor_Status_UnknownFailure;
  if (p->eState == e_Qor_RegState_Initialized || p->eState == e_Qor_RegState_Registering)
    return e_Qor_Status_IllegalState;
  if (p->eState == e_Qor_RegState_Deregistering || p->eState == e_Qor_RegState_Terminated)
    return e_Qor_Status_RegistrationFailure;
  if (p->pInfo->pIms == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_Bool bBarred = 0;
  if (p->pInfo->pIms->hBarredPuid != nullptr)
    QorRegUriEqual(p->pInfo->pIms->hBarredPuid, hPuid, &bBarred);
  // The lookup matches the barred identity too, but here it is answered as if it were unknown.
  if (bBarred != 0) return e_Qor_Status_NotFound;
  *ppPrimary = p;
  return e_Qor_Status_Success;
}

// Both conditions must hold for the same contact; an active contact with another event beside a
// terminated "created" one does not count.
bool HasActiveCreatedContact(const T_Qor_RegInfoRegistration* pEntry) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(pEntry->hContacts, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(pEntry->hContacts, i, &item);
    const auto* pContact = static_cast<const T_Qor_RegInfoContact*>(item);
    if (pContact->eState == e_Qor_RegInfoContact_Active &&
        pContact->eEvent == e_Qor_RegInfoEvent_Created)
      return true;
  }
  return false;
}

// Builds a new array of copied identities that belongs to the caller. An empty result is reported
// as "not found", never as a list of length 0.
T_Qor_Status ListCreated(const T_Qor_RegEventInfo* pInfo, T_Qor_HString** pphList,
                         T_Qor_UInt32* puiCount) {
  T_Qor_UInt32 entries = 0;
  Qor_VectorGetSize(pInfo->hRegistrations, &entries);
  if (entries == 0) return e_Qor_Status_NotFound;
  T_Qor_HString* phList = nullptr;
  // Room for every entry, as the number that qualifies is not known yet: with 3 entries of which 2
  // qualify, 3 slots are allocated and the count returned is 2.
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_HString) * entries, &phList);
  T_Qor_UInt32 listed = 0;
  for (T_Qor_UInt32 i = 0; Qor_IsSuccess(status) && i < entries; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(pInfo->hRegistrations, i, &item);
    const auto* pEntry = static_cast<const T_Qor_RegInfoRegistration*>(item);
    if (pEntry->eState == e_Qor_RegPuidState_Active && HasActiveCreatedContact(pEntry))
      status = Qor_StringCreateCopy(pEntry->hAor, &phList[listed++]);
  }
  if (Qor_IsSuccess(status) && listed == 0) status = e_Qor_Status_NotFound;
  // A partial list is not handed out: one failed copy discards the copies already made, and the
  // caller's pointer and count stay as they were.
  if (Qor_IsFailure(status)) {
    QorRegFreeTextArray(&phList, entries);
    return status;
  }
  *pphList = phList;
  *puiCount = listed;
  return e_Qor_Status_Success;
}

// Compares as URIs, not as handles; a comparison that fails counts as not listed.
bool Listed(T_Qor_Vector hList, T_Qor_HString hPuid) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hList, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hList, i, &item);
    T_Qor_Bool bEqual = 0;
    if (Qor_IsSuccess(QorRegUriEqual(static_cast<T_Qor_HString>(item), hPuid, &bEqual)) &&
        bEqual != 0)
      return true;
  }
  return false;
}

}  // namespace

// Reads the reginfo currently stored with the primary, not the recorded hImplicitPuids, so the
// answer follows the latest document taken. The outputs are cleared before the first lookup, and
// the caller sees null and 0 on a later failure.
T_Qor_Status Qor_RegProviderGetImplicitPUIDs(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                             T_Qor_HString** pphList, T_Qor_UInt32* puiCount) {
  if (hRegProvider == nullptr || hPuid == nullptr || pphList == nullptr || puiCount == nullptr)
    return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  *pphList = nullptr;
  *puiCount = 0;
  Qor_MutexGuard guard(hRegProvider->hMutex);
  T_Qor_Registration* pPrimary = nullptr;
  T_Qor_Status status = PrimaryOf(hRegProvider, hPuid, &pPrimary);
  // The primary can be registered before any document has arrived; there is nothing to list then,
  // and this is an error, not an empty answer.
  if (Qor_IsSuccess(status) && pPrimary->pInfo->pIms->pRegEventInfo == nullptr)
    status = e_Qor_Status_InvalidHandle;
  if (Qor_IsSuccess(status)) status = ListCreated(pPrimary->pInfo->pIms->pRegEventInfo, pphList, puiCount);
  return Qor_IsFailure(status) ? QOR_REG_FAIL(status) : status;
}

T_Qor_Status Qor_RegProviderAddImplicitPUIDs(T_Qor_RegProvider hRegProvider,
                                             T_Qor_Registration* p, const T_Qor_HString* phList,
                                             T_Qor_UInt32 uiCount) {
  if (hRegProvider == nullptr || p == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  const T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
  if (p->bIetf != 0) return QOR_REG_FAIL(e_Qor_Status_NotSupported);
  if (pSettings == nullptr || pSettings->pPrimary == nullptr || p->pInfo->pIms == nullptr)
    return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  if (pSettings->bRegEventEnabled == 0) return QOR_REG_FAIL(e_Qor_Status_NotSupported);
  if (pSettings->pPrimary != p) return QOR_REG_FAIL(e_Qor_Status_UnknownFailure);
  // A terminated primary takes no new identities, yet the caller gets a success because nothing
  // went wrong.
  if (p->eState == e_Qor_RegState_Terminated) return e_Qor_Status_Success;
  T_Qor_Vector hImplicit = p->pInfo->pIms->hImplicitPuids;
  // Each identity is stored before the next is checked, so repeats within phList are caught too:
  // the own identity, A and A again lead to one stored copy and one notice.
  for (T_Qor_UInt32 i = 0; i < uiCount; ++i) {
    T_Qor_Bool bOwn = 0;
    QorRegUriEqual(p->hPuid, phList[i], &bOwn);
    // The registration's own identity was announced with its 2xx already.
    if (bOwn != 0 || Listed(hImplicit, phList[i])) continue;
    T_Qor_HString hCopy = nullptr;
    T_Qor_Status status = Qor_StringCreateCopy(phList[i], &hCopy);
    // Once added, the copy belongs to the list and must not be destroyed here; only a copy that
    // could not be added is.
    if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(hImplicit, hCopy);
    if (Qor_IsFailure(status)) {
      Qor_StringDestroy(&hCopy);
      // Identities added before the failure stay recorded and announced; a second call with the
      // same list skips them and goes on with the rest.
      return QOR_REG_FAIL(status);
    }
    // Told only after the identity is in the list, so a subscriber that looks it up in the
    // callback finds it with the primary.
    Qor_RegProviderNotifyServiceRegistration(hRegProvider, hCopy, p->uiLineIndex);
  }
  return e_Qor_Status_Success;
}
