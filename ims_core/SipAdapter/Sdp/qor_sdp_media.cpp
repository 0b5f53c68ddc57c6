// Media sections: creation with their defaults, deep copy and release, and
// the operations on the "m=" line, connection, bandwidth and rtcp data.
// Lists of the section (formats, preconditions, attributes, accept-types)
// live in qor_sdp_media_lists.cpp.
#include "qor_sdp_internal.h"

namespace {

// Fills the caller's array with the addresses of the three text handles, so creation, copy and
// release can loop over them. The order matters in CopyScalars, which pairs source and copy by
// index. The returned pointer is the caller's own array, so it is valid just as long as that array
// and the section are.
T_Qor_HString* const* MediaTexts(T_Qor_SdpMedia* pMedia, T_Qor_HString* (&texts)[3]) {
  texts[0] = &pMedia->hType;
  texts[1] = &pMedia->hProtocol;
  texts[2] = &pMedia->hPath;
  return texts;
}

// Gathers the addresses of the list handles for CreateLists. Qor_SdpMediaDestroy and
// Qor_SdpMediaCopyLists name the lists one by one, because their entries need different release
// and copy functions, so a new list has to be added in those places too.
T_Qor_Vector* const* MediaLists(T_Qor_SdpMedia* pMedia, T_Qor_Vector* (&lists)[5]) {
  lists[0] = &pMedia->hFormats;
  lists[1] = &pMedia->hFormatNames;
  lists[2] = &pMedia->hPreconditions;
  lists[3] = &pMedia->hAttributes;
  lists[4] = &pMedia->hAcceptTypes;
  return lists;
}

// Must run before anything in the section can fail. The raw allocation is first overwritten with a
// value-initialised record, so a half-built section can go through Qor_SdpMediaDestroy without
// meeting stray handles. The sentinels are then set for fields where a plain zero would not say
// "not given".
void SetDefaults(T_Qor_SdpMedia* pMedia) {
  *pMedia = T_Qor_SdpMedia{};
  pMedia->iPort = kSdpPortNotSet;
  pMedia->iPtime = kSdpAbsent;
  pMedia->iMaxptime = kSdpAbsent;
  pMedia->eDirection = e_Qor_SdpDirection_None;
  pMedia->iMid = kSdpAbsent;
}

// Stops at the first list that can't be created and leaves the earlier ones in place. Cleaning up
// is the caller's job, which Qor_SdpMediaCreate does by destroying the whole section.
T_Qor_Status CreateLists(T_Qor_SdpMedia* pMedia) {
  T_Qor_Vector* lists[5];
  MediaLists(pMedia, lists);
  for (T_Qor_Vector* phList : lists) {
    const T_Qor_Status status = Qor_VectorCreate(phList);
    if (Qor_IsFailure(status)) return status;
  }
  return e_Qor_Status_Success;
}

// Returns the address of the record pointer, not the record, so that Qor_SdpMediaAddBandwidth can
// create the record in place. A modifier other than AS, RR or RS gives null, and each caller has
// to test for that before it looks at the slot.
T_Qor_SdpBandwidth** BandwidthSlot(T_Qor_SdpMedia* pMedia, e_Qor_SdpBandwidthModifier eModifier) {
  switch (eModifier) {
    case e_Qor_SdpBandwidthModifier_AS: return &pMedia->pAs;
    case e_Qor_SdpBandwidthModifier_RR: return &pMedia->pRr;
    case e_Qor_SdpBandwidthModifier_RS: return &pMedia->pRs;
    default: return nullptr;
  }
}

// An absent source record counts as success and leaves *ppCopy untouched. The result is right
// because the target section comes fresh from Qor_SdpMediaCreate, where the pointer is still null.
T_Qor_Status CopyBandwidth(const T_Qor_SdpBandwidth* pSource, T_Qor_SdpBandwidth** ppCopy) {
  if (pSource == nullptr) return e_Qor_Status_Success;
  const T_Qor_Status status = Qor_SdpBandwidthCreate(ppCopy);
  if (Qor_IsSuccess(status)) **ppCopy = *pSource;
  return status;
}

// As with bandwidth, no source record means success with nothing written. The port and a null
// connection are stored before the connection is copied, so if that copy fails, Qor_SdpRtcpFree
// works on a fully initialised record.
T_Qor_Status CopyRtcp(const T_Qor_SdpRtcp* pSource, T_Qor_SdpRtcp** ppCopy) {
  if (pSource == nullptr) return e_Qor_Status_Success;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SdpRtcp), ppCopy);
  if (Qor_IsFailure(status)) return status;
  **ppCopy = {pSource->uiPort, nullptr};
  status = Qor_SdpConnectionCopy(pSource->pConnection, &(*ppCopy)->pConnection);
  if (Qor_IsFailure(status)) Qor_SdpRtcpFree(ppCopy);
  return status;
}

