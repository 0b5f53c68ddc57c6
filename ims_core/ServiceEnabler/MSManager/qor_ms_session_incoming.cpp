// An incoming session: made around the session layer's session of a new
// INVITE, with the parties, the peer's identities and headers the INVITE
// brought, and one entry per medium it offers (a default audio medium for
// an INVITE without SDP).
#include "qor_line.h"
#include "qor_ms_parties_private.h"
#include "qor_ms_readers_private.h"
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"
#include "qor_session_media.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 { fnCreateIncoming = 100, fnCopyHeaders = 101, fnDefaultAudio = 102 };
constexpr T_Qor_UInt32 kReceivedAcceptContact = 41;

T_Qor_Status Contact(T_Qor_MSSession hThis, T_Qor_HSipUri hUri, T_Qor_Contact* phContact) {
  return Qor_MSSessionUriToContact(hThis->m_hContactProvider, hUri, phContact);
}

// The remote party by the peer's asserted identity where it has one (only
// the line's proxy can assert one: the SIP adapter takes the header off a
// request from anyone else); the caller (shown to the owner when the caller
// asked for privacy) by the tel identity, else by From.
T_Qor_Status TakeParties(T_Qor_MSSession hThis) {
  T_Qor_ServiceManager hServiceManager = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hServiceManager);
  if (Qor_IsSuccess(status)) {
    status = Qor_ServiceManagerGetContactProvider(hServiceManager, &hThis->m_hContactProvider);
  }
  const T_Qor_HSipUri hCaller =
      hThis->m_hPeerTelUri != nullptr ? hThis->m_hPeerTelUri : hThis->m_hRemoteUri;
  T_Qor_HSipUri hRemote = hThis->m_hPeerSipUri != nullptr ? hThis->m_hPeerSipUri : hCaller;
  if (Qor_IsSuccess(status)) status = Contact(hThis, hRemote, &hThis->m_hRemoteContact);
  if (Qor_IsSuccess(status)) status = Contact(hThis, hThis->m_hLocalUri, &hThis->m_hLocalContact);
  if (Qor_IsSuccess(status)) status = Contact(hThis, hCaller, &hThis->m_hCallerContact);
  return status;
}

// A push-to-talk session is no service of ours.
bool AsksForPushToTalk(T_Qor_MSSession hThis) {
  T_Qor_HString hFeatures = nullptr;
  bool poc = false;
  if (Qor_IsSuccess(Qor_StringCreateNullString(&hFeatures)) &&
      Qor_IsSuccess(Qor_MSHeadersGet(&hThis->m_stHeaders, kReceivedAcceptContact, hFeatures))) {
    poc = Qor_MSUtf8Of(hFeatures).find("+g.poc.") != std::string::npos;
  }
  Qor_StringDestroy(&hFeatures);
  return poc;
}

// An INVITE without SDP gets our offer of one voice medium.
T_Qor_Status AddDefaultAudio(T_Qor_MSSession hThis) {
  if (!Qor_MSSessionKindEnabled(hThis, e_Qor_MSServiceKindVoice)) return e_Qor_Status_Success;
  T_Qor_UInt8 ucIndex = 0;
  T_Qor_MediaEntry* pEntry = nullptr;
  T_Qor_Status status = Qor_SessionManagerCreateMediaEntry(hThis->m_hCallInfo, e_Qor_MediaKind_Audio, &ucIndex,
                                              &pEntry);
  if (Qor_IsSuccess(status)) {
    status = Qor_SessionManagerSetMediaDirection(pEntry, e_Qor_MediaDirection_SendRecv);
  }
  if (Qor_IsSuccess(status)) hThis->m_aucMediaActions[ucIndex] = e_Qor_MSMediaActionOffered;
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnDefaultAudio, status);
}

