// The core's SIP message: an unbound message keeps its headers as text by
// core id and by name; a bound message reads everything from the kit message
// it wraps, through the header table's decoders, and refuses every change.
#include <array>

#include "qor_memory.h"
#include "qor_sip_message_internal.h"
#include "qor_string.h"

namespace {

// The index of a name is the core's method number, used in both directions by
// Qor_SipMethodFromName and Qor_SipMethodName. INVITE is 0, BYE is 2 and PRACK is 12; a new or
// moved entry has to keep step with the method enum.
constexpr std::array<const char*, 13> kMethodNames = {
    "INVITE",    "ACK",     "BYE",     "REGISTER", "REFER",  "NOTIFY", "CANCEL",
    "SUBSCRIBE", "PUBLISH", "MESSAGE", "OPTIONS",  "UPDATE", "PRACK"};

// First and Last start a walk and need no iterator. Next and Previous continue from the position
// an earlier call stored in the iterator, and fail with an invalid handle when there is none.
enum e_HeaderMode : T_Qor_Int32 {
  e_Mode_First = 0,
  e_Mode_Next = 1,
  e_Mode_Previous = 2,
  e_Mode_Last = 3
};

// A wrapped kit message is what makes a message bound. The setters test this before they change
// anything, because reads of a bound message's method, status, reason and headers go to the kit
// message.
bool IsBound(const T_Qor_SipMessage* pMessage) { return pMessage->pStackMessage != nullptr; }

// Replaces *phTarget with a copy of hValue (null clears it).
T_Qor_Status ReplaceString(T_Qor_HString* phTarget, T_Qor_HString hValue) {
  // The copy is made before the old string is destroyed. A failed copy therefore leaves the old
  // value in place, and passing the target's own current string also works.
  T_Qor_HString hCopy = nullptr;
  if (hValue != nullptr) {
    T_Qor_Status status = Qor_StringCreateCopy(hValue, &hCopy);
    if (status != e_Qor_Status_Success) return status;
  }
  Qor_StringDestroy(phTarget);
  *phTarget = hCopy;
  return e_Qor_Status_Success;
}

// An unset field is reported as not found, while a set one is copied, so the caller owns the
// string it gets and must destroy it.
T_Qor_Status CopyOut(T_Qor_HString hValue, T_Qor_HString* phOut) {
  return hValue == nullptr ? static_cast<T_Qor_Status>(e_Qor_Status_NotFound)
                           : Qor_StringCreateCopy(hValue, phOut);
}

// The pair still belongs to the vector. The index must be in range, because callers dereference
// the result without a null check.
T_Qor_SipHeaderPair* PairAt(T_Qor_Vector vPairs, T_Qor_UInt32 index) {
  T_Qor_VectorItem item = nullptr;
  Qor_VectorGetItemAt(vPairs, index, &item);
  return static_cast<T_Qor_SipHeaderPair*>(item);
}

// Adapts Qor_SipBodyDestroy to the free callback used when the message's bodies are cleared.
void FreeBody(void* ppItem) { Qor_SipBodyDestroy(static_cast<T_Qor_HSipBody*>(ppItem)); }

// Mode 0..3 over the occurrences of a bound message (1-based numbers).
T_Qor_Status ByNameBound(T_Qor_SipMessage* pMessage, T_Qor_HString hName, T_Qor_Int32 iMode,
                         T_Qor_UInt16** ppIterator, T_Qor_HString* phValue) {
  // In a bound message the iterator holds an occurrence number that starts at 1. ByNameUnbound
  // stores a vector position that starts at 0, so an iterator from one kind of message means
  // something else in the other.
  T_Qor_UInt16 row = Qor_SipHeaderLookupByName(hName);
  T_Qor_UInt32 occurrence = 1;
  if (iMode == e_Mode_Next || iMode == e_Mode_Previous) {
    if (*ppIterator == nullptr) return e_Qor_Status_InvalidHandle;
    // Occurrence 1 has nothing before it; the check also keeps the subtraction below from reaching
    // 0 or wrapping.
    if (iMode == e_Mode_Previous && **ppIterator <= 1) return e_Qor_Status_NotFound;
    occurrence = iMode == e_Mode_Next ? **ppIterator + 1u : **ppIterator - 1u;
  } else if (iMode == e_Mode_Last) {
    T_Qor_UInt32 count = Qor_SipHeaderCountInStack(pMessage->pStackMessage, hName, row);
    // With no occurrence at all, 1 is still asked for, which leaves it to the decoder to answer
    // for the absent header.
    occurrence = count == 0 ? 1 : count;
  }
  // The iterator is 16 bits wide. Stepping on from 65535 gives 65536, which would be stored as 0.
  if (occurrence > 0xFFFF) return e_Qor_Status_NotFound;
  T_Qor_Status status = Qor_SipHeaderDecode(pMessage->pStackMessage, hName, row,
                                            static_cast<T_Qor_UInt16>(occurrence), phValue);
  // The iterator moves after a value has been found. A failed step leaves it where it was, so the
  // caller can still go in the other direction.
  if (status != e_Qor_Status_Success || *phValue == nullptr) return status;
  // The first hit allocates the iterator. The caller owns it, passes it to later calls and
  // releases it with Qor_SipMessageFreeHeaderIterator.
  if (*ppIterator == nullptr) {
    status = Qor_AllocT(sizeof(T_Qor_UInt16), ppIterator);
    if (status != e_Qor_Status_Success) {
      // The value was already decoded; it is dropped so that a failed call does not leave the
      // caller with a string to release.
      Qor_StringDestroy(phValue);
      return status;
    }
  }
  **ppIterator = static_cast<T_Qor_UInt16>(occurrence);
  return e_Qor_Status_Success;
}

// The position the mode selects in the extension-header vector, or -1.
T_Qor_Int32 ByNamePosition(T_Qor_Vector vPairs, T_Qor_HString hName, T_Qor_Int32 iMode,
                           const T_Qor_UInt16* pIterator) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(vPairs, &count);
  if (iMode == e_Mode_First) return Qor_SipHeaderPairsFind(vPairs, hName, 0);
  if (iMode == e_Mode_Last) {
    T_Qor_Int32 last = -1;
    // Searches on from each hit until none is left; the last hit is the answer, and -1 remains
    // when the name does not occur.
    for (T_Qor_Int32 at = Qor_SipHeaderPairsFind(vPairs, hName, 0); at >= 0;
         at = Qor_SipHeaderPairsFind(vPairs, hName, static_cast<T_Qor_UInt32>(at) + 1)) {
      last = at;
    }
    return last;
  }
  // Computed in 64 bits with a sign, so that stepping back from position 0 gives -1 and is caught
  // by the range check instead of wrapping.
  T_Qor_Int64 at = static_cast<T_Qor_Int64>(*pIterator) + (iMode == e_Mode_Next ? 1 : -1);
  if (at < 0 || at >= static_cast<T_Qor_Int64>(count)) return -1;
  // Looking at the direct neighbour is enough because Qor_SipMessageAddHeader keeps pairs of the
  // same name together. With X-A, X-A, X-B, stepping on from position 1 meets X-B and ends the
  // walk.
  bool same = Qor_SipNamesEqual(PairAt(vPairs, static_cast<T_Qor_UInt32>(at))->hName, hName);
  return same ? static_cast<T_Qor_Int32>(at) : -1;
}