// The fields are copied by name and not by assigning the whole struct, because assignment would
// make both sections own the same lists, strings and records. A new plain field must therefore be
// added here, or the copy keeps its default.
T_Qor_Status CopyScalars(T_Qor_SdpMedia* pSource, T_Qor_SdpMedia* pCopy) {
  T_Qor_HString* source[3];
  T_Qor_HString* copy[3];
  MediaTexts(pSource, source);
  MediaTexts(pCopy, copy);
  for (T_Qor_UInt32 i = 0; i < 3; ++i) {
    // Qor_SdpMediaCreate has already made a string in each text slot of the copy. It is released
    // first, since the next call puts a new handle into the same slot.
    Qor_StringDestroy(copy[i]);
    const T_Qor_Status status = Qor_SdpCopyText(*source[i], copy[i]);
    if (Qor_IsFailure(status)) return status;
  }
  pCopy->iPort = pSource->iPort;
  pCopy->iPtime = pSource->iPtime;
  pCopy->iMaxptime = pSource->iMaxptime;
  pCopy->eDirection = pSource->eDirection;
  pCopy->iMid = pSource->iMid;
  pCopy->bOmitBandwidth = pSource->bOmitBandwidth;
  return e_Qor_Status_Success;
}

// Each step runs just when the one before it succeeded, so the first error is the one returned.
// What was copied up to then stays in pCopy and is released when Qor_SdpMediaCopy destroys the
// unfinished section.
T_Qor_Status CopyRecords(T_Qor_SdpMedia* pSource, T_Qor_SdpMedia* pCopy) {
  T_Qor_Status status = Qor_SdpMediaCopyLists(pSource, pCopy);
  if (Qor_IsSuccess(status)) status = CopyBandwidth(pSource->pAs, &pCopy->pAs);
  if (Qor_IsSuccess(status)) status = CopyBandwidth(pSource->pRr, &pCopy->pRr);
  if (Qor_IsSuccess(status)) status = CopyBandwidth(pSource->pRs, &pCopy->pRs);
  if (Qor_IsSuccess(status))
    status = Qor_SdpConnectionCopy(pSource->pConnection, &pCopy->pConnection);
  if (Qor_IsSuccess(status)) status = CopyRtcp(pSource->pRtcp, &pCopy->pRtcp);
  return status;
}

}  // namespace

// Builds the section in a local pointer and hands it out at the very end, so the caller sees
// either a complete section or null. An earlier handle in *phMedia is overwritten without being
// released.
T_Qor_Status Qor_SdpMediaCreate(T_Qor_HSdpMedia* phMedia) {
  if (phMedia == nullptr) return SDP_NULL(fnSdpMediaCreate);
  *phMedia = nullptr;
  T_Qor_SdpMedia* pMedia = nullptr;
  SDP_TRY(fnSdpMediaCreate, Qor_AllocT(sizeof(T_Qor_SdpMedia), &pMedia));
  SetDefaults(pMedia);
  T_Qor_HString* texts[3];
  T_Qor_Status status = CreateLists(pMedia);
  if (Qor_IsSuccess(status)) status = Qor_SdpCreateStrings(MediaTexts(pMedia, texts), 3);
  // Covers a failure in the lists as well as in the strings. Destroying the section is possible at
  // this stage because SetDefaults has already given each member a defined value.
  if (Qor_IsFailure(status)) {
    Qor_SdpMediaDestroy(&pMedia);
    return SDP_FAIL(fnSdpMediaCreate, status);
  }
  *phMedia = pMedia;
  return e_Qor_Status_Success;
}

