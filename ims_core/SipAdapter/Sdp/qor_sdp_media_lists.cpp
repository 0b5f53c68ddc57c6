// The lists of a media section: payload formats, textual format names, QoS
// preconditions, generic attributes and MSRP accept-types, with their copy.
#include "qor_sdp_internal.h"

namespace {

// Stores a copy of the text, so the caller keeps its own handle. The list takes over the copy when
// the add succeeds; until then it belongs to this function, which destroys it on failure so that
// it doesn't leak.
T_Qor_Status AppendText(T_Qor_Vector hList, T_Qor_HString hText) {
  T_Qor_HString hCopy = nullptr;
  T_Qor_Status status = Qor_SdpCopyLineText(hText, &hCopy);
  if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(hList, hCopy);
  if (Qor_IsFailure(status)) Qor_StringDestroy(&hCopy);
  return status;
}

// Both texts are copied, and the caller still owns the ones it passed in. *ppEntry is written on
// success and left alone on failure, so callers start with a null pointer. The subtype is handed
// to the copy helper without a null check here.
T_Qor_Status AcceptTypeCreate(T_Qor_HString hType, T_Qor_HString hSubtype,
                              T_Qor_SdpAcceptType** ppEntry) {
  T_Qor_SdpAcceptType* pEntry = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SdpAcceptType), &pEntry);
  if (Qor_IsFailure(status)) return status;
  *pEntry = {nullptr, nullptr};
  status = Qor_SdpCopyLineText(hType, &pEntry->hType);
  if (Qor_IsSuccess(status)) status = Qor_SdpCopyLineText(hSubtype, &pEntry->hSubtype);
  if (Qor_IsFailure(status)) {
    Qor_SdpAcceptTypeFree(&pEntry);
    return status;
  }
  *ppEntry = pEntry;
  return e_Qor_Status_Success;
}

// Copies the plain fields by struct assignment, but keeps the string that
// Qor_SdpPreconditionCreate made for the new record. The text is then carried over separately with
// Qor_SdpShareText.
T_Qor_Status PreconditionCopy(T_Qor_SdpPrecondition* pFrom, T_Qor_SdpPrecondition** ppCopy) {
  T_Qor_SdpPrecondition* pRecord = nullptr;
  SDP_PASS(Qor_SdpPreconditionCreate(&pRecord));
  // The assignment below overwrites hType with the source's handle. Without saving and restoring
  // the new record's own handle, that string would be lost and both records would release the same
  // one.
  T_Qor_HString hType = pRecord->hType;
  *pRecord = *pFrom;
  pRecord->hType = hType;
  const T_Qor_Status status = Qor_SdpShareText(pRecord->hType, pFrom->hType);
  if (Qor_IsFailure(status)) {
    Qor_SdpPreconditionFree(&pRecord);
    return status;
  }
  *ppCopy = pRecord;
  return e_Qor_Status_Success;
}

// Builds the copy through the same creation function as Qor_SdpMediaAddAttribute, so added and
// copied attributes are set up alike. The wrapper gives it the source-and-target form that
// Qor_SdpCopyList is called with.
T_Qor_Status AttributeCopy(T_Qor_SdpAttribute* pFrom, T_Qor_SdpAttribute** ppCopy) {
  return Qor_SdpAttributeCreate(pFrom->hName, pFrom->hValue, ppCopy);
}

// Passes both texts through AcceptTypeCreate again, so the copy gets its own strings and the same
// cleanup on failure as a newly added entry.
T_Qor_Status AcceptTypeCopy(T_Qor_SdpAcceptType* pFrom, T_Qor_SdpAcceptType** ppCopy) {
  return AcceptTypeCreate(pFrom->hType, pFrom->hSubtype, ppCopy);
}