T_Qor_Status Build(T_Qor_MSSession hThis, T_Qor_HSession hLayer) {
  hThis->m_hSession = hLayer;
  T_Qor_ServiceManager hServiceManager = nullptr;
  T_Qor_Status status = Qor_SessionManagerGetCallInfo(hLayer, &hThis->m_hCallInfo);
  if (Qor_IsSuccess(status)) status = Qor_SessionManagerGetLineIndex(hLayer, &hThis->m_ucLineIndex);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetHandle(&hServiceManager);
  if (Qor_IsSuccess(status)) {
    status = Qor_ServiceManagerGetLineIsIetf(hServiceManager, hThis->m_ucLineIndex,
                                             &hThis->m_bIetfLine);
  }
  if (Qor_IsFailure(status)) return status;
  Qor_MSSessionReadPeerIdentities(hThis);
  status = Qor_SessionManagerGetLocalUri(hThis->m_hCallInfo, &hThis->m_hLocalUri);
  // The watch may take the first registered identity as our local URI.
  if (Qor_IsSuccess(status)) status = Qor_MSSessionWatchRegistration(hThis);
  if (Qor_IsSuccess(status)) status = Qor_SessionManagerGetRemoteUri(hThis->m_hCallInfo, &hThis->m_hRemoteUri);
  if (Qor_IsSuccess(status)) status = TakeParties(hThis);
  // The target of the INVITE: our identity it was sent to.
  if (Qor_IsSuccess(status)) status = Qor_SipUriCopy(hThis->m_hLocalUri, &hThis->m_hRequestUri);
  if (Qor_IsSuccess(status)) status = Qor_MSSessionCopyReceivedHeaders(hThis);
  if (Qor_IsSuccess(status) && AsksForPushToTalk(hThis)) status = e_Qor_Status_NotSupported;
  if (Qor_IsSuccess(status)) {
    status = Qor_SessionManagerSetOptionFlag(hThis->m_hCallInfo, hThis->m_stHeaders.m_bPrivacy);
  }
  if (Qor_IsFailure(status)) return status;
  hThis->m_eState = e_Qor_MSSessionStateStarting;
  status = Qor_MSSessionPresentIdentity(hThis);
  T_Qor_UInt8 count = 0;
  if (Qor_IsSuccess(status)) status = Qor_SessionManagerGetMediaCount(hThis->m_hCallInfo, &count);
  if (Qor_IsSuccess(status) && count == 0) status = AddDefaultAudio(hThis);
  if (Qor_IsSuccess(status)) status = Qor_MSSessionListen(hThis);
  if (Qor_IsSuccess(status)) status = Qor_MSSessionAddReferHandler(hThis);
  return status;
}

}  // namespace

T_Qor_Status Qor_MSSessionCreateIncoming(T_Qor_MSSession* phSession, T_Qor_MSManager hMSManager,
                                         T_Qor_HSession hLayer) {
  if (phSession == nullptr) return QOR_FAIL(kModule, fnCreateIncoming, e_Qor_Status_NullPointer);
  *phSession = nullptr;
  if (hLayer == nullptr) return QOR_FAIL(kModule, fnCreateIncoming, e_Qor_Status_InvalidHandle);
  T_Qor_MSSession hThis = nullptr;
  T_Qor_Status status = Qor_MSSessionCreateRecord(hMSManager, 1, &hThis);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnCreateIncoming, status);
  status = Build(hThis, hLayer);
  if (Qor_IsFailure(status)) {
    // The session layer keeps its session and refuses the INVITE itself.
    hThis->m_eState = e_Qor_MSSessionStateIdle;
    Qor_MSSessionDestroy(&hThis, hMSManager);
    return QOR_FAIL(kModule, fnCreateIncoming, status);
  }
  *phSession = hThis;
  return e_Qor_Status_Success;
}

void Qor_MSSessionReadPeerIdentities(T_Qor_MSSession hSession) {
  T_Qor_HSipUri hSip = nullptr;
  T_Qor_HSipUri hTel = nullptr;
  // Neither asserted is usual outside an IMS network: nothing to keep.
  if (Qor_IsFailure(Qor_SessionManagerGetPeerIdentities(hSession->m_hCallInfo, &hSip, &hTel))) return;
  Qor_SipUriDestroy(&hSession->m_hPeerSipUri);
  Qor_SipUriDestroy(&hSession->m_hPeerTelUri);
  hSession->m_hPeerSipUri = hSip;
  hSession->m_hPeerTelUri = hTel;
}

T_Qor_Status Qor_MSSessionCopyReceivedHeaders(T_Qor_MSSession hSession) {
  T_Qor_UInt8 count = 0;
  T_Qor_Status status = Qor_SessionManagerGetCapturedHeaderCount(hSession->m_hCallInfo, &count);
  T_Qor_HString ahNames[UINT8_MAX] = {};
  T_Qor_HString ahValues[UINT8_MAX] = {};
  T_Qor_UInt8 taken = 0;
  for (; taken < count && Qor_IsSuccess(status); taken++) {
    status = Qor_SessionManagerGetCapturedHeaderAt(hSession->m_hCallInfo, taken, &ahNames[taken],
                                                   &ahValues[taken]);
  }
  if (Qor_IsSuccess(status)) {
    status = Qor_MSHeadersCopyReceived(&hSession->m_stHeaders, ahNames, ahValues, count);
  }
  for (T_Qor_UInt8 i = 0; i < taken; i++) {
    Qor_StringDestroy(&ahNames[i]);
    Qor_StringDestroy(&ahValues[i]);
  }
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnCopyHeaders, status);
}
