// The SIM provider's life and its identity getters. The values are written
// once during creation and only read afterwards, so the getters take no lock.
#include <new>
#include <string_view>

#include "qor_file.h"
#include "qor_memory.h"
#include "qor_milenage.h"
#include "qor_sim_internal.h"
#include "qor_trace.h"

namespace {

// Creation builds a zeroed record, fills it from the parameter file and derives the SIM type, or
// connects the card when there is no file. Once the record is allocated, its handle stays with the
// caller even if creation then reports a failure, so it must still be destroyed. The getters copy
// parts of the parsed texts into new strings, or a new list of them, that the caller owns.
// Destruction undoes creation in reverse: card, texts and secrets, then the record itself.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_Sim;
constexpr T_Qor_UInt32 kImsiLength = 15;
constexpr T_Qor_UInt32 kImsiPartLength = 3;

// Message numbers of the provider's traces.
enum : T_Qor_UInt16 { msgNoParamsFile = 10 };

struct SimTypeWord {
  const char* word;
  T_Qor_UInt32 type;
};
// Compared exactly: "usim" is not a type word.
constexpr SimTypeWord kSimTypeWords[] = {
    {"ISIM", e_Qor_SimType_Isim},
    {"USIM", e_Qor_SimType_Usim},
    {"SIM", e_Qor_SimType_Sim},
    {"NONE", e_Qor_SimType_None},
};

// A missing type line, an empty value and an unknown word all give the None type. The provider is
// still created then, but the list of public identities is refused.
T_Qor_UInt32 SimTypeOf(const char* pWord) {
  if (pWord == nullptr) return e_Qor_SimType_None;
  for (const SimTypeWord& row : kSimTypeWords)
    if (Qor_StrCmp(pWord, row.word) == 0) return row.type;
  return e_Qor_SimType_None;
}

T_Qor_Status AllocRecord(T_Qor_SimProvider* phProvider) {
  void* pBlock = nullptr;
  const T_Qor_Status status = Qor_AllocAndFill(sizeof(T_Qor_SimProviderRecord), 0, &pBlock);
  if (Qor_IsFailure(status)) return status;
  *phProvider = new (pBlock) T_Qor_SimProviderRecord();
  // Zeroed memory is not yet an empty parameter set: each secret must read as not given, which
  // authentication checks before using it, and the SMS block must be all 0xFF.
  Qor_SimParamsInit(&(*phProvider)->params);
  return e_Qor_Status_Success;
}

// No-file mode: the card is connected (and kept) but its type is never
// learnt, so the provider always ends with "Unknown SIM/UICC type".
T_Qor_Status ConnectCard(T_Qor_SimProvider hProvider) {
  Qor_TraceMessage(e_Qor_Level_Detail, kModule, __LINE__, e_Qor_SimFn_Create, msgNoParamsFile);
  // The result is not needed, because creation reports the same failure either way. If the open
  // fails, the card's two flags stay zero from allocation and the later close has nothing to
  // release.
  Qor_SimCardOpen(&hProvider->card);
  hProvider->uiSimType = e_Qor_SimType_None;
  return QOR_FAIL(kModule, e_Qor_SimFn_Create, e_Qor_Status_UnknownSimType);
}

T_Qor_Status ParamsPath(T_Qor_HString* phPath) {
  T_Qor_HString hDirectory = nullptr;
  T_Qor_Status status = Qor_FileGetConfigurationDirectory(&hDirectory);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hDirectory, phPath);
  // The name is appended without a separator, so the directory text has to end with one. The
  // append works on a copy, and a path left by a failed step is released by the caller.
  if (Qor_IsSuccess(status)) status = Qor_StringAppendAscii(*phPath, "sim_params.txt");
  Qor_StringDestroy(&hDirectory);
  return status;
}

// The checks every getter starts with: a live handle and an out-address.
T_Qor_Status CheckGetter(T_Qor_SimProvider hProvider, const void* pOut, T_Qor_UInt16 function) {
  // The handle is tested first, so a call with both arguments null reports the invalid handle.
  if (hProvider == nullptr) return QOR_CATCH(kModule, function, e_Qor_Status_InvalidHandle);
  if (pOut == nullptr) return QOR_FAIL(kModule, function, e_Qor_Status_NullPointer);
  return e_Qor_Status_Success;
}

