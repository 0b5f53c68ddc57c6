// Bearer selection: what a media needs, what a token allows, and which
// existing bearer can carry it. Rates are kbit/s; divisions are integer
// divisions, as the network's figures are.
#include "qor_bearer_selection.h"

#include <algorithm>
#include <initializer_list>

namespace {

// Works out the class and rates a media line needs, caps them by what a token allows, and looks
// for a bearer to carry them. Qor_QosComputeMedia drives the first part: it reads the facts
// through g_queries, derives profile and flow ids and, with a token, applies the limit.
// Qor_QosFindBearer then compares that profile with the bearers' granted rates, and
// Qor_QosFillBearer copies it into the chosen bearer. Queries must be installed first, and
// g_queries has no lock of its own, so callers rely on the manager's.
constexpr T_Qor_UInt32 kMediaAudio = 1;
constexpr T_Qor_UInt32 kMediaVideo = 2;
constexpr T_Qor_UInt32 kDirNone = 0, kDirSend = 1, kDirRecv = 2, kDirSendRecv = 3, kDirInactive = 4;
constexpr T_Qor_UInt32 kModifierAs = 1, kModifierRr = 2, kModifierRs = 3;
constexpr T_Qor_UInt32 kTransportRtpAvp = 0;
constexpr T_Qor_UInt16 kFlowRtp = 1, kFlowRtcp = 2;
constexpr T_Qor_UInt32 kHighestRate = 16000;
constexpr T_Qor_UInt32 kToleratedPercent = 10;

T_Qor_BearerSdpQueries g_queries{};

bool IsAudioOrVideo(T_Qor_UInt32 kind) { return kind == kMediaAudio || kind == kMediaVideo; }

// A rate above the highest the network grants is cut to it when it is
// within the tolerated band above, and refused otherwise.
bool Bound(T_Qor_UInt32* pRate) {
  if (*pRate <= kHighestRate) return true;
  // The integer division sets the edge: 17599 gives 159900 / 16000 = 9 and is cut to 16000, while
  // 17600 gives 10 and is refused.
  if ((*pRate - kHighestRate) * 100 / kHighestRate >= kToleratedPercent) return false;
  *pRate = kHighestRate;
  return true;
}

void SetDl(T_Qor_QosProfile* p, T_Qor_UInt32 rate) {
  p->uiMaxBitRateDl = p->uiGuaranteedBitRateDl = rate;
}
void SetUl(T_Qor_QosProfile* p, T_Qor_UInt32 rate) {
  p->uiMaxBitRateUl = p->uiGuaranteedBitRateUl = rate;
}

void AudioVideoProfile(const T_Qor_QosMediaFacts& f, T_Qor_QosProfile* p) {
  const T_Qor_UInt32 as = f.usAs;
  switch (f.uiDirection) {
    case kDirRecv:
      p->eTrafficClass = e_Qor_QosClassStreaming;
      // The media's direction gets its rate plus 2.5 %, the other only the 2.5 %. For an AS of 100
      // that is 102 down and 2 up; below 40 the return share rounds to 0.
      SetDl(p, as * 1025 / 1000);
      SetUl(p, as * 25 / 1000);
      break;
    case kDirSend:
      p->eTrafficClass = e_Qor_QosClassStreaming;
      SetDl(p, as * 25 / 1000);
      SetUl(p, as * 1025 / 1000);
      break;
    case kDirSendRecv: {
      // RTCP's share of both ends, counted on 16 bits as the network does.
      const T_Qor_UInt32 both = static_cast<T_Qor_UInt16>(2 * as);
      p->eTrafficClass = e_Qor_QosClassConversational;
      // An AS of 64 gives both = 128, a share of 3 and 67 each way. The 16-bit count wraps from
      // 32768 on: 40000 gives 14464 instead of 80000, so a share of 361.
      SetDl(p, as + both * 25 / 1000);
      SetUl(p, as + both * 25 / 1000);
      break;
    }
    // Class none is the mark by which Qor_QosComputeMedia knows that the line needs nothing and
    // restores the previous profile.
    default: *p = {0, 0, 0, 0, e_Qor_QosClassNone}; break;
  }
}

// Other kinds get no RTCP share. A one-way line sets only its own direction, so the opposite rates
// stay as *p held them.
void OtherKindProfile(const T_Qor_QosMediaFacts& f, T_Qor_QosProfile* p) {
  switch (f.uiDirection) {
    case kDirRecv:
      p->eTrafficClass = e_Qor_QosClassBackground;
      SetDl(p, f.usAs);
      break;
    case kDirSend:
      p->eTrafficClass = e_Qor_QosClassBackground;
      SetUl(p, f.usAs);
      break;
    case kDirSendRecv:
      p->eTrafficClass = e_Qor_QosClassBackground;
      SetDl(p, f.usAs);
      SetUl(p, f.usAs);
      break;
    case kDirNone:
    case kDirInactive: *p = {0, 0, 0, 0, e_Qor_QosClassNone}; break;
    // An unknown direction still counts as background traffic, with zero rates;
    // Qor_QosLimitOfMedia classes it the same way.
    default: *p = {0, 0, 0, 0, e_Qor_QosClassBackground}; break;
  }
}

// RTCP's share of a media's limit, from RR and RS (bit/s) or 5 % of AS.
T_Qor_UInt32 RtcpShare(const T_Qor_QosMediaFacts& f) {
  const T_Qor_UInt32 fivePercent = static_cast<T_Qor_UInt32>(f.usAs) * 5 / 100;
  // Given together, the two replace the 5 % even when they are lower: an AS of 1000 with RR 500
  // and RS 1500 yields 2, not 50.
  if (f.uiRr != 0 && f.uiRs != 0) return (f.uiRr + f.uiRs) / 1000;
  // One alone can raise the share but not lower it: an AS of 64 with RR 8000 yields max(3, 8) = 8.
  if (f.uiRr != 0 || f.uiRs != 0) return std::max(fivePercent, (f.uiRr + f.uiRs) / 1000);
  return fivePercent;
}

// A bearer whose context is being released carries nothing new.
bool Eligible(const T_Qor_Bearer& bearer, T_Qor_QosSession hSession, bool bToken) {
  if (bearer.eState == e_Qor_BearerStateReleasing) return false;
  // Without a token on either side, sessions may share a bearer. One with a token serves its owner
  // only, including that owner's media without a token, and a media with a token never joins a
  // bearer that lacks one.
  return (!bearer.bHasToken && !bToken) || (bearer.hOwner == hSession && bearer.bHasToken);
}

// The class is not compared, because the lists Qor_QosFindBearer walks already settle it.
bool CarriesRates(const T_Qor_Bearer& bearer, const T_Qor_QosProfile& need) {
  return bearer.Granted.uiMaxBitRateDl >= need.uiMaxBitRateDl &&
         bearer.Granted.uiMaxBitRateUl >= need.uiMaxBitRateUl;
}

}  // namespace

