// Another send codec, asked for by the user or by the media manager's rate
// adaptation: switched at once when the media has it; otherwise, when our
// codec set has it, offered to the peer first and taken up by the answer.
#include <vector>

#include "qor_voip_call_private.h"

namespace qor_voip {
namespace {

bool Preferred(T_Qor_AvmManager hAvm, T_Qor_UInt8 ucType) {
  T_Qor_UInt32 uiCount = 0;
  if (Qor_IsFailure(Qor_AvmGetPreferredCodecCount(hAvm, &uiCount)) || uiCount == 0) return false;
  std::vector<T_Qor_UInt8> types(uiCount);
  if (Qor_IsFailure(Qor_AvmGetPreferredCodecTypes(hAvm, types.data()))) return false;
  for (T_Qor_UInt32 i = uiCount; i-- > 0;) {
    if (types[i] == ucType) return true;
  }
  return false;
}

// The call's own list, kept for later offers, starts with the type.
void PutFirst(T_Qor_VoipCall hCall, T_Qor_UInt8 ucType) {
  T_Qor_UInt8* pCodecs = hCall->m_aucCodecs;
  T_Qor_UInt8 ucAt = 0;
  while (ucAt < hCall->m_ucCodecCount && pCodecs[ucAt] != ucType) ucAt++;
  if (ucAt < hCall->m_ucCodecCount) {
    pCodecs[ucAt] = pCodecs[0];
    pCodecs[0] = ucType;
    return;
  }
  if (hCall->m_ucCodecCount == kMaxCodecs) return;
  for (T_Qor_UInt8 i = hCall->m_ucCodecCount; i > 0; i--) pCodecs[i] = pCodecs[i - 1];
  pCodecs[0] = ucType;
  hCall->m_ucCodecCount++;
}

// The local codecs of the offer: the type's record first, then the
// description's own, each type once. The description lends everything else.
class Offer {
 public:
  T_Qor_Status Build(T_Qor_VoipCall hCall, const T_Qor_MediaDescription& read, T_Qor_UInt8 ucType) {
    T_Qor_AvmCodecParams first{};
    const T_Qor_Status status = Qor_AvmGetCodecParams(hCall->m_hAvm, ucType, &first);
    if (Qor_IsFailure(status)) return status;
    if (first.ucCodecType != ucType) return e_Qor_Status_NotFound;
    m_codecs.push_back(first);
    const T_Qor_RtpMediaDescription& rtp = read.part.rtp;
    for (T_Qor_UInt8 i = 0; i < rtp.ucLocalCount; i++) {
      if (rtp.pLocalCodecs[i].ucCodecType != ucType) m_codecs.push_back(rtp.pLocalCodecs[i]);
    }
    for (const T_Qor_AvmCodecParams& codec : m_codecs) m_types.push_back(codec.ucCodecType);
    m_description = read;
    T_Qor_RtpMediaDescription& offered = m_description.part.rtp;
    offered.ucCodecType = ucType;
    offered.ucLocalCount = static_cast<T_Qor_UInt8>(m_codecs.size());
    offered.pLocalCodecs = m_codecs.data();
    offered.pLocalCodec = m_codecs.data();
    offered.pLocalTypes = m_types.data();
    // The payload types are the offer's to number anew.
    offered.pLocalPayloadTypes = nullptr;
    return e_Qor_Status_Success;
  }
  const T_Qor_MediaDescription* Description() const { return &m_description; }

 private:
  std::vector<T_Qor_AvmCodecParams> m_codecs;
  std::vector<T_Qor_UInt8> m_types;
  T_Qor_MediaDescription m_description{};
};

// Whatever the peer answered, the media follows the negotiation as it stands.
void RenegotiationRefused(T_Qor_VoipCall hCall) {
  if (hCall->m_usLastStatus == kNotReachable) return End(hCall, e_Qor_MSEndReasonKind6);
  ReapplyAfterChange(hCall);
}

// The highest used slot's medium offered again with the type first.
T_Qor_Status Renegotiate(T_Qor_VoipCall hCall, T_Qor_UInt8 ucType) {
  if (!Preferred(hCall->m_hAvm, ucType)) return e_Qor_Status_Success;
  T_Qor_UInt8 ucSlot = kQorMSSlotCount;
  while (ucSlot > 0 && !SlotUsed(hCall, ucSlot - 1)) ucSlot--;
  if (ucSlot == 0) return e_Qor_Status_InvalidHandle;
  ucSlot--;
  T_Qor_MediaDescription* pRead = nullptr;
  T_Qor_Status status = ReadDescription(hCall, ucSlot, &pRead);
  Offer offer;
  if (Qor_IsSuccess(status)) status = offer.Build(hCall, *pRead, ucType);
  if (Qor_IsSuccess(status)) {
    PutFirst(hCall, ucType);
    const T_Qor_MediaDescription* const apOffered[] = {offer.Description()};
    status = SendChange(hCall, 1, apOffered, &ucSlot, ReapplyAfterChange, RenegotiationRefused);
    if (Qor_IsFailure(status)) status = e_Qor_Status_UnknownFailure;
  }
  Qor_SessionManagerFreeMediaDescription(&pRead);
  if (Qor_IsSuccess(status)) ReapplyAfterChange(hCall);
  return status;
}

T_Qor_Status ChangeCodec(T_Qor_VoipCall hCall, T_Qor_UInt8 ucType) {
  if (hCall->m_eState != e_Ims_ServiceEvent_Connected || hCall->m_hMedia == nullptr)
    return e_Qor_Status_IllegalState;
  T_Qor_UInt8 ucActive = 0;
  if (Qor_IsSuccess(Qor_AvmGetActiveSendCodec(hCall->m_hMedia, &ucActive)) && ucActive == ucType)
    return e_Qor_Status_AlreadySet;
  const T_Qor_Status status = Qor_AvmSwitchCodec(hCall->m_hMedia, ucType);
  if (Qor_StatusCode(status) == e_Qor_Status_Success) {
    ReportMediaControl(hCall, kMediaChanged);
    return status;
  }
  return Qor_StatusCode(status) == e_Qor_Status_NotFound ? Renegotiate(hCall, ucType) : status;
}

}  // namespace

void AdaptCodec(T_Qor_VoipCall hCall, T_Qor_UInt32 uiReason, T_Qor_UInt8 ucType) {
  const T_Qor_Status status =
      uiReason == 1 ? ChangeCodec(hCall, ucType) : T_Qor_Status{e_Qor_Status_UnknownFailure};
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnCodec, status);
}

}  // namespace qor_voip

T_Qor_Status Qor_VoipCallChangeCodec(T_Qor_MSSessionStateMachine hCall, T_Qor_UInt8 ucCodecType) {
  qor_voip::CallScope scope(hCall);
  if (scope.Call() == nullptr)
    return QOR_FAIL(qor_voip::kModule, qor_voip::fnCodec, scope.Status());
  const T_Qor_Status status = qor_voip::ChangeCodec(scope.Call(), ucCodecType);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(qor_voip::kModule, qor_voip::fnCodec, status);
}
