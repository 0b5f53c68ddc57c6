// The SIP header table as data, its two lookups, and the small shared pieces
// every codec and the message object use (header pairs, UTF-8 texts,
// vectors of owned records).
#include <array>

#include "qor_memory.h"
#include "qor_sip_message_internal.h"
#include "qor_string.h"

namespace {

// Rows 0..71 in alphabetical order without case; row 72 stands for every
// header the table does not know. Stack ids are the kit's header type numbers.
constexpr std::array<T_Qor_SipHeaderInfo, kQorSipHeaderRows> kRows = {{
    {"Accept", nullptr, 0, 5, e_Qor_SipCodec_MediaRange},
    {"Accept-Contact", "a", 63, 11, e_Qor_SipCodec_ByName},
    {"Accept-Encoding", nullptr, 1, 6, e_Qor_SipCodec_Coding},
    {"Accept-Language", nullptr, 2, 7, e_Qor_SipCodec_Language},
    {"Alert-Info", nullptr, 3, -1, e_Qor_SipCodec_AddressList},
    {"Allow", nullptr, 4, 8, e_Qor_SipCodec_Token},
    {"Allow-Events", "u", 40, -1, e_Qor_SipCodec_Token},
    {"Authentication-Info", nullptr, 5, -1, e_Qor_SipCodec_AuthItems},
    {"Authorization", nullptr, 6, -1, e_Qor_SipCodec_Credentials},
    {"Call-ID", "i", 64, -1, e_Qor_SipCodec_Text},
    {"Call-Info", nullptr, 7, -1, e_Qor_SipCodec_AddressList},
    {"Contact", "m", 8, -1, e_Qor_SipCodec_AddressList},
    {"Content-Disposition", nullptr, 9, 19, e_Qor_SipCodec_ValueList},
    {"Content-Encoding", "e", 10, -1, e_Qor_SipCodec_Token},
    {"Content-Language", nullptr, 11, -1, e_Qor_SipCodec_Token},
    {"Content-Length", "l", 65, -1, e_Qor_SipCodec_Number},
    {"Content-Type", "c", 12, 18, e_Qor_SipCodec_ContentType},
    {"CSeq", nullptr, 66, -1, e_Qor_SipCodec_CSeq},
    {"Date", nullptr, 13, 1, e_Qor_SipCodec_Date},
    {"Error-Info", nullptr, 14, -1, e_Qor_SipCodec_AddressList},
    {"Event", "o", 39, 4, e_Qor_SipCodec_ValueList},
    {"Expires", nullptr, 15, 0, e_Qor_SipCodec_Number},
    {"From", "f", 67, 3, e_Qor_SipCodec_Address},
    {"In-Reply-To", nullptr, 16, -1, e_Qor_SipCodec_Token},
    {"Max-Forwards", nullptr, 68, -1, e_Qor_SipCodec_MaxForwards},
    {"MIME-Version", nullptr, 17, -1, e_Qor_SipCodec_Text},
    {"Min-Expires", nullptr, 18, -1, e_Qor_SipCodec_Number},
    {"Min-SE", nullptr, 60, -1, e_Qor_SipCodec_NumberParams},
    {"Organization", nullptr, 19, -1, e_Qor_SipCodec_Text},
    {"P-Access-Network-Info", nullptr, 56, -1, e_Qor_SipCodec_AccessNetwork},
    {"P-Answer-State", nullptr, 63, 13, e_Qor_SipCodec_ByName},
    {"P-Asserted-Identity", nullptr, 47, 15, e_Qor_SipCodec_Identity},
    {"P-Associated-URI", nullptr, 53, -1, e_Qor_SipCodec_RouteList},
    {"P-Called-Party-ID", nullptr, 54, -1, e_Qor_SipCodec_RouteList},
    {"P-Charging-Function-Addresses", nullptr, 57, -1, e_Qor_SipCodec_Absent},
    {"P-Charging-Vector", nullptr, 58, -1, e_Qor_SipCodec_Absent},
    {"P-Media-Authorization", nullptr, 63, 22, e_Qor_SipCodec_ByName},
    {"P-Preferred-Identity", nullptr, 48, 20, e_Qor_SipCodec_Identity},
    {"P-Visited-Network-ID", nullptr, 55, -1, e_Qor_SipCodec_VisitedNetwork},
    {"Path", nullptr, 49, -1, e_Qor_SipCodec_RouteList},
    {"Priority", nullptr, 20, -1, e_Qor_SipCodec_Text},
    {"Privacy", nullptr, 46, 14, e_Qor_SipCodec_Text},
    {"Proxy-Authenticate", nullptr, 21, -1, e_Qor_SipCodec_AuthItems},
    {"Proxy-Authorization", nullptr, 22, -1, e_Qor_SipCodec_Credentials},
    {"Proxy-Require", nullptr, 23, -1, e_Qor_SipCodec_Token},
    {"RAck", nullptr, 44, -1, e_Qor_SipCodec_Unbuilt},
    {"Record-Route", nullptr, 24, -1, e_Qor_SipCodec_RouteList},
    {"Refer-To", "r", 37, -1, e_Qor_SipCodec_Address},
    {"Referred-By", "b", 38, -1, e_Qor_SipCodec_Address},
    {"Replaces", nullptr, 42, -1, e_Qor_SipCodec_Value},
    {"Reply-To", nullptr, 25, -1, e_Qor_SipCodec_Address},
    {"Require", nullptr, 26, 12, e_Qor_SipCodec_Token},
    {"Retry-After", nullptr, 27, 24, e_Qor_SipCodec_RetryAfter},
    {"Route", nullptr, 28, -1, e_Qor_SipCodec_RouteList},
    {"RSeq", nullptr, 45, -1, e_Qor_SipCodec_Unbuilt},
    {"Security-Client", nullptr, 50, -1, e_Qor_SipCodec_ValueList},
    {"Security-Server", nullptr, 51, 23, e_Qor_SipCodec_ValueList},
    {"Security-Verify", nullptr, 52, -1, e_Qor_SipCodec_ValueList},
    {"Server", nullptr, 29, 10, e_Qor_SipCodec_Text},
    {"Session-Expires", "x", 59, -1, e_Qor_SipCodec_NumberParams},
    {"SIP-ETag", nullptr, 61, 16, e_Qor_SipCodec_Text},
    {"SIP-If-Match", nullptr, 62, 17, e_Qor_SipCodec_Text},
    {"Subject", "s", 30, -1, e_Qor_SipCodec_Text},
    {"Subscription-State", nullptr, 41, -1, e_Qor_SipCodec_Value},
    {"Supported", "k", 31, 21, e_Qor_SipCodec_Token},
    {"Timestamp", nullptr, 32, -1, e_Qor_SipCodec_Text},
    {"To", "t", 69, 2, e_Qor_SipCodec_Address},
    {"Unsupported", nullptr, 33, -1, e_Qor_SipCodec_Token},
    {"User-Agent", nullptr, 34, 9, e_Qor_SipCodec_Text},
    {"Via", "v", 70, -1, e_Qor_SipCodec_Via},
    {"Warning", nullptr, 35, -1, e_Qor_SipCodec_Warning},
    {"WWW-Authenticate", nullptr, 36, -1, e_Qor_SipCodec_AuthItems},
    {"Extension", nullptr, 63, -1, e_Qor_SipCodec_ByName},
}};

// Many rows have no compact name, and a null text matches nothing. The result starts at 1, so a
// comparison that fails also counts as unequal.
bool EqualsNoCase(T_Qor_HString hName, const char* pText) {
  T_Qor_Int8 result = 1;
  return pText != nullptr &&
         Qor_StringCompareAsciiNoCase(hName, pText, &result) == e_Qor_Status_Success &&
         result == 0;
}

}  // namespace

