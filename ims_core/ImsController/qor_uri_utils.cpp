// URI utilities: the line's addressing settings and the user part of a
// SIP or tel URI. The record is set up and released by the line state
// machine, under the ServiceManager's mutex.
#include "qor_uri_utils.h"

#include <cstring>

#include "qor_line.h"
#include "qor_memory.h"
#include "qor_status.h"
#include "qor_trace.h"

namespace {

// The one record these functions share. It is null until Qor_UriUtilsInit allocates it. ReadDomain
// and ReadSettings write through it unchecked, so they may run only after that allocation. The
// parsing functions further down never touch it.
T_Qor_UriUtilsData* ghUriUtilsData = nullptr;

// Used when the line's settings cannot be read: the home network of the
// test PLMN, which every IMS core answers for.
constexpr const char* kDefaultDomain = "ims.mnc001.mcc001.3gppnetwork.org";

// Hands the status back unchanged, so a caller can report and return in one statement. Callers
// pass their own __LINE__, which makes the trace point at the failed check and not at this helper.
T_Qor_Status UriWarn(T_Qor_Int32 line, T_Qor_Status status, const char* expression) {
  Qor_ReportWarning(__FILE__, line, "Warning", status, expression);
  Qor_TraceText(e_Qor_Level_Entry, e_Qor_Module_ByPosition, static_cast<T_Qor_UInt16>(line), 0,
                "CATCH @ " __FILE__);
  return status;
}

// Copies an 8-bit text into a buffer of kQorUriTextSize; a text that does
// not fit is refused and leaves the buffer empty.
T_Qor_Status CopyShortText(T_Qor_HString hText, char* pBuffer, T_Qor_UInt32* pLength) {
  T_Qor_UInt32 length = 0;
  Qor_StringGetLength(hText, &length);
  // The longest text accepted has 62 characters, the same bound as the "(length < 63)" warning in
  // ReadSettings.
  if (length >= kQorUriTextSize - 1) return e_Qor_Status_InsufficientBuffer;
  // Converting into a zeroed local keeps a failed conversion from leaving half a text in the
  // record.
  char text[kQorUriTextSize] = {};
  T_Qor_Status status = Qor_StringConvertStringToAsciiQuiet(hText, text);
  if (Qor_IsFailure(status)) return status;
  std::memcpy(pBuffer, text, sizeof(text));
  if (pLength != nullptr) *pLength = length;
  return e_Qor_Status_Success;
}

// Reads a parameter under the profile "Default". The caller releases the value, and must expect
// success without one, because NotFound is turned into success.
T_Qor_Status ReadDefault(T_Qor_ConfigurationProvider hConfig, T_Qor_UInt32 eParam,
                         T_Qor_HString* phValue) {
  T_Qor_HString hProfile = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii("Default", &hProfile);
  if (Qor_IsSuccess(status))
    status = Qor_ConfigurationReadParam(hConfig, hProfile, eParam, phValue);
  Qor_StringDestroy(&hProfile);
  // A parameter without a value reads as none.
  return Qor_StatusCode(status) == e_Qor_Status_NotFound ? T_Qor_Status{e_Qor_Status_Success}
                                                         : status;
}

// Only a failed query is an error here. A domain that is absent or too long still returns success
// without setting domainKnown, so Qor_UriUtilsInit goes on to ReadSettings and does not put in the
// default domain.
T_Qor_Status ReadDomain(T_Qor_ServiceManager hManager) {
  T_Qor_HString hDomain = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetLineHomeDomainName(hManager, 0, &hDomain);
  if (Qor_IsFailure(status))
    return UriWarn(__LINE__, status, "Qor_ServiceManagerGetLineHomeDomainName(hSM, 0, &hDomain)");
  if (hDomain != nullptr && Qor_IsSuccess(CopyShortText(hDomain, ghUriUtilsData->m_sOperatorDotCom,
                                                        &ghUriUtilsData->domainLength)))
    ghUriUtilsData->domainKnown = 1;
  Qor_StringDestroy(&hDomain);
  return e_Qor_Status_Success;
}

T_Qor_Status ReadSettings(T_Qor_ServiceManager hManager) {
  T_Qor_ConfigurationProvider hConfig = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetConfigurationProvider(hManager, &hConfig);
  if (Qor_IsFailure(status))
    return UriWarn(__LINE__, status, "Qor_ServiceManagerGetConfigurationProvider(hSM, &hConfig)");
  T_Qor_HString hValue = nullptr;
  status = ReadDefault(hConfig, e_Qor_Configuration_UseSipUri, &hValue);
  if (Qor_IsFailure(status)) return UriWarn(__LINE__, status, "Qor_ConfigurationReadParam(UseSipUri)");
  constexpr const char* kModes[] = {"YES", "NO", "NONE"};
  // The index of the matching word is the stored mode, so the order of kModes must agree with the
  // values listed at sipUriMode: "no" matches at index 1 and stores 1. A value that matches no
  // word leaves the field as it was.
  for (T_Qor_Int32 mode = 0; mode < 3; ++mode) {
    // Starts unequal, so that only a comparison that really reported 0 counts as a match.
    T_Qor_Int8 cmp = 1;
    if (Qor_IsSuccess(Qor_StringCompareAsciiNoCase(hValue, kModes[mode], &cmp)) && cmp == 0)
      ghUriUtilsData->sipUriMode = mode;
  }
  // Released here because the same handle receives the phone context next.
  Qor_StringDestroy(&hValue);
  status = ReadDefault(hConfig, e_Qor_Configuration_PhoneContextValue, &hValue);
  if (Qor_IsFailure(status))
    return UriWarn(__LINE__, status, "Qor_ConfigurationReadParam(PhoneContextValue)");
  // A value too long for the record is refused whole rather than cut.
  if (hValue != nullptr &&
      Qor_IsFailure(CopyShortText(hValue, ghUriUtilsData->m_sPhoneContextValue, nullptr)))
    UriWarn(__LINE__, e_Qor_Status_InsufficientBuffer, "(length < 63)");
  Qor_StringDestroy(&hValue);
  return e_Qor_Status_Success;
}

// Copies [from, to) into a 256-byte output; longer texts are malformed.
T_Qor_Status CopyPart(const char* from, const char* to, char* pOut) {
  const size_t length = static_cast<size_t>(to - from);
  // 255 characters and the closing zero fill the buffer exactly. If the end lay before the start,
  // the difference would wrap to a huge size_t and be refused here too. A refusal writes nothing
  // to the output.
  if (length >= kQorUriUserPartSize) return e_Qor_Status_IllegalArgument;
  std::memcpy(pOut, from, length);
  pOut[length] = '\0';
  return e_Qor_Status_Success;
}

bool IsPhone(const char* from, const char* to) {
  T_Qor_Bool plus = 0;
  // The range test comes first because Qor_UriIsPhoneNumber reads the first character whatever
  // length it is given, and a negative distance would turn into a huge unsigned one.
  return to > from && Qor_UriIsPhoneNumber(static_cast<T_Qor_UInt32>(to - from), from, &plus) ==
                          e_Qor_Status_Success;
}

// The marks met by the scan from S, and where it ended.
struct Scan {
  // A mark that the scan did not meet stays null.
  const char* colon = nullptr;
  const char* angle = nullptr;
  const char* at = nullptr;
  const char* semi = nullptr;
  // Points at the '>' or the final zero that stopped the scan, or one past the mark that completed
  // ':', '@' and ';'.
  const char* end = nullptr;
  bool endedAtClose = false;
};

// Records where each mark first occurs and refuses a second one, so "sip:a:b" fails at its second
// colon. Each mark pointer is therefore unambiguous for BracketForm and PlainForm.
T_Qor_Status ScanMarks(const char* s, Scan* pScan) {
  struct Mark {
    char c;
    const char* Scan::*where;
    const char* expression;
  };
  static constexpr Mark kMarks[] = {{':', &Scan::colon, "(cColonPtr == NULL)"},
                                    {'<', &Scan::angle, "(cAngStartPtr == NULL)"},
                                    {'@', &Scan::at, "(cAtPtr == NULL)"},
                                    {';', &Scan::semi, "(cSemiColonPtr == NULL)"}};
  const char* p = s;
  for (; *p != '\0'; ++p) {
    if (*p == '>') {
      pScan->endedAtClose = true;
      break;
    }
    for (const Mark& mark : kMarks) {
      if (*p != mark.c) continue;
      if (pScan->*mark.where != nullptr)
        return UriWarn(__LINE__, e_Qor_Status_IllegalArgument, mark.expression);
      pScan->*mark.where = p;
    }
    // With these three found the rest is not looked at, so marks among the later parameters cannot
    // count as repeats. "<sip:+4912@h;user=phone>" stops just after the ';', and endedAtClose
    // stays false although a '>' follows.
    if (pScan->colon != nullptr && pScan->at != nullptr && pScan->semi != nullptr) {
      ++p;
      break;
    }
  }
  pScan->end = p;
  return e_Qor_Status_Success;
}

T_Qor_Status BracketForm(const char* s, const Scan& scan, char* pUserPart) {
  // Without a ';' this function is reached only when s points at '<', so s + 1 is the first
  // character inside the brackets. "<tel:+4912>" and "<sip:+4912@h>" both give "+4912", while
  // "<sip:alice@h>" gives "sip:alice@h", since "alice" is no phone number.
  if (scan.endedAtClose && scan.semi == nullptr) {
    if (scan.colon != nullptr && std::strncmp(s + 1, "tel", 3) == 0)
      return CopyPart(scan.colon + 1, scan.end, pUserPart);
    if (scan.colon != nullptr && scan.at != nullptr && std::strncmp(s + 1, "sip", 3) == 0 &&
        IsPhone(scan.colon + 1, scan.at))
      return CopyPart(scan.colon + 1, scan.at, pUserPart);
    return CopyPart(s + 1, scan.end, pUserPart);
  }
  if (scan.colon == nullptr) return e_Qor_Status_InvalidHandle;
  // The colon must come before the ';' for the copied range to run forwards:
  // "tel:+4912;phonecontext=x" gives "+4912".
  if (scan.semi != nullptr && std::strncmp(scan.semi, ";phonecontext=", 14) == 0 &&
      scan.semi > scan.colon)
    return CopyPart(scan.colon + 1, scan.semi, pUserPart);
  // The part before '@' is taken without a digit check. When no '@' follows the colon the result
  // is success with the user part still empty, as Qor_UriGetUserPart left it.
  if (scan.semi != nullptr && std::strncmp(scan.semi, ";user=phone", 11) == 0)
    return scan.at != nullptr && scan.at > scan.colon ? CopyPart(scan.colon + 1, scan.at, pUserPart)
                                                      : T_Qor_Status{e_Qor_Status_Success};
  return e_Qor_Status_IllegalArgument;
}

// Cuts the text only where the result is clear: "tel:+4912" and "sip:+4912@h" give "+4912".
// "alice@h" and "sip:alice@h" come back whole.
T_Qor_Status PlainForm(const char* s, const Scan& scan, char* pUserPart) {
  if (scan.colon == nullptr) return CopyPart(s, scan.end, pUserPart);
  if (scan.at == nullptr) return CopyPart(scan.colon + 1, scan.end, pUserPart);
  // The order matters: in "4912@h:5060" the '@' precedes the colon, so the text is copied whole.
  if (scan.at > scan.colon && IsPhone(scan.colon + 1, scan.at))
    return CopyPart(scan.colon + 1, scan.at, pUserPart);
  return CopyPart(s, scan.end, pUserPart);
}

const char* SkipSpaces(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

}  // namespace

T_Qor_Status Qor_UriUtilsInit() {
  // A repeated call reads nothing again. This also holds after a call that failed past the
  // allocation, because the record is kept: fresh settings need Qor_UriUtilsDestroy first.
  if (ghUriUtilsData != nullptr) return e_Qor_Status_Success;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_UriUtilsData), &ghUriUtilsData);
  if (Qor_IsFailure(status)) return UriWarn(__LINE__, status, "Qor_Alloc(sizeof(T_Qor_UriUtilsData))");
  T_Qor_ServiceManager hManager = nullptr;
  status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status)) status = ReadDomain(hManager);
  if (Qor_IsSuccess(status)) status = ReadSettings(hManager);
  // The failure is still returned, but the record stays usable with the default domain. A failure
  // in ReadSettings also replaces a domain that ReadDomain had already stored.
  if (Qor_IsFailure(status)) {
    UriWarn(__LINE__, status, "Qor_UriUtilsInit");
    std::strcpy(ghUriUtilsData->m_sOperatorDotCom, kDefaultDomain);
    ghUriUtilsData->domainLength = static_cast<T_Qor_UInt32>(std::strlen(kDefaultDomain));
  }
  return status;
}