// The entries are plain strings with no record around them, so they are copied with AppendText and
// not with Qor_SdpCopyList. Names copied before a failure stay in pCopy and are released together
// with that section.
T_Qor_Status CopyFormatNames(T_Qor_SdpMedia* pSource, T_Qor_SdpMedia* pCopy) {
  for (T_Qor_UInt32 i = 0; i < Qor_SdpCount(pSource->hFormatNames); ++i) {
    SDP_TRY(fnSdpMediaCopy, AppendText(pCopy->hFormatNames,
                                       Qor_SdpItem<T_Qor_HStringCell>(pSource->hFormatNames, i)));
  }
  return e_Qor_Status_Success;
}

}  // namespace

// Releases the two texts before the record that holds their handles. A null entry is accepted, but
// ppEntry itself is dereferenced at once and must not be null.
void Qor_SdpAcceptTypeFree(T_Qor_SdpAcceptType** ppEntry) {
  if (*ppEntry == nullptr) return;
  Qor_StringDestroy(&(*ppEntry)->hType);
  Qor_StringDestroy(&(*ppEntry)->hSubtype);
  Qor_Free(ppEntry);
}

// Expects pCopy to come straight from Qor_SdpMediaCreate: its lists must exist, and entries are
// added to what is there, not put in its place. Each call pairs a copy function with the release
// function for the same entry type, and the two must stay matched. A failure ends the run and
// leaves the lists copied so far to the caller's cleanup.
T_Qor_Status Qor_SdpMediaCopyLists(T_Qor_SdpMedia* pSource, T_Qor_SdpMedia* pCopy) {
  SDP_PASS(Qor_SdpCopyList(pSource->hFormats, pCopy->hFormats, Qor_SdpFormatCopy,
                           Qor_SdpFormatDestroy, fnSdpMediaCopy));
  SDP_PASS(Qor_SdpCopyList(pSource->hPreconditions, pCopy->hPreconditions, PreconditionCopy,
                           Qor_SdpPreconditionFree, fnSdpMediaCopy));
  SDP_PASS(CopyFormatNames(pSource, pCopy));
  SDP_PASS(Qor_SdpCopyList(pSource->hAttributes, pCopy->hAttributes, AttributeCopy,
                           Qor_SdpAttributeFree, fnSdpMediaCopy));
  return Qor_SdpCopyList(pSource->hAcceptTypes, pCopy->hAcceptTypes, AcceptTypeCopy,
                         Qor_SdpAcceptTypeFree, fnSdpMediaCopy);
}

// ---- Payload formats ---------------------------------------------------------------------

T_Qor_Status Qor_SdpMediaGetFormatCount(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* puiCount) {
  // Counts the entries in hFormats. Names added with Qor_SdpMediaAddFormatName live in a separate
  // list and are not included.
  if (hMedia == nullptr || puiCount == nullptr) return SDP_NULL(fnSdpMediaFormats);
  *puiCount = Qor_SdpCount(hMedia->hFormats);
  return e_Qor_Status_Success;
}

// The handle is borrowed: the format stays in the section's list, so the caller must not destroy
// it. It stops being valid once the format is removed or the section is destroyed.
T_Qor_Status Qor_SdpMediaGetFormatAt(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiIndex,
                                     T_Qor_HSdpFormat* phFormat) {
  if (hMedia == nullptr || phFormat == nullptr) return SDP_NULL(fnSdpMediaFormats);
  return Qor_SdpBorrowAt(hMedia->hFormats, uiIndex, fnSdpMediaFormats, phFormat);
}

// The caller does not pass in a format but receives the handle of a new one to fill in. The
// section releases it with the rest of its list, so the caller must not destroy it.
T_Qor_Status Qor_SdpMediaAddFormat(T_Qor_HSdpMedia hMedia, T_Qor_HSdpFormat* phFormat) {
  if (hMedia == nullptr || phFormat == nullptr) return SDP_NULL(fnSdpMediaFormats);
  return Qor_SdpAddNew(hMedia->hFormats, Qor_SdpFormatCreate, Qor_SdpFormatDestroy,
                       fnSdpMediaFormats, phFormat);
}

