// A group chat's conference: the "conference" event subscription to its
// focus and the participant list kept from the conference-info documents
// (RFC 4575) the NOTIFYs carry. A user is present by the status of its
// endpoints and gone by its endpoints' "disconnected" or its
// state="deleted"; a full-state document replaces the list; versions keep
// the order: a document not newer than the last applied is ignored, and a
// gap asks for a refresh and waits for the full state it brings. The
// owner (the IM session) hears what changed under the ServiceManager
// mutex, on the thread that delivered the NOTIFY. Module 152.
#ifndef QOR_IM_CONFERENCE_H
#define QOR_IM_CONFERENCE_H

#include "qor_im_message.h"  // T_Qor_UriList: URIs with their count, an empty list's array null

void Qor_UriListFree(T_Qor_UriList* pList);  // the strings and the array; the list empty

// What one conference-info document says.
struct T_Qor_ConferenceInfo {
  T_Qor_UriList m_stJoined;  // users with an endpoint in the conference, in document order
  T_Qor_UriList m_stLeft;    // users deleted or with every endpoint disconnected
  T_Qor_Bool m_bFullState;
  T_Qor_Bool m_bConferenceEnded;  // the conference's own state "deleted" or "disconnected"
  T_Qor_UInt32 m_uiVersion;       // 0 when absent or not a 32-bit number
};
// Reads one document: 10; 11 for one not well-formed, 29 for one that is no
// conference-info (or names more users than a list holds). Names are matched
// in the conference-info namespace, whatever its prefix. On failure the info
// is empty.
T_Qor_Status Qor_ConferenceInfoParse(const void* pBytes, T_Qor_UInt32 uiLength,
                                     T_Qor_ConferenceInfo* pInfo);
void Qor_ConferenceInfoFree(T_Qor_ConferenceInfo* pInfo);

// A final delivery report ("application/vnd.oma.poc.final-report+xml") of
// a message sent on a group session: its Message-ID (empty when the report
// names none) and the legs' recipients, delivered (status 200) or failed.
struct T_Qor_ImFinalReport {
  T_Qor_HString m_hMessageId;
  T_Qor_UriList m_stDelivered;
  T_Qor_UriList m_stFailed;
};
// 10; 11 for a document not well-formed, 29 for one without its "final"
// element (or more legs than a list holds). On failure the report is empty.
T_Qor_Status Qor_ImFinalReportParse(const void* pBytes, T_Qor_UInt32 uiLength,
                                    T_Qor_ImFinalReport* pReport);
void Qor_ImFinalReportFree(T_Qor_ImFinalReport* pReport);

enum e_Qor_ConferenceSubscriptionState : T_Qor_Int32 {
  e_Qor_ConferenceSubscriptionState_Other = 0,
  e_Qor_ConferenceSubscriptionState_Active = 1,
  e_Qor_ConferenceSubscriptionState_Pending = 2,
  e_Qor_ConferenceSubscriptionState_Terminated = 3,
};
// A Subscription-State value, its parameters ignored, without regard to case.
T_Qor_Status Qor_ConferenceParseSubscriptionState(T_Qor_HString hText, T_Qor_Int32* peState);

typedef struct T_Qor_ConferenceRecord* T_Qor_Conference;

// The owner's side. Both lists become the owner's, which frees them.
struct T_Qor_ConferenceOwner {
  T_Qor_UserData m_pUser;
  // Whether NOTIFYs are taken now (else they are answered 400).
  T_Qor_Bool (*m_fpTaking)(T_Qor_UserData user);
  void (*m_fpJoined)(T_Qor_UserData user, T_Qor_UriList* pList);
  void (*m_fpLeft)(T_Qor_UserData user, T_Qor_UriList* pList);
};

T_Qor_Status Qor_ConferenceCreate(const T_Qor_ConferenceOwner* pOwner, T_Qor_Conference* phConference);
// Ends the subscription, if any, and frees everything; the handle null.
void Qor_ConferenceDestroy(T_Qor_Conference* phConference);

// Subscribes from the local identity to the focus (a SIP URI) with the
// event manager of the ServiceManager; 12 without one. A failed SUBSCRIBE
// leaves the conference without a subscription; it is not retried.
T_Qor_Status Qor_ConferenceSubscribe(T_Qor_Conference h, T_Qor_HString hFocusUri,
                                     T_Qor_HString hLocalUri);
T_Qor_Status Qor_ConferenceUnsubscribe(T_Qor_Conference h);  // 10 also when there is none
T_Qor_Status Qor_ConferenceIsSubscribed(T_Qor_Conference h, T_Qor_Bool* pbSubscribed);

// The list's operations run with the ServiceManager mutex held (the IM
// session holds it; NOTIFYs come with it held).
// Applies one document to the participant list by its version and state;
// *pbRefresh tells that a gap asks for the full state.
T_Qor_Status Qor_ConferenceApply(T_Qor_Conference h, const T_Qor_ConferenceInfo* pInfo,
                                 T_Qor_Bool* pbRefresh);
// Copies of the participants, in list order: the caller's to free.
T_Qor_Status Qor_ConferenceGetParticipantUris(T_Qor_Conference h, T_Qor_UriList* pList);
// The version of the last document applied (0 before any, or after a reset).
T_Qor_Status Qor_ConferenceGetVersion(T_Qor_Conference h, T_Qor_UInt32* puiVersion);

#endif