// Searches the extension headers alone. A value stored by core id through Qor_SipMessageSetHeader
// lives in another place and is not found here by its name.
T_Qor_Status ByNameUnbound(T_Qor_SipMessage* pMessage, T_Qor_HString hName, T_Qor_Int32 iMode,
                           T_Qor_UInt16** ppIterator, T_Qor_HString* phValue) {
  bool stepping = iMode == e_Mode_Next || iMode == e_Mode_Previous;
  if (stepping && *ppIterator == nullptr) return e_Qor_Status_InvalidHandle;
  // Any mode other than the four is refused here, before ByNamePosition, which would take it for a
  // step back and read through the iterator.
  if (!stepping && iMode != e_Mode_First && iMode != e_Mode_Last)
    return e_Qor_Status_IllegalArgument;
  T_Qor_Int32 at = ByNamePosition(pMessage->vExtensions, hName, iMode, *ppIterator);
  // A position above 65535 does not fit the iterator and is treated as not found.
  if (at < 0 || at > 0xFFFF) return e_Qor_Status_NotFound;
  T_Qor_Status status =
      CopyOut(PairAt(pMessage->vExtensions, static_cast<T_Qor_UInt32>(at))->hValue, phValue);
  if (status == e_Qor_Status_Success && *ppIterator == nullptr)
    status = Qor_AllocT(sizeof(T_Qor_UInt16), ppIterator);
  // Covers a failed copy as well as a failed iterator allocation; in the second case the value
  // copied above has to be released again.
  if (status != e_Qor_Status_Success) {
    Qor_StringDestroy(phValue);
    return status;
  }
  **ppIterator = static_cast<T_Qor_UInt16>(at);
  return e_Qor_Status_Success;
}

