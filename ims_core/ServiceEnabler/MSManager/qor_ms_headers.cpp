// Header values of a multimedia session: what its services add to the
// requests it sends, and what it kept from the peer.
#include "qor_ms_headers_private.h"

#include <string>
#include <string_view>

#include "qor_ms_readers_private.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
// One number for each exported function that can fail. The helpers in this namespace return a bare
// status, and the exported function that called them reports it under its own number.
enum : T_Qor_UInt16 {
  fnSet = 100,
  fnGet = 101,
  fnCopyReceived = 102,
  fnAddLocal = 103,
  fnSplit = 104
};

// Sent headers in sending order; the first two go on an incoming session's answer too.
struct LocalRow {
  T_Qor_UInt32 eAttribute;
  const char* name;
  char separator;  // 0: the value is replaced
  // Not read in this code's own decisions; Qor_MSHeadersAddLocal hands it on to the callback with
  // the header.
  T_Qor_Bool bEveryRequest;
};
// A row's position is also its index in m_ahLocal, and the three constants below count on this
// order. Moving or inserting a row means changing them too.
const LocalRow kLocalRows[kQorMSLocalHeaderCount] = {
    {12, "User-Agent", ' ', 1},  {14, "Server", ',', 1},    {16, "Accept-Contact", ';', 1},
    {18, "Require", ',', 1},     {20, "Supported", ',', 1}, {24, "Replaces", ',', 0},
    {26, "Referred-By", ',', 0}, {51, "Subject", 0, 0},
};
constexpr T_Qor_UInt32 kAnswerRows = 2;
constexpr T_Qor_UInt32 kAcceptContactRow = 2;
constexpr T_Qor_UInt32 kSubjectRow = 7;

// Kept headers of the peer, with their attribute (0: none).
struct ReceivedRow {
  T_Qor_UInt32 eAttribute;
  const char* name;
};
// Positions index m_ahReceived. Allow has attribute 0, so its value is kept but cannot be fetched
// through Qor_MSHeadersGet.
const ReceivedRow kReceivedRows[kQorMSReceivedHeaderCount] = {
    {37, "User-Agent"}, {39, "Server"},      {41, "Accept-Contact"},
    {43, "Require"},    {45, "Supported"},   {0, "Allow"},
    {47, "Replaces"},   {49, "Referred-By"}, {50, "Contact"},
};

// Headers that make the dialog or frame the message: the session layer
// writes them, and a second one from a service would change the dialog.
const char* const kReservedNames[] = {
    "Via",
    "From",
    "To",
    "Call-ID",
    "CSeq",
    "Contact",
    "Route",
    "Record-Route",
    "Max-Forwards",
    "Content-Length",
    "Content-Type",
    "Expires",
    "Authorization",
    "Proxy-Authorization",
    "f",
    "t",
    "i",
    "m",
    "v",
    "l",
    "c",
};

bool HasControl(std::string_view text) {
  for (const char c : text) {
    if (Qor_MSIsControl(c)) return true;
  }
  return false;
}