// A new 8-bit string with part of one of the file's text values; 30 when
// the file gave no such value.
T_Qor_Status CopyText(T_Qor_SimProvider hProvider, e_Qor_SimText which, T_Qor_UInt16 function,
                      T_Qor_HString* phText) {
  T_Qor_Status status = CheckGetter(hProvider, phText, function);
  if (Qor_IsFailure(status)) return status;
  *phText = nullptr;
  const char* pText = hProvider->params.apcTexts[which];
  if (pText == nullptr) return QOR_FAIL(kModule, function, e_Qor_Status_NotFound);
  status = Qor_StringCreateFromAscii(pText, phText);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, function, status);
  return e_Qor_Status_Success;
}

void DestroyList(T_Qor_Vector* phList) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(*phList, &count);
  // The strings are reachable only through the vector here, so they go before it does.
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(*phList, i, &item);
    T_Qor_HString hIdentity = static_cast<T_Qor_HString>(item);
    Qor_StringDestroy(&hIdentity);
  }
  Qor_VectorDestroy(phList);
}

// One string per "|"-separated identity, in order. Empty pieces (a closing
// bar, a doubled bar) name no identity and are left out.
T_Qor_Status SplitIdentities(std::string_view text, T_Qor_Vector hList) {
  while (!text.empty()) {
    const size_t bar = text.find('|');
    const std::string_view piece = text.substr(0, bar);
    // The last piece has no bar, and npos + 1 would wrap to 0, leaving the text unshortened and
    // the loop endless. For "a||b|" the pieces are "a", an empty one and "b"; the closing bar then
    // leaves no text.
    text.remove_prefix(bar == std::string_view::npos ? text.size() : bar + 1);
    if (piece.empty()) continue;
    T_Qor_HString hIdentity = nullptr;
    // A piece is a view into the longer text with no terminator of its own, so its length must be
    // passed.
    T_Qor_Status status = Qor_StringCreateFromBytes(
        piece.data(), static_cast<T_Qor_UInt32>(piece.size()), &hIdentity);
    if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(hList, hIdentity);
    if (Qor_IsFailure(status)) {
      // This string never got into the list, so it is released here; those added earlier are left
      // for the caller to destroy with the list.
      Qor_StringDestroy(&hIdentity);
      return status;
    }
  }
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_SimProviderCreateFromFile(T_Qor_HString hPath, T_Qor_SimProvider* phProvider) {
  if (phProvider == nullptr) return QOR_FAIL(kModule, e_Qor_SimFn_Create, e_Qor_Status_NullPointer);
  *phProvider = nullptr;
  T_Qor_Status status = AllocRecord(phProvider);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, e_Qor_SimFn_Create, status);
  T_Qor_SimProvider hProvider = *phProvider;
  status = Qor_SimParamsRead(hPath, &hProvider->params);
  // Only a missing file selects no-file mode; the file mode flag then stays 0, which tells
  // destruction to close the card.
  if (Qor_StatusCode(status) == e_Qor_Status_NotFound) return ConnectCard(hProvider);
  // Set before the failure check, so that a partly read file still counts as file mode and its
  // type and texts can be fetched.
  hProvider->ucFileMode = 1;
  hProvider->uiSimType = SimTypeOf(hProvider->params.apcTexts[e_Qor_SimText_SimType]);
  // A file that could not be read whole still leaves what it gave, but the
  // caller must learn that the identity may be incomplete.
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, e_Qor_SimFn_Create, status);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SimProviderCreate(T_Qor_SimProvider* phProvider) {
  if (phProvider == nullptr) return QOR_FAIL(kModule, e_Qor_SimFn_Create, e_Qor_Status_NullPointer);
  T_Qor_HString hPath = nullptr;
  T_Qor_Status status = ParamsPath(&hPath);
  if (Qor_IsSuccess(status)) status = Qor_SimProviderCreateFromFile(hPath, phProvider);
  Qor_StringDestroy(&hPath);
  return status;
}

