// Configuration value validators: the rights suffix that a loaded value
// carries, then the rule of the value's kind. A validator changes only its
// value (suffix removed, enumeration raised to upper case, STUN "NONE"
// emptied) and its two outputs.
#include <string>

#include "qor_config_validators.h"
#include "qor_string.h"

namespace qor_config {
namespace {

// Compared without regard to case, so a stored "r" passes too and SplitRights raises it to "R"
// afterwards. The closing null is what ends the loop in MatchesOneOf.
constexpr const char* kRightsLetters[] = {"R", "W", "H", nullptr};
// CheckService compares only the text before the first ";" with these words, not the whole value.
constexpr const char* kServiceFlags[] = {"YES", "NO", "NONE", nullptr};

// Copies the value unit by unit into a buffer sized beforehand, so that the syntax rules can work
// on a plain view. If a read fails partway, the rest of the buffer stays zero, so the text counts
// only when the returned status is success.
T_Qor_Status ReadUnits(T_Qor_HString hString, std::u16string* pText) {
  T_Qor_UInt32 length = 0;
  T_Qor_Status status = Qor_StringGetLength(hString, &length);
  // A failed length query gives an empty buffer, which also keeps the loop from running.
  pText->assign(Qor_IsSuccess(status) ? length : 0, u'\0');
  for (T_Qor_UInt32 i = 0; i < pText->size() && Qor_IsSuccess(status); ++i) {
    T_Qor_Char16 c = 0;
    status = Qor_StringGetCharAt(hString, i, &c);
    (*pText)[i] = c;
  }
  return status;
}

bool EqualsNoCase(T_Qor_HString hText, const char* pText) {
  // Starting at 1, a value that means "not equal", makes a failed comparison count as no match.
  T_Qor_Int8 order = 1;
  return Qor_IsSuccess(Qor_StringCompareAsciiNoCase(hText, pText, &order)) && order == 0;
}

// Walks the list up to its null entry, so a list without one would be read past its end.
bool MatchesOneOf(T_Qor_HString hText, const char* const* ppAllowed) {
  for (; *ppAllowed != nullptr; ++ppAllowed) {
    if (EqualsNoCase(hText, *ppAllowed)) return true;
  }
  return false;
}

// A loaded value ends in "#" and its rights letter; the letter moves to
// hRights in upper case. A written value (hRights null) has no suffix.
T_Qor_Status SplitRights(T_Qor_HString hValue, T_Qor_HString hRights, T_Qor_Int32* piRightsFound,
                         T_Qor_UInt32 uiLength) {
  *piRightsFound = 0;
  // This return comes before the length checks, so callers without a rights string may pass 0 as
  // uiLength, as the identity list write does.
  if (hRights == nullptr) return e_Qor_Status_Success;
  T_Qor_UInt32 length = 0;
  T_Qor_Status status = Qor_StringGetLength(hValue, &length);
  if (Qor_IsFailure(status)) return status;
  // From here on uiLength is at least 1 and inside the value, which the index arithmetic below
  // relies on.
  if (uiLength == 0 || uiLength > length) return e_Qor_Status_IllegalArgument;
  T_Qor_Char16 mark = 0;
  // The mark is the last unit but one: in "YES#W" uiLength is 5 and the "#" stands at index 3. A
  // one-unit value has no room for a suffix, and without this test uiLength - 2 would wrap around.
  if (uiLength > 1) Qor_StringGetCharAt(hValue, uiLength - 2, &mark);
  // A value without the mark is still valid. It stays whole, hRights is left alone and the count
  // remains 0.
  if (mark != '#') return e_Qor_Status_Success;
  // With only two units the suffix is all there is, as in "#R", and no value would remain.
  if (uiLength == 2) return e_Qor_Status_InvalidParameter;
  // The letter has to be copied before the removal below takes it out of hValue. For "YES#W" this
  // copies one unit from index 4, then two units go from index 3, leaving "YES".
  status = Qor_StringAssignSubstring(hRights, hValue, uiLength - 1, 1);
  if (Qor_IsSuccess(status)) status = Qor_StringRemove(hValue, uiLength - 2, 2);
  if (Qor_IsFailure(status)) return status;
  // The suffix is already gone from hValue when the letter is checked, so after a refusal the
  // caller does not hold the original text. The count is set to 2 only once the letter is
  // accepted.
  if (!MatchesOneOf(hRights, kRightsLetters)) return e_Qor_Status_InvalidParameter;
  *piRightsFound = 2;
  return Qor_StringToUpper(hRights);
}

// The frame every validator shares: argument checks, the suffix step, the
// kind's rule on what remains, and one error record for any refusal.
template <typename Rule>
T_Qor_Status Validate(T_Qor_UInt16 function, T_Qor_HString hValue, T_Qor_HString hRights,
                      T_Qor_Int32* piRightsFound, T_Qor_UInt32 uiLength, Rule rule) {
  // hRights is not checked here because null is a valid argument: it means a written value without
  // a suffix.
  if (hValue == nullptr || piRightsFound == nullptr) {
    return QOR_FAIL(kModule, function, e_Qor_Status_NullPointer);
  }
  // This must run before the text is read, otherwise the rules would see "#" and the letter as
  // part of the value.
  T_Qor_Status status = SplitRights(hValue, hRights, piRightsFound, uiLength);
  std::u16string text;
  if (Qor_IsSuccess(status)) status = ReadUnits(hValue, &text);
  // The rule gets the handle for changing the value and a view for checking it. The view is a
  // snapshot in the local buffer: it does not follow changes made through the handle and must not
  // be kept after the rule returns.
  if (Qor_IsSuccess(status)) status = rule(hValue, Units(text));
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, function, status)
                               : T_Qor_Status{e_Qor_Status_Success};
}

// The caller passes its own __LINE__, since taken here it would name this helper for each refusal.
T_Qor_Status Refused(T_Qor_UInt16 function, int line) {
  Qor_TraceMessage(e_Qor_Level_Info, kModule, static_cast<T_Qor_UInt16>(line), function,
                   msgNoMatch);
  return e_Qor_Status_InvalidParameter;
}

// Turns a syntax check's answer into a status without a trace of its own; Validate records the
// refusal.
T_Qor_Status Verdict(bool accepted) {
  return accepted ? T_Qor_Status{e_Qor_Status_Success}
                  : T_Qor_Status{e_Qor_Status_InvalidParameter};
}

// The text before the first ";" of a value, or the whole value.
T_Qor_Status HeadBeforeSemicolon(T_Qor_HString hValue, Units text, T_Qor_HString* phHead) {
  const size_t semicolon = text.find(u';');
  // The string is created first because the substring call assigns into an existing one. The
  // caller owns *phHead and destroys it on success and failure alike.
  T_Qor_Status status = Qor_StringCreateNullString(phHead);
  if (Qor_IsSuccess(status) && semicolon != Units::npos) {
    // The position of ";" equals the length of the head: in "STATIC;host" it is 6, so units 0 to 5
    // are copied.
    status = Qor_StringAssignSubstring(*phHead, hValue, 0, static_cast<T_Qor_UInt32>(semicolon));
  }
  return status;
}

T_Qor_Status CheckProxy(T_Qor_HString hValue, Units text) {
  T_Qor_HString hMode = nullptr;
  T_Qor_Status status = HeadBeforeSemicolon(hValue, text, &hMode);
  const bool knownMode = Qor_IsSuccess(status) && MatchesOneOf(hMode, kProxyModes);
  const bool dynamic = knownMode && EqualsNoCase(hMode, "DYNAMIC");
  // Both answers that depend on hMode are computed above, so one destroy here serves all the
  // returns below.
  Qor_StringDestroy(&hMode);
  if (Qor_IsFailure(status)) return status;
  if (!knownMode) return Refused(fnValidateProxy, __LINE__);
  const size_t semicolon = text.find(u';');
  const Units host = semicolon == Units::npos ? Units() : text.substr(semicolon + 1);
  // A host that is present is checked in every mode, DYNAMIC included. "DYNAMIC;" passes with an
  // empty host, while "STATIC;" falls through to the failure below.
  if (!host.empty()) return Verdict(IsIpv6OrHost(host));
  // STATIC and ORDERED name the proxy to use: without a host there is none.
  return dynamic ? T_Qor_Status{e_Qor_Status_Success} : T_Qor_Status{e_Qor_Status_UnknownFailure};
}

T_Qor_Status CheckService(T_Qor_HString hValue, Units text) {
  // The ";" is required even after a bare flag: "YES;" passes and "YES" does not. Finding one also
  // proves the text is not empty, which text.back() below needs.
  if (text.find(u';') == Units::npos) return e_Qor_Status_InvalidParameter;
  T_Qor_HString hFlag = nullptr;
  T_Qor_Status status = HeadBeforeSemicolon(hValue, text, &hFlag);
  const bool knownFlag = Qor_IsSuccess(status) && MatchesOneOf(hFlag, kServiceFlags);
  Qor_StringDestroy(&hFlag);
  if (Qor_IsFailure(status)) return status;
  if (!knownFlag) return Refused(fnValidateService, __LINE__);
  // Only the flag and the closing ";" are checked, so "NO;a;b;" passes whatever stands between
  // them, and "NO;a" is refused.
  if (text.back() != ';') {
    Qor_TraceMessage(3, kModule, __LINE__, fnValidateService, msgServiceUnclosed);
    return e_Qor_Status_InvalidParameter;
  }
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status ValidateEnumList(const char* const* ppAllowed, T_Qor_HString hValue,
                              T_Qor_HString hRights, T_Qor_Int32* piRightsFound,
                              T_Qor_UInt32 uiLength) {
  return Validate(fnValidateEnum, hValue, hRights, piRightsFound, uiLength,
                  [ppAllowed](T_Qor_HString h, Units) {
                    if (!MatchesOneOf(h, ppAllowed)) return Refused(fnValidateEnum, __LINE__);
                    // Runs only after a match, so "yes" becomes "YES". The write path counts on
                    // this when it compares a new value with the stored one.
                    return Qor_StringToUpper(h);
                  });
}

T_Qor_Status ValidateNumberRange(T_Qor_UInt32 uiMin, T_Qor_UInt32 uiMax, T_Qor_HString hValue,
                                 T_Qor_HString hRights, T_Qor_Int32* piRightsFound,
                                 T_Qor_UInt32 uiLength) {
  return Validate(fnValidateNumber, hValue, hRights, piRightsFound, uiLength,
                  [uiMin, uiMax](T_Qor_HString h, Units) {
                    T_Qor_Bool numeric = 0;
                    T_Qor_Status status = Qor_StringIsNumeric(h, &numeric);
                    if (Qor_IsFailure(status)) return status;
                    // Text that is not a number is refused before the conversion, so a conversion
                    // failure below concerns a sign or the size.
                    if (!numeric) return Refused(fnValidateNumber, __LINE__);
                    T_Qor_UInt32 number = 0;
                    status = Qor_StringConvertStringToUnsigned(h, &number);
                    if (Qor_IsFailure(status)) return status;  // 29 for a sign, 21 beyond 32 bits
                    return Verdict(number >= uiMin && number <= uiMax);
                  });
}

}  // namespace qor_config

using namespace qor_config;

namespace {

// Text a person reads, in any script: no control characters (C0, DEL,
// C1) and every surrogate in its pair, so that the text has a UTF-8 form.
bool IsPrintableText(Units text) {
  // An empty text passes, because the loop finds nothing to refuse.
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A low surrogate met here has no high one before it, since a proper pair is stepped over
    // below. Tab and line breaks are below 0x20 and are refused too.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xDC00 && c < 0xE000)) return false;
    if (c >= 0xD800 && c < 0xDC00) {
      // The end test comes first so that text[i + 1] is never read past the end. For the pair D83D
      // DE00 the second unit lies in DC00 to DFFF, and the extra step skips it.
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] >= 0xE000) return false;
      ++i;
    }
  }
  return true;
}

}  // namespace


