// The start of a call and the outgoing session's progress: the audio offer
// built from the call's codec list, the first events, ringing and
// forwarding.
#include <string>

#include "qor_configuration.h"
#include "qor_string.h"
#include "qor_voip_call_private.h"

namespace qor_voip {
namespace {

// The session's own attributes: the Accept-Contact value and an extra header.
constexpr T_Qor_UInt32 kAcceptContact = 16;
constexpr T_Qor_UInt32 kExtraHeader = 128;
constexpr const char* kMmtelService = "P-Preferred-Service:urn:urn-7:3gpp-service.ims.icsi.mmtel";

// The offer's codec arrays: every usable type of the list, telephone-event
// last with the packet times of the codec before it.
struct Offer {
  T_Qor_UInt8 ucCount = 0;
  T_Qor_UInt8 aucTypes[kMaxCodecs];
  T_Qor_AvmCodecParams astCodecs[kMaxCodecs];
  bool bTelephoneEvent = false;
  bool bOnlyTelephoneEvent = false;
};

bool OffersTelephoneEvent(const T_Qor_VoipCall hCall) {
  const T_Qor_UInt8 n = hCall->m_ucCodecCount;
  const bool listed = (n >= 1 && hCall->m_aucCodecs[n - 1] == e_Qor_AudioCodec_TelephoneEvent) ||
                      (n >= 2 && hCall->m_aucCodecs[n - 2] == e_Qor_AudioCodec_TelephoneEvent);
  T_Qor_AvmCodecParams params{};
  return listed && Qor_IsSuccess(Qor_AvmGetCodecParams(hCall->m_hAvm,
                                                       e_Qor_AudioCodec_TelephoneEvent, &params));
}

void BuildOffer(const T_Qor_VoipCall hCall, Offer* pOffer) {
  pOffer->bTelephoneEvent = OffersTelephoneEvent(hCall);
  bool bOther = false;
  for (T_Qor_UInt32 i = 0; i < hCall->m_ucCodecCount; i++) {
    const T_Qor_UInt8 ucType = hCall->m_aucCodecs[i];
    if (ucType == e_Qor_AudioCodec_TelephoneEvent) continue;
    bOther = true;
    T_Qor_AvmCodecParams params{};
    if (Qor_IsFailure(Qor_AvmGetCodecParams(hCall->m_hAvm, ucType, &params))) continue;
    pOffer->aucTypes[pOffer->ucCount] = ucType;
    pOffer->astCodecs[pOffer->ucCount++] = params;
  }
  pOffer->bOnlyTelephoneEvent = pOffer->bTelephoneEvent && !bOther;
  if (!pOffer->bTelephoneEvent || !bOther) return;
  T_Qor_AvmCodecParams te{};
  Qor_AvmGetCodecParams(hCall->m_hAvm, e_Qor_AudioCodec_TelephoneEvent, &te);
  if (pOffer->ucCount > 0) {
    te.usPtime = pOffer->astCodecs[pOffer->ucCount - 1].usPtime;
    te.usMaxPtime = pOffer->astCodecs[pOffer->ucCount - 1].usMaxPtime;
  }
  pOffer->aucTypes[pOffer->ucCount] = e_Qor_AudioCodec_TelephoneEvent;
  pOffer->astCodecs[pOffer->ucCount++] = te;
}

void Describe(T_Qor_MediaDescription* pAudio, T_Qor_UInt16 usPort, T_Qor_UInt8 ucCount,
              T_Qor_UInt8* pucTypes, T_Qor_AvmCodecParams* pCodecs) {
  pAudio->eKind = e_Qor_MediaKind_Audio;
  pAudio->eLocalDirection = e_Qor_MediaDirection_SendRecv;
  pAudio->usLocalPort = usPort;
  pAudio->part.rtp.ucLocalCount = ucCount;
  pAudio->part.rtp.pLocalTypes = pucTypes;
  pAudio->part.rtp.pLocalCodecs = pCodecs;
}

// A moving call offers the port its media listens on.
T_Qor_UInt16 OfferPort(const T_Qor_VoipCall hCall) {
  return hCall->m_usMediaPort != 0 ? hCall->m_usMediaPort : hCall->m_usLocalPort;
}

// One audio medium with the offer's codecs; telephone-event alone goes in
// a second medium of its own beside an audio medium without codecs.
T_Qor_Status AddAudioOffer(T_Qor_VoipCall hCall) {
  if (hCall->m_ucCodecCount == 0) {
    const T_Qor_Status status = BuildCodecList(hCall, nullptr);
    if (Qor_IsFailure(status)) return status;
  }
  Offer offer;
  BuildOffer(hCall, &offer);
  T_Qor_MediaDescription audio{};
  T_Qor_MediaDescription events{};
  T_Qor_UInt8 ucTe = e_Qor_AudioCodec_TelephoneEvent;
  T_Qor_AvmCodecParams te{};
  T_Qor_UInt32 uiCount = 1;
  if (offer.bOnlyTelephoneEvent) {
    Qor_AvmGetCodecParams(hCall->m_hAvm, e_Qor_AudioCodec_TelephoneEvent, &te);
    Describe(&audio, OfferPort(hCall), 0, nullptr, nullptr);
    Describe(&events, 0, 1, &ucTe, &te);
    uiCount = 2;
  } else {
    Describe(&audio, OfferPort(hCall), offer.ucCount, offer.aucTypes, offer.astCodecs);
  }
  audio.part.rtp.usLocalRtcpPort = hCall->m_usMediaRtcpPort;
  const T_Qor_MediaDescription* apMedia[] = {&audio, &events};
  T_Qor_UInt8 aucSlots[2] = {kNone, kNone};
  const T_Qor_Status status =
      Qor_MSSessionStateMachineAddMedia(hCall->m_hCall, uiCount, apMedia, aucSlots);
  if (Qor_IsSuccess(status)) hCall->m_bBuildOffer = 0;
  return status;
}

// The feature tags of IMS telephony that our Contact carries (the text of
// the IMS VoIP switch behind its first ";"); empty when none is set.
std::string MmtelFeatures() {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerReadDefault(hManager, e_Qor_Configuration_ImsVoipFeatures, &hValue);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnStart, status);
  std::string text;
  if (hValue != nullptr) Qor_StringConvertStringToUtf8Text(hValue, &text);
  Qor_StringDestroy(&hValue);
  return text;
}

T_Qor_Status SetText(T_Qor_MSSessionStateMachine hMachine, T_Qor_UInt32 eAttribute,
                     const std::string& text) {
  T_Qor_HString hText = nullptr;
  T_Qor_Status status = Qor_StringCreateFromUtf8(text.c_str(), &hText);
  if (Qor_IsSuccess(status))
    status = Qor_MSSessionStateMachineSetAttribute(hMachine, eAttribute, hText);
  Qor_StringDestroy(&hText);
  return status;
}

// An IMS telephony call asks the network for a callee that takes it and
// names the service it wants; a plain VoIP call (no feature tags) says
// neither. Neither is needed for the call to go out.
void AddMmtelHeaders(T_Qor_VoipCall hCall) {
  const std::string features = MmtelFeatures();
  if (features.empty()) return;
  // The tags become parameters of one value: a ";" parts them from "audio".
  const std::string value = "*;" + features + (features.back() == ';' ? "" : ";") + "audio;require";
  T_Qor_Status status = SetText(hCall->m_hCall, kAcceptContact, value);
  if (Qor_IsSuccess(status)) status = SetText(hCall->m_hCall, kExtraHeader, kMmtelService);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnStart, status);
}

}  // namespace