void Qor_QosSetSdpQueries(const T_Qor_BearerSdpQueries* pQueries) {
  // Null empties the table, after which Qor_QosReadMediaFacts returns e_Qor_Status_NullPointer.
  g_queries = pQueries != nullptr ? *pQueries : T_Qor_BearerSdpQueries{};
}

const T_Qor_BearerSdpQueries& Qor_QosSdpQueries() { return g_queries; }

T_Qor_Status Qor_QosReadMediaFacts(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia,
                                   T_Qor_QosMediaFacts* pFacts) {
  const T_Qor_BearerSdpQueries& q = g_queries;
  if (pFacts == nullptr) return e_Qor_Status_InvalidHandle;
  // The remote address query is not required here; FillFromMedia, which uses it, checks it itself.
  if (q.pfnGetMediaKind == nullptr || q.pfnGetReservationDirection == nullptr ||
      q.pfnGetMediaBandwidth == nullptr || q.pfnGetMediaTransport == nullptr ||
      q.pfnGetMediaPort == nullptr) {
    return e_Qor_Status_NullPointer;
  }
  *pFacts = {};
  // A refused line (port 0) carries nothing, whatever it names: an offered
  // line we do not speak (SRTP beside plain RTP, a T.38 image) keeps its
  // own kind and transport in our answer, which no table here knows.
  T_Qor_UInt16 port = 0;
  T_Qor_Status status = q.pfnGetMediaPort(hSdp, ucMedia, &port);
  if (status != e_Qor_Status_Success || port == 0) return status;
  T_Qor_UInt32 as = 0;
  status = q.pfnGetMediaKind(hSdp, ucMedia, &pFacts->uiKind);
  if (status == e_Qor_Status_Success)
    status = q.pfnGetReservationDirection(hSdp, ucMedia, &pFacts->uiDirection);
  if (status == e_Qor_Status_Success)
    status = q.pfnGetMediaBandwidth(hSdp, ucMedia, kModifierAs, &as);
  if (status == e_Qor_Status_Success)
    status = q.pfnGetMediaBandwidth(hSdp, ucMedia, kModifierRr, &pFacts->uiRr);
  if (status == e_Qor_Status_Success)
    status = q.pfnGetMediaBandwidth(hSdp, ucMedia, kModifierRs, &pFacts->uiRs);
  if (status == e_Qor_Status_Success)
    status = q.pfnGetMediaTransport(hSdp, ucMedia, &pFacts->uiTransport);
  // Cut to 16 bits, so 70000 would be read as 4464.
  pFacts->usAs = static_cast<T_Qor_UInt16>(as);
  return status;
}

