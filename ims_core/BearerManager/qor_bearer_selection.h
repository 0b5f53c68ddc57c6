// Bearer selection: the profile and limit of a media, their comparison and
// merging, and the search for a bearer that can carry a media. Private to
// the bearer manager; all of it runs under the manager's lock.
#ifndef QOR_BEARER_SELECTION_H
#define QOR_BEARER_SELECTION_H

#include <vector>

#include "qor_bearer_manager.h"
#include "qor_link_monitor.h"  // the request records of a PDP context

// The SDP facts of one media line that the computations read.
struct T_Qor_QosMediaFacts {
  T_Qor_UInt32 uiKind;
  T_Qor_UInt32 uiDirection;
  T_Qor_UInt16 usAs;  // kbit/s, taken as 16 bits
  T_Qor_UInt32 uiRr;  // bit/s
  T_Qor_UInt32 uiRs;  // bit/s
  T_Qor_UInt32 uiTransport;
};

enum e_Qor_BearerState : T_Qor_Int32 {
  e_Qor_BearerStateIdle = -1,
  e_Qor_BearerStateActivating = 0,
  e_Qor_BearerStateActive = 1,
  e_Qor_BearerStateModifying = 2,
  e_Qor_BearerStateModified = 3,
  e_Qor_BearerStateReleasing = 4,
  e_Qor_BearerStatePrimaryPending = 5,
  e_Qor_BearerStatePrimaryGranted = 6,
  e_Qor_BearerStateReleased = 7,
};

struct T_Qor_Bearer {
  T_Qor_Int32 eState;
  T_Qor_Int32 eKind;  // -1 new, 0 the primary context, 1 a secondary context
  T_Qor_QosProfile Requested;
  T_Qor_QosProfile Granted;
  T_Qor_UInt16 usContextId;
  T_Qor_UInt8 ucPendingRequests;
  T_Qor_Bool bHasToken;
  T_Qor_UInt8 ucRefCount;
  T_Qor_QosSession hOwner;
};

struct T_Qor_QosMedia {
  T_Qor_UInt8 ucMediaIndex;
  T_Qor_Bearer* pBearer;
  T_Qor_QosProfile Profile;
  T_Qor_QosLimit Limit;
  T_Qor_QosProfile PrevProfile;
  T_Qor_QosLimit PrevLimit;
  T_Qor_Bool bReady;
  std::vector<T_Qor_QosFlowId> flowIds;  // (index, 1) RTP and (index, 2) RTCP
};

// The manager's secondary bearers by requested class, and the primary entry.
struct T_Qor_BearerLists {
  std::vector<T_Qor_Bearer*> conversational;
  std::vector<T_Qor_Bearer*> streaming;
  std::vector<T_Qor_Bearer*> other;
  T_Qor_Bearer* pPrimary;
};

const T_Qor_BearerSdpQueries& Qor_QosSdpQueries();
// 18 without installed queries; else the first failing query's status. A
// line of port 0 reads as all zero (no direction: it needs nothing).
T_Qor_Status Qor_QosReadMediaFacts(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia,
                                   T_Qor_QosMediaFacts* pFacts);

// The profile a media needs; directions the table leaves unchanged keep
// what *pProfile held. 11 when a guaranteed rate exceeds 16000 by 10 % or more.
T_Qor_Status Qor_QosProfileOfMedia(const T_Qor_QosMediaFacts& facts, T_Qor_QosProfile* pProfile);
// The limit of a media, with its RTCP share; 11 beyond 16000 by 10 % or more.
T_Qor_Status Qor_QosLimitOfMedia(const T_Qor_QosMediaFacts& facts, T_Qor_QosLimit* pLimit);
void Qor_QosCap(T_Qor_QosProfile* pProfile, const T_Qor_QosLimit& limit);
bool Qor_QosCovers(const T_Qor_QosProfile& granted, const T_Qor_QosProfile& requested);
void Qor_QosMerge(T_Qor_QosProfile* pTarget, const T_Qor_QosProfile& source);
// Profile, flow ids and (with a token) limit of the media entry from its SDP.
T_Qor_Status Qor_QosComputeMedia(T_Qor_QosSdpContext hSdp, T_Qor_QosMedia* pMedia, bool bToken);

struct T_Qor_BearerFound {
  T_Qor_Bearer* pBearer;  // null when none
  bool bTooSmall;
};
T_Qor_BearerFound Qor_QosFindBearer(const T_Qor_BearerLists& lists, T_Qor_QosSession hSession,
                                    const T_Qor_QosMedia& media, bool bToken);
// The bearer takes over the media's profile (and the token mark).
void Qor_QosFillBearer(const T_Qor_QosMedia& media, bool bToken, T_Qor_Bearer* pBearer);

// The profile as the link component holds it (its class is unsigned).
T_Qor_QosParams Qor_QosParamsOf(const T_Qor_QosProfile& profile);

// An activation or modification request, with everything it points to;
// the link component copies what it keeps, so the request lives only
// around the call.
class Qor_QosRequestRecord {
 public:
  Qor_QosRequestRecord();
  ~Qor_QosRequestRecord();
  Qor_QosRequestRecord(const Qor_QosRequestRecord&) = delete;
  Qor_QosRequestRecord& operator=(const Qor_QosRequestRecord&) = delete;
  // The media's profile, its first flow id, the token (may be null) and one
  // packet filter towards the media's remote connection address.
  T_Qor_Status FillFromMedia(T_Qor_QosSdpContext hSdp, const T_Qor_QosMedia& media,
                             T_Qor_HString hToken);
  T_Qor_QosParams& Profile() { return m_profile; }
  const T_Qor_QosRequest* Get() const { return &m_request; }

 private:
  T_Qor_QosParams m_profile = {};
  T_Qor_QosAuthorization m_authorization = {};
  T_Qor_QosRequest m_request = {};
  std::vector<T_Qor_QosFlowId> m_flowIds;
  std::vector<T_Qor_QosPacketFilter> m_filters;
};

#endif
