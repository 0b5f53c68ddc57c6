// The bearer manager: QoS for the media of SIP sessions on a cellular link.
// For each media line of a session's SDP it works out the QoS profile the
// media needs and the limit a media authorisation token allows, finds a PDP
// context that already carries enough or asks the cellular link component
// for a secondary context (falling back to the primary one), and reports
// per media whether resources are in place. Wi-Fi gets best effort, 20 ms
// later. Results and bearer-lost calls come without the manager's lock, on
// the timer worker thread. Module 147.
//
// The SDP facts come through T_Qor_BearerSdpQueries: the SDP provider's
// queries once Qor_QosUseSdpProvider ran; until then every computation
// answers 18.
#ifndef QOR_BEARER_MANAGER_H
#define QOR_BEARER_MANAGER_H

#include "qor_string.h"
#include "qor_types.h"

typedef struct T_Qor_BearerManagerRecord* T_Qor_BearerManager;
typedef struct T_Qor_QosSessionRecord* T_Qor_QosSession;

// Traffic classes of the link component.
enum e_Qor_QosTrafficClass : T_Qor_Int32 {
  e_Qor_QosClassNone = 0,
  e_Qor_QosClassBackground = 1,
  e_Qor_QosClassInteractive = 2,
  e_Qor_QosClassStreaming = 3,
  e_Qor_QosClassConversational = 4,
};

// A QoS profile; rates in kbit/s.
struct T_Qor_QosProfile {
  T_Qor_UInt32 uiMaxBitRateDl;
  T_Qor_UInt32 uiMaxBitRateUl;
  T_Qor_UInt32 uiGuaranteedBitRateDl;
  T_Qor_UInt32 uiGuaranteedBitRateUl;
  T_Qor_Int32 eTrafficClass;
};

// What a media authorisation token allows a media; kbit/s.
struct T_Qor_QosLimit {
  T_Qor_UInt16 usMaxBitRateDl;
  T_Qor_UInt16 usMaxBitRateUl;
  T_Qor_Int32 eTrafficClass;
};

// ---- SDP seam ----------------------------------------------------------------
// Media kinds 1 audio, 2 video, 4 application, 8 message; reservation
// directions 0 none, 1 send, 2 receive, 3 send and receive, 4 inactive;
// bandwidth modifiers 1 AS (kbit/s), 2 RR and 3 RS (bit/s), an absent one 0;
// transports 0 "RTP/AVP", 1 "udp", 2 "TCP/MSRP", 3 "TCP/TLS/MSRP".
typedef void* T_Qor_QosSdpContext;
struct T_Qor_BearerSdpQueries {
  T_Qor_Status (*pfnGetMediaCount)(T_Qor_QosSdpContext hSdp, T_Qor_UInt8* pucCount);
  T_Qor_Status (*pfnGetMediaKind)(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia,
                                  T_Qor_UInt32* puiKind);
  T_Qor_Status (*pfnGetReservationDirection)(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia,
                                             T_Qor_UInt32* puiDirection);
  T_Qor_Status (*pfnGetMediaBandwidth)(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia,
                                       T_Qor_UInt32 modifier, T_Qor_UInt32* puiValue);
  T_Qor_Status (*pfnGetMediaTransport)(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia,
                                       T_Qor_UInt32* puiTransport);
  T_Qor_Status (*pfnGetMediaPort)(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia,
                                  T_Qor_UInt16* pusPort);
  // The remote SDP's connection address of the media (empty when none).
  T_Qor_Status (*pfnGetRemoteMediaAddress)(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia,
                                           T_Qor_HString hAddress, T_Qor_Bool* pbIp4);
};
// Installs the queries (copied) for the process; null clears them.
void Qor_QosSetSdpQueries(const T_Qor_BearerSdpQueries* pQueries);
// Installs the SDP provider's queries on its session SDP contexts.
void Qor_QosUseSdpProvider();

