// The session object: creation with its defaults, deep copy and release,
// origin, name, connection and times, session attributes, groups and the
// list of media sections.
#include "qor_sdp_internal.h"

#include <utility>

namespace {

// Qor_SdpCreate writes these through pointers to members once the strings exist. The session texts
// not named here start as null strings.
const std::pair<T_Qor_HString T_Qor_Sdp::*, const char*> kDefaultTexts[] = {
    {&T_Qor_Sdp::hOriginNetworkType, "IN"},
    {&T_Qor_Sdp::hOriginAddressType, "IP4"},
    {&T_Qor_Sdp::hConnectionNetworkType, "IN"},
    {&T_Qor_Sdp::hConnectionAddressType, "IP4"}};

}  // namespace

// The one list of the session's text fields, used by creation, copy and release alike. It fills
// the caller's array with the addresses of the fields, valid as long as the session, and returns
// that array so the call can be nested. A new text field must be added here and counted in
// kSdpSessionTextCount: with the count raised alone, the last entry would be a null pointer that
// CopyFields dereferences.
T_Qor_HString* const* Qor_SdpSessionTexts(T_Qor_Sdp* pSdp,
                                          T_Qor_HString* (&texts)[kSdpSessionTextCount]) {
  T_Qor_HString* const fields[kSdpSessionTextCount] = {
      &pSdp->hOriginUser,        &pSdp->hOriginSessionId,       &pSdp->hOriginSessionVersion,
      &pSdp->hOriginNetworkType, &pSdp->hOriginAddressType,     &pSdp->hOriginAddress,
      &pSdp->hSessionName,       &pSdp->hConnectionNetworkType, &pSdp->hConnectionAddressType,
      &pSdp->hConnectionAddress};
  for (T_Qor_UInt32 i = 0; i < kSdpSessionTextCount; ++i) texts[i] = fields[i];
  return texts;
}

namespace {

// The mid bytes are a separate allocation reached through the record, so they have to be released
// before it.
void GroupFree(T_Qor_SdpGroup** ppGroup) {
  if (*ppGroup == nullptr) return;
  Qor_Free(&(*ppGroup)->pMids);
  Qor_Free(ppGroup);
}

// A group record with its own copy of the mid bytes.
T_Qor_Status GroupCreate(T_Qor_UInt8 ucCount, const T_Qor_UInt8* pMids,
                         e_Qor_SdpGroupSemantics eSemantics, T_Qor_SdpGroup** ppGroup) {
  T_Qor_SdpGroup* pGroup = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SdpGroup), &pGroup);
  if (Qor_IsFailure(status)) return status;
  *pGroup = {eSemantics, ucCount, nullptr};
  // An empty group keeps a null pMids and allocates nothing; readers must go by ucCount.
  if (ucCount > 0) {
    status = Qor_AllocT(ucCount, &pGroup->pMids);
    if (Qor_IsSuccess(status)) status = Qor_MemCopyRaw(pGroup->pMids, pMids, ucCount);
  }
  // pMids was set to null before its allocation, so GroupFree can release the record whether the
  // allocation or the byte copy failed.
  if (Qor_IsFailure(status)) {
    GroupFree(&pGroup);
    return status;
  }
  *ppGroup = pGroup;
  return e_Qor_Status_Success;
}

// Stops at the first failure. The lists not reached stay null from the zeroed session, and
// Qor_SdpCreate then destroys the whole.
T_Qor_Status CreateLists(T_Qor_Sdp* pSdp) {
  T_Qor_Vector* const lists[] = {&pSdp->hGroups, &pSdp->hAttributes, &pSdp->hMedia};
  for (T_Qor_Vector* phList : lists) SDP_PASS(Qor_VectorCreate(phList));
  return e_Qor_Status_Success;
}

// Steps that copy the session's own fields; the lists are copied afterwards.
T_Qor_Status CopyFields(T_Qor_Sdp* pSource, T_Qor_Sdp* pCopy) {
  T_Qor_HString* source[kSdpSessionTextCount];
  T_Qor_HString* copy[kSdpSessionTextCount];
  Qor_SdpSessionTexts(pSource, source);
  Qor_SdpSessionTexts(pCopy, copy);
  // Both arrays come from Qor_SdpSessionTexts, so index i is the same field on both sides. The
  // target strings already exist with their defaults and are overwritten here. A text that does
  // not fit one line fails the whole copy, whereas an attribute with the same defect is merely
  // left out.
  for (T_Qor_UInt32 i = 0; i < kSdpSessionTextCount; ++i)
    SDP_PASS(Qor_SdpShareText(*copy[i], *source[i]));
  pCopy->uiVersion = pSource->uiVersion;
  pCopy->iStartTime = pSource->iStartTime;
  pCopy->iStopTime = pSource->iStopTime;
  pCopy->bAutoAnswer = pSource->bAutoAnswer;
  // The bandwidth is optional: a new session has a null pointer, which stays null when the source
  // has none.
  if (pSource->pBandwidth == nullptr) return e_Qor_Status_Success;
  SDP_TRY(fnSdpCopy, Qor_SdpBandwidthCreate(&pCopy->pBandwidth));
  *pCopy->pBandwidth = *pSource->pBandwidth;
  return e_Qor_Status_Success;
}