// RFC 3261 §25.1 token characters.
bool IsToken(std::string_view text) {
  // An empty name is no token, which is how an extra header such as ": value" gets refused.
  if (text.empty()) return false;
  for (const char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("-.!%*_+`'~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The first value is copied without a separator; later ones follow it. With ',' the values "a" and
// "b" become "a,b".
T_Qor_Status Append(T_Qor_HString* phField, T_Qor_HString hText, char separator) {
  if (*phField == nullptr) return Qor_StringCreateCopy(hText, phField);
  T_Qor_Status status = Qor_StringAppendChar(*phField, static_cast<T_Qor_Char16>(separator));
  return Qor_IsSuccess(status) ? Qor_StringAppendString(*phField, hText) : status;
}

T_Qor_Status Replace(T_Qor_HString* phField, T_Qor_HString hText) {
  // The copy is made before the old string is destroyed, so a failed copy leaves the field with
  // its earlier value.
  T_Qor_HString hCopy = nullptr;
  const T_Qor_Status status = Qor_StringCreateCopy(hText, &hCopy);
  if (Qor_IsFailure(status)) return status;
  Qor_StringDestroy(phField);
  *phField = hCopy;
  return e_Qor_Status_Success;
}

// Accept-Contact values added one by one become one ac-value whose repeated
// feature parameters are merged (RFC 3841 §9.2): joining them with commas
// would make separate values that the merge then cuts apart.
T_Qor_Status Normalise(T_Qor_HString* phField) {
  // The field must already hold a string. The merged text is built apart and swapped in, so a
  // failed merge leaves the joined text in place.
  T_Qor_HString hMerged = nullptr;
  const T_Qor_Status status = Qor_StringMergeParameters(*phField, &hMerged);
  if (Qor_IsFailure(status)) return status;
  Qor_StringDestroy(phField);
  *phField = hMerged;
  return e_Qor_Status_Success;
}

// Answers the address of the stored handle, not a copy, and null for an attribute in neither
// table. A non-null answer may still point to a null handle when that header was never set.
const T_Qor_HString* FieldOf(const T_Qor_MSSessionHeaders* pHeaders, T_Qor_UInt32 eAttribute) {
  for (T_Qor_UInt32 i = 0; i < kQorMSLocalHeaderCount; i++) {
    if (kLocalRows[i].eAttribute == eAttribute) return &pHeaders->m_ahLocal[i];
  }
  for (T_Qor_UInt32 i = 0; i < kQorMSReceivedHeaderCount; i++) {
    // Without the test for 0, asking for attribute 0 would answer the Allow row.
    if (eAttribute != 0 && kReceivedRows[i].eAttribute == eAttribute)
      return &pHeaders->m_ahReceived[i];
  }
  return nullptr;
}

// One kept header into the received values; seen marks names met in this pass.
T_Qor_Status TakeReceived(T_Qor_MSSessionHeaders* pHeaders, std::string_view name,
                          T_Qor_HString hValue, bool* pSeen, bool* pSubjectSeen) {
  for (T_Qor_UInt32 i = 0; i < kQorMSReceivedHeaderCount; i++) {
    if (!Qor_MSEqualsNoCase(name, kReceivedRows[i].name)) continue;
    T_Qor_HString* phField = &pHeaders->m_ahReceived[i];
    // The first match in a pass replaces what an earlier pass left, and later ones are joined to
    // it. Require "a" and "b" give "a,b"; a next pass with only "c" gives "c". A header missing
    // from a pass keeps its earlier value.
    const bool first = !pSeen[i];
    pSeen[i] = true;
    return first ? Replace(phField, hValue) : Append(phField, hValue, ',');
  }
  if (Qor_MSEqualsNoCase(name, "Subject")) {
    // A subject is free text and is not joined as a list, so the first one in a pass counts. It
    // goes into the local row, where attribute 51 reads it and a later Set replaces it.
    if (*pSubjectSeen) return e_Qor_Status_Success;
    *pSubjectSeen = true;
    return Replace(&pHeaders->m_ahLocal[kSubjectRow], hValue);
  }
  // RFC 3323: "id" asks that the caller's identity stay hidden.
  if (Qor_MSEqualsNoCase(name, "Privacy") && Qor_MSEqualsNoCase(Qor_MSUtf8Of(hValue), "id")) {
    // No pass clears this flag; only Qor_MSHeadersFree resets it.
    pHeaders->m_bPrivacy = 1;
  }
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_MSHeadersSet(T_Qor_MSSessionHeaders* pHeaders, T_Qor_UInt32 eAttribute,
                              T_Qor_HString hText) {
  if (pHeaders == nullptr) return QOR_FAIL(kModule, fnSet, e_Qor_Status_NullPointer);
  // A null text means nothing to add: the field keeps its value and the call succeeds.
  if (hText == nullptr) return e_Qor_Status_Success;
  for (T_Qor_UInt32 i = 0; i < kQorMSLocalHeaderCount; i++) {
    const LocalRow& row = kLocalRows[i];
    if (row.eAttribute != eAttribute) continue;
    // A line break inside a value would end the header line in a SIP message, so control
    // characters are refused before the field is touched.
    if (HasControl(Qor_MSUtf8Of(hText)))
      return QOR_FAIL(kModule, fnSet, e_Qor_Status_InvalidParameter);
    T_Qor_HString* phField = &pHeaders->m_ahLocal[i];
    T_Qor_Status status =
        row.separator == 0 ? Replace(phField, hText) : Append(phField, hText, row.separator);
    // Runs after every added value, the first included, so the stored Accept-Contact is always the
    // merged form that the next value is joined to.
    if (Qor_IsSuccess(status) && i == kAcceptContactRow) status = Normalise(phField);
    if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnSet, status);
    return e_Qor_Status_Success;
  }
  // An attribute without a local row is ignored and still counts as success, so callers cannot
  // tell from the status that nothing was stored.
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSHeadersGet(const T_Qor_MSSessionHeaders* pHeaders, T_Qor_UInt32 eAttribute,
                              T_Qor_HString hOut) {
  if (pHeaders == nullptr || hOut == nullptr)
    return QOR_FAIL(kModule, fnGet, e_Qor_Status_NullPointer);
  // Clearing first makes an unknown or unset attribute answer an empty string with success, not
  // the caller's old text. The caller must supply an existing string.
  T_Qor_Status status = Qor_StringClear(hOut);
  const T_Qor_HString* phField = FieldOf(pHeaders, eAttribute);
  if (Qor_IsSuccess(status) && phField != nullptr && *phField != nullptr) {
    status = Qor_StringAssign(hOut, *phField);
  }
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnGet, status);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSHeadersCopyReceived(T_Qor_MSSessionHeaders* pHeaders,
                                       const T_Qor_HString* phNames, const T_Qor_HString* phValues,
                                       T_Qor_UInt32 uiCount) {
  if (pHeaders == nullptr || (uiCount != 0 && (phNames == nullptr || phValues == nullptr))) {
    return QOR_FAIL(kModule, fnCopyReceived, e_Qor_Status_NullPointer);
  }
  // The marks last for one call, so all headers of one message must come in a single call.
  // Splitting them over two would make the second replace values of the first.
  bool seen[kQorMSReceivedHeaderCount] = {};
  bool subjectSeen = false;
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
    if (phNames[i] == nullptr || phValues[i] == nullptr) continue;
    // Only the name is trimmed for matching; the value is taken as it came.
    const std::string name(Qor_MSTrimBlanks(Qor_MSUtf8Of(phNames[i])));
    const T_Qor_Status status = TakeReceived(pHeaders, name, phValues[i], seen, &subjectSeen);
    // Stops at the first failure; headers taken before it stay stored.
    if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnCopyReceived, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSHeadersAddLocal(const T_Qor_MSSessionHeaders* pHeaders, T_Qor_Bool bIncoming,
                                   T_Qor_MSAddHeaderFn fnAdd, void* pUser) {
  if (pHeaders == nullptr || fnAdd == nullptr) {
    return QOR_FAIL(kModule, fnAddLocal, e_Qor_Status_NullPointer);
  }
  // An incoming session gets only the User-Agent and Server rows, an outgoing one all eight.
  const T_Qor_UInt32 rows = bIncoming != 0 ? kAnswerRows : kQorMSLocalHeaderCount;
  for (T_Qor_UInt32 i = 0; i < rows; i++) {
    if (pHeaders->m_ahLocal[i] == nullptr) continue;
    T_Qor_HString hName = nullptr;
    T_Qor_Status status = Qor_StringCreateFromAscii(kLocalRows[i].name, &hName);
    if (Qor_IsSuccess(status)) {
      status = fnAdd(pUser, hName, pHeaders->m_ahLocal[i], kLocalRows[i].bEveryRequest);
    }
    // The name string lives only for this one callback, so fnAdd must not keep its handle. It is
    // released before the status is checked, so a failing callback does not leak it.
    Qor_StringDestroy(&hName);
    if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnAddLocal, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSHeadersSplitExtra(T_Qor_HString hText, T_Qor_HString* phName,
                                     T_Qor_HString* phValue) {
  if (hText == nullptr || phName == nullptr || phValue == nullptr) {
    return QOR_FAIL(kModule, fnSplit, e_Qor_Status_NullPointer);
  }
  const std::string text = Qor_MSUtf8Of(hText);
  // The first colon separates, so "X-Info: a:b" gives the name "X-Info" and the value "a:b".
  const size_t colon = text.find(':');
  if (colon == std::string::npos || HasControl(text)) {
    return QOR_FAIL(kModule, fnSplit, e_Qor_Status_InvalidParameter);
  }
  const std::string name(Qor_MSTrimBlanks(std::string_view(text).substr(0, colon)));
  const std::string value(Qor_MSTrimBlanks(std::string_view(text).substr(colon + 1)));
  bool reserved = false;
  for (const char* pReserved : kReservedNames)
    reserved = reserved || Qor_MSEqualsNoCase(name, pReserved);
  // The reserved names are compared without regard to case and include short forms, so "CONTACT:
  // x" and "m: x" are both refused. An empty value is allowed.
  if (!IsToken(name) || reserved) return QOR_FAIL(kModule, fnSplit, e_Qor_Status_InvalidParameter);
  T_Qor_HString hName = nullptr;
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = Qor_StringCreateFromUtf8(name.c_str(), &hName);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(value.c_str(), &hValue);
  if (Qor_IsFailure(status)) {
    // The out values are written only once both strings exist, so on failure the name must be
    // released here. On success both strings pass to the caller.
    Qor_StringDestroy(&hName);
    return QOR_FAIL(kModule, fnSplit, status);
  }
  *phName = hName;
  *phValue = hValue;
  return e_Qor_Status_Success;
}

void Qor_MSHeadersFree(T_Qor_MSSessionHeaders* pHeaders) {
  if (pHeaders == nullptr) return;
  // Iterating by reference hands Qor_StringDestroy the stored handle itself, not a copy. The
  // structure stays with its owner; only its strings are released.
  for (T_Qor_HString& h : pHeaders->m_ahLocal) Qor_StringDestroy(&h);
  for (T_Qor_HString& h : pHeaders->m_ahReceived) Qor_StringDestroy(&h);
  pHeaders->m_bPrivacy = 0;
}
