// Fills the ServiceManager's neighbour slots for the bearer manager, so the
// controller creates it with the core and destroys it before the link monitor.
#ifndef QOR_BEARER_NEIGHBOURS_H
#define QOR_BEARER_NEIGHBOURS_H

#include "qor_bearer_manager.h"
#include "qor_service_manager.h"

void Qor_QosFillNeighbours(T_Qor_ServiceManagerNeighbours* pNeighbours);

#endif
