// The assembly of the IMS core: fills the ServiceManager's neighbour slots
// with every component above the controller (SIP adapter, NAT traversal,
// SDP provider and media manager, bearer manager, RTP adapter, event
// manager, session manager, multimedia-session manager, messaging
// controller), gives the SIP adapter the SDP provider's capability body for
// its OPTIONS answers and the RegProvider the session manager's count of a
// line's sessions, and routes the kit's call and subscription events to
// their components.
#ifndef QOR_ASSEMBLY_H
#define QOR_ASSEMBLY_H

#include "qor_service_manager.h"

void Qor_AssemblyFillNeighbours(T_Qor_ServiceManagerNeighbours* pNeighbours);
// Fills a copy of pBase (null: an empty record) as above and installs it
// for the process, before the manager is created.
void Qor_AssemblyInstall(const T_Qor_ServiceManagerNeighbours* pBase);

#endif