// Accepts a null argument or a null handle. The section owns its list entries, texts, bandwidth
// records, connection and rtcp data, so handles borrowed from it, such as those from
// Qor_SdpMediaGetFormatAt, are invalid afterwards.
void Qor_SdpMediaDestroy(T_Qor_HSdpMedia* phMedia) {
  if (phMedia == nullptr || *phMedia == nullptr) return;
  T_Qor_SdpMedia* pMedia = *phMedia;
  Qor_SdpFreeList(&pMedia->hFormats, Qor_SdpFormatDestroy);
  Qor_SdpFreeList(&pMedia->hPreconditions, Qor_SdpPreconditionFree);
  // The format names are bare string handles and not records, so they take the string-list helper
  // where the other lists pass a release function for their entry type.
  Qor_SdpDestroyStringList(&pMedia->hFormatNames);
  Qor_SdpFreeList(&pMedia->hAttributes, Qor_SdpAttributeFree);
  Qor_SdpFreeList(&pMedia->hAcceptTypes, Qor_SdpAcceptTypeFree);
  T_Qor_HString* texts[3];
  Qor_SdpDestroyStrings(MediaTexts(pMedia, texts), 3);
  Qor_Free(&pMedia->pAs);
  Qor_Free(&pMedia->pRr);
  Qor_Free(&pMedia->pRs);
  Qor_SdpConnectionFree(&pMedia->pConnection);
  Qor_SdpRtcpFree(&pMedia->pRtcp);
  // Has to come last: the calls above work on addresses inside the section itself.
  Qor_Free(phMedia);
}