T_Qor_Status OnStart(T_Qor_MSSessionStateMachine hMachine) {
  CallScope scope(hMachine);
  if (scope.Call() == nullptr) return QOR_FAIL(kModule, fnStart, scope.Status());
  T_Qor_VoipCall hThis = scope.Call();
  if (hThis->m_bBuildOffer != 0) {
    const T_Qor_Status status = AddAudioOffer(hThis);
    if (Qor_IsFailure(status)) {
      End(hThis, e_Qor_MSEndReasonCreateFailed);
      return QOR_FAIL(kModule, fnStart, status);
    }
  }
  if (hThis->m_eState == e_Ims_ServiceEvent_Invalid) Notify(hThis, e_Ims_ServiceEvent_Created);
  if (hThis->m_eState == e_Ims_ServiceEvent_WaitingForRedial) {
    Notify(hThis, e_Ims_ServiceEvent_Redialing);
  }
  AddMmtelHeaders(hThis);
  return e_Qor_Status_Success;
}

T_Qor_Status OnRemoteRinging(T_Qor_MSSessionStateMachine hMachine) {
  CallScope scope(hMachine);
  if (scope.Call() == nullptr) return QOR_FAIL(kModule, fnRinging, scope.Status());
  return Notify(scope.Call(), e_Ims_ServiceEvent_RemoteRinging);
}

T_Qor_Status OnForwarded(T_Qor_MSSessionStateMachine hMachine, T_Qor_Contact hNewContact) {
  CallScope scope(hMachine);
  if (scope.Call() == nullptr) return QOR_FAIL(kModule, fnForwarded, scope.Status());
  T_Qor_VoipCall hThis = scope.Call();
  // The new target answers with media of its own.
  ReleaseMedia(hThis);
  const T_Qor_Status status = TakeRemoteContact(hThis, hNewContact, nullptr);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnForwarded, status);
  return Notify(hThis, e_Ims_ServiceEvent_Forwarded);
}

T_Qor_Status OnWaitForRedial(T_Qor_MSSessionStateMachine hMachine) {
  CallScope scope(hMachine);
  if (scope.Call() == nullptr) return QOR_FAIL(kModule, fnRedial, scope.Status());
  T_Qor_VoipCall hThis = scope.Call();
  // The redial is a new INVITE: new media, a new offer, a new DTMF timer
  // once the callee offers telephone-event.
  ReleaseMedia(hThis);
  ReleaseDtmf(hThis);
  Notify(hThis, e_Ims_ServiceEvent_WaitingForRedial);
  hThis->m_bBuildOffer = 1;
  return e_Qor_Status_Success;
}

}  // namespace qor_voip