T_Qor_Status Qor_ConfigurationValidateText(T_Qor_HString hValue, T_Qor_HString hRights,
                                           T_Qor_Int32* piRightsFound, T_Qor_UInt32 uiLength) {
  return Validate(fnValidateText, hValue, hRights, piRightsFound, uiLength,
                  [](T_Qor_HString, Units text) { return Verdict(IsPrintableText(text)); });
}

T_Qor_Status Qor_ConfigurationValidateUri(T_Qor_HString hValue, T_Qor_HString hRights,
                                          T_Qor_Int32* piRightsFound, T_Qor_UInt32 uiLength) {
  return Validate(fnValidateUri, hValue, hRights, piRightsFound, uiLength,
                  [](T_Qor_HString, Units text) {
                    // A single space and "NONE" are accepted as they stand, besides real URIs. The
                    // comparison is exact, so "none" is refused.
                    return Verdict(text == u" " || text == u"NONE" || IsSipOrTelUri(text));
                  });
}

T_Qor_Status Qor_ConfigurationValidateHttpUrl(T_Qor_HString hValue, T_Qor_HString hRights,
                                              T_Qor_Int32* piRightsFound, T_Qor_UInt32 uiLength) {
  return Validate(fnValidateHttpUrl, hValue, hRights, piRightsFound, uiLength,
                  [](T_Qor_HString, Units text) { return Verdict(IsHttpUrl(text)); });
}