// Hands out the message's own body, not a copy. The null check on the message is made here, so the
// public body calls that go through this function need none of their own.
T_Qor_Status BodyAt(T_Qor_HSipMessage hMessage, T_Qor_UInt8 ucIndex, T_Qor_HSipBody* phBody) {
  if (hMessage == nullptr) return e_Qor_Status_InvalidHandle;
  if (ucIndex >= hMessage->ucBodyCount) return e_Qor_Status_OutOfBounds;
  T_Qor_VectorItem item = nullptr;
  T_Qor_Status status = Qor_VectorGetItemAt(hMessage->vBodies, ucIndex, &item);
  *phBody = static_cast<T_Qor_HSipBody>(item);
  return status;
}

// The body count is 8 bits wide: a 256th body is refused.
T_Qor_Status AttachBody(T_Qor_HSipMessage hMessage, T_Qor_HSipBody hBody) {
  if (hMessage->ucBodyCount == 255) return e_Qor_Status_OutOfBounds;
  // The vector takes the body itself. On success the message owns it and destroys it later; on
  // failure it stays with the caller, who has to release it.
  T_Qor_Status status = Qor_VectorAddItem(hMessage->vBodies, hBody);
  // The counter must move together with the vector, since BodyAt checks indexes against the
  // counter and not against the vector's size.
  if (status == e_Qor_Status_Success) ++hMessage->ucBodyCount;
  return status;
}

}  // namespace

// A null name skips the loop and, like an unknown name, gives e_Qor_SipMethod_None.
T_Qor_Int32 Qor_SipMethodFromName(const char* pName) {
  for (size_t i = 0; pName != nullptr && i < kMethodNames.size(); ++i) {
    if (Qor_StrICmp(pName, kMethodNames[i]) == 0) return static_cast<T_Qor_Int32>(i);
  }
  return e_Qor_SipMethod_None;
}

const char* Qor_SipMethodName(T_Qor_Int32 eMethod) {
  // The sign is tested before the cast, so a negative number is turned away and not used as a huge
  // index. Numbers from 13 on give null as well.
  bool known = eMethod >= 0 && static_cast<size_t>(eMethod) < kMethodNames.size();
  return known ? kMethodNames[static_cast<size_t>(eMethod)] : nullptr;
}

// Creates an unbound message. The record is built in a local pointer, so *phMessage stays null
// unless every step succeeds.
T_Qor_Status Qor_SipMessageCreate(T_Qor_HSipAdapter hSipAdapter, T_Qor_HSipMessage* phMessage) {
  if (phMessage == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_MessageCreate, e_Qor_Status_InvalidHandle);
  *phMessage = nullptr;
  if (hSipAdapter == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_MessageCreate, e_Qor_Status_InvalidHandle);
  T_Qor_SipMessage* pMessage = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SipMessage), &pMessage);
  if (status == e_Qor_Status_Success) {
    // Zero is the number of INVITE, so a new message needs the explicit None to show that no
    // method has been set.
    pMessage->eMethod = e_Qor_SipMethod_None;
    status = Qor_VectorCreate(&pMessage->vExtensions);
  }
  if (status == e_Qor_Status_Success) status = Qor_VectorCreate(&pMessage->vBodies);
  if (status != e_Qor_Status_Success) {
    // Destroys whatever had been created before the failure, whether that is no record at all or
    // one with a single vector.
    Qor_SipMessageDestroy(&pMessage);
    return QOR_SIP_FAIL(e_Qor_SipFn_MessageCreate, status);
  }
  *phMessage = pMessage;
  return e_Qor_Status_Success;
}