// Looks the format up first, so a failed lookup returns before anything is freed. The list stores
// bare pointers, which is why the format is destroyed here in its own step besides removing the
// list entry. Any handle to it that was fetched earlier becomes invalid.
T_Qor_Status Qor_SdpMediaRemoveFormatAt(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiIndex) {
  if (hMedia == nullptr) return SDP_NULL(fnSdpMediaFormats);
  void* pItem = nullptr;
  SDP_PASS(Qor_SdpItemAt(hMedia->hFormats, uiIndex, fnSdpMediaFormats, &pItem));
  T_Qor_HSdpFormat hFormat = static_cast<T_Qor_HSdpFormat>(pItem);
  Qor_SdpFormatDestroy(&hFormat);
  SDP_TRY(fnSdpMediaFormats, Qor_VectorRemoveItemAt(hMedia->hFormats, uiIndex));
  return e_Qor_Status_Success;
}

// Adds to the textual names and leaves the payload formats alone. The name is copied, so the
// caller may release its own string afterwards.
T_Qor_Status Qor_SdpMediaAddFormatName(T_Qor_HSdpMedia hMedia, T_Qor_HString hName) {
  if (hMedia == nullptr || hName == nullptr) return SDP_NULL(fnSdpMediaFormats);
  SDP_TRY(fnSdpMediaFormats, AppendText(hMedia->hFormatNames, hName));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpMediaGetFormatNameCount(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* puiCount) {
  if (hMedia == nullptr || puiCount == nullptr) return SDP_NULL(fnSdpMediaFormats);
  *puiCount = Qor_SdpCount(hMedia->hFormatNames);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpMediaGetFormatNameAt(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiIndex,
                                         T_Qor_HString* phName) {
  if (hMedia == nullptr || phName == nullptr) return SDP_NULL(fnSdpMediaFormats);
  void* pItem = nullptr;
  SDP_PASS(Qor_SdpItemAt(hMedia->hFormatNames, uiIndex, fnSdpMediaFormats, &pItem));
  // Unlike Qor_SdpMediaGetFormatAt, which lends out the stored object, this goes through
  // Qor_SdpGetText, whose result the caller has to destroy.
  return Qor_SdpGetText(static_cast<T_Qor_HString>(pItem), phName);
}

// ---- QoS preconditions -------------------------------------------------------------------

T_Qor_Status Qor_SdpMediaAddPrecondition(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* puiIndex) {
  if (hMedia == nullptr || puiIndex == nullptr) return SDP_NULL(fnSdpMediaPrecondition);
  T_Qor_SdpPrecondition* pRecord = nullptr;
  SDP_TRY(fnSdpMediaPrecondition, Qor_SdpPreconditionCreate(&pRecord));
  SDP_PASS(Qor_SdpAppendOwned(hMedia->hPreconditions, pRecord, Qor_SdpPreconditionFree,
                              fnSdpMediaPrecondition));
  *puiIndex = Qor_SdpCount(hMedia->hPreconditions) - 1;
  return e_Qor_Status_Success;
}

// Overwrites all four values of an existing record, so the index must come from an earlier add or
// lie below the current count. Strength comes before status here, while
// Qor_SdpMediaGetPrecondition takes status before strength.
T_Qor_Status Qor_SdpMediaSetPrecondition(T_Qor_HSdpMedia hMedia, e_Qor_SdpPreconditionLine eLine,
                                         e_Qor_SdpPreconditionStrength eStrength,
                                         e_Qor_SdpPreconditionStatus eStatus,
                                         e_Qor_SdpPreconditionDirection eDirection,
                                         T_Qor_UInt32 uiIndex) {
  if (hMedia == nullptr) return SDP_NULL(fnSdpMediaPrecondition);
  T_Qor_SdpPrecondition* pRecord = nullptr;
  SDP_PASS(Qor_SdpBorrowAt(hMedia->hPreconditions, uiIndex, fnSdpMediaPrecondition, &pRecord));
  // The type text is fixed and not chosen by the caller. It is assigned first because it is the
  // one step that can fail on the record, so an error leaves the four values below as they were.
  SDP_TRY(fnSdpMediaPrecondition, Qor_StringAssignAscii(pRecord->hType, "qos"));
  pRecord->eLine = eLine;
  pRecord->eStrength = eStrength;
  pRecord->eStatus = eStatus;
  pRecord->eDirection = eDirection;
  return e_Qor_Status_Success;
}

// The four outputs are written together after the lookup has succeeded. With a bad index they keep
// whatever the caller had in them, so check the status before reading them.
T_Qor_Status Qor_SdpMediaGetPrecondition(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiIndex,
                                         e_Qor_SdpPreconditionLine* peLine,
                                         e_Qor_SdpPreconditionStatus* peStatus,
                                         e_Qor_SdpPreconditionStrength* peStrength,
                                         e_Qor_SdpPreconditionDirection* peDirection) {
  if (hMedia == nullptr || peLine == nullptr || peStatus == nullptr || peStrength == nullptr ||
      peDirection == nullptr) {
    return SDP_NULL(fnSdpMediaPrecondition);
  }
  T_Qor_SdpPrecondition* pRecord = nullptr;
  SDP_PASS(Qor_SdpBorrowAt(hMedia->hPreconditions, uiIndex, fnSdpMediaPrecondition, &pRecord));
  *peLine = pRecord->eLine;
  *peStatus = pRecord->eStatus;
  *peStrength = pRecord->eStrength;
  *peDirection = pRecord->eDirection;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpMediaGetPreconditionCount(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* puiCount) {
  if (hMedia == nullptr || puiCount == nullptr) return SDP_NULL(fnSdpMediaPrecondition);
  *puiCount = Qor_SdpCount(hMedia->hPreconditions);
  return e_Qor_Status_Success;
}

// Frees the record before dropping its list entry, after a successful lookup. An index names a
// position and not a record, so those handed out by Qor_SdpMediaAddPrecondition should be looked
// up again after a removal.
T_Qor_Status Qor_SdpMediaRemovePreconditionAt(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiIndex) {
  if (hMedia == nullptr) return SDP_NULL(fnSdpMediaPrecondition);
  T_Qor_SdpPrecondition* pRecord = nullptr;
  SDP_PASS(Qor_SdpBorrowAt(hMedia->hPreconditions, uiIndex, fnSdpMediaPrecondition, &pRecord));
  Qor_SdpPreconditionFree(&pRecord);
  SDP_TRY(fnSdpMediaPrecondition, Qor_VectorRemoveItemAt(hMedia->hPreconditions, uiIndex));
  return e_Qor_Status_Success;
}

// ---- Attributes and accept-types ---------------------------------------------------------

// A null text is refused before anything is added, so a failed call leaves
// no half-filled entry that the writer would put on the wire.
T_Qor_Status Qor_SdpMediaAddAttribute(T_Qor_HSdpMedia hMedia, T_Qor_HString hName,
                                      T_Qor_HString hValue) {
  if (hMedia == nullptr || hName == nullptr || hValue == nullptr)
    return SDP_NULL(fnSdpMediaAttribute);
  T_Qor_SdpAttribute* pRecord = nullptr;
  SDP_TRY(fnSdpMediaAttribute, Qor_SdpAttributeCreate(hName, hValue, &pRecord));
  // Ownership of the record moves to the list here. The release function goes along so that the
  // helper can dispose of the record if it can't be added.
  return Qor_SdpAppendOwned(hMedia->hAttributes, pRecord, Qor_SdpAttributeFree,
                            fnSdpMediaAttribute);
}

// Searches from the front, so with two attributes of the same name the one added first is
// returned. To read a later duplicate, this call is not enough.
T_Qor_Status Qor_SdpMediaGetAttributeValue(T_Qor_HSdpMedia hMedia, T_Qor_HString hName,
                                           T_Qor_HString* phValue) {
  if (hMedia == nullptr || hName == nullptr || phValue == nullptr)
    return SDP_NULL(fnSdpMediaAttribute);
  for (T_Qor_UInt32 i = 0; i < Qor_SdpCount(hMedia->hAttributes); ++i) {
    const T_Qor_SdpAttribute* pRecord = Qor_SdpItem<T_Qor_SdpAttribute>(hMedia->hAttributes, i);
    // Starts as a mismatch. An entry counts as found when the comparison itself succeeds and gives
    // 0; a comparison that fails is treated as no match and the search goes on.
    T_Qor_Int8 result = 1;
    if (Qor_IsSuccess(Qor_StringCompare(pRecord->hName, hName, &result)) && result == 0) {
      return Qor_SdpGetText(pRecord->hValue, phValue);
    }
  }
  return e_Qor_Status_Success;
}

// The type is required, but a null subtype is not refused here and goes on to AcceptTypeCreate.
// Both texts are copied before the entry joins the list, so an entry with just one text copied is
// not added.
T_Qor_Status Qor_SdpMediaAddAcceptType(T_Qor_HSdpMedia hMedia, T_Qor_HString hType,
                                       T_Qor_HString hSubtype) {
  if (hMedia == nullptr || hType == nullptr) return SDP_NULL(fnSdpMediaAcceptType);
  T_Qor_SdpAcceptType* pEntry = nullptr;
  SDP_TRY(fnSdpMediaAcceptType, AcceptTypeCreate(hType, hSubtype, &pEntry));
  return Qor_SdpAppendOwned(hMedia->hAcceptTypes, pEntry, Qor_SdpAcceptTypeFree,
                            fnSdpMediaAcceptType);
}

T_Qor_Status Qor_SdpMediaGetAcceptTypeCount(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* puiCount) {
  if (hMedia == nullptr || puiCount == nullptr) return SDP_NULL(fnSdpMediaAcceptType);
  *puiCount = Qor_SdpCount(hMedia->hAcceptTypes);
  return e_Qor_Status_Success;
}

// Hands out both texts or neither. The caller owns the two strings after success and has to
// destroy them.
T_Qor_Status Qor_SdpMediaGetAcceptTypeAt(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiIndex,
                                         T_Qor_HString* phType, T_Qor_HString* phSubtype) {
  if (hMedia == nullptr || phType == nullptr || phSubtype == nullptr)
    return SDP_NULL(fnSdpMediaAcceptType);
  T_Qor_SdpAcceptType* pEntry = nullptr;
  SDP_PASS(Qor_SdpBorrowAt(hMedia->hAcceptTypes, uiIndex, fnSdpMediaAcceptType, &pEntry));
  SDP_PASS(Qor_SdpGetText(pEntry->hType, phType));
  const T_Qor_Status status = Qor_SdpGetText(pEntry->hSubtype, phSubtype);
  // The type was already handed out by the call above. It is taken back here, since a caller that
  // sees a failure would not expect to have a string to release.
  if (Qor_IsFailure(status)) Qor_StringDestroy(phType);
  return status;
}

// Follows the same order as the other removals: look up, free the entry with its two texts, then
// drop the list slot. Strings obtained earlier from Qor_SdpMediaGetAcceptTypeAt belong to the
// caller and still have to be destroyed there.
T_Qor_Status Qor_SdpMediaRemoveAcceptTypeAt(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiIndex) {
  if (hMedia == nullptr) return SDP_NULL(fnSdpMediaAcceptType);
  T_Qor_SdpAcceptType* pEntry = nullptr;
  SDP_PASS(Qor_SdpBorrowAt(hMedia->hAcceptTypes, uiIndex, fnSdpMediaAcceptType, &pEntry));
  Qor_SdpAcceptTypeFree(&pEntry);
  SDP_TRY(fnSdpMediaAcceptType, Qor_VectorRemoveItemAt(hMedia->hAcceptTypes, uiIndex));
  return e_Qor_Status_Success;
}