// Makes a default section and then replaces its contents, plain fields and texts first, lists and
// optional records after. The output is set to null at the start and filled in on full success, so
// a failed call leaves no partial copy behind. The caller must destroy the result.
T_Qor_Status Qor_SdpMediaCopy(T_Qor_HSdpMedia hMedia, T_Qor_HSdpMedia* phCopy) {
  if (hMedia == nullptr || phCopy == nullptr) return SDP_NULL(fnSdpMediaCopy);
  *phCopy = nullptr;
  T_Qor_HSdpMedia hCopy = nullptr;
  SDP_PASS(Qor_SdpMediaCreate(&hCopy));
  T_Qor_Status status = CopyScalars(hMedia, hCopy);
  if (Qor_IsSuccess(status)) status = CopyRecords(hMedia, hCopy);
  if (Qor_IsFailure(status)) {
    Qor_SdpMediaDestroy(&hCopy);
    return SDP_FAIL(fnSdpMediaCopy, status);
  }
  *phCopy = hCopy;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpMediaGetType(T_Qor_HSdpMedia hMedia, T_Qor_HString* phType) {
  return Qor_SdpGetTextField(hMedia, &T_Qor_SdpMedia::hType, phType, fnSdpMedia);
}

// Like the other text setters here, passes a pointer to the member to a shared helper, which then
// works on that field of the section. The same helper pair serves type, protocol and path.
T_Qor_Status Qor_SdpMediaSetType(T_Qor_HSdpMedia hMedia, T_Qor_HString hType) {
  return Qor_SdpSetTextField(hMedia, &T_Qor_SdpMedia::hType, hType, fnSdpMedia);
}

T_Qor_Status Qor_SdpMediaGetPort(T_Qor_HSdpMedia hMedia, T_Qor_Int32* piPort) {
  return Qor_SdpGetField(hMedia, &T_Qor_SdpMedia::iPort, piPort, fnSdpMedia);
}

// The port is handed on without a range check in this function. Until a value is set,
// Qor_SdpMediaGetPort reports kSdpPortNotSet from SetDefaults.
T_Qor_Status Qor_SdpMediaSetPort(T_Qor_HSdpMedia hMedia, T_Qor_Int32 iPort) {
  return Qor_SdpSetField(hMedia, &T_Qor_SdpMedia::iPort, iPort, fnSdpMedia);
}

T_Qor_Status Qor_SdpMediaGetProtocol(T_Qor_HSdpMedia hMedia, T_Qor_HString* phProtocol) {
  return Qor_SdpGetTextField(hMedia, &T_Qor_SdpMedia::hProtocol, phProtocol, fnSdpMedia);
}

T_Qor_Status Qor_SdpMediaSetProtocol(T_Qor_HSdpMedia hMedia, T_Qor_HString hProtocol) {
  return Qor_SdpSetTextField(hMedia, &T_Qor_SdpMedia::hProtocol, hProtocol, fnSdpMedia);
}

T_Qor_Status Qor_SdpMediaGetPath(T_Qor_HSdpMedia hMedia, T_Qor_HString* phPath) {
  return Qor_SdpGetTextField(hMedia, &T_Qor_SdpMedia::hPath, phPath, fnSdpMedia);
}

T_Qor_Status Qor_SdpMediaSetPath(T_Qor_HSdpMedia hMedia, T_Qor_HString hPath) {
  return Qor_SdpSetTextField(hMedia, &T_Qor_SdpMedia::hPath, hPath, fnSdpMedia);
}

T_Qor_Status Qor_SdpMediaSetMid(T_Qor_HSdpMedia hMedia, T_Qor_Int32 iMid) {
  return Qor_SdpSetField(hMedia, &T_Qor_SdpMedia::iMid, iMid, fnSdpMedia);
}

// A time that was not set comes back as kSdpAbsent with a success status, so callers have to
// compare against that value before using the number.
T_Qor_Status Qor_SdpMediaGetPacketTimes(T_Qor_HSdpMedia hMedia, T_Qor_Int32* piPtime,
                                        T_Qor_Int32* piMaxptime) {
  if (hMedia == nullptr || piPtime == nullptr || piMaxptime == nullptr) return SDP_NULL(fnSdpMedia);
  *piPtime = hMedia->iPtime;
  *piMaxptime = hMedia->iMaxptime;
  return e_Qor_Status_Success;
}

// Both times are written on each call. To change just one, read the pair first and pass the other
// back, or pass kSdpAbsent to mark it as not given.
T_Qor_Status Qor_SdpMediaSetPacketTimes(T_Qor_HSdpMedia hMedia, T_Qor_Int32 iPtime,
                                        T_Qor_Int32 iMaxptime) {
  if (hMedia == nullptr) return SDP_NULL(fnSdpMedia);
  hMedia->iPtime = iPtime;
  hMedia->iMaxptime = iMaxptime;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpMediaGetDirection(T_Qor_HSdpMedia hMedia, e_Qor_SdpDirection* peDirection) {
  return Qor_SdpGetField(hMedia, &T_Qor_SdpMedia::eDirection, peDirection, fnSdpMedia);
}

T_Qor_Status Qor_SdpMediaSetDirection(T_Qor_HSdpMedia hMedia, e_Qor_SdpDirection eDirection) {
  return Qor_SdpSetField(hMedia, &T_Qor_SdpMedia::eDirection, eDirection, fnSdpMedia);
}

// The flag is stored in eight bits, so pass 0 or 1. It is kept apart from the bandwidth records:
// setting it neither removes them nor changes what Qor_SdpMediaGetBandwidth returns.
T_Qor_Status Qor_SdpMediaSetOmitBandwidth(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 bOmit) {
  if (hMedia == nullptr) return SDP_NULL(fnSdpMedia);
  hMedia->bOmitBandwidth = static_cast<T_Qor_UInt8>(bOmit);
  return e_Qor_Status_Success;
}

// Creates the record for a modifier if it isn't there yet. A second call for the same modifier
// keeps the existing record and its value, and a modifier without a slot succeeds with no effect.
T_Qor_Status Qor_SdpMediaAddBandwidth(T_Qor_HSdpMedia hMedia,
                                      e_Qor_SdpBandwidthModifier eModifier) {
  if (hMedia == nullptr) return SDP_NULL(fnSdpMedia);
  T_Qor_SdpBandwidth** ppSlot = BandwidthSlot(hMedia, eModifier);
  if (ppSlot != nullptr && *ppSlot == nullptr) SDP_TRY(fnSdpMedia, Qor_SdpBandwidthCreate(ppSlot));
  return e_Qor_Status_Success;
}

// Writes into a record that already exists, so Qor_SdpMediaAddBandwidth must come first. For
// example, setting AS to 64 on a new section returns success but stores nothing, and a later get
// yields 0; after an add, the same call makes the get yield 64.
T_Qor_Status Qor_SdpMediaSetBandwidth(T_Qor_HSdpMedia hMedia, e_Qor_SdpBandwidthModifier eModifier,
                                      T_Qor_Int32 iValue) {
  if (hMedia == nullptr) return SDP_NULL(fnSdpMedia);
  T_Qor_SdpBandwidth** ppSlot = BandwidthSlot(hMedia, eModifier);
  if (ppSlot != nullptr && *ppSlot != nullptr) **ppSlot = {eModifier, iValue};
  return e_Qor_Status_Success;
}

// Returns 0 both for a stored zero and for a missing record or unsupported modifier. The status is
// success in each case, so it can't be used to tell them apart.
T_Qor_Status Qor_SdpMediaGetBandwidth(T_Qor_HSdpMedia hMedia, e_Qor_SdpBandwidthModifier eModifier,
                                      T_Qor_Int32* piValue) {
  if (hMedia == nullptr || piValue == nullptr) return SDP_NULL(fnSdpMedia);
  T_Qor_SdpBandwidth** ppSlot = BandwidthSlot(hMedia, eModifier);
  *piValue = (ppSlot != nullptr && *ppSlot != nullptr) ? (*ppSlot)->iValue : 0;
  return e_Qor_Status_Success;
}

// A section without its own connection is a normal case: the call succeeds and the three outputs
// are null. Callers must check for null before they use the texts.
T_Qor_Status Qor_SdpMediaGetConnection(T_Qor_HSdpMedia hMedia, T_Qor_HString* phAddress,
                                       T_Qor_HString* phAddressType, T_Qor_HString* phNetworkType) {
  if (hMedia == nullptr || phAddress == nullptr || phAddressType == nullptr ||
      phNetworkType == nullptr) {
    return SDP_NULL(fnSdpMediaConnection);
  }
  *phAddress = *phAddressType = *phNetworkType = nullptr;
  if (hMedia->pConnection == nullptr) return e_Qor_Status_Success;
  return Qor_SdpGetConnectionTexts(hMedia->pConnection, phAddress, phAddressType, phNetworkType);
}

T_Qor_Status Qor_SdpMediaSetConnection(T_Qor_HSdpMedia hMedia, T_Qor_HString hAddress,
                                       T_Qor_HString hAddressType, T_Qor_HString hNetworkType) {
  if (hMedia == nullptr) return SDP_NULL(fnSdpMediaConnection);
  if (hMedia->pConnection == nullptr) {
    SDP_TRY(fnSdpMediaConnection, Qor_SdpConnectionCreate(&hMedia->pConnection));
  }
  // The order here is network type, address type, address, the reverse of this function's own
  // parameters and of Qor_SdpGetConnectionTexts. As the arguments share one type, the compiler
  // would not notice a swap.
  return Qor_SdpConnectionShare(hMedia->pConnection, hNetworkType, hAddressType, hAddress);
}

T_Qor_Status Qor_SdpMediaGetRtcp(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* puiPort,
                                 T_Qor_HString* phAddress, T_Qor_HString* phAddressType,
                                 T_Qor_HString* phNetworkType) {
  if (hMedia == nullptr || puiPort == nullptr || phAddress == nullptr || phAddressType == nullptr ||
      phNetworkType == nullptr) {
    return SDP_NULL(fnSdpMediaRtcp);
  }
  // Unlike a missing connection in Qor_SdpMediaGetConnection, missing rtcp data is reported as
  // NotFound. The port output is not written then.
  if (hMedia->pRtcp == nullptr) return QOR_CATCH(kSdpModule, fnSdpMediaRtcp, e_Qor_Status_NotFound);
  *puiPort = hMedia->pRtcp->uiPort;
  if (hMedia->pRtcp->pConnection == nullptr) return e_Qor_Status_Success;
  return Qor_SdpGetConnectionTexts(hMedia->pRtcp->pConnection, phAddress, phAddressType,
                                   phNetworkType);
}

T_Qor_Status Qor_SdpMediaSetRtcp(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 uiPort,
                                 T_Qor_HString hAddress, T_Qor_HString hAddressType,
                                 T_Qor_HString hNetworkType) {
  if (hMedia == nullptr || hAddress == nullptr || hAddressType == nullptr ||
      hNetworkType == nullptr) {
    return SDP_NULL(fnSdpMediaRtcp);
  }
  // Remembers whether this call creates the record. On failure just a new record is freed, so one
  // that the section already had survives.
  const bool bNew = hMedia->pRtcp == nullptr;
  if (bNew) {
    SDP_TRY(fnSdpMediaRtcp, Qor_AllocT(sizeof(T_Qor_SdpRtcp), &hMedia->pRtcp));
    *hMedia->pRtcp = {uiPort, nullptr};
  }
  T_Qor_Status status = e_Qor_Status_Success;
  // True for a record made just above, whose connection starts as null, and also for an existing
  // record that holds a port alone.
  if (hMedia->pRtcp->pConnection == nullptr)
    status = Qor_SdpConnectionCreate(&hMedia->pRtcp->pConnection);
  if (Qor_IsSuccess(status)) {
    status =
        Qor_SdpConnectionShare(hMedia->pRtcp->pConnection, hNetworkType, hAddressType, hAddress);
  }
  if (Qor_IsFailure(status)) {
    if (bNew) Qor_SdpRtcpFree(&hMedia->pRtcp);
    return SDP_FAIL(fnSdpMediaRtcp, status);
  }
  return e_Qor_Status_Success;
}