// A null address is reported as misuse, whereas an address that holds null is accepted quietly.
// This lets cleanup code run on a message that was not created.
void Qor_SipMessageDestroy(T_Qor_HSipMessage* phMessage) {
  if (phMessage == nullptr) {
    QOR_SIP_CATCH(e_Qor_SipFn_MessageDestroy, e_Qor_Status_InvalidHandle);
    return;
  }
  T_Qor_SipMessage* pMessage = *phMessage;
  if (pMessage == nullptr) return;
  for (auto& hValue : pMessage->ahHeaders) Qor_StringDestroy(&hValue);
  Qor_SipVectorClear(&pMessage->vExtensions, Qor_SipHeaderPairFree, 0);
  Qor_SipVectorClear(&pMessage->vBodies, FreeBody, 0);
  Qor_StringDestroy(&pMessage->hRequestUri);
  Qor_StringDestroy(&pMessage->hReason);
  // A message can wrap a kit message that belongs to someone else; releasing it without this flag
  // would take it from its owner.
  if (pMessage->bOwnsStackMessage) IFX_SIP_MsgRelease(&pMessage->pStackMessage);
  // The record goes last, because the calls above still read its fields.
  Qor_Free(phMessage);
}

T_Qor_Status Qor_SipMessageSetMethod(T_Qor_HSipMessage hMessage, T_Qor_Int32 eMethod) {
  if (hMessage == nullptr) return QOR_SIP_CATCH(e_Qor_SipFn_SetMethod, e_Qor_Status_InvalidHandle);
  if (IsBound(hMessage)) return QOR_SIP_FAIL(e_Qor_SipFn_SetMethod, e_Qor_Status_IllegalState);
  // The number is stored unchecked; one outside the method table has no name in Qor_SipMethodName.
  hMessage->eMethod = eMethod;
  return e_Qor_Status_Success;
}

// For a bound message the method comes from the kit's text. A response, or a request whose method
// the table lacks, gives e_Qor_SipMethod_None with a success status.
T_Qor_Status Qor_SipMessageGetMethod(T_Qor_HSipMessage hMessage, T_Qor_Int32* piMethod) {
  if (hMessage == nullptr || piMethod == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_GetMethod, e_Qor_Status_InvalidHandle);
  }
  if (!IsBound(hMessage)) {
    *piMethod = hMessage->eMethod;
  } else if (IFX_SIP_MsgGetKind(hMessage->pStackMessage) != IFX_SIP_MSG_REQUEST) {
    *piMethod = e_Qor_SipMethod_None;
  } else {
    *piMethod = Qor_SipMethodFromName(IFX_SIP_MsgGetMethod(hMessage->pStackMessage));
  }
  return e_Qor_Status_Success;
}

// An unbound message returns the stored code. A bound request has no status code and gives 0xFFFF,
// which lies outside the range the setter accepts and so cannot be taken for a real one.
T_Qor_Status Qor_SipMessageGetStatusCode(T_Qor_HSipMessage hMessage, T_Qor_UInt16* pusCode) {
  if (hMessage == nullptr || pusCode == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_GetStatusCode, e_Qor_Status_InvalidHandle);
  }
  if (!IsBound(hMessage)) {
    *pusCode = hMessage->usStatusCode;
  } else if (IFX_SIP_MsgGetKind(hMessage->pStackMessage) == IFX_SIP_MSG_RESPONSE) {
    *pusCode = static_cast<T_Qor_UInt16>(IFX_SIP_MsgGetStatusCode(hMessage->pStackMessage));
  } else {
    *pusCode = 0xFFFF;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipMessageSetStatusCode(T_Qor_HSipMessage hMessage, T_Qor_UInt16 usCode) {
  if (hMessage == nullptr) return QOR_SIP_CATCH(e_Qor_SipFn_SetStatusCode, e_Qor_Status_InvalidHandle);
  // The range is tested before the bound state, so a code such as 99 or 700 is reported as an
  // invalid parameter even on a bound message.
  if (usCode < 100 || usCode > 699) {
    return QOR_SIP_FAIL(e_Qor_SipFn_SetStatusCode, e_Qor_Status_InvalidParameter);
  }
  if (IsBound(hMessage)) return QOR_SIP_FAIL(e_Qor_SipFn_SetStatusCode, e_Qor_Status_IllegalState);
  hMessage->usStatusCode = usCode;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipMessageSetReasonPhrase(T_Qor_HSipMessage hMessage, T_Qor_HString hReason) {
  if (hMessage == nullptr || hReason == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_SetReason, e_Qor_Status_InvalidHandle);
  }
  if (IsBound(hMessage)) return QOR_SIP_FAIL(e_Qor_SipFn_SetReason, e_Qor_Status_IllegalState);
  // On failure the message keeps its previous reason phrase.
  T_Qor_Status status = ReplaceString(&hMessage->hReason, hReason);
  return status == e_Qor_Status_Success ? status : QOR_SIP_FAIL(e_Qor_SipFn_SetReason, status);
}

T_Qor_Status Qor_SipMessageGetReasonPhrase(T_Qor_HSipMessage hMessage, T_Qor_HString* phReason) {
  if (hMessage == nullptr || phReason == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_GetReason, e_Qor_Status_InvalidHandle);
  }
  *phReason = nullptr;
  // Stays the answer when a bound message has no reason phrase, because then neither branch below
  // runs.
  T_Qor_Status status = e_Qor_Status_NotFound;
  if (!IsBound(hMessage)) {
    status = CopyOut(hMessage->hReason, phReason);
  } else if (const char* pReason = IFX_SIP_MsgGetReasonPhrase(hMessage->pStackMessage)) {
    status = Qor_StringCreateFromUtf8(pReason, phReason);
  }
  // A missing phrase is an ordinary answer and is returned directly; other errors go through the
  // failure macro.
  if (status == e_Qor_Status_Success || status == e_Qor_Status_NotFound) return status;
  return QOR_SIP_FAIL(e_Qor_SipFn_GetReason, status);
}

