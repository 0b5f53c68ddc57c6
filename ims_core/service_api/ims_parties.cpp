// What the session services share to start a session: the configuration's
// switches and settings, and the contacts of the two parties from the
// texts an application gives.
#include "ims_service_api_private.h"
#include "qor_configuration.h"
#include "qor_configuration_provider.h"
#include "qor_name_addr.h"
#include "qor_string.h"

namespace ims_api {

// Each step runs only while the status is still good, so a failure skips the rest and reaches the
// clean-up at the end. *pValue is emptied whatever happened before: a failed read leaves no stale
// text, and a parameter without a value is a success with an empty text.
T_Qor_Status ReadParam(T_Qor_ServiceManager hManager, T_Qor_UInt32 eParam, std::string* pValue) {
  T_Qor_ConfigurationProvider hConfig = nullptr;
  T_Qor_HString hProfile = nullptr, hValue = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetConfigurationProvider(hManager, &hConfig);
  // A success without a provider is made a failure here, before the handle is used.
  if (Qor_IsSuccess(status) && hConfig == nullptr) status = e_Qor_Status_InvalidHandle;
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii("default", &hProfile);
  if (Qor_IsSuccess(status)) status = Qor_ConfigurationGetParam(hConfig, hProfile, eParam, &hValue);
  pValue->clear();
  if (Qor_IsSuccess(status) && hValue != nullptr)
    status = Qor_StringConvertStringToUtf8Text(hValue, pValue);
  Qor_StringDestroy(&hValue);
  Qor_StringDestroy(&hProfile);
  return status;
}

// Only the text before the first ';' counts, and it must match exactly: "YES" and "YES;x" are on,
// while "yes", "YES ;x" and an empty value are off.
bool SwitchOn(const std::string& value) { return value.substr(0, value.find(';')) == "YES"; }

// The messaging switch and the service's own must both be on. The answer is set to off first, so a
// caller that gets a failure also finds 0.
T_Qor_Status BothSwitchesOn(T_Qor_UInt32 eServiceParam, T_Qor_UInt8* pbOn) {
  *pbOn = 0;
  T_Qor_ServiceManager hManager = nullptr;
  std::string im, service;
  T_Qor_Status status = CurrentManager(&hManager);
  if (Qor_IsSuccess(status)) status = ReadParam(hManager, e_Qor_Configuration_ImServiceEnabled, &im);
  if (Qor_IsSuccess(status)) status = ReadParam(hManager, eServiceParam, &service);
  if (Qor_IsFailure(status)) return status;
  *pbOn = SwitchOn(im) && SwitchOn(service) ? 1 : 0;
  return e_Qor_Status_Success;
}

// The URI and the display name come from two separate reads of the same text, so a failed
// name-addr read does not stop the URI from being taken.
NameAddrParts SplitNameAddr(const std::string& text) {
  T_Qor_NameAddr read;
  Qor_NameAddrRead(text, &read);  // no display name when the text is no address
  return {Qor_NameAddrUri(text), read.display};
}

// An empty URI is refused before anything is created. An empty display name is passed as a null
// handle, not as an empty string. The caller releases the contact through the contact provider.
T_Qor_Status ContactOf(T_Qor_ServiceManager hManager, const std::string& display,
                       const std::string& uri, T_Qor_Contact* phContact) {
  if (uri.empty()) return e_Qor_Status_InvalidUri;
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_HString hUri = nullptr, hDisplay = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetContactProvider(hManager, &hContacts);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(uri.c_str(), &hUri);
  if (Qor_IsSuccess(status) && !display.empty())
    status = Qor_StringCreateFromUtf8(display.c_str(), &hDisplay);
  if (Qor_IsSuccess(status))
    status = Qor_ContactProviderGetContact(hContacts, hDisplay, hUri, 0, nullptr, phContact);
  Qor_StringDestroy(&hUri);
  Qor_StringDestroy(&hDisplay);
  return status;
}

T_Qor_Status ContactOfText(T_Qor_ServiceManager hManager, const std::string& text,
                           T_Qor_Contact* phContact) {
  const NameAddrParts parts = SplitNameAddr(text);
  // The contact keeps its name as a header writes it.
  const std::string display = parts.display.empty() ? "" : Qor_NameAddrQuoted(parts.display);
  return ContactOf(hManager, display, parts.uri, phContact);
}

// A null or empty pszFrom means the default identity, which takes the same path as a given text,
// so a display name in it is kept too.
T_Qor_Status LocalParty(T_Qor_ServiceManager hManager, const char* pszFrom, T_Qor_Contact* phLocal) {
  if (pszFrom != nullptr && *pszFrom != '\0') return ContactOfText(hManager, pszFrom, phLocal);
  T_Qor_HString hIdentity = nullptr;
  std::string identity;
  T_Qor_Status status = DefaultIdentity(hManager, &hIdentity);
  if (Qor_IsSuccess(status) && hIdentity == nullptr) status = e_Qor_Status_InvalidHandle;
  if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8Text(hIdentity, &identity);
  if (Qor_IsSuccess(status)) status = ContactOfText(hManager, identity, phLocal);
  Qor_StringDestroy(&hIdentity);
  return status;
}

// A constructor returns no status, so the lock's outcome is kept for the destructor.
SessionLockHold::SessionLockHold() : m_status(Qor_MSManagerLock()) {}

SessionLockHold::~SessionLockHold() {
  // Unlocking after a failed lock would give back a lock this object never took.
  if (Qor_IsSuccess(m_status)) Qor_MSManagerUnlock();
}

// The manager hands the new session back in the request itself; *phMachine is written only on
// success.
T_Qor_Status StartImSession(T_Qor_MSManager hMS, const Parties& parties, bool bReuse,
                            const T_Qor_ImSessionDescriptor& descriptor, T_Qor_ImSession* phMachine) {
  T_Qor_MSServiceRequest request{e_Qor_MSServiceKindMessaging, nullptr,
                                 const_cast<T_Qor_ImSessionDescriptor*>(&descriptor)};
  // The number of entries here must match the count of 1 passed to the create call.
  T_Qor_MSServiceRequest* const requests[] = {&request};
  // Re-use is asked for by leaving "never share" out, never with the privacy flag.
  const T_Qor_UInt32 uiFlags = bReuse ? 0u : T_Qor_UInt32{e_Qor_MSCreateFlagNoReuse};
  T_Qor_Status status =
      Qor_MSManagerCreateSession(hMS, parties.hRemote, parties.hLocal, uiFlags, 1, requests);
  // This keeps a caller from getting success together with a null session.
  if (Qor_IsSuccess(status) && request.hService == nullptr) status = e_Qor_Status_UnknownFailure;
  if (Qor_IsSuccess(status)) *phMachine = request.hService;
  return status;
}

// Registers the listener through the caller's function, then accepts the one messaging service; if
// the acceptance fails, the listener is removed again.
T_Qor_Status AcceptListened(T_Qor_ImSession hMachine, T_Qor_UInt8 bNewSession,
                            const std::function<T_Qor_Status(T_Qor_UInt16*)>& listen,
                            std::atomic<T_Qor_UInt16>* pusListenerId) {
  T_Qor_MSManager hMS = nullptr;
  T_Qor_UInt16 usListener = 0;
  T_Qor_Status status = RunningMSManager(&hMS);
  // Listening first: the acceptance's events may come before this returns.
  if (Qor_IsSuccess(status)) status = listen(&usListener);
  // The id is stored before the acceptance, so an event arriving during it already finds the id.
  if (Qor_IsSuccess(status)) {
    *pusListenerId = usListener;
    const T_Qor_MSIncomingService entry{e_Qor_MSServiceKindMessaging, hMachine, 1, bNewSession};
    status = Qor_MSManagerAcceptMedia(hMS, &entry, 1);
  }
  if (Qor_IsFailure(status)) Qor_ImSessionRemoveListener(hMachine, usListener);
  return status;
}

// A null handle gives an empty text and a conversion failure is not reported, so a caller that
// must tell absent from empty has to check the handle itself.
std::string TextOf(T_Qor_HString hText) {
  std::string text;
  if (hText != nullptr) Qor_StringConvertStringToUtf8Text(hText, &text);
  return text;
}

// Both contacts go back through hContacts, so it must be the provider they came from and still be
// set at this point.
Parties::~Parties() {
  Qor_ContactProviderReleaseContact(hContacts, &hLocal);
  Qor_ContactProviderReleaseContact(hContacts, &hRemote);
}

}  // namespace ims_api