// A session attribute that cannot be copied is left out; the copy goes on.
void CopyAttributes(T_Qor_Sdp* pSource, T_Qor_Sdp* pCopy) {
  for (T_Qor_UInt32 i = 0; i < Qor_SdpCount(pSource->hAttributes); ++i) {
    const T_Qor_SdpAttribute* pAttribute = Qor_SdpItem<T_Qor_SdpAttribute>(pSource->hAttributes, i);
    // An attribute without a value passes a null hValue, which is accepted, so it has no value in
    // the copy either. The status is dropped so that the loop continues.
    Qor_SdpAddAttribute(pCopy, pAttribute->hName, pAttribute->hValue);
  }
}

T_Qor_Status CopyMediaAndGroups(T_Qor_Sdp* pSource, T_Qor_Sdp* pCopy) {
  // Each media section is duplicated by Qor_SdpMediaCopy, so the two sessions can be destroyed
  // independently.
  SDP_PASS(Qor_SdpCopyList(pSource->hMedia, pCopy->hMedia, Qor_SdpMediaCopy, Qor_SdpMediaDestroy,
                           fnSdpCopy));
  for (T_Qor_UInt32 i = 0; i < Qor_SdpCount(pSource->hGroups); ++i) {
    const T_Qor_SdpGroup* pGroup = Qor_SdpItem<T_Qor_SdpGroup>(pSource->hGroups, i);
    T_Qor_SdpGroup* pGroupCopy = nullptr;
    // Qor_SdpAddGroup copies the mid bytes, so source and copy share no array. The returned record
    // is not needed, but a null output pointer would be rejected.
    SDP_PASS(
        Qor_SdpAddGroup(pCopy, pGroup->ucCount, pGroup->pMids, pGroup->eSemantics, &pGroupCopy));
  }
  return e_Qor_Status_Success;
}

}  // namespace

// On failure *phSdp is null and nothing is left to release. The new session has its three lists
// and all its strings, which the setters rely on.
T_Qor_Status Qor_SdpCreate(T_Qor_HSdp* phSdp) {
  if (phSdp == nullptr) return SDP_NULL(fnSdpCreate);
  *phSdp = nullptr;
  T_Qor_Sdp* pSdp = nullptr;
  SDP_TRY(fnSdpCreate, Qor_AllocT(sizeof(T_Qor_Sdp), &pSdp));
  *pSdp = T_Qor_Sdp{};
  // The times start as kSdpAbsent and not as the zero left by the initialisation, because 0 is a
  // time a caller can set.
  pSdp->iStartTime = kSdpAbsent;
  pSdp->iStopTime = kSdpAbsent;
  T_Qor_HString* texts[kSdpSessionTextCount];
  T_Qor_Status status = CreateLists(pSdp);
  if (Qor_IsSuccess(status))
    status = Qor_SdpCreateStrings(Qor_SdpSessionTexts(pSdp, texts), kSdpSessionTextCount);
  // The defaults can be assigned only after the strings are created; once a step has failed, the
  // remaining rounds do nothing.
  for (const auto& text : kDefaultTexts) {
    if (Qor_IsSuccess(status)) status = Qor_StringAssignAscii(pSdp->*text.first, text.second);
  }
  // Destroying a partly built session relies on the zeroing above: members not reached yet are
  // null and not stray pointers.
  if (Qor_IsFailure(status)) {
    Qor_SdpDestroy(&pSdp);
    return SDP_FAIL(fnSdpCreate, status);
  }
  *phSdp = pSdp;
  return e_Qor_Status_Success;
}