// ---- Manager and sessions ------------------------------------------------------
// Link types of a session: 0 cellular, 1 Wi-Fi (best effort, no contexts).
enum e_Qor_QosLinkType : T_Qor_UInt32 { e_Qor_QosLinkCellular = 0, e_Qor_QosLinkWiFi = 1 };

// What Check answers per media line; the caller frees the array with Qor_Free.
struct T_Qor_QosMediaStatus {
  T_Qor_UInt8 ucMediaIndex;
  T_Qor_Bool bAvailable;
  T_Qor_Bool bAttached;
  T_Qor_Bool bQosRequired;
  T_Qor_UInt32 uiBandwidth;  // kbit/s, the larger granted maximum
  T_Qor_Int32 eTrafficClass;
  T_Qor_UInt16 usContextId;
};

// A reservation's outcome per media line; valid during the result call.
struct T_Qor_QosMediaResult {
  T_Qor_UInt8 ucMediaIndex;
  T_Qor_UInt16 usContextId;
  T_Qor_Bool bReserved;
  T_Qor_UInt32 uiRequestedBandwidth;
  T_Qor_UInt32 uiGrantedBandwidth;
  T_Qor_Int32 eRequestedClass;
  T_Qor_Int32 eGrantedClass;
};

// Status 10 with the results, or 11 with none. Called without the manager's lock.
typedef void (*T_Qor_QosResultFunction)(T_Qor_QosSession hSession, T_Qor_UserData user,
                                        const T_Qor_QosMediaResult* pResults, T_Qor_UInt8 ucCount,
                                        T_Qor_Status status);
// A PDP context that carried media is gone. Called without the manager's lock.
struct T_Qor_QosListener {
  void (*fnBearerLost)(T_Qor_UserData user, T_Qor_UInt16 usContextId);
};

// One manager per process; 18 for a null out-pointer, 11 when one exists.
T_Qor_Status Qor_QosCreate(T_Qor_BearerManager* phManager);
// Releases the secondary contexts it holds, frees everything, clears the handle.
T_Qor_Status Qor_QosDestroy(T_Qor_BearerManager* phManager);
T_Qor_Status Qor_QosCreateSession(T_Qor_BearerManager hManager, T_Qor_QosSession* phSession,
                                  T_Qor_UInt32 eLinkType);
// Frees the session's media entries; its bearers stay.
T_Qor_Status Qor_QosDestroySession(T_Qor_QosSession* phSession);
T_Qor_Status Qor_QosAddListener(T_Qor_QosSession hSession, const T_Qor_QosListener* pCallbacks,
                                T_Qor_UserData user, T_Qor_UInt16* pusId);
T_Qor_Status Qor_QosRemoveListener(T_Qor_QosSession hSession, T_Qor_UInt16 usId);
// Which media already have resources, at once; bAttach binds them.
T_Qor_Status Qor_QosCheckResources(T_Qor_QosSession hSession, T_Qor_QosSdpContext hSdp,
                                   T_Qor_Bool bAttach, T_Qor_HString hAuthToken,
                                   T_Qor_QosMediaStatus** ppStatus, T_Qor_UInt8* pucCount);
// Reserve for every media line, or adapt to a changed SDP; the outcome comes
// through fnResult. 11 while the session's requests are outstanding.
T_Qor_Status Qor_QosReserveResources(T_Qor_QosSession hSession, T_Qor_QosSdpContext hSdp,
                                     T_Qor_QosResultFunction fnResult, T_Qor_HString hAuthToken,
                                     T_Qor_UserData user);
T_Qor_Status Qor_QosUpdateResources(T_Qor_QosSession hSession, T_Qor_QosSdpContext hSdp,
                                    T_Qor_QosResultFunction fnResult, T_Qor_HString hAuthToken,
                                    T_Qor_UserData user);
T_Qor_Status Qor_QosReleaseResources(T_Qor_QosSession hSession);

#endif
