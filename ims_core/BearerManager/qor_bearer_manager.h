// The bearer manager: QoS for the media of SIP sessions on a cellular link.
// For each media line of a session's SDP it works out the QoS profile the
// media needs and the limit a media authorisation token allows, and finds
// a PDP context that already carries enough. Module 147.
//
// The SDP facts come through T_Qor_BearerSdpQueries, which the SDP provider
// installs (its queries on a session's SDP context); until then every
// computation answers 18.
#ifndef QOR_BEARER_MANAGER_H
#define QOR_BEARER_MANAGER_H

#include "qor_string.h"
#include "qor_types.h"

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
  T_Qor_Int32  eTrafficClass;
};

// What a media authorisation token allows a media; kbit/s.
struct T_Qor_QosLimit {
  T_Qor_UInt16 usMaxBitRateDl;
  T_Qor_UInt16 usMaxBitRateUl;
  T_Qor_Int32  eTrafficClass;
};

// ---- SDP seam ----------------------------------------------------------------
// Media kinds 1 audio, 2 video, 4 application, 8 message; reservation
// directions 0 none, 1 send, 2 receive, 3 send and receive, 4 inactive;
// bandwidth modifiers 1 AS (kbit/s), 2 RR and 3 RS (bit/s), an absent one 0;
// transports 0 "RTP/AVP", 1 "udp", 2 "TCP/MSRP", 3 "TCP/TLS/MSRP".
typedef void* T_Qor_QosSdpContext;
struct T_Qor_BearerSdpQueries {
  T_Qor_Status (*pfnGetMediaCount)(T_Qor_QosSdpContext hSdp, T_Qor_UInt8* pucCount);
  T_Qor_Status (*pfnGetMediaKind)(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia, T_Qor_UInt32* puiKind);
  T_Qor_Status (*pfnGetReservationDirection)(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia,
                                             T_Qor_UInt32* puiDirection);
  T_Qor_Status (*pfnGetMediaBandwidth)(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia,
                                       T_Qor_UInt32 modifier, T_Qor_UInt32* puiValue);
  T_Qor_Status (*pfnGetMediaTransport)(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia,
                                       T_Qor_UInt32* puiTransport);
  T_Qor_Status (*pfnGetMediaPort)(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia, T_Qor_UInt16* pusPort);
  // The remote SDP's connection address of the media (empty when none).
  T_Qor_Status (*pfnGetRemoteMediaAddress)(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia,
                                           T_Qor_HString hAddress, T_Qor_Bool* pbIp4);
};
// Installs the queries (copied) for the process; null clears them.
void Qor_QosSetSdpQueries(const T_Qor_BearerSdpQueries* pQueries);

#endif
