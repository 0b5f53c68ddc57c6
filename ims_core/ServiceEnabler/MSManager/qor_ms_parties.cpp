// A session's parties: contacts of the ContactProvider turned into the URIs
// the session layer sends, and the URIs it received back into contacts.
#include <string>

#include "qor_ms_parties_private.h"
#include "qor_ms_readers_private.h"
#include "qor_name_addr.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 { fnContactToUri = 160, fnUriToContact = 161 };

// Owns a core string made here for one call.
T_Qor_Status ParseText(const std::string& text, T_Qor_HSipUri* phUri) {
  Qor_MSOwnedText owned;
  T_Qor_Status status = Qor_StringCreateFromUtf8(text.c_str(), &owned.h);
  return Qor_IsSuccess(status) ? Qor_SipUriParse(phUri, owned.h) : status;
}

bool IsNumber(const std::string& text) {
  const size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (text.size() == digits) return false;
  for (size_t i = digits; i < text.size(); i++) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// A telephone contact: a bare number is global ("+" in front), else "tel:" comes off.
T_Qor_Status TelUri(const std::string& text, T_Qor_HSipUri* phUri) {
  std::string number;
  if (IsNumber(text)) {
    number = text[0] == '+' ? text : "+" + text;
  } else if (text.size() > 4 && Qor_MSEqualsNoCase(text.substr(0, 4), "tel:")) {
    number = text.substr(4);
  } else {
    return e_Qor_Status_IllegalArgument;
  }
  Qor_MSOwnedText owned;
  T_Qor_HSipUri hUri = nullptr;
  T_Qor_Status status = Qor_StringCreateFromUtf8(number.c_str(), &owned.h);
  if (Qor_IsSuccess(status)) status = Qor_SipUriCreate(&hUri, e_Qor_SipUri_Tel);
  if (Qor_IsSuccess(status)) status = Qor_SipUriSetTelNumber(hUri, owned.h);
  if (Qor_IsFailure(status)) {
    Qor_SipUriDestroy(&hUri);
    return status;
  }
  *phUri = hUri;
  return e_Qor_Status_Success;
}

// A SIP contact: its display name (the shared record's name) and its URI as
// a name-addr, the name quoted with its quotes escaped so that it stays a name.
T_Qor_Status SipUri(T_Qor_ContactProvider hProvider, T_Qor_Contact hContact, T_Qor_HString hUriText,
                    T_Qor_HSipUri* phUri) {
  Qor_MSOwnedText name;
  T_Qor_Status status = Qor_ContactProviderGetContactCanonicalUri(hProvider, hContact, &name.h);
  if (Qor_IsFailure(status)) return status;
  return ParseText(Qor_NameAddrWrite(Qor_MSUtf8Of(name.h), Qor_NameAddrUri(Qor_MSUtf8Of(hUriText))),
                   phUri);
}

// A SIP party read once from its printed name-addr: the display name apart
// and the URI as read, so that no later join can take a name for the address.
T_Qor_Status ReadSipParty(T_Qor_HSipUri hUri, Qor_MSOwnedText* pName, Qor_MSOwnedText* pText) {
  Qor_MSOwnedText printed;
  T_Qor_NameAddr parts;
  T_Qor_Status status = Qor_SipUriToString(hUri, &printed.h, 1);
  const std::string text = Qor_IsSuccess(status) ? Qor_MSUtf8Of(printed.h) : std::string();
  if (Qor_IsSuccess(status)) status = Qor_NameAddrRead(text, &parts);
  if (Qor_IsSuccess(status) && !parts.display.empty())
    status = Qor_StringCreateFromUtf8(parts.display.c_str(), &pName->h);
  // Without a name the URI is printed bare, its own parameters after it.
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(Qor_NameAddrUri(text).c_str(), &pText->h);
  return status;
}

}  // namespace

T_Qor_Status Qor_MSSessionContactToUri(T_Qor_ContactProvider hProvider, T_Qor_Contact hContact,
                                       T_Qor_HSipUri* phUri) {
  if (phUri == nullptr) return QOR_FAIL(kModule, fnContactToUri, e_Qor_Status_NullPointer);
  *phUri = nullptr;
  T_Qor_UInt32 kind = 0;
  Qor_MSOwnedText uri;
  T_Qor_Status status = Qor_ContactProviderGetContactUriKind(hProvider, hContact, &kind);
  if (Qor_IsSuccess(status)) status = Qor_ContactProviderGetContactUri(hProvider, hContact, &uri.h);
  if (Qor_IsSuccess(status)) {
    switch (kind) {
      case e_Qor_ContactUriKind_Sip: status = SipUri(hProvider, hContact, uri.h, phUri); break;
      case e_Qor_ContactUriKind_Tel: status = TelUri(Qor_MSUtf8Of(uri.h), phUri); break;
      case e_Qor_ContactUriKind_Other: status = ParseText(Qor_MSUtf8Of(uri.h), phUri); break;
      default: status = e_Qor_Status_IllegalArgument;
    }
  }
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnContactToUri, status);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionUriToContact(T_Qor_ContactProvider hProvider, T_Qor_HSipUri hUri,
                                       T_Qor_Contact* phContact) {
  if (phContact == nullptr) return QOR_FAIL(kModule, fnUriToContact, e_Qor_Status_NullPointer);
  *phContact = nullptr;
  T_Qor_Int32 scheme = e_Qor_SipUri_Other;
  T_Qor_Status status = Qor_SipUriGetScheme(hUri, &scheme);
  Qor_MSOwnedText name;
  Qor_MSOwnedText text;
  if (Qor_IsSuccess(status) && (scheme == e_Qor_SipUri_Sip || scheme == e_Qor_SipUri_Sips)) {
    status = ReadSipParty(hUri, &name, &text);
  } else if (Qor_IsSuccess(status) && scheme == e_Qor_SipUri_Tel) {
    status = Qor_SipUriGetTelNumber(hUri, &text.h);
    if (Qor_IsSuccess(status)) status = Qor_StringInsertAscii(text.h, "tel:", 0);
  } else if (Qor_IsSuccess(status)) {
    status = e_Qor_Status_InvalidHandle;
  }
  if (Qor_IsSuccess(status)) {
    status = Qor_ContactProviderGetContact(hProvider, name.h, text.h, e_Qor_ContactUriKind_Sip,
                                           nullptr, phContact);
  }
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnUriToContact, status);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionContactNameAddr(T_Qor_ContactProvider hProvider, T_Qor_Contact hContact,
                                          T_Qor_HString* phText) {
  T_Qor_HSipUri hUri = nullptr;
  T_Qor_Status status = Qor_MSSessionContactToUri(hProvider, hContact, &hUri);
  if (Qor_IsSuccess(status)) status = Qor_SipUriToString(hUri, phText, 1);
  Qor_SipUriDestroy(&hUri);
  return status;
}
