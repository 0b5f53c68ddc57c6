// URI texts as the controller meets them: identities from the configuration
// and from the RegProvider, checked and compared as SIP URIs, never as text,
// so that "<sip:Alice@Example.com>" and "sip:Alice@example.com" are one identity.
#include "qor_sip_adapter.h"
#include "qor_sip_adapter_private.h"
#include "qor_sip_uri.h"
#include "qor_string.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kFn = e_Qor_SipAdapterFn_UriUtils;
constexpr T_Qor_UInt16 kMessageInvalidUri = 919;

T_Qor_Status Fail(T_Qor_Status status) { return QOR_SIPA_FAIL(kFn, status); }

// The text's URI record when it parses and validates; the failing step's status otherwise.
T_Qor_Status ParseValid(T_Qor_HString hText, T_Qor_HSipUri* phUri) {
  T_Qor_Status status = Qor_SipUriParse(phUri, hText);
  if (Qor_IsFailure(status)) return status;
  status = Qor_SipUriValidate(*phUri);
  if (Qor_IsFailure(status)) {
    Qor_TraceMessageString(e_Qor_Level_Detail, kQorSipAdapterModule, __LINE__, kFn,
                           kMessageInvalidUri, hText);
    Qor_SipUriDestroy(phUri);
  }
  return status;
}

// Owns a parsed URI for the length of one utility call.
struct ParsedUri {
  T_Qor_HSipUri hUri = nullptr;
  ~ParsedUri() { Qor_SipUriDestroy(&hUri); }
};

// Sets a sip or sips URI's host again from its own host; other schemes keep theirs.
T_Qor_Status SetOwnHost(T_Qor_HSipUri hUri) {
  T_Qor_HString hHost = nullptr;
  if (Qor_IsFailure(Qor_SipUriGetHost(hUri, &hHost))) return e_Qor_Status_Success;
  T_Qor_Status status = Qor_SipUriSetHost(hUri, hHost);
  Qor_StringDestroy(&hHost);
  return status;
}

}  // namespace

T_Qor_Status Qor_SipUriValidateString(T_Qor_HString hText) {
  if (hText == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  ParsedUri uri;
  const T_Qor_Status status = ParseValid(hText, &uri.hUri);
  return Qor_IsSuccess(status) ? status : Fail(status);
}

T_Qor_Status Qor_SipUriCompareStrings(T_Qor_HString hText, T_Qor_HString hOther,
                                      T_Qor_Bool* pbEqual) {
  if (hText == nullptr || hOther == nullptr || pbEqual == nullptr)
    return Fail(e_Qor_Status_InvalidHandle);
  *pbEqual = 0;
  ParsedUri uri, other;
  T_Qor_Status status = ParseValid(hText, &uri.hUri);
  if (Qor_IsSuccess(status)) status = ParseValid(hOther, &other.hUri);
  if (Qor_IsSuccess(status)) status = Qor_SipUriCompare(uri.hUri, other.hUri, pbEqual);
  return Qor_IsSuccess(status) ? status : Fail(status);
}

T_Qor_Status Qor_SipUriRewrite(T_Qor_HString hText, T_Qor_HString hOut) {
  if (hText == nullptr || hOut == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  ParsedUri uri;
  T_Qor_HString hWritten = nullptr;
  T_Qor_Status status = ParseValid(hText, &uri.hUri);
  if (Qor_IsSuccess(status)) status = SetOwnHost(uri.hUri);
  if (Qor_IsSuccess(status)) status = Qor_SipUriToString(uri.hUri, &hWritten, 0);
  if (Qor_IsSuccess(status)) status = Qor_StringAssign(hOut, hWritten);
  Qor_StringDestroy(&hWritten);
  return Qor_IsSuccess(status) ? status : Fail(status);
}
