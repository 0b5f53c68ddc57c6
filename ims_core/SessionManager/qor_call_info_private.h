// The call information record, read and written directly by the session
// procedures.
#ifndef QOR_CALL_INFO_PRIVATE_H
#define QOR_CALL_INFO_PRIVATE_H

#include <string>

#include "qor_bearer_manager.h"
#include "qor_call_info.h"
#include "qor_sdp_provider.h"
#include "qor_vector.h"

// An extra header for our requests, or a header captured from the peer's.
struct T_Qor_CallInfoHeader {
  T_Qor_HString hName;
  T_Qor_HString hValue;
  T_Qor_Bool bEveryRequest;  // extra headers: 0 for the initial INVITE only
};

// What the bearer manager reported for one media at reservation.
struct T_Qor_CallInfoBearerEntry {
  T_Qor_UInt8 ucMediaIndex;
  T_Qor_UInt16 usBearerValue;
  T_Qor_UInt8 bFlag;
};

struct T_Qor_CallInfo {
  T_Qor_HSession hSession;   // not owned
  T_Qor_Int32 bOriginating;  // [1]; 0 for an incoming session
  T_Qor_HSipUri hLocalUri;
  T_Qor_HSipUri hRemoteUri;
  T_Qor_HSipUri hRemoteTarget;
  T_Qor_HSipUri hPreferredSipIdentity;
  T_Qor_HSipUri hPreferredTelIdentity;
  T_Qor_HSipUri hPeerSipIdentity;
  T_Qor_HSipUri hPeerTelIdentity;
  T_Qor_Bool bPrivacy;
  T_Qor_Bool bSessionTimer;
  T_Qor_Bool bIetfMode;
  T_Qor_Bool bAutoAnswer;
  T_Qor_Bool bHandlerFlag;
  T_Qor_Vector hExtraHeaders;     // of T_Qor_CallInfoHeader*
  T_Qor_Vector hExtraBodies;      // of T_Qor_HSipBody
  T_Qor_Vector hCaptureNames;     // of T_Qor_HString
  T_Qor_Vector hCapturedHeaders;  // of T_Qor_CallInfoHeader*
  T_Qor_Vector hCapturedBodies;   // of T_Qor_HSipBody
  T_Qor_UInt16 usFinalStatus;
  T_Qor_HString hFinalReason;
  T_Qor_SdpContext hSdp;
  T_Qor_UInt16 usBearerListenerId;
  T_Qor_QosSession hBearer;
  T_Qor_CallInfoBearerEntry* pBearerEntries;  // owned
  T_Qor_UInt8 ucBearerEntryCount;
  T_Qor_Vector hMediaEntries;  // of T_Qor_MediaEntry*
  T_Qor_Vector hGroupIds;      // of T_Qor_UInt8*, one per group we added
  T_Qor_UInt8 ucNextGroupId;   // [1]
  T_Qor_HString hLocationReference, hLongitude, hLatitude;
};

// Frees a header pair and every item of a list of them (the list stays).
void Qor_SessionManagerFreeHeader(T_Qor_CallInfoHeader** ppHeader);
void Qor_SessionManagerClearHeaders(T_Qor_Vector hHeaders);
void Qor_SessionManagerClearBodies(T_Qor_Vector hBodies);

// The Replaces value of a dialog: plain, or escaped into a copy of hTarget
// as its header part (11 for a target other than sip or sips).
T_Qor_Status Qor_SessionManagerFormatReplaces(T_Qor_HSipUri hTarget, T_Qor_Bool bEscaped,
                                              const std::string& callId,
                                              const std::string& remoteTag,
                                              const std::string& localTag, T_Qor_HString* phValue);

#endif