// Rows 0 to 72 are valid, the generic row included. The pointer refers to the constant table and
// must not be freed.
const T_Qor_SipHeaderInfo* Qor_SipHeaderGetInfo(T_Qor_UInt16 usRow) {
  return usRow < kRows.size() ? &kRows[usRow] : nullptr;
}

// Each core id from 0 to 24 occurs in one row, so the first match is the right one: id 0 gives row
// 21, Expires, and id 3 gives row 22, From. Rows without a core id carry -1, so that value is no
// usable key and callers have to sort it out beforehand. An id the table lacks ends at the generic
// row.
T_Qor_UInt16 Qor_SipHeaderLookupById(T_Qor_Int32 eHeader) {
  for (T_Qor_UInt16 row = 0; row < kRows.size(); ++row) {
    if (kRows[row].iCoreId == eHeader) return row;
  }
  return kQorSipHeaderExtensionRow;
}

T_Qor_UInt16 Qor_SipHeaderLookupByName(T_Qor_HString hName) {
  // "Extension" is the generic row's own label, not a header name: it falls
  // through to row 72 like every unknown name.
  for (T_Qor_UInt16 row = 0; row < kQorSipHeaderExtensionRow; ++row) {
    // The full and the compact name lead to the same row: both "Contact" and "m" give row 11.
    if (EqualsNoCase(hName, kRows[row].pName) || EqualsNoCase(hName, kRows[row].pCompact)) {
      return row;
    }
  }
  return kQorSipHeaderExtensionRow;
}

