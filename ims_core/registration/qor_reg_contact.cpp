// The Contact parameters of RFC 3840 that describe the terminal in every
// REGISTER: read from the eighteen configuration parameters and written as
// the Contact suffix; and the Contact binding record that keeps them.
#include <array>

#include "qor_memory.h"
#include "qor_reg_provider_private.h"

namespace {

// Fills a parameter record from configuration strings and renders that record as one run of header
// parameters. Three readers run in turn, for the flags, the texts and the priority; two tables
// pair a configuration parameter with the record member it lands in. Reading does not test texts
// against the permitted words, so a bad class passes the read and fails the write. The record owns
// its strings, and the table that fills them also drives their release.
constexpr T_Qor_UInt16 kRegFunction = 108;

using Params = T_Qor_RegContactParams;

// One configuration parameter and the field it fills.
struct FlagRow {
  T_Qor_UInt32 eParam;
  T_Qor_UInt8 Params::*pField;
};
// The record owns the string behind this member; a null one leaves the parameter out of the
// Contact.
struct TextRow {
  T_Qor_UInt32 eParam;
  T_Qor_HString Params::*pField;
};

// A new flag needs a row here and an entry in WriteText, which lists the flags again in its own
// output order.
constexpr std::array<FlagRow, 8> kFlagReads = {{
    {e_Qor_Configuration_SipAudio, &Params::bAudio},
    {e_Qor_Configuration_SipVideo, &Params::bVideo},
    {e_Qor_Configuration_SipApplication, &Params::bApplication},
    {e_Qor_Configuration_SipData, &Params::bData},
    {e_Qor_Configuration_SipControl, &Params::bControl},
    {e_Qor_Configuration_SipText, &Params::bText},
    {e_Qor_Configuration_SipAutomata, &Params::bAutomata},
    {e_Qor_Configuration_SipIsfocus, &Params::bIsfocus},
}};
// ReadTexts and Qor_RegProviderFreeContactParams both walk this table, so a text member without a
// row would be neither filled nor released.
constexpr std::array<TextRow, 9> kTextReads = {{
    {e_Qor_Configuration_SipClass, &Params::hClass},
    {e_Qor_Configuration_SipDuplex, &Params::hDuplex},
    {e_Qor_Configuration_SipMobility, &Params::hMobility},
    {e_Qor_Configuration_SipDescription, &Params::hDescription},
    {e_Qor_Configuration_SipEvents, &Params::hEvents},
    {e_Qor_Configuration_SipMethods, &Params::hMethods},
    {e_Qor_Configuration_SipExtensions, &Params::hExtensions},
    {e_Qor_Configuration_SipSchemes, &Params::hSchemes},
    {e_Qor_Configuration_SipActor, &Params::hActor},
}};
constexpr T_Qor_UInt32 kPriority = e_Qor_Configuration_SipPriority;

bool EqualsNoCase(T_Qor_HString hValue, const char* pText) {
  // Starts as unequal, so a comparison that fails counts as no match.
  T_Qor_Int8 result = 1;
  return Qor_IsSuccess(Qor_StringCompareAsciiNoCase(hValue, pText, &result)) && result == 0;
}

T_Qor_Status ReadFlags(Params* pParams) {
  for (const FlagRow& row : kFlagReads) {
    T_Qor_HString hValue = nullptr;
    const T_Qor_Status status = QorRegReadConfig(row.eParam, &hValue);
    if (Qor_IsFailure(status)) return status;
    // YES in whatever letter case gives 1; "true", "1" or an empty value gives 0.
    pParams->*row.pField = EqualsNoCase(hValue, "YES") ? 1 : 0;
    Qor_StringDestroy(&hValue);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status ReadTexts(Params* pParams) {
  for (const TextRow& row : kTextReads) {
    T_Qor_HString hValue = nullptr;
    const T_Qor_Status status = QorRegReadConfig(row.eParam, &hValue);
    if (Qor_IsFailure(status)) return status;
    T_Qor_Bool bEmpty = 0;
    Qor_StringIsNull(hValue, &bEmpty);
    // Empty and NONE both mean not configured. hValue is stored just below, so this relies on the
    // destroy call clearing the handle.
    if (bEmpty != 0 || EqualsNoCase(hValue, "NONE")) Qor_StringDestroy(&hValue);
    // The caller may hand in a record that is already filled, so the old string is released before
    // its handle is overwritten. A fresh record must therefore start with null handles.
    Qor_StringDestroy(&(pParams->*row.pField));
    pParams->*row.pField = hValue;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status ReadPriority(Params* pParams) {
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = QorRegReadConfig(kPriority, &hValue);
  T_Qor_Bool bEmpty = 0;
  if (Qor_IsSuccess(status)) Qor_StringIsNull(hValue, &bEmpty);
  // Stays 0 for an empty or NONE setting, and WriteText omits a priority of 0.
  T_Qor_UInt32 value = 0;
  if (Qor_IsSuccess(status) && bEmpty == 0 && !EqualsNoCase(hValue, "NONE"))
    status = Qor_StringConvertStringToUnsigned(hValue, &value);
  Qor_StringDestroy(&hValue);
  if (Qor_IsFailure(status)) return status;
  // Tested before narrowing to 16 bits: 65546 would otherwise be stored as 10 and pass the check
  // in WriteText.
  if (value > 0xFFFF) return e_Qor_Status_InvalidParameter;
  pParams->usPriority = static_cast<T_Qor_UInt16>(value);
  return e_Qor_Status_Success;
}

std::string Lower(std::string text) {
  // Changes ASCII letters only, whatever the locale; other bytes pass unchanged.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A valued parameter: ;name="value", the value one of a list (none: any).
T_Qor_Status WriteValue(T_Qor_HString hValue, const char* pName,
                        std::initializer_list<const char*> allowed, bool lower, bool bracketed,
                        std::string* pOut) {
  if (hValue == nullptr) return e_Qor_Status_Success;
  std::string value = QorRegText(hValue);
  if (allowed.size() > 0) {
    bool known = false;
    // The value is lowered for this test whatever the lower argument says, so the allowed words
    // must be given in lower case: "Mobile" matches "mobile".
    for (const char* pAllowed : allowed) known = known || Lower(value) == pAllowed;
    if (!known) return e_Qor_Status_InvalidParameter;
  }
  if (lower) value = Lower(value);
  // The brackets end up inside the quotes: Desk phone becomes ;description="<Desk phone>".
  if (bracketed) value = "<" + value + ">";
  *pOut += std::string(";") + pName + "=\"" + value + "\"";
  return e_Qor_Status_Success;
}

T_Qor_Status WriteText(const Params& p, std::string* pOut) {
  const std::array<std::pair<T_Qor_UInt8, const char*>, 8> flags = {
      {{p.bAudio, "audio"},
       {p.bApplication, "application"},
       {p.bAutomata, "automata"},
       {p.bControl, "control"},
       {p.bData, "data"},
       {p.bIsfocus, "isfocus"},
       {p.bText, "text"},
       {p.bVideo, "video"}}};
  for (const auto& flag : flags)
    if (flag.first != 0) *pOut += std::string(";") + flag.second;
  T_Qor_Status status = WriteValue(
      p.hActor, "actor", {"principal", "attendant", "msg-taker", "information"}, true, false, pOut);
  if (Qor_IsSuccess(status))
    status = WriteValue(p.hClass, "class", {"personal", "business"}, true, false, pOut);
  if (Qor_IsSuccess(status))
    status = WriteValue(p.hDescription, "description", {}, false, true, pOut);
  if (Qor_IsSuccess(status))
    status = WriteValue(p.hDuplex, "duplex", {"full", "half", "receive-only", "send-only"}, true,
                        false, pOut);
  if (Qor_IsSuccess(status)) status = WriteValue(p.hEvents, "events", {}, true, false, pOut);
  // SIP method names are case-sensitive, so this list is written as configured instead of lowered.
  if (Qor_IsSuccess(status)) status = WriteValue(p.hMethods, "methods", {}, false, false, pOut);
  if (Qor_IsSuccess(status))
    status = WriteValue(p.hExtensions, "extensions", {}, true, false, pOut);
  if (Qor_IsSuccess(status)) status = WriteValue(p.hSchemes, "schemes", {}, true, false, pOut);
  if (Qor_IsSuccess(status))
    status = WriteValue(p.hMobility, "mobility", {"fixed", "mobile"}, true, false, pOut);
  // One exit for two cases: a failure from the chain above, or success with no priority to write.
  if (Qor_IsFailure(status) || p.usPriority == 0) return status;
  // Lets 10, 20, 30 and 40 through; 25 fails the first test and 50 the second. A value of 20 is
  // written as ;priority="#20".
  if (p.usPriority % 10 != 0 || p.usPriority > 40) return e_Qor_Status_InvalidParameter;
  *pOut += ";priority=\"#" + std::to_string(p.usPriority) + "\"";
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_RegProviderReadContactParams(const char* pProfile, Params** ppParams) {
  if (pProfile == nullptr || ppParams == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  Params* pParams = *ppParams;
  // A null *ppParams asks for a new record, otherwise the caller's own is refilled in place. Only
  // a record made here may be freed on failure; a caller's record keeps whatever was read before
  // the error.
  const bool allocated = pParams == nullptr;
  if (allocated) {
    const T_Qor_Status status = Qor_AllocT(sizeof *pParams, &pParams);
    if (Qor_IsFailure(status)) return QOR_REG_FAIL(status);
  }
  T_Qor_Status status = ReadFlags(pParams);
  if (Qor_IsSuccess(status)) status = ReadTexts(pParams);
  if (Qor_IsSuccess(status)) status = ReadPriority(pParams);
  if (Qor_IsFailure(status)) {
    if (allocated) Qor_RegProviderFreeContactParams(&pParams);
    return QOR_REG_FAIL(status);
  }
  *ppParams = pParams;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderWriteContactParams(const Params* pParams, T_Qor_HString* phText) {
  if (pParams == nullptr || phText == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  *phText = nullptr;
  // Built locally, so a value refused halfway leaves *phText null instead of holding part of the
  // suffix.
  std::string text;
  T_Qor_Status status = WriteText(*pParams, &text);
  // A record with nothing set gives success and a null text, which callers must accept.
  if (Qor_IsSuccess(status) && !text.empty()) status = QorRegMakeText(text, phText);
  return Qor_IsFailure(status) ? QOR_REG_FAIL(status) : T_Qor_Status{e_Qor_Status_Success};
}

void Qor_RegProviderFreeContactParams(Params** ppParams) {
  if (ppParams == nullptr) {
    QOR_REG_FAIL(e_Qor_Status_NullPointer);
    return;
  }
  if (*ppParams == nullptr) return;
  for (const TextRow& row : kTextReads) Qor_StringDestroy(&((*ppParams)->*row.pField));
  Qor_Free(ppParams);
}

// The new binding gets a parameter record of its own, but no configuration is read into it here.
T_Qor_Status Qor_RegProviderCreateContact(T_Qor_RegContact** ppContact) {
  if (ppContact == nullptr) return QOR_REG_FAIL(e_Qor_Status_NullPointer);
  T_Qor_RegContact* pContact = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof *pContact, &pContact);
  if (Qor_IsSuccess(status)) status = Qor_AllocT(sizeof(Params), &pContact->pContactParams);
  if (Qor_IsFailure(status)) {
    // When the second allocation fails, the outer record is all there is to release, and
    // *ppContact keeps its old value.
    Qor_Free(&pContact);
    return QOR_REG_FAIL(status);
  }
  *ppContact = pContact;
  return e_Qor_Status_Success;
}

// The strings and the parameter record go first, because their handles live in the outer record
// that is freed last.
void Qor_RegProviderFreeContact(T_Qor_RegContact** ppContact) {
  if (ppContact == nullptr || *ppContact == nullptr) return;
  Qor_StringDestroy(&(*ppContact)->hContactUri);
  Qor_StringDestroy(&(*ppContact)->hFeatureTags);
  Qor_RegProviderFreeContactParams(&(*ppContact)->pContactParams);
  Qor_Free(ppContact);
}