T_Qor_Status Qor_UriUtilsDestroy() {
  Qor_Free(&ghUriUtilsData);
  return e_Qor_Status_Success;
}

// Gives out the live record, not a copy, so the pointer must not be used after
// Qor_UriUtilsDestroy.
const T_Qor_UriUtilsData* Qor_UriUtilsGetData() { return ghUriUtilsData; }

T_Qor_Status Qor_UriUtilsSetIdentity(const char* pIdentity) {
  if (ghUriUtilsData == nullptr)
    return UriWarn(__LINE__, e_Qor_Status_InvalidHandle, "(ghUriUtilsData != NULL)");
  // An empty identity keeps the flag from the previous one.
  if (pIdentity == nullptr || *pIdentity == '\0') return e_Qor_Status_Success;
  char userPart[kQorUriUserPartSize] = {};
  // The status can be ignored because a failed parse leaves userPart empty, which clears the flag.
  // "sip:+4912@h" sets it; "sip:alice@h" comes back whole, begins with 's' and clears it.
  Qor_UriGetUserPart(pIdentity, nullptr, userPart);
  ghUriUtilsData->internationalIdentity = userPart[0] == '+' ? 1 : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_UriIsPhoneNumber(T_Qor_UInt32 length, const char* pText, T_Qor_Bool* pbPlus) {
  if (pText == nullptr || pbPlus == nullptr)
    return UriWarn(__LINE__, e_Qor_Status_InvalidHandle, "(pText != NULL)");
  *pbPlus = pText[0] == '+' ? 1 : 0;
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (!isDigit(pText[0]) && pText[0] != '+') return e_Qor_Status_NotANumber;
  // Starts at 1 because the first character has been checked above; a '+' further on, as in
  // "49+1", is refused.
  for (T_Qor_UInt32 i = 1; i < length; ++i)
    if (!isDigit(pText[i])) return e_Qor_Status_NotANumber;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_UriGetUserPart(const char* pUri, char* pDisplayName, char* pUserPart) {
  if (pUri == nullptr || pUserPart == nullptr)
    return UriWarn(__LINE__, e_Qor_Status_InvalidHandle, "(pUri != NULL)");
  // Cleared before any check of the text, so every later failure leaves the user part empty.
  // Qor_UriUtilsSetIdentity relies on this.
  pUserPart[0] = '\0';
  if (pDisplayName != nullptr) pDisplayName[0] = '\0';
  const char* s = SkipSpaces(pUri);
  if (*s == '\0') return UriWarn(__LINE__, e_Qor_Status_IllegalArgument, "(*pUri != 0)");
  // A quoted name is stepped over before the scan, so a ':' or '@' inside it is not taken for a
  // mark of the URI.
  if (*s == '"') {
    const char* close = std::strchr(s + 1, '"');
    // An unclosed quote makes the rest of the text the name; nothing is left for the URI, and the
    // check below refuses it.
    if (close == nullptr) close = s + std::strlen(s);
    if (pDisplayName != nullptr && Qor_IsFailure(CopyPart(s + 1, close, pDisplayName)))
      return UriWarn(__LINE__, e_Qor_Status_IllegalArgument, "(display name < 256)");
    s = SkipSpaces(*close == '"' ? close + 1 : close);
    if (*s == '\0') return UriWarn(__LINE__, e_Qor_Status_IllegalArgument, "(*pUri != 0)");
  }
  Scan scan;
  T_Qor_Status status = ScanMarks(s, &scan);
  // ScanMarks has already reported the repeated mark, so it is not reported twice.
  if (Qor_IsFailure(status)) return status;
  // A text with parameters but no '<' also goes to BracketForm, which is where the ';' cases are
  // handled.
  const bool bracket = *s == '<' || (scan.angle == nullptr && scan.semi != nullptr);
  status = bracket ? BracketForm(s, scan, pUserPart) : PlainForm(s, scan, pUserPart);
  if (Qor_IsFailure(status)) return UriWarn(__LINE__, status, "Qor_UriGetUserPart");
  return e_Qor_Status_Success;
}
