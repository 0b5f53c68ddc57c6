// Body parts of a SIP message: Content-Type, Content-Disposition, further
// MIME headers unique by name, and up to 65535 data bytes. Bodies taken from
// a received message are read-only.
#include <cstring>

#include "qor_memory.h"
#include "qor_sip_message_internal.h"
#include "qor_string.h"

namespace {

// The slot of a body header id: Content-Type or Content-Disposition.
T_Qor_HString* HeaderSlot(T_Qor_HSipBody hBody, T_Qor_Int32 eHeader) {
  if (eHeader == e_Qor_SipHeader_ContentType) return &hBody->hContentType;
  if (eHeader == e_Qor_SipHeader_ContentDisposition) return &hBody->hContentDisposition;
  // Null tells the setter and the getter that the id belongs to neither slot; the setter answers
  // IllegalArgument and the getter NotFound.
  return nullptr;
}

// A null source counts as success and leaves *phCopy untouched, so the target has to be null
// beforehand for an absent string to be copied as absent.
T_Qor_Status CopyString(T_Qor_HString hSource, T_Qor_HString* phCopy) {
  return hSource == nullptr ? kQorSipOk : Qor_StringCreateCopy(hSource, phCopy);
}

}  // namespace

T_Qor_Status Qor_SipBodyCreate(T_Qor_HSipBody* phBody) {
  if (phBody == nullptr) return QOR_SIP_CATCH(e_Qor_SipFn_BodyCreate, e_Qor_Status_InvalidHandle);
  *phBody = nullptr;
  T_Qor_SipBody* pBody = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SipBody), &pBody);
  if (status == e_Qor_Status_Success) status = Qor_VectorCreate(&pBody->vHeaders);
  if (status != e_Qor_Status_Success) {
    // The destroy reads both header slots, the vector and the data pointer, so a half-built record
    // can only be passed to it if Qor_AllocT hands out zeroed memory. A pBody that is still null
    // makes it return at once.
    Qor_SipBodyDestroy(&pBody);
    return QOR_SIP_FAIL(e_Qor_SipFn_BodyCreate, status);
  }
  *phBody = pBody;
  return e_Qor_Status_Success;
}

// A null phBody is reported, but a handle that is already null is simply ignored, so failure paths
// can call this without checking how far the creation got.
void Qor_SipBodyDestroy(T_Qor_HSipBody* phBody) {
  if (phBody == nullptr) {
    QOR_SIP_CATCH(e_Qor_SipFn_BodyDestroy, e_Qor_Status_InvalidHandle);
    return;
  }
  if (*phBody == nullptr) return;
  // The strings, the header pairs and the data are reached through the record, so they must go
  // before the record itself is freed.
  Qor_StringDestroy(&(*phBody)->hContentType);
  Qor_StringDestroy(&(*phBody)->hContentDisposition);
  Qor_SipVectorClear(&(*phBody)->vHeaders, Qor_SipHeaderPairFree, 0);
  Qor_Free(&(*phBody)->pData);
  Qor_Free(phBody);
}

// Makes a deep copy: strings, header pairs and bytes are all duplicated, so either body can be
// destroyed first. The read-only mark is carried over too, which means a copy of a received body
// refuses the setters just as the source does.
T_Qor_Status Qor_SipBodyCopy(T_Qor_HSipBody hBody, T_Qor_HSipBody* phCopy) {
  if (hBody == nullptr || phCopy == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_BodyCopy, e_Qor_Status_InvalidHandle);
  *phCopy = nullptr;
  T_Qor_SipBody* pCopy = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SipBody), &pCopy);
  if (status == e_Qor_Status_Success)
    status = CopyString(hBody->hContentType, &pCopy->hContentType);
  if (status == e_Qor_Status_Success)
    status = CopyString(hBody->hContentDisposition, &pCopy->hContentDisposition);
  if (status == e_Qor_Status_Success)
    status = Qor_SipHeaderPairsCopy(hBody->vHeaders, &pCopy->vHeaders);
  // An empty body gets no buffer at all, so a length of 0 must not lead to a read through pData.
  if (status == e_Qor_Status_Success && hBody->usLength > 0) {
    status = Qor_AllocT(hBody->usLength, &pCopy->pData);
    if (status == e_Qor_Status_Success) std::memcpy(pCopy->pData, hBody->pData, hBody->usLength);
  }
  if (status != e_Qor_Status_Success) {
    Qor_SipBodyDestroy(&pCopy);
    return QOR_SIP_FAIL(e_Qor_SipFn_BodyCopy, status);
  }
  pCopy->usLength = hBody->usLength;
  pCopy->bReadOnly = hBody->bReadOnly;
  *phCopy = pCopy;
  return e_Qor_Status_Success;
}