T_Qor_Status Qor_SimProviderDestroy(T_Qor_SimProvider* phProvider) {
  // An empty handle counts as success, so cleanup code may call this whether or not a record was
  // allocated.
  if (phProvider == nullptr || *phProvider == nullptr) return e_Qor_Status_Success;
  T_Qor_SimProvider hProvider = *phProvider;
  if (!hProvider->ucFileMode) Qor_SimCardClose(&hProvider->card);
  Qor_SimParamsClear(&hProvider->params);
  // The record was built by placement new, so its destructor is called by hand, before the wipe
  // overwrites the object and the block is freed.
  hProvider->~T_Qor_SimProviderRecord();
  // The record held the Milenage inputs and the highest accepted SQN.
  Qor_SecureWipe(hProvider, sizeof *hProvider);
  Qor_Free(phProvider);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SimProviderGetSimType(T_Qor_SimProvider hProvider, T_Qor_UInt32* puiType) {
  // Set ahead of the checks so that a null provider handle also yields a defined type.
  if (puiType != nullptr) *puiType = e_Qor_SimType_None;
  const T_Qor_Status status = CheckGetter(hProvider, puiType, e_Qor_SimFn_GetSimType);
  if (Qor_IsFailure(status)) return status;
  *puiType = hProvider->uiSimType;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SimProviderGetImsi(T_Qor_SimProvider hProvider, T_Qor_HString* phImsi) {
  return CopyText(hProvider, e_Qor_SimText_Imsi, e_Qor_SimFn_GetImsi, phImsi);
}

T_Qor_Status Qor_SimProviderGetImpi(T_Qor_SimProvider hProvider, T_Qor_HString* phImpi) {
  return CopyText(hProvider, e_Qor_SimText_Impi, e_Qor_SimFn_GetImpi, phImpi);
}

T_Qor_Status Qor_SimProviderGetHomeNetwork(T_Qor_SimProvider hProvider, T_Qor_HString* phDomain) {
  return CopyText(hProvider, e_Qor_SimText_HomeNetwork, e_Qor_SimFn_GetHomeNetwork, phDomain);
}

T_Qor_Status Qor_SimProviderGetImpuList(T_Qor_SimProvider hProvider, T_Qor_Vector* phList) {
  constexpr T_Qor_UInt16 kFn = e_Qor_SimFn_GetImpuList;
  T_Qor_Status status = CheckGetter(hProvider, phList, kFn);
  if (Qor_IsFailure(status)) return status;
  *phList = nullptr;
  // A type word such as "usim" ends up as None, so the list is refused even if the file gave
  // identities.
  if (hProvider->uiSimType == e_Qor_SimType_None) {
    return QOR_FAIL(kModule, kFn, e_Qor_Status_UnknownFailure);
  }
  const char* pText = hProvider->params.apcTexts[e_Qor_SimText_Impu];
  if (pText == nullptr) return QOR_FAIL(kModule, kFn, e_Qor_Status_NotFound);
  status = Qor_VectorCreate(phList);
  if (Qor_IsSuccess(status)) status = SplitIdentities(pText, *phList);
  if (Qor_IsFailure(status)) {
    // The list is still null if the vector itself could not be created; otherwise the strings
    // gathered so far go with it.
    if (*phList != nullptr) DestroyList(phList);
    return QOR_FAIL(kModule, kFn, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SimProviderGetValue(T_Qor_SimProvider hProvider, T_Qor_UInt32 kind,
                                     T_Qor_HString* phValue) {
  constexpr T_Qor_UInt16 kFn = e_Qor_SimFn_GetValue;
  T_Qor_Status status = CheckGetter(hProvider, phValue, kFn);
  if (Qor_IsFailure(status)) return status;
  *phValue = nullptr;
  if (kind > e_Qor_SimValue_Mnc) return QOR_FAIL(kModule, kFn, e_Qor_Status_IllegalArgument);
  const char* pImsi = hProvider->params.apcTexts[e_Qor_SimText_Imsi];
  if (pImsi == nullptr) return QOR_FAIL(kModule, kFn, e_Qor_Status_NotFound);
  // With the bound on kind, this length check keeps the copied part inside the text.
  if (Qor_StrLen(pImsi) != kImsiLength) return QOR_FAIL(kModule, kFn, e_Qor_Status_UnknownFailure);
  // Kind 0 copies characters 0 to 2 and kind 1 characters 3 to 5: "001010123456789" gives "001"
  // and "010".
  status = Qor_StringCreateFromBytes(pImsi + kind * kImsiPartLength, kImsiPartLength, phValue);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, kFn, status);
  return e_Qor_Status_Success;
}
