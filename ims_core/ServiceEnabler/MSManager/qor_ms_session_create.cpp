// An outgoing session: its record in the manager's list, its two parties
// and the line it runs on. Whatever fails leaves nothing behind.
#include "qor_ms_parties_private.h"
#include "qor_ms_session_private.h"
#include "qor_trace.h"

namespace {

// Builds a session in steps, each run only if the one before it succeeded: a record from the
// manager, the remote and local parties, the line, the opening, and the watch on its registration.
// The flags word picks options along the way. The steps release nothing themselves when one fails;
// the creating call destroys the half-built record instead.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 { fnCreate = 31, fnSetParties = 32 };

// The URI is made from the session's own duplicate, not from the caller's contact. If that
// conversion fails, the duplicate stays in phOwned and is not released here.
T_Qor_Status TakeParty(T_Qor_ContactProvider hProvider, T_Qor_Contact hContact,
                       T_Qor_Contact* phOwned, T_Qor_HSipUri* phUri) {
  const T_Qor_Status status = Qor_ContactProviderDuplicateContact(hProvider, hContact, phOwned);
  return Qor_IsSuccess(status) ? Qor_MSSessionContactToUri(hProvider, *phOwned, phUri) : status;
}

T_Qor_Status Build(T_Qor_MSSession hThis, T_Qor_Contact hRemoteContact, T_Qor_Contact hLocalContact,
                   T_Qor_UInt32 uiFlags) {
  hThis->m_bNoReuse = (uiFlags & e_Qor_MSCreateFlagNoReuse) != 0 ? 1 : 0;
  T_Qor_Status status = Qor_MSSessionSetParties(hThis, hRemoteContact, hLocalContact);
  if (Qor_IsSuccess(status)) {
    status = Qor_MSSessionTakeLine(hThis, (uiFlags & e_Qor_MSCreateFlagCsi) != 0 ? 1 : 0);
  }
  if (Qor_IsSuccess(status)) {
    status = Qor_MSSessionOpen(hThis, (uiFlags & e_Qor_MSCreateFlagPrivacy) != 0 ? 1 : 0);
  }
  // A session whose identity cannot be watched would outlive its deregistration.
  if (Qor_IsSuccess(status)) status = Qor_MSSessionWatchRegistration(hThis);
  // Read when the call ends: if an outgoing session is refused with 486, this lets the services
  // that agree wait for a redial instead of ending.
  hThis->m_bWatchBusyCallee = (uiFlags & e_Qor_MSCreateFlagWatchBusy) != 0 ? 1 : 0;
  return status;
}

}  // namespace

// The provider is stored in the session first, because both parties are duplicated through it and
// a later redirection uses it again. A remote party that fails leaves the local one untouched.
T_Qor_Status Qor_MSSessionSetParties(T_Qor_MSSession hSession, T_Qor_Contact hRemoteContact,
                                     T_Qor_Contact hLocalContact) {
  if (hSession == nullptr) return QOR_CATCH(kModule, fnSetParties, e_Qor_Status_InvalidHandle);
  T_Qor_ServiceManager hServiceManager = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hServiceManager);
  if (Qor_IsSuccess(status)) {
    status = Qor_ServiceManagerGetContactProvider(hServiceManager, &hSession->m_hContactProvider);
  }
  if (Qor_IsSuccess(status)) {
    status = TakeParty(hSession->m_hContactProvider, hRemoteContact, &hSession->m_hRemoteContact,
                       &hSession->m_hRemoteUri);
  }
  if (Qor_IsSuccess(status)) {
    status = TakeParty(hSession->m_hContactProvider, hLocalContact, &hSession->m_hLocalContact,
                       &hSession->m_hLocalUri);
  }
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnSetParties, status);
}

T_Qor_Status Qor_MSSessionCreate(T_Qor_MSSession* phSession, T_Qor_MSManager hMSManager,
                                 T_Qor_Contact hRemoteContact, T_Qor_Contact hLocalContact,
                                 T_Qor_UInt32 uiFlags) {
  if (phSession == nullptr) return QOR_FAIL(kModule, fnCreate, e_Qor_Status_NullPointer);
  *phSession = nullptr;
  T_Qor_MSSession hThis = nullptr;
  T_Qor_Status status = Qor_MSSessionCreateRecord(hMSManager, 0, &hThis);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnCreate, status);
  status = Build(hThis, hRemoteContact, hLocalContact, uiFlags);
  if (Qor_IsFailure(status)) {
    // The caller's handle is still null here, and the status reported is that of the failed step,
    // not of this cleanup.
    Qor_MSSessionDestroy(&hThis, hMSManager);
    return QOR_FAIL(kModule, fnCreate, status);
  }
  *phSession = hThis;
  return e_Qor_Status_Success;
}
