// The two ways a call comes to be: the session of an outgoing request
// makes it with the caller's parameters, an incoming session with the media
// it gathered. Both hang the call on a new service state machine of kind 2
// and enter it into the registry; the voice service is the manager's
// service of kind 2 through Qor_VoipCallRegister.
#include "qor_memory.h"
#include "qor_voip_call_private.h"

namespace qor_voip {
namespace {

// Turns a session into a registered voice call and gives it its contacts, callbacks and codecs.
// Qor_VoipCallRegister hands the manager CreateService, which picks the outgoing or the incoming
// create function by the request data. Both go through MakeCall, which allocates the record,
// copies the contacts, creates the state machine and registers the result. An outgoing call then
// takes its callbacks and builds its codec list at once; an incoming one leaves here with neither.
// Before registration a half-made call is undone by Release, afterwards by End.
constexpr T_Qor_UInt32 kCodecFeatureExtraType = 1;

bool Holds(const T_Qor_VoipCall hCall, T_Qor_UInt8 ucType) {
  for (T_Qor_UInt32 i = 0; i < hCall->m_ucCodecCount; i++) {
    if (hCall->m_aucCodecs[i] == ucType) return true;
  }
  return false;
}

// A full list drops the type without telling the caller, which keeps the count within kMaxCodecs.
// Repeats are not looked for here; TakeOwnList asks Holds beforehand.
void Append(T_Qor_VoipCall hCall, T_Qor_UInt8 ucType) {
  if (hCall->m_ucCodecCount < kMaxCodecs) hCall->m_aucCodecs[hCall->m_ucCodecCount++] = ucType;
}

bool Known(T_Qor_AvmManager hAvm, T_Qor_UInt8 ucType) {
  T_Qor_AvmCodecParams params{};  // an empty record: an unknown type answers 32
  return Qor_IsSuccess(Qor_AvmGetCodecParams(hAvm, ucType, &params));
}

// Keeps the caller's order but skips repeats and types the manager has no parameters for: X, X, Y,
// Z with Z unknown gives X, Y. A list longer than the manager's codec set is refused whole, while
// a count of 0 passes even with a null pointer and leaves the list empty. The count must be reset
// beforehand, because Holds searches whatever is already there.
T_Qor_Status TakeOwnList(T_Qor_VoipCall hCall, const T_Qor_VoipCallParams* pParams) {
  T_Qor_UInt32 uiSetCount = 0;
  T_Qor_Status status = Qor_AvmGetCodecCount(hCall->m_hAvm, &uiSetCount);
  if (Qor_IsFailure(status)) return status;
  if (pParams->m_ucCodecCount > uiSetCount) return e_Qor_Status_OutOfBounds;
  if (pParams->m_ucCodecCount > 0 && pParams->m_pucCodecTypes == nullptr) {
    return e_Qor_Status_NullPointer;
  }
  for (T_Qor_UInt32 i = 0; i < pParams->m_ucCodecCount; i++) {
    const T_Qor_UInt8 ucType = pParams->m_pucCodecTypes[i];
    // The caller's first choice stands as given; the rest must be usable.
    if (i == 0 || (!Holds(hCall, ucType) && Known(hCall->m_hAvm, ucType))) Append(hCall, ucType);
  }
  return e_Qor_Status_Success;
}

// Undoes a MakeCall that failed part way. Creating the state machine is the last step there that
// can fail, so there is no machine to destroy here.
void Release(T_Qor_VoipCall* phCall) {
  T_Qor_ContactProvider hProvider = nullptr;
  if (Qor_IsSuccess(ContactProvider(&hProvider))) {
    Qor_ContactProviderReleaseContact(hProvider, &(*phCall)->m_hRemoteContact);
    Qor_ContactProviderReleaseContact(hProvider, &(*phCall)->m_hLocalContact);
  }
  Qor_Free(phCall);
}

// The state machine of kind 2 with a new call on it, its handlers installed.
T_Qor_Status MakeCall(T_Qor_AvmManager hAvm, T_Qor_MSSession hSession, T_Qor_Contact hRemoteContact,
                      T_Qor_Contact hLocalContact, bool bOutgoing, T_Qor_VoipCall* phCall) {
  T_Qor_VoipCall hThis = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(*hThis), &hThis);
  if (Qor_IsFailure(status)) return status;
  hThis->m_hAvm = hAvm;
  hThis->m_bBuildOffer = bOutgoing ? 1 : 0;
  hThis->m_ucRemoteTePayloadType = kNone;
  DtmfReset(&hThis->m_stDtmf);
  for (Slot& slot : hThis->m_astSlots) {
    slot.ucLocalTePayloadType = kNone;
    slot.ucRemoteTePayloadType = kNone;
  }
  T_Qor_ContactProvider hProvider = nullptr;
  status = ContactProvider(&hProvider);
  if (Qor_IsSuccess(status)) {
    status =
        Qor_ContactProviderDuplicateContact(hProvider, hRemoteContact, &hThis->m_hRemoteContact);
  }
  if (Qor_IsSuccess(status)) {
    status = Qor_ContactProviderDuplicateContact(hProvider, hLocalContact, &hThis->m_hLocalContact);
  }
  if (Qor_IsSuccess(status)) {
    status = Qor_MSSessionStateMachineCreate(&hThis->m_hCall, hSession, e_Qor_MSServiceKindVoice);
  }
  if (Qor_IsFailure(status)) {
    Release(&hThis);
    return status;
  }
  T_Qor_MSSessionStateMachine hMachine = hThis->m_hCall;
  hMachine->m_fpOnEnded = OnEnded;
  hMachine->m_fpOnServiceEvents = OnServiceEvents;
  hMachine->m_fpOnStart = OnStart;
  hMachine->m_fpOnMoveRequest = OnMoveRequest;
  // These concern the side that placed the call, so an incoming call's machine gets no handlers
  // for them.
  if (bOutgoing) {
    hMachine->m_fpOnForwarded = OnForwarded;
    hMachine->m_fpOnRemoteRinging = OnRemoteRinging;
    hMachine->m_fpOnWaitForRedial = OnWaitForRedial;
  }
  // Comes last, with the handlers in place and nothing left that can fail: from here on the call
  // must be taken down through End.
  Register(hThis);
  *phCall = hThis;
  return e_Qor_Status_Success;
}

// The session's call for the manager: outgoing with the request's parameters.
T_Qor_Status CreateService(T_Qor_UserData pUserData, T_Qor_MSSession hSession,
                           T_Qor_Contact hRemoteContact, T_Qor_Contact hLocalContact,
                           T_Qor_UserData pRequestData, T_Qor_MSSessionStateMachine* phService) {
  auto hAvm = static_cast<T_Qor_AvmManager>(pUserData);
  // Null request data marks an incoming session. Anything else is cast to T_Qor_VoipCallParams
  // without a check, so a request for this service must carry exactly that type.
  if (pRequestData == nullptr) {
    return Qor_VoipCallCreateIncoming(hAvm, hSession, hRemoteContact, hLocalContact, phService);
  }
  return Qor_VoipCallCreateOutgoing(hAvm, hSession, hRemoteContact, hLocalContact,
                                    static_cast<const T_Qor_VoipCallParams*>(pRequestData),
                                    phService);
}

}  // namespace