// Replaces the value of one of the two slots. A null hValue is allowed and clears the slot,
// because CopyString then succeeds and leaves hCopy null.
T_Qor_Status Qor_SipBodySetHeader(T_Qor_HSipBody hBody, T_Qor_Int32 eHeader, T_Qor_HString hValue) {
  if (hBody == nullptr) return QOR_SIP_CATCH(e_Qor_SipFn_BodySetHeader, e_Qor_Status_InvalidHandle);
  if (hBody->bReadOnly) return QOR_SIP_FAIL(e_Qor_SipFn_BodySetHeader, e_Qor_Status_IllegalState);
  T_Qor_HString* phSlot = HeaderSlot(hBody, eHeader);
  if (phSlot == nullptr)
    return QOR_SIP_FAIL(e_Qor_SipFn_BodySetHeader, e_Qor_Status_IllegalArgument);
  // The new value is copied before the old one is destroyed. If the copy fails the slot keeps its
  // value, and hValue may even be the string held in the slot.
  T_Qor_HString hCopy = nullptr;
  T_Qor_Status status = CopyString(hValue, &hCopy);
  if (status != e_Qor_Status_Success) return QOR_SIP_FAIL(e_Qor_SipFn_BodySetHeader, status);
  Qor_StringDestroy(phSlot);
  *phSlot = hCopy;
  return e_Qor_Status_Success;
}

// Hands out a copy that the caller must destroy. An empty slot gives Success with a null value;
// NotFound is kept for ids that have no slot.
T_Qor_Status Qor_SipBodyGetHeader(T_Qor_HSipBody hBody, T_Qor_Int32 eHeader,
                                  T_Qor_HString* phValue) {
  if (hBody == nullptr || phValue == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_BodyGetHeader, e_Qor_Status_InvalidHandle);
  *phValue = nullptr;
  T_Qor_HString* phSlot = HeaderSlot(hBody, eHeader);
  if (phSlot == nullptr) return e_Qor_Status_NotFound;
  T_Qor_Status status = CopyString(*phSlot, phValue);
  return status == e_Qor_Status_Success ? status : QOR_SIP_FAIL(e_Qor_SipFn_BodyGetHeader, status);
}