// The pair holds its own copies, so the caller keeps hName and hValue. A null argument is allowed
// and leaves that field null. The record is built in a local pointer and handed out when complete,
// so on failure the caller sees null.
T_Qor_Status Qor_SipHeaderPairCreate(T_Qor_SipHeaderPair** ppPair, T_Qor_HString hName,
                                     T_Qor_HString hValue) {
  if (ppPair == nullptr) return QOR_SIP_CATCH(e_Qor_SipFn_HeaderPairCreate, e_Qor_Status_InvalidHandle);
  *ppPair = nullptr;
  T_Qor_SipHeaderPair* pPair = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SipHeaderPair), &pPair);
  if (status == e_Qor_Status_Success && hName != nullptr) status = Qor_StringCreateCopy(hName, &pPair->hName);
  if (status == e_Qor_Status_Success && hValue != nullptr) status = Qor_StringCreateCopy(hValue, &pPair->hValue);
  if (status != e_Qor_Status_Success) {
    // Handles both failure cases: no record at all, where the destroy call returns at once, and a
    // record with one or both strings still missing.
    Qor_SipHeaderPairDestroy(&pPair);
    return QOR_SIP_FAIL(e_Qor_SipFn_HeaderPairCreate, status);
  }
  *ppPair = pPair;
  return e_Qor_Status_Success;
}

// Releases both strings before the record that holds their handles. A null pair is accepted, which
// lets the error paths call this without checking first.
void Qor_SipHeaderPairDestroy(T_Qor_SipHeaderPair** ppPair) {
  if (ppPair == nullptr || *ppPair == nullptr) return;
  Qor_StringDestroy(&(*ppPair)->hName);
  Qor_StringDestroy(&(*ppPair)->hValue);
  Qor_Free(ppPair);
}

// Works in two passes: measure, then convert into a buffer of that size. On success the caller
// owns the buffer and releases it with Qor_Free; on failure *ppUtf8 is null.
T_Qor_Status Qor_SipStringToUtf8(T_Qor_HString hText, char** ppUtf8) {
  if (ppUtf8 == nullptr) return QOR_SIP_CATCH(e_Qor_SipFn_StringToUtf8, e_Qor_Status_InvalidHandle);
  *ppUtf8 = nullptr;
  T_Qor_UInt32 size = 0;
  T_Qor_Status status = Qor_StringGetUtf8Size(hText, &size);
  char* pText = nullptr;
  // One byte more than the measured size leaves room for the terminator, which callers such as
  // Qor_SipHeaderSplitValues need for std::strlen.
  if (status == e_Qor_Status_Success) status = Qor_AllocT(size + 1u, &pText);
  if (status == e_Qor_Status_Success) status = Qor_StringConvertStringToUtf8(hText, pText);
  if (status != e_Qor_Status_Success) {
    Qor_Free(&pText);
    return QOR_SIP_FAIL(e_Qor_SipFn_StringToUtf8, status);
  }
  *ppUtf8 = pText;
  return e_Qor_Status_Success;
}

