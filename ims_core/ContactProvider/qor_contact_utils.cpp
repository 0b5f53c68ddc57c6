// Contact utilities: the URI comparison and the URI kinds. Failed checks are
// reported by source position, as the other utility files of the core do.
#include "qor_contact_private.h"
#include "qor_status.h"
#include "qor_trace.h"

namespace {

constexpr const char* kSourcePath = "..\\..\\..\\ims_core\\ContactProvider\\qor_contact_utils_c";
// These positions are fixed numbers handed to the warnings; they do not follow the lines of this
// file.
constexpr T_Qor_Int32 kLineNullFlag = 108;
constexpr T_Qor_Int32 kLineCompareFailed = 123;

// The length must be that of pPrefix, as it sets how many bytes are compared. Shorter texts are
// turned away before the comparison, and a failed comparison counts as no match.
bool StartsWith(T_Qor_HString hUri, const char* pPrefix, T_Qor_UInt32 length) {
  T_Qor_UInt32 uriLength = 0;
  Qor_StringGetLength(hUri, &uriLength);
  T_Qor_Int8 order = 1;
  return uriLength >= length &&
         Qor_IsSuccess(Qor_StringCompareBytes(hUri, pPrefix, 0, length, &order)) && order == 0;
}

}  // namespace

T_Qor_Status Qor_ContactUtilsCompare(T_Qor_HString hUri, T_Qor_HString hOther,
                                     T_Qor_Int32* piDifferent) {
  if (piDifferent == nullptr) {
    Qor_ReportWarning(kSourcePath, kLineNullFlag, "Warning", e_Qor_Status_NullPointer,
                      "piStatus != NULL");
    return e_Qor_Status_NullPointer;
  }
  // Nulls are settled here, so Qor_StringCompare gets two real handles.
  if (hUri == nullptr || hOther == nullptr) {
    *piDifferent = hUri == hOther ? 0 : 1;
    return e_Qor_Status_Success;
  }
  T_Qor_Int8 order = 0;
  const T_Qor_Status status = Qor_StringCompare(hUri, hOther, &order);
  // The flag says different on failure too, so a caller that reads only the flag does not take the
  // texts for equal.
  if (Qor_IsFailure(status)) {
    Qor_ReportWarning(kSourcePath, kLineCompareFailed, "Warning", status, "Qor_StringCompare");
    *piDifferent = 1;
    return status;
  }
  *piDifferent = order == 0 ? 0 : 1;
  return e_Qor_Status_Success;
}

namespace qor_contact {

// A comparison that fails counts as not equal; two null handles count as equal.
bool UrisEqual(T_Qor_HString hUri, T_Qor_HString hOther) {
  T_Qor_Int32 different = 1;
  return Qor_IsSuccess(Qor_ContactUtilsCompare(hUri, hOther, &different)) && different == 0;
}

T_Qor_UInt32 UriKind(T_Qor_HString hUri) {
  T_Qor_UInt32 length = 0;
  Qor_StringGetLength(hUri, &length);
  if (length == 0) return e_Qor_ContactUriKind_Empty;
  // Both prefixes are needed: "sips:" has an "s" where "sip:" has its colon.
  if (StartsWith(hUri, "sip:", 4) || StartsWith(hUri, "sips:", 5)) return e_Qor_ContactUriKind_Sip;
  T_Qor_Bool numeric = 0;
  Qor_StringIsNumeric(hUri, &numeric);
  // A bare number such as "4930123" counts as a telephone URI without the prefix.
  if (StartsWith(hUri, "tel:", 4) || numeric) return e_Qor_ContactUriKind_Tel;
  return e_Qor_ContactUriKind_Other;
}

}  // namespace qor_contact