// Keeps names unique: a name that the pair search already finds is refused with DuplicatedEntry
// and the first value stays. Content-Type and Content-Disposition live in their own slots and are
// not looked at here.
T_Qor_Status Qor_SipBodyAddHeader(T_Qor_HSipBody hBody, T_Qor_HString hName, T_Qor_HString hValue) {
  if (hBody == nullptr || hName == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_BodyAddHeader, e_Qor_Status_InvalidHandle);
  if (hBody->bReadOnly) return QOR_SIP_FAIL(e_Qor_SipFn_BodyAddHeader, e_Qor_Status_IllegalState);
  if (Qor_SipHeaderPairsFind(hBody->vHeaders, hName, 0) >= 0) {
    return QOR_SIP_FAIL(e_Qor_SipFn_BodyAddHeader, e_Qor_Status_DuplicatedEntry);
  }
  T_Qor_SipHeaderPair* pPair = nullptr;
  T_Qor_Status status = Qor_SipHeaderPairCreate(&pPair, hName, hValue);
  if (status == e_Qor_Status_Success) status = Qor_VectorAddItem(hBody->vHeaders, pPair);
  if (status != e_Qor_Status_Success) {
    // The vector owns the pair only after a successful add, so until then a failure has to free it
    // here.
    Qor_SipHeaderPairDestroy(&pPair);
    return QOR_SIP_FAIL(e_Qor_SipFn_BodyAddHeader, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipBodyGetHeaderByName(T_Qor_HSipBody hBody, T_Qor_HString hName,
                                        T_Qor_HString* phValue) {
  if (hBody == nullptr || hName == nullptr || phValue == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_BodyGetByName, e_Qor_Status_InvalidHandle);
  }
  *phValue = nullptr;
  T_Qor_Int32 at = Qor_SipHeaderPairsFind(hBody->vHeaders, hName, 0);
  // A missing name is no error: the caller gets Success and a null value, and has to test the
  // value itself.
  if (at < 0) return e_Qor_Status_Success;
  T_Qor_VectorItem item = nullptr;
  Qor_VectorGetItemAt(hBody->vHeaders, static_cast<T_Qor_UInt32>(at), &item);
  T_Qor_Status status = CopyString(static_cast<T_Qor_SipHeaderPair*>(item)->hValue, phValue);
  return status == e_Qor_Status_Success ? status : QOR_SIP_FAIL(e_Qor_SipFn_BodyGetByName, status);
}

// Replaces all the data with a copy of the given bytes. pData must not be null even when usLength
// is 0, which is the way to empty a body.
T_Qor_Status Qor_SipBodySetData(T_Qor_HSipBody hBody, const void* pData, T_Qor_UInt16 usLength) {
  if (hBody == nullptr || pData == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_BodySetData, e_Qor_Status_InvalidHandle);
  if (hBody->bReadOnly) return QOR_SIP_FAIL(e_Qor_SipFn_BodySetData, e_Qor_Status_IllegalState);
  T_Qor_UInt8* pCopy = nullptr;
  if (usLength > 0) {
    T_Qor_Status status = Qor_AllocT(usLength, &pCopy);
    if (status != e_Qor_Status_Success) return QOR_SIP_FAIL(e_Qor_SipFn_BodySetData, status);
    std::memcpy(pCopy, pData, usLength);
  }
  // The old buffer goes only after the copy is complete, so a failed allocation leaves the body
  // unchanged and pData may point into the old buffer.
  Qor_Free(&hBody->pData);
  hBody->pData = pCopy;
  hBody->usLength = usLength;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipBodyGetLength(T_Qor_HSipBody hBody, T_Qor_UInt16* pusLength) {
  if (hBody == nullptr || pusLength == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_BodyGetLength, e_Qor_Status_InvalidHandle);
  *pusLength = hBody->usLength;
  return e_Qor_Status_Success;
}

// The length is reported before the size check, so a caller whose buffer is too small learns the
// size it needs. With 300 bytes held and a buffer of 100, it gets InsufficientBuffer, *pusLength
// is 300 and nothing is copied.
T_Qor_Status Qor_SipBodyCopyData(T_Qor_HSipBody hBody, T_Qor_UInt16 usBufferSize, void* pBuffer,
                                 T_Qor_UInt16* pusLength) {
  if (hBody == nullptr || pBuffer == nullptr || pusLength == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_BodyCopyData, e_Qor_Status_InvalidHandle);
  }
  *pusLength = hBody->usLength;
  if (usBufferSize < hBody->usLength)
    return QOR_SIP_FAIL(e_Qor_SipFn_BodyCopyData, e_Qor_Status_InsufficientBuffer);
  if (hBody->usLength > 0) std::memcpy(pBuffer, hBody->pData, hBody->usLength);
  return e_Qor_Status_Success;
}
