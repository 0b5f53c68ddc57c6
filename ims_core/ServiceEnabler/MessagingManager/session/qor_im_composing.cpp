// Is-composing documents (RFC 3994) as a one-to-one chat reads them, and
// what each one, another message or the refresh time-out does to the
// remote party's composing state.
#include <cstring>
#include <string>

#include "qor_im_session.h"
#include "qor_status.h"
#include "qor_string.h"
#include "qor_trace.h"
#include "qor_xml.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Msrp;
enum Function : T_Qor_UInt16 { fnParse = 130, fnApply };

constexpr const char* kNamespace = "urn:ietf:params:xml:ns:im-iscomposing";

enum Element { kNone, kState, kContentType, kRefresh, kLastActive };

// The parser hands this to the three handlers as user data. OnStart marks a known element as open,
// OnText gathers its text, and OnEnd turns that text into a field of *pInfo and closes it.
struct Reading {
  T_Qor_ImComposingInfo* pInfo;
  Element open = kNone;
  std::string text;
};

Reading& Of(T_Qor_UserData p) { return *static_cast<Reading*>(p); }

// Names are matched in the is-composing namespace (or none), whatever the prefix.
T_Qor_Bool OnStart(T_Qor_UserData p, const char* pcNamespace, const char* pcName,
                   const char* const*, T_Qor_UInt16) {
  Reading& r = Of(p);
  // The root and unknown elements leave open at kNone, so the elements inside them are still
  // looked at; a start tag inside an element being read is passed over.
  if (r.open != kNone || (*pcNamespace != '\0' && std::strcmp(pcNamespace, kNamespace) != 0))
    return 1;
  const std::string name = pcName;
  r.open = name == "state"         ? kState
           : name == "contenttype" ? kContentType
           : name == "refresh"     ? kRefresh
           : name == "lastactive"  ? kLastActive
                                   : kNone;
  // OnEnd leaves the old text behind, so without this the next element would begin with it.
  r.text.clear();
  return 1;
}

T_Qor_Bool OnText(T_Qor_UserData p, const char* pcText, T_Qor_UInt32 uiLength) {
  Reading& r = Of(p);
  if (r.open != kNone) r.text.append(pcText, uiLength);
  return 1;
}

// The refresh period, bounded so that its milliseconds always fit.
T_Qor_UInt32 Refresh(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return kQorImComposingDefaultRefreshS;
  // At most nine digits reach stoul, so it cannot throw for a value out of range.
  if (text.size() > 9) return kQorImComposingMaxRefreshS;
  const unsigned long value = std::stoul(text);
  if (value == 0) return kQorImComposingDefaultRefreshS;
  return value > kQorImComposingMaxRefreshS ? kQorImComposingMaxRefreshS
                                            : static_cast<T_Qor_UInt32>(value);
}

T_Qor_Bool OnEnd(T_Qor_UserData p, const char*, const char*) {
  Reading& r = Of(p);
  T_Qor_ImComposingInfo& info = *r.pInfo;
  T_Qor_Bool goOn = 1;
  switch (r.open) {
    case kState:
      // The match is exact. Any other text leaves the state as it was, and a state still None
      // makes Qor_ImComposingApply change nothing.
      if (r.text == "active") info.eState = e_Qor_ImComposing_Active;
      if (r.text == "idle") info.eState = e_Qor_ImComposing_Idle;
      break;
    case kContentType:
      if (r.text == "text/plain") info.iContentType = kQorImComposingTextPlain;
      break;
    case kRefresh: info.uiRefreshS = Refresh(r.text); break;
    case kLastActive:
      // A second lastactive replaces the first, whose string has to be released before the handle
      // is overwritten.
      Qor_StringDestroy(&info.hLastActive);
      if (Qor_IsFailure(Qor_StringCreateFromUtf8(r.text.c_str(), &info.hLastActive))) goOn = 0;
      break;
    case kNone: break;
  }
  r.open = kNone;
  return goOn;
}

}  // namespace

// *pInfo is overwritten without releasing what it held, so clear a used one first. After success
// the caller owns hLastActive and gives it back through Qor_ImComposingInfoClear.
T_Qor_Status Qor_ImComposingParse(const void* pBytes, T_Qor_UInt32 uiLength,
                                  T_Qor_ImComposingInfo* pInfo) {
  if (pInfo == nullptr || (pBytes == nullptr && uiLength != 0))
    return QOR_CATCH(kModule, fnParse, e_Qor_Status_InvalidHandle);
  *pInfo = {e_Qor_ImComposing_None, -1, kQorImComposingDefaultRefreshS, nullptr};
  Reading reading{pInfo, kNone, {}};
  const T_Qor_XmlUtf8Handlers handlers = {OnStart, OnEnd, OnText};
  const T_Qor_Status status = Qor_XmlParseNamespacedUtf8(pBytes, uiLength, &handlers, &reading);
  if (Qor_IsSuccess(status)) return status;
  // Elements read before the error may already have filled fields, so a failed parse drops them
  // all.
  Qor_ImComposingInfoClear(pInfo);
  return QOR_FAIL(kModule, fnParse, e_Qor_Status_UnknownFailure);
}

void Qor_ImComposingInfoClear(T_Qor_ImComposingInfo* pInfo) {
  if (pInfo == nullptr) return;
  Qor_StringDestroy(&pInfo->hLastActive);
  *pInfo = {e_Qor_ImComposing_None, -1, kQorImComposingDefaultRefreshS, nullptr};
}

// Only works out the step; acting on it is left to the caller. From idle, an "active" with a
// refresh of 60 gives {1, Active, Start, 60000}; the same again gives {0, Active, Start, 60000}; a
// null pInfo then gives {1, Idle, Stop, 0}.
T_Qor_Status Qor_ImComposingApply(T_Qor_Int32 eState, const T_Qor_ImComposingInfo* pInfo,
                                  T_Qor_ImComposingStep* pStep) {
  if (pStep == nullptr) return QOR_CATCH(kModule, fnApply, e_Qor_Status_NullPointer);
  *pStep = {0, eState, e_Qor_ImComposingTimer_Keep, 0};
  const bool active = eState == e_Qor_ImComposing_Active;
  // A null pInfo stands for another message or the time-out and counts as "idle". When nothing is
  // being composed, "idle" matches neither branch and the timer is kept.
  const T_Qor_Int32 told = pInfo != nullptr ? pInfo->eState : e_Qor_ImComposing_Idle;
  if (active && told == e_Qor_ImComposing_Idle) {
    // An "idle" document, another message or the time-out ends composing.
    *pStep = {1, e_Qor_ImComposing_Idle, e_Qor_ImComposingTimer_Stop, 0};
  } else if (told == e_Qor_ImComposing_Active && pInfo != nullptr) {
    // A further "active" restarts the period without telling anybody.
    *pStep = {active ? T_Qor_Bool{0} : T_Qor_Bool{1}, e_Qor_ImComposing_Active,
              e_Qor_ImComposingTimer_Start, pInfo->uiRefreshS * 1000};
  }
  return e_Qor_Status_Success;
}