T_Qor_Status Qor_SipMessageSetHeader(T_Qor_HSipMessage hMessage, T_Qor_Int32 eHeader,
                                     T_Qor_HString hValue) {
  if (hMessage == nullptr || hValue == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_SetHeader, e_Qor_Status_InvalidHandle);
  }
  // Ids without a slot (-1, Retry-After and beyond) cannot be stored.
  if (eHeader < 0 || static_cast<T_Qor_UInt32>(eHeader) >= kQorSipHeaderSlots) {
    return QOR_SIP_FAIL(e_Qor_SipFn_SetHeader, e_Qor_Status_InvalidParameter);
  }
  if (IsBound(hMessage)) return QOR_SIP_FAIL(e_Qor_SipFn_SetHeader, e_Qor_Status_IllegalState);
  // There is one slot per core id, so a second call for the same id replaces the first value and
  // does not add another.
  T_Qor_Status status = ReplaceString(&hMessage->ahHeaders[eHeader], hValue);
  return status == e_Qor_Status_Success ? status : QOR_SIP_FAIL(e_Qor_SipFn_SetHeader, status);
}

// Returns a copy that the caller owns. Occurrences are counted from 0 here, unlike the numbers the
// decoder takes.
T_Qor_Status Qor_SipMessageGetHeaderValue(T_Qor_HSipMessage hMessage, T_Qor_UInt8 ucOccurrence,
                                          T_Qor_Int32 eHeader, T_Qor_HString* phValue) {
  if (hMessage == nullptr || phValue == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_GetHeaderValue, e_Qor_Status_InvalidHandle);
  }
  *phValue = nullptr;
  if (eHeader == e_Qor_SipHeader_None) return e_Qor_Status_NotFound;
  if (IsBound(hMessage)) {
    // The decoder counts from 1, so occurrence 0 becomes 1. The sum is formed in a wider type
    // because occurrence 255 becomes 256, which no longer fits 8 bits.
    T_Qor_Status status =
        Qor_SipHeaderDecode(hMessage->pStackMessage, nullptr, Qor_SipHeaderLookupById(eHeader),
                            static_cast<T_Qor_UInt16>(ucOccurrence + 1u), phValue);
    // A success without a value is no use to the caller. It is folded into not found, together
    // with the decoder's errors.
    if (status == e_Qor_Status_Success && *phValue != nullptr) return status;
    Qor_StringDestroy(phValue);
    return e_Qor_Status_NotFound;
  }
  // An unbound message holds at most one value per core id, so any occurrence but 0 is out of
  // bounds, even when the header is set.
  if (ucOccurrence != 0) return e_Qor_Status_OutOfBounds;
  if (eHeader < 0 || static_cast<T_Qor_UInt32>(eHeader) >= kQorSipHeaderSlots)
    return e_Qor_Status_NotFound;
  T_Qor_Status status = CopyOut(hMessage->ahHeaders[eHeader], phValue);
  if (status == e_Qor_Status_Success || status == e_Qor_Status_NotFound) return status;
  return QOR_SIP_FAIL(e_Qor_SipFn_GetHeaderValue, status);
}