T_Qor_Status Qor_QosProfileOfMedia(const T_Qor_QosMediaFacts& facts, T_Qor_QosProfile* pProfile) {
  if (pProfile == nullptr) return e_Qor_Status_InvalidHandle;
  if (IsAudioOrVideo(facts.uiKind)) {
    AudioVideoProfile(facts, pProfile);
  } else {
    OtherKindProfile(facts, pProfile);
  }
  // Only the guaranteed rates are bounded; the maxima may stay above.
  if (!Bound(&pProfile->uiGuaranteedBitRateUl) || !Bound(&pProfile->uiGuaranteedBitRateDl)) {
    // Reached from 17600 up. A receiving audio line with an AS of 17000 needs 17425: its maximum
    // stays there while the guaranteed rate becomes 16000.
    return e_Qor_Status_UnknownFailure;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_QosLimitOfMedia(const T_Qor_QosMediaFacts& f, T_Qor_QosLimit* pLimit) {
  if (pLimit == nullptr) return e_Qor_Status_InvalidHandle;
  const bool flowing =
      f.uiDirection == kDirSend || f.uiDirection == kDirRecv || f.uiDirection == kDirSendRecv;
  T_Qor_UInt32 dl = f.uiDirection == kDirRecv || f.uiDirection == kDirSendRecv ? f.usAs : 0;
  T_Qor_UInt32 ul = f.uiDirection == kDirSend || f.uiDirection == kDirSendRecv ? f.usAs : 0;
  T_Qor_Int32 trafficClass = e_Qor_QosClassNone;
  if (IsAudioOrVideo(f.uiKind)) {
    if (flowing) {
      trafficClass =
          f.uiDirection == kDirSendRecv ? e_Qor_QosClassConversational : e_Qor_QosClassStreaming;
      const T_Qor_UInt32 share = RtcpShare(f);
      // RTCP flows both ways even for one-way media, so both directions get the share. Receiving
      // with an AS of 64 and no RR or RS gives 67 down and 3 up.
      dl += share;
      ul += share;
    }
  } else if (f.uiDirection != kDirNone && f.uiDirection != kDirInactive) {
    trafficClass = e_Qor_QosClassBackground;
  }
  // Both values are at most 16000 after this, so the narrowing to 16 bits below loses nothing.
  if (!Bound(&dl) || !Bound(&ul)) return e_Qor_Status_UnknownFailure;
  *pLimit = {static_cast<T_Qor_UInt16>(dl), static_cast<T_Qor_UInt16>(ul), trafficClass};
  return e_Qor_Status_Success;
}

void Qor_QosCap(T_Qor_QosProfile* p, const T_Qor_QosLimit& limit) {
  if (p->eTrafficClass > limit.eTrafficClass) p->eTrafficClass = limit.eTrafficClass;
  // The guaranteed rate follows the maximum: 102 under a limit of 80 leaves both at 80. A maximum
  // within the limit changes neither.
  if (p->uiMaxBitRateDl > limit.usMaxBitRateDl) SetDl(p, limit.usMaxBitRateDl);
  if (p->uiMaxBitRateUl > limit.usMaxBitRateUl) SetUl(p, limit.usMaxBitRateUl);
}

// Classes compare as numbers, a higher one covering a lower. Guaranteed rates play no part.
bool Qor_QosCovers(const T_Qor_QosProfile& granted, const T_Qor_QosProfile& requested) {
  return granted.eTrafficClass >= requested.eTrafficClass &&
         granted.uiMaxBitRateDl >= requested.uiMaxBitRateDl &&
         granted.uiMaxBitRateUl >= requested.uiMaxBitRateUl;
}

void Qor_QosMerge(T_Qor_QosProfile* pTarget, const T_Qor_QosProfile& source) {
  // Taken before the loop because the target's class is overwritten at the end.
  const bool sameClass = pTarget->eTrafficClass == source.eTrafficClass;
  for (auto rate :
       {&T_Qor_QosProfile::uiMaxBitRateDl, &T_Qor_QosProfile::uiMaxBitRateUl,
        &T_Qor_QosProfile::uiGuaranteedBitRateDl, &T_Qor_QosProfile::uiGuaranteedBitRateUl}) {
    if (pTarget->*rate < source.*rate) {
      // Only a rate below the source's changes. A target of 30 and a source of 50 give 50 within
      // one class and 80 across classes; a target of 50 and a source of 30 stay at 50.
      pTarget->*rate = sameClass ? source.*rate : pTarget->*rate + source.*rate;
    }
  }
  pTarget->eTrafficClass = std::max(pTarget->eTrafficClass, source.eTrafficClass);
}

T_Qor_Status Qor_QosComputeMedia(T_Qor_QosSdpContext hSdp, T_Qor_QosMedia* pMedia, bool bToken) {
  if (pMedia == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_QosMediaFacts facts;
  T_Qor_Status status = Qor_QosReadMediaFacts(hSdp, pMedia->ucMediaIndex, &facts);
  if (status != e_Qor_Status_Success) return status;
  // Saved first, because the next call writes the profile in place, even when it then refuses the
  // rate.
  pMedia->PrevProfile = pMedia->Profile;
  status = Qor_QosProfileOfMedia(facts, &pMedia->Profile);
  if (status != e_Qor_Status_Success) return status;
  // A media that needs nothing keeps what it needed before.
  if (pMedia->Profile.eTrafficClass == e_Qor_QosClassNone) pMedia->Profile = pMedia->PrevProfile;
  // The RTP id goes in before the RTCP one, and FillFromMedia sends just the front entry.
  pMedia->flowIds.push_back({pMedia->ucMediaIndex, kFlowRtp});
  if (facts.uiTransport == kTransportRtpAvp)
    pMedia->flowIds.push_back({pMedia->ucMediaIndex, kFlowRtcp});
  if (!bToken) return e_Qor_Status_Success;
  pMedia->PrevLimit = pMedia->Limit;
  status = Qor_QosLimitOfMedia(facts, &pMedia->Limit);
  if (status != e_Qor_Status_Success) return status;
  if (pMedia->Limit.eTrafficClass == e_Qor_QosClassNone) pMedia->Limit = pMedia->PrevLimit;
  // Capping comes last, so a profile or limit restored from the previous computation is applied as
  // well.
  Qor_QosCap(&pMedia->Profile, pMedia->Limit);
  return e_Qor_Status_Success;
}

T_Qor_BearerFound Qor_QosFindBearer(const T_Qor_BearerLists& lists, T_Qor_QosSession hSession,
                                    const T_Qor_QosMedia& media, bool bToken) {
  // The media's own class is searched first, then the higher ones. Class none and background leave
  // the order empty, so only the primary can serve them.
  std::vector<const std::vector<T_Qor_Bearer*>*> order;
  switch (media.Profile.eTrafficClass) {
    case e_Qor_QosClassConversational: order = {&lists.conversational}; break;
    case e_Qor_QosClassStreaming: order = {&lists.streaming, &lists.conversational}; break;
    case e_Qor_QosClassNone:
    case e_Qor_QosClassBackground: break;
    default: order = {&lists.other, &lists.streaming, &lists.conversational}; break;
  }
  T_Qor_BearerFound found = {nullptr, false};
  for (const std::vector<T_Qor_Bearer*>* list : order) {
    for (T_Qor_Bearer* bearer : *list) {
      if (!Eligible(*bearer, hSession, bToken)) continue;
      if (CarriesRates(*bearer, media.Profile)) return {bearer, false};
      // Remembered while the search goes on, with a later one replacing it, so the caller can tell
      // a bearer that is too small from none at all.
      found = {bearer, true};
    }
  }
  // The primary is tried only when no eligible bearer turned up, not even a small one. It stands
  // in no class list, so its class is compared here too.
  if (found.pBearer == nullptr && lists.pPrimary != nullptr &&
      Qor_QosCovers(lists.pPrimary->Granted, media.Profile)) {
    return {lists.pPrimary, false};
  }
  return found;
}

void Qor_QosFillBearer(const T_Qor_QosMedia& media, bool bToken, T_Qor_Bearer* pBearer) {
  // The mark is only ever set here; a later media without a token does not clear it.
  if (bToken) pBearer->bHasToken = 1;
  pBearer->Requested = media.Profile;
}
