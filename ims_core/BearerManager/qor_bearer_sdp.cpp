// The SDP provider's queries in the form the bearer computations read them.
#include "qor_bearer_manager.h"
#include "qor_sdp_provider.h"

namespace {

// Adapts the SDP provider's functions to the query table through which the bearer code reads a
// media line. Context gives the handle its provider type; the wrappers forward call and status,
// and RemoteMediaAddress also copies the address it finds into the caller's string.
// Qor_QosUseSdpProvider installs the table and has to run before media are computed, as
// Qor_QosReadMediaFacts fails on missing queries.
T_Qor_SdpContext Context(T_Qor_QosSdpContext hSdp) { return static_cast<T_Qor_SdpContext>(hSdp); }

T_Qor_Status MediaCount(T_Qor_QosSdpContext hSdp, T_Qor_UInt8* pucCount) {
  return Qor_SdpProvider_GetMediaCount(Context(hSdp), pucCount);
}

T_Qor_Status MediaKind(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia, T_Qor_UInt32* puiKind) {
  return Qor_SdpProvider_GetMediaKind(Context(hSdp), ucMedia, puiKind);
}

T_Qor_Status ReservationDirection(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia,
                                  T_Qor_UInt32* puiDirection) {
  return Qor_SdpProvider_GetReservationDirection(Context(hSdp), ucMedia, puiDirection);
}

T_Qor_Status MediaBandwidth(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia, T_Qor_UInt32 modifier,
                            T_Qor_UInt32* puiValue) {
  return Qor_SdpProvider_GetMediaBandwidth(Context(hSdp), ucMedia, modifier, puiValue);
}

T_Qor_Status MediaTransport(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia,
                            T_Qor_UInt32* puiTransport) {
  return Qor_SdpProvider_GetMediaTransport(Context(hSdp), ucMedia, puiTransport);
}

T_Qor_Status MediaPort(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia, T_Qor_UInt16* pusPort) {
  return Qor_SdpProvider_GetMediaPort(Context(hSdp), ucMedia, pusPort);
}

T_Qor_Status RemoteMediaAddress(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 ucMedia,
                                T_Qor_HString hAddress, T_Qor_Bool* pbIp4) {
  T_Qor_HString hFound = nullptr;
  T_Qor_Status status =
      Qor_SdpProvider_GetRemoteMediaConnection(Context(hSdp), ucMedia, &hFound, pbIp4);
  if (Qor_IsSuccess(status)) status = Qor_StringAssign(hAddress, hFound);
  // Released on both paths, and only after the copy, since the caller keeps its own string and not
  // this handle.
  Qor_StringDestroy(&hFound);
  return status;
}

}  // namespace

void Qor_QosUseSdpProvider() {
  // The order must follow the struct's members. MediaKind, ReservationDirection and MediaTransport
  // have the same signature, so swapping them would still compile.
  const T_Qor_BearerSdpQueries queries = {MediaCount,        MediaKind,      ReservationDirection,
                                          MediaBandwidth,    MediaTransport, MediaPort,
                                          RemoteMediaAddress};
  // The table is copied, so passing a local is enough.
  Qor_QosSetSdpQueries(&queries);
}