// A null pointer or a null handle is accepted. Media handles from Qor_SdpGetMediaAt and groups
// from Qor_SdpAddGroup belong to the lists released here and must not be used afterwards.
void Qor_SdpDestroy(T_Qor_HSdp* phSdp) {
  if (phSdp == nullptr || *phSdp == nullptr) return;
  T_Qor_Sdp* pSdp = *phSdp;
  Qor_SdpFreeList(&pSdp->hMedia, Qor_SdpMediaDestroy);
  Qor_SdpFreeList(&pSdp->hGroups, GroupFree);
  Qor_SdpFreeList(&pSdp->hAttributes, Qor_SdpAttributeFree);
  T_Qor_HString* texts[kSdpSessionTextCount];
  Qor_SdpDestroyStrings(Qor_SdpSessionTexts(pSdp, texts), kSdpSessionTextCount);
  Qor_Free(&pSdp->pBandwidth);
  Qor_Free(phSdp);
}

// The copy is built under a local handle and handed over only when complete, so the caller sees a
// whole session or null.
T_Qor_Status Qor_SdpCopy(T_Qor_HSdp hSdp, T_Qor_HSdp* phCopy) {
  if (hSdp == nullptr || phCopy == nullptr) return SDP_NULL(fnSdpCopy);
  *phCopy = nullptr;
  T_Qor_HSdp hCopy = nullptr;
  SDP_PASS(Qor_SdpCreate(&hCopy));
  T_Qor_Status status = CopyFields(hSdp, hCopy);
  if (Qor_IsSuccess(status)) {
    // Returns no status, since a lost attribute does not fail the copy; the fields before it and
    // the media and groups after it do.
    CopyAttributes(hSdp, hCopy);
    status = CopyMediaAndGroups(hSdp, hCopy);
  }
  if (Qor_IsFailure(status)) {
    Qor_SdpDestroy(&hCopy);
    return SDP_FAIL(fnSdpCopy, status);
  }
  *phCopy = hCopy;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpSetVersion(T_Qor_HSdp hSdp, T_Qor_UInt32 uiVersion) {
  return Qor_SdpSetField(hSdp, &T_Qor_Sdp::uiVersion, uiVersion, fnSdpSession);
}

// The texts are assigned one by one and the first failure returns, so fields set before it keep
// their new values. A null session id or version is caught only by Qor_SdpShareText, after the
// user has been replaced.
T_Qor_Status Qor_SdpSetOrigin(T_Qor_HSdp hSdp, T_Qor_HString hUser, T_Qor_HString hSessionId,
                              T_Qor_HString hSessionVersion, T_Qor_HString hAddress,
                              T_Qor_UInt32 bIPv4) {
  if (hSdp == nullptr || hUser == nullptr || hAddress == nullptr) return SDP_NULL(fnSdpSession);
  SDP_PASS(Qor_SdpShareText(hSdp->hOriginUser, hUser));
  SDP_PASS(Qor_SdpShareText(hSdp->hOriginSessionId, hSessionId));
  SDP_PASS(Qor_SdpShareText(hSdp->hOriginSessionVersion, hSessionVersion));
  SDP_PASS(Qor_SdpShareText(hSdp->hOriginAddress, hAddress));
  // Only the low byte of the flag is looked at. A nonzero one leaves the address type as it
  // stands, which is "IP4" on a new session.
  if (static_cast<T_Qor_UInt8>(bIPv4) == 0)
    SDP_TRY(fnSdpSession, Qor_StringAssignAscii(hSdp->hOriginAddressType, "IP6"));
  return e_Qor_Status_Success;
}

// This and the accessors down to Qor_SdpSetConnectionAddress differ only in the member they name
// and in reading or writing it. A further text field needs its pair here and an entry in
// Qor_SdpSessionTexts, without which it would not be created, copied or destroyed.
T_Qor_Status Qor_SdpGetOriginVersion(T_Qor_HSdp hSdp, T_Qor_HString* phVersion) {
  return Qor_SdpGetTextField(hSdp, &T_Qor_Sdp::hOriginSessionVersion, phVersion, fnSdpSession);
}

T_Qor_Status Qor_SdpSetOriginVersion(T_Qor_HSdp hSdp, T_Qor_HString hVersion) {
  return Qor_SdpSetTextField(hSdp, &T_Qor_Sdp::hOriginSessionVersion, hVersion, fnSdpSession);
}

T_Qor_Status Qor_SdpGetSessionName(T_Qor_HSdp hSdp, T_Qor_HString* phName) {
  return Qor_SdpGetTextField(hSdp, &T_Qor_Sdp::hSessionName, phName, fnSdpSession);
}

T_Qor_Status Qor_SdpSetSessionName(T_Qor_HSdp hSdp, T_Qor_HString hName) {
  return Qor_SdpSetTextField(hSdp, &T_Qor_Sdp::hSessionName, hName, fnSdpSession);
}

T_Qor_Status Qor_SdpGetConnectionAddressType(T_Qor_HSdp hSdp, T_Qor_HString* phType) {
  return Qor_SdpGetTextField(hSdp, &T_Qor_Sdp::hConnectionAddressType, phType, fnSdpSession);
}

T_Qor_Status Qor_SdpSetConnectionAddressType(T_Qor_HSdp hSdp, T_Qor_HString hType) {
  return Qor_SdpSetTextField(hSdp, &T_Qor_Sdp::hConnectionAddressType, hType, fnSdpSession);
}

T_Qor_Status Qor_SdpGetConnectionAddress(T_Qor_HSdp hSdp, T_Qor_HString* phAddress) {
  return Qor_SdpGetTextField(hSdp, &T_Qor_Sdp::hConnectionAddress, phAddress, fnSdpSession);
}

T_Qor_Status Qor_SdpSetConnectionAddress(T_Qor_HSdp hSdp, T_Qor_HString hAddress) {
  return Qor_SdpSetTextField(hSdp, &T_Qor_Sdp::hConnectionAddress, hAddress, fnSdpSession);
}

// The fields are signed, so a value above 2147483647 is held as a negative number: 4000000000
// becomes -294967296. Code that reads them must convert back to unsigned. The two times are not
// compared with each other.
T_Qor_Status Qor_SdpSetTimes(T_Qor_HSdp hSdp, T_Qor_UInt32 uiStart, T_Qor_UInt32 uiStop) {
  if (hSdp == nullptr) return SDP_NULL(fnSdpSession);
  hSdp->iStartTime = static_cast<T_Qor_Int32>(uiStart);
  hSdp->iStopTime = static_cast<T_Qor_Int32>(uiStop);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpGetAttributeCount(T_Qor_HSdp hSdp, T_Qor_UInt32* puiCount) {
  if (hSdp == nullptr || puiCount == nullptr) return SDP_NULL(fnSdpAttribute);
  *puiCount = Qor_SdpCount(hSdp->hAttributes);
  return e_Qor_Status_Success;
}

// The name is required but the value may be null, for attributes that are a bare word. Both texts
// are copied, and one holding CR, LF or NUL is refused.
T_Qor_Status Qor_SdpAddAttribute(T_Qor_HSdp hSdp, T_Qor_HString hName, T_Qor_HString hValue) {
  if (hSdp == nullptr || hName == nullptr) return SDP_NULL(fnSdpAttribute);
  T_Qor_SdpAttribute* pAttribute = nullptr;
  SDP_TRY(fnSdpAttribute, Qor_SdpAttributeCreate(hName, hValue, &pAttribute));
  return Qor_SdpAppendOwned(hSdp->hAttributes, pAttribute, Qor_SdpAttributeFree, fnSdpAttribute);
}

// The caller receives its own copies and must destroy them; the value is null for an attribute
// without one. A bad index leaves both outputs untouched.
T_Qor_Status Qor_SdpGetAttributeAt(T_Qor_HSdp hSdp, T_Qor_UInt32 uiIndex, T_Qor_HString* phName,
                                   T_Qor_HString* phValue) {
  if (hSdp == nullptr || phName == nullptr || phValue == nullptr) return SDP_NULL(fnSdpAttribute);
  void* pItem = nullptr;
  SDP_PASS(Qor_SdpItemAt(hSdp->hAttributes, uiIndex, fnSdpAttribute, &pItem));
  if (pItem == nullptr) return QOR_CATCH(kSdpModule, fnSdpAttribute, e_Qor_Status_NotFound);
  const T_Qor_SdpAttribute* pAttribute = static_cast<T_Qor_SdpAttribute*>(pItem);
  SDP_PASS(Qor_SdpGetText(pAttribute->hName, phName));
  const T_Qor_Status status = Qor_SdpGetText(pAttribute->hValue, phValue);
  // The name was already copied, so it is released here; otherwise a failed call would leave the
  // caller a string to destroy.
  if (Qor_IsFailure(status)) Qor_StringDestroy(phName);
  return status;
}

T_Qor_Status Qor_SdpRemoveAttributeAt(T_Qor_HSdp hSdp, T_Qor_UInt32 uiIndex) {
  if (hSdp == nullptr) return SDP_NULL(fnSdpAttribute);
  void* pItem = nullptr;
  // The pointer is fetched before the removal, because afterwards the vector no longer leads to
  // the record. It is freed last, so a failed removal leaves the list with a valid entry.
  SDP_PASS(Qor_SdpItemAt(hSdp->hAttributes, uiIndex, fnSdpAttribute, &pItem));
  SDP_TRY(fnSdpAttribute, Qor_VectorRemoveItemAt(hSdp->hAttributes, uiIndex));
  T_Qor_SdpAttribute* pAttribute = static_cast<T_Qor_SdpAttribute*>(pItem);
  Qor_SdpAttributeFree(&pAttribute);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpGetGroupCount(T_Qor_HSdp hSdp, T_Qor_UInt32* puiCount) {
  if (hSdp == nullptr || puiCount == nullptr) return SDP_NULL(fnSdpGroup);
  *puiCount = Qor_SdpCount(hSdp->hGroups);
  return e_Qor_Status_Success;
}

// The mid bytes are copied, so the caller keeps its array; a null array is allowed only with a
// count of 0. The record handed back stays in the session's list and must not be freed by the
// caller.
T_Qor_Status Qor_SdpAddGroup(T_Qor_HSdp hSdp, T_Qor_UInt8 ucCount, const T_Qor_UInt8* pMids,
                             e_Qor_SdpGroupSemantics eSemantics, T_Qor_SdpGroup** ppGroup) {
  if (hSdp == nullptr || ppGroup == nullptr || (ucCount > 0 && pMids == nullptr))
    return SDP_NULL(fnSdpGroup);
  T_Qor_SdpGroup* pGroup = nullptr;
  SDP_TRY(fnSdpGroup, GroupCreate(ucCount, pMids, eSemantics, &pGroup));
  SDP_PASS(Qor_SdpAppendOwned(hSdp->hGroups, pGroup, GroupFree, fnSdpGroup));
  *ppGroup = pGroup;
  return e_Qor_Status_Success;
}

// The caller gets its own copy of the mids and must free it; for an empty group that is null with
// a count of 0. The index is one byte, so it reaches the groups 0 to 255.
T_Qor_Status Qor_SdpGetGroup(T_Qor_HSdp hSdp, T_Qor_UInt8 ucIndex, T_Qor_UInt8* pucCount,
                             T_Qor_UInt8** ppMids, e_Qor_SdpGroupSemantics* peSemantics) {
  if (hSdp == nullptr || pucCount == nullptr || ppMids == nullptr || peSemantics == nullptr) {
    return SDP_NULL(fnSdpGroup);
  }
  T_Qor_SdpGroup* pGroup = nullptr;
  SDP_PASS(Qor_SdpBorrowAt(hSdp->hGroups, ucIndex, fnSdpGroup, &pGroup));
  T_Qor_UInt8* pMids = nullptr;
  if (pGroup->ucCount > 0) {
    // Allocated before any output is written, so a failure here leaves all three outputs as they
    // were.
    SDP_TRY(fnSdpGroup, Qor_AllocT(pGroup->ucCount, &pMids));
    Qor_MemCopyRaw(pMids, pGroup->pMids, pGroup->ucCount);
  }
  *pucCount = pGroup->ucCount;
  *ppMids = pMids;
  *peSemantics = pGroup->eSemantics;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpGetMediaCount(T_Qor_HSdp hSdp, T_Qor_UInt32* puiCount) {
  if (hSdp == nullptr || puiCount == nullptr) return SDP_NULL(fnSdpMediaList);
  *puiCount = Qor_SdpCount(hSdp->hMedia);
  return e_Qor_Status_Success;
}

// The handle is borrowed: the section stays in the session's list, and changes made through it are
// changes to the session.
T_Qor_Status Qor_SdpGetMediaAt(T_Qor_HSdp hSdp, T_Qor_UInt32 uiIndex, T_Qor_HSdpMedia* phMedia) {
  if (hSdp == nullptr || phMedia == nullptr) return SDP_NULL(fnSdpMediaList);
  return Qor_SdpBorrowAt(hSdp->hMedia, uiIndex, fnSdpMediaList, phMedia);
}

// The new section joins hMedia, whose entries Qor_SdpDestroy releases, so the caller fills it in
// through the handle but does not destroy it.
T_Qor_Status Qor_SdpAddMedia(T_Qor_HSdp hSdp, T_Qor_HSdpMedia* phMedia) {
  if (hSdp == nullptr || phMedia == nullptr) return SDP_NULL(fnSdpMediaList);
  return Qor_SdpAddNew(hSdp->hMedia, Qor_SdpMediaCreate, Qor_SdpMediaDestroy, fnSdpMediaList,
                       phMedia);
}