// For a bound message this is the number of occurrences in the kit message, held at 255 where
// there are more. For an unbound one it is 0 or 1, and an id without a slot gives 0 with a success
// status.
T_Qor_Status Qor_SipMessageHasHeader(T_Qor_HSipMessage hMessage, T_Qor_Int32 eHeader,
                                     T_Qor_UInt8* pucCount) {
  if (hMessage == nullptr || pucCount == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_HasHeader, e_Qor_Status_InvalidHandle);
  }
  *pucCount = 0;
  if (eHeader == e_Qor_SipHeader_None)
    return QOR_SIP_FAIL(e_Qor_SipFn_HasHeader, e_Qor_Status_UnknownFailure);
  if (IsBound(hMessage)) {
    T_Qor_UInt32 count = Qor_SipHeaderCountInStack(hMessage->pStackMessage, nullptr,
                                                   Qor_SipHeaderLookupById(eHeader));
    *pucCount = static_cast<T_Qor_UInt8>(count > 255 ? 255 : count);
  } else if (eHeader >= 0 && static_cast<T_Qor_UInt32>(eHeader) < kQorSipHeaderSlots) {
    *pucCount = hMessage->ahHeaders[eHeader] != nullptr ? 1 : 0;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipMessageAddHeader(T_Qor_HSipMessage hMessage, T_Qor_HString hName,
                                     T_Qor_HString hValue, T_Qor_Bool bFirst) {
  if (hMessage == nullptr || hName == nullptr || hValue == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_AddHeader, e_Qor_Status_InvalidHandle);
  }
  if (IsBound(hMessage)) return QOR_SIP_FAIL(e_Qor_SipFn_AddHeader, e_Qor_Status_IllegalState);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hMessage->vExtensions, &count);
  // A name not yet present goes to the end.
  T_Qor_UInt32 position = count;
  T_Qor_Int32 first = Qor_SipHeaderPairsFind(hMessage->vExtensions, hName, 0);
  // With bFirst the new pair goes in front of the first pair of that name; otherwise it goes
  // behind the last. Adding X-A to X-A, X-B without bFirst gives position 1 and the order X-A,
  // X-A, X-B. This grouping is what Next and Previous rely on. An insertion moves later pairs up,
  // so iterators obtained earlier may point at another pair.
  if (first >= 0 && bFirst) {
    position = static_cast<T_Qor_UInt32>(first);
  } else {
    for (T_Qor_Int32 at = first; at >= 0;
         at = Qor_SipHeaderPairsFind(hMessage->vExtensions, hName,
                                     static_cast<T_Qor_UInt32>(at) + 1)) {
      position = static_cast<T_Qor_UInt32>(at) + 1;
    }
  }
  T_Qor_SipHeaderPair* pPair = nullptr;
  T_Qor_Status status = Qor_SipHeaderPairCreate(&pPair, hName, hValue);
  if (status == e_Qor_Status_Success)
    status = Qor_VectorInsertItemAt(hMessage->vExtensions, position, pPair);
  if (status != e_Qor_Status_Success) {
    // The vector did not take the pair, so it is still owned here.
    Qor_SipHeaderPairDestroy(&pPair);
    return QOR_SIP_FAIL(e_Qor_SipFn_AddHeader, status);
  }
  return e_Qor_Status_Success;
}

// Start with First or Last and a null iterator, then pass the same iterator to Next or Previous.
// Each value returned is a copy for the caller to destroy, and not found marks the end of the
// walk.
T_Qor_Status Qor_SipMessageGetHeaderByName(T_Qor_HSipMessage hMessage, T_Qor_HString hName,
                                           T_Qor_Int32 iMode, T_Qor_UInt16** ppIterator,
                                           T_Qor_HString* phValue) {
  if (hMessage == nullptr || hName == nullptr || ppIterator == nullptr || phValue == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_GetHeaderByName, e_Qor_Status_InvalidHandle);
  }
  *phValue = nullptr;
  T_Qor_Status status = IsBound(hMessage)
                            ? ByNameBound(hMessage, hName, iMode, ppIterator, phValue)
                            : ByNameUnbound(hMessage, hName, iMode, ppIterator, phValue);
  if (status == e_Qor_Status_Success || status == e_Qor_Status_NotFound) return status;
  return QOR_SIP_FAIL(e_Qor_SipFn_GetHeaderByName, status);
}