// Rebuilds the list from the caller's own types or else the manager's preferred ones, then appends
// the extra codec and telephone events. Without parameters m_bRemoteTe decides about telephone
// events, so TelephoneEventDetails has to run first. A failure leaves the count at 0.
T_Qor_Status BuildCodecList(T_Qor_VoipCall hCall, const T_Qor_VoipCallParams* pParams) {
  T_Qor_Status status = e_Qor_Status_Success;
  hCall->m_ucCodecCount = 0;
  if (pParams != nullptr && pParams->m_bCodecListSet != 0) {
    status = TakeOwnList(hCall, pParams);
  } else {
    T_Qor_UInt32 uiCount = 0;
    status = Qor_AvmGetPreferredCodecCount(hCall->m_hAvm, &uiCount);
    // Two places stay free for the types appended below. The check must precede the fetch, which
    // writes straight into m_aucCodecs and is given no size.
    if (Qor_IsSuccess(status) && uiCount > kMaxCodecs - 2) status = e_Qor_Status_OutOfBounds;
    if (Qor_IsSuccess(status))
      status = Qor_AvmGetPreferredCodecTypes(hCall->m_hAvm, hCall->m_aucCodecs);
    if (Qor_IsSuccess(status)) hCall->m_ucCodecCount = static_cast<T_Qor_UInt8>(uiCount);
  }
  if (Qor_IsFailure(status)) return status;
  T_Qor_UInt8 ucFeature = 0;
  if (Qor_IsSuccess(Qor_AvmGetCodecFeature(1, kCodecFeatureExtraType, &ucFeature)) &&
      ucFeature == 1 &&
      (Holds(hCall, e_Qor_AudioCodec_Pcmu) || Holds(hCall, e_Qor_AudioCodec_Pcma))) {
    Append(hCall, kQorVoipExtraCodecType);
  }
  if (pParams != nullptr ? pParams->m_bTelephoneEvent != 0 : hCall->m_bRemoteTe != 0) {
    Append(hCall, e_Qor_AudioCodec_TelephoneEvent);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status ContactProvider(T_Qor_ContactProvider* phProvider) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetContactProvider(hManager, phProvider);
  return status;
}

// The copy is made before the old contact is touched, so a failure leaves the call as it was and
// hContact may even be the contact being replaced. With phFormer the old contact moves there
// instead of being released, after whatever phFormer held is let go.
T_Qor_Status TakeRemoteContact(T_Qor_VoipCall hCall, T_Qor_Contact hContact,
                               T_Qor_Contact* phFormer) {
  T_Qor_ContactProvider hProvider = nullptr;
  T_Qor_Contact hCopy = nullptr;
  T_Qor_Status status = ContactProvider(&hProvider);
  if (Qor_IsSuccess(status))
    status = Qor_ContactProviderDuplicateContact(hProvider, hContact, &hCopy);
  if (Qor_IsFailure(status)) return status;
  if (phFormer != nullptr) {
    Qor_ContactProviderReleaseContact(hProvider, phFormer);
    *phFormer = hCall->m_hRemoteContact;
  } else {
    Qor_ContactProviderReleaseContact(hProvider, &hCall->m_hRemoteContact);
  }
  hCall->m_hRemoteContact = hCopy;
  return e_Qor_Status_Success;
}

}  // namespace qor_voip