T_Qor_Status Qor_ConfigurationValidateStunServer(T_Qor_HString hValue, T_Qor_HString hRights,
                                                 T_Qor_Int32* piRightsFound,
                                                 T_Qor_UInt32 uiLength) {
  return Validate(fnValidateStunServer, hValue, hRights, piRightsFound, uiLength,
                  [](T_Qor_HString h, Units text) {
                    // The exact text "NONE" empties the value and succeeds, so the caller finds an
                    // empty string afterwards. It has to be caught before the host check, which
                    // would take "NONE" for a host name.
                    if (text == u"NONE") return Qor_StringClear(h);
                    return Verdict(IsStunServer(text));
                  });
}

T_Qor_Status Qor_ConfigurationValidateProxy(T_Qor_HString hValue, T_Qor_HString hRights,
                                            T_Qor_Int32* piRightsFound, T_Qor_UInt32 uiLength) {
  return Validate(fnValidateProxy, hValue, hRights, piRightsFound, uiLength, CheckProxy);
}

T_Qor_Status Qor_ConfigurationValidateService(T_Qor_HString hValue, T_Qor_HString hRights,
                                              T_Qor_Int32* piRightsFound, T_Qor_UInt32 uiLength) {
  return Validate(fnValidateService, hValue, hRights, piRightsFound, uiLength, CheckService);
}

T_Qor_Status Qor_ConfigurationValidateGroupUri(T_Qor_HString hValue, T_Qor_HString hRights,
                                               T_Qor_Int32* piRightsFound, T_Qor_UInt32 uiLength) {
  return Validate(fnValidateGroupUri, hValue, hRights, piRightsFound, uiLength,
                  [](T_Qor_HString, Units text) { return Verdict(IsAdhocGroupUri(text)); });
}

T_Qor_Status Qor_ConfigurationValidateAnyText(T_Qor_HString, T_Qor_HString,
                                              T_Qor_Int32* piRightsFound, T_Qor_UInt32) {
  // No suffix is looked for, so a "#" and letter stay in the value and the count is 0. Null
  // handles are accepted as well.
  if (piRightsFound != nullptr) *piRightsFound = 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ConfigurationValidateYesNo(T_Qor_HString hValue, T_Qor_HString hRights,
                                            T_Qor_Int32* piRightsFound, T_Qor_UInt32 uiLength) {
  // Goes through the shared enumeration worker, so its refusals are recorded under fnValidateEnum.
  return ValidateEnumList(kEnumYesNo, hValue, hRights, piRightsFound, uiLength);
}