void Qor_SipMessageFreeHeaderIterator(T_Qor_UInt16** ppIterator) {
  if (ppIterator == nullptr) {
    QOR_SIP_CATCH(e_Qor_SipFn_FreeIterator, e_Qor_Status_InvalidHandle);
    return;
  }
  Qor_Free(ppIterator);
}

// Covers the pairs added by name; headers set by core id are not counted. A bound message reports
// 0, whatever headers its kit message has.
T_Qor_Status Qor_SipMessageGetExtensionHeaderCount(T_Qor_HSipMessage hMessage,
                                                   T_Qor_UInt32* puiCount) {
  if (hMessage == nullptr || puiCount == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_ExtensionCount, e_Qor_Status_InvalidHandle);
  }
  *puiCount = 0;
  if (!IsBound(hMessage)) Qor_VectorGetSize(hMessage->vExtensions, puiCount);
  return e_Qor_Status_Success;
}

// Hands out the pair held by the message, not a copy. The caller must not destroy it and must not
// use it after the message is gone.
T_Qor_Status Qor_SipMessageGetExtensionHeaderAt(T_Qor_HSipMessage hMessage, T_Qor_UInt32 uiIndex,
                                                T_Qor_SipHeaderPair** ppPair) {
  if (hMessage == nullptr || ppPair == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_ExtensionAt, e_Qor_Status_InvalidHandle);
  }
  *ppPair = nullptr;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hMessage->vExtensions, &count);
  if (uiIndex >= count) return QOR_SIP_FAIL(e_Qor_SipFn_ExtensionAt, e_Qor_Status_OutOfBounds);
  *ppPair = PairAt(hMessage->vExtensions, uiIndex);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipMessageGetBodyCount(T_Qor_HSipMessage hMessage, T_Qor_UInt8* pucCount) {
  if (hMessage == nullptr || pucCount == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_BodyCount, e_Qor_Status_InvalidHandle);
  }
  *pucCount = hMessage->ucBodyCount;
  return e_Qor_Status_Success;
}

// The body still belongs to the message. A null message or an index at or beyond the count is
// turned into an error by BodyAt, and *phBody is then null.
T_Qor_Status Qor_SipMessageGetBodyAt(T_Qor_HSipMessage hMessage, T_Qor_UInt8 ucIndex,
                                     T_Qor_HSipBody* phBody) {
  if (phBody == nullptr) return QOR_SIP_CATCH(e_Qor_SipFn_BodyAt, e_Qor_Status_InvalidHandle);
  *phBody = nullptr;
  T_Qor_Status status = BodyAt(hMessage, ucIndex, phBody);
  return status == e_Qor_Status_Success ? status : QOR_SIP_FAIL(e_Qor_SipFn_BodyAt, status);
}

// Takes over hBody itself, where Qor_SipMessageAddBody copies it, and also works on a bound
// message. Neither handle is checked, so both must be valid. After a failure the caller still owns
// the body.
T_Qor_Status Qor_SipMessageAttachBody(T_Qor_HSipMessage hMessage, T_Qor_HSipBody hBody) {
  return AttachBody(hMessage, hBody);
}

T_Qor_Status Qor_SipMessageAddBody(T_Qor_HSipMessage hMessage, T_Qor_HSipBody hBody) {
  if (hMessage == nullptr || hBody == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_AddBody, e_Qor_Status_InvalidHandle);
  if (IsBound(hMessage)) return QOR_SIP_FAIL(e_Qor_SipFn_AddBody, e_Qor_Status_IllegalState);
  // The message gets a copy, so the caller keeps hBody and can change or destroy it afterwards.
  T_Qor_HSipBody hCopy = nullptr;
  T_Qor_Status status = Qor_SipBodyCopy(hBody, &hCopy);
  if (status == e_Qor_Status_Success) status = AttachBody(hMessage, hCopy);
  if (status != e_Qor_Status_Success) {
    // Reached when the copy or the attachment failed; in both cases the message does not own
    // hCopy.
    Qor_SipBodyDestroy(&hCopy);
    return QOR_SIP_FAIL(e_Qor_SipFn_AddBody, status);
  }
  return e_Qor_Status_Success;
}