using qor_voip::kModule;

// A null hAvm withdraws the service: the provider function becomes null and the turning away is
// switched off. The switch changes only after the manager accepted the new provider.
T_Qor_Status Qor_VoipCallRegister(T_Qor_MSManager hMSManager, T_Qor_AvmManager hAvm) {
  const T_Qor_Status status =
      Qor_MSManagerSetServiceProvider(hMSManager, e_Qor_MSServiceKindVoice,
                                      hAvm != nullptr ? qor_voip::CreateService : nullptr, hAvm);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, qor_voip::fnRegister, status);
  qor_voip::TurnAwayCallsBeyondMedia(hAvm != nullptr);
  return status;
}

T_Qor_Status Qor_VoipCallCreateOutgoing(T_Qor_AvmManager hAvm, T_Qor_MSSession hSession,
                                        T_Qor_Contact hRemoteContact, T_Qor_Contact hLocalContact,
                                        const T_Qor_VoipCallParams* pParams,
                                        T_Qor_MSSessionStateMachine* phCall) {
  if (phCall == nullptr)
    return QOR_FAIL(kModule, qor_voip::fnCreateOutgoing, e_Qor_Status_NullPointer);
  *phCall = nullptr;
  if (hAvm == nullptr || hSession == nullptr || pParams == nullptr) {
    return QOR_FAIL(kModule, qor_voip::fnCreateOutgoing, e_Qor_Status_InvalidHandle);
  }
  // Held until the function returns, so the count and the registration inside MakeCall fall under
  // one scope.
  qor_voip::CallScope lock;
  // One voice call at a time is placed.
  if (qor_voip::CountCalls() > 0) {
    return QOR_FAIL(kModule, qor_voip::fnCreateOutgoing, e_Qor_Status_AlreadyExists);
  }
  T_Qor_VoipCall hThis = nullptr;
  T_Qor_Status status =
      qor_voip::MakeCall(hAvm, hSession, hRemoteContact, hLocalContact, true, &hThis);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, qor_voip::fnCreateOutgoing, status);
  // The request's listener takes slot 0, and later ones fill the next empty slot. It is set before
  // the codec list is built, so End can report a failure there to it.
  hThis->m_afnListeners[0] = pParams->m_fnEventListener;
  hThis->m_apListenerUserData[0] = pParams->m_pEventUserData;
  hThis->m_fnMediaControlResult = pParams->m_fnMediaControlResult;
  hThis->m_pMediaControlUserData = pParams->m_pMediaControlUserData;
  hThis->m_fnConsent = pParams->m_fnConsent;
  hThis->m_pConsentUserData = pParams->m_pConsentUserData;
  hThis->m_usLocalPort = pParams->m_usLocalPort;
  status = qor_voip::BuildCodecList(hThis, pParams);
  // The call is already registered and tied to its session, so it is ended, not freed. hThis must
  // not be used after End, and *phCall stays null.
  if (Qor_IsFailure(status)) {
    // The session releases its service: the call ends before it began.
    qor_voip::End(hThis, e_Qor_MSEndReasonCreateFailed);
    return QOR_FAIL(kModule, qor_voip::fnCreateOutgoing, status);
  }
  // A refused audio path does not fail the call. The flag lets ReleaseHoldings give back only a
  // path that was granted.
  if (Qor_IsSuccess(Qor_AvmRequestAudioPath(hAvm, 1))) hThis->m_bAudioPathRequested = 1;
  *phCall = hThis->m_hCall;
  return e_Qor_Status_Success;
}

// No listener, codec list or audio path is set up here, and calls already present do not prevent a
// new one.
T_Qor_Status Qor_VoipCallCreateIncoming(T_Qor_AvmManager hAvm, T_Qor_MSSession hSession,
                                        T_Qor_Contact hRemoteContact, T_Qor_Contact hLocalContact,
                                        T_Qor_MSSessionStateMachine* phCall) {
  if (phCall == nullptr)
    return QOR_FAIL(kModule, qor_voip::fnCreateIncoming, e_Qor_Status_NullPointer);
  *phCall = nullptr;
  if (hAvm == nullptr || hSession == nullptr) {
    return QOR_FAIL(kModule, qor_voip::fnCreateIncoming, e_Qor_Status_InvalidHandle);
  }
  qor_voip::CallScope lock;
  T_Qor_VoipCall hThis = nullptr;
  const T_Qor_Status status =
      qor_voip::MakeCall(hAvm, hSession, hRemoteContact, hLocalContact, false, &hThis);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, qor_voip::fnCreateIncoming, status);
  *phCall = hThis->m_hCall;
  return e_Qor_Status_Success;
}
