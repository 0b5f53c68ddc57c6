// Fills the ServiceManager's neighbour slots for the media manager and the
// SDP provider, so the controller starts and stops them with the core.
#ifndef QOR_SDP_PROVIDER_NEIGHBOURS_H
#define QOR_SDP_PROVIDER_NEIGHBOURS_H

#include "qor_sdp_provider.h"
#include "qor_service_manager.h"

void Qor_SdpProvider_FillNeighbours(T_Qor_ServiceManagerNeighbours* pNeighbours);

#endif