// Builds a complete body first and attaches it as the last step, so a failure on the way leaves
// the message's list unchanged. The 16-bit length limits the data to 65535 bytes.
T_Qor_Status Qor_SipMessageAddBodyData(T_Qor_HSipMessage hMessage, T_Qor_UInt16 usLength,
                                       const void* pData, T_Qor_HString hContentType) {
  if (hMessage == nullptr || pData == nullptr || hContentType == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_AddBodyData, e_Qor_Status_InvalidHandle);
  }
  if (IsBound(hMessage)) return QOR_SIP_FAIL(e_Qor_SipFn_AddBodyData, e_Qor_Status_IllegalState);
  T_Qor_HSipBody hBody = nullptr;
  T_Qor_Status status = Qor_SipBodyCreate(&hBody);
  if (status == e_Qor_Status_Success) status = Qor_SipBodySetData(hBody, pData, usLength);
  if (status == e_Qor_Status_Success)
    status = Qor_SipBodySetHeader(hBody, e_Qor_SipHeader_ContentType, hContentType);
  if (status == e_Qor_Status_Success) status = AttachBody(hMessage, hBody);
  if (status != e_Qor_Status_Success) {
    // Attaching is the last step that can fail, so at this point the body is not yet in the
    // message and has to be released here.
    Qor_SipBodyDestroy(&hBody);
    return QOR_SIP_FAIL(e_Qor_SipFn_AddBodyData, status);
  }
  return e_Qor_Status_Success;
}

// Finds the body and leaves the copying, including the handling of the buffer size, to
// Qor_SipBodyCopyData. The buffer and length pointers are passed on unchecked.
T_Qor_Status Qor_SipMessageCopyBodyData(T_Qor_HSipMessage hMessage, T_Qor_UInt8 ucIndex,
                                        T_Qor_UInt16 usBufferSize, void* pBuffer,
                                        T_Qor_UInt16* pusLength) {
  T_Qor_HSipBody hBody = nullptr;
  T_Qor_Status status = BodyAt(hMessage, ucIndex, &hBody);
  if (status == e_Qor_Status_Success)
    status = Qor_SipBodyCopyData(hBody, usBufferSize, pBuffer, pusLength);
  return status == e_Qor_Status_Success ? status : QOR_SIP_FAIL(e_Qor_SipFn_CopyBodyData, status);
}

// Reads the content type stored with the body itself, as set by Qor_SipMessageAddBodyData, and not
// the Content-Type header of the message.
T_Qor_Status Qor_SipMessageGetBodyContentType(T_Qor_HSipMessage hMessage, T_Qor_UInt8 ucIndex,
                                              T_Qor_HString* phContentType) {
  if (phContentType == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_BodyContentType, e_Qor_Status_InvalidHandle);
  *phContentType = nullptr;
  T_Qor_HSipBody hBody = nullptr;
  T_Qor_Status status = BodyAt(hMessage, ucIndex, &hBody);
  if (status == e_Qor_Status_Success)
    status = Qor_SipBodyGetHeader(hBody, e_Qor_SipHeader_ContentType, phContentType);
  return status == e_Qor_Status_Success ? status
                                        : QOR_SIP_FAIL(e_Qor_SipFn_BodyContentType, status);
}

// An invalid message or index ends before pusLength is touched, so the caller must check the
// status before using the length.
T_Qor_Status Qor_SipMessageGetBodyLength(T_Qor_HSipMessage hMessage, T_Qor_UInt8 ucIndex,
                                         T_Qor_UInt16* pusLength) {
  T_Qor_HSipBody hBody = nullptr;
  T_Qor_Status status = BodyAt(hMessage, ucIndex, &hBody);
  if (status == e_Qor_Status_Success) status = Qor_SipBodyGetLength(hBody, pusLength);
  return status == e_Qor_Status_Success ? status : QOR_SIP_FAIL(e_Qor_SipFn_BodyLength, status);
}