// Empties a vector of owned records, and destroys the vector as well unless bKeepVector is set.
// Without a free function the loop does not run: the items are neither released nor removed.
void Qor_SipVectorClear(T_Qor_Vector* phItems, T_Qor_SipFreeFn fnFree, T_Qor_Bool bKeepVector) {
  if (phItems == nullptr) return;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(*phItems, &count);
  while (fnFree != nullptr && count > 0) {
    T_Qor_VectorItem item = nullptr;
    // Goes from the last item to the first, so a removal does not shift the items still to come:
    // with three items the indexes are 2, 1, 0. The free function gets the address of the local
    // copy, so the vector's slot still holds the old pointer until the removal that follows.
    Qor_VectorGetItemAt(*phItems, --count, &item);
    fnFree(&item);
    Qor_VectorRemoveItemAt(*phItems, count);
  }
  if (!bKeepVector) Qor_VectorDestroy(phItems);
}

// A comparison that fails leaves the result at 1 and counts as a different name.
bool Qor_SipNamesEqual(T_Qor_HString hFirst, T_Qor_HString hSecond) {
  T_Qor_Int8 result = 1;
  return Qor_StringCompareNoCase(hFirst, hSecond, &result) == e_Qor_Status_Success && result == 0;
}

// Returns the first match at or after uiFrom, or -1. To visit all pairs of a name, callers search
// again from the last hit plus one; a start beyond the end gives -1 and ends such a loop.
T_Qor_Int32 Qor_SipHeaderPairsFind(T_Qor_Vector vPairs, T_Qor_HString hName, T_Qor_UInt32 uiFrom) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(vPairs, &count);
  for (T_Qor_UInt32 i = uiFrom; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(vPairs, i, &item);
    if (Qor_SipNamesEqual(static_cast<T_Qor_SipHeaderPair*>(item)->hName, hName)) {
      return static_cast<T_Qor_Int32>(i);
    }
  }
  return -1;
}

// Gives Qor_SipHeaderPairDestroy the signature that Qor_SipVectorClear expects of its free
// callback.
void Qor_SipHeaderPairFree(void* ppItem) {
  Qor_SipHeaderPairDestroy(static_cast<T_Qor_SipHeaderPair**>(ppItem));
}

// A deep copy in the same order: the new vector has its own pairs and strings, so either side can
// be changed or destroyed alone. pvCopy is not checked and must not be null. On failure *pvCopy
// stays null.
T_Qor_Status Qor_SipHeaderPairsCopy(T_Qor_Vector vSource, T_Qor_Vector* pvCopy) {
  *pvCopy = nullptr;
  T_Qor_Vector vCopy = nullptr;
  T_Qor_Status status = Qor_VectorCreate(&vCopy);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(vSource, &count);
  for (T_Qor_UInt32 i = 0; i < count && status == e_Qor_Status_Success; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(vSource, i, &item);
    auto* pSource = static_cast<T_Qor_SipHeaderPair*>(item);
    T_Qor_SipHeaderPair* pPair = nullptr;
    status = Qor_SipHeaderPairCreate(&pPair, pSource->hName, pSource->hValue);
    if (status == e_Qor_Status_Success) status = Qor_VectorAddItem(vCopy, pPair);
    // This pair did not get into the vector, so the clear call below would miss it. Pairs copied
    // in earlier rounds are released there.
    if (status != e_Qor_Status_Success) Qor_SipHeaderPairDestroy(&pPair);
  }
  if (status != e_Qor_Status_Success) {
    Qor_SipVectorClear(&vCopy, Qor_SipHeaderPairFree, 0);
    return status;
  }
  *pvCopy = vCopy;
  return e_Qor_Status_Success;
}
